// Engine context life cycle: the set-up tables in their fixed order and the
// teardown in reverse, each finaliser safe on a word that was never set. This
// is the one place that knows every module; each module above the document
// representation registers its hooks, payload classes and schemes here.
#include "engine/engine.h"

#include <atomic>
#include <iterator>
#include <new>

#include "css/css_match.h"
#include "engine/dispman/dispman.h"
#include "engine/document/choices.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/layout/layout.h"
#include "engine/layout/line_box.h"
#include "engine/document/document_internal.h"
#include "engine/render/renderer.h"
#include "engine/render/view_registry.h"
#include "fonts/font_engine.h"
#include "forms/form_controls.h"
#include "forms/form_page_input.h"
#include "forms/form_visual.h"
#include "graphics/gradient.h"
#include "graphics/surface.h"
#include "html/html_import.h"
#include "html/html_load.h"
#include "html/text_import.h"
#include "image/image_manager.h"
#include "net/http/net_http.h"
#include "net/mime/mime_archive.h"
#include "net/url.h"
#include "net/vfs.h"
#include "office/compound_file.h"
#include "office/doc_import.h"
#include "office/metafile.h"
#include "office/ppt_import.h"
#include "office/xls_import.h"
#include "pdf/pdf_import.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/socket.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "runtime/inflate.h"
#include "runtime/task.h"
#include "runtime/timer.h"
#include "script/dom/script_host.h"

