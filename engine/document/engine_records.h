// Engine-wide records the document representation reads: the hook tables an
// application may install and the thumbnail size settings. The engine's life
// cycle (engine/) makes and frees them.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Url;

// Thumbnail size settings, kept current by two settings listeners.
struct ThumbSettings {
    std::int32_t thumbMinSize;  // "Torvex_thumbMinSize", default 32
    std::int32_t thumbMaxSize;  // "DispmanthumbMaxSize", default 0
};

// Optional tables an application may install (allocated from the engine heap).
using EngineDocumentHookFn = void (*)(Umo_Document* document);
struct EngineDocumentHooks {
    EngineDocumentHookFn first;
    EngineDocumentHookFn open;   // called by Umo_Document_callOpenHook
    EngineDocumentHookFn third;
    EngineDocumentHookFn pages;  // called by Umo_Document_callPagesHook
};
struct EngineProviderHook {
    ErrorNumber (*provide)(EngineContext* ctx, const Url* url, std::uint32_t* value);
};

// The document hook table of the document's engine; null for null.
EngineDocumentHooks* Engine_getDocumentHooks(Umo_Document* document);
// Call the open and pages hooks when the table and the hook exist.
void Umo_Document_callOpenHook(Umo_Document* document);
void Umo_Document_callPagesHook(Umo_Document* document);
bool Engine_hasProviderHook(EngineContext* ctx);
// Without table or slot: *value = 0 and 0. Otherwise the hook's result.
[[nodiscard]] ErrorNumber Engine_callProviderHook(EngineContext* ctx, const Url* url, std::uint32_t* value);
void Engine_freeProviderHook(EngineContext* ctx);
