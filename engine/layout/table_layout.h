// Tables: the minimum and maximum content widths of an element, the table
// grid (row and column indices of every cell, spans, the footer group last),
// column widths from the cells and their spreading over spans, the fitting
// of the columns into the width available, and the layout of a table in a
// flow: cells in their columns, row heights with spans, vertical alignment,
// right-to-left mirroring, captions, the table's and cells' boxes, and rows
// moved to the next page of a paged flow.
#pragma once

#include <cstdint>

#include "engine/layout/flow_layout.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"
#include "platform/error.h"

struct ItemList;
struct LayoutContext;
struct Umo_Node;

// Limits on what a document may ask for, applied before any array is sized:
// columns (and a cell's column span) and rows (and a cell's row span).
constexpr std::int32_t Table_maxColumns = 1000;
constexpr std::int32_t Table_maxRows = 65534;

// Engine properties the importers set on tables and cells.
enum : std::uint32_t {
    TableProp_cellPadding = 93,
    TableProp_columnSpan = 97,
    TableProp_rowSpan = 98,
    TableProp_gridLines = 99,
};
// Engine keywords of tables: grid-lines mode (every cell gets a one-pixel
// solid border) and the importers' fixed-grid table layout.
constexpr std::uint32_t TableKw_gridLines = 177;
constexpr std::uint32_t TableKw_importedGrid = 189;

// ---------------------------------------------------------------------------
// Minimum and maximum content widths

struct ContentWidths {
    LayoutFlow* flow;
    Umo_Document* document;
    std::int32_t minimum;
    std::int32_t maximum;
    std::int32_t run;          // the current unbreakable run
    std::int32_t line;         // the current line
    std::int32_t indent;       // horizontal extras of the enclosing blocks
    std::uint32_t whiteSpace;  // in force: normal, nowrap or pre
    std::int32_t cellWidth;    // 1 when the measured element is a table-cell with a width
    bool afterSpace;           // the last text ended with a space (or nothing came yet on the line)
    char16_t caseBefore;       // what the text so far carries over for text-transform (TextCase_carry)
    bool stopped;              // the stack guard refused a deeper element
};

// Fills the record for the element of box; returns 1 when the element has a
// width (property 90).
int ContentWidths_init(ContentWidths* m, LayoutFlow* flow, const LayoutBox* box);
void ContentWidths_addToLine(ContentWidths* m, std::int32_t w);
void ContentWidths_addToRun(ContentWidths* m, std::int32_t w);
void ContentWidths_breakRun(ContentWidths* m);
// Measures the content of an element (recursively). Errors of boxes, fonts
// and nested tables pass up; the stack guard posts notification 70.
[[nodiscard]] ErrorNumber ContentWidths_walk(ContentWidths* m, Umo_Node* node, LayoutBox* box);
// The minimum and maximum widths of an element's content (the element's own
// width rules applied), each at least 0.
[[nodiscard]] ErrorNumber Layout_measureBlock(LayoutFlow* flow, Umo_Node* node, LayoutBox* box,
                                              std::int32_t* minimum, std::int32_t* maximum);

// ---------------------------------------------------------------------------
// The grid and the column widths

// A spanning cell's demand, kept in the list of its last column.
struct SpanEntry {
    SpanEntry* next;
    std::int32_t width;
    std::int32_t percentage;
    std::int32_t span;
};

// One array of per-column widths with their percentages and span lists.
struct ColumnWidths {
    std::int32_t* widths;       // -1 in the specified array: a withdrawn width
    std::int32_t* percentages;  // whole percent, 0 none
    SpanEntry** spans;          // per column: entries ending there, by span ascending
    std::int32_t count;
};

void ColumnWidths_free(ColumnWidths* a);
// Sizes the arrays to count columns (zeroed). 1 out of memory.
[[nodiscard]] ErrorNumber ColumnWidths_create(ColumnWidths* a, std::int32_t count);
// A cell's width over span columns from first: a single column is raised
// (its percentage set), a spanning cell goes to the span list of its last
// column. 1 out of memory.
[[nodiscard]] ErrorNumber ColumnWidths_addCell(ColumnWidths* a, std::int32_t width, std::int32_t percentage,
                                               std::int32_t first, std::int32_t span);
void ColumnWidths_dropSpans(ColumnWidths* a);
// Spreads the span lists of target over the columns (maximum and specified
// as the weights), then empties the lists.
void Layout_tableColumns(ColumnWidths* target, ColumnWidths* maximum, const ColumnWidths* specified);

// What a cell's box (and the table: grid lines, cell padding) gives its
// edges and alignment, shared by the cells alike in them: a table of one
// cell style keeps one, not a copy in each of its cells.
struct TableCellLook {
    EdgeSet borders, paddings;
    std::uint32_t verticalAlign;       // baseline, bottom, middle, top or 0
    TableCellLook* next;               // the grid's list of looks
};

