// Engine heap: block kinds and sizes, refusals, reallocation, coalescing and
// regions, pools with limits and trimming, the growth reserve, and a
// multi-threaded stress run under the heap's invariant checker. The heap's own
// allocator (HeapCore_*) is tested in every build, sanitizer builds included.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap.h"
#include "platform/heap_internal.h"

namespace {

constexpr std::uint64_t kPool = HeapCore_poolFlag;

std::string heapFault(HeapCoreReport* report = nullptr)
{
    char why[200] = "";
    HeapCoreReport local;
    return HeapCore_check(report != nullptr ? report : &local, why, sizeof why) ? std::string() : why;
}

HeapCoreReport heapReport()
{
    HeapCoreReport r{};
    EXPECT_EQ(heapFault(&r), "");
    return r;
}

bool aligned16(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 16 == 0;
}

std::uint64_t blockSize(const void* p)
{
    return HeapCore_blockSize(p);
}

// Whole general block for a request of n bytes.
std::uint64_t generalBlock(std::size_t n)
{
    return std::max<std::uint64_t>((n + HeapCore_headerSize + 15) & ~std::uint64_t(15), HeapCore_minBlock);
}

void fill(void* p, std::size_t n, unsigned seed)
{
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < n; i++)
        b[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* p, std::size_t n, unsigned seed)
{
    auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; i++)
        if (b[i] != static_cast<unsigned char>(seed + i * 7))
            return false;
    return true;
}

// Pools on for the test, off afterwards; no reserve, real memory figures.
class Heap : public ::testing::Test {
protected:
    void SetUp() override
    {
        HeapCore_final();
        HeapCore_initPools();
        Heap_takeOutOfMemoryFlag();
    }
    void TearDown() override
    {
        HeapCore_final();
        Heap_setReserveReader(nullptr);
        HeapCore_setAvailableMemoryReader(nullptr);
        EXPECT_EQ(heapFault(), "");
    }
};

// ---------------------------------------------------------------- kinds and sizes

struct KindCase {
    const char* id;
    std::size_t n;
    std::size_t poolClass;  // 0: not a pool block
    std::uint64_t header;   // exact header word of other blocks
};

TEST_F(Heap, RequestSizesPickPoolGeneralOrSystemBlock)
{
    const KindCase cases[] = {
        {"1 byte: 4-byte pool", 1, 4, 0},
        {"4 bytes: 4-byte pool", 4, 4, 0},
        {"5 bytes: 8-byte pool", 5, 8, 0},
        {"9 bytes: 16-byte pool", 9, 16, 0},
        {"17 bytes: 24-byte pool", 17, 24, 0},
        {"25 bytes: 32-byte pool", 25, 32, 0},
        {"33 bytes: 48-byte pool", 33, 48, 0},
        {"48 bytes: 48-byte pool", 48, 48, 0},
        {"64 bytes: 64-byte pool", 64, 64, 0},
        {"65 bytes: general block of 80", 65, 0, 80},
        {"100 bytes: general block of 112", 100, 0, 112},
        {"16360 bytes: largest general block", 16360, 0, 16368},
        {"16361 bytes: system block", 16361, 0, 16384},
        {"16380 bytes: system block", 16380, 0, 16400},
        {"100000 bytes: system block", 100000, 0, 100016},
    };
    for (const KindCase& c : cases) {
        void* p = HeapCore_alloc(c.n);
        ASSERT_NE(p, nullptr) << c.id;
        std::uint64_t h = HeapCore_header(p);
        EXPECT_EQ(HeapCore_poolClass(h), c.poolClass) << c.id;
        if (c.poolClass == 0)
            EXPECT_EQ(blockSize(p), c.header) << c.id;
        else  // the general block holding it: class size plus header, 48 at least
            EXPECT_GE(blockSize(p), std::max<std::uint64_t>(48, (c.poolClass + 8 + 15) & ~15u)) << c.id;
        EXPECT_TRUE(aligned16(p)) << c.id;
        fill(p, c.n, 3);
        HeapCore_free(p);
    }
    void* g = HeapCore_allocGeneral(8);
    EXPECT_LT(blockSize(g), 2 * HeapCore_minBlock);  // a short tail stays with the block
    HeapCore_free(g);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0);
}

TEST_F(Heap, BeforeThePoolsAreOnSmallRequestsUseTheGeneralHeap)
{
    HeapCore_final();
    void* p = HeapCore_alloc(64);
    EXPECT_EQ(HeapCore_header(p) & kPool, 0u);
    EXPECT_EQ(blockSize(p), 80u);
    void* q = HeapCore_alloc(1);
    EXPECT_EQ(HeapCore_header(q) & kPool, 0u);
    EXPECT_LT(blockSize(q), 2 * HeapCore_minBlock);
    HeapCore_free(p);
    HeapCore_free(q);
}

TEST_F(Heap, SystemBlocksAreZeroedAndCallocZeroesReusedMemory)
{
    for (std::size_t n : {40000u, 300000u}) {  // from the system allocator, a mapping
        for (int round = 0; round < 2; round++) {  // the second may reuse the first's memory
            auto* big = static_cast<unsigned char*>(HeapCore_alloc(n));
            ASSERT_NE(big, nullptr) << n;
            EXPECT_TRUE(std::all_of(big, big + n, [](unsigned char x) { return x == 0; })) << n;
            std::memset(big, 0xAB, n);
            HeapCore_free(big);
        }
    }

    for (std::size_t n : {24u, 60u, 400u, 9000u, 20000u, 300000u}) {
        void* dirty = HeapCore_alloc(n);
        std::memset(dirty, 0xAB, n);
        HeapCore_free(dirty);
        auto* z = static_cast<unsigned char*>(HeapCore_calloc(n / 4, 4));
        ASSERT_NE(z, nullptr) << n;
        EXPECT_TRUE(std::all_of(z, z + n, [](unsigned char x) { return x == 0; })) << n;
        HeapCore_free(z);
    }
}

// ---------------------------------------------------------------- refusals

struct HeapApi {
    const char* name;
    void* (*alloc)(std::size_t);
    void* (*allocGeneral)(std::size_t);
    void* (*calloc)(std::size_t, std::size_t);
    void* (*realloc)(void*, std::size_t);
    void (*free)(void*);
};

const HeapApi kCore = {"core", HeapCore_alloc, HeapCore_allocGeneral, HeapCore_calloc, HeapCore_realloc,
                       HeapCore_free};
const HeapApi kPublic = {"public", Heap_alloc, Heap_allocGeneral, Heap_calloc, Heap_realloc, Heap_free};

class HeapRefusal : public ::testing::TestWithParam<HeapApi> {
protected:
    void SetUp() override { Heap_takeOutOfMemoryFlag(); }
};

