// The application screen over off-screen views: which views it picks, the
// frame painter copying the page buffer (and skipping frames while the
// display manager writes it), the display manager's own pass reaching the
// screen, rotation and resize retargeting the screen and repainting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "app/ui/ui_scene.h"
#include "engine/dispman/dispman.h"
#include "engine/document/page_list.h"
#include "engine/render/view_registry.h"
#include "tests/app/screen/screen_test_support.h"
#include "tests/support/golden.h"

namespace {

// Fills the page buffer with horizontal bands of 16 rows, colour by band.
void paintBands(AppScreen* s, std::int32_t width, std::int32_t height)
{
    const std::uint16_t colours[] = {rgb565(200, 40, 40), rgb565(40, 160, 40), rgb565(40, 40, 200)};
    for (std::int32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(s->buffer + AppScreen_rowBytes(width) * y);
        for (std::int32_t x = 0; x < width; ++x)
            row[x] = static_cast<std::uint16_t>(colours[(y / 16 + x / 160) % 3]);
    }
}

// The display manager's side of one update: begin, write, end, flush.
void pageUpdate(AppObject* app, std::int32_t width, std::int32_t height)
{
    View* page = app->screen->pageView;
    AppScreen_onPageViewUpdate(page, app, ViewUpdate_begin, 0);
    paintBands(app->screen, width, height);
    AppScreen_onPageViewUpdate(page, app, ViewUpdate_end, 0);
    AppScreen_onPageViewUpdate(page, app, ViewUpdate_flush, 0);
}

using ScreenChoice = ScreenTest;

// Which view becomes portrait, landscape and current, by shape, driver
// flag and preference.
TEST_F(ScreenChoice, ViewsByShapeDriverAndPreference)
{
    struct Case {
        const char* name;
        std::vector<TestDisplaySetup> displays;
        std::uint32_t wantLandscape;
        int portrait, landscape, current;  // display indexes, -1 none
        std::uint32_t landscapeAfter;
    };
    const Case cases[] = {
        {"driver beats preference", {{480, 640, false, 9}, {480, 640, true, 0}}, 0, 1, -1, 1, 0},
        {"driver holds against preference", {{480, 640, true, 0}, {480, 640, false, 9}}, 0, 0, -1, 0, 0},
        {"larger preference among non-drivers", {{480, 640, false, 1}, {480, 640, false, 2}}, 0, 1, -1, 1, 0},
        {"equal preference keeps the first", {{480, 640, true, 0}, {480, 640, true, 0}}, 0, 0, -1, 0, 0},
        {"squares fill portrait then landscape", {{500, 500, true, 0}, {400, 400, true, 0}}, 1, 0, 1, 1, 1},
        {"landscape wanted without one", {{480, 640, true, 0}}, 1, 0, -1, 0, 0},
        {"portrait wanted without one", {{640, 480, true, 0}}, 0, -1, 0, 0, 1},
        {"both shapes, landscape wanted", {{480, 640, true, 0}, {640, 480, true, 0}}, 1, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        addDisplays(c.displays);
        makeApp(c.wantLandscape);
        ASSERT_EQ(AppScreen_setUp(app), 0u);
        AppScreen* s = app->screen;
        EXPECT_EQ(s->portraitView, c.portrait < 0 ? nullptr : display(c.portrait).view);
        EXPECT_EQ(s->landscapeView, c.landscape < 0 ? nullptr : display(c.landscape).view);
        EXPECT_EQ(currentDisplay(), c.current);
        EXPECT_EQ(app->wantedLandscape, c.landscapeAfter);
        EXPECT_EQ(app->landscape, c.landscapeAfter);
        EXPECT_EQ(app->screenWidth, display(c.current).view->width);
        EXPECT_NE(display(c.current).view->surface, nullptr);  // the application surface
        EXPECT_EQ(display(c.current).selects, std::vector<std::uint32_t>{0});
        UiTextStyle style{};
        AppScreen_defaultTextStyle(&style, app);
        EXPECT_NE(style.font, nullptr);
        EXPECT_EQ(style.options[2], 255u);
        EXPECT_EQ(style.alignX, UiAlign_centre);
    }
}

TEST_F(ScreenChoice, NoViewOrARefusedSelectFails)
{
    makeApp();
    EXPECT_EQ(AppScreen_setUp(app), Err_appNoView);
    EXPECT_EQ(app->screen, nullptr);
    addDisplays({{480, 640, true, 0}});
    display(0).refuseSelect = true;
    EXPECT_EQ(AppScreen_setUp(app), Err_outOfMemory);
    EXPECT_EQ(app->screen, nullptr);
    EXPECT_EQ(display(0).view->surface, nullptr);
}

using FramePainter = ScreenTest;

// The page buffer reaches the view through the buffer window; a frame
// while the display manager is between begin and end is skipped.
TEST_F(FramePainter, CopiesThePageBufferUnlessTheDisplayIsWriting)
{
    addDisplays({{480, 640, true, 0}, {640, 480, true, 0}});
    makeScreen(true);
    AppScreen* s = app->screen;
    EXPECT_EQ(s->bufferSize, AppScreen_rowBytes(480) * 640);
    pageUpdate(app, 480, 640);
    EXPECT_EQ(s->fullRepaintRequested.load(), 1u);
    ASSERT_EQ(AppScreen_repaint(app, 1), 0u);
    EXPECT_EQ(s->fullRepaintRequested.load(), 0u);
    EXPECT_EQ(display(0).flushes, 1);
    EXPECT_EQ(pixelAt(display(0).bitmap, 5, 5), rgb565(200, 40, 40));
    EXPECT_EQ(pixelAt(display(0).bitmap, 5, 20), rgb565(40, 160, 40));
    EXPECT_EQ(pixelAt(display(0).bitmap, 470, 639), rgb565(40, 40, 200));

    // Between begin and end: no frame, and the flush request stays.
    AppScreen_onPageViewUpdate(s->pageView, app, ViewUpdate_begin, 0);
    AppScreen_onPageViewUpdate(s->pageView, app, ViewUpdate_flush, 0);
    ASSERT_EQ(AppScreen_repaint(app, 1), 0u);
    EXPECT_EQ(display(0).flushes, 1);
    EXPECT_EQ(s->fullRepaintRequested.load(), 1u);
    AppScreen_onPageViewUpdate(s->pageView, app, ViewUpdate_end, 0);
    ASSERT_EQ(AppScreen_repaint(app, 1), 0u);
    EXPECT_EQ(display(0).flushes, 2);
    EXPECT_EQ(s->fullRepaintRequested.load(), 0u);

    // A pending resize holds every frame.
    app->sizeChanged = 1;
    s->forceFullRepaint = 1;
    ASSERT_EQ(AppScreen_repaint(app, 0), 0u);
    EXPECT_EQ(display(0).flushes, 2);
}

// The display manager's own updater renders a page of its document into
// the page buffer, and the frame painter shows it.
TEST_F(FramePainter, TheDisplayManagersPassReachesTheScreen)
{
    addDisplays({{480, 640, true, 0}});
    makeScreen(true);
    AppScreen* s = app->screen;
    constexpr std::int32_t kInch = 0x10000;
    const Rect screen{0, -640 * kInch / 96, 480 * kInch / 96, 0};
    Umo_Page* page = Umo_Page_create(s->displayDocument, 0, 0, &screen);
    ASSERT_NE(page, nullptr);
    page->background = 0x336699FFu;
    ASSERT_EQ(Umo_PageList_put(s->displayDocument, 0, 0, 0, page, 0, 0), 0u);
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(s->display)};
    ASSERT_EQ(Dispman_requestRepaint(ctx, DispmanKind_full, 1, area), 0u);
    ASSERT_EQ(Dispman_waitIdle(ctx, 10000), 0u);
    ASSERT_EQ(s->fullRepaintRequested.load(), 1u);
    ASSERT_EQ(AppScreen_repaint(app, 1), 0u);
    EXPECT_EQ(display(0).flushes, 1);
    EXPECT_EQ(pixelAt(display(0).bitmap, 240, 320), rgb565(0x33, 0x66, 0x99));
    EXPECT_EQ(pixelAt(display(0).bitmap, 479, 639), rgb565(0x33, 0x66, 0x99));
}

using ScreenTurns = ScreenTest;

// Rotation keeps the page buffer, moves the surface to the landscape view,
// deselects the portrait one and the next frame paints the landscape view.
TEST_F(ScreenTurns, RotationRetargetsAndRepaints)
{
    addDisplays({{480, 640, true, 0}, {640, 480, true, 0}});
    makeScreen(true);
    AppScreen* s = app->screen;
    const std::uint8_t* buffer = s->buffer;
    app->landscape = 1;
    std::int32_t done = 0;
    ASSERT_EQ(AppScreen_rotate(app, 1, &done), 0u);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(currentDisplay(), 1);
    EXPECT_EQ(s->buffer, buffer);  // 1280 x 480 bytes, as 960 x 640
    EXPECT_EQ(display(1).selects, std::vector<std::uint32_t>{0});
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), display(0).selects);
    EXPECT_EQ(display(0).view->surface, nullptr);
    EXPECT_NE(display(1).view->surface, nullptr);
    EXPECT_EQ(app->screenWidth, 640);
    EXPECT_EQ(s->pageView->width, 640);
    UiBufferWindow_setSize(bufferWindow, 640, 480);
    pageUpdate(app, 640, 480);
    ASSERT_EQ(AppScreen_repaint(app, 1), 0u);
    EXPECT_EQ(display(1).flushes, 1);
    EXPECT_EQ(display(0).flushes, 0);
    EXPECT_EQ(pixelAt(display(1).bitmap, 630, 5), rgb565(200, 40, 40));  // band 0, column block 3
    EXPECT_EQ(pixelAt(display(1).bitmap, 170, 5), rgb565(40, 160, 40));
    EXPECT_TRUE(Golden_compare("screen-landscape", toImage(display(1).bitmap),
                               "testdata/app/screen/landscape-bands.png", {}));

    // Back to portrait; a refused select changes nothing.
    display(0).refuseSelect = true;
    app->landscape = 0;
    EXPECT_EQ(AppScreen_rotate(app, 0, &done), Err_outOfMemory);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(currentDisplay(), 1);
}

