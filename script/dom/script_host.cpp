// Script host: the engine-wide script host and per-document script contexts (set-up and end; built later).
#include "script/dom/script_host.h"

ErrorNumber ScriptHost_create(EngineContext*)
{
    return Err_none;
}

void ScriptHost_destroy(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->scriptHost = nullptr;
}

void ScriptHost_detachDocument(EngineContext*, Umo_Document*) {}
