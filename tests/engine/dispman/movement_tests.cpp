// Pan, zoom, scroll and page changes of a view holder, and page thumbnails:
// a pixel-scrolled screen equals a full redraw at the same position, also
// after a gesture drawn with previews ends; pans keep a border of the page
// in view; zoom clamps at its limits and keeps the point under its centre,
// and its steps show the scaled picture of its start;
// page changes post their notice only within a document; thumbnail events
// arrive for every page, also while a page is laid out again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/dispman/dispman.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/page_window.h"
#include "engine/document/umo_event.h"
#include "engine/layout/layout_item.h"
#include "engine/render/render_item.h"
#include "engine/render/view_registry.h"
#include "tests/engine/dispman/dispman_layer.h"
#include "runtime/event.h"

namespace {

constexpr std::int32_t k_inch = 0x10000;
// 128 dots per inch: a pixel is exactly 512 units of 16.16 inches, so a
// page moved by whole pixels lands on the same pixel grid as a new render.
constexpr std::uint32_t k_dpi = 128;
constexpr std::int32_t k_width = 320, k_height = 240;
// A repaint kind that draws at once through the full renderer (kind 0 asks
// a scroll or page change for no repaint at all).
constexpr std::uint32_t k_drawNow = 1;

std::int32_t px(double inches)
{
    return static_cast<std::int32_t>(inches * k_inch);
}

RenderItem* boxItem(Rect r, ItemColour colour)
{
    auto* b = LayoutItem_new<BoxItem>(&BoxItem_class);
    b->header.box = r;
    b->background = {Paint_solid, colour};
    return &b->header;
}

// A page of w x h inches: white, with boxes at places that fall between
// pixels (their edges are blended), one of them half transparent.
Umo_Page* makePage(Umo_Document* document, std::int32_t page, std::int32_t subIndex, double w, double h,
                   RenderItem* extra = nullptr)
{
    Rect rect{0, -px(h), px(w), 0};
    Umo_Page* p = Umo_Page_create(document, page, subIndex, &rect);
    if (p == nullptr)
        return nullptr;
    p->background = 0xFFFFFFFFu;
    RenderItem* items[] = {
        boxItem(rect, ItemColour_make(255, 255, 255)),
        boxItem({px(0.31), px(-1.77), px(1.93), px(-0.27)}, ItemColour_make(200, 30, 30)),
        boxItem({px(1.05), px(-h + 0.13), px(w - 0.41), px(-0.52)}, ItemColour_make(30, 60, 200, 150)),
        boxItem({px(0.07), px(-h + 0.05), px(0.61), px(-h + 0.45)}, ItemColour_make(20, 160, 40)),
        boxItem({px(w - 0.71), px(-0.33), px(w - 0.11), px(-0.09)}, ItemColour_make(240, 200, 0)),
    };
    for (std::size_t i = 0; i + 1 < std::size(items); ++i)
        items[i]->next = items[i + 1];
    items[std::size(items) - 1]->next = extra;
    p->items = items[0];
    return p;
}

std::atomic<int> g_flushes{0};

void countingUpdate(View*, void*, std::int32_t phase, std::uintptr_t)
{
    if (phase == ViewUpdate_flush)
        ++g_flushes;
}

// Events of the main queue the tests wait for.
struct Seen {
    std::mutex lock;
    std::vector<std::uint32_t> notices;
    std::multiset<std::pair<std::intptr_t, std::intptr_t>> thumbnails;
};

void onNotice(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* s = static_cast<Seen*>(data);
    const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
    std::lock_guard<std::mutex> guard(s->lock);
    if (n != nullptr)
        s->notices.push_back(n->code);
}

void onThumbnail(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* s = static_cast<Seen*>(data);
    const auto* t = static_cast<const Umo_ThumbnailReady*>(event->payload);
    std::lock_guard<std::mutex> guard(s->lock);
    s->thumbnails.insert({t->value2, t->value3});
}

class Movement : public DispmanFixture {
protected:
    void SetUp() override
    {
        DispmanFixture::SetUp();
        ASSERT_NE(ctx->dispman, nullptr);
        g_flushes = 0;
        pixels.assign(static_cast<std::size_t>(k_width) * k_height, 0);
        ASSERT_EQ(View_create(ctx, &view), 0u);
        view->pixelFormat = PixelFormat_rgb565;
        view->resolution = k_dpi;
        view->width = k_width;
        view->height = k_height;
        view->pixels = pixels.data();
        view->update = countingUpdate;
        ASSERT_EQ(Dispman_createDisplay(ctx, &display, view, nullptr, 0xFFD0D0D0u, nullptr), 0u);
        Dispman_getDisplayDocument(display, &host, &hostRoot);
        ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
        ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification, onNotice, &seen), 0u);
        ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_thumbnailReady, onThumbnail, &seen), 0u);
    }
    void TearDown() override
    {
        (void)Dispman_waitIdle(ctx, 10000);
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification, onNotice, &seen);
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_thumbnailReady, onThumbnail, &seen);
        Umo_Node_release(host, holder);
        Dispman_destroyDisplay(ctx, &display);
        View_destroy(view);
        Umo_Node_release(child, childRoot);
        Umo_Document_close(child);
        DispmanFixture::TearDown();
    }
    // The child's page (0, 0) of 4 x 3 inches shown through a view holder
    // that covers the whole screen, its top-left corner at the screen's.
    void showChild(int pages = 1)
    {
        for (int i = 0; i < pages; ++i)
            ASSERT_EQ(Umo_PageList_put(child, 0, i, 0, makePage(child, 0, i, 4, 3), 0, 0), 0u);
        ASSERT_EQ(Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, child, k_inch, 0, 0,
                                             k_inch, 0, 0, 0, 0),
                  0u);
        Rect screen{0, -k_height * k_inch / static_cast<std::int32_t>(k_dpi), k_width * k_inch / static_cast<std::int32_t>(k_dpi), 0};
        Umo_Page* hostPage = Umo_Page_create(host, 0, 0, &screen);
        Umo_Page* holderRecord = Umo_Page_create(host, 0, 0, &screen);
        ASSERT_NE(hostPage, nullptr);
        ASSERT_NE(holderRecord, nullptr);
        hostPage->background = 0xD0D0D0FFu;
        holderRecord->kind = Umo_Page_embeddedView;
        holderRecord->items = holder;
        hostPage->next = holderRecord;
        ASSERT_EQ(Umo_PageList_put(host, 0, 0, 0, hostPage, 0, 0), 0u);
    }
    Umo_SubDocumentNode* payload() { return Umo_Node_subDocumentPayload(holder); }
    void idle() { ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u); }
    void repaintAll()
    {
        std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
        ASSERT_EQ(Dispman_requestRepaint(ctx, DispmanKind_full, 1, area), 0u);
        idle();
    }
    // What a fresh full render at the current position draws.
    std::vector<std::uint16_t> fresh()
    {
        std::vector<std::uint16_t> keep = pixels;
        std::fill(pixels.begin(), pixels.end(), 0);
        repaintAll();
        std::vector<std::uint16_t> drawn = pixels;
        pixels = keep;
        return drawn;
    }
    void pan(std::uint32_t mode, std::int32_t dx, std::int32_t dy)
    {
        ASSERT_EQ(Dispman_requestPan(ctx, mode, display, host, 0, 0, holder, dx, dy), 0u);
        idle();
    }
    void zoom(std::uint32_t kind, std::int32_t z, std::int32_t cx, std::int32_t cy)
    {
        ASSERT_EQ(Dispman_requestZoom(ctx, kind, display, host, 0, 0, holder, z, cx, cy), 0u);
        idle();
    }
    static int differing(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b)
    {
        int n = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            n += a[i] != b[i];
        return n;
    }
    std::uint16_t& at(int x, int row) { return pixels[static_cast<std::size_t>(row) * k_width + x]; }

    std::vector<std::uint16_t> pixels;
    View* view = nullptr;
    DispmanDisplay* display = nullptr;
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    Umo_Node* holder = nullptr;
    Seen seen;
};

