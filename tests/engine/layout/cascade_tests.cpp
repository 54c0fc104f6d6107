// The cascade over hand-built style sheets with a test matcher: priority
// levels, importance, the element's rule slots, "inherit", fixed table
// displays, and the rule index's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document_internal.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/cascade.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/rule_index.h"
#include "layout_fixture.h"
#include "platform/context.h"
#include "runtime/name_dict.h"

namespace {

// Selector part kinds of these tests: the matcher selects every element with
// a rule whose first part is of kind 1.
constexpr std::uint32_t selects = 1, passes = 0;

ErrorNumber beginPass(Umo_Document*, void** pass)
{
    *pass = nullptr;
    return Err_none;
}
int matchesKind(void*, const Umo_Rule* rule, Umo_Node*)
{
    return rule->firstPart != nullptr && rule->firstPart->kind == selects ? 1 : 0;
}
void endPass(void*) {}
const LayoutStyleMatcher testMatcher{beginPass, matchesKind, endPass, nullptr, nullptr, nullptr};

class Cascade : public ::testing::Test {
protected:
    void SetUp() override
    {
        LayoutStyle_setMatcher(&engine, &testMatcher);
        document.engine = &engine;
        document.styleSheets = &list;
        list.document = &document;
        list.sheets = sheetArray;
    }
    void TearDown() override
    {
        LayoutBox_release(child);
        LayoutBox_release(parent);
        RuleIndex_free(list.ruleIndex);
    }
    Umo_StyleSheet* sheet()
    {
        sheets.emplace_back();
        sheetArray[list.count++] = &sheets.back();
        return &sheets.back();
    }
    // A rule of one declaration (a second part makes a multi-part selector).
    Umo_Rule* rule(Umo_StyleSheet* s, std::uint32_t kind, std::int32_t priority, std::uint32_t id, std::uint16_t type,
                   std::intptr_t data0 = 0, bool important = false, std::uint32_t key = 0, bool multi = false)
    {
        parts.push_back(Umo_SelectorPart{kind, key, nullptr});
        Umo_SelectorPart* first = &parts.back();
        if (multi) {
            parts.push_back(Umo_SelectorPart{passes, key + 1, nullptr});
            first->next = &parts.back();
        }
        properties.push_back(Umo_Property{id, type, static_cast<std::uint16_t>(important ? UmoFlag_important : 0),
                                          data0, 0, nullptr});
        rules.push_back(Umo_Rule{first, priority, &properties.back(), &properties.back(), s->lastRule, nullptr});
        Umo_Rule* r = &rules.back();
        if (s->lastRule != nullptr)
            s->lastRule->next = r;
        else
            s->firstRule = r;
        s->lastRule = r;
        return r;
    }
    void compute()
    {
        Umo_Node* p = tree.element();
        element = tree.element(p);
        for (auto& [id, type, data0] : parentValues)
            tree.set(p, id, type, data0);
        ASSERT_EQ(LayoutBox_create(&document, &parent, nullptr, p), 0u);
        ASSERT_EQ(LayoutBox_create(&document, &child, parent, element), 0u);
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

    EngineContext engine{};  // holds only the matcher
    Umo_Document document{};
    Umo_StyleSheetList list{};
    Umo_StyleSheet* sheetArray[8] = {};
    std::deque<Umo_StyleSheet> sheets;
    std::deque<Umo_SelectorPart> parts;
    std::deque<Umo_Property> properties;
    std::deque<Umo_Rule> rules;
    std::vector<std::tuple<std::uint32_t, std::uint16_t, std::intptr_t>> parentValues;
    layouttest::Tree tree;
    Umo_Node* element = nullptr;
    LayoutBox* parent = nullptr;
    LayoutBox* child = nullptr;
};

TEST_F(Cascade, higherPrioritiesAndLaterRulesWin)
{
    Umo_StyleSheet* a = sheet();
    Umo_StyleSheet* b = sheet();
    rule(b, selects, 2005, UmoProp_textIndent, UmoType_length, 3);  // author, later sheet
    rule(a, selects, 2005, UmoProp_textIndent, UmoType_length, 2);  // author, same priority, earlier
    rule(a, selects, 5, UmoProp_textIndent, UmoType_length, 1);     // built-in
    rule(a, passes, 9000, UmoProp_textIndent, UmoType_length, 9);   // does not select
    rule(a, selects, 1005, UmoProp_wordSpacing, UmoType_length, 4); // user
    compute();
    EXPECT_EQ(value(UmoProp_textIndent), 3);
    EXPECT_EQ(value(UmoProp_wordSpacing), 4);
}

TEST_F(Cascade, importantDeclarationsHoldTheirGround)
{
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 5, UmoProp_textIndent, UmoType_length, 1, true);       // important built-in
    rule(s, selects, 2005, UmoProp_textIndent, UmoType_length, 2);          // normal author: yields
    rule(s, selects, 1005, UmoProp_wordSpacing, UmoType_length, 3, true);   // important user
    rule(s, selects, 2005, UmoProp_wordSpacing, UmoType_length, 4, true);   // important author: yields
    rule(s, selects, 5, UmoProp_letterSpacing, UmoType_length, 5, true);    // important built-in
    rule(s, selects, 2005, UmoProp_letterSpacing, UmoType_length, 6, true); // important author: wins
    compute();
    EXPECT_EQ(value(UmoProp_textIndent), 1);
    EXPECT_EQ(value(UmoProp_wordSpacing), 3);
    EXPECT_EQ(value(UmoProp_letterSpacing), 6);
}

TEST_F(Cascade, ruleSlotsSitAroundTheAuthorSheets)
{
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 2005, UmoProp_textIndent, UmoType_length, 2);
    rule(s, selects, 2005, UmoProp_wordSpacing, UmoType_length, 2);
    compute();
    LayoutBox_release(child);
    child = nullptr;
    tree.set(element, UmoProp_wordSpacing, UmoType_length, 7);  // the style attribute (slot 2)
    auto* extras = reinterpret_cast<Umo_GroupNode*>(element)->extras;
    // An attribute rule (slot 1) comes before the author sheets.
    properties.push_back(Umo_Property{UmoProp_textIndent, UmoType_length, 0, 8, 0, nullptr});
    rules.push_back(Umo_Rule{nullptr, 0, &properties.back(), &properties.back(), nullptr, nullptr});
    extras->ruleSlot[1] = &rules.back();
    ASSERT_EQ(LayoutBox_create(&document, &child, parent, element), 0u);
    EXPECT_EQ(value(UmoProp_textIndent), 2);
    EXPECT_EQ(value(UmoProp_wordSpacing), 7);
}

