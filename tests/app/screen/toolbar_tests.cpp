// The toolbar and its pieces over an off-screen display: the radial menu's
// free arc and item angles, its opening, folding and choices on counted
// frames; the panel's auto-hide on an injected clock; the loading frames;
// the zoom slider's scale; the page navigator's glide; the message box;
// goldens of the corner, an open menu and the navigator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/controls/ui_button.h"
#include "app/controls/ui_scrollbar.h"
#include "app/doc_chrome.h"
#include "app/message_box.h"
#include "app/page_navigator.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "app/radial_menu.h"
#include "app/toolbar.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "platform/heap.h"
#include "tests/app/screen/screen_test_support.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/golden.h"

namespace {

// Tests the toolbar in two stages: plain calculations called with hand-made inputs, then live
// controls built on a 480 x 640 display. The live tests share the ToolbarTest fixture, which owns
// the document records, the menu and the navigator and takes them down in order of dependence.
// Nothing waits for real time: frame() moves the clock by 40 ms per tick and runs the scene and
// toolbar steps, while Toolbar_timer is called by hand and takes effect at the next frame.
// Callbacks report through globals that are compared after each action.
constexpr double k_pi = 3.14159;

// ---- The free arc and the item angles (no display needed) ----

struct ArcCase {
    // Becomes the last part of the test's name through the lambda below, so it must be unique and
    // made only of letters, digits and underscores.
    const char* id;
    std::int32_t cx, cy;
    // Expected angles in radians, with 0 pointing up and growing clockwise. The start may be
    // greater than the end; the arc then runs through 0.
    double start, end;
};

// A 480 x 640 screen, radius 131, hub half-width 16, margin 4: D = 151.
const RadialMenuArcInput k_screen{480, 640, 131, 16, 4};

class ArcTest : public testing::TestWithParam<ArcCase> {};

TEST_P(ArcTest, FreeArc)
{
    const ArcCase& c = GetParam();
    // Both start at -1, which no case expects, so an output left unwritten fails even where the
    // right answer is 0.
    double s = -1, e = -1;
    RadialMenu_arcAt(&k_screen, c.cx, c.cy, &s, &e);
    EXPECT_FALSE(std::isnan(s));
    EXPECT_FALSE(std::isnan(e));
    EXPECT_NEAR(s, c.start, 1e-6);
    EXPECT_NEAR(e, c.end, 1e-6);
}

// The arc cosine for a centre far outside: (-300 - 20) / 131 is about -2.4, which has to be
// limited to -1 before acos.
const double k_acosMinusOne = std::acos(-1.0);
// About 1.26. The 20 is the hub half-width 16 plus the margin 4: an item at this angle from the
// edge's direction lies 40 px towards the edge, which leaves exactly those 20.
const double k_acosHalf = std::acos((60.0 - 20) / 131);  // 60 px from the edge
// The limits are multiples of the rounded k_pi: 4.712385 is 1.5 times and 6.28318 twice its value.
// With a tolerance of 1e-6 a more exact pi would fail, since 1.5 pi is really 4.712389. In
// bottomRight the start is about 4.40 and the end about 0.31, so that arc passes through 0.
INSTANTIATE_TEST_SUITE_P(
    RadialMenu, ArcTest,
    testing::Values(ArcCase{"middle", 240, 320, 0, 0},
                    ArcCase{"top", 240, 60, k_acosHalf, 6.28318 - k_acosHalf},
                    ArcCase{"topLeft", 60, 60, k_acosHalf, 4.712385 - k_acosHalf},
                    ArcCase{"bottomRight", 420, 580, k_acosHalf + k_pi, 1.570795 - k_acosHalf},
                    ArcCase{"left", 60, 320, k_acosHalf + 4.712385, 4.712385 - k_acosHalf},
                    // A centre beyond the screen's edge: the cosine would be
                    // below -1 and its arc cosine no number at all.
                    ArcCase{"offTheLeftEdge", -300, 320, k_acosMinusOne + 4.712385, 4.712385 - k_acosMinusOne},
                    ArcCase{"offTheTopLeft", -200, -200, k_acosMinusOne, 4.712385 - k_acosMinusOne}),
    [](const testing::TestParamInfo<ArcCase>& p) { return std::string(p.param.id); });

// The circle needs 151 px on both sides, 302 in all, and the screen has 280. The result is 0 and
// 0, the same pair as for a centre with room all round, so a caller can't tell the two cases apart
// by the angles.
TEST(RadialMenuGeometry, ANarrowScreenHasNoArc)
{
    const RadialMenuArcInput narrow{280, 640, 131, 16, 4};
    double s = -1, e = -1;
    RadialMenu_arcAt(&narrow, 140, 320, &s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 0);
}

TEST(RadialMenuGeometry, ItemsSpreadOverTheCircleOrTheArc)
{
    // The full circle: four items at 0, pi/2, pi and 3 pi/2 (up, right, down, left).
    const std::int32_t full[4][2] = {{0, -100}, {99, 0}, {0, 99}, {-99, 0}};
    // Start and end both 0 mean the full circle, which is divided by the number of items, so the
    // last item doesn't land on the first.
    for (std::int32_t i = 0; i < 4; ++i) {
        std::int32_t x = 0, y = 0;
        RadialMenu_itemPoint(0, 0, i, 4, 100, &x, &y);
        EXPECT_NEAR(x, full[i][0], 1) << i;
        EXPECT_NEAR(y, full[i][1], 1) << i;
    }
    // An arc from pi/2 to pi: the first and the last item at its ends.
    std::int32_t x = 0, y = 0;
    // On an arc the step is the width divided by one less than the count: here (pi - pi/2) / 2,
    // which puts item 2 exactly on the end. The 99 comes from cutting off the fraction, as the
    // rounded pi gives a sine just below 1.
    RadialMenu_itemPoint(1.570795, k_pi, 0, 3, 100, &x, &y);
    EXPECT_EQ(x, 99);
    EXPECT_EQ(y, 0);
    RadialMenu_itemPoint(1.570795, k_pi, 2, 3, 100, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 99);
}

// ---- The zoom slider's scale ----

TEST(ZoomScale, ValuesAndZoomsBothWays)
{
    ZoomScale scale{};
    ZoomScale_make(&scale);
    EXPECT_EQ(scale.low, -559);
    EXPECT_EQ(scale.high, 465);
    struct Row {
        std::int32_t zoom, value;
    };
    // Zooms are 16.16 fixed point, so 0x10000 is 1.0, 655360 is 10 and 4096 is 1/16. The values
    // are logarithmic and run against the zoom: doubling it takes off 139 and halving it adds 139.
    for (const Row& r : {Row{0x10000, 0}, Row{0x20000, -139}, Row{0x8000, 139}, Row{655360, -465}, Row{4096, 559}})
        EXPECT_EQ(ZoomScale_valueOf(&scale, r.zoom), r.value) << r.zoom;
    EXPECT_EQ(ZoomScale_zoomOf(&scale, 0), 0x10000);
    EXPECT_NEAR(ZoomScale_zoomOf(&scale, -465), 655360, 1);
    EXPECT_EQ(ZoomScale_zoomOf(&scale, 558), 4135);
    // A value and the zoom it stands for map back to it.
    for (std::int32_t v = -465; v <= 558; v += 31)
        EXPECT_NEAR(ZoomScale_valueOf(&scale, ZoomScale_zoomOf(&scale, v)), v, 1) << v;
}

// ---- The page navigator's glide ----

TEST(PageNavigatorGeometry, TheStripGlidesAQuarterPerTickAndSnaps)
{
    // Positions are pages in 16.16 fixed point. From page 3 to 4 the first tick covers a quarter
    // of 0x10000, which is 0x4000; the second a quarter of the remaining 0xC000, which is 0x3000,
    // giving 0x7000.
    std::int32_t position = 3 << 16;
    const std::int32_t target = 4 << 16;
    EXPECT_EQ(PageNavigator_glide(&position, target, 1), 1);
    EXPECT_EQ(position, (3 << 16) + 0x4000);
    EXPECT_EQ(PageNavigator_glide(&position, target, 1), 1);
    EXPECT_EQ(position, (3 << 16) + 0x7000);
    // Starts at 2 for the two calls above; the last call, which snaps and returns 0, isn't
    // counted. After 14 ticks 0.75^14, about 0.018 page, is left, still over 1/64; the fifteenth
    // gets below it.
    std::int32_t ticks = 2;
    while (PageNavigator_glide(&position, target, 1) != 0)
        ++ticks;
    EXPECT_EQ(position, target);
    EXPECT_EQ(ticks, 14);  // within 1/64 page it snaps
    std::int32_t back = 5 << 16;
    // A large tick count in one call ends on the target without overshooting, and the 0 says that
    // the glide is over.
    EXPECT_EQ(PageNavigator_glide(&back, 0, 100), 0);
    EXPECT_EQ(back, 0);
}

// The scale falls in a straight line from 0x10000 to 40000 over one page of distance, so half a
// page takes off half of 25536, which is 12768. The sign of the distance doesn't matter, and
// beyond one page the scale stays at 40000.
TEST(PageNavigatorGeometry, ScaleFallsOverOnePage)
{
    EXPECT_EQ(PageNavigator_scale(0), 0x10000);
    EXPECT_EQ(PageNavigator_scale(0x8000), 0x10000 - 12768);
    EXPECT_EQ(PageNavigator_scale(-0x8000), 0x10000 - 12768);
    EXPECT_EQ(PageNavigator_scale(0x10000), 40000);
    EXPECT_EQ(PageNavigator_scale(0x50000), 40000);
}

TEST(PageNavigatorGeometry, BoxesSitInARow)
{
    PageNavigator nav{};
    nav.areaWidth = 300;
    nav.areaHeight = nav.bigWidth = nav.bigHeight = 40;
    nav.smallWidth = nav.smallHeight = 24;
    nav.count = 14;
    nav.position = 3 << 16;
    // The current page's big box is centred in the area: 300 / 2 - 40 / 2 = 130. Its neighbours
    // follow at a gap of 4, and each further small box is 24 + 4 = 28 away.
    EXPECT_EQ(PageNavigator_boxLeft(&nav, 3), 150 - 20);
    EXPECT_EQ(PageNavigator_boxLeft(&nav, 4), 130 + 40 + 4);
    EXPECT_EQ(PageNavigator_boxLeft(&nav, 5), 174 + 28);
    EXPECT_EQ(PageNavigator_boxLeft(&nav, 2), 130 - 28);
    EXPECT_EQ(PageNavigator_boxLeft(&nav, 1), 102 - 28);
    EXPECT_EQ(PageNavigator_pageAt(&nav, 150, 10), 3);
    EXPECT_EQ(PageNavigator_pageAt(&nav, 180, 10), 4);
    EXPECT_EQ(PageNavigator_pageAt(&nav, 110, 10), 2);
    // The last argument is the page count. The same x hit page 4 above, but with 4 pages the last
    // index is 3.
    EXPECT_EQ(PageNavigator_pageAt(&nav, 180, 4), -1);  // past the last page
}

// The text has 18 characters and spaces at 3, 7 and 13; 7 is nearest to the middle at 9 and
// becomes the line break. The result is a new heap block that the caller frees, and null means
// there was no space to break at.
TEST(MessageBoxText, WrapsAtTheSpaceNearestTheMiddle)
{
    char16_t* w = MessageBox_wrapText(u"one two three four");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), u"one two\nthree four");
    Heap_free(w);
    EXPECT_EQ(MessageBox_wrapText(u"unbreakable"), nullptr);
}

