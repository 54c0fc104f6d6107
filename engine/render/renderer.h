// Renderer: the engine-wide renderer record (set-up and end; the renderer is built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Allocates the renderer's record into ctx->renderer. 0 while not built yet.
[[nodiscard]] ErrorNumber Renderer_init(EngineContext* ctx);
// Frees the record and clears the field; safe when it is zero.
void Renderer_final(EngineContext* ctx);
