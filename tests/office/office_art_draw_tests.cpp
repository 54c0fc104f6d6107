// Office drawings drawn: shade fills made into gradient values (two colours,
// one colour darkened or lightened, presets, colour lists, mirrored focus,
// geometry by fill type and angle); preset outlines (round rectangle, flips,
// cube faces, freeforms, callout leaders, wedge tails, can, brace, types
// without an outline); arrowheads pulling the ends back; shapes rendered
// into a document (turned anchors, rotations handed down, paint modes, line
// widths, invisible shapes, groups nested past the bound, pictures whose
// data are shorter than their header); allocation-failure loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/umo_gradient.h"
#include "graphics/path.h"
#include "office/office_art_draw.h"
#include "platform/heap.h"
#include "tests/office/office_layer.h"
#include "tests/support/alloc_failure.h"

namespace {

constexpr std::int32_t k_inch = 0x10000;

// A property table from (id, value) pairs; ids with bit 15 set are complex
// and take the next bytes of complex data in turn.
struct Props {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> plain;
    std::string complex;
    Props& add(std::uint16_t id, std::uint32_t value)
    {
        plain.emplace_back(id, value);
        return *this;
    }
    // An array of count elements of size bytes each, from data.
    Props& array(std::uint16_t id, std::uint16_t count, std::uint16_t size, const std::string& data)
    {
        std::string a(6, '\0');
        a[0] = char(count & 0xFF), a[1] = char(count >> 8);
        a[2] = char(count & 0xFF), a[3] = char(count >> 8);
        a[4] = char(size & 0xFF), a[5] = char(size >> 8);
        a += data;
        plain.emplace_back(std::uint16_t(id | 0xC000), std::uint32_t(a.size()));
        complex += a;
        return *this;
    }
    OfficeArtPropertyTable* table() const
    {
        // The table is looked up by id: entries ascending (complex ones are
        // added in ascending order, so their data keep theirs).
        auto sorted = plain;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return (a.first & 0x3FFF) < (b.first & 0x3FFF); });
        std::string bytes;
        for (auto& [id, value] : sorted) {
            const char b[6] = {char(id & 0xFF), char(id >> 8), char(value & 0xFF), char(value >> 8 & 0xFF),
                               char(value >> 16 & 0xFF), char(value >> 24)};
            bytes.append(b, 6);
        }
        bytes += complex;
        return OfficeArt_parseProperties(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         std::uint32_t(bytes.size()), std::uint32_t(sorted.size()));
    }
};

// Pairs of 16-bit numbers.
std::string vertices(std::initializer_list<int> xy)
{
    std::string out;
    for (int v : xy) {
        out += char(v & 0xFF);
        out += char(v >> 8 & 0xFF);
    }
    return out;
}

struct Shape {
    OfficeArtShape entry{};
    explicit Shape(std::uint16_t type, const Props& props = Props(), std::uint32_t flags = 0)
    {
        entry.shapeType = type;
        entry.flags = flags;
        entry.properties = props.table();
    }
    ~Shape() { OfficeArt_freePropertyTable(entry.properties); }
};

// The points of a built path as (opcode, x, y...) lines.
std::vector<std::vector<std::int32_t>> segments(const GfxPath* path)
{
    std::vector<std::vector<std::int32_t>> out;
    const std::int32_t* p = GfxPath_data(path);
    const std::int32_t* end = p + GfxPath_wordCount(path);
    while (p < end) {
        std::vector<std::int32_t> s{*p & 15};
        const int n = *p++ & 3;
        for (int i = 0; i < 2 * n && p < end; ++i)
            s.push_back(*p++);
        out.push_back(s);
    }
    return out;
}

struct Built {
    GfxPath* path = nullptr;
    OfficeArtExtraPath* extras = nullptr;
    ErrorNumber error = 0;
    Built(const OfficeArtShape& shape, std::int32_t w, std::int32_t h)
    {
        EXPECT_EQ(GfxPath_create(&path, 0x10000), 0u);
        error = OfficeArt_drawPreset(nullptr, path, &shape, w, h, &extras);
    }
    ~Built()
    {
        GfxPath_free(path);
        OfficeArt_freeExtraPaths(extras);
    }
    std::vector<OfficeArtExtraPath*> extraList() const
    {
        std::vector<OfficeArtExtraPath*> out;
        for (OfficeArtExtraPath* e = extras; e != nullptr; e = e->next)
            out.push_back(e);
        return out;
    }
};

std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    const std::uint8_t c[4] = {r, g, b, a};
    std::uint32_t w = 0;
    std::memcpy(&w, c, 4);
    return w;
}

// ---------------------------------------------------------------------------
// Gradients

OfficeArtFill twoColours(std::int32_t type, std::int32_t focus)
{
    OfficeArtFill f{};
    f.fillType = type;
    f.fillColour[0] = 200, f.fillColour[3] = 255;
    f.backColour[2] = 100, f.backColour[3] = 255;
    f.focus = focus;
    return f;
}

