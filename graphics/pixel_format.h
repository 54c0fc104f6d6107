// Pixel format ids, the graphics colour word, and the converters that turn
// colours and rows of decoded pixels into the engine's pixel formats.
#pragma once

#include <cstdint>

struct EngineContext;

// Pixel format id. Valid ids are 0..7; PixelFormat_native also passes other
// values through, so the type is signed.
using PixelFormat = std::int32_t;

enum : PixelFormat {
    PixelFormat_alpha8 = 0,    // 8-bit alpha, coverage or mask plane
    PixelFormat_rgb444 = 1,    // red 8-11, green 4-7, blue 0-3
    PixelFormat_rgb565b = 2,   // 16-bit; treated as format 4 everywhere
    PixelFormat_bgr555 = 3,    // blue 10-14, green 5-9, red 0-4
    PixelFormat_rgb565 = 4,    // red 11-15, green 5-10, blue 0-4: the display's
    PixelFormat_word32 = 5,    // 32-bit word that no converter accepts
    PixelFormat_rgba32 = 6,    // red 0-7, green 8-15, blue 16-23, alpha 24-31
    PixelFormat_argb1555 = 7,  // red 10-14, green 5-9, blue 0-4, bit 15 transparent
    PixelFormat_count = 8,
};

// Graphics colour word: red bits 0-7, green 8-15, blue 16-23, alpha 24-31
// (255 opaque); in memory its bytes read red, green, blue, alpha.
using GfxColour = std::uint32_t;

constexpr GfxColour GfxColour_make(unsigned r, unsigned g, unsigned b, unsigned a = 255)
{
    return (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16 | (a & 0xFFu) << 24;
}

// Colour to pixel value of one format (the alpha byte is ignored).
using PixelColourConverter = std::uint32_t (*)(GfxColour colour);
// RGB24 row (bytes red, green, blue per pixel) to a row of the format.
using PixelRgb24RowConverter = void (*)(const std::uint8_t* src, int count, void* dst);
// Format-6 row to a row of the format.
using PixelRowConverter = void (*)(const void* src, int count, void* dst);
// Format-6 row to a row of the format plus a row of its alpha bytes.
using PixelAlphaRowConverter = void (*)(const void* src, int count, void* dst, std::uint8_t* alpha);

// Conversion entry of one target format.
struct PixelFormatEntry {
    std::uint32_t format;
    PixelColourConverter fromColour;
    PixelRgb24RowConverter fromRgb24;
};

// Bytes per pixel of a valid id (0..7); 0 for any other value.
int PixelFormat_bytesPerPixel(PixelFormat format);
// 1 when the id names one of the eight formats.
inline bool PixelFormat_isValid(PixelFormat format)
{
    return format >= 0 && format < PixelFormat_count;
}
// The format decoders and surfaces use: 1, 2 and 3 become 4; any other value
// is returned unchanged.
PixelFormat PixelFormat_native(PixelFormat requested);

// The conversion entry of format 1, 2/4 (the format-4 entry), 3 or 6; null
// for any other id. Entries are constants, never freed.
const PixelFormatEntry* PixelFormat_rgb24Converters(EngineContext* ctx, PixelFormat format);
// Row converter from format-6 rows to format 1, 2/4, 3 or 6; null otherwise.
PixelRowConverter PixelFormat_rgb32RowConverter(EngineContext* ctx, PixelFormat format);
// Alpha-splitting row converter for format 1, 2/4, 3 or 6 when flag is 0;
// null for a non-zero flag or any other id.
PixelAlphaRowConverter PixelFormat_rgb32AlphaRowConverter(EngineContext* ctx, PixelFormat format, int flag);

// Colour converter of format 1, 2/4, 3 or 6; null for any other id.
PixelColourConverter PixelFormat_colourConverter(PixelFormat format);

// Row loops: the converter once per row, each pointer stepping by its own
// stride; nothing when rows <= 0.
void PixelFormat_convertRowsRgb24(const PixelFormatEntry* entry, const void* src, std::intptr_t srcStride, int count,
                                  int rows, void* dst, std::intptr_t dstStride);
void PixelFormat_convertRows(PixelRowConverter convert, const void* src, std::intptr_t srcStride, int count, int rows,
                             void* dst, std::intptr_t dstStride);
void PixelFormat_convertRowsAlpha(PixelAlphaRowConverter convert, const void* src, std::intptr_t srcStride, int count,
                                  int rows, void* dst, std::intptr_t dstStride, std::uint8_t* alpha,
                                  std::intptr_t alphaStride);

// Contiguous format-4 rows to grey, two pixels per 32-bit word (rowBytes a
// multiple of 4, no gap between rows). Per pixel y = ((rw x R + (gw x G) / 2
// + bw x B) >> 16) + offset, written to all three fields (bit 5 stays 0). The
// caller keeps y within 0..31. src and dst may be the same buffer.
void Gfx_grey565Pairs(const void* src, void* dst, std::uint32_t rowBytes, std::uint32_t rows, std::uint32_t redWeight,
                      std::uint32_t greenWeight, std::uint32_t blueWeight, std::int32_t offset);

// Copies a width x height block of 16-bit pixels; rows addressed top-down
// (row y starts at y x stride bytes). The blocks must not overlap.
void Gfx_copy565Rect(const void* srcPixels, void* dstPixels, std::uint32_t srcStride, int srcX, int srcY, int width,
                     int height, int dstX, int dstY, std::uint32_t dstStride);
