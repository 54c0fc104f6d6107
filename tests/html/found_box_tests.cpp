// The box the document layer finds for an element outside a layout pass
// (Umo_Node_findLayoutBox, as hit tests and in-place updates ask for it)
// against the box a pass computes for the same element, on real pages
// parsed by the HTML importer with their style sheets: every value and flag
// must be the same, and the found box must stand on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "css/css_parser.h"
#include "engine/document/doc_nav.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"
#include "html_page_fixture.h"
#include "net/url.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"

namespace {

// Every value a box answers, and its flags.
struct Snapshot {
    std::uint32_t types[UmoProp_count];
    std::intptr_t values[UmoProp_count][2];
    std::uint16_t flags;
};

Snapshot snapshotOf(const LayoutBox* box)
{
    Snapshot s{};
    for (std::uint32_t id = 0; id < UmoProp_count; ++id)
        LayoutBox_getProperty(box, id, &s.types[id], s.values[id]);
    s.flags = box->flags;
    return s;
}

// The property ids where two snapshots differ, as text ("" when none).
std::string differences(const Snapshot& want, const Snapshot& got)
{
    std::string out;
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        if (want.types[id] != got.types[id] || want.values[id][0] != got.values[id][0] ||
            want.values[id][1] != got.values[id][1])
            out += " property " + std::to_string(id) + " (pass " + std::to_string(want.types[id]) + "/" +
                   std::to_string(want.values[id][0]) + ", found " + std::to_string(got.types[id]) + "/" +
                   std::to_string(got.values[id][0]) + ")";
    }
    if (want.flags != got.flags)
        out += " flags (pass " + std::to_string(want.flags) + ", found " + std::to_string(got.flags) + ")";
    return out;
}

// The boxes of a pass, the last one computed for each element (a table
// cell's once its column's style is in).
struct Recorder {
    std::map<Umo_Node*, Snapshot> boxes;
    static void computed(void* data, Umo_Node* node, const LayoutBox* box)
    {
        static_cast<Recorder*>(data)->boxes[node] = snapshotOf(box);
    }
};

// Blocks of the sizes of the freed boxes and value arrays, written over: a
// found box that still read its freed ancestors' values would read these.
void overwriteFreedBlocks()
{
    constexpr std::size_t v = sizeof(Umo_PropertyValue);
    AllocFailure_scribbleFreed({8 * v, 16 * v, 32 * v, 64 * v, 128 * v, 155 * v, sizeof(LayoutBox)}, 32);
}

std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

struct PageCase {
    const char* id;
    const char* html;
    std::uint32_t reflowMode;  // 0: laid out as it is
    // Elements (by their id attribute's text in the page) whose found box
    // must have been computed in the pass, with a value to check.
    struct Check {
        const char* element;
        std::uint32_t property;
        std::uint32_t type;
        std::intptr_t value;  // checked when type is a length
    } checks[3];
};

constexpr std::intptr_t inch = 65536;
constexpr std::intptr_t pt(std::int64_t points)
{
    return static_cast<std::intptr_t>((points * inch + 36) / 72);
}

