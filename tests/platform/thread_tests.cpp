// Locks, events, semaphores and threads: waits, stop requests, names, stack use.
#include <gtest/gtest.h>
#include <sched.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/pal.h"
#include "platform/pal_thread.h"
#include "platform/pal_thread_hooks.h"

namespace {

// Shared by the tests below. Its address also serves as an expected value, since PalThread_owner
// must return it for a thread created with it.
EngineContext g_ctx;

// Runs fn on a platform thread and joins it.
template <class Fn>
void runOnPalThread(Fn fn, int priority = 1)
{
    PalThread* thread = nullptr;
    // The lambda captures nothing, so it converts to the plain function pointer PalThread_create
    // takes, and fn travels through the void pointer. That pointer refers to this frame's copy of
    // fn, so the join has to finish before the helper returns.
    auto trampoline = [](void* arg) { (*static_cast<Fn*>(arg))(); };
    ASSERT_EQ(PalThread_create(&g_ctx, &thread, priority, trampoline, &fn, "test"), 0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
}

// Whether a wait on sync would block right now (does not consume a signal
// when it would not: the caller re-signals).
bool waitWouldBlock(PalSyncObject* sync)
{
    // A timeout of 0 turns the wait into a poll, and Err_wait is its "not signalled" result. Any
    // other result, a stop included, counts as not blocking.
    ErrorNumber r = PalSync_timedWaitOrStop(sync, 0);
    return r == Err_wait;
}

}  // namespace

TEST(PalLock, IsReentrantAndAcceptsNull)
{
    PalLock lock;
    ASSERT_EQ(PalLock_init(&g_ctx, &lock), 0u);
    PalLock_enter(&lock);
    PalLock_enter(&lock);
    PalLock_leave(&lock);
    PalLock_leave(&lock);
    std::atomic<bool> got{false};
    // A second thread is needed because the lock is reentrant: the first could enter again even
    // with a level still held. If two leaves did not undo two enters, this thread would block and
    // the join would hang.
    std::thread other([&] {
        PalLock_enter(&lock);
        got = true;
        PalLock_leave(&lock);
    });
    other.join();
    EXPECT_TRUE(got);
    PalLock_enter(nullptr);
    PalLock_leave(nullptr);
    PalLock_destroy(&lock);
}

// One row: create with initial and maximum, signal, take the passing waits, then expect the next
// wait to block. A maximum of 1 gives an event, and PalSync_semaphoreMaximum gives a counting
// semaphore.
struct SyncCase {
    const char* id;
    std::int32_t initial;
    std::int32_t maximum;
    int signals;
    int passingWaits;  // waits that return at once
    std::int32_t countAfter;
};

class PalSyncTable : public ::testing::TestWithParam<SyncCase> {};

TEST_P(PalSyncTable, WaitsPassAsSignalled)
{
    const SyncCase& c = GetParam();
    PalSyncObject sync;
    ASSERT_EQ(PalSync_create(&g_ctx, &sync, c.initial, c.maximum), 0u);
    for (int i = 0; i < c.signals; i++)
        PalSync_signal(&sync);
    // Polling with 0 makes a missing signal fail the assertion instead of hanging the test.
    for (int i = 0; i < c.passingWaits; i++)
        ASSERT_EQ(PalSync_timedWaitOrStop(&sync, 0), 0u) << "wait " << i;
    // The probe has to come after the passing waits, when nothing is left to take. A probe that
    // times out leaves the count alone, so the next line still reads what those waits left.
    EXPECT_TRUE(waitWouldBlock(&sync));
    EXPECT_EQ(sync.count, c.countAfter);
    PalSync_destroy(&sync);
}

// Worked rows: two signals on an event stop at its maximum of 1, so one wait passes and the count
// returns to 0. The semaphore starting at 2 reaches 3 with one signal, and three waits bring it to
// 0. Each id becomes part of the test name, so ids must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PalSyncTable,
    ::testing::Values(SyncCase{"set_event", 1, 1, 0, 1, 0},
                      SyncCase{"clear_event", 0, 1, 0, 0, 0},
                      SyncCase{"event_signalled_twice_passes_once", 0, 1, 2, 1, 0},
                      SyncCase{"semaphore_three_signals", 0, PalSync_semaphoreMaximum, 3, 3, 0},
                      SyncCase{"semaphore_initial_two", 2, PalSync_semaphoreMaximum, 1, 3, 0}),
    [](const ::testing::TestParamInfo<SyncCase>& p) { return std::string(p.param.id); });

TEST(PalSync, WaitBlocksUntilSignalledFromAnotherThread)
{
    PalSyncObject sync;
    ASSERT_EQ(PalSync_create(&g_ctx, &sync, 0, 1), 0u);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        PalSync_wait(&sync);
        woke = true;
    });
    // Gives the waiter time to reach its wait. A slow start cannot fail the check below, because
    // woke is set only after the wait returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    PalSync_signal(&sync);
    waiter.join();
    EXPECT_TRUE(woke);
    PalSync_destroy(&sync);
    PalSync_signal(nullptr);
    PalSync_wait(nullptr);
    PalSync_destroy(nullptr);
}