// ---- On the display ----

std::vector<std::int32_t> g_actions;
// The argument is no real pointer but the item's index, packed by makeMenu, so one function can
// serve all the items and still show which one ran.
void action(void* arg)
{
    g_actions.push_back(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(arg)));
}
std::int32_t g_closes = 0;
void closed(void*)
{
    ++g_closes;
}
std::intptr_t g_promptAnswer = 0;
std::intptr_t g_promptKind = -1;
// Plays the host's side of a prompt: it notes the kind asked for and answers at once with
// g_promptAnswer. Other host codes are ignored.
std::intptr_t promptHost(std::uint32_t code, void* argument)
{
    if (code == HostCode_question) {
        auto* request = static_cast<HostPromptRequest*>(argument);
        g_promptKind = request->kind;
        request->result = g_promptAnswer;
    }
    return 0;
}

class ToolbarTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        g_actions.clear();
        g_closes = 0;
        addDisplays({{480, 640, true, 0}});
        makeScreen(false);
        ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
        app->skin = skin;
        app->currentView = app->wantedView = AppView_document;
        ASSERT_EQ(PenInput_create(app), 0u);
        // Raw heap memory with the object constructed in place, so TearDown has to call the
        // destructor itself before Heap_free. The same holds for the documents below.
        lists = static_cast<AppLists*>(Heap_calloc(1, sizeof(AppLists)));
        new (lists) AppLists();
        app->lists = lists;
        documents = static_cast<AppDocuments*>(Heap_calloc(1, sizeof(AppDocuments)));
        new (documents) AppDocuments();
        app->documents = documents;
        own(Skin_createSolidElement(skin, root, 480, 640, 0xE8E8F0));
    }
    void TearDown() override
    {
        if (app != nullptr) {
            // Users go before what they use: the navigator may sit in the toolbar's panel, and the
            // chrome hangs on the documents. These calls also run in tests that never built the
            // part or have already destroyed it, so each must accept that.
            PageNavigator_release(&navigator);
            DocumentViewChrome_destroy(app);
            if (menu != nullptr) {
                UiControl* c = &menu->control;
                UiControl_release(&c);
            }
            Toolbar_destroy(app);
            Heap_free(app->toolbar);
            app->toolbar = nullptr;
            PenInput_destroy(app);
            // Loads that a test appended are released while the list head inside the documents
            // still exists.
            PendingLoad_clear(&documents->pending);
            documents->~AppDocuments();
            Heap_free(documents);
            app->documents = nullptr;
            lists->~AppLists();
            Heap_free(lists);
            app->lists = nullptr;
        }
        ScreenTest::TearDown();
    }
    void buildToolbar()
    {
        app->toolbar = static_cast<ToolbarRecord*>(Heap_calloc(1, Toolbar_recordSize()));
        ASSERT_EQ(Toolbar_create(app), 0u);
        ASSERT_EQ(Toolbar_createPanel(app), 0u);
    }
    // One application frame of `ticks` periods: the scene's per-frame step
    // (the menu's animation) and the toolbar's steps.
    void frame(std::uint32_t ticks = 1)
    {
        // The clock moves first so that all the steps below see the new time. With 0 ticks the
        // time stands still and nothing is animated, but Toolbar_tick still handles the timer
        // calls waiting for it.
        setTime(time() + 40 * ticks);
        AppTickRecord r{ticks, 40 * ticks, 0, 2};
        UiFrame f{ticks, 40 * ticks, 0};
        UiScene_tick(app->uiRoot, &f);
        ASSERT_EQ(Toolbar_tick(app, ticks), 0u);
        Toolbar_animatePanel(app, &r);
    }
    // One pen sample, handled at once by PenInput_process. A tap therefore takes two calls, down
    // and then up.
    void pen(std::int32_t x, std::int32_t y, bool down)
    {
        PenInput_setPosition(app, x, y);
        PenInput_setButtons(app, down ? std::uint32_t{PenButton_down} : 0u);
        ASSERT_EQ(PenInput_process(app), 0u);
    }
    static bool shown(UiElement* e)
    {
        std::int32_t v = 0;
        UiNode_isVisible(UiElement_node(e), &v);
        return v != 0;
    }
    // Builds a menu with its home at (240, 600) and its open place at (240, 300). All items share
    // `action`, so a lookup by action finds the first. The default -1 for `disabled` matches no
    // index and leaves every item enabled.
    RadialMenu* makeMenu(std::int32_t count, std::int32_t disabled = -1)
    {
        std::vector<RadialMenuItemSpec> specs;
        for (std::int32_t i = 0; i < count; ++i)
            specs.push_back({14 + i % 3, u"Item", action, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)),
                             i == disabled ? 0 : 1});
        UiElement* hub = nullptr;
        EXPECT_EQ(Skin_createSlotElement(skin, &hub, ToolbarSlot_idle, 0, nullptr), 0u);
        // Puts the middle of the hub, whose half-width is 16, on the menu's own point.
        UiElement_setPosition(hub, -16, -16);
        menu = RadialMenu_create(app, root, 240, 600, 240, 300, hub, specs.data(), count);
        EXPECT_NE(menu, nullptr);
        RadialMenu_setCallbacks(menu, nullptr, closed, nullptr);
        return menu;
    }
    // Frames of the menu until it leaves state `from`; their count.
    std::int32_t runWhile(std::int32_t from, std::int32_t limit = 100)
    {
        std::int32_t n = 0;
        // The limit keeps a menu that is stuck in one state from hanging the test; the count then
        // comes back as `limit` and the checks on it or on the next state fail.
        while (menu->state == from && n < limit) {
            (void)RadialMenu_tick(menu, 1, 40);
            ++n;
        }
        return n;
    }
    void repaint() { ASSERT_EQ(AppScreen_repaint(app, 0), 0u); }

    AppLists* lists = nullptr;
    AppDocuments* documents = nullptr;
    RadialMenu* menu = nullptr;
    PageNavigator* navigator = nullptr;
};