TEST_P(HeapRefusal, ZeroSizesAndSizesOf2To31OrMoreAreRefused)
{
    const HeapApi& api = GetParam();
    constexpr std::size_t big = std::size_t(1) << 31;
    struct Case {
        const char* id;
        void* (*call)(const HeapApi&);
        int flag;
    };
    const Case cases[] = {
        {"alloc 0", [](const HeapApi& a) { return a.alloc(0); }, 0},
        {"allocGeneral 0", [](const HeapApi& a) { return a.allocGeneral(0); }, 0},
        {"calloc 0 x 4", [](const HeapApi& a) { return a.calloc(0, 4); }, 1},
        {"calloc 4 x 0", [](const HeapApi& a) { return a.calloc(4, 0); }, 1},
        {"alloc 2^31", [](const HeapApi& a) { return a.alloc(big); }, 1},
        {"alloc 2^31 | 64", [](const HeapApi& a) { return a.alloc(big | 64); }, 1},
        {"alloc max", [](const HeapApi& a) { return a.alloc(SIZE_MAX); }, 1},
        {"allocGeneral 2^31", [](const HeapApi& a) { return a.allocGeneral(big); }, 1},
        {"calloc product 2^31", [](const HeapApi& a) { return a.calloc(1u << 16, 1u << 15); }, 1},
        {"calloc product wraps to 0", [](const HeapApi& a) { return a.calloc(std::size_t(1) << 33, std::size_t(1) << 31); }, 1},
        {"calloc product wraps small", [](const HeapApi& a) { return a.calloc(SIZE_MAX / 2 + 2, 2); }, 1},
        {"realloc null 2^31", [](const HeapApi& a) { return a.realloc(nullptr, big); }, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(api), nullptr) << c.id;
        EXPECT_EQ(Heap_takeOutOfMemoryFlag(), c.flag) << c.id;
    }

    // A refused reallocation leaves the block valid and unchanged.
    for (std::size_t n : {20u, 300u, 30000u}) {
        void* p = api.alloc(n);
        fill(p, n, 9);
        EXPECT_EQ(api.realloc(p, big), nullptr) << n;
        EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1) << n;
        EXPECT_TRUE(holds(p, n, 9)) << n;
        EXPECT_EQ(api.realloc(p, 0), nullptr) << n;  // frees
        EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0) << n;
    }
    api.free(nullptr);
}

class HeapZeroing : public HeapRefusal {};

TEST_P(HeapZeroing, BlocksOfSystemSizeReadZeroFromAllocationAndGrowth)
{
    // Through both entry points (the public one hands requests to the system
    // allocator in sanitizer builds): fresh blocks of system size, and the
    // bytes a block gains when it grows to one, after memory that held data.
    const HeapApi& api = GetParam();
    for (int round = 0; round < 2; round++) {
        for (std::size_t n : {16380u, 40000u, 300000u}) {
            auto* p = static_cast<unsigned char*>(api.alloc(n));
            ASSERT_NE(p, nullptr) << n;
            EXPECT_TRUE(std::all_of(p, p + n, [](unsigned char x) { return x == 0; })) << n;
            std::memset(p, 0xAB, n);
            api.free(p);
        }
        for (std::size_t from : {3000u, 40000u}) {
            void* p = api.alloc(from);
            ASSERT_NE(p, nullptr) << from;
            fill(p, from, 61);
            auto* q = static_cast<unsigned char*>(api.realloc(p, 600000));
            ASSERT_NE(q, nullptr) << from;
            EXPECT_TRUE(holds(q, from, 61)) << from;
            EXPECT_TRUE(std::all_of(q + from, q + 600000, [](unsigned char x) { return x == 0; })) << from;
            std::memset(q, 0xAB, 600000);
            api.free(q);
        }
    }
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0);
}

INSTANTIATE_TEST_SUITE_P(Apis, HeapRefusal, ::testing::Values(kCore, kPublic),
                         [](const ::testing::TestParamInfo<HeapApi>& param) { return std::string(param.param.name); });
INSTANTIATE_TEST_SUITE_P(Apis, HeapZeroing, ::testing::Values(kCore, kPublic),
                         [](const ::testing::TestParamInfo<HeapApi>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- reallocation

TEST_F(Heap, ReallocKeepsContentsAcrossEveryKindOfBlock)
{
    struct Step {
        std::size_t n;
        const char* kind;  // "pool", "general", "system"
    };
    // Pool -> smaller (still leaves the pool) -> general -> system -> bigger
    // system -> general -> small (from the pool again).
    const Step steps[] = {{40, "pool"},      {20, "general"},    {3000, "general"},
                          {20000, "system"},  {50000, "system"},  {30000, "system"},
                          {5000, "general"},  {20000, "system"},  {30, "pool"}};
    auto kindOf = [](void* p) {
        std::uint64_t h = HeapCore_header(p);
        return (h & kPool) != 0 ? "pool" : (HeapCore_blockSize(p) >= HeapCore_systemThreshold ? "system" : "general");
    };
    void* p = HeapCore_alloc(steps[0].n);
    fill(p, steps[0].n, 5);
    std::size_t valid = steps[0].n;
    EXPECT_STREQ(kindOf(p), "pool");
    for (std::size_t i = 1; i < std::size(steps); i++) {
        p = HeapCore_realloc(p, steps[i].n);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_TRUE(aligned16(p)) << i;
        EXPECT_STREQ(kindOf(p), steps[i].kind) << "step " << i;
        valid = std::min(valid, steps[i].n);
        EXPECT_TRUE(holds(p, valid, 5)) << "step " << i;
        fill(p, steps[i].n, 5);
        valid = steps[i].n;
        EXPECT_EQ(heapFault(), "") << i;
    }
    HeapCore_free(p);
}

TEST_F(Heap, GrowingSystemBlockZeroesTheAddedBytes)
{
    // A general block that becomes a system block: copied, then zeroes.
    auto* g = static_cast<unsigned char*>(HeapCore_alloc(3000));
    std::memset(g, 0xCD, 3000);
    g = static_cast<unsigned char*>(HeapCore_realloc(g, 20000));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(std::all_of(g, g + 3000, [](unsigned char x) { return x == 0xCD; }));
    EXPECT_TRUE(std::all_of(g + 3000, g + 20000, [](unsigned char x) { return x == 0; }));
    HeapCore_free(g);

    auto* p = static_cast<unsigned char*>(HeapCore_alloc(20000));
    std::memset(p, 0xCD, 20000);
    p = static_cast<unsigned char*>(HeapCore_realloc(p, 40000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HeapCore_header(p), 40016u);  // system block: the size alone
    EXPECT_TRUE(std::all_of(p, p + 20000, [](unsigned char x) { return x == 0xCD; }));
    EXPECT_TRUE(std::all_of(p + 20000, p + 40000, [](unsigned char x) { return x == 0; }));
    HeapCore_free(p);
}

bool zeroFrom(const void* p, std::size_t from, std::size_t to)
{
    auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b + from, b + to, [](unsigned char x) { return x == 0; });
}

TEST_F(Heap, GrowthLeavesZeroPastTheKeptContentsWhateverTheMemoryHeld)
{
    // Each block is filled whole, optionally shrunk (the bytes past the new
    // size keep what they held) and filled again, then grown to a system
    // size: the kept bytes survive and every byte after them reads zero.
    // Blocks of 256 KB and more are mappings of their own. Sizes are
    // multiples of 16, so that no byte past the kept ones is slack of the
    // block (a block resized within its rounded size stays as it is).
    struct Case {
        const char* id;
        std::size_t first, shrunk, grown;  // shrunk 0: no shrink
    };
    const Case cases[] = {
        {"general to system block", 3000, 0, 20000},
        {"general to mapping", 3000, 0, 600000},
        {"system block grows", 20000, 0, 40000},
        {"system block to mapping", 20000, 0, 600000},
        {"mapping grows", 300000, 0, 700000},
        {"mapping grows by a few bytes", 300000, 0, 300100},
        {"mapping shrunk within its last page grows back", 300000, 299008, 300000},
        {"mapping shrunk by pages grows back", 700000, 300000, 700000},
        {"mapping shrunk to a system block grows to a mapping", 700000, 20000, 300000},
        {"system block shrunk grows back", 40000, 20000, 40000},
    };
    for (const Case& c : cases) {
        void* p = HeapCore_alloc(c.first);
        ASSERT_NE(p, nullptr) << c.id;
        std::memset(p, 0xCD, c.first);
        std::size_t kept = c.first;
        if (c.shrunk != 0) {
            p = HeapCore_realloc(p, c.shrunk);
            ASSERT_NE(p, nullptr) << c.id;
            kept = c.shrunk;
            fill(p, kept, 41);
        } else {
            fill(p, kept, 41);
        }
        p = HeapCore_realloc(p, c.grown);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(HeapCore_header(p), ((c.grown + 15) & ~std::size_t(15)) + HeapCore_systemPrefix) << c.id;
        EXPECT_TRUE(holds(p, kept, 41)) << c.id;
        EXPECT_TRUE(zeroFrom(p, kept, c.grown)) << c.id;
        std::memset(p, 0xEE, c.grown);  // the whole block is writable
        HeapCore_free(p);
    }
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0);
}

// Pages of [p, p + n) the process holds in memory (none once unmapped).
std::size_t residentPages(const void* p, std::size_t n)
{
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(4095);
    const std::size_t length = reinterpret_cast<std::uintptr_t>(p) + n - first;
    std::vector<unsigned char> flags((length + 4095) / 4096);
    if (mincore(reinterpret_cast<void*>(first), length, flags.data()) != 0)
        return 0;
    return static_cast<std::size_t>(std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f & 1; }));
}

