// The display manager: the queue's coalescing, growth and shrinking; a page
// shown through a view holder rendered into a view (golden image); requests
// merged into one render; a full pass interrupted by a request that resumes
// to the same pixels; bad view sizes and request modes; a screen-size wait
// that ends on the caller's stop request; three-buffer compositing of clip
// paths; node handlers around their requests; retargeting to another view.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "engine/dispman/dispman.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_item.h"
#include "graphics/bitmap.h"
#include "graphics/path.h"
#include "graphics/surface.h"
#include "engine/render/render_item.h"
#include "engine/render/view_registry.h"
#include "tests/engine/dispman/dispman_layer.h"
#include "platform/heap.h"
#include "tests/support/golden.h"

namespace {

// ---------------------------------------------------------------------------
// Queue

class Queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(PalLock_init(nullptr, &d.stateLock), 0u);
        ASSERT_EQ(DispmanQueue_init(&d.queue, nullptr, 32), 0u);
        d.interruptsAllowed = 1;
    }
    void TearDown() override
    {
        DispmanQueue_free(&d.queue);
        PalLock_destroy(&d.stateLock);
    }
    DispmanRequest pan(std::uint32_t kind, std::uintptr_t node, std::int32_t dx, std::int32_t dy)
    {
        DispmanRequest r{};
        r.word[0] = DispmanClass_pan;
        r.word[1] = kind;
        r.word[3] = 1;
        r.word[12] = node;
        r.word[13] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(dx));
        r.word[14] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(dy));
        return r;
    }
    DispmanRequest repaint(std::uint32_t kind, std::int32_t x0)
    {
        DispmanRequest r{};
        r.word[0] = DispmanClass_repaint;
        r.word[1] = kind;
        r.word[3] = 1;
        r.word[8] = 0x1000;
        r.word[9] = static_cast<std::uintptr_t>(x0);
        r.word[11] = 100;
        r.word[12] = 100;
        return r;
    }
    std::vector<DispmanRequest> batch()
    {
        std::vector<DispmanRequest> out;
        EXPECT_TRUE(DispmanQueue_takeBatch(&d));
        for (;;) {
            DispmanRequest r;
            DispmanQueue_next(&d.queue, &r);
            if (r.word[0] == DispmanClass_none)
                break;
            out.push_back(r);
        }
        return out;
    }
    Dispman d{};
};

TEST_F(Queue, PansOfOneNodeAddUpUntilAnotherKind)
{
    for (const DispmanRequest& r : {pan(5, 7, 1, 2), pan(5, 7, 10, 20), pan(6, 7, 100, 0), pan(6, 7, 1, 1),
                                    pan(5, 9, 3, 3)})
        ASSERT_EQ(DispmanQueue_post(&d.queue, &r), 0u);
    std::vector<DispmanRequest> got = batch();
    // The kind-6 pan takes over as the representative: the later kind-6 pan
    // joins it, the first sum stays apart; another node's pan stays apart.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(static_cast<std::int32_t>(got[0].word[13]), 11);
    EXPECT_EQ(static_cast<std::int32_t>(got[0].word[14]), 22);
    EXPECT_EQ(static_cast<std::int32_t>(got[1].word[13]), 101);
    EXPECT_EQ(got[2].word[12], 9u);
}

TEST_F(Queue, RepaintsMergeByPriority)
{
    // Equal areas: the kind-4 repaint (priority 4) outranks kind 2; an equal
    // kind is dropped; another area stays.
    for (const DispmanRequest& r : {repaint(2, 0), repaint(4, 0), repaint(4, 0), repaint(2, 5)})
        ASSERT_EQ(DispmanQueue_post(&d.queue, &r), 0u);
    std::vector<DispmanRequest> got = batch();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].word[1], 4u);
    EXPECT_EQ(got[1].word[9], 5u);
}

TEST_F(Queue, GrowsByHalfBaseAndShrinksBack)
{
    for (int i = 0; i < 33; ++i) {
        DispmanRequest r = repaint(2, i);
        ASSERT_EQ(DispmanQueue_post(&d.queue, &r), 0u);
    }
    EXPECT_EQ(d.queue.incomingCapacity, 48u);
    (void)batch();
    // The grown array is now the working one; it comes back as the incoming
    // array at the next batch and shrinks after more than 16 small batches.
    for (int i = 0; i < 40; ++i) {
        DispmanRequest r = repaint(2, i);
        ASSERT_EQ(DispmanQueue_post(&d.queue, &r), 0u);
        (void)batch();
    }
    EXPECT_EQ(d.queue.incomingCapacity, 32u);
    EXPECT_EQ(d.queue.workingCapacity, 32u);
}

TEST_F(Queue, BatchWithoutInterruptingRequestDisablesInterrupts)
{
    DispmanRequest r = repaint(2, 0);
    r.word[3] = 0;
    ASSERT_EQ(DispmanQueue_post(&d.queue, &r), 0u);
    (void)batch();
    EXPECT_EQ(d.interruptsAllowed, 0u);
}