TEST_F(ToolbarTest, TheMenuOpensGrowsFoldsAndGoesHome)
{
    makeMenu(4);
    // 480 x 640 screen: radius 240 x 560 / 1024.
    EXPECT_EQ(menu->radius, 131);
    // Called directly, without the pen input, so the test decides on which frame the highlight
    // changes.
    RadialMenu_onHighlight(&menu->control, 1, nullptr);
    EXPECT_EQ(menu->state, RadialMenu_movingOut);
    // 40 % of the way per frame: 300 px in 10 frames.
    (void)RadialMenu_tick(menu, 1, 40);
    EXPECT_EQ(menu->posY, (600 << 16) - ((2 * (300 << 16)) / 5));
    // With the tick above this makes nine frames. Each leaves 0.6 of the distance, so 300 px are
    // down to about 3, and the menu is then set exactly on its target.
    EXPECT_EQ(runWhile(RadialMenu_movingOut), 8);
    EXPECT_EQ(menu->state, RadialMenu_growing);
    EXPECT_EQ(menu->posY, 300 << 16);
    EXPECT_EQ(menu->startAngle, 0);  // the full circle in the middle
    // Stagger 0: every item grows from the first frame, halving its
    // distance to the radius each frame.
    EXPECT_EQ(runWhile(RadialMenu_growing), 7);
    EXPECT_EQ(menu->state, RadialMenu_open);
    for (RadialMenuItem* item = menu->items; item != nullptr; item = item->next) {
        EXPECT_EQ(item->radius, 131);
        EXPECT_EQ(item->button->control.state, UiControlState_normal);
    }
    // The items at the angles 0, pi/2, pi, 3 pi/2 around the hub.
    std::int32_t at[4][2];
    std::int32_t i = 0;
    for (RadialMenuItem* item = menu->items; item != nullptr; item = item->next, ++i) {
        GfxRect b{};
        UiElement_bounds(item->button->control.element, &b);
        // This is the top left corner; half the button's size is added below to get its middle,
        // which is what lies on the circle.
        UiElement_absolutePosition(item->button->control.element, &at[i][0], &at[i][1]);
        at[i][0] += (b.x1 - b.x0) / 2;
        at[i][1] += (b.y1 - b.y0) / 2;
    }
    EXPECT_NEAR(at[0][0], 240, 1);
    EXPECT_NEAR(at[0][1], 300 - 131, 1);
    EXPECT_NEAR(at[1][0], 240 + 131, 1);
    EXPECT_NEAR(at[2][1], 300 + 131, 1);
    EXPECT_NEAR(at[3][0], 240 - 131, 1);
    // Highlight off: the items fold, then the menu glides home.
    RadialMenu_onHighlight(&menu->control, 0, nullptr);
    EXPECT_EQ(menu->state, RadialMenu_shrinking);
    EXPECT_GT(runWhile(RadialMenu_shrinking), 0);
    EXPECT_EQ(menu->state, RadialMenu_movingBack);
    // The close callback has run by the time the items are folded, before the glide home starts,
    // and doesn't run again on arrival.
    EXPECT_EQ(g_closes, 1);
    for (RadialMenuItem* item = menu->items; item != nullptr; item = item->next)
        EXPECT_EQ(item->button->control.state, UiControlState_hidden);
    EXPECT_GT(runWhile(RadialMenu_movingBack), 0);
    EXPECT_EQ(menu->state, RadialMenu_closed);
    EXPECT_EQ(menu->posY, 600 << 16);
    EXPECT_EQ(RadialMenu_isActive(menu), 0);
}

