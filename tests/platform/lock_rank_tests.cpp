// The lock-order check of debug builds: a thread that holds a ranked lock
// and takes one of a lower rank of the same owner (or of the engine's) is
// reported; re-entering a held lock, locks of one rank and locks of two
// documents are not.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/lock_rank.h"

namespace {

std::vector<std::pair<LockRank, LockRank>> g_broken;

void record(LockRank held, LockRank taken)
{
    g_broken.emplace_back(held, taken);
}

struct Take {
    const void* lock;
    LockRank rank;
    const void* owner;
};

struct Case {
    const char* id;
    std::vector<Take> takes;  // entered in this order, left in reverse
    std::vector<std::pair<LockRank, LockRank>> broken;
};

// Stand-ins for locks and their owners: only the addresses count.
char docA, docB, treeA, hookA, listA, sheetsA, listB, sheetsB, observers, queue;

class LockRankTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!LockRank_checked())
            GTEST_SKIP() << "release builds do not check the lock order";
        g_broken.clear();
        previous = LockRank_setHandler(record);
    }
    void TearDown() override
    {
        if (LockRank_checked())
            LockRank_setHandler(previous);
    }
    LockRankHandler previous = nullptr;
};

TEST_P(LockRankTest, ReportsExactlyTheTakesThatBreakTheOrder)
{
    const Case& c = GetParam();
    for (const Take& t : c.takes)
        LockRank_enter(t.lock, t.rank, t.owner);
    for (auto it = c.takes.rbegin(); it != c.takes.rend(); ++it)
        LockRank_leave(it->lock);
    EXPECT_EQ(g_broken, c.broken);
    // Everything was left: any lock may be taken first again.
    g_broken.clear();
    LockRank_enter(&hookA, LockRank_displayHook, &docA);
    LockRank_leave(&hookA);
    EXPECT_TRUE(g_broken.empty());
}

const Take tree{&treeA, LockRank_tree, &docA};
const Take hook{&hookA, LockRank_displayHook, &docA};
const Take list{&listA, LockRank_pageList, &docA};
const Take sheets{&sheetsA, LockRank_styleSheets, &docA};
const Take otherList{&listB, LockRank_pageList, &docB};
const Take otherSheets{&sheetsB, LockRank_styleSheets, &docB};
const Take pictureHandles{&observers, LockRank_imageObservers, nullptr};
const Take queued{&queue, LockRank_displayQueue, nullptr};

INSTANTIATE_TEST_SUITE_P(
    Orders, LockRankTest,
    testing::Values(
        Case{"InOrder", {tree, hook, list, sheets, pictureHandles, queued}, {}},
        // A picture's handle list is the engine's: no document's lock under it.
        Case{"TreeUnderAPicturesHandles", {pictureHandles, tree}, {{LockRank_imageObservers, LockRank_tree}}},
        Case{"TreeUnderPageList", {list, tree}, {{LockRank_pageList, LockRank_tree}}},
        Case{"SheetsAroundNothing", {sheets}, {}},
        Case{"AHeldLockTakenAgain", {list, sheets, list, sheets}, {}},
        Case{"PageListUnderSheets", {sheets, list}, {{LockRank_styleSheets, LockRank_pageList}}},
        Case{"HookUnderPageList", {list, hook}, {{LockRank_pageList, LockRank_displayHook}}},
        Case{"HookUnderTheQueue", {queued, hook}, {{LockRank_displayQueue, LockRank_displayHook}}},
        Case{"ThePassOverAFrame", {list, sheets, otherList, otherSheets}, {}},
        Case{"TwoDocumentsAnyWay", {otherSheets, list}, {}},
        Case{"TheHighestHeldCounts", {hook, sheets, list}, {{LockRank_styleSheets, LockRank_pageList}}}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.id); });

// Locks may be left in another order than they were taken.
TEST_F(LockRankTest, LocksLeftOutOfOrderAreForgotten)
{
    LockRank_enter(&listA, LockRank_pageList, &docA);
    LockRank_enter(&sheetsA, LockRank_styleSheets, &docA);
    LockRank_leave(&listA);
    LockRank_enter(&listA, LockRank_pageList, &docA);
    LockRank_leave(&listA);
    LockRank_leave(&sheetsA);
    LockRank_enter(&listA, LockRank_pageList, &docA);
    LockRank_leave(&listA);
    EXPECT_EQ(g_broken, (std::vector<std::pair<LockRank, LockRank>>{{LockRank_styleSheets, LockRank_pageList}}));
}

}  // namespace
