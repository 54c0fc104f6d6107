// The format-4 blitter classes: constant colour or bitmap rows, through a
// constant opacity or mask rows, as runs, skips and single pixels.
#include "graphics/blit.h"

#include <cstddef>
#include <cstring>

namespace {

// Draws spans of 16-bit 5-6-5 pixels from a constant colour or a bitmap row, and fills plain
// rectangles. A key selects one of four set-up functions, which prepares colour, opacity and
// weight in the run and picks a table of operations. The set-ups leave dst, src and alpha alone,
// so the caller points these at each row and then runs operations from left to right. Each
// operation moves the pointers past its pixels, so the next one continues where it stopped.
// Gfx_fillSpan16 stands apart and uses no run.
inline std::uint16_t px(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// ---------------------------------------------------------------------------
// Shared operations

void skipDst(GfxBlitRun* r, int n)
{
    r->dst += n;
}
void skipSrc(GfxBlitRun* r, int n)
{
    r->dst += n;
    // src counts bytes while dst counts pixels, hence the factor 2.
    r->src += 2 * n;
}
void skipMask(GfxBlitRun* r, int n)
{
    r->dst += n;
    r->alpha += n;
}
// All three positions must move together, or later pixels would pair with the wrong source or mask
// entry.
void skipSrcMask(GfxBlitRun* r, int n)
{
    r->dst += n;
    r->src += 2 * n;
    r->alpha += n;
}

// Stores one colour into n pixels: a leading 16-bit store to reach 4-byte
// alignment, then pairs of pixels per 32-bit store, eight pairs per pass.
void storeColour(std::uint16_t* d, int n, std::uint16_t c)
{
    if (n <= 0)
        return;
    // d is at least 2-byte aligned, so bit 1 alone tells whether one pixel is needed to reach a
    // 4-byte boundary.
    if ((reinterpret_cast<std::uintptr_t>(d) & 2) != 0) {
        *d++ = c;
        --n;
    }
    const std::uint32_t pair = c | std::uint32_t{c} << 16;
    auto* w = reinterpret_cast<std::uint32_t*>(d);
    // Taken after the leading store. For 20 pixels from an unaligned start, 19 remain: 9 pairs, so
    // one pass of eight, one single pair, and the odd pixel at the end.
    int pairs = n >> 1;
    while (pairs >= 8) {
        w[0] = pair, w[1] = pair, w[2] = pair, w[3] = pair;
        w[4] = pair, w[5] = pair, w[6] = pair, w[7] = pair;
        w += 8;
        pairs -= 8;
    }
    while (pairs-- > 0)
        *w++ = pair;
    if (n & 1)
        *reinterpret_cast<std::uint16_t*>(w) = c;
}

// Blends one spread colour into n pixels at weight w, four per pass.
void blendColour(std::uint16_t* d, int n, std::uint32_t spread, std::uint32_t w)
{
    // Weight 0 gives each pixel back unchanged, so the row need not be read. Opacities 0 to 7 end
    // here.
    if (w == 0)
        return;
    while (n >= 4) {
        d[0] = Gfx_blend565(d[0], spread, w);
        d[1] = Gfx_blend565(d[1], spread, w);
        d[2] = Gfx_blend565(d[2], spread, w);
        d[3] = Gfx_blend565(d[3], spread, w);
        d += 4;
        n -= 4;
    }
    while (n-- > 0) {
        *d = Gfx_blend565(*d, spread, w);
        ++d;
    }
}

// Per channel d + (s - d) x t / 256 with t = v + (v >> 7), for one pixel
// with three coverage bytes (red, green, blue).
std::uint16_t blendSubpixel(std::uint16_t d, std::uint16_t s, const std::uint8_t* c, std::uint32_t opacity)
{
    const auto ch = [&](int dv, int sv, std::uint32_t v) {
        // Combining with 255 returns v itself, so skipping it only saves work.
        if (opacity != 255)
            v = Gfx_combine(v, opacity);
        // Stretches 0..255 to 0..256, so full coverage reaches the source value exactly. Going
        // from 0 to 31 at v = 128, t is 129 and the result is 31 x 129 >> 8 = 15.
        const int t = static_cast<int>(v + (v >> 7));
        return dv + (((sv - dv) * t) >> 8);
    };
    const int r = ch(d >> 11, s >> 11, c[0]);
    const int g = ch((d >> 5) & 63, (s >> 5) & 63, c[1]);
    const int b = ch(d & 31, s & 31, c[2]);
    return static_cast<std::uint16_t>(r << 11 | g << 5 | b);
}


// ---------------------------------------------------------------------------
// Constant colour, constant opacity

void ccFullOpaque(GfxBlitRun* r, int n)
{
    storeColour(r->dst, n, static_cast<std::uint16_t>(r->colour));
    r->dst += n;
}
void ccFull(GfxBlitRun* r, int n)
{
    blendColour(r->dst, n, r->spread, r->weight);
    r->dst += n;
}
void ccCoverage(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    std::uint16_t* d = r->dst;
    for (int i = 0; i < n; ++i) {
        // Coverage and opacity multiply before the reduction to a weight: 128 with 128 combines to
        // 64, which is weight 8 of 32, a quarter.
        const std::uint32_t v = r->opacity == 255 ? c[i] : Gfx_combine(c[i], r->opacity);
        d[i] = Gfx_blend565(d[i], r->spread, Gfx_weightOf(v));
    }
    r->dst += n;
}
void ccPixel(GfxBlitRun* r, unsigned cov)
{
    // A blend at weight 32 would give the same pixel; the plain store saves reading the
    // destination.
    if (r->opacity == 255 && cov == 255)
        *r->dst = static_cast<std::uint16_t>(r->colour);
    else
        *r->dst = Gfx_blend565(*r->dst, r->spread,
                               Gfx_weightOf(r->opacity == 255 ? cov : Gfx_combine(cov, r->opacity)));
    ++r->dst;
}
void ccSubpixel(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    for (int i = 0; i < n; ++i, c += 3)
        r->dst[i] = blendSubpixel(r->dst[i], static_cast<std::uint16_t>(r->colour), c, r->opacity);
    r->dst += n;
}

// Entries are matched by position: full run, skip, coverage, pixel, subpixel. Several share a
// signature, so a swapped pair would still compile. The two colour tables differ only in the full
// run, because the other operations test the opacity themselves.
constexpr GfxBlitOps kColourConstOpaque = {ccFullOpaque, skipDst, ccCoverage, ccPixel, ccSubpixel};
constexpr GfxBlitOps kColourConst = {ccFull, skipDst, ccCoverage, ccPixel, ccSubpixel};

// ---------------------------------------------------------------------------
// Bitmap rows, constant opacity

void bcFullOpaque(GfxBlitRun* r, int n)
{
    // The rows must not overlap and n must not be negative, as it becomes an unsigned byte count.
    std::memcpy(r->dst, r->src, 2 * static_cast<std::size_t>(n));
    r->dst += n;
    r->src += 2 * n;
}
void bcFull(GfxBlitRun* r, int n)
{
    const std::uint32_t w = r->weight;
    // The source changes per pixel, so it is spread inside the loop; only the weight is constant.
    for (int i = 0; i < n; ++i)
        r->dst[i] = Gfx_blend565(r->dst[i], Gfx_spread565(px(r->src + 2 * i)), w);
    r->dst += n;
    r->src += 2 * n;
}
void bcCoverage(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    for (int i = 0; i < n; ++i) {
        const std::uint32_t v = r->opacity == 255 ? c[i] : Gfx_combine(c[i], r->opacity);
        r->dst[i] = Gfx_blend565(r->dst[i], Gfx_spread565(px(r->src + 2 * i)), Gfx_weightOf(v));
    }
    r->dst += n;
    r->src += 2 * n;
}
void bcPixel(GfxBlitRun* r, unsigned cov)
{
    // Read before src advances, through px, so src needs no particular alignment.
    const std::uint16_t s = px(r->src);
    if (r->opacity == 255 && cov == 255)
        *r->dst = s;
    else
        *r->dst = Gfx_blend565(*r->dst, Gfx_spread565(s),
                               Gfx_weightOf(r->opacity == 255 ? cov : Gfx_combine(cov, r->opacity)));
    ++r->dst;
    r->src += 2;
}
void bcSubpixel(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    for (int i = 0; i < n; ++i, c += 3)
        r->dst[i] = blendSubpixel(r->dst[i], px(r->src + 2 * i), c, r->opacity);
    r->dst += n;
    r->src += 2 * n;
}

constexpr GfxBlitOps kBitmapConstOpaque = {bcFullOpaque, skipSrc, bcCoverage, bcPixel, bcSubpixel};
constexpr GfxBlitOps kBitmapConst = {bcFull, skipSrc, bcCoverage, bcPixel, bcSubpixel};

// ---------------------------------------------------------------------------
// Mask rows: the mask byte decides per pixel

inline std::uint16_t maskPixel(std::uint16_t d, std::uint16_t s, std::uint32_t m)
{
    if (m == 255)
        return s;
    if (m == 0)
        return d;
    return Gfx_blend565(d, Gfx_spread565(s), Gfx_weightOf(m));
}

// The mask byte alone sets the strength here; the mask operations do not read the run's opacity or
// weight.
void cmFull(GfxBlitRun* r, int n)
{
    const auto s = static_cast<std::uint16_t>(r->colour);
    for (int i = 0; i < n; ++i)
        r->dst[i] = maskPixel(r->dst[i], s, r->alpha[i]);
    r->dst += n;
    r->alpha += n;
}
void cmCoverage(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    for (int i = 0; i < n; ++i)
        r->dst[i] = Gfx_blend565(r->dst[i], r->spread, Gfx_weightOf(Gfx_combine(c[i], r->alpha[i])));
    r->dst += n;
    r->alpha += n;
}
// At full coverage the mask byte is used as it is. Combining would lower small values: 255 with 8
// gives 7, which is weight 0 instead of 1.
void cmPixel(GfxBlitRun* r, unsigned cov)
{
    *r->dst = cov == 255 ? maskPixel(*r->dst, static_cast<std::uint16_t>(r->colour), *r->alpha)
                         : Gfx_blend565(*r->dst, r->spread, Gfx_weightOf(Gfx_combine(cov, *r->alpha)));
    ++r->dst;
    ++r->alpha;
}
void cmSubpixel(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    // The mask byte takes the place of the opacity: one per pixel, scaling that pixel's three
    // coverage bytes.
    for (int i = 0; i < n; ++i, c += 3)
        r->dst[i] = blendSubpixel(r->dst[i], static_cast<std::uint16_t>(r->colour), c, r->alpha[i]);
    r->dst += n;
    r->alpha += n;
}

constexpr GfxBlitOps kColourMask = {cmFull, skipMask, cmCoverage, cmPixel, cmSubpixel};

void bmFull(GfxBlitRun* r, int n)
{
    for (int i = 0; i < n; ++i)
        r->dst[i] = maskPixel(r->dst[i], px(r->src + 2 * i), r->alpha[i]);
    r->dst += n;
    r->src += 2 * n;
    r->alpha += n;
}
void bmCoverage(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    for (int i = 0; i < n; ++i)
        r->dst[i] = Gfx_blend565(r->dst[i], Gfx_spread565(px(r->src + 2 * i)),
                                 Gfx_weightOf(Gfx_combine(c[i], r->alpha[i])));
    r->dst += n;
    r->src += 2 * n;
    r->alpha += n;
}
void bmPixel(GfxBlitRun* r, unsigned cov)
{
    const std::uint16_t s = px(r->src);
    *r->dst = cov == 255 ? maskPixel(*r->dst, s, *r->alpha)
                         : Gfx_blend565(*r->dst, Gfx_spread565(s), Gfx_weightOf(Gfx_combine(cov, *r->alpha)));
    ++r->dst;
    r->src += 2;
    ++r->alpha;
}
void bmSubpixel(GfxBlitRun* r, int n, const std::uint8_t* c)
{
    for (int i = 0; i < n; ++i, c += 3)
        r->dst[i] = blendSubpixel(r->dst[i], px(r->src + 2 * i), c, r->alpha[i]);
    r->dst += n;
    r->src += 2 * n;
    r->alpha += n;
}

constexpr GfxBlitOps kBitmapMask = {bmFull, skipSrcMask, bmCoverage, bmPixel, bmSubpixel};

// Only surface format 4 with alpha format 0 is covered; the colour is a format-4 bitmap or a
// format-6 constant.
constexpr GfxBlitterTableEntry kTable[] = {
    {GfxBlitter_key(4, 4, true, 0, false), Gfx_blitBitmapConst},
    {GfxBlitter_key(4, 4, true, 0, true), Gfx_blitBitmapMask},
    {GfxBlitter_key(4, 6, false, 0, false), Gfx_blitColourConst},
    {GfxBlitter_key(4, 6, false, 0, true), Gfx_blitColourMask},
};
// Pins the numeric key layout. For the first key, (4 x 8 + 4) x 2 + 1 = 73, then 73 x 8 x 2 = 1168
// = 0x490.
static_assert(GfxBlitter_key(4, 4, true, 0, false) == 0x490 && GfxBlitter_key(4, 6, false, 0, true) == 0x4C1);

// alpha must point at a readable byte. Opacity 255 becomes weight 32 and 128 becomes 16.
void setOpacity(GfxBlitRun* r, const void* alpha)
{
    r->opacity = *static_cast<const std::uint8_t*>(alpha);
    r->weight = Gfx_weightOf(r->opacity);
}

void setColour(GfxBlitRun* r, const void* source)
{
    GfxColour c;
    // Copied bytewise, so source may have any alignment. The conversion to a format-4 pixel
    // happens once here, not per pixel.
    std::memcpy(&c, source, sizeof c);
    r->colour = PixelFormat_colourConverter(PixelFormat_rgb565)(c);
    r->spread = Gfx_spread565(r->colour);
}

}  // namespace

const GfxBlitterTableEntry* GfxBlitterTable(int* count)
{
    if (count)
        *count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

// Returns null for a combination outside the table, so the result must be checked before it is
// called.
GfxBlitterClass GfxBlitter_find(std::uint32_t key)
{
    for (const GfxBlitterTableEntry& e : kTable)
        if (e.key == key)
            return e.cls;
    return nullptr;
}

void Gfx_blitColourConst(GfxBlitRun* run, const void* source, const void* alpha)
{
    setColour(run, source);
    setOpacity(run, alpha);
    // Depends on setOpacity having run. Full opacity selects the table whose full run stores
    // instead of blending.
    run->ops = run->opacity == 255 ? &kColourConstOpaque : &kColourConst;
}

// Ignores the source argument, because pixels come from run->src row by row; the colour fields are
// cleared as unused.
void Gfx_blitBitmapConst(GfxBlitRun* run, const void*, const void* alpha)
{
    run->colour = run->spread = 0;
    setOpacity(run, alpha);
    run->ops = run->opacity == 255 ? &kBitmapConstOpaque : &kBitmapConst;
}

// The alpha argument is ignored: mask bytes are read through run->alpha, and opacity and weight
// get their full values.
void Gfx_blitColourMask(GfxBlitRun* run, const void* source, const void*)
{
    setColour(run, source);
    run->opacity = 255;
    run->weight = 32;
    run->ops = &kColourMask;
}

void Gfx_blitBitmapMask(GfxBlitRun* run, const void*, const void*)
{
    run->colour = run->spread = 0;
    run->opacity = 255;
    run->weight = 32;
    run->ops = &kBitmapMask;
}

void Gfx_fillSpan16(const GfxRect* rect, std::uint32_t value, std::uint16_t* first, std::int32_t pitch)
{
    if (rect == nullptr || first == nullptr)
        return;
    // Only the size of rect matters; its position is not added to first.
    const std::int32_t width = rect->x1 - rect->x0, height = rect->y1 - rect->y0;
    if (width <= 0 || height <= 0)
        return;
    const auto pixel = static_cast<std::uint16_t>(value);
    const std::uint32_t doubled = std::uint32_t{pixel} | (std::uint32_t{pixel} << 16);
    // Widened before adding, so the sum cannot overflow 32 bits. Width 100 with pitch 28 steps 128
    // pixels.
    const std::ptrdiff_t step = std::ptrdiff_t{width} + pitch;
    std::uint16_t* row = first;
    if (width == 1) {
        for (std::int32_t y = 0; y < height; ++y, row += step)
            *row = pixel;
        return;
    }
    // Two pixels in one 32-bit store; memcpy keeps the store free of
    // aliasing assumptions and compiles to a plain move.
    const auto put2 = [doubled](std::uint16_t* at) { std::memcpy(at, &doubled, sizeof doubled); };
    for (std::int32_t y = 0; y < height; ++y, row += step) {
        std::uint16_t* p = row;
        std::int32_t n = width;
        // Tested anew for each row, since an odd step changes the alignment from row to row.
        if ((reinterpret_cast<std::uintptr_t>(p) & 3u) != 0) {
            *p++ = pixel;
            --n;
        }
        // Width 31 from an unaligned start writes 1 pixel, then 16, 8, 4 and 2. After this loop
        // fewer than 16 remain, so each smaller block is needed at most once.
        for (; n >= 16; n -= 16, p += 16)
            for (int k = 0; k < 16; k += 2)
                put2(p + k);
        if (n >= 8) {
            for (int k = 0; k < 8; k += 2)
                put2(p + k);
            p += 8;
            n -= 8;
        }
        if (n >= 4) {
            put2(p);
            put2(p + 2);
            p += 4;
            n -= 4;
        }
        if (n >= 2) {
            put2(p);
            p += 2;
            n -= 2;
        }
        if (n == 1)
            *p = pixel;
    }
}