TEST_F(Heap, AFreedMappingHoldsNoMemoryAndComesBackZeroed)
{
    // A large block written whole and freed: the heap keeps its mapping for
    // the next large block, without the memory, and that block reads zero,
    // also as it grows in steps within and past the mapping.
    HeapCore_trimPools();  // nothing kept from earlier tests
    constexpr std::size_t kBig = std::size_t(2) << 20;
    auto* p = static_cast<unsigned char*>(HeapCore_alloc(kBig));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xCD, kBig);
    EXPECT_GE(residentPages(p, kBig), kBig / 4096);
    HeapCore_free(p);
    EXPECT_EQ(residentPages(p, kBig), 0u);

    auto* q = static_cast<unsigned char*>(HeapCore_alloc(300000));
    ASSERT_EQ(q, p);  // the kept mapping
    EXPECT_TRUE(zeroFrom(q, 0, 300000));
    std::memset(q, 0xAB, 300000);
    for (std::size_t n = 450000; n < 3 * kBig; n += n / 2) {
        q = static_cast<unsigned char*>(HeapCore_realloc(q, n));
        ASSERT_NE(q, nullptr) << n;
        EXPECT_TRUE(std::all_of(q, q + 300000, [](unsigned char x) { return x == 0xAB; })) << n;
        EXPECT_TRUE(zeroFrom(q, 300000, n)) << n;
    }
    HeapCore_free(q);

    // A mapping freed with a few pages written keeps them, cleared.
    p = static_cast<unsigned char*>(HeapCore_alloc(kBig));
    ASSERT_NE(p, nullptr);
    for (std::size_t at = 100; at < kBig; at += kBig / 10)
        p[at] = 0xCD;
    HeapCore_free(p);
    q = static_cast<unsigned char*>(HeapCore_alloc(kBig));
    ASSERT_EQ(q, p);
    EXPECT_TRUE(zeroFrom(q, 0, kBig));
    HeapCore_free(q);
    HeapCore_trimPools();  // the kept mappings go back to the system
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0);
}

// Allocates general blocks of n bytes until count of them lie back to back;
// frees the others. The run is returned in address order.
std::vector<char*> adjacentRun(std::size_t n, std::size_t count)
{
    std::vector<char*> all;
    std::vector<char*> run;
    for (int i = 0; i < 1000 && run.empty(); i++) {
        all.push_back(static_cast<char*>(HeapCore_allocGeneral(n)));
        std::vector<char*> sorted = all;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t k = 0; k + count <= sorted.size() && run.empty(); k++) {
            bool adjacent = true;
            for (std::size_t j = k; j + 1 < k + count; j++)
                adjacent = adjacent && sorted[j] + blockSize(sorted[j]) == sorted[j + 1];
            if (adjacent)
                run.assign(sorted.begin() + k, sorted.begin() + k + count);
        }
    }
    for (char* p : all)
        if (std::find(run.begin(), run.end(), p) == run.end())
            HeapCore_free(p);
    return run;
}

TEST_F(Heap, ReallocGrowsIntoAFreeNextNeighbourInPlace)
{
    std::vector<char*> b = adjacentRun(1000, 5);
    ASSERT_EQ(b.size(), 5u);
    fill(b[2], 1000, 11);
    HeapCore_free(b[3]);  // b[2]'s next neighbour is free, its previous is not
    void* q = HeapCore_realloc(b[2], 1800);
    EXPECT_EQ(q, b[2]);
    EXPECT_EQ(blockSize(q), 1808u);
    EXPECT_TRUE(holds(q, 1000, 11));
    EXPECT_EQ(heapFault(), "");

    // Shrinking in place gives the tail back, merged with the free space after it.
    q = HeapCore_realloc(q, 500);
    EXPECT_EQ(q, b[2]);
    EXPECT_EQ(blockSize(q), 512u);
    EXPECT_TRUE(holds(q, 500, 11));
    EXPECT_EQ(heapFault(), "");

    // A free previous neighbour as well: growing within the next one's room
    // still leaves the payload where it is (no copy)...
    HeapCore_free(b[1]);
    void* r = HeapCore_realloc(q, 1500);
    EXPECT_EQ(r, b[2]);
    EXPECT_EQ(blockSize(r), 1520u);
    EXPECT_TRUE(holds(r, 500, 11));
    EXPECT_EQ(heapFault(), "");
    // ...and only a size beyond it starts the run at the previous neighbour,
    // the payload moving down.
    r = HeapCore_realloc(r, 2800);
    EXPECT_EQ(r, b[1]);
    EXPECT_EQ(blockSize(r), 2816u);
    EXPECT_TRUE(holds(r, 500, 11));
    EXPECT_EQ(heapFault(), "");
    HeapCore_free(r);
    HeapCore_free(b[0]);
    HeapCore_free(b[4]);
}

TEST_F(Heap, AGrowingBlockThatMustMoveLandsWhereItCanGrowOnInPlace)
{
    // c[1] has used neighbours and must move to grow to 1500 bytes; a hole of
    // exactly that size (d[1]) is the best fit but would make the next growth
    // move again. The block goes where two more growths by half fit behind it.
    std::vector<char*> c = adjacentRun(1000, 3);
    std::vector<char*> d = adjacentRun(1500, 3);
    ASSERT_EQ(c.size(), 3u);
    ASSERT_EQ(d.size(), 3u);
    HeapCore_free(d[1]);
    fill(c[1], 1000, 21);
    void* p = HeapCore_realloc(c[1], 1500);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, d[1]);
    EXPECT_TRUE(holds(p, 1000, 21));
    fill(p, 1500, 22);
    for (std::size_t n : {2250u, 3375u}) {
        void* q = HeapCore_realloc(p, n);
        EXPECT_EQ(q, p) << n;
        EXPECT_EQ(blockSize(q), generalBlock(n)) << n;
        EXPECT_TRUE(holds(q, 1500, 22)) << n;
        p = q;
    }
    EXPECT_EQ(heapFault(), "");
    for (void* x : {p, static_cast<void*>(c[0]), static_cast<void*>(c[2]), static_cast<void*>(d[0]),
                    static_cast<void*>(d[2])})
        HeapCore_free(x);
}

