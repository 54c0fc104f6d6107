// JPEG inverse DCTs (fast integer 8x8 and the reduced 4x4, 2x2 and 1x1 of scaled decoding) with
// dequantisation folded into per-component multipliers, and the sample clamp table.
//
// Coefficients and multipliers come from the file, so their products and sums may exceed 32 bits.
// All arithmetic here is done in unsigned 32-bit words, which wrap by definition; the clamp table's
// index mask then maps any wrapped result to 0 or 255, as it would for a wild in-range value.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/jpeg/jpeg_internal.h"

namespace {

using U = std::uint32_t;

// Arithmetic right shift of a wrapped word.
inline U sra(U x, int n) { return static_cast<U>(static_cast<std::int32_t>(x) >> n); }
// Converting b to unsigned keeps its two's-complement pattern, so negative factors still give the
// right low 32 bits: mul(10, -669) is the word for -6690.
inline U mul(U a, std::int32_t b) { return a * static_cast<U>(b); }
// n is a factor in 256ths, so 362 multiplies by about 1.414 and -669 by about -2.613. The shift
// rounds towards minus infinity; fix8 in the vector code has to round the same way for both paths
// to agree.
inline U mulFix8(U x, std::int32_t n) { return sra(mul(x, n), 8); }
// The mask keeps the index within 128..1151, inside the table whatever v is. The 128 is the level
// shift: v = 0 gives sample 128, v = -1 becomes 1023 and reads entry 1151, which holds 127.
inline JpegSample clampIdct(const JpegSample* clamp, U v) { return clamp[128 + (v & 0x3FF)]; }
// Dequantises one coefficient. The int32 cast sign-extends it before the unsigned product, so a
// coefficient of -3 with multiplier 64 gives the word for -192.
inline U coefTimes(const JpegCoef* block, const std::int32_t* mult, int i)
{
    return static_cast<U>(static_cast<std::int32_t>(block[i])) * static_cast<U>(mult[i]);
}

// These values record which multiplier scale a component's table holds. kMethodNone differs from
// both real scales, so the first startPass sees a change and fills the table.
enum { kMethodNone = -1, kMethodPlain = 0, kMethodFast = 1 };

// 16384 * s(row) * s(col), s(0) = 1, s(k) = sqrt(2) cos(k pi / 16).
struct AanTable {
    // Row-major, in the same order as the coefficients of a block: entry 8 * row + col.
    std::int32_t v[64];
};
// Built on the first call and shared by later ones; the language makes the initialisation of a
// function-local static happen once, even with several threads.
const AanTable& aan()
{
    static const AanTable table = [] {
        AanTable t{};
        double s[8];
        s[0] = 1.0;
        for (int k = 1; k < 8; k++)
            s[k] = std::sqrt(2.0) * std::cos(k * 3.14159265358979323846 / 16.0);
        for (int i = 0; i < 64; i++)
            t.v[i] = static_cast<std::int32_t>(std::lround(16384.0 * s[i / 8] * s[i % 8]));
        return t;
    }();
    return table;
}

// Separable transform: eight column passes into ws, then eight row passes into samples. The
// multipliers must be those startPass builds for kMethodFast, which already contain the cosine
// scale factors and two fractional bits, so just the butterflies are left here.
void fast8x8Scalar(const JpegCoef* block, const std::int32_t* q, const JpegSample* clamp, JpegSampleArray rows,
                   unsigned column)
{
    U ws[64];
    for (int c = 0; c < 8; c++) {
        const JpegCoef* in = block + c;
        const std::int32_t* m = q + c;
        U* out = ws + c;
        // With no AC term in the column, the even part reduces to the DC and the odd part to zero,
        // so all eight outputs equal the DC. The shortcut gives exactly what the full path would.
        if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
            U dc = coefTimes(in, m, 0);
            for (int r = 0; r < 8; r++)
                out[8 * r] = dc;
            continue;
        }
        U d0 = coefTimes(in, m, 0), d1 = coefTimes(in, m, 8), d2 = coefTimes(in, m, 16), d3 = coefTimes(in, m, 24);
        U d4 = coefTimes(in, m, 32), d5 = coefTimes(in, m, 40), d6 = coefTimes(in, m, 48), d7 = coefTimes(in, m, 56);
        // Even half, from inputs 0, 2, 4 and 6: e0..e3 are shared by mirrored output pairs, e0
        // serving rows 0 and 7, e1 rows 1 and 6, and so on.
        U t10 = d0 + d4, t11 = d0 - d4, t13 = d2 + d6;
        U t12 = mulFix8(d2 - d6, 362) - t13;
        U e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
        // Odd half, from inputs 1, 3, 5 and 7. z5 is a product shared by o10 and o12, which saves
        // one multiplication.
        U z13 = d5 + d3, z10 = d5 - d3, z11 = d1 + d7, z12 = d1 - d7;
        U o7 = z11 + z13;
        U o11 = mulFix8(z11 - z13, 362);
        U z5 = mulFix8(z10 + z12, 473);
        U o10 = mulFix8(z12, 277) - z5;
        U o12 = mulFix8(z10, -669) + z5;
        // Each term builds on the one before it, so the order o6, o5, o4 is fixed.
        U o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
        out[0] = e0 + o7;
        out[8] = e1 + o6;
        out[16] = e2 + o5;
        // The signs swap for the middle pair: row 3 takes e3 - o4 and row 4 takes e3 + o4, unlike
        // the other pairs, where the upper row adds.
        out[24] = e3 - o4;
        out[32] = e3 + o4;
        out[40] = e2 - o5;
        out[48] = e1 - o6;
        out[56] = e0 - o7;
    }
    for (int r = 0; r < 8; r++) {
        const U* w = ws + 8 * r;
        JpegSample* out = rows[r] + column;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            // The shift by 5 removes the two fractional bits of the multipliers and divides by 8
            // for the two passes. A DC of 10 with quantiser 16 has multiplier 64: 640 >> 5 = 20,
            // giving sample 148.
            JpegSample v = clampIdct(clamp, sra(w[0], 5));
            std::memset(out, v, 8);
            continue;
        }
        // The same butterfly as in the column pass, with w in place of the dequantised inputs. A
        // change to one has to be made in the other and in the vector butterfly, or the paths stop
        // agreeing.
        U t10 = w[0] + w[4], t11 = w[0] - w[4], t13 = w[2] + w[6];
        U t12 = mulFix8(w[2] - w[6], 362) - t13;
        U e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
        U z13 = w[5] + w[3], z10 = w[5] - w[3], z11 = w[1] + w[7], z12 = w[1] - w[7];
        U o7 = z11 + z13;
        U o11 = mulFix8(z11 - z13, 362);
        U z5 = mulFix8(z10 + z12, 473);
        U o10 = mulFix8(z12, 277) - z5;
        U o12 = mulFix8(z10, -669) + z5;
        U o6 = o12 - o7, o5 = o11 - o6, o4 = o10 + o5;
        out[0] = clampIdct(clamp, sra(e0 + o7, 5));
        out[7] = clampIdct(clamp, sra(e0 - o7, 5));
        out[1] = clampIdct(clamp, sra(e1 + o6, 5));
        out[6] = clampIdct(clamp, sra(e1 - o6, 5));
        out[2] = clampIdct(clamp, sra(e2 + o5, 5));
        out[5] = clampIdct(clamp, sra(e2 - o5, 5));
        out[4] = clampIdct(clamp, sra(e3 + o4, 5));
        out[3] = clampIdct(clamp, sra(e3 - o4, 5));
    }
}

