// The rows and cells of a table that take the box of a like sibling
// instead of a cascade of their own: every element gets the style a
// cascade of its own gives it (a pass with the keyed lookup and its
// sharing off is the reference), and the page lays out the same, whatever
// tells the cells apart: classes, ids, style and presentational
// attributes, rules on a place among siblings, rows in other groups,
// nested tables, column elements; a class or a rule added by a script
// between passes shows in the next pass.
#include <gtest/gtest.h>

#include <map>
#include <set>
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
#include "engine/layout/cascade.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_dump.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/table_layout.h"
#include "html_page_fixture.h"
#include "runtime/name_dict.h"
#include "tests/support/alloc_failure.h"

namespace {

// Every value of a box as the getters read it.
using Values = std::vector<std::intptr_t>;

Values valuesOf(const LayoutBox* box)
{
    Values v;
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        std::uint32_t type = 0;
        std::intptr_t data[2] = {0, 0};
        LayoutBox_getProperty(box, id, &type, data);
        v.insert(v.end(), {static_cast<std::intptr_t>(type), data[0], data[1]});
    }
    return v;
}

// What one pass computed: for each element the address of its last box
// (compared, never read: the box is gone with the pass), its values and
// its text colour, and the dump of the pages.
struct Pass {
    std::map<Umo_Node*, const LayoutBox*> box;
    std::map<Umo_Node*, Values> values;
    std::map<Umo_Node*, Colour> colour;
    std::string dump;
    static void onBox(void* data, Umo_Node* node, const LayoutBox* box)
    {
        auto* p = static_cast<Pass*>(data);
        p->box[node] = box;
        p->values[node] = valuesOf(box);
        p->colour[node] = LayoutBox_getColour(box, UmoProp_color, 0);
    }
    static void onLine(void* data, const char* line, std::size_t length)
    {
        static_cast<Pass*>(data)->dump.append(line, length).push_back('\n');
    }
};

class TableStyleShare : public HtmlPageFixture {
protected:
    void parse(const std::string& html) { parsePage(html, u"file:///table-share.html"); }

    // One pass; reference: every element cascaded on its own (the rules
    // tested one by one, no rules nor boxes taken from siblings).
    void layout(Pass* pass, bool reference)
    {
        ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
        LayoutBoxObserver observer{Pass::onBox, pass};
        LayoutBox_setObserver(ctx, &observer);
        LayoutStyle_setLinearScan(reference ? 1 : 0);
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        LayoutStyle_setLinearScan(0);
        LayoutBox_setObserver(ctx, nullptr);
        ASSERT_EQ(e, 0u);
        ASSERT_EQ(LayoutDump_write(doc, Pass::onLine, pass), 0u);
    }

    // The elements of the document of tag name, in document order.
    std::vector<Umo_Node*> elements(const char* name)
    {
        std::vector<Umo_Node*> found;
        const NameDict* names = Umo_Document_getNameDict(doc);
        std::vector<Umo_Node*> stack{root};
        while (!stack.empty()) {
            Umo_Node* n = stack.back();
            stack.pop_back();
            if (!Umo_Node_isGroup(n))
                continue;
            std::uint32_t tag = reinterpret_cast<Umo_GroupNode*>(n)->tag;
            if (tag != 0 && tag <= 0xFFFF && NameDict_idIs(names, static_cast<std::uint16_t>(tag), name))
                found.push_back(n);
            std::vector<Umo_Node*> children;
            for (Umo_Node* c = Umo_Node_firstChildLink(n); c != nullptr; c = Umo_Node_nextLink(c))
                children.push_back(c);
            stack.insert(stack.end(), children.rbegin(), children.rend());
        }
        return found;
    }