TEST(OfficeArtGradient, StopsByFocusAndAngle)
{
    const std::uint32_t fill = rgba(200, 0, 0), back = rgba(0, 0, 100);
    struct Case {
        std::int32_t focus, angleClass;
        std::vector<std::pair<std::uint32_t, std::int32_t>> stops;
    };
    const Case cases[] = {
        {0, 0, {{back, 0}, {fill, 0x10000}}},
        {-10, 0, {{back, 0}, {fill, 0x10000}}},
        {100, 0, {{fill, 0}, {back, 0x10000}}},
        {50, 0, {{fill, 0}, {back, 0x8000}, {fill, 0x10000}}},
        {50, 2, {{back, 0}, {fill, 0x8000}, {back, 0x10000}}},
        {-50, 0, {{back, 0}, {fill, 0x8000}, {back, 0x10000}}},
    };
    for (const Case& c : cases) {
        OfficeArtFill f = twoColours(7, c.focus);
        f.angleClass = c.angleClass;
        Umo_Gradient* g = nullptr;
        ASSERT_EQ(OfficeArt_makeGradient(&f, &g), 0u);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->count, std::int32_t(c.stops.size())) << c.focus;
        for (std::size_t i = 0; i < c.stops.size(); ++i) {
            EXPECT_EQ(g->stops[i].colour, c.stops[i].first) << c.focus << " " << i;
            EXPECT_EQ(g->stops[i].position, c.stops[i].second) << c.focus << " " << i;
        }
        Heap_free(g);
    }
}

TEST(OfficeArtGradient, GeometryByFillTypeAndAngle)
{
    Props p;
    p.add(395, 0x5A0000).add(384, 7);
    Shape s(1, p);
    OfficeArtFill f{};
    f.fillType = 7;
    ASSERT_EQ(OfficeArt_readFill(&f, s.entry.properties), 0u);
    EXPECT_EQ(f.angleClass, 2);
    EXPECT_EQ(f.backColour[0], 255);  // no back colour: white
    Umo_Gradient* g = nullptr;
    ASSERT_EQ(OfficeArt_makeGradient(&f, &g), 0u);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->kind, 0);
    EXPECT_EQ(std::vector<std::int32_t>(g->geometry, g->geometry + 5), (std::vector<std::int32_t>{0, 0, 0x10000, 0, 0}));
    Heap_free(g);

    // The line follows the fill angle itself: the steps of 45 degrees keep
    // their corners, angles between them and past 135 degrees turn it on
    // (180 runs up the box again, 240 lies as 60).
    struct Angled {
        std::int32_t angle;
        std::int32_t geometry[4];
    };
    const Angled angled[] = {
        {0, {0, 0, 0, 0x10000}},
        {45 << 16, {0, 0, 0x10000, 0x10000}},
        {-(90 << 16), {0, 0, 0x10000, 0}},
        {135 << 16, {0x10000, 0, 0, 0x10000}},
        {-(180 << 16), {0, 0, 0, 0x10000}},
        {-(60 << 16), {27699, 0, 0x10000, 0x10000}},
        {-(240 << 16), {27699, 0, 0x10000, 0x10000}},
        {-(300 << 16), {37837, 0, 0, 0x10000}},
        {30 << 16, {-47976, 0, 17560, 37837}},
        {270 << 16, {0, 0, 0x10000, 0}},
    };
    for (const Angled& a : angled) {
        Props q;
        q.add(395, static_cast<std::uint32_t>(a.angle)).add(384, 7);
        Shape t(1, q);
        OfficeArtFill lf = twoColours(7, 0);
        ASSERT_EQ(OfficeArt_readFill(&lf, t.entry.properties), 0u);
        ASSERT_EQ(OfficeArt_makeGradient(&lf, &g), 0u);
        ASSERT_NE(g, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(g->geometry[i], a.geometry[i], 1) << (a.angle >> 16) << " " << i;
        Heap_free(g);
    }

    OfficeArtFill centre = twoColours(5, 0);
    centre.toRight = 0x4000;
    centre.toBottom = 0xC000;
    ASSERT_EQ(OfficeArt_makeGradient(&centre, &g), 0u);
    EXPECT_EQ(g->kind, 1);
    EXPECT_EQ(std::vector<std::int32_t>(g->geometry, g->geometry + 4),
              (std::vector<std::int32_t>{0xC000, 0x4000, 0x10000, 0x10000}));
    Heap_free(g);

    OfficeArtFill solid = twoColours(4, 0);
    g = reinterpret_cast<Umo_Gradient*>(1);
    EXPECT_EQ(OfficeArt_makeGradient(&solid, &g), 0u);
    EXPECT_EQ(g, nullptr);
}

TEST(OfficeArtGradient, OneColourPresetsAndLists)
{
    // Darkened to half, lightened by 0 to white.
    for (auto [modification, amount, expected] : {std::tuple{1u, 128u, rgba(100, 40, 20)},
                                                  std::tuple{2u, 0u, rgba(255, 255, 255)}}) {
        OfficeArtFill f{};
        f.fillType = 7;
        f.focus = 100;
        f.fillColour[0] = 200, f.fillColour[1] = 80, f.fillColour[2] = 40, f.fillColour[3] = 255;
        f.backColour[3] = 255;
        f.shadeType = 8;
        f.modifier = modification << 8 | amount << 16;
        Umo_Gradient* g = nullptr;
        ASSERT_EQ(OfficeArt_makeGradient(&f, &g), 0u);
        EXPECT_EQ(g->stops[1].colour, expected);
        Heap_free(g);
    }
    // Preset 145 starts at half way; its last stop is the back colour.
    OfficeArtFill preset = twoColours(7, 100);
    preset.presetOrCount = 145;
    Umo_Gradient* g = nullptr;
    ASSERT_EQ(OfficeArt_makeGradient(&preset, &g), 0u);
    ASSERT_EQ(g->count, 4);
    EXPECT_EQ(g->stops[0].position, 32768);
    EXPECT_EQ(g->stops[0].colour, rgba(0x84, 0x88, 0xC4));
    EXPECT_EQ(g->stops[3].colour, rgba(0, 0, 100));
    Heap_free(g);

    // A colour list read from fillShadeColors: its colours, the back colour last.
    std::string colours;
    for (auto [c, pos] : {std::pair{0x0000FFu, 0}, std::pair{0x00FF00u, 0x8000}, std::pair{0xFF0000u, 0x10000}})
        colours += vertices({int(c & 0xFFFF), int(c >> 16), pos & 0xFFFF, pos >> 16});
    Props p;
    p.add(384, 7).add(396, 100).add(406, 1).array(407, 3, 8, colours);
    Shape s(1, p);
    OfficeArtFill f = twoColours(7, 100);
    ASSERT_EQ(OfficeArt_readFill(&f, s.entry.properties), 0u);
    EXPECT_EQ(f.colourCount, 3);
    f.fillColour[0] = 1;
    ASSERT_EQ(OfficeArt_makeGradient(&f, &g), 0u);
    ASSERT_EQ(g->count, 3);
    EXPECT_EQ(g->stops[0].colour, rgba(1, 0, 0));  // stop 0 is the fill colour
    EXPECT_EQ(g->stops[1].colour, rgba(0, 255, 0));
    EXPECT_EQ(g->stops[1].position, 0x8000);
    EXPECT_EQ(g->stops[2].colour, rgba(255, 255, 255));  // no back colour: white
    Heap_free(g);
}

