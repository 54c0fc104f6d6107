// Focus rectangle lists: building, pruning to one item, and the outline of
// their union (checked point by point and against a golden picture).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graphics/focus_rect.h"
#include "tests/graphics/gfx_test_util.h"
#include "tests/support/golden.h"

namespace {

// Fills focus rectangle lists, prunes them and traces the outline of their union. Tests give whole
// units, which are multiplied by U on the way in and divided by it again when a built path is
// split into polygons, so expected shapes read as small integers. Two holders free the list and
// the path even when an assertion leaves a test early. The last test fills and strokes the outline
// itself and hands the picture to the golden comparison.
constexpr std::int32_t U = 0x10000;

struct ListHolder {
    FocusRectList* list = nullptr;
    // A constructor cannot use ASSERT_EQ, which returns from the function, so a failure here is
    // only recorded.
    ListHolder() { EXPECT_EQ(FocusRectList_create(&list), 0u); }
    ~ListHolder() { FocusRectList_free(&list); }
    void add(std::uint32_t kind, int x0, int y0, int x1, int y1)
    {
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(FocusRectList_add(list, kind, x0 * U, y0 * U, x1 * U, y1 * U), 0u);
    }
};

struct Pt {
    int x, y;
    bool operator==(const Pt&) const = default;
};
using Polygon = std::vector<Pt>;

// Subpaths of a built path, in whole units.
std::vector<Polygon> subpaths(const GfxPath* p)
{
    std::vector<Polygon> out;
    // The path is a run of words, an opcode followed by its coordinates, up to writePos.
    for (const std::int32_t* w = p->buffer; w < p->writePos;) {
        const std::int32_t op = *w++;
        if (op == GfxPathOp_moveTo) out.emplace_back();
        if (op == GfxPathOp_moveTo || op == GfxPathOp_lineTo) {
            EXPECT_EQ(w[0] % U, 0);
            // Points go to the latest polygon, so a moveTo has to come before the first lineTo.
            out.back().push_back({w[0] / U, w[1] / U});
        } else {
            EXPECT_EQ(op, GfxPathOp_close);
        }
        // The low two bits of an opcode count the points after it, at two words a point. A wrong
        // step would read coordinates as opcodes.
        w += 2 * (op & 3);
    }
    return out;
}

struct PathHolder {
    GfxPath* path = nullptr;
    ~PathHolder() { GfxPath_free(path); }
};

// Shoelace formula, positive for counter-clockwise corners with y up. For (2,3), (10,3), (10,7),
// (2,7) the terms are -24, 40, 56 and -8; their sum 64 halves to 32, the area of 8 x 4.
double signedArea(const Polygon& poly)
{
    double a = 0;
    for (std::size_t i = 0; i < poly.size(); i++) {
        const Pt& p = poly[i];
        // The modulo joins the last corner to the first, since a polygon does not repeat its
        // start.
        const Pt& q = poly[(i + 1) % poly.size()];
        a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return a / 2;
}

TEST(FocusOutline, SingleRectangle)
{
    ListHolder l;
    l.add(1, 2, 3, 10, 7);
    PathHolder p;
    ASSERT_EQ(FocusRectList_outline(l.list, &p.path), 0u);
    ASSERT_NE(p.path, nullptr);
    EXPECT_EQ(p.path->resolution, 0x10000u);
    const auto subs = subpaths(p.path);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0], (Polygon{{2, 3}, {10, 3}, {10, 7}, {2, 7}}));
}

struct UnionCase {
    const char* id;
    // Each inner vector must hold four numbers: x0, y0, x1, y1.
    std::vector<std::vector<int>> rects;
    // Compared exactly, so the order of the subpaths and the corner each one starts at matter too.
    std::vector<Polygon> outline;
};

class FocusUnion : public testing::TestWithParam<UnionCase> {};

