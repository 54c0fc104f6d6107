// PNG files of bitmaps through libpng: the writer for the demo sheet and
// test outputs, and a reader for reference images.
#pragma once

#include "graphics/bitmap.h"

struct EngineContext;

// Writes a format 0, 4 or 6 bitmap as an 8-bit RGB (grey for format 0) PNG
// file. 264 for other formats, 780 when the file cannot be created, 783 when
// writing fails.
[[nodiscard]] ErrorNumber GfxBitmap_writePng(EngineContext* ctx, const GfxBitmap* bitmap, const char* path);
// Reads a PNG file into a new format-6 bitmap (alpha 255 when the file has
// none). 780 when the file cannot be opened, 784 when it is not a readable
// PNG, 273 for sizes beyond GfxBitmap_maxPixels, 1 when out of memory.
[[nodiscard]] ErrorNumber GfxBitmap_readPng(EngineContext* ctx, const char* path, GfxBitmap** out);
