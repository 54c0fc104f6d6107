// The continuous view's chunk builder: chunk records and their pages, saved
// block states, the block-boundary callback that defers blocks, block
// expansion through the flow's block layout, and the ContinuousView record.
#include "engine/layout/chunk_builder.h"

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/text_style.h"
#include "platform/heap.h"

namespace {

// The content width of chunks below which lines would not hold a character.
constexpr std::int32_t minimumWidth = 0x1000;

LayoutFlow* flowOf(const LayoutContext* context)
{
    return reinterpret_cast<LayoutFlow*>(context->driver14[0]);
}

ChunkCursor* cursorOf(const LayoutContext* context)
{
    return static_cast<ChunkCursor*>(context->chunkCursor);
}

// The leaf at the cursor, or null when there is none (or a block sits there).
ChunkNode* leafAtCursor(const ChunkCursor* cursor)
{
    ChunkTree* tree = cursor->tree;
    PalLock_enter(&tree->lock);
    const ChunkChildren& ch = cursor->block->children;
    ChunkNode* n = cursor->index < ch.count ? ch.nodes[cursor->index] : nullptr;
    PalLock_leave(&tree->lock);
    return n != nullptr && n->kind == ChunkNode_leaf ? n : nullptr;
}

// The rest that an earlier layout placed after the cursor's chunk when it
// starts after a hard break (a place that does not move with the width),
// else null.
const ChunkSavedState* fixedRest(const ChunkCursor* cursor)
{
    ChunkTree* tree = cursor->tree;
    PalLock_enter(&tree->lock);
    const ChunkChildren& ch = cursor->block->children;
    const ChunkNode* n = cursor->index + 1 < ch.count ? ch.nodes[cursor->index + 1] : nullptr;
    const bool fixed = n != nullptr && n->kind == ChunkNode_block && n->hidden == 0 && n->widthBound == 0;
    PalLock_leave(&tree->lock);
    const auto* s = fixed ? static_cast<const ChunkSavedState*>(n->data) : nullptr;
    return s != nullptr && s->resume != nullptr ? s : nullptr;
}

void enterSheets(Umo_Document* document)
{
    Umo_StyleSheetList_lock(Umo_Document_getStyleSheets(document));
}

void leaveSheets(Umo_Document* document)
{
    Umo_StyleSheetList_unlock(Umo_Document_getStyleSheets(document));
}

// The chunks' left edge in the view: the margin, or less in a view (one
// zoomed far in) too narrow to hold the margin on both sides of the
// minimum width, so that the content always starts inside the view.
std::int32_t chunkInset(const ChunkTree* tree)
{
    std::int32_t spare = tree->viewWidth - minimumWidth;
    if (spare >= 2 * ChunkTree_margin)
        return ChunkTree_margin;
    return spare > 0 ? spare / 2 : 0;
}

// The width chunks are laid out at: the view's between the insets, at least
// the minimum width, and never wider than the view when the view is narrower
// than that minimum.
std::int32_t contentWidth(const ChunkTree* tree)
{
    std::int32_t w = tree->viewWidth - 2 * chunkInset(tree);
    if (w < minimumWidth)
        w = tree->viewWidth < minimumWidth ? tree->viewWidth : minimumWidth;
    return w < 1 ? 1 : w;
}

bool paintsBackground(const LayoutBox* box)
{
    if (LayoutBox_getColour(box, UmoProp_backgroundColor, 0).a != 0)
        return true;
    std::int32_t group = 0;
    return LayoutBox_getInteger(box, UmoProp_backgroundImageGroup, &group) != 0 && group != 0;
}

std::uint32_t colourWord(Colour c)
{
    return static_cast<std::uint32_t>(c.r) << 24 | static_cast<std::uint32_t>(c.g) << 16 |
           static_cast<std::uint32_t>(c.b) << 8 | c.a;
}

void freeList(ItemList*& list)
{
    if (list == nullptr)
        return;
    ItemList_freeItems(list);
    ItemList_free(list);
    list = nullptr;
}

}  // namespace

