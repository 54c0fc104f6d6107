// Engine life cycle: set-up order, teardown of a partly built engine after a
// failure at every step and every allocation, repeated teardown, the trim
// timer, the thumbnail settings and the hook tables.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/document/importer.h"
#include "engine/document/document_internal.h"
#include "engine/document/importer_internal.h"
#include "engine/document/node.h"
#include "engine/layout/layout.h"
#include "tests/engine/document/engine_fixture.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_cache.h"
#include "platform/heap.h"
#include "platform/pal_thread_hooks.h"
#include "tests/support/alloc_failure.h"
#include "runtime/timer.h"

namespace {

ErrorNumber noDecoders(EngineContext*)
{
    return 0;
}

// Every module word that set-up stores and teardown must clear.
void expectAllModuleWordsClear(const EngineContext* ctx)
{
    EXPECT_EQ(ctx->platform, nullptr);
    EXPECT_EQ(ctx->config, nullptr);
    EXPECT_EQ(ctx->configListeners, nullptr);
    EXPECT_EQ(ctx->workerPool, nullptr);
    EXPECT_EQ(ctx->mainQueue, nullptr);
    EXPECT_EQ(ctx->timerBinding, nullptr);
    EXPECT_EQ(ctx->umo, nullptr);
    EXPECT_EQ(ctx->thumbSettings, nullptr);
    EXPECT_EQ(ctx->dispman, nullptr);
    EXPECT_EQ(ctx->fontManager, nullptr);
    EXPECT_EQ(ctx->renderer, nullptr);
    EXPECT_EQ(ctx->importers, nullptr);
    EXPECT_EQ(ctx->imageManager, nullptr);
    EXPECT_EQ(ctx->viewRegistry, nullptr);
    EXPECT_EQ(ctx->formControls, nullptr);
    EXPECT_EQ(ctx->scriptHost, nullptr);
    EXPECT_EQ(ctx->cookieJar, nullptr);
    EXPECT_EQ(ctx->navigator, nullptr);
    EXPECT_EQ(ctx->engineLock, nullptr);
    EXPECT_EQ(ctx->eventBlock, nullptr);
    EXPECT_EQ(ctx->gradientCache, nullptr);
    EXPECT_EQ(ctx->reserved, nullptr);
    EXPECT_EQ(ctx->providerHook, nullptr);
    EXPECT_EQ(ctx->documentHooks, nullptr);
    EXPECT_EQ(ctx->graphics, nullptr);
    EXPECT_EQ(ctx->charsets, nullptr);
    EXPECT_EQ(ctx->sockets, nullptr);
    EXPECT_EQ(ctx->styleMatcher, nullptr);
    EXPECT_EQ(ctx->htmlFormHost, nullptr);
    EXPECT_EQ(ctx->layoutServices, nullptr);
    EXPECT_EQ(ctx->backgroundImages, nullptr);
    EXPECT_EQ(ctx->pictureLoader, nullptr);
    EXPECT_EQ(ctx->heapTrimTimer, 0u);
    EXPECT_FALSE(Engine_heapTrimTimerRunning());
}

// A whole start as the application makes it: configure, open the store and
// its listeners, initialise.
ErrorNumber startEngine(EngineContext* ctx, const EngineOptions* options = nullptr)
{
    EngineStart start{ctx->uiLoop, options, nullptr, nullptr, nullptr, noDecoders};
    return Engine_start(ctx, &start);
}

class EngineLifeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(UiLoop_create(nullptr, &loop), 0u);
        ctx = newContext();
    }
    void TearDown() override
    {
        Heap_setFailHook(nullptr);
        PalThread_setCreateHook(nullptr);
        if (ctx != nullptr)
            Engine_setStepHook(ctx, nullptr);  // a test's hook is gone with its body
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
        UiLoop_destroy(loop);
    }
    EngineContext* newContext()
    {
        EngineContext* c = Engine_createContext();
        if (c != nullptr)
            c->uiLoop = loop;
        return c;
    }

    TempFolders folders;
    UiLoop* loop = nullptr;
    EngineContext* ctx = nullptr;
};

