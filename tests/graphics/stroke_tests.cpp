// The stroker: band geometry, caps, joins and miter limits, runs split by
// hidden lines, dash patterns (hostile ones included) and bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <climits>
#include <limits>
#include <vector>

#include "tests/graphics/draw_fixture.h"

namespace {

struct Seg {
    std::int32_t op;
    std::vector<std::int32_t> pts;
};

std::vector<Seg> segments(const GfxPath* p)
{
    std::vector<Seg> out;
    const std::int32_t* w = GfxPath_data(p);
    const std::int32_t* end = w + GfxPath_wordCount(p);
    while (w < end) {
        const std::int32_t op = *w++ & 15;
        Seg s{op, {}};
        for (int i = 0; i < 2 * (op & 3); ++i)
            s.pts.push_back(*w++);
        out.push_back(s);
    }
    return out;
}

PathPtr unitPath()
{
    GfxPath* p = nullptr;
    EXPECT_EQ(GfxPath_create(&p, 96), 0u);
    return PathPtr(p);
}

PathPtr line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    PathPtr p = unitPath();
    EXPECT_EQ(GfxPath_moveTo(p.get(), x0, y0), 0u);
    EXPECT_EQ(GfxPath_lineTo(p.get(), x1, y1), 0u);
    return p;
}

GfxRect outlineBounds(const GfxPath* p, const GfxStrokeStyle& style)
{
    PathPtr out = unitPath();
    EXPECT_EQ(Gfx_stroke(nullptr, p, out.get(), nullptr, &style, Fixed_one, nullptr), 0u);
    GfxRect r{};
    EXPECT_EQ(GfxPath_rawBounds(nullptr, out.get(), &r), 0u);
    return r;
}

TEST(Stroke, LineBandStartsAtTheRightSide)
{
    PathPtr p = line(0, 0, 100, 0);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt), 20, 0, 0, 0, nullptr};
    PathPtr out = unitPath();
    ASSERT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, Fixed_one, nullptr), 0u);
    const std::vector<Seg> s = segments(out.get());
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s[0].op, GfxPathOp_moveTo);
    EXPECT_EQ(s[0].pts, (std::vector<std::int32_t>{0, -10}));  // A0
    EXPECT_EQ(s[1].pts, (std::vector<std::int32_t>{100, -10}));  // A1
    EXPECT_EQ(s.back().op, GfxPathOp_hiddenLine);
    EXPECT_EQ(s.back().pts, (std::vector<std::int32_t>{0, -10}));  // back to A0
}

struct CapCase {
    const char* id;
    std::uint32_t cap;
    GfxRect bounds;
};
class Caps : public ::testing::TestWithParam<CapCase> {};
TEST_P(Caps, ExtendTheLineAsTheirKindSays)
{
    PathPtr p = line(0, 0, 100, 0);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GetParam().cap, GetParam().cap), 20, 0, 15, 25, nullptr};
    const GfxRect r = outlineBounds(p.get(), style);
    const GfxRect& e = GetParam().bounds;
    EXPECT_EQ(r.x0, e.x0);
    EXPECT_EQ(r.y0, e.y0);
    EXPECT_EQ(r.x1, e.x1);
    EXPECT_EQ(r.y1, e.y1);
}
INSTANTIATE_TEST_SUITE_P(Cases, Caps,
                         ::testing::Values(CapCase{"butt", GfxCap_butt, {0, -10, 100, 10}},
                                           CapCase{"square", GfxCap_square, {-10, -10, 110, 10}},
                                           CapCase{"round", GfxCap_round, {-10, -10, 110, 10}},
                                           CapCase{"arrow", GfxCap_arrow, {-25, -15, 125, 15}}),
                         [](const auto& tc) { return std::string(tc.param.id); });

TEST(Stroke, RoundCapIsAHalfDisc)
{
    Canvas c(60, 40);
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 20 * 16, 20 * 16), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 40 * 16, 20 * 16), 0u);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_round, GfxCap_round), 20 * 16, 0, 0, 0, nullptr};
    GfxDrawState_setPath(c.surface->drawState, p.get(), 2, nullptr, 0, &style);
    GfxDrawState_setColour(c.surface->drawState, 0, 255);
    ASSERT_EQ(c.draw(), 0u);
    EXPECT_EQ(c.at(11, 20), kBlack);  // within 10 of the end point
    EXPECT_EQ(c.at(48, 20), kBlack);
    EXPECT_EQ(c.at(12, 12), kWhite);  // a square cap's corner, outside the disc
    EXPECT_EQ(c.at(47, 27), kWhite);
    EXPECT_EQ(c.at(30, 12), kBlack);
}

