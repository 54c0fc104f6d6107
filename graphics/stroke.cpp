// The stroker: bands per segment joined by miter, round or bevel joins,
// butt, round, square or arrow caps, dash patterns, and stroke bounds.
#include "graphics/stroke.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/heap.h"

namespace {

using i64 = std::int64_t;

struct Pt {
    i64 x, y;
};

inline bool operator==(const Pt& a, const Pt& b)
{
    return a.x == b.x && a.y == b.y;
}

inline std::int32_t c32(i64 v)
{
    return static_cast<std::int32_t>(
        std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
inline std::int32_t c32(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<std::int32_t>(std::lround(std::clamp(v, -2147483648.0, 2147483647.0)));
}

// A segment's band: A on the right of the direction (y up), B on the left.
struct Band {
    Pt p0, p1;
    Pt a0, a1, b0, b1;
};

enum CapSide { kStart, kEnd };

// Where outline points go when the stroker writes the rasteriser's work path
// itself: each point is mapped into device units, its box kept, and the
// curves of round joins flattened there (curves wholly beyond a side of the
// cull rectangle become their chords), so that no outline path is built and
// walked again.
struct DeviceOut {
    const GfxTransform* m;
    GfxRect cull;      // 1/256 device units
    GfxPath* scratch;  // holds one join's arc before it is mapped
    i64 x0, y0, x1, y1;
};

struct Stroker {
    GfxPath* out;
    DeviceOut* dev = nullptr;
    const GfxTransform* m;
    const GfxStrokeStyle* style;
    const GfxRect* clip;
    i64 w;  // half width
    std::uint32_t join, startCap, endCap;
    int state = 0;  // 0 no band, 1 after a hidden line, 2 inside a run
    Band first{}, last{};
    Pt cur{}, start{};
    bool forceBevel = false;
};

inline void extendBox(DeviceOut* d, std::int32_t x, std::int32_t y)
{
    d->x0 = std::min<i64>(d->x0, x);
    d->y0 = std::min<i64>(d->y0, y);
    d->x1 = std::max<i64>(d->x1, x);
    d->y1 = std::max<i64>(d->y1, y);
}

// The point as written: in the stroking frame, or mapped into the device.
inline GfxPoint outPoint(Stroker* s, Pt p)
{
    if (!s->dev)
        return {c32(p.x), c32(p.y)};
    // GfxTransform_applyPoint written out: it runs for every point.
    const GfxTransform& m = *s->dev->m;
    const i64 x = c32(p.x), y = c32(p.y);
    const auto lx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(m.a * x + m.c * y) >> 16);
    const auto ly = static_cast<std::uint32_t>(static_cast<std::uint64_t>(m.b * x + m.d * y) >> 16);
    const GfxPoint q = {static_cast<std::int32_t>(static_cast<std::uint32_t>(m.tx) + lx),
                        static_cast<std::int32_t>(static_cast<std::uint32_t>(m.ty) + ly)};
    extendBox(s->dev, q.x, q.y);
    return q;
}

// GfxPath_lineTo and GfxPath_lineToVariant with their common case inline:
// the stroker appends several points for every segment it strokes.
inline ErrorNumber append(GfxPath* path, std::int32_t op, std::uint32_t state, GfxPoint q)
{
    if (path->state != GfxPathState_empty &&
        path->capacity - static_cast<std::uint32_t>(path->writePos - path->buffer) >= 3) {
        path->writePos[0] = op;
        path->writePos[1] = q.x;
        path->writePos[2] = q.y;
        path->writePos += 3;
        path->count++;
        path->state = state;
        return 0;
    }
    return op == GfxPathOp_lineTo ? GfxPath_lineTo(path, q.x, q.y) : GfxPath_lineToVariant(path, q.x, q.y);
}

ErrorNumber moveTo(Stroker* s, Pt p)
{
    const GfxPoint q = outPoint(s, p);
    return GfxPath_moveTo(s->out, q.x, q.y);
}
ErrorNumber lineTo(Stroker* s, Pt p)
{
    return append(s->out, GfxPathOp_lineTo, GfxPathState_line, outPoint(s, p));
}
ErrorNumber hidden(Stroker* s, Pt p)
{
    const GfxPoint q = outPoint(s, p);
    // In the device a move to the current point is left out (a join starts
    // where its band ended): it is no edge and leaves the point where it is.
    if (s->dev && s->out->writePos - s->out->buffer >= 3 && s->out->writePos[-2] == q.x &&
        s->out->writePos[-1] == q.y && s->out->state != GfxPathState_empty)
        return 0;
    return append(s->out, GfxPathOp_hiddenLine, GfxPathState_hiddenLine, q);
}

ErrorNumber deviceLineSink(void* ctx, std::int32_t x, std::int32_t y)
{
    auto* s = static_cast<Stroker*>(ctx);
    extendBox(s->dev, x, y);
    return GfxPath_lineTo(s->out, x, y);
}

// Appends the arc about the square sq from the current point `from` to
// `to`: as curves, or mapped into the device with the curves flattened.
ErrorNumber arc(Stroker* s, const GfxRect& sq, Pt from, Pt to)
{
    if (!s->dev)
        return GfxPath_addArc(s->out, &sq, c32(from.x), c32(from.y), c32(to.x), c32(to.y));
    GfxPath* a = s->dev->scratch;
    GfxPath_reset(a);
    if (ErrorNumber err = GfxPath_moveTo(a, c32(from.x), c32(from.y)))
        return err;
    if (ErrorNumber err = GfxPath_addArc(a, &sq, c32(from.x), c32(from.y), c32(to.x), c32(to.y)))
        return err;
    // The arc holds one move, then lines and curves.
    const std::int32_t* w = a->buffer;
    const std::int32_t* end = a->writePos;
    std::int32_t prev[2] = {c32(from.x), c32(from.y)};
    while (w < end) {
        const std::int32_t op = *w++ & 15;
        const int n = op & 3;
        if (end - w < 2 * n)
            return Err_gfxUnsupportedSegment;
        if (op == GfxPathOp_lineTo) {
            if (ErrorNumber err = lineTo(s, {w[0], w[1]}))
                return err;
        } else if (op == GfxPathOp_quadTo || op == GfxPathOp_curveTo) {
            std::int32_t q[8];
            GfxTransform_applyPoints(prev, 1, q, s->dev->m);
            GfxTransform_applyPoints(w, n, q + 2, s->dev->m);
            const GfxRect& c = s->dev->cull;
            bool left = true, right = true, below = true, above = true;
            for (int i = 0; i <= n; ++i) {
                left = left && q[2 * i] < c.x0;
                right = right && q[2 * i] > c.x1;
                below = below && q[2 * i + 1] < c.y0;
                above = above && q[2 * i + 1] > c.y1;
            }
            ErrorNumber err = 0;
            if (left || right || below || above)
                err = deviceLineSink(s, q[2 * n], q[2 * n + 1]);
            else if (n == 2)
                err = GfxPath_flattenQuad(q, deviceLineSink, s);
            else
                err = GfxPath_flattenCubic(q, deviceLineSink, s);
            if (err)
                return err;
        } else if (op != GfxPathOp_moveTo) {
            return Err_gfxUnsupportedSegment;
        }
        if (n > 0) {
            prev[0] = w[2 * n - 2];
            prev[1] = w[2 * n - 1];
        }
        w += 2 * n;
    }
    return 0;
}

// std::llround of a value of at most 2^31 in magnitude (a half-width times a
// cosine), without the library call: the fraction left by truncation is
// exact, so the halves round away from zero as llround does.
inline i64 roundHalfAway(double v)
{
    const auto t = static_cast<i64>(v);
    const double f = v - static_cast<double>(t);
    return f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t;
}

Band makeBand(const Stroker* s, Pt p0, Pt p1)
{
    const double dx = static_cast<double>(p1.x - p0.x), dy = static_cast<double>(p1.y - p0.y);
    // Coordinates are far below 2^500: the plain square root cannot overflow
    // and costs a fraction of hypot's care.
    const double len = std::sqrt(dx * dx + dy * dy);
    // The direction turned by -90 degrees, length w.
    const i64 nx = roundHalfAway(dy * static_cast<double>(s->w) / len);
    const i64 ny = roundHalfAway(-dx * static_cast<double>(s->w) / len);
    return {p0, p1, {p0.x + nx, p0.y + ny}, {p1.x + nx, p1.y + ny}, {p0.x - nx, p0.y - ny}, {p1.x - nx, p1.y - ny}};
}

// Cross product sign of the two directions: > 0 for a left (counter-
// clockwise) turn.
int turn(const Band& p, const Band& n, bool* reversed)
{
    const __int128 ax = p.p1.x - p.p0.x, ay = p.p1.y - p.p0.y, bx = n.p1.x - n.p0.x, by = n.p1.y - n.p0.y;
    const __int128 cross = ax * by - ay * bx;
    *reversed = cross == 0 && ax * bx + ay * by < 0;
    return cross > 0 ? 1 : cross < 0 ? -1 : 0;
}

// Intersection of the line through q1 along d1 with the line through q2
// along d2; false when parallel.
bool intersectLines(Pt q1, Pt d1, Pt q2, Pt d2, double* x, double* y)
{
    const double den = static_cast<double>(d1.x) * static_cast<double>(d2.y) -
                       static_cast<double>(d1.y) * static_cast<double>(d2.x);
    if (den == 0)
        return false;
    const double ex = static_cast<double>(q2.x - q1.x), ey = static_cast<double>(q2.y - q1.y);
    const double t = (ex * static_cast<double>(d2.y) - ey * static_cast<double>(d2.x)) / den;
    *x = static_cast<double>(q1.x) + t * static_cast<double>(d1.x);
    *y = static_cast<double>(q1.y) + t * static_cast<double>(d1.y);
    return true;
}

ErrorNumber joinBevel(Stroker* s, const Band& p, const Band& n)
{
    if (ErrorNumber err = hidden(s, n.b0))
        return err;
    if (ErrorNumber err = lineTo(s, p.b1))
        return err;
    if (ErrorNumber err = hidden(s, p.a1))
        return err;
    return lineTo(s, n.a0);
}

ErrorNumber joinMiter(Stroker* s, const Band& p, const Band& n)
{
    bool reversed;
    const int t = turn(p, n, &reversed);
    if (t == 0)
        return joinBevel(s, p, n);
    const Pt dp = {p.p1.x - p.p0.x, p.p1.y - p.p0.y}, dn = {n.p1.x - n.p0.x, n.p1.y - n.p0.y};
    const bool outerA = t > 0;
    double x, y;
    if (!intersectLines(outerA ? p.a1 : p.b1, dp, outerA ? n.a0 : n.b0, dn, &x, &y))
        return joinBevel(s, p, n);
    const double cx = static_cast<double>(p.a1.x + p.b1.x) / 2, cy = static_cast<double>(p.a1.y + p.b1.y) / 2;
    if (2 * std::hypot(x - cx, y - cy) > static_cast<double>(s->style->miterLimit))
        return joinBevel(s, p, n);
    const Pt tip = {c32(x), c32(y)};
    if (outerA) {
        if (ErrorNumber err = hidden(s, p.a1))
            return err;
        if (ErrorNumber err = lineTo(s, tip))
            return err;
        if (ErrorNumber err = lineTo(s, n.a0))
            return err;
        if (ErrorNumber err = hidden(s, n.b0))
            return err;
        return lineTo(s, p.b1);
    }
    if (ErrorNumber err = hidden(s, n.b0))
        return err;
    if (ErrorNumber err = lineTo(s, tip))
        return err;
    if (ErrorNumber err = lineTo(s, p.b1))
        return err;
    if (ErrorNumber err = hidden(s, p.a1))
        return err;
    return lineTo(s, n.a0);
}

ErrorNumber joinRound(Stroker* s, const Band& p, const Band& n)
{
    bool reversed;
    const int t = turn(p, n, &reversed);
    if ((t == 0 && !reversed) || s->w <= 0)
        return joinBevel(s, p, n);
    // A thin stroke's arc of a quarter turn or less lies so close to its
    // chord that the flattening draws the chord alone: the bevel is the same
    // outline without making the arc and flattening it again. The cubic of
    // an arc turning by theta about radius w has its control points
    // (4/3) w sin^2(theta/2) / (1 + cos(theta/2)) from the chord; the
    // flattening keeps a curve whose control points lie within 64 units.
    {
        const double ax = static_cast<double>(p.p1.x - p.p0.x), ay = static_cast<double>(p.p1.y - p.p0.y);
        const double bx = static_cast<double>(n.p1.x - n.p0.x), by = static_cast<double>(n.p1.y - n.p0.y);
        const double dot = ax * bx + ay * by;
        // Below a half-width of 143 units every turn of a quarter or less
        // passes the test below (the worst, a right angle, gives 55.9).
        if (s->w <= 143 && dot >= 0 && (ax != 0 || ay != 0) && (bx != 0 || by != 0))
            return joinBevel(s, p, n);
        const double lengths = std::sqrt((ax * ax + ay * ay) * (bx * bx + by * by));
        const double cosTurn = lengths > 0 ? dot / lengths : -1;
        if (cosTurn >= 0) {
            const double halfSin2 = (1 - cosTurn) / 2, halfCos = std::sqrt((1 + cosTurn) / 2);
            if (4.0 / 3.0 * static_cast<double>(s->w) * halfSin2 / (1 + halfCos) <= 56)
                return joinBevel(s, p, n);
        }
    }
    const bool outerA = t >= 0;
    const Pt from = outerA ? p.a1 : n.b0, to = outerA ? n.a0 : p.b1;
    // The inner bevel edge.
    if (ErrorNumber err = outerA ? hidden(s, n.b0) : hidden(s, p.a1))
        return err;
    if (ErrorNumber err = outerA ? lineTo(s, p.b1) : lineTo(s, n.a0))
        return err;
    if (ErrorNumber err = hidden(s, from))
        return err;
    const GfxRect sq = {c32(p.p1.x - s->w), c32(p.p1.y - s->w), c32(p.p1.x + s->w), c32(p.p1.y + s->w)};
    if (ErrorNumber err = arc(s, sq, from, to))
        return err;
    return lineTo(s, to);
}

ErrorNumber doJoin(Stroker* s, const Band& p, const Band& n)
{
    if (s->forceBevel)
        return joinBevel(s, p, n);
    switch (s->join) {
    case GfxJoin_miter: return joinMiter(s, p, n);
    case GfxJoin_round: return joinRound(s, p, n);
    default: return joinBevel(s, p, n);
    }
}

// Outward direction of a cap from its first corner x to its second y: y - x
// turned by -90 degrees.
inline Pt outward(Pt x, Pt y)
{
    return {y.y - x.y, -(y.x - x.x)};
}

// Emits the quarter arc from u to v about m by bisection.
ErrorNumber roundArc(Stroker* s, Pt m, Pt u, Pt v, double halfAngle, int depth)
{
    const double mx = static_cast<double>(u.x + v.x) / 2, my = static_cast<double>(u.y + v.y) / 2;
    const double k = 1.0 / std::cos(halfAngle);
    const double px = static_cast<double>(m.x) + (mx - static_cast<double>(m.x)) * k;
    const double py = static_cast<double>(m.y) + (my - static_cast<double>(m.y)) * k;
    if (depth >= 10 || std::fabs(px - mx) + std::fabs(py - my) <= 64)
        return lineTo(s, v);
    const Pt q = {c32(px), c32(py)};
    if (ErrorNumber err = roundArc(s, m, u, q, halfAngle / 2, depth + 1))
        return err;
    return roundArc(s, m, q, v, halfAngle / 2, depth + 1);
}

// A cap from corner x to corner y (end: A1 to B1; start: B0 to A0).
ErrorNumber cap(Stroker* s, std::uint32_t kind, Pt x, Pt y)
{
    if (ErrorNumber err = hidden(s, x))
        return err;
    switch (kind) {
    case GfxCap_square: {
        const Pt o = outward(x, y);  // length 2w
        const Pt hx = {x.x + o.x / 2, x.y + o.y / 2}, hy = {y.x + o.x / 2, y.y + o.y / 2};
        if (ErrorNumber err = lineTo(s, hx))
            return err;
        if (ErrorNumber err = lineTo(s, hy))
            return err;
        return lineTo(s, y);
    }
    case GfxCap_round: {
        const Pt m = {(x.x + y.x) / 2, (x.y + y.y) / 2};
        const Pt o = outward(x, y);
        const Pt q = {m.x + o.x / 2, m.y + o.y / 2};
        const double quarter = std::acos(-1.0) / 4;
        if (ErrorNumber err = roundArc(s, m, x, q, quarter, 0))
            return err;
        return roundArc(s, m, q, y, quarter, 0);
    }
    case GfxCap_arrow: {
        const Pt m = {(x.x + y.x) / 2, (x.y + y.y) / 2};
        const double hx = static_cast<double>(x.x - m.x), hy = static_cast<double>(x.y - m.y);
        const double hl = std::hypot(hx, hy);
        const Pt o = outward(x, y);
        const double ol = std::hypot(static_cast<double>(o.x), static_cast<double>(o.y));
        if (hl == 0 || ol == 0)
            return lineTo(s, y);
        const double aw = s->style->arrowHalfWidth, al = s->style->arrowLength;
        const Pt t = {c32(static_cast<double>(m.x) + hx * aw / hl), c32(static_cast<double>(m.y) + hy * aw / hl)};
        const Pt t2 = {2 * m.x - t.x, 2 * m.y - t.y};
        const Pt tip = {c32(static_cast<double>(m.x) + static_cast<double>(o.x) * al / ol),
                        c32(static_cast<double>(m.y) + static_cast<double>(o.y) * al / ol)};
        for (const Pt& p : {t, tip, t2, y})
            if (ErrorNumber err = lineTo(s, p))
                return err;
        return 0;
    }
    default: return lineTo(s, y);
    }
}

ErrorNumber startCap(Stroker* s, const Band& b)
{
    return cap(s, s->startCap, b.b0, b.a0);
}
ErrorNumber endCap(Stroker* s, const Band& b)
{
    return cap(s, s->endCap, b.a1, b.b1);
}

// One straight piece from the current point to p.
ErrorNumber strokeLine(Stroker* s, Pt p)
{
    if (p == s->cur)
        return 0;
    const Band b = makeBand(s, s->cur, p);
    if (ErrorNumber err = s->state == 0 ? moveTo(s, b.a0) : hidden(s, b.a0))
        return err;
    if (ErrorNumber err = lineTo(s, b.a1))
        return err;
    if (ErrorNumber err = hidden(s, b.b1))
        return err;
    if (ErrorNumber err = lineTo(s, b.b0))
        return err;
    ErrorNumber err = 0;
    if (s->state == 0)
        s->first = b;
    else if (s->state == 1)
        err = startCap(s, b);
    else
        err = doJoin(s, s->last, b);
    s->state = 2;
    s->last = b;
    s->cur = p;
    return err;
}

// Ends an open subpath with its caps.
ErrorNumber finishOpen(Stroker* s)
{
    if (s->state == 0)
        return 0;
    if (ErrorNumber err = startCap(s, s->first))
        return err;
    if (s->state == 2)
        if (ErrorNumber err = endCap(s, s->last))
            return err;
    s->state = 0;
    return hidden(s, s->first.a0);
}

inline Pt mapPt(const Stroker* s, const std::int32_t* p)
{
    const GfxPoint q = GfxTransform_applyPoint(p[0], p[1], s->m);
    return {q.x, q.y};
}

ErrorNumber hMove(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* s = static_cast<Stroker*>(ctx);
    if (ErrorNumber err = finishOpen(s))
        return err;
    s->cur = s->start = mapPt(s, pts);
    return 0;
}
ErrorNumber hEnd(void* ctx, const std::int32_t*, const std::int32_t*, const std::int32_t*)
{
    return finishOpen(static_cast<Stroker*>(ctx));
}
ErrorNumber hLine(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* s = static_cast<Stroker*>(ctx);
    return strokeLine(s, mapPt(s, pts));
}
ErrorNumber hHidden(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* s = static_cast<Stroker*>(ctx);
    if (s->state == 2) {
        if (ErrorNumber err = endCap(s, s->last))
            return err;
        s->state = 1;
    }
    s->cur = mapPt(s, pts);
    return 0;
}
ErrorNumber curveSink(void* ctx, std::int32_t x, std::int32_t y)
{
    auto* s = static_cast<Stroker*>(ctx);
    const ErrorNumber err = strokeLine(s, {x, y});
    s->forceBevel = s->state == 2;
    return err;
}
ErrorNumber hCurve(Stroker* s, const std::int32_t* pts, int n)
{
    std::int32_t q[8] = {c32(s->cur.x), c32(s->cur.y)};
    GfxTransform_applyPoints(pts, n, q + 2, s->m);
    if (s->clip) {
        bool left = true, right = true, below = true, above = true;
        for (int i = 0; i <= n; ++i) {
            left = left && q[2 * i] < s->clip->x0;
            right = right && q[2 * i] > s->clip->x1;
            below = below && q[2 * i + 1] < s->clip->y0;
            above = above && q[2 * i + 1] > s->clip->y1;
        }
        if (left || right || below || above)
            return strokeLine(s, {q[2 * n], q[2 * n + 1]});
    }
    const ErrorNumber err = n == 2 ? GfxPath_flattenQuad(q, curveSink, s) : GfxPath_flattenCubic(q, curveSink, s);
    s->forceBevel = false;
    return err;
}
ErrorNumber hQuad(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    return hCurve(static_cast<Stroker*>(ctx), pts, 2);
}
ErrorNumber hCubic(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    return hCurve(static_cast<Stroker*>(ctx), pts, 3);
}
ErrorNumber hClose(void* ctx, const std::int32_t*, const std::int32_t*, const std::int32_t*)
{
    auto* s = static_cast<Stroker*>(ctx);
    if (s->state == 0) {
        s->cur = s->start;
        return 0;
    }
    if (!(s->cur == s->start))
        if (ErrorNumber err = strokeLine(s, s->start))
            return err;
    if (ErrorNumber err = doJoin(s, s->last, s->first))
        return err;
    s->state = 0;
    s->cur = s->start;
    return hidden(s, s->first.a0);
}

// ---------------------------------------------------------------------------
// Dashes

struct Dasher {
    GfxPath* out;
    const GfxTransform* m;
    const GfxRect* clip;
    const std::int32_t* pattern;
    int count;
    i64 scale;
    i64 period;  // distance after which the phase repeats
    int index;
    i64 remaining;
    bool drawing;
    bool inFirstDash;  // still drawing the subpath's first dash
    bool haveFirstEnd;
    bool firstEndOnFirstSegment;
    int segments;  // lines dashed in the subpath
    Pt firstEnd;
    Pt cur, start;
};

inline i64 scaledEntry(const Dasher* d, int i)
{
    return (i64{d->pattern[i]} * d->scale) >> 16;
}

void nextEntry(Dasher* d)
{
    d->index = d->index + 1 < d->count ? d->index + 1 : 0;
    d->remaining = scaledEntry(d, d->index);
    d->drawing = !d->drawing;
}

void restart(Dasher* d)
{
    d->index = 0;
    d->remaining = scaledEntry(d, 0);
    d->drawing = true;
    d->inFirstDash = true;
    d->haveFirstEnd = false;
    d->firstEndOnFirstSegment = false;
    d->segments = 0;
}

Pt along(Pt a, Pt b, double t)
{
    return {a.x + std::llround(static_cast<double>(b.x - a.x) * t), a.y + std::llround(static_cast<double>(b.y - a.y) * t)};
}

// Advances the phase by distance without writing.
void advance(Dasher* d, i64 distance)
{
    if (distance >= d->remaining) {
        distance -= d->remaining;
        nextEntry(d);
        d->inFirstDash = false;
        distance %= d->period;
    }
    while (distance > 0) {
        if (d->remaining > distance) {
            d->remaining -= distance;
            return;
        }
        distance -= d->remaining;
        nextEntry(d);
    }
}

// Dashes the stretch [from, to] of the segment a-b (fractions of its length
// len), writing the pieces.
ErrorNumber dashStretch(Dasher* d, Pt a, Pt b, double len, double from, double to)
{
    i64 dist = std::llround((to - from) * len);
    double pos = from * len;
    while (dist > 0) {
        // A stretch ending exactly at the segment's end stays open: the
        // pattern turns at the next segment, so a dash ending on a corner
        // or at a closed subpath's start is joined there.
        if (d->remaining >= dist) {
            d->remaining -= dist;
            dist = 0;
            const Pt q = along(a, b, to);
            const ErrorNumber err = d->drawing ? GfxPath_lineTo(d->out, c32(q.x), c32(q.y))
                                               : GfxPath_moveTo(d->out, c32(q.x), c32(q.y));
            if (err)
                return err;
            break;
        }
        pos += static_cast<double>(d->remaining);
        dist -= d->remaining;
        const Pt q = along(a, b, pos / len);
        const ErrorNumber err = d->drawing ? GfxPath_lineTo(d->out, c32(q.x), c32(q.y))
                                           : GfxPath_moveTo(d->out, c32(q.x), c32(q.y));
        if (err)
            return err;
        if (d->drawing && d->inFirstDash) {
            d->inFirstDash = false;
            d->haveFirstEnd = true;
            d->firstEndOnFirstSegment = d->segments == 1;
            d->firstEnd = q;
        }
        nextEntry(d);
    }
    return 0;
}

// The part [t0, t1] of segment a-b inside the rectangle; false when none.
bool clipSegment(const GfxRect* r, Pt a, Pt b, double* t0, double* t1)
{
    *t0 = 0;
    *t1 = 1;
    if (!r)
        return true;
    const double dx = static_cast<double>(b.x - a.x), dy = static_cast<double>(b.y - a.y);
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {static_cast<double>(a.x - r->x0), static_cast<double>(r->x1 - a.x),
                         static_cast<double>(a.y - r->y0), static_cast<double>(r->y1 - a.y)};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            *t0 = std::max(*t0, t);
        else
            *t1 = std::min(*t1, t);
    }
    return *t0 < *t1;
}

ErrorNumber dashLineTo(Dasher* d, Pt p)
{
    const Pt a = d->cur;
    d->cur = p;
    ++d->segments;
    const double len = std::floor(std::hypot(static_cast<double>(p.x - a.x), static_cast<double>(p.y - a.y)));
    if (len <= 0)
        return 0;
    double t0, t1;
    if (!clipSegment(d->clip, a, p, &t0, &t1)) {
        advance(d, std::llround(len));
    } else {
        if (t0 > 0) {
            advance(d, std::llround(t0 * len));
            const Pt q = along(a, p, t0);
            if (ErrorNumber err = GfxPath_moveTo(d->out, c32(q.x), c32(q.y)))
                return err;
        }
        if (ErrorNumber err = dashStretch(d, a, p, len, t0, t1))
            return err;
        if (t1 >= 1)
            return 0;  // the pen is at p
        advance(d, std::llround((1 - t1) * len));
    }
    return GfxPath_moveTo(d->out, c32(p.x), c32(p.y));
}

inline Pt mapDash(const Dasher* d, const std::int32_t* p)
{
    const GfxPoint q = GfxTransform_applyPoint(p[0], p[1], d->m);
    return {q.x, q.y};
}

ErrorNumber dMove(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* d = static_cast<Dasher*>(ctx);
    d->cur = d->start = mapDash(d, pts);
    restart(d);
    return GfxPath_moveTo(d->out, c32(d->cur.x), c32(d->cur.y));
}
ErrorNumber dLine(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* d = static_cast<Dasher*>(ctx);
    return dashLineTo(d, mapDash(d, pts));
}
ErrorNumber dHidden(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    auto* d = static_cast<Dasher*>(ctx);
    d->cur = mapDash(d, pts);
    return GfxPath_moveTo(d->out, c32(d->cur.x), c32(d->cur.y));
}
ErrorNumber dSink(void* ctx, std::int32_t x, std::int32_t y)
{
    return dashLineTo(static_cast<Dasher*>(ctx), {x, y});
}
ErrorNumber dCurve(Dasher* d, const std::int32_t* pts, int n)
{
    std::int32_t q[8] = {c32(d->cur.x), c32(d->cur.y)};
    GfxTransform_applyPoints(pts, n, q + 2, d->m);
    return n == 2 ? GfxPath_flattenQuad(q, dSink, d) : GfxPath_flattenCubic(q, dSink, d);
}
ErrorNumber dQuad(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    return dCurve(static_cast<Dasher*>(ctx), pts, 2);
}
ErrorNumber dCubic(void* ctx, const std::int32_t* pts, const std::int32_t*, const std::int32_t*)
{
    return dCurve(static_cast<Dasher*>(ctx), pts, 3);
}
ErrorNumber dClose(void* ctx, const std::int32_t*, const std::int32_t*, const std::int32_t*)
{
    auto* d = static_cast<Dasher*>(ctx);
    if (d->inFirstDash) {
        // One dash around the whole subpath: it stays a closed subpath.
        if (ErrorNumber err = dashLineTo(d, d->start))
            return err;
        if (d->inFirstDash)
            return GfxPath_close(d->out);
        return 0;
    }
    if (ErrorNumber err = dashLineTo(d, d->start))
        return err;
    // The last dash reaches the start while the first dash ended on the
    // first segment: one dash across the start.
    if (d->drawing && d->haveFirstEnd && d->firstEndOnFirstSegment)
        return GfxPath_lineTo(d->out, c32(d->firstEnd.x), c32(d->firstEnd.y));
    return 0;
}

// Scaled length of the whole pattern and its entry count.
i64 patternLength(const std::int32_t* pattern, i64 scale, int* count)
{
    i64 total = 0;
    int n = 0;
    for (; pattern[n] >= 0 && n < 4096; ++n)
        total += (i64{pattern[n]} * scale) >> 16;
    *count = n;
    return total;
}

ErrorNumber copyMapped(const GfxPath* source, GfxPath* dst, const GfxTransform* m)
{
    return GfxPath_flatten(dst, source, m);
}

}  // namespace