TEST_F(Cascade, inheritAndFixedTableDisplays)
{
    parentValues = {{UmoProp_textIndent, UmoType_length, 11}, {UmoProp_zIndex, UmoType_integer, 4}};
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 2005, UmoProp_textIndent, UmoKw_inherit);
    rule(s, selects, 2005, UmoProp_display, UmoKw_tableCell);
    rule(s, selects, 2006, UmoProp_display, UmoKw_block);  // a table cell stays one
    rule(s, selects, 2005, UmoProp_zIndex, UmoKw_inherit);
    compute();
    EXPECT_EQ(value(UmoProp_textIndent), 11);
    EXPECT_EQ(type(UmoProp_display), UmoKw_tableCell);
    EXPECT_EQ(type(UmoProp_zIndex), UmoType_integer);  // "inherit" is 0, then the parent's 4 is added
    EXPECT_EQ(value(UmoProp_zIndex), 4);
}

// A picture, a form control or a table part keeps the display its importer
// gave it against any declared display but "none", which hides it.
class FixedDisplay : public Cascade, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(FixedDisplay, yieldsOnlyToNone)
{
    const std::uint16_t fixed = GetParam();
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 5, UmoProp_display, fixed);
    rule(s, selects, 2005, UmoProp_display, UmoKw_block);
    compute();
    EXPECT_EQ(type(UmoProp_display), fixed);
    LayoutBox_release(child);
    child = nullptr;
    rule(s, selects, 2006, UmoProp_display, 0);  // "none"
    RuleIndex_free(list.ruleIndex);
    list.ruleIndex = nullptr;
    ASSERT_EQ(LayoutBox_create(&document, &child, parent, element), 0u);
    EXPECT_EQ(type(UmoProp_display), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cascade, FixedDisplay,
                         ::testing::Values(std::uint16_t{UmoKw_table}, std::uint16_t{UmoKw_tableRow},
                                           std::uint16_t{UmoKw_tableCell}, std::uint16_t{173}, std::uint16_t{175}));

