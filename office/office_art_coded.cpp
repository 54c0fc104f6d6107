// Office drawings: the preset shapes whose outlines are computed rather than
// read from a table: connectors, callouts and their leaders, the can, donut,
// bevel and action buttons, the folded corner, arc and plaque, the wedge
// callouts, the wave, brackets and braces, and the arrows built from point
// lists. Each is built in the unmirrored frame and mirrored at the end for
// the shape's flips.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "office/office_art_geometry.h"

namespace {

using Geo = OfficeArtGeometry;

// r × 0.4477, the distance of a quarter ellipse's control point from its corner.
std::int32_t kappa(std::int32_t r)
{
    // The product is taken in 64 bits and divided last, since r times the constant would overflow
    // 32 bits for even small r. The result truncates toward zero: r = 10800 gives about 4835.
    return static_cast<std::int32_t>(std::int64_t{r} * OfficeArt_kappa / 16777216);
}

ErrorNumber line(GfxPath* p, std::int32_t x, std::int32_t y)
{
    return GfxPath_lineTo(p, x, y);
}

ErrorNumber curve(GfxPath* p, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t x3,
                  std::int32_t y3)
{
    return GfxPath_curveTo(p, x1, y1, x2, y2, x3, y3);
}

// The ellipse in x0..x1, y0..y1 as four curves, from its left end.
ErrorNumber ellipse(GfxPath* p, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    // Halving drops the odd unit, so the centre may sit half a unit off, but the extreme points
    // use x1 and y1 themselves and still touch the box.
    const std::int32_t rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
    const std::int32_t cx = x0 + rx, cy = y0 + ry;
    // kappa counts from the corner, while the control points below are placed from the centre,
    // hence the subtraction: rx = 10800 gives kx of about 5965.
    const std::int32_t kx = rx - kappa(rx), ky = ry - kappa(ry);
    ERR_TRY(GfxPath_moveTo(p, x0, cy));
    ERR_TRY(curve(p, x0, cy + ky, cx - kx, y1, cx, y1));
    ERR_TRY(curve(p, cx + kx, y1, x1, cy + ky, x1, cy));
    ERR_TRY(curve(p, x1, cy - ky, cx + kx, y0, cx, y0));
    ERR_TRY(curve(p, cx - kx, y0, x0, cy - ky, x0, cy));
    return GfxPath_close(p);
}

// Draws an open line from (0, h) to (w, 0); y grows upwards in this frame. Nothing is closed,
// because a close would stroke a line straight back from end to start.
ErrorNumber connector(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, ax = g->ax;
    // Adjust values 2 and 3 place the extra bends of types 35 and 36. The vertical one counts down
    // from the edge y = h, so it is used as h - y2: with h = 21600 and the default 10800 the
    // middle run lies half way.
    const std::int32_t y2 = OfficeArt_scale(OfficeArt_adjust(g->shape, 2, 10800), h);
    const std::int32_t x3 = OfficeArt_scale(OfficeArt_adjust(g->shape, 3, 10800), w);
    ERR_TRY(GfxPath_moveTo(p, 0, h));
    switch (g->shape->shapeType) {
    case 33:
        ERR_TRY(line(p, w, h));
        return line(p, w, 0);
    case 34:
        ERR_TRY(line(p, ax, h));
        ERR_TRY(line(p, ax, 0));
        return line(p, w, 0);
    case 35:
        ERR_TRY(line(p, ax, h));
        ERR_TRY(line(p, ax, h - y2));
        ERR_TRY(line(p, w, h - y2));
        return line(p, w, 0);
    case 36:
        ERR_TRY(line(p, ax, h));
        ERR_TRY(line(p, ax, h - y2));
        ERR_TRY(line(p, x3, h - y2));
        ERR_TRY(line(p, x3, 0));
        return line(p, w, 0);
    case 37:
        return curve(p, w / 2, h, w, h / 2, w, 0);
    default:
        // The curved connectors with a middle: two curves meeting at the
        // adjust value's x, half way down.
        ERR_TRY(curve(p, ax / 2, h, ax, h - h / 4, ax, h / 2));
        // The control points on either side of the join, (ax, h - h / 4) and (ax, h / 4), share
        // its x, so both curves are vertical there and meet without a kink.
        return curve(p, ax, h / 4, (ax + w) / 2, 0, w, 0);
    }
}

// Four rows of four shape types: the row is the kind of leader, the column the style of the box.
// Type 48 stands at index 10, so it has kind 10 / 4 = 2 and style 10 % 4 = 2. The order of the
// entries therefore matters as much as their values.
constexpr std::uint16_t k_calloutOrder[16] = {178, 179, 180, 181, 41, 44, 47, 50, 42, 45, 48, 51, 43, 46, 49, 52};
// The leader's default adjust values 1 to 6 by leader kind.
constexpr std::int32_t k_leaderDefaults[4][6] = {
    {-1350, 24188, -1350, 2700, 0, 0},
    {-8288, 24188, -1350, 2700, 0, 0},
    {-10088, 24188, -3525, 2700, -1350, 0},
    {23288, 24413, 25238, 21600, 2700, 22950},
};

// Builds the text box into the main path and the leader into an extra path. Both use the 21600 box
// with y growing downwards, and the leader may reach outside it; fitting then brings each to the
// shape's size.
ErrorNumber callout(Geo* g)
{
    int index = 0;
    // The search has no end test. It stops because build() calls this function just for types 41
    // to 52 and 178 to 181, and the table holds each of them; a type added there must be added to
    // the table too.
    while (k_calloutOrder[index] != g->shape->shapeType)
        ++index;
    const int kind = index / 4, style = index % 4;
    GfxPath* p = g->path;
    std::int32_t adj[6];
    for (int i = 0; i < 6; ++i)
        adj[i] = OfficeArt_adjust(g->shape, i + 1, k_leaderDefaults[kind][i]);
    // The leader's points: the start, then the steps of its kind.
    std::int32_t pts[8];
    int n = 0;
    pts[n++] = adj[0];
    pts[n++] = adj[1];
    pts[n++] = adj[2];
    pts[n++] = adj[3];
    // Kind 2 adds a level last step, which repeats the y of the point before. The defaults give
    // (-10088, 24188), (-3525, 2700), (-1350, 2700).
    if (kind == 2) {
        pts[n] = adj[4];
        pts[n + 1] = pts[n - 1];
        n += 2;
    } else if (kind == 3) {
        // Kind 3 first goes vertically, repeating the previous x, then level, repeating the new y.
        // The first n += 2 must come before the second point is filled, so that pts[n - 1] is the
        // y just stored. The defaults end in (25238, 21600), (25238, 2700), (22950, 2700).
        pts[n] = pts[n - 2];
        pts[n + 1] = adj[4];
        n += 2;
        pts[n] = adj[5];
        pts[n + 1] = pts[n - 1];
        n += 2;
    }
    const int count = n / 2;
    if (style >= 2) {
        const std::int32_t box[] = {0, 0, 21600, 0, 21600, 21600, 0, 21600};
        ERR_TRY(OfficeArt_polygon(p, box, 4));
    } else {
        // Styles 0 and 1 have no visible frame: the hidden edges still enclose the area to fill,
        // but are not stroked.
        ERR_TRY(GfxPath_moveTo(p, 0, 0));
        ERR_TRY(GfxPath_lineToVariant(p, 21600, 0));
        ERR_TRY(GfxPath_lineToVariant(p, 21600, 21600));
        ERR_TRY(GfxPath_lineToVariant(p, 0, 21600));
        ERR_TRY(GfxPath_lineToVariant(p, 0, 0));
    }
    // Odd styles get an upright bar over the full height of the box, at the x of the leader's last
    // point, so that leader and bar touch. For kind 2 with the defaults that is pts[4], or -1350.
    if ((style == 1 || style == 3) && kind >= 1) {
        const std::int32_t x = pts[2 * count - 2];
        ERR_TRY(GfxPath_moveTo(p, x, 0));
        ERR_TRY(line(p, x, 21600));
        ERR_TRY(GfxPath_close(p));
    }
    ERR_TRY(OfficeArt_fitPath(g->group, p, g->w, g->h, 2, 0));
    GfxPath* leader = OfficeArt_addExtraPath(g->extras, 1, 0);
    // Without an extra path the callout keeps its box and simply has no leader; the other shapes
    // with extra paths treat a null the same way.
    if (leader == nullptr)
        return Err_none;
    ERR_TRY(OfficeArt_polygon(leader, pts, count, false));
    return OfficeArt_fitPath(g->group, leader, g->w, g->h, 2, 1);
}

// The body is one closed outline: the lower half of the bottom ellipse, the right side, the upper
// half of the top ellipse and back down. Both arcs run the same way round, so the outline never
// crosses itself. The lid is a whole ellipse laid over the body's top as an extra path with its
// own shade.
ErrorNumber can(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, d = g->ay;
    const std::int32_t bottom[4] = {0, 0, w, d};
    const std::int32_t top[4] = {0, h - d, w, h};
    ERR_TRY(GfxPath_moveTo(p, 0, d / 2));
    ERR_TRY(OfficeArt_addArc(p, bottom, 0, d / 2, w, d / 2, 0));
    ERR_TRY(line(p, w, h - d / 2));
    ERR_TRY(OfficeArt_addArc(p, top, w, h - d / 2, 0, h - d / 2, 0));
    ERR_TRY(GfxPath_close(p));
    GfxPath* lid = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor11);
    return lid == nullptr ? Err_none : ellipse(lid, 0, h - d, w, h);
}

