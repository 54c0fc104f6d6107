// Worksheets built into sheet records: the grid geometry, the border and grid
// lines, fills, merged ranges, cell styles and the fixed colours, over
// workbooks laid out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/layout/sheet_layout.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/excel/number_format.h"
#include "office/excel/sheet_book.h"
#include "office/excel/xls_reader.h"
#include "office/excel/xls_sheet.h"
#include "office/xls_import.h"
#include "platform/heap.h"
#include "platform/lang.h"
#include "tests/office/excel_test_support.h"
#include "tests/support/alloc_failure.h"

using namespace excel_test;

namespace {

// A BIFF8 XF with its alignment word, border styles (left, right, top,
// bottom), border colour index and fill.
struct Xf {
    std::uint16_t format = 0;
    std::uint16_t alignment = 0;
    std::uint8_t left = 0, right = 0, top = 0, bottom = 0;
    std::uint8_t borderColour = 8;
    std::uint8_t pattern = 0, fore = 64, back = 65;
    std::uint16_t font = 0;
};

std::string xf(const Xf& x)
{
    std::string body;
    add16(&body, x.font);
    add16(&body, x.format);
    add16(&body, 0x0001);
    add16(&body, x.alignment);
    body.append(2, '\0');
    add16(&body, std::uint32_t(x.left | x.right << 4 | x.top << 8 | x.bottom << 12));
    add16(&body, std::uint32_t(x.borderColour | x.borderColour << 7));
    add32(&body, std::uint32_t(x.borderColour | x.borderColour << 7 | std::uint32_t(x.pattern) << 26));
    add16(&body, std::uint32_t(x.fore | x.back << 7));
    return record(0x00E0, body);
}

// The globals with extra cell formats from index 16 on.
std::string globals(const std::vector<Xf>& formats, const std::string& before = "")
{
    std::string out = basicGlobals() + before;
    for (const Xf& x : formats)
        out += xf(x);
    return out;
}

std::string blank(std::uint16_t row, std::uint16_t column, std::uint16_t format)
{
    return record(0x0201, cell(row, column, format));
}

std::string boolean(std::uint16_t row, std::uint16_t column, bool value, std::uint16_t format = 15)
{
    std::string rest;
    rest.push_back(value ? '\1' : '\0');
    rest.push_back('\0');
    return record(0x0205, cell(row, column, format, rest));
}

std::string merge(std::uint16_t r1, std::uint16_t r2, std::uint16_t c1, std::uint16_t c2)
{
    std::string body;
    add16(&body, 1);
    add16(&body, r1);
    add16(&body, r2);
    add16(&body, c1);
    add16(&body, c2);
    return record(0x00E5, body);
}

// What a test keeps of the first worksheet: its lines and its sheet record.
struct Built {
    XlsLines lines{};
    Sheet* sheet = nullptr;
    bool hideGrid = false;
    std::vector<SheetRowCells> rows;  // made as the layout makes them, when first asked for
    std::vector<bool> made;
    ~Built()
    {
        for (SheetRowCells& row : rows)
            SheetRowCells_free(&row);
        XlsLines_free(&lines);
        Sheet_free(sheet);
    }
};

ErrorNumber keep(void* data, XlsImportState* state, XlsSheetEntry* entry, std::uint32_t)
{
    auto* built = static_cast<Built*>(data);
    if (built->sheet != nullptr || entry->state == nullptr)
        return Err_none;
    const XlsSheetState* sheet = entry->state;
    ERR_TRY(XlsImport_buildSheet(state, sheet, &built->sheet));
    if (built->sheet == nullptr)
        return Err_none;
    ERR_TRY(XlsGrid_buildLines(state, sheet, std::uint32_t(built->sheet->rowCount),
                               std::uint32_t(built->sheet->columnCount), &built->lines));
    if (built->hideGrid)
        XlsGrid_hideGridLines(&built->lines);
    return Err_none;
}

ErrorNumber build(const std::string& stream, Built* built)
{
    const std::string bytes = compoundFile(stream);
    return excel_test::readWorkbook(bytes, XlsSheetSink{built, keep, nullptr, nullptr});
}

int styleAt(const XlsLine& line, std::uint32_t position)
{
    return XlsLine_at(&line, position).style;
}

// The cells of a row as the sheet's row source makes them for the layout
// (a sheet keeps its cells' values, not their texts).
const SheetRowCells* rowOf(Built& b, int row)
{
    if (b.sheet == nullptr || row < 0 || row >= b.sheet->rowCount || b.sheet->source.cls == nullptr)
        return nullptr;
    if (b.rows.empty()) {
        b.rows.resize(std::size_t(b.sheet->rowCount));
        b.made.resize(std::size_t(b.sheet->rowCount));
    }
    if (!b.made[std::size_t(row)]) {
        EXPECT_EQ(b.sheet->source.cls->makeRow(b.sheet->source.data, row, &b.rows[std::size_t(row)]), 0u);
        b.made[std::size_t(row)] = true;
    }
    return &b.rows[std::size_t(row)];
}

const SheetCell* cellAt(Built& b, int row, int column)
{
    const SheetRowCells* cells = rowOf(b, row);
    for (std::uint32_t i = 0; cells != nullptr && i < cells->count; ++i)
        if (cells->cells[i].row == row && cells->cells[i].column == column)
            return &cells->cells[i];
    return nullptr;
}

// The cells of every row with a text.
std::uint32_t cellCount(Built& b)
{
    std::uint32_t n = 0;
    for (int r = 0; b.sheet != nullptr && r < b.sheet->rowCount; ++r)
        if (const SheetRowCells* cells = rowOf(b, r); cells != nullptr)
            n += cells->count;
    return n;
}

std::string text(const SheetCell* cell)
{
    std::string out;
    for (std::uint32_t i = 0; cell != nullptr && i < cell->length; ++i)
        out += char(cell->text[i]);
    return out;
}

const SheetFormat& formatOf(const Sheet* sheet, const SheetCell* cell)
{
    return sheet->book->formats[cell->format];
}

constexpr int grid = XlsLine_gridStyle;

TEST(XlsSheet, GridGeometryOfASingleCell)
{
    Built b;
    ASSERT_EQ(build(workbook(basicGlobals(), {number(0, 0, 1)}), &b), 0u);
    ASSERT_NE(b.sheet, nullptr);
    EXPECT_EQ(b.sheet->rowCount, 30);
    EXPECT_EQ(b.sheet->columnCount, 10);
    // 8 characters of a 10-point font: 64 pixels at 96 per inch, plus 3494.
    EXPECT_EQ(b.sheet->columnWidths[0], 43690 + 3494);
    // 255 twips a row.
    EXPECT_EQ(b.sheet->rowTops[1], 11605);
    EXPECT_EQ(b.sheet->rowTops[30], 255 * 30 * 65536 / 1440);
    ASSERT_EQ(cellCount(b), 1u);
    EXPECT_EQ(text(cellAt(b, 0, 0)), "1");
}

// The string values of a long sheet lie in one pool of the sheet, which
// grows and moves several times while the cells are read: every cell must
// still find its own text when its row is made.
TEST(XlsSheet, TextsOfALongSheetStayWithTheirCells)
{
    std::string cells;
    for (int r = 0; r < 1200; ++r)
        cells += label8(std::uint16_t(r), 0, "row " + std::to_string(r)) + number(std::uint16_t(r), 1, r * 2);
    Built b;
    ASSERT_EQ(build(workbook(basicGlobals(), {cells}), &b), 0u);
    ASSERT_NE(b.sheet, nullptr);
    ASSERT_EQ(cellCount(b), 2400u);
    ASSERT_NE(b.sheet->source.cls, nullptr);
    for (int r = 0; r < 1200; r += 97) {
        SCOPED_TRACE(r);
        EXPECT_EQ(text(cellAt(b, r, 0)), "row " + std::to_string(r));
        EXPECT_EQ(text(cellAt(b, r, 1)), std::to_string(r * 2));
    }
    const SheetCell* last = cellAt(b, 1199, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text[last->length], u'\0');
}

TEST(XlsSheet, EmptySheetBuildsNothing)
{
    Built b;
    ASSERT_EQ(build(workbook(basicGlobals(), {""}), &b), 0u);
    EXPECT_EQ(b.sheet, nullptr);
}

TEST(XlsSheet, AFilledCellHasNoGridLinesOfItsOwn)
{
    // A1 filled without borders, B1 unfilled.
    Built b;
    const std::string g = globals({Xf{.pattern = 1, .fore = 10}});
    ASSERT_EQ(build(workbook(g, {number(0, 0, 1, 16) + number(0, 1, 2)}), &b), 0u);
    ASSERT_NE(b.sheet, nullptr);
    const XlsLines& l = b.lines;
    EXPECT_EQ(styleAt(l.v[0], 0), 0);     // left of the filled cell
    EXPECT_EQ(styleAt(l.v[1], 0), 0);     // the side shared with the unfilled neighbour
    EXPECT_EQ(styleAt(l.v[2], 0), grid);  // right of the unfilled one
    EXPECT_EQ(styleAt(l.h[1], 0), 0);     // below the filled cell
    EXPECT_EQ(styleAt(l.h[1], 1), grid);
    EXPECT_EQ(styleAt(l.v[1], 1), grid);  // rows without records keep their grid
    ASSERT_EQ(b.sheet->fillCount, 1u);
    EXPECT_EQ(b.sheet->fills[0].pattern, 1u);
    EXPECT_EQ(b.sheet->fills[0].colour, 10u - 8 + 1);  // palette entry 2, the layout's index 3
}

TEST(XlsSheet, BordersAndHiddenGridLines)
{
    // A1 with a thin bottom border and a medium right one.
    Built b;
    b.hideGrid = true;
    const std::string g = globals({Xf{.right = 2, .bottom = 1}});
    ASSERT_EQ(build(workbook(g, {number(0, 0, 1, 16) + number(0, 1, 2)}), &b), 0u);
    const XlsLines& l = b.lines;
    EXPECT_EQ(styleAt(l.h[1], 0), 1);
    EXPECT_EQ(styleAt(l.v[1], 0), 2);
    EXPECT_EQ(styleAt(l.h[1], 1), 0);
    EXPECT_EQ(styleAt(l.v[2], 0), 0);
    // The top line keeps its grid runs, in white.
    EXPECT_EQ(styleAt(l.h[0], 3), grid);
    EXPECT_EQ(XlsLine_at(&l.h[0], 3).colour, SheetBook_fixedColours + 1);
    for (std::uint32_t k = 0; k < l.vCount; ++k)
        for (std::uint32_t i = 0; i < l.v[k].count; ++i)
            EXPECT_NE(l.v[k].runs[i].entry.style, grid);
}

TEST(XlsSheet, MergedRangeHasNoLinesInsideAndShowsItsFirstCell)
{
    Built b;
    const std::string cells = label8(0, 0, "a") + label8(0, 1, "b") + number(1, 0, 3) + merge(0, 1, 0, 2);
    ASSERT_EQ(build(workbook(basicGlobals(), {cells}), &b), 0u);
    const XlsLines& l = b.lines;
    for (std::uint32_t row = 0; row <= 1; ++row) {
        EXPECT_EQ(styleAt(l.v[1], row), 0) << row;
        EXPECT_EQ(styleAt(l.v[2], row), 0) << row;
        EXPECT_EQ(styleAt(l.v[3], row), grid) << row;
    }
    for (std::uint32_t column = 0; column <= 2; ++column)
        EXPECT_EQ(styleAt(l.h[1], column), 0) << column;
    EXPECT_EQ(styleAt(l.h[2], 0), grid);
    ASSERT_EQ(cellCount(b), 1u);
    const SheetCell* a1 = cellAt(b, 0, 0);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->mergeRow, 1);
    EXPECT_EQ(a1->mergeColumn, 2);
    ASSERT_EQ(b.sheet->mergeCount, 1u);
}

