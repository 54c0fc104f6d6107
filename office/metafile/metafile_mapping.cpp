// Metafile coordinate mapping: the one 16.16 transform from picture units to
// output units, built from the world transform, the mapping mode with its
// window and viewport, and the picture's bounds fitted into the caller's
// output rectangle. Fixed point throughout, 64-bit products.
#include <cstdlib>

#include "office/metafile/metafile_internal.h"

namespace {

// What the mapping mode lets the window and viewport operations do.
enum : std::uint32_t {
    MapFlag_windowExt = 1,
    MapFlag_viewportOrg = 4,
    MapFlag_viewportExt = 8,
};

constexpr std::int32_t k_isotropic = 7;
constexpr std::int32_t k_anisotropic = 8;

std::int32_t clamp32(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// a * b >> 16 with the shift rounding toward zero.
std::int64_t mulShift(std::int64_t a, std::int64_t b)
{
    std::int64_t p = a * b;
    return p < 0 ? -((-p) >> 16) : p >> 16;
}

std::int64_t abs64(std::int64_t v)
{
    return v < 0 ? -v : v;
}

void transformFrom(const std::uint32_t* singles, GfxTransform* t)
{
    t->a = Metafile_floatToFixed(singles[0], 16);
    t->b = Metafile_floatToFixed(singles[1], 16);
    t->c = Metafile_floatToFixed(singles[2], 16);
    t->d = Metafile_floatToFixed(singles[3], 16);
    t->tx = Metafile_floatToFixed(singles[4], 0);
    t->ty = Metafile_floatToFixed(singles[5], 0);
}

}  // namespace

void Metafile_setMapMode(MetafileContext* m, std::int32_t mode)
{
    m->s.mapMode = mode;
    bool scaled = mode == k_isotropic || mode == k_anisotropic;
    std::uint32_t flags = scaled ? 14u : 0u;
    if (m->emf != 0)
        flags |= scaled ? 1u : 2u;
    m->s.mapFlags = flags;
}

void Metafile_updateTransform(MetafileContext* m)
{
    MetafileState& s = m->s;
    // Logical to device.
    std::int64_t sx = s.windowExt[0] != 0 ? static_cast<std::int64_t>(s.viewportExt[0]) * 2048 / s.windowExt[0] : 0;
    std::int64_t sy = s.windowExt[1] != 0 ? static_cast<std::int64_t>(s.viewportExt[1]) * 2048 / s.windowExt[1] : 0;
    if (s.mapMode == 1) {
        sx = sy = 0x10000;
    } else if (s.mapMode == k_isotropic) {
        sx = sy = sx < sy ? sx : sy;
    }
    sx = clamp32(sx);
    sy = clamp32(sy);
    std::int64_t tx = (s.viewportOrg[0] >> 5) - mulShift(s.windowOrg[0], sx);
    std::int64_t ty = (s.viewportOrg[1] >> 5) - mulShift(s.windowOrg[1], sy);

    // Device to output: the bounds onto the output rectangle.
    std::int64_t w = static_cast<std::int64_t>(s.bounds[2]) - s.bounds[0];
    std::int64_t h = static_cast<std::int64_t>(s.bounds[3]) - s.bounds[1];
    std::int64_t ow = static_cast<std::int64_t>(s.output[2]) - s.output[0];
    std::int64_t oh = static_cast<std::int64_t>(s.output[3]) - s.output[1];
    std::int64_t bx = w != 0 ? ow * 65536 / w : 0;
    std::int64_t by = h != 0 ? oh * 65536 / h : 0;
    bx = clamp32(bx);
    by = clamp32(by);
    std::int64_t ox0 = s.output[0];
    std::int64_t oy0 = s.output[1];
    if (s.keepAspect != 0) {
        if (abs64(by) < abs64(bx)) {
            bx = bx < 0 ? -abs64(by) : abs64(by);
            ox0 += (ow - mulShift(w, bx)) / 2;
        } else {
            by = by < 0 ? -abs64(bx) : abs64(bx);
            oy0 += (oh - mulShift(h, by)) / 2;
        }
    }

    GfxTransform device{static_cast<std::int32_t>(sx), 0, 0, static_cast<std::int32_t>(sy), clamp32(tx), clamp32(ty)};
    GfxTransform out{static_cast<std::int32_t>(bx),           0, 0, clamp32(-by),
                     clamp32(ox0 - mulShift(s.bounds[0], bx)), clamp32(mulShift(s.bounds[1], by) - oy0)};
    s.combined = s.world;
    GfxTransform_concat(&s.combined, &device);
    GfxTransform_concat(&s.combined, &out);
    std::int64_t a = abs64(s.combined.a);
    std::int64_t d = abs64(s.combined.d);
    s.unitScale = clamp32(a < d ? a : d);
}

void Metafile_setWindowOrg(MetafileContext* m, std::int32_t x, std::int32_t y)
{
    m->s.windowOrg[0] = x;
    m->s.windowOrg[1] = y;
    Metafile_updateTransform(m);
}

void Metafile_setWindowExt(MetafileContext* m, std::int32_t x, std::int32_t y)
{
    if ((m->s.mapFlags & MapFlag_windowExt) != 0) {
        m->s.windowExt[0] = x;
        m->s.windowExt[1] = y;
    } else {
        m->s.bounds[2] = clamp32(static_cast<std::int64_t>(m->s.bounds[0]) + x);
        m->s.bounds[3] = clamp32(static_cast<std::int64_t>(m->s.bounds[1]) + y);
    }
    Metafile_updateTransform(m);
}

void Metafile_setViewportOrg(MetafileContext* m, std::int32_t x, std::int32_t y)
{
    // The viewport origin is a device offset: it moves the picture in device
    // units, after the window's scaling.
    if ((m->s.mapFlags & MapFlag_viewportOrg) == 0)
        return;
    m->s.viewportOrg[0] = clamp32(static_cast<std::int64_t>(x) * 32);
    m->s.viewportOrg[1] = clamp32(static_cast<std::int64_t>(y) * 32);
    Metafile_updateTransform(m);
}

void Metafile_setViewportExt(MetafileContext* m, std::int32_t x, std::int32_t y)
{
    if ((m->s.mapFlags & MapFlag_viewportExt) == 0)
        return;
    m->s.viewportExt[0] = clamp32(static_cast<std::int64_t>(x) * 32);
    m->s.viewportExt[1] = clamp32(static_cast<std::int64_t>(y) * 32);
    Metafile_updateTransform(m);
}

void Metafile_scaleViewportExt(MetafileContext* m, std::uint32_t yNum, std::uint32_t yDenom, std::uint32_t xNum,
                               std::uint32_t xDenom)
{
    // A zero denominator has no scale to give: the record is ignored.
    if (yDenom == 0 || xDenom == 0)
        return;
    m->s.viewportExt[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(m->s.viewportExt[1]) * yNum / yDenom);
    m->s.viewportExt[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(m->s.viewportExt[0]) * xNum / xDenom);
    Metafile_updateTransform(m);
}

std::int32_t Metafile_floatToFixed(std::uint32_t bits, std::int32_t f)
{
    if ((bits & 0x7FFFFFFFu) == 0)
        return 0;
    std::uint32_t e = bits >> 23 & 0xFF;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    if (e != 0)
        mantissa |= 0x800000;
    std::uint32_t shift = static_cast<std::uint32_t>(158 - static_cast<std::int32_t>(e) - f);
    // Beyond 31 the value is too small; at 0 it is too large for 32 bits.
    if (shift > 31 || shift == 0)
        return 0;
    std::uint32_t v = (mantissa << 8) >> shift;
    std::int32_t r = static_cast<std::int32_t>(v);
    return (bits & 0x80000000u) != 0 ? -r : r;
}

void Metafile_setWorldTransform(MetafileContext* m, const std::uint32_t* singles)
{
    transformFrom(singles, &m->s.world);
    Metafile_updateTransform(m);
}

void Metafile_modifyWorldTransform(MetafileContext* m, std::uint32_t mode, const std::uint32_t* singles)
{
    GfxTransform given{};
    switch (mode) {
    case 1:
        GfxTransform_setIdentity(&m->s.world);
        break;
    case 2:  // the given transform first, then the old one
        transformFrom(singles, &given);
        GfxTransform_multiply(&m->s.world, &given, &m->s.world);
        break;
    case 3:  // the old transform first, then the given one
        transformFrom(singles, &given);
        GfxTransform_concat(&m->s.world, &given);
        break;
    default:
        return;
    }
    Metafile_updateTransform(m);
}
