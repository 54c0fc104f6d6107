// Scalers against ImageMagick's filters and their own edge cases;
// subsampling, colour transforms and grey conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "graphics/scale.h"
#include "tests/graphics/gfx_test_util.h"

namespace {

// A smooth grey picture with detail on both axes.
BitmapPtr smoothGrey(int w, int h)
{
    BitmapPtr b = TestBitmap_make(w, h, PixelFormat_alpha8);
    for (int r = 0; r < h; r++) {
        for (int x = 0; x < w; x++) {
            // The two waves reach at most 60 and 50 from 128, so values stay within 18 to 238 and
            // need no clamping to fit a byte.
            const double v = 128 + 60 * std::sin(x * 0.21) * std::cos(r * 0.17) + 50 * std::sin((x + 2 * r) * 0.05);
            TestBitmap_set(b.get(), x, r, static_cast<std::uint32_t>(std::lround(v)));
        }
    }
    return b;
}

// Red and blue take the top five bits of the grey, green the top six of its inverse, so channels
// that are swapped or run into each other show up. A grey of 200 gives red and blue 25 and green
// 55 >> 2 = 13.
BitmapPtr toRgb565(const GfxBitmap* grey)
{
    BitmapPtr b = TestBitmap_make(grey->width, grey->height, PixelFormat_rgb565);
    for (int r = 0; r < grey->height; r++) {
        for (int x = 0; x < grey->width; x++) {
            const std::uint32_t v = TestBitmap_get(grey, x, r);
            const std::uint32_t g2 = (255 - v);
            TestBitmap_set(b.get(), x, r, (v >> 3) << 11 | (g2 >> 2) << 5 | (v >> 3));
        }
    }
    return b;
}

struct Diff {
    double mean;
    int max;
};

// Pixels are compared as whole numbers. On grey pictures the result is in grey levels; in formats
// with several channels a step in a high channel weighs more than one in a low channel, so there
// just a maximum of zero has a clear meaning. The casts to int come before the subtraction, as an
// unsigned difference would wrap.
Diff compare(const GfxBitmap* a, const GfxBitmap* b)
{
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->height, b->height);
    double sum = 0;
    int max = 0;
    for (int r = 0; r < a->height; r++) {
        for (int x = 0; x < a->width; x++) {
            const int d = std::abs(static_cast<int>(TestBitmap_get(a, x, r)) - static_cast<int>(TestBitmap_get(b, x, r)));
            sum += d;
            max = d > max ? d : max;
        }
    }
    return {sum / (a->width * a->height), max};
}

using Scaler = ErrorNumber (*)(const GfxBitmap*, std::int32_t, std::int32_t, GfxBitmap*, std::int32_t, std::int32_t);

// One comparison: a sw x sh picture scaled to dw x dh by our scaler and by ImageMagick's named
// filter. The limits bound the mean and the largest difference in grey levels. The id becomes part
// of the test's name, so it must be unique and made of letters, digits and underscores.
struct MagickCase {
    const char* id;
    Scaler scaler;
    const char* filter;
    int sw, sh, dw, dh;
    double meanLimit;
    int maxLimit;
};

class ScaleMagick : public testing::TestWithParam<MagickCase> {};

TEST_P(ScaleMagick, AgreesWithImageMagick)
{
    const MagickCase& c = GetParam();
    // File names are appended to this string as it stands, so it has to end with a separator for
    // the files to land inside the directory.
    const std::string dir = Test_tempDir();
    BitmapPtr src = smoothGrey(c.sw, c.sh);
    ASSERT_TRUE(Test_writePgm(dir + "in.pgm", src.get()));
    // The exclamation mark after the size makes ImageMagick ignore the aspect ratio; without it 40
    // x 30 would be fitted inside 97 x 71 and the sizes could differ from ours. The test needs the
    // convert command to be installed and fails at the next check otherwise.
    const std::string cmd = "convert " + dir + "in.pgm -filter " + c.filter + " -resize " + std::to_string(c.dw) +
                            "x" + std::to_string(c.dh) + "! " + dir + "out.pgm";
    ASSERT_TRUE(Test_run(cmd)) << cmd;
    BitmapPtr want = Test_readPgm(dir + "out.pgm");
    ASSERT_NE(want, nullptr);
    BitmapPtr got = TestBitmap_make(c.dw, c.dh, PixelFormat_alpha8);
    // Offsets of zero and a target as large as the scaled picture ask for the whole picture.
    ASSERT_EQ(c.scaler(src.get(), c.dw, c.dh, got.get(), 0, 0), 0u);
    const Diff d = compare(got.get(), want.get());
    EXPECT_LE(d.mean, c.meanLimit) << c.id;
    EXPECT_LE(d.max, c.maxLimit) << c.id;
}