TEST(XlsSheet, RangesInsideALineClearOnlyTheirPositions)
{
    // B3:C4 and D10:E10 amid grid lines.
    Built b;
    const std::string cells = number(0, 0, 1) + number(12, 0, 2) + merge(2, 3, 1, 2) + merge(9, 9, 3, 4);
    ASSERT_EQ(build(workbook(basicGlobals(), {cells}), &b), 0u);
    const XlsLines& l = b.lines;
    const int column2[] = {grid, grid, 0, 0, grid, grid};
    for (std::uint32_t row = 0; row < 6; ++row)
        EXPECT_EQ(styleAt(l.v[2], row), column2[row]) << row;
    EXPECT_EQ(styleAt(l.v[4], 9), 0);
    EXPECT_EQ(styleAt(l.v[4], 8), grid);
    EXPECT_EQ(styleAt(l.v[4], 10), grid);
    const int row3[] = {grid, 0, 0, grid};
    for (std::uint32_t column = 0; column < 4; ++column)
        EXPECT_EQ(styleAt(l.h[3], column), row3[column]) << column;
    // Every line still covers its whole length.
    for (std::uint32_t k = 0; k < l.vCount; ++k) {
        ASSERT_GT(l.v[k].count, 0u);
        EXPECT_EQ(l.v[k].runs[0].first, 0u);
        EXPECT_EQ(l.v[k].runs[l.v[k].count - 1].last, l.rows - 1);
        for (std::uint32_t i = 1; i < l.v[k].count; ++i)
            EXPECT_EQ(l.v[k].runs[i].first, l.v[k].runs[i - 1].last + 1);
    }
}

