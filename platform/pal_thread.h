// Locks, sync objects (events and counting semaphores) and threads with
// cooperative cancellation. The only concurrency primitives of the engine.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

// A re-entrant mutual-exclusion lock; every enter needs its leave.
struct PalLock {
    pthread_mutex_t mutex;
};

// 37 when the lock cannot be initialised.
[[nodiscard]] ErrorNumber PalLock_init(EngineContext* ctx, PalLock* lock);
// Enter and leave ignore a null lock.
void PalLock_enter(PalLock* lock);
// Enters only when the lock is free or already the calling thread's: true
// when it entered (leave it then), false at once otherwise. Null: false.
bool PalLock_tryEnter(PalLock* lock);
void PalLock_leave(PalLock* lock);
void PalLock_destroy(PalLock* lock);

// Scoped holder of a PalLock (null accepted).
class PalLockGuard {
public:
    explicit PalLockGuard(PalLock* lock) : lock_(lock) { PalLock_enter(lock_); }
    ~PalLockGuard() { PalLock_leave(lock_); }
    PalLockGuard(const PalLockGuard&) = delete;
    PalLockGuard& operator=(const PalLockGuard&) = delete;

private:
    PalLock* lock_;
};

// An event (maximum below 2, automatic reset) or a counting semaphore.
struct PalSyncObject {
    PalLock lock;            // guards count
    std::int32_t count;      // informative only: the descriptor is the truth
    std::int32_t maximum;    // below 2: event; otherwise semaphore
    int handle;              // eventfd, -1 when none
};

constexpr std::int32_t PalSync_semaphoreMaximum = 0x7FFFFFFF;

// 37 (lock) or 41 (descriptor) on failure.
[[nodiscard]] ErrorNumber PalSync_create(EngineContext* ctx, PalSyncObject* sync, std::int32_t initialCount,
                                         std::int32_t maximum);
void PalSync_destroy(PalSyncObject* sync);
// Sets the event or releases the semaphore once; ignored for null.
void PalSync_signal(PalSyncObject* sync);
// Waits without a limit; ignored for null.
void PalSync_wait(PalSyncObject* sync);
// Waits for the object or the calling thread's stop request, whichever comes
// first (the stop is checked first). 0, 45 or 46.
[[nodiscard]] ErrorNumber PalSync_waitOrStop(PalSyncObject* sync);
// As PalSync_waitOrStop, giving up after timeoutMs milliseconds with 45.
// A negative timeout waits without a limit.
[[nodiscard]] ErrorNumber PalSync_timedWaitOrStop(PalSyncObject* sync, int timeoutMs);

// A reference-counted thread record reachable from its thread.
struct PalThread {
    pthread_t thread;
    bool started;                  // thread handle valid
    PalLock lock;                  // guards references and socket
    std::uint32_t references;      // 2 after creation: creator and thread
    int stopEvent;                 // eventfd, manual reset
    std::atomic<int> stopFlag;     // non-zero once a stop is requested
    void (*entry)(void* argument);
    void* argument;
    EngineContext* owner;
    std::uintptr_t stackBase;      // set by the thread before entry runs
    std::atomic<const char*> name; // not copied, not freed
    int socket;                    // registered socket, -1 when none
    int priority;                  // requested priority, 0 to 3
};

// Priorities: 0 below normal, 1 normal, 2 above normal, 3 highest (best effort).
[[nodiscard]] ErrorNumber PalThread_create(EngineContext* ctx, PalThread** thread, int priority,
                                           void (*entry)(void*), void* argument, const char* name);
// The same with a stack of stackBytes (raised to the system minimum).
[[nodiscard]] ErrorNumber PalThread_createWithStack(EngineContext* ctx, PalThread** thread, int priority,
                                                    void (*entry)(void*), void* argument, const char* name,
                                                    std::size_t stackBytes);
void PalThread_release(PalThread* thread);
// Waits for the thread to end and drops the creator's reference. 32 on failure.
[[nodiscard]] ErrorNumber PalThread_join(PalThread* thread);
// Asks the thread to stop: sets its flag, shuts down its registered socket
// (the owner alone closes it) and sets its stop event.
ErrorNumber PalThread_stop(PalThread* thread);
// Clears the calling thread's stop request.
ErrorNumber PalThread_clearStop(EngineContext* ctx);
// 46 when the calling thread was asked to stop, else 0.
ErrorNumber PalThread_stopRequested(EngineContext* ctx);
// The calling thread's record, null on threads not created here.
PalThread* PalThread_current(EngineContext* ctx);
void PalThread_setName(PalThread* thread, const char* name);
void PalThread_registerSocket(int socket);
void PalThread_unregisterSocket();
inline void PalThread_boost(PalThread*) {}
// Bytes of stack used by the calling thread: since its entry for threads
// started here, from the top of its stack for any other thread.
std::uint32_t PalThread_stackUsed(EngineContext* ctx);
// The processors this process may run on (its affinity: a process pinned to
// two cores gets 2), at least 1. Work cut into parallel pieces asks for no
// more helpers than this: more only take turns on the same cores.
int PalThread_processorCount();

// ---- Scales of the depth guards ----
// A depth guard compares PalThread_stackUsed with a byte figure. Frames of
// this build are larger than those the figures were set for, each guard
// scaling its figure for its own frames:
// - records and frames of pointer-sized words: a figure counted in 32-bit
//   words takes PalThread_wordScale times its bytes;
// - sanitizer builds (the NIMBO_SANITIZER_SCALE build option, or the
//   compiler's own mark) and unoptimised builds make every frame several
//   times larger: PalThread_buildScaled. A release build keeps its figure.
#if defined(NIMBO_SANITIZER_SCALE) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool PalThread_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool PalThread_sanitized = true;
#else
inline constexpr bool PalThread_sanitized = false;
#endif
#else
inline constexpr bool PalThread_sanitized = false;
#endif
#if defined(__OPTIMIZE__)
inline constexpr bool PalThread_optimised = true;
#else
inline constexpr bool PalThread_optimised = false;
#endif
inline constexpr std::uint32_t PalThread_wordScale = sizeof(void*) / 4;
// bytes times sanitized in a sanitizer build, times unoptimised in another
// unoptimised build, else bytes.
constexpr std::uint32_t PalThread_buildScaled(std::uint32_t bytes, std::uint32_t sanitized, std::uint32_t unoptimised)
{
    return PalThread_sanitized ? bytes * sanitized : !PalThread_optimised ? bytes * unoptimised : bytes;
}
// The stack every platform thread gets: 1 MiB, with head room for the
// scaled guards in sanitizer and unoptimised builds.
inline constexpr std::size_t PalThread_stackSize = PalThread_buildScaled(1024 * 1024, 4, 2);
// The stop event descriptor of the calling thread, -1 without record. Socket
// waits poll it beside the socket.
int PalThread_stopDescriptor();
