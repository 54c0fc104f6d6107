// The finishing step of computed boxes: font sizes, em and percentages,
// weights, border widths, reflow white-space, z-index, floats, display and
// heights, on hand-built element trees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/default_style.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"
#include "layout_fixture.h"

namespace {

using layouttest::inch;

struct Value {
    std::uint32_t id;
    std::uint16_t type;
    std::intptr_t data0;
};

// A parent and a child element, each with its own values, computed in turn.
class Finish : public ::testing::Test {
protected:
    void TearDown() override
    {
        LayoutBox_release(child);
        LayoutBox_release(parent);
    }
    void compute(std::initializer_list<Value> parentValues, std::initializer_list<Value> childValues)
    {
        Umo_Node* p = tree.element();
        Umo_Node* c = tree.element(p);
        for (const Value& v : parentValues)
            tree.set(p, v.id, v.type, v.data0);
        for (const Value& v : childValues)
            tree.set(c, v.id, v.type, v.data0);
        ASSERT_EQ(LayoutBox_create(nullptr, &parent, nullptr, p), 0u);
        ASSERT_EQ(LayoutBox_create(nullptr, &child, parent, c), 0u);
    }
    std::uint32_t type(std::uint32_t id) const
    {
        std::uint32_t t = 0;
        LayoutBox_getProperty(child, id, &t, nullptr);
        return t;
    }
    std::intptr_t value(std::uint32_t id) const
    {
        std::intptr_t v[2];
        LayoutBox_getProperty(child, id, nullptr, v);
        return v[0];
    }
    layouttest::Tree tree;
    LayoutBox* parent = nullptr;
    LayoutBox* child = nullptr;
};

constexpr std::int32_t pt(std::int32_t points)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(points) * inch + 36) / 72);
}

struct SizeCase {
    const char* id;
    std::intptr_t parentSize;
    std::uint16_t type;
    std::intptr_t data0;
    std::int32_t want;
};

const SizeCase sizeCases[] = {
    {"larger_under_24pt_stays", 21845, UmoKw_larger, 0, 21845},
    {"smaller_under_7pt_stays", 6372, UmoKw_smaller, 0, 6372},
    {"larger_under_11pt_is_12pt", pt(11), UmoKw_larger, 0, 10923},
    {"smaller_under_11pt_is_10pt", pt(11), UmoKw_smaller, 0, 9102},
    {"x_large_keyword", 10923, UmoKw_xLarge, 0, 16384},
    {"two_em", 9102, UmoType_em, 2 * inch, 18204},
    {"one_and_a_half_em_rounds", 9103, UmoType_em, 3 * inch / 2, 13655},
    {"percent", 10923, UmoType_percent, 150 * inch, 16385},
};

class FontSizes : public Finish, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FontSizes, resolveAgainstTheParent)
{
    const SizeCase& c = GetParam();
    compute({{UmoProp_fontSize, UmoType_length, c.parentSize}}, {{UmoProp_fontSize, c.type, c.data0}});
    EXPECT_EQ(type(UmoProp_fontSize), UmoType_length);
    EXPECT_EQ(value(UmoProp_fontSize), c.want);
}

