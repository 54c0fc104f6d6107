// Icons driven by scripted pen strokes: a tap selects (the frame follows at
// the next frame step), a second tap unselects, dragging off makes an icon
// idle without a call, focus from the keys selects at once, and a picture
// destroyed elsewhere leaves the icon alive.
#include <gtest/gtest.h>

#include <vector>

#include "app/controls/ui_icon.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "platform/config.h"
#include "tests/app/screen/screen_test_support.h"
#include "tests/support/golden.h"

namespace {

void recordToggle(UiControl*, void* arg, std::int32_t on)
{
    static_cast<std::vector<std::int32_t>*>(arg)->push_back(on);
}

class IconTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        addDisplays({{480, 640, true, 0}});
        makeScreen(false);
        ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
        app->skin = skin;
        ASSERT_EQ(PenInput_create(app), 0u);
        own(Skin_createSolidElement(skin, root, 480, 640, 0xFFFFFF));
    }
    void TearDown() override
    {
        if (app != nullptr)
            PenInput_destroy(app);
        ScreenTest::TearDown();
    }
    UiIcon* icon(std::int32_t x, std::int32_t y, std::int32_t owns = 1, UiElement** picture = nullptr)
    {
        UiElement* image = nullptr;
        EXPECT_EQ(Skin_createSlotElement(skin, &image, 3, 0, nullptr), 0u);
        if (picture != nullptr)
            *picture = image;
        UiIcon* i = UiIcon_create(app, root, image, owns, x, y);
        EXPECT_NE(i, nullptr);
        UiControl_dropNodeRef(&i->control);
        UiIcon_setOnToggle(i, recordToggle, &toggles);
        return i;
    }
    void frame(std::int32_t x, std::int32_t y, bool down)
    {
        PenInput_setPosition(app, x, y);
        PenInput_setButtons(app, down ? std::uint32_t{PenButton_down} : 0u);
        ASSERT_EQ(PenInput_process(app), 0u);
    }
    void step()
    {
        UiFrame f{1, 40, 0};
        UiScene_tick(scene, &f);
    }
    std::vector<std::int32_t> toggles;
};

TEST_F(IconTest, TapsSelectAndUnselect)
{
    UiIcon* i = icon(100, 100);
    EXPECT_EQ(i->control.width, 32);
    frame(110, 110, true);
    EXPECT_EQ(i->state, UiIcon_armed);  // by the move phase of the down's frame
    frame(110, 110, false);
    EXPECT_EQ(i->state, UiIcon_selected);
    EXPECT_EQ(toggles, std::vector<std::int32_t>{1});
    EXPECT_EQ(i->frame, nullptr);
    step();
    ASSERT_NE(i->frame, nullptr);
    std::int32_t fx = 0, fy = 0;
    UiElement_absolutePosition(i->frame, &fx, &fy);
    EXPECT_EQ(fx, 98);
    EXPECT_EQ(fy, 98);
    ASSERT_EQ(UiIcon_setShadow(i, 4), 0u);
    ASSERT_EQ(AppScreen_repaint(app, 0), 0u);
    EXPECT_TRUE(Golden_compare("icon-selected", toImage(display(0).bitmap), "testdata/app/screen/icon-selected.png",
                               {}));

    // A second tap: the selected icon stays so while the pen is on it, is
    // unselected at the release, and loses its frame at the next step.
    frame(112, 112, true);
    EXPECT_EQ(i->state, UiIcon_selected);
    frame(112, 112, false);
    EXPECT_EQ(toggles, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(i->state, UiIcon_idle);
    step();
    EXPECT_EQ(i->frame, nullptr);
}

TEST_F(IconTest, DraggingOffMakesItIdleWithoutACall)
{
    UiIcon* i = icon(100, 100);
    frame(110, 110, true);
    frame(110, 110, false);
    step();
    toggles.clear();
    frame(110, 110, true);
    frame(300, 300, true);
    EXPECT_EQ(i->state, UiIcon_idle);
    EXPECT_EQ(i->control.flags & UiControlFlag_focused, 0u);
    frame(300, 300, false);
    EXPECT_TRUE(toggles.empty());
    step();
    EXPECT_EQ(i->frame, nullptr);
}

TEST_F(IconTest, FocusFromTheKeysShowsTheFrameAtOnce)
{
    UiIcon* i = icon(100, 100);
    ASSERT_EQ(UiControl_setFocus(&i->control, 1), 0u);
    EXPECT_EQ(i->state, UiIcon_selected);
    EXPECT_NE(i->frame, nullptr);
    UiControl_sendKey(&i->control, KeyFlag_pressed | KeyFlag_action);
    EXPECT_EQ(toggles, std::vector<std::int32_t>{0});
    ASSERT_EQ(UiControl_setFocus(&i->control, 0), 0u);
    step();
    EXPECT_EQ(i->frame, nullptr);
}

TEST_F(IconTest, APictureDestroyedElsewhereLeavesTheIcon)
{
    UiElement* picture = nullptr;
    UiIcon* i = icon(100, 100, 0, &picture);
    UiElement_release(&picture);  // the creator's reference was the caller's
    EXPECT_EQ(i->image, nullptr);
    step();
    frame(110, 110, true);
    frame(110, 110, false);
    EXPECT_NE(i->control.element, nullptr);
}

}  // namespace
