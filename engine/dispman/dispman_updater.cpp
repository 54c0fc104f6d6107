// The display updater thread "DispMan_displayUpdater": the quick pass over
// each batch of requests, the interruptible full pass over the displays'
// dirty areas, how a target becomes rendering work on the pages of a host
// document and of the documents its view holders show, and the renderer
// choice. Also the continuous-view scroller record.
#include <algorithm>
#include <cstdlib>

#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_internal.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/layout/chunk_builder.h"
#include "engine/layout/line_chunk.h"
#include "engine/render/renderer.h"
#include "engine/render/view_registry.h"
#include "platform/heap.h"

namespace {

// Bounds the recursion of Dispman_renderPageTree and Dispman_renderTarget, which both start at
// depth 0. A page reached at depth 8 is still handled itself but its views are not followed, so a
// document that shows itself through a holder cannot recurse without end.
constexpr int k_maxDepth = 8;  // view holders inside view holders
constexpr std::uint32_t k_stoppedPassRetries = 4;  // passes stopped with no interruption on record

// Undoes the widening used when a request is filled in: a signed coordinate is sign-extended into
// a pointer-sized word, and dropping the upper half gives it back. With 64-bit words, -5 travels
// as 0xFFFFFFFFFFFFFFFB and returns as -5.
std::int32_t asInt(std::uintptr_t w)
{
    return static_cast<std::int32_t>(static_cast<std::intptr_t>(w));
}

// The result of the post is dropped on purpose: a notice that cannot be queued is lost, and the
// rendering pass that sent it goes on.
void postNotice(EngineContext* ctx, std::uint32_t code, Umo_Document* document)
{
    Umo_Notification n{code, document, nullptr, 0};
    (void)Umo_postEventNoRef(ctx->mainQueue, &n);
}

// Goes through stateLock because DispMan_displayUpdater reads the state and resets it in one step
// under the same lock, to learn whether a full pass was interrupted.
void setState(Dispman* d, std::uint32_t state)
{
    PalLock_enter(&d->stateLock);
    d->updaterState = state;
    PalLock_leave(&d->stateLock);
}

// Steps through the display list holding exactly one display's render lock.
// The list lock is always taken before a render lock, never while one is
// held: the current display's render lock is left first.
DispmanDisplay* Dispman_nextDisplay(Dispman* d, DispmanDisplay* current)
{
    if (current != nullptr)
        PalLock_leave(&current->renderLock);
    PalLock_enter(&d->displayListLock);
    DispmanDisplay* next = nullptr;
    if (current == nullptr) {
        next = d->displays;
    } else {
        bool found = false;
        // Between the two locks the current display may have been taken off the list, so its next
        // pointer is read only after the walk has met it. If it is gone, stepping starts again at
        // the head, and displays already served can come up a second time.
        for (DispmanDisplay* p = d->displays; p != nullptr; p = p->next)
            found = found || p == current;
        next = found ? current->next : d->displays;
    }
    // The render lock is taken while the list lock is still held. Releasing the list first would
    // let another thread unlink the display between finding it and locking it.
    if (next != nullptr)
        PalLock_enter(&next->renderLock);
    PalLock_leave(&d->displayListLock);
    return next;
}

// Must be called before a display loop is left early. Dispman_nextDisplay gives up the current
// render lock only when it is asked for the following display, so a break or return without this
// call would leave that display locked.
void stopStepping(DispmanDisplay* current)
{
    if (current != nullptr)
        PalLock_leave(&current->renderLock);
}

// Device rectangle of the page a view holder shows, and where it lies
// against the visible rectangle.
std::uint32_t Dispman_updateFrame(Dispman* d, DispmanDisplay* display, Umo_Page* holderRecord, Rect* frame)
{
    *frame = {};
    auto* holder = DispmanHolder_payload(holderRecord);
    if (holder == nullptr)
        return 0;
    // The hold keeps the page entry in place while its rectangle is read, and is given back as
    // soon as the frame is known. If the page cannot be had, the frame stays empty and the flags
    // are 0.
    Umo_PageEntryHold entry;
    if (Umo_PageList_get(&entry, holder->child, holder->page, holder->subIndex, 0) != Err_none)
        return 0;
    Umo_Page* shown = Umo_PageList_pageOf(entry.get());
    GfxTransform t;
    DispmanHolder_transform(holderRecord, holder, &display->transform, &t);
    Dispman_rectToDevice(frame, &shown->rect, &t, display->surface, 0);
    entry.reset();
    // A border width of 0 switches the position flags off. The frame has been computed by then, so
    // a caller interested only in the rectangle, such as findHolder, gets it either way.
    std::int32_t b = static_cast<std::int32_t>(d->borderWidth);
    if (b == 0)
        return 0;
    const Rect& v = display->visible;
    std::uint32_t flags = 0;
    // Each axis yields at most one bit, and the two axes combine. With a visible rectangle 0 to
    // 800 wide and a border of 20, a frame ending at x 15 gives 2 and one starting at x 790 gives
    // 4. A frame that is also too low adds 8, so left and low together give 10.
    if (frame->x1 < v.x0 + b)
        flags |= 2;
    else if (frame->x0 > v.x1 - b)
        flags |= 4;
    if (frame->y1 < v.y0 + b)
        flags |= 8;
    else if (frame->y0 > v.y1 - b)
        flags |= 16;
    return flags;
}

// Whether the display's page shows the document only through holders of
// other pages than the one target names: a change there draws nothing seen
// (a long document loading lays out, and reports, every page of it while a
// holder shows one). A document the page does not hold itself (inside a
// frame of the document held) is not judged here.
bool heldPageElsewhere(Umo_Page* hostPage, const DispmanTarget& target)
{
    bool held = false;
    for (Umo_Page* r = hostPage; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_embeddedView)
            continue;
        const Umo_SubDocumentNode* h = DispmanHolder_payload(r);
        if (h == nullptr || h->child != target.document)
            continue;
        if (h->page == target.page && h->subIndex == target.subIndex)
            return false;
        held = true;
    }
    // False covers two different cases: a holder shows exactly the target page, or no usable
    // holder here shows the document at all. In the second case the target may still be reached
    // through a nested view, so the search has to go on.
    return held;
}

// Refreshes the display's idea of which view it shows. The last view record counts, and its
// position flags are not needed here. Without a view record the holder becomes null while the
// frame keeps its former value. Since the frame is overwritten, callers that compare old and new
// copy it beforehand.
void findHolder(Dispman* d, DispmanDisplay* display, Umo_Page* hostPage)
{
    Umo_Page* record = DispmanHolder_last(hostPage);
    if (record != nullptr) {
        display->holder = DispmanHolder_payload(record);
        (void)Dispman_updateFrame(d, display, record, &display->frame);
    } else {
        display->holder = nullptr;
    }
}

// When the shown page changes size, the parts of its old frame that the new one no longer covers
// must be repainted. An old frame of 0,0 to 100,100 shrinking to 0,0 to 60,100 queues the single
// piece 60,0 to 100,100. Nothing is queued when either frame is empty, when the size is unchanged,
// or when the two do not overlap.
void Dispman_queueUncovered(Dispman* d, DispmanDisplay* display, const Rect& oldFrame, bool toIncoming)
{
    const Rect& now = display->frame;
    if (Dispman_rectEmpty(oldFrame) || Dispman_rectEmpty(now))
        return;
    if (oldFrame.x1 - oldFrame.x0 == now.x1 - now.x0 && oldFrame.y1 - oldFrame.y0 == now.y1 - now.y0)
        return;
    Rect overlap = oldFrame;
    Rect_intersect(&overlap, &now);
    if (Dispman_rectEmpty(overlap))
        return;
    Rect pieces[4];
    int n = Rect_subtract(pieces, &oldFrame, &now);
    for (int i = 0; i < n; ++i) {
        // The layout has to match its readers: concerns() compares word 8 with the display, and
        // the quick pass takes the device rectangle from words 9 to 12. The dirtyOnly kind means
        // that the piece is added to the dirty list and left for the full pass to draw.
        DispmanRequest r{};
        r.word[0] = DispmanClass_repaint;
        r.word[1] = DispmanKind_dirtyOnly;
        r.word[2] = 1;
        r.word[3] = 1;
        r.word[8] = reinterpret_cast<std::uintptr_t>(display);
        r.word[9] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(pieces[i].x0));
        r.word[10] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(pieces[i].y0));
        r.word[11] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(pieces[i].x1));
        r.word[12] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(pieces[i].y1));
        // The full pass posts the pieces like any new request, while the quick pass puts them at
        // the head of the queue it is working through. A piece that cannot be queued is dropped.
        if (toIncoming)
            (void)DispmanQueue_post(&d->queue, &r);
        else
            (void)DispmanQueue_pushFront(&d->queue, &r);
    }
}

