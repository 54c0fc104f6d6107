// The stroker: turns a path and a stroke style (width, joins, caps, miter
// limit, arrow heads, dashes) into the outline that the rasteriser fills.
#pragma once

#include <cstdint>

#include "graphics/gfx.h"
#include "graphics/path.h"
#include "graphics/transform.h"

struct EngineContext;

// Style flag bits: bit 0 the width is at least one device pixel; bits 1-2
// the join; bits 3-4 the start cap; bits 5-6 the end cap.
enum : std::uint32_t {
    GfxStroke_minOnePixel = 1,
    GfxJoin_miter = 0,
    GfxJoin_round = 1,
    GfxJoin_bevel = 2,
    GfxCap_butt = 0,
    GfxCap_round = 1,
    GfxCap_square = 2,
    GfxCap_arrow = 3,
};

constexpr std::uint32_t GfxStroke_flags(std::uint32_t join, std::uint32_t startCap, std::uint32_t endCap,
                                        bool minOnePixel = false)
{
    return (minOnePixel ? 1u : 0u) | (join & 3) << 1 | (startCap & 3) << 3 | (endCap & 3) << 5;
}

// The six-word stroke style; every length in path units.
struct GfxStrokeStyle {
    std::uint32_t flags;
    std::int32_t width;
    std::int32_t miterLimit;      // longest distance across a miter (twice corner to tip)
    std::int32_t arrowHalfWidth;  // end point to each barb
    std::int32_t arrowLength;     // end point to the tip
    const std::int32_t* dashes;   // null: solid; else lengths ending with a negative value
};

// Appends the outline of source, each point mapped through transform (null:
// identity), to outline; it is filled with the non-zero rule, its opcode-1
// segments being no edges. scale (16.16) multiplies the dash lengths. With a
// clip rectangle (in the transform's frame) curves wholly beyond one of its
// sides become straight lines and dashes outside it are not written. 257
// for join kind 3, 1 when out of memory, 259 for an invalid opcode.
[[nodiscard]] ErrorNumber Gfx_stroke(EngineContext* ctx, const GfxPath* source, GfxPath* outline,
                                     const GfxTransform* transform, const GfxStrokeStyle* style, std::int32_t scale,
                                     const GfxRect* clip);

// As Gfx_stroke, but the outline goes straight into the rasteriser's work
// path: every point mapped through device (16.16, into 1/256 device units)
// and the arcs of round joins flattened there, curves wholly beyond a side of
// cull (device units) becoming their chords. scratch is a path the stroker
// may reset and use. *box receives the device box of the points written,
// upper bounds inclusive (inverted when none were). Same errors as
// Gfx_stroke.
[[nodiscard]] ErrorNumber Gfx_strokeToDevice(EngineContext* ctx, const GfxPath* source, GfxPath* work,
                                             GfxPath* scratch, const GfxTransform* transform,
                                             const GfxStrokeStyle* style, std::int32_t scale, const GfxRect* clip,
                                             const GfxTransform* device, const GfxRect* cull, GfxRect* box);

// Writes the dashed form of source (mapped through transform) into dashed:
// lengths multiplied by scale (16.16); a pattern whose scaled lengths add up
// to less than one unit, or whose first length is below 1, writes the
// source's lines undashed. With a clip, stretches wholly outside it only
// advance the pattern. 1 when out of memory, 259 for an invalid opcode.
[[nodiscard]] ErrorNumber Gfx_dashPath(EngineContext* ctx, const GfxPath* source, GfxPath* dashed, std::int32_t scale,
                                       const std::int32_t* pattern, const GfxTransform* transform,
                                       const GfxRect* clip = nullptr);

// Bounds of the outline Gfx_stroke would build through transform, upper
// bounds inclusive; an empty path leaves the inverted rectangle. 257 for
// join kind 3, 1 when out of memory.
[[nodiscard]] ErrorNumber Gfx_strokeBounds(EngineContext* ctx, const GfxPath* path, GfxRect* rect,
                                           const GfxTransform* transform, const GfxStrokeStyle* style);

// Longest distance the outline reaches beyond the path: the half-width, the
// miter tip within the limit, the arrow lengths.
std::int32_t Gfx_strokeReach(const GfxStrokeStyle* style);
