// Page thumbnails: the request list, the "DispMan_tnUpdater" thread and its
// pass, which draws each ready page at 8 dots per inch through the
// thumbnail buffer into a small RGB565 bitmap, stores it as the page's
// thumbnail raster and posts a thumbnail-ready event.
#include <algorithm>
#include <cstring>

#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_internal.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/render/renderer.h"
#include "graphics/bitmap.h"
#include "platform/heap.h"
#include "platform/pal.h"

// Keeps a linked list of pages whose thumbnails are to be made or dropped, and works through it on
// a thread of its own. Requests are appended under thumbLock and own a document reference until
// they are unlinked. A pass first marks which requests may be drawn, then goes along the list,
// flags a ready one busy, does its work without the lock and removes it. A busy request takes no
// more updates, so a change that arrives during drawing gets a new request. When the list runs
// empty, an idle notification is posted.
struct DispmanThumbRequest {
    std::uint32_t mode;       // 0 make the page's thumbnail, 1 drop it
    Umo_Document* document;   // a memory reference
    std::int32_t page;
    std::int32_t subIndex;
    std::uint32_t ready;      // the page may be drawn now
    std::uint32_t busy;       // the thread has started on it
    DispmanThumbRequest* next;
    DispmanThumbRequest* previous;
};

namespace {

constexpr std::uint32_t k_thumbDpi = 8;
// Bounds both recursions through view holders, the search and the drawing; each visits depths 0 to
// 8, so pages that show each other cannot recurse without end.
constexpr int k_maxDepth = 8;

// Gives the list's first link as an assignable, typed pointer. Callers hold thumbLock.
DispmanThumbRequest*& head(Dispman* d)
{
    return reinterpret_cast<DispmanThumbRequest*&>(d->thumbRequests);
}

// The callers below leave thumbLock before they post.
void postIdle(EngineContext* ctx)
{
    Umo_Notification n{Umo_Notify_thumbnailsIdle, nullptr, nullptr, 0};
    (void)Umo_postEventNoRef(ctx->mainQueue, &n);
}

// Unlinks r (thumbLock held), releases its reference and frees it; the
// caller's pointer becomes the previous request. True when the list
// became empty.
bool Dispman_removeThumbRequest(Dispman* d, DispmanThumbRequest** slot)
{
    DispmanThumbRequest* r = *slot;
    if (r->previous != nullptr)
        r->previous->next = r->next;
    else
        head(d) = r->next;
    if (r->next != nullptr)
        r->next->previous = r->previous;
    *slot = r->previous;
    Umo_Document_release(r->document);
    Heap_free(r);
    return head(d) == nullptr;
}

// A lowest byte of 0 counts as no background and gives white. Otherwise the bytes are passed on
// from the top: 0x336699FF gives 0x33, 0x66, 0x99, 0xFF.
GfxColour pageColour(const Umo_Page* page)
{
    std::uint32_t c = page->background;
    if ((c & 0xFFu) == 0)
        return GfxColour_make(255, 255, 255, 255);
    return GfxColour_make(c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// The transform that maps a page {0, y0, x1, 0} onto a w x h bitmap at 8
// dots per inch with the page's top edge on the bitmap's top row.
GfxTransform thumbTransform(const Rect& page, std::int32_t w, std::int32_t h)
{
    // The limits of 1 and -1 keep the divisions below from dividing by zero, and 64 bits leave
    // room for the shifts by 32.
    std::int64_t x1 = std::max<std::int64_t>(page.x1 - page.x0, 1) * k_thumbDpi;
    std::int64_t y0 = std::min<std::int64_t>(page.y0 - page.y1, -1) * k_thumbDpi;
    // A page 524288 wide on a bitmap 64 wide gives (64 << 32) / (524288 * 8) = 65536. The height
    // term is negated because y0 is negative, which leaves the scale positive.
    GfxTransform t{static_cast<std::int32_t>((static_cast<std::int64_t>(w) << 32) / x1), 0, 0,
                   static_cast<std::int32_t>(-((static_cast<std::int64_t>(h) << 32) / y0)),
                   0, static_cast<std::int32_t>((static_cast<std::int64_t>(h) << 16) / k_thumbDpi)};
    // A page whose corner is not the origin is moved there first.
    GfxTransform corner{Fixed_one, 0, 0, Fixed_one, -page.x0, -page.y1};
    GfxTransform_concat(&corner, &t);
    return corner;
}

// Whether some alive view holder of page, or of the pages those show,
// shows the request's page.
bool Dispman_pageShowsDocument(Umo_Page* page, const DispmanThumbRequest* r, int depth)
{
    if (depth > k_maxDepth)
        return false;
    for (Umo_Page* record = page; record != nullptr; record = record->next) {
        Umo_SubDocumentNode* holder = DispmanHolder_payload(record);
        if (holder == nullptr)
            continue;
        if (Umo_Document_same(holder->child, r->document) && holder->page == r->page &&
            holder->subIndex == r->subIndex)
            return true;
        Umo_PageEntryHold entry;
        // A holder whose page cannot be had is passed over; the others are still searched.
        if (Umo_PageList_get(&entry, holder->child, holder->page, holder->subIndex, 0) != Err_none)
            continue;
        bool shows = Dispman_pageShowsDocument(Umo_PageList_pageOf(entry.get()), r, depth + 1);
        entry.reset();
        if (shows)
            return true;
    }
    return false;
}

// Readiness: requests of host documents and of given-up documents go; those
// of the settled document, and those shown on a display, may be drawn.
void markReady(EngineContext* ctx)
{
    Dispman* d = ctx->dispman;
    Umo_Document* settled = __atomic_load_n(&d->settledDocument, __ATOMIC_ACQUIRE);
    Umo_Document* abandoned = __atomic_load_n(&d->abandonedDocument, __ATOMIC_ACQUIRE);
    bool emptied = false;
    PalLock_enter(&d->thumbLock);
    // Removal sets r to the previous request, or to null when the first one went; the step then
    // goes on from there or from the new head, so no request is skipped.
    for (DispmanThumbRequest* r = head(d); r != nullptr; r = r != nullptr ? r->next : head(d)) {
        if (r->busy != 0)
            continue;
        // The removal stands left of the ||, so it is carried out even when emptied is already
        // true.
        if (r->document == abandoned || Umo_Document_isDisplay(r->document) != 0)
            emptied = Dispman_removeThumbRequest(d, &r) || emptied;
        else if (r->document == settled)
            r->ready = 1;
    }
    // Let go before the displays are visited: the loop below takes thumbLock innermost, after the
    // display list's and the display's own lock, and keeping it here would reverse that order.
    PalLock_leave(&d->thumbLock);
    PalLock_enter(&d->displayListLock);
    for (DispmanDisplay* display = d->displays; display != nullptr; display = display->next) {
        PalLock_enter(&display->lock);
        Umo_PageEntryHold entry;
        if (Umo_PageList_get(&entry, display->hostDocument, 0, 0, 0) == Err_none) {
            Umo_Page* hostPage = Umo_PageList_pageOf(entry.get());
            PalLock_enter(&d->thumbLock);
            // Only requests that are still not ready are searched for, since the search goes
            // through nested pages.
            for (DispmanThumbRequest* r = head(d); r != nullptr; r = r->next)
                if (r->busy == 0 && r->ready == 0 && Dispman_pageShowsDocument(hostPage, r, 0))
                    r->ready = 1;
            PalLock_leave(&d->thumbLock);
            entry.reset();
        }
        PalLock_leave(&display->lock);
    }
    PalLock_leave(&d->displayListLock);
    if (emptied)
        postIdle(ctx);
}

// Null asks for the first request. After a removal this fits the pointer that
// Dispman_removeThumbRequest leaves behind.
DispmanThumbRequest* Dispman_nextThumbRequest(Dispman* d, DispmanThumbRequest* r)
{
    PalLockGuard guard(&d->thumbLock);
    return r != nullptr ? r->next : head(d);
}

// Draws a page's thumbnail and stores it on the page; 1 and 46 give up
// the pass, other failures only this request.
ErrorNumber makeThumbnail(EngineContext* ctx, DispmanThumbRequest* r, std::uint32_t mode)
{
    if (mode == 1) {
        Umo_PageEntryHold entry;
        if (Umo_PageList_get(&entry, r->document, r->page, r->subIndex, Umo_PageLock_listWrite) != Err_none)
            return Err_none;
        Umo_Page* page = Umo_PageList_pageOf(entry.get());
        // The raster is detached under the write lock and released after it, so the lock is held
        // only for the exchange.
        GfxBitmap* old = page->raster;
        page->raster = nullptr;
        entry.reset();
        GfxBitmap_release(old);
        return Err_none;
    }
    Umo_PageEntryHold entry;
    if (Umo_PageList_get(&entry, r->document, r->page, r->subIndex, 0) != Err_none)
        return Err_none;
    Umo_Page* page = Umo_PageList_pageOf(entry.get());
    Rect size{};
    if (Dispman_rectEmpty(page->rect) || !Umo_Page_thumbSize(ctx, page, &size))
        return Err_none;
    std::int32_t w = size.x1, h = size.y1;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    ErrorNumber err = GfxBitmap_create(&bitmap, w, h, PixelFormat_native(PixelFormat_rgb565), k_thumbDpi);
    if (err == Err_none)
        err = GfxSurface_createForBitmap(ctx, &surface, bitmap);
    if (err == Err_none) {
        // A display of its own: the thumbnail's surface, no view, no frame.
        DispmanDisplay context{};
        context.surface = surface;
        context.frameLines = 1;
        context.render = ctx->dispman->render;
        GfxTransform t = thumbTransform(page->rect, w, h);
        Rect clip{0, 0, w, h};
        err = Dispman_renderThumbnailTree(ctx, page, &clip, &context, &t);
    }
    GfxSurface_destroy(surface);
    // The hold used for drawing is given up before the write hold is asked for; drawing itself
    // does not need the list's write lock.
    entry.reset();
    if (err != Err_none) {
        GfxBitmap_release(bitmap);
        return err == Err_outOfMemory || err == Err_stopped ? err : Err_none;
    }
    // Stored under the page-list write lock; the page may have been laid out
    // again meanwhile: the top rows of what was drawn are kept, padded with
    // the page colour.
    if (Umo_PageList_get(&entry, r->document, r->page, r->subIndex, Umo_PageLock_listWrite) != Err_none) {
        GfxBitmap_release(bitmap);
        return Err_none;
    }
    page = Umo_PageList_pageOf(entry.get());
    Rect now{};
    if (Umo_Page_thumbSize(ctx, page, &now) && (now.x1 != w || now.y1 != h) && now.y1 != 0) {
        // With h 88 and a new height of 60, rows 28 to 88 are kept; with a new height of 100 the
        // range starts at -12, and 12 rows are padded.
        Rect keep{0, h - now.y1, now.x1, h};
        if (GfxBitmap_crop(ctx, &bitmap, &keep, pageColour(page)) != Err_none) {
            entry.reset();
            GfxBitmap_release(bitmap);
            return Err_none;
        }
    }
    // The page now owns the bitmap, so it must not be released here any more; only the replaced
    // raster is.
    GfxBitmap* old = page->raster;
    page->raster = bitmap;
    entry.reset();
    GfxBitmap_release(old);
    Umo_ThumbnailPost ready{0, nullptr, r->page, r->subIndex};
    (void)Umo_postThumbnailReady(r->document, ctx->mainQueue, &ready);
    return Err_none;
}

}  // namespace

ErrorNumber Dispman_requestThumbnail(EngineContext* ctx, const DispmanTarget* page, std::uint32_t mode)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || page == nullptr || page->document == nullptr)
        return Err_none;
    // While a navigation is pending, requests are still recorded, but the thread is not woken for
    // them.
    PalLock_enter(&d->navigationLock);
    bool quiet = d->pendingNavigations == 0;
    PalLock_leave(&d->navigationLock);
    Umo_Document* ref = nullptr;
    Umo_Document_refInto(&ref, page->document);
    // An update of an existing request also counts as not added: that request has its own
    // reference, so the new one is given back.
    if (Dispman_addThumbRequest(d, mode, ref, page->page, page->subIndex) != Err_none)
        Umo_Document_release(ref);
    else if (quiet)
        PalSync_signal(&d->thumbWake);
    if (mode == 0) {
        // A frame's change renews the thumbnail of the page that holds it.
        Umo_Document* parent = nullptr;
        // The parent's reference is already counted and passes to the new request. The parent is
        // asked for its page 0, subIndex 0.
        Umo_Document_getParentRef(&parent, page->document);
        if (parent != nullptr) {
            if (Dispman_addThumbRequest(d, 0, parent, 0, 0) != Err_none)
                Umo_Document_release(parent);
            else if (quiet)
                PalSync_signal(&d->thumbWake);
        }
    }
    return Err_none;
}