// ---- Step observers ----

struct StepRecorder {
    std::vector<std::string> steps;
    std::string failAt;
    ErrorNumber failWith = 0;
};

ErrorNumber recordBefore(void* data, const char* step)
{
    auto* r = static_cast<StepRecorder*>(data);
    return r->failAt == step ? r->failWith : 0;
}

void recordAfter(void* data, const char* step, ErrorNumber)
{
    static_cast<StepRecorder*>(data)->steps.emplace_back(step);
}

TEST_F(EngineLifeTest, StartsAndFinalisesInTheFixedOrder)
{
    StepRecorder recorder;
    EngineStepHook hook{recordBefore, recordAfter, &recorder};
    Engine_setStepHook(ctx, &hook);
    ASSERT_EQ(startEngine(ctx), 0u);
    EXPECT_NE(ctx->umo, nullptr);
    EXPECT_NE(ctx->engineLock, nullptr);
    EXPECT_NE(ctx->thumbSettings, nullptr);
    EXPECT_NE(ctx->importers, nullptr);
    EXPECT_TRUE(Engine_heapTrimTimerRunning());

    int registered = 0;
    for (ImporterEntry* e = ctx->importers->first; e != nullptr; e = e->next)
        ++registered;
    EXPECT_EQ(registered, 9);

    Engine_destroy(ctx);
    expectAllModuleWordsClear(ctx);

    auto at = [&](const char* name) {
        for (std::size_t i = 0; i < recorder.steps.size(); ++i)
            if (recorder.steps[i] == name)
                return static_cast<int>(i);
        return -1;
    };
    // A few fixed points of the order: configure before initialise, the
    // choices file first, the trim timer last; services stop before any
    // module is freed, and the heap ends last.
    EXPECT_LT(at("Pal_init"), at("WorkerPool_create"));
    EXPECT_LT(at("EventQueue_create"), at("EngineTimer_startWindowTimer"));
    EXPECT_LT(at("FontEngine_init"), at("ChoicesFile_init"));
    EXPECT_LT(at("CompoundFile_moduleInit"), at("Engine_createEventBlock"));
    EXPECT_LT(at("Engine_createEventBlock"), at("Metafile_moduleInit"));
    EXPECT_LT(at("Importer_register(Word)"), at("Importer_register(PDF)"));
    EXPECT_LT(at("Importer_register(MHTML)"), at("Importer_register(Excel)"));
    EXPECT_EQ(recorder.steps[static_cast<std::size_t>(at("Engine_startHeapTrimTimer")) + 1], "EventQueue_close");
    EXPECT_LT(at("WorkerPool_join"), at("ThumbSettings_final"));
    EXPECT_EQ(recorder.steps.back(), "Heap_final");
}

TEST_F(EngineLifeTest, MissingArgumentsAndNoOpFinalise)
{
    EXPECT_EQ(Engine_configure(nullptr, nullptr), Err_badArgument);
    EXPECT_EQ(Engine_initialise(nullptr, nullptr, u"a", u"b", noDecoders), Err_badArgument);
    EXPECT_EQ(Engine_initialise(ctx, nullptr, nullptr, u"b", noDecoders), Err_badArgument);
    EXPECT_EQ(Engine_initialise(ctx, nullptr, u"a", nullptr, noDecoders), Err_badArgument);
    EXPECT_EQ(Engine_initialise(ctx, nullptr, u"a", u"b", nullptr), Err_badArgument);
    Engine_finalise(nullptr, 0);
    ASSERT_EQ(Engine_configure(ctx, nullptr), 0u);
    Engine_finalise(ctx, 1);  // keep: nothing undone
    EXPECT_NE(ctx->workerPool, nullptr);
    EXPECT_NE(ctx->mainQueue, nullptr);
}

TEST_F(EngineLifeTest, SecondFinaliseFindsNothingToUndo)
{
    ASSERT_EQ(startEngine(ctx), 0u);
    Engine_destroy(ctx);
    expectAllModuleWordsClear(ctx);
    // Neither the engine lock nor the trim timer is undone twice.
    Engine_destroy(ctx);
    expectAllModuleWordsClear(ctx);
    EXPECT_EQ(Engine_stopHeapTrimTimer(ctx), 0u);
}

