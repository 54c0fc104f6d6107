// 2D affine transforms in 16.16 fixed point, and the precise form with 32.32
// coefficients used where an image's corners must land exactly.
#pragma once

#include <cstdint>

#include "graphics/gfx.h"

// Maps (x, y) to (a*x + c*y + tx, b*x + d*y + ty); all words 16.16.
struct GfxTransform {
    std::int32_t a, b, c, d, tx, ty;
};

// The same mapping with 32.32 linear coefficients and a 16.16 translation.
struct GfxTransformPrecise {
    std::int64_t a, b, c, d;
    std::int32_t tx, ty;
};

constexpr std::int32_t Fixed_one = 0x10000;

// The constant identity; a null transform pointer means the identity
// wherever the graphics library accepts one.
const GfxTransform* GfxTransform_identity();
void GfxTransform_setIdentity(GfxTransform* m);

// m becomes m x n: the result maps a point through m first, then through n.
// Products are rounded half up to 16.16; results keep their low 32 bits.
void GfxTransform_concat(GfxTransform* m, const GfxTransform* n);
// out = a x b; out may be a or b.
void GfxTransform_multiply(GfxTransform* out, const GfxTransform* a, const GfxTransform* b);
// A translation after m.
void GfxTransform_translate(GfxTransform* m, std::int32_t dx, std::int32_t dy);
// A uniform scaling by s (16.16) after m, translation included.
void GfxTransform_scale(GfxTransform* m, std::int32_t s);
// m becomes m x rotation by angle (16.16 degrees, counter-clockwise with y up);
// angle 0 leaves m untouched.
void GfxTransform_rotate(GfxTransform* m, std::int32_t angleDegrees);
// out = inverse of m (out may be m); six zeros when m is singular. Words the
// inverse cannot hold in 16.16 saturate to the extreme values.
void GfxTransform_invert(GfxTransform* out, const GfxTransform* m);

// Maps one point; the linear part rounds toward minus infinity. Null m is
// the identity.
GfxPoint GfxTransform_applyPoint(std::int32_t x, std::int32_t y, const GfxTransform* m);
// Maps n >= 1 points read as x, y pairs into out (which may be points);
// returns the position after the last source pair.
const std::int32_t* GfxTransform_applyPoints(const std::int32_t* points, int n, std::int32_t* out,
                                             const GfxTransform* m);
// Maps 3 or 4 consecutive points (curve control points). *outEnd and *inEnd,
// when not null, receive the positions after the last output and input point.
void GfxTransform_apply3Points(std::int32_t* out, const std::int32_t* points, const GfxTransform* m,
                               std::int32_t** outEnd = nullptr, const std::int32_t** inEnd = nullptr);
void GfxTransform_apply4Points(std::int32_t* out, const std::int32_t* points, const GfxTransform* m,
                               std::int32_t** outEnd = nullptr, const std::int32_t** inEnd = nullptr);
// Maps a point through the inverse of m without building it; (0, 0) when m
// is singular. Results beyond 32 bits saturate.
GfxPoint GfxTransform_applyInverse(std::int32_t x, std::int32_t y, const GfxTransform* m);

// p becomes p x m.
void GfxTransform_toPrecise(GfxTransformPrecise* p, const GfxTransform* m);
// Maps a point through a precise transform (rounded half up).
GfxPoint GfxTransform_applyPointPrecise(std::int32_t x, std::int32_t y, const GfxTransformPrecise* p);
