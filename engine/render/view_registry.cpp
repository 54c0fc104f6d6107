// Views, the registry of the host's displays, and the PNG-file view.
#include "engine/render/view_registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/task.h"

ErrorNumber View_create(EngineContext* owner, View** out)
{
    *out = nullptr;
    void* block = Heap_alloc(sizeof(View));
    if (block == nullptr)
        return Err_outOfMemory;
    *out = new (block) View{};
    (*out)->owner = owner;
    return Err_none;
}

void View_destroy(View* view)
{
    if (view == nullptr)
        return;
    if (view->destroy != nullptr)
        view->destroy(view, view->data);
    Heap_free(view);
}

int View_beginUpdate(View* view)
{
    if (view == nullptr || view->update == nullptr)
        return 0;
    view->update(view, view->data, ViewUpdate_begin, 0);
    void* pixels = view->pixels;
    if ((view->flags & View_indirectPixels) && pixels != nullptr)
        pixels = *static_cast<void**>(pixels);
    return pixels == nullptr ? 1 : 0;
}

void View_endUpdate(View* view)
{
    if (view != nullptr && view->update != nullptr)
        view->update(view, view->data, ViewUpdate_end, 0);
}

void View_flush(View* view)
{
    if (view != nullptr && view->update != nullptr && (view->flags & View_noFlush) == 0)
        view->update(view, view->data, ViewUpdate_flush, 0);
}

std::intptr_t View_control(View* view, std::uint32_t code, std::uintptr_t argument)
{
    if (view == nullptr || view->control == nullptr)
        return 0;
    return view->control(view, view->data, code, argument);
}

// ---------------------------------------------------------------------------
// Registry

ErrorNumber ViewRegistry_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    if (ctx->viewRegistry != nullptr)
        return Err_none;
    void* block = Heap_alloc(sizeof(ViewRegistry));
    if (block == nullptr)
        return Err_outOfMemory;
    ctx->viewRegistry = new (block) ViewRegistry{};
    if (PalConfig_getInt(ctx, ctx->config, nullptr, u"WK_textEdgeTuningAdjustEnable", 0) != 0) {
        const std::int32_t intensity = PalConfig_getInt(ctx, ctx->config, nullptr, u"WK_textEdgeTuningIntensity", 65536);
        const std::int32_t brightness = PalConfig_getInt(ctx, ctx->config, nullptr, u"WK_textEdgeTuningBrightness", 64);
        const std::int32_t contrast = PalConfig_getInt(ctx, ctx->config, nullptr, u"WK_textEdgeTuningContrast", 32);
        Gfx_setTextEdgeTuning(ctx, intensity * 1.52587890625e-5, brightness, contrast);
    }
    return Err_none;
}

ErrorNumber ViewRegistry_start(EngineContext*)
{
    return Err_none;
}

void ViewRegistry_final(EngineContext* ctx)
{
    if (ctx == nullptr || ctx->viewRegistry == nullptr)
        return;
    ViewNode* node = ctx->viewRegistry->first;
    while (node != nullptr) {
        ViewNode* next = node->next;
        View_destroy(node->view);
        Heap_free(node);
        node = next;
    }
    Heap_free(ctx->viewRegistry);
    ctx->viewRegistry = nullptr;
}

ErrorNumber ViewRegistry_add(EngineContext* ctx, View* view)
{
    if (ctx == nullptr || ctx->viewRegistry == nullptr || view == nullptr)
        return Err_badArgument;
    ViewRegistry_remove(ctx, view);
    auto* node = static_cast<ViewNode*>(Heap_alloc(sizeof(ViewNode)));
    if (node == nullptr)
        return Err_outOfMemory;
    ViewRegistry* r = ctx->viewRegistry;
    *node = {view, nullptr};
    view->id = r->count++;
    ViewNode** tail = &r->first;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
    return Err_none;
}

void ViewRegistry_remove(EngineContext* ctx, View* view)
{
    if (ctx == nullptr || ctx->viewRegistry == nullptr || view == nullptr)
        return;
    ViewRegistry* r = ctx->viewRegistry;
    for (ViewNode** link = &r->first; *link != nullptr; link = &(*link)->next) {
        if ((*link)->view != view)
            continue;
        ViewNode* node = *link;
        *link = node->next;
        Heap_free(node);
        for (ViewNode* later = *link; later != nullptr; later = later->next)
            later->view->id -= 1;
        r->count -= 1;
        return;
    }
}

View* ViewRegistry_find(EngineContext* ctx, std::uint32_t id)
{
    if (ctx == nullptr || ctx->viewRegistry == nullptr)
        return nullptr;
    for (ViewNode* n = ctx->viewRegistry->first; n != nullptr; n = n->next)
        if (n->view->id == id)
            return n->view;
    return nullptr;
}

std::uint32_t ViewRegistry_count(EngineContext* ctx)
{
    return ctx != nullptr && ctx->viewRegistry != nullptr ? ctx->viewRegistry->count : 0;
}

// ---------------------------------------------------------------------------
// PNG view

