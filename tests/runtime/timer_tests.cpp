// Engine timers: firing order and phase, state callbacks, cancellation,
// suspension, 64-bit due ticks, and the window timer on a UI loop thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/pal.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/timer.h"

namespace {

// Shared record of one test's firings. pass() sets now before it runs the timers, and plainFire()
// copies it into each entry, so an entry holds the simulated tick of its pass and not a clock
// reading.
struct Log {
    std::vector<std::pair<char, std::uint64_t>> fired;  // (timer, tick of the pass)
    std::uint64_t now = 0;
};

// The data pointer of a plain timer. The engine gets only its address, so a Tagged and its Log
// must outlive the last pass that can fire the timer; the tests keep both as locals of the test
// body.
struct Tagged {
    Log* log;
    char tag;
};

void plainFire(EngineContext*, void* data)
{
    auto* t = static_cast<Tagged*>(data);
    t->log->fired.emplace_back(t->tag, t->log->now);
}

class TimerTest : public ::testing::Test {
protected:
    // The queue is created for its owner to drain, and these tests call EngineTimer_fireDue
    // themselves, so time moves only by the ticks they pass in.
    void SetUp() override { ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u); }
    void TearDown() override { EventQueue_destroy(queue); }

    // A plain timer due at `due`, repeating every period when repeat is set.
    std::uint32_t add(Tagged* tag, std::uint64_t due, std::uint32_t period, int repeat)
    {
        // Fills the plain half of the values: function is set, stateFunction is null and
        // stateCallback is 0. The due tick is absolute, while EngineTimer_start takes only a
        // period and counts from the current tick.
        EngineTimerValues v{.stateFunction = nullptr,
                            .function = plainFire,
                            .data = tag,
                            .due = due,
                            .period = period,
                            .repeat = repeat,
                            .stateCallback = 0};
        std::uint32_t id = 0;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns the id.
        EXPECT_EQ(EngineTimer_add(&ctx, &queue->timers, &v, &id), 0u);
        return id;
    }

    void pass(Log* log, std::uint64_t now)
    {
        // Must come before fireDue: plainFire reads now during the call, and a stale value would
        // log the firing under the previous pass.
        log->now = now;
        EngineTimer_fireDue(&ctx, &queue->timers, now);
    }

    EngineContext ctx;
    EventQueue* queue = nullptr;
};

}  // namespace

TEST_F(TimerTest, ARepeatingTimerKeepsItsPhaseAfterALateTick)
{
    Log log;
    Tagged r{&log, 'r'};
    const std::uint64_t t0 = 1'000'000;
    // Due ticks go up by whole periods from t0 + 1000, however late a pass is. The pass at 1350
    // therefore leaves 2000 as the next due tick, and the one at 5500 handles the firing due at
    // 3000 and leaves 4000.
    add(&r, t0 + 1000, 1000, 1);
    pass(&log, t0 + 999);   // not yet
    pass(&log, t0 + 1350);  // late: fires once
    pass(&log, t0 + 1999);  // the next firing stays at t0 + 2000, not 2350
    pass(&log, t0 + 2000);
    pass(&log, t0 + 5500);  // very late: once per pass, due t0 + 4000 (still past)
    pass(&log, t0 + 5541);  // so it catches up one firing per tick: due t0 + 5000
    pass(&log, t0 + 5582);  // due t0 + 6000
    pass(&log, t0 + 5999);  // back in phase: nothing
    pass(&log, t0 + 6000);
    std::vector<std::uint64_t> ticks;
    for (auto& f : log.fired)
        ticks.push_back(f.second - t0);
    // Offsets from t0. 999, 1999 and 5999 are absent because each lies one tick before a due tick.
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{1350, 2000, 5500, 5541, 5582, 6000}));
    EXPECT_TRUE(queue->timers.armed);
    EXPECT_EQ(queue->timers.nextDue, t0 + 7000);
}