// The batch taker marks the updater busy while it holds the queue: a wait
// for idle that finds the queue empty never finds the updater still idle
// with the batch taken. An empty queue leaves it idle.
TEST_F(Queue, TakingABatchMarksTheUpdaterBusy)
{
    EXPECT_FALSE(DispmanQueue_takeBatch(&d));
    EXPECT_EQ(d.updaterState, static_cast<std::uint32_t>(DispmanState_idle));
    DispmanRequest r = repaint(2, 0);
    ASSERT_EQ(DispmanQueue_post(&d.queue, &r), 0u);
    ASSERT_TRUE(DispmanQueue_takeBatch(&d));
    EXPECT_EQ(d.updaterState, static_cast<std::uint32_t>(DispmanState_quick));
}

TEST(RectSubtract, CutsAroundTheHole)
{
    Rect pieces[4];
    Rect r{0, 0, 10, 10}, hole{2, 3, 5, 7};
    ASSERT_EQ(Rect_subtract(pieces, &r, &hole), 4);
    // Above, below, right, left (y upward: above is y >= 7).
    EXPECT_EQ(pieces[0].y0, 7);
    EXPECT_EQ(pieces[1].y1, 3);
    EXPECT_EQ(pieces[2].x0, 5);
    EXPECT_EQ(pieces[3].x1, 2);
    Rect away{20, 20, 30, 30};
    ASSERT_EQ(Rect_subtract(pieces, &r, &away), 1);
    EXPECT_TRUE(Rect_equal(&pieces[0], &r));
}

// ---------------------------------------------------------------------------
// Rendering through a display

std::atomic<int> g_flushes{0};
std::atomic<int> g_triggerCalls{0};
std::atomic<bool> g_triggerArmed{false};
EngineContext* g_ctx = nullptr;
DispmanDisplay* g_display = nullptr;

void countingUpdate(View*, void*, std::int32_t phase, std::uintptr_t)
{
    if (phase == ViewUpdate_flush)
        ++g_flushes;
}

// An item that draws nothing; armed, its first draw posts a repaint, which
// interrupts the full pass that draws it.
ErrorNumber triggerRender(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                          const RenderSettings*, std::uint32_t*)
{
    ++g_triggerCalls;
    if (g_triggerArmed.exchange(false)) {
        std::uintptr_t area[5] = {reinterpret_cast<std::uintptr_t>(g_display), 10, 10, 30, 30};
        (void)Dispman_requestRepaint(g_ctx, DispmanKind_quick, 0, area);
        // Let the wake-up reach the updater before the next poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Err_none;
}
ErrorNumber triggerCost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                        const RenderSettings*, std::uint32_t* cost)
{
    *cost = 1;
    return Err_none;
}
ErrorNumber triggerBounds(EngineContext*, RenderItem* item, Rect* rect)
{
    *rect = item->box;
    return Err_none;
}
const RenderItemClass k_triggerClass = {triggerRender, triggerCost, triggerBounds};

constexpr std::int32_t k_inch = 0x10000;

// Pixel column and row of a page point at 96 pixels an inch, the page shown
// 24 pixels in from the view's corner.
int px(std::int32_t x)
{
    return 24 + static_cast<int>(static_cast<std::int64_t>(x) * 96 / k_inch);
}
int py(std::int32_t y)
{
    return 24 + static_cast<int>(static_cast<std::int64_t>(-y) * 96 / k_inch);
}
constexpr std::int32_t k_width = 320, k_height = 240;

BoxItem box(Rect r, ItemColour colour)
{
    BoxItem b{};
    b.header.cls = &BoxItem_class;
    b.header.box = r;
    b.background = {Paint_solid, colour};
    return b;
}

