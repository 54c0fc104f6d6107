// Display manager: its record, settings, set-up and teardown, displays and
// their host documents, the host's screen size, the coordinate functions,
// the event listeners and the display hooks.
#include "engine/dispman/dispman.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "engine/dispman/dispman_internal.h"
#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/document/umo_event.h"
#include "engine/render/view_registry.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/event.h"
#include "runtime/name_dict.h"
#include "engine/document/doc_props.h"

namespace {

// Steps of the set-up, for undoing a partial one.
enum : std::uint32_t {
    // A bit goes into Dispman.made only once its part exists, and Dispman_finalise destroys the
    // locks, sync objects, queue and handler list by these bits. A new part of that sort needs a
    // bit, a step in Dispman_initialise and a test in Dispman_finalise.
    Made_pageBuffer = 1u << 0,
    Made_runningLock = 1u << 1,
    Made_navigationLock = 1u << 2,
    Made_displayListLock = 1u << 3,
    Made_thumbLock = 1u << 4,
    Made_layoutDone = 1u << 5,
    Made_updaterWake = 1u << 6,
    Made_thumbWake = 1u << 7,
    Made_queue = 1u << 8,
    Made_stateLock = 1u << 9,
    Made_handlers = 1u << 10,
    Made_idleWake = 1u << 11,
};

// List_find hands the address of the wanted key through as key, so it is dereferenced before the
// comparison; 1 means a match.
int matchHandlerKey(const void* key, const void* element, void*)
{
    return static_cast<const DispmanHandler*>(element)->key == *static_cast<const std::uintptr_t*>(key) ? 1 : 0;
}

// The handler list: entries found by key.
ErrorNumber Dispman_initHandlers(EngineContext* ctx, Dispman* d)
{
    auto* list = static_cast<List*>(Heap_calloc(1, sizeof(List)));
    if (list == nullptr)
        return Err_outOfMemory;
    // The list is told where the link sits inside DispmanHandler, so entries are chained through
    // their own link member.
    ErrorNumber err = List_init(list, offsetof(DispmanHandler, link));
    if (err == Err_none)
        err = PalLock_init(ctx, &d->handlerLock);
    if (err != Err_none) {
        (void)List_destroy(list);
        Heap_free(list);
        return err;
    }
    List_setMatchFn(list, matchHandlerKey);
    // Set last, so a non-null d->handlers means that both the list and handlerLock are ready. The
    // handler functions test just this pointer.
    d->handlers = list;
    return Err_none;
}

// Takes no lock itself, so nobody may still be adding, removing or calling handlers when it runs.
void freeHandlers(Dispman* d)
{
    if (d->handlers == nullptr)
        return;
    // Each entry is unlinked before it is freed, because its link is part of the freed memory.
    while (auto* h = static_cast<DispmanHandler*>(List_first(d->handlers))) {
        (void)List_remove(d->handlers, h);
        Heap_free(h);
    }
    (void)List_destroy(d->handlers);
    Heap_free(d->handlers);
    // Cleared before the lock goes, since a null list makes the handler functions return without
    // entering the lock.
    d->handlers = nullptr;
    PalLock_destroy(&d->handlerLock);
}

std::uint32_t setting(EngineContext* ctx, const char16_t* name, std::int32_t fallback)
{
    return static_cast<std::uint32_t>(PalConfig_getInt(ctx, ctx->config, nullptr, name, fallback));
}

void readSettings(EngineContext* ctx, Dispman* d)
{
    // The two buffer sizes must be known before Dispman_initialise allocates the buffers from
    // them.
    d->pageBufferSize = setting(ctx, u"DispmanPageBufferSize", 153600);
    d->thumbBufferSize = setting(ctx, u"DispmanThumbBufferSize", 12288);
    d->borderWidth = setting(ctx, u"DispmanPageBorderWidth", 32);
    // A name's position is its index in d->render.qualities, so the names and the defaults must
    // keep the same order. The cost tables below are paired in the same way.
    static constexpr const char16_t* k_quality[6] = {u"RendererQualityBox",  u"RendererQualityImage",
                                                     u"RendererQualityPath", u"RendererQualityText",
                                                     u"RendererQualityUi",   u"RendererQualityWa"};
    static constexpr std::int32_t k_qualityDefault[6] = {15, 15, 15, 15, 5, 10};
    for (int i = 0; i < 6; ++i)
        d->render.qualities[i] = setting(ctx, k_quality[i], k_qualityDefault[i]);
    d->render.costLimit = setting(ctx, u"RendererCostLimit", 0);
    static constexpr const char16_t* k_cost[7] = {
        u"RendererCostPath",  u"RendererCostPathStroked",    u"RendererCostImage", u"RendererCostImageUncached",
        u"RendererCostGlyph", u"RendererCostGlyphUncached", u"RendererCostUi"};
    static constexpr std::int32_t k_costDefault[7] = {377, 993, 237, 0x10000, 2, 379, 1000};
    for (int i = 0; i < 7; ++i)
        d->render.costs[i] = setting(ctx, k_cost[i], k_costDefault[i]);
    // Dispman_createDisplay copies this mode and d->render into the new display, so a later change
    // here does not reach displays that already exist.
    d->repaintMode = setting(ctx, u"RendererRedrawMode", 0x10001);
}

// Listener for event type 1 of the main queue. It turns document notices into the state and the
// signals that Dispman_setScreenSize and the two updater threads work with.
void Dispman_onDocumentEvent(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* d = static_cast<Dispman*>(data);
    const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
    if (n == nullptr)
        return;
    switch (n->code) {
    case Umo_Notify_loadStarted:
        // A new load makes both remembered documents out of date. They are stored atomically
        // because this handler holds no lock here.
        __atomic_store_n(&d->settledDocument, static_cast<Umo_Document*>(nullptr), __ATOMIC_RELEASE);
        __atomic_store_n(&d->abandonedDocument, static_cast<Umo_Document*>(nullptr), __ATOMIC_RELEASE);
        break;
    case Umo_Notify_layoutDone:
        // Only the document that Dispman_setScreenSize is waiting for may end its wait; layouts of
        // others are ignored. The null test keeps a notice without a document from matching when
        // nobody waits.
        if (n->document != nullptr && n->document == __atomic_load_n(&d->awaitedDocument, __ATOMIC_ACQUIRE))
            PalSync_signal(&d->layoutDone);
        break;
    case Umo_Notify_updatesDone:
    case Umo_Notify_updatesDoneStopped:
        __atomic_store_n(&d->settledDocument, n->document, __ATOMIC_RELEASE);
        PalLock_enter(&d->navigationLock);
        // A document can finish updates without a counted navigation request, so the unsigned
        // counter is held at 0 rather than wrapping round.
        if (d->pendingNavigations > 0)
            --d->pendingNavigations;
        PalLock_leave(&d->navigationLock);
        // The signals come after the settled document and the counter are updated, so that a woken
        // thread finds both new values.
        PalSync_signal(&d->thumbWake);
        PalSync_signal(&d->updaterWake);
        break;
    default: break;
    }
}

// Listener for event type 6. Each request counted here is taken off again when
// Dispman_onDocumentEvent sees a document's updates finish.
void Dispman_onNavigationRequest(EngineContext*, EngineEvent*, void* data, int*)
{
    auto* d = static_cast<Dispman*>(data);
    PalLock_enter(&d->navigationLock);
    ++d->pendingNavigations;
    PalLock_leave(&d->navigationLock);
}

// Adapts the updater to the thread entry's form: the thread argument is the engine context, and
// the loop's result is dropped as nobody receives it.
void displayUpdaterEntry(void* argument)
{
    (void)DispMan_displayUpdater(static_cast<EngineContext*>(argument));
}

void thumbUpdaterEntry(void* argument)
{
    (void)DispMan_tnUpdater(static_cast<EngineContext*>(argument));
}

// The background tile of a display, in the view's format; a picture that
// cannot be read or converted leaves none.
void loadTile(EngineContext* ctx, DispmanDisplay* display, const char16_t* url, PixelFormat format)
{
    // Dispman_setPictureLoader installs this function. Without one the display simply has no tile.
    DispmanPictureLoader loader = ctx != nullptr ? ctx->pictureLoader : nullptr;
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    // The loader may have filled either picture before failing, or returned only a mask, so both
    // are released on this path.
    if (loader == nullptr || loader(ctx, url, &colour, &mask) != Err_none || colour == nullptr) {
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        return;
    }
    // Only the colour picture is kept for the tile; the mask takes no part in it.
    GfxBitmap_release(mask);
    if (PixelFormat_native(colour->format) != PixelFormat_native(format)) {
        GfxBitmap* converted = nullptr;
        // The source picture is released whether or not the conversion worked; after a failure the
        // slot receives null, which means no tile.
        if (GfxBitmap_convert(colour, PixelFormat_native(format), &converted, nullptr) != Err_none)
            converted = nullptr;
        GfxBitmap_release(colour);
        colour = converted;
    }
    display->bitmaps[0] = colour;
}

// Shared by Dispman_destroyDisplay and the failure path of Dispman_createDisplay, so it must cope
// with a half-built display. It leaves the two locks, the list links and the record itself to the
// caller.
void freeDisplayParts(DispmanDisplay* display)
{
    for (GfxBitmap*& b : display->bitmaps) {
        GfxBitmap_release(b);
        b = nullptr;
    }
    GfxBitmap_release(display->zoomPicture);
    display->zoomPicture = nullptr;
    GfxSurface_destroy(display->surface);
    display->surface = nullptr;
    if (display->hostDocument != nullptr) {
        // The root belongs to the host document, so its reference is given back before the
        // document is closed.
        Umo_Node_release(display->hostDocument, display->root);
        Umo_Document_close(display->hostDocument);
    }
    display->hostDocument = nullptr;
    display->root = nullptr;
    DispmanDirtyList_free(&display->dirty);
}

std::uint32_t bytesPerPixel(std::uint32_t format)
{
    int n = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(format));
    // An unknown format gives 0, which Dispman_createDisplay checks for before it divides by the
    // result.
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

// Integer square root rounded down, found by counting up: 12800 gives 113, as 113 * 113 = 12769
// and 114 * 114 = 12996. The loop runs as many times as the result is large.
std::uint32_t isqrt(std::uint32_t n)
{
    std::uint32_t r = 0;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

void setDisplayTransform(DispmanDisplay* display, std::int32_t height, std::uint32_t resolution)
{
    // The transform is a pure shift by the view's height in 16.16 inches: 1056 pixels at 96 per
    // inch give 11 * 65536 = 720896. The shift left is done in 64 bits, as a tall view would
    // overflow 32.
    GfxTransform_setIdentity(&display->transform);
    display->transform.ty =
        static_cast<std::int32_t>((static_cast<std::int64_t>(height) << 16) / std::max<std::uint32_t>(resolution, 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and teardown

ErrorNumber Dispman_initialise(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    // A second call leaves the running display manager as it is and reports success.
    if (ctx->dispman != nullptr)
        return Err_none;
    auto* d = static_cast<Dispman*>(Heap_calloc(1, sizeof(Dispman)));
    if (d == nullptr)
        return Err_outOfMemory;
    d->context = ctx;
    // Published early because the teardown functions, which also undo a failed set-up, find the
    // record through the context.
    ctx->dispman = d;
    readSettings(ctx, d);
    // At least 4 bytes are asked for, so a size set to 0 still leads to a real allocation.
    d->pageBufferMemory = Heap_alloc(std::max<std::uint32_t>(d->pageBufferSize, 4));
    d->thumbBufferMemory = Heap_alloc(std::max<std::uint32_t>(d->thumbBufferSize, 4));
    // Only the record and these two blocks exist so far, so they are freed by hand; later failures
    // go through Dispman_finalise.
    if (d->pageBufferMemory == nullptr || d->thumbBufferMemory == nullptr) {
        Heap_free(d->pageBufferMemory);
        Heap_free(d->thumbBufferMemory);
        Heap_free(d);
        ctx->dispman = nullptr;
        return Err_outOfMemory;
    }
    ErrorNumber err = DispmanPageBuffer_create(&d->pageBuffer, ctx, d->pageBufferMemory, d->pageBufferSize);
    // Keeps the first error and sets the bit only on success. Its result argument is evaluated
    // before the call, so each use needs its own test of err outside; otherwise later parts would
    // still be created after a failure.
    auto step = [&](std::uint32_t bit, ErrorNumber result) {
        if (err == Err_none) {
            err = result;
            if (err == Err_none)
                d->made |= bit;
        }
    };
    if (err == Err_none)
        d->made |= Made_pageBuffer;
    if (err == Err_none)
        step(Made_handlers, Dispman_initHandlers(ctx, d));
    if (err == Err_none) {
        step(Made_runningLock, PalLock_init(ctx, &d->runningLock));
        if (err == Err_none) {
            // Tells Dispman_stopThreads that runningLock may be entered, which it must know when
            // the set-up broke off early.
            d->runningLockReady = 1;
            d->pendingNavigations = 0;
        }
    }
    if (err == Err_none)
        step(Made_navigationLock, PalLock_init(ctx, &d->navigationLock));
    if (err == Err_none)
        step(Made_displayListLock, PalLock_init(ctx, &d->displayListLock));
    if (err == Err_none) {
        step(Made_thumbLock, PalLock_init(ctx, &d->thumbLock));
        if (err == Err_none)
            d->thumbLockReady = 1;
    }
    if (err == Err_none)
        step(Made_layoutDone, PalSync_create(ctx, &d->layoutDone, 0, 1));
    if (err == Err_none)
        step(Made_updaterWake, PalSync_create(ctx, &d->updaterWake, 0, 1));
    if (err == Err_none)
        step(Made_thumbWake, PalSync_create(ctx, &d->thumbWake, 0, 1));
    if (err == Err_none)
        step(Made_idleWake, PalSync_create(ctx, &d->idleWake, 0, 1));
    if (err == Err_none)
        step(Made_queue, DispmanQueue_init(&d->queue, ctx, 32));
    if (err == Err_none)
        step(Made_stateLock, PalLock_init(ctx, &d->stateLock));
    // Without a main queue the set-up still succeeds, but no document notices or navigation
    // requests arrive.
    if (err == Err_none && ctx->mainQueue != nullptr) {
        err = EventQueue_addListener(ctx, ctx->mainQueue, 1, Dispman_onDocumentEvent, d);
        if (err == Err_none) {
            // Counts the listeners added so far, so that Dispman_finalise removes only those that
            // were registered.
            d->listenersAdded = 1;
            err = EventQueue_addListener(ctx, ctx->mainQueue, 6, Dispman_onNavigationRequest, d);
            if (err == Err_none)
                d->listenersAdded = 2;
        }
    }
    if (err == Err_none) {
        // All of this state is filled in before the first thread is created, so that the threads
        // start with settled values.
        d->updaterState = DispmanState_idle;
        d->running = 1;
        d->fullPassPending = 0;
        d->interruptsAllowed = 1;
        d->maxHqInterrupts = setting(ctx, u"Dispman_MaxHqInterrupts", 8);
        d->thumbnailsEnabled =
            PalConfig_getInt(ctx, ctx->config, u"Core", u"Torvex_enableThumbnails", 1) != 0 ? 1u : 0u;
        err = PalThread_create(ctx, &d->updaterThread, 3, displayUpdaterEntry, ctx, "DispMan_displayUpdater");
    }
    if (err == Err_none)
        err = PalThread_create(ctx, &d->thumbThread, 0, thumbUpdaterEntry, ctx, "DispMan_tnUpdater");
    // A failed set-up is taken down in the usual order: ask the threads to stop, wait for them,
    // then free what they used. Each of the three functions skips parts that were never made.
    if (err != Err_none) {
        Dispman_stopThreads(ctx);
        Dispman_joinThreads(ctx);
        Dispman_finalise(ctx);
        ctx->dispman = nullptr;
        return err;
    }
    // The hooks go in last, when everything they lead to exists. The context is passed as
    // hookContext as well, because the hooks cast it back to EngineContext.
    Dispman_setHooks(ctx, ctx, Dispman_areaHook, Dispman_nodeHook, Dispman_thumbnailHook);
    return Err_none;
}

// First half of the shutdown: it only asks the threads to end, and Dispman_joinThreads waits for
// them. It can run on a partly built record.
void Dispman_stopThreads(EngineContext* ctx)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr)
        return;
    // A stop request that fails would leave the join waiting for a thread that was never told to
    // end, so it is treated as fatal.
    if (d->thumbThread != nullptr && PalThread_stop(d->thumbThread) != Err_none)
        Pal_fatalHook(Err_threadJoin);
    // running is cleared under its lock, and before the updater gets its stop request.
    if (d->runningLockReady != 0) {
        PalLock_enter(&d->runningLock);
        d->running = 0;
        PalLock_leave(&d->runningLock);
    }
    if (d->updaterThread != nullptr && PalThread_stop(d->updaterThread) != Err_none)
        Pal_fatalHook(Err_threadJoin);
    // A wait for the updater to go idle ends: it will not any more.
    if ((d->made & Made_idleWake) != 0)
        PalSync_signal(&d->idleWake);
}

// Second half of the shutdown, to be called after Dispman_stopThreads. The thread pointers are
// cleared, so a repeated call does nothing.
void Dispman_joinThreads(EngineContext* ctx)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr)
        return;
    if (d->thumbThread != nullptr)
        (void)PalThread_join(d->thumbThread);
    d->thumbThread = nullptr;
    if (d->updaterThread != nullptr)
        (void)PalThread_join(d->updaterThread);
    d->updaterThread = nullptr;
}

// Expects both threads to be joined already, as it destroys the locks and sync objects they use.
// The order runs from what can still call in (hooks, listeners) over the contents (handlers,
// requests, displays) to the locks and the memory.
void Dispman_finalise(EngineContext* ctx)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr)
        return;
    // The hooks come off first, so that changes in documents are no longer reported to a record
    // that is being taken apart.
    Dispman_setHooks(ctx, nullptr, nullptr, nullptr, nullptr);
    // Both listeners must be gone before navigationLock and the sync objects are destroyed,
    // because they enter and signal them.
    if (d->listenersAdded >= 1)
        (void)EventQueue_removeListener(ctx->mainQueue, 1, Dispman_onDocumentEvent, d);
    if (d->listenersAdded >= 2)
        (void)EventQueue_removeListener(ctx->mainQueue, 6, Dispman_onNavigationRequest, d);
    if ((d->made & Made_handlers) != 0)
        freeHandlers(d);
    Dispman_clearThumbRequests(ctx);
    // Dispman_destroyDisplay enters displayListLock, so the displays have to go while it exists.
    // If it was never made, no display can be in the list.
    if ((d->made & Made_displayListLock) != 0)
        while (d->displays != nullptr) {
            // A local copy is passed because the slot is set to null. The loop advances since
            // destroying the first display moves d->displays on to the next.
            DispmanDisplay* display = d->displays;
            Dispman_destroyDisplay(ctx, &display);
        }
    if ((d->made & Made_queue) != 0)
        DispmanQueue_free(&d->queue);
    if ((d->made & Made_layoutDone) != 0)
        PalSync_destroy(&d->layoutDone);
    if ((d->made & Made_updaterWake) != 0)
        PalSync_destroy(&d->updaterWake);
    if ((d->made & Made_thumbWake) != 0)
        PalSync_destroy(&d->thumbWake);
    if ((d->made & Made_idleWake) != 0)
        PalSync_destroy(&d->idleWake);
    if ((d->made & Made_runningLock) != 0)
        PalLock_destroy(&d->runningLock);
    if ((d->made & Made_navigationLock) != 0)
        PalLock_destroy(&d->navigationLock);
    if ((d->made & Made_displayListLock) != 0)
        PalLock_destroy(&d->displayListLock);
    if ((d->made & Made_thumbLock) != 0)
        PalLock_destroy(&d->thumbLock);
    if ((d->made & Made_stateLock) != 0)
        PalLock_destroy(&d->stateLock);
    // The page buffer was created over pageBufferMemory, so it is released before the block
    // beneath it.
    DispmanPageBuffer_free(d->pageBuffer);
    Heap_free(d->pageBufferMemory);
    Heap_free(d->thumbBufferMemory);
    Heap_free(d);
    ctx->dispman = nullptr;
}

