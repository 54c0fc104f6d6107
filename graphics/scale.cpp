// Bitmap scalers, subsampling, colour transforms and the shared dither and
// distance tables.
#include "graphics/scale.h"

#include <cmath>
#include <cstring>

#include "platform/heap.h"

namespace {

// ---------------------------------------------------------------------------
// Shared tables

struct DitherMatrix {
    // Each cell holds one threshold of 0..15 three times, at bits 0, 11 and 21. Those are the
    // places where spread() keeps blue, red and green, so a single addition dithers all three
    // channels. Code that works channel by channel takes the low four bits.
    std::uint32_t m[32][32];
    DitherMatrix()
    {
        // Recursive ordered-dither (Bayer) order 0..1023, 64 of each value
        // 0..15 once reduced to four bits.
        std::uint32_t b[32][32];
        // Only this seed is needed, because each doubling below writes the other three quarters
        // from the quarter already built.
        b[0][0] = 0;
        for (int n = 1; n < 32; n *= 2) {
            for (int yy = 0; yy < n; yy++) {
                for (int xx = 0; xx < n; xx++) {
                    // The old value is read before its cell is overwritten. Multiplying by 4 opens
                    // gaps that the offsets 2, 3 and 1 fill: the first pass gives 0 2 over 3 1,
                    // and the second starts its top row with 0 8 2 10.
                    std::uint32_t v = b[yy][xx] * 4;
                    b[yy][xx] = v;
                    b[yy][xx + n] = v + 2;
                    b[yy + n][xx] = v + 3;
                    b[yy + n][xx + n] = v + 1;
                }
            }
        }
        for (int yy = 0; yy < 32; yy++) {
            for (int xx = 0; xx < 32; xx++) {
                std::uint32_t v = b[yy][xx] >> 6;
                m[yy][xx] = v | v << 11 | v << 21;
            }
        }
    }
};

// Filled by its constructor during static initialisation, so initialisers of statics in other
// source files must not count on it being ready.
const DitherMatrix g_dither;

// Integer square root, rounded down. The floating-point result is only an estimate, since a double
// cannot hold every 64-bit value; the two loops move it to the exact answer.
std::uint32_t isqrt64(std::uint64_t v)
{
    std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) r--;
    while ((r + 1) * (r + 1) <= v) r++;
    return static_cast<std::uint32_t>(r);
}

// Distances from cell (16, 16), in 1/1024 of a cell, for one quadrant. The distance shrinks as the
// indices grow and is 0 at t[16][16].
struct DistanceTable {
    std::uint16_t t[17][17];
    DistanceTable()
    {
        for (int r = 0; r < 17; r++) {
            for (int k = 0; k < 17; k++) {
                std::uint64_t d2 = static_cast<std::uint64_t>((16 - r) * (16 - r) + (16 - k) * (16 - k));
                // Shifting by 20 under the root multiplies the result by 1024. For t[13][12] the
                // offsets are 3 and 4, so the entry is 5 * 1024 = 5120.
                std::uint32_t v = isqrt64(d2 << 20);
                // Keeps entries within 14 bits: t[0][16] would be 16384 and is stored as 16383, as
                // are the farther corners.
                t[r][k] = static_cast<std::uint16_t>(v > 16383 ? 16383 : v);
            }
        }
    }
};

const DistanceTable g_distance;

// ---------------------------------------------------------------------------
// Helpers

bool is565(PixelFormat f)
{
    // The scalers handle both layouts with the same bit positions and accept one as source and the
    // other as destination without converting.
    return f == PixelFormat_rgb565 || f == PixelFormat_rgb565b;
}

const std::uint8_t* rowOf(const GfxBitmap* b, std::int32_t row)
{
    return b->pixels + static_cast<std::size_t>(row) * b->stride;
}

std::uint8_t* rowOf(GfxBitmap* b, std::int32_t row)
{
    return b->pixels + static_cast<std::size_t>(row) * b->stride;
}

// 16-bit pixel with its green field moved to bits 21-26, leaving room for
// five bits of weight above each field.
inline std::uint32_t spread(std::uint16_t p)
{
    return (p & 0xF81Fu) | (static_cast<std::uint32_t>(p & 0x07E0u) << 16);
}

// Undoes spread. The mask drops the fraction bits between the fields, the shift by 16 brings green
// back to bits 5-10, and the cast discards the upper copy.
inline std::uint16_t unspread(std::uint32_t s)
{
    s &= 0x07E0F81Fu;
    return static_cast<std::uint16_t>(s | s >> 16);
}

// Checks the contract the scalers share: the destination is a window at (x, y) that must lie
// wholly inside the scaled picture. An empty window passes. The sums are made in 64 bits so that a
// large offset cannot wrap.
bool checkArgs(const GfxBitmap* source, std::int32_t sw, std::int32_t sh, const GfxBitmap* destination,
               std::int32_t x, std::int32_t y)
{
    return source != nullptr && destination != nullptr && source->pixels != nullptr &&
           destination->pixels != nullptr && source->width > 0 && source->height > 0 && sw > 0 && sh > 0 &&
           x >= 0 && y >= 0 && destination->width >= 0 && destination->height >= 0 &&
           static_cast<std::int64_t>(x) + destination->width <= sw &&
           static_cast<std::int64_t>(y) + destination->height <= sh;
}

