// The continuous-view page: its scroller record, its making in reflow mode
// 3, and the walk over the chunks its view shows.
#include "engine/layout/continuous_page.h"

#include <algorithm>

#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/chunk_builder.h"
#include "engine/layout/hit_test.h"
#include "engine/layout/line_chunk.h"
#include "engine/render/render_item.h"
#include "platform/heap.h"

ErrorNumber DispmanScroller_create(ContinuousView* chunk, DispmanScroller** out)
{
    *out = static_cast<DispmanScroller*>(Heap_calloc(1, sizeof(DispmanScroller)));
    if (*out == nullptr) {
        LineChunk_free(chunk);
        return Err_outOfMemory;
    }
    (*out)->chunk = chunk;
    return Err_none;
}

void DispmanScroller_free(DispmanScroller* scroller)
{
    if (scroller == nullptr)
        return;
    LineChunk_free(scroller->chunk);
    Heap_free(scroller);
}

ErrorNumber ContinuousPage_create(Umo_Document* document, std::int32_t width, Umo_Page** out)
{
    *out = nullptr;
    ContinuousView* view = nullptr;
    // The first view height is a guess; the display's first set-up gives the real one.
    ERR_TRY(ContinuousView_createReflowed(document, width, width, &view));
    if (view == nullptr)
        return Err_none;
    Rect rect{0, -ContinuousPage_height, ContinuousPage_width, 0};
    Umo_Page* page = Umo_Page_create(document, 0, 0, &rect);
    if (page == nullptr) {
        ContinuousView_free(view);
        return Err_outOfMemory;
    }
    page->background = ContinuousView_background(view);
    page->kind = Umo_Page_content;
    ErrorNumber e = DispmanScroller_create(view, &page->scroller);
    if (e != Err_none) {
        Heap_free(page);
        return e;
    }
    *out = page;
    return Err_none;
}

namespace {

struct ChunkWalk {
    ContinuousChunkFn fn;
    void* data;
};

ErrorNumber eachChunk(void* data, Umo_Page* page, std::int32_t y)
{
    auto* w = static_cast<ChunkWalk*>(data);
    RectPoint offset{0, -y};
    return w->fn(w->data, page, &offset);
}

ErrorNumber eachLine(Umo_Page* line, std::int32_t position, void* data)
{
    return eachChunk(data, line, position);
}

}  // namespace

ErrorNumber DispmanScroller_forLines(DispmanScroller* scroller, ContinuousChunkFn fn, void* data)
{
    if (scroller == nullptr || scroller->chunk == nullptr)
        return Err_none;
    ChunkWalk w{fn, data};
    return LineChunk_forVisibleLines(scroller->chunk, eachLine, &w);
}

// ---------------------------------------------------------------------------
// Keeping the reader's place across a new layout