// ---------------------------------------------------------------------------
// Node handlers

ErrorNumber Dispman_addHandler(EngineContext* ctx, DispmanHandlerFn function, void* data, std::uintptr_t key)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || d->handlers == nullptr)
        return Err_nullArgument;
    // Key 0 is refused, so a successful registration has a non-zero key.
    if (function == nullptr || key == 0)
        return Err_badArgument;
    auto* h = static_cast<DispmanHandler*>(Heap_calloc(1, sizeof(DispmanHandler)));
    if (h == nullptr)
        return Err_outOfMemory;
    h->function = function;
    h->data = data;
    h->key = key;
    // The search and the append share one hold of the lock; otherwise two callers could both find
    // a key free and both add it.
    PalLockGuard guard(&d->handlerLock);
    // A key that is taken is an error and the existing handler stays. To replace it, the caller
    // removes the old one first.
    if (List_find(d->handlers, &key) != nullptr) {
        Heap_free(h);
        return Err_badArgument;
    }
    (void)List_append(d->handlers, h);
    return Err_none;
}

void Dispman_removeHandler(EngineContext* ctx, std::uintptr_t key)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || d->handlers == nullptr)
        return;
    PalLock_enter(&d->handlerLock);
    auto* h = static_cast<DispmanHandler*>(List_find(d->handlers, &key));
    if (h != nullptr)
        (void)List_remove(d->handlers, h);
    // Once unlinked, the entry cannot be found by anyone else, so it is freed after the lock is
    // left. An unknown key leaves h null.
    PalLock_leave(&d->handlerLock);
    Heap_free(h);
}

