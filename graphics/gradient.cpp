// Gradient fill bitmaps: the cache glue over the image cache, the two entry
// points, the generic per-pixel renderer and the radial alignment.
#include "graphics/gradient.h"

#include <cstring>

#include "graphics/scale.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

struct GradientCache {
    PalLock lock;  // serialises dropping an entry against its eviction
};

namespace {

// The result is null when there is no context or when its gradient cache is not set up.
PalLock* moduleLock(EngineContext* ctx)
{
    return ctx != nullptr && ctx->gradientCache != nullptr ? &ctx->gradientCache->lock : nullptr;
}

// Rounds to nearest with halves going up: 3 shifted by 1 gives 2, and -3 gives -1. The shift must
// be at least 1, because half the divisor is built from shift - 1.
std::int32_t roundShift(std::int64_t v, int shift)
{
    return static_cast<std::int32_t>((v + (std::int64_t{1} << (shift - 1))) >> shift);
}

std::uint32_t* workRow(GfxBitmap* b, std::int32_t r)
{
    return reinterpret_cast<std::uint32_t*>(b->pixels + static_cast<std::size_t>(r) * b->stride);
}

// Replaces each pixel by f of its old value, in place. The mapping passes share its checks, so a
// null or wrongly formatted work bitmap is reported from here.
template <typename F>
ErrorNumber eachWorkPixel(GfxBitmap* work, F f)
{
    if (work == nullptr) return Err_nullArgument;
    if (work->format != PixelFormat_rgba32) return Err_gfxBadFormat;
    for (std::int32_t r = 0; r < work->height; r++) {
        std::uint32_t* p = workRow(work, r);
        for (std::int32_t i = 0; i < work->width; i++) p[i] = f(p[i]);
    }
    return 0;
}

const std::uint32_t* rampEntries(const GfxBitmap* ramp)
{
    return reinterpret_cast<const std::uint32_t*>(ramp->pixels);
}

// Tells whether b is a window into the entry's pixels: it owns none of its own and its first pixel
// lies in the cached bitmap's memory, end excluded.
bool isView(const GradientCacheEntry* e, const GfxBitmap* b)
{
    if (e == nullptr || e->bitmap == nullptr || b == nullptr || b->ownsPixels) return false;
    const std::uint8_t* lo = e->bitmap->pixels;
    const std::uint8_t* hi = lo + static_cast<std::size_t>(e->bitmap->stride) * e->bitmap->height;
    return b->pixels >= lo && b->pixels < hi;
}

// Undoes what render handed out. The bitmap is compared with the paint's present cache entry, so
// it has to be given back before that entry is replaced.
void releaseBitmap(GradientPaint* paint, GfxBitmap* bitmap)
{
    if (bitmap == nullptr) return;
    GradientCacheEntry* e = paint != nullptr ? paint->cacheEntry : nullptr;
    // The cache still owns this bitmap; giving it back just drops the pin render left on the
    // entry.
    if (e != nullptr && e->bitmap == bitmap) {
        LruStore_unpin(paint->ctx, &e->header);
        return;
    }
    if (isView(e, bitmap)) {
        LruStore_unpin(paint->ctx, &e->header);
        GfxBitmap_release(bitmap);  // a view owns no pixels: only the record goes
        return;
    }
    // The rendering was not kept in the cache, so the bitmap itself is freed.
    GfxBitmap_release(bitmap);
}

// Produces the gradient pixels for rect, from the paint's cached rendering if that covers it,
// otherwise freshly. A bitmap that comes from the cache or was stored there stays pinned until
// releaseBitmap.
ErrorNumber render(GradientPaint* paint, GfxBitmap** out, const GfxRect* rect, std::int32_t originX,
                   std::int32_t originY, PixelFormat format, std::int32_t scale, bool alpha)
{
    if (out == nullptr) return Err_nullArgument;
    *out = nullptr;
    if (paint == nullptr || rect == nullptr || paint->ramp == nullptr) return Err_nullArgument;
    if (paint->ramp->format != PixelFormat_rgba32) return Err_gfxBadFormat;
    if (format != PixelFormat_alpha8 && format != PixelFormat_rgb565 && format != PixelFormat_rgb565b) {
        return Err_gfxBadFormat;
    }
    // The sizes are taken in 64 bits, since the difference of two 32-bit edges can overflow; empty
    // and reversed rectangles are refused.
    const std::int64_t w64 = static_cast<std::int64_t>(rect->x1) - rect->x0;
    const std::int64_t h64 = static_cast<std::int64_t>(rect->y1) - rect->y0;
    if (w64 <= 0 || h64 <= 0 || w64 > 0x7FFFFFFF || h64 > 0x7FFFFFFF) return Err_badArgument;

    // 1. The transform, rescaled when asked.
    GfxTransform t = paint->transform != nullptr ? *paint->transform : *GfxTransform_identity();
    std::int32_t ptx = t.tx, pty = t.ty;
    if (paint->scaleFlag && paint->baseScale > 0) {
        // k is scale / baseScale with 24 fraction bits and f below is the same ratio with 16. The
        // translation scaled by k goes into ptx and pty, which serve to place cached renderings;
        // the transform itself is scaled by f. Twice the base scale gives f = 0x20000, so a =
        // 0x8000 becomes 0x10000.
        const std::int64_t k = (static_cast<std::int64_t>(scale) << 24) / paint->baseScale;
        ptx = static_cast<std::int32_t>((t.tx * k + 0x8000) >> 24);
        pty = static_cast<std::int32_t>((t.ty * k + 0x8000) >> 24);
        const std::int64_t f = (static_cast<std::int64_t>(scale) << 16) / paint->baseScale;
        std::int32_t* words[6] = {&t.a, &t.b, &t.c, &t.d, &t.tx, &t.ty};
        for (std::int32_t* wd : words) *wd = roundShift(*wd * f, 16);
    }
    // 2. The area relative to the origin.
    const std::int32_t x = rect->x0 - originX, y = rect->y0 - originY;
    const auto w = static_cast<std::int32_t>(w64), h = static_cast<std::int32_t>(h64);
    const std::int32_t bpp = alpha ? 1 : 2;

    // 3. The cached rendering, or a view into it.
    if (GradientCacheEntry* e = paint->cacheEntry; e != nullptr) {
        // The pin comes before the look at the bitmap, so that eviction does not take it away in
        // between. On a hit the pin is left in place for releaseBitmap to drop.
        LruStore_pin(paint->ctx, &e->header);
        // A null bitmap means the entry was evicted. The translation is left out of the comparison
        // because a shift is handled by moving the area instead.
        if (e->bitmap != nullptr && e->transform.a == t.a && e->transform.b == t.b && e->transform.c == t.c &&
            e->transform.d == t.d) {
            // Moves the requested area back by the change in translation since the entry was made.
            // With e->x = 10 and e->tx = 100, a request for x = 15 at ptx = 105 gives xs = 10, a
            // hit.
            const std::int32_t xs = x - (ptx - e->tx), ys = y - (pty - e->ty);
            if (xs == e->x && ys == e->y && w == e->width && h == e->height) {
                LruStore_touch(paint->ctx, &e->header);
                *out = e->bitmap;
                return 0;
            }
            if (e->x <= xs && e->y <= ys && static_cast<std::int64_t>(xs) + w <= static_cast<std::int64_t>(e->x) + e->width &&
                static_cast<std::int64_t>(ys) + h <= static_cast<std::int64_t>(e->y) + e->height) {
                // Bitmap rows run from the top down while y grows upward, so the first row comes
                // from the area's upper edge. An entry with y = 0 and height 100, asked for ys =
                // 20 and h = 30, starts at row 50.
                const std::int32_t row = e->y + e->height - h - ys, col = xs - e->x;
                std::uint8_t* first = e->bitmap->pixels + static_cast<std::size_t>(row) * e->bitmap->stride +
                                      static_cast<std::size_t>(col) * bpp;
                GfxBitmap* view = nullptr;
                // The view keeps the cached bitmap's stride, as its rows are stretches of the
                // longer cached rows. The pin keeps those pixels alive while the view is in use.
                const ErrorNumber err = GfxBitmap_wrap(&view, w, h, format, e->bitmap->resolution, first,
                                                       e->bitmap->stride);
                if (err == 0) {
                    LruStore_touch(paint->ctx, &e->header);
                    *out = view;
                    return 0;
                }
                // Without a view record, fall through to a fresh rendering.
            }
        }
        // The entry does not fit this request. Our pin goes first, then the entry is taken out and
        // freed, and the paint must forget the pointer.
        LruStore_unpin(paint->ctx, &e->header);
        GradientCache_drop(e);
        paint->cacheEntry = nullptr;
    }

    // 4. The output.
    GfxBitmap* output = nullptr;
    ErrorNumber err = GfxBitmap_create(&output, w, h, format, 100);
    if (err != 0) return err;
    // The cache is keyed by the transform before the radial turn, because that is what the next
    // call compares with.
    const GfxTransform used = t;
    // 5. Radial gradients turn so that only u changes along a row.
    const std::uint32_t flags = paint->flags;
    if ((flags & GradientFlag_radial) && t.b != 0) GradientFill_alignRadial(&t);
    // 6. Fast row loops for the renderer's flag combinations.
    if ((flags & 0x8B) == 2 || (flags & 0x3B) == 0x3B || (flags & 0xB3) == 0xB3) {
        GradientFill_renderRows(output, &t, x, y, paint->ramp, (flags & 0x8B) == 2, (flags & GradientFlag_dither) != 0,
                                (flags & GradientFlag_square) != 0);
    } else {
        // 7. The generic path through a work bitmap of coordinates.
        GfxBitmap* work = nullptr;
        // Holds 32 bits per pixel that the passes rewrite in place: a packed coordinate pair, for
        // radial gradients then a distance, and at last the finished pixel value.
        err = GfxBitmap_create(&work, w, h, PixelFormat_rgba32, 100);
        if (err == 0) {
            err = GradientFill_mapCoordinates(work, &t, x, y, flags & GradientFlag_reflectU,
                                              flags & GradientFlag_reflectV, flags & GradientFlag_padU,
                                              flags & GradientFlag_padV);
        }
        if (err == 0 && (flags & GradientFlag_radial)) err = GradientFill_mapRadial(work);
        if (err == 0) {
            // A ramp of two entries is blended directly between its ends; other ramps are read as
            // a table.
            const bool two = paint->ramp->width == 2;
            if (alpha) {
                err = two ? GradientFill_mapTwoAlpha(work, paint->ramp) : GradientFill_mapRampAlpha(work, paint->ramp);
            } else {
                err = two ? GradientFill_mapTwoColour565(work, paint->ramp)
                          : GradientFill_mapRamp565(work, paint->ramp);
            }
        }
        // For other widths the mappers leave the work bitmap untouched, and its coordinates must
        // not be copied out as if they were pixels.
        if (err == 0 && (paint->ramp->width == 2 || paint->ramp->width >= 256)) {
            for (std::int32_t r = 0; r < h; r++) {
                const std::uint32_t* in = workRow(work, r);
                std::uint8_t* o = output->pixels + static_cast<std::size_t>(r) * output->stride;
                if (alpha) {
                    for (std::int32_t i = 0; i < w; i++) o[i] = static_cast<std::uint8_t>(in[i]);
                } else {
                    auto* o16 = reinterpret_cast<std::uint16_t*>(o);
                    for (std::int32_t i = 0; i < w; i++) o16[i] = static_cast<std::uint16_t>(in[i]);
                }
            }
        }
        GfxBitmap_release(work);
        if (err != 0) {
            GfxBitmap_release(output);
            return err;
        }
    }

    // 8. Keep the rendering in the image cache.
    auto* e = static_cast<GradientCacheEntry*>(Heap_calloc(1, sizeof(GradientCacheEntry)));
    // Caching is optional from here on: when the entry cannot be allocated or stored, the
    // rendering is still returned and the caller's release frees it.
    if (e != nullptr) {
        e->transform = used;
        e->x = x;
        e->y = y;
        e->width = w;
        e->height = h;
        e->tx = ptx;
        e->ty = pty;
        e->bitmap = output;
        const std::uint64_t size = static_cast<std::uint64_t>(w) * h * bpp;
        // The store takes a 32-bit size, so a larger rendering is not offered to it.
        const int stored = size <= 0xFFFFFFFFu ? GradientCache_store(paint->ctx, alpha ? GradientCache_alpha : GradientCache_colour,
                                                                     e, static_cast<std::uint32_t>(size))
                                              : 0;
        if (stored) {
            paint->cacheEntry = e;
        } else {
            // GradientCache_store has already detached the bitmap, so freeing the record leaves
            // output intact.
            Heap_free(e);
        }
    }
    *out = output;
    return 0;
}

}  // namespace

