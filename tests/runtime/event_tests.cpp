// Event queues: ordered delivery from many threads, coalescing, listeners
// that come and go during delivery, default handlers, closing and deferred
// calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap.h"
#include "runtime/event.h"
#include "runtime/task.h"

namespace {

// An upper bound that turns a hang into a failed test. A passing wait ends as soon as its
// condition holds, so a generous value costs nothing.
constexpr int k_longWaitMs = 20000;

// Polls cond about once a millisecond. The condition is tested before the clock, so it is
// evaluated at least once, and one that already holds returns true without sleeping.
template <class Cond>
bool eventually(Cond cond)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_longWaitMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Heap_calloc leaves the fields not set here zero, so an event has no payload, release or coalesce
// function until a test sets one. A successful post takes the event over; after a failed
// EventQueue_post it still belongs to the caller.
EngineEvent* newEvent(std::uint32_t type, void* data = nullptr)
{
    auto* e = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    e->type = type;
    e->data = data;
    return e;
}

// Passed as the data pointer of listeners, of default handlers and of events, so one object can
// count both calls and releases. The counts are atomic because a worker may run the callbacks
// while the test thread reads them.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> releases{0};
};

// Leaves the done argument alone, so a listener or default handler using it stays registered until
// it is removed, cleared or replaced.
void countCall(EngineContext*, EngineEvent*, void* data, int*)
{
    static_cast<Counter*>(data)->calls++;
}

// The data argument is the event's own data pointer, which is why events using this are created
// with a Counter as data. It only counts and frees nothing.
void countRelease(EngineEvent*, void* data)
{
    static_cast<Counter*>(data)->releases++;
}

// A nonzero result means that the pending event already covers the incoming one, which the queue
// then drops.
int sameType(const EngineEvent* incoming, const EngineEvent* pending)
{
    return incoming->type == pending->type;
}

class EventQueueTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its locals are gone. Tests therefore remove
    // listeners whose data lives on their stack before they end. The queue goes before the pool
    // because a processor task of the queue may still sit there, and the workers are joined before
    // the pool is destroyed.
    void TearDown() override
    {
        EventQueue_destroy(queue);
        if (ctx.workerPool != nullptr) {
            WorkerPool_requestStop(&ctx);
            WorkerPool_join(&ctx);
            WorkerPool_destroy(&ctx);
        }
    }
    // For tests whose queue is served by workers; call it before creating the queue. The others
    // leave ctx.workerPool null, and TearDown then skips the pool.
    void withPool() { ASSERT_EQ(WorkerPool_create(&ctx), 0u); }
    EngineContext ctx;
    EventQueue* queue = nullptr;
};

}  // namespace

// Checks order per poster, not across posters: how the eight threads interleave is open, but the
// events of each must arrive in the order it posted them.
TEST_F(EventQueueTest, DeliversEventsOfEightThreadsInPostingOrderOneAtATime)
{
    withPool();
    ASSERT_EQ(EventQueue_create(&ctx, &queue), 0u);
    constexpr int k_threads = 8;
    constexpr int k_perThread = 3000;
    // next and outOfOrder are plain ints because listener calls must not overlap. The atomic
    // inside and overlaps are what would show a breach of that rule.
    struct State {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> delivered{0};
        int next[k_threads] = {};
        int outOfOrder = 0;
    } state;
    auto listener = [](EngineContext*, EngineEvent* event, void* data, int*) {
        auto* s = static_cast<State*>(data);
        // fetch_add returns the value before the addition, so anything but 0 means that another
        // call of the listener has not left yet.
        if (s->inside.fetch_add(1) != 0)
            s->overlaps++;
        // The payload is a packed number, not an address: the thread index from bit 20 up and the
        // sequence number in the low 20 bits. Thread 3 with sequence 5 gives 0x300005. The 3000
        // events of a thread fit well below the limit of 1048576.
        auto word = reinterpret_cast<std::uintptr_t>(event->payload);
        int thread = static_cast<int>(word >> 20);
        int seq = static_cast<int>(word & 0xFFFFF);
        if (seq != s->next[thread])
            s->outOfOrder++;
        // Continues from the number received, also after a mismatch, so one gap is counted once.
        // If 5 is missing, 6 is counted as out of order, next becomes 7 and the rest match again.
        s->next[thread] = seq + 1;
        s->inside--;
        s->delivered++;
    };
    // Without captures the lambda converts to a plain function pointer, so its state has to travel
    // through data. The same pair of function and data identifies the listener again on removal.
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_nodeEvent, listener, &state), 0u);
    std::vector<std::thread> posters;
    for (int t = 0; t < k_threads; t++) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < k_perThread; i++) {
                EngineEvent* e = newEvent(EventType_nodeEvent);
                e->payload = reinterpret_cast<void*>((static_cast<std::uintptr_t>(t) << 20) | i);
                ASSERT_EQ(EventQueue_post(queue, e), 0u);
            }
        });
    }
    // All 24000 posts are finished before the drain begins, so the drain has a fixed set of events
    // to see through and the totals below are exact.
    for (std::thread& p : posters)
        p.join();
    EventQueue_drain(queue);
    EXPECT_EQ(state.delivered.load(), k_threads * k_perThread);
    EXPECT_EQ(state.outOfOrder, 0);
    EXPECT_EQ(state.overlaps.load(), 0);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_nodeEvent, listener, &state), 0u);
}

