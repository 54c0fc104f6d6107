// Gradient fills of boxes: a gradient record and a box rectangle become the
// gradient paint of a box item (a colour ramp and the matrix that maps the
// ramp's space onto the box).
#pragma once

#include <cstdint>

#include "engine/layout/layout_item.h"
#include "graphics/transform.h"

struct GfxBitmap;
struct Umo_Gradient;

// Kinds of a gradient paint.
enum : std::uint32_t {
    GradientPaint_circular = 0,
    GradientPaint_elliptical = 1,
    GradientPaint_linear = 2,
    GradientPaint_none = 0xFF,   // a record of an unknown kind
};

struct LayoutGradientPaint {
    std::uint32_t kind;
    GfxTransform matrix;         // ramp space to the box
    GfxBitmap* ramp;             // owned by the record's holder
    std::uint32_t translucent;   // a stop's alpha is below 255
};

// One stop as the ramp builder takes it.
struct LayoutRampStop {
    std::int32_t word;
    std::int32_t position;       // 0 to 255
    std::uint32_t colour;        // the four colour bytes R, G, B, A
};

// Most stops a ramp takes; further stops are ignored.
constexpr std::int32_t GradientPaint_maxStops = 20;

// Makes and fills a colour ramp from count stops (full ramp when fullRamp).
// XXX: engine/render: Gradient_createRamp and Gradient_fillRamp; the renderer
// installs them with GradientPaint_setRampBuilder at start-up.
using GradientRampBuilder = ErrorNumber (*)(GfxBitmap** out, const LayoutRampStop* stops, std::int32_t count,
                                            int fullRamp);
void GradientPaint_setRampBuilder(GradientRampBuilder builder);

// out becomes {kind 1, a new LayoutGradientPaint} for the gradient over box.
// 1 out of memory; the ramp builder's error (or 19 when none is installed),
// in which case no record is kept.
[[nodiscard]] ErrorNumber Gradient_makePaint(LayoutPaint* out, const Umo_Gradient* gradient, const Rect* box);
// Fills a linear paint's matrix from the axis (g0, g1)-(g2, g3) and g4.
void Gradient_linearMatrix(LayoutGradientPaint* paint, const std::int32_t geometry[5], const Rect* box);
// Frees a record made by Gradient_makePaint (not its ramp). Null accepted.
void GradientPaint_free(LayoutGradientPaint* paint);
