// The document view in the off-screen application: a page is opened and
// fitted, a pen drag pans it through the document set (the requests the set
// sends are recorded), and a tap on a link navigates. The application
// runs on the test's thread, frame by frame, on the clock of the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_util.h"
#include "app/app_events.h"
#include "app/app_screen.h"
#include "app/app_settings.h"
#include "app/bookmark_store.h"
#include "app/cmdline.h"
#include "app/controls/ui_button.h"
#include "app/doc_chrome.h"
#include "app/doc_input.h"
#include "app/doc_requests.h"
#include "app/doc_set.h"
#include "app/doc_view.h"
#include "app/headless_steps.h"
#include "app/page_navigator.h"
#include "app/ui/ui_image.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/toolbar.h"
#include "app/view_switch.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_point.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/node_ref.h"
#include "engine/document/node_focus.h"
#include "engine/layout/focus.h"
#include "engine/document/page_list.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/engine_events.h"
#include "engine/document/progress.h"
#include "engine/document/umo_event.h"
#include "engine/engine_api.h"
#include "graphics/bitmap.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/recording_host.h"
#include "tests/support/strings.h"

namespace {

struct Seen {
    std::vector<DocSetRequest> requests;
};

void record(void* data, const DocSetRequest* r)
{
    static_cast<Seen*>(data)->requests.push_back(*r);
}

class SteppedApp {
public:
    explicit SteppedApp(const char* page, std::function<void(std::uint32_t, void*)> answer = nullptr)
    {
        host.host.answer = std::move(answer);
        const std::string path = std::filesystem::absolute(page).string();
        std::u16string text(path.begin(), path.end());
        CmdLineOptions* options = CmdLine_parse(text.c_str());
        ok = App_createChecked(nullptr, options, HeadlessHost_callback, 0, nullptr, 0, nullptr, nullptr, &app) ==
             Err_none;
        if (!ok)
            return;
        app->clock = HeadlessSteps_clock;
        app->clockData = HeadlessSteps_clockData();
        App_runFirst(app);
    }
    ~SteppedApp()
    {
        if (app != nullptr)
            App_destroy(app);
    }

    void frame() { HeadlessSteps_frame(app, host.loop); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }
    // Frames until done() holds (under the application lock); whether it did.
    template <typename Done>
    bool until(Done done, int limit = 3000)
    {
        for (int i = 0; i < limit; ++i) {
            frame();
            App_lock(app);
            const bool held = done();
            App_unlock(app);
            if (held)
                return true;
        }
        return false;
    }
    bool displayed()
    {
        return until([&] {
                   Umo_Document* front = AppDocuments_front(app);
                   std::uint32_t status = 0;
                   std::int32_t pages = 0;
                   return front != nullptr &&
                          PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
                          status == PendingStatus_finished && Umo_PageList_count(front, &pages) == Err_none &&
                          pages > 0;
               }) &&
               Dispman_waitIdle(app->engine, 10000) == Err_none;
    }
    void penAt(std::int32_t x, std::int32_t y)
    {
        for (int i = 0; i < 6; ++i)
            PenInput_setPosition(app, x, y);
    }
    void tap(std::int32_t x, std::int32_t y)
    {
        penAt(x, y);
        PenInput_setButtons(app, PenButton_down);
        frame();
        PenInput_setButtons(app, 0);
        frames(3);
    }
    // A screen point (y downward) over which the display finds a link.
    bool findLink(std::int32_t* x, std::int32_t* y)
    {
        App_lock(app);
        bool found = false;
        for (std::int32_t sy = 0; sy < app->screenHeight && !found; sy += 4)
            for (std::int32_t sx = 0; sx < app->screenWidth && !found; sx += 8) {
                char16_t* link = DocumentSet_linkAt(app->documents->set, sx, app->screenHeight - 1 - sy);
                if (link != nullptr) {
                    *x = sx;
                    *y = sy;
                    found = true;
                }
                Heap_free(link);
            }
        App_unlock(app);
        return found;
    }

    // A key pressed and released, then frames until a glide it started has
    // come to rest and the display has shown it.
    void key(std::uint32_t word)
    {
        App_lock(app);
        PenInput_sendKey(app, word | KeyFlag_firstPress | KeyFlag_pressed);
        PenInput_sendKey(app, word | KeyFlag_release);
        App_unlock(app);
        settle();
    }
    void character(std::int32_t code)
    {
        const std::int32_t record[3] = {0, code, 0};
        App_lock(app);
        PenInput_sendChar(app, record);
        App_unlock(app);
        settle();
    }
    // Frames until everything is at rest for a few frames in a row: the
    // engine's answer to a key or tap (node events, a focus move, a layout
    // pass, a request back to the application) comes back after a number of
    // frames that depends on the engine threads, and a glide it starts then
    // needs frames of its own; a fixed count of frames may end half-way.
    void settle()
    {
        int quiet = 0;
        for (int i = 0; i < 3000 && quiet < 3; ++i) {
            frame();
            quiet = atRest() ? quiet + 1 : 0;
        }
        EXPECT_EQ(quiet, 3) << "the application never came to rest";
    }
    // The display manager may wait for the application's next frame: it is
    // only asked whether it is idle, never waited for between frames.
    bool atRest()
    {
        if (Dispman_waitIdle(app->engine, 0) != Err_none || !WorkerPool_isIdle(app->engine))
            return false;
        App_lock(app);
        Umo_Document* front = AppDocuments_front(app);
        bool rest = app->documents->pane->gestureState == Gesture_idle &&
                    EventQueue_isIdle(app->engine->mainQueue) &&
                    (front == nullptr || (EventQueue_isIdle(Umo_Document_getEventQueue(front)) &&
                                          Umo_Manager_isIdle(front)));
        PalLock_enter(app->events->engineEvents->lock);
        rest = rest && app->events->engineEvents->count == 0;
        PalLock_leave(app->events->engineEvents->lock);
        App_unlock(app);
        return rest;
    }
    // The focused element's rectangle (front document, 16.16 inches, y
    // upward); false without a focus.
    bool focusRect(Rect* rect)
    {
        App_lock(app);
        const bool got = DocInput_focusRect(app->docInput, AppDocuments_front(app), nullptr, rect, nullptr,
                                            nullptr) != 0;
        App_unlock(app);
        return got;
    }
    // Its top and bottom on the screen (pixels, y downward).
    void onScreen(const Rect& rect, std::int32_t* top, std::int32_t* bottom)
    {
        const std::int32_t corners[4] = {rect.x0, rect.y1, rect.x1, rect.y0};
        std::int32_t screen[4] = {};
        App_lock(app);
        EXPECT_EQ(DocumentSet_docToScreen(app->documents->set, 0, 2, corners, screen), Err_none);
        *top = app->screenHeight - screen[1] - 1;
        *bottom = app->screenHeight - screen[3] - 1;
        App_unlock(app);
    }
    std::int32_t viewY()
    {
        std::int32_t x = 0, y = 0;
        App_lock(app);
        DocumentSet_getViewOffset(app->documents->set, 0, &x, &y, 0);
        App_unlock(app);
        return y;
    }