const PageCase pageCases[] = {
    // Font sizes in em inside em, em lengths against each box's own size,
    // and the body keeping its parent's size for an em size.
    {"em_nested",
     "<html><head><style>body{font-size:2em} div{font-size:1.5em;text-indent:2em;margin-left:1em}"
     "span{letter-spacing:0.5em;word-spacing:1em}</style></head>"
     "<body><div id=a>one<div id=b>two<div id=c>three <span id=d>four</span></div></div></div></body></html>",
     0,
     // 1.5 times the body's medium 10923, rounded at each level.
     {{"a", UmoProp_fontSize, UmoType_length, 16385},
      {"c", UmoProp_textIndent, UmoType_length, 73736},
      {"d", UmoProp_letterSpacing, UmoType_length, 18435}}},
    // :first-child and sibling rules: an element after text is still the
    // first child; one after another element is not.
    {"first_child",
     "<html><head><style>p{color:#0000ff;margin-top:1em} p:first-child{color:#ff0000;margin-top:3em}"
     "li:first-child{font-weight:bold} li+li{text-indent:2em}</style></head>"
     "<body><div>text before<p id=a>first</p><p id=b>second</p></div>"
     "<ul><li id=c>one<li id=d>two<li>three</ul></body></html>",
     0,
     {{"a", UmoProp_marginTop, UmoType_length, 3 * pt(12)},
      {"b", UmoProp_marginTop, UmoType_length, pt(12)},
      {"d", UmoProp_textIndent, UmoType_length, 2 * pt(12)}}},
    // Cells with their columns' styles (attributes, style attributes, an
    // em value taken as it stands), a row span pushing a cell into the
    // second column, content inside cells inheriting the merged values, and
    // a table nested in a cell.
    {"table_columns",
     "<html><body><table><colgroup><col align=right style=\"color:#008000\">"
     "<col style=\"background-color:#0000ff;vertical-align:bottom;text-indent:2em\"></colgroup>"
     "<tr><td id=a rowspan=2>tall<td id=b>own<div id=c>inside</div>"
     "<tr><td id=d>second<span>deep</span><table><col style=\"text-align:center\"><tr><td id=e>nested</table>"
     "</table></body></html>",
     0,
     {{"a", UmoProp_textAlign, UmoKw_right, 0},
      {"d", UmoProp_verticalAlign, UmoKw_bottom, 0},
      {"e", UmoProp_textAlign, UmoKw_center, 0}}},
    // The narrow reflow layout: every box carries the reflow flag and
    // preformatted text wraps; the table grid reads the flag from the
    // table's box.
    {"reflow_pages",
     "<html><head><style>pre{white-space:pre} .n{white-space:nowrap}</style></head>"
     "<body><pre id=a>a  b</pre><p class=n id=b>no wrap</p>"
     "<table style=\"table-layout:fixed\"><col style=\"color:#ff0000\"><tr><td id=c>x</table></body></html>",
     1,
     {{"a", UmoProp_whiteSpace, 206, 0}, {"b", UmoProp_whiteSpace, UmoKw_normal, 0}, {"c", UmoProp_color, UmoType_colour, 0}}},
};

class FoundBoxFixture : public HtmlPageFixture {
protected:
    void parse(const std::string& html) { parsePage(html, u"file:///found-box.html"); }

    // A pass over the document with the boxes it computes recorded.
    void layout(Recorder* recorder)
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        LayoutBoxObserver observer{Recorder::computed, recorder};
        LayoutBox_setObserver(ctx, &observer);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        LayoutBox_setObserver(ctx, nullptr);
        ASSERT_EQ(e, 0u);
    }

    // Every element below node, depth first.
    static void elements(Umo_Node* node, std::vector<Umo_Node*>* out)
    {
        for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c)) {
            if (Umo_Node_isGroup(c)) {
                out->push_back(c);
                elements(c, out);
            }
        }
    }

    // The element whose id attribute is name.
    Umo_Node* byId(const char* name)
    {
        Umo_Node* found = nullptr;
        std::u16string wanted = u16(name);
        EXPECT_EQ(DocNav_findByIdOrName(doc, &found, 0, wanted.c_str(), 0), 0u) << name;
        if (found != nullptr)
            Umo_Node_release(doc, found);  // the root holds the tree
        return found;
    }

};

class FoundBoxes : public FoundBoxFixture, public ::testing::WithParamInterface<PageCase> {};