TEST(Stroke, MiterLimitFallsBackToBevel)
{
    PathPtr p = unitPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 100, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 100, 100), 0u);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt), 20, 0, 0, 0, nullptr};
    // A left turn: the outer side is below and right; the miter tip is at
    // (110, -10), the bevel cuts the corner.
    GfxRect bevel = outlineBounds(p.get(), style);
    EXPECT_EQ(bevel.x1, 110);
    EXPECT_EQ(bevel.y0, -10);
    PathPtr out = unitPath();
    ASSERT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, Fixed_one, nullptr), 0u);
    bool tip = false;
    for (const Seg& s : segments(out.get())) {
        tip = tip || (s.pts.size() == 2 && s.pts[0] == 110 && s.pts[1] == -10);
    }
    EXPECT_FALSE(tip);
    style.miterLimit = 30;  // 2 x 10 x sqrt 2 = 28.3
    out = unitPath();
    ASSERT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, Fixed_one, nullptr), 0u);
    for (const Seg& s : segments(out.get())) {
        tip = tip || (s.op == GfxPathOp_lineTo && s.pts[0] == 110 && s.pts[1] == -10);
    }
    EXPECT_TRUE(tip);
    style.flags = GfxStroke_flags(3, 0, 0);
    EXPECT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, Fixed_one, nullptr),
              static_cast<ErrorNumber>(Err_gfxJoinKind));
    GfxRect r;
    EXPECT_EQ(Gfx_strokeBounds(nullptr, p.get(), &r, nullptr, &style), static_cast<ErrorNumber>(Err_gfxJoinKind));
}

// Curves of an outline, each flattened: how many lines each became.
std::vector<int> flattenedCurveLines(const GfxPath* p)
{
    std::vector<int> out;
    std::int32_t cur[2] = {0, 0};
    for (const Seg& s : segments(p)) {
        if (s.op == GfxPathOp_curveTo) {
            const std::int32_t q[8] = {cur[0], cur[1], s.pts[0], s.pts[1], s.pts[2], s.pts[3], s.pts[4], s.pts[5]};
            int lines = 0;
            EXPECT_EQ(GfxPath_flattenCubic(
                          q, [](void* ctx, std::int32_t, std::int32_t) -> ErrorNumber { return ++*static_cast<int*>(ctx), 0; },
                          &lines),
                      0u);
            out.push_back(lines);
        }
        if (!s.pts.empty()) {
            cur[0] = s.pts[s.pts.size() - 2];
            cur[1] = s.pts[s.pts.size() - 1];
        }
    }
    return out;
}

