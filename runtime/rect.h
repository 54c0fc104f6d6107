// The engine's integer rectangle: {x0, y0, x1, y1}, x0 and y0 inclusive, x1
// and y1 exclusive for containment. Operations change the first rectangle in
// place unless a comment says otherwise. Pure functions; no allocation.
#pragma once

#include <cstdint>

struct Rect {
    std::int32_t x0, y0, x1, y1;
};

struct RectPoint {
    std::int32_t x, y;
};

// r.x0 := max(r.x0, o.x0), r.x1 := min(r.x1, o.x1).
void Rect_clipX(Rect* r, const Rect* o);
// The same for y0 and y1.
void Rect_clipY(Rect* r, const Rect* o);
// Both clips: r becomes the intersection (empty when x0 >= x1 or y0 >= y1).
void Rect_intersect(Rect* r, const Rect* o);
// r := the smallest rectangle holding both (empty rectangles are not special).
void Rect_union(Rect* r, const Rect* o);
// Moves an edge out to the point: x below x0 sets x0, x above x1 sets x1 (to
// x itself, not x + 1); the same for y.
void Rect_extendToPoint(Rect* r, std::int32_t x, std::int32_t y);
// Grows r over n points. When start is non-zero, r first becomes the
// degenerate rectangle of point 0. Nothing happens for n below 1.
void Rect_boundPoints(Rect* r, const RectPoint* points, int n, int start);
// 1 when x0 <= x < x1 and y0 <= y < y1 (compared as unsigned differences,
// so a rectangle with x1 < x0 contains nothing on that axis), else 0.
int Rect_containsPoint(const Rect* r, std::int32_t x, std::int32_t y);
// Moves the point into r: below x0 becomes x0, at or beyond x1 becomes x1 - 1;
// the same for y.
void Rect_clampPoint(const Rect* r, RectPoint* point);
// 1 when all four words are equal.
int Rect_equal(const Rect* a, const Rect* b);
// 1 when r equals the unbounded rectangle.
int Rect_isUnbounded(const Rect* r);
// The constant unbounded rectangle {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
// never freed, never to be written.
const Rect* Rect_unbounded();
// Writes the corners (x0, y0), (x0, y1), (x1, y1), (x1, y0) to points[0..3].
void Rect_toCorners(const Rect* r, RectPoint* points);
// Moves r so that x0 = x and y0 = y, keeping width and height (32-bit wrap).
void Rect_moveTo(Rect* r, std::int32_t x, std::int32_t y);
