// The line chunk of a continuous-view page, as the scroller record sees it:
// the page's ContinuousView (engine/layout/chunk_builder.h), whose lines are
// the laid-out chunks of its chunk tree, each with its own item list. These
// calls put the view's lazy chunk tree behind the line chunk's interface:
// walks over its lines, scrolling by an amount in 16.16 inches with its
// clamp at the content's ends, and the viewport size. A line's position is
// the distance of its top below the viewport's top (16.16 inches; lines
// above the viewport have negative positions). The caller holds the
// document's read lock, as for every call that lays the view out.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct ContinuousView;
struct Umo_Page;

// Called with a line (a chunk's page, its items the line's item list) and
// its position.
using LineChunkFn = ErrorNumber (*)(Umo_Page* line, std::int32_t position, void* data);

// Frees the chunk and its lines; null accepted.
void LineChunk_free(ContinuousView* chunk);
// Every line inside the viewport, top to bottom, laying out what it
// reaches; a failure of fn ends the walk and is returned.
[[nodiscard]] ErrorNumber LineChunk_forVisibleLines(ContinuousView* chunk, LineChunkFn fn, void* data);
// The same for every line the chunk holds laid out at its width, above and
// below the viewport, without laying out more: the blocks the view has not
// reached have no lines yet.
[[nodiscard]] ErrorNumber LineChunk_forAllLines(ContinuousView* chunk, LineChunkFn fn, void* data);
// Reduces a vertical scroll amount (16.16 inches, > 0 down the content) to
// what keeps the content's ends (with their margins) at the viewport's
// edges: 1 when the amount changed (an amount that would turn back becomes
// 0), 0 when it stands (or the chunk could not be laid out to tell).
int LineChunk_clampScroll(ContinuousView* chunk, std::int32_t* amount);
// Scrolls the lines by amount (16.16 inches, > 0 down the content); stale
// blocks passed on the way are laid out again only for an amount under
// the viewport's height. 1 out of memory.
[[nodiscard]] ErrorNumber LineChunk_scrollBy(ContinuousView* chunk, std::int32_t amount);
// After a scroll: lays out the lines that came into the viewport and sets
// the scroll flags (more above, more below).
[[nodiscard]] ErrorNumber LineChunk_refresh(ContinuousView* chunk);
// A new viewport size (16.16 inches). The content keeps its relative
// position: at a new width the lines are laid out again and the node (and
// the character of it) at the viewport's top stays at its top; a new
// height keeps the top where it is.
[[nodiscard]] ErrorNumber LineChunk_setViewport(ContinuousView* chunk, std::int32_t width, std::int32_t height);
// After a viewport change: pulls the view back onto the content, lays out
// the lines in it and sets the scroll flags.
[[nodiscard]] ErrorNumber LineChunk_reposition(ContinuousView* chunk);
