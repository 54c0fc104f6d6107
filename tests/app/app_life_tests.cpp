// The application's life over the recording host: start-up codes in order,
// engine creation failing at every step, no view, a null host callback,
// the tick and wake rules under an injected clock, deferred calls on
// "App_run", the event filter, and a missing file reaching the user.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_events.h"
#include "app/app_settings.h"
#include "app/cmdline.h"
#include "app/controls/ui_control.h"
#include "app/message_box.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "app/toolbar.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "engine/engine.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "tests/support/recording_host.h"
#include "tests/support/strings.h"

namespace {

ErrorNumber create(AppObject** app, const char16_t* commandLine, int startThread,
                   HostEventCallback callback = HeadlessHost_callback)
{
    CmdLineOptions* options = commandLine != nullptr ? CmdLine_parse(commandLine) : nullptr;
    return App_createChecked(nullptr, options, callback, 0, nullptr, startThread, nullptr, nullptr, app);
}

// Start-up codes: engine created (67), the "UserFlags" default asked (47),
// the tooltip text size (31), the user interface built (23), in that order
// and nothing before them.
TEST(AppLife, StartUpCodesInOrder)
{
    RecordingHost host;
    host.host.answer = [](std::uint32_t code, void* argument) {
        if (code == HostCode_userFlagsDefault)
            *static_cast<HostUserFlagsRecord*>(argument) = {2, 1};
    };
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, nullptr, 0), 0u);
    // The document view pane asks the size of its tooltips' text (31); the
    // toolbar's first entry, brought up to date as it is built, tells the
    // host (code 48).
    EXPECT_EQ(host.codes(),
              (std::vector<std::uint32_t>{HostCode_engineCreated, HostCode_userFlagsDefault, HostCode_tooltipTextSize,
                                          HostCode_afterViewSwitch, HostCode_uiBuilt}));
    EXPECT_EQ(HeadlessHost_calls(&host.host)[0].word, reinterpret_cast<std::uintptr_t>(app));
    // The host asked for the default with bit 0x100.
    EXPECT_EQ(app->settings->UserFlags & 0x100, 0x100u);
    EXPECT_EQ(app->threadStarted, 0u);
    EXPECT_EQ(app->uiBuilt, 1u);
    EXPECT_EQ(app->runAgain, 1);
    EXPECT_EQ(app->retryView, AppView_none);
    EXPECT_EQ(app->currentView, AppView_document);
    EXPECT_EQ(app->screenWidth, 480);
    EXPECT_EQ(app->screenHeight, 640);
    EXPECT_EQ(TestStr_utf8(app->lists->bookmarkBase), "/nimbo_dir/bookmarks/bm");
    App_destroy(app);  // no thread to join
}

// Opening the preferences asks the host whether the proxy is on; its answer
// is a truth value, which sets or clears the proxy flag (a mask of the
// answer with the flag's bit cleared it whatever the host said).
// The top-level element's four children, back to front: plain, the hidden
// dimmer, plain, and the last that catches the pen wherever it shows, on
// which the memory box stands. The pen catcher over the first child lets
// the toolbar's panel close when it reports a double tap.
TEST(AppLife, TheTopLevelElementsChildren)
{
    RecordingHost host;
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, nullptr, 0), 0u);
    App_lock(app);
    for (int i = 1; i <= 4; ++i) {
        ASSERT_NE(app->elements[i], nullptr) << i;
        EXPECT_EQ(UiElement_parent(app->elements[i]), app->elements[0]) << i;
    }
    std::int32_t dimmerShown = -1;
    UiNode_isVisible(UiElement_node(app->elements[2]), &dimmerShown);
    EXPECT_EQ(dimmerShown, 0);
    EXPECT_EQ(UiElement_hitTest(app->elements[4], app->screenWidth - 1, app->screenHeight - 1), 1);
    EXPECT_EQ(UiElement_hitTest(app->elements[3], 1, 1), 0);
    ASSERT_NE(app->memoryBox, nullptr);
    EXPECT_EQ(UiElement_parent(app->memoryBox->box), app->elements[4]);
    UiControl* catcher = app->events->penCatcher;
    ASSERT_NE(catcher, nullptr);
    EXPECT_EQ(UiElement_parent(catcher->element), app->elements[1]);
    ASSERT_NE(app->toolbar, nullptr);
    app->toolbar->panelHold = 2;
    catcher->pen(catcher, PenPhase_up, 0, 0, 1, 0, 0);  // a plain release: nothing
    EXPECT_EQ(app->toolbar->panelHold, 2);
    catcher->pen(catcher, PenPhase_up, 0, 0, 1, 1, 0);  // the release of a double tap
    EXPECT_EQ(app->toolbar->panelHold, 0);
    App_unlock(app);
    App_destroy(app);
}

