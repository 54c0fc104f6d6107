// Selector matching against a hand-built document tree: keys, classes, ids,
// combinators, pseudo-classes and pseudo-elements, and the selectors the
// parser drops matching nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "css/css_match.h"
#include "css/css_parser.h"
#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "runtime/name_dict.h"
#include "tests/css/css_support.h"
#include "tests/css/sheet_support.h"
#include "tests/support/alloc_failure.h"

namespace {

struct MatchCase {
    const char* id;
    const char* selector;
    const char* matched;  // labels in tree order, space separated
    std::uint32_t pseudoElement = 0;
};

class Matching : public SheetFixture, public testing::WithParamInterface<MatchCase> {
protected:
    // html > body > (h1#title, p.a "p1", text, p.a.b "p2", div.x "div1" >
    // div "div2" > (span "span1", a.b "a1"), span "span2", ul > (li "li1",
    // li "li2")).
    void buildTree()
    {
        Umo_Node* html = add(root, "html", "html");
        Umo_Node* body = add(html, "body", "body");
        add(body, "h1", "h1", {}, "title");
        add(body, "p", "p1", {".a"});
        Umo_Node* text = nullptr;
        ASSERT_EQ(Umo_Node_createText(doc, body, Umo_Insert_lastChild, &text, u"x", 1), 0u);
        Umo_Node_release(doc, text);
        add(body, "p", "p2", {".a", ".b"});
        Umo_Node* div1 = add(body, "div", "div1", {".x"});
        Umo_Node* div2 = add(div1, "div", "div2");
        add(div2, "span", "span1");
        add(div2, "a", "a1", {".b"});
        add(body, "span", "span2");
        Umo_Node* ul = add(body, "ul", "ul");
        add(ul, "li", "li1");
        add(ul, "li", "li2");
    }
    Umo_Node* add(Umo_Node* parent, const char* tag, const char* label, std::vector<const char*> classes = {},
                  const char* idText = nullptr)
    {
        std::u16string name(tag, tag + std::strlen(tag));
        std::uint16_t tagId = 0;
        EXPECT_EQ(Umo_Document_addNameN(doc, name.data(), static_cast<std::uint32_t>(name.size()), &tagId), 0u);
        Umo_Node* node = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, tagId, &node), 0u);
        for (const char* c : classes) {
            std::u16string cls(c, c + std::strlen(c));
            std::uint16_t id = 0;
            EXPECT_EQ(Umo_Document_addNameN(doc, cls.data(), static_cast<std::uint32_t>(cls.size()), &id), 0u);
            EXPECT_EQ(Umo_Group_addStyleId(doc, node, id), 0u);
        }
        if (idText != nullptr) {
            std::u16string t(idText, idText + std::strlen(idText));
            EXPECT_EQ(Umo_Group_setIdText(doc, node, t.data(), static_cast<std::uint32_t>(t.size())), 0u);
        }
        nodes_.emplace_back(label, node);
        return node;
    }
    void TearDown() override
    {
        for (auto& [label, node] : nodes_)
            Umo_Node_release(doc, node);
        SheetFixture::TearDown();
    }
    static std::uint32_t hoverA1(void* data, Umo_Node* node)
    {
        return node == static_cast<Matching*>(data)->find("a1") ? std::uint32_t{CssPseudo_hover} : 0u;
    }
    Umo_Node* find(const std::string& label)
    {
        for (auto& [l, n] : nodes_)
            if (l == label)
                return n;
        return nullptr;
    }
    std::vector<std::pair<std::string, Umo_Node*>> nodes_;
};

TEST_P(Matching, Tree)
{
    const MatchCase& c = GetParam();
    Umo_StyleSheet* sheet = parse(std::string(c.selector) + " { color: red }");
    buildTree();
    CssMatcher matcher;
    ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
    matcher.state = hoverA1;
    matcher.stateData = this;
    std::string matched;
    Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
    for (auto& [label, node] : nodes_) {
        if (rule != nullptr && CssMatcher_matches(&matcher, rule, node, c.pseudoElement)) {
            if (!matched.empty())
                matched += " ";
            matched += label;
        }
    }
    EXPECT_EQ(matcher.error, 0u);
    CssMatcher_final(&matcher);
    Umo_StyleSheet_release(sheet);
    EXPECT_EQ(matched, c.matched) << c.selector;
}

