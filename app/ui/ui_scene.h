// The scene: the whole user interface as one tree of elements, each on one
// UiNode. An element has a position relative to its parent, an optional
// clip and up to five slots its kind fills; an element carrying a View is a
// pane that owns a drawing surface, collects the dirty marks of everything
// inside it and is flushed after its content. The repaint walks the scene
// once, back to front within each pane, drawing only dirty panes when asked.
// Also the simplest kinds: the plain element, the dimmer, the buffer window
// and the rectangle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/ui/ui_node.h"
#include "graphics/gfx.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct EngineContext;
struct GfxSurface;
struct GfxDrawState;
struct GfxPath;
struct View;
struct UiElement;
struct UiRepaint;

enum : std::uint32_t {
    UiElementFlag_alwaysRepaint = 1,  // its pane is dirtied at every frame
    UiElementFlag_dirty = 2,          // kept on panes only
    UiElementFlag_onTop = 4,          // drawn after the rest of its pane, unclipped
};

// Slots of an element kind.
using UiElementDestroyFn = void (*)(UiElement* element);
// (element, repaint, pane surface, origin relative to the pane with y
// downward, clip in surface pixels with y upward).
using UiElementDrawFn = ErrorNumber (*)(UiElement* element, UiRepaint* repaint, GfxSurface* surface, std::int32_t x,
                                        std::int32_t y, const GfxRect* clip);
using UiElementHitFn = std::int32_t (*)(UiElement* element, std::int32_t x, std::int32_t y);
using UiElementExtentFn = void (*)(UiElement* element, std::int32_t* width, std::int32_t* height,
                                   std::int32_t* scaleX, std::int32_t* scaleY);
using UiElementNotifyFn = void (*)(UiElement* element, std::int32_t code);
// Per-frame function: (argument, ticks, milliseconds) -> non-zero while animating.
using UiElementTickFn = std::int32_t (*)(void* arg, std::uint32_t ticks, std::uint32_t milliseconds);
// Shape test of the pen input's shape records (UiShape_contains).
using UiShapeContainsFn = std::int32_t (*)(const void* shape, std::int32_t x, std::int32_t y);

struct UiDestroyHook {
    void (*function)(void* arg);
    void* arg;
    UiDestroyHook* next;
};

struct UiElement {
    UiNode* node;  // owner: the element; ownerDestroy: the element destructor
    GfxRect* clip; // own coordinates, or null
    std::int32_t x, y;
    std::uint32_t flags;  // UiElementFlag_*
    UiElementTickFn tick;
    void* tickArg;
    std::int32_t shapeHit;
    void** shapes;  // blocks owned by the element
    std::int32_t shapeCount;
    // The controls (app, UiShape_contains) set this with the shapes they
    // add; without it a shape list hits nothing.
    UiShapeContainsFn shapeContains;
    void* userData;  // what the element stands for in hit results
    UiDestroyHook* destroyHooks;
    View* view;
    std::int32_t ownsView;
    EngineContext* context;
    UiElementDestroyFn destroy;
    UiElementDrawFn draw;
    UiElementHitFn hit;
    UiElementExtentFn extent;
    UiElementNotifyFn notify;
};

struct UiScene {
    UiTree* tree;
    std::uint32_t resolution;  // dots per inch
    PalLock lock;              // held for a whole repaint
    EngineContext* context;
};

// The context of one repaint.
struct UiRepaint {
    const std::uint8_t* source;  // 16-bit screen-sized buffer, rows of (2 x width + 3) & ~3 bytes, or null
    std::int32_t onlyDirty;
    std::int32_t width, height;
    GfxRect screen;  // {0, 0, width, height}
    UiElement** waiting;  // on-top elements to draw when their pane finishes, most recent last
    std::int32_t waitingCount, waitingCapacity;
    ErrorNumber error;  // the first
};

// What UiScene_tick hands over and gets back.
struct UiFrame {
    std::uint32_t ticks;
    std::uint32_t milliseconds;
    std::int32_t animating;
};

// ---------------------------------------------------------------------------
// Scene

// 1 when out of memory (nothing left), the lock's error.
[[nodiscard]] ErrorNumber UiScene_create(EngineContext* ctx, UiScene** scene, std::uint32_t resolution);
// Destroys every element and the scene; null accepted.
void UiScene_destroy(UiScene* scene);
std::uint32_t UiScene_resolution(const UiScene* scene);
void UiScene_addTopLevel(UiScene* scene, UiElement* element);
// Draws the scene into its panes (only dirty panes with onlyDirty) and
// clears every dirty mark; the first error of drawing.
[[nodiscard]] ErrorNumber UiScene_repaint(UiScene* scene, std::int32_t width, std::int32_t height,
                                          const std::uint8_t* source, std::int32_t onlyDirty);
