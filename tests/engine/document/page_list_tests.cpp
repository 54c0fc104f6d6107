// Page list: put, replace and remove with their notifications, dirty pages,
// locked reads, the lock order under concurrent readers and writers, and
// thumbnail sizes.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "docprops_fixture.h"
#include "engine/document/page_list.h"

namespace {

constexpr std::int32_t inch = 65536;

Umo_Page* makePage(Umo_Document* d, std::int32_t page, std::int32_t sub, std::int32_t heightInches = 11)
{
    Rect r{0, -heightInches * inch, 8 * inch + inch / 2, 0};
    return Umo_Page_create(d, page, sub, &r);
}

class PageListTest : public DocFixture {};

TEST_F(PageListTest, PutReplaceRemoveAndTheirNotifications)
{
    ASSERT_EQ(Umo_PageList_put(doc, 1, 0, 11, makePage(doc, 1, 0), 0, 0), 0u);
    settle();
    EXPECT_EQ(log.count(Umo_Notify_pagePut, doc), 1);

    // Replacing an existing key posts nothing and takes the new size word.
    ASSERT_EQ(Umo_PageList_put(doc, 1, 0, 22, makePage(doc, 1, 0), 0, 0), 0u);
    settle();
    EXPECT_EQ(log.count(Umo_Notify_pagePut), 1);
    EXPECT_EQ(Umo_PageList_getSizeWord(doc, 1, 0), 22u);

    // Keys stay ordered whatever the order of the puts.
    ASSERT_EQ(Umo_PageList_put(doc, 0, 1, 1, makePage(doc, 0, 1), 0, 0), 0u);
    ASSERT_EQ(Umo_PageList_put(doc, 0, 0, 1, makePage(doc, 0, 0), 0, 0), 0u);
    ASSERT_EQ(Umo_PageList_put(doc, 2, 0, 1, makePage(doc, 2, 0), 0, 0), 0u);
    std::int32_t count = 0;
    ASSERT_EQ(Umo_PageList_count(doc, &count), 0u);
    EXPECT_EQ(count, 4);
    const std::pair<int, int> keys[] = {{0, 0}, {0, 1}, {1, 0}, {2, 0}};
    for (int i = 0; i < 4; ++i) {
        std::int32_t p = -1, s = -1;
        ASSERT_EQ(Umo_PageList_keyAt(&p, &s, doc, i), 0u);
        EXPECT_EQ(p, keys[i].first);
        EXPECT_EQ(s, keys[i].second);
    }
    EXPECT_EQ(Umo_PageList_countBefore(doc, 1), 2);
    std::int32_t index = -1;
    ASSERT_EQ(Umo_PageList_indexOf(&index, doc, 1, 0), 0u);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(Umo_PageList_indexOf(&index, doc, 9, 0), Err_pageNotFound);

    // Removing an absent key changes nothing and posts nothing.
    settle();
    int removedBefore = log.count(Umo_Notify_pagesRemoved);
    ASSERT_EQ(Umo_PageList_put(doc, 7, 0, 0, nullptr, 0, 0), 0u);
    settle();
    EXPECT_EQ(log.count(Umo_Notify_pagesRemoved), removedBefore);

    ASSERT_EQ(Umo_PageList_put(doc, 1, 0, 0, nullptr, 0, 0), 0u);
    settle();
    EXPECT_EQ(log.count(Umo_Notify_pagesRemoved, doc), removedBefore + 1);
    ASSERT_EQ(Umo_PageList_count(doc, &count), 0u);
    EXPECT_EQ(count, 3);

    float h = -1, w = -1;
    ASSERT_EQ(Umo_PageList_getSize(doc, 2, 0, &h, &w), 0u);
    EXPECT_FLOAT_EQ(h, 11.0f);
    EXPECT_FLOAT_EQ(w, 8.5f);
    EXPECT_EQ(Umo_PageList_getSize(doc, 1, 0, &h, &w), Err_pageNotFound);
    EXPECT_EQ(h, 0.0f);
}

TEST_F(PageListTest, KeepLongerKeepsTheLongerPageAndClearsDirty)
{
    ASSERT_EQ(Umo_PageList_put(doc, 1, 0, 1, makePage(doc, 1, 0, 11), 0, 0), 0u);
    ASSERT_EQ(Umo_PageList_markDirty(doc, 1), 0u);
    ASSERT_EQ(Umo_PageList_put(doc, 1, 0, 2, makePage(doc, 1, 0, 5), 1, 0), 0u);
    Umo_PageEntry* e = nullptr;
    ASSERT_EQ(Umo_PageList_get(&e, doc, 1, 0, 0), 0u);
    EXPECT_EQ(e->page->rect.y0, -11 * inch);
    EXPECT_EQ(e->sizeWord, 1u);
    EXPECT_EQ(e->dirty, 0u);
    Umo_PageList_release(e, 0);

    // Without keepLonger the shorter page replaces it.
    ASSERT_EQ(Umo_PageList_put(doc, 1, 0, 3, makePage(doc, 1, 0, 5), 0, 0), 0u);
    Rect r{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 1, 0, &r), 0u);
    EXPECT_EQ(r.y0, -5 * inch);
}