struct ContinuousView {
    Umo_Document* document;
    ChunkTree* tree;
    LayoutContext* base;   // the records every saved state's copy points into
    LayoutBox* rootBox;
    LayoutBox* flowBox;
};

PageHolder* ChunkRecord_getPage(void* record, std::int32_t, std::int32_t)
{
    auto* r = static_cast<ChunkRecord*>(record);
    PalLock_enter(&r->lock);
    PageHolder* h = r->holder;
    PageHolder_addRef(h);
    PalLock_leave(&r->lock);
    return h;
}

void ChunkRecord_getRect(void* record, Rect* out)
{
    auto* r = static_cast<ChunkRecord*>(record);
    PalLock_enter(&r->lock);
    *out = r->rect;
    PalLock_leave(&r->lock);
}

void ChunkRecord_free(void* record)
{
    auto* r = static_cast<ChunkRecord*>(record);
    if (r == nullptr)
        return;
    PageHolder_release(r->holder);
    PalLock_destroy(&r->lock);
    Heap_free(r);
}

void ChunkRecord_dropPage(void* record)
{
    auto* r = static_cast<ChunkRecord*>(record);
    if (r == nullptr)
        return;
    PalLock_enter(&r->lock);
    PageHolder* old = r->holder;
    r->holder = nullptr;
    LayoutRect_setEmpty(&r->rect);
    PalLock_leave(&r->lock);
    // A drawer that holds the page keeps it until it is done.
    PageHolder_release(old);
}

ChunkSavedState* ChunkBuilder_saveState(LayoutContext* context, LayoutBox* box, Umo_Node* node,
                                        std::int32_t insetLeft, std::int32_t insetRight, const RectPoint* point,
                                        std::intptr_t word50)
{
    auto* s = static_cast<ChunkSavedState*>(Heap_calloc(1, sizeof(ChunkSavedState)));
    LayoutContext* copy = LayoutContext_allocCopy();
    if (s == nullptr || copy == nullptr) {
        Heap_free(s);
        Heap_free(copy);
        return nullptr;
    }
    LayoutContext_copy(copy, context);
    copy->floats = nullptr;
    copy->bounds = nullptr;
    copy->items = nullptr;
    copy->outOfFlow = nullptr;
    copy->stylePool = nullptr;
    copy->children = nullptr;
    copy->chunkCursor = nullptr;
    copy->page = nullptr;
    copy->driver14[0] = 0;
    s->context = copy;
    LayoutBox_addRef(box);
    s->box = box;
    LayoutBox* background = nullptr;
    if (paintsBackground(box)) {
        background = box;
    } else if (ChunkCursor* c = cursorOf(context); c != nullptr && c->block != nullptr) {
        auto* enclosing = static_cast<ChunkSavedState*>(ChunkCursor_blockData(c));
        background = enclosing != nullptr ? enclosing->background : nullptr;
    }
    if (background != nullptr)
        LayoutBox_addRef(background);
    s->background = background;
    s->node = node;
    s->insetLeft = insetLeft;
    s->insetRight = insetRight;
    if (point != nullptr)
        s->point = *point;
    s->word50 = word50;
    ListCounter* head = context->counters != nullptr ? *context->counters : nullptr;
    s->counter = ListCounter{head != nullptr ? head->count : 0, nullptr};
    return s;
}

void ChunkBuilder_freeState(void* state)
{
    auto* s = static_cast<ChunkSavedState*>(state);
    if (s == nullptr)
        return;
    if (s->context != nullptr) {
        FloatManager_free(s->context->floats);
        freeList(s->context->items);
        freeList(s->context->outOfFlow);
        LayoutContext_free(s->context);
    }
    LayoutBox_release(s->box);
    LayoutBox_release(s->background);
    InlineCursor_destroy(s->resume);
    Heap_free(s);
}

