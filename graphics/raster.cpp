// The anti-aliasing rasteriser: paths mapped into 1/256-pixel device units,
// crossing lists per sub-row, the coverage sweep that hands runs and single
// pixels to a blitter, run-coded masks and span lists.
#include "graphics/raster.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "graphics/raster_internal.h"
#include "graphics/surface.h"
#include "platform/heap.h"
#include "runtime/mathutil.h"

namespace {

using i64 = std::int64_t;

// Crossing entries one pass may hold (16 MiB); a strip needing more is cut
// into lower strips, down to one pixel row.
constexpr i64 kMaxStripEntries = i64{1} << 22;
// Crossing entries a span list may hold.
constexpr i64 kMaxListEntries = i64{1} << 24;
// Largest clip coordinate in pixels whose 1/256 value fits 32 bits.
constexpr std::int32_t kMaxPixel = (1 << 23) - 1;

// Takes a 64-bit value so that callers can add offsets first and clamp the sum afterwards. The
// limit is symmetric, so a clamped edge times 256 still fits a 32-bit integer on both sides of
// zero.
inline std::int32_t clampPixel(i64 v)
{
    return static_cast<std::int32_t>(std::clamp<i64>(v, -kMaxPixel, kMaxPixel));
}

// Rectangles are half-open, so equal edges already mean empty. Inverted edges count as empty too,
// which is the form intersect leaves behind for two boxes that do not meet.
inline bool rectEmpty(const GfxRect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

// Disjoint inputs are not normalised: x0 can end up above x1, or y0 above y1. Test the result with
// rectEmpty before taking a width or height from it.
inline void intersect(GfxRect* r, const GfxRect& o)
{
    r->x0 = std::max(r->x0, o.x0);
    r->y0 = std::max(r->y0, o.y0);
    r->x1 = std::min(r->x1, o.x1);
    r->y1 = std::min(r->y1, o.y1);
}

// Keeps the low 32 bits, so a translation too large for the transform wraps around instead of
// saturating: 2^31 becomes -2^31. Compare mul16Sat, which clamps.
inline std::int32_t wrap(i64 v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// ---------------------------------------------------------------------------
// Mapping the source into the work path

struct MapWalk {
    GfxPath* dst;
    GfxTransform m;
    GfxRect cull;  // 1/256 device units: curves wholly beyond a side become lines
    // Bounds in 1/256 units with both ends included. They start inverted (x0 at the largest value,
    // x1 at the smallest), so x0 <= x1 afterwards means that at least one point was written.
    i64 x0, y0, x1, y1;
};

inline void extendBounds(MapWalk* w, std::int32_t x, std::int32_t y)
{
    w->x0 = std::min<i64>(w->x0, x);
    w->y0 = std::min<i64>(w->y0, y);
    w->x1 = std::max<i64>(w->x1, x);
    w->y1 = std::max<i64>(w->y1, y);
}

// Has the shape of a flattening callback, so the line pieces of a curve and plain lines go through
// the same place and each end point both widens the bounds and enters the path.
ErrorNumber mapLineSink(void* ctx, std::int32_t x, std::int32_t y)
{
    auto* w = static_cast<MapWalk*>(ctx);
    extendBounds(w, x, y);
    return GfxPath_lineTo(w->dst, x, y);
}

ErrorNumber mapMove(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* w = static_cast<MapWalk*>(ctx);
    const GfxPoint p = GfxTransform_applyPoint(pts[0], pts[1], &w->m);
    extendBounds(w, p.x, p.y);
    return GfxPath_moveTo(w->dst, p.x, p.y);
}
ErrorNumber mapLine(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* w = static_cast<MapWalk*>(ctx);
    const GfxPoint p = GfxTransform_applyPoint(pts[0], pts[1], &w->m);
    return mapLineSink(w, p.x, p.y);
}
// Hidden lines keep their own opcode in the work path. Whether they count as edges is decided
// later by forEachEdge, from the plainFill flag.
ErrorNumber mapHidden(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* w = static_cast<MapWalk*>(ctx);
    const GfxPoint p = GfxTransform_applyPoint(pts[0], pts[1], &w->m);
    extendBounds(w, p.x, p.y);
    return GfxPath_lineToVariant(w->dst, p.x, p.y);
}
// Curves: all points beyond one side of the cull rectangle contribute only
// their net crossing (left) or nothing (other sides), which the chord gives.
ErrorNumber mapCurve(MapWalk* w, const std::int32_t* pts, const std::int32_t* prev, int n)
{
    if (!prev)
        return Err_gfxNoCurrentPoint;
    // Room for the current point and at most three curve points, as x, y pairs. The current point
    // has to be mapped as well, because the walk hands it over in source coordinates.
    std::int32_t q[8];
    GfxTransform_applyPoints(prev, 1, q, &w->m);
    GfxTransform_applyPoints(pts, n, q + 2, &w->m);
    // The tests are strict, so a curve with a point exactly on a side of the cull rectangle is
    // still flattened. Testing control points is enough: a Bézier curve stays inside the convex
    // hull of its points, so it cannot come back over a side that all of them are beyond.
    bool left = true, right = true, below = true, above = true;
    for (int i = 0; i <= n; ++i) {
        left = left && q[2 * i] < w->cull.x0;
        right = right && q[2 * i] > w->cull.x1;
        below = below && q[2 * i + 1] < w->cull.y0;
        above = above && q[2 * i + 1] > w->cull.y1;
    }
    if (left || right || below || above)
        return mapLineSink(w, q[2 * n], q[2 * n + 1]);
    return n == 2 ? GfxPath_flattenQuad(q, mapLineSink, w) : GfxPath_flattenCubic(q, mapLineSink, w);
}
ErrorNumber mapQuad(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t*)
{
    return mapCurve(static_cast<MapWalk*>(ctx), pts, prev, 2);
}
ErrorNumber mapCubic(void* ctx, const std::int32_t* pts, const std::int32_t* prev, const std::int32_t*)
{
    return mapCurve(static_cast<MapWalk*>(ctx), pts, prev, 3);
}
ErrorNumber mapClose(void* ctx, const std::int32_t*, const std::int32_t*, const std::int32_t*)
{
    return GfxPath_close(static_cast<MapWalk*>(ctx)->dst);
}

// Appends source mapped through m to dst with curves flattened; *bounds gets
// the pixel box of what was written (empty when nothing was).
ErrorNumber mapInto(GfxPath* dst, const GfxPath* source, const GfxTransform& m, const GfxRect& clip, GfxRect* bounds)
{
    GfxPathSegmentTable table{};
    table.handlers[GfxPathOp_moveTo] = mapMove;
    table.handlers[GfxPathOp_lineTo] = mapLine;
    table.handlers[GfxPathOp_hiddenLine] = mapHidden;
    table.handlers[GfxPathOp_quadTo] = mapQuad;
    table.handlers[GfxPathOp_curveTo] = mapCubic;
    table.handlers[GfxPathOp_close] = mapClose;
    // The clip must lie within kMaxPixel, or these products overflow 32 bits. The four bounds
    // start inverted for extendBounds.
    MapWalk w{dst, m, {clip.x0 * 256, clip.y0 * 256, clip.x1 * 256, clip.y1 * 256},
              std::numeric_limits<i64>::max(), std::numeric_limits<i64>::max(), std::numeric_limits<i64>::min(),
              std::numeric_limits<i64>::min()};
    *bounds = {0, 0, 0, 0};
    if (ErrorNumber err = GfxPath_walk(source, &table, &w))
        return err;
    // Turns the inclusive 1/256 bounds into a half-open pixel box. The shift rounds down for
    // negative values too: x from -1 to 256 gives -1 and 1 + 1 = 2, the box [-1, 2). A point
    // exactly on a pixel boundary therefore takes in the pixel to its right.
    if (w.x0 <= w.x1)
        *bounds = {static_cast<std::int32_t>(w.x0 >> 8), static_cast<std::int32_t>(w.y0 >> 8),
                   static_cast<std::int32_t>((w.x1 >> 8) + 1), static_cast<std::int32_t>((w.y1 >> 8) + 1)};
    return 0;
}

// Negating in unsigned arithmetic gives 2^31 for the most negative input, which has no positive
// 32-bit signed counterpart.
inline std::uint32_t uabs(std::int32_t v)
{
    return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// Multiplies by a 16.16 factor and saturates. The shift rounds down, not towards zero: 384 times
// 0x8000 gives 192, while -1 times 0x8000 gives -1.
inline std::int32_t mul16Sat(std::int32_t v, i64 f)
{
    const i64 r = (i64{v} * f) >> 16;
    return static_cast<std::int32_t>(std::clamp<i64>(r, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
}

// ---------------------------------------------------------------------------
// Edges of the work path

// Calls f(x0, y0, x1, y1) for every edge in 1/256 units relative to
// (ox, oy): lines, opcode-1 segments of plain fills, and the closing line of
// each subpath.
template <class F>
void forEachEdge(const GfxPath* p, bool hiddenAreEdges, i64 ox, i64 oy, F&& f)
{
    const std::int32_t* w = p->buffer;
    const std::int32_t* end = p->writePos;
    i64 cx = 0, cy = 0, sx = 0, sy = 0;
    bool open = false;
    while (w < end) {
        // The low four bits of the word are the opcode, and the low two bits of the opcode are its
        // number of points. That lets the walk step over a record without knowing what it is.
        const std::int32_t op = *w++ & 15;
        const int n = op & 3;
        // A record whose points would run past the write position ends the walk; the closing line
        // after the loop is still emitted for the subpath seen so far.
        if (end - w < 2 * n)
            break;
        switch (op) {
        // A new subpath closes the previous one implicitly, so that each outline is closed and its
        // crossings balance in every sub-row. The closing line is left out when the end point
        // already equals the start.
        case GfxPathOp_moveTo:
            if (open && (cx != sx || cy != sy))
                f(cx, cy, sx, sy);
            cx = sx = w[0] - ox;
            cy = sy = w[1] - oy;
            open = true;
            break;
        case GfxPathOp_lineTo:
        case GfxPathOp_hiddenLine: {
            const i64 nx = w[0] - ox, ny = w[1] - oy;
            if (op == GfxPathOp_lineTo || hiddenAreEdges)
                f(cx, cy, nx, ny);
            cx = nx;
            cy = ny;
            open = true;
            break;
        }
        case GfxPathOp_close:
            if (open && (cx != sx || cy != sy))
                f(cx, cy, sx, sy);
            cx = sx;
            cy = sy;
            // The current point is back at the start, and with open cleared neither a following
            // move nor the end of the path closes the same subpath twice. A line that follows
            // directly opens a new one from that start point.
            open = false;
            break;
        default: break;  // the work path holds no curves
        }
        w += 2 * n;
    }
    if (open && (cx != sx || cy != sy))
        f(cx, cy, sx, sy);
}

// The sub-rows [first, end) whose sample lines y_k = k h + h / 2 satisfy
// ylo < y_k <= yhi.
inline void subRowRange(i64 ylo, i64 yhi, int s, i64* first, i64* end)
{
    // At level 3, h is 32 and half is 16. An edge from y 0 to 256 gives first 16 >> 5 = 0 and end
    // 272 >> 5 = 8. A vertex exactly on the sample line y = 16 is excluded at the lower end (first
    // 1) and included at the upper end (end 1), so two edges that meet there while running on in
    // the same direction cross that line once between them, not twice or never.
    const i64 half = (256 >> s) / 2;
    *first = (ylo + half) >> (8 - s);
    *end = (yhi + half) >> (8 - s);
}

// Crossing lists of sub-rows [k0, k0 + n) of the shape.
struct Crossings {
    // List k occupies entries[offsets[k]] up to but not including entries[offsets[k + 1]]. The
    // extra last offset is the total, which closes the last list.
    std::uint32_t* offsets;  // n + 1
    // Each entry holds a sub-column from 0 to the row's width in sub-columns in its low 31 bits.
    // The sign bit is set for an edge that runs from higher to lower y, which the winding count
    // takes as -1.
    std::int32_t* entries;
    std::int64_t total;
};

// All pointers lead into the surface's raster buffer, not to memory of their own. The next request
// for that buffer can move or overwrite it, so use the lists before then or copy them out.
struct Lists {
    std::int32_t* cnt;   // per pixel: net change of the inside count (W + 2)
    std::int32_t* part;  // per pixel: coverage of the stretches starting or ending in it
    Crossings c;
};

// Adds the crossings of one edge to the lists of sub-rows [k0, k1).
inline void addCrossings(i64 x0, i64 y0, i64 x1, i64 y1, int s, i64 k0, i64 k1, i64 wsub, std::uint32_t* cursor,
                         std::int32_t* entries)
{
    if (y0 == y1)
        return;
    // The edge is turned to run upwards in y so that one stepping loop serves both directions; the
    // original direction survives only in this bit.
    std::uint32_t dir = 0;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = 0x80000000u;
    }
    i64 first, end;
    // Must select exactly the sub-rows that the counting pass of buildLists selected for this
    // edge. Space was set aside from those counts, so one entry more would run into the next list.
    subRowRange(y0, y1, s, &first, &end);
    first = std::max(first, k0);
    end = std::min(end, k1);
    if (first >= end)
        return;
    // The half added to x makes the result the first sub-column whose centre lies right of the
    // crossing. At level 3 an edge from (0, 0) to (256, 256) crosses the first sample line, y =
    // 16, at x = 16: num is 16 * 256 + 16 * 256 = 8192, d is 32 * 256 = 8192, so the entry is 1.
    // Sub-column 0, with its centre at 16, stays outside.
    const i64 h = 256 >> s, half = h / 2;
    const i64 dx = x1 - x0, dy = y1 - y0;
    // sub-column at y_k = floor(((x0 + h/2) dy + (y_k - y0) dx) / (h dy)),
    // stepped exactly with a quotient and a remainder.
    const i64 yk = first * h + half;
    i64 d, qi, ri, qsi, rsi;
    constexpr i64 kSmall = i64{1} << 30;
    const auto small = [](i64 v) { return v > -kSmall && v < kSmall; };
    if (small(x0 + half) && small(dx) && small(dy) && small(yk - y0)) {
        // Every coordinate of a drawable path: the products fit in 64 bits.
        d = h * dy;
        const i64 num = (x0 + half) * dy + (yk - y0) * dx;
        qi = num / d;
        ri = num % d;
        // C++ division truncates towards zero, while the stepping needs the floor and a remainder
        // in [0, d). For example -5 / 4 gives -1 remainder -1, corrected here to -2 remainder 3.
        if (ri < 0) {
            ri += d;
            --qi;
        }
        if (end - first == 1) {
            // One sub-row (most edges of a thin outline's joins and curves):
            // no step needed, which saves the second division.
            const i64 v = std::clamp<i64>(qi, 0, wsub);
            entries[cursor[first - k0]++] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) | dir);
            return;
        }
        const i64 step = h * dx;
        qsi = step / d;
        rsi = step % d;
        if (rsi < 0) {
            rsi += d;
            --qsi;
        }
    } else {
        // The same computation for coordinates beyond 2^30, where the products may not fit in 64
        // bits. Only the set-up needs the wide type: the remainders are below h * dy, so the
        // stepping loop below can run on 64-bit values again.
        const __int128 den = static_cast<__int128>(h) * dy;
        __int128 num = static_cast<__int128>(x0 + half) * dy + static_cast<__int128>(yk - y0) * dx;
        __int128 q = num / den, r = num % den;
        if (r < 0) {
            r += den;
            --q;
        }
        const __int128 step = static_cast<__int128>(h) * dx;
        __int128 qs = step / den, rs = step % den;
        if (rs < 0) {
            rs += den;
            --qs;
        }
        d = static_cast<i64>(den);
        qi = static_cast<i64>(std::clamp<__int128>(q, -(i64{1} << 62), i64{1} << 62));
        ri = static_cast<i64>(r);
        qsi = static_cast<i64>(std::clamp<__int128>(qs, -(i64{1} << 40), i64{1} << 40));
        rsi = static_cast<i64>(rs);
    }
    for (i64 k = first; k < end; ++k) {
        // Crossings outside the clip are moved to its sides, not dropped. One left of the clip
        // becomes 0, so the winding count at the first column is still right; one beyond the right
        // side becomes wsub and ends a stretch at the row's end.
        const i64 v = std::clamp<i64>(qi, 0, wsub);
        entries[cursor[k - k0]++] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) | dir);
        qi += qsi;
        ri += rsi;
        // Both remainders are below d, so their sum is below 2d and one subtraction is enough. No
        // error builds up along the edge, because the fraction is carried exactly.
        if (ri >= d) {
            ri -= d;
            ++qi;
        }
    }
}

// Drops the direction bit. Without this, entries of downward edges would be negative and sort
// ahead of all others.
inline std::int32_t sortKey(std::int32_t e)
{
    return e & 0x7FFFFFFF;
}

// Sorts by column only. Crossings in the same column may come out in either order, since a stretch
// between equal columns is empty and the covered set is the same. Short lists use insertion sort;
// longer ones use a heap sort, which works in place and keeps n log n time for any input order.
void sortList(std::int32_t* e, std::uint32_t n)
{
    if (n < 2)
        return;
    if (n == 2) {
        if (sortKey(e[1]) < sortKey(e[0]))
            std::swap(e[0], e[1]);
        return;
    }
    if (n <= 16) {
        for (std::uint32_t i = 1; i < n; ++i) {
            const std::int32_t v = e[i];
            std::uint32_t j = i;
            while (j > 0 && sortKey(e[j - 1]) > sortKey(v)) {
                e[j] = e[j - 1];
                --j;
            }
            e[j] = v;
        }
        return;
    }
    std::make_heap(e, e + n, [](std::int32_t a, std::int32_t b) { return sortKey(a) < sortKey(b); });
    std::sort_heap(e, e + n, [](std::int32_t a, std::int32_t b) { return sortKey(a) < sortKey(b); });
}

// Counts and fills the crossing lists of sub-rows [k0, k0 + n) relative to
// the clip's lower-left corner, inside the surface's raster buffer after
// cellWords words of coverage cells. 1 when the buffer cannot grow; *tooMany
// set (nothing built) when the lists would exceed limit entries.
ErrorNumber buildLists(GfxRasterState* st, i64 k0, i64 n, std::size_t cellWords, i64 limit, Lists* out,
                       bool* tooMany)
{
    *tooMany = false;
    const int s = st->level;
    const i64 wsub = i64{st->clip.x1 - st->clip.x0} << s;
    const i64 ox = i64{st->clip.x0} * 256, oy = i64{st->clip.y0} * 256;
    const bool hidden = st->plainFill != 0;
    // The buffer holds, in order, the coverage cells, n + 1 offsets, n write cursors and the
    // entries. The number of entries is not known yet, so this first request covers everything
    // before them.
    const std::size_t headWords = cellWords + 2 * static_cast<std::size_t>(n) + 1;
    auto* base = static_cast<std::uint32_t*>(GfxSurface_rasterBuffer(st->surface, headWords * 4));
    if (!base)
        return Err_outOfMemory;
    std::uint32_t* offsets = base + cellWords;
    std::memset(offsets, 0, (static_cast<std::size_t>(n) + 1) * 4);
    const GfxPath* path = st->surface->path;
    // The edges that cross a sample line are kept for the second pass when
    // they are few (a glyph-sized outline), which then neither walks the
    // path again nor meets the edges that cross none.
    constexpr int kKeptEdges = 256;
    struct KeptEdge {
        i64 x0, y0, x1, y1;
    };
    KeptEdge kept[kKeptEdges];
    int nKept = 0;
    forEachEdge(path, hidden, ox, oy, [&](i64 x0, i64 y0, i64 x1, i64 y1) {
        if (y0 == y1)
            return;
        i64 first, end;
        subRowRange(std::min(y0, y1), std::max(y0, y1), s, &first, &end);
        first = std::max(first, k0);
        end = std::min(end, k0 + n);
        if (first >= end)
            return;
        // The counts are built as differences: one up where the edge's sub-rows begin, one down
        // where they end. An edge costs two updates however tall it is. The decrement may wrap the
        // unsigned word, which the signed cast in the summing loop undoes.
        ++offsets[first - k0];
        --offsets[end - k0];
        if (nKept < kKeptEdges)
            kept[nKept] = {x0, y0, x1, y1};
        // Counts on past the array's size, so that a value above kKeptEdges says the kept list is
        // incomplete and the path has to be walked again.
        ++nKept;
    });
    // A running sum turns the differences into counts, and a second one turns counts into start
    // offsets. With four sub-rows and two edges covering [1, 3) and [0, 4), the differences are 1,
    // 1, 0, -1, the counts 1, 2, 2, 1 and the offsets 0, 1, 3, 5 with a total of 6.
    i64 total = 0, run = 0;
    for (i64 k = 0; k < n; ++k) {
        run += static_cast<std::int32_t>(offsets[k]);
        offsets[k] = static_cast<std::uint32_t>(total);
        total += run;
        if (total > limit) {
            *tooMany = true;
            return 0;
        }
    }
    offsets[n] = static_cast<std::uint32_t>(total);
    // Growing the buffer may move it, so every pointer into it is taken afresh from the new base.
    // The code relies on the call keeping the words already written, because the offsets are read
    // again right below.
    base = static_cast<std::uint32_t*>(
        GfxSurface_rasterBuffer(st->surface, (headWords + static_cast<std::size_t>(total)) * 4));
    if (!base)
        return Err_outOfMemory;
    offsets = base + cellWords;
    // The cursors start as a copy of the offsets and advance as entries are written, while the
    // offsets keep marking where each list begins.
    std::uint32_t* cursor = offsets + n + 1;
    std::memcpy(cursor, offsets, static_cast<std::size_t>(n) * 4);
    auto* entries = reinterpret_cast<std::int32_t*>(cursor + n);
    if (nKept <= kKeptEdges) {
        for (int i = 0; i < nKept; ++i)
            addCrossings(kept[i].x0, kept[i].y0, kept[i].x1, kept[i].y1, s, k0, k0 + n, wsub, cursor, entries);
    } else {
        forEachEdge(path, hidden, ox, oy, [&](i64 x0, i64 y0, i64 x1, i64 y1) {
            addCrossings(x0, y0, x1, y1, s, k0, k0 + n, wsub, cursor, entries);
        });
    }
    for (i64 k = 0; k < n; ++k)
        sortList(entries + offsets[k], offsets[k + 1] - offsets[k]);
    // The cells are only located here, not cleared; the sweep does that. The first half holds cnt
    // and the second half part.
    out->cnt = reinterpret_cast<std::int32_t*>(base);
    out->part = out->cnt + cellWords / 2;
    out->c = {offsets, entries, total};
    return 0;
}

// ---------------------------------------------------------------------------
// The sweep

// Accumulates one pixel row from its 2^s sub-row lists into the cells and
// hands the row to the sink. shift is subtracted from every entry (span
// lists drawn with their left part clipped).
template <class Sink>
void sweepRow(const std::int32_t* const* lists, const std::uint32_t* counts, int s, int rule, i64 shift,
              std::int32_t width, std::int32_t* cnt, std::int32_t* part, const std::uint8_t* ramp, Sink& sink,
              bool cellsAlways)
{
    if (s == 0 && !cellsAlways) {
        // One sample per pixel: the sorted crossings give the row's covered
        // stretches in order, each fully covered, so they go to the sink as
        // they come without accumulating cells.
        const i64 w = width;
        i64 pos = 0;
        const auto span = [&](i64 a, i64 b) {
            // The lower bound is pos, the end of the last stretch handed over, so the sink only
            // ever moves to the right even where stretches touch or are clipped.
            a = std::clamp<i64>(a - shift, pos, w);
            b = std::clamp<i64>(b - shift, 0, w);
            if (a >= b)
                return;
            if (a > pos)
                sink.skip(static_cast<int>(a - pos));
            sink.full(static_cast<int>(b - a));
            pos = b;
        };
        const std::int32_t* e = lists[0];
        const std::uint32_t n = counts[0];
        // Rule 0 is the non-zero winding rule: a stretch lasts from where the count leaves 0 until
        // it returns there. Any other value is even-odd, where the sorted crossings simply pair
        // up.
        if (rule == 0) {
            int wind = 0;
            i64 start = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const int before = wind;
                wind += e[i] < 0 ? -1 : 1;
                if (before == 0 && wind != 0)
                    start = sortKey(e[i]);
                else if (before != 0 && wind == 0)
                    span(start, sortKey(e[i]));
            }
            // A stretch still open after the last crossing reaches the row's end. The shift is
            // added because span subtracts it again.
            if (wind != 0)
                span(start, w + shift);
        } else {
            std::uint32_t i = 0;
            for (; i + 1 < n; i += 2)
                span(sortKey(e[i]), sortKey(e[i + 1]));
            if (i < n)
                span(sortKey(e[i]), w + shift);
        }
        return;
    }
    const std::int32_t S = 1 << s, mask = S - 1;
    const i64 wsub = i64{width} << s;
    std::int32_t minP = width + 1, maxP = -1;
    // The cells the row touches, so that the emit loop jumps between them
    // instead of testing every pixel; a row touching more falls back to
    // the scan.
    constexpr int kTouchMax = 256;
    std::int32_t touched[kTouchMax];
    int nTouched = 0;
    const auto addSpan = [&](i64 a, i64 b) {
        a = std::clamp<i64>(a - shift, 0, wsub);
        b = std::clamp<i64>(b - shift, 0, wsub);
        if (a >= b)
            return;
        const auto pa = static_cast<std::int32_t>(a >> s), pb = static_cast<std::int32_t>(b >> s);
        // A stretch is noted only in the cells where it begins and ends. With S = 4 and the
        // stretch [3, 9), pixel 0 gets cnt +1 and part 4 - 3 = 1, and pixel 2 gets cnt -1 and part
        // -(4 - 1) = -3. Reading from the left gives 0 + 1 = 1, then 4, then 4 - 3 = 1: six
        // samples, the length of the stretch.
        ++cnt[pa];
        part[pa] += S - static_cast<std::int32_t>(a & mask);
        // When b is at the right edge, pb equals width, one cell beyond the row. The cell arrays
        // are longer than the row for this reason.
        --cnt[pb];
        part[pb] -= S - static_cast<std::int32_t>(b & mask);
        minP = std::min(minP, pa);
        maxP = std::max(maxP, pb);
        if (nTouched + 2 <= kTouchMax) {
            touched[nTouched] = pa;
            touched[nTouched + 1] = pb;
        }
        // Goes on counting when the array is full, so that a total above kTouchMax selects the
        // full scan further down.
        nTouched += 2;
    };
    for (int j = 0; j < S; ++j) {
        const std::int32_t* e = lists[j];
        const std::uint32_t n = counts[j];
        i64 start = 0;
        if (rule == 0) {
            int wind = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::int32_t v = sortKey(e[i]);
                const int before = wind;
                wind += e[i] < 0 ? -1 : 1;
                if (before == 0 && wind != 0)
                    start = v;
                else if (before != 0 && wind == 0)
                    addSpan(start, v);
            }
            if (wind != 0)
                addSpan(start, wsub + shift);
        } else {
            std::uint32_t i = 0;
            for (; i + 1 < n; i += 2)
                addSpan(sortKey(e[i]), sortKey(e[i + 1]));
            if (i < n)
                addSpan(sortKey(e[i]), wsub + shift);
        }
    }
    // Nothing covered: the sink is not called at all, and no cell was written, so none has to be
    // cleared. In general the sink hears nothing about the pixels after the last covered one.
    if (maxP < 0)
        return;
    // A pixel has S * S samples, and up scales their count to 256ths. At level 3 full is 64 and up
    // is 2, so 32 samples give 128; at level 1 full is 4 and up is 6, so one sample gives 64. Full
    // cover takes its own sink call and never goes through the ramp.
    const std::int32_t full = S * S;
    const int up = 8 - 2 * s;
    if (minP > 0)
        sink.skip(minP);
    std::int32_t run = 0;
    std::int32_t p = minP;
    const std::int32_t last = std::min(maxP, width - 1);
    // For pixels in which no stretch begins or ends, coverage depends only on run, the number of
    // stretches open across the sub-rows, each of which adds S samples.
    const auto constant = [&](std::int32_t n) {
        const std::int32_t cov = run * S;
        if (cov == 0)
            sink.skip(n);
        else if (cov == full)
            sink.full(n);
        else
            sink.repeat(ramp[std::min(cov << up, 255)], n);
    };
    // Coverage uses run as it was before this pixel, since part already accounts for the stretches
    // that start or end here; only then does run take in the change. Clearing the cells while
    // reading leaves them all zero for the next row, which is why they are not wiped between rows.
    const auto cell = [&](std::int32_t q) {
        const std::int32_t cov = run * S + part[q];
        run += cnt[q];
        cnt[q] = 0;
        part[q] = 0;
        if (cov == full)
            sink.full(1);
        else if (cov <= 0)
            sink.skip(1);
        else
            sink.pixel(ramp[std::min(cov << up, 255)]);
    };
    // Few touched cells far apart: visit them in order, with constant
    // stretches between them. Many touches over a short row (a small
    // outline at a fine level touches the same few cells from every
    // sub-row) cost less to scan than to sort.
    if (nTouched <= kTouchMax && (nTouched <= 24 || maxP - minP >= 2 * nTouched)) {
        // Sorted touched cells: constant stretches between them.
        if (nTouched <= 24) {
            for (int i = 1; i < nTouched; ++i) {
                const std::int32_t v = touched[i];
                int j = i;
                while (j > 0 && touched[j - 1] > v) {
                    touched[j] = touched[j - 1];
                    --j;
                }
                touched[j] = v;
            }
        } else {
            std::sort(touched, touched + nTouched);
        }
        for (int i = 0; i < nTouched; ++i) {
            const std::int32_t q = touched[i];
            if (q < p || q > last)
                continue;  // a repeat, or the cell beyond the row
            if (q > p)
                constant(q - p);
            cell(q);
            p = q + 1;
        }
        // Pixels remain here only when some stretch ends exactly at the right edge: last is then
        // width - 1, while the touched cell itself is at width and was passed over. Otherwise the
        // last touched cell is last itself and p is already beyond it.
        if (p <= last)
            constant(last + 1 - p);  // up to a stretch ending at the row's end
        // The cell beyond the row is never visited by the loop, so it has to be cleared by hand;
        // otherwise its counts would leak into the next row that reaches the right edge.
        if (maxP >= width) {
            cnt[width] = 0;
            part[width] = 0;
        }
        return;
    }
    while (p <= last) {
        const std::int32_t c = cnt[p], a = part[p];
        // Gathers a stretch of untouched pixels into one sink call, so that a wide flat area costs
        // one run and not one call per pixel.
        if (c == 0 && a == 0) {
            std::int32_t q = p + 1;
            while (q <= last && cnt[q] == 0 && part[q] == 0)
                ++q;
            const std::int32_t cov = run * S;
            if (cov == 0)
                sink.skip(q - p);
            else if (cov == full)
                sink.full(q - p);
            else
                sink.repeat(ramp[std::min(cov << up, 255)], q - p);
            p = q;
            continue;
        }
        cnt[p] = 0;
        part[p] = 0;
        const std::int32_t cov = run * S + a;
        run += c;
        if (cov == full)
            sink.full(1);
        else if (cov <= 0)
            sink.skip(1);
        else
            sink.pixel(ramp[std::min(cov << up, 255)]);
        ++p;
    }
    if (maxP >= width) {
        cnt[width] = 0;
        part[width] = 0;
    }
}

