// Table layout in a flow: the table placed between the insets (moved by its
// alignment), its caption above or below, the columns fitted to the width
// available, every cell's content laid out in its own columns, row heights
// from the cells (row spans spread over the rows they cover, a specified
// table height over the rows without one), the cells' content aligned
// vertically in their boxes, right-to-left tables mirrored, and row groups
// that do not fit moved to the next page of a paged flow.
#include <algorithm>
#include <cstring>

#include "engine/document/node.h"
#include "engine/layout/background_image.h"
#include "engine/layout/float_layout.h"
#include "engine/layout/float_pages.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/node_record.h"
#include "engine/layout/table_layout.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/mathutil.h"

namespace {

void freeList(ItemList*& list)
{
    if (list == nullptr)
        return;
    ItemList_freeItems(list);
    ItemList_free(list);
    list = nullptr;
}

// A pending row span of a column: the cell's first row, span and height.
struct Pending {
    std::int32_t row, span, height;
};

struct TableRun {
    LayoutFlow* flow;
    TableGrid* grid;
    std::int32_t* final;        // column widths
    std::int64_t* columnX;      // columns + 1 offsets
    std::int32_t* order;        // cell indices by row
    std::int32_t* rowFirst;     // rows + 1 starts in order
    Pending* pending;           // per column
    std::int32_t used;          // the table's width
    std::int32_t left;          // the table box's left edge
    bool rtl;
};

void freeRun(TableRun& t)
{
    if (t.grid != nullptr)
        for (std::int32_t k = 0; k < t.grid->cellCount; ++k) {
            freeList(t.grid->cells[k].items);
            LayoutItem_freeChain(t.grid->cells[k].chain);
            t.grid->cells[k].chain = nullptr;
        }
    Heap_free(t.final);
    Heap_free(t.columnX);
    Heap_free(t.order);
    Heap_free(t.rowFirst);
    Heap_free(t.pending);
}

std::int32_t verticalExtra(const TableGrid* g, const TableCell& c)
{
    const TableCellLook& k = *c.look;
    return MathUtil_saturate32(static_cast<std::int64_t>(k.paddings.top) + k.paddings.bottom + k.borders.top +
                               k.borders.bottom + g->vSpacing);
}

// The cell's box edges (before the vertical placement).
void cellColumns(const TableRun& t, const TableCell& c, std::int32_t* boxLeft, std::int32_t* boxRight)
{
    const TableGrid* g = t.grid;
    std::int32_t last = std::min(c.column + c.columnSpan, g->columns);
    std::int64_t x = t.columnX[c.column];
    std::int64_t w = t.columnX[last] - x;
    if (t.rtl)
        x = t.columnX[g->columns] - x - w;  // the mirrored place
    std::int64_t inner = static_cast<std::int64_t>(t.left) + g->borders.left + g->paddings.left;
    *boxLeft = MathUtil_saturate32(inner + g->hSpacing + x);
    *boxRight = MathUtil_saturate32(inner + x + w);
}

// Lays out one cell's content at y 0 into its own list; its height goes
// to the cell.
ErrorNumber layoutCell(TableRun& t, TableCell& c)
{
    LayoutFlow* flow = t.flow;
    LayoutContext* ctx = flow->context;
    std::int32_t boxLeft = 0, boxRight = 0;
    cellColumns(t, c, &boxLeft, &boxRight);
    const TableCellLook& k = *c.look;
    std::int32_t left = MathUtil_saturate32(static_cast<std::int64_t>(boxLeft) + k.borders.left + k.paddings.left);
    std::int32_t right = MathUtil_saturate32(static_cast<std::int64_t>(boxRight) - k.borders.right - k.paddings.right);
    if (right <= left)
        right = left + 1;
    // The list of the previous cell serves again when that cell's content
    // was taken out of it whole.
    TableCarry* carry = flow->tableCarry;
    c.items = carry->spareCell != nullptr ? carry->spareCell : ItemList_create();
    carry->spareCell = nullptr;
    if (c.items == nullptr)
        return Err_outOfMemory;
    // Floats inside the cell are placed in a free space of its own: the
    // page's floats do not reach into the cell, nor the cell's out of it.
    // One cell after another the same free space serves, made again only
    // once a cell changed it.
    Rect area{0, FloatManager_planeMin, flow->width, 0};
    if (carry->floats != nullptr && !FloatManager_isFresh(carry->floats, &area)) {
        FloatManager_free(carry->floats);
        carry->floats = nullptr;
    }
    if (carry->floats == nullptr)
        ERR_TRY(FloatManager_create(&area, &carry->floats));
    FloatManager* floats = carry->floats;
    FloatManager* savedFloats = ctx->floats;
    ctx->floats = floats;

    // The cell's content never breaks a page: it is laid out on an unbounded
    // page from y 0 and moved into place with its row.
    std::int32_t savedCursor = flow->cursor, savedHeight = flow->height, savedPaged = flow->paged;
    std::int32_t savedEmpty = flow->pageEmpty, savedLineWidth = ctx->fullLineWidth;
    Rect savedBounds = flow->contentBounds;
    ItemList* savedItems = ctx->items;
    flow->cursor = 0;
    flow->height = 0;
    flow->paged = 0;
    flow->pageEmpty = 1;
    ctx->items = c.items;
    ctx->fullLineWidth = right - left;
    Rect content;
    ErrorNumber e = Layout_blockContent(flow, c.box, c.node, left,
                                        MathUtil_saturate32(static_cast<std::int64_t>(flow->width) - right), &content);
    std::int32_t bottom = flow->cursor;
    if (LayoutRect_isSet(&content))
        bottom = std::min(bottom, content.y0);
    Rect placed;
    ItemList_bounds(c.items, &placed);
    if (LayoutRect_isSet(&placed))
        bottom = std::min(bottom, placed.y0);
    c.contentHeight = bottom < 0 ? -bottom : 0;
    // Content in the list's one plain layer (the usual case: no z-index, no
    // clip) waits for its row as a chain of items, and the emptied list
    // goes to the next cell.
    ItemLayer* layer = c.items->first;
    if (e == Err_none && c.items->clipMode == 0 && layer != nullptr && layer == c.items->last &&
        layer == c.items->current && layer->next == nullptr && layer->key == 4 && layer->enclosing == nullptr &&
        layer->clip == nullptr) {
        c.chain = layer->first;
        layer->first = nullptr;
        layer->tail = &layer->first;
        (void)ItemList_isFresh(c.items);  // (clears its change mark)
        carry->spareCell = c.items;
        c.items = nullptr;
    }
    ctx->items = savedItems;
    ctx->floats = savedFloats;
    ctx->fullLineWidth = savedLineWidth;
    flow->cursor = savedCursor;
    flow->height = savedHeight;
    flow->paged = savedPaged;
    flow->pageEmpty = savedEmpty;
    flow->contentBounds = savedBounds;
    return e;
}

// The row heights a cell asks for (spans wait in their column).
void addCellHeight(TableRun& t, TableCell& c)
{
    TableGrid* g = t.grid;
    TableRow* rows = g->rowRecords;
    Pending& p = t.pending[c.column];
    if (p.span > 1) {
        std::int64_t sum = 0;
        std::int32_t end = std::min(p.row + p.span, g->rows);
        for (std::int32_t r = p.row; r < end; ++r)
            sum += rows[r].height;
        std::int64_t need = static_cast<std::int64_t>(p.height) - sum;
        std::int32_t k = end - p.row;
        if (need >= 1 && k > 0) {
            // Shared evenly, the first rows taking the larger shares.
            for (std::int32_t i = 0; i < k; ++i)
                rows[p.row + i].height = MathUtil_saturate32(rows[p.row + i].height + (need - i + k - 1) / k);
        }
        p = Pending{};
    }
    std::int32_t extra = verticalExtra(g, c);
    std::int32_t wanted;
    if (c.contentHeight > 0)
        wanted = MathUtil_saturate32(static_cast<std::int64_t>(c.contentHeight) + extra);
    else
        wanted = MathUtil_saturate32(static_cast<std::int64_t>(g->vSpacing) + c.look->borders.top + c.look->borders.bottom);
    if (c.height > 0)
        wanted = std::max(wanted, MathUtil_saturate32(static_cast<std::int64_t>(c.height) + extra));
    if (c.rowSpan == 1) {
        TableRow& r = rows[c.row];
        r.height = std::max(r.height, wanted);
        r.specifiedHeight = std::max(r.specifiedHeight, c.height);
    }
    p = Pending{c.row, c.rowSpan, wanted};
}

void spreadSpans(TableRun& t)
{
    TableGrid* g = t.grid;
    TableRow* rows = g->rowRecords;
    for (std::int32_t col = 0; col < g->columns; ++col) {
        Pending& p = t.pending[col];
        if (p.span <= 1 || p.row + p.span > g->rows) {
            p = Pending{};
            continue;
        }
        std::int64_t sum = 0;
        for (std::int32_t r = p.row; r < p.row + p.span; ++r)
            sum += rows[r].height;
        std::int64_t need = static_cast<std::int64_t>(p.height) - sum;
        if (need > 0) {
            std::int64_t given = 0;
            for (std::int32_t r = p.row; r < p.row + p.span; ++r) {
                std::int64_t share = sum > 0 ? static_cast<std::int64_t>(rows[r].height) * need / sum : need / p.span;
                rows[r].height = MathUtil_saturate32(rows[r].height + share);
                given += share;
            }
            // The rounding rest goes to the first row.
            rows[p.row].height = MathUtil_saturate32(rows[p.row].height + (need - given));
        }
        p = Pending{};
    }
}

// The rows' heights and the table's: cells laid out and their heights
// collected in row order.
ErrorNumber layoutRows(TableRun& t, std::int32_t* tableHeight)
{
    TableGrid* g = t.grid;
    LayoutContext* ctx = t.flow->context;
    for (std::int32_t i = 0; i < g->cellCount; ++i) {
        TableCell& c = g->cells[t.order[i]];
        if (g->rowRecords[c.row].collapsed != 0)
            continue;
        ERR_TRY(PalThread_stopRequested(ctx->engine));
        ERR_TRY(layoutCell(t, c));
        addCellHeight(t, c);
    }
    spreadSpans(t);
    for (std::int32_t r = 0; r < g->rows; ++r)
        if (g->rowRecords[r].collapsed != 0)
            g->rowRecords[r].height = 0;
    std::int64_t h = static_cast<std::int64_t>(g->vSpacing) + g->paddings.top + g->paddings.bottom +
                     g->borders.top + g->borders.bottom;
    for (std::int32_t r = 0; r < g->rows; ++r)
        h += g->rowRecords[r].height;
    if (g->height > h) {
        // The surplus goes to the rows without a specified height, in turn.
        std::int64_t diff = g->height - h;
        std::int32_t open = 0;
        for (std::int32_t r = 0; r < g->rows; ++r)
            if (g->rowRecords[r].specifiedHeight == 0 && g->rowRecords[r].collapsed == 0)
                ++open;
        for (std::int32_t r = 0; r < g->rows && open > 0; ++r) {
            TableRow& row = g->rowRecords[r];
            if (row.specifiedHeight != 0 || row.collapsed != 0)
                continue;
            std::int64_t share = diff / open;
            row.height = MathUtil_saturate32(row.height + share);
            diff -= share;
            --open;
        }
        h = g->height;
    }
    *tableHeight = MathUtil_saturate32(h);
    return Err_none;
}

// Cells by their first row, in grid order within a row.
ErrorNumber indexCells(TableRun& t)
{
    TableGrid* g = t.grid;
    t.rowFirst = static_cast<std::int32_t*>(Heap_calloc(static_cast<std::size_t>(g->rows) + 1, sizeof(std::int32_t)));
    t.order = static_cast<std::int32_t*>(Heap_calloc(static_cast<std::size_t>(std::max(g->cellCount, 1)),
                                                      sizeof(std::int32_t)));
    if (t.rowFirst == nullptr || t.order == nullptr)
        return Err_outOfMemory;
    for (std::int32_t k = 0; k < g->cellCount; ++k)
        ++t.rowFirst[g->cells[k].row + 1];
    for (std::int32_t r = 0; r < g->rows; ++r)
        t.rowFirst[r + 1] += t.rowFirst[r];
    auto* fill = static_cast<std::int32_t*>(Heap_alloc((static_cast<std::size_t>(g->rows) + 1) * sizeof(std::int32_t)));
    if (fill == nullptr)
        return Err_outOfMemory;
    std::memcpy(fill, t.rowFirst, (static_cast<std::size_t>(g->rows) + 1) * sizeof(std::int32_t));
    for (std::int32_t k = 0; k < g->cellCount; ++k)
        t.order[fill[g->cells[k].row]++] = k;
    Heap_free(fill);
    return Err_none;
}

// The box item of a cell over rect; grid lines give every side a solid
// one-pixel border.
ErrorNumber cellBoxItem(TableRun& t, const TableCell& c, const Rect& rect, RenderItem** out)
{
    LayoutFlow* flow = t.flow;
    const TableGrid* g = t.grid;
    *out = nullptr;
    // The cells of a column mostly share one style: once it drew nothing,
    // with nothing of it depending on the cell's place or element (no
    // size, no background picture, not the canvas's element), it draws
    // nothing for the next cells either.
    TableCarry* carry = flow->tableCarry;
    if (c.box != carry->plainBox || c.node == flow->canvasNode) {
        ERR_TRY(Layout_makeBoxItem(flow, c.node, c.box, &rect, 0, out));
        std::int32_t v = 0;
        if (*out == nullptr && c.node != flow->canvasNode &&
            BackgroundImage_handle(flow->document, c.box) == nullptr &&
            !(LayoutBox_getLengthOf(c.box, UmoProp_width, &v, 0x10000) != 0 &&
              LayoutBox_getLengthOf(c.box, UmoProp_height, &v, 0x10000) != 0))
            carry->plainBox = c.box;
    }
    if (g->gridLines == 0)
        return Err_none;
    if (*out == nullptr) {
        auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
        if (item == nullptr)
            return Err_outOfMemory;
        item->background = Paint{Paint_solid, 0};
        item->header.node = c.node;
        item->header.box = rect;
        if (LayoutBox_isHidden(c.box, 0, flow->context->hiddenDefault) != 0)
            item->header.flags |= ItemFlag_hidden;
        *out = &item->header;
    }
    auto* box = reinterpret_cast<BoxItem*>(*out);
    ItemColour colour = LayoutColour_toItem(LayoutBox_getColour(c.box, UmoProp_color, Palette_black));
    BorderSide line{4, colour, 682};
    box->left = box->top = box->bottom = box->right = line;
    return Err_none;
}

// The move that puts a cell's content (laid out from y 0) in its box in a
// row whose top is rowTop, by its vertical alignment (aligned: else at the
// top); *rect the cell's box.
std::int32_t cellShift(const TableRun& t, const TableCell& c, std::int32_t rowTop, Rect* rect, bool aligned = true)
{
    const TableGrid* g = t.grid;
    std::int32_t boxLeft = 0, boxRight = 0;
    cellColumns(t, c, &boxLeft, &boxRight);
    std::int64_t spanned = 0;
    std::int32_t end = std::min(c.row + c.rowSpan, g->rows);
    for (std::int32_t r = c.row; r < end; ++r)
        spanned += g->rowRecords[r].height;
    std::int32_t boxTop = MathUtil_saturate32(static_cast<std::int64_t>(rowTop) - g->vSpacing);
    std::int32_t boxBottom = MathUtil_saturate32(static_cast<std::int64_t>(rowTop) - spanned);
    if (boxBottom > boxTop)
        boxBottom = boxTop;
    *rect = Rect{boxLeft, boxBottom, boxRight, boxTop};
    const TableCellLook& k = *c.look;
    std::int64_t innerTop = static_cast<std::int64_t>(boxTop) - k.borders.top - k.paddings.top;
    std::int64_t innerBottom = static_cast<std::int64_t>(boxBottom) + k.borders.bottom + k.paddings.bottom;
    std::int64_t free = innerTop - innerBottom - c.contentHeight;
    if (free < 0)
        free = 0;
    std::int64_t dy = innerTop;
    if (!aligned)
        return MathUtil_saturate32(dy);
    if (k.verticalAlign == UmoKw_middle || k.verticalAlign == UmoKw_baseline)
        dy -= free / 2;
    else if (k.verticalAlign == UmoKw_bottom)
        dy -= free;
    return MathUtil_saturate32(dy);
}

// Appends the cell's box item over rect to the flow's items.
ErrorNumber appendCellBox(TableRun& t, const TableCell& c, const Rect& rect)
{
    RenderItem* item = nullptr;
    ERR_TRY(cellBoxItem(t, c, rect, &item));
    if (item != nullptr) {
        // With the boxes of the blocks inside it, before the text.
        item->flags |= ItemFlag_blockBox;
        ItemList_append(t.flow->context->items, item);
    }
    return Err_none;
}

ErrorNumber placeCell(TableRun& t, TableCell& c, std::int32_t rowTop)
{
    LayoutFlow* flow = t.flow;
    Rect rect;
    std::int32_t shift = cellShift(t, c, rowTop, &rect);
    ERR_TRY(appendCellBox(t, c, rect));
    if (c.items == nullptr && c.chain == nullptr)
        return Err_none;
    if (c.items != nullptr) {
        if (shift != 0)
            ItemList_move(c.items, 0, shift);
        ItemList_appendEach(flow->context->items, c.items);
        freeList(c.items);
        return Err_none;
    }
    for (RenderItem* it = c.chain; it != nullptr;) {
        RenderItem* next = it->next;
        it->next = nullptr;
        if (shift != 0 && (it->flags & ItemFlag_excluded) == 0)
            ItemList_moveItem(it, 0, shift);
        ItemList_append(flow->context->items, it);
        it = next;
    }
    c.chain = nullptr;
    return Err_none;
}

// A cell's content as one chain of items, its layers in order (as they
// would go to the page's list one after another).
void cellChain(TableCell& c)
{
    if (c.items == nullptr)
        return;
    RenderItem** tail = &c.chain;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    ItemList_takeChain(c.items, tail);
    freeList(c.items);
}

// The table's box over one page's part of it, drawn under its cells; a
// background picture (as a cell's) fills it inside its borders.
ErrorNumber tableBox(LayoutFlow* flow, const TableRun& t, Umo_Node* node, LayoutBox* box, std::int32_t top,
                     std::int32_t bottom)
{
    Rect rect{t.left, bottom, MathUtil_saturate32(static_cast<std::int64_t>(t.left) + t.used), top};
    RenderItem* item = nullptr;
    ERR_TRY(Layout_makeBoxItem(flow, node, box, &rect, 0, &item));
    if (item != nullptr) {
        item->flags |= ItemFlag_blockBox;
        ItemList_prepend(flow->context->items, item);
    }
    LayoutRect_unite(&flow->contentBounds, &rect);
    return Err_none;
}

// The rows [first, last] of the table, taller than a page, laid out across
// as many pages as they need: each cell's content, laid out once as if the
// page had no end, is cut between its lines at each page's bottom and its
// rest continues at the top of the next page (the cell's next frame); the
// cells' boxes and the table's box are drawn on every page the rows reach.
// *rowTop (the rows' top on the current page) ends as their bottom on the
// last page, *top as the table's top on that page. fresh: nothing stands
// above the rows on the page, so they start there even when not a line
// fits; placedOnPage: rows of the table stand above them on the page. Kept
// out of the table's own frame, which every nested table adds to the stack.
[[gnu::noinline]] ErrorNumber TableRows_layoutAcross(TableRun& t, std::int32_t first, std::int32_t last, std::int32_t* rowTop,
                                   std::int32_t* top, bool fresh, bool placedOnPage, Umo_Node* node,
                                   LayoutBox* box, MarginState* margins, Rect* bounds)
{
    LayoutFlow* flow = t.flow;
    TableGrid* g = t.grid;
    // The rows' offsets below their top, and every cell's content moved
    // into its box there (y 0 the rows' top), at the box's top: the rows
    // have no height on one page to align content in, and a cell's text
    // reads on from where the row starts.
    std::size_t n = static_cast<std::size_t>(last - first) + 2;
    auto* offsets = static_cast<std::int64_t*>(Heap_calloc(n, sizeof(std::int64_t)));
    if (offsets == nullptr)
        return Err_outOfMemory;
    struct Owner {
        std::int64_t* p;
        ~Owner() { Heap_free(p); }
    } owner{offsets};
    for (std::int32_t k = first; k <= last; ++k)
        offsets[k - first + 1] = offsets[k - first] + g->rowRecords[k].height;
    std::int64_t height = offsets[n - 1];
    auto offsetOf = [&](std::int32_t row) { return offsets[std::min(row, last + 1) - first]; };
    for (std::int32_t i = t.rowFirst[first]; i < t.rowFirst[last + 1]; ++i) {
        TableCell& c = g->cells[t.order[i]];
        if (g->rowRecords[c.row].collapsed != 0)
            continue;
        cellChain(c);
        Rect rect;
        std::int32_t shift = cellShift(t, c, MathUtil_saturate32(-offsetOf(c.row)), &rect, false);
        for (RenderItem* it = c.chain; it != nullptr; it = it->next)
            if (shift != 0 && (it->flags & ItemFlag_excluded) == 0)
                ItemList_moveItem(it, 0, shift);
    }
    std::int64_t start = 0;  // the rows' part above the current page
    bool lastPage = false;
    for (;;) {
        ERR_TRY(PalThread_stopRequested(flow->context->engine));
        std::int64_t limit = -static_cast<std::int64_t>(flow->height) + flow->pageBottom;
        std::int64_t room = static_cast<std::int64_t>(*rowTop) - limit;
        std::int64_t cut = height;
        if (!lastPage && start + room < height) {
            // The page's bottom, moved up above a line it would cut.
            cut = start + std::max<std::int64_t>(room, 0);
            for (bool moved = true; moved;) {
                moved = false;
                for (std::int32_t i = t.rowFirst[first]; i < t.rowFirst[last + 1]; ++i)
                    for (const RenderItem* it = g->cells[t.order[i]].chain; it != nullptr; it = it->next)
                        if (LayoutItem_straddles(it, -cut)) {
                            cut = -(static_cast<std::int64_t>(it->box.y1) + it->dy);
                            moved = true;
                        }
            }
            if (cut <= start) {
                if (!fresh) {
                    // Not a line fits below what the page holds: the rows
                    // start on the next page.
                    cut = start;
                } else {
                    // A line taller than a page goes on it, cut by its bottom.
                    cut = start + std::max<std::int64_t>(room, 1);
                }
            }
        }
        std::int64_t pageTop = *rowTop;
        if (cut > start) {
            // The cells' boxes over their part of this page and the content
            // that starts above the cut.
            std::int64_t dy = pageTop + start;
            for (std::int32_t i = t.rowFirst[first]; i < t.rowFirst[last + 1]; ++i) {
                TableCell& c = g->cells[t.order[i]];
                if (g->rowRecords[c.row].collapsed != 0)
                    continue;
                std::int64_t cellTop = offsetOf(c.row);
                std::int64_t cellBottom = offsetOf(c.row + c.rowSpan);
                if (cellBottom <= start || cellTop >= cut)
                    continue;
                std::int32_t boxLeft = 0, boxRight = 0;
                cellColumns(t, c, &boxLeft, &boxRight);
                std::int64_t y1 = pageTop - (std::max(cellTop, start) - start) - (cellTop >= start ? g->vSpacing : 0);
                std::int64_t y0 = pageTop - (std::min(cellBottom, cut) - start);
                Rect rect{boxLeft, MathUtil_saturate32(std::min(y0, y1)), boxRight, MathUtil_saturate32(y1)};
                ERR_TRY(appendCellBox(t, c, rect));
                RenderItem** link = &c.chain;
                while (*link != nullptr) {
                    RenderItem* it = *link;
                    bool here = cut >= height || (it->flags & ItemFlag_excluded) != 0 ||
                                -(static_cast<std::int64_t>(it->box.y1) + it->dy) < cut;
                    if (!here) {
                        link = &it->next;
                        continue;
                    }
                    *link = it->next;
                    it->next = nullptr;
                    if ((it->flags & ItemFlag_excluded) == 0)
                        ItemList_moveItem(it, 0, MathUtil_saturate32(dy));
                    ItemList_append(flow->context->items, it);
                }
            }
            flow->pageEmpty = 0;
        }
        if (cut >= height) {
            *rowTop = MathUtil_saturate32(pageTop - (height - start));
            return Err_none;
        }
        // The table's next frame: its part on this page gets its box, and
        // the rows go on at the top of the next page.
        if (cut > start || placedOnPage)
            ERR_TRY(tableBox(flow, t, node, box, *top, MathUtil_saturate32(pageTop - (cut - start))));
        Rect next;
        ErrorNumber e = Layout_nextArea(&flow->context, &next, FloatDirection_left, margins);
        if (e == Layout_lineFull) {
            // No further page: the rest goes on below on this one.
            lastPage = true;
            *top = *rowTop = MathUtil_saturate32(pageTop - (cut - start));
            start = cut;
            continue;
        }
        ERR_TRY(e);
        std::int64_t rest = height - cut;
        *top = FloatPages_spanTop(flow->context->floats, t.left,
                                  MathUtil_saturate32(static_cast<std::int64_t>(t.left) + t.used), flow->cursor,
                                  MathUtil_saturate32(std::min<std::int64_t>(rest, flow->height)));
        Layout_useTo(flow, *top);
        *rowTop = *top;
        start = cut;
        fresh = true;
        placedOnPage = false;
        LayoutRect_setEmpty(bounds);
    }
}

ErrorNumber layoutCaption(LayoutFlow* flow, TableGrid* g, std::int32_t left, std::int32_t width, MarginState* margins,
                          Rect* bounds)
{
    Rect r;
    std::int32_t right = MathUtil_saturate32(static_cast<std::int64_t>(flow->width) - left - width);
    ERR_TRY(Layout_child(flow, g->captionBox, g->caption, left, right, margins, 0, &r));
    if (LayoutRect_isSet(&r))
        LayoutRect_unite(bounds, &r);
    return Err_none;
}

ErrorNumber layoutTable(LayoutFlow* flow, TableGrid* g, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                        std::int32_t rightInset, MarginState* margins, Rect* bounds)
{
    LayoutContext* ctx = flow->context;
    const LayoutBlockState s = ctx->block;
    TableRun t{};
    t.flow = flow;
    t.grid = g;
    struct RunGuard {
        TableRun& t;
        ~RunGuard() { freeRun(t); }
    } guard{t};

    // Columns for the width available.
    std::int64_t available = static_cast<std::int64_t>(flow->width) - leftInset - rightInset - s.margins.left -
                             s.margins.right;
    std::int32_t containing = MathUtil_saturate32(std::max<std::int64_t>(available, 0));
    t.final = static_cast<std::int32_t*>(Heap_calloc(static_cast<std::size_t>(g->columns), sizeof(std::int32_t)));
    t.columnX = static_cast<std::int64_t*>(Heap_calloc(static_cast<std::size_t>(g->columns) + 1, sizeof(std::int64_t)));
    t.pending = static_cast<Pending*>(Heap_calloc(static_cast<std::size_t>(g->columns), sizeof(Pending)));
    if (t.final == nullptr || t.columnX == nullptr || t.pending == nullptr)
        return Err_outOfMemory;
    ERR_TRY(TableColumns_fit(g, containing, t.final, &t.used));
    for (std::int32_t i = 0; i < g->columns; ++i)
        t.columnX[i + 1] = t.columnX[i] + t.final[i];
    ERR_TRY(indexCells(t));

    // Place: the alignment moves the table within the free width, unless it floats.
    std::int64_t x = static_cast<std::int64_t>(leftInset) + s.margins.left;
    std::int64_t free = available - t.used;
    bool floated = s.floatKeyword == UmoKw_left || s.floatKeyword == UmoKw_right;
    if (!floated && free > 0) {
        std::uint32_t align = s.alignment != 0 ? s.alignment : LayoutBox_getTextAlign(box);
        if (align == UmoKw_center)
            x += free / 2;
        else if (align == UmoKw_right)
            x += free;
    }
    t.left = MathUtil_saturate32(x);
    t.rtl = LayoutBox_getKeyword(box, UmoProp_direction) == UmoKw_rtl;

    // The top edge and a caption above.
    std::int32_t collapsed = MarginState_with(margins, s.margins.top);
    Layout_useTo(flow, MathUtil_saturate32(static_cast<std::int64_t>(flow->cursor) - collapsed));
    MarginState_separate(margins);
    LayoutRect_setEmpty(bounds);
    std::uint32_t captionSide = g->captionBox != nullptr ? LayoutBox_getKeyword(g->captionBox, UmoProp_captionSide) : 0;
    bool captionBelow = g->captionBox != nullptr &&
                        (captionSide == UmoKw_bottom ||
                         LayoutBox_getKeyword(g->captionBox, UmoProp_verticalAlign) == UmoKw_bottom);
    if (g->caption != nullptr && !captionBelow) {
        ERR_TRY(layoutCaption(flow, g, t.left, t.used, margins, bounds));
        Layout_useTo(flow, MathUtil_saturate32(static_cast<std::int64_t>(flow->cursor) - margins->pending));
        MarginState_separate(margins);
    }

    std::int32_t tableHeight = 0;
    ERR_TRY(layoutRows(t, &tableHeight));

    // Rows down the page; a group of rows bound by row spans stays together
    // and moves to the next page of a paged flow when it does not fit.
    std::int32_t top = flow->cursor;
    std::uint32_t serial = flow->pageSerial;
    std::int32_t rowTop = MathUtil_saturate32(static_cast<std::int64_t>(top) - g->borders.top - g->paddings.top);
    bool placedOnPage = false;
    std::int64_t rowsHeight = 0;
    for (std::int32_t r = 0; r < g->rows; ++r)
        rowsHeight += g->rowRecords[r].height;
    std::int64_t surplus = static_cast<std::int64_t>(tableHeight) -
                           (rowsHeight + g->vSpacing + g->paddings.top + g->paddings.bottom + g->borders.top +
                            g->borders.bottom);
    std::int32_t r = 0;
    while (r < g->rows) {
        std::int32_t end = r;
        for (std::int32_t k = r; k <= end && k < g->rows; ++k)
            for (std::int32_t i = t.rowFirst[k]; i < t.rowFirst[k + 1]; ++i) {
                const TableCell& c = g->cells[t.order[i]];
                if (g->rowRecords[c.row].collapsed == 0)
                    end = std::max(end, std::min(c.row + c.rowSpan, g->rows) - 1);
            }
        std::int64_t groupHeight = 0;
        for (std::int32_t k = r; k <= end; ++k)
            groupHeight += g->rowRecords[k].height;
        std::int64_t limit = -static_cast<std::int64_t>(flow->height) + flow->pageBottom;
        bool paged = flow->paged != 0 && flow->height > 0;
        if (paged && rowTop - groupHeight < limit && groupHeight > LayoutFlow_freshTop(flow) - limit) {
            // Taller than a page: the rows run on over the pages they need.
            ERR_TRY(TableRows_layoutAcross(t, r, end, &rowTop, &top, !(placedOnPage || flow->pageEmpty == 0),
                                           placedOnPage, node, box, margins, bounds));
            placedOnPage = true;
            flow->pageEmpty = 0;
            r = end + 1;
            continue;
        }
        if (paged && (placedOnPage || flow->pageEmpty == 0) && rowTop - groupHeight < limit) {
            if (placedOnPage)
                ERR_TRY(tableBox(flow, t, node, box, top, rowTop));
            // The context's area callback gives the next page; without one
            // (no further page) the rows go on here.
            Rect next;
            ErrorNumber e = Layout_nextArea(&flow->context, &next, FloatDirection_left, margins);
            if (e != Layout_lineFull)
                ERR_TRY(e);
            // Floats that waited for this page sit at its top: the rows go
            // below those in their way.
            top = FloatPages_spanTop(flow->context->floats, t.left,
                                     MathUtil_saturate32(static_cast<std::int64_t>(t.left) + t.used), flow->cursor,
                                     MathUtil_saturate32(groupHeight));
            Layout_useTo(flow, top);
            rowTop = top;
            placedOnPage = false;
            LayoutRect_setEmpty(bounds);
        }
        for (std::int32_t k = r; k <= end; ++k) {
            ERR_TRY(PalThread_stopRequested(ctx->engine));
            for (std::int32_t i = t.rowFirst[k]; i < t.rowFirst[k + 1]; ++i) {
                TableCell& c = g->cells[t.order[i]];
                if (g->rowRecords[c.row].collapsed == 0)
                    ERR_TRY(placeCell(t, c, rowTop));
            }
            rowTop = MathUtil_saturate32(static_cast<std::int64_t>(rowTop) - g->rowRecords[k].height);
        }
        placedOnPage = true;
        flow->pageEmpty = 0;
        r = end + 1;
    }
    std::int32_t bottom = MathUtil_saturate32(static_cast<std::int64_t>(rowTop) - g->vSpacing - g->paddings.bottom -
                                              g->borders.bottom - std::max<std::int64_t>(surplus, 0));
    ERR_TRY(tableBox(flow, t, node, box, top, bottom));
    Layout_useTo(flow, bottom);
    if (serial != flow->pageSerial)
        LayoutRect_setEmpty(bounds);
    Rect tableRect{t.left, bottom, MathUtil_saturate32(static_cast<std::int64_t>(t.left) + t.used), top};
    LayoutRect_unite(bounds, &tableRect);
    flow->pageEmpty = 0;

    if (g->caption != nullptr && captionBelow)
        ERR_TRY(layoutCaption(flow, g, t.left, t.used, margins, bounds));
    MarginState_set(margins, s.margins.bottom);
    return Err_none;
}

}  // namespace

