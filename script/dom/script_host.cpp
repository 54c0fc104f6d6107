// Script host: the engine-wide script host and per-document script contexts (set-up and end; built later).
#include "script/dom/script_host.h"

#include "engine/document/module_hooks.h"

namespace {

// XXX: script host (DOM bindings): handlers, script texts and timers of
// pages (runHandler, runScript, runTimer) are served here once page scripts
// run; until then node events reach no handler and javascript: links do
// nothing.
constexpr Umo_ScriptHooks k_scriptHooks = {
    .detachDocument = ScriptHost_detachDocument, .runHandler = nullptr, .runScript = nullptr, .runTimer = nullptr};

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
