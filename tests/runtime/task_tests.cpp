// Worker pool: admission by priority and stack class, cancellation that
// reaches a blocked task, wait, release and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/pal_thread.h"
#include "runtime/task.h"

namespace {

constexpr int k_longWaitMs = 20000;  // generous: a loaded machine must not fail a test

// A gate that blocking tasks wait on until the test opens it.
struct Gate {
    // A gate is local to a test body and is gone before TearDown stops the pool, so a test must
    // see the tasks that use it finished before it returns.
    PalSyncObject sync;
    std::atomic<int> entered{0};
    std::atomic<int> cancels{0};
    // The starting value is neither 0 nor Err_stopped, so a wait that has not returned yet cannot
    // be taken for a result.
    std::atomic<ErrorNumber> waitResult{0xFFFF};
    // The count starts at 0, so waiters block at first. Each signal lets one of them through, and
    // signals given before a task waits are kept for it.
    Gate() { EXPECT_EQ(PalSync_create(nullptr, &sync, 0, PalSync_semaphoreMaximum), 0u); }
    ~Gate() { PalSync_destroy(&sync); }
};

void blockOnGate(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    // Counted before the wait, so entered == 1 proves that the task has started but not that it is
    // already blocked.
    gate->entered++;
    // Gives 0 after a signal and Err_stopped when a cancellation or a pool stop ends the wait.
    gate->waitResult = PalSync_waitOrStop(&gate->sync);
}

void countCancel(void* argument)
{
    static_cast<Gate*>(argument)->cancels++;
}

// Polls until cond holds or the time is up.
template <class Cond>
bool eventually(Cond cond)
{
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // limit.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(k_longWaitMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class WorkerPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WorkerPool_create(&ctx), 0u); }
    void TearDown() override
    {
        // The order matters: the stop request ends blocked waits, the join then waits for the
        // threads, and only after that may the pool they use be destroyed.
        WorkerPool_requestStop(&ctx);
        WorkerPool_join(&ctx);
        WorkerPool_destroy(&ctx);
        EXPECT_EQ(ctx.workerPool, nullptr);
    }

    // Index of the worker a task was given to, -1 while queued.
    int workerOf(Task* task)
    {
        // The workers change the state and the worker of a task on their own threads, so both are
        // read under the pool lock.
        PalLockGuard guard(&ctx.workerPool->lock);
        // A finished task gives -1 as well, so the answer means queued only for a task that cannot
        // have ended yet, such as one held by a gate.
        if (task->state != TaskState::running)
            return -1;
        return static_cast<int>(task->worker - ctx.workerPool->workers);
    }

    // Occupies workers 0..n-1 (the smallest first) with tasks blocked on gate.
    std::vector<Task*> occupy(int n, Gate* gate)
    {
        std::vector<Task*> tasks;
        for (int i = 0; i < n; i++) {
            Task* task = nullptr;
            // Priority 3 needs just one idle worker and a need of 0 fits any class, so blockers
            // start as long as a worker is free.
            EXPECT_EQ(Task_submit(&ctx, &task, 3, blockOnGate, gate, nullptr, 0, "blocker"), 0u);
            // Checked straight after the submission: the worker is assigned within Task_submit and
            // not later, when its thread wakes up.
            EXPECT_EQ(workerOf(task), i);
            tasks.push_back(task);
        }
        return tasks;
    }

    void release(std::vector<Task*>& tasks, Gate* gate)
    {
        // One signal per task, because each one releases a single waiter. All signals go out
        // before the first wait, as it does not matter which task takes which.
        for (std::size_t i = 0; i < tasks.size(); i++)
            PalSync_signal(&gate->sync);
        for (Task* t : tasks)
            Task_wait(t);
        // The handles are not used again after Task_wait, so the list is emptied.
        tasks.clear();
    }

    EngineContext ctx;
};

}  // namespace

TEST_F(WorkerPoolTest, WorkersAreSortedByStackClass)
{
    // Two workers per class in rising order, so the first idle worker that is large enough is also
    // the smallest.
    const std::uint32_t expected[] = {8192, 8192, 18432, 18432, 65536, 65536, 102400, 102400};
    for (int i = 0; i < WorkerPool_workerCount; i++) {
        EXPECT_EQ(ctx.workerPool->workers[i].stackClass, expected[i]);
        EXPECT_EQ(std::string(ctx.workerPool->workers[i].name), "Worker" + std::to_string(i));
    }
}

