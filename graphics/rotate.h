// Pixel movers: the eight right-angle orientations of a bitmap, 90-degree
// turns of a 16-bit buffer's rectangle, and rectangle moves inside a bitmap.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

// Rows reversed / each row mirrored / both. With out: a new bitmap (same
// format and resolution) holding the result, the caller releases it; with a
// null out the bitmap changes in place. flipRows takes every pixel size, the
// other two 1- and 2-byte pixels only (264 otherwise, nothing changed).
// 1 when out of memory; 16 for a null bitmap.
[[nodiscard]] ErrorNumber GfxBitmap_flipRows(GfxBitmap* bitmap, GfxBitmap** out);
[[nodiscard]] ErrorNumber GfxBitmap_mirrorRows(GfxBitmap* bitmap, GfxBitmap** out);
[[nodiscard]] ErrorNumber GfxBitmap_rotate180(GfxBitmap* bitmap, GfxBitmap** out);
// The size-swapping orientations into a new H x W bitmap (out required, 16
// when null); 1- and 2-byte pixels only (264). Pixel (row, column) of the
// result from source (i, j): rotateLeft (W-1-j, i), rotateRight (j, H-1-i),
// transpose (j, i), antiTranspose (W-1-j, H-1-i).
[[nodiscard]] ErrorNumber GfxBitmap_rotateLeft(const GfxBitmap* bitmap, GfxBitmap** out);
[[nodiscard]] ErrorNumber GfxBitmap_rotateRight(const GfxBitmap* bitmap, GfxBitmap** out);
[[nodiscard]] ErrorNumber GfxBitmap_transpose(const GfxBitmap* bitmap, GfxBitmap** out);
[[nodiscard]] ErrorNumber GfxBitmap_antiTranspose(const GfxBitmap* bitmap, GfxBitmap** out);

// Copies the rectangle (x, y, width, height; stored rows, top first) of a
// 16-bit buffer of srcWidth x srcHeight turned by 90 degrees: clockwise, the
// rectangle's pixel (i, j) lands at destination (j, height-1-i); counter-
// clockwise at (width-1-j, i). The destination holds height x width pixels
// with its own stride. A rectangle outside the source draws nothing.
void Gfx_rotate565Right(const void* src, void* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                        std::uint32_t srcStride, std::uint32_t dstStride, std::int32_t x, std::int32_t y,
                        std::int32_t width, std::int32_t height);
void Gfx_rotate565Left(const void* src, void* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                       std::uint32_t srcStride, std::uint32_t dstStride, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height);

// Move flags of Gfx_moveBlock.
enum : std::uint32_t {
    GfxMove_rightToLeft = 1,  // copy each row from its right end
    GfxMove_bottomUp = 2,     // copy the rows from the last one upwards
};

// Moves rect {x0, y0, x1, y1} (y upward) of the bitmap so that its corner
// (x0, y0) lands on point; overlap allowed. The rectangle and its moved copy
// are clipped to the bitmap.
void GfxBitmap_moveRect(GfxBitmap* bitmap, const GfxRect* rect, GfxPoint point);
// Copies rows x (width << log2Bits >> 3) bytes from src to dst, each row in
// the direction flags say, rows in the order flags say (with bottomUp, src
// and dst address the first row and the copy starts at the last).
void Gfx_moveBlock(std::int32_t width, std::int32_t rows, int log2Bits, std::uint32_t flags, const std::uint8_t* src,
                   std::uint8_t* dst, std::intptr_t srcStride, std::intptr_t dstStride);