    // The text colours of the cells as letters: r, g, b, k (black), ? else.
    std::string cellColours(const Pass& pass)
    {
        std::string letters;
        for (Umo_Node* td : elements("td")) {
            auto found = pass.colour.find(td);
            if (found == pass.colour.end()) {
                letters += '-';
                continue;
            }
            const Colour c = found->second;
            letters += c.r == 0xFF && c.g == 0 && c.b == 0   ? 'r'
                       : c.r == 0 && c.g == 0xFF && c.b == 0 ? 'g'
                       : c.r == 0 && c.g == 0 && c.b == 0xFF ? 'b'
                       : c.r == 0 && c.g == 0 && c.b == 0    ? 'k'
                                                             : '?';
        }
        return letters;
    }

    // The boxes the cells of the document's first table hold in its grid,
    // as many as there are. With reference (null: none), each cell's box
    // has the values the reference pass computed for the cell.
    std::size_t heldCellBoxes(const Pass* reference = nullptr)
    {
        std::vector<Umo_Node*> tables = elements("table");
        EXPECT_FALSE(tables.empty());
        if (tables.empty())
            return 0;
        std::set<const LayoutBox*> boxes;
        Umo_readLock(doc);
        LayoutBox* tableBox = nullptr;
        EXPECT_EQ(Umo_Node_findLayoutBox(doc, tables[0], &tableBox), 0u);
        TableGrid grid{};
        if (tableBox != nullptr && Table_cellBoxes(doc, tables[0], tableBox, &grid) == Err_none) {
            for (std::int32_t k = 0; k < grid.cellCount; ++k) {
                boxes.insert(grid.cells[k].box);
                if (reference != nullptr && valuesOf(grid.cells[k].box) != reference->values.at(grid.cells[k].node))
                    ADD_FAILURE() << "the box of cell " << k;
            }
            TableGrid_free(&grid);
        } else {
            ADD_FAILURE() << "no grid";
        }
        LayoutBox_release(tableBox);
        Umo_readUnlock(doc);
        return boxes.size();
    }

    // The pass against a reference pass: every element's values and the
    // dump of the pages the same, and the boxes the first table's cells
    // hold.
    void expectAsReference(const Pass& pass)
    {
        Pass reference;
        ASSERT_NO_FATAL_FAILURE(layout(&reference, true));
        (void)heldCellBoxes(&reference);
        EXPECT_EQ(pass.values.size(), reference.values.size());
        for (const auto& [node, values] : reference.values) {
            auto found = pass.values.find(node);
            ASSERT_NE(found, pass.values.end());
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (found->second[i] != values[i]) {
                    ADD_FAILURE() << "property " << i / 3 << " of a <" << tagName(node) << ">";
                    break;
                }
            }
        }
        EXPECT_EQ(pass.dump, reference.dump);
    }

    std::string tagName(Umo_Node* node)
    {
        const NameDict* names = Umo_Document_getNameDict(doc);
        std::uint32_t tag = reinterpret_cast<Umo_GroupNode*>(node)->tag;
        for (const char* n : {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "col", "p", "span"})
            if (tag <= 0xFFFF && NameDict_idIs(names, static_cast<std::uint16_t>(tag), n))
                return n;
        return "?";
    }
};

struct ShareCase {
    const char* id;
    const char* sheet;
    const char* table;    // the page's body
    const char* colours;  // of the cells, in order
    // The boxes the first table's cells hold: one a style where like
    // cells take each other's box (0: not checked, where column styles or
    // rows of other styles make cells cascade on their own).
    std::size_t cellBoxes;
};

