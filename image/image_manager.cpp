// Image manager: decode threads, placeholders and image handles (set-up and end; the manager is built later).
#include "image/image_manager.h"

#include "engine/document/importer.h"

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