ErrorNumber Dispman_callHandler(EngineContext* ctx, const std::uintptr_t words[4], std::uint32_t phase)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || d->handlers == nullptr)
        return Err_none;
    // words[2] is the key under which the handler was registered; words[3] may carry an argument
    // for this one call.
    std::uintptr_t key = words[2];
    // The handler is called outside the lock: it may render, wait or
    // register handlers itself.
    PalLock_enter(&d->handlerLock);
    // Function and data are copied out under the lock, so the entry may be removed while the
    // handler runs. Removal does not wait for such a call, so the data has to outlive it.
    auto* h = static_cast<DispmanHandler*>(List_find(d->handlers, &key));
    DispmanHandlerFn function = h != nullptr ? h->function : nullptr;
    void* data = h != nullptr ? h->data : nullptr;
    PalLock_leave(&d->handlerLock);
    // A key without a handler is not a failure, so callers go on as if the handler had succeeded.
    if (function == nullptr)
        return Err_none;
    // A non-zero words[3] replaces the data given at registration.
    void* argument = words[3] != 0 ? reinterpret_cast<void*>(words[3]) : data;
    return function(ctx, argument, phase);
}

// ---------------------------------------------------------------------------
// Displays

ErrorNumber Dispman_createDisplay(EngineContext* ctx, DispmanDisplay** out, View* view, const Rect* visible,
                                  std::uint32_t background, const char16_t* backgroundUrl)
{
    // Cleared before the checks, so the caller finds null after every failure.
    if (out != nullptr)
        *out = nullptr;
    if (ctx == nullptr || ctx->dispman == nullptr || out == nullptr || view == nullptr)
        return Err_nullArgument;
    Dispman* d = ctx->dispman;
    if (view->width <= 0 || view->height <= 0 || view->width > Dispman_maxViewSide ||
        view->height > Dispman_maxViewSide || view->resolution == 0)
        return Err_dispmanBadViewSize;
    // The zeroed record lets freeDisplayParts run after a failure at any later step, as parts not
    // yet made are null.
    auto* display = static_cast<DispmanDisplay*>(Heap_calloc(1, sizeof(DispmanDisplay)));
    if (display == nullptr)
        return Err_outOfMemory;
    display->repaintMode = d->repaintMode;
    display->render = d->render;

    // One tile (a third of the page buffer) must hold a square of the view's pixels.
    ErrorNumber err = Err_none;
    std::uint32_t bpp = bytesPerPixel(view->pixelFormat);
    // A third of the buffer rounded down to a multiple of four bytes: 153600 / 12 * 4 = 51200.
    std::uint32_t third = d->pageBufferSize / 12 * 4;
    if (bpp == 0) {
        err = Err_badArgument;
    } else {
        std::uint32_t side = isqrt(third / bpp);
        // Pixels that make up four bytes: 2 for a 2-byte format, 1 for 3 and 4 bytes. The width is
        // then rounded up to a multiple of it, past the side of the square.
        std::uint32_t step = std::max<std::uint32_t>(4 / bpp, 1);
        std::uint32_t width = (side / step + 1) * step;
        std::uint32_t height = side;
        // Lowers the height until the rows, each padded to four bytes, fit. With 51200 bytes and 4
        // bytes per pixel the side is 113 and the width 114, so a row takes 456 bytes; 113 rows
        // need 51528 and 112 rows 51072, so the height ends at 112.
        while (height > 0 && ((bpp * width + 3) & ~3u) * height > third)
            --height;
        // The computed tile is not stored; the calculation only serves to refuse a buffer in which
        // not even one row fits.
        if (side == 0 || height == 0)
            err = Err_dispmanBufferSmall;
    }
    if (err == Err_none)
        err = GfxSurface_create(ctx, &display->surface, view->width, view->height, view->pixelFormat,
                                view->resolution, view->pixels,
                                (view->flags & View_indirectPixels) != 0 ? std::uint32_t{GfxSurface_indirectPixels} : 0u);
    if (err == Err_none)
        err = Umo_Document_create(ctx, &display->hostDocument, &display->root);
    if (err == Err_none) {
        Umo_Document_setDisplay(display->hostDocument);
        // Pixels to 16.16 inches, the unit of the style's lengths: 816 pixels at 96 per inch give
        // 8.5 * 65536 = 557056.
        std::int32_t w = static_cast<std::int32_t>((static_cast<std::int64_t>(view->width) << 16) / view->resolution);
        std::int32_t h = static_cast<std::int32_t>((static_cast<std::int64_t>(view->height) << 16) / view->resolution);
        err = Dispman_addScreenSizeStyle(ctx, display->hostDocument, display->root, w, h, background);
    }
    if (err == Err_none)
        err = DispmanDirtyList_init(&display->dirty, 16);
    // A tile that cannot be loaded does not fail the display, so no result is looked at.
    if (err == Err_none && backgroundUrl != nullptr)
        loadTile(ctx, display, backgroundUrl, view->pixelFormat);
    bool lockMade = false;
    if (err == Err_none) {
        err = PalLock_init(ctx, &display->lock);
        lockMade = err == Err_none;
    }
    if (err == Err_none) {
        err = PalLock_init(ctx, &display->renderLock);
        // freeDisplayParts does not touch the locks, so the first one is undone here when the
        // second fails.
        if (err != Err_none)
            PalLock_destroy(&display->lock);
    }
    if (err != Err_none) {
        (void)lockMade;
        freeDisplayParts(display);
        Heap_free(display);
        return err;
    }
    display->visible = visible != nullptr ? *visible : Rect{0, 0, view->width, view->height};
    // An inverted and therefore empty box: the low edges lie at the far side and the high edges at
    // 0.
    display->bounds = {view->width, view->height, 0, 0};
    setDisplayTransform(display, view->height, view->resolution);
    display->zoomMin = 4096;
    display->zoomMax = 0x1000000;
    // Only the pointer is kept, so the view has to stay valid for as long as the display uses it.
    display->view = view;
    // The display is linked in last and under the list lock, so whoever walks the list under that
    // lock meets only finished displays. New ones go to the front.
    PalLock_enter(&d->displayListLock);
    display->next = d->displays;
    if (d->displays != nullptr)
        d->displays->previous = display;
    d->displays = display;
    PalLock_leave(&d->displayListLock);
    *out = display;
    return Err_none;
}

