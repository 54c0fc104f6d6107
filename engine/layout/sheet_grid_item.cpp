// The sheet-grid item class: line quadrilaterals with mitred or square ends
// and double lines, rendering by colour buckets, cost and bounds.
#include "engine/layout/sheet_grid_item.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/render/renderer.h"
#include "graphics/path.h"
#include "graphics/surface.h"
#include "graphics/transform.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/mathutil.h"

namespace {

// Every fill and line becomes a quadrilateral of four corners, filed by colour and drawn as one
// filled path per colour. render collects the fills and then the lines through addQuad into two
// lists of buckets, and draws nothing until the collecting has succeeded. The line quad functions
// serve both render and bounds, so for horizontal and vertical lines the measured box follows the
// drawn corners. The item owns its two records, and the buckets live for one render.
constexpr std::uint32_t doubleStyle = 6;

// The inner quadrilateral of a double line: each corner a third of the way
// towards the corner across the thickness (corners 0-3 and 1-2 face each
// other), traversed the other way round so the middle third stays empty.
void doubleInner(std::int32_t x[4], std::int32_t y[4])
{
    // The new corners go to copies first, since each corner is computed from the old value of the
    // one facing it. With y at -300 below and 300 above, the inner pair lands at -100 and 100,
    // leaving bands 200 thick on either side.
    std::int32_t ox[4], oy[4];
    for (int k = 0; k < 4; ++k) {
        int across = 3 - k;
        ox[k] = MathUtil_saturate32(x[k] + (static_cast<std::int64_t>(x[across]) - x[k]) / 3);
        oy[k] = MathUtil_saturate32(y[k] + (static_cast<std::int64_t>(y[across]) - y[k]) / 3);
    }
    for (int k = 0; k < 4; ++k) {
        x[k] = ox[3 - k];
        y[k] = oy[3 - k];
    }
}

// Shapes one end: the corner on the + side and the one on the - side move
// along the line by ±h; outward is away from the other end.
void shapeEnd(std::uint32_t code, std::int32_t h, std::int32_t outward, std::int32_t* plusSide, std::int32_t* minusSide)
{
    // Code 0 lengthens the + side and shortens the - side, code 1 does the reverse, and 2 and 3
    // leave the end square. With h 400, outward 1 and both corners at 1000, code 0 gives 1400 and
    // 600.
    if (code == 0) {
        *plusSide = MathUtil_saturate32(*plusSide + static_cast<std::int64_t>(outward) * h);
        *minusSide = MathUtil_saturate32(*minusSide - static_cast<std::int64_t>(outward) * h);
    } else if (code == 1) {
        *plusSide = MathUtil_saturate32(*plusSide - static_cast<std::int64_t>(outward) * h);
        *minusSide = MathUtil_saturate32(*minusSide + static_cast<std::int64_t>(outward) * h);
    }
}

// One colour's shapes. The bucket owns its path, and a bucket enters a list only after its path
// exists, so freeBuckets can release both without a test.
struct Bucket {
    ItemColour colour;
    GfxPath* path;
    Bucket* next;
};

void freeBuckets(Bucket* b)
{
    while (b != nullptr) {
        Bucket* next = b->next;
        GfxPath_free(b->path);
        Heap_free(b);
        b = next;
    }
}

// visible may be null, which turns culling off. It is compared with corners mapped by placed
// alone, before the transform that render is given.
struct Shapes {
    const Rect* visible;
    GfxTransform placed;  // item coordinates -> document coordinates
    Bucket* buckets = nullptr;       // the list shapes are added to now
    Bucket* fillBuckets = nullptr;   // the fills', drawn before every line
};

// Adds a quadrilateral to the path of its colour unless it lies outside the visible area.
ErrorNumber addQuad(Shapes& s, ItemColour colour, const std::int32_t x[4], const std::int32_t y[4])
{
    // Starts inside out so that the first corner sets all four edges.
    Rect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int k = 0; k < 4; ++k) {
        GfxPoint q = GfxTransform_applyPoint(x[k], y[k], &s.placed);
        std::int32_t px = q.x, py = q.y;
        box.x0 = std::min(box.x0, px);
        box.y0 = std::min(box.y0, py);
        box.x1 = std::max(box.x1, px);
        box.y1 = std::max(box.y1, py);
    }
    if (s.visible != nullptr) {
        box.x0 = std::max(box.x0, s.visible->x0);
        box.y0 = std::max(box.y0, s.visible->y0);
        box.x1 = std::min(box.x1, s.visible->x1);
        box.y1 = std::min(box.y1, s.visible->y1);
    }
    // Equal edges are kept: a flat box, or one that just touches the visible area, still counts as
    // seen.
    if (box.x0 > box.x1 || box.y0 > box.y1)
        return Err_none;
    Bucket* b = s.buckets;
    // A linear search, so the cost of a shape grows with the number of different colours.
    while (b != nullptr && b->colour != colour)
        b = b->next;
    if (b == nullptr) {
        b = static_cast<Bucket*>(Heap_calloc(1, sizeof(Bucket)));
        if (b == nullptr)
            return Err_outOfMemory;
        ErrorNumber e = GfxPath_create(&b->path, 0x10000);
        if (e != Err_none) {
            Heap_free(b);
            return e;
        }
        b->colour = colour;
        b->next = s.buckets;  // a new colour goes to the front
        s.buckets = b;
    }
    // The path keeps item coordinates, as the mapped corners served only the visibility test. The
    // full matrix is applied when the path is drawn.
    ERR_TRY(GfxPath_moveTo(b->path, x[0], y[0]));
    for (int k = 1; k < 4; ++k)
        ERR_TRY(GfxPath_lineTo(b->path, x[k], y[k]));
    return GfxPath_close(b->path);
}