    RecordingHost host;
    AppObject* app = nullptr;
    bool ok = false;
};

constexpr const char* k_page = "testdata/app/steps/page.html";

std::uint16_t screenPixel(RecordingHost& host, std::int32_t x, std::int32_t y)
{
    const GfxBitmap* bitmap = HeadlessHost_bitmap(&host.host, 0);
    std::uint16_t p = 0;
    std::memcpy(&p, bitmap->pixels + static_cast<std::size_t>(y) * bitmap->stride + 2 * static_cast<std::size_t>(x), 2);
    return p;
}

constexpr std::uint16_t rgb565(int r, int g, int b)
{
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

// The document on show fills the screen: the view holder takes the
// display's size, so a long green page, fitted to the width, is green down
// to the screen's last rows (the view was once laid out at the default
// height of an embedded document, 150 pixels, and below it nothing showed).
TEST(DocumentViewApp, TheViewFillsTheScreen)
{
    SteppedApp s("testdata/app/steps/green.html");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    s.settle();
    App_lock(s.app);
    const std::int32_t w = s.app->screenWidth, h = s.app->screenHeight;
    std::int32_t x = 0, y = 0;
    DocumentSet_getViewOffset(s.app->documents->set, 0, &x, &y, 0);
    App_unlock(s.app);
    EXPECT_EQ(y, 0);  // the page is longer than the view: its top at the screen's
    const std::uint16_t green = rgb565(0x33, 0xcc, 0x33);
    for (std::int32_t row : {h / 4, h / 2, h - 40, h - 2})
        EXPECT_EQ(screenPixel(s.host, w - 4, row), green) << "row " << row;
}

// A drag of the pen: the set sends the first step at once and merges later
// steps while the display lags; nothing is lost and the gesture ends with a
// final request; the page follows the pen, also when steps were still held
// back at the end (a loaded machine).
TEST(DocumentViewApp, DragPansThroughTheSet)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    std::int32_t x0 = 0, y0 = 0;
    App_lock(s.app);
    DocumentSet* set = s.app->documents->set;
    DocumentSet_getViewOffset(set, 0, &x0, &y0, 0);
    Seen seen;
    set->observer = record;
    set->observerData = &seen;
    App_unlock(s.app);

    s.penAt(160, 400);
    PenInput_setButtons(s.app, PenButton_down);
    s.frame();
    for (int i = 1; i <= 10; ++i) {
        s.penAt(160, 400 - 15 * i);
        s.frame();
    }
    for (int i = 0; i < 8; ++i) {  // the pen rests, still reporting: no flick
        s.penAt(160, 250);
        s.frame();
    }
    PenInput_setButtons(s.app, 0);
    s.settle();

    App_lock(s.app);
    set->observer = nullptr;
    std::int32_t x1 = 0, y1 = 0;
    DocumentSet_getViewOffset(set, 0, &x1, &y1, 0);
    App_unlock(s.app);
    std::int32_t dragSteps = 0, total = 0;
    for (const DocSetRequest& r : seen.requests) {
        ASSERT_EQ(r.kind, DocSetRequest_pan);
        total += r.b;  // y upward
        dragSteps += r.mode == 2 ? 1 : 0;
    }
    ASSERT_FALSE(seen.requests.empty());
    EXPECT_LE(dragSteps, 10);
    // The pen went 150 pixels up; its filter holds a pen that lands within
    // 2 pixels of where it shows it.
    EXPECT_NEAR(total, 150, 2);
    EXPECT_EQ(seen.requests.back().mode, 3u);  // the final rendering
    EXPECT_EQ(x1, x0);
    EXPECT_EQ(y1, y0 - total);
}

// A retarget of the screen (a rotation or a new size) ends the front
// view's pan with a final one, which the display keeps within the view.
TEST(DocumentViewApp, ARetargetEndsThePanOfTheFrontView)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    DocumentSet* set = s.app->documents->set;
    Seen seen;
    set->observer = record;
    set->observerData = &seen;
    EXPECT_EQ(AppScreen_retarget(s.app, 1), Err_none);
    set->observer = nullptr;
    App_unlock(s.app);
    ASSERT_EQ(seen.requests.size(), 1u);
    EXPECT_EQ(seen.requests[0].kind, DocSetRequest_pan);
    EXPECT_EQ(seen.requests[0].a, 0);
    EXPECT_EQ(seen.requests[0].b, 0);
    EXPECT_EQ(seen.requests[0].mode, 3u);
    s.settle();
}

// The host sizes the link tooltip's text (code 31); without an answer
// the pane keeps 6 points.
TEST(DocumentViewApp, TheHostSizesTheTooltipText)
{
    {
        SteppedApp sized(k_page, [](std::uint32_t code, void* argument) {
            if (code == HostCode_tooltipTextSize && argument != nullptr)
                *static_cast<std::int32_t*>(argument) = 10 << 16;
        });
        ASSERT_TRUE(sized.ok);
        EXPECT_EQ(sized.app->documents->pane->tooltipTextSize, 10 << 16);
    }
    SteppedApp plain(k_page);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.app->documents->pane->tooltipTextSize, 6 << 16);
}

// A press asked for to pick an image gives the host the image's address
// (code 51) and does nothing else; the next press is an ordinary one.
TEST(DocumentViewApp, AnImagePickGivesTheHostTheImagesAddress)
{
    std::vector<std::string> picked;
    SteppedApp s("testdata/app/nav/picture.html", [&picked](std::uint32_t code, void* argument) {
        if (code != HostCode_imagePicked || argument == nullptr)
            return;
        const Url* url = static_cast<HostImagePick*>(argument)->url;
        char* text = url != nullptr ? Url_toUtf8(url, UrlPart_whole) : nullptr;
        picked.push_back(text != nullptr ? text : "");
        Heap_free(text);
    });
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    s.app->imagePick = 1;
    App_unlock(s.app);
    // The page is shorter than the view: fitted to the width and at the
    // view's top, the picture is the left half of the page's top square.
    const std::int32_t x = s.app->screenWidth / 4, y = s.app->screenWidth / 4;
    s.tap(x, y);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_NE(picked[0].find("image/gif/interlaced.gif"), std::string::npos) << picked[0];
    EXPECT_EQ(s.app->imagePick, 0u);
    s.tap(x, y);
    EXPECT_EQ(picked.size(), 1u);
    // Away from the image the pick is used up and nothing is given.
    App_lock(s.app);
    s.app->imagePick = 1;
    App_unlock(s.app);
    s.tap(s.app->screenWidth * 3 / 4, y);
    EXPECT_EQ(picked.size(), 1u);
    EXPECT_EQ(s.app->imagePick, 0u);
}

// A tap on the link opens its address in the front slot.
TEST(DocumentViewApp, TapOnALinkNavigates)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    std::int32_t lx = 0, ly = 0;
    ASSERT_TRUE(s.findLink(&lx, &ly));
    s.tap(lx + 2, ly + 2);
    EXPECT_TRUE(s.until([&] {
        const Url* url = DocumentSet_getUrl(s.app->documents->set, 0);
        char* text = url != nullptr ? Url_toUtf8(url, 31) : nullptr;
        const bool there = text != nullptr && std::string(text).find("/app/hello.html") != std::string::npos;
        Heap_free(text);
        return there;
    }));
}