ErrorNumber Dispman_retargetDisplay(EngineContext* ctx, DispmanDisplay* display, View* view, const Rect* visible)
{
    if (ctx == nullptr || ctx->dispman == nullptr || display == nullptr || view == nullptr)
        return Err_nullArgument;
    if (view->width <= 0 || view->height <= 0 || view->width > Dispman_maxViewSide ||
        view->height > Dispman_maxViewSide || view->resolution == 0)
        return Err_dispmanBadViewSize;
    PalLockGuard guard(&display->lock);
    GfxSurface* old = display->surface;
    // Same pixels and same geometry: only the view pointer changes. Nothing is laid out or
    // painted, and visible is not looked at.
    if (old->pixels == view->pixels && old->format == view->pixelFormat && old->width == view->width &&
        old->height == view->height && old->resolution == view->resolution) {
        display->view = view;
        return Err_none;
    }
    // Taken after display->lock and held to the end, so that whoever renders under this lock does
    // not meet the surface while it is exchanged.
    PalLockGuard render(&display->renderLock);
    GfxSurface* surface = nullptr;
    // The new surface is made before the old one is given up, so a failure here leaves the display
    // as it was.
    ERR_TRY(GfxSurface_create(ctx, &surface, view->width, view->height, view->pixelFormat, view->resolution,
                              view->pixels, (view->flags & View_indirectPixels) != 0 ? std::uint32_t{GfxSurface_indirectPixels} : 0u));
    std::int32_t w = static_cast<std::int32_t>((static_cast<std::int64_t>(view->width) << 16) / view->resolution);
    std::int32_t h = static_cast<std::int32_t>((static_cast<std::int64_t>(view->height) << 16) / view->resolution);
    ErrorNumber err = Dispman_setScreenSize(ctx, display->hostDocument, w, h);
    // These results mean that the size could not be applied, so the old surface stays. Other
    // errors, such as the layout wait running out, come after the new size went into the style
    // sheet, and the switch goes on.
    if (err == Err_dispmanBadViewSize || err == Err_badArgument) {
        GfxSurface_destroy(surface);
        return err;
    }
    // Both facts are read from the old surface and must be taken before it is destroyed.
    bool sameBuffer = old->pixels == view->pixels && old->width == view->width;
    std::int32_t oldHeight = old->height;
    GfxSurface_destroy(old);
    display->surface = surface;
    display->view = view;
    display->visible = visible != nullptr ? *visible : Rect{0, 0, view->width, view->height};
    setDisplayTransform(display, view->height, view->resolution);
    display->bounds = {view->width, view->height, 0, 0};
    // A pan that was under way ends with the old surface, and the pending flag saved for it is put
    // back.
    if (display->panning != 0) {
        display->panning = 0;
        ctx->dispman->fullPassPending = ctx->dispman->savedFullPassPending;
    }
    // The frame follows at the next pass; paint what the new size exposed.
    if (sameBuffer && view->height <= oldHeight)
        return Err_none;
    Umo_PageEntryHold entry;
    // Without a laid-out page there is nothing to paint the background from; the new target stands
    // all the same.
    if (Umo_PageList_get(&entry, display->hostDocument, 0, 0, 0) != Err_none)
        return Err_none;
    Rect area = display->visible;
    // In a buffer of unchanged width only the added height is painted: growing from 800 to 1000
    // rows limits the area to y below 200.
    if (sameBuffer)
        area = {display->visible.x0, display->visible.y0, display->visible.x1, view->height - oldHeight};
    (void)Dispman_paintBackground(Umo_PageList_pageOf(entry.get()), &area, display);
    return Err_none;
}