// "inherit" is a declaration like any other: it does not replace an
// important value unless it is important itself, nor an important value of
// the user's sheet from an author's sheet, nor a table display; and an
// important "inherit" holds the parent's value against later declarations.
TEST_F(Cascade, inheritYieldsToImportantValuesAndTableDisplays)
{
    parentValues = {{UmoProp_textIndent, UmoType_length, 11},
                    {UmoProp_wordSpacing, UmoType_length, 12},
                    {UmoProp_letterSpacing, UmoType_length, 13},
                    {UmoProp_display, UmoKw_block, 0},
                    {UmoProp_marginLeft, UmoType_length, 14},
                    {UmoProp_marginRight, UmoType_length, 15},
                    {UmoProp_zIndex, UmoType_integer, 16},
                    {UmoProp_color, UmoType_colour, 0x11223344}};
    Umo_StyleSheet* s = sheet();
    compute();  // the parent, before the rules below (which select every element)
    LayoutBox_release(child);
    child = nullptr;
    rule(s, selects, 5, UmoProp_textIndent, UmoType_length, 1, true);       // important built-in
    rule(s, selects, 2005, UmoProp_textIndent, UmoKw_inherit);              // normal: yields
    rule(s, selects, 1005, UmoProp_wordSpacing, UmoType_length, 2, true);   // important user
    rule(s, selects, 2005, UmoProp_wordSpacing, UmoKw_inherit, 0, true);    // important author: yields
    rule(s, selects, 5, UmoProp_letterSpacing, UmoType_length, 3, true);    // important built-in
    rule(s, selects, 2005, UmoProp_letterSpacing, UmoKw_inherit, 0, true);  // important author: wins
    rule(s, selects, 5, UmoProp_display, UmoKw_tableCell);
    rule(s, selects, 2005, UmoProp_display, UmoKw_inherit);                 // a cell stays one
    rule(s, selects, 1005, UmoProp_marginLeft, UmoKw_inherit, 0, true);     // important user "inherit"
    rule(s, selects, 2005, UmoProp_marginLeft, UmoType_length, 4);          // normal author: yields
    rule(s, selects, 2006, UmoProp_marginLeft, UmoType_length, 5, true);    // important author: yields
    rule(s, selects, 2005, UmoProp_marginRight, UmoKw_inherit, 0, true);    // important author "inherit"
    rule(s, selects, 2006, UmoProp_marginRight, UmoType_length, 6);         // normal: yields
    rule(s, selects, 2005, UmoProp_zIndex, UmoKw_inherit, 0, true);
    rule(s, selects, 2006, UmoProp_zIndex, UmoType_integer, 7);             // normal: yields
    rule(s, selects, 2005, UmoProp_color, UmoType_colour, 0x55667788);
    rule(s, selects, 2005, UmoProp_borderTopColor, UmoKw_inherit, 0, true); // the parent's text colour
    RuleIndex_free(list.ruleIndex);  // the sheet changed
    list.ruleIndex = nullptr;
    ASSERT_EQ(LayoutBox_create(&document, &child, parent, element), 0u);
    EXPECT_EQ(value(UmoProp_textIndent), 1);
    EXPECT_EQ(value(UmoProp_wordSpacing), 2);
    EXPECT_EQ(value(UmoProp_letterSpacing), 13);
    EXPECT_EQ(type(UmoProp_display), UmoKw_tableCell);
    EXPECT_EQ(value(UmoProp_marginLeft), 14);
    EXPECT_EQ(value(UmoProp_marginRight), 15);
    EXPECT_EQ(value(UmoProp_zIndex), 16);
    EXPECT_EQ(value(UmoProp_borderTopColor), 0x11223344);
}

