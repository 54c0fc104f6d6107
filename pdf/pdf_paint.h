// Painting a PDF page into the document: what the content interpreter
// paints becomes children of the page node in paint order (style nodes
// that change one property for what follows, graphic items holding
// batches of recorded paths, clip nodes that open and close like
// brackets), with caches that keep repeated style nodes out.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct GfxPath;
struct ImageHandle;
struct PdfDoc;
struct PdfInterp;

// Fill rules of a paint.
enum : int {
    PdfPaint_nonZero = 198,
    PdfPaint_evenOdd = 199,
};

// The page's opening style nodes (engine properties 137 "hidden" and 138).
[[nodiscard]] ErrorNumber PdfPaint_setupPage(PdfDoc* doc, PdfInterp* interp);
// The recorded paths, when there are any, as a graphic item under the page
// at position (0, 0); the builder is emptied also after a failure.
[[nodiscard]] ErrorNumber PdfPaint_flushPaths(PdfDoc* doc, PdfInterp* interp);
// A position style node (x, y), unless the last one was the same.
[[nodiscard]] ErrorNumber PdfPaint_position(PdfDoc* doc, PdfInterp* interp, std::int32_t x, std::int32_t y);
// Paints the current path (stroked and/or filled with rule) into the
// batch and empties it; a pending clip is opened afterwards with a copy of
// the path as it was. n paints neither.
[[nodiscard]] ErrorNumber PdfPaint_path(PdfDoc* doc, PdfInterp* interp, bool stroke, bool fill, int rule);
// Opens a clip with path (taken in every case) by the pending clip mode,
// which is reset; the current state's clip count grows on success. 7251
// for a missing path.
[[nodiscard]] ErrorNumber PdfPaint_openClip(PdfDoc* doc, PdfInterp* interp, GfxPath* path);
// Closes the clips the current graphics state opened, one clip-end node
// each, after flushing the paths drawn inside them.
[[nodiscard]] ErrorNumber PdfPaint_closeClips(PdfDoc* doc, PdfInterp* interp);
// A transform style node for what follows (the six 16.16 words, or none
// when disabled), unless it is the one in force.
[[nodiscard]] ErrorNumber PdfPaint_transform(PdfDoc* doc, PdfInterp* interp, bool enabled, const std::int32_t words[6]);
// Paints an image of width x height pixels onto the unit square of the
// current transform: an image node that owns image from then on (released
// on any failure before it).
[[nodiscard]] ErrorNumber PdfPaint_image(PdfDoc* doc, PdfInterp* interp, ImageHandle* image, std::int32_t width,
                                         std::int32_t height);
// Flushes what is pending at the end of the page.
[[nodiscard]] ErrorNumber PdfPaint_finish(PdfDoc* doc, PdfInterp* interp);