TEST_P(FocusUnion, TracesTheUnion)
{
    const UnionCase& c = GetParam();
    ListHolder l;
    for (const auto& r : c.rects) l.add(0, r[0], r[1], r[2], r[3]);
    PathHolder p;
    ASSERT_EQ(FocusRectList_outline(l.list, &p.path), 0u);
    ASSERT_NE(p.path, nullptr);
    const auto subs = subpaths(p.path);
    EXPECT_EQ(subs, c.outline);
    for (const Polygon& poly : subs) EXPECT_GT(signedArea(poly), 0) << "counter-clockwise with y up";
}

// Corners of the input that fall on a straight edge stay in the outline: side_by_side expects (10,
// 0) and (10, 10) although the edge runs on through them.
const UnionCase kUnionCases[] = {
    {"side_by_side", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{{0, 0}, {10, 0}, {20, 0}, {20, 10}, {10, 10}, {0, 10}}}},
    {"contained", {{0, 0, 10, 10}, {2, 2, 5, 5}}, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
    {"duplicate", {{0, 0, 10, 10}, {0, 0, 10, 10}}, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}},
    {"step", {{0, 0, 10, 10}, {10, 0, 20, 5}}, {{{0, 0}, {10, 0}, {20, 0}, {20, 5}, {10, 5}, {10, 10}, {0, 10}}}},
    {"apart", {{0, 0, 4, 4}, {10, 10, 14, 14}},
     {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{10, 10}, {14, 10}, {14, 14}, {10, 14}}}},
    // A link wrapped over three lines (y upward: the first line on top).
    {"wrapped_link", {{15, 60, 38, 80}, {2, 40, 38, 60}, {2, 20, 20, 40}},
     {{{2, 20}, {20, 20}, {20, 40}, {38, 40}, {38, 60}, {38, 80}, {15, 80}, {15, 60}, {2, 60}, {2, 40}}}},
};

INSTANTIATE_TEST_SUITE_P(Shapes, FocusUnion, testing::ValuesIn(kUnionCases),
                         [](const testing::TestParamInfo<UnionCase>& i) { return std::string(i.param.id); });

TEST(FocusOutline, EmptyListGivesNoPath)
{
    ListHolder l;
    PathHolder p;
    // A non-null start value shows that outline itself stores null for an empty list.
    p.path = reinterpret_cast<GfxPath*>(1);
    ASSERT_EQ(FocusRectList_outline(l.list, &p.path), 0u);
    EXPECT_EQ(p.path, nullptr);
}

TEST(FocusList, ForEachBoundsAndClear)
{
    ListHolder l;
    auto count = [](FocusRectList*, std::uint32_t, void* arg, std::uint32_t) -> std::int32_t {
        ++*static_cast<int*>(arg);
        return 0;
    };
    int n = 0;
    EXPECT_EQ(FocusRectList_forEach(l.list, count, &n), 0);
    EXPECT_EQ(n, 0);  // the unused first entry is skipped
    l.add(1, 0, 0, 5, 5);
    l.add(2, -3, 2, 4, 9);
    l.add(3, 1, 1, 2, 2);
    EXPECT_EQ(FocusRectList_forEach(l.list, count, &n), 0);
    EXPECT_EQ(n, 3);
    // A non-zero return ends the walk and becomes the result of forEach.
    auto stopAtKind2 = [](FocusRectList*, std::uint32_t kind, void*, std::uint32_t) -> std::int32_t {
        return kind == 2 ? 77 : 0;
    };
    EXPECT_EQ(FocusRectList_forEach(l.list, stopAtKind2, nullptr), 77);
    GfxRect b;
    FocusRectList_bounds(l.list, &b);
    // The lowest x and the highest y both come from the second rectangle.
    EXPECT_EQ(b.x0, -3 * U);
    EXPECT_EQ(b.y1, 9 * U);
    FocusRectList_clear(&l.list);
    // A cleared list is still a list: one unused entry remains and can be read.
    EXPECT_EQ(l.list->used, 0u);
    EXPECT_EQ(l.list->next, nullptr);
}