// Nearest-neighbour positions of the window [first, first + count) of an axis
// scaled from n to s pixels: an error term that maps scaled pixel 0 onto
// source pixel 0 and scaled pixel s - 1 onto source pixel n - 1.
void nearestAxis(std::int32_t* out, std::int32_t n, std::int32_t s, std::int32_t first, std::int32_t count)
{
    // With one scaled pixel, down would be 0 and the loop in step would never end for n > 1, so
    // this size is answered directly.
    if (s == 1) {
        for (std::int32_t i = 0; i < count; i++) out[i] = 0;
        return;
    }
    // Starting at 1 - s makes ties go to the lower pixel. For n = 3 and s = 5 the terms are err =
    // -4, up = 4 and down = 8, and the positions come out as 0, 0, 1, 1, 2.
    std::int64_t err = 1 - static_cast<std::int64_t>(s);
    const std::int64_t up = 2 * static_cast<std::int64_t>(n - 1);
    const std::int64_t down = 2 * static_cast<std::int64_t>(s - 1);
    std::int32_t pos = 0;
    auto step = [&] {
        err += up;
        while (err > 0) {
            pos++;
            err -= down;
        }
    };
    // Replays the steps before the window, so a window gets the same positions as the whole
    // picture would.
    for (std::int32_t i = 0; i < first; i++) step();
    for (std::int32_t i = 0; i < count; i++) {
        out[i] = pos < n ? pos : n - 1;
        step();
    }
}

// T is as wide as one pixel; pixels are copied whole and never interpreted. cols and rows hold one
// source index for each destination column and row.
template <typename T>
void nearestRows(const GfxBitmap* src, GfxBitmap* dst, const std::int32_t* cols, const std::int32_t* rows)
{
    const std::int32_t w = dst->width;
    for (std::int32_t r = 0; r < dst->height; r++) {
        T* out = reinterpret_cast<T*>(rowOf(dst, r));
        // Enlarging repeats source rows, and a repeated row is copied from the finished one above
        // instead of being looked up again.
        if (r > 0 && rows[r] == rows[r - 1]) {
            std::memcpy(out, rowOf(dst, r - 1), static_cast<std::size_t>(w) * sizeof(T));
            continue;
        }
        const T* in = reinterpret_cast<const T*>(rowOf(src, rows[r]));
        for (std::int32_t k = 0; k < w; k++) out[k] = in[cols[k]];
    }
}

// Smooth enlargement: the nearer-left source index and its weight 0..32 for
// each scaled pixel of the window; weight = 32 x (1 - 3t^2 + 2t^3).
void smoothAxis(std::int32_t* index, std::uint8_t* weight, std::int32_t n, std::int32_t s, std::int32_t first,
                std::int32_t count)
{
    for (std::int32_t k = 0; k < count; k++) {
        const std::int64_t i = first + k;
        // Source position of the scaled centre in 16.16: ((2i + 1) n - s) / 2s.
        const std::int64_t num = (2 * i + 1) * n - s;
        // Any negative position stands for a centre left of the first source centre, so -1 is
        // enough and no exact value is needed.
        std::int64_t pos = num >= 0 ? (num << 16) / (2 * static_cast<std::int64_t>(s)) : -1;
        std::int32_t left;
        std::uint32_t w;
        if (pos < 0) {
            left = 0;
            w = 32;
        } else if ((pos >> 16) >= n - 1) {
            // Right of the last centre, the pair stays at n - 2 with weight 0, which gives
            // everything to pixel n - 1. Callers read index + 1 without a test, so this must hold,
            // and it needs n of at least 2.
            left = n - 2;
            w = 0;
        } else {
            left = static_cast<std::int32_t>(pos >> 16);
            const double t = static_cast<double>(pos & 0xFFFF) / 65536.0;
            // For n = 2 and s = 4 the second centre sits at t = 0.25, giving 32 * 0.84375 = 27 for
            // the left pixel and so 5 for the right. The four weights are 32, 27, 5 and 0.
            w = static_cast<std::uint32_t>(std::lround(32.0 * (1.0 - 3.0 * t * t + 2.0 * t * t * t)));
        }
        index[k] = left;
        weight[k] = static_cast<std::uint8_t>(w);
    }
}

// Area reduction of an axis from n to s (s <= n): scaled pixel i covers
// source units [i n, (i + 1) n), source pixel j covers [j s, (j + 1) s).
struct AreaSpan {
    std::int32_t first;       // first source pixel touched
    std::int32_t last;        // last source pixel touched
    std::uint32_t wFirst;     // units of the first pixel (all n when first == last)
    std::uint32_t wLast;      // units of the last pixel
};

// The units of a span add up to n, which is why the reducers divide by n. For n = 5 and s = 2,
// pixel 0 takes 2 + 2 + 1 units of source pixels 0 to 2, and pixel 1 takes 1 + 2 + 2 units of
// pixels 2 to 4.
void areaAxis(AreaSpan* spans, std::int32_t n, std::int32_t s, std::int32_t first, std::int32_t count)
{
    for (std::int32_t k = 0; k < count; k++) {
        const std::int64_t start = static_cast<std::int64_t>(first + k) * n;
        const std::int64_t end = start + n;
        AreaSpan& a = spans[k];
        a.first = static_cast<std::int32_t>(start / s);
        // end is exclusive, so the - 1 keeps a span that stops exactly on a pixel border from
        // touching the next pixel, which could lie past the end.
        a.last = static_cast<std::int32_t>((end - 1) / s);
        if (a.first == a.last) {
            a.wFirst = static_cast<std::uint32_t>(n);
            a.wLast = 0;
        } else {
            a.wFirst = static_cast<std::uint32_t>((a.first + 1) * static_cast<std::int64_t>(s) - start);
            a.wLast = static_cast<std::uint32_t>(end - static_cast<std::int64_t>(a.last) * s);
        }
    }
}