bool Dispman_repaintTarget(DispmanTarget* target, const Rect& device, DispmanDisplay* display)
{
    Rect r = device;
    Rect_intersect(&r, &display->visible);
    if (Dispman_rectEmpty(r))
        return false;
    // Device rows count upwards from the bottom, while page coordinates are 16.16 inches with 0 at
    // the top edge and negative values below, hence the subtraction of the height. At resolution
    // 100 and height 800, the device rectangle 0,700 to 100,800 becomes 0,-65536 to 65536,0, one
    // inch square at the top left. The 64-bit products keep large pixel values from overflowing.
    std::int64_t res = display->surface->resolution;
    std::int64_t h = display->surface->height;
    *target = {display->hostDocument, 0, 0,
               Rect{static_cast<std::int32_t>(r.x0 * std::int64_t{65536} / res),
                    static_cast<std::int32_t>((r.y0 - h) * 65536 / res),
                    static_cast<std::int32_t>(r.x1 * std::int64_t{65536} / res),
                    static_cast<std::int32_t>((r.y1 - h) * 65536 / res)},
               0};
    return true;
}

// rect (in the coordinates of the page holding record) mapped into the
// document the record shows and clipped to the shown page.
bool mapIntoShown(Umo_Page* record, const Umo_SubDocumentNode* holder, const Rect& rect, const Rect& shownPage,
                  Rect* out)
{
    // The rectangle is cut to the holder first, while both are in the coordinates of the holding
    // page. What lies outside the holder is not seen, and mapping it would enlarge the result
    // inside the shown document.
    Rect r = rect;
    Rect_intersect(&r, &record->rect);
    if (Dispman_rectEmpty(r))
        return false;
    GfxTransform t;
    // No page transform is passed because the rectangle is already in the holding page's
    // coordinates, so only the holder's own placement has to be undone.
    DispmanHolder_transform(record, holder, nullptr, &t);
    RectPoint corners[4];
    // All four corners are mapped, since the holder's matrix may turn the page, and their bounding
    // box is taken. Under a rotation that box is larger than the true area, so the result may
    // cover too much but does not miss a part.
    Rect_toCorners(&r, corners);
    for (RectPoint& c : corners) {
        GfxPoint p = GfxTransform_applyInverse(c.x, c.y, &t);
        c = {p.x, p.y};
    }
    Rect_boundPoints(out, corners, 4, 1);
    Rect_intersect(out, &shownPage);
    return !Dispman_rectEmpty(*out);
}

// Spreads a change on the host page to the documents shown there. The full pass paints the host
// page without its views, so each view touched by the rectangle needs its own dirty entry or it
// would keep stale pixels. Views whose page rectangle is not available, or that the rectangle
// misses, are skipped.
void Dispman_subDocumentTargets(Dispman* d, DispmanDisplay* display, const Rect& rect, Umo_Page* page,
                                const DispmanRequest* request)
{
    for (Umo_Page* r = page; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_embeddedView)
            continue;
        auto* holder = DispmanHolder_payload(r);
        if (holder == nullptr)
            continue;
        Rect shownRect;
        if (Umo_PageList_getRect(holder->child, holder->page, holder->subIndex, &shownRect) != Err_none)
            continue;
        DispmanTarget t{holder->child, holder->page, holder->subIndex, {}, 0};
        if (mapIntoShown(r, holder, rect, shownRect, &t.rect))
            (void)DispmanDirtyList_add(d, &display->dirty, &t, request);
    }
}

ErrorNumber Dispman_renderFull(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page, const Rect* rect,
                               View* view, GfxSurface* surface, const Rect* origin, const GfxTransform* transform,
                               const RenderSettings* settings, DispmanAreaFn callback, void* data,
                               std::uint32_t* report)
{
    // A page of the host document has just its background painted here. Its embedded views are
    // drawn separately by the tree walk or through their own dirty entries, and pages of other
    // documents go through the page buffer.
    if (page->document == display->hostDocument)
        return Dispman_paintBackground(page, rect, display);
    return DispmanPageBuffer_renderArea(ctx, ctx->dispman->pageBuffer, page, rect, view, surface, origin, transform,
                                        settings, callback, data, report);
}

// Adds up the estimated cost of the content records that touch the rectangle. On failure the cost
// is -1, which would pass a comparison with the limit, so a caller must look at the error before
// the number.
ErrorNumber Dispman_sumPageCost(EngineContext* ctx, Umo_Page* page, const Rect* rect, GfxSurface* surface,
                                const GfxTransform* transform, const RenderSettings* settings, std::int64_t* cost)
{
    *cost = 0;
    for (Umo_Page* r = page; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_content)
            continue;
        Rect device;
        Dispman_rectToDevice(&device, &r->rect, transform, surface, 1);
        Rect_intersect(&device, rect);
        if (Dispman_rectEmpty(device))
            continue;
        Rect clip{device.x0, device.y0, device.x1, device.y1};
        RenderTarget target{surface, &clip, 0, 0};
        std::uint32_t c = 0;
        ErrorNumber err = Renderer_estimateCost(ctx, static_cast<RenderItem*>(r->items), &r->rect, transform,
                                                &target, settings, &c);
        if (err != Err_none) {
            *cost = -1;
            return err;
        }
        *cost += c;
        // Once the limit is passed the answer is settled and the remaining records are not
        // estimated. The sum is then a lower bound, fit for comparing with the limit but not for
        // use as the page's full cost.
        if (*cost > settings->costLimit)
            break;
    }
    return Err_none;
}

ErrorNumber Dispman_renderCostAware(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page, const Rect* rect,
                                    View* view, GfxSurface* surface, const Rect* origin, const GfxTransform* transform,
                                    const RenderSettings* settings, DispmanAreaFn callback, void* data,
                                    std::uint32_t* report)
{
    if (page->document == display->hostDocument)
        return Dispman_paintBackground(page, rect, display);
    std::int64_t cost = 0;
    // Full rendering needs both a successful estimate and a sum within the limit. A failed
    // estimate therefore leads to the preview renderer instead of ending the request.
    if (Dispman_sumPageCost(ctx, page, rect, surface, transform, settings, &cost) == Err_none &&
        cost <= settings->costLimit)
        return Dispman_renderFull(ctx, display, page, rect, view, surface, origin, transform, settings, callback, data,
                                  report);
    return Dispman_renderPreview(ctx, display, page, rect, view, surface, origin, transform, settings, callback, data,
                                 report);
}

// An embedded view of a page as a drawing places it: the transform of the
// page it shows and its holder's rectangle on the device.
struct ViewPlace {
    // Serves as an identity as well as a pointer: Dispman_renderPageTree compares it with the
    // record it has reached to decide whether a kept place belongs to that view.
    Umo_Page* record;
    GfxTransform transform;
    Rect holderDevice;
};
// The places a drawing of a page keeps for the pass over its views that
// draws them (the views past these are placed again there).
constexpr std::int32_t k_keptPlaces = 8;

void placeView(Umo_Page* record, const Umo_SubDocumentNode* holder, const GfxTransform* transform,
               const DispmanDisplay* display, ViewPlace* place)
{
    place->record = record;
    // Two different transforms are involved. The shown page needs the holder's placement combined
    // with the page transform, while the holder's rectangle lies in the holding page's coordinates
    // and goes through the page transform alone.
    DispmanHolder_transform(record, holder, transform, &place->transform);
    Dispman_rectToDevice(&place->holderDevice, &record->rect, transform, display->surface, 0);
}