#if defined(__SSE2__)
// The same transform four lanes at a time, in the same wrapping 32-bit arithmetic, so that every
// sample equals the scalar one: columns 0-3 and 4-7 in turn, then the rows after a transpose.
using V = __m128i;

inline V add(V a, V b) { return _mm_add_epi32(a, b); }
inline V sub(V a, V b) { return _mm_sub_epi32(a, b); }

// The low 32 bits of each lane's product (the same signed or unsigned).
inline V mulLo(V x, V k)
{
    // SSE2 has no 32-bit low multiply, so lanes 0 and 2 are multiplied here and lanes 1 and 3
    // after a shift. The shuffles gather the low halves of the 64-bit products, and the unpack
    // puts them back in lane order.
    V even = _mm_mul_epu32(x, k);
    V odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(k, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The arithmetic shift rounds as sra does, so each lane matches mulFix8 bit for bit.
inline V fix8(V x, std::int32_t k) { return _mm_srai_epi32(mulLo(x, _mm_set1_epi32(k)), 8); }

// One pass over eight inputs; outputs in sample order.
inline void butterfly(const V* in, V* out)
{
    // No scaling or rounding shift is applied to the outputs, so the same function serves both
    // passes; toSample removes the scale after the second one.
    V t10 = add(in[0], in[4]), t11 = sub(in[0], in[4]), t13 = add(in[2], in[6]);
    V t12 = sub(fix8(sub(in[2], in[6]), 362), t13);
    V e0 = add(t10, t13), e3 = sub(t10, t13), e1 = add(t11, t12), e2 = sub(t11, t12);
    V z13 = add(in[5], in[3]), z10 = sub(in[5], in[3]), z11 = add(in[1], in[7]), z12 = sub(in[1], in[7]);
    V o7 = add(z11, z13);
    V o11 = fix8(sub(z11, z13), 362);
    V z5 = fix8(add(z10, z12), 473);
    V o10 = sub(fix8(z12, 277), z5);
    V o12 = add(fix8(z10, -669), z5);
    V o6 = sub(o12, o7), o5 = sub(o11, o6), o4 = add(o10, o5);
    out[0] = add(e0, o7);
    out[1] = add(e1, o6);
    out[2] = add(e2, o5);
    out[3] = sub(e3, o4);
    out[4] = add(e3, o4);
    out[5] = sub(e2, o5);
    out[6] = sub(e1, o6);
    out[7] = sub(e0, o7);
}

// Works in place: lane j of vector i becomes lane i of vector j. Applying it twice restores the
// input, which the row pass uses to get back to rows.
inline void transpose4(V& a, V& b, V& c, V& d)
{
    V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    V t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// What the clamp table gives: the low ten bits taken as signed, plus 128, limited to 0..255
// (the limit comes with the saturating packs).
inline V toSample(V x)
{
    // Shifting left and then right by 22 sign-extends the low ten bits. For 600 after the first
    // shift this gives -424, then -296, which the packs limit to 0; the table gives 0 too, at
    // entry 728.
    return _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(x, 5), 22), 22), _mm_set1_epi32(128));
}

