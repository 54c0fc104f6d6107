// Golden images: the demo sheet and a sheet of hard shapes drawn by the
// engine, compared with references drawn by cairo from the same description
// (tools/gen/draw_references.py). Tolerance, per pixel the largest channel
// difference d (0-255) after both images are reduced to 8 bits:
//   - the mean of d over the sheet stays below the case's limit (1.5; 2.5
//     for 2 x 2 sampling, whose edges step in quarters), and
//   - at most kOutlierShare of the pixels have d above kOutlier (a quarter
//     of full coverage): edges may differ by sampling, shapes may not.
// On a mismatch NAME-FAILED.png (differences in red) is written beside the
// engine's NAME.png in the build tree's test output folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "platform/context.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"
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

// The RGB565 bitmap as 8-bit RGB, each channel widened by repeating its
// high bits.
TestImage rgbOf(const GfxBitmap* b)
{
    TestImage image;
    image.width = b->width;
    image.height = b->height;
    image.rgb.resize(static_cast<std::size_t>(b->width) * b->height * 3);
    std::uint8_t* out = image.rgb.data();
    for (int y = 0; y < b->height; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(b->pixels + y * b->stride);
        for (int x = 0; x < b->width; ++x) {
            const unsigned p = row[x];
            *out++ = static_cast<std::uint8_t>((p >> 11) << 3 | (p >> 13));
            *out++ = static_cast<std::uint8_t>(((p >> 5) & 63) << 2 | ((p >> 9) & 3));
            *out++ = static_cast<std::uint8_t>((p & 31) << 3 | ((p >> 2) & 7));
        }
    }
    return image;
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
    ASSERT_EQ(ours->format, PixelFormat_rgb565);
    // The references are cairo's drawings: never rewritten from ours.
    EXPECT_TRUE(Golden_compare(k.id, rgbOf(ours), k.reference, {k.meanLimit, kOutlier, kOutlierShare}, false));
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
    const std::string path = TestOutput_folder() + "/roundtrip.png";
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

// Every 5- and 6-bit channel value widens to 8 bits with its high bits
// repeated, and 32-bit and grey rows keep their bytes, through a write and a
// read back.
TEST(PngFile, RowsKeepEveryChannelValue)
{
    EngineContext ctx;
    const std::string path = TestOutput_folder() + "/channels.png";
    struct Case {
        PixelFormat format;
        int bytes;
    } cases[] = {{PixelFormat_rgb565, 2}, {PixelFormat_rgba32, 4}, {PixelFormat_alpha8, 1}};
    for (const Case& c : cases) {
        GfxBitmap* b = nullptr;
        ASSERT_EQ(GfxBitmap_create(&b, 64, 2, c.format, 96), 0u);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 64; ++x) {
                std::uint8_t* p = b->pixels + y * b->stride + x * c.bytes;
                const unsigned v = static_cast<unsigned>(x + 64 * y);
                if (c.format == PixelFormat_rgb565) {
                    const std::uint16_t word = static_cast<std::uint16_t>(((v & 31) << 11) | (x << 5) | (31 - (v & 31)));
                    std::memcpy(p, &word, 2);
                } else {
                    for (int k = 0; k < c.bytes; ++k)
                        p[k] = static_cast<std::uint8_t>(v * 3 + 85 * k);
                }
            }
        }
        ASSERT_EQ(GfxBitmap_writePng(&ctx, b, path.c_str()), 0u);
        GfxBitmap* back = nullptr;
        ASSERT_EQ(GfxBitmap_readPng(&ctx, path.c_str(), &back), 0u);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 64; ++x) {
                const std::uint8_t* got = back->pixels + y * back->stride + x * 4;
                const unsigned v = static_cast<unsigned>(x + 64 * y);
                unsigned want[3];
                if (c.format == PixelFormat_rgb565) {
                    const unsigned r = v & 31, g = static_cast<unsigned>(x), bl = 31 - (v & 31);
                    want[0] = r << 3 | r >> 2;
                    want[1] = g << 2 | g >> 4;
                    want[2] = bl << 3 | bl >> 2;
                } else {
                    for (int k = 0; k < 3; ++k)
                        want[k] = (v * 3 + 85 * (c.format == PixelFormat_alpha8 ? 0 : k)) & 255;
                }
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(got[k], want[k]) << "format " << c.format << " pixel " << x << "," << y << " channel " << k;
            }
        }
        GfxBitmap_release(back);
        GfxBitmap_release(b);
    }
}

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 16-bit bitmap of 64 x 8 pixels in n colours, pixel k in colour k % n.
GfxBitmap* coloured565(int n)
{
    GfxBitmap* b = nullptr;
    if (GfxBitmap_create(&b, 64, 8, PixelFormat_rgb565, 96) != 0)
        return nullptr;
    for (int k = 0; k < 64 * 8; ++k) {
        const auto v = static_cast<std::uint16_t>((k % n) * 251);
        std::memcpy(b->pixels + (k / 64) * b->stride + (k % 64) * 2, &v, 2);
    }
    return b;
}