INSTANTIATE_TEST_SUITE_P(Finish, FontSizes, ::testing::ValuesIn(sizeCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST_F(Finish, emOnTheBodyTakesTheParentSize)
{
    compute({{UmoProp_fontSize, UmoType_length, 9102}}, {});
    Umo_PropertyValue two{UmoProp_fontSize, UmoType_em, 0, {2 * inch, 0}};
    ASSERT_EQ(LayoutBox_setOwnValue(child, &two), 0u);
    ASSERT_EQ(LayoutBox_finish(child, LayoutBox_defaults(), 1), 0u);
    EXPECT_EQ(value(UmoProp_fontSize), 9102);
}

TEST_F(Finish, emValuesFollowTheBoxFontOrFallBackToTheInitialValue)
{
    compute({}, {{UmoProp_fontSize, UmoType_length, pt(10)},
                 {UmoProp_textIndent, UmoType_em, 2 * inch},
                 {UmoProp_marginLeft, UmoType_em, inch / 2},
                 {UmoProp_orphans, UmoType_em, 3 * inch},
                 {UmoProp_lineHeight, UmoType_percent, 120 * inch}});
    EXPECT_EQ(type(UmoProp_textIndent), UmoType_length);
    EXPECT_EQ(value(UmoProp_textIndent), pt(20));
    EXPECT_EQ(value(UmoProp_marginLeft), pt(5));
    EXPECT_EQ(type(UmoProp_orphans), UmoType_integer);  // not an em property: the initial 2
    EXPECT_EQ(value(UmoProp_orphans), 2);
    EXPECT_EQ(type(UmoProp_lineHeight), UmoType_length);
    EXPECT_EQ(value(UmoProp_lineHeight), 10922);  // 120% of 9102, rounded
}

struct WeightCase {
    const char* id;
    std::uint16_t parentWeight;  // 0: none set
    std::uint16_t childWeight;
    std::uint32_t want;
};

const WeightCase weightCases[] = {
    {"bold", 0, UmoKw_bold, UmoKw_w700},
    {"normal", 0, UmoKw_normal, UmoKw_w400},
    {"bolder_than_400", UmoKw_w400, UmoKw_bolder, UmoKw_w700},
    {"bolder_than_700", UmoKw_w700, UmoKw_bolder, UmoKw_w700 + 1},
    {"bolder_than_900_stays", UmoKw_w900, UmoKw_bolder, UmoKw_w900},
    {"lighter_than_400", UmoKw_w400, UmoKw_lighter, UmoKw_w400 - 1},
    {"lighter_than_100_stays", UmoKw_w100, UmoKw_lighter, UmoKw_w100},
    {"lighter_than_800", UmoKw_w700 + 1, UmoKw_lighter, UmoKw_w400},
};

class Weights : public Finish, public ::testing::WithParamInterface<WeightCase> {};

TEST_P(Weights, becomeNumericWeights)
{
    const WeightCase& c = GetParam();
    if (c.parentWeight != 0)
        compute({{UmoProp_fontWeight, c.parentWeight, 0}}, {{UmoProp_fontWeight, c.childWeight, 0}});
    else
        compute({}, {{UmoProp_fontWeight, c.childWeight, 0}});
    EXPECT_EQ(type(UmoProp_fontWeight), c.want);
}

INSTANTIATE_TEST_SUITE_P(Finish, Weights, ::testing::ValuesIn(weightCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST_F(Finish, borderWidthKeywordsZIndexAndHeights)
{
    compute({{UmoProp_zIndex, UmoType_integer, 3}, {UmoProp_height, UmoType_length, 2 * inch}},
            {{UmoProp_borderTopWidth, UmoKw_thin, 0},
             {UmoProp_borderRightWidth, UmoKw_medium, 0},
             {UmoProp_borderBottomWidth, UmoKw_thick, 0},
             {UmoProp_zIndex, UmoType_integer, 2},
             {UmoProp_height, UmoType_percent, 25 * inch}});
    EXPECT_EQ(value(UmoProp_borderTopWidth), 910);
    EXPECT_EQ(value(UmoProp_borderRightWidth), 1820);
    EXPECT_EQ(value(UmoProp_borderBottomWidth), 3641);
    EXPECT_EQ(value(UmoProp_zIndex), 5);
    EXPECT_EQ(type(UmoProp_height), UmoType_length);
    EXPECT_EQ(value(UmoProp_height), inch / 2);
}

TEST_F(Finish, zIndexWithoutAnOwnValueIsTheParents)
{
    compute({{UmoProp_zIndex, UmoType_integer, 7}}, {});
    EXPECT_EQ(value(UmoProp_zIndex), 7);
}

TEST_F(Finish, floatsPositionsAndTheRootMakeBlocks)
{
    compute({}, {{UmoProp_display, UmoKw_inline, 0}, {UmoProp_float, UmoKw_left, 0}});
    EXPECT_EQ(type(UmoProp_display), UmoKw_block);  // a floated span
    EXPECT_EQ(type(UmoProp_float), UmoKw_left);
    std::uint32_t rootDisplay = 0;
    LayoutBox_getProperty(parent, UmoProp_display, &rootDisplay, nullptr);
    EXPECT_EQ(rootDisplay, UmoKw_block);  // the root
    LayoutBox_release(child);
    LayoutBox_release(parent);
    child = parent = nullptr;

    compute({}, {{UmoProp_display, UmoKw_inlineTable, 0},
                 {UmoProp_float, UmoKw_right, 0},
                 {UmoProp_position, UmoKw_absolute, 0}});
    EXPECT_EQ(type(UmoProp_float), 0u);  // an absolutely positioned float loses its float
    EXPECT_EQ(type(UmoProp_display), UmoKw_table);
    LayoutBox_release(child);
    LayoutBox_release(parent);
    child = parent = nullptr;

    compute({}, {{UmoProp_float, UmoKw_center, 0}});
    EXPECT_EQ(type(UmoProp_float), 0u);  // not a float keyword
    EXPECT_EQ(type(UmoProp_display), UmoKw_inline);  // nor floated, positioned or the root
}

TEST_F(Finish, reflowWhiteSpace)
{
    Umo_Node* p = tree.element();
    tree.set(p, UmoProp_whiteSpace, UmoKw_pre);
    LayoutBox* reflow = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &reflow), 0u);
    LayoutBox_setFlags(reflow, LayoutBoxFlag_reflow);
    ASSERT_EQ(LayoutBox_create(nullptr, &child, reflow, p), 0u);
    EXPECT_EQ(type(UmoProp_whiteSpace), LayoutKw_reflowPre);
    LayoutBox_release(reflow);
    Umo_PropertyValue nowrap{UmoProp_whiteSpace, UmoKw_nowrap, 0, {0, 0}};
    ASSERT_EQ(LayoutBox_setOwnValue(child, &nowrap), 0u);
    ASSERT_EQ(LayoutBox_finish(child, LayoutBox_defaults(), 0), 0u);
    EXPECT_EQ(type(UmoProp_whiteSpace), UmoKw_normal);
}

}  // namespace

namespace {

TEST(DefaultStyle, initialValuesOfTheEngineDefaultStyle)
{
    Umo_Property* slots[UmoProp_count];
    ASSERT_EQ(Umo_DefaultStyle_initWith(slots, DefaultStyle_init), 0u);
    EXPECT_EQ(slots[UmoProp_display]->type, UmoKw_inline);
    EXPECT_EQ(slots[UmoProp_fontWeight]->type, UmoKw_w400);
    EXPECT_EQ(slots[UmoProp_fontSize]->type, UmoType_length);
    EXPECT_EQ(slots[UmoProp_fontSize]->data0, 10923);
    EXPECT_EQ(slots[UmoProp_borderLeftWidth]->data0, 1820);
    EXPECT_EQ(slots[UmoProp_minWidth]->data0, 3641);
    EXPECT_EQ(Umo_Property_getColour(slots[UmoProp_color]).a, 255);
    EXPECT_EQ(slots[UmoProp_orphans]->type, UmoType_integer);
    EXPECT_EQ(slots[UmoProp_orphans]->data0, 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(slots[UmoProp_fontFamily]->data0)), u"sans-serif");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(slots[UmoProp_quotes]->data0)), u"\"\"''");
    EXPECT_EQ(slots[UmoProp_content]->type, UmoType_none);
    Umo_DefaultStyle_free(slots);
    // The block, then either default text, may fail: nothing is left.
    for (long failAt = 1; failAt <= 3; ++failAt) {
        layouttest::HeapCounter fail(failAt);
        EXPECT_EQ(Umo_DefaultStyle_initWith(slots, DefaultStyle_init), Err_outOfMemory) << failAt;
        EXPECT_EQ(slots[0], nullptr);
    }
}

}  // namespace

