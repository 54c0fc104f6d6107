// Font engine: the engine-wide font manager (its set-up and end; the engine itself is built later).
#include "fonts/font_engine.h"

ErrorNumber FontEngine_init(EngineContext*)
{
    return Err_none;
}

ErrorNumber FontEngine_configure(EngineContext*, const Url*)
{
    return Err_none;
}

void FontEngine_final(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->fontManager = nullptr;
}
