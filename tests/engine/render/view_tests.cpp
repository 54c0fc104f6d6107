// Views and the view registry: dense ids in registration order, update
// phases, and the PNG view.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/render/view_registry.h"
#include "runtime/task.h"
#include "graphics/png_file.h"
#include "graphics/surface.h"

namespace {

struct Calls {
    std::vector<int> phases;
    int destroyed = 0;
};

void record(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    static_cast<Calls*>(data)->phases.push_back(phase);
}

void destroyed(View*, void* data)
{
    static_cast<Calls*>(data)->destroyed++;
}

View* makeView(EngineContext* ctx, Calls* calls)
{
    View* v = nullptr;
    EXPECT_EQ(View_create(ctx, &v), 0u);
    v->update = record;
    v->destroy = destroyed;
    v->data = calls;
    return v;
}

// The first pixel (as 0xBBGGRR) of the PNG file at path, 0 when it cannot
// be read.
std::uint32_t firstPixelOf(EngineContext* ctx, const std::string& path)
{
    GfxBitmap* back = nullptr;
    EXPECT_EQ(GfxBitmap_readPng(ctx, path.c_str(), &back), 0u);
    const std::uint32_t pixel = back != nullptr ? reinterpret_cast<std::uint32_t*>(back->pixels)[0] & 0xFFFFFFu : 0;
    GfxBitmap_release(back);
    return pixel;
}

}  // namespace

TEST(ViewRegistry, IdsStayDenseInRegistrationOrder)
{
    EngineContext ctx;
    ASSERT_EQ(ViewRegistry_init(&ctx), 0u);
    Calls calls;
    View* a = makeView(&ctx, &calls);
    View* b = makeView(&ctx, &calls);
    View* c = makeView(&ctx, &calls);
    for (View* v : {a, b, c})
        ASSERT_EQ(ViewRegistry_add(&ctx, v), 0u);
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(b->id, 1u);
    EXPECT_EQ(c->id, 2u);
    ViewRegistry_remove(&ctx, b);
    EXPECT_EQ(ViewRegistry_count(&ctx), 2u);
    EXPECT_EQ(a->id, 0u);
    EXPECT_EQ(c->id, 1u);
    EXPECT_EQ(ViewRegistry_find(&ctx, 1), c);
    EXPECT_EQ(ViewRegistry_find(&ctx, 2), nullptr);
    // Registering again moves the view to the tail with the last id.
    ASSERT_EQ(ViewRegistry_add(&ctx, a), 0u);
    EXPECT_EQ(ViewRegistry_count(&ctx), 2u);
    EXPECT_EQ(c->id, 0u);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(ViewRegistry_add(nullptr, b), Err_badArgument);
    View_destroy(b);
    EXPECT_EQ(calls.destroyed, 1);
    ViewRegistry_final(&ctx);
    EXPECT_EQ(calls.destroyed, 3);  // the registered ones at finalisation
    EXPECT_EQ(ctx.viewRegistry, nullptr);
    EXPECT_EQ(ViewRegistry_count(&ctx), 0u);
}

TEST(View, UpdatePhasesAndMissingBuffer)
{
    EngineContext ctx;
    Calls calls;
    View* v = makeView(&ctx, &calls);
    EXPECT_EQ(View_beginUpdate(v), 1);  // no pixel buffer: skip drawing
    void* buffer = nullptr;
    v->flags = View_indirectPixels;
    v->pixels = &buffer;
    EXPECT_EQ(View_beginUpdate(v), 1);  // the pointed buffer pointer is null
    std::uint16_t pixels[4];
    buffer = pixels;
    EXPECT_EQ(View_beginUpdate(v), 0);
    View_endUpdate(v);
    View_flush(v);
    v->flags |= View_noFlush;
    View_flush(v);
    EXPECT_EQ(calls.phases, (std::vector<int>{0, 0, 0, 1, 2}));
    EXPECT_EQ(View_beginUpdate(nullptr), 0);
    EXPECT_EQ(View_control(v, 1, 2), 0);
    View_destroy(v);
    View_destroy(nullptr);
}