ErrorNumber bevel(Geo* g)
{
    const std::int32_t w = g->w, h = g->h;
    // ax and ay are the same adjust value scaled by width and by height. Taking the smaller makes
    // the border equally wide on all sides: 2700 on a box of 21600 by 10800 gives 2700 and 1350,
    // so b = 1350. The sign is dropped because the adjust value may be negative.
    const std::int32_t b = std::min(std::abs(g->ax), std::abs(g->ay));
    const std::int32_t face[] = {b, b, b, h - b, w - b, h - b, w - b, b};
    ERR_TRY(OfficeArt_polygon(g->path, face, 4));
    struct Face {
        std::int32_t factor;
        std::int32_t points[8];
    };
    // The sides in the order top, left, bottom, right. Each runs from the box edge to the inner
    // face, and neighbours share the diagonal between an outer and an inner corner, so no gap
    // opens. Each needs its own extra path because it has its own shade.
    const Face faces[4] = {
        {OfficeArt_factor11, {0, h, w, h, w - b, h - b, b, h - b}},
        {OfficeArt_factor12, {0, h, 0, 0, b, b, b, h - b}},
        {OfficeArt_factor09, {w, 0, 0, 0, b, b, w - b, b}},
        {OfficeArt_factor08, {w, 0, w, h, w - b, h - b, w - b, b}},
    };
    for (const Face& f : faces) {
        GfxPath* extra = OfficeArt_addExtraPath(g->extras, 0, f.factor);
        if (extra == nullptr)
            return Err_none;
        ERR_TRY(OfficeArt_polygon(extra, f.points, 4));
    }
    return Err_none;
}