// A list of one colour makes no gradient (the shape keeps its plain fill):
// it once made a gradient of one stop, which failed the shape. Eleven colours
// mirrored are more stops than a gradient holds.
TEST(OfficeArtGradient, ColourCountsOutsideTheGradient)
{
    OfficeArtFill one = twoColours(7, 0);
    one.colours = static_cast<OfficeArtStop*>(Heap_calloc(1, sizeof(OfficeArtStop)));
    one.colourCount = one.presetOrCount = 1;
    Umo_Gradient* g = reinterpret_cast<Umo_Gradient*>(1);
    EXPECT_EQ(OfficeArt_makeGradient(&one, &g), 0u);
    EXPECT_EQ(g, nullptr);

    OfficeArtFill many = twoColours(7, 50);
    many.colours = static_cast<OfficeArtStop*>(Heap_calloc(11, sizeof(OfficeArtStop)));
    many.colourCount = many.presetOrCount = 11;
    EXPECT_EQ(OfficeArt_makeGradient(&many, &g), Err_gradientStopCount);
    EXPECT_EQ(g, nullptr);

    Umo_Gradient* two = nullptr;
    ASSERT_EQ(Umo_Gradient_create(&two, 2), 0u);
    OfficeArtStop stop{-5, {1, 2, 3, 4}};
    EXPECT_EQ(Umo_Gradient_setStop(two, 0, stop), 0u);
    EXPECT_EQ(two->stops[0].position, 0);
    stop.position = 0x10001;
    EXPECT_EQ(Umo_Gradient_setStop(two, 1, stop), 0u);
    EXPECT_EQ(two->stops[1].position, 0x10000);
    EXPECT_EQ(Umo_Gradient_setStop(two, 2, stop), Err_gradientStopIndex);
    EXPECT_EQ(Umo_Gradient_setStop(two, -1, stop), Err_gradientStopIndex);
    Heap_free(two);
}

// ---------------------------------------------------------------------------
// Outlines

TEST(OfficeArtPreset, RoundRectangleFlipsAndCubeFaces)
{
    {
        Shape s(2);
        Built b(s.entry, 2 * k_inch, k_inch);
        ASSERT_EQ(b.error, 0u);
        const std::int32_t r = 3600 * k_inch / 21600;
        auto seg = segments(b.path);
        EXPECT_EQ(seg[0], (std::vector<std::int32_t>{GfxPathOp_moveTo, 2 * k_inch, k_inch - r}));
        EXPECT_EQ(seg[2], (std::vector<std::int32_t>{GfxPathOp_lineTo, r, k_inch}));
    }
    {
        Shape s(6, Props(), OfficeArtShape_flipH);
        Built b(s.entry, k_inch, k_inch);
        auto seg = segments(b.path);
        ASSERT_GE(seg.size(), 3u);
        EXPECT_EQ(seg[1], (std::vector<std::int32_t>{GfxPathOp_lineTo, -k_inch, 0}));
        EXPECT_EQ(seg[2], (std::vector<std::int32_t>{GfxPathOp_lineTo, 0, k_inch}));
    }
    {
        Props p;
        p.add(327, 5400);
        Shape s(16, p);
        Built b(s.entry, k_inch, k_inch);
        auto seg = segments(b.path);
        EXPECT_EQ(seg[2], (std::vector<std::int32_t>{GfxPathOp_lineTo, 3 * k_inch / 4, 3 * k_inch / 4}));
        auto extras = b.extraList();
        ASSERT_EQ(extras.size(), 2u);
        EXPECT_EQ(extras[1]->factor, 0x11999);  // the top face, made first
        EXPECT_EQ(extras[0]->factor, 0xCCCC);
        EXPECT_EQ(extras[0]->kind, 0);
    }
}

