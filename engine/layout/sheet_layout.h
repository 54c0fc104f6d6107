// Sheet grid layout: a spreadsheet's sheet node laid out as one object at
// the line position of a layout context. The cells' text becomes text items
// (for a sheet that keeps its values, one item that makes a block of rows'
// text items when a render first reaches them); the cell fills and border
// segments become the records of one sheet-grid item drawn just below the
// text. Inside a sheet y runs downward from its
// top (negative values below it), 16.16 inches.
//
// The Sheet records below are what the spreadsheet importer fills (and
// Sheet_free, through SheetModel_free, frees): the layout reads only what
// is named here.
#pragma once

#include <cstdint>

#include "engine/layout/sheet_grid_item.h"
#include "platform/error.h"

struct LayoutContext;
struct Umo_Node;

// Entries of the book's palette: 0 the automatic colour, 1 to 56 the
// sheet's colours, 57 to 64 the fixed colours (an index above 64 reads
// entry 0).
constexpr std::uint32_t SheetPalette_size = 65;

struct SheetFont {
    char16_t* family;      // owned, zero-terminated; null: the default faces
    std::int32_t size;     // 16.16 points
    std::uint32_t bold;
    std::uint32_t italic;
    std::uint32_t colour;  // palette index
};

// A cell format: the alignment keywords of the cell style.
struct SheetFormat {
    std::int32_t font;            // index into the book's fonts (out of range: the first)
    std::uint32_t textAlign;      // 45 center, 79 justify, 85 left, 116 right, 193 general, 168 centre across
    std::uint32_t verticalAlign;  // 43 bottom, 45 centre, 79 and 145 top
    std::uint32_t whiteSpace;     // 103 nowrap, else the text wraps
    std::int32_t indent;          // 16.16 inches, 0 none
    std::int16_t angle;           // text angle in whole degrees (-90..90), 0 none
};

struct SheetBook {
    ItemColour palette[SheetPalette_size];
    SheetFont* fonts;             // owned
    std::uint32_t fontCount;
    SheetFormat* formats;         // owned
    std::uint32_t formatCount;
    std::uint32_t defaultFormat;  // the format of the default cell (its font measures the character width)
};

enum : std::uint32_t {
    SheetCell_text = 1,
    SheetCell_number = 2,         // a number's text: "###" where it does not fit its cell
    SheetCell_blank = 4,
};

struct SheetCell {
    std::int32_t row, column;
    std::uint32_t kind;           // SheetCell_text, SheetCell_number; SheetCell_blank: no text
    char16_t* text;               // owned, unless the sheet keeps its texts in one block
    std::uint32_t length;
    std::uint32_t format;
    std::int32_t mergeRow;        // the far corner of the cell's merged range, or -1
    std::int32_t mergeColumn;
};

struct SheetRange {
    std::int32_t row1, column1, row2, column2;
};

struct SheetFillRange {
    SheetRange range;
    std::uint32_t colour;         // palette index
    std::uint32_t pattern;        // 0, 1 solid; 2 and above a pattern of colour and patternColour
    std::uint32_t patternColour;
    std::int16_t angleTop, angleBottom;  // text angles of the range's rows, for the shear
};

// A border segment along one grid line: a row edge (0 the sheet's top,
// rowCount its bottom) spanning columns from..to, or a column edge spanning
// rows from..to; style 0 draws nothing.
struct SheetBorder {
    std::int32_t edge;
    std::int32_t from, to;
    std::uint32_t style;
    std::uint32_t colour;         // palette index
    std::int16_t angle;           // text angle of the cells it borders (slants vertical segments)
};

// The cells of one row, made on demand: texts formatted, in column order.
struct SheetRowCells {
    SheetCell* cells;             // owned; every cell's text lies in texts
    std::uint32_t count;
    char16_t* texts;              // owned
};

// Frees a row's cells and texts (the record itself is the caller's).
void SheetRowCells_free(SheetRowCells* row);

// Where a sheet that keeps its cells' values, not their texts, gets the
// cells of a row when the row is shown: the importer's formatter behind a
// record of operations. makeRow fills *out (empty for a row without text)
// and may run on any thread that lays out or draws the sheet, one call at a
// time; free releases data with the sheet.
struct SheetRowSourceClass {
    ErrorNumber (*makeRow)(void* data, std::int32_t row, SheetRowCells* out);
    void (*free)(void* data);
};

struct SheetRowSource {
    const SheetRowSourceClass* cls;  // null: the sheet's cells are all in cells
    void* data;                      // owned, freed through cls->free
};

