// Renderer: the engine-wide renderer record (set-up and end; the renderer is built later).
#include "engine/render/renderer.h"

ErrorNumber Renderer_init(EngineContext*)
{
    return Err_none;
}

void Renderer_final(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->renderer = nullptr;
}