// Asks for each line's outer quadrilateral and then its inner one, which exists only for a double
// line. Both have the line's colour and so share a path, where their opposite directions leave the
// gap empty.
template <typename Line, typename QuadFn>
ErrorNumber addLines(Shapes& s, const Line* lines, std::uint32_t count, QuadFn quad)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        for (int second = 0; second < 2; ++second) {
            std::int32_t x[4], y[4];
            int has = 0;
            quad(&lines[i], second, x, y, &has);
            if (has != 0)
                ERR_TRY(addQuad(s, lines[i].colour, x, y));
        }
    }
    return Err_none;
}

// The run of ordered horizontal lines, moved down by dy, that may reach
// into visible: those above or below it by more than the widest width unit
// (a line's half thickness is never more) are left out.
void visibleRows(const SheetLineRecord* l, std::int32_t dy, const Rect* visible, const SheetHLine** first,
                 std::uint32_t* count)
{
    // Worked in 64 bits, so neither the absolute value nor the sums below can overflow.
    const std::int64_t reach = std::abs(static_cast<std::int64_t>(l->hWidest));
    auto above = [&](const SheetHLine& line) { return line.y + static_cast<std::int64_t>(dy) - reach > visible->y1; };
    auto below = [&](const SheetHLine& line) { return line.y + static_cast<std::int64_t>(dy) + reach < visible->y0; };
    const SheetHLine* end = l->h + l->hCount;
    // The ordered lines fall into three runs: above, reaching in, below. With y at 0, -100, -200,
    // -300, dy 0, reach 10 and visible from -210 to -90, the first search stops at index 1 and the
    // second at 3, giving two lines.
    const SheetHLine* from = std::partition_point(static_cast<const SheetHLine*>(l->h), end, above);
    const SheetHLine* to = std::partition_point(from, end, [&](const SheetHLine& line) { return !below(line); });
    *first = from;
    *count = static_cast<std::uint32_t>(to - from);
}

