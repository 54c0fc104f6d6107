// Script host: the engine-wide script host and per-document script contexts (set-up and end; built later).
#include "script/dom/script_host.h"

#include "engine/document/module_hooks.h"

namespace {

constexpr Umo_ScriptHooks k_scriptHooks = {.detachDocument = ScriptHost_detachDocument};

}  // namespace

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

ErrorNumber ScriptHost_register(EngineContext* ctx)
{
    return Umo_registerScript(ctx, &k_scriptHooks);
}
