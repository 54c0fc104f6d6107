// Integer rectangle operations.
#include "runtime/rect.h"

#include <algorithm>

namespace {
// Clips, joins, grows, tests and moves rectangles through plain edge arithmetic on the caller's
// structures. The larger operations build on the smaller ones: intersecting is two axis clips, and
// bounding a point list repeats the single-point extension. The only shared data is the constant
// below, used for comparison and handed out by pointer.
constexpr Rect k_unbounded = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
}

void Rect_clipX(Rect* r, const Rect* o)
{
    r->x0 = std::max(r->x0, o->x0);
    r->x1 = std::min(r->x1, o->x1);
}

void Rect_clipY(Rect* r, const Rect* o)
{
    r->y0 = std::max(r->y0, o->y0);
    r->y1 = std::min(r->y1, o->y1);
}

void Rect_intersect(Rect* r, const Rect* o)
{
    Rect_clipX(r, o);
    Rect_clipY(r, o);
}

void Rect_union(Rect* r, const Rect* o)
{
    r->x0 = std::min(r->x0, o->x0);
    r->y0 = std::min(r->y0, o->y0);
    r->x1 = std::max(r->x1, o->x1);
    r->y1 = std::max(r->y1, o->y1);
}

void Rect_extendToPoint(Rect* r, std::int32_t x, std::int32_t y)
{
    // The two tests are independent, so one point can set both edges of an inverted rectangle: x0
    // = 10, x1 = 0 and x = 5 give 5 and 5.
    if (x < r->x0)
        r->x0 = x;
    if (x > r->x1)
        r->x1 = x;
    if (y < r->y0)
        r->y0 = y;
    if (y > r->y1)
        r->y1 = y;
}

void Rect_boundPoints(Rect* r, const RectPoint* points, int n, int start)
{
    if (n < 1)
        return;
    int i = 0;
    // With start 0 the edges already in r take part, so r must be initialised.
    if (start != 0) {
        *r = {points[0].x, points[0].y, points[0].x, points[0].y};
        i = 1;
    }
    for (; i < n; ++i)
        Rect_extendToPoint(r, points[i].x, points[i].y);
}

int Rect_containsPoint(const Rect* r, std::int32_t x, std::int32_t y)
{
    // One unsigned comparison covers both bounds: with x0 = 10 and x1 = 20, x = 5 wraps to
    // 4294967291, which is not below 10.
    const auto diff = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
    };
    return diff(x, r->x0) < diff(r->x1, r->x0) && diff(y, r->y0) < diff(r->y1, r->y0) ? 1 : 0;
}

namespace {
// x1 - 1 with 32-bit wrap (an empty rectangle at INT32_MIN is not undefined).
std::int32_t lastInside(std::int32_t edge)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(edge) - 1u);
}
}  // namespace

void Rect_clampPoint(const Rect* r, RectPoint* point)
{
    // x1 is exclusive: for x0 = 10 and x1 = 20, x = 25 becomes 19.
    if (point->x < r->x0)
        point->x = r->x0;
    else if (point->x >= r->x1)
        point->x = lastInside(r->x1);
    if (point->y < r->y0)
        point->y = r->y0;
    else if (point->y >= r->y1)
        point->y = lastInside(r->y1);
}

int Rect_equal(const Rect* a, const Rect* b)
{
    return a->x0 == b->x0 && a->y0 == b->y0 && a->x1 == b->x1 && a->y1 == b->y1 ? 1 : 0;
}

int Rect_isUnbounded(const Rect* r)
{
    return Rect_equal(r, &k_unbounded);
}

const Rect* Rect_unbounded()
{
    return &k_unbounded;
}

void Rect_toCorners(const Rect* r, RectPoint* points)
{
    points[0] = {r->x0, r->y0};
    points[1] = {r->x0, r->y1};
    points[2] = {r->x1, r->y1};
    points[3] = {r->x1, r->y0};
}

void Rect_moveTo(Rect* r, std::int32_t x, std::int32_t y)
{
    // Sizes are taken before x0 and y0 are overwritten, and unsigned because a width can exceed
    // INT32_MAX.
    const std::uint32_t w = static_cast<std::uint32_t>(r->x1) - static_cast<std::uint32_t>(r->x0);
    const std::uint32_t h = static_cast<std::uint32_t>(r->y1) - static_cast<std::uint32_t>(r->y0);
    r->x0 = x;
    r->y0 = y;
    r->x1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + w);
    r->y1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) + h);
}
