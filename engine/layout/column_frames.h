// Column sets and frame contexts: text columns of word-processor documents
// and the free space left between floats and anchored objects are filled
// through child frames, each a child LayoutContext with its own free-space
// manager and item list. A frame's next-frame callback moves on to the next
// column (or the next page's first free rectangle) or the next free region;
// its finish callback hands its items to the parent, over a white frame
// marker box.
//
// The flow driver lays out a paged flow whose box has text columns (the
// Word importer's sections) through ColumnBlock_layout (Layout_columnFlow).
#pragma once

#include <cstdint>

#include "engine/layout/layout_context.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct LayoutBox;
struct LayoutFlow;
struct MarginState;
struct RenderItem;
struct Umo_Node;

constexpr std::int32_t ColumnLayout_max = 100;

struct ColumnLayout {
    std::int32_t count;                      // columns in use
    std::int32_t widths[ColumnLayout_max];
    std::int32_t widthCount;
    std::int32_t gaps[ColumnLayout_max];     // the gap after each column
    std::int32_t gapCount;
    std::int32_t zero;
};

// The columns of the box's text-columns value (property 94) that fit the
// area (its width, or 1 for an empty area). fit: a column wider than the
// area is cut to its width (layouts that are not paged). Without a value:
// one column of the whole width.
ErrorNumber Columns_compute(const LayoutBox* box, const Rect* area, int fit, ColumnLayout* out);
// The rectangle of column n over the area's full height; in a right-to-left
// flow the first column lies at the area's right edge.
void Columns_rect(const ColumnLayout* layout, const Rect* area, std::int32_t n, int rtl, Rect* out);
// Lays the box's content out in the columns through the column frames'
// content callback (the context's contentLayout, called with the frame, the
// box and the node). *bounds becomes the whole column area; *context ends
// as the parent of the last column frame (a later page's context when the
// columns ran on). argument is passed to next-frame calls.
[[nodiscard]] ErrorNumber Columns_layout(LayoutContext** context, void* argument, LayoutBox* box, Umo_Node* node,
                                         const Rect* area, Rect* bounds, ColumnLayout* layout);
// Lays out a block with text columns in the free space of the current frame:
// a region frame over the first free rectangle (from the left) that takes
// the columns' width, its bounds occupied in the frame's free space.
// *context ends as the parent of the last region frame.
[[nodiscard]] ErrorNumber ColumnBlock_layout(LayoutContext** context, LayoutBox* box, Umo_Node* node,
                                             void* argument);

// The flow driver's way for a paged flow whose box has text columns of two or
// more columns across the page (not in a reflow layout): the flow's content
// is laid out by ColumnBlock_layout in column frames over the page's area
// inside the box's margins, the frames filled one after another from the
// content laid out at the first column's width, cut between lines at each
// column's bottom, the pages after given the same margins. *done tells
// whether it did so (otherwise the caller lays the flow out as a block).
[[nodiscard]] ErrorNumber Layout_columnFlow(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, MarginState* margins,
                                            bool* done);

// Frames over rect: a child of parent with its own free-space manager and
// item list and the callbacks of its kind. 46 when the thread was asked to
// stop, 1 out of memory (nothing made).
[[nodiscard]] ErrorNumber ColumnFrame_create(LayoutContext* parent, LayoutContext** out, const Rect* rect);
[[nodiscard]] ErrorNumber RegionFrame_create(LayoutContext* parent, LayoutContext** out, const Rect* rect);
// Next-frame callbacks (request code 178): *context becomes the new frame
// and *gotFrame 1, or *gotFrame 0 when there is none.
[[nodiscard]] ErrorNumber ColumnFrame_next(LayoutContext** context, std::int32_t code, int* gotFrame, void* argument);
[[nodiscard]] ErrorNumber RegionFrame_next(LayoutContext** context, std::int32_t code, int* gotFrame,
                                           void* argument);
// The next-frame callback of a flow that is not paged: never a frame.
[[nodiscard]] ErrorNumber Layout_noNextFrame(LayoutContext** context, std::int32_t code, int* gotFrame,
                                             void* argument);
// Finish callbacks: the frame's children first, then its items (over a
// frame marker) go to the parent's list. Finishing twice does nothing more.
[[nodiscard]] ErrorNumber ColumnFrame_finish(LayoutContext* context);
[[nodiscard]] ErrorNumber RegionFrame_finish(LayoutContext* context);
// Finishes every child frame of the context and frees them.
[[nodiscard]] ErrorNumber Frames_finishChildren(LayoutContext* context);
// Frees the child frames with their items and free space, without finishing.
void Frames_discardChildren(LayoutContext* context);

// A box item over rect, moved by offset, painted opaque white with no border
// drawn. 1 out of memory.
[[nodiscard]] ErrorNumber FrameMarker_create(const Rect* rect, RectPoint offset, RenderItem** out);

// A zeroed column set (null when out of memory); free accepts null.
ColumnSet* ColumnSet_alloc();
void ColumnSet_free(ColumnSet* set);
ColumnSet* ColumnSet_get(const LayoutContext* context);
void ColumnSet_set(LayoutContext* context, ColumnSet* set);
