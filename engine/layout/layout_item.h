// What layout adds to the renderer's items: allocation and freeing of the
// items it places, their creator flags, layout rectangles and clip records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/document/property.h"
#include "engine/render/render_item.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct EngineContext;
struct FontInstance;
struct ImageHandle;
struct ItemList;
struct GfxPath;
struct GfxTransform;
struct Umo_Node;
struct Umo_Page;

// ---- Layout rectangles: {x0, y0, x1, y1} in 16.16 inches, y upward ----

constexpr std::int32_t LayoutRect_unset = INT32_MIN;  // all four words: the empty rectangle
void LayoutRect_setEmpty(Rect* r);
// 0 only for the empty rectangle.
int LayoutRect_isSet(const Rect* r);
// Union that ignores an empty side: into an empty r copies o; an empty o changes nothing.
void LayoutRect_unite(Rect* r, const Rect* o);

// ---- Items ----
//
// Layout places the renderer's items (engine/render/render_item.h): it
// allocates them, fills their records and links them into lists; the
// renderer's classes draw them and compute their boxes.

// Creator flag bits of the items layout makes (RenderItem flags).
enum : std::uint32_t {
    ItemFlag_ownsChars = 1u << 0,    // a text item's characters are its own block
    ItemFlag_ownsStyle = 1u << 1,    // text: the font record is private (its instance closed with it);
                                     // cached image: the image handle is released with the item
    ItemFlag_ownsPath = 1u << 2,     // a path item's path is its own (focus highlights)
    ItemFlag_allocated = 1u << 3,    // bits 3-4 also hold the focus state (focus.h): a new item's is undecided
    ItemFlag_lineTop = 1u << 5,      // bits 5-6: 1 aligned to the line's top,
    ItemFlag_lineBottom = 2u << 5,   // 2 to its bottom, 0 by dy
    ItemFlag_lineMask = 3u << 5,
    ItemFlag_hidden = RenderItem_skip,
    ItemFlag_sharedStyle = 1u << 10, // text: the font record comes from the text-style cache
    ItemFlag_excluded = 1u << 11,    // left out of moving, measuring and transforming
    ItemFlag_blockBox = 1u << 12,    // the box of an in-flow block: drawn before the inline content of its layer
    ItemFlag_unmeasured = 1u << 13,  // left out of its line's measure (a picture drawn shifted from its place)
};

// The bytes of an item of the class: header and record (the box record's
// size for a class layout does not fill).
std::size_t LayoutItem_classSize(const RenderItemClass* cls);
// The header and record size of the item's class.
std::size_t LayoutBox_itemSize(const RenderItem* item);
// A zeroed item of the class's size plus extra bytes, flags
// ItemFlag_allocated; null when out of memory or for a null class.
RenderItem* LayoutBox_alloc(const RenderItemClass* cls, std::size_t extra);
// A zeroed item of the record type T with its class.
template <typename T>
T* LayoutItem_new(const RenderItemClass* cls)
{
    return LayoutItem_classSize(cls) >= sizeof(T) ? reinterpret_cast<T*>(LayoutBox_alloc(cls, 0)) : nullptr;
}
// Frees what the item owns by class, then its transform and the item; null
// accepted. Text: a private font record (flag bit 1: its instance is closed)
// and own characters (bit 0 or 1); path: its path with bit 2; cached image:
// the handle with bit 1;
// box: a gradient background record and its ramp, an image background
// record; byte-coded text: one use of its cached style (flag bit 10).
// A form-control item holds nothing of its own (the control is its node's
// and goes with the node), a byte-coded text item borrows its node's bytes,
// and a sub-document's placeholder box only points at the page's record of
// the child document, which goes with the page's records. Layout gives
// every item its own transform.
void LayoutBox_free(RenderItem* item);
// Frees a chain linked through next.
void LayoutItem_freeChain(RenderItem* first);
// Whether a break of laid-out content at y (a page's or a column's bottom)
// would cut the item: text, images and other inline content are kept whole
// on one side; the boxes of blocks (which may reach over several pages) and
// items kept in place are not.
bool LayoutItem_straddles(const RenderItem* item, std::int64_t y);
// Sets (or concatenates to the present one) the item's transform, which the
// item then owns, and recomputes its bounds through the class. On failure the
// transform is dropped and the error returned. A null matrix does nothing.
[[nodiscard]] ErrorNumber LayoutBox_setTransform(EngineContext* ctx, RenderItem* item, const GfxTransform* matrix);
// Recomputes the box through the class (0 when the item has no class).
[[nodiscard]] ErrorNumber LayoutItem_bounds(EngineContext* ctx, RenderItem* item);
// The item's box, narrowed to clip (in the item's own coordinates) when clip
// is given and set, moved by the item's offset: written to *placed when
// asked and united into rect.
void LayoutBox_unitePlaced(Rect* rect, const RenderItem* item, Rect* placed, const Rect* clip);

