// Arena pools: alignment, the oversized boundary, marks and release, growth
// in place and by reallocation, and allocation failures.
#include "engine_fixture.h"
#include "script/engine/arena.h"

#include <gtest/gtest.h>


#include <cstring>
#include <vector>

using namespace enginetest;

namespace {

// Allocates, grows, releases and frees blocks in arena pools, then checks the result in the pools'
// own fields: the chain that starts at first.next, the current arena, and each arena's base and
// avail. Most tests initialise the fixture's pool_ with an arena size and alignment suited to one
// boundary. TearDown finishes that pool and then checks that no small heap block is still live, so
// a leak in a test shows up there.
class Arena : public EngineFixture {
protected:
    void TearDown() override
    {
        // The pool is finished first, because its arenas would otherwise still count as live
        // blocks. pool_ is the arena pool under test; pool() is the fixture's own.
        JsArena_finishPool(&pool_);
        EXPECT_EQ(liveSmallBlocks(pool()), 0u);
        EngineFixture::TearDown();
    }
    // Counting starts after first, which is a header embedded in the pool and not an allocated
    // arena.
    std::size_t arenaCount() const
    {
        std::size_t n = 0;
        for (JsArena* a = pool_.first.next; a != nullptr; a = a->next)
            ++n;
        return n;
    }
    JsArena* lastArena() const
    {
        JsArena* a = pool_.first.next;
        while (a != nullptr && a->next != nullptr)
            a = a->next;
        return a;
    }
    // Zeroed at construction, so TearDown can also finish it after a test that never initialised
    // it.
    ArenaPool pool_{};
};

struct AlignmentCase {
    std::size_t alignment;
    std::uintptr_t mask;
};

}  // namespace

TEST_F(Arena, AlignmentRounding)
{
    // The mask is the alignment rounded up to a power of two, less one: 3 becomes 4 and gives 3, 5
    // becomes 8 and gives 7. An alignment of 0 selects 8.
    const AlignmentCase cases[] = {{0, 7}, {1, 0}, {2, 1}, {3, 3}, {4, 3}, {5, 7}, {8, 7}, {16, 15}};
    for (const auto& c : cases) {
        ArenaPool pool;
        JsArena_initPool(tables_, &pool, "test", 256, c.alignment);
        EXPECT_EQ(pool.mask, c.mask) << "alignment " << c.alignment;
        // The embedded header has no room, so the first allocation has to make an arena.
        EXPECT_EQ(pool.first.base, pool.first.limit);
        EXPECT_EQ(pool.first.base & pool.mask, 0u);
        for (int i = 0; i < 20; ++i) {
            // Sizes run from 1 to 7, so many blocks end off the alignment and the next one has to
            // be rounded up.
            auto p = reinterpret_cast<std::uintptr_t>(JsArena_allocateInline(&pool, 1 + i % 7));
            ASSERT_NE(p, 0u);
            EXPECT_EQ(p & pool.mask, 0u) << "alignment " << c.alignment;
        }
        JsArena_finishPool(&pool);
    }
}

TEST_F(Arena, FirstAllocationMakesAnArena)
{
    JsArena_initPool(tables_, &pool_, "temp", 1024, 8);
    EXPECT_EQ(arenaCount(), 0u);
    ASSERT_NE(JsArena_allocateInline(&pool_, 8), nullptr);
    EXPECT_EQ(arenaCount(), 1u);
    EXPECT_EQ(pool_.current, pool_.first.next);
}

TEST_F(Arena, OversizedBoundaryAndBackPointer)
{
    JsArena_initPool(tables_, &pool_, "temp", 1024, 8);
    // A request of exactly the arena size is still ordinary; one byte more makes the block
    // oversized. The difference shows in whether avail - base exceeds arenaSize.
    void* ordinary = JsArena_allocateInline(&pool_, 1024);
    ASSERT_NE(ordinary, nullptr);
    JsArena* a = pool_.current;
    EXPECT_LE(a->avail - a->base, pool_.arenaSize);
    void* big = JsArena_allocateInline(&pool_, 1025);
    ASSERT_NE(big, nullptr);
    JsArena* b = pool_.current;
    EXPECT_GT(b->avail - b->base, pool_.arenaSize);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) & pool_.mask, 0u);
    // The word below the block names the next word that points to its arena.
    JsArena** back = *reinterpret_cast<JsArena***>(reinterpret_cast<std::uintptr_t>(big) - sizeof(void*));
    // The arena a comes just before b, so the word that points to b is a's next field. Through it
    // an oversized block can be unlinked without walking the chain.
    EXPECT_EQ(back, &a->next);
    EXPECT_EQ(*back, b);
    // The next ordinary request makes a further arena after the full one.
    ASSERT_NE(JsArena_allocateInline(&pool_, 8), nullptr);
    EXPECT_EQ(arenaCount(), 3u);
}

