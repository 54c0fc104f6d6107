// Worker pool: admission of tasks to workers by priority and stack class,
// the workers' loop, cancellation, waiting and release.
#include "runtime/task.h"

#include <poll.h>

#include <cstdio>

#include "platform/heap.h"

namespace {

// The task whose entry this worker thread is running, if any.
thread_local const Task* t_running = nullptr;

// Stack classes in worker creation order; the pool sorts them ascending.
constexpr std::uint32_t k_stackClasses[WorkerPool_workerCount] = {8192,   8192,   18432, 18432,
                                                                  102400, 102400, 65536, 65536};

// Idle workers a task of priority p needs before it may take one.
int idleNeeded(int priority) { return 4 - priority; }

void freeTask(Task* task)
{
    PalSync_destroy(&task->doneSignal);
    Heap_free(task);
}

void appendQueued(WorkerPool* pool, Task* task)
{
    task->next = nullptr;
    task->state = TaskState::queued;
    *pool->queueTail[task->priority] = task;
    pool->queueTail[task->priority] = &task->next;
}

// Unlinks the queued task whose link is *at (queue p).
void unlinkQueuedAt(WorkerPool* pool, int p, Task** at)
{
    Task* task = *at;
    *at = task->next;
    if (pool->queueTail[p] == &task->next)
        pool->queueTail[p] = at;
    task->next = nullptr;
}

bool unlinkQueued(WorkerPool* pool, Task* task)
{
    for (Task** at = &pool->queueHead[task->priority]; *at != nullptr; at = &(*at)->next) {
        if (*at == task) {
            unlinkQueuedAt(pool, task->priority, at);
            return true;
        }
    }
    return false;
}

void unlinkRunning(WorkerPool* pool, Task* task)
{
    for (Task** at = &pool->running[task->priority]; *at != nullptr; at = &(*at)->next) {
        if (*at == task) {
            *at = task->next;
            task->next = nullptr;
            return;
        }
    }
}

// Gives the task to the worker (pool lock held); the caller wakes it.
void assign(WorkerPool* pool, Worker* worker, Task* task)
{
    task->state = TaskState::running;
    task->worker = worker;
    task->next = pool->running[task->priority];
    pool->running[task->priority] = task;
    worker->task = task;
    pool->idle--;
}

// The smallest idle worker whose class covers need, or null.
Worker* idleWorkerFor(WorkerPool* pool, std::uint32_t need)
{
    for (Worker& w : pool->workers) {
        if (w.task == nullptr && w.thread != nullptr && w.stackClass >= need)
            return &w;
    }
    return nullptr;
}

// A worker that has just become idle picks its next task: the highest
// priority first, the first task in queue order that fits its class.
Task* pickFor(WorkerPool* pool, Worker* worker)
{
    for (int p = Task_priorityCount - 1; p >= 0; p--) {
        if (pool->idle < idleNeeded(p))
            continue;
        for (Task** at = &pool->queueHead[p]; *at != nullptr; at = &(*at)->next) {
            if ((*at)->stackNeed <= worker->stackClass) {
                Task* task = *at;
                unlinkQueuedAt(pool, p, at);
                assign(pool, worker, task);
                return task;
            }
        }
    }
    return nullptr;
}

// Hands queued tasks that the admission rule now allows to other idle
// workers whose class fits them. Without this a task that only a sleeping
// large worker can take would wait until that worker finishes something,
// which never happens while it sleeps.
void handOutQueued(WorkerPool* pool)
{
    for (int p = Task_priorityCount - 1; p >= 0; p--) {
        Task** at = &pool->queueHead[p];
        while (*at != nullptr && pool->idle >= idleNeeded(p)) {
            Worker* worker = idleWorkerFor(pool, (*at)->stackNeed);
            if (worker == nullptr) {
                at = &(*at)->next;
                continue;
            }
            Task* task = *at;
            unlinkQueuedAt(pool, p, at);
            assign(pool, worker, task);
            PalSync_signal(&worker->wake);
        }
    }
}

// Bookkeeping after a task's entry and cancel are over (pool lock held).
void finishTask(WorkerPool* pool, Task* task)
{
    task->state = TaskState::finished;
    unlinkRunning(pool, task);
    if (task->freeWhenDone) {
        freeTask(task);
    } else if (task->waiting) {
        PalSync_signal(&task->doneSignal);
    } else {
        task->worker = nullptr;
    }
    pool->idle++;
}

void workerMain(void* argument)
{
    auto* worker = static_cast<Worker*>(argument);
    WorkerPool* pool = worker->pool;
    EngineContext* ctx = pool->owner;
    PalThread* self = PalThread_current(ctx);

    PalLock_enter(&pool->lock);
    for (;;) {
        Task* task = worker->task;
        if (task == nullptr) {
            if (pool->stopping)
                break;
            PalLock_leave(&pool->lock);
            ErrorNumber r = PalSync_waitOrStop(&worker->wake);
            if (r == Err_wait)
                poll(nullptr, 0, 1);  // a failed wait: do not spin
            PalLock_enter(&pool->lock);
            // A stop request that reached an idle worker belongs to nobody.
            if (r == Err_stopped && worker->task == nullptr && !pool->stopping)
                PalThread_clearStop(ctx);
            continue;
        }
        bool begin = !pool->stopping;
        PalLock_leave(&pool->lock);

        PalThread_setName(self, task->name);
        // A task whose worker was stopped before it began is not begun.
        if (begin && PalThread_stopRequested(ctx) == 0) {
            t_running = task;
            task->entry(task->argument);
            t_running = nullptr;
        }
        if (task->cancel != nullptr)
            task->cancel(task->argument);
        PalThread_setName(self, worker->name);

        PalLock_enter(&pool->lock);
        // The request was meant for the task just run, not for the next one.
        PalThread_clearStop(ctx);
        worker->task = nullptr;
        finishTask(pool, task);
        if (!pool->stopping) {
            pickFor(pool, worker);
            handOutQueued(pool);
        }
    }
    PalLock_leave(&pool->lock);
}

// Sets stopping and copies the workers' threads, under the pool lock.
void takeThreads(WorkerPool* pool, PalThread* (&threads)[WorkerPool_workerCount])
{
    PalLock_enter(&pool->lock);
    pool->stopping = true;
    for (int i = 0; i < WorkerPool_workerCount; i++)
        threads[i] = pool->workers[i].thread;
    PalLock_leave(&pool->lock);
}

// Stopping is set under the lock first; the stop requests go out after the
// lock is let go, so that a woken worker finds it free instead of waiting
// for it while the others are told. Only the pool's owner stops, joins and
// clears the threads, so the copies stay valid.
void stopWorkers(WorkerPool* pool)
{
    PalThread* threads[WorkerPool_workerCount];
    takeThreads(pool, threads);
    for (PalThread* thread : threads)
        (void)PalThread_stop(thread);
}

// Every worker is woken before the first join: they leave together, and
// the joins wait for the slowest one only.
void joinWorkers(WorkerPool* pool)
{
    PalThread* threads[WorkerPool_workerCount];
    takeThreads(pool, threads);
    for (int i = 0; i < WorkerPool_workerCount; i++) {
        if (threads[i] != nullptr)
            PalSync_signal(&pool->workers[i].wake);
    }
    for (int i = 0; i < WorkerPool_workerCount; i++) {
        if (threads[i] == nullptr)
            continue;
        (void)PalThread_join(threads[i]);
        PalLock_enter(&pool->lock);
        pool->workers[i].thread = nullptr;
        PalLock_leave(&pool->lock);
    }
}

}  // namespace