TEST_F(ToolbarTest, HighlightOffWhileMovingOutGoesStraightHomeAndOnWhileFoldingRegrows)
{
    makeMenu(3);
    RadialMenu_onHighlight(&menu->control, 1, nullptr);
    (void)RadialMenu_tick(menu, 1, 40);
    RadialMenu_onHighlight(&menu->control, 0, nullptr);
    // On the way out no item has grown yet, so there is nothing to fold: the shrinking state is
    // skipped and the close callback runs at once.
    EXPECT_EQ(menu->state, RadialMenu_movingBack);
    EXPECT_EQ(g_closes, 1);
    runWhile(RadialMenu_movingBack);
    RadialMenu_onHighlight(&menu->control, 1, nullptr);
    runWhile(RadialMenu_movingOut);
    runWhile(RadialMenu_growing);
    RadialMenu_onHighlight(&menu->control, 0, nullptr);
    (void)RadialMenu_tick(menu, 1, 40);
    RadialMenu_onHighlight(&menu->control, 1, nullptr);
    // While folding, the menu is still at its open place, so it grows again from there without
    // another trip out.
    EXPECT_EQ(menu->state, RadialMenu_growing);
}

TEST_F(ToolbarTest, ChoosingAnItemRunsItsActionOnceAndFolds)
{
    makeMenu(4, 2);
    RadialMenu_onHighlight(&menu->control, 1, nullptr);
    runWhile(RadialMenu_movingOut);
    runWhile(RadialMenu_growing);
    ASSERT_EQ(menu->state, RadialMenu_open);
    // A tap on the item at the right (index 1).
    RadialMenuItem* right = menu->items->next;
    std::int32_t x = 0, y = 0;
    UiElement_absolutePosition(right->button->control.element, &x, &y);
    // Set through the pen input this time, because the tap below goes through it too and the
    // highlight must already be on this menu.
    ASSERT_EQ(PenInput_setHighlight(app, &menu->control), 0u);
    // 8 px in from the corner, so that the pen lands inside the button.
    pen(x + 8, y + 8, true);
    EXPECT_TRUE(g_actions.empty());  // a press does nothing
    pen(x + 8, y + 8, false);
    EXPECT_EQ(g_actions, std::vector<std::int32_t>{1});
    EXPECT_EQ(menu->state, RadialMenu_shrinking);
    // A disabled item is never run.
    RadialMenu_activateIndex(menu, 2);
    EXPECT_EQ(g_actions, std::vector<std::int32_t>{1});
    RadialMenu_setItemEnabled(app, menu, action, 1);  // the first item with that action
    EXPECT_EQ(RadialMenu_isItemEnabled(app, menu, action), 1);
}