ErrorNumber foldedCorner(Geo* g)
{
    const std::int32_t w = g->w, h = g->h;
    // The adjust value says where the fold begins, so the fold's size is what remains up to 21600:
    // a = 18900 on a width of 21600 gives fx = 2700. Widening to 64 bits before subtracting keeps
    // extreme adjust values from overflowing.
    const std::int32_t fx = OfficeArt_scale(21600 - std::int64_t{g->a}, w);
    const std::int32_t fy = OfficeArt_scale(21600 - std::int64_t{g->a}, h);
    const std::int32_t outline[] = {0, 0, w - fx, 0, w, fy, w, h, 0, h};
    ERR_TRY(OfficeArt_polygon(g->path, outline, 5));
    GfxPath* fold = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor08);
    if (fold == nullptr)
        return Err_none;
    ERR_TRY(GfxPath_moveTo(fold, w - fx, 0));
    ERR_TRY(line(fold, w, fy));
    // The curled edge goes from the right side back to the bottom, two thirds of the fold's width
    // from the corner. With fx = fy = 2700 and w = 21600 it ends at (19800, 0), and a short line
    // closes the gap to the fold's start at 18900.
    ERR_TRY(curve(fold, w - fx / 2, 3 * fy / 4, w - 3 * fx / 4, 3 * fy / 4, w - 2 * fx / 3, 0));
    ERR_TRY(line(fold, w - fx, 0));
    return GfxPath_close(fold);
}

// (10800, 0) turned by a 16.16-degree angle.
void turned(std::int32_t angle, std::int32_t* x, std::int32_t* y)
{
    // The upper 16 bits hold whole degrees: 0x5A0000 / 65536 is 90, which gives the point (0,
    // 10800).
    const double r = angle / 65536.0 * M_PI / 180.0;
    *x = static_cast<std::int32_t>(std::lround(10800 * std::cos(r)));
    *y = static_cast<std::int32_t>(std::lround(10800 * std::sin(r)));
}

