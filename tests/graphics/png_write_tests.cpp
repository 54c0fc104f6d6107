// The PNG writer's pieces: pictures cut into several deflate pieces (on the
// engine's workers or on the calling thread) make one valid file, the same
// bytes either way, that libpng and a plain chunk-and-zlib reading both take
// back to the pixels written, at the sizes where a piece ends.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/png_file.h"
#include "platform/context.h"
#include "runtime/task.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"

namespace {

std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t word(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A file read chunk by chunk without libpng: every CRC checked, IHDR
// first and IEND last, the IDAT data inflated by zlib (which checks the
// Adler-32). Empty raw on any fault, told in fault.
struct PlainRead {
    std::uint32_t width = 0, height = 0;
    int colourType = -1;
    int idats = 0;
    std::vector<std::uint8_t> palette, raw;
    std::string fault;
};

PlainRead plainRead(const std::vector<std::uint8_t>& file)
{
    PlainRead r;
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) {
        r.fault = "signature";
        return r;
    }
    std::vector<std::uint8_t> idat;
    std::size_t at = 8;
    bool ended = false;
    while (at + 12 <= file.size() && !ended) {
        const std::uint32_t n = word(&file[at]);
        if (at + 12 + n > file.size()) {
            r.fault = "chunk past the end";
            return r;
        }
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const std::uint8_t* data = &file[at + 8];
        if (crc32(0, &file[at + 4], 4 + n) != word(data + n)) {
            r.fault = "CRC of " + type;
            return r;
        }
        if (at == 8 && type != "IHDR") {
            r.fault = "IHDR not first";
            return r;
        }
        if (type == "IHDR") {
            r.width = word(data);
            r.height = word(data + 4);
            r.colourType = data[9];
        } else if (type == "PLTE") {
            r.palette.assign(data, data + n);
        } else if (type == "IDAT") {
            idat.insert(idat.end(), data, data + n);
            ++r.idats;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + n;
    }
    if (!ended || at != file.size()) {
        r.fault = "no IEND at the end";
        return r;
    }
    const std::size_t channels = r.colourType == 2 ? 3 : 1;
    uLongf size = static_cast<uLongf>((1 + channels * r.width) * r.height);
    r.raw.resize(size + 1);  // room for one more byte: a longer stream shows
    uLongf got = size + 1;
    if (uncompress(r.raw.data(), &got, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || got != size) {
        r.fault = "zlib stream";
        r.raw.clear();
        return r;
    }
    r.raw.resize(size);
    return r;
}

struct Shape {
    int width, height;
    PixelFormat format;
    int colours;     // of a 16-bit picture: at most 256 writes a palette
    int repeat = 1;  // rows in a run of the same row (some differing in their last pixel only)
};

// Pixel (x, y) of a test picture: colours distinct values, in runs of
// varied length so that the compressor finds both matches and literals.
std::uint32_t value(int x, int y, int colours)
{
    const std::uint32_t k = static_cast<std::uint32_t>(x / 3 + y * 7 + (x * y) % 5);
    return k % static_cast<std::uint32_t>(colours);
}

GfxBitmap* makePicture(const Shape& s)
{
    GfxBitmap* b = nullptr;
    if (GfxBitmap_create(&b, s.width, s.height, s.format, 96) != 0)
        return nullptr;
    for (int y = 0; y < s.height; ++y) {
        std::uint8_t* row = b->pixels + std::size_t{b->stride} * static_cast<std::size_t>(y);
        for (int x = 0; x < s.width; ++x) {
            std::uint32_t v = value(x, y / s.repeat, s.colours);
            if (s.repeat > 1 && y % 7 == 6 && x + 1 == s.width)
                v = (v + 1) % static_cast<std::uint32_t>(s.colours);
            if (s.format == PixelFormat_alpha8) {
                row[x] = static_cast<std::uint8_t>(v);
            } else if (s.format == PixelFormat_rgba32) {
                const std::uint32_t c = v * 2654435761u;
                std::memcpy(row + 4 * x, &c, 4);
            } else {
                const auto c = static_cast<std::uint16_t>(v * 40503u);
                std::memcpy(row + 2 * x, &c, 2);
            }
        }
    }
    return b;
}

// The 8-bit RGB a pixel of the picture reads back as.
void expectedRgb(const GfxBitmap* b, int x, int y, std::uint8_t rgb[3])
{
    const std::uint8_t* p = b->pixels + std::size_t{b->stride} * static_cast<std::size_t>(y);
    if (b->format == PixelFormat_alpha8) {
        rgb[0] = rgb[1] = rgb[2] = p[x];
    } else if (b->format == PixelFormat_rgba32) {
        std::memcpy(rgb, p + 4 * x, 3);
    } else {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * x, 2);
        const unsigned r = v >> 11, g = (v >> 5) & 63, bl = v & 31;
        rgb[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
        rgb[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
        rgb[2] = static_cast<std::uint8_t>(bl << 3 | bl >> 2);
    }
}

// Rows a piece holds for a picture of the shape.
int rowsPerPiece(const Shape& s, bool palette)
{
    const std::size_t channels = palette || s.format == PixelFormat_alpha8 ? 1 : 3;
    const std::size_t rowBytes = 1 + channels * static_cast<std::size_t>(s.width);
    return static_cast<int>(std::max<std::size_t>(GfxPng_pieceBytes / rowBytes, 1));
}

class PngPieces : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WorkerPool_create(&workers), 0u); }
    void TearDown() override
    {
        WorkerPool_join(&workers);
        WorkerPool_destroy(&workers);
    }
    EngineContext workers;  // with a worker pool
    EngineContext alone;    // without: every piece on the calling thread
};

TEST_F(PngPieces, EverySizeReadsBackTheSameWithAndWithoutWorkers)
{
    const int rgbRows = rowsPerPiece({1000, 1, PixelFormat_rgb565, 0}, false);
    const int greyRows = rowsPerPiece({3000, 1, PixelFormat_alpha8, 0}, false);
    const Shape shapes[] = {
        {1, 1, PixelFormat_rgb565, 1},
        {4096, 1, PixelFormat_rgb565, 4096},            // one row, RGB
        {1000, rgbRows - 1, PixelFormat_rgb565, 4096},  // one piece, one row short of full
        {1000, rgbRows, PixelFormat_rgb565, 4096},      // exactly one piece
        {1000, rgbRows + 1, PixelFormat_rgb565, 4096},  // a second piece of one row
        {1000, 3 * rgbRows, PixelFormat_rgb565, 4096},  // whole pieces only
        {1000, 9 * rgbRows + 5, PixelFormat_rgb565b, 4096},  // more pieces than workers
        {3000, 2 * greyRows + 1, PixelFormat_alpha8, 256},
        {3000, 2 * greyRows + 1, PixelFormat_rgb565, 200},  // palette
        {700, 400, PixelFormat_rgba32, 100000},
        {3, 200000, PixelFormat_rgb565, 4096},  // very tall and narrow
        // A row bigger than a piece: a piece per row.
        {100000, 4, PixelFormat_rgb565, 4096},
        // Runs of the same row across piece edges, as a page's margins and
        // blank lines, some rows differing from the one above in their last
        // pixel only.
        {1000, 3 * rgbRows + 7, PixelFormat_rgb565, 4096, 13},
        {1000, 3 * rgbRows + 7, PixelFormat_rgb565, 100, 13},
        {500, 1000, PixelFormat_rgba32, 100000, 40},
        {3000, 2 * greyRows + 1, PixelFormat_alpha8, 256, 9},
    };
    const std::string folder = TestOutput_folder() + "/png-pieces";
    std::filesystem::create_directories(folder);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " format " +
                     std::to_string(s.format));
        GfxBitmap* b = makePicture(s);
        ASSERT_NE(b, nullptr);
        const std::string shared = folder + "/workers.png", single = folder + "/alone.png";
        ASSERT_EQ(GfxBitmap_writePng(&workers, b, shared.c_str()), 0u);
        ASSERT_EQ(GfxBitmap_writePng(&alone, b, single.c_str()), 0u);
        const std::vector<std::uint8_t> bytes = fileBytes(shared);
        EXPECT_TRUE(bytes == fileBytes(single)) << "the workers changed the file";

