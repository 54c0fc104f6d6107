// The sheet-grid item: one display item that draws a sheet's cell fills
// (quadrilaterals) and border lines (horizontal, vertical and slanted) in
// one pass, a path per colour. The sheet layout makes it from the sheet's
// fill ranges and border segments; it lies just below the cells' text.
#pragma once

#include <cstdint>

#include "engine/render/render_item.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct SheetFill {
    ItemColour colour;
    std::int32_t x[4], y[4];  // corners in order (16.16 inches)
};

struct SheetFillRecord {
    std::uint32_t count;
    SheetFill* fills;
};

// flags: bits 0-1 the start end, bits 2-3 the far end (0 and 1 mitred one
// way or the other, 2 and 3 square), bits 4-15 the line style.
struct SheetHLine {
    ItemColour colour;
    std::int32_t x0, x1, y;
    std::int32_t width;  // the width unit
    std::uint32_t flags;
};
struct SheetVLine {
    ItemColour colour;
    std::int32_t x, y0, y1;
    std::int32_t width;
    std::uint32_t flags;
};
struct SheetSLine {
    ItemColour colour;
    std::int32_t x0, y0, x1, y1;
    std::int32_t width;
    std::uint32_t style;
};

struct SheetLineRecord {
    std::uint32_t hCount;
    SheetHLine* h;
    // Set when the horizontal lines run down the sheet (each y at or below
    // the one before; no width unit above hWidest): a render then walks only
    // the lines of the rows it shows, not those of a whole long sheet.
    std::uint32_t hOrdered;
    std::int32_t hWidest;
    std::uint32_t vCount;
    SheetVLine* v;
    std::uint32_t sCount;
    SheetSLine* s;
};

struct SheetGridItem {
    RenderItem header;
    SheetFillRecord* fills;  // owned, freed with the item
    SheetLineRecord* lines;  // owned
};

extern const RenderItemClass SheetGridItem_class;

// The half-thickness of a line of width unit w and line style.
std::int32_t SheetLine_halfWidth(std::int32_t width, std::uint32_t style);
// The quadrilateral of a line (x, y: four corners); the second of a double
// line (style 6) when second is set: *has tells whether there is one.
void SheetHLine_quad(const SheetHLine* line, int second, std::int32_t x[4], std::int32_t y[4], int* has);
void SheetVLine_quad(const SheetVLine* line, int second, std::int32_t x[4], std::int32_t y[4], int* has);
void SheetSLine_quad(const SheetSLine* line, int second, std::int32_t x[4], std::int32_t y[4], int* has);

// Frees the records (null accepted).
void SheetFillRecord_free(SheetFillRecord* fills);
void SheetLineRecord_free(SheetLineRecord* lines);
// Frees the item's records (called when the item is freed).
void SheetGridItem_freeRecords(RenderItem* item);