ErrorNumber WorkerPool_create(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    auto* pool = static_cast<WorkerPool*>(Heap_calloc(1, sizeof(WorkerPool)));
    if (pool == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(ctx, &pool->lock);
    if (err != 0) {
        Heap_free(pool);
        return err;
    }
    pool->owner = ctx;
    for (int p = 0; p < Task_priorityCount; p++)
        pool->queueTail[p] = &pool->queueHead[p];
    for (int i = 0; i < WorkerPool_workerCount; i++) {
        pool->workers[i].pool = pool;
        pool->workers[i].stackClass = k_stackClasses[i];
        pool->workers[i].wake.handle = -1;
    }
    // Insertion sort by class: the smallest worker that fits takes a task.
    for (int i = 1; i < WorkerPool_workerCount; i++) {
        std::uint32_t c = pool->workers[i].stackClass;
        int j = i - 1;
        for (; j >= 0 && pool->workers[j].stackClass > c; j--)
            pool->workers[j + 1].stackClass = pool->workers[j].stackClass;
        pool->workers[j + 1].stackClass = c;
    }
    pool->idle = WorkerPool_workerCount;
    ctx->workerPool = pool;

    for (int i = 0; i < WorkerPool_workerCount && err == 0; i++) {
        Worker& w = pool->workers[i];
        std::snprintf(w.name, sizeof w.name, "Worker%u", static_cast<unsigned char>(i));
        err = PalSync_create(ctx, &w.wake, 0, 1);
        if (err != 0) {
            w.wake.handle = -1;
            break;
        }
        PalThread* thread = nullptr;
        PalLock_enter(&pool->lock);
        err = PalThread_create(ctx, &thread, 1, workerMain, &w, w.name);
        w.thread = thread;
        PalLock_leave(&pool->lock);
    }
    if (err != 0) {
        stopWorkers(pool);
        joinWorkers(pool);
        WorkerPool_destroy(ctx);
        return err;
    }
    return 0;
}

void WorkerPool_requestStop(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->workerPool != nullptr)
        stopWorkers(ctx->workerPool);
}