TEST_F(Heap, AMovingBlockNeverTakesAFreeBlockOfSystemSizeWhole)
{
    // A hole of 16384 bytes (two freed blocks of 8192 between blocks in use)
    // is the smallest with room for a block of 16368 but would leave a tail
    // below the minimum: taken whole it would become a block of system size.
    std::vector<char*> big = adjacentRun(8184, 4);
    std::vector<char*> c = adjacentRun(1000, 3);
    ASSERT_EQ(big.size(), 4u);
    ASSERT_EQ(c.size(), 3u);
    HeapCore_free(big[1]);
    HeapCore_free(big[2]);
    fill(c[1], 1000, 31);
    void* p = HeapCore_realloc(c[1], 16360);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(blockSize(p), 16368u);
    EXPECT_TRUE(holds(p, 1000, 31));
    EXPECT_EQ(heapFault(), "");
    for (void* x : {p, static_cast<void*>(big[0]), static_cast<void*>(big[3]), static_cast<void*>(c[0]),
                    static_cast<void*>(c[2])})
        HeapCore_free(x);
    EXPECT_EQ(heapFault(), "");
}

TEST_F(Heap, BestFitTakesAnExactHoleAtTheLowestAddress)
{
    // Holes between blocks kept in use: 1232 at b1, 2464 at b3-b4, 1232 at b6.
    std::vector<char*> b = adjacentRun(1220, 8);
    ASSERT_EQ(b.size(), 8u);
    for (int i : {1, 3, 4, 6})
        HeapCore_free(b[i]);
    EXPECT_EQ(heapFault(), "");
    void* p = HeapCore_allocGeneral(1220);
    void* q = HeapCore_allocGeneral(1220);
    EXPECT_EQ(blockSize(p), 1232u);
    EXPECT_EQ(blockSize(q), 1232u);
    // Exact holes win over the larger one, and the lower of two equal ones first.
    EXPECT_NE(p, b[3]);
    EXPECT_NE(q, b[3]);
    EXPECT_NE(p, b[6]);
    if (p != b[1]) {
        EXPECT_NE(q, b[6]);
    }
    HeapCore_free(p);
    HeapCore_free(q);
    for (int i : {0, 2, 5, 7})
        HeapCore_free(b[i]);
}

TEST_F(Heap, EqualHolesAreTakenInAddressOrder)
{
    // Five holes of one size, freed in a scrambled order, between blocks in use.
    std::vector<char*> b = adjacentRun(3320, 11);
    ASSERT_EQ(b.size(), 11u);
    for (int i : {7, 3, 9, 1, 5})
        HeapCore_free(b[i]);
    EXPECT_EQ(heapFault(), "");
    std::vector<void*> got;
    for (int i = 0; i < 5; i++) {
        got.push_back(HeapCore_allocGeneral(3320));
        EXPECT_EQ(blockSize(got.back()), 3328u);
    }
    EXPECT_EQ(got, (std::vector<void*>{b[1], b[3], b[5], b[7], b[9]}));
    for (void* p : got)
        HeapCore_free(p);
    for (int i : {0, 2, 4, 6, 8, 10})
        HeapCore_free(b[i]);
    EXPECT_EQ(heapFault(), "");
}

TEST_F(Heap, LargeBlocksMergeWithNeighboursFarBackInTheRegion)
{
    // Blocks of 8016 bytes: a free previous neighbour starts some 500 steps of
    // 16 bytes before the block it borders.
    std::vector<char*> b = adjacentRun(8000, 4);
    ASSERT_EQ(b.size(), 4u);
    fill(b[2], 8000, 5);
    HeapCore_free(b[1]);
    void* r = HeapCore_realloc(b[2], 16000);  // old and previous: 16032 bytes
    EXPECT_EQ(r, b[1]);
    EXPECT_EQ(blockSize(r), 16032u);
    EXPECT_TRUE(holds(r, 8000, 5));
    EXPECT_EQ(heapFault(), "");

    // Freeing in any order leaves no two free blocks side by side (the checker
    // fails on that), and the merged space serves a block as large again.
    HeapCore_free(b[3]);
    HeapCore_free(b[0]);
    EXPECT_EQ(heapFault(), "");
    HeapCore_free(r);
    EXPECT_EQ(heapFault(), "");
}

TEST_F(Heap, RegionGoesBackToTheSystemWhenAllItsBlocksAreFree)
{
    std::size_t before = heapReport().regions;
    std::vector<void*> blocks;
    for (int i = 0; i < 12; i++)
        blocks.push_back(HeapCore_allocGeneral(16000));  // four fit in a region
    std::size_t during = heapReport().regions;
    EXPECT_GE(during, before + 2);
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(7));
    for (void* p : blocks)
        HeapCore_free(p);
    EXPECT_EQ(heapReport().regions, before);
}

// ---------------------------------------------------------------- pools

TEST_F(Heap, PoolClassAtItsLimitSendsRequestsToTheGeneralHeap)
{
    constexpr int c64 = 6;
    std::vector<void*> held;
    HeapCoreReport r = heapReport();
    EXPECT_EQ(r.pools[c64].freeCount, 1024u);
    EXPECT_EQ(r.pools[c64].limit, 3072u);
    for (;;) {
        void* p = HeapCore_alloc(60);
        held.push_back(p);
        if ((HeapCore_header(p) & kPool) == 0)
            break;
        ASSERT_LT(held.size(), 5000u);
    }
    EXPECT_EQ(blockSize(held.back()), 80u);
    EXPECT_EQ(held.size(), 3073u);
    r = heapReport();
    EXPECT_EQ(r.pools[c64].inUse, 3072u);
    EXPECT_EQ(r.pools[c64].freeCount, 0u);
    EXPECT_GE(r.pools[c64].refused, 1u);
    EXPECT_EQ(r.pools[c64].inRegions, 3072u);

    // The other classes are unaffected.
    void* small = HeapCore_alloc(16);
    EXPECT_EQ(HeapCore_poolClass(HeapCore_header(small)), 16u);
    HeapCore_free(small);

    std::size_t peakRegions = r.regions;
    for (void* p : held)
        HeapCore_free(p);
    HeapCore_flushThreadCache();
    r = heapReport();
    EXPECT_EQ(r.pools[c64].freeCount, 3072u);
    EXPECT_EQ(r.pools[c64].inUse, 0u);

    // Trimming steps the surplus down through half, a quarter and an eighth of
    // the limit, then to the prefill; blocks go back to the general heap.
    const std::size_t expected[] = {2560, 1792, 1408, 1024, 1024};
    for (std::size_t want : expected) {
        HeapCore_trimPools();
        r = heapReport();
        EXPECT_EQ(r.pools[c64].freeCount, want);
        EXPECT_EQ(r.pools[c64].inRegions, want);
    }
    EXPECT_EQ(r.pools[c64].trimmed, 2048u);
    EXPECT_LT(r.regions, peakRegions);
}

