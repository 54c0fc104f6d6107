// Excel workbooks loaded into documents of a started engine: each visible
// worksheet a page with its sheet node, its header and footer built from
// their &-codes into the page's hidden groups; hidden sheets and empty ones
// make no page; allocation failures leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/header_footer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"
#include "net/vfs.h"
#include "office/excel/chart_model.h"
#include "office/excel/chart_render.h"
#include "office/xls_import.h"
#include "platform/heap.h"
#include "tests/office/office_layer.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

namespace {

using office_test::readFile;

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += *text < 0x80 ? char(*text) : '?';
    return out;
}

class ExcelConvert : public OfficeFixture {
protected:
    void SetUp() override
    {
        OfficeFixture::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        OfficeFixture::TearDown();
    }

    ErrorNumber load(const char* name)
    {
        bytes = readFile(std::string(OFFICE_TESTDATA) + "/xls/" + name);
        VfsHandle* loader = nullptr;
        ERR_TRY(Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr,
                               nullptr));
        // The load closes the stream.
        return XlsImport_load(ctx, nullptr, nullptr, loader, doc, root);
    }

    std::string textUnder(Umo_Node* node)
    {
        std::string out;
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_isText(child)) {
                char16_t* text = nullptr;
                EXPECT_EQ(Umo_Text_getString(doc, child, &text), 0u);
                out += narrow(text);
                Heap_free(text);
            } else if (Umo_Node_isGroup(child)) {
                out += textUnder(child);
            }
        }
        return out;
    }

    // The first child group of node, or null.
    Umo_Node* firstGroup(Umo_Node* node)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child))
            if (Umo_Node_isGroup(child))
                return child;
        return nullptr;
    }

    // The three cell groups (left, centre, right) of a header or footer group.
    std::vector<Umo_Node*> sections(Umo_Node* group)
    {
        std::vector<Umo_Node*> out;
        Umo_Node* table = firstGroup(group);
        Umo_Node* row = table != nullptr ? firstGroup(table) : nullptr;
        for (Umo_Node* child = row != nullptr ? Umo_Node_firstChildLink(row) : nullptr; child != nullptr;
             child = Umo_Node_nextLink(child))
            if (Umo_Node_isGroup(child))
                out.push_back(child);
        return out;
    }

    void collectSheets(Umo_Node* node, std::vector<Umo_Node*>* out)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_getType(child) == Umo_Node_sheet)
                out->push_back(child);
            else if (Umo_Node_isGroup(child))
                collectSheets(child, out);
        }
    }

    // Whether a style node under node sets property id to keyword.
    bool hasStyle(Umo_Node* node, std::uint32_t id, std::uint16_t keyword)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_getType(child) != Umo_Node_style)
                continue;
            const Umo_PropertyValue& v = reinterpret_cast<Umo_StyleNode*>(child)->property;
            if (v.id == id && v.type == keyword)
                return true;
        }
        return false;
    }

    void allocationSweep(const char* name);

    std::uint32_t paths(Umo_Node* node)
    {
        std::uint32_t n = 0;
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_getType(child) == Umo_Node_path)
                ++n;
            else if (Umo_Node_isGroup(child))
                n += paths(child);
        }
        return n;
    }

    std::string bytes;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

TEST_F(ExcelConvert, HeaderAndFooterSectionsOfTheFirstSheet)
{
    // Header "&LPage &P&C&\"Arial,Bold\"Title&R&D", footer "&CSheet &A".
    ASSERT_EQ(load("sheet.xls"), 0u);
    Umo_Node* header = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 1, 0, &header), 0u);
    const auto cells = sections(header);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(textUnder(cells[0]), "Page 1");
    EXPECT_EQ(textUnder(cells[1]), "Title");
    EXPECT_TRUE(hasStyle(cells[1], UmoProp_fontWeight, UmoKw_bold));
    EXPECT_FALSE(hasStyle(cells[0], UmoProp_fontWeight, UmoKw_bold));
    EXPECT_EQ(textUnder(cells[2]), "");  // the date code adds nothing
    Umo_Node* footer = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 1, 1, &footer), 0u);
    EXPECT_EQ(textUnder(footer), "Sheet Report");
    // Layout finds them through the header and footer record of the page key.
    const Umo_HeaderFooter* record = Umo_Document_headerFooters(doc);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, 1);
    EXPECT_EQ(record->header, header);
    EXPECT_EQ(record->footer, footer);
    EXPECT_EQ(record->next, nullptr);
    Umo_Node_release(doc, header);
    Umo_Node_release(doc, footer);
    std::vector<Umo_Node*> sheets;
    collectSheets(root, &sheets);
    EXPECT_EQ(sheets.size(), 1u);
}