// Works in two steps. The page itself is drawn in what remains of the rectangle after the areas of
// its embedded views are cut out, then each view's page is drawn into its own area by recursion.
// Cutting first avoids painting pixels that a view covers, which would cost time and could
// flicker. The result is either Err_none or Err_stopped.
ErrorNumber Dispman_renderPageTree(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page,
                                   const GfxTransform* transform, const Rect& rect, const Rect& origin,
                                   const RenderSettings* settings, DispmanRenderer renderer, bool subDocuments,
                                   std::uint32_t* report, int depth)
{
    // The parts of the rectangle not covered by a shown page.
    Rect stack[8];
    // The list starts in the stack array and moves to the heap with the first hole that is cut.
    // From then on parts owns a heap block, which the comparison with stack tells apart when it is
    // time to free it.
    Rect* parts = stack;
    std::int32_t count = 1, capacity = 8;
    parts[0] = rect;
    ViewPlace kept[k_keptPlaces];
    std::int32_t keptCount = 0;
    for (Umo_Page* r = page; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_embeddedView)
            continue;
        auto* holder = DispmanHolder_payload(r);
        if (holder == nullptr)
            continue;
        ViewPlace place;
        placeView(r, holder, transform, display, &place);
        if (keptCount < k_keptPlaces)
            kept[keptCount++] = place;
        Rect shownRect;
        if (Umo_PageList_getRect(holder->child, holder->page, holder->subIndex, &shownRect) != Err_none)
            continue;
        Rect hole;
        Dispman_rectToDevice(&hole, &shownRect, &place.transform, display->surface, 0);
        // The hole is the shown page on the device, limited by its holder and by the area being
        // drawn. It is converted with mode 0, as is the clip in the second step, so the gap left
        // in the page and the view drawn into it meet on the same pixel edges.
        Rect_intersect(&hole, &place.holderDevice);
        Rect_intersect(&hole, &rect);
        if (Dispman_rectEmpty(hole))
            continue;
        // Cutting one hole out of a rectangle leaves at most four pieces, hence room for four
        // times the present capacity. If the allocation fails, the hole is simply not cut and the
        // list stays as it was.
        Rect* next = static_cast<Rect*>(Heap_alloc(sizeof(Rect) * static_cast<std::size_t>(capacity) * 4));
        std::int32_t n = 0;
        if (next == nullptr)
            continue;
        for (std::int32_t i = 0; i < count; ++i) {
            Rect pieces[4];
            int k = Rect_subtract(pieces, &parts[i], &hole);
            for (int j = 0; j < k; ++j)
                next[n++] = pieces[j];
        }
        // The pieces have been copied from the old list by now, so it can go. The very first list
        // is the stack array and must not be handed to the heap.
        if (parts != stack)
            Heap_free(parts);
        parts = next;
        count = n;
        capacity *= 4;
    }
    ErrorNumber result = Err_none;
    for (std::int32_t i = 0; i < count; ++i) {
        if (Dispman_rectEmpty(parts[i]))
            continue;
        ErrorNumber err = renderer(ctx, display, page, &parts[i], display->view, display->surface, &origin, transform,
                                   settings, Dispman_onAreaDrawn, display, report);
        // A stop is the one error that ends the drawing. Other renderer errors are passed over and
        // the remaining parts are still drawn, so a callers' test for an error here amounts to a
        // test for an interruption.
        if (err == Err_stopped) {
            result = err;
            break;
        }
    }
    if (parts != stack)
        Heap_free(parts);
    if (result != Err_none || !subDocuments || depth >= k_maxDepth)
        return result;
    // Advances only when the record matches. If a view has disappeared since the first step, the
    // index stays on its entry and the views after it are placed anew, which costs a little time
    // but gives the same places.
    std::int32_t nextKept = 0;
    for (Umo_Page* r = page; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_embeddedView)
            continue;
        // The view's place as the pass above found it (the same records in
        // the same order, unless a view went meanwhile).
        const ViewPlace* keptPlace =
            nextKept < keptCount && kept[nextKept].record == r ? &kept[nextKept++] : nullptr;
        auto* holder = DispmanHolder_payload(r);
        if (holder == nullptr)
            continue;
        // The entry is held through the whole recursion, because the page it leads to is drawn
        // there. It is released before the error is examined, so both ways out let it go.
        Umo_PageEntryHold entry;
        if (Umo_PageList_get(&entry, holder->child, holder->page, holder->subIndex, 0) != Err_none)
            continue;
        Umo_Page* shown = Umo_PageList_pageOf(entry.get());
        ViewPlace place;
        if (keptPlace != nullptr)
            place = *keptPlace;
        else
            placeView(r, holder, transform, display, &place);
        const GfxTransform& t = place.transform;
        Rect shownDevice;
        Dispman_rectToDevice(&shownDevice, &shown->rect, &t, display->surface, 0);
        // A nested page may paint only where three areas meet: the area asked for, its holder, and
        // the page itself on the device. An empty result skips the recursion but still releases
        // the entry.
        Rect clip = rect;
        Rect_intersect(&clip, &place.holderDevice);
        Rect_intersect(&clip, &shownDevice);
        ErrorNumber err = Err_none;
        if (!Dispman_rectEmpty(clip)) {
            bool continuous = shown->scroller != nullptr && Umo_Document_isDisplay(shown->document) == 0;
            // The renderer is inherited except around continuous pages. Those need
            // Dispman_renderChunk, and an ordinary page inside one must not inherit it, since that
            // function draws nothing for a page without a scroller. Such a page falls back to full
            // rendering.
            DispmanRenderer inner = continuous                        ? Dispman_renderChunk
                                    : renderer == Dispman_renderChunk ? Dispman_renderFull
                                                                      : renderer;
            // A continuous-view page has no frame: it fills its view.
            std::uint32_t frameLines = display->frameLines;
            if (continuous)
                display->frameLines = 0;
            err = Dispman_renderPageTree(ctx, display, shown, &t, clip, shownDevice, settings, inner, true, report,
                                         depth + 1);
            // The setting lives in the display and is shared by the whole walk, so it is put back
            // after the recursion. Otherwise an ordinary view following a continuous one would
            // lose its frame.
            display->frameLines = frameLines;
        }
        entry.reset();
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

ErrorNumber Dispman_renderPage(EngineContext* ctx, const DispmanRequest* request, Umo_Page* page,
                               const GfxTransform* transform, const Rect& rect, const Rect& origin,
                               DispmanDisplay* display)
{
    RenderSettings settings{};
    Dispman_settingsOf(display, &settings);
    // The host page is drawn without its views when there is no request, which is how the full
    // pass calls. The views have dirty entries of their own from Dispman_subDocumentTargets, and
    // drawing them here too would do the work twice. With a request, the views are drawn along
    // with the page.
    bool subDocuments = !(page->document == display->hostDocument && request == nullptr);
    display->frameLines = 1;
    DispmanRenderer renderer = Dispman_renderFull;
    // A continuous page is tested for first, because its lines come from the scroller whatever the
    // request kind, zoom state or repaint mode may be. The cheaper renderers below apply only to
    // quick requests; everything else keeps the full renderer.
    if (page->scroller != nullptr && Umo_Document_isDisplay(page->document) == 0) {
        renderer = Dispman_renderChunk;
        display->frameLines = 0;
    } else if (request != nullptr && request->word[1] == DispmanKind_quick) {
        if (display->zooming != 0) {
            renderer = Dispman_renderPreview;
        } else {
            switch (display->repaintMode) {
            case 0x10001:
                settings.flags |= RenderSettings_fastPass;
                // With a cost limit of 0 the estimate is skipped and the preview renderer is taken
                // at once. The fast-pass flag is set in the local settings, so it reaches every
                // page drawn by this call and does not outlast it.
                renderer = settings.costLimit != 0 ? Dispman_renderCostAware : Dispman_renderPreview;
                break;
            case 0x10002: renderer = settings.costLimit != 0 ? Dispman_renderCostAware : Dispman_renderPreview; break;
            case 0x10003:
                settings.flags |= RenderSettings_fastPass;
                renderer = Dispman_renderFull;
                break;
            case 0x10004: renderer = Dispman_renderFull; break;
            default: renderer = Dispman_renderPreview; break;
            }
        }
    }
    std::uint32_t report = 0;
    ErrorNumber err = Dispman_renderPageTree(ctx, display, page, transform, rect, origin, &settings, renderer,
                                             subDocuments, &report, 0);
    // The renderers all write to one report word, so however many pages raised something, one
    // notification goes out for the whole tree.
    if (report != 0) {
        Umo_Notification n{Umo_Notify_rendererReport, nullptr, nullptr, 0};
        (void)Umo_postEvent(ctx->mainQueue, &n);
    }
    return err;
}

