// The display-list renderer: the list walk, the cost estimate, the visible
// rectangle and the engine-wide record of quality levels.
#include "engine/render/renderer.h"
#include "engine/render/render_internal.h"

#include <algorithm>
#include <new>

#include "graphics/bitmap.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

// Draws or prices a chain of items by calling through the function table of each item's class.
// Renderer_renderList and Renderer_renderItems wrap a list and an array in the same kind of cursor
// and hand it to renderWalk, which culls, tracks nested clip groups and draws. The visible
// rectangle comes from mapping the target's pixels back into document space, and the items' boxes
// are tested against it. Renderer_init has to run before the quality records or services can be
// stored or fetched, because they live in the record it hangs on the context.
ErrorNumber RenderItem_render(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                              const RenderTarget* target, const RenderSettings* settings,
                              std::uint32_t* reducedQuality)
{
    // A class may leave out an operation; the caller then gets an error code instead of a call
    // through null, and renderWalk simply goes on to the next item.
    if (item == nullptr || item->cls == nullptr || item->cls->render == nullptr)
        return Err_renderNoOperation;
    return item->cls->render(ctx, item, visible, transform, target, settings, reducedQuality);
}

ErrorNumber RenderItem_cost(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                            const RenderTarget* target, const RenderSettings* settings, std::uint32_t* cost)
{
    if (item == nullptr || item->cls == nullptr || item->cls->cost == nullptr)
        return Err_renderNoOperation;
    return item->cls->cost(ctx, item, visible, transform, target, settings, cost);
}

ErrorNumber RenderItem_bounds(EngineContext* ctx, RenderItem* item, Rect* rect)
{
    if (item == nullptr || item->cls == nullptr || item->cls->bounds == nullptr)
        return Err_renderNoOperation;
    return item->cls->bounds(ctx, item, rect);
}

// Writes straight into item->box, which isVisible reads for culling, so a stale box can hide an
// item. The item's dx and dy are added at the culling test, so the stored box must not include
// them.
ErrorNumber RenderItem_updateBounds(EngineContext* ctx, RenderItem* item)
{
    if (item == nullptr)
        return Err_nullArgument;
    return RenderItem_bounds(ctx, item, &item->box);
}

std::int32_t RenderSettings_edgeLevel(const RenderSettings* settings, std::uint32_t quality)
{
    // The fast pass overrides the quality altogether, even a quality of 0.
    if (settings->flags & RenderSettings_fastPass)
        return 1;
    // Capping at 15 first keeps the product small and the result within 0 to 3: qualities 0-4 give
    // 0, 5-9 give 1, 10-14 give 2, and 15 or more gives 3.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(quality, 15) * 3 / 15);
}

// ---------------------------------------------------------------------------
// Engine-wide record

ErrorNumber Renderer_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    void* block = Heap_alloc(sizeof(Renderer));
    if (block == nullptr)
        return Err_outOfMemory;
    // The empty braces zero the whole record, so both service pointers start out null.
    auto* r = new (block) Renderer{};
    Gfx_buildToneRamp(1.0, 64, 32, r->toneRamp);
    r->quality[0] = {RenderSpans_ramped, nullptr, nullptr};
    r->quality[1] = {RenderSpans_tuned, r->toneRamp, nullptr};
    // Level 3 falls back to level 1 through a pointer into this same block, as toneRamp is too; a
    // copied or moved record would still point at the old one.
    r->quality[2] = {RenderSpans_tuned, r->toneRamp, &r->quality[0]};
    ctx->renderer = r;
    return Err_none;
}

void Renderer_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->renderer == nullptr)
        return;
    // The record holds just plain data and pointers it does not own, so freeing the block is
    // enough without a destructor call. Pointers from Renderer_qualityRecord dangle from here on.
    Heap_free(ctx->renderer);
    ctx->renderer = nullptr;
}

const RenderQuality* Renderer_qualityRecord(EngineContext* ctx, std::uint32_t level)
{
    if (ctx == nullptr || ctx->renderer == nullptr || level < 1 || level > 3)
        return nullptr;
    return &ctx->renderer->quality[level - 1];
}

// Keeps the pointer itself, so the service must outlive its use by the renderer. Without a
// renderer the call does nothing and reports nothing, so it has to follow Renderer_init.
void Renderer_setImageService(EngineContext* ctx, const RenderImageService* service)
{
    if (ctx != nullptr && ctx->renderer != nullptr)
        ctx->renderer->imageService = service;
}

