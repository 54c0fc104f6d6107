// GfxPath, the engine's vector shape: a growable array of 32-bit words, an
// opcode word followed by its points. Paths are built, compacted into a
// bit-packed form, transformed, measured, walked and flattened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/gfx.h"
#include "graphics/transform.h"

struct EngineContext;

// Opcode word: bits 0-1 the number of points that follow, bit 2 an outline
// edge, bit 3 the start of a subpath, bits 4-7 the field width / 4 in a
// compacted path (0 in a built one).
enum : std::int32_t {
    GfxPathOp_end = 0,         // only in compacted paths
    GfxPathOp_hiddenLine = 1,  // bounds a filled area but is not stroked
    GfxPathOp_close = 4,       // ends the subpath; no closing line is written
    GfxPathOp_lineTo = 5,
    GfxPathOp_quadTo = 6,   // control point, end point
    GfxPathOp_curveTo = 7,  // two control points, end point
    GfxPathOp_moveTo = 9,
};

// Builder states.
enum : std::uint32_t {
    GfxPathState_empty = 0,  // no current point
    GfxPathState_moved = 1,
    GfxPathState_hiddenLine = 2,
    GfxPathState_line = 3,
    GfxPathState_quad = 4,
    GfxPathState_curve = 5,
    GfxPathState_compacted = 7,
};

struct GfxPath {
    std::int32_t* writePos;      // next free word
    std::int32_t* buffer;        // first segment word
    std::int32_t* subpathStart;  // the point of the current subpath's moveTo
    std::uint32_t capacity;      // buffer size in words
    std::uint32_t count;         // segments appended, the moveTo included
    std::uint32_t resolution;    // coordinate units per inch of the points
    std::uint32_t state;         // GfxPathState_*
};

// A segment handler of a walk: the segment's points as x, y pairs; the
// previous point (null at the start); the current subpath's start (null
// before the first moveTo and after a close).
using GfxPathHandler = ErrorNumber (*)(void* ctx, const std::int32_t* points, const std::int32_t* previous,
                                       const std::int32_t* subpathStart);
// Handlers indexed by the opcode's low four bits; a null slot skips its
// segment. Slot 0 is called once at the end when a subpath is still open.
struct GfxPathSegmentTable {
    GfxPathHandler handlers[16];
};

// Receives one flattened line, to (x, y).
using GfxPathLineSink = ErrorNumber (*)(void* ctx, std::int32_t x, std::int32_t y);

// ---------------------------------------------------------------------------
// Building

// A new empty path with a 256-word buffer. 1 when out of memory. The caller
// frees it with GfxPath_free.
[[nodiscard]] ErrorNumber GfxPath_create(GfxPath** out, std::uint32_t resolution);
// Frees buffer and record; null accepted. Not for paths of GfxPath_packInto.
void GfxPath_free(GfxPath* path);
// Empties the path; the buffer stays.
void GfxPath_reset(GfxPath* path);
// Starts a subpath; right after another moveTo it only replaces that point.
// 1 when out of memory (path unchanged).
[[nodiscard]] ErrorNumber GfxPath_moveTo(GfxPath* path, std::int32_t x, std::int32_t y);
// The segment builders: 256 without a current point, 1 when out of memory;
// the path is unchanged on failure.
[[nodiscard]] ErrorNumber GfxPath_lineTo(GfxPath* path, std::int32_t x, std::int32_t y);
[[nodiscard]] ErrorNumber GfxPath_lineToVariant(GfxPath* path, std::int32_t x, std::int32_t y);
[[nodiscard]] ErrorNumber GfxPath_quadTo(GfxPath* path, std::int32_t cx, std::int32_t cy, std::int32_t x,
                                         std::int32_t y);
[[nodiscard]] ErrorNumber GfxPath_curveTo(GfxPath* path, std::int32_t c1x, std::int32_t c1y, std::int32_t c2x,
                                          std::int32_t c2y, std::int32_t x, std::int32_t y);
// Ends the subpath: nothing without a current point, removes a lone moveTo,
// else appends a close. 1 when out of memory.
[[nodiscard]] ErrorNumber GfxPath_close(GfxPath* path);
// moveTo(x0, y0), lines to (x1, y0), (x1, y1), (x0, y1), close.
[[nodiscard]] ErrorNumber GfxPath_addRect(GfxPath* path, const GfxRect* rect);
// The arc of the ellipse inscribed in rect from the ray through the start
// point to the ray through the end point, counter-clockwise with y up, as
// cubic segments; equal rays give the full ellipse. Begins with a moveTo
// when the path has no current point, else with a line. A rectangle without
// area, or a start or end at the centre, gives straight lines.
[[nodiscard]] ErrorNumber GfxPath_addArc(GfxPath* path, const GfxRect* rect, std::int32_t startX, std::int32_t startY,
                                         std::int32_t endX, std::int32_t endY);

