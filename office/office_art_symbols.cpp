// Office drawings: the rest of the preset shapes computed in code: ribbons
// and ellipse ribbons, the no-smoking sign, quad arrows and arrow callouts,
// bent, circular and curved arrows, the block arc, the scrolls, the cloud
// callout, the left-right-up arrow, the sun and the double wave.
//
// Most are built in the 21600-unit box with y running down the shape, the
// space their adjust values are given in, and fitted onto the shape at the
// end; the frame's flips are applied afterwards by the caller.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "office/office_art_geometry.h"

namespace {

using Geo = OfficeArtGeometry;

constexpr std::int32_t k_full = 21600;
constexpr std::int32_t k_half = 10800;

// r × 0.4477, the distance of a quarter ellipse's control point from its corner.
std::int32_t kappa(std::int32_t r)
{
    return static_cast<std::int32_t>(std::int64_t{r} * OfficeArt_kappa / 16777216);
}

std::int32_t round32(double v)
{
    return static_cast<std::int32_t>(std::lround(v));
}

// Adjust value n, kept within ten boxes either way so that sums of a few of
// them stay far from overflow; an angle is read whole instead.
std::int32_t value(const Geo* g, int n, std::int32_t fallback)
{
    return std::clamp(OfficeArt_adjust(g->shape, n, fallback), -10 * k_full, 10 * k_full);
}

std::int32_t saturate(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Fits a path built in the 21600 box with y running down onto the shape.
ErrorNumber fitBox(Geo* g, GfxPath* p)
{
    return OfficeArt_fitPath(g->group, p, g->w, g->h, 2, 1);
}

ErrorNumber fitCentred(Geo* g, GfxPath* p)
{
    return OfficeArt_fitPath(g->group, p, g->w, g->h, 1, 1);
}

// A closed polygon whose edges are cut into pieces and moved down by
// sag × (1 − u²), u running from −1 at the box's left side to 1 at its
// right: the long edges of the ellipse ribbons bend into arcs.
ErrorNumber bentPolygon(GfxPath* p, const std::int32_t* pts, int count, std::int32_t sag)
{
    auto bend = [sag](std::int32_t x, std::int32_t y) {
        const double u = (x - k_half) / double(k_half);
        return y + round32(sag * (1 - u * u));
    };
    constexpr int pieces = 8;
    ERR_TRY(GfxPath_moveTo(p, pts[0], bend(pts[0], pts[1])));
    for (int i = 0; i < count; ++i) {
        const std::int32_t x0 = pts[2 * i], y0 = pts[2 * i + 1];
        const std::int32_t x1 = pts[2 * ((i + 1) % count)], y1 = pts[2 * ((i + 1) % count) + 1];
        const int n = (sag != 0 && x0 != x1) ? pieces : 1;
        for (int k = 1; k <= n; ++k) {
            const std::int32_t x = x0 + static_cast<std::int32_t>(std::int64_t{x1 - x0} * k / n);
            const std::int32_t y = y0 + static_cast<std::int32_t>(std::int64_t{y1 - y0} * k / n);
            ERR_TRY(GfxPath_lineTo(p, x, bend(x, y)));
        }
    }
    return GfxPath_close(p);
}

// Ribbons (53 with its ends above the middle panel, 54 below it) and the
// ellipse ribbons (107 bent down in the middle, 108 bent up): the two ends
// with their notches, the folds tucked behind the panel, and the panel.
ErrorNumber ribbon(Geo* g)
{
    const std::uint32_t type = g->shape->shapeType;
    const bool ellipse = type == 107 || type == 108;
    const bool below = type == 54 || type == 108;
    const std::int32_t x1 = std::clamp(g->a, 0, k_half - 2700);
    // The mirrored kinds give their second and third values from the
    // other side of the box.
    std::int32_t fold = value(g, 2, below ? (ellipse ? 16200 : 18900) : (ellipse ? 5400 : 2700));
    std::int32_t sag = ellipse ? value(g, 3, below ? 2700 : 18900) : 0;
    if (below)
        fold = k_full - fold;
    if (ellipse && !below)
        sag = k_full - sag;
    fold = std::clamp(fold, 0, k_half);
    sag = std::clamp(sag, 0, k_half);
    const std::int32_t x2 = x1 + 2700, x3 = k_full - x2, x4 = k_full - x1;
    const std::int32_t yb = k_full - fold - sag, notch = 2700;
    const std::int32_t left[] = {0, 0, x1, 0, x1, yb, 0, yb, notch, yb / 2};
    const std::int32_t right[] = {k_full, 0, k_full - notch, yb / 2, k_full, yb, x4, yb, x4, 0};
    const std::int32_t foldL[] = {x1, 0, x2, 0, x2, fold, x1, fold};
    const std::int32_t foldR[] = {x3, 0, x4, 0, x4, fold, x3, fold};
    const std::int32_t panel[] = {x1, fold, x4, fold, x4, k_full - sag, x1, k_full - sag};
    GfxPath* p = g->path;
    ERR_TRY(bentPolygon(p, left, 5, sag));
    ERR_TRY(bentPolygon(p, right, 5, sag));
    ERR_TRY(bentPolygon(p, panel, 4, sag));
    if (below)
        OfficeArt_mapPath(p, 1, 1, -1, 1, 0, -k_full);
    ERR_TRY(fitBox(g, p));
    GfxPath* folds = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor08);
    if (folds == nullptr)
        return Err_none;
    ERR_TRY(bentPolygon(folds, foldL, 4, sag));
    ERR_TRY(bentPolygon(folds, foldR, 4, sag));
    if (below)
        OfficeArt_mapPath(folds, 1, 1, -1, 1, 0, -k_full);
    return fitBox(g, folds);
}

// A point of the ellipse with radii rx, ry about (cx, cy) at angle t
// (radians, counter-clockwise as seen), in the box with y running down.
struct Pt {
    std::int32_t x, y;
};

Pt onEllipse(double cx, double cy, double rx, double ry, double t)
{
    return Pt{round32(cx + rx * std::cos(t)), round32(cy - ry * std::sin(t))};
}

// A band along an elliptical arc about (cx, cy), outer radii rx and ry and
// width t, from angle t0 clockwise (as seen) to t1, with an arrowhead at t1
// when head is set: the head's base reaches wing beyond each side of the
// band and its tip lies length ahead along the arc's direction.
struct Band {
    double cx, cy, rx, ry, width;
    double t0, t1;
    bool head;
    double wing, length;
};

ErrorNumber band(GfxPath* p, const Band& b)
{
    const double irx = std::max(0.0, b.rx - b.width), iry = std::max(0.0, b.ry - b.width);
    const std::int32_t outer[4] = {round32(b.cx - b.rx), round32(b.cy - b.ry), round32(b.cx + b.rx),
                                   round32(b.cy + b.ry)};
    const std::int32_t inner[4] = {round32(b.cx - irx), round32(b.cy - iry), round32(b.cx + irx), round32(b.cy + iry)};
    const Pt o0 = onEllipse(b.cx, b.cy, b.rx, b.ry, b.t0), o1 = onEllipse(b.cx, b.cy, b.rx, b.ry, b.t1);
    const Pt i0 = onEllipse(b.cx, b.cy, irx, iry, b.t0), i1 = onEllipse(b.cx, b.cy, irx, iry, b.t1);
    ERR_TRY(GfxPath_moveTo(p, o0.x, o0.y));
    // With y running down, the arc builder's counter-clockwise is clockwise
    // as seen; mirrored, it runs the other way.
    ERR_TRY(OfficeArt_addArc(p, outer, o0.x, o0.y, o1.x, o1.y, 0));
    if (b.head) {
        const Pt w0 = onEllipse(b.cx, b.cy, b.rx + b.wing, b.ry + b.wing, b.t1);
        const Pt w1 = onEllipse(b.cx, b.cy, irx - b.wing, iry - b.wing, b.t1);
        const double mx = b.rx - b.width / 2, my = b.ry - b.width / 2;
        const Pt m = onEllipse(b.cx, b.cy, mx, my, b.t1);
        // The clockwise tangent at t1, as seen.
        double tx = mx * std::sin(b.t1), ty = my * std::cos(b.t1);
        const double len = std::hypot(tx, ty);
        if (len > 0) {
            tx /= len;
            ty /= len;
        }
        ERR_TRY(GfxPath_lineTo(p, w0.x, w0.y));
        ERR_TRY(GfxPath_lineTo(p, m.x + round32(tx * b.length), m.y + round32(ty * b.length)));
        ERR_TRY(GfxPath_lineTo(p, w1.x, w1.y));
    }
    ERR_TRY(GfxPath_lineTo(p, i1.x, i1.y));
    ERR_TRY(OfficeArt_addArc(p, inner, i1.x, i1.y, i0.x, i0.y, 1));
    return GfxPath_close(p);
}

double radians(std::int32_t angle1616)
{
    return angle1616 / 65536.0 * M_PI / 180.0;
}

// Block arc (95) and circular arrow (99): a ring from the angle −a
// clockwise to the block arc's 180° + a (both ends mirrored about the
// vertical) or to the circular arrow's −(second value); equal ends make the
// whole ring. The block arc's second value and the circular arrow's third
// are the hole's radius.
ErrorNumber arcBand(Geo* g, bool head)
{
    const double t0 = -radians(head ? OfficeArt_adjust(g->shape, 1, 0xB40000) : g->a);
    double t1 = head ? -radians(OfficeArt_adjust(g->shape, 2, 0)) : M_PI - t0;
    while (t1 >= t0)
        t1 -= 2 * M_PI;
    while (t1 < t0 - 2 * M_PI)
        t1 += 2 * M_PI;
    const double hole = std::clamp(value(g, head ? 3 : 2, head ? 5500 : 5400), 0, k_half);
    // The circular arrow's head stands out by half the band's width on
    // either side; the ring shrinks to leave it room.
    const double outer = head ? (k_full + hole) / 3 : k_half;
    const double width = outer - hole;
    Band b{0, 0, outer, outer, width, t0, t1, head, width / 2, width * 1.2};
    if (head && t0 - t1 > 2 * M_PI - 0.01)
        b.t1 = t0 - 2 * M_PI + 0.01;
    ERR_TRY(band(g->path, b));
    return fitCentred(g, g->path);
}

// The curved arrows: 105 runs over the top and points down at the right,
// 104 is it mirrored top to bottom, 102 it turned onto the left side
// (pointing right at the bottom) and 103 that mirrored left to right. a
// and the second value set the band's width, the third the head's length.
ErrorNumber curvedArrow(Geo* g)
{
    const std::uint32_t type = g->shape->shapeType;
    const std::int32_t a1 = value(g, 1, 12960);
    const std::int32_t a2 = value(g, 2, 19440);
    const std::int32_t a3 = value(g, 3, type == 103 || type == 104 ? 7200 : 14400);
    const double width = std::clamp((a2 - a1) / 2, 0, 5400);
    // The mirrored kinds measure the head from the other side.
    const double length = std::clamp(type == 103 || type == 104 ? a3 : k_full - a3, 0, k_half);
    const double wing = width * 3 / 4;
    const double cx = (k_full - wing) / 2, cy = k_full - length;
    Band b{cx, cy, cx, cy, width, M_PI, 0, true, wing, length};
    GfxPath* p = g->path;
    ERR_TRY(band(p, b));
    GfxPath* back = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor08);
    if (back != nullptr) {
        Band rear = b;
        rear.t1 = M_PI * 3 / 4;
        rear.head = false;
        ERR_TRY(band(back, rear));
    }
    for (GfxPath* q : {p, back}) {
        if (q == nullptr)
            continue;
        if (type == 104)
            OfficeArt_mapPath(q, 1, 1, -1, 1, 0, -k_full);
        if (type == 102 || type == 103)
            OfficeArt_turnPath(q, 0, 1, 1, 0);
        if (type == 103)
            OfficeArt_mapPath(q, -1, 1, 1, 1, -k_full, 0);
        ERR_TRY(fitBox(g, q));
    }
    return Err_none;
}