TEST_F(Movement, PixelScrolledScreenEqualsAFullRedrawAtTheSamePosition)
{
    showChild();
    display->repaintMode = 0x10004;  // quick renders are full renders
    repaintAll();
    struct Step {
        std::int32_t dx, dy;
    };
    const Step steps[] = {{-40, 0}, {0, 25}, {17, -33}, {-60, 45}, {3, 3}, {1, 0}, {0, -1}, {-150, 90}};
    for (const Step& s : steps) {
        // A marker inside what stays on screen: moved with the pixels, it
        // shows they were moved rather than drawn again.
        const int mx = 160, mrow = 120;
        at(mx, mrow) = 0x0821;
        std::int32_t tx = payload()->xOffset, ty = payload()->yOffset;
        pan(2, s.dx, s.dy);
        EXPECT_EQ(payload()->xOffset - tx, s.dx * 512) << s.dx << "," << s.dy;
        EXPECT_EQ(payload()->yOffset - ty, s.dy * 512) << s.dx << "," << s.dy;
        EXPECT_EQ(display->panning, 1u);
        EXPECT_EQ(at(mx + s.dx, mrow - s.dy), 0x0821) << "pixels moved by " << s.dx << "," << s.dy;
        at(mx + s.dx, mrow - s.dy) = fresh()[static_cast<std::size_t>(mrow - s.dy) * k_width + mx + s.dx];
        EXPECT_EQ(differing(pixels, fresh()), 0) << "after a pan of " << s.dx << "," << s.dy;
    }
    pan(3, 0, 0);
    EXPECT_EQ(display->panning, 0u);
    EXPECT_EQ(differing(pixels, fresh()), 0);
}