TEST_F(Heap, TrimStopsAfterTheClassThatReachesOneHundredBlocks)
{
    // Over a hundred surplus blocks in each of the 4- and 8-byte classes.
    std::vector<void*> a, b;
    for (int i = 0; i < 1224; i++)
        a.push_back(HeapCore_alloc(4));
    for (int i = 0; i < 1174; i++)
        b.push_back(HeapCore_alloc(8));
    for (void* p : a)
        HeapCore_free(p);
    for (void* p : b)
        HeapCore_free(p);
    HeapCore_flushThreadCache();
    HeapCoreReport r = heapReport();
    std::size_t freeOf4 = r.pools[0].freeCount;
    ASSERT_GE(freeOf4, 1224u);
    ASSERT_GE(r.pools[1].freeCount, 1174u);
    HeapCore_trimPools();  // larger classes first: the 8-byte class, then stop
    r = heapReport();
    EXPECT_EQ(r.pools[1].freeCount, 1024u);
    EXPECT_EQ(r.pools[0].freeCount, freeOf4);
    HeapCore_trimPools();
    EXPECT_EQ(heapReport().pools[0].freeCount, 1024u);
}

TEST_F(Heap, FinalFreesThePoolsAndLaterFreesGoToTheGeneralHeap)
{
    void* kept = HeapCore_alloc(24);
    ASSERT_EQ(HeapCore_poolClass(HeapCore_header(kept)), 24u);
    HeapCore_final();
    HeapCoreReport r = heapReport();
    EXPECT_FALSE(r.poolsOn);
    for (const HeapCorePoolStats& s : r.pools)
        EXPECT_EQ(s.freeCount + s.inUse, 0u);
    EXPECT_EQ(r.pools[3].inRegions, 1u);  // only the block still held
    HeapCore_free(kept);
    EXPECT_EQ(heapReport().pools[3].inRegions, 0u);

    // A block from before a final/init cycle is still accepted afterwards.
    HeapCore_initPools();
    void* old = HeapCore_alloc(8);
    HeapCore_final();
    HeapCore_initPools();
    HeapCore_free(old);
    HeapCore_flushThreadCache();
    EXPECT_EQ(heapFault(), "");
}

TEST_F(Heap, FinalGivesPoolBlocksBackToTheArenasTheyCameFrom)
{
    // More blocks than the prefill: the class cuts fresh ones from the
    // thread's own arena, and they outlive the thread on the shared list.
    HeapCore_flushThreadCache();
    std::size_t regions = heapReport().regions;
    int arena = -1;
    std::thread([&] {
        std::vector<void*> v;
        for (int i = 0; i < 1500; i++)
            v.push_back(HeapCore_alloc(12));
        arena = HeapCore_arenaOf(v.back());
        for (void* p : v)
            HeapCore_free(p);
    }).join();
    void* mine = HeapCore_allocGeneral(100);
    EXPECT_NE(arena, HeapCore_arenaOf(mine));
    HeapCore_free(mine);
    HeapCore_final();
    HeapCoreReport r = heapReport();
    EXPECT_EQ(heapFault(), "");
    for (const HeapCorePoolStats& s : r.pools)
        EXPECT_EQ(s.inRegions, 0u);
    EXPECT_LE(r.regions, regions);
}

TEST_F(Heap, EndingThreadGivesItsCachedPoolBlocksBack)
{
    HeapCore_flushThreadCache();
    std::size_t before = heapReport().pools[2].freeCount;
    std::thread([] {
        std::vector<void*> v;
        for (int i = 0; i < 100; i++)
            v.push_back(HeapCore_alloc(12));
        for (void* p : v)
            HeapCore_free(p);
    }).join();
    HeapCoreReport r = heapReport();
    EXPECT_EQ(r.pools[2].freeCount, before);
    EXPECT_EQ(r.pools[2].inUse, 0u);
}

TEST_F(Heap, SmallBlocksAThreadKeepsCountAsFreeAndGoBackAtItsEnd)
{
    // A thread frees twenty small general blocks into its own cache and
    // waits: the checker, run from another thread, counts them as free; the
    // thread's end gives them back, and its arena's regions go with them.
    HeapCore_flushThreadCache();
    HeapCoreReport before = heapReport();
    std::mutex m;
    std::condition_variable cv;
    bool freed = false, done = false;
    std::thread t([&] {
        std::vector<void*> v;
        for (int i = 0; i < 20; i++)
            v.push_back(HeapCore_allocGeneral(40));
        for (void* p : v)
            HeapCore_free(p);
        std::unique_lock<std::mutex> lock(m);
        freed = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return freed; });
    }
    EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    }
    t.join();
    HeapCoreReport after = heapReport();
    EXPECT_EQ(after.usedBlocks, before.usedBlocks);
    EXPECT_EQ(after.regions, before.regions);
}

// ---------------------------------------------------------------- small general blocks in thread caches

// Runs work on a thread of its own and keeps that thread, with whatever its
// caches hold, alive until the object goes: the heap is then checked from
// another thread (the checker first empties the calling thread's cache).
class HeldThread {
public:
    explicit HeldThread(std::function<void()> work)
        : thread_([this, work = std::move(work)] {
              work();
              std::unique_lock<std::mutex> lock(m_);
              done_ = true;
              cv_.notify_all();
              cv_.wait(lock, [this] { return release_; });
          })
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return done_; });
    }
    ~HeldThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            release_ = true;
            cv_.notify_all();
        }
        thread_.join();
    }
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    bool release_ = false;
    std::thread thread_;
};

// Requests whose blocks sit at the edges of the sizes the threads keep: the
// smallest block, the last size kept in large numbers (128) and the first
// kept in small ones (144), the largest kept (512) and the first not (528).
constexpr std::size_t kCacheEdges[] = {40, 120, 136, 504, 520};

TEST_F(Heap, SmallBlocksCutInBatchesCountExactlyAtEachSizeEdge)
{
    HeapCore_flushThreadCache();
    HeapCoreReport before = heapReport();
    for (std::size_t n : kCacheEdges) {
        SCOPED_TRACE(n);
        std::vector<void*> v;
        {
            HeldThread t([&] {
                for (unsigned i = 0; i < 50; i++) {
                    void* p = HeapCore_allocGeneral(n);
                    ASSERT_NE(p, nullptr);
                    EXPECT_EQ(blockSize(p), generalBlock(n));
                    fill(p, n, i);
                    v.push_back(p);
                }
            });
            // The rest of the thread's last batch is free, not in use.
            EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks + 50);
            std::vector<std::uintptr_t> sorted;
            for (void* p : v)
                sorted.push_back(reinterpret_cast<std::uintptr_t>(p));
            std::sort(sorted.begin(), sorted.end());
            for (std::size_t i = 1; i < sorted.size(); i++)
                EXPECT_GE(sorted[i] - sorted[i - 1], generalBlock(n));
        }
        // Half of them freed by this thread, the rest after a check.
        for (std::size_t i = 0; i < v.size(); i += 2)
            HeapCore_free(v[i]);
        EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks + 25);
        for (std::size_t i = 1; i < v.size(); i += 2) {
            EXPECT_TRUE(holds(v[i], n, unsigned(i)));
            HeapCore_free(v[i]);
        }
        HeapCoreReport after = heapReport();
        EXPECT_EQ(after.usedBlocks, before.usedBlocks);
        EXPECT_EQ(after.regions, before.regions);
    }
}

