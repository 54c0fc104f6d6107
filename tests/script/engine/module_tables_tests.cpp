// Module tables (build and free order, each record its own) and the
// small-block allocator.
#include "engine_fixture.h"
#include "script/engine/chained_hash.h"
#include "script/engine/double_hash.h"
#include "script/engine/module_tables.h"
#include "script/engine/scope.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

using namespace enginetest;

namespace {

// Recording modules: each builder notes its slot, takes a block and fails
// when its slot is the failing one.
std::vector<unsigned> g_built;
// Slots in the order their free functions ran, including slots whose block was never made.
std::vector<unsigned> g_freed;
// 0 means that no builder fails, because the build starts at slot 1.
unsigned g_failingSlot = 0;

// The builder's signature carries no slot number, so each slot gets its own instantiation with the
// number built in.
template <unsigned Slot>
bool recordBuild(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    // Noted before the failure check, so a failing builder still shows up in the list.
    g_built.push_back(Slot);
    if (Slot == g_failingSlot)
        return false;
    tables->slots[Slot] = alloc(16);
    return tables->slots[Slot] != nullptr;
}

// Runs for a slot whether or not its builder did, so the free function it is given must accept
// null.
template <unsigned Slot>
void recordFree(ModuleTables* tables, ModuleBlockFree free)
{
    g_freed.push_back(Slot);
    free(tables->slots[Slot]);
    tables->slots[Slot] = nullptr;
}

// Expands to one entry per slot, with entry i working on slot i. The table is indexed by slot, so
// this order has to hold.
template <std::size_t... Slots>
constexpr std::array<ModuleTableEntry, ModuleSlot_count> recordingModules(std::index_sequence<Slots...>)
{
    return {ModuleTableEntry{recordBuild<Slots>, recordFree<Slots>}...};
}

const auto kRecording = recordingModules(std::make_index_sequence<ModuleSlot_count>());

}  // namespace

TEST(ModuleTables, BuildsInSlotOrderAndFreesInTheEngineOrder)
{
    // The lists are globals shared by the tests, so each test that uses them clears them first.
    g_built.clear();
    g_freed.clear();
    g_failingSlot = 0;
    ModuleTables* tables = ModuleTables_buildFrom(kRecording.data());
    ASSERT_NE(tables, nullptr);
    std::vector<unsigned> expectedBuild;
    for (unsigned slot = 1; slot < ModuleSlot_count; ++slot)
        expectedBuild.push_back(slot);
    EXPECT_EQ(g_built, expectedBuild);
    EXPECT_EQ(tables->slots[0], nullptr);  // the small-block pool is set up apart
    ModuleTables_freeFrom(tables, kRecording.data());
    // The free order is not the build order reversed: 9 goes first, 4, 7 and 10 wait until near
    // the end, and 1 goes last.
    EXPECT_EQ(g_freed, (std::vector<unsigned>{9, 2, 3, 5, 6, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 4, 7, 10, 1}));
}

TEST(ModuleTables, SixthBuilderFailureFreesTheFiveBlocksMade)
{
    g_built.clear();
    g_freed.clear();
    g_failingSlot = 6;
    // The failed build cleans up after itself and returns null, which leaves the caller nothing to
    // free.
    EXPECT_EQ(ModuleTables_buildFrom(kRecording.data()), nullptr);
    g_failingSlot = 0;
    EXPECT_EQ(g_built, (std::vector<unsigned>{1, 2, 3, 4, 5, 6}));
    // Every module's free ran (null slots are ignored); asan checks that the
    // five blocks went back.
    EXPECT_EQ(g_freed.size(), 21u);
}

