// The engine context: one record per engine, passed first to nearly every
// engine and platform function. Each module keeps its state in one word of
// it, set by the module's initialiser and cleared by its finaliser.
#pragma once

struct PalPlatform;
struct GfxModule;
struct PalConfig;
struct PalConfigListeners;
struct PalSocketState;
struct UiLoop;
struct WorkerPool;
struct EventQueue;
struct EngineTimerBinding;
struct CharsetModule;
struct ImageCache;
struct GradientCacheModule;

struct EngineContext {
    PalPlatform* platform = nullptr;  // platform core record (Pal_init)
    PalConfig* config = nullptr;                    // configuration handle of the product
    PalConfigListeners* configListeners = nullptr;  // settings change listeners (PalConfig_createListeners)
    UiLoop* uiLoop = nullptr;                       // the UI thread's loop that carries the window timer
    WorkerPool* workerPool = nullptr;               // the eight workers (WorkerPool_create)
    EventQueue* mainQueue = nullptr;                // the engine's main event queue
    EngineTimerBinding* timerBinding = nullptr;     // window timer 633 and the timer list it fires
    GfxModule* graphics = nullptr;                  // graphics module state (Gfx_init)
    CharsetModule* charsets = nullptr;              // character sets (Charset_init)
    PalSocketState* sockets = nullptr;              // socket layer (PalSocket_startup)
    ImageCache* imageCache = nullptr;               // engine-wide image cache (ImageCache_acquire)
    GradientCacheModule* gradientCache = nullptr;   // gradient cache lock (GradientCache_init)
    // Further module words are added by their modules.
};