// The importer's rules select groups by the style ids it numbers itself (the
// document's dictionary holds only "document"): the page group takes the
// page rule's margins and key, the header's table parts their displays and
// alignments, through the cascade that layout runs.
TEST_F(ExcelConvert, StyleIdRulesReachTheGroupsCarryingThem)
{
    ASSERT_EQ(load("sheet.xls"), 0u);
    Umo_Node* header = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 1, 0, &header), 0u);
    Umo_Node* table = firstGroup(header);
    Umo_Node* row = table != nullptr ? firstGroup(table) : nullptr;
    ASSERT_NE(row, nullptr);
    const auto cells = sections(header);
    ASSERT_EQ(cells.size(), 3u);
    Umo_Node* top = root;  // the load's node takes style id 1
    Umo_Node* page = firstGroup(root);
    ASSERT_NE(page, nullptr);

    Umo_readLock(doc);
    std::vector<LayoutBox*> boxes;
    auto box = [&](LayoutBox* parent, Umo_Node* node) {
        LayoutBox* b = nullptr;
        EXPECT_EQ(LayoutBox_create(doc, &b, parent, node), 0u);
        boxes.push_back(b);
        return b;
    };
    auto length = [](const LayoutBox* b, std::uint32_t id) {
        std::int32_t v = -1;
        return b != nullptr && LayoutBox_getLength(b, id, &v) != 0 ? v : -1;
    };
    LayoutBox* topBox = box(nullptr, top);
    LayoutBox* pageBox = box(topBox, page);
    LayoutBox* headerBox = box(nullptr, header);
    LayoutBox* tableBox = box(headerBox, table);
    LayoutBox* rowBox = box(tableBox, row);
    LayoutBox* left = box(rowBox, cells[0]);
    LayoutBox* centre = box(rowBox, cells[1]);
    LayoutBox* right = box(rowBox, cells[2]);
    Umo_readUnlock(doc);

    EXPECT_EQ(LayoutBox_getKeyword(topBox, UmoProp_display), std::uint32_t(UmoKw_block));
    // The writer's default margins: 0.75 inch left and right, 1 inch top and bottom.
    EXPECT_EQ(length(pageBox, UmoProp_marginLeft), 49152);
    EXPECT_EQ(length(pageBox, UmoProp_marginRight), 49152);
    EXPECT_EQ(length(pageBox, UmoProp_marginTop), 65536);
    EXPECT_EQ(length(pageBox, UmoProp_marginBottom), 65536);
    std::int32_t key = 0;
    EXPECT_NE(LayoutBox_getInteger(pageBox, UmoProp_engine113, &key), 0);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(LayoutBox_getKeyword(headerBox, UmoProp_display), std::uint32_t(UmoKw_block));
    EXPECT_EQ(length(headerBox, UmoProp_marginTop), 65536 / 3);
    EXPECT_EQ(LayoutBox_getKeyword(tableBox, UmoProp_display), std::uint32_t(UmoKw_table));
    // The table spans the header's band, whatever the page's width: a
    // third of it for each section.
    auto percent = [](const LayoutBox* b) {
        std::uint32_t type = 0;
        std::intptr_t value[2] = {0, 0};
        LayoutBox_getProperty(b, UmoProp_width, &type, value);
        return type == UmoType_percent ? value[0] : -1;
    };
    EXPECT_EQ(percent(tableBox), 100 << 16);
    for (const LayoutBox* cell : {left, centre, right})
        EXPECT_EQ(percent(cell), (100 << 16) / 3);
    EXPECT_EQ(LayoutBox_getKeyword(rowBox, UmoProp_display), std::uint32_t(UmoKw_tableRow));
    EXPECT_EQ(LayoutBox_getKeyword(left, UmoProp_display), std::uint32_t(UmoKw_tableCell));
    EXPECT_EQ(LayoutBox_getKeyword(left, UmoProp_textAlign), std::uint32_t(UmoKw_left));
    EXPECT_EQ(LayoutBox_getKeyword(centre, UmoProp_textAlign), std::uint32_t(UmoKw_center));
    EXPECT_EQ(LayoutBox_getKeyword(right, UmoProp_textAlign), std::uint32_t(UmoKw_right));
    EXPECT_EQ(LayoutBox_getKeyword(right, UmoProp_verticalAlign), std::uint32_t(UmoKw_top));
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
        LayoutBox_release(*it);
    Umo_Node_release(doc, header);
}

