// Gradient fills: a paint's colour ramp laid along a linear, radial or square
// gradient rendered into RGB565 and alpha bitmaps of a device rectangle,
// kept in the engine-wide image cache and reused while only the translation
// of the paint's transform changes.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/transform.h"
#include "runtime/lru_store.h"

struct EngineContext;
struct GfxSurface;

// Paint flags.
enum : std::uint32_t {
    GradientFlag_reflectU = 1u << 0,
    GradientFlag_padU = 1u << 1,
    GradientFlag_radial = 1u << 3,
    GradientFlag_reflectV = 1u << 4,
    GradientFlag_padV = 1u << 5,
    GradientFlag_dither = 1u << 6,
    GradientFlag_square = 1u << 7,
};

// Flags of the renderer's fill types 0, 1 and 2.
constexpr std::uint32_t GradientFlags_type0 = 0x7B;
constexpr std::uint32_t GradientFlags_type1 = 0xF3;
constexpr std::uint32_t GradientFlags_type2 = 0x42;

// Cache entry types.
enum : std::uint32_t {
    GradientCache_colour = 2,
    GradientCache_alpha = 3,
};

// A paint's last rendering, kept in the image cache.
struct GradientCacheEntry {
    LruEntry header;   // must come first: the cache hands it back
    EngineContext* owner;
    GfxBitmap* bitmap;        // null once evicted
    std::uint32_t type;       // GradientCache_colour or _alpha
    std::uint32_t cached;     // bit 0: in the image cache
    GfxTransform transform;   // as used, after rescaling
    std::int32_t x, y, width, height;  // rendered area relative to the paint origin
    std::int32_t tx, ty;      // rescaled translation
};

// A gradient paint (built by the renderer).
struct GradientPaint {
    GradientCacheEntry* cacheEntry;  // owned here; null until the first rendering
    const GfxBitmap* ramp;           // format 6, one row of 256 (or 2) entries; byte 3 is alpha
    const GfxTransform* transform;   // gradient space to device; null = identity
    EngineContext* ctx;              // image cache and module lock
    std::int32_t baseScale;          // 16.16; the renderer sets 1.0
    std::uint32_t scaleFlag;         // rescale by scale / baseScale when set and baseScale > 0
    std::uint32_t flags;             // GradientFlag_*
};

// User data of the drawing callbacks below: the paint and the call's scale.
struct GradientSource {
    GradientPaint* paint;
    std::int32_t scale;  // 16.16
};

// Colour and alpha source callbacks of Gfx_draw (GfxSourceBegin/End) with a
// GradientSource as user data: the paint's bitmap over the clip in the
// surface's format (264 for surfaces other than 2 and 4), given back at end.
[[nodiscard]] ErrorNumber GradientFill_colourBegin(void* user, std::int32_t x, std::int32_t y, GfxSurface* surface,
                                                   GfxRect* clip, GfxBitmap** bitmap);
void GradientFill_colourEnd(void* user, GfxBitmap* bitmap);
[[nodiscard]] ErrorNumber GradientFill_alphaBegin(void* user, std::int32_t x, std::int32_t y, GfxSurface* surface,
                                                  GfxRect* clip, GfxBitmap** bitmap);
void GradientFill_alphaEnd(void* user, GfxBitmap* bitmap);

// Acquires the image cache and creates the module lock; errors undo the
// acquisition. 16 for a null context.
[[nodiscard]] ErrorNumber GradientCache_init(EngineContext* ctx);
// Frees the lock, clears the module word, releases the image cache.
void GradientCache_final(EngineContext* ctx);

