// Display manager: its record, threads and the display hooks (set-up and end; built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Creates the display manager into ctx->dispman and starts its two threads.
// 0 while not built yet.
[[nodiscard]] ErrorNumber Dispman_initialise(EngineContext* ctx);
// Asks the display manager's threads to stop; then joins them.
void Dispman_stopThreads(EngineContext* ctx);
void Dispman_joinThreads(EngineContext* ctx);
// Frees the display manager and clears the field; safe when it is zero.
void Dispman_finalise(EngineContext* ctx);
