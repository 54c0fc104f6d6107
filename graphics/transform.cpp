// 16.16 affine transforms: concatenation with half-up rounding, rotation,
// exact inversion, point mapping and the precise 32.32 form.
#include "graphics/transform.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

using i128 = __int128;

constexpr GfxTransform kIdentity = {Fixed_one, 0, 0, Fixed_one, 0, 0};

// Half-up rounded 16.16 value of p*q + r*s, low 32 bits. The sum wraps in
// 64 bits, which leaves bits 16-47 (the result) exact.
inline std::int32_t rnd2(std::int32_t p, std::int32_t q, std::int32_t r, std::int32_t s)
{
    // Two products can together reach 2^63, so they are added unsigned, where overflow is defined.
    // 0x8000 is half a result unit: raw 0x8000 times raw 1 gives 0x10000 >> 16 = 1, while -0x8000
    // times 1 gives 0.
    const std::uint64_t sum =
        static_cast<std::uint64_t>(std::int64_t{p} * q) + static_cast<std::uint64_t>(std::int64_t{r} * s) + 0x8000u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum >> 16));
}
inline std::int32_t rnd1(std::int32_t p, std::int32_t q)
{
    return rnd2(p, q, 0, 0);
}

inline std::int32_t wrapAdd(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline std::int32_t saturate32(i128 v)
{
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// floor(n / d) for d > 0.
inline i128 floorDiv(i128 n, i128 d)
{
    i128 q = n / d;
    // Division truncates toward zero, so a negative quotient with a remainder is one too high: -7
    // / 2 gives -3 and becomes -4.
    if (n % d != 0 && n < 0)
        --q;
    return q;
}

// n / d rounded half up (toward plus infinity on ties), saturated; d != 0.
inline std::int32_t divRound(i128 n, i128 d)
{
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // This is floor(n/d + 1/2) without fractions. For n = -3, d = 2 it is floor(-4 / 4) = -1, so
    // -1.5 goes up to -1.
    return saturate32(floorDiv(2 * n + d, 2 * d));
}

// Arithmetic shift of a 128-bit sum, with half-up rounding at bit 31.
inline i128 shr32Round(i128 v)
{
    return (v + (i128{1} << 31)) >> 32;
}

}  // namespace

const GfxTransform* GfxTransform_identity()
{
    return &kIdentity;
}

void GfxTransform_setIdentity(GfxTransform* m)
{
    *m = kIdentity;
}

void GfxTransform_concat(GfxTransform* m, const GfxTransform* n)
{
    // The two shorter branches give the same words as the full product: a zero b and c drop out,
    // and multiplying by Fixed_one and rounding returns the operand unchanged.
    if (n->b != 0 || n->c != 0) {
        // The result is collected in t because m's old words are still needed: m->a, for instance,
        // feeds both t.a and t.b.
        GfxTransform t;
        t.a = rnd2(m->a, n->a, m->b, n->c);
        t.b = rnd2(m->a, n->b, m->b, n->d);
        t.c = rnd2(m->c, n->a, m->d, n->c);
        t.d = rnd2(m->c, n->b, m->d, n->d);
        // m's translation goes through n's linear part before n's own is added: a tx of 1.0
        // followed by a scale of 2.0 becomes 2.0 plus n->tx.
        t.tx = wrapAdd(rnd2(m->tx, n->a, m->ty, n->c), n->tx);
        t.ty = wrapAdd(rnd2(m->tx, n->b, m->ty, n->d), n->ty);
        *m = t;
    } else if (n->a != Fixed_one || n->d != Fixed_one) {
        m->a = rnd1(m->a, n->a);
        m->b = rnd1(m->b, n->d);
        m->c = rnd1(m->c, n->a);
        m->d = rnd1(m->d, n->d);
        m->tx = wrapAdd(rnd1(m->tx, n->a), n->tx);
        m->ty = wrapAdd(rnd1(m->ty, n->d), n->ty);
    } else {
        m->tx = wrapAdd(m->tx, n->tx);
        m->ty = wrapAdd(m->ty, n->ty);
    }
}

void GfxTransform_multiply(GfxTransform* out, const GfxTransform* a, const GfxTransform* b)
{
    // The copy also keeps the right operand fixed while concat changes out in place.
    const GfxTransform right = *b;  // b may be out
    if (out != a)
        *out = *a;
    GfxTransform_concat(out, &right);
}

void GfxTransform_translate(GfxTransform* m, std::int32_t dx, std::int32_t dy)
{
    m->tx = wrapAdd(m->tx, dx);
    m->ty = wrapAdd(m->ty, dy);
}

void GfxTransform_scale(GfxTransform* m, std::int32_t s)
{
    m->a = rnd1(m->a, s);
    m->b = rnd1(m->b, s);
    m->c = rnd1(m->c, s);
    m->d = rnd1(m->d, s);
    m->tx = rnd1(m->tx, s);
    m->ty = rnd1(m->ty, s);
}

void GfxTransform_rotate(GfxTransform* m, std::int32_t angleDegrees)
{
    if (angleDegrees == 0)
        return;
    // Converts 16.16 degrees to radians: 90 degrees is 0x5A0000, which gives pi / 2.
    const double r = angleDegrees * (2.0 * std::numbers::pi / 360.0 / 65536.0);
    // The casts drop the fraction: 45 degrees gives 46340.95, stored as 46340.
    const auto c = static_cast<std::int32_t>(std::cos(r) * 65536.0);
    const auto s = static_cast<std::int32_t>(std::sin(r) * 65536.0);
    // The rotation has no translation of its own, but concat turns m's translation too, so it is
    // about the origin of m's output space.
    const GfxTransform rot = {c, s, -s, c, 0, 0};
    GfxTransform_concat(m, &rot);
}

// The inverse is computed from the exact rational values: each word is
// (cofactor x 2^32) / det rounded half up, det being a 32.32 value. Words too
// large for 16.16 (scales below 1/32768, or huge translations) saturate.
void GfxTransform_invert(GfxTransform* out, const GfxTransform* m)
{
    const i128 a = m->a, b = m->b, c = m->c, d = m->d, tx = m->tx, ty = m->ty;
    const i128 det = a * d - c * b;
    // The determinant is exact in 128 bits, so zero means truly singular and is not a product of
    // rounding.
    if (det == 0) {
        *out = GfxTransform{0, 0, 0, 0, 0, 0};
        return;
    }
    GfxTransform r;
    const i128 k32 = i128{1} << 32, k16 = i128{1} << 16;
    // The factor 2^32 offsets det's 32 fraction bits: for a scale of 2.0, d is 2^17 and det 2^34,
    // so r.a is 2^15, or 0.5.
    r.a = divRound(d * k32, det);
    r.b = divRound(-b * k32, det);
    r.c = divRound(-c * k32, det);
    r.d = divRound(a * k32, det);
    // These products already carry 32 fraction bits, so 2^16 suffices. With a scale of 2.0 and tx
    // = 1.0 the result is -2^49 / 2^34 = -2^15, or -0.5.
    r.tx = divRound((c * ty - d * tx) * k16, det);
    r.ty = divRound((b * tx - a * ty) * k16, det);
    *out = r;
}

GfxPoint GfxTransform_applyPoint(std::int32_t x, std::int32_t y, const GfxTransform* m)
{
    if (!m)
        return {x, y};
    const std::uint64_t sx =
        static_cast<std::uint64_t>(std::int64_t{m->a} * x) + static_cast<std::uint64_t>(std::int64_t{m->c} * y);
    const std::uint64_t sy =
        static_cast<std::uint64_t>(std::int64_t{m->b} * x) + static_cast<std::uint64_t>(std::int64_t{m->d} * y);
    // Arithmetic shift: the linear part rounds toward minus infinity.
    const auto lx = static_cast<std::int32_t>(static_cast<std::int64_t>(sx) >> 16);
    // A linear sum of raw -1 gives -1 here, where rnd2 would give 0.
    const auto ly = static_cast<std::int32_t>(static_cast<std::int64_t>(sy) >> 16);
    return {wrapAdd(m->tx, lx), wrapAdd(m->ty, ly)};
}

const std::int32_t* GfxTransform_applyPoints(const std::int32_t* points, int n, std::int32_t* out,
                                             const GfxTransform* m)
{
    // Each point is computed before it is written, which lets out equal points. An n of zero or
    // less maps nothing and returns points unchanged.
    for (int i = 0; i < n; ++i, points += 2, out += 2) {
        const GfxPoint p = GfxTransform_applyPoint(points[0], points[1], m);
        out[0] = p.x;
        out[1] = p.y;
    }
    return points;
}

void GfxTransform_apply3Points(std::int32_t* out, const std::int32_t* points, const GfxTransform* m,
                               std::int32_t** outEnd, const std::int32_t** inEnd)
{
    const std::int32_t* end = GfxTransform_applyPoints(points, 3, out, m);
    if (outEnd)
        *outEnd = out + 6;
    if (inEnd)
        *inEnd = end;
}

void GfxTransform_apply4Points(std::int32_t* out, const std::int32_t* points, const GfxTransform* m,
                               std::int32_t** outEnd, const std::int32_t** inEnd)
{
    const std::int32_t* end = GfxTransform_applyPoints(points, 4, out, m);
    if (outEnd)
        *outEnd = out + 8;
    if (inEnd)
        *inEnd = end;
}

GfxPoint GfxTransform_applyInverse(std::int32_t x, std::int32_t y, const GfxTransform* m)
{
    if (!m)
        return {x, y};
    const i128 det = i128{m->a} * m->d - i128{m->c} * m->b;
    if (det == 0)
        return {0, 0};
    // 16.16 inverse coefficients (truncated toward zero) widened to 32.32;
    // 128-bit sums so that far points do not wrap.
    const i128 k32 = i128{1} << 32, k16 = i128{1} << 16;
    // A scale of 3.0 gives 196608 / 9 = 21845 after truncation, so with no translation the raw
    // input 196608 (3.0) maps to 65535, one unit under 1.0.
    const i128 ia = (i128{m->d} * k32 / det) * k16;
    const i128 ib = (-i128{m->b} * k32 / det) * k16;
    const i128 ic = (-i128{m->c} * k32 / det) * k16;
    const i128 id = (i128{m->a} * k32 / det) * k16;
    const i128 dx = i128{x} - m->tx, dy = i128{y} - m->ty;
    return {saturate32(shr32Round(dx * ia + dy * ic)), saturate32(shr32Round(dx * ib + dy * id))};
}

void GfxTransform_toPrecise(GfxTransformPrecise* p, const GfxTransform* m)
{
    // 32.32 times 16.16 has 48 fraction bits; the shift returns to 32.32, rounding down. Results
    // stay in locals until all six are known, since p is both operand and result.
    const i128 a = (i128{p->a} * m->a + i128{p->b} * m->c) >> 16;
    const i128 b = (i128{p->a} * m->b + i128{p->b} * m->d) >> 16;
    const i128 c = (i128{p->c} * m->a + i128{p->d} * m->c) >> 16;
    const i128 d = (i128{p->c} * m->b + i128{p->d} * m->d) >> 16;
    // The translation remains 16.16: p's is carried through m's linear part, rounded half up, and
    // m's is added with wrapping.
    const std::int32_t tx = wrapAdd(rnd2(m->c, p->ty, m->a, p->tx), m->tx);
    const std::int32_t ty = wrapAdd(rnd2(m->d, p->ty, m->b, p->tx), m->ty);
    p->a = static_cast<std::int64_t>(a);
    p->b = static_cast<std::int64_t>(b);
    p->c = static_cast<std::int64_t>(c);
    p->d = static_cast<std::int64_t>(d);
    p->tx = tx;
    p->ty = ty;
}

GfxPoint GfxTransform_applyPointPrecise(std::int32_t x, std::int32_t y, const GfxTransformPrecise* p)
{
    const i128 lx = shr32Round(i128{x} * p->a + i128{y} * p->c);
    const i128 ly = shr32Round(i128{x} * p->b + i128{y} * p->d);
    // Adding in 128 bits and then saturating pins far points at the limits, where applyPoint would
    // wrap.
    return {saturate32(lx + p->tx), saturate32(ly + p->ty)};
}