// The sizes mix whole ratios, such as 64 to 256 and 120 to 40, with uneven ones, such as 40 to 97.
// The tight limits belong to the interpolating enlargers; point sampling gets a loose maximum
// because a neighbouring source pixel may be chosen.
const MagickCase kMagickCases[] = {
    // Point sampling: our error term ties the end pixels together, so a
    // sample may sit one source pixel away from ImageMagick's.
    {"nearest_up", Gfx_scaleNearest, "Point", 40, 30, 97, 71, 3.0, 40},
    {"nearest_down", Gfx_scaleNearest, "Point", 120, 90, 47, 35, 4.0, 40},
    {"mitchell_up", Gfx_scaleFiltered, "Mitchell", 40, 30, 97, 71, 0.6, 3},
    {"mitchell_up_large", Gfx_scaleFiltered, "Mitchell", 64, 48, 256, 192, 0.6, 3},
    // The smooth enlarger's weight is the cubic step, the Hermite filter.
    {"smooth_up", Gfx_scaleSmooth, "Hermite", 40, 30, 97, 71, 0.8, 3},
    // The smooth reducer averages areas.
    {"smooth_down", Gfx_scaleSmooth, "Box", 120, 90, 40, 30, 1.5, 8},
    {"smooth_down_odd", Gfx_scaleSmooth, "Box", 121, 93, 37, 29, 2.5, 16},
};

INSTANTIATE_TEST_SUITE_P(Filters, ScaleMagick, testing::ValuesIn(kMagickCases),
                         [](const testing::TestParamInfo<MagickCase>& i) { return std::string(i.param.id); });

TEST(ScaleNearest, ErrorTermSamplesEndsAndRepeats)
{
    BitmapPtr src = TestBitmap_make(3, 1, PixelFormat_alpha8);
    for (int x = 0; x < 3; x++) TestBitmap_set(src.get(), x, 0, 10 * (x + 1));
    BitmapPtr two = TestBitmap_make(2, 1, PixelFormat_alpha8);
    // From three pixels to two, both ends are kept and the middle value 20 is skipped.
    ASSERT_EQ(Gfx_scaleNearest(src.get(), 2, 1, two.get(), 0, 0), 0u);
    EXPECT_EQ(TestBitmap_get(two.get(), 0, 0), 10u);
    EXPECT_EQ(TestBitmap_get(two.get(), 1, 0), 30u);

    BitmapPtr src2 = TestBitmap_make(2, 1, PixelFormat_alpha8);
    TestBitmap_set(src2.get(), 0, 0, 1);
    TestBitmap_set(src2.get(), 1, 0, 2);
    BitmapPtr three = TestBitmap_make(3, 1, PixelFormat_alpha8);
    // From two pixels to three, the middle sample lies halfway between both and takes the earlier
    // one, giving 1, 1, 2.
    ASSERT_EQ(Gfx_scaleNearest(src2.get(), 3, 1, three.get(), 0, 0), 0u);
    EXPECT_EQ(TestBitmap_get(three.get(), 0, 0), 1u);
    EXPECT_EQ(TestBitmap_get(three.get(), 1, 0), 1u);
    EXPECT_EQ(TestBitmap_get(three.get(), 2, 0), 2u);
}

TEST(ScaleNearest, WindowMatchesTheWholePicture)
{
    BitmapPtr src = toRgb565(smoothGrey(33, 21).get());
    BitmapPtr whole = TestBitmap_make(70, 50, PixelFormat_rgb565);
    BitmapPtr part = TestBitmap_make(20, 15, PixelFormat_rgb565);
    ASSERT_EQ(Gfx_scaleNearest(src.get(), 70, 50, whole.get(), 0, 0), 0u);
    // The last two arguments place the window in the scaled picture: it covers columns 31 to 50
    // and rows 17 to 31. A scaler that began its error term afresh at the window's corner would
    // pick other source pixels than the full run.
    ASSERT_EQ(Gfx_scaleNearest(src.get(), 70, 50, part.get(), 31, 17), 0u);
    for (int r = 0; r < 15; r++) {
        for (int x = 0; x < 20; x++) ASSERT_EQ(TestBitmap_get(part.get(), x, r), TestBitmap_get(whole.get(), x + 31, r + 17));
    }
}

