// Layered item lists: the items layout makes, in layers sorted by a z key
// (z mode) or in drawing order with a clip record each (clip mode); moving,
// transforming, merging, clipping to a page and splitting a page by clips.
#pragma once

#include <cstdint>

#include "engine/layout/layout_item.h"

struct EngineContext;
struct GfxTransform;
struct Umo_Page;

struct ItemLayer {
    RenderItem* first;
    RenderItem** tail;       // the last item's next word, or &first when empty
    ItemLayer* next;
    ItemLayer* enclosing;    // clip mode: the layer current when this clip group began
    std::uint32_t changed;
    std::int32_t key;        // z mode
    ClipRecord* clip;        // clip mode; owned
};

struct ItemList {
    ItemLayer* first;
    ItemLayer* last;
    ItemLayer* current;      // where appends go
    std::uint32_t clipMode;  // 0 z mode, 1 clip mode
};

// Keys: 8 x z + 4 + level; the bottom key lies below every z-index.
constexpr std::int32_t ItemList_bottomKey = INT32_MIN;
constexpr std::int32_t ItemList_zMin = -0x0FFFFFFF;
constexpr std::int32_t ItemList_zMax = 0x0FFFFFFE;
// The key of a z-index and level (z clamped).
std::int32_t ItemList_key(std::int32_t z, std::int32_t level);

// A list with one empty layer of key 4 in z mode; null when out of memory.
ItemList* ItemList_create();
// Frees the list and its layers (and clip records), not the items. Null accepted.
void ItemList_free(ItemList* list);
// Whether the list is as ItemList_create makes it (one empty layer of key 4
// in z mode, nothing clipped), its change mark then cleared: a list emptied
// of its items that can serve again as a new one.
bool ItemList_isFresh(ItemList* list);
// Adds to the end (start) of the current layer.
void ItemList_append(ItemList* list, RenderItem* item);
void ItemList_prepend(ItemList* list, RenderItem* item);
// A place in the current layer: the layer and the item then last in it (null
// when the layer was empty), so that an item made later can go in there.
struct ItemMark {
    const ItemList* list;
    const ItemLayer* layer;
    RenderItem* after;
};
ItemMark ItemList_mark(const ItemList* list);
// Puts item at the mark when list's current layer is still the marked one and
// holds the marked item; otherwise at the start of the current layer. A block's
// box, made when the block ends, so paints after what came before the block
// and under the block's own content.
void ItemList_insertAt(ItemList* list, const ItemMark* mark, RenderItem* item);
// Moves item, which must be in list, to the start of the list's first layer
// above the bottom one: a box of its own stacking level drawn under
// everything inside it, the boxes of lower z-index included.
void ItemList_putFirst(ItemList* list, RenderItem* item);
// z mode: makes the layer of key n + 4 current, creating it in key order. 1 out of memory.
[[nodiscard]] ErrorNumber ItemList_selectLayer(ItemList* list, std::int32_t n);
// Clip mode: the first layer; z mode: the bottom layer (made when missing).
[[nodiscard]] ErrorNumber ItemList_selectBottom(ItemList* list);
// z mode: in the layer of the in-flow content (level 0, z 0) the boxes of
// blocks (ItemFlag_blockBox) go before everything else, in the order they
// were in: the backgrounds and borders of a stacking level's blocks are
// drawn before its text and other inline content, so a block pulled up
// over the one before it does not cover that one's text. Items inside a
// clip group stay in it, where they were. Nothing in clip mode.
void ItemList_blockBoxesFirst(ItemList* list);
// z mode: merges every layer but the bottom one into one layer and gives it
// the key of level and z, the in-flow layer's block boxes first
// (ItemList_blockBoxesFirst); the merged items then lose ItemFlag_blockBox,
// so the list keeps its order wherever it goes. 1 out of memory.
[[nodiscard]] ErrorNumber ItemList_setCurrentKey(ItemList* list, std::int32_t level, std::int32_t z);
void ItemList_setExcluded(ItemList* list, int on);
// Moves every item not excluded (ItemList_moveItem).
void ItemList_move(ItemList* list, std::int32_t dx, std::int32_t dy);
// Moves one item's offset; a sub-document placeholder's view rectangle and a
// box's background picture (unless fixed to the page) move with it.
void ItemList_moveItem(RenderItem* item, std::int32_t dx, std::int32_t dy);
// Maps every item's offset about origin through matrix and sets the matrix as
// (or concatenates it to) the item's transform. Stops at the first error.
[[nodiscard]] ErrorNumber ItemList_transform(EngineContext* ctx, ItemList* list, const RectPoint* origin,
                                             const GfxTransform* matrix);
