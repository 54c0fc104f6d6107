// Pan, zoom, scroll and page changes: the handlers that the display
// updater's quick pass runs for request classes 2 to 5. Each changes the
// payload of a view-holder node (the shown document, its page and the
// transform that places it), keeps the page on screen, moves the pixels it
// can inside the display's surface and queues repaints for the rest. Also
// the background close of a document that a page change replaces.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_internal.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/render/view_registry.h"
#include "graphics/rotate.h"
#include "platform/pal.h"
#include "runtime/task.h"

namespace {

constexpr std::uint32_t k_backgroundStack = 8192;

std::int32_t asInt(std::uintptr_t w)
{
    return static_cast<std::int32_t>(static_cast<std::intptr_t>(w));
}

std::uintptr_t word(std::int32_t v)
{
    return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(v));
}

Umo_Document* docWord(const DispmanRequest& r, int i)
{
    return reinterpret_cast<Umo_Document*>(r.word[i]);
}

// Pixels to 16.16 inches at resolution r.
std::int32_t toInches(std::int32_t pixels, std::uint32_t r)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(pixels) << 16) / std::max<std::uint32_t>(r, 1));
}

Rect moved(const Rect& r, std::int32_t dx, std::int32_t dy)
{
    return {r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
}

Rect clipped(Rect r, const Rect& clip)
{
    Rect_intersect(&r, &clip);
    return r;
}

// The six words of a payload as a transform; a payload whose matrix was
// never set shows its document at its size.
GfxTransform payloadMatrix(const Umo_SubDocumentNode* p)
{
    const Umo_ViewMatrix v = Umo_SubDocument_matrix(p);
    GfxTransform t{v.a, v.b, v.c, v.d, v.tx, v.ty};
    if (t.a == 0 && t.b == 0 && t.c == 0 && t.d == 0)
        t.a = t.d = Fixed_one;
    return t;
}

void setPayloadMatrix(Umo_SubDocumentNode* p, const GfxTransform& t)
{
    Umo_SubDocument_setMatrix(p, Umo_ViewMatrix{t.a, t.b, t.c, t.d, t.tx, t.ty});
}

// The transform of the document shown through record when its payload
// transform is m: m, the record's own transform, the record's top-left
// corner, then the transform of the page holding the record.
GfxTransform holderTransform(const Umo_Page* record, const GfxTransform& m, const GfxTransform& pageTransform)
{
    GfxTransform t = m;
    if (record->block != nullptr)
        GfxTransform_concat(&t, static_cast<const GfxTransform*>(record->block));
    GfxTransform_translate(&t, record->rect.x0, record->rect.y1);
    GfxTransform_concat(&t, &pageTransform);
    return t;
}

// Where a view-holder node was found: its record, payload and the page
// handle that keeps them (null for a node of the host page, which the
// quick pass holds).
struct Holder {
    Umo_PageEntryHold entry;  // a shown document's page, held for writing (empty for the host page)
    Umo_Page* record;
    Umo_SubDocumentNode* payload;
    bool inHost;
    GfxTransform pageTransform;  // of the page holding the record
};

void releaseHolder(Holder* h)
{
    h->entry.reset();
}

// Finds the view-holder record of the request's node (word 12) in the page
// of the request's document (words 9 to 11), or in the host page when that
// document is the host's. The request's reference to its document is
// released here; a closed document, a missing page or node: not found.
bool findHolder(DispmanRequest* r, DispmanDisplay* display, Umo_Page* hostPage, Holder* out)
{
    *out = Holder{};
    Umo_Document* document = docWord(*r, 9);
    Umo_Document* open = nullptr;
    Umo_Document_acquire(document, &open);
    Umo_Document_release(document);
    r->word[9] = 0;
    if (open == nullptr)
        return false;
    auto* node = reinterpret_cast<Umo_Node*>(r->word[12]);
    Umo_Page* page = nullptr;
    if (open == display->hostDocument) {
        out->inHost = true;
        out->pageTransform = display->transform;
        page = hostPage;
    } else {
        // The node lies in a document shown on this display: its transform
        // first (the host page is read, so before the document's write lock).
        if (Dispman_docTransformUnlocked(display, open, &out->pageTransform, nullptr) != Err_none ||
            Umo_PageList_get(&out->entry, open, asInt(r->word[10]), asInt(r->word[11]),
                             Umo_PageLock_documentWrite) != Err_none) {
            Umo_Document_close(open);
            return false;
        }
        page = Umo_PageList_pageOf(out->entry.get());
    }
    for (Umo_Page* record = page; record != nullptr; record = record->next) {
        if (record->kind != Umo_Page_embeddedView || record->items != node)
            continue;
        Umo_SubDocumentNode* payload = DispmanHolder_payload(record);
        if (payload == nullptr)
            break;
        out->record = record;
        out->payload = payload;
        Umo_Document_close(open);
        return true;
    }
    releaseHolder(out);
    Umo_Document_close(open);
    return false;
}

// The device rectangle of the page the payload shows when the payload's
// transform is m, and where it lies against the visible rectangle (the
// edge flags 2, 4, 8, 16 with the border width; 0 without one). An absent
// page gives an empty frame.
std::uint32_t frameWith(Dispman* d, DispmanDisplay* display, const Holder& h, const GfxTransform& m, Rect* frame)
{
    *frame = {};
    Rect pageRect;
    if (Umo_PageList_getRect(h.payload->child, h.payload->page, h.payload->subIndex, &pageRect) != Err_none)
        return 0;
    GfxTransform t = holderTransform(h.record, m, h.pageTransform);
    Dispman_rectToDevice(frame, &pageRect, &t, display->surface, 0);
    auto b = static_cast<std::int32_t>(d->borderWidth);
    if (b == 0)
        return 0;
    const Rect& v = display->visible;
    std::uint32_t flags = 0;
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

// Pushes a class-0 repaint of a device area to the front of the batch.
void pushRepaint(Dispman* d, DispmanDisplay* display, const Rect& area, std::uint32_t kind, std::uint32_t flush)
{
    if (Dispman_rectEmpty(area))
        return;
    DispmanRequest r{};
    r.word[0] = DispmanClass_repaint;
    r.word[1] = kind;
    r.word[2] = flush;
    r.word[3] = 1;
    r.word[8] = reinterpret_cast<std::uintptr_t>(display);
    r.word[9] = word(area.x0);
    r.word[10] = word(area.y0);
    r.word[11] = word(area.x1);
    r.word[12] = word(area.y1);
    (void)DispmanQueue_pushFront(&d->queue, &r);
}

// Parks the full pass while a gesture runs, and brings it back.
void parkFullPass(Dispman* d)
{
    d->savedFullPassPending = __atomic_load_n(&d->fullPassPending, __ATOMIC_ACQUIRE);
    __atomic_store_n(&d->fullPassPending, 0u, __ATOMIC_RELEASE);
}

void restoreFullPass(Dispman* d)
{
    if (d->savedFullPassPending != 0)
        __atomic_store_n(&d->fullPassPending, 1u, __ATOMIC_RELEASE);
    d->savedFullPassPending = 0;
}

// Copies the pixels of the surface's rectangle k moved back by (dx, dy)
// onto k (y upward, rectangles clipped to the surface); overlap allowed.
void scrollSurface(GfxSurface* s, const Rect& k, std::int32_t dx, std::int32_t dy)
{
    void* pixels = s->pixels;
    if ((s->flags & GfxSurface_indirectPixels) != 0 && pixels != nullptr)
        pixels = *static_cast<void**>(pixels);
    int bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(s->format));
    if (pixels == nullptr || bpp <= 0)
        return;
    Rect to = clipped(k, Rect{0, 0, s->width, s->height});
    to = clipped(to, moved(Rect{0, 0, s->width, s->height}, dx, dy));
    if (Dispman_rectEmpty(to))
        return;
    Rect from = moved(to, -dx, -dy);
    const int shift = bpp < 2 ? 3 : bpp == 2 ? 4 : 5;
    std::uint32_t flags = 0;
    if (from.x0 < to.x0 && to.x0 < from.x1)
        flags |= GfxMove_rightToLeft;
    if (to.y0 <= from.y0)
        flags |= GfxMove_bottomUp;
    auto* base = static_cast<std::uint8_t*>(pixels);
    const std::int64_t h = s->height;
    const std::uint8_t* src = base + (h - from.y1) * s->stride + static_cast<std::int64_t>(from.x0) * bpp;
    std::uint8_t* dst = base + (h - to.y1) * s->stride + static_cast<std::int64_t>(to.x0) * bpp;
    Gfx_moveBlock(to.x1 - to.x0, to.y1 - to.y0, shift, flags, src, dst, static_cast<std::intptr_t>(s->stride),
                  static_cast<std::intptr_t>(s->stride));
}

// The first dirty entry with the hold flag for a page (the last entry is
// the full pass's next and is left alone); false when none.
bool DispmanDirtyList_findHeld(DispmanDisplay* display, DispmanTarget* out, Umo_Document* document, std::int32_t page,
                               std::int32_t subIndex)
{
    const DispmanDirtyList& list = display->dirty;
    for (std::uint16_t i = 0; i + 1 < list.count; ++i) {
        const DispmanTarget& e = list.entries[i];
        if (e.word == 1 && e.document == document && e.page == page && e.subIndex == subIndex) {
            *out = e;
            return true;
        }
    }
    return false;
}

void renderNow(EngineContext* ctx, Umo_Page* hostPage, DispmanDisplay* display, const DispmanTarget& target)
{
    DispmanRequest r{};
    r.word[0] = DispmanClass_repaint;
    r.word[1] = DispmanKind_quick;
    r.word[8] = reinterpret_cast<std::uintptr_t>(display);
    (void)Dispman_renderTargetNow(ctx, &r, hostPage, display, target);
}

// ---------------------------------------------------------------------------
// Pan

// Keeps a pan (dx, dy in pixels) from taking the page F off the view.
void clampPan(Dispman* d, DispmanDisplay* display, const Rect& f, std::uint32_t sizeWord, std::int32_t* dx,
              std::int32_t* dy)
{
    if (sizeWord == 3) {
        // A continuous-view page pans only vertically; its scroller limits
        // the vertical part to the content (Dispman_doPan).
        *dx = 0;
        return;
    }
    auto b = static_cast<std::int32_t>(d->borderWidth);
    if (b == 0 && sizeWord == 0)
        return;
    const Rect& v = display->visible;
    // Against the pan bounds {view width, view height, 0, 0}: the page's far
    // edge stops on the view's near edge.
    const Rect& bounds = display->bounds;
    auto axis = [](std::int32_t m0, std::int32_t m1, std::int32_t b0, std::int32_t b1, std::int32_t* delta) {
        if (m1 - m0 < b1 - b0) {
            if (m0 < b0 || m1 > b1)
                *delta += m0 < b0 ? b0 - m0 : b1 - m1;
        } else if (m1 < b1 && *delta < 0) {
            *delta = std::min(*delta + (b1 - m1), 0);
        } else if (m0 > b0 && *delta > 0) {
            *delta = std::max(*delta + (b0 - m0), 0);
        }
    };
    Rect m = moved(f, *dx, *dy);
    axis(m.x0, m.x1, bounds.x0, bounds.x1, dx);
    axis(m.y0, m.y1, bounds.y0, bounds.y1, dy);
    if (sizeWord != 0) {
        // Pages laid out to fit the view always fill it; one narrower than
        // the view snaps to an edge.
        std::int32_t left = v.x0 - f.x0, right = f.x1 - v.x1;
        bool snapped = false;
        if (left > 0 && right < 0) {
            *dx = left;
            snapped = true;
        } else if (left < 0 && right > 0) {
            *dx = -right;
            snapped = true;
        }
        m = moved(f, *dx, *dy);
        if (!snapped) {
            if (m.x0 > v.x0 || m.x1 < v.x1)
                *dx = 0;
            if (m.y0 > v.y0 || m.y1 < v.y1)
                *dy = 0;
        }
    }
    if (b != 0) {
        // At least b pixels of the page stay in view on every side.
        m = moved(f, *dx, *dy);
        if (m.x0 > v.x1 - b)
            *dx += (v.x1 - b) - m.x0;
        if (m.y0 > v.y1 - b)
            *dy += (v.y1 - b) - m.y0;
        if (m.x1 < v.x0 + b)
            *dx += v.x0 + b - m.x1;
        if (m.y1 < v.y0 + b)
            *dy += v.y0 + b - m.y1;
    }
}

void Dispman_doPan(EngineContext* ctx, DispmanRequest* r, Umo_Page* hostPage, DispmanDisplay* display)
{
    Dispman* d = ctx->dispman;
    std::uintptr_t kind = r->word[1];
    if (kind == 6 && display->panning == 0) {
        DispmanRequest_release(r);
        return;
    }
    Holder h;
    if (!findHolder(r, display, hostPage, &h))
        return;
    std::int32_t dx = asInt(r->word[13]), dy = asInt(r->word[14]);
    std::uint32_t res = display->surface->resolution;
    Rect f = h.inHost ? display->frame : display->otherFrame;
    if (h.inHost && h.payload != display->holder)
        (void)frameWith(d, display, h, payloadMatrix(h.payload), &f);
    std::uint32_t sizeWord = Umo_PageList_getSizeWord(h.payload->child, h.payload->page, h.payload->subIndex);
    if (h.inHost && !Dispman_rectEmpty(f))
        clampPan(d, display, f, sizeWord, &dx, &dy);
    bool moves = kind == 5 || kind == 7 || kind == 8;
    if (moves && dx == 0 && dy == 0)
        return;
    if (!moves) {
        // The end of the gesture: what the moves drew quickly is drawn again
        // by the full pass; the pixels that only moved stay.
        releaseHolder(&h);
        Rect area = clipped(f, display->panClip);
        if (!Dispman_rectEmpty(area)) {
            Rect parts[4];
            int n = 1;
            parts[0] = area;
            if (!Dispman_rectEmpty(display->panExposed))
                n = Rect_subtract(parts, &area, &display->panExposed);
            for (int i = 0; i < n; ++i)
                pushRepaint(d, display, parts[i], DispmanKind_dirtyOnly, 1);
        }
        restoreFullPass(d);
        display->panning = 0;
        PalSync_signal(&d->updaterWake);
        return;
    }

    Umo_PageEntryHold shownEntry;
    if (Umo_PageList_get(&shownEntry, h.payload->child, h.payload->page, h.payload->subIndex, 0) != Err_none)
        return;
    Umo_Page* shown = Umo_PageList_pageOf(shownEntry.get());
    GfxTransform m = payloadMatrix(h.payload);
    GfxTransform t = holderTransform(h.record, m, h.pageTransform);
    std::int32_t pageW = shown->rect.x1 - shown->rect.x0, pageH = shown->rect.y1 - shown->rect.y0;
    bool continuous = sizeWord == 3;
    if (display->panning == 0) {
        // The first move of a gesture.
        display->panning = 1;
        if (!h.inHost || Dispman_rectEmpty(f))
            Dispman_rectToDevice(&f, &shown->rect, &t, display->surface, 0);
        Rect holderDevice;
        Dispman_rectToDevice(&holderDevice, &h.record->rect, &h.pageTransform, display->surface, 0);
        display->panClip = clipped(holderDevice, display->visible);
        display->panExposed = clipped(f, display->panClip);
        display->panPageSize[0] = pageW;
        display->panPageSize[1] = pageH;
        parkFullPass(d);
        DispmanTarget held{};
        if (DispmanDirtyList_findHeld(display, &held, shown->document, shown->page, shown->subIndex))
            renderNow(ctx, hostPage, display, held);
    }
    if (display->panPageSize[0] != pageW || display->panPageSize[1] != pageH) {
        // Laid out again during the gesture: drawn whole at its new size.
        Dispman_rectToDevice(&f, &shown->rect, &t, display->surface, 0);
        display->panPageSize[0] = pageW;
        display->panPageSize[1] = pageH;
        renderNow(ctx, hostPage, display, DispmanTarget{shown->document, shown->page, shown->subIndex, shown->rect, 0});
    }
    Rect n;
    std::int32_t ddx = 0, ddy = 0;
    bool redraw = false;
    if (continuous && shown->scroller != nullptr) {
        // The page stays where it is and its view scrolls over the content,
        // as far as the content reaches. A page not drawn yet (laid out
        // again since) is first tied to this view.
        dx = 0;
        if (shown->scroller->valid == 0 &&
            DispmanScroller_setup(shown->scroller, shown->document, display->view, display->surface, &t, &f) !=
                Err_none)
            dy = 0;
        // A move to or from the content's end that is not a whole pixel's
        // worth (the last part of a pixel) moves the content by another
        // amount than the pixels: the view is drawn again, not moved.
        const bool wholeBefore = DispmanScroller_onWholePixels(shown->scroller);
        DispmanScroller_extent(shown->scroller, shown->document, &dx, &dy);
        if (dy != 0 && DispmanScroller_scrollBy(shown->scroller, shown->document, dy) != Err_none)
            dy = 0;
        redraw = !wholeBefore || !DispmanScroller_onWholePixels(shown->scroller);
        n = f;
        ddy = dy;
        shownEntry.reset();
        releaseHolder(&h);
        if (dy == 0)
            return;
    } else {
        // The pixels of the view go back through the zoom of the page that
        // holds the view holder (a frame inside a zoomed page moves by what
        // the view shows, not by the zoom times that).
        GfxTransform linear = h.pageTransform;
        linear.tx = linear.ty = 0;
        GfxPoint step = GfxTransform_applyInverse(toInches(dx, res), toInches(dy, res), &linear);
        m.tx += step.x;
        m.ty += step.y;
        setPayloadMatrix(h.payload, m);
        t = holderTransform(h.record, m, h.pageTransform);
        Dispman_rectToDevice(&n, &shown->rect, &t, display->surface, 0);
        shownEntry.reset();
        releaseHolder(&h);
        // The real displacement in pixels.
        ddx = n.x0 - f.x0;
        ddy = n.y0 - f.y0;
    }

    // What of the view the displacement moves.
    Rect src = continuous ? display->visible : clipped(f, display->panClip);
    Rect dst = continuous ? display->visible : clipped(n, display->panClip);
    (h.inHost ? display->frame : display->otherFrame) = n;
    display->panExposed = clipped(moved(display->panExposed, ddx, ddy), display->panClip);

    Rect areas[4];
    int count = 0;
    bool hasSrc = !Dispman_rectEmpty(src), hasDst = !Dispman_rectEmpty(dst);
    Rect keep = clipped(moved(src, ddx, ddy), dst);
    if (redraw && hasDst) {
        areas[count++] = dst;
    } else if (hasSrc && hasDst && !Dispman_rectEmpty(keep) && View_beginUpdate(display->view) == 0) {
        scrollSurface(display->surface, keep, ddx, ddy);
        View_endUpdate(display->view);
        if (Dispman_rectEmpty(display->flushed))
            display->flushed = keep;
        else
            Rect_union(&display->flushed, &keep);
        Rect both = src;
        Rect_union(&both, &dst);
        count = Rect_subtract(areas, &both, &keep);
    } else if (hasSrc && hasDst) {
        areas[count++] = src;
        areas[count++] = dst;
    } else if (hasSrc || hasDst) {
        areas[count++] = hasSrc ? src : dst;
    }
    // Pushed last first: the first area, taken last, flushes the view.
    for (int i = 0; i < count; ++i)
        pushRepaint(d, display, areas[i], continuous ? DispmanKind_dirtyOnly : DispmanKind_quick, i == 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Zoom and scroll

// Moves the frame of a page that lies beyond the visible rectangle back in
// as the page's size word and the edge flags say; the offsets in pixels.
void fitOffsets(const Rect& v, const Rect& f, std::uint32_t flags, std::uint32_t sizeWord, bool sizeWordThree,
                std::int32_t border, std::int32_t* dx, std::int32_t* dy)
{
    if (sizeWord != 0) {
        if (f.x1 < v.x1)
            *dx = v.x1 - f.x1;
        else if (f.x0 > v.x0)
            *dx = v.x0 - f.x0;
        if (f.y1 < v.y1)
            *dy = v.y1 - f.y1;
        else if (f.y0 > v.y0)
            *dy = v.y0 - f.y0;
        if (f.x1 - f.x0 < v.x1 - v.x0)
            *dx = v.x0 - f.x0;
        if (f.y1 - f.y0 < v.y1 - v.y0)
            *dy = v.y1 - f.y1;
        if (sizeWordThree && sizeWord == 3)
            *dx = v.x0 - f.x0;
        return;
    }
    if (flags == 0)
        return;
    if ((flags & 2) != 0)
        *dx = v.x0 - f.x1 + border;
    else if ((flags & 4) != 0)
        *dx = v.x1 - border - f.x0;
    if ((flags & 8) != 0)
        *dy = v.y0 - f.y1 + border;
    else if ((flags & 16) != 0)
        *dy = v.y1 - border - f.y0;
}

void moveBy(GfxTransform* m, std::int32_t dx, std::int32_t dy, std::uint32_t res)
{
    m->tx += toInches(dx, res);
    m->ty += toInches(dy, res);
}

// A copy of what the display shows, kept while a zoom runs (the previews
// scale it); nothing when the view has no pixels or memory is short.
void takeZoomPicture(DispmanDisplay* display, const Rect& frame)
{
    GfxBitmap_release(display->zoomPicture);
    display->zoomPicture = nullptr;
    GfxSurface* s = display->surface;
    if (s == nullptr || s->pixels == nullptr || s->width <= 0 || s->height <= 0 || Dispman_rectEmpty(frame))
        return;
    GfxBitmap* copy = nullptr;
    if (GfxBitmap_create(&copy, s->width, s->height, static_cast<PixelFormat>(s->format), s->resolution) != Err_none)
        return;
    if (View_beginUpdate(display->view) != 0) {
        GfxBitmap_release(copy);
        return;
    }
    const auto* rows = static_cast<const std::uint8_t*>((s->flags & 1) != 0 ? *static_cast<void**>(s->pixels)
                                                                              : s->pixels);
    const std::size_t bytes = std::min<std::size_t>(copy->stride, s->stride);
    for (std::int32_t y = 0; y < s->height; ++y)
        std::memcpy(copy->pixels + std::size_t{copy->stride} * static_cast<std::size_t>(y),
                    rows + std::size_t{s->stride} * static_cast<std::size_t>(y), bytes);
    View_endUpdate(display->view);
    display->zoomPicture = copy;
    display->zoomPictureFrame = frame;
}

void Dispman_doZoom(EngineContext* ctx, DispmanRequest* r, Umo_Page* hostPage, DispmanDisplay* display)
{
    Dispman* d = ctx->dispman;
    std::uintptr_t kind = r->word[1];
    Holder h;
    if (!findHolder(r, display, hostPage, &h))
        return;
    const Rect frameBefore = display->frame;
    GfxTransform m = payloadMatrix(h.payload);
    std::int32_t z = asInt(r->word[13]);
    if (kind == 9 && z == m.a && z == m.d)
        return;
    z = std::clamp(z, display->zoomMin, display->zoomMax);
    std::uint32_t sizeWord = Umo_PageList_getSizeWord(h.payload->child, h.payload->page, h.payload->subIndex);
    if (sizeWord == 3)
        z = std::min(z, ContinuousPage_zoomMax);
    std::uint32_t res = display->surface->resolution;
    if (m.a != z) {
        // Around the centre: the point under it stays where it is. The
        // translation is taken back through the old matrix, then scaled.
        std::int32_t cx = toInches(asInt(r->word[14]), res), cy = toInches(asInt(r->word[15]), res);
        double tx = static_cast<double>(m.tx) - cx, ty = static_cast<double>(m.ty) + cy;
        double det = static_cast<double>(m.a) * m.d - static_cast<double>(m.b) * m.c;
        double px = tx, py = ty;
        if (det != 0) {
            px = (m.d * tx - m.c * ty) * 65536.0 / det;
            py = (m.a * ty - m.b * tx) * 65536.0 / det;
        }
        double sx = px * z / 65536.0 + cx, sy = py * z / 65536.0 - cy;
        auto fit = [](double v) {
            return static_cast<std::int32_t>(std::clamp(v < 0 ? v - 0.5 : v + 0.5, -2147483647.0, 2147483647.0));
        };
        m = GfxTransform{z, 0, 0, z, fit(sx), fit(sy)};
    }
    m.a = m.d = z;
    if (sizeWord == 3) {
        // A continuous-view page keeps its top-left corner (0, 0) at the
        // view holder's, whatever the zoom: its scroller, not its position,
        // says what the view shows.
        m.tx = 0;
        m.ty = 0;
    }
    if (h.inHost) {
        Rect f;
        std::uint32_t flags = frameWith(d, display, h, m, &f);
        std::int32_t dx = 0, dy = 0;
        if (f.x1 >= 0 && f.x0 > display->bounds.x0)
            dx = display->bounds.x0 - f.x0;
        if (f.y1 >= 0 && f.y0 > display->bounds.y0)
            dy = display->bounds.y0 - f.y0;
        fitOffsets(display->visible, f, flags, sizeWord, true, static_cast<std::int32_t>(d->borderWidth), &dx, &dy);
        if (dx != 0 || dy != 0) {
            moveBy(&m, dx, dy, res);
            (void)frameWith(d, display, h, m, &f);
        }
        display->frame = f;
    }
    setPayloadMatrix(h.payload, m);
    releaseHolder(&h);
    std::uint32_t repaintKind = sizeWord == 3 ? DispmanKind_dirtyOnly : DispmanKind_quick;
    if (kind == 9 || kind == 11 || kind == 12) {
        pushRepaint(d, display, display->visible, repaintKind, 1);
        if (display->zooming == 0) {
            if (h.inHost)
                takeZoomPicture(display, frameBefore);
            display->zooming = 1;
            parkFullPass(d);
        }
    } else {
        pushRepaint(d, display, display->visible, DispmanKind_dirtyOnly, 1);
        if (display->zooming != 0) {
            display->zooming = 0;
            GfxBitmap_release(display->zoomPicture);
            display->zoomPicture = nullptr;
            restoreFullPass(d);
        }
        PalSync_signal(&d->updaterWake);
    }
}

void Dispman_doScrollTo(EngineContext* ctx, DispmanRequest* r, Umo_Page* hostPage, DispmanDisplay* display)
{
    Dispman* d = ctx->dispman;
    std::uintptr_t kind = r->word[1];
    Holder h;
    if (!findHolder(r, display, hostPage, &h))
        return;
    GfxTransform m = payloadMatrix(h.payload);
    std::int32_t x = asInt(r->word[13]), y = asInt(r->word[14]);
    if (x == m.tx && y == m.ty)
        return;
    std::uint32_t res = display->surface->resolution;
    if (Umo_PageList_getSizeWord(h.payload->child, h.payload->page, h.payload->subIndex) == 3) {
        // A continuous-view page stays where it is: its view scrolls down by
        // what the request moves the page up, as far as the content reaches.
        auto dy = static_cast<std::int32_t>(
            std::clamp<std::int64_t>((static_cast<std::int64_t>(y) - m.ty) * res / 65536, INT32_MIN + 1, INT32_MAX));
        Umo_PageEntryHold entry;
        if (dy != 0 && Umo_PageList_get(&entry, h.payload->child, h.payload->page, h.payload->subIndex, 0) == Err_none) {
            Umo_Page* shown = Umo_PageList_pageOf(entry.get());
            if (shown->scroller != nullptr && shown->scroller->valid != 0) {
                std::int32_t dx = 0;
                DispmanScroller_extent(shown->scroller, shown->document, &dx, &dy);
                if (dy == 0 || DispmanScroller_scrollBy(shown->scroller, shown->document, dy) != Err_none)
                    dy = 0;
            } else {
                dy = 0;
            }
            entry.reset();
        }
        releaseHolder(&h);
        if (kind != 0 && dy != 0)
            pushRepaint(d, display, display->visible, DispmanKind_dirtyOnly, 1);
        return;
    }
    m.tx = x;
    m.ty = y;
    if (h.inHost) {
        Rect f;
        std::uint32_t flags = frameWith(d, display, h, m, &f);
        if (f.x1 == f.x0 || f.y1 == f.y0)
            return;
        const std::int32_t w = display->bounds.x0, ht = display->bounds.y0;
        std::int32_t dx = f.x1 < 0 ? -f.x1 : f.x0 > w ? w - f.x0 : 0;
        std::int32_t dy = f.y1 < 0 ? -f.y1 : f.y0 > ht ? ht - f.y0 : 0;
        std::uint32_t reflow = 0;
        std::int32_t reflowWidth = 0;
        Umo_getReflowMode(ctx, &reflow, &reflowWidth);
        std::uint32_t sizeWord = Umo_PageList_getSizeWord(h.payload->child, h.payload->page, h.payload->subIndex);
        auto border = static_cast<std::int32_t>(d->borderWidth);
        if (reflow != 0) {
            dx = dy = 0;
            fitOffsets(display->visible, f, flags, sizeWord == 0 ? 1 : sizeWord, false, border, &dx, &dy);
        } else {
            if (dx != 0 || dy != 0) {
                moveBy(&m, dx, dy, res);
                flags = frameWith(d, display, h, m, &f);
                dx = dy = 0;
            }
            fitOffsets(display->visible, f, flags, 0, false, border, &dx, &dy);
        }
        if (dx != 0 || dy != 0) {
            moveBy(&m, dx, dy, res);
            (void)frameWith(d, display, h, m, &f);
        }
        display->frame = f;
    }
    setPayloadMatrix(h.payload, m);
    releaseHolder(&h);
    if (kind != 0)
        pushRepaint(d, display, display->visible, static_cast<std::uint32_t>(kind), 1);
}

// ---------------------------------------------------------------------------
// Page changes

void closeDocument(void* argument)
{
    auto* document = static_cast<Umo_Document*>(argument);
    EngineContext* ctx = Umo_Document_getEngine(document);
    Umo_Document_close(document);
    Umo_Context_endBackgroundTask(ctx);
}

// The close runs as the task's cancel call, which the pool makes exactly
// once whether the task ran, was taken out of its queue or was dropped.
void closeEntry(void*) {}

void Dispman_doShowPage(EngineContext* ctx, DispmanRequest* r, Umo_Page* hostPage, DispmanDisplay* display)
{
    Dispman* d = ctx->dispman;
    std::uintptr_t kind = r->word[1];
    Umo_Document* other = docWord(*r, 13);
    r->word[13] = 0;
    Holder h;
    if (!findHolder(r, display, hostPage, &h)) {
        Umo_Document_release(other);
        return;
    }
    Umo_Document* next = h.payload->child;
    Umo_Document* acquired = nullptr;
    if (other != nullptr) {
        Umo_Document_acquire(other, &acquired);
        Umo_Document_release(other);
        if (acquired == nullptr)
            return;
        next = acquired;
    }
    std::int32_t page = asInt(r->word[14]), subIndex = asInt(r->word[15]);
    Umo_SubDocumentNode* p = h.payload;
    if (next == p->child && page == p->page && subIndex == p->subIndex) {
        Umo_Document_close(acquired);
        return;
    }
    Umo_Document* old = p->child;
    bool sameDocument = next == old;
    if (!sameDocument) {
        // The payload takes the acquired open count; the old document's is
        // given back on a worker, as closing may wait for its load.
        Umo_Document_setParentLinks(next, h.inHost ? display->hostDocument : h.entry->page->document,
                                    reinterpret_cast<Umo_Node*>(r->word[12]));
        Umo_Context_beginBackgroundTask(ctx);
        Task* task = nullptr;
        if (Task_submit(ctx, &task, 1, closeEntry, old, closeDocument, k_backgroundStack,
                        "&Dispman_Updaters_destroyDocThreadMain") != Err_none)
            closeDocument(old);
        else
            Task_release(task);
    } else {
        Umo_Document_close(acquired);
    }
    p->child = next;
    // Stored whole: the application reads which page a view shows without
    // the display manager's lock.
    std::atomic_ref<std::int32_t>(p->page).store(page, std::memory_order_relaxed);
    std::atomic_ref<std::int32_t>(p->subIndex).store(subIndex, std::memory_order_relaxed);
    reinterpret_cast<Umo_Node*>(r->word[12])->flags.fetch_or(Umo_NodeFlag_changed);
    if (sameDocument) {
        Umo_Notification n{Umo_Notify_pageShown, next, nullptr, 0};
        (void)Umo_postEvent(ctx->mainQueue, &n);
    }
    if (h.inHost && p == display->holder)
        (void)frameWith(d, display, h, payloadMatrix(p), &display->frame);
    releaseHolder(&h);
    if (kind != 0)
        pushRepaint(d, display, display->visible, static_cast<std::uint32_t>(kind), 1);
    PalSync_signal(&d->thumbWake);
}

}  // namespace

void Dispman_doMovement(EngineContext* ctx, DispmanRequest* request, Umo_Page* hostPage, DispmanDisplay* display)
{
    switch (request->word[0]) {
    case DispmanClass_pan: Dispman_doPan(ctx, request, hostPage, display); break;
    case DispmanClass_zoom: Dispman_doZoom(ctx, request, hostPage, display); break;
    case DispmanClass_scrollTo: Dispman_doScrollTo(ctx, request, hostPage, display); break;
    case DispmanClass_showPage: Dispman_doShowPage(ctx, request, hostPage, display); break;
    default: DispmanRequest_release(request); break;
    }
}