namespace {

// A copy of a saved block state (without its resume place).
ChunkSavedState* copyState(const ChunkSavedState* from)
{
    auto* s = static_cast<ChunkSavedState*>(Heap_calloc(1, sizeof(ChunkSavedState)));
    LayoutContext* copy = LayoutContext_allocCopy();
    if (s == nullptr || copy == nullptr) {
        Heap_free(s);
        Heap_free(copy);
        return nullptr;
    }
    *s = *from;
    LayoutContext_copy(copy, from->context);
    s->context = copy;
    LayoutBox_addRef(s->box);
    LayoutBox_addRef(s->background);
    s->resume = nullptr;
    return s;
}

// The line chunks of the block a node lays out: the node's saved state,
// the hard breaks and the lines met since the node began, and whether the
// block was cut.
struct LineCut {
    LineChunks chunks;
    ChunkSavedState* state;
    std::int32_t breaks;
    std::int32_t lines;
    bool stopped;
};

// Whether two saved states lay out the same content: the same node, from
// its start or from the same place. The kept state takes over the height
// above it, which depends on the width.
bool sameState(void* a, const void* b)
{
    auto* x = static_cast<ChunkSavedState*>(a);
    const auto* y = static_cast<const ChunkSavedState*>(b);
    if (x->node != y->node || (x->resume == nullptr) != (y->resume == nullptr))
        return false;
    if (x->resume != nullptr && InlineCursor_samePlace(x->resume, y->resume) == 0)
        return false;
    x->above = y->above;
    return true;
}

// After a line: once enough hard breaks or lines went into the node, and
// no float reaches below the line (its rest would be lost to the next
// chunk), the chunk ends and the rest of the block becomes a node of its
// own that resumes from a copy of the cursor.
ErrorNumber cutLines(LineChunks* chunks, LayoutFlow* flow, InlineCursor* lines, int* stop)
{
    *stop = 0;
    auto* cut = static_cast<LineCut*>(chunks->data);
    LayoutContext* context = flow->context;
    ChunkCursor* cursor = cursorOf(context);
    if (cursor == nullptr || cursor->tree->lineBreaks <= 0)
        return Err_none;
    cut->breaks += chunks->hardBreak != 0 ? 1 : 0;
    ++cut->lines;
    const std::int32_t maxLines = cursor->tree->lines;
    // Laid out again at another width, a block whose rest from before
    // starts after a hard break is cut there and only there: that rest, and
    // what lies below it (laid out at this width already when the view was
    // there), stay.
    if (const ChunkSavedState* kept = fixedRest(cursor); kept != nullptr) {
        if (chunks->hardBreak == 0 || InlineCursor_samePlace(kept->resume, lines) == 0)
            return Err_none;
    } else if (cut->breaks < cursor->tree->lineBreaks && (maxLines <= 0 || cut->lines < maxLines)) {
        return Err_none;
    }
    if (context->floats != nullptr && FloatManager_isEmpty(context->floats) == 0) {
        const Rect* used = nullptr;
        FloatManager_usedBounds(context->floats, &used);
        if (used != nullptr && used->x0 < used->x1 && used->y0 < flow->cursor)
            return Err_none;
    }
    ERR_TRY(ChunkBuilder_finishChunk(context));
    ChunkCursor_advance(cursor);
    ChunkSavedState* rest = copyState(cut->state);
    if (rest == nullptr)
        return Err_outOfMemory;
    ErrorNumber e = InlineCursor_copy(lines, nullptr, &rest->resume);
    if (e != Err_none) {
        ChunkBuilder_freeState(rest);
        return e;
    }
    rest->counter = ListCounter{ListCounter_current(context), nullptr};
    rest->above = chunks->above;
    // A block laid out again keeps its rest when it was cut at the same
    // place (a hard break does not move with the width: a rest after one
    // starts a line at any width, one after a wrapped line does not).
    ERR_TRY(ChunkCursor_placeRest(cursor, rest, ChunkBuilder_expand, ChunkBuilder_freeState, sameState,
                                  chunks->hardBreak == 0));
    ChunkCursor_advance(cursor);
    cut->stopped = true;
    *stop = 1;
    return Err_none;
}

}  // namespace

