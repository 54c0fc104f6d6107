// The engine context: one record per engine, passed first to nearly every
// engine and platform function. Each module keeps its state in one word of
// it, set by the module's initialiser and cleared by its finaliser.
#pragma once

#include <cstddef>
#include <cstdint>

struct PalPlatform;
struct GfxModule;
struct PalConfig;
struct VfsState;
struct PalConfigListeners;
struct PalSocketState;
struct UiLoop;
struct WorkerPool;
struct EventQueue;
struct EngineTimerBinding;
struct Umo_Context;
struct ThumbSettings;
struct Dispman;
struct FontManager;
struct Renderer;
struct ImporterRegistry;
struct ImageManager;
struct ViewRegistry;
struct FormCtlModule;
struct ScriptHost;
struct CookieJar;
struct Navigator;
struct EngineLock;
struct EngineOptions;
struct EngineEventBlock;
struct GradientCache;
struct EngineProviderHook;
struct EngineDocumentHooks;
struct CssHooks;
struct CharsetModule;
struct FontManager;
struct LruStore;
struct GfxBitmap;
struct LayoutStyleMatcher;
struct LayoutServices;
struct LayoutObserver;
struct LayoutBoxObserver;
struct BackgroundImageService;
struct HtmlStyleHost;
struct HtmlFormHost;
struct EngineStepHook;
struct VfsHandle;

struct EngineContext {
    PalPlatform* platform = nullptr;  // platform core record (Pal_init)
    PalConfig* config = nullptr;                    // configuration handle of the product
    PalConfigListeners* configListeners = nullptr;  // settings change listeners (PalConfig_createListeners)
    UiLoop* uiLoop = nullptr;                       // the UI thread's loop that carries the window timer
    WorkerPool* workerPool = nullptr;               // the eight workers (WorkerPool_create)
    EventQueue* mainQueue = nullptr;                // the engine's main event queue
    EngineTimerBinding* timerBinding = nullptr;     // window timer 633 and the timer list it fires
    // Engine life cycle (Engine_configure / Engine_initialise) and its modules.
    Umo_Context* umo = nullptr;                     // document representation (Umo_Context_create)
    ThumbSettings* thumbSettings = nullptr;         // thumbnail size settings (ThumbSettings_init)
    Dispman* dispman = nullptr;                     // display manager (Dispman_initialise)
    FontManager* fontManager = nullptr;             // font engine (FontEngine_init)
    Renderer* renderer = nullptr;                   // renderer (Renderer_init)
    ImporterRegistry* importers = nullptr;          // importer registry (Importer_createRegistry)
    ImageManager* imageManager = nullptr;           // image manager (ImageManager_init)
    ViewRegistry* viewRegistry = nullptr;           // view registry (ViewRegistry_init)
    FormCtlModule* formControls = nullptr;          // form-control module (FormCtl_init)
    ScriptHost* scriptHost = nullptr;               // script host (ScriptHost_create)
    CookieJar* cookieJar = nullptr;                 // cookie jar (CookieJar_init)
    Navigator* navigator = nullptr;                 // navigator identity (Navigator_init)
    EngineLock* engineLock = nullptr;               // engine lock (EngineLock_create)
    const EngineOptions* options = nullptr;         // the application's options, not owned
    EngineEventBlock* eventBlock = nullptr;         // engine event block (Engine_createEventBlock)
    GradientCache* gradientCache = nullptr;         // gradient cache (GradientCache_init)
    unsigned* reserved = nullptr;                   // one zeroed word (Engine_createReserved)
    EngineProviderHook* providerHook = nullptr;     // link provider hook table, optional
    unsigned navigationMode = 0;                    // bit 0: spatial focus navigation
    unsigned progressMeters = 0;                    // live progress meters
    unsigned heapTrimTimer = 0;                     // 1 while the heap-trim timer is armed (Engine_startHeapTrimTimer)
    EngineDocumentHooks* documentHooks = nullptr;   // document hook table, optional
    CssHooks* cssHooks = nullptr;                   // the style functions of scripts (CssHooks_install)
    GfxModule* graphics = nullptr;                  // graphics module state (Gfx_init)
    CharsetModule* charsets = nullptr;              // character sets (Charset_init)
    PalSocketState* sockets = nullptr;              // socket layer (PalSocket_startup)
    VfsState* vfs = nullptr;                        // stream layer (Vfs_init)
    LruStore* imageCache = nullptr;               // engine-wide image cache (LruStore_acquire)
    // Records through which a module calls a module above it, each set by
    // the upper module while the engine starts; Engine_initialise fails
    // (Err_engineMissingHook) when one is missing, so no call is ever
    // silently dropped for want of its record.
    const LayoutStyleMatcher* styleMatcher = nullptr;     // selector matching of layout's cascade (Css_registerMatcher)
    const HtmlStyleHost* htmlStyleHost = nullptr;         // the HTML importer's style sheets (Css_registerHtmlStyleHost)
    const HtmlFormHost* htmlFormHost = nullptr;           // the HTML importer's form controls (FormCtl_registerServices)
    const LayoutServices* layoutServices = nullptr;       // layout's pictures and form items (Engine_initialise)
    const BackgroundImageService* backgroundImages = nullptr;  // layout's background pictures (ImageManager_register)
    // The display manager's background tiles (ImageManager_register); an ErrorNumber.
    std::uint32_t (*pictureLoader)(EngineContext* ctx, const char16_t* url, GfxBitmap** colour, GfxBitmap** mask) = nullptr;
    // Observers that tools and tests set; optional.
    const LayoutObserver* layoutObserver = nullptr;       // layout passes (Layout_setObserver)
    const LayoutBoxObserver* layoutBoxObserver = nullptr; // computed boxes (LayoutBox_setObserver)
    const EngineStepHook* stepHook = nullptr;             // set-up steps (Engine_setStepHook, before Engine_start)
    std::uint32_t (*eventClock)() = nullptr;              // click synthesis's clock (Umo_Event_setClock)
    // Windows the stream layer hands out (Vfs_setReadHook); an ErrorNumber.
    std::uint32_t (*vfsReadHook)(VfsHandle* handle, std::size_t maximum, std::size_t* length) = nullptr;
    // Further module words are added by their modules.
};
