// Shared set-up of the script engine memory tests: module tables with their
// small-block pool, and the failing-allocation loop.
#pragma once

#include "platform/heap.h"
#include "script/engine/module_tables.h"
#include "tests/support/script_engine.h"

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

// Module tables with the small-block pool.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        tables_ = ModuleTables_build();
        ASSERT_NE(tables_, nullptr);
        ASSERT_TRUE(SmallBlockPool_setUp(tables_));
    }
    void TearDown() override
    {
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
};

// The same tables with a runtime and context on them (TestScriptEngine),
// made by startEngine (after any reshaping of the pool) and ended by
// stopEngine, which also gives the tables a fresh pool: whatever the
// runtime's caches kept goes with the old one.
class ScriptEngineFixture : public EngineFixture {
protected:
    void startEngine(std::size_t heapLimit = Js_defaultHeapLimit)
    {
        engine_.emplace(heapLimit, tables_);
        ASSERT_TRUE(engine_->ok());
        rt = engine_->rt;
        cx = engine_->cx;
    }
    void stopEngine()
    {
        engine_.reset();
        rt = nullptr;
        cx = nullptr;
        Js_destroySmallBlockPool(tables_);
        ASSERT_TRUE(SmallBlockPool_setUp(tables_));
    }

public:
    std::optional<TestScriptEngine> engine_;
    JsRuntime* rt = nullptr;
    JsContext* cx = nullptr;
};

}  // namespace enginetest
