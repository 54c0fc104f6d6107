// The continuous view's chunk tree and scroller. A document shown as one
// column as wide as the view is laid out lazily: block nodes stand for
// blocks not laid out yet (their expand callback lays them out and adds
// their children), leaves hold chunks (small laid-out pages of one stretch
// of content). The scroll position names a chunk and the distance of the
// view top below its top; scrolling walks the tree, laying blocks out as it
// reaches them, and clamps at both ends with 3640 units of margin. Chunk
// rectangles have their top at y = 0 and their bottom at -height (16.16
// inches); view positions grow downward.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/rect.h"

struct EngineContext;
struct Umo_Node;
struct Umo_Page;
struct ChunkCursor;

// The empty room above the first chunk and below the last one.
constexpr std::int32_t ChunkTree_margin = 3640;
// The overshoot of a walk that ended inside the content.
constexpr std::int32_t ChunkScroll_noOvershoot = INT32_MIN;

// A chunk's page with a reference count: the last release frees the page
// chain with its items. A drawer holds a reference while it draws.
struct PageHolder {
    PalLock lock;
    Umo_Page* page;
    std::atomic<std::int32_t> refs;
};
// A holder of page (taken over; freed when the holder cannot be made) with
// one reference. 1 out of memory.
[[nodiscard]] ErrorNumber PageHolder_create(EngineContext* ctx, Umo_Page* page, PageHolder** out);
void PageHolder_addRef(PageHolder* holder);
// Null accepted.
void PageHolder_release(PageHolder* holder);

using ChunkExpandFn = ErrorNumber (*)(void* data, ChunkCursor* cursor);
using ChunkDestroyFn = void (*)(void* data);
// The leaf's page holder with a reference (or null), for the rectangle's y range.
using ChunkGetPageFn = PageHolder* (*)(void* data, std::int32_t y0, std::int32_t y1);
using ChunkGetRectFn = void (*)(void* data, Rect* out);
// Whether a block laid out again may keep the node already at its place:
// true when the new state (b) lays out the same content as the old one (a),
// which may then take over what b measured at the new width.
using ChunkSameFn = bool (*)(void* a, const void* b);

enum : std::uint32_t {
    ChunkNode_leaf = 0,
    ChunkNode_block = 1,
};

struct ChunkNode;
struct ChunkChildren {
    ChunkNode** nodes;
    std::uint32_t count;
    std::uint32_t capacity;
};

struct ChunkNode {
    std::uint32_t kind;
    void* data;                  // block: the saved layout state; leaf: the chunk record
    ChunkDestroyFn destroy;
    ChunkNode* parent;           // null at the root
    std::uint32_t index;         // in the parent's children
    // Block nodes.
    ChunkChildren children;
    ChunkExpandFn expand;
    std::uint32_t laidOut;       // the children match the current view width
    std::uint32_t expanded;      // the children exist
    // Leaves.
    ChunkGetPageFn getPage;
    ChunkGetRectFn getRect;
    // Left over from an earlier layout (at another width a long block was
    // cut elsewhere): skipped by every walk until a layout places content
    // there again. Nodes are never freed before the tree, so that a walk's
    // pointers stay valid while blocks are laid out again.
    std::uint32_t hidden;
    // A block that resumes a block cut after a wrapped line: where it
    // starts depends on the width, so at another width it is laid out only
    // after the block before it (its parent) has placed it again.
    std::uint32_t widthBound;
};

enum : std::int32_t {
    ChunkPosition_before = 0,  // above the first chunk: offset from the content's top edge
    ChunkPosition_inside = 1,  // inside a chunk: offset from its top down to the view top
    ChunkPosition_after = 2,   // below the last chunk: offset from the content's bottom edge
};

struct ChunkPosition {
    std::int32_t mode;
    ChunkNode* block;
    std::uint32_t index;
    std::int32_t height;     // the chunk's (mode 1)
    std::int32_t heightSet;
    std::int32_t offset;
};

