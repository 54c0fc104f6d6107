// Box items: a layout box's background (solid, gradient or image paint) and
// its four borders in eight styles; the paint fill that path items share,
// colour shades and gradient colour ramps.
#include <algorithm>
#include <cstring>

#include "engine/render/render_internal.h"
#include "graphics/fixed_math.h"
#include "graphics/gradient.h"
#include "platform/heap.h"

GfxTransform Render_compose(const GfxTransform* a, const GfxTransform* b)
{
    GfxTransform m = a != nullptr ? *a : *GfxTransform_identity();
    if (b != nullptr)
        GfxTransform_concat(&m, b);
    return m;
}

std::uint32_t Colour_shade(ItemColour colour, int shaded)
{
    const std::uint32_t rgb = colour & 0xFFFFFFu;
    if (!shaded)
        return rgb;
    if (rgb == 0)
        return 0x808080u;
    // Each non-zero channel moves by 0x80 toward the other half of its range;
    // channel by channel, so that no borrow crosses into a neighbour.
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t c = rgb >> shift & 0xFF;
        if (c != 0)
            out |= (c < 0x80 ? c + 0x80 : c - 0x80) << shift;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Colour ramps

void Gradient_fillRamp(GfxBitmap* ramp, const RampStop* stops, std::uint32_t count, int fullRamp)
{
    auto* px = reinterpret_cast<std::uint32_t*>(ramp->pixels);
    if (!fullRamp && count == 2 && stops[0].position == 0 && stops[1].position == 255 && ramp->width == 2) {
        px[0] = ItemColour_toGfx(stops[0].colour);
        px[1] = ItemColour_toGfx(stops[1].colour);
        return;
    }
    const std::uint32_t width = static_cast<std::uint32_t>(std::min(ramp->width, 256));
    std::uint32_t cursor = 0, previous = 0;
    ItemColour last = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t pos = std::min<std::uint32_t>(stops[k].position, 255);
        const ItemColour c = stops[k].colour;
        if (k == 0) {
            while (cursor < pos && cursor < width)
                px[cursor++] = ItemColour_toGfx(c);
        } else if (pos < previous) {
            last = c;
            break;
        } else if (pos > previous) {
            // Each channel in 16.16 steps from the previous colour (inclusive).
            const std::uint32_t n = pos - previous;
            for (std::uint32_t i = 0; i < n && cursor < width; ++i) {
                std::uint32_t v = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const std::int32_t from = static_cast<std::int32_t>(last >> shift & 0xFF) << 16;
                    const std::int32_t to = static_cast<std::int32_t>(c >> shift & 0xFF) << 16;
                    const std::int32_t step = (to - from) / static_cast<std::int32_t>(n);
                    v |= static_cast<std::uint32_t>((from + step * static_cast<std::int32_t>(i)) >> 16 & 0xFF)
                         << shift;
                }
                px[cursor++] = ItemColour_toGfx(v);
            }
            if (cursor < width)
                px[cursor] = ItemColour_toGfx(c);
        }
        last = c;
        previous = pos;
    }
    while (cursor < width)
        px[cursor++] = count == 0 ? 0 : ItemColour_toGfx(last);
}

ErrorNumber Gradient_createRamp(GfxBitmap** out, const RampStop* stops, std::uint32_t count, int fullRamp)
{
    *out = nullptr;
    const bool two = !fullRamp && count == 2 && stops[0].position == 0 && stops[1].position == 255;
    ERR_TRY(GfxBitmap_create(out, two ? 2 : 256, 1, PixelFormat_rgba32, 0));
    Gradient_fillRamp(*out, stops, count, fullRamp);
    return Err_none;
}

// ---------------------------------------------------------------------------
// Paint