TEST(FocusList, KeepConnected)
{
    ListHolder l;
    l.add(7, 0, 0, 10, 10);    // the item
    l.add(1, 30, 30, 40, 40);  // far away
    // Sharing just the edge x = 10 counts as touching.
    l.add(2, 10, 5, 20, 8);    // touches the item
    l.add(3, 20, 0, 25, 3);    // touches only through kind 2? no: 2 spans y 5..8
    l.add(4, 19, 7, 30, 31);   // connects 2 and 1: everything but 3 stays
    FocusRectList_keepConnected(&l.list, 99);  // no such kind: unchanged
    int n = 0;
    for (FocusRectList* e = l.list; e != nullptr; e = e->next) n++;
    EXPECT_EQ(n, 5);
    FocusRectList_keepConnected(&l.list, 7);
    std::vector<std::uint32_t> kinds;
    for (FocusRectList* e = l.list; e != nullptr; e = e->next) kinds.push_back(e->kind);
    // Survivors keep their list order, although kind 1 is reached last, by way of 2 and then 4.
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{7, 1, 2, 4}));
    // Removing the first entry moves the list on.
    ListHolder m;
    m.add(1, 50, 50, 60, 60);
    m.add(2, 0, 0, 1, 1);
    FocusRectList_keepConnected(&m.list, 2);
    ASSERT_NE(m.list, nullptr);
    EXPECT_EQ(m.list->kind, 2u);
    EXPECT_EQ(m.list->previous, nullptr);
    EXPECT_EQ(m.list->next, nullptr);
}

// Renders the outline of a wrapped link (with an image on its middle line)
// and compares the picture with the golden one.
TEST(FocusOutline, WrappedLinkGolden)
{
    ListHolder l;
    l.add(1, 60, 52, 150, 70);   // end of the first line
    l.add(1, 6, 30, 150, 52);    // the whole second line
    l.add(2, 40, 24, 70, 56);    // an image in the link, below the line
    l.add(1, 6, 10, 80, 30);     // start of the third line
    PathHolder p;
    ASSERT_EQ(FocusRectList_outline(l.list, &p.path), 0u);
    const auto subs = subpaths(p.path);
    // The fill below uses only the first subpath, so the union must be one piece.
    ASSERT_EQ(subs.size(), 1u);
    const int w = 160, h = 80;
    std::vector<std::uint8_t> rgb(w * h * 3, 255);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        const std::size_t i = (static_cast<std::size_t>(h - 1 - y) * w + x) * 3;  // y upward
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    };
    // Fill by even-odd crossings at pixel centres, then draw the edges.
    const Polygon& poly = subs[0];
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const double px = x + 0.5, py = y + 0.5;
            bool in = false;
            for (std::size_t i = 0; i < poly.size(); i++) {
                const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
                // Casts a ray to the right and counts the vertical edges it crosses. Centres lie
                // at halves and corners at whole units, so a ray never meets a corner. From
                // (100.5, 40.5) only the side at x = 150 is crossed, so the pixel is inside.
                if (a.x == b.x && (a.y > py) != (b.y > py) && a.x > px) in = !in;
            }
            if (in) put(x, y, 200, 220, 255);
        }
    }
    for (std::size_t i = 0; i < poly.size(); i++) {
        const Pt a = poly[i], b = poly[(i + 1) % poly.size()];
        // n is the length along the longer axis, so an edge is drawn without gaps, both ends
        // included.
        for (int t = 0, n = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)); t <= n; t++) {
            // The divisor is at least 1, so an edge of no length draws a single point.
            put(a.x + (b.x - a.x) * t / std::max(n, 1), a.y + (b.y - a.y) * t / std::max(n, 1), 0, 0, 160);
        }
    }
    EXPECT_TRUE(Golden_compare("focus_wrapped_link", {w, h, rgb}, "testdata/graphics/golden/focus_wrapped_link.png", {}));
}

}  // namespace