TEST(PalSync, SemaphoreHandsEachSignalToOneOfManyWaiters)
{
    PalSyncObject sync;
    ASSERT_EQ(PalSync_create(&g_ctx, &sync, 0, PalSync_semaphoreMaximum), 0u);
    std::atomic<int> passed{0};
    std::thread waiters[4];
    for (auto& t : waiters)
        t = std::thread([&] {
            // Four waiters taking 250 each use up exactly the 1000 signals sent below. A lost
            // signal would leave a waiter blocked and hang the join, while a surplus one would let
            // the final probe pass.
            for (int i = 0; i < 250; i++) {
                PalSync_wait(&sync);
                passed++;
            }
        });
    for (int i = 0; i < 1000; i++)
        PalSync_signal(&sync);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(passed, 1000);
    EXPECT_TRUE(waitWouldBlock(&sync));
    PalSync_destroy(&sync);
}

TEST(PalThread, StopWakesWaitOrStopUntilCleared)
{
    PalSyncObject sync;
    ASSERT_EQ(PalSync_create(&g_ctx, &sync, 0, 1), 0u);
    PalSyncObject started;
    ASSERT_EQ(PalSync_create(&g_ctx, &started, 0, 1), 0u);
    // The thread fills in the results and the test reads them only after the join, so the fields
    // need no atomics.
    struct Shared {
        PalSyncObject* sync;
        PalSyncObject* started;
        ErrorNumber first = 0, second = 0, requested = 0, afterClear = 0, requestedAfterClear = 0;
    } shared{&sync, &started};

    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  &g_ctx, &thread, 1,
                  [](void* arg) {
                      auto* s = static_cast<Shared*>(arg);
                      PalSync_signal(s->started);
                      s->first = PalSync_waitOrStop(s->sync);  // blocks until the stop
                      // From here the object is signalled while the stop is still pending. The
                      // second wait must report the stop and leave the signal untaken, which the
                      // last wait proves by returning 0 once the stop is cleared.
                      PalSync_signal(s->sync);
                      s->second = PalSync_waitOrStop(s->sync);  // signalled, still stopped
                      s->requested = PalThread_stopRequested(nullptr);
                      PalThread_clearStop(nullptr);
                      s->requestedAfterClear = PalThread_stopRequested(nullptr);
                      s->afterClear = PalSync_waitOrStop(s->sync);  // the signal is still there
                  },
                  &shared, "stopper"),
              0u);
    PalSync_wait(&started);
    // The started signal comes just before the wait, so this pause lets the thread actually block
    // before the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(PalThread_stop(thread), 0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(shared.first, Err_stopped);
    EXPECT_EQ(shared.second, Err_stopped);
    EXPECT_EQ(shared.requested, Err_stopped);
    EXPECT_EQ(shared.requestedAfterClear, 0u);
    EXPECT_EQ(shared.afterClear, 0u);
    PalSync_destroy(&sync);
    PalSync_destroy(&started);
}

TEST(PalThread, StopShutsDownTheRegisteredSocketWithoutClosingIt)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    PalSyncObject registered;
    ASSERT_EQ(PalSync_create(&g_ctx, &registered, 0, 1), 0u);
    struct Shared {
        int fd;
        PalSyncObject* registered;
        // Starts at a value that a one-byte read cannot return, so the 0 checked later must come
        // from the read itself.
        ssize_t readResult = 99;
    } shared{pair[0], &registered};
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  &g_ctx, &thread, 1,
                  [](void* arg) {
                      auto* s = static_cast<Shared*>(arg);
                      // Registration precedes the signal, so the stop cannot arrive before the
                      // socket is known.
                      PalThread_registerSocket(s->fd);
                      PalSync_signal(s->registered);
                      char c;
                      s->readResult = read(s->fd, &c, 1);  // blocks until shut down
                      PalThread_unregisterSocket();
                  },
                  &shared, "reader"),
              0u);
    PalSync_wait(&registered);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PalThread_stop(thread);
    ASSERT_EQ(PalThread_join(thread), 0u);
    // Zero is end of stream. The peer end neither writes nor closes before the join, so only the
    // shutdown can have ended the read.
    EXPECT_EQ(shared.readResult, 0);
    // The descriptor is still open: only its owner closes it.
    EXPECT_EQ(close(pair[0]), 0);
    close(pair[1]);
    PalSync_destroy(&registered);
}

TEST(PalThread, NamesOwnerAndCurrentRecord)
{
    // The test's own thread was not made by PalThread_create, so it has no record, and a stop
    // query on it answers 0.
    EXPECT_EQ(PalThread_current(&g_ctx), nullptr);
    EXPECT_EQ(PalThread_stopRequested(&g_ctx), 0u);
    // A thread started elsewhere measures from the top of its stack.
    EXPECT_GT(PalThread_stackUsed(&g_ctx), 0u);
    EXPECT_LT(PalThread_stackUsed(&g_ctx), 1u << 20);
    PalThread* seen = nullptr;
    EngineContext* owner = nullptr;
    // Linux limits a thread name to 16 bytes with its terminator.
    char name[16] = {};
    runOnPalThread([&] {
        seen = PalThread_current(&g_ctx);
        owner = PalThread_owner(seen);
        // Read before the rename, so the buffer holds the name given at creation.
        pthread_getname_np(pthread_self(), name, sizeof name);
        PalThread_setName(seen, "Worker3");
        EXPECT_STREQ(seen->name.load(), "Worker3");
    });
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(owner, &g_ctx);
    EXPECT_STREQ(name, "test");
}

