// The table grid and the column widths: every cell gets its row and column
// (row spans keep later rows' columns occupied, the last footer group comes
// after the body), the columns collect minimum, maximum and specified widths
// and percentages from their cells, spanning cells spread their demands
// over the columns they cover, and the columns are fitted into the width
// available. Spans and counts from the document are bounded before any
// array is sized; products are taken in 64 bits.
#include <algorithm>
#include <cstring>

#include "engine/document/node.h"
#include "engine/layout/node_record.h"
#include "engine/layout/table_layout.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

namespace {

std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

std::int32_t pixels(std::intptr_t v)
{
    return sat(static_cast<std::int64_t>(v) * 65536 / 96);
}

// A length or integer pixels; false for anything else.
bool lengthOrPixels(const LayoutBox* box, std::uint32_t id, std::int32_t* out)
{
    std::uint32_t type = 0;
    std::intptr_t v[2] = {0, 0};
    LayoutBox_getProperty(box, id, &type, v);
    if (type == UmoType_integer) {
        *out = pixels(v[0]);
        return true;
    }
    return LayoutBox_getLength(box, id, out) != 0;
}

// A width or height: an absolute length, a percentage (whole percent) or pixels.
void sizeOf(const LayoutBox* box, std::uint32_t id, std::int32_t* size, std::int32_t* percent)
{
    *size = 0;
    *percent = 0;
    std::uint32_t type = 0;
    std::intptr_t v[2] = {0, 0};
    LayoutBox_getProperty(box, id, &type, v);
    if (type == UmoType_percent) {
        std::int64_t p = static_cast<std::int64_t>(v[0]) >> 16;
        *percent = p < 0 ? 0 : p > 100000 ? 100000 : static_cast<std::int32_t>(p);
        return;
    }
    if (type == UmoType_integer) {
        *size = std::max(pixels(v[0]), 0);
        return;
    }
    std::int32_t w = 0;
    if (LayoutBox_getLength(box, id, &w) != 0 && w > 0)
        *size = w;
}

// A span: integers as they are, lengths rounded to whole units; at least 1
// and at most limit.
std::int32_t spanOf(const LayoutBox* box, std::uint32_t id, std::int32_t limit)
{
    std::uint32_t type = 0;
    std::intptr_t v[2] = {0, 0};
    LayoutBox_getProperty(box, id, &type, v);
    std::int64_t n = 1;
    if (type == UmoType_integer)
        n = v[0];
    else if (type == UmoType_length || type == UmoType_inches)
        n = (static_cast<std::int64_t>(v[0]) + 256) / 65536;
    if (n < 1)
        n = 1;
    return n > limit ? limit : static_cast<std::int32_t>(n);
}

// A stop request to the laying-out thread (a grid scanned outside a pass
// has no context to ask).
ErrorNumber stopRequested(const TableGrid* g)
{
    return g->flow->context != nullptr ? PalThread_stopRequested(g->flow->context->engine) : Err_none;
}

// Groups and rows nest at most this deep inside a table; deeper content
// gives no cells.
constexpr std::int32_t maxNesting = 64;

struct Builder {
    TableGrid* grid;
    std::int32_t rowCursor;
    std::int32_t columnCursor;
    // Arrays grown to the columns met (doubling, at most Table_maxColumns
    // entries), not made for the limit: a grid is built for each table and
    // each table nested in it, again whenever an enclosing table is
    // measured, so arrays for a thousand columns were most of a deep page's
    // allocations.
    std::int32_t* occupancy;       // occupancyCapacity counters; columns past them are free
    std::int32_t occupancyCapacity;
    std::int32_t currentRow;       // -1 outside a row
    std::int32_t rowCapacity;
    Umo_Node* footer;
    LayoutBox* footerBox;          // one reference
    std::int32_t columnSlots;      // column styles: widths per slot
    std::int32_t slotCapacity;     // of the three slot arrays
    std::int32_t* slotWidths;
    std::int32_t* slotPercents;
    // The column elements' own rules per slot (columnSlots of them), which
    // the cells of the column take; handed to the table's layout record
    // once the grid is built.
    LayoutNodeEntry* slotStyles;
    // The boxes of the last row and the last cell (one reference each): a
    // row or cell whose computed box has the same values holds these
    // instead of its own, so a table of one cell style keeps a few boxes,
    // not one (over a kilobyte) per cell for the whole layout.
    LayoutBox* lastRowBox;
    LayoutBox* lastCellBox;
    // The last row and the last cell whose box was computed in full, whose
    // box the next like row or cell takes without a cascade of its own
    // (LayoutBox_createLike).
    LayoutBoxShare rowShare;
    LayoutBoxShare cellShare;
    // What initCell made of the box lastCellBox held then (null: none):
    // the cells of one box start alike, without reading their style again.
    const LayoutBox* initBox;
    TableCell initCell;
};

// The box a row or cell keeps: *last when it has box's values, else box,
// which becomes *last.
LayoutBox* sharedBox(LayoutBox** last, LayoutBox* box)
{
    if (*last != nullptr && LayoutBox_sameValues(box, *last))
        return *last;
    LayoutBox_addRef(box);
    LayoutBox_release(*last);
    *last = box;
    return box;
}

// Grows array (of *capacity entries) to hold at least n, the new entries
// zeroed. 1 out of memory.
template <class T>
ErrorNumber growArray(T** array, std::int32_t capacity, std::int32_t n)
{
    auto* grown = static_cast<T*>(Heap_realloc(*array, static_cast<std::size_t>(n) * sizeof(T)));
    if (grown == nullptr)
        return Err_outOfMemory;
    std::memset(static_cast<void*>(grown + capacity), 0, static_cast<std::size_t>(n - capacity) * sizeof(T));
    *array = grown;
    return Err_none;
}

std::int32_t grownCapacity(std::int32_t capacity, std::int32_t n)
{
    return std::min(std::max({n, capacity * 2, 8}), Table_maxColumns);
}

// Room for the counters of columns below n (n at most Table_maxColumns).
ErrorNumber reserveOccupancy(Builder& b, std::int32_t n)
{
    if (n <= b.occupancyCapacity)
        return Err_none;
    std::int32_t cap = grownCapacity(b.occupancyCapacity, n);
    ERR_TRY(growArray(&b.occupancy, b.occupancyCapacity, cap));
    b.occupancyCapacity = cap;
    return Err_none;
}

// Room for n column slots (n at most Table_maxColumns).
ErrorNumber reserveSlots(Builder& b, std::int32_t n)
{
    if (n <= b.slotCapacity)
        return Err_none;
    std::int32_t cap = grownCapacity(b.slotCapacity, n);
    ERR_TRY(growArray(&b.slotWidths, b.slotCapacity, cap));
    ERR_TRY(growArray(&b.slotPercents, b.slotCapacity, cap));
    ERR_TRY(growArray(&b.slotStyles, b.slotCapacity, cap));
    b.slotCapacity = cap;
    return Err_none;
}

std::int32_t occupied(const Builder& b, std::int32_t column)
{
    return column < b.occupancyCapacity ? b.occupancy[column] : 0;
}

ErrorNumber addColumnSlots(Builder& b, Umo_Node* node, const LayoutBox* box, std::int32_t span, std::uint32_t flags)
{
    std::int32_t width = 0, percent = 0;
    sizeOf(box, UmoProp_width, &width, &percent);
    std::int32_t room = Table_maxColumns - b.columnSlots;
    span = std::min(span, room);
    if (span <= 0)
        return Err_none;
    ERR_TRY(reserveSlots(b, b.columnSlots + span));
    LayoutBox* rules = nullptr;
    ERR_TRY(LayoutBox_createForRules(b.grid->flow->document, &rules, node));
    for (std::int32_t i = 0; i < span; ++i) {
        b.slotWidths[b.columnSlots] = width;
        b.slotPercents[b.columnSlots] = percent;
        LayoutBox_addRef(rules);
        b.slotStyles[b.columnSlots] = LayoutNodeEntry{rules, i == 0 ? flags : 0};
        ++b.columnSlots;
    }
    LayoutBox_release(rules);
    return Err_none;
}

// Forgets the slots from start on (a group's children's, when the group's
// own stand instead).
void dropColumnSlots(Builder& b, std::int32_t start)
{
    while (b.columnSlots > start) {
        --b.columnSlots;
        LayoutBox_release(b.slotStyles[b.columnSlots].box);
        b.slotStyles[b.columnSlots] = LayoutNodeEntry{};
    }
}

ErrorNumber growRows(Builder& b, std::int32_t needed)
{
    TableGrid* g = b.grid;
    if (needed <= b.rowCapacity)
        return Err_none;
    std::int64_t cap = std::max<std::int64_t>(16, static_cast<std::int64_t>(b.rowCapacity) * 2);
    cap = std::max<std::int64_t>(cap, needed);
    cap = std::min<std::int64_t>(cap, Table_maxRows);
    auto* rows = static_cast<TableRow*>(Heap_realloc(g->rowRecords, static_cast<std::size_t>(cap) * sizeof(TableRow)));
    if (rows == nullptr)
        return Err_outOfMemory;
    std::memset(rows + b.rowCapacity, 0, static_cast<std::size_t>(cap - b.rowCapacity) * sizeof(TableRow));
    g->rowRecords = rows;
    b.rowCapacity = static_cast<std::int32_t>(cap);
    return Err_none;
}

ErrorNumber addColumnGroup(Builder& b, Umo_Node* node, LayoutBox* box)
{
    std::int32_t span = spanOf(box, TableProp_columnSpan, Table_maxColumns);
    std::uint32_t display = LayoutBox_getKeyword(box, UmoProp_display);
    if (display == UmoKw_tableColumn)
        return addColumnSlots(b, node, box, span, 0);
    // A group whose children are columns gives its slots to them; when they
    // make fewer than the group's span, the group's own slots stand.
    std::int32_t start = b.columnSlots;
    for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) != Umo_Node_group)
            continue;
        LayoutBox* cb = nullptr;
        ERR_TRY(LayoutBox_createPooled(b.grid->flow->document, &cb, LayoutFlow_stylePool(b.grid->flow), box, c));
        bool column = LayoutBox_getKeyword(cb, UmoProp_display) == UmoKw_tableColumn;
        ErrorNumber e = column ? addColumnSlots(b, c, cb, spanOf(cb, TableProp_columnSpan, Table_maxColumns),
                                                b.columnSlots == start ? std::uint32_t{LayoutNodeEntry_firstOfGroup} : 0u)
                               : Err_none;
        LayoutBox_release(cb);
        ERR_TRY(e);
        if (!column)
            break;
    }
    if (b.columnSlots - start < span) {
        dropColumnSlots(b, start);
        return addColumnSlots(b, node, box, span, LayoutNodeEntry_firstOfGroup);
    }
    if (b.columnSlots > start)
        b.slotStyles[b.columnSlots - 1].flags |= LayoutNodeEntry_lastOfGroup;
    return Err_none;
}

