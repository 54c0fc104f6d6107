// JPEG upsampling of subsampled components and colour conversion straight to RGB565 (or 8-bit gray),
// from gray, RGB, YCbCr, CMYK and YCCK data.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/jpeg/jpeg_internal.h"

// ---------------------------------------------------------------- fast YCbCr tables

namespace {

// Each output word carries the three channels in fields: blue bits 0..10, red 11..20, green 22..31
// with bit 21 a half unit of green; every field holds 0x200 + value + rounding, so bit 8 of a field
// flags a value outside 0..255 and the bit above it says which side.
constexpr int truncHalf(double v) { return static_cast<int>(v + 0.5); }

// Two lookups and one multiply of Y give a pixel's three channels in a single word: cb holds the
// blue term and the Cb share of green, cr the red term and the Cr share of green.
struct YccTables {
    std::uint32_t cb[256];
    std::uint32_t cr[256];
};

constexpr YccTables makeYccTables()
{
    YccTables t{};
    // The offsets are split between the tables: this base, added through cr, holds those of red
    // and green plus blue's rounding 4, while blue's 0x200 sits in cb. The roundings are half of
    // what 5-6-5 drops: 4 of 8 for red and blue, 2 of 4 for green.
    const std::uint32_t base = 4u + (0x204u << 11) + (0x202u << 22);
    for (int i = 0; i < 256; i++) {
        int x = i - 128;
        // The cast cuts toward zero after 0.5 is added, so negative products can land one above
        // the nearest integer: for i = 0, 1.402 x -128 = -179.456 becomes -178. The SSE2 path
        // reproduces this, so both must change together.
        int r = truncHalf(1.402 * x);
        int h = truncHalf(-1.42828 * x);
        // Negative terms wrap modulo 2^32 and borrow from higher fields; the 0x200 offsets absorb
        // the borrow once everything is summed, so a table entry on its own need not show clean
        // fields.
        t.cr[i] = base + static_cast<std::uint32_t>(r) * (1u << 11) + static_cast<std::uint32_t>(h) * (1u << 21);
        int b = truncHalf(1.772 * x);
        int h2 = truncHalf(-0.68828 * x);
        t.cb[i] = 0x200u + static_cast<std::uint32_t>(b) + static_cast<std::uint32_t>(h2) * (1u << 21);
    }
    return t;
}

constexpr YccTables kYcc = makeYccTables();

// Bit 8 of the blue, red and green fields, which start at bits 0, 11 and 22.
constexpr std::uint32_t kFlags = (1u << 8) | (1u << 19) | (1u << 30);
// Where the kept bits sit after the shift by 3: five of blue at 0, five of red at 11, six of green
// at 21, the last being 16 above their place in the pixel.
constexpr std::uint32_t kFields = 0x1Fu | (0x1Fu << 11) | (0x3Fu << 21);

// The chroma values index the tables directly, so the arguments must lie in 0..255. Grey 128, 128,
// 128 gives fields 0x284, 0x284 and 0x282, whose kept bits are 16, 16 and 32: pixel 0x8410.
inline std::uint16_t yccFast(int y, int cb, int cr)
{
    std::uint32_t w = static_cast<std::uint32_t>(y) * (1u + (1u << 11) + (1u << 22)) + kYcc.cb[cb] + kYcc.cr[cr];
    // Saturation without a branch: a field in range has neither its flag set nor anything to add.
    std::uint32_t g = w & kFlags;
    // A set flag less itself shifted by 8 is 0xFF in the field's low eight bits, so an
    // out-of-range channel becomes 255 first.
    w |= g - (g >> 8);
    // The bit above the flag is clear for a negative value; adding 1 then carries 0xFF over into
    // the flag and leaves eight zero bits. Above 255 that bit is set, nothing is added and 255
    // stays.
    w += (g & ~(w >> 1)) >> 8;
    std::uint32_t v = (w >> 3) & kFields;
    // Shifting by 16 brings green down to bits 5..10 between red and blue; the cast drops its
    // upper copy.
    return static_cast<std::uint16_t>(v | (v >> 16));
}

#if defined(__SSE2__)
// One chroma term of eight pixels, equal to the table's rounded product: x times the constant in
// 14 fractional bits (kept to 9 by the high-half multiply), rounded by the given bias, then raised
// by one where the product is below -0.5, as the table's truncation toward zero does there.
// Every constant and bias was checked against the table for all 256 inputs.
template <int K, int Bias, bool Positive>
inline __m128i chromaTerm(__m128i x)
{
    // Shifting x left by 7 still fits 16 bits (-128 becomes -16384), and after the high half of
    // the product is taken five fractional bits remain for the next line to round away.
    __m128i t = _mm_mulhi_epi16(_mm_slli_epi16(x, 7), _mm_set1_epi16(K));
    t = _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(Bias)), 5);
    // The comparison yields -1 in lanes where the product is negative, so subtracting it adds one.
    // Positive gives the sign of K: with a negative K the product is negative for x above zero.
    // For x = -128 and K = 22970 the shift gives -179 and the correction -178, as in the table.
    __m128i below = Positive ? _mm_cmplt_epi16(x, _mm_setzero_si128()) : _mm_cmpgt_epi16(x, _mm_setzero_si128());
    return _mm_sub_epi16(t, below);
}