// A pen held on a link shows the link's address in a tooltip centred over
// the pen and kept on the screen; it stays when the pen moves off the link
// and goes after four seconds (40 ms a frame), or at once with the next
// press.
TEST(DocumentViewApp, APenOnALinkShowsItsAddressInATooltip)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    s.settle();
    DocumentViewPane* pane = s.app->documents->pane;
    // Pressed on the link, then dragged 60 pixels down and lifted: a pan,
    // not a tap, so the link is not followed.
    const auto pressAndPan = [&] {
        std::int32_t lx = 0, ly = 0;
        if (!s.findLink(&lx, &ly))
            return false;
        s.penAt(lx + 2, ly + 2);
        PenInput_setButtons(s.app, PenButton_down);
        s.frames(2);
        App_lock(s.app);
        EXPECT_NE(pane->linkTooltip, nullptr);
        if (pane->linkTooltip != nullptr) {
            GfxRect box{};
            UiElement_bounds(pane->linkTooltip, &box);
            const std::int32_t w = box.x1 - box.x0, h = box.y1 - box.y0;
            std::int32_t tx = 0, ty = 0;
            UiElement_absolutePosition(pane->linkTooltip, &tx, &ty);
            EXPECT_GT(w, 40);  // the address, not an empty box
            EXPECT_EQ(tx, std::max(0, lx + 2 - w / 2));
            EXPECT_EQ(ty, std::min(ly + 2, s.app->screenHeight - h));
            EXPECT_LE(tx + w, s.app->screenWidth);
        }
        App_unlock(s.app);
        for (int i = 1; i <= 6; ++i) {
            s.penAt(lx + 2, ly + 2 + 10 * i);
            s.frame();
        }
        PenInput_setButtons(s.app, 0);
        s.frames(2);
        return true;
    };
    ASSERT_TRUE(pressAndPan());
    s.frames(40);  // 1.6 s
    App_lock(s.app);
    EXPECT_NE(pane->linkTooltip, nullptr);
    App_unlock(s.app);
    int frames = 0;
    EXPECT_TRUE(s.until([&] {
        ++frames;
        return pane->linkTooltip == nullptr;
    }));
    // Shown last at one of the first eight frames of the stroke (2 held,
    // 6 moving), and gone four seconds later.
    const int sincePress = 2 + 6 + 2 + 40 + frames;
    EXPECT_GE(sincePress, 4000 / 40);
    EXPECT_LE(sincePress, 4000 / 40 + 9);

    ASSERT_TRUE(pressAndPan());
    s.settle();
    s.penAt(2, s.app->screenHeight / 2);
    PenInput_setButtons(s.app, PenButton_down);
    s.frame();
    App_lock(s.app);
    EXPECT_EQ(pane->linkTooltip, nullptr);
    App_unlock(s.app);
    PenInput_setButtons(s.app, 0);
    s.settle();
}

// Keys: a pan key pressed and released before the next frame sends only the
// final pan; held, it pans faster and faster up to 64 pixels in 100 ms; with
// Up/Down: Zoom a single up-arrow act zooms in by 3/2, never past 10.
TEST(DocumentViewApp, KeysPanAndZoom)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Seen seen;
    App_lock(s.app);
    DocumentSet* set = s.app->documents->set;
    set->observer = record;
    set->observerData = &seen;
    PenInput_sendKey(s.app, KeyFlag_pan | KeyFlag_down | KeyFlag_firstPress | KeyFlag_pressed);
    PenInput_sendKey(s.app, KeyFlag_pan | KeyFlag_down | KeyFlag_release);
    App_unlock(s.app);
    s.frame();
    ASSERT_EQ(seen.requests.size(), 1u);
    EXPECT_EQ(seen.requests[0].kind, DocSetRequest_pan);
    EXPECT_EQ(seen.requests[0].a, 0);
    EXPECT_EQ(seen.requests[0].b, 0);
    EXPECT_EQ(seen.requests[0].mode, 3u);

    // Held: every frame of 40 ms pans by the speed reached, which grows by
    // 16384 (0.25 pixel per 100 ms) a millisecond up to 64 pixels per 100 ms.
    seen.requests.clear();
    App_lock(s.app);
    PenInput_sendKey(s.app, KeyFlag_pan | KeyFlag_down | KeyFlag_firstPress | KeyFlag_pressed);
    App_unlock(s.app);
    std::vector<std::int32_t> steps;
    for (int i = 0; i < 12; ++i) {
        App_lock(s.app);
        DocumentSet_markDisplayed(set);  // every step reaches the display
        App_unlock(s.app);
        s.frame();
    }
    App_lock(s.app);
    PenInput_sendKey(s.app, KeyFlag_pan | KeyFlag_down | KeyFlag_release);
    App_unlock(s.app);
    s.frame();
    for (const DocSetRequest& r : seen.requests)
        if (r.mode == 2)
            steps.push_back(-r.b);  // the page moves down: y upward is negative
    ASSERT_GE(steps.size(), 10u);
    EXPECT_EQ(steps[0], 4);  // 40 ms at 10 pixels per 100 ms
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_GE(steps[i], steps[i - 1]);
    EXPECT_EQ(steps.back(), 25);  // 40 ms at the most, 64 pixels per 100 ms
    EXPECT_EQ(seen.requests.back().mode, 3u);

    // Up/Down: Zoom.
    seen.requests.clear();
    App_lock(s.app);
    s.app->settings->UserFlags |= 0x8;
    const std::int32_t zoom = DocumentSet_getZoom(set, 0);
    PenInput_sendKey(s.app, KeyFlag_arrow | KeyFlag_up | KeyFlag_pressed);
    App_unlock(s.app);
    s.frame();
    ASSERT_FALSE(seen.requests.empty());
    EXPECT_EQ(seen.requests[0].kind, DocSetRequest_zoom);
    EXPECT_EQ(seen.requests[0].a, zoom * 3 / 2);
    App_lock(s.app);
    DocumentSet_zoom(set, 0, k_zoomMaximum, 0, 0, DocRequest_finalTwice);
    App_unlock(s.app);
    ASSERT_EQ(Dispman_waitIdle(s.app->engine, 10000), Err_none);
    seen.requests.clear();
    App_lock(s.app);
    PenInput_sendKey(s.app, KeyFlag_arrow | KeyFlag_up | KeyFlag_pressed);
    set->observer = nullptr;
    App_unlock(s.app);
    ASSERT_FALSE(seen.requests.empty());
    EXPECT_EQ(seen.requests[0].a, k_zoomMaximum);
}