TEST_F(ToolbarTest, KeysWrapAroundTheItems)
{
    makeMenu(3);
    constexpr std::uint32_t down = KeyFlag_pressed | KeyFlag_down, up = KeyFlag_pressed | KeyFlag_up;
    // The menu was never opened here: focus and choice by key don't depend on its being unfolded.
    // With an item focused, down steps to the index before and up to the one after.
    EXPECT_EQ(RadialMenu_handleKey(menu, down), 1);  // the first press focuses item 0
    EXPECT_EQ(RadialMenu_isItemFocused(menu, 0), 1);
    EXPECT_EQ(RadialMenu_handleKey(menu, down), 1);  // back from 0 to the last
    EXPECT_EQ(menu->keyIndex, 2);
    EXPECT_EQ(RadialMenu_isItemFocused(menu, 2), 1);
    EXPECT_EQ(RadialMenu_isItemFocused(menu, 0), 0);
    EXPECT_EQ(RadialMenu_handleKey(menu, up), 1);  // forward from the last to 0
    EXPECT_EQ(menu->keyIndex, 0);
    EXPECT_EQ(RadialMenu_handleKey(menu, KeyFlag_pressed | KeyFlag_action), 1);
    EXPECT_EQ(g_actions, std::vector<std::int32_t>{0});
    // The 0 means that the key wasn't used.
    EXPECT_EQ(RadialMenu_handleKey(menu, KeyFlag_pressed | KeyFlag_pageDown), 0);
}