void ChunkBuilder_discard(LayoutContext* context)
{
    freeList(context->items);
    freeList(context->outOfFlow);
    FloatManager_free(context->floats);
    context->floats = nullptr;
    if (LayoutFlow* flow = flowOf(context); flow != nullptr) {
        (void)Umo_Page_freeList(flow->page);
        flow->page = nullptr;
    }
    context->page = nullptr;
}

ErrorNumber ChunkBuilder_startChunk(LayoutContext* context)
{
    ChunkCursor* cursor = cursorOf(context);
    LayoutFlow* flow = flowOf(context);
    if (cursor == nullptr || flow == nullptr)
        return Err_none;
    ChunkTree* tree = cursor->tree;
    if (ChunkCursor_reuseLeaf(cursor) == 0) {
        auto* record = static_cast<ChunkRecord*>(Heap_calloc(1, sizeof(ChunkRecord)));
        if (record == nullptr)
            return Err_outOfMemory;
        ErrorNumber e = PalLock_init(context->engine, &record->lock);
        if (e != Err_none) {
            Heap_free(record);
            return e;
        }
        LayoutRect_setEmpty(&record->rect);
        ERR_TRY(ChunkCursor_addLeaf(cursor, record, ChunkRecord_getPage, ChunkRecord_getRect, ChunkRecord_free));
    }
    std::int32_t width = contentWidth(tree);
    std::int32_t inset = chunkInset(tree);
    // The flow lays out from x = 0; the finished chunk moves to the inset.
    Rect area{0, FloatManager_planeMin, width, 0};
    ItemList* items = ItemList_create();
    FloatManager* floats = nullptr;
    ErrorNumber e = items == nullptr ? Err_outOfMemory : FloatManager_create(&area, &floats);
    Umo_Page* page = nullptr;
    if (e == Err_none) {
        Rect r{inset, FloatManager_planeMin, inset + width, 0};
        page = Umo_Page_create(context->document, 0, 0, &r);
        if (page == nullptr)
            e = Err_outOfMemory;
    }
    if (e != Err_none) {
        ItemList_free(items);
        FloatManager_free(floats);
        return e;
    }
    Colour bg = flow->flowBox != nullptr ? LayoutBox_getColour(flow->flowBox, UmoProp_backgroundColor, 0)
                                         : Colour{0, 0, 0, 0};
    if (bg.a == 0)
        bg = Colour{255, 255, 255, 255};
    page->background = colourWord(bg);
    page->kind = Umo_Page_content;
    context->items = items;
    context->floats = floats;
    context->mode = LayoutMode_continuous;
    context->frame = Rect{inset, FloatManager_planeMin, inset + width, 0};
    context->contentBox = area;
    context->fullLineWidth = FloatManager_usableWidth(floats);
    if (context->bounds != nullptr)
        LayoutRect_setEmpty(context->bounds);
    context->page = page;
    flow->page = page;
    flow->width = width;
    flow->cursor = 0;
    flow->pageEmpty = 1;
    ++flow->pageSerial;
    LayoutRect_setEmpty(&flow->contentBounds);
    return Err_none;
}

