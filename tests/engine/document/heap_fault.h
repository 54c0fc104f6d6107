// Allocation-failure helpers for the document tests: fail the Nth engine heap
// allocation from now, and count the general heap's blocks in use.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/heap.h"
#include "platform/heap_internal.h"

namespace heapfault {

inline std::atomic<long> g_countdown{0};
inline std::atomic<long> g_failures{0};

inline int failNth(std::size_t)
{
    if (g_countdown.load() <= 0)
        return 0;
    if (g_countdown.fetch_sub(1) == 1) {
        g_failures.fetch_add(1);
        return 1;
    }
    return 0;
}

// Fails the nth allocation from now (n >= 1) once; 0 disarms.
inline void arm(long n)
{
    g_failures = 0;
    g_countdown = n;
    Heap_setFailHook(n > 0 ? failNth : nullptr);
}

// Disarms; true when the armed failure happened.
inline bool disarm()
{
    Heap_setFailHook(nullptr);
    g_countdown = 0;
    (void)Heap_takeOutOfMemoryFlag();
    return g_failures.load() != 0;
}

// General heap blocks in use (0 in the system-heap build, where the leak
// sanitizer does this job).
inline std::size_t liveBlocks()
{
    HeapCoreReport report{};
    char why[128];
    (void)HeapCore_check(&report, why, sizeof why);
    return report.usedBlocks;
}

// Runs op with the 1st, 2nd, ... allocation failing until a run sees no
// injected failure. op returns its error; a run whose failure was injected
// must return a non-zero error and leave the heap as it found it (cleanup
// is op's job). Returns the number of failing runs.
template <typename Op, typename Check>
int failureLoop(Op op, Check check)
{
    for (long n = 1; n < 10000; ++n) {
        std::size_t before = liveBlocks();
        arm(n);
        unsigned err = op();
        bool injected = disarm();
        check(n, err, injected, before, liveBlocks());
        if (!injected)
            return int(n - 1);
    }
    return -1;
}

}  // namespace heapfault