TEST_F(Movement, AGestureDrawnWithPreviewsEndsAsAFullRedraw)
{
    showChild();
    repaintAll();
    // The default quick render of a page without a thumbnail is its colour:
    // during the gesture the uncovered strip is blank...
    pan(2, -50, 20);
    EXPECT_GT(differing(pixels, fresh()), 0);
    std::uint32_t passes = ctx->dispman->passesRun;
    // ...and its end has the full pass draw it.
    pan(3, 0, 0);
    EXPECT_GT(ctx->dispman->passesRun, passes);
    EXPECT_EQ(differing(pixels, fresh()), 0);
    // A move that ends its own gesture (mode 4) does both.
    pan(4, 33, -12);
    EXPECT_EQ(display->panning, 0u);
    EXPECT_EQ(differing(pixels, fresh()), 0);
}

TEST_F(Movement, PansStopWithABorderOfThePageInView)
{
    showChild();
    repaintAll();
    const std::int32_t b = static_cast<std::int32_t>(ctx->dispman->borderWidth);
    ASSERT_EQ(b, 32);
    struct Case {
        std::int32_t dx, dy;
        int edge;  // 0 x0, 1 y0, 2 x1, 3 y1
        std::int32_t want;
    };
    const Case cases[] = {
        {5000, 0, 0, k_width - b},   // far right: the left edge 32 pixels from the right
        {-9000, 0, 2, b},            // far left: the right edge 32 pixels in
        {0, 7000, 1, k_height - b},  // far up (y goes up): the bottom edge 32 pixels below the top
        {0, -9000, 3, b},            // far down
    };
    for (const Case& c : cases) {
        pan(4, c.dx, c.dy);
        const std::int32_t got[4] = {display->frame.x0, display->frame.y0, display->frame.x1, display->frame.y1};
        EXPECT_EQ(got[c.edge], c.want) << c.dx << "," << c.dy;
        EXPECT_EQ(differing(pixels, fresh()), 0);
    }
}

