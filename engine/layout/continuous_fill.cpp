// Whether a continuous view's screen is final while its document loads:
// a line starting below the view's bottom edge.
#include "engine/layout/continuous_fill.h"

#include <algorithm>

#include "engine/document/document.h"
#include "engine/document/page_list.h"
#include "engine/layout/chunk_builder.h"
#include "engine/layout/continuous_page.h"
#include "engine/layout/hit_test.h"
#include "engine/render/render_item.h"
#include "engine/render/view_registry.h"

namespace {

struct FillWalk {
    std::int64_t height;
    bool filled;
};

// A text item whose top lies at or below the height (page coordinates: the
// view's top at y = 0, content below it at negative y).
ErrorNumber lineBelow(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int* stop)
{
    auto* w = static_cast<FillWalk*>(data);
    if (item->cls != &TextItem_class || (item->flags & RenderItem_skip) != 0 || item->box.y0 >= item->box.y1)
        return Err_none;
    const std::int64_t below = -(static_cast<std::int64_t>(item->box.y1) + item->dy + offset->y);
    if (below >= w->height) {
        w->filled = true;
        *stop = 1;
    }
    return Err_none;
}

// Each chunk from the view's top down, y its distance below the view's top;
// the walk ends (with a code the caller drops) once the view is filled.
ErrorNumber eachChunk(void* data, Umo_Page* page, std::int32_t y)
{
    auto* w = static_cast<FillWalk*>(data);
    if (y >= 2 * w->height) {
        w->filled = true;
        return Err_stopped;
    }
    const std::int64_t bottom = static_cast<std::int64_t>(y) + page->rect.y1 - page->rect.y0;
    if (bottom <= w->height)
        return Err_none;  // wholly above the line the walk looks for
    RectPoint offset{0, -y};
    int stop = 0;
    ERR_TRY(Umo_Page_walkItems(page, lineBelow, w, &stop, &offset));
    return w->filled ? Err_stopped : Err_none;
}

}  // namespace

ErrorNumber ContinuousPage_fillsView(Umo_Page* page, std::int32_t height, bool* filled)
{
    *filled = true;
    DispmanScroller* s = page != nullptr ? page->scroller : nullptr;
    ChunkTree* tree = s != nullptr && s->chunk != nullptr ? ContinuousView_tree(s->chunk) : nullptr;
    if (tree == nullptr)
        return Err_none;
    FillWalk w{std::max<std::int64_t>(height, 1), false};
    ErrorNumber e = ChunkTree_visitAll(tree, eachChunk, &w);
    *filled = w.filled;
    return e == Err_stopped && w.filled ? Err_none : e;
}

ErrorNumber ContinuousPage_documentFillsView(Umo_Document* document, std::int32_t height, bool* filled)
{
    *filled = false;
    if (Umo_PageList_getSizeWord(document, 0, 0) != 3)
        return Err_none;
    Umo_PageEntryHold entry;
    if (Umo_PageList_get(&entry, document, 0, 0, 0) != Err_none)
        return Err_none;
    Umo_Page* page = Umo_PageList_pageOf(entry.get());
    if (page == nullptr || page->scroller == nullptr)
        return Err_none;
    Umo_ReadLockGuard lock(document);
    return ContinuousPage_fillsView(page, height, filled);
}

std::int32_t ContinuousPage_guessViewHeight(EngineContext* ctx, std::int32_t width)
{
    std::int64_t height = std::max(width, 0);
    const std::uint32_t count = ViewRegistry_count(ctx);
    for (std::uint32_t id = 0; id < count; ++id) {
        const View* v = ViewRegistry_find(ctx, id);
        if (v == nullptr || v->width <= 0 || v->height <= v->width)
            continue;
        height = std::max(height, static_cast<std::int64_t>(width) * v->height / v->width);
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(height, INT32_MAX));
}
