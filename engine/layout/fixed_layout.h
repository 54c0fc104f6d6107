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

// As Layout_buildBoxes for group's children from first on (an inline fixed
// box given by a position style node: the rest of its group).
[[nodiscard]] ErrorNumber Layout_buildBoxesFrom(LayoutFlow* flow, Umo_Node* group, Umo_Node* first, LayoutBox* box,
                                                std::int32_t x, std::int32_t y, int mode, ItemList* list,
                                                Rect* bounds);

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

// Wrap keywords of anchored objects (engine property 139, with "square").
enum : std::uint32_t {
    AnchorWrap_tight = 207,
    AnchorWrap_behind = 208,      // drawn with the page, text runs over it
    AnchorWrap_inFront = 209,     // drawn after the page's content, nothing wraps
    AnchorWrap_topBottom = 210,   // text passes only above and below
    AnchorWrap_through = 211,
};

// The anchored objects of a line of an Office document (the per-line hook
// block layout runs on a block's first line, LayoutContext::anchored):
// every group of group's inline content (its child groups, and theirs
// through inline groups that are not anchored themselves) whose wrap
// (engine property 139) is "square" or 207 to 211 is built as fixed-layout
// content at its anchor (left and top, engine properties 141 and 142: 216
// from the page, 217 from the page's margins, 218 and 220 from the line,
// otherwise at the line's point (lineX, lineY), y upward) and placed in the
// page's list; by its wrap it is drawn in front of everything (209), under
// the text (208), keeps the whole band of its height free of text (210), or
// keeps its own box (wrap side 140: 212, 215), the plane right of its left
// edge (213) or left of its right edge (214) free. box is group's box. 1 out
// of memory; errors of images end the building.
[[nodiscard]] ErrorNumber Layout_anchoredObjects(LayoutFlow* flow, Umo_Node* group, LayoutBox* box,
                                                 std::int32_t lineX, std::int32_t lineY);