// Searches the host page and the views nested in it for the page that the target names, and draws
// the target wherever it appears. On the way down the transform accumulates and pageRect shrinks
// to the part still visible through the holders above. A target that is not shown anywhere is no
// error: the result is Err_none and nothing is drawn.
ErrorNumber Dispman_renderTarget(EngineContext* ctx, const DispmanRequest* request, Umo_Page* page,
                                 const GfxTransform* transform, const Rect& pageRect, const DispmanTarget& target,
                                 DispmanDisplay* display, int depth)
{
    if (target.document == page->document && target.page == page->page && target.subIndex == page->subIndex) {
        Rect r = target.rect;
        Rect_intersect(&r, &pageRect);
        if (Dispman_rectEmpty(r))
            return Err_none;
        Rect device, origin{};
        if (page->document == display->hostDocument) {
            // Host rectangles use plain rounding, which leads whole device pixels converted by
            // Dispman_repaintTarget back to the same pixels. Other pages use the outward mode so
            // that partly touched pixels are included, and the surplus is then cut off at the
            // page's frame, except on continuous pages.
            Dispman_rectToDevice(&device, &r, transform, display->surface, 2);
        } else {
            Dispman_rectToDevice(&device, &r, transform, display->surface, 1);
            Dispman_rectToDevice(&origin, &pageRect, transform, display->surface, 0);
            if (page->scroller == nullptr)
                Rect_intersect(&device, &origin);
        }
        Rect_intersect(&device, &display->visible);
        if (Dispman_rectEmpty(device))
            return Err_none;
        return Dispman_renderPage(ctx, request, page, transform, device, origin, display);
    }
    if (depth >= k_maxDepth)
        return Err_none;
    for (Umo_Page* r = page; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_embeddedView)
            continue;
        auto* holder = DispmanHolder_payload(r);
        if (holder == nullptr)
            continue;
        Umo_PageEntryHold entry;
        if (Umo_PageList_get(&entry, holder->child, holder->page, holder->subIndex, 0) != Err_none)
            continue;
        Umo_Page* shown = Umo_PageList_pageOf(entry.get());
        GfxTransform t;
        DispmanHolder_transform(r, holder, transform, &t);
        Rect part;
        ErrorNumber err = Err_none;
        // The search continues after a match, so a page shown by two holders is updated in both. A
        // view of which no part is visible is not entered, which also ends the search early in
        // deeply nested documents.
        if (mapIntoShown(r, holder, pageRect, shown->rect, &part))
            err = Dispman_renderTarget(ctx, request, shown, &t, part, target, display, depth + 1);
        entry.reset();
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

bool concerns(const DispmanRequest& r, DispmanDisplay* display)
{
    // Area and node changes name a document in word 8, and the document may be visible on several
    // displays, so they are offered to all of them. For the other classes word 8 is the display
    // itself.
    std::uintptr_t cls = r.word[0];
    if (cls == DispmanClass_areaChanged || cls == DispmanClass_nodeChanged)
        return true;
    return reinterpret_cast<DispmanDisplay*>(r.word[8]) == display;
}

// Word layout of an area or node change: the document, page and sub-index in words 8 to 10, the
// rectangle in words 11 to 14, and the target's extra word in 15. Repaint requests place their
// rectangle differently and must not be read with this function.
DispmanTarget targetOf(const DispmanRequest& r)
{
    return {reinterpret_cast<Umo_Document*>(r.word[8]), asInt(r.word[9]), asInt(r.word[10]),
            Rect{asInt(r.word[11]), asInt(r.word[12]), asInt(r.word[13]), asInt(r.word[14])}, r.word[15]};
}

}  // namespace

ErrorNumber Dispman_renderTargetNow(EngineContext* ctx, const DispmanRequest* request, Umo_Page* hostPage,
                                    DispmanDisplay* display, const DispmanTarget& target)
{
    // Starts the search at the top, with the display's own transform, the whole host page as the
    // visible part, and depth 0.
    return Dispman_renderTarget(ctx, request, hostPage, &display->transform, hostPage->rect, target, display, 0);
}

// ---------------------------------------------------------------------------
// Shared helpers

Umo_SubDocumentNode* DispmanHolder_payload(Umo_Page* record)
{
    // Null stands for every case in which there is nothing to show: a record that is no view, a
    // node being destroyed, a holder without a document. A non-null result therefore has a child,
    // and callers use holder->child without testing it.
    if (record == nullptr || record->kind != Umo_Page_embeddedView || record->items == nullptr)
        return nullptr;
    auto* node = static_cast<Umo_Node*>(record->items);
    if (!Umo_Node_isSubDocument(node) || Umo_Node_isDestroying(node))
        return nullptr;
    Umo_SubDocumentNode* holder = Umo_Node_subDocumentPayload(node);
    return holder != nullptr && holder->child != nullptr ? holder : nullptr;
}

void DispmanHolder_transform(Umo_Page* record, const Umo_SubDocumentNode* holder, const GfxTransform* pageTransform,
                             GfxTransform* out)
{
    // Builds the way from the shown page to its surroundings step by step: the holder's view
    // matrix, the record's own block if it has one, the shift to the holder's top-left corner, and
    // lastly the page transform. The order matters, because each step works in the coordinates
    // produced by the one before.
    const Umo_ViewMatrix v = Umo_SubDocument_matrix(holder);
    GfxTransform t{v.a, v.b, v.c, v.d, v.tx, v.ty};
    // A holder whose matrix was never set shows the document at its size.
    if (t.a == 0 && t.b == 0 && t.c == 0 && t.d == 0)
        t.a = t.d = Fixed_one;
    if (record->block != nullptr)
        GfxTransform_concat(&t, static_cast<const GfxTransform*>(record->block));
    // With y growing upwards, y1 is the top edge. For a holder whose top-left corner is at
    // 65536,-65536 and a plain matrix, the shown page's point 0,0 lands one inch right of and one
    // inch below the page's corner.
    GfxTransform_translate(&t, record->rect.x0, record->rect.y1);
    if (pageTransform != nullptr)
        GfxTransform_concat(&t, pageTransform);
    *out = t;
}

Umo_Page* DispmanHolder_last(Umo_Page* page)
{
    // Views are drawn in list order, so the last record is the one painted over the others. That
    // is why findHolder takes it as the display's current view.
    Umo_Page* last = nullptr;
    for (Umo_Page* r = page; r != nullptr; r = r->next)
        if (r->kind == Umo_Page_embeddedView)
            last = r;
    return last;
}

void Dispman_settingsOf(const DispmanDisplay* display, RenderSettings* s)
{
    *s = RenderSettings{};
    // The qualities and costs are stored by position in the display's arrays, so these index pairs
    // are the only link between a slot and its meaning. A new slot or a changed order has to be
    // carried through here.
    s->qualityBox = display->render.qualities[0];
    s->qualityImage = display->render.qualities[1];
    s->qualityPath = display->render.qualities[2];
    s->qualityText = display->render.qualities[3];
    s->qualityUi = display->render.qualities[4];
    s->qualityWa = display->render.qualities[5];
    s->costLimit = display->render.costLimit;
    s->costPath = display->render.costs[0];
    s->costPathStroked = display->render.costs[1];
    s->costImage = display->render.costs[2];
    s->costImageUncached = display->render.costs[3];
    s->costGlyph = display->render.costs[4];
    s->costGlyphUncached = display->render.costs[5];
    s->costUi = display->render.costs[6];
}

void Dispman_rectToDevice(Rect* out, const Rect* rect, const GfxTransform* transform, const GfxSurface* surface,
                          int mode)
{
    // An unbounded rectangle is passed on as it is. Transforming its extreme coordinates would
    // turn it into some ordinary rectangle or overflow.
    if (Rect_isUnbounded(rect)) {
        *out = *rect;
        return;
    }
    std::int64_t res = surface->resolution;
    // Computes v * res / 65536 to the nearest pixel; the doubling lets the half be added as a
    // whole number. At resolution 96, the value 1024 is 1.5 pixels and gives 2 here but 1 in the
    // floored version. The shift rounds towards minus infinity, so negative rows behave alike:
    // -1024 gives -1 here and -2 floored.
    auto rounded = [res](std::int32_t v) {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(v) * 2 * res + 0x10000) >> 17);
    };
    auto floored = [res](std::int32_t v) {
        return static_cast<std::int32_t>((static_cast<std::int64_t>(v) * 2 * res) >> 17);
    };
    GfxPoint a = GfxTransform_applyPoint(rect->x0, rect->y0, transform);
    GfxPoint b = GfxTransform_applyPoint(rect->x1, rect->y1, transform);
    // The transform may flip an axis, so the two mapped corners are put in order before any
    // rounding. Two opposite corners suffice as long as the transform keeps the rectangle's sides
    // parallel to the axes.
    std::int32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    std::int32_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    switch (mode) {
    // The size is rounded apart from the position, so a page keeps its pixel size wherever it
    // lies. At resolution 64, a width of 1536 is 1.5 pixels and gives 2 at both x 0 and x 512,
    // whereas rounding the edges would give 2 and then 1. The minimum of 1 keeps a tiny page from
    // vanishing.
    case 0: {
        std::int32_t px = rounded(x0), py = rounded(y0);
        std::int32_t w = std::max(rounded(x1 - x0), 1), h = std::max(rounded(y1 - y0), 1);
        *out = {px, py, px + w, py + h};
        break;
    }
    // The two extra pixels make the end exclusive and leave a margin, so an area to be redrawn
    // includes the pixels it touches only partly.
    case 1: *out = {floored(x0), floored(y0), floored(x1) + 2, floored(y1) + 2}; break;
    // Here each edge is rounded by itself, so two rectangles that share an edge on the page also
    // share it on the device, with neither a gap nor an overlap.
    default: *out = {rounded(x0), rounded(y0), rounded(x1), rounded(y1)}; break;
    }
}