ErrorNumber arc(Geo* g)
{
    GfxPath* p = g->path;
    std::int32_t x1, y1, x2, y2;
    turned(-OfficeArt_adjust(g->shape, 1, 0x5A0000), &x1, &y1);
    turned(-OfficeArt_adjust(g->shape, 2, 0), &x2, &y2);
    const std::int32_t box[4] = {-10800, -10800, 10800, 10800};
    // Starting at the centre makes the fill a slice of the ellipse, while the radius to the arc's
    // start is hidden. The path stays open so that the other radius is not stroked either.
    ERR_TRY(GfxPath_moveTo(p, 0, 0));
    ERR_TRY(GfxPath_lineToVariant(p, x1, y1));
    ERR_TRY(OfficeArt_addArc(p, box, x1, y1, x2, y2, 1));
    return OfficeArt_fitPath(g->group, p, g->w, g->h, 0, 0);
}

ErrorNumber plaque(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h;
    const std::int32_t r = std::min(std::abs(g->ax), std::abs(g->ay));
    // The corners are hollow: each quarter circle is centred on a corner of the box. The control
    // points are therefore measured from that corner as from a centre, r - kappa(r), and not by
    // kappa(r) as for a rounded corner. r = 3600 gives k of about 1989.
    const std::int32_t k = r - kappa(r);
    ERR_TRY(GfxPath_moveTo(p, w, h - r));
    ERR_TRY(curve(p, w - k, h - r, w - r, h - k, w - r, h));
    ERR_TRY(line(p, r, h));
    ERR_TRY(curve(p, r, h - k, k, h - r, 0, h - r));
    ERR_TRY(line(p, 0, r));
    ERR_TRY(curve(p, k, r, r, k, r, 0));
    ERR_TRY(line(p, w - r, 0));
    ERR_TRY(curve(p, w - r, k, w - k, r, w, r));
    return GfxPath_close(p);
}

ErrorNumber wedgeRect(Geo* g, bool rounded)
{
    GfxPath* p = g->path;
    // The tail's tip relative to the box centre, with y turned to grow upwards. The defaults give
    // (-9500, -16200), below the box and left of its middle.
    const std::int32_t tx = OfficeArt_adjust(g->shape, 1, 1300) - 10800;
    const std::int32_t ty = 10800 - OfficeArt_adjust(g->shape, 2, 27000);
    ERR_TRY(GfxPath_moveTo(p, -1800, -10800));
    // Each pass draws along the bottom edge to the right corner, then turns everything drawn so
    // far a quarter clockwise, so the next side becomes the bottom one. After four passes the
    // outline is upright again and ends at the bottom left, leaving a gap from x = -7200 to -1800
    // for the tail.
    for (int side = 0; side < 4; ++side) {
        if (rounded) {
            ERR_TRY(line(p, 7200, -10800));
            ERR_TRY(curve(p, 9189, -10800, 10800, -9189, 10800, -7200));
        } else {
            ERR_TRY(line(p, 10800, -10800));
        }
        OfficeArt_turnPath(p, 0, -1, 1, 0);
    }
    // The square outline ends right in the corner and needs this piece to reach the gap; the
    // rounded one already ends there after its last curve.
    if (!rounded)
        ERR_TRY(line(p, -7200, -10800));
    // The gap faces the tail's quadrant.
    const int q = tx <= 0 ? (ty <= 0 ? 0 : 1) : (ty > 0 ? 2 : 3);
    const bool wide = std::abs(std::int64_t{tx}) > std::abs(std::int64_t{ty});
    // Untouched, q turns put the gap on the bottom, left, top or right edge for q = 0 to 3. If the
    // tail leans towards the other edge of its quadrant, swapping x and y first moves the gap to
    // that edge. The default tip has q = 0 and is taller than wide, so the gap stays at the
    // bottom.
    if ((q % 2 == 0 && wide) || (q % 2 == 1 && !wide))
        OfficeArt_turnPath(p, 0, 1, 1, 0);
    for (int i = 0; i < q; ++i)
        OfficeArt_turnPath(p, 0, -1, 1, 0);
    ERR_TRY(line(p, tx, ty));
    ERR_TRY(GfxPath_close(p));
    return OfficeArt_fitPath(g->group, p, g->w, g->h, 1, 0);
}

