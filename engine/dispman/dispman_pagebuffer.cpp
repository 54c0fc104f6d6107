// Page buffer and page rendering: every page area is drawn in horizontal
// strips into one fixed scratch buffer and each strip is copied into the
// display's surface; the preview renderer, the host's background, the blit
// with the view's begin and end updates, the drawn-area bookkeeping and the
// grey frame lines around a shown page.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_internal.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/layout_item.h"
#include "engine/render/renderer.h"
#include "engine/render/view_registry.h"
#include "graphics/blit.h"
#include "graphics/scale.h"
#include "platform/heap.h"

namespace {

// The page's colour word is 0xRRGGBBAA; an unset (transparent) page shows white.
GfxColour pageColour(const Umo_Page* page)
{
    std::uint32_t c = page != nullptr ? page->background : 0;
    if ((c & 0xFFu) == 0)
        return GfxColour_make(255, 255, 255, 255);
    return GfxColour_make(c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// Fills clip of surface with a solid colour.
ErrorNumber fillRect(GfxSurface* surface, const Rect* clip, GfxColour colour)
{
    GfxPaint paint = GfxPaint_solid(colour, 255);
    surface->drawState->kind = GfxDraw_rectangle;
    GfxDrawState_setPaint(surface->drawState, &paint);
    RenderTarget target{surface, clip, 0, 0};
    return Gfx_draw(surface->drawState, nullptr, nullptr, &target);
}

struct StripGeometry {
    std::int32_t count;   // strips
    std::int32_t height;  // rows of each strip
};

// Equal strips that fit usable bytes (the rows they hold divided by parts,
// one part for each buffer the strips need), top first; false when one row
// does not fit.
bool stripGeometry(std::uint32_t bytesPerPixel, const Rect& rect, std::uint64_t usable, StripGeometry* g,
                   std::uint64_t parts = 1)
{
    std::uint64_t width = static_cast<std::uint64_t>(rect.x1 - rect.x0);
    std::uint64_t stride = (bytesPerPixel * width + 3) & ~std::uint64_t{3};
    std::uint64_t rows = stride == 0 ? 0 : usable / stride / parts;
    if (rows == 0)
        return false;
    std::int64_t height = rect.y1 - rect.y0;
    std::int64_t n = (height + static_cast<std::int64_t>(rows) - 1) / static_cast<std::int64_t>(rows);
    g->count = static_cast<std::int32_t>(n);
    g->height = static_cast<std::int32_t>((height + n - 1) / n);
    return true;
}

// The k-th strip, top down; the last is moved up to end at y0.
Rect stripAt(const Rect& rect, const StripGeometry& g, std::int32_t k)
{
    std::int32_t y1 = rect.y1 - k * g.height;
    std::int32_t y0 = y1 - g.height;
    if (y0 < rect.y0) {
        y0 = rect.y0;
        y1 = rect.y0 + g.height;
    }
    return {rect.x0, y0, rect.x1, y1};
}

std::uint32_t bpp(std::uint32_t format)
{
    int n = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(format));
    return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

// Draws list 2 (highlights) of the record under its document's view-state lock.
ErrorNumber renderOverlay(EngineContext* ctx, Umo_Page* record, const GfxTransform* transform,
                          const RenderTarget* target, const RenderSettings* settings, std::uint32_t* report)
{
    if (record->overlayItems == nullptr)
        return Err_none;
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(record->document, &vs);
    PalLock_enter(vs != nullptr ? &vs->lock : nullptr);
    ErrorNumber err = Renderer_renderList(ctx, static_cast<RenderItem*>(record->overlayItems), &record->rect,
                                          transform, target, settings, report);
    PalLock_leave(vs != nullptr ? &vs->lock : nullptr);
    return err;
}

bool hasClipPaths(const Umo_Page* record)
{
    return record != nullptr && record->kind == Umo_Page_content && record->clipChain != nullptr;
}

// Copies the rows of one strip bitmap into another of the same geometry.
void copyStrip(GfxBitmap* to, const GfxBitmap* from)
{
    std::memcpy(to->pixels, from->pixels, static_cast<std::size_t>(from->stride) * from->height);
}

// The two strip buffers of three-buffer mode: what the records drew so far
// is current; the other one takes the next clipped result.
struct StripPair {
    GfxBitmap* bitmap[2];
    GfxSurface* surface[2];
    int current;
};

// Keeps what the record just drew only inside each of its clip paths, over
// the backdrop (what was there before the record): for every path the other
// buffer is reset to the backdrop and the path is filled into it with the
// current buffer as pattern; the result becomes current.
ErrorNumber applyClipPaths(const Umo_Page* record, StripPair* pair, GfxBitmap* backdrop, const GfxTransform* transform,
                           const Rect& strip, const Rect* clip)
{
    for (const auto* c = static_cast<const ClipRecord*>(record->clipChain); c != nullptr; c = c->next) {
        int other = 1 - pair->current;
        copyStrip(pair->bitmap[other], backdrop);
        if (c->path == nullptr) {
            pair->current = other;  // an empty clip leaves nothing of the record
            continue;
        }
        GfxTransform t = c->transform != nullptr ? *c->transform : *GfxTransform_identity();
        GfxTransform_translate(&t, c->x, c->y);
        GfxTransform_concat(&t, transform);
        GfxSurface* s = pair->surface[other];
        GfxDrawState_setPath(s->drawState, c->path, Gfx_defaultAntiAliasLevel, &t, c->kind != 0 ? 1 : 0, nullptr);
        GfxPaint paint = GfxPaint_solid(GfxColour_make(0, 0, 0, 255), 255);
        paint.colourKind = GfxSource_bitmap;
        paint.colourBitmap = pair->bitmap[pair->current];
        paint.colourX = strip.x0;
        paint.colourY = strip.y0;
        GfxDrawState_setPaint(s->drawState, &paint);
        RenderTarget target{s, clip, -strip.x0, -strip.y0};
        ERR_TRY(Gfx_draw(s->drawState, nullptr, nullptr, &target));
        pair->current = other;
    }
    return Err_none;
}

// Each content record's items that may show in some strip of an area,
// picked once before the strips are drawn: a strip then walks those, not
// the whole page's list again (a long page's list holds many thousands of
// items, and its first screen is drawn in a few dozen strips).
struct PickedItems {
    struct Record {
        const Umo_Page* record;
        RenderItem** items;
        std::uint32_t count;
    };
    Record* records = nullptr;
    std::uint32_t count = 0;
    PickedItems() = default;
    PickedItems(const PickedItems&) = delete;
    PickedItems& operator=(const PickedItems&) = delete;
    ~PickedItems()
    {
        for (std::uint32_t i = 0; i < count; ++i)
            Heap_free(records[i].items);
        Heap_free(records);
    }
    // The record's picked items; false when the record has none picked
    // (its whole list is walked).
    bool find(const Umo_Page* record, RenderItem* const** items, std::uint32_t* n) const
    {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (records[i].record == record) {
                *items = records[i].items;
                *n = records[i].count;
                return true;
            }
        }
        return false;
    }
};

// The first item of the record's list that a strip draws: the page's own
// background box is the fill each strip starts with, unless it paints a
// picture over it.
RenderItem* firstDrawn(const Umo_Page* page, const Umo_Page* r)
{
    auto* first = static_cast<RenderItem*>(r->items);
    const auto pictureKind = [](const RenderItem* item) {
        const std::uint32_t kind = reinterpret_cast<const BoxItem*>(item)->background.kind;
        return kind == Paint_image || kind == Paint_bitmap;
    };
    if (r == page && first != nullptr && first->cls == &BoxItem_class && !pictureKind(first)) {
        Rect box = first->box;
        box.x0 += first->dx;
        box.x1 += first->dx;
        box.y0 += first->dy;
        box.y1 += first->dy;
        if (Rect_equal(&box, &r->rect))
            first = first->next;
    }
    return first;
}

// Picks the items of every content record that may show in some of the
// strips of rect (drawn into surface through transform). A record it
// cannot pick for (out of memory) keeps its whole list.
void pickItems(Umo_Page* page, const Rect& rect, const StripGeometry& g, GfxSurface* surface,
               const GfxTransform* transform, PickedItems* picked)
{
    std::uint32_t n = 0;
    for (Umo_Page* r = page; r != nullptr; r = r->next)
        n += r->kind == Umo_Page_content && r->items != nullptr ? 1 : 0;
    if (n == 0)
        return;
    picked->records = static_cast<PickedItems::Record*>(Heap_calloc(n, sizeof(PickedItems::Record)));
    if (picked->records == nullptr)
        return;
    const Rect clip{0, 0, rect.x1 - rect.x0, g.height};
    for (Umo_Page* r = page; r != nullptr; r = r->next) {
        if (r->kind != Umo_Page_content || r->items == nullptr)
            continue;
        // What the record shows through the strips: the union of what each
        // strip's walk would find visible.
        Rect seen{0, 0, 0, 0};
        bool any = false;
        for (std::int32_t k = 0; k < g.count; ++k) {
            Rect strip = stripAt(rect, g, k);
            RenderTarget target{surface, &clip, -strip.x0, -strip.y0};
            Rect visible;
            Renderer_visibleRect(&target, transform, &visible);
            Rect_intersect(&visible, &r->rect);
            if (Dispman_rectEmpty(visible))
                continue;
            if (any)
                Rect_union(&seen, &visible);
            else
                seen = visible;
            any = true;
        }
        PickedItems::Record& out = picked->records[picked->count];
        if (Renderer_collectVisible(firstDrawn(page, r), &seen, &out.items, &out.count) != Err_none)
            continue;
        out.record = r;
        ++picked->count;
    }
}

}  // namespace

bool Dispman_rectEmpty(const Rect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

ErrorNumber DispmanPageBuffer_create(DispmanPageBuffer** out, EngineContext* ctx, void* buffer, std::uint32_t size)
{
    auto* r = static_cast<DispmanPageBuffer*>(Heap_calloc(1, sizeof(DispmanPageBuffer)));
    if (r == nullptr)
        return Err_outOfMemory;
    r->context = ctx;
    r->buffer = buffer;
    r->size = size;
    ErrorNumber err = GfxBitmap_createPlaceholder(&r->a);
    if (err == Err_none)
        err = GfxBitmap_createPlaceholder(&r->b);
    if (err == Err_none)
        err = GfxBitmap_createPlaceholder(&r->backdrop);
    if (err == Err_none)
        err = GfxSurface_createPlaceholder(ctx, &r->s1);
    if (err == Err_none)
        err = GfxSurface_createPlaceholder(ctx, &r->s2);
    if (err != Err_none) {
        DispmanPageBuffer_free(r);
        return err;
    }
    *out = r;
    return Err_none;
}

void DispmanPageBuffer_free(DispmanPageBuffer* r)
{
    if (r == nullptr)
        return;
    GfxBitmap_release(r->a);
    GfxBitmap_release(r->b);
    GfxBitmap_release(r->backdrop);
    GfxSurface_destroy(r->s1);
    GfxSurface_destroy(r->s2);
    Heap_free(r);
}

void DispmanPageBuffer_freeMasks(DispmanPageBuffer* r)
{
    if (r == nullptr)
        return;
    GfxSurface_freeMask(r->s1);
    GfxSurface_freeMask(r->s2);
}

ErrorNumber DispmanPageBuffer_renderArea(EngineContext* ctx, DispmanPageBuffer* pb, Umo_Page* page, const Rect* rect,
                                         View* view, GfxSurface* surface, const Rect*, const GfxTransform* transform,
                                         const RenderSettings* settings, DispmanAreaFn callback, void* data,
                                         std::uint32_t* report)
{
    if (Dispman_rectEmpty(*rect))
        return Err_none;
    // A page with clip paths draws in three-buffer mode: two strip buffers
    // that exchange roles as each clip path is applied, and the backdrop.
    bool clipped = false;
    for (Umo_Page* r = page; r != nullptr && !clipped; r = r->next)
        clipped = hasClipPaths(r);
    std::uint64_t usable = clipped ? pb->size / 12 * 12 : pb->size;
    StripGeometry g{};
    std::uint32_t bytes = bpp(surface->format);
    if (bytes == 0 || !stripGeometry(bytes, *rect, usable, &g, clipped ? 3 : 1))
        return Err_dispmanStripTooSmall;
    std::int32_t width = rect->x1 - rect->x0;
    auto format = static_cast<PixelFormat>(surface->format);
    auto* base = static_cast<std::uint8_t*>(pb->buffer);
    GfxBitmap_reinit(pb->a, width, g.height, format, surface->resolution, base);
    GfxSurface_initForBitmap(ctx, pb->s1, pb->a);
    StripPair pair{{pb->a, pb->b}, {pb->s1, pb->s2}, 0};
    if (clipped) {
        std::size_t third = static_cast<std::size_t>(usable / 3);
        GfxBitmap_reinit(pb->b, width, g.height, format, surface->resolution, base + third);
        GfxBitmap_reinit(pb->backdrop, width, g.height, format, surface->resolution, base + 2 * third);
        GfxSurface_initForBitmap(ctx, pb->s2, pb->b);
    }
    GfxColour colour = pageColour(page);
    PickedItems picked;
    if (g.count > 1)
        pickItems(page, *rect, g, pb->s1, transform, &picked);
    for (std::int32_t k = 0; k < g.count; ++k) {
        Rect strip = stripAt(*rect, g, k);
        Rect clip{0, 0, width, g.height};
        pair.current = 0;
        // The strip starts as the page's colour, so nothing of an earlier
        // strip shows where the page's items leave gaps.
        ERR_TRY(fillRect(pb->s1, &clip, colour));
        for (Umo_Page* r = page; r != nullptr; r = r->next) {
            if (r->kind != Umo_Page_content || r->items == nullptr)
                continue;
            Rect device;
            Dispman_rectToDevice(&device, &r->rect, transform, surface, 1);
            Rect_intersect(&device, &strip);
            if (Dispman_rectEmpty(device))
                continue;
            // What lies under a clipped record is its backdrop (for the
            // page's first record: the page colour).
            bool clips = clipped && hasClipPaths(r);
            if (clips)
                copyStrip(pb->backdrop, pair.bitmap[pair.current]);
            RenderTarget target{pair.surface[pair.current], &clip, -strip.x0, -strip.y0};
            RenderItem* const* items = nullptr;
            std::uint32_t count = 0;
            if (picked.find(r, &items, &count))
                ERR_TRY(Renderer_renderItems(ctx, items, count, &r->rect, transform, &target, settings, report));
            else
                ERR_TRY(Renderer_renderList(ctx, firstDrawn(page, r), &r->rect, transform, &target, settings,
                                            report));
            if (clips)
                ERR_TRY(applyClipPaths(r, &pair, pb->backdrop, transform, strip, &clip));
        }
        RenderTarget target{pair.surface[pair.current], &clip, -strip.x0, -strip.y0};
        for (Umo_Page* r = page; r != nullptr; r = r->next) {
            if (r->kind != Umo_Page_content)
                continue;
            Rect device;
            Dispman_rectToDevice(&device, &r->rect, transform, surface, 1);
            Rect_intersect(&device, &strip);
            if (!Dispman_rectEmpty(device))
                ERR_TRY(renderOverlay(ctx, r, transform, &target, settings, report));
        }
        RectPoint offset{strip.x0, strip.y0};
        ERR_TRY(Dispman_blit(pair.bitmap[pair.current], &offset, page, view, surface, &strip, callback, data));
    }
    return Err_none;
}

namespace {

// Whether page belongs to the document the display's view holder shows.
bool shownPage(const DispmanDisplay* display, const Umo_Page* page)
{
    const auto* holder = static_cast<const Umo_SubDocumentNode*>(display->holder);
    return holder != nullptr && holder->child == page->document;
}

// The picture the display showed when its zoom began, scaled as the page
// it showed has been since (the page at origin now lay at the picture's
// frame then); what it does not cover takes the page's colour.
ErrorNumber previewFromPicture(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page, const Rect* rect,
                               View* view, GfxSurface* surface, const Rect* origin, DispmanAreaFn callback,
                               void* data)
{
    const GfxBitmap* picture = display->zoomPicture;
    const Rect& then = display->zoomPictureFrame;
    const double scale = static_cast<double>(origin->x1 - origin->x0) / (then.x1 - then.x0);
    // Where the whole picture (device rows from its height down to 0, the
    // first stored row on top) lands now.
    const auto at = [](double v) {
        return static_cast<std::int32_t>(std::clamp(std::floor(v + 0.5), -1073741824.0, 1073741823.0));
    };
    const Rect scaled{at(origin->x0 - then.x0 * scale), at(origin->y1 - (then.y1 - 0.0) * scale),
                      at(origin->x0 + (picture->width - then.x0) * scale),
                      at(origin->y1 - (then.y1 - picture->height) * scale)};
    ERR_TRY(Dispman_blit(nullptr, nullptr, page, view, surface, rect, callback, data));
    Rect part = *rect;
    Rect_intersect(&part, &scaled);
    if (Dispman_rectEmpty(part) || scaled.x1 - scaled.x0 < 1 || scaled.y1 - scaled.y0 < 1)
        return Err_none;
    DispmanPageBuffer* pb = ctx->dispman->pageBuffer;
    StripGeometry g{};
    const std::uint32_t bytes = bpp(surface->format);
    if (bytes == 0 || !stripGeometry(bytes, part, pb->size, &g))
        return Err_none;
    GfxBitmap* stripBitmap = nullptr;
    if (GfxBitmap_createOver(&stripBitmap, part.x1 - part.x0, g.height, static_cast<PixelFormat>(surface->format),
                             surface->resolution, pb->buffer, pb->size) != Err_none)
        return Err_none;
    ErrorNumber err = Err_none;
    for (std::int32_t k = 0; k < g.count && err == Err_none; ++k) {
        const Rect strip = stripAt(part, g, k);
        err = Gfx_blitScaled(ctx, picture, scaled.x1 - scaled.x0, scaled.y1 - scaled.y0, stripBitmap,
                             strip.x0 - scaled.x0, scaled.y1 - strip.y1, 0);
        RectPoint offset{strip.x0, strip.y0};
        if (err == Err_none)
            err = Dispman_blit(stripBitmap, &offset, page, view, surface, &strip, callback, data);
    }
    stripBitmap->pixels = nullptr;
    GfxBitmap_release(stripBitmap);
    return err;
}

}  // namespace

ErrorNumber Dispman_renderPreview(EngineContext* ctx, DispmanDisplay* display, Umo_Page* page, const Rect* rect,
                                  View* view, GfxSurface* surface, const Rect* origin, const GfxTransform* transform,
                                  const RenderSettings* settings, DispmanAreaFn callback, void* data,
                                  std::uint32_t*)
{
    if (page->document == display->hostDocument)
        return Dispman_paintBackground(page, rect, display);
    if (page->scroller != nullptr)
        return Err_none;
    if (shownPage(display, page) && display->zooming != 0 && display->zoomPicture != nullptr &&
        !Dispman_rectEmpty(*origin))
        return previewFromPicture(ctx, display, page, rect, view, surface, origin, callback, data);
    if (page->raster == nullptr || Dispman_rectEmpty(*origin))
        return Dispman_blit(nullptr, nullptr, page, view, surface, rect, callback, data);
    DispmanPageBuffer* pb = ctx->dispman->pageBuffer;
    StripGeometry g{};
    std::uint32_t bytes = bpp(surface->format);
    if (bytes == 0 || !stripGeometry(bytes, *rect, pb->size, &g))
        return Err_dispmanBufferSmall;
    std::int32_t width = rect->x1 - rect->x0;
    GfxBitmap* stripBitmap = nullptr;
    if (GfxBitmap_createOver(&stripBitmap, width, g.height, static_cast<PixelFormat>(surface->format),
                             surface->resolution, pb->buffer, pb->size) != Err_none)
        return Dispman_blit(nullptr, nullptr, page, view, surface, rect, callback, data);
    // The image quality chooses the scaler: level min(1, 2 x quality / 15),
    // 1 the smooth one. Where the smooth one cannot take the sizes (a
    // raster enlarged on one axis and reduced on the other, one under 2 x 2)
    // Gfx_blitScaled lets the nearest pixel stand in rather than no preview.
    std::uint32_t level = std::min<std::uint32_t>(1, 2 * display->render.qualities[1] / 15);
    ErrorNumber err = Err_none;
    for (std::int32_t k = 0; k < g.count && err == Err_none; ++k) {
        Rect strip = stripAt(*rect, g, k);
        std::int32_t sw = origin->x1 - origin->x0, sh = origin->y1 - origin->y0;
        std::int32_t sx = strip.x0 - origin->x0, sy = origin->y1 - strip.y1;
        ErrorNumber scaled =
            Gfx_blitScaled(ctx, page->raster, sw, sh, stripBitmap, sx, sy, static_cast<std::int32_t>(level));
        if (scaled != Err_none) {
            err = Dispman_blit(nullptr, nullptr, page, view, surface, rect, callback, data);
            break;
        }
        GfxSurface* s = nullptr;
        if (GfxSurface_createForBitmap(ctx, &s, stripBitmap) == Err_none) {
            GfxTransform t = *transform;
            t.tx = 0;
            t.ty = 0;
            RenderTarget target{s, nullptr, origin->x0 - strip.x0, origin->y1 - strip.y0};
            err = renderOverlay(ctx, page, &t, &target, settings, nullptr);
            GfxSurface_destroy(s);
        }
        RectPoint offset{strip.x0, strip.y0};
        if (err == Err_none)
            err = Dispman_blit(stripBitmap, &offset, page, view, surface, &strip, callback, data);
    }
    stripBitmap->pixels = nullptr;
    GfxBitmap_release(stripBitmap);
    return err;
}

ErrorNumber Dispman_paintBackground(Umo_Page* page, const Rect* rect, DispmanDisplay* display)
{
    GfxBitmap* tile = display->bitmaps[0];
    if (tile == nullptr || tile->width <= 0 || tile->height <= 0)
        return Dispman_fillBackground(nullptr, nullptr, page, display, rect);
    auto floorDiv = [](std::int32_t a, std::int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    ErrorNumber err = Err_none;
    for (std::int32_t row = floorDiv(rect->y0, tile->height); row <= floorDiv(rect->y1, tile->height); ++row)
        for (std::int32_t col = floorDiv(rect->x0, tile->width); col <= floorDiv(rect->x1, tile->width); ++col) {
            Rect r{col * tile->width, row * tile->height, (col + 1) * tile->width, (row + 1) * tile->height};
            Rect_intersect(&r, rect);
            if (Dispman_rectEmpty(r))
                continue;
            RectPoint offset{col * tile->width, row * tile->height};
            err = Dispman_fillBackground(tile, &offset, page, display, &r);
        }
    return err;
}

ErrorNumber Dispman_blit(const GfxBitmap* bitmap, const RectPoint* offset, Umo_Page* page, View* view,
                         GfxSurface* surface, const Rect* clip, DispmanAreaFn callback, void* data)
{
    GfxPaint paint = GfxPaint_solid(pageColour(page), 255);
    if (bitmap != nullptr) {
        paint.colourKind = GfxSource_bitmap;
        paint.colourBitmap = bitmap;
        paint.colourX = offset != nullptr ? offset->x : 0;
        paint.colourY = offset != nullptr ? offset->y : 0;
    }
    surface->drawState->kind = GfxDraw_rectangle;
    GfxDrawState_setPaint(surface->drawState, &paint);
    if (View_beginUpdate(view) != 0)
        return Err_none;  // the view has no pixels now: nothing to draw into
    RenderTarget target{surface, clip, 0, 0};
    ErrorNumber err = Gfx_draw(surface->drawState, nullptr, nullptr, &target);
    View_endUpdate(view);
    if (err == Err_none && callback != nullptr)
        callback(data, clip);
    return err;
}

void Dispman_onAreaDrawn(void* data, const Rect* area)
{
    auto* display = static_cast<DispmanDisplay*>(data);
    if (Dispman_rectEmpty(display->flushed))
        display->flushed = *area;
    else
        Rect_union(&display->flushed, area);
    if (display->frameLines == 1)
        Dispman_drawFrame(display, area);
}

void Dispman_drawFrame(DispmanDisplay* display, const Rect* area)
{
    const Rect& f = display->frame;
    Rect r = f;
    Rect_intersect(&r, area);
    if (Dispman_rectEmpty(r))
        return;
    Rect lines[4];
    int n = 0;
    if (r.x0 == f.x0)
        lines[n++] = {f.x0, r.y0, f.x0 + 1, r.y1};
    if (r.y0 == f.y0)
        lines[n++] = {r.x0, f.y0, r.x1, f.y0 + 1};
    if (r.x1 == f.x1)
        lines[n++] = {f.x1 - 1, r.y0, f.x1, r.y1};
    if (r.y1 == f.y1)
        lines[n++] = {r.x0, f.y1 - 1, r.x1, f.y1};
    if (n == 0 || View_beginUpdate(display->view) != 0)
        return;
    for (int i = 0; i < n; ++i) {
        Rect line = lines[i];
        Rect_intersect(&line, &r);
        if (!Dispman_rectEmpty(line))
            Dispman_drawFrameLine(display->surface, &line, 0xFF808080u);
    }
    View_endUpdate(display->view);
}

void Dispman_drawFrameLine(GfxSurface* surface, const Rect* rect, std::uint32_t colour)
{
    if (surface == nullptr)
        return;
    Rect all{0, 0, surface->width, 1};
    GfxColour c = GfxColour_make((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, colour >> 24);
    const auto format = static_cast<PixelFormat>(surface->format);
    PixelColourConverter pack = format >= PixelFormat_rgb444 && format <= PixelFormat_rgb565
                                    ? PixelFormat_colourConverter(format)
                                    : nullptr;
    if (pack == nullptr)
        return;  // only the 16-bit packings have frame lines
    // The 16-bit packings are written straight into the rows: surface row y
    // (counted upward) is stored row height - 1 - y.
    Rect r = rect != nullptr ? *rect : all;
    Rect bounds{0, 0, surface->width, surface->height};
    Rect_intersect(&r, &bounds);
    if (Dispman_rectEmpty(r))
        return;
    std::uint8_t* pixels = GfxSurface_pixels(surface);
    if (pixels == nullptr)
        return;
    auto* first = reinterpret_cast<std::uint16_t*>(
        pixels + static_cast<std::size_t>(surface->height - r.y1) * surface->stride +
        static_cast<std::size_t>(r.x0) * 2);
    Gfx_fillSpan16(&r, pack(c), first, static_cast<std::int32_t>(surface->stride / 2) - (r.x1 - r.x0));
}

ErrorNumber Dispman_fillBackground(const GfxBitmap* bitmap, const RectPoint* offset, Umo_Page* page,
                                   DispmanDisplay* display, const Rect* clip)
{
    return Dispman_blit(bitmap, offset, page, display->view, display->surface, clip, Dispman_onAreaDrawn, display);
}