// Refuses the first allocation, then the second, and so on. Each refusal must give null, and the
// first pass that finishes before its nth allocation proves the full build and ends the loop.
TEST(ModuleTables, EngineBuildSurvivesEveryAllocationFailure)
{
    for (long n = 1;; ++n) {
        ModuleTables* tables;
        bool reached;
        {
            FailNth fail(n);
            tables = ModuleTables_build();
            reached = fail.reached();
        }
        if (!reached) {
            ASSERT_NE(tables, nullptr);
            ModuleTables_free(tables);
            break;
        }
        EXPECT_EQ(tables, nullptr) << "allocation " << n;
        // Normally frees null here, which must be harmless; if the check above failed, it releases
        // the record.
        ModuleTables_free(tables);
    }
}

TEST(ModuleTables, EachRecordIsItsOwnAndNothingWorksWithoutOne)
{
    // No context or tables: no memory and no operations, and no crash.
    EXPECT_EQ(Js_alloc(nullptr, 8), nullptr);
    Js_free(nullptr, nullptr);
    EXPECT_EQ(Js_tablesAlloc(nullptr, 8), nullptr);
    EXPECT_EQ(Js_tablesRealloc(nullptr, nullptr, 8), nullptr);
    Js_tablesFree(nullptr, nullptr);
    EXPECT_EQ(JsHash_getDefaultOps(nullptr), nullptr);
    EXPECT_EQ(JsDoubleHash_getDefaultOps(nullptr), nullptr);

    ModuleTables* tables = ModuleTables_build();
    ASSERT_NE(tables, nullptr);
    ModuleTables* other = ModuleTables_build();
    ASSERT_NE(other, nullptr);
    // Each record answers from its own blocks, whichever thread asks.
    const ChainedHashAllocOps* hashOps = JsHash_getDefaultOps(tables);
    ASSERT_NE(hashOps, nullptr);
    EXPECT_NE(hashOps, JsHash_getDefaultOps(other));
    const DoubleHashOps* doubleOps = JsDoubleHash_getDefaultOps(tables);
    ASSERT_NE(doubleOps, nullptr);
    EXPECT_NE(doubleOps, JsDoubleHash_getDefaultOps(other));
    const ChainedHashAllocOps* seenElsewhere = nullptr;
    std::thread thread([&] { seenElsewhere = JsHash_getDefaultOps(tables); });
    // The join must come before the result is read, since the thread writes it through a
    // reference.
    thread.join();
    EXPECT_EQ(seenElsewhere, hashOps);
    // Tables without their small-block pool have no memory to give.
    EXPECT_EQ(Js_tablesAlloc(tables, 8), nullptr);
    ModuleTables_free(other);
    ModuleTables_free(tables);
    ModuleTables_free(nullptr);
}

// ---------------------------------------------------------------------------
// Small blocks

class SmallBlocks : public ::testing::Test {
protected:
    // Creates a pool with the engine's own block size and chunk length, without any module tables
    // around it.
    void SetUp() override
    {
        pool_ = SmallBlockPool_create(SmallBlock_engineBlockSize, SmallBlock_engineBlocksPerChunk);
        ASSERT_NE(pool_, nullptr);
    }
    void TearDown() override { SmallBlockPool_destroy(pool_); }
    // Counts the chunks linked in the pool, including one that stays although all its blocks are
    // free.
    std::size_t chunkCount() const
    {
        std::size_t n = 0;
        for (SmallBlockChunk* chunk = pool_->chunks; chunk != nullptr; chunk = chunk->next)
            ++n;
        return n;
    }
    // Tells a pool block from a heap block by address: firstBlock belongs to the chunk's range,
    // end does not.
    bool inChunk(const void* block) const
    {
        for (SmallBlockChunk* chunk = pool_->chunks; chunk != nullptr; chunk = chunk->next) {
            auto* p = static_cast<const unsigned char*>(block);
            if (p >= chunk->firstBlock && p < chunk->end)
                return true;
        }
        return false;
    }
    // Owned by the fixture. A test may destroy it and put another pool here, and TearDown then
    // destroys the replacement.
    SmallBlockPool* pool_ = nullptr;
};