ErrorNumber wedgeEllipse(Geo* g)
{
    // The tip's direction from the centre, turned by 11 degrees to either side, bounds the
    // opening. The turned points need not lie on the ellipse; they give the arc its start and end
    // directions. The arc takes the long way round, about 338 degrees, and the close leads back to
    // the tip.
    GfxPath* p = g->path;
    const double tx = OfficeArt_adjust(g->shape, 1, 1300) - 10800;
    const double ty = 10800 - OfficeArt_adjust(g->shape, 2, 27000);
    const double r = 11 * M_PI / 180;
    auto turn = [&](double angle, std::int32_t* x, std::int32_t* y) {
        *x = static_cast<std::int32_t>(std::lround(tx * std::cos(angle) - ty * std::sin(angle)));
        *y = static_cast<std::int32_t>(std::lround(tx * std::sin(angle) + ty * std::cos(angle)));
    };
    std::int32_t x1, y1, x2, y2;
    turn(r, &x1, &y1);
    turn(-r, &x2, &y2);
    const std::int32_t box[4] = {-10800, -10800, 10800, 10800};
    ERR_TRY(GfxPath_moveTo(p, static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty)));
    ERR_TRY(OfficeArt_addArc(p, box, x1, y1, x2, y2, 0));
    ERR_TRY(GfxPath_close(p));
    return OfficeArt_fitPath(g->group, p, g->w, g->h, 1, 0);
}

ErrorNumber wave(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, ay = g->ay;
    std::int32_t l = 0, r = 0;
    // Adjust value 2 slants the wave, and 10800 means upright. With w = 21600 a value of 12960
    // gives d = 4320: the top edge then spans 0 to 17280 and the bottom edge 4320 to 21600. A
    // negative d slants it the other way through l.
    if (OfficeArt_hasAdjust(g->shape, 2)) {
        const std::int32_t d =
            static_cast<std::int32_t>(2 * (std::int64_t{OfficeArt_adjust(g->shape, 2, 10800)} - 10800) * w / 21600);
        if (d >= 0)
            r = d;
        else
            l = -d;
    }
    const std::int32_t s = 2 * (w - r - l) / 5;
    // A curve with control points at +q and -q swings only about 0.29 q from its chord. With q =
    // 3.75 ay that is roughly ay, so the crests fill the strips kept free above and below.
    const std::int32_t q = 15 * ay / 4;
    ERR_TRY(GfxPath_moveTo(p, l, h - ay));
    ERR_TRY(curve(p, l + s, h - ay + q, w - r - s, h - ay - q, w - r, h - ay));
    ERR_TRY(line(p, w - l, ay));
    ERR_TRY(curve(p, w - l - s, ay - q, r + s, ay + q, r, ay));
    return GfxPath_close(p);
}

ErrorNumber bracket(Geo* g, bool right)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, ay = g->ay;
    // Here kappa is used unsubtracted, because the control points are measured from the corners at
    // x = 0. The path is left open so that the open side of the bracket gets no line.
    const std::int32_t kx = kappa(w), ky = kappa(ay);
    ERR_TRY(GfxPath_moveTo(p, w, 0));
    ERR_TRY(curve(p, kx, 0, 0, ky, 0, ay));
    ERR_TRY(line(p, 0, h - ay));
    ERR_TRY(curve(p, 0, h - ky, kx, h, w, h));
    if (right)
        OfficeArt_mapPath(p, -1, 1, 1, 1, -w, 0);
    return Err_none;
}

ErrorNumber brace(Geo* g, bool right)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, ay = g->ay;
    // The stem stands at half the width; the ends bend from it to x = w and the tip to x = 0. Each
    // bend is ay high, so the stem pieces run forwards only if the tip is at least 2 * ay from
    // both ends.
    const std::int32_t m = w / 2, kx = kappa(m), ky = kappa(ay);
    // The tip's height counts down from the top in the adjust value: 5400 with h = 21600 gives y0
    // = 16200.
    const std::int32_t y0 = OfficeArt_scale(21600 - std::int64_t{OfficeArt_adjust(g->shape, 2, 10800)}, h);
    ERR_TRY(GfxPath_moveTo(p, w, 0));
    ERR_TRY(curve(p, m + kx, 0, m, ky, m, ay));
    ERR_TRY(line(p, m, y0 - ay));
    ERR_TRY(curve(p, m, y0 - ky, m - kx, y0, 0, y0));
    ERR_TRY(curve(p, m - kx, y0, m, y0 + ky, m, y0 + ay));
    ERR_TRY(line(p, m, h - ay));
    ERR_TRY(curve(p, m, h - ky, m + kx, h, w, h));
    if (right)
        OfficeArt_mapPath(p, -1, 1, 1, 1, -w, 0);
    return Err_none;
}