// Channel sums of a run of 16-bit pixels: blue in bits 0-20, green 21-41,
// red 42-62. Runs are cut into pieces that cannot overflow a field.
inline void sum565(const std::uint16_t* p, std::int32_t count, std::uint64_t sums[3])
{
    while (count > 0) {
        // 16384 greens of at most 63 add up to 1032192, which is below the 2097152 a 21-bit field
        // can hold.
        const std::int32_t piece = count < 16384 ? count : 16384;
        std::uint64_t acc = 0;
        for (std::int32_t i = 0; i < piece; i++) {
            const std::uint64_t v = p[i];
            acc += (v & 0x1F) | ((v & 0x7E0) << 16) | ((v & 0xF800) << 31);
        }
        // The sums are added to what the caller passes in, in the order red, green, blue that
        // reduceRow565 expects.
        sums[0] += acc >> 42;
        sums[1] += (acc >> 21) & 0x1FFFFF;
        sums[2] += acc & 0x1FFFFF;
        p += piece;
        count -= piece;
    }
}

// Owns the scratch blocks of one scaling call and frees them on whichever path the function
// returns. There is room for six successful requests and get does not check the limit, so a
// function that needs more must enlarge blocks.
struct Buffers {
    void* blocks[6] = {};
    int used = 0;
    ~Buffers()
    {
        for (int i = 0; i < used; i++) Heap_free(blocks[i]);
    }
    template <typename T>
    T* get(std::int64_t count)
    {
        // An empty request still asks for one element, so a null result can be read as a failed
        // allocation. The memory is raw: no constructor runs.
        void* p = Heap_alloc(static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(T));
        if (p != nullptr) blocks[used++] = p;
        return static_cast<T*>(p);
    }
};

// Horizontal area pass of one source row into 8-fraction-bit channel values
// (remainders carried along the row).
void reduceRow8(const std::uint8_t* in, const AreaSpan* spans, std::int32_t count, std::int32_t n, std::int32_t s,
                std::uint32_t* out)
{
    // Carrying the division remainder into the next pixel keeps rounding loss from building up
    // along the row. It also makes each value depend on the pixels before it, so a row has to
    // start at scaled pixel 0.
    std::uint64_t carry = 0;
    for (std::int32_t k = 0; k < count; k++) {
        const AreaSpan& a = spans[k];
        std::uint64_t total;
        if (a.first == a.last) {
            total = static_cast<std::uint64_t>(in[a.first]) * a.wFirst;
        } else {
            std::uint64_t mid = 0;
            for (std::int32_t j = a.first + 1; j < a.last; j++) mid += in[j];
            total = mid * static_cast<std::uint64_t>(s) + static_cast<std::uint64_t>(in[a.first]) * a.wFirst +
                    static_cast<std::uint64_t>(in[a.last]) * a.wLast;
        }
        // Example with pixels 10, 11, 12 reduced from n = 3 to s = 2: the first total is 31, and
        // 31 * 256 / 3 gives 2645 with 1 carried. The second is 35 * 256 + 1 = 8961, which gives
        // 2987 with nothing left.
        total = (total << 8) + carry;
        out[k] = static_cast<std::uint32_t>(total / static_cast<std::uint64_t>(n));
        carry = total % static_cast<std::uint64_t>(n);
    }
}

// Does for three channels what reduceRow8 does for one, with a separate carry for each. Output is
// interleaved as red, green, blue. Red and blue keep their 5-bit range and green its 6-bit range,
// each with 8 fraction bits added.
void reduceRow565(const std::uint16_t* in, const AreaSpan* spans, std::int32_t count, std::int32_t n, std::int32_t s,
                  std::uint32_t* out)
{
    std::uint64_t carry[3] = {0, 0, 0};
    for (std::int32_t k = 0; k < count; k++) {
        const AreaSpan& a = spans[k];
        std::uint64_t tot[3];
        const std::uint32_t p0 = in[a.first];
        if (a.first == a.last) {
            tot[0] = static_cast<std::uint64_t>(p0 >> 11) * a.wFirst;
            tot[1] = static_cast<std::uint64_t>((p0 >> 5) & 63) * a.wFirst;
            tot[2] = static_cast<std::uint64_t>(p0 & 31) * a.wFirst;
        } else {
            std::uint64_t mid[3] = {0, 0, 0};
            sum565(in + a.first + 1, a.last - a.first - 1, mid);
            const std::uint32_t p1 = in[a.last];
            const std::uint64_t us = static_cast<std::uint64_t>(s);
            tot[0] = mid[0] * us + static_cast<std::uint64_t>(p0 >> 11) * a.wFirst +
                     static_cast<std::uint64_t>(p1 >> 11) * a.wLast;
            tot[1] = mid[1] * us + static_cast<std::uint64_t>((p0 >> 5) & 63) * a.wFirst +
                     static_cast<std::uint64_t>((p1 >> 5) & 63) * a.wLast;
            tot[2] = mid[2] * us + static_cast<std::uint64_t>(p0 & 31) * a.wFirst +
                     static_cast<std::uint64_t>(p1 & 31) * a.wLast;
        }
        for (int c = 0; c < 3; c++) {
            const std::uint64_t t = (tot[c] << 8) + carry[c];
            out[3 * k + c] = static_cast<std::uint32_t>(t / static_cast<std::uint64_t>(n));
            carry[c] = t % static_cast<std::uint64_t>(n);
        }
    }
}

// Dithered write of a channel held with four fraction bits: the threshold
// is added, a carry past the maximum saturates, the fraction is dropped.
inline std::uint32_t dither4(std::int32_t v4, std::uint32_t d, std::int32_t max)
{
    // Filters with negative weights can produce values below zero, and these must be cut before
    // the shift.
    if (v4 < 0) v4 = 0;
    // A value of 10.5 is held as 168: thresholds 0 to 7 give 10 and 8 to 15 give 11, so an even
    // area averages out to the right shade.
    std::int32_t v = (v4 + static_cast<std::int32_t>(d)) >> 4;
    return static_cast<std::uint32_t>(v > max ? max : v);
}