namespace {

constexpr std::uint32_t k_gradientFlags[3] = {GradientFlags_type0, GradientFlags_type1, GradientFlags_type2};

// Ramp space (one unit = 16.16 inches of the ramp transform) through the
// list transform into device pixels as the gradient fill reads them.
GfxTransform gradientToDevice(const GradientPaintRecord* g, const GfxTransform* list, const RenderTarget* target)
{
    GfxTransform m = Render_compose(&g->transform, list);
    const std::int32_t dpi = static_cast<std::int32_t>(target->surface->resolution);
    // The fill reads every word in whole pixels (the ramp spans a quarter of
    // the linear words).
    const auto scaled = [dpi](std::int32_t v, std::int32_t divisor) {
        return static_cast<std::int32_t>(std::int64_t{v} * dpi / divisor);
    };
    m = {scaled(m.a, 65536), scaled(m.b, 65536), scaled(m.c, 65536), scaled(m.d, 65536), scaled(m.tx, 65536),
         scaled(m.ty, 65536)};
    return m;
}

ErrorNumber fillGradient(const RenderCall* call, const RenderItem* item, const GradientPaintRecord* g,
                         GfxDrawState* state)
{
    if (g == nullptr || g->ramp == nullptr || g->kind > 2)
        return Err_badArgument;
    // The ramp lies in the item's space: it moves with the item's offset
    // and turns with its transform, like the shape it fills.
    GfxTransform placed = item->transform != nullptr ? *item->transform : *GfxTransform_identity();
    GfxTransform_translate(&placed, item->dx, item->dy);
    const GfxTransform list = Render_compose(&placed, call->transform);
    const GfxTransform device = gradientToDevice(g, &list, call->target);
    GradientPaint paint{};
    paint.ramp = g->ramp;
    paint.transform = &device;
    paint.ctx = call->ctx;
    paint.baseScale = Fixed_one;
    paint.flags = k_gradientFlags[g->kind];
    GradientSource source{&paint, Fixed_one};
    state->colourKind = GfxSource_callback;
    state->colourBegin = GradientFill_colourBegin;
    state->colourEnd = GradientFill_colourEnd;
    state->colourData = &source;
    if (g->translucent) {
        state->alphaKind = GfxSource_callback;
        state->alphaBegin = GradientFill_alphaBegin;
        state->alphaEnd = GradientFill_alphaEnd;
        state->alphaData = &source;
    } else {
        state->alphaKind = GfxSource_constant;
        state->alphaFormat = PixelFormat_alpha8;
        state->opacity = 255;
    }
    const ErrorNumber e = Gfx_draw(state, nullptr, nullptr, call->target);
    GradientCache_drop(paint.cacheEntry);
    GfxDrawState_setColour(state, 0, 255);
    return e;
}

// A background image: a temporary image item over the paint record with the
// painted item's box and quality, tiled over the shape's device bounds.
ErrorNumber fillImage(const RenderCall* call, const RenderItem* item, std::uint32_t kind,
                      const ImagePaintRecord* p, GfxDrawState* state)
{
    if (p == nullptr)
        return Err_badArgument;
    if ((p->under >> 24) != 0) {
        GfxDrawState_setColour(state, ItemColour_toGfx(p->under) | 0xFF000000u, p->under >> 24);
        ERR_TRY(Gfx_draw(state, nullptr, nullptr, call->target));
        GfxDrawState_setColour(state, 0, 255);
    }
    union {
        ImageItem plain;
        CachedImageItem cached;
    } temp{};
    RenderItem* header = &temp.plain.header;
    *header = *item;
    header->next = nullptr;
    header->dx = p->dx;
    header->dy = p->dy;
    header->transform = p->transform;
    if (kind == Paint_image) {
        header->cls = &CachedImageItem_class;
        temp.cached = {*header, p->image, p->colour, p->width, p->height, p->resolution, p->altText, 0};
    } else {
        header->cls = &ImageItem_class;
        temp.plain = {*header, p->bitmap, p->resolution, p->colour};
    }
    GfxRect bounds;
    ERR_TRY(Gfx_shapeBounds(call->ctx, &state->path, call->target->surface->resolution, &bounds));
    const RenderTarget* t = call->target;
    const Rect area{t->x + (bounds.x0 >> 8), t->y + (bounds.y0 >> 8), t->x + (bounds.x1 >> 8) + 1,
                    t->y + (bounds.y1 >> 8) + 1};
    const int rx = p->repeat == Repeat_both || p->repeat == Repeat_x;
    const int ry = p->repeat == Repeat_both || p->repeat == Repeat_y;
    return ImageItem_draw(call, header, &area, rx, ry, 0, Background_drawTile, state);
}

}  // namespace