inline __m128i clamp255x8(__m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Reads exactly eight bytes and widens them with zeros, so a row needs no padding beyond the eight
// pixels being converted.
inline __m128i load8(const JpegSample* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
#endif

// Low bits are cut, not rounded, unlike in yccFast. The arguments must be in 0..255: blue is not
// masked, so a larger value would spill into green.
inline std::uint16_t pack565(int r, int g, int b)
{
    return static_cast<std::uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

// Output rows are passed around as bytes; for 565 a row must be aligned for 16-bit access and hold
// two bytes a pixel.
inline std::uint16_t* row16(JpegSampleRow row) { return reinterpret_cast<std::uint16_t*>(row); }

// ---------------------------------------------------------------- converters

void yccTo565Fast(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    // As in the other converters, first offsets the input rows alone: upsample passes its position
    // in the row group there, while out already points at the first row to write.
    unsigned w = d->outputWidth;
    for (int r = 0; r < rows; r++) {
        const JpegSample* __restrict y = in[0][first + r];
        const JpegSample* __restrict cb = in[1][first + r];
        const JpegSample* __restrict cr = in[2][first + r];
        JpegColour_yccRow565(y, cb, cr, row16(out[r]), w);
    }
}

void grayTo565(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    for (int r = 0; r < rows; r++) {
        const JpegSample* s = in[0][first + r];
        std::uint16_t* o = row16(out[r]);
        for (unsigned x = 0; x < d->outputWidth; x++)
            o[x] = pack565(s[x], s[x], s[x]);
    }
}

void rgbTo565(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    for (int r = 0; r < rows; r++) {
        const JpegSample *s0 = in[0][first + r], *s1 = in[1][first + r], *s2 = in[2][first + r];
        std::uint16_t* o = row16(out[r]);
        for (unsigned x = 0; x < d->outputWidth; x++)
            o[x] = pack565(s0[x], s1[x], s2[x]);
    }
}

// a x b / 255 rounded, for a and b in 0..255.
inline int scale255(int a, int b)
{
    // Adding t >> 8 before the final shift turns a division by 256 into one by 255 without
    // dividing. 200 x 128 gives t = 25728, then (25728 + 100) >> 8 = 100; 255 x 255 gives 255
    // exactly.
    int t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// Inverted CMYK (as the Adobe marker stores it: 255 is no ink): each channel
// is the light its ink lets through times the light black lets through.
void cmykTo565(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    for (int r = 0; r < rows; r++) {
        const JpegSample *c = in[0][first + r], *m = in[1][first + r], *y = in[2][first + r], *k = in[3][first + r];
        std::uint16_t* o = row16(out[r]);
        for (unsigned x = 0; x < d->outputWidth; x++)
            o[x] = pack565(scale255(c[x], k[x]), scale255(m[x], k[x]), scale255(y[x], k[x]));
    }
}

void cmykNormalTo565(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    // Here 255 means full ink, and black is subtracted along with the colour instead of
    // multiplied. The index runs from -255 to 255, so clampTable must be readable below zero.
    const JpegSample* clamp = d->clampTable;
    for (int r = 0; r < rows; r++) {
        const JpegSample *c = in[0][first + r], *m = in[1][first + r], *y = in[2][first + r], *k = in[3][first + r];
        std::uint16_t* o = row16(out[r]);
        for (unsigned x = 0; x < d->outputWidth; x++)
            o[x] = pack565(clamp[255 - k[x] - c[x]], clamp[255 - k[x] - m[x]], clamp[255 - k[x] - y[x]]);
    }
}

void ycckNormalTo565(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    // Luma minus black plus a chroma term can run from -482 (0 - 255 - 227) to 480 (255 + 225),
    // and the clamp table has to cover that range.
    const JpegSample* clamp = d->clampTable;
    JpegColourConverter* cc = d->cconvert;
    for (int r = 0; r < rows; r++) {
        const JpegSample *y = in[0][first + r], *cb = in[1][first + r], *cr = in[2][first + r], *k = in[3][first + r];
        std::uint16_t* o = row16(out[r]);
        for (unsigned x = 0; x < d->outputWidth; x++) {
            int t = y[x] - k[x];
            // The two green terms keep 16 fractional bits and are rounded once, after the sum; the
            // rounding half is already inside cbG.
            int g = (cc->cbG[cb[x]] + cc->crG[cr[x]]) >> 16;
            o[x] = pack565(clamp[t + cc->crR[cr[x]]], clamp[t + g], clamp[t + cc->cbB[cb[x]]]);
        }
    }
}

void ycckTo565(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    const JpegSample* clamp = d->clampTable;
    JpegColourConverter* cc = d->cconvert;
    for (int r = 0; r < rows; r++) {
        const JpegSample *y = in[0][first + r], *cb = in[1][first + r], *cr = in[2][first + r], *k = in[3][first + r];
        std::uint16_t* o = row16(out[r]);
        for (unsigned x = 0; x < d->outputWidth; x++) {
            // The colour part gives inverted C, M and Y (255 - R...), taken
            // as inverted CMYK above.
            int t = 255 - y[x];
            int g = (cc->cbG[cb[x]] + cc->crG[cr[x]]) >> 16;
            // The chroma terms are subtracted because the value wanted is 255 - R, not R. Clamping
            // must come before scale255, which expects 0..255; the index here reaches 482 (255 +
            // 227).
            o[x] = pack565(scale255(clamp[t - cc->crR[cr[x]]], k[x]), scale255(clamp[t - g], k[x]),
                           scale255(clamp[t - cc->cbB[cb[x]]], k[x]));
        }
    }
}

// Uses the first component as it is, which for YCbCr is the luminance; JpegColour_init marks the
// others as not needed.
void gray(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    for (int r = 0; r < rows; r++)
        std::memcpy(out[r], in[0][first + r], d->outputWidth);
}

void copyComponents(JpegDecompressor* d, JpegSampleImage in, unsigned first, JpegSampleArray out, int rows)
{
    // Interleaves the planes, so an output row takes outputWidth x n bytes.
    int n = d->numComponents;
    for (int r = 0; r < rows; r++) {
        for (int k = 0; k < n; k++) {
            const JpegSample* s = in[k][first + r];
            JpegSample* o = out[r] + k;
            for (unsigned x = 0; x < d->outputWidth; x++, o += n)
                *o = s[x];
        }
    }
}

void colourStartPass(JpegDecompressor*) {}

// Needs d->cconvert to be set already. The four tables share one image-pool block, so they last as
// long as the converter that points to them.
void buildYccTables(JpegDecompressor* d)
{
    JpegColourConverter* cc = d->cconvert;
    auto* t = static_cast<std::int32_t*>(d->mem->allocSmall(d, JpegPool_image, 4 * 256 * sizeof(std::int32_t)));
    cc->crR = t;
    cc->cbB = t + 256;
    cc->crG = t + 512;
    cc->cbG = t + 768;
    for (int i = 0; i < 256; i++) {
        int x = i - 128;
        // 16-bit fixed point: 91881 is 1.402 x 65536. Red and blue are rounded to whole steps here
        // since each has a single term; green is left unrounded for its two-term sum.
        cc->crR[i] = (91881 * x + 32768) >> 16;
        cc->cbB[i] = (116130 * x + 32768) >> 16;
        cc->crG[i] = -46802 * x;
        cc->cbG[i] = -22554 * x + 32768;
    }
}

}  // namespace

// The masks keep the table indices in range by wrapping, not clamping: 256 is taken as 0.
std::uint16_t JpegColour_yccPixel565(int y, int cb, int cr) { return yccFast(y & 255, cb & 255, cr & 255); }

void JpegColour_yccRow565(const JpegSample* __restrict y, const JpegSample* __restrict cb,
                          const JpegSample* __restrict cr, std::uint16_t* __restrict out, unsigned width)
{
    unsigned x = 0;
#if defined(__SSE2__)
    // Eight pixels at a time in 16-bit lanes, with the same arithmetic as the packed-word path:
    // red and blue are Y plus their term, rounded to five bits; green is Y plus half the sum of
    // its two terms (rounded down), rounded to six bits.
    const __m128i bias128 = _mm_set1_epi16(128);
    for (; x + 8 <= width; x += 8) {
        __m128i vy = load8(y + x);
        // Removing the offset gives -128..127, the range chromaTerm's constants were checked for.
        __m128i xb = _mm_sub_epi16(load8(cb + x), bias128);
        __m128i xr = _mm_sub_epi16(load8(cr + x), bias128);
        __m128i red = chromaTerm<22970, 16, true>(xr);
        __m128i blue = chromaTerm<29033, 16, true>(xb);
        // Both terms are in half units of green, so the arithmetic shift halves their sum and
        // rounds down, matching the half bit the packed word drops below its green field.
        __m128i green = _mm_srai_epi16(
            _mm_add_epi16(chromaTerm<-23409, 15, false>(xr), chromaTerm<-11278, 16, false>(xb)), 1);
        // Rounding comes before the clamp, as in yccFast. A sum of 252 + 4 = 256 is held at 255
        // and gives 31; unclamped it would give 32 and overflow the five bits, and a negative lane
        // would shift into a large number.
        __m128i r5 = _mm_srli_epi16(clamp255x8(_mm_add_epi16(vy, _mm_add_epi16(red, _mm_set1_epi16(4)))), 3);
        __m128i g6 = _mm_srli_epi16(clamp255x8(_mm_add_epi16(vy, _mm_add_epi16(green, _mm_set1_epi16(2)))), 2);
        __m128i b5 = _mm_srli_epi16(clamp255x8(_mm_add_epi16(vy, _mm_add_epi16(blue, _mm_set1_epi16(4)))), 3);
        __m128i px = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r5, 11), _mm_slli_epi16(g6, 5)), b5);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), px);
    }