// Needs no clamp table, since toSample and the packs reproduce it. Unlike the scalar version it
// has no shortcut per column, just one for a block whose 63 AC terms are all zero.
void fast8x8Vector(const JpegCoef* block, const std::int32_t* q, JpegSampleArray rows, unsigned column)
{
    bool acZero = true;
    for (int i = 1; i < 64 && acZero; i++)
        acZero = block[i] == 0;
    if (acZero) {
        // Every pass keeps a lone DC term unchanged.
        U dc = coefTimes(block, q, 0);
        // Scalar form of toSample, with the limit written out because no pack follows: dc = 640
        // gives 20, then 148.
        std::int32_t v = (static_cast<std::int32_t>(sra(dc, 5) << 22) >> 22) + 128;
        JpegSample sample = static_cast<JpegSample>(v < 0 ? 0 : v > 255 ? 255 : v);
        for (int r = 0; r < 8; r++)
            std::memset(rows[r] + column, sample, 8);
        return;
    }
    // Columns: ws[half][r] holds row r of columns 4 * half .. 4 * half + 3.
    V ws[2][8];
    // Four columns per round, one per lane, so that in[k] holds frequency k of all four.
    for (int half = 0; half < 2; half++) {
        V in[8];
        for (int k = 0; k < 8; k++) {
            V c = _mm_loadl_epi64(reinterpret_cast<const V*>(block + 8 * k + 4 * half));
            // Pairing each 16-bit coefficient with itself puts it in the upper half of a 32-bit
            // lane; the arithmetic shift then brings it down with its sign extended.
            c = _mm_srai_epi32(_mm_unpacklo_epi16(c, c), 16);
            // The unaligned load puts no alignment demand on the multiplier table.
            in[k] = mulLo(c, _mm_loadu_si128(reinterpret_cast<const V*>(q + 8 * k + 4 * half)));
        }
        butterfly(in, ws[half]);
    }
    // Rows, four at a time: transpose so that each lane is a row.
    for (int quarter = 0; quarter < 2; quarter++) {
        int r0 = 4 * quarter;
        V in[8], out[8];
        for (int half = 0; half < 2; half++) {
            V a = ws[half][r0], b = ws[half][r0 + 1], c = ws[half][r0 + 2], e = ws[half][r0 + 3];
            // Afterwards a holds column 4 * half of rows r0..r0 + 3, b the next column, and so on,
            // which is the input order butterfly expects.
            transpose4(a, b, c, e);
            in[4 * half] = a;
            in[4 * half + 1] = b;
            in[4 * half + 2] = c;
            in[4 * half + 3] = e;
        }
        butterfly(in, out);
        for (V& o : out)
            o = toSample(o);
        // Back to one vector of samples per row.
        transpose4(out[0], out[1], out[2], out[3]);
        transpose4(out[4], out[5], out[6], out[7]);
        for (int i = 0; i < 4; i++) {
            // toSample yields -384..639, which fits 16 bits unchanged, so the limit to 0..255
            // comes from the unsigned pack that follows.
            V row16 = _mm_packs_epi32(out[i], out[4 + i]);
            V bytes = _mm_packus_epi16(row16, row16);
            // Stores eight bytes, exactly one block row, so the samples of the block to the right
            // are left alone.
            _mm_storel_epi64(reinterpret_cast<V*>(rows[r0 + i] + column), bytes);
        }
    }
}
#endif

