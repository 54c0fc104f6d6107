// Readers/writer lock over a recursive critical section and an event, as
// every document carries for its tree and for its page list.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

// A writer holds section for as long as it writes, so the writing thread may
// take further read or write locks on the same lock. A thread that holds a
// read lock must not ask for the write lock of the same lock.
//
// Writers are not starved: once a writer waits for the readers inside to
// leave, a thread that holds no read lock at all waits before it enters as a
// new reader; nested read locks (a thread already reading, or the writer
// itself) still pass, so they cannot deadlock against the waiting writer.
struct RwLock {
    std::int32_t readers;          // readers inside (under section)
    PalLock section;               // recursive
    PalSyncObject released;        // event: the lock may have become free for a writer
    PalSyncObject writerGone;      // event: no writer waits or writes any more
    std::int32_t writersWaiting;   // writers waiting for the readers to leave (under section)
    std::int32_t writeDepth;       // nested write locks of the writing thread (under section)
    const void* writer;            // the writing thread's tag, null when none (under section)
};

// readers = 0; section, then the events. On failure what was made is undone
// and the lock's or event's error returned.
[[nodiscard]] ErrorNumber RwLock_init(EngineContext* ctx, RwLock* lock);
// Deletes section and the events. Null ignored.
void RwLock_destroy(RwLock* lock);
// Enter and leave as a reader. Null ignored.
void RwLock_readLock(RwLock* lock);
void RwLock_readUnlock(RwLock* lock);
// Enters as a reader only when that needs no wait: not while another thread
// writes, nor (for a thread holding no read lock) while a writer waits for
// the readers to leave. True when it entered (read-unlock it then), false at
// once otherwise. A thread that must never block on the lock (one a writer
// may be waiting for) uses it. Null lock: false.
[[nodiscard]] bool RwLock_tryReadLock(RwLock* lock);
// Waits until no reader is inside and returns holding section. 46 when the
// calling thread is asked to stop while waiting, 45 when the wait fails;
// either way without the lock. Null lock: 0.
[[nodiscard]] ErrorNumber RwLock_writeLock(RwLock* lock);
// The same without the stop check: returns only with the lock held.
void RwLock_writeLockWait(RwLock* lock);
void RwLock_writeUnlock(RwLock* lock);