namespace {

constexpr const char* k_form = "testdata/app/steps/form.html";
constexpr std::uint32_t k_downArrow = KeyFlag_arrow | KeyFlag_down;

// The three fields' rectangles, top to bottom, found by moving the focus in
// document order from the start of the page.
bool fieldRects(SteppedApp& s, Rect fields[3])
{
    for (int i = 0; i < 3; ++i) {
        App_lock(s.app);
        EXPECT_EQ(Umo_Focus_moveNext(AppDocuments_front(s.app), Umo_FocusDir_down | 1, nullptr), Err_none);
        App_unlock(s.app);
        if (!s.focusRect(&fields[i]))
            return false;
    }
    return fields[0].y1 > fields[1].y1 && fields[1].y1 > fields[2].y1;
}

bool sameRect(const Rect& a, const Rect& b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

// The down arrow moves the focus to the next field in document order and
// the view follows it: a field below the screen is brought into view.
TEST(DocumentViewApp, ArrowsMoveTheFocusAndTheViewFollows)
{
    SteppedApp s(k_form);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Rect fields[3];
    ASSERT_TRUE(fieldRects(s, fields));
    // Back to the first field, on show at the top.
    App_lock(s.app);
    ASSERT_EQ(Umo_Focus_moveNext(AppDocuments_front(s.app), Umo_FocusDir_down | 1, nullptr), Err_none);
    App_unlock(s.app);
    s.key(KeyFlag_pan | KeyFlag_up);  // any key brings nothing into view: the page scrolls to its top
    Rect r{};
    for (int i = 1; i < 3; ++i) {
        const std::int32_t before = s.viewY();
        s.key(k_downArrow);
        ASSERT_TRUE(s.focusRect(&r));
        EXPECT_TRUE(sameRect(r, fields[i])) << "field " << i;
        std::int32_t top = 0, bottom = 0;
        s.onScreen(r, &top, &bottom);
        EXPECT_GE(top, 0) << "field " << i;
        EXPECT_LT(bottom, s.app->screenHeight) << "field " << i;
        EXPECT_LT(s.viewY(), before) << "the page moved up for field " << i;
    }
}

// Without a focus the display focuses what it shows: the action key's
// short press picks the element nearest the view's centre; in link-follow
// mode a down arrow picks the first one below the view.
TEST(DocumentViewApp, WithoutAFocusTheDisplayFocusesWhatItShows)
{
    for (const std::uint32_t mode : {0u, 2u}) {
        SteppedApp s(k_form);
        ASSERT_TRUE(s.ok);
        ASSERT_TRUE(s.displayed());
        Rect fields[3];
        ASSERT_TRUE(fieldRects(s, fields));
        // No focus, and the second field a little below the view's centre.
        App_lock(s.app);
        ASSERT_EQ(Umo_Focus_setNode(AppDocuments_front(s.app), nullptr, nullptr, 0), Err_none);
        s.app->engine->navigationMode = mode;
        App_unlock(s.app);
        Rect r{};
        ASSERT_FALSE(s.focusRect(&r));
        std::int32_t top = 0, bottom = 0;
        s.onScreen(fields[1], &top, &bottom);
        App_lock(s.app);
        DocumentSet_pan(s.app->documents->set, 0, 0, s.app->screenHeight / 2 + 20 - top, 2);
        App_unlock(s.app);
        s.settle();
        if (mode == 0) {
            s.key(KeyFlag_arrow | KeyFlag_action);
            ASSERT_TRUE(s.focusRect(&r));
            EXPECT_TRUE(sameRect(r, fields[1]));
        } else {
            s.key(k_downArrow);
            ASSERT_TRUE(s.focusRect(&r));
            EXPECT_TRUE(sameRect(r, fields[2]));
        }
    }
}

// The page's request to take the focus off it (a select list's Enter key
// posts it while it shows its options): the field being edited is left.
TEST(DocumentViewApp, APagesBlurRequestLeavesTheEditedField)
{
    SteppedApp s(k_form);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    Umo_Document* front = AppDocuments_front(s.app);
    ASSERT_EQ(Umo_Focus_moveNext(front, Umo_FocusDir_down | 1, nullptr), Err_none);
    DocInput_activate(s.app->docInput, s.app->documents->display, front, 1, 19);
    App_unlock(s.app);
    s.settle();
    App_lock(s.app);
    ASSERT_EQ(DocInput_focusState(s.app->docInput, front), DocFocus_editing);
    ASSERT_EQ(DocNav_requestBlur(front), Err_none);
    App_unlock(s.app);
    s.settle();
    App_lock(s.app);
    EXPECT_NE(DocInput_focusState(s.app->docInput, AppDocuments_front(s.app)), DocFocus_editing);
    App_unlock(s.app);
}

// Tab moves the focus by tab index (first 1, third 2, second 3), through the
// page's request to the application.
TEST(DocumentViewApp, TabMovesTheFocusByTabIndex)
{
    SteppedApp s(k_form);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Rect fields[3];
    ASSERT_TRUE(fieldRects(s, fields));
    App_lock(s.app);
    ASSERT_EQ(Umo_Focus_moveNext(AppDocuments_front(s.app), Umo_FocusDir_down | 1, nullptr), Err_none);
    App_unlock(s.app);
    Rect r{};
    ASSERT_TRUE(s.focusRect(&r));
    ASSERT_TRUE(sameRect(r, fields[0]));
    s.character(DocKey_tab);
    ASSERT_TRUE(s.focusRect(&r));
    EXPECT_TRUE(sameRect(r, fields[2]));
    s.character(DocKey_tab);
    ASSERT_TRUE(s.focusRect(&r));
    EXPECT_TRUE(sameRect(r, fields[1]));
    s.character(DocKey_backTab);
    ASSERT_TRUE(s.focusRect(&r));
    EXPECT_TRUE(sameRect(r, fields[2]));
}

// Link-follow navigation in document order: an arrow steps the view by a
// third of the pane towards a focus below; a focus that wraps round to
// the top of the page while the page is to move up is not followed: the
// view steps and the focus goes back to the last field, which stays in view.
TEST(DocumentViewApp, LinkFollowStepsTowardsTheFocus)
{
    SteppedApp s(k_form);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Rect fields[3];
    ASSERT_TRUE(fieldRects(s, fields));
    App_lock(s.app);
    ASSERT_EQ(Umo_Focus_moveNext(AppDocuments_front(s.app), Umo_FocusDir_down | 1, nullptr), Err_none);
    DocumentSet_scrollTo(s.app->documents->set, 0, 0, 0, 0, DocRequest_final);
    s.app->engine->navigationMode = 2;
    App_unlock(s.app);
    s.settle();
    const std::int32_t third = s.app->screenHeight / 3;
    Rect r{};
    std::int32_t before = s.viewY();
    s.key(k_downArrow);
    ASSERT_TRUE(s.focusRect(&r));
    EXPECT_TRUE(sameRect(r, fields[1]));
    EXPECT_EQ(before - s.viewY(), third);
    std::int32_t top = 0, bottom = 0;
    s.onScreen(r, &top, &bottom);
    // Centring it would have moved the page by more than a third: the step
    // brought it in view at the bottom.
    EXPECT_GT(bottom, s.app->screenHeight * 2 / 3);
    EXPECT_LT(bottom, s.app->screenHeight);

    // Out of link-follow mode the arrow centres the focus: on to the third
    // field, then back in link-follow mode, the arrow that wraps round.
    App_lock(s.app);
    s.app->engine->navigationMode = 0;
    App_unlock(s.app);
    s.key(k_downArrow);
    ASSERT_TRUE(s.focusRect(&r));
    ASSERT_TRUE(sameRect(r, fields[2]));
    App_lock(s.app);
    s.app->engine->navigationMode = 2;
    App_unlock(s.app);
    before = s.viewY();
    s.key(k_downArrow);
    ASSERT_TRUE(s.focusRect(&r));
    EXPECT_TRUE(sameRect(r, fields[2]));
    EXPECT_EQ(before - s.viewY(), third);
    s.onScreen(r, &top, &bottom);
    EXPECT_GE(top, 0);
    EXPECT_LT(bottom, s.app->screenHeight);
}

namespace {

std::string utf8(char16_t* text, bool free = false)
{
    std::string out;
    for (const char16_t* c = text; c != nullptr && *c != 0; ++c)
        out.push_back(*c < 128 ? static_cast<char>(*c) : '?');
    if (free)
        Heap_free(text);
    return out;
}

std::string slotText(SteppedApp& s, std::uint32_t flags)
{
    App_lock(s.app);
    char16_t* text = DocumentSet_getText(s.app->documents->set, 0, flags);
    App_unlock(s.app);
    EXPECT_NE(text, nullptr);
    std::string out = utf8(text);
    Heap_free(text);
    return out;
}

// The element of the first frame of the document (the group holding its
// sub-document node), referenced.
Umo_Node* firstFrame(Umo_Document* document)
{
    Umo_Node* found = nullptr;
    Umo_readLock(document);
    std::vector<Umo_Node*> stack{Umo_Document_root(document)};
    while (!stack.empty() && found == nullptr) {
        Umo_Node* n = stack.back();
        stack.pop_back();
        if (Umo_Node_isSubDocument(n)) {
            found = Umo_Node_parentLink(n);
            break;
        }
        if (Umo_Node_hasChildren(n))
            for (Umo_Node* c = Umo_Node_firstChildLink(n); c != nullptr; c = Umo_Node_nextLink(c))
                stack.push_back(c);
    }
    Umo_Node_addRef(document, found);
    Umo_readUnlock(document);
    return found;
}

}  // namespace

// The slot's texts: the title with its white space collapsed, the file's
// name, the whole address; a load result clears the slot's secure flag.
TEST(DocumentViewApp, TextsAndLoadResults)
{
    SteppedApp s("testdata/app/steps/frame.html");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    EXPECT_EQ(slotText(s, DocText_title), "A frame page");
    EXPECT_EQ(slotText(s, DocText_title | DocText_fileName), "A frame page");
    EXPECT_EQ(slotText(s, DocText_fileName), "frame.html");
    EXPECT_EQ(slotText(s, 6), "frame.html");
    const std::string whole = slotText(s, DocText_wholeUrl);
    EXPECT_EQ(whole.rfind("file:", 0), 0u) << whole;
    EXPECT_NE(whole.find("/testdata/app/steps/frame.html"), std::string::npos) << whole;
    EXPECT_EQ(slotText(s, 0), "");

    App_lock(s.app);
    DocumentSetSlot* slot = DocumentSet_slotAt(s.app->documents->set, 0);
    slot->secure = 1;
    Umo_LoadResult other{1, 0, nullptr, nullptr};
    EngineEvent event{};
    event.type = EventType_loadResult;
    event.payload = &other;
    DocumentSet_onLoadResult(s.app->documents->set, &event);
    EXPECT_EQ(slot->secure, 1u);  // not a document of the set
    Umo_LoadResult mine{1, 0, slot->document, nullptr};
    event.payload = &mine;
    DocumentSet_onLoadResult(s.app->documents->set, &event);
    EXPECT_EQ(slot->secure, 0u);
    App_unlock(s.app);
}

// A click posted at a link's point follows the link.
TEST(DocumentViewApp, PointerEventAtALink)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    std::int32_t lx = 0, ly = 0;
    ASSERT_TRUE(s.findLink(&lx, &ly));
    App_lock(s.app);
    DocumentSet_pointerEventAt(s.app->documents->set, lx + 2, s.app->screenHeight - 1 - (ly + 2));
    App_unlock(s.app);
    EXPECT_TRUE(s.until([&] {
        const std::string text = utf8(DocumentSet_getText(s.app->documents->set, 0, DocText_wholeUrl), true);
        return text.find("/app/hello.html") != std::string::npos;
    }));
}

// A frame of the front document takes another page: the new document shows
// in the frame and counts into the slot's progress (loading until laid out).
// The display manager's render holds are posted without a reference: the
// document they name may be gone when the application reads the notice,
// which must then not touch it.
TEST(DocumentViewApp, ANoticeOfADocumentAlreadyGoneIsLeftAlone)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Umo_Document* gone = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Engine_createDocument(s.app->engine, &gone, &root), Err_none);
    const Umo_Notification hold{Umo_Notify_renderRelease, gone, nullptr, 0};
    ASSERT_EQ(Umo_postEventNoRef(s.app->engine->mainQueue, &hold), Err_none);
    Umo_Document_close(gone);
    s.settle();  // the notice is read here, after the document was freed
}