TEST_F(SmallBlocks, BlockSizeBoundary)
{
    void* small = SmallBlockPool_alloc(pool_, SmallBlock_engineBlockSize);
    void* large = SmallBlockPool_alloc(pool_, SmallBlock_engineBlockSize + 1);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(inChunk(small));
    EXPECT_FALSE(inChunk(large));
    // Live bytes (what the script heap's limit counts): a block's size for
    // the pool, the size asked for the heap.
    EXPECT_EQ(SmallBlockPool_sizeOf(pool_, small), SmallBlock_engineBlockSize);
    EXPECT_EQ(SmallBlockPool_sizeOf(pool_, large), SmallBlock_engineBlockSize + 1);
    // One full block plus a heap block one byte larger: size + (size + 1).
    EXPECT_EQ(pool_->liveBytes, 2 * SmallBlock_engineBlockSize + 1);
    SmallBlockPool_free(pool_, large);  // a heap block goes back to the heap
    SmallBlockPool_free(pool_, small);
    SmallBlockPool_free(pool_, nullptr);
    EXPECT_EQ(liveSmallBlocks(pool_), 0u);
    EXPECT_EQ(pool_->liveBytes, 0u);
}

// Fills one chunk exactly, so the next allocation has to make a second. Freeing the older blocks
// then shows that an emptied chunk is released unless it is the newest.
TEST_F(SmallBlocks, ChunkLifeAtThe513thBlock)
{
    std::vector<void*> older;
    for (std::size_t i = 0; i < SmallBlock_engineBlocksPerChunk; ++i)
        older.push_back(SmallBlockPool_alloc(pool_, 8));
    EXPECT_EQ(chunkCount(), 1u);
    SmallBlockChunk* first = pool_->chunks;
    void* extra = SmallBlockPool_alloc(pool_, 8);
    ASSERT_EQ(chunkCount(), 2u);
    EXPECT_NE(pool_->chunks, first);  // the new chunk leads the list
    EXPECT_EQ(extra, pool_->chunks->firstBlock);
    for (void* block : older)
        SmallBlockPool_free(pool_, block);
    EXPECT_EQ(chunkCount(), 1u);  // the emptied older chunk was freed
    SmallBlockPool_free(pool_, extra);
    // Because this chunk stays, allocating and freeing a single block over and over does not
    // create a new chunk each time.
    EXPECT_EQ(chunkCount(), 1u);  // the newest chunk stays when it empties
}

// Free blocks within a chunk come back last in, first out: a is freed before b, so b is handed out
// first.
TEST_F(SmallBlocks, LastFreedIsFirstReused)
{
    void* a = SmallBlockPool_alloc(pool_, 16);
    void* b = SmallBlockPool_alloc(pool_, 16);
    SmallBlockPool_free(pool_, a);
    SmallBlockPool_free(pool_, b);
    EXPECT_EQ(SmallBlockPool_alloc(pool_, 16), b);
    EXPECT_EQ(SmallBlockPool_alloc(pool_, 16), a);
    SmallBlockPool_free(pool_, a);
    SmallBlockPool_free(pool_, b);
}