TEST_F(EventQueueTest, CoalescingDropsRedundantEventsAndReleasesThemAtOnce)
{
    // With the owner draining, no event is handled during the posts, so the first is certain to be
    // pending when the second and third arrive.
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    Counter counter;
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_documentNotification, countCall, &counter), 0u);
    // The first event finds nothing pending and is kept; the next two match it. A dropped event
    // still makes the post return 0, so the caller can't tell from the result that it was
    // coalesced.
    for (int i = 0; i < 3; i++) {
        EngineEvent* e = newEvent(EventType_documentNotification, &counter);
        e->release = countRelease;
        e->coalesce = sameType;
        ASSERT_EQ(EventQueue_post(queue, e), 0u);
    }
    EXPECT_EQ(counter.releases.load(), 2);  // the second and third, during their posts
    // It shares the counter as data but has no release function and no listener for its type, so
    // it changes neither of the totals below.
    EngineEvent* other = newEvent(EventType_thumbnailReady, &counter);
    other->coalesce = sameType;
    ASSERT_EQ(EventQueue_post(queue, other), 0u);  // another type is kept
    EventQueue_drain(queue);
    // One call for the one event kept of the three. Its release after delivery brings the two
    // early releases to 3.
    EXPECT_EQ(counter.calls.load(), 1);
    EXPECT_EQ(counter.releases.load(), 3);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_documentNotification, countCall, &counter), 0u);
}

TEST_F(EventQueueTest, AnEventBeingHandledDoesNotCoverALaterOne)
{
    // The listener is past the point where it would see what the second
    // event reports: dropping it would lose the update.
    withPool();
    ASSERT_EQ(EventQueue_create(&ctx, &queue), 0u);
    // A handshake between the test and the worker: inside reports that the listener has begun,
    // proceed holds it there until the other events are posted.
    struct State {
        PalSyncObject inside;
        PalSyncObject proceed;
        std::atomic<int> calls{0};
    } state;
    ASSERT_EQ(PalSync_create(nullptr, &state.inside, 0, 1), 0u);
    ASSERT_EQ(PalSync_create(nullptr, &state.proceed, 0, 1), 0u);
    auto listener = [](EngineContext*, EngineEvent*, void* data, int*) {
        auto* s = static_cast<State*>(data);
        // Only the first call blocks. proceed is signalled once, so a second call that waited for
        // it would never return and the drain would hang.
        if (s->calls++ == 0) {
            PalSync_signal(&s->inside);
            PalSync_wait(&s->proceed);
        }
    };
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_documentNotification, listener, &state), 0u);
    EngineEvent* first = newEvent(EventType_documentNotification);
    first->coalesce = sameType;
    ASSERT_EQ(EventQueue_post(queue, first), 0u);
    // Makes sure the first event is being handled and no longer pending. Without this wait the
    // second could be coalesced with it rightly, and the test would fail by chance.
    PalSync_wait(&state.inside);
    EngineEvent* second = newEvent(EventType_documentNotification);
    second->coalesce = sameType;
    ASSERT_EQ(EventQueue_post(queue, second), 0u);
    // The worker is still held in the first call, so the second event can't have started and is
    // there to cover this one.
    EngineEvent* third = newEvent(EventType_documentNotification);
    third->coalesce = sameType;
    ASSERT_EQ(EventQueue_post(queue, third), 0u);  // covered by the pending second
    PalSync_signal(&state.proceed);
    EventQueue_drain(queue);
    // Two calls, for the first and second events. One would mean that the running event had
    // swallowed the later ones; three, that the third was not coalesced with the second.
    EXPECT_EQ(state.calls.load(), 2);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_documentNotification, listener, &state), 0u);
    // Only after the listener is removed, since its calls use both objects.
    PalSync_destroy(&state.inside);
    PalSync_destroy(&state.proceed);
}