// However often the rules alternate a value and "inherit" for a property,
// the box keeps one own value per property (the array never outgrows the
// property ids) and ends with the last rule's value.
TEST_F(Cascade, alternatingValuesAndInheritKeepOneOwnValuePerProperty)
{
    parentValues = {{UmoProp_textIndent, UmoType_length, 11}, {UmoProp_wordSpacing, UmoType_length, 12}};
    Umo_StyleSheet* s = sheet();
    for (std::intptr_t k = 1; k <= 200; ++k) {
        rule(s, selects, 2005, UmoProp_textIndent, UmoType_length, k);
        rule(s, selects, 2005, UmoProp_textIndent, UmoKw_inherit);
        rule(s, selects, 2005, UmoProp_wordSpacing, UmoType_em, k * 0x10000);
        rule(s, selects, 2005, UmoProp_wordSpacing, UmoKw_inherit);
    }
    rule(s, selects, 2005, UmoProp_textIndent, UmoType_length, 77);
    rule(s, selects, 2005, UmoProp_wordSpacing, UmoType_em, 0x10000);
    compute();
    EXPECT_LE(child->ownCount, UmoProp_count);
    EXPECT_LE(child->ownCount, child->ownCapacity);
    EXPECT_EQ(value(UmoProp_textIndent), 77);
    EXPECT_EQ(type(UmoProp_wordSpacing), UmoType_length);  // the one em value left, resolved
    EXPECT_EQ(value(UmoProp_wordSpacing), 10923);
    EXPECT_EQ(child->emCount, 0);
}

// background-image "inherit" (a cell's default) takes the parent's picture,
// its preloaded group (engine property 144), with it.
TEST_F(Cascade, inheritedBackgroundImagesBringTheirPicture)
{
    parentValues = {{UmoProp_backgroundImageGroup, UmoType_integer, 3}};
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 5, UmoProp_backgroundImage, UmoKw_inherit);
    compute();
    EXPECT_EQ(type(UmoProp_backgroundImageGroup), UmoType_integer);
    EXPECT_EQ(value(UmoProp_backgroundImageGroup), 3);
}

TEST_F(Cascade, anOwnBackgroundImageReplacesTheInheritedOne)
{
    parentValues = {{UmoProp_backgroundImageGroup, UmoType_integer, 3}};
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 5, UmoProp_backgroundImage, UmoKw_inherit);
    rule(s, selects, 2005, UmoProp_backgroundImageGroup, UmoType_integer, 5);
    compute();
    EXPECT_EQ(value(UmoProp_backgroundImageGroup), 5);
}

TEST_F(Cascade, withoutAMatcherOnlyTheRuleSlotsApply)
{
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 2005, UmoProp_textIndent, UmoType_length, 2);
    LayoutStyle_setMatcher(&engine, nullptr);
    compute();
    EXPECT_EQ(value(UmoProp_textIndent), 0);
}

TEST_F(Cascade, theRuleIndexSortsEachArrayByFirstKeyKeepingSheetOrder)
{
    Umo_StyleSheet* a = sheet();
    Umo_StyleSheet* b = sheet();
    Umo_Rule* r1 = rule(a, selects, 0, UmoProp_color, UmoType_none, 0, false, 30);
    Umo_Rule* r2 = rule(a, selects, 0, UmoProp_color, UmoType_none, 0, false, 10);
    Umo_Rule* r3 = rule(b, selects, 0, UmoProp_color, UmoType_none, 0, false, 10);
    Umo_Rule* m1 = rule(b, selects, 0, UmoProp_color, UmoType_none, 0, false, 20, true);
    RuleIndex* index = nullptr;
    ASSERT_EQ(RuleIndex_build(&list, &index), 0u);
    ASSERT_EQ(index->singleCount, 3u);
    EXPECT_EQ(index->single[0].rule, r2);
    EXPECT_EQ(index->single[1].rule, r3);
    EXPECT_EQ(index->single[2].rule, r1);
    EXPECT_EQ(index->single[2].sequence, 0u);
    ASSERT_EQ(index->multiCount, 1u);
    EXPECT_EQ(index->multi[0].rule, m1);
    EXPECT_EQ(index->multi[0].sequence, 3u);
    RuleIndex_free(index);
    for (long failAt = 1; failAt <= 3; ++failAt) {
        layouttest::HeapCounter fail(failAt);
        EXPECT_EQ(RuleIndex_build(&list, &index), Err_outOfMemory);
        EXPECT_EQ(index, nullptr);
    }
}