namespace {

// The engines whose heap-trim timer is armed (each engine's own mark is
// EngineContext::heapTrimTimer); the heap's pools that the timer trims are
// the process's.
std::atomic<int> g_trimTimers{0};

// Lets a step hook refuse a step: an error from its before callback stands in for the step's own
// result. Without a hook or callback the step goes ahead.
ErrorNumber stepBefore(EngineContext* ctx, const char* step)
{
    const EngineStepHook* hook = ctx->stepHook;
    return hook != nullptr && hook->before != nullptr ? hook->before(hook->data, step) : Err_none;
}

// Reports how a step ended. Set-up calls it also for a step that failed or was refused, so each
// before call there has its after call; teardown calls it alone.
void stepAfter(EngineContext* ctx, const char* step, ErrorNumber result)
{
    const EngineStepHook* hook = ctx->stepHook;
    if (hook != nullptr && hook->after != nullptr)
        hook->after(hook->data, step, result);
}

// The arguments of Engine_initialise that its steps need.
struct StartArgs {
    // The strings stay the caller's; only the pointers are kept here, for the length of
    // Engine_initialise.
    const char16_t* fontsDirectory;
    const char16_t* resourceDirectory;
    EngineDecoderHook decoderHook;
};

using Args = const StartArgs*;

// One row of a set-up table. The name is what the step hook sees, and run is a plain function
// pointer, so its lambdas capture nothing and reach their state through ctx and args.
struct SetUpStep {
    const char* name;
    ErrorNumber (*run)(EngineContext* ctx, const StartArgs* args);
};

// Runs the rows in order and stops at the first error. It undoes nothing itself: Engine_configure
// and Engine_initialise answer an error with the whole teardown. Engine_configure passes null
// args, so its rows must not read them.
ErrorNumber runSteps(EngineContext* ctx, const StartArgs* args, const SetUpStep* steps, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        ErrorNumber err = stepBefore(ctx, steps[i].name);
        if (err == Err_none)
            err = steps[i].run(ctx, args);
        stepAfter(ctx, steps[i].name, err);
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

// ---- Engine_configure steps (after Pal_init) ----

constexpr SetUpStep k_configureSteps[] = {
    {"Engine_createReserved",
     [](EngineContext* c, Args) -> ErrorNumber { return Engine_createReserved(&c->reserved); }},
    {"Gfx_init", [](EngineContext* c, Args) -> ErrorNumber { return Gfx_init(c); }},
    {"WorkerPool_create", [](EngineContext* c, Args) -> ErrorNumber { return WorkerPool_create(c); }},
    {"EventQueue_create", [](EngineContext* c, Args) -> ErrorNumber { return EventQueue_create(c, &c->mainQueue); }},
    {"EngineTimer_startWindowTimer",
     [](EngineContext* c, Args) -> ErrorNumber { return EngineTimer_startWindowTimer(c, c->mainQueue); }},
    {"Url_init", [](EngineContext* c, Args) -> ErrorNumber { return Url_init(c); }},
    {"Inflater_start", [](EngineContext* c, Args) -> ErrorNumber { return Inflater_start(c); }},
    {"Vfs_init", [](EngineContext* c, Args) -> ErrorNumber { return Vfs_init(c); }},
    {"NetHttp_registerSchemes", [](EngineContext* c, Args) -> ErrorNumber { return NetHttp_registerSchemes(c); }},
    {"MimeArchive_registerScheme",
     [](EngineContext* c, Args) -> ErrorNumber { return MimeArchive_registerScheme(c); }},
    {"Charset_init", [](EngineContext* c, Args) -> ErrorNumber { return Charset_init(c); }},
    {"FontEngine_init", [](EngineContext* c, Args) -> ErrorNumber { return FontEngine_init(c); }},
};

// ---- Engine_initialise steps ----

ErrorNumber configureFonts(EngineContext* ctx, const StartArgs* args)
{
    // The URL is a temporary for the one configure call. It is destroyed whether or not that call
    // succeeds, and the error is held in err meanwhile.
    Url* url = Url_create(args->fontsDirectory);
    if (url == nullptr)
        return Err_outOfMemory;
    // Fixed font caches: both 256 (kilobytes) whatever the settings say.
    if (ctx->options != nullptr && ctx->options->fontCachesFixed != 0)
        FontEngine_fixCacheSizes(ctx);
    ErrorNumber err = FontEngine_configure(ctx, url);
    Url_destroy(url);
    return err;
}

// What the HTML loader calls of the script host.
constexpr HtmlScriptHost k_htmlScriptHost = {ScriptHost_attachDocument, ScriptHost_runScript,
                                             ScriptHost_setWriteCallback, ScriptHost_clearWriteCallback,
                                             ScriptHost_runScriptFrom};

// Runs as the single step "importers" but reports each importer as a step of its own. A hook
// therefore sees before("importers"), then a before and after pair for each importer reached, and
// last after("importers").
ErrorNumber registerImporters(EngineContext* ctx, const StartArgs*)
{
    // Word, PDF, HTML, plain text, PowerPoint, WMF/EMF, image documents, MHTML, Excel.
    static constexpr ImporterFillFn k_fills[] = {
        DocImport_register,     PdfImport_register,   HtmlImport_register,
        TextImport_register,    PptImport_register,   MetafileImport_register,
        ImageImport_register,   MhtmlImport_register, XlsImport_register,
    };
    // Matched to k_fills by index, so a new importer needs its entry at the same place in both
    // arrays.
    static constexpr const char* k_names[] = {
        "Importer_register(Word)", "Importer_register(PDF)",    "Importer_register(HTML)",
        "Importer_register(text)", "Importer_register(PowerPoint)", "Importer_register(WMF/EMF)",
        "Importer_register(image)", "Importer_register(MHTML)", "Importer_register(Excel)",
    };
    for (std::size_t i = 0; i < std::size(k_fills); ++i) {
        ErrorNumber err = stepBefore(ctx, k_names[i]);
        if (err == Err_none)
            err = Importer_register(ctx, k_fills[i]);
        // HTML documents run their scripts through the script host.
        if (err == Err_none && k_fills[i] == HtmlImport_register && ctx->scriptHost != nullptr) {
            // Importer_last has to be asked now, before the next pass registers another importer.
            // The result is kept in the script host because Engine_setPageScripts needs it later
            // to switch scripts on or off.
            ctx->scriptHost->htmlImporter = Importer_last(ctx);
            err = HtmlImport_setScriptHost(ctx->scriptHost->htmlImporter, &k_htmlScriptHost);
        }
        // An error from attaching the script host is reported under the HTML importer's name,
        // since both share one err.
        stepAfter(ctx, k_names[i], err);
        if (err != Err_none)
            return err;
    }
    return Err_none;
}

// The order of the rows carries their dependencies. Umo_Context_create comes before the modules
// that register with the document representation, Engine_checkHooks after them, and
// Importer_createRegistry and ScriptHost_create before "importers", which uses both. Moving a row
// means checking what it reads from the context.
constexpr SetUpStep k_initialiseSteps[] = {
    {"ChoicesFile_init",
     [](EngineContext* c, Args a) -> ErrorNumber { return ChoicesFile_init(c, c->config, a->resourceDirectory); }},
    {"FontEngine_configure", configureFonts},
    {"PalSocket_startup", [](EngineContext* c, Args) -> ErrorNumber { return PalSocket_startup(c); }},
    {"NetHttp_start", [](EngineContext* c, Args) -> ErrorNumber { return NetHttp_start(c); }},
    {"Vfs_applySettings",
     [](EngineContext* c, Args) -> ErrorNumber {
         (void)Vfs_applySettings(c);
         // The result of applying the settings is dropped, so a failure there does not stop the
         // start.
         return Err_none;
     }},
    {"CompoundFile_moduleInit", [](EngineContext*, Args) -> ErrorNumber { return CompoundFile_moduleInit(); }},
    {"Engine_createEventBlock", [](EngineContext* c, Args) -> ErrorNumber { return Engine_createEventBlock(c); }},
    {"Metafile_moduleInit", [](EngineContext*, Args) -> ErrorNumber { return Metafile_moduleInit(); }},
    {"EngineLock_create", [](EngineContext* c, Args) -> ErrorNumber { return EngineLock_create(c); }},
    {"ImageManager_init",
     [](EngineContext* c, Args a) -> ErrorNumber {
         // Decoding threads are turned off only by an explicit option; with no options at all
         // noThreads is 0.
         int noThreads = c->options != nullptr && c->options->noDecodeThreads != 0 ? 1 : 0;
         return ImageManager_init(c, a->resourceDirectory, noThreads, 4);
     }},
    {"decoderHook", [](EngineContext* c, Args a) -> ErrorNumber { return a->decoderHook(c); }},
    {"ImageManager_loadPlaceholders",
     [](EngineContext* c, Args) -> ErrorNumber { return ImageManager_loadPlaceholders(c); }},
    {"GradientCache_init", [](EngineContext* c, Args) -> ErrorNumber { return GradientCache_init(c); }},
    {"FormCtl_init", [](EngineContext* c, Args) -> ErrorNumber { return FormCtl_init(c); }},
    {"Umo_Context_create",
     [](EngineContext* c, Args a) -> ErrorNumber { return Umo_Context_create(c, a->resourceDirectory, 0); }},
    // The modules above the document representation register what it calls.
    {"Layout_register", [](EngineContext* c, Args) -> ErrorNumber { return Layout_register(c); }},
    {"Css_registerMatcher", [](EngineContext* c, Args) -> ErrorNumber { return Css_registerMatcher(c); }},
    {"FormCtl_register", [](EngineContext* c, Args) -> ErrorNumber { return FormCtl_register(c); }},
    {"ImageManager_register", [](EngineContext* c, Args) -> ErrorNumber { return ImageManager_register(c); }},
    // Layout sizes pictures by what the image manager knows of them.
    {"LayoutServices_set",
     [](EngineContext* c, Args) -> ErrorNumber {
         // Static storage keeps the table valid after this step returns, as only its address is
         // handed over.
         static constexpr LayoutServices k_services = {
             .fontMetrics = nullptr, .imageInfo = Image_layoutInfo, .referencePicture = nullptr, .formItem = FormCtl_layoutItem,
             .imageSizeKnown = Image_layoutSizeKnown};
         LayoutServices_set(c, &k_services);
         return Err_none;
     }},
    {"DocImport_registerPayload", [](EngineContext* c, Args) -> ErrorNumber { return DocImport_registerPayload(c); }},
    {"XlsImport_registerPayload", [](EngineContext* c, Args) -> ErrorNumber { return XlsImport_registerPayload(c); }},
    {"ScriptHost_register", [](EngineContext* c, Args) -> ErrorNumber { return ScriptHost_register(c); }},
    {"Renderer_init", [](EngineContext* c, Args) -> ErrorNumber { return Renderer_init(c); }},
    {"ImageManager_registerRenderer",
     [](EngineContext* c, Args) -> ErrorNumber {
         ImageManager_registerRenderer(c);
         return Err_none;
     }},
    {"FormCtl_registerServices", [](EngineContext* c, Args) -> ErrorNumber { return FormCtl_registerServices(c); }},
    {"FormCtl_registerPageInput", [](EngineContext* c, Args) -> ErrorNumber { return FormCtl_registerPageInput(c); }},
    {"ViewRegistry_init", [](EngineContext* c, Args) -> ErrorNumber { return ViewRegistry_init(c); }},
    {"Dispman_initialise", [](EngineContext* c, Args) -> ErrorNumber { return Dispman_initialise(c); }},
    {"ThumbSettings_init", [](EngineContext* c, Args) -> ErrorNumber { return ThumbSettings_init(c); }},
    {"CookieJar_init", [](EngineContext* c, Args) -> ErrorNumber { return CookieJar_init(c); }},
    {"Navigator_init", [](EngineContext* c, Args) -> ErrorNumber { return Navigator_init(c); }},
    {"Importer_createRegistry",
     [](EngineContext* c, Args) -> ErrorNumber { return Importer_createRegistry(c, &c->importers); }},
    {"ScriptHost_create", [](EngineContext* c, Args) -> ErrorNumber { return ScriptHost_create(c); }},
    {"FormCtl_registerScript", [](EngineContext* c, Args) -> ErrorNumber { return FormCtl_registerScript(c); }},
    {"Engine_checkHooks", [](EngineContext* c, Args) -> ErrorNumber { return Engine_checkHooks(c); }},
    {"importers", registerImporters},
    {"ViewRegistry_start",
     [](EngineContext* c, Args) -> ErrorNumber {
         (void)ViewRegistry_start(c);
         // As with Vfs_applySettings, a failure here is ignored and start-up goes on.
         return Err_none;
     }},
    {"Heap_initPools",
     [](EngineContext*, Args) -> ErrorNumber {
         // Placed directly before the heap-trim timer is armed, whose callback trims these pools.
         Heap_initPools();
         return Err_none;
     }},
    {"Engine_startHeapTrimTimer", [](EngineContext* c, Args) -> ErrorNumber { return Engine_startHeapTrimTimer(c); }},
};

// ---- Teardown ----

struct FinalStep {
    // Teardown rows return nothing, so a finaliser has no way to report a failure or to hold up
    // the rows after it.
    const char* name;
    void (*run)(EngineContext* ctx);
};

// Runs every row without an early exit, because set-up may have stopped at any point and whatever
// was made must still go. The hook gets Err_none for each row, and its before callback is not
// asked.
void runFinalSteps(EngineContext* ctx, const FinalStep* steps, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        steps[i].run(ctx);
        stepAfter(ctx, steps[i].name, Err_none);
    }
}

// Quiets the engine before anything is freed. The queue is closed and its window timer stopped
// before the drain. The stop requests then all come ahead of the joins, so the groups of threads
// can wind down side by side instead of one after another.
constexpr FinalStep k_stopSteps[] = {
    {"EventQueue_close", [](EngineContext* ctx) { EventQueue_close(ctx->mainQueue); }},
    {"EngineTimer_stopWindowTimer", [](EngineContext* ctx) { (void)EngineTimer_stopWindowTimer(ctx); }},
    {"EventQueue_drain", [](EngineContext* ctx) { EventQueue_drain(ctx->mainQueue); }},
    {"WorkerPool_requestStop", WorkerPool_requestStop},
    {"Dispman_stopThreads", Dispman_stopThreads},
    {"ThumbSettings_stopListening", ThumbSettings_stopListening},
    {"ImageManager_stopThreads", ImageManager_stopThreads},
    {"Dispman_joinThreads", Dispman_joinThreads},
    {"ImageManager_joinThreads", ImageManager_joinThreads},
    {"WorkerPool_join", WorkerPool_join},
};

// Frees what the stopped engine still holds. Some rows depend on later ones not having run:
// Engine_stopHeapTrimTimer cancels on the main queue, so it precedes EventQueue_destroy, and
// Heap_final is last because rows before it call Heap_free.
constexpr FinalStep k_finalSteps[] = {
    {"ThumbSettings_final", ThumbSettings_final},
    {"Dispman_finalise", Dispman_finalise},
    {"Umo_Context_destroy", Umo_Context_destroy},
    {"documentHooks",
     [](EngineContext* ctx) {
         Heap_free(ctx->documentHooks);
         ctx->documentHooks = nullptr;
     }},
    {"FormCtl_final", FormCtl_final},
    {"Engine_freeProviderHook", Engine_freeProviderHook},
    {"GradientCache_final", GradientCache_final},
    {"ViewRegistry_final", ViewRegistry_final},
    {"Importer_destroyRegistry",
     [](EngineContext* ctx) {
         Importer_destroyRegistry(ctx, ctx->importers);
         // Nulled, as the other rows here do with their words, so that a second teardown meets
         // null and not a freed pointer.
         ctx->importers = nullptr;
     }},
    {"ImageManager_final", ImageManager_final},
    {"Engine_stopHeapTrimTimer", [](EngineContext* ctx) { (void)Engine_stopHeapTrimTimer(ctx); }},
    {"EngineLock_destroy", [](EngineContext* ctx) { (void)EngineLock_destroy(ctx); }},
    {"Metafile_moduleFinal", [](EngineContext*) { Metafile_moduleFinal(); }},
    {"Engine_destroyEventBlock", Engine_destroyEventBlock},
    {"CompoundFile_moduleFinal", [](EngineContext*) { CompoundFile_moduleFinal(); }},
    {"Charset_final", Charset_final},
    {"ScriptHost_destroy", ScriptHost_destroy},
    {"Renderer_final", Renderer_final},
    {"FontEngine_final", FontEngine_final},
    {"CookieJar_final", CookieJar_final},
    {"NetHttp_stop", NetHttp_stop},
    {"Vfs_final", Vfs_final},
    {"Navigator_final", Navigator_final},
    {"Gfx_final", Gfx_final},
    {"Engine_freeReserved",
     [](EngineContext* ctx) {
         Engine_freeReserved(ctx->reserved);
         ctx->reserved = nullptr;
     }},
    {"Inflater_stop", Inflater_stop},
    {"Url_final", Url_final},
    {"EventQueue_destroy",
     [](EngineContext* ctx) {
         EventQueue_destroy(ctx->mainQueue);
         ctx->mainQueue = nullptr;
     }},
    {"PalConfig_destroyListeners", PalConfig_destroyListeners},
    {"PalConfig_close",
     [](EngineContext* ctx) {
         PalConfig_close(ctx, ctx->config);
         ctx->config = nullptr;
     }},
    {"PalSocket_cleanup", PalSocket_cleanup},
    {"WorkerPool_destroy", WorkerPool_destroy},
    {"Engine_clearHooks", Engine_clearHooks},
    {"Pal_final", Pal_final},
    {"Heap_final", [](EngineContext*) { Heap_final(); }},
};

// Config listener whose data is the ThumbSettings to update. It ignores the string it is given and
// reads the setting again, with 32 as the default. ThumbSettings_init also calls it directly to
// fetch the first value.
int thumbMinSizeChanged(EngineContext* ctx, void* data, const char16_t*)
{
    static_cast<ThumbSettings*>(data)->thumbMinSize =
        PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_thumbMinSize", 32);
    return 0;
}

// Works like thumbMinSizeChanged, but the default is 0. The key must stay the same as in the calls
// that add and remove the listener.
int thumbMaxSizeChanged(EngineContext* ctx, void* data, const char16_t*)
{
    static_cast<ThumbSettings*>(data)->thumbMaxSize =
        PalConfig_getInt(ctx, ctx->config, nullptr, u"DispmanthumbMaxSize", 0);
    return 0;
}

// Does no work; its result becomes that of EngineLock_create, which has stored the lock in the
// context by then.
ErrorNumber EngineLock_onCreate(EngineContext*)
{
    return Err_none;
}

// Called for any non-null context, even one that has no lock.
void EngineLock_onDestroy(EngineContext*) {}

}  // namespace

