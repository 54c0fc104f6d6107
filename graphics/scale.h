// Bitmap scalers (nearest, smooth, filtered), power-of-two subsampling of
// decoded rows, colour transforms, grey conversion, and the shared ordered-
// dither matrix and gradient distance table.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "platform/context.h"

// Per-channel multiply (16.16) then add (16.16, 1.0 = the channel's full
// scale): red, green, blue, alpha multipliers, then the four offsets.
struct GfxColourTransform {
    std::int32_t mulRed, mulGreen, mulBlue, mulAlpha;
    std::int32_t addRed, addGreen, addBlue, addAlpha;
};

// Scaler arguments: the destination receives the window of source scaled to
// scaledWidth x scaledHeight whose top-left corner lies x columns and y rows
// into the scaled picture; the window's size is the destination's size.
// Rows are stored rows, top first.

// Nearest neighbour: first and last scaled pixels land on the first and
// last source pixels. Formats 0->0, 2/4->2/4, 6->6; 269 otherwise.
[[nodiscard]] ErrorNumber Gfx_scaleNearest(const GfxBitmap* source, std::int32_t scaledWidth,
                                           std::int32_t scaledHeight, GfxBitmap* destination, std::int32_t x,
                                           std::int32_t y);
// Smooth scaler: a cubic-step blend of the two nearest source pixels when
// enlarging, an area average that loses no intensity when reducing; 16-bit
// results are ordered-dithered. 270 for a source below 2 x 2, a scaled size
// that enlarges one axis and reduces the other, or a window outside the
// scaled picture; 269 unless formats 0->0 or 2/4->2/4; 1 out of memory.
[[nodiscard]] ErrorNumber Gfx_scaleSmooth(const GfxBitmap* source, std::int32_t scaledWidth,
                                          std::int32_t scaledHeight, GfxBitmap* destination, std::int32_t x,
                                          std::int32_t y);
// Mitchell-Netravali (B = C = 1/3) enlarger. 270 unless the source is at
// least 4 x 4 and strictly smaller than the scaled size on both axes (or the
// window lies outside it); 269 unless 0->0 or 2/4->2/4; 1 out of memory.
[[nodiscard]] ErrorNumber Gfx_scaleFiltered(const GfxBitmap* source, std::int32_t scaledWidth,
                                            std::int32_t scaledHeight, GfxBitmap* destination, std::int32_t x,
                                            std::int32_t y);

// The scaler a caller's quality level asks for, over the scaler arguments:
// quality >= 2 tries the filtered enlarger, quality >= 1 (also when the
// enlarger did not draw) the smooth scaler, and whatever they did not draw
// falls to the nearest-neighbour scaler, whose result is returned (269 for
// formats it does not take). A specialised scaler that refuses the sizes or
// formats, or runs out of memory, thus still leaves a picture: the nearest
// scaler needs no memory. ctx is the engine whose heap the scalers use.
[[nodiscard]] ErrorNumber Gfx_blitScaled(EngineContext* ctx, const GfxBitmap* source, std::int32_t scaledWidth,
                                         std::int32_t scaledHeight, GfxBitmap* destination, std::int32_t x,
                                         std::int32_t y, std::int32_t quality);

// Reduces a block of decoded rows in place by 2^log2Factor (1..3) on both
// axes, averaging each block with rounding (edge blocks average what they
// hold). Output row j starts where input row j x factor started. Other
// factors do nothing.
void Gfx_subsample8(std::uint8_t* rows, std::uint32_t stride, std::int32_t width, std::int32_t height, int log2Factor);
void Gfx_subsample565(std::uint8_t* rows, std::uint32_t stride, std::int32_t width, std::int32_t height,
                      int log2Factor);

// Maps every pixel of source through the transform into destination (same
// size and format; may be the same bitmap). Formats 0 and 2/4 are mapped,
// any other format or a size mismatch does nothing.
void Gfx_applyColourTransform(GfxBitmap* destination, const GfxBitmap* source, const GfxColourTransform* transform);
// Grey bytes of contiguous format-4 rows: g = (rw x R + (gw x G) / 2 + bw x
// B) >> 13, capped at 255. rowBytes is a multiple of 4.
void Gfx_grey565To8(const void* src, std::uint8_t* dst, std::uint32_t rowBytes, std::uint32_t rows,
                    std::uint32_t redWeight, std::uint32_t greenWeight, std::uint32_t blueWeight);

// The 32 x 32 threshold matrix, read at [y & 31][x & 31]: each word holds a
// value 0..15 in bits 0-3, 11-14 and 21-24 (the fraction bits of a spread
// RGB565 pixel with four fraction bits per channel). Constant.
const std::uint32_t (*Gfx_ditherMatrix())[32];
// The 17 x 17 gradient distance table: [r][k] = min(16383, floor(1024 x
// sqrt((16 - r)^2 + (16 - k)^2))). Constant.
const std::uint16_t (*Gfx_distanceTable())[17];