// *bitmap = (x1 - x0) x (y1 - y0) pixels in targetFormat (2 or 4; 0 for an
// alpha-style colour bitmap) showing the paint over the device rectangle,
// which is taken relative to the origin. The bitmap may be the paint's
// cached one or a view into it: give it back with GradientFill_releaseColour.
// 264 for another target format, 8 for an empty or inverted rectangle, 16
// for null arguments, 1 out of memory; on failure *bitmap is null and the
// paint keeps no entry.
[[nodiscard]] ErrorNumber GradientFill_colourBitmap(GradientPaint* paint, GfxBitmap** bitmap, const GfxRect* rect,
                                                    std::int32_t originX, std::int32_t originY,
                                                    PixelFormat targetFormat, std::int32_t scale);
// The same as an 8-bit (format 0) bitmap of the ramp's alpha.
[[nodiscard]] ErrorNumber GradientFill_alphaBitmap(GradientPaint* paint, GfxBitmap** bitmap, const GfxRect* rect,
                                                   std::int32_t originX, std::int32_t originY, std::int32_t scale);
// Gives back a bitmap of the two calls above; null ignored.
void GradientFill_releaseColour(GradientPaint* paint, GfxBitmap* bitmap);
void GradientFill_releaseAlpha(GradientPaint* paint, GfxBitmap* bitmap);
// Removes the entry from the image cache when still there, frees its bitmap
// and the entry; null ignored.
void GradientCache_drop(GradientCacheEntry* entry);

// Stores an entry holding a rendered bitmap in the image cache (pinned).
// 1 when inserted; 0 when the cache does not take it (the entry's bitmap
// pointer is cleared, the caller keeps the bitmap).
int GradientCache_store(EngineContext* ctx, std::uint32_t type, GradientCacheEntry* entry, std::uint32_t size);
// Eviction callback of the image cache: frees the entry's bitmap.
void GradientCache_evict(EngineContext* ctx, LruEntry* entry);

// Rotates gradient space about the point (0.25, 0.25) so that the
// transform's b becomes 0: along a device row only u then changes.
void GradientFill_alignRadial(GfxTransform* transform);

// Generic path, over a format-6 work bitmap (264 otherwise). Coordinates:
// each pixel becomes (v' << 16) | u' with 14-bit u', v' (reflected and
// padded as asked).
[[nodiscard]] ErrorNumber GradientFill_mapCoordinates(GfxBitmap* work, const GfxTransform* transform, std::int32_t x,
                                                      std::int32_t y, bool reflectU, bool reflectV, bool padU,
                                                      bool padV);
// Coordinates to a 14-bit radial parameter (0 at the centre, 16383 at the
// radius and beyond).
[[nodiscard]] ErrorNumber GradientFill_mapRadial(GfxBitmap* work);
// Parameters (bits 0-13) to RGB565 or alpha through the ramp; nothing when
// the ramp is narrower than 256 (the two-colour forms: 2).
[[nodiscard]] ErrorNumber GradientFill_mapRamp565(GfxBitmap* work, const GfxBitmap* ramp);
[[nodiscard]] ErrorNumber GradientFill_mapTwoColour565(GfxBitmap* work, const GfxBitmap* ramp);
[[nodiscard]] ErrorNumber GradientFill_mapRampAlpha(GfxBitmap* work, const GfxBitmap* ramp);
[[nodiscard]] ErrorNumber GradientFill_mapTwoAlpha(GfxBitmap* work, const GfxBitmap* ramp);

// The fast renderer: fills the whole output (format 0, 2 or 4; anything
// else is left untouched) in one pass: linear with padding, else square,
// else radial; RGB565 output dithered when asked.
void GradientFill_renderRows(GfxBitmap* output, const GfxTransform* transform, std::int32_t x, std::int32_t y,
                             const GfxBitmap* ramp, bool linear, bool dither, bool square);

// Start coordinates (24 fraction bits) of an area's first pixel and the
// inverse steps {u per pixel, v per pixel, u per row, v per row}.
struct GradientWalk {
    std::int32_t u, v;
    std::int32_t du, dv, rowDu, rowDv;
};
void GradientFill_walkFor(const GfxTransform* transform, std::int32_t x, std::int32_t y, GradientWalk* walk);