namespace {

// The style pool: a box dropped by its user is taken again (with its values'
// block) and computes like a new one; a box still held is not; freeing the
// pool leaves held boxes to their holders; out of memory gives null.
TEST(StylePool, reusesDroppedBoxesAndLeavesHeldOnesAlone)
{
    layouttest::Tree tree;
    Umo_Node* p = tree.element();
    Umo_Node* a = tree.element(p);
    Umo_Node* b = tree.element(p);
    tree.set(a, UmoProp_textIndent, UmoType_length, 5);
    tree.set(b, UmoProp_color, UmoType_colour, 0x112233FF);
    StylePool* pool = StylePool_create();
    ASSERT_NE(pool, nullptr);
    LayoutBox* parent = nullptr;
    ASSERT_EQ(LayoutBox_createPooled(nullptr, &parent, pool, nullptr, p), 0u);
    LayoutBox* first = nullptr;
    ASSERT_EQ(LayoutBox_createPooled(nullptr, &first, pool, parent, a), 0u);
    EXPECT_EQ(first->refCount, 2u);
    LayoutBox* firstAddress = first;
    LayoutBox_release(first);
    // Taken again for the next element, without a trace of the first.
    LayoutBox* second = nullptr;
    ASSERT_EQ(LayoutBox_createPooled(nullptr, &second, pool, parent, b), 0u);
    EXPECT_EQ(second, firstAddress);
    LayoutBox* plain = nullptr;
    ASSERT_EQ(LayoutBox_create(nullptr, &plain, parent, b), 0u);
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        std::uint32_t t1 = 0, t2 = 0;
        std::intptr_t v1[2], v2[2];
        LayoutBox_getProperty(second, id, &t1, v1);
        LayoutBox_getProperty(plain, id, &t2, v2);
        EXPECT_EQ(t1, t2) << id;
        EXPECT_EQ(v1[0], v2[0]) << id;
    }
    // Held: the next box is another one.
    LayoutBox* third = nullptr;
    ASSERT_EQ(LayoutBox_createPooled(nullptr, &third, pool, parent, a), 0u);
    EXPECT_NE(third, second);
    LayoutBox_release(third);
    // The pool goes first; the held boxes stay usable.
    StylePool_free(pool);
    EXPECT_EQ(second->refCount, 1u);
    std::uint32_t t = 0;
    LayoutBox_getProperty(second, UmoProp_color, &t, nullptr);
    EXPECT_EQ(t, UmoType_colour);
    LayoutBox_release(second);
    LayoutBox_release(plain);
    LayoutBox_release(parent);
    // Out of memory while growing the pool.
    StylePool* failing = StylePool_create();
    ASSERT_NE(failing, nullptr);
    {
        layouttest::HeapCounter fail(1);
        LayoutBox* none = nullptr;
        EXPECT_EQ(LayoutBox_createPooled(nullptr, &none, failing, nullptr, p), Err_outOfMemory);
        EXPECT_EQ(none, nullptr);
    }
    StylePool_free(failing);
}

}  // namespace