TEST(ScaleNearest, FormatPairs)
{
    BitmapPtr s6 = TestBitmap_make(4, 4, PixelFormat_rgba32);
    BitmapPtr d6 = TestBitmap_make(8, 8, PixelFormat_rgba32);
    BitmapPtr d4 = TestBitmap_make(8, 8, PixelFormat_rgb565);
    // Just the last pixel is set, so finding it at (7, 7) shows that all 32 bits are copied and
    // that the far corner is reached.
    TestBitmap_set(s6.get(), 3, 3, 0x11223344);
    EXPECT_EQ(Gfx_scaleNearest(s6.get(), 8, 8, d6.get(), 0, 0), 0u);
    EXPECT_EQ(TestBitmap_get(d6.get(), 7, 7), 0x11223344u);
    EXPECT_EQ(Gfx_scaleNearest(s6.get(), 8, 8, d4.get(), 0, 0), Err_gfxScaleFormats);
    EXPECT_EQ(Gfx_scaleNearest(s6.get(), 8, 8, d6.get(), 1, 0), Err_badArgument);  // window past the edge
}

TEST(ScaleSmooth, RefusalsAndCorners)
{
    BitmapPtr one = TestBitmap_make(1, 1, PixelFormat_alpha8);
    BitmapPtr out = TestBitmap_make(4, 4, PixelFormat_alpha8);
    EXPECT_EQ(Gfx_scaleSmooth(one.get(), 4, 4, out.get(), 0, 0), Err_gfxScalerRefused);
    BitmapPtr two = TestBitmap_make(2, 2, PixelFormat_alpha8);
    TestBitmap_set(two.get(), 0, 0, 0);
    TestBitmap_set(two.get(), 1, 0, 200);
    TestBitmap_set(two.get(), 0, 1, 100);
    TestBitmap_set(two.get(), 1, 1, 40);
    // The end pixels of source and result coincide, so the four corners must come back exactly,
    // while (1, 1) is a blend and has to lie strictly between the smallest value 0 and the largest
    // 200.
    ASSERT_EQ(Gfx_scaleSmooth(two.get(), 4, 4, out.get(), 0, 0), 0u);
    EXPECT_EQ(TestBitmap_get(out.get(), 0, 0), 0u);
    EXPECT_EQ(TestBitmap_get(out.get(), 3, 0), 200u);
    EXPECT_EQ(TestBitmap_get(out.get(), 0, 3), 100u);
    EXPECT_EQ(TestBitmap_get(out.get(), 3, 3), 40u);
    const std::uint32_t inner = TestBitmap_get(out.get(), 1, 1);
    EXPECT_GT(inner, 0u);
    EXPECT_LT(inner, 200u);
    BitmapPtr mixed = TestBitmap_make(4, 1, PixelFormat_alpha8);
    // Width grows from 2 to 4 while height shrinks from 2 to 1. The smooth scaler refuses to
    // enlarge one axis and reduce the other.
    EXPECT_EQ(Gfx_scaleSmooth(two.get(), 4, 1, mixed.get(), 0, 0), Err_gfxScalerRefused);
    BitmapPtr wrongFormat = TestBitmap_make(4, 4, PixelFormat_rgba32);
    EXPECT_EQ(Gfx_scaleSmooth(two.get(), 4, 4, wrongFormat.get(), 0, 0), Err_gfxScaleFormats);
}