TEST(AppLife, ThePreferencesTakeTheHostsProxyAnswer)
{
    RecordingHost host;
    std::uint32_t proxyOn = 1;
    host.host.answer = [&](std::uint32_t code, void* argument) {
        if (code == HostCode_proxyBefore)
            *static_cast<std::uint32_t*>(argument) = proxyOn;
    };
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, nullptr, 0), 0u);
    app->settings->UserFlags &= ~UserFlag_proxy;
    ASSERT_EQ(App_applyPreferences(app), 0u);
    EXPECT_EQ(app->settings->UserFlags & UserFlag_proxy, UserFlag_proxy);
    proxyOn = 0;
    ASSERT_EQ(App_applyPreferences(app), 0u);
    EXPECT_EQ(app->settings->UserFlags & UserFlag_proxy, 0u);
    App_destroy(app);
}

TEST(AppLife, NullHostCallbackSendsNothing)
{
    RecordingHost host;
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, nullptr, 1, nullptr), 0u);
    App_wake(app);
    App_destroy(app);
    EXPECT_TRUE(host.codes().empty());
}

TEST(AppLife, NoEngineViewIsAnError)
{
    RecordingHost host;
    host.host.displays.clear();
    AppObject* app = nullptr;
    EXPECT_EQ(create(&app, u"/a.html", 1), Err_appNoView);
    EXPECT_EQ(app, nullptr);
    char16_t* text = App_create(nullptr, nullptr, HeadlessHost_callback, 0, nullptr, 1, nullptr, nullptr, &app);
    EXPECT_NE(text, nullptr);  // the host hears the failure as a text
    Heap_free(text);
}

// Engine creation failing at each of its steps: the application is not
// made, the host is told (a text), and nothing is left (the sanitizer
// build's leak check sees every block).
TEST(AppLife, EngineFailingAtEachStep)
{
    struct Recorder {
        std::vector<std::string> steps;
        std::string failAt;
    } recorder;
    EngineStepHook hook{
        [](void* data, const char* step) -> ErrorNumber {
            auto* r = static_cast<Recorder*>(data);
            return r->failAt == step ? Err_outOfMemory : Err_none;
        },
        [](void* data, const char* step, ErrorNumber) {
            auto* r = static_cast<Recorder*>(data);
            if (r->failAt.empty())
                r->steps.emplace_back(step);
        },
        &recorder};
    std::vector<std::string> setUp;
    {
        RecordingHost host;
        EngineContext* engine = Engine_createContext();
        ASSERT_NE(engine, nullptr);
        Engine_setStepHook(engine, &hook);
        AppObject* app = nullptr;
        ErrorNumber err = App_createChecked(nullptr, nullptr, HeadlessHost_callback, 0, nullptr, 0, nullptr, engine, &app);
        setUp = recorder.steps;  // set-up steps up to the first teardown step
        App_destroy(app);
        Engine_freeContext(engine);
        ASSERT_EQ(err, 0u);
    }
    auto end = std::find(setUp.begin(), setUp.end(), "EventQueue_close");
    setUp.erase(end, setUp.end());
    ASSERT_GT(setUp.size(), 20u);
    for (const std::string& step : setUp) {
        SCOPED_TRACE(step);
        RecordingHost host;
        recorder.failAt = step;
        EngineContext* engine = Engine_createContext();
        ASSERT_NE(engine, nullptr);
        Engine_setStepHook(engine, &hook);
        AppObject* app = nullptr;
        char16_t* text = App_create(nullptr, nullptr, HeadlessHost_callback, 0, nullptr, 1, nullptr, engine, &app);
        Engine_freeContext(engine);
        EXPECT_EQ(app, nullptr);
        EXPECT_NE(text, nullptr);
        Heap_free(text);
        // The user interface was never built.
        for (std::uint32_t code : host.codes())
            EXPECT_NE(code, HostCode_uiBuilt);
    }
}

std::uint32_t fakeClock(void* data)
{
    return *static_cast<std::uint32_t*>(data);
}

