// Engine_loadAndSettle on a started engine whose UI loop the waiting thread
// turns: a frameset settles with its frames loaded and the page laid out
// again for them; a page's pictures are decoded before it returns when
// asked; a missing file fails as the load's failure; no time at all is the
// time limit's Err_wait.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/load_settle.h"
#include "engine/layout/layout.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/ui_loop.h"

namespace {

std::u16string widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class LoadSettleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nimbo-settle-XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        const std::string resources = std::string("file://root") + NIMBO_BUILD_RESOURCES_DIR;
        fonts_ = widen(resources + "/fonts/");
        resources_ = widen(resources + "/");
        EngineStart s{loop, nullptr, nullptr, fonts_.c_str(), resources_.c_str(), ImageDecoders_registerBuiltIn};
        ASSERT_EQ(Engine_start(ctx, &s), 0u);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &document, &docRoot), 0u);
        ASSERT_EQ(EngineLoadWatch_listen(ctx, &watch, document), 0u);
    }
    void TearDown() override
    {
        EngineLoadWatch_unlisten(&watch);
        if (document != nullptr) {
            Umo_Node_release(document, docRoot);
            Engine_closeDocument(document);
        }
        if (ctx != nullptr) {
            Engine_destroy(ctx);
            Engine_freeContext(ctx);
        }
        if (loop != nullptr)
            UiLoop_destroy(loop);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    ErrorNumber load(const std::string& path, const EngineSettleRules& rules)
    {
        Url* url = nullptr;
        EXPECT_EQ(Url_fromSystemPath(path.c_str(), &url), 0u);
        return Engine_loadAndSettle(ctx, loop, &watch, docRoot, url, nullptr, &rules, &stage, &picturesLate);
    }

    // Loads the page of five pictures, waiting for them, and counts its
    // pictures and those still loading.
    void loadPicturesPage(std::uint32_t* images, std::uint32_t* loading)
    {
        const std::string page =
            std::filesystem::current_path().string() + "/testdata/image/pages/placeholders.html";
        EngineSettleRules rules;
        rules.pictures = true;
        ASSERT_EQ(load(page, rules), 0u);
        EXPECT_FALSE(picturesLate);
        ASSERT_EQ(Umo_Document_countImages(document, images, loading), 0u);
    }

    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    Umo_Document* document = nullptr;
    Umo_Node* docRoot = nullptr;
    EngineLoadWatch watch;
    EngineSettleStage stage = EngineSettle_done;
    bool picturesLate = true;
    std::string root_;
    std::u16string fonts_, resources_;
};

TEST_F(LoadSettleTest, AFramesetSettlesWithItsFramesAndAPassForThem)
{
    const std::string page = std::filesystem::current_path().string() + "/testdata/html/frames/frameset.html";
    ASSERT_EQ(load(page, EngineSettleRules{}), 0u);
    EXPECT_EQ(stage, EngineSettle_done);
    EXPECT_FALSE(picturesLate);
    std::lock_guard<std::mutex> guard(watch.lock);
    EXPECT_TRUE(watch.settled);
    // The three frames loaded into their documents and settled (the top
    // one's file is missing: failed), and the page was laid out once more
    // after them (their sizes come from their pages).
    EXPECT_EQ(watch.frames.size(), 3u);
    EXPECT_EQ(watch.framesSettled.size(), watch.frames.size());
    EXPECT_GE(watch.passes, 2);
}

TEST_F(LoadSettleTest, PicturesAreDecodedBeforeItReturnsWhenAsked)
{
    std::uint32_t images = 0, loading = 0;
    ASSERT_NO_FATAL_FAILURE(loadPicturesPage(&images, &loading));
    EXPECT_GT(images, 0u);
    EXPECT_EQ(loading, 0u);
}

// Nothing shows the page while it loads: the pass at its load's end starts
// its pictures and waits for them, so the page is laid out once, with
// their sizes, and not a second time when they arrive.
TEST_F(LoadSettleTest, APageNobodyShowsIsLaidOutOnceWithItsPictures)
{
    std::uint32_t images = 0, loading = 0;
    ASSERT_NO_FATAL_FAILURE(loadPicturesPage(&images, &loading));
    EXPECT_EQ(images, 5u);
    EXPECT_EQ(loading, 0u);
    EXPECT_EQ(Layout_flowsLaidOut(document), 1u);
}

TEST_F(LoadSettleTest, FailuresSayWhichWaitFailed)
{
    // A missing file is the load's failure, with its error.
    ErrorNumber err = load(root_ + "/missing.html", EngineSettleRules{});
    EXPECT_NE(err, 0u);
    EXPECT_NE(err, Err_wait);
    EXPECT_EQ(stage, EngineSettle_load);
}

// The waiting thread hears of its document at once: a notification of the
// document wakes the loop the wait turns (its descriptor becomes readable),
// so that the wait looks again instead of sleeping out its poll.
TEST_F(LoadSettleTest, ANoticeOfTheDocumentWakesTheWaitingLoop)
{
    const std::string page = std::filesystem::current_path().string() + "/testdata/app/hello.html";
    ASSERT_EQ(load(page, EngineSettleRules{}), 0u);
    for (int turn = 0; turn < 100 && UiLoop_runOnce(loop, 0) > 0; ++turn) {
    }
    (void)UiLoop_dispatch(loop);  // a wake already given is taken
    const int passes = EngineLoadWatch_passes(&watch);
    Umo_Notification n{Umo_Notify_layoutDone, document, nullptr, 0};
    ASSERT_EQ(Umo_postEventNoRef(ctx->mainQueue, &n), 0u);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (EngineLoadWatch_passes(&watch) == passes && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(EngineLoadWatch_passes(&watch), passes + 1) << "the notice was not heard";
    pollfd fd{UiLoop_descriptor(loop), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 0), 1) << "the loop was not woken";
}

