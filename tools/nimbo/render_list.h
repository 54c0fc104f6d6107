// The fixed display list of `nimbo renderlist` and of the renderer's golden
// image: every border style, solid and gradient paints, text in three
// fonts, a clipped path, pictures and an image placeholder with alternate
// text, drawn through the renderer into a view.
#pragma once

#include "engine/render/view_registry.h"
#include "platform/context.h"

constexpr int RenderList_width = 640;
constexpr int RenderList_height = 400;
constexpr unsigned RenderList_dpi = 96;

// Starts what drawing the list needs on a fresh context (platform, streams,
// graphics, fonts from the program's font folder, renderer, view registry).
[[nodiscard]] ErrorNumber RenderList_startEngine(EngineContext* ctx);
void RenderList_stopEngine(EngineContext* ctx);
// Draws the fixed list into a PNG view (RenderList_width x _height) and
// flushes it. Errors of fonts, of drawing and of writing the file.
[[nodiscard]] ErrorNumber RenderList_draw(EngineContext* ctx, View* view);