const MatchCase kMatchCases[] = {
    {"type", "span", "span1 span2"},
    {"attributeSelectorMatchesNothing", "a[href] span", ""},
    {"unknownPseudoMatchesNothing", "p:foo span", ""},
    {"descendant", "div span", "span1"},
    {"descendantBacktracks", "div.x span", "span1"},
    {"descendantChain", "div div span", "span1"},
    {"descendantTooDeep", "div div div span", ""},
    {"childRuleDropped", "body > span", ""},
    {"adjacent", "h1 + p", "p1"},
    {"adjacentSkipsText", "p + p", "p2"},
    {"adjacentThenDescendant", "p + div span", "span1"},
    {"class", ".a", "p1 p2"},
    {"twoClasses", ".b.a", "p2"},
    {"classAnyTag", ".b", "p2 a1"},
    {"typeAndClass", "a.b", "a1"},
    {"id", "#title", "h1"},
    {"typeAndId", "h1#title", "h1"},
    {"wrongTypeWithId", "p#title", ""},
    {"firstChild", "li:first-child", "li1"},
    {"hoverState", ".b:hover", "a1"},
    {"linkWithoutLink", "a:link", ""},
    {"universal", "*", "html body h1 p1 p2 div1 div2 span1 a1 span2 ul li1 li2"},
    {"universalDescendant", "ul *", "li1 li2"},
    {"pseudoElementNotAsked", "p:first-line", ""},
    {"pseudoElementAsked", "p:first-line", "p1 p2", CssPseudo_firstLine},
    {"otherPseudoElement", "p:first-line", "", CssPseudo_before},
    {"plainRuleNotForPseudoElement", "p", "", CssPseudo_firstLine},
    {"unknownTag", "blink", ""},
};
INSTANTIATE_TEST_SUITE_P(Css, Matching, testing::ValuesIn(kMatchCases),
                         caseName);

// The ancestor filter rejects rules whose ancestor compounds name what no
// ancestor carries; whatever it lets through is decided by the walk. Every
// selector matches the same elements with the filter, with a filter so
// narrow that every name collides (all its answers are false positives) and
// without it, asked in tree order and in reverse (the filter made anew for
// every element).
class AncestorFilter : public Matching {
protected:
    // html > body > (div#main.page > (div.section "sec1" > (h2 "h2", p.note
    // "p1", div.example "ex1" > pre "pre" > span.k "k1"), div.section.alt
    // "sec2" > (h3 "h3", ul "ul" > li.item "li" > a.ref "a")), div#side >
    // (p "p2" > span.k "k2", h3 "h3b", p "p3")).
    void buildPage()
    {
        Umo_Node* body = add(add(root, "html", "html"), "body", "body");
        Umo_Node* main = add(body, "div", "main", {".page"}, "main");
        Umo_Node* sec1 = add(main, "div", "sec1", {".section"});
        add(sec1, "h2", "h2");
        add(sec1, "p", "p1", {".note"});
        add(add(add(sec1, "div", "ex1", {".example"}), "pre", "pre"), "span", "k1", {".k"});
        Umo_Node* sec2 = add(main, "div", "sec2", {".section", ".alt"});
        add(sec2, "h3", "h3");
        add(add(add(sec2, "ul", "ul"), "li", "li", {".item"}), "a", "a", {".ref"});
        Umo_Node* side = add(body, "div", "side", {}, "side");
        add(add(side, "p", "p2"), "span", "k2", {".k"});
        add(side, "h3", "h3b");
        add(side, "p", "p3");
    }
    // The labels of the elements rule selects, in tree order, asked in tree
    // order or in reverse.
    std::string selected(CssMatcher* matcher, const Umo_Rule* rule, bool reverse)
    {
        std::vector<std::string> hits(nodes_.size());
        for (std::size_t k = 0; k < nodes_.size(); ++k) {
            std::size_t i = reverse ? nodes_.size() - 1 - k : k;
            if (CssMatcher_matches(matcher, rule, nodes_[i].second, 0))
                hits[i] = nodes_[i].first;
        }
        std::string out;
        for (const std::string& h : hits)
            if (!h.empty())
                out += (out.empty() ? "" : " ") + h;
        return out;
    }
};