int Rect_subtract(Rect pieces[4], const Rect* rect, const Rect* hole)
{
    // A hole that misses the rectangle leaves it whole.
    if (hole->x1 <= rect->x0 || hole->x0 >= rect->x1 || hole->y1 <= rect->y0 || hole->y0 >= rect->y1) {
        pieces[0] = *rect;
        return 1;
    }
    // Cuts strips off the top, bottom, right and left in turn, shrinking the rest each time, so
    // the pieces do not overlap. Taking 20,30 to 60,80 out of 0,0 to 100,100 yields 0,80 to
    // 100,100, then 0,0 to 100,30, then 60,30 to 100,80, then 0,30 to 20,80. What is left at the
    // end lies under the hole and is dropped, so a hole covering everything returns 0.
    Rect rest = *rect;
    int n = 0;
    if (hole->y1 > rest.y0 && hole->y1 < rest.y1) {
        pieces[n++] = {rest.x0, hole->y1, rest.x1, rest.y1};
        rest.y1 = hole->y1;
    }
    if (hole->y0 > rest.y0 && hole->y0 < rest.y1) {
        pieces[n++] = {rest.x0, rest.y0, rest.x1, hole->y0};
        rest.y0 = hole->y0;
    }
    if (hole->x1 > rest.x0 && hole->x1 < rest.x1) {
        pieces[n++] = {hole->x1, rest.y0, rest.x1, rest.y1};
        rest.x1 = hole->x1;
    }
    if (hole->x0 > rest.x0 && hole->x0 < rest.x1) {
        pieces[n++] = {rest.x0, rest.y0, hole->x0, rest.y1};
        rest.x0 = hole->x0;
    }
    return n;
}

// ---------------------------------------------------------------------------
// The passes

ErrorNumber Dispman_quickPass(EngineContext* ctx)
{
    Dispman* d = ctx->dispman;
    DispmanQueue* q = &d->queue;
    ErrorNumber result = Err_none;
    ++d->quickPasses;
    // Requests are served one at a time until the queue answers with the class none. Each is
    // offered to the displays in turn, with that display's render lock held: it is drawn at once,
    // noted in the dirty list for the full pass, handled as a movement, or put back to wait.
    for (;;) {
        DispmanRequest r;
        DispmanQueue_next(q, &r);
        std::uintptr_t cls = r.word[0];
        if (cls == DispmanClass_none)
            break;
        bool taken = false;
        bool deferred = false;
        for (DispmanDisplay* display = Dispman_nextDisplay(d, nullptr); display != nullptr;
             display = Dispman_nextDisplay(d, display)) {
            if (!concerns(r, display))
                continue;
            taken = true;
            if (cls == DispmanClass_clearPending) {
                // Nothing of the list is drawn: the full pass finds it empty.
                display->dirty.count = 0;
                ++d->pendingCleared;
                stopStepping(display);
                break;
            }
            if ((display->panning != 0 && cls != DispmanClass_repaint && cls != DispmanClass_pan) ||
                (display->zooming != 0 && cls != DispmanClass_repaint && cls != DispmanClass_zoom)) {
                (void)DispmanQueue_post(q, &r);
                // During a pan only repaint and pan requests are served, and during a zoom only
                // repaint and zoom requests. Others are posted again, and the display loop ends
                // there, because the request now belongs to the queue and must not be served for a
                // further display as well.
                deferred = true;
                stopStepping(display);
                break;
            }
            Umo_PageEntryHold entry;
            if (Umo_PageList_get(&entry, display->hostDocument, 0, 0, 0) != Err_none) {
                (void)DispmanQueue_post(q, &r);
                deferred = true;
                continue;
            }
            Umo_Page* hostPage = Umo_PageList_pageOf(entry.get());
            // Copied before findHolder overwrites the frame, so that Dispman_queueUncovered can
            // compare the old place with the new one.
            Rect oldFrame = display->frame;
            findHolder(d, display, hostPage);
            DispmanTarget target{};
            bool hasTarget = false;
            switch (cls) {
            case DispmanClass_repaint:
                hasTarget = Dispman_repaintTarget(
                    &target, Rect{asInt(r.word[9]), asInt(r.word[10]), asInt(r.word[11]), asInt(r.word[12])}, display);
                break;
            case DispmanClass_areaChanged:
            case DispmanClass_nodeChanged:
                target = targetOf(r);
                // A change on a page that no holder here shows is left without a target. It then
                // causes neither drawing nor a dirty entry for this display.
                hasTarget = !heldPageElsewhere(hostPage, target);
                if (cls == DispmanClass_areaChanged && display->holder != nullptr) {
                    auto* h = static_cast<Umo_SubDocumentNode*>(display->holder);
                    if (h->child == target.document && h->page == target.page && h->subIndex == target.subIndex)
                        findHolder(d, display, hostPage);
                }
                break;
            default: {
                // A move that also ends its gesture is handled as a move,
                // with the end pushed to follow it, unless another request
                // of its class already waits (the gesture goes on then).
                std::uintptr_t ends = cls == DispmanClass_pan ? 7 : cls == DispmanClass_zoom ? 11 : 0;
                // For a pan of kind 7 with no further pan waiting, a copy with kind 6 goes to the
                // head of the queue and this request carries on as kind 8. Zooms do the same with
                // 11, 10 and 12. If another one is waiting, the kind stays as it is.
                if (ends != 0 && r.word[1] == ends) {
                    // The incoming slots are filled by whoever posts requests, so they are looked
                    // at under the queue's lock.
                    DispmanQueue_lock(q);
                    bool waiting = (cls == DispmanClass_pan ? q->incomingPan : q->incomingZoom) != nullptr;
                    DispmanQueue_unlock(q);
                    if (!waiting) {
                        DispmanRequest again = r;
                        again.word[1] = cls == DispmanClass_pan ? 6 : 10;
                        // The copy needs a reference of its own, since two requests now name the
                        // same document and each is released separately. If the push fails,
                        // releasing the copy gives that reference back.
                        Umo_Document_addRef(reinterpret_cast<Umo_Document*>(again.word[9]));
                        if (DispmanQueue_pushFront(q, &again) != Err_none)
                            DispmanRequest_release(&again);
                        r.word[1] = cls == DispmanClass_pan ? 8 : 12;
                    }
                }
                Dispman_doMovement(ctx, &r, hostPage, display);
                break;
            }
            }
            if (cls != DispmanClass_zoom && r.word[8] != reinterpret_cast<std::uintptr_t>(display->hostDocument))
                Dispman_queueUncovered(d, display, oldFrame, false);
            // These classes are meant for a single display, and Dispman_doMovement has done their
            // work, so no other display is tried. The range test depends on the order of the class
            // values from pan to showPage.
            if (cls >= DispmanClass_pan && cls <= DispmanClass_showPage) {
                entry.reset();
                stopStepping(display);
                break;
            }
            if (!hasTarget || Dispman_rectEmpty(target.rect))
                continue;
            std::uintptr_t kind = r.word[1];
            if (kind == DispmanKind_dirtyOnly || kind == DispmanKind_dirtyQuick) {
                // A change on the host page is also recorded for the views it touches, because the
                // full pass paints the host page alone.
                if (target.document == display->hostDocument)
                    Dispman_subDocumentTargets(d, display, target.rect, hostPage, &r);
                (void)DispmanDirtyList_add(d, &display->dirty, &target, &r);
                if (kind == DispmanKind_dirtyOnly)
                    continue;
                // This kind is both noted for the full pass and drawn right away. It is turned
                // into the quick kind because Dispman_renderPage chooses its cheaper renderers for
                // that kind alone.
                r.word[1] = DispmanKind_quick;
            }
            if ((cls == DispmanClass_areaChanged || cls == DispmanClass_nodeChanged) && display->holder != nullptr &&
                target.document != display->hostDocument) {
                Rect seen;
                // Narrows the change to what the display shows of the document, so that a large
                // changed area does not cost a full drawing. If the conversion fails, the target
                // is kept whole. The unlocked variant fits here because this thread already holds
                // the display's render lock.
                if (Dispman_screenRectToDocUnlocked(display, target.document, &display->visible, &seen) == Err_none) {
                    Rect_intersect(&seen, &target.rect);
                    if (Dispman_rectEmpty(seen))
                        continue;
                    target.rect = seen;
                }
            }
            // A node handler (class 6 with hold 2) is called around the
            // render; a failure before it ends the request.
            bool handled = cls == DispmanClass_nodeChanged && r.word[4] == 2;
            if (handled && Dispman_callHandler(ctx, &r.word[4], 0) != Err_none)
                continue;
            result = Dispman_renderTarget(ctx, &r, hostPage, &display->transform, hostPage->rect, target, display, 0);
            if (handled)
                (void)Dispman_callHandler(ctx, &r.word[4], 1);  // closes what phase 0 opened
            entry.reset();
            // Word 2 set to 1 asks for the result to be flushed to the view at once. Views without
            // an update object are not flushed.
            if (r.word[2] == 1 && display->view != nullptr && display->view->update != nullptr)
                View_flush(display->view);
            if (result == Err_stopped) {
                stopStepping(display);
                break;
            }
        }
        // A request that concerned no display ends here and gives up what it refers to. One that
        // was put back still needs its references, so it must not be released.
        if (!taken && !deferred)
            DispmanRequest_release(&r);
        if (result == Err_stopped)
            return result;
    }
    return result;
}