class Display : public DispmanFixture {
protected:
    void SetUp() override
    {
        DispmanFixture::SetUp();
        ASSERT_NE(ctx->dispman, nullptr);
        g_ctx = ctx;
        g_flushes = 0;
        g_triggerCalls = 0;
        g_triggerArmed = false;
        pixels.assign(static_cast<std::size_t>(k_width) * k_height, 0);
        ASSERT_EQ(View_create(ctx, &view), 0u);
        view->pixelFormat = PixelFormat_rgb565;
        view->resolution = 96;
        view->width = k_width;
        view->height = k_height;
        view->pixels = pixels.data();
        view->update = countingUpdate;
        ASSERT_EQ(Dispman_createDisplay(ctx, &display, view, nullptr, 0xFFD0D0D0u, nullptr), 0u);
        g_display = display;
        Dispman_getDisplayDocument(display, &host, &hostRoot);
        ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
    }
    // The page's items are the fixture's, not the layout's to free.
    void detachItems()
    {
        Umo_PageEntry* entry = nullptr;
        if (Umo_PageList_get(&entry, child, 0, 0, Umo_PageLock_listWrite) == 0) {
            for (Umo_Page* r = Umo_PageList_pageOf(entry); r != nullptr; r = r->next) {
                r->items = nullptr;
                r->clipChain = nullptr;
            }
            Umo_PageList_release(entry, Umo_PageLock_listWrite);
        }
    }
    void TearDown() override
    {
        detachItems();
        GfxPath_free(clipPath);
        Umo_Node_release(host, holder);
        Dispman_destroyDisplay(ctx, &display);
        View_destroy(view);
        Umo_Node_release(child, childRoot);
        Umo_Document_close(child);
        g_display = nullptr;
        DispmanFixture::TearDown();
    }
    // The child's one page (3 x 2 inches): white, a red and a blue box, and
    // the trigger item first; the host page shows it a quarter inch in.
    void buildPages()
    {
        items[0] = box({0, -2 * k_inch, 3 * k_inch, 0}, ItemColour_make(255, 255, 255));
        items[1] = box({k_inch / 4, -k_inch, 2 * k_inch, -k_inch / 4}, ItemColour_make(200, 30, 30));
        items[2] = box({k_inch, -7 * k_inch / 4, 11 * k_inch / 4, -k_inch / 2}, ItemColour_make(30, 60, 200, 160));
        trigger.cls = &k_triggerClass;
        trigger.box = {0, -2 * k_inch, 3 * k_inch, 0};
        items[0].header.next = &trigger;
        trigger.next = &items[1].header;
        items[1].header.next = &items[2].header;
        Rect pageRect{0, -2 * k_inch, 3 * k_inch, 0};
        Umo_Page* page = Umo_Page_create(child, 0, 0, &pageRect);
        ASSERT_NE(page, nullptr);
        page->background = 0xFFFFFFFFu;
        page->items = &items[0].header;
        ASSERT_EQ(Umo_PageList_put(child, 0, 0, 0, page, 0, 0), 0u);

        ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, child, k_inch, 0, 0,
                                             k_inch, 0, 0, 0, 0),
                  0u);
        Rect screen{0, -k_height * k_inch / 96, k_width * k_inch / 96, 0};
        Rect inset{k_inch / 4, -k_height * k_inch / 96, k_width * k_inch / 96, -k_inch / 4};
        Umo_Page* hostPage = Umo_Page_create(host, 0, 0, &screen);
        Umo_Page* holderRecord = Umo_Page_create(host, 0, 0, &inset);
        ASSERT_NE(hostPage, nullptr);
        ASSERT_NE(holderRecord, nullptr);
        hostPage->background = 0xD0D0D0FFu;
        holderRecord->kind = Umo_Page_embeddedView;
        holderRecord->items = holder;
        hostPage->next = holderRecord;
        ASSERT_EQ(Umo_PageList_put(host, 0, 0, 0, hostPage, 0, 0), 0u);
    }
    // The child's page as two records over pageRect, the second clipped by
    // the fixture's clip, shown and drawn whole.
    void showPlainAndClipped(const Rect& pageRect, RenderItem* plainItems, RenderItem* clippedItems)
    {
        Umo_Page* page = Umo_Page_create(child, 0, 0, &pageRect);
        Umo_Page* clipped = Umo_Page_create(child, 0, 0, &pageRect);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(clipped, nullptr);
        page->background = 0xFFFFFFFFu;
        page->items = plainItems;
        clipped->items = clippedItems;
        clipped->clipChain = &clip;
        page->next = clipped;
        ASSERT_EQ(Umo_PageList_put(child, 0, 0, 0, page, 0, 0), 0u);
        showChild();
        repaint(DispmanKind_full);
    }
    void repaint(std::uint32_t kind)
    {
        std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
        ASSERT_EQ(Dispman_requestRepaint(ctx, kind, 1, area), 0u);
        ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    }
    TestImage image() const
    {
        TestImage img;
        img.width = k_width;
        img.height = k_height;
        for (std::uint16_t p : pixels) {
            img.rgb.push_back(static_cast<std::uint8_t>(((p >> 11) & 31) * 255 / 31));
            img.rgb.push_back(static_cast<std::uint8_t>(((p >> 5) & 63) * 255 / 63));
            img.rgb.push_back(static_cast<std::uint8_t>((p & 31) * 255 / 31));
        }
        return img;
    }

    std::vector<std::uint16_t> pixels;
    View* view = nullptr;
    DispmanDisplay* display = nullptr;
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    Umo_Node* holder = nullptr;
    // The host page that shows the child's page 0 a quarter inch in.
    void showChild()
    {
        ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, child, k_inch, 0, 0,
                                             k_inch, 0, 0, 0, 0),
                  0u);
        Rect screen{0, -k_height * k_inch / 96, k_width * k_inch / 96, 0};
        Rect inset{k_inch / 4, -k_height * k_inch / 96, k_width * k_inch / 96, -k_inch / 4};
        Umo_Page* hostPage = Umo_Page_create(host, 0, 0, &screen);
        Umo_Page* holderRecord = Umo_Page_create(host, 0, 0, &inset);
        ASSERT_NE(hostPage, nullptr);
        ASSERT_NE(holderRecord, nullptr);
        hostPage->background = 0xD0D0D0FFu;
        holderRecord->kind = Umo_Page_embeddedView;
        holderRecord->items = holder;
        hostPage->next = holderRecord;
        ASSERT_EQ(Umo_PageList_put(host, 0, 0, 0, hostPage, 0, 0), 0u);
    }

    BoxItem items[3];
    RenderItem trigger{};
    GfxPath* clipPath = nullptr;
    ClipRecord clip{};
};

TEST_F(Display, ShownPageRendersToGolden)
{
    buildPages();
    repaint(DispmanKind_full);
    EXPECT_GE(g_flushes.load(), 1);
    EXPECT_TRUE(Golden_compare("dispman-page", image(), "testdata/dispman/page.png", GoldenTolerance{}));
}

