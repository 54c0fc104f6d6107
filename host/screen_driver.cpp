// The screen drivers: engine views over the staging buffer, flushed into
// the screen image that the backend paints.
#include "host/screen_driver.h"

#include <algorithm>
#include <cstring>

#include "engine/render/view_registry.h"
#include "host/host.h"
#include "platform/heap.h"

namespace {

// Two engine views share one staging buffer: the engine draws there between begin and end, and
// flush copies the pixels, turned if needed, into the screen image and asks the backend to present
// them. Host_registerDisplays makes the shared HostScreen, and openDriver ties a view to its
// driver through the update, control and destroy callbacks. A driver's lock covers drawing and
// resizing, and imageLock covers the image; where both are needed the driver's lock is taken
// first. Closing the views must come before HostScreen_free, because driverClose still reads the
// screen record.
enum : std::uint32_t {
    Control_state = 0,
    Control_resize = 2,
    Control_restore = 3,
    Control_commit = 4,
};

// Clears the size along with the pointer, so ensureImage cannot match a stale size. The caller
// holds imageLock or is tearing the screen down.
void freeImage(HostScreen* s)
{
    Heap_free(s->image);
    s->image = nullptr;
    s->imageWidth = s->imageHeight = 0;
    s->imageStride = 0;
}

// The screen image of the window's client size (under imageLock). A new
// size keeps what the old image showed where the two overlap, so that the
// window shows the last frame until the next flush.
bool ensureImage(HostScreen* s)
{
    const std::int32_t w = s->host->workAreaWidth, h = s->host->workAreaHeight;
    if (s->image != nullptr && s->imageWidth == w && s->imageHeight == h)
        return true;
    // An empty client area drops the image altogether; callers take false to mean that there is
    // nothing to copy into.
    if (w < 1 || h < 1) {
        freeImage(s);
        return false;
    }
    const std::size_t stride = HostScreen_stride(w);
    auto* image = static_cast<std::uint16_t*>(Heap_calloc(stride, static_cast<std::size_t>(h)));
    if (image == nullptr) {
        freeImage(s);
        return false;
    }
    if (s->image != nullptr) {
        // Going from 240x320 to 320x240 keeps the top left 240x240 pixels; the rest stays zero
        // from the calloc. Rows are copied one by one because the two strides differ.
        const std::int32_t cw = std::min(w, s->imageWidth), ch = std::min(h, s->imageHeight);
        for (std::int32_t y = 0; y < ch; ++y)
            std::memcpy(reinterpret_cast<std::uint8_t*>(image) + stride * y,
                        reinterpret_cast<const std::uint8_t*>(s->image) + s->imageStride * y,
                        static_cast<std::size_t>(cw) * 2);
    }
    // The old image is released only after its rows were copied, and this also resets the size
    // fields, so the new ones must be set afterwards.
    freeImage(s);
    s->image = image;
    s->imageWidth = w;
    s->imageHeight = h;
    s->imageStride = stride;
    return true;
}

// Keeps a buffer that is already large enough, so a smaller view reuses it with its own stride.
// Growing does not carry the old pixels over: the new buffer starts zeroed.
bool ensureStaging(HostScreen* s, const View* view)
{
    const std::size_t needed = HostScreen_stride(view->width) * static_cast<std::size_t>(view->height);
    if (s->staging != nullptr && s->stagingBytes >= needed)
        return true;
    Heap_free(s->staging);
    // Zeroed before the allocation, so a failure leaves a null buffer with a size of 0 and the
    // next begin tries again.
    s->stagingBytes = 0;
    s->staging = static_cast<std::uint16_t*>(Heap_calloc(1, needed));
    if (s->staging == nullptr)
        return false;
    s->stagingBytes = needed;
    return true;
}

void freeStaging(HostScreen* s)
{
    Heap_free(s->staging);
    s->staging = nullptr;
    s->stagingBytes = 0;
}

// On success the lock stays held until endUpdate, which keeps a resize from freeing the staging
// buffer while the engine draws. With the driver disabled or no memory, drawBuffer stays null and
// the lock is given back at once.
void beginUpdate(ScreenDriver* d)
{
    PalLock_enter(&d->lock);
    HostScreen* s = d->screen;
    d->drawBuffer = nullptr;
    if (d->enabled != 0 && ensureStaging(s, d->view))
        d->drawBuffer = s->staging;
    if (d->drawBuffer == nullptr)
        PalLock_leave(&d->lock);
}

// A non-null drawBuffer is the sign that begin kept the lock. It is not cleared here, so each end
// must follow its own begin.
void endUpdate(ScreenDriver* d)
{
    if (d->drawBuffer != nullptr)
        PalLock_leave(&d->lock);
}

// Copies the whole view, not a dirty part. The size in pw and ph stays 0 when nothing was copied,
// and then the backend is not called.
void flush(ScreenDriver* d)
{
    HostScreen* s = d->screen;
    PalLock_enter(&d->lock);
    const View* v = d->view;
    if (d->enabled == 0 || s->staging == nullptr) {
        PalLock_leave(&d->lock);
        return;
    }
    PalLock_enter(&s->imageLock);
    std::int32_t px = 0, py = 0, pw = 0, ph = 0;
    if (ensureImage(s)) {
        const std::size_t srcStride = HostScreen_stride(v->width);
        switch (d->rotation) {
        case 0: {
            // Without rotation the copy is clipped to the smaller of view and image, so a window
            // that has just shrunk still gets its visible part.
            pw = std::min(v->width, s->imageWidth);
            ph = std::min(v->height, s->imageHeight);
            for (std::int32_t y = 0; y < ph; ++y)
                std::memcpy(reinterpret_cast<std::uint8_t*>(s->image) + s->imageStride * y,
                            reinterpret_cast<const std::uint8_t*>(s->staging) + srcStride * y,
                            static_cast<std::size_t>(pw) * 2);
            break;
        }
        case 1:
            // A turned view must fit whole, since the rotation routines do no clipping: a 320x240
            // view needs an image at least 240 wide and 320 high. Otherwise this flush copies
            // nothing.
            if (v->height <= s->imageWidth && v->width <= s->imageHeight) {
                ScreenDriver_rotateCounterClockwise(s->staging, srcStride, v->width, 0, 0, v->width, v->height,
                                                    s->image, s->imageStride);
                pw = v->height;
                ph = v->width;
            }
            break;
        case 2:
            if (v->height <= s->imageWidth && v->width <= s->imageHeight) {
                ScreenDriver_rotateClockwise(s->staging, srcStride, v->width, v->height, s->image, s->imageStride);
                pw = v->height;
                ph = v->width;
            }
            break;
        default: break;
        }
        ++s->flushes;
    }
    PalLock_leave(&s->imageLock);
    PalLock_leave(&d->lock);
    const HostBackend* b = s->host->backend;
    // Called with both locks released, so a backend that paints at once can take the image through
    // HostScreen_lockImage.
    if (pw > 0 && ph > 0 && b != nullptr && b->present != nullptr)
        b->present(b->data, px, py, pw, ph);
}

void driverUpdate(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    auto* d = static_cast<ScreenDriver*>(data);
    switch (phase) {
    case ViewUpdate_begin: beginUpdate(d); break;
    case ViewUpdate_end: endUpdate(d); break;
    case ViewUpdate_flush: flush(d); break;
    default: break;
    }
}

// The view's size for the window's client size: swapped when rotated.
void fitView(ScreenDriver* d)
{
    const std::int32_t w = d->screen->host->workAreaWidth, h = d->screen->host->workAreaHeight;
    // In a 240x320 window a turned view becomes 320x240, which fills the window exactly after the
    // quarter turn.
    d->view->width = d->rotation != 0 ? h : w;
    d->view->height = d->rotation != 0 ? w : h;
}

// Returns 1 for a code it handles and 0 for others. A resize remembers the old view size until
// restore puts it back or commit forgets it; a savedWidth of 0 means that nothing is remembered.
std::intptr_t driverControl(View* view, void* data, std::uint32_t code, std::uintptr_t argument)
{
    auto* d = static_cast<ScreenDriver*>(data);
    HostScreen* s = d->screen;
    switch (code) {
    case Control_state:
        // The answer is inverted: 0 is written for an enabled driver and 1 for a disabled one. A
        // zero argument asks for no answer.
        if (argument != 0)
            *reinterpret_cast<std::uint32_t*>(argument) = d->enabled == 0 ? 1 : 0;
        return 1;
    case Control_resize:
        if (s->host->workAreaWidth == s->host->workAreaHeight)
            return 1;
        PalLock_enter(&d->lock);
        d->savedWidth = view->width;
        d->savedHeight = view->height;
        fitView(d);
        // The next begin allocates staging for the new size. Until then flush finds no staging and
        // returns, so old pixels are never read with the new stride.
        freeStaging(s);
        PalLock_leave(&d->lock);
        return 1;
    case Control_restore:
        PalLock_enter(&d->lock);
        if (d->savedWidth != 0 && (d->savedWidth != view->width || d->savedHeight != view->height)) {
            freeStaging(s);
            view->width = d->savedWidth;
            view->height = d->savedHeight;
            d->savedWidth = d->savedHeight = 0;
        }
        PalLock_leave(&d->lock);
        return 1;
    case Control_commit:
        d->savedWidth = d->savedHeight = 0;
        return 1;
    default: return 0;
    }
}

void driverClose(View*, void* data)
{
    auto* d = static_cast<ScreenDriver*>(data);
    HostScreen* s = d->screen;
    // The slot is compared first because a driver can be closed without ever having been entered
    // there.
    if (s->drivers[d->index] == d) {
        s->drivers[d->index] = nullptr;
        s->views[d->index] = nullptr;
    }
    // Staging belongs to both drivers, so it goes only when the second slot is empty too.
    if (s->drivers[0] == nullptr && s->drivers[1] == nullptr)
        freeStaging(s);
    // Partial windows over this driver copy nowhere from now on.
    if (s->partialLockMade) {
        PalLock_enter(&s->partialLock);
        for (PartialWindow* p = s->partials; p != nullptr; p = p->next)
            if (p->parent == d)
                p->parent = nullptr;
        PalLock_leave(&s->partialLock);
    }
    if (d->lockMade)
        PalLock_destroy(&d->lock);
    Heap_free(d);
}

// The view gets its callbacks and data only after the last step that can fail, so a failed open
// leaves it with no pointer to the freed driver.
ErrorNumber openDriver(HostScreen* s, View* view, std::uint32_t index, ScreenDriver** out)
{
    *out = nullptr;
    auto* d = static_cast<ScreenDriver*>(Heap_calloc(1, sizeof(ScreenDriver)));
    if (d == nullptr)
        return Err_outOfMemory;
    HostState* h = s->host;
    d->view = view;
    d->screen = s;
    d->index = index;
    d->screenLandscape = h->startedLandscape != 0 ? 1 : 0;
    // A non-zero orientation code flips the starting shape: started landscape with code 1 in a
    // 640x480 window gives 0. A square window has no shape to flip.
    if (h->orientationCode != 0 && h->workAreaWidth != h->workAreaHeight)
        d->screenLandscape ^= 1;
    d->enabled = 1;
    if (PalLock_init(s->ctx, &d->lock) != Err_none) {
        Heap_free(d);
        return Err_lockInit;
    }
    d->lockMade = true;
    // Needs d->view and screenLandscape set, and must run before fitView, which chooses the view's
    // size by the rotation.
    ScreenDriver_setRotation(d, h->orientationCode, index);
    view->name = index == 1 ? "WinCE GX-L" : "WinCE GX-P";
    view->flags |= View_hostDriver | View_indirectPixels;
    view->resolution = 96;
    fitView(d);
    view->update = driverUpdate;
    view->destroy = driverClose;
    view->control = driverControl;
    view->data = d;
    // This is the address of the drawBuffer field, not of pixels, so begin can publish another
    // buffer without touching the view.
    view->pixels = &d->drawBuffer;
    view->pixelFormat = 4;
    *out = d;
    return Err_none;
}

}  // namespace