// Takes over the caller's document reference only when it returns Err_none; after any other result
// the caller still owns it.
ErrorNumber Dispman_addThumbRequest(Dispman* d, std::uint32_t mode, Umo_Document* document, std::int32_t page,
                                    std::int32_t subIndex)
{
    PalLockGuard guard(&d->thumbLock);
    DispmanThumbRequest* last = nullptr;
    for (DispmanThumbRequest* r = head(d); r != nullptr; r = r->next) {
        last = r;
        // A busy request is not updated, because the pass has already read its mode. For a waiting
        // one the latest mode wins: make, then drop, leaves a single drop.
        if (r->busy == 0 && r->document == document && r->page == page && r->subIndex == subIndex) {
            r->mode = mode;
            return Err_dispmanRequestUpdated;
        }
    }
    auto* r = static_cast<DispmanThumbRequest*>(Heap_calloc(1, sizeof(DispmanThumbRequest)));
    if (r == nullptr)
        return Err_outOfMemory;
    r->mode = mode;
    r->document = document;
    r->page = page;
    r->subIndex = subIndex;
    r->previous = last;
    if (last != nullptr)
        last->next = r;
    else
        head(d) = r;
    return Err_none;
}

// Empties the list, busy requests included, and posts the idle notification only if there was
// something to remove.
void Dispman_clearThumbRequests(EngineContext* ctx)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || d->thumbLockReady == 0)
        return;
    PalLock_enter(&d->thumbLock);
    bool any = head(d) != nullptr;
    for (DispmanThumbRequest* r = head(d); r != nullptr; r = head(d))
        (void)Dispman_removeThumbRequest(d, &r);
    PalLock_leave(&d->thumbLock);
    if (any && ctx->mainQueue != nullptr)
        postIdle(ctx);
}