struct TableCell {
    Umo_Node* node;
    LayoutBox* box;                    // one reference
    const TableCellLook* look;         // owned by the grid
    std::int32_t row, column;
    std::int32_t rowSpan, columnSpan;
    std::int32_t width, height;        // specified (0 none)
    std::int32_t widthPercent;
    std::int32_t contentHeight;
    bool widthOfColumn;                // fixed layout: the width is the column element's, its border box's
    ItemList* items;                   // laid-out content, until placed
    RenderItem* chain = nullptr;       // or, when it all went in one plain layer, its items
};

struct TableRow {
    Umo_Node* node;
    std::int32_t specifiedHeight;
    std::int32_t height;
    std::int32_t collapsed;            // visibility collapse: no height, cells not laid out
};

struct TableGrid {
    LayoutFlow* flow;
    Umo_Node* table;
    LayoutBox* box;                    // borrowed
    std::int32_t rows, columns;
    TableCell* cells;
    std::int32_t cellCount, cellCapacity;
    TableCellLook* looks;              // the cells' looks (owned), the newest first
    TableRow* rowRecords;              // rows entries
    Umo_Node* caption;
    LayoutBox* captionBox;             // one reference
    LayoutBox** columnStyles;          // per column slot (references), or null
    std::int32_t columnStyleCount;
    std::int32_t hSpacing, vSpacing, cellPadding;
    std::uint32_t tableLayout;         // UmoKw_auto, UmoKw_fixed or TableKw_importedGrid
    std::int32_t gridLines;
    EdgeSet borders, paddings;
    std::int32_t width, widthPercent, height;
    ColumnWidths specified, minimum, maximum;
    std::int32_t minWidth, maxWidth;
    std::int32_t extra;                // table borders, paddings and one spacing
    bool tooDeep;                      // refused by the stack guard: no grid
    bool scanOnly;                     // Table_cellBoxes: the table's layout record is left alone
};

// Builds the grid (cells, rows, caption, column styles) and measures the
// columns and the table's minimum and maximum widths. A table refused by the
// stack guard is left with tooDeep set and no rows. 1 out of memory, 46 when
// stopped, errors of boxes and measuring.
[[nodiscard]] ErrorNumber Table_prepare(TableGrid* grid, LayoutFlow* flow, Umo_Node* table, LayoutBox* box);
[[nodiscard]] ErrorNumber TableGrid_build(TableGrid* grid);
[[nodiscard]] ErrorNumber TableColumns_measure(TableGrid* grid);
// The final column widths for a containing width; *used the table's width.
[[nodiscard]] ErrorNumber TableColumns_fit(TableGrid* grid, std::int32_t containing, std::int32_t* final,
                                           std::int32_t* used);
// Shares the space over the columns (final starts as the minimum widths).
// 1 out of memory.
[[nodiscard]] ErrorNumber TableColumns_distribute(std::int32_t* final, const TableGrid* grid, std::int32_t available,
                                                  std::int32_t target);
// Frees what the grid holds (not the grid record).
void TableGrid_free(TableGrid* grid);
// The grid of a table outside a layout pass (box: the table's box as the
// pass computes it): every cell with its row, column and its box as the
// pass lays the cell out, its column's style merged in. Nothing is
// measured and no layout record is written. The caller frees the grid
// (TableGrid_free); on failure it holds nothing. 1 out of memory, errors of
// boxes.
[[nodiscard]] ErrorNumber Table_cellBoxes(Umo_Document* document, Umo_Node* table, LayoutBox* box, TableGrid* grid);
// Drops the layout records of every element below node (node's own stays):
// once a table has been laid out or measured, the column styles of the
// tables nested in it are not needed again.
void Table_releaseRecords(LayoutFlow* flow, Umo_Node* node);

// ---------------------------------------------------------------------------
// Table layout in a flow

// Lays out a table element at the flow's cursor between the insets (from
// the page's left and right edges), with the block state of the table in
// the flow's context; *bounds its border box with the caption. Row groups
// that do not fit on a page of a paged flow move to the next page. A table
// nested too deep for the stack guard (notification posted) gives 4099 with
// nothing placed: the caller lays its content out as a block's.
[[nodiscard]] ErrorNumber Table_layoutBlock(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                                            std::int32_t rightInset, MarginState* margins, Rect* bounds);

// Lays out the content of a block between the insets at the flow's cursor
// without its own margins, borders, paddings and box item (a table cell's
// content). Defined with the block layout.
[[nodiscard]] ErrorNumber Layout_blockContent(LayoutFlow* flow, LayoutBox* box, Umo_Node* node,
                                              std::int32_t leftInset, std::int32_t rightInset, Rect* bounds);
// Whether the stack guard refuses a deeper box: posts notification 70 for
// the document when it does. Defined with the block layout.
bool Layout_stackGuard(LayoutFlow* flow);