// ---- Creation and the two set-up steps ----

EngineContext* Engine_createContext()
{
    // The object is built by placement new in a heap block, so it must not be given to delete.
    // Engine_freeContext undoes the two halves in turn: the destructor first, then Heap_free.
    void* block = Heap_calloc(1, sizeof(EngineContext));
    return block != nullptr ? new (block) EngineContext() : nullptr;
}

void Engine_freeContext(EngineContext* ctx)
{
    if (ctx != nullptr) {
        ctx->~EngineContext();
        Heap_free(ctx);
    }
}

// Makes start-up fail at once when a module has not registered, rather than at the first use of
// its hook. One error code covers all the pointers, so it does not tell which is missing.
ErrorNumber Engine_checkHooks(const EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    const Umo_Context* umo = ctx->umo;
    // The test of umo must stay ahead of its members: the chain stops at the first null, so they
    // are not read through a null context.
    const bool complete = ctx->styleMatcher != nullptr && ctx->htmlFormHost != nullptr &&
                          ctx->layoutServices != nullptr && ctx->backgroundImages != nullptr &&
                          ctx->pictureLoader != nullptr && umo != nullptr && umo->layoutHooks != nullptr &&
                          umo->imageHooks != nullptr && umo->formsHooks != nullptr && umo->scriptHooks != nullptr;
    return complete ? Err_none : Err_engineMissingHook;
}