// Takes no lock itself: openDriver calls it before the driver is reachable, and
// Host_refreshDriverRotations holds the driver's lock.
void ScreenDriver_setRotation(ScreenDriver* driver, std::uint32_t orientationCode, std::uint32_t landscape)
{
    if (orientationCode == 1 || orientationCode == 2)
        driver->enabled = 1;
    const std::uint32_t kind = orientationCode <= 2 ? orientationCode : 0;
    // Codes above 2 count as 0. Code 2 on a landscape screen for the portrait driver gives 4 * 2 +
    // 2 * 1 + 0 = 10, the entry {1, 3}: a counter-clockwise turn with both orientation bits set.
    const std::uint32_t index = 4 * kind + 2 * driver->screenLandscape + (landscape != 0 ? 1 : 0);
    driver->rotation = ScreenDriver_rotations[index].rotation;
    driver->view->flags = (driver->view->flags & ~(3u << 10)) |
                          (static_cast<std::uint32_t>(ScreenDriver_rotations[index].orientationBits) << 10);
}

// Does nothing before the displays are registered. Only the rotation and the orientation bits
// change; the view's size waits for the resize control.
void Host_refreshDriverRotations(HostState* host)
{
    HostScreen* s = host->screen;
    if (s == nullptr)
        return;
    for (std::uint32_t i = 0; i < 2; ++i) {
        if (ScreenDriver* d = s->drivers[i]; d != nullptr) {
            // The screen's own shape stays what it was when the driver
            // opened: a window made wider than tall is a larger screen,
            // not a turned one, so the view the application draws on keeps
            // its rotation and takes the window's new size.
            PalLock_enter(&d->lock);
            ScreenDriver_setRotation(d, host->orientationCode, i);
            PalLock_leave(&d->lock);
        }
    }
}

