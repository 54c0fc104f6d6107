// PNG files of bitmaps through libpng: the writer for the demo sheet and
// test outputs, and a reader for reference images.
#pragma once

#include "graphics/bitmap.h"

struct EngineContext;
struct png_struct_def;

// Writes a format 0, 4 or 6 bitmap as an 8-bit RGB (grey for format 0) PNG
// file. 264 for other formats, 780 when the file cannot be created, 783 when
// writing fails.
[[nodiscard]] ErrorNumber GfxBitmap_writePng(EngineContext* ctx, const GfxBitmap* bitmap, const char* path);
// Reads a PNG file into a new format-6 bitmap (alpha 255 when the file has
// none). 780 when the file cannot be opened, 784 when it is not a readable
// PNG, 273 for sizes beyond GfxBitmap_maxPixels, 1 when out of memory.
[[nodiscard]] ErrorNumber GfxBitmap_readPng(EngineContext* ctx, const char* path, GfxBitmap** out);

// Sets a libpng writer to the settings every PNG this program writes uses:
// rows unfiltered and deflate at level 3. Rendered pages (flat colours and
// text) come out smaller than with libpng's per-row filter choice and level
// 6, and several times faster; the choice is what dominated writing a
// rendered page.
void GfxPng_setFastWrite(png_struct_def* png);