TEST(XlsSheet, ARowAfterAGapStartsFromGridLines)
{
    Built b;
    const std::string g = globals({Xf{.bottom = 2}});
    ASSERT_EQ(build(workbook(g, {number(0, 0, 1, 16) + number(5, 0, 2)}), &b), 0u);
    const XlsLines& l = b.lines;
    EXPECT_EQ(styleAt(l.h[1], 0), 2);  // the pending bottom border closes row 0
    EXPECT_EQ(styleAt(l.h[5], 0), grid);
}

// Rows just like the one before them take its lines without working them
// out again: every row of a run of equal rows has the lines of the first
// one that the pending line below it reached, and each counts its cells.
TEST(XlsSheet, EqualRowsRepeatTheirLines)
{
    // 16: bottom border 2; 17: a fill; 18: top border 5, right border 1.
    const std::string g = globals({Xf{.bottom = 2}, Xf{.pattern = 1, .fore = 10}, Xf{.right = 1, .top = 5}});
    std::string cells;
    for (std::uint16_t r = 0; r < 8; ++r)
        cells += number(r, 0, 1, 16) + number(r, 1, 2, 17) + number(r, 2, 3, 18) + number(r, 3, 4);
    Built b;
    ASSERT_EQ(build(workbook(g, {cells}), &b), 0u);
    const XlsLines& l = b.lines;
    EXPECT_EQ(l.formatted, 8u * 4);
    EXPECT_EQ(l.filled, 8u);
    struct Expect {
        std::uint32_t line, position;
        int style;
    };
    for (std::uint32_t r = 1; r < 8; ++r) {
        SCOPED_TRACE(r);
        for (const Expect& e : {Expect{r, 0, 2}, Expect{r, 1, 0}, Expect{r, 2, 5}, Expect{r, 3, grid}})
            EXPECT_EQ(styleAt(l.h[e.line], e.position), e.style) << e.position;
        for (const Expect& e : {Expect{0, r, grid}, Expect{1, r, 0}, Expect{2, r, 0}, Expect{3, r, 1}})
            EXPECT_EQ(styleAt(l.v[e.line], e.position), e.style) << e.line;
    }
    EXPECT_EQ(styleAt(l.h[0], 0), grid);  // the first row met no bottom border above it
    EXPECT_EQ(styleAt(l.h[8], 0), 2);     // the last row's bottom border closes it
    EXPECT_EQ(styleAt(l.h[9], 0), grid);
}

