// Style getters: percentages and their bases, borders, colours, edges with
// the reflow limits, text alignment and position, widths by document mode.
#include <gtest/gtest.h>

#include <vector>

#include "engine/layout/inline_edges.h"
#include "engine/layout/style_getters.h"
#include "layout_fixture.h"

namespace {

using layouttest::inch;
using layouttest::setValue;

// Sets style properties on a default layout box and checks what the getters, the edge and placing
// functions and the copy-on-write call make of them. Lengths are integers in which one inch is
// 65536, so the wanted values are exact and carry the loss of integer division. A keyword is
// passed in the place of the value type, with no data after it. The fixture gives its tests a
// fresh box, while the border and inline edge tests create and release a box per case. Within one
// test the properties and flags build up, so the order of the steps matters.
class Getters : public ::testing::Test {
protected:
    // The box is created without a document and the fixture owns one reference to it, which
    // TearDown gives back. A failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(LayoutBox_createDefault(nullptr, &box), 0u); }
    void TearDown() override { LayoutBox_release(box); }
    LayoutBox* box = nullptr;
};

TEST_F(Getters, percentagesNeedAUsableBase)
{
    setValue(box, UmoProp_width, UmoType_percent, 50 * inch);
    std::int32_t v = -1;
    ASSERT_EQ(LayoutBox_getLengthOf(box, UmoProp_width, &v, 4 * inch), 1);
    EXPECT_EQ(v, 131000);  // 50 x 4 x 655 / 65536: 1.99890 inches, not 2
    // Reset, so that the check below proves the two refused calls left the output alone instead of
    // writing a zero.
    v = -1;
    EXPECT_EQ(LayoutBox_getLengthOf(box, UmoProp_width, &v, 0), 0);
    EXPECT_EQ(LayoutBox_getLengthOf(box, UmoProp_width, &v, LayoutBox_noBase), 0);
    EXPECT_EQ(v, -1);
    // This getter takes no base, so a percentage cannot be resolved and is reported as no length.
    EXPECT_EQ(LayoutBox_getLength(box, UmoProp_width, &v), 0);
}

// One row of the border table: the top border's style, colour and width as given, then the code,
// width and drawn state wanted back.
struct BorderCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* id;
    std::uint16_t style;
    std::uint32_t colour;  // bytes R, G, B, A
    // Tells an unset colour from the value 0, which would be a black with alpha 0 and so would not
    // be drawn.
    bool colourSet;
    std::int32_t width;
    std::uint32_t code;
    // Differs from the given width where the style is none: 2 * inch / 96 (1365) then comes back
    // as 0.
    std::int32_t wantWidth;
    int drawn;
};

// Style, width and alpha fail one at a time here. A transparent or zero-width side still reports
// its style code, but a side whose style is none or hidden loses both code and width. In
// 0x000000FF the low byte is red and the top byte, alpha, is 0, so that side keeps its full inch
// and is still not drawn.
const BorderCase borderCases[] = {
    {"solid_black_default_colour", UmoKw_solid, 0, false, 2 * inch / 96, 4, 2 * inch / 96, 1},
    {"none_counts_no_width", 0, 0, false, 2 * inch / 96, 0, 0, 0},
    {"hidden_keyword_is_none", UmoKw_hidden, 0, false, inch, 0, 0, 0},
    {"solid_red_transparent", UmoKw_solid, 0x000000FFu, true, inch, 4, inch, 0},
    {"dashed_red", UmoKw_dashed, 0xFF0000FFu, true, inch, 3, inch, 1},
    {"outset_zero_width", UmoKw_outset, 0xFF0000FFu, true, 0, 9, 0, 0},
};

class Borders : public ::testing::TestWithParam<BorderCase> {};

TEST_P(Borders, sideIsDrawnOnlyWithStyleWidthAndAlpha)
{
    const BorderCase& c = GetParam();
    LayoutBox* b = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &b), 0u);
    setValue(b, UmoProp_borderTopStyle, c.style);
    setValue(b, UmoProp_borderTopWidth, UmoType_length, c.width);
    if (c.colourSet)
        setValue(b, UmoProp_borderTopColor, UmoType_colour, static_cast<std::intptr_t>(c.colour));
    BorderSide side{};
    // Side 14 is the one that answers to the borderTop properties set above.
    EXPECT_EQ(LayoutBox_getBorderSide(&side, b, 14), c.drawn);
    EXPECT_EQ(side.style, c.code);
    EXPECT_EQ(side.width, c.wantWidth);
    LayoutBox_release(b);
}

