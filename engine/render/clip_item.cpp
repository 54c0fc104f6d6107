// Clip items: the markers that open and close a clip group in an item list
// (the renderer's walk narrows its target between them) and the mapping of
// a group's rectangle to target pixels.
#include <algorithm>

#include "engine/render/render_item.h"
#include "graphics/transform.h"

namespace {

ErrorNumber ClipItem_render(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                            const RenderSettings*, std::uint32_t*)
{
    return Err_none;
}

ErrorNumber ClipItem_cost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                          const RenderSettings*, std::uint32_t* cost)
{
    *cost = 0;
    return Err_none;
}

// A clip item covers nothing: list bounds and culling never count it.
ErrorNumber ClipItem_bounds(EngineContext*, RenderItem*, Rect* rect)
{
    *rect = Rect{0, 0, 0, 0};
    return Err_none;
}

// Target inches to pixels, rounded to the nearest edge.
std::int64_t toPixel(std::int32_t inches, std::int64_t dpi)
{
    const std::int64_t v = std::int64_t{inches} * dpi;
    return v >= 0 ? (v + 32768) / 65536 : -((-v + 32768) / 65536);
}

std::int32_t clampPixel(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

}  // namespace

const RenderItemClass ClipItem_class = {
    .render = ClipItem_render,
    .cost = ClipItem_cost,
    .bounds = ClipItem_bounds,
};

void ClipItem_deviceRect(const Rect* rect, const GfxTransform* transform, const RenderTarget* target, GfxRect* out)
{
    const std::int64_t dpi = target->surface->resolution == 0 ? 96 : target->surface->resolution;
    const std::int32_t xs[2] = {rect->x0, rect->x1}, ys[2] = {rect->y0, rect->y1};
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (std::int32_t x : xs) {
        for (std::int32_t y : ys) {
            const GfxPoint p = GfxTransform_applyPoint(x, y, transform);
            const std::int64_t px = toPixel(p.x, dpi) + target->x, py = toPixel(p.y, dpi) + target->y;
            x0 = std::min(x0, px);
            x1 = std::max(x1, px);
            y0 = std::min(y0, py);
            y1 = std::max(y1, py);
        }
    }
    *out = GfxRect{clampPixel(x0), clampPixel(y0), clampPixel(x1), clampPixel(y1)};
}
