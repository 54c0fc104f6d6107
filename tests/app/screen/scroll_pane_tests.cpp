// The scroll pane: clamping of content narrower and wider than the view,
// the background's two-thirds parallax, a flick that glides and slows on
// the application's fake clock (and stops dead when slow or when kinetic
// scrolling is off), and key navigation between rows with the edge
// callback.
#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "app/app_settings.h"
#include "app/controls/scroll_pane.h"
#include "app/pen_input.h"
#include "app/ui/ui_skin.h"
#include "platform/heap.h"
#include "tests/app/screen/screen_test_support.h"

namespace {

class ScrollPaneTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        addDisplays({{480, 640, true, 0}});
        makeScreen(false);
        ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
        app->skin = skin;
        if (app->settings == nullptr) {
            app->settings = AppSettings_create();
            ownSettings = true;
        }
        app->settings->UserFlags |= 0x200;  // kinetic scrolling
    }
    void TearDown() override
    {
        if (ownSettings) {
            AppSettings_free(app->settings);
            app->settings = nullptr;
        }
        ScreenTest::TearDown();
    }
    ScrollPane* makePane(std::int32_t contentWidth, std::int32_t contentHeight)
    {
        ScrollPaneSetup setup{ScrollPaneFlag_scrollable, 0, 34, 200, 300, 0, 0, 1, 0, 0, contentWidth, contentHeight, 0};
        ScrollPane* pane = ScrollPane_create(app, root, &setup);
        EXPECT_NE(pane, nullptr);
        if (pane != nullptr)
            UiControl_dropNodeRef(&pane->control);
        return pane;
    }
    UiControl* item()
    {
        auto* c = static_cast<UiControl*>(Heap_calloc(1, sizeof(UiControl)));
        EXPECT_EQ(UiControl_init(app, c, [](UiControl* d) { Heap_free(d); }, nullptr, nullptr, 0, 0), 0u);
        return c;
    }
    static void scrollTo(ScrollPane* pane, std::int32_t x, std::int32_t y)
    {
        ScrollPaneSetup setup{};
        setup.scrollX = x;
        setup.scrollY = y;
        ScrollPane_apply(pane, 2, &setup);
    }

    bool ownSettings = false;
};

TEST_F(ScrollPaneTest, ClampingKeepsTheContentInView)
{
    struct Case {
        const char* id;
        std::int32_t contentWidth, contentHeight;
        std::int32_t inX, inY, outX, outY;
    };
    const Case cases[] = {
        {"narrow: below the low end settles there", 120, 100, -50, -10, 80, 200},
        {"narrow: between the two ends settles at the low one", 120, 100, 40, 150, 80, 200},
        {"narrow: at or above it settles at the top", 120, 100, 80, 250, 0, 0},
        {"wide: within the range stays", 500, 1000, -100, -400, -100, -400},
        {"wide: past the start", 500, 1000, 30, 5, 0, 0},
        {"wide: past the end", 500, 1000, -900, -2000, -300, -700},
    };
    for (const Case& c : cases) {
        ScrollPane* pane = makePane(c.contentWidth, c.contentHeight);
        ASSERT_NE(pane, nullptr);
        scrollTo(pane, c.inX, c.inY);
        EXPECT_EQ(ScrollPane_scrollXPixels(pane), c.outX) << c.id;
        EXPECT_EQ(ScrollPane_scrollYPixels(pane), c.outY) << c.id;
        UiControl* control = &pane->control;
        UiControl_release(&control);
    }
}

