// View registry: the host displays registered as engine views (set-up and end; built later).
#include "engine/render/view_registry.h"

ErrorNumber ViewRegistry_init(EngineContext*)
{
    return Err_none;
}

void ViewRegistry_final(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->viewRegistry = nullptr;
}

ErrorNumber ViewRegistry_start(EngineContext*)
{
    return Err_none;
}