// A round join is an arc where the arc shows; where its curve would flatten
// to the chord alone (thin strokes, gentle turns) the join is that chord, a
// bevel, and no curve is made. For each width and turn: either the outline
// has the join's arc, or the arc the join would have drawn (about the corner,
// from the outer corner of the first band to that of the second) flattens to
// a single line.
TEST(Stroke, RoundJoinsKeepTheirArcOnlyWhereItShows)
{
    struct Case {
        std::int32_t width;
        double turnDegrees;
        bool arc;  // the outline must keep a curve
    } cases[] = {
        {16, 90, false},  {256, 30, false}, {256, 90, false}, {2000, 10, false},
        {300, 90, true},  {400, 90, true},  {256, 120, true}, {2000, 45, true},  {2000, 90, true},
    };
    for (const Case& c : cases) {
        const double a = c.turnDegrees * M_PI / 180;
        PathPtr p = unitPath();
        ASSERT_EQ(GfxPath_moveTo(p.get(), -20000, 0), 0u);
        ASSERT_EQ(GfxPath_lineTo(p.get(), 0, 0), 0u);
        ASSERT_EQ(GfxPath_lineTo(p.get(), static_cast<std::int32_t>(std::lround(20000 * std::cos(a))),
                                 static_cast<std::int32_t>(std::lround(20000 * std::sin(a)))),
                  0u);
        const GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_round, GfxCap_butt, GfxCap_butt), c.width, 0, 0, 0,
                                      nullptr};
        PathPtr out = unitPath();
        ASSERT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, Fixed_one, nullptr), 0u);
        const std::vector<int> curves = flattenedCurveLines(out.get());
        EXPECT_EQ(!curves.empty(), c.arc) << c.width << " " << c.turnDegrees;
        if (curves.empty()) {
            // A left turn: the outer side is the right one (y up).
            const std::int32_t w = c.width / 2;
            const GfxRect square = {-w, -w, w, w};
            PathPtr arc = unitPath();
            ASSERT_EQ(GfxPath_moveTo(arc.get(), 0, -w), 0u);
            ASSERT_EQ(GfxPath_addArc(arc.get(), &square, 0, -w, static_cast<std::int32_t>(std::lround(w * std::sin(a))),
                                     static_cast<std::int32_t>(std::lround(-w * std::cos(a)))),
                      0u);
            for (int lines : flattenedCurveLines(arc.get()))
                EXPECT_EQ(lines, 1) << c.width << " " << c.turnDegrees;
        }
    }
}

// Pixels of a stroked square drawn on a canvas: corners filled by joins, no
// caps on a closed path; an open one shows its caps' notch.
TEST(Stroke, ClosedPathsJoinAllCornersOpenOnesGetCaps)
{
    for (bool closed : {true, false}) {
        Canvas c(40, 40);
        PathPtr p = newPath();
        ASSERT_EQ(GfxPath_moveTo(p.get(), 10 * 16, 10 * 16), 0u);
        ASSERT_EQ(GfxPath_lineTo(p.get(), 30 * 16, 10 * 16), 0u);
        ASSERT_EQ(GfxPath_lineTo(p.get(), 30 * 16, 30 * 16), 0u);
        ASSERT_EQ(GfxPath_lineTo(p.get(), 10 * 16, 30 * 16), 0u);
        ASSERT_EQ(GfxPath_lineTo(p.get(), 10 * 16, 10 * 16), 0u);
        if (closed) {
            ASSERT_EQ(GfxPath_close(p.get()), 0u);
        }
        GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt), 4 * 16, 100 * 16, 0, 0,
                                nullptr};
        GfxDrawState_setPath(c.surface->drawState, p.get(), 2, nullptr, 0, &style);
        GfxDrawState_setColour(c.surface->drawState, 0, 255);
        ASSERT_EQ(c.draw(), 0u);
        for (int corner = 0; corner < 4; ++corner) {
            const int x = corner & 1 ? 31 : 8, y = corner & 2 ? 31 : 8;
            EXPECT_EQ(c.at(x, y), (closed || corner != 0) ? kBlack : kWhite) << closed << corner;
        }
        EXPECT_EQ(c.at(20, 20), kWhite);
    }
}

TEST(Stroke, HiddenLineSplitsARunWithItsOwnCaps)
{
    PathPtr p = unitPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 100, 0), 0u);
    ASSERT_EQ(GfxPath_lineToVariant(p.get(), 200, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 300, 0), 0u);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_square, GfxCap_square), 20, 0, 0, 0, nullptr};
    PathPtr out = unitPath();
    ASSERT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, Fixed_one, nullptr), 0u);
    // Square caps reach 10 beyond 100 and before 200: points at x 110 and 190.
    bool at110 = false, at190 = false;
    for (const Seg& s : segments(out.get()))
        for (std::size_t i = 0; i < s.pts.size(); i += 2) {
            at110 = at110 || s.pts[i] == 110;
            at190 = at190 || s.pts[i] == 190;
        }
    EXPECT_TRUE(at110);
    EXPECT_TRUE(at190);
}

std::vector<std::pair<std::int32_t, std::int32_t>> dashRuns(const GfxPath* dashed)
{
    // (start x, end x) of each drawn stretch along the x axis.
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;
    std::int32_t pen = 0;
    for (const Seg& s : segments(dashed)) {
        if (s.op == GfxPathOp_moveTo)
            pen = s.pts[0];
        else if (s.op == GfxPathOp_lineTo) {
            if (!runs.empty() && runs.back().second == pen)
                runs.back().second = s.pts[0];
            else
                runs.push_back({pen, s.pts[0]});
            pen = s.pts[0];
        }
    }
    return runs;
}

