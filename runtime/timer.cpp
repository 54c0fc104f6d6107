// Engine timers: per-queue timer lists, the firing pass on the UI thread,
// and the binding of the main queue's list to window timer 633.
#include "runtime/timer.h"

#include <mutex>

#include <new>

#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"


// Guards the window-timer binding word of every engine: queues of documents
// are destroyed on workers while the engine's teardown may unbind it.
static std::mutex g_bindingLock;

namespace {

bool live(const EngineTimer* t)
{
    return t->removed.load(std::memory_order_acquire) == 0;
}

bool waiting(const EngineTimer* t)
{
    return live(t) && t->suspended.load(std::memory_order_acquire) == 0;
}

void freeTimer(EngineTimer* t)
{
    PalLock_destroy(&t->lock);
    t->~EngineTimer();
    Heap_free(t);
}

// Finds the first live timer that matches and pins it (list lock held), so
// that its record outlives the wait for its own lock.
template <class Match>
EngineTimer* pinFirst(EngineTimerList* list, Match match)
{
    PalLockGuard guard(&list->lock);
    for (EngineTimer* t = list->head; t != nullptr; t = t->next) {
        if (live(t) && match(t)) {
            t->pins++;
            return t;
        }
    }
    return nullptr;
}

void unpin(EngineTimerList* list, EngineTimer* t)
{
    PalLockGuard guard(&list->lock);
    t->pins--;
}

// Takes t out of the list (list lock held).
void unlink(EngineTimerList* list, EngineTimer* t)
{
    for (EngineTimer** at = &list->head; *at != nullptr; at = &(*at)->next) {
        if (*at == t) {
            *at = t->next;
            return;
        }
    }
}

// Marks a pinned timer removed under its own lock: a call in progress on
// the UI thread ends first. Outside a firing pass and with no other pin the
// record goes at once, so a list that no pass visits does not keep it.
void removePinned(EngineTimerList* list, EngineTimer* t)
{
    PalLock_enter(&t->lock);
    t->removed.store(1, std::memory_order_release);
    PalLock_leave(&t->lock);
    PalLock_enter(&list->lock);
    const bool freeIt = --t->pins == 0 && !list->firing;
    if (freeIt)
        unlink(list, t);
    PalLock_leave(&list->lock);
    if (freeIt)
        freeTimer(t);
}

// Stores the list's next wake-up (list lock held).
void arm(EngineTimerList* list, bool armed, std::uint64_t nextDue)
{
    list->armed = armed;
    list->nextDue = nextDue;
}

ErrorNumber startCommon(EngineContext* ctx, EventQueue* queue, EngineTimerValues* values, std::uint32_t* id)
{
    if (queue == nullptr)
        return Err_nullArgument;
    return EngineTimer_add(ctx, &queue->timers, values, id);
}

}  // namespace

ErrorNumber EngineTimer_initList(EngineContext* ctx, EngineTimerList* list)
{
    list->head = nullptr;
    list->firing = false;
    list->nextDue = 0;
    list->armed = false;
    list->nextId = 1;
    list->clock.store(nullptr, std::memory_order_relaxed);
    return PalLock_init(ctx, &list->lock);
}

void EngineTimer_finalList(EngineTimerList* list)
{
    while (list->head != nullptr) {
        EngineTimer* t = list->head;
        list->head = t->next;
        freeTimer(t);
    }
    PalLock_destroy(&list->lock);
}

ErrorNumber EngineTimer_add(EngineContext* ctx, EngineTimerList* list, const EngineTimerValues* values,
                            std::uint32_t* id)
{
    if (list == nullptr || values == nullptr)
        return Err_nullArgument;
    void* block = Heap_calloc(1, sizeof(EngineTimer));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* t = new (block) EngineTimer{};
    ErrorNumber err = PalLock_init(ctx, &t->lock);
    if (err != 0) {
        t->~EngineTimer();
        Heap_free(block);
        return err;
    }
    t->stateFunction = values->stateFunction;
    t->function = values->function;
    t->data = values->data;
    t->due = values->due;
    t->period = values->period;
    t->repeat = values->repeat;
    t->stateCallback = values->stateCallback;

    PalLockGuard guard(&list->lock);
    t->id = list->nextId++;
    if (list->nextId == 0)
        list->nextId = 1;
    EngineTimer** at = &list->head;
    // While a pass runs, due ticks are being rewritten and the pass arms
    // the list at its end; otherwise the earliest due tick is the next wake.
    std::uint64_t earliest = t->due;
    for (; *at != nullptr; at = &(*at)->next) {
        if (!list->firing && waiting(*at) && (*at)->due < earliest)
            earliest = (*at)->due;
    }
    *at = t;
    if (!list->firing)
        arm(list, true, earliest);
    if (id != nullptr)
        *id = t->id;
    return 0;
}

