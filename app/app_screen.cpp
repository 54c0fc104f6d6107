// The application screen: view choice, the application surface, the page
// buffer and its display, the frame painter, rotation and resize.
#include "app/app_screen.h"

#include <cstring>
#include <new>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/doc_set.h"
#include "app/ui/ui_scene.h"
#include "engine/dispman/dispman.h"
#include "engine/render/view_registry.h"
#include "fonts/font_engine.h"
#include "graphics/surface.h"
#include "platform/heap.h"
#include "platform/pal.h"

namespace {

constexpr std::uint32_t kPageBackground = 0xFF99806Au;

// View control codes of a resize.
enum : std::uint32_t {
    // A resize runs in two steps: the views are offered the rectangle with resize, and then hear
    // either commit, once the display has been retargeted, or revert, when a view refused or the
    // retarget failed.
    ViewControl_resize = 2,
    ViewControl_revert = 3,
    ViewControl_commit = 4,
};

bool isDriver(const View* view)
{
    return (view->flags & View_hostDriver) != 0;
}

// Offers view to slot: an empty slot takes it; a display driver beats a
// view that is not one; otherwise the larger preference wins.
void offer(View** slot, View* view)
{
    View* holder = *slot;
    if (holder == nullptr) {
        *slot = view;
        return;
    }
    // Preferences are compared only between two views of the same kind: a driver with preference 1
    // displaces another view with preference 9, and that view cannot win the slot back.
    if (isDriver(view) != isDriver(holder)) {
        if (isDriver(view))
            *slot = view;
        return;
    }
    // The comparison is strict, so with equal preferences the view offered first, the one with the
    // lower registry id, keeps the slot.
    if (view->preference > holder->preference)
        *slot = view;
}

bool selectView(View* view, std::uint32_t deselect)
{
    if (view == nullptr || view->select == nullptr)
        return true;
    return view->select(view, view->data, deselect) != 0;
}

// A surface over the view's pixels, made between its begin and end.
ErrorNumber makeSurface(EngineContext* ctx, View* view, GfxSurface** surface)
{
    *surface = nullptr;
    (void)View_beginUpdate(view);
    // The size, format and pixel pointer are read only after View_beginUpdate, and the update is
    // ended whether or not the surface was made, so begin and end stay paired. The caller owns the
    // surface that comes back.
    ErrorNumber err = GfxSurface_create(ctx, surface, view->width, view->height, view->pixelFormat, view->resolution,
                                        view->pixels,
                                        (view->flags & View_indirectPixels) != 0 ? std::uint32_t{GfxSurface_indirectPixels} : 0u);
    View_endUpdate(view);
    return err;
}

void destroySurface(View* view)
{
    if (view != nullptr) {
        GfxSurface_destroy(view->surface);
        view->surface = nullptr;
    }
}

// What an out-of-memory or unexplained failure becomes.
ErrorNumber orOne(ErrorNumber err)
{
    return err != Err_none ? err : Err_outOfMemory;
}

}  // namespace

std::int32_t AppScreen_attachView(AppObject* app, View* view)
{
    AppScreen* s = app->screen;
    GfxSurface* surface = nullptr;
    if (view == nullptr || makeSurface(app->engine, view, &surface) != Err_none) {
        destroySurface(s->currentView);
        s->currentView = nullptr;
        return 1;
    }
    GfxSurface_destroy(view->surface);
    view->surface = surface;
    s->currentView = view;
    s->width = view->width;
    s->height = view->height;
    return 0;
}