// Draws the dirty areas of the displays in full quality. An entry is removed from its list after
// it has been drawn, not before, and fullPassPending is cleared at the end, so a stopped pass
// leaves both in place and the next call resumes with the interrupted entry.
ErrorNumber Dispman_fullPass(EngineContext* ctx)
{
    Dispman* d = ctx->dispman;
    // The list is read under its lock: the application thread destroys
    // displays while this thread runs.
    PalLock_enter(&d->displayListLock);
    const bool none = d->displays == nullptr;
    PalLock_leave(&d->displayListLock);
    if (none) {
        // The release store pairs with the acquire load in DispMan_displayUpdater. Without a
        // display there is nothing to draw, and leaving the flag set would make the updater start
        // this pass again after its next wake.
        __atomic_store_n(&d->fullPassPending, 0u, __ATOMIC_RELEASE);
        return Err_none;
    }
    for (DispmanDisplay* display = Dispman_nextDisplay(d, nullptr); display != nullptr;
         display = Dispman_nextDisplay(d, display)) {
        if (!DispmanDirtyList_prepare(&display->dirty))
            continue;
        Umo_PageEntryHold entry;
        if (Umo_PageList_get(&entry, display->hostDocument, 0, 0, 0) != Err_none)
            continue;
        Umo_Page* hostPage = Umo_PageList_pageOf(entry.get());
        Rect oldFrame = display->frame;
        findHolder(d, display, hostPage);
        Dispman_queueUncovered(d, display, oldFrame, true);
        // Keeps a busy display from being starved. The count grows with each stopped pass, so with
        // a maximum of 3 the fourth stop makes it 4, and the fifth attempt runs with interruptions
        // disallowed. They are allowed again once a display's list has been worked off.
        if (display->interruptCount > d->maxHqInterrupts) {
            PalLock_enter(&d->stateLock);
            d->interruptsAllowed = 0;
            PalLock_leave(&d->stateLock);
        }
        bool drawn = false;
        while (DispmanTarget* e = DispmanDirtyList_last(&display->dirty)) {
            // A copy is used from here on, so the drawing and the notices do not depend on the
            // list's storage. The list itself changes only through the pop.
            DispmanTarget entryCopy = *e;
            bool hold = entryCopy.word == 1;
            if (display->holder != nullptr && entryCopy.document != display->hostDocument) {
                Rect seen;
                if (Dispman_screenRectToDocUnlocked(display, entryCopy.document, &display->visible, &seen) == Err_none) {
                    Rect_intersect(&seen, &entryCopy.rect);
                    if (Dispman_rectEmpty(seen)) {
                        // The area is out of sight, so nothing is drawn, yet both notices are
                        // posted as a pair before the entry is dropped. This happens whether or
                        // not the entry asked for a hold.
                        postNotice(ctx, Umo_Notify_renderHold, entryCopy.document);
                        postNotice(ctx, Umo_Notify_renderRelease, entryCopy.document);
                        DispmanDirtyList_pop(&display->dirty);
                        continue;
                    }
                }
            }
            if (hold)
                postNotice(ctx, Umo_Notify_renderHold, entryCopy.document);
            ErrorNumber err = Dispman_renderTarget(ctx, nullptr, hostPage, &display->transform, hostPage->rect,
                                                   entryCopy, display, 0);
            drawn = true;
            // Dispman_renderTarget reports nothing but a stop, so this is the way out for an
            // interrupted pass. The entry stays on the list, an announced hold is taken back, and
            // the flush shows what has been drawn so far.
            if (err != Err_none) {
                ++display->interruptCount;
                if (hold)
                    postNotice(ctx, Umo_Notify_renderUnhold, entryCopy.document);
                if (display->view != nullptr && display->view->update != nullptr)
                    View_flush(display->view);
                entry.reset();
                stopStepping(display);
                return err;
            }
            if (hold)
                postNotice(ctx, Umo_Notify_renderRelease, entryCopy.document);
            DispmanDirtyList_pop(&display->dirty);
        }
        // The whole list has been drawn, so the display starts with a fresh count and
        // interruptions are permitted again, even if this display had them switched off above.
        display->interruptCount = 0;
        PalLock_enter(&d->stateLock);
        d->interruptsAllowed = 1;
        PalLock_leave(&d->stateLock);
        if (drawn && display->view != nullptr && display->view->update != nullptr)
            View_flush(display->view);
        entry.reset();
        // The masks are working memory for the drawing just finished. They are freed while the
        // render lock is still held, since the surface belongs to the display.
        DispmanPageBuffer_freeMasks(d->pageBuffer);
        GfxSurface_freeMask(display->surface);
    }
    __atomic_store_n(&d->fullPassPending, 0u, __ATOMIC_RELEASE);
    ++d->passesRun;
    return Err_none;
}

ErrorNumber DispMan_displayUpdater(EngineContext* ctx)
{
    Dispman* d = ctx->dispman;
    for (;;) {
        // The thread sleeps here until it is woken or told to stop. Before it ends it signals
        // idleWake, as otherwise a thread waiting for the updater to become idle would not be
        // woken by it again.
        if (PalSync_waitOrStop(&d->updaterWake) == Err_stopped) {
            PalSync_signal(&d->idleWake);
            return Err_stopped;
        }
        // Counts stops without a recorded interruption since the last wake, and a recorded
        // interruption does not reset it. Four such stops are retried; the fifth sends the thread
        // back to waiting.
        std::uint32_t stoppedInARow = 0;
        for (;;) {
            // New requests are taken before the full pass is looked at, on each round. An
            // interrupted full pass therefore serves the requests that stopped it before it
            // resumes.
            if (DispmanQueue_takeBatch(d)) {
                setState(d, DispmanState_quick);
                (void)Dispman_quickPass(ctx);
            }
            if (__atomic_load_n(&d->fullPassPending, __ATOMIC_ACQUIRE) == 0) {
                setState(d, DispmanState_idle);
                break;
            }
            setState(d, DispmanState_full);
            const ErrorNumber passed = Dispman_fullPass(ctx);
            // Reading the state and setting it to idle happen under one lock, so an interruption
            // recorded at this moment is either seen here or not overwritten.
            PalLock_enter(&d->stateLock);
            std::uint32_t state = d->updaterState;
            d->updaterState = DispmanState_idle;
            PalLock_leave(&d->stateLock);
            if (state != DispmanState_interrupted && passed != Err_stopped)
                break;
            // A request interrupted the pass: serve it, then resume the pass,
            // unless the display manager is stopping. A pass stopped without
            // an interruption on record resumes the same way: sleeping with
            // the pass still pending would leave the view half drawn until
            // some later request happened to wake the updater. A pass that
            // keeps stopping on its own is not retried without end: after a
            // few tries it waits, still pending, for the next request.
            if (state != DispmanState_interrupted && ++stoppedInARow > k_stoppedPassRetries)
                break;
            // The stop mark is cleared only while the manager is running, and both happen under
            // runningLock. During a shutdown the mark has to survive, so that the wait at the top
            // of the loop returns Err_stopped and the thread ends.
            PalLock_enter(&d->runningLock);
            bool running = d->running == 1;
            if (running)
                (void)PalThread_clearStop(ctx);
            PalLock_leave(&d->runningLock);
            if (!running)
                break;
        }
        // Idle until the next wake: a Dispman_waitIdle looks again.
        PalSync_signal(&d->idleWake);
    }
}

// ---------------------------------------------------------------------------
// Continuous-view pages

std::int32_t DispmanScroller_offset(const DispmanScroller* scroller)
{
    // The value is the view height in page inches that DispmanScroller_setup stored last.
    return scroller != nullptr ? scroller->offset : 0;
}

void Dispman_deviceToInches(RectPoint* point, std::uint32_t resolution, const GfxTransform* transform)
{
    // Pixels become 16.16 inches, then the transform is undone: 144 pixels at resolution 72 give
    // 131072, two inches, before the inverse is applied. A resolution of 0 counts as 1 to avoid
    // dividing by zero.
    std::int64_t r = std::max<std::uint32_t>(resolution, 1);
    std::int32_t x = static_cast<std::int32_t>((static_cast<std::int64_t>(point->x) << 16) / r);
    std::int32_t y = static_cast<std::int32_t>((static_cast<std::int64_t>(point->y) << 16) / r);
    GfxPoint p = GfxTransform_applyInverse(x, y, transform);
    *point = {p.x, p.y};
}