TEST_F(TimerTest, DueTimersFireEarliestFirstAndEqualTicksInReverseOrder)
{
    Log log;
    Tagged a{&log, 'a'}, b{&log, 'b'}, c{&log, 'c'}, d{&log, 'd'};
    add(&a, 500, 100, 0);
    add(&b, 400, 100, 0);
    add(&c, 500, 100, 0);
    add(&d, 900, 100, 0);
    // nextDue is the earliest due tick in the list, here that of b, although b was added second.
    EXPECT_EQ(queue->timers.nextDue, 400u);
    pass(&log, 600);
    std::string order;
    for (auto& f : log.fired)
        order += f.first;
    // b comes first with 400. a and c share 500 and the later added c goes before a. d, due at
    // 900, is not reached by the pass at 600 and becomes nextDue.
    EXPECT_EQ(order, "bca");
    EXPECT_EQ(queue->timers.nextDue, 900u);
    pass(&log, 900);
    pass(&log, 2000);  // one-shots do not come back
    EXPECT_EQ(log.fired.size(), 4u);
    EXPECT_FALSE(queue->timers.armed);
}

TEST_F(TimerTest, DueTicksBeyondThirtyTwoBitsStillWork)
{
    // A 32-bit millisecond tick would have wrapped long before this.
    Log log;
    Tagged a{&log, 'a'};
    // 4294967296 + 5000. If the due tick were cut to its low 32 bits it would read 5000, and the
    // pass at late - 1 would already fire it.
    const std::uint64_t late = (std::uint64_t{1} << 32) + 5000;
    add(&a, late, 40, 1);
    pass(&log, late - 1);
    EXPECT_TRUE(log.fired.empty());
    pass(&log, late);
    pass(&log, late + 40);
    EXPECT_EQ(log.fired.size(), 2u);
}

namespace {

// Script and record for stateFire: the test sets fields between passes to choose what the next
// call does. queue is needed only when cancelId is set.
struct StateLog {
    int calls = 0;
    std::uint32_t newPeriod = 0;  // set once, then cleared
    int stopAfter = 0;
    std::uint32_t* cancelId = nullptr;
    EventQueue* queue = nullptr;
};

// Changes the timer from inside its own callback. Period and repeat are written into the state
// that the engine passes in, and the engine reads them back after the call. Cancelling goes
// through the queue instead and zeroes the id that cancelId points to.
void stateFire(EngineContext*, EngineTimerState* state)
{
    auto* s = static_cast<StateLog*>(state->data);
    s->calls++;
    if (s->newPeriod != 0) {
        state->period = s->newPeriod;
        s->newPeriod = 0;
    }
    if (s->stopAfter != 0 && s->calls == s->stopAfter)
        state->repeat = 0;
    if (s->cancelId != nullptr)
        EngineTimer_cancel(s->queue, s->cancelId);
}

}  // namespace

TEST_F(TimerTest, StateCallbacksChangePeriodAndRepeat)
{
    StateLog s;
    std::uint32_t id = 0;
    ASSERT_EQ(EngineTimer_start(&ctx, queue, 1000, 1, stateFire, &s, &id), 0u);
    EXPECT_NE(id, 0u);
    // EngineTimer_start counts from the real tick count, which the test does not know. Taking the
    // period off nextDue gives the start tick, and all later passes are simulated relative to it.
    std::uint64_t start = queue->timers.nextDue - 1000;
    s.newPeriod = 200;
    // 100 ticks late on purpose. With an unchanged period the next due tick would count from the
    // old due tick; with the new period of 200 it counts from the pass, so 1100 + 200 = 1300.
    EngineTimer_fireDue(&ctx, &queue->timers, start + 1100);
    EXPECT_EQ(s.calls, 1);
    // The changed period counts from the call: next at +1300, not +1200.
    EXPECT_EQ(queue->timers.nextDue, start + 1300);
    // calls is already 1, so the second call is the one that clears repeat.
    s.stopAfter = 2;
    EngineTimer_fireDue(&ctx, &queue->timers, start + 1300);
    EXPECT_EQ(s.calls, 2);
    EXPECT_FALSE(queue->timers.armed);  // repeat cleared: it was one-shot
    EngineTimer_fireDue(&ctx, &queue->timers, start + 5000);
    EXPECT_EQ(s.calls, 2);
}

