// The screen tests' displays and application record.
#include "tests/app/screen/screen_test_support.h"

#include <new>

#include "app/ui/ui_scene.h"
#include "engine/render/view_registry.h"
#include "graphics/bitmap.h"
#include "platform/heap.h"

namespace {

// Begin and end bracket one drawing pass with the display's lock, so a reader of the pixels waits
// until the pass is over. The lock is recursive, so a flush on the drawing thread between the two
// can take it again.
void displayUpdate(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    auto* d = static_cast<TestDisplay*>(data);
    switch (phase) {
    case ViewUpdate_begin: d->lock.lock(); break;
    case ViewUpdate_end: d->lock.unlock(); break;
    case ViewUpdate_flush: {
        {
            // waitForPixels holds this lock from its check until it sleeps, so the notification
            // below cannot fall into that gap and be missed.
            std::lock_guard<std::recursive_mutex> guard(d->lock);
            ++d->flushes;
        }
        d->flushed.notify_all();
        break;
    }
    default: break;
    }
}

// Releases only the bitmaps; the TestDisplay itself is deleted later, in ScreenTest::TearDown.
void displayDestroy(View*, void* data)
{
    auto* d = static_cast<TestDisplay*>(data);
    GfxBitmap_release(d->bitmap);
    GfxBitmap_release(d->saved);
    d->bitmap = d->saved = nullptr;
    d->view = nullptr;
}

// Size and pixel pointer change together, so the view always matches its bitmap. The previous
// bitmap is not released here: the caller must have saved or released it first.
void takeBitmap(TestDisplay* d, GfxBitmap* bitmap)
{
    d->bitmap = bitmap;
    d->view->width = bitmap->width;
    d->view->height = bitmap->height;
    d->view->pixels = bitmap->pixels;
}

// Code 2 resizes, 3 goes back to the saved bitmap and 4 gives up that way back. An answer of 0
// means the resize was refused or failed, with the display unchanged.
std::intptr_t displayControl(View*, void* data, std::uint32_t code, std::uintptr_t argument)
{
    auto* d = static_cast<TestDisplay*>(data);
    switch (code) {
    case 2: {
        if (d->refuseResize)
            return 0;
        const auto* r = reinterpret_cast<const AppScreenRect*>(argument);
        GfxBitmap* bitmap = nullptr;
        if (GfxBitmap_create(&bitmap, r->x1 - r->x0, r->y1 - r->y0, PixelFormat_rgb565, 96) != Err_none)
            return 0;
        // Only one step back is kept: after 480x640, 640x480 and 800x600 without a code 4, code 3
        // returns to 640x480.
        GfxBitmap_release(d->saved);
        d->saved = d->bitmap;
        takeBitmap(d, bitmap);
        return 1;
    }
    case 3:
        if (d->saved != nullptr) {
            GfxBitmap_release(d->bitmap);
            takeBitmap(d, d->saved);
            // The bitmap now has one owner again; otherwise displayDestroy would release it twice.
            d->saved = nullptr;
        }
        return 1;
    case 4:
        GfxBitmap_release(d->saved);
        d->saved = nullptr;
        return 1;
    default: return 1;
    }
}

std::intptr_t displaySelect(View*, void* data, std::uint32_t deselect)
{
    auto* d = static_cast<TestDisplay*>(data);
    d->selects.push_back(deselect);
    // Only a select can be refused, and it is recorded even then; a deselect always succeeds.
    return deselect == 0 && d->refuseSelect ? 0 : 1;
}

// Reads the fixture's now_ through the pointer, so time stands still until a test calls setTime.
std::uint32_t testClock(void* data)
{
    return *static_cast<std::uint32_t*>(data);
}

}  // namespace

void ScreenTest::SetUp()
{
    UiEngineTest::SetUp();
}

void ScreenTest::TearDown()
{
    if (app != nullptr) {
        AppScreen_destroy(app);
        // The record was built by placement new in a heap block, so it is destroyed and freed in
        // two steps.
        app->~AppObject();
        Heap_free(app);
        app = nullptr;
    }
    // This must come before the deletes below, since displayDestroy still uses each TestDisplay.
    UiEngineTest::TearDown();  // the engine destroys the registered views
    for (TestDisplay* d : displays_)
        delete d;
    displays_.clear();
}

void ScreenTest::addDisplays(const std::vector<TestDisplaySetup>& setups)
{
    for (const TestDisplaySetup& setup : setups) {
        auto* d = new TestDisplay;
        // Listed before the first assertion, which may return early, so TearDown still deletes it.
        displays_.push_back(d);
        ASSERT_EQ(View_create(ctx, &d->view), 0u);
        GfxBitmap* bitmap = nullptr;
        ASSERT_EQ(GfxBitmap_create(&bitmap, setup.width, setup.height, PixelFormat_rgb565, 96), 0u);
        takeBitmap(d, bitmap);
        d->view->name = "Test";
        d->view->flags = setup.driver ? std::uint32_t{View_hostDriver} : 0u;
        d->view->preference = setup.preference;
        d->view->pixelFormat = PixelFormat_rgb565;
        d->view->resolution = 96;
        d->view->update = displayUpdate;
        d->view->destroy = displayDestroy;
        d->view->control = displayControl;
        d->view->select = displaySelect;
        d->view->data = d;
        ASSERT_EQ(ViewRegistry_add(ctx, d->view), 0u);
    }
}

bool ScreenTest::checkPixels(std::size_t i, const std::function<bool(const GfxBitmap*)>& check)
{
    TestDisplay& d = display(i);
    std::lock_guard<std::recursive_mutex> guard(d.lock);
    return check(d.bitmap);
}

bool ScreenTest::waitForPixels(std::size_t i, const std::function<bool(const GfxBitmap*)>& check,
                               std::chrono::milliseconds limit)
{
    TestDisplay& d = display(i);
    std::unique_lock<std::recursive_mutex> guard(d.lock);
    // The check runs under the lock, which is given up only while waiting; after the limit it is
    // tried once more and that result returned.
    return d.flushed.wait_for(guard, limit, [&] { return check(d.bitmap); });
}

void ScreenTest::makeApp(std::uint32_t wantLandscape)
{
    void* block = Heap_calloc(1, sizeof(AppObject));
    ASSERT_NE(block, nullptr);
    app = new (block) AppObject();
    app->engine = ctx;
    app->wantedLandscape = wantLandscape;
    app->uiRoot = scene;
    app->clock = testClock;
    app->clockData = &now_;
}

void ScreenTest::makeScreen(bool pageBuffer)
{
    // A test that wants landscape calls makeApp(1) beforehand; otherwise the default applies.
    if (app == nullptr)
        makeApp();
    ASSERT_EQ(AppScreen_setUp(app), 0u);
    root = UiElement_create(ctx, nullptr, 0, 0);
    ASSERT_NE(root, nullptr);
    UiScene_addTopLevel(scene, root);
    own(root);
    app->elements[0] = root;
    // currentView is read only after AppScreen_setUp has succeeded.
    UiElement_attachView(root, app->screen->currentView, 0);  // the screen pane
    if (pageBuffer) {
        ASSERT_EQ(AppScreen_createBufferView(app), 0u);
        bufferWindow = UiBufferWindow_create(ctx, app->screenWidth, app->screenHeight, root);
        ASSERT_NE(bufferWindow, nullptr);
        own(bufferWindow);
    }
}

int ScreenTest::currentDisplay() const
{
    for (std::size_t i = 0; i < displays_.size(); ++i)
        if (app != nullptr && app->screen != nullptr && displays_[i]->view == app->screen->currentView)
            return static_cast<int>(i);
    return -1;
}