TEST_F(ExcelConvert, HiddenSheetsMakeNoPageAndLaterOnesKeepTheirNumber)
{
    // Three sheets, the second hidden: pages for sheets 1 and 3.
    ASSERT_EQ(load("book.xls"), 0u);
    std::vector<Umo_Node*> sheets;
    collectSheets(root, &sheets);
    EXPECT_EQ(sheets.size(), 2u);
    EXPECT_EQ(Umo_Document_getKind(doc), std::uint32_t(Umo_DocKind_excel));
}

TEST_F(ExcelConvert, EmbeddedChartsOverTheirSheetAndChartSheetsOnPagesOfTheirOwn)
{
    // The data sheet with its embedded column chart drawn over it at its
    // anchor, then the column, line and pie chart sheets: each a page, each
    // chart with its title, series names and the category labels read from
    // the data sheet.
    ASSERT_EQ(load("charts.xls"), 0u);
    std::vector<Umo_Node*> pages;
    for (Umo_Node* child = Umo_Node_firstChildLink(root); child != nullptr; child = Umo_Node_nextLink(child))
        if (Umo_Node_isGroup(child))
            pages.push_back(child);
    ASSERT_EQ(pages.size(), 4u);
    const std::string embedded = textUnder(pages[0]);
    EXPECT_NE(embedded.find("JanFebMarApr"), std::string::npos) << embedded;
    EXPECT_NE(embedded.find("North"), std::string::npos) << embedded;
    const std::string column = textUnder(pages[1]);
    EXPECT_NE(column.find("Column chart"), std::string::npos) << column;
    EXPECT_NE(column.find("0102030405060"), std::string::npos) << column;  // the value axis labels
    EXPECT_NE(column.find("NorthSouth"), std::string::npos) << column;
    EXPECT_NE(textUnder(pages[2]).find("Line chart"), std::string::npos);
    EXPECT_NE(textUnder(pages[3]).find("JanFebMarApr"), std::string::npos);  // the pie's legend
}

// An Excel 5/95 sheet keeps its drawing objects in OBJ records among its
// cells: the embedded chart after its object is drawn over the sheet at the
// object's anchor (columns C to F, rows 2 to 12), in the sheet's page, not on
// a page of its own; the line object is read and not shown.
TEST_F(ExcelConvert, ExcelFiveObjectsAreReadAndTheirChartDrawnAtItsAnchor)
{
    ASSERT_EQ(load("objects-biff5.xls"), 0u);
    std::vector<Umo_Node*> pages;
    for (Umo_Node* child = Umo_Node_firstChildLink(root); child != nullptr; child = Umo_Node_nextLink(child))
        if (Umo_Node_isGroup(child))
            pages.push_back(child);
    ASSERT_EQ(pages.size(), 1u);
    // The drawing's group comes first in the page; the chart's group in it
    // starts with the chart's corner: the left edge of column C and the top
    // of row 2 (default columns and rows), from the sheet's corner.
    Umo_Node* drawing = firstGroup(pages[0]);
    ASSERT_NE(drawing, nullptr);
    Umo_Node* chart = firstGroup(drawing);
    ASSERT_NE(chart, nullptr);
    const Umo_PropertyValue* origin = Umo_Node_propertyPayload(Umo_Node_firstChildLink(chart));
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->id, std::uint32_t(UmoProp_position));
    EXPECT_GT(origin->data[0], 65536);  // two columns in: past an inch
    EXPECT_GT(origin->data[1], 0);
    EXPECT_NE(firstGroup(chart), nullptr) << "the chart's frames are drawn in it";
}

TEST_F(ExcelConvert, DrawingsShowTextBoxesButNotComments)
{
    // drawings.xls: two pictures, a text box, two shapes and a metafile over
    // the sheet, and a comment on B1 whose box stays hidden.
    ASSERT_EQ(load("drawings.xls"), 0u);
    Umo_Node* page = firstGroup(root);
    ASSERT_NE(page, nullptr);
    const std::string text = textUnder(page);
    EXPECT_NE(text.find("Text in a box."), std::string::npos) << text;
    EXPECT_EQ(text.find("A comment"), std::string::npos) << text;
    // The drawing's group comes first in the page, before the sheet node.
    Umo_Node* drawing = firstGroup(page);
    ASSERT_NE(drawing, nullptr);
    int images = 0;
    std::vector<Umo_Node*> stack{drawing};
    while (!stack.empty()) {
        Umo_Node* n = stack.back();
        stack.pop_back();
        for (Umo_Node* c = Umo_Node_firstChildLink(n); c != nullptr; c = Umo_Node_nextLink(c)) {
            images += Umo_Node_getType(c) == Umo_Node_image;
            if (Umo_Node_isGroup(c))
                stack.push_back(c);
        }
    }
    EXPECT_EQ(images, 2);  // the PNG and the JPEG; the metafile is played into paths
}