TEST(OfficeArtPreset, Freeforms)
{
    const std::string v = vertices({0, 0, 21600, 0, 21600, 21600, 0, 21600});
    {
        Props p;
        p.array(325, 4, 4, v).array(326, 1, 2, vertices({0x0003}));
        Shape s(0, p);
        Built b(s.entry, k_inch, k_inch);
        auto seg = segments(b.path);
        ASSERT_EQ(seg.size(), 4u);
        EXPECT_EQ(seg[0], (std::vector<std::int32_t>{GfxPathOp_moveTo, 0, k_inch}));
        EXPECT_EQ(seg[3], (std::vector<std::int32_t>{GfxPathOp_lineTo, 0, 0}));
    }
    {
        Props p;
        p.array(325, 4, 4, v);
        Shape s(0, p);
        Built b(s.entry, k_inch, k_inch);
        EXPECT_NE(GfxPath_isEmpty(b.path), 0);
    }
    {
        // More segments than vertices: the outline ends where they run out.
        Props p;
        p.array(325, 2, 4, vertices({0, 0, 100, 100})).array(326, 2, 2, vertices({0x4000, 0x20FF}));
        Shape s(0, p);
        Built b(s.entry, k_inch, k_inch);
        EXPECT_EQ(b.error, 0u);
        EXPECT_EQ(segments(b.path).size(), 1u);
    }
    Shape notched(100);
    Built b(notched.entry, k_inch, k_inch);
    EXPECT_EQ(b.error, 0u);
    EXPECT_NE(GfxPath_isEmpty(b.path), 0);
}

TEST(OfficeArtPreset, ShapesComputedInCode)
{
    const std::int32_t w = 21600 * 4, h = 21600 * 2;  // whole units per adjust step
    {
        // BorderCallout1: a closed box; the leader from (-8288, 24188) to
        // (-1350, 2700), top and bottom exchanged, outside to the left.
        Shape s(47);
        Built b(s.entry, w, h);
        auto seg = segments(b.path);
        EXPECT_EQ(seg.back()[0], GfxPathOp_close);
        auto extras = b.extraList();
        ASSERT_EQ(extras.size(), 1u);
        EXPECT_EQ(extras[0]->kind, 1);
        auto leader = segments(extras[0]->path);
        EXPECT_EQ(leader[0], (std::vector<std::int32_t>{GfxPathOp_moveTo, -8288 * 4, (21600 - 24188) * 2}));
        EXPECT_EQ(leader[1], (std::vector<std::int32_t>{GfxPathOp_lineTo, -1350 * 4, (21600 - 2700) * 2}));
    }
    {
        // Callout1: hidden box edges, no close; AccentCallout2: a bar at the
        // leader's last x.
        Shape plain(41);
        Built b(plain.entry, w, h);
        auto seg = segments(b.path);
        EXPECT_EQ(seg[1][0], GfxPathOp_hiddenLine);
        EXPECT_NE(seg.back()[0], GfxPathOp_close);
        Shape accent(45);
        Built a(accent.entry, w, h);
        auto bar = segments(a.path);
        EXPECT_EQ(bar[bar.size() - 3], (std::vector<std::int32_t>{GfxPathOp_moveTo, -1350 * 4, 0}));
    }
    {
        // WedgeRectCallout: the tail at (-9500, -16200) in the box +-10800.
        Shape s(61);
        Built b(s.entry, w, h);
        auto seg = segments(b.path);
        ASSERT_GE(seg.size(), 2u);
        EXPECT_EQ(seg[seg.size() - 2], (std::vector<std::int32_t>{GfxPathOp_lineTo, 1300 * 4, -5400 * 2}));
    }
    {
        // A can an inch tall with a = 5400: ellipses a quarter inch high, the
        // lid drawn again at 1.1 times the fill.
        Props p;
        p.add(327, 5400);
        Shape s(22, p);
        Built b(s.entry, k_inch, k_inch);
        auto extras = b.extraList();
        ASSERT_EQ(extras.size(), 1u);
        EXPECT_EQ(extras[0]->factor, 0x11999);
        GfxRect r{};
        ASSERT_EQ(GfxPath_rawBounds(nullptr, extras[0]->path, &r), 0u);
        EXPECT_EQ(r.y1 - r.y0, k_inch / 4);
    }
    {
        // A left brace with adjust2Value 5400: its point three quarters up.
        Props p;
        p.add(328, 5400);
        Shape s(87, p);
        Built b(s.entry, w, h);
        auto seg = segments(b.path);
        EXPECT_EQ(seg[3].back(), 16200 * 2);
        EXPECT_EQ(seg[3][5], 0);
    }
    {
        // A mirrored shape built in code comes out mirrored, extras too.
        Shape s(16, Props(), OfficeArtShape_flipV);
        Built b(s.entry, k_inch, k_inch);
        Shape can(22, Props(), OfficeArtShape_flipV);
        Built c(can.entry, k_inch, k_inch);
        GfxRect r{};
        ASSERT_EQ(GfxPath_rawBounds(nullptr, c.extraList()[0]->path, &r), 0u);
        EXPECT_LE(r.y1, 0);
        EXPECT_GE(r.y0, -k_inch);
    }
}