ErrorNumber ChunkBuilder_finishChunk(LayoutContext* context)
{
    ChunkCursor* cursor = cursorOf(context);
    LayoutFlow* flow = flowOf(context);
    if (cursor == nullptr || flow == nullptr || context->items == nullptr) {
        ChunkBuilder_discard(context);
        return Err_none;
    }
    ErrorNumber e = Err_none;
    if (context->outOfFlow != nullptr) {
        e = ItemList_merge(context->items, context->outOfFlow);
        ItemList_free(context->outOfFlow);
        context->outOfFlow = nullptr;
    }
    ChunkNode* leaf = leafAtCursor(cursor);
    if (e != Err_none || leaf == nullptr) {
        ChunkBuilder_discard(context);
        return e;
    }
    auto* record = static_cast<ChunkRecord*>(leaf->data);
    std::int32_t inset = chunkInset(cursor->tree);
    ItemList_setExcluded(context->items, 0);
    Rect placed;
    ItemList_bounds(context->items, &placed);
    bool any = LayoutRect_isSet(&placed) != 0;
    Rect rect;
    if (!any && flow->cursor >= 0) {
        LayoutRect_setEmpty(&rect);
    } else {
        // From the chunk's top (or what sticks out above it) down to the
        // lowest line or item; the bottom margin pending below the last
        // block is left to the next chunk's top margin.
        std::int32_t top = any && placed.y1 > 0 ? placed.y1 : 0;
        std::int32_t bottom = flow->cursor;
        if (any && placed.y0 < bottom)
            bottom = placed.y0;
        ItemList_move(context->items, inset, -top);
        rect = Rect{inset, bottom - top, inset + flow->width, 0};
    }
    Umo_Page* page = flow->page;
    auto* state = static_cast<ChunkSavedState*>(ChunkCursor_blockData(cursor));
    if (LayoutRect_isSet(&rect) != 0 && state != nullptr && state->background != nullptr) {
        // The chunks of a block with a background show it behind their content.
        Colour bg = LayoutBox_getColour(state->background, UmoProp_backgroundColor, 0);
        if (bg.a != 0) {
            auto* item = LayoutItem_new<BoxItem>(&BoxItem_class);
            if (item == nullptr) {
                e = Err_outOfMemory;
            } else {
                item->background = Paint{Paint_solid, LayoutColour_toItem(bg)};
                item->header.box = rect;
                item->header.node = state->node;
                e = ItemList_selectBottom(context->items);
                if (e == Err_none)
                    ItemList_prepend(context->items, &item->header);
                else
                    LayoutBox_free(&item->header);
            }
        }
    }
    PageHolder* holder = nullptr;
    if (e == Err_none && page != nullptr) {
        page->rect = LayoutRect_isSet(&rect) != 0 ? rect : Rect{inset, 0, inset + flow->width, 0};
        ItemList_finishPage(context->items, page);
        flow->page = nullptr;
        context->page = nullptr;
        e = PageHolder_create(context->engine, page, &holder);
    }
    if (e != Err_none) {
        ChunkBuilder_discard(context);
        return e;
    }
    PalLock_enter(&record->lock);
    PageHolder* old = record->holder;
    record->holder = holder;
    record->rect = rect;
    record->context = nullptr;
    PalLock_leave(&record->lock);
    PageHolder_release(old);
    ItemList_free(context->items);
    context->items = nullptr;
    FloatManager_free(context->floats);
    context->floats = nullptr;
    return Err_none;
}

ErrorNumber ChunkBuilder_blockBoundary(LayoutContext* context, LayoutBox* box, Umo_Node* node, RectPoint* point)
{
    ChunkCursor* cursor = cursorOf(context);
    std::int32_t left = point != nullptr ? point->x : 0;
    std::int32_t right = point != nullptr ? point->y : 0;
    if (cursor == nullptr) {
        // The start of the flow: the block is the tree's root.
        ChunkSavedState* s = ChunkBuilder_saveState(context, box, node, left, right, point, context->driver50);
        if (s == nullptr)
            return Err_outOfMemory;
        return ChunkTree_setRoot(static_cast<ChunkTree*>(context->chunkTarget), s, ChunkBuilder_expand,
                                 ChunkBuilder_freeState);
    }
    ERR_TRY(ChunkBuilder_finishChunk(context));
    ChunkCursor_advance(cursor);
    ChunkSavedState* s = ChunkBuilder_saveState(context, box, node, left, right, point, context->driver50);
    if (s == nullptr)
        return Err_outOfMemory;
    ERR_TRY(ChunkCursor_placeBlock(cursor, s, ChunkBuilder_expand, ChunkBuilder_freeState, sameState));
    ChunkCursor_advance(cursor);
    return ChunkBuilder_startChunk(context);
}