TEST_F(Arena, ReleaseToMarks)
{
    JsArena_initPool(tables_, &pool_, "temp", 256, 8);
    // Taken before any arena exists, so releasing to it later empties the pool.
    void* fresh = JsArena_mark(&pool_);
    // Forty blocks of 64 bytes are 2560 bytes, about ten arenas of 256, so the mark below lies
    // well down the chain.
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(JsArena_allocateInline(&pool_, 64), nullptr);
    EXPECT_GT(arenaCount(), 5u);
    void* middle = JsArena_mark(&pool_);
    JsArena* markArena = pool_.current;
    for (int i = 0; i < 10; ++i)
        ASSERT_NE(JsArena_allocateInline(&pool_, 64), nullptr);
    std::size_t before = arenaCount();
    int outside = 0;
    JsArena_release(&pool_, &outside);  // no arena holds it: nothing changes
    EXPECT_EQ(arenaCount(), before);
    JsArena_release(&pool_, middle);
    // Releasing to a mark makes its arena current again, sets avail back to the mark and cuts off
    // the arenas behind it.
    EXPECT_EQ(pool_.current, markArena);
    EXPECT_EQ(reinterpret_cast<void*>(markArena->avail), middle);
    EXPECT_EQ(markArena->next, nullptr);
    JsArena_release(&pool_, fresh);  // a fresh pool's mark frees every arena
    EXPECT_EQ(arenaCount(), 0u);
    EXPECT_EQ(pool_.current, &pool_.first);
    EXPECT_NE(JsArena_allocateInline(&pool_, 64), nullptr);
}

TEST_F(Arena, GrowInPlaceAndByCopy)
{
    JsArena_initPool(tables_, &pool_, "code", 1024, 1);
    auto* p = static_cast<char*>(JsArena_allocateInline(&pool_, 10));
    std::memcpy(p, "0123456789", 10);
    EXPECT_EQ(JsArena_growInline(&pool_, p, 10, 20), p);  // last block, room: in place
    // The arguments are the present size and the increase: the block had grown to 30 bytes and now
    // becomes 40.
    auto* copy = static_cast<char*>(JsArena_grow(&pool_, p, 30, 10));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, p);  // the out-of-line growth always moves a small block
    EXPECT_EQ(std::memcmp(copy, "0123456789", 10), 0);
    // Placed after copy, this block prevents growth in place. The later comparison covers 10 bytes
    // because no others were written.
    void* other = JsArena_allocateInline(&pool_, 5);
    auto* moved = static_cast<char*>(JsArena_growInline(&pool_, copy, 40, 4));  // not last: copied
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, copy);
    EXPECT_NE(moved, other);
    EXPECT_EQ(std::memcmp(moved, "0123456789", 10), 0);
}

TEST_F(Arena, BufferOwningItsArenaGrowsByReallocation)
{
    JsArena_initPool(tables_, &pool_, "code", 128, 1);
    (void)JsArena_allocateInline(&pool_, 100);
    // A buffer that starts a fresh arena and then outgrows it.
    auto* p = static_cast<unsigned char*>(JsArena_allocateInline(&pool_, 64));
    // After 100 of 128 bytes a block of 64 no longer fits, so p begins a second arena. Owning its
    // arena from the base is what lets p grow by reallocation.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p), pool_.current->base);
    for (int i = 0; i < 64; ++i)
        p[i] = static_cast<unsigned char>(i);
    std::size_t size = 64;
    for (int round = 0; round < 8; ++round) {
        // The increase equals the present size, so each round doubles the buffer; eight rounds
        // take it from 64 to 16384 bytes.
        p = static_cast<unsigned char*>(JsArena_growInline(&pool_, p, size, size));
        ASSERT_NE(p, nullptr);
        size *= 2;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(p[i], i);
    }
    EXPECT_EQ(arenaCount(), 2u);  // grown with heap reallocation, not new arenas
    JsArena_freeAllocation(&pool_, p, size);  // an oversized block leaves
    EXPECT_EQ(arenaCount(), 1u);
    EXPECT_EQ(pool_.current, pool_.first.next);
}

