// The allocation-failure loop of the tests: fail the 1st, 2nd, ... engine
// heap allocation of an operation through the heap's fail hook until a run
// no longer reaches the failing allocation, checking each run.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>

#include "platform/error.h"

// One run of the loop.
struct AllocFailureStep {
    long n;                    // the allocation made to fail, counted from 1
    ErrorNumber error;         // what the operation returned
    bool injected;             // the run reached allocation n (and it failed)
    std::size_t blocksBefore;  // general heap blocks in use before the run
    std::size_t blocksAfter;   // and after it
};

struct AllocFailureOptions {
    long limit = 10000;   // runs at most; a loop that reaches it fails the test
    bool sticky = false;  // every allocation from the nth on fails, not just the nth
    // Stop at the first run that succeeds even when it was failed (it
    // absorbed the failure, and what it set up changes the later runs).
    bool untilSuccess = false;
};

// Fails allocation n from now (n >= 1), or every one from the nth on when
// sticky; 0 disarms.
void AllocFailure_arm(long n, bool sticky = false);
// Disarms and clears the heap's out-of-memory flag; true when an armed
// failure happened since AllocFailure_arm.
bool AllocFailure_disarm();
// Engine heap blocks in use: the general heap's (pool blocks included), or,
// when the heap passes requests to the system allocator, every block its
// entry points handed out and not yet took back.
std::size_t AllocFailure_liveBlocks();
// Allocates count blocks of each size, writes 0xA5 over them and frees
// them: a test that still reads freed memory of those sizes then reads these
// bytes, also without a sanitizer.
void AllocFailure_scribbleFreed(std::initializer_list<std::size_t> sizes, int count);
// The usual expectations of a run: a failed run returns 1 (out of memory)
// and leaves the heap as it found it; a run that was not failed succeeds.
void AllocFailure_expectClean(const AllocFailureStep& step);

// Runs op (returning its ErrorNumber) with allocation n = 1, 2, ... failing,
// calls check with each run's step, and stops at the first run that did not
// reach allocation n (or, with untilSuccess, at the first that succeeded). A run may absorb a failure (succeed all the same):
// check decides whether that is right. Cleaning up after op is op's job.
// Returns the number of runs that were failed.
template <typename Op, typename Check>
long AllocFailure_loop(Op op, Check check, const AllocFailureOptions& options = {})
{
    for (long n = 1; n <= options.limit; ++n) {
        AllocFailureStep step{n, 0, false, AllocFailure_liveBlocks(), 0};
        AllocFailure_arm(n, options.sticky);
        step.error = op();
        step.injected = AllocFailure_disarm();
        step.blocksAfter = AllocFailure_liveBlocks();
        check(step);
        if (!step.injected || (options.untilSuccess && step.error == 0))
            return n - 1;
    }
    ADD_FAILURE() << "the operation still allocates after " << options.limit << " runs";
    return options.limit;
}

// The loop with the usual expectations.
template <typename Op>
long AllocFailure_loop(Op op)
{
    return AllocFailure_loop(op, AllocFailure_expectClean);
}