TEST(Dash, PatternAlternatesAndWraps)
{
    PathPtr p = line(0, 0, 40, 0);
    const std::int32_t pattern[] = {10, 5, -1};
    PathPtr dashed = unitPath();
    ASSERT_EQ(Gfx_dashPath(nullptr, p.get(), dashed.get(), Fixed_one, pattern, nullptr), 0u);
    using R = std::vector<std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(dashRuns(dashed.get()), (R{{0, 10}, {15, 25}, {30, 40}}));

    // Twice the scale doubles the lengths; an odd count swaps roles on wrap.
    dashed = unitPath();
    ASSERT_EQ(Gfx_dashPath(nullptr, p.get(), dashed.get(), 2 * Fixed_one, pattern, nullptr), 0u);
    EXPECT_EQ(dashRuns(dashed.get()), (R{{0, 20}, {30, 40}}));
    const std::int32_t odd[] = {5, -1};
    dashed = unitPath();
    ASSERT_EQ(Gfx_dashPath(nullptr, p.get(), dashed.get(), Fixed_one, odd, nullptr), 0u);
    EXPECT_EQ(dashRuns(dashed.get()), (R{{0, 5}, {10, 15}, {20, 25}, {30, 35}}));
}

struct HostileDash {
    const char* id;
    std::vector<std::int32_t> pattern;
    std::int32_t scale;
    bool solid;  // expected to stroke the whole line
};
class HostileDashes : public ::testing::TestWithParam<HostileDash> {};
TEST_P(HostileDashes, TerminateAndStrokeSolidWhenThePatternVanishes)
{
    const HostileDash& k = GetParam();
    PathPtr p = line(0, 0, 1 << 30, 0);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt), 8, 8, 0, 0, k.pattern.data()};
    PathPtr out = unitPath();
    const GfxRect clip = {-100, -100, 5000, 100};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, k.scale, &clip), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    if (k.solid) {
        GfxRect r;
        ASSERT_EQ(GfxPath_rawBounds(nullptr, out.get(), &r), 0u);
        EXPECT_EQ(r.x1, 1 << 30);
    } else {
        EXPECT_LT(GfxPath_wordCount(out.get()), 200000u);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDashes,
    ::testing::Values(HostileDash{"zeroGaps", {5, 0, -1}, Fixed_one, false},
                      HostileDash{"zerosAfterFirst", {1, 0, 0, 0, -1}, Fixed_one, false},
                      HostileDash{"tinyScale", {3, 3, -1}, 1, true},
                      HostileDash{"scaledToZero", {1000, 1000, 1000, -1}, 16, true},
                      HostileDash{"manyZeros", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}, 1, true},
                      HostileDash{"unitPattern", {1, 1, -1}, Fixed_one, false},
                      HostileDash{"hugeEntries", {INT_MAX, INT_MAX, -1}, INT_MAX, false}),
    [](const auto& tc) { return std::string(tc.param.id); });

TEST(Dash, FirstLengthBelowOneDrawsNothing)
{
    PathPtr p = line(0, 0, 100, 0);
    const std::int32_t pattern[] = {0, 10, -1};
    GfxStrokeStyle style = {0, 8, 8, 0, 0, pattern};
    PathPtr out = unitPath();
    ASSERT_EQ(Gfx_stroke(nullptr, p.get(), out.get(), nullptr, &style, Fixed_one, nullptr), 0u);
    EXPECT_EQ(GfxPath_wordCount(out.get()), 0u);
}

TEST(Dash, ClosedSubpathJoinsLastAndFirstDash)
{
    PathPtr p = unitPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 100, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 100, 70), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 0, 70), 0u);
    ASSERT_EQ(GfxPath_close(p.get()), 0u);
    const std::int32_t pattern[] = {10, 5, -1};  // 340 = 22 x 15 + 10: a dash reaches the start
    PathPtr dashed = unitPath();
    ASSERT_EQ(Gfx_dashPath(nullptr, p.get(), dashed.get(), Fixed_one, pattern, nullptr), 0u);
    const std::vector<Seg> s = segments(dashed.get());
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().op, GfxPathOp_lineTo);
    EXPECT_EQ(s.back().pts, (std::vector<std::int32_t>{10, 0}));
}

