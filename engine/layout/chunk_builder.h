// The continuous view's chunk builder: in layout mode 3 every block the
// flow's block layout meets becomes a deferred block node of the chunk tree
// (through the context's content-layout callback), and the inline content
// between blocks is laid out into chunks: small pages as wide as the view
// less 3640 units on each side, each with its own item list and free space.
// A deferred block is laid out when the scroller reaches it; blocks nested
// in it are deferred in turn. A long block is cut into chunks of lines: after
// every ChunkBuilder_lineBreaks hard line breaks (a count that does not
// depend on the width, so a block laid out again at another width is cut at
// the same places), and after every ChunkBuilder_lines lines of any kind (a
// paragraph without hard breaks; such cuts move with the width, and a block
// laid out again at another width replaces a rest that no longer starts
// where the block now ends) the rest of the block becomes a block node of its own,
// the last child of the node being laid out, which resumes the block from a
// copy of its inline cursor when the scroller reaches it. ContinuousView ties a document's first flow
// to a chunk tree.
//
// In the engine's reflow mode 3 the layout pass makes a document's page a
// continuous-view page over a ContinuousView (engine/layout/continuous_page.h),
// which the display manager scrolls and draws through its chunk tree.
#pragma once

#include <cstdint>

#include "engine/layout/chunk_tree.h"
#include "engine/layout/layout_context.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct InlineCursor;
struct LayoutBox;
struct Umo_Document;
struct Umo_Node;

// A chunk: its rectangle (top at 0, bottom at -height once finished) and
// the holder of its page, both replaced by a later layout under the lock.
struct ChunkRecord {
    PalLock lock;
    Rect rect;
    PageHolder* holder;
    LayoutContext* context;
};

// The data of a deferred block node.
struct ChunkSavedState {
    LayoutContext* context;   // a copy of the context (shared record referenced); no lists or free space
    LayoutBox* box;           // one reference
    LayoutBox* background;    // the box whose background the block's chunks show, or null (one reference)
    Umo_Node* node;
    std::int32_t insetLeft;   // the content insets from the chunk's left and right
    std::int32_t insetRight;
    RectPoint point;
    std::intptr_t word50;
    ListCounter counter;      // the innermost list counter at the time
    InlineCursor* resume;     // the rest of a block cut into line chunks: where it resumes (kept; copied to lay out)
    std::int32_t above;       // and the height of the block's content before it
};

// The hard line breaks after which a block is cut into its next line chunk
// (the tree's lineBreaks, which a view may change before it is laid out).
constexpr std::int32_t ChunkBuilder_lineBreaks = 64;
// The lines, wrapped or not, after which a block is cut as well (the
// tree's lines), so that a long paragraph without hard breaks is not laid
// out whole before the first screen.
constexpr std::int32_t ChunkBuilder_lines = 128;

// The content-layout callback of continuous mode. The flow driver passes
// the block's content insets (left, right) as the point.
[[nodiscard]] ErrorNumber ChunkBuilder_blockBoundary(LayoutContext* context, LayoutBox* box, Umo_Node* node,
                                                     RectPoint* point);
// The expand and destroy callbacks of block nodes.
[[nodiscard]] ErrorNumber ChunkBuilder_expand(void* state, ChunkCursor* cursor);
void ChunkBuilder_freeState(void* state);
[[nodiscard]] ErrorNumber ChunkBuilder_startChunk(LayoutContext* context);
[[nodiscard]] ErrorNumber ChunkBuilder_finishChunk(LayoutContext* context);
void ChunkBuilder_discard(LayoutContext* context);
// A new saved state, or null when out of memory.
ChunkSavedState* ChunkBuilder_saveState(LayoutContext* context, LayoutBox* box, Umo_Node* node,
                                        std::int32_t insetLeft, std::int32_t insetRight, const RectPoint* point,
                                        std::intptr_t word50);

PageHolder* ChunkRecord_getPage(void* record, std::int32_t y0, std::int32_t y1);
void ChunkRecord_getRect(void* record, Rect* out);
void ChunkRecord_free(void* record);
// Releases the page of a chunk that a layout hid and empties its rectangle;
// the record stays (a later layout that shows the chunk again fills it).
void ChunkRecord_dropPage(void* record);

// A continuous view of the document's first flow at a view size (16.16
// inches), laid out lazily as its tree is scrolled and drawn. The caller
// holds the document's read lock while it creates, scrolls or draws the
// view (laying out reads the tree). 1 out of memory; 0 with *out null for a
// document without a flow.
struct ContinuousView;
[[nodiscard]] ErrorNumber ContinuousView_create(Umo_Document* document, std::int32_t width, std::int32_t height,
                                                ContinuousView** out);
// The same with the reflow rules of the engine's reflow modes (every box
// flagged reflowed: preformatted text wraps, margins and font sizes are
// limited), as the continuous view of reflow mode 3 lays a document out.
[[nodiscard]] ErrorNumber ContinuousView_createReflowed(Umo_Document* document, std::int32_t width,
                                                        std::int32_t height, ContinuousView** out);
void ContinuousView_free(ContinuousView* view);
ChunkTree* ContinuousView_tree(ContinuousView* view);
// The flow's background colour as a page colour word (0xRRGGBBAA), white
// when the flow has none.
std::uint32_t ContinuousView_background(ContinuousView* view);