ErrorNumber ChunkBuilder_expand(void* state, ChunkCursor* cursor)
{
    auto* s = static_cast<ChunkSavedState*>(state);
    LayoutContext* ctx = LayoutContext_allocCopy();
    if (ctx == nullptr)
        return Err_outOfMemory;
    LayoutContext_copy(ctx, s->context);
    ListCounter counter = s->counter;
    ListCounter* head = &counter;
    ctx->counters = &head;
    Rect bounds;
    LayoutRect_setEmpty(&bounds);
    ctx->bounds = &bounds;
    ctx->chunkCursor = cursor;
    ctx->chunkTarget = cursor->tree;
    ctx->contentLayout = ChunkBuilder_blockBoundary;

    LayoutFlow flow{};
    flow.context = ctx;
    flow.document = ctx->document;
    flow.cache = static_cast<LayoutCache*>(ctx->layoutCache);
    flow.reflow = LayoutBox_isReflow(ctx->pageSettings != nullptr ? ctx->pageSettings->root : nullptr);
    // Reflowed lines cut a word that is wider than the whole view.
    flow.emergencyBreak = flow.reflow;
    flow.flowBox = ctx->pageSettings != nullptr ? ctx->pageSettings->root : nullptr;
    flow.stackStart = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    flow.width = contentWidth(cursor->tree);
    LayoutRect_setEmpty(&flow.contentBounds);
    ctx->driver14[0] = reinterpret_cast<std::intptr_t>(&flow);
    LineCut cut{LineChunks{s->node, nullptr, 0, cutLines, 0}, s, 0, 0, false};
    cut.chunks.data = &cut;
    flow.lineChunks = &cut.chunks;

    ErrorNumber e = ChunkBuilder_startChunk(ctx);
    if (e == Err_none) {
        ctx->driver50 = s->word50;
        MarginState margins{0, 0};
        Rect placed;
        enterSheets(ctx->document);
        if (s->resume != nullptr) {
            // The rest of a block cut into line chunks, from a copy of its
            // place (the node may be laid out again, at another width).
            InlineCursor* rest = nullptr;
            e = InlineCursor_copy(s->resume, ctx, &rest);
            if (e == Err_none)
                e = Layout_resumeChild(&flow, s->box, s->node, s->insetLeft, s->insetRight, rest, s->counter.count,
                                       s->above, &margins, &placed);
            InlineCursor_destroy(rest);
        } else {
            e = Layout_child(&flow, s->box, s->node, s->insetLeft, s->insetRight, &margins, 0, &placed);
        }
        leaveSheets(ctx->document);
        if (e == Err_none)
            e = ChunkBuilder_finishChunk(ctx);
        // What an earlier layout left after the block's last node (at
        // another width its rest was cut into more chunks) is hidden.
        if (e == Err_none)
            ChunkCursor_finish(cursor, cut.stopped ? cursor->index : cursor->index + 1);
    }
    if (e != Err_none)
        ChunkBuilder_discard(ctx);
    LayoutContext_free(ctx);
    return e;
}