// Three rows of three cells by default, each case with what tells some
// cells apart from their like siblings.
const ShareCase k_cases[] = {
    {"alike", "td{color:#0000ff}",
     "<table><tr><td>a<td>b<td>c<tr><td>d<td>e<td>f<tr><td>g<td>h<td>i</table>", "bbbbbbbbb", 1},
    {"class", "td{color:#0000ff} .hot{color:#ff0000}",
     "<table><tr><td>a<td class=hot>b<td>c<tr><td>d<td>e<td class=hot>f</table>", "brbbbr", 2},
    {"id", "td{color:#0000ff} #z{color:#ff0000}", "<table><tr><td>a<td id=z>b<td>c<tr><td>d<td>e<td>f</table>",
     "brbbbb", 2},
    {"style_attribute", "td{color:#0000ff}",
     "<table><tr><td>a<td style='color:#ff0000'>b<td>c<tr><td>d<td>e<td style='padding:9px'>f</table>", "brbbbb",
     3},
    {"presentational_attributes", "td{color:#0000ff}",
     "<table><tr><td>a<td align=right>b<td valign=top>c<tr><td bgcolor=red>d<td width=200>e<td>f</table>",
     "bbbbbb", 5},
    {"spans", "td{color:#0000ff}",
     "<table><tr><td rowspan=2>a<td colspan=2>b<tr><td>c<td>d<tr><td>e<td>f<td>g</table>", "bbbbbbb", 3},
    {"first_child", "td{color:#0000ff} td:first-child{color:#ff0000}",
     "<table><tr><td>a<td>b<td>c<tr><td>d<td>e<td>f</table>", "rbbrbb", 2},
    {"class_first_child", "td{color:#0000ff} .c:first-child{color:#ff0000}",
     "<table><tr><td class=c>a<td class=c>b<td class=c>c<tr><td class=c>d<td class=c>e<td class=c>f</table>",
     "rbbrbb", 2},
    {"any_first_child", "td{color:#0000ff} :first-child{color:#ff0000}",
     "<table><tr><td>a<td>b<td>c<tr><td>d<td>e<td>f</table>", "rbbrbb", 0},
    // A rule on a place among siblings that selects no cell.
    {"unrelated_place_rule", "td{color:#0000ff} h3 + *{color:#ff0000} p:first-child{color:#00ff00}",
     "<h3>x</h3><table><tr><td>a<td>b<td>c<tr><td>d<td>e<td>f</table>", "bbbbbb", 1},
    {"after_a_cell", "td{color:#0000ff} td + td{color:#ff0000}",
     "<table><tr><td>a<td>b<td>c<tr><td>d<td>e<td>f</table>", "brrbrr", 2},
    {"first_row", "td{color:#0000ff} tr:first-child td{color:#ff0000}",
     "<table><tr><td>a<td>b<tr><td>c<td>d<tr><td>e<td>f</table>", "rrbbbb", 2},
    {"after_a_row", "td{color:#0000ff} tr + tr td{color:#ff0000}",
     "<table><tr><td>a<td>b<tr><td>c<td>d<tr><td>e<td>f</table>", "bbrrrr", 2},
    {"row_classes", "td{color:#0000ff} .odd td{color:#ff0000} .odd{background:#ffff00}",
     "<table><tr class=odd><td>a<td>b<tr><td>c<td>d<tr class=odd><td>e<td>f<tr><td>g<td>h</table>", "rrbbrrbb", 2},
    // Rows of one style whose classes tell their cells apart: the rows
    // hold one box, the cells under it two.
    {"row_classes_for_cells", "td{color:#0000ff} .odd td{color:#ff0000}",
     "<table><tr class=odd><td>a<td>b<tr><td>c<td>d<tr class=odd><td>e<td>f<tr><td>g<td>h</table>", "rrbbrrbb", 2},
    // A cell taking a value of its row's that cells do not inherit.
    {"value_inherited_from_the_row", "td{color:#0000ff}",
     "<table><tr style='padding-left:30px'><td>a<td style='padding-left:inherit'>b<td>c</table>", "bbb", 2},
    {"row_style_attributes", "td{color:#0000ff}",
     "<table><tr><td>a<td>b<tr style='height:40px;color:#ff0000'><td>c<td>d<tr align=right><td>e<td>f"
     "<tr><td>g<td>h</table>",
     "bbbbbbbb", 3},
    {"row_groups", "td{color:#0000ff} thead td{color:#ff0000} tfoot td{color:#00ff00}",
     "<table><thead><tr><td>a<td>b</thead><tbody><tr><td>c<td>d</tbody><tbody><tr><td>e<td>f</tbody>"
     "<tfoot><tr><td>g<td>h</tfoot></table>",
     "rrbbbbgg", 3},
    {"nested_tables", "td{color:#0000ff} td td{color:#ff0000} td td td{color:#00ff00}",
     "<table><tr><td>a<td><table><tr><td>b<td><table><tr><td>c<td>d</table><tr><td>e<td>f</table>"
     "<tr><td>g<td>h</table>",
     "bbrrggrrbb", 1},
    {"columns", "td{color:#0000ff}",
     "<table><col style='background:#ff0000'><col><col style='color:#00ff00'>"
     "<tr><td>a<td>b<td>c<tr><td>d<td>e<td>f</table>",
     "bbbbbb", 0},
    {"headers_beside_cells", "td,th{color:#0000ff} th{font-weight:bold}",
     "<table><tr><th>a<td>b<th>c<td>d<tr><th>e<td>f<th>g<td>h</table>", "bbbb", 2},
};