// The no-smoking sign: the ring, and the two halves of its hole on either
// side of a bar from the top left to the bottom right, a wide.
ErrorNumber noSmoking(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t a = std::clamp(g->a, 0, k_half / 2);
    const std::int32_t outer[4] = {-k_half, -k_half, k_half, k_half};
    ERR_TRY(GfxPath_moveTo(p, -k_half, 0));
    ERR_TRY(OfficeArt_addArc(p, outer, -k_half, 0, -k_half, 0, 0));
    ERR_TRY(GfxPath_close(p));
    const double r = k_half - a, d = a / 2.0;
    const double t = std::sqrt(std::max(0.0, r * r - d * d));
    const std::int32_t inner[4] = {-round32(r), -round32(r), round32(r), round32(r)};
    // Along the bar u = (1, 1)/√2 (y running down), across it n = (1, −1)/√2.
    const double s = M_SQRT1_2;
    for (int side = 1; side >= -1; side -= 2) {
        const Pt p1{round32(side * (d * s + t * s)), round32(side * (-d * s + t * s))};
        const Pt p2{round32(side * (d * s - t * s)), round32(side * (-d * s - t * s))};
        ERR_TRY(GfxPath_moveTo(p, p2.x, p2.y));
        ERR_TRY(GfxPath_lineTo(p, p1.x, p1.y));
        ERR_TRY(OfficeArt_addArc(p, inner, p1.x, p1.y, p2.x, p2.y, 1));
        ERR_TRY(GfxPath_close(p));
    }
    return fitCentred(g, p);
}

