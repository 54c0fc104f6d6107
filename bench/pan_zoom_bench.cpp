// Pan, zoom and thumbnails through the display manager, end to end: a
// request is posted and the time runs until the view is flushed (or the
// thumbnail-ready event arrives). The document is a long plain-text file
// (the GPL, 8.27 x 12 inch pages of monospace text) shown at 100 % on a
// 480 x 640 and a 1920 x 1080 view at 96 dots per inch.
//   PanStep: one pan of 16 pixels (the pixels moved, the uncovered strip
//     drawn); quick renders by the default preview (the page's thumbnail
//     scaled) and, with /full, by the full renderer.
//   ZoomStep: one zoom step of a gesture (the whole view drawn by preview).
//   Redraw: the whole view drawn fully, for comparison.
//   Thumbnail: one page's thumbnail at 8 dots per inch, from request to event.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_engine.h"
#include "engine/engine.h"
#include "engine/engine_api.h"
#include "engine/dispman/dispman.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/layout/layout.h"
#include "engine/render/view_registry.h"
#include "graphics/bitmap.h"
#include "graphics/png_file.h"
#include "net/url.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"

namespace {

// Lengths count 65536 to the inch. The zoom requests use the same number for 100 %.
constexpr std::int32_t k_inch = 0x10000;
constexpr int k_pages = 8;

// Counts flushes instead of keeping a flag, so a waiter can compare with an earlier count and has
// nothing to reset. The lock guards count.
struct Flushes {
    std::mutex lock;
    std::condition_variable changed;
    long count = 0;
};

void onUpdate(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    // Only the flush phase marks the end of a step; the view's other update phases are ignored.
    if (phase != ViewUpdate_flush)
        return;
    auto* f = static_cast<Flushes*>(data);
    std::lock_guard<std::mutex> guard(f->lock);
    ++f->count;
    f->changed.notify_all();
}

// The same scheme as Flushes, for thumbnail events. The count does not tell which page an event
// was for.
struct Thumbs {
    std::mutex lock;
    std::condition_variable changed;
    long count = 0;
};

void onThumbnail(EngineContext*, EngineEvent*, void* data, int*)
{
    auto* t = static_cast<Thumbs*>(data);
    std::lock_guard<std::mutex> guard(t->lock);
    ++t->count;
    t->changed.notify_all();
}

// The one loaded document all cases share. It is never torn down, so the listener's pointer to
// thumbs stays good for the rest of the process.
struct World {
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    Thumbs thumbs;

    World()
    {
        ctx = BenchEngine_start("torvex-panzoom-bench", &loop);
        if (Umo_Document_createForApp(ctx, &document, &root) != 0)
            std::abort();
        Url* url = Url_create(u"file://root/usr/share/common-licenses/GPL-3");
        if (url == nullptr)
            std::abort();
        Engine_loadDocument(ctx, document, root, url, nullptr);
        (void)Layout_requestPages(document, k_pages + 1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::int32_t page = 0, sub = 0;
        // keyAt counts pages from 0 and gives nonzero while the page is missing, so this runs the
        // loop until the ninth page exists, which means the eight used here have been followed by
        // another. After 60 seconds it stops waiting.
        while (Umo_PageList_keyAt(&page, &sub, document, k_pages) != 0 && std::chrono::steady_clock::now() < deadline)
            (void)UiLoop_runOnce(loop, 5);
        // A document of exactly eight pages, or a slow load that got that far, is enough; with
        // fewer the cases could not run.
        if (Umo_PageList_keyAt(&page, &sub, document, k_pages - 1) != 0)
            std::abort();
        if (Engine_addEventListener(ctx, EventType_thumbnailReady, onThumbnail, &thumbs) != 0)
            std::abort();
    }
};

World& world()
{
    static World w;
    return w;
}

// A display of w x h pixels showing the document's first page at 100 %.
struct Screen {
    // The view draws straight into this buffer, two bytes a pixel, so it must not be resized while
    // the view exists.
    std::vector<std::uint16_t> pixels;
    View* view = nullptr;
    DispmanDisplay* display = nullptr;
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    Umo_Node* holder = nullptr;
    Flushes flushes;

