// Event queues and the worker pool: post-to-listener latency, throughput of
// posted events, and task submit-to-run latency with idle workers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/event.h"
#include "runtime/task.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each benchmark builds its own Engine, so context, workers and queue are not shared between them.
// The pool is created before the queue, and the queue is also published as the context's main
// queue.
struct Engine {
    EngineContext ctx;
    EventQueue* queue = nullptr;
    Engine()
    {
        // The || tries the queue only once the pool exists. A constructor cannot return an error
        // code, so a failed setup ends the process.
        if (WorkerPool_create(&ctx) != 0 || EventQueue_create(&ctx, &queue) != 0)
            std::abort();
        ctx.mainQueue = queue;
    }
    ~Engine()
    {
        // The queue goes while the workers still exist. Stop is then requested before the join,
        // and the pool is destroyed only after the join returns.
        EventQueue_destroy(queue);
        WorkerPool_requestStop(&ctx);
        WorkerPool_join(&ctx);
        WorkerPool_destroy(&ctx);
    }
};

// The event starts zeroed with only its type set. Callers hand it straight to EventQueue_post and
// do not free it themselves.
EngineEvent* newEvent(std::uint32_t type)
{
    auto* e = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    e->type = type;
    return e;
}

// Reorders the caller's samples, since nth_element only has to put the middle one in place. An
// even count takes the upper middle: 5000 samples give index 2500. No samples give 0.
double medianMicros(std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

// The time crosses threads as a raw steady_clock tick count, which the waiting side turns back
// into a time_point.
struct Arrival {
    PalSyncObject arrived;
    std::atomic<long long> at{0};
};

void markArrival(EngineContext*, EngineEvent*, void* data, int*)
{
    auto* a = static_cast<Arrival*>(data);
    // Stored before the signal, so the woken thread reads the time of this event and not of the
    // one before.
    a->at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    PalSync_signal(&a->arrived);
}

// Time from EventQueue_post on this thread to the listener's first
// instruction on the processor's worker; the queue is idle before each post.
void BM_PostToListenerLatency(benchmark::State& state)
{
    Engine engine;
    Arrival arrival;
    if (PalSync_create(&engine.ctx, &arrival.arrived, 0, 1) != 0 ||
        EventQueue_addListener(&engine.ctx, engine.queue, EventType_nodeEvent, markArrival, &arrival) != 0)
        std::abort();
    std::vector<double> samples;
    for (auto _ : state) {
        EventQueue_drain(engine.queue);  // idle queue: every post starts a processor
        auto start = Clock::now();
        if (EventQueue_post(engine.queue, newEvent(EventType_nodeEvent)) != 0)
            std::abort();
        // One event is in flight at a time, so the stored time belongs to the post just made.
        PalSync_wait(&arrival.arrived);
        auto at = Clock::time_point(Clock::duration(arrival.at.load(std::memory_order_acquire)));
        double seconds = std::chrono::duration<double>(at - start).count();
        // Manual time leaves out the drain above and the waking of this thread.
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    // The wait can return while the worker is still finishing the last event, so drain before the
    // listener and the sync object go away.
    EventQueue_drain(engine.queue);
    state.counters["median_us"] = medianMicros(samples);
    (void)EventQueue_removeListener(engine.queue, EventType_nodeEvent, markArrival, &arrival);
    PalSync_destroy(&arrival.arrived);
}
BENCHMARK(BM_PostToListenerLatency)->UseManualTime()->Iterations(5000);

void countEvent(EngineContext*, EngineEvent*, void* data, int*)
{
    static_cast<std::atomic<long>*>(data)->fetch_add(1, std::memory_order_relaxed);
}

// 100,000 events posted from one thread and delivered to a listener.
void BM_EventThroughput(benchmark::State& state)
{
    Engine engine;
    std::atomic<long> delivered{0};
    if (EventQueue_addListener(&engine.ctx, engine.queue, EventType_nodeEvent, countEvent, &delivered) != 0)
        std::abort();
    const long count = state.range(0);
    for (auto _ : state) {
        // Reset per batch, because the check below compares against one batch only.
        delivered = 0;
        for (long i = 0; i < count; i++) {
            if (EventQueue_post(engine.queue, newEvent(EventType_nodeEvent)) != 0)
                std::abort();
        }
        // Draining inside the timed loop makes the result cover delivery as well as posting.
        EventQueue_drain(engine.queue);
        if (delivered.load() != count)
            std::abort();
    }
    state.SetItemsProcessed(state.iterations() * count);
    (void)EventQueue_removeListener(engine.queue, EventType_nodeEvent, countEvent, &delivered);
}
BENCHMARK(BM_EventThroughput)->Arg(100000)->Unit(benchmark::kMillisecond);

struct Start {
    PalSyncObject ran;
    std::atomic<long long> at{0};
};

// Only records the time; the benchmark learns of completion through Task_wait, so no signal is
// needed here.
void markStart(void* argument)
{
    auto* s = static_cast<Start*>(argument);
    s->at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

// Time from Task_submit to the task's entry on an idle worker.
void BM_TaskSubmitToRun(benchmark::State& state)
{
    Engine engine;
    Start start;
    std::vector<double> samples;
    for (auto _ : state) {
        Task* task = nullptr;
        // Read before the submit, so the cost of Task_submit itself is part of the latency.
        auto begin = Clock::now();
        if (Task_submit(&engine.ctx, &task, 2, markStart, &start, nullptr, 8192, "bench") != 0)
            std::abort();
        Task_wait(task);
        auto at = Clock::time_point(Clock::duration(start.at.load(std::memory_order_acquire)));
        double seconds = std::chrono::duration<double>(at - begin).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e6);
    }
    state.counters["median_us"] = medianMicros(samples);
}
BENCHMARK(BM_TaskSubmitToRun)->UseManualTime()->Iterations(5000);

}  // namespace