// One quarter of a cross-shaped arrow about the centre, pointing up: the
// shaft of half width s leaving a box of half size b, the head's base at y
// base with wings of half width wing, and the tip at the top.
void crossQuarter(std::int32_t s, std::int32_t b, std::int32_t base, std::int32_t wing, Pt out[8])
{
    out[0] = {-s, -b};
    out[1] = {-s, base};
    out[2] = {-wing, base};
    out[3] = {0, -k_half};
    out[4] = {wing, base};
    out[5] = {s, base};
    out[6] = {s, -b};
    out[7] = {b, -b};
}

// Quad arrow (76) and quad arrow callout (83): four arrows about a centre,
// the callout's around a box. The arrow's a is its wings' inset, the second
// value the shaft's and the third the heads' length; the callout's a is the
// box's inset, then the wings', the heads' length and the shaft's.
ErrorNumber quadArrow(Geo* g)
{
    const bool callout = g->shape->shapeType == 83;
    const std::int32_t a1 = value(g, 1, callout ? 5400 : 6480);
    const std::int32_t a2 = value(g, 2, callout ? 8100 : 8640);
    const std::int32_t a3 = value(g, 3, callout ? 2700 : 4320);
    const std::int32_t a4 = value(g, 4, 9400);
    const std::int32_t s = std::clamp(k_half - (callout ? a4 : a2), 0, k_half);
    const std::int32_t b = callout ? std::clamp(k_half - a1, s, k_half) : s;
    const std::int32_t wing = std::clamp(k_half - (callout ? a2 : a1), 0, k_half);
    const std::int32_t base = std::min(-k_half + a3, -b);
    Pt q[8];
    crossQuarter(s, b, base, wing, q);
    GfxPath* p = g->path;
    for (int turn = 0; turn < 4; ++turn) {
        for (int i = 0; i < 8; ++i) {
            Pt v = q[i];
            for (int k = 0; k < turn; ++k)
                v = Pt{-v.y, v.x};
            ERR_TRY(turn == 0 && i == 0 ? GfxPath_moveTo(p, v.x, v.y) : GfxPath_lineTo(p, v.x, v.y));
        }
    }
    ERR_TRY(GfxPath_close(p));
    return fitCentred(g, p);
}