// The cell's values from its box; its look is the grid's newest when that
// is alike, else a new one. 1 out of memory.
ErrorNumber initCell(TableCell* c, TableGrid* g)
{
    LayoutBox* box = c->box;
    c->row = c->column = -1;
    c->rowSpan = spanOf(box, TableProp_rowSpan, Table_maxRows);
    c->columnSpan = spanOf(box, TableProp_columnSpan, Table_maxColumns);
    if (g->tableLayout == TableKw_importedGrid && g->flow->reflow == 0)
        c->columnSpan = 1;
    sizeOf(box, UmoProp_width, &c->width, &c->widthPercent);
    std::int32_t heightPercent = 0;
    sizeOf(box, UmoProp_height, &c->height, &heightPercent);
    TableCellLook look{};
    std::uint32_t va = LayoutBox_getKeyword(box, UmoProp_verticalAlign);
    look.verticalAlign = va == UmoKw_baseline || va == UmoKw_bottom || va == UmoKw_middle || va == UmoKw_top ? va : 0;
    EdgeSet margins{};
    (void)LayoutBox_getEdges(box, &margins, &look.borders, &look.paddings, LayoutBox_noBase);
    if (g->gridLines != 0) {
        // Grid lines: one-pixel borders on every side.
        look.borders = EdgeSet{682, 682, 682, 682};
    }
    // Paddings start at the table's cell padding; the cell's own non-zero
    // lengths replace them.
    std::int32_t* sides[4] = {&look.paddings.top, &look.paddings.bottom, &look.paddings.left, &look.paddings.right};
    const std::uint32_t ids[4] = {UmoProp_paddingTop, UmoProp_paddingBottom, UmoProp_paddingLeft,
                                  UmoProp_paddingRight};
    for (int i = 0; i < 4; ++i) {
        std::int32_t v = 0;
        *sides[i] = LayoutBox_getLength(box, ids[i], &v) != 0 && v > 0 ? v : g->cellPadding;
    }
    c->items = nullptr;
    const TableCellLook* newest = g->looks;
    if (newest != nullptr && newest->verticalAlign == look.verticalAlign &&
        std::memcmp(&newest->borders, &look.borders, sizeof look.borders) == 0 &&
        std::memcmp(&newest->paddings, &look.paddings, sizeof look.paddings) == 0) {
        c->look = newest;
        return Err_none;
    }
    auto* made = static_cast<TableCellLook*>(Heap_alloc(sizeof(TableCellLook)));
    if (made == nullptr)
        return Err_outOfMemory;
    *made = look;
    made->next = g->looks;
    g->looks = made;
    c->look = made;
    return Err_none;
}