// A conditional put asks about the page it would replace under the list's
// lock: a changed page stays and the caller keeps the new one; an
// unchanged one is replaced; with no page there nothing is asked.
TEST_F(PageListTest, PutUnlessChangedReplacesOnlyAnUnchangedPage)
{
    struct Ask {
        const Umo_Page* seen = nullptr;
        bool answer = false;
        int asked = 0;
    } ask;
    auto changed = [](const Umo_Page* old, void* data) {
        auto* a = static_cast<Ask*>(data);
        a->seen = old;
        ++a->asked;
        return a->answer;
    };
    ASSERT_EQ(Umo_PageList_putUnlessChanged(doc, 0, 0, 3, makePage(doc, 0, 0, 11), changed, &ask), 0u);
    EXPECT_EQ(ask.asked, 0);
    Umo_PageEntry* e = nullptr;
    ASSERT_EQ(Umo_PageList_get(&e, doc, 0, 0, 0), 0u);
    const Umo_Page* first = e->page;
    Umo_PageList_release(e, 0);

    ask.answer = true;
    Umo_Page* refused = makePage(doc, 0, 0, 5);
    ASSERT_EQ(Umo_PageList_putUnlessChanged(doc, 0, 0, 4, refused, changed, &ask), Err_pageChanged);
    EXPECT_EQ(ask.seen, first);
    Rect r{};
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &r), 0u);
    EXPECT_EQ(r.y0, -11 * inch);
    EXPECT_EQ(Umo_PageList_getSizeWord(doc, 0, 0), 3u);

    // The refused page is still the caller's to put again.
    ask.answer = false;
    ASSERT_EQ(Umo_PageList_putUnlessChanged(doc, 0, 0, 4, refused, changed, &ask), 0u);
    EXPECT_EQ(ask.asked, 2);
    ASSERT_EQ(Umo_PageList_getRect(doc, 0, 0, &r), 0u);
    EXPECT_EQ(r.y0, -5 * inch);
    EXPECT_EQ(Umo_PageList_getSizeWord(doc, 0, 0), 4u);
}

TEST_F(PageListTest, RemoveDirtyTakesOnlyDirtyPages)
{
    for (int p = 0; p < 3; ++p)
        for (int s = 0; s < 2; ++s)
            ASSERT_EQ(Umo_PageList_put(doc, p, s, 0, makePage(doc, p, s), 0, 0), 0u);
    settle();
    int before = log.count(Umo_Notify_pagesRemoved);
    ASSERT_EQ(Umo_PageList_removeDirty(doc), 0u);
    settle();
    EXPECT_EQ(log.count(Umo_Notify_pagesRemoved), before);

    ASSERT_EQ(Umo_PageList_markDirty(doc, 1), 0u);
    ASSERT_EQ(Umo_PageList_removeDirty(doc), 0u);
    settle();
    EXPECT_EQ(log.count(Umo_Notify_pagesRemoved, doc), before + 1);
    std::int32_t count = 0;
    ASSERT_EQ(Umo_PageList_count(doc, &count), 0u);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Umo_PageList_countBefore(doc, 2), 2);
}

