// Engine time that a test moves by hand, for tests of animations: the main
// queue's timers and the clocks of animated images run on it, and the test's
// UI thread fires what is due each time the test moves it. Frames then come
// at the clock times their delays say, however slowly the machine runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "image/anim_timer.h"
#include "image/image_internal.h"
#include "image/image_manager.h"
#include "platform/context.h"
#include "platform/pal_thread.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/timer.h"

namespace enginetime {

inline std::atomic<std::uint64_t> g_now{0};

// How long a test waits for another thread (a decoder, the UI thread, a
// timer) before it gives up and fails: far beyond what any run needs, even
// a sanitizer build on a loaded machine, so no test passes or fails by its
// speed; it only keeps a timer that never fires from hanging the suite.
constexpr std::chrono::seconds k_giveUp{60};

// Polls done() until it holds or k_giveUp has passed; false (with a failure
// naming what) when it never held.
template <typename Done>
bool waitUntil(Done done, const char* what)
{
    const auto limit = std::chrono::steady_clock::now() + k_giveUp;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= limit) {
            ADD_FAILURE() << "gave up after " << k_giveUp.count() << " s waiting for " << what;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::uint64_t manualNow()
{
    return g_now.load();
}

// The UI thread of a test engine: runs the loop, and fires the main queue's
// due timers when the test asks (Pass).
class UiThread {
public:
    void start(EngineContext* ctx, UiLoop* loop)
    {
        ctx_ = ctx;
        thread_ = std::thread([this, loop] {
            while (!stop_) {
                (void)UiLoop_runOnce(loop, 2);
                std::uint64_t asked = asked_.load();
                if (asked != done_.load()) {
                    if (ctx_->timerBinding != nullptr)
                        EngineTimer_proc(ctx_->timerBinding, EngineTimer_windowTimerId);
                    std::lock_guard<std::mutex> guard(lock_);
                    done_ = asked;
                    changed_.notify_all();
                }
            }
        });
    }
    // Stops the thread (after the engine is destroyed).
    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool joinable() const { return thread_.joinable(); }

    // Stops the engine's time at its present tick: from now on it moves only
    // by advance.
    void stopTime()
    {
        g_now = EngineTimer_now(ctx_->mainQueue);
        EngineTimer_setClock(ctx_->mainQueue, manualNow);
    }
    // Moves the engine's time on by ms and has the UI thread fire what is
    // due, then one more turn of its loop (events the firings posted).
    void advance(std::uint64_t ms)
    {
        g_now += ms;
        pass();
        pass();
    }
    // One firing pass of the main queue's timers on the UI thread, waited for
    // (at most k_giveUp). Once the thread has failed to turn, later passes
    // fail at once instead of each waiting again.
    void pass()
    {
        if (stuck_) {
            ADD_FAILURE() << "the UI thread is stuck (see the first failure)";
            return;
        }
        std::unique_lock<std::mutex> guard(lock_);
        const std::uint64_t ticket = asked_.fetch_add(1) + 1;
        if (!changed_.wait_for(guard, k_giveUp, [&] { return done_.load() >= ticket; })) {
            stuck_ = true;
            ADD_FAILURE() << "gave up after " << k_giveUp.count() << " s waiting for the UI thread to fire timers";
        }
    }
    bool stuck() const { return stuck_; }

private:
    EngineContext* ctx_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> asked_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> stuck_{false};
    std::mutex lock_;
    std::condition_variable changed_;
};

// The animation clock time at which the frame after the one on show is due,
// or -1 while the decoder has queued none.
inline long long nextFrameDue(ImageHandle* h)
{
    ImageObject* image = h->image;
    PalLockGuard guard(&image->lock);
    if (image->display == nullptr || image->display->next == nullptr)
        return -1;
    return image->display->next->due;
}

// The animation's clock time now.
inline long long animationTime(ImageHandle* h)
{
    ImageObject* image = h->image;
    AnimTimer* clock = nullptr;
    {
        PalLockGuard guard(&image->lock);
        clock = image->clock;
    }
    return clock != nullptr ? AnimTimer_now(clock) : -1;
}

// Waits until the decoder has queued the frame after the one on show and
// returns how far the animation's clock must move for it to be due, or -1
// once the image is complete with no frame queued: its plays are over (or,
// with a failure, after k_giveUp).
inline long long untilNextFrame(ImageHandle* h)
{
    long long gap = -1;
    (void)waitUntil(
        [&] {
            const long long due = nextFrameDue(h);
            if (due >= 0) {
                const long long now = animationTime(h);
                gap = due > now ? due - now : 0;
                return true;
            }
            std::uint32_t flags = 0;
            return Image_getInfo(h, nullptr, nullptr, &flags) == 0 && (flags & ImageInfo_complete) != 0 &&
                   nextFrameDue(h) < 0;
        },
        "the decoder to queue the next frame");
    return gap;
}

}  // namespace enginetime
