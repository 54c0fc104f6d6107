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
struct GfxPath;
struct GfxTransform;
struct Umo_Node;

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
    ItemFlag_allocated = 1u << 3,
    ItemFlag_lineTop = 1u << 5,      // bits 5-6: 1 aligned to the line's top,
    ItemFlag_lineBottom = 2u << 5,   // 2 to its bottom, 0 by dy
    ItemFlag_lineMask = 3u << 5,
    ItemFlag_hidden = RenderItem_skip,
    ItemFlag_sharedStyle = 1u << 10,
    ItemFlag_excluded = 1u << 11,    // left out of moving, measuring and transforming
};

// A zeroed item of size bytes (at least a header) of the class, flags
// ItemFlag_allocated; null when out of memory, for a null class or a size
// below a header.
RenderItem* LayoutItem_alloc(const RenderItemClass* cls, std::size_t size);
// A zeroed item of the record type T with its class.
template <typename T>
T* LayoutItem_new(const RenderItemClass* cls)
{
    return reinterpret_cast<T*>(LayoutItem_alloc(cls, sizeof(T)));
}
// Frees what layout gave the item (a text item's own characters, the
// transform) and the item. Null accepted.
void LayoutItem_free(RenderItem* item);
// Frees a chain linked through next.
void LayoutItem_freeChain(RenderItem* first);
// Sets (or concatenates to the present one) the item's transform, which the
// item then owns, and recomputes its bounds through the class. On failure the
// transform is dropped and the error returned. A null matrix does nothing.
[[nodiscard]] ErrorNumber LayoutItem_setTransform(EngineContext* ctx, RenderItem* item, const GfxTransform* matrix);
// Recomputes the box through the class (0 when the item has no class).
[[nodiscard]] ErrorNumber LayoutItem_bounds(EngineContext* ctx, RenderItem* item);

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

// The view rectangle record of a sub-document box (BoxItem::view): words 3
// to 6 are the placed rectangle.
struct ViewRectRecord {
    std::int32_t words[8];
};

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
[[nodiscard]] ErrorNumber ClipRecord_chain(ClipRecord** out, const ClipRecord* chain, const ClipRecord* extra);
// Frees an array made by ClipRecord_chain (paths of owned records, transforms). Null accepted.
void ClipRecord_free(ClipRecord* chain);
// The union of every record's path bounds under its transform, moved by its
// offset; four zero words for a null chain.
[[nodiscard]] ErrorNumber ClipRecord_bounds(EngineContext* ctx, const ClipRecord* chain, Rect* out);