// The box found for each element the pass computed is the pass's, value
// for value and flag for flag; the named elements were among them.
TEST_P(FoundBoxes, AreTheBoxesAPassComputes)
{
    const PageCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(parse(c.html));
    if (c.reflowMode != 0) {
        ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
        ASSERT_EQ(Umo_setReflowMode(ctx, nullptr, c.reflowMode, 3 * inch), 0u);
    }
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(layout(&recorder));
    std::vector<Umo_Node*> all;
    elements(root, &all);
    std::size_t compared = 0;
    Umo_readLock(doc);
    for (Umo_Node* n : all) {
        auto seen = recorder.boxes.find(n);
        if (seen == recorder.boxes.end())
            continue;  // not laid out (the head, hidden content)
        LayoutBox* found = nullptr;
        ASSERT_EQ(Umo_Node_findLayoutBox(doc, n, &found), 0u);
        ASSERT_NE(found, nullptr);
        overwriteFreedBlocks();
        EXPECT_EQ(differences(seen->second, snapshotOf(found)), "") << "element " << compared;
        EXPECT_EQ(found->parent, nullptr);
        EXPECT_EQ(c.reflowMode != 0, LayoutBox_isReflow(found) != 0);
        LayoutBox_release(found);
        ++compared;
    }
    Umo_readUnlock(doc);
    EXPECT_GE(compared, 4u);
    for (const PageCase::Check& check : c.checks) {
        if (check.element == nullptr)
            continue;
        Umo_Node* n = byId(check.element);
        ASSERT_NE(n, nullptr) << check.element;
        auto seen = recorder.boxes.find(n);
        ASSERT_NE(seen, recorder.boxes.end()) << check.element;
        EXPECT_EQ(seen->second.types[check.property], check.type) << check.element;
        if (check.type == UmoType_length) {
            EXPECT_EQ(seen->second.values[check.property][0], check.value) << check.element;
        }
    }
}

// A rule added to a sheet after the last pass styles the box found before
// the next pass (the rule index of that pass is not used), and the sheet's
// mark stays for the next pass, which lays the page out again with it.
TEST_F(FoundBoxFixture, ARuleAddedSinceThePassStylesTheFoundBoxAndTheNextPass)
{
    ASSERT_NO_FATAL_FAILURE(parse("<html><head><style>p{color:#0000ff}</style></head><body><p id=a>text</p></body></html>"));
    Recorder first;
    ASSERT_NO_FATAL_FAILURE(layout(&first));
    Umo_Node* p = byId("a");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(first.boxes.find(p), first.boxes.end());
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(doc);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->count, 0u);
    ASSERT_NE(list->ruleIndex, nullptr);  // built by the pass
    Umo_StyleSheet* sheet = list->sheets[list->count - 1];
    const std::u16string more = u"p{color:#00ff00;text-indent:1em}";
    ASSERT_EQ(Css_parseSheet(ctx, doc, nullptr, more.data(), more.size(), sheet), 0u);
    ASSERT_NE(sheet->changed, 0u);
    const auto colourOf = [](const LayoutBox* box) {
        std::intptr_t v[2] = {0, 0};
        LayoutBox_getProperty(box, UmoProp_color, nullptr, v);
        return v[0];
    };
    Umo_readLock(doc);
    LayoutBox* found = nullptr;
    ASSERT_EQ(Umo_Node_findLayoutBox(doc, p, &found), 0u);
    Umo_readUnlock(doc);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(colourOf(found), first.boxes[p].values[UmoProp_color][0]);
    EXPECT_EQ(LayoutBox_getKeyword(found, UmoProp_textIndent), 0u + UmoType_length);
    EXPECT_NE(sheet->changed, 0u);  // still marked for the next pass
    Recorder second;
    ASSERT_NO_FATAL_FAILURE(layout(&second));
    ASSERT_NE(second.boxes.find(p), second.boxes.end());
    EXPECT_EQ(differences(second.boxes[p], snapshotOf(found)), "");
    EXPECT_EQ(sheet->changed, 0u);
    LayoutBox_release(found);
}

// Out of memory anywhere while a box is found (the list of ancestors,
// boxes, their values, the copies a detached box keeps, a table's grid and
// the column values its cells take and resolve)
// gives 1 and no box, and leaves nothing behind.
TEST_F(FoundBoxFixture, OutOfMemoryGivesNoBoxAndLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE(parse("<html><head><style>td{text-indent:1em} p{color:#0000ff}</style></head><body>"
                                  "<table><col style=\"color:#ff0000;padding-left:1em\"><col style=\"text-indent:2em\"><tr><td>a<td>"
                                  "<p id=a>deep <b>text</b></p>"
                                  "</table></body></html>"));
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(layout(&recorder));
    Umo_Node* p = byId("a");
    ASSERT_NE(p, nullptr);
    Umo_Node* bold = Umo_Node_firstChildLink(p);
    while (bold != nullptr && !Umo_Node_isGroup(bold))
        bold = Umo_Node_nextLink(bold);
    ASSERT_NE(bold, nullptr);
    LayoutBox* found = nullptr;
    Umo_readLock(doc);
    long failed = AllocFailure_loop(
        [&] { return Umo_Node_findLayoutBox(doc, bold, &found); },
        [&](const AllocFailureStep& step) {
            if (step.injected) {
                EXPECT_EQ(step.error, 1u) << "allocation " << step.n;
                EXPECT_EQ(found, nullptr) << "allocation " << step.n;
                EXPECT_LE(step.blocksAfter, step.blocksBefore) << "allocation " << step.n;
            } else {
                EXPECT_EQ(step.error, 0u);
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(differences(recorder.boxes[bold], snapshotOf(found)), "");
            }
            LayoutBox_release(found);
            found = nullptr;
        });
    Umo_readUnlock(doc);
    EXPECT_GT(failed, 10);
}

