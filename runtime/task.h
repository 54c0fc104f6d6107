// Worker pool and tasks: eight workers with stack classes, four priorities
// with an admission rule that keeps workers free for urgent work, and
// cancellation that reaches a task blocked in a wait.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct WorkerPool;
struct Worker;

using TaskFn = void (*)(void* argument);

// Where a task is in its life; guarded by the pool lock.
enum class TaskState : std::uint8_t {
    queued,     // waiting in the queue of its priority
    running,    // assigned to a worker
    finished,   // entry and cancel are over
    unlinked,   // taken out of its queue; cancel is (being) called by the taker
};

struct Task {
    Task* next;                 // queue or running-list link
    EngineContext* owner;
    WorkerPool* pool;
    int priority;               // 0 lowest to 3 highest
    std::uint32_t stackNeed;    // bytes
    bool freeWhenDone;          // set by Task_release while not finished
    bool waiting;               // set by Task_wait while it runs
    TaskState state;
    PalSyncObject doneSignal;   // event, signalled for a waiting Task_wait
    TaskFn entry;
    void* argument;
    // Called exactly once per task: after entry returns, or instead of entry
    // when the task is taken out of its queue or stopped before it began.
    TaskFn cancel;
    Worker* worker;             // running it, null while queued
    const char* name;           // not copied; the worker's thread name while it runs
};

struct Worker {
    WorkerPool* pool;
    PalThread* thread;
    PalSyncObject wake;         // event
    Task* task;                 // assigned task, null when idle
    std::uint32_t stackClass;   // bytes
    char name[16];              // "Worker%d"
};

constexpr int WorkerPool_workerCount = 8;
constexpr int Task_priorityCount = 4;
// Largest stack class; a task needing more is refused.
constexpr std::uint32_t WorkerPool_maxStackClass = 102400;

struct WorkerPool {
    EngineContext* owner;
    PalLock lock;               // over everything below
    bool stopping;
    int idle;                   // workers without a task
    Task* queueHead[Task_priorityCount];
    Task** queueTail[Task_priorityCount];  // address of the last link
    Task* running[Task_priorityCount];
    Worker workers[WorkerPool_workerCount];  // ascending stack class
};

// Creates the pool and its eight threads "Worker0".."Worker7" and hangs it on
// ctx->workerPool. 1 when out of memory, or the lock, sync object or thread
// creation error; on failure every started worker is stopped and joined.
[[nodiscard]] ErrorNumber WorkerPool_create(EngineContext* ctx);
// Sets stopping and sends a stop request to every worker.
void WorkerPool_requestStop(EngineContext* ctx);
// Sets stopping and joins every worker. A task assigned to a worker that had
// not begun it gets its cancel call instead of entry.
void WorkerPool_join(EngineContext* ctx);
// True when every worker is idle and no task is queued (a snapshot: a
// thread outside the pool may submit the next moment). No pool: true.
bool WorkerPool_isIdle(EngineContext* ctx);
// Frees the pool after WorkerPool_join; every task still queued gets its
// cancel call and is freed. Clears ctx->workerPool. Null pool ignored.
void WorkerPool_destroy(EngineContext* ctx);

// Submits entry(argument) at priority 0-3 needing stackNeed bytes of stack.
// *task is the handle (null on failure), to be given to Task_wait or
// Task_release. 8 for a priority out of range or a stack need beyond every
// worker's class, 16 for a null entry or handle pointer or missing pool, 1
// when out of memory, or the sync object's error.
[[nodiscard]] ErrorNumber Task_submit(EngineContext* ctx, Task** task, int priority, TaskFn entry, void* argument,
                                      TaskFn cancel, std::uint32_t stackNeed, const char* name);
// Stops a running task (its blocking waits end with 46 and a registered
// socket is shut down) or takes a queued one out (its cancel is called here).
// The handle stays valid for Task_wait or Task_release. 0; null accepted.
ErrorNumber Task_cancel(Task* task);
// Waits for a running task to end, takes a queued one out (calling its
// cancel), then frees the task. Null ignored.
void Task_wait(Task* task);
// True on the worker running the task's entry just now (a wait for it
// there would never end). Null: false.
bool Task_isRunningHere(const Task* task);
// Gives the task up: freed now when over, else by its worker when it ends.
// Null ignored.
void Task_release(Task* task);