TEST_F(ToolbarTest, ThePanelHidesItself15SecondsAfterTheLastTouch)
{
    buildToolbar();
    ToolbarRecord* t = app->toolbar;
    ASSERT_EQ(Toolbar_openMenu(app, 1, 0), 0u);
    EXPECT_EQ(t->panelState, ToolbarPanel_opening);
    // The hold is 2 while the panel is open but untouched, 1 once a touch has started the
    // countdown, and 0 when it has run out.
    EXPECT_EQ(t->panelHold, 2);
    std::int32_t n = 0;
    while (t->panelState == ToolbarPanel_opening && n++ < 50) {
        frame();
    }
    ASSERT_EQ(t->panelState, ToolbarPanel_open);
    EXPECT_EQ(t->panelY, (640 - 56) << 16);
    // A touch on the panel starts the countdown.
    pen(100, 640 - 20, true);
    pen(100, 640 - 20, false);
    frame();
    EXPECT_EQ(t->panelHold, 1);
    const std::uint32_t touched = t->holdStart;
    EXPECT_NE(touched, 0u);
    // 15 s of 100 ms timer calls with the pen up: the panel stays...
    while (time() + 100 - touched <= 15000) {
        // The loop condition looks 100 ms ahead, so its last round is at most 15000 ms after the
        // touch and the single step after the loop is the first one beyond.
        setTime(time() + 100);
        Toolbar_timer(app);
        frame(0);
    }
    EXPECT_EQ(t->panelState, ToolbarPanel_open);
    // ...and goes after more than 15 s. The timer, on the UI thread, only
    // counts its call: the application's step does the work.
    setTime(time() + 100);
    Toolbar_timer(app);
    EXPECT_EQ(t->panelHold, 1);
    EXPECT_EQ(t->timerCalls.load(), 1u);
    frame(0);
    EXPECT_EQ(t->timerCalls.load(), 0u);
    EXPECT_EQ(t->panelHold, 0);
    n = 0;
    while (t->panelState != ToolbarPanel_closed && n++ < 50)
        frame();
    EXPECT_EQ(t->panelState, ToolbarPanel_closed);
    EXPECT_FALSE(shown(t->layer));
}

// Covers both reactions to a pen outside the panel: with no touch so far it closes the panel,
// after a touch it keeps the panel open.
TEST_F(ToolbarTest, AnUntouchedPanelClosesAtThePenAndAHeldPenKeepsIt)
{
    buildToolbar();
    ToolbarRecord* t = app->toolbar;
    Toolbar_showPanel(app, 1);
    for (int i = 0; i < 20; ++i)
        frame();
    ASSERT_EQ(t->panelState, ToolbarPanel_open);
    app->penDown = 1;
    frame();
    EXPECT_EQ(t->panelState, ToolbarPanel_closing);
    app->penDown = 0;
    for (int i = 0; i < 20; ++i)
        frame();
    // Reopened and touched: a pen held down anywhere restarts the countdown.
    Toolbar_showPanel(app, 1);
    for (int i = 0; i < 20; ++i)
        frame();
    // Showing a panel that is already open counts as a touch and moves the hold from 2 to 1.
    Toolbar_showPanel(app, 1);
    EXPECT_EQ(t->panelHold, 1);
    app->penDown = 1;
    // 200 calls of 100 ms make 20 s, well past the 15 s limit, so only the restart by the held pen
    // can keep the panel open.
    for (int i = 0; i < 200; ++i) {
        setTime(time() + 100);
        Toolbar_timer(app);
        frame(0);
    }
    EXPECT_EQ(t->panelState, ToolbarPanel_open);
    EXPECT_EQ(Toolbar_isPanelShown(app), 1);
    app->penDown = 0;
}