// Frees every item and empties every layer (clip mode: frees the clip records too).
void ItemList_freeItems(ItemList* list);
RenderItem* ItemList_firstItem(const ItemList* list);
int ItemList_hasItems(const ItemList* list);
int ItemList_isClipMode(const ItemList* list);
// Union of the placed boxes of every non-excluded item with a non-empty box;
// the empty rectangle when none.
void ItemList_bounds(const ItemList* list, Rect* out);
// Merges every layer after the current one into it, in order.
void ItemList_flatten(ItemList* list);
// Merges two z-mode lists by key; the source keeps one empty current layer.
// 1 out of memory (the source's remaining items are then freed).
[[nodiscard]] ErrorNumber ItemList_merge(ItemList* target, ItemList* source);
// Moves the source's items to the end of the target in clip mode. 1 out of
// memory (the source's remaining items and clips are then freed).
[[nodiscard]] ErrorNumber ItemList_appendClipped(ItemList* target, ItemList* source);
// Moves every item of source (its layers in order) to the end of target's
// current layer; source keeps one empty layer.
void ItemList_appendFlat(ItemList* target, ItemList* source);
// Moves every item of list (its layers in order) to the end of the chain
// whose last link is *tail, and returns the chain's new last link; the
// layers stay, empty.
RenderItem** ItemList_takeChain(ItemList* list, RenderItem** tail);
// Moves every item of source, layer by layer in order, to target through
// ItemList_append (which files each by target's mode), each shifted right by
// dx; source keeps its layers, empty.
void ItemList_appendEach(ItemList* target, ItemList* source, std::int32_t dx = 0);
// Opens a clip group: a new last layer whose clip is the current chain plus
// entry (copied). 1 out of memory.
[[nodiscard]] ErrorNumber ItemList_beginClip(ItemList* list, const ClipRecord* entry);
// Closes the current clip group. 1 out of memory.
[[nodiscard]] ErrorNumber ItemList_endClip(ItemList* list);
// Drops or cuts the items that stick out of rect (see ItemLayer_clipToRect).
[[nodiscard]] ErrorNumber ItemList_clipToRect(ItemList* list, const Rect* rect, int force);
// Items overflowing the top or bottom by up to 0.15625 of the height (half of
// it for right-to-left text) stay unless force is set; text sticking out only
// sideways is cut; boxes are intersected; every other item sticking out is freed.
[[nodiscard]] ErrorNumber ItemLayer_clipToRect(ItemLayer* layer, const Rect* rect, int force);
// Keeps the characters of a text item inside rect's width: drops those before
// its left edge and those past its right edge. Sets *remaining to 1 when text
// is left. Measuring errors are passed up.
[[nodiscard]] ErrorNumber TextItem_cutToRect(RenderItem* item, const Rect* rect, int* remaining);
// Flattens the list, the in-flow layer's block boxes first
// (ItemList_blockBoxesFirst), and makes its items the page's box list (the
// list keeps no items).
void ItemList_finishPage(ItemList* list, Umo_Page* page);
// Clip mode: the first layer's items become the page's; each later layer with
// items becomes a copy of the page record chained after it, with the layer's
// clip and items. 1 out of memory (what was not split stays in the list).
[[nodiscard]] ErrorNumber ItemList_splitPages(EngineContext* ctx, ItemList* list, Umo_Page* page);