TEST_F(Display, RequestsOfOneBatchRenderOnce)
{
    buildPages();
    // Hold the queue while posting so that the updater takes one batch.
    std::uintptr_t area[5] = {reinterpret_cast<std::uintptr_t>(display), 0, 0, k_width, k_height};
    DispmanQueue_lock(&ctx->dispman->queue);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Dispman_requestRepaint(ctx, DispmanKind_full, 0, area), 0u);
    DispmanQueue_unlock(&ctx->dispman->queue);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    EXPECT_EQ(g_flushes.load(), 1);
    EXPECT_EQ(g_triggerCalls.load(), 1) << "the shown page was drawn once";
}

// Every repaint waited for has reached the view when the wait returns: the
// wait sleeps on the updater's idle signal, with no settling delay.
TEST_F(Display, IdleWaitReturnsOnlyAfterTheRequestWasDrawn)
{
    buildPages();
    for (int i = 0; i < 50; ++i) {
        const int before = g_flushes.load();
        repaint(DispmanKind_full);
        ASSERT_EQ(g_flushes.load(), before + 1) << "round " << i;
    }
}

// A wait for idle that the updater can no longer end (a full pass pending,
// the updater stopped) ends with Err_stopped when the stop comes, not at its
// time limit; a wait begun after the stop ends at once.
TEST_F(Display, IdleWaitEndsWhenTheDisplayManagerStops)
{
    Dispman* d = ctx->dispman;
    __atomic_store_n(&d->fullPassPending, 1u, __ATOMIC_RELEASE);
    (void)PalSync_timedWaitOrStop(&d->idleWake, 0);  // an idle signal of earlier passes
    std::atomic<ErrorNumber> waited{Err_none};
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { waited = Dispman_waitIdle(ctx, 20000); });
    // Let the waiter go to sleep on the signal first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Dispman_stopThreads(ctx);
    waiter.join();
    EXPECT_EQ(waited.load(), static_cast<ErrorNumber>(Err_stopped));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the stop did not wake the wait";
    EXPECT_EQ(Dispman_waitIdle(ctx, 20000), static_cast<ErrorNumber>(Err_stopped));
    __atomic_store_n(&d->fullPassPending, 0u, __ATOMIC_RELEASE);
    EXPECT_EQ(Dispman_waitIdle(ctx, 20000), Err_none) << "idle and stopped is idle";
}

TEST_F(Display, InterruptedFullPassResumesToTheSamePixels)
{
    buildPages();
    repaint(DispmanKind_full);
    std::vector<std::uint16_t> first = pixels;
    std::fill(pixels.begin(), pixels.end(), 0);
    int before = g_triggerCalls.load();
    std::uint32_t passes = ctx->dispman->passesRun;
    g_triggerArmed = true;
    // Only recorded: the full pass draws it, and is interrupted on the way.
    repaint(DispmanKind_dirtyOnly);
    EXPECT_FALSE(g_triggerArmed.load());
    EXPECT_GE(g_triggerCalls.load() - before, 2) << "drawn, interrupted, drawn again";
    EXPECT_GT(ctx->dispman->passesRun, passes);
    EXPECT_EQ(pixels, first);
}