// The userData of the front-most element under (x, y) and of its ancestors,
// innermost first, nulls skipped: a new array the caller frees with
// Heap_free; null and *count 0 when nothing is hit or out of memory.
void** UiScene_hitTest(UiScene* scene, std::int32_t x, std::int32_t y, std::int32_t* count);
// Calls the tick function of every visible element in drawing order;
// animating = 1 when any answers non-zero.
void UiScene_tick(UiScene* scene, UiFrame* frame);
// notify(code) on the element and its visible descendants, then marks it dirty.
void UiScene_notify(UiScene* scene, UiElement* element, std::int32_t code);
// Marks dirty the pane of every visible element that always repaints.
void UiScene_markAlwaysRepaint(UiScene* scene);
std::int32_t UiScene_hasAlwaysRepaint(UiScene* scene);

// ---------------------------------------------------------------------------
// Elements

// Zeroes the element fields of a kind's zeroed record, makes its node under
// the parent's (unlinked without parent) with one reference and marks it
// dirty. 1 when out of memory.
[[nodiscard]] ErrorNumber UiElement_init(UiElement* element, UiElement* parent);
// A plain element (no slots); null when out of memory.
UiElement* UiElement_create(EngineContext* ctx, UiElement* parent, std::int32_t x, std::int32_t y);
void UiElement_appendTo(UiElement* element, UiElement* parent);
UiNode* UiElement_node(const UiElement* element);
void UiElement_setPosition(UiElement* element, std::int32_t x, std::int32_t y);
// 1 when out of memory.
[[nodiscard]] ErrorNumber UiElement_setClip(UiElement* element, const GfxRect* rect);
void UiElement_attachView(UiElement* element, View* view, std::int32_t owns);
View* UiElement_getView(const UiElement* element);
void UiElement_geometry(UiElement* element, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                        std::int32_t* height, std::int32_t* scaleX, std::int32_t* scaleY);
void UiElement_absolutePosition(const UiElement* element, std::int32_t* x, std::int32_t* y);
// The part of the scene the element may show in, in scene coordinates.
void UiElement_visibleRect(const UiElement* element, GfxRect* rect);
// The union of the extents of the element and its visible descendants,
// relative to the element; {0, 0, 0, 0} when none has an extent.
void UiElement_bounds(UiElement* element, GfxRect* rect);
// Marks the nearest pane among the element and its ancestors dirty; that
// pane, or null.
UiElement* UiElement_markDirty(UiElement* element);
void UiElement_setTick(UiElement* element, UiElementTickFn tick, void* arg);
void UiElement_setShapeHit(UiElement* element, std::int32_t flag);
void UiElement_setUserData(UiElement* element, void* object);
// Appends a block the element frees with itself. When the array cannot
// grow: the block freed and 0 with freeOnFailure, else 1.
[[nodiscard]] ErrorNumber UiElement_addOwnedBlock(UiElement* element, void* block, std::int32_t freeOnFailure);
// 1 when out of memory.
[[nodiscard]] ErrorNumber UiElement_addDestroyHook(UiElement* element, void (*function)(void*), void* arg);
void UiElement_removeDestroyHook(UiElement* element, void (*function)(void*));
// 1 when the scene point (x, y) is on the element inside its visible rectangle.
std::int32_t UiElement_hitTest(UiElement* element, std::int32_t x, std::int32_t y);
// Marks dirty and gives up the creator's reference; clears *element.
void UiElement_release(UiElement** element);
// The pane (nearest element with a view among it and its ancestors) or null.
UiElement* UiElement_pane(const UiElement* element);
UiElement* UiElement_parent(const UiElement* element);

// ---------------------------------------------------------------------------
// Kinds of this module

struct UiDimmer {
    UiElement base;
    std::int32_t level;  // 16.16
};
// Greys the whole pane surface at level (the application uses 0x4000).
UiElement* UiDimmer_create(EngineContext* ctx, std::int32_t level, UiElement* parent);

struct UiBufferWindow {
    UiElement base;
    std::int32_t width, height;
};
// Copies its rectangle of the repaint's source buffer; always repaints.
UiElement* UiBufferWindow_create(EngineContext* ctx, std::int32_t width, std::int32_t height, UiElement* parent);
void UiBufferWindow_setSize(UiElement* element, std::int32_t width, std::int32_t height);

enum : std::int32_t {
    UiRect_filled = 1,
    UiRect_outline = 2,
    UiRect_filledOutline = 3,
};

struct UiRectLook {
    std::int32_t kind;  // UiRect_*
    std::int32_t width, height;
    std::uint32_t fillColour;  // 0x00RRGGBB
    std::uint32_t lineColour;  // 0x00RRGGBB
    std::uint8_t opacity;
};

struct UiRect {
    UiElement base;
    std::int32_t width, height;
    GfxDrawState* drawState;
    GfxPath* path;
};
// 5376 for a missing output or look, 8 for another kind, 1 out of memory.
[[nodiscard]] ErrorNumber UiRect_create(UiScene* scene, UiElement** element, UiElement* parent,
                                        const UiRectLook* look);

static_assert(offsetof(UiDimmer, base) == 0);
static_assert(offsetof(UiBufferWindow, base) == 0);
static_assert(offsetof(UiRect, base) == 0);