ErrorNumber GradientFill_colourBegin(void* user, std::int32_t x, std::int32_t y, GfxSurface* surface, GfxRect* clip,
                                     GfxBitmap** bitmap)
{
    if (bitmap == nullptr) return Err_nullArgument;
    *bitmap = nullptr;
    auto* source = static_cast<GradientSource*>(user);
    if (source == nullptr || surface == nullptr || clip == nullptr) return Err_nullArgument;
    const auto format = static_cast<PixelFormat>(surface->format);
    // render would accept alpha8 as well, but the colour callback serves just the two 16-bit
    // formats.
    if (format != PixelFormat_rgb565 && format != PixelFormat_rgb565b) return Err_gfxBadFormat;
    return GradientFill_colourBitmap(source->paint, bitmap, clip, x, y, format, source->scale);
}

void GradientFill_colourEnd(void* user, GfxBitmap* bitmap)
{
    auto* source = static_cast<GradientSource*>(user);
    // With no source the paint is null, and releaseBitmap then frees the bitmap directly.
    GradientFill_releaseColour(source != nullptr ? source->paint : nullptr, bitmap);
}

ErrorNumber GradientFill_alphaBegin(void* user, std::int32_t x, std::int32_t y, GfxSurface* surface, GfxRect* clip,
                                    GfxBitmap** bitmap)
{
    if (bitmap == nullptr) return Err_nullArgument;
    *bitmap = nullptr;
    auto* source = static_cast<GradientSource*>(user);
    if (source == nullptr || surface == nullptr || clip == nullptr) return Err_nullArgument;
    return GradientFill_alphaBitmap(source->paint, bitmap, clip, x, y, source->scale);
}