void Dispman_inchesToDevice(RectPoint* point, std::uint32_t resolution, const GfxTransform* transform)
{
    GfxTransform m = *transform;
    // The translation is dropped, so this converts a distance rather than a position. It is
    // therefore not the exact reverse of Dispman_deviceToInches, which undoes the full transform.
    m.tx = m.ty = 0;
    GfxPoint p = GfxTransform_applyPoint(point->x, point->y, &m);
    point->x = static_cast<std::int32_t>((static_cast<std::int64_t>(p.x) * resolution) >> 16);
    point->y = static_cast<std::int32_t>((static_cast<std::int64_t>(p.y) * resolution) >> 16);
}

namespace {

ChunkTree* treeOf(const DispmanScroller* scroller)
{
    return scroller != nullptr ? ContinuousView_tree(scroller->chunk) : nullptr;
}

// Vertical pixels to page inches through the matrix of the scroller's
// transform (a page transform has no rotation: d scales y), and back,
// rounding down or up.
std::int64_t pixelsToInches(const DispmanScroller* s, std::int64_t pixels)
{
    // At resolution 100 and a scale of 0x20000, 150 pixels are 98304 at scale one and 49152 after
    // dividing by the scale, three quarters of an inch. A scale that is not positive counts as
    // one. The divisions cut off towards zero.
    std::int64_t r = std::max<std::uint32_t>(s->resolution, 1);
    std::int64_t d = s->transform.d > 0 ? s->transform.d : 0x10000;
    return pixels * 0x10000 / r * 0x10000 / d;
}

// A step of the chunk tree, at most what one 32-bit amount holds.
std::int32_t step(std::int64_t inches)
{
    // The lower bound is one above the smallest value, so that the sign of a step can be turned
    // without overflow.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(inches, INT32_MIN + 1, INT32_MAX));
}

std::int64_t inchesToPixels(const DispmanScroller* s, std::int64_t inches, bool up)
{
    std::int64_t r = std::max<std::uint32_t>(s->resolution, 1);
    std::int64_t d = s->transform.d > 0 ? s->transform.d : 0x10000;
    // Both the inches and the scale are 16.16 numbers, so the product carries 32 fraction bits.
    // With resolution 100 and scale 0x20000, 49152 gives exactly 150 pixels, while 49153 gives 150
    // rounded down and 151 rounded up.
    std::int64_t n = inches * r * d;
    std::int64_t q = n >> 32;  // floor
    if (up && (q << 32) != n)
        ++q;
    return q;
}

// The device row (y up, whole pixels) of a page's top edge (y = 0).
std::int64_t pageTop(const GfxTransform* transform, std::uint32_t resolution)
{
    const std::int64_t y = GfxTransform_applyPoint(0, 0, transform).y;
    // Adding a half rounds to the nearest row. The difference of two such rows is then a whole
    // number of pixels, which is the unit DispmanScroller_setup scrolls by.
    return (y * resolution + 0x8000) >> 16;
}

// Moves the view dy pixels down the content (> 0) or up, as far as the
// content reaches; the tree always goes to the inches of the whole pixel
// count. *moved: the inches the tree moved.
ErrorNumber scrollPixels(DispmanScroller* scroller, Umo_Document* document, std::int64_t dy, std::int32_t* moved)
{
    *moved = 0;
    // The new position is derived from the total pixel count instead of adding up converted steps,
    // so rounding does not build up. At resolution 96 and scale one, three moves of one pixel take
    // the tree to 682, 1365 and 2048; three steps of 682 would end at 2046.
    std::int64_t pixels = scroller->pixels + dy;
    std::int32_t delta = step(pixelsToInches(scroller, pixels) - scroller->inches);
    ErrorNumber err = Err_none;
    ErrorNumber shown = Err_none;
    {
        Umo_ReadLockGuard lock(document);
        // Never past the ends, whatever the caller asked.
        (void)LineChunk_clampScroll(scroller->chunk, &delta);
        err = delta != 0 ? LineChunk_scrollBy(scroller->chunk, delta) : Err_none;
        // The lines that came into the view (the tree has moved, even when
        // laying them out fails: the drawing tries again).
        shown = err == Err_none && delta != 0 ? LineChunk_refresh(scroller->chunk) : Err_none;
    }
    if (err == Err_none) {
        // Both counts change only after the tree has really moved. When the step was cut at an end
        // of the content, pixels holds the position asked for and inches the one reached;
        // DispmanScroller_onWholePixels detects that difference.
        scroller->pixels = pixels;
        scroller->inches += delta;
        *moved = delta;
    }
    return err != Err_none ? err : shown;
}

}  // namespace

ErrorNumber DispmanScroller_setup(DispmanScroller* scroller, Umo_Document* document, const View* view,
                                  const GfxSurface* surface, const GfxTransform* transform, const Rect* origin)
{
    ChunkTree* tree = treeOf(scroller);
    if (tree == nullptr)
        return Err_none;
    // (0, 0) is the view's bottom-left corner, (width, height) its top-right.
    RectPoint a{0, 0}, b{view->width, view->height};
    // The view's size in page inches is the distance between its two mapped corners. The absolute
    // values make it independent of the direction in which the transform runs.
    Dispman_deviceToInches(&a, surface->resolution, transform);
    Dispman_deviceToInches(&b, surface->resolution, transform);
    std::int32_t w = std::abs(b.x - a.x), h = std::abs(b.y - a.y);
    // Only scale, resolution and view size decide whether the layout still fits. A changed
    // translation is deliberately not tested here, as it is handled by scrolling instead of a new
    // layout.
    bool same = scroller->valid != 0 && scroller->transform.a == transform->a &&
                scroller->transform.d == transform->d && scroller->resolution == surface->resolution &&
                ChunkTree_viewWidth(tree) == w && ChunkTree_viewHeight(tree) == h;
    const Rect now = origin != nullptr ? *origin : Rect{};
    ErrorNumber err = Err_none;
    if (!same) {
        // A new height keeps the laid-out lines; a new width (a resize, a
        // zoom) lays the content out again with the node at the top of the
        // view staying there.
        {
            Umo_ReadLockGuard lock(document);
            err = LineChunk_setViewport(scroller->chunk, w, h);
            if (err == Err_none)
                err = LineChunk_reposition(scroller->chunk);
        }
        // Pixel and inch positions are counted from the place where the viewport was last set, so
        // both return to 0 together.
        scroller->pixels = 0;
        scroller->inches = 0;
        // The chunk's view starts at the page's top edge, or lower at the
        // view's top when the page reaches above the view.
        scroller->top = std::min(b.y, 0);
    } else if (const std::int64_t move = pageTop(transform, surface->resolution) -
                                         pageTop(&scroller->transform, surface->resolution);
               move != 0) {
        // The page moved on the screen at the same zoom (its view holder
        // moved): the chunk scrolls by the move, up the screen being down
        // the content, so that it still covers the view; its lines, walked
        // from a top that moved the other way in the page, keep their place
        // on the page. The move is taken from the transforms: the origin
        // rectangle may be cut to the view.
        std::int32_t moved = 0;
        err = scrollPixels(scroller, document, move, &moved);
        // The top follows what the tree did move, not what was asked. If the page goes up by 10
        // pixels at resolution 96 and scale one, the tree moves 6826 down and the top becomes 6826
        // lower; at the end of the content both amounts are smaller.
        scroller->top = step(std::int64_t{scroller->top} - moved);
    }
    // The new values are stored last, because the comparison and the move above need the previous
    // transform.
    scroller->resolution = surface->resolution;
    scroller->origin = now;
    scroller->transform = *transform;
    scroller->offset = h;
    scroller->valid = 1;
    return err;
}

// Cuts a vertical pan to what the content allows without moving anything; the sideways part is set
// to 0, even when there is no tree to ask. The limit is worked out from the same totals as in
// scrollPixels, so a later scroll by the result lands where this function expected.
void DispmanScroller_extent(DispmanScroller* scroller, Umo_Document* document, std::int32_t* dx, std::int32_t* dy)
{
    *dx = 0;
    ChunkTree* tree = treeOf(scroller);
    if (tree == nullptr || scroller->valid == 0 || *dy == 0)
        return;
    std::int32_t limited = step(pixelsToInches(scroller, scroller->pixels + *dy) - scroller->inches);
    int changed = 0;
    {
        Umo_ReadLockGuard lock(document);
        changed = LineChunk_clampScroll(scroller->chunk, &limited);
    }
    if (changed == 0)
        return;
    // The last whole pixel position that does not pass the content's end
    // (going down) or its top (going up).
    if (limited == 0 || (limited < 0) != (*dy < 0)) {
        *dy = 0;
        return;
    }
    std::int64_t target = scroller->inches + limited;
    // Rounds towards the start of the pan, so the end is not overrun. At resolution 100 and scale
    // one, with the content ending 20000 units down, a pan of 50 pixels from 0 is cut to 30. From
    // there 340 units remain, less than a pixel, and the next pan gets 1.
    std::int64_t pixels = inchesToPixels(scroller, target, *dy < 0) - scroller->pixels;
    // The content still moves: a cut to less than a whole pixel moves one
    // pixel in the pan's direction, so the last fraction of the content can
    // be reached (the tree then stops at the content's end, and a pan back
    // returns to the whole pixel positions).
    if (*dy > 0 ? pixels <= 0 : pixels >= 0)
        pixels = *dy > 0 ? 1 : -1;
    *dy = static_cast<std::int32_t>(pixels);
}