const std::pair<const char*, const char*> kFilterCases[] = {
    {"div.section span", "k1"},
    {"#main span.k", "k1"},
    {"#side span.k", "k2"},
    {".example pre span", "k1"},
    {".alt li a", "a"},
    {"div.section.alt a.ref", "a"},
    {".alt .example span", ""},          // both names exist, never on one chain
    {"#nowhere span", ""},               // a name no element carries
    {"div#nowhere span", ""},            // a name the dictionary lacks
    {"div.section span#nowhere", ""},
    {"h2 .k", ""},                       // a sibling's name is no ancestor's
    {"body div div pre", "pre"},
    {"div div div span", "k1"},
    {"div div div div span", ""},        // one div too many
    {"html body #side p", "p2 p3"},
    {"html.x body p", ""},
    {"* span", "k1 k2"},
    {"ul *", "li a"},
    {"p span.k", "k2"},
    {"h3 + p", "p3"},
    {"h2 + p.note", "p1"},
    {"#side h3 + p", "p3"},
    {"#main h3 + p", ""},
    {".section h2 + p", "p1"},
    {"h2 + p span", ""},                 // the sibling compound is not an ancestor
    {"p + div span", "k1"},
    {"h2 + div span", ""},              // the div follows the p, not the h2
    {"#side > p", ""},                   // the parser drops child combinators
    {"div:not(.alt) a", ""},             // and :not
    {"a[href] span", ""},                // and attribute selectors
    {".page.section span", ""},
    {"#main.page .ref", "a"},
};

TEST_F(AncestorFilter, SameMatchesAsThePlainWalk)
{
    const auto& cases = kFilterCases;
    // A sheet each: the parser drops the selectors it does not support.
    std::vector<Umo_StyleSheet*> sheets;
    for (const auto& c : cases)
        sheets.push_back(parse(std::string(c.first) + " { color: red }"));
    buildPage();
    struct Variant {
        const char* name;
        std::uint32_t noFilter;
        std::uint32_t mask;  // 0: the full mask
    } variants[] = {{"filter", 0, 0}, {"everyNameCollides", 0, 1}, {"plainWalk", 1, 0}};
    for (const Variant& v : variants) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(v.name) + (reverse ? " reverse" : ""));
            CssMatcher matcher;
            ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
            matcher.noFilter = v.noFilter;
            if (v.mask != 0)
                matcher.filterMask = v.mask;
            for (std::size_t i = 0; i < std::size(cases); ++i) {
                Umo_Rule* rule = Umo_StyleSheet_firstRule(sheets[i]);
                EXPECT_EQ(rule != nullptr ? selected(&matcher, rule, reverse) : "", cases[i].second) << cases[i].first;
            }
            EXPECT_EQ(matcher.error, 0u);
            CssMatcher_final(&matcher);
        }
    }
    for (Umo_StyleSheet* sheet : sheets)
        Umo_StyleSheet_release(sheet);
}

