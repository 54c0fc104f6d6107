// The continuous-view page: its scroller record, its making in reflow mode
// 3, and the walk over the chunks its view shows.
#include "engine/layout/continuous_page.h"

#include "engine/document/page_list.h"
#include "engine/layout/chunk_builder.h"
#include "platform/heap.h"

ErrorNumber DispmanScroller_create(ContinuousView* chunk, DispmanScroller** out)
{
    *out = static_cast<DispmanScroller*>(Heap_calloc(1, sizeof(DispmanScroller)));
    if (*out == nullptr) {
        ContinuousView_free(chunk);
        return Err_outOfMemory;
    }
    (*out)->chunk = chunk;
    return Err_none;
}

void DispmanScroller_free(DispmanScroller* scroller)
{
    if (scroller == nullptr)
        return;
    ContinuousView_free(scroller->chunk);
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
    Rect rect{0, -ContinuousPage_height, width, 0};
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

}  // namespace

ErrorNumber DispmanScroller_forChunks(DispmanScroller* scroller, ContinuousChunkFn fn, void* data)
{
    if (scroller == nullptr || scroller->chunk == nullptr)
        return Err_none;
    ChunkWalk w{fn, data};
    return ChunkTree_draw(ContinuousView_tree(scroller->chunk), eachChunk, &w);
}

ErrorNumber DispmanScroller_forEveryChunk(DispmanScroller* scroller, ContinuousChunkFn fn, void* data)
{
    if (scroller == nullptr || scroller->chunk == nullptr)
        return Err_none;
    ChunkWalk w{fn, data};
    return ChunkTree_visitEvery(ContinuousView_tree(scroller->chunk), eachChunk, &w);
}