// A page of two records, the second clipped by a rectangle path: the clipped
// record shows only inside the path, over what the first drew (three-buffer
// mode, in strips of a third of the buffer that the path crosses).
TEST_F(Display, ClippedRecordShowsOnlyInsideItsPathOverWhatLiesBelow)
{
    Rect pageRect{0, -2 * k_inch, 3 * k_inch, 0};
    const Rect redRect{k_inch / 8, -15 * k_inch / 8, 23 * k_inch / 8, -k_inch / 8};
    const Rect clipRect{k_inch, -3 * k_inch / 2, 2 * k_inch, -k_inch / 2};
    items[0] = box(redRect, ItemColour_make(200, 30, 30));
    items[1] = box(pageRect, ItemColour_make(30, 60, 200));
    ASSERT_EQ(GfxPath_create(&clipPath, 0x10000), 0u);
    // The path is given a quarter inch left and up of its place; the record's
    // offset moves it back.
    GfxRect shifted{clipRect.x0 - k_inch / 4, clipRect.y0 + k_inch / 4, clipRect.x1 - k_inch / 4,
                    clipRect.y1 + k_inch / 4};
    ASSERT_EQ(GfxPath_addRect(clipPath, &shifted), 0u);
    clip = ClipRecord{0, nullptr, k_inch / 4, -k_inch / 4, nullptr, clipPath, 0};
    ASSERT_NO_FATAL_FAILURE(showPlainAndClipped(pageRect, &items[0].header, &items[1].header));

    TestImage img = image();
    auto inside = [&](const Rect& r, int x, int y, int margin) {
        return x >= px(r.x0) + margin && x < px(r.x1) - margin && y >= py(r.y1) + margin && y < py(r.y0) - margin;
    };
    auto near = [&](const Rect& r, int x, int y) { return inside(r, x, y, -2) && !inside(r, x, y, 2); };
    int checked = 0;
    for (int y = 24; y < k_height; ++y) {
        for (int x = 24; x < px(pageRect.x1); ++x) {
            // Edges are left out: anti-aliasing, and the grey frame lines around the page.
            if (!inside(pageRect, x, y, 2) || near(clipRect, x, y) || near(redRect, x, y))
                continue;
            const std::uint8_t* p = &img.rgb[(static_cast<std::size_t>(y) * k_width + x) * 3];
            const char* want = inside(clipRect, x, y, 0) ? "blue" : inside(redRect, x, y, 0) ? "red" : "white";
            const char* got = p[2] > 150 && p[0] < 80 ? "blue" : p[0] > 150 && p[1] < 80 ? "red"
                              : p[0] > 200 && p[1] > 200 && p[2] > 200 ? "white" : "other";
            ASSERT_STREQ(got, want) << "pixel " << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 30000);
}

// A page of sixteen bands over three strips (the clipped record's
// three-buffer mode), and a group clipped to the bottom right corner in the
// second record: each strip draws the items that reach into it, whichever
// strip comes first, and the group's clip holds in the strip it lies in.
TEST_F(Display, EveryStripDrawsTheItemsThatReachIntoIt)
{
    const Rect pageRect{0, -2 * k_inch, 3 * k_inch, 0};
    const Rect clipRect{2 * k_inch, -2 * k_inch, 3 * k_inch, -3 * k_inch / 2};
    std::vector<BoxItem> bands;
    bands.push_back(box(pageRect, ItemColour_make(255, 255, 255)));
    for (int i = 0; i < 16; ++i)
        bands.push_back(box({0, -(i + 1) * k_inch / 8, 2 * k_inch, -i * k_inch / 8},
                            i % 2 == 0 ? ItemColour_make(200, 30, 30) : ItemColour_make(30, 60, 200)));
    for (std::size_t i = 0; i + 1 < bands.size(); ++i)
        bands[i].header.next = &bands[i + 1].header;
    ClipItem begin{}, end{};
    begin.header.cls = end.header.cls = &ClipItem_class;
    begin.kind = ClipItem_begin;
    begin.active = 1;
    begin.rect = clipRect;
    begin.header.box = clipRect;
    end.kind = ClipItem_end;
    BoxItem green = box({2 * k_inch, -2 * k_inch, 3 * k_inch, -k_inch}, ItemColour_make(30, 200, 30));
    begin.header.next = &green.header;
    green.header.next = &end.header;
    ASSERT_EQ(GfxPath_create(&clipPath, 0x10000), 0u);
    GfxRect whole{pageRect.x0, pageRect.y0, pageRect.x1, pageRect.y1};
    ASSERT_EQ(GfxPath_addRect(clipPath, &whole), 0u);
    clip = ClipRecord{0, nullptr, 0, 0, nullptr, clipPath, 0};
    // The items are this test's: the page lets go of them before they go.
    auto detachItemsHere = [this] { detachItems(); };
    struct Detach {
        decltype(detachItemsHere)& detach;
        ~Detach() { detach(); }
    } detach{detachItemsHere};
    ASSERT_NO_FATAL_FAILURE(showPlainAndClipped(pageRect, &bands[0].header, &begin.header));

    TestImage img = image();
    int checked = 0;
    for (int y = py(pageRect.y1) + 2; y < k_height && y < py(pageRect.y0) - 2; ++y) {
        const int rowInPage = y - 24;
        // Rows near a band's edge are left out (anti-aliasing).
        if (rowInPage % 12 < 2 || rowInPage % 12 > 9)
            continue;
        for (int x = px(pageRect.x0) + 2; x < px(pageRect.x1) - 2; ++x) {
            if (std::abs(x - px(2 * k_inch)) < 3 || std::abs(y - py(clipRect.y1)) < 3)
                continue;
            const char* want = nullptr;
            if (x < px(2 * k_inch))
                want = (rowInPage / 12) % 2 == 0 ? "red" : "blue";
            else
                want = y > py(clipRect.y1) ? "green" : "white";
            const std::uint8_t* p = &img.rgb[(static_cast<std::size_t>(y) * k_width + x) * 3];
            const char* got = p[0] > 150 && p[1] < 80 && p[2] < 80   ? "red"
                              : p[2] > 150 && p[0] < 80 && p[1] < 80 ? "blue"
                              : p[1] > 150 && p[0] < 80 && p[2] < 80 ? "green"
                              : p[0] > 200 && p[1] > 200 && p[2] > 200 ? "white"
                                                                       : "other";
            ASSERT_STREQ(got, want) << "pixel " << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 25000);
}

TEST_F(Display, BadViewSizesAndModesAreRefused)
{
    View* bad = nullptr;
    ASSERT_EQ(View_create(ctx, &bad), 0u);
    bad->pixelFormat = PixelFormat_rgb565;
    bad->resolution = 96;
    bad->pixels = pixels.data();
    DispmanDisplay* d2 = nullptr;
    for (auto size : {std::pair{0, 10}, std::pair{10, 0}, std::pair{100000, 10}, std::pair{10, 100000}}) {
        bad->width = size.first;
        bad->height = size.second;
        EXPECT_EQ(Dispman_createDisplay(ctx, &d2, bad, nullptr, 0, nullptr), Err_dispmanBadViewSize);
        EXPECT_EQ(d2, nullptr);
    }
    View_destroy(bad);
    View* png = nullptr;
    EXPECT_NE(PngView_create(ctx, 100000, 100000, 96, "/tmp/never.png", &png), 0u);
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
    EXPECT_EQ(Dispman_requestRepaint(ctx, 0, 2, area), Err_dispmanBadMode);
    EXPECT_EQ(ctx->dispman->queue.incomingCount, 0u);
}

// A node handler that records its calls and how often the page was drawn
// before each; it fails phase 0 on request.
struct HandlerCall {
    void* argument;
    std::uint32_t phase;
    int drawnBefore;
};
std::vector<HandlerCall> g_handlerCalls;
bool g_handlerFails = false;

ErrorNumber recordingHandler(EngineContext*, void* argument, std::uint32_t phase)
{
    g_handlerCalls.push_back({argument, phase, g_triggerCalls.load()});
    return g_handlerFails && phase == 0 ? Err_badArgument : Err_none;
}

TEST_F(Display, NodeHandlersAreCalledAroundTheRenderOfTheirRequests)
{
    buildPages();
    repaint(DispmanKind_full);
    int data = 0, argument = 0;
    ASSERT_EQ(Dispman_addHandler(ctx, recordingHandler, &data, 77), 0u);
    EXPECT_EQ(Dispman_addHandler(ctx, recordingHandler, &data, 77), Err_badArgument) << "key taken";
    EXPECT_EQ(Dispman_addHandler(ctx, recordingHandler, &data, 0), Err_badArgument);
    EXPECT_EQ(Dispman_addHandler(ctx, nullptr, &data, 78), Err_badArgument);
    // A node-changed request over the child's page: hold 2, the key, the argument.
    auto post = [&](std::uintptr_t hold, std::uintptr_t key, void* arg) {
        DispmanRequest r{};
        r.word[0] = DispmanClass_nodeChanged;
        r.word[1] = 13;
        r.word[2] = 1;
        r.word[3] = 1;
        r.word[4] = hold;
        r.word[6] = key;
        r.word[7] = reinterpret_cast<std::uintptr_t>(arg);
        r.word[8] = reinterpret_cast<std::uintptr_t>(child);
        r.word[11] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(k_inch / 2));
        r.word[12] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(-k_inch));
        r.word[13] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(k_inch));
        r.word[14] = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(-k_inch / 2));
        g_handlerCalls.clear();
        int before = g_triggerCalls.load();
        EXPECT_EQ(DispmanQueue_post(&ctx->dispman->queue, &r), 0u);
        Dispman_wakeUpdater(ctx->dispman, &r);
        EXPECT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
        return g_triggerCalls.load() - before;
    };
    // Phase 0, the render, phase 1; without an argument word the handler's data.
    EXPECT_EQ(post(2, 77, nullptr), 1);
    ASSERT_EQ(g_handlerCalls.size(), 2u);
    EXPECT_EQ(g_handlerCalls[0].argument, &data);
    EXPECT_EQ(g_handlerCalls[0].phase, 0u);
    EXPECT_EQ(g_handlerCalls[1].phase, 1u);
    EXPECT_EQ(g_handlerCalls[1].drawnBefore, g_handlerCalls[0].drawnBefore + 1);
    EXPECT_EQ(post(2, 77, &argument), 1);
    ASSERT_EQ(g_handlerCalls.size(), 2u);
    EXPECT_EQ(g_handlerCalls[1].argument, &argument);
    // A failing phase 0 ends the request: nothing is drawn, no phase 1.
    g_handlerFails = true;
    EXPECT_EQ(post(2, 77, nullptr), 0);
    g_handlerFails = false;
    EXPECT_EQ(g_handlerCalls.size(), 1u);
    // Hold other than 2, an unknown key, a removed handler: drawn, no call.
    EXPECT_EQ(post(0, 77, nullptr), 1);
    EXPECT_EQ(post(2, 78, nullptr), 1);
    Dispman_removeHandler(ctx, 77);
    EXPECT_EQ(post(2, 77, nullptr), 1);
    EXPECT_TRUE(g_handlerCalls.empty());
}