ErrorNumber Gfx_dashPath(EngineContext*, const GfxPath* source, GfxPath* dashed, std::int32_t scale,
                         const std::int32_t* pattern, const GfxTransform* transform, const GfxRect* clip)
{
    if (!pattern || pattern[0] < 1)
        return 0;
    int count;
    const i64 total = patternLength(pattern, scale, &count);
    if (total < 1)
        return copyMapped(source, dashed, transform);
    Dasher d{};
    d.out = dashed;
    d.m = transform;
    d.clip = clip;
    d.pattern = pattern;
    d.count = count;
    d.scale = scale;
    d.period = (count & 1) ? 2 * total : total;
    restart(&d);
    GfxPathSegmentTable table{};
    table.handlers[GfxPathOp_moveTo] = dMove;
    table.handlers[GfxPathOp_lineTo] = dLine;
    table.handlers[GfxPathOp_hiddenLine] = dHidden;
    table.handlers[GfxPathOp_quadTo] = dQuad;
    table.handlers[GfxPathOp_curveTo] = dCubic;
    table.handlers[GfxPathOp_close] = dClose;
    return GfxPath_walk(source, &table, &d);
}

std::int32_t Gfx_strokeReach(const GfxStrokeStyle* style)
{
    i64 reach = std::max<i64>(style->width, 0);
    if (((style->flags >> 1) & 3) == GfxJoin_miter)
        reach = std::max<i64>(reach, (i64{style->miterLimit} + 1) / 2);
    if (((style->flags >> 3) & 3) == GfxCap_arrow || ((style->flags >> 5) & 3) == GfxCap_arrow)
        reach = std::max<i64>(reach, i64{std::max(style->arrowHalfWidth, 0)} + std::max(style->arrowLength, 0));
    return c32(reach);
}