ErrorNumber Background_drawTile(const GfxBitmap* colour, const GfxBitmap* mask, std::uint32_t alpha,
                                const RenderTarget* target, std::int32_t x, std::int32_t y, const RenderItem*,
                                GfxDrawState* state)
{
    state->colourKind = GfxSource_bitmap;
    state->colourBitmap = colour;
    state->colourX = x - target->x;
    state->colourY = y - target->y;
    if (mask != nullptr) {
        state->alphaKind = GfxSource_bitmap;
        state->alphaMask = mask;
        state->alphaX = x - target->x;
        state->alphaY = y - target->y;
    } else {
        state->alphaKind = GfxSource_constant;
        state->alphaFormat = PixelFormat_alpha8;
        state->opacity = alpha;
    }
    const ErrorNumber e = Gfx_draw(state, nullptr, nullptr, target);
    GfxDrawState_setColour(state, 0, 255);
    return e;
}

ErrorNumber Paint_fill(const RenderCall* call, const RenderItem* item, const Paint* paint, GfxDrawState* state)
{
    switch (paint->kind) {
    case Paint_solid: {
        const auto c = static_cast<ItemColour>(paint->value);
        if ((c >> 24) == 0)
            return Err_none;
        GfxDrawState_setColour(state, ItemColour_toGfx(c) | 0xFF000000u, c >> 24);
        return Gfx_draw(state, nullptr, nullptr, call->target);
    }
    case Paint_gradient:
        return fillGradient(call, item, reinterpret_cast<const GradientPaintRecord*>(paint->value), state);
    case Paint_image:
    case Paint_bitmap:
        return fillImage(call, item, paint->kind, reinterpret_cast<const ImagePaintRecord*>(paint->value), state);
    default: return Err_none;
    }
}

// ---------------------------------------------------------------------------
// Borders

namespace {

enum Side { Side_top, Side_bottom, Side_left, Side_right };

struct BorderDraw {
    const RenderCall* call;
    GfxPath* path;
    GfxDrawState* state;
    const GfxTransform* transform;
};

ErrorNumber drawLine(const BorderDraw& d, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                     ItemColour colour, std::int32_t width, const std::int32_t* dashes, int shaded)
{
    GfxPath_reset(d.path);
    ERR_TRY(GfxPath_moveTo(d.path, x0, y0));
    ERR_TRY(GfxPath_lineTo(d.path, x1, y1));
    GfxStrokeStyle style{4, width, 0, 0, 0, dashes};
    GfxDrawState_setPath(d.state, d.path, 3, d.transform, 0, &style);
    const std::uint32_t rgb = Colour_shade(colour, shaded);
    GfxDrawState_setColour(d.state, GfxColour_make(rgb >> 16, rgb >> 8, rgb), colour >> 24);
    return Gfx_draw(d.state, nullptr, nullptr, d.call->target);
}

ErrorNumber drawQuad(const BorderDraw& d, const std::int32_t xs[4], const std::int32_t ys[4], ItemColour colour,
                     int shaded)
{
    GfxPath_reset(d.path);
    ERR_TRY(GfxPath_moveTo(d.path, xs[0], ys[0]));
    for (int k = 1; k < 4; ++k)
        ERR_TRY(GfxPath_lineTo(d.path, xs[k], ys[k]));
    ERR_TRY(GfxPath_close(d.path));
    GfxDrawState_setPath(d.state, d.path, 3, d.transform, 0, nullptr);
    const std::uint32_t rgb = Colour_shade(colour, shaded);
    GfxDrawState_setColour(d.state, GfxColour_make(rgb >> 16, rgb >> 8, rgb), colour >> 24);
    return Gfx_draw(d.state, nullptr, nullptr, d.call->target);
}

// The two parts of a side: the outer one along the whole centre line moved
// out by h, the inner one moved in by h and shortened at each end by the
// neighbour's width less i. Written as start/end points of each part.
struct SideParts {
    std::int32_t ox0, oy0, ox1, oy1;  // outer
    std::int32_t ix0, iy0, ix1, iy1;  // inner
};

SideParts partsOf(Side side, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                  std::int32_t startWidth, std::int32_t endWidth, std::int32_t h, std::int32_t i)
{
    // Unit direction along the line and the outward normal.
    const std::int32_t ux = x1 > x0 ? 1 : x1 < x0 ? -1 : 0, uy = y1 > y0 ? 1 : y1 < y0 ? -1 : 0;
    std::int32_t nx = 0, ny = 0;
    switch (side) {
    case Side_top: ny = 1; break;
    case Side_bottom: ny = -1; break;
    case Side_left: nx = -1; break;
    case Side_right: nx = 1; break;
    }
    const std::int32_t s0 = startWidth - i, s1 = endWidth - i;
    return {x0 + nx * h, y0 + ny * h, x1 + nx * h, y1 + ny * h,
            x0 - nx * h + ux * s0, y0 - ny * h + uy * s0, x1 - nx * h - ux * s1, y1 - ny * h - uy * s1};
}

}  // namespace

