// The drawable items that layout makes (LayoutItem header and payload words),
// the least of their classes that layout calls, layout rectangles and clip
// records.
//
// XXX: engine/render: the renderer's RenderItem, its classes and its paint
// records (engine/render/render_item.h) are the items these become. Layout
// sits below the renderer and may not include it, so until the item records
// move below both, layout keeps these records of the same header layout
// under its own names, and the item classes it needs are registered with
// ItemClass_register.
#pragma once

#include <cstddef>
#include <cstdint>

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

enum LayoutItemKind : std::uint32_t {
    ItemKind_text = 0,
    ItemKind_box = 1,
    ItemKind_path = 2,
    ItemKind_image = 3,
    ItemKind_cachedImage = 4,
    ItemKind_formControl = 5,
    ItemKind_count = 6,
};

// Flag bits (word 10).
enum : std::uint32_t {
    ItemFlag_ownsChars = 1u << 0,
    ItemFlag_allocated = 1u << 3,
    ItemFlag_lineTop = 1u << 5,      // bits 5-6: 1 aligned to the line's top,
    ItemFlag_lineBottom = 2u << 5,   // 2 to its bottom, 0 by dy
    ItemFlag_lineMask = 3u << 5,
    ItemFlag_hidden = 1u << 7,
    ItemFlag_sharedStyle = 1u << 10,
    ItemFlag_excluded = 1u << 11,    // left out of moving, measuring and transforming
};

struct LayoutItem;

// What layout asks of an item class; the renderer fills the other slots.
struct LayoutItemClass {
    std::uint32_t kind;              // LayoutItemKind
    std::uint32_t payloadWords;      // pointer-sized words after the header
    // Recomputes the box (words 1-4) from the payload and the transform.
    ErrorNumber (*bounds)(EngineContext* ctx, LayoutItem* item);
    // Frees what the payload owns (not the item). Null: nothing owned.
    void (*freePayload)(LayoutItem* item);
};

struct LayoutItem {
    const LayoutItemClass* itemClass;  // word 0
    Rect box;                          // words 1-4, relative to the offset
    std::int32_t dx, dy;               // words 5, 6
    GfxTransform* transform;           // word 7, owned, or null
    Umo_Node* node;                    // word 8
    LayoutItem* next;                  // word 9
    std::uint32_t flags;               // word 10
    std::intptr_t payload[];           // word 11 on
};

// Installs the class of a kind (the renderer at start-up; tests). Null removes it.
void ItemClass_register(LayoutItemKind kind, const LayoutItemClass* itemClass);
// The registered class of a kind, or null.
const LayoutItemClass* ItemClass_get(LayoutItemKind kind);

// A zeroed item of the class's header and payload plus extra bytes, flags 8;
// null when out of memory or for a null class.
LayoutItem* LayoutBox_alloc(const LayoutItemClass* itemClass, std::size_t extra);
// Frees the payload through the class, the transform and the item. Null accepted.
void LayoutBox_free(LayoutItem* item);
// Frees a chain linked through next.
void LayoutBox_freeChain(LayoutItem* first);
// Sets (or concatenates to the present one) the item's transform and
// recomputes its bounds through the class. On failure the transform is
// dropped and the error returned. A null matrix does nothing.
[[nodiscard]] ErrorNumber LayoutItem_setTransform(EngineContext* ctx, LayoutItem* item, const GfxTransform* matrix);
// Recomputes the box through the class (0 when the class has no bounds slot).
[[nodiscard]] ErrorNumber LayoutItem_bounds(EngineContext* ctx, LayoutItem* item);

// ---- Payloads that layout reads and writes ----

// Text items: the measurement style of the run.
struct TextStyle {
    FontInstance* font;   // not owned by the style
    std::int32_t size;    // 16.16 points
    std::uint32_t flags;  // run flags of measuring
};
// Text payload words.
enum : std::uint32_t {
    TextPayload_count = 0,   // characters
    TextPayload_style = 1,   // TextStyle*
    TextPayload_colour = 2,
    TextPayload_chars = 3,   // const char16_t*
    TextPayload_words = 4,
};

// Box payload words: four borders {style code, colour, width} in the order
// left, top, bottom, right, the background kind and value, the view record.
enum : std::uint32_t {
    BoxPayload_borders = 0,
    BoxPayload_backgroundKind = 12,  // PaintKind
    BoxPayload_background = 13,      // colour bytes, or a paint record
    BoxPayload_viewRecord = 14,      // sub-document boxes: their view rectangle record
    BoxPayload_words = 15,
};

// The kinds of a LayoutPaint.
enum PaintKind : std::uint32_t {
    PaintKind_solid = 0,
    PaintKind_gradient = 1,
    PaintKind_image = 2,
    PaintKind_bitmap = 3,
};
// A box or path paint: a solid colour, or a record by kind.
struct LayoutPaint {
    std::uint32_t kind;
    std::intptr_t value;
};
// The image paint record of a box background (kind 2): words 4 and 5 are its
// position, moved with the box.
struct LayoutImagePaint {
    std::intptr_t words[8];
};
// The view rectangle record of a sub-document box: words 3 to 6 are the
// placed rectangle.
struct ViewRectRecord {
    std::int32_t words[8];
};

// Image payload words.
enum : std::uint32_t {
    ImagePayload_image = 0,        // reference image: the node's image
    ImagePayload_second = 1,       // the node's second word
    ImagePayload_colour = 2,
    ImagePayload_words = 3,
    CachedPayload_handle = 0,      // ImageHandle*
    CachedPayload_colour = 1,
    CachedPayload_width = 2,
    CachedPayload_height = 3,
    CachedPayload_resolution = 4,
    CachedPayload_altText = 5,
    CachedPayload_words = 6,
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