ErrorNumber addCell(Builder& b, Umo_Node* node, LayoutBox* box)
{
    TableGrid* g = b.grid;
    if (b.currentRow < 0)
        return Err_none;
    // Columns still covered by row spans from above are skipped.
    std::int32_t column = b.columnCursor;
    while (column < Table_maxColumns && occupied(b, column) > 0)
        ++column;
    if (column >= Table_maxColumns)
        return Err_none;  // beyond the column limit: the cell is dropped
    // The cell's column style is the base of its own: what the cell's rules
    // leave unset comes from the column element's own rules.
    if (column < b.columnSlots) {
        ERR_TRY(LayoutBox_mergeOwn(box, b.slotStyles[column].box));
        LayoutBox_notifyComputed(node, box);
    }
    box = sharedBox(&b.lastCellBox, box);
    // lastCellBox holds box, so the address names one box while it is the
    // one remembered.
    TableCell cell{};
    if (box == b.initBox) {
        cell = b.initCell;
    } else {
        cell.box = box;
        ERR_TRY(initCell(&cell, g));
        b.initBox = box;
        b.initCell = cell;
    }
    cell.node = node;
    std::int32_t row = b.currentRow;
    cell.columnSpan = std::min(cell.columnSpan, Table_maxColumns - column);
    cell.rowSpan = std::min(cell.rowSpan, Table_maxRows - row);
    cell.row = row;
    cell.column = column;
    const TableRow& r = g->rowRecords[row];
    if (r.specifiedHeight > cell.height)
        cell.height = r.specifiedHeight;
    if (column < b.columnSlots && g->tableLayout == UmoKw_fixed &&
        (b.slotWidths[column] != 0 || b.slotPercents[column] != 0)) {
        // Fixed layout: a column element's width sets the column's, before
        // a cell's own.
        cell.width = b.slotWidths[column];
        cell.widthPercent = b.slotPercents[column];
        cell.widthOfColumn = true;
    } else if (cell.width == 0 && cell.widthPercent == 0 && column < b.columnSlots) {
        cell.width = b.slotWidths[column];
        cell.widthPercent = b.slotPercents[column];
    }
    ERR_TRY(reserveOccupancy(b, column + cell.columnSpan));
    if (g->cellCount == g->cellCapacity) {
        std::int64_t cap = std::max<std::int64_t>(16, static_cast<std::int64_t>(g->cellCapacity) * 2);
        auto* cells =
            static_cast<TableCell*>(Heap_realloc(g->cells, static_cast<std::size_t>(cap) * sizeof(TableCell)));
        if (cells == nullptr)
            return Err_outOfMemory;
        g->cells = cells;
        g->cellCapacity = static_cast<std::int32_t>(cap);
    }
    LayoutBox_addRef(box);
    g->cells[g->cellCount++] = cell;
    g->columns = std::max(g->columns, column + cell.columnSpan);
    g->rows = std::max(g->rows, row + cell.rowSpan);
    for (std::int32_t i = column; i < column + cell.columnSpan; ++i)
        b.occupancy[i] = std::max(b.occupancy[i], cell.rowSpan);
    b.columnCursor = column + cell.columnSpan;
    return Err_none;
}