// One side of a border along its centre line (x0, y0)-(x1, y1).
ErrorNumber Border_drawSide(const BorderDraw& d, Side side, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                            std::int32_t y1, std::int32_t startWidth, std::int32_t endWidth, const BorderSide& border)
{
    const std::int32_t w = border.width;
    std::uint32_t style = border.style;
    if (style == BorderStyle_double) {
        // Too thin on the target to show two lines: drawn solid.
        const GfxTransform* t = d.transform;
        const std::int64_t vx = t != nullptr ? std::int64_t{t->a} * (w / 3) >> 16 : w / 3;
        const std::int64_t vy = t != nullptr ? std::int64_t{t->b} * (w / 3) >> 16 : 0;
        if (vx * vx + vy * vy < 100 * 100)
            style = BorderStyle_solid;
    }
    switch (style) {
    case BorderStyle_dotted:
    case BorderStyle_dashed: {
        const std::int32_t dash = style == BorderStyle_dotted ? w : 3 * w;
        const std::int32_t dashes[3] = {dash, dash, -1};
        return drawLine(d, x0, y0, x1, y1, border.colour, w, dashes, 0);
    }
    case BorderStyle_solid:
    case BorderStyle_inset:
    case BorderStyle_outset: {
        const SideParts p = partsOf(side, x0, y0, x1, y1, startWidth, endWidth, w / 2, 0);
        const std::int32_t xs[4] = {p.ox0, p.ox1, p.ix1, p.ix0}, ys[4] = {p.oy0, p.oy1, p.iy1, p.iy0};
        int shaded = 0;
        if (style != BorderStyle_solid) {
            const bool lit = side == Side_top || side == Side_left;
            shaded = style == BorderStyle_outset ? lit : !lit;
            if (Colour_shade(border.colour, 1) < Colour_shade(border.colour, 0))
                shaded = !shaded;
        }
        return drawQuad(d, xs, ys, border.colour, shaded);
    }
    case BorderStyle_double: {
        const SideParts p = partsOf(side, x0, y0, x1, y1, startWidth, endWidth, w / 3, w / 3);
        ERR_TRY(drawLine(d, p.ox0, p.oy0, p.ox1, p.oy1, border.colour, w / 3, nullptr, 0));
        return drawLine(d, p.ix0, p.iy0, p.ix1, p.iy1, border.colour, w / 3, nullptr, 0);
    }
    case BorderStyle_groove:
    case BorderStyle_ridge: {
        const SideParts p = partsOf(side, x0, y0, x1, y1, startWidth, endWidth, w / 4, w / 2);
        // The outer part is the upper line of the top, the lower of the
        // bottom, the left of the left side and the right of the right one.
        const bool outerUpperOrLeft = side == Side_top || side == Side_left;
        const bool shadeUpperOrLeft = style == BorderStyle_ridge;
        const int outerShaded = outerUpperOrLeft == shadeUpperOrLeft;
        ERR_TRY(drawLine(d, p.ox0, p.oy0, p.ox1, p.oy1, border.colour, w / 2, nullptr, outerShaded));
        return drawLine(d, p.ix0, p.iy0, p.ix1, p.iy1, border.colour, w / 2, nullptr, !outerShaded);
    }
    default: return Err_none;
    }
}