namespace {

struct PngViewData {
    EngineContext* ctx;
    GfxBitmap* bitmap;
    GfxSurface* surface;
    char* path;
    // Written when the owner asks for it (PngView_lastError) or the view
    // goes, read by the view's owner.
    std::atomic<ErrorNumber> lastError;
    // The pixels of the last flush, not yet written: a display flushes after
    // every pass, and encoding the file each time cost more than the passes
    // of a small page. The flush (on the display updater) copies the
    // bitmap as it was drawn; the owner's thread encodes the copy once.
    std::mutex lock;
    GfxBitmap* flushed;
    bool pending;
    // The write started by PngView_startWrite; only the owner's thread
    // touches this handle.
    Task* writer;
};

// Writes the pixels of the last flush when a flush came since the last
// write.
void writePending(PngViewData* d)
{
    std::lock_guard<std::mutex> guard(d->lock);
    if (!d->pending)
        return;
    d->pending = false;
    // The encoder compresses on the engine's workers as well as here.
    d->lastError.store(GfxBitmap_writePng(d->ctx, d->flushed, d->path));
}

// The stack a background write needs: the encoder's state is on the heap.
constexpr std::uint32_t k_writerStack = 32 * 1024;

void writerEntry(void* data)
{
    writePending(static_cast<PngViewData*>(data));
}

// Waits for a write started in the background. One that no worker took is
// taken out unrun: the pending pixels are then written by the caller.
void waitForWriter(PngViewData* d)
{
    Task_wait(d->writer);
    d->writer = nullptr;
}

void pngUpdate(View*, void* data, std::int32_t phase, std::uintptr_t)
{
    auto* d = static_cast<PngViewData*>(data);
    if (phase != ViewUpdate_flush)
        return;
    std::lock_guard<std::mutex> guard(d->lock);
    const GfxBitmap* b = d->bitmap;
    if (d->flushed == nullptr) {
        const ErrorNumber e = GfxBitmap_create(&d->flushed, b->width, b->height, static_cast<PixelFormat>(b->format),
                                               b->resolution);
        if (e != Err_none) {
            // No copy to keep: the file is written now, as drawn.
            d->lastError.store(GfxBitmap_writePng(d->ctx, b, d->path));
            return;
        }
    }
    GfxBitmap* f = d->flushed;
    for (std::int32_t y = 0; y < b->height; ++y)
        std::memcpy(f->pixels + static_cast<std::size_t>(y) * f->stride,
                    b->pixels + static_cast<std::size_t>(y) * b->stride, std::min(f->stride, b->stride));
    d->pending = true;
}

void pngDestroy(View*, void* data)
{
    auto* d = static_cast<PngViewData*>(data);
    if (d == nullptr)
        return;
    waitForWriter(d);
    writePending(d);
    GfxSurface_destroy(d->surface);
    GfxBitmap_release(d->bitmap);
    GfxBitmap_release(d->flushed);
    Heap_free(d->path);
    d->lock.~mutex();
    d->lastError.~atomic();
    Heap_free(d);
}

PngViewData* pngData(View* view)
{
    return view != nullptr && view->update == pngUpdate ? static_cast<PngViewData*>(view->data) : nullptr;
}

}  // namespace

ErrorNumber PngView_create(EngineContext* ctx, std::int32_t width, std::int32_t height, std::uint32_t resolution,
                           const char* path, View** out)
{
    *out = nullptr;
    if (path == nullptr || width <= 0 || height <= 0 || resolution == 0)
        return Err_badArgument;
    auto* d = static_cast<PngViewData*>(Heap_alloc(sizeof(PngViewData)));
    if (d == nullptr)
        return Err_outOfMemory;
    d->ctx = ctx;
    d->bitmap = nullptr;
    d->surface = nullptr;
    d->path = nullptr;
    new (&d->lastError) std::atomic<ErrorNumber>(Err_none);
    new (&d->lock) std::mutex();
    d->flushed = nullptr;
    d->pending = false;
    d->writer = nullptr;
    const std::size_t n = std::strlen(path) + 1;
    d->path = static_cast<char*>(Heap_alloc(n));
    ErrorNumber e = d->path != nullptr ? Err_none : Err_outOfMemory;
    if (e == Err_none) {
        std::memcpy(d->path, path, n);
        e = GfxBitmap_create(&d->bitmap, width, height, PixelFormat_rgb565, resolution);
    }
    if (e == Err_none)
        e = GfxSurface_createForBitmap(ctx, &d->surface, d->bitmap);
    View* view = nullptr;
    if (e == Err_none)
        e = View_create(ctx, &view);
    if (e != Err_none) {
        pngDestroy(nullptr, d);
        return e;
    }
    view->name = "PngFile";
    view->pixelFormat = PixelFormat_rgb565;
    view->resolution = resolution;
    view->width = width;
    view->height = height;
    view->pixels = d->bitmap->pixels;
    view->update = pngUpdate;
    view->destroy = pngDestroy;
    view->data = d;
    *out = view;
    return Err_none;
}

GfxSurface* PngView_surface(View* view)
{
    PngViewData* d = pngData(view);
    return d != nullptr ? d->surface : nullptr;
}

GfxBitmap* PngView_bitmap(View* view)
{
    PngViewData* d = pngData(view);
    return d != nullptr ? d->bitmap : nullptr;
}

ErrorNumber PngView_startWrite(View* view)
{
    PngViewData* d = pngData(view);
    if (d == nullptr)
        return Err_badArgument;
    if (d->writer != nullptr)
        return Err_none;
    {
        std::lock_guard<std::mutex> guard(d->lock);
        if (!d->pending)
            return Err_none;
    }
    // No worker to be had: the owner writes it when it asks for the outcome.
    if (Task_submit(d->ctx, &d->writer, 2, writerEntry, d, nullptr, k_writerStack, "PngView_write") != Err_none)
        d->writer = nullptr;
    return Err_none;
}

ErrorNumber PngView_lastError(View* view)
{
    PngViewData* d = pngData(view);
    if (d == nullptr)
        return Err_badArgument;
    waitForWriter(d);
    writePending(d);
    return d->lastError.load();
}
