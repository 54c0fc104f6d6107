// The animation clock over a context whose UI loop runs on a thread of
// the test: due callbacks at clock times, re-arming from the callback, the
// earlier arming standing, stop and destroy cancelling the timer, and the
// state callback's changes; on engine time moved by hand, so every due
// callback comes at the exact clock time asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "image/anim_timer.h"
#include "image/image_manager.h"
#include "platform/ui_loop.h"
#include "tests/image/engine_time.h"
#include "tests/image/image_core_layer.h"

namespace {

class AnimTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/nimbo-animtimer-XXXXXX";
        root_ = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        ctx = ImageCoreLayer_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        ctx->uiLoop = loop;
        ASSERT_EQ(ImageCoreLayer_start(ctx), 0u);
        ui_.start(ctx, loop);
        ui_.stopTime();
    }
    void TearDown() override
    {
        ImageCoreLayer_stop(ctx);
        ui_.join();
        ImageCoreLayer_freeContext(ctx);
        UiLoop_destroy(loop);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // What the callbacks saw.
    struct Seen {
        std::mutex lock;
        std::vector<std::uint32_t> fired;  // the clock's time at each due callback
        std::vector<AnimStateChange> changes;
        std::vector<std::uint32_t> rearms;  // due times to ask for from the callback, in turn
    };
    static void onDue(AnimTimer* clock, void* data)
    {
        auto* s = static_cast<Seen*>(data);
        std::lock_guard<std::mutex> guard(s->lock);
        s->fired.push_back(AnimTimer_now(clock));
        if (s->fired.size() <= s->rearms.size())
            AnimTimer_requestRearm(clock, s->rearms[s->fired.size() - 1]);
    }
    static void onState(AnimTimer*, void* data, const AnimStateChange* change)
    {
        auto* s = static_cast<Seen*>(data);
        std::lock_guard<std::mutex> guard(s->lock);
        s->changes.push_back(*change);
    }
    static std::size_t firedCount(Seen* s)
    {
        std::lock_guard<std::mutex> guard(s->lock);
        return s->fired.size();
    }
    static std::vector<std::uint32_t> fired(Seen* s)
    {
        std::lock_guard<std::mutex> guard(s->lock);
        return s->fired;
    }

    std::string root_;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    enginetime::UiThread ui_;
};

using Times = std::vector<std::uint32_t>;

TEST_F(AnimTimerTest, DueCallbacksComeAtClockTimesAndReArm)
{
    AnimTimer* clock = nullptr;
    ASSERT_EQ(AnimTimer_create(ctx, &clock), 0u);
    Seen seen;
    seen.rearms = {60, 20};  // the second asks for a time already past: at once
    AnimTimer_setDueCallback(clock, onDue, &seen);
    AnimTimer_setStateCallback(clock, onState, &seen);
    // Armed while stopped: nothing fires and the time stands at 0.
    ASSERT_EQ(AnimTimer_arm(clock, 30), 0u);
    ui_.advance(1000);
    EXPECT_EQ(firedCount(&seen), 0u);
    EXPECT_EQ(AnimTimer_now(clock), 0u);
    // A second arming while armed does not move the earlier one.
    ASSERT_EQ(AnimTimer_arm(clock, 500), 0u);
    ASSERT_EQ(AnimTimer_start(clock), 0u);
    ui_.advance(29);
    EXPECT_EQ(fired(&seen), Times{});
    ui_.advance(1);
    EXPECT_EQ(fired(&seen), Times{30});
    // Re-armed at 60 from the callback, then at 20, a time already past,
    // which fires at the next pass.
    ui_.advance(29);
    EXPECT_EQ(fired(&seen), Times{30});
    ui_.advance(1);
    EXPECT_EQ(fired(&seen), (Times{30, 60, 60}));
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        ASSERT_GE(seen.changes.size(), 1u);
        EXPECT_EQ(seen.changes[0].oldState, AnimTimer_stopped);
        EXPECT_EQ(seen.changes[0].newState, AnimTimer_running);
        EXPECT_NE(seen.changes[0].time, 0u);
    }
    // No re-arm asked the third time: the channel idles.
    ui_.advance(1000);
    EXPECT_EQ(firedCount(&seen), 3u);
    EXPECT_EQ(AnimTimer_now(clock), 1060u);
    {
        PalLockGuard channelGuard(&clock->lock);
        EXPECT_EQ(clock->channel, AnimChannel_idle);
    }
    AnimTimer_stop(clock);
    EXPECT_EQ(AnimTimer_now(clock), 0u);
    AnimTimer_destroy(clock);
    std::lock_guard<std::mutex> guard(seen.lock);
    ASSERT_EQ(seen.changes.size(), 3u);
    EXPECT_EQ(seen.changes[1].newState, AnimTimer_stopped);
    EXPECT_EQ(seen.changes[1].time, 0u);
    EXPECT_EQ(seen.changes[2].newState, AnimTimer_destroyed);
}