INSTANTIATE_TEST_SUITE_P(StyleGetters, Borders, ::testing::ValuesIn(borderCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST_F(Getters, borderColourFallsBackToColorAndTransparentIsZero)
{
    setValue(box, UmoProp_color, UmoType_colour, 0xFF0000FFu);  // R = 0xFF, A = 0xFF
    Colour c = LayoutBox_getColour(box, UmoProp_borderLeftColor, Palette_white);
    EXPECT_EQ(c.r, 0xFF);
    EXPECT_EQ(c.a, 0xFF);
    setValue(box, UmoProp_backgroundColor, UmoKw_transparent);
    c = LayoutBox_getColour(box, UmoProp_backgroundColor, Palette_black);
    EXPECT_EQ(c.a, 0);
    // The keyword auto carries no colour, so the palette entry passed by the caller is used,
    // although color is set to red.
    setValue(box, UmoProp_outlineColor, UmoKw_auto);
    c = LayoutBox_getColour(box, UmoProp_outlineColor, Palette_white);
    EXPECT_EQ(c.r, 255);
    // Green tells the two sources apart: the red set as color has 0 here, the white palette entry
    // 255.
    EXPECT_EQ(c.g, 255);
}

// With a 3-inch measure each 2-inch side margin is cut to 3 * inch / 128 = 1536. Vertically a
// margin of 1 inch passes the loose limit, while one of 1.5 inches falls to 5461, a twelfth of an
// inch. The 2-inch top padding is cut to the same 5461.
TEST_F(Getters, reflowLimitsOnHorizontalAndVerticalEdges)
{
    LayoutBox_setFlags(box, LayoutBoxFlag_reflow);
    setValue(box, UmoProp_marginLeft, UmoType_length, 2 * inch);
    setValue(box, UmoProp_marginRight, UmoType_length, 2 * inch);
    setValue(box, UmoProp_marginTop, UmoType_length, inch);
    setValue(box, UmoProp_marginBottom, UmoType_length, 3 * inch / 2);
    setValue(box, UmoProp_paddingTop, UmoType_length, 2 * inch);
    EdgeSet m{}, p{};
    // The result is 4 here, where edges were limited, and 0 for the box outside reflow in a later
    // test. A null pointer stands for an edge set the caller does not want.
    EXPECT_EQ(LayoutBox_getEdges(box, &m, nullptr, &p, 3 * inch), 4u);
    EXPECT_EQ(m.left, 3 * inch / 128);
    EXPECT_EQ(m.right, 3 * inch / 128);
    EXPECT_EQ(m.top, inch);
    EXPECT_EQ(m.bottom, 5461);
    EXPECT_EQ(p.top, 5461);
    // Tight limits: 1/12 inch vertically; a 0.05-inch top margin stays, a
    // 0.1-inch one (kept by the loose limit) does not.
    setValue(box, UmoProp_marginTop, UmoType_length, inch / 10);
    (void)LayoutBox_getVerticalEdges(box, &m, nullptr, nullptr, 3 * inch);
    EXPECT_EQ(m.top, inch / 10);
    // From here the tight limit applies: the same margin of inch / 10 = 6553 is above 5461 and is
    // cut, while inch / 20 = 3276 is below it and stays.
    LayoutBox_setFlags(box, LayoutBoxFlag_noBackgroundImage);
    (void)LayoutBox_getVerticalEdges(box, &m, nullptr, nullptr, 3 * inch);
    EXPECT_EQ(m.top, 5461);
    setValue(box, UmoProp_marginTop, UmoType_length, inch / 20);
    (void)LayoutBox_getVerticalEdges(box, &m, nullptr, nullptr, 3 * inch);
    EXPECT_EQ(m.top, inch / 20);
}

TEST_F(Getters, reflowDropsSmallNegativeLeftAndAnyNegativeRightMargin)
{
    LayoutBox_setFlags(box, LayoutBoxFlag_reflow);
    setValue(box, UmoProp_marginLeft, UmoType_length, -inch);
    setValue(box, UmoProp_marginRight, UmoType_length, -inch / 2);
    EdgeSet m{};
    (void)LayoutBox_getHorizontalEdges(box, &m, nullptr, nullptr, 3 * inch);
    EXPECT_EQ(m.left, 0);
    EXPECT_EQ(m.right, 0);
    // -11 inches is -720896, past the bound of -682666, so the left margin is kept; the -65536
    // used before was short of it and became 0.
    setValue(box, UmoProp_marginLeft, UmoType_length, -11 * inch);
    (void)LayoutBox_getHorizontalEdges(box, &m, nullptr, nullptr, 3 * inch);
    EXPECT_EQ(m.left, -11 * inch);  // beyond -682666 it stays
}

TEST_F(Getters, outsideReflowEdgesAreAsGiven)
{
    setValue(box, UmoProp_marginLeft, UmoType_length, 2 * inch);
    setValue(box, UmoProp_paddingRight, UmoType_percent, 10 * inch);
    setValue(box, UmoProp_borderLeftStyle, UmoKw_solid);
    EdgeSet m{}, b{}, p{};
    EXPECT_EQ(LayoutBox_getEdges(box, &m, &b, &p, 4 * inch), 0u);
    EXPECT_EQ(m.left, 2 * inch);
    // A solid style with no width set gets the default width, 1820, about 1/36 inch.
    EXPECT_EQ(b.left, 1820);
    EXPECT_EQ(b.right, 0);  // style none
    // 10 percent of 4 inches by the same integer steps as for lengths: 10 x 4 x 655 = 26200, a
    // little under 0.4 inch (26214).
    EXPECT_EQ(p.right, 26200);
}

TEST_F(Getters, textAlignFollowsDirectionWhenUnset)
{
    EXPECT_EQ(LayoutBox_getTextAlign(box), UmoKw_left);
    setValue(box, UmoProp_direction, UmoKw_rtl);
    EXPECT_EQ(LayoutBox_getTextAlign(box), UmoKw_right);
    setValue(box, UmoProp_textAlign, UmoKw_center);
    EXPECT_EQ(LayoutBox_getTextAlign(box), UmoKw_center);
}

// Fixed is treated as absolute, and a keyword that names no position, such as left, or inherit,
// gives static. The box is reused, each value replacing the last.
TEST_F(Getters, positionKeywords)
{
    const std::pair<std::uint16_t, std::uint32_t> cases[] = {
        {UmoKw_fixed, UmoKw_absolute}, {UmoKw_absolute, UmoKw_absolute}, {UmoKw_relative, UmoKw_relative},
        {UmoKw_static, UmoKw_static},  {UmoKw_inherit, UmoKw_static},    {UmoKw_left, UmoKw_static},
    };
    for (auto [given, want] : cases) {
        setValue(box, UmoProp_position, given);
        EXPECT_EQ(LayoutBox_getPosition(box), want) << given;
    }
    setValue(box, UmoProp_position, UmoKw_absolute);
    // Reflow overrides the property: the absolute position set just before is read as static.
    LayoutBox_setFlags(box, LayoutBoxFlag_reflow);
    EXPECT_EQ(LayoutBox_getPosition(box), UmoKw_static);
}

TEST_F(Getters, lineHeightAsLengthOrFactor)
{
    EXPECT_EQ(LayoutBox_getLineHeight(box), 0);
    setValue(box, UmoProp_lineHeight, UmoType_integer, 3 * inch / 2);
    // The integer type holds a factor in 16.16 fixed point, here 1.5, which multiplies 10923, a
    // sixth of an inch rounded up: 16384.
    EXPECT_EQ(LayoutBox_getLineHeight(box), 10923 * 3 / 2);
    setValue(box, UmoProp_lineHeight, UmoType_length, inch / 4);
    EXPECT_EQ(LayoutBox_getLineHeight(box), inch / 4);
}

TEST_F(Getters, widthAddsOrSubtractsEdgesByDocumentMode)
{
    setValue(box, UmoProp_width, UmoType_length, 2 * inch);
    setValue(box, UmoProp_paddingLeft, UmoType_length, inch / 4);
    setValue(box, UmoProp_borderRightStyle, UmoKw_solid);
    setValue(box, UmoProp_borderRightWidth, UmoType_length, inch / 8);
    std::int32_t w = 0;
    // No document: standards mode, the property is the content measure.
    ASSERT_EQ(LayoutBox_getWidth(box, &w, 1, 4 * inch), 1);
    EXPECT_EQ(w, 2 * inch);
    // With 0 as the third argument the edges are added to the content measure: 2 + 1/4 + 1/8 =
    // 2.375 inches. With 1 the content measure comes back alone.
    ASSERT_EQ(LayoutBox_getWidth(box, &w, 0, 4 * inch), 1);
    EXPECT_EQ(w, 2 * inch + inch / 4 + inch / 8);
    std::int32_t h = 0;
    EXPECT_EQ(LayoutBox_getHeight(box, &h, 0, 4 * inch), 0);  // height auto
    setValue(box, UmoProp_height, UmoType_percent, 50 * inch);
    EXPECT_EQ(LayoutBox_getHeight(box, &h, 0, 4 * inch), 0);  // heights take absolute lengths only
}

TEST_F(Getters, hiddenAndOverflow)
{
    EXPECT_EQ(LayoutBox_isHidden(box, 1, 7), 7);  // inherit: the default
    setValue(box, UmoProp_visibility, UmoKw_collapse);
    // The second argument decides whether collapse counts as hidden; the keyword hidden counts
    // with 0 as well.
    EXPECT_EQ(LayoutBox_isHidden(box, 1, 0), 1);
    EXPECT_EQ(LayoutBox_isHidden(box, 0, 0), 0);
    setValue(box, UmoProp_visibility, UmoKw_hidden);
    EXPECT_EQ(LayoutBox_isHidden(box, 0, 0), 1);
    EXPECT_EQ(LayoutBox_clipsOverflow(box), 0);
    setValue(box, UmoProp_overflow, UmoKw_hidden);
    EXPECT_EQ(LayoutBox_clipsOverflow(box), 1);
    LayoutBox_setFlags(box, LayoutBoxFlag_reflow);
    // In reflow overflow hidden stops clipping while the box has no width of its own; the width
    // set next brings the clipping back.
    EXPECT_EQ(LayoutBox_clipsOverflow(box), 0);
    setValue(box, UmoProp_width, UmoType_integer, 3);
    EXPECT_EQ(LayoutBox_clipsOverflow(box), 1);
}

TEST_F(Getters, strokeStyleDefaultsAndCodes)
{
    StrokeStyle s{};
    LayoutBox_getStrokeStyle(box, &s);
    EXPECT_EQ(s.flags, 0u);
    // The defaults are fractions of an inch cut to integers: 655 is 1/100, 3276 is 1/20 and 6553
    // is 1/10. The factor 0x10000 is 1.0.
    EXPECT_EQ(s.width, 655);
    EXPECT_EQ(s.factor, 0x10000);
    EXPECT_EQ(s.length1, 3276);
    EXPECT_EQ(s.length2, 6553);
    setValue(box, UmoProp_engine129, 201);
    setValue(box, UmoProp_engine130, UmoKw_square);
    setValue(box, UmoProp_engine131, 204);
    LayoutBox_getStrokeStyle(box, &s);
    // The three properties are gathered into one flag word, 116 in total, which was 0 before they
    // were set.
    EXPECT_EQ(s.flags, 4u | 16u | 96u);
}

// The item is 1 inch wide with margins of 1/4 and 1/2 inch, so it uses up 1.75 inches. Left to
// right, left moves from 0 to 1.75. Right to left, right moves from 6 down to 4.25 and the item
// lands at 4.5, because the 1/4 inch still lies on its left side.
TEST_F(Getters, placingHorizontallyByDirection)
{
    RenderItem* item = layouttest::boxItem(0, 0, inch, inch);
    std::int32_t left = 0, right = 6 * inch;
    LayoutBox_placeHorizontally(item, box, &left, &right, inch / 4, inch / 2);
    EXPECT_EQ(item->dx, inch / 4);
    EXPECT_EQ(left, inch + 3 * inch / 4);
    setValue(box, UmoProp_direction, UmoKw_rtl);
    LayoutBox_placeHorizontally(item, box, &left, &right, inch / 4, inch / 2);
    EXPECT_EQ(right, 6 * inch - inch - 3 * inch / 4);
    EXPECT_EQ(item->dx, right + inch / 4);
    // The item is a separate allocation that the fixture does not know of, so the test frees it.
    LayoutBox_free(item);
}

TEST_F(Getters, copyOnWriteKeepsTheSharedBox)
{
    setValue(box, UmoProp_width, UmoType_length, inch);
    LayoutBox* shared = box;
    // The second reference makes the box shared, so makeOwn must put a copy into mine and leave
    // the first box to its other holder.
    LayoutBox_addRef(shared);
    LayoutBox* mine = shared;
    ASSERT_EQ(LayoutBox_makeOwn(&mine), 0u);
    ASSERT_NE(mine, shared);
    setValue(mine, UmoProp_width, UmoType_length, 2 * inch);
    std::int32_t a = 0, b = 0;
    (void)LayoutBox_getLength(shared, UmoProp_width, &a);
    (void)LayoutBox_getLength(mine, UmoProp_width, &b);
    EXPECT_EQ(a, inch);
    EXPECT_EQ(b, 2 * inch);
    // The copy belongs to this test; the first box is left for TearDown.
    LayoutBox_release(mine);
}

// An inline element stands apart from its line (a fragment of its own)
// when any of its edges shows: each value on its own, set to show or set to
// the value that shows nothing (an own value like the default), and the
// element that is no inline one.
TEST(InlineEdges, eachEdgeValueOnItsOwnDecides)
{
    struct Value {
        std::uint32_t id;
        // For a keyword this field holds the keyword itself and data stays 0.
        std::uint16_t type;
        std::intptr_t data;
    };
    struct Case {
        const char* name;
        std::vector<Value> values;
        int has;
    };
    const std::int32_t px = inch / 96;
    const Case cases[] = {
        {"nothing set", {}, 0},
        {"opaque background", {{UmoProp_backgroundColor, UmoType_colour, 0xFF0000FF}}, 1},
        {"transparent background of its own", {{UmoProp_backgroundColor, UmoType_colour, 0x00FFFFFF}}, 0},
        {"top border", {{UmoProp_borderTopStyle, UmoKw_solid, 0}, {UmoProp_borderTopWidth, UmoType_length, px}}, 1},
        {"right border", {{UmoProp_borderRightStyle, UmoKw_solid, 0}, {UmoProp_borderRightWidth, UmoType_length, px}},
         1},
        {"bottom border",
         {{UmoProp_borderBottomStyle, UmoKw_solid, 0}, {UmoProp_borderBottomWidth, UmoType_length, px}}, 1},
        {"left border", {{UmoProp_borderLeftStyle, UmoKw_solid, 0}, {UmoProp_borderLeftWidth, UmoType_length, px}},
         1},
        {"a border width without a style", {{UmoProp_borderLeftWidth, UmoType_length, px}}, 0},
        {"left margin", {{UmoProp_marginLeft, UmoType_length, px}}, 1},
        {"right margin", {{UmoProp_marginRight, UmoType_length, -px}}, 1},
        {"a zero left margin of its own", {{UmoProp_marginLeft, UmoType_length, 0}}, 0},
        {"top margin (no inline edge)", {{UmoProp_marginTop, UmoType_length, px}}, 0},
        {"top padding", {{UmoProp_paddingTop, UmoType_length, px}}, 1},
        {"right padding", {{UmoProp_paddingRight, UmoType_length, px}}, 1},
        {"bottom padding", {{UmoProp_paddingBottom, UmoType_length, px}}, 1},
        {"left padding", {{UmoProp_paddingLeft, UmoType_length, px}}, 1},
        {"a block with padding", {{UmoProp_display, UmoKw_block, 0}, {UmoProp_paddingLeft, UmoType_length, px}}, 0},
        {"a floated span with a background",
         {{UmoProp_float, UmoKw_left, 0}, {UmoProp_backgroundColor, UmoType_colour, 0xFF0000FF}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutBox* b = nullptr;
        // A new box per case keeps the values of one row from showing in the next.
        ASSERT_EQ(LayoutBox_createDefault(nullptr, &b), 0u);
        for (const Value& v : c.values)
            setValue(b, v.id, v.type, v.data);
        EXPECT_EQ(InlineEdges_has(b), c.has);
        LayoutBox_release(b);
    }
}

}  // namespace