// The arrow callouts: a box with one arrow (77 left, 78 right, 79 up, 80
// down) or two (81 left and right, 82 up and down). a is the box's edge on
// the arrow's side, the second value the head's wings, the third the head's
// base and the fourth the shaft, across the box.
ErrorNumber arrowCallout(Geo* g)
{
    const std::uint32_t type = g->shape->shapeType;
    const bool twoWay = type == 81 || type == 82;
    const bool leading = type == 77 || type == 79;  // the arrow at the start of the axis
    std::int32_t a1 = value(g, 1, twoWay ? 5400 : leading ? 7200 : 14400);
    const std::int32_t a2 = value(g, 2, 5400);
    std::int32_t a3 = value(g, 3, twoWay ? 2700 : leading ? 3600 : 18000);
    const std::int32_t a4 = value(g, 4, 8100);
    // Built pointing right (x growing); the left-pointing ones are mirrored.
    if (leading || twoWay) {
        a1 = k_full - a1;
        a3 = k_full - a3;
    }
    const std::int32_t box = std::clamp(a1, 0, k_full), base = std::clamp(a3, box, k_full);
    const std::int32_t wing = std::clamp(a2, 0, k_half), shaft = std::clamp(a4, wing, k_half);
    const std::int32_t start = twoWay ? k_full - box : 0;
    const std::int32_t right[] = {box, shaft, base, shaft, base, wing, k_full, k_half,
                                  base, k_full - wing, base, k_full - shaft, box, k_full - shaft};
    GfxPath* p = g->path;
    ERR_TRY(GfxPath_moveTo(p, start, 0));
    ERR_TRY(GfxPath_lineTo(p, box, 0));
    for (int i = 0; i < 7; ++i)
        ERR_TRY(GfxPath_lineTo(p, right[2 * i], right[2 * i + 1]));
    ERR_TRY(GfxPath_lineTo(p, box, k_full));
    ERR_TRY(GfxPath_lineTo(p, start, k_full));
    if (twoWay) {
        for (int i = 0; i < 7; ++i)
            ERR_TRY(GfxPath_lineTo(p, k_full - right[2 * i], k_full - right[2 * i + 1]));
    }
    ERR_TRY(GfxPath_close(p));
    if (leading)
        OfficeArt_mapPath(p, -1, 1, 1, 1, -k_full, 0);
    if (type == 79 || type == 80 || type == 82)
        OfficeArt_turnPath(p, 0, 1, 1, 0);
    return fitBox(g, p);
}