TEST_F(EngineLifeTest, FontCachesFollowTheSettingsUnlessFixed)
{
    ASSERT_EQ(startEngine(ctx), 0u);
    EXPECT_EQ(GlyphCache_info(ctx->fontManager->pathCache).bytes, 256u * 1024);
    EXPECT_EQ(GlyphCache_info(ctx->fontManager->clipMaskCache).bytes, 256u * 1024);
    PalConfig_setInt(ctx, ctx->config, u"Font Engine", u"cache.path.size", 16);
    PalConfig_setInt(ctx, ctx->config, u"Font Engine", u"cache.clipmask.size", 0);
    Engine_destroy(ctx);
    Engine_freeContext(ctx);
    ctx = newContext();
    ASSERT_EQ(startEngine(ctx), 0u);
    EXPECT_EQ(GlyphCache_info(ctx->fontManager->pathCache).bytes, 16u * 1024);
    EXPECT_EQ(ctx->fontManager->clipMaskCache, nullptr);  // 0: no cache
    Engine_destroy(ctx);
    Engine_freeContext(ctx);
    ctx = newContext();
    static const EngineOptions fixed = {1, 0};
    ASSERT_EQ(startEngine(ctx, &fixed), 0u);
    EXPECT_EQ(GlyphCache_info(ctx->fontManager->pathCache).bytes, 256u * 1024);
    EXPECT_EQ(GlyphCache_info(ctx->fontManager->clipMaskCache).bytes, 256u * 1024);
}

TEST_F(EngineLifeTest, TrimTimerIsArmedOnTheMainQueueUntilStopped)
{
    EXPECT_EQ(Engine_stopHeapTrimTimer(ctx), 0u);  // never started: nothing cancelled
    ASSERT_EQ(startEngine(ctx), 0u);
    ASSERT_TRUE(Engine_heapTrimTimerRunning());
    EXPECT_EQ(Engine_stopHeapTrimTimer(ctx), 0u);
    EXPECT_FALSE(Engine_heapTrimTimerRunning());
    // The matching timer is gone: a second cancel finds none.
    EXPECT_EQ(EngineTimer_cancelMatching(ctx->mainQueue, 1000, 1, Engine_heapTrimTimer, nullptr), Err_noSuchEntry);
}

// Every set-up step, failed in turn: the error comes back unchanged and the
// engine is left with nothing set up.
TEST_F(EngineLifeTest, FailureAtEveryStepFinalisesCleanly)
{
    StepRecorder names;
    EngineStepHook hook{recordBefore, recordAfter, &names};
    Engine_setStepHook(ctx, &hook);
    ASSERT_EQ(startEngine(ctx), 0u);
    Engine_destroy(ctx);
    std::vector<std::string> setUp;
    for (const std::string& s : names.steps) {
        if (s == "EventQueue_close")
            break;
        setUp.push_back(s);
    }
    ASSERT_GE(setUp.size(), 40u);

    for (const std::string& step : setUp) {
        SCOPED_TRACE(step);
        EngineContext* c = newContext();
        ASSERT_NE(c, nullptr);
        StepRecorder recorder;
        recorder.failAt = step;
        recorder.failWith = 0x7A01;
        EngineStepHook failing{recordBefore, recordAfter, &recorder};
        Engine_setStepHook(c, &failing);
        EXPECT_EQ(startEngine(c), 0x7A01u);
        expectAllModuleWordsClear(c);
        Engine_destroy(c);  // harmless after the failure's own teardown
        Engine_freeContext(c);
    }
}