#endif
    // Finishes what the vector loop leaves, or does the whole row without SSE2: a width of 20
    // takes two vector steps and four pixels here. Both paths must agree, or a pixel's colour
    // would depend on its column.
    for (; x < width; x++)
        out[x] = yccFast(y[x], cb[x], cr[x]);
}

// Must run before JpegUpsample_init, which reads the componentNeeded flags that may be cleared
// here.
void JpegColour_init(JpegDecompressor* d)
{
    auto* cc = static_cast<JpegColourConverter*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegColourConverter)));
    std::memset(cc, 0, sizeof *cc);
    cc->startPass = colourStartPass;
    d->cconvert = cc;

    int n = d->numComponents;
    bool ok;
    // The converters address their planes by fixed index, so a component count that does not fit
    // the colour space is refused before one is chosen.
    switch (d->jpegColourSpace) {
    case JpegCs_gray:
        ok = n == 1;
        break;
    case JpegCs_rgb:
    case JpegCs_ycbcr:
    case 6:
    case 7:
    case 8:
    case 9:
        ok = n == 3;
        break;
    case JpegCs_cmyk:
    case JpegCs_ycck:
        ok = n == 4;
        break;
    default:
        ok = n >= 1;
        break;
    }
    if (!ok)
        Jpeg_error(d, JpegMsg_badInColourSpace);

    switch (d->outColourSpace) {
    case JpegCs_gray:
        if (d->jpegColourSpace != JpegCs_gray && d->jpegColourSpace != JpegCs_ycbcr)
            Jpeg_error(d, JpegMsg_conversionNotSupported);
        cc->colourConvert = gray;
        // Chroma is still entropy-decoded, but with the flag cleared the coefficient controller
        // skips its inverse transform, the main controller allocates no rows for it and the
        // upsampler installs upNoop.
        for (int ci = 1; ci < n; ci++)
            d->compInfo[ci].componentNeeded = 0;
        d->outColourComponents = 1;
        break;
    case JpegCs_rgb565:
        switch (d->jpegColourSpace) {
        case JpegCs_gray:
            cc->colourConvert = grayTo565;
            break;
        case JpegCs_rgb:
            cc->colourConvert = rgbTo565;
            break;
        case JpegCs_ycbcr:
            cc->colourConvert = yccTo565Fast;
            break;
        case JpegCs_cmyk:
            cc->colourConvert = cmykTo565;
            break;
        case JpegCs_ycck:
            cc->colourConvert = ycckTo565;
            buildYccTables(d);
            break;
        case JpegCs_ycckNormal:
            cc->colourConvert = ycckNormalTo565;
            buildYccTables(d);
            break;
        case JpegCs_cmykNormal:
            cc->colourConvert = cmykNormalTo565;
            break;
        default:
            Jpeg_error(d, JpegMsg_conversionNotSupported);
        }
        // For 565 this counts bytes a pixel, not channels.
        d->outColourComponents = 2;
        break;
    case JpegCs_rgb:
        // 24-bit RGB is never requested; without a converter it is refused like any other.
        Jpeg_error(d, JpegMsg_conversionNotSupported);
    default:
        // Any other output space is accepted only when it equals the stored one, since
        // copyComponents does no colour arithmetic.
        if (d->outColourSpace != d->jpegColourSpace)
            Jpeg_error(d, JpegMsg_conversionNotSupported);
        cc->colourConvert = copyComponents;
        d->outColourComponents = n;
        break;
    }
    d->outputComponents = d->quantizeColours ? 1 : d->outColourComponents;
}