class ShareCases : public TableStyleShare, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareCases, EveryCellHasTheStyleOfACascadeOfItsOwn)
{
    const ShareCase& c = GetParam();
    std::string page = "<html><head><style>";
    page += c.sheet;
    page += "</style></head><body>";
    page += c.table;
    page += "</body></html>";
    ASSERT_NO_FATAL_FAILURE(parse(page));
    Pass pass;
    ASSERT_NO_FATAL_FAILURE(layout(&pass, false));
    EXPECT_EQ(cellColours(pass), c.colours);
    ASSERT_NO_FATAL_FAILURE(expectAsReference(pass));
    if (c.cellBoxes != 0) {
        EXPECT_EQ(heldCellBoxes(), c.cellBoxes);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ShareCases, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<ShareCase>& row) { return row.param.id; });

// What a script changes between passes shows on the changed cell alone,
// and a rule added late on the cells it selects: the box the cells shared
// in the pass before is no longer anybody's.
TEST_F(TableStyleShare, AClassOrARuleAddedBetweenPassesShowsInTheNextPass)
{
    ASSERT_NO_FATAL_FAILURE(parse("<style>td{color:#0000ff} .hot{color:#ff0000}</style>"
                                  "<table><tr><td>a<td>b<td>c<tr><td>d<td>e<td>f</table>"));
    Pass first;
    ASSERT_NO_FATAL_FAILURE(layout(&first, false));
    EXPECT_EQ(cellColours(first), "bbbbbb");
    std::vector<Umo_Node*> cells = elements("td");
    ASSERT_EQ(cells.size(), 6u);
    Umo_Node_addRef(doc, cells[4]);  // the attribute setters take a held node
    EXPECT_EQ(Umo_Group_addClass(doc, cells[4], u"hot"), 0u);
    Umo_Node_release(doc, cells[4]);
    Pass second;
    ASSERT_NO_FATAL_FAILURE(layout(&second, false));
    EXPECT_EQ(cellColours(second), "bbbbrb");
    ASSERT_NO_FATAL_FAILURE(expectAsReference(second));

    Umo_StyleSheet* sheet = nullptr;
    ASSERT_EQ(Umo_StyleSheet_create(ctx, UmoOrigin_author, &sheet), 0u);
    const std::u16string text = u"td:first-child{color:#00ff00}";
    ASSERT_EQ(Css_parseSheet(ctx, doc, nullptr, text.data(), text.size(), sheet), 0u);
    ASSERT_EQ(Umo_Document_addStyleSheet(doc, sheet), 0u);
    Pass third;
    ASSERT_NO_FATAL_FAILURE(layout(&third, false));
    EXPECT_EQ(cellColours(third), "gbbgrb");
    ASSERT_NO_FATAL_FAILURE(expectAsReference(third));
}