        // Without libpng: chunks, CRCs, one zlib stream, the rows.
        const PlainRead plain = plainRead(bytes);
        ASSERT_EQ(plain.fault, "");
        EXPECT_EQ(plain.width, static_cast<std::uint32_t>(s.width));
        EXPECT_EQ(plain.height, static_cast<std::uint32_t>(s.height));
        const bool palette = plain.colourType == 3;
        EXPECT_EQ(palette, (s.format == PixelFormat_rgb565 || s.format == PixelFormat_rgb565b) && s.colours <= 256);
        const int pieces = (s.height + rowsPerPiece(s, palette) - 1) / rowsPerPiece(s, palette);
        EXPECT_EQ(plain.idats, pieces + 1) << "an IDAT per piece and one for the sum";
        const std::size_t channels = plain.colourType == 2 ? 3 : 1;
        const std::size_t rowBytes = 1 + channels * static_cast<std::size_t>(s.width);
        // Through libpng, into 32-bit pixels.
        GfxBitmap* back = nullptr;
        ASSERT_EQ(GfxBitmap_readPng(&alone, shared.c_str(), &back), 0u);
        ASSERT_EQ(back->width, s.width);
        ASSERT_EQ(back->height, s.height);
        int wrong = 0;
        for (int y = 0; y < s.height && wrong < 5; ++y) {
            const std::uint8_t* raw = &plain.raw[rowBytes * static_cast<std::size_t>(y)];
            if (raw[0] != 0) {
                ADD_FAILURE() << "row " << y << " has filter " << int{raw[0]};
                ++wrong;
            }
            const std::uint8_t* read = back->pixels + std::size_t{back->stride} * static_cast<std::size_t>(y);
            for (int x = 0; x < s.width && wrong < 5; ++x) {
                std::uint8_t want[3], plainRgb[3];
                expectedRgb(b, x, y, want);
                if (palette) {
                    std::memcpy(plainRgb, &plain.palette[3 * std::size_t{raw[1 + x]}], 3);
                } else if (channels == 1) {
                    plainRgb[0] = plainRgb[1] = plainRgb[2] = raw[1 + x];
                } else {
                    std::memcpy(plainRgb, raw + 1 + 3 * x, 3);
                }
                if (std::memcmp(want, plainRgb, 3) != 0 || std::memcmp(want, read + 4 * x, 3) != 0) {
                    ADD_FAILURE() << "pixel " << x << "," << y;
                    ++wrong;
                }
            }
        }
        GfxBitmap_release(back);
        GfxBitmap_release(b);
    }
}

