// What the item classes of the renderer share among themselves: painting a
// shape, drawing pictures and placeholders, transforms.
#pragma once

#include "engine/render/renderer.h"

// One drawing call's context: where and how an item draws.
struct RenderCall {
    EngineContext* ctx;
    const Rect* visible;
    const GfxTransform* transform;  // list transform (document -> target inches)
    const RenderTarget* target;
    const RenderSettings* settings;
    std::uint32_t* reducedQuality;
};

// a followed by b (null a: b alone; both null: identity).
GfxTransform Render_compose(const GfxTransform* a, const GfxTransform* b);

// Fills the shape already set in state with paint (the item lends its box
// and quality level to an image paint).
[[nodiscard]] ErrorNumber Paint_fill(const RenderCall* call, const RenderItem* item, const Paint* paint,
                                     GfxDrawState* state);

// Tile callback of picture drawing: draws the scaled colour bitmap (and mask)
// with its lower-left corner at device pixel (x, y).
using ImageTileFn = ErrorNumber (*)(const GfxBitmap* colour, const GfxBitmap* mask, std::uint32_t alpha,
                                    const RenderTarget* target, std::int32_t x, std::int32_t y,
                                    const RenderItem* item, GfxDrawState* state);
ErrorNumber ImageItem_drawTile(const GfxBitmap* colour, const GfxBitmap* mask, std::uint32_t alpha,
                               const RenderTarget* target, std::int32_t x, std::int32_t y, const RenderItem* item,
                               GfxDrawState* state);
ErrorNumber Background_drawTile(const GfxBitmap* colour, const GfxBitmap* mask, std::uint32_t alpha,
                                const RenderTarget* target, std::int32_t x, std::int32_t y, const RenderItem* item,
                                GfxDrawState* state);
// Draws an image or cached image item; tileArea (device pixels) with a
// repeat flag tiles it over the area.
[[nodiscard]] ErrorNumber ImageItem_draw(const RenderCall* call, RenderItem* item, const Rect* tileArea, int repeatX,
                                         int repeatY, int placeholderWanted, ImageTileFn tile, GfxDrawState* state);
// Alternate text of a cached image item, null for any other item.
const char16_t* ImageItem_altText(const RenderItem* item);
// Maps rect's corners through transform (null: unchanged) and bounds them.
void Render_boundRect(Rect* rect, const GfxTransform* transform);
// The renderer's image and form services, or null.
const RenderImageService* Render_imageService(EngineContext* ctx);
const RenderFormService* Render_formService(EngineContext* ctx);