// The cascade's way: every rule asked of one element in one list. The same
// elements match as asked one rule at a time, with the filter, with every
// name colliding and without the filter, elements in tree order and in
// reverse.
TEST_F(AncestorFilter, AListPerElementSelectsWhatSingleCallsSelect)
{
    std::vector<Umo_StyleSheet*> sheets;
    std::vector<const Umo_Rule*> rules;
    for (const auto& c : kFilterCases) {
        sheets.push_back(parse(std::string(c.first) + " { color: red }"));
        rules.push_back(Umo_StyleSheet_firstRule(sheets.back()));
    }
    buildPage();
    struct Variant {
        const char* name;
        std::uint32_t noFilter;
        std::uint32_t mask;  // 0: the full mask
    } variants[] = {{"filter", 0, 0}, {"everyNameCollides", 0, 1}, {"plainWalk", 1, 0}};
    for (const Variant& v : variants) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(std::string(v.name) + (reverse ? " reverse" : ""));
            CssMatcher matcher;
            ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
            matcher.noFilter = v.noFilter;
            if (v.mask != 0)
                matcher.filterMask = v.mask;
            std::vector<std::string> hits(rules.size());
            for (std::size_t k = 0; k < nodes_.size(); ++k) {
                std::size_t i = reverse ? nodes_.size() - 1 - k : k;
                std::vector<std::uint8_t> got(rules.size(), 7);
                CssMatcher_matchList(&matcher, rules.data(), static_cast<std::uint32_t>(rules.size()),
                                     nodes_[i].second, got.data());
                for (std::size_t r = 0; r < rules.size(); ++r) {
                    ASSERT_LE(got[r], 1u);
                    if (got[r] != 0)
                        hits[r] += nodes_[i].first + " ";
                }
            }
            for (std::size_t r = 0; r < rules.size(); ++r) {
                std::string want;
                std::istringstream labels(kFilterCases[r].second);
                std::vector<std::string> inOrder;
                for (std::string l; labels >> l;)
                    inOrder.push_back(l);
                if (reverse)
                    std::reverse(inOrder.begin(), inOrder.end());
                for (const std::string& l : inOrder)
                    want += l + " ";
                EXPECT_EQ(hits[r], want) << kFilterCases[r].first;
            }
            EXPECT_EQ(matcher.error, 0u);
            CssMatcher_final(&matcher);
        }
    }
    for (Umo_StyleSheet* sheet : sheets)
        Umo_StyleSheet_release(sheet);
}

// Each list is a new cascade of its element: the same rules in the same
// order, asked again of the same element after the tree changed, see the
// change (an ancestor's new class, a sibling put before it), and a single
// call after a list does not take the list's filter for its own.
TEST_F(AncestorFilter, EachListSeesTheTreeAsItIsNow)
{
    Umo_StyleSheet* sheet = parse(".on span.k { color: red } div span { color: red } h3 + p { color: red }");
    buildPage();
    Umo_Rule* onK = Umo_StyleSheet_firstRule(sheet);
    Umo_Rule* divSpan = Umo_StyleSheet_nextRule(sheet, onK);
    Umo_Rule* h3p = Umo_StyleSheet_nextRule(sheet, divSpan);
    const Umo_Rule* rules[] = {onK, divSpan, h3p};
    Umo_Node* k2 = find("k2");
    Umo_Node* p3 = find("p3");
    CssMatcher matcher;
    ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
    std::uint8_t got[3];
    CssMatcher_matchList(&matcher, rules, 3, k2, got);
    EXPECT_EQ(std::string({char('0' + got[0]), char('0' + got[1]), char('0' + got[2])}), "010");
    std::uint16_t on = 0;
    ASSERT_EQ(Umo_Document_addNameN(doc, u".on", 3, &on), 0u);
    ASSERT_EQ(Umo_Group_addStyleId(doc, find("p2"), on), 0u);
    CssMatcher_matchList(&matcher, rules, 3, k2, got);
    EXPECT_EQ(std::string({char('0' + got[0]), char('0' + got[1]), char('0' + got[2])}), "110");
    CssMatcher_matchList(&matcher, rules, 3, p3, got);
    EXPECT_EQ(got[2], 1);
    Umo_Node* between = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, p3, Umo_Insert_before, static_cast<const Umo_GroupNode*>(static_cast<void*>(k2))->tag,
                              &between), 0u);
    CssMatcher_matchList(&matcher, rules, 3, p3, got);
    EXPECT_EQ(got[2], 0) << "a span now stands before it";
    Umo_Node_release(doc, between);
    // A single call for an element a list asked about.
    CssMatcher_matchList(&matcher, rules, 3, k2, got);
    EXPECT_EQ(CssMatcher_matches(&matcher, onK, find("k1"), 0), 0);
    EXPECT_EQ(CssMatcher_matches(&matcher, onK, k2, 0), 1);
    EXPECT_EQ(matcher.error, 0u);
    CssMatcher_final(&matcher);
    Umo_StyleSheet_release(sheet);
}

