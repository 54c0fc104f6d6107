// View registry: the host displays registered as engine views (set-up and end; built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

// Creates the view registry into ctx->viewRegistry. 0 while not built yet.
[[nodiscard]] ErrorNumber ViewRegistry_init(EngineContext* ctx);
// Frees the registry and its views; safe when the field is zero.
void ViewRegistry_final(EngineContext* ctx);
// An empty step that always succeeds.
ErrorNumber ViewRegistry_start(EngineContext* ctx);