// Style nodes among the root's children style the flows after them: a
// box found in a flow takes those before its flow, not those after it, as
// the pass does.
TEST_F(FoundBoxFixture, TheRootsStyleNodesBeforeAFlowStyleItsBoxes)
{
    ASSERT_NO_FATAL_FAILURE(parse("<html><body><p id=a>first flow</p></body></html>"));
    Umo_Node* html = Umo_Node_firstChildLink(root);
    while (html != nullptr && !Umo_Node_isGroup(html))
        html = Umo_Node_nextLink(html);
    ASSERT_NE(html, nullptr);
    const Umo_PropertyValue red{UmoProp_color, UmoType_colour, 0, {static_cast<std::intptr_t>(0xFF0000FFu), 0}};
    const Umo_PropertyValue indent{UmoProp_textIndent, UmoType_em, 0, {3 * inch, 0}};
    Umo_Node* made = nullptr;
    ASSERT_EQ(Umo_Node_createStyle(doc, root, Umo_Insert_firstChild, &made, &red), 0u);
    Umo_Node_release(doc, made);
    ASSERT_EQ(Umo_Node_createStyle(doc, root, Umo_Insert_lastChild, &made, &indent), 0u);
    Umo_Node_release(doc, made);
    Umo_Node* second = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, reinterpret_cast<Umo_GroupNode*>(html)->tag, &second),
              0u);
    ASSERT_EQ(Umo_Node_createText(doc, second, Umo_Insert_lastChild, nullptr, u"second flow", 11), 0u);
    Umo_Node_release(doc, second);  // the root holds it
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(layout(&recorder));
    Umo_Node* p = byId("a");
    ASSERT_NE(p, nullptr);
    Umo_readLock(doc);
    for (Umo_Node* n : {p, html, second}) {
        ASSERT_NE(recorder.boxes.find(n), recorder.boxes.end());
        LayoutBox* found = nullptr;
        ASSERT_EQ(Umo_Node_findLayoutBox(doc, n, &found), 0u);
        EXPECT_EQ(differences(recorder.boxes[n], snapshotOf(found)), "");
        std::intptr_t v[2] = {0, 0};
        LayoutBox_getProperty(found, UmoProp_color, nullptr, v);
        EXPECT_EQ(v[0], static_cast<std::intptr_t>(0xFF0000FFu));
        EXPECT_EQ(LayoutBox_getKeyword(found, UmoProp_textIndent) == UmoType_length &&
                      recorder.boxes[n].values[UmoProp_textIndent][0] != 0,
                  n == second);
        LayoutBox_release(found);
    }
    Umo_readUnlock(doc);
}

// Em values a cell takes from its column, on real pages through a pass:
// each becomes a length of the cell's own font size (an em value's multiple
// given), as one set on the cell would, and a value of the cell's own wins
// (the length given).
struct ColumnEmCase {
    const char* id;
    const char* html;
    const char* element;  // checked in the pass, by its id attribute
    std::uint32_t property;
    std::int64_t em;         // 16.16 multiple of the element's font size, or 0
    std::intptr_t length;    // the length wanted when em is 0
};