void GradientFill_alphaEnd(void* user, GfxBitmap* bitmap)
{
    auto* source = static_cast<GradientSource*>(user);
    GradientFill_releaseAlpha(source != nullptr ? source->paint : nullptr, bitmap);
}

ErrorNumber GradientCache_init(EngineContext* ctx)
{
    if (ctx == nullptr) return Err_nullArgument;
    // The image cache is acquired first, and each later failure gives it back. ctx->gradientCache
    // is set last, so moduleLock does not hand out a lock that is not yet initialised.
    ErrorNumber e = LruStore_acquire(ctx);
    if (e != 0) return e;
    auto* m = static_cast<GradientCache*>(Heap_calloc(1, sizeof(GradientCache)));
    if (m == nullptr) {
        LruStore_release(ctx);
        return Err_outOfMemory;
    }
    e = PalLock_init(ctx, &m->lock);
    if (e != 0) {
        Heap_free(m);
        LruStore_release(ctx);
        return e;
    }
    ctx->gradientCache = m;
    return 0;
}

void GradientCache_final(EngineContext* ctx)
{
    // The pointer is cleared below, so a second call ends here and does not release the image
    // cache twice.
    if (ctx == nullptr || ctx->gradientCache == nullptr) return;
    PalLock_destroy(&ctx->gradientCache->lock);
    Heap_free(ctx->gradientCache);
    ctx->gradientCache = nullptr;
    LruStore_release(ctx);
}

