// The debug-build check of the lock ranks: each thread keeps the ranked
// locks it holds and compares every new one with them.
#include "platform/lock_rank.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Catches lock nesting that breaks the rank order, in debug builds only: LockRank_enter compares a
// new lock with the calling thread's own list of held ones and then appends it, and LockRank_leave
// takes it out again. The list is thread-local and needs no lock; the handler is shared between
// threads, so it is atomic. An enter needs a matching leave on the same thread.
std::atomic<LockRankHandler> g_handler{nullptr};

#ifndef NDEBUG
struct Held {
    const void* lock;
    const void* owner;
    LockRank rank;
};
// Deeper nesting than the table holds is counted and not checked.
constexpr int k_heldMax = 32;
thread_local Held t_held[k_heldMax];
thread_local int t_count = 0;

const char* rankName(LockRank rank)
{
    switch (rank) {
    case LockRank_tree: return "tree";
    case LockRank_displayHook: return "display-hook";
    case LockRank_pageList: return "page-list";
    case LockRank_styleSheets: return "style-sheet";
    case LockRank_imageObservers: return "image-observer";
    case LockRank_displayQueue: return "display-queue";
    }
    return "ranked";
}
#endif

}  // namespace

void LockRank_enter([[maybe_unused]] const void* lock, [[maybe_unused]] LockRank rank,
                    [[maybe_unused]] const void* owner)
{
#ifndef NDEBUG
    const int kept = t_count < k_heldMax ? t_count : k_heldMax;
    bool again = false;
    int highest = 0;
    for (int i = 0; i < kept; ++i) {
        const Held& h = t_held[i];
        again = again || h.lock == lock;
        // Ranks count only within one owner, or when either side has none. Holding page-list (3)
        // of document A, a tree lock (1) of A is reported but that of B passes; holding
        // image-observer (5) without an owner, both are reported.
        const bool ordered = h.owner == nullptr || owner == nullptr || h.owner == owner;
        if (ordered && h.rank > highest)
            highest = h.rank;
    }
    if (!again && highest > rank) {
        if (LockRankHandler handler = g_handler.load()) {
            handler(static_cast<LockRank>(highest), rank);
        } else {
            std::fprintf(stderr, "lock order broken: a %s lock taken while a %s lock is held\n", rankName(rank),
                         rankName(static_cast<LockRank>(highest)));
            std::abort();
        }
    }
    if (t_count < k_heldMax)
        t_held[t_count] = Held{lock, owner, rank};
    ++t_count;
#endif
}

void LockRank_leave([[maybe_unused]] const void* lock)
{
#ifndef NDEBUG
    if (t_count > k_heldMax) {
        --t_count;
        return;
    }
    // Locks need not be left in the order they were taken.
    for (int i = t_count - 1; i >= 0; --i) {
        // The search runs from the newest entry, so a lock entered twice loses its latest entry
        // and stays listed until the second leave.
        if (t_held[i].lock != lock)
            continue;
        for (int j = i + 1; j < t_count; ++j)
            t_held[j - 1] = t_held[j];
        --t_count;
        return;
    }
#endif
}

LockRankHandler LockRank_setHandler(LockRankHandler handler)
{
    return g_handler.exchange(handler);
}

bool LockRank_checked()
{
#ifndef NDEBUG
    return true;
#else
    return false;
#endif
}