TEST_F(AnimTimerTest, StopAndDestroyCancelAnArmedTimer)
{
    Seen seen;
    AnimTimer* clock = nullptr;
    ASSERT_EQ(AnimTimer_create(ctx, &clock), 0u);
    AnimTimer_setDueCallback(clock, onDue, &seen);
    ASSERT_EQ(AnimTimer_start(clock), 0u);
    ASSERT_EQ(AnimTimer_arm(clock, 40), 0u);
    ui_.advance(39);
    AnimTimer_stop(clock);
    ui_.advance(1000);
    EXPECT_EQ(firedCount(&seen), 0u);
    {
        PalLockGuard channelGuard(&clock->lock);
        EXPECT_EQ(clock->channel, AnimChannel_idle);
    }
    // Started again, the clock counts from its new start and the channel
    // waits for a new arming.
    ASSERT_EQ(AnimTimer_start(clock), 0u);
    ASSERT_EQ(AnimTimer_arm(clock, 40), 0u);
    AnimTimer_destroy(clock);
    ui_.advance(1000);
    EXPECT_EQ(firedCount(&seen), 0u);
}

}  // namespace

// Destroying a clock on another thread while its due callback runs waits for
// the callback to end: the callback's owner (an image) is freed right after.
TEST(AnimTimerDestroy, WaitsForARunningDueCallback)
{
    char pattern[] = "/tmp/nimbo-animtimer-XXXXXX";
    const std::string root = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    EngineContext* ctx = ImageCoreLayer_createContext();
    ASSERT_NE(ctx, nullptr);
    UiLoop* loop = nullptr;
    ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
    ctx->uiLoop = loop;
    ASSERT_EQ(ImageCoreLayer_start(ctx), 0u);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        while (!stop)
            (void)UiLoop_runOnce(loop, 5);
    });

    std::atomic<bool> destroyed{false};
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> destroyedWhileRunning{false};
        std::atomic<bool>* destroyed;
    } gate;
    gate.destroyed = &destroyed;
    AnimTimer* clock = nullptr;
    ASSERT_EQ(AnimTimer_create(ctx, &clock), 0u);
    AnimTimer_setDueCallback(
        clock,
        [](AnimTimer*, void* data) {
            auto* g = static_cast<Gate*>(data);
            g->entered = true;
            while (!g->release)
                std::this_thread::yield();
            g->destroyedWhileRunning = g->destroyed->load();
        },
        &gate);
    ASSERT_EQ(AnimTimer_arm(clock, 1), 0u);
    ASSERT_EQ(AnimTimer_start(clock), 0u);
    // A timer that never fires fails here (after enginetime::k_giveUp) and
    // the test goes on to its clean-up.
    const bool fired = enginetime::waitUntil([&] { return gate.entered.load(); }, "the clock's due callback");
    if (!fired)
        gate.release = true;
    std::thread destroyer([&] {
        AnimTimer_destroy(clock);
        destroyed = true;
    });
    // A destroy that does not wait returns at once; give it the chance, then
    // let the callback end. The check holds however the threads are timed.
    for (int i = 0; i < 200 && !destroyed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.release = true;
    destroyer.join();
    EXPECT_FALSE(gate.destroyedWhileRunning);

    ImageCoreLayer_stop(ctx);
    stop = true;
    ui.join();
    ImageCoreLayer_freeContext(ctx);
    UiLoop_destroy(loop);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