// Bent arrow (91): a shaft rising from the bottom left that bends to the
// right into a head at the top right. a is the head's base, the second value
// how far the head's wings stand out from the shaft.
ErrorNumber bentArrow(Geo* g)
{
    const std::int32_t head = std::clamp(g->a, 0, k_full);
    const std::int32_t wing = std::clamp(value(g, 2, 2700), 0, 6480);
    const std::int32_t t = 12960, width = t - 2 * wing;
    const std::int32_t inner = width / 2, outer = inner + width;
    const std::int32_t ko = kappa(outer), ki = kappa(inner);
    GfxPath* p = g->path;
    ERR_TRY(GfxPath_moveTo(p, 0, k_full));
    ERR_TRY(GfxPath_lineTo(p, 0, wing + outer));
    ERR_TRY(GfxPath_curveTo(p, 0, wing + ko, ko, wing, outer, wing));
    ERR_TRY(GfxPath_lineTo(p, head, wing));
    ERR_TRY(GfxPath_lineTo(p, head, 0));
    ERR_TRY(GfxPath_lineTo(p, k_full, t / 2));
    ERR_TRY(GfxPath_lineTo(p, head, t));
    ERR_TRY(GfxPath_lineTo(p, head, t - wing));
    ERR_TRY(GfxPath_lineTo(p, width + inner, t - wing));
    ERR_TRY(GfxPath_curveTo(p, width + ki, t - wing, width, t - wing + ki, width, t - wing + inner));
    ERR_TRY(GfxPath_lineTo(p, width, k_full));
    ERR_TRY(GfxPath_close(p));
    return fitBox(g, p);
}

// The scrolls: the vertical one (97) rolled along its top, with its bottom
// left corner rolled up; the horizontal one (98) is it turned a quarter turn.
// a is the roll's thickness.
ErrorNumber scroll(Geo* g)
{
    const std::int32_t c = std::clamp(g->a, 0, k_full / 4), r = c / 2, k = kappa(r);
    GfxPath* p = g->path;
    // The page.
    const std::int32_t page[] = {c, c, k_full - r, c, k_full - r, k_full - r, c, k_full - r};
    ERR_TRY(OfficeArt_polygon(p, page, 4));
    // The roll along the top, rounded at both ends.
    auto roundBar = [&](GfxPath* q, std::int32_t x0, std::int32_t y0, std::int32_t x1) -> ErrorNumber {
        const std::int32_t y1 = y0 + c;
        ERR_TRY(GfxPath_moveTo(q, x0 + r, y0));
        ERR_TRY(GfxPath_lineTo(q, x1 - r, y0));
        ERR_TRY(GfxPath_curveTo(q, x1 - r + (r - k), y0, x1, y0 + k, x1, y0 + r));
        ERR_TRY(GfxPath_curveTo(q, x1, y1 - k, x1 - r + (r - k), y1, x1 - r, y1));
        ERR_TRY(GfxPath_lineTo(q, x0 + r, y1));
        ERR_TRY(GfxPath_curveTo(q, x0 + k, y1, x0, y1 - k, x0, y0 + r));
        ERR_TRY(GfxPath_curveTo(q, x0, y0 + k, x0 + k, y0, x0 + r, y0));
        return GfxPath_close(q);
    };
    ERR_TRY(roundBar(p, r, 0, k_full));
    // The rolled-up corner at the bottom left.
    const std::int32_t corner[4] = {0, k_full - c, c, k_full};
    ERR_TRY(GfxPath_moveTo(p, c, k_full - r));
    ERR_TRY(OfficeArt_addArc(p, corner, c, k_full - r, c, k_full - r, 0));
    ERR_TRY(GfxPath_close(p));
    GfxPath* ends = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor08);
    if (ends == nullptr)
        return Err_outOfMemory;
    const std::int32_t top[4] = {r, r / 2, r + r, r + r / 2};
    const std::int32_t bottom[4] = {r / 2, k_full - c + r / 2, r + r / 2, k_full - r / 2};
    ERR_TRY(GfxPath_moveTo(ends, r + r, r));
    ERR_TRY(OfficeArt_addArc(ends, top, r + r, r, r + r, r, 0));
    ERR_TRY(GfxPath_close(ends));
    ERR_TRY(GfxPath_moveTo(ends, r + r / 2, k_full - r));
    ERR_TRY(OfficeArt_addArc(ends, bottom, r + r / 2, k_full - r, r + r / 2, k_full - r, 0));
    ERR_TRY(GfxPath_close(ends));
    for (GfxPath* q : {p, ends}) {
        if (g->shape->shapeType == 98) {
            // A quarter turn: the top roll goes to the left side.
            OfficeArt_turnPath(q, 0, -1, 1, 0);
            OfficeArt_mapPath(q, 1, 1, 1, 1, 0, k_full);
        }
        ERR_TRY(fitBox(g, q));
    }
    return Err_none;
}