TEST(StrokeBounds, MatchTheOutlineAndShapeBoundsScale)
{
    PathPtr p = line(0, 0, 100, 0);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_round, GfxCap_square, GfxCap_butt), 20, 0, 0, 0, nullptr};
    GfxRect r;
    ASSERT_EQ(Gfx_strokeBounds(nullptr, p.get(), &r, nullptr, &style), 0u);
    EXPECT_EQ(r.x0, -10);
    EXPECT_EQ(r.x1, 100);
    EXPECT_EQ(r.y0, -10);
    EXPECT_EQ(r.y1, 10);
    PathPtr empty = unitPath();
    ASSERT_EQ(Gfx_strokeBounds(nullptr, empty.get(), &r, nullptr, &style), 0u);
    EXPECT_GT(r.x0, r.x1);

    // Device bounds at 96 dpi of a 96-unit-per-inch path: one unit is 256.
    GfxPathGeometry fill = {p.get(), 2, nullptr, 0, {}};
    ASSERT_EQ(Gfx_shapeBounds(nullptr, &fill, 96, &r), 0u);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.x1, 100 * 256);
    GfxPathGeometry stroke = {p.get(), 2, nullptr, 1, style};
    ASSERT_EQ(Gfx_shapeBounds(nullptr, &stroke, 96, &r), 0u);
    EXPECT_EQ(r.x0, -10 * 256);
    EXPECT_EQ(r.y1, 10 * 256);
    const GfxTransform twice = {2 * Fixed_one, 0, 0, 2 * Fixed_one, 0, 0};
    stroke.transform = &twice;
    ASSERT_EQ(Gfx_shapeBounds(nullptr, &stroke, 96, &r), 0u);
    EXPECT_EQ(r.x0, -20 * 256);
    EXPECT_EQ(r.x1, 200 * 256);
}

TEST(Stroke, MinimumOnePixelWidth)
{
    Canvas c(20, 10);
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 2 * 16, 5 * 16), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 18 * 16, 5 * 16), 0u);
    // Width 100/256 pixel: with bit 0 it becomes 256 units, one pixel.
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_butt, GfxCap_butt, true), 6, 6, 0, 0, nullptr};
    GfxDrawState_setPath(c.surface->drawState, p.get(), 2, nullptr, 0, &style);
    GfxDrawState_setColour(c.surface->drawState, 0, 255);
    ASSERT_EQ(c.draw(), 0u);
    int dark = 0;
    for (int y = 0; y < 10; ++y)
        dark += c.at(10, y) != kWhite;
    EXPECT_GE(dark, 1);
    EXPECT_LE(dark, 2);
    std::uint32_t sum = 0;
    for (int y = 0; y < 10; ++y)
        sum += 31 - (c.at(10, y) & 31);
    EXPECT_GE(sum, 28u);  // one pixel's worth of ink
    EXPECT_LE(sum, 33u);
}

// The stroker writes the rasteriser's work path directly in device units,
// and rows of one sample per pixel go to the blitter without coverage
// cells; the surface's reference route (the outline built as a path of its
// own and mapped afterwards, every row swept through cells) must give the
// same pixels for every kind of stroke, thin aliased lines above all, and
// for fills.
struct RouteCase {
    const char* name;
    std::vector<double> pts;  // x, y pairs in pixels; a NaN pair starts a new subpath
    bool closed;
    bool curve;               // the points after the first are cubic control triples
    double width;             // pixels
    std::uint32_t flags;
    int level;
    const std::int32_t* dashes;  // in path units (1/16 pixel)
    double angle;             // degrees of rotation about the canvas centre
    GfxRect clip;             // pixels; empty: whole canvas
    std::uint32_t opacity;
    int fill = -1;            // a fill with this rule (0 non-zero, 1 even-odd) instead of a stroke
};

const std::int32_t kDash[] = {5 * 16, 3 * 16, -1};
const std::int32_t kDots[] = {16, 16, 40, 8, -1};
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kThinRound = GfxStroke_flags(GfxJoin_round, GfxCap_butt, GfxCap_butt);

