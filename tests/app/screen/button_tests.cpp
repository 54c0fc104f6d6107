// Push buttons driven by scripted pen strokes through the pen input, with
// the application's clock injected: press and release, the tooltip after
// a 400 ms hold (kept on the screen), a release off the button, the long
// press shared by a group, keys, state changes and configuration.
#include <gtest/gtest.h>

#include <vector>

#include "app/controls/ui_button.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "app/ui/ui_image.h"
#include "tests/app/screen/screen_test_support.h"
#include "tests/support/golden.h"

namespace {

constexpr std::int32_t kSlot = 3;  // a 32-pixel icon of the skin

struct Calls {
    std::vector<std::int32_t> clicks;  // released
    std::vector<std::pair<std::int32_t, std::uint32_t>> presses;  // code, elapsed
};

void onClick(UiControl*, void* arg, std::int32_t released)
{
    static_cast<Calls*>(arg)->clicks.push_back(released);
}

void onPress(UiControl*, void* arg, std::int32_t code, std::uint32_t elapsed)
{
    static_cast<Calls*>(arg)->presses.emplace_back(code, elapsed);
}

class ButtonTest : public ScreenTest {
protected:
    void start(std::size_t view = 0)
    {
        addDisplays({{480, 640, true, 0}, {640, 480, true, 0}});
        makeApp(view == 1 ? 1 : 0);
        makeScreen(false);
        ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
        app->skin = skin;
        ASSERT_EQ(PenInput_create(app), 0u);
        own(Skin_createSolidElement(skin, root, app->screenWidth, app->screenHeight, 0xE8E8E8));
    }
    void TearDown() override
    {
        if (app != nullptr)
            PenInput_destroy(app);
        ScreenTest::TearDown();
    }
    UiButton* button(std::int32_t x, std::int32_t y, const char16_t* tooltip = u"Go back one page")
    {
        UiButton* b = nullptr;
        EXPECT_EQ(UiButton_createFromSlot(app, &b, root, x, y, kSlot, tooltip), 0u);
        UiControl_dropNodeRef(&b->control);
        UiButton_setOnClick(b, onClick, &calls);
        UiButton_setOnPress(b, onPress, &calls);
        return b;
    }
    // One frame with the pen at (x, y), down or up.
    void frame(std::int32_t x, std::int32_t y, bool down)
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
    static GfxRect box(UiElement* e)
    {
        std::int32_t x = 0, y = 0;
        UiElement_absolutePosition(e, &x, &y);
        GfxRect r{};
        UiElement_bounds(e, &r);
        return {x, y, x + r.x1 - r.x0, y + r.y1 - r.y0};
    }
    Calls calls;
};

TEST_F(ButtonTest, AQuickTapClicksWithoutTooltip)
{
    start();
    UiButton* b = button(200, 300);
    EXPECT_EQ(b->control.width, 32);
    setTime(2000);
    frame(210, 310, true);
    EXPECT_TRUE(shown(b->focusedImage));
    EXPECT_FALSE(shown(b->normalImage));
    setTime(2390);
    frame(210, 310, true);
    frame(210, 310, false);
    EXPECT_EQ(calls.clicks, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(calls.presses, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{0, 0}, {1, 0}, {1, 390}, {2, 0}}));
    EXPECT_EQ(b->bubble, nullptr);
    EXPECT_TRUE(shown(b->normalImage));
    EXPECT_FALSE(shown(b->focusedImage));
    EXPECT_EQ(UiControl_isPressed(&b->control), 0);
}

// Held past 400 ms the tooltip shows above the button, centred; near the
// screen's edges it is kept on the screen, on both views.
TEST_F(ButtonTest, AHoldShowsTheTooltipOnTheScreen)
{
    for (std::size_t view : {0u, 1u}) {
        SCOPED_TRACE(view == 0 ? "portrait" : "landscape");
        if (view == 1) {
            TearDown();
            skin = nullptr;
            SetUp();
        }
        start(view);
        UiButton* middle = button(200, 300);
        UiButton* corner = button(app->screenWidth - 32, 0);
        for (UiButton* b : {middle, corner}) {
            setTime(5000);
            const GfxRect at = box(b->control.element);
            frame(at.x0 + 5, at.y0 + 5, true);
            setTime(5400);
            frame(at.x0 + 5, at.y0 + 5, true);
            EXPECT_EQ(b->bubble, nullptr);  // 400 ms is not past the hold time
            setTime(5401);
            frame(at.x0 + 5, at.y0 + 5, true);
            ASSERT_NE(b->bubble, nullptr);
            EXPECT_EQ(UiControl_isPressed(&b->control), 1);
            const GfxRect tip = box(b->bubble);
            const std::int32_t bw = tip.x1 - tip.x0, bh = tip.y1 - tip.y0;
            EXPECT_GT(bw, 40);
            if (b == middle) {
                EXPECT_EQ(tip.x0, 200 + (32 - bw) / 2);
                EXPECT_EQ(tip.y0, 300 - bh);
                // The bubble never takes the pen.
                std::int32_t n = 0;
                void** hits = UiScene_hitTest(scene, tip.x0 + 2, tip.y0 + 2, &n);
                EXPECT_EQ(n, 0);
                Heap_free(hits);
                if (view == 0) {
                    ASSERT_EQ(AppScreen_repaint(app, 0), 0u);
                    EXPECT_TRUE(Golden_compare("button-tooltip", toImage(display(0).bitmap),
                                               "testdata/app/screen/button-tooltip.png", {}));
                }
            } else {
                EXPECT_EQ(tip.x1, app->screenWidth);
                EXPECT_EQ(tip.y0, 0);
            }
            frame(at.x0 + 5, at.y0 + 5, false);
            EXPECT_EQ(b->bubble, nullptr);
            EXPECT_EQ(UiControl_isPressed(&b->control), 0);
        }
    }
}