ErrorNumber stripedArrow(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, ax = g->ax;
    // Widths go in 32nds of the shape: with w = 3200 the stripes cover 0 to 100 and 200 to 400,
    // and the arrow begins at 500. Below a width of 32, u is 0 and the stripes have no width.
    const std::int32_t u = w / 32, y = OfficeArt_scale(OfficeArt_adjust(g->shape, 2, 5400), h);
    const std::int32_t s1[] = {0, y, u, y, u, h - y, 0, h - y};
    const std::int32_t s2[] = {2 * u, y, 4 * u, y, 4 * u, h - y, 2 * u, h - y};
    const std::int32_t arrow[] = {5 * u, y, ax, y, ax, 0, w, h / 2, ax, h, ax, h - y, 5 * u, h - y};
    ERR_TRY(OfficeArt_polygon(p, s1, 4));
    ERR_TRY(OfficeArt_polygon(p, s2, 4));
    return OfficeArt_polygon(p, arrow, 7);
}

ErrorNumber notchedArrow(Geo* g)
{
    const std::int32_t w = g->w, h = g->h, ax = g->ax;
    const std::int32_t y = OfficeArt_scale(OfficeArt_adjust(g->shape, 2, 5400), h);
    // The notch gets the slope of the arrow head, so its depth is the head's length times the
    // shaft's share of the height. With w = h = 21600, ax = 16200 and y = 5400 it is 10800 * 5400
    // / 21600 = 2700. The test avoids dividing by a zero height.
    const std::int32_t n = h == 0 ? 0 : static_cast<std::int32_t>(std::int64_t{h - 2 * y} * (w - ax) / h);
    const std::int32_t pts[] = {0, y, n, h / 2, 0, h - y, ax, h - y, ax, h, w, h / 2, ax, 0, ax, y};
    return OfficeArt_polygon(g->path, pts, 8);
}

// Builds a closed polygon from packed point names: the high four bits index xs, the low four ys,
// so 0x23 is (xs[2], ys[3]). The caller's arrays must cover every index its names use.
ErrorNumber pointList(Geo* g, const std::int32_t* xs, const std::int32_t* ys, const std::uint8_t* names, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::int32_t x = xs[names[i] >> 4], y = ys[names[i] & 15];
        ERR_TRY(i == 0 ? GfxPath_moveTo(g->path, x, y) : line(g->path, x, y));
    }
    return GfxPath_close(g->path);
}

ErrorNumber leftUpArrow(Geo* g)
{
    const std::int64_t a = g->a;
    const std::int64_t a2 = OfficeArt_adjust(g->shape, 2, 18514), a3 = OfficeArt_adjust(g->shape, 3, 6171);
    // One list serves both axes because the arrow is symmetric about a diagonal. Entry 5 is the
    // midpoint of a and 21600, where the tips lie, and entry 4 is a2 mirrored about it, the
    // shaft's other edge. With a = 9257 and a2 = 18514 they are 15428 and 12343.
    const std::int64_t v[7] = {0, a, a2, a3, a - a2 + 21600, a / 2 + 10800, 21600};
    std::int32_t xs[7], ys[7];
    for (int k = 0; k < 7; ++k) {
        xs[k] = OfficeArt_scale(v[k], g->w);
        ys[k] = g->h - OfficeArt_scale(v[k], g->h);
    }
    static constexpr std::uint8_t names[] = {0x22, 0x23, 0x63, 0x50, 0x13, 0x43, 0x44, 0x34, 0x31, 0x05, 0x36, 0x32};
    return pointList(g, xs, ys, names, 12);
}

ErrorNumber bentUpArrow(Geo* g)
{
    const std::int64_t a = g->a;
    const std::int64_t a2 = OfficeArt_adjust(g->shape, 2, 18514), a3 = OfficeArt_adjust(g->shape, 3, 6171);
    const std::int32_t w = g->w, h = g->h;
    std::int32_t xs[6] = {0, g->ax, OfficeArt_scale(a - a2 + 21600, w), OfficeArt_scale(a / 2 + 10800, w),
                          OfficeArt_scale(a2, w), w};
    // ys[2], the top of the level bar, takes its share of h from the upright shaft's share of
    // xs[4], so both look equally thick. With a = 9257, the defaults and a box of 21600 it is 6171
    // * 21600 / 18514 = 7199. A zero xs[4] would divide by zero.
    std::int32_t ys[4] = {h, h - OfficeArt_scale(a3, h),
                          xs[4] == 0 ? 0 : static_cast<std::int32_t>(std::int64_t{xs[4] - xs[2]} * h / xs[4]), 0};
    static constexpr std::uint8_t names[] = {0x03, 0x43, 0x41, 0x51, 0x30, 0x11, 0x21, 0x22, 0x02};
    return pointList(g, xs, ys, names, 9);
}