TEST(OfficeArtPreset, RibbonsArrowsScrollsAndSymbols)
{
    const std::int32_t w = 21600 * 4, h = 21600 * 2;
    auto bounds = [](GfxPath* path) {
        GfxRect r{};
        EXPECT_EQ(GfxPath_rawBounds(nullptr, path, &r), 0u);
        return r;
    };
    // Every one fills its box and stays in it, its shaded parts too.
    for (std::uint16_t type : {53, 54, 57, 76, 77, 78, 79, 80, 81, 82, 83, 91, 95, 97, 98, 99, 102, 103, 104, 105,
                               106, 107, 108, 182, 183, 188}) {
        Shape s(type);
        Built b(s.entry, w, h);
        ASSERT_EQ(b.error, 0u) << type;
        ASSERT_EQ(GfxPath_isEmpty(b.path), 0) << type;
        const GfxRect r = bounds(b.path);
        EXPECT_GE(r.x0, -4) << type;
        EXPECT_LE(r.x1, w + 4) << type;
        // The double wave's control points stand out above and below.
        const std::int32_t slack = type == 188 ? h / 8 : 4;
        EXPECT_GE(r.y0, -slack) << type;
        EXPECT_LE(r.y1, h + slack) << type;
        EXPECT_GT(r.x1 - r.x0, w / 2) << type;
        EXPECT_GT(r.y1 - r.y0, h / 3) << type;
        for (const OfficeArtExtraPath* x : b.extraList()) {
            if (type == 106)
                continue;  // the cloud's bubbles run to its tail, outside
            const GfxRect e = bounds(x->path);
            EXPECT_TRUE(e.x0 >= -4 && e.x1 <= w + 4 && e.y0 >= -4 && e.y1 <= h + 4) << type;
        }
    }
    {
        // The block arc is the upper half ring; turned to -90 degrees it
        // closes into the whole ring.
        Shape half(95);
        Built b(half.entry, w, h);
        GfxRect r = bounds(b.path);
        EXPECT_NEAR(r.y0, h / 2, 8);
        EXPECT_NEAR(r.y1, h, 8);
        Props p;
        p.add(327, static_cast<std::uint32_t>(-(90 << 16)));
        Shape ring(95, p);
        Built c(ring.entry, w, h);
        r = bounds(c.path);
        EXPECT_NEAR(r.y0, 0, 8);
        EXPECT_NEAR(r.y1, h, 8);
    }
    {
        // The no-smoking sign: the ring and the two halves of its hole.
        Shape s(57);
        Built b(s.entry, w, h);
        int moves = 0;
        for (const auto& seg : segments(b.path))
            moves += seg[0] == GfxPathOp_moveTo;
        EXPECT_EQ(moves, 3);
    }
    {
        // Ribbons: the folds are shaded at 0.8, at the top of the ribbon
        // whose ends stand higher (53) and at the bottom of the other (54).
        Shape up(53), down(54);
        Built a(up.entry, w, h), b(down.entry, w, h);
        ASSERT_EQ(a.extraList().size(), 1u);
        EXPECT_EQ(a.extraList()[0]->factor, 0xCCCC);
        EXPECT_GT(bounds(a.extraList()[0]->path).y0, h / 2);
        EXPECT_LT(bounds(b.extraList()[0]->path).y1, h / 2);
    }
    {
        // The cloud's three bubbles are drawn with its own styles, the last
        // one about its tail point (1350, 25920), below and left of the box.
        Shape s(106);
        Built b(s.entry, w, h);
        auto extras = b.extraList();
        ASSERT_EQ(extras.size(), 3u);
        for (const OfficeArtExtraPath* x : extras)
            EXPECT_EQ(x->kind, 2);
        const GfxRect r = bounds(extras[2]->path);
        EXPECT_NEAR((r.x0 + r.x1) / 2, 1350 * 4, 40);
        EXPECT_NEAR((r.y0 + r.y1) / 2, (21600 - 25920) * 2, 40);
    }
    {
        // Arrow callouts point their way: the right one's tip is its right
        // edge at half height, the up one's its top at half width.
        Shape right(78), up(79);
        Built a(right.entry, w, h), b(up.entry, w, h);
        bool tip = false;
        for (const auto& seg : segments(a.path))
            tip = tip || (seg.size() == 3 && seg[1] == w && seg[2] == h / 2);
        EXPECT_TRUE(tip);
        tip = false;
        for (const auto& seg : segments(b.path))
            tip = tip || (seg.size() == 3 && seg[1] == w / 2 && seg[2] == h);
        EXPECT_TRUE(tip);
    }
}

TEST(OfficeArtPreset, EveryTypeBuildsWithinItsBox)
{
    // Each preset at two sizes and both flips: no error, and outlines that
    // stay near their box (callout leaders and wedge tails reach out).
    for (std::uint16_t type = 1; type <= 205; ++type) {
        for (std::uint32_t flags : {0u, std::uint32_t(OfficeArtShape_flipH | OfficeArtShape_flipV)}) {
            Shape s(type, Props(), flags);
            Built b(s.entry, 3 * k_inch, k_inch);
            EXPECT_EQ(b.error, 0u) << type;
            if (GfxPath_isEmpty(b.path) != 0)
                continue;
            GfxRect r{};
            ASSERT_EQ(GfxPath_rawBounds(nullptr, b.path, &r), 0u);
            const std::int32_t sx = flags != 0 ? -1 : 1;
            const std::int32_t x0 = std::min(0, 3 * k_inch * sx), x1 = std::max(0, 3 * k_inch * sx);
            const std::int32_t y0 = std::min(0, k_inch * sx), y1 = std::max(0, k_inch * sx);
            EXPECT_GE(r.x0, x0 - k_inch) << type;
            EXPECT_LE(r.x1, x1 + k_inch) << type;
            EXPECT_GE(r.y0, y0 - k_inch) << type;
            EXPECT_LE(r.y1, y1 + k_inch) << type;
        }
    }
}