struct Sheet {
    SheetBook* book;              // owned
    std::int32_t columnCount;
    std::int32_t* columnWidths;   // owned, columnCount
    std::int32_t rowCount;
    std::int32_t* rowTops;        // owned, rowCount + 1: where each row starts, down from 0
    SheetCell* cells;             // owned, in the sheet's order
    char16_t* texts;              // owned: when set, every cell's text lies in it (not owned by the cell)
    std::uint32_t cellCount;
    SheetRange* merges;           // owned
    std::uint32_t mergeCount;
    SheetFillRange* fills;        // owned
    std::uint32_t fillCount;
    SheetBorder* hBorders;        // owned
    std::uint32_t hBorderCount;
    SheetBorder* vBorders;        // owned
    std::uint32_t vBorderCount;
    std::uint32_t rtl;            // the sheet runs right to left
    SheetRowSource source;        // set: cells is empty and rows are made when shown
};

// Frees a sheet with everything it owns. Null accepted.
void SheetModel_free(Sheet* sheet);

// The state of one sheet's layout.
struct SheetLayoutState {
    const Sheet* sheet;
    Umo_Node* node;
    LayoutContext* context;       // null while rows are made on demand
    EngineContext* engine;
    const SheetCell* cells;       // the cells laid out now: the sheet's, or one made row's (null: the sheet's)
    std::uint32_t cellCount;
    RenderItem** tail;            // set: text items are chained here instead of appended to the context's list
    std::int32_t height, width;
    std::int32_t left;            // the sheet's left edge
    std::int32_t bottom;          // -height
    struct TextStyleEntry** styles;  // one per font of the book (null when it could not be made)
    std::int32_t charWidth;
    std::int32_t mirrorWidth;     // width + 2 x left, for right-to-left sheets
    SheetFillRecord* fills;
    SheetLineRecord* lines;
    bool rowOrder;                // the cells lie in row order: a cell's row neighbours are found beside it
    std::int64_t* columnLefts;    // owned: where each column starts from the sheet's left edge, columnCount + 1
};

// The text of a sheet whose rows are made on demand: one item standing for
// the text items of every row, which it makes a block of rows at a time
// when a render, a cost estimate or a walk first reaches them, and keeps.
// Its box is the grid's.
struct SheetCellsState;
struct SheetCellsItem {
    RenderItem header;
    SheetCellsState* state;       // owned, freed with the item
};

extern const RenderItemClass SheetCellsItem_class;

// Frees the item's made rows and state (called when the item is freed).
void SheetCellsItem_freeRecords(RenderItem* item);
// Makes every row and calls visit with each text item in row and column
// order (their coordinates are the item's own: add its dx and dy). 1 out of
// memory; the row source's and text layout's errors.
[[nodiscard]] ErrorNumber SheetCellsItem_walk(RenderItem* item, void (*visit)(const RenderItem* text, void* data),
                                              void* data);
// The same for the rows a render of visible (document coordinates; null:
// all) draws: those it reaches and the blocks of rows around them.
[[nodiscard]] ErrorNumber SheetCellsItem_walkVisible(RenderItem* item, const Rect* visible,
                                                     void (*visit)(const RenderItem* text, void* data), void* data);
// The rows made so far (for tests).
std::uint32_t SheetCellsItem_madeRows(const RenderItem* item);

// Lays the sheet of the node out at the context's line position and moves
// that position to the grid's right edge. 1 out of memory; text layout and
// font errors.
[[nodiscard]] ErrorNumber SheetLayout_layout(LayoutContext* context, Umo_Node* sheetNode);
// The same for a sheet record (the node may be null).
[[nodiscard]] ErrorNumber SheetLayout_layoutSheet(LayoutContext* context, const Sheet* sheet, Umo_Node* node);

// The parts, for tests.
void SheetLayout_rangeRect(const SheetLayoutState* state, std::int32_t row1, std::int32_t column1, std::int32_t row2,
                           std::int32_t column2, Rect* out);
void SheetLayout_cellRect(const SheetLayoutState* state, const SheetCell* cell, Rect* out);
// The blank room left and right of a cell in its row.
void SheetLayout_overflow(const SheetLayoutState* state, std::uint32_t cellIndex, std::int32_t* left,
                          std::int32_t* right);
// -(length x tan(angle -+ 90)) >> 16; 0 for 0, 90 and more, or below -89.
std::int32_t SheetLayout_rotationShift(std::int32_t length, std::int32_t angle);
// The blend of a pattern's two colours.
ItemColour SheetLayout_blend(ItemColour a, ItemColour b);
// The width of an average digit in the font of the default format: (run
// of "0" to "9" + 5) / 10, or 10922 when the run measures nothing.
std::int32_t SheetLayout_charWidthOf(std::int32_t runWidth);