// The memory box's OK closes the front document and clears what the
// page-buffer display still had to draw: the display manager serves the
// clear, and the display's list of areas for its full pass is empty.
TEST(DocumentViewApp, TheMemoryBoxsOkClearsTheDisplaysPendingUpdate)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Dispman* dispman = s.app->engine->dispman;
    const std::uint32_t cleared = __atomic_load_n(&dispman->pendingCleared, __ATOMIC_ACQUIRE);
    App_lock(s.app);
    App_onMemoryBoxOk(s.app);
    EXPECT_EQ(AppDocuments_front(s.app), nullptr);
    App_unlock(s.app);
    s.settle();
    EXPECT_EQ(__atomic_load_n(&dispman->pendingCleared, __ATOMIC_ACQUIRE), cleared + 1);
    EXPECT_EQ(s.app->documents->display->dirty.count, 0u);
}

// A double tap on the document reaches the pen catcher of the top-level
// element's first child, which closes the toolbar's touched panel; a single
// tap there leaves the panel open.
TEST(DocumentViewApp, ADoubleTapOnTheDocumentClosesTheToolbarsPanel)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    Toolbar_showPanel(s.app, 1);
    App_unlock(s.app);
    ASSERT_TRUE(s.until([&] { return s.app->toolbar->panelState == ToolbarPanel_open; }));
    App_lock(s.app);
    Toolbar_showPanel(s.app, 1);  // touched: it stays until its time runs out
    App_unlock(s.app);
    const std::int32_t x = s.app->screenWidth / 2, y = s.app->screenHeight / 3;
    s.tap(x, y);
    s.frames(5);
    EXPECT_EQ(s.app->toolbar->panelState, ToolbarPanel_open) << "a single tap";
    s.penAt(x, y);
    PenInput_setButtons(s.app, PenButton_down | PenButton_doubleTap);
    s.frame();
    PenInput_setButtons(s.app, 0);
    EXPECT_TRUE(s.until([&] { return Toolbar_isPanelShown(s.app) == 0; }, 200)) << "a double tap";
}

TEST(DocumentViewApp, LoadIntoAFrame)
{
    SteppedApp s("testdata/app/steps/frame.html");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    ASSERT_TRUE(s.until([&] { return DocumentSet_isLoading(s.app->documents->set, 0) == 0; }));
    App_lock(s.app);
    DocumentSet* set = s.app->documents->set;
    Umo_Document* front = DocumentSet_getDocument(set, 0);
    Umo_Node* frame = firstFrame(front);
    App_unlock(s.app);
    ASSERT_NE(frame, nullptr);
    Umo_Document* child = nullptr;
    App_lock(s.app);
    EXPECT_EQ(DocumentSet_loadIntoFrame(set, front, frame, &child, nullptr, nullptr), Err_appNull);
    Url* relative = Url_create(u"green.html");
    Url* url = Url_resolve(DocumentSet_getUrl(set, 0), relative);
    Url_destroy(relative);
    ASSERT_NE(url, nullptr);
    ASSERT_EQ(DocumentSet_loadIntoFrame(set, front, frame, &child, url, nullptr), Err_none);
    ASSERT_NE(child, nullptr);
    Umo_Document_addOpenRef(child);
    EXPECT_EQ(DocumentSet_isLoading(set, 0), 1u);
    // The load is pending, as a document request makes it: its progress
    // counts into the slot's meter as it loads and is laid out.
    PendingLoad* entry = nullptr;
    ASSERT_EQ(PendingLoad_create(&entry, child), Err_none);
    PendingLoad_append(entry, &s.app->documents->pending);
    App_unlock(s.app);
    Umo_Node_release(front, frame);
    EXPECT_TRUE(s.until([&] {
        std::int32_t pages = 0;
        Umo_Document* parent = nullptr;
        Umo_Document_getParent(child, &parent);
        Umo_Document_close(parent);  // the parent comes opened
        return parent == front && Umo_PageList_count(child, &pages) == Err_none && pages > 0 &&
               DocumentSet_isLoading(set, 0) == 0;
    }));
    Url* loaded = nullptr;
    ASSERT_EQ(Umo_Document_getUrl(child, &loaded), Err_none);
    char* text = loaded != nullptr ? Url_toUtf8(loaded, 31) : nullptr;
    EXPECT_NE(text != nullptr ? std::string(text).find("/steps/green.html") : std::string::npos, std::string::npos);
    Heap_free(text);
    Url_destroy(loaded);
    Umo_Document_close(child);
    s.settle();
}

// Reflow layout: the page is laid out again at the view's width, at zoom 1
// from the top left, and back; a PDF cannot reflow and keeps its layout.
TEST(DocumentViewApp, ReflowLayout)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    DocumentLayout* layout = s.app->documents->layout;
    DocumentSet* set = s.app->documents->set;
    std::int32_t normalWidth = 0;
    App_lock(s.app);
    DocumentSet_getPageSize(set, 0, -1, &normalWidth, nullptr, 0);
    EXPECT_EQ(DocumentLayout_getMode(layout), 0u);
    EXPECT_EQ(DocumentLayout_setMode(layout, 1), 1);
    EXPECT_EQ(DocumentLayout_getMode(layout), 1u);
    std::uint32_t mode = 0;
    std::int32_t width = 0;
    Umo_getReflowMode(s.app->engine, &mode, &width);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(width, DocUnits_toInches(s.app->screenWidth, set->pixelsPerInch));
    EXPECT_EQ(DocumentSet_slotAt(set, 0)->minimumZoom, 0x10000);
    App_unlock(s.app);
    EXPECT_TRUE(s.until([&] {
        std::int32_t w = 0;
        DocumentSet_getPageSize(set, 0, -1, &w, nullptr, 0);
        return std::abs(w - s.app->screenWidth) <= 1;
    }));
    s.settle();
    App_lock(s.app);
    EXPECT_EQ(DocumentSet_getZoom(set, 0), 0x10000);
    EXPECT_EQ(DocumentLayout_setMode(layout, 0), 1);
    Umo_getReflowMode(s.app->engine, &mode, &width);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(DocumentSet_slotAt(set, 0)->minimumZoom, 0);
    App_unlock(s.app);
    EXPECT_TRUE(s.until([&] {
        std::int32_t w = 0;
        DocumentSet_getPageSize(set, 0, -1, &w, nullptr, 0);
        return w == normalWidth;
    }));
}