// Reduces by exact area in two passes: each source row is first shrunk horizontally into hrow,
// then added to acc with its vertical weight, and acc is divided by the source height once the
// output row is complete. Allocation is finished before the first pixel is written, so a failure
// leaves the destination alone.
ErrorNumber smoothReduce(const GfxBitmap* source, std::int32_t sw, std::int32_t sh, GfxBitmap* dst, std::int32_t x,
                         std::int32_t y, bool wide)
{
    const std::int32_t dw = dst->width, dh = dst->height;
    const std::int32_t nw = source->width, nh = source->height;
    const int ch = wide ? 3 : 1;
    Buffers buf;
    // The horizontal pass carries its remainders along the whole scaled
    // row, so it runs from the row's first scaled pixel: a window then holds
    // the very pixels of the whole picture (strips and tiles show no seams).
    const std::int32_t across = x + dw;
    AreaSpan* cols = buf.get<AreaSpan>(across);
    AreaSpan* rows = buf.get<AreaSpan>(dh);
    std::uint32_t* hrow = buf.get<std::uint32_t>(static_cast<std::int64_t>(across) * ch);
    std::uint64_t* acc = buf.get<std::uint64_t>(static_cast<std::int64_t>(dw) * ch);
    if (cols == nullptr || rows == nullptr || hrow == nullptr || acc == nullptr) return Err_outOfMemory;
    areaAxis(cols, nw, sw, 0, across);
    areaAxis(rows, nh, sh, y, dh);
    const std::int64_t nCh = static_cast<std::int64_t>(dw) * ch;
    std::int32_t held = -1;  // source row whose horizontal pass is in hrow
    const auto* dither = g_dither.m;
    for (std::int32_t r = 0; r < dh; r++) {
        const AreaSpan& a = rows[r];
        std::memset(acc, 0, static_cast<std::size_t>(nCh) * sizeof(std::uint64_t));
        for (std::int32_t j = a.first; j <= a.last; j++) {
            // Neighbouring output rows often share a source row, the last of one being the first
            // of the next; holding it avoids a second horizontal pass.
            if (j != held) {
                if (wide) {
                    reduceRow565(reinterpret_cast<const std::uint16_t*>(rowOf(source, j)), cols, across, nw, sw,
                                 hrow);
                } else {
                    reduceRow8(rowOf(source, j), cols, across, nw, sw, hrow);
                }
                held = j;
            }
            // The test for the first row comes first because a span within a single source row has
            // all its units in wFirst. Rows in between count with the full sh units.
            const std::uint64_t w = j == a.first ? a.wFirst : j == a.last ? a.wLast : static_cast<std::uint64_t>(sh);
            // hrow starts at scaled pixel 0, while the window starts x pixels in.
            const std::uint32_t* window = hrow + static_cast<std::int64_t>(x) * ch;
            for (std::int64_t i = 0; i < nCh; i++) acc[i] += window[i] * w;
        }
        const std::uint64_t n = static_cast<std::uint64_t>(nh);
        std::uint8_t* out = rowOf(dst, r);
        if (wide) {
            // Thresholds are picked by position in the scaled picture, not in the window, so that
            // the pattern continues across separately drawn tiles.
            const std::uint32_t* drow = dither[(y + r) & 31];
            auto* o = reinterpret_cast<std::uint16_t*>(out);
            for (std::int32_t k = 0; k < dw; k++) {
                const std::uint32_t d = drow[(x + k) & 31] & 15;
                // Dividing by n leaves 8 fraction bits, and the shift reduces them to the four
                // that dither4 takes.
                const auto v = [&](int c) { return static_cast<std::int32_t>((acc[3 * k + c] / n) >> 4); };
                o[k] = static_cast<std::uint16_t>(dither4(v(0), d, 31) << 11 | dither4(v(1), d, 63) << 5 |
                                                  dither4(v(2), d, 31));
            }
        } else {
            for (std::int32_t k = 0; k < dw; k++) {
                // Bytes are not dithered; adding 128, half of 256, rounds to the nearest value.
                const std::uint64_t v = (acc[k] / n + 128) >> 8;
                out[k] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
    return 0;
}

// Blends the two nearest source pixels on each axis with weights out of 32. 16-bit pixels go
// vertically first and are dithered in the horizontal step, while bytes go horizontally first and
// are rounded in both. At equal size the weights pick single pixels and the source comes out
// unchanged.
ErrorNumber smoothEnlarge(const GfxBitmap* source, std::int32_t sw, std::int32_t sh, GfxBitmap* dst, std::int32_t x,
                          std::int32_t y, bool wide)
{
    const std::int32_t dw = dst->width, dh = dst->height;
    Buffers buf;
    std::int32_t* xi = buf.get<std::int32_t>(dw);
    std::uint8_t* xw = buf.get<std::uint8_t>(dw);
    std::int32_t* yi = buf.get<std::int32_t>(dh);
    std::uint8_t* yw = buf.get<std::uint8_t>(dh);
    if (xi == nullptr || xw == nullptr || yi == nullptr || yw == nullptr) return Err_outOfMemory;
    smoothAxis(xi, xw, source->width, sw, x, dw);
    smoothAxis(yi, yw, source->height, sh, y, dh);
    // An empty window must leave here, before xi[0] and xi[dw - 1] are read.
    if (dw == 0 || dh == 0) return 0;
    const std::int32_t c0 = xi[0];
    // Only the source columns the window touches are blended; the + 2 counts the last left pixel
    // and its right neighbour.
    const std::int32_t span = xi[dw - 1] + 2 - c0;
    if (wide) {
        // Vertical pass (rounded to nearest) into spread words, then the
        // horizontal pass with ordered dithering into the destination.
        std::uint32_t* t = buf.get<std::uint32_t>(span);
        if (t == nullptr) return Err_outOfMemory;
        std::int32_t heldRow = -1;
        std::uint32_t heldW = 0xFFFF;
        // Half of 32 in each of the three fields, so the shift by 5 rounds every channel to
        // nearest.
        const std::uint32_t half = 16u | 16u << 11 | 16u << 21;
        for (std::int32_t r = 0; r < dh; r++) {
            // When enlarging, successive output rows may have the same source row and weight, and
            // the blended row t can then be used again.
            if (yi[r] != heldRow || yw[r] != heldW) {
                heldRow = yi[r];
                heldW = yw[r];
                const auto* a = reinterpret_cast<const std::uint16_t*>(rowOf(source, heldRow)) + c0;
                const auto* b = reinterpret_cast<const std::uint16_t*>(rowOf(source, heldRow + 1)) + c0;
                const std::uint32_t wa = heldW, wb = 32 - heldW;
                for (std::int32_t j = 0; j < span; j++) {
                    // Each weighted field stays within the five spare bits above it because the
                    // weights add up to 32. The mask removes fraction bits that would otherwise
                    // slide into the field below.
                    t[j] = ((spread(a[j]) * wa + spread(b[j]) * wb + half) >> 5) & 0x07E0F81Fu;
                }
            }
            const std::uint32_t* drow = g_dither.m[(y + r) & 31];
            auto* o = reinterpret_cast<std::uint16_t*>(rowOf(dst, r));
            for (std::int32_t k = 0; k < dw; k++) {
                const std::int32_t j = xi[k] - c0;
                const std::uint32_t wa = xw[k];
                // Doubling the threshold fits it to 1/32 steps. With pixels 10 and 11 at equal
                // weight the sum is 336, so thresholds from 8 up reach 352 and give 11, and lower
                // ones give 10. The largest addition, 30, cannot push a whole value up a step.
                const std::uint32_t s = t[j] * wa + t[j + 1] * (32 - wa) + (drow[(x + k) & 31] << 1);
                o[k] = unspread(s >> 5);
            }
        }
        return 0;
    }
    // Bytes: horizontal pass (rounded) of the two source rows in use, then
    // the vertical pass.
    std::uint8_t* ring = buf.get<std::uint8_t>(2 * static_cast<std::int64_t>(dw));
    if (ring == nullptr) return Err_outOfMemory;
    std::int32_t tag[2] = {-1, -1};
    auto hrow = [&](std::int32_t j) -> const std::uint8_t* {
        // Rows j and j + 1 differ in parity, so the two rows in use never share a slot and both
        // pointers stay valid. The tag tells which source row a slot holds.
        std::uint8_t* h = ring + static_cast<std::size_t>(j & 1) * dw;
        if (tag[j & 1] != j) {
            const std::uint8_t* in = rowOf(source, j);
            for (std::int32_t k = 0; k < dw; k++) {
                const std::uint32_t wa = xw[k];
                h[k] = static_cast<std::uint8_t>((in[xi[k]] * wa + in[xi[k] + 1] * (32 - wa) + 16) >> 5);
            }
            tag[j & 1] = j;
        }
        return h;
    };
    for (std::int32_t r = 0; r < dh; r++) {
        const std::uint8_t* a = hrow(yi[r]);
        const std::uint8_t* b = hrow(yi[r] + 1);
        const std::uint32_t wa = yw[r], wb = 32 - wa;
        std::uint8_t* o = rowOf(dst, r);
        for (std::int32_t k = 0; k < dw; k++) o[k] = static_cast<std::uint8_t>((a[k] * wa + b[k] * wb + 16) >> 5);
    }
    return 0;
}

// Mitchell-Netravali kernel, B = C = 1/3.
double mitchell(double v)
{
    // The kernel is symmetric, so only the distance matters. It is 8/9 at 0 and 1/18 at 1, dips
    // below zero between 1 and 2, and ends at 2, which is why four taps cover it.
    v = std::fabs(v);
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    if (v < 1.0) {
        return ((12 - 9 * B - 6 * C) * v * v * v + (-18 + 12 * B + 6 * C) * v * v + (6 - 2 * B)) / 6.0;
    }
    if (v < 2.0) {
        return ((-B - 6 * C) * v * v * v + (6 * B + 30 * C) * v * v + (-12 * B - 48 * C) * v + (8 * B + 24 * C)) /
               6.0;
    }
    return 0.0;
}

// The four source pixels and their weights for one scaled pixel. The weights must add up to
// exactly 1024, or flat areas would change brightness.
struct Taps {
    std::int32_t index[4];  // source pixels, edge taps folded onto the edge pixel
    std::int32_t weight[4]; // 1/1024, summing to 1024
};

void filteredAxis(Taps* taps, std::int32_t n, std::int32_t s, std::int32_t first, std::int32_t count)
{
    for (std::int32_t k = 0; k < count; k++) {
        // Position of the scaled centre in 1/65536 source pixels, from an
        // exact integer ratio: ((2i + 1) n - s) / 2s.
        const std::int64_t i = first + k;
        const std::int64_t num = ((2 * i + 1) * n - s) << 16;
        const std::int64_t den = 2 * static_cast<std::int64_t>(s);
        // Rounds down for negative positions too, where plain division would round towards zero.
        // With n = 4 and s = 8 the first centre is at -0.25: left becomes -1 and t becomes 0.75.
        std::int64_t pos = num >= 0 ? num / den : -((-num + den - 1) / den);
        const std::int64_t left = pos >> 16;
        const double t = static_cast<double>(pos & 0xFFFF) / 65536.0;
        Taps& tp = taps[k];
        tp.weight[0] = static_cast<std::int32_t>(std::lround(1024.0 * mitchell(1.0 + t)));
        tp.weight[1] = static_cast<std::int32_t>(std::lround(1024.0 * mitchell(t)));
        tp.weight[3] = static_cast<std::int32_t>(std::lround(1024.0 * mitchell(2.0 - t)));
        // Computed last as the remainder, so rounding cannot disturb the sum. At t = 0 the weights
        // are 57, 910, 57 and 0.
        tp.weight[2] = 1024 - tp.weight[0] - tp.weight[1] - tp.weight[3];
        for (int m = 0; m < 4; m++) {
            std::int64_t j = left - 1 + m;
            // Taps outside the axis repeat the edge pixel: with left = -1 the indices -2, -1, 0, 1
            // become 0, 0, 0, 1.
            tp.index[m] = static_cast<std::int32_t>(j < 0 ? 0 : j >= n ? n - 1 : j);
        }
    }
}

}  // namespace

const std::uint32_t (*Gfx_ditherMatrix())[32]
{
    return g_dither.m;
}

const std::uint16_t (*Gfx_distanceTable())[17]
{
    return g_distance.t;
}

// Scales by picking pixels, with no blending, and takes any target size in either direction.
// Formats are tested before sizes, and a bad window gives Err_badArgument, where the other two
// scalers answer Err_gfxScalerRefused.
ErrorNumber Gfx_scaleNearest(const GfxBitmap* source, std::int32_t scaledWidth, std::int32_t scaledHeight,
                             GfxBitmap* destination, std::int32_t x, std::int32_t y)
{
    if (source == nullptr || destination == nullptr) return Err_nullArgument;
    const PixelFormat sf = source->format, df = destination->format;
    const bool ok = (sf == 0 && df == 0) || (is565(sf) && is565(df)) || (sf == 6 && df == 6);
    if (!ok) return Err_gfxScaleFormats;
    if (!checkArgs(source, scaledWidth, scaledHeight, destination, x, y)) return Err_badArgument;
    Buffers buf;
    std::int32_t* cols = buf.get<std::int32_t>(destination->width);
    std::int32_t* rows = buf.get<std::int32_t>(destination->height);
    if (cols == nullptr || rows == nullptr) return Err_outOfMemory;
    nearestAxis(cols, source->width, scaledWidth, x, destination->width);
    nearestAxis(rows, source->height, scaledHeight, y, destination->height);
    if (sf == 0) {
        nearestRows<std::uint8_t>(source, destination, cols, rows);
    } else if (sf == 6) {
        nearestRows<std::uint32_t>(source, destination, cols, rows);
    } else {
        nearestRows<std::uint16_t>(source, destination, cols, rows);
    }
    return 0;
}

// Chooses between enlarging and area reduction. Both axes must go the same way, so 100 x 100 to
// 200 x 50 is refused; an unchanged axis counts as enlarging.
ErrorNumber Gfx_scaleSmooth(const GfxBitmap* source, std::int32_t scaledWidth, std::int32_t scaledHeight,
                            GfxBitmap* destination, std::int32_t x, std::int32_t y)
{
    if (source == nullptr || destination == nullptr) return Err_nullArgument;
    // smoothAxis pairs each pixel with a right or lower neighbour, so one pixel on an axis is too
    // few.
    if (source->width < 2 || source->height < 2) return Err_gfxScalerRefused;
    const bool upX = scaledWidth >= source->width, upY = scaledHeight >= source->height;
    if (upX != upY) return Err_gfxScalerRefused;
    const PixelFormat sf = source->format, df = destination->format;
    const bool wide = is565(sf) && is565(df);
    if (!wide && !(sf == 0 && df == 0)) return Err_gfxScaleFormats;
    if (!checkArgs(source, scaledWidth, scaledHeight, destination, x, y)) return Err_gfxScalerRefused;
    if (upX) return smoothEnlarge(source, scaledWidth, scaledHeight, destination, x, y, wide);
    return smoothReduce(source, scaledWidth, scaledHeight, destination, x, y, wide);
}

// Enlarges with the four-tap kernel and refuses unless both axes really grow and the source has at
// least four pixels each way. The horizontal results stay as unrounded integers in ring, and each
// output row combines four of them.
ErrorNumber Gfx_scaleFiltered(const GfxBitmap* source, std::int32_t scaledWidth, std::int32_t scaledHeight,
                              GfxBitmap* destination, std::int32_t x, std::int32_t y)
{
    if (source == nullptr || destination == nullptr) return Err_nullArgument;
    if (source->width < 4 || source->height < 4 || scaledWidth <= source->width || scaledHeight <= source->height) {
        return Err_gfxScalerRefused;
    }
    const PixelFormat sf = source->format, df = destination->format;
    const bool wide = is565(sf) && is565(df);
    if (!wide && !(sf == 0 && df == 0)) return Err_gfxScaleFormats;
    if (!checkArgs(source, scaledWidth, scaledHeight, destination, x, y)) return Err_gfxScalerRefused;
    const std::int32_t dw = destination->width, dh = destination->height;
    const int ch = wide ? 3 : 1;
    Buffers buf;
    Taps* cx = buf.get<Taps>(dw);
    Taps* cy = buf.get<Taps>(dh);
    std::int32_t* ring = buf.get<std::int32_t>(4 * static_cast<std::int64_t>(dw) * ch);
    if (cx == nullptr || cy == nullptr || ring == nullptr) return Err_outOfMemory;
    filteredAxis(cx, source->width, scaledWidth, x, dw);
    filteredAxis(cy, source->height, scaledHeight, y, dh);
    std::int32_t tag[4] = {-1, -1, -1, -1};
    const std::size_t rowLen = static_cast<std::size_t>(dw) * ch;
    // Horizontal pass of one source row, in 1/1024 per channel.
    auto hrow = [&](std::int32_t j) -> const std::int32_t* {
        // The four rows of one output pixel are consecutive or repeats of an edge row, so
        // different rows fall into different slots of j & 3, and fetching one never overwrites
        // another still needed.
        std::int32_t* h = ring + static_cast<std::size_t>(j & 3) * rowLen;
        if (tag[j & 3] == j) return h;
        tag[j & 3] = j;
        if (wide) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(rowOf(source, j));
            for (std::int32_t k = 0; k < dw; k++) {
                std::int32_t r = 0, g = 0, b = 0;
                for (int m = 0; m < 4; m++) {
                    const std::uint32_t p = in[cx[k].index[m]];
                    const std::int32_t w = cx[k].weight[m];
                    r += w * static_cast<std::int32_t>(p >> 11);
                    g += w * static_cast<std::int32_t>((p >> 5) & 63);
                    b += w * static_cast<std::int32_t>(p & 31);
                }
                h[3 * k] = r;
                h[3 * k + 1] = g;
                h[3 * k + 2] = b;
            }
        } else {
            const std::uint8_t* in = rowOf(source, j);
            for (std::int32_t k = 0; k < dw; k++) {
                std::int32_t v = 0;
                for (int m = 0; m < 4; m++) v += cx[k].weight[m] * in[cx[k].index[m]];
                h[k] = v;
            }
        }
        return h;
    };
    for (std::int32_t r = 0; r < dh; r++) {
        const Taps& ty = cy[r];
        const std::int32_t* rowsIn[4];
        for (int m = 0; m < 4; m++) rowsIn[m] = hrow(ty.index[m]);
        std::uint8_t* out = rowOf(destination, r);
        if (wide) {
            const std::uint32_t* drow = g_dither.m[(y + r) & 31];
            auto* o = reinterpret_cast<std::uint16_t*>(out);
            for (std::int32_t k = 0; k < dw; k++) {
                std::int64_t acc[3] = {0, 0, 0};
                for (int m = 0; m < 4; m++) {
                    // Both passes scale by 1024, so the sums are in units of 1/2^20. They are held
                    // in 64 bits and may be negative.
                    for (int c = 0; c < 3; c++) acc[c] += static_cast<std::int64_t>(ty.weight[m]) * rowsIn[m][3 * k + c];
                }
                const std::uint32_t d = drow[(x + k) & 31] & 15;
                // 1/2^20 down to four fraction bits.
                const auto v = [&](int c) { return static_cast<std::int32_t>(acc[c] >> 16); };
                o[k] = static_cast<std::uint16_t>(dither4(v(0), d, 31) << 11 | dither4(v(1), d, 63) << 5 |
                                                  dither4(v(2), d, 31));
            }
        } else {
            for (std::int32_t k = 0; k < dw; k++) {
                std::int64_t acc = 0;
                for (int m = 0; m < 4; m++) acc += static_cast<std::int64_t>(ty.weight[m]) * rowsIn[m][k];
                // Adds half a unit of 2^20 to round, then clamps, since the negative weights can
                // overshoot either end near sharp edges.
                acc = (acc + (1 << 19)) >> 20;
                out[k] = static_cast<std::uint8_t>(acc < 0 ? 0 : acc > 255 ? 255 : acc);
            }
        }
    }
    return 0;
}

// Averages blocks of 2, 4 or 8 pixels a side in place. Each result row stays at the first row of
// its block, so result rows are 2, 4 or 8 strides apart, with the pixels packed at the left.
void Gfx_subsample8(std::uint8_t* rows, std::uint32_t stride, std::int32_t width, std::int32_t height, int log2Factor)
{
    if (rows == nullptr || width <= 0 || height <= 0 || log2Factor < 1 || log2Factor > 3) return;
    const std::int32_t f = 1 << log2Factor;
    for (std::int32_t oy = 0, iy = 0; iy < height; oy++, iy += f) {
        const std::int32_t bh = height - iy < f ? height - iy : f;
        std::uint8_t* out = rows + static_cast<std::size_t>(iy) * stride;
        for (std::int32_t ox = 0, ix = 0; ix < width; ox++, ix += f) {
            // Blocks at the right and bottom edges may be smaller and are averaged over the pixels
            // they have: a width of 10 with blocks of 4 gives three results, the last from 2
            // columns.
            const std::int32_t bw = width - ix < f ? width - ix : f;
            std::uint32_t sum = 0;
            for (std::int32_t yy = 0; yy < bh; yy++) {
                const std::uint8_t* in = rows + static_cast<std::size_t>(iy + yy) * stride + ix;
                for (std::int32_t xx = 0; xx < bw; xx++) sum += in[xx];
            }
            const std::uint32_t count = static_cast<std::uint32_t>(bw * bh);
            // ox <= ix, and the block's first row is the output row, so the
            // write never lands on a byte still to be read.
            out[ox] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
}

// In-place block average for 16-bit pixels, laid out like the 8-bit one. The channels are summed
// apart, because adding packed pixels would let one field carry into the next.
void Gfx_subsample565(std::uint8_t* rows, std::uint32_t stride, std::int32_t width, std::int32_t height,
                      int log2Factor)
{
    if (rows == nullptr || width <= 0 || height <= 0 || log2Factor < 1 || log2Factor > 3) return;
    const std::int32_t f = 1 << log2Factor;
    for (std::int32_t iy = 0; iy < height; iy += f) {
        const std::int32_t bh = height - iy < f ? height - iy : f;
        auto* out = reinterpret_cast<std::uint16_t*>(rows + static_cast<std::size_t>(iy) * stride);
        for (std::int32_t ox = 0, ix = 0; ix < width; ox++, ix += f) {
            const std::int32_t bw = width - ix < f ? width - ix : f;
            std::uint32_t r = 0, g = 0, b = 0;
            for (std::int32_t yy = 0; yy < bh; yy++) {
                const auto* in = reinterpret_cast<const std::uint16_t*>(rows + static_cast<std::size_t>(iy + yy) * stride) + ix;
                for (std::int32_t xx = 0; xx < bw; xx++) {
                    r += in[xx] >> 11;
                    g += (in[xx] >> 5) & 63;
                    b += in[xx] & 31;
                }
            }
            // Adding half the count before each division rounds the channel to nearest.
            const std::uint32_t count = static_cast<std::uint32_t>(bw * bh);
            out[ox] = static_cast<std::uint16_t>(((r + count / 2) / count) << 11 | ((g + count / 2) / count) << 5 |
                                                 ((b + count / 2) / count));
        }
    }
}

namespace {

// Tabulates a linear ramp in 8-bit fixed point, so the transform costs one lookup per channel and
// pixel. Entry i comes from start + i * step, clamped to 0..max.
void buildTable(std::uint8_t* table, int entries, std::int32_t start, std::int32_t step, int spill, int max)
{
    std::int32_t v = start;
    for (int i = 0; i < entries; i++) {
        // The small extra share v >> spill lifts values slightly before the fraction is dropped.
        // With start 0 and step 256 it is too small to matter and entry i stays i.
        std::int32_t e = (v + (v >> spill)) >> 8;
        table[i] = static_cast<std::uint8_t>(e < 0 ? 0 : e > max ? max : e);
        v += step;
    }
}

}  // namespace

// Needs equal sizes and formats and otherwise changes nothing; other pixel formats are left alone
// as well. Each pixel depends only on the one at its own position, so source and destination may
// be the same bitmap.
void Gfx_applyColourTransform(GfxBitmap* destination, const GfxBitmap* source, const GfxColourTransform* transform)
{
    if (destination == nullptr || source == nullptr || transform == nullptr) return;
    if (destination->width != source->width || destination->height != source->height ||
        destination->format != source->format) {
        return;
    }
    const std::int32_t w = destination->width, h = destination->height;
    if (destination->format == PixelFormat_alpha8) {
        std::uint8_t t[256];
        // A multiplier of 65536 becomes a step of 256, which keeps values as they are; an add of
        // 256 raises each entry by one level, up to 255.
        buildTable(t, 256, transform->addAlpha, transform->mulAlpha >> 8, 8, 255);
        for (std::int32_t r = 0; r < h; r++) {
            const std::uint8_t* in = rowOf(source, r);
            std::uint8_t* out = rowOf(destination, r);
            for (std::int32_t k = 0; k < w; k++) out[k] = t[in[k]];
        }
    } else if (is565(destination->format)) {
        std::uint8_t tr[32], tg[64], tb[32];
        // The add terms are scaled to the width of the channel: an addRed of 2048 becomes 256, one
        // step of five-bit red. Green has six bits and is shifted by one less.
        buildTable(tr, 32, transform->addRed >> 3, transform->mulRed >> 8, 5, 31);
        buildTable(tg, 64, transform->addGreen >> 2, transform->mulGreen >> 8, 6, 63);
        buildTable(tb, 32, transform->addBlue >> 3, transform->mulBlue >> 8, 5, 31);
        for (std::int32_t r = 0; r < h; r++) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(rowOf(source, r));
            auto* out = reinterpret_cast<std::uint16_t*>(rowOf(destination, r));
            for (std::int32_t k = 0; k < w; k++) {
                const std::uint32_t p = in[k];
                out[k] = static_cast<std::uint16_t>(tr[p >> 11] << 11 | tg[(p >> 5) & 63] << 5 | tb[p & 31]);
            }
        }
    }
}

void Gfx_grey565To8(const void* src, std::uint8_t* dst, std::uint32_t rowBytes, std::uint32_t rows,
                    std::uint32_t redWeight, std::uint32_t greenWeight, std::uint32_t blueWeight)
{
    if (src == nullptr || dst == nullptr) return;
    // Rows are taken as packed, with no gap between them, so the picture is handled as one run of
    // pixels.
    const std::size_t pixels = static_cast<std::size_t>(rowBytes / 2) * rows;
    const auto* in = static_cast<const std::uint8_t*>(src);
    for (std::size_t i = 0; i < pixels; i++) {
        std::uint16_t p;
        // Reading through memcpy allows a source address that is not aligned to two bytes.
        std::memcpy(&p, in + 2 * i, 2);
        // Green has one bit more than red and blue, so its product is halved to bring it to their
        // range. With only a red weight of 65536, full red gives 31 * 65536 >> 13 = 248.
        const std::uint64_t g = (static_cast<std::uint64_t>(redWeight) * (p >> 11) +
                                 static_cast<std::uint64_t>(greenWeight) * ((p >> 5) & 63) / 2 +
                                 static_cast<std::uint64_t>(blueWeight) * (p & 31)) >> 13;
        dst[i] = static_cast<std::uint8_t>(g > 255 ? 255 : g);
    }
}

// Tries the best scaler the quality allows and falls back on any error, including lack of memory.
// This works because the smoother scalers report their errors before they write a pixel. A
// reduction at quality 2 is refused by the filter and done by Gfx_scaleSmooth; growing one axis
// while shrinking the other ends at Gfx_scaleNearest, whose result is returned.
ErrorNumber Gfx_blitScaled(EngineContext*, const GfxBitmap* source, std::int32_t scaledWidth,
                           std::int32_t scaledHeight, GfxBitmap* destination, std::int32_t x, std::int32_t y,
                           std::int32_t quality)
{
    if (quality >= 2 && Gfx_scaleFiltered(source, scaledWidth, scaledHeight, destination, x, y) == Err_none)
        return Err_none;
    if (quality >= 1 && Gfx_scaleSmooth(source, scaledWidth, scaledHeight, destination, x, y) == Err_none)
        return Err_none;
    return Gfx_scaleNearest(source, scaledWidth, scaledHeight, destination, x, y);
}
