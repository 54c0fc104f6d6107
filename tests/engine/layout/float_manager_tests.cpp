// Free-space manager: margins and the 0.95 rule, splits of free rectangles,
// iteration order from either side, space beside a box, clearing, and
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "engine/layout/float_manager.h"
#include "layout_fixture.h"

namespace {

using layouttest::inch;
// The ends of the plane that free rectangles cover. A free rectangle runs out to these values
// where no float stops it, well past the manager's own area.
constexpr std::int32_t P0 = FloatManager_planeMin, P1 = FloatManager_planeMax;

// Owns one manager for the length of a test. The constructor checks with EXPECT because gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
struct Manager {
    FloatManager* m = nullptr;
    explicit Manager(Rect area) { EXPECT_EQ(FloatManager_create(&area, &m), 0u); }
    ~Manager() { FloatManager_free(m); }
};

using RectSet = std::set<std::tuple<int, int, int, int>>;

// Reads the manager's array directly, so the rectangles come unclipped and without margins. Slots
// below count may be null and are skipped; the set makes the comparison independent of array
// order.
RectSet freeRects(const FloatManager* m)
{
    RectSet s;
    for (std::uint32_t i = 0; i < m->count; ++i) {
        if (m->rects[i] != nullptr)
            s.insert({m->rects[i]->x0, m->rects[i]->y0, m->rects[i]->x1, m->rects[i]->y1});
    }
    return s;
}

// Collects what a whole iteration hands out, by value, since r is moved on at each step. A null r
// ends the loop, so an iteration that finds nothing gives an empty vector.
std::vector<Rect> iterate(FloatManager* m, std::uint32_t direction)
{
    std::vector<Rect> out;
    const Rect* r = nullptr;
    for (FloatManager_first(m, &r, direction); r != nullptr; FloatManager_next(m, &r))
        out.push_back(*r);
    return out;
}

// With 6 inches W95 is 373554. Margins of 3 and 3 inches sum to 393216, an excess of 19662, so
// each gives up 9831: 196608 - 9831 = 186777. With 0 and 7 the half share of 42599 would take the
// left below 0, so the right bears it too: 458752 - 85198 = 373554. A negative margin likewise
// ends at 0 and its amount comes off the other side: -1 and 2 inches give 0 and 1.
struct MarginCase {
    const char* id;
    std::int32_t width, left, right;
    std::int32_t wantLeft, wantRight;
};

// W95 = (width x 62259) >> 16; the excess over it comes half from each side.
const MarginCase marginCases[] = {
    {"fits", 6 * inch, inch, inch, inch, inch},
    {"three_and_three_on_six", 6 * inch, 3 * inch, 3 * inch, 186777, 186777},
    {"zero_and_seven_on_six", 6 * inch, 0, 7 * inch, 0, 373554},
    {"seven_and_zero_on_six", 6 * inch, 7 * inch, 0, 373554, 0},
    {"negative_left_passes_right", 6 * inch, -inch, 2 * inch, 0, inch},
};

class Margins : public ::testing::TestWithParam<MarginCase> {};

TEST_P(Margins, applyTheNinetyFivePercentRule)
{
    const MarginCase& c = GetParam();
    Manager f(Rect{0, -10 * inch, c.width, 0});
    FloatManager_setMargins(f.m, c.left, c.right, inch / 2, inch / 4);
    std::int32_t l, r, t, b;
    FloatManager_getMargins(f.m, &l, &r, &t, &b);
    EXPECT_EQ(l, c.wantLeft);
    EXPECT_EQ(r, c.wantRight);
    EXPECT_EQ(t, inch / 2);
    EXPECT_EQ(b, inch / 4);
    // The usable width must follow the corrected margins, not the ones passed in: three and three
    // on six still leaves 393216 - 373554 = 19662.
    EXPECT_EQ(FloatManager_usableWidth(f.m), c.width - c.wantLeft - c.wantRight);
}

// gtest builds the test names from these ids, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(FloatManager, Margins, ::testing::ValuesIn(marginCases),
                         [](const auto& row) { return std::string(row.param.id); });