// Sink driving a blitter row by row.
struct BlitSink {
    GfxBlitRun run;
    const GfxBlitOps* ops;
    void skip(int n) { ops->skip(&run, n); }
    void full(int n) { ops->fullRun(&run, n); }
    void pixel(unsigned c) { ops->pixel(&run, c); }
    void repeat(unsigned c, int n)
    {
        while (n-- > 0)
            ops->pixel(&run, c);
    }
};

// Only the row pointers are moved; whatever else the blitter put into the run at set-up carries
// over from row to row. Row 0 is the top row of the strip.
inline void setRow(BlitSink* b, const GfxStripTarget* t, i64 row)
{
    b->run.dst = reinterpret_cast<std::uint16_t*>(t->dst + row * t->dstStride);
    b->run.src = t->src + row * t->srcStride;
    b->run.alpha = t->alpha + row * t->alphaStride;
}

BlitSink makeBlitSink(const GfxStripTarget* t)
{
    // The blitter call fills in the run, including its operation table, so ops can be read only
    // after it.
    BlitSink b{};
    t->blitter(&b.run, t->src, t->alpha);
    b.ops = b.run.ops;
    return b;
}

// Sink measuring the first pixel of a row (hit tests).
struct ProbeSink {
    std::uint32_t coverage = 0;
    int position = 0;
    void skip(int n) { position += n; }
    // Position is 0 only before the first pixel has been passed, so later calls leave the coverage
    // alone. A row that begins with a skip, or gets no call, keeps coverage 0.
    void full(int n)
    {
        if (position == 0)
            coverage = 255;
        position += n;
    }
    void pixel(unsigned c)
    {
        if (position == 0)
            coverage = c;
        ++position;
    }
    void repeat(unsigned c, int n)
    {
        if (position == 0)
            coverage = c;
        position += n;
    }
};

