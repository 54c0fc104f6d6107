// Gradient fills of boxes: a gradient record and a box rectangle become the
// gradient paint of a box item (a colour ramp and the matrix that maps the
// ramp's space onto the box).
#pragma once

#include <cstdint>

#include "engine/layout/layout_item.h"
#include "graphics/transform.h"

struct GfxBitmap;
struct Umo_Gradient;

// Kinds of a gradient paint (GradientPaintRecord::kind).
enum : std::uint32_t {
    GradientPaint_circular = 0,
    GradientPaint_elliptical = 1,
    GradientPaint_linear = 2,
    GradientPaint_none = 0xFF,   // a record of an unknown kind
};

// Most stops a ramp takes; further stops are ignored.
constexpr std::int32_t GradientPaint_maxStops = 20;

// out becomes {Paint_gradient, a new GradientPaintRecord} for the gradient
// over box, with a full colour ramp made by the renderer. 1 out of memory, in
// which case no record is kept.
[[nodiscard]] ErrorNumber Gradient_makePaint(Paint* out, const Umo_Gradient* gradient, const Rect* box);
// Fills a linear paint's matrix from the axis (g0, g1)-(g2, g3) and g4.
void Gradient_linearMatrix(GradientPaintRecord* paint, const std::int32_t geometry[5], const Rect* box);
// Frees a record made by Gradient_makePaint and its ramp. Null accepted.
void GradientPaint_free(GradientPaintRecord* paint);