TEST_F(ScrollPaneTest, TheBackgroundMovesTwoThirdsAndRepeats)
{
    struct Row {
        std::int32_t p, t, offset;
    };
    const Row rows[] = {{0, 32, 0}, {3, 32, 2}, {48, 32, 0}, {-3, 32, 29}, {-48, 32, 31}, {-51, 32, 29}, {7, 0, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(ScrollPane_backgroundOffset(r.p, r.t), r.offset) << r.p << " in " << r.t;
    // Every 3 pixels of content move the background 2, wrapping at the tile.
    for (std::int32_t p = -300; p < -3; p += 3) {
        const std::int32_t a = ScrollPane_backgroundOffset(p, 32), b = ScrollPane_backgroundOffset(p + 3, 32);
        EXPECT_EQ((b - a + 32) % 32, 2) << p;
    }
}

// A flick of 2 pixels per ms upward: the content glides on at that speed,
// loses 5 % of it every 40 ms and stops after 800 ms.
TEST_F(ScrollPaneTest, AFlickGlidesAndSlowsOnTheFrameClock)
{
    ScrollPane* pane = makePane(200, 20000);
    ASSERT_NE(pane, nullptr);
    UiControl* control = &pane->control;
    setTime(1000);
    ScrollPane_onPen(control, PenPhase_down, 100, 290, 1, 0, 0);
    for (int i = 1; i <= 5; ++i) {
        setTime(1000 + 10 * i);
        ScrollPane_onPen(control, PenPhase_move, 100, 290 - 20 * i, 1, 0, 0);
    }
    EXPECT_EQ(ScrollPane_scrollYPixels(pane), -100);
    ScrollPane_onPen(control, PenPhase_up, 100, 190, 1, 0, 0);
    ASSERT_GT(pane->speed, 0);
    EXPECT_NEAR(pane->speed / 65536.0, 2.0, 0.01);
    EXPECT_NEAR(pane->velocityY / 65536.0, -1.0, 0.01);
    std::vector<std::int32_t> steps;
    std::int32_t last = ScrollPane_scrollYPixels(pane);
    int frames = 0;
    while (ScrollPane_tick(pane, 1, 40) != 0 && frames < 100) {
        ++frames;
        steps.push_back(last - ScrollPane_scrollYPixels(pane));
        last = ScrollPane_scrollYPixels(pane);
    }
    // 20 frames of 40 ms; the loss per frame is rounded down, so a remainder
    // of speed is used up by a 21st.
    EXPECT_EQ(frames, 20);
    ASSERT_GE(steps.size(), 3u);
    EXPECT_NEAR(steps[0], 80, 1);  // 2 px/ms for 40 ms
    EXPECT_NEAR(steps[1], 76, 1);  // then 5 % slower each frame
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_LT(steps[i], steps[i - 1]);
    EXPECT_EQ(pane->speed, 0);

    // A new pen-down stops a glide at once.
    ScrollPane_onPen(control, PenPhase_down, 100, 290, 1, 0, 0);
    for (int i = 1; i <= 5; ++i) {
        setTime(2000 + 10 * i);
        ScrollPane_onPen(control, PenPhase_move, 100, 290 - 20 * i, 1, 0, 0);
    }
    ScrollPane_onPen(control, PenPhase_up, 100, 190, 1, 0, 0);
    ASSERT_NE(pane->speed, 0);
    ScrollPane_onPen(control, PenPhase_down, 100, 190, 1, 0, 0);
    EXPECT_EQ(pane->speed, 0);
    ScrollPane_onPen(control, PenPhase_up, 100, 190, 1, 0, 0);
    UiControl_release(&control);
}

TEST_F(ScrollPaneTest, SlowFlicksAndTheKineticFlagOffStopDead)
{
    struct Case {
        const char* id;
        std::int32_t stepPixels;  // per 10 ms
        bool kinetic;
    };
    const Case cases[] = {{"slower than 0.1 px/ms", 0, true}, {"kinetic scrolling off", 20, false}};
    for (const Case& c : cases) {
        ScrollPane* pane = makePane(200, 20000);
        ASSERT_NE(pane, nullptr);
        if (c.kinetic)
            app->settings->UserFlags |= 0x200;
        else
            app->settings->UserFlags &= ~0x200u;
        UiControl* control = &pane->control;
        setTime(5000);
        ScrollPane_onPen(control, PenPhase_down, 100, 290, 1, 0, 0);
        for (int i = 1; i <= 5; ++i) {
            setTime(5000 + 10 * i);
            ScrollPane_onPen(control, PenPhase_move, 100, 290 - c.stepPixels * i, 1, 0, 0);
        }
        ScrollPane_onPen(control, PenPhase_up, 100, 290 - c.stepPixels * 5, 1, 0, 0);
        EXPECT_EQ(pane->speed, 0) << c.id;
        EXPECT_EQ(ScrollPane_tick(pane, 1, 40), 0) << c.id;
        UiControl_release(&control);
    }
}

struct EdgeLog {
    std::vector<std::int32_t> directions;
    std::int32_t answer = 0;
};

std::int32_t onEdge(void* arg, std::int32_t direction)
{
    auto* log = static_cast<EdgeLog*>(arg);
    log->directions.push_back(direction);
    return log->answer;
}

// Six rows of one item each (and a second item in row 0): down moves a row,
// page down four rows or as far as there are, right past the last item asks
// the edge callback, whose 0 keeps the focus; keys do nothing while gliding.
TEST_F(ScrollPaneTest, KeysMoveTheFocusByRows)
{
    ScrollPane* pane = makePane(200, 1000);
    ASSERT_NE(pane, nullptr);
    EdgeLog edge;
    ScrollPane_setEdgeCallback(pane, onEdge, &edge);
    std::vector<UiControl*> items;
    for (int row = 5; row >= 0; --row) {  // added out of order: the rows sort them
        UiControl* c = item();
        ASSERT_EQ(ScrollPane_addItem(pane, c, 20, 10 + 100 * row), 0u);
        items.insert(items.begin(), c);
    }
    UiControl* side = item();
    ASSERT_EQ(ScrollPane_addItem(pane, side, 120, 10), 0u);
    const std::uint32_t press = KeyFlag_pressed;
    auto focused = [&] {
        UiControl* f = ScrollPane_focusedControl(pane);
        if (f == side)
            return 100;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == f)
                return static_cast<int>(i);
        return -1;
    };
    ScrollPane_onKey(&pane->control, press | KeyFlag_down);  // no focus yet: the first shown item
    EXPECT_EQ(focused(), 0);
    ScrollPane_onKey(&pane->control, press | KeyFlag_right);  // the next in row order
    EXPECT_EQ(focused(), 100);
    ScrollPane_onKey(&pane->control, press | KeyFlag_down);  // the nearest in the row below
    EXPECT_EQ(focused(), 1);
    ScrollPane_onKey(&pane->control, press | KeyFlag_pageDown);
    EXPECT_EQ(focused(), 5);
    EXPECT_LE(ScrollPane_scrollYPixels(pane), -(510 - 300 + 12));  // scrolled into view
    ScrollPane_onKey(&pane->control, press | KeyFlag_pageDown);  // no row below: stays
    EXPECT_EQ(focused(), 5);
    ScrollPane_onKey(&pane->control, press | KeyFlag_pageUp);
    EXPECT_EQ(focused(), 1);
    // Right from the last item asks the edge with 3; 0 keeps the focus.
    ScrollPane_onKey(&pane->control, press | KeyFlag_pageDown);
    ScrollPane_onKey(&pane->control, press | KeyFlag_right);
    EXPECT_EQ(edge.directions, std::vector<std::int32_t>{3});
    EXPECT_EQ(focused(), 5);
    edge.answer = 1;
    ScrollPane_onKey(&pane->control, press | KeyFlag_down);
    EXPECT_EQ(edge.directions, (std::vector<std::int32_t>{3, 1}));
    EXPECT_EQ(focused(), -1);
    // While gliding the keys do nothing.
    ScrollPane_onKey(&pane->control, press | KeyFlag_down);
    ASSERT_GE(focused(), 0);
    const int before = focused();
    pane->speed = 65536;
    pane->deceleration = 3276;
    ScrollPane_onKey(&pane->control, press | KeyFlag_up);
    EXPECT_EQ(focused(), before);
    // Without the pressed bit nothing happens either.
    pane->speed = 0;
    ScrollPane_onKey(&pane->control, KeyFlag_up);
    EXPECT_EQ(focused(), before);
    UiControl* control = &pane->control;
    UiControl_release(&control);
}

}  // namespace
