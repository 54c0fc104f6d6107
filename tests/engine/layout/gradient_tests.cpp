// Gradient paints of boxes: the matrices of the three kinds, stop clamping
// and count, translucency, and failures of the ramp builder.
#include <gtest/gtest.h>

#include <vector>

#include "engine/document/umo_gradient.h"
#include "engine/layout/gradient_paint.h"
#include "layout_fixture.h"

namespace {

using layouttest::inch;

std::vector<LayoutRampStop> g_stops;
ErrorNumber g_rampResult = Err_none;
GfxBitmap* const fakeRamp = reinterpret_cast<GfxBitmap*>(0x1000);

ErrorNumber recordRamp(GfxBitmap** out, const LayoutRampStop* stops, std::int32_t count, int fullRamp)
{
    EXPECT_EQ(fullRamp, 1);
    g_stops.assign(stops, stops + count);
    *out = g_rampResult == Err_none ? fakeRamp : nullptr;
    return g_rampResult;
}

class Gradient : public ::testing::Test {
protected:
    void SetUp() override
    {
        GradientPaint_setRampBuilder(recordRamp);
        g_rampResult = Err_none;
    }
    void TearDown() override
    {
        GradientPaint_setRampBuilder(nullptr);
        Heap_free(gradient);
    }
    void make(std::int32_t kind, std::vector<std::int32_t> geometry, std::vector<Umo_GradientStop> stops)
    {
        ASSERT_EQ(Umo_Gradient_create(&gradient, static_cast<std::int32_t>(std::min<std::size_t>(stops.size(), 20))),
                  0u);
        gradient->kind = kind;
        for (std::size_t i = 0; i < geometry.size(); ++i)
            gradient->geometry[i] = geometry[i];
        for (std::int32_t i = 0; i < gradient->count; ++i)
            gradient->stops[i] = stops[i];
    }
    LayoutGradientPaint* paint(const Rect& box)
    {
        LayoutPaint p{};
        EXPECT_EQ(Gradient_makePaint(&p, gradient, &box), 0u);
        EXPECT_EQ(p.kind, PaintKind_gradient);
        return reinterpret_cast<LayoutGradientPaint*>(p.value);
    }
    Umo_Gradient* gradient = nullptr;
};

TEST_F(Gradient, horizontalAxisOnATwoByOneBox)
{
    make(0, {0, inch / 2, inch, inch / 2, 0}, {{0xFF0000FFu, 0}, {0xFFFF0000u, inch}});
    Rect box{inch, -2 * inch, 3 * inch, -inch};
    LayoutGradientPaint* p = paint(box);
    EXPECT_EQ(p->kind, GradientPaint_linear);
    EXPECT_EQ(p->matrix.a, 8 * inch);
    EXPECT_EQ(p->matrix.d, 4 * inch);
    EXPECT_EQ(p->matrix.b, 0);
    EXPECT_EQ(p->matrix.tx, inch);
    EXPECT_EQ(p->matrix.ty, -inch - inch / 2);
    EXPECT_EQ(p->ramp, fakeRamp);
    EXPECT_EQ(p->translucent, 0u);
    GradientPaint_free(p);
}

TEST_F(Gradient, reversedAndVerticalAxesRotate)
{
    Rect box{0, -inch, 2 * inch, 0};
    LayoutGradientPaint r{};
    std::int32_t reversed[5] = {inch, 0, 0, 0, 0};
    Gradient_linearMatrix(&r, reversed, &box);
    EXPECT_NEAR(r.matrix.a, -8 * inch, 64);  // 180 degrees
    std::int32_t down[5] = {0, 0, 0, inch, 0};
    Gradient_linearMatrix(&r, down, &box);
    // -90 degrees with m0 = 4H and m3 = 4W: the scale terms move to the shear.
    EXPECT_NEAR(r.matrix.a, 0, 64);
    EXPECT_NEAR(std::abs(r.matrix.b), 4 * inch, 64);
    EXPECT_NEAR(std::abs(r.matrix.c), 8 * inch, 64);
}

TEST_F(Gradient, diagonalWithoutG4TurnsAndShifts)
{
    Rect box{0, -inch, inch, 0};
    LayoutGradientPaint r{};
    std::int32_t diagonal[5] = {0, 0, inch, inch, 0};
    Gradient_linearMatrix(&r, diagonal, &box);
    EXPECT_EQ(r.kind, GradientPaint_linear);
    EXPECT_EQ(r.matrix.tx, -inch);  // g0 < g2 and g1 < g3: shifted by -W
    EXPECT_EQ(r.matrix.ty, 0);
    std::int32_t withG4[5] = {0, 0, inch, inch, 1};
    Gradient_linearMatrix(&r, withG4, &box);
    EXPECT_EQ(r.matrix.tx, 0);
}

TEST_F(Gradient, ellipticalAndCircular)
{
    Rect box{inch, -2 * inch, 3 * inch, 0};  // 2 by 2
    make(1, {inch / 2, inch / 2, inch / 2, inch / 4, 0}, {{0xFFFFFFFFu, 0}, {0xFF000000u, inch}});
    LayoutGradientPaint* p = paint(box);
    EXPECT_EQ(p->kind, GradientPaint_elliptical);
    EXPECT_EQ(p->matrix.a, 4 * inch);
    EXPECT_EQ(p->matrix.d, 2 * inch);
    EXPECT_EQ(p->matrix.tx, inch + inch - inch);
    EXPECT_EQ(p->matrix.ty, 0 - inch - inch / 2);
    GradientPaint_free(p);
    Heap_free(gradient);
    gradient = nullptr;
    make(2, {inch / 2, inch / 2, inch / 2, 0, 0}, {{0xFFFFFFFFu, 0}, {0xFF000000u, inch}});
    p = paint(Rect{0, -inch, 4 * inch, 0});
    EXPECT_EQ(p->kind, GradientPaint_circular);
    EXPECT_EQ(p->matrix.a, 8 * inch);  // R = half of the larger side
    EXPECT_EQ(p->matrix.d, 8 * inch);
    GradientPaint_free(p);
}

TEST_F(Gradient, stopsAreClampedCountedAndTranslucent)
{
    std::vector<Umo_GradientStop> stops = {{0xFF000000u, inch * 6 / 5}, {0x80FFFFFFu, -inch / 10}};
    make(0, {0, 0, inch, 0, 0}, stops);
    LayoutGradientPaint* p = paint(Rect{0, -inch, inch, 0});
    ASSERT_EQ(g_stops.size(), 2u);
    EXPECT_EQ(g_stops[0].position, 255);
    EXPECT_EQ(g_stops[1].position, 0);
    EXPECT_EQ(g_stops[1].colour, 0x80FFFFFFu);
    EXPECT_EQ(p->translucent, 1u);
    GradientPaint_free(p);
    // Twenty-five stops in a record (more than the record type allows is
    // refused when made; a record that says more is read up to twenty).
    Heap_free(gradient);
    gradient = static_cast<Umo_Gradient*>(
        Heap_calloc(1, sizeof(Umo_Gradient) + 25 * sizeof(Umo_GradientStop)));
    gradient->count = 25;
    for (int i = 0; i < 25; ++i)
        gradient->stops[i] = Umo_GradientStop{0xFF000000u, i * 2000};
    p = paint(Rect{0, -inch, inch, 0});
    EXPECT_EQ(g_stops.size(), 20u);
    EXPECT_EQ(p->translucent, 0u);
    GradientPaint_free(p);
}

TEST_F(Gradient, rampFailureKeepsNothing)
{
    make(0, {0, 0, inch, 0, 0}, {{0xFF000000u, 0}});
    g_rampResult = 0x105;
    LayoutPaint out{};
    Rect box{0, -inch, inch, 0};
    EXPECT_EQ(Gradient_makePaint(&out, gradient, &box), 0x105u);
    EXPECT_EQ(out.value, 0);
    GradientPaint_setRampBuilder(nullptr);
    EXPECT_EQ(Gradient_makePaint(&out, gradient, &box), Err_notFound);
    {
        layouttest::HeapCounter fail(1);
        EXPECT_EQ(Gradient_makePaint(&out, gradient, &box), Err_outOfMemory);
    }
}

}  // namespace
