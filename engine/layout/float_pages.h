// Floats and clipping blocks in paged flows. A float that does not fit in
// what is left of a page waits for the next one; a float taller than a whole
// page is cut between its lines and goes on at the top of the next pages. A
// block whose overflow is hidden keeps one clip group per page it reaches.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "runtime/rect.h"

struct FloatManager;
struct ItemList;
struct LayoutFlow;
struct RenderItem;
struct Umo_Node;

// A block whose overflow is hidden, open while its content is laid out: its
// own item list and free space replace the page's, and at a page break what
// it drew on the page is closed into a clip group of its own.
struct OpenClip {
    Umo_Node* node;
    ItemList* outerItems;      // the list the clip group goes into on the current page
    FloatManager* outerFloats;
    ItemList* own;             // what the block draws on the current page
    FloatManager* floats;      // its free space on the current page
    std::int32_t x0, x1;       // the padding box's left and right edges, once the block has set them
    std::int32_t top;          // the padding box's top on the current page
    std::int32_t spanSet;      // x0 and x1 are set
    std::int32_t height;       // the padding box's height when the height is given, or -1
    std::int64_t consumed;     // padding box height shown on earlier pages
    OpenClip* outer;
    // A relatively positioned box instead of a clipping block: what it drew
    // on each page is shifted by (dx, dy) into its own layer (level 2, z)
    // of the enclosing list; it lays out in the page's free space (floats
    // is the page's, not owned) and draws no clip group.
    std::int32_t shift;
    std::int32_t dx, dy, z;
};

// What is left of an absolutely positioned box taller than the rest of its
// page, waiting for the next: its items with the top of what is left at
// y 0, in one layer.
struct WaitingBox {
    ItemList* list;
    std::int32_t x;
    std::int32_t height;   // what is left, down from y 0
    std::int32_t z;
    OpenClip* clip;        // the clipping block or relative box it belongs to, null for the page
    WaitingBox* next;
};

// A float, or what is left of one, waiting for the next page: its items
// with the margin box's top-left corner at the origin, in one layer.
struct WaitingFloat {
    ItemList* list;
    std::int32_t width, height;  // the margin box
    std::int32_t x0, x1;         // the span of the block it floats in
    std::int32_t right;
    OpenClip* clip;              // the clipping block it belongs to, null for the page
    WaitingFloat* next;
};

// Places a float of a paged flow laid out into list (its own, taken over,
// in every case), w by h, on side right within [x0, x1] no higher than top:
// whole when it fits above the page's bottom margin; else, unless nothing
// is on the page yet and it fits on a fresh page, it waits for the next
// page; a float taller than a page keeps on this page what fits above the
// bottom (cut between lines, boxes cut in two) and the rest waits. A float
// met while others wait waits behind them. 1 out of memory.
[[nodiscard]] ErrorNumber FloatPages_place(LayoutFlow* flow, ItemList* list, bool right, std::int32_t x0,
                                           std::int32_t x1, std::int32_t top, std::int32_t w, std::int32_t h);

// Places an absolutely positioned box of a paged flow, laid out into list
// (taken over in every case) with its top-left corner at the origin and
// reaching height below it, at (x, y) in layer (2, z): whole when it ends
// above the page's bottom margin; else what fits above it (cut between
// lines, boxes cut in two) stays and the rest goes on at the top of the next
// pages at the same x. 1 out of memory.
[[nodiscard]] ErrorNumber FloatPages_placeBox(LayoutFlow* flow, ItemList* list, std::int32_t x, std::int32_t y,
                                              std::int32_t height, std::int32_t z);

// At the top of a new page: the waiting floats in turn, until one has to
// wait again. 1 out of memory.
[[nodiscard]] ErrorNumber FloatPages_placeWaiting(LayoutFlow* flow);

// Whether a float on side (UmoKw_left, UmoKw_right; any other keyword:
// either) waits for the next page in the free space content is now laid
// out in (the page's, or the innermost clipping block's).
bool FloatPages_waitsOnSide(const LayoutFlow* flow, std::uint32_t side);

// The highest y at or below top from which the span [x0, x1] is free of
// floats for height (a table's rows after a page break that placed
// waiting floats at the page's top); top when nothing is in the way.
std::int32_t FloatPages_spanTop(FloatManager* manager, std::int32_t x0, std::int32_t x1, std::int32_t top,
                                std::int32_t height);

// At the top of a new page: the rest of every waiting positioned box.
// 1 out of memory.
[[nodiscard]] ErrorNumber FloatPages_placeWaitingBoxes(LayoutFlow* flow);

// Frees the waiting floats and boxes (with their items).
void FloatPages_dropWaiting(LayoutFlow* flow);

// The highest cut at or below depth (measured down from the list's top at
// y 0) that runs between the items of list; box items may be cut. 0 when
// the first item that is not a box is already deeper than depth.
std::int32_t FloatPages_cutDepth(const ItemList* list, std::int32_t depth);

// Moves what lies below depth to *rest (a new list, one layer, raised by
// depth so that its top is at y 0): a box item across the cut is cut in
// two, the lower part without its top border and the upper without its
// bottom one. Every item of list is in its first layer. 1 out of memory
// (list unchanged).
[[nodiscard]] ErrorNumber FloatPages_split(ItemList* list, std::int32_t depth, ItemList** rest);

// Page breaks inside clipping blocks: before the page is handed over every
// open clip closes what it drew on the page into a clip group (cut at the
// page's bottom) and the page's list and free space come back; after the
// next page is made every open clip takes a new list and free space of its
// own on it. 1 out of memory.
[[nodiscard]] ErrorNumber FloatPages_closeClips(LayoutFlow* flow);
[[nodiscard]] ErrorNumber FloatPages_reopenClips(LayoutFlow* flow);
// A clipping block ends: the waiting floats it held belong to the page.
void FloatPages_forgetClip(LayoutFlow* flow, OpenClip* clip);
