// The UI loop: window timers run on the loop's thread; killing one waits
// for its running procedure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
