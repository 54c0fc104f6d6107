// Spatial navigation: moving the focus to the item that lies next in a
// direction on the screen (the arrow keys when the engine's navigation mode
// asks for it), among the items that take part in focus of a document and
// its frames. Candidates are scored in the direction's canonical frame
// (moving means a growing x), refused outside the 45-degree cone ahead,
// tried cheapest first, skipped when another focusable item blocks the
// corridor towards them, and a diagonal winner gives way to an item in line.
#pragma once

#include <cstdint>

#include "engine/layout/focus.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct RenderItem;
struct Umo_Document;
struct Umo_Node;

// A box (x0, y0, x1, y1 = left, bottom, right, top) in the canonical frame
// of a direction flag (0x100 down, 0x200 right, 0x400 up, 0x800 left).
Rect SpatialNav_canonical(const Rect* box, std::uint32_t direction);
// The score of canonical candidate b against the current canonical box k
// (lower is better), or false when b is no candidate (behind, or outside
// the cone ahead).
bool SpatialNav_score(const Rect* k, const Rect* b, std::uint32_t direction, std::int64_t* score);
// How much lies between k and b (canonical) among the canonical boxes
// others: 0 nothing, 1 some box meets the corridor, 2 some box spans it
// from its lower to its upper side.
int SpatialNav_corridor(const Rect* k, const Rect* b, const Rect* others, std::size_t count);
// The visibility rule of hit testing: on each axis the box overlaps the
// area, and a box sticking out still reaches a tenth of the area into it
// or has its middle inside.
bool SpatialNav_isVisible(const Rect* area, const Rect* box);

// Replaces (*document, *node, *item) by the next triple in the direction
// from current (the box of the focused items, page coordinates with frame
// offsets) among the focus items of document's pages (page position, or -1
// for all) visible in area (null: everywhere); nulls when there is none.
// The document is opened and the node referenced; the previous ones are
// closed and released.
[[nodiscard]] ErrorNumber SpatialNav_findNext(Umo_Document* document, std::uint32_t direction,
                                              Umo_Document** foundDocument, Umo_Node** node, RenderItem** item,
                                              const Rect* current, std::int32_t pagePosition, const Rect* area);

// The move: from the innermost focused items of document, one step per
// count of the flags' low byte to the next item in the direction; callback
// (null: accept) may accept it (0), ask for one more step (1) or stop
// (other). With setFocus the accepted node's focus target is focused with
// the found item as anchor. *last gets the last callback result, 2 when
// none ran (also when nothing moved).
[[nodiscard]] ErrorNumber Umo_Focus_moveSpatial(Umo_Document* document, std::uint32_t flags, const Rect* area,
                                                Umo_FocusCallback callback, void* data, int* last, int setFocus);