// A keyed index's table: each key's run holds exactly the rules filed under
// it, in the order they apply (priority, then sheet order), whatever order
// the sheets wrote them in; a key with no rules has an empty run; key 0 is
// the rules any element may match. Enough keys that slots collide.
std::uint32_t keyOfFirstPart(void*, const Umo_Rule* rule, int* complete)
{
    *complete = 1;
    return rule->firstPart->value;
}

TEST_F(Cascade, theKeyedTableGivesEachKeyItsRulesInTheOrderTheyApply)
{
    Umo_StyleSheet* a = sheet();
    Umo_StyleSheet* b = sheet();
    std::vector<std::pair<std::uint32_t, Umo_Rule*>> written;
    for (std::uint32_t i = 0; i < 120; ++i) {
        std::uint32_t key = i % 7 == 0 ? 0 : (i % 41) * 1000 + 3;  // 0 and 35 other keys
        std::int32_t priority = 2000 + static_cast<std::int32_t>((i * 37) % 5);
        written.emplace_back(key, rule(i % 2 != 0 ? a : b, selects, priority, UmoProp_color, UmoType_none, 0, false,
                                       key, i % 3 == 0));
    }
    RuleIndex* index = nullptr;
    ASSERT_EQ(RuleIndex_build(&list, &index, keyOfFirstPart, nullptr), 0u);
    ASSERT_NE(index->lookup, nullptr);
    // Sequence numbers follow the sheets: every rule of a, then b.
    std::vector<std::uint32_t> sequenceOf(written.size());
    std::uint32_t sequence = 0;
    for (Umo_StyleSheet* s : {a, b})
        for (const Umo_Rule* r = s->firstRule; r != nullptr; r = r->next)
            for (std::size_t w = 0; w < written.size(); ++w)
                if (written[w].second == r)
                    sequenceOf[w] = sequence++;
    std::vector<std::uint32_t> keys{0, 7, 999999};
    for (auto& [key, r] : written)
        keys.push_back(key);
    for (std::uint32_t key : keys) {
        SCOPED_TRACE(key);
        std::vector<std::pair<std::int64_t, const Umo_Rule*>> wanted;
        for (std::size_t w = 0; w < written.size(); ++w)
            if (written[w].first == key)
                wanted.emplace_back(std::int64_t{written[w].second->priority} * 100000 + sequenceOf[w],
                                    written[w].second);
        std::sort(wanted.begin(), wanted.end());
        RuleIndexRun run = RuleIndex_run(index->lookup, key);
        ASSERT_EQ(run.count, wanted.size());
        for (std::uint32_t k = 0; k < run.count; ++k) {
            const RuleIndexEntry& e = index->lookup->entries[run.start + k];
            EXPECT_EQ(e.rule, wanted[k].second) << k;
            EXPECT_EQ(e.key, key);
        }
    }
    RuleIndex_free(index);
    for (long failAt = 1; failAt <= 4; ++failAt) {
        layouttest::HeapCounter fail(failAt);
        EXPECT_EQ(RuleIndex_build(&list, &index, keyOfFirstPart, nullptr), Err_outOfMemory);
        EXPECT_EQ(index, nullptr);
    }
}

}  // namespace

namespace {

// A rule of the given declarations in rule slot 1 (the element's
// presentational attributes), kept by the fixture.
struct SlotRule {
    std::deque<Umo_Property> properties;
    Umo_Rule rule{};
    void add(std::uint32_t id, std::uint16_t type, std::intptr_t data0 = 0)
    {
        properties.push_back(Umo_Property{id, type, 0, data0, 0, nullptr});
        Umo_Property* p = &properties.back();
        if (rule.lastProperty != nullptr)
            rule.lastProperty->next = p;
        else
            rule.firstProperty = p;
        rule.lastProperty = p;
    }
};

}  // namespace

