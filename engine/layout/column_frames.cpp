// Column sets and frame contexts: the columns of a text-columns value, the
// column and region frames with their next-frame and finish callbacks, the
// frame marker box and blocks with text columns laid out in free space.
#include "engine/layout/column_frames.h"

#include <algorithm>

#include "engine/document/property.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/style_getters.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

namespace {

// Lays text out in columns by giving each column, and each free region around floats, a child
// context with its own free space and item list. ColumnBlock_layout tries the free rectangles of
// the current frame in turn: it puts a region frame over one, works out the columns that fit and
// has Columns_layout fill them. When a column is full, its next-frame callback makes the next
// column frame or, after the last, asks the parent chain for a frame further on. The column frames
// share one ColumnSet, which holds the current index, area and frame, so it must outlive the
// layout run. Finishing passes the items up to the parent; discarding frees them.
enum class FrameKind { column, region };

ErrorNumber regionNoFrame(LayoutContext** context, std::int32_t code, int* gotFrame, void* argument)
{
    return Layout_noNextFrame(context, code, gotFrame, argument);
}

ErrorNumber createFrame(LayoutContext* parent, LayoutContext** out, const Rect* rect, FrameKind kind)
{
    *out = nullptr;
    // Checked before anything is allocated, so a stop request leaves nothing to undo.
    ERR_TRY(PalThread_stopRequested(parent->engine));
    FloatManager* floats = nullptr;
    ERR_TRY(FloatManager_create(rect, &floats));
    ItemList* items = ItemList_create();
    if (items == nullptr) {
        FloatManager_free(floats);
        return Err_outOfMemory;
    }
    LayoutContext* frame = nullptr;
    // The child is added last: if an earlier step fails, the parent has no half-built frame in its
    // list, and if this one fails the two local objects are freed here.
    ErrorNumber e = LayoutContext_addChild(parent, &frame, parent);
    if (e != Err_none) {
        ItemList_free(items);
        FloatManager_free(floats);
        return e;
    }
    frame->floats = floats;
    frame->items = items;
    frame->outOfFlow = nullptr;
    frame->children = nullptr;
    frame->parent = parent;
    frame->frame = *rect;
    frame->fullLineWidth = rect->x1 - rect->x0;
    if (kind == FrameKind::column) {
        frame->nextFrame = ColumnFrame_next;
        frame->finishFrame = ColumnFrame_finish;
    } else {
        // A region can move on to another page only when the page settings say the flow is paged.
        // Otherwise its callback reports no frame and no error, which ends the run of columns.
        frame->nextFrame = parent->pageSettings != nullptr && parent->pageSettings->paged == 1 ? RegionFrame_next
                                                                                               : regionNoFrame;
        frame->finishFrame = RegionFrame_finish;
    }
    *out = frame;
    return Err_none;
}

// Frees the items as well as the list and clears the caller's pointer through the reference, so a
// second call on the same field does nothing.
void freeList(ItemList*& list)
{
    if (list == nullptr)
        return;
    ItemList_freeItems(list);
    ItemList_free(list);
    list = nullptr;
}

// Moves a frame's list into the parent's, then frees it.
ErrorNumber handOver(LayoutContext* parent, ItemList*& list)
{
    if (list == nullptr)
        return Err_none;
    ErrorNumber e = Err_none;
    // With no parent list to take them, the items are freed here, since the list that holds them
    // goes away next.
    if (parent != nullptr && parent->items != nullptr)
        e = ItemList_appendClipped(parent->items, list);
    else
        ItemList_freeItems(list);
    ItemList_free(list);
    list = nullptr;
    return e;
}

// Finishes the children first, because their handover fills this frame's own item list, which is
// then passed up in turn. The lists and the float manager are cleared as they go, so a second call
// finds nothing to mark or move.
ErrorNumber finishFrame(LayoutContext* frame, FrameKind kind)
{
    // A failing child returns before this frame's lists are touched. They stay with the frame
    // until it is discarded, as Frames_finishChildren does.
    ERR_TRY(LayoutContext_finishChildren(frame->children));
    ErrorNumber marker = Err_none;
    if (frame->items != nullptr && frame->floats != nullptr) {
        RenderItem* item = nullptr;
        // The marker copies the area's rectangle, so it has to be made before the float manager is
        // freed below.
        marker = FrameMarker_create(FloatManager_area(frame->floats), RectPoint{0, 0}, &item);
        if (marker == Err_none) {
            // Until it is prepended the marker belongs to this function, so it is freed here if
            // selecting the bottom fails.
            marker = ItemList_selectBottom(frame->items);
            if (marker == Err_none)
                ItemList_prepend(frame->items, item);
            else
                LayoutBox_free(item);
        }
    }
    FloatManager_free(frame->floats);
    frame->floats = nullptr;
    // Both lists are handed over before either result is looked at, so an error in the first does
    // not leave the second behind.
    ErrorNumber a = handOver(frame->parent, frame->items);
    ErrorNumber b = handOver(frame->parent, frame->outOfFlow);
    // A region drops marker and handover errors; a column reports the first of them, the marker's
    // before the lists'. An error from the children has already been returned for both kinds.
    if (kind == FrameKind::region)
        return Err_none;
    return marker != Err_none ? marker : a != Err_none ? a : b;
}

// Empties a frame and its descendants but leaves the contexts themselves allocated, so callers can
// still follow the sibling links and must free the contexts afterwards.
void discardFrame(LayoutContext* frame)
{
    for (LayoutContext* c = frame->children != nullptr ? frame->children->first : nullptr; c != nullptr;
         c = c->nextSibling)
        discardFrame(c);
    freeList(frame->items);
    freeList(frame->outOfFlow);
    FloatManager_free(frame->floats);
    frame->floats = nullptr;
}

// Takes a child frame (with its own children) out of its parent and frees it.
void dropFrame(LayoutContext* frame)
{
    discardFrame(frame);
    LayoutContext* parent = frame->parent;
    // The frame is unlinked before it is freed, or the parent's child list would keep a pointer to
    // freed memory.
    if (parent != nullptr && parent->children != nullptr)
        ChildList_remove(parent->children, frame);
    LayoutContext_freeChildren(frame->children);
    frame->children = nullptr;
    LayoutContext_free(frame);
}

// Clamps to the 32-bit range, so that sums worked out in 64 bits end at the limit instead of
// wrapping round.
std::int32_t sat(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

}  // namespace

// Takes columns from the first on while they fit, charging each one's width and gap to the space
// left. In a width of 500, three columns of 200 with gaps of 50 leave 250, then 0, so the third is
// refused and the count is 2.
ErrorNumber Columns_compute(const LayoutBox* box, const Rect* area, int fit, ColumnLayout* out)
{
    *out = ColumnLayout{};
    std::int32_t w = 1;
    if (LayoutRect_isSet(area) != 0)
        w = sat(static_cast<std::int64_t>(area->x1) - area->x0);
    const auto* columns = box != nullptr ? static_cast<const Umo_Columns*>(LayoutBox_getColumns(box, UmoProp_columns))
                                         : nullptr;
    if (columns == nullptr) {
        out->count = out->widthCount = out->gapCount = 1;
        out->widths[0] = w;
        out->gaps[0] = 0;
        return Err_none;
    }
    std::int32_t count = 0;
    Umo_Columns_getHeader(columns, &count, nullptr, nullptr);
    std::int64_t remaining = w;
    for (std::int32_t i = 0; i < count && i < ColumnLayout_max; ++i) {
        Umo_Column c{};
        (void)Umo_Columns_getEntry(columns, i, &c);
        std::int32_t width = c.width;
        // With fit set, a column of 800 in an area of 500 becomes 500 and is accepted. Without it
        // the column is refused, and if it is the first, the fallback below may take it at 800.
        if (width > w && w >= 2 && fit != 0)
            width = w;
        if (remaining >= width) {
            out->widths[i] = std::max(width, 1);
            out->gaps[i] = std::max(c.gap, 0);
            out->count = out->widthCount = out->gapCount = i + 1;
            remaining -= static_cast<std::int64_t>(width) + c.gap;
        } else {
            // Clearing the rest keeps a later, narrower column from being taken after one that did
            // not fit.
            remaining = 0;
        }
    }
    if (out->count == 0) {
        // Not even the first column fits: it is taken at its own width (the
        // caller then sees the columns stick out of the area).
        Umo_Column c{};
        (void)Umo_Columns_getEntry(columns, 0, &c);
        out->count = out->widthCount = out->gapCount = 1;
        out->widths[0] = count > 0 ? std::max(c.width, 1) : w;
        out->gaps[0] = std::max(c.gap, 0);
    }
    return Err_none;
}

// Adds up the widths and gaps before column n. In an area from 100 to 600 with columns of 200 and
// a gap of 50, column 1 spans 350 to 550 from the left, or 150 to 350 from the right. An index
// outside the layout gives a rectangle of width 0.
void Columns_rect(const ColumnLayout* layout, const Rect* area, std::int32_t n, int rtl, Rect* out)
{
    std::int64_t offset = 0;
    for (std::int32_t i = 0; i < n && i < layout->count; ++i)
        offset += static_cast<std::int64_t>(layout->widths[i]) + layout->gaps[i];
    std::int32_t width = n >= 0 && n < layout->count ? layout->widths[n] : 0;
    out->y0 = area->y0;
    out->y1 = area->y1;
    if (rtl != 0) {
        out->x1 = sat(area->x1 - offset);
        out->x0 = sat(static_cast<std::int64_t>(out->x1) - width);
    } else {
        out->x0 = sat(area->x0 + offset);
        out->x1 = sat(static_cast<std::int64_t>(out->x0) + width);
    }
}

// Starts the shared set afresh and makes the first column frame; ColumnFrame_next makes the others
// while the content callback runs. The context must already carry a column set, as it is used
// without a check. After a failure the frames made so far stay children of the context, and
// ColumnBlock_layout drops them with their region.
ErrorNumber Columns_layout(LayoutContext** context, void* argument, LayoutBox* box, Umo_Node* node, const Rect* area,
                           Rect* bounds, ColumnLayout* layout)
{
    LayoutContext* ctx = *context;
    ColumnSet* set = ctx->columnSet;
    set->index = 0;
    set->count = layout->count;
    set->layout = layout;
    set->area = *area;
    set->marker = -1;
    set->argument = argument;
    MaxCounter_clear(&set->counter);
    Rect first;
    Columns_rect(layout, area, 0, ctx->rtl, &first);
    LayoutContext* frame = nullptr;
    ERR_TRY(ColumnFrame_create(ctx, &frame, &first));
    frame->bounds = bounds;
    frame->driver50 = 15;
    frame->columnSet = set;
    set->current = frame;

    ErrorNumber e = LayoutContext_saveBlock(ctx);
    if (e != Err_none)
        return e;
    LayoutContext_beginBlock(frame, argument, box);
    if (frame->contentLayout != nullptr)
        e = frame->contentLayout(frame, box, node, nullptr);
    LayoutContext_restoreBlock(ctx);
    if (LayoutRect_isSet(bounds) != 0)
        bounds->y0 = sat(static_cast<std::int64_t>(bounds->y0) - MaxCounter_max(&set->counter));
    if (e == Err_none) {
        std::int64_t width = 0;
        // The gap after the last column is counted too, so two columns of 200 with gaps of 50 give
        // bounds 500 wide. ColumnBlock_layout compares this width with the free rectangle.
        for (std::int32_t i = 0; i < layout->count; ++i)
            width += static_cast<std::int64_t>(layout->widths[i]) + layout->gaps[i];
        bounds->x0 = area->x0;
        bounds->x1 = sat(area->x0 + width);
        bounds->y0 = area->y0;
        bounds->y1 = area->y1;
    }
    // The current frame may have moved to a later page during the callback, so its parent tells
    // where the flow now stands.
    if (set->current != nullptr && set->current->parent != nullptr)
        *context = set->current->parent;
    return e;
}

ErrorNumber ColumnFrame_create(LayoutContext* parent, LayoutContext** out, const Rect* rect)
{
    return createFrame(parent, out, rect, FrameKind::column);
}

ErrorNumber RegionFrame_create(LayoutContext* parent, LayoutContext** out, const Rect* rect)
{
    return createFrame(parent, out, rect, FrameKind::region);
}

ErrorNumber Layout_noNextFrame(LayoutContext**, std::int32_t, int* gotFrame, void*)
{
    *gotFrame = 0;
    return Err_none;
}

// Steps to the next column under the same parent, or past the last one asks the parent for a new
// frame and starts again at column 0 there. With two columns, the first call moves from 0 to 1 and
// the second goes to the parent. The old frame is not finished here and keeps its items.
ErrorNumber ColumnFrame_next(LayoutContext** context, std::int32_t, int* gotFrame, void* argument)
{
    *gotFrame = 0;
    LayoutContext* old = *context;
    ColumnSet* set = old->columnSet;
    LayoutContext* parent = old->parent;
    if (set == nullptr || set->layout == nullptr || parent == nullptr)
        return Err_none;
    if (set->index < set->count - 1) {
        ++set->index;
    } else {
        if (old->pageSettings != nullptr)
            ++old->pageSettings->continuations;
        if (parent->nextFrame == nullptr)
            return Err_none;
        LayoutContext* next = parent;
        int got = 0;
        ERR_TRY(parent->nextFrame(&next, LayoutContext_nextFrameRequest, &got, argument));
        if (got == 0 || next == nullptr || next->floats == nullptr)
            return Err_none;
        const Rect* free = nullptr;
        FloatManager_first(next->floats, &free, FloatDirection_left);
        if (free == nullptr)
            return Err_none;
        // The area is replaced but the layout is not worked out again, so the columns on the new
        // frame keep the widths found for the first area.
        set->area = *free;
        set->index = 0;
        parent = next;
    }
    Rect r;
    Columns_rect(set->layout, &set->area, set->index, parent->rtl, &r);
    LayoutContext* frame = nullptr;
    ERR_TRY(ColumnFrame_create(parent, &frame, &r));
    // The new frame takes over the set, block, bounds and callback of the old one, so the content
    // goes on as if it were still in the same frame.
    frame->columnSet = set;
    frame->block = old->block;
    frame->bounds = old->bounds;
    frame->driver50 = old->driver50;
    frame->contentLayout = old->contentLayout;
    set->current = frame;
    *context = frame;
    *gotFrame = 1;
    return Err_none;
}

// Asks the parent for its next frame and puts a new region over the first free rectangle there. A
// column frame whose parent is a region gets this new region back and places its columns in it.
// Finding no further frame or no free space is not an error.
ErrorNumber RegionFrame_next(LayoutContext** context, std::int32_t, int* gotFrame, void* argument)
{
    *gotFrame = 0;
    LayoutContext* old = *context;
    LayoutContext* parent = old->parent;
    if (parent == nullptr || parent->nextFrame == nullptr)
        return Err_none;
    LayoutContext* next = parent;
    int got = 0;
    ERR_TRY(parent->nextFrame(&next, LayoutContext_nextFrameRequest, &got, argument));
    if (got == 0 || next == nullptr || next->floats == nullptr)
        return Err_none;
    const Rect* free = nullptr;
    FloatManager_first(next->floats, &free, FloatDirection_left);
    if (free == nullptr)
        return Err_none;
    // Copied because the pointer comes from the float manager of the next frame, while the copy
    // stays valid whatever happens to that list.
    Rect r = *free;
    LayoutContext* frame = nullptr;
    ERR_TRY(RegionFrame_create(next, &frame, &r));
    frame->block = old->block;
    frame->bounds = old->bounds;
    frame->contentLayout = old->contentLayout;
    *context = frame;
    *gotFrame = 1;
    return Err_none;
}

ErrorNumber ColumnFrame_finish(LayoutContext* context)
{
    return finishFrame(context, FrameKind::column);
}

ErrorNumber RegionFrame_finish(LayoutContext* context)
{
    return finishFrame(context, FrameKind::region);
}

// The children are freed even when finishing fails, and the error is still returned. Items already
// handed over are not freed again, since finishing clears the frames' list pointers.
ErrorNumber Frames_finishChildren(LayoutContext* context)
{
    ErrorNumber e = LayoutContext_finishChildren(context->children);
    Frames_discardChildren(context);
    return e;
}

void Frames_discardChildren(LayoutContext* context)
{
    if (context->children == nullptr)
        return;
    for (LayoutContext* c = context->children->first; c != nullptr; c = c->nextSibling)
        discardFrame(c);
    LayoutContext_freeChildren(context->children);
    context->children = nullptr;
}

ErrorNumber FrameMarker_create(const Rect* rect, RectPoint offset, RenderItem** out)
{
    *out = nullptr;
    auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
    if (item == nullptr)
        return Err_outOfMemory;
    // Solid sides of width 0 draw nothing; the white background covers the
    // frame's area below its content.
    const BorderSide side{4, ItemColour_make(0, 0, 255, 255), 0};
    item->left = item->top = item->bottom = item->right = side;
    item->background = Paint{Paint_solid, ItemColour_make(255, 255, 255, 255)};
    // The offset is stored beside the box and not added to it, so the box keeps the rectangle's
    // own coordinates.
    item->header.box = *rect;
    item->header.dx = offset.x;
    item->header.dy = offset.y;
    *out = &item->header;
    return Err_none;
}

// Tries the free rectangles in order and keeps the first in which the columns stay within the
// sides; one that fails this is dropped with its content and the next is tried. The last rectangle
// is accepted even if the columns stick out, so the content still gets a place. With no free
// rectangle nothing is laid out and no error is returned.
ErrorNumber ColumnBlock_layout(LayoutContext** context, LayoutBox* box, Umo_Node* node, void* argument)
{
    LayoutContext* ctx = *context;
    if (ctx->floats == nullptr)
        return Err_none;
    EdgeSet margins{}, borders{}, paddings{};
    (void)LayoutBox_getEdges(box, &margins, &borders, &paddings, FloatManager_usableWidth(ctx->floats));
    // The margins are set before the usable width is read again, so the full line width below
    // takes them into account.
    FloatManager_setMargins(ctx->floats, margins.left, margins.right, margins.top, margins.bottom);
    ctx->fullLineWidth = FloatManager_usableWidth(ctx->floats);

    // The free rectangles as they are now: laying a region out does not
    // touch this frame's free space, but the list is taken first so that
    // the walk does not depend on it.
    std::int32_t n = 0;
    Rect* rects = nullptr;
    {
        const Rect* r = nullptr;
        std::int32_t capacity = 0;
        for (FloatManager_first(ctx->floats, &r, FloatDirection_left); r != nullptr;
             FloatManager_next(ctx->floats, &r)) {
            if (n == capacity) {
                capacity = capacity == 0 ? 8 : capacity * 2;
                // The result is held apart from rects until it is known to be good, so the old
                // block can still be freed on failure.
                auto* grown = static_cast<Rect*>(Heap_realloc(rects, sizeof(Rect) * static_cast<std::size_t>(capacity)));
                if (grown == nullptr) {
                    Heap_free(rects);
                    return Err_outOfMemory;
                }
                rects = grown;
            }
            rects[n++] = *r;
        }
    }
    ColumnLayout* layout = static_cast<ColumnLayout*>(Heap_calloc(1, sizeof(ColumnLayout)));
    ColumnSet* fresh = ColumnSet_alloc();
    if (layout == nullptr || fresh == nullptr) {
        Heap_free(rects);
        Heap_free(layout);
        ColumnSet_free(fresh);
        return Err_outOfMemory;
    }
    ErrorNumber e = Err_none;
    LayoutContext* last = nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
        const Rect R = rects[i];
        LayoutContext* region = nullptr;
        e = RegionFrame_create(ctx, &region, &R);
        if (e != Err_none)
            break;
        Rect local;
        LayoutRect_setEmpty(&local);
        // The columns write their bounds to a local rectangle, so an attempt that is dropped
        // leaves the context's own bounds alone. The pointer is put back below, before the local
        // goes out of scope.
        region->bounds = &local;
        ColumnSet* previous = region->columnSet;
        region->columnSet = fresh;
        *fresh = ColumnSet{};
        e = Columns_compute(box, &R, ctx->mode != LayoutMode_paged ? 1 : 0, layout);
        LayoutContext* after = region;
        if (e == Err_none)
            e = Columns_layout(&after, argument, box, node, &R, &local, layout);
        // The set is freed at the end of this function, so the region gets back the one it had
        // before.
        region->columnSet = previous;
        // The column frames keep no use for the set once laid out.
        for (LayoutContext* c = region->children != nullptr ? region->children->first : nullptr; c != nullptr;
             c = c->nextSibling)
            c->columnSet = previous;
        region->bounds = ctx->bounds;
        if (e != Err_none) {
            dropFrame(region);
            break;
        }
        bool within = local.x0 >= R.x0 && local.x1 <= R.x1;
        if (!within && i + 1 < n) {
            dropFrame(region);
            continue;
        }
        last = after;
        // Columns that ran on over further pages leave this one's free
        // space (handed over with its page) alone.
        if (LayoutRect_isSet(&local) != 0 && after->parent == ctx && ctx->floats != nullptr) {
            if (ctx->bounds != nullptr)
                LayoutRect_unite(ctx->bounds, &local);
            // The band runs across the whole plane at the height of the chosen rectangle, so later
            // content cannot settle beside the columns.
            Rect taken{FloatManager_planeMin, local.y0, FloatManager_planeMax, local.y1};
            e = FloatManager_occupy(ctx->floats, &taken);
        }
        break;
    }
    Heap_free(rects);
    Heap_free(layout);
    ColumnSet_free(fresh);
    if (last != nullptr && last->parent != nullptr)
        *context = last->parent;
    return e;
}

// Zeroed memory is not yet a set ready for use: Columns_layout fills in the count, layout and area
// and sets the marker to -1.
ColumnSet* ColumnSet_alloc()
{
    return static_cast<ColumnSet*>(Heap_calloc(1, sizeof(ColumnSet)));
}

// Frees the set alone; the layout and the current frame it points to have other owners.
void ColumnSet_free(ColumnSet* set)
{
    Heap_free(set);
}

ColumnSet* ColumnSet_get(const LayoutContext* context)
{
    return context->columnSet;
}

// Stores the pointer without copying the set or freeing the one it replaces, so a caller that
// wants the old set back must fetch it first.
void ColumnSet_set(LayoutContext* context, ColumnSet* set)
{
    context->columnSet = set;
}
