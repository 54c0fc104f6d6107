// The document view in the off-screen application (480 x 640, RGB565) with
// a rendered HTML page of text: from a pen move to the flushed frame while
// panning (the drag step through the document set, the display manager's
// quick pass, the frame painter's copy and the view's flush), goal under
// 16 ms a step; and one zoom step (an interim zoom and its frame), goal
// under 50 ms. The application runs on the benchmark's thread, one frame a
// step, on the clock of torvex's steps.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/app_documents.h"
#include "app/cmdline.h"
#include "app/doc_set.h"
#include "app/headless_host.h"
#include "app/headless_steps.h"
#include "app/pen_input.h"
#include "app/pending_load.h"
#include "engine/dispman/dispman.h"
#include "engine/document/page_list.h"
#include "platform/ui_loop.h"

namespace {

struct Bench {
    UiLoop* loop = nullptr;
    HeadlessHost host;
    AppObject* app = nullptr;
    std::string root;

    bool start()
    {
        char pattern[] = "/tmp/nimbo-docviewbench-XXXXXX";
        root = mkdtemp(pattern);
        for (const char* sub : {"config", "device"})
            std::filesystem::create_directories(root + "/" + sub);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("NIMBO_DIRECTORY", (root + "/device").c_str(), 1);
        setenv("NIMBO_DIRECTORY_RO", NIMBO_BUILD_RESOURCES_DIR, 1);
        if (UiLoop_create(nullptr, &loop) != 0)
            return false;
        host.uiLoop = loop;
        HeadlessHost_start(&host);
        const std::string page = std::string(NIMBO_SOURCE_DIR) + "/testdata/app/steps/page.html";
        const std::u16string text(page.begin(), page.end());
        if (App_createChecked(nullptr, CmdLine_parse(text.c_str()), HeadlessHost_callback, 0, nullptr, 0, nullptr,
                              nullptr, &app) != 0)
            return false;
        app->clock = HeadlessSteps_clock;
        app->clockData = HeadlessSteps_clockData();
        App_runFirst(app);
        for (int i = 0; i < 5000; ++i) {
            HeadlessSteps_frame(app, loop);
            App_lock(app);
            Umo_Document* front = AppDocuments_front(app);
            std::uint32_t status = 0;
            std::int32_t pages = 0;
            const bool shown = front != nullptr &&
                               PendingLoad_getStatus(front, &status, &app->documents->pending) != 0 &&
                               status == PendingStatus_finished && Umo_PageList_count(front, &pages) == 0 &&
                               pages > 0;
            App_unlock(app);
            if (shown)
                return Dispman_waitIdle(app->engine, 10000) == 0;
        }
        return false;
    }

    void stop()
    {
        if (app != nullptr)
            App_destroy(app);
        HeadlessHost_stop(&host);
        UiLoop_destroy(loop);
        std::filesystem::remove_all(root);
    }

    void penAt(std::int32_t x, std::int32_t y)
    {
        for (int i = 0; i < 6; ++i)
            PenInput_setPosition(app, x, y);
    }

    // One frame; then the display manager's work and the frame that copies
    // it to the flushed view.
    void frameAndFlush()
    {
        const std::uint32_t before = host.flushes;
        HeadlessSteps_frame(app, loop);
        (void)Dispman_waitIdle(app->engine, 10000);
        for (int i = 0; i < 10 && host.flushes == before; ++i)
            HeadlessSteps_frame(app, loop);
    }
};

void BM_PanStep(benchmark::State& state)
{
    Bench b;
    if (!b.start()) {
        state.SkipWithError("the page was not displayed");
        b.stop();
        return;
    }
    std::int32_t y = 500;
    b.penAt(240, y);
    PenInput_setButtons(b.app, PenButton_down);
    b.frameAndFlush();
    std::int32_t step = -10;
    for (auto _ : state) {
        y += step;
        if (y < 150 || y > 500)
            step = -step;
        b.penAt(240, y);
        b.frameAndFlush();
    }
    PenInput_setButtons(b.app, 0);
    b.frameAndFlush();
    b.stop();
}
BENCHMARK(BM_PanStep)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_ZoomStep(benchmark::State& state)
{
    Bench b;
    if (!b.start()) {
        state.SkipWithError("the page was not displayed");
        b.stop();
        return;
    }
    bool in = true;
    for (auto _ : state) {
        App_lock(b.app);
        DocumentLayout_zoom(b.app->documents->layout, 0, in ? 0xC000 : 0x9000, 240, 320, DocRequest_finalZoom);
        App_unlock(b.app);
        b.frameAndFlush();
        in = !in;
    }
    b.stop();
}
BENCHMARK(BM_ZoomStep)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