// A flat 16-bit picture stays flat through every 16-bit scaler: the dither
// never carries a channel past its value or wraps it at the top.
TEST(ScaleSmooth, FlatColoursSurviveDithering)
{
    // Besides black, white and each channel alone at its maximum, the list holds the two greys
    // next to the middle: 0x7BEF has channels 15, 31, 15 and 0x8410 has 16, 32, 16. A carry out of
    // the low bits would show at once in the first.
    for (std::uint32_t colour : {0x0000u, 0xFFFFu, 0x8410u, 0xF800u, 0x07E0u, 0x001Fu, 0x7BEFu}) {
        BitmapPtr src = TestBitmap_make(40, 30, PixelFormat_rgb565);
        for (int r = 0; r < 30; r++) {
            for (int x = 0; x < 40; x++) TestBitmap_set(src.get(), x, r, colour);
        }
        BitmapPtr up = TestBitmap_make(90, 70, PixelFormat_rgb565);
        BitmapPtr down = TestBitmap_make(13, 11, PixelFormat_rgb565);
        ASSERT_EQ(Gfx_scaleSmooth(src.get(), 90, 70, up.get(), 0, 0), 0u);
        ASSERT_EQ(Gfx_scaleSmooth(src.get(), 13, 11, down.get(), 0, 0), 0u);
        // The filtered scaler is run on the enlargement alone, as it refuses reductions.
        BitmapPtr filt = TestBitmap_make(90, 70, PixelFormat_rgb565);
        ASSERT_EQ(Gfx_scaleFiltered(src.get(), 90, 70, filt.get(), 0, 0), 0u);
        for (const GfxBitmap* b : {up.get(), down.get(), filt.get()}) {
            for (int r = 0; r < b->height; r++) {
                for (int x = 0; x < b->width; x++) ASSERT_EQ(TestBitmap_get(b, x, r), colour) << std::hex << colour;
            }
        }
    }
}

// Reduction keeps the total intensity of the picture (within rounding).
TEST(ScaleSmooth, ReductionKeepsIntensity)
{
    BitmapPtr src = smoothGrey(300, 200);
    BitmapPtr out = TestBitmap_make(70, 45, PixelFormat_alpha8);
    ASSERT_EQ(Gfx_scaleSmooth(src.get(), 70, 45, out.get(), 0, 0), 0u);
    double a = 0, b = 0;
    for (int r = 0; r < 200; r++) {
        for (int x = 0; x < 300; x++) a += TestBitmap_get(src.get(), x, r);
    }
    for (int r = 0; r < 45; r++) {
        for (int x = 0; x < 70; x++) b += TestBitmap_get(out.get(), x, r);
    }
    // Averages are compared rather than sums, because 60000 source pixels become 3150. The
    // tolerance is 0.3 of a grey level.
    EXPECT_NEAR(a / (300 * 200), b / (70 * 45), 0.3);
}

// The 16-bit reducer and enlarger follow the grey ones channel by channel.
TEST(ScaleSmooth, Rgb565FollowsGrey)
{
    BitmapPtr grey = smoothGrey(120, 90);
    BitmapPtr wide = toRgb565(grey.get());
    // The first size reduces by three and the second enlarges, so both halves of the smooth scaler
    // are covered.
    for (auto [w, h] : {std::pair{40, 30}, std::pair{250, 190}}) {
        BitmapPtr g = TestBitmap_make(w, h, PixelFormat_alpha8);
        BitmapPtr c = TestBitmap_make(w, h, PixelFormat_rgb565);
        ASSERT_EQ(Gfx_scaleSmooth(grey.get(), w, h, g.get(), 0, 0), 0u);
        ASSERT_EQ(Gfx_scaleSmooth(wide.get(), w, h, c.get(), 0, 0), 0u);
        for (int r = 0; r < h; r++) {
            for (int x = 0; x < w; x++) {
                // Red holds the grey itself, green its inverse, so red can be compared directly
                // once stretched from 31 to 255. A grey of 200 is stored as 25 and comes back as
                // 205; one step of five bits is about 8 levels, and the limit of 14 leaves room
                // for that and the dither.
                const int red = static_cast<int>(TestBitmap_get(c.get(), x, r) >> 11) * 255 / 31;
                ASSERT_NEAR(red, static_cast<int>(TestBitmap_get(g.get(), x, r)), 14) << x << "," << r;
            }
        }
    }
}