// A new reflow text size from the preferences lays a reflowed document out
// anew (its slot is no longer laid out); another change leaves it alone.
TEST(DocumentViewApp, ANewTextSizeLaysAReflowedDocumentOutAgain)
{
    SteppedApp s(k_page);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    DocumentSet* set = s.app->documents->set;
    App_lock(s.app);
    ASSERT_EQ(DocumentLayout_setMode(s.app->documents->layout, 1), 1);
    App_unlock(s.app);
    s.settle();
    static std::int32_t newTextSize;
    s.host.host.answer = [](std::uint32_t code, void* argument) {
        if (code == HostCode_preferences)
            static_cast<AppSettings*>(argument)->textSize = newTextSize;
    };
    App_lock(s.app);
    DocumentSet_setLaidOut(set, 0);
    newTextSize = s.app->settings->textSize;  // unchanged
    EXPECT_EQ(App_applyPreferences(s.app), Err_none);
    EXPECT_NE(DocumentSet_isLaidOut(set, 0), 0u);
    newTextSize = s.app->settings->textSize == 2 ? 0 : 2;
    EXPECT_EQ(App_applyPreferences(s.app), Err_none);
    EXPECT_EQ(DocumentSet_isLaidOut(set, 0), 0u);
    EXPECT_EQ(DocumentLayout_getMode(s.app->documents->layout), 1u);
    App_unlock(s.app);
}

TEST(DocumentViewApp, APdfDoesNotReflow)
{
    SteppedApp s("testdata/pdf/ten-pages.pdf");
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    App_lock(s.app);
    EXPECT_EQ(DocumentSet_canReflow(s.app->documents->set, 0), 0u);
    EXPECT_EQ(DocumentLayout_setMode(s.app->documents->layout, 1), 0);
    EXPECT_EQ(DocumentLayout_getMode(s.app->documents->layout), 0u);
    std::uint32_t mode = 0;
    std::int32_t width = 0;
    Umo_getReflowMode(s.app->engine, &mode, &width);
    EXPECT_EQ(mode, 0u);
    App_unlock(s.app);
}

// A document point below the screen glides into view at the screen's top.
TEST(DocumentViewApp, ShowPoint)
{
    SteppedApp s(k_form);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Rect fields[3];
    ASSERT_TRUE(fieldRects(s, fields));
    std::int32_t top = 0, bottom = 0;
    s.onScreen(fields[2], &top, &bottom);
    ASSERT_GT(top, s.app->screenHeight);
    App_lock(s.app);
    DocumentViewPane_showPoint(s.app->documents->pane, fields[2].x0, fields[2].y1);
    App_unlock(s.app);
    s.settle();
    s.onScreen(fields[2], &top, &bottom);
    EXPECT_NEAR(top, 0, 2);
}

// The engine's request to show a rectangle (script notice 5, the rectangle
// in the words from the document word on) reaches the document view: a
// field on show leaves the view where it is, a field below the screen is
// brought to its middle.
TEST(DocumentViewApp, AShowRectangleNoticeBringsTheRectangleIntoView)
{
    SteppedApp s(k_form);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    Rect fields[3];
    ASSERT_TRUE(fieldRects(s, fields));
    for (const int field : {0, 2}) {
        SCOPED_TRACE(field);
        const Rect& r = fields[field];
        const std::int32_t before = s.viewY();
        const Umo_ScriptNotice notice{5, reinterpret_cast<Umo_Document*>(static_cast<std::intptr_t>(r.x0)), r.y0,
                                      r.x1, r.y1};
        ASSERT_EQ(Umo_postScriptNotice(s.app->engine->mainQueue, &notice), Err_none);
        s.settle();
        std::int32_t top = 0, bottom = 0;
        s.onScreen(r, &top, &bottom);
        EXPECT_GE(top, 0);
        EXPECT_LT(bottom, s.app->screenHeight);
        if (field == 0) {
            EXPECT_EQ(s.viewY(), before) << "a rectangle on show moves nothing";
        } else {
            EXPECT_LT(s.viewY(), before);
            EXPECT_NEAR(top + bottom, s.app->screenHeight, 4) << "centred";
        }
    }
}

// ---- Page pictures ----

namespace {

constexpr const char* k_threePages = "testdata/app/three-pages.pdf";
constexpr std::uint16_t k_red = 0xF800, k_green = 0x07E0, k_blue = 0x001F;

// The pixel at (x, y) of an image element's picture, from its top.
std::uint16_t picturePixel(UiElement* element, std::int32_t x, std::int32_t y)
{
    GfxBitmap* colour = nullptr;
    UiImage_getBitmaps(UiImageElement_image(element), &colour, nullptr);
    std::uint16_t p = 0;
    std::memcpy(&p, colour->pixels + static_cast<std::size_t>(y) * colour->stride + 2 * static_cast<std::size_t>(x), 2);
    return p;
}

void pictureSize(UiElement* element, std::int32_t* w, std::int32_t* h)
{
    UiImage_getGeometry(UiImageElement_image(element), w, h, nullptr, nullptr);
}

ErrorNumber picture(SteppedApp& s, std::uint32_t flags, std::int32_t page, UiElement** image,
                    const UiSizeRule& rule = {15, 0, 4, 4, 40, 60})
{
    const DocThumbnailRequest request{flags, 0, page, rule};
    App_lock(s.app);
    const ErrorNumber err = DocumentSet_pageThumbnail(s.app->skin, s.app->documents->set, &request, image);
    App_unlock(s.app);
    return err;
}

// Frames until the display manager has drawn the pictures of the three
// pages. It draws those of the pages around the one last gone to (all of
// them by default): going to the first page starts it.
bool threePictures(SteppedApp& s)
{
    App_lock(s.app);
    const ErrorNumber went = DocumentSet_goToPage(s.app->documents->set, 0, 0, DocRequest_finalTwice);
    App_unlock(s.app);
    return went == Err_none && s.until([&] {
        for (std::int32_t page = 0; page < 3; ++page) {
            UiElement* image = nullptr;
            const DocThumbnailRequest request{DocThumb_pageGiven, 0, page, {15, 0, 4, 4, 40, 60}};
            if (DocumentSet_pageThumbnail(s.app->skin, s.app->documents->set, &request, &image) != Err_none)
                return false;
            UiElement_release(&image);
        }
        return true;
    });
}

}  // namespace