TEST(OfficeArtPreset, ArrowheadsPullTheEndsBack)
{
    GfxPath* path = nullptr;
    ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
    ASSERT_EQ(GfxPath_moveTo(path, 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(path, 100000, 0), 0u);
    EXPECT_EQ(OfficeArt_shortenForArrows(path, 1000, 6144), 0u);
    auto seg = segments(path);
    EXPECT_EQ(seg[0], (std::vector<std::int32_t>{GfxPathOp_moveTo, 1000, 0}));
    EXPECT_EQ(seg[1], (std::vector<std::int32_t>{GfxPathOp_lineTo, 100000 - 6144, 0}));
    // A segment shorter than the head: its far end follows just past it.
    GfxPath_reset(path);
    ASSERT_EQ(GfxPath_moveTo(path, 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(path, 2000, 0), 0u);
    EXPECT_EQ(OfficeArt_shortenForArrows(path, 6144, 0), 0u);
    seg = segments(path);
    EXPECT_EQ(seg[0][1], 6144);
    EXPECT_LT(seg[1][1] - seg[0][1], 1001);
    EXPECT_GT(seg[1][1], seg[0][1]);
    GfxPath_free(path);
}

TEST(OfficeArtPreset, AllocationFailures)
{
    for (std::uint16_t type : {0, 16, 22, 41, 50, 53, 61, 63, 84, 97, 98, 99, 104, 106, 107, 200}) {
        Props p;
        p.array(325, 4, 4, vertices({0, 0, 21600, 0, 21600, 21600, 0, 21600})).array(326, 1, 2, vertices({3}));
        Shape s(type, p);
        AllocFailure_loop([&]() -> ErrorNumber {
            GfxPath* path = nullptr;
            ERR_TRY(GfxPath_create(&path, 0x10000));
            OfficeArtExtraPath* extras = nullptr;
            ErrorNumber e = OfficeArt_drawPreset(nullptr, path, &s.entry, k_inch, k_inch, &extras);
            GfxPath_free(path);
            OfficeArt_freeExtraPaths(extras);
            return e;
        }, [](const AllocFailureStep& step) {
            // A face that cannot be had ends the shape without an error.
            if (step.error != 0) {
                EXPECT_EQ(step.error, Err_outOfMemory);
            }
            EXPECT_EQ(step.blocksAfter, step.blocksBefore);
        });
    }
    AllocFailure_loop([&]() -> ErrorNumber {
        OfficeArtFill f = twoColours(7, 50);
        f.presetOrCount = 140;
        Umo_Gradient* g = nullptr;
        ErrorNumber e = OfficeArt_makeGradient(&f, &g);
        Heap_free(g);
        return e;
    });
}

// ---------------------------------------------------------------------------
// Rendering into a document

class OfficeArtRender : public OfficeFixture {
protected:
    void SetUp() override
    {
        OfficeFixture::SetUp();
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        group.engine = ctx;
        group.shapeCallback = seen;
        group.user = this;
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        OfficeFixture::TearDown();
    }
    static ErrorNumber seen(void* user, Umo_Node*, OfficeArtShape* shape, OfficeArtAnchor* anchor,
                            std::int32_t rotation)
    {
        auto* self = static_cast<OfficeArtRender*>(user);
        self->calls.push_back({shape->shapeType, *anchor, rotation});
        return 0;
    }
    // A list of entries (the background entry 0 left empty).
    OfficeArtShapeList* list(std::vector<OfficeArtShape> shapes)
    {
        entries = std::move(shapes);
        entries.insert(entries.begin(), OfficeArtShape{});
        own.capacity = own.count = std::uint32_t(entries.size() - 1);
        own.entries = entries.data();
        return &own;
    }
    // Style nodes of an id anywhere under node, in document order.
    void styles(Umo_Node* node, std::uint32_t id, std::vector<const Umo_PropertyValue*>* out, int* paths)
    {
        for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c)) {
            const std::uint32_t type = Umo_Node_getType(c);
            if (type == Umo_Node_style && Umo_Node_propertyPayload(c)->id == id)
                out->push_back(Umo_Node_propertyPayload(c));
            else if (type == Umo_Node_path)
                ++*paths;
            else if (type == Umo_Node_group)
                styles(c, id, out, paths);
        }
    }
    std::vector<const Umo_PropertyValue*> stylesOf(std::uint32_t id, int* paths = nullptr)
    {
        std::vector<const Umo_PropertyValue*> out;
        int count = 0;
        styles(root, id, &out, &count);
        if (paths != nullptr)
            *paths = count;
        return out;
    }
    struct Call {
        std::uint16_t type;
        OfficeArtAnchor anchor;
        std::int32_t rotation;
    };
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    OfficeArtDrawingGroup group{};
    OfficeArtShapeList own{};
    std::vector<OfficeArtShape> entries;
    std::vector<Call> calls;
};

