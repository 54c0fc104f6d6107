// The scene: elements over nodes, panes and their views, dirty marks, the
// ordered repaint, hit testing, ticks; the plain element, the dimmer, the
// buffer window and the rectangle.
#include "app/ui/ui_scene.h"

#include <algorithm>
#include <cstring>

#include "engine/render/view_registry.h"
#include "graphics/path.h"
#include "graphics/stroke.h"
#include "graphics/surface.h"
#include "platform/heap.h"

namespace {

// Paints and queries a tree of elements, each the owner of one node, with positions relative to
// the parent. An element with a view is a pane: elements below it draw into its surface, and
// changes mark the nearest pane dirty. UiScene_repaint walks the tree in order, begins each due
// pane, draws its elements, then draws the deferred ones and ends the pane; a second walk clears
// the marks. Hit tests, ticks, notices and bounds are further walks with small visitors. Elements
// count y downward from the top, while the clips handed to draw functions count it upward from the
// surface's bottom edge.
constexpr std::int32_t kUnbounded = 65536;
constexpr std::int32_t kPathUnits = 16;  // path units per pixel of a rectangle element

// Command codes for View_control: moveTo passes the address of a ViewPosition, show passes 1 or 0.
enum : std::uint32_t {
    ViewControl_moveTo = 5,
    ViewControl_show = 6,
};

struct ViewPosition {
    std::int32_t x, y;
};

// Every node given here must belong to an element. The tree's root has a null owner, which is what
// ends the climbs through UiElement_parent at the top level.
UiElement* elementOf(const UiNode* node)
{
    return node != nullptr ? static_cast<UiElement*>(node->owner) : nullptr;
}

// Marks sit on panes, so the whole chain is searched. A dirty outer pane therefore also repaints
// the panes nested in it, while a dirty inner pane leaves the outer one alone.
bool dirtyHere(const UiElement* element)
{
    for (const UiElement* e = element; e != nullptr; e = UiElement_parent(e))
        if ((e->flags & UiElementFlag_dirty) != 0)
            return true;
    return false;
}

void tellViewPosition(UiElement* element)
{
    ViewPosition at{};
    UiElement_absolutePosition(element, &at.x, &at.y);
    (void)View_control(element->view, ViewControl_moveTo, reinterpret_cast<std::uintptr_t>(&at));
}

// Called by the node when it dies, after its children are gone, or directly by UiElement_release
// for an element without a node.
void elementDestroy(void* owner)
{
    auto* element = static_cast<UiElement*>(owner);
    while (element->destroyHooks != nullptr) {
        UiDestroyHook* hook = element->destroyHooks;
        // Unhooked before the call, so the list stays valid if the function itself changes the
        // hooks. The newest hook runs first, while the element's shapes, clip and view still
        // exist.
        element->destroyHooks = hook->next;
        hook->function(hook->arg);
        Heap_free(hook);
    }
    for (std::int32_t i = 0; i < element->shapeCount; ++i)
        Heap_free(element->shapes[i]);
    Heap_free(element->shapes);
    Heap_free(element->clip);
    // The kind frees its own parts here. The record must outlive this call and the view's
    // destruction, which still read it.
    if (element->destroy != nullptr)
        element->destroy(element);
    if (element->ownsView != 0)
        View_destroy(element->view);
    // Frees the whole kind, not just its base: the base sits at the start of the allocated record.
    Heap_free(element);
}

void nodeEvent(UiNode*, void* owner, std::int32_t code)
{
    auto* element = static_cast<UiElement*>(owner);
    if (element->view != nullptr && (code == UiNodeEvent_shown || code == UiNodeEvent_hidden))
        (void)View_control(element->view, ViewControl_show, code == UiNodeEvent_shown ? 1 : 0);
    // Detaching is sent while the parent link still stands, so the old pane is marked; attached
    // comes after linking and marks the new one. Moving an element between panes thus repaints
    // both.
    UiElement_markDirty(element);
}

// ---------------------------------------------------------------------------
// Repaint

struct RepaintWalk {
    UiRepaint* repaint;
};

ErrorNumber defer(UiRepaint* r, UiElement* element)
{
    if (r->waitingCount == r->waitingCapacity) {
        const std::int32_t capacity = r->waitingCapacity + 8;
        // Kept apart from r->waiting, so that on failure the old list is still there for
        // UiScene_repaint to free.
        auto* grown = static_cast<UiElement**>(Heap_realloc(r->waiting, sizeof(UiElement*) * capacity));
        if (grown == nullptr)
            return Err_outOfMemory;
        r->waiting = grown;
        r->waitingCapacity = capacity;
    }
    r->waiting[r->waitingCount++] = element;
    return Err_none;
}

// Stores the draw function's result in r->error, replacing what was there, so callers check that
// no error is pending first.
void drawElement(UiRepaint* r, UiElement* element, bool deferred)
{
    if (element->draw == nullptr)
        return;
    UiElement* pane = UiElement_pane(element);
    if (pane == nullptr || pane->view->surface == nullptr)
        return;
    GfxSurface* surface = pane->view->surface;
    const std::int32_t h = surface->height;
    std::int32_t paneX = 0, paneY = 0, ex = 0, ey = 0;
    UiElement_absolutePosition(pane, &paneX, &paneY);
    UiElement_absolutePosition(element, &ex, &ey);
    GfxRect area{-kUnbounded, -kUnbounded, kUnbounded, kUnbounded};
    // A deferred element escapes the clips of its ancestors and of itself; the screen is its
    // remaining limit.
    if (!deferred)
        UiElement_visibleRect(element, &area);
    Rect_intersect(&area, &r->screen);
    if (area.x0 >= area.x1 || area.y0 >= area.y1)
        return;
    // Moves the area into the pane and turns y over, which swaps top and bottom. With a surface
    // 100 high, a pane at y 20 and an area from y 30 to 50, rows 10 to 30 from the top become 70
    // to 90 from the bottom.
    const GfxRect clip{area.x0 - paneX, h - (area.y1 - paneY), area.x1 - paneX, h - (area.y0 - paneY)};
    r->error = element->draw(element, r, surface, ex - paneX, ey - paneY, &clip);
}

// Returning from here does not keep the walk out of the children, so each of them makes the same
// checks again.
void drawPre(void* owner, void* arg)
{
    auto* element = static_cast<UiElement*>(owner);
    UiRepaint* r = static_cast<RepaintWalk*>(arg)->repaint;
    if (r->error != Err_none)
        return;
    if (r->onlyDirty != 0 && !dirtyHere(element))
        return;
    // Put aside until a pane finishes. The flag does not pass to the children: those without it
    // are drawn in the normal order, before this element.
    if ((element->flags & UiElementFlag_onTop) != 0) {
        r->error = defer(r, element);
        return;
    }
    if (element->view != nullptr && element->view->update != nullptr) {
        // Must come before the pane's own drawing and that of its children, which use the view's
        // surface.
        const int e = View_beginUpdate(element->view);
        if (e != 0) {
            r->error = static_cast<ErrorNumber>(e);
            return;
        }
    }
    drawElement(r, element, false);
}

// Runs as the post visit, when everything below the pane has had its turn.
void finishPane(void* owner, void* arg)
{
    auto* element = static_cast<UiElement*>(owner);
    UiRepaint* r = static_cast<RepaintWalk*>(arg)->repaint;
    if (element->view == nullptr)
        return;
    if (r->onlyDirty != 0 && !dirtyHere(element))
        return;
    // Taken from the end: if A was deferred before B, B is drawn first and A ends on top. After an
    // error the list is still emptied, without drawing. An inner pane that finishes first also
    // draws elements waiting from outside it, each into its own pane's surface.
    while (r->waitingCount > 0) {
        UiElement* top = r->waiting[--r->waitingCount];
        if (r->error == Err_none)
            drawElement(r, top, true);
    }
    // Also reached after an error, so an update that was begun is ended.
    View_endUpdate(element->view);
    View_flush(element->view);
}

void clearDirty(void* owner, void*)
{
    static_cast<UiElement*>(owner)->flags &= ~std::uint32_t{UiElementFlag_dirty};
}

// ---------------------------------------------------------------------------
// Hit testing, ticks, notices

struct HitWalk {
    std::int32_t x, y;
    UiElement* hit;
};

void hitVisit(void* owner, void* arg)
{
    auto* walk = static_cast<HitWalk*>(arg);
    // The walk goes from front to back, children before parents, so the first match is the topmost
    // one. The walk cannot be stopped, so later visits just fall through.
    if (walk->hit == nullptr && UiElement_hitTest(static_cast<UiElement*>(owner), walk->x, walk->y) != 0)
        walk->hit = static_cast<UiElement*>(owner);
}

void tickVisit(void* owner, void* arg)
{
    auto* element = static_cast<UiElement*>(owner);
    auto* frame = static_cast<UiFrame*>(arg);
    // The flag is raised here but not lowered; the caller clears it before the tick. Hidden
    // elements are not visited and so do not tick.
    if (element->tick != nullptr && element->tick(element->tickArg, frame->ticks, frame->milliseconds) != 0)
        frame->animating = 1;
}

void notifyVisit(void* owner, void* arg)
{
    auto* element = static_cast<UiElement*>(owner);
    if (element->notify != nullptr)
        element->notify(element, *static_cast<std::int32_t*>(arg));
}

void markAlwaysVisit(void* owner, void*)
{
    auto* element = static_cast<UiElement*>(owner);
    if ((element->flags & UiElementFlag_alwaysRepaint) != 0)
        UiElement_markDirty(element);
}

void hasAlwaysVisit(void* owner, void* arg)
{
    if ((static_cast<UiElement*>(owner)->flags & UiElementFlag_alwaysRepaint) != 0)
        *static_cast<std::int32_t*>(arg) = 1;
}

struct BoundsWalk {
    std::int32_t originX, originY;
    GfxRect rect;
    // Tells the first rectangle from the later ones. A union with the zeroed rect would pull the
    // origin into the bounds.
    bool any;
};

void boundsVisit(void* owner, void* arg)
{
    auto* element = static_cast<UiElement*>(owner);
    auto* walk = static_cast<BoundsWalk*>(arg);
    if (element->extent == nullptr)
        return;
    std::int32_t w = 0, h = 0, sx = 0x10000, sy = 0x10000, ax = 0, ay = 0;
    element->extent(element, &w, &h, &sx, &sy);
    UiElement_absolutePosition(element, &ax, &ay);
    // Relative to the element the bounds were asked for: with that one at (10, 10), a child at
    // (15, 12) of size 20 by 8 gives (5, 2, 25, 10). The reported scales are not applied.
    const GfxRect r{ax - walk->originX, ay - walk->originY, ax - walk->originX + w, ay - walk->originY + h};
    if (!walk->any)
        walk->rect = r;
    else
        Rect_union(&walk->rect, &r);
    walk->any = true;
}

// ---------------------------------------------------------------------------
// Kinds

void dimmerDraw565(GfxSurface* surface, std::int32_t level)
{
    // The three weights add up to 65536, so a level of 0x10000 keeps the full weighted brightness
    // and 0x8000 halves it.
    const std::int64_t wr = (std::int64_t{level} * 19595) >> 16, wg = (std::int64_t{level} * 38470) >> 16,
                       wb = (std::int64_t{level} * 7471) >> 16;
    std::uint8_t* rows = GfxSurface_pixels(surface);
    for (std::int32_t y = 0; y < surface->height; ++y) {
        auto* row = rows + std::int64_t{y} * surface->stride;
        for (std::int32_t x = 0; x < surface->width; ++x) {
            std::uint16_t p;
            std::memcpy(&p, row + 2 * x, 2);
            // Green's lowest bit is dropped so that all three channels run from 0 to 31. At level
            // 0x8000 a white pixel gives 15, plus 10 is 25; black gives 10, so nothing becomes
            // darker than that.
            const std::int64_t r5 = p >> 11, g5 = (p >> 6) & 31, b5 = p & 31;
            // A level above about 0xAD00 would carry past five bits into the
            // neighbouring field: the grey stops at white instead.
            const auto g = static_cast<std::uint16_t>(std::min<std::int64_t>(((r5 * wr + g5 * wg + b5 * wb) >> 16) + 10, 31));
            // Green starts at bit 6, leaving its lowest bit 0.
            p = static_cast<std::uint16_t>(g << 11 | g << 6 | g);
            std::memcpy(row + 2 * x, &p, 2);
        }
    }
}

// Position and clip are ignored: the pane's whole surface is greyed as it stands. What is drawn
// into it later keeps its colours, so the dimmer's place in the tree decides what it covers.
ErrorNumber dimmerDraw(UiElement* element, UiRepaint*, GfxSurface* surface, std::int32_t, std::int32_t,
                       const GfxRect*)
{
    if (surface->format == static_cast<std::uint32_t>(PixelFormat_rgb565) ||
        surface->format == static_cast<std::uint32_t>(PixelFormat_rgb565b))
        dimmerDraw565(surface, reinterpret_cast<UiDimmer*>(element)->level);
    return Err_none;
}

ErrorNumber bufferDraw(UiElement* element, UiRepaint* r, GfxSurface* surface, std::int32_t x, std::int32_t y,
                       const GfxRect* clip)
{
    auto* w = reinterpret_cast<UiBufferWindow*>(element);
    if (r->source == nullptr || PixelFormat_bytesPerPixel(static_cast<PixelFormat>(surface->format)) != 2)
        return Err_none;
    // Rows from the top: the rectangle, within the source, the surface and the clip.
    std::int32_t x0 = std::max(x, 0), x1 = std::min({x + w->width, r->width, surface->width});
    std::int32_t y0 = std::max(y, 0), y1 = std::min({y + w->height, r->height, surface->height});
    if (clip != nullptr) {
        x0 = std::max(x0, clip->x0);
        x1 = std::min(x1, clip->x1);
        // The clip counts from the bottom, so its upper edge gives the first row: with height 100,
        // a clip from 70 to 90 is rows 10 to 30.
        y0 = std::max(y0, surface->height - clip->y1);
        y1 = std::min(y1, surface->height - clip->y0);
    }
    if (x0 >= x1 || y0 >= y1)
        return Err_none;
    // Source rows are padded to a multiple of four bytes: a width of 3 takes 6 bytes and is stored
    // in 8.
    const std::int64_t sourceStride = (2 * std::int64_t{r->width} + 3) & ~std::int64_t{3};
    std::uint8_t* pixels = GfxSurface_pixels(surface);
    // Source and surface are read and written at the same coordinates, so moving the window
    // uncovers another part of the buffer rather than moving the picture. The pixels are copied
    // without conversion.
    for (std::int32_t row = y0; row < y1; ++row)
        std::memcpy(pixels + std::int64_t{row} * surface->stride + 2 * std::int64_t{x0},
                    r->source + row * sourceStride + 2 * std::int64_t{x0}, 2 * static_cast<std::size_t>(x1 - x0));
    return Err_none;
}

std::int32_t bufferHit(UiElement* element, std::int32_t x, std::int32_t y)
{
    const auto* w = reinterpret_cast<UiBufferWindow*>(element);
    return x >= 0 && x < w->width && y >= 0 && y < w->height ? 1 : 0;
}

ErrorNumber rectDraw(UiElement* element, UiRepaint*, GfxSurface* surface, std::int32_t x, std::int32_t y,
                     const GfxRect* clip)
{
    auto* r = reinterpret_cast<UiRect*>(element);
    // The target's origin is the rectangle's bottom edge counted from the bottom: with a surface
    // 100 high, a rectangle 20 high at y 10 lies at 70.
    const RenderTarget target{surface, clip, x, surface->height - r->height - y};
    return Gfx_draw(r->drawState, nullptr, nullptr, &target);
}

std::int32_t rectHit(UiElement* element, std::int32_t x, std::int32_t y)
{
    const auto* r = reinterpret_cast<UiRect*>(element);
    // Strict on all four sides: a width of 10 is hit at x from 1 to 9.
    return x > 0 && x < r->width && y > 0 && y < r->height ? 1 : 0;
}

void rectExtent(UiElement* element, std::int32_t* width, std::int32_t* height, std::int32_t* scaleX,
                std::int32_t* scaleY)
{
    const auto* r = reinterpret_cast<UiRect*>(element);
    *width = r->width;
    *height = r->height;
    *scaleX = *scaleY = 0x10000;
}

void rectDestroy(UiElement* element)
{
    auto* r = reinterpret_cast<UiRect*>(element);
    // The draw state was set up with the path, so it goes first.
    GfxDrawState_free(r->drawState);
    GfxPath_free(r->path);
}

// Builds one path and one draw state. It handles filled and outline; the combined kind is made by
// UiRect_create from two calls.
ErrorNumber makeRect(UiScene* scene, UiElement* parent, std::int32_t kind, const UiRectLook* look, UiElement** out)
{
    *out = nullptr;
    auto* r = static_cast<UiRect*>(Heap_calloc(1, sizeof(UiRect)));
    if (r == nullptr)
        return Err_outOfMemory;
    // Clears the base, so the callbacks can be set only afterwards. On failure there is no node
    // yet and the record is freed directly.
    if (UiElement_init(&r->base, parent) != Err_none) {
        Heap_free(r);
        return Err_outOfMemory;
    }
    r->base.context = scene->context;
    r->base.destroy = rectDestroy;
    r->base.draw = rectDraw;
    r->base.hit = rectHit;
    r->base.extent = rectExtent;
    r->width = look->width;
    r->height = look->height;
    UiElement* element = &r->base;
    // The path's resolution in units per inch: with no resolution in the scene, 96 times 16 is
    // 1536, so 16 units cover one pixel.
    const std::uint32_t resolution = (scene->resolution != 0 ? scene->resolution : 96) * kPathUnits;
    ErrorNumber e = GfxDrawState_create(&r->drawState);
    if (e == Err_none)
        e = GfxPath_create(&r->path, resolution);
    if (e == Err_none) {
        const std::int32_t w = std::max(look->width, 0), h = std::max(look->height, 0);
        if (kind == UiRect_filled) {
            const GfxRect box{0, 0, w * kPathUnits, h * kPathUnits};
            e = GfxPath_addRect(r->path, &box);
        } else {
            // The line runs through the centres of the edge pixels.
            const std::int32_t half = kPathUnits / 2;
            const GfxRect box{half, half, (w - 1) * kPathUnits + half, (h - 1) * kPathUnits + half};
            e = GfxPath_addRect(r->path, &box);
        }
    }
    if (e != Err_none) {
        // From here on the node owns the record, so releasing the element is the way to free it;
        // rectDestroy then frees what was made so far.
        UiElement_release(&element);
        return e;
    }
    GfxPath_trim(r->path);
    const std::uint32_t rgb = kind == UiRect_filled ? look->fillColour : look->lineColour;
    if (kind == UiRect_filled) {
        GfxDrawState_setPath(r->drawState, r->path, 0, nullptr, 0, nullptr);
    } else {
        const GfxStrokeStyle style{GfxStroke_flags(GfxJoin_miter, GfxCap_square, GfxCap_square), kPathUnits,
                                   4 * kPathUnits, 0, 0, nullptr};
        GfxDrawState_setPath(r->drawState, r->path, 0, nullptr, 0, &style);
    }
    // Splits 0x00RRGGBB: 0x336699 becomes 0x33, 0x66, 0x99.
    GfxDrawState_setColour(r->drawState, GfxColour_make((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF),
                           look->opacity);
    *out = element;
    return Err_none;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scene

ErrorNumber UiScene_create(EngineContext* ctx, UiScene** scene, std::uint32_t resolution)
{
    if (scene == nullptr)
        return Err_appNull;
    *scene = nullptr;
    auto* s = static_cast<UiScene*>(Heap_calloc(1, sizeof(UiScene)));
    if (s == nullptr)
        return Err_outOfMemory;
    s->tree = UiTree_create(s);
    if (s->tree == nullptr) {
        Heap_free(s);
        return Err_outOfMemory;
    }
    const ErrorNumber e = PalLock_init(ctx, &s->lock);
    if (e != Err_none) {
        UiTree_destroy(s->tree);
        Heap_free(s);
        return e;
    }
    s->resolution = resolution;
    s->context = ctx;
    *scene = s;
    return Err_none;
}

// Elements someone still holds a reference to come out of the tree alive and remain for their
// holders to release.
void UiScene_destroy(UiScene* scene)
{
    if (scene == nullptr)
        return;
    PalLock_destroy(&scene->lock);
    UiTree_destroy(scene->tree);
    Heap_free(scene);
}

std::uint32_t UiScene_resolution(const UiScene* scene)
{
    return scene != nullptr ? scene->resolution : 0;
}

// The tree takes no reference and the caller's stays as it was.
void UiScene_addTopLevel(UiScene* scene, UiElement* element)
{
    if (scene != nullptr && element != nullptr)
        UiTree_appendTopLevel(scene->tree, element->node);
}

ErrorNumber UiScene_repaint(UiScene* scene, std::int32_t width, std::int32_t height, const std::uint8_t* source,
                            std::int32_t onlyDirty)
{
    if (scene == nullptr)
        return Err_appNull;
    // Held over both walks, so draw functions run under the lock.
    PalLock_enter(&scene->lock);
    UiRepaint r{};
    r.source = source;
    r.onlyDirty = onlyDirty;
    r.width = width;
    r.height = height;
    r.screen = {0, 0, width, height};
    RepaintWalk walk{&r};
    UiTree_walk(scene->tree, nullptr, UiWalk_prePost, drawPre, finishPane, &walk);
    // Marks are cleared after the whole paint walk, because dirtyHere reads the ancestors' marks
    // up to the last post visit. A mark set by a draw function during the walk is cleared too.
    // Hidden panes are skipped and keep theirs until they are shown and painted.
    UiTree_walk(scene->tree, nullptr, UiWalk_preOrder, clearDirty, nullptr, nullptr);
    Heap_free(r.waiting);
    PalLock_leave(&scene->lock);
    return r.error;
}

// Returns the user data of the topmost hit element and its ancestors, innermost first, in a new
// heap block that passes to the caller. Null with a count of 0 means no hit, no user data on the
// way up, or no memory.
void** UiScene_hitTest(UiScene* scene, std::int32_t x, std::int32_t y, std::int32_t* count)
{
    if (count != nullptr)
        *count = 0;
    if (scene == nullptr || count == nullptr)
        return nullptr;
    HitWalk walk{x, y, nullptr};
    UiTree_walk(scene->tree, nullptr, UiWalk_backToFront, hitVisit, nullptr, &walk);
    if (walk.hit == nullptr)
        return nullptr;
    // Counted first to size the block; the second climb must use the same test or the list would
    // not match it.
    std::int32_t n = 0;
    for (UiElement* e = walk.hit; e != nullptr; e = UiElement_parent(e))
        if (e->userData != nullptr)
            ++n;
    if (n == 0)
        return nullptr;
    auto* list = static_cast<void**>(Heap_alloc(sizeof(void*) * static_cast<std::size_t>(n)));
    if (list == nullptr)
        return nullptr;
    std::int32_t i = 0;
    for (UiElement* e = walk.hit; e != nullptr; e = UiElement_parent(e))
        if (e->userData != nullptr)
            list[i++] = e->userData;
    *count = n;
    return list;
}

void UiScene_tick(UiScene* scene, UiFrame* frame)
{
    if (scene != nullptr && frame != nullptr)
        UiTree_walk(scene->tree, nullptr, UiWalk_preOrder, tickVisit, nullptr, frame);
}

void UiScene_notify(UiScene* scene, UiElement* element, std::int32_t code)
{
    if (scene == nullptr || element == nullptr || element->node == nullptr)
        return;
    // The element itself is notified even when hidden; hidden descendants and what lies below them
    // are not.
    UiTree_walk(scene->tree, element->node, UiWalk_preOrder, notifyVisit, nullptr, &code);
    UiElement_markDirty(element);
}

void UiScene_markAlwaysRepaint(UiScene* scene)
{
    if (scene != nullptr)
        UiTree_walk(scene->tree, nullptr, UiWalk_preOrder, markAlwaysVisit, nullptr, nullptr);
}

std::int32_t UiScene_hasAlwaysRepaint(UiScene* scene)
{
    std::int32_t any = 0;
    if (scene != nullptr)
        UiTree_walk(scene->tree, nullptr, UiWalk_preOrder, hasAlwaysVisit, nullptr, &any);
    return any;
}

// ---------------------------------------------------------------------------
// Elements

ErrorNumber UiElement_init(UiElement* element, UiElement* parent)
{
    if (element == nullptr)
        return Err_appNull;
    // Wipes whatever the caller stored in the base before, but not the fields a kind has beyond
    // it. Such an element must not have a node already.
    std::memset(element, 0, sizeof(UiElement));
    element->node = UiNode_create(parent != nullptr ? parent->node : nullptr, element, elementDestroy);
    if (element->node == nullptr)
        return Err_outOfMemory;
    UiNode_setCallback(element->node, nodeEvent);
    // The callback was not yet set when the node was attached, so the pane is marked by hand.
    UiElement_markDirty(element);
    return Err_none;
}

UiElement* UiElement_create(EngineContext* ctx, UiElement* parent, std::int32_t x, std::int32_t y)
{
    auto* element = static_cast<UiElement*>(Heap_calloc(1, sizeof(UiElement)));
    if (element == nullptr)
        return nullptr;
    if (UiElement_init(element, parent) != Err_none) {
        Heap_free(element);
        return nullptr;
    }
    element->context = ctx;
    element->x = x;
    element->y = y;
    return element;
}

void UiElement_appendTo(UiElement* element, UiElement* parent)
{
    // The node's detaching and attached events mark the panes on both sides.
    if (element != nullptr && parent != nullptr)
        UiNode_appendChild(element->node, parent->node);
}

UiNode* UiElement_node(const UiElement* element)
{
    return element != nullptr ? element->node : nullptr;
}

UiElement* UiElement_parent(const UiElement* element)
{
    return element != nullptr ? elementOf(UiNode_parent(element->node)) : nullptr;
}

UiElement* UiElement_pane(const UiElement* element)
{
    // Starts with the element itself, so a pane is its own pane.
    for (const UiElement* e = element; e != nullptr; e = UiElement_parent(e))
        if (e->view != nullptr)
            return const_cast<UiElement*>(e);
    return nullptr;
}

void UiElement_setPosition(UiElement* element, std::int32_t x, std::int32_t y)
{
    if (element == nullptr || (element->x == x && element->y == y))
        return;
    element->x = x;
    element->y = y;
    // After the new values are stored, since the absolute position is summed from them.
    if (element->view != nullptr)
        tellViewPosition(element);
    UiElement_markDirty(element);
}

ErrorNumber UiElement_setClip(UiElement* element, const GfxRect* rect)
{
    if (element == nullptr || rect == nullptr)
        return Err_appNull;
    // The rectangle is copied into a block of the element's own, made at the first call. It is in
    // the element's coordinates, before its position is added. An equal one costs no repaint.
    if (element->clip == nullptr) {
        element->clip = static_cast<GfxRect*>(Heap_alloc(sizeof(GfxRect)));
        if (element->clip == nullptr)
            return Err_outOfMemory;
    } else if (Rect_equal(element->clip, rect)) {
        return Err_none;
    }
    *element->clip = *rect;
    UiElement_markDirty(element);
    return Err_none;
}

void UiElement_attachView(UiElement* element, View* view, std::int32_t owns)
{
    if (element == nullptr)
        return;
    element->view = view;
    element->ownsView = owns;
    if (view == nullptr)
        return;
    // The view missed earlier moves and visibility changes, so it is brought up to date here. When
    // owns is set, elementDestroy destroys it.
    tellViewPosition(element);
    std::int32_t visible = 0;
    UiNode_isVisible(element->node, &visible);
    (void)View_control(view, ViewControl_show, visible != 0 ? 1 : 0);
}

View* UiElement_getView(const UiElement* element)
{
    return element != nullptr ? element->view : nullptr;
}

void UiElement_geometry(UiElement* element, std::int32_t* x, std::int32_t* y, std::int32_t* width,
                        std::int32_t* height, std::int32_t* scaleX, std::int32_t* scaleY)
{
    // These defaults stand for an element that cannot report a size, and for null. The position is
    // the stored one, relative to the parent.
    std::int32_t w = 0, h = 0, sx = 0x10000, sy = 0x10000;
    if (element != nullptr && element->extent != nullptr)
        element->extent(element, &w, &h, &sx, &sy);
    if (x != nullptr)
        *x = element != nullptr ? element->x : 0;
    if (y != nullptr)
        *y = element != nullptr ? element->y : 0;
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
    if (scaleX != nullptr)
        *scaleX = sx;
    if (scaleY != nullptr)
        *scaleY = sy;
}

void UiElement_absolutePosition(const UiElement* element, std::int32_t* x, std::int32_t* y)
{
    // Summed in 64 bits so that large offsets that cancel out on the way do not overflow.
    std::int64_t ax = 0, ay = 0;
    for (const UiElement* e = element; e != nullptr; e = UiElement_parent(e)) {
        ax += e->x;
        ay += e->y;
    }
    if (x != nullptr)
        *x = static_cast<std::int32_t>(ax);
    if (y != nullptr)
        *y = static_cast<std::int32_t>(ay);
}

void UiElement_visibleRect(const UiElement* element, GfxRect* rect)
{
    if (rect == nullptr)
        return;
    GfxRect r{-kUnbounded, -kUnbounded, kUnbounded, kUnbounded};
    for (const UiElement* e = element; e != nullptr; e = UiElement_parent(e)) {
        // Clip first, then shift: the clip is in this element's coordinates, and adding the
        // position takes the result into the parent's. An element at (10, 5) with clip (0, 0, 100,
        // 50) in a parent at (20, 20) gives (30, 25, 130, 75).
        if (e->clip != nullptr)
            Rect_intersect(&r, e->clip);
        r.x0 += e->x;
        r.x1 += e->x;
        r.y0 += e->y;
        r.y1 += e->y;
    }
    *rect = r;
}

void UiElement_bounds(UiElement* element, GfxRect* rect)
{
    if (rect == nullptr)
        return;
    *rect = {0, 0, 0, 0};
    if (element == nullptr)
        return;
    BoundsWalk walk{};
    UiElement_absolutePosition(element, &walk.originX, &walk.originY);
    // Called directly, so the element counts even when hidden; below it the walk skips hidden
    // ones.
    boundsVisit(element, &walk);
    UiNode_walkSiblings(element->node->firstChild, UiWalk_preOrder, boundsVisit, nullptr, &walk);
    if (walk.any)
        *rect = walk.rect;
}

UiElement* UiElement_markDirty(UiElement* element)
{
    // Null for an element that is not yet under a pane; then no mark is kept, and the attached
    // event makes up for it later.
    UiElement* pane = UiElement_pane(element);
    if (pane != nullptr)
        pane->flags |= UiElementFlag_dirty;
    return pane;
}

void UiElement_setTick(UiElement* element, UiElementTickFn tick, void* arg)
{
    if (element == nullptr)
        return;
    element->tick = tick;
    element->tickArg = arg;
}

void UiElement_setShapeHit(UiElement* element, std::int32_t flag)
{
    if (element != nullptr)
        element->shapeHit = flag;
}

void UiElement_setUserData(UiElement* element, void* object)
{
    if (element != nullptr)
        element->userData = object;
}

ErrorNumber UiElement_addOwnedBlock(UiElement* element, void* block, std::int32_t freeOnFailure)
{
    if (element == nullptr)
        return Err_appNull;
    // The array grows by one entry per call. A stored block belongs to the element and is freed
    // with Heap_free at its end, so it must come from the same heap.
    auto* grown = static_cast<void**>(Heap_realloc(element->shapes, sizeof(void*) * (element->shapeCount + 1u)));
    if (grown == nullptr) {
        if (freeOnFailure != 0) {
            Heap_free(block);
            return Err_none;
        }
        return Err_outOfMemory;
    }
    element->shapes = grown;
    element->shapes[element->shapeCount++] = block;
    return Err_none;
}

ErrorNumber UiElement_addDestroyHook(UiElement* element, void (*function)(void*), void* arg)
{
    if (element == nullptr || function == nullptr)
        return Err_appNull;
    auto* hook = static_cast<UiDestroyHook*>(Heap_alloc(sizeof(UiDestroyHook)));
    if (hook == nullptr)
        return Err_outOfMemory;
    *hook = {function, arg, element->destroyHooks};
    element->destroyHooks = hook;
    return Err_none;
}

void UiElement_removeDestroyHook(UiElement* element, void (*function)(void*))
{
    if (element == nullptr)
        return;
    // Follows the links rather than the hooks, so removing the first needs no special case. The
    // argument is not compared: of several hooks with the same function, the newest goes.
    for (UiDestroyHook** at = &element->destroyHooks; *at != nullptr; at = &(*at)->next) {
        if ((*at)->function == function) {
            UiDestroyHook* gone = *at;
            *at = gone->next;
            Heap_free(gone);
            return;
        }
    }
}

std::int32_t UiElement_hitTest(UiElement* element, std::int32_t x, std::int32_t y)
{
    if (element == nullptr)
        return 0;
    GfxRect visible;
    UiElement_visibleRect(element, &visible);
    // Tested in the scene's coordinates, so a point cut off by an ancestor's clip misses even
    // inside the shape.
    if (Rect_containsPoint(&visible, x, y) == 0)
        return 0;
    std::int32_t ax = 0, ay = 0;
    UiElement_absolutePosition(element, &ax, &ay);
    x -= ax;
    y -= ay;
    if (element->shapeHit != 0) {
        if (element->shapeContains == nullptr)
            return 0;
        // Every block added with UiElement_addOwnedBlock is handed to shapeContains, so with shape
        // hits on they must all be shapes it understands.
        for (std::int32_t i = 0; i < element->shapeCount; ++i)
            if (element->shapeContains(element->shapes[i], x, y) != 0)
                return 1;
        return 0;
    }
    return element->hit != nullptr ? (element->hit(element, x, y) != 0 ? 1 : 0) : 0;
}

void UiElement_release(UiElement** element)
{
    if (element == nullptr || *element == nullptr)
        return;
    UiElement* e = *element;
    *element = nullptr;
    // Before the release, which may free the element and cuts the way to its pane.
    UiElement_markDirty(e);
    if (e->node == nullptr) {
        elementDestroy(e);
        return;
    }
    UiNode_release(e->node);
}

// ---------------------------------------------------------------------------
// Kinds

UiElement* UiDimmer_create(EngineContext* ctx, std::int32_t level, UiElement* parent)
{
    auto* d = static_cast<UiDimmer*>(Heap_calloc(1, sizeof(UiDimmer)));
    if (d == nullptr)
        return nullptr;
    if (UiElement_init(&d->base, parent) != Err_none) {
        Heap_free(d);
        return nullptr;
    }
    d->base.context = ctx;
    d->base.draw = dimmerDraw;
    d->level = level;
    return &d->base;
}

UiElement* UiBufferWindow_create(EngineContext* ctx, std::int32_t width, std::int32_t height, UiElement* parent)
{
    auto* w = static_cast<UiBufferWindow*>(Heap_calloc(1, sizeof(UiBufferWindow)));
    if (w == nullptr)
        return nullptr;
    if (UiElement_init(&w->base, parent) != Err_none) {
        Heap_free(w);
        return nullptr;
    }
    w->base.context = ctx;
    // Its picture comes from the buffer passed to each repaint, so no change of the element would
    // announce new content; UiScene_markAlwaysRepaint marks its pane instead. No extent is set, so
    // it adds nothing to bounds.
    w->base.flags |= UiElementFlag_alwaysRepaint;
    w->base.draw = bufferDraw;
    w->base.hit = bufferHit;
    w->width = width;
    w->height = height;
    return &w->base;
}

void UiBufferWindow_setSize(UiElement* element, std::int32_t width, std::int32_t height)
{
    // The draw function identifies the kind; the cast below is valid for buffer windows alone.
    if (element == nullptr || element->draw != bufferDraw)
        return;
    auto* w = reinterpret_cast<UiBufferWindow*>(element);
    w->width = width;
    w->height = height;
    UiElement_markDirty(element);
}

ErrorNumber UiRect_create(UiScene* scene, UiElement** element, UiElement* parent, const UiRectLook* look)
{
    if (element == nullptr || look == nullptr || scene == nullptr)
        return Err_appNull;
    *element = nullptr;
    // A range test that relies on filled being the lowest kind and filledOutline the highest.
    if (look->kind < UiRect_filled || look->kind > UiRect_filledOutline)
        return Err_badArgument;
    UiElement* main = nullptr;
    ErrorNumber e = makeRect(scene, parent, look->kind == UiRect_outline ? UiRect_outline : UiRect_filled, look, &main);
    if (e != Err_none)
        return e;
    if (look->kind == UiRect_filledOutline) {
        UiElement* line = nullptr;
        // As a child at (0, 0) the outline is drawn after the fill and therefore over it, and it
        // moves and hides with it.
        e = makeRect(scene, main, UiRect_outline, look, &line);
        if (e != Err_none) {
            UiElement_release(&main);
            return e;
        }
        // The outline lives and dies with the filled rectangle.
        UiNode_dropRef(line->node);
    }
    *element = main;
    return Err_none;
}