// Sweeps device rows [top - rows, top) of the path shape, top first, calling
// sink.beginRow(i) before row i of the strip.
template <class Sink, class Begin>
ErrorNumber sweepPath(GfxRasterState* st, std::int32_t top, std::int32_t rows, const std::uint8_t* ramp, Sink& sink,
                      Begin&& beginRow)
{
    const int s = st->level;
    const std::int32_t width = st->clip.x1 - st->clip.x0;
    // Two arrays of width + 2 words, cnt and then part. They sit at the front of the raster
    // buffer, ahead of the lists, and so keep their place when the lists are rebuilt for another
    // chunk.
    const std::size_t cellWords = 2 * (static_cast<std::size_t>(width) + 2);
    std::int32_t chunk = rows;
    std::int32_t done = 0;
    bool cellsClear = false;
    const bool reference = (st->surface->flags & GfxSurface_referenceRoute) != 0;
    while (done < rows) {
        chunk = std::min(chunk, rows - done);
        const std::int32_t chunkTop = top - done;  // device row above the chunk
        // Sub-rows count upwards from the bottom of the clip while chunks are taken from the top.
        // With clip.y0 at 0, 100 rows and a chunk cut to 50, the first chunk starts at sub-row 50
        // << s and the second at 0.
        const i64 k0 = (i64{chunkTop - chunk} - st->clip.y0) << s;
        const i64 n = i64{chunk} << s;
        Lists lists;
        bool tooMany;
        if (ErrorNumber err = buildLists(st, k0, n, cellWords, kMaxStripEntries, &lists, &tooMany))
            return err;
        // Halves the chunk, rounding up, and tries the same top row again. The smaller size is
        // kept for the remaining rows, which are likely to be as dense.
        if (tooMany && chunk > 1) {
            chunk = (chunk + 1) / 2;
            continue;
        }
        // A single row cannot be cut further, so its lists are built without a limit, and only a
        // failed allocation can stop it.
        if (tooMany) {
            if (ErrorNumber err =
                    buildLists(st, k0, n, cellWords, std::numeric_limits<i64>::max(), &lists, &tooMany))
                return err;
        }
        // One clearing is enough for all chunks, because sweepRow leaves every cell it touched at
        // zero again.
        if (!cellsClear && (s != 0 || reference)) {
            // (Rows of one sample per pixel leave the cells alone.)
            std::memset(lists.cnt, 0, cellWords * 4);
            cellsClear = true;
        }
        // Eight lists suffice because the set-up clamps the level to 3, which gives at most 8
        // sub-rows per pixel row.
        const std::int32_t* rowLists[8];
        std::uint32_t counts[8];
        // List rows count from the bottom and the strip from the top, so r runs downwards while
        // the index given to beginRow runs upwards.
        for (std::int32_t r = chunk - 1; r >= 0; --r) {
            const i64 kr = i64{r} << s;
            for (int j = 0; j < (1 << s); ++j) {
                rowLists[j] = lists.c.entries + lists.c.offsets[kr + j];
                counts[j] = lists.c.offsets[kr + j + 1] - lists.c.offsets[kr + j];
            }
            beginRow(done + (chunk - 1 - r));
            sweepRow(rowLists, counts, s, st->fillRule, 0, width, lists.cnt, lists.part, ramp, sink, reference);
        }
        done += chunk;
    }
    return 0;
}

