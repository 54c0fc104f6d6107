// Gradient paints of boxes: the matrices of the three kinds, stop clamping
// and count, translucency, and failures of the ramp builder.
#include <gtest/gtest.h>

#include <vector>

#include "engine/document/umo_gradient.h"
#include "engine/layout/gradient_paint.h"
#include "graphics/bitmap.h"
#include "layout_fixture.h"

namespace {

using layouttest::inch;

// The ramp pixel at position (0-255) as an item colour.
ItemColour rampAt(const GradientPaintRecord* p, int position)
{
    const auto* px = reinterpret_cast<const std::uint32_t*>(p->ramp->pixels);
    GfxColour c = px[position];  // bytes red, green, blue, alpha
    return ItemColour_make(c & 0xFFu, c >> 8 & 0xFFu, c >> 16 & 0xFFu, c >> 24);
}

class Gradient : public ::testing::Test {
protected:
    void TearDown() override { Heap_free(gradient); }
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
    GradientPaintRecord* paint(const Rect& box)
    {
        Paint p{};
        EXPECT_EQ(Gradient_makePaint(&p, gradient, &box), 0u);
        EXPECT_EQ(p.kind, Paint_gradient);
        auto* record = reinterpret_cast<GradientPaintRecord*>(p.value);
        EXPECT_NE(record->ramp, nullptr);
        EXPECT_EQ(record->ramp->width, 256);
        return record;
    }
    Umo_Gradient* gradient = nullptr;
};

TEST_F(Gradient, horizontalAxisOnATwoByOneBox)
{
    make(0, {0, inch / 2, inch, inch / 2, 0}, {{0xFF0000FFu, 0}, {0xFFFF0000u, inch}});
    Rect box{inch, -2 * inch, 3 * inch, -inch};
    GradientPaintRecord* p = paint(box);
    EXPECT_EQ(p->kind, GradientPaint_linear);
    EXPECT_EQ(p->transform.a, 8 * inch);
    EXPECT_EQ(p->transform.d, 4 * inch);
    EXPECT_EQ(p->transform.b, 0);
    EXPECT_EQ(p->transform.tx, inch);
    EXPECT_EQ(p->transform.ty, -inch - inch / 2);
    // Red (bytes R, G, B, A) to blue across the ramp.
    EXPECT_EQ(rampAt(p, 0), ItemColour_make(255, 0, 0));
    EXPECT_EQ(rampAt(p, 255), ItemColour_make(0, 0, 255));
    EXPECT_EQ(p->translucent, 0u);
    GradientPaint_free(p);
}

TEST_F(Gradient, reversedAndVerticalAxesRotate)
{
    Rect box{0, -inch, 2 * inch, 0};
    GradientPaintRecord r{};
    std::int32_t reversed[5] = {inch, 0, 0, 0, 0};
    Gradient_linearMatrix(&r, reversed, &box);
    EXPECT_NEAR(r.transform.a, -8 * inch, 64);  // 180 degrees
    std::int32_t down[5] = {0, 0, 0, inch, 0};
    Gradient_linearMatrix(&r, down, &box);
    // -90 degrees with m0 = 4H and m3 = 4W: the scale terms move to the shear.
    EXPECT_NEAR(r.transform.a, 0, 64);
    EXPECT_NEAR(std::abs(r.transform.b), 4 * inch, 64);
    EXPECT_NEAR(std::abs(r.transform.c), 8 * inch, 64);
}

TEST_F(Gradient, diagonalWithoutG4TurnsAndShifts)
{
    Rect box{0, -inch, inch, 0};
    GradientPaintRecord r{};
    std::int32_t diagonal[5] = {0, 0, inch, inch, 0};
    Gradient_linearMatrix(&r, diagonal, &box);
    EXPECT_EQ(r.kind, GradientPaint_linear);
    EXPECT_EQ(r.transform.tx, -inch);  // g0 < g2 and g1 < g3: shifted by -W
    EXPECT_EQ(r.transform.ty, 0);
    std::int32_t withG4[5] = {0, 0, inch, inch, 1};
    Gradient_linearMatrix(&r, withG4, &box);
    EXPECT_EQ(r.transform.tx, 0);
}

TEST_F(Gradient, ellipticalAndCircular)
{
    Rect box{inch, -2 * inch, 3 * inch, 0};  // 2 by 2
    make(1, {inch / 2, inch / 2, inch / 2, inch / 4, 0}, {{0xFFFFFFFFu, 0}, {0xFF000000u, inch}});
    GradientPaintRecord* p = paint(box);
    EXPECT_EQ(p->kind, GradientPaint_elliptical);
    EXPECT_EQ(p->transform.a, 4 * inch);
    EXPECT_EQ(p->transform.d, 2 * inch);
    EXPECT_EQ(p->transform.tx, inch + inch - inch);
    EXPECT_EQ(p->transform.ty, 0 - inch - inch / 2);
    GradientPaint_free(p);
    Heap_free(gradient);
    gradient = nullptr;
    make(2, {inch / 2, inch / 2, inch / 2, 0, 0}, {{0xFFFFFFFFu, 0}, {0xFF000000u, inch}});
    p = paint(Rect{0, -inch, 4 * inch, 0});
    EXPECT_EQ(p->kind, GradientPaint_circular);
    EXPECT_EQ(p->transform.a, 8 * inch);  // R = half of the larger side
    EXPECT_EQ(p->transform.d, 8 * inch);
    GradientPaint_free(p);
}

// Boxes and geometry at the ends of 32 bits, for each kind: the matrices
// saturate (the sanitizer build stops on a wrap), their scales keep their
// signs and the paint is made.
TEST_F(Gradient, extremeBoxesAndGeometrySaturate)
{
    constexpr std::int32_t big = INT32_MAX, low = INT32_MIN;
    struct Case {
        const char* id;
        std::int32_t kind;
        std::vector<std::int32_t> geometry;
        Rect box;
    };
    const std::vector<Case> cases = {
        {"linearHuge", 0, {0, 0, inch, 0, 0}, Rect{low, low, big, big}},
        {"linearDiagonal", 0, {big, low, low, big, 0}, Rect{low, low, big, big}},
        {"linearDiagonalG4", 0, {low, low, big, big, 1}, Rect{-big, 0, big, big}},
        {"linearVertical", 0, {big, low, big, big, 0}, Rect{0, low, big, 0}},
        {"ellipticalHuge", 1, {big, big, big, big, 0}, Rect{low, low, big, big}},
        {"ellipticalNegative", 1, {low, low, low, low, 0}, Rect{low, low, big, big}},
        {"circularHuge", 2, {big, big, big, 0, 0}, Rect{low, low, big, big}},
        {"circularNegative", 2, {low, big, low, 0, 0}, Rect{0, low, big, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        make(c.kind, c.geometry, {{0xFFFFFFFFu, 0}, {0xFF000000u, inch}});
        GradientPaintRecord* p = paint(c.box);
        EXPECT_NE(p->kind, GradientPaint_none);
        if (c.kind != 0) {
            EXPECT_EQ(p->transform.a > 0, c.geometry[2] > 0);
        }
        GradientPaint_free(p);
        Heap_free(gradient);
        gradient = nullptr;
    }
}

TEST_F(Gradient, stopsAreClampedCountedAndTranslucent)
{
    std::vector<Umo_GradientStop> stops = {{0xFF000000u, inch * 6 / 5}, {0x80FFFFFFu, -inch / 10}};
    make(0, {0, 0, inch, 0, 0}, stops);
    GradientPaintRecord* p = paint(Rect{0, -inch, inch, 0});
    // The stop clamped to 255 comes first, so the one clamped to 0 (later
    // and lower) ends the ramp: its colour from the first stop on.
    EXPECT_EQ(rampAt(p, 0), ItemColour_make(0, 0, 0));
    EXPECT_EQ(rampAt(p, 254), ItemColour_make(0, 0, 0));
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
    EXPECT_EQ(p->translucent, 0u);
    GradientPaint_free(p);
}

TEST_F(Gradient, outOfMemoryKeepsNothing)
{
    make(0, {0, 0, inch, 0, 0}, {{0xFF000000u, 0}});
    Rect box{0, -inch, inch, 0};
    for (long failAt = 1; failAt <= 3; ++failAt) {
        Paint out{};
        layouttest::HeapCounter fail(failAt);
        ErrorNumber e = Gradient_makePaint(&out, gradient, &box);
        if (e == Err_none) {
            GradientPaint_free(reinterpret_cast<GradientPaintRecord*>(out.value));
            continue;
        }
        EXPECT_EQ(e, Err_outOfMemory);
        EXPECT_EQ(out.value, 0u);
    }
}

}  // namespace
