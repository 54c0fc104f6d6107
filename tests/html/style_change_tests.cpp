// A pass computes every box afresh: a class or a style attribute changed
// since the last pass, or a style sheet added late, shows in the next one,
// in the changed element and in what inherits from it. Siblings of the same
// names that take each other's matched rules still get their own style
// where a rule or an attribute tells them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "css/css_parser.h"
#include "engine/document/doc_nav.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"
#include "html_page_fixture.h"
#include "platform/heap.h"

namespace {

// The text colour of the last box a pass computed for each element.
struct Computed {
    std::map<Umo_Node*, Colour> colour;
    static void onBox(void* data, Umo_Node* node, const LayoutBox* box)
    {
        static_cast<Computed*>(data)->colour[node] = LayoutBox_getColour(box, UmoProp_color, 0);
    }
};

class StyleChangeFixture : public HtmlPageFixture {
protected:
    void parse(const std::string& html) { parsePage(html, u"file:///style-change.html"); }

    // One pass over the document, its boxes recorded.
    void layout(Computed* computed)
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        LayoutBoxObserver observer{Computed::onBox, computed};
        LayoutBox_setObserver(ctx, &observer);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        LayoutBox_setObserver(ctx, nullptr);
        ASSERT_EQ(e, 0u);
    }

    Umo_Node* byId(const char* name)
    {
        Umo_Node* found = nullptr;
        const std::string text(name);
        const std::u16string wanted(text.begin(), text.end());
        EXPECT_EQ(DocNav_findByIdOrName(doc, &found, 0, wanted.c_str(), 0), 0u) << name;
        if (found != nullptr)
            Umo_Node_release(doc, found);  // the root holds the tree
        return found;
    }
};

struct ChangeCase {
    const char* id;
    // Changes the element p (inside a table cell) of the page below.
    void (*change)(EngineContext* ctx, Umo_Document* doc, Umo_Node* p);
    Colour after;
};

const char k_page[] = "<html><head><style>p{color:#0000ff} .hot{color:#ff0000}</style></head><body>"
                      "<table><tr><td><p id=p>text <b>bold</b></p></table></body></html>";

void addClass(EngineContext*, Umo_Document* doc, Umo_Node* p)
{
    Umo_Node_addRef(doc, p);  // the attribute setters take a held node
    EXPECT_EQ(Umo_Group_addClass(doc, p, u"hot"), 0u);
    Umo_Node_release(doc, p);
}

void setStyleAttribute(EngineContext*, Umo_Document* doc, Umo_Node* p)
{
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    const std::u16string text = u"color:#00ff00";
    ASSERT_EQ(Css_parseStyleAttribute(text.data(), text.size(), rule), 0u);
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    ASSERT_EQ(Umo_Group_putRuleSlot(doc, p, 2, rule), 0u);
    Umo_writeUnlock(doc);
}

void addSheet(EngineContext* ctx, Umo_Document* doc, Umo_Node*)
{
    Umo_StyleSheet* sheet = nullptr;
    ASSERT_EQ(Umo_StyleSheet_create(ctx, UmoOrigin_author, &sheet), 0u);
    const std::u16string text = u"td p{color:#808000}";
    ASSERT_EQ(Css_parseSheet(ctx, doc, nullptr, text.data(), text.size(), sheet), 0u);
    ASSERT_EQ(Umo_Document_addStyleSheet(doc, sheet), 0u);
}

const ChangeCase k_changes[] = {
    {"class_added", addClass, {0xFF, 0, 0, 0xFF}},
    {"style_attribute_set", setStyleAttribute, {0, 0xFF, 0, 0xFF}},
    {"sheet_added_late", addSheet, {0x80, 0x80, 0, 0xFF}},
};

class StyleChange : public StyleChangeFixture, public ::testing::WithParamInterface<ChangeCase> {};