ErrorNumber GradientFill_colourBitmap(GradientPaint* paint, GfxBitmap** bitmap, const GfxRect* rect,
                                      std::int32_t originX, std::int32_t originY, PixelFormat targetFormat,
                                      std::int32_t scale)
{
    // The alpha flag follows the format, because it selects both the mapper and the bytes per
    // pixel: 1 for alpha8, 2 for the others.
    return render(paint, bitmap, rect, originX, originY, targetFormat, scale, targetFormat == PixelFormat_alpha8);
}

ErrorNumber GradientFill_alphaBitmap(GradientPaint* paint, GfxBitmap** bitmap, const GfxRect* rect,
                                     std::int32_t originX, std::int32_t originY, std::int32_t scale)
{
    return render(paint, bitmap, rect, originX, originY, PixelFormat_alpha8, scale, true);
}

void GradientFill_releaseColour(GradientPaint* paint, GfxBitmap* bitmap)
{
    releaseBitmap(paint, bitmap);
}

void GradientFill_releaseAlpha(GradientPaint* paint, GfxBitmap* bitmap)
{
    releaseBitmap(paint, bitmap);
}

// Returns 1 when the image cache took the entry, which then stays pinned for the caller, and 0
// when it did not. After a 0 the caller owns both the entry record and the bitmap.
int GradientCache_store(EngineContext* ctx, std::uint32_t type, GradientCacheEntry* entry, std::uint32_t size)
{
    if (entry == nullptr) return 0;
    LruStore_initEntry(&entry->header, GradientCache_evict);
    entry->cached = 1;
    entry->type = type;
    entry->owner = ctx;
    // Pinned before the insertion, so that the new entry is not open to eviction before its
    // creator has used it.
    LruStore_pin(ctx, &entry->header);
    if (LruStore_insert(ctx, &entry->header, size)) return 1;
    entry->cached = 0;
    entry->bitmap = nullptr;
    return 0;
}

