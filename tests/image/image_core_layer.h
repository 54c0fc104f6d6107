// Test support: an engine context set up only as far as the picture core
// (the image library's own layer, below the document): platform,
// graphics, worker pool, main queue and its window timer, URLs, inflater,
// files, character sets, settings, then the image manager with its decode
// threads, the built-in decoders in the application's order (GIF, JPEG,
// BMP, WBMP, PNG) and the placeholder pictures. The suites of the decoders,
// the image manager's requests and the animation clocks start this; their
// executable links the picture core and below, not the engine. The steps
// keep the order of the engine's own start; the teardown runs them back in
// reverse, each safe on a step that was never made.
#pragma once

#include <new>

#include "graphics/surface.h"
#include "image/bmp_decoder.h"
#include "image/gif.h"
#include "image/image_decoder.h"
#include "image/image_jpeg.h"
#include "image/image_manager.h"
#include "image/png_decoder.h"
#include "image/wbmp.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "runtime/inflate.h"
#include "runtime/task.h"
#include "runtime/timer.h"

inline EngineContext* ImageCoreLayer_createContext()
{
    void* block = Heap_calloc(1, sizeof(EngineContext));
    return block != nullptr ? new (block) EngineContext() : nullptr;
}

inline void ImageCoreLayer_freeContext(EngineContext* ctx)
{
    if (ctx != nullptr) {
        ctx->~EngineContext();
        Heap_free(ctx);
    }
}

// The layers on ctx, whose uiLoop is set; a failed step leaves what it
// made for ImageCoreLayer_stop.
inline ErrorNumber ImageCoreLayer_start(EngineContext* ctx)
{
    ERR_TRY(Pal_init(ctx));
    ERR_TRY(Gfx_init(ctx));
    ERR_TRY(WorkerPool_create(ctx));
    ERR_TRY(EventQueue_create(ctx, &ctx->mainQueue));
    ERR_TRY(EngineTimer_startWindowTimer(ctx, ctx->mainQueue));
    ERR_TRY(Url_init(ctx));
    ERR_TRY(Inflater_start(ctx));
    ERR_TRY(Vfs_init(ctx));
    ERR_TRY(Charset_init(ctx));
    ctx->config = PalConfig_open(ctx, u"Torvex Browser");
    if (ctx->config == nullptr)
        return Err_outOfMemory;
    ERR_TRY(PalConfig_createListeners(ctx));
    ERR_TRY(ImageManager_init(ctx, u"file://resource/", 0, 4));
    ERR_TRY(ImageDecoder_register(ctx, GifDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, JpegImageDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, BmpDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, WbmpDecoder_create()));
    ERR_TRY(ImageDecoder_register(ctx, PngDecoder_create()));
    return ImageManager_loadPlaceholders(ctx);
}

inline void ImageCoreLayer_stop(EngineContext* ctx)
{
    if (ctx == nullptr)
        return;
    if (ctx->mainQueue != nullptr) {
        EventQueue_close(ctx->mainQueue);
        (void)EngineTimer_stopWindowTimer(ctx);
        EventQueue_drain(ctx->mainQueue);
    }
    WorkerPool_requestStop(ctx);
    ImageManager_stopThreads(ctx);
    ImageManager_joinThreads(ctx);
    WorkerPool_join(ctx);
    ImageManager_final(ctx);
    Charset_final(ctx);
    Vfs_final(ctx);
    Gfx_final(ctx);
    Inflater_stop(ctx);
    Url_final(ctx);
    if (ctx->mainQueue != nullptr) {
        EventQueue_destroy(ctx->mainQueue);
        ctx->mainQueue = nullptr;
    }
    PalConfig_destroyListeners(ctx);
    PalConfig_close(ctx, ctx->config);
    ctx->config = nullptr;
    WorkerPool_destroy(ctx);
    Pal_final(ctx);
}