// The admission rule: a task of priority p starts only while 4 - p workers
// are idle, on the smallest idle worker whose class covers its need.
struct AdmissionCase {
    const char* id;
    int busy;             // workers 0..busy-1 occupied first
    int priority;
    std::uint32_t need;
    int worker;           // expected worker, -1 queued
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// AdmissionCase; without it a failing case would be shown as raw bytes.
void PrintTo(const AdmissionCase& c, std::ostream* os)
{
    *os << c.id;
}

class Admission : public WorkerPoolTest, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, FollowsTheRule)
{
    const AdmissionCase& c = GetParam();
    Gate gate;
    std::vector<Task*> blockers = occupy(c.busy, &gate);
    // The probe waits on a gate of its own; on a shared one it could use up a signal meant for a
    // blocker and leave that blocker waiting.
    Gate probeGate;
    Task* probe = nullptr;
    ASSERT_EQ(Task_submit(&ctx, &probe, c.priority, blockOnGate, &probeGate, nullptr, c.need, "probe"), 0u);
    EXPECT_EQ(workerOf(probe), c.worker);
    // Whatever happened, the probe runs once workers are free again.
    release(blockers, &gate);
    // A probe that was queued can start only after the blockers have ended; one that was placed at
    // once has been running all along.
    EXPECT_TRUE(eventually([&] { return probeGate.entered.load() == 1; }));
    PalSync_signal(&probeGate.sync);
    Task_wait(probe);
}

// With 8 workers, 8 - busy are idle and 4 - priority must be. Five busy leave 3, so priority 0
// waits for a fourth while priority 1 starts on worker 5. Among idle workers the need decides:
// 20000 exceeds 18432, so the first fit is worker 4 with 65536.
INSTANTIATE_TEST_SUITE_P(
    Table, Admission,
    ::testing::Values(AdmissionCase{"allIdle_p0_small", 0, 0, 8192, 0},
                      AdmissionCase{"allIdle_p0_20000", 0, 0, 20000, 4},
                      AdmissionCase{"allIdle_p0_9000", 0, 0, 9000, 2},
                      AdmissionCase{"allIdle_p0_largest", 0, 0, 102400, 6},
                      AdmissionCase{"idle4_p0", 4, 0, 8192, 4},
                      AdmissionCase{"idle3_p0_waits", 5, 0, 0, -1},
                      AdmissionCase{"idle3_p1_starts", 5, 1, 0, 5},
                      AdmissionCase{"idle2_p1_waits", 6, 1, 0, -1},
                      AdmissionCase{"idle2_p2_largest", 6, 2, 102400, 6},
                      AdmissionCase{"idle1_p2_waits", 7, 2, 0, -1},
                      AdmissionCase{"idle1_p3_starts", 7, 3, 102400, 7}),
    [](const ::testing::TestParamInfo<AdmissionCase>& row) { return std::string(row.param.id); });

TEST_F(WorkerPoolTest, SmallTasksFillTheSmallestWorkersFirst)
{
    Gate gate;
    Task* first = nullptr;
    Task* second = nullptr;
    ASSERT_EQ(Task_submit(&ctx, &first, 0, blockOnGate, &gate, nullptr, 8192, "a"), 0u);
    ASSERT_EQ(Task_submit(&ctx, &second, 0, blockOnGate, &gate, nullptr, 8192, "b"), 0u);
    EXPECT_EQ(workerOf(first), 0);
    EXPECT_EQ(workerOf(second), 1);
    std::vector<Task*> tasks{first, second};
    release(tasks, &gate);
}

