// Display manager: its record, threads and the display hooks (set-up and end; built later).
#include "engine/dispman/dispman.h"

ErrorNumber Dispman_initialise(EngineContext*)
{
    return Err_none;
}

void Dispman_stopThreads(EngineContext*) {}
void Dispman_joinThreads(EngineContext*) {}

void Dispman_finalise(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->dispman = nullptr;
}
