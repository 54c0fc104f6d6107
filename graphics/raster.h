// The anti-aliasing rasteriser's records: run-coded coverage masks and
// prepared span lists, built from path operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/gfx.h"

struct GfxSurface;
struct GfxPathGeometry;

// Run header kinds (bits 13-14) and the last-run bit (15).
enum : std::uint16_t {
    GfxMaskRun_full = 0 << 13,
    GfxMaskRun_empty = 1 << 13,
    GfxMaskRun_literal = 2 << 13,
    GfxMaskRun_single = 3 << 13,
    GfxMaskRun_last = 1 << 15,
};
constexpr std::int32_t GfxMask_emptyRow = static_cast<std::int32_t>(0x80000000u);
constexpr std::uint32_t GfxMask_notHitTestable = 0x80000000u;

// A coverage mask: rows of run-coded coverage, top row first.
struct GfxMask {
    std::uint16_t width, height;
    std::int16_t x, y;          // lower-left pixel relative to the drawing position
    std::uint32_t resolution;   // dpi it was built for; bit 31: not hit-testable
    std::int32_t* rows;         // byte offset of each row's runs; negative: empty row
    std::uint32_t rowsSize;     // 4 x height
    std::uint8_t* data;         // run data
    std::uint32_t dataSize;
};

// Crossing lists of a shape kept for drawing at other origins.
struct GfxSpanList {
    std::int32_t level;        // anti-aliasing level the lists were built at
    std::int32_t fillRule;     // 0 non-zero, else even-odd
    GfxRect bounds;            // pixel rectangle at origin (0, 0)
    std::uint32_t subRows;     // (bounds height) << level
    std::uint32_t* offsets;    // subRows + 1 positions into entries
    std::int32_t* entries;     // bit 31 direction, bits 0-30 sub-column from bounds.x0
};

// Builds the crossing lists of all rows of the path operation at origin
// (0, 0) into a new record; *bounds receives its pixel rectangle. 266 when
// the shape is empty, 1 when out of memory, errors of the set-up. The caller
// frees the record with GfxSpanList_free.
[[nodiscard]] ErrorNumber GfxRaster_buildSpanList(GfxSpanList** out, const GfxPathGeometry* geometry,
                                                  GfxSurface* surface, GfxRect* bounds);
void GfxSpanList_free(GfxSpanList* list);

// A coverage mask of the path operation, sampled at level 3 at least and
// passed through the tone ramp. 266 for an empty shape, 273 for a shape
// beyond 65535 pixels or 16-bit positions, 1 when out of memory.
[[nodiscard]] ErrorNumber GfxMask_createFromPath(GfxMask** out, const GfxPathGeometry* geometry, GfxSurface* surface);
// Bytes GfxMask_packInto needs.
std::size_t GfxMask_packedSize(const GfxMask* mask);
// Copies record, row table and run data into block (GfxMask_packedSize
// bytes, pointer-aligned) and returns the copy living in the block.
GfxMask* GfxMask_packInto(void* block, const GfxMask* mask);
// Frees row table, run data and record; null accepted. Not for packed masks.
void GfxMask_free(GfxMask* mask);