TEST(ScaleFiltered, Refusals)
{
    BitmapPtr three = TestBitmap_make(3, 3, PixelFormat_alpha8);
    BitmapPtr four = TestBitmap_make(4, 4, PixelFormat_alpha8);
    BitmapPtr out = TestBitmap_make(4, 8, PixelFormat_alpha8);
    BitmapPtr big = TestBitmap_make(8, 8, PixelFormat_alpha8);
    // A 3 x 3 source is refused where the 4 x 4 one below is accepted for the same target, so the
    // source size is the cause.
    EXPECT_EQ(Gfx_scaleFiltered(three.get(), 8, 8, big.get(), 0, 0), Err_gfxScalerRefused);
    // Growing in height alone is not enough: an unchanged width is refused too.
    EXPECT_EQ(Gfx_scaleFiltered(four.get(), 4, 8, out.get(), 0, 0), Err_gfxScalerRefused);
    EXPECT_EQ(Gfx_scaleFiltered(four.get(), 8, 8, big.get(), 0, 0), 0u);
}

TEST(Subsample, AveragesBlocksInPlace)
{
    // Each row has four bytes with three in use. The trailing zeros are padding: counted into the
    // cut block they would pull its average from 8 down to 4.
    std::uint8_t rows[2 * 4] = {10, 20, 7, 0, 30, 41, 9, 0};
    Gfx_subsample8(rows, 4, 3, 2, 1);
    EXPECT_EQ(rows[0], 25);  // (101 + 2) >> 2
    EXPECT_EQ(rows[1], 8);   // the cut block (7, 9)
    // 565: 3 x 3 with factor 2; the bottom row's blocks are cut.
    std::uint16_t px[3 * 4] = {};
    // Each row is alike: red is the column number, green twice that and blue full, so each
    // channel's average can be checked separately. The fourth column is padding.
    for (int i = 0; i < 12; i++) px[i] = static_cast<std::uint16_t>((i % 4) << 11 | (2 * (i % 4)) << 5 | 31);
    Gfx_subsample565(reinterpret_cast<std::uint8_t*>(px), 8, 3, 3, 1);
    // Green sums to 0 + 2 + 0 + 2 and, with 2 added for rounding, also gives 6 >> 2 = 1, while
    // blue stays 31.
    EXPECT_EQ(px[0], static_cast<std::uint16_t>(1 << 11 | 1 << 5 | 31));  // (0+1+0+1+2)/4 rounds to 1 (red)
    // The cut block has two pixels, columns 0 and 1 of the last row: red's average of a half
    // rounds up to 1 and green's is exactly 1.
    EXPECT_EQ(px[8], static_cast<std::uint16_t>(1 << 11 | 1 << 5 | 31));  // row 2 starts where input row 2 did
}

TEST(ColourTransform, IdentityAndOffsets)
{
    BitmapPtr a = TestBitmap_make(16, 16, PixelFormat_alpha8);
    BitmapPtr c = TestBitmap_make(16, 16, PixelFormat_rgb565);
    for (int i = 0; i < 256; i++) {
        TestBitmap_set(a.get(), i % 16, i / 16, i);
        // Multiplying by 257 puts i in both bytes, so the 256 patterns run from 0 to 0xFFFF and
        // vary all three channels.
        TestBitmap_set(c.get(), i % 16, i / 16, static_cast<std::uint32_t>(i * 257));
    }
    BitmapPtr a2 = TestBitmap_make(16, 16, PixelFormat_alpha8);
    BitmapPtr c2 = TestBitmap_make(16, 16, PixelFormat_rgb565);
    // Four factors come first, then four offsets, in 16.16 fixed point, where 0x10000 is one.
    const GfxColourTransform id{0x10000, 0x10000, 0x10000, 0x10000, 0, 0, 0, 0};
    Gfx_applyColourTransform(a2.get(), a.get(), &id);
    Gfx_applyColourTransform(c2.get(), c.get(), &id);
    for (int i = 0; i < 256; i++) {
        ASSERT_EQ(TestBitmap_get(a2.get(), i % 16, i / 16), static_cast<std::uint32_t>(i));
        ASSERT_EQ(TestBitmap_get(c2.get(), i % 16, i / 16), static_cast<std::uint32_t>(i * 257) & 0xFFFF);
    }
    // The 8-bit picture responds to the last offset: 0x8000, a half, adds 128. A value of 100
    // becomes 228, while 200 would reach 328 and is held at 255.
    const GfxColourTransform half{0x10000, 0x10000, 0x10000, 0x10000, 0, 0, 0, 0x8000};
    Gfx_applyColourTransform(a.get(), a.get(), &half);  // in place
    for (int i = 0; i < 256; i++) ASSERT_EQ(TestBitmap_get(a.get(), i % 16, i / 16), std::uint32_t(i + 128 > 255 ? 255 : i + 128));
    // A factor of minus one with an offset of one turns each colour channel c into 1 - c, so the
    // black pixel at (0, 0) becomes white.
    const GfxColourTransform invert{-0x10000, -0x10000, -0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0};
    Gfx_applyColourTransform(c.get(), c.get(), &invert);
    EXPECT_EQ(TestBitmap_get(c.get(), 0, 0), 0xFFFFu);
}