TEST_F(ButtonTest, AReleaseOffTheButtonCallsNothing)
{
    start();
    UiButton* b = button(200, 300);
    frame(210, 310, true);
    calls = {};
    frame(400, 500, true);
    EXPECT_FALSE(shown(b->focusedImage));
    frame(400, 500, false);
    EXPECT_TRUE(calls.clicks.empty());
    EXPECT_TRUE(calls.presses.empty());
    EXPECT_TRUE(shown(b->normalImage));
    EXPECT_EQ(b->control.flags & UiControlFlag_focused, 0u);
}

// A mouse moves with no button pressed: resting on a button for the hold
// time (by the application's clock) shows its tooltip; moving within the
// button keeps it, moving off, leaving the window or pressing takes it
// away, and it comes again only after a new rest. A button that comes under
// the resting mouse shows it too; a button without a tooltip and a button
// released under the mouse are passed over.
TEST_F(ButtonTest, AMouseRestingOnAButtonShowsItsTooltip)
{
    start();
    UiButton* b = button(200, 300);
    UiButton* silent = button(300, 300, nullptr);
    // One frame with the mouse at (x, y), or away; 1 while a rest is timed.
    auto hover = [&](std::uint32_t ms, std::int32_t x, std::int32_t y) {
        setTime(ms);
        if (x >= 0)
            PenInput_setHover(app, 1, x, y);
        else if (x == -2)
            PenInput_setHover(app, 0, 0, 0);
        EXPECT_EQ(PenInput_process(app), 0u);
        return PenInput_hoverTick(app);
    };
    constexpr std::int32_t still = -1, away = -2;
    EXPECT_EQ(hover(1000, 210, 310), 1);
    EXPECT_EQ(hover(1399, still, 0), 1);
    EXPECT_EQ(b->bubble, nullptr);
    EXPECT_EQ(hover(1400, still, 0), 0);
    ASSERT_NE(b->bubble, nullptr);
    // Where a held pen puts it: above the button, centred.
    const GfxRect tip = box(b->bubble);
    EXPECT_EQ(tip.x0, 200 + (32 - (tip.x1 - tip.x0)) / 2);
    EXPECT_EQ(tip.y1, 300);
    EXPECT_EQ(hover(1500, 215, 312), 0);
    EXPECT_NE(b->bubble, nullptr);
    EXPECT_EQ(hover(1600, 100, 100), 0);
    EXPECT_EQ(b->bubble, nullptr);
    // A move restarts the rest.
    hover(2000, 210, 310);
    hover(2300, 212, 310);
    hover(2600, still, 0);
    EXPECT_EQ(b->bubble, nullptr);
    hover(2700, still, 0);
    EXPECT_NE(b->bubble, nullptr);
    hover(2800, away, 0);
    EXPECT_EQ(b->bubble, nullptr);
    // A press takes it away, and it stays away while the mouse rests.
    hover(3000, 210, 310);
    hover(3400, still, 0);
    ASSERT_NE(b->bubble, nullptr);
    setTime(3450);
    frame(210, 310, true);
    frame(210, 310, false);
    EXPECT_EQ(PenInput_hoverTick(app), 0);
    EXPECT_EQ(b->bubble, nullptr);
    hover(5000, still, 0);
    EXPECT_EQ(b->bubble, nullptr);
    EXPECT_EQ(hover(5100, 305, 310), 0);
    EXPECT_EQ(hover(6000, still, 0), 0);
    EXPECT_EQ(silent->bubble, nullptr);
    // A button that comes under the resting mouse (a menu opening).
    EXPECT_EQ(hover(6100, 410, 310), 0);
    UiButton* late = button(400, 300, u"Late");
    EXPECT_EQ(hover(6200, still, 0), 1);
    EXPECT_EQ(hover(6600, still, 0), 0);
    EXPECT_NE(late->bubble, nullptr);
    // The button goes while its tooltip is timed, then while shown.
    hover(7000, 210, 310);
    UiControl* c = &b->control;
    UiControl_release(&c);
    EXPECT_EQ(hover(7500, still, 0), 0);
    UiButton* again = button(200, 300);
    hover(8000, 211, 310);
    hover(8400, still, 0);
    ASSERT_NE(again->bubble, nullptr);
    c = &again->control;
    UiControl_release(&c);
    EXPECT_EQ(hover(8500, 212, 310), 0);
}