void Dispman_destroyDisplay(EngineContext* ctx, DispmanDisplay** slot)
{
    if (slot == nullptr || *slot == nullptr || ctx == nullptr || ctx->dispman == nullptr)
        return;
    Dispman* d = ctx->dispman;
    DispmanDisplay* display = *slot;
    // Held during the whole teardown, so nobody walking the list under this lock can reach a
    // display that is partly freed.
    PalLock_enter(&d->displayListLock);
    // Entering and at once leaving the lock waits until a render in progress has ended; after that
    // the surface and the documents can go.
    PalLock_enter(&display->renderLock);
    PalLock_leave(&display->renderLock);
    freeDisplayParts(display);
    PalLock_destroy(&display->lock);
    PalLock_destroy(&display->renderLock);
    // The first display has no predecessor, so the head of the list moves on instead.
    if (display->previous != nullptr)
        display->previous->next = display->next;
    else if (d->displays == display)
        d->displays = display->next;
    if (display->next != nullptr)
        display->next->previous = display->previous;
    PalLock_leave(&d->displayListLock);
    // The record is out of the list by now, so it can be freed after the list lock is left.
    Heap_free(display);
    *slot = nullptr;
}

void Dispman_getDisplayDocument(DispmanDisplay* display, Umo_Document** document, Umo_Node** root)
{
    if (display == nullptr)
        return;
    // Both pointers are read under one hold of the lock so that they belong together. No reference
    // is added, so they are good only while the display keeps its document.
    PalLockGuard guard(&display->lock);
    if (document != nullptr)
        *document = display->hostDocument;
    if (root != nullptr)
        *root = display->root;
}