// A write in steps, its pieces compressed by threads of the caller's own
// as well: the same file as one call writes. A start that fails leaves
// nothing to finish.
TEST_F(PngPieces, AWriteHelpedByOtherThreadsWritesTheSameFile)
{
    const Shape s{800, 5 * rowsPerPiece({800, 1, PixelFormat_rgb565, 0}, false) + 3, PixelFormat_rgb565, 4096, 3};
    GfxBitmap* b = makePicture(s);
    ASSERT_NE(b, nullptr);
    const std::string whole = TestOutput_folder() + "/png-steps-whole.png";
    const std::string helped = TestOutput_folder() + "/png-steps-helped.png";
    ASSERT_EQ(GfxBitmap_writePng(&alone, b, whole.c_str()), 0u);
    for (EngineContext* ctx : {&alone, &workers}) {
        std::filesystem::remove(helped);
        GfxPngWrite* write = nullptr;
        ASSERT_EQ(GfxPngWrite_start(ctx, b, helped.c_str(), &write), 0u);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([write] { GfxPngWrite_help(write); });
        for (std::thread& t : threads)
            t.join();
        ASSERT_EQ(GfxPngWrite_finish(write), 0u);
        EXPECT_TRUE(fileBytes(helped) == fileBytes(whole));
    }
    b->format = PixelFormat_argb1555;
    GfxPngWrite* write = reinterpret_cast<GfxPngWrite*>(&b);
    EXPECT_EQ(GfxPngWrite_start(&alone, b, helped.c_str(), &write), static_cast<ErrorNumber>(Err_gfxBadFormat));
    EXPECT_EQ(write, nullptr);
    GfxBitmap_release(b);
}

// A colour met only in the last pixel of a row otherwise like the one above
// still gets its palette entry.
TEST_F(PngPieces, AColourOnlyAtTheEndOfARepeatedRowIsInThePalette)
{
    GfxBitmap* b = nullptr;
    ASSERT_EQ(GfxBitmap_create(&b, 64, 8, PixelFormat_rgb565, 96), 0u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint16_t v = y == 5 && x == 63 ? 0xF800 : 0x001F;
            std::memcpy(b->pixels + y * b->stride + 2 * x, &v, 2);
        }
    const std::string path = TestOutput_folder() + "/png-pieces-last-colour.png";
    ASSERT_EQ(GfxBitmap_writePng(&workers, b, path.c_str()), 0u);
    const PlainRead plain = plainRead(fileBytes(path));
    ASSERT_EQ(plain.fault, "");
    EXPECT_EQ(plain.colourType, 3);
    EXPECT_EQ(plain.palette.size(), 6u);
    GfxBitmap* back = nullptr;
    ASSERT_EQ(GfxBitmap_readPng(&workers, path.c_str(), &back), 0u);
    const std::uint8_t* red = back->pixels + 5 * back->stride + 4 * 63;
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[2], 0);
    GfxBitmap_release(back);
    GfxBitmap_release(b);
}

// Every allocation of a write in several pieces failing in turn, a helper's
// as well as the caller's: the write reports running out of memory and
// leaves the heap as it found it and no file, or, when what failed was a
// helper's task or the palette's table, writes a whole file without it.
TEST_F(PngPieces, AllocationFailuresOnAnyThreadFailCleanly)
{
    const std::string path = TestOutput_folder() + "/png-pieces-alloc.png";
    const Shape s{600, 3 * rowsPerPiece({600, 1, PixelFormat_rgb565, 0}, false) + 2, PixelFormat_rgb565, 4096};
    GfxBitmap* b = makePicture(s);
    ASSERT_NE(b, nullptr);
    const long failed = AllocFailure_loop(
        [&] {
            std::filesystem::remove(path);
            return GfxBitmap_writePng(&workers, b, path.c_str());
        },
        [&](const AllocFailureStep& step) {
            EXPECT_EQ(step.blocksAfter, step.blocksBefore) << "allocation " << step.n;
            if (step.error == Err_none) {
                EXPECT_EQ(plainRead(fileBytes(path)).fault, "") << "allocation " << step.n;
                return;
            }
            EXPECT_EQ(step.error, static_cast<ErrorNumber>(Err_outOfMemory)) << "allocation " << step.n;
            EXPECT_FALSE(std::filesystem::exists(path)) << "allocation " << step.n;
        });
    EXPECT_GE(failed, 8);
    GfxBitmap_release(b);
}

}  // namespace