// False when a scroll was cut at the content's end and the tree stopped between two pixel
// positions. In an example with resolution 100, pixel 31 stands for 20316 units while the content
// ended at 20000. A null scroller counts as aligned.
bool DispmanScroller_onWholePixels(const DispmanScroller* scroller)
{
    return scroller == nullptr || scroller->inches == pixelsToInches(scroller, scroller->pixels);
}

// Unlike DispmanScroller_setup, this leaves top alone: the content moves within a page that stays
// where it is on the screen. Without a tree, before the first setup, or for a distance of 0 it
// succeeds without doing anything.
ErrorNumber DispmanScroller_scrollBy(DispmanScroller* scroller, Umo_Document* document, std::int32_t dy)
{
    ChunkTree* tree = treeOf(scroller);
    if (tree == nullptr || scroller->valid == 0 || dy == 0)
        return Err_none;
    std::int32_t moved = 0;
    return scrollPixels(scroller, document, dy, &moved);
}

namespace {

// The continuous-view render context handed to the line callback.
struct ChunkStrip {
    EngineContext* ctx;
    const GfxTransform* transform;
    // Set anew for each strip to a target that lives on the stack of Dispman_renderChunkStrips, so
    // it is valid only while that strip is being drawn.
    RenderTarget* target;
    const RenderSettings* settings;
    std::uint32_t* report;
};

// Draws one line chunk of the view (or, for the page itself, its
// highlights) into the strip: its items moved down by the chunk's distance
// below the view top, then through the page transform.
ErrorNumber Dispman_renderLine(Umo_Page* chunkPage, const RectPoint* offset, ChunkStrip* c, bool overlay)
{
    // The offset is sent through the complete transform and becomes the new translation, while the
    // scale is kept. This moves the chunk's own origin to its place in the view without altering
    // the size of its items.
    GfxPoint at = GfxTransform_applyPoint(offset->x, offset->y, c->transform);
    GfxTransform t = *c->transform;
    t.tx = at.x;
    t.ty = at.y;
    if (overlay)
        return Renderer_renderList(c->ctx, static_cast<RenderItem*>(chunkPage->overlayItems), nullptr, &t, c->target,
                                   c->settings, c->report);
    // Records other than content are passed over, and the first error ends the line, so a stop is
    // not delayed by the remaining records.
    for (Umo_Page* r = chunkPage; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_content || r->items == nullptr)
            continue;
        ERR_TRY(Renderer_renderList(c->ctx, static_cast<RenderItem*>(r->items), nullptr, &t, c->target, c->settings,
                                    c->report));
    }
    return Err_none;
}

// Fits the line walker's callback form. The data pointer must be a ChunkStrip, and highlights are
// left out here because they are drawn once per strip, over all the lines.
ErrorNumber Dispman_renderLineCb(void* data, Umo_Page* chunkPage, const RectPoint* offset)
{
    return Dispman_renderLine(chunkPage, offset, static_cast<ChunkStrip*>(data), false);
}

// The chunks of the view strip by strip through the page buffer, each strip
// cleared to the page colour, the page's highlights drawn over the chunks,
// then copied into the display's surface.
ErrorNumber Dispman_renderChunkStrips(DispmanScroller* scroller, View* view, GfxSurface* surface, Umo_Page* page,
                                      const Rect* rect, DispmanPageBuffer* pb, ChunkStrip* context,
                                      DispmanAreaFn callback, void* data)
{
    int bytes = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(surface->format));
    std::int32_t width = rect->x1 - rect->x0;
    // Each row is padded to a multiple of 4 bytes: 101 pixels of 3 bytes take 304. If the buffer
    // cannot hold a single row, or the format has no byte size, there is no strip to work with and
    // the call fails.
    std::uint64_t stride = (static_cast<std::uint64_t>(bytes > 0 ? bytes : 0) * width + 3) & ~std::uint64_t{3};
    std::uint64_t rows = stride == 0 ? 0 : pb->size / stride;
    if (rows == 0)
        return Err_dispmanStripTooSmall;
    std::int32_t height = rect->y1 - rect->y0;
    // Rounds the number of strips up, then shares the height evenly. With room for 215 rows, a
    // height of 600 needs 3 strips of 200, which avoids two full strips followed by a narrow rest.
    std::int32_t count = static_cast<std::int32_t>((height + static_cast<std::int64_t>(rows) - 1) / rows);
    std::int32_t stripHeight = (height + count - 1) / count;
    auto format = static_cast<PixelFormat>(surface->format);
    GfxBitmap_reinit(pb->a, width, stripHeight, format, surface->resolution, pb->buffer);
    GfxSurface_initForBitmap(context->ctx, pb->s1, pb->a);
    // A low byte of 0 in the background selects opaque white, whatever the other bytes hold.
    std::uint32_t c = page->background;
    GfxColour colour = (c & 0xFFu) == 0 ? GfxColour_make(255, 255, 255, 255)
                                        : GfxColour_make(c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    for (std::int32_t k = 0; k < count; ++k) {
        std::int32_t y1 = rect->y1 - k * stripHeight;
        // Strips run from the top down. The last one keeps its full height by reaching back into
        // the one above, so the bitmap need not be resized. A height of 601 in 3 strips of 201
        // gives 400 to 601, 199 to 400 and 0 to 201, with two rows drawn twice.
        std::int32_t y0 = std::max(y1 - stripHeight, rect->y0);
        y1 = y0 + stripHeight;
        Rect strip{rect->x0, y0, rect->x1, y1};
        Rect clip{0, 0, width, stripHeight};
        GfxPaint paint = GfxPaint_solid(colour, 255);
        pb->s1->drawState->kind = GfxDraw_rectangle;
        GfxDrawState_setPaint(pb->s1->drawState, &paint);
        RenderTarget fill{pb->s1, &clip, 0, 0};
        ERR_TRY(Gfx_draw(pb->s1->drawState, nullptr, nullptr, &fill));
        // The negative offsets shift device coordinates into the strip's bitmap, so the lines keep
        // using the page transform unchanged for every strip.
        RenderTarget target{pb->s1, &clip, -strip.x0, -strip.y0};
        context->target = &target;
        ErrorNumber err = Err_none;
        {
            // The document is read-locked just for the walk over its lines and free again before
            // the highlights and the copy. The lines are walked once per strip, with the clip
            // keeping what belongs to it.
            Umo_ReadLockGuard lock(page->document);
            err = DispmanScroller_forLines(scroller, Dispman_renderLineCb, context);
        }
        ERR_TRY(err);
        // The page's highlights over the lines.
        if (page->overlayItems != nullptr) {
            Umo_ViewState* vs = nullptr;
            Umo_Document_viewState(page->document, &vs);
            RectPoint none{0, 0};
            PalLock_enter(vs != nullptr ? &vs->lock : nullptr);
            // The highlights are drawn under the view state's lock. The error is kept until the
            // lock has been left, since checking it at once would return with the lock still held.
            err = Dispman_renderLine(page, &none, context, true);
            PalLock_leave(vs != nullptr ? &vs->lock : nullptr);
            ERR_TRY(err);
        }
        RectPoint at{strip.x0, strip.y0};
        ERR_TRY(Dispman_blit(pb->a, &at, page, view, surface, &strip, callback, data));
    }
    return Err_none;
}

}  // namespace

ErrorNumber Dispman_renderChunk(EngineContext* ctx, DispmanDisplay*, Umo_Page* page, const Rect* rect, View* view,
                                GfxSurface* surface, const Rect* origin, const GfxTransform* transform,
                                const RenderSettings* settings, DispmanAreaFn callback, void* data,
                                std::uint32_t* report)
{
    DispmanScroller* scroller = page->scroller;
    if (scroller == nullptr || Dispman_rectEmpty(*rect))
        return Err_none;
    // Has to come before the strips: it fits the chunk to the present view size and transform, and
    // the line offsets depend on that. The strip target starts out null and is filled in for each
    // strip.
    ERR_TRY(DispmanScroller_setup(scroller, page->document, view, surface, transform, origin));
    ChunkStrip context{ctx, transform, nullptr, settings, report};
    return Dispman_renderChunkStrips(scroller, view, surface, page, rect, ctx->dispman->pageBuffer, &context, callback,
                                     data);
}
