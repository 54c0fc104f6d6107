// The UI thread's loop: window timers (id, period, procedure) fired on the
// thread that runs the loop. The host runs it inside its own event loop
// (poll UiLoop_descriptor, wait at most UiLoop_nextTimeout, then call
// UiLoop_dispatch); engine-level tests run it on a test thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

using UiTimerProc = void (*)(void* data, std::uint32_t timerId);

struct UiTimer {
    std::uint32_t id;
    std::uint32_t period;     // ms
    std::uint64_t due;        // Pal_tickCount64
    UiTimerProc proc;
    void* data;
    UiTimer* next;
};

struct UiLoop {
    pthread_mutex_t mutex;
    pthread_cond_t idle;          // broadcast when a procedure returns
    UiTimer* timers;
    int wake;                     // eventfd: timers changed or quit asked
    bool quit;
    std::uint32_t callingId;      // timer whose procedure runs, 0 when none
    std::atomic<pthread_t> uiThread;   // the thread that dispatches
    std::atomic<bool> hasUiThread;
};

// 1 when out of memory, 37 when the mutex fails, 41 when the descriptor fails.
[[nodiscard]] ErrorNumber UiLoop_create(EngineContext* ctx, UiLoop** loop);
// Frees the loop and its timers; nothing may run it any more. Null ignored.
void UiLoop_destroy(UiLoop* loop);

// Starts timer id, or restarts it with new values: proc(data, id) runs every
// periodMs from now on the loop's thread. 16 for a null loop or proc, 1 when
// out of memory.
[[nodiscard]] ErrorNumber UiLoop_setTimer(UiLoop* loop, std::uint32_t id, std::uint32_t periodMs, UiTimerProc proc,
                                          void* data);
// Stops timer id. Called from another thread while its procedure runs, it
// waits until that call has returned. 13 when no such timer.
ErrorNumber UiLoop_killTimer(UiLoop* loop, std::uint32_t id);

// Runs the loop on the calling thread until UiLoop_quit.
void UiLoop_run(UiLoop* loop);
// Asks UiLoop_run to return; any thread.
void UiLoop_quit(UiLoop* loop);
// Ends the wait of a UiLoop_runOnce (the one running, or else the next) at
// once, for a thread that waits on the loop for something another thread
// tells it: it looks again without waiting out its timeout. Any thread; null
// ignored.
void UiLoop_wake(UiLoop* loop);
// Waits up to timeoutMs (negative: until something is due) for due timers
// and runs them; returns how many procedures ran.
int UiLoop_runOnce(UiLoop* loop, int timeoutMs);

// For a host loop: a descriptor that becomes readable when the timers change
// or quit is asked, the milliseconds until the next timer is due (-1 none),
// and the dispatch of everything due (it also consumes the descriptor).
int UiLoop_descriptor(const UiLoop* loop);
int UiLoop_nextTimeout(UiLoop* loop);
int UiLoop_dispatch(UiLoop* loop);
// Whether the calling thread is the one that dispatches the loop.
bool UiLoop_isUiThread(const UiLoop* loop);
