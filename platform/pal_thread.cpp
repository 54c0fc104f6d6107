// Locks, events, semaphores and threads over pthreads and eventfd, with the
// cooperative stop request that wakes blocked waits.
#include "platform/pal_thread.h"

#include <climits>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread_hooks.h"

namespace {

// The thread-local slot holding the calling thread's record.
pthread_key_t g_slot;
pthread_once_t g_slotOnce = PTHREAD_ONCE_INIT;

void makeSlot()
{
    if (pthread_key_create(&g_slot, nullptr) != 0) {
        // No slot can be had: the process cannot run threads at all. The exit
        // code 2989 is kept, though Linux reports only its low byte (173).
        std::_Exit(2989);
    }
}

PalThread* currentRecord()
{
    pthread_once(&g_slotOnce, makeSlot);
    return static_cast<PalThread*>(pthread_getspecific(g_slot));
}

std::atomic<PalThreadCreateHook> g_createHook{nullptr};

// Every platform thread gets this stack. The depth guards measure their own
// (scaled) byte figures against it.
constexpr size_t k_threadStackSize = PalThread_stackSize;

void eventfdSet(int fd)
{
    std::uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0) {
        if (errno == EINTR)
            continue;
        Pal_fatalHook(Err_signal);
        return;
    }
}

// Consumes the descriptor's value without blocking; false when it was clear.
bool eventfdTake(int fd)
{
    std::uint64_t value;
    for (;;) {
        if (read(fd, &value, sizeof value) == sizeof value)
            return true;
        if (errno == EINTR)
            continue;
        return false;
    }
}

// Waits until fd (and, when stopFd >= 0, stopFd) is readable. Returns 1 for
// fd, 2 for the stop descriptor, 0 on time-out, -1 on failure.
int pollReadable(int fd, int stopFd, int timeoutMs)
{
    pollfd fds[2];
    int n = 0;
    if (stopFd >= 0)
        fds[n++] = {stopFd, POLLIN, 0};
    fds[n++] = {fd, POLLIN, 0};
    std::uint64_t deadline = timeoutMs >= 0 ? Pal_tickCount64() + static_cast<std::uint64_t>(timeoutMs) : 0;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            std::uint64_t now = Pal_tickCount64();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        int r = poll(fds, static_cast<nfds_t>(n), wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            return 0;
        if (stopFd >= 0 && (fds[0].revents & POLLIN) != 0)
            return 2;
        if ((fds[n - 1].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            return 1;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 || (fds[n - 1].revents & POLLNVAL) != 0)
            return -1;
    }
}

bool stopSet(PalThread* self)
{
    return self != nullptr && self->stopFlag.load(std::memory_order_acquire) != 0;
}

void afterWait(PalSyncObject* sync)
{
    PalLockGuard guard(&sync->lock);
    if (sync->maximum == 1)
        sync->count = 0;
    else
        sync->count--;
}

}  // namespace

// ---------------------------------------------------------------- locks

ErrorNumber PalLock_init(EngineContext*, PalLock* lock)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        goto fail;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (pthread_mutex_init(&lock->mutex, &attr) != 0) {
        pthread_mutexattr_destroy(&attr);
        goto fail;
    }
    pthread_mutexattr_destroy(&attr);
    return 0;
fail:
    // Standard error is an empty sink for the engine; the result says it all.
    return Err_lockInit;
}

void PalLock_enter(PalLock* lock)
{
    if (lock != nullptr)
        pthread_mutex_lock(&lock->mutex);
}

bool PalLock_tryEnter(PalLock* lock)
{
    return lock != nullptr && pthread_mutex_trylock(&lock->mutex) == 0;
}

void PalLock_leave(PalLock* lock)
{
    if (lock != nullptr)
        pthread_mutex_unlock(&lock->mutex);
}

void PalLock_destroy(PalLock* lock)
{
    if (lock != nullptr)
        pthread_mutex_destroy(&lock->mutex);
}

// ---------------------------------------------------------------- sync objects

