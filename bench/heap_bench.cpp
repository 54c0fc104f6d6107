// Engine heap against the system allocator in the same binary: churn of small
// records (one, four and eight threads, and live sets of a thousand to a
// million records), and mixed blocks of 16 B to 16 KB that grow by
// reallocation on one and four threads; a large buffer growing to 8 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/heap.h"

namespace {

struct EngineHeap {
    static void* alloc(std::size_t n) { return Heap_alloc(n); }
    static void* realloc(void* p, std::size_t n) { return Heap_realloc(p, n); }
    static void free(void* p) { Heap_free(p); }
};

struct SystemHeap {
    static void* alloc(std::size_t n) { return std::malloc(n); }
    static void* realloc(void* p, std::size_t n) { return std::realloc(p, n); }
    static void free(void* p) { std::free(p); }
};

// The system allocator under the engine heap's promise for large blocks:
// they come zeroed and read zero past the old contents after growing.
struct SystemHeapZeroed {
    static void* alloc(std::size_t n) { return std::calloc(1, n); }
    static void* realloc(void* p, std::size_t n)
    {
        std::size_t had = malloc_usable_size(p);
        auto* q = static_cast<char*>(std::realloc(p, n));
        if (q != nullptr && n > had)
            std::memset(q + had, 0, n - had);
        return q;
    }
    static void free(void* p) { std::free(p); }
};

// The engine switches its pools on at the end of its initialisation.
const bool g_poolsOn = (Heap_initPools(), true);

struct Rng {
    std::uint64_t s;
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 16);
    }
};

// 8 to 64 byte records: free a random live one of the thread's live set
// (the argument's count), allocate a new one.
template <class A>
void BM_SmallChurn(benchmark::State& state)
{
    const auto kLive = static_cast<std::size_t>(state.range(0));
    Rng rng{0x9E3779B97F4A7C15u + static_cast<std::uint64_t>(state.thread_index())};
    std::vector<char*> live(kLive);
    for (char*& p : live) {
        p = static_cast<char*>(A::alloc(8 + rng.next() % 57));
        p[0] = 1;
    }
    for (auto _ : state) {
        std::uint32_t r = rng.next();
        char*& p = live[r % kLive];
        A::free(p);
        p = static_cast<char*>(A::alloc(8 + (r >> 12) % 57));
        p[0] = 1;
    }
    for (char* p : live)
        A::free(p);
    state.SetItemsProcessed(state.iterations());
}

// 16 B to 16 KB blocks (sizes spread over powers of two) that are allocated,
// grown by half again through reallocation up to 16 KB, and freed.
template <class A>
void BM_MixedRealloc(benchmark::State& state)
{
    constexpr std::size_t kLive = 512;
    constexpr std::size_t kMax = 16384;
    struct Block {
        char* p;
        std::size_t n;
    };
    Rng rng{0xD1B54A32D192ED03u + static_cast<std::uint64_t>(state.thread_index())};
    std::vector<Block> live(kLive, Block{nullptr, 0});
    for (auto _ : state) {
        std::uint32_t r = rng.next();
        Block& b = live[r % kLive];
        if (b.p == nullptr) {
            std::size_t n = std::size_t(16) << ((r >> 10) % 10);
            n += (r >> 14) % n;
            b.n = n < kMax ? n : kMax;
            b.p = static_cast<char*>(A::alloc(b.n));
        } else if ((r >> 10) % 4 == 0 || b.n >= kMax) {
            A::free(b.p);
            b.p = nullptr;
            continue;
        } else {
            std::size_t n = b.n + b.n / 2;
            b.n = n < kMax ? n : kMax;
            b.p = static_cast<char*>(A::realloc(b.p, b.n));
        }
        b.p[0] = 1;
        b.p[b.n - 1] = 1;
    }
    for (Block& b : live)
        A::free(b.p);
    state.SetItemsProcessed(state.iterations());
}

// A large buffer (a decoded picture, a long text) that grows by half from
// 256 KB to 8 MB through reallocation, its last byte written at each step;
// the peer keeps the same promise of zeroed growth.
template <class A>
void BM_LargeGrowth(benchmark::State& state)
{
    constexpr std::size_t kFirst = std::size_t(256) * 1024;
    constexpr std::size_t kLast = std::size_t(8) * 1024 * 1024;
    for (auto _ : state) {
        std::size_t n = kFirst;
        auto* p = static_cast<char*>(A::alloc(n));
        benchmark::DoNotOptimize(p);
        p[n - 1] = 1;
        while (n < kLast) {
            n += n / 2;
            p = static_cast<char*>(A::realloc(p, n));
            benchmark::DoNotOptimize(p);
            p[n - 1] = 1;
        }
        benchmark::ClobberMemory();
        A::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_SmallChurn, EngineHeap)->Arg(1024)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SmallChurn, SystemHeap)->Arg(1024)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SmallChurn, EngineHeap)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SmallChurn, SystemHeap)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MixedRealloc, EngineHeap)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_MixedRealloc, SystemHeap)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LargeGrowth, EngineHeap)->UseRealTime();
BENCHMARK_TEMPLATE(BM_LargeGrowth, SystemHeapZeroed)->UseRealTime();
// The system allocator without that promise: it grows in place in pages it
// touched before, where the engine heap's growth must come from zero pages.
BENCHMARK_TEMPLATE(BM_LargeGrowth, SystemHeap)->UseRealTime();

}  // namespace