std::vector<RouteCase> routeCases()
{
    std::vector<RouteCase> v;
    // A one-pixel aliased line towards each octant and along each axis, from
    // a centre off the pixel grid.
    const double cx = 20.3, cy = 19.6;
    const double ends[][2] = {{15, 4},  {4, 15},   {-4, 15},  {-15, 4}, {-15, -4}, {-4, -15}, {4, -15},
                              {15, -4}, {15, 0},   {0, 15},   {-15, 0}, {0, -15},  {11, 11},  {-7, 13.5}};
    for (const auto& e : ends)
        v.push_back({"octant", {cx, cy, cx + e[0], cy + e[1]}, false, false, 1, kThinRound, 0, nullptr, 0, {}, 255});
    v.push_back({"length zero", {10.5, 10.5, 10.5, 10.5}, false, false, 1, kThinRound, 0, nullptr, 0, {}, 255});
    v.push_back({"length one", {10.2, 10.5, 11.2, 10.5, kGap, kGap, 14, 3.3, 14, 4.3}, false, false, 1, kThinRound, 0,
                 nullptr, 0, {}, 255});
    v.push_back({"on the pixel grid", {5, 5, 35, 5, 35, 35}, false, false, 1, kThinRound, 0, nullptr, 0, {}, 255});
    // Lines leaving the canvas at each edge, and a clip rectangle cutting
    // every side of a star.
    v.push_back({"beyond each edge", {-5, 20.5, 45, 21.5, kGap, kGap, 20.5, -5, 19.5, 45}, false, false, 1, kThinRound,
                 0, nullptr, 0, {}, 255});
    v.push_back({"clipped", {20, 2, 31, 36, 3, 14, 37, 14, 9, 36}, true, false, 1, kThinRound, 0, nullptr, 0,
                 {6, 5, 33, 30}, 255});
    // Joins of each kind, sharp turns (the round join's arc), closed and
    // open, caps of each kind.
    const std::vector<double> zigzag = {3, 3, 12, 30, 16, 4, 25, 35, 27, 8, 37, 9};
    v.push_back({"round joins", zigzag, false, false, 1, kThinRound, 0, nullptr, 0, {}, 255});
    v.push_back({"miter joins", zigzag, false, false, 1, GfxStroke_flags(GfxJoin_miter, GfxCap_square, GfxCap_butt), 0,
                 nullptr, 0, {}, 255});
    v.push_back({"bevel joins", zigzag, true, false, 1, GfxStroke_flags(GfxJoin_bevel, GfxCap_butt, GfxCap_butt), 0,
                 nullptr, 0, {}, 255});
    v.push_back({"round caps", zigzag, false, false, 1, GfxStroke_flags(GfxJoin_round, GfxCap_round, GfxCap_arrow), 0,
                 nullptr, 0, {}, 255});
    v.push_back({"curves", {4, 20, 4, 38, 36, 38, 36, 20, 36, 2, 4, 2, 6, 18}, true, true, 1, kThinRound, 0, nullptr, 0,
                 {}, 255});
    // Dashes along lines and curves.
    v.push_back({"dashed", zigzag, false, false, 1, kThinRound, 0, kDash, 0, {}, 255});
    v.push_back({"dotted curve", {4, 20, 4, 38, 36, 38, 36, 20, 36, 2, 4, 2, 6, 18}, false, true, 1, kThinRound, 0,
                 kDots, 0, {}, 255});
    // Rotated, translucent, anti-aliased and wide strokes take the same
    // route and must not change either.
    v.push_back({"rotated", zigzag, false, false, 1, kThinRound, 0, nullptr, 33, {}, 255});
    v.push_back({"translucent", zigzag, true, false, 1, kThinRound, 0, kDash, 0, {}, 120});
    v.push_back({"anti-aliased", zigzag, false, false, 1, kThinRound, 2, nullptr, 17, {}, 255});
    v.push_back({"wide round", zigzag, false, false, 5, GfxStroke_flags(GfxJoin_round, GfxCap_round, GfxCap_round), 3,
                 nullptr, 0, {}, 255});
    // Aliased fills of overlapping and self-crossing outlines under both
    // rules, part of them beyond the canvas.
    const std::vector<double> star = {20, 2, 31, 36, 3, 14, 37, 14, 9, 36};
    const std::vector<double> rings = {2, 2, 30, 2, 30, 30, 2, 30, kGap, kGap, 8, 8, 8, 24, 45, 24, 45, 8};
    for (int rule : {0, 1}) {
        v.push_back({"star fill", star, true, false, 0, 0, 0, nullptr, 0, {}, 255, rule});
        v.push_back({"rings fill", rings, true, false, 0, 0, 0, nullptr, 21, {}, 160, rule});
        v.push_back({"clipped curve fill", {4, 20, 4, 38, 36, 38, 36, 20, 36, 2, 4, 2, 6, 18}, true, true, 0, 0, 0,
                     nullptr, 0, {6, 5, 33, 30}, 255, rule});
    }
    v.push_back({"wide clipped", {20, 2, 31, 36, 3, 14, 37, 14, 9, 36}, true, false, 4.5, kThinRound, 1, kDash, 8,
                 {6, 5, 33, 30}, 255});
    return v;
}

