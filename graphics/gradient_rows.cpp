// The fast gradient row loops: one pass over the output per combination of
// shape (linear, square, radial), ramp (256-entry table or two colours) and
// output (alpha, RGB565, dithered RGB565).
#include "graphics/gradient.h"

#include <cstring>

#include "graphics/scale.h"

// Maps device pixels back into gradient space and fills an output bitmap from the result.
// GradientFill_renderRows checks its arguments, gets the start point and steps from
// GradientFill_walkFor, and turns the ramp into lookup tables before any pixel is drawn.
// shapeChoice then selects one instance of the loop template, which steps u and v by addition,
// reduces them to a parameter and looks the pixel up. The parameter width must agree with the
// table: two-colour RGB565 fills just 32 entries and needs 5-bit parameters, while the other
// tables take 8 bits.
void GradientFill_walkFor(const GfxTransform* transform, std::int32_t x, std::int32_t y, GradientWalk* walk)
{
    const GfxTransform* t = transform != nullptr ? transform : GfxTransform_identity();
    // Shifting as unsigned makes large values wrap modulo 2^32 instead of overflowing a signed
    // type.
    const auto mul256 = [](std::int32_t w) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(w) << 8);
    };
    GfxTransform m{mul256(t->a), mul256(t->b), mul256(t->c), mul256(t->d), t->tx, t->ty};
    GfxTransform inv;
    GfxTransform_invert(&inv, &m);
    // The inverse of the scaled matrix carries the translation divided by 256; this brings it back
    // in step with the coordinates, which are scaled by 256 below.
    inv.tx = mul256(inv.tx);
    inv.ty = mul256(inv.ty);
    // The factor 256 on the way in and again on the way out puts u and v in the units of the
    // steps: adding du once moves from pixel x to x + 1.
    const GfxPoint p = GfxTransform_applyPoint(mul256(x), mul256(y), &inv);
    walk->u = mul256(p.x);
    walk->v = mul256(p.y);
    walk->du = inv.a;
    walk->dv = inv.b;
    walk->rowDu = inv.c;
    walk->rowDv = inv.d;
}