TEST_F(Heap, SmallBlocksFreedOnAnotherThreadCountAsFreeAndGoBack)
{
    // One thread makes blocks of several cached sizes and keeps the rest of
    // its batches; another frees them all and keeps some in its own cache;
    // both stay alive while the heap is checked.
    HeapCore_flushThreadCache();
    HeapCoreReport before = heapReport();
    std::vector<void*> blocks;
    {
        HeldThread maker([&] {
            for (unsigned i = 0; i < 300; i++) {
                std::size_t n = kCacheEdges[i % std::size(kCacheEdges)];
                void* p = HeapCore_alloc(n);
                ASSERT_NE(p, nullptr);
                fill(p, n, i);
                blocks.push_back(p);
            }
        });
        EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks + 300 - 60);  // the 40-byte ones come from a pool
        bool intact = true;
        HeldThread freer([&] {
            for (unsigned i = 0; i < blocks.size(); i++) {
                intact = intact && holds(blocks[i], kCacheEdges[i % std::size(kCacheEdges)], i);
                HeapCore_free(blocks[i]);
            }
        });
        EXPECT_TRUE(intact);
        EXPECT_EQ(heapFault(), "");
        EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks);
    }
    HeapCoreReport after = heapReport();
    EXPECT_EQ(after.usedBlocks, before.usedBlocks);
    EXPECT_EQ(after.regions, before.regions);
}

TEST_F(Heap, RecycledSmallBlocksReadZeroFromCalloc)
{
    // The last block freed is the next one of its size handed out: calloc
    // must clear what the previous owner left in it.
    for (std::size_t n : {24u, 100u, 136u, 300u, 504u}) {
        void* dirty = HeapCore_alloc(n);
        std::memset(dirty, 0xA5, n);
        HeapCore_free(dirty);
        auto* z = static_cast<unsigned char*>(HeapCore_calloc(1, n));
        EXPECT_EQ(z, dirty) << n;
        EXPECT_TRUE(std::all_of(z, z + n, [](unsigned char x) { return x == 0; })) << n;
        HeapCore_free(z);
    }
}

TEST_F(Heap, ReallocAcrossTheCachedSizesKeepsContentsAndCounts)
{
    HeapCore_flushThreadCache();
    std::size_t before = heapReport().usedBlocks;
    // Through every edge of the cached sizes, into a system block and back.
    const std::size_t sizes[] = {40, 120, 136, 504, 520, 3000, 20000, 300, 130, 48};
    void* p = HeapCore_allocGeneral(sizes[0]);
    fill(p, sizes[0], 9);
    std::size_t valid = sizes[0];
    for (std::size_t n : sizes) {
        p = HeapCore_realloc(p, n);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_TRUE(holds(p, std::min(valid, n), 9)) << n;
        fill(p, n, 9);
        valid = n;
        EXPECT_EQ(heapReport().usedBlocks, before + (n <= 16360 ? 1 : 0)) << n;  // system blocks lie outside
    }
    HeapCore_free(p);

    // A block kept in a cache is not free space: its neighbour cannot grow
    // into it, and it comes back whole.
    std::vector<char*> run = adjacentRun(300, 3);
    ASSERT_EQ(run.size(), 3u);
    HeapCore_free(run[1]);
    fill(run[0], 300, 17);
    void* grown = HeapCore_realloc(run[0], 600);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(holds(grown, 300, 17));
    void* again = HeapCore_allocGeneral(300);
    EXPECT_EQ(again, run[1]);
    fill(again, 300, 18);
    EXPECT_TRUE(holds(grown, 300, 17));
    EXPECT_EQ(heapFault(), "");
    for (void* x : {grown, again, static_cast<void*>(run[2])})
        HeapCore_free(x);
    EXPECT_EQ(heapReport().usedBlocks, before);
}

TEST_F(Heap, FreedNeighboursMergeInAnyOrderTheyComeBack)
{
    // Twenty blocks side by side freed into this thread's cache in several
    // orders, then given back at once: the checker fails on two free blocks
    // side by side or on a block the indexes lost.
    struct Order {
        const char* id;
        std::vector<int> indexes;
    };
    std::vector<int> up(20), down(20), alternate, gaps;
    for (int i = 0; i < 20; i++) {
        up[i] = i;
        down[i] = 19 - i;
    }
    for (int i = 0; i < 20; i += 2)
        alternate.push_back(i);
    for (int i = 1; i < 20; i += 2)
        alternate.push_back(i);
    for (int i : {0, 1, 2, 5, 4, 3, 9, 10, 12, 11, 19, 18})
        gaps.push_back(i);
    const Order orders[] = {{"ascending", up}, {"descending", down}, {"even then odd", alternate}, {"runs with gaps", gaps}};
    HeapCore_flushThreadCache();
    HeapCoreReport before = heapReport();
    for (const Order& o : orders) {
        std::vector<char*> run = adjacentRun(200, 20);
        ASSERT_EQ(run.size(), 20u) << o.id;
        for (int i : o.indexes) {
            HeapCore_free(run[i]);
            run[i] = nullptr;
        }
        HeapCore_flushThreadCache();
        EXPECT_EQ(heapFault(), "") << o.id;
        for (char* p : run)
            HeapCore_free(p);
        HeapCore_flushThreadCache();
        EXPECT_EQ(heapFault(), "") << o.id;
        EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks) << o.id;
    }
}

TEST_F(Heap, GrowthRefusedDuringABatchCutFailsCleanly)
{
    // No growth: each thread takes small blocks until the regions are full;
    // the last batches are short or fail, the flag goes up, the counts stay
    // exact and a freed block is handed out again.
    HeapCore_flushThreadCache();
    HeapCoreReport before = heapReport();
    Heap_setReserveReader([](std::uint64_t* bytes) {
        *bytes = std::uint64_t(1) << 62;
        return 1;
    });
    for (std::size_t n : {40u, 136u, 504u}) {
        SCOPED_TRACE(n);
        std::vector<void*> held;
        bool flagged = false, reused = false;
        {
            HeldThread t([&] {
                void* p;
                while ((p = HeapCore_allocGeneral(n)) != nullptr && held.size() < 1000000) {
                    fill(p, 16, unsigned(held.size()));
                    held.push_back(p);
                }
                flagged = Heap_takeOutOfMemoryFlag() == 1;
                HeapCore_free(held.back());
                reused = HeapCore_allocGeneral(n) == held.back();
                fill(held.back(), 16, unsigned(held.size() - 1));
            });
            EXPECT_TRUE(flagged);
            EXPECT_TRUE(reused);
            EXPECT_EQ(heapFault(), "");
            EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks + held.size());
        }
        bool intact = true;
        for (std::size_t i = 0; i < held.size(); i++) {
            intact = intact && holds(held[i], 16, unsigned(i));
            HeapCore_free(held[i]);
        }
        EXPECT_TRUE(intact);
        EXPECT_EQ(heapReport().usedBlocks, before.usedBlocks);
    }
    Heap_setReserveReader(nullptr);
    EXPECT_EQ(heapReport().regions, before.regions);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0);
}