namespace {

// Listeners that change the listener list while an event is delivered.
struct Churn {
    EventQueue* queue;
    EngineContext* ctx;
    // One letter for each listener call. A plain vector will do because the queue is drained by
    // the test thread, which runs the listeners itself.
    std::vector<char> order;
    // Calls of listenerA left until it reports done.
    int doneAfter = 0;
};

void listenerB(EngineContext*, EngineEvent*, void* data, int*)
{
    static_cast<Churn*>(data)->order.push_back('B');
}

// A 'C' in the order would be a failure: listenerA removes this listener during the first event,
// before its turn comes.
void listenerC(EngineContext*, EngineEvent*, void* data, int*)
{
    static_cast<Churn*>(data)->order.push_back('C');
}

// Registered first, so it runs ahead of the listeners it changes. The order holds exactly one
// letter only in its first call, which makes the changes happen once.
void listenerA(EngineContext*, EngineEvent*, void* data, int* done)
{
    auto* churn = static_cast<Churn*>(data);
    churn->order.push_back('A');
    if (churn->order.size() == 1) {
        // Added now: called from the next event on. Removed now: not called
        // for this event although it was collected.
        EXPECT_EQ(EventQueue_addListener(churn->ctx, churn->queue, EventType_nodeEvent, listenerB, churn), 0u);
        // A removal made from inside a delivery has to return while that delivery is still under
        // way; waiting for it to end would block the thread on itself.
        EXPECT_EQ(EventQueue_removeListener(churn->queue, EventType_nodeEvent, listenerC, churn), 0u);
    }
    // Starting from 2, the first call leaves 1 and the second reaches 0. Setting done takes the
    // listener off the queue, so the third event no longer reaches it.
    if (--churn->doneAfter == 0)
        *done = 1;
}

}  // namespace

TEST_F(EventQueueTest, ListenersAddedAndRemovedDuringDelivery)
{
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    Churn churn{queue, &ctx, {}, 2};
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_nodeEvent, listenerA, &churn), 0u);
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_nodeEvent, listenerC, &churn), 0u);
    // All three are queued before any is delivered, so the changes made during the first event
    // must already hold for events posted before them.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_nodeEvent)), 0u);
    EventQueue_drain(queue);
    // Event 1: A (adds B, removes C). Event 2: A (sets done), B. Event 3: B.
    EXPECT_EQ(std::string(churn.order.begin(), churn.order.end()), "AABB");
    // A left by reporting done and C was removed by A, so neither is found any more. Only B still
    // has to be removed by the test.
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_nodeEvent, listenerA, &churn), Err_noSuchEntry);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_nodeEvent, listenerC, &churn), Err_noSuchEntry);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_nodeEvent, listenerB, &churn), 0u);
    // Removed outside a delivery, B leaves the list at once: a queue that
    // delivers nothing more must not keep it.
    EXPECT_EQ(queue->listeners, nullptr);
}

TEST_F(EventQueueTest, RemovingAListenerWaitsForItsRunningCall)
{
    withPool();
    ASSERT_EQ(EventQueue_create(&ctx, &queue), 0u);
    // Lives on the test's stack, which is the reason removal has to wait: a call still running
    // after it would write to a dead object.
    struct State {
        PalSyncObject inside;
        std::atomic<bool> finished{false};
    } state;
    ASSERT_EQ(PalSync_create(nullptr, &state.inside, 0, 1), 0u);
    // The sleep keeps the call running well after its signal. A removal that did not wait would
    // return while finished is still false.
    auto listener = [](EngineContext*, EngineEvent*, void* data, int*) {
        auto* s = static_cast<State*>(data);
        PalSync_signal(&s->inside);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s->finished = true;
    };
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_nodeEvent, listener, &state), 0u);
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_nodeEvent)), 0u);
    // The removal must meet a call in progress. Without this wait it could come before the call,
    // and finished would stay false.
    PalSync_wait(&state.inside);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_nodeEvent, listener, &state), 0u);
    EXPECT_TRUE(state.finished.load());
    EventQueue_drain(queue);
    PalSync_destroy(&state.inside);
}