TEST_F(SmallBlocks, AllocationPrefersTheNewestChunkWithRoom)
{
    // Four blocks per chunk make the chunk borders easy to follow: blocks 0 to 3 lie in the oldest
    // chunk, 4 to 7 in the second, 8 to 11 in the third and 12 to 15 in the newest.
    SmallBlockPool_destroy(pool_);
    pool_ = SmallBlockPool_create(16, 4);
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i)  // four full chunks, oldest first
        blocks.push_back(SmallBlockPool_alloc(pool_, 8));
    ASSERT_EQ(chunkCount(), 4u);
    // Freed as 1, 9, 5 but reused as 9, 5, 1. Going by the last freed would give 5 first, so the
    // result shows that the chunk's age decides, not the order of freeing.
    SmallBlockPool_free(pool_, blocks[1]);   // oldest chunk
    SmallBlockPool_free(pool_, blocks[9]);   // third
    SmallBlockPool_free(pool_, blocks[5]);   // second
    EXPECT_EQ(SmallBlockPool_alloc(pool_, 8), blocks[9]);
    EXPECT_EQ(SmallBlockPool_alloc(pool_, 8), blocks[5]);
    EXPECT_EQ(SmallBlockPool_alloc(pool_, 8), blocks[1]);
    void* fresh = SmallBlockPool_alloc(pool_, 8);  // no room anywhere: a fifth chunk
    EXPECT_EQ(chunkCount(), 5u);
    EXPECT_EQ(fresh, pool_->chunks->firstBlock);
    // Emptying a middle chunk frees it; the others keep their blocks.
    for (int i = 4; i < 8; ++i)
        SmallBlockPool_free(pool_, blocks[i]);
    EXPECT_EQ(chunkCount(), 4u);
    for (int i = 0; i < 16; ++i) {
        // Blocks 4 to 7 are already back, and freeing them again would be a double free.
        if (i < 4 || i >= 8)
            SmallBlockPool_free(pool_, blocks[i]);
    }
    SmallBlockPool_free(pool_, fresh);
    // The three older chunks went as they emptied; only the chunk of the fifth allocation remains,
    // since it is the newest.
    EXPECT_EQ(chunkCount(), 1u);
    EXPECT_EQ(liveSmallBlocks(pool_), 0u);
}

TEST_F(SmallBlocks, Realloc)
{
    auto* block = static_cast<unsigned char*>(SmallBlockPool_alloc(pool_, SmallBlock_engineBlockSize));
    for (std::size_t i = 0; i < SmallBlock_engineBlockSize; ++i)
        block[i] = static_cast<unsigned char>(i);
    // A new size that still fits the block returns the same pointer, with nothing moved.
    EXPECT_EQ(SmallBlockPool_realloc(pool_, block, 40), block);
    // 80 bytes no longer fit a block, so the contents move to the heap and the pool block is given
    // back.
    auto* bigger = static_cast<unsigned char*>(SmallBlockPool_realloc(pool_, block, 80));
    ASSERT_NE(bigger, nullptr);
    EXPECT_FALSE(inChunk(bigger));
    for (std::size_t i = 0; i < SmallBlock_engineBlockSize; ++i)
        ASSERT_EQ(bigger[i], i);
    EXPECT_EQ(liveSmallBlocks(pool_), 0u);
    // The count switches from the whole block's size to the 80 bytes asked for, so the move must
    // subtract one and add the other.
    EXPECT_EQ(pool_->liveBytes, 80u);
    bigger = static_cast<unsigned char*>(SmallBlockPool_realloc(pool_, bigger, 4000));  // heap realloc
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(bigger[47], 47);
    EXPECT_EQ(pool_->liveBytes, 4000u);
    // Size 0 frees the block and returns null, so null from this call does not mean that the old
    // block is still held.
    EXPECT_EQ(SmallBlockPool_realloc(pool_, bigger, 0), nullptr);
    EXPECT_EQ(pool_->liveBytes, 0u);
    // A null block makes realloc act as a plain allocation.
    void* fresh = SmallBlockPool_realloc(pool_, nullptr, 8);
    EXPECT_TRUE(inChunk(fresh));
    {
        FailNth fail(1);  // growing out of the pool fails: the old block stays
        EXPECT_EQ(SmallBlockPool_realloc(pool_, fresh, 100), nullptr);
    }
    EXPECT_EQ(liveSmallBlocks(pool_), 1u);
    // The refused growth leaves the byte count as it was too, and the caller still has to free the
    // old block.
    EXPECT_EQ(pool_->liveBytes, SmallBlock_engineBlockSize);
    SmallBlockPool_free(pool_, fresh);
    EXPECT_EQ(pool_->liveBytes, 0u);
}