// ---------------------------------------------------------------- upsampling

namespace {

// The null pointer replaces the plane, so a converter must not read a component that is not
// needed.
void upNoop(JpegDecompressor*, JpegComponent*, JpegSampleArray, JpegSampleArray* out) { *out = nullptr; }

// Redirects the plane pointer to the input rows without copying, which is why methods receive the
// address of their colourBuf entry.
void upFullsize(JpegDecompressor*, JpegComponent*, JpegSampleArray in, JpegSampleArray* out) { *out = in; }

void upInt(JpegDecompressor* d, JpegComponent* comp, JpegSampleArray in, JpegSampleArray* out)
{
    JpegUpsampler* up = d->upsample;
    int h = up->hExpand[comp->componentIndex];
    int v = up->vExpand[comp->componentIndex];
    JpegSampleArray o = *out;
    unsigned w = d->outputWidth;
    for (int inRow = 0, outRow = 0; outRow < int(d->maxVSampFactor); inRow++, outRow += v) {
        const JpegSample* s = in[inRow];
        JpegSample* p = o[outRow];
        // Writes whole runs of h, so the last may pass the output width: with width 10 and h = 4
        // it ends at 12, within the buffer width rounded up by JpegUpsample_init.
        for (unsigned x = 0; x < w; x += unsigned(h), s++)
            std::memset(p + x, *s, unsigned(h));
        for (int k = 1; k < v; k++)
            std::memcpy(o[outRow + k], o[outRow], w);
    }
}

// With an odd w one sample beyond it is written; the rounded-up buffer width leaves room for it.
void h2Row(const JpegSample* s, JpegSample* p, unsigned w)
{
    for (unsigned x = 0; x < w; x += 2, s++)
        p[x] = p[x + 1] = *s;
}

void upH2v1(JpegDecompressor* d, JpegComponent*, JpegSampleArray in, JpegSampleArray* out)
{
    for (unsigned r = 0; r < d->maxVSampFactor; r++)
        h2Row(in[r], (*out)[r], d->outputWidth);
}

void upH2v2(JpegDecompressor* d, JpegComponent*, JpegSampleArray in, JpegSampleArray* out)
{
    for (unsigned r = 0; r < d->maxVSampFactor; r += 2) {
        h2Row(in[r / 2], (*out)[r], d->outputWidth);
        std::memcpy((*out)[r + 1], (*out)[r], d->outputWidth);
    }
}

// Each output sample is 3/4 the nearer input and 1/4 the next one on its side; the edge samples
// are copied. Inputs 10 and 20 give 13 and 17 between them. The added 1 and 2 alternate so that
// rounding does not lean one way. Reading s[1] and s[w - 2] relies on the width test made when the
// method is chosen.
void upH2v1Smooth(JpegDecompressor* d, JpegComponent* comp, JpegSampleArray in, JpegSampleArray* out)
{
    unsigned w = comp->downsampledWidth;
    for (unsigned r = 0; r < d->maxVSampFactor; r++) {
        const JpegSample* s = in[r];
        JpegSample* p = (*out)[r];
        p[0] = s[0];
        p[1] = static_cast<JpegSample>((3 * s[0] + s[1] + 2) >> 2);
        for (unsigned i = 1; i + 1 < w; i++) {
            int t = 3 * s[i];
            p[2 * i] = static_cast<JpegSample>((t + s[i - 1] + 1) >> 2);
            p[2 * i + 1] = static_cast<JpegSample>((t + s[i + 1] + 2) >> 2);
        }
        p[2 * w - 2] = static_cast<JpegSample>((3 * s[w - 1] + s[w - 2] + 1) >> 2);
        p[2 * w - 1] = s[w - 1];
    }
}

// The input rows come with one row above (in[-1]) and one below, supplied by the main controller.
void upH2v2Smooth(JpegDecompressor* d, JpegComponent* comp, JpegSampleArray in, JpegSampleArray* out)
{
    unsigned w = comp->downsampledWidth;
    int outRow = 0;
    for (int inRow = 0; outRow < int(d->maxVSampFactor); inRow++) {
        for (int pass = 0; pass < 2; pass++, outRow++) {
            const JpegSample* __restrict s = in[inRow];
            // An input row yields two output rows: the first leans on the row above, the second on
            // the row below. At the image's top and bottom the main controller repeats the edge
            // row, so the blend there returns the row itself.
            const JpegSample* __restrict o = pass == 0 ? in[inRow - 1] : in[inRow + 1];
            JpegSample* __restrict p = (*out)[outRow];
            // A vertical blend has weight 4 (3 near, 1 far) and the horizontal one 4 again, hence
            // the shift by 4. With 100 in the near row and 60 in the far one, cur is 360 and p[0]
            // is (1440 + 8) >> 4 = 90.
            int cur = 3 * s[0] + o[0];
            int next = 3 * s[1] + o[1];
            p[0] = static_cast<JpegSample>((4 * cur + 8) >> 4);
            p[1] = static_cast<JpegSample>((3 * cur + next + 7) >> 4);
            // Each column's vertical blend taken again for its neighbours,
            // so that no value is carried from one step to the next and the
            // loop runs many columns at once.
            for (std::size_t i = 1; i + 1 < w; i++) {
                const int before = 3 * s[i - 1] + o[i - 1], here = 3 * s[i] + o[i], after = 3 * s[i + 1] + o[i + 1];
                p[2 * i] = static_cast<JpegSample>((3 * here + before + 8) >> 4);
                p[2 * i + 1] = static_cast<JpegSample>((3 * here + after + 7) >> 4);
            }
            // The last column (a single column blends with the padding after it).
            const unsigned end = w > 1 ? w - 1 : 1;
            const int before = 3 * s[end - 1] + o[end - 1];
            cur = 3 * s[end] + o[end];
            p[2 * w - 2] = static_cast<JpegSample>((3 * cur + before + 8) >> 4);
            p[2 * w - 1] = static_cast<JpegSample>((4 * cur + 7) >> 4);
        }
    }
}

void upStartPass(JpegDecompressor* d)
{
    JpegUpsampler* up = d->upsample;
    // A position at the end of the group means nothing is buffered, so the next upsample call
    // expands a fresh row group; processData reads the same field to tell whether a group is in
    // progress.
    up->nextRowOut = int(d->maxVSampFactor);
    up->rowsToGo = d->outputHeight;
}

// Expands one row group into colourBuf, then hands out its rows over as many calls as the caller's
// space requires. nextRowOut carries the position between calls, and *rowgroupCtr advances once
// the group is used up.
void upsample(JpegDecompressor* d, JpegSampleImage input, unsigned* rowgroupCtr, unsigned rowgroupsAvail,
              JpegSampleArray output, unsigned* outRowCtr, unsigned outRowsAvail)
{
    JpegUpsampler* up = d->upsample;
    if (*rowgroupCtr >= rowgroupsAvail)
        return;
    int maxV = int(d->maxVSampFactor);
    if (up->nextRowOut >= maxV) {
        for (int ci = 0; ci < d->numComponents; ci++) {
            JpegComponent* c = &d->compInfo[ci];
            up->methods[ci](d, c, input[ci] + *rowgroupCtr * unsigned(up->rowgroupHeight[ci]), &up->colourBuf[ci]);
        }
        up->nextRowOut = 0;
    }
    unsigned n = unsigned(maxV - up->nextRowOut);
    // The last row group may reach past the image: with height 5 and two rows a group, the third
    // group delivers one row.
    if (n > up->rowsToGo)
        n = up->rowsToGo;
    // With no output space n is 0, yet the group has been expanded; processData uses this to
    // prepare a group and then start inside it.
    if (n > outRowsAvail - *outRowCtr)
        n = outRowsAvail - *outRowCtr;
    // The hook gets the full-size planes before colour conversion, and may be called with a row
    // count of 0.
    if (d->sampleHook)
        d->sampleHook(d, up->colourBuf, up->nextRowOut, int(n));
    d->cconvert->colourConvert(d, up->colourBuf, unsigned(up->nextRowOut), output + *outRowCtr, int(n));
    *outRowCtr += n;
    up->rowsToGo -= n;
    up->nextRowOut += int(n);
    if (up->nextRowOut >= maxV)
        (*rowgroupCtr)++;
}

}  // namespace

