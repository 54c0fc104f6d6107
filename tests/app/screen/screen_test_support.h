// What the screen, pen and control tests share: the UI toolkit tests'
// engine and font, off-screen RGB565 views registered as the host's
// displays (portrait 480x640 and landscape 640x480 by default) that record
// their flushes, selects and resizes, and an application record over them
// with a scene whose top-level element is the screen pane.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "app/app_screen.h"
#include "graphics/bitmap.h"
#include "tests/app/ui/ui_test_support.h"

struct TestDisplay {
    View* view = nullptr;
    GfxBitmap* bitmap = nullptr;
    GfxBitmap* saved = nullptr;      // the bitmap before an uncommitted resize
    // Held from the begin of an update to its end, as a host's display
    // holds its screen buffer: a test reads the pixels under it while a
    // worker draws (ScreenTest::checkPixels). Told at every flush.
    std::recursive_mutex lock;
    std::condition_variable_any flushed;
    std::int32_t flushes = 0;  // under lock
    std::vector<std::uint32_t> selects;  // 0 select, 1 deselect
    bool refuseSelect = false;
    bool refuseResize = false;
    bool resizable = true;
};

struct TestDisplaySetup {
    std::int32_t width, height;
    bool driver;
    std::int32_t preference;
};

class ScreenTest : public UiEngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers the displays as engine views, in this order.
    void addDisplays(const std::vector<TestDisplaySetup>& setups);
    // The application record over the engine (no thread, no documents).
    void makeApp(std::uint32_t wantLandscape = 0);
    // The screen, a top-level element and a buffer window of the screen's
    // size under it; with pageBuffer the page view and display too.
    void makeScreen(bool pageBuffer);
    // The current frame time of the application's clock.
    void setTime(std::uint32_t ms) { now_ = ms; }
    std::uint32_t time() const { return now_; }
    TestDisplay& display(std::size_t i) { return *displays_[i]; }
    // Whether check holds for the display's pixels, read under its lock
    // (no update is under way).
    bool checkPixels(std::size_t i, const std::function<bool(const GfxBitmap*)>& check);
    // Waits until check holds for the display's pixels, tried now and after
    // every flush; false when it still fails after limit (a test that fails
    // rather than hangs).
    bool waitForPixels(std::size_t i, const std::function<bool(const GfxBitmap*)>& check,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The index of the display whose view is current, or -1.
    int currentDisplay() const;

    AppObject* app = nullptr;
    UiElement* root = nullptr;
    UiElement* bufferWindow = nullptr;

private:
    std::vector<TestDisplay*> displays_;
    std::uint32_t now_ = 1000;
};