ErrorNumber EngineTimer_start(EngineContext* ctx, EventQueue* queue, std::uint32_t delay, int repeat,
                              EngineTimerStateFn function, void* data, std::uint32_t* id)
{
    if (queue == nullptr || function == nullptr)
        return Err_nullArgument;
    PalLock_enter(&queue->lock);
    bool closing = queue->closing;
    PalLock_leave(&queue->lock);
    if (closing)
        return 0;
    std::uint64_t now = EngineTimer_now(queue);
    EngineTimerValues values{.stateFunction = function,
                             .function = nullptr,
                             .data = data,
                             .due = now + delay,
                             .period = delay,
                             .repeat = repeat,
                             .stateCallback = 1};
    return startCommon(ctx, queue, &values, id);
}

ErrorNumber EngineTimer_startUntracked(EngineContext* ctx, EventQueue* queue, std::uint32_t delay, int repeat,
                                       EngineTimerFn function, void* data)
{
    if (function == nullptr)
        return Err_nullArgument;
    std::uint64_t now = EngineTimer_now(queue);
    EngineTimerValues values{.stateFunction = nullptr,
                             .function = function,
                             .data = data,
                             .due = now + delay,
                             .period = delay,
                             .repeat = repeat,
                             .stateCallback = 0};
    return startCommon(ctx, queue, &values, nullptr);
}

ErrorNumber EngineTimer_startAt(EngineContext* ctx, EventQueue* queue, std::uint64_t dueTick, EngineTimerFn function,
                                void* data, std::uint32_t* id)
{
    if (function == nullptr)
        return Err_nullArgument;
    EngineTimerValues values{.stateFunction = nullptr,
                             .function = function,
                             .data = data,
                             .due = dueTick,
                             .period = 0,
                             .repeat = 0,
                             .stateCallback = 0};
    return startCommon(ctx, queue, &values, id);
}

void EngineTimer_cancel(EventQueue* queue, std::uint32_t* id)
{
    if (id == nullptr || queue == nullptr || *id == 0)
        return;
    std::uint32_t wanted = *id;
    EngineTimer* t = pinFirst(&queue->timers, [wanted](const EngineTimer* x) { return x->id == wanted; });
    if (t != nullptr)
        removePinned(&queue->timers, t);
    *id = 0;
}

ErrorNumber EngineTimer_cancelMatching(EventQueue* queue, std::uint32_t period, int repeat, EngineTimerFn function,
                                       void* data)
{
    if (queue == nullptr)
        return 0;
    // Only plain timers match; their period, repeat and data never change.
    EngineTimer* t = pinFirst(&queue->timers, [&](const EngineTimer* x) {
        return x->stateCallback == 0 && x->function == function && x->data == data && x->period == period &&
               x->repeat == repeat;
    });
    if (t == nullptr)
        return Err_noSuchEntry;
    removePinned(&queue->timers, t);
    return 0;
}

ErrorNumber EngineTimer_suspend(EventQueue* queue, std::uint32_t id)
{
    if (queue == nullptr || id == 0)
        return 0;
    EngineTimer* t = pinFirst(&queue->timers, [id](const EngineTimer* x) { return x->id == id; });
    if (t == nullptr)
        return Err_noSuchEntry;
    PalLock_enter(&t->lock);
    t->suspended.store(1, std::memory_order_release);
    PalLock_leave(&t->lock);
    unpin(&queue->timers, t);
    return 0;
}

ErrorNumber EngineTimer_resume(EventQueue* queue, std::uint32_t id)
{
    if (queue == nullptr || id == 0)
        return 0;
    EngineTimerList* list = &queue->timers;
    EngineTimer* t = pinFirst(list, [id](const EngineTimer* x) { return x->id == id; });
    if (t == nullptr)
        return Err_noSuchEntry;
    PalLock_enter(&t->lock);
    t->suspended.store(0, std::memory_order_release);
    PalLock_leave(&t->lock);
    // The last pass may have found nothing waiting and left the list unarmed:
    // without arming it here the resumed timer would never fire.
    PalLock_enter(&list->lock);
    t->pins--;
    if (!list->firing && live(t) && (!list->armed || t->due < list->nextDue))
        arm(list, true, t->due);
    PalLock_leave(&list->lock);
    return 0;
}