PathPtr routePath(const RouteCase& k)
{
    PathPtr p = newPath();
    const auto u = [](double v) { return static_cast<std::int32_t>(std::lround(v * 16)); };
    bool start = true;
    for (std::size_t i = 0; i + 1 < k.pts.size();) {
        const double x = k.pts[i], y = k.pts[i + 1];
        if (std::isnan(x)) {
            start = true;
            i += 2;
        } else if (start) {
            EXPECT_EQ(GfxPath_moveTo(p.get(), u(x), u(y)), 0u);
            start = false;
            i += 2;
        } else if (k.curve && i + 5 < k.pts.size()) {
            EXPECT_EQ(GfxPath_curveTo(p.get(), u(x), u(y), u(k.pts[i + 2]), u(k.pts[i + 3]), u(k.pts[i + 4]),
                                      u(k.pts[i + 5])),
                      0u);
            i += 6;
        } else {
            EXPECT_EQ(GfxPath_lineTo(p.get(), u(x), u(y)), 0u);
            i += 2;
        }
    }
    if (k.closed) {
        EXPECT_EQ(GfxPath_close(p.get()), 0u);
    }
    return p;
}

TEST(Stroke, QuickRoutesGiveTheReferenceRoutesPixels)
{
    for (const RouteCase& k : routeCases()) {
        SCOPED_TRACE(k.name);
        PathPtr p = routePath(k);
        const double a = k.angle * M_PI / 180;
        const auto f = [](double v) { return static_cast<std::int32_t>(std::lround(v * 65536)); };
        // About the canvas centre, in path units (1/16 pixel).
        const double c = std::cos(a), s = std::sin(a), m = 20 * 16;
        const GfxTransform rot = {f(c), f(s), f(-s), f(c), static_cast<std::int32_t>(std::lround(m - c * m + s * m)),
                                  static_cast<std::int32_t>(std::lround(m - s * m - c * m))};
        const GfxStrokeStyle style = {k.flags, static_cast<std::int32_t>(std::lround(k.width * 16)), 4 * 16, 3 * 16,
                                      5 * 16, k.dashes};
        Canvas quick(40, 40), reference(40, 40);
        reference.surface->flags |= GfxSurface_referenceRoute;
        const bool clipped = k.clip.x1 > k.clip.x0;
        for (Canvas* cv : {&quick, &reference}) {
            GfxDrawState_setPath(cv->surface->drawState, p.get(), k.level, k.angle != 0 ? &rot : nullptr,
                                 std::max(k.fill, 0), k.fill < 0 ? &style : nullptr);
            GfxDrawState_setColour(cv->surface->drawState, GfxColour_make(20, 30, 200), k.opacity);
            ASSERT_EQ(cv->draw(clipped ? &k.clip : nullptr), 0u);
        }
        int differ = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                differ += quick.at(x, y) != reference.at(x, y);
        EXPECT_EQ(differ, 0);
        if (k.pts[0] != k.pts[2] || k.pts[1] != k.pts[3]) {
            EXPECT_GT(40 * 40 - quick.count(kWhite), 0) << "nothing drawn";
        }
    }
}

}  // namespace