// Only forgets the pointers and frees nothing. The hooks inside the Umo_Context are not touched
// here, as Umo_Context_destroy runs earlier in k_finalSteps.
void Engine_clearHooks(EngineContext* ctx)
{
    ctx->styleMatcher = nullptr;
    ctx->htmlFormHost = nullptr;
    ctx->layoutServices = nullptr;
    ctx->backgroundImages = nullptr;
    ctx->pictureLoader = nullptr;
}

// The hook is kept by pointer and read at each step, so it must stay alive through the teardown or
// be replaced with null first. To see "Pal_init" it has to be set before Engine_configure.
void Engine_setStepHook(EngineContext* ctx, const EngineStepHook* hook)
{
    ctx->stepHook = hook;
}

ErrorNumber Engine_configure(EngineContext* ctx, const EngineOptions* options)
{
    if (ctx == nullptr)
        return Err_badArgument;
    // Kept by pointer, not copied: Engine_initialise steps read the font cache and decode thread
    // options later, so the caller's struct must live on.
    ctx->options = options;
    // Pal_init stands outside the table because its failure is handled differently: it returns
    // with no teardown, while an error in any later step runs Engine_finalise.
    ErrorNumber err = stepBefore(ctx, "Pal_init");
    if (err == Err_none)
        err = Pal_init(ctx);
    stepAfter(ctx, "Pal_init", err);
    if (err != Err_none)
        return err;
    err = runSteps(ctx, nullptr, k_configureSteps, std::size(k_configureSteps));
    if (err != Err_none)
        Engine_finalise(ctx, 0);
    return err;
}

