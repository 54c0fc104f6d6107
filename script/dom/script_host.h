// Script host: the engine-wide script host and per-document script contexts (set-up and end; built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;

// Creates the script host into ctx->scriptHost. 0 while not built yet.
[[nodiscard]] ErrorNumber ScriptHost_create(EngineContext* ctx);
// Frees the script host and clears the field; safe when it is zero.
void ScriptHost_destroy(EngineContext* ctx);
// Drops the document's script context when the document closes.
void ScriptHost_detachDocument(EngineContext* ctx, Umo_Document* document);
// Registers the script hooks with the document representation; after
// Umo_Context_create.
[[nodiscard]] ErrorNumber ScriptHost_register(EngineContext* ctx);