namespace {

enum class Shape { linear, square, radial };
enum class Out { alpha, rgb565, dither };

// Parameter precision: 8 bits, 8 bits with the two-colour square rounding,
// or 5 bits (two-colour RGB565).
enum class Bits { b8, b8two, b5 };

// Folds the range 0 to 2^23 into a 12-bit ramp that rises to 4095 in the middle and falls again;
// anything outside, negatives included, gives 0. For q = 2^22 the shift gives 0x80000000, the
// complement 0x7FFFFFFF, and the result 4095.
inline std::uint32_t fold12(std::int32_t q)
{
    const std::uint32_t uq = static_cast<std::uint32_t>(q);
    if ((uq >> 23) != 0) return 0;
    std::uint32_t s = uq << 9;
    if (s & 0x80000000u) s = ~s;
    return s >> 19;
}

// The same fold with 31 bits kept and no range test: the shift drops the high bits, so the pattern
// repeats every 2^23. The result is never negative, which lets squareParam compare two of them as
// signed numbers.
inline std::int32_t foldSquare(std::int32_t q)
{
    std::uint32_t s = static_cast<std::uint32_t>(q) << 9;
    if (s & 0x80000000u) s = ~s;
    return static_cast<std::int32_t>(s);
}

// Pads at both ends: below 0 the first entry, from 2^22 on the last. In between u = 2^21 gives
// 128, or 16 with 5 bits.
template <Bits B>
inline std::uint32_t linearParam(std::int32_t u)
{
    if (u < 0) return 0;
    if (u >= (1 << 22)) return B == Bits::b5 ? 31 : 255;
    return B == Bits::b5 ? static_cast<std::uint32_t>(u) >> 17 : static_cast<std::uint32_t>(u) >> 14;
}

template <Bits B>
inline std::uint32_t squareParam(std::int32_t u, std::int32_t v)
{
    const std::int32_t fu = foldSquare(u), fv = foldSquare(v);
    const std::int32_t m = fu > fv ? fu : fv;
    if (B == Bits::b8) return static_cast<std::uint32_t>(m >> 23);
    if (B == Bits::b8two) return static_cast<std::uint32_t>((m + (m >> 8)) >> 23) & 255;
    return static_cast<std::uint32_t>((m + (m >> 5)) >> 26) & 31;
}

// Interpolates the distance table between its four nearest entries. The sum carries 16 fraction
// bits, so a shift of 22 turns a table value of 16383 into 255 and a shift of 25 turns it into 31.
template <Bits B>
inline std::uint32_t radialParam(std::int32_t u, std::int32_t v, const std::uint16_t (*table)[17])
{
    std::uint32_t fu = fold12(u), fv = fold12(v);
    int shift = B == Bits::b5 ? 25 : 22;
    // Near the centre, where both values approach 4095, the offsets are quadrupled and the result
    // divided by 4 through the shift, so the table is read at a finer step. The limit keeps the
    // values positive: 3584 becomes 4095 - 4 * 511 = 2051.
    if (fu >= 3584 && fv >= 3584) {
        fu = 4095 - 4 * (4095 - fu);
        fv = 4095 - 4 * (4095 - fv);
        shift += 2;
    }
    // The index reaches 15 at most, so the neighbour at index + 1 stays within the 17 columns.
    const std::uint32_t cu = fu >> 8, cv = fv >> 8;
    const std::int32_t gu = static_cast<std::int32_t>(fu & 255), gv = static_cast<std::int32_t>(fv & 255);
    const std::int32_t t00 = table[cv][cu], t01 = table[cv][cu + 1];
    const std::int32_t t10 = table[cv + 1][cu], t11 = table[cv + 1][cu + 1];
    const std::int64_t top = t00 * 256 + gu * (t01 - t00);
    const std::int64_t bottom = t10 * 256 + gu * (t11 - t10);
    const std::int64_t value = (top * 256 + gv * (bottom - top)) >> shift;
    const std::int64_t max = B == Bits::b5 ? 31 : 255;
    return static_cast<std::uint32_t>(value > max ? max : value < 0 ? 0 : value);
}

// A dithered spread word (four fraction bits per channel) plus the
// threshold, saturated per channel and folded to RGB565.
inline std::uint16_t ditherOut(std::uint32_t s, std::uint32_t d)
{
    // Each channel has a spare bit above it (9 blue, 20 red, 31 green) that catches the carry.
    // Blue 255 is spread as 511; adding 8 gives 519, which sets bit 9, and the channel is filled
    // back to 511.
    std::uint32_t w = s + d;
    if (w & (1u << 9)) w |= 0x1FFu;
    if (w & (1u << 20)) w |= 0x1FFu << 11;
    if (w & (1u << 31)) w |= 0x3FFu << 21;
    w = (w >> 4) & 0x07E0F81Fu;
    return static_cast<std::uint16_t>(w | w >> 16);
}

struct Tables {
    std::uint8_t alpha[256];
    std::uint16_t rgb[256];
    std::uint32_t spread[256];
};

// One instance per shape, precision and output, so the choices cost nothing per pixel. x and y
// serve only to place the dither pattern.
template <Shape S, Bits B, Out O>
void loop(std::uint8_t* pixels, std::intptr_t stride, std::int32_t width, std::int32_t rows, const GradientWalk& w,
          const Tables& t, std::int32_t x, std::int32_t y)
{
    const auto* table = Gfx_distanceTable();
    const auto* dither = Gfx_ditherMatrix();
    auto param = [&](std::int32_t u, std::int32_t v) -> std::uint32_t {
        if constexpr (S == Shape::linear) {
            (void)v;
            return linearParam<B>(u);
        } else if constexpr (S == Shape::square) {
            return squareParam<B>(u, v);
        } else {
            return radialParam<B>(u, v, table);
        }
    };
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (O == Out::alpha ? 1 : 2);
    std::int32_t ru = w.u, rv = w.v;
    for (std::int32_t k = 0; k < rows; k++, ru += w.rowDu, rv += w.rowDv) {
        // The first row of the walk goes to the last row in memory, so a row already drawn lies at
        // a higher row index; the copy below depends on this.
        std::uint8_t* row = pixels + static_cast<std::intptr_t>(rows - 1 - k) * stride;
        // Linear rows repeat when u does not change from row to row (every
        // 32 rows when dithered).
        if (S == Shape::linear && w.rowDu == 0) {
            const std::int32_t period = O == Out::dither ? 32 : 1;
            if (k >= period) {
                std::memcpy(row, row + static_cast<std::intptr_t>(period) * stride, rowBytes);
                continue;
            }
        }
        // Indexing by device position keeps the pattern continuous between areas drawn separately;
        // the mask also works for negative positions.
        const std::uint32_t* drow = dither[(y + k) & 31];
        std::int32_t u = ru, v = rv;
        if (S == Shape::linear && w.du == 0) {
            const std::uint32_t p = param(u, v);
            for (std::int32_t i = 0; i < width; i++) {
                if constexpr (O == Out::alpha) {
                    row[i] = t.alpha[p];
                } else if constexpr (O == Out::rgb565) {
                    reinterpret_cast<std::uint16_t*>(row)[i] = t.rgb[p];
                } else {
                    reinterpret_cast<std::uint16_t*>(row)[i] = ditherOut(t.spread[p], drow[(x + i) & 31]);
                }
            }
            continue;
        }
        for (std::int32_t i = 0; i < width; i++) {
            const std::uint32_t p = param(u, v);
            if constexpr (O == Out::alpha) {
                row[i] = t.alpha[p];
            } else if constexpr (O == Out::rgb565) {
                reinterpret_cast<std::uint16_t*>(row)[i] = t.rgb[p];
            } else {
                reinterpret_cast<std::uint16_t*>(row)[i] = ditherOut(t.spread[p], drow[(x + i) & 31]);
            }
            u += w.du;
            // A radial walk must come with dv equal to 0, as GradientFill_alignRadial arranges,
            // because v stays fixed along the row here.
            if constexpr (S != Shape::radial) v += w.dv;
        }
    }
}

// Red is in the low byte of a ramp entry, and the top byte is left out.
inline std::uint16_t to565(std::uint32_t c)
{
    return static_cast<std::uint16_t>((c & 0xF8) << 8 | (c >> 10 & 0x3F) << 5 | (c >> 19 & 0x1F));
}

// Widens the channels to 9, 10 and 9 bits by repeating their top bits below, so 255 becomes a full
// 511 or 1023.
inline std::uint32_t toSpread(std::uint32_t c)
{
    const std::uint32_t r = c & 0xFF, g = c >> 8 & 0xFF, b = c >> 16 & 0xFF;
    return r << 12 | (r >> 7) << 11 | g << 23 | (g >> 6) << 21 | b << 1 | b >> 7;
}

// Moves green to bits 21-26, leaving five free bits above each channel so that one multiplication
// by up to 32 scales all three.
inline std::uint32_t spread16(std::uint16_t p)
{
    return (p & 0xF81Fu) | (static_cast<std::uint32_t>(p & 0x07E0u) << 16);
}

template <Out O, Bits B>
void shapeChoice(std::uint8_t* px, std::intptr_t stride, std::int32_t width, std::int32_t rows, const GradientWalk& w,
                 const Tables& t, std::int32_t x, std::int32_t y, bool linear, bool square)
{
    if (linear) {
        // Linear and radial parameters do not depend on the square rounding, so b8two is folded
        // into b8 instead of producing identical loops.
        loop<Shape::linear, B == Bits::b8two ? Bits::b8 : B, O>(px, stride, width, rows, w, t, x, y);
    } else if (square) {
        loop<Shape::square, B, O>(px, stride, width, rows, w, t, x, y);
    } else {
        loop<Shape::radial, B == Bits::b8two ? Bits::b8 : B, O>(px, stride, width, rows, w, t, x, y);
    }
}

}  // namespace