TEST_F(EventQueueTest, DefaultHandlersServeTypesWithoutListeners)
{
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    Counter fallback;
    Counter listened;
    // Reports done on its first call, unlike countCall, so the test can see both a slot that is
    // spent and one that stays in use.
    auto handleOnce = [](EngineContext*, EngineEvent*, void* data, int* done) {
        static_cast<Counter*>(data)->calls++;
        *done = 1;
    };
    // No handler: the notice is dropped and released.
    EngineEvent* dropped = newEvent(EventType_textNotice, &fallback);
    dropped->release = countRelease;
    ASSERT_EQ(EventQueue_post(queue, dropped), 0u);
    EventQueue_drain(queue);
    EXPECT_EQ(fallback.releases.load(), 1);

    ASSERT_EQ(EventQueue_setDefaultHandler(queue, EventType_textNotice, handleOnce, &fallback), 0u);
    // The handler set above has not reported done yet, so its slot can't be taken over, even with
    // the same data.
    EXPECT_EQ(EventQueue_setDefaultHandler(queue, EventType_textNotice, countCall, &fallback), Err_slotTaken);
    // EventType_count itself is no valid type and is refused.
    EXPECT_EQ(EventQueue_setDefaultHandler(queue, EventType_count, countCall, &fallback), Err_badArgument);
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_textNotice)), 0u);
    EventQueue_drain(queue);
    EXPECT_EQ(fallback.calls.load(), 1);
    // Done marks the slot: it may now be replaced...
    ASSERT_EQ(EventQueue_setDefaultHandler(queue, EventType_textNotice, countCall, &fallback), 0u);
    // ...and a registered listener takes precedence over it.
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_textNotice, countCall, &listened), 0u);
    // The listener takes this event, so the fallback count stays at 1. Both use countCall, and
    // only their data pointers tell them apart.
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_textNotice)), 0u);
    EventQueue_drain(queue);
    EXPECT_EQ(fallback.calls.load(), 1);
    EXPECT_EQ(listened.calls.load(), 1);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_textNotice, countCall, &listened), 0u);
    // With the listener gone the default handler serves the type again. countCall never reports
    // done, so it needs no new registration.
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_textNotice)), 0u);
    EventQueue_drain(queue);
    EXPECT_EQ(fallback.calls.load(), 2);

    // Function and data must both match. The function is right here but the data belongs to the
    // former listener, so nothing is cleared.
    EXPECT_EQ(EventQueue_clearDefaultHandler(queue, EventType_textNotice, countCall, &listened), Err_noSuchEntry);
    EXPECT_EQ(EventQueue_clearDefaultHandler(queue, EventType_textNotice, countCall, &fallback), 0u);
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_textNotice)), 0u);
    EventQueue_drain(queue);
    // The last event found neither a listener nor a handler, so the count stays at 2.
    EXPECT_EQ(fallback.calls.load(), 2);
}

TEST_F(EventQueueTest, ClosedQueuesReleaseEventsAtOnceAndRunDeferredCalls)
{
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    Counter counter;
    EventQueue_close(queue);
    EngineEvent* e = newEvent(EventType_loadResult, &counter);
    e->release = countRelease;
    // Posting to a closed queue still succeeds, which means that the queue has taken the event. It
    // is already released here, and the caller must not touch it again.
    EXPECT_EQ(EventQueue_post(queue, e), 0u);
    EXPECT_EQ(counter.releases.load(), 1);

    // Statics, because a lambda passed as a plain function pointer can't capture locals. They
    // outlive the test, so the counter is reset for repeated runs in one process.
    static std::atomic<int> s_ran{0};
    static void* s_word = nullptr;
    s_ran = 0;
    auto call = [](EngineEvent* event, void*) {
        s_ran++;
        s_word = static_cast<EventPayloadWords*>(event->payload)->word[1];
    };
    // Only its address matters: finding it in word[1] shows that the second argument reached the
    // call.
    int marker = 0;
    void* arguments[2] = {nullptr, &marker};
    EXPECT_EQ(EventQueue_postDeferredCall(queue, arguments, call, nullptr), 0u);
    // The call ran before the post returned, as a closed queue does not wait for a drain.
    EXPECT_EQ(s_ran.load(), 1);
    EXPECT_EQ(s_word, &marker);
}

