// Helpers of the graphics tests: bitmap ownership and PGM files for
// ImageMagick (golden images are in tests/support/golden.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "tests/support/guards.h"

using BitmapPtr = TestOwned<GfxBitmap, GfxBitmap_release>;

// A new zeroed bitmap (test failure when it cannot be made).
BitmapPtr TestBitmap_make(std::int32_t w, std::int32_t h, PixelFormat f);
// Pixel at column x of stored row r, of any format.
std::uint32_t TestBitmap_get(const GfxBitmap* b, int x, int r);
void TestBitmap_set(GfxBitmap* b, int x, int r, std::uint32_t v);

// A fresh directory under the test temporary directory.
std::string Test_tempDir();
// Runs a shell command; true when it exited 0.
bool Test_run(const std::string& command);

// 8-bit grey files (binary PGM) of a format-0 bitmap.
bool Test_writePgm(const std::string& path, const GfxBitmap* b);
BitmapPtr Test_readPgm(const std::string& path);