void Dispman_resetFrame(DispmanDisplay* display)
{
    if (display == nullptr)
        return;
    // The holder and the frame are reset together, so that no frame of a former holder remains. No
    // lock is taken here.
    display->holder = nullptr;
    display->frame = {};
}

ErrorNumber Dispman_addScreenSizeStyle(EngineContext* ctx, Umo_Document* document, Umo_Node* root, std::int32_t width,
                                       std::int32_t height, std::uint32_t colour)
{
    // Style ids are class names of the document's dictionary, which a rule's
    // id part names: ".screensize" (1) is the root's, and ".viewholder" (2)
    // the one the engine gives the group of a document view
    // (Engine_styleViewHolder), so that the shown document fills the screen.
    // A bare name would select a tag, which no group of this document has.
    static constexpr char names[] = ".screensize\0.viewholder\0";
    ERR_TRY(Umo_Document_ensureNameDict(document, names));
    Umo_StyleSheet* sheet = nullptr;
    ERR_TRY(Umo_StyleSheet_create(ctx, 0, &sheet));
    Umo_Rule* rule = nullptr;
    ErrorNumber err = Umo_Rule_create(&rule);
    // The rule is tied to style id 1, the same id that the last step gives to the root group. Both
    // must change together.
    if (err == Err_none)
        err = Umo_Rule_addIdPart(rule, 1);
    Umo_Property p{};
    if (err == Err_none) {
        Umo_Property_setLength(&p, UmoProp_width, width);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none) {
        Umo_Property_setLength(&p, UmoProp_height, height);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none) {
        // The lowest byte is red and the highest alpha, so 0xFF0000FF is opaque red.
        const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                      static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 24)};
        Umo_Property_setColour(&p, UmoProp_backgroundColor, rgba);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none) {
        Umo_Property_set(&p, UmoProp_display, UmoKw_block);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none)
        err = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    if (err == Err_none)
        err = Umo_Document_addStyleSheet(document, sheet);  // on success the document takes the reference
    // Reached by a failure of any earlier step as well; in each of these cases the reference is
    // still held here.
    if (err != Err_none)
        Umo_StyleSheet_release(sheet);
    // Comes after the release above on purpose: if this step fails, the document already holds the
    // sheet, and it must not be released again.
    if (err == Err_none)
        err = Umo_Group_addStyleId(document, root, 1);
    return err;
}