// Frees the pixels but not the record, since a paint may still point to it. render later finds the
// null bitmap and drops the record.
void GradientCache_evict(EngineContext* ctx, LruEntry* entry)
{
    if (entry == nullptr) return;
    // The cast relies on the header being at the very start of GradientCacheEntry.
    auto* e = reinterpret_cast<GradientCacheEntry*>(entry);
    PalLockGuard guard(moduleLock(ctx));
    e->cached = 0;
    GfxBitmap_release(e->bitmap);
    e->bitmap = nullptr;
}

// Takes the entry out of the image cache if it is still there and frees the record. The pointer is
// dead afterwards, so the holder must clear its copy, as render does.
void GradientCache_drop(GradientCacheEntry* entry)
{
    if (entry == nullptr) return;
    EngineContext* ctx = entry->owner;
    PalLock* lock = moduleLock(ctx);
    PalLock_enter(lock);
    if (entry->cached & 1) {
        // The image cache's lock comes before ours: leave ours while the
        // entry is taken out, then look again whether eviction freed it.
        PalLock_leave(lock);
        LruStore_remove(ctx, &entry->header);
        PalLock_enter(lock);
        // If eviction ran while the lock was free, it has cleared cached and released the bitmap;
        // a second release here would free it twice.
        if (entry->cached & 1) {
            GfxBitmap_release(entry->bitmap);
            entry->bitmap = nullptr;
        }
    }
    PalLock_leave(lock);
    Heap_free(entry);
}