TEST_F(EventQueueTest, DeferredCallsRunAfterListenersAndChecksCanRefuse)
{
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    static std::vector<char> s_order;
    s_order.clear();
    auto listener = [](EngineContext*, EngineEvent*, void*, int*) { s_order.push_back('L'); };
    auto call = [](EngineEvent*, void*) { s_order.push_back('F'); };
    // A check that returns nonzero cancels the post, and the caller gets that same number back.
    auto refuse = [](const EngineEvent*, EngineEvent*) -> ErrorNumber { return 0x1234; };
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_deferredCall, listener, nullptr), 0u);
    void* arguments[2] = {nullptr, nullptr};
    EXPECT_EQ(EventQueue_postDeferredCall(queue, arguments, call, nullptr), 0u);
    EXPECT_EQ(EventQueue_postDeferredCall(queue, arguments, call, refuse), 0x1234u);
    EXPECT_TRUE(s_order.empty());  // nothing runs before the queue is drained
    EventQueue_drain(queue);
    // One pair only. Had the refused call been queued as well, the order would be LFLF.
    EXPECT_EQ(std::string(s_order.begin(), s_order.end()), "LF");
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_deferredCall, listener, nullptr), 0u);
}

TEST_F(EventQueueTest, OwnerDrainedQueuesNeverStartATask)
{
    // No worker pool at all: a queue that tried to submit would fail.
    ASSERT_EQ(EventQueue_createWithFlags(&ctx, &queue, EventQueue_ownerDrains), 0u);
    Counter counter;
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_smallPayload, countCall, &counter), 0u);
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_smallPayload)), 0u);
    EXPECT_EQ(counter.calls.load(), 0);
    EventQueue_drain(queue);
    EXPECT_EQ(counter.calls.load(), 1);

    // A queue that needs a processor reports the failed submission and
    // leaves the event with its caller.
    EventQueue* other = nullptr;
    ASSERT_EQ(EventQueue_create(&ctx, &other), 0u);
    EngineEvent* e = newEvent(EventType_smallPayload, &counter);
    e->release = countRelease;
    // The context has no pool to submit to. The event stays with the caller, so its release count
    // is still 0 and the same event can be posted again below.
    EXPECT_EQ(EventQueue_post(other, e), Err_nullArgument);
    EXPECT_EQ(counter.releases.load(), 0);
    // Reports the same error but releases the event, so e must not be used after this.
    EXPECT_EQ(EventQueue_postOrRelease(other, e), Err_nullArgument);
    EXPECT_EQ(counter.releases.load(), 1);
    // TearDown only knows the fixture's own queue; this one has to be destroyed here.
    EventQueue_destroy(other);
    EXPECT_EQ(EventQueue_removeListener(queue, EventType_smallPayload, countCall, &counter), 0u);
}

TEST(EngineEvent, CopiesOwnTheirSmallPayload)
{
    EngineEvent* e = newEvent(EventType_smallPayload);
    // A heap block of its own, because releasing the event also frees its small payload.
    auto* words = static_cast<EventPayloadWords*>(Heap_alloc(sizeof(EventPayloadWords)));
    int a = 1, b = 2;
    words->word[0] = &a;
    words->word[1] = &b;
    e->payload = words;
    EngineEvent* copy = nullptr;
    ASSERT_EQ(EngineEvent_copy(e, &copy), 0u);
    ASSERT_NE(copy->payload, e->payload);
    EXPECT_EQ(std::memcmp(copy->payload, e->payload, sizeof(EventPayloadWords)), 0);
    // Each event must own a separate block. With a shared one, the second release would free it
    // twice.
    EngineEvent_release(e);
    EngineEvent_release(copy);  // the sanitizer builds check that both blocks go

    Disposable* d = Disposable_newEmpty();
    ASSERT_NE(d, nullptr);
    d->word[2] = &a;
    Disposable* clone = d->clone(d);
    EXPECT_EQ(clone->word[2], &a);
    // Takes the address of the pointer and sets the pointer to null, as checked below. A null
    // address is accepted too.
    Disposable_release(&d);
    Disposable_release(&clone);
    EXPECT_EQ(d, nullptr);
    Disposable_release(nullptr);
}