TEST_F(Display, RepaintRequestsOfLayoutDrawTheShownPageInTheFullPass)
{
    buildPages();
    repaint(DispmanKind_full);
    int before = g_triggerCalls.load();
    std::uint32_t passes = ctx->dispman->passesRun;
    Umo_AreaTarget area{child, 0, 0, Rect{0, -k_inch, k_inch, 0}, 0};
    ASSERT_EQ(Umo_requestRepaint(&area, 1, 1), 0u);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    EXPECT_EQ(g_triggerCalls.load() - before, 1);
    EXPECT_GT(ctx->dispman->passesRun, passes) << "drawn by the full pass";
    // A page that is not shown is not drawn.
    before = g_triggerCalls.load();
    Umo_AreaTarget other{child, 0, 5, Rect{0, -k_inch, k_inch, 0}, 0};
    ASSERT_EQ(Umo_requestRepaint(&other, 1, 1), 0u);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    EXPECT_EQ(g_triggerCalls.load(), before);
    // Nor is a later page laid out (the next flow of a long document, of
    // the same size and so over the same area of its own): the holder shows
    // page 0, and the view is not flushed.
    Rect pageRect{0, -2 * k_inch, 3 * k_inch, 0};
    Umo_Page* next = Umo_Page_create(child, 1, 0, &pageRect);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(Umo_PageList_put(child, 1, 0, 0, next, 0, 0), 0u);
    const int flushes = g_flushes.load();
    Umo_AreaTarget later{child, 1, 0, Rect{0, -k_inch, k_inch, 0}, 0};
    ASSERT_EQ(Umo_requestRepaint(&later, 1, 1), 0u);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    EXPECT_EQ(g_triggerCalls.load(), before);
    EXPECT_EQ(g_flushes.load(), flushes);
}