TEST_F(Movement, ZoomClampsAtItsLimitsAndKeepsThePointUnderItsCentre)
{
    showChild();
    repaintAll();
    // Twice the size around the pixel (100, 80) from the top-left: the page
    // point under it stays under it.
    const std::int32_t cx = 100, cy = 80;
    auto pointUnder = [&](const Umo_SubDocumentNode* p) {
        double x = (cx * 512.0 - p->xOffset) / p->zoom;
        double y = (-cy * 512.0 - p->yOffset) / p->zoom2;
        return std::pair{x, y};
    };
    auto before = pointUnder(payload());
    zoom(11, 2 * k_inch, cx, cy);
    EXPECT_EQ(payload()->zoom, 2 * k_inch);
    EXPECT_EQ(payload()->zoom2, 2 * k_inch);
    auto after = pointUnder(payload());
    EXPECT_NEAR(after.first, before.first, 1e-4);
    EXPECT_NEAR(after.second, before.second, 1e-4);
    EXPECT_EQ(display->zooming, 0u) << "a zoom of kind 11 ends its gesture";
    EXPECT_EQ(differing(pixels, fresh()), 0) << "the end of the zoom drew it fully";

    const struct {
        std::int32_t asked, got;
    } limits[] = {{1, 4096}, {4095, 4096}, {0x7FFFFFFF, 0x1000000}, {0x1000001, 0x1000000}, {3 * k_inch, 3 * k_inch}};
    for (const auto& l : limits) {
        zoom(11, l.asked, k_width / 2, k_height / 2);
        EXPECT_EQ(payload()->zoom, l.got) << l.asked;
        EXPECT_EQ(payload()->zoom2, l.got) << l.asked;
    }
    // A step to the zoom in force does nothing; an end at it still queues
    // the dirty repaint and ends the gesture.
    int flushes = g_flushes.load();
    std::uint32_t passes = ctx->dispman->passesRun;
    zoom(9, 3 * k_inch, 0, 0);
    EXPECT_EQ(g_flushes.load(), flushes);
    EXPECT_EQ(display->zooming, 0u);
    zoom(9, 2 * k_inch, 10, 10);
    EXPECT_EQ(display->zooming, 1u);
    zoom(10, 2 * k_inch, 10, 10);
    EXPECT_EQ(display->zooming, 0u);
    EXPECT_GT(ctx->dispman->passesRun, passes);
    EXPECT_EQ(differing(pixels, fresh()), 0);
}

// A page without a thumbnail zoomed in steps: until the end of the zoom
// draws it, each step shows the picture the screen had when the zoom
// began, scaled about the zoom's centre (not the page's bare colour), and
// the end draws the page fully.
TEST_F(Movement, AZoomShowsTheScaledLastPictureUntilItEnds)
{
    showChild();
    repaintAll();
    const std::vector<std::uint16_t> before = pixels;
    // Scaled by z about the top-left corner (which stays): the share of the
    // screen's pixels that are the old picture's at (x / z, row / z).
    auto scaledShare = [&](double z) {
        int same = 0;
        for (int row = 0; row < k_height; ++row)
            for (int x = 0; x < k_width; ++x)
                same += at(x, row) == before[static_cast<std::size_t>(row / z) * k_width +
                                             static_cast<std::size_t>(x / z)];
        return static_cast<double>(same) / (k_width * k_height);
    };
    zoom(9, 2 * k_inch, 0, 0);
    ASSERT_EQ(display->zooming, 1u);
    EXPECT_GT(scaledShare(2.0), 0.95);
    // A further step still scales the picture of the zoom's start.
    zoom(9, 4 * k_inch, 0, 0);
    EXPECT_GT(scaledShare(4.0), 0.95);
    zoom(10, 4 * k_inch, 0, 0);
    EXPECT_EQ(display->zooming, 0u);
    EXPECT_EQ(display->zoomPicture, nullptr);
    EXPECT_EQ(differing(pixels, fresh()), 0);
}

TEST_F(Movement, ScrollToMovesThePageAndKeepsItInView)
{
    showChild();
    repaintAll();
    ASSERT_EQ(Dispman_requestScrollTo(ctx, k_drawNow, display, host, 0, 0, holder, -k_inch, k_inch / 2), 0u);
    idle();
    EXPECT_EQ(payload()->xOffset, -k_inch);
    EXPECT_EQ(payload()->yOffset, k_inch / 2);
    EXPECT_EQ(display->frame.x0, -128);
    EXPECT_EQ(differing(pixels, fresh()), 0);
    // Far off to the left: brought back so that the border shows.
    ASSERT_EQ(Dispman_requestScrollTo(ctx, k_drawNow, display, host, 0, 0, holder, -40 * k_inch, 0), 0u);
    idle();
    EXPECT_EQ(display->frame.x1, 32);
}