namespace {

// A value set on a computed box (a style node among the root's children, a
// style node inside a line) is finished as the cascade's are; finishing
// again leaves earlier values alone and adds the parent's z-index once.
TEST_F(Finish, aValueSetOnAComputedBoxIsFinishedAndTheParentsZIndexAddedOnce)
{
    compute({{UmoProp_fontSize, UmoType_length, pt(10)}, {UmoProp_zIndex, UmoType_integer, 5}},
            {{UmoProp_zIndex, UmoType_integer, 3}});
    EXPECT_EQ(value(UmoProp_zIndex), 8);
    const auto set = [&](std::uint32_t id, std::uint16_t t, std::intptr_t v) {
        Umo_PropertyValue p{id, t, 0, {v, 0}};
        ASSERT_EQ(LayoutBox_setProperty(child, &p), 0u);
    };
    set(UmoProp_marginLeft, UmoType_em, 2 * inch);
    EXPECT_EQ(type(UmoProp_marginLeft), UmoType_length);
    EXPECT_EQ(value(UmoProp_marginLeft), pt(20));
    set(UmoProp_borderTopWidth, UmoKw_thick, 0);
    EXPECT_EQ(value(UmoProp_borderTopWidth), 3641);
    set(UmoProp_fontSize, UmoKw_larger, 0);
    EXPECT_EQ(value(UmoProp_fontSize), 10923);
    EXPECT_EQ(value(UmoProp_marginLeft), pt(20));  // resolved before: kept
    EXPECT_EQ(value(UmoProp_zIndex), 8);           // the box's own, summed once
    set(UmoProp_zIndex, UmoType_integer, 1);
    EXPECT_EQ(value(UmoProp_zIndex), 6);
    set(UmoProp_textIndent, UmoType_length, 0);
    EXPECT_EQ(value(UmoProp_zIndex), 6);
    set(UmoProp_zIndex, UmoKw_inherit, 0);
    EXPECT_EQ(type(UmoProp_zIndex), UmoType_integer);
    EXPECT_EQ(value(UmoProp_zIndex), 5);
    EXPECT_EQ(type(UmoProp_display), UmoKw_inline);
    set(UmoProp_float, UmoKw_left, 0);
    EXPECT_EQ(type(UmoProp_display), UmoKw_block);
}

// "inherit" set on a computed box gives z-index the parent's value as it
// is, "auto" included; a number set afterwards is the box's own again.
TEST_F(Finish, zIndexInheritSetOnABoxTakesTheParentsAuto)
{
    compute({}, {{UmoProp_zIndex, UmoType_integer, 3}});
    EXPECT_EQ(value(UmoProp_zIndex), 3);
    Umo_PropertyValue inherit{UmoProp_zIndex, UmoKw_inherit, 0, {0, 0}};
    ASSERT_EQ(LayoutBox_setProperty(child, &inherit), 0u);
    EXPECT_EQ(type(UmoProp_zIndex), UmoKw_auto);
    Umo_PropertyValue two{UmoProp_zIndex, UmoType_integer, 0, {2, 0}};
    ASSERT_EQ(LayoutBox_setProperty(child, &two), 0u);
    EXPECT_EQ(type(UmoProp_zIndex), UmoType_integer);
    EXPECT_EQ(value(UmoProp_zIndex), 2);
}

// A table cell takes its column's rules unfinished: merging resolves them
// as the cell's own values (em against the cell's font size, an em value of
// an unlisted id to its initial value, keywords), while the cell's own
// values win and stay as they were. Finishing the cell again, as a style
// node inside it does, resolves the new em value and leaves the merged ones;
// a merged em value left unresolved is never counted, so it cannot take the
// turn of a counted one.
TEST_F(Finish, mergedColumnValuesAreResolvedAsTheCellsOwn)
{
    compute({{UmoProp_fontSize, UmoType_length, pt(10)}},
            {{UmoProp_fontSize, UmoType_length, pt(20)}, {UmoProp_paddingTop, UmoType_em, inch}});
    EXPECT_EQ(value(UmoProp_paddingTop), pt(20));
    Umo_Node* column = tree.element();
    tree.set(column, UmoProp_textIndent, UmoType_em, 2 * inch);
    tree.set(column, UmoProp_wordSpacing, UmoType_em, inch);
    tree.set(column, UmoProp_paddingTop, UmoType_em, 3 * inch);      // the cell's own wins
    tree.set(column, UmoProp_zIndex, UmoType_em, inch);              // not an em property
    tree.set(column, UmoProp_borderTopWidth, UmoKw_thick, 0);
    tree.set(column, UmoProp_fontWeight, UmoKw_bolder, 0);
    tree.set(column, UmoProp_lineHeight, UmoType_percent, 150 * inch);
    LayoutBox* rules = nullptr;
    ASSERT_EQ(LayoutBox_createForRules(nullptr, &rules, column), 0u);
    ASSERT_EQ(LayoutBox_mergeOwn(child, rules), 0u);
    LayoutBox_release(rules);
    EXPECT_EQ(child->emCount, 0);
    EXPECT_EQ(type(UmoProp_textIndent), UmoType_length);
    EXPECT_EQ(value(UmoProp_textIndent), 2 * pt(20));
    EXPECT_EQ(type(UmoProp_wordSpacing), UmoType_length);
    EXPECT_EQ(value(UmoProp_wordSpacing), pt(20));
    EXPECT_EQ(value(UmoProp_paddingTop), pt(20));
    EXPECT_EQ(type(UmoProp_zIndex), UmoKw_auto);
    EXPECT_EQ(value(UmoProp_borderTopWidth), 3641);
    EXPECT_EQ(type(UmoProp_fontWeight), UmoKw_w700);
    EXPECT_EQ(value(UmoProp_lineHeight), 3 * pt(20) / 2);
    Umo_PropertyValue margin{UmoProp_marginLeft, UmoType_em, 0, {inch, 0}};
    ASSERT_EQ(LayoutBox_setProperty(child, &margin), 0u);
    EXPECT_EQ(type(UmoProp_marginLeft), UmoType_length);
    EXPECT_EQ(value(UmoProp_marginLeft), pt(20));
    EXPECT_EQ(value(UmoProp_textIndent), 2 * pt(20));
    // An em value marked merged and uncounted (as merging once left them)
    // is skipped: the counted value after it in the walk is resolved.
    Umo_PropertyValue stale{UmoProp_textIndent, UmoType_em, 0, {inch, 0}};
    ASSERT_EQ(LayoutBox_setOwnValue(child, &stale), 0u);
    const_cast<Umo_PropertyValue*>(child->slots[UmoProp_textIndent])->flags = LayoutValueFlag_merged;
    --child->emCount;
    Umo_PropertyValue letters{UmoProp_letterSpacing, UmoType_em, 0, {inch, 0}};
    ASSERT_EQ(LayoutBox_setProperty(child, &letters), 0u);
    EXPECT_EQ(type(UmoProp_letterSpacing), UmoType_length);
    EXPECT_EQ(value(UmoProp_letterSpacing), pt(20));
    EXPECT_EQ(type(UmoProp_textIndent), UmoType_em);
}

// A picture merged in from a column clears the cell's no-background-image
// flag, as a picture of the cell's own does.
TEST_F(Finish, aMergedBackgroundImageClearsTheFlag)
{
    compute({}, {});
    EXPECT_EQ(LayoutBox_hasNoBackgroundImage(child), 1);
    Umo_Node* column = tree.element();
    tree.set(column, UmoProp_backgroundImage, UmoType_text, 0);
    LayoutBox* rules = nullptr;
    ASSERT_EQ(LayoutBox_createForRules(nullptr, &rules, column), 0u);
    ASSERT_EQ(LayoutBox_mergeOwn(child, rules), 0u);
    LayoutBox_release(rules);
    EXPECT_EQ(LayoutBox_hasNoBackgroundImage(child), 0);
}

// Blocks of the sizes of freed own-value arrays, written over, so a box
// that still read a freed ancestor's values would read these bytes.
void overwriteFreedBlocks()
{
    AllocFailure_scribbleFreed({sizeof(Umo_PropertyValue) * 8, sizeof(Umo_PropertyValue) * 16, sizeof(LayoutBox)}, 64);
}

// A box detached from its parent keeps what it inherited from every
// ancestor (values and the slots that read them) and reads it the same once
// the ancestors' boxes are gone; its own values, the count of em values and
// what a copy for writing reads stay as they were.
TEST_F(Finish, aDetachedBoxOutlivesItsAncestors)
{
    Umo_Node* g = tree.element();
    Umo_Node* p = tree.element(g);
    Umo_Node* c = tree.element(p);
    tree.set(g, UmoProp_color, UmoType_colour, 0x11223344);
    tree.set(g, UmoProp_textIndent, UmoType_em, 2 * inch);
    tree.set(p, UmoProp_fontSize, UmoType_length, pt(10));
    tree.set(p, UmoProp_letterSpacing, UmoType_length, pt(3));
    tree.set(c, UmoProp_marginLeft, UmoType_em, inch);
    LayoutBox* grand = nullptr;
    ASSERT_EQ(LayoutBox_create(nullptr, &grand, nullptr, g), 0u);
    ASSERT_EQ(LayoutBox_create(nullptr, &parent, grand, p), 0u);
    LayoutBox_release(grand);  // the parent holds it
    ASSERT_EQ(LayoutBox_create(nullptr, &child, parent, c), 0u);
    std::uint32_t before[UmoProp_count];
    std::intptr_t beforeValues[UmoProp_count];
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        before[id] = type(id);
        beforeValues[id] = value(id);
    }
    EXPECT_EQ(value(UmoProp_color), 0x11223344);
    EXPECT_EQ(value(UmoProp_textIndent), 2 * 10923);  // resolved on the grandparent, medium
    ASSERT_EQ(LayoutBox_detachParent(child), 0u);
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_EQ(LayoutBox_parentRef(child), nullptr);
    LayoutBox_release(parent);  // the last references of the parent and the grandparent
    parent = nullptr;
    overwriteFreedBlocks();
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        EXPECT_EQ(type(id), before[id]) << "property " << id;
        EXPECT_EQ(value(id), beforeValues[id]) << "property " << id;
    }
    EXPECT_EQ(LayoutBox_isOwn(child, UmoProp_marginLeft), 1);
    EXPECT_EQ(LayoutBox_isOwn(child, UmoProp_color), 0);  // kept, not own: border colours still read it
    EXPECT_EQ(LayoutBox_getKeyword(child, UmoProp_borderTopColor), 0u + UmoType_colour);
    // A copy for writing keeps its own copies of the kept values.
    LayoutBox_addRef(child);
    LayoutBox* shared = child;
    ASSERT_EQ(LayoutBox_makeOwn(&child), 0u);
    ASSERT_NE(child, shared);
    LayoutBox_release(shared);
    overwriteFreedBlocks();
    EXPECT_EQ(value(UmoProp_letterSpacing), pt(3));
    EXPECT_EQ(value(UmoProp_color), 0x11223344);
    // Detaching again, or a box without a parent, changes nothing.
    ASSERT_EQ(LayoutBox_detachParent(child), 0u);
    EXPECT_EQ(value(UmoProp_fontSize), pt(10));
    ASSERT_EQ(LayoutBox_detachParent(nullptr), 0u);
}

}  // namespace