// A record that a lower module calls an upper one through, missing when
// the start checks them (each removed in turn just before the check): the
// start fails with Err_engineMissingHook and leaves nothing set up, instead
// of running an engine that silently drops those calls.
TEST_F(EngineLifeTest, StartFailsWhenARequiredRecordIsMissing)
{
    struct Case {
        const char* name;
        void (*remove)(EngineContext* c);
    };
    static const Case k_cases[] = {
        {"styleMatcher", [](EngineContext* c) { c->styleMatcher = nullptr; }},
        {"htmlFormHost", [](EngineContext* c) { c->htmlFormHost = nullptr; }},
        {"layoutServices", [](EngineContext* c) { c->layoutServices = nullptr; }},
        {"backgroundImages", [](EngineContext* c) { c->backgroundImages = nullptr; }},
        {"pictureLoader", [](EngineContext* c) { c->pictureLoader = nullptr; }},
        {"layoutHooks", [](EngineContext* c) { c->umo->layoutHooks = nullptr; }},
        {"imageHooks", [](EngineContext* c) { c->umo->imageHooks = nullptr; }},
        {"formsHooks", [](EngineContext* c) { c->umo->formsHooks = nullptr; }},
        {"scriptHooks", [](EngineContext* c) { c->umo->scriptHooks = nullptr; }},
    };
    struct Remover {
        EngineContext* ctx;
        const Case* what;
        static ErrorNumber before(void* data, const char* step)
        {
            auto* r = static_cast<Remover*>(data);
            if (std::string(step) == "Engine_checkHooks")
                r->what->remove(r->ctx);
            return 0;
        }
    };
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        EngineContext* e = newContext();
        ASSERT_NE(e, nullptr);
        Remover remover{e, &c};
        EngineStepHook hook{Remover::before, nullptr, &remover};
        Engine_setStepHook(e, &hook);
        EXPECT_EQ(startEngine(e), Err_engineMissingHook);
        expectAllModuleWordsClear(e);
        Engine_freeContext(e);
    }
    // Nothing removed: the same start succeeds.
    ASSERT_EQ(startEngine(ctx), 0u);
    EXPECT_EQ(Engine_checkHooks(ctx), 0u);
}

// Two engines at once in one process, each with its own settings product
// and font-cache settings: each keeps its own settings, records and
// observers, and one stops while the other goes on.
TEST_F(EngineLifeTest, TwoEnginesInOneProcessKeepTheirOwnSettingsAndRecords)
{
    UiLoop* secondLoop = nullptr;
    ASSERT_EQ(UiLoop_create(nullptr, &secondLoop), 0u);
    EngineContext* second = Engine_createContext();
    ASSERT_NE(second, nullptr);
    second->uiLoop = secondLoop;

    // The first engine's product asks for a 16 KB path cache; the second's
    // fixes both caches at 256 KB whatever its settings say.
    EngineStart first{loop, nullptr, u"Torvex First", nullptr, nullptr, noDecoders};
    ASSERT_EQ(Engine_start(ctx, &first), 0u);
    PalConfig_setInt(ctx, ctx->config, u"Font Engine", u"cache.path.size", 16);
    Engine_destroy(ctx);
    Engine_freeContext(ctx);
    ctx = newContext();
    ASSERT_EQ(Engine_start(ctx, &first), 0u);
    static const EngineOptions fixed = {1, 0};
    EngineStart other{secondLoop, &fixed, u"Torvex Second", nullptr, nullptr, noDecoders};
    struct FailedStep {
        std::string name;
        static void after(void* data, const char* step, ErrorNumber result)
        {
            auto* f = static_cast<FailedStep*>(data);
            if (result != 0 && f->name.empty())
                f->name = step;
        }
    } failed;
    EngineStepHook watch{nullptr, FailedStep::after, &failed};
    Engine_setStepHook(second, &watch);
    ASSERT_EQ(Engine_start(second, &other), 0u) << "failed at " << failed.name;
    EXPECT_EQ(GlyphCache_info(ctx->fontManager->pathCache).bytes, 16u * 1024);
    EXPECT_EQ(GlyphCache_info(second->fontManager->pathCache).bytes, 256u * 1024);

    // Each engine holds its own records, and an observer set on one sees
    // the layout passes of its own documents only.
    EXPECT_EQ(Engine_checkHooks(ctx), 0u);
    EXPECT_EQ(Engine_checkHooks(second), 0u);
    EXPECT_NE(ctx->umo, second->umo);
    struct Count {
        int passes = 0;
        static ErrorNumber fullPass(void* data, Umo_Document*)
        {
            ++static_cast<Count*>(data)->passes;
            return 0;
        }
    } seen;
    LayoutObserver observer{Count::fullPass, nullptr, &seen};
    Layout_setObserver(ctx, &observer);
    Umo_Document* docs[2] = {nullptr, nullptr};
    Umo_Node* roots[2] = {nullptr, nullptr};
    ASSERT_EQ(Umo_Document_createForApp(second, &docs[1], &roots[1]), 0u);
    ASSERT_EQ(Umo_Document_createForApp(ctx, &docs[0], &roots[0]), 0u);
    Umo_readLock(docs[1]);
    ErrorNumber e = Layout_document(docs[1]);
    Umo_readUnlock(docs[1]);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(seen.passes, 0);  // the second engine's pass is its own
    Umo_readLock(docs[0]);
    EXPECT_EQ(Layout_document(docs[0]), 0u);
    Umo_readUnlock(docs[0]);
    EXPECT_EQ(seen.passes, 1);
    Layout_setObserver(ctx, nullptr);
    for (int i = 0; i < 2; ++i) {
        Umo_Node_release(docs[i], roots[i]);
        Umo_Document_close(docs[i]);
    }

    // The second engine stops; the first keeps its records and its timer.
    Engine_destroy(second);
    EXPECT_EQ(second->umo, nullptr);
    EXPECT_EQ(second->styleMatcher, nullptr);
    EXPECT_EQ(second->heapTrimTimer, 0u);
    EXPECT_EQ(Engine_checkHooks(ctx), 0u);
    EXPECT_TRUE(Engine_heapTrimTimerRunning());
    Engine_freeContext(second);
    UiLoop_destroy(secondLoop);
}