// Removes a trailing lone moveTo and shrinks the buffer to the words used.
void GfxPath_trim(GfxPath* path);
// Removes a trailing lone moveTo and rewrites the path in its bit-packed
// form (state 7); it can then be walked and transformed but not extended.
// 1 when out of memory (path unchanged).
[[nodiscard]] ErrorNumber GfxPath_compact(GfxPath* path);
// A new path holding the same words. 1 when out of memory.
[[nodiscard]] ErrorNumber GfxPath_clone(const GfxPath* path, GfxPath** out);
// Bytes GfxPath_packInto needs for the path.
std::size_t GfxPath_packedSize(const GfxPath* path);
// Copies the record and its words into block (GfxPath_packedSize bytes,
// aligned for a pointer) and returns the copy, which lives in the block: it
// is released with the block, never with GfxPath_free.
GfxPath* GfxPath_packInto(void* block, const GfxPath* path);
// Grows destination's buffer to hold source's words (ten times as many for a
// compacted source). 1 when out of memory.
[[nodiscard]] ErrorNumber GfxPath_reserveFor(GfxPath* destination, const GfxPath* source);
// destination becomes source with every point mapped by transform (null:
// identity), with GfxTransform_applyPoint's rounding. A compacted source
// comes out expanded. destination may be source; it grows as needed (1 when
// out of memory).
[[nodiscard]] ErrorNumber GfxPath_transform(GfxPath* destination, const GfxPath* source, const GfxTransform* transform);
// Adds (dx, dy) to every point in place (not for compacted paths).
void GfxPath_translate(GfxPath* path, std::int32_t dx, std::int32_t dy);

// 1 and the last point when the path has a current point; 0 otherwise
// (also for null arguments).
int GfxPath_currentPoint(const GfxPath* path, GfxPoint* point);
const std::int32_t* GfxPath_data(const GfxPath* path);
std::uint32_t GfxPath_wordCount(const GfxPath* path);
int GfxPath_isEmpty(const GfxPath* path);

// Bounds of the path mapped through transform (null: identity): {x0, y0, x1,
// y1} with the upper bounds inclusive; curves are measured by flattening.
// An empty path gives {0x7FFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000000}.
// 259 for an invalid opcode.
[[nodiscard]] ErrorNumber GfxPath_bounds(EngineContext* ctx, const GfxPath* path, const GfxTransform* transform,
                                         GfxRect* rect);
[[nodiscard]] ErrorNumber GfxPath_rawBounds(EngineContext* ctx, const GfxPath* path, GfxRect* rect);
// Calls the handler of each segment in order and stops at the first non-zero
// result, which it returns; 259 at an invalid opcode (or corrupt packed
// data). Compacted paths are decoded on the fly without allocation.
[[nodiscard]] ErrorNumber GfxPath_walk(const GfxPath* path, const GfxPathSegmentTable* table, void* ctx);

// ---------------------------------------------------------------------------
// Flattening

// Flattens a quadratic (p0, q, p2: six words) into lines sent to sink, not
// including p0: split at the midpoint while the control point lies more than
// 40 units (in the L1 norm) from it; nothing when p2 equals p0.
[[nodiscard]] ErrorNumber GfxPath_flattenQuad(const std::int32_t* points, GfxPathLineSink sink, void* ctx);
// Flattens a cubic (p0, c1, c2, p3: eight words) into lines sent to sink:
// split in halves while a difference exceeds 14 bits or a control point lies
// too far off the chord (|cross| / 64 above the chord's L1 length) or reaches
// too far along it (control lengths above twice the chord).
[[nodiscard]] ErrorNumber GfxPath_flattenCubic(const std::int32_t* points, GfxPathLineSink sink, void* ctx);
// destination receives source mapped through transform (null: identity) with
// every curve flattened to lines (hidden lines stay hidden). destination
// must be another path; it is appended to. 1 when out of memory, 259 for an
// invalid opcode.
[[nodiscard]] ErrorNumber GfxPath_flatten(GfxPath* destination, const GfxPath* source, const GfxTransform* transform);

// ---------------------------------------------------------------------------
// Vectors

// (x1, y1) turned about (x0, y0) by 90 degrees: counter-clockwise (y up) for
// a non-zero direction, clockwise for zero.
GfxPoint GfxVec_rotate90(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, int direction);
// The point at distance from (x0, y0) towards (x1, y1): exact along an axis,
// (x0, y0) when the points are equal.
GfxPoint GfxPath_pointTowards(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                              std::int32_t distance);
// Rescales the vector (x, y pair) in place to length; a negative length
// reverses it; a zero vector or length gives (0, 0).
void GfxVec_scaleTo(std::int32_t* vector, std::int32_t length);
// floor(sqrt(x^2 + y^2)).
std::uint32_t GfxVec_length(std::int32_t x, std::int32_t y);
std::uint32_t GfxVec_distance(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
// Floor square root of the unsigned 64-bit value high:low.
std::uint32_t Gfx_isqrt64(std::uint32_t low, std::uint32_t high);
// 32-step restoring division of high:low by divisor: quotient in the low
// word of the result, remainder in the high word. Exact when high < divisor.
std::uint64_t Gfx_udiv64by32(std::uint32_t low, std::uint32_t high, std::uint32_t divisor);
