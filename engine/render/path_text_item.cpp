// Path, text and form-control items, and the wrapping of text into a
// rectangle that image placeholders use for their alternate text.
#include <algorithm>

#include "engine/render/render_internal.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "fonts/line_break.h"
#include "runtime/ustr.h"

namespace {

// The item transform (identity when none) moved by the item's offset.
GfxTransform placed(const RenderItem* item)
{
    // Works on a copy, because the translation below would otherwise be written into the item's
    // own transform and add up with each call.
    GfxTransform m = item->transform != nullptr ? *item->transform : *GfxTransform_identity();
    GfxTransform_translate(&m, item->dx, item->dy);
    return m;
}

// ---------------------------------------------------------------------------
// Paths

ErrorNumber PathItem_render(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                            const RenderTarget* target, const RenderSettings* settings, std::uint32_t* reduced)
{
    // This cast, like those in the other handlers, relies on the RenderItem being at the very
    // start of the concrete item.
    auto* p = reinterpret_cast<PathItem*>(item);
    // Kind 0 is a plain fill and kind 1 a stroke. The outline is checked before any drawing state
    // is touched.
    if (p->outline == nullptr || p->outline->kind < 0 || p->outline->kind > 1)
        return Err_renderBadOutline;
    if (p->path == nullptr)
        return Err_nullArgument;
    const GfxTransform local = placed(item);
    // The local transform places the item in the document; the list transform is then combined
    // with it to reach the target.
    const GfxTransform m = Render_compose(&local, transform);
    GfxDrawState* state = target->surface->drawState;
    const std::int32_t edge = RenderSettings_edgeLevel(settings, settings->qualityPath);
    // The draw state belongs to the target surface, so the path set here replaces whatever an
    // earlier item left there. It must be set before Paint_fill, which receives the same state.
    GfxDrawState_setPath(state, p->path, edge, &m, p->outline->fillMode,
                         p->outline->kind == 1 ? &p->outline->stroke : nullptr);
    const RenderCall call{ctx, visible, transform, target, settings, reduced};
    return Paint_fill(&call, item, &p->paint, state);
}

// Does not reject a bad outline: a missing one or an unknown kind is priced as a plain path, and
// the error comes from render instead.
ErrorNumber PathItem_cost(EngineContext*, RenderItem* item, const Rect*, const GfxTransform*, const RenderTarget*,
                          const RenderSettings* settings, std::uint32_t* cost)
{
    const auto* p = reinterpret_cast<const PathItem*>(item);
    *cost = p->outline != nullptr && p->outline->kind == 1 ? settings->costPathStroked : settings->costPath;
    return Err_none;
}

ErrorNumber PathItem_bounds(EngineContext* ctx, RenderItem* item, Rect* rect)
{
    const auto* p = reinterpret_cast<const PathItem*>(item);
    if (p->outline == nullptr || p->outline->kind < 0 || p->outline->kind > 1)
        return Err_renderBadOutline;
    // Takes the item's transform alone, without dx and dy, unlike render and hit testing, which go
    // through placed(). The text and form-control bounds do the same.
    GfxPathGeometry g{p->path, 0, item->transform, p->outline->kind, {}};
    if (p->outline->kind == 1)
        g.style = p->outline->stroke;
    // At 256 dots per inch a 24.8 pixel is a 16.16 inch.
    GfxRect r;
    // One inch is 256 pixels here, and a 24.8 value holds 256 steps per pixel, so an inch comes
    // out as 256 * 256 = 65536, which is 1.0 in 16.16.
    ERR_TRY(Gfx_shapeBounds(ctx, &g, 256, &r));
    *rect = r;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Text

ErrorNumber TextItem_render(EngineContext*, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                            const RenderTarget* target, const RenderSettings*, std::uint32_t*)
{
    auto* t = reinterpret_cast<TextItem*>(item);
    if (t->font == nullptr || t->font->instance == nullptr)
        return Err_nullArgument;
    const GfxTransform m = placed(item);
    TextPaint paint;
    // Opacity travels apart from the colour: the top byte of t->colour is passed as the last
    // argument and the colour itself is forced opaque. A colour of 0x40112233 gives an opacity of
    // 0x40, or 64.
    TextPaint_setSolid(&paint, target->surface, ItemColour_toGfx(t->colour) | 0xFF000000u, t->colour >> 24);
    // The list transform goes along in the paint rather than being composed into m, which keeps m
    // in document units.
    paint.target = *target;
    paint.extra = transform;
    const TextFont* f = t->font;
    // The run is culled glyph by glyph against the visible rectangle (in
    // document units, where the run is placed before the list transform).
    return FontEngine_drawText(f->instance, f->size, f->flags, f->decoration, t->text, t->length, f->letterSpacing,
                               f->wordSpacing, &m, visible, &paint);
}

// The cost is preset to the maximum, so a caller that sees an error also finds the item priced as
// high as possible.
ErrorNumber TextItem_cost(EngineContext*, RenderItem* item, const Rect*, const GfxTransform* transform,
                          const RenderTarget* target, const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = 0xFFFFFFFFu;
    auto* t = reinterpret_cast<TextItem*>(item);
    if (t->font == nullptr || t->font->instance == nullptr)
        return Err_nullArgument;
    const GfxTransform m = placed(item);
    TextPaint paint;
    // The item's own colour plays no part in the estimate; opaque black stands in for it.
    TextPaint_setSolid(&paint, target->surface, 0xFF000000u, 255);
    paint.target = *target;
    paint.extra = transform;
    const std::int32_t costs[2] = {static_cast<std::int32_t>(settings->costGlyph),
                                   static_cast<std::int32_t>(settings->costGlyphUncached)};
    std::int64_t total = 0;
    const TextFont* f = t->font;
    // Null is passed where render passes the visible rectangle, so the estimate does not depend on
    // what is in view. The 64-bit total is then clamped to the 32-bit result: 5,000,000,000
    // becomes 4,294,967,295 instead of wrapping to a small cost.
    ERR_TRY(FontEngine_estimateTextCost(f->instance, f->size, f->flags, f->decoration, t->text, t->length,
                                        f->letterSpacing, f->wordSpacing, &m, nullptr, &paint, costs, &total));
    *cost = static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, 0xFFFFFFFF));
    return Err_none;
}