void EngineTimer_fireDue(EngineContext* ctx, EngineTimerList* list, std::uint64_t now)
{
    // Collect the due timers, earliest first; equal ticks go before the ones
    // already collected, so they fire in the reverse of list order.
    EngineTimer* chain = nullptr;
    PalLock_enter(&list->lock);
    list->firing = true;
    for (EngineTimer** at = &list->head; *at != nullptr;) {
        EngineTimer* t = *at;
        if (!live(t) && t->pins == 0) {
            *at = t->next;
            freeTimer(t);
            continue;
        }
        if (waiting(t) && t->due <= now) {
            EngineTimer** link = &chain;
            while (*link != nullptr && (*link)->due < t->due)
                link = &(*link)->chain;
            t->chain = *link;
            *link = t;
        }
        at = &t->next;
    }
    PalLock_leave(&list->lock);

    // While a pass runs, records are freed only by the pass, so the chain
    // stays valid.
    for (EngineTimer* t = chain; t != nullptr; t = t->chain) {
        PalLockGuard guard(&t->lock);
        if (!live(t))
            continue;
        if (t->stateCallback != 0) {
            EngineTimerState state{t->id, t->data, t->period, t->repeat};
            t->stateFunction(ctx, &state);
            t->data = state.data;
            t->repeat = state.repeat;
            if (state.period != t->period) {
                t->period = state.period;
                t->due = now;
            }
        } else {
            t->function(ctx, t->data);
        }
        // Advancing from the previous due tick keeps a repeating timer's
        // phase after a late pass.
        if (t->repeat != 0)
            t->due += t->period;
        else
            t->removed.store(1, std::memory_order_release);
    }

    // The timers that fired their last time, and those removed during the
    // pass, go now.
    PalLock_enter(&list->lock);
    list->firing = false;
    bool any = false;
    std::uint64_t next = 0;
    for (EngineTimer** at = &list->head; *at != nullptr;) {
        EngineTimer* t = *at;
        if (!live(t) && t->pins == 0) {
            *at = t->next;
            freeTimer(t);
            continue;
        }
        if (waiting(t) && (!any || t->due < next)) {
            next = t->due;
            any = true;
        }
        at = &t->next;
    }
    arm(list, any, any ? next : now);
    PalLock_leave(&list->lock);
}

std::uint64_t EngineTimer_now(const EventQueue* queue)
{
    std::uint64_t (*clock)() = queue != nullptr ? queue->timers.clock.load(std::memory_order_acquire) : nullptr;
    return clock != nullptr ? clock() : Pal_tickCount64();
}

void EngineTimer_setClock(EventQueue* queue, std::uint64_t (*clock)())
{
    if (queue != nullptr)
        queue->timers.clock.store(clock, std::memory_order_release);
}

// ---------------------------------------------------------------- window timer

void EngineTimer_proc(void* argument, std::uint32_t)
{
    auto* binding = static_cast<EngineTimerBinding*>(argument);
    EngineTimerList* list = &binding->queue->timers;
    std::uint64_t now = EngineTimer_now(binding->queue);
    PalLock_enter(&list->lock);
    bool due = list->armed && now >= list->nextDue;
    PalLock_leave(&list->lock);
    if (due)
        EngineTimer_fireDue(binding->owner, list, now);
}

ErrorNumber EngineTimer_startWindowTimer(EngineContext* ctx, EventQueue* queue)
{
    if (ctx == nullptr || queue == nullptr)
        return Err_nullArgument;
    std::lock_guard<std::mutex> guard(g_bindingLock);
    if (ctx->timerBinding != nullptr)
        return Err_timerRunning;
    if (ctx->uiLoop == nullptr)
        return Err_nullArgument;
    auto* binding = static_cast<EngineTimerBinding*>(Heap_calloc(1, sizeof(EngineTimerBinding)));
    if (binding == nullptr)
        return Err_outOfMemory;
    binding->owner = ctx;
    binding->queue = queue;
    binding->loop = ctx->uiLoop;
    ctx->timerBinding = binding;
    ErrorNumber err = UiLoop_setTimer(binding->loop, EngineTimer_windowTimerId, EngineTimer_windowPeriod,
                                      EngineTimer_proc, binding);
    if (err != 0) {
        ctx->timerBinding = nullptr;
        Heap_free(binding);
    }
    return err;
}

namespace {

// Kills the window timer of a binding that was taken off its engine.
void unbind(EngineTimerBinding* binding)
{
    (void)UiLoop_killTimer(binding->loop, EngineTimer_windowTimerId);
    Heap_free(binding);
}

}  // namespace

ErrorNumber EngineTimer_stopWindowTimer(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_timerStopped;
    EngineTimerBinding* binding;
    {
        std::lock_guard<std::mutex> guard(g_bindingLock);
        binding = ctx->timerBinding;
        ctx->timerBinding = nullptr;
    }
    if (binding == nullptr)
        return Err_timerStopped;
    unbind(binding);
    return 0;
}

void EngineTimer_unbindQueue(EngineContext* ctx, EventQueue* queue)
{
    if (ctx == nullptr)
        return;
    EngineTimerBinding* binding = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_bindingLock);
        if (ctx->timerBinding != nullptr && ctx->timerBinding->queue == queue) {
            binding = ctx->timerBinding;
            ctx->timerBinding = nullptr;
        }
    }
    if (binding != nullptr)
        unbind(binding);
}
