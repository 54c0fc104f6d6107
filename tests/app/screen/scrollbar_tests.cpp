// Scroll bars driven by scripted pen strokes through the pen input: the
// thumb follows a drag and moves the value, stops at both ends, jumps
// under a press in the trough; a page covering the range has no thumb;
// bad arguments are refused.
#include <gtest/gtest.h>

#include <vector>

#include "app/controls/ui_scrollbar.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "platform/config.h"
#include "tests/app/screen/screen_test_support.h"
#include "tests/support/golden.h"

namespace {

struct Change {
    std::int32_t code, value;
    bool operator==(const Change&) const = default;
};

void record(void* arg, std::int32_t code, std::int32_t value)
{
    static_cast<std::vector<Change>*>(arg)->push_back({code, value});
}

class ScrollBarTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        addDisplays({{480, 640, true, 0}});
        makeScreen(false);
        ASSERT_EQ(SkinImageSet_create(ctx, &skin, ctx->config, scene), 0u);
        app->skin = skin;
        ASSERT_EQ(PenInput_create(app), 0u);
        own(Skin_createSolidElement(skin, root, 480, 640, 0xF4F4F4));
    }
    void TearDown() override
    {
        if (app != nullptr)
            PenInput_destroy(app);
        ScreenTest::TearDown();
    }
    UiScrollBar* bar(bool vertical, std::int32_t min, std::int32_t max, std::int32_t page, std::int32_t value)
    {
        UiScrollBar* b = nullptr;
        const std::int32_t w = vertical ? 14 : 200, h = vertical ? 200 : 14;
        EXPECT_EQ(UiScrollBar_create(app, &b, vertical ? 1 : 0, root, record, &changes, 100, 300, w, h, min, max,
                                     page, value, 0),
                  0u);
        if (b != nullptr)
            UiControl_dropNodeRef(&b->control);
        return b;
    }
    // A stroke from `from` pixels along the bar in steady steps to `to`
    // (the other axis in the middle of the bar), then the release.
    void drag(UiScrollBar* b, std::int32_t from, std::int32_t to, std::int32_t stepSize)
    {
        const bool v = b->vertical != 0;
        auto at = [&](std::int32_t a, bool down) {
            PenInput_setPosition(app, v ? 107 : 100 + a, v ? 300 + a : 307);
            PenInput_setButtons(app, down ? std::uint32_t{PenButton_down} : 0u);
            ASSERT_EQ(PenInput_process(app), 0u);
        };
        at(from, true);
        const std::int32_t step = to >= from ? stepSize : -stepSize;
        for (std::int32_t a = from + step; step > 0 ? a < to : a > to; a += step)
            at(a, true);
        at(to, true);
        at(to, false);
    }
    std::int32_t thumbAt(const UiScrollBar* b)
    {
        std::int32_t x = 0, y = 0;
        UiElement_absolutePosition(b->thumb, &x, &y);
        return b->vertical != 0 ? y - 300 : x - 100;
    }
    std::vector<Change> changes;
};

// Dragging the thumb moves the value by the distance, in both
// orientations; past either end the thumb stops at offset 1 or at
// L - thumbLength - 1, giving min or max - page.
TEST_F(ScrollBarTest, DraggingTheThumbMovesItsValue)
{
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        changes.clear();
        UiScrollBar* b = bar(vertical, 0, 1000, 100, 0);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->thumb, nullptr);
        EXPECT_EQ(b->thumbLength, 20);  // 100 x 198 / 1000 = 19, drawn 20 long
        EXPECT_EQ(thumbAt(b), 1);
        // Grab the thumb by its middle, move it 90 pixels on.
        drag(b, 11, 101, 10);
        EXPECT_EQ(thumbAt(b), 91);
        // pos 91 of L' = 200 - 20 - 1 = 179: (91 - 1) x 900 / 178 = 455.
        EXPECT_EQ(b->value, 455);
        ASSERT_GE(changes.size(), 3u);
        EXPECT_EQ(changes.front(), (Change{UiScrollBar_dragStarted, 0}));
        EXPECT_EQ(changes.back(), (Change{UiScrollBar_released, 455}));
        EXPECT_EQ(changes[changes.size() - 2], (Change{UiScrollBar_changing, 455}));
        // Past the far end, then past the near one.
        drag(b, 96, 400, 30);
        EXPECT_EQ(thumbAt(b), 179);
        EXPECT_EQ(b->value, 900);
        drag(b, 185, -150, 30);
        EXPECT_EQ(thumbAt(b), 1);
        EXPECT_EQ(b->value, 0);
        // setValue places the thumb by the value, clamped, without a call.
        const std::size_t calls = changes.size();
        UiScrollBar_setValue(b, 5000);
        EXPECT_EQ(b->value, 900);
        EXPECT_EQ(thumbAt(b), 1 + 900 * 178 / 900);
        EXPECT_EQ(changes.size(), calls);
        UiControl* c = &b->control;
        UiControl_release(&c);
    }
}

// A press in the trough away from the thumb puts the thumb's middle under
// the pen in the same frame and drags from there.
TEST_F(ScrollBarTest, APressInTheTroughCentresTheThumb)
{
    UiScrollBar* b = bar(false, 0, 1000, 100, 0);
    ASSERT_NE(b, nullptr);
    PenInput_setPosition(app, 100 + 150, 307);
    PenInput_setButtons(app, PenButton_down);
    ASSERT_EQ(PenInput_process(app), 0u);
    EXPECT_EQ(b->grabOffset, 10);
    EXPECT_EQ(thumbAt(b), 140);
    EXPECT_EQ(b->value, (140 - 1) * 900 / 178);
    ASSERT_EQ(AppScreen_repaint(app, 0), 0u);
    TestImage image = toImage(display(0).bitmap);
    EXPECT_TRUE(Golden_compare("scrollbar-drag", image, "testdata/app/screen/scrollbar-drag.png", {}));
    PenInput_setButtons(app, 0);
    ASSERT_EQ(PenInput_process(app), 0u);
}

TEST_F(ScrollBarTest, APageCoveringTheRangeHasNoThumb)
{
    UiScrollBar* b = bar(false, 0, 100, 100, 50);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->noThumb, 1);
    EXPECT_EQ(b->thumb, nullptr);
    drag(b, 10, 80, 10);
    EXPECT_TRUE(changes.empty());
    // A value above max - page starts there.
    UiScrollBar* other = bar(true, 10, 110, 30, 500);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->value, 80);
    EXPECT_EQ(UiScrollBar_thickness(app, 1), 14);
}

TEST_F(ScrollBarTest, BadArgumentsAreRefused)
{
    struct Case {
        std::int32_t w, h, min, max, page;
    };
    for (const Case& c : {Case{2, 100, 0, 10, 1}, Case{100, 2, 0, 10, 1}, Case{100, 100, 11, 10, 1},
                          Case{100, 100, 0, 10, 0}}) {
        UiScrollBar* b = reinterpret_cast<UiScrollBar*>(1);
        EXPECT_EQ(UiScrollBar_create(app, &b, 0, root, nullptr, nullptr, 0, 0, c.w, c.h, c.min, c.max, c.page, 0,
                                     0),
                  Err_appBadArgument);
        EXPECT_EQ(b, nullptr);
    }
    UiScrollBar* b = nullptr;
    EXPECT_EQ(UiScrollBar_create(nullptr, &b, 0, root, nullptr, nullptr, 0, 0, 100, 10, 0, 10, 1, 0, 0), Err_appNull);
}

}  // namespace
