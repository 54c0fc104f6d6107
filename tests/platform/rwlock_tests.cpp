// Readers/writer lock: writers wait for readers, the writer may read, a stop
// request ends a writer's wait, and a steady stream of readers cannot starve
// a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/rwlock.h"
#include "platform/pal_thread.h"

namespace {

using namespace std::chrono_literals;

class RwLockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RwLock_init(nullptr, &lock), 0u); }
    void TearDown() override { RwLock_destroy(&lock); }
    RwLock lock;
};

// Waits up to a generous limit for a condition set by another thread.
template <typename F>
bool eventually(F condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST_F(RwLockTest, WriterWaitsForTheLastReader)
{
    for (int i = 0; i < 3; ++i)
        RwLock_readLock(&lock);
    std::atomic<bool> writing{false};
    std::thread writer([&] {
        EXPECT_EQ(RwLock_writeLock(&lock), 0u);
        writing = true;
        RwLock_writeUnlock(&lock);
    });
    std::this_thread::sleep_for(50ms);
    RwLock_readUnlock(&lock);
    RwLock_readUnlock(&lock);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writing.load());
    RwLock_readUnlock(&lock);
    writer.join();
    EXPECT_TRUE(writing.load());
}

TEST_F(RwLockTest, WriterMayReadAndWriteAgain)
{
    ASSERT_EQ(RwLock_writeLock(&lock), 0u);
    RwLock_readLock(&lock);
    RwLock_readLock(&lock);
    RwLock_readUnlock(&lock);
    RwLock_readUnlock(&lock);
    ASSERT_EQ(RwLock_writeLock(&lock), 0u);
    RwLock_writeUnlock(&lock);
    RwLock_writeUnlock(&lock);
    // Free again for another thread's writer.
    std::thread other([&] {
        EXPECT_EQ(RwLock_writeLock(&lock), 0u);
        RwLock_writeUnlock(&lock);
    });
    other.join();
}

struct StopCase {
    RwLock* lock;
    std::atomic<int> waiting{0};
    std::atomic<ErrorNumber> result{0};
};

TEST_F(RwLockTest, StopRequestEndsAWritersWait)
{
    RwLock_readLock(&lock);
    StopCase sc;
    sc.lock = &lock;
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(nullptr, &thread, 1,
                               [](void* a) {
                                   auto* s = static_cast<StopCase*>(a);
                                   s->waiting = 1;
                                   s->result = RwLock_writeLock(s->lock);
                                   if (s->result == 0)
                                       RwLock_writeUnlock(s->lock);
                               },
                               &sc, "rwstop"),
              0u);
    ASSERT_TRUE(eventually([&] { return sc.waiting.load() == 1; }));
    std::this_thread::sleep_for(20ms);
    PalThread_stop(thread);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(sc.result.load(), Err_stopped);
    RwLock_readUnlock(&lock);
    // The lock is free of that writer: new readers and writers get in.
    RwLock_readLock(&lock);
    RwLock_readUnlock(&lock);
    ASSERT_EQ(RwLock_writeLock(&lock), 0u);
    RwLock_writeUnlock(&lock);
}

TEST_F(RwLockTest, NestedReadPassesAWaitingWriter)
{
    RwLock_readLock(&lock);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        EXPECT_EQ(RwLock_writeLock(&lock), 0u);
        RwLock_writeUnlock(&lock);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    // This thread already reads: its nested read must not wait for the writer.
    RwLock_readLock(&lock);
    RwLock_readUnlock(&lock);
    EXPECT_FALSE(done.load());
    RwLock_readUnlock(&lock);
    writer.join();
    EXPECT_TRUE(done.load());
}

// Four readers keep overlapping read locks so that the count never falls to
// zero on its own; the writer must still get its turns.
TEST_F(RwLockTest, OverlappingReadersDoNotStarveAWriter)
{
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                RwLock_readLock(&lock);
                reads.fetch_add(1);
                std::this_thread::sleep_for(200us);
                RwLock_readUnlock(&lock);
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return reads.load() > 100; }));
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (; writes.load() < 20; writes.fetch_add(1)) {
            ASSERT_EQ(RwLock_writeLock(&lock), 0u);
            RwLock_writeUnlock(&lock);
        }
    });
    bool finished = eventually([&] { return writes == 20; });
    stop = true;
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(writes.load(), 20);
}

// A try never waits: it gets in where a reader would get in without a wait
// (a free lock, a nested read, the writer's own thread) and is refused where
// one would wait (another thread writes, or a writer waits for the readers
// and this thread reads nothing yet). Each answer is checked from a thread
// of its own, so that a try that waited fails on its bounded join.
TEST_F(RwLockTest, TryReadGetsInOnlyWhereNoWaitIsNeeded)
{
    const auto tryFromOtherThread = [&] {
        auto answer = std::make_shared<std::atomic<int>>(-1);
        std::thread t([answer, l = &lock] {
            const bool in = RwLock_tryReadLock(l);
            *answer = in ? 1 : 0;
            if (in)
                RwLock_readUnlock(l);
        });
        const bool answered = eventually([&] { return answer->load() >= 0; });
        if (answered)
            t.join();
        else
            t.detach();  // a try that hangs must not hang the test too
        EXPECT_TRUE(answered) << "the try waited";
        return answer->load() == 1;
    };

    // Free.
    EXPECT_TRUE(tryFromOtherThread());
    // Another thread writes; the writer's own thread gets in.
    ASSERT_EQ(RwLock_writeLock(&lock), 0u);
    EXPECT_FALSE(tryFromOtherThread());
    ASSERT_TRUE(RwLock_tryReadLock(&lock));
    RwLock_readUnlock(&lock);
    RwLock_writeUnlock(&lock);
    // Readers inside only.
    RwLock_readLock(&lock);
    EXPECT_TRUE(tryFromOtherThread());
    // A writer waits for this thread's read: a new reader is held off, a
    // nested one is not.
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        EXPECT_EQ(RwLock_writeLock(&lock), 0u);
        wrote = true;
        RwLock_writeUnlock(&lock);
    });
    ASSERT_TRUE(eventually([&] {
        PalLockGuard guard(&lock.section);
        return lock.writersWaiting > 0;
    }));
    EXPECT_FALSE(tryFromOtherThread());
    ASSERT_TRUE(RwLock_tryReadLock(&lock));
    RwLock_readUnlock(&lock);
    EXPECT_FALSE(wrote.load());
    RwLock_readUnlock(&lock);
    writer.join();
    EXPECT_TRUE(wrote.load());
    // A refused try left nothing behind: the lock is free for a writer.
    ASSERT_EQ(RwLock_writeLock(&lock), 0u);
    RwLock_writeUnlock(&lock);
}

}  // namespace
