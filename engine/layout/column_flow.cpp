// A paged flow whose box has text columns (a word-processor section): its
// content is laid out once at the first column's width, as if the page had
// no end, and then filled into the column frames of each page, cut between
// its lines at each column's bottom, the rest going on in the next column
// (or the first column of the next page).
#include <algorithm>

#include "engine/layout/column_frames.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/table_layout.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/mathutil.h"

namespace {

// The page contexts' own next-frame callback.
constexpr LayoutNextFrameFn pageNext = &Layout_nextPage;

std::int64_t topOf(const RenderItem* it)
{
    return static_cast<std::int64_t>(it->box.y1) + it->dy;
}

// The section's side margins (and the flow's top and bottom ones) on a
// page's free space, so that its free rectangle is the area the columns
// share.
void setPageMargins(LayoutFlow* flow, FloatManager* space)
{
    if (space == nullptr || flow->flowBox == nullptr)
        return;
    EdgeSet m{}, borders{}, paddings{};
    (void)LayoutBox_getEdges(flow->flowBox, &m, &borders, &paddings, flow->width);
    FloatManager_setMargins(space, std::max(m.left, 0), std::max(m.right, 0), flow->pageTop, flow->pageBottom);
}

// The next-frame callback of the pages of a flow in columns: the next page
// (Layout_nextPage), its free space given the section's margins.
ErrorNumber columnPageNext(LayoutContext** context, std::int32_t code, int* broken, void* margins)
{
    ERR_TRY(Layout_nextPage(context, code, broken, margins));
    LayoutContext* pc = *context;
    if (*broken == 0 || pc == nullptr || pc->descriptor == nullptr || pc->descriptor->flow == nullptr)
        return Err_none;
    if (pc->nextFrame == pageNext) {
        pc->nextFrame = columnPageNext;
        setPageMargins(pc->descriptor->flow, pc->floats);
    }
    return Err_none;
}

// The places (distances below the content's top) of the page and column
// breaks met while the content is laid out down its unbounded column: each
// ends a column.
struct BreakLog {
    std::int64_t* at;
    std::int32_t count, capacity;
};

// The next-frame callback of the page while the content is laid out: a
// break (the log in the context's driver word 43) is noted at the flow's
// place and no frame is given.
ErrorNumber noteBreak(LayoutContext** context, std::int32_t, int* gotFrame, void*)
{
    *gotFrame = 0;
    LayoutContext* c = *context;
    auto* log = reinterpret_cast<BreakLog*>(c->driver43);
    if (log == nullptr || c->descriptor == nullptr || c->descriptor->flow == nullptr)
        return Err_none;
    const std::int64_t at = -static_cast<std::int64_t>(c->descriptor->flow->cursor);
    if (log->count > 0 && log->at[log->count - 1] >= at)
        return Err_none;
    if (log->count == log->capacity) {
        const std::int32_t capacity = log->capacity == 0 ? 8 : log->capacity * 2;
        auto* grown = static_cast<std::int64_t*>(
            Heap_realloc(log->at, sizeof(std::int64_t) * static_cast<std::size_t>(capacity)));
        if (grown == nullptr)
            return Err_outOfMemory;
        log->at = grown;
        log->capacity = capacity;
    }
    log->at[log->count++] = at;
    return Err_none;
}

// The content callback of the column frames: lays the box's content out at
// the first frame's width and fills it into the frames one after another.
ErrorNumber fillColumns(LayoutContext* frame, LayoutBox* box, Umo_Node* node, RectPoint*)
{
    LayoutFlow* flow = frame->descriptor != nullptr ? frame->descriptor->flow : nullptr;
    if (flow == nullptr)
        return Err_none;
    void* argument = frame->columnSet != nullptr ? frame->columnSet->argument : nullptr;
    const Rect first = frame->frame;

    // The content down an unbounded column from y 0, into a list and a free
    // space of its own.
    LayoutContext* ctx = flow->context;
    ItemList* list = ItemList_create();
    if (list == nullptr)
        return Err_outOfMemory;
    FloatManager* floats = nullptr;
    Rect plane{first.x0, FloatManager_planeMin, first.x1, 0};
    if (ErrorNumber e = FloatManager_create(&plane, &floats); e != Err_none) {
        ItemList_free(list);
        return e;
    }
    const std::int32_t savedCursor = flow->cursor, savedHeight = flow->height, savedPaged = flow->paged;
    const std::int32_t savedEmpty = flow->pageEmpty, savedLineWidth = ctx->fullLineWidth;
    const Rect savedBounds = flow->contentBounds;
    ItemList* savedItems = ctx->items;
    FloatManager* savedFloats = ctx->floats;
    // The page's own content callback (kept in a driver word of the frames)
    // lays the blocks inside out, and the pages after take it.
    ctx->contentLayout = reinterpret_cast<LayoutContentFn>(frame->driver39);
    const LayoutNextFrameFn savedNext = ctx->nextFrame;
    const std::intptr_t savedWord = ctx->driver43;
    BreakLog breaks{nullptr, 0, 0};
    struct BreaksOwner {
        BreakLog& log;
        ~BreaksOwner() { Heap_free(log.at); }
    } breaksOwner{breaks};
    ctx->nextFrame = noteBreak;
    ctx->driver43 = reinterpret_cast<std::intptr_t>(&breaks);
    flow->cursor = 0;
    flow->height = 0;
    flow->paged = 0;
    flow->pageEmpty = 1;
    ctx->items = list;
    ctx->floats = floats;
    ctx->fullLineWidth = MathUtil_saturate32(static_cast<std::int64_t>(first.x1) - first.x0);
    Rect content;
    ErrorNumber e = Layout_blockContent(
        flow, box, node, first.x0, MathUtil_saturate32(static_cast<std::int64_t>(flow->width) - first.x1), &content);
    ctx->items = savedItems;
    ctx->floats = savedFloats;
    ctx->fullLineWidth = savedLineWidth;
    ctx->nextFrame = savedNext;
    ctx->driver43 = savedWord;
    flow->cursor = savedCursor;
    flow->height = savedHeight;
    flow->paged = savedPaged;
    flow->pageEmpty = savedEmpty;
    flow->contentBounds = savedBounds;
    FloatManager_free(floats);
    RenderItem* chain = nullptr;
    ItemList_takeChain(list, &chain);
    ItemList_free(list);
    struct ChainOwner {
        RenderItem*& chain;
        ~ChainOwner() { LayoutItem_freeChain(chain); }
    } owner{chain};
    ERR_TRY(e);

    // Each frame takes the lines that start above its bottom.
    std::int64_t start = 0;
    LayoutContext* column = frame;
    bool last = false;
    std::int32_t nextBreak = 0;
    std::int64_t lowest = INT64_MAX;
    LayoutContext* lowestPage = nullptr;
    while (chain != nullptr) {
        ERR_TRY(PalThread_stopRequested(flow->context->engine));
        const Rect r = column->frame;
        const std::int64_t room = std::max<std::int64_t>(static_cast<std::int64_t>(r.y1) - r.y0, 1);
        std::int64_t cut = INT64_MAX;
        if (!last) {
            cut = start + room;
            for (bool moved = true; moved;) {
                moved = false;
                for (const RenderItem* it = chain; it != nullptr; it = it->next)
                    if (LayoutItem_straddles(it, -cut)) {
                        cut = -topOf(it);
                        moved = true;
                    }
            }
            if (cut <= start)
                cut = start + room;  // a line taller than the column goes in it, cut by its bottom
            // A break ends the column where it stands.
            while (nextBreak < breaks.count && breaks.at[nextBreak] <= start)
                ++nextBreak;
            if (nextBreak < breaks.count && breaks.at[nextBreak] < cut)
                cut = breaks.at[nextBreak++];
        }
        const std::int32_t dx = MathUtil_saturate32(static_cast<std::int64_t>(r.x0) - first.x0);
        const std::int32_t dy = MathUtil_saturate32(r.y1 + start);
        for (RenderItem** link = &chain; *link != nullptr;) {
            RenderItem* it = *link;
            if ((it->flags & ItemFlag_excluded) == 0 && -topOf(it) >= cut) {
                link = &it->next;
                continue;
            }
            *link = it->next;
            it->next = nullptr;
            if ((it->flags & ItemFlag_excluded) == 0) {
                ItemList_moveItem(it, dx, dy);
                if (it->box.y0 < it->box.y1 && (lowestPage != flow->context || it->box.y0 + it->dy < lowest)) {
                    lowest = static_cast<std::int64_t>(it->box.y0) + it->dy;
                    lowestPage = flow->context;
                }
            }
            ItemList_append(column->items, it);
        }
        if (chain == nullptr)
            break;
        LayoutContext* next = column;
        int got = 0;
        if (column->nextFrame != nullptr)
            ERR_TRY(column->nextFrame(&next, LayoutContext_nextFrameRequest, &got, argument));
        if (got == 0 || next == nullptr || next->items == nullptr) {
            // No further frame: the rest goes on below in this one.
            last = true;
            start = cut - room;
            continue;
        }
        column = next;
        start = cut;
    }
    // The flow goes on below the columns' lowest line on the page they end.
    if (lowestPage == flow->context && lowest != INT64_MAX)
        Layout_useTo(flow, MathUtil_saturate32(std::min<std::int64_t>(lowest, flow->cursor)));
    flow->pageEmpty = 0;
    return Err_none;
}

}  // namespace

