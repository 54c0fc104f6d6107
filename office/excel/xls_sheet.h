// Worksheets into the document: the grid geometry, the border and grid lines,
// the fills and the formatted cell texts of a sheet node, the cell styles,
// and each sheet's page with its margins, header and footer.
#pragma once

#include <cstdint>

#include "office/excel/xls_reader.h"
#include "platform/error.h"

struct Sheet;
struct Umo_Document;
struct Umo_Node;
struct Umo_StyleSheet;

// One position of a line: a palette entry, a border style (1 to 13 the
// cell border styles, 14 a grid line, 0 none) and the text rotations of the
// cell and of the cell after it, which slant the edges of rotated cells.
struct XlsLineEntry {
    std::uint8_t colour;
    std::uint8_t style;
    std::int16_t slant[2];
};

constexpr std::uint8_t XlsLine_gridStyle = 14;
constexpr std::uint8_t XlsLine_gridColour = 15;  // grey in the default palette

// Consecutive equal entries of a line, positions first..last.
struct XlsLineRun {
    std::uint32_t first, last;
    XlsLineEntry entry;
};

// A line's runs are owned when capacity is above 0; with capacity 0 they
// are the line's one slot in its lines' shared block (most lines of a long
// sheet are a single run), or none.
struct XlsLine {
    XlsLineRun* runs;  // in position order, covering the line without gaps once built
    std::uint32_t count, capacity;
};

// The lines of a sheet: horizontal line k lies above row k (rows + 1 of
// them), vertical line k left of column k (columns + 1).
struct XlsLines {
    XlsLine* h;
    std::uint32_t hCount;
    XlsLine* v;
    std::uint32_t vCount;
    std::uint32_t rows, columns;
    std::uint32_t formatted, filled;  // cells with a cell format, and those with a fill
    XlsLineRun* slots;  // owned: the first run of every line, horizontal lines first
};

// The text rotation of a cell format's alignment word in degrees, positive
// counter-clockwise (-90..90); 0 for none and for stacked letters.
std::int16_t Xls_textRotation(std::uint16_t version, std::uint16_t alignment);
// The index of the first merged range holding the cell, or 0xFFFF.
std::uint32_t XlsMerge_find(const XlsRange* ranges, std::uint32_t count, std::uint32_t row, std::uint32_t column);
// The rotations {the cell's, the next cell's} that slant a rotated cell's
// edges; false when the cell is not rotated (or turned a full quarter).
bool XlsImport_cellSlant(const XlsImportState* state, const XlsSheetState* sheet, std::uint32_t row,
                         std::uint32_t column, std::int16_t slant[2]);

// Builds the lines of a rows x columns grid from the cells' borders and
// fills and the merged ranges. 46 when the load is cancelled, 1; nothing
// stays allocated on failure.
[[nodiscard]] ErrorNumber XlsGrid_buildLines(XlsImportState* state, const XlsSheetState* sheet, std::uint32_t rows,
                                             std::uint32_t columns, XlsLines* out);
// Removes the lines inside a range (clipped to the grid). 46, 1.
[[nodiscard]] ErrorNumber XlsGrid_clearInsideRange(XlsImportState* state, XlsLines* lines, std::uint32_t firstRow,
                                                   std::uint32_t firstColumn, std::uint32_t lastRow,
                                                   std::uint32_t lastColumn);
// Drops the grid lines of a sheet that does not show them; the top line's
// grid runs turn white instead.
void XlsGrid_hideGridLines(XlsLines* lines);
// The entry of a line at a position (style 0 past its runs).
XlsLineEntry XlsLine_at(const XlsLine* line, std::uint32_t position);
void XlsLines_free(XlsLines* lines);

// Column widths in 1/256 character into 16.16 inches for a character width
// d (1/65536 inch): whole characters rounded up to 8 pixels at 96 per inch,
// plus 3494. *total gets their sum.
void XlsGrid_columnWidths(std::int32_t* out, const std::uint16_t* widths, std::int32_t d, std::uint32_t count,
                          std::int64_t* total);

// Builds the sheet record of a read worksheet: grid, lines, fills, cell
// texts and styles. *out null and 0 for an empty sheet; 13842 without a
// default cell format or font; 46; 1. The caller frees the sheet
// (Sheet_free).
[[nodiscard]] ErrorNumber XlsImport_buildSheet(XlsImportState* state, const XlsSheetState* sheet, Sheet** out);

// What the pages of one workbook share while it loads.
struct XlsDocumentBuild {
    Umo_Document* document;
    Umo_Node* root;            // the load's node, parent of the pages
    Umo_StyleSheet* base;      // the base style sheet, once the first page made it
    std::uint32_t nextStyleId;
};

// Style ids of the base style sheet.
enum : std::uint32_t {
    XlsStyle_page = 1,
    XlsStyle_footer = 2,
    XlsStyle_header = 3,
    XlsStyle_table = 4,
    XlsStyle_centreCell = 5,
    XlsStyle_leftCell = 6,
    XlsStyle_rightCell = 7,
    XlsStyle_row = 8,
    XlsStyle_firstFree = 9,
};

// Adds the page of sheet number (from 1) under the build's root: the page
// block with its margins, the hidden header and footer groups of that page
// key and the sheet node, which owns the sheet from then on (on any failure
// before, the sheet is freed). name is the sheet's tab name (for "&A").
// Without a sheet the page holds no sheet node. *page (may be null) gets a
// reference to the page group for more content after the sheet.
[[nodiscard]] ErrorNumber XlsImport_buildPage(XlsDocumentBuild* build, XlsImportState* state,
                                              const XlsSheetState* sheetState, Sheet* sheet, std::uint32_t number,
                                              const char16_t* name, Umo_Node** page = nullptr);
// A header or footer text with its &-codes as a row of three cells (left,
// centre, right) under group.
[[nodiscard]] ErrorNumber XlsHeader_build(XlsDocumentBuild* build, XlsImportState* state, Umo_Node* group,
                                          const char16_t* text, std::uint32_t number, const char16_t* name);