std::uint32_t Dispman_thumbRequestCount(EngineContext* ctx)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || d->thumbLockReady == 0)
        return 0;
    PalLockGuard guard(&d->thumbLock);
    std::uint32_t n = 0;
    for (DispmanThumbRequest* r = head(d); r != nullptr; r = r->next)
        ++n;
    return n;
}

// Counts the requests the next pass would work on, plus busy ones. Those of the settled document
// count even before markReady has marked them, and waiting ones of the abandoned document do not.
std::uint32_t Dispman_thumbRequestsOwed(EngineContext* ctx)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || d->thumbLockReady == 0)
        return 0;
    Umo_Document* settled = __atomic_load_n(&d->settledDocument, __ATOMIC_ACQUIRE);
    Umo_Document* abandoned = __atomic_load_n(&d->abandonedDocument, __ATOMIC_ACQUIRE);
    PalLockGuard guard(&d->thumbLock);
    std::uint32_t n = 0;
    for (DispmanThumbRequest* r = head(d); r != nullptr; r = r->next)
        if (r->busy != 0 || (r->document != abandoned && (r->ready != 0 || r->document == settled)))
            ++n;
    return n;
}

// Works through the list once. Readiness is settled at the start; requests that are not ready stay
// in the list for a later pass.
ErrorNumber Dispman_thumbnailPass(EngineContext* ctx)
{
    Dispman* d = ctx->dispman;
    markReady(ctx);
    for (DispmanThumbRequest* r = Dispman_nextThumbRequest(d, nullptr); r != nullptr;
         r = Dispman_nextThumbRequest(d, r)) {
        if (PalThread_stopRequested(ctx) == Err_stopped) {
            Dispman_clearThumbRequests(ctx);
            return Err_stopped;
        }
        // The opened document is kept until the work on its page is over. If it can no longer be
        // opened, the request is removed unworked.
        Umo_Document* open = nullptr;
        Umo_Document_acquire(r->document, &open);
        PalLock_enter(&d->thumbLock);
        bool emptied = false;
        // Mode and readiness are read under the same lock that sets busy, so an update comes
        // either before the copy or as a new request.
        std::uint32_t mode = r->mode;
        bool ready = r->ready != 0;
        if (open == nullptr)
            emptied = Dispman_removeThumbRequest(d, &r);
        else if (ready)
            r->busy = 1;
        PalLock_leave(&d->thumbLock);
        if (emptied)
            postIdle(ctx);
        if (open == nullptr)
            continue;
        if (!ready) {
            Umo_Document_close(open);
            continue;
        }
        ErrorNumber err = makeThumbnail(ctx, r, mode);
        if (err != Err_none) {
            // Out of memory or stopped: this document's thumbnails are given
            // up until its next load.
            __atomic_store_n(&d->abandonedDocument, r->document, __ATOMIC_RELEASE);
            Dispman_clearThumbRequests(ctx);
            Umo_Document_close(open);
            return err;
        }
        Umo_Document_close(open);
        PalLock_enter(&d->thumbLock);
        emptied = Dispman_removeThumbRequest(d, &r);
        PalLock_leave(&d->thumbLock);
        if (emptied)
            postIdle(ctx);
    }
    return Err_none;
}