// Fails the n-th allocation of a whole start, n = 1, 2, ... until a start
// no longer reaches it. Each failed start must report a failure and leave nothing set up
// (the leak checker of the sanitizer build sees any block left behind).
TEST_F(EngineLifeTest, AllocationFailureLoop)
{
    EngineContext* c = newContext();
    ASSERT_NE(c, nullptr);
    bool started = false;
    const long failing = AllocFailure_loop(
        [&] { return startEngine(c); },
        [&](const AllocFailureStep& step) {
            if (step.error != 0) {
                EXPECT_TRUE(step.injected) << "n=" << step.n << " err=" << step.error;
            } else {
                // A start that absorbed the failure (a default used instead of
                // a setting) goes on to the next n; one that never reached the
                // n-th allocation ends the loop.
                started = !step.injected;
                Engine_destroy(c);
            }
            expectAllModuleWordsClear(c);
            Engine_freeContext(c);
            c = newContext();  // for the next run, made outside it
            ASSERT_NE(c, nullptr);
        },
        {20000});
    Engine_freeContext(c);
    EXPECT_TRUE(started);
    EXPECT_GT(failing, 20);
    RecordProperty("allocations", static_cast<int>(failing + 1));
}

// The threads a start makes (eight workers, the display manager's two,
// the image manager's decoders), each refused in turn as a system out of
// threads would: the start fails with Err_threadCreate, stops and joins
// the threads made before it and leaves nothing set up.
std::mutex g_threadLock;
int g_threadsLeft = 0;
std::vector<std::string> g_threadNames;

int refuseNthThread(const char* name)
{
    std::lock_guard<std::mutex> hold(g_threadLock);
    g_threadNames.emplace_back(name);
    return --g_threadsLeft == 0 ? 1 : 0;
}