// Turns the transform so that b becomes zero, or nearly so after rounding. With b = 3.0 and d =
// 4.0 in 16.16, L is 5.0, s about 0.6 and m about -0.8; the new b is 3 * -0.8 + 4 * 0.6 = 0 and
// the new d about -5.0.
void GradientFill_alignRadial(GfxTransform* transform)
{
    if (transform == nullptr) return;
    const std::int64_t a = transform->a, b = transform->b, c = transform->c, d = transform->d;
    // Each square is at most 2^62, so the sum fits the unsigned type.
    const std::uint64_t sum = static_cast<std::uint64_t>(b * b) + static_cast<std::uint64_t>(d * d);
    // Bit-by-bit integer square root of the 64-bit sum.
    std::uint64_t l = 0;
    {
        std::uint64_t rem = sum, root = 0, bit = std::uint64_t{1} << 62;
        while (bit > rem) bit >>= 2;
        while (bit != 0) {
            // One root bit is decided per round. For 25 the bits 16, 4 and 1 are tried: 16 is
            // taken and leaves 9, 4 fails against 20, and 1 is taken against 9, giving root 5.
            if (rem >= root + bit) {
                rem -= root + bit;
                root = (root >> 1) + bit;
            } else {
                root >>= 1;
            }
            bit >>= 2;
        }
        l = root;
    }
    // With b and d both zero there is no direction to turn to and the divisions below would fail,
    // so the transform is left alone.
    if (l == 0) return;
    const auto L = static_cast<std::int64_t>(l);
    const std::int64_t s = (b << 16) / L, m = (-d << 16) / L;
    // Reading the transform as x' = a*x + c*y + tx and y' = b*x + d*y + ty, these offsets keep the
    // image of the point (0x4000, 0x4000) in place, so the turn is about that point. Without a
    // turn, m = 0x10000 and s = 0, both are zero.
    const std::int64_t p = 0x4000 - (m + s) / 4, q = (s - m) / 4 + 0x4000;
    transform->a = static_cast<std::int32_t>((a * m + c * s) >> 16);
    transform->b = static_cast<std::int32_t>((b * m + d * s) >> 16);
    transform->c = static_cast<std::int32_t>((c * m - a * s) >> 16);
    transform->d = static_cast<std::int32_t>((d * m - b * s) >> 16);
    transform->tx = static_cast<std::int32_t>(transform->tx + ((a * q + c * p) >> 16));
    transform->ty = static_cast<std::int32_t>(transform->ty + ((b * q + d * p) >> 16));
}

// Writes one packed coordinate pair per pixel, stepping u and v by constant amounts along rows and
// columns.
ErrorNumber GradientFill_mapCoordinates(GfxBitmap* work, const GfxTransform* transform, std::int32_t x,
                                        std::int32_t y, bool reflectU, bool reflectV, bool padU, bool padV)
{
    if (work == nullptr) return Err_nullArgument;
    if (work->format != PixelFormat_rgba32) return Err_gfxBadFormat;
    GradientWalk w;
    GradientFill_walkFor(transform, x, y, &w);
    // Reduces a running coordinate to 14 bits. One period is 2^22 steps; bits 8 to 21 are kept and
    // bit 22 tells odd periods from even ones.
    const auto coord = [](std::int32_t q, bool reflect, bool pad) -> std::uint32_t {
        const auto uq = static_cast<std::uint32_t>(q);
        if (pad) {
            const std::uint32_t outside = reflect ? 0xFF800000u : 0xFFC00000u;
            // Padding holds the end value outside the range: 0x400000 gives 0x3FFF and -1 gives 0.
            // With reflection the range is two periods long, there and back, so both of its ends
            // are 0.
            if (uq & outside) return q > 0 && !reflect ? 0x3FFFu : 0u;
        }
        std::uint32_t r = (uq >> 8) & 0x3FFF;
        // Odd periods run backwards: 0x500000 yields 0x1000 and then 0x2FFF.
        if (reflect && (uq & (1u << 22))) r = 0x3FFF - r;
        return r;
    };
    std::int32_t ru = w.u, rv = w.v;
    for (std::int32_t k = 0; k < work->height; k++, ru += w.rowDu, rv += w.rowDv) {
        // The walk starts at the area's lowest y, which belongs in the last row of the bitmap.
        std::uint32_t* p = workRow(work, work->height - 1 - k);
        std::int32_t u = ru, v = rv;
        for (std::int32_t i = 0; i < work->width; i++, u += w.du, v += w.dv) {
            // Both values are at most 0x3FFF, so v in the upper half and u in the lower half
            // cannot overlap.
            p[i] = coord(v, reflectV, padV) << 16 | coord(u, reflectU, padU);
        }
    }
    return 0;
}