ErrorNumber TextItem_bounds(EngineContext*, RenderItem* item, Rect* rect)
{
    const auto* t = reinterpret_cast<const TextItem*>(item);
    if (t->font == nullptr || t->font->instance == nullptr)
        return Err_nullArgument;
    const TextFont* f = t->font;
    std::int32_t box[4];
    ERR_TRY(FontEngine_textBounds(f->instance, f->size, f->flags, f->decoration, t->text, t->length,
                                  f->letterSpacing, f->wordSpacing, item->transform, box));
    *rect = {box[0], box[1], box[2], box[3]};
    return Err_none;
}

// ---------------------------------------------------------------------------
// Form controls

ErrorNumber FormControlItem_render(EngineContext* ctx, RenderItem* item, const Rect*, const GfxTransform* transform,
                                   const RenderTarget* target, const RenderSettings* settings, std::uint32_t*)
{
    // Controls are reached only through the service's callbacks. Each function here checks just
    // the callbacks it calls, so a service without draw can still answer bounds and hit tests.
    const RenderFormService* s = Render_formService(ctx);
    if (s == nullptr || s->controlOf == nullptr || s->draw == nullptr)
        return Err_renderNoService;
    void* control = s->controlOf(item->node);
    if (control == nullptr)
        return Err_none;  // being destroyed, or not a control: nothing to draw
    return s->draw(ctx, control, reinterpret_cast<FormControlItem*>(item), transform, target, settings);
}

ErrorNumber FormControlItem_cost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                                 const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = settings->costUi;
    return Err_none;
}

ErrorNumber FormControlItem_bounds(EngineContext* ctx, RenderItem* item, Rect* rect)
{
    const RenderFormService* s = Render_formService(ctx);
    if (s == nullptr || s->controlOf == nullptr || s->bounds == nullptr)
        return Err_renderNoService;
    void* control = s->controlOf(item->node);
    // Success without a control leaves *rect untouched, so the caller must have given it a value
    // beforehand.
    if (control == nullptr)
        return Err_none;
    Rect r;
    // Collected in a local first, so a failing service leaves the caller's rectangle as it was.
    ERR_TRY(s->bounds(ctx, control, &r));
    Render_boundRect(&r, item->transform);
    *rect = r;
    return Err_none;
}

}  // namespace

// The handlers have internal linkage, so other files reach them through this table and the two
// below.
const RenderItemClass PathItem_class = {
    .render = PathItem_render,
    .cost = PathItem_cost,
    .bounds = PathItem_bounds,
};

const RenderItemClass TextItem_class = {
    .render = TextItem_render,
    .cost = TextItem_cost,
    .bounds = TextItem_bounds,
};

const RenderItemClass FormControlItem_class = {
    .render = FormControlItem_render,
    .cost = FormControlItem_cost,
    .bounds = FormControlItem_bounds,
};

