// Gradient fills: the fast row loops and the generic path against analytic
// values, and the cache glue over the image cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "graphics/gradient.h"
#include "graphics/scale.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "tests/graphics/gfx_test_util.h"

namespace {

// A ramp whose entry i has red i, green 255 - i, blue i / 2 and alpha i.
BitmapPtr greyRamp(int width = 256)
{
    BitmapPtr r = TestBitmap_make(width, 1, PixelFormat_rgba32);
    for (int i = 0; i < width; i++) {
        const std::uint32_t v = width == 256 ? i : (i == 0 ? 0 : 255);
        TestBitmap_set(r.get(), i, 0, GfxColour_make(v, 255 - v, v / 2, v));
    }
    return r;
}

// A radial or square gradient of radius rad device pixels centred on the
// device point (cx, cy), turned by the angle.
GfxTransform around(double cx, double cy, double rad, double degrees = 0)
{
    const double k = 4 * rad, c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    GfxTransform t;
    t.a = static_cast<std::int32_t>(std::lround(k * c));
    t.b = static_cast<std::int32_t>(std::lround(k * s));
    t.c = static_cast<std::int32_t>(std::lround(-k * s));
    t.d = static_cast<std::int32_t>(std::lround(k * c));
    t.tx = static_cast<std::int32_t>(std::lround(cx - (t.a + t.c) * 0.25));
    t.ty = static_cast<std::int32_t>(std::lround(cy - (t.b + t.d) * 0.25));
    return t;
}

// Alpha of the device pixel (x, y) (y upward) of a bitmap covering the area
// from (0, 0).
int at(const GfxBitmap* b, int x, int y)
{
    return static_cast<int>(TestBitmap_get(b, x, b->height - 1 - y));
}

struct Fixture : testing::Test {
    EngineContext ctx;
    BitmapPtr ramp = greyRamp();
    GfxTransform transform{};
    GradientPaint paint{};
    void SetUp() override
    {
        ASSERT_EQ(GradientCache_init(&ctx), 0u);
        paint.ramp = ramp.get();
        paint.transform = &transform;
        paint.ctx = &ctx;
        paint.baseScale = Fixed_one;
    }
    void TearDown() override
    {
        GradientCache_drop(paint.cacheEntry);
        GradientCache_final(&ctx);
        EXPECT_EQ(ctx.imageCache, nullptr);
    }
    BitmapPtr alphaOf(std::uint32_t flags, int w, int h)
    {
        paint.flags = flags;
        GradientPaint fresh = paint;
        fresh.cacheEntry = nullptr;
        fresh.ctx = nullptr;  // no caching: the bitmap is the caller's
        GfxBitmap* b = nullptr;
        const GfxRect r{0, 0, w, h};
        EXPECT_EQ(GradientFill_alphaBitmap(&fresh, &b, &r, 0, 0, Fixed_one), 0u);
        return BitmapPtr(b);
    }
};

using Gradient = Fixture;

TEST_F(Gradient, LinearPadsAndRamps)
{
    transform = GfxTransform{4 * 64, 0, 0, 4 * 64, 10, 0};  // u runs over x = 10 .. 74
    BitmapPtr b = alphaOf(GradientFlags_type2, 100, 8);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 100; x++) {
            const int want = x < 10 ? 0 : x >= 74 ? 255 : 4 * (x - 10);
            ASSERT_EQ(at(b.get(), x, y), want) << x << "," << y;
        }
    }
    // The generic path (reflect and pad on u only) gives the same ramp.
    BitmapPtr g = alphaOf(GradientFlag_padU, 100, 8);
    for (int x = 0; x < 100; x++) {
        const int want = x < 10 ? 0 : x >= 74 ? 255 : 4 * (x - 10);
        ASSERT_NEAR(at(g.get(), x, 3), want, 1) << x;
    }
}

TEST_F(Gradient, LinearAlongRowsGivesOneColourPerRow)
{
    transform = GfxTransform{0, 4 * 32, 4 * 32, 0, 0, 0};  // u grows with y only
    paint.flags = GradientFlags_type2;
    GfxBitmap* b = nullptr;
    const GfxRect r{0, 0, 50, 40};
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &b, &r, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    for (int row = 0; row < 40; row++) {
        std::uint32_t red = TestBitmap_get(b, 0, row) >> 11;
        for (int x = 1; x < 50; x++) ASSERT_NEAR(static_cast<int>(TestBitmap_get(b, x, row) >> 11), static_cast<int>(red), 1);
    }
    // Red rises upwards (y up) and is flat at the top after the pad.
    EXPECT_GT(TestBitmap_get(b, 0, 20) >> 11, TestBitmap_get(b, 0, 39) >> 11);
    EXPECT_EQ(TestBitmap_get(b, 0, 0) >> 11, 31u);
    GradientFill_releaseColour(&paint, b);
}

