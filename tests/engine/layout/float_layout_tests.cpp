// Floats and positioned boxes by their geometry: the rectangle of absolute
// and relative boxes against their containing rectangle, float placement
// in the free space (several widths, both sides, too wide, no room on a
// page), clear, the room a line gets beside floats, and where a float too
// tall for a page is cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/document/property.h"
#include "engine/layout/float_layout.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/float_pages.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_context.h"
#include "platform/error.h"

namespace {

constexpr std::int32_t in(double inches)
{
    return static_cast<std::int32_t>(inches * 65536);
}
constexpr std::int32_t unbounded = FloatManager_planeMin;

std::string show(const Rect& r)
{
    return "{" + std::to_string(r.x0 / 65536.0) + ", " + std::to_string(r.y0 / 65536.0) + ", " +
           std::to_string(r.x1 / 65536.0) + ", " + std::to_string(r.y1 / 65536.0) + "}";
}

struct AbsCase {
    const char* name;
    PositionedEdges edges;
    Rect containing;
    Rect expect;
};

PositionedEdges edges(std::initializer_list<std::pair<char, double>> given, double marginH = 0, double marginV = 0)
{
    PositionedEdges e{};
    for (auto [k, v] : given) {
        switch (k) {
        case 'l': e.hasLeft = true, e.left = in(v); break;
        case 'r': e.hasRight = true, e.right = in(v); break;
        case 't': e.hasTop = true, e.top = in(v); break;
        case 'b': e.hasBottom = true, e.bottom = in(v); break;
        case 'w': e.hasWidth = true, e.width = in(v); break;
        case 'h': e.hasHeight = true, e.height = in(v); break;
        default: break;
        }
    }
    e.marginLeft = e.marginRight = in(marginH);
    e.marginTop = e.marginBottom = in(marginV);
    return e;
}

}  // namespace

// The static position A: the line area from x 0.5 to 5.5 with its top at -1.
TEST(AbsoluteRect, AgainstTheContainingRectangle)
{
    const Rect page{0, in(-10), in(6), 0};
    const Rect open{0, unbounded, in(6), 0};
    const Rect a{in(0.5), unbounded, in(5.5), in(-1)};
    const std::vector<AbsCase> cases = {
        {"left and right without a width span between them", edges({{'l', 1}, {'r', 2}, {'t', 0.5}}, 0.25), page,
         {in(1), in(-10), in(4), in(-0.5)}},
        {"with a width right is ignored", edges({{'l', 1}, {'r', 2}, {'w', 1.5}, {'t', 0}, {'h', 1}}), page,
         {in(1), in(-1), in(2.5), 0}},
        {"the width includes both margins", edges({{'l', 1}, {'w', 1.5}, {'t', 0}, {'h', 1}}, 0.25, 0.1), page,
         {in(1), in(-1) - 2 * in(0.1), in(3), 0}},
        {"top and bottom without a height span a bounded rectangle", edges({{'l', 0}, {'w', 1}, {'t', 1}, {'b', 2}}),
         page, {0, in(-8), in(1), in(-1)}},
        {"with a height bottom is ignored when top is given",
         edges({{'l', 0}, {'w', 1}, {'t', 1}, {'b', 2}, {'h', 0.5}}), page, {0, in(-1.5), in(1), in(-1)}},
        {"bottom alone aligns to a bounded bottom", edges({{'l', 0}, {'w', 1}, {'b', 2}, {'h', 0.5}}), page,
         {0, in(-8), in(1), in(-7.5)}},
        {"bottom alone on an unbounded page keeps the static top", edges({{'l', 0}, {'w', 1}, {'b', 2}, {'h', 0.5}}),
         open, {0, in(-1.5), in(1), in(-1)}},
        {"right and a width without left", edges({{'r', 1}, {'w', 2}, {'t', 0}, {'h', 1}}), page,
         {in(3), in(-1), in(5), 0}},
        {"neither left nor right: the static line area", edges({{'t', 0}, {'h', 1}}), page,
         {in(0.5), in(-1), in(5.5), 0}},
        {"no top: the static top", edges({{'l', 0}, {'w', 1}, {'h', 1}}), page, {0, in(-2), in(1), in(-1)}},
    };
    for (const AbsCase& c : cases) {
        Rect r;
        Layout_absoluteRect(&c.containing, &a, &c.edges, true, &r);
        EXPECT_TRUE(r.x0 == c.expect.x0 && r.x1 == c.expect.x1 && r.y0 == c.expect.y0 && r.y1 == c.expect.y1)
            << c.name << ": " << show(r) << " expected " << show(c.expect);
    }
}