// Turns each pair into a single distance by bilinear interpolation in the table, whose cells are
// 1024 coordinate steps wide.
ErrorNumber GradientFill_mapRadial(GfxBitmap* work)
{
    const auto* table = Gfx_distanceTable();
    return eachWorkPixel(work, [table](std::uint32_t px) {
        std::int32_t u = static_cast<std::int32_t>(px & 0x3FFF), v = static_cast<std::int32_t>((px >> 16) & 0x3FFF);
        int shift = 16;
        // Close to the corner (16383, 16383) the offset from that corner is enlarged four times,
        // and the result is divided by four through the larger shift, which gives finer steps
        // there. 16383 maps to itself and 14336 to 8195.
        if (u >= 14336 && v >= 14336) {
            u = 4 * u - 49149;
            v = 4 * v - 49149;
            shift = 18;
        }
        const std::int32_t cu = u >> 10, cv = v >> 10;
        // The position inside the cell as 0..255. For u = 4608 the cell is 4 and gx is 128,
        // halfway to the next column.
        const std::int64_t gx = (u & 1023) >> 2, gy = (v & 1023) >> 2;
        const std::int64_t t00 = table[cv][cu], t01 = table[cv][cu + 1];
        const std::int64_t t10 = table[cv + 1][cu], t11 = table[cv + 1][cu + 1];
        const std::int64_t top = t00 * 256 + (t01 - t00) * gx;
        const std::int64_t bottom = t10 * 256 + (t11 - t10) * gx;
        // The two interpolations each scale by 256, and the shift by 16 removes both factors.
        const std::int64_t r = ((bottom - top) * gy + top * 256) >> shift;
        // The upper half becomes zero and the value stays within 14 bits, which is what the ramp
        // mappers read.
        return static_cast<std::uint32_t>(r < 0 ? 0 : r > 16383 ? 16383 : r);
    });
}

namespace {

// Expects one 8-bit channel in bits 0 to 7 of rb and another in bits 16 to 23, with the middle
// channel already cut to 6 bits. The low one goes to the top: rb = 0x00FF0080 with g6 = 63 gives
// 0x87FF.
inline std::uint32_t pack565(std::uint32_t rb, std::uint32_t g6)
{
    return ((rb & 0xF8) << 8) | (g6 << 5) | ((rb >> 19) & 0x1F);
}

}  // namespace

ErrorNumber GradientFill_mapRamp565(GfxBitmap* work, const GfxBitmap* ramp)
{
    if (ramp == nullptr) return Err_nullArgument;
    // A ramp too short for the index below is skipped with success, and render then skips its
    // copy. A bad work bitmap goes on to eachWorkPixel, which reports the error.
    if (work != nullptr && work->format == PixelFormat_rgba32 && ramp->width < 256) return 0;
    const std::uint32_t* c = rampEntries(ramp);
    const std::int32_t last = ramp->width - 1;
    return eachWorkPixel(work, [c, last](std::uint32_t px) {
        // The upper 8 bits pick a ramp entry and the lower 6 the position towards the next: 0x1234
        // gives entry 72 and 52/64. The neighbour is held at the last entry, so 255 in a ramp of
        // 256 does not read past it.
        const std::uint32_t t = px & 0x3FFF, i = t >> 6, f = t & 63;
        const std::uint32_t c0 = c[i], c1 = c[static_cast<std::int32_t>(i) + 1 > last ? last : i + 1];
        // Blends two channels with one multiplication. A negative difference wraps, but adding the
        // first colour brings the sum back into range; the lower channel stays below 65536 and
        // does not spill into the upper one.
        const std::uint32_t rb = (((c1 & 0xFF00FF) - (c0 & 0xFF00FF)) * f + ((c0 & 0xFF00FF) << 6)) >> 6;
        const std::int32_t g0 = static_cast<std::int32_t>(c0 >> 8 & 0xFF), g1 = static_cast<std::int32_t>(c1 >> 8 & 0xFF);
        // Shifting by 8 removes the weight's 6 bits and cuts the channel from 8 bits to 6: from 0
        // to 255 at f = 32 gives 31.
        const auto g = static_cast<std::uint32_t>(((g1 - g0) * static_cast<std::int32_t>(f) + (g0 << 6)) >> 8);
        return pack565(rb, g & 63);
    });
}