ErrorNumber Host_registerDisplays(HostState* host, EngineContext* ctx)
{
    // The screen record is made once and kept for later calls. It is stored in the host only when
    // both locks exist, so a failure leaves no half-made record behind.
    if (host->screen == nullptr) {
        auto* s = static_cast<HostScreen*>(Heap_calloc(1, sizeof(HostScreen)));
        if (s == nullptr)
            return Err_outOfMemory;
        s->host = host;
        s->ctx = ctx;
        if (PalLock_init(ctx, &s->imageLock) != Err_none) {
            Heap_free(s);
            return Err_lockInit;
        }
        s->imageLockMade = true;
        if (PalLock_init(ctx, &s->partialLock) != Err_none) {
            PalLock_destroy(&s->imageLock);
            Heap_free(s);
            return Err_lockInit;
        }
        s->partialLockMade = true;
        host->screen = s;
    }
    HostScreen* s = host->screen;
    s->shownWidth = host->workAreaWidth.load();
    s->shownHeight = host->workAreaHeight.load();
    // One display failing does not stop the other. With one registered the result is Err_none, and
    // the error in last is dropped.
    ErrorNumber last = Err_none;
    int registered = 0;
    for (std::uint32_t index = 0; index < 2; ++index) {
        View* view = nullptr;
        ErrorNumber err = View_create(ctx, &view);
        if (err != Err_none) {
            last = err;
            continue;
        }
        ScreenDriver* d = nullptr;
        if ((err = openDriver(s, view, index, &d)) != Err_none) {
            View_destroy(view);
            last = err;
            continue;
        }
        // The slots are filled before the registry learns of the view; driverClose empties them
        // when it finds its own driver there.
        s->drivers[index] = d;
        s->views[index] = view;
        if ((err = ViewRegistry_add(ctx, view)) != Err_none) {
            View_destroy(view);
            last = err;
            continue;
        }
        ++registered;
    }
    return registered > 0 ? Err_none : (last != Err_none ? last : Err_outOfMemory);
}

