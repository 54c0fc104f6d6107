// Shell utilities: tick arithmetic across the 32-bit wrap, the step's 40 ms
// periods, the pen tracker, paths as URLs, store bases, names, and the
// pending-load list's statuses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/app.h"
#include "app/app_util.h"
#include "app/pending_load.h"
#include "platform/heap.h"
#include "runtime/task.h"
#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/document/node.h"
#include "tests/support/recording_host.h"
#include "tests/support/strings.h"

namespace {

std::string take16(char16_t* text)
{
    return TestStr_utf8(TestStr_take(text));
}

// Differences modulo 2^32: the tick's wrap after 49.7 days changes nothing.
TEST(AppTicks, DifferenceIgnoresTheWrap)
{
    struct Row {
        std::uint32_t earlier, later, difference;
    };
    const Row rows[] = {
        {5, 10, 5},
        {10, 5, 0xFFFFFFFBu},
        {0xFFFFFFF0u, 0x10, 0x20},
        {0x7FFFFFFFu, 0x80000001u, 2},
        {0, 0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(App_tickDifference(r.earlier, r.later), r.difference) << r.earlier << " to " << r.later;
}

TEST(AppTicks, PeriodsOfAStep)
{
    struct Row {
        const char* id;
        std::uint32_t last, now, ticks, elapsed;
    };
    const Row rows[] = {
        {"same period", 1000, 1039, 0, 39},
        {"period boundary", 1039, 1040, 1, 1},
        {"three periods", 1000, 1120, 3, 120},
        {"at the limit", 1000, 3000, 50, 2000},
        {"late wake counts one period", 1000, 3001, 1, 40},
        {"clock went back", 1000, 900, 1, 40},
    };
    for (const Row& r : rows) {
        std::uint32_t ticks = 99, elapsed = 99;
        App_tickPeriods(r.last, r.now, &ticks, &elapsed);
        EXPECT_EQ(ticks, r.ticks) << r.id;
        EXPECT_EQ(elapsed, r.elapsed) << r.id;
    }
}

TEST(PenTracker, SamplesAndVelocity)
{
    PenTracker* t = PenTracker_create();
    ASSERT_NE(t, nullptr);
    double dx = 1, dy = 1, speed = 1;
    // One sample: no flick.
    ASSERT_EQ(PenTracker_addSample(t, 10, 10, 0), 0u);
    ASSERT_EQ(PenTracker_velocity(t, &dx, &dy, &speed), 0u);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(speed, 0);
    // A sample at the same point is not stored; its time goes to the next.
    ASSERT_EQ(PenTracker_addSample(t, 10, 10, 20), 0u);
    EXPECT_EQ(t->count, 1);
    ASSERT_EQ(PenTracker_addSample(t, 30, 10, 20), 0u);
    EXPECT_EQ(t->count, 2);
    EXPECT_EQ(t->time[1], 40u);
    // 20 pixels right in 40 ms: half a pixel a ms, straight right.
    ASSERT_EQ(PenTracker_velocity(t, &dx, &dy, &speed), 0u);
    EXPECT_DOUBLE_EQ(dx, 1.0);
    EXPECT_DOUBLE_EQ(dy, 0.0);
    EXPECT_DOUBLE_EQ(speed, 0.5);
    // More than 16 samples keep the newest 16.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(PenTracker_addSample(t, 100 + i, 50 + 2 * i, 10), 0u);
    EXPECT_EQ(t->count, 16);
    PenTracker_free(t);
    EXPECT_EQ(PenTracker_addSample(nullptr, 0, 0, 0), Err_appNull);
    EXPECT_EQ(PenTracker_velocity(nullptr, &dx, &dy, &speed), Err_appNull);
}

TEST(AppPaths, LocalPathToUrl)
{
    struct Row {
        const char* id;
        const char* home;  // NIMBO_FSROOT, null: unset
        const char16_t* path;
        int kind;
        const char* url;
    };
    const Row rows[] = {
        // Unset, the home root is the user's home folder, where this path is not.
        {"home root unset", nullptr, u"\\My Docs\\a #1.txt", App_rootHome, "file://root/My Docs/a %231.txt"},
        {"home root itself", "/home/u", u"/home/u", App_rootHome, "file://home/"},
        {"under home", "/home/u", u"/home/u/x/y.txt", App_rootHome, "file://home/x/y.txt"},
        {"outside home", "/home/u", u"/etc/hosts", App_rootHome, "file://root/etc/hosts"},
        {"resource", nullptr, u"fonts/", App_rootResource, "file://resource/fonts/"},
        {"file system", nullptr, u"/a?b", App_rootFileSystem, "file://root/a%3Fb"},
        {"device", nullptr, u"\\Temp\\x", 7, "file://localhost/Temp/x"},
        {"percent once", nullptr, u"/50%", App_rootFileSystem, "file://root/50%25"},
        {"http kept", nullptr, u"http://h/a\\b?c#d", App_rootFileSystem, "http://h/a/b?c#d"},
        {"file URL kept", "/home/u", u"file://home/docs/a%23b/", App_rootHome, "file://home/docs/a%23b/"},
    };
    for (const Row& r : rows) {
        if (r.home != nullptr)
            setenv("NIMBO_FSROOT", r.home, 1);
        else
            unsetenv("NIMBO_FSROOT");
        EXPECT_EQ(take16(App_localPathToUrl(r.path, r.kind)), r.url) << r.id;
    }
    EXPECT_EQ(App_localPathToUrl(nullptr, 0), nullptr);
}

// Only one leading "/" or "\" leaves a store's base.
TEST(AppPaths, StoreBaseDropsOneLeadingSlash)
{
    const std::pair<const char16_t*, const char*> rows[] = {
        {u"/nimbo_dir/bookmarks/bm", "nimbo_dir/bookmarks/bm"},
        {u"\\nimbo_dir\\history\\hist", "nimbo_dir\\history\\hist"},
        {u"//share/bm", "/share/bm"},
        {u"nimbo_dir/bm", "nimbo_dir/bm"},
        {u"", ""},
    };
    for (const auto& [setting, base] : rows)
        EXPECT_EQ(take16(App_storeBasePath(setting)), base) << TestStr_utf8(setting);
}

TEST(AppNames, CharsetsAndTextSizes)
{
    EXPECT_EQ(App_charsetNumber(u"Shift_JIS"), 3);
    EXPECT_EQ(App_charsetNumber(u"Big5"), 8);
    EXPECT_EQ(App_charsetNumber(u"utf-8"), 0);  // the table's spelling only
    EXPECT_EQ(App_charsetNumber(u"KOI8-R"), 0);
    EXPECT_EQ(TestStr_utf8(App_charsetName(6)), "WINDOWS-949");
    EXPECT_EQ(TestStr_utf8(App_charsetName(42)), "ISO-8859-1");
    EXPECT_EQ(App_textSizeNumber(u"Large"), 2);
    EXPECT_EQ(App_textSizeNumber(u"large"), 0);
    EXPECT_EQ(TestStr_utf8(App_textSizeName(1)), "Medium");
    EXPECT_EQ(App_colourTo565(0x0000FF), 0xF800);  // red in the low byte
    EXPECT_EQ(App_colourTo565(0xFF0000), 0x001F);
    AppTextPart parts[] = {{true, u"Internal error: "}, {false, "5378"}, {true, nullptr}};
    EXPECT_EQ(take16(App_concatTexts(3, parts)), "Internal error: 5378");
    EXPECT_EQ(UStr_countChar(u"a^b^c", u'^'), 2u);
}

TEST(AppScreen, ScalesToTheScreen)
{
    AppObject app{};
    app.screenWidth = 240;
    app.screenHeight = 320;
    std::int32_t x = 512, y = -100;
    App_scaleToScreen(&app, &x, &y);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, -31);  // truncated towards zero
    std::int32_t v = 1024;
    App_scaleToScreenMean(&app, &v);
    EXPECT_EQ(v, 280);
}

// The statuses of the pending-load list, over two documents of a started
// engine.
TEST(PendingLoadList, StatusesAndTheCombinedOne)
{
    RecordingHost host;
    EngineContext* ctx = Engine_createContext();
    ASSERT_NE(ctx, nullptr);
    EngineStart start{host.loop, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(Engine_start(ctx, &start), 0u);
    Umo_Document* d1 = nullptr;
    Umo_Document* d2 = nullptr;
    Umo_Node* r1 = nullptr;
    Umo_Node* r2 = nullptr;
    ASSERT_EQ(Engine_createDocument(ctx, &d1, &r1), 0u);
    ASSERT_EQ(Engine_createDocument(ctx, &d2, &r2), 0u);

    PendingLoad* list = nullptr;
    EXPECT_EQ(PendingLoad_combined(&list), PendingStatus_finished);
    EXPECT_EQ(PendingLoad_firstValue(&list), PendingValue_fitted);
    PendingLoad* e1 = nullptr;
    PendingLoad* e2 = nullptr;
    ASSERT_EQ(PendingLoad_create(&e1, d1), 0u);
    ASSERT_EQ(PendingLoad_create(&e2, d2), 0u);
    e1->status = e2->status = PendingStatus_loading;
    e1->value = PendingValue_fitWidth;
    PendingLoad_append(e1, &list);
    PendingLoad_append(e2, &list);
    EXPECT_EQ(PendingLoad_firstValue(&list), PendingValue_fitWidth);

    struct Step {
        Umo_Document* document;
        std::uint32_t status;
        std::uint32_t stored;    // the entry's status after it
        std::uint32_t combined;  // the list's after it
    };
    const Step steps[] = {
        {d1, PendingStatus_busy, 1 | 8, 1 | 8},
        {d1, PendingStatus_loaded, 2 | 8, 1 | 8},  // a new status keeps the busy bit
        {d1, PendingStatus_images, 2 | 8, 1 | 8},  // 64 changes nothing
        {d1, PendingStatus_notBusy, 2, 1},
        {d2, PendingStatus_busy, 1 | 8, 1 | 8},
        {d2, PendingStatus_updatesDone, 32 | 8, 2 | 8},  // 4 is kept as 32
        {d2, PendingStatus_finished, 32, 2},             // 32 drops the busy bit
        {d1, PendingStatus_finished, 32, 32},
    };
    for (const Step& s : steps) {
        PendingLoad_setStatus(s.document, s.status, &list);
        std::uint32_t stored = 0;
        ASSERT_EQ(PendingLoad_getStatus(s.document, &stored, &list), 1);
        EXPECT_EQ(stored, s.stored) << "status " << s.status;
        EXPECT_EQ(PendingLoad_combined(&list), s.combined) << "status " << s.status;
    }
    EXPECT_FALSE(PendingLoad_anyPending(&list));
    // A task entry makes the combined status 1 until it goes; the list
    // gives the task's handle back with the entry.
    Task* task = nullptr;
    ASSERT_EQ(Task_submit(ctx, &task, 0, [](void*) {}, nullptr, nullptr, 8192, "pendingTask"), 0u);
    ASSERT_EQ(PendingLoad_trackTask(&list, task), 0u);
    EXPECT_EQ(PendingLoad_combined(&list), PendingStatus_loading);
    PendingLoad_untrackTask(&list);
    EXPECT_EQ(PendingLoad_combined(&list), PendingStatus_finished);
    // Cancelling marks the documents finished when asked.
    PendingLoad_setStatus(d1, PendingStatus_loading, &list);
    PendingLoad_cancelAll(&list, 1);
    std::uint32_t status = 0;
    ASSERT_EQ(PendingLoad_getStatus(d1, &status, &list), 1);
    EXPECT_EQ(status, PendingStatus_finished);
    PendingLoad_clear(&list);
    EXPECT_EQ(list, nullptr);

    Umo_Node_release(d1, r1);
    Umo_Node_release(d2, r2);
    Engine_closeDocument(d1);
    Engine_closeDocument(d2);
    Engine_destroy(ctx);
    Engine_freeContext(ctx);
}

}  // namespace