TEST(EventQueueShutdown, DestroyingAQueueAfterThePoolStoppedHandlesItsEvents)
{
    // The processor task of the last post can no longer begin; destroying
    // the queue must neither hang nor drop the event unseen.
    EngineContext ctx;
    ASSERT_EQ(WorkerPool_create(&ctx), 0u);
    EventQueue* queue = nullptr;
    ASSERT_EQ(EventQueue_create(&ctx, &queue), 0u);
    Counter counter;
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_loadResult, countCall, &counter), 0u);
    WorkerPool_requestStop(&ctx);
    WorkerPool_join(&ctx);
    EngineEvent* e = newEvent(EventType_loadResult, &counter);
    e->release = countRelease;
    // Succeeds although the workers are gone: a stopped pool still takes the task, unlike a
    // context without any pool, where the post fails.
    ASSERT_EQ(EventQueue_post(queue, e), 0u);
    // With the workers joined, only this thread is left to deliver the event. The listener is
    // still registered, so counter has to outlive the queue.
    EventQueue_destroy(queue);
    EXPECT_EQ(counter.calls.load(), 1);
    EXPECT_EQ(counter.releases.load(), 1);
    WorkerPool_destroy(&ctx);
}

TEST(EventQueueShutdown, DrainingAQueueAfterThePoolStoppedHandlesItsEvents)
{
    // A document closed by a worker at engine stop drains its queue while
    // the processor task of its last post can no longer begin.
    EngineContext ctx;
    ASSERT_EQ(WorkerPool_create(&ctx), 0u);
    EventQueue* queue = nullptr;
    ASSERT_EQ(EventQueue_create(&ctx, &queue), 0u);
    Counter counter;
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_loadResult, countCall, &counter), 0u);
    WorkerPool_requestStop(&ctx);
    WorkerPool_join(&ctx);
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_loadResult)), 0u);
    EventQueue_drain(queue);
    // Checked before the queue is destroyed, since destroying it would also handle a pending event
    // and hide a drain that did nothing.
    EXPECT_EQ(counter.calls.load(), 1);
    EventQueue_destroy(queue);
    WorkerPool_destroy(&ctx);
}

TEST(EventQueueShutdown, AProcessorTaskStillToBeginDoesNotOutliveItsQueue)
{
    // Seven busy workers keep the processor task of a post queued; the event
    // is handled meanwhile by a processor run on this thread and the queue
    // goes. The task, once workers are free, must not begin on it.
    EngineContext ctx;
    ASSERT_EQ(WorkerPool_create(&ctx), 0u);
    // busy tells the test how many blockers are running; open lets them all end.
    struct Gate {
        std::atomic<int> busy{0};
        std::atomic<bool> open{false};
    } gate;
    Task* blockers[WorkerPool_workerCount - 1] = {};
    for (Task*& blocker : blockers) {
        ASSERT_EQ(Task_submit(
                      &ctx, &blocker, Task_priorityCount - 1,
                      [](void* data) {
                          auto* g = static_cast<Gate*>(data);
                          g->busy++;
                          while (!g->open)
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      },
                      &gate, nullptr, 0, "blocker"),
                  0u);
    }
    // Submitting is not enough: the post must come when the blockers already occupy their workers,
    // not while they are still queued.
    ASSERT_TRUE(eventually([&] { return gate.busy == WorkerPool_workerCount - 1; }));
    EventQueue* queue = nullptr;
    ASSERT_EQ(EventQueue_create(&ctx, &queue), 0u);
    Counter counter;
    ASSERT_EQ(EventQueue_addListener(&ctx, queue, EventType_loadResult, countCall, &counter), 0u);
    ASSERT_EQ(EventQueue_post(queue, newEvent(EventType_loadResult)), 0u);
    // Handles the event on this thread, so the queue has nothing left to deliver while the task of
    // the post may still be waiting.
    Event_processor(queue);
    EXPECT_EQ(counter.calls.load(), 1);
    // Must come before the gate opens, so that the freed workers look for tasks only once the
    // queue is gone.
    EventQueue_destroy(queue);
    gate.open = true;
    for (Task* blocker : blockers)
        Task_wait(blocker);
    // Whatever the free workers were to begin has begun and ended.
    EXPECT_TRUE(eventually([&] { return WorkerPool_isIdle(&ctx); }));
    // Stopping comes last. A stopped pool begins no queued task, so an earlier stop would keep a
    // leftover one from ever showing itself.
    WorkerPool_requestStop(&ctx);
    WorkerPool_join(&ctx);
    WorkerPool_destroy(&ctx);
}