TEST_F(Heap, BlocksFromAnotherThreadsArenaAreResizedAndFreedThere)
{
    std::vector<char*> theirs;
    int theirArena = -1;
    std::thread([&] {
        for (int i = 0; i < 64; i++)
            theirs.push_back(static_cast<char*>(HeapCore_allocGeneral(300 + i)));
        theirArena = HeapCore_arenaOf(theirs[0]);
    }).join();
    void* mine = HeapCore_allocGeneral(300);
    ASSERT_NE(HeapCore_arenaOf(mine), theirArena);
    HeapCore_free(mine);
    for (std::size_t i = 0; i < theirs.size(); i++) {
        fill(theirs[i], 300, unsigned(i));
        if (i % 2 == 0) {
            HeapCore_free(theirs[i]);
            theirs[i] = nullptr;
        }
    }
    for (std::size_t i = 1; i < theirs.size(); i += 2) {
        auto* q = static_cast<char*>(HeapCore_realloc(theirs[i], 700));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(HeapCore_arenaOf(q), theirArena);
        EXPECT_TRUE(holds(q, 300, unsigned(i)));
        theirs[i] = q;
    }
    EXPECT_EQ(heapFault(), "");
    for (char* p : theirs)
        HeapCore_free(p);
}

// ---------------------------------------------------------------- growth reserve

std::uint64_t g_available = 0;
std::uint64_t g_reserve = 0;

TEST_F(Heap, CanGrowWeighsTheRequestAgainstAvailableMemoryAndReserve)
{
    HeapCore_setAvailableMemoryReader([] { return g_available; });
    struct Case {
        const char* id;
        std::uint64_t available;
        int hasReserve;
        std::uint64_t reserve;
        std::size_t n;
        int grows;
    };
    const Case cases[] = {
        {"no reserve, fits", 1 << 20, 0, 0, 1 << 19, 1},
        {"no reserve, all of it", 1 << 20, 0, 0, 1 << 20, 1},
        {"no reserve, more than available", 1 << 20, 0, 0, (1 << 20) + 1, 0},
        {"reserve left intact", 1 << 20, 1, 1 << 19, 1 << 19, 1},
        {"reserve would be touched", 1 << 20, 1, 1 << 19, (1 << 19) + 1, 0},
        {"reserve above available", 1 << 20, 1, 1 << 21, 1, 0},
        {"reserve of zero", 1 << 20, 1, 0, 1 << 20, 1},
    };
    for (const Case& c : cases) {
        g_available = c.available;
        g_reserve = c.reserve;
        if (c.hasReserve)
            Heap_setReserveReader([](std::uint64_t* bytes) {
                *bytes = g_reserve;
                return 1;
            });
        else
            Heap_setReserveReader([](std::uint64_t*) { return 0; });
        EXPECT_EQ(Heap_canGrow(c.n), c.grows) << c.id;
    }
}

TEST_F(Heap, ReserveAboveAvailableMemoryRefusesGrowth)
{
    HeapCore_setAvailableMemoryReader(nullptr);  // the system's real figure
    EXPECT_EQ(Heap_canGrow(1 << 20), 1);
    void* mapping = HeapCore_alloc(300000);
    ASSERT_NE(mapping, nullptr);
    fill(mapping, 300000, 51);
    Heap_setReserveReader([](std::uint64_t* bytes) {
        *bytes = std::uint64_t(1) << 62;
        return 1;
    });
    EXPECT_EQ(Heap_canGrow(1), 0);

    // A mapping made before does not grow, and stays as it was; it may shrink.
    EXPECT_EQ(HeapCore_realloc(mapping, 700000), nullptr);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);
    EXPECT_TRUE(holds(mapping, 300000, 51));
    mapping = HeapCore_realloc(mapping, 290000);
    ASSERT_NE(mapping, nullptr);
    EXPECT_TRUE(holds(mapping, 290000, 51));
    HeapCore_free(mapping);

    // Large blocks fail at once, through both entry points.
    EXPECT_EQ(HeapCore_alloc(100000), nullptr);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);
    EXPECT_EQ(Heap_alloc(100000), nullptr);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);

    // The general heap serves what its regions hold, then cannot add one.
    std::vector<void*> held;
    void* p;
    while ((p = HeapCore_allocGeneral(16000)) != nullptr && held.size() < 100000)
        held.push_back(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);
    std::size_t regions = heapReport().regions;

    Heap_setReserveReader(nullptr);
    p = HeapCore_allocGeneral(16000);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(heapReport().regions, regions + 1);
    HeapCore_free(p);
    for (void* q : held)
        HeapCore_free(q);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0);
}

TEST_F(Heap, SmallFreedBlocksAreReusedFirstAndMergedBeforeTheHeapGrows)
{
    // No growth: every block must come from the regions there are.
    Heap_setReserveReader([](std::uint64_t* bytes) {
        *bytes = std::uint64_t(1) << 62;
        return 1;
    });
    std::vector<void*> held;
    void* p;
    while ((p = HeapCore_allocGeneral(40)) != nullptr && held.size() < 1000000)
        held.push_back(p);
    ASSERT_EQ(p, nullptr);
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 1);
    ASSERT_GE(held.size(), 100u);
    // The last small block freed is the next one handed out.
    HeapCore_free(held.back());
    void* again = HeapCore_allocGeneral(40);
    EXPECT_EQ(again, held.back());
    // Sixty neighbours freed: a block as large as twenty of them fits only
    // once the kept small blocks are merged back into the free space.
    std::vector<void*> run(held.end() - 61, held.end() - 1);
    std::sort(run.begin(), run.end());
    bool adjacent = true;
    for (std::size_t i = 1; i < run.size(); i++)
        adjacent &= static_cast<char*>(run[i]) - static_cast<char*>(run[i - 1]) == 48;
    if (adjacent) {
        for (void* q : run)
            HeapCore_free(q);
        held.erase(held.end() - 61, held.end() - 1);
        void* large = HeapCore_allocGeneral(20 * 48 - 8);
        EXPECT_NE(large, nullptr);
        EXPECT_EQ(heapFault(), "");
        HeapCore_free(large);
    }
    Heap_setReserveReader(nullptr);
    for (void* q : held)
        HeapCore_free(q);
    EXPECT_EQ(heapFault(), "");
    EXPECT_EQ(Heap_takeOutOfMemoryFlag(), 0);
}

// ---------------------------------------------------------------- stress

struct Slot {
    unsigned char* p = nullptr;
    std::size_t n = 0;
    unsigned seed = 0;
};

// Checks the pattern of a slot (whole block when small, the ends when large).
bool slotIntact(const Slot& s)
{
    if (s.n <= 256)
        return holds(s.p, s.n, s.seed);
    return holds(s.p, 128, s.seed) &&
           s.p[s.n - 1] == static_cast<unsigned char>(s.seed + (s.n - 1) * 7);
}

void writeSlot(Slot& s)
{
    if (s.n <= 256) {
        fill(s.p, s.n, s.seed);
    } else {
        fill(s.p, 128, s.seed);
        s.p[s.n - 1] = static_cast<unsigned char>(s.seed + (s.n - 1) * 7);
    }
}

std::size_t randomSize(std::mt19937& rng)
{
    unsigned pick = rng() % 100;
    if (pick < 50)
        return 1 + rng() % 64;
    if (pick < 90)
        return 65 + rng() % 2000;
    if (pick < 99)
        return 2000 + rng() % 14400;
    return rng() % 2 == 0 ? 16000 + rng() % 30000 : 200000 + rng() % 400000;  // mappings from 256 KB
}