TEST(XlsSheet, CentreAcrossSelectionSpansTheBlankCellsBeside)
{
    Built b;
    const std::string g = globals({Xf{.alignment = 6}});
    ASSERT_EQ(build(workbook(g, {label8(0, 0, "title", 16) + blank(0, 1, 16) + blank(0, 2, 16)}), &b), 0u);
    const SheetCell* a1 = cellAt(b, 0, 0);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->mergeRow, 0);
    EXPECT_EQ(a1->mergeColumn, 2);
    EXPECT_EQ(formatOf(b.sheet, a1).textAlign, 168u);
}

TEST(XlsSheet, RotatedTextSlantsItsLinesAndAlignsByItsTurn)
{
    struct Case {
        std::uint16_t rotation;
        int angle;
        std::uint32_t align;
    };
    for (const Case& c : {Case{45, 45, 85}, Case{135, -45, 116}, Case{90, 90, 116}, Case{180, -90, 85}}) {
        Built b;
        const std::string g = globals({Xf{.alignment = std::uint16_t(c.rotation << 8), .left = 1, .top = 1}});
        ASSERT_EQ(build(workbook(g, {label8(0, 0, "turned", 16)}), &b), 0u);
        const SheetCell* a1 = cellAt(b, 0, 0);
        ASSERT_NE(a1, nullptr);
        EXPECT_EQ(formatOf(b.sheet, a1).angle, c.angle) << c.rotation;
        EXPECT_EQ(formatOf(b.sheet, a1).textAlign, c.align) << c.rotation;
        const XlsLineEntry left = XlsLine_at(&b.lines.v[0], 0);
        const XlsLineEntry top = XlsLine_at(&b.lines.h[0], 0);
        const int slant = c.angle == 90 || c.angle == -90 ? 0 : c.angle;
        EXPECT_EQ(left.slant[0], slant) << c.rotation;
        EXPECT_EQ(left.slant[1], slant) << c.rotation;
        EXPECT_EQ(top.slant[0], slant) << c.rotation;
    }
    EXPECT_EQ(Xls_textRotation(Xls_biff5, 2 << 8), 90);
    EXPECT_EQ(Xls_textRotation(Xls_biff5, 1 << 8), 0);  // stacked letters
    EXPECT_EQ(Xls_textRotation(Xls_biff5, 3 << 8), -90);
    EXPECT_EQ(Xls_textRotation(Xls_biff8, 255 << 8), 0);
}