// What a script or a late sheet changes shows in the next pass, for the
// element and for the child that inherits its colour.
TEST_P(StyleChange, ShowsInTheNextPass)
{
    const ChangeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(parse(k_page));
    Umo_Node* p = byId("p");
    ASSERT_NE(p, nullptr);
    Umo_Node* b = Umo_Node_firstChildLink(p);
    while (b != nullptr && !Umo_Node_isGroup(b))
        b = Umo_Node_nextLink(b);
    ASSERT_NE(b, nullptr);
    Computed first;
    ASSERT_NO_FATAL_FAILURE(layout(&first));
    EXPECT_EQ(first.colour[p].b, 0xFF);
    ASSERT_NO_FATAL_FAILURE(c.change(ctx, doc, p));
    Computed second;
    ASSERT_NO_FATAL_FAILURE(layout(&second));
    for (Umo_Node* n : {p, b}) {
        const Colour got = second.colour[n];
        EXPECT_EQ(got.r, c.after.r);
        EXPECT_EQ(got.g, c.after.g);
        EXPECT_EQ(got.b, c.after.b);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StyleChange, ::testing::ValuesIn(k_changes),
                         [](const ::testing::TestParamInfo<ChangeCase>& row) { return row.param.id; });

// Every name of a class attribute becomes a style id of its element, in
// order and with its repeats, however many names it holds: the last of 70
// names colours the paragraph.
TEST_F(StyleChangeFixture, EveryClassNameIsAStyleId)
{
    std::string names;
    for (int i = 0; i < 70; ++i) {
        names += 'c';
        names += std::to_string(i % 50);
        names += i % 3 == 0 ? "  " : " ";
    }
    names += "hot";
    // The next paragraphs repeat names just seen, one the start of another.
    std::string page = "<style>p{color:#0000ff} .hot{color:#ff0000}</style><p id=p class='";
    page += names;
    page += "'>text</p><p id=q class='c10 c1 c1'>x</p><p id=r class='c1 hot c10'>y</p>";
    ASSERT_NO_FATAL_FAILURE(parse(page));
    auto idOf = [&](const std::string& name) {
        std::string dotted(1, '.');
        dotted += name;
        const std::u16string text(dotted.begin(), dotted.end());
        std::uint16_t id = 0;
        EXPECT_EQ(Umo_Document_addName(doc, text.c_str(), &id), 0u);
        return std::uint32_t{id};
    };
    auto idsOf = [&](Umo_Node* element) {
        Umo_Node_addRef(doc, element);
        std::uint32_t* ids = nullptr;
        EXPECT_EQ(Umo_Group_getStyleIds(doc, element, &ids), 0u);
        Umo_Node_release(doc, element);
        std::vector<std::uint32_t> got;
        for (std::uint32_t* q = ids; q != nullptr && *q != 0; ++q)
            got.push_back(*q);
        Heap_free(ids);
        return got;
    };
    auto sorted = [](std::vector<std::uint32_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    Umo_Node* p = byId("p");
    ASSERT_NE(p, nullptr);
    std::vector<std::uint32_t> wanted;
    for (int i = 0; i < 70; ++i)
        wanted.push_back(idOf(std::string(1, 'c') += std::to_string(i % 50)));
    wanted.push_back(idOf("hot"));
    EXPECT_EQ(idsOf(p), sorted(wanted));
    EXPECT_EQ(idsOf(byId("q")), sorted({idOf("c10"), idOf("c1"), idOf("c1")}));
    EXPECT_EQ(idsOf(byId("r")), sorted({idOf("c1"), idOf("hot"), idOf("c10")}));
    Computed computed;
    ASSERT_NO_FATAL_FAILURE(layout(&computed));
    EXPECT_EQ(computed.colour[p].r, 0xFF);
    EXPECT_EQ(computed.colour[byId("r")].r, 0xFF);
    EXPECT_EQ(computed.colour[byId("q")].b, 0xFF);
}

// The colours of the elements inside the element of id "box", in document
// order, as letters: r, g, b for red, green and blue, k for black, ? else.
std::string colourLetters(const Computed& computed, Umo_Node* box)
{
    std::string letters;
    std::vector<Umo_Node*> stack;
    for (Umo_Node* c = Umo_Node_firstChildLink(box); c != nullptr; c = Umo_Node_nextLink(c))
        stack.push_back(c);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        Umo_Node* n = stack.back();
        stack.pop_back();
        if (!Umo_Node_isGroup(n))
            continue;
        auto found = computed.colour.find(n);
        char letter = '-';
        if (found != computed.colour.end()) {
            const Colour& c = found->second;
            letter = c.r == 0xFF && c.g == 0 && c.b == 0   ? 'r'
                     : c.r == 0 && c.g == 0xFF && c.b == 0 ? 'g'
                     : c.r == 0 && c.g == 0 && c.b == 0xFF ? 'b'
                     : c.r == 0 && c.g == 0 && c.b == 0    ? 'k'
                                                           : '?';
        }
        letters += letter;
        std::vector<Umo_Node*> children;
        for (Umo_Node* c = Umo_Node_firstChildLink(n); c != nullptr; c = Umo_Node_nextLink(c))
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return letters;
}

struct SiblingCase {
    const char* id;
    const char* sheet;
    const char* content;  // inside <div id=box>
    const char* colours;  // colourLetters of the box
};

// Siblings of one tag and class list, most without an id: each pair differs
// in what one rule or attribute reads of the element itself.
const SiblingCase k_siblings[] = {
    {"first_child", "p{color:#0000ff} div p:first-child{color:#ff0000}", "<p>a</p><p>b</p><p>c</p>", "rbb"},
    {"after_a_heading", "p{color:#0000ff} h2 + p{color:#ff0000} h2{color:#000000}",
     "<p>a</p><h2>h</h2><p>b</p><p>c</p>", "bkrb"},
    {"link_or_not", "a{color:#0000ff} a:link{color:#ff0000}", "<a>x</a><a href=y>y</a><a>z</a>", "brb"},
    {"style_attribute", "span{color:#0000ff}", "<span>a</span><span style='color:#ff0000'>b</span><span>c</span>",
     "brb"},
    {"presentational_attribute", "div{color:#0000ff}", "<font>a</font><font color='#ff0000'>b</font><font>c</font>",
     "brb"},
    {"classes", ".kwd{color:#ff0000} .pln{color:#0000ff}",
     "<pre><span class=kwd>if</span><span class=pln> </span><span class=kwd>x</span><span class='kwd pln'>y</span>"
     "<span class=pln>z</span></pre>",
     "krbrbb"},
    {"an_id", "span{color:#0000ff} #z{color:#ff0000}", "<span>a</span><span id=z>b</span><span>c</span>", "brb"},
    {"cousins", "span{color:#0000ff} .one span{color:#ff0000}",
     "<div class=one><span>a</span></div><div><span>b</span></div><div class=one><span>c</span></div>", "krkbkr"},
    {"inherited_from_parents", "div{color:#0000ff} .one{color:#ff0000}",
     "<div class=one><b>a</b><b>b</b></div><div><b>c</b><b>d</b></div>", "rrrbbb"},
    // Children of like siblings: a rule that tells the parents apart tells
    // their children apart.
    {"parent_first_child", "div{color:#000000} span{color:#0000ff} .c:first-child span{color:#ff0000}",
     "<div class=c><span>a</span></div><div class=c><span>b</span></div><div class=c><span>c</span></div>",
     "krkbkb"},
    {"parent_after_a_heading", "div,h2{color:#000000} span{color:#0000ff} h2 + div span{color:#ff0000}",
     "<div><span>a</span></div><h2>h</h2><div><span>b</span></div><div><span>c</span></div>", "kbkkrkb"},
    {"parent_link_or_not", "a{color:#000000} span{color:#0000ff} a:link span{color:#ff0000}",
     "<a href=x><span>a</span></a><a><span>b</span></a><a href=y><span>c</span></a>", "krkbkr"},
    {"parent_id", "div{color:#000000} span{color:#0000ff} #d span{color:#ff0000}",
     "<div><span>a</span></div><div id=d><span>b</span></div><div><span>c</span></div>", "kbkrkb"},
    {"rows", "table,tbody,tr{color:#000000} td{color:#0000ff} .odd td{color:#ff0000} tr:first-child td{color:#00ff00}",
     "<table><tbody><tr class=odd><td>a</td><td>b</td></tr><tr><td>c</td></tr><tr class=odd><td>d</td></tr>"
     "<tr><td>e</td></tr></tbody></table>",
     "kkkggkbkrkb"},
};

class SiblingStyles : public StyleChangeFixture, public ::testing::WithParamInterface<SiblingCase> {};

TEST_P(SiblingStyles, EachSiblingGetsItsOwnStyle)
{
    const SiblingCase& c = GetParam();
    std::string page = "<html><head><style>";
    page += c.sheet;
    page += "</style></head><body><div id=box>";
    page += c.content;
    page += "</div></body></html>";
    ASSERT_NO_FATAL_FAILURE(parse(page));
    Umo_Node* box = byId("box");
    ASSERT_NE(box, nullptr);
    Computed computed;
    ASSERT_NO_FATAL_FAILURE(layout(&computed));
    EXPECT_EQ(colourLetters(computed, box), c.colours);
}

INSTANTIATE_TEST_SUITE_P(Pass, SiblingStyles, ::testing::ValuesIn(k_siblings),
                         [](const ::testing::TestParamInfo<SiblingCase>& row) { return row.param.id; });

// A class a script gives one of several like siblings after a pass shows
// in the next pass on that sibling alone.
TEST_F(StyleChangeFixture, AClassGivenToOneOfLikeSiblingsShowsOnItAlone)
{
    ASSERT_NO_FATAL_FAILURE(parse("<style>p{color:#0000ff} .hot{color:#ff0000}</style>"
                                  "<div id=box><p>a</p><p>b</p><p>c</p></div>"));
    Umo_Node* box = byId("box");
    ASSERT_NE(box, nullptr);
    Computed first;
    ASSERT_NO_FATAL_FAILURE(layout(&first));
    EXPECT_EQ(colourLetters(first, box), "bbb");
    Umo_Node* second = Umo_Node_firstChildLink(box);
    while (second != nullptr && !Umo_Node_isGroup(second))
        second = Umo_Node_nextLink(second);
    ASSERT_NE(second, nullptr);
    second = Umo_Node_nextLink(second);
    while (second != nullptr && !Umo_Node_isGroup(second))
        second = Umo_Node_nextLink(second);
    ASSERT_NE(second, nullptr);
    ASSERT_NO_FATAL_FAILURE(addClass(ctx, doc, second));
    Computed next;
    ASSERT_NO_FATAL_FAILURE(layout(&next));
    EXPECT_EQ(colourLetters(next, box), "brb");
}

}  // namespace