// The point is not compared with the control's rectangle: having a control is enough for a hit,
// and x and y are handed back unchanged. On a miss, node and point are not written.
ErrorNumber FormControlItem_hitTest(EngineContext* ctx, RenderItem* item, std::int32_t x, std::int32_t y,
                                    Umo_Node** node, RectPoint* point, int* hit)
{
    *hit = 0;
    const RenderFormService* s = Render_formService(ctx);
    if (s == nullptr || s->controlOf == nullptr)
        return Err_renderNoService;
    if (s->controlOf(item->node) == nullptr)
        return Err_none;
    *node = item->node;
    *point = {x, y};
    *hit = 1;
    return Err_none;
}

ErrorNumber PathItem_hitTest(EngineContext*, RenderItem* item, const GfxTransform* transform, GfxSurface* surface,
                             std::int32_t px, std::int32_t py, int* hit)
{
    *hit = 0;
    const auto* p = reinterpret_cast<const PathItem*>(item);
    if (p->outline == nullptr || p->outline->kind < 0 || p->outline->kind > 1)
        return Err_renderBadOutline;
    if (p->path == nullptr || surface == nullptr)
        return Err_nullArgument;
    const GfxTransform local = placed(item);
    const GfxTransform m = Render_compose(&local, transform);
    GfxDrawState* state = surface->drawState;
    // Same geometry as in render, but with edge level 0. This overwrites the path and colour in
    // the surface's draw state.
    GfxDrawState_setPath(state, p->path, 0, &m, p->outline->fillMode,
                         p->outline->kind == 1 ? &p->outline->stroke : nullptr);
    // A fixed opaque colour is used and the item's paint is not consulted, so the result does not
    // depend on how the path is painted.
    GfxDrawState_setColour(state, 0, 255);
    return Gfx_hitTest(state, 0, 0, surface, px, py, hit);
}

// ---------------------------------------------------------------------------
// Text in a rectangle

ErrorNumber Renderer_drawTextInRect(const char16_t* text, FontInstance* font, std::int32_t size, const Rect* rect,
                                    TextLineFn line, void* data)
{
    // Empty text and an empty or inverted rectangle count as success with nothing drawn; past this
    // point the width is positive.
    if (text == nullptr || text[0] == 0 || rect->x0 >= rect->x1 || rect->y0 >= rect->y1)
        return Err_none;
    std::int32_t ascent = 0, descent = 0;
    ERR_TRY(FontEngine_getMetrics(font, size, &ascent, &descent));
    // Descent is negative below the baseline, so subtracting it adds: ascent 800 and descent -200
    // give 1000.
    const std::int32_t lineHeight = ascent - descent;
    if (lineHeight < 1)
        return Err_none;
    std::uint32_t length = 0;
    while (text[length] != 0)
        ++length;
    const std::int32_t width = rect->x1 - rect->x0;
    // y is the baseline and grows upwards, so lines run from y1 down towards y0.
    std::int32_t y = rect->y1 - lineHeight;
    std::uint32_t start = 0;
    // A line is drawn only if its lower edge stays above y0. With y0 = 0, y1 = 2500, ascent 800
    // and descent -200, the baselines 1500 and 500 pass (lower edges 1300 and 300), while -500
    // ends the loop.
    while (start < length && y + descent > rect->y0) {
        std::uint32_t fit = 0;
        std::int32_t box[4];
        ERR_TRY(FontEngine_measureText(font, size, 0, nullptr, width, text + start, length - start, 0, 0, &fit,
                                       box));
        std::uint32_t count = fit;
        // The remainder does not fit on one line, so it has to be wrapped. In "alpha beta" with
        // fit = 8, a break found at 6 puts "alpha " on this line and starts the next at "beta".
        if (fit < length - start) {
            // Back to the last break opportunity that fits.
            std::uint32_t index = fit;
            // With no break opportunity after the line's start, as in a word wider than the
            // rectangle, drawing stops; words are not split.
            if (!LineBreak_previous(text + start, &index) || index == 0)
                break;
            count = index;
        }
        if (count == 0)
            break;
        // The callback gets a pointer into the full text, so it must honour count and not look for
        // a terminator. Its error ends the loop, with earlier lines already delivered.
        ERR_TRY(line(data, text + start, font, size, count, rect->x0, y));
        start += count;
        // Drops spaces at the wrap so the next line does not start indented; spaces at the very
        // start of the text are kept. The limit of 127 leaves wider spaces such as U+00A0 in
        // place.
        while (start < length && text[start] < 127 && UStr_isSpace(text[start]))
            ++start;
        y -= lineHeight;
    }
    // Text left over for lack of room is not reported; the caller sees success.
    return Err_none;
}