struct ChunkTree {
    PalLock lock;
    // Held while a block is laid out: walks on several threads (the display
    // updater's drawing, focus walks) reach the same blocks, and a block's
    // layout replaces the states of the blocks below it.
    PalLock expandLock;
    EngineContext* engine;
    ChunkNode* root;
    ChunkPosition position;
    std::int32_t viewWidth;
    std::int32_t viewHeight;
    std::int32_t moreAbove;  // 2 until computed
    std::int32_t moreBelow;
    // The place (a node, a character in it and the distance of its line's
    // top above the view's top) a seek last put the view at, and the
    // position that gave: while the view stays there the place stands, so
    // that laying out again and again (a rotation and back) does not drift.
    Umo_Node* placeNode;
    std::int32_t placeCharacter;
    std::int32_t placeAbove;
    ChunkPosition placedAt;
    // The hard line breaks after which the chunk builder cuts a long block
    // into its next line chunk; 0: blocks are laid out whole.
    std::int32_t lineBreaks;
    // The lines (wrapped or not) after which a block is cut as well, so
    // that a long paragraph without hard breaks is cut too; 0: only hard
    // breaks cut. Such cuts depend on the width: a block laid out again at
    // another width replaces the continuation that no longer starts where
    // the block now ends.
    std::int32_t lines;
    // The block layouts done so far (each run of an expand callback).
    std::atomic<std::uint32_t> layouts;
    // Frees the page of a leaf that a layout hides (its record stays, to be
    // filled again when a later layout shows the leaf again); null: the
    // pages stay until the tree is freed.
    ChunkDestroyFn dropPage;
};

// What the chunk builder fills: the block node being laid out and the child index.
struct ChunkCursor {
    ChunkTree* tree;
    std::intptr_t word;
    ChunkNode* block;
    std::uint32_t index;
};

[[nodiscard]] ErrorNumber ChunkTree_create(EngineContext* ctx, ChunkTree** out);
// Destroys every node (each destroy callback with its data) and the tree. Null accepted.
void ChunkTree_free(ChunkTree* tree);
// Makes the root block node (replacing any earlier tree) and resets the
// position. 1 out of memory (the state destroyed).
[[nodiscard]] ErrorNumber ChunkTree_setRoot(ChunkTree* tree, void* state, ChunkExpandFn expand,
                                            ChunkDestroyFn destroy);
void ChunkTree_getPosition(ChunkTree* tree, ChunkPosition* out);
void ChunkTree_setPosition(ChunkTree* tree, const ChunkPosition* position);
void ChunkTree_setViewSize(ChunkTree* tree, std::int32_t width, std::int32_t height);
std::int32_t ChunkTree_viewWidth(ChunkTree* tree);
std::int32_t ChunkTree_viewHeight(ChunkTree* tree);
void ChunkTree_setScrollFlags(ChunkTree* tree, std::int32_t above, std::int32_t below);
void ChunkTree_getScrollFlags(ChunkTree* tree, std::int32_t* above, std::int32_t* below);
// Marks every block node not laid out for the current width.
void ChunkTree_resetLaidOut(ChunkTree* tree);

// Moves position by amount (forward > 0, backward < 0); stale blocks are
// laid out again only when expand is set. *overshoot: how far the target
// lies beyond the margin past the end (ChunkScroll_noOvershoot inside).
[[nodiscard]] ErrorNumber ChunkScroll_forward(ChunkTree* tree, ChunkPosition* position, std::int32_t amount,
                                              int expand, std::int32_t* overshoot);
[[nodiscard]] ErrorNumber ChunkScroll_backward(ChunkTree* tree, ChunkPosition* position, std::int32_t amount,
                                               int expand, std::int32_t* overshoot);
// Scrolls the stored position by amount.
[[nodiscard]] ErrorNumber ChunkTree_scrollBy(ChunkTree* tree, std::int32_t amount);
// 0 when the whole amount can be scrolled; else 1 with *amount cut to what
// keeps the content's ends (with their margins) at the view's edges.
int ChunkTree_clampDelta(ChunkTree* tree, std::int32_t* amount);
// After a relayout or resize: pulls the view back onto the content and sets the flags.
[[nodiscard]] ErrorNumber ChunkTree_clamp(ChunkTree* tree);
[[nodiscard]] ErrorNumber ChunkTree_updateFlags(ChunkTree* tree);
// A new view size: the position keeps its share of its chunk; every block
// is marked stale (its old heights are scaled until it is laid out again).
[[nodiscard]] ErrorNumber ChunkTree_resize(ChunkTree* tree, std::int32_t width, std::int32_t height);