// Each stage, from view choice to text style, runs only while err is Err_none; a failure at any of
// them ends in one AppScreen_destroy call, which also clears app->screen.
ErrorNumber AppScreen_setUp(AppObject* app)
{
    if (app == nullptr)
        return Err_appNull;
    void* block = Heap_calloc(1, sizeof(AppScreen));
    if (block == nullptr)
        return Err_outOfMemory;
    // The record holds an atomic and a lock, so it is constructed in place over the heap block;
    // AppScreen_destroy matches this with an explicit destructor call followed by Heap_free.
    auto* s = new (block) AppScreen();
    app->screen = s;
    // In 16.16 fixed point 0x12000 is 73728 / 65536 = 1.125 across, against 0x10000 = 1.0 down.
    s->fontTransform = {0x12000, 0, 0, 0x10000, 0, 0};
    EngineContext* ctx = app->engine;
    const std::uint32_t count = ViewRegistry_count(ctx);
    ErrorNumber err = count == 0 ? Err_appNoView : Err_none;
    for (std::uint32_t id = 0; err == Err_none && id < count; ++id) {
        View* view = ViewRegistry_find(ctx, id);
        if (view == nullptr)
            continue;
        // Shape decides the slot: 480 x 800 goes to portrait, 800 x 480 to landscape. A square
        // view is offered to portrait while that slot is empty, and to landscape once another view
        // holds it, so two square views can fill both slots.
        if (view->width < view->height)
            offer(&s->portraitView, view);
        else if (view->width > view->height)
            offer(&s->landscapeView, view);
        else if (s->portraitView == nullptr || s->portraitView == view)
            offer(&s->portraitView, view);
        else
            offer(&s->landscapeView, view);
    }
    View* chosen = nullptr;
    if (err == Err_none) {
        // When the wanted shape has no view the other one is used and the wish is corrected to
        // match: with wantedLandscape 1 and only a portrait view, chosen is the portrait view and
        // wantedLandscape becomes 0. app->landscape then starts out equal to it.
        if (app->wantedLandscape != 0) {
            chosen = s->landscapeView != nullptr ? s->landscapeView : s->portraitView;
            app->wantedLandscape = s->landscapeView != nullptr ? 1 : 0;
        } else {
            chosen = s->portraitView != nullptr ? s->portraitView : s->landscapeView;
            app->wantedLandscape = s->portraitView != nullptr ? 0 : 1;
        }
        if (chosen == nullptr)
            err = Err_appNoView;
        app->landscape = app->wantedLandscape;
    }
    if (err == Err_none && !selectView(chosen, 0))
        err = Err_outOfMemory;
    if (err == Err_none) {
        s->resolution = chosen->resolution;
        app->screenWidth = chosen->width;
        app->screenHeight = chosen->height;
        s->textOptions[0] = 0;
        s->textOptions[1] = 0;
        s->textOptions[2] = 255;
        s->textOptions[3] = 0;
        if (AppScreen_attachView(app, chosen) != 0)
            err = Err_outOfMemory;
    }
    if (err == Err_none) {
        const char16_t* families[] = {u"tahoma"};
        err = FontEngine_openFont(ctx, families, 1, 3, &s->fontTransform, &s->uiFont);
    }
    if (err == Err_none) {
        s->defaultStyle = static_cast<UiTextStyle*>(Heap_calloc(1, sizeof(UiTextStyle)));
        if (s->defaultStyle == nullptr) {
            err = Err_outOfMemory;
        } else {
            *s->defaultStyle = UiTextStyle_make(s->uiFont, 0, 0, s->resolution);
            for (int i = 0; i < 4; ++i)
                s->defaultStyle->options[i] = s->textOptions[i];
            s->defaultStyle->alignX = UiAlign_centre;
            s->defaultStyle->alignY = UiAlign_middle;
        }
    }
    if (err != Err_none) {
        AppScreen_destroy(app);
        return orOne(err);
    }
    return Err_none;
}

// Hands out a copy, so a caller may alter its style without touching the shared default.
void AppScreen_defaultTextStyle(UiTextStyle* style, const AppObject* app)
{
    if (style == nullptr)
        return;
    if (app == nullptr || app->screen == nullptr || app->screen->defaultStyle == nullptr) {
        *style = UiTextStyle{};
        return;
    }
    *style = *app->screen->defaultStyle;
}