// A column's style: the element's own rules only. The sheets, the parent and
// the finishing step have no part in it; "inherit" gives the default.
TEST_F(Cascade, boxesForRulesHoldOnlyTheElementsOwnRules)
{
    Umo_StyleSheet* s = sheet();
    rule(s, selects, 2005, UmoProp_textIndent, UmoType_length, 2);
    rule(s, selects, 2005, UmoProp_letterSpacing, UmoType_length, 5);
    parentValues = {{UmoProp_color, UmoType_colour, 0x112233}};
    compute();
    SlotRule attributes;
    attributes.add(UmoProp_textIndent, UmoType_length, 8);
    attributes.add(UmoProp_textAlign, UmoKw_right);
    tree.set(element, UmoProp_fontSize, UmoKw_larger);     // the style attribute (slot 2)
    tree.set(element, UmoProp_textAlign, UmoKw_center);    // after slot 1
    tree.set(element, UmoProp_wordSpacing, UmoKw_inherit);
    reinterpret_cast<Umo_GroupNode*>(element)->extras->ruleSlot[1] = &attributes.rule;

    LayoutBox* box = nullptr;
    ASSERT_EQ(LayoutBox_createForRules(&document, &box, element), 0u);
    std::uint32_t t = 0;
    std::intptr_t v[2] = {0, 0};
    LayoutBox_getProperty(box, UmoProp_textIndent, &t, v);
    EXPECT_EQ(t, UmoType_length);
    EXPECT_EQ(v[0], 8);  // the attribute, not the sheet's 2
    LayoutBox_getProperty(box, UmoProp_letterSpacing, &t, v);
    EXPECT_NE(t, UmoType_length);  // the sheet does not apply
    LayoutBox_getProperty(box, UmoProp_textAlign, &t, nullptr);
    EXPECT_EQ(t, UmoKw_center);
    LayoutBox_getProperty(box, UmoProp_fontSize, &t, nullptr);
    EXPECT_EQ(t, UmoKw_larger);  // not finished into a length
    LayoutBox_getProperty(box, UmoProp_color, &t, v);
    EXPECT_NE(v[0], 0x112233);   // no parent to inherit from
    EXPECT_EQ(LayoutBox_isOwn(box, UmoProp_wordSpacing), 0);  // "inherit" took the default
    EXPECT_EQ(LayoutBox_isOwn(box, UmoProp_textIndent), 1);
    EXPECT_EQ(LayoutBox_isOwnAboveLowest(box, UmoProp_textIndent), 1);
    EXPECT_EQ(LayoutBox_parentRef(box), nullptr);
    LayoutBox_release(box);

    Umo_Node* words = tree.text(element, u"words");
    box = reinterpret_cast<LayoutBox*>(1);
    EXPECT_EQ(LayoutBox_createForRules(&document, &box, words), Err_layoutNotElement);
    EXPECT_EQ(box, nullptr);
}