TEST_F(ToolbarTest, LoadingFramesAlternateEvery500msAndReloadBecomesStop)
{
    buildToolbar();
    ToolbarRecord* t = app->toolbar;
    EXPECT_TRUE(shown(t->idleIcon));
    EXPECT_FALSE(shown(t->loadingIcon0));
    PendingLoad* load = nullptr;
    ASSERT_EQ(PendingLoad_create(&load, nullptr), 0u);
    PendingLoad_append(load, &documents->pending);
    load->status = PendingStatus_loading;
    // In this test 0 brings up the loading frames and the 1 further down brings back the idle
    // icon.
    Toolbar_setLoading(app, 0);
    EXPECT_FALSE(shown(t->idleIcon));
    std::vector<std::int32_t> frames;
    // Five timer calls of 100 ms make one change of frame. It starts on frame 0, so calls 5, 10,
    // 15 and 20 show 1, 0, 1, 0. The zero-tick frame is needed for each call to take effect.
    for (int call = 1; call <= 20; ++call) {
        Toolbar_timer(app);
        frame(0);
        if (call % 5 == 0)
            frames.push_back(shown(t->loadingIcon1) ? 1 : 0);
        EXPECT_NE(shown(t->loadingIcon0), shown(t->loadingIcon1));
    }
    EXPECT_EQ(frames, (std::vector<std::int32_t>{1, 0, 1, 0}));
    EXPECT_EQ(lists->toolbarStateRequest.load(), 1u);
    Toolbar_updateReloadEntry(app);
    EXPECT_EQ(t->stopShown, 1);
    // The Reload and Stop entry is the fifth in the list, so it has index 4; a change in the order
    // of the entries breaks this walk.
    RadialMenuItem* fifth = t->menu->items;
    for (int i = 0; i < 4; ++i)
        fifth = fifth->next;
    EXPECT_EQ(std::u16string(fifth->button->tooltipText), u"Stop");
    // The load ends: Reload again, the idle icon.
    load->status = PendingStatus_finished;
    // The entry follows the status of the pending loads and not the icon: it's back to Reload
    // before Toolbar_setLoading is called.
    Toolbar_updateReloadEntry(app);
    EXPECT_EQ(t->stopShown, 0);
    EXPECT_EQ(std::u16string(fifth->button->tooltipText), u"Reload current document");
    Toolbar_setLoading(app, 1);
    EXPECT_TRUE(shown(t->idleIcon));
    EXPECT_FALSE(shown(t->loadingIcon0) || shown(t->loadingIcon1));
}

TEST_F(ToolbarTest, WithoutADocumentTheFirstEntryIsADisabledReflowLayout)
{
    buildToolbar();
    EXPECT_EQ(app->toolbar->layoutEntryState, ToolbarLayout_reflowDisabled);
    EXPECT_EQ(Toolbar_isEntryEnabled(app, 1), 0);
    EXPECT_EQ(std::u16string(app->toolbar->menu->items->button->tooltipText), u"Reflow Layout");
    // Changing the view doesn't alter the entry by itself; Toolbar_updateLayoutEntry has to be
    // called afterwards. Entry numbers start at 1, so entry 1 is the head of the item list.
    app->currentView = AppView_folder;
    Toolbar_updateLayoutEntry(app);
    EXPECT_EQ(std::u16string(app->toolbar->menu->items->button->tooltipText), u"Document View");
    EXPECT_EQ(Toolbar_isEntryEnabled(app, 1), 1);
}

