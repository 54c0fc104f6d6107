// Gradient paint matrices for boxes.
#include "engine/layout/gradient_paint.h"

#include <algorithm>
#include <cstdlib>

#include "engine/document/umo_gradient.h"
#include "engine/layout/style_getters.h"
#include "graphics/bitmap.h"
#include "graphics/fixed_math.h"
#include "platform/heap.h"
#include "runtime/mathutil.h"

namespace {

// The magnitude of the sine, in 16.16. Callers add 90 to the angle to get the magnitude of the
// cosine.
std::int32_t absSin(std::int32_t degrees)
{
    return std::abs(FixedMath_sinDeg(degrees));
}

// 16.16 multiplication, saturating.
std::int32_t mul(std::int64_t a, std::int64_t b)
{
    // The product is formed in 64 bits, then shifted back to 16.16: 0x8000 times 0x30000 gives
    // 0x18000, half of 3.0.
    return MathUtil_saturateSymmetric32((a * b) >> 16);
}

}  // namespace

// g[0], g[1] and g[2], g[3] are two points as 16.16 fractions of the box, y counted down from y1.
// They set the direction and origin; the scale comes from the box's extents, not from the distance
// between the points.
void Gradient_linearMatrix(GradientPaintRecord* paint, const std::int32_t g[5], const Rect* box)
{
    const std::int32_t w = MathUtil_saturateSymmetric32(std::int64_t{box->x1} - box->x0),
                       h = MathUtil_saturateSymmetric32(std::int64_t{box->y1} - box->y0);
    std::int32_t m0 = 0, m3 = 0, angle = 0, shiftX = 0, shiftY = 0;
    // Two equal points also land here and get 180 degrees.
    if (g[1] == g[3]) {
        m0 = w;
        m3 = h;
        angle = g[2] > g[0] ? 0 : 180;
    } else if (g[0] == g[2]) {
        m0 = h;
        m3 = w;
        angle = g[3] > g[1] ? -90 : 90;
    } else {
        angle = -FixedMath_atan2Deg(mul(std::int64_t{g[3]} - g[1], h), mul(std::int64_t{g[2]} - g[0], w));
        if (g[4] == 0) {
            angle += 90;
            if (g[0] < g[2]) {
                if (g[1] < g[3])
                    shiftX = -w;
                else
                    shiftY = -h;
            } else if (g[1] >= g[3]) {
                shiftX = w;
            } else {
                shiftY = h;
            }
        }
        // The box's extents along the turned axis and across it: at 0 degrees m0 is w and m3 is h,
        // at 90 degrees they swap.
        std::int32_t sn = absSin(angle), cs = absSin(angle + 90);
        m0 = MathUtil_saturateSymmetric32(std::int64_t{mul(h, sn)} + mul(w, cs));
        m3 = MathUtil_saturateSymmetric32(std::int64_t{mul(h, cs)} + mul(w, sn));
    }
    paint->transform = GfxTransform{MathUtil_saturateSymmetric32(4 * std::int64_t{m0}), 0, 0,
                                    MathUtil_saturateSymmetric32(4 * std::int64_t{m3}), 0, 0};
    GfxTransform_rotate(&paint->transform, angle * Fixed_one);
    // The origin is assigned only after the rotation, so turning the matrix cannot move it. With
    // y1 at 2.0, a height of 2.0 and g[1] at 0.25, ty is 1.5 before the shift.
    paint->transform.tx = MathUtil_saturateSymmetric32(std::int64_t{box->x0} + mul(g[0], w) + shiftX);
    paint->transform.ty = MathUtil_saturateSymmetric32(std::int64_t{box->y1} - mul(g[1], h) + shiftY);
    paint->kind = GradientPaint_linear;
}

// Sets out to a gradient paint with value 0 first, so a failed call leaves no record pointer in
// it. On success the heap record, ramp included, passes to out.
ErrorNumber Gradient_makePaint(Paint* out, const Umo_Gradient* gradient, const Rect* box)
{
    *out = Paint{Paint_gradient, 0};
    auto* paint = static_cast<GradientPaintRecord*>(Heap_calloc(1, sizeof(GradientPaintRecord)));
    if (paint == nullptr)
        return Err_outOfMemory;
    GfxTransform_setIdentity(&paint->transform);
    paint->kind = GradientPaint_none;
    RampStop stops[GradientPaint_maxStops];
    // Keeps the writes inside the stops array: stops past the maximum are dropped and a negative
    // count becomes none.
    std::int32_t count = std::clamp(gradient->count, 0, GradientPaint_maxStops);
    for (std::int32_t i = 0; i < count; ++i) {
        const Umo_GradientStop& s = gradient->stops[i];
        // Clamping keeps p * 255 within 32 bits and the result within 0 to 255; 0x8000 becomes
        // 127.
        std::int32_t p = std::clamp(s.position, 0, 0x10000);
        stops[i] = RampStop{static_cast<std::uint32_t>((p * 255) >> 16), LayoutColour_fromWord(s.colour)};
        if ((s.colour >> 24) < 255)
            paint->translucent = 1;
    }
    ErrorNumber e = Gradient_createRamp(&paint->ramp, stops, static_cast<std::uint32_t>(count), 1);
    if (e != Err_none) {
        Heap_free(paint);
        return e;
    }
    const std::int32_t w = MathUtil_saturateSymmetric32(std::int64_t{box->x1} - box->x0),
                       h = MathUtil_saturateSymmetric32(std::int64_t{box->y1} - box->y0);
    const std::int32_t* g = gradient->geometry;
    switch (gradient->kind) {
    case 0:
        Gradient_linearMatrix(paint, g, box);
        break;
    case 1: {
        // The radii scale separately with width and height. For a 4 by 2 box at the origin with
        // all four fractions one half, rx is 2, ry is 1 and the translation is 0, 0, the ellipse's
        // lower left corner.
        const std::int32_t rx = mul(g[2], w), ry = mul(g[3], h);
        paint->transform = GfxTransform{MathUtil_saturateSymmetric32(4 * std::int64_t{rx}),
                                        0,
                                        0,
                                        MathUtil_saturateSymmetric32(4 * std::int64_t{ry}),
                                        MathUtil_saturateSymmetric32(std::int64_t{mul(g[0], w)} - rx + box->x0),
                                        MathUtil_saturateSymmetric32(std::int64_t{box->y1} - mul(g[1], h) - ry)};
        paint->kind = GradientPaint_elliptical;
        break;
    }
    case 2: {
        // One radius, taken from the longer side, so the circle can reach outside the box: in that
        // 4 by 2 box r is 2 and ty is -1.
        const std::int32_t r = mul(g[2], std::max(w, h));
        paint->transform = GfxTransform{MathUtil_saturateSymmetric32(4 * std::int64_t{r}),
                                        0,
                                        0,
                                        MathUtil_saturateSymmetric32(4 * std::int64_t{r}),
                                        MathUtil_saturateSymmetric32(std::int64_t{mul(g[0], w)} - r + box->x0),
                                        MathUtil_saturateSymmetric32(std::int64_t{box->y1} - mul(g[1], h) - r)};
        paint->kind = GradientPaint_circular;
        break;
    }
    // Another kind still succeeds, with the identity matrix and GradientPaint_none.
    default:
        break;
    }
    out->value = reinterpret_cast<std::uintptr_t>(paint);
    return Err_none;
}

void GradientPaint_free(GradientPaintRecord* paint)
{
    if (paint == nullptr)
        return;
    // The ramp goes first, as its pointer is read from the record.
    GfxBitmap_release(paint->ramp);
    Heap_free(paint);
}
