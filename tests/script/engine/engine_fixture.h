// Shared set-up of the script engine memory tests: the thread's module
// tables with their small-block pool, and the failing-allocation loop.
#pragma once

#include "platform/heap.h"
#include "script/engine/module_tables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <optional>

namespace enginetest {

// The heap hook fails the allocation numbered failAt (1-based) once, and
// counts allocations; 0 fails nothing.
inline std::atomic<long> g_allocations{0};
inline std::atomic<long> g_failAt{0};

inline int countingHook(std::size_t)
{
    long n = ++g_allocations;
    return n == g_failAt.load() ? 1 : 0;
}

// Fails the n-th allocation for the lifetime of the guard.
struct FailNth {
    explicit FailNth(long n)
    {
        g_allocations = 0;
        g_failAt = n;
        Heap_setFailHook(countingHook);
    }
    ~FailNth() { Heap_setFailHook(nullptr); }
    // Whether the chosen allocation was reached.
    bool reached() const { return g_allocations.load() >= g_failAt.load(); }
    FailNth(const FailNth&) = delete;
    FailNth& operator=(const FailNth&) = delete;
};

// Blocks handed out by the pool and not yet returned.
inline std::size_t liveSmallBlocks(const SmallBlockPool* pool)
{
    std::size_t live = 0;
    for (const SmallBlockChunk* chunk = pool->chunks; chunk != nullptr; chunk = chunk->next)
        live += chunk->liveCount;
    return live;
}

// Module tables with the small-block pool, current on this thread.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        tables_ = ModuleTables_build();
        ASSERT_NE(tables_, nullptr);
        ASSERT_TRUE(SmallBlockPool_setUp(tables_));
        scope_.emplace(tables_);
    }
    void TearDown() override
    {
        scope_.reset();
        SmallBlockPool_tearDown(tables_);
        ModuleTables_free(tables_);
    }
    // Every small block in a chunk of its own, so that each one is a heap
    // allocation that the failure loops can refuse.
    void useOneBlockChunks()
    {
        SmallBlockPool_tearDown(tables_);
        tables_->slots[ModuleSlot_smallBlocks] = SmallBlockPool_create(SmallBlock_engineBlockSize, 1);
        ASSERT_NE(pool(), nullptr);
    }
    SmallBlockPool* pool() const { return static_cast<SmallBlockPool*>(tables_->slots[ModuleSlot_smallBlocks]); }

    ModuleTables* tables_ = nullptr;
    std::optional<ModuleTablesScope> scope_;
};

}  // namespace enginetest
