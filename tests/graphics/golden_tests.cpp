// Golden images: the demo sheet and a sheet of hard shapes drawn by the
// engine, compared with references drawn by cairo from the same description
// (tools/gen/draw_references.py). Tolerance, per pixel the largest channel
// difference d (0-255) after both images are reduced to 8 bits:
//   - the mean of d over the sheet stays below the case's limit (1.5; 2.5
//     for 2 x 2 sampling, whose edges step in quarters), and
//   - at most kOutlierShare of the pixels have d above kOutlier (a quarter
//     of full coverage): edges may differ by sampling, shapes may not.
// On a mismatch NAME-FAILED.png (differences in red) is written beside the
// engine's NAME.png in $NIMBO_TEST_OUTPUT (default /tmp/nimbo-golden).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "tools/nimbo/gfx_sheet.h"

namespace {

constexpr int kOutlier = 64;
constexpr double kOutlierShare = 0.002;

std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string outputDir()
{
    const char* env = std::getenv("NIMBO_TEST_OUTPUT");
    std::string dir = env && *env ? env : "/tmp/nimbo-golden";
    mkdir(dir.c_str(), 0755);
    return dir;
}

struct GoldenCase {
    const char* id;
    const char* sheet;
    const char* reference;
    int level;
    double meanLimit;
};

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, MatchesCairoWithinTolerance)
{
    const GoldenCase& k = GetParam();
    EngineContext ctx;
    ASSERT_EQ(Gfx_init(&ctx), 0u);
    Gfx_setTextEdgeTuning(&ctx, 1.0, 0, 0);  // linear coverage, as cairo's
    const std::string text = readFile(k.sheet);
    ASSERT_FALSE(text.empty()) << k.sheet;
    GfxBitmap* ours = nullptr;
    std::string message;
    ASSERT_EQ(GfxSheet_draw(&ctx, text, k.level, &ours, &message), 0u) << message;
    GfxBitmap* ref = nullptr;
    ASSERT_EQ(GfxBitmap_readPng(&ctx, k.reference, &ref), 0u) << k.reference;
    ASSERT_EQ(ours->width, ref->width);
    ASSERT_EQ(ours->height, ref->height);

    const std::string base = outputDir() + "/" + k.id;
    EXPECT_EQ(GfxBitmap_writePng(&ctx, ours, (base + ".png").c_str()), 0u);
    GfxBitmap* diff = nullptr;
    ASSERT_EQ(GfxBitmap_create(&diff, ours->width, ours->height, PixelFormat_rgb565, 96), 0u);
    double sum = 0;
    long outliers = 0;
    for (int y = 0; y < ours->height; ++y) {
        const auto* o = reinterpret_cast<const std::uint16_t*>(ours->pixels + y * ours->stride);
        const std::uint8_t* r = ref->pixels + y * ref->stride;
        auto* d = reinterpret_cast<std::uint16_t*>(diff->pixels + y * diff->stride);
        for (int x = 0; x < ours->width; ++x) {
            const unsigned p = o[x];
            const int rgb[3] = {static_cast<int>((p >> 11) << 3 | (p >> 13)),
                                static_cast<int>(((p >> 5) & 63) << 2 | ((p >> 9) & 3)),
                                static_cast<int>((p & 31) << 3 | ((p >> 2) & 7))};
            int m = 0;
            for (int c = 0; c < 3; ++c)
                m = std::max(m, std::abs(rgb[c] - r[4 * x + c]));
            sum += m;
            outliers += m > kOutlier;
            d[x] = m > kOutlier ? 0xF800 : (m > 16 ? 0xFD20 : (p & 0xE79C) >> 2 | 0xC618);
        }
    }
    const double pixels = static_cast<double>(ours->width) * ours->height;
    const double mean = sum / pixels, share = static_cast<double>(outliers) / pixels;
    std::printf("[ golden ] %s: mean difference %.3f, %ld pixels beyond %d (%.4f%%)\n", k.id, mean, outliers,
                kOutlier, share * 100);
    const bool ok = mean <= k.meanLimit && share <= kOutlierShare;
    if (!ok) {
        EXPECT_EQ(GfxBitmap_writePng(&ctx, diff, (base + "-FAILED.png").c_str()), 0u);
    }
    EXPECT_LE(mean, k.meanLimit);
    EXPECT_LE(share, kOutlierShare) << "see " << base << "-FAILED.png";
    GfxBitmap_release(diff);
    GfxBitmap_release(ref);
    GfxBitmap_release(ours);
    Gfx_final(&ctx);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, Golden,
    ::testing::Values(
        GoldenCase{"demoSheet", "testdata/graphics/demo-sheet.txt", "testdata/graphics/demo-sheet.cairo.png", -1, 1.5},
        GoldenCase{"shapesLevel1", "testdata/graphics/shapes.txt", "testdata/graphics/shapes.cairo.png", 1, 2.5},
        GoldenCase{"shapesLevel2", "testdata/graphics/shapes.txt", "testdata/graphics/shapes.cairo.png", 2, 1.5},
        GoldenCase{"shapesLevel3", "testdata/graphics/shapes.txt", "testdata/graphics/shapes.cairo.png", 3, 1.5}),
    [](const auto& tc) { return std::string(tc.param.id); });

TEST(PngFile, RefusesBadInputAndRoundTrips)
{
    EngineContext ctx;
    GfxBitmap* b = nullptr;
    EXPECT_EQ(GfxBitmap_readPng(&ctx, "/nonexistent/x.png", &b), Err_vfsCannotOpen);
    EXPECT_EQ(GfxBitmap_readPng(&ctx, "testdata/graphics/shapes.txt", &b), Err_fileBadData);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(GfxBitmap_create(&b, 3, 2, PixelFormat_rgb565, 96), 0u);
    reinterpret_cast<std::uint16_t*>(b->pixels)[1] = 0xF800;
    const std::string path = outputDir() + "/roundtrip.png";
    ASSERT_EQ(GfxBitmap_writePng(&ctx, b, path.c_str()), 0u);
    GfxBitmap* back = nullptr;
    ASSERT_EQ(GfxBitmap_readPng(&ctx, path.c_str(), &back), 0u);
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->pixels[4], 255);  // red of pixel 1
    EXPECT_EQ(back->pixels[5], 0);
    EXPECT_EQ(GfxBitmap_writePng(&ctx, b, "/nonexistent/dir/x.png"), Err_vfsCannotOpen);
    b->format = PixelFormat_argb1555;
    EXPECT_EQ(GfxBitmap_writePng(&ctx, b, path.c_str()), static_cast<ErrorNumber>(Err_gfxBadFormat));
    GfxBitmap_release(back);
    GfxBitmap_release(b);
}

}  // namespace