// Second half of set-up, to run after Engine_configure and with ctx->config already filled, since
// the first row hands it to ChoicesFile_init. The unnamed argument is ignored. A bad argument
// returns with the engine untouched, but a failing step tears everything down.
ErrorNumber Engine_initialise(EngineContext* ctx, const void*, const char16_t* fontsDirectory,
                              const char16_t* resourceDirectory, EngineDecoderHook decoderHook)
{
    if (ctx == nullptr || fontsDirectory == nullptr || resourceDirectory == nullptr || decoderHook == nullptr)
        return Err_badArgument;
    const StartArgs args{fontsDirectory, resourceDirectory, decoderHook};
    ErrorNumber err = runSteps(ctx, &args, k_initialiseSteps, std::size(k_initialiseSteps));
    if (err != Err_none) {
        // Closed and nulled ahead of the teardown, so the PalConfig_close row there is given null
        // and does not close the same config twice.
        PalConfig_close(nullptr, ctx->config);
        ctx->config = nullptr;
        Engine_finalise(ctx, 0);
    }
    return err;
}

// Switches scripts for the HTML importer by giving it the callback table or null. It returns
// Err_nullArgument until the "importers" step has recorded that importer.
ErrorNumber Engine_setPageScripts(EngineContext* ctx, bool on)
{
    if (ctx == nullptr || ctx->scriptHost == nullptr || ctx->scriptHost->htmlImporter == nullptr)
        return Err_nullArgument;
    return HtmlImport_setScriptHost(ctx->scriptHost->htmlImporter, on ? &k_htmlScriptHost : nullptr);
}