// A cell takes from its column what it has no own value for; the column's
// span never reaches it, nor a value the column no longer holds as its own.
TEST_F(Cascade, mergingCopiesOnlyTheOtherBoxsOwnValuesTheFirstLacks)
{
    compute();  // child: a cell with an own text-indent of 1
    LayoutBox_release(child);
    child = nullptr;
    tree.set(element, UmoProp_textIndent, UmoType_length, 1);
    ASSERT_EQ(LayoutBox_create(&document, &child, parent, element), 0u);

    Umo_Node* column = tree.element();
    tree.set(column, UmoProp_textIndent, UmoType_length, 8);
    tree.set(column, UmoProp_wordSpacing, UmoType_length, 7);
    tree.set(column, 97, UmoType_integer, 3);                  // its span
    tree.set(column, UmoProp_letterSpacing, UmoType_length, 4);
    tree.set(column, UmoProp_letterSpacing, UmoKw_inherit);    // no longer its own
    tree.set(column, UmoProp_backgroundColor, UmoType_colour, 0x00FF00);
    LayoutBox* columnBox = nullptr;
    ASSERT_EQ(LayoutBox_createForRules(&document, &columnBox, column), 0u);

    ASSERT_EQ(LayoutBox_mergeOwn(child, columnBox), 0u);
    EXPECT_EQ(value(UmoProp_textIndent), 1);
    EXPECT_EQ(value(UmoProp_wordSpacing), 7);
    EXPECT_EQ(LayoutBox_isOwn(child, UmoProp_wordSpacing), 1);
    EXPECT_EQ(value(UmoProp_backgroundColor), 0x00FF00);
    EXPECT_EQ(LayoutBox_isOwn(child, 97), 0);
    EXPECT_EQ(LayoutBox_isOwn(child, UmoProp_letterSpacing), 0);
    // A second merge changes nothing; the column's box is untouched.
    ASSERT_EQ(LayoutBox_mergeOwn(child, columnBox), 0u);
    EXPECT_EQ(value(UmoProp_wordSpacing), 7);
    std::intptr_t v[2] = {0, 0};
    LayoutBox_getProperty(columnBox, UmoProp_textIndent, nullptr, v);
    EXPECT_EQ(v[0], 8);
    LayoutBox_release(columnBox);
}

namespace {

// A pool keeps what the tags of its boxes are (the body, the root section):
// asked again, in any order and for tags whose kept places collide, and
// for a second dictionary whose ids name other tags, it answers as the
// dictionary does.
TEST(TagKinds, aPoolAnswersAsItsDictionary)
{
    NameDict* first = NameDict_create(nullptr);
    NameDict* second = NameDict_create(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<std::uint16_t> ids;
    for (int i = 0; i < 200; ++i) {
        std::u16string name = u"tag" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
        if (i == 70)
            name = u"BODY";
        if (i == 130)
            name = u"nimbosection";
        ids.push_back(NameDict_add(first, name.c_str()));
    }
    // In the second dictionary the same ids name other tags.
    ASSERT_EQ(NameDict_add(second, u"nimbosection"), ids[0]);
    for (int i = 1; i < 70; ++i)
        NameDict_add(second, (u"other" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + i / 26)))
                                 .c_str());
    ASSERT_EQ(NameDict_add(second, u"body"), ids[70]);
    StylePool* pool = StylePool_create();
    ASSERT_NE(pool, nullptr);
    auto expected = [](const NameDict* names, std::uint16_t id) {
        return (NameDict_idIs(names, id, "body") ? LayoutTagKind_body : 0u) |
               (NameDict_idIs(names, id, "nimbosection") ? LayoutTagKind_section : 0u);
    };
    for (int round = 0; round < 3; ++round) {
        for (const NameDict* names : {first, second, first}) {
            for (std::size_t k = 0; k < ids.size(); ++k) {
                std::uint16_t id = ids[(k * 7 + round) % ids.size()];
                EXPECT_EQ(LayoutBox_tagKinds(pool, names, id), expected(names, id)) << id;
            }
        }
    }
    EXPECT_EQ(LayoutBox_tagKinds(pool, first, ids[70]), LayoutTagKind_body);
    EXPECT_EQ(LayoutBox_tagKinds(pool, first, ids[130]), LayoutTagKind_section);
    // One id asked of each dictionary in turn.
    for (int turn = 0; turn < 2; ++turn) {
        EXPECT_EQ(LayoutBox_tagKinds(pool, first, ids[0]), 0u);
        EXPECT_EQ(LayoutBox_tagKinds(pool, second, ids[0]), LayoutTagKind_section);
    }
    EXPECT_EQ(LayoutBox_tagKinds(nullptr, second, ids[70]), LayoutTagKind_body);
    EXPECT_EQ(LayoutBox_tagKinds(pool, first, 0), 0u);
    EXPECT_EQ(LayoutBox_tagKinds(pool, first, 0x10000), 0u);
    StylePool_free(pool);
    NameDict_destroy(first);
    NameDict_destroy(second);
}

}  // namespace
