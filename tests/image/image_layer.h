// Test support: an engine context set up as far as the image layer: the
// layers to layout (tests/engine/layout/layout_layer.h), then the image
// manager with its decode threads and placeholder pictures, its payload
// class and hooks, and its services to layout and the renderer. Decoders
// are those the image manager registers itself. The steps keep the order of
// the engine's own start; the teardown runs them back in reverse.
#pragma once

#include "engine/layout/line_box.h"
#include "image/image_manager.h"
#include "tests/engine/layout/layout_layer.h"

// Layout's services with the image manager's picture sizes.
inline constexpr LayoutServices k_imageLayerServices = {
    .fontMetrics = nullptr, .imageInfo = Image_layoutInfo, .referencePicture = nullptr, .formItem = nullptr,
    .imageSizeKnown = Image_layoutSizeKnown};

inline ErrorNumber ImageLayer_start(EngineContext* ctx)
{
    ERR_TRY(LayoutLayer_start(ctx));
    ERR_TRY(ImageManager_init(ctx, u"file://resource/", 0, 4));
    ERR_TRY(ImageManager_loadPlaceholders(ctx));
    ERR_TRY(ImageManager_register(ctx));
    LayoutServices_set(ctx, &k_imageLayerServices);
    ImageManager_registerRenderer(ctx);
    return Err_none;
}

inline void ImageLayer_stop(EngineContext* ctx)
{
    // No decode runs once the queue and the workers have stopped; the
    // documents and their pictures go before the manager.
    ImageManager_stopThreads(ctx);
    DocumentLayer_stopServices(ctx);
    ImageManager_joinThreads(ctx);
    Umo_Context_destroy(ctx);
    ctx->layoutServices = nullptr;
    ImageManager_final(ctx);
    LayoutLayer_stop(ctx);
}