ErrorNumber GradientFill_mapTwoColour565(GfxBitmap* work, const GfxBitmap* ramp)
{
    if (ramp == nullptr) return Err_nullArgument;
    // Both end colours are read below, so a ramp with fewer than two entries must stop here.
    if (work != nullptr && work->format == PixelFormat_rgba32 && ramp->width < 2) return 0;
    const std::uint32_t c0 = rampEntries(ramp)[0], c1 = rampEntries(ramp)[1];
    return eachWorkPixel(work, [c0, c1](std::uint32_t px) {
        // The weight is 0..255 out of 256, so the second colour is approached but not fully
        // reached.
        const std::uint32_t i = (px & 0x3FFF) >> 6;
        const std::uint32_t rb = (((c1 & 0xFF00FF) - (c0 & 0xFF00FF)) * i + ((c0 & 0xFF00FF) << 8)) >> 8;
        const std::int32_t g0 = static_cast<std::int32_t>(c0 >> 8 & 0xFF), g1 = static_cast<std::int32_t>(c1 >> 8 & 0xFF);
        // Removes the 8 weight bits and 2 more for the 6-bit channel.
        const auto g = static_cast<std::uint32_t>(((g1 - g0) * static_cast<std::int32_t>(i) + (g0 << 8)) >> 10);
        return pack565(rb, g & 63);
    });
}

ErrorNumber GradientFill_mapRampAlpha(GfxBitmap* work, const GfxBitmap* ramp)
{
    if (ramp == nullptr) return Err_nullArgument;
    if (work != nullptr && work->format == PixelFormat_rgba32 && ramp->width < 256) return 0;
    const std::uint32_t* c = rampEntries(ramp);
    const std::int32_t last = ramp->width - 1;
    return eachWorkPixel(work, [c, last](std::uint32_t px) {
        const std::int32_t t = static_cast<std::int32_t>(px & 0x3FFF), i = t >> 6, f = t & 63;
        // Alpha is the top byte of a ramp entry.
        const std::int32_t a0 = static_cast<std::int32_t>(c[i] >> 24);
        const std::int32_t a1 = static_cast<std::int32_t>(c[i + 1 > last ? last : i + 1] >> 24);
        // The arithmetic is signed so that a falling alpha works. The blend lies between a0 and
        // a1, so it fits the single byte render copies out.
        return static_cast<std::uint32_t>(((a1 - a0) * f + (a0 << 6)) >> 6);
    });
}

ErrorNumber GradientFill_mapTwoAlpha(GfxBitmap* work, const GfxBitmap* ramp)
{
    if (ramp == nullptr) return Err_nullArgument;
    if (work != nullptr && work->format == PixelFormat_rgba32 && ramp->width < 2) return 0;
    const std::int32_t a0 = static_cast<std::int32_t>(rampEntries(ramp)[0] >> 24);
    const std::int32_t a1 = static_cast<std::int32_t>(rampEntries(ramp)[1] >> 24);
    return eachWorkPixel(work, [a0, a1](std::uint32_t px) {
        const std::int32_t i = static_cast<std::int32_t>((px & 0x3FFF) >> 6);
        // The same weights of 256 as for the two-colour case: from 255 to 0 at i = 128 gives 32640
        // >> 8 = 127.
        return static_cast<std::uint32_t>(((a0 << 8) + i * (a1 - a0)) >> 8);
    });
}