TEST_F(EngineLifeTest, AThreadThatCannotStartFailsTheStartCleanly)
{
    {
        std::lock_guard<std::mutex> hold(g_threadLock);
        g_threadNames.clear();
        g_threadsLeft = -1;  // counts down without ever refusing
    }
    PalThread_setCreateHook(refuseNthThread);
    EngineContext* c = newContext();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(startEngine(c), 0u);
    Engine_destroy(c);
    Engine_freeContext(c);
    std::vector<std::string> made;
    {
        std::lock_guard<std::mutex> hold(g_threadLock);
        made = g_threadNames;
    }
    // The workers and the display manager's threads; the image decode
    // threads start later, with the first image queued for them.
    ASSERT_GE(made.size(), 10u);
    for (std::size_t n = 1; n <= made.size(); ++n) {
        SCOPED_TRACE(made[n - 1]);
        {
            std::lock_guard<std::mutex> hold(g_threadLock);
            g_threadsLeft = static_cast<int>(n);
        }
        c = newContext();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(startEngine(c), ErrorNumber{Err_threadCreate});
        expectAllModuleWordsClear(c);
        Engine_freeContext(c);
    }
    PalThread_setCreateHook(nullptr);
}

TEST_F(EngineLifeTest, ChoicesFileSettingsAreInTheStoreAfterStart)
{
    std::ofstream(folders.path("resource") + "/choices.txt") << "[Core]\nEnableImages=0\nHomePage=about:blank\n";
    ASSERT_EQ(startEngine(ctx), 0u);
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"Core", u"EnableImages", 7), 0);
    char16_t* home = PalConfig_getString(ctx, ctx->config, u"Core", u"HomePage", u"");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(std::u16string(home), u"about:blank");
    Heap_free(home);
}

TEST_F(EngineLifeTest, ThumbnailSettingsFollowTheStore)
{
    ASSERT_EQ(startEngine(ctx), 0u);
    EXPECT_EQ(ctx->thumbSettings->thumbMinSize, 32);
    EXPECT_EQ(ctx->thumbSettings->thumbMaxSize, 0);
    PalConfig_setInt(ctx, ctx->config, nullptr, u"Torvex_thumbMinSize", 48);
    PalConfig_setInt(ctx, ctx->config, nullptr, u"DispmanthumbMaxSize", 200);
    EXPECT_EQ(ctx->thumbSettings->thumbMinSize, 48);
    EXPECT_EQ(ctx->thumbSettings->thumbMaxSize, 200);
}

int g_openCalls = 0;
int g_pagesCalls = 0;

TEST_F(EngineLifeTest, HookTablesAreOptional)
{
    g_openCalls = 0;  // a repeated run starts again
    g_pagesCalls = 0;
    std::uint32_t value = 99;
    EXPECT_FALSE(Engine_hasProviderHook(ctx));
    EXPECT_EQ(Engine_callProviderHook(ctx, nullptr, &value), 0u);
    EXPECT_EQ(value, 0u);

    ASSERT_EQ(startEngine(ctx), 0u);
    Umo_Document* doc = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, nullptr), 0u);
    Umo_Document_callOpenHook(doc);  // no table: nothing
    ctx->documentHooks = static_cast<EngineDocumentHooks*>(Heap_calloc(1, sizeof(EngineDocumentHooks)));
    Umo_Document_callOpenHook(doc);  // table without hooks: nothing
    ctx->documentHooks->open = [](Umo_Document*) { ++g_openCalls; };
    ctx->documentHooks->pages = [](Umo_Document*) { ++g_pagesCalls; };
    Umo_Document_callOpenHook(doc);
    Umo_Document_callPagesHook(doc);
    EXPECT_EQ(g_openCalls, 1);
    EXPECT_EQ(g_pagesCalls, 1);

    ctx->providerHook = static_cast<EngineProviderHook*>(Heap_calloc(1, sizeof(EngineProviderHook)));
    EXPECT_FALSE(Engine_hasProviderHook(ctx));
    ctx->providerHook->provide = [](EngineContext*, const Url*, std::uint32_t* v) -> ErrorNumber {
        *v = 5;
        return 0x77;
    };
    EXPECT_EQ(Engine_callProviderHook(ctx, nullptr, &value), 0x77u);
    EXPECT_EQ(value, 5u);
    Umo_Document_close(doc);
    // Both tables are freed by the teardown (the sanitizer build checks).
}

}  // namespace
