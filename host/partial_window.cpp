// Partial windows: off-screen bitmaps over an unrotated screen driver's
// window. The engine draws into a partial window's own pixels; its flush
// copies them onto the screen image at the window's position and re-copies
// the partial windows stacked above it, so that the stack stays ordered.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/render/view_registry.h"
#include "graphics/bitmap.h"
#include "graphics/surface.h"
#include "host/host.h"
#include "host/screen_driver.h"
#include "platform/heap.h"

namespace {

enum : std::uint32_t {
    Control_resize = 2,
    Control_restore = 3,
    Control_commit = 4,
    Control_move = 5,
    Control_show = 6,
};

bool overlaps(const PartialWindow* a, const PartialWindow* b)
{
    // In 64 bits: a place may be anywhere in 32.
    const std::int64_t aw = a->bitmap != nullptr ? a->bitmap->width : 0;
    const std::int64_t ah = a->bitmap != nullptr ? a->bitmap->height : 0;
    const std::int64_t bw = b->bitmap != nullptr ? b->bitmap->width : 0;
    const std::int64_t bh = b->bitmap != nullptr ? b->bitmap->height : 0;
    const std::int64_t ax = a->x, ay = a->y, bx = b->x, by = b->y;
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

// The bitmap and the surface over it, for a view of width x height.
ErrorNumber makePixels(EngineContext* ctx, std::int32_t width, std::int32_t height, std::uint32_t resolution,
                       GfxBitmap** bitmap, GfxSurface** surface)
{
    *bitmap = nullptr;
    *surface = nullptr;
    if (width < 1 || height < 1)
        return Err_badArgument;
    ErrorNumber err = GfxBitmap_create(bitmap, width, height, PixelFormat_rgb565, resolution);
    if (err == Err_none && (err = GfxSurface_createForBitmap(ctx, surface, *bitmap)) != Err_none) {
        GfxBitmap_release(*bitmap);
        *bitmap = nullptr;
    }
    return err;
}

// Points the view at the record's current bitmap and surface.
void showPixels(PartialWindow* p)
{
    p->view->width = p->bitmap->width;
    p->view->height = p->bitmap->height;
    p->view->pixels = p->bitmap->pixels;
    p->view->surface = p->surface;
}

void clearSaved(PartialWindow* p)
{
    p->savedBitmap = nullptr;
    p->savedSurface = nullptr;
    p->savedX = p->savedY = p->savedWidth = p->savedHeight = 0;
    p->resizePending = 0;
}

// Takes back the pixels and position from before a resize that changed
// the size; the saved state is cleared in any case.
void restoreSaved(PartialWindow* p)
{
    if (p->savedBitmap != nullptr) {
        GfxSurface_destroy(p->surface);
        GfxBitmap_release(p->bitmap);
        p->bitmap = p->savedBitmap;
        p->surface = p->savedSurface;
        p->x = p->savedX;
        p->y = p->savedY;
        showPixels(p);
    }
    clearSaved(p);
}

// A new size and position: the current pixels are kept as the saved state
// until commit or restore. 1 when taken, 0 when it could not be made.
std::intptr_t resize(PartialWindow* p, const std::int32_t* rect)
{
    // A resize that was never committed is given up first.
    restoreSaved(p);
    const std::int32_t x = rect[1], y = rect[2];
    const std::int64_t w64 = static_cast<std::int64_t>(rect[3]) - rect[1];
    const std::int64_t h64 = static_cast<std::int64_t>(rect[4]) - rect[2];
    if (w64 == p->bitmap->width && h64 == p->bitmap->height) {
        p->savedWidth = p->bitmap->width;
        p->savedHeight = p->bitmap->height;
        return 1;
    }
    if (w64 < 1 || h64 < 1 || w64 > INT32_MAX || h64 > INT32_MAX)
        return 0;
    p->savedBitmap = p->bitmap;
    p->savedSurface = p->surface;
    p->savedX = p->x;
    p->savedY = p->y;
    p->savedWidth = p->bitmap->width;
    p->savedHeight = p->bitmap->height;
    p->resizePending = 1;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    if (makePixels(p->view->owner, static_cast<std::int32_t>(w64), static_cast<std::int32_t>(h64),
                   p->view->resolution, &bitmap, &surface) != Err_none) {
        clearSaved(p);
        return 0;
    }
    p->bitmap = bitmap;
    p->surface = surface;
    p->x = x;
    p->y = y;
    showPixels(p);
    return 1;
}

void commit(PartialWindow* p)
{
    if (p->savedBitmap != nullptr) {
        GfxSurface_destroy(p->savedSurface);
        GfxBitmap_release(p->savedBitmap);
    }
    clearSaved(p);
}

// Hides p and re-copies every partial window it overlapped, whatever its z.
void exposeOthers(PartialWindow* p)
{
    p->visible = 0;
    HostScreen* s = p->screen;
    if (s == nullptr)
        return;
    PalLock_enter(&s->partialLock);
    for (PartialWindow* o = s->partials; o != nullptr; o = o->next)
        if (o != p && overlaps(o, p))
            PartialWindow_blit(o);
    PalLock_leave(&s->partialLock);
}

void partialUpdate(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    auto* p = static_cast<PartialWindow*>(data);
    switch (phase) {
    case ViewUpdate_begin: PalLock_enter(&p->lock); break;
    case ViewUpdate_end: PalLock_leave(&p->lock); break;
    case ViewUpdate_flush:
        if (p->resizePending != 0 || p->screen == nullptr)
            break;
        p->flushed = 1;
        PalLock_enter(&p->screen->partialLock);
        PartialWindow_blit(p);
        PalLock_leave(&p->screen->partialLock);
        break;
    default: break;
    }
}

// The list lock around a change of a window's pixels or place: another
// window's blit may be copying this one meanwhile. Taken before the
// window's own lock, as everywhere.
void lockChange(PartialWindow* p)
{
    if (p->screen != nullptr)
        PalLock_enter(&p->screen->partialLock);
    PalLock_enter(&p->lock);
}

void unlockChange(PartialWindow* p)
{
    PalLock_leave(&p->lock);
    if (p->screen != nullptr)
        PalLock_leave(&p->screen->partialLock);
}

std::intptr_t partialControl(View*, void* data, std::uint32_t code, std::uintptr_t argument)
{
    auto* p = static_cast<PartialWindow*>(data);
    std::intptr_t result = 0;
    switch (code) {
    case Control_resize:
        if (argument == 0)
            return 0;
        lockChange(p);
        result = resize(p, reinterpret_cast<const std::int32_t*>(argument));
        unlockChange(p);
        return result;
    case Control_restore:
        lockChange(p);
        restoreSaved(p);
        unlockChange(p);
        return 1;
    case Control_commit:
        lockChange(p);
        commit(p);
        unlockChange(p);
        return 1;
    case Control_move:
        if (argument != 0) {
            const auto* point = reinterpret_cast<const std::int32_t*>(argument);
            lockChange(p);
            p->x = point[0];
            p->y = point[1];
            unlockChange(p);
        }
        return 1;
    case Control_show:
        if (argument != 0) {
            lockChange(p);
            p->visible = 1;
            unlockChange(p);
        } else {
            exposeOthers(p);
        }
        return 0;
    default: return 0;
    }
}

void partialClose(View*, void* data)
{
    auto* p = static_cast<PartialWindow*>(data);
    if (p == nullptr)
        return;
    exposeOthers(p);
    if (HostScreen* s = p->screen; s != nullptr) {
        PalLock_enter(&s->partialLock);
        for (PartialWindow** link = &s->partials; *link != nullptr; link = &(*link)->next) {
            if (*link == p) {
                *link = p->next;
                break;
            }
        }
        PalLock_leave(&s->partialLock);
    }
    if (p->savedBitmap != nullptr) {
        GfxSurface_destroy(p->savedSurface);
        GfxBitmap_release(p->savedBitmap);
    }
    GfxSurface_destroy(p->surface);
    GfxBitmap_release(p->bitmap);
    if (p->view != nullptr)
        p->view->surface = nullptr;
    if (p->lockMade)
        PalLock_destroy(&p->lock);
    Heap_free(p);
}

}  // namespace

PartialWindow* PartialWindow_of(View* view)
{
    return view != nullptr && view->update == partialUpdate ? static_cast<PartialWindow*>(view->data) : nullptr;
}

void PartialWindow_blit(PartialWindow* p)
{
    HostScreen* s = p->screen;
    ScreenDriver* d = p->parent;
    if (p->visible == 0 || p->flushed == 0 || s == nullptr || d == nullptr || p->bitmap == nullptr)
        return;
    std::int32_t dx = 0, dy = 0, w = 0, h = 0;
    PalLock_enter(&d->lock);
    HostScreen_lockImage(s);
    if (s->image != nullptr) {
        // Clipped at every edge of the screen; a window partly off its left
        // or top edge is copied from the first column and row on screen.
        const std::int64_t sx = p->x < 0 ? -static_cast<std::int64_t>(p->x) : 0;
        const std::int64_t sy = p->y < 0 ? -static_cast<std::int64_t>(p->y) : 0;
        dx = std::max(p->x, 0);
        dy = std::max(p->y, 0);
        w = static_cast<std::int32_t>(std::max<std::int64_t>(
            0, std::min<std::int64_t>(p->bitmap->width - sx, std::int64_t{s->imageWidth} - dx)));
        h = static_cast<std::int32_t>(std::max<std::int64_t>(
            0, std::min<std::int64_t>(p->bitmap->height - sy, std::int64_t{s->imageHeight} - dy)));
        for (std::int32_t row = 0; row < h && w > 0; ++row)
            std::memcpy(reinterpret_cast<std::uint8_t*>(s->image) + s->imageStride * (dy + row) + 2 * dx,
                        p->bitmap->pixels + static_cast<std::size_t>(p->bitmap->stride) * (sy + row) + 2 * sx,
                        static_cast<std::size_t>(w) * 2);
    }
    HostScreen_unlockImage(s);
    PalLock_leave(&d->lock);
    const HostBackend* b = s->host->backend;
    if (w > 0 && h > 0 && b != nullptr && b->present != nullptr)
        b->present(b->data, dx, dy, w, h);
    for (PartialWindow* o = s->partials; o != nullptr; o = o->next)
        if (o != p && o->z > p->z && overlaps(o, p))
            PartialWindow_blit(o);
}

View* Host_createPartialWindow(View* parent, std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t height, std::uint32_t id)
{
    ScreenDriver* d = ScreenDriver_of(parent);
    if (d == nullptr || d->rotation != 0 || d->screen == nullptr || !d->screen->partialLockMade)
        return nullptr;
    HostScreen* s = d->screen;
    View* view = nullptr;
    if (View_create(parent->owner, &view) != Err_none)
        return nullptr;
    auto* p = static_cast<PartialWindow*>(Heap_calloc(1, sizeof(PartialWindow)));
    if (p == nullptr) {
        View_destroy(view);
        return nullptr;
    }
    // The new view starts as a copy of its parent's record (format,
    // resolution, owner), then takes its own pixels and slots.
    *view = *parent;
    view->name = "PartialWindow";
    view->flags &= ~View_indirectPixels;
    view->creatorWord = id;
    view->id = 0;
    view->preference = 0;
    view->maxWidth = view->maxHeight = 0;
    view->select = nullptr;
    view->update = partialUpdate;
    view->destroy = partialClose;
    view->control = partialControl;
    view->data = p;
    view->surface = nullptr;
    view->pixels = nullptr;
    view->width = width;
    view->height = height;
    p->view = view;
    p->x = x;
    p->y = y;
    p->visible = 1;
    p->flushed = 0;
    if (makePixels(parent->owner, width, height, parent->resolution, &p->bitmap, &p->surface) != Err_none ||
        PalLock_init(parent->owner, &p->lock) != Err_none) {
        View_destroy(view);  // closes p
        return nullptr;
    }
    p->lockMade = true;
    showPixels(p);
    PalLock_enter(&s->partialLock);
    p->screen = s;
    p->parent = d;
    p->z = s->partialCounter++;
    PartialWindow** link = &s->partials;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = p;
    PalLock_leave(&s->partialLock);
    return view;
}