// A wake within the 40 ms period steps again at once; a period boundary
// lets "App_run" sleep; several wakes before a wait cost one step; the tick
// timer clears the wait flag.
TEST(AppLife, TickAndWakeRules)
{
    RecordingHost host;
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, nullptr, 0), 0u);
    std::uint32_t now = 1000;
    app->clock = fakeClock;
    app->clockData = &now;
    app->lastTickTime = 1000;
    App_runFirst(app);
    now = 1010;  // the same period
    ASSERT_EQ(App_runStep(app), 0u);
    EXPECT_EQ(app->runAgain, 1);
    EXPECT_EQ(app->lastTickTime, 1010u);
    now = 1040;  // a boundary: the step may sleep
    ASSERT_EQ(App_runStep(app), 0u);
    EXPECT_EQ(app->runAgain, 0);
    // Wakes before the wait count once.
    App_wake(app);
    App_wake(app);
    EXPECT_EQ(PalSync_timedWaitOrStop(&app->wakeEvent, 0), 0u);
    EXPECT_EQ(PalSync_timedWaitOrStop(&app->wakeEvent, 0), Err_wait);
    app->events->waitFlag = 1;
    App_tickTimer(app->engine, app);
    EXPECT_EQ(app->events->waitFlag, 0u);
    EXPECT_EQ(PalSync_timedWaitOrStop(&app->wakeEvent, 0), 0u);
    // Quit ends the thread's loop (no toolbar panel keeps it).
    EXPECT_FALSE(App_shouldEnd(app));
    App_requestQuit(app);
    EXPECT_TRUE(App_shouldEnd(app));
    App_destroy(app);
}

TEST(AppEvents, NotificationsTheApplicationKeeps)
{
    for (std::uint32_t code : {0u, 2u, 29u, 31u, 32u, 33u, 34u, 35u, 39u, 40u, 41u, 48u, 49u, 69u, 70u})
        EXPECT_TRUE(App_keepsNotification(code)) << code;
    for (std::uint32_t code : {1u, 3u, 5u, 38u, 42u, 66u, 71u})
        EXPECT_FALSE(App_keepsNotification(code)) << code;
}

// Deferred calls posted from three threads run on "App_run".
TEST(AppLife, DeferredCallsRunOnTheApplicationThread)
{
    RecordingHost host;
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, nullptr, 1), 0u);
    struct Seen {
        AppObject* app;
        std::atomic<int> ran{0};
        std::atomic<int> elsewhere{0};
    } seen{app};
    auto call = [](void* data) {
        auto* s = static_cast<Seen*>(data);
        if (PalThread_current(s->app->engine) != s->app->thread)
            ++s->elsewhere;
        ++s->ran;
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                EXPECT_EQ(DeferredCalls_post(app->deferredCalls, call, &seen), 0u);
        });
    for (std::thread& p : posters)
        p.join();
    EXPECT_TRUE(host.runUntil(app, [&] { return seen.ran == 60; }));
    EXPECT_EQ(seen.elsewhere, 0);
    App_destroy(app);
}

// A missing file: the load result reaches the user as the message "Document
// could not be displayed" with its reason, and its error text is kept in
// "ErrorMsgInternal".
TEST(AppLife, MissingFileReachesTheUser)
{
    RecordingHost host;
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, u"/nonexistent/torvex/missing.html", 1), 0u);
    ASSERT_TRUE(host.runUntil(app, [&] { return app->message.shown != 0; }));
    App_lock(app);
    EXPECT_EQ(TestStr_utf8(app->message.text), "Document could not be displayed\nNo such file or folder");
    EXPECT_EQ(app->message.error, Err_vfsCannotOpen);
    std::uint32_t status = 0;
    EXPECT_EQ(PendingLoad_getStatus(AppDocuments_front(app), &status, &app->documents->pending), 1);
    EXPECT_EQ(status, PendingStatus_finished);
    App_unlock(app);
    char16_t* kept = PalConfig_getString(app->engine, app->config, nullptr, u"ErrorMsgInternal", nullptr);
    EXPECT_NE(kept, nullptr);
    Heap_free(kept);
    // The host heard the document request and, once settled, no load pending.
    EXPECT_TRUE(host.runUntil(app, [&] {
        for (const HeadlessCall& c : HeadlessHost_calls(&host.host))
            if (c.code == HostCode_toolbarState && c.word == 0)
                return true;
        return false;
    }));
    std::vector<std::uint32_t> codes = host.codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), HostCode_documentRequested), codes.end());
    App_destroy(app);
}

// With "DisplayVerboseErrors" the message carries the load's error text on
// a line of its own.
TEST(AppLife, VerboseLoadMessage)
{
    RecordingHost host;
    {
        // The setting is in the store before the application reads it.
        EngineContext probe{};
        PalConfig* config = PalConfig_open(&probe, u"Torvex Browser");
        ASSERT_NE(config, nullptr);
        PalConfig_setInt(&probe, config, nullptr, u"DisplayVerboseErrors", 1);
        PalConfig_close(&probe, config);
    }
    AppObject* app = nullptr;
    ASSERT_EQ(create(&app, u"/nonexistent/torvex/missing.html", 1), 0u);
    ASSERT_TRUE(host.runUntil(app, [&] { return app->message.shown != 0; }));
    App_lock(app);
    std::string text = TestStr_utf8(app->message.text);
    App_unlock(app);
    EXPECT_EQ(text.rfind("Document could not be displayed\n", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Document could not be displayed\n").size());
    App_destroy(app);
}

}  // namespace
