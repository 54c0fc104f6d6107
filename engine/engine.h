// Engine context life cycle: creation, the two set-up steps that bring every
// module up in a fixed order, the teardown that accepts a partly built
// engine, the heap-trim timer and the small engine-wide records.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "engine/document/engine_records.h"
#include "platform/pal_thread.h"

struct Umo_Document;
struct UiLoop;
struct Url;

// The application's options, kept by reference (never copied or freed).
struct EngineOptions {
    std::uint32_t fontCachesFixed;  // nonzero: both font caches sized 256 whatever the settings
    std::uint32_t noDecodeThreads;  // nonzero: images decode on the threads that ask for them
    std::uint32_t noToolbar = 0;    // 1: the application's menu key never opens the toolbar
};

struct EngineLock {
    std::uint32_t state;  // 0 at creation
    PalLock lock;
};

// A record with no reader among the engine's own modules.
struct EngineEventBlock {
    EngineContext* engine;
    PalLock lock;
    std::uint32_t flag;  // 1 at creation
    void* words[4];
};

// The application's image-decoder registration, called during initialisation.
using EngineDecoderHook = ErrorNumber (*)(EngineContext* ctx);

// A new record with every field zero; null when out of memory. Freed with
// Engine_freeContext after a failed start-up or Engine_destroy.
EngineContext* Engine_createContext();
// Frees a record made by Engine_createContext (null accepted); finalise first.
void Engine_freeContext(EngineContext* ctx);

// First set-up step. The application sets ctx->uiLoop before (the window
// timer needs it). 8 for a null ctx; a failure of Pal_init returns at once
// (the engine stays created); any later failure finalises the engine and is
// returned unchanged.
[[nodiscard]] ErrorNumber Engine_configure(EngineContext* ctx, const EngineOptions* options);
// Second set-up step, after the application opened ctx->config and made its
// listeners. libraries is not used. fontsDirectory and resourceDirectory are
// directory URL texts. 8 for a missing argument; on any later failure the
// configuration handle is closed, the engine finalised and the error returned.
[[nodiscard]] ErrorNumber Engine_initialise(EngineContext* ctx, const void* libraries, const char16_t* fontsDirectory,
                                            const char16_t* resourceDirectory, EngineDecoderHook decoderHook);
// What an application gives Engine_start; null fields take the defaults shown.
struct EngineStart {
    UiLoop* uiLoop;                     // the UI thread's loop, carries the window timer (required)
    const EngineOptions* options;       // kept by reference; may be null
    const char16_t* product;            // settings product; null: "Torvex Browser"
    const char16_t* fontsDirectory;     // directory URL text; null: "file://resource/fonts/"
    const char16_t* resourceDirectory;  // directory URL text; null: "file://resource/"
    EngineDecoderHook decoderHook;      // null: the application registers no decoders
};
// Starts a created engine in one call: Engine_configure, the settings store
// and its listeners, Engine_initialise. 8 for a null ctx, start or loop; 1
// when the store cannot be opened. On any failure the engine is finalised
// (ctx stays, for Engine_freeContext) and the error returned.
[[nodiscard]] ErrorNumber Engine_start(EngineContext* ctx, const EngineStart* start);
// Whether HTML pages loaded from now on run their scripts (on after the
// start; off, pages show their noscript content). 16 without a script host
// or HTML importer.
[[nodiscard]] ErrorNumber Engine_setPageScripts(EngineContext* ctx, bool on);
// Undoes every module (keep 0, ctx non-null), first stopping every thread and
// timer that could call into the engine. Accepts any state between creation
// and a finished initialisation, and a second call. Does not free ctx.
void Engine_finalise(EngineContext* ctx, int keep);
// Engine_finalise(ctx, 0).
void Engine_destroy(EngineContext* ctx);
// Stops the main queue, the window timer, the worker pool, the display
// manager's and the image manager's threads and the thumbnail listeners.
void Engine_stopServices(EngineContext* ctx);

// Repeating 1000 ms timer on the main queue that trims the heap's pools.
[[nodiscard]] ErrorNumber Engine_startHeapTrimTimer(EngineContext* ctx);
void Engine_heapTrimTimer(EngineContext* ctx, void* data);
// Cancels the trim timer when it runs (clearing the running flag); 0 when it
// does not.
ErrorNumber Engine_stopHeapTrimTimer(EngineContext* ctx);
// Whether an engine's trim timer was started and not stopped since.
bool Engine_heapTrimTimerRunning();

[[nodiscard]] ErrorNumber Engine_createEventBlock(EngineContext* ctx);
void Engine_destroyEventBlock(EngineContext* ctx);
// The engine lock in ctx->engineLock. 1 when out of memory, or the lock's error.
[[nodiscard]] ErrorNumber EngineLock_create(EngineContext* ctx);
// Frees the engine lock and clears the field; safe twice. Always 0.
ErrorNumber EngineLock_destroy(EngineContext* ctx);
// Thumbnail settings with their listeners in ctx->thumbSettings.
[[nodiscard]] ErrorNumber ThumbSettings_init(EngineContext* ctx);
void ThumbSettings_stopListening(EngineContext* ctx);
void ThumbSettings_final(EngineContext* ctx);
// One zeroed word in *field. 1 when out of memory.
[[nodiscard]] ErrorNumber Engine_createReserved(unsigned** field);
void Engine_freeReserved(unsigned* record);

// Err_engineMissingHook unless every record that a lower module calls an
// upper one through is installed on the engine (the selector matcher, the
// HTML importer's form host, layout's services and background pictures, the
// display manager's picture loader, the document's layout, image, forms and
// script hook tables): the last check of Engine_initialise.
[[nodiscard]] ErrorNumber Engine_checkHooks(const EngineContext* ctx);
// Removes those records (a teardown step, once no module calls through them).
void Engine_clearHooks(EngineContext* ctx);

// Observer of an engine's life-cycle steps, for tools and tests, set on the
// context between Engine_createContext and Engine_start: before(data, step)
// runs before each set-up step and may fail it with a non-zero result;
// after(data, step, result) runs after each set-up and teardown step. Null
// removes it.
struct EngineStepHook {
    ErrorNumber (*before)(void* data, const char* step);
    void (*after)(void* data, const char* step, ErrorNumber result);
    void* data;
};
void Engine_setStepHook(EngineContext* ctx, const EngineStepHook* hook);