// ---------------------------------------------------------------------------
// The box class

namespace {

struct PathGuard {
    GfxPath* path = nullptr;
    ~PathGuard() { GfxPath_free(path); }
};

std::int32_t widthOf(const BorderSide& s)
{
    return s.style != BorderStyle_none ? s.width : 0;
}

// The device pixel rectangle of rect under m when m neither rotates nor
// shears and every edge lies within 1/128 pixel of a pixel boundary: such a
// rectangle is covered by whole pixels, so it is filled without the
// rasteriser (a page's boxes mostly are). False otherwise.
bool alignedPixels(const Rect& rect, const GfxTransform& m, const RenderTarget* target, GfxRect* out)
{
    if (m.b != 0 || m.c != 0 || m.a <= 0 || m.d <= 0)
        return false;
    const GfxPoint p0 = GfxTransform_applyPoint(rect.x0, rect.y0, &m);
    const GfxPoint p1 = GfxTransform_applyPoint(rect.x1, rect.y1, &m);
    const std::int64_t dpi = target->surface->resolution;
    std::int32_t edges[4];
    const std::int32_t in[4] = {p0.x, p0.y, p1.x, p1.y};
    for (int k = 0; k < 4; ++k) {
        const std::int64_t v = std::int64_t{in[k]} * dpi * 256;  // 1/256 pixel x 65536
        const std::int64_t q = v >= 0 ? (v + 32768) / 65536 : -((-v + 32768) / 65536);
        const std::int64_t rest = ((q % 256) + 256) % 256;
        if (rest > 2 && rest < 254)
            return false;
        const std::int64_t pixel = (q + 128 - ((q + 128) % 256 + 256) % 256) / 256 + (k % 2 ? target->y : target->x);
        if (pixel < INT32_MIN / 2 || pixel > INT32_MAX / 2)
            return false;
        edges[k] = static_cast<std::int32_t>(pixel);
    }
    *out = {edges[0], edges[1], edges[2], edges[3]};
    return true;
}

// Edges of boxes on device pixels. Layout places boxes in 16.16 inches,
// where a whole number of pixels is rarely exact (5 px at 96 dpi is
// 3413/65536 inch, a line of text is any height), so without snapping a
// border of whole pixels would be drawn as part-pixel rows of blended
// colour. Under a transform that neither rotates nor shears, each outer
// edge goes to the nearest pixel boundary and each side's border (or inset)
// keeps its width rounded to whole pixels, at least one pixel when it has a
// width, the inner edges following. Coordinates stay item coordinates
// (mapped back from the pixels), so every drawing path below lands on the
// same pixels. Returns false, changing nothing, under other transforms.
struct AxisMap {
    std::int64_t scale, shift, dpi;
    // Device position in 1/256 pixel (without the target's whole-pixel offset).
    std::int64_t device(std::int32_t v) const
    {
        const std::int64_t surface = shift + ((scale * v) >> 16);
        const std::int64_t d = surface * dpi * 256;
        return d >= 0 ? (d + 32768) >> 16 : -((-d + 32768) >> 16);
    }
    static std::int64_t pixel(std::int64_t device256) { return (device256 + 128) >> 8; }
    // The item coordinate of a pixel boundary.
    std::int32_t item(std::int64_t pixel) const
    {
        const std::int64_t s = pixel * 65536;
        const std::int64_t surface = s >= 0 ? (s + dpi / 2) / dpi : -((-s + dpi / 2) / dpi);
        const std::int64_t n = (surface - shift) * 65536;
        const std::int64_t v = n >= 0 ? (n + scale / 2) / scale : -((-n + scale / 2) / scale);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    }
    // Snaps the outer edges lo < hi and the inner ones, which lie the
    // widths w0 and w1 inside them.
    void snap(std::int32_t* lo, std::int32_t* hi, std::int32_t* innerLo, std::int32_t* innerHi, std::int32_t w0,
              std::int32_t w1) const
    {
        const std::int64_t p0 = pixel(device(*lo)), p1 = std::max(pixel(device(*hi)), p0);
        auto whole = [&](std::int32_t edge, std::int32_t w) -> std::int64_t {
            if (w <= 0)
                return 0;
            const std::int64_t span = device(edge + w) - device(edge);
            return std::max<std::int64_t>(pixel(span), 1);
        };
        const std::int64_t q0 = std::min(p0 + whole(*lo, w0), p1);
        const std::int64_t q1 = std::max(p1 - whole(*hi - w1, w1), q0);
        *lo = item(p0);
        *hi = item(p1);
        *innerLo = item(q0);
        *innerHi = item(q1);
    }
};

bool snapToPixels(Rect* outer, Rect* inner, const BoxItem* box, const GfxTransform& m, const RenderTarget* target)
{
    const std::int64_t dpi = target->surface->resolution;
    if (m.b != 0 || m.c != 0 || m.a <= 0 || m.d <= 0 || dpi <= 0)
        return false;
    const AxisMap x{m.a, m.tx, dpi}, y{m.d, m.ty, dpi};
    x.snap(&outer->x0, &outer->x1, &inner->x0, &inner->x1, box->left.width, box->right.width);
    y.snap(&outer->y0, &outer->y1, &inner->y0, &inner->y1, box->bottom.width, box->top.width);
    return true;
}

// Fills device rectangle r with a constant colour at opacity.
ErrorNumber fillPixels(const RenderTarget* target, GfxDrawState* state, const GfxRect& r, GfxColour colour,
                       std::uint32_t opacity)
{
    GfxRect clip = r;
    if (target->clip != nullptr)
        Rect_intersect(&clip, target->clip);
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1)
        return Err_none;
    const RenderTarget t{target->surface, &clip, target->x, target->y};
    const std::int32_t kind = state->kind;
    state->kind = GfxDraw_rectangle;
    GfxDrawState_setColour(state, colour, opacity);
    const ErrorNumber e = Gfx_draw(state, nullptr, nullptr, &t);
    state->kind = kind;
    return e;
}