ErrorNumber PalSync_create(EngineContext* ctx, PalSyncObject* sync, std::int32_t initialCount, std::int32_t maximum)
{
    ErrorNumber err = PalLock_init(ctx, &sync->lock);
    if (err != 0)
        return err;
    sync->count = initialCount;
    sync->maximum = maximum;
    if (maximum < 2) {
        sync->handle = eventfd(initialCount == 1 ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    } else {
        unsigned initial = initialCount > 0 ? static_cast<unsigned>(initialCount) : 0u;
        sync->handle = eventfd(initial, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    }
    if (sync->handle < 0) {
        PalLock_destroy(&sync->lock);
        return Err_syncCreate;
    }
    return 0;
}

void PalSync_destroy(PalSyncObject* sync)
{
    if (sync == nullptr)
        return;
    if (sync->handle >= 0)
        close(sync->handle);
    sync->handle = -1;
    PalLock_destroy(&sync->lock);
}

void PalSync_signal(PalSyncObject* sync)
{
    if (sync == nullptr || sync->handle < 0)
        return;
    PalLockGuard guard(&sync->lock);
    if (sync->maximum < 2) {
        // An event holds at most one signal: take a pending one before
        // setting so the counter never grows past 1.
        eventfdTake(sync->handle);
        eventfdSet(sync->handle);
        sync->count = 1;
    } else {
        eventfdSet(sync->handle);
        sync->count++;
    }
}

void PalSync_wait(PalSyncObject* sync)
{
    if (sync == nullptr || sync->handle < 0)
        return;
    for (;;) {
        int r = pollReadable(sync->handle, -1, -1);
        if (r < 0) {
            Pal_fatalHook(Err_wait);
            return;
        }
        if (eventfdTake(sync->handle))
            break;  // another waiter may have taken it: poll again
    }
    afterWait(sync);
}

ErrorNumber PalSync_timedWaitOrStop(PalSyncObject* sync, int timeoutMs)
{
    if (sync == nullptr || sync->handle < 0)
        return Err_wait;
    PalThread* self = currentRecord();
    std::uint64_t deadline = timeoutMs >= 0 ? Pal_tickCount64() + static_cast<std::uint64_t>(timeoutMs) : 0;
    for (;;) {
        if (stopSet(self))
            return Err_stopped;
        int left = -1;
        if (timeoutMs >= 0) {
            std::uint64_t now = Pal_tickCount64();
            left = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        int r = pollReadable(sync->handle, self != nullptr ? self->stopEvent : -1, left);
        if (r == 2) {
            if (stopSet(self))
                return Err_stopped;
            // The flag alone says whether a stop is pending: a descriptor
            // left readable without it is spent and must not wake this
            // wait again.
            PalLockGuard guard(&self->lock);
            if (!stopSet(self))
                eventfdTake(self->stopEvent);
            continue;
        }
        if (r == 0 || r < 0)
            return Err_wait;
        if (eventfdTake(sync->handle)) {
            afterWait(sync);
            return 0;
        }
    }
}

ErrorNumber PalSync_waitOrStop(PalSyncObject* sync)
{
    return PalSync_timedWaitOrStop(sync, -1);
}

// ---------------------------------------------------------------- threads

namespace {

void* threadMain(void* arg)
{
    auto* record = static_cast<PalThread*>(arg);
    pthread_setspecific(g_slot, record);
    record->stackBase = Pal_stackPointer();
    record->entry(record->argument);
    PalThread_release(record);
    return nullptr;
}

void setPriority(int priority)
{
    int nice;
    switch (priority) {
    case 0: nice = 2; break;
    case 2: nice = -2; break;
    case 3: nice = -4; break;
    default: return;
    }
    // Best effort: an unprivileged process may not raise its priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

void* threadStart(void* arg)
{
    auto* record = static_cast<PalThread*>(arg);
    if (const char* name = record->name.load(std::memory_order_acquire)) {
        char shortName[16];  // the system keeps 15 characters
        std::snprintf(shortName, sizeof shortName, "%s", name);
        pthread_setname_np(pthread_self(), shortName);
    }
    setPriority(record->priority);
    return threadMain(arg);
}

}  // namespace

ErrorNumber PalThread_create(EngineContext* ctx, PalThread** thread, int priority, void (*entry)(void*),
                             void* argument, const char* name)
{
    return PalThread_createWithStack(ctx, thread, priority, entry, argument, name, k_threadStackSize);
}

ErrorNumber PalThread_createWithStack(EngineContext* ctx, PalThread** thread, int priority, void (*entry)(void*),
                                      void* argument, const char* name, std::size_t stackBytes)
{
    *thread = nullptr;
    pthread_once(&g_slotOnce, makeSlot);
    auto* record = static_cast<PalThread*>(Heap_calloc(1, sizeof(PalThread)));
    if (record == nullptr)
        return Err_outOfMemory;
    new (&record->stopFlag) std::atomic<int>(0);
    new (&record->name) std::atomic<const char*>(name);
    record->socket = -1;
    record->started = false;
    if (PalLock_init(ctx, &record->lock) != 0) {
        Heap_free(record);
        return Err_outOfMemory;
    }
    record->stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (record->stopEvent < 0) {
        PalLock_destroy(&record->lock);
        Heap_free(record);
        return Err_outOfMemory;
    }
    record->references = 2;
    record->entry = entry;
    record->argument = argument;
    record->owner = ctx;
    record->priority = priority;

    PalLock_enter(&record->lock);
    PalThreadCreateHook hook = g_createHook.load(std::memory_order_acquire);
    pthread_attr_t attr;
    bool ok = (hook == nullptr || hook(name) == 0) && pthread_attr_init(&attr) == 0;
    if (ok) {
        pthread_attr_setstacksize(&attr, stackBytes < static_cast<std::size_t>(PTHREAD_STACK_MIN) ? static_cast<std::size_t>(PTHREAD_STACK_MIN) : stackBytes);
        ok = pthread_create(&record->thread, &attr, threadStart, record) == 0;
        pthread_attr_destroy(&attr);
    }
    if (ok)
        record->started = true;
    PalLock_leave(&record->lock);
    if (!ok) {
        record->references = 1;
        PalThread_release(record);
        return Err_threadCreate;
    }
    *thread = record;
    return 0;
}

void PalThread_setCreateHook(PalThreadCreateHook hook)
{
    g_createHook.store(hook, std::memory_order_release);
}

void PalThread_release(PalThread* thread)
{
    if (thread == nullptr)
        return;
    PalLock_enter(&thread->lock);
    std::uint32_t left = --thread->references;
    PalLock_leave(&thread->lock);
    if (left != 0)
        return;
    PalLock_destroy(&thread->lock);
    close(thread->stopEvent);
    if (thread->started)
        pthread_detach(thread->thread);  // not joined: let the system reclaim it
    Heap_free(thread);
}

ErrorNumber PalThread_join(PalThread* thread)
{
    if (thread == nullptr)
        return 0;
    if (!thread->started || pthread_join(thread->thread, nullptr) != 0)
        return Err_threadJoin;
    thread->started = false;  // joined: nothing left to detach
    PalThread_release(thread);
    return 0;
}

ErrorNumber PalThread_stop(PalThread* thread)
{
    if (thread == nullptr)
        return 0;
    PalLock_enter(&thread->lock);
    thread->stopFlag.store(1, std::memory_order_release);
    // Shut the socket down rather than closing it: only its owner closes the
    // descriptor, so its number cannot be reused under the owner's feet.
    if (thread->socket >= 0)
        shutdown(thread->socket, SHUT_RDWR);
    // The flag and the descriptor change together under the lock, so that a
    // clear on the thread itself cannot fall between them and leave the
    // descriptor set with the flag clear.
    eventfdTake(thread->stopEvent);
    eventfdSet(thread->stopEvent);
    PalLock_leave(&thread->lock);
    return 0;
}

ErrorNumber PalThread_clearStop(EngineContext*)
{
    PalThread* self = currentRecord();
    if (self == nullptr)
        return 0;
    PalLock_enter(&self->lock);
    self->stopFlag.store(0, std::memory_order_release);
    eventfdTake(self->stopEvent);
    PalLock_leave(&self->lock);
    return 0;
}

ErrorNumber PalThread_stopRequested(EngineContext*)
{
    return stopSet(currentRecord()) ? ErrorNumber{Err_stopped} : ErrorNumber{0};
}

PalThread* PalThread_current(EngineContext*)
{
    return currentRecord();
}

void PalThread_setName(PalThread* thread, const char* name)
{
    if (thread != nullptr)
        thread->name.store(name, std::memory_order_release);
}

void PalThread_registerSocket(int socket)
{
    PalThread* self = currentRecord();
    if (self == nullptr)
        return;
    PalLockGuard guard(&self->lock);
    self->socket = socket;
}

void PalThread_unregisterSocket()
{
    PalThread_registerSocket(-1);
}

namespace {

// The top of the calling thread's stack as the system records it, for
// threads this layer did not start (the main thread, a test's threads);
// 0 when it cannot be learnt.
std::uintptr_t foreignStackTop()
{
    thread_local std::uintptr_t top = 0;
    if (top == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0)
                top = reinterpret_cast<std::uintptr_t>(address) + size;
            pthread_attr_destroy(&attr);
        }
    }
    return top;
}

}  // namespace

std::uint32_t PalThread_stackUsed(EngineContext*)
{
    // Depth guards ask on every script call: the base is learnt once per
    // thread (a thread's record and stack stay with it for its life).
    thread_local std::uintptr_t t_base = 0;
    std::uintptr_t base = t_base;
    if (base == 0) {
        PalThread* self = currentRecord();
        base = self != nullptr ? self->stackBase : foreignStackTop();
        t_base = base;
    }
    std::uintptr_t sp = Pal_stackPointer();
    if (sp >= base)
        return 0;
    std::uintptr_t used = base - sp;
    return used < UINT32_MAX ? static_cast<std::uint32_t>(used) : UINT32_MAX;
}

int PalThread_stopDescriptor()
{
    PalThread* self = currentRecord();
    return self != nullptr ? self->stopEvent : -1;
}

int PalThread_processorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}