// Frees what a box item's background owns (a gradient or a picture's paint
// record and handle) and leaves it a transparent colour.
void LayoutItem_freeBackground(BoxItem* box);

// Whether the item is of a class (by the identity of its table).
inline bool LayoutItem_is(const RenderItem* item, const RenderItemClass* cls)
{
    return item != nullptr && item->cls == cls;
}

// The item colour of a style colour (bytes R, G, B, A).
inline ItemColour LayoutColour_toItem(Colour c)
{
    return ItemColour_make(c.r, c.g, c.b, c.a);
}
// The item colour of a style colour word (the bytes R, G, B, A in memory order).
inline ItemColour LayoutColour_fromWord(std::uint32_t word)
{
    return ItemColour_make(word & 0xFFu, word >> 8 & 0xFFu, word >> 16 & 0xFFu, word >> 24 & 0xFFu);
}

// A sub-document box's view (BoxItem::view) is its Umo_Page record of kind
// 3: moving the box moves the record's rectangle.

// ---- Clip records: one level of a clip stack ----

struct ClipRecord {
    std::uint32_t kind;            // fill rule: 0 non-zero, 1 alternative
    GfxTransform* transform;       // owned; null is the identity
    std::int32_t x, y;             // offset
    ClipRecord* next;
    GfxPath* path;
    std::uint32_t owned;           // the path is owned
};

// A copy of chain with extra appended (either may be null) as one array of
// records linked in order; *out null when both are null. 1 out of memory.
[[nodiscard]] ErrorNumber ClipChain_copy(ClipRecord** out, const ClipRecord* chain, const ClipRecord* extra);
// Frees an array made by ClipChain_copy (paths of owned records, transforms). Null accepted.
void ClipChain_free(ClipRecord* chain);
// The union of every record's path bounds under its transform, moved by its
// offset; four zero words for a null chain.
[[nodiscard]] ErrorNumber ClipChain_bounds(EngineContext* ctx, const ClipRecord* chain, Rect* out);

// The value type of a style node that ends one clip level.
constexpr std::uint16_t ClipValue_pop = 205;

// For a style node holding a clip path (value type 12 or 13): opens a clip
// group in list with {rule, transform, offset, path (not owned)} and
// writes its bounds; for a value of type ClipValue_pop closes one group (the
// bounds empty). Any other node changes nothing. The transform is borrowed
// and must outlive the list's clips. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_pushClip(EngineContext* ctx, ItemList* list, const Umo_Node* node,
                                          const GfxTransform* transform, RectPoint offset, Rect* bounds);

// A copy of a laid-out page record for a further clipped segment of its
// page: the same document, page numbers, rectangle and kind, with a
// transparent background and no items, overlay items, raster, clip chain,
// continuous-view chunk, view block or next link (those stay the
// original's). *copy null on failure: 1 out of memory.
[[nodiscard]] ErrorNumber PageRecord_copy(Umo_Page** copy, const Umo_Page* page);