// Clearing a display's pending update drops the areas recorded for its
// full pass, also those of requests queued before the clear in the same
// batch; the same area recorded without the clear is drawn. Clearing
// without a display manager or display is refused.
TEST_F(Display, ClearingThePendingUpdateDropsTheRecordedAreas)
{
    buildPages();
    repaint(DispmanKind_full);
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear);
        const int before = g_triggerCalls.load();
        std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
        DispmanQueue_lock(&ctx->dispman->queue);  // one batch: the area, then the clear
        EXPECT_EQ(Dispman_requestRepaint(ctx, DispmanKind_dirtyOnly, 1, area), 0u);
        if (clear) {
            EXPECT_EQ(Dispman_clearDisplayPending(ctx, display), 0u);
        }
        DispmanQueue_unlock(&ctx->dispman->queue);
        ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
        EXPECT_EQ(g_triggerCalls.load() - before, clear ? 0 : 1);
        EXPECT_EQ(display->dirty.count, 0u);
    }
    EXPECT_EQ(Dispman_clearDisplayPending(ctx, nullptr), Err_nullArgument);
    EXPECT_EQ(Dispman_clearDisplayPending(nullptr, display), Err_nullArgument);
}

// A display draws every change of the page it shows into its view, so a
// picture taken from the view (a file written at each flush) is only final
// once the display is gone: a change made after the picture, such as the
// focus outline taken off the page, is drawn over it while the display
// lives, and never once the display is destroyed, even when it was queued
// before.
TEST_F(Display, ChangesReachTheViewUntilTheDisplayIsDestroyed)
{
    buildPages();
    repaint(DispmanKind_full);
    Umo_AreaTarget area{child, 0, 0, Rect{0, -k_inch, k_inch, 0}, 0};
    int drawn = g_flushes.load();
    ASSERT_EQ(Umo_Document_callAreaHook(child, 0, 0, &area, 0, 0, nullptr), 0u);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    EXPECT_EQ(g_flushes.load(), drawn + 1);
    drawn = g_flushes.load();
    int calls = g_triggerCalls.load();
    Umo_Node_release(host, holder);
    holder = nullptr;
    // The updater cannot take the change before the display is gone. The
    // queue's lock is the innermost: the change goes in through the display
    // manager's own hook (a document calls it under its hook lock, which
    // comes before the queue's).
    DispmanQueue_lock(&ctx->dispman->queue);
    EXPECT_EQ(Dispman_onAreaChanged(ctx, 0, 0, &area, 0, 0, nullptr), 0u);
    Dispman_destroyDisplay(ctx, &display);
    DispmanQueue_unlock(&ctx->dispman->queue);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    EXPECT_EQ(g_flushes.load(), drawn);
    EXPECT_EQ(g_triggerCalls.load(), calls);
}

TEST_F(Display, RetargetKeepsASameViewAndRedrawsOverAResizedOne)
{
    buildPages();
    repaint(DispmanKind_full);
    const std::vector<std::uint16_t> small = pixels;
    GfxSurface* surface = display->surface;
    // The same buffer and geometry: only the view is stored.
    ASSERT_EQ(Dispman_retargetDisplay(ctx, display, view, nullptr), 0u);
    EXPECT_EQ(display->surface, surface);

    // A bigger buffer: a new surface, geometry of the new size, the exposed
    // area painted with the host's background; a repaint draws the page at
    // the same place from the top-left corner.
    constexpr std::int32_t w2 = 400, h2 = 300;
    std::vector<std::uint16_t> big(static_cast<std::size_t>(w2) * h2, 0);
    View* bigView = nullptr;
    ASSERT_EQ(View_create(ctx, &bigView), 0u);
    bigView->pixelFormat = PixelFormat_rgb565;
    bigView->resolution = 96;
    bigView->width = w2;
    bigView->height = h2;
    bigView->pixels = big.data();
    ASSERT_EQ(Dispman_retargetDisplay(ctx, display, bigView, nullptr), 0u);
    EXPECT_NE(display->surface, surface);
    const Rect whole{0, 0, w2, h2}, bounds{w2, h2, 0, 0};
    EXPECT_TRUE(Rect_equal(&display->visible, &whole));
    EXPECT_TRUE(Rect_equal(&display->bounds, &bounds));
    EXPECT_EQ(display->transform.ty, h2 * k_inch / 96);
    const std::uint16_t grey = small[static_cast<std::size_t>(k_height - 1) * k_width + k_width - 1];
    EXPECT_EQ(big[static_cast<std::size_t>(h2 - 1) * w2 + w2 - 1], grey) << "exposed corner painted";
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
    ASSERT_EQ(Dispman_requestRepaint(ctx, DispmanKind_full, 1, area), 0u);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    int differ = 0;
    for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
            differ += big[static_cast<std::size_t>(y) * w2 + x] != small[static_cast<std::size_t>(y) * k_width + x];
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(big[static_cast<std::size_t>(h2 - 1) * w2 + w2 - 1], grey);

    // A bad size is refused and the display keeps its state.
    surface = display->surface;
    bigView->width = 0;
    EXPECT_EQ(Dispman_retargetDisplay(ctx, display, bigView, nullptr), Err_dispmanBadViewSize);
    EXPECT_EQ(display->surface, surface);
    EXPECT_TRUE(Rect_equal(&display->bounds, &bounds));
    bigView->width = w2;
    // Back to the first view before the bigger one goes.
    ASSERT_EQ(Dispman_retargetDisplay(ctx, display, view, nullptr), 0u);
    const Rect first{k_width, k_height, 0, 0};
    EXPECT_TRUE(Rect_equal(&display->bounds, &first));
    View_destroy(bigView);
}