// Does the whole start: configure, open the config, then initialise. The config step sits between
// the two halves because the second half needs it. Missing optional fields of start get defaults.
ErrorNumber Engine_start(EngineContext* ctx, const EngineStart* start)
{
    if (ctx == nullptr || start == nullptr || start->uiLoop == nullptr)
        return Err_badArgument;
    // Set before any step runs, so that all of them can find the UI loop in the context.
    ctx->uiLoop = start->uiLoop;
    // Engine_configure deals with its own failures, so there is no Engine_destroy on this path,
    // unlike the config failure below.
    ERR_TRY(Engine_configure(ctx, start->options));
    ctx->config = PalConfig_open(ctx, start->product != nullptr ? start->product : u"Torvex Browser");
    // Listeners are created only for a config that did open; a null config is reported as out of
    // memory.
    ErrorNumber err = ctx->config == nullptr ? Err_outOfMemory : PalConfig_createListeners(ctx);
    if (err != Err_none) {
        Engine_destroy(ctx);
        return err;
    }
    // Engine_initialise rejects a null decoder hook, so a caller without one gets this hook, which
    // does nothing and succeeds.
    static constexpr EngineDecoderHook k_noDecoders = [](EngineContext*) -> ErrorNumber { return Err_none; };
    return Engine_initialise(ctx, nullptr,
                             start->fontsDirectory != nullptr ? start->fontsDirectory : u"file://resource/fonts/",
                             start->resourceDirectory != nullptr ? start->resourceDirectory : u"file://resource/",
                             start->decoderHook != nullptr ? start->decoderHook : k_noDecoders);
}