ErrorNumber scanGroup(Builder& b, Umo_Node* node, LayoutBox* box, bool top, std::int32_t depth);

ErrorNumber scanRowContent(Builder& b, Umo_Node* node, LayoutBox* box, std::int32_t depth);

ErrorNumber scanRow(Builder& b, Umo_Node* node, LayoutBox* box, std::int32_t depth)
{
    TableGrid* g = b.grid;
    ERR_TRY(stopRequested(g));
    if (b.rowCursor >= Table_maxRows)
        return Err_none;  // beyond the row limit: the row is dropped
    std::int32_t row = b.rowCursor++;
    ERR_TRY(growRows(b, row + 1));
    TableRow& r = g->rowRecords[row];
    r.node = node;
    std::int32_t percent = 0;
    sizeOf(box, UmoProp_height, &r.specifiedHeight, &percent);
    r.collapsed = LayoutBox_getKeyword(box, UmoProp_visibility) == UmoKw_collapse ? 1 : 0;
    g->rows = std::max(g->rows, row + 1);
    std::int32_t savedRow = b.currentRow;
    b.currentRow = row;
    b.columnCursor = 0;
    for (std::int32_t i = 0; i < g->columns && i < b.occupancyCapacity; ++i)
        if (b.occupancy[i] > 0)
            --b.occupancy[i];
    ErrorNumber e = scanRowContent(b, node, box, depth);
    b.currentRow = savedRow;
    return e;
}

ErrorNumber scanRowContent(Builder& b, Umo_Node* node, LayoutBox* box, std::int32_t depth)
{
    TableGrid* g = b.grid;
    if (depth > maxNesting)
        return Err_none;
    for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) != Umo_Node_group)
            continue;
        // A cell's box takes its column's style in addCell: with column
        // elements no cell box is shared before that.
        LayoutBox* cb = nullptr;
        ERR_TRY(LayoutBox_createLike(g->flow->document, &cb, LayoutFlow_stylePool(g->flow), box, c,
                                     b.columnSlots == 0 ? &b.cellShare : nullptr));
        ErrorNumber e = Err_none;
        switch (LayoutBox_getKeyword(cb, UmoProp_display)) {
        case UmoKw_tableCell:
            e = addCell(b, c, cb);
            break;
        case UmoKw_tableRow:
            e = scanRow(b, c, sharedBox(&b.lastRowBox, cb), depth + 1);
            break;
        case UmoKw_inlineTable:
        case UmoKw_table:
        case UmoKw_tableCaption:
        case UmoKw_tableColumn:
        case UmoKw_tableColumnGroup:
        case UmoKw_tableRowGroup:
        case UmoKw_tableHeaderGroup:
        case UmoKw_tableFooterGroup:
            break;
        default:
            e = scanRowContent(b, c, cb, depth + 1);
            break;
        }
        LayoutBox_release(cb);
        ERR_TRY(e);
    }
    return Err_none;
}

// A row group's background shows behind its rows that have none of their
// own: the row takes it, and its cells take the row's as they do.
ErrorNumber takeGroupBackground(TableGrid* g, const LayoutBox* group, LayoutBox** row)
{
    if (LayoutBox_getColour(group, UmoProp_backgroundColor, 0).a == 0 ||
        LayoutBox_getColour(*row, UmoProp_backgroundColor, 0).a != 0)
        return Err_none;
    ERR_TRY(LayoutBox_cloneForWrite(row, LayoutFlow_stylePool(g->flow)));
    return LayoutBox_setOwnValue(*row, group->slots[UmoProp_backgroundColor]);
}

ErrorNumber scanGroup(Builder& b, Umo_Node* node, LayoutBox* box, bool top, std::int32_t depth)
{
    TableGrid* g = b.grid;
    if (depth > maxNesting)
        return Err_none;
    for (Umo_Node* c = Umo_Node_firstChildLink(node); c != nullptr; c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) != Umo_Node_group)
            continue;
        LayoutBox* cb = nullptr;
        ERR_TRY(LayoutBox_createLike(g->flow->document, &cb, LayoutFlow_stylePool(g->flow), box, c, &b.rowShare));
        ErrorNumber e = Err_none;
        switch (LayoutBox_getKeyword(cb, UmoProp_display)) {
        case UmoKw_inlineTable:
        case UmoKw_table:
        case UmoKw_tableCell:
        case 0:
            break;
        case UmoKw_tableCaption:
            if (g->caption == nullptr) {
                g->caption = c;
                LayoutBox_addRef(cb);
                g->captionBox = cb;
            }
            break;
        case UmoKw_tableColumn:
        case UmoKw_tableColumnGroup:
            e = addColumnGroup(b, c, cb);
            break;
        case UmoKw_tableRow:
            if (!top)
                e = takeGroupBackground(g, box, &cb);
            if (e == Err_none)
                e = scanRow(b, c, sharedBox(&b.lastRowBox, cb), 0);
            break;
        case UmoKw_tableFooterGroup:
            // Only the last footer group counts; it goes after everything else.
            LayoutBox_release(b.footerBox);
            LayoutBox_addRef(cb);
            b.footer = c;
            b.footerBox = cb;
            break;
        default:
            e = scanGroup(b, c, cb, false, depth + 1);
            break;
        }
        LayoutBox_release(cb);
        ERR_TRY(e);
    }
    if (top && b.footer != nullptr) {
        Umo_Node* f = b.footer;
        LayoutBox* fb = b.footerBox;
        b.footer = nullptr;
        b.footerBox = nullptr;
        ErrorNumber e = scanGroup(b, f, fb, false, depth + 1);
        LayoutBox_release(fb);
        ERR_TRY(e);
    }
    return Err_none;
}