// A style attribute a script gives one cell, then takes away again.
TEST_F(TableStyleShare, AStyleAttributeSetAndClearedBetweenPassesShowsOnThatCell)
{
    ASSERT_NO_FATAL_FAILURE(parse("<style>td{color:#0000ff}</style>"
                                  "<table><tr><td>a<td>b<tr><td>c<td>d</table>"));
    std::vector<Umo_Node*> cells = elements("td");
    ASSERT_EQ(cells.size(), 4u);
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    const std::u16string text = u"color:#ff0000";
    ASSERT_EQ(Css_parseStyleAttribute(text.data(), text.size(), rule), 0u);
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    ASSERT_EQ(Umo_Group_putRuleSlot(doc, cells[0], 2, rule), 0u);
    Umo_writeUnlock(doc);
    Pass first;
    ASSERT_NO_FATAL_FAILURE(layout(&first, false));
    EXPECT_EQ(cellColours(first), "rbbb");
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    ASSERT_EQ(Umo_Group_putRuleSlot(doc, cells[0], 2, nullptr), 0u);
    Umo_writeUnlock(doc);
    Pass second;
    ASSERT_NO_FATAL_FAILURE(layout(&second, false));
    EXPECT_EQ(cellColours(second), "bbbb");
    EXPECT_EQ(heldCellBoxes(), 1u);
}

// Every allocation of a pass, and of a table's grid built on its own,
// fails in turn: a failure ends the pass or the grid with an error, the
// grid leaves nothing held, and the next pass lays the page out as before.
TEST_F(TableStyleShare, AllocationFailuresEndThePassAndTheGridAndLeaveNothing)
{
    ASSERT_NO_FATAL_FAILURE(parse("<style>td{color:#0000ff} .hot{color:#ff0000}</style>"
                                  "<table><tr><td>a<td class=hot>b<td>c<tr><td>d<td>e<td>f"
                                  "<tr><td>g<td><table><tr><td>h<td>i</table></table>"));
    Pass before;
    ASSERT_NO_FATAL_FAILURE(layout(&before, false));
    long failed = AllocFailure_loop(
        [&] {
            Umo_readLock(doc);
            ErrorNumber e = Layout_document(doc);
            Umo_readUnlock(doc);
            return e;
        },
        [](const AllocFailureStep& step) {
            // The notice of a page put out is the one allocation a pass
            // may go without.
            if (step.injected && step.error != 0) {
                EXPECT_EQ(step.error, 1u) << "allocation " << step.n;
            }
        });
    EXPECT_GT(failed, 20);
    Pass after;
    ASSERT_NO_FATAL_FAILURE(layout(&after, false));
    EXPECT_EQ(after.dump, before.dump);
    EXPECT_EQ(cellColours(after), "brbbbbbbbb");

    Umo_Node* table = elements("table")[0];
    Umo_readLock(doc);
    LayoutBox* tableBox = nullptr;
    ASSERT_EQ(Umo_Node_findLayoutBox(doc, table, &tableBox), 0u);
    failed = AllocFailure_loop(
        [&] {
            TableGrid grid{};
            ErrorNumber e = Table_cellBoxes(doc, table, tableBox, &grid);
            if (e == Err_none) {
                EXPECT_EQ(grid.cellCount, 8);
                TableGrid_free(&grid);
            }
            return e;
        },
        [](const AllocFailureStep& step) {
            if (step.injected) {
                EXPECT_EQ(step.error, 1u) << "allocation " << step.n;
                EXPECT_LE(step.blocksAfter, step.blocksBefore) << "allocation " << step.n;
            }
        });
    LayoutBox_release(tableBox);
    Umo_readUnlock(doc);
    EXPECT_GT(failed, 2);
}

}  // namespace