TEST(XlsSheet, GeneralAlignmentByValueKindAndColourSections)
{
    Built b;
    // 16: built-in format 38 "#,##0_);[Red](#,##0)".
    const std::string g = globals({Xf{.format = 38}});
    const std::string cells = number(0, 0, 5) + boolean(0, 1, true) + label8(0, 2, "text") +
                              number(1, 0, -5, 16) + number(1, 1, 5, 16);
    ASSERT_EQ(build(workbook(g, {cells}), &b), 0u);
    const Sheet* s = b.sheet;
    EXPECT_EQ(formatOf(s, cellAt(b, 0, 0)).textAlign, 116u);
    EXPECT_EQ(formatOf(s, cellAt(b, 0, 1)).textAlign, 45u);
    EXPECT_EQ(formatOf(s, cellAt(b, 0, 2)).textAlign, 85u);
    const SheetCell* negative = cellAt(b, 1, 0);
    const SheetCell* positive = cellAt(b, 1, 1);
    ASSERT_NE(negative, nullptr);
    ASSERT_NE(positive, nullptr);
    EXPECT_EQ(text(negative), "-5");
    EXPECT_EQ(formatOf(s, negative).textAlign, 116u);
    const SheetFont& red = s->book->fonts[formatOf(s, negative).font];
    EXPECT_EQ(s->book->palette[red.colour], ItemColour_make(255, 0, 0));
    EXPECT_EQ(formatOf(s, positive).textAlign, 116u);
    const SheetFont& plain = s->book->fonts[formatOf(s, positive).font];
    EXPECT_NE(s->book->palette[plain.colour], ItemColour_make(255, 0, 0));
}