TEST_F(OfficeArtRender, TurnedAnchorsAndRotationsHandedDown)
{
    for (auto [rotation, swapped] : {std::pair{0x5A0000, true}, std::pair{0x2D0000, true},
                                     std::pair{0x2CFFFF, false}, std::pair{-0x5A0000, true}}) {
        Props p;
        p.add(4, std::uint32_t(rotation));
        Shape s(1, p);
        OfficeArtShapeList* l = list({s.entry});
        OfficeArtAnchor a{0, 0, 4 * k_inch, 2 * k_inch};
        calls.clear();
        ASSERT_EQ(OfficeArt_renderShape(doc, root, &group, l, 0, &a, 0), 0u);
        ASSERT_EQ(calls.size(), 1u);
        if (swapped) {
            EXPECT_EQ(a.x, k_inch) << rotation;
        }
        EXPECT_EQ(a.width, swapped ? 2 * k_inch : 4 * k_inch) << rotation;
        EXPECT_EQ(calls[0].rotation, rotation) << rotation;
    }
    // 30 degrees in a group turned 30: the shape's node turns by -60.
    Props g, m;
    g.add(4, 0x1E0000);
    m.add(4, 0x1E0000);
    Shape outer(0, g, OfficeArtShape_group);
    Shape inner(1, m);
    outer.entry.level = 0;
    inner.entry.level = 1;
    inner.entry.childAnchor[2] = inner.entry.childAnchor[3] = 0x8000;
    OfficeArtShapeList* l = list({outer.entry, inner.entry});
    OfficeArtAnchor a{0, 0, 2 * k_inch, 2 * k_inch};
    calls.clear();
    ASSERT_EQ(OfficeArt_renderShape(doc, root, &group, l, 0, &a, 0), 0u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].rotation, 0x3C0000);
    auto turns = stylesOf(UmoProp_engine134);
    ASSERT_FALSE(turns.empty());
    const auto* t = reinterpret_cast<const GfxTransform*>(turns.back()->data[0]);
    EXPECT_NEAR(t->a, 32768, 4);
    EXPECT_NEAR(std::abs(t->b), 56756, 4);
    // The member's centre turned about the group's centre.
    const double c = std::cos(M_PI / 6), sn = std::sin(M_PI / 6);
    const double dx = 0.5 * k_inch - k_inch, dy = 0.5 * k_inch - k_inch;
    EXPECT_NEAR(calls[0].anchor.x + calls[0].anchor.width / 2, k_inch + dx * c - dy * sn, 3);
}

TEST_F(OfficeArtRender, PaintModesWidthsArrowsAndInvisibleShapes)
{
    {
        Props p;
        p.add(459, 9144).add(465, 1);
        Shape s(20, p);
        OfficeArtAnchor a{0, 0, k_inch, k_inch};
        ASSERT_EQ(OfficeArt_renderShape(doc, root, &group, list({s.entry}), 0, &a, 0), 0u);
        auto widths = stylesOf(UmoProp_engine128);
        ASSERT_EQ(widths.size(), 1u);
        EXPECT_EQ(widths[0]->data[0], 655);
        auto lengths = stylesOf(UmoProp_engine133);
        ASSERT_EQ(lengths.size(), 1u);
        EXPECT_EQ(lengths[0]->data[0], 3 * (683 + 1365));
        auto ends = stylesOf(UmoProp_engine131);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(ends[0]->type, 204);
        EXPECT_EQ(ends[1]->type, 203);  // reset after the path
        auto modes = stylesOf(UmoProp_engine125);
        ASSERT_EQ(modes.size(), 1u);
        EXPECT_EQ(modes[0]->type, 196);  // filled by default, though an open line shows no fill
    }
    for (auto [head, drawn] : {std::pair{3u, false}, std::pair{4u, false}, std::pair{2u, true}}) {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        Props p;
        p.add(465, head);
        Shape s(20, p);
        OfficeArtAnchor a{0, 0, k_inch, k_inch};
        ASSERT_EQ(OfficeArt_renderShape(doc, root, &group, list({s.entry}), 0, &a, 0), 0u);
        EXPECT_EQ(stylesOf(UmoProp_engine133).size(), drawn ? 1u : 0u) << head;
    }
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        Props hidden, gradient;
        hidden.add(386, 0).add(449, 0);
        gradient.add(384, 7).add(385, 0xFF).add(396, 50);
        Shape invisible(3, hidden), shaded(3, gradient), deleted(1, Props(), OfficeArtShape_deleted);
        OfficeArtShapeList* l = list({invisible.entry, shaded.entry, deleted.entry});
        for (std::int32_t i = 0; i < 4; ++i) {
            OfficeArtAnchor a{0, 0, k_inch, k_inch};
            ASSERT_EQ(OfficeArt_renderShape(doc, root, &group, l, i, &a, 0), 0u);
        }
        int paths = 0;
        auto gradients = stylesOf(UmoProp_gradient, &paths);
        EXPECT_EQ(paths, 1);  // only the shaded ellipse
        ASSERT_EQ(gradients.size(), 1u);
        EXPECT_EQ(reinterpret_cast<const Umo_Gradient*>(gradients[0]->data[0])->count, 3);
        auto modes = stylesOf(UmoProp_engine125);
        ASSERT_EQ(modes.size(), 1u);
        EXPECT_EQ(modes[0]->type, 197);
    }
}