TEST_F(Gradient, RadialCentreAndRadius)
{
    transform = around(50, 40, 32);  // exact inverse: the centre lands on a pixel corner
    BitmapPtr fast = alphaOf(GradientFlags_type0, 100, 80);
    BitmapPtr generic = alphaOf(GradientFlag_radial | GradientFlag_reflectU | GradientFlag_reflectV, 100, 80);
    EXPECT_EQ(at(fast.get(), 50, 40), 0);
    EXPECT_EQ(at(generic.get(), 50, 40), 0);
    for (int y = 0; y < 80; y += 3) {
        for (int x = 0; x < 100; x += 3) {
            const double d = std::hypot(x - 50.0, y - 40.0);
            const double want = std::min(255.0, 256 * d / 32);
            ASSERT_NEAR(at(fast.get(), x, y), want, 4) << x << "," << y;
            if (d < 30) {
                ASSERT_NEAR(at(generic.get(), x, y), want, 4) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(at(fast.get(), 99, 79), 255);  // beyond the radius
}

// A turned transform is rotated back about the centre: the circle is the
// same, on the fast path and on the generic path. The translation the
// rotation adds is kept in whole pixels, so the circle may move by one, and
// the distance table is interpolated along other directions.
TEST_F(Gradient, RadialRotatedMatchesUpright)
{
    transform = around(60, 60, 40);
    BitmapPtr upright = alphaOf(GradientFlags_type0, 120, 120);
    transform = around(60, 60, 40, 33);
    BitmapPtr turned = alphaOf(GradientFlags_type0, 120, 120);
    BitmapPtr generic =
        alphaOf(GradientFlag_radial | GradientFlag_reflectU | GradientFlag_reflectV, 120, 120);
    auto nearest = [&](const GfxBitmap* b, int x, int y) {
        int best = 999;
        for (int dy = -1; dy <= 1; dy++) {
            for (int dx = -1; dx <= 1; dx++) best = std::min(best, std::abs(at(b, x + dx, y + dy) - at(upright.get(), x, y)));
        }
        return best;
    };
    for (int y = 24; y < 96; y += 2) {
        for (int x = 24; x < 96; x += 2) {
            ASSERT_LE(nearest(turned.get(), x, y), 6) << x << "," << y;
            ASSERT_LE(nearest(generic.get(), x, y), 6) << x << "," << y;
        }
    }
}

// The square parameter is the larger distance from the gradient's origin,
// mirrored on both sides of it.
TEST_F(Gradient, SquareMeasuresTheLargerDistance)
{
    transform = GfxTransform{4 * 32, 0, 0, 4 * 32, 40, 40};
    BitmapPtr b = alphaOf(GradientFlags_type1, 80, 80);
    for (int d = 0; d < 32; d++) {
        for (int e = 0; e <= d; e++) {
            const int v = at(b.get(), 40 + d, 40 + e);
            ASSERT_NEAR(v, 8 * d, 1) << d << "," << e;
            ASSERT_EQ(at(b.get(), 40 + e, 40 + d), v);
            ASSERT_NEAR(at(b.get(), 40 - d, 40 + e), v, 1);
            ASSERT_NEAR(at(b.get(), 40 + e, 40 - d), v, 1);
        }
    }
}

TEST_F(Gradient, DitherShowsThePatternAndNeverWraps)
{
    for (GfxColour c : {GfxColour_make(255, 255, 255), GfxColour_make(250, 3, 130), GfxColour_make(0, 0, 0)}) {
        BitmapPtr flat = TestBitmap_make(256, 1, PixelFormat_rgba32);
        for (int i = 0; i < 256; i++) TestBitmap_set(flat.get(), i, 0, c);
        paint.ramp = flat.get();
        transform = GfxTransform{4 * 64, 0, 0, 4 * 64, 0, 0};
        paint.flags = GradientFlags_type2;
        GradientPaint fresh = paint;
        fresh.ctx = nullptr;
        GfxBitmap* b = nullptr;
        const GfxRect r{0, 0, 64, 64};
        ASSERT_EQ(GradientFill_colourBitmap(&fresh, &b, &r, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
        BitmapPtr hold(b);
        double sumRed = 0;
        for (int row = 0; row < 64; row++) {
            for (int x = 0; x < 64; x++) {
                const std::uint32_t p = TestBitmap_get(b, x, row);
                const int red = static_cast<int>(p >> 11);
                ASSERT_GE(red, static_cast<int>(c & 0xFF) >> 3);
                ASSERT_LE(red, std::min(31, (static_cast<int>(c & 0xFF) >> 3) + 1));
                // The 32 x 32 pattern repeats.
                ASSERT_EQ(p, TestBitmap_get(b, x % 32, row % 32));
                sumRed += red;
            }
        }
        EXPECT_NEAR(sumRed / 4096 * 255 / 31, static_cast<double>(c & 0xFF), 6);
    }
    paint.ramp = ramp.get();
}

TEST_F(Gradient, TwoColourRampsAndNarrowRamps)
{
    BitmapPtr two = greyRamp(2);  // black transparent to white opaque-ish
    paint.ramp = two.get();
    transform = GfxTransform{4 * 64, 0, 0, 4 * 64, 0, 0};
    BitmapPtr fast = alphaOf(GradientFlags_type2, 64, 4);
    BitmapPtr generic = alphaOf(GradientFlag_padU, 64, 4);
    for (int x = 0; x < 64; x++) {
        ASSERT_NEAR(at(fast.get(), x, 1), 4 * x, 1);
        ASSERT_NEAR(at(generic.get(), x, 1), 4 * x, 1);
    }
    BitmapPtr one = TestBitmap_make(1, 1, PixelFormat_rgba32);
    TestBitmap_set(one.get(), 0, 0, 0xFFFFFFFF);
    paint.ramp = one.get();
    BitmapPtr none = alphaOf(GradientFlag_padU, 16, 4);
    BitmapPtr noneFast = alphaOf(GradientFlags_type2, 16, 4);
    for (int x = 0; x < 16; x++) {
        ASSERT_EQ(at(none.get(), x, 0), 0);
        ASSERT_EQ(at(noneFast.get(), x, 0), 0);
    }
    paint.ramp = ramp.get();
}

TEST_F(Gradient, OtherOutputFormatsAndWorkFormats)
{
    BitmapPtr out = TestBitmap_make(8, 8, PixelFormat_rgba32);
    TestBitmap_set(out.get(), 3, 3, 0x12345678);
    transform = around(4, 4, 4);
    GradientFill_renderRows(out.get(), &transform, 0, 0, ramp.get(), false, false, false);
    EXPECT_EQ(TestBitmap_get(out.get(), 3, 3), 0x12345678u);
    BitmapPtr notWork = TestBitmap_make(8, 8, PixelFormat_rgb565);
    EXPECT_EQ(GradientFill_mapRadial(notWork.get()), Err_gfxBadFormat);
    EXPECT_EQ(GradientFill_mapCoordinates(notWork.get(), &transform, 0, 0, 0, 0, 0, 0), Err_gfxBadFormat);
    EXPECT_EQ(GradientFill_mapRamp565(notWork.get(), ramp.get()), Err_gfxBadFormat);
    GfxBitmap* b = nullptr;
    const GfxRect r{0, 0, 8, 8};
    EXPECT_EQ(GradientFill_colourBitmap(&paint, &b, &r, 0, 0, PixelFormat_rgba32, Fixed_one), Err_gfxBadFormat);
    const GfxRect empty{5, 5, 5, 9};
    EXPECT_EQ(GradientFill_colourBitmap(&paint, &b, &empty, 0, 0, PixelFormat_rgb565, Fixed_one), Err_badArgument);
    EXPECT_EQ(b, nullptr);
}

TEST_F(Gradient, CacheReusesAndPans)
{
    transform = GfxTransform{4 * 64, 0, 0, 4 * 64, 5, 7};
    paint.flags = GradientFlags_type1 & ~GradientFlag_dither;  // a view keeps the dither phase of its source
    GfxBitmap* first = nullptr;
    const GfxRect all{0, 0, 100, 100};
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &first, &all, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    ASSERT_NE(paint.cacheEntry, nullptr);
    EXPECT_EQ(LruStore_usedBytes(&ctx), 100u * 100 * 2);
    GfxBitmap* again = nullptr;
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &again, &all, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    EXPECT_EQ(again, first);  // rendered once
    EXPECT_EQ(paint.cacheEntry->header.pinCount, 2u);
    GradientFill_releaseColour(&paint, again);
    GradientFill_releaseColour(&paint, first);
    EXPECT_EQ(paint.cacheEntry->header.pinCount, 0u);

    // Pan by (3, 4): a view into the cached bitmap, equal to a fresh rendering.
    transform.tx += 3;
    transform.ty += 4;
    const GfxRect part{10, 10, 50, 50};
    GfxBitmap* view = nullptr;
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &view, &part, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    const GradientCacheEntry* e = paint.cacheEntry;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(view->ownsPixels, 0u);
    EXPECT_EQ(view->pixels, e->bitmap->pixels + (100 - 40 - 6) * e->bitmap->stride + 7 * 2);
    GradientPaint fresh = paint;
    fresh.cacheEntry = nullptr;
    fresh.ctx = nullptr;
    GfxBitmap* direct = nullptr;
    ASSERT_EQ(GradientFill_colourBitmap(&fresh, &direct, &part, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    for (int row = 0; row < 40; row++) {
        for (int x = 0; x < 40; x++) ASSERT_EQ(TestBitmap_get(view, x, row), TestBitmap_get(direct, x, row));
    }
    GradientFill_releaseColour(&fresh, direct);
    GradientFill_releaseColour(&paint, view);
    EXPECT_EQ(paint.cacheEntry->header.pinCount, 0u);

    // Outside the cached area: rendered anew and the old entry dropped.
    const GfxRect beyond{90, 90, 120, 120};
    GfxBitmap* fresh2 = nullptr;
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &fresh2, &beyond, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    EXPECT_EQ(LruStore_usedBytes(&ctx), 30u * 30 * 2);
    GradientFill_releaseColour(&paint, fresh2);
}

TEST_F(Gradient, LargerThanTheBudgetRendersEveryTime)
{
    transform = GfxTransform{4 * 64, 0, 0, 4 * 64, 0, 0};
    paint.flags = GradientFlags_type2;
    const GfxRect big{0, 0, 2000, 2000};  // 8 MB of RGB565 against a 6 MB budget
    GfxBitmap* b = nullptr;
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &b, &big, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    EXPECT_EQ(paint.cacheEntry, nullptr);
    GradientFill_releaseColour(&paint, b);  // freed here
    ASSERT_EQ(GradientFill_alphaBitmap(&paint, &b, &big, 0, 0, Fixed_one), 0u);  // 4 MB fits
    EXPECT_NE(paint.cacheEntry, nullptr);
    GradientFill_releaseAlpha(&paint, b);
}

TEST_F(Gradient, EvictionLeavesTheEntryEmpty)
{
    transform = GfxTransform{4 * 64, 0, 0, 4 * 64, 0, 0};
    paint.flags = GradientFlags_type2;
    const GfxRect r{0, 0, 1500, 1000};  // 3 MB each: the second evicts the first
    GfxBitmap* b = nullptr;
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &b, &r, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    GradientFill_releaseColour(&paint, b);
    GradientPaint other = paint;
    other.cacheEntry = nullptr;
    const GfxRect r2{0, 0, 1500, 1100};
    GfxBitmap* b2 = nullptr;
    ASSERT_EQ(GradientFill_colourBitmap(&other, &b2, &r2, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    ASSERT_NE(paint.cacheEntry, nullptr);
    EXPECT_EQ(paint.cacheEntry->bitmap, nullptr);
    EXPECT_EQ(paint.cacheEntry->cached, 0u);
    GradientFill_releaseColour(&other, b2);
    // The evicted paint renders again.
    ASSERT_EQ(GradientFill_colourBitmap(&paint, &b, &r, 0, 0, PixelFormat_rgb565, Fixed_one), 0u);
    ASSERT_NE(paint.cacheEntry, nullptr);
    EXPECT_EQ(paint.cacheEntry->bitmap, b);
    GradientFill_releaseColour(&paint, b);
    GradientCache_drop(other.cacheEntry);
}

// Gfx_draw with the gradient as colour source paints the same pixels as the
// gradient bitmap of the drawn rectangle, and gives the bitmap back.
TEST_F(Gradient, DrawsAsACallbackSource)
{
    transform = GfxTransform{4 * 64, 0, 0, 4 * 64, 8, 0};
    paint.flags = GradientFlags_type2 & ~GradientFlag_dither;
    BitmapPtr canvas = TestBitmap_make(80, 20, PixelFormat_rgb565);
    GfxSurface* surface = nullptr;
    ASSERT_EQ(GfxSurface_createForBitmap(&ctx, &surface, canvas.get()), 0u);
    GradientSource source{&paint, Fixed_one};
    GfxDrawState* st = surface->drawState;
    st->kind = GfxDraw_rectangle;
    st->colourKind = GfxSource_callback;
    st->colourBegin = GradientFill_colourBegin;
    st->colourEnd = GradientFill_colourEnd;
    st->colourData = &source;
    st->opacity = 255;
    const RenderTarget target{surface, nullptr, 0, 0};
    ASSERT_EQ(Gfx_draw(st, nullptr, nullptr, &target), 0u);
    ASSERT_NE(paint.cacheEntry, nullptr);
    EXPECT_EQ(paint.cacheEntry->header.pinCount, 0u);  // given back at end
    const GfxBitmap* want = paint.cacheEntry->bitmap;
    for (int row = 0; row < 20; row++) {
        for (int x = 0; x < 80; x++) ASSERT_EQ(TestBitmap_get(canvas.get(), x, row), TestBitmap_get(want, x, row));
    }
    EXPECT_GT(TestBitmap_get(canvas.get(), 70, 5) >> 11, TestBitmap_get(canvas.get(), 20, 5) >> 11);
    GfxSurface_destroy(surface);
}

}  // namespace