TEST_F(Movement, PageChangesPostTheirNoticeOnlyWithinADocument)
{
    showChild(2);
    repaintAll();
    auto noticesOf = [&](std::uint32_t code) {
        std::lock_guard<std::mutex> guard(seen.lock);
        return std::count(seen.notices.begin(), seen.notices.end(), code);
    };
    ASSERT_EQ(Dispman_requestShowPage(ctx, k_drawNow, display, host, 0, 0, holder, nullptr, 0, 1), 0u);
    idle();
    EXPECT_EQ(payload()->subIndex, 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (noticesOf(Umo_Notify_pageShown) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(noticesOf(Umo_Notify_pageShown), 1);
    // Asking for the page shown changes nothing.
    int flushes = g_flushes.load();
    ASSERT_EQ(Dispman_requestShowPage(ctx, k_drawNow, display, host, 0, 0, holder, nullptr, 0, 1), 0u);
    idle();
    EXPECT_EQ(g_flushes.load(), flushes);

    // Another document: shown, its parent is the host, no notice 31; the
    // old one is given back on a worker.
    Umo_Document* other = nullptr;
    Umo_Node* otherRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &other, &otherRoot), 0u);
    ASSERT_EQ(Umo_PageList_put(other, 0, 0, 0, makePage(other, 0, 0, 2, 2), 0, 0), 0u);
    ASSERT_EQ(Dispman_requestShowPage(ctx, k_drawNow, display, host, 0, 0, holder, other, 0, 0), 0u);
    idle();
    EXPECT_EQ(payload()->child, other);
    EXPECT_EQ(payload()->subIndex, 0);
    Umo_Document* parent = nullptr;
    Umo_Document_getParent(other, &parent);
    EXPECT_EQ(parent, host);
    Umo_Document_close(parent);  // getParent hands over an open count
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(noticesOf(Umo_Notify_pageShown), 1);
    EXPECT_EQ(display->frame.x1 - display->frame.x0, 256) << "the frame of the new 2-inch page";
    EXPECT_EQ(differing(pixels, fresh()), 0);
    // Back to the child: the display lets go of the other document.
    ASSERT_EQ(Dispman_requestShowPage(ctx, k_drawNow, display, host, 0, 0, holder, child, 0, 0), 0u);
    idle();
    EXPECT_EQ(payload()->child, child);
    Umo_Node_release(other, otherRoot);
    Umo_Document_close(other);
}

// ---------------------------------------------------------------------------
// Thumbnails

// An item that draws nothing; armed, its first draw has another thread lay
// its page out again (a taller page put in its place), which waits for the
// thumbnail thread to let the page go.
std::atomic<bool> g_relayoutArmed{false};
std::thread g_relayout;
Umo_Document* g_relayoutDocument = nullptr;

