// UI images: the size rule, lines in 0x00BBGGRR, copy on write over shared
// and borrowed pixels, the greyed and lightened effects and scaled drawing.
#include <gtest/gtest.h>

#include <cstring>

#include "app/ui/ui_image.h"
#include "graphics/surface.h"
#include "tests/app/ui/ui_test_support.h"
#include "tests/support/alloc_failure.h"

namespace {

// One row of the table: a rule, a size to fit, and the expected scaled size with the amount to cut
// off it. A bound counts only if its flag is set, so bounds without a flag are left at 0.
struct FitCase {
    const char* id;
    std::uint32_t flags;
    std::int32_t minW, minH, maxW, maxH;
    std::int32_t w, h;
    std::int32_t fitW, fitH, cropW, cropH;
};

class UiFitTest : public testing::TestWithParam<FitCase> {};

TEST_P(UiFitTest, FitsAndCrops)
{
    const FitCase& c = GetParam();
    const UiSizeRule rule{c.flags, 0, c.minW, c.minH, c.maxW, c.maxH};
    // Width and height go in as the picture's size and come back as the fitted one. The crops
    // start at -1, so an expected 0 passes only if the function really wrote it.
    std::int32_t w = c.w, h = c.h, cw = -1, ch = -1;
    Bitmap_fitToRule(&rule, &w, &h, &cw, &ch);
    EXPECT_EQ(w, c.fitW);
    EXPECT_EQ(h, c.fitH);
    EXPECT_EQ(cw, c.cropW);
    EXPECT_EQ(ch, c.cropH);
}

constexpr std::uint32_t kMax = UiSizeRule_maxWidth | UiSizeRule_maxHeight;
// A minimum wins over a maximum and the excess is cropped. For minHeightCropsWidth, 400 x 100
// fitted to width 100 would be 25 high, below 50, so it is scaled to 200 x 50 and 100 columns are
// cut. A minimum alone does not enlarge: 30 x 20 stays as it is under a minimum width of 500. An
// empty size comes back unchanged, with no division by its zero width.
INSTANTIATE_TEST_SUITE_P(
    Rules, UiFitTest,
    testing::Values(FitCase{"wideToWidth", kMax, 0, 0, 100, 100, 200, 100, 100, 50, 0, 0},
                    FitCase{"tallToHeight", kMax, 0, 0, 100, 100, 100, 200, 50, 100, 0, 0},
                    FitCase{"smallScaledUp", kMax, 0, 0, 100, 100, 20, 10, 100, 50, 0, 0},
                    FitCase{"minHeightCropsWidth", kMax | UiSizeRule_minHeight, 0, 50, 100, 100, 400, 100, 200, 50,
                            100, 0},
                    FitCase{"minWidthCropsHeight", kMax | UiSizeRule_minWidth, 50, 0, 100, 100, 100, 400, 50, 200, 0,
                            100},
                    FitCase{"noMaximum", UiSizeRule_minWidth, 500, 0, 0, 0, 30, 20, 30, 20, 0, 0},
                    FitCase{"emptySize", kMax, 0, 0, 100, 100, 0, 10, 0, 10, 0, 0}),
    [](const testing::TestParamInfo<FitCase>& p) { return std::string(p.param.id); });

class UiImageTest : public UiEngineTest {
protected:
    // A 565 bitmap of w x h in one colour, and optionally an alpha mask.
    GfxBitmap* solid(std::int32_t w, std::int32_t h, std::uint16_t pixel)
    {
        GfxBitmap* b = nullptr;
        EXPECT_EQ(GfxBitmap_create(&b, w, h, PixelFormat_rgb565, 96), 0u);
        // Rows are found through the stride, which may be larger than 2 * w, so the pixels can't
        // be filled as one run.
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                std::memcpy(b->pixels + y * b->stride + 2 * x, &pixel, 2);
        return b;
    }
    // Pixels set (non-zero) in a 565 bitmap, as (x, y) pairs in row order.
    static std::vector<std::pair<int, int>> setPixels(const GfxBitmap* b)
    {
        // Zero counts as background, so this finds a line only if its colour is not black and the
        // bitmap started out zero.
        std::vector<std::pair<int, int>> out;
        for (int y = 0; y < b->height; ++y)
            for (int x = 0; x < b->width; ++x)
                if (pixelAt(b, x, y) != 0)
                    out.emplace_back(x, y);
        return out;
    }
};

TEST_F(UiImageTest, LinesPlotFromCentreToCentreInBgrColour)
{
    struct Case {
        const char* id;
        std::int32_t x0, y0, x1, y1;
        std::vector<std::pair<int, int>> pixels;
    };
    // Expected pixels are in row order, whatever the direction of the line. In "shallow" y rises
    // by half a pixel per column and halves round up: 0, 0.5, 1, 1.5, 2 give rows 0, 1, 1, 2, 2.
    // "backward" must give the same pixels from the other end. "clipped" keeps columns 0 to 7 of a
    // line running from -2 to 9.
    const Case cases[] = {
        {"point", 5, 5, 5, 5, {{5, 5}}},
        {"diagonalAlongX", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"backward", 4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"steepUp", 1, 3, 2, 0, {{2, 0}, {2, 1}, {1, 2}, {1, 3}}},
        {"clipped", -2, 1, 9, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
    };
    for (const Case& c : cases) {
        GfxBitmap* mask = nullptr;
        ASSERT_EQ(GfxBitmap_create(&mask, 8, 8, PixelFormat_alpha8, 96), 0u);
        UiImage* image = UiImage_create(ctx, solid(8, 8, 0), mask, 0);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(UiImage_drawLine(image, c.x0, c.y0, c.x1, c.y1, 0x0000FF), 0u) << c.id;
        GfxBitmap* colour = nullptr;
        // Asked for again after drawing, because a write may give an image new pixels and leave
        // earlier pointers out of date.
        UiImage_getBitmaps(image, &colour, &mask);
        EXPECT_EQ(setPixels(colour), c.pixels) << c.id;
        for (const auto& [x, y] : c.pixels) {
            EXPECT_EQ(pixelAt(colour, x, y), rgb565(255, 0, 0)) << c.id;  // red in the low byte
            // The line must also become opaque in the mask, or it would be in the colour bitmap
            // without showing.
            EXPECT_EQ(mask->pixels[y * mask->stride + x], 255) << c.id;
        }
        UiImage_free(&image);
    }
    // A picture that is not RGB565 is left alone.
    GfxBitmap* rgba = nullptr;
    ASSERT_EQ(GfxBitmap_create(&rgba, 4, 4, PixelFormat_rgba32, 96), 0u);
    UiImage* other = UiImage_create(ctx, rgba, nullptr, 0);
    EXPECT_EQ(UiImage_drawLine(other, 0, 0, 3, 3, 0xFFFFFF), 0u);
    // Reads 64 bytes in one run, which relies on rows of 4 pixels x 4 bytes having no padding. The
    // call above reports success even though it draws nothing.
    for (int i = 0; i < 4 * 4 * 4; ++i)
        ASSERT_EQ(rgba->pixels[i], 0) << i;
    UiImage_free(&other);
    EXPECT_EQ(other, nullptr);
}

TEST_F(UiImageTest, WritingCopiesSharedAndBorrowedPixelsFirst)
{
    const std::uint16_t blue = rgb565(0, 0, 255);
    GfxBitmap* skinPixels = solid(6, 4, blue);
    // Borrowed pixels are never written or freed through the image.
    UiImage* overSkin = UiImage_create(ctx, skinPixels, nullptr, 1);
    UiImage* clone = UiImage_clone(overSkin);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->canvas, overSkin->canvas);
    EXPECT_EQ(overSkin->canvas->refs, 2);
    // Fill takes red in the high byte, while UiImage_drawLine takes it in the low byte. This first
    // write moves the clone to a canvas of its own, so the count on the shared one drops from 2 to
    // 1.
    ASSERT_EQ(UiImage_fill(clone, 0xFF0000), 0u);
    EXPECT_NE(clone->canvas, overSkin->canvas);
    EXPECT_EQ(overSkin->canvas->refs, 1);
    GfxBitmap* cloneColour = nullptr;
    UiImage_getBitmaps(clone, &cloneColour, nullptr);
    EXPECT_EQ(pixelAt(cloneColour, 5, 3), rgb565(255, 0, 0));
    EXPECT_EQ(pixelAt(skinPixels, 5, 3), blue);
    // A clone made after the first write (its canvas has a surface by now)
    // still gets pixels of its own when it writes.
    UiImage* late = UiImage_clone(clone);
    ASSERT_EQ(UiImage_fill(late, 0x00FF00), 0u);
    EXPECT_EQ(pixelAt(cloneColour, 0, 0), rgb565(255, 0, 0));
    UiImage_free(&late);
    // The first image still borrows the skin's pixels; its own write copies too.
    ASSERT_EQ(UiImage_drawLine(overSkin, 0, 0, 5, 0, 0x00FF00), 0u);
    // By now this image is the only user of its canvas, so a reference count of 1 is not enough to
    // allow writing in place: borrowed pixels must be copied as well.
    EXPECT_EQ(pixelAt(skinPixels, 0, 0), blue);
    // Pasting bitmaps of another format changes nothing of the colour.
    GfxBitmap* wrong = nullptr;
    ASSERT_EQ(GfxBitmap_create(&wrong, 2, 2, PixelFormat_alpha8, 96), 0u);
    ASSERT_EQ(UiImage_pasteBitmaps(clone, wrong, nullptr, 0, 0), 0u);
    EXPECT_EQ(pixelAt(cloneColour, 0, 0), rgb565(255, 0, 0));
    // Only the part that fits is pasted: a 6 x 4 picture at (4, 2) of a 6 x 4 image covers columns
    // 4 and 5 of rows 2 and 3. The clone shares its canvas with nobody here, so it is written in
    // place and cloneColour still points at its pixels.
    ASSERT_EQ(UiImage_pasteBitmaps(clone, skinPixels, nullptr, 4, 2), 0u);
    EXPECT_EQ(pixelAt(cloneColour, 4, 2), blue);
    EXPECT_EQ(pixelAt(cloneColour, 3, 2), rgb565(255, 0, 0));
    GfxBitmap_release(wrong);
    UiImage_free(&clone);
    UiImage_free(&overSkin);
    GfxBitmap_release(skinPixels);
}

TEST_F(UiImageTest, ACopyThatCannotBeMadeLeavesBothImagesAsTheyWere)
{
    UiImage* first = UiImage_create(ctx, solid(5, 5, rgb565(0, 255, 0)), nullptr, 0);
    UiImage* second = UiImage_clone(first);
    // The fill is tried again with different allocations failing. Each failed try must leave the
    // canvas shared with a count of 2, which is also the state the next try starts from.
    AllocFailure_loop(
        [&] {
            const ErrorNumber e = UiImage_fill(second, 0x000000);
            if (e != 0) {
                EXPECT_EQ(second->canvas, first->canvas);
                EXPECT_EQ(first->canvas->refs, 2);
            }
            return e;
        },
        [](const AllocFailureStep& step) {
            if (step.injected) {
                EXPECT_EQ(step.error, 1u) << "failing allocation " << step.n;
            }
        },
        AllocFailureOptions{100, false, true});
    GfxBitmap* a = nullptr;
    GfxBitmap* b = nullptr;
    UiImage_getBitmaps(first, &a, nullptr);
    UiImage_getBitmaps(second, &b, nullptr);
    EXPECT_EQ(pixelAt(a, 2, 2), rgb565(0, 255, 0));
    // Black here shows that the loop ended with a fill that succeeded, while the first image
    // stayed green.
    EXPECT_EQ(pixelAt(b, 2, 2), 0);
    UiImage_free(&first);
    UiImage_free(&second);
}

// What an image change callback saw: the flags at the time of the call.
void recordFlags(UiImage* image, void* arg)
{
    // Storing the flags instead of a count shows both how often the callback ran and whether it
    // ran before or after the new value was stored.
    static_cast<std::vector<std::uint32_t>*>(arg)->push_back(image->flags);
}

TEST_F(UiImageTest, EffectsAndScaleChangeTheDrawingAndTellTheOwnerOnce)
{
    const std::uint16_t orange = rgb565(240, 120, 40);
    UiImage* image = UiImage_create(ctx, solid(4, 4, orange), nullptr, 0);
    std::vector<std::uint32_t> seen;
    UiImage_setChangeCallback(image, recordFlags, &seen);
    UiImage_setFlags(image, UiImageFlag_greyed);
    // This call and the next two change nothing: the flag is already set, the other one is already
    // clear, and 0x10000 is the scale 1 the image already has. None of them may reach the
    // callback.
    UiImage_setFlags(image, UiImageFlag_greyed);
    UiImage_clearFlags(image, UiImageFlag_lightened);
    UiImage_setScale(image, 0x10000, 0x10000);
    EXPECT_EQ(seen, std::vector<std::uint32_t>{0});  // before the store, once
    UiImage_clearFlags(image, UiImageFlag_greyed);

    UiToneSet* tones = UiToneSet_create(ctx);
    ASSERT_NE(tones, nullptr);
    UiElement* pane = makePane(nullptr, 0, 0, 16, 8);
    (void)pane;
    GfxBitmap* target = paneBitmap();
    GfxSurface* surface = nullptr;
    ASSERT_EQ(GfxSurface_createForBitmap(ctx, &surface, target), 0u);
    // Draws the 4 x 4 picture with exactly the given effect and returns a pixel from inside it.
    // Calls at x = 0, 4, 8 and 12 fill the 16 wide target side by side, so no result covers
    // another.
    auto drawAt = [&](std::uint32_t flags, const UiToneSet* t, std::int32_t x) {
        // Clears both effect bits first, because setting flags adds to those left by the call
        // before.
        UiImage_clearFlags(image, 3);
        UiImage_setFlags(image, flags);
        EXPECT_EQ(UiImage_draw(t, image, surface, nullptr, x, 0), 0u);
        return pixelAt(target, x + 1, 1);
    };
    const std::uint16_t plain = drawAt(0, tones, 0);
    const std::uint16_t greyed = drawAt(UiImageFlag_greyed, tones, 4);
    const std::uint16_t lightened = drawAt(UiImageFlag_lightened, tones, 8);
    // Without a tone set the greyed flag has no effect and the picture is drawn plain.
    const std::uint16_t noTones = drawAt(UiImageFlag_greyed, nullptr, 12);
    EXPECT_EQ(plain, orange);
    EXPECT_EQ(noTones, orange);
    // Green has 6 bits in RGB565; shifting by 6 instead of 5 drops its lowest one, so all three
    // channels compare on a scale of 0 to 31. Grey then means channels at most one step apart.
    const int gr = greyed >> 11, gg = (greyed >> 6) & 31, gb = greyed & 31;
    EXPECT_LE(std::abs(gr - gg), 1);
    EXPECT_LE(std::abs(gg - gb), 1);
    EXPECT_LT(gr, 240 >> 3);
    EXPECT_GT(lightened & 31, orange & 31);
    EXPECT_GT((lightened >> 5) & 63, (orange >> 5) & 63);

    // Twice the size: the picture covers 8 x 8 from its corner, unclipped by
    // its own size, and hit tests at its drawn size.
    std::memset(target->pixels, 0, static_cast<std::size_t>(target->stride) * target->height);
    UiImage_clearFlags(image, 3);
    UiImage_setScale(image, 0x20000, 0x20000);
    EXPECT_EQ(UiImage_draw(tones, image, surface, nullptr, 2, 0), 0u);
    // Drawn at x = 2 and 8 wide, the picture ends at column 9, so columns 1 and 10 must stay
    // empty.
    EXPECT_EQ(pixelAt(target, 9, 7), orange);
    EXPECT_EQ(pixelAt(target, 10, 7), 0);
    EXPECT_EQ(pixelAt(target, 1, 0), 0);
    // Hit testing counts from the picture's own corner, not from where it was last drawn: 0 to 7
    // are inside at twice the size and 8 is outside.
    EXPECT_EQ(UiImage_hitTest(image, 7, 7), 1);
    EXPECT_EQ(UiImage_hitTest(image, 8, 0), 0);
    // A clip narrows the scaled drawing too.
    std::memset(target->pixels, 0, static_cast<std::size_t>(target->stride) * target->height);
    const GfxRect clip{0, 0, 4, 8};  // surface pixels, y upward
    EXPECT_EQ(UiImage_draw(tones, image, surface, &clip, 0, 0), 0u);
    EXPECT_EQ(pixelAt(target, 3, 3), orange);
    EXPECT_EQ(pixelAt(target, 4, 3), 0);

    GfxSurface_destroy(surface);
    UiToneSet_free(tones);
    UiImage_free(&image);
}

TEST_F(UiImageTest, ScaledCopiesFollowTheRule)
{
    UiImage* image = UiImage_create(ctx, solid(40, 10, rgb565(10, 20, 30)), nullptr, 0);
    // Starts as a bogus non-null pointer, so the null check below proves that a null image makes
    // the call store null.
    UiImage* copy = reinterpret_cast<UiImage*>(1);
    const UiSizeRule rule{kMax | UiSizeRule_minHeight, 0, 0, 8, 20, 20};
    // A missing rule is an error, but a missing image is not: the next call returns 0.
    EXPECT_EQ(UiImage_scaledCopy(image, &copy, nullptr), 5376u);
    EXPECT_EQ(UiImage_scaledCopy(nullptr, &copy, &rule), 0u);
    EXPECT_EQ(copy, nullptr);
    ASSERT_EQ(UiImage_scaledCopy(image, &copy, &rule), 0u);
    // 40 x 10 to width 20 gives height 5, below 8: scaled to 32 x 8, cut to 20 x 8.
    EXPECT_EQ(copy->width, 20);
    EXPECT_EQ(copy->height, 8);
    UiImage_free(&copy);
    GfxBitmap* empty = nullptr;
    ASSERT_EQ(GfxBitmap_create(&empty, 0, 4, PixelFormat_rgb565, 96), 0u);
    GfxBitmap* out = nullptr;
    // A picture with no width can't be scaled, and it is refused with an error code of its own.
    EXPECT_EQ(Bitmap_scaledCopy(ctx, empty, &out, &rule), 5396u);
    GfxBitmap_release(empty);
    UiImage_free(&image);
}

}  // namespace