// A 16-bit picture of at most 256 colours is written with a palette, one of
// more colours as RGB; either reads back (through libpng) as the same
// pixels.
TEST(PngFile, PalettedAndRgbFilesReadBackTheSamePixels)
{
    EngineContext ctx;
    const std::string path = TestOutput_folder() + "/colours.png";
    struct Case {
        int colours;
        int colourType;  // of the IHDR chunk: 3 palette, 2 RGB
    } cases[] = {{1, 3}, {2, 3}, {256, 3}, {257, 2}, {512, 2}};
    for (const Case& c : cases) {
        GfxBitmap* b = coloured565(c.colours);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(GfxBitmap_writePng(&ctx, b, path.c_str()), 0u);
        const std::vector<std::uint8_t> bytes = fileBytes(path);
        ASSERT_GT(bytes.size(), 26u);
        EXPECT_EQ(bytes[25], c.colourType) << c.colours << " colours";
        GfxBitmap* back = nullptr;
        ASSERT_EQ(GfxBitmap_readPng(&ctx, path.c_str(), &back), 0u);
        for (int k = 0; k < 64 * 8; ++k) {
            std::uint16_t v;
            std::memcpy(&v, b->pixels + (k / 64) * b->stride + (k % 64) * 2, 2);
            const std::uint8_t* got = back->pixels + (k / 64) * back->stride + (k % 64) * 4;
            const unsigned r = v >> 11, g = (v >> 5) & 63, bl = v & 31;
            ASSERT_EQ(got[0], r << 3 | r >> 2) << c.colours << " colours, pixel " << k;
            ASSERT_EQ(got[1], g << 2 | g >> 4) << c.colours << " colours, pixel " << k;
            ASSERT_EQ(got[2], bl << 3 | bl >> 2) << c.colours << " colours, pixel " << k;
        }
        GfxBitmap_release(back);
        GfxBitmap_release(b);
    }
}

// A write that fails part of the way (here the file size limit of the
// process) reports the failure and leaves no partial file: neither under
// the output's name, where an older file stays whole, nor beside it.
TEST(PngFile, AFailedWriteLeavesNoPartialFile)
{
    EngineContext ctx;
    const std::string folder = TestOutput_folder() + "/failed-write";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/page.png";
    GfxBitmap* b = nullptr;
    ASSERT_EQ(GfxBitmap_create(&b, 512, 512, PixelFormat_rgb565, 96), 0u);
    std::uint32_t seed = 1;
    for (int i = 0; i < 512 * 512 * 2; ++i) {
        seed = seed * 1103515245u + 12345u;
        b->pixels[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    { std::ofstream older(path, std::ios::binary); older << "older"; }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const ErrorNumber written = GfxBitmap_writePng(&ctx, b, path.c_str());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(written, static_cast<ErrorNumber>(Err_fileWrite));
    EXPECT_EQ(readFile(path.c_str()), "older");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left beside the output";
    // Without the limit the same write replaces the older file.
    ASSERT_EQ(GfxBitmap_writePng(&ctx, b, path.c_str()), 0u);
    EXPECT_GT(fileBytes(path).size(), 4096u);
    GfxBitmap_release(b);
}

// Every engine allocation of a write failing in turn: the write reports
// running out of memory and leaves the heap as it found it and no file, or,
// when the palette's table is what failed, writes the picture as RGB.
TEST(PngFile, AllocationFailuresFailCleanlyOrFallBackToRgb)
{
    EngineContext ctx;
    const std::string path = TestOutput_folder() + "/alloc-failure.png";
    GfxBitmap* b = coloured565(40);
    ASSERT_NE(b, nullptr);
    const long failed = AllocFailure_loop(
        [&] {
            std::filesystem::remove(path);
            return GfxBitmap_writePng(&ctx, b, path.c_str());
        },
        [&](const AllocFailureStep& step) {
            EXPECT_EQ(step.blocksAfter, step.blocksBefore) << "allocation " << step.n;
            if (step.error == Err_none) {
                const std::vector<std::uint8_t> bytes = fileBytes(path);
                ASSERT_GT(bytes.size(), 26u) << "allocation " << step.n;
                if (step.injected) {
                    EXPECT_EQ(bytes[25], 2) << "allocation " << step.n << ": only the palette may fall back";
                }
                return;
            }
            EXPECT_EQ(step.error, static_cast<ErrorNumber>(Err_outOfMemory)) << "allocation " << step.n;
            EXPECT_FALSE(std::filesystem::exists(path)) << "allocation " << step.n;
        });
    EXPECT_GE(failed, 3);
    GfxBitmap_release(b);
}

}  // namespace