TEST(AbsoluteRect, NegativeMarginsAndEmptyBoxes)
{
    const Rect page{0, in(-10), in(6), 0};
    const Rect a{in(0.5), unbounded, in(5.5), in(-1)};
    // A negative left margin moves the containing edge and counts as 0.
    PositionedEdges e = edges({{'l', 1}, {'w', 1}, {'t', 0}, {'h', 1}});
    e.marginLeft = in(-0.25);
    Rect r;
    Layout_absoluteRect(&page, &a, &e, true, &r);
    EXPECT_EQ(r.x0, in(0.75));
    EXPECT_EQ(r.x1, in(1.75));
    // Right beyond left leaves a box one unit wide (plus margins).
    e = edges({{'l', 4}, {'r', 4}, {'t', 0}, {'h', 1}});
    Layout_absoluteRect(&page, &a, &e, true, &r);
    EXPECT_EQ(r.x0, in(4));
    EXPECT_EQ(r.x1, in(4) + 1);
    // Relative: the static area, narrowed by a width and cut by a height.
    e = edges({{'l', 3}, {'w', 2}, {'h', 0.5}}, 0.125);
    Layout_absoluteRect(&page, &a, &e, false, &r);
    EXPECT_EQ(r.x0, in(0.5));
    EXPECT_EQ(r.x1, in(2.75));
    EXPECT_EQ(r.y1, in(-1));
    EXPECT_EQ(r.y0, in(-1.5));
}

namespace {

class Floats : public ::testing::Test {
protected:
    FloatManager* m = nullptr;
    void make(std::int32_t width, std::int32_t height = 0)
    {
        Rect area{0, height > 0 ? -height : unbounded, width, 0};
        ASSERT_EQ(FloatManager_create(&area, &m), 0u);
    }
    void TearDown() override { FloatManager_free(m); }
    Rect place(bool right, std::int32_t x0, std::int32_t x1, std::int32_t top, std::int32_t w, std::int32_t h,
               ErrorNumber expect = Err_none, bool tall = false)
    {
        Rect r{};
        EXPECT_EQ(Layout_placeFloat(m, right, x0, x1, top, w, h, tall, &r), expect);
        return r;
    }
};

}  // namespace