// Looks for a place in document order. fn is called with a block node
// (true: the place may lie inside it, which is then laid out and searched)
// and with a leaf (true: the place lies in its chunk, *offset then the
// distance from the chunk's top down to where the view's top should be,
// which may lie above the chunk or below its end). When a leaf says yes the
// position moves there (*found 1); otherwise it is left alone (*found 0).
using ChunkSeekFn = bool (*)(void* data, ChunkNode* node, std::int32_t* offset);
[[nodiscard]] ErrorNumber ChunkTree_seek(ChunkTree* tree, ChunkSeekFn fn, void* data, int* found);
// The same from the block that holds the position's chunk, or from the
// nearest block above it whose content starts at the same place at any
// width: a view deep in a long block cut into line chunks lays out again
// only from the cut nearest it. Where the place does not lie from there on,
// the search starts again at the top.
[[nodiscard]] ErrorNumber ChunkTree_seekNear(ChunkTree* tree, ChunkSeekFn fn, void* data, int* found);

// Called with each chunk's page and the distance from the view top down to
// the chunk's top.
using ChunkDrawFn = ErrorNumber (*)(void* data, Umo_Page* page, std::int32_t y);
// Calls draw for every chunk in the view, laying out what it reaches.
[[nodiscard]] ErrorNumber ChunkTree_draw(ChunkTree* tree, ChunkDrawFn draw, void* data);
// The same for every chunk from the position to the end.
[[nodiscard]] ErrorNumber ChunkTree_visitAll(ChunkTree* tree, ChunkDrawFn draw, void* data);
// The same for every chunk of the tree, top to bottom, laying out every
// block at the view's width (chunks above the view get negative distances).
// 1 out of memory.
[[nodiscard]] ErrorNumber ChunkTree_visitEvery(ChunkTree* tree, ChunkDrawFn draw, void* data);
// The same for the chunks laid out at the view's width already, laying out
// nothing (the position's distances count the estimated heights of the
// chunks of stale blocks between). 1 out of memory.
[[nodiscard]] ErrorNumber ChunkTree_visitLaidOut(ChunkTree* tree, ChunkDrawFn draw, void* data);

// The chunk builder's side.
void* ChunkCursor_currentData(const ChunkCursor* cursor);
void* ChunkCursor_blockData(const ChunkCursor* cursor);
void ChunkCursor_advance(ChunkCursor* cursor);
int ChunkCursor_needsExpand(const ChunkCursor* cursor);
// Add a node at the cursor's index; when a child is there already the new
// one is destroyed and the old one kept (a block laid out again keeps its
// children). 1 out of memory (the data destroyed).
[[nodiscard]] ErrorNumber ChunkCursor_addBlock(ChunkCursor* cursor, void* state, ChunkExpandFn expand,
                                               ChunkDestroyFn destroy);
// The same where the node at the cursor's index is kept only when it is a
// block that same says lays out the same content (always, when same is
// null); a block with other content takes the new state in place and is
// laid out again when reached; a leaf there stays and the new block goes
// before it.
[[nodiscard]] ErrorNumber ChunkCursor_placeBlock(ChunkCursor* cursor, void* state, ChunkExpandFn expand,
                                                 ChunkDestroyFn destroy, ChunkSameFn same);
// The same for the rest of a block cut into line chunks; widthBound: it
// resumes after a wrapped line (its start moves with the width), not after
// a hard break.
[[nodiscard]] ErrorNumber ChunkCursor_placeRest(ChunkCursor* cursor, void* state, ChunkExpandFn expand,
                                                ChunkDestroyFn destroy, ChunkSameFn same, bool widthBound);
// 1 when a leaf sits at the cursor's index (it is shown again), 0 when a
// new one is to be added there.
int ChunkCursor_reuseLeaf(ChunkCursor* cursor);
// After a layout of the cursor's block: the children from index count on
// are left over from an earlier layout and are hidden; the pages of the
// leaves among them are dropped (the tree's dropPage).
void ChunkCursor_finish(ChunkCursor* cursor, std::uint32_t count);
// Adds a leaf at the cursor's index; a leaf there already is kept (the new
// one destroyed), a block there moves after the new leaf.
[[nodiscard]] ErrorNumber ChunkCursor_addLeaf(ChunkCursor* cursor, void* chunk, ChunkGetPageFn getPage,
                                              ChunkGetRectFn getRect, ChunkDestroyFn destroy);