// A resize offers the rectangle to both views, retargets the screen onto
// the new pixels with a new buffer and commits; the same size is refused.
TEST_F(ScreenTurns, ResizeRetargetsAndRepaints)
{
    addDisplays({{480, 640, true, 0}, {640, 480, true, 0}});
    makeScreen(true);
    AppScreen* s = app->screen;
    AppScreenRect same{3, 0, 0, 480, 640};
    EXPECT_EQ(AppScreen_applyResize(app, &same), Err_appSameSize);
    EXPECT_EQ(display(0).saved, nullptr);

    AppScreenRect smaller{3, 0, 0, 400, 600};
    ASSERT_EQ(AppScreen_applyResize(app, &smaller), 0u);
    EXPECT_EQ(currentDisplay(), 0);
    EXPECT_EQ(app->screenWidth, 400);
    EXPECT_EQ(app->screenHeight, 600);
    EXPECT_EQ(display(0).saved, nullptr);  // committed
    EXPECT_EQ(s->bufferSize, AppScreen_rowBytes(400) * 600);
    EXPECT_EQ(s->pageView->width, 400);
    UiBufferWindow_setSize(bufferWindow, 400, 600);
    pageUpdate(app, 400, 600);
    ASSERT_EQ(AppScreen_repaint(app, 1), 0u);
    EXPECT_EQ(display(0).bitmap->width, 400);
    EXPECT_EQ(pixelAt(display(0).bitmap, 399, 599), rgb565(200, 40, 40));  // band 37, block 2

    // A view that refuses: both revert, the host hears code 27.
    display(1).refuseResize = true;
    AppScreenRect other{3, 0, 0, 300, 500};
    EXPECT_EQ(AppScreen_applyResize(app, &other), Err_outOfMemory);
    EXPECT_EQ(display(0).bitmap->width, 400);
    EXPECT_EQ(app->screenWidth, 400);
}