void readTable(TableGrid* g)
{
    LayoutBox* box = g->box;
    g->hSpacing = 682;
    g->vSpacing = 682;
    std::int32_t v = 0;
    if (lengthOrPixels(box, UmoProp_borderSpacingHorizontal, &v))
        g->hSpacing = std::max(v, 0);
    if (lengthOrPixels(box, UmoProp_borderSpacingVertical, &v))
        g->vSpacing = std::max(v, 0);
    g->cellPadding = 0;
    if (lengthOrPixels(box, TableProp_cellPadding, &v))
        g->cellPadding = std::max(v, 0);
    // Spacings count in even units (half on each side of a line).
    g->hSpacing &= ~1;
    g->vSpacing &= ~1;
    std::uint32_t layout = LayoutBox_getKeyword(box, UmoProp_tableLayout);
    g->tableLayout = (layout == UmoKw_fixed || layout == TableKw_importedGrid) && g->flow->reflow == 0
                         ? layout
                         : static_cast<std::uint32_t>(UmoKw_auto);
    g->gridLines = LayoutBox_getKeyword(box, TableProp_gridLines) == TableKw_gridLines ? 1 : 0;
    EdgeSet margins{};
    (void)LayoutBox_getEdges(box, &margins, &g->borders, &g->paddings, LayoutBox_noBase);
    std::int32_t percent = 0;
    sizeOf(box, UmoProp_width, &g->width, &g->widthPercent);
    // Fixed layout needs the table's width: without one the columns are
    // measured from their content.
    if (g->tableLayout == UmoKw_fixed && g->width <= 0 && g->widthPercent <= 0)
        g->tableLayout = UmoKw_auto;
    sizeOf(box, UmoProp_height, &g->height, &percent);
    g->extra = sat(static_cast<std::int64_t>(g->borders.left) + g->borders.right + g->paddings.left +
                   g->paddings.right + g->hSpacing);
}