struct SplitCase {
    const char* id;
    Rect occupied;
    RectSet after;
};

// The rectangles left are maximal and overlap at the corners: a hole at 1 to 2 leaves full-height
// strips left and right of it and full-width strips below and above. A side with no room gives no
// strip, so the band across leaves two. The values just outside P0 and P1 rely on the plane ending
// short of the integer range.
const SplitCase splitCases[] = {
    {"inside_the_plane",
     {1, 1, 2, 2},
     {{P0, P0, 1, P1}, {2, P0, P1, P1}, {P0, P0, P1, 1}, {P0, 2, P1, P1}}},
    {"touching_an_edge_does_not_split", {P1, 0, P1 + 5, 10}, {{P0, P0, P1, P1}}},
    {"covering_the_whole_plane", {P0, P0, P1, P1}, {}},
    {"a_band_across", {P0 - 1, 5, P1 + 1, 7}, {{P0, P0, P1, 5}, {P0, 7, P1, P1}}},
};

class Splits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Splits, leaveTheMaximalRectanglesAround)
{
    Manager f(Rect{0, -10, 10, 0});
    EXPECT_EQ(FloatManager_occupy(f.m, &GetParam().occupied), 0u);
    EXPECT_EQ(freeRects(f.m), GetParam().after);
    // Expected to be 0 in each case, also where the plane was not split and where no free
    // rectangle is left, so it does not tell whether free space remains.
    EXPECT_EQ(FloatManager_isEmpty(f.m), 0);
}

INSTANTIATE_TEST_SUITE_P(FloatManager, Splits, ::testing::ValuesIn(splitCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST(FloatManager, aRectangleInsideAnotherIsNotAdded)
{
    Manager f(Rect{0, -10 * inch, 6 * inch, 0});
    // Two floats side by side on the same band: the parts below each one lie
    // inside the band below both and must not be kept twice.
    Rect a{0, -inch, inch, 0}, b{2 * inch, -inch, 3 * inch, 0};
    ASSERT_EQ(FloatManager_occupy(f.m, &a), 0u);
    ASSERT_EQ(FloatManager_occupy(f.m, &b), 0u);
    RectSet s = freeRects(f.m);
    // The set holds a rectangle once, so the r == o test skips only a rectangle compared with
    // itself.
    for (const auto& r : s) {
        for (const auto& o : s) {
            if (r == o)
                continue;
            bool inside = std::get<0>(r) >= std::get<0>(o) && std::get<1>(r) >= std::get<1>(o) &&
                          std::get<2>(r) <= std::get<2>(o) && std::get<3>(r) <= std::get<3>(o);
            EXPECT_FALSE(inside);
        }
    }
    EXPECT_TRUE(s.count({P0, P0, P1, -inch}) == 1);
    // The gap between the floats, 1 to 2 inches, stays free over the full height of the plane.
    EXPECT_TRUE(s.count({inch, P0, 2 * inch, P1}) == 1);
}

// The float takes 0 to 2 inches across and down to -2. The rectangles handed out are cut to the
// area, so the tops are 0 and -2 although the free ones reach the plane's ends.
TEST(FloatManager, iteratesFromTheLeftAfterATopLeftFloat)
{
    Manager f(Rect{0, -10 * inch, 6 * inch, 0});
    Rect flt{0, -2 * inch, 2 * inch, 0};
    ASSERT_EQ(FloatManager_occupy(f.m, &flt), 0u);
    std::vector<Rect> order = iterate(f.m, FloatDirection_left);
    ASSERT_GE(order.size(), 2u);
    // First the space right of the float, then the space below it.
    EXPECT_EQ(order[0].x0, 2 * inch);
    EXPECT_EQ(order[0].y1, 0);
    EXPECT_EQ(order[1].x0, 0);
    EXPECT_EQ(order[1].y1, -2 * inch);
    // From the right, the top group starts with the rectangle reaching the
    // right edge.
    std::vector<Rect> right = iterate(f.m, FloatDirection_right);
    ASSERT_FALSE(right.empty());
    EXPECT_EQ(right[0].x1, 6 * inch);
    EXPECT_EQ(right[0].y1, 0);
}

// The floats at 1 to 2 and 4 to 5 inches leave gaps starting at 0, 2 and 5. All three share the
// top 0, and from the left they must come in that order before anything lower.
TEST(FloatManager, topGroupTakesEqualKeysFromTheHigherIndexFirst)
{
    Manager f(Rect{0, -10 * inch, 6 * inch, 0});
    // Two floats on the top edge leave three rectangles reaching the top.
    Rect a{inch, -inch, 2 * inch, 0}, b{4 * inch, -2 * inch, 5 * inch, 0};
    ASSERT_EQ(FloatManager_occupy(f.m, &a), 0u);
    ASSERT_EQ(FloatManager_occupy(f.m, &b), 0u);
    std::vector<Rect> order = iterate(f.m, FloatDirection_left);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0].x0, 0);
    EXPECT_EQ(order[1].x0, 2 * inch);
    EXPECT_EQ(order[2].x0, 5 * inch);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(order[i].y1, 0);
    // Everything handed out is inside the usable area and not empty.
    for (const Rect& r : order) {
        EXPECT_LT(r.x0, r.x1);
        EXPECT_GE(r.x0, 0);
        EXPECT_LE(r.x1, 6 * inch);
    }
}