// Adapts the two 8x8 versions to the signature startPass stores in inverseDct. The choice is made
// at compile time.
void idctFast8x8(JpegDecompressor* d, JpegComponent* comp, const JpegCoef* block, JpegSampleArray rows,
                 unsigned column)
{
#if defined(__SSE2__)
    (void)d;
    fast8x8Vector(block, comp->multiplierTable, rows, column);
#else
    fast8x8Scalar(block, comp->multiplierTable, d->clampTable, rows, column);
#endif
}

// Reduced transforms: 13 fractional bits.
constexpr std::int32_t F0_211 = 1730, F0_509 = 4176, F0_601 = 4926, F0_720 = 5906, F0_765 = 6270, F0_850 = 6967,
                       F0_899 = 7373, F1_061 = 8697, F1_272 = 10426, F1_451 = 11893, F1_847 = 15137,
                       F2_172 = 17799, F2_562 = 20995, F3_624 = 29692;

// Works from plain quantiser values, as the cosine factors are in the constants. Columns are
// reduced to four values with two fractional bits, then each of the four rows to four samples.
// Frequency 4 contributes nothing in either direction.
void idct4x4(JpegDecompressor* d, JpegComponent* comp, const JpegCoef* block, JpegSampleArray rows, unsigned column)
{
    const std::int32_t* q = comp->multiplierTable;
    const JpegSample* clamp = d->clampTable;
    U ws[8 * 4];
    for (int c = 0; c < 8; c++) {
        // Column 4 of ws stays uninitialised, so the row pass must not read w[4], not even in its
        // zero test.
        if (c == 4)
            continue;  // the row pass does not use column 4
        const JpegCoef* in = block + c;
        const std::int32_t* m = q + c;
        U* out = ws + c;
        if ((in[8] | in[16] | in[24] | in[40] | in[48] | in[56]) == 0) {
            // The factor 4 matches the full path, where a shift up by 14 and down by 12 leaves the
            // same two fractional bits.
            U dc = coefTimes(in, m, 0) * 4u;
            out[0] = out[8] = out[16] = out[24] = dc;
            continue;
        }
        // Scales the DC to the 13-bit constants, with one further bit that the final shift takes
        // out again.
        U t0 = coefTimes(in, m, 0) * (1u << 14);
        U t2 = mul(coefTimes(in, m, 16), F1_847) - mul(coefTimes(in, m, 48), F0_765);
        U t10 = t0 + t2, t12 = t0 - t2;
        U z1 = coefTimes(in, m, 56), z2 = coefTimes(in, m, 40), z3 = coefTimes(in, m, 24), z4 = coefTimes(in, m, 8);
        U u0 = mul(z1, -F0_211) + mul(z2, F1_451) - mul(z3, F2_172) + mul(z4, F1_061);
        U u2 = mul(z1, -F0_509) - mul(z2, F0_601) + mul(z3, F0_899) + mul(z4, F2_562);
        // Adding half of 1 << 12 before the shift rounds to nearest. u2 belongs to the outer
        // outputs 0 and 3, u0 to the inner ones.
        out[0] = sra(t10 + u2 + (1u << 11), 12);
        out[24] = sra(t10 - u2 + (1u << 11), 12);
        out[8] = sra(t12 + u0 + (1u << 11), 12);
        out[16] = sra(t12 - u0 + (1u << 11), 12);
    }
    for (int r = 0; r < 4; r++) {
        const U* w = ws + 8 * r;
        JpegSample* out = rows[r] + column;
        if ((w[1] | w[2] | w[3] | w[5] | w[6] | w[7]) == 0) {
            // 16 is half of 32, for rounding. A DC of 10 with quantiser 16 gives w[0] = 640, then
            // 656 >> 5 = 20 and sample 148, as in the 8x8 transform.
            JpegSample v = clampIdct(clamp, sra(w[0] + 16, 5));
            out[0] = out[1] = out[2] = out[3] = v;
            continue;
        }
        U t0 = w[0] * (1u << 14);
        U t2 = mul(w[2], F1_847) - mul(w[6], F0_765);
        U t10 = t0 + t2, t12 = t0 - t2;
        U u0 = mul(w[7], -F0_211) + mul(w[5], F1_451) - mul(w[3], F2_172) + mul(w[1], F1_061);
        U u2 = mul(w[7], -F0_509) - mul(w[5], F0_601) + mul(w[3], F0_899) + mul(w[1], F2_562);
        // 19 bits are 14 from the scaling of t0, 2 from the column pass and 3 for the division by
        // 8.
        out[0] = clampIdct(clamp, sra(t10 + u2 + (1u << 18), 19));
        out[3] = clampIdct(clamp, sra(t10 - u2 + (1u << 18), 19));
        out[1] = clampIdct(clamp, sra(t12 + u0 + (1u << 18), 19));
        out[2] = clampIdct(clamp, sra(t12 - u0 + (1u << 18), 19));
    }
}