TEST_F(PageListTest, LockedReadsLeaveNothingHeldOnFailure)
{
    ASSERT_EQ(Umo_PageList_put(doc, 3, 0, 0, makePage(doc, 3, 0), 0, 0), 0u);
    ASSERT_EQ(Umo_PageList_put(doc, 4, 0, 0, makePage(doc, 4, 0), 0, 0), 0u);
    Umo_PageEntry* e = nullptr;
    EXPECT_EQ(Umo_PageList_get(&e, doc, 5, 0, Umo_PageLock_documentWrite | Umo_PageLock_listWrite),
              Err_pageNotFound);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(Umo_PageList_getAt(&e, doc, -1, 0), 0u);
    EXPECT_EQ(e->pageNumber, 3);
    EXPECT_EQ(Umo_PageList_pageOf(Umo_PageList_next(e))->page, 4);
    Umo_PageList_release(e, 0);
    EXPECT_EQ(Umo_PageList_getAt(&e, doc, 2, 0), Err_pageNotFound);

    // Another thread can take both write locks: nothing was left held.
    auto other = std::async(std::launch::async, [&] {
        if (Umo_writeLock(doc) != 0)
            return false;
        bool ok = Umo_PageList_writeLock(doc) == 0;
        if (ok)
            Umo_PageList_writeUnlock(doc);
        Umo_writeUnlock(doc);
        return ok;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

// The scoped owners give back what they hold when they go: the entry and both
// write locks of a holder got in write mode, the tree's read lock of a guard,
// a node reference of a getter's owner; a failed get leaves the holder empty.
TEST_F(PageListTest, ScopedOwnersGiveBackTheirLocksAndReferences)
{
    ASSERT_EQ(Umo_PageList_put(doc, 1, 0, 0, makePage(doc, 1, 0), 0, 0), 0u);
    Umo_Node* child = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &child), 0u);
    const std::uint32_t refs = Umo_Node_refCount(child);
    {
        Umo_PageEntryHold entry;
        ASSERT_EQ(Umo_PageList_get(&entry, doc, 1, 0, Umo_PageLock_documentWrite | Umo_PageLock_listWrite), 0u);
        EXPECT_EQ(entry->pageNumber, 1);
        EXPECT_EQ(Umo_PageList_get(&entry, doc, 9, 0, 0), Err_pageNotFound);
        EXPECT_EQ(entry, nullptr) << "a failed get gives back what the holder had and leaves it empty";
        ASSERT_EQ(Umo_PageList_getAt(&entry, doc, 0, Umo_PageLock_listWrite), 0u);
    }
    {
        // The tree's lock is taken alone: under the page list's it would go
        // against the locks' order.
        Umo_ReadLockGuard lock(doc);
        Umo_NodeRef first;
        ASSERT_EQ(Umo_Node_getFirstChild(doc, root, &first), 0u);
        EXPECT_EQ(first.get(), child);
        EXPECT_EQ(Umo_Node_refCount(child), refs + 1);
    }
    EXPECT_EQ(Umo_Node_refCount(child), refs);
    // Another thread can take both write locks: nothing was left held.
    auto other = std::async(std::launch::async, [&] {
        Umo_WriteLockGuard tree;
        if (tree.lock(doc) != 0)
            return false;
        bool ok = Umo_PageList_writeLock(doc) == 0;
        if (ok)
            Umo_PageList_writeUnlock(doc);
        return ok;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    Umo_Node_release(doc, child);
}

// Readers take the tree lock, then the page-list lock; layout writes the
// list under its own write lock; a tree writer also reaches the list.
// Run under tsan this checks the order and the absence of data races.
TEST_F(PageListTest, TreeLockBeforePageListLockFromSeveralThreads)
{
    std::atomic<bool> failed{false};
    constexpr int rounds = 300;
    auto reader = [&] {
        for (int i = 0; i < rounds; ++i) {
            Umo_PageEntry* e = nullptr;
            ErrorNumber err = Umo_PageList_get(&e, doc, i % 4, 0, 0);
            if (err == 0) {
                if (e->page->page != i % 4)
                    failed = true;
                Umo_PageList_release(e, 0);
            } else if (err != Err_pageNotFound) {
                failed = true;
            }
            std::int32_t n = 0;
            (void)Umo_PageList_count(doc, &n);
        }
    };
    auto layout = [&] {
        for (int i = 0; i < rounds; ++i) {
            int p = i % 4;
            if (Umo_PageList_put(doc, p, 0, i, (i % 3 == 2) ? nullptr : makePage(doc, p, 0), i & 1, 0) != 0)
                failed = true;
        }
    };
    auto treeWriter = [&] {
        for (int i = 0; i < rounds; ++i) {
            Umo_PageEntry* e = nullptr;
            if (Umo_PageList_getAt(&e, doc, 0, Umo_PageLock_documentWrite | Umo_PageLock_listWrite) == 0) {
                e->dirty = 0;
                Umo_PageList_release(e, Umo_PageLock_documentWrite | Umo_PageLock_listWrite);
            }
            if (Umo_PageList_markDirty(doc, 9) != 0)
                failed = true;
        }
    };
    std::thread threads[] = {std::thread(reader), std::thread(reader), std::thread(layout), std::thread(treeWriter)};
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(failed);
}

TEST(PageFitSize, Cases)
{
    struct Case {
        const char* id;
        std::int32_t w, h, min, max, outW, outH;
    };
    const Case cases[] = {
        {"min-already-met", 100, 50, 32, 0, 100, 50},
        {"max-wide", 100, 50, 0, 40, 40, 20},
        {"min-raises-short-side", 100, 50, 64, 0, 128, 64},
        {"max-tall", 50, 100, 0, 40, 20, 40},
        {"no-bounds", 7, 9, 0, 0, 7, 9},
        {"min-after-max", 400, 10, 32, 100, 100, 32},
    };
    for (const Case& c : cases) {
        Rect r{0, 0, c.w, c.h};
        Umo_fitSize(&r, c.min, c.max);
        EXPECT_EQ(r.x1, c.outW) << c.id;
        EXPECT_EQ(r.y1, c.outH) << c.id;
    }
    Rect empty{0, 0, 0, 10};
    Umo_fitSize(&empty, 32, 64);
    EXPECT_EQ(empty.x1, 0);
}

TEST_F(PageListTest, ThumbnailSizeOfALetterPage)
{
    Umo_Page* page = makePage(doc, 0, 0);
    Rect r{};
    EXPECT_TRUE(Umo_Page_thumbSize(nullptr, page, &r));
    EXPECT_EQ(r.x1, 68);
    EXPECT_EQ(r.y1, 88);
    page->rect.x1 = inch / 16;  // under 1/8 inch wide
    EXPECT_FALSE(Umo_Page_thumbSize(ctx, page, &r));
    (void)Umo_Page_freeList(page);
}

}  // namespace