// The cloud callout: a ring of bulges about an ellipse, and three bubbles
// shrinking toward the tail point (a, second value).
ErrorNumber cloud(Geo* g)
{
    GfxPath* p = g->path;
    constexpr int bulges = 11;
    const double cx = k_half, cy = 10200, rx = 8600, ry = 7600, out = 1.32;
    for (int i = 0; i < bulges; ++i) {
        const double t0 = M_PI - 2 * M_PI * i / bulges, t1 = M_PI - 2 * M_PI * (i + 1) / bulges;
        const double span = t1 - t0;
        const Pt p0 = onEllipse(cx, cy, rx, ry, t0), p1 = onEllipse(cx, cy, rx, ry, t1);
        const Pt c1 = onEllipse(cx, cy, rx * out, ry * out, t0 + span * 0.05);
        const Pt c2 = onEllipse(cx, cy, rx * out, ry * out, t0 + span * 0.95);
        if (i == 0)
            ERR_TRY(GfxPath_moveTo(p, p0.x, p0.y));
        ERR_TRY(GfxPath_curveTo(p, c1.x, c1.y, c2.x, c2.y, p1.x, p1.y));
    }
    ERR_TRY(GfxPath_close(p));
    ERR_TRY(fitBox(g, p));
    const double tx = value(g, 1, 1350), ty = value(g, 2, 25920);
    static constexpr double k_bubbles[3][2] = {{0.0, 500}, {0.1, 900}, {0.22, 1400}};
    for (const auto& b : k_bubbles) {
        GfxPath* bubble = OfficeArt_addExtraPath(g->extras, 2, 0);
        if (bubble == nullptr)
            return Err_none;
        const double bx = tx + (cx - tx) * b[0], by = ty + (cy - ty) * b[0], r = b[1];
        const std::int32_t box[4] = {round32(bx - r), round32(by - r), round32(bx + r), round32(by + r)};
        ERR_TRY(GfxPath_moveTo(bubble, box[0], round32(by)));
        ERR_TRY(OfficeArt_addArc(bubble, box, box[0], round32(by), box[0], round32(by), 0));
        ERR_TRY(GfxPath_close(bubble));
        ERR_TRY(fitBox(g, bubble));
    }
    return Err_none;
}

// Left-right-up arrow (182): a double arrow along the bottom and one
// rising from its middle. a is the inset of the heads' wings, the second
// value the shaft's and the third the heads' length.
ErrorNumber leftRightUpArrow(Geo* g)
{
    const std::int32_t hw = k_half - std::clamp(g->a, 0, k_half);
    const std::int32_t head = std::clamp(value(g, 3, 6480), 0, k_half - hw / 2);
    const std::int32_t s = std::clamp(k_half - value(g, 2, 8640), 0, hw);
    const std::int32_t yc = k_full - hw, m = k_half;
    const std::int32_t pts[] = {m, 0, m + hw, head, m + s, head, m + s, yc - s, k_full - head, yc - s,
                                k_full - head, yc - hw, k_full, yc, k_full - head, k_full, k_full - head, yc + s,
                                head, yc + s, head, k_full, 0, yc, head, yc - hw, head, yc - s,
                                m - s, yc - s, m - s, head, m - hw, head};
    ERR_TRY(OfficeArt_polygon(g->path, pts, 17));
    return fitBox(g, g->path);
}