void Renderer_setFormService(EngineContext* ctx, const RenderFormService* service)
{
    if (ctx != nullptr && ctx->renderer != nullptr)
        ctx->renderer->formService = service;
}

// costLimit is not written here, and Renderer_estimateCost reads it, so the caller must set it
// separately.
void RenderSettings_init(RenderSettings* settings)
{
    settings->flags = 0;
    settings->redrawMode = 0;
    settings->qualityBox = settings->qualityImage = settings->qualityPath = 0;
    settings->qualityText = settings->qualityUi = settings->qualityWa = 0;
    settings->reducedDecodeDpi = 0;
}

void Renderer_resetFlag(std::uint32_t* word)
{
    if (word != nullptr)
        *word = 0;
}

// ---------------------------------------------------------------------------
// Walks

namespace {

bool isEmpty(const Rect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

// Converts pixels to inches in 16.16 fixed point: 48 pixels at 96 dpi give 48 * 65536 / 96 =
// 32768, half an inch. A resolution of 0 counts as 96, which avoids dividing by zero, and results
// beyond 32 bits are clamped instead of wrapping.
std::int32_t toInches(std::int64_t pixels, std::uint32_t dpi)
{
    const std::int64_t v = pixels * 65536 / static_cast<std::int64_t>(dpi == 0 ? 96 : dpi);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The visible rectangle of the target inside clip; empty when they miss.
Rect visibleInside(const RenderTarget* target, const GfxTransform* transform, const Rect* clip)
{
    Rect visible;
    Renderer_visibleRect(target, transform, &visible);
    if (clip != nullptr)
        Rect_intersect(&visible, clip);
    return visible;
}

// Whether the item is drawn: not skipped, and its box moved by its offset
// meets the visible rectangle.
bool isVisible(const RenderItem* item, const Rect& visible)
{
    if (item->flags & RenderItem_skip)
        return false;
    // Widened to 64 bits so that a box near the coordinate limits cannot wrap when its offset is
    // added.
    const std::int64_t x0 = std::int64_t{item->box.x0} + item->dx, x1 = std::int64_t{item->box.x1} + item->dx;
    const std::int64_t y0 = std::int64_t{item->box.y0} + item->dy, y1 = std::int64_t{item->box.y1} + item->dy;
    // Strict comparison means touching edges do not count: a box 0..100 moved by 50 spans 50..150
    // and misses a visible range starting at 150. A box of zero width or height is culled as well.
    return std::max<std::int64_t>(x0, visible.x0) < std::min<std::int64_t>(x1, visible.x1) &&
           std::max<std::int64_t>(y0, visible.y0) < std::min<std::int64_t>(y1, visible.y1);
}

}  // namespace

void Renderer_visibleRect(const RenderTarget* target, const GfxTransform* transform, Rect* rect)
{
    const GfxSurface* s = target->surface;
    Rect px{0, 0, s->width, s->height};
    if (target->clip != nullptr)
        Rect_intersect(&px, target->clip);
    const std::uint32_t dpi = s->resolution;
    // Pixels are made relative to the target's origin, then widened by one on each side. With
    // origin 0 and 960 pixels at 96 dpi, the range -1..961 becomes -682..656042.
    const Rect inches{toInches(std::int64_t{px.x0} - target->x - 1, dpi),
                      toInches(std::int64_t{px.y0} - target->y - 1, dpi),
                      toInches(std::int64_t{px.x1} - target->x + 1, dpi),
                      toInches(std::int64_t{px.y1} - target->y + 1, dpi)};
    // All four corners are mapped, since under a rotation two opposite corners would not give the
    // full extent; the result is the box around the mapped points.
    RectPoint corners[4];
    Rect_toCorners(&inches, corners);
    for (RectPoint& c : corners) {
        const GfxPoint p = GfxTransform_applyInverse(c.x, c.y, transform);
        c = {p.x, p.y};
    }
    Rect_boundPoints(rect, corners, 4, 1);
}

namespace {

// One level of the clip groups open during a walk: the visible document
// rectangle and the target (its pixel clip narrowed) the items inside draw
// into. Groups nested deeper than the stack clip as the deepest one kept.
struct ClipLevel {
    Rect visible;
    // Storage for the clip that target.clip points to in levels above the bottom one.
    GfxRect pixels;
    RenderTarget target;
    // Set when nothing can show; items inside are skipped, but nested groups are still counted.
    bool empty;
};
constexpr int k_clipDepth = 32;

struct ClipStack {
    // The extra entry is level 0, the whole walk outside any group, so top runs from 0 to
    // k_clipDepth.
    ClipLevel levels[k_clipDepth + 1];
    int top;    // the level in force
    int depth;  // groups open, counting those past the stack
};

void ClipStack_begin(ClipStack* s, const ClipItem* c, const GfxTransform* transform)
{
    ++s->depth;
    if (s->depth > k_clipDepth)
        return;
    const ClipLevel& outer = s->levels[s->top];
    ClipLevel& next = s->levels[++s->top];
    next = outer;
    // The copy above still points at the outer level's clip; redirecting it lets this level narrow
    // its own pixels without changing the outer ones.
    next.target.clip = &next.pixels;
    if (outer.target.clip != nullptr)
        next.pixels = *outer.target.clip;
    else
        next.pixels = GfxRect{0, 0, outer.target.surface->width, outer.target.surface->height};
    // An inactive group still takes up a level, so that its end item has one to drop.
    if (c->active == 0 || next.empty)
        return;
    const Rect r{c->rect.x0 + c->header.dx, c->rect.y0 + c->header.dy, c->rect.x1 + c->header.dx,
                 c->rect.y1 + c->header.dy};
    GfxRect px;
    ClipItem_deviceRect(&r, transform, &outer.target, &px);
    Rect_intersect(&next.pixels, &px);
    // Both forms are narrowed: the document rectangle drives culling, the pixel rectangle limits
    // the drawing.
    Rect_intersect(&next.visible, &r);
    next.empty = isEmpty(next.visible) || isEmpty(next.pixels);
}

void ClipStack_end(ClipStack* s)
{
    // An end without a matching begin is ignored.
    if (s->depth == 0)
        return;
    // depth exceeds top while groups past the stack are open, and ending one of those must not
    // drop a level. With 33 open, top is 32: the first end just lowers depth to 32, the second
    // lowers both to 31.
    if (s->depth == s->top)
        --s->top;
    --s->depth;
}

}  // namespace

namespace {

// The walk of Renderer_renderList over the items next gives in turn (null
// at the end).
template <class Next>
ErrorNumber renderWalk(EngineContext* ctx, Next next, const Rect* clip, const GfxTransform* transform,
                       const RenderTarget* target, const RenderSettings* settings, std::uint32_t* reducedQuality)
{
    const bool poll = (settings->flags & RenderSettings_noStopPolling) == 0;
    // Polled before the first item is fetched, so even an empty list can report a stop.
    if (poll)
        ERR_TRY(PalThread_stopRequested(ctx));
    RenderItem* item = next();
    if (item == nullptr)
        return Err_none;
    const Rect visible = visibleInside(target, transform, clip);
    if (isEmpty(visible))
        return Err_none;
    ClipStack stack;
    stack.top = stack.depth = 0;
    stack.levels[0] = ClipLevel{visible, {}, *target, false};
    for (; item != nullptr; item = next()) {
        // Clip items are handled ahead of the culling test; dropping one whose box lies out of
        // view would unbalance the begins and ends.
        if (item->cls == &ClipItem_class) {
            const auto* c = reinterpret_cast<const ClipItem*>(item);
            if (c->kind == ClipItem_end)
                ClipStack_end(&stack);
            else
                ClipStack_begin(&stack, c, transform);
            continue;
        }
        const ClipLevel& level = stack.levels[stack.top];
        if (level.empty || !isVisible(item, level.visible))
            continue;
        // Comes after culling, so hidden items do not cost a poll.
        if (poll && PalThread_stopRequested(ctx) != 0)
            return Err_stopped;
        // Any failure but a stop costs only this item.
        if (RenderItem_render(ctx, item, &level.visible, transform, &level.target, settings, reducedQuality) ==
            Err_stopped)
            return Err_stopped;
    }
    return Err_none;
}

}  // namespace

ErrorNumber Renderer_renderList(EngineContext* ctx, RenderItem* first, const Rect* clip,
                                const GfxTransform* transform, const RenderTarget* target,
                                const RenderSettings* settings, std::uint32_t* reducedQuality)
{
    RenderItem* at = first;
    // The cursor is captured by reference and moves on before the item is handed out, so the link
    // is read before that item is drawn.
    auto next = [&at]() {
        RenderItem* item = at;
        if (at != nullptr)
            at = at->next;
        return item;
    };
    return renderWalk(ctx, next, clip, transform, target, settings, reducedQuality);
}

ErrorNumber Renderer_renderItems(EngineContext* ctx, RenderItem* const* items, std::uint32_t count,
                                 const Rect* clip, const GfxTransform* transform, const RenderTarget* target,
                                 const RenderSettings* settings, std::uint32_t* reducedQuality)
{
    std::uint32_t i = 0;
    // A null entry looks like the end of the array and would stop the walk early.
    auto next = [&]() { return i < count ? items[i++] : nullptr; };
    return renderWalk(ctx, next, clip, transform, target, settings, reducedQuality);
}

ErrorNumber Renderer_collectVisible(RenderItem* first, const Rect* visible, RenderItem*** items,
                                    std::uint32_t* count)
{
    *items = nullptr;
    *count = 0;
    // Counted first, so the array is made once at its size.
    auto kept = [visible](const RenderItem* item) {
        // Clip items stay even when nothing is visible, which keeps the groups paired for the
        // later walk.
        return item->cls == &ClipItem_class || (!isEmpty(*visible) && isVisible(item, *visible));
    };
    std::uint64_t n = 0;
    for (RenderItem* item = first; item != nullptr; item = item->next)
        n += kept(item) ? 1 : 0;
    if (n == 0)
        return Err_none;
    // Checked before multiplying, so the byte size stays within what the heap accepts.
    if (n > Heap_maxRequest / sizeof(RenderItem*))
        return Err_outOfMemory;
    // The array holds pointers to the list's own items, so those must outlive it.
    auto* array = static_cast<RenderItem**>(Heap_alloc(static_cast<std::size_t>(n) * sizeof(RenderItem*)));
    if (array == nullptr)
        return Err_outOfMemory;
    std::uint32_t k = 0;
    // Repeats the test of the counting pass; the list and boxes must not change in between, or the
    // array would no longer fit.
    for (RenderItem* item = first; item != nullptr; item = item->next)
        if (kept(item))
            array[k++] = item;
    *items = array;
    *count = k;
    return Err_none;
}

ErrorNumber Renderer_estimateCost(EngineContext* ctx, RenderItem* first, const Rect* clip,
                                  const GfxTransform* transform, const RenderTarget* target,
                                  const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = 65536;
    if (first == nullptr)
        return Err_none;
    const Rect visible = visibleInside(target, transform, clip);
    if (isEmpty(visible)) {
        *cost = 0;
        return Err_none;
    }
    std::uint32_t sum = 0;
    for (RenderItem* item = first; item != nullptr; item = item->next) {
        // Clip groups are not applied here: items are tested against the overall visible
        // rectangle, so one hidden by a group can still add its cost.
        if (!isVisible(item, visible))
            continue;
        std::uint32_t one = 0;
        // Unlike drawing, one failing item ends the estimate, and that includes a visible item
        // whose class has no cost function.
        if (ErrorNumber e = RenderItem_cost(ctx, item, &visible, transform, target, settings, &one)) {
            *cost = sum;
            return e;
        }
        // Saturates rather than wrapping round to a small cost.
        sum = one > 0xFFFFFFFFu - sum ? 0xFFFFFFFFu : sum + one;
        // Tested after adding, so the reported cost can pass the limit: with limit 100 and costs
        // 60, 50 and 20, the walk stops at 110 without asking the third item. A sum equal to the
        // limit goes on.
        if (sum > settings->costLimit)
            break;
    }
    *cost = sum;
    return Err_none;
}

// Null means either no renderer or no service set, so callers have to check the result.
const RenderImageService* Render_imageService(EngineContext* ctx)
{
    return ctx != nullptr && ctx->renderer != nullptr ? ctx->renderer->imageService : nullptr;
}

const RenderFormService* Render_formService(EngineContext* ctx)
{
    return ctx != nullptr && ctx->renderer != nullptr ? ctx->renderer->formService : nullptr;
}