// Sweeps rows of a span list.
template <class Sink, class Begin>
ErrorNumber sweepSpans(GfxRasterState* st, std::int32_t top, std::int32_t rows, const std::uint8_t* ramp, Sink& sink,
                       Begin&& beginRow)
{
    const GfxSpanList* l = st->spans;
    const int s = l->level;
    const std::int32_t width = st->clip.x1 - st->clip.x0;
    const std::size_t cellWords = 2 * (static_cast<std::size_t>(width) + 2);
    auto* cells = static_cast<std::int32_t*>(GfxSurface_rasterBuffer(st->surface, cellWords * 4));
    if (!cells)
        return Err_outOfMemory;
    std::memset(cells, 0, cellWords * 4);
    // Sub-columns of the list that lie left of the clip. A clip starting 3 pixels into the list at
    // level 2 gives 12, and sweepRow takes that from each entry. The list's entries are stored
    // once and never rewritten for a position.
    const i64 shift = i64{st->clip.x0 - st->spanX} << s;
    const std::int32_t* rowLists[8];
    std::uint32_t counts[8];
    for (std::int32_t i = 0; i < rows; ++i) {
        // The rows asked for must lie inside the list, since the offsets are indexed without a
        // check. The clip from GfxRaster_setupSpans is cut to the list's box, so rows within that
        // clip qualify.
        const i64 rowInList = i64{top - 1 - i} - st->spanY;
        const i64 kr = rowInList << s;
        for (int j = 0; j < (1 << s); ++j) {
            rowLists[j] = l->entries + l->offsets[kr + j];
            counts[j] = l->offsets[kr + j + 1] - l->offsets[kr + j];
        }
        beginRow(i);
        sweepRow(rowLists, counts, s, l->fillRule, shift, width, cells, cells + cellWords / 2, ramp, sink,
                 (st->surface->flags & GfxSurface_referenceRoute) != 0);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Masks

// Walks one mask row from column skipCols for width pixels.
template <class Sink>
void walkMaskRow(const GfxMask* m, std::int32_t row, std::int32_t skipCols, std::int32_t width, Sink&& sink)
{
    // A negative offset marks an empty row, and an offset at or past the data is treated the same
    // way: the sink gets no call and the pixels stay as they are.
    const std::int32_t off = m->rows[row];
    if (off < 0 || static_cast<std::uint32_t>(off) >= m->dataSize)
        return;
    const std::uint8_t* p = m->data + off;
    const std::uint8_t* end = m->data + m->dataSize;
    std::int32_t col = 0, emitted = 0;
    while (emitted < width && p + 2 <= end) {
        std::uint16_t h;
        std::memcpy(&h, p, 2);
        p += 2;
        // A header is 16 bits: the kind in bits 13 and 14 and the length in the low 13 bits. Kind
        // 3 is a single pixel whose coverage takes the place of the length in the low byte.
        const int kind = (h >> 13) & 3;
        std::int32_t len = kind == 3 ? 1 : (h & 0x1FFF);
        const std::uint8_t* lit = p;
        if (kind == 2) {
            if (end - p < len)
                return;
            // Literal bytes are padded to an even count, so every header starts at an even offset.
            p += len + (len & 1);
        }
        std::int32_t from = 0;
        if (col + len <= skipCols) {
            col += len;
        } else {
            // Handles a run that straddles the left side of the clip. With skipCols 5, col 3 and
            // len 10, two pixels are dropped and the remaining 8 are emitted, or fewer if the
            // width runs out first.
            from = std::max(0, skipCols - col);
            std::int32_t n = std::min(len - from, width - emitted);
            switch (kind) {
            case 0: sink.full(n); break;
            case 1: sink.skip(n); break;
            case 2: sink.coverage(lit + from, n); break;
            default: sink.pixel(h & 0xFF); break;
            }
            emitted += n;
            col += len;
        }
        if (h & GfxMaskRun_last)
            break;
    }
}

struct MaskBlitSink {
    BlitSink* b;
    void full(int n) { b->ops->fullRun(&b->run, n); }
    void skip(int n) { b->ops->skip(&b->run, n); }
    void coverage(const std::uint8_t* c, int n) { b->ops->coverageRun(&b->run, n, c); }
    void pixel(unsigned c) { b->ops->pixel(&b->run, c); }
};

// Run writer building a mask's run data.
struct MaskWriter {
    std::uint8_t* data = nullptr;
    std::size_t size = 0, cap = 0;
    bool failed = false;
    // The open run of the row: kind, length, header position.
    int kind = -1;
    std::int32_t len = 0;
    // For an open literal run, the place of the two header bytes set aside before its pixels. They
    // are filled in by flush, when the length is known.
    std::size_t header = 0;
    // Where the latest header of the row was written. endRow goes back there to set the last-run
    // flag, as a row's end is not known while its runs are being written.
    std::size_t lastHeader = 0;
    bool any = false;
    std::size_t rowStart = 0;

    // Doubles the capacity until n more bytes fit. The upper limit keeps row offsets within a
    // signed 32-bit value, whose negative range is needed for the empty-row mark. On failure the
    // old block stays in place, to be released by the owner, and failed stays set, because the
    // sink methods have no way to return an error.
    bool reserve(std::size_t n)
    {
        if (size + n <= cap)
            return true;
        std::size_t c = cap ? cap : 1024;
        while (c < size + n)
            c *= 2;
        if (c > std::uint32_t{0x7FFFFFFF}) {
            failed = true;
            return false;
        }
        auto* d = static_cast<std::uint8_t*>(Heap_realloc(data, c));
        if (!d) {
            failed = true;
            return false;
        }
        data = d;
        cap = c;
        return true;
    }
    void putHeader(std::uint16_t h)
    {
        if (!reserve(2))
            return;
        lastHeader = size;
        std::memcpy(data + size, &h, 2);
        size += 2;
        any = true;
    }
    void flush()
    {
        if (kind < 0 || failed)
            return;
        if (kind == 2) {
            std::uint16_t h;
            // A literal of one pixel is rewritten as a single: the value moves into the header and
            // the size goes back to just after it, 2 bytes where a literal with its padding takes
            // 4. A literal of three takes 2 + 3 + 1 = 6.
            if (len == 1) {
                h = static_cast<std::uint16_t>(GfxMaskRun_single | data[header + 2]);
                size = header + 2;
            } else {
                h = static_cast<std::uint16_t>(GfxMaskRun_literal | len);
                if (len & 1) {
                    if (!reserve(1))
                        return;
                    data[size++] = 0;
                }
            }
            std::memcpy(data + header, &h, 2);
            lastHeader = header;
            any = true;
        } else if (kind == 1) {
            // Empty runs are written only when something follows them.
        } else {
            putHeader(static_cast<std::uint16_t>(GfxMaskRun_full | len));
        }
        kind = -1;
        len = 0;
    }
    // Must run before a full or literal run is begun, because flush throws away an open empty run
    // instead of writing it.
    void writePendingEmpty()
    {
        if (kind == 1 && len > 0) {
            putHeader(static_cast<std::uint16_t>(GfxMaskRun_empty | len));
            kind = -1;
            len = 0;
        }
    }
    void skip(int n)
    {
        if (kind != 1) {
            flush();
            kind = 1;
            len = 0;
        }
        while (n > 0) {
            // A length has 13 bits, so 8191 is the longest run. A skip of 10000 writes one run of
            // 8191 and leaves 1809 pending.
            if (len == 8191) {
                writePendingEmpty();
                kind = 1;
            }
            const int take = std::min(n, 8191 - len);
            len += take;
            n -= take;
        }
    }
    void full(int n)
    {
        // Any gap before this run is written first. A full run that follows another directly just
        // lengthens it, so neighbouring calls from the sweep share one header.
        writePendingEmpty();
        if (kind != 0) {
            flush();
            kind = 0;
            len = 0;
        }
        while (n > 0) {
            if (len == 8191) {
                flush();
                kind = 0;
            }
            const int take = std::min(n, 8191 - len);
            len += take;
            n -= take;
        }
    }
    void pixel(unsigned c)
    {
        writePendingEmpty();
        if (kind != 2 || len == 8191) {
            flush();
            if (!reserve(2))
                return;
            // The header's position is kept as an offset, not a pointer, because a later reserve
            // may move the block.
            header = size;
            size += 2;
            kind = 2;
            len = 0;
        }
        if (!reserve(1))
            return;
        data[size++] = static_cast<std::uint8_t>(c);
        ++len;
    }
    void repeat(unsigned c, int n)
    {
        while (n-- > 0)
            pixel(c);
    }
    void beginRow()
    {
        kind = -1;
        len = 0;
        any = false;
        rowStart = size;
    }
    // Closes the row; returns its offset or the empty-row mark.
    std::int32_t endRow()
    {
        // A row may simply stop early: walkMaskRow leaves the pixels after the last run untouched,
        // so a trailing gap needs no bytes.
        if (kind == 1) {
            kind = -1;  // trailing empty stretch dropped
            len = 0;
        }
        flush();
        if (failed)
            return GfxMask_emptyRow;
        // No header was written, so the row takes no space and is recorded by the mark alone. This
        // also keeps lastHeader from being used while it still belongs to an earlier row.
        if (!any) {
            size = rowStart;
            return GfxMask_emptyRow;
        }
        std::uint16_t h;
        std::memcpy(&h, data + lastHeader, 2);
        h |= GfxMaskRun_last;
        std::memcpy(data + lastHeader, &h, 2);
        return static_cast<std::int32_t>(rowStart);
    }
};

const std::uint8_t* rampOf(GfxSurface* s)
{
    return Gfx_toneRamp(s ? s->engine : nullptr);
}

// Set-up of a path at origin (0, 0) over an unbounded clip: the shape's own
// pixel bounds.
ErrorNumber setupWhole(const GfxPathGeometry* g, GfxSurface* surface, GfxRasterState* st, GfxRect* bounds)
{
    // The widest clip whose sides still fit 32 bits in 1/256 units. Intersected with the shape's
    // box, it comes back as that box.
    GfxRect clip = {-kMaxPixel, -kMaxPixel, kMaxPixel, kMaxPixel};
    if (ErrorNumber err = GfxRaster_setupPath(g, surface, 0, 0, st, &clip))
        return err;
    *bounds = clip;
    // A shape that covers nothing is an error here, whereas GfxRaster_setupPath reports it as
    // success with an empty clip.
    return rectEmpty(clip) ? ErrorNumber{Err_gfxEmptyShape} : ErrorNumber{0};
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-ups

ErrorNumber GfxRaster_setupPath(const GfxPathGeometry* g, GfxSurface* surface, std::int32_t x, std::int32_t y,
                                GfxRasterState* st, GfxRect* clip)
{
    st->surface = surface;
    st->kind = GfxDraw_path;
    st->level = std::clamp(g->level, 0, 3);
    // The mapped outline lives in the surface's work path, and the state refers to it only through
    // the surface. Setting up another path on the same surface replaces it, so finish sweeping one
    // path before starting the next.
    GfxPath_reset(surface->path);
    // Also keeps a resolution of 0 out of the division below.
    if (!g->path || g->path->resolution == 0) {
        *clip = {0, 0, 0, 0};
        return g->path ? Err_badArgument : Err_nullArgument;
    }
    const GfxTransform t = g->transform ? *g->transform : *GfxTransform_identity();
    // The factor from path units to 1/256 pixels, in 16.16. A surface of 300 and a path of 600
    // give (300 << 24) / 600 = 2^23, which is 128.0: one path unit is half a pixel.
    const i64 scale = std::min<i64>((std::uint64_t{surface->resolution} << 24) / g->path->resolution,
                                    std::numeric_limits<std::int32_t>::max());
    GfxRect bounds;
    if (!g->stroke) {
        GfxTransform m = t;
        GfxTransform_scale(&m, static_cast<std::int32_t>(scale));
        // The translation has been scaled with the rest by now, so the pixel origin is added in
        // 1/256 units.
        m.tx = wrap(i64{m.tx} + i64{x} * 256);
        m.ty = wrap(i64{m.ty} + i64{y} * 256);
        // For a fill, the style flags serve as the fill rule: zero selects non-zero winding and
        // anything else even-odd.
        st->fillRule = g->style.flags != 0;
        st->plainFill = 1;
        if (ErrorNumber err = mapInto(surface->path, g->path, m, *clip, &bounds))
            return err;
    } else {
        // A stroke's outline may overlap itself, for instance at joins, and the even-odd rule
        // would leave holes there. With plainFill at 0 its hidden lines are not edges.
        st->fillRule = 0;
        st->plainFill = 0;
        const std::uint32_t m = std::max({uabs(t.a), uabs(t.b), uabs(t.c), uabs(t.d)});
        // A transform with no linear part shrinks everything to a point. That is success with an
        // empty clip, not an error.
        if (m == 0) {
            *clip = {0, 0, 0, 0};
            return 0;
        }
        // Splits the scaling in two: a power of two goes into the stroking frame with p, and the
        // rest stays in n. With a largest coefficient of 3.0 (196608), k is 18, p is 4 times scale
        // and the normalised coefficient is 0.75, and 4 * 0.75 is 3 again. Lengths in the style
        // are multiplied by p and so are in frame units.
        const std::int32_t k = std::clamp(MathUtil_ceilLog2(m), 2, 31);
        const i64 p = std::min<i64>((i64{1} << k) * scale >> 16, std::numeric_limits<std::int32_t>::max());
        GfxStrokeStyle style = g->style;
        style.width = mul16Sat(style.width, p);
        style.miterLimit = mul16Sat(style.miterLimit, p);
        style.arrowHalfWidth = mul16Sat(style.arrowHalfWidth, p);
        style.arrowLength = mul16Sat(style.arrowLength, p);
        if ((style.flags & GfxStroke_minOnePixel) && style.width < 256)
            style.width = 256;
        // The stroking frame's linear part is at most 1.0 per coefficient.
        const auto norm = [k](std::int32_t v) { return wrap((i64{v} << 16) >> k); };
        // The translation takes the full scale rather than p, because it is applied after the
        // linear part and is already in device units.
        GfxTransform n = {norm(t.a),
                          norm(t.b),
                          norm(t.c),
                          norm(t.d),
                          wrap(((i64{t.tx} * scale) >> 16) + i64{x} * 256),
                          wrap(((i64{t.ty} * scale) >> 16) + i64{y} * 256)};
        GfxTransform inv;
        GfxTransform_invert(&inv, &n);
        const std::int32_t cx[2] = {clip->x0 * 256, clip->x1 * 256}, cy[2] = {clip->y0 * 256, clip->y1 * 256};
        i64 fx0 = std::numeric_limits<i64>::max(), fy0 = fx0, fx1 = std::numeric_limits<i64>::min(), fy1 = fx1;
        // All four corners are needed, since under rotation or skew any of them may be the extreme
        // one. Bit 0 of i picks the x side and bit 1 the y side.
        for (int i = 0; i < 4; ++i) {
            const GfxPoint q = GfxTransform_applyPoint(cx[i & 1], cy[i >> 1], &inv);
            fx0 = std::min<i64>(fx0, q.x), fx1 = std::max<i64>(fx1, q.x);
            fy0 = std::min<i64>(fy0, q.y), fy1 = std::max<i64>(fy1, q.y);
        }
        // A centre line outside the clip can still have an outline that reaches into it, so the
        // clip is widened by the stroke's reach and a margin of 512 frame units.
        const i64 reach = i64{Gfx_strokeReach(&style)} + 512;
        const auto c32 = [](i64 v) {
            return static_cast<std::int32_t>(std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
        };
        const GfxRect frameClip = {c32(fx0 - reach), c32(fy0 - reach), c32(fx1 + reach), c32(fy1 + reach)};
        // Created at the first stroke and kept with the surface, so later strokes reuse its buffer
        // after a reset.
        if (!surface->strokePath) {
            if (ErrorNumber err = GfxPath_create(&surface->strokePath, surface->resolution))
                return err;
        }
        GfxPath_reset(surface->strokePath);
        // A plain scaling by p without translation: position, rotation and skew come in with n,
        // after stroking, so that the pen itself is skewed along with the path.
        const GfxTransform pt = {static_cast<std::int32_t>(p), 0, 0, static_cast<std::int32_t>(p), 0, 0};
        // Both routes end with the outline in the work path and its pixel box in bounds. This one
        // strokes into a separate path and maps that through n.
        if (surface->flags & GfxSurface_referenceRoute) {
            if (ErrorNumber err = Gfx_stroke(surface->engine, g->path, surface->strokePath, &pt, &style,
                                             static_cast<std::int32_t>(p), &frameClip))
                return err;
            if (ErrorNumber err = mapInto(surface->path, surface->strokePath, n, *clip, &bounds))
                return err;
        } else {
            // The outline is written into the work path directly, already in
            // device units: building it as a path of its own and walking that
            // again cost as much as the stroking.
            const GfxRect cull = {clip->x0 * 256, clip->y0 * 256, clip->x1 * 256, clip->y1 * 256};
            GfxRect box;
            if (ErrorNumber err = Gfx_strokeToDevice(surface->engine, g->path, surface->path, surface->strokePath,
                                                     &pt, &style, static_cast<std::int32_t>(p), &frameClip, &n,
                                                     &cull, &box))
                return err;
            bounds = {0, 0, 0, 0};
            if (box.x0 <= box.x1)
                bounds = {box.x0 >> 8, box.y0 >> 8, (box.x1 >> 8) + 1, (box.y1 >> 8) + 1};
        }
    }
    // st->clip is not set on this way out, though the result is 0. The caller has to look at the
    // returned clip and sweep only when it is not empty.
    if (rectEmpty(bounds)) {
        *clip = {0, 0, 0, 0};
        return 0;
    }
    intersect(clip, bounds);
    st->clip = *clip;
    return 0;
}

ErrorNumber GfxRaster_setupMask(const GfxMaskGeometry* g, GfxSurface* surface, std::int32_t x, std::int32_t y,
                                GfxRasterState* st, GfxRect* clip)
{
    st->surface = surface;
    st->kind = GfxDraw_mask;
    const GfxMask* m = g->mask;
    if (!m)
        return Err_nullArgument;
    // The mask's resolution field also carries the hit-test flag, which is taken out before
    // comparing. Mask pixels are not rescaled, so the resolutions have to match exactly.
    if ((m->resolution & ~GfxMask_notHitTestable) != surface->resolution)
        return Err_gfxMaskResolution;
    const i64 units = g->unitsPerInch > 0 ? g->unitsPerInch : 1;
    // Rounds to the nearest pixel with halves going up, on both sides of zero. With a resolution
    // of 300 and 600 units per inch, v = -3 is -1.5 pixels: num is -900 + 300 = -600, which gives
    // -1. Plain division would round negative values differently, and an object's spacing would
    // change as it crosses the origin.
    const auto toPixels = [&](i64 v) {
        const i64 num = v * surface->resolution + units / 2;
        return num >= 0 ? num / units : -((-num + units - 1) / units);
    };
    const i64 px = toPixels(g->x), py = toPixels(g->y);
    st->maskX = clampPixel(m->x + px + x);
    st->maskY = clampPixel(m->y + py + y);
    st->mask = m;
    const GfxRect r = {st->maskX, st->maskY, clampPixel(i64{st->maskX} + m->width),
                       clampPixel(i64{st->maskY} + m->height)};
    intersect(clip, r);
    st->clip = *clip;
    return 0;
}

ErrorNumber GfxRaster_setupSpans(const GfxSpanGeometry* g, GfxSurface* surface, std::int32_t x, std::int32_t y,
                                 GfxRasterState* st, GfxRect* clip)
{
    st->surface = surface;
    st->kind = GfxDraw_spanList;
    if (!g->list)
        return Err_nullArgument;
    // The state borrows the list, which must therefore outlive the drawing. The fill rule and the
    // level come from the list at sweep time, not from the state.
    st->spans = g->list;
    st->spanX = clampPixel(i64{g->list->bounds.x0} + x);
    st->spanY = clampPixel(i64{g->list->bounds.y0} + y);
    const GfxRect r = {st->spanX, st->spanY,
                       clampPixel(i64{st->spanX} + g->list->bounds.x1 - g->list->bounds.x0),
                       clampPixel(i64{st->spanY} + g->list->bounds.y1 - g->list->bounds.y0)};
    intersect(clip, r);
    st->clip = *clip;
    return 0;
}

// ---------------------------------------------------------------------------
// Generators

ErrorNumber GfxRaster_generate(GfxRasterState* st, const GfxStripTarget* t, std::int32_t top, std::int32_t rows)
{
    BlitSink sink = makeBlitSink(t);
    const auto begin = [&](std::int32_t i) { setRow(&sink, t, i); };
    switch (st->kind) {
    case GfxDraw_path: return sweepPath(st, top, rows, t->ramp, sink, begin);
    case GfxDraw_spanList: return sweepSpans(st, top, rows, t->ramp, sink, begin);
    case GfxDraw_mask: {
        const GfxMask* m = st->mask;
        MaskBlitSink ms{&sink};
        const std::int32_t width = st->clip.x1 - st->clip.x0;
        for (std::int32_t i = 0; i < rows; ++i) {
            // Mask rows are stored top first while device y grows upwards. For maskY 10 and height
            // 5, device row 14 is mask row 0 and device row 10 is mask row 4.
            const std::int32_t row = st->maskY + m->height - 1 - (top - 1 - i);
            setRow(&sink, t, i);
            if (row >= 0 && row < m->height)
                walkMaskRow(m, row, st->clip.x0 - st->maskX, width, ms);
        }
        return 0;
    }
    // Every other kind is solid: each row is covered across the whole clip width.
    default: {
        const std::int32_t width = st->clip.x1 - st->clip.x0;
        for (std::int32_t i = 0; i < rows; ++i) {
            setRow(&sink, t, i);
            sink.full(width);
        }
        return 0;
    }
    }
}

// Measures one pixel, the lower-left one of st->clip, so the caller narrows the clip to the point
// of interest first. The ramp is the identity, which makes the result plain coverage from 0 to 255
// without tone correction. Kinds other than path and span list report 0.
ErrorNumber GfxRaster_coverageAt(GfxRasterState* st, std::uint32_t* coverage)
{
    *coverage = 0;
    ProbeSink probe;
    static constexpr std::uint8_t kLinear[256] = {
#define R16(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7, b + 8, b + 9, b + 10, b + 11, b + 12, b + 13, b + 14, b + 15
        R16(0), R16(16), R16(32), R16(48), R16(64), R16(80), R16(96), R16(112),
        R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef R16
    };
    const auto begin = [&](std::int32_t) { probe = ProbeSink{}; };
    ErrorNumber err = 0;
    if (st->kind == GfxDraw_path)
        err = sweepPath(st, st->clip.y0 + 1, 1, kLinear, probe, begin);
    else if (st->kind == GfxDraw_spanList)
        err = sweepSpans(st, st->clip.y0 + 1, 1, kLinear, probe, begin);
    *coverage = probe.coverage;
    return err;
}

// ---------------------------------------------------------------------------
// Span lists and masks

ErrorNumber GfxRaster_buildSpanList(GfxSpanList** out, const GfxPathGeometry* geometry, GfxSurface* surface,
                                    GfxRect* bounds)
{
    *out = nullptr;
    *bounds = {0, 0, 0, 0};
    GfxRasterState st{};
    if (ErrorNumber err = setupWhole(geometry, surface, &st, bounds))
        return err;
    const int s = st.level;
    const i64 n = i64{bounds->y1 - bounds->y0} << s;
    Lists lists;
    bool tooMany;
    // No coverage cells are asked for, because nothing is swept here. The state's clip is the
    // shape's own box, so sub-row 0 is its bottom and the entries count from its left side,
    // wherever the list is drawn later.
    if (ErrorNumber err = buildLists(&st, 0, n, 0, kMaxListEntries, &lists, &tooMany))
        return err;
    if (tooMany)
        return Err_outOfMemory;
    auto* l = static_cast<GfxSpanList*>(Heap_calloc(1, sizeof(GfxSpanList)));
    if (!l)
        return Err_outOfMemory;
    l->level = s;
    l->fillRule = st.fillRule;
    l->bounds = *bounds;
    l->subRows = static_cast<std::uint32_t>(n);
    l->offsets = static_cast<std::uint32_t*>(Heap_alloc(static_cast<std::size_t>(n + 1) * 4));
    // At least one entry is requested, so that a null result can only mean a failed allocation.
    l->entries = static_cast<std::int32_t*>(Heap_alloc(static_cast<std::size_t>(std::max<i64>(lists.c.total, 1)) * 4));
    if (!l->offsets || !l->entries) {
        GfxSpanList_free(l);
        return Err_outOfMemory;
    }
    // The lists have to be copied out, since the raster buffer belongs to the surface and is
    // reused by the next drawing.
    std::memcpy(l->offsets, lists.c.offsets, static_cast<std::size_t>(n + 1) * 4);
    std::memcpy(l->entries, lists.c.entries, static_cast<std::size_t>(lists.c.total) * 4);
    *out = l;
    return 0;
}

void GfxSpanList_free(GfxSpanList* list)
{
    if (!list)
        return;
    Heap_free(list->offsets);
    Heap_free(list->entries);
    Heap_free(list);
}

ErrorNumber GfxMask_createFromPath(GfxMask** out, const GfxPathGeometry* geometry, GfxSurface* surface)
{
    *out = nullptr;
    // Works on a copy, so the caller's geometry keeps its level. Together with the clamp in the
    // set-up, the level becomes exactly 3, or 64 samples per pixel.
    GfxPathGeometry g = *geometry;
    g.level = std::max(g.level, 3);
    GfxRasterState st{};
    GfxRect bounds;
    if (ErrorNumber err = setupWhole(&g, surface, &st, &bounds))
        return err;
    const i64 w = i64{bounds.x1} - bounds.x0, h = i64{bounds.y1} - bounds.y0;
    // The mask stores its size in unsigned and its position in signed 16-bit fields, so anything
    // larger is refused before the casts below could cut it short.
    if (w > 0xFFFF || h > 0xFFFF || bounds.x0 < -32768 || bounds.x0 > 32767 || bounds.y0 < -32768 ||
        bounds.y0 > 32767)
        return Err_gfxBitmapTooLarge;
    auto* m = static_cast<GfxMask*>(Heap_calloc(1, sizeof(GfxMask)));
    if (!m)
        return Err_outOfMemory;
    m->width = static_cast<std::uint16_t>(w);
    m->height = static_cast<std::uint16_t>(h);
    m->x = static_cast<std::int16_t>(bounds.x0);
    m->y = static_cast<std::int16_t>(bounds.y0);
    m->resolution = surface->resolution & ~GfxMask_notHitTestable;
    m->rowsSize = static_cast<std::uint32_t>(4 * h);
    m->rows = static_cast<std::int32_t*>(Heap_alloc(m->rowsSize));
    if (!m->rows) {
        GfxMask_free(m);
        return Err_outOfMemory;
    }
    MaskWriter writer;
    std::int32_t current = -1;
    // The sweep announces only the start of a row, so each start closes the row before it, and the
    // last one is closed after the sweep. Index 0 is the top row, the order GfxRaster_generate
    // expects.
    const auto begin = [&](std::int32_t i) {
        if (current >= 0)
            m->rows[current] = writer.endRow();
        current = i;
        writer.beginRow();
    };
    // The tone ramp is applied now and stored in the mask. Drawing a mask passes its coverage on
    // unchanged, so the ramp is not applied twice.
    ErrorNumber err = sweepPath(&st, bounds.y1, static_cast<std::int32_t>(h), rampOf(surface), writer, begin);
    if (current >= 0)
        m->rows[current] = writer.endRow();
    // The writer cannot stop the sweep when it runs out of memory, so its failure is picked up
    // here.
    if (!err && writer.failed)
        err = Err_outOfMemory;
    if (err) {
        Heap_free(writer.data);
        GfxMask_free(m);
        return err;
    }
    if (writer.size == 0) {
        Heap_free(writer.data);
    } else {
        auto* shrunk = static_cast<std::uint8_t*>(Heap_realloc(writer.data, writer.size));
        // If shrinking fails, the larger block is still valid and is used as it is.
        m->data = shrunk ? shrunk : writer.data;
        m->dataSize = static_cast<std::uint32_t>(writer.size);
    }
    *out = m;
    return 0;
}

std::size_t GfxMask_packedSize(const GfxMask* mask)
{
    // The header is rounded up to 8 bytes so that the row offsets behind it are aligned; with a
    // 52-byte header they would start at 56. GfxMask_packInto must use the same rounding.
    const std::size_t head = (sizeof(GfxMask) + 7) & ~std::size_t{7};
    return head + mask->rowsSize + mask->dataSize;
}

// Lays header, row offsets and run data into one block of at least GfxMask_packedSize bytes,
// aligned for a GfxMask. The copy's pointers lead into the block itself, so moving its bytes
// elsewhere leaves them pointing at the old place. Release it as one block and not with
// GfxMask_free, which would free the inner pointers separately.
GfxMask* GfxMask_packInto(void* block, const GfxMask* mask)
{
    auto* m = static_cast<GfxMask*>(block);
    *m = *mask;
    auto* p = static_cast<std::uint8_t*>(block) + ((sizeof(GfxMask) + 7) & ~std::size_t{7});
    m->rows = reinterpret_cast<std::int32_t*>(p);
    if (mask->rowsSize)
        std::memcpy(p, mask->rows, mask->rowsSize);
    m->data = p + mask->rowsSize;
    if (mask->dataSize)
        std::memcpy(m->data, mask->data, mask->dataSize);
    return m;
}

void GfxMask_free(GfxMask* mask)
{
    if (!mask)
        return;
    Heap_free(mask->rows);
    Heap_free(mask->data);
    Heap_free(mask);
}