ErrorNumber DispMan_tnUpdater(EngineContext* ctx)
{
    Dispman* d = ctx->dispman;
    for (;;) {
        ErrorNumber err = PalSync_waitOrStop(&d->thumbWake);
        if (err == Err_stopped)
            return err;
        if (err != Err_none)
            Pal_fatalHook(err);
        // Only a stop ends the thread; after running out of memory it waits for the next signal.
        if (Dispman_thumbnailPass(ctx) == Err_stopped)
            return Err_stopped;
    }
}

ErrorNumber Dispman_renderThumbnailTree(EngineContext* ctx, Umo_Page* page, const Rect* clip,
                                        DispmanDisplay* context, const GfxTransform* transform)
{
    return Dispman_renderThumbnailTreeAt(ctx, page, clip, context, transform, 0);
}

// Draws the page itself, then the pages its view holders show, so that these come to lie on top. A
// shown page that cannot be had is skipped, but a drawing error ends the whole tree.
ErrorNumber Dispman_renderThumbnailTreeAt(EngineContext* ctx, Umo_Page* page, const Rect* clip,
                                          DispmanDisplay* context, const GfxTransform* transform, int depth)
{
    Dispman* d = ctx->dispman;
    DispmanPageBuffer* buffer = nullptr;
    ERR_TRY(DispmanPageBuffer_create(&buffer, ctx, d->thumbBufferMemory, d->thumbBufferSize));
    RenderSettings settings{};
    settings.flags = 9;
    settings.qualityBox = context->render.qualities[0];
    settings.qualityImage = context->render.qualities[1];
    settings.qualityPath = context->render.qualities[2];
    settings.qualityText = context->render.qualities[3];
    settings.qualityUi = context->render.qualities[4];
    settings.qualityWa = context->render.qualities[5];
    Rect origin;
    Dispman_rectToDevice(&origin, &page->rect, transform, context->surface, 0);
    std::uint32_t report = 0;
    ErrorNumber err = DispmanPageBuffer_renderArea(ctx, buffer, page, clip, context->view, context->surface, &origin,
                                                   transform, &settings, Dispman_onAreaDrawn, context, &report);
    // The buffer goes before the shown pages are drawn, on failure too: each nested call builds
    // its own buffer on the same thumbBufferMemory.
    DispmanPageBuffer_freeMasks(buffer);
    DispmanPageBuffer_free(buffer);
    if (err != Err_none || depth >= k_maxDepth)
        return err;
    for (Umo_Page* record = page; record != nullptr; record = record->next) {
        Umo_SubDocumentNode* holder = DispmanHolder_payload(record);
        if (holder == nullptr)
            continue;
        Umo_PageEntryHold entry;
        if (Umo_PageList_get(&entry, holder->child, holder->page, holder->subIndex, 0) != Err_none)
            continue;
        Umo_Page* shown = Umo_PageList_pageOf(entry.get());
        GfxTransform t;
        DispmanHolder_transform(record, holder, transform, &t);
        Rect part, holderDevice;
        Dispman_rectToDevice(&part, &shown->rect, &t, context->surface, 2);
        Dispman_rectToDevice(&holderDevice, &record->rect, transform, context->surface, 2);
        // A shown page may draw only where its own area, its holder and the outer clip meet, so it
        // cannot spill over its surroundings.
        Rect_intersect(&part, &holderDevice);
        Rect_intersect(&part, clip);
        if (!Dispman_rectEmpty(part))
            err = Dispman_renderThumbnailTreeAt(ctx, shown, &part, context, &t, depth + 1);
        entry.reset();
        if (err != Err_none)
            return err;
    }
    return Err_none;
}
