// The line chunk interface of a continuous view over its chunk tree.
#include "engine/layout/line_chunk.h"

#include "engine/layout/chunk_builder.h"
#include "engine/layout/continuous_page.h"

namespace {

// Carries the caller's callback and its data through the tree's single data pointer. Both walks
// keep it on their own stack, so the pointer is good only until the walk returns.
struct LineWalk {
    LineChunkFn fn;
    void* data;
};

// Reorders the arguments from the tree's callback to the LineChunkFn order and hands fn's result
// back unchanged, so its error reaches the tree.
ErrorNumber eachLine(void* data, Umo_Page* page, std::int32_t y)
{
    auto* w = static_cast<LineWalk*>(data);
    return w->fn(page, y, w->data);
}

// Stands in for a callback where a draw is wanted only for the layout it does on the way.
ErrorNumber noLine(void*, Umo_Page*, std::int32_t)
{
    return Err_none;
}

}  // namespace

void LineChunk_free(ContinuousView* chunk)
{
    ContinuousView_free(chunk);
}

ErrorNumber LineChunk_forVisibleLines(ContinuousView* chunk, LineChunkFn fn, void* data)
{
    ChunkTree* tree = ContinuousView_tree(chunk);
    if (tree == nullptr)
        return Err_none;
    LineWalk w{fn, data};
    return ChunkTree_draw(tree, eachLine, &w);
}

ErrorNumber LineChunk_forAllLines(ContinuousView* chunk, LineChunkFn fn, void* data)
{
    ChunkTree* tree = ContinuousView_tree(chunk);
    if (tree == nullptr)
        return Err_none;
    LineWalk w{fn, data};
    return ChunkTree_visitLaidOut(tree, eachLine, &w);
}

int LineChunk_clampScroll(ContinuousView* chunk, std::int32_t* amount)
{
    ChunkTree* tree = ContinuousView_tree(chunk);
    // Without a tree the amount stays untouched, and 0 reports it as unchanged.
    return tree != nullptr ? ChunkTree_clampDelta(tree, amount) : 0;
}

ErrorNumber LineChunk_scrollBy(ContinuousView* chunk, std::int32_t amount)
{
    ChunkTree* tree = ContinuousView_tree(chunk);
    return tree != nullptr ? ChunkTree_scrollBy(tree, amount) : Err_none;
}

ErrorNumber LineChunk_refresh(ContinuousView* chunk)
{
    ChunkTree* tree = ContinuousView_tree(chunk);
    if (tree == nullptr)
        return Err_none;
    // The flags are updated only after this draw succeeds; an error returns first and leaves that
    // step out.
    ERR_TRY(ChunkTree_draw(tree, noLine, nullptr));
    return ChunkTree_updateFlags(tree);
}

ErrorNumber LineChunk_setViewport(ContinuousView* chunk, std::int32_t width, std::int32_t height)
{
    ChunkTree* tree = ContinuousView_tree(chunk);
    if (tree == nullptr)
        return Err_none;
    // The comparison is exact: a width differing by 1/65536 inch already takes the path below.
    if (ChunkTree_viewWidth(tree) == width) {
        // Only the height changed: the laid-out lines stay.
        ChunkTree_setViewSize(tree, width, height);
        return Err_none;
    }
    // A new width lays the lines out again: the node at the top of the
    // viewport stays there.
    ContinuousPlace place;
    // Must be read before the resize, while the tree still has the old layout to take the place
    // from.
    ContinuousTree_place(tree, &place);
    ERR_TRY(ChunkTree_resize(tree, width, height));
    return ContinuousTree_seekPlace(tree, &place);
}

ErrorNumber LineChunk_reposition(ContinuousView* chunk)
{
    ChunkTree* tree = ContinuousView_tree(chunk);
    if (tree == nullptr)
        return Err_none;
    // Clamping goes first so that the draw works from the corrected position.
    ERR_TRY(ChunkTree_clamp(tree));
    return ChunkTree_draw(tree, noLine, nullptr);
}