ErrorNumber donut(Geo* g)
{
    // The hole runs against the ring, so it stays open under either fill rule.
    ERR_TRY(ellipse(g->path, g->ax, g->ay, g->w - g->ax, g->h - g->ay));
    // Mirroring x and moving by w puts the hole back in its own place but reverses its direction.
    // It has to happen before the ring is added, since these calls change the whole path.
    OfficeArt_turnPath(g->path, -1, 0, 0, 1);
    OfficeArt_mapPath(g->path, 1, 1, 1, 1, g->w, 0);
    return ellipse(g->path, 0, 0, g->w, g->h);
}


// The corner arcs of a bracket pair: the two brackets drawn, the top and
// bottom edges between them hidden so that the fill is the whole box.
ErrorNumber bracketPair(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h;
    const std::int32_t r = std::min(std::abs(g->ax), std::abs(g->ay)), k = kappa(r);
    ERR_TRY(GfxPath_moveTo(p, r, h));
    ERR_TRY(curve(p, k, h, 0, h - k, 0, h - r));
    ERR_TRY(line(p, 0, r));
    ERR_TRY(curve(p, 0, k, k, 0, r, 0));
    ERR_TRY(GfxPath_lineToVariant(p, w - r, 0));
    ERR_TRY(curve(p, w - k, 0, w, k, w, r));
    ERR_TRY(line(p, w, h - r));
    ERR_TRY(curve(p, w, h - k, w - k, h, w - r, h));
    // Left open: a close would stroke the hidden edge's join.
    return GfxPath_lineToVariant(p, r, h);
}

// Two braces, each two radii deep, joined by hidden edges.
ErrorNumber bracePair(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, m = h / 2;
    // The tips lie on the box edges, the stems at r and the ends at 2 * r. With r = 1800 and w =
    // 21600 the stems stand at 1800 and 19800, and the hidden edges run between 3600 and 18000.
    const std::int32_t r = std::min(std::abs(g->ax), std::abs(g->ay)), k = kappa(r);
    ERR_TRY(GfxPath_moveTo(p, 2 * r, h));
    ERR_TRY(curve(p, r + k, h, r, h - k, r, h - r));
    ERR_TRY(line(p, r, m + r));
    ERR_TRY(curve(p, r, m + k, r - k, m, 0, m));
    ERR_TRY(curve(p, r - k, m, r, m - k, r, m - r));
    ERR_TRY(line(p, r, r));
    ERR_TRY(curve(p, r, k, r + k, 0, 2 * r, 0));
    ERR_TRY(GfxPath_lineToVariant(p, w - 2 * r, 0));
    ERR_TRY(curve(p, w - r - k, 0, w - r, k, w - r, r));
    ERR_TRY(line(p, w - r, m - r));
    ERR_TRY(curve(p, w - r, m - k, w - r + k, m, w, m));
    ERR_TRY(curve(p, w - r + k, m, w - r, m + k, w - r, m + r));
    ERR_TRY(line(p, w - r, h - r));
    ERR_TRY(curve(p, w - r, h - k, w - r - k, h, w - 2 * r, h));
    return GfxPath_lineToVariant(p, 2 * r, h);
}

// A crescent: the left half of the box's ellipse, and back along the half
// ellipse whose left end is at the adjust value.
ErrorNumber moon(Geo* g)
{
    GfxPath* p = g->path;
    const std::int32_t w = g->w, h = g->h, m = h / 2;
    // The horizontal radius of the inner half ellipse. Both halves share the ends (w, h) and (w,
    // 0), so a larger ax makes a thicker crescent.
    const std::int32_t inner = w - g->ax;
    const std::int32_t kx = w - kappa(w), ky = m - kappa(m), ki = inner - kappa(inner);
    ERR_TRY(GfxPath_moveTo(p, w, h));
    ERR_TRY(curve(p, w - kx, h, 0, m + ky, 0, m));
    ERR_TRY(curve(p, 0, m - ky, w - kx, 0, w, 0));
    ERR_TRY(curve(p, w - ki, 0, g->ax, m - ky, g->ax, m));
    ERR_TRY(curve(p, g->ax, m + ky, w - ki, h, w, h));
    return GfxPath_close(p);
}

