// Blitters: the four classes that write a constant colour or a format-4
// bitmap through a constant opacity or an 8-bit mask into format-4 rows.
#pragma once

#include <cstdint>

#include "graphics/gfx.h"
#include "graphics/pixel_format.h"

struct GfxBlitRun;

// The five operations of a blitter class. Each advances run->dst (and the
// source and alpha positions of bitmap and mask sources) past its pixels.
struct GfxBlitOps {
    void (*fullRun)(GfxBlitRun* run, int n);                             // n fully covered pixels
    void (*skip)(GfxBlitRun* run, int n);                                // n pixels left unchanged
    void (*coverageRun)(GfxBlitRun* run, int n, const std::uint8_t* c);  // one coverage byte per pixel
    void (*pixel)(GfxBlitRun* run, unsigned coverage);                   // one pixel, coverage 0..255
    void (*subpixelRun)(GfxBlitRun* run, int n, const std::uint8_t* c);  // three coverage bytes per pixel
};

// The state a class's set-up fills for one operation. A caller points dst,
// src and alpha at the start of a row before running operations on it; for
// constant sources src and alpha keep pointing at the colour word and the
// opacity byte (their stride is 0).
struct GfxBlitRun {
    std::uint16_t* dst;
    const std::uint8_t* src;    // colour word or format-4 bitmap row position
    const std::uint8_t* alpha;  // opacity byte or mask row position
    const GfxBlitOps* ops;
    std::uint32_t colour;       // constant colour as a format-4 pixel
    std::uint32_t spread;       // the same pixel spread over a 32-bit word
    std::uint32_t opacity;      // constant opacity byte
    std::uint32_t weight;       // its 5-bit weight
};

// A blitter class: the set-up that reads the constant sources and fills
// run->ops.
using GfxBlitterClass = void (*)(GfxBlitRun* run, const void* source, const void* alpha);

struct GfxBlitterTableEntry {
    std::uint32_t key;
    GfxBlitterClass cls;
};

// Key of a combination: ((((surface x 8 + colour format) x 2 + colour is a
// bitmap) x 8 + alpha format) x 2 + alpha is a mask).
constexpr std::uint32_t GfxBlitter_key(std::uint32_t surfaceFormat, std::uint32_t colourFormat, bool colourBitmap,
                                       std::uint32_t alphaFormat, bool alphaMask)
{
    return ((((surfaceFormat * 8 + colourFormat) * 2 + (colourBitmap ? 1 : 0)) * 8 + alphaFormat) * 2 +
            (alphaMask ? 1 : 0));
}

// The four-entry table, and the lookup: the class of key, or null.
const GfxBlitterTableEntry* GfxBlitterTable(int* count);
GfxBlitterClass GfxBlitter_find(std::uint32_t key);

void Gfx_blitBitmapConst(GfxBlitRun* run, const void* source, const void* alpha);
void Gfx_blitBitmapMask(GfxBlitRun* run, const void* source, const void* alpha);
void Gfx_blitColourConst(GfxBlitRun* run, const void* source, const void* alpha);
void Gfx_blitColourMask(GfxBlitRun* run, const void* source, const void* alpha);

// Spreads a format-4 pixel over 32 bits: (p | p << 16) & 0x07E0F81F.
inline std::uint32_t Gfx_spread565(std::uint32_t p)
{
    return (p | p << 16) & 0x07E0F81Fu;
}
// Byte value 0..255 to a blend weight 0..32.
inline std::uint32_t Gfx_weightOf(std::uint32_t v)
{
    return (v + (v >> 7)) >> 3;
}
// d + (s - d) x w / 32 per channel, rounded toward minus infinity.
inline std::uint16_t Gfx_blend565(std::uint32_t d, std::uint32_t spreadSource, std::uint32_t w)
{
    const std::uint32_t sd = Gfx_spread565(d);
    std::uint32_t r = (((sd << 5) + w * (spreadSource - sd)) >> 5) & 0x07E0F81Fu;
    return static_cast<std::uint16_t>(r | r >> 16);
}
// Combined coverage k and opacity a: (k x (a + (a >> 7))) >> 8.
inline std::uint32_t Gfx_combine(std::uint32_t k, std::uint32_t a)
{
    return (k * (a + (a >> 7))) >> 8;
}

// Fills rect's height rows of its width 16-bit pixels with value (its low 16
// bits), from first on, each row starting width + pitch pixels after the
// one before (pitch: the pixels between two rows' spans). A one-pixel-wide
// rectangle is written pixel by pixel; wider rows with 32-bit stores of the
// doubled value once aligned to 4 bytes, 16 pixels at a time, then 8, 4, 2
// and 1. An empty rectangle writes nothing.
void Gfx_fillSpan16(const GfxRect* rect, std::uint32_t value, std::uint16_t* first, std::int32_t pitch);