ErrorNumber Dispman_setScreenSize(EngineContext* ctx, Umo_Document* document, std::int32_t width,
                                  std::int32_t height)
{
    if (ctx == nullptr || ctx->dispman == nullptr || document == nullptr)
        return Err_nullArgument;
    Dispman* d = ctx->dispman;
    Umo_StyleSheet* sheet = nullptr;
    (void)Umo_Document_getStyleSheet(document, nullptr, &sheet);
    if (sheet == nullptr)
        return Err_badArgument;
    // The lengths are changed in place, so the sheet is locked against readers for that time.
    Umo_StyleSheet_lock(sheet);
    Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
    Umo_Property* w = rule != nullptr ? Umo_Rule_findProperty(rule, UmoProp_width) : nullptr;
    Umo_Property* h = rule != nullptr ? Umo_Rule_findProperty(rule, UmoProp_height) : nullptr;
    if (w != nullptr)
        w->data0 = width;
    if (h != nullptr)
        h->data0 = height;
    Umo_StyleSheet_unlock(sheet);
    Umo_StyleSheet_release(sheet);
    // Tested only after the sheet has been unlocked and released, so both ways out give it back.
    // From here on the pointer is just compared with null and no longer followed.
    if (rule == nullptr)
        return Err_badArgument;

    // Wait for the pass, but never without limit: a pass that ends without
    // its notice (requests that came during it, a failed post) must not hang
    // the caller, nor may a stop request be ignored.
    while (PalSync_timedWaitOrStop(&d->layoutDone, 0) == Err_none) {
    }
    // Set after old signals were used up and before the request is made, so that only a layout
    // finished from now on ends the wait below.
    __atomic_store_n(&d->awaitedDocument, document, __ATOMIC_RELEASE);
    ErrorNumber err = Umo_Manager_request(document, nullptr);
    Umo_Manager_runNow(document);
    // A request that failed brings no layout notice, so there is nothing to wait for.
    if (err == Err_none)
        err = PalSync_timedWaitOrStop(&d->layoutDone, Dispman_layoutWaitMs);
    // Cleared on success and failure alike, so that a late notice for this document no longer
    // signals layoutDone.
    __atomic_store_n(&d->awaitedDocument, static_cast<Umo_Document*>(nullptr), __ATOMIC_RELEASE);
    return err;
}

// ---------------------------------------------------------------------------
// Coordinates

namespace {

// Finds the view-holder record of the page chain that shows document
// (directly or through nested holders) and the accumulated transform.
bool Dispman_findSubDocument(Umo_Page* page, const GfxTransform* pageTransform, Umo_Document* document,
                             GfxTransform* out, int depth);

}  // namespace

// The caller must hold display->lock, since the surface and the host document are read here;
// Dispman_docTransform is the form that takes it.
ErrorNumber Dispman_docTransformUnlocked(DispmanDisplay* display, Umo_Document* document, GfxTransform* transform,
                                         std::uint32_t* resolution)
{
    if (display == nullptr || transform == nullptr)
        return Err_nullArgument;
    // Filled in before the search, so it is set even when the document turns out not to be shown.
    if (resolution != nullptr)
        *resolution = display->surface->resolution;
    // The host document needs no search, as the display's own transform applies to it directly.
    if (document == display->hostDocument) {
        *transform = display->transform;
        return Err_none;
    }
    Umo_PageEntryHold entry;
    ERR_TRY(Umo_PageList_get(&entry, display->hostDocument, 0, 0, 0));
    bool found = Dispman_findSubDocument(Umo_PageList_pageOf(entry.get()), &display->transform, document, transform, 0);
    return found ? Err_none : Err_dispmanNotShown;
}

ErrorNumber Dispman_docTransform(DispmanDisplay* display, Umo_Document* document, GfxTransform* transform,
                                 std::uint32_t* resolution)
{
    if (display == nullptr)
        return Err_nullArgument;
    PalLockGuard guard(&display->lock);
    return Dispman_docTransformUnlocked(display, document, transform, resolution);
}

// Does the work of Dispman_screenRectToDoc for callers that already hold display->lock. It repeats
// the conversion because Dispman_screenToDocPoints would take the lock again.
ErrorNumber Dispman_screenRectToDocUnlocked(DispmanDisplay* display, Umo_Document* document, const Rect* device,
                                            Rect* rect)
{
    GfxTransform t;
    std::uint32_t r = 96;
    ERR_TRY(Dispman_docTransformUnlocked(display, document, &t, &r));
    if (r == 0)
        return Err_badArgument;
    RectPoint corners[4];
    // All four corners are converted and boxed in again, because a transform that turns the page
    // would make two opposite corners insufficient.
    Rect_toCorners(device, corners);
    for (RectPoint& c : corners) {
        // Pixels to 16.16 inches before the inverse transform: 48 at 96 per inch become 32768. The
        // 64-bit step keeps large coordinates from overflowing.
        std::int32_t x = static_cast<std::int32_t>((static_cast<std::int64_t>(c.x) << 16) / r);
        std::int32_t y = static_cast<std::int32_t>((static_cast<std::int64_t>(c.y) << 16) / r);
        GfxPoint p = GfxTransform_applyInverse(x, y, &t);
        c = {p.x, p.y};
    }
    Rect_boundPoints(rect, corners, 4, 1);
    return Err_none;
}