// A failure while collecting draws nothing, but one between two paths leaves the earlier colours
// on the target. Both bucket lists are freed either way.
ErrorNumber render(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                   const RenderTarget* target, const RenderSettings* settings, std::uint32_t*)
{
    auto* grid = reinterpret_cast<SheetGridItem*>(item);
    Shapes s;
    s.visible = visible;
    GfxTransform_setIdentity(&s.placed);
    if (item->transform != nullptr)
        s.placed = *item->transform;
    // The item's offset is added after its own transform, so it is neither turned nor scaled by
    // it.
    s.placed.tx = MathUtil_saturate32(static_cast<std::int64_t>(s.placed.tx) + item->dx);
    s.placed.ty = MathUtil_saturate32(static_cast<std::int64_t>(s.placed.ty) + item->dy);
    ErrorNumber e = Err_none;
    if (grid->fills != nullptr)
        for (std::uint32_t i = 0; e == Err_none && i < grid->fills->count; ++i)
            e = addQuad(s, grid->fills->fills[i].colour, grid->fills->fills[i].x, grid->fills->fills[i].y);
    // Lines get buckets of their own: sharing a bucket with a fill of their
    // colour would draw them under the fills of colours met after it.
    s.fillBuckets = s.buckets;
    s.buckets = nullptr;
    if (e == Err_none && grid->lines != nullptr) {
        const SheetLineRecord* l = grid->lines;
        const SheetHLine* h = l->h;
        std::uint32_t hCount = l->hCount;
        // The search compares plain y values, so it holds only while the item has no transform.
        // Vertical and slanted lines have no such order and are tested one by one in addQuad.
        if (l->hOrdered != 0 && item->transform == nullptr && visible != nullptr && hCount > 0)
            visibleRows(l, item->dy, visible, &h, &hCount);
        e = addLines(s, h, hCount, SheetHLine_quad);
        if (e == Err_none)
            e = addLines(s, l->v, l->vCount, SheetVLine_quad);
        if (e == Err_none)
            e = addLines(s, l->s, l->sCount, SheetSLine_quad);
    }
    if (e == Err_none) {
        // A quality level in the item's flags wins over the one from the settings; 0 means the
        // item has none.
        std::uint32_t level = (item->flags & RenderItem_qualityMask) >> RenderItem_qualityShift;
        std::int32_t edge = level != 0 ? static_cast<std::int32_t>(level) : RenderSettings_edgeLevel(settings, settings->qualityPath);
        GfxTransform m = s.placed;
        if (transform != nullptr)
            GfxTransform_concat(&m, transform);
        GfxDrawState* state = target->surface->drawState;
        // New colours are put at the front of a list, so the colour met first is drawn last and
        // lies over the others of its list.
        for (Bucket* list : {s.fillBuckets, s.buckets}) {
            for (Bucket* b = list; e == Err_none && b != nullptr; b = b->next) {
                // Asked before each path, so a stop request takes effect between two colours.
                e = PalThread_stopRequested(ctx);
                if (e != Err_none)
                    break;
                GfxDrawState_setPath(state, b->path, edge, &m, 0, nullptr);
                // The colour's top byte is passed separately, and the converted colour has its own
                // top byte filled.
                GfxDrawState_setColour(state, ItemColour_toGfx(b->colour) | 0xFF000000u, b->colour >> 24);
                e = Gfx_draw(state, nullptr, nullptr, target);
            }
        }
    }
    freeBuckets(s.fillBuckets);
    freeBuckets(s.buckets);
    return e;
}

// Gives the highest possible value without looking at the item.
ErrorNumber cost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                 const RenderSettings*, std::uint32_t* out)
{
    *out = 0xFFFFFFFFu;
    return Err_none;
}

// Widens the rectangle to take in the point, mapped by t first when there is one.
void addPoint(Rect* r, const GfxTransform* t, std::int32_t x, std::int32_t y)
{
    if (t != nullptr) {
        GfxPoint q = GfxTransform_applyPoint(x, y, t);
        x = q.x;
        y = q.y;
    }
    r->x0 = std::min(r->x0, x);
    r->y0 = std::min(r->y0, y);
    r->x1 = std::max(r->x1, x);
    r->y1 = std::max(r->y1, y);
}