// Drawings of extreme geometry: anchors at the ends of 32 bits, flipped,
// turned a quarter (which swaps the box's sides about its centre) and
// grouped with members anchored far outside the group. The coordinates
// saturate instead of wrapping (the sanitizer build stops on a wrap), and
// every shape still reaches the drawing.
TEST_F(OfficeArtRender, ExtremeGeometrySaturates)
{
    constexpr std::int32_t big = INT32_MAX, low = INT32_MIN;
    struct Case {
        const char* id;
        OfficeArtAnchor anchor;
        std::uint32_t rotation;  // the shape's (or the group's) own, 16.16 degrees
        std::uint32_t flips;
        bool grouped;
        std::int32_t member[4];  // the member's child anchor, 16.16 of the group's box
    };
    const Case cases[] = {
        {"flippedAtTheEnd", {big - 10, big - 10, big, big}, 0, OfficeArtShape_flipH | OfficeArtShape_flipV, false, {}},
        {"flippedNegative", {low, low, low, low}, 0, OfficeArtShape_flipH | OfficeArtShape_flipV, false, {}},
        {"quarterTurnSwap", {big, low, big, low}, 0x5A0000, 0, false, {}},
        {"quarterTurnSwapBack", {low, big, low, big}, 0x10E0000, OfficeArtShape_flipH, false, {}},
        {"groupFlipped", {big - 1, big - 1, big, big}, 0, OfficeArtShape_flipH | OfficeArtShape_flipV, true,
         {big, big, big, big}},
        {"groupMemberFarOut", {big / 2, low / 2, big, big}, 0, 0, true, {big, low, big, big}},
        {"groupTurned", {big - 1, low, big, big}, 0x1E0000, OfficeArtShape_flipV, true, {low, big, big, low}},
        {"groupTurnedQuarter", {low, big, low, big}, 0x5A0000, OfficeArtShape_flipH, true, {big, big, low, low}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Props p;
        if (c.rotation != 0)
            p.add(4, c.rotation);
        p.add(459, 9144);  // a line width: the shape is stroked
        std::vector<OfficeArtShape> shapes;
        Shape outer(c.grouped ? 0 : 1, p, (c.grouped ? std::uint32_t{OfficeArtShape_group} : 0u) | c.flips);
        Shape inner(1, Props(), OfficeArtShape_flipH);
        outer.entry.level = 0;
        inner.entry.level = 1;
        std::memcpy(inner.entry.childAnchor, c.member, sizeof c.member);
        shapes.push_back(outer.entry);
        if (c.grouped)
            shapes.push_back(inner.entry);
        OfficeArtAnchor a = c.anchor;
        calls.clear();
        ASSERT_EQ(OfficeArt_renderShape(doc, root, &group, list(shapes), 0, &a, 0), 0u);
        EXPECT_EQ(calls.size(), c.grouped ? 2u : 1u);
    }
}

// Groups nested deeper than the bound render nothing below it: the walk
// once went down as far as the list's levels, one stack frame each.
TEST_F(OfficeArtRender, NestingIsBounded)
{
    std::vector<OfficeArtShape> shapes;
    for (int level = 0; level < 40; ++level) {
        OfficeArtShape g{};
        g.shapeType = 0;
        g.flags = OfficeArtShape_group;
        g.level = level;
        g.childAnchor[2] = g.childAnchor[3] = 0x10000;
        shapes.push_back(g);
        OfficeArtShape s{};
        s.shapeType = 1;
        s.level = level + 1;
        s.childAnchor[2] = s.childAnchor[3] = 0x8000;
        shapes.push_back(s);
    }
    // Each shape follows the deeper groups in the list order of a drawing.
    std::vector<OfficeArtShape> ordered;
    for (int level = 0; level < 40; ++level)
        ordered.push_back(shapes[2 * level]);
    for (int level = 39; level >= 0; --level)
        ordered.push_back(shapes[2 * level + 1]);
    OfficeArtAnchor a{0, 0, k_inch, k_inch};
    ASSERT_EQ(OfficeArt_renderShape(doc, root, &group, list(ordered), 0, &a, 0), 0u);
    int paths = 0;
    (void)stylesOf(UmoProp_engine125, &paths);
    EXPECT_EQ(paths, OfficeArt_maxGroupDepth);
}

// A metafile picture whose data are shorter than the picture header is a
// structure error; its length once wrapped round below zero.
TEST_F(OfficeArtRender, PictureShorterThanItsHeader)
{
    OfficeArtBlip blip{};
    blip.blipType = OfficeArtBlip_wmf;
    blip.kind = 3;
    blip.size = 20;
    blip.content = static_cast<std::uint8_t*>(Heap_calloc(1, 20));
    blip.contentSize = 20;
    group.blips = &blip;
    group.blipCount = group.blipCapacity = 1;
    EXPECT_EQ(OfficeArt_drawPicture(&group, doc, root, 1, 0, 0, k_inch, k_inch), Err_artBlipMismatch);
    EXPECT_EQ(OfficeArt_drawPicture(&group, doc, root, 2, 0, 0, k_inch, k_inch), 0u);
    // A shape naming it keeps its outline without the picture.
    Props p;
    p.add(260, 1);
    Shape s(1, p);
    OfficeArtAnchor a{0, 0, k_inch, k_inch};
    EXPECT_EQ(OfficeArt_renderShape(doc, root, &group, list({s.entry}), 0, &a, 0), 0u);
    int paths = 0;
    (void)stylesOf(UmoProp_engine125, &paths);
    EXPECT_EQ(paths, 1);
    Heap_free(blip.content);
    group.blips = nullptr;
    group.blipCount = 0;
}

TEST_F(OfficeArtRender, AllocationFailures)
{
    Props p;
    p.add(4, 0x1E0000).add(384, 7).add(396, 50).add(465, 1);
    Shape cube(16, p), callout(50), line(20, p);
    std::vector<OfficeArtShape> shapes{cube.entry, callout.entry, line.entry};
    AllocFailure_loop([&]() -> ErrorNumber {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ERR_TRY(Umo_Document_createForApp(ctx, &d, &r));
        OfficeArtShapeList* l = list(shapes);
        ErrorNumber e = 0;
        for (std::int32_t i = 0; e == 0 && i < 3; ++i) {
            OfficeArtAnchor a{0, 0, k_inch, k_inch};
            e = OfficeArt_renderShape(d, r, &group, l, i, &a, 0);
        }
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        return e;
    }, [](const AllocFailureStep& step) {
        // A shaded face that cannot be had leaves the shape without it.
        if (step.error != 0) {
            EXPECT_EQ(step.error, Err_outOfMemory);
        }
        EXPECT_EQ(step.blocksAfter, step.blocksBefore);
    }, AllocFailureOptions{20000, false, false});
}

}  // namespace