// Out of memory while the pass learns its rules or splits their keys: a
// rule then matches by the walk alone, or the matcher reports the failure;
// it never drops a match silently.
TEST_F(AncestorFilter, AllocationFailures)
{
    std::vector<Umo_StyleSheet*> sheets;
    for (const auto& c : kFilterCases)
        sheets.push_back(parse(std::string(c.first) + " { color: red }"));
    buildPage();
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        CssMatcher matcher;
        ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
        AllocFailure_arm(n, true);
        std::vector<std::string> got;
        for (std::size_t i = 0; i < std::size(kFilterCases); ++i) {
            Umo_Rule* rule = Umo_StyleSheet_firstRule(sheets[i]);
            got.push_back(rule != nullptr ? selected(&matcher, rule, false) : "");
        }
        bool injected = AllocFailure_disarm();
        if (matcher.error == 0) {
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i], kFilterCases[i].second) << kFilterCases[i].first;
        }
        CssMatcher_final(&matcher);
        if (!injected || n > 500)
            break;
    }
    for (Umo_StyleSheet* sheet : sheets)
        Umo_StyleSheet_release(sheet);
}

// A kept matcher serves the cascades of later layouts, after scripts
// changed the tree: a filter made for an element is not trusted in another
// cascade of the same element, whether it asks its first rule again or its
// own names changed and it asks other rules.
TEST_F(AncestorFilter, AnotherCascadeOfTheElementSeesTheChangedTree)
{
    Umo_StyleSheet* sheet = parse(".on span.k { color: red } .off span.m { color: red } div span { color: red }");
    buildPage();
    Umo_Rule* onK = Umo_StyleSheet_firstRule(sheet);
    Umo_Rule* offM = Umo_StyleSheet_nextRule(sheet, onK);
    Umo_Rule* divSpan = Umo_StyleSheet_nextRule(sheet, offM);
    Umo_Node* k2 = find("k2");
    auto addClass = [this](Umo_Node* node, const char16_t* name) {
        std::uint16_t id = 0;
        ASSERT_EQ(Umo_Document_addNameN(doc, name, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(name)),
                                         &id), 0u);
        ASSERT_EQ(Umo_Group_addStyleId(doc, node, id), 0u);
    };
    CssMatcher matcher;
    ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
    EXPECT_EQ(CssMatcher_matches(&matcher, onK, k2, 0), 0);
    EXPECT_EQ(CssMatcher_matches(&matcher, divSpan, k2, 0), 1);
    addClass(find("p2"), u".on");
    EXPECT_EQ(CssMatcher_matches(&matcher, onK, k2, 0), 1) << "the first rule asked again";
    EXPECT_EQ(CssMatcher_matches(&matcher, divSpan, k2, 0), 1);
    addClass(find("side"), u".off");
    addClass(k2, u".m");  // the element's next cascade asks the rules of .m first
    EXPECT_EQ(CssMatcher_matches(&matcher, offM, k2, 0), 1) << "its own names changed";
    // The previous sibling found in one cascade is looked for again in the next.
    Umo_StyleSheet* adjacent = parse("h3 + p { color: red }");
    CssMatcher_final(&matcher);
    ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
    Umo_Rule* h3p = Umo_StyleSheet_firstRule(adjacent);
    Umo_Node* p3 = find("p3");
    EXPECT_EQ(CssMatcher_matches(&matcher, h3p, p3, 0), 1);
    Umo_Node* between = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, p3, Umo_Insert_before, static_cast<const Umo_GroupNode*>(static_cast<void*>(k2))->tag,
                              &between), 0u);
    EXPECT_EQ(CssMatcher_matches(&matcher, h3p, p3, 0), 0) << "a span now stands before it";
    Umo_Node_release(doc, between);
    Umo_StyleSheet_release(adjacent);
    EXPECT_EQ(matcher.error, 0u);
    CssMatcher_final(&matcher);
    Umo_StyleSheet_release(sheet);
}

// Importers select their groups by style ids of their own numbering: an id
// part's key beyond the dictionary selects the groups carrying that id in
// their style-id lists; a key the dictionary knows keeps its name's meaning.
class StyleIds : public SheetFixture {};