// Runs before JpegMain_init, which reads needContextRows to decide how many band buffers to
// allocate.
void JpegUpsample_init(JpegDecompressor* d)
{
    auto* up = static_cast<JpegUpsampler*>(d->mem->allocSmall(d, JpegPool_image, sizeof(JpegUpsampler)));
    std::memset(up, 0, sizeof *up);
    up->startPass = upStartPass;
    up->upsample = upsample;
    d->upsample = up;
    if (d->ccir601Sampling)
        Jpeg_error(d, JpegMsg_cositedSampling);
    // Smoothing is ruled out at a scaled size of 1 because the main controller refuses context
    // rows there.
    bool smooth = d->smoothUpsampling && d->minScaledSize > 1;
    int M = int(d->minScaledSize);
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        // Samples a component supplies per row group after its inverse transform. A transform
        // larger than the minimum counts as upsampling already done: factor 1 at size 8 with M = 4
        // gives 2, full size when the maximum is 2.
        int hIn = c->hSampFactor * c->scaledSize / M;
        int vIn = c->vSampFactor * c->scaledSize / M;
        int hOut = int(d->maxHSampFactor), vOut = int(d->maxVSampFactor);
        up->rowgroupHeight[ci] = vIn;
        bool buffered = true;
        if (!c->componentNeeded) {
            up->methods[ci] = upNoop;
            buffered = false;
        } else if (hIn == hOut && vIn == vOut) {
            up->methods[ci] = upFullsize;
            buffered = false;
        } else if (hIn * 2 == hOut && vIn == vOut) {
            up->methods[ci] = smooth && c->downsampledWidth > 2 ? upH2v1Smooth : upH2v1;
        } else if (hIn * 2 == hOut && vIn * 2 == vOut) {
            if (smooth && c->downsampledWidth > 2) {
                up->methods[ci] = upH2v2Smooth;
                // One such component switches context rows on for the whole image.
                up->needContextRows = 1;
            } else {
                up->methods[ci] = upH2v2;
            }
        } else if (hIn > 0 && vIn > 0 && hOut % hIn == 0 && vOut % vIn == 0) {
            // The general case for whole ratios, such as 1 to 4; it comes last so that the cheaper
            // special cases are preferred. A ratio like 2 to 3 falls through to the error.
            up->methods[ci] = upInt;
            up->hExpand[ci] = static_cast<std::uint8_t>(hOut / hIn);
            up->vExpand[ci] = static_cast<std::uint8_t>(vOut / vIn);
        } else {
            Jpeg_error(d, JpegMsg_fractSampleNotImpl);
        }
        if (buffered) {
            // Rounded up because the replicating methods write whole groups of samples. The buffer
            // holds one row group and is reused for the next.
            unsigned width = unsigned(Jpeg_roundUp(d->outputWidth, d->maxHSampFactor));
            up->colourBuf[ci] = d->mem->allocSampleArray(d, JpegPool_image, width, d->maxVSampFactor);
        }
    }
}