// Same scheme as idct4x4, but built from the DC and the odd frequencies alone; even frequencies
// other than 0 are ignored in both directions.
void idct2x2(JpegDecompressor* d, JpegComponent* comp, const JpegCoef* block, JpegSampleArray rows, unsigned column)
{
    const std::int32_t* q = comp->multiplierTable;
    const JpegSample* clamp = d->clampTable;
    U ws[8 * 2];
    for (int c = 0; c < 8; c++) {
        // These columns of ws are left unset, and the row pass reads just w[0], w[1], w[3], w[5]
        // and w[7].
        if (c == 2 || c == 4 || c == 6)
            continue;
        const JpegCoef* in = block + c;
        const std::int32_t* m = q + c;
        U* out = ws + c;
        if ((in[8] | in[24] | in[40] | in[56]) == 0) {
            U dc = coefTimes(in, m, 0) * 4u;
            out[0] = out[8] = dc;
            continue;
        }
        U t10 = coefTimes(in, m, 0) * (1u << 15);
        U t0 = mul(coefTimes(in, m, 56), -F0_720) + mul(coefTimes(in, m, 40), F0_850) -
               mul(coefTimes(in, m, 24), F1_272) + mul(coefTimes(in, m, 8), F3_624);
        out[0] = sra(t10 + t0 + (1u << 12), 13);
        out[8] = sra(t10 - t0 + (1u << 12), 13);
    }
    for (int r = 0; r < 2; r++) {
        const U* w = ws + 8 * r;
        JpegSample* out = rows[r] + column;
        if ((w[1] | w[3] | w[5] | w[7]) == 0) {
            JpegSample v = clampIdct(clamp, sra(w[0] + 16, 5));
            out[0] = out[1] = v;
            continue;
        }
        U t10 = w[0] * (1u << 15);
        U t0 = mul(w[7], -F0_720) + mul(w[5], F0_850) - mul(w[3], F1_272) + mul(w[1], F3_624);
        // 20 bits are 15 from t10, 2 from the column pass and 3 for the division by 8.
        out[0] = clampIdct(clamp, sra(t10 + t0 + (1u << 19), 20));
        out[1] = clampIdct(clamp, sra(t10 - t0 + (1u << 19), 20));
    }
}

void idct1x1(JpegDecompressor* d, JpegComponent* comp, const JpegCoef* block, JpegSampleArray rows, unsigned column)
{
    U dc = coefTimes(block, comp->multiplierTable, 0);
    // The single sample is the block mean, DC / 8 rounded to nearest: 160 gives 164 >> 3 = 20, so
    // sample 148.
    rows[0][column] = clampIdct(d->clampTable, sra(dc + 4, 3));
}

struct IdctModule {
    JpegIdct pub;
};