const ColumnEmCase columnEmCases[] = {
    {"width", "<html><body><table><col style=\"width:10em\"><tr><td id=a>x</table></body></html>", "a",
     UmoProp_width, 10 * inch, 0},
    {"padding", "<html><body><table><col style=\"padding-left:1.5em\"><tr><td id=a>x</table></body></html>", "a",
     UmoProp_paddingLeft, 3 * inch / 2, 0},
    {"cell_font_size",
     "<html><head><style>td{font-size:20pt}</style></head><body><table><col style=\"padding-top:2em;width:5em\">"
     "<tr><td id=a>x</table></body></html>",
     "a", UmoProp_paddingTop, 2 * inch, 0},
    {"own_font_size_in_second_column",
     "<html><body><table><col><col style=\"padding-right:1em\"><tr><td>x<td id=a style=\"font-size:2em\">y"
     "</table></body></html>",
     "a", UmoProp_paddingRight, inch, 0},
    {"group_span", "<html><body><table><colgroup span=2 style=\"margin-left:3em\"></colgroup><tr><td>x<td id=a>y"
     "</table></body></html>", "a", UmoProp_marginLeft, 3 * inch, 0},
    {"inherited_inside", "<html><body><table><col style=\"text-indent:2em\"><tr><td style=\"font-size:8pt\">"
     "<div id=a style=\"font-size:20pt\">x</div></table></body></html>", "a", UmoProp_textIndent, 0, 0},
    {"own_length_wins", "<html><body><table><col style=\"width:10em\"><tr><td id=a style=\"width:2in\">x"
     "</table></body></html>", "a", UmoProp_width, 0, 2 * inch},
    {"own_em_wins",
     "<html><body><table><col style=\"padding-left:4em\"><tr><td id=a style=\"padding-left:1em;font-size:10pt\">x"
     "</table></body></html>",
     "a", UmoProp_paddingLeft, inch, 0},
};

void PrintTo(const ColumnEmCase& c, std::ostream* os)
{
    *os << c.id;
}

class ColumnEmValues : public FoundBoxFixture, public ::testing::WithParamInterface<ColumnEmCase> {};

TEST_P(ColumnEmValues, AreLengthsOfTheCellsFontSizeInAPassAndInAFoundBox)
{
    const ColumnEmCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(parse(c.html));
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(layout(&recorder));
    Umo_Node* n = byId(c.element);
    ASSERT_NE(n, nullptr);
    auto seen = recorder.boxes.find(n);
    ASSERT_NE(seen, recorder.boxes.end());
    const Snapshot& box = seen->second;
    EXPECT_EQ(box.types[c.property], 0u + UmoType_length);
    ASSERT_EQ(box.types[UmoProp_fontSize], 0u + UmoType_length);
    std::int64_t size = box.values[UmoProp_fontSize][0];
    if (c.em != 0) {
        EXPECT_EQ(box.values[c.property][0], static_cast<std::intptr_t>((c.em * size + 0x8000) >> 16));
    } else if (c.length != 0) {
        EXPECT_EQ(box.values[c.property][0], c.length);
    } else {
        // Inherited from the cell: two of the cell's 8 points, not of the
        // element's own 20.
        EXPECT_NEAR(static_cast<double>(box.values[c.property][0]), 16.0 * inch / 72, 2.0);
        EXPECT_GT(size, 16 * inch / 72);
    }
    // Every element's found box is the pass's.
    std::vector<Umo_Node*> all;
    elements(root, &all);
    Umo_readLock(doc);
    for (Umo_Node* e : all) {
        auto pass = recorder.boxes.find(e);
        if (pass == recorder.boxes.end())
            continue;
        LayoutBox* found = nullptr;
        ASSERT_EQ(Umo_Node_findLayoutBox(doc, e, &found), 0u);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(differences(pass->second, snapshotOf(found)), "");
        LayoutBox_release(found);
    }
    Umo_readUnlock(doc);
}

INSTANTIATE_TEST_SUITE_P(Pages, ColumnEmValues, ::testing::ValuesIn(columnEmCases),
                         [](const ::testing::TestParamInfo<ColumnEmCase>& page) { return std::string(page.param.id); });

INSTANTIATE_TEST_SUITE_P(Pages, FoundBoxes, ::testing::ValuesIn(pageCases),
                         [](const ::testing::TestParamInfo<PageCase>& page) { return std::string(page.param.id); });

}  // namespace