ErrorNumber BoxItem_render(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                           const RenderTarget* target, const RenderSettings* settings, std::uint32_t* reduced)
{
    auto* box = reinterpret_cast<BoxItem*>(item);
    const RenderCall call{ctx, visible, transform, target, settings, reduced};
    const std::int32_t edge = RenderSettings_edgeLevel(settings, settings->qualityBox);
    Rect outer{item->box.x0 + item->dx, item->box.y0 + item->dy, item->box.x1 + item->dx, item->box.y1 + item->dy};
    Rect inner{outer.x0 + box->left.width, outer.y0 + box->bottom.width, outer.x1 - box->right.width,
               outer.y1 - box->top.width};
    const GfxTransform m = Render_compose(item->transform, transform);
    // The borders as drawn: on whole pixels, each side as wide as snapping
    // left it.
    BorderSide l = box->left, t = box->top, b = box->bottom, r = box->right;
    if (snapToPixels(&outer, &inner, box, m, target)) {
        l.width = inner.x0 - outer.x0;
        r.width = outer.x1 - inner.x1;
        b.width = inner.y0 - outer.y0;
        t.width = outer.y1 - inner.y1;
    }
    GfxDrawState* state = target->surface->drawState;
    PathGuard guard;
    ERR_TRY(GfxPath_create(&guard.path, 0x10000));
    GfxPath* path = guard.path;

    ErrorNumber first = Err_none;
    GfxRect innerPixels, outerPixels;
    const bool innerAligned = alignedPixels(inner, m, target, &innerPixels);
    const bool outerAligned = innerAligned && alignedPixels(outer, m, target, &outerPixels);
    const auto& bg = box->background;
    if (innerAligned && bg.kind == Paint_solid) {
        const auto c = static_cast<ItemColour>(bg.value);
        if ((c >> 24) != 0)
            first = fillPixels(target, state, innerPixels, ItemColour_toGfx(c) | 0xFF000000u, c >> 24);
    } else if (inner.x0 < inner.x1 && inner.y0 < inner.y1 && box->background.kind <= Paint_bitmap) {
        first = GfxPath_addRect(path, &inner);
        if (first == Err_none) {
            GfxDrawState_setPath(state, path, 3, &m, 1, nullptr);
            first = Paint_fill(&call, item, &box->background, state);
        }
    }
    const std::int32_t lw = widthOf(l), tw = widthOf(t), bw = widthOf(b), rw = widthOf(r);
    if (lw == 0 && tw == 0 && bw == 0 && rw == 0)
        return first;
    ErrorNumber e = Err_none;
    if (l.colour == t.colour && l.colour == b.colour && l.colour == r.colour && l.style == BorderStyle_solid &&
        t.style == BorderStyle_solid && b.style == BorderStyle_solid && r.style == BorderStyle_solid) {
        // One ring between the border box and the padding box.
        const GfxColour colour = ItemColour_toGfx(l.colour) | 0xFF000000u;
        if (outerAligned) {
            const GfxRect& o = outerPixels;
            const GfxRect& i = innerPixels;
            const GfxRect strips[4] = {{o.x0, i.y1, o.x1, o.y1}, {o.x0, o.y0, o.x1, i.y0}, {o.x0, i.y0, i.x0, i.y1},
                                       {i.x1, i.y0, o.x1, i.y1}};
            for (const GfxRect& strip : strips)
                if (e == Err_none)
                    e = fillPixels(target, state, strip, colour, l.colour >> 24);
            return first != Err_none ? first : e;
        }
        GfxPath_reset(path);
        e = GfxPath_addRect(path, &outer);
        if (e == Err_none && inner.x0 < inner.x1 && inner.y0 < inner.y1)
            e = GfxPath_addRect(path, &inner);
        if (e == Err_none) {
            GfxDrawState_setPath(state, path, edge, &m, 1, nullptr);
            GfxDrawState_setColour(state, ItemColour_toGfx(l.colour) | 0xFF000000u, l.colour >> 24);
            e = Gfx_draw(state, nullptr, nullptr, target);
        }
    } else {
        const BorderDraw d{&call, path, state, &m};
        ErrorNumber sides[4] = {
            bw ? Border_drawSide(d, Side_bottom, inner.x1 + rw, inner.y0 - bw / 2, inner.x0 - lw, inner.y0 - bw / 2,
                                 rw, lw, b)
               : Err_none,
            rw ? Border_drawSide(d, Side_right, inner.x1 + rw / 2, inner.y1 + tw, inner.x1 + rw / 2, inner.y0 - bw,
                                 tw, bw, r)
               : Err_none,
            tw ? Border_drawSide(d, Side_top, inner.x0 - lw, inner.y1 + tw / 2, inner.x1 + rw, inner.y1 + tw / 2, lw,
                                 rw, t)
               : Err_none,
            lw ? Border_drawSide(d, Side_left, inner.x0 - lw / 2, inner.y0 - bw, inner.x0 - lw / 2, inner.y1 + tw,
                                 bw, tw, l)
               : Err_none,
        };
        for (ErrorNumber s : sides)
            if (e == Err_none)
                e = s;
    }
    return first != Err_none ? first : e;
}

ErrorNumber BoxItem_cost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                         const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = settings->costPath;
    return Err_none;
}

}  // namespace

// Maps a rectangle's corners through transform (null: identity) and bounds them.
void Render_boundRect(Rect* rect, const GfxTransform* transform)
{
    if (transform == nullptr)
        return;
    RectPoint corners[4];
    Rect_toCorners(rect, corners);
    for (RectPoint& c : corners) {
        const GfxPoint p = GfxTransform_applyPoint(c.x, c.y, transform);
        c = {p.x, p.y};
    }
    Rect_boundPoints(rect, corners, 4, 1);
}

namespace {

ErrorNumber BoxItem_bounds(EngineContext*, RenderItem* item, Rect* rect)
{
    const auto* box = reinterpret_cast<const BoxItem*>(item);
    Rect r = *rect;
    r.x0 -= widthOf(box->left);
    r.x1 += widthOf(box->right);
    r.y0 -= widthOf(box->bottom);
    r.y1 += widthOf(box->top);
    Render_boundRect(&r, item->transform);
    *rect = r;
    return Err_none;
}

}  // namespace

const RenderItemClass BoxItem_class = {
    .render = BoxItem_render,
    .cost = BoxItem_cost,
    .bounds = BoxItem_bounds,
};