// Each page of a three-page document has its own picture, within the size
// rule; without the page flag the current page's; a page past the last one
// is reported as missing whatever fallback is asked for; the frame flag
// draws a black edge around the picture.
TEST(DocumentViewApp, PagePicturesOfAThreePageDocument)
{
    SteppedApp s(k_threePages);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    ASSERT_TRUE(threePictures(s));
    const std::uint16_t colours[3] = {k_red, k_green, k_blue};
    for (std::int32_t page = 0; page < 3; ++page) {
        UiElement* image = nullptr;
        ASSERT_EQ(picture(s, DocThumb_pageGiven, page, &image), Err_none);
        std::int32_t w = 0, h = 0;
        pictureSize(image, &w, &h);
        EXPECT_TRUE(w >= 4 && w <= 40 && h >= 4 && h <= 60) << w << " x " << h;
        EXPECT_EQ(h * 2, w * 3) << "the page's proportions, 200 x 300";  // 40 x 60
        EXPECT_EQ(picturePixel(image, w / 2, h / 2), colours[page]) << "page " << page;
        UiElement_release(&image);
    }

    UiElement* image = nullptr;
    ASSERT_EQ(picture(s, 0, 2, &image), Err_none);  // the page index is ignored: the view is on page 1
    EXPECT_EQ(picturePixel(image, 20, 30), k_red);
    UiElement_release(&image);

    EXPECT_EQ(picture(s, DocThumb_pageGiven | DocThumb_blankPage | DocThumb_typeIcon, 3, &image), Err_pageNotFound);
    EXPECT_EQ(image, nullptr);

    ASSERT_EQ(picture(s, DocThumb_pageGiven | DocThumb_frame, 1, &image), Err_none);
    std::int32_t w = 0, h = 0;
    pictureSize(image, &w, &h);
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, 0}, {0, h / 2}})
        EXPECT_EQ(picturePixel(image, x, y), 0) << x << ", " << y;
    EXPECT_EQ(picturePixel(image, 1, 1), k_green);
    EXPECT_EQ(picturePixel(image, w / 2, h / 2), k_green);
    UiElement_release(&image);

    App_lock(s.app);
    const DocThumbnailRequest request{0, 0, 0, {15, 0, 4, 4, 40, 60}};
    EXPECT_EQ(DocumentSet_pageThumbnail(nullptr, s.app->documents->set, &request, &image), Err_appNull);
    EXPECT_EQ(DocumentSet_pageThumbnail(s.app->skin, nullptr, &request, &image), Err_appNull);
    EXPECT_EQ(DocumentSet_pageThumbnail(s.app->skin, s.app->documents->set, nullptr, &image), Err_appNull);
    EXPECT_EQ(DocumentSet_pageThumbnail(s.app->skin, s.app->documents->set, &request, nullptr), Err_appNull);
    App_unlock(s.app);
    EXPECT_EQ(image, nullptr);

    // Out of memory at any allocation: an error and no picture, or a
    // picture all the same; nothing is left behind either way.
    s.settle();
    for (std::uint32_t flags : {DocThumb_pageGiven | DocThumb_frame, DocThumb_pageGiven | DocThumb_blankPage}) {
        const long runs = AllocFailure_loop(
            [&] {
                UiElement* made = nullptr;
                const ErrorNumber err = picture(s, flags, 2, &made);
                EXPECT_EQ(made == nullptr, err != Err_none);
                UiElement_release(&made);
                return err;
            },
            [](const AllocFailureStep& step) {
                if (step.injected && step.error != Err_none) {
                    EXPECT_EQ(step.blocksAfter, step.blocksBefore) << "run " << step.n;
                }
            });
        EXPECT_GT(runs, 0);
    }
}

// When a document of several pages has settled, the view says which page
// it shows and how many there are; a one-page document says nothing.
TEST(DocumentViewApp, ASettledDocumentOfSeveralPagesShowsThePageIndicator)
{
    SteppedApp s(k_threePages);
    ASSERT_TRUE(s.ok);
    DocumentViewPane* pane = s.app->documents->pane;
    EXPECT_TRUE(s.until([&] { return std::u16string(pane->pageIndicator) == u"Page 1/3"; }));
    // Its popup sits 8 pixels in from the pane's top right corner, on top
    // of everything, until its second is up.
    App_lock(s.app);
    ASSERT_NE(pane->pageIndicatorPopup, nullptr);
    GfxRect box{};
    UiElement_bounds(pane->pageIndicatorPopup, &box);
    std::int32_t px = 0, py = 0;
    UiElement_absolutePosition(pane->pageIndicatorPopup, &px, &py);
    EXPECT_EQ(px + (box.x1 - box.x0), pane->width - 8);
    EXPECT_EQ(py, 8);
    EXPECT_GT(box.x1 - box.x0, 16);
    App_unlock(s.app);
    EXPECT_TRUE(s.until([&] { return pane->pageIndicatorPopup == nullptr && pane->pageIndicator[0] == 0; }));
    SteppedApp one(k_page);
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(one.displayed());
    one.settle();
    App_lock(one.app);
    EXPECT_EQ(one.app->documents->pane->pageIndicator[0], 0);
    App_unlock(one.app);
}

// A document without pages: without fallback its error; the type icon of
// its URL (the unknown-type icon for an unknown extension); a white picture
// of the rule's largest box, a square of its one maximum, or an error when
// the rule has none.
TEST(DocumentViewApp, ADocumentWithoutPagesGivesItsTypeIconOrABlankPage)
{
    struct Case {
        const char* file;
        std::int32_t icon;
    };
    for (const Case& c : {Case{"testdata/app/missing.doc", 63}, Case{"testdata/app/missing.pdf", 61},
                          Case{"testdata/app/missing.xyz", 69}}) {
        SCOPED_TRACE(c.file);
        SteppedApp s(c.file);
        ASSERT_TRUE(s.ok);
        s.settle();
        App_lock(s.app);
        const bool empty = DocumentSet_getDocument(s.app->documents->set, 0) != nullptr &&
                           DocumentSet_getPageCount(s.app->documents->set, 0) == 0;
        App_unlock(s.app);
        ASSERT_TRUE(empty);

        UiElement* image = nullptr;
        EXPECT_EQ(picture(s, 0, 0, &image), Err_appNoPage);
        EXPECT_EQ(image, nullptr);
        ASSERT_EQ(picture(s, DocThumb_typeIcon, 0, &image), Err_none);
        GfxBitmap* colour = nullptr;
        UiImage_getBitmaps(UiImageElement_image(image), &colour, nullptr);
        EXPECT_EQ(colour, s.app->skin->slots[c.icon].colour);  // the skin's own picture, shared
        UiElement_release(&image);
        // Framed: a copy of the icon with a black edge; the skin's picture stays.
        ASSERT_EQ(picture(s, DocThumb_typeIcon | DocThumb_frame, 0, &image), Err_none);
        UiImage_getBitmaps(UiImageElement_image(image), &colour, nullptr);
        EXPECT_NE(colour, s.app->skin->slots[c.icon].colour);
        EXPECT_EQ(picturePixel(image, 0, 0), 0);
        UiElement_release(&image);

        std::int32_t w = 0, h = 0;
        ASSERT_EQ(picture(s, DocThumb_blankPage, 0, &image, {15, 0, 4, 4, 64, 72}), Err_none);
        pictureSize(image, &w, &h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 72);
        EXPECT_EQ(picturePixel(image, 10, 10), 0xFFFF);
        UiElement_release(&image);
        ASSERT_EQ(picture(s, DocThumb_blankPage, 0, &image, {UiSizeRule_maxHeight, 0, 0, 0, 0, 50}), Err_none);
        pictureSize(image, &w, &h);
        EXPECT_EQ(w, 50);
        EXPECT_EQ(h, 50);
        UiElement_release(&image);
        EXPECT_EQ(picture(s, DocThumb_blankPage, 0, &image, {0, 0, 0, 0, 0, 0}), Err_appNoPicture);
        EXPECT_EQ(image, nullptr);
        AllocFailure_loop(
            [&] {
                UiElement* made = nullptr;
                const ErrorNumber err = picture(s, DocThumb_typeIcon | DocThumb_frame, 0, &made);
                EXPECT_EQ(made == nullptr, err != Err_none);
                UiElement_release(&made);
                return err;
            },
            [](const AllocFailureStep& step) {
                if (step.injected && step.error != Err_none) {
                    EXPECT_EQ(step.blocksAfter, step.blocksBefore) << "run " << step.n;
                }
            });
    }
}