// May be called ahead of Engine_finalise, which runs the same rows again, so each row has to bear
// being run twice.
void Engine_stopServices(EngineContext* ctx)
{
    if (ctx != nullptr)
        runFinalSteps(ctx, k_stopSteps, std::size(k_stopSteps));
}

// Stops the threads first and frees the modules afterwards, so that no worker still uses what is
// being freed. Any keep other than 0 makes the call do nothing. The context must outlive it, as
// the step hook is read from it after every row.
void Engine_finalise(EngineContext* ctx, int keep)
{
    if (ctx == nullptr || keep != 0)
        return;
    Engine_stopServices(ctx);
    runFinalSteps(ctx, k_finalSteps, std::size(k_finalSteps));
}

// Leaves the context block itself allocated; releasing that is the work of Engine_freeContext.
void Engine_destroy(EngineContext* ctx)
{
    Engine_finalise(ctx, 0);
}

// ---- Heap-trim timer ----

ErrorNumber Engine_startHeapTrimTimer(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    // Engine_stopHeapTrimTimer finds this timer by the same numbers, callback and null data, so a
    // change here must be made there too.
    ErrorNumber err = EngineTimer_startUntracked(ctx, ctx->mainQueue, 1000, 1, Engine_heapTrimTimer, nullptr);
    if (err == Err_none) {
        // The mark and the count change only once the timer is armed, so a failed start leaves
        // nothing for the stop to undo.
        ctx->heapTrimTimer = 1;
        g_trimTimers.fetch_add(1, std::memory_order_acq_rel);
    }
    return err;
}

// Needs neither argument, because the pools belong to the process: with two engines running, both
// timers trim the same pools.
void Engine_heapTrimTimer(EngineContext*, void*)
{
    Heap_trimPools();
}

ErrorNumber Engine_stopHeapTrimTimer(EngineContext* ctx)
{
    // Clearing the flag keeps a second teardown from cancelling a stale timer.
    if (ctx == nullptr || ctx->heapTrimTimer == 0)
        return Err_none;
    // The count drops by one for each engine that had its mark set, so it cannot go below zero
    // through repeated stops.
    ctx->heapTrimTimer = 0;
    g_trimTimers.fetch_sub(1, std::memory_order_acq_rel);
    // Needs the main queue to exist still, which the order of k_finalSteps provides.
    return EngineTimer_cancelMatching(ctx->mainQueue, 1000, 1, Engine_heapTrimTimer, nullptr);
}

// Answers for the whole process, not for one engine. If two engines arm their timers the count is
// 2; after one stops it is 1 and this still returns true; after the second it is 0 and returns
// false.
bool Engine_heapTrimTimerRunning()
{
    return g_trimTimers.load(std::memory_order_acquire) > 0;
}

// ---- Small engine-wide records ----

ErrorNumber Engine_createEventBlock(EngineContext* ctx)
{
    auto* block = static_cast<EngineEventBlock*>(Heap_calloc(1, sizeof(EngineEventBlock)));
    if (block == nullptr)
        return Err_outOfMemory;
    block->engine = ctx;
    block->flag = 1;
    ErrorNumber err = PalLock_init(ctx, &block->lock);
    // A block whose lock could not be made is dropped at once, so a non-null eventBlock means a
    // usable lock and Engine_destroyEventBlock can destroy it without asking.
    if (err != Err_none) {
        Heap_free(block);
        ctx->eventBlock = nullptr;
        return err;
    }
    ctx->eventBlock = block;
    return Err_none;
}