ErrorNumber Table_layoutBlock(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                              std::int32_t rightInset, MarginState* margins, Rect* bounds)
{
    LayoutRect_setEmpty(bounds);
    LayoutContext* ctx = flow->context;
    if (Layout_stackGuard(flow))
        return Err_layoutFull;
    ++flow->openTables;
    // The in-table flag holds for the table's whole layout.
    std::int32_t savedInTable = ctx->inTable != nullptr ? *ctx->inTable : 0;
    if (ctx->inTable != nullptr)
        *ctx->inTable = 1;
    // What one cell's measure and layout leave for the next.
    auto* carry = static_cast<TableCarry*>(Heap_calloc(1, sizeof(TableCarry)));
    if (carry == nullptr) {
        --flow->openTables;
        if (ctx->inTable != nullptr)
            *ctx->inTable = savedInTable;
        return Err_outOfMemory;
    }
    carry->outer = flow->tableCarry;
    flow->tableCarry = carry;
    TableGrid grid{};
    ErrorNumber e = Table_prepare(&grid, flow, node, box);
    if (e == Err_none && !grid.tooDeep && grid.rows > 0 && grid.columns > 0) {
        // An in-flow table does not run under floats: it goes beside them
        // when its narrowest layout fits there, else below them.
        const LayoutBlockState& s = ctx->block;
        if (s.floatKeyword != UmoKw_left && s.floatKeyword != UmoKw_right) {
            std::int64_t need = std::max(grid.minWidth, grid.width);
            (void)Layout_besideFloats(flow, static_cast<std::int32_t>(std::clamp<std::int64_t>(need, 1, INT32_MAX)),
                                      s.margins.left, s.margins.right, &leftInset, &rightInset, margins);
        }
        e = layoutTable(flow, &grid, box, node, leftInset, rightInset, margins, bounds);
    }
    if (e == Err_none && grid.tooDeep)
        e = Err_layoutFull;
    TableGrid_free(&grid);
    Table_releaseRecords(flow, node);
    flow->tableCarry = carry->outer;
    TextStyleSeed_release(&carry->seed);
    FloatManager_free(carry->floats);
    InlineCursorSpare_free(&carry->cursors);
    ItemList_free(carry->spareLine);
    ItemList_free(carry->spareCell);
    Heap_free(carry);
    if (ctx->inTable != nullptr)
        *ctx->inTable = savedInTable;
    --flow->openTables;
    return e;
}