    Screen(std::int32_t width, std::int32_t height, std::uint32_t repaintMode)
    {
        World& wd = world();
        pixels.assign(static_cast<std::size_t>(width) * height, 0);
        if (View_create(wd.ctx, &view) != 0)
            std::abort();
        // The view is filled in completely before the display is created on it.
        view->pixelFormat = PixelFormat_rgb565;
        view->resolution = 96;
        view->width = width;
        view->height = height;
        view->pixels = pixels.data();
        view->update = onUpdate;
        view->data = &flushes;
        if (Dispman_createDisplay(wd.ctx, &display, view, nullptr, 0xFFD0D0D0u, nullptr) != 0)
            std::abort();
        display->repaintMode = repaintMode;
        Dispman_getDisplayDocument(display, &host, &hostRoot);
        std::int32_t page = 0, sub = 0;
        if (Umo_PageList_keyAt(&page, &sub, wd.document, 0) != 0 ||
            Umo_Node_createSubDocument(host, hostRoot, Umo_Insert_lastChild, &holder, wd.document, k_inch, 0, 0,
                                       k_inch, 0, 0, page, sub) != 0)
            std::abort();
        // Pixels at 96 an inch to 65536ths of an inch: 480 becomes 327680, which is 5 inches, and
        // 640 becomes 436906, rounded down. The product is made in 32 bits, so sizes must stay
        // below 32768 pixels.
        std::int32_t wi = width * k_inch / 96, hi = height * k_inch / 96;
        (void)Dispman_setScreenSize(wd.ctx, host, wi, hi);
        // When the host document has no page yet, one is put together by hand: a grey background
        // page, and chained to it an embedded view that shows holder.
        if (!Umo_PageList_hasPages(host)) {
            Rect rect{0, -hi, wi, 0};
            Umo_Page* p = Umo_Page_create(host, 0, 0, &rect);
            Umo_Page* v = Umo_Page_create(host, 0, 0, &rect);
            // The same grey as the 0xFFD0D0D0 given to the display, here with the FF byte last.
            p->background = 0xD0D0D0FFu;
            v->kind = Umo_Page_embeddedView;
            v->items = holder;
            p->next = v;
            if (Umo_PageList_put(host, 0, 0, 0, p, 0, 0) != 0)
                std::abort();
        }
        std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(display)};
        // Draws the first picture and waits for it, so this flush is already counted when the
        // first step() reads the counter and no step is charged for it.
        if (Dispman_requestRepaint(wd.ctx, DispmanKind_full, 1, area) != 0 || Dispman_waitIdle(wd.ctx, 60000) != 0)
            std::abort();
        w = width;
        h = height;
    }
    // NIMBO_BENCH_DUMP=DIR writes the view as DIR/NAME-WxH.png, to look at.
    void dump(const char* name)
    {
        // Without the variable nothing is written. Otherwise the display manager must be idle
        // first, or the PNG could catch a half-drawn view.
        const char* dir = std::getenv("NIMBO_BENCH_DUMP");
        if (dir == nullptr)
            return;
        (void)Dispman_waitIdle(world().ctx, 60000);
        GfxBitmap* b = nullptr;
        // The bitmap wraps the view's own pixels; a row is w * 2 bytes because RGB565 takes two
        // bytes a pixel.
        if (GfxBitmap_wrap(&b, w, h, PixelFormat_rgb565, 96, pixels.data(), static_cast<std::uint32_t>(w * 2)) != 0)
            return;
        std::string path = std::string(dir) + "/" + name + "-" + std::to_string(w) + "x" + std::to_string(h) + ".png";
        (void)GfxBitmap_writePng(world().ctx, b, path.c_str());
        GfxBitmap_release(b);
    }
    std::int32_t w = 0, h = 0;
    // Waiting comes first, since work still under way could write to pixels or count in flushes
    // after they are gone. The view goes last, after the display that draws to it.
    ~Screen()
    {
        World& wd = world();
        (void)Dispman_waitIdle(wd.ctx, 60000);
        Umo_Node_release(host, holder);
        Dispman_destroyDisplay(wd.ctx, &display);
        View_destroy(view);
    }
    // Posts through post() and waits for the next flush of the view.
    template <typename Post>
    void step(Post post)
    {
        // The count is read before posting: read afterwards, it could already include the flush
        // being waited for, and the wait would never end. The lock is dropped before post() so
        // that onUpdate can take it. With before = 7, any count from 8 on ends the wait. There is
        // no time limit, so post() must ask for something that leads to a flush.
        long before;
        {
            std::lock_guard<std::mutex> guard(flushes.lock);
            before = flushes.count;
        }
        post();
        std::unique_lock<std::mutex> guard(flushes.lock);
        flushes.changed.wait(guard, [&] { return flushes.count > before; });
    }
};

// The page's thumbnail raster lets the preview draw the page, as a viewer
// has it after the thumbnail thread ran.
void makeThumbnails()
{
    World& w = world();
    // The thumbnails are wanted once per process, however often the cases call this.
    static bool made = false;
    if (made)
        return;
    made = true;
    Umo_Notification settled{Umo_Notify_updatesDone, w.document, nullptr, 0};
    (void)Umo_postEvent(w.ctx->mainQueue, &settled);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken before the requests, so events that arrive while the loop is still posting are
    // counted.
    long before;
    {
        std::lock_guard<std::mutex> guard(w.thumbs.lock);
        before = w.thumbs.count;
    }
    for (int i = 0; i < k_pages; ++i) {
        std::int32_t page = 0, sub = 0;
        (void)Umo_PageList_keyAt(&page, &sub, w.document, i);
        DispmanTarget t{w.document, page, sub, {}, 0};
        (void)Dispman_requestThumbnail(w.ctx, &t, 0);
    }
    std::unique_lock<std::mutex> guard(w.thumbs.lock);
    // Waits for one event per page, eight more than before, but at most 30 seconds; then the cases
    // go ahead either way.
    w.thumbs.changed.wait_for(guard, std::chrono::seconds(30), [&] { return w.thumbs.count >= before + k_pages; });
}

void PanStep(benchmark::State& state)
{
    makeThumbnails();
    bool full = state.range(2) != 0;
    // The third argument chooses the display's repaint mode: 1 for the full renderer, 0 for
    // preview.
    Screen screen(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                  full ? 0x10004u : 0x10001u);
    EngineContext* ctx = world().ctx;
    std::int32_t dy = 16;
    for (auto _ : state) {
        screen.step([&] {
            (void)Dispman_requestPan(ctx, 2, screen.display, screen.host, 0, 0, screen.holder, 0, dy);
        });
        // Pans of +16 and -16 pixels alternate, so they cancel in pairs and the page stays in view
        // for any number of iterations.
        dy = -dy;
    }
    (void)Dispman_requestPan(ctx, 3, screen.display, screen.host, 0, 0, screen.holder, 0, 0);
    screen.dump(full ? "pan-full" : "pan-preview");
    state.SetLabel(full ? "strips drawn fully" : "strips drawn by preview");
}
// Real time, because the benchmark's own thread mostly sleeps in step() while the drawing goes on
// elsewhere; its CPU time would leave that out.
BENCHMARK(PanStep)->Args({480, 640, 0})->Args({480, 640, 1})->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void ZoomStep(benchmark::State& state)
{
    makeThumbnails();
    Screen screen(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)), 0x10001u);
    EngineContext* ctx = world().ctx;
    // 65536 * 11 / 10 = 72089, or 110 %. The view starts at 100 %, so the first step already
    // changes the scale.
    std::int32_t zoom = k_inch * 11 / 10;
    for (auto _ : state) {
        screen.step([&] {
            (void)Dispman_requestZoom(ctx, 9, screen.display, screen.host, 0, 0, screen.holder, zoom, 100, 100);
        });
        // Switches between 110 % and 100 %, so every request asks for a scale other than the
        // present one.
        zoom = zoom == k_inch ? k_inch * 11 / 10 : k_inch;
    }
    // One closing request after the timed loop. Going through step() makes sure its flush has come
    // before the screen is taken down.
    screen.step([&] {
        (void)Dispman_requestZoom(ctx, 10, screen.display, screen.host, 0, 0, screen.holder, zoom, 100, 100);
    });
}
BENCHMARK(ZoomStep)->Args({480, 640})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