// A run of the document's manager that leaves it idle wakes the UI loop
// (nothing else listens here: the watch is gone), so that a wait for the
// manager to be idle looks again at once.
TEST_F(LoadSettleTest, TheManagerGoingIdleWakesTheLoop)
{
    const std::string page = std::filesystem::current_path().string() + "/testdata/app/hello.html";
    ASSERT_EQ(load(page, EngineSettleRules{}), 0u);
    EngineLoadWatch_unlisten(&watch);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Umo_Manager_isIdle(document) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int turn = 0; turn < 100 && UiLoop_runOnce(loop, 0) > 0; ++turn) {
    }
    (void)UiLoop_dispatch(loop);
    pollfd fd{UiLoop_descriptor(loop), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 0), 0) << "a wake still owed";
    ASSERT_EQ(Umo_Manager_request(document, nullptr), 0u);
    Umo_Manager_runNow(document);
    while (!Umo_Manager_isIdle(document) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(Umo_Manager_isIdle(document));
    EXPECT_EQ(poll(&fd, 1, 0), 1) << "the loop was not woken";
}

// An update due for the document (as showing it in a holder asks for) is
// laid out at once by the wait for updates, not left to the relayout timer;
// no time at all is the deadline's false.
TEST_F(LoadSettleTest, TheWaitForUpdatesLaysOutWhatIsDueAtOnce)
{
    const std::string page = std::filesystem::current_path().string() + "/testdata/app/hello.html";
    ASSERT_EQ(load(page, EngineSettleRules{}), 0u);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ASSERT_TRUE(EngineLoadWatch_waitForUpdates(loop, &watch, later));
    const int passes = EngineLoadWatch_passes(&watch);
    ASSERT_EQ(Umo_Manager_request(document, nullptr), 0u);
    EXPECT_FALSE(Umo_Manager_isIdle(document));
    EXPECT_FALSE(EngineLoadWatch_waitForUpdates(loop, &watch, std::chrono::steady_clock::now()));
    {
        // Out of time, the wait has still started the update: its task runs
        // (or has run), it does not wait for the timer.
        PalLockGuard guard(&document->managerLock);
        const Umo_Manager* m = document->manager;
        EXPECT_TRUE(m->task != nullptr || (m->pending == 0 && m->running == 0)) << "the update waits for its timer";
    }
    ASSERT_TRUE(EngineLoadWatch_waitForUpdates(loop, &watch, later));
    EXPECT_TRUE(Umo_Manager_isIdle(document));
    for (int turn = 0; turn < 100 && EngineLoadWatch_passes(&watch) == passes; ++turn)
        (void)UiLoop_runOnce(loop, 10);
    EXPECT_EQ(EngineLoadWatch_passes(&watch), passes + 1);
}

// A layout pass that leaves work for another, as each part a load adds
// asks for a pass; it lays nothing out itself.
struct EndlessPasses {
    std::atomic<int> passes{0};
    std::atomic<bool> more{true};
};
EndlessPasses g_endless;

ErrorNumber passAskingAgain(void*, Umo_Document* document)
{
    ++g_endless.passes;
    if (g_endless.more)
        (void)Umo_Manager_request(document, nullptr);
    return Err_none;
}

// While the document's load goes on, its manager is never idle for long:
// the wait for updates ends once a pass begun after it has ended, instead
// of running passes back to back until the load ends. Once the load has
// ended, the wait is for the manager to be idle, as before.
TEST_F(LoadSettleTest, WhileTheLoadGoesOnTheWaitForUpdatesEndsAfterOnePass)
{
    const std::string page = std::filesystem::current_path().string() + "/testdata/app/hello.html";
    ASSERT_EQ(load(page, EngineSettleRules{}), 0u);
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ASSERT_TRUE(EngineLoadWatch_waitForUpdates(loop, &watch, later));
    static const LayoutObserver observer{passAskingAgain, nullptr, nullptr};
    g_endless.passes = 0;
    g_endless.more = true;
    Layout_setObserver(ctx, &observer);
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.finished = false;  // the load goes on
    }
    ASSERT_EQ(Umo_Manager_request(document, nullptr), 0u);
    EXPECT_TRUE(EngineLoadWatch_waitForUpdates(loop, &watch, later));
    EXPECT_GE(g_endless.passes.load(), 1);
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.finished = true;
    }
    EXPECT_FALSE(EngineLoadWatch_waitForUpdates(loop, &watch,
                                                std::chrono::steady_clock::now() + std::chrono::milliseconds(300)));
    g_endless.more = false;
    EXPECT_TRUE(EngineLoadWatch_waitForUpdates(loop, &watch, later));
    Layout_setObserver(ctx, nullptr);
}

TEST_F(LoadSettleTest, NoTimeIsTheTimeLimit)
{
    const std::string page = std::filesystem::current_path().string() + "/testdata/html/frames/frameset.html";
    EngineSettleRules rules;
    rules.seconds = 0;
    EXPECT_EQ(load(page, rules), Err_wait);
    EXPECT_EQ(stage, EngineSettle_late);
}

}  // namespace