// The inner quadrilateral of a double line lies within the outer one, so asking for the first is
// enough.
template <typename Line, typename QuadFn>
void boundLines(Rect* r, const GfxTransform* t, const Line* lines, std::uint32_t count, QuadFn quad)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t x[4], y[4];
        int has = 0;
        quad(&lines[i], 0, x, y, &has);
        for (int k = 0; has != 0 && k < 4; ++k)
            addPoint(r, t, x[k], y[k]);
    }
}

// The box includes the item's transform but not its dx and dy. With no fills and no lines it stays
// inside out (x0 above x1), which the sheet layout tests for.
ErrorNumber bounds(EngineContext*, RenderItem* item, Rect* out)
{
    auto* grid = reinterpret_cast<SheetGridItem*>(item);
    Rect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    const GfxTransform* t = item->transform;
    if (grid->fills != nullptr)
        for (std::uint32_t i = 0; i < grid->fills->count; ++i)
            for (int k = 0; k < 4; ++k)
                addPoint(&r, t, grid->fills->fills[i].x[k], grid->fills->fills[i].y[k]);
    if (grid->lines != nullptr) {
        const SheetLineRecord* l = grid->lines;
        boundLines(&r, t, l->h, l->hCount, SheetHLine_quad);
        boundLines(&r, t, l->v, l->vCount, SheetVLine_quad);
        // A slanted line reaches as far as a square-ended stroke of its
        // full width unit around the segment.
        for (std::uint32_t i = 0; i < l->sCount; ++i) {
            // A segment from (100, 0) to (40, 90) with width 10 gives the corners (30, -10) and
            // (110, 100).
            const SheetSLine& s = l->s[i];
            std::int32_t w = s.width;
            addPoint(&r, t, MathUtil_saturate32(static_cast<std::int64_t>(std::min(s.x0, s.x1)) - w),
                     MathUtil_saturate32(static_cast<std::int64_t>(std::min(s.y0, s.y1)) - w));
            addPoint(&r, t, MathUtil_saturate32(static_cast<std::int64_t>(std::max(s.x0, s.x1)) + w),
                     MathUtil_saturate32(static_cast<std::int64_t>(std::max(s.y0, s.y1)) + w));
        }
    }
    *out = r;
    return Err_none;
}

}  // namespace

const RenderItemClass SheetGridItem_class = {render, cost, bounds};

// With width unit 1638, style 2 gives 819, style 5 gives 1638, style 7 gives 204 and style 1 falls
// to the default, 409. A double line is stored with twice the unit: 3276 / 4 is again 819.
std::int32_t SheetLine_halfWidth(std::int32_t w, std::uint32_t style)
{
    switch (style) {
    case 0:
        return 0;
    case 2:
    case 8:
    case 10:
    case 12:
    case 13:
        return w / 2;
    case 5:
        return w;
    case 7:
    case 14:
        return w / 8;
    default:
        return w / 4;
    }
}

void SheetHLine_quad(const SheetHLine* line, int second, std::int32_t x[4], std::int32_t y[4], int* has)
{
    // The shift binds before the mask. Flags 106 hold style 6 (106 >> 4) and end code 2 at both
    // ends.
    std::uint32_t style = line->flags >> 4 & 0xFFFu;
    *has = second == 0 || style == doubleStyle ? 1 : 0;
    std::int32_t h = SheetLine_halfWidth(line->width, style);
    // A mirrored sheet has lines whose x1 is left of x0. The direction keeps outward pointing away
    // from the line at both ends.
    std::int32_t dir = line->x1 >= line->x0 ? 1 : -1;
    // Corners: 0 start below, 1 end below, 2 end above, 3 start above.
    x[0] = x[3] = line->x0;
    x[1] = x[2] = line->x1;
    y[0] = y[1] = MathUtil_saturate32(static_cast<std::int64_t>(line->y) - h);
    y[2] = y[3] = MathUtil_saturate32(static_cast<std::int64_t>(line->y) + h);
    shapeEnd(line->flags & 3u, h, -dir, &x[3], &x[0]);
    shapeEnd(line->flags >> 2 & 3u, h, dir, &x[2], &x[1]);
    // Taken from the corners already shaped, so the inner quadrilateral follows the mitres of the
    // outer one.
    if (second != 0 && *has != 0)
        doubleInner(x, y);
}