TEST_F(TimerTest, CancellingFromTheCallbackStopsTheTimer)
{
    StateLog s;
    std::uint32_t id = 0;
    ASSERT_EQ(EngineTimer_start(&ctx, queue, 10, 1, stateFire, &s, &id), 0u);
    // Set only after the start, because the id to cancel does not exist before it. The callback
    // then zeroes this same local, which the check on id below relies on.
    s.cancelId = &id;
    s.queue = queue;
    std::uint64_t now = queue->timers.nextDue;
    EngineTimer_fireDue(&ctx, &queue->timers, now);
    EXPECT_EQ(id, 0u);
    // The timer was cancelled while its own callback ran, so its entry could not go at that
    // moment. This pass must not call it again and takes the entry off the list.
    EngineTimer_fireDue(&ctx, &queue->timers, now + 100);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(queue->timers.head, nullptr);  // freed by the next pass
}

TEST_F(TimerTest, CancelledAndSpentTimersLeaveTheListAtOnce)
{
    Log log;
    Tagged a{&log, 'a'};
    Tagged b{&log, 'b'};
    // A one-shot may have period 0, as nothing is scheduled after its single firing.
    add(&a, 100, 0, 0);
    std::uint32_t idB = add(&b, 100, 100, 1);
    // Cancelled outside a pass: gone without waiting for one.
    EngineTimer_cancel(queue, &idB);
    // The order of checks matters: head must exist before its next is read, and a null next proves
    // that only a is left.
    ASSERT_NE(queue->timers.head, nullptr);
    EXPECT_EQ(queue->timers.head->next, nullptr);
    // Fired its last time: gone at the end of its pass.
    pass(&log, 150);
    EXPECT_EQ(log.fired.size(), 1u);
    EXPECT_EQ(queue->timers.head, nullptr);
}

TEST_F(TimerTest, CancelSuspendResumeAndClosing)
{
    Log log;
    Tagged a{&log, 'a'};
    std::uint32_t id = add(&a, 100, 100, 1);
    // A suspended timer stays in the list but does not count towards arming: the pass at 150 is
    // beyond its due tick of 100, fires nothing and leaves the list unarmed.
    EXPECT_EQ(EngineTimer_suspend(queue, id), 0u);
    pass(&log, 150);
    EXPECT_TRUE(log.fired.empty());
    EXPECT_FALSE(queue->timers.armed);
    // Resuming arms the list again so the timer fires at the next tick.
    EXPECT_EQ(EngineTimer_resume(queue, id), 0u);
    EXPECT_TRUE(queue->timers.armed);
    // The due tick is still the original 100. It is already past, so the pass at 160 fires the
    // timer once.
    EXPECT_EQ(queue->timers.nextDue, 100u);
    pass(&log, 160);
    EXPECT_EQ(log.fired.size(), 1u);

    // Matching compares repeat as well as period, function and data. The timer repeats, so asking
    // for a one-shot finds nothing and leaves it in place for the next line to cancel.
    EXPECT_EQ(EngineTimer_cancelMatching(queue, 100, 0, plainFire, &a), Err_noSuchEntry);
    EXPECT_EQ(EngineTimer_cancelMatching(queue, 100, 1, plainFire, &a), 0u);
    EXPECT_EQ(EngineTimer_suspend(queue, id), Err_noSuchEntry);
    EXPECT_EQ(EngineTimer_resume(queue, id), Err_noSuchEntry);
    // Works on a copy so that id keeps its value. Cancelling a timer that is already gone still
    // zeroes the caller's id.
    std::uint32_t gone = id;
    EngineTimer_cancel(queue, &gone);
    EXPECT_EQ(gone, 0u);
    // A null queue or an id of 0 is accepted as nothing to do, unlike an unknown id, which reports
    // Err_noSuchEntry.
    EXPECT_EQ(EngineTimer_suspend(nullptr, id), 0u);
    EXPECT_EQ(EngineTimer_suspend(queue, 0), 0u);

    EventQueue_close(queue);
    std::uint32_t untouched = 77;
    StateLog s;
    // On a closed queue the start reports success but adds no timer, so the id variable keeps its
    // 77. A caller cannot tell from the result alone that nothing will fire.
    EXPECT_EQ(EngineTimer_start(&ctx, queue, 10, 0, stateFire, &s, &untouched), 0u);
    EXPECT_EQ(untouched, 77u);
}