// Needs AppScreen_setUp to have run, for the views, the resolution and the screen size. The lock
// and the buffer are made only if absent; if a later step fails they stay in the record, where
// AppScreen_destroyDisplay releases them.
ErrorNumber AppScreen_createBufferView(AppObject* app)
{
    if (app == nullptr || app->screen == nullptr)
        return Err_appNull;
    AppScreen* s = app->screen;
    EngineContext* ctx = app->engine;
    if (!s->lockMade) {
        ERR_TRY(PalLock_init(ctx, &s->lock));
        s->lockMade = true;
    }
    if (s->buffer == nullptr) {
        // Sizing by the largest size lets later rotations and resizes reuse the buffer. A maximum
        // of 0 falls back to the current screen dimension, each axis by itself.
        const View* sizing = s->portraitView != nullptr ? s->portraitView : s->landscapeView;
        std::int32_t w = sizing != nullptr ? sizing->maxWidth : 0;
        std::int32_t h = sizing != nullptr ? sizing->maxHeight : 0;
        if (w == 0)
            w = app->screenWidth;
        if (h == 0)
            h = app->screenHeight;
        // Rows are padded to four bytes: 481 pixels take 962 bytes, and (962 + 3) & ~3 gives 964.
        s->bufferSize = AppScreen_rowBytes(w) * static_cast<std::size_t>(h);
        s->buffer = static_cast<std::uint8_t*>(Heap_alloc(s->bufferSize));
        if (s->buffer == nullptr) {
            s->bufferSize = 0;
            return Err_outOfMemory;
        }
    }
    std::memset(s->buffer, 0, s->bufferSize);
    View* view = nullptr;
    ERR_TRY(View_create(ctx, &view));
    view->name = "PageBuffer";
    view->id = 0;
    view->flags = 0;
    view->pixelFormat = PixelFormat_rgb565;
    view->resolution = s->resolution;
    view->width = app->screenWidth;
    view->height = app->screenHeight;
    view->pixels = s->buffer;
    view->update = AppScreen_onPageViewUpdate;
    view->data = app;
    s->pageView = view;
    ErrorNumber err = Dispman_createDisplay(ctx, &s->display, view, nullptr, kPageBackground, nullptr);
    if (err != Err_none) {
        View_destroy(view);
        s->pageView = nullptr;
        return err;
    }
    Dispman_getDisplayDocument(s->display, &s->displayDocument, &s->displayRoot);
    return Err_none;
}

// Flush only raises an atomic flag and wakes the application, since the painting belongs to
// AppScreen_repaint. Begin must take the lock the painter holds during its copy, so the updater
// waits there until the copy is finished.
void AppScreen_onPageViewUpdate(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    auto* app = static_cast<AppObject*>(data);
    AppScreen* s = app != nullptr ? app->screen : nullptr;
    if (s == nullptr)
        return;
    if (phase == ViewUpdate_flush) {
        s->fullRepaintRequested.store(1);
        App_wake(app);
        return;
    }
    if (!s->lockMade)
        return;
    PalLock_enter(&s->lock);
    s->displayBusy = phase == ViewUpdate_begin ? 1 : 0;
    PalLock_leave(&s->lock);
}

