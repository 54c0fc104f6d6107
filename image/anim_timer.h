// The animation clock of an animated image: a clock that runs and stops (its
// time in milliseconds counts only while it runs) with one due channel, a
// one-shot engine timer on the main event queue that calls the due callback
// on the UI thread when the clock reaches a due time.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct AnimTimer;

enum AnimTimerState : int {
    AnimTimer_stopped = 0,
    AnimTimer_running = 1,
    AnimTimer_changing = 3,  // a start or stop in progress
    AnimTimer_destroyed = 4,
};

// The due channel's states.
enum AnimChannelState : int {
    AnimChannel_idle = 0,
    AnimChannel_armed = 1,
    AnimChannel_rearmPending = 2,  // armed again once the callback returns
    AnimChannel_callbackRunning = 3,
};

// Told to the state callback: the old and new state and a time word (the new
// base tick when starting, the stopped time when stopping).
struct AnimStateChange {
    int oldState;
    int newState;
    std::uint64_t time;
};

using AnimDueFn = void (*)(AnimTimer* clock, void* data);
using AnimStateFn = void (*)(AnimTimer* clock, void* data, const AnimStateChange* change);

struct AnimTimer {
    EngineContext* ctx;
    PalLock lock;
    std::uint64_t baseTick;     // engine timer tick (EngineTimer_now) at which clock time 0 lies
    std::uint32_t stoppedTime;  // the time told while not running
    int state;
    // The due channel.
    int channel;
    std::uint32_t timerId;  // 0: no engine timer
    std::uint64_t absoluteDue;
    std::uint32_t due;
    std::uint32_t pendingDue;
    AnimDueFn dueCallback;
    void* dueData;
    AnimStateFn stateCallback;
    void* stateData;
};

// A stopped clock at time 0 with an idle channel. 1 out of memory, or the lock's error.
[[nodiscard]] ErrorNumber AnimTimer_create(EngineContext* ctx, AnimTimer** out);
// Cancels an armed timer (a running due callback ends first unless this is
// called from it), tells the state callback and frees the clock. Null ignored.
void AnimTimer_destroy(AnimTimer* clock);
void AnimTimer_setDueCallback(AnimTimer* clock, AnimDueFn function, void* data);
void AnimTimer_setStateCallback(AnimTimer* clock, AnimStateFn function, void* data);
// From stopped: the clock runs from time 0 on and an armed channel gets its
// timer. Anything else: nothing. The timer's error is returned.
[[nodiscard]] ErrorNumber AnimTimer_start(AnimTimer* clock);
// Only from running: the timer is cancelled, the channel idles, time 0.
void AnimTimer_stop(AnimTimer* clock);
// The clock's time in milliseconds.
std::uint32_t AnimTimer_now(AnimTimer* clock);
// Asks for the due callback at clock time due. An armed channel keeps its
// earlier arming; during the callback the arming waits until it returns.
[[nodiscard]] ErrorNumber AnimTimer_arm(AnimTimer* clock, std::uint32_t due);
// From inside the due callback: arm again at due once it returns (the
// earlier of two requests wins).
void AnimTimer_requestRearm(AnimTimer* clock, std::uint32_t due);
// The engine timer's callback (UI thread); data is the clock.
void AnimTimer_fire(EngineContext* ctx, void* data);
