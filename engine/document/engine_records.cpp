// The application's optional hook tables, called by the document representation.
// Umo_Document_ here: callOpenHook and callPagesHook.
#include "engine/document/engine_records.h"

#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "platform/heap.h"

// Passes document events and URL questions on to callbacks that an application may have installed
// on the engine, and does nothing when the table or the slot is missing. A hook runs directly on
// the calling thread, before the caller goes on.
EngineDocumentHooks* Engine_getDocumentHooks(Umo_Document* document)
{
    return document != nullptr && document->engine != nullptr ? document->engine->documentHooks : nullptr;
}

void Umo_Document_callOpenHook(Umo_Document* document)
{
    EngineDocumentHooks* hooks = Engine_getDocumentHooks(document);
    if (hooks != nullptr && hooks->open != nullptr)
        hooks->open(document);
}

void Umo_Document_callPagesHook(Umo_Document* document)
{
    EngineDocumentHooks* hooks = Engine_getDocumentHooks(document);
    if (hooks != nullptr && hooks->pages != nullptr)
        hooks->pages(document);
}

bool Engine_hasProviderHook(EngineContext* ctx)
{
    return ctx != nullptr && ctx->providerHook != nullptr && ctx->providerHook->provide != nullptr;
}

ErrorNumber Engine_callProviderHook(EngineContext* ctx, const Url* url, std::uint32_t* value)
{
    *value = 0;
    // The result is already zero here, so a caller can read it whether or not a hook exists.
    if (!Engine_hasProviderHook(ctx))
        return Err_none;
    return ctx->providerHook->provide(ctx, url, value);
}

void Engine_freeProviderHook(EngineContext* ctx)
{
    if (ctx == nullptr)
        return;
    Heap_free(ctx->providerHook);
    // From here on Engine_hasProviderHook answers false, so later calls take the path without a
    // hook.
    ctx->providerHook = nullptr;
}