TEST(PngView, FlushWritesTheFile)
{
    EngineContext ctx;
    ASSERT_EQ(Gfx_init(&ctx), 0u);
    const std::string path = ::testing::TempDir() + "/pngview-" + std::to_string(getpid()) + ".png";
    View* v = nullptr;
    EXPECT_EQ(PngView_create(&ctx, 0, 10, 96, path.c_str(), &v), Err_badArgument);
    ASSERT_EQ(PngView_create(&ctx, 12, 10, 96, path.c_str(), &v), 0u);
    EXPECT_EQ(View_beginUpdate(v), 0);
    ASSERT_EQ(GfxSurface_fillColour(PngView_surface(v), GfxColour_make(255, 0, 0)), 0u);
    View_endUpdate(v);
    View_flush(v);
    EXPECT_EQ(PngView_lastError(v), 0u);
    GfxBitmap* back = nullptr;
    ASSERT_EQ(GfxBitmap_readPng(&ctx, path.c_str(), &back), 0u);
    EXPECT_EQ(back->width, 12);
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(back->pixels)[0] & 0xFFFFFFu, 0x0000FFu);
    GfxBitmap_release(back);
    View_destroy(v);
    // A folder that cannot hold the file: the flush reports it.
    ASSERT_EQ(PngView_create(&ctx, 4, 4, 96, "/nonexistent-dir/x.png", &v), 0u);
    View_flush(v);
    EXPECT_NE(PngView_lastError(v), 0u);
    View_destroy(v);
    Gfx_final(&ctx);
}

// The file holds the pixels of the last flush, drawing after it not, and is
// written once however many flushes came; a view destroyed unasked writes
// it too.
TEST(PngView, TheLastFlushIsWrittenWhenAskedOrAtTheEnd)
{
    EngineContext ctx;
    ASSERT_EQ(Gfx_init(&ctx), 0u);
    const std::string path = ::testing::TempDir() + "/pngview-last-" + std::to_string(getpid()) + ".png";
    auto firstPixel = [&ctx, &path]() { return firstPixelOf(&ctx, path); };
    auto fill = [](View* v, int r, int g, int b) {
        EXPECT_EQ(View_beginUpdate(v), 0);
        EXPECT_EQ(GfxSurface_fillColour(PngView_surface(v), GfxColour_make(r, g, b)), 0u);
        View_endUpdate(v);
    };
    std::remove(path.c_str());
    View* v = nullptr;
    ASSERT_EQ(PngView_create(&ctx, 6, 5, 96, path.c_str(), &v), 0u);
    EXPECT_EQ(PngView_lastError(v), 0u);  // nothing flushed: nothing written
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    fill(v, 255, 0, 0);
    View_flush(v);
    fill(v, 0, 0, 255);
    View_flush(v);
    EXPECT_NE(access(path.c_str(), F_OK), 0);  // the flushes wrote nothing yet
    fill(v, 0, 255, 0);  // drawn, not flushed
    EXPECT_EQ(PngView_lastError(v), 0u);
    EXPECT_EQ(firstPixel(), 0xFF0000u);  // blue, as the last flush left it
    // Asked again without a flush: the file stays as written.
    std::remove(path.c_str());
    EXPECT_EQ(PngView_lastError(v), 0u);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    View_flush(v);
    View_destroy(v);
    EXPECT_EQ(firstPixel(), 0x00FF00u);
    std::remove(path.c_str());
    Gfx_final(&ctx);
}

