// Engine timers: millisecond timers kept per event queue and fired on the UI
// thread from the one window timer (id 633, every 41 ms) bound to the
// engine's main queue. Due times are 64-bit monotonic milliseconds of the
// queue's clock (Pal_tickCount64 unless a test sets another with
// EngineTimer_setClock), so timers keep working however long the engine runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct EventQueue;
struct UiLoop;

// Block passed to a state callback; the callback may change data, period
// and repeat, and the timer takes the changed values.
struct EngineTimerState {
    std::uint32_t id;
    void* data;
    std::uint32_t period;
    int repeat;
};

using EngineTimerStateFn = void (*)(EngineContext* ctx, EngineTimerState* state);
using EngineTimerFn = void (*)(EngineContext* ctx, void* data);

struct EngineTimer {
    EngineTimerStateFn stateFunction;  // used when stateCallback is 1
    EngineTimerFn function;            // used when stateCallback is 0
    std::uint32_t id;
    void* data;
    std::uint64_t due;                 // Pal_tickCount64 of the next firing
    std::uint32_t period;              // ms between firings, also the first delay
    int repeat;
    std::atomic<int> suspended;
    int stateCallback;
    std::atomic<int> removed;          // freed by its remover outside a pass, else at the pass's end
    EngineTimer* next;
    PalLock lock;                      // held while the callback runs and flags change
    EngineTimer* chain;                // link of one firing pass's due chain
    int pins;                          // callers waiting on lock (list lock guards it)
};

// The timer list inside every EventQueue.
struct EngineTimerList {
    EngineTimer* head;
    bool firing;                       // a firing pass runs
    PalLock lock;
    std::uint64_t nextDue;
    bool armed;                        // some live, unsuspended timer waits
    std::uint32_t nextId;              // the id counter, from 1
    std::atomic<std::uint64_t (*)()> clock;  // EngineTimer_setClock's; null: Pal_tickCount64
};

// Window-timer binding of an engine (ctx->timerBinding).
struct EngineTimerBinding {
    EngineContext* owner;
    EventQueue* queue;                 // whose list the window timer fires
    UiLoop* loop;                      // the UI thread's loop
};

constexpr std::uint32_t EngineTimer_windowTimerId = 633;
constexpr std::uint32_t EngineTimer_windowPeriod = 41;

// Values of a timer being added.
struct EngineTimerValues {
    EngineTimerStateFn stateFunction;
    EngineTimerFn function;
    void* data;
    std::uint64_t due;
    std::uint32_t period;
    int repeat;
    int stateCallback;
};

// A timer firing delay ms from now, then every delay ms when repeat is set,
// called as function(ctx, &state). Its id goes to *id. On a closing queue
// nothing is added and *id is untouched (0 returned). 1 when out of memory.
[[nodiscard]] ErrorNumber EngineTimer_start(EngineContext* ctx, EventQueue* queue, std::uint32_t delay, int repeat,
                                            EngineTimerStateFn function, void* data, std::uint32_t* id);
// The same with a plain callback function(ctx, data), no id (cancel it with
// EngineTimer_cancelMatching) and no test of closing.
[[nodiscard]] ErrorNumber EngineTimer_startUntracked(EngineContext* ctx, EventQueue* queue, std::uint32_t delay,
                                                     int repeat, EngineTimerFn function, void* data);
// A one-shot timer at the absolute Pal_tickCount64 tick dueTick, called as
// function(ctx, data).
[[nodiscard]] ErrorNumber EngineTimer_startAt(EngineContext* ctx, EventQueue* queue, std::uint64_t dueTick,
                                              EngineTimerFn function, void* data, std::uint32_t* id);
// The common step of the three: adds a timer with the values (due is an
// absolute tick) to the list, arming the list unless a firing pass runs, and
// stores its id when asked. 1 when out of memory, or the lock's error.
[[nodiscard]] ErrorNumber EngineTimer_add(EngineContext* ctx, EngineTimerList* list, const EngineTimerValues* values,
                                          std::uint32_t* id);
// Marks the live timer *id removed and sets *id to 0. A running call of the
// timer on the UI thread ends before this returns (unless called from it);
// it is not called again. Null queue or id 0: nothing.
void EngineTimer_cancel(EventQueue* queue, std::uint32_t* id);
// Marks removed the first live plain timer with these values; 13 when none.
ErrorNumber EngineTimer_cancelMatching(EventQueue* queue, std::uint32_t period, int repeat, EngineTimerFn function,
                                       void* data);
// Suspend or resume the live timer id; 13 when none (null queue or id 0: 0).
// A resumed timer that is due fires at the next tick.
ErrorNumber EngineTimer_suspend(EventQueue* queue, std::uint32_t id);
ErrorNumber EngineTimer_resume(EventQueue* queue, std::uint32_t id);

// Binds queue's timer list to window timer 633 on ctx->uiLoop (every 41 ms).
// 0x2000 when it runs already, 16 when ctx has no UI loop, 1 when out of
// memory.
[[nodiscard]] ErrorNumber EngineTimer_startWindowTimer(EngineContext* ctx, EventQueue* queue);
// Kills window timer 633 (a running tick ends first unless called from it)
// and unbinds the list. 0x2001 when it does not run.
ErrorNumber EngineTimer_stopWindowTimer(EngineContext* ctx);
// Stops the window timer when it is bound to queue (a queue being destroyed);
// safe on any thread.
void EngineTimer_unbindQueue(EngineContext* ctx, EventQueue* queue);
// One tick of the window timer (UI thread): fires the bound list when it is
// armed and due.
void EngineTimer_proc(void* binding, std::uint32_t timerId);
// A firing pass over list at tick now: calls every due timer, earliest
// first, then re-arms the list.
void EngineTimer_fireDue(EngineContext* ctx, EngineTimerList* list, std::uint64_t now);

// The time of queue's timers in milliseconds: the clock EngineTimer_setClock
// gave it, else (and for a null queue) Pal_tickCount64. Timers started
// with a delay, the window timer's test of what is due and the clocks of
// animated images (on the main queue) read it.
std::uint64_t EngineTimer_now(const EventQueue* queue);
// Puts queue's timers on clock, a monotonic millisecond clock that a test
// moves by hand so that what the timers do never depends on how fast the
// machine runs (null: Pal_tickCount64 again). It should start at or after
// EngineTimer_now(queue). Timers still fire only from the window timer (or
// EngineTimer_proc called on the UI thread).
void EngineTimer_setClock(EventQueue* queue, std::uint64_t (*clock)());

// Timer-list set-up and end for the event queue.
[[nodiscard]] ErrorNumber EngineTimer_initList(EngineContext* ctx, EngineTimerList* list);
// Frees every timer record; the list must no longer be bound.
void EngineTimer_finalList(EngineTimerList* list);