TEST_F(WorkerPoolTest, RefusesWhatNoWorkerCanRun)
{
    Gate gate;
    // A non-null start value shows that a refused submission sets the handle to null instead of
    // leaving it untouched.
    Task* task = reinterpret_cast<Task*>(1);
    EXPECT_EQ(Task_submit(&ctx, &task, 0, blockOnGate, &gate, countCancel, 200000, "huge"), Err_badArgument);
    EXPECT_EQ(task, nullptr);
    // One more than the largest class, the nearest value that has to be refused.
    EXPECT_EQ(Task_submit(&ctx, &task, 0, blockOnGate, &gate, countCancel, 102401, "huge"), Err_badArgument);
    EXPECT_EQ(Task_submit(&ctx, &task, 4, blockOnGate, &gate, countCancel, 0, "p4"), Err_badArgument);
    EXPECT_EQ(Task_submit(&ctx, &task, -1, blockOnGate, &gate, countCancel, 0, "p-1"), Err_badArgument);
    EXPECT_EQ(Task_submit(&ctx, &task, 0, nullptr, &gate, countCancel, 0, "none"), Err_nullArgument);
    // A refused task was never taken on, so its cancel function must not run; the caller keeps
    // responsibility for the argument.
    EXPECT_EQ(gate.cancels.load(), 0);
}

TEST_F(WorkerPoolTest, CancellingARunningTaskWakesItsBlockedWaitWith46)
{
    Gate gate;
    Task* task = nullptr;
    ASSERT_EQ(Task_submit(&ctx, &task, 1, blockOnGate, &gate, countCancel, 8192, "blocked"), 0u);
    // Waiting for the entry makes sure that the cancellation meets a task whose function is
    // already running.
    ASSERT_TRUE(eventually([&] { return gate.entered.load() == 1; }));
    EXPECT_EQ(Task_cancel(task), 0u);
    Task_wait(task);
    EXPECT_EQ(gate.waitResult.load(), Err_stopped);
    EXPECT_EQ(gate.cancels.load(), 1);

    // The stop request ended with that task: the same worker runs the next
    // task without a stop pending.
    Gate next;
    ASSERT_EQ(Task_submit(&ctx, &task, 1, blockOnGate, &next, nullptr, 8192, "next"), 0u);
    ASSERT_TRUE(eventually([&] { return next.entered.load() == 1; }));
    PalSync_signal(&next.sync);
    Task_wait(task);
    // A stop request left over from the cancelled task would end this wait with Err_stopped
    // instead of 0.
    EXPECT_EQ(next.waitResult.load(), 0u);
}

TEST_F(WorkerPoolTest, CancellingAQueuedTaskCallsCancelOnceAndNeverEntry)
{
    Gate gate;
    // Five blockers leave three workers idle, one fewer than priority 0 requires, so the next task
    // has to queue.
    std::vector<Task*> blockers = occupy(5, &gate);
    Gate queued;
    Task* task = nullptr;
    ASSERT_EQ(Task_submit(&ctx, &task, 0, blockOnGate, &queued, countCancel, 0, "queued"), 0u);
    ASSERT_EQ(workerOf(task), -1);
    EXPECT_EQ(Task_cancel(task), 0u);
    // There is no wait before this check: for a queued task the cancel function has already run
    // when Task_cancel returns.
    EXPECT_EQ(queued.cancels.load(), 1);
    Task_wait(task);  // returns at once
    EXPECT_EQ(queued.cancels.load(), 1);
    release(blockers, &gate);
    // Checked after the blockers are gone, because only then could a free worker have picked up
    // the cancelled task by mistake.
    EXPECT_EQ(queued.entered.load(), 0);
}

TEST_F(WorkerPoolTest, WaitBlocksUntilTheTaskAndItsCancelAreOver)
{
    struct Work {
        std::atomic<bool> entryDone{false};
        std::atomic<bool> cancelDone{false};
    } work;
    Task* task = nullptr;
    auto entry = [](void* a) {
        // The delay keeps the entry running when Task_wait is called, so a wait that returned
        // early would find the flags still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        static_cast<Work*>(a)->entryDone = true;
    };
    // Nobody cancels this task, yet its cancel function is expected to run: it is called after a
    // normal finish too and so can serve to clean up the argument.
    auto cancel = [](void* a) { static_cast<Work*>(a)->cancelDone = true; };
    ASSERT_EQ(Task_submit(&ctx, &task, 2, entry, &work, cancel, 0, "slow"), 0u);
    Task_wait(task);
    EXPECT_TRUE(work.entryDone.load());
    EXPECT_TRUE(work.cancelDone.load());
}

