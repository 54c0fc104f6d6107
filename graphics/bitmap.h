// GfxBitmap, the engine's one pixel-buffer record: creation over own or
// borrowed pixels, copies, crops, format conversion and the BMP writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/gfx.h"
#include "graphics/pixel_format.h"

struct EngineContext;

// Rows are stored top row first; drawing addresses pixel (x, y) with y upward
// at stored row height - 1 - y.
struct GfxBitmap {
    std::int32_t width;
    std::int32_t height;
    std::uint32_t stride;      // bytes from one stored row to the next
    std::uint8_t* pixels;      // first byte of the first stored row
    std::uint32_t ownsPixels;  // 1: the pixel block is freed with the record
    std::uint32_t format;      // PixelFormat id
    std::uint32_t resolution;  // dots per inch, carried along, never interpreted
};

// Largest pixel count a bitmap may have (512 MiB in a 32-bit format). Sizes
// are computed in 64 bits and refused beyond it, so a hostile image header
// cannot make the engine ask for (or wrap around to) an absurd block.
constexpr std::int64_t GfxBitmap_maxPixels = std::int64_t{1} << 27;

// Stride of a bitmap that computes its own: bytesPerPixel x width rounded up
// to a multiple of 4, in 64 bits (0 for an invalid format).
std::int64_t GfxBitmap_strideFor(PixelFormat format, std::int64_t width);

// A new bitmap with its own zero-filled pixels. 273 for negative sizes or
// more than GfxBitmap_maxPixels pixels, 8 for an invalid format, 1 when out
// of memory (nothing is left allocated). The caller releases *out.
[[nodiscard]] ErrorNumber GfxBitmap_create(GfxBitmap** out, std::int32_t width, std::int32_t height, PixelFormat format,
                                           std::uint32_t resolution);
// A record over the caller's pixels with the caller's stride; the pixels stay
// the caller's. 273 for negative sizes, 8 for an invalid format, 1 when out
// of memory.
[[nodiscard]] ErrorNumber GfxBitmap_wrap(GfxBitmap** out, std::int32_t width, std::int32_t height, PixelFormat format,
                                         std::uint32_t resolution, void* pixels, std::uint32_t stride);
// A record over a caller's buffer of bufferSize bytes with the computed
// stride. 272 when the buffer is smaller than stride x height, 273 and 8 as
// for GfxBitmap_create, 1 when out of memory.
[[nodiscard]] ErrorNumber GfxBitmap_createOver(GfxBitmap** out, std::int32_t width, std::int32_t height,
                                               PixelFormat format, std::uint32_t resolution, void* pixels,
                                               std::int64_t bufferSize);
// A 1 x 1 format-6 record over no real pixels; its holder re-points it with
// GfxBitmap_reinit before any pixel is touched. 1 when out of memory.
[[nodiscard]] ErrorNumber GfxBitmap_createPlaceholder(GfxBitmap** out);
// Re-points a record at other pixels (frees the old block when owned); the
// stride is computed; ownsPixels becomes 0.
void GfxBitmap_reinit(GfxBitmap* bitmap, std::int32_t width, std::int32_t height, PixelFormat format,
                      std::uint32_t resolution, void* pixels);
// Frees the pixel block when owned, then the record. Null accepted.
void GfxBitmap_release(GfxBitmap* bitmap);

// A new bitmap with the source's size, format, resolution and pixels. A null
// source or out does nothing and returns 0; errors of GfxBitmap_create.
[[nodiscard]] ErrorNumber GfxBitmap_copy(const GfxBitmap* source, GfxBitmap** out);
// Copies the part of source inside rect (y upward; null: the whole pixel
// block) to the same place of destination, which has the same format and
// geometry.
void GfxBitmap_copyRect(const GfxBitmap* source, GfxBitmap* destination, const GfxRect* rect);
// Places the whole source with its first pixel at column x, row y of the
// destination (rows counted downward from the first stored row), clipped on
// all four sides; nothing when the formats differ.
void GfxBitmap_blitAt(const GfxBitmap* source, GfxBitmap* destination, std::int32_t x, std::int32_t y);
// Replaces *bitmap by the part inside rect (y upward); parts of rect outside
// the old bitmap get the colour. 265 when the format has no colour fill
// (formats 0, 5), errors of GfxBitmap_create; on failure *bitmap is kept.
[[nodiscard]] ErrorNumber GfxBitmap_crop(EngineContext* ctx, GfxBitmap** bitmap, const GfxRect* rect, GfxColour colour);
// A new bitmap of the target format holding the source's pixels. Pairs: the
// same format, or 2/4 to 2/4 (a copy keeping the source's id); 2/4 to 0
// (luma grey); 2/4 to 1; 6 to 4; 7 to 4. For 7 to 4 with a non-null mask, a
// format-0 mask (0 where bit 15 was set, 255 elsewhere) comes back when any
// pixel had bit 15 set, else *mask stays null. 271 for any other pair, 1 when
// out of memory; on failure *out is untouched and *mask null.
[[nodiscard]] ErrorNumber GfxBitmap_convert(const GfxBitmap* source, PixelFormat target, GfxBitmap** out,
                                            GfxBitmap** mask);
// Writes the bitmap as a 24-bit BMP file at path (truncated or created).
// Formats 0, 1, 2, 3, 4, 6 and 7 are written; 264 for any other, before the
// file is touched. 780 when the file cannot be opened, 783 when a write
// fails (what was written stays).
[[nodiscard]] ErrorNumber GfxBitmap_writeBmp(EngineContext* ctx, const GfxBitmap* bitmap, const char* path);

// Row converters of GfxBitmap_convert: (source row, destination row, mask row
// or null, pixel count).
int PixelFormat_row32To565(const void* src, void* dst, std::uint8_t* mask, int count);
int PixelFormat_row565To444(const void* src, void* dst, std::uint8_t* mask, int count);
// Returns 1 when any pixel of the row had bit 15 (transparent) set.
int PixelFormat_row1555To565(const void* src, void* dst, std::uint8_t* mask, int count);

// Fills a 256-entry tone ramp: value = (x - 128) x contrast / 255 +
// brightness + 255 x (x / 255)^gamma, truncated and clamped to 0..255.
void Gfx_buildToneRamp(double gamma, std::int32_t brightness, std::int32_t contrast, std::uint8_t ramp[256]);