// The horizontal case with the axes exchanged: the thickness runs along x, the ends move along y,
// and the + side is the right one.
void SheetVLine_quad(const SheetVLine* line, int second, std::int32_t x[4], std::int32_t y[4], int* has)
{
    std::uint32_t style = line->flags >> 4 & 0xFFFu;
    *has = second == 0 || style == doubleStyle ? 1 : 0;
    std::int32_t h = SheetLine_halfWidth(line->width, style);
    std::int32_t dir = line->y1 >= line->y0 ? 1 : -1;
    // Corners: 0 start left, 1 end left, 2 end right, 3 start right.
    y[0] = y[3] = line->y0;
    y[1] = y[2] = line->y1;
    x[0] = x[1] = MathUtil_saturate32(static_cast<std::int64_t>(line->x) - h);
    x[2] = x[3] = MathUtil_saturate32(static_cast<std::int64_t>(line->x) + h);
    shapeEnd(line->flags & 3u, h, -dir, &y[3], &y[0]);
    shapeEnd(line->flags >> 2 & 3u, h, dir, &y[2], &y[1]);
    if (second != 0 && *has != 0)
        doubleInner(x, y);
}

// The corners lie h to each side of the segment along its normal, and the ends are square. From
// (0, 0) to (300, 400) with h 50 the length is 500 and the normal (-40, 30), so the start corners
// are (40, -30) and (-40, 30).
void SheetSLine_quad(const SheetSLine* line, int second, std::int32_t x[4], std::int32_t y[4], int* has)
{
    *has = second == 0 || line->style == doubleStyle ? 1 : 0;
    std::int32_t h = SheetLine_halfWidth(line->width, line->style);
    double dx = static_cast<double>(line->x1) - line->x0;
    double dy = static_cast<double>(line->y1) - line->y0;
    double len = std::sqrt(dx * dx + dy * dy);
    // A segment of no length has no direction. Its normal is set to 0 and the corners meet in one
    // point instead of dividing by zero.
    double nx = len > 0 ? -dy / len * h : 0;
    double ny = len > 0 ? dx / len * h : 0;
    auto r = [](double v) { return MathUtil_saturate32(static_cast<std::int64_t>(std::llround(v))); };
    x[0] = r(line->x0 - nx);
    y[0] = r(line->y0 - ny);
    x[1] = r(line->x1 - nx);
    y[1] = r(line->y1 - ny);
    x[2] = r(line->x1 + nx);
    y[2] = r(line->y1 + ny);
    x[3] = r(line->x0 + nx);
    y[3] = r(line->y0 + ny);
    if (second != 0 && *has != 0)
        doubleInner(x, y);
}

void SheetFillRecord_free(SheetFillRecord* fills)
{
    if (fills == nullptr)
        return;
    Heap_free(fills->fills);
    Heap_free(fills);
}

void SheetLineRecord_free(SheetLineRecord* lines)
{
    if (lines == nullptr)
        return;
    Heap_free(lines->h);
    Heap_free(lines->v);
    Heap_free(lines->s);
    Heap_free(lines);
}

// Clears the pointers after freeing, so a second call finds nothing left to free.
void SheetGridItem_freeRecords(RenderItem* item)
{
    auto* grid = reinterpret_cast<SheetGridItem*>(item);
    SheetFillRecord_free(grid->fills);
    SheetLineRecord_free(grid->lines);
    grid->fills = nullptr;
    grid->lines = nullptr;
}
