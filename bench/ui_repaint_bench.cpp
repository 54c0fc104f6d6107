// A full repaint of the interface's scene: about 200 elements (a
// background, a tiled bar, 66 cells of a skin icon, a label and an outlined
// rectangle, and a tooltip bubble on top) in one pane of 480 x 640 and of
// 1920 x 1080 pixels, RGB565 at 96 dpi, with the project's skin and the UI
// font. The goal is well under the application's 40 ms step (under 5 ms at
// 480 x 640).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "app/ui/ui_text.h"
#include "engine/engine.h"
#include "engine/render/view_registry.h"
#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "graphics/surface.h"
#include "image/image_manager.h"
#include "platform/ui_loop.h"

namespace {

// Owns everything one benchmark run needs. start() makes the engine, font, scene and skin, build()
// then makes the surface and the elements, and both stop at the first failure, leaving the later
// members null. The destructor runs in either case.
struct Bench {
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    FontInstance* font = nullptr;
    UiScene* scene = nullptr;
    SkinImageSet* skin = nullptr;
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    std::string root;
    // Counted by keep() and reported with the timing: the pane, the background, the bar, 66 cells
    // of three elements and the bubble make 1 + 1 + 1 + 198 + 1 = 202.
    std::int32_t elements = 0;

    bool start()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/nimbo-uibench-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* sub : {"config", "device", "home"})
            std::filesystem::create_directories(root + "/" + sub);
        // The variables are set before the context is created, and the final 1 replaces values
        // already in the environment, pointing them at the temporary tree for this process.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("NIMBO_DIRECTORY", (root + "/device").c_str(), 1);
        setenv("NIMBO_FSROOT", (root + "/home").c_str(), 1);
        setenv("NIMBO_DIRECTORY_RO", NIMBO_BUILD_RESOURCES_DIR, 1);
        ctx = Engine_createContext();
        if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0)
            return false;
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
        const char16_t* families[] = {u"Tahoma"};
        // The && order is the order of need: the engine runs before the font is opened, and the
        // scene exists before the skin that is given it.
        return Engine_start(ctx, &start) == 0 &&
               FontEngine_openFont(ctx, families, 1, FontStyle_regular, nullptr, &font) == 0 &&
               UiScene_create(ctx, &scene, 96) == 0 && SkinImageSet_create(ctx, &skin, ctx->config, scene) == 0;
    }

    // Drops the reference the creator received, counts the element and returns it, so a create
    // call can be nested in the call that places it.
    UiElement* keep(UiElement* e)
    {
        UiNode_dropRef(UiElement_node(e));
        ++elements;
        return e;
    }

    bool build(std::int32_t width, std::int32_t height)
    {
        if (GfxBitmap_create(&bitmap, width, height, PixelFormat_rgb565, 96) != 0 ||
            GfxSurface_createForBitmap(ctx, &surface, bitmap) != 0)
            return false;
        View* view = nullptr;
        if (View_create(ctx, &view) != 0)
            return false;
        view->width = width;
        view->height = height;
        // The view draws into the benchmark's own bitmap, which is where the timed loop looks for
        // the pixels.
        view->surface = surface;
        UiElement* pane = UiElement_create(ctx, nullptr, 0, 0);
        UiScene_addTopLevel(scene, keep(pane));
        UiElement_attachView(pane, view, 1);
        keep(Skin_createSolidElement(skin, pane, width, height, 0xF4F4F4));
        keep(Skin_createTiledElement(skin, pane, 158, width, 14, 0, 0));
        // Both column counts divide 66, so each size has the same number of cells. At 480 x 640
        // there are 3 columns and 22 rows of 160 x 28 pixels; at 1920 x 1080, 11 columns and 6
        // rows of 174 x 176.
        const std::int32_t columns = width >= 1000 ? 11 : 3, rows = 66 / columns;
        const std::int32_t cellW = width / columns, cellH = (height - 20) / rows;
        UiTextStyle style = UiTextStyle_make(font, 9 << 16, 0x202020, 96);
        // Four pixels smaller than the cell and placed 2 pixels in, which leaves a gap of 2 on
        // every side.
        const UiRectLook frame{UiRect_outline, cellW - 4, cellH - 4, 0, 0x8090A0, 255};
        for (std::int32_t i = 0; i < rows * columns; ++i) {
            // Row by row below the first 20 pixels. With 3 columns, cell 4 is column 1 of row 1: x
            // = 160, y = 20 + 28 = 48.
            const std::int32_t x = (i % columns) * cellW, y = 20 + (i / columns) * cellH;
            UiElement* icon = nullptr;
            // Cycles through the 24 slots 42 to 65, so the repaint draws a variety of images and
            // not one repeated.
            if (Skin_createSlotElement(skin, &icon, 42 + i % 24, 0, pane) != 0)
                return false;
            UiElement_setPosition(keep(icon), x + 4, y + 4);
            UiElement* label = UiLabel_create(scene, u"A document name.pdf", &style, pane);
            if (label == nullptr)
                return false;
            UiElement_setPosition(keep(label), x + 40, y + 8);
            UiElement* box = nullptr;
            if (UiRect_create(scene, &box, pane, &frame) != 0)
                return false;
            UiElement_setPosition(keep(box), x + 2, y + 2);
        }
        UiTextStyle tip = UiTextStyle_make(font, 10 << 16, 0, 96);
        UiElement* bubble = UiText_createBubble(skin, pane, 0xFFFFE0, 0, u"A tooltip", nullptr, &tip);
        if (bubble == nullptr)
            return false;
        UiElement_setPosition(keep(bubble), width / 2, height / 2);
        return true;
    }

    // Scene and skin go before the engine they were made with, the surface before its bitmap, and
    // the loop after the engine that was started on it.
    ~Bench()
    {
        UiScene_destroy(scene);
        SkinImageSet_destroy(skin);
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        FontEngine_closeFont(font);
        if (ctx != nullptr) {
            Engine_destroy(ctx);
            Engine_freeContext(ctx);
        }
        UiLoop_destroy(loop);
        // With an error code remove_all reports failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_fullRepaint(benchmark::State& state)
{
    const auto width = static_cast<std::int32_t>(state.range(0)), height = static_cast<std::int32_t>(state.range(1));
    Bench b;
    if (!b.start() || !b.build(width, height)) {
        state.SkipWithError("the engine, skin or scene could not be made");
        return;
    }
    for (auto _ : state) {
        const ErrorNumber e = UiScene_repaint(b.scene, width, height, nullptr, 0);
        // Leaving the loop by hand is needed after SkipWithError, which does not stop it.
        if (e != 0) {
            state.SkipWithError("the repaint failed");
            break;
        }
        benchmark::DoNotOptimize(b.bitmap->pixels);
    }
    state.counters["elements"] = b.elements;
}

}  // namespace

// Each pair reaches the function as range(0) for the width and range(1) for the height.
BENCHMARK(BM_fullRepaint)->Args({480, 640})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