ErrorNumber AppScreen_repaint(AppObject* app, std::int32_t onlyDirty)
{
    if (app == nullptr || app->screen == nullptr || app->sizeChanged != 0)
        return Err_none;
    AppScreen* s = app->screen;
    if (app->identPage != nullptr) {
        // The identity page draws into the view itself.
        (void)View_beginUpdate(s->currentView);
        View_endUpdate(s->currentView);
        View_flush(s->currentView);
        return Err_none;
    }
    UiScene* scene = app->uiRoot;
    if (scene == nullptr || s->currentView == nullptr)
        return Err_none;
    // Taking and clearing the request in one atomic step means that a flush arriving after this
    // point is kept for the next frame. The null checks above come first, so an early return there
    // does not consume it.
    const bool flushed = s->fullRepaintRequested.exchange(0) != 0;
    if (flushed)
        UiScene_markAlwaysRepaint(scene);
    bool locked = false;
    if (UiScene_hasAlwaysRepaint(scene) != 0 && s->lockMade) {
        PalLock_enter(&s->lock);
        if (s->displayBusy != 0) {
            PalLock_leave(&s->lock);
            // The flushed drawing is not on the screen yet: the request
            // stays for the next frame.
            if (flushed)
                s->fullRepaintRequested.store(1);
            return Err_none;
        }
        locked = true;
    }
    UiElement_attachView(app->elements[0], s->currentView, 0);
    // Reached only past the busy check, so a skipped frame leaves forceFullRepaint set for the
    // next one.
    if (s->forceFullRepaint != 0) {
        onlyDirty = 0;
        s->forceFullRepaint = 0;
    }
    ErrorNumber err = UiScene_repaint(scene, s->width, s->height, s->buffer, onlyDirty);
    if (locked) {
        PalLock_leave(&s->lock);
        // Only a frame painted under the lock has copied the page buffer, so only then is the
        // document set told that its content was displayed.
        if (app->documents != nullptr)
            DocumentSet_markDisplayed(app->documents->set);
    }
    (void)err;  // a frame that failed to draw is drawn again by the next one
    return Err_none;
}

// Everything that can fail comes before the screen record changes: the new surface, the new buffer
// and the display's retarget. The page view's old size and pixels are kept for the rollback until
// then; afterwards there are only releases and assignments.
ErrorNumber AppScreen_retarget(AppObject* app, std::int32_t keepBuffer)
{
    if (app == nullptr || app->screen == nullptr)
        return Err_appNull;
    AppScreen* s = app->screen;
    EngineContext* ctx = app->engine;
    View* view = app->landscape != 0 ? s->landscapeView : s->portraitView;
    if (view == nullptr)
        return Err_appNoView;
    GfxSurface* surface = nullptr;
    ERR_TRY(makeSurface(ctx, view, &surface));
    // The old buffer serves when the rows come out whole and it is large
    // enough for the view (a rotation between views of different areas
    // would otherwise write past it).
    const std::size_t needed = AppScreen_rowBytes(view->width) * static_cast<std::size_t>(view->height);
    // A resize (keepBuffer 0) may keep the buffer only if the view states a maximum in both axes;
    // either way both sides must be multiples of four. A 480 x 272 view needs 960 * 272 = 261120
    // bytes, so a buffer made for 480 x 800, 768000 bytes, is kept.
    const bool maySkip = keepBuffer != 0 || (view->maxWidth != 0 && view->maxHeight != 0);
    const bool keep = maySkip && view->width % 4 == 0 && view->height % 4 == 0 && s->buffer != nullptr &&
                      needed <= s->bufferSize;
    std::uint8_t* buffer = s->buffer;
    std::size_t bufferSize = s->bufferSize;
    if (!keep) {
        bufferSize = needed;
        buffer = static_cast<std::uint8_t*>(Heap_alloc(bufferSize == 0 ? 1 : bufferSize));
        if (buffer == nullptr) {
            GfxSurface_destroy(surface);
            return Err_outOfMemory;
        }
        std::memset(buffer, 0xFF, bufferSize);
    }
    View* page = s->pageView;
    const std::int32_t oldWidth = page != nullptr ? page->width : 0;
    const std::int32_t oldHeight = page != nullptr ? page->height : 0;
    void* oldPixels = page != nullptr ? page->pixels : nullptr;
    ErrorNumber err = Err_none;
    if (page != nullptr) {
        // Under the screen lock: the updater may be between begin and end.
        if (s->lockMade)
            PalLock_enter(&s->lock);
        page->width = view->width;
        page->height = view->height;
        page->pixels = buffer;
        if (s->lockMade)
            PalLock_leave(&s->lock);
        // The front view ends its pan at once (the display manager keeps
        // it within the new size on the next full rendering).
        if (app->documents != nullptr)
            DocumentSet_pan(app->documents->set, 0, 0, 0, 2);
        err = s->display != nullptr ? Dispman_retargetDisplay(ctx, s->display, page, nullptr) : Err_none;
    }
    if (err != Err_none) {
        if (s->lockMade)
            PalLock_enter(&s->lock);
        page->width = oldWidth;
        page->height = oldHeight;
        page->pixels = oldPixels;
        if (s->lockMade)
            PalLock_leave(&s->lock);
        GfxSurface_destroy(surface);
        if (buffer != s->buffer)
            Heap_free(buffer);
        return orOne(err);
    }
    if (s->currentView != nullptr && s->currentView != view)
        destroySurface(s->currentView);
    if (buffer != s->buffer) {
        Heap_free(s->buffer);
        s->buffer = buffer;
        s->bufferSize = bufferSize;
    }
    GfxSurface_destroy(view->surface);
    view->surface = surface;
    s->currentView = view;
    s->width = app->screenWidth = view->width;
    s->height = app->screenHeight = view->height;
    s->forceFullRepaint = 1;
    // Rotations pass keepBuffer 1 and skip this check. With wantedLandscape 0 and a resize that
    // made the portrait view 800 x 480, shapeLandscape is 1: the slots are swapped and both
    // orientation fields become 1, so app->landscape again selects the current view. A square view
    // changes nothing.
    if (keepBuffer == 0 && s->landscapeView != nullptr && s->portraitView != nullptr &&
        view->width != view->height) {
        const std::uint32_t shapeLandscape = view->width > view->height ? 1 : 0;
        if (shapeLandscape != (app->wantedLandscape != 0 ? 1u : 0u)) {
            // The system turned the screen under the drivers.
            View* t = s->landscapeView;
            s->landscapeView = s->portraitView;
            s->portraitView = t;
            const std::uint32_t turned = app->wantedLandscape != 0 ? 0 : 1;
            app->wantedLandscape = turned;
            app->landscape = turned;
        }
    }
    return Err_none;
}