ErrorNumber Layout_columnFlow(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, MarginState* margins, bool* done)
{
    *done = false;
    LayoutContext* pc = flow->context;
    if (flow->paged == 0 || flow->height <= 0 || flow->reflow != 0 || pc == nullptr || pc->floats == nullptr ||
        pc->descriptor == nullptr || pc->nextFrame != pageNext ||
        LayoutBox_getColumns(box, UmoProp_columns) == nullptr)
        return Err_none;
    setPageMargins(flow, pc->floats);
    const Rect* free = nullptr;
    FloatManager_first(pc->floats, &free, FloatDirection_left);
    ColumnLayout layout{};
    if (free == nullptr || Columns_compute(box, free, 0, &layout) != Err_none || layout.count < 2)
        return Err_none;
    *done = true;
    pc->nextFrame = columnPageNext;
    flow->flowContext->nextFrame = columnPageNext;
    const LayoutContentFn savedContent = pc->contentLayout;
    pc->contentLayout = fillColumns;
    pc->driver39 = reinterpret_cast<std::intptr_t>(savedContent);
    LayoutContext* c = pc;
    ErrorNumber e = ColumnBlock_layout(&c, box, node, margins);
    flow->context->contentLayout = savedContent;
    pc->contentLayout = savedContent;
    pc->driver39 = 0;
    return e;
}
