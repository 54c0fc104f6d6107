// The animation clock: start, stop, time, and the due channel over a one-shot
// engine timer. The clock's lock is never held while a callback runs or
// while an engine timer is cancelled (a cancel waits for a running firing,
// which may itself wait for the clock's lock): a start or stop marks the
// clock "changing" for that time, and a firing then does nothing.
#include "image/anim_timer.h"

#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/event.h"
#include "runtime/timer.h"

namespace {

// Lock held, clock running: the channel's timer at base tick + due.
ErrorNumber startTimer(AnimTimer* c, std::uint32_t due)
{
    c->absoluteDue = c->baseTick + due;
    if (c->state != AnimTimer_running || c->ctx == nullptr || c->ctx->mainQueue == nullptr)
        return Err_none;
    return EngineTimer_startAt(c->ctx, c->ctx->mainQueue, c->absoluteDue, AnimTimer_fire, c, &c->timerId);
}

// Takes the channel's timer id for a cancel outside the lock.
std::uint32_t takeTimer(AnimTimer* c)
{
    const std::uint32_t id = c->timerId;
    c->timerId = 0;
    return id;
}

void cancelTimer(AnimTimer* c, std::uint32_t id)
{
    if (id != 0 && c->ctx != nullptr && c->ctx->mainQueue != nullptr)
        EngineTimer_cancel(c->ctx->mainQueue, &id);
}

void tellState(AnimTimer* c, int oldState, int newState, std::uint64_t time)
{
    if (c->stateCallback != nullptr) {
        const AnimStateChange change{oldState, newState, time};
        c->stateCallback(c, c->stateData, &change);
    }
}

}  // namespace

ErrorNumber AnimTimer_create(EngineContext* ctx, AnimTimer** out)
{
    *out = nullptr;
    auto* c = static_cast<AnimTimer*>(Heap_calloc(1, sizeof(AnimTimer)));
    if (c == nullptr)
        return Err_outOfMemory;
    const ErrorNumber err = PalLock_init(ctx, &c->lock);
    if (err != Err_none) {
        Heap_free(c);
        return err;
    }
    c->ctx = ctx;
    c->baseTick = Pal_tickCount64();
    c->state = AnimTimer_stopped;
    c->channel = AnimChannel_idle;
    *out = c;
    return Err_none;
}

void AnimTimer_destroy(AnimTimer* clock)
{
    if (clock == nullptr)
        return;
    PalLock_enter(&clock->lock);
    const int old = clock->state;
    clock->state = AnimTimer_changing;
    const std::uint32_t id = takeTimer(clock);
    PalLock_leave(&clock->lock);
    cancelTimer(clock, id);
    clock->state = AnimTimer_destroyed;
    tellState(clock, old, AnimTimer_destroyed, 0);
    PalLock_destroy(&clock->lock);
    Heap_free(clock);
}

void AnimTimer_setDueCallback(AnimTimer* clock, AnimDueFn function, void* data)
{
    PalLockGuard guard(&clock->lock);
    clock->dueCallback = function;
    clock->dueData = data;
}

void AnimTimer_setStateCallback(AnimTimer* clock, AnimStateFn function, void* data)
{
    PalLockGuard guard(&clock->lock);
    clock->stateCallback = function;
    clock->stateData = data;
}

ErrorNumber AnimTimer_start(AnimTimer* clock)
{
    PalLock_enter(&clock->lock);
    if (clock->state != AnimTimer_stopped) {
        PalLock_leave(&clock->lock);
        return Err_none;
    }
    clock->baseTick = Pal_tickCount64();
    clock->state = AnimTimer_running;
    ErrorNumber err = Err_none;
    if (clock->channel == AnimChannel_armed)
        err = startTimer(clock, clock->due);
    const std::uint64_t base = clock->baseTick;
    PalLock_leave(&clock->lock);
    tellState(clock, AnimTimer_stopped, AnimTimer_running, base);
    return err;
}

void AnimTimer_stop(AnimTimer* clock)
{
    PalLock_enter(&clock->lock);
    if (clock->state != AnimTimer_running) {
        PalLock_leave(&clock->lock);
        return;
    }
    clock->state = AnimTimer_changing;
    const std::uint32_t id = clock->channel == AnimChannel_armed ? takeTimer(clock) : 0;
    PalLock_leave(&clock->lock);
    cancelTimer(clock, id);
    PalLock_enter(&clock->lock);
    clock->stoppedTime = 0;
    clock->channel = AnimChannel_idle;
    clock->due = 0;
    clock->state = AnimTimer_stopped;
    PalLock_leave(&clock->lock);
    tellState(clock, AnimTimer_running, AnimTimer_stopped, 0);
}

std::uint32_t AnimTimer_now(AnimTimer* clock)
{
    PalLockGuard guard(&clock->lock);
    if (clock->state == AnimTimer_running || clock->state == AnimTimer_changing)
        return static_cast<std::uint32_t>(Pal_tickCount64() - clock->baseTick);
    return clock->stoppedTime;
}

ErrorNumber AnimTimer_arm(AnimTimer* clock, std::uint32_t due)
{
    PalLockGuard guard(&clock->lock);
    switch (clock->channel) {
    case AnimChannel_idle:
        clock->channel = AnimChannel_armed;
        clock->due = due;
        return startTimer(clock, due);
    case AnimChannel_rearmPending:
        if (due < clock->pendingDue)
            clock->pendingDue = due;
        return Err_none;
    case AnimChannel_callbackRunning:
        clock->channel = AnimChannel_rearmPending;
        clock->pendingDue = due;
        return Err_none;
    default:  // armed: the earlier arming stands
        return Err_none;
    }
}

void AnimTimer_requestRearm(AnimTimer* clock, std::uint32_t due)
{
    PalLockGuard guard(&clock->lock);
    if (clock->channel == AnimChannel_rearmPending && clock->pendingDue < due)
        return;
    clock->channel = AnimChannel_rearmPending;
    clock->pendingDue = due;
}

void AnimTimer_fire(EngineContext*, void* data)
{
    auto* clock = static_cast<AnimTimer*>(data);
    PalLock_enter(&clock->lock);
    if (clock->state == AnimTimer_changing || clock->channel != AnimChannel_armed) {
        PalLock_leave(&clock->lock);
        return;
    }
    // The spent one-shot timer keeps its id while the callback runs, so that
    // AnimTimer_destroy on another thread cancels it and so waits for this
    // call to end before freeing the clock and its owner.
    const std::uint32_t firing = clock->timerId;
    clock->channel = AnimChannel_callbackRunning;
    const AnimDueFn fn = clock->dueCallback;
    void* fnData = clock->dueData;
    PalLock_leave(&clock->lock);
    if (fn != nullptr)
        fn(clock, fnData);
    PalLock_enter(&clock->lock);
    if (clock->timerId == firing)
        clock->timerId = 0;
    if (clock->channel == AnimChannel_rearmPending) {
        clock->channel = AnimChannel_armed;
        clock->due = clock->pendingDue;
        (void)startTimer(clock, clock->due);
    } else if (clock->channel == AnimChannel_callbackRunning) {
        clock->channel = AnimChannel_idle;
    }
    PalLock_leave(&clock->lock);
}