TEST(Grey565, WeightsAndCap)
{
    const std::uint16_t px[4] = {0xFFFF, 0x0000, 0xF800, 0x07E0};
    std::uint8_t out[4];
    // Luma weights scaled so that white comes out near 255.
    Gfx_grey565To8(px, out, 8, 1, 20147, 38903, 7682);
    EXPECT_GE(out[0], 253);
    EXPECT_EQ(out[1], 0);
    // Green's weight of 38903 is larger than red's 20147, so pure green must come out brighter
    // than pure red.
    EXPECT_GT(out[3], out[2]);
    Gfx_grey565To8(px, out, 8, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF);
    EXPECT_EQ(out[0], 255);  // capped, not wrapped
}

TEST(Tables, DitherMatrixAndDistances)
{
    int counts[16] = {};
    const auto* m = Gfx_ditherMatrix();
    for (int r = 0; r < 32; r++) {
        for (int x = 0; x < 32; x++) {
            // Each entry repeats one four-bit value at bits 0, 11 and 21. A value of 5 is
            // therefore stored as 5 + 10240 + 10485760.
            const std::uint32_t v = m[r][x] & 15;
            ASSERT_EQ(m[r][x], v | v << 11 | v << 21);
            counts[v]++;
        }
    }
    // The 1024 entries divide evenly among 16 values, 64 each, so the matrix favours no level.
    for (int c : counts) EXPECT_EQ(c, 64);
    // Entry [16][16] is the centre and one step away counts 1024, so eight steps give 8192.
    const auto* t = Gfx_distanceTable();
    EXPECT_EQ(t[16][16], 0);
    EXPECT_EQ(t[16][0], 16383);  // 16384 capped
    EXPECT_EQ(t[16][8], 8192);
    EXPECT_EQ(t[13][12], 5120);  // 3-4-5
    EXPECT_EQ(t[15][15], 1448);  // floor(1024 x sqrt 2)
}

}  // namespace

namespace {

// Source and target share the format. The id is used as a trace message, not as a test name, so it
// may hold spaces and commas.
struct BlitScaledCase {
    const char* id;
    std::int32_t quality;
    PixelFormat format;
    int sw, sh, dw, dh;
    Scaler chosen;  // the scaler whose picture the quality gives for these sizes
};

BitmapPtr sourceIn(PixelFormat format, int w, int h)
{
    BitmapPtr grey = smoothGrey(w, h);
    if (format == PixelFormat_alpha8)
        return grey;
    if (format == PixelFormat_rgb565)
        return toRgb565(grey.get());
    BitmapPtr b = TestBitmap_make(w, h, format);
    for (int r = 0; r < h; r++)
        for (int x = 0; x < w; x++) {
            const std::uint32_t v = TestBitmap_get(grey.get(), x, r);
            // The three lower bytes are different functions of the grey, so swapped bytes would
            // show: 200 gives 200, 55 and 146.
            TestBitmap_set(b.get(), x, r, 0xFF000000u | v << 16 | (255 - v) << 8 | (v ^ 0x5A));
        }
    return b;
}

}  // namespace