void WorkerPool_join(EngineContext* ctx)
{
    if (ctx != nullptr && ctx->workerPool != nullptr)
        joinWorkers(ctx->workerPool);
}

bool WorkerPool_isIdle(EngineContext* ctx)
{
    WorkerPool* pool = ctx != nullptr ? ctx->workerPool : nullptr;
    if (pool == nullptr)
        return true;
    PalLockGuard guard(&pool->lock);
    if (pool->idle != WorkerPool_workerCount)
        return false;
    for (Task* head : pool->queueHead) {
        if (head != nullptr)
            return false;
    }
    return true;
}

void WorkerPool_destroy(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->workerPool == nullptr)
        return;
    WorkerPool* pool = ctx->workerPool;
    joinWorkers(pool);  // nothing to do when the engine joined already
    for (Worker& w : pool->workers) {
        if (w.wake.handle >= 0)
            PalSync_destroy(&w.wake);
    }
    for (int p = Task_priorityCount - 1; p >= 0; p--) {
        while (pool->queueHead[p] != nullptr) {
            Task* task = pool->queueHead[p];
            unlinkQueuedAt(pool, p, &pool->queueHead[p]);
            if (task->cancel != nullptr)
                task->cancel(task->argument);
            freeTask(task);
        }
    }
    PalLock_destroy(&pool->lock);
    Heap_free(pool);
    ctx->workerPool = nullptr;
}

ErrorNumber Task_submit(EngineContext* ctx, Task** task, int priority, TaskFn entry, void* argument,
                        TaskFn cancel, std::uint32_t stackNeed, const char* name)
{
    if (task == nullptr)
        return Err_nullArgument;
    *task = nullptr;
    if (ctx == nullptr || ctx->workerPool == nullptr || entry == nullptr)
        return Err_nullArgument;
    // A task no worker can take would wait for ever, and so would its waiter.
    if (priority < 0 || priority >= Task_priorityCount || stackNeed > WorkerPool_maxStackClass)
        return Err_badArgument;
    WorkerPool* pool = ctx->workerPool;
    auto* t = static_cast<Task*>(Heap_calloc(1, sizeof(Task)));
    if (t == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalSync_create(ctx, &t->doneSignal, 0, 1);
    if (err != 0) {
        Heap_free(t);
        return err;
    }
    t->owner = ctx;
    t->pool = pool;
    t->priority = priority;
    t->stackNeed = stackNeed;
    t->entry = entry;
    t->argument = argument;
    t->cancel = cancel;
    t->name = name;
    *task = t;

    Worker* worker = nullptr;
    PalLock_enter(&pool->lock);
    if (!pool->stopping && pool->idle >= idleNeeded(priority))
        worker = idleWorkerFor(pool, stackNeed);
    if (worker != nullptr) {
        assign(pool, worker, t);
        PalSync_signal(&worker->wake);
    } else {
        appendQueued(pool, t);
    }
    PalLock_leave(&pool->lock);
    return 0;
}

ErrorNumber Task_cancel(Task* task)
{
    if (task == nullptr)
        return 0;
    WorkerPool* pool = task->pool;
    TaskFn cancel = nullptr;
    void* argument = task->argument;
    PalLock_enter(&pool->lock);
    if (task->state == TaskState::running) {
        PalThread_stop(task->worker->thread);
    } else if (task->state == TaskState::queued) {
        unlinkQueued(pool, task);
        task->state = TaskState::unlinked;
        cancel = task->cancel;
    }
    PalLock_leave(&pool->lock);
    if (cancel != nullptr)
        cancel(argument);
    return 0;
}

bool Task_isRunningHere(const Task* task)
{
    return task != nullptr && t_running == task;
}

void Task_wait(Task* task)
{
    if (task == nullptr)
        return;
    WorkerPool* pool = task->pool;
    bool wait = false;
    TaskFn cancel = nullptr;
    PalLock_enter(&pool->lock);
    if (task->state == TaskState::queued) {
        unlinkQueued(pool, task);
        task->state = TaskState::unlinked;
        cancel = task->cancel;
    } else if (task->state == TaskState::running) {
        task->waiting = true;
        wait = task->worker->thread != nullptr;
    }
    PalLock_leave(&pool->lock);
    if (wait) {
        PalSync_wait(&task->doneSignal);
        // The worker signals under the pool lock: once we hold it, the
        // signalling call is over and the task can go.
        PalLock_enter(&pool->lock);
        PalLock_leave(&pool->lock);
    }
    if (cancel != nullptr)
        cancel(task->argument);
    freeTask(task);
}

void Task_release(Task* task)
{
    if (task == nullptr)
        return;
    WorkerPool* pool = task->pool;
    bool freeNow = false;
    PalLock_enter(&pool->lock);
    if (task->state == TaskState::finished || task->state == TaskState::unlinked)
        freeNow = true;
    else
        task->freeWhenDone = true;
    PalLock_leave(&pool->lock);
    if (freeNow)
        freeTask(task);
}
