// PNG files of bitmaps: the writer for rendered pages, the demo sheet and
// test outputs (its own chunks over zlib), and a reader for reference
// images (libpng).
#pragma once

#include <cstddef>

#include "graphics/bitmap.h"

struct EngineContext;
struct png_struct_def;

// Writes a format 0, 2, 4 or 6 bitmap as an 8-bit PNG file: grey for format
// 0, a palette for a 16-bit bitmap of at most 256 colours, RGB otherwise
// (the pixels read back are the same either way), rows unfiltered, deflate
// at level 1. The rows are compressed in pieces of about GfxPng_pieceBytes,
// in parallel on the engine's workers when ctx has them (the bytes of the
// file are the same either way). The file is written whole or not at all:
// a failure leaves no partial file under its name. 264 for other formats,
// 780 when the file cannot be created, 783 when writing fails, 1 when out
// of memory.
constexpr std::size_t GfxPng_pieceBytes = 256 * 1024;
[[nodiscard]] ErrorNumber GfxBitmap_writePng(EngineContext* ctx, const GfxBitmap* bitmap, const char* path);
// A write of GfxBitmap_writePng in three steps, so that other threads can
// help with it: one thread starts it (the pieces cut, the helpers asked
// for), any thread may help compress its pieces (help returns when none is
// left to take), and the starter finishes it once every help call has
// returned (its own share, the helpers waited for, the file written, the
// record freed). The bitmap and the path stay as they are until the end.
// start fails as GfxBitmap_writePng does, with nothing to finish; finish
// gives the write's error.
struct GfxPngWrite;
[[nodiscard]] ErrorNumber GfxPngWrite_start(EngineContext* ctx, const GfxBitmap* bitmap, const char* path,
                                            GfxPngWrite** out);
void GfxPngWrite_help(GfxPngWrite* write);
[[nodiscard]] ErrorNumber GfxPngWrite_finish(GfxPngWrite* write);
// Reads a PNG file into a new format-6 bitmap (alpha 255 when the file has
// none). 780 when the file cannot be opened, 784 when it is not a readable
// PNG, 273 for sizes beyond GfxBitmap_maxPixels, 1 when out of memory.
[[nodiscard]] ErrorNumber GfxBitmap_readPng(EngineContext* ctx, const char* path, GfxBitmap** out);

// Sets a libpng writer to the settings every PNG this program writes uses:
// rows unfiltered and deflate at level 1. A rendered page (flat colours and
// text) is written about a sixth faster than at level 3 for a tenth more
// bytes; the row filters, run-length and filtered strategies were each
// slower for such pictures and, but for the filter choice per row, larger.
void GfxPng_setFastWrite(png_struct_def* png);