ErrorNumber Dispman_docToScreen(RectPoint* pixels, DispmanDisplay* display, Umo_Document* document, RectPoint* point)
{
    GfxTransform t;
    std::uint32_t r = 96;
    ERR_TRY(Dispman_docTransform(display, document, &t, &r));
    GfxPoint p = GfxTransform_applyPoint(point->x, point->y, &t);
    // point is both input and output: it goes in as a document position and comes back as the
    // display position in 16.16 inches, from which the pixels follow.
    point->x = p.x;
    point->y = p.y;
    // The division rounds towards zero: -1000 at 96 per inch is -96000 / 65536, which gives -1,
    // whereas a right shift would give -2.
    pixels->x = static_cast<std::int32_t>(static_cast<std::int64_t>(p.x) * r / 65536);
    pixels->y = static_cast<std::int32_t>(static_cast<std::int64_t>(p.y) * r / 65536);
    return Err_none;
}

ErrorNumber Dispman_screenToDocPoints(DispmanDisplay* display, Umo_Document* document, int count, const RectPoint* in,
                                      RectPoint* out)
{
    GfxTransform t;
    std::uint32_t r = 96;
    // The lock is held only while the transform is fetched; the points are then converted with
    // that copy.
    ERR_TRY(Dispman_docTransform(display, document, &t, &r));
    if (r == 0)
        return Err_badArgument;
    // Each point is fully read before its result is written, so in and out may be the same array.
    // Dispman_screenRectToDoc depends on this.
    for (int i = 0; i < count; ++i) {
        std::int32_t x = static_cast<std::int32_t>((static_cast<std::int64_t>(in[i].x) << 16) / r);
        std::int32_t y = static_cast<std::int32_t>((static_cast<std::int64_t>(in[i].y) << 16) / r);
        GfxPoint p = GfxTransform_applyInverse(x, y, &t);
        out[i] = {p.x, p.y};
    }
    return Err_none;
}

ErrorNumber Dispman_screenRectToDoc(DispmanDisplay* display, Umo_Document* document, const Rect* device, Rect* rect)
{
    RectPoint corners[4];
    Rect_toCorners(device, corners);
    ERR_TRY(Dispman_screenToDocPoints(display, document, 4, corners, corners));
    Rect_boundPoints(rect, corners, 4, 1);
    return Err_none;
}

void Dispman_setPictureLoader(EngineContext* ctx, DispmanPictureLoader loader)
{
    // Used when a display is created with a background address, so a new loader does not affect
    // tiles that are already loaded. A null loader means no tiles.
    ctx->pictureLoader = loader;
}

void Dispman_nullHook(EngineContext*) {}
void Dispman_nullHook2(void*) {}

// ---------------------------------------------------------------------------
// Display hooks

void Dispman_setHooks(EngineContext* ctx, void* hookContext, Umo_AreaHook area, Umo_NodeHook node,
                      Umo_ThumbnailHook thumbnail)
{
    Umo_Context_setDisplayHooks(ctx, hookContext, area, node, thumbnail);
}

ErrorNumber Dispman_areaHook(void* hookContext, std::uint32_t kind, std::uint32_t mode, const void* area,
                             std::uint32_t thumbnail, std::uint32_t interrupts, const std::uintptr_t* extra)
{
    // hookContext has to be the EngineContext that Dispman_initialise registered; the other two
    // hooks rest on the same cast.
    return Dispman_onAreaChanged(static_cast<EngineContext*>(hookContext), kind, mode, area, thumbnail, interrupts,
                                 extra);
}

ErrorNumber Dispman_nodeHook(void* hookContext, const void* page, Umo_Node* node, const std::uintptr_t* extra)
{
    // The document side passes the page as an untyped pointer, which must point to a
    // DispmanTarget.
    return Dispman_onNodeChanged(static_cast<EngineContext*>(hookContext), static_cast<const DispmanTarget*>(page),
                                 node, extra);
}

ErrorNumber Dispman_thumbnailHook(void* hookContext, const void* page, std::uint32_t mode)
{
    return Dispman_requestThumbnail(static_cast<EngineContext*>(hookContext), static_cast<const DispmanTarget*>(page),
                                    mode);
}

namespace {

// Depth-first search in chain order: the first holder that shows the document wins, even if it
// appears again later. *out is written only when it is found.
bool Dispman_findSubDocument(Umo_Page* page, const GfxTransform* pageTransform, Umo_Document* document,
                             GfxTransform* out, int depth)
{
    // Ends the descent when documents show each other in a circle. The host's chain is depth 0, so
    // holders are looked at down to depth 8.
    if (depth > 8)
        return false;
    for (Umo_Page* r = page; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_embeddedView)
            continue;
        auto* holder = DispmanHolder_payload(r);
        if (holder == nullptr)
            continue;
        GfxTransform t;
        // Builds on the transform of the surrounding page, so at each level t leads from the child
        // document all the way to the display.
        DispmanHolder_transform(r, holder, pageTransform, &t);
        if (holder->child == document) {
            *out = t;
            return true;
        }
        Umo_PageEntryHold entry;
        // A child without this page cannot be searched, but later holders in the chain may still
        // show the document.
        if (Umo_PageList_get(&entry, holder->child, holder->page, holder->subIndex, 0) != Err_none)
            continue;
        bool found = Dispman_findSubDocument(Umo_PageList_pageOf(entry.get()), &t, document, out, depth + 1);
        // The child's page entry is needed only during the descent, so it is let go before the
        // next holder is examined.
        entry.reset();
        if (found)
            return true;
    }
    return false;
}

}  // namespace
