// Rasteriser internals shared with the drawing entry: the per-operation
// raster state, the set-ups of the shape kinds and the strip generator.
#pragma once

#include <cstdint>

#include "graphics/blit.h"
#include "graphics/gfx.h"

struct GfxSurface;
struct GfxPathGeometry;
struct GfxMaskGeometry;
struct GfxSpanGeometry;
struct GfxMask;
struct GfxSpanList;

struct GfxRasterState {
    GfxSurface* surface;
    std::int32_t kind;       // draw-state kind
    std::int32_t level;      // 0..3
    std::int32_t fillRule;   // 0 non-zero, else even-odd
    std::int32_t plainFill;  // 1: opcode-1 segments are edges; 0: a stroke outline
    GfxRect clip;            // device pixels, narrowed by the set-up
    const GfxMask* mask;     // kind 1, lower-left pixel at (maskX, maskY)
    std::int32_t maskX, maskY;
    const GfxSpanList* spans;  // kind 3, lower-left pixel at (spanX, spanY)
    std::int32_t spanX, spanY;
};

// Row addresses of one strip: the first row is the strip's top row at the
// clip's left edge; each row advances by the strides.
struct GfxStripTarget {
    GfxBlitterClass blitter;
    std::uint8_t* dst;
    std::intptr_t dstStride;
    const std::uint8_t* src;
    std::intptr_t srcStride;
    const std::uint8_t* alpha;
    std::intptr_t alphaStride;
    const std::uint8_t* ramp;
};

// Set-ups: prepare the shape and narrow *clip to it.
[[nodiscard]] ErrorNumber GfxRaster_setupPath(const GfxPathGeometry* geometry, GfxSurface* surface, std::int32_t x,
                                              std::int32_t y, GfxRasterState* state, GfxRect* clip);
[[nodiscard]] ErrorNumber GfxRaster_setupMask(const GfxMaskGeometry* geometry, GfxSurface* surface, std::int32_t x,
                                              std::int32_t y, GfxRasterState* state, GfxRect* clip);
[[nodiscard]] ErrorNumber GfxRaster_setupSpans(const GfxSpanGeometry* geometry, GfxSurface* surface, std::int32_t x,
                                               std::int32_t y, GfxRasterState* state, GfxRect* clip);

// Draws the rows [top - rows, top) (device rows, top row first) of the
// prepared shape through the blitter.
[[nodiscard]] ErrorNumber GfxRaster_generate(GfxRasterState* state, const GfxStripTarget* target, std::int32_t top,
                                             std::int32_t rows);

// The coverage (0..255, before the ramp) of the clip's bottom-left pixel
// sampled with the state's level.
[[nodiscard]] ErrorNumber GfxRaster_coverageAt(GfxRasterState* state, std::uint32_t* coverage);
