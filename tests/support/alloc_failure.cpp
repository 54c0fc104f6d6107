// The allocation-failure loop's fail hook and heap counts.
#include "tests/support/alloc_failure.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/heap.h"
#include "platform/heap_internal.h"

namespace {

// Allocations left before the failing one; the hook may be called from
// several threads at once.
std::atomic<long> g_countdown{0};
std::atomic<bool> g_sticky{false};
std::atomic<long> g_failures{0};

// Counts calls down to the failing one. Armed with n = 3, the calls read 3, 2, 1: the third fails,
// and later ones read 0, -1 and so on, which fail only when sticky.
int failHook(std::size_t)
{
    // Reading and lowering in one atomic step keeps two threads from both seeing 1.
    const long left = g_countdown.fetch_sub(1, std::memory_order_relaxed);
    if (left == 1 || (left < 1 && g_sticky.load(std::memory_order_relaxed))) {
        g_failures.fetch_add(1, std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

}  // namespace

void AllocFailure_arm(long n, bool sticky)
{
    // Unhooked while the three values change, so that no new call counts against a half-set state.
    Heap_setFailHook(nullptr);
    g_failures = 0;
    g_sticky = sticky;
    g_countdown = n;
    Heap_setFailHook(n > 0 ? failHook : nullptr);
}

bool AllocFailure_disarm()
{
    Heap_setFailHook(nullptr);
    g_countdown = 0;
    (void)Heap_takeOutOfMemoryFlag();
    return g_failures.load() != 0;
}

std::size_t AllocFailure_liveBlocks()
{
#if NIMBO_SYSTEM_HEAP
    return Heap_systemLiveBlocks();
#else
    HeapCoreReport report{};
    char why[128];
    (void)HeapCore_check(&report, why, sizeof why);
    return report.usedBlocks;
#endif
}

void AllocFailure_expectClean(const AllocFailureStep& step)
{
    SCOPED_TRACE(testing::Message() << "allocation " << step.n);
    // A failure the operation absorbed (injected, yet error 0) fails this check.
    EXPECT_EQ(step.error, step.injected ? ErrorNumber{Err_outOfMemory} : ErrorNumber{0});
    EXPECT_EQ(step.blocksAfter, step.blocksBefore);
}

void AllocFailure_scribbleFreed(std::initializer_list<std::size_t> sizes, int count)
{
    std::vector<void*> blocks;
    for (std::size_t size : sizes) {
        for (int i = 0; i < count; ++i) {
            void* p = Heap_alloc(size);
            if (p != nullptr) {
                std::memset(p, 0xA5, size);
                blocks.push_back(p);
            }
        }
    }
    // Freed only after the last allocation, so that the blocks filled are distinct rather than one
    // block reused.
    for (void* p : blocks)
        Heap_free(p);
}