TEST(FloatManager, spaceBesideABox)
{
    Manager f(Rect{0, -10 * inch, 6 * inch, 0});
    Rect a{0, -inch, inch, 0}, b{3 * inch, -inch, 4 * inch, 0};
    ASSERT_EQ(FloatManager_occupy(f.m, &a), 0u);
    ASSERT_EQ(FloatManager_occupy(f.m, &b), 0u);
    const Rect* r = nullptr;
    FloatManager_first(f.m, &r, FloatDirection_left);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->x0, inch);
    // Still to come: the space right of the second float.
    Rect narrow{inch, -inch, 2 * inch, 0};
    // The space still to come starts at 4 inches. A box ending at 2 leaves it free, while one
    // ending at 5 reaches into it and gets 0.
    EXPECT_EQ(FloatManager_hasSpaceBeside(f.m, &narrow), 1);
    Rect wide{inch, -inch, 5 * inch, 0};
    EXPECT_EQ(FloatManager_hasSpaceBeside(f.m, &wide), 0);
    // The iteration goes on where it was.
    const Rect* again = nullptr;
    // The position is kept in the manager, not in the caller's pointer: again is null here, yet
    // the iteration continues with the second space.
    FloatManager_next(f.m, &again);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->x0, 4 * inch);
}

TEST(FloatManager, clearingBothSidesGoesBelowTheLowerFloat)
{
    Manager f(Rect{0, -10 * inch, 6 * inch, 0});
    Rect left{0, -inch, 2 * inch, 0}, right{4 * inch, -3 * inch, 6 * inch, 0};
    ASSERT_EQ(FloatManager_occupy(f.m, &left), 0u);
    ASSERT_EQ(FloatManager_occupy(f.m, &right), 0u);
    FloatManager_setMargins(f.m, inch / 4, inch / 4, 0, 0);
    // Side 2 clears both floats, so the space starts at -3 inches, the bottom of the right one,
    // and not at -1 where the left one ends.
    ASSERT_EQ(FloatManager_clear(f.m, 2), 0u);
    std::vector<Rect> order = iterate(f.m, FloatDirection_left);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order[0].y1, -3 * inch);
    EXPECT_EQ(order[0].x0, inch / 4);  // margins restored
    for (const Rect& r : order)
        EXPECT_LE(r.y1, -3 * inch);
}