// The face, and its eyes and smile shaded darker; the smile bends with the
// adjust value (15510 straight up to 17520 a full smile), in the 21600 box.
ErrorNumber smiley(Geo* g)
{
    ERR_TRY(ellipse(g->path, 0, 0, g->w, g->h));
    GfxPath* features = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor08);
    if (features == nullptr)
        return Err_none;
    ERR_TRY(ellipse(features, 6140, 6490, 8470, 8820));
    ERR_TRY(ellipse(features, 13130, 6490, 15460, 8820));
    const std::int32_t a = std::clamp(g->a, 15510, 17520);
    // The mouth's ends move by half the bend against its middle. At 17520 the bend is 2010, with
    // the ends at 15510 and the control points at 18525; 16515 gives a level mouth, and lower
    // values curve it the other way.
    const std::int32_t bend = 2 * (a - 16515);
    ERR_TRY(GfxPath_moveTo(features, 4870, 16515 - bend / 2));
    ERR_TRY(curve(features, 8680, 16515 + bend, 12920, 16515 + bend, 16730, 16515 - bend / 2));
    // The way back uses the same ends with control points 900 higher, which makes the mouth a
    // sliver 675 thick at its middle.
    ERR_TRY(curve(features, 12920, 16515 + bend - 900, 8680, 16515 + bend - 900, 4870, 16515 - bend / 2));
    ERR_TRY(GfxPath_close(features));
    return OfficeArt_fitPath(g->group, features, g->w, g->h, 2, 1);
}

// Picks the builder by shape type. A type without one leaves the path empty and reports no error,
// so the types handled here and those OfficeArt_isCodedShape accepts must be kept in step.
ErrorNumber build(Geo* g)
{
    const std::uint32_t type = g->shape->shapeType;
    switch (type) {
    case 19:
        return arc(g);
    case 21:
        return plaque(g);
    case 22:
        return can(g);
    case 23:
        return donut(g);
    case 61:
        return wedgeRect(g, false);
    case 62:
        return wedgeRect(g, true);
    case 63:
        return wedgeEllipse(g);
    case 64:
        return wave(g);
    case 65:
        return foldedCorner(g);
    case 84:
        return bevel(g);
    case 85:
    case 86:
        return bracket(g, type == 86);
    case 87:
    case 88:
        return brace(g, type == 88);
    case 89:
        return leftUpArrow(g);
    case 90:
        return bentUpArrow(g);
    case 93:
        return stripedArrow(g);
    case 94:
        return notchedArrow(g);
    case 96:
        return smiley(g);
    case 184:
        return moon(g);
    case 185:
        return bracketPair(g);
    case 186:
        return bracePair(g);
    default:
        break;
    }
    if (type >= 33 && type <= 40)
        return connector(g);
    if ((type >= 41 && type <= 52) || (type >= 178 && type <= 181))
        return callout(g);
    if (type >= 189 && type <= 200)
        return bevel(g);
    if (OfficeArt_isSymbolShape(type))
        return OfficeArt_drawSymbolShape(g);
    return Err_none;
}

}  // namespace

bool OfficeArt_isCodedShape(std::uint32_t type)
{
    switch (type) {
    case 19: case 21: case 22: case 23: case 61: case 62: case 63: case 64: case 65: case 84:
    case 85: case 86: case 87: case 88: case 89: case 90: case 93: case 94: case 96: case 184: case 185: case 186:
        return true;
    default:
        return (type >= 33 && type <= 52) || (type >= 178 && type <= 181) || (type >= 189 && type <= 200) ||
               OfficeArt_isSymbolShape(type);
    }
}

// The signs of w and h carry the flips. They are made positive for building, and g keeps the
// positive sizes afterwards. ax and ay must be scaled after that, or the builders would get them
// with the flip's sign.
ErrorNumber OfficeArt_drawCodedShape(OfficeArtGeometry* g)
{
    // Built the right way round, then mirrored for the flips, the extra
    // paths of this shape with it.
    const int sx = g->w < 0 ? -1 : 1, sy = g->h < 0 ? -1 : 1;
    // New extra paths go in at the head of the list, so remembering the old head lets the loop
    // below stop before the paths of earlier shapes. A null head, an empty list, works as well.
    OfficeArtExtraPath* before = *g->extras;
    g->w = std::abs(g->w);
    g->h = std::abs(g->h);
    g->ax = OfficeArt_scale(g->a, g->w);
    g->ay = OfficeArt_scale(g->a, g->h);
    g->s = 1;
    ErrorNumber e = build(g);
    if (sx < 0 || sy < 0) {
        // Mirroring is about the origin, so a shape of w = -3000, built in 0 to 3000, ends up in
        // -3000 to 0, where its signed width puts it. It is done even after a failed build, whose
        // error is still returned.
        OfficeArt_turnPath(g->path, sx, 0, 0, sy);
        for (OfficeArtExtraPath* x = *g->extras; x != before; x = x->next)
            OfficeArt_turnPath(x->path, sx, 0, 0, sy);
    }
    return e;
}