namespace {

// The character where a text item starts in its node's text, or -1 when the
// item shows a copy (transformed text) or is no text item.
std::int32_t textStart(const RenderItem* item)
{
    if (item->cls != &TextItem_class || item->node == nullptr || !Umo_Node_isText(item->node))
        return -1;
    const auto* t = reinterpret_cast<const TextItem*>(item);
    const auto* tn = reinterpret_cast<const Umo_TextNode*>(item->node);
    if (t->text < tn->chars || t->text >= tn->chars + tn->length)
        return -1;
    return static_cast<std::int32_t>(t->text - tn->chars);
}

// The item at the top of the view: the highest one (cut at the view's top)
// that reaches below it, text before other items, leftmost first; block
// boxes (backgrounds spanning the whole chunk) only when there is nothing else.
struct TopFind {
    std::int32_t viewTop;
    RenderItem* best;
    bool bestBox;
    std::int32_t bestTop, bestRank, bestLeft, bestItemTop;
};

ErrorNumber findTop(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int*)
{
    auto* f = static_cast<TopFind*>(data);
    if (item->node == nullptr || (item->flags & RenderItem_skip) != 0 || item->box.x0 >= item->box.x1 ||
        item->box.y0 >= item->box.y1)
        return Err_none;
    std::int32_t top = item->box.y1 + item->dy + offset->y;
    std::int32_t bottom = item->box.y0 + item->dy + offset->y;
    if (bottom >= f->viewTop)
        return Err_none;
    bool box = item->cls == &BoxItem_class;
    std::int32_t cut = top < f->viewTop ? top : f->viewTop;
    std::int32_t rank = item->cls == &TextItem_class ? 0 : 1;
    std::int32_t left = item->box.x0 + item->dx + offset->x;
    bool better = f->best == nullptr || (f->bestBox && !box) ||
                  (f->bestBox == box && (cut > f->bestTop || (cut == f->bestTop && (rank < f->bestRank ||
                                                                                     (rank == f->bestRank && left < f->bestLeft)))));
    if (better) {
        f->best = item;
        f->bestBox = box;
        f->bestTop = cut;
        f->bestRank = rank;
        f->bestLeft = left;
        f->bestItemTop = top;
    }
    return Err_none;
}

// The item of a chunk that shows the place: for text, the line that holds
// its character (the last item of the node starting at or before it, else
// the node's first); otherwise the node's first item.
struct PlaceFind {
    const ContinuousPlace* place;
    bool found;
    std::int32_t start;
    std::int32_t top;
    std::int32_t end;  // where the node's text shown by the chunk ends (-1: not text)
};

ErrorNumber findPlace(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int*)
{
    auto* f = static_cast<PlaceFind*>(data);
    if (item->node != f->place->node || (item->flags & RenderItem_skip) != 0)
        return Err_none;
    std::int32_t top = item->box.y1 + item->dy + offset->y;
    std::int32_t start = textStart(item);
    std::int32_t c = f->place->character;
    if (start >= 0)
        f->end = std::max(f->end, start + static_cast<std::int32_t>(reinterpret_cast<const TextItem*>(item)->length));
    if (!f->found) {
        f->found = true;
        f->start = start;
        f->top = top;
        return Err_none;
    }
    if (c >= 0 && start >= 0 && start <= c && (f->start < 0 || f->start > c || start > f->start)) {
        f->start = start;
        f->top = top;
    }
    return Err_none;
}

bool holdsNode(Umo_Node* ancestor, Umo_Node* node)
{
    for (Umo_Node* n = node; n != nullptr; n = Umo_Node_parentLink(n))
        if (n == ancestor)
            return true;
    return false;
}

bool seekPlace(void* data, ChunkNode* node, std::int32_t* offset)
{
    const auto* place = static_cast<const ContinuousPlace*>(data);
    if (node->kind != ChunkNode_leaf) {
        const auto* s = static_cast<const ChunkSavedState*>(node->data);
        return s != nullptr && holdsNode(s->node, place->node);
    }
    PageHolder* holder = node->getPage != nullptr ? node->getPage(node->data, 0, 0) : nullptr;
    PlaceFind f{place, false, -1, 0, -1};
    if (holder != nullptr && holder->page != nullptr)
        (void)Umo_Page_walkItems(holder->page, findPlace, &f, nullptr, nullptr);
    PageHolder_release(holder);
    if (!f.found)
        return false;
    // A text cut into line chunks: the chunk shows the place only when its
    // part of the text reaches the character (the rest is in later chunks).
    // The last chunk with the node may end short of it (a line break that
    // shows nothing), so the node's next chunk then decides.
    if (place->character >= 0 && f.start >= 0 && f.end >= 0 && f.end <= place->character &&
        node->parent != nullptr && node->index + 1 < node->parent->children.count)
        return false;
    // The view's top lies place->above below the item's top.
    std::int64_t o = static_cast<std::int64_t>(place->above) - f.top;
    *offset = static_cast<std::int32_t>(std::clamp<std::int64_t>(o, INT32_MIN + 1, INT32_MAX));
    return true;
}

}  // namespace

void ContinuousTree_place(ChunkTree* tree, ContinuousPlace* out)
{
    *out = ContinuousPlace{nullptr, -1, 0, 0, 0, DispmanScroller{}};
    if (tree == nullptr)
        return;
    out->viewWidth = ChunkTree_viewWidth(tree);
    out->viewHeight = ChunkTree_viewHeight(tree);
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    if (p.mode != ChunkPosition_inside || p.block == nullptr)
        return;
    PalLock_enter(&tree->lock);
    ChunkNode* leaf = p.index < p.block->children.count ? p.block->children.nodes[p.index] : nullptr;
    const ChunkPosition& at = tree->placedAt;
    bool unmoved = tree->placeNode != nullptr && at.mode == p.mode && at.block == p.block && at.index == p.index &&
                   at.offset == p.offset;
    ContinuousPlace kept{tree->placeNode, tree->placeCharacter, tree->placeAbove, out->viewWidth, out->viewHeight,
                         DispmanScroller{}};
    PalLock_leave(&tree->lock);
    if (leaf == nullptr || leaf->kind != ChunkNode_leaf || leaf->getPage == nullptr)
        return;
    PageHolder* holder = leaf->getPage(leaf->data, 0, 0);
    if (unmoved && holder != nullptr && holder->page != nullptr) {
        // The view has not moved since a seek put it at a place: that place
        // stands, as long as the chunk still shows its node.
        PlaceFind k{&kept, false, -1, 0, -1};
        (void)Umo_Page_walkItems(holder->page, findPlace, &k, nullptr, nullptr);
        if (k.found) {
            *out = kept;
            PageHolder_release(holder);
            return;
        }
    }
    TopFind f{-p.offset, nullptr, false, 0, 0, 0, 0};
    if (holder != nullptr && holder->page != nullptr)
        (void)Umo_Page_walkItems(holder->page, findTop, &f, nullptr, nullptr);
    if (f.best != nullptr) {
        out->node = f.best->node;
        out->character = textStart(f.best);
        out->above = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(f.bestItemTop) + p.offset, INT32_MIN + 1, INT32_MAX));
    }
    PageHolder_release(holder);
}