std::int32_t sumRange(const std::int32_t* a, std::int32_t from, std::int32_t to)
{
    std::int64_t s = 0;
    for (std::int32_t i = from; i <= to; ++i)
        s += a[i];
    return sat(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Column width arrays

void ColumnWidths_free(ColumnWidths* a)
{
    if (a->spans != nullptr) {
        ColumnWidths_dropSpans(a);
        Heap_free(a->spans);
    }
    Heap_free(a->widths);
    Heap_free(a->percentages);
    *a = ColumnWidths{};
}

ErrorNumber ColumnWidths_create(ColumnWidths* a, std::int32_t count)
{
    *a = ColumnWidths{};
    std::size_t n = static_cast<std::size_t>(std::max(count, 1));
    a->widths = static_cast<std::int32_t*>(Heap_calloc(n, sizeof(std::int32_t)));
    a->percentages = static_cast<std::int32_t*>(Heap_calloc(n, sizeof(std::int32_t)));
    a->spans = static_cast<SpanEntry**>(Heap_calloc(n, sizeof(SpanEntry*)));
    if (a->widths == nullptr || a->percentages == nullptr || a->spans == nullptr) {
        ColumnWidths_free(a);
        return Err_outOfMemory;
    }
    a->count = count;
    return Err_none;
}

void ColumnWidths_dropSpans(ColumnWidths* a)
{
    for (std::int32_t i = 0; a->spans != nullptr && i < a->count; ++i) {
        SpanEntry* e = a->spans[i];
        while (e != nullptr) {
            SpanEntry* next = e->next;
            Heap_free(e);
            e = next;
        }
        a->spans[i] = nullptr;
    }
}

ErrorNumber ColumnWidths_addCell(ColumnWidths* a, std::int32_t width, std::int32_t percentage, std::int32_t first,
                                 std::int32_t span)
{
    std::int64_t last = static_cast<std::int64_t>(first) + span - 1;
    if (first < 0 || span < 1 || last >= a->count)
        return Err_none;
    if (span == 1) {
        if (a->widths[first] != -1)
            a->widths[first] = std::max(a->widths[first], width);
        a->percentages[first] = percentage;
        return Err_none;
    }
    SpanEntry** at = &a->spans[last];
    while (*at != nullptr && (*at)->span < span)
        at = &(*at)->next;
    if (*at != nullptr && (*at)->span == span) {
        (*at)->width = std::max((*at)->width, width);
        (*at)->percentage = std::max((*at)->percentage, percentage);
        return Err_none;
    }
    auto* e = static_cast<SpanEntry*>(Heap_alloc(sizeof(SpanEntry)));
    if (e == nullptr)
        return Err_outOfMemory;
    *e = SpanEntry{*at, width, percentage, span};
    *at = e;
    return Err_none;
}

void Layout_tableColumns(ColumnWidths* target, ColumnWidths* maximum, const ColumnWidths* specified)
{
    const std::int32_t* wanted = specified->widths;
    for (std::int32_t column = 0; column < target->count; ++column) {
        SpanEntry* entry = target->spans[column];
        target->spans[column] = nullptr;
        while (entry != nullptr) {
            SpanEntry* next = entry->next;
            std::int32_t first = column - entry->span + 1;
            if (first >= 0) {
                std::int64_t current = 0, maxSum = 0, freeMax = 0, pctSum = 0;
                std::int32_t freeCount = 0;
                for (std::int32_t i = first; i <= column; ++i) {
                    current += std::max(wanted[i], target->widths[i]);
                    std::int32_t mx = std::max(wanted[i], maximum->widths[i]);
                    maxSum += mx;
                    if (target->percentages[i] == 0) {
                        freeMax += mx;
                        ++freeCount;
                    }
                    pctSum += target->percentages[i];
                }
                std::int64_t need = static_cast<std::int64_t>(entry->width) - current;
                if (need > 0) {
                    std::int64_t given = 0;
                    for (std::int32_t i = first; i <= column; ++i) {
                        std::int64_t share = current > 0 && maxSum > 0
                                                 ? static_cast<std::int64_t>(std::max(wanted[i], maximum->widths[i])) *
                                                       need / maxSum
                                                 : need / entry->span + 1;
                        std::int64_t base = std::max(wanted[i], target->widths[i]);
                        target->widths[i] = sat(base + share);
                        given += target->widths[i];
                        if (target != maximum && target != specified)
                            maximum->widths[i] = std::max(maximum->widths[i], target->widths[i]);
                    }
                    // What the shares leave of the entry's width goes to the first column.
                    std::int64_t rest = static_cast<std::int64_t>(entry->width) - given;
                    if (rest > 0) {
                        target->widths[first] = sat(target->widths[first] + rest);
                        if (target != maximum && target != specified)
                            maximum->widths[first] = std::max(maximum->widths[first], target->widths[first]);
                    }
                }
                std::int64_t left = static_cast<std::int64_t>(entry->percentage) - pctSum;
                if (left >= 1 && freeCount > 0) {
                    for (std::int32_t i = first; i <= column; ++i) {
                        if (target->percentages[i] != 0)
                            continue;
                        std::int64_t p = freeMax > 0
                                             ? static_cast<std::int64_t>(std::max(wanted[i], maximum->widths[i])) * left /
                                                   freeMax
                                             : left / freeCount;
                        target->percentages[i] = sat(p);
                    }
                }
            }
            Heap_free(entry);
            entry = next;
        }
    }
}

// ---------------------------------------------------------------------------
// Grid

ErrorNumber TableGrid_build(TableGrid* g)
{
    readTable(g);
    Builder b{};
    b.grid = g;
    b.currentRow = -1;
    ErrorNumber e = scanGroup(b, g->table, g->box, true, 0);
    LayoutBox_release(b.footerBox);
    LayoutBox_release(b.lastRowBox);
    LayoutBox_release(b.lastCellBox);
    LayoutBoxShare_clear(&b.rowShare);
    LayoutBoxShare_clear(&b.cellShare);
    Heap_free(b.occupancy);
    Heap_free(b.slotWidths);
    Heap_free(b.slotPercents);
    // The column styles go to the table's record (a table without columns
    // gets none made for it).
    if (e == Err_none && g->scanOnly) {
        LayoutNodeEntry_freeArray(b.slotStyles, static_cast<std::uint32_t>(b.columnSlots));
    } else if (e == Err_none && (b.columnSlots > 0 || LayoutNodeRecord_entryCount(g->table) > 0)) {
        // The record keeps an array of the slots made, not of the limit.
        LayoutNodeEntry* fitted = nullptr;
        std::size_t n = static_cast<std::size_t>(b.columnSlots);
        if (n > 0 && (fitted = static_cast<LayoutNodeEntry*>(Heap_alloc(n * sizeof(LayoutNodeEntry)))) == nullptr) {
            LayoutNodeEntry_freeArray(b.slotStyles, static_cast<std::uint32_t>(n));
            return Err_outOfMemory;
        }
        if (n > 0)
            std::memcpy(fitted, b.slotStyles, n * sizeof(LayoutNodeEntry));
        Heap_free(b.slotStyles);
        b.slotStyles = fitted;
        e = LayoutNodeRecord_setEntries(g->flow->document, g->table, b.slotStyles,
                                        static_cast<std::uint32_t>(b.columnSlots));
    } else {
        LayoutNodeEntry_freeArray(b.slotStyles, static_cast<std::uint32_t>(b.columnSlots));
    }
    ERR_TRY(e);
    // Rows that only row spans reach get empty records.
    ERR_TRY(growRows(b, g->rows));
    return stopRequested(g);
}

ErrorNumber Table_cellBoxes(Umo_Document* document, Umo_Node* table, LayoutBox* box, TableGrid* grid)
{
    *grid = TableGrid{};
    LayoutFlow flow{};
    flow.document = document;
    flow.reflow = LayoutBox_isReflow(box);
    grid->flow = &flow;
    grid->table = table;
    grid->box = box;
    grid->scanOnly = true;
    ErrorNumber e = TableGrid_build(grid);
    grid->flow = nullptr;
    if (e != Err_none)
        TableGrid_free(grid);
    return e;
}

void Table_releaseRecords(LayoutFlow*, Umo_Node* node)
{
    LayoutNodeRecord_dropBelow(node);
}

ErrorNumber TableColumns_measure(TableGrid* g)
{
    std::int32_t n = g->columns;
    ERR_TRY(ColumnWidths_create(&g->specified, n));
    ERR_TRY(ColumnWidths_create(&g->minimum, n));
    ERR_TRY(ColumnWidths_create(&g->maximum, n));
    bool fixed = g->tableLayout == UmoKw_fixed;
    for (std::int32_t k = 0; k < g->cellCount; ++k) {
        TableCell& c = g->cells[k];
        if (fixed && c.row != 0)
            continue;
        // Fixed layout: the widths the first row and the column elements
        // give, whatever the content (which may overflow).
        std::int32_t minimum = 1, maximum = 1;
        if (!fixed) {
            ERR_TRY(Layout_measureBlock(g->flow, c.node, c.box, &minimum, &maximum));
            minimum = std::max(minimum, 1);
            maximum = std::max(maximum, 1);
        }
        const TableCellLook& look = *c.look;
        std::int32_t extra = g->tableLayout == TableKw_importedGrid
                                 ? 0
                                 : sat(static_cast<std::int64_t>(look.borders.left) + look.borders.right +
                                       look.paddings.left + look.paddings.right + g->hSpacing);
        if (c.width > 0) {
            // A column element's width is the cells' border box: only the
            // spacing comes on top.
            std::int32_t own = c.widthOfColumn ? g->hSpacing : extra;
            ERR_TRY(ColumnWidths_addCell(&g->specified, sat(static_cast<std::int64_t>(c.width) + own),
                                         c.widthPercent, c.column, c.columnSpan));
        } else if (c.widthPercent > 0) {
            ERR_TRY(ColumnWidths_addCell(&g->specified, 0, c.widthPercent, c.column, c.columnSpan));
        } else if (c.columnSpan == 1 && !fixed) {
            // An auto cell wider than its column's specified width withdraws it.
            std::int32_t& s = g->specified.widths[c.column];
            if (s != 0 && s < static_cast<std::int64_t>(maximum) + extra)
                s = -1;
        }
        ERR_TRY(ColumnWidths_addCell(&g->minimum, sat(static_cast<std::int64_t>(minimum) + extra), c.widthPercent,
                                     c.column, c.columnSpan));
        ERR_TRY(ColumnWidths_addCell(&g->maximum, sat(static_cast<std::int64_t>(maximum) + extra), c.widthPercent,
                                     c.column, c.columnSpan));
    }
    for (std::int32_t i = 0; i < n; ++i)
        if (g->specified.widths[i] < 0)
            g->specified.widths[i] = 0;
    Layout_tableColumns(&g->minimum, &g->maximum, &g->specified);
    Layout_tableColumns(&g->maximum, &g->maximum, &g->specified);
    Layout_tableColumns(&g->specified, &g->maximum, &g->specified);
    std::int64_t minSum = 0, maxSum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        if (!fixed) {
            g->maximum.widths[i] = std::max(g->maximum.widths[i], g->minimum.widths[i]);
            if (g->specified.widths[i] != 0)
                g->specified.widths[i] = std::max(g->specified.widths[i], g->minimum.widths[i]);
        } else {
            // A column of a given width is never narrower: a table too narrow
            // for its columns grows to hold them.
            g->minimum.widths[i] = std::max(g->minimum.widths[i], g->specified.widths[i]);
            g->maximum.widths[i] = std::max(g->maximum.widths[i], g->minimum.widths[i]);
        }
        minSum += g->minimum.widths[i];
        std::int32_t s = g->specified.widths[i];
        maxSum += std::max(s >= 1 ? s : g->maximum.widths[i], g->minimum.widths[i]);
    }
    g->minWidth = sat(minSum + g->extra);
    if (g->width > 0)
        g->maxWidth = std::max(g->width, g->minWidth);
    else
        g->maxWidth = sat(maxSum + g->extra);
    return Err_none;
}

ErrorNumber Table_prepare(TableGrid* g, LayoutFlow* flow, Umo_Node* table, LayoutBox* box)
{
    *g = TableGrid{};
    g->flow = flow;
    g->table = table;
    g->box = box;
    ERR_TRY(PalThread_stopRequested(flow->context->engine));
    if (Layout_stackGuard(flow)) {
        g->tooDeep = true;
        return Err_none;
    }
    // Measuring the cells measures the tables inside them: each counts as
    // open for the stack guard.
    ++flow->openTables;
    ErrorNumber e = TableGrid_build(g);
    if (e == Err_none && g->rows > 0 && g->columns > 0)
        e = TableColumns_measure(g);
    --flow->openTables;
    if (e != Err_none) {
        // No partial arrays are kept.
        ColumnWidths_free(&g->specified);
        ColumnWidths_free(&g->minimum);
        ColumnWidths_free(&g->maximum);
        return e;
    }
    return PalThread_stopRequested(flow->context->engine);
}

void TableGrid_free(TableGrid* g)
{
    for (std::int32_t k = 0; k < g->cellCount; ++k)
        LayoutBox_release(g->cells[k].box);
    Heap_free(g->cells);
    while (g->looks != nullptr) {
        TableCellLook* next = g->looks->next;
        Heap_free(g->looks);
        g->looks = next;
    }
    Heap_free(g->rowRecords);
    LayoutBox_release(g->captionBox);
    ColumnWidths_free(&g->specified);
    ColumnWidths_free(&g->minimum);
    ColumnWidths_free(&g->maximum);
    g->cells = nullptr;
    g->rowRecords = nullptr;
    g->captionBox = nullptr;
    g->cellCount = g->cellCapacity = 0;
}

// ---------------------------------------------------------------------------
// Fitting

ErrorNumber TableColumns_fit(TableGrid* g, std::int32_t containing, std::int32_t* final, std::int32_t* used)
{
    std::int32_t available = std::max(containing, g->minWidth);
    std::int32_t width = g->width;
    if (g->widthPercent > 0)
        width = sat(static_cast<std::int64_t>(g->widthPercent) * available / 100);
    std::int32_t target = width > 0 ? width : g->maxWidth;
    if (width <= 0 || g->flow->reflow != 0)
        target = std::min(target, available);
    std::memcpy(final, g->minimum.widths, static_cast<std::size_t>(g->columns) * sizeof(std::int32_t));
    std::int32_t savedWidth = g->width;
    g->width = width;
    ErrorNumber e = TableColumns_distribute(final, g, available, target);
    g->width = savedWidth;
    ERR_TRY(e);
    *used = sat(static_cast<std::int64_t>(sumRange(final, 0, g->columns - 1)) + g->extra);
    return Err_none;
}

ErrorNumber TableColumns_distribute(std::int32_t* final, const TableGrid* g, std::int32_t available,
                                    std::int32_t target)
{
    const std::int32_t n = g->columns;
    const std::int32_t* wanted = g->specified.widths;
    const std::int32_t* maxw = g->maximum.widths;
    const std::int32_t* pcts = g->maximum.percentages;
    std::int64_t space = static_cast<std::int64_t>(target) - g->extra;

    // Effective percentages never add up past 100.
    std::int64_t pctSum = 0, autoMax = 0, base = 0, fixedNeed = 0, fixedSum = 0, minSum = 0;
    auto* p = static_cast<std::int32_t*>(Heap_calloc(static_cast<std::size_t>(std::max(n, 1)), sizeof(std::int32_t)));
    if (p == nullptr)
        return Err_outOfMemory;
    std::int32_t limit = n;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t pc = i < limit ? pcts[i] : 0;
        if (pc > 0) {
            std::int64_t e = std::min<std::int64_t>(pc, 100 - pctSum);
            if (e > 0) {
                p[i] = static_cast<std::int32_t>(e);
                pctSum += e;
            }
        }
        if (i < limit && p[i] > 0) {
            // a percentage column
        } else if (wanted[i] < 1) {
            autoMax += maxw[i];
            base += maxw[i];
        } else {
            base += std::max(wanted[i], final[i]);
            fixedNeed += std::max(wanted[i] - final[i], 0);
            fixedSum += wanted[i];
        }
        minSum += final[i];
    }
    auto pctOf = [&](std::int32_t i) { return i < limit ? p[i] : 0; };

    if (g->width <= 0) {
        if (pctSum >= 100) {
            space = static_cast<std::int64_t>(available) - g->extra;
        } else {
            space = base + base * pctSum / (100 - pctSum);
            for (std::int32_t i = 0; i < n; ++i)
                if (pctOf(i) > 0)
                    space = std::max<std::int64_t>(space, static_cast<std::int64_t>(final[i]) * 100 / pctOf(i));
            space = std::min<std::int64_t>(space, static_cast<std::int64_t>(available) - g->extra);
        }
    }
    std::int64_t remaining = space - minSum;
    bool done = remaining < 1;

    // Each step hands out shares in column order; a share that takes all
    // that remains ends the distribution.
    auto give = [&](std::int32_t i, std::int64_t share) {
        if (share <= 0)
            return;
        share = std::min(share, remaining);
        final[i] = sat(static_cast<std::int64_t>(final[i]) + share);
        remaining -= share;
        if (remaining <= 0)
            done = true;
    };
    if (!done) {
        std::int64_t totalWant = 0;
        for (std::int32_t i = 0; i < n; ++i)
            if (pctOf(i) > 0)
                totalWant += std::max<std::int64_t>(space * pctOf(i) / 100 - final[i], 0);
        for (std::int32_t i = 0; i < n && !done && totalWant > 0; ++i) {
            if (pctOf(i) <= 0)
                continue;
            std::int64_t want = space * pctOf(i) / 100 - final[i];
            if (want <= 0)
                continue;
            std::int64_t share = std::min(want, remaining * want / totalWant);
            totalWant -= want;
            give(i, share);
        }
    }
    for (std::int32_t i = 0; i < n && !done && fixedNeed >= 1; ++i) {
        if (pctOf(i) > 0 || wanted[i] < 1)
            continue;
        std::int64_t gap = std::max(wanted[i] - final[i], 0);
        std::int64_t share = std::min(gap, remaining * gap / fixedNeed);
        fixedNeed -= gap;
        give(i, share);
    }
    if (!done) {
        std::int64_t autoNeed = 0;
        for (std::int32_t i = 0; i < n; ++i)
            if (pctOf(i) <= 0 && wanted[i] < 1 && final[i] < maxw[i])
                autoNeed += maxw[i] - final[i];
        for (std::int32_t i = 0; i < n && !done && autoNeed >= 1; ++i) {
            if (pctOf(i) > 0 || wanted[i] >= 1 || final[i] >= maxw[i])
                continue;
            std::int64_t gap = maxw[i] - final[i];
            std::int64_t share = std::min(gap, remaining * gap / autoNeed);
            autoNeed -= gap;
            give(i, share);
        }
    }
    for (std::int32_t i = 0; i < n && !done && autoMax >= 1; ++i) {
        if (pctOf(i) > 0 || wanted[i] >= 1)
            continue;
        std::int64_t share = static_cast<std::int64_t>(maxw[i]) * remaining / autoMax;
        autoMax -= maxw[i];
        give(i, share);
    }
    for (std::int32_t i = 0; i < n && !done && fixedSum >= 1; ++i) {
        if (pctOf(i) > 0 || wanted[i] < 1)
            continue;
        std::int64_t share = static_cast<std::int64_t>(wanted[i]) * remaining / fixedSum;
        fixedSum -= wanted[i];
        give(i, share);
    }
    for (std::int32_t i = 0; i < n && !done && pctSum >= 1; ++i) {
        if (pctOf(i) <= 0)
            continue;
        std::int64_t share = static_cast<std::int64_t>(pctOf(i)) * remaining / pctSum;
        pctSum -= pctOf(i);
        give(i, share);
    }
    Heap_free(p);
    return Err_none;
}