// The sun: a disc inset by a and eight rays about it.
ErrorNumber sun(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t a = std::clamp(g->a, 2700, 10125);
    const double disc = k_half - a, base = disc + std::max(700.0, (k_half - disc) * 0.2);
    const std::int32_t box[4] = {-round32(disc), -round32(disc), round32(disc), round32(disc)};
    ERR_TRY(GfxPath_moveTo(p, box[0], 0));
    ERR_TRY(OfficeArt_addArc(p, box, box[0], 0, box[0], 0, 0));
    ERR_TRY(GfxPath_close(p));
    const double spread = 0.16;
    for (int i = 0; i < 8; ++i) {
        const double t = i * M_PI / 4;
        const Pt tip = onEllipse(0, 0, k_half, k_half, t);
        const Pt b0 = onEllipse(0, 0, base, base, t - spread), b1 = onEllipse(0, 0, base, base, t + spread);
        const std::int32_t ray[] = {tip.x, tip.y, b1.x, b1.y, b0.x, b0.y};
        ERR_TRY(OfficeArt_polygon(p, ray, 3));
    }
    return fitCentred(g, p);
}

// The double wave: as the wave, with two swings along each edge.
ErrorNumber doubleWave(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h;
    // The swing stays within the box's height.
    const std::int32_t ay = OfficeArt_scale(std::clamp(g->a, 0, k_half / 2), h);
    std::int32_t l = 0, r = 0;
    if (OfficeArt_hasAdjust(g->shape, 2)) {
        const std::int32_t d = saturate(2 * (std::int64_t{value(g, 2, 10800)} - 10800) * w / 21600);
        if (d >= 0)
            r = d;
        else
            l = -d;
    }
    const std::int32_t half = saturate((std::int64_t{w} - r - l) / 2);
    const std::int32_t s = saturate(2 * std::int64_t{half} / 5), q = saturate(15 * std::int64_t{ay} / 4);
    ERR_TRY(GfxPath_moveTo(p, l, h - ay));
    for (int i = 0; i < 2; ++i) {
        const std::int32_t x0 = l + i * half, x1 = i == 1 ? w - r : l + half;
        ERR_TRY(GfxPath_curveTo(p, x0 + s, h - ay + q, x1 - s, h - ay - q, x1, h - ay));
    }
    ERR_TRY(GfxPath_lineTo(p, w - l, ay));
    for (int i = 0; i < 2; ++i) {
        const std::int32_t x0 = w - l - i * half, x1 = i == 1 ? r : w - l - half;
        ERR_TRY(GfxPath_curveTo(p, x0 - s, ay - q, x1 + s, ay + q, x1, ay));
    }
    return GfxPath_close(p);
}

}  // namespace

bool OfficeArt_isSymbolShape(std::uint32_t type)
{
    switch (type) {
    case 53: case 54: case 57: case 76: case 77: case 78: case 79: case 80: case 81: case 82: case 83: case 91:
    case 95: case 97: case 98: case 99: case 102: case 103: case 104: case 105: case 106: case 107: case 108:
    case 182: case 183: case 188:
        return true;
    default:
        return false;
    }
}

ErrorNumber OfficeArt_drawSymbolShape(OfficeArtGeometry* g)
{
    switch (g->shape->shapeType) {
    case 53:
    case 54:
    case 107:
    case 108:
        return ribbon(g);
    case 57:
        return noSmoking(g);
    case 76:
    case 83:
        return quadArrow(g);
    case 91:
        return bentArrow(g);
    case 95:
        return arcBand(g, false);
    case 99:
        return arcBand(g, true);
    case 97:
    case 98:
        return scroll(g);
    case 102:
    case 103:
    case 104:
    case 105:
        return curvedArrow(g);
    case 106:
        return cloud(g);
    case 182:
        return leftRightUpArrow(g);
    case 183:
        return sun(g);
    case 188:
        return doubleWave(g);
    default:
        return arrowCallout(g);
    }
}