namespace {
// Recurses to put a known amount of stack in use, then measures at the bottom. noinline and the
// volatile array keep a frame of at least 1 KiB per level.
__attribute__((noinline)) std::uint32_t measureDeep(int depth)
{
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    std::uint32_t used = depth == 0 ? PalThread_stackUsed(nullptr) : measureDeep(depth - 1);
    // Reading pad after the recursive call keeps each frame alive during it, ruling out a tail
    // call. Multiplying by 0 leaves the measurement unchanged.
    return used + static_cast<std::uint32_t>(pad[0]) * 0;
}
}  // namespace

TEST(PalThread, StackUseGrowsWithDepth)
{
    std::uint32_t shallow = 0, deep = 0;
    runOnPalThread([&] {
        shallow = PalThread_stackUsed(nullptr);
        deep = measureDeep(32);
    });
    EXPECT_LT(shallow, 4096u);
    // Depth 32 down to 0 makes 33 frames, at least 33792 bytes of arrays, which clears the 32768
    // bound.
    EXPECT_GE(deep, 32u * 1024u);
    EXPECT_LT(deep, 256u * 1024u);
}

TEST(PalThread, JoinOfAFinishedThreadAndReleaseOfARunningOne)
{
    std::atomic<int> ran{0};
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(&g_ctx, &thread, 0, [](void* arg) { (*static_cast<std::atomic<int>*>(arg))++; }, &ran,
                               "quick"),
              0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(ran, 1);

    // Released without joining: the thread's own reference keeps the record.
    struct Shared {
        PalSyncObject go;
        std::atomic<bool> done{false};
    } shared;
    ASSERT_EQ(PalSync_create(&g_ctx, &shared.go, 0, 1), 0u);
    ASSERT_EQ(PalThread_create(
                  &g_ctx, &thread, 3,
                  [](void* arg) {
                      auto* s = static_cast<Shared*>(arg);
                      // Holds the thread here until the test has dropped its reference, so the
                      // release happens while the thread is still running.
                      PalSync_wait(&s->go);
                      s->done.store(true, std::memory_order_release);
                  },
                  &shared, "detached"),
              0u);
    PalThread_release(thread);
    PalSync_signal(&shared.go);
    // With no join possible, this flag is the only sign that the thread has finished with shared,
    // which lives on this stack. The object must not be destroyed before it is set.
    while (!shared.done.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PalSync_destroy(&shared.go);
    EXPECT_EQ(PalThread_join(nullptr), 0u);
    EXPECT_EQ(PalThread_stop(nullptr), 0u);
    PalThread_release(nullptr);
}

TEST(PalThread, ACreationTheHookRefusesFailsWithNoThreadAndTheOthersStart)
{
    // A nonzero return from the hook refuses the creation, here by thread name.
    PalThread_setCreateHook([](const char* name) { return std::strcmp(name, "refused") == 0 ? 1 : 0; });
    std::atomic<int> ran{0};
    auto entry = [](void* arg) { (*static_cast<std::atomic<int>*>(arg))++; };
    PalThread* thread = reinterpret_cast<PalThread*>(&ran);  // overwritten
    EXPECT_EQ(PalThread_create(&g_ctx, &thread, 1, entry, &ran, "refused"), ErrorNumber{Err_threadCreate});
    EXPECT_EQ(thread, nullptr);
    ASSERT_EQ(PalThread_create(&g_ctx, &thread, 1, entry, &ran, "started"), 0u);
    EXPECT_EQ(PalThread_join(thread), 0u);
    // The hook stays installed across calls, so it is removed before the test ends. The same name
    // then succeeds, showing that the hook caused the refusal.
    PalThread_setCreateHook(nullptr);
    ASSERT_EQ(PalThread_create(&g_ctx, &thread, 1, entry, &ran, "refused"), 0u);
    EXPECT_EQ(PalThread_join(thread), 0u);
    // Two of the three creations ran the entry; the refused one never did.
    EXPECT_EQ(ran, 2);
}

// The processor count follows the affinity: a thread pinned to one
// processor counts one, and its former set counts again once restored.
TEST(PalThreadProcessors, CountFollowsTheAffinity)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(PalThread_processorCount(), CPU_COUNT(&saved));
    int first = 0;
    // Processor 0 may lie outside the allowed set, so the first permitted one is searched for.
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(PalThread_processorCount(), 1);
    // Undoes the pinning, which would otherwise carry over to later tests on this thread and to
    // threads they start.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(PalThread_processorCount(), CPU_COUNT(&saved));
}
