// The UI loop: window timers run on the loop's thread; killing one waits
// for its running procedure; a wake ends a wait of the loop at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>

#include "platform/ui_loop.h"

TEST(UiLoop, TimersRunOnTheLoopThreadAndKillWaitsForARunningCall)
{
    UiLoop* loop = nullptr;
    ASSERT_EQ(UiLoop_create(nullptr, &loop), 0u);
    struct State {
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
        std::atomic<bool> wrongThread{false};
        UiLoop* loop;
    } state;
    state.loop = loop;
    auto proc = [](void* data, std::uint32_t id) {
        auto* s = static_cast<State*>(data);
        if (id != 7 || !UiLoop_isUiThread(s->loop))
            s->wrongThread = true;
        s->inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s->calls++;
        s->inside = false;
    };
    ASSERT_EQ(UiLoop_setTimer(loop, 7, 5, proc, &state), 0u);
    std::thread runner([&] { UiLoop_run(loop); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!state.inside.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_TRUE(state.inside.load());
    EXPECT_FALSE(UiLoop_isUiThread(loop));
    EXPECT_EQ(UiLoop_killTimer(loop, 7), 0u);
    EXPECT_FALSE(state.inside.load());  // the call in progress had ended
    int calls = state.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state.calls.load(), calls);
    EXPECT_EQ(UiLoop_killTimer(loop, 7), Err_noSuchEntry);
    UiLoop_quit(loop);
    runner.join();
    EXPECT_FALSE(state.wrongThread.load());
    UiLoop_destroy(loop);
}

// A wake ends the wait of UiLoop_runOnce, the one running on another thread
// or, when none runs, the next one; the wait it ended is not ended again.
TEST(UiLoop, AWakeEndsTheWaitOfTheLoop)
{
    UiLoop* loop = nullptr;
    ASSERT_EQ(UiLoop_create(nullptr, &loop), 0u);
    const auto start = std::chrono::steady_clock::now();
    UiLoop_wake(loop);
    EXPECT_EQ(UiLoop_runOnce(loop, 20000), 0);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        (void)UiLoop_runOnce(loop, 20000);
        returned = true;
    });
    UiLoop_wake(loop);
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "a wait ran to its time limit";
    pollfd fd{UiLoop_descriptor(loop), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 0), 0) << "the wake was consumed by the wait it ended";
    UiLoop_wake(nullptr);
    UiLoop_destroy(loop);
}
