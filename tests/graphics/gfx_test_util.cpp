// Helpers of the graphics tests.
#include "tests/graphics/gfx_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Makes, reads and writes test bitmaps and moves 8-bit ones to and from binary PGM files. Pixels
// are found by stored row and stride, whatever the format's size, and a new bitmap is returned in
// an owner that releases it.
BitmapPtr TestBitmap_make(std::int32_t w, std::int32_t h, PixelFormat f)
{
    GfxBitmap* b = nullptr;
    EXPECT_EQ(GfxBitmap_create(&b, w, h, f, 96), 0u);
    return BitmapPtr(b);
}

std::uint32_t TestBitmap_get(const GfxBitmap* b, int x, int r)
{
    // Narrow formats fill only some of the bytes; the others must be zero.
    std::uint32_t v = 0;
    const int bpp = PixelFormat_bytesPerPixel(b->format);
    std::memcpy(&v, b->pixels + static_cast<std::size_t>(r) * b->stride + static_cast<std::size_t>(bpp) * x, bpp);
    return v;
}

void TestBitmap_set(GfxBitmap* b, int x, int r, std::uint32_t v)
{
    const int bpp = PixelFormat_bytesPerPixel(b->format);
    std::memcpy(b->pixels + static_cast<std::size_t>(r) * b->stride + static_cast<std::size_t>(bpp) * x, &v, bpp);
}

std::string Test_tempDir()
{
    std::string tmpl = testing::TempDir() + "gfxXXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* d = mkdtemp(buf.data());
    EXPECT_NE(d, nullptr);
    return d != nullptr ? std::string(d) + "/" : std::string("/tmp/");
}

bool Test_run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

bool Test_writePgm(const std::string& path, const GfxBitmap* b)
{
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << b->width << " " << b->height << "\n255\n";
    for (int r = 0; r < b->height; r++) {
        // Writes width bytes a row, leaving out any stride padding, which suits one-byte pixels
        // only.
        f.write(reinterpret_cast<const char*>(b->pixels + static_cast<std::size_t>(r) * b->stride), b->width);
    }
    return static_cast<bool>(f);
}

BitmapPtr Test_readPgm(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    f >> magic >> w >> h >> max;
    // Skips the single whitespace byte after the header; otherwise every pixel would shift by one.
    f.get();
    if (!f || magic != "P5" || max != 255) return nullptr;
    BitmapPtr b = TestBitmap_make(w, h, PixelFormat_alpha8);
    for (int r = 0; r < h; r++) {
        f.read(reinterpret_cast<char*>(b->pixels + static_cast<std::size_t>(r) * b->stride), w);
    }
    // A file that ends early sets the fail state and gives null.
    return f ? std::move(b) : nullptr;
}
