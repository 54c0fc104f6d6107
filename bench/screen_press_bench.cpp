// From a pen sample to the repainted frame for a button press: the pen
// input turns the sample into phases 0 and 2 for a skin button in a row of
// ten over the page buffer's window, the button takes its focused look, and
// the frame painter repaints the screen pane (the page buffer copied in) of
// an off-screen RGB565 view of 480 x 640, then of 640 x 480. Only the
// press's frame is timed; the release's frame runs between the timings.
// The goal is under 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/controls/ui_button.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "engine/engine.h"
#include "engine/render/view_registry.h"
#include "graphics/bitmap.h"
#include "image/image_manager.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"

namespace {

// Sets up a whole application on an off-screen bitmap, then feeds it pen samples and repaints.
// start builds from the bottom up: private directories, engine context and loop, the view over the
// bitmap, the application with its scene, and last the pane with its buttons. frame drives one
// sample through the pen input to the painter, and the buttons' callback counts in clicks what
// reached them. stop must follow start even when start failed half way, and takes things down
// before what they rest on.
struct Bench {
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    AppObject* app = nullptr;
    SkinImageSet* skin = nullptr;
    GfxBitmap* bitmap = nullptr;
    std::string root;
    std::int32_t clicks = 0;

    bool start(std::int32_t width, std::int32_t height)
    {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a literal.
        char pattern[] = "/tmp/nimbo-pressbench-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* sub : {"config", "device", "home"})
            std::filesystem::create_directories(root + "/" + sub);
        // The variables are set before the context is created, so the engine can find them from
        // its first call. The last argument of 1 replaces values left by an earlier run, whose
        // directories stop has removed.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("NIMBO_DIRECTORY", (root + "/device").c_str(), 1);
        setenv("NIMBO_FSROOT", (root + "/home").c_str(), 1);
        setenv("NIMBO_DIRECTORY_RO", NIMBO_BUILD_RESOURCES_DIR, 1);
        ctx = Engine_createContext();
        if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0)
            return false;
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
        if (Engine_start(ctx, &start) != 0)
            return false;
        // The off-screen display, registered as the host's driver.
        View* view = nullptr;
        if (GfxBitmap_create(&bitmap, width, height, PixelFormat_rgb565, 96) != 0 || View_create(ctx, &view) != 0)
            return false;
        view->flags = View_hostDriver;
        view->pixelFormat = PixelFormat_rgb565;
        view->resolution = 96;
        view->width = width;
        view->height = height;
        // The view paints straight into the bitmap's memory, so the format and size given above
        // must match the bitmap, and the bitmap must outlive the view.
        view->pixels = bitmap->pixels;
        if (ViewRegistry_add(ctx, view) != 0)
            return false;
        // The object is constructed in heap memory, so it can't be deleted; stop calls the
        // destructor and then Heap_free.
        app = new (Heap_calloc(1, sizeof(AppObject))) AppObject();
        app->engine = ctx;
        // 480 x 640 gives 0 and 640 x 480 gives 1.
        app->wantedLandscape = width > height ? 1 : 0;
        if (UiScene_create(ctx, &app->uiRoot, 96) != 0 || AppScreen_setUp(app) != 0 ||
            AppScreen_createBufferView(app) != 0 || PenInput_create(app) != 0 ||
            SkinImageSet_create(ctx, &skin, ctx->config, app->uiRoot) != 0)
            return false;
        app->skin = skin;
        UiElement* pane = UiElement_create(ctx, nullptr, 0, 0);
        UiScene_addTopLevel(app->uiRoot, pane);
        // Gives up the creator's reference once the scene has the pane. The pane is still used
        // below, so this must not come before addTopLevel.
        UiNode_dropRef(UiElement_node(pane));
        UiElement_attachView(pane, app->screen->currentView, 0);
        app->elements[0] = pane;
        UiNode_dropRef(UiElement_node(UiBufferWindow_create(ctx, width, height, pane)));
        // The left edges run from 8 to 8 + 44 * 9 = 404, which keeps the row inside the narrower
        // width of 480.
        for (std::int32_t i = 0; i < 10; ++i) {
            UiButton* b = nullptr;
            if (UiButton_createFromSlot(app, &b, pane, 8 + 44 * i, height - 48, 3 + i, u"A button") != 0)
                return false;
            UiControl_dropNodeRef(&b->control);
            // The callback gets the address of clicks, so the Bench must not move or go away while
            // the buttons exist.
            UiButton_setOnClick(b, [](UiControl*, void* arg, std::int32_t) { ++*static_cast<std::int32_t*>(arg); },
                                &clicks);
        }
        // A first paint before any timing, so that the first press doesn't pay for drawing the
        // whole screen anew.
        return AppScreen_repaint(app, 0) == 0;
    }

    void frame(std::int32_t x, std::int32_t y, bool down)
    {
        // Position and buttons only set the state; process then acts on both, so they must be set
        // before it.
        PenInput_setPosition(app, x, y);
        PenInput_setButtons(app, down ? std::uint32_t{PenButton_down} : 0u);
        (void)PenInput_process(app);
        (void)AppScreen_repaint(app, 1);
    }

    void stop()
    {
        // After a failed start app or ctx may still be null, hence the tests. The application goes
        // before the skin and the engine it uses, and the bitmap after the engine that holds the
        // view on it.
        if (app != nullptr) {
            PenInput_destroy(app);
            AppScreen_destroyDisplay(app, 1);
            UiScene_destroy(app->uiRoot);
            AppScreen_destroy(app);
            app->~AppObject();
            Heap_free(app);
        }
        SkinImageSet_destroy(skin);
        if (ctx != nullptr) {
            Engine_destroy(ctx);
            Engine_freeContext(ctx);
        }
        GfxBitmap_release(bitmap);
        UiLoop_destroy(loop);
        std::filesystem::remove_all(root);
    }
};

void BM_PenSampleToFrame(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    Bench b;
    if (!b.start(width, height)) {
        state.SkipWithError("the screen could not be set up");
        b.stop();
        return;
    }
    // Ten pixels inside the fifth button (i = 4), whose corner is at x = 184: the sample falls at
    // 194, and at y = 602 for a height of 640.
    const std::int32_t x = 8 + 44 * 4 + 10, y = height - 48 + 10;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        b.frame(x, y, true);
        const auto end = std::chrono::steady_clock::now();
        // Only the press is handed over as the iteration's time, which UseManualTime makes the
        // reported figure. The release that follows returns the button to its resting state for
        // the next press.
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        b.frame(x, y, false);
    }
    // The callback runs for the press and for the release, so 100 iterations must give 200. Any
    // other count means that some timed frames didn't show a button press.
    if (b.clicks != 2 * static_cast<std::int32_t>(state.iterations()))
        state.SkipWithError("the button did not see every press and release");
    b.stop();
}
BENCHMARK(BM_PenSampleToFrame)->Args({480, 640})->Args({640, 480})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
