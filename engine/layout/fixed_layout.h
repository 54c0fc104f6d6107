// Fixed-layout content: groups whose elements carry the positions their
// importer computed (PDF pages, presentation slides, metafile pictures,
// drawing layers) become items at those positions instead of being flowed:
// paths as fill and stroke items, text as text items, byte-coded text as
// text-stream items, recorded paths as recorded-paths items and images as
// image items.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "runtime/rect.h"

struct ItemList;
struct LayoutBox;
struct LayoutFlow;
struct RenderItem;
struct Umo_Node;

// Builds the items of a fixed-layout group's content into list, uniting
// their placed boxes into *bounds. (x, y) is the base point, y counted
// downward from the page's top; each element sits at the base point plus
// the offset pair of the last position style node met. Mode 1 (a line or
// an anchored object) puts an image's top at its position. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_buildBoxes(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, std::int32_t x,
                                            std::int32_t y, int mode, ItemList* list, Rect* bounds);

// True when the group is laid out as fixed-layout content: its position is
// a pair of offsets, or a position style node with a pair starts it.
bool Layout_isFixedGroup(Umo_Node* group, const LayoutBox* box);

// The fill and stroke items of a path node painted by the box's style
// (engine property 125: 193 and 196 fill with color, 195, 196 and 197
// stroke with engine property 127); either may come back null. 1 out of
// memory.
[[nodiscard]] ErrorNumber PathItems_make(LayoutFlow* flow, Umo_Node* pathNode, const LayoutBox* box,
                                         RenderItem** stroke, RenderItem** fill);

// Lays a fixed-layout group out at the flow's position: its items go into
// a layer of their own above the flow, and the page grows to show them.
[[nodiscard]] ErrorNumber Layout_fixedGroup(LayoutFlow* flow, Umo_Node* group, LayoutBox* box,
                                            std::int32_t leftInset, std::int32_t top);