TEST(WindowTimer, FiresEngineTimersOnTheUiLoopThread)
{
    EngineContext ctx;
    ASSERT_EQ(UiLoop_create(&ctx, &ctx.uiLoop), 0u);
    EventQueue* queue = nullptr;
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    ctx.mainQueue = queue;
    EXPECT_EQ(EngineTimer_startWindowTimer(&ctx, queue), 0u);
    // A context holds one window timer at a time; the second start is refused and the first keeps
    // running.
    EXPECT_EQ(EngineTimer_startWindowTimer(&ctx, queue), Err_timerRunning);

    // Written on the loop thread and read on the test thread. calls and onLoopThread are atomic
    // because they are read while the loop runs; firstAt is plain, so it is read only after the
    // join.
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<bool> onLoopThread{true};
        std::thread::id loopThread;
        std::uint64_t firstAt = 0;
    } seen;
    std::thread loop([&] {
        seen.loopThread = std::this_thread::get_id();
        UiLoop_run(ctx.uiLoop);
    });
    auto fire = [](EngineContext* c, void* data) {
        auto* s = static_cast<Seen*>(data);
        // Only the first call records the time. It does so before calls goes up.
        if (s->calls.load() == 0)
            s->firstAt = Pal_tickCount64();
        if (!UiLoop_isUiThread(c->uiLoop))
            s->onLoopThread = false;
        s->calls++;
    };
    // Taken before the start, so the timer's own start tick cannot be earlier and firstAt has to
    // be at least started + 100.
    std::uint64_t started = Pal_tickCount64();
    ASSERT_EQ(EngineTimer_startUntracked(&ctx, queue, 100, 1, fire, &seen), 0u);
    // An upper limit for slow machines. Three firings of a 100 ms timer normally need about 300
    // ms, and the loop ends as soon as they are counted.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.calls.load() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The untracked start gave no id, so the timer is found again by the same period, repeat flag,
    // function and data it was started with.
    EXPECT_EQ(EngineTimer_cancelMatching(queue, 100, 1, fire, &seen), 0u);
    // Read after the cancel, so a firing between the end of the wait and the cancel is included.
    // The sleep that follows is longer than one period, so a timer still alive would show up.
    int calls = seen.calls.load();
    EXPECT_GE(calls, 3);
    EXPECT_TRUE(seen.onLoopThread.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(seen.calls.load(), calls);  // cancelled: never called again

    EXPECT_EQ(EngineTimer_stopWindowTimer(&ctx), 0u);
    EXPECT_EQ(EngineTimer_stopWindowTimer(&ctx), Err_timerStopped);
    // Quit first, then join: UiLoop_run has to return before the thread can end, and the queue and
    // loop may be destroyed only once that thread no longer uses them.
    UiLoop_quit(ctx.uiLoop);
    loop.join();
    EXPECT_GE(seen.firstAt, started + 100);
    EventQueue_destroy(queue);
    UiLoop_destroy(ctx.uiLoop);
}

TEST(WindowTimer, DestroyingTheBoundQueueUnbindsIt)
{
    EngineContext ctx;
    ASSERT_EQ(UiLoop_create(&ctx, &ctx.uiLoop), 0u);
    EventQueue* queue = nullptr;
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    EXPECT_EQ(EngineTimer_startWindowTimer(nullptr, queue), Err_nullArgument);
    ASSERT_EQ(EngineTimer_startWindowTimer(&ctx, queue), 0u);
    // The queue goes while its window timer is still running, with no stop call before it.
    // Destruction itself must clear the context's binding and remove the timer from the loop,
    // which then has nothing to wait for and reports -1.
    EventQueue_destroy(queue);
    EXPECT_EQ(ctx.timerBinding, nullptr);
    EXPECT_EQ(UiLoop_nextTimeout(ctx.uiLoop), -1);  // window timer 633 is gone
    UiLoop_destroy(ctx.uiLoop);
}