void GradientFill_renderRows(GfxBitmap* output, const GfxTransform* transform, std::int32_t x, std::int32_t y,
                             const GfxBitmap* ramp, bool linear, bool dither, bool square)
{
    if (output == nullptr || ramp == nullptr || ramp->pixels == nullptr || output->pixels == nullptr) return;
    const PixelFormat f = output->format;
    const bool alpha = f == PixelFormat_alpha8;
    if (!alpha && f != PixelFormat_rgb565 && f != PixelFormat_rgb565b) return;
    if (output->width <= 0 || output->height <= 0) return;
    const bool two = ramp->width == 2;
    // Below 256 entries the table loop further down would read past the ramp; the output is left
    // as it was.
    if (!two && ramp->width < 256) return;
    const auto* entries = reinterpret_cast<const std::uint32_t*>(ramp->pixels);
    GradientWalk w;
    GradientFill_walkFor(transform, x, y, &w);
    Tables t;
    if (two) {
        // The two colours blended into a table indexed by the parameter.
        const std::uint32_t c0 = entries[0], c1 = entries[1];
        const std::int32_t a0 = static_cast<std::int32_t>(c0 >> 24), a1 = static_cast<std::int32_t>(c1 >> 24);
        for (std::int32_t i = 0; i < 256; i++) {
            // Dividing by 256 leaves the last step just short of the second colour: from 0 to 255,
            // entry 255 is 254.
            t.alpha[i] = static_cast<std::uint8_t>(a0 + (((a1 - a0) * i) >> 8));
            std::uint32_t c = 0;
            for (int s = 0; s < 24; s += 8) {
                const std::int32_t v0 = static_cast<std::int32_t>(c0 >> s & 0xFF);
                const std::int32_t v1 = static_cast<std::int32_t>(c1 >> s & 0xFF);
                c |= static_cast<std::uint32_t>(v0 + (((v1 - v0) * i) >> 8)) << s;
            }
            t.spread[i] = toSpread(c);
        }
        const std::uint32_t s0 = spread16(to565(c0)), s1 = spread16(to565(c1));
        for (std::uint32_t i = 0; i < 32; i++) {
            // The weights add up to 32, so no channel runs into the next; the mask drops the
            // fractions. Blue from 0 to 31 gives 15 at i = 16.
            std::uint32_t s = ((s0 * (32 - i) + s1 * i) >> 5) & 0x07E0F81Fu;
            t.rgb[i] = static_cast<std::uint16_t>(s | s >> 16);
        }
    } else {
        for (int i = 0; i < 256; i++) {
            t.alpha[i] = static_cast<std::uint8_t>(entries[i] >> 24);
            t.rgb[i] = to565(entries[i]);
            t.spread[i] = toSpread(entries[i]);
        }
    }
    std::uint8_t* px = output->pixels;
    const auto stride = static_cast<std::intptr_t>(output->stride);
    const std::int32_t width = output->width, rows = output->height;
    if (alpha) {
        if (two) {
            shapeChoice<Out::alpha, Bits::b8two>(px, stride, width, rows, w, t, x, y, linear, square);
        } else {
            shapeChoice<Out::alpha, Bits::b8>(px, stride, width, rows, w, t, x, y, linear, square);
        }
    } else if (dither) {
        // Dithering reads the 256-entry spread table, which both kinds of ramp fill, so it takes
        // 8-bit parameters even with two colours.
        shapeChoice<Out::dither, Bits::b8>(px, stride, width, rows, w, t, x, y, linear, square);
    } else if (two) {
        shapeChoice<Out::rgb565, Bits::b5>(px, stride, width, rows, w, t, x, y, linear, square);
    } else {
        shapeChoice<Out::rgb565, Bits::b8>(px, stride, width, rows, w, t, x, y, linear, square);
    }
}