// Both views must exist to turn; with one missing the result is Err_none and *done stays 0, so
// callers have to look at done. AppScreen_retarget goes by app->landscape and not by toLandscape,
// so the two must name the same orientation.
ErrorNumber AppScreen_rotate(AppObject* app, std::int32_t toLandscape, std::int32_t* done)
{
    if (done != nullptr)
        *done = 0;
    if (app == nullptr || app->screen == nullptr)
        return Err_appNull;
    AppScreen* s = app->screen;
    if (s->landscapeView == nullptr || s->portraitView == nullptr)
        return Err_none;
    View* target = toLandscape != 0 ? s->landscapeView : s->portraitView;
    View* other = toLandscape != 0 ? s->portraitView : s->landscapeView;
    // The target is selected first and the other view released only after the display has moved,
    // so a failed retarget just gives the target up again and the other view was never deselected.
    if (!selectView(target, 0))
        return Err_outOfMemory;
    ErrorNumber err = AppScreen_retarget(app, 1);
    if (err != Err_none) {
        (void)selectView(target, 1);
        return err;
    }
    if (done != nullptr)
        *done = 1;
    (void)selectView(other, 1);
    return Err_none;
}

namespace {

// The control answer of a view to code; a missing view or callback accepts.
bool viewAccepts(View* view, std::uint32_t code, const AppScreenRect* rect)
{
    if (view == nullptr || view->control == nullptr)
        return true;
    return View_control(view, code, reinterpret_cast<std::uintptr_t>(rect)) != 0;
}

}  // namespace