TEST_F(ToolbarTest, TheMessageBoxAnswersThroughTheHost)
{
    app->hostCallback = promptHost;
    std::vector<std::int32_t> answers;
    auto record = [](void* data) { static_cast<std::vector<std::int32_t>*>(data)->push_back(1); };
    for (std::int32_t kind : {MessageBoxKind_ok, MessageBoxKind_okCancel, MessageBoxKind_yesNo}) {
        MessageBox* box = MessageBox_create(app, root, kind, nullptr, u"Close document?  Memory is full.", 1, 0, 0);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(shown(box->box));
        EXPECT_EQ(box->width % 4, 0);
        MessageBox_setCallback(box, MessageBoxButton_ok, record, &answers);
        MessageBox_setCallback(box, MessageBoxButton_yes, record, &answers);
        g_promptAnswer = 1;
        MessageBox_run(app, box);
        // The host numbers its prompts differently from the boxes: ok is 0, yes/no is 1 and
        // ok/cancel is 2.
        EXPECT_EQ(g_promptKind, kind == MessageBoxKind_ok ? 0 : kind == MessageBoxKind_okCancel ? 2 : 1);
        EXPECT_EQ(MessageBox_takeResult(app, box), kind == MessageBoxKind_yesNo ? MessageBoxResult_yes
                                                                                 : MessageBoxResult_ok);
        // Taking the result also clears it, so an answer is seen once.
        EXPECT_EQ(MessageBox_takeResult(app, box), MessageBoxResult_none);
        g_promptAnswer = 0;
        MessageBox_run(app, box);
        // A refusal depends on the kind: a box with only an OK button has no button for it and
        // reports none.
        EXPECT_EQ(MessageBox_takeResult(app, box), kind == MessageBoxKind_ok       ? MessageBoxResult_none
                                                   : kind == MessageBoxKind_okCancel ? MessageBoxResult_cancel
                                                                                     : MessageBoxResult_no);
        MessageBox_destroy(app, box);
    }
    // One callback for each of the three kinds, from the accepting answer; the refusals add
    // nothing.
    EXPECT_EQ(answers.size(), 3u);
    // Wider than a narrow screen the text goes on two lines.
    app->screenWidth = 200;
    MessageBox* box = MessageBox_create(app, root, 0, nullptr, u"A message far too wide for this screen", 1, 0, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(std::u16string(box->text).find(u'\n'), std::u16string::npos);
    MessageBox_destroy(app, box);
    app->screenWidth = 480;
}

TEST_F(ToolbarTest, GoldenCornerOpenMenuAndNavigator)
{
    buildToolbar();
    repaint();
    EXPECT_TRUE(Golden_compare("toolbar-corner", toImage(display(0).bitmap), "testdata/app/screen/toolbar-corner.png",
                               {}));
    ASSERT_EQ(Toolbar_openMenu(app, 1, 0), 0u);
    // 40 frames are more than the menu and the panel need to settle, so the picture doesn't depend
    // on an animation step.
    for (int i = 0; i < 40; ++i)
        frame();
    ASSERT_EQ(app->toolbar->menu->state, RadialMenu_open);
    ASSERT_EQ(app->toolbar->panelState, ToolbarPanel_open);
    // The navigator in the panel (no document: its buttons disabled).
    const PageNavigatorSetup setup{0, 6, 0, 38, 0, 480 - 76, 56};
    // Built inside the toolbar's panel but kept in the fixture, whose TearDown releases it before
    // the toolbar goes.
    ASSERT_EQ(PageNavigator_create(app, &navigator, app->toolbar->panel, &setup), 0u);
    EXPECT_EQ(navigator->firstButton->control.state, UiControlState_disabled);
    EXPECT_EQ(navigator->lastButton->control.state, UiControlState_disabled);
    repaint();
    EXPECT_TRUE(Golden_compare("toolbar-menu", toImage(display(0).bitmap), "testdata/app/screen/toolbar-menu.png",
                               {}));
}

// While the slider is dragged the tick leaves it alone; its final value
// ends the drag.
TEST_F(ToolbarTest, TheZoomSliderIsLeftAloneWhileDragged)
{
    documents->pane = reinterpret_cast<DocumentViewPane*>(&documents->pane);  // borrowed, never used here
    ASSERT_EQ(DocumentViewChrome_create(app), 0u);
    DocumentViewChrome* c = documents->chrome;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->scale.low, -559);
    DocumentViewChrome_onSlider(app, UiScrollBar_dragStarted, 10);
    EXPECT_EQ(c->sliderDragging, 1);
    DocumentViewChrome_onSlider(app, UiScrollBar_changing, 20);
    EXPECT_EQ(c->sliderDragging, 1);
    DocumentViewChrome_onSlider(app, UiScrollBar_released, 20);
    EXPECT_EQ(c->sliderDragging, 0);
    DocumentViewChrome_destroy(app);
    EXPECT_EQ(documents->chrome, nullptr);
    // The made-up address must never be followed, so it's removed before TearDown destroys the
    // documents.
    documents->pane = nullptr;
}

TEST_F(ToolbarTest, AFailedBuildLeavesNothing)
{
    // Allocated outside the loop so that the record isn't part of the block counts. Each round
    // builds into the same record, so Toolbar_destroy has to leave it fit for another build.
    app->toolbar = static_cast<ToolbarRecord*>(Heap_calloc(1, Toolbar_recordSize()));
    const long failed = AllocFailure_loop([&]() -> ErrorNumber {
        ErrorNumber err = Toolbar_create(app);
        if (err == Err_none)
            err = Toolbar_createPanel(app);
        // Noted before the destroy, which clears the field. The check below then asks that a
        // failed build which got as far as `top` ends with it null.
        const bool built = app->toolbar->top != nullptr;
        Toolbar_destroy(app);
        EXPECT_TRUE(err == Err_none || !built || app->toolbar->top == nullptr);
        return err;
    }, [](const AllocFailureStep& step) {
        // A failure either fails the build or is absorbed (a tooltip, a
        // group); nothing stays behind either way.
        EXPECT_EQ(step.blocksAfter, step.blocksBefore) << step.n;
    });
    // Makes sure that the loop really met failures in many places; without it a build that was
    // never made to fail would pass.
    EXPECT_GT(failed, 20);
}

}  // namespace