// A rotation whose retarget fails (the display takes no view wider than
// its limit) leaves the portrait view current with its buffer and page
// view, and hands the target its select callback with 1.
TEST_F(ScreenTurns, AFailedRotationChangesNothing)
{
    addDisplays({{480, 640, true, 0}, {40000, 8, true, 0}});
    makeScreen(true);
    AppScreen* s = app->screen;
    const std::uint8_t* buffer = s->buffer;
    app->landscape = 1;
    std::int32_t done = 1;
    EXPECT_NE(AppScreen_rotate(app, 1, &done), 0u);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(currentDisplay(), 0);
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), display(1).selects);
    EXPECT_EQ(display(0).selects, std::vector<std::uint32_t>{0});
    EXPECT_EQ(s->buffer, buffer);
    EXPECT_EQ(s->pageView->width, 480);
    EXPECT_EQ(s->pageView->pixels, buffer);
    EXPECT_EQ(display(1).view->surface, nullptr);
    app->landscape = 0;
    pageUpdate(app, 480, 640);
    ASSERT_EQ(AppScreen_repaint(app, 1), 0u);
    EXPECT_EQ(display(0).flushes, 1);
}

// A resize that turns the portrait view landscape-shaped is the system
// turning the screen under the drivers: the two slots swap and the
// application is in landscape.
TEST_F(ScreenTurns, AResizeThatTurnsTheScreenSwapsTheViews)
{
    addDisplays({{480, 640, true, 0}, {640, 480, true, 0}});
    makeScreen(true);
    AppScreen* s = app->screen;
    AppScreenRect turned{3, 0, 0, 640, 480};
    ASSERT_EQ(AppScreen_applyResize(app, &turned), 0u);
    EXPECT_EQ(currentDisplay(), 0);
    EXPECT_EQ(s->landscapeView, display(0).view);
    EXPECT_EQ(s->portraitView, display(1).view);
    EXPECT_EQ(app->wantedLandscape, 1u);
    EXPECT_EQ(app->landscape, 1u);
    EXPECT_EQ(app->screenWidth, 640);
}

TEST_F(ScreenTurns, NoResizableViewIsAnError)
{
    addDisplays({{480, 640, true, 0}});
    display(0).view->control = nullptr;
    makeScreen(false);
    AppScreenRect r{3, 0, 0, 400, 600};
    EXPECT_EQ(AppScreen_applyResize(app, &r), Err_appCannotResize);
}

}  // namespace