void Redraw(benchmark::State& state)
{
    Screen screen(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)), 0x10001u);
    EngineContext* ctx = world().ctx;
    // The repaint request takes its display as an integer in an array of one.
    std::uintptr_t area[1] = {reinterpret_cast<std::uintptr_t>(screen.display)};
    for (auto _ : state)
        screen.step([&] { (void)Dispman_requestRepaint(ctx, DispmanKind_full, 1, area); });
    screen.dump("redraw");
}
BENCHMARK(Redraw)->Args({480, 640})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// Starts with makeThumbnails() so that its eight events are normally in before timing begins and
// are not taken for answers to the requests below.
void Thumbnail(benchmark::State& state)
{
    makeThumbnails();
    World& w = world();
    int i = 0;
    for (auto _ : state) {
        std::int32_t page = 0, sub = 0;
        (void)Umo_PageList_keyAt(&page, &sub, w.document, i++ % k_pages);
        // Only one request is under way at a time, so the next event is taken as its answer. The
        // pages go round from 0 to 7, and the ninth iteration is back at page 0.
        long before;
        {
            std::lock_guard<std::mutex> guard(w.thumbs.lock);
            before = w.thumbs.count;
        }
        DispmanTarget t{w.document, page, sub, {}, 0};
        (void)Dispman_requestThumbnail(w.ctx, &t, 0);
        std::unique_lock<std::mutex> guard(w.thumbs.lock);
        w.thumbs.changed.wait(guard, [&] { return w.thumbs.count > before; });
    }
}
BENCHMARK(Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