ErrorNumber ContinuousTree_seekPlace(ChunkTree* tree, const ContinuousPlace* place)
{
    if (tree == nullptr || place->node == nullptr)
        return Err_none;
    int found = 0;
    ERR_TRY(ChunkTree_seek(tree, seekPlace, const_cast<ContinuousPlace*>(place), &found));
    if (found == 0)
        return Err_none;
    ERR_TRY(ChunkTree_clamp(tree));
    PalLock_enter(&tree->lock);
    tree->placeNode = place->node;
    tree->placeCharacter = place->character;
    tree->placeAbove = place->above;
    tree->placedAt = tree->position;
    PalLock_leave(&tree->lock);
    return Err_none;
}

void ContinuousPage_place(Umo_Page* page, ContinuousPlace* out)
{
    DispmanScroller* s = page != nullptr ? page->scroller : nullptr;
    ContinuousTree_place(s != nullptr && s->valid != 0 ? ContinuousView_tree(s->chunk) : nullptr, out);
    if (s != nullptr && s->valid != 0) {
        out->setup = *s;
        out->setup.chunk = nullptr;
    }
}

void ContinuousPage_stamp(const Umo_Page* page, ContinuousStamp* out)
{
    *out = ContinuousStamp{};
    DispmanScroller* s = page != nullptr ? page->scroller : nullptr;
    if (s == nullptr)
        return;
    out->setup = *s;
    out->setup.chunk = nullptr;
    ChunkTree* tree = ContinuousView_tree(s->chunk);
    if (tree == nullptr)
        return;
    ChunkPosition p;
    ChunkTree_getPosition(tree, &p);
    out->mode = p.mode;
    out->block = p.block;
    out->index = p.index;
    out->offset = p.offset;
    out->viewWidth = ChunkTree_viewWidth(tree);
    out->viewHeight = ChunkTree_viewHeight(tree);
}

bool ContinuousPage_movedSince(const Umo_Page* page, const ContinuousStamp* stamp)
{
    ContinuousStamp now;
    ContinuousPage_stamp(page, &now);
    const DispmanScroller &a = now.setup, &b = stamp->setup;
    const auto sameRect = [](const Rect& x, const Rect& y) {
        return x.x0 == y.x0 && x.y0 == y.y0 && x.x1 == y.x1 && x.y1 == y.y1;
    };
    const auto sameTransform = [](const GfxTransform& x, const GfxTransform& y) {
        return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.tx == y.tx && x.ty == y.ty;
    };
    return a.valid != b.valid || a.resolution != b.resolution || !sameRect(a.origin, b.origin) ||
           !sameTransform(a.transform, b.transform) || a.offset != b.offset || a.pixels != b.pixels ||
           a.inches != b.inches || now.mode != stamp->mode || now.block != stamp->block ||
           now.index != stamp->index || now.offset != stamp->offset || now.viewWidth != stamp->viewWidth ||
           now.viewHeight != stamp->viewHeight;
}

ErrorNumber ContinuousPage_restorePlace(Umo_Page* page, const ContinuousPlace* place)
{
    DispmanScroller* s = page != nullptr ? page->scroller : nullptr;
    ChunkTree* tree = s != nullptr ? ContinuousView_tree(s->chunk) : nullptr;
    if (tree == nullptr || place->viewWidth <= 0)
        return Err_none;
    // The view the place was taken in: the display's next set-up finds the
    // same size and keeps the position as it is.
    ChunkTree_setViewSize(tree, place->viewWidth, place->viewHeight);
    ERR_TRY(ContinuousTree_seekPlace(tree, place));
    if (place->setup.valid != 0) {
        ContinuousView* view = s->chunk;
        *s = place->setup;
        s->chunk = view;
    }
    return Err_none;
}

ErrorNumber DispmanScroller_forAllLines(DispmanScroller* scroller, ContinuousChunkFn fn, void* data)
{
    if (scroller == nullptr || scroller->chunk == nullptr)
        return Err_none;
    ChunkWalk w{fn, data};
    return LineChunk_forAllLines(scroller->chunk, eachLine, &w);
}

ErrorNumber DispmanScroller_forEveryChunk(DispmanScroller* scroller, ContinuousChunkFn fn, void* data)
{
    if (scroller == nullptr || scroller->chunk == nullptr)
        return Err_none;
    ChunkWalk w{fn, data};
    return ChunkTree_visitEvery(ContinuousView_tree(scroller->chunk), eachChunk, &w);
}