// A chart laid out by hand: a line chart of one series over a 4 by 3 inch
// chart whose plot takes the middle.
struct HandChart {
    Chart* chart = XlsChart_create();
    HandChart(std::uint16_t categories, std::initializer_list<double> values)
    {
        chart->type = ChartType_line;
        chart->right = 4 << 16;
        chart->bottom = 3 << 16;
        chart->primary.x = chart->primary.y = 1 << 16;
        chart->primary.dx = 2 << 16;
        chart->primary.dy = 1 << 16;
        auto* series = static_cast<ChartSeries*>(Heap_calloc(1, sizeof(ChartSeries)));
        chart->series = static_cast<ChartSeries**>(Heap_alloc(sizeof(ChartSeries*)));
        chart->series[0] = series;
        chart->seriesCount = 1;
        series->valueType = ChartData_numbers;
        series->categoryType = ChartData_numbers;
        series->categoryCount = categories;
        series->valueCount = std::uint16_t(values.size());
        series->values.values = ChartValueArray_create(series->valueCount);
        series->categories.values = ChartValueArray_create(categories);
        std::uint32_t i = 0;
        for (double v : values)
            EXPECT_EQ(ChartValueArray_setNumber(series->values.values, i++, v), 0u);
    }
    ~HandChart() { XlsChart_release(chart); }
};

TEST_F(ExcelConvert, LineChartWithoutCategoriesDrawsNoSeries)
{
    std::uint32_t counts[2] = {};
    for (std::uint16_t categories : {0, 3}) {
        HandChart hand(categories, {1, 2, 3});
        Umo_Node* group = nullptr;
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 0, &group), 0u);
        ASSERT_EQ(XlsChart_render(ctx, doc, group, hand.chart), 0u) << categories;
        counts[categories == 0 ? 0 : 1] = paths(group);
        Umo_Node_release(doc, group);
    }
    // The same frames and value axis, and the series' path only with categories.
    EXPECT_GT(counts[0], 0u);
    EXPECT_EQ(counts[1], counts[0] + 1);
}

TEST_F(ExcelConvert, BarChartWithoutPointsDrawsItsFramesOnly)
{
    // Its series have values but no categories: nothing to stand bars on,
    // and the workbook's load goes on.
    HandChart hand(0, {1, 2, 3});
    hand.chart->type = ChartType_bar;
    Umo_Node* group = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 0, &group), 0u);
    EXPECT_EQ(XlsChart_render(ctx, doc, group, hand.chart), 0u);
    EXPECT_GT(paths(group), 0u);
    Umo_Node_release(doc, group);
}

// Allocation n of the load fails, n = 1, 2, ... (the document is made
// before the failure is armed): a failed load returns 1. The document's
// refresh timer is optional, so a failure there lets the load succeed.
TEST_F(ExcelConvert, AllocationFailuresFailCleanly)
{
    for (const char* name : {"book.xls", "charts.xls", "drawings.xls", "objects-biff5.xls"})
        allocationSweep(name);
}

void ExcelConvert::allocationSweep(const char* name)
{
    SCOPED_TRACE(name);
    const std::string content = readFile(std::string(OFFICE_TESTDATA) + "/xls/" + name);
    long failed = 0;
    for (long n = 1; n < 20000; ++n) {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &d, &r), 0u);
        void* copy = Heap_alloc(content.size());
        ASSERT_NE(copy, nullptr);
        std::memcpy(copy, content.data(), content.size());
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_openMemory(copy, content.size(), 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx),
                  0u);
        AllocFailure_arm(n);
        const ErrorNumber err = XlsImport_load(ctx, nullptr, nullptr, handle, d, r);
        const bool injected = AllocFailure_disarm();
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        if (!injected) {
            EXPECT_EQ(err, 0u);
            break;
        }
        if (err != 0) {
            ++failed;
            EXPECT_EQ(err, Err_outOfMemory) << "allocation " << n;
        }
    }
    EXPECT_GT(failed, 50);
}

}  // namespace