TEST_F(StyleIds, IdPartsSelectTheGroupsCarryingTheirStyleId)
{
    NameDict* names = Umo_Document_getNameDict(doc);
    ASSERT_NE(names, nullptr);
    const std::uint32_t count = names->keywordCount + names->addedCount;
    std::uint16_t div = 0, divq = 0, dotq = 0;
    ASSERT_EQ(Umo_Document_addNameN(doc, u"div", 3, &div), 0u);
    ASSERT_EQ(Umo_Document_addNameN(doc, u"div.q", 5, &divq), 0u);
    ASSERT_EQ(Umo_Document_addNameN(doc, u".q", 2, &dotq), 0u);
    const std::uint32_t beyond = count + 500, huge = 70000;
    struct Case {
        const char* name;
        std::uint32_t key;          // the rule's id part
        std::vector<std::uint32_t> carried;  // style ids of the group
        std::uint16_t tag;
        bool selected;
    } cases[] = {
        {"beyondTheDictionary", beyond, {3, beyond}, 0, true},
        {"beyondTheDictionaryNotCarried", beyond, {beyond + 1}, 0, false},
        {"aboveSixteenBits", huge, {huge}, 0, true},
        {"nameNotByItsNumber", div, {div}, 0, false},
        {"singleNameAsTag", div, {}, div, true},
        {"singleNameNeither", div, {beyond}, 0, false},
        {"compoundNotByItsNumber", divq, {divq}, 0, false},
        {"compoundByItsNames", divq, {dotq}, div, true},
    };
    CssMatcher matcher;
    ASSERT_EQ(CssMatcher_init(&matcher, doc), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Umo_Node* node = nullptr;
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, c.tag, &node), 0u);
        for (std::uint32_t id : c.carried)
            ASSERT_EQ(Umo_Group_addStyleId(doc, node, id), 0u);
        Umo_Rule* rule = nullptr;
        ASSERT_EQ(Umo_Rule_create(&rule), 0u);
        ASSERT_EQ(Umo_Rule_addIdPart(rule, c.key), 0u);
        EXPECT_EQ(CssMatcher_matches(&matcher, rule, node, 0), c.selected ? 1 : 0);
        Umo_Rule_free(rule);
        Umo_Node_release(doc, node);
    }
    EXPECT_EQ(matcher.error, 0u);
    CssMatcher_final(&matcher);
}

// The root section stands for the body: rules naming the html element above
// the body reach it, through the page's own html element when it wrote one.
// (Rules of the child combinator are dropped by the parser: "html > body"
// selects nothing anywhere.)
class SectionMatching : public Matching {
protected:
    std::string matchedBy(const char* selector)
    {
        Umo_StyleSheet* sheet = parse(std::string(selector) + " { color: red }");
        CssMatcher matcher;
        EXPECT_EQ(CssMatcher_init(&matcher, doc), 0u);
        std::string matched;
        Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
        for (auto& [label, node] : nodes_)
            if (rule != nullptr && CssMatcher_matches(&matcher, rule, node, 0)) {
                matched += matched.empty() ? "" : " ";
                matched += label;
            }
        EXPECT_EQ(matcher.error, 0u);
        CssMatcher_final(&matcher);
        Umo_StyleSheet_release(sheet);
        return matched;
    }
};

TEST_F(SectionMatching, HtmlRulesAboveTheBodyReachTheSection)
{
    // A page without html and body tags: nimbosection > p.
    Umo_Node* section = add(root, "nimbosection", "section");
    add(section, "p", "p");
    add(root, "html", "unrelated");  // the word must be known, as a rule naming it makes it
    const std::pair<const char*, const char*> cases[] = {
        {"html body", "section"}, {"* body", "section"}, {"html.x body", ""}, {"div body", ""},
        {"p html body", ""},      {"html body p", "p"},  {"html p", "p"},      {"body", "section"},
    };
    for (const auto& [selector, expected] : cases)
        EXPECT_EQ(matchedBy(selector), expected) << selector;
}

TEST_F(SectionMatching, ThePagesHtmlElementIsTheOneAbove)
{
    // nimbosection > html.x > body: the written html element carries the class.
    Umo_Node* section = add(root, "nimbosection", "section");
    Umo_Node* html = add(section, "html", "html", {".x"});
    add(html, "body", "body");
    const std::pair<const char*, const char*> cases[] = {
        {"html body", "section body"}, {"html.x body", "section body"}, {"html.y body", ""},
        {"html", "html"},
    };
    for (const auto& [selector, expected] : cases)
        EXPECT_EQ(matchedBy(selector), expected) << selector;
}

}  // namespace