TEST_F(Heap, ChurnKeepsBlocksApartAndFragmentationBounded)
{
    // Mixed sizes that grow by reallocation and die at random, as a document
    // load does; the heap is checked while the pattern runs.
    HeapCoreReport start = heapReport();
    std::mt19937 rng(99);
    std::vector<Slot> slots(300);
    std::map<std::uintptr_t, std::uintptr_t> live;  // block start -> end
    std::size_t liveBytes = 0, worst = 0;
    bool apart = true, intact = true;
    auto add = [&](const Slot& s) {
        auto at = reinterpret_cast<std::uintptr_t>(s.p) - HeapCore_headerSize;
        auto end = at + blockSize(s.p);
        auto next = live.lower_bound(at);
        if (next != live.end() && next->first < end)
            apart = false;
        if (next != live.begin() && std::prev(next)->second > at)
            apart = false;
        live[at] = end;
        liveBytes += end - at;
    };
    auto drop = [&](const Slot& s) {
        auto at = reinterpret_cast<std::uintptr_t>(s.p) - HeapCore_headerSize;
        liveBytes -= live[at] - at;
        live.erase(at);
    };
    for (int op = 0; op < 30000; op++) {
        Slot& s = slots[rng() % slots.size()];
        if (s.p == nullptr) {
            std::size_t n = std::size_t(16) << (rng() % 10);
            s.n = std::min<std::size_t>(n + rng() % n, 16000);
            s.seed = rng();
            s.p = static_cast<unsigned char*>(HeapCore_allocGeneral(s.n));
            ASSERT_NE(s.p, nullptr);
            writeSlot(s);
            add(s);
        } else if (rng() % 4 == 0 || s.n == 16000) {
            intact = intact && slotIntact(s);
            drop(s);
            HeapCore_free(s.p);
            s = Slot{};
        } else {
            intact = intact && slotIntact(s);
            drop(s);
            std::size_t kept = std::min<std::size_t>(s.n, 128);
            s.n = std::min<std::size_t>(s.n + s.n / 2, 16000);
            s.p = static_cast<unsigned char*>(HeapCore_realloc(s.p, s.n));
            ASSERT_NE(s.p, nullptr);
            intact = intact && holds(s.p, kept, s.seed);
            writeSlot(s);
            add(s);
        }
        if (op % 1000 == 999) {
            HeapCoreReport r{};
            ASSERT_EQ(heapFault(&r), "");
            std::size_t held = (r.regions - std::min(r.regions, start.regions)) * HeapCore_regionBlock;
            worst = std::max(worst, held * 100 / std::max<std::size_t>(liveBytes, 1));
            // The regions added for the churn hold at most twice its live
            // bytes, plus a few regions of slack.
            EXPECT_LE(held, 2 * liveBytes + 4 * HeapCore_regionBlock) << "op " << op;
        }
    }
    EXPECT_TRUE(apart);
    EXPECT_TRUE(intact);
    for (Slot& s : slots)
        HeapCore_free(s.p);
    HeapCoreReport end = heapReport();
    EXPECT_EQ(end.regions, start.regions);
    EXPECT_EQ(end.usedBlocks, start.usedBlocks);
    RecordProperty("worstRegionBytesPerCentOfLive", int(worst));
}

class HeapStress : public Heap, public ::testing::WithParamInterface<bool> {};

TEST_P(HeapStress, RandomTrafficFromSeveralThreadsKeepsTheHeapSound)
{
    if (!GetParam())
        HeapCore_final();
    HeapCore_flushThreadCache();
    HeapCoreReport start = heapReport();

    constexpr int kThreads = 4;
    constexpr int kOps = 40000;
    std::mutex mailLock;
    std::vector<Slot> mailbox;  // blocks handed to another thread to free
    std::atomic<int> corrupt{0};
    std::atomic<int> failures{0};
    std::atomic<int> running{kThreads};

    auto worker = [&](unsigned id) {
        std::mt19937 rng(1234 + id);
        std::vector<Slot> slots(200);
        for (int op = 0; op < kOps; op++) {
            Slot& s = slots[rng() % slots.size()];
            if (s.p != nullptr && !slotIntact(s))
                corrupt++;
            unsigned action = rng() % 10;
            if (s.p == nullptr) {
                s.n = randomSize(rng);
                s.seed = rng();
                s.p = static_cast<unsigned char*>(action == 0 ? HeapCore_calloc(1, s.n) : HeapCore_alloc(s.n));
                if (s.p == nullptr) {
                    failures++;
                    continue;
                }
                if (action == 0 && !std::all_of(s.p, s.p + s.n, [](unsigned char x) { return x == 0; }))
                    corrupt++;
                writeSlot(s);
            } else if (action < 4) {
                std::size_t n = randomSize(rng);
                auto* q = static_cast<unsigned char*>(HeapCore_realloc(s.p, n));
                if (q == nullptr) {
                    failures++;
                    continue;
                }
                std::size_t keep = std::min(s.n, n);
                if (!holds(q, std::min<std::size_t>(keep, 128), s.seed))
                    corrupt++;
                s.p = q;
                s.n = n;
                writeSlot(s);
            } else if (action < 5) {
                std::lock_guard<std::mutex> lock(mailLock);
                mailbox.push_back(s);
                s = Slot{};
            } else if (action < 6) {
                Slot other;
                {
                    std::lock_guard<std::mutex> lock(mailLock);
                    if (!mailbox.empty()) {
                        other = mailbox.back();
                        mailbox.pop_back();
                    }
                }
                if (other.p != nullptr) {
                    if (!slotIntact(other))
                        corrupt++;
                    HeapCore_free(other.p);
                }
            } else {
                HeapCore_free(s.p);
                s = Slot{};
            }
        }
        for (Slot& s : slots) {
            if (s.p != nullptr && !slotIntact(s))
                corrupt++;
            HeapCore_free(s.p);
        }
        running--;
    };

    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kThreads; i++)
        threads.emplace_back(worker, i);
    // Check and trim while the workers run: both take the heap's locks.
    do {
        std::string fault = heapFault();
        EXPECT_EQ(fault, "");
        if (!fault.empty())
            break;
        HeapCore_trimPools();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (running.load() > 0);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(heapFault(), "");

    for (Slot& s : mailbox) {
        EXPECT_TRUE(slotIntact(s));
        HeapCore_free(s.p);
    }
    HeapCore_flushThreadCache();
    HeapCoreReport end = heapReport();
    for (int c = 0; c < HeapCore_poolClasses; c++) {
        EXPECT_EQ(end.pools[c].inUse, 0u) << c;
        EXPECT_EQ(end.pools[c].inRegions, end.pools[c].freeCount) << c;
    }
    // With the pools off every block of the run is gone: regions as before.
    std::size_t startGeneral = start.usedBlocks;
    for (const HeapCorePoolStats& s : start.pools)
        startGeneral -= s.inRegions;
    HeapCore_final();
    HeapCoreReport after = heapReport();
    EXPECT_EQ(after.usedBlocks, startGeneral);
    if (GetParam())
        EXPECT_LE(after.regions, start.regions);
    else
        EXPECT_EQ(after.regions, start.regions);
}

INSTANTIATE_TEST_SUITE_P(Pools, HeapStress, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "PoolsOn" : "PoolsOff");
                         });

}  // namespace