// After a long press on one member of a group, sliding onto another shows
// that one's tooltip at once.
TEST_F(ButtonTest, AGroupSharesTheLongPress)
{
    start();
    UiButton* first = button(100, 300, u"First");
    UiButton* second = button(140, 300, u"Second");
    ASSERT_EQ(UiControl_join(&first->control, &second->control), 1);
    setTime(1000);
    frame(110, 310, true);
    setTime(1500);
    frame(110, 310, true);
    ASSERT_NE(first->bubble, nullptr);
    // A steady slide (the filter passes it) onto the second.
    setTime(1510);
    for (std::int32_t x = 114; x <= 150; x += 4)
        frame(x, 310, true);
    EXPECT_EQ(app->penX, 150);
    EXPECT_EQ(first->bubble, nullptr);
    EXPECT_NE(second->bubble, nullptr);
    EXPECT_TRUE(shown(second->focusedImage));
    frame(150, 310, false);
    EXPECT_EQ(second->bubble, nullptr);
    EXPECT_EQ(UiControl_isPressed(&first->control), 0);
    // The press on the first, the release on the second (a group member
    // under the pen).
    EXPECT_EQ(calls.clicks, (std::vector<std::int32_t>{0, 1}));
    UiControl_leaveGroup(&second->control);
    EXPECT_EQ(first->control.group->count, 1);
}

TEST_F(ButtonTest, KeysStatesAndConfiguration)
{
    start();
    UiButton* b = button(200, 300);
    UiControl_sendKey(&b->control, KeyFlag_pressed | KeyFlag_action);
    UiControl_sendKey(&b->control, KeyFlag_pressed);
    EXPECT_EQ(calls.clicks, (std::vector<std::int32_t>{0, 1}));

    // A disabled button takes no pen and no keys; the same state twice
    // changes nothing the second time.
    ASSERT_EQ(UiControl_setStateSimple(app, &b->control, UiControlState_disabled), 0u);
    EXPECT_EQ(UiImageElement_image(b->normalImage)->flags & UiImageFlag_greyed, UiImageFlag_greyed);
    static int changes = 0;
    b->control.stateChange = [](UiControl*, std::int32_t, std::int32_t) -> ErrorNumber {
        ++changes;
        return Err_none;
    };
    ASSERT_EQ(UiControl_setStateSimple(app, &b->control, UiControlState_hidden), 0u);
    ASSERT_EQ(UiControl_setStateSimple(app, &b->control, UiControlState_hidden), 0u);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(shown(b->control.element));
    calls = {};
    frame(210, 310, true);
    frame(210, 310, false);
    UiControl_sendKey(&b->control, KeyFlag_pressed | KeyFlag_action);
    EXPECT_TRUE(calls.clicks.empty());

    UiButtonConfig colours{};
    colours.mask = UiButtonConfig_colours;
    colours.tooltipBackground = 0x112233;
    colours.tooltipBorder = 0x445566;
    colours.tooltipColour = 0x778899;
    UiButton_configure(b, &colours);
    EXPECT_EQ(b->tooltipBackground, 0x112233u);
    UiButtonConfig defaults{};
    defaults.mask = UiButtonConfig_colours | UiButtonConfig_position | UiButtonConfig_tooltip;
    defaults.useDefaultColours = 1;
    defaults.x = 10;
    defaults.y = 20;
    UiButton_configure(b, &defaults);
    EXPECT_EQ(defaults.tooltipBackground, 0x112233u);
    EXPECT_EQ(defaults.tooltipBorder, 0x445566u);
    EXPECT_EQ(defaults.tooltipColour, 0x778899u);
    EXPECT_EQ(b->tooltipBackground, 0xC00000u);
    EXPECT_EQ(b->tooltipBorder, 0xC0C0C0u);
    EXPECT_EQ(b->tooltipColour, 0xFFFFFFu);
    EXPECT_EQ(defaults.x, 200);
    EXPECT_EQ(b->control.x, 10);
    EXPECT_EQ(b->tooltipText, nullptr);
}

}  // namespace
