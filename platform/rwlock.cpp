// Readers/writer lock: readers count themselves in under the section, a
// writer keeps the section while it writes.
#include "platform/rwlock.h"

#include <thread>

namespace {

// Tries of a busy section before a try-read gives up.
constexpr int k_sectionTries = 16;

// Read locks the calling thread holds on all readers/writer locks together.
thread_local std::int32_t t_readDepth = 0;
// Its address tells the writing thread apart.
thread_local char t_threadTag;

// Whether the calling thread may enter as a reader now (under section).
bool mayEnter(const RwLock* lock)
{
    return lock->writersWaiting == 0 || t_readDepth > 0 || lock->writer == &t_threadTag;
}

// The writer that waited is in (or gave up): let held-off readers go on.
void writerLeftQueue(RwLock* lock)
{
    if (--lock->writersWaiting == 0)
        PalSync_signal(&lock->writerGone);
}

// Common loop of the two write locks; stopCheck selects the stop-aware wait.
ErrorNumber writeLock(RwLock* lock, bool stopCheck)
{
    bool queued = false;
    for (;;) {
        PalLock_enter(&lock->section);
        if (lock->readers < 1) {
            if (queued)
                writerLeftQueue(lock);
            if (lock->writeDepth++ == 0)
                lock->writer = &t_threadTag;
            return Err_none;
        }
        if (!queued) {
            queued = true;
            ++lock->writersWaiting;
        }
        PalLock_leave(&lock->section);
        if (!stopCheck) {
            PalSync_wait(&lock->released);
            continue;
        }
        ErrorNumber err = PalSync_waitOrStop(&lock->released);
        if (err != Err_none) {
            PalLock_enter(&lock->section);
            writerLeftQueue(lock);
            PalLock_leave(&lock->section);
            // Another writer may have been waiting on the same signal.
            PalSync_signal(&lock->released);
            return err;
        }
    }
}

}  // namespace

ErrorNumber RwLock_init(EngineContext* ctx, RwLock* lock)
{
    if (lock == nullptr)
        return Err_nullArgument;
    lock->readers = 0;
    lock->writersWaiting = 0;
    lock->writeDepth = 0;
    lock->writer = nullptr;
    ErrorNumber err = PalLock_init(ctx, &lock->section);
    if (err != Err_none)
        return err;
    err = PalSync_create(ctx, &lock->released, 0, 1);
    if (err != Err_none) {
        PalLock_destroy(&lock->section);
        return err;
    }
    err = PalSync_create(ctx, &lock->writerGone, 0, 1);
    if (err != Err_none) {
        PalSync_destroy(&lock->released);
        PalLock_destroy(&lock->section);
        return err;
    }
    return Err_none;
}

void RwLock_destroy(RwLock* lock)
{
    if (lock == nullptr)
        return;
    PalLock_destroy(&lock->section);
    PalSync_destroy(&lock->released);
    PalSync_destroy(&lock->writerGone);
}

void RwLock_readLock(RwLock* lock)
{
    if (lock == nullptr)
        return;
    PalLock_enter(&lock->section);
    bool heldOff = false;
    while (!mayEnter(lock)) {
        heldOff = true;
        PalLock_leave(&lock->section);
        PalSync_wait(&lock->writerGone);
        PalLock_enter(&lock->section);
    }
    ++lock->readers;
    PalLock_leave(&lock->section);
    ++t_readDepth;
    // The event wakes one waiter: pass the wake-up on to the next held-off reader.
    if (heldOff)
        PalSync_signal(&lock->writerGone);
}

bool RwLock_tryReadLock(RwLock* lock)
{
    // A writer keeps section while it writes; a reader only for a few
    // instructions: a section still taken after a few tries means a writer
    // is in.
    if (lock == nullptr)
        return false;
    bool entered = PalLock_tryEnter(&lock->section);
    for (int i = 0; i < k_sectionTries && !entered; ++i) {
        std::this_thread::yield();
        entered = PalLock_tryEnter(&lock->section);
    }
    if (!entered)
        return false;
    if (!mayEnter(lock)) {
        PalLock_leave(&lock->section);
        return false;
    }
    ++lock->readers;
    PalLock_leave(&lock->section);
    ++t_readDepth;
    return true;
}

void RwLock_readUnlock(RwLock* lock)
{
    if (lock == nullptr)
        return;
    PalLock_enter(&lock->section);
    // Only a queued writer waits for the readers to go: signalling an event
    // nobody waits on costs two system calls per unlock. A writer queues
    // itself under the section, so it cannot miss this decision.
    bool wake = --lock->readers < 1 && lock->writersWaiting > 0;
    PalLock_leave(&lock->section);
    if (t_readDepth > 0)
        --t_readDepth;
    if (wake)
        PalSync_signal(&lock->released);
}

ErrorNumber RwLock_writeLock(RwLock* lock)
{
    if (lock == nullptr)
        return Err_none;
    return writeLock(lock, true);
}

void RwLock_writeLockWait(RwLock* lock)
{
    if (lock != nullptr)
        (void)writeLock(lock, false);
}

void RwLock_writeUnlock(RwLock* lock)
{
    if (lock == nullptr)
        return;
    if (--lock->writeDepth == 0)
        lock->writer = nullptr;
    bool wake = lock->writersWaiting > 0;
    PalLock_leave(&lock->section);
    if (wake)
        PalSync_signal(&lock->released);
}