ErrorNumber relayoutRender(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                           const RenderSettings*, std::uint32_t*)
{
    if (g_relayoutArmed.exchange(false)) {
        g_relayout = std::thread([] {
            (void)Umo_PageList_put(g_relayoutDocument, 0, 2, 0, makePage(g_relayoutDocument, 0, 2, 4, 5), 0, 0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return Err_none;
}
ErrorNumber relayoutCost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                         const RenderSettings*, std::uint32_t* cost)
{
    *cost = 1;
    return Err_none;
}
ErrorNumber relayoutBounds(EngineContext*, RenderItem* item, Rect* rect)
{
    *rect = item->box;
    return Err_none;
}
const RenderItemClass k_relayoutClass = {relayoutRender, relayoutCost, relayoutBounds};

TEST_F(Movement, ThumbnailsArriveForEveryPageAlsoWhileAPageIsLaidOutAgain)
{
    constexpr int k_pages = 4;
    auto* trigger = static_cast<RenderItem*>(LayoutBox_alloc(&k_relayoutClass, 0));
    ASSERT_NE(trigger, nullptr);
    trigger->box = {0, -px(3), px(4), 0};
    for (int i = 0; i < k_pages; ++i)
        ASSERT_EQ(Umo_PageList_put(child, 0, i, 0, makePage(child, 0, i, 4, 3, i == 2 ? trigger : nullptr), 0, 0),
                  0u);
    g_relayoutDocument = child;
    g_relayoutArmed = true;

    // Queued while the thread cannot look: two asks for one page are one
    // request with the latest mode, and a request of a host page goes.
    PalLock_enter(&ctx->dispman->thumbLock);
    for (int i = 0; i < k_pages; ++i) {
        DispmanTarget page{child, 0, i, {}, 0};
        ASSERT_EQ(Dispman_requestThumbnail(ctx, &page, 1), 0u);
        ASSERT_EQ(Dispman_requestThumbnail(ctx, &page, 0), 0u);
    }
    DispmanTarget hostPage{host, 0, 0, {}, 0};
    ASSERT_EQ(Dispman_requestThumbnail(ctx, &hostPage, 0), 0u);
    EXPECT_EQ(Dispman_thumbRequestCount(ctx), static_cast<std::uint32_t>(k_pages + 1));
    PalLock_leave(&ctx->dispman->thumbLock);

    // The document is not settled and not shown: nothing is made yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Dispman_thumbRequestCount(ctx), static_cast<std::uint32_t>(k_pages));
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_TRUE(seen.thumbnails.empty());
    }
    // Its last layout pass ended (updates done): all are made.
    Umo_Notification done{Umo_Notify_updatesDone, child, nullptr, 0};
    ASSERT_EQ(Umo_postEvent(ctx->mainQueue, &done), 0u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto idleSeen = [&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return std::count(seen.notices.begin(), seen.notices.end(), Umo_Notify_thumbnailsIdle) > 0 &&
               seen.thumbnails.size() >= static_cast<std::size_t>(k_pages);
    };
    while (!idleSeen() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (g_relayout.joinable())
        g_relayout.join();
    ASSERT_TRUE(idleSeen());
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        for (int i = 0; i < k_pages; ++i)
            EXPECT_EQ(seen.thumbnails.count({0, i}), 1u) << "page " << i;
    }
    EXPECT_EQ(Dispman_thumbRequestCount(ctx), 0u);
    // Every page has a raster of its thumbnail size; the page laid out again
    // while it was drawn (5 inches high now) has one of its new size (4 x 3
    // inch pages are fitted up to the 32-pixel minimum).
    for (int i = 0; i < k_pages; ++i) {
        Umo_PageEntry* entry = nullptr;
        ASSERT_EQ(Umo_PageList_get(&entry, child, 0, i, 0), 0u);
        Umo_Page* page = Umo_PageList_pageOf(entry);
        Rect size{};
        ASSERT_TRUE(Umo_Page_thumbSize(ctx, page, &size));
        ASSERT_NE(page->raster, nullptr) << "page " << i;
        EXPECT_EQ(page->raster->width, size.x1);
        EXPECT_EQ(page->raster->height, size.y1);
        EXPECT_EQ(size.y1, i == 2 ? 40 : 32) << "page " << i;
        // The top-left corner is the white page; inside the red box, red.
        auto pixel = [&](int x, int row) {
            return reinterpret_cast<const std::uint16_t*>(page->raster->pixels + row * page->raster->stride)[x];
        };
        EXPECT_EQ(pixel(0, 0), 0xFFFF);
        EXPECT_EQ(pixel(8, 8) >> 11, 200u >> 3) << "page " << i;
        Umo_PageList_release(entry, 0);
    }

    // Dropping a thumbnail (mode 1) leaves the page without one.
    DispmanTarget first{child, 0, 0, {}, 0};
    ASSERT_EQ(Dispman_requestThumbnail(ctx, &first, 1), 0u);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Dispman_thumbRequestCount(ctx) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, child, 0, 0, 0), 0u);
    EXPECT_EQ(Umo_PageList_pageOf(entry)->raster, nullptr);
    Umo_PageList_release(entry, 0);
}

// Grows the page that holds it from 3 to 5 inches while it is drawn, as a
// layout pass that replaces the page meanwhile would: deterministic, on the
// drawing thread itself.
Umo_Page* g_growingPage = nullptr;
ErrorNumber growRender(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                       const RenderSettings*, std::uint32_t*)
{
    if (g_growingPage != nullptr)
        g_growingPage->rect.y0 = -px(5);
    return Err_none;
}
const RenderItemClass k_growClass = {growRender, relayoutCost, relayoutBounds};

TEST_F(Movement, AThumbnailOfAPageThatGrewWhileDrawnKeepsItsTopRowsPaddedWithThePageColour)
{
    auto* grow = static_cast<RenderItem*>(LayoutBox_alloc(&k_growClass, 0));
    ASSERT_NE(grow, nullptr);
    grow->box = {0, -px(3), px(4), 0};
    Umo_Page* page = makePage(child, 0, 0, 4, 3, grow);
    ASSERT_NE(page, nullptr);
    page->background = 0x00FF00FFu;  // green where nothing was drawn
    g_growingPage = page;
    ASSERT_EQ(Umo_PageList_put(child, 0, 0, 0, page, 0, 0), 0u);
    DispmanTarget target{child, 0, 0, {}, 0};
    ASSERT_EQ(Dispman_requestThumbnail(ctx, &target, 0), 0u);
    Umo_Notification done{Umo_Notify_updatesDone, child, nullptr, 0};
    ASSERT_EQ(Umo_postEvent(ctx->mainQueue, &done), 0u);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto made = [&] {
        std::lock_guard<std::mutex> guard(seen.lock);
        return seen.thumbnails.count({0, 0}) > 0;
    };
    while (!made() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_growingPage = nullptr;
    ASSERT_TRUE(made());
    Umo_PageEntry* entry = nullptr;
    ASSERT_EQ(Umo_PageList_get(&entry, child, 0, 0, 0), 0u);
    const GfxBitmap* raster = Umo_PageList_pageOf(entry)->raster;
    ASSERT_NE(raster, nullptr);
    // Drawn 32 rows high (4 x 3 inches), stored at the new size: 40 rows.
    EXPECT_EQ(raster->height, 40);
    auto pixel = [&](int x, int row) {
        return reinterpret_cast<const std::uint16_t*>(raster->pixels + row * raster->stride)[x];
    };
    // What was drawn stays at the top: the red box near the top-left
    // corner, the half-transparent blue box down to 0.13 inches above the
    // old bottom edge (row 30 of 32); the rows below are the page colour.
    EXPECT_EQ(pixel(8, 8) >> 11, 200u >> 3);
    EXPECT_NE(pixel(20, 29), 0x07E0);
    for (int row = 32; row < 40; ++row)
        EXPECT_EQ(pixel(20, row), 0x07E0) << "padding row " << row;  // green
    Umo_PageList_release(entry, 0);
}

TEST_F(Movement, AreaChangesRenewThumbnailsOnlyInsideTheThumbnailWindow)
{
    constexpr int k_pages = 3;
    showChild(k_pages);
    auto change = [&](int page, std::uint32_t thumbnail) {
        DispmanTarget target{child, 0, page, {0, -px(1), px(1), 0}, 0};
        ASSERT_EQ(Dispman_onAreaChanged(ctx, DispmanKind_dirtyOnly, 0, &target, thumbnail, 1, nullptr), 0u);
    };
    // Counted while the thumbnail thread cannot look (it drops the request
    // for the host's page that goes with each renewal of a shown page).
    PalLock_enter(&ctx->dispman->thumbLock);
    // No window yet (no page was chosen): no change renews a thumbnail.
    for (int i = 0; i < k_pages; ++i)
        change(i, 1);
    EXPECT_EQ(Dispman_thumbRequestCount(ctx), 0u);
    // A window of one page around page 2: that page's thumbnail is asked
    // for (with its parent's, the host page).
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(child, &vs);
    ASSERT_NE(vs, nullptr);
    vs->thumbnailsMax = 1;
    ASSERT_EQ(Umo_Document_setPageWindow(child, 2), 0u);
    EXPECT_EQ(Dispman_thumbRequestCount(ctx), 2u);
    Dispman_clearThumbRequests(ctx);
    // A change outside the window, or one that does not ask for thumbnails,
    // renews nothing; a change inside it renews that page's.
    change(0, 1);
    change(1, 1);
    change(2, 0);
    EXPECT_EQ(Dispman_thumbRequestCount(ctx), 0u);
    change(2, 1);
    EXPECT_EQ(Dispman_thumbRequestCount(ctx), 2u);
    Dispman_clearThumbRequests(ctx);
    PalLock_leave(&ctx->dispman->thumbLock);
}

}  // namespace