TEST_F(Arena, ReallocationKeepsTheNextOversizedBackPointer)
{
    // With arenas of 64 bytes both blocks are oversized, and each has an arena of its own. The
    // word below b points into a's arena header, so when a moves, that word must be rewritten.
    JsArena_initPool(tables_, &pool_, "temp", 64, 8);
    auto* a = static_cast<unsigned char*>(JsArena_allocateInline(&pool_, 100));
    auto* b = static_cast<unsigned char*>(JsArena_allocateInline(&pool_, 200));
    std::memset(a, 'a', 100);
    std::memset(b, 'b', 200);
    // Growing a a lot makes the heap move it.
    auto* grown = static_cast<unsigned char*>(JsArena_reallocate(&pool_, a, 104, 100000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[99], 'a');
    // b's arena still finds the word that points to it.
    JsArena** back = *reinterpret_cast<JsArena***>(reinterpret_cast<std::uintptr_t>(b) - sizeof(void*));
    ASSERT_NE(*back, nullptr);
    // Following the word must lead to b's arena; a stale pointer would still name a's old place.
    EXPECT_EQ((*back)->base, reinterpret_cast<std::uintptr_t>(b));
    // Freeing b depends on that word to unlink the right arena.
    JsArena_freeAllocation(&pool_, b, 200);
    EXPECT_EQ(arenaCount(), 1u);
    // The size is the 104 bytes, 100 rounded up to the alignment, plus the increase of 100000.
    JsArena_freeAllocation(&pool_, grown, 100104);
    EXPECT_EQ(arenaCount(), 0u);
    EXPECT_EQ(pool_.current, &pool_.first);
}

TEST_F(Arena, FreeAllocationOfTheLastBlock)
{
    JsArena_initPool(tables_, &pool_, "code", 1024, 8);
    void* a = JsArena_allocateInline(&pool_, 16);
    void* b = JsArena_allocateInline(&pool_, 24);
    JsArena_freeAllocation(&pool_, b, 24);
    // Freeing the last block moves avail back to its start, so the space can be used again.
    EXPECT_EQ(reinterpret_cast<void*>(pool_.current->avail), b);
    JsArena_freeAllocation(&pool_, a, 16);  // the arena's only block: the arena goes
    EXPECT_EQ(arenaCount(), 0u);
}

TEST(CeilingLog2, Table)
{
    // The result is the smallest power of two's exponent that reaches n: 1025 needs 11, because
    // 2^10 is 1024. Zero gives 0, and the largest 32-bit value gives 32.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1024, 10}, {1025, 11}, {0x80000000u, 31}, {0xFFFFFFFFu, 32},
    };
    for (auto [n, log2] : cases)
        EXPECT_EQ(Js_ceilingLog2(n), log2) << n;
}

TEST_F(Arena, EveryAllocationFailureLeavesThePoolUsable)
{
    useOneBlockChunks();
    JsArena_initPool(tables_, &pool_, "temp", 128, 8);
    // Each round fails a later allocation and starts from an empty pool, until a round no longer
    // reaches its failure.
    for (long n = 1;; ++n) {
        bool reached;
        std::vector<unsigned char*> blocks;
        {
            FailNth fail(n);
            void* mark = JsArena_mark(&pool_);
            for (int i = 0; i < 12; ++i) {
                std::size_t size = i % 3 == 0 ? 300 : 40;  // ordinary and oversized
                auto* p = static_cast<unsigned char*>(JsArena_allocateInline(&pool_, size));
                if (p != nullptr) {
                    // Filling the block with its index lets the code below work out its size from
                    // its first byte.
                    std::memset(p, i, size);
                    blocks.push_back(p);
                }
            }
            if (!blocks.empty()) {
                unsigned char* last = blocks.back();
                unsigned char value = last[0];
                // Recovers the size from the index: a last block with 9 was 300 bytes, one with 11
                // was 40.
                std::size_t size = value % 3 == 0 ? 300 : 40;
                auto* grown = static_cast<unsigned char*>(JsArena_growInline(&pool_, last, size, 500));
                if (grown != nullptr) {
                    // The last byte of the old size must survive the move.
                    EXPECT_EQ(grown[size - 1], value);
                } else {
                    EXPECT_EQ(last[size - 1], value);  // failed growth keeps the block
                }
            }
            reached = fail.reached();
            // The mark was taken while the pool was empty, so this frees every arena, whichever
            // allocation failed.
            JsArena_release(&pool_, mark);
        }
        EXPECT_EQ(arenaCount(), 0u);
        EXPECT_EQ(liveSmallBlocks(pool()), 0u);
        if (!reached) {
            EXPECT_GT(n, 2);  // the loop did refuse allocations
            break;
        }
    }
}