void Engine_destroyEventBlock(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->eventBlock == nullptr)
        return;
    // The lock lies inside the block, so it must be destroyed before the memory goes.
    PalLock_destroy(&ctx->eventBlock->lock);
    Heap_free(ctx->eventBlock);
    ctx->eventBlock = nullptr;
}

ErrorNumber EngineLock_create(EngineContext* ctx)
{
    auto* lock = static_cast<EngineLock*>(Heap_calloc(1, sizeof(EngineLock)));
    if (lock == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &lock->lock);
    // The lock's record is freed here because the context does not point to it yet, and the
    // teardown would not find it.
    if (err != Err_none) {
        Heap_free(lock);
        return err;
    }
    lock->state = 0;
    // Stored before EngineLock_onCreate runs, so an error from there would leave the lock for
    // EngineLock_destroy to release.
    ctx->engineLock = lock;
    return EngineLock_onCreate(ctx);
}

// Succeeds whether or not there was a lock, which lets the teardown run after a start that failed
// before EngineLock_create.
ErrorNumber EngineLock_destroy(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_none;
    if (ctx->engineLock != nullptr) {
        PalLock_destroy(&ctx->engineLock->lock);
        Heap_free(ctx->engineLock);
        // Cleared so that a second teardown does not free it again.
        ctx->engineLock = nullptr;
    }
    EngineLock_onDestroy(ctx);
    return Err_none;
}

// Registers both listeners, reads both settings once, and only then stores the record in the
// context. With neither setting present the sizes start as 32 and 0.
ErrorNumber ThumbSettings_init(EngineContext* ctx)
{
    ctx->thumbSettings = nullptr;
    auto* settings = static_cast<ThumbSettings*>(Heap_calloc(1, sizeof(ThumbSettings)));
    if (settings == nullptr)
        return Err_outOfMemory;
    // The settings record goes along as the listener's data, so it must not be freed while a
    // listener is still registered.
    ErrorNumber err = PalConfig_addListener(ctx, nullptr, u"Torvex_thumbMinSize", thumbMinSizeChanged, settings);
    if (err == Err_none) {
        err = PalConfig_addListener(ctx, nullptr, u"DispmanthumbMaxSize", thumbMaxSizeChanged, settings);
        // When the second listener fails, the first is taken back, since it would otherwise keep a
        // pointer to the record freed below.
        if (err != Err_none)
            (void)PalConfig_removeListener(ctx, nullptr, u"Torvex_thumbMinSize", thumbMinSizeChanged, settings);
    }
    if (err != Err_none) {
        Heap_free(settings);
        return err;
    }
    (void)thumbMinSizeChanged(ctx, settings, nullptr);
    (void)thumbMaxSizeChanged(ctx, settings, nullptr);
    // Stored last, so a non-null thumbSettings means that both listeners were added.
    ctx->thumbSettings = settings;
    return Err_none;
}

// Has to run before ThumbSettings_final, while the record still exists: the listeners are removed
// by the same key, callback and data they were added with. The record stays in the context for
// threads that have not been joined yet.
void ThumbSettings_stopListening(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->thumbSettings == nullptr)
        return;
    (void)PalConfig_removeListener(ctx, nullptr, u"Torvex_thumbMinSize", thumbMinSizeChanged, ctx->thumbSettings);
    (void)PalConfig_removeListener(ctx, nullptr, u"DispmanthumbMaxSize", thumbMaxSizeChanged, ctx->thumbSettings);
}

// Frees the record only; the listeners must already be gone, which Engine_stopServices sees to
// earlier in the teardown.
void ThumbSettings_final(EngineContext* ctx)
{
    if (ctx == nullptr)
        return;
    Heap_free(ctx->thumbSettings);
    ctx->thumbSettings = nullptr;
}

ErrorNumber Engine_createReserved(unsigned** field)
{
    *field = static_cast<unsigned*>(Heap_calloc(1, sizeof(unsigned)));
    // The field is written in both cases, so after a failure it holds null and can be passed to
    // Engine_freeReserved.
    return *field != nullptr ? Err_none : Err_outOfMemory;
}

// Takes the record and not the field, so the caller must null its own pointer, as the row in
// k_finalSteps does.
void Engine_freeReserved(unsigned* record)
{
    Heap_free(record);
}