// Mixes allocations and frees while each live block carries a tag. A block handed out twice, or
// written to by the pool while in use, would show up as a changed first byte unless the tags
// happen to match.
TEST_F(SmallBlocks, RandomChurnAgainstALiveSet)
{
    std::vector<std::pair<unsigned char*, unsigned char>> live;
    unsigned seed = 12345;
    // A linear congruential generator with a fixed seed, so a failing run repeats exactly. The
    // comma expression returns its right side, bits 8 to 23, because the lowest bits of such a
    // generator repeat after short periods.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int step = 0; step < 20000; ++step) {
        // About two steps in three allocate, so the live set grows by roughly 6,700 blocks over
        // the run and spreads across many chunks.
        if (live.empty() || next() % 3 != 0) {
            std::size_t n = 1 + next() % 64;
            auto* block = static_cast<unsigned char*>(SmallBlockPool_alloc(pool_, n));
            ASSERT_NE(block, nullptr);
            unsigned char tag = static_cast<unsigned char>(next());
            std::memset(block, tag, n < 8 ? n : 8);
            // Tag only the first byte when the block is shorter than a word.
            live.push_back({block, tag});
        } else {
            std::size_t i = next() % live.size();
            ASSERT_EQ(live[i].first[0], live[i].second);
            SmallBlockPool_free(pool_, live[i].first);
            // Fills the gap with the last entry instead of shifting the rest; the order of the
            // live set doesn't matter.
            live[i] = live.back();
            live.pop_back();
        }
    }
    for (auto& [block, tag] : live) {
        ASSERT_EQ(block[0], tag);
        SmallBlockPool_free(pool_, block);
    }
    EXPECT_EQ(liveSmallBlocks(pool_), 0u);
    EXPECT_EQ(chunkCount(), 1u);
}

TEST_F(SmallBlocks, ChunkAllocationFailureGivesNull)
{
    FailNth fail(1);
    EXPECT_EQ(SmallBlockPool_alloc(pool_, 8), nullptr);
    // A chunk is made on the first allocation, not when the pool is created, and a refused one
    // must not be linked into the list.
    EXPECT_EQ(chunkCount(), 0u);
    // The guard is still in scope, but it refuses just the first allocation.
    EXPECT_NE(SmallBlockPool_alloc(pool_, 8), nullptr);  // the next one works
}

TEST_F(SmallBlocks, EngineMemoryGoesThroughTheGivenTablesPool)
{
    ModuleTables* tables = ModuleTables_build();
    ASSERT_NE(tables, nullptr);
    // Building the tables leaves the small-block slot empty, so the pool is set up as a separate
    // step before memory can be taken.
    ASSERT_TRUE(SmallBlockPool_setUp(tables));
    ModuleTables* other = ModuleTables_build();
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(SmallBlockPool_setUp(other));
    auto* enginePool = static_cast<SmallBlockPool*>(tables->slots[ModuleSlot_smallBlocks]);
    auto* otherPool = static_cast<SmallBlockPool*>(other->slots[ModuleSlot_smallBlocks]);
    // The null check can't show which pool answered; the counts of both pools below do.
    void* zero = Js_tablesAlloc(tables, 0);  // a count of 0 counts as 1
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(liveSmallBlocks(enginePool), 1u);
    EXPECT_EQ(liveSmallBlocks(otherPool), 0u);
    EXPECT_EQ(otherPool->liveBytes, 0u);
    // 200 bytes exceed a block, so the memory moves to the heap: no small block stays live, yet
    // the same pool still counts the 200 bytes.
    void* grown = Js_tablesRealloc(tables, zero, 200);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(liveSmallBlocks(enginePool), 0u);
    EXPECT_EQ(enginePool->liveBytes, 200u);
    char* copy = Js_tablesStrdup(other, "text");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(liveSmallBlocks(otherPool), 1u);
    // The copy goes back to the tables it came from; each pool keeps its own counts.
    Js_tablesFree(other, copy);
    Js_tablesFree(tables, grown);
    EXPECT_EQ(enginePool->liveBytes, 0u);
    EXPECT_EQ(otherPool->liveBytes, 0u);
    // The pool is torn down while its record still exists, because the call finds the pool through
    // that record.
    SmallBlockPool_tearDown(other);
    ModuleTables_free(other);
    SmallBlockPool_tearDown(tables);
    ModuleTables_free(tables);
}