// Rows like the one before share the work of the cell pass; a row that
// differs in a value kind or a format, or follows a row with fills, still
// gets its own layout formats and fills.
TEST(XlsSheet, RowsLikeTheLastStillGetTheirOwnFormatsAndFills)
{
    // 16: "#,##0_);[Red](#,##0)"; 17: a solid fill.
    const std::string g = globals({Xf{.format = 38}, Xf{.pattern = 1, .fore = 10}});
    const std::string cells = number(0, 0, 1) + number(0, 1, 5, 16) +     // numbers
                              number(1, 0, 2) + number(1, 1, 6, 16) +     // the same again
                              boolean(2, 0, true) + number(2, 1, -7, 16) +  // a boolean, a red negative
                              label8(3, 0, "text") + number(3, 1, 8, 16) +  // a string
                              number(4, 0, 3, 17) + number(4, 1, 9, 16) +   // a filled cell
                              number(5, 0, 4, 17) + number(5, 1, 9, 16);    // and again
    Built b;
    ASSERT_EQ(build(workbook(g, {cells}), &b), 0u);
    const Sheet* s = b.sheet;
    ASSERT_NE(s, nullptr);
    struct Case {
        int row;
        std::uint32_t align;  // of column 0
        bool red;             // column 1
    } const cases[] = {{0, 116, false}, {1, 116, false}, {2, 45, true}, {3, 85, false}, {4, 116, false},
                       {5, 116, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const SheetCell* first = cellAt(b, c.row, 0);
        const SheetCell* second = cellAt(b, c.row, 1);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(formatOf(s, first).textAlign, c.align);
        const SheetFont& font = s->book->fonts[formatOf(s, second).font];
        EXPECT_EQ(s->book->palette[font.colour] == ItemColour_make(255, 0, 0), c.red);
    }
    ASSERT_EQ(s->fillCount, 2u);
    EXPECT_EQ(s->fills[0].range.row1 + s->fills[1].range.row1, 4 + 5);
}

TEST(XlsSheet, ColourIndexesBelowEightAreTheFixedColours)
{
    // A palette of grey everywhere; the font's colour index 2 and the fill's
    // 4 still name red and blue.
    std::string palette;
    add16(&palette, 56);
    for (int i = 0; i < 56; ++i)
        add32(&palette, 0x00808080);
    std::string redFont;
    add16(&redFont, 200);
    add16(&redFont, 0);
    add16(&redFont, 2);
    add16(&redFont, 400);
    add16(&redFont, 0);
    redFont.append(4, '\0');
    redFont.push_back(char(5));
    redFont.push_back('\0');
    const std::string g = globals({Xf{.pattern = 1, .fore = 4, .font = 6}},
                                  record(0x0031, redFont + "Arial") + record(0x0092, palette));
    Built b;
    ASSERT_EQ(build(workbook(g, {label8(0, 0, "red on blue", 16)}), &b), 0u);
    const Sheet* s = b.sheet;
    const SheetCell* a1 = cellAt(b, 0, 0);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(s->book->palette[s->book->fonts[formatOf(s, a1).font].colour], ItemColour_make(255, 0, 0));
    ASSERT_EQ(s->fillCount, 1u);
    EXPECT_EQ(s->book->palette[s->fills[0].colour], ItemColour_make(0, 0, 255));
    // Index 8 and above read the workbook's palette.
    EXPECT_EQ(s->book->palette[Xls_paletteIndex(8) + 1], ItemColour_make(0x80, 0x80, 0x80));
}

// A sheet keeps its values and makes a row's texts when the row is shown:
// each made text is what the number formatter gives the cell's value and
// format, as a text made while the sheet loads would be.
TEST(XlsSheet, ARowMadeWhenShownShowsWhatTheFormatterGivesItsCell)
{
    struct Case {
        const char* code;
        double value;
        const char* text;
    };
    const Case cases[] = {
        {"0.00", 1234.567, "1234.57"},
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"0.0%", 0.1234, "12.3%"},
        {"$#,##0.00_);($#,##0.00)", -1234.5, "($1,234.50)"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"d-mmm-yy", 30000, "18-Feb-82"},
        {"h:mm:ss", 0.75, "18:00:00"},
        {"[Red]0;[Blue]-0", -7, "-7"},
    };
    std::string before;
    std::vector<Xf> formats;
    std::string cells;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        before += format8(std::uint16_t(164 + i), cases[i].code);
        formats.push_back(Xf{.format = std::uint16_t(164 + i)});
        // Each value twice: alone in column 0 and beside a neighbour in column 2.
        cells += number(std::uint16_t(i), 0, cases[i].value, std::uint16_t(16 + i)) +
                 number(std::uint16_t(i), 2, cases[i].value, std::uint16_t(16 + i)) + label8(std::uint16_t(i), 3, "n");
    }
    // A string, a boolean and General numbers.
    const std::size_t rest = std::size(cases);
    cells += label8(std::uint16_t(rest), 0, "text") + boolean(std::uint16_t(rest), 2, true) +
             number(std::uint16_t(rest + 1), 0, 1.0 / 3) + number(std::uint16_t(rest + 1), 2, 123456789012.0) +
             label8(std::uint16_t(rest + 2), 0, "");
    Built b;
    ASSERT_EQ(build(workbook(globals(formats, before), {cells}), &b), 0u);
    ASSERT_NE(b.sheet, nullptr);
    ASSERT_NE(b.sheet->source.cls, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].code);
        for (int column : {0, 2}) {
            const SheetCell* made = cellAt(b, int(i), column);
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(text(made), cases[i].text);
            EXPECT_EQ(made->text[made->length], u'\0');
            EXPECT_EQ(made->mergeRow, -1);
        }
    }
    // The red section chose the red font and right alignment.
    const SheetCell* red = cellAt(b, 7, 0);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(b.sheet->book->palette[b.sheet->book->fonts[formatOf(b.sheet, red).font].colour],
              ItemColour_make(255, 0, 0));
    EXPECT_EQ(formatOf(b.sheet, red).textAlign, 116u);
    EXPECT_EQ(text(cellAt(b, int(rest), 0)), "text");
    EXPECT_EQ(cellAt(b, int(rest + 2), 0), nullptr);  // an empty text makes no cell
    EXPECT_EQ(text(cellAt(b, int(rest), 2)), "TRUE");
    EXPECT_EQ(formatOf(b.sheet, cellAt(b, int(rest), 2)).textAlign, 45u);
    // General numbers against the formatter itself, at the column's width.
    for (int column : {0, 2}) {
        const double value = column == 0 ? 1.0 / 3 : 123456789012.0;
        SheetString expected{};
        ASSERT_EQ(SheetFormat_formatValue(0, nullptr, SheetValue_number, &value, 0, &expected, nullptr, 2048,
                                          Pal_localeName()),
                  0u);
        std::string want;
        for (const char16_t* c = expected.text; c != nullptr && *c != 0; ++c)
            want += char(*c);
        Heap_free(expected.text);
        Heap_free(expected.runs);
        EXPECT_EQ(text(cellAt(b, int(rest + 1), column)), want) << column;
        EXPECT_FALSE(want.empty());
    }
}

std::string rk(std::uint16_t row, std::uint16_t column, std::uint32_t value)
{
    std::string rest;
    add32(&rest, value);
    return record(0x027E, cell(row, column, 15, rest));
}

std::string rowRecord(std::uint16_t row, std::uint16_t bound, std::uint16_t flags = 0, std::uint16_t format = 15)
{
    std::string body;
    add16(&body, row);
    add16(&body, 0);
    add16(&body, bound);
    add16(&body, 300);  // height in twips
    body.append(4, '\0');
    add16(&body, flags);
    add16(&body, format);
    return record(0x0208, body);
}

