// The options block through the real settings store: defaults when the
// store is empty (and the ones written back), every field round trip, the
// forced bits; and deferred calls posted from three threads.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "app/app_settings.h"
#include "app/app_util.h"
#include "engine/engine.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/support/recording_host.h"
#include "tests/support/strings.h"

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        EngineStart start{host.loop, nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(Engine_start(ctx, &start), 0u);
    }
    void TearDown() override
    {
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
    }
    AppSettings* read()
    {
        AppSettings* s = AppSettings_create();
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(App_readSettings(nullptr, s, ctx, ctx->config), 0u);
        return s;
    }
    std::string text(const char16_t* section, const char16_t* name)
    {
        return TestStr_utf8(TestStr_take(PalConfig_getString(ctx, ctx->config, section, name, u"(absent)")));
    }

    RecordingHost host;
    EngineContext* ctx = nullptr;
};

TEST_F(AppSettingsTest, DefaultsOfAnEmptyStore)
{
    AppSettings* s = read();
    // The default word, then the bits forced from their own settings'
    // defaults: pages on demand and protected files off, auto-detect on.
    EXPECT_EQ(s->UserFlags, (0x1D01E02u & ~UserFlag_pageOnDemand) | UserFlag_detectCharset);
    // The start and home page: the help page the program ships.
    EXPECT_EQ(TestStr_utf8(s->helpPageUrl), "file://resource/help/TorvexBrowser0409.htm");
    EXPECT_EQ(TestStr_utf8(s->productName), "Torvex Browser");
    EXPECT_EQ(TestStr_utf8(s->UserHome), "file://resource/help/TorvexBrowser0409.htm");
    EXPECT_EQ(s->UserHomeTitle, nullptr);
    EXPECT_EQ(s->HistoryLife, 7);
    EXPECT_EQ(s->historyLimit, 100);
    EXPECT_EQ(s->bookmarkLimit, 100);
    EXPECT_EQ(s->ExploreList, 1);
    EXPECT_EQ(s->RotateDirection, 3);
    EXPECT_EQ(s->HttpProxyEnable, 0);
    EXPECT_EQ(s->HttpProxy, nullptr);
    EXPECT_EQ(s->NoProxyFor, nullptr);
    EXPECT_EQ(s->DomainHints, nullptr);
    EXPECT_EQ(s->textSize, 0);
    EXPECT_EQ(s->defaultCharset, 0);  // the system's windows-1252 is not in the table
    EXPECT_NE(s->compatText, nullptr);
    // The defaults the store lacked are written back.
    EXPECT_EQ(text(u"Core", u"DefaultLayout"), "Small");
    EXPECT_EQ(text(u"Core", u"DefaultCharacterSet"), "windows-1252");
    EXPECT_EQ(PalConfig_getInt(ctx, ctx->config, u"Core", u"LowMemoryAnimations", 7), 0);
    AppSettings_free(s);
}

// The flags forced from their own settings, and the read rules of single values.
TEST_F(AppSettingsTest, ForcedBitsAndReadRules)
{
    PalConfig* c = ctx->config;
    PalConfig_setInt(ctx, c, nullptr, u"UserFlags", 0);
    PalConfig_setInt(ctx, c, u"Core", u"EnableImages", 0);
    PalConfig_setInt(ctx, c, u"Core", u"EnableJS", 5);
    PalConfig_setInt(ctx, c, u"uMO", u"page.on.demand", 1);
    PalConfig_setInt(ctx, c, u"Core", u"EnableAutoDetect", 2);
    PalConfig_setInt(ctx, c, nullptr, u"ExploreList", 9);
    PalConfig_setString(ctx, c, u"Core", u"DefaultCharacterSet", u"no-such-set");
    PalConfig_setString(ctx, c, u"Core", u"DefaultLayout", u"Large");
    PalConfig_setString(ctx, c, nullptr, u"UserHome", u"");
    PalConfig_setInt(ctx, c, u"Core", u"LowMemoryAnimations", 3);
    PalConfig_setString(ctx, c, nullptr, u"help", u"\\docs\\help.html");
    AppSettings* s = read();
    // A "help" setting names a file of the device folder.
    EXPECT_EQ(TestStr_utf8(s->helpPageUrl), "file://localhost/docs/help.html");
    EXPECT_EQ(s->UserFlags & UserFlag_images, 0u);
    EXPECT_NE(s->UserFlags & UserFlag_scripts, 0u);
    EXPECT_NE(s->UserFlags & UserFlag_pageOnDemand, 0u);
    EXPECT_NE(s->UserFlags & UserFlag_animations, 0u);    // its default is on
    EXPECT_EQ(s->UserFlags & UserFlag_detectCharset, 0u);  // only exactly 1 sets it
    EXPECT_EQ(s->ExploreList, 1);
    EXPECT_EQ(s->defaultCharset, 0);
    EXPECT_EQ(s->textSize, 2);
    EXPECT_EQ(s->UserHome, nullptr);  // an empty text is none
    EXPECT_EQ(PalConfig_getInt(ctx, c, u"Core", u"LowMemoryAnimations", 0), 3);
    AppSettings_free(s);
}