// The update callback serves as the type tag: only views set up by openDriver carry driverUpdate,
// which makes the cast of data valid.
ScreenDriver* ScreenDriver_of(View* view)
{
    return view != nullptr && view->update == driverUpdate ? static_cast<ScreenDriver*>(view->data) : nullptr;
}

// The lock is held on return even when no image could be made, so the caller must check image for
// null and must unlock in either case.
void HostScreen_lockImage(HostScreen* screen)
{
    PalLock_enter(&screen->imageLock);
    (void)ensureImage(screen);
}

void HostScreen_unlockImage(HostScreen* screen)
{
    PalLock_leave(&screen->imageLock);
}

// Accepts null. The partial windows are detached before their list lock is destroyed, and the
// record itself goes last.
void HostScreen_free(HostScreen* screen)
{
    if (screen == nullptr)
        return;
    freeImage(screen);
    freeStaging(screen);
    // Partial windows still open are their callers': they outlive the
    // screen without it.
    for (PartialWindow* p = screen->partials; p != nullptr; p = p->next) {
        p->screen = nullptr;
        p->parent = nullptr;
    }
    screen->partials = nullptr;
    if (screen->partialLockMade)
        PalLock_destroy(&screen->partialLock);
    if (screen->imageLockMade)
        PalLock_destroy(&screen->imageLock);
    Heap_free(screen);
}