std::string sharedString(std::uint16_t row, std::uint16_t column, std::uint32_t index, std::uint16_t xf = 15)
{
    std::string rest;
    add32(&rest, index);
    return record(0x00FD, cell(row, column, xf, rest));
}

// A FORMULA record with its cached result (8 bytes), without tokens.
std::string formula(std::uint16_t row, std::uint16_t column, const std::string& result)
{
    std::string rest = result;
    add16(&rest, 0);
    rest.append(4, '\0');
    add16(&rest, 0);
    return record(0x0006, cell(row, column, 15, rest));
}

std::string specialResult(std::uint8_t type, std::uint8_t value)
{
    std::string result(8, '\0');
    result[0] = char(type);
    result[2] = char(value);
    result[6] = result[7] = char(0xFF);
    return result;
}

// The made cells of a sheet, one line each: row, column, text and span.
std::vector<std::string> madeCells(Built& b)
{
    std::vector<std::string> out;
    for (int r = 0; b.sheet != nullptr && r < b.sheet->rowCount; ++r)
        if (const SheetRowCells* cells = rowOf(b, r); cells != nullptr)
            for (std::uint32_t i = 0; i < cells->count; ++i) {
                const SheetCell& c = cells->cells[i];
                out.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + "=" + text(&c) +
                              (c.mergeRow >= 0 ? " to " + std::to_string(c.mergeRow) + "," +
                                                     std::to_string(c.mergeColumn)
                                               : ""));
            }
    return out;
}

enum RowOrder { recordsFirst, cellsFirst, noRecords };

// A workbook of cells of every kind in five rows, each row's record (if
// any) before or after its cells.
std::string cellKindsWorkbook(RowOrder order)
{
    // Shared strings: a plain one and a rich one (two runs).
    std::string sst;
    add32(&sst, 2);
    add32(&sst, 2);
    add16(&sst, 3);
    sst += '\0';
    sst += "abc";
    add16(&sst, 9);
    sst += char(0x08);
    add16(&sst, 2);
    sst += "rich text";
    add16(&sst, 0);
    add16(&sst, 1);
    add16(&sst, 5);
    add16(&sst, 2);
    const std::string g =
        globals({Xf{.pattern = 1, .fore = 10}, Xf{.format = 164}}, format8(164, "0.000")) + record(0x00FC, sst);
    std::string numberResult;
    addDouble(&numberResult, 6.25);
    std::string stringResult;
    add16(&stringResult, 3);
    stringResult += '\0';
    stringResult += "xyz";
    std::string error = cell(2, 3, 15);
    error += char(0x07);
    error += char(1);
    struct Row {
        std::uint16_t number;
        std::string cells;
    };
    const Row rows[] = {
        // Numbers: a NUMBER in a number format, an RK integer and an RK number.
        {0, number(0, 0, 2.5, 17) + rk(0, 1, (2000u << 2) | 3) + rk(0, 2, std::uint32_t(-37 * 4) | 3)},
        // Shared strings, plain and rich; an index beyond the table is blank.
        {1, sharedString(1, 0, 0) + sharedString(1, 1, 1) + sharedString(1, 2, 7)},
        // Formulas' cached values: a number, a string, a boolean; an error.
        {2, formula(2, 0, numberResult) + formula(2, 1, specialResult(0, 0)) + record(0x0207, stringResult) +
                formula(2, 2, specialResult(1, 1)) + record(0x0205, error)},
        // Blanks: one filled, one plain; a text of its own.
        {3, blank(3, 0, 16) + blank(3, 1, 15) + label8(3, 2, "own")},
        // A merged range B5:C6 shows its first cell only.
        {4, label8(4, 1, "merged") + label8(4, 2, "hidden") + merge(4, 5, 1, 2)},
    };
    std::string sheet;
    for (const Row& row : rows) {
        // The row records format their other cells: those a record gave stay.
        const std::string record = rowRecord(row.number, 4, 0x0180, 16);
        sheet += order == recordsFirst ? record + row.cells : order == cellsFirst ? row.cells + record : row.cells;
    }
    return workbook(g, {sheet});
}

