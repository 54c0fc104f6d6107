// Image manager: decode threads, placeholders and image handles (set-up and end; the manager is built later).
#include "image/image_manager.h"

#include "engine/document/importer.h"
#include "engine/document/module_hooks.h"

namespace {

// An image node's handle leaves its image's list when the node is destroyed
// and loses its reference when the node's memory goes.
constexpr Umo_PayloadClass k_handleClass = {
    .destroy = [](Umo_Document*, void* payload) { Image_unlinkHandle(static_cast<ImageHandle*>(payload)); },
    .release = [](void* payload) { Image_release(static_cast<ImageHandle*>(payload)); },
    .clone = nullptr,
};

constexpr Umo_ImageHooks k_imageHooks = {
    .suspendDecoding = ImageManager_suspendDecoding,
    .resumeDecoding = ImageManager_resumeDecoding,
    .abortQueued = Image_abortQueued,
    .abort = Image_abort,
    .createHandle = nullptr,
};

}  // namespace

ErrorNumber ImageManager_init(EngineContext*, const char16_t*, int, int)
{
    return Err_none;
}

ErrorNumber ImageManager_loadPlaceholders(EngineContext*)
{
    return Err_none;
}

void ImageManager_stopThreads(EngineContext*) {}
void ImageManager_joinThreads(EngineContext*) {}

void ImageManager_final(EngineContext* ctx)
{
    if (ctx != nullptr)
        ctx->imageManager = nullptr;
}

void ImageManager_suspendDecoding(EngineContext*) {}
void ImageManager_resumeDecoding(EngineContext*) {}
void Image_unlinkHandle(ImageHandle*) {}
void Image_release(ImageHandle*) {}

ErrorNumber Image_abortQueued(ImageHandle*)
{
    return Err_none;
}

ErrorNumber Image_abort(ImageHandle*)
{
    return Err_none;
}

ErrorNumber ImageImport_register(EngineContext*, Importer* record, void*)
{
    Importer_fillPlaceholder(record);
    return Err_none;
}

ErrorNumber ImageManager_register(EngineContext* ctx)
{
    ERR_TRY(Umo_registerPayloadClass(ctx, Umo_Payload_image, &k_handleClass));
    return Umo_registerImages(ctx, &k_imageHooks);
}