// Picks the transform of each component from its scaled block size and fills its multiplier table
// in the scale that transform expects. The two must change together, since fast multipliers fed to
// a reduced transform would give wrong samples.
void startPass(JpegDecompressor* d)
{
    JpegIdct* idct = d->idct;
    for (int ci = 0; ci < d->numComponents; ci++) {
        JpegComponent* c = &d->compInfo[ci];
        int method;
        switch (c->scaledSize) {
        case 1:
            idct->inverseDct[ci] = idct1x1;
            method = kMethodPlain;
            break;
        case 2:
            idct->inverseDct[ci] = idct2x2;
            method = kMethodPlain;
            break;
        case 4:
            idct->inverseDct[ci] = idct4x4;
            method = kMethodPlain;
            break;
        case 8:
            if (d->idctMethod != 1)
                Jpeg_error(d, JpegMsg_notAvailable);
            idct->inverseDct[ci] = idctFast8x8;
            method = kMethodFast;
            break;
        default:
            // Control must not come back from this call, as method has no value on this path.
            Jpeg_error(d, JpegMsg_badDctSize, c->scaledSize);
        }
        // The table is rebuilt when the method changes, not on each pass. A component still
        // lacking a quantiser table keeps its old curMethod, so a later pass can fill the
        // multipliers; until then they are zero and its samples come out as 128.
        if (!c->componentNeeded || idct->curMethod[ci] == method || !c->quantTable)
            continue;
        idct->curMethod[ci] = method;
        const std::uint16_t* qv = c->quantTable->values;
        if (method == kMethodPlain) {
            for (int i = 0; i < 64; i++)
                c->multiplierTable[i] = qv[i];
        } else {
            const AanTable& a = aan();
            // Going from 14 to 2 fractional bits, rounded. With quantiser 16, entry 0 becomes (16
            // * 16384 + 2048) >> 12 = 64 and entry 9 becomes (16 * 31521 + 2048) >> 12 = 123.
            for (int i = 0; i < 64; i++)
                c->multiplierTable[i] = static_cast<std::int32_t>((std::int64_t(qv[i]) * a.v[i] + 2048) >> 12);
        }
    }
}

}  // namespace

// Needs numComponents to be set, and has to run before startPass, which reads d->idct and writes
// the tables allocated here.
void JpegIdct_init(JpegDecompressor* d)
{
    auto* m = static_cast<IdctModule*>(d->mem->allocSmall(d, JpegPool_image, sizeof(IdctModule)));
    std::memset(m, 0, sizeof *m);
    m->pub.startPass = startPass;
    d->idct = &m->pub;
    for (int ci = 0; ci < d->numComponents; ci++) {
        auto* t = static_cast<std::int32_t*>(d->mem->allocSmall(d, JpegPool_image, 64 * sizeof(std::int32_t)));
        std::memset(t, 0, 64 * sizeof(std::int32_t));
        d->compInfo[ci].multiplierTable = t;
        // Set explicitly because the memset above left 0, which is kMethodPlain and would make
        // startPass skip filling the table.
        m->pub.curMethod[ci] = kMethodNone;
    }
}

// Runs a chosen version of the 8x8 transform directly, so the two can be compared. The multipliers
// must be in the kMethodFast scale. clamp is read by the scalar version alone, and vector has no
// effect without SSE2.
void JpegIdct_fast8x8(const JpegCoef* block, const std::int32_t* multipliers, const JpegSample* clamp,
                      JpegSampleArray rows, unsigned column, bool vector)
{
#if defined(__SSE2__)
    if (vector) {
        fast8x8Vector(block, multipliers, rows, column);
        return;
    }
#else
    (void)vector;
#endif
    fast8x8Scalar(block, multipliers, clamp, rows, column);
}

// The 1664 entries are 512 for negative indices and 1152 from index 0 up. clampTable points at
// index 0, not at the start of the allocation, so it can also be indexed directly from -512.
void JpegIdct_buildClampTable(JpegDecompressor* d)
{
    auto* table = static_cast<JpegSample*>(d->mem->allocSmall(d, JpegPool_image, 1664));
    JpegSample* t = table + 512;
    for (int i = -512; i < 0; i++)
        t[i] = 0;
    for (int i = 0; i < 256; i++)
        t[i] = static_cast<JpegSample>(i);
    // Seen from clampIdct, entries 256..639 are the values 128..511, which are too bright.
    for (int i = 256; i < 640; i++)
        t[i] = 255;
    // Entries 640..1023 are masked values 512..895, that is -512..-129 wrapped to ten bits, so
    // they limit to 0.
    for (int i = 640; i < 1024; i++)
        t[i] = 0;
    // Entries 1024..1151 are the wrapped values -128..-1, which give the samples 0..127.
    for (int i = 1024; i < 1152; i++)
        t[i] = static_cast<JpegSample>(i - 1024);
    d->clampTable = t;
}