struct SizeCall {
    EngineContext* ctx;
    Umo_Document* document;
    std::atomic<ErrorNumber> result{0xFFFFFFFFu};
};

void callSetScreenSize(void* data)
{
    auto* call = static_cast<SizeCall*>(data);
    call->result = Dispman_setScreenSize(call->ctx, call->document, k_inch, k_inch);
}

TEST_F(Display, ScreenSizeWaitEndsOnStop)
{
    // A document that is never laid out: no pass ends, so only the stop
    // request can end the wait early.
    Umo_Document* lone = nullptr;
    Umo_Node* loneRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &lone, &loneRoot), 0u);
    ASSERT_EQ(Dispman_addScreenSizeStyle(ctx, lone, loneRoot, k_inch, k_inch, 0xFFFFFFFFu), 0u);
    SizeCall call{ctx, lone};
    PalThread* thread = nullptr;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PalThread_create(ctx, &thread, 1, callSetScreenSize, &call, "sizer"), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)PalThread_stop(thread);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(call.result.load(), Err_stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // A document without the screen-size sheet is refused at once.
    Umo_Document* bare = nullptr;
    Umo_Node* bareRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &bare, &bareRoot), 0u);
    EXPECT_EQ(Dispman_setScreenSize(ctx, bare, k_inch, k_inch), Err_badArgument);
    Umo_Node_release(bare, bareRoot);
    Umo_Document_close(bare);
    Umo_Node_release(lone, loneRoot);
    Umo_Document_close(lone);
}

}  // namespace

namespace {

// Stored rows and columns of a bitmap that are not zero.
std::vector<std::pair<int, int>> touched(const GfxBitmap* b)
{
    std::vector<std::pair<int, int>> at;
    const int bpp = b->format == PixelFormat_rgba32 ? 4 : 2;
    for (int r = 0; r < b->height; ++r)
        for (int x = 0; x < b->width; ++x) {
            const std::uint8_t* p = static_cast<const std::uint8_t*>(b->pixels) + std::size_t(r) * b->stride + x * bpp;
            bool set = false;
            for (int k = 0; k < bpp; ++k)
                set = set || p[k] != 0;
            if (set)
                at.emplace_back(r, x);
        }
    return at;
}

}  // namespace

// Frame lines on a 16-bit surface are written straight into its rows as the
// surface's packing of the colour, on exactly the pixels that the general
// rectangle fill covers (rows counted upward, the rectangle cut to the
// surface); a null rectangle is the surface's first row. A 32-bit surface
// gets no frame line.
TEST_F(Display, FrameLinesOnA16BitSurfaceCoverThePixelsOfTheGeneralFill)
{
    struct Case {
        const char* name;
        Rect rect;
        bool null;
    } cases[] = {
        {"a row near the bottom", {2, 1, 9, 2}, false},
        {"a column", {5, 0, 6, 7}, false},
        {"cut by the surface", {-3, 6, 40, 9}, false},
        {"the first row", {}, true},
    };
    const auto drawn = [&](PixelFormat format, bool general, const Rect* rect) {
        GfxBitmap* bitmap = nullptr;
        EXPECT_EQ(GfxBitmap_create(&bitmap, 17, 8, format, 96), 0u);
        std::memset(bitmap->pixels, 0, std::size_t(bitmap->stride) * bitmap->height);
        GfxSurface* surface = nullptr;
        EXPECT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
        if (general) {
            GfxPaint paint = GfxPaint_solid(GfxColour_make(0x80, 0x80, 0x80, 0xFF), 255);
            surface->drawState->kind = GfxDraw_rectangle;
            GfxDrawState_setPaint(surface->drawState, &paint);
            Rect all{0, 0, surface->width, 1};
            RenderTarget target{surface, rect != nullptr ? rect : &all, 0, 0};
            EXPECT_EQ(Gfx_draw(surface->drawState, nullptr, nullptr, &target), 0u);
        } else {
            Dispman_drawFrameLine(surface, rect, 0xFF808080u);
        }
        std::vector<std::pair<int, int>> at = touched(bitmap);
        if (format == PixelFormat_rgb565)
            for (const auto& [row, x] : at) {
                std::uint16_t v = 0;
                std::memcpy(&v, static_cast<const std::uint8_t*>(bitmap->pixels) + std::size_t(row) * bitmap->stride +
                                    x * 2, 2);
                EXPECT_EQ(v, (16u << 11) | (32u << 5) | 16u) << "grey 0x80 packed as RGB565";
            }
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        return at;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect* rect = c.null ? nullptr : &c.rect;
        std::vector<std::pair<int, int>> want = drawn(PixelFormat_rgb565, true, rect);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(drawn(PixelFormat_rgb565, false, rect), want);
        EXPECT_TRUE(drawn(PixelFormat_rgba32, false, rect).empty());
    }
}