// A write started on a worker: the owner's next question waits for it and
// gets its outcome, a failure included; drawing flushed after it started is
// written when asked again; a view destroyed while its write runs or waits
// for a worker still leaves the file whole. Without workers the write
// happens when asked, as before.
TEST(PngView, AWriteStartedOnAWorkerIsWaitedForAndReported)
{
    for (const bool workers : {true, false}) {
        SCOPED_TRACE(workers ? "with workers" : "without workers");
        EngineContext ctx;
        ASSERT_EQ(Gfx_init(&ctx), 0u);
        if (workers) {
            ASSERT_EQ(WorkerPool_create(&ctx), 0u);
        }
        const std::string path = ::testing::TempDir() + "/pngview-started-" + std::to_string(getpid()) + ".png";
        auto firstPixel = [&ctx, &path]() { return firstPixelOf(&ctx, path); };
        auto fillAndFlush = [](View* v, int r, int g, int b) {
            EXPECT_EQ(View_beginUpdate(v), 0);
            EXPECT_EQ(GfxSurface_fillColour(PngView_surface(v), GfxColour_make(r, g, b)), 0u);
            View_endUpdate(v);
            View_flush(v);
        };
        std::remove(path.c_str());
        View* v = nullptr;
        // A tall view: several pieces, long enough that the owner's question
        // can come while the worker is still at it.
        ASSERT_EQ(PngView_create(&ctx, 700, 900, 96, path.c_str(), &v), 0u);
        EXPECT_EQ(PngView_startWrite(v), 0u);  // nothing flushed: nothing to start
        fillAndFlush(v, 255, 0, 0);
        EXPECT_EQ(PngView_startWrite(v), 0u);
        EXPECT_EQ(PngView_startWrite(v), 0u);  // already started
        EXPECT_EQ(PngView_lastError(v), 0u);
        EXPECT_EQ(firstPixel(), 0x0000FFu);
        fillAndFlush(v, 0, 0, 255);
        EXPECT_EQ(PngView_startWrite(v), 0u);
        fillAndFlush(v, 0, 255, 0);  // after the start: written when asked
        EXPECT_EQ(PngView_lastError(v), 0u);
        EXPECT_EQ(firstPixel(), 0x00FF00u);
        fillAndFlush(v, 0, 0, 255);
        EXPECT_EQ(PngView_startWrite(v), 0u);
        View_destroy(v);  // unasked: the destroy waits for the write
        EXPECT_EQ(firstPixel(), 0xFF0000u);
        // A folder that cannot hold the file: the failure of the started
        // write is the answer.
        ASSERT_EQ(PngView_create(&ctx, 4, 4, 96, "/nonexistent-dir/x.png", &v), 0u);
        fillAndFlush(v, 1, 2, 3);
        EXPECT_EQ(PngView_startWrite(v), 0u);
        EXPECT_EQ(PngView_lastError(v), static_cast<ErrorNumber>(Err_vfsCannotOpen));
        View_destroy(v);
        EXPECT_EQ(PngView_startWrite(nullptr), static_cast<ErrorNumber>(Err_badArgument));
        std::remove(path.c_str());
        if (workers) {
            WorkerPool_join(&ctx);
            WorkerPool_destroy(&ctx);
        }
        Gfx_final(&ctx);
    }
}

// With every worker but one busy the started write waits in the queue: the
// owner's question takes it out and writes the file itself, and so does a
// destroy (the write never runs later on a view that is gone).
TEST(PngView, AStartedWriteNoWorkerTookIsDoneByTheOwner)
{
    EngineContext ctx;
    ASSERT_EQ(Gfx_init(&ctx), 0u);
    ASSERT_EQ(WorkerPool_create(&ctx), 0u);
    static std::atomic<bool> release;
    release = false;
    std::vector<Task*> busy;
    for (int i = 0; i + 1 < WorkerPool_workerCount; ++i) {
        Task* t = nullptr;
        ASSERT_EQ(Task_submit(&ctx, &t, 3, [](void*) {
            while (!release.load())
                usleep(1000);
        }, nullptr, nullptr, 8192, "busy"), 0u);
        busy.push_back(t);
    }
    const std::string path = ::testing::TempDir() + "/pngview-queued-" + std::to_string(getpid()) + ".png";
    for (const bool destroy : {false, true}) {
        std::remove(path.c_str());
        View* v = nullptr;
        ASSERT_EQ(PngView_create(&ctx, 64, 64, 96, path.c_str(), &v), 0u);
        EXPECT_EQ(View_beginUpdate(v), 0);
        EXPECT_EQ(GfxSurface_fillColour(PngView_surface(v), GfxColour_make(0, 255, 0)), 0u);
        View_endUpdate(v);
        View_flush(v);
        EXPECT_EQ(PngView_startWrite(v), 0u);
        if (!destroy) {
            EXPECT_EQ(PngView_lastError(v), 0u);
        }
        View_destroy(v);
        GfxBitmap* back = nullptr;
        ASSERT_EQ(GfxBitmap_readPng(&ctx, path.c_str(), &back), 0u) << (destroy ? "destroyed" : "asked");
        EXPECT_EQ(reinterpret_cast<std::uint32_t*>(back->pixels)[0] & 0xFFFFFFu, 0x00FF00u);
        GfxBitmap_release(back);
    }
    release = true;
    for (Task* t : busy)
        Task_wait(t);
    std::remove(path.c_str());
    WorkerPool_join(&ctx);
    WorkerPool_destroy(&ctx);
    Gfx_final(&ctx);
}