namespace {

ErrorNumber strokeWith(EngineContext* ctx, const GfxPath* source, GfxPath* outline, const GfxTransform* transform,
                       const GfxStrokeStyle* style, std::int32_t scale, const GfxRect* clip, DeviceOut* dev)
{
    const std::uint32_t join = (style->flags >> 1) & 3;
    if (join == 3)
        return Err_gfxJoinKind;
    GfxPath* dashed = nullptr;
    const GfxPath* walked = source;
    const GfxTransform* m = transform;
    if (style->dashes && style->dashes[0] >= 1) {
        int count;
        if (patternLength(style->dashes, scale, &count) >= 1) {
            if (ErrorNumber err = GfxPath_create(&dashed, source->resolution))
                return err;
            if (ErrorNumber err = Gfx_dashPath(ctx, source, dashed, scale, style->dashes, transform, clip)) {
                GfxPath_free(dashed);
                return err;
            }
            walked = dashed;
            m = nullptr;
        }
    } else if (style->dashes) {
        return 0;  // a pattern starting below one unit draws nothing
    }
    Stroker s{};
    s.out = outline;
    s.dev = dev;
    s.m = m;
    s.style = style;
    s.clip = clip;
    s.w = std::max(style->width, 0) / 2;
    s.join = join;
    s.startCap = (style->flags >> 3) & 3;
    s.endCap = (style->flags >> 5) & 3;
    GfxPathSegmentTable table{};
    table.handlers[0] = hEnd;
    table.handlers[GfxPathOp_moveTo] = hMove;
    table.handlers[GfxPathOp_lineTo] = hLine;
    table.handlers[GfxPathOp_hiddenLine] = hHidden;
    table.handlers[GfxPathOp_quadTo] = hQuad;
    table.handlers[GfxPathOp_curveTo] = hCubic;
    table.handlers[GfxPathOp_close] = hClose;
    ErrorNumber err = s.w > 0 ? GfxPath_walk(walked, &table, &s) : 0;
    GfxPath_free(dashed);
    return err;
}

}  // namespace