// The views are asked before the retarget because AppScreen_retarget reads their width and height.
// If the portrait view refuses, the landscape view is not asked at all, yet the revert below still
// goes to it, so a view's revert has to cope with no preceding resize.
ErrorNumber AppScreen_resizeViews(AppObject* app, const AppScreenRect* rect)
{
    if (app == nullptr || app->screen == nullptr || rect == nullptr)
        return Err_appNull;
    AppScreen* s = app->screen;
    ErrorNumber err = Err_outOfMemory;
    if (viewAccepts(s->portraitView, ViewControl_resize, rect) &&
        viewAccepts(s->landscapeView, ViewControl_resize, rect)) {
        err = AppScreen_retarget(app, 0);
        if (err == Err_none)
            return Err_none;
    }
    // A view that cannot go back to its old size leaves a screen of no
    // known size: the platform ends the process.
    if (!viewAccepts(s->portraitView, ViewControl_revert, nullptr) ||
        !viewAccepts(s->landscapeView, ViewControl_revert, nullptr))
        Pal_fatalHook(Err_appCannotResize);
    return err;
}

ErrorNumber AppScreen_applyResize(AppObject* app, const AppScreenRect* rect)
{
    if (app == nullptr || app->screen == nullptr || rect == nullptr)
        return Err_appNull;
    AppScreen* s = app->screen;
    const bool portraitCan = s->portraitView != nullptr && s->portraitView->control != nullptr;
    const bool landscapeCan = s->landscapeView != nullptr && s->landscapeView->control != nullptr;
    if (!portraitCan && !landscapeCan)
        return Err_appCannotResize;
    // Only the size counts, not the position: on an 800 x 480 screen both 0, 0, 800, 480 and 10,
    // 10, 810, 490 are the current size.
    if (rect->x1 - rect->x0 == s->width && rect->y1 - rect->y0 == s->height)
        return Err_appSameSize;
    ErrorNumber err = AppScreen_resizeViews(app, rect);
    if (err == Err_none) {
        if (!viewAccepts(s->portraitView, ViewControl_commit, rect) ||
            !viewAccepts(s->landscapeView, ViewControl_commit, rect))
            Pal_fatalHook(Err_appCannotResize);
        return Err_none;
    }
    // AppScreen_retarget writes width and height only on success, so these still hold the size in
    // force before the request.
    std::uint32_t size[2] = {static_cast<std::uint32_t>(s->width), static_cast<std::uint32_t>(s->height)};
    (void)App_callHost(HostCode_resizeRefused, size, app);
    return err;
}

// Goes from user to used: the display renders into the page view, the page view points at the
// buffer, and the lock, which the view's update callback takes, goes last. With freeBuffer 0 the
// buffer and its size stay for the next AppScreen_createBufferView.
void AppScreen_destroyDisplay(AppObject* app, std::int32_t freeBuffer)
{
    if (app == nullptr || app->screen == nullptr)
        return;
    AppScreen* s = app->screen;
    Dispman_destroyDisplay(app->engine, &s->display);
    s->displayDocument = nullptr;
    s->displayRoot = nullptr;
    View_destroy(s->pageView);
    s->pageView = nullptr;
    if (freeBuffer != 0) {
        Heap_free(s->buffer);
        s->buffer = nullptr;
        s->bufferSize = 0;
    }
    if (s->lockMade) {
        PalLock_destroy(&s->lock);
        s->lockMade = false;
    }
}

// Releases what the screen made itself; the portrait and landscape views come from the registry
// and are not destroyed.
void AppScreen_destroy(AppObject* app)
{
    if (app == nullptr || app->screen == nullptr)
        return;
    AppScreen* s = app->screen;
    destroySurface(s->currentView);
    Heap_free(s->defaultStyle);
    FontEngine_closeFont(s->uiFont);
    // A display still standing goes first; its buffer with it.
    AppScreen_destroyDisplay(app, 1);
    s->~AppScreen();
    Heap_free(s);
    app->screen = nullptr;
}

// The code sits in bits 10 and 11 of the flags: 0x0400 gives 1 and 0x0C00 gives 3. It is 0 without
// a screen or a view.
std::uint32_t AppScreen_rotationCode(const AppObject* app)
{
    if (app == nullptr || app->screen == nullptr)
        return 0;
    const View* view = app->landscape != 0 ? app->screen->landscapeView : app->screen->portraitView;
    return view != nullptr ? (view->flags >> 10) & 3 : 0;
}