// Every field written and read back through the store.
TEST_F(AppSettingsTest, EveryFieldRoundTrips)
{
    AppSettings* s = read();
    auto set = [](char16_t** field, const char16_t* value) {
        Heap_free(*field);
        *field = UStr_dup(value);
    };
    s->UserFlags = 0x30 | UserFlag_proxy | UserFlag_askLeavingSecure | UserFlag_showProtected | UserFlag_movies;
    s->HistoryLife = 21;
    s->ExploreList = 0;
    s->RotateDirection = 1;
    s->HttpProxyEnable = 1;
    set(&s->HttpProxy, u"proxy.example:3128");
    set(&s->NoProxyFor, u"localhost");
    s->defaultCharset = 3;
    s->textSize = 1;
    set(&s->UserHome, u"http://example.org/");
    set(&s->UserHomeTitle, u"Example");
    s->compatMode = 1;
    ASSERT_EQ(App_writeSettings(s, ctx, ctx->config), 0u);
    EXPECT_EQ(text(nullptr, u"Torvex_httpsProxy"), "proxy.example:3128");
    EXPECT_EQ(text(u"Core", u"DefaultCharacterSetUI"), "Shift_JIS");
    AppSettings* back = read();
    EXPECT_EQ(back->UserFlags, s->UserFlags);
    EXPECT_EQ(back->HistoryLife, 21);
    EXPECT_EQ(back->ExploreList, 0);
    EXPECT_EQ(back->RotateDirection, 1);
    EXPECT_EQ(back->HttpProxyEnable, 1);
    EXPECT_EQ(TestStr_utf8(back->HttpProxy), "proxy.example:3128");
    EXPECT_EQ(TestStr_utf8(back->NoProxyFor), "localhost");
    EXPECT_EQ(back->defaultCharset, 3);
    EXPECT_EQ(back->textSize, 1);
    EXPECT_EQ(TestStr_utf8(back->UserHome), "http://example.org/");
    EXPECT_EQ(TestStr_utf8(back->UserHomeTitle), "Example");
    EXPECT_EQ(back->compatMode, 1u);
    EXPECT_EQ(TestStr_utf8(back->compatText), TestStr_utf8(s->compatText));
    AppSettings_free(back);
    AppSettings_free(s);
}

TEST(AppSettingsClamp, HistoryLife)
{
    EXPECT_EQ(App_clampHistoryLife(40), 28);
    EXPECT_EQ(App_clampHistoryLife(-3), 0);
    EXPECT_EQ(App_clampHistoryLife(14), 14);
}

// Calls posted from three threads: each runs once, on the thread that runs
// the queue, newest first.
TEST(DeferredCalls, ThreeThreadsNewestFirst)
{
    struct Log {
        std::mutex lock;
        std::vector<int> posted;  // in posting order
        std::vector<int> ran;
        std::thread::id runner;
        bool otherThread = false;
        int wakes = 0;
    } log;
    DeferredCallQueue* queue = nullptr;
    ASSERT_EQ(DeferredCalls_create(nullptr, &queue, [](void* data) { ++static_cast<Log*>(data)->wakes; }, &log), 0u);
    struct Arg {
        Log* log;
        int id;
    };
    std::vector<Arg> args(300);
    auto call = [](void* data) {
        auto* a = static_cast<Arg*>(data);
        if (std::this_thread::get_id() != a->log->runner)
            a->log->otherThread = true;
        a->log->ran.push_back(a->id);
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                Arg& a = args[static_cast<std::size_t>(t * 100 + i)];
                a = {&log, t * 100 + i};
                // The log's lock orders the posts as the queue sees them.
                std::lock_guard<std::mutex> guard(log.lock);
                ASSERT_EQ(DeferredCalls_post(queue, call, &a), 0u);
                log.posted.push_back(a.id);
            }
        });
    for (std::thread& p : posters)
        p.join();
    log.runner = std::this_thread::get_id();
    EXPECT_EQ(DeferredCalls_run(queue), 1);
    EXPECT_EQ(DeferredCalls_run(queue), 0);
    std::vector<int> expected(log.posted.rbegin(), log.posted.rend());
    EXPECT_EQ(log.ran, expected);
    EXPECT_FALSE(log.otherThread);
    EXPECT_EQ(log.wakes, 300);
    EXPECT_EQ(DeferredCalls_post(queue, nullptr, nullptr), 0u);  // a null function does nothing
    EXPECT_EQ(DeferredCalls_run(queue), 0);
    DeferredCalls_destroy(&queue);
    EXPECT_EQ(queue, nullptr);
}

// A call posted by the last call of a run waits for the next run.
TEST(DeferredCalls, PostedByTheLastCallWaits)
{
    DeferredCallQueue* queue = nullptr;
    ASSERT_EQ(DeferredCalls_create(nullptr, &queue, nullptr, nullptr), 0u);
    struct State {
        DeferredCallQueue* queue;
        int runs = 0;
    } state{queue};
    auto second = [](void* data) { ++static_cast<State*>(data)->runs; };
    static void (*secondFn)(void*) = second;
    auto first = [](void* data) {
        auto* s = static_cast<State*>(data);
        ++s->runs;
        (void)DeferredCalls_post(s->queue, secondFn, s);
    };
    ASSERT_EQ(DeferredCalls_post(queue, first, &state), 0u);
    EXPECT_EQ(DeferredCalls_run(queue), 1);
    EXPECT_EQ(state.runs, 1);
    EXPECT_EQ(DeferredCalls_run(queue), 1);
    EXPECT_EQ(state.runs, 2);
    DeferredCalls_destroy(&queue);
}

}  // namespace