ErrorNumber Gfx_stroke(EngineContext* ctx, const GfxPath* source, GfxPath* outline, const GfxTransform* transform,
                       const GfxStrokeStyle* style, std::int32_t scale, const GfxRect* clip)
{
    return strokeWith(ctx, source, outline, transform, style, scale, clip, nullptr);
}

ErrorNumber Gfx_strokeToDevice(EngineContext* ctx, const GfxPath* source, GfxPath* work, GfxPath* scratch,
                               const GfxTransform* transform, const GfxStrokeStyle* style, std::int32_t scale,
                               const GfxRect* clip, const GfxTransform* device, const GfxRect* cull, GfxRect* box)
{
    DeviceOut d{device, *cull, scratch, std::numeric_limits<i64>::max(), std::numeric_limits<i64>::max(),
                std::numeric_limits<i64>::min(), std::numeric_limits<i64>::min()};
    const ErrorNumber err = strokeWith(ctx, source, work, transform, style, scale, clip, &d);
    *box = d.x0 <= d.x1 ? GfxRect{c32(d.x0), c32(d.y0), c32(d.x1), c32(d.y1)}
                        : GfxRect{0x7FFFFFFF, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u),
                                  static_cast<std::int32_t>(0x80000000u)};
    return err;
}

ErrorNumber Gfx_strokeBounds(EngineContext* ctx, const GfxPath* path, GfxRect* rect, const GfxTransform* transform,
                             const GfxStrokeStyle* style)
{
    *rect = {0x7FFFFFFF, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u), static_cast<std::int32_t>(0x80000000u)};
    GfxStrokeStyle solid = *style;
    solid.dashes = nullptr;
    GfxPath* outline = nullptr;
    if (ErrorNumber err = GfxPath_create(&outline, path->resolution))
        return err;
    ErrorNumber err = Gfx_stroke(ctx, path, outline, transform, &solid, Fixed_one, nullptr);
    if (!err && !GfxPath_isEmpty(outline))
        err = GfxPath_rawBounds(ctx, outline, rect);
    GfxPath_free(outline);
    if (!err && style->dashes && rect->x0 <= rect->x1) {
        // Dashes add caps inside the run; they reach no farther than this.
        const i64 grow = std::max<i64>(i64{std::max(style->width, 0)} * 3 / 4, Gfx_strokeReach(style));
        *rect = {c32(rect->x0 - grow), c32(rect->y0 - grow), c32(rect->x1 + grow), c32(rect->y1 + grow)};
    }
    return err;
}
