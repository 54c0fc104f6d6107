// The display-list renderer: walks a chain of items, culls what lies outside
// the visible area, polls for a stop request between items and lets each
// item's class draw it; a second walk adds up estimated costs against a
// budget. Also the engine-wide record with its tone ramp and quality records.
#pragma once

#include <cstdint>

#include "engine/render/render_item.h"
#include "platform/context.h"
#include "platform/error.h"

// Which span writer a quality record asks the drawing for.
enum : std::int32_t {
    RenderSpans_ramped = 1,  // with the built-in 256-entry ramp
    RenderSpans_tuned = 2,   // with the record's own ramp
};

struct RenderQuality {
    std::int32_t spanWriter;
    const std::uint8_t* toneRamp;     // null: the writer's own
    const RenderQuality* fallback;    // null: none
};

// One per engine (ctx->renderer), read-only after Renderer_init.
struct Renderer {
    std::uint8_t toneRamp[256];  // gamma 1.0, brightness 64, contrast 32
    RenderQuality quality[3];    // levels 1, 2, 3
    const RenderImageService* imageService;
    const RenderFormService* formService;
};

// Allocates the record into ctx->renderer with its ramp and quality records.
// 1 when out of memory (the field stays null).
[[nodiscard]] ErrorNumber Renderer_init(EngineContext* ctx);
// Frees the record and clears the field; safe when it is null.
void Renderer_final(EngineContext* ctx);
// The record of level 1, 2 or 3; null for any other level or without a renderer.
const RenderQuality* Renderer_qualityRecord(EngineContext* ctx, std::uint32_t level);
// Clears flags, redraw mode, qualities and the reduced-decode resolution;
// the cost words stay.
void RenderSettings_init(RenderSettings* settings);
// Stores 0 into word (null accepted).
void Renderer_resetFlag(std::uint32_t* word);
// The document rectangle the target shows through transform, one pixel of
// margin around it.
void Renderer_visibleRect(const RenderTarget* target, const GfxTransform* transform, Rect* rect);
// Draws the list from first: 0 when done, 46 when the calling thread was
// asked to stop (items drawn so far stay drawn). An item that fails with
// anything else leaves a gap and the walk goes on.
[[nodiscard]] ErrorNumber Renderer_renderList(EngineContext* ctx, RenderItem* first, const Rect* clip,
                                              const GfxTransform* transform, const RenderTarget* target,
                                              const RenderSettings* settings, std::uint32_t* reducedQuality);
// The items of the list from first that may show inside visible (a
// document rectangle, as Renderer_visibleRect gives), in list order, every
// clip item among them: drawing them draws what drawing the list does in
// any target whose visible rectangle lies inside visible. *items gets a
// heap array of *count of them (null for none); 1 out of memory (nothing
// made).
[[nodiscard]] ErrorNumber Renderer_collectVisible(RenderItem* first, const Rect* visible, RenderItem*** items,
                                                  std::uint32_t* count);
// Renderer_renderList over count items of an array (Renderer_collectVisible).
[[nodiscard]] ErrorNumber Renderer_renderItems(EngineContext* ctx, RenderItem* const* items, std::uint32_t count,
                                               const Rect* clip, const GfxTransform* transform,
                                               const RenderTarget* target, const RenderSettings* settings,
                                               std::uint32_t* reducedQuality);
// Sums the visible items' costs into *cost until it exceeds the settings'
// limit; 65536 for an empty list, 0 when nothing is visible. A cost error
// ends the walk with the sum so far and is returned.
[[nodiscard]] ErrorNumber Renderer_estimateCost(EngineContext* ctx, RenderItem* first, const Rect* clip,
                                                const GfxTransform* transform, const RenderTarget* target,
                                                const RenderSettings* settings, std::uint32_t* cost);