// Gfx_blitScaled's quality picks the scaler (falling back where one
// refuses), and every window of the scaled picture, cut into tiles at odd
// offsets up to its right and bottom edges, holds the very pixels of the
// whole picture there: the dither of the 16-bit results follows the
// position in the scaled picture, not in the window.
TEST(BlitScaled, QualityChoosesTheScalerAndWindowsMatchTheWholePicture)
{
    const BlitScaledCase cases[] = {
        {"nearest 565 up", 0, PixelFormat_rgb565, 33, 21, 70, 50, Gfx_scaleNearest},
        {"nearest grey down", 0, PixelFormat_alpha8, 61, 47, 29, 20, Gfx_scaleNearest},
        {"smooth 565 up", 1, PixelFormat_rgb565, 33, 21, 70, 50, Gfx_scaleSmooth},
        {"smooth 565 down", 1, PixelFormat_rgb565, 61, 47, 29, 20, Gfx_scaleSmooth},
        {"smooth grey down", 1, PixelFormat_alpha8, 61, 47, 29, 20, Gfx_scaleSmooth},
        {"filtered 565 up", 2, PixelFormat_rgb565, 33, 21, 70, 50, Gfx_scaleFiltered},
        {"filtered grey up", 2, PixelFormat_alpha8, 17, 11, 53, 40, Gfx_scaleFiltered},
        // The filtered enlarger refuses a reduction: the smooth scaler draws.
        {"filtered refused, smooth", 2, PixelFormat_rgb565, 61, 47, 29, 20, Gfx_scaleSmooth},
        // Wider but lower: the smooth scaler refuses, the nearest draws.
        {"smooth refused, nearest", 1, PixelFormat_rgb565, 20, 40, 45, 31, Gfx_scaleNearest},
        // Neither specialised scaler takes 32-bit pixels.
        {"32-bit, nearest", 2, PixelFormat_rgba32, 9, 7, 40, 30, Gfx_scaleNearest},
    };
    for (const BlitScaledCase& c : cases) {
        SCOPED_TRACE(c.id);
        BitmapPtr src = sourceIn(c.format, c.sw, c.sh);
        BitmapPtr whole = TestBitmap_make(c.dw, c.dh, c.format);
        BitmapPtr direct = TestBitmap_make(c.dw, c.dh, c.format);
        ASSERT_EQ(Gfx_blitScaled(nullptr, src.get(), c.dw, c.dh, whole.get(), 0, 0, c.quality), 0u);
        ASSERT_EQ(c.chosen(src.get(), c.dw, c.dh, direct.get(), 0, 0), 0u);
        const Diff same = compare(whole.get(), direct.get());
        // The whole picture must first equal the expected scaler's own output; after that it can
        // serve as the reference for every window.
        EXPECT_EQ(same.max, 0);
        for (int tw : {1, 7, 17}) {
            // The tiles are 1 x 3, 7 x 3 and 17 x 13, so their corners fall on odd and even
            // positions alike.
            const int th = tw == 1 ? 3 : tw - 4;
            for (int y = 0; y < c.dh; y += th) {
                for (int x = 0; x < c.dw; x += tw) {
                    // Tiles at the right and bottom edges are cut to fit: in a picture 70 wide,
                    // the tile starting at 68 is 2 wide instead of 17.
                    const int w = std::min(tw, c.dw - x), h = std::min(th, c.dh - y);
                    BitmapPtr part = TestBitmap_make(w, h, c.format);
                    ASSERT_EQ(Gfx_blitScaled(nullptr, src.get(), c.dw, c.dh, part.get(), x, y, c.quality), 0u);
                    for (int r = 0; r < h; r++)
                        for (int k = 0; k < w; k++)
                            ASSERT_EQ(TestBitmap_get(part.get(), k, r), TestBitmap_get(whole.get(), x + k, y + r))
                                << "window " << w << "x" << h << " at " << x << "," << y << " pixel " << k << ","
                                << r;
                }
            }
        }
    }
}

// A pair of formats no scaler takes is the nearest scaler's error.
TEST(BlitScaled, FormatsNoScalerTakesGiveTheGenericScalersError)
{
    BitmapPtr src = sourceIn(PixelFormat_rgb565, 8, 8);
    BitmapPtr dst = TestBitmap_make(16, 16, PixelFormat_alpha8);
    // Both axes double from 8 to 16, sizes that the specialised scalers could enlarge, so the pair
    // of formats is what fails at each quality.
    for (std::int32_t quality : {0, 1, 2})
        EXPECT_EQ(Gfx_blitScaled(nullptr, src.get(), 16, 16, dst.get(), 0, 0, quality), Err_gfxScaleFormats);
}