TEST_F(WorkerPoolTest, ReleasedTasksFreeThemselves)
{
    std::atomic<int> ran{0};
    // 200 tasks on 8 workers, so that handles can be released in different stages of a task's
    // life.
    for (int i = 0; i < 200; i++) {
        Task* task = nullptr;
        ASSERT_EQ(Task_submit(&ctx, &task, 3, [](void* a) { (*static_cast<std::atomic<int>*>(a))++; }, &ran, nullptr,
                              0, "fire-and-forget"),
                  0u);
        Task_release(task);  // running, queued or finished: the pool frees it
    }
    // The released handles can no longer be waited on, so the counter is polled. ran is a local
    // that the tasks write to, and the test may leave only when all 200 have counted.
    EXPECT_TRUE(eventually([&] { return ran.load() == 200; }));
}

TEST_F(WorkerPoolTest, AnIdleLargeWorkerTakesAQueuedLargeTaskWhenAdmissionAllows)
{
    // Workers 0-4 busy, 5-7 idle: a priority-0 task needing the largest class
    // waits (3 idle < 4). When worker 0 frees up, 4 are idle: the task must go
    // to idle worker 6 even though worker 0 cannot take it.
    Gate gate0;
    Gate rest;
    // Worker 0 is held by a gate of its own so that it can be freed without the other four.
    std::vector<Task*> first = occupy(1, &gate0);
    std::vector<Task*> others;
    for (int i = 1; i < 5; i++) {
        Task* t = nullptr;
        ASSERT_EQ(Task_submit(&ctx, &t, 3, blockOnGate, &rest, nullptr, 0, "blocker"), 0u);
        others.push_back(t);
    }
    Gate big;
    Task* task = nullptr;
    ASSERT_EQ(Task_submit(&ctx, &task, 0, blockOnGate, &big, nullptr, 102400, "big"), 0u);
    ASSERT_EQ(workerOf(task), -1);
    release(first, &gate0);
    EXPECT_TRUE(eventually([&] { return big.entered.load() == 1; }));
    // Workers 0, 5, 6 and 7 are idle by now. Worker 5 offers only 65536, so 6 is the first that
    // covers 102400.
    EXPECT_EQ(workerOf(task), 6);
    PalSync_signal(&big.sync);
    Task_wait(task);
    release(others, &rest);
}

// Written without the fixture because the test itself has to stop and destroy the pool and look at
// the counts in between.
TEST(WorkerPool, TasksStillQueuedAtDestructionGetTheirCancel)
{
    EngineContext ctx;
    ASSERT_EQ(WorkerPool_create(&ctx), 0u);
    Gate gate;
    std::vector<Task*> blockers;
    // One blocker per worker: at priority 3 even the last idle worker is used, so the next task
    // finds none and queues.
    for (int i = 0; i < 8; i++) {
        Task* t = nullptr;
        ASSERT_EQ(Task_submit(&ctx, &t, 3, blockOnGate, &gate, nullptr, 0, "blocker"), 0u);
        blockers.push_back(t);
    }
    Gate queued;
    Task* task = nullptr;
    ASSERT_EQ(Task_submit(&ctx, &task, 3, blockOnGate, &queued, countCancel, 0, "queued"), 0u);
    for (Task* t : blockers)
        Task_release(t);
    // All eight must be inside their function before the stop, or a later check could miss a
    // blocker that had not begun.
    ASSERT_TRUE(eventually([&] { return gate.entered.load() == 8; }));
    // The stop ends the blockers' waits with 46; nothing new starts.
    WorkerPool_requestStop(&ctx);
    WorkerPool_join(&ctx);
    EXPECT_EQ(gate.waitResult.load(), Err_stopped);
    // Stopping and joining leave the queued task untouched; its cancel function runs only during
    // WorkerPool_destroy, so the argument must stay valid until then.
    EXPECT_EQ(queued.cancels.load(), 0);
    WorkerPool_destroy(&ctx);
    EXPECT_EQ(queued.cancels.load(), 1);
    EXPECT_EQ(queued.entered.load(), 0);
}