namespace {

ErrorNumber createView(Umo_Document* document, std::int32_t width, std::int32_t height, bool reflow,
                       ContinuousView** out)
{
    *out = nullptr;
    Umo_Node* rootNode = Umo_Document_root(document);
    Umo_Node* flowNode = nullptr;
    for (Umo_Node* n = rootNode != nullptr ? Umo_Node_firstChildLink(rootNode) : nullptr; n != nullptr;
         n = Umo_Node_nextLink(n)) {
        if (Umo_Node_getType(n) == Umo_Node_group) {
            flowNode = n;
            break;
        }
    }
    if (flowNode == nullptr || Umo_Group_isUnloaded(document, flowNode))
        return Err_none;
    auto* v = static_cast<ContinuousView*>(Heap_calloc(1, sizeof(ContinuousView)));
    if (v == nullptr)
        return Err_outOfMemory;
    v->document = document;
    ErrorNumber e = Err_none;
    enterSheets(document);
    e = LayoutBox_create(document, &v->rootBox, nullptr, rootNode);
    for (Umo_Node* n = Umo_Node_firstChildLink(rootNode); e == Err_none && n != nullptr && n != flowNode;
         n = Umo_Node_nextLink(n)) {
        if (Umo_Node_getType(n) == Umo_Node_style) {
            e = LayoutBox_makeOwn(&v->rootBox);
            if (e == Err_none)
                e = LayoutBox_setProperty(v->rootBox, Umo_Node_propertyPayload(n));
        }
    }
    if (e == Err_none && reflow) {
        // The flow and every box below it take the reflow rules (preformatted
        // text wraps, no widths beyond the view).
        e = LayoutBox_makeOwn(&v->rootBox);
        if (e == Err_none)
            LayoutBox_setFlags(v->rootBox, LayoutBoxFlag_reflow);
    }
    if (e == Err_none)
        e = LayoutBox_create(document, &v->flowBox, v->rootBox, flowNode);
    leaveSheets(document);
    if (e == Err_none) {
        v->base = LayoutContext_create(document);
        e = v->base == nullptr ? Err_outOfMemory : Err_none;
    }
    if (e == Err_none) {
        v->base->layoutCache = LayoutCache_get(document);
        e = v->base->layoutCache == nullptr ? Err_outOfMemory : ChunkTree_create(Umo_Document_getEngine(document), &v->tree);
    }
    if (e == Err_none) {
        ChunkTree_setViewSize(v->tree, width, height);
        v->tree->lineBreaks = ChunkBuilder_lineBreaks;
        v->tree->dropPage = ChunkRecord_dropPage;
        v->tree->lines = ChunkBuilder_lines;
        LayoutContext* c = v->base;
        c->mode = LayoutMode_continuous;
        c->word38 = 1;
        c->rtl = LayoutBox_getKeyword(v->flowBox, UmoProp_direction) == UmoKw_rtl ? 1 : 0;
        c->pageSettings->root = v->flowBox;
        c->pageSettings->paged = 0;
        c->chunkTarget = v->tree;
        c->contentLayout = ChunkBuilder_blockBoundary;
        RectPoint insets{0, 0};
        e = ChunkBuilder_blockBoundary(c, v->flowBox, flowNode, &insets);
    }
    if (e != Err_none) {
        ContinuousView_free(v);
        return e;
    }
    *out = v;
    return Err_none;
}

}  // namespace

ErrorNumber ContinuousView_create(Umo_Document* document, std::int32_t width, std::int32_t height,
                                  ContinuousView** out)
{
    return createView(document, width, height, false, out);
}

ErrorNumber ContinuousView_createReflowed(Umo_Document* document, std::int32_t width, std::int32_t height,
                                          ContinuousView** out)
{
    return createView(document, width, height, true, out);
}

void ContinuousView_free(ContinuousView* view)
{
    if (view == nullptr)
        return;
    ChunkTree_free(view->tree);
    LayoutContext_free(view->base);
    LayoutBox_release(view->flowBox);
    LayoutBox_release(view->rootBox);
    Heap_free(view);
}

ChunkTree* ContinuousView_tree(ContinuousView* view)
{
    return view != nullptr ? view->tree : nullptr;
}

std::uint32_t ContinuousView_background(ContinuousView* view)
{
    Colour bg = view != nullptr ? LayoutBox_getColour(view->flowBox, UmoProp_backgroundColor, 0) : Colour{};
    if (bg.a == 0)
        bg = Colour{255, 255, 255, 255};
    return colourWord(bg);
}