// The history keeps a framed picture of the first page once the display
// manager has drawn it; a bookmark of the document gets one too.
TEST(DocumentViewApp, HistoryAndBookmarksKeepThePagePicture)
{
    SteppedApp s(k_threePages);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    ASSERT_TRUE(threePictures(s));
    const auto redFramed = [&](BookmarkEntry* e) {
        UiElement* t = e != nullptr ? BookmarkEntry_thumbnail(e) : nullptr;
        if (t == nullptr)
            return false;
        std::int32_t w = 0, h = 0;
        pictureSize(t, &w, &h);
        return w > 2 && h > 2 && picturePixel(t, 0, 0) == 0 && picturePixel(t, w / 2, h / 2) == k_red;
    };
    EXPECT_TRUE(s.until([&] {
        BookmarkEntry* e =
            BookmarkList_entryByUrl(s.app->lists->history, DocumentSet_getUrl(s.app->documents->set, 0));
        const bool framed = redFramed(e);
        BookmarkEntry_release(&e);
        return framed;
    }));
    App_lock(s.app);
    ASSERT_EQ(App_addBookmark(s.app, u"three pages", 0), Err_none);
    BookmarkEntry* e = BookmarkList_entryByUrl(s.app->lists->bookmarks, DocumentSet_getUrl(s.app->documents->set, 0));
    EXPECT_TRUE(redFramed(e));
    // Saving the list writes the picture to its file (through the bitmap
    // saver the application gives the skin), which clears its mark.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->thumbnailDirty, 1u);
    EXPECT_EQ(BookmarkList_save(s.app, s.app->lists->bookmarks), Err_none);
    EXPECT_EQ(e->thumbnailDirty, 0u);
    BookmarkEntry_release(&e);
    App_unlock(s.app);
}

// The page navigator's strip shows each page's picture (the neighbours
// smaller), the view's rectangle over the current page's, and a drag over
// it moves the view so that the page point under the pen comes to the
// middle of the screen.
TEST(DocumentViewApp, TheNavigatorShowsThePagesAndADragOverThePageMovesTheView)
{
    SteppedApp s(k_threePages);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    ASSERT_TRUE(threePictures(s));
    App_lock(s.app);
    UiElement* parent = UiElement_create(s.app->engine, nullptr, 0, 0);
    ASSERT_NE(parent, nullptr);
    PageNavigator* nav = nullptr;
    const PageNavigatorSetup setup{0, 0, 0, 0, 0, s.app->screenWidth, 80};
    ASSERT_EQ(PageNavigator_create(s.app, &nav, parent, &setup), Err_none);
    ASSERT_EQ(nav->firstShown, 0);
    const std::uint16_t colours[3] = {k_red, k_green, k_blue};
    std::int32_t bigW = 0;
    for (std::int32_t page = 0; page < 3; ++page) {
        UiElement* t = nav->thumbnails[page];
        ASSERT_NE(t, nullptr) << "page " << page;
        std::int32_t w = 0, h = 0, sx = 0, sy = 0;
        UiImage_getGeometry(UiImageElement_image(t), &w, &h, &sx, &sy);
        EXPECT_LE(h, nav->bigHeight);
        EXPECT_EQ(picturePixel(t, w / 2, h / 2), colours[page]);
        EXPECT_EQ(sx, page == 0 ? 0x10000 : 40000);
        if (page == 0)
            bigW = w;
    }
    EXPECT_EQ(PageNavigator_tick(nav, 1, 40), 0);
    ASSERT_NE(nav->viewOverlay, nullptr);
    // The whole page is on the screen (fitted): the rectangle covers the picture.
    EXPECT_EQ(nav->overlayWidth, bigW);

    Seen seen;
    DocumentSet* set = s.app->documents->set;
    set->observer = record;
    set->observerData = &seen;
    DocumentSet_markDisplayed(set);
    // The picture's top-left corner under the pen: the page's top-left
    // corner goes to the middle of the screen.
    std::int32_t x = 0, y = 0;
    UiElement_geometry(nav->thumbnails[0], &x, &y, nullptr, nullptr, nullptr, nullptr);
    std::int32_t vx = 0, vy = 0;
    DocumentSet_getViewOffset(set, 0, &vx, &vy, 0);
    nav->control.pen(&nav->control, PenPhase_down, x + 1, y + 1, 0, 0, 0);
    nav->control.pen(&nav->control, PenPhase_move, x, y, 0, 0, 0);
    ASSERT_EQ(seen.requests.size(), 1u);
    EXPECT_EQ(seen.requests[0].kind, DocSetRequest_pan);
    EXPECT_EQ(seen.requests[0].a, s.app->screenWidth / 2 - vx);
    EXPECT_EQ(seen.requests[0].b, -(s.app->screenHeight / 2 - vy));  // y upward
    nav->control.pen(&nav->control, PenPhase_up, x, y, 0, 0, 0);
    ASSERT_EQ(seen.requests.size(), 2u);
    EXPECT_EQ(seen.requests[1].mode, DocumentSet_updateMode(DocRequest_final));
    set->observer = nullptr;
    PageNavigator_release(&nav);
    UiElement_release(&parent);
    App_unlock(s.app);
}

// The Previous document button of the chrome shows the previous page's
// picture and opens it at once as a document request (with a pending load
// of its own), stepping the back-forward list back.
TEST(DocumentViewApp, ThePreviousDocumentButtonGoesBack)
{
    SteppedApp s(k_threePages);
    ASSERT_TRUE(s.ok);
    ASSERT_TRUE(s.displayed());
    const auto frontIs = [&](const char* name) {
        const Url* url = DocumentSet_getUrl(s.app->documents->set, 0);
        char* text = url != nullptr ? Url_toUtf8(url, 31) : nullptr;
        const bool there = text != nullptr && std::string(text).find(name) != std::string::npos;
        Heap_free(text);
        return there;
    };
    const std::string page = std::filesystem::absolute(k_page).string();
    App_lock(s.app);
    // The page's file URL (a bare path is no address the stream layer serves).
    char16_t* urlText = App_localPathToUrl(std::u16string(page.begin(), page.end()).c_str(), App_rootHome);
    Url* url = urlText != nullptr ? Url_create(urlText) : nullptr;
    Heap_free(urlText);
    ASSERT_NE(url, nullptr);
    (void)App_openRequest(s.app, url, NodeRef_constant(NodeRef_topLevel), 1, nullptr, nullptr);
    App_unlock(s.app);
    ASSERT_TRUE(s.until([&] { return frontIs("steps/page.html"); }));
    s.settle();

    App_lock(s.app);
    UiElement* bar = UiElement_create(s.app->engine, nullptr, 0, 0);
    UiElement* slider = UiElement_create(s.app->engine, nullptr, 0, 0);
    ASSERT_TRUE(bar != nullptr && slider != nullptr);
    DocumentViewChrome_layout(s.app, bar, slider, s.app->screenWidth, 56);
    DocumentViewChrome_refreshDocumentButtons(s.app, 1);
    DocumentViewChrome* chrome = s.app->documents->chrome;
    ASSERT_NE(chrome, nullptr);
    EXPECT_EQ(chrome->nextButton, nullptr);  // nothing after the page on show
    UiButton* previous = chrome->previousButton;
    ASSERT_NE(previous, nullptr);
    previous->onClick(&previous->control, previous->clickArg, 0);
    // Opened at once as a document request, with its pending load.
    EXPECT_TRUE(frontIs("three-pages.pdf"));
    EXPECT_NE(PendingLoad_find(AppDocuments_front(s.app), &s.app->documents->pending), nullptr);
    DocumentViewChrome_destroyPanelControls(s.app);
    UiElement_release(&bar);
    UiElement_release(&slider);
    App_unlock(s.app);
    EXPECT_TRUE(s.until([&] { return frontIs("three-pages.pdf"); }));
    App_lock(s.app);
    BookmarkEntry* next = BackForward_next(s.app->lists->backForward);
    EXPECT_NE(next, nullptr);  // the page left is ahead now
    BookmarkEntry_release(&next);
    App_unlock(s.app);
}