TEST_F(Floats, LeftAndRightFloatsOfSeveralWidths)
{
    make(in(6));
    struct Step {
        bool right;
        double w, h, top;
        Rect expect;
    };
    // A block from 0.5 to 5.5; floats met at the top (0) unless said.
    const std::vector<Step> steps = {
        {false, 1, 1, 0, {in(0.5), in(-1), in(1.5), 0}},
        {false, 2, 0.5, 0, {in(1.5), in(-0.5), in(3.5), 0}},
        {true, 1.5, 2, 0, {in(4), in(-2), in(5.5), 0}},
        // Too wide beside the others: the first lower area wide enough,
        // for a right float beside the earlier right one once the first
        // left float ends.
        {false, 2, 0.25, 0, {in(1.5), in(-0.75), in(3.5), in(-0.5)}},
        {true, 3, 0.25, 0, {in(1), in(-1.25), in(4), in(-1)}},
        // Met lower down: never above its top.
        {false, 0.5, 0.5, -3, {in(0.5), in(-3.5), in(1), in(-3)}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        Rect r = place(s.right, in(0.5), in(5.5), in(s.top), in(s.w), in(s.h));
        EXPECT_TRUE(r.x0 == s.expect.x0 && r.x1 == s.expect.x1 && r.y0 == s.expect.y0 && r.y1 == s.expect.y1)
            << "step " << i << ": " << show(r) << " expected " << show(s.expect);
    }
}

TEST_F(Floats, TooWideForTheBlockOrThePage)
{
    make(in(6), in(4));
    place(false, in(0.5), in(5.5), 0, in(1), in(3));
    // Wider than the block: below the float, at the block's left edge.
    Rect r = place(false, in(0.5), in(5.5), 0, in(7), in(0.5));
    EXPECT_EQ(r.x0, in(0.5));
    EXPECT_EQ(r.y1, in(-3));
    // Taller than what is left of a page of fixed height: 4099.
    place(false, in(0.5), in(5.5), in(-3.5), in(1), in(2), Err_layoutFull, true);
}

// Floats pulled back by negative margins: a margin box of no width (or
// less) needs no room and goes beside the floats of its side at its top,
// also where they fill the whole line; it takes nothing more away.
TEST_F(Floats, MarginBoxOfNoWidthGoesBesideTheFloatsOfItsSide)
{
    make(in(6));
    struct Step {
        bool right;
        double w, h, top;
        double x0, x1;  // the margin box across (x1 below x0 for a negative width)
    };
    const std::vector<Step> steps = {
        // The content float of the whole block, then a sidebar pulled back
        // over it by the block's width (its margin box 1 - 5 wide) and one
        // pulled back by its own width: both at the top, at its right end.
        {false, 5, 2, 0, 0.5, 5.5},
        {false, -4, 1, 0, 5.5, 1.5},
        {false, 0, 1, 0, 5.5, 5.5},
        // A right float of no width where the floats fill the line: at the
        // block's right edge, where a right float starts.
        {true, 0, 1, 0, 5.5, 5.5},
        // Below the content float the whole block is free again.
        {false, 1, 0.5, -2, 0.5, 1.5},
        // Beside a float lower down: at that float's right end.
        {false, -0.5, 0.25, -2, 1.5, 1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        Rect r = place(s.right, in(0.5), in(5.5), in(s.top), in(s.w), in(s.h));
        EXPECT_TRUE(r.x0 == in(s.x0) && r.x1 == in(s.x1) && r.y1 == in(s.top) && r.y0 == in(s.top - s.h))
            << "step " << i << ": " << show(r);
    }
}

TEST_F(Floats, ClearFindsTheLowestFloatOnEachSide)
{
    make(in(6));
    place(false, 0, in(6), 0, in(1), in(1));
    place(true, 0, in(6), 0, in(1), in(2));
    EXPECT_EQ(Layout_clearTop(m, UmoKw_left, 0), in(-1));
    EXPECT_EQ(Layout_clearTop(m, UmoKw_right, 0), in(-2));
    EXPECT_EQ(Layout_clearTop(m, UmoKw_both, 0), in(-2));
    // Already below both: stays.
    EXPECT_EQ(Layout_clearTop(m, UmoKw_both, in(-3)), in(-3));
}

// Clearance puts the clearing box's border on the float's bottom; the top
// margins of its first children collapse with its own and with those above
// it, so they move what follows further down only past where the margins
// alone would have put it without the float.
TEST_F(Floats, ClearanceCollapsesWithTheFirstChildsMargin)
{
    make(in(6));
    place(false, 0, in(6), 0, in(1), in(1));  // left float, down to -1
    struct Case {
        const char* name;
        double above, own, child;  // pending margin, the clearing box's and its first child's top margins
        double boxTop, childTop;
    };
    const std::vector<Case> cases = {
        {"a small child margin is taken into the clearance", 0, 0, 0.25, -1, -1},
        {"a child margin reaching past the float moves the child by it", 0, 0, 1.5, -1, -1.5},
        {"the margins above count with the child's", 0.5, 0.25, 0.75, -1, -1},
        {"margins above and the child's together past the float", 0.5, 0.25, 1.25, -1, -1.25},
        {"the clearing box's own margin stays above its border", 0, 0.5, 0, -1, -1},
    };
    LayoutBox clearing{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutContext context{};
        context.floats = m;
        LayoutFlow flow{};
        flow.context = &context;
        flow.width = in(6);
        flow.cursor = 0;
        MarginState margins{0, 0};
        MarginState_set(&margins, in(c.above));
        ASSERT_EQ(Layout_applyClear(&flow, UmoKw_left, &margins, in(c.own), &clearing), Err_none);
        EXPECT_EQ(flow.cursor - MarginState_with(&margins, in(c.own)), in(c.boxTop));
        MarginState_set(&margins, in(c.own));  // no top border or padding: the margins go on collapsing
        EXPECT_EQ(flow.cursor - MarginState_with(&margins, in(c.child)), in(c.childTop));
        MarginState_separate(&margins);  // the child's border: the collapsing ends
        EXPECT_EQ(MarginState_with(&margins, in(0.25)), in(0.25));
    }
}

TEST_F(Floats, LinesGetTheRoomBetweenFloats)
{
    make(in(6));
    place(false, 0, in(6), 0, in(1), in(1));
    place(true, 0, in(6), 0, in(2), in(0.5));
    std::int32_t x0 = 0, x1 = 0, lower = 0;
    Layout_lineArea(m, 0, in(6), 0, in(0.2), &x0, &x1, &lower);
    EXPECT_EQ(x0, in(1));
    EXPECT_EQ(x1, in(4));
    EXPECT_EQ(lower, in(-0.5)) << "the right float ends first";
    // A line that reaches below the right float's bottom keeps its room
    // beside the left one only.
    Layout_lineArea(m, 0, in(6), in(-0.5), in(0.2), &x0, &x1, &lower);
    EXPECT_EQ(x0, in(1));
    EXPECT_EQ(x1, in(6));
    EXPECT_EQ(lower, in(-1));
    Layout_lineArea(m, 0, in(6), in(-1), in(0.2), &x0, &x1, &lower);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, in(6));
}

// Tables and blocks whose overflow is hidden do not run under floats: they
// take the room beside them when it is wide enough for them, else move down
// to where it is, else below every float.
TEST_F(Floats, BoxesThatMustNotOverlapGoBesideOrBelow)
{
    make(in(6));
    place(false, 0, in(6), 0, in(1), in(1));   // left, 0 to 1, down to -1
    place(true, 0, in(6), 0, in(2), in(0.5));  // right, 4 to 6, down to -0.5
    struct Case {
        const char* name;
        double leftInset, need, cursor, pending;
        double left, right, top;  // insets and the flow's position after
        bool changed;
        double marginLeft = 0, marginRight = 0;  // the box's; need is its border box's width
    };
    const std::vector<Case> cases = {
        {"between both floats", 0, 2, 0, 0, 1, 2, 0, true},
        {"too wide between: beside the left one once the right one ends", 0, 4, 0, 0, 1, 0, -0.5, true},
        {"too wide beside either: below both", 0, 5.5, 0, 0, 0, 0, -1, true},
        {"a pending margin counts: below the right float already", 0, 4, 0, 0.6, 1, 0, -0.6, true},
        {"an inset already clear of the left float keeps its left edge", 1.5, 2, 0, 0, 1.5, 2, 0, true},
        {"below the floats nothing changes", 0, 3, -2, 0, 0, 0, -2, false},
        // The margins may run under the floats; only the border box keeps clear.
        {"margins that clear both floats leave the box where they put it", 0, 2, 0, 0, 0, 0, 0, false, 1.5, 2},
        {"a margin short of the float: the border box just beside it", 0, 2, 0, 0, 0.5, 2, 0, true, 0.5, 0},
        {"a margin that clears the left float, too wide beside the right one", 0, 3.5, 0, 0, 0, 0, -0.5, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutContext context{};
        context.floats = m;
        LayoutFlow flow{};
        flow.context = &context;
        flow.width = in(6);
        flow.cursor = in(c.cursor);
        MarginState margins{in(c.pending), 0};
        std::int32_t left = in(c.leftInset), right = 0;
        bool changed = Layout_besideFloats(&flow, in(c.need), in(c.marginLeft), in(c.marginRight), &left, &right,
                                           &margins);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(left, in(c.left));
        EXPECT_EQ(right, in(c.right));
        EXPECT_EQ(flow.cursor - margins.pending, in(c.top));
    }
}

// A float cut across pages is cut between its lines: the cut moves up to
// the top of any item it would run through, box items (backgrounds and
// borders) excepted, which are cut in two.
TEST(FloatPages, CutsRunBetweenLinesAndThroughBoxes)
{
    auto line = [](double top, double bottom) {
        auto* item = LayoutItem_new<PathItem>(&PathItem_class);
        item->header.box = Rect{0, 0, in(2), in(top - bottom)};
        item->header.dy = in(bottom);
        return &item->header;
    };
    auto make = [&] {
        ItemList* list = ItemList_create();
        auto* box = reinterpret_cast<BoxItem*>(LayoutItem_new<BoxItem>(&BoxItem_class));
        box->header.box = Rect{0, in(-3), in(2), 0};
        box->top = box->bottom = BorderSide{1, ItemColour{}, in(0.0625)};
        ItemList_append(list, &box->header);
        // Four lines a quarter of an inch high from the top.
        for (int i = 0; i < 4; ++i)
            ItemList_append(list, line(-0.25 * i, -0.25 * (i + 1)));
        return list;
    };
    struct Case {
        double depth, cut;
    };
    const std::vector<Case> cases = {
        {0.6, 0.5},   // inside the third line: above it
        {0.5, 0.5},   // between lines
        {0.2, 0},     // inside the first line: nothing fits
        {5, 5},       // below every line: the box alone is cut
    };
    ItemList* list = make();
    for (const Case& c : cases)
        EXPECT_EQ(FloatPages_cutDepth(list, in(c.depth)), in(c.cut)) << c.depth;

    ItemList* rest = nullptr;
    ASSERT_EQ(FloatPages_split(list, in(0.5), &rest), 0u);
    ASSERT_NE(rest, nullptr);
    std::vector<Rect> upper, lower;
    for (RenderItem* it = list->first->first; it != nullptr; it = it->next)
        upper.push_back(Rect{it->box.x0 + it->dx, it->box.y0 + it->dy, it->box.x1 + it->dx, it->box.y1 + it->dy});
    for (RenderItem* it = rest->first->first; it != nullptr; it = it->next)
        lower.push_back(Rect{it->box.x0 + it->dx, it->box.y0 + it->dy, it->box.x1 + it->dx, it->box.y1 + it->dy});
    ASSERT_EQ(upper.size(), 3u);
    ASSERT_EQ(lower.size(), 3u);
    EXPECT_EQ(upper[0].y1, 0);
    EXPECT_EQ(upper[0].y0, in(-0.5)) << "the box ends at the cut";
    EXPECT_EQ(upper[2].y0, in(-0.5));
    EXPECT_EQ(lower[0].y1, 0) << "the rest starts at the top";
    EXPECT_EQ(lower[0].y0, in(-2.5));
    EXPECT_EQ(lower[1].y1, 0);
    EXPECT_EQ(lower[2].y0, in(-0.5));
    const auto* top = reinterpret_cast<const BoxItem*>(list->first->first);
    const auto* bottom = reinterpret_cast<const BoxItem*>(rest->first->first);
    EXPECT_GT(top->top.width, 0);
    EXPECT_EQ(top->bottom.width, 0) << "no border at the cut";
    EXPECT_EQ(bottom->top.width, 0);
    EXPECT_GT(bottom->bottom.width, 0);
    ItemList_freeItems(list);
    ItemList_free(list);
    ItemList_freeItems(rest);
    ItemList_free(rest);
}