// The cells a sheet shows are read in place from the reader's rows, the
// shared strings from the book's table: every kind of cell shows the same
// text whether its row's record comes first (as Excel writes them), after
// its cells, or not at all (as some writers do), and after the load has
// freed the book and the reader's own hold of the rows.
TEST(XlsSheet, CellsOfEveryKindShowTheSameWhereverTheirRowRecordIs)
{
    const std::vector<std::string> expected = {
        "0,0=2.500", "0,1=20", "0,2=-0.37", "1,0=abc", "1,1=rich text", "2,0=6.25", "2,1=xyz",
        "2,2=TRUE",  "2,3=#DIV/0!", "3,2=own", "4,1=merged to 5,2",
    };
    for (RowOrder order : {recordsFirst, cellsFirst, noRecords}) {
        SCOPED_TRACE(int(order));
        Built b;
        ASSERT_EQ(build(cellKindsWorkbook(order), &b), 0u);
        ASSERT_NE(b.sheet, nullptr);
        EXPECT_EQ(madeCells(b), expected);
        // The filled blank's fill; a row's record (bound 4, so ten columns)
        // fills the cells no record gave, whichever came first.
        std::vector<std::string> fills;
        for (std::uint32_t i = 0; i < b.sheet->fillCount; ++i)
            fills.push_back(std::to_string(b.sheet->fills[i].range.row1) + "," +
                            std::to_string(b.sheet->fills[i].range.column1));
        std::sort(fills.begin(), fills.end());
        // Per row, the columns records gave without a fill.
        const char* const unfilled[] = {"xxx", "xxx", "xxxx", ".xx", ".xx"};
        std::vector<std::string> withRecords;
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 10; ++c)
                if (c >= int(std::strlen(unfilled[r])) || unfilled[r][c] != 'x')
                    withRecords.push_back(std::to_string(r) + "," + std::to_string(c));
        EXPECT_EQ(fills, order == noRecords ? std::vector<std::string>{"3,0"} : withRecords);
    }
}

TEST(XlsSheet, EveryAllocationFailureIsReported)
{
    const std::string g = globals({Xf{.alignment = 45 << 8, .left = 1, .top = 1, .pattern = 1, .fore = 10}});
    const std::string stream = workbook(g, {label8(0, 0, "a", 16) + number(0, 1, 2) + label8(1, 0, "b") +
                                            number(3, 3, -1) + merge(0, 1, 1, 2)});
    const long runs = AllocFailure_loop([&]() -> ErrorNumber {
        Built b;
        return build(stream, &b);
    });
    EXPECT_GT(runs, 20);
}

// Reading and building a sheet of every kind of cell, rows before, after
// or without their records, and then making its rows once the load is
// over, fail cleanly at every allocation.
TEST(XlsSheet, EveryAllocationFailureOverCellsOfEveryKindIsReported)
{
    for (RowOrder order : {recordsFirst, cellsFirst, noRecords}) {
        SCOPED_TRACE(int(order));
        const std::string stream = cellKindsWorkbook(order);
        const long runs = AllocFailure_loop([&]() -> ErrorNumber {
            Built b;
            ErrorNumber e = build(stream, &b);
            for (int r = 0; e == Err_none && b.sheet != nullptr && r < 6; ++r) {
                SheetRowCells made{};
                e = b.sheet->source.cls->makeRow(b.sheet->source.data, r, &made);
                SheetRowCells_free(&made);
            }
            return e;
        });
        EXPECT_GT(runs, 20);
    }
}

// Making a row's texts when the row is shown fails cleanly at every
// allocation: no text and nothing kept.
TEST(XlsSheet, EveryAllocationFailureWhileMakingARowIsReported)
{
    const std::string g = globals({Xf{.alignment = 6}, Xf{.format = 164}}, format8(164, "[Red]#,##0.00;-0.00"));
    const std::string stream =
        workbook(g, {label8(0, 0, "centred", 16) + blank(0, 1, 16) + number(0, 3, -12345.678, 17) +
                     label8(0, 4, "a longer text of the row") + number(0, 5, 0.5) + merge(1, 2, 0, 1) +
                     label8(1, 0, "merged")});
    Built b;
    ASSERT_EQ(build(stream, &b), 0u);
    ASSERT_NE(b.sheet, nullptr);
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        const long runs = AllocFailure_loop([&]() -> ErrorNumber {
            SheetRowCells made{};
            const ErrorNumber e = b.sheet->source.cls->makeRow(b.sheet->source.data, row, &made);
            if (e != Err_none) {
                EXPECT_EQ(made.cells, nullptr);
                EXPECT_EQ(made.count, 0u);
            } else {
                EXPECT_GT(made.count, 0u);
            }
            SheetRowCells_free(&made);
            return e;
        });
        EXPECT_GT(runs, 1);
    }
    const SheetCell* centred = cellAt(b, 0, 0);
    ASSERT_NE(centred, nullptr);
    EXPECT_EQ(centred->mergeColumn, 1);
    EXPECT_EQ(text(cellAt(b, 0, 3)), "-12345.68");
    EXPECT_EQ(cellAt(b, 1, 0)->mergeRow, 2);
}

}  // namespace