TEST(FloatManager, clearingOneSideStopsBelowThatSidesFloat)
{
    Manager f(Rect{0, -10 * inch, 6 * inch, 0});
    Rect left{0, -inch, 2 * inch, 0}, right{4 * inch, -3 * inch, 6 * inch, 0};
    ASSERT_EQ(FloatManager_occupy(f.m, &left), 0u);
    ASSERT_EQ(FloatManager_occupy(f.m, &right), 0u);
    // Side 0 clears the left only. The right float still reaches down to -3 inches, but the space
    // beside it is offered from -1.
    ASSERT_EQ(FloatManager_clear(f.m, 0), 0u);
    std::vector<Rect> order = iterate(f.m, FloatDirection_left);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order[0].y1, -inch);
    EXPECT_EQ(order[0].x0, 0);
}

TEST(FloatManager, usedBoundsAreClippedToTheArea)
{
    Manager f(Rect{0, -10 * inch, 6 * inch, 0});
    const Rect* used = nullptr;
    FloatManager_usedBounds(f.m, &used);
    // With nothing occupied the bounds are empty, the left edge not being below the right one.
    EXPECT_GE(used->x0, used->x1);
    Rect a{-inch, -inch, inch, inch}, b{5 * inch, -2 * inch, 7 * inch, -inch};
    ASSERT_EQ(FloatManager_occupy(f.m, &a), 0u);
    ASSERT_EQ(FloatManager_occupy(f.m, &b), 0u);
    // The two floats together span -1 to 7 inches across and -2 to 1 down the page; cut to the
    // area this is 0 to 6 and -2 to 0. The pointer fetched before the floats were added is read
    // again, so it must go on showing the current bounds.
    Rect want{0, -2 * inch, 6 * inch, 0};
    EXPECT_TRUE(Rect_equal(used, &want));
}

TEST(FloatManager, dropFirstClosesTheGap)
{
    Manager f(Rect{0, -10, 10, 0});
    Rect o{1, 1, 2, 2};
    ASSERT_EQ(FloatManager_occupy(f.m, &o), 0u);
    (void)iterate(f.m, FloatDirection_left);
    std::uint32_t before = f.m->count;
    // Copied after the iteration and before the drop, because the slot it is read from changes
    // when the later entries move down by one.
    Rect second = *f.m->rects[1];
    FloatManager_dropFirst(f.m);
    EXPECT_EQ(f.m->count, before - 1);
    EXPECT_TRUE(Rect_equal(f.m->rects[0], &second));
}

// Repeats the same run with a different n each time. Both success and out of memory are accepted,
// as a large n may lie beyond the allocations the run makes; any other error fails.
TEST(FloatManager, allocationFailuresReportOutOfMemory)
{
    Rect area{0, -10 * inch, 6 * inch, 0};
    for (long n = 1; n < 40; ++n) {
        FloatManager* m = nullptr;
        ErrorNumber e = Err_none;
        {
            // The counter lives only in this inner block, so the checks, the iteration and the
            // free below run after it is gone.
            layouttest::HeapCounter fail(n);
            e = FloatManager_create(&area, &m);
            for (int i = 0; e == Err_none && i < 12; ++i) {
                // The floats step down half an inch each and cycle through three columns: i = 0
                // takes 0 to 1 inch across from 0 to -0.5, i = 1 takes 1 to 2 from -0.5 to -1.
                Rect flt{(i % 3) * inch, -(i + 1) * inch / 2, (i % 3 + 1) * inch, -i * inch / 2};
                e = FloatManager_occupy(m, &flt);
            }
        }
        EXPECT_TRUE(e == Err_none || e == Err_outOfMemory) << n;
        if (e == Err_outOfMemory && m != nullptr) {
            // The manager stays usable after a failed occupation.
            (void)iterate(m, FloatDirection_left);
        }
        FloatManager_free(m);
    }
}

}  // namespace
