// Readers/writer lock: writers wait for readers, the writer may read, a stop
// request ends a writer's wait, and a steady stream of readers cannot starve
// a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace
