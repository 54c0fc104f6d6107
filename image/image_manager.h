// Image manager: decode threads, placeholders and image handles (set-up and end; the manager is built later).
#pragma once

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct ImageHandle;

// Creates the image manager into ctx->imageManager; with noDecodeThreads 0 it
// starts its decode threads. 0 while the manager is not built yet.
[[nodiscard]] ErrorNumber ImageManager_init(EngineContext* ctx, const char16_t* resourceDirectory,
                                            int noDecodeThreads, int pixelFormat);
// Loads the placeholder images.
[[nodiscard]] ErrorNumber ImageManager_loadPlaceholders(EngineContext* ctx);
// Drops one use; at the last asks the decode threads to stop.
void ImageManager_stopThreads(EngineContext* ctx);
// Joins the decode threads once the manager has no uses left.
void ImageManager_joinThreads(EngineContext* ctx);
// Frees the manager and clears the field; safe when it is zero.
void ImageManager_final(EngineContext* ctx);
// Count a suspension of the decode threads up and down.
void ImageManager_suspendDecoding(EngineContext* ctx);
void ImageManager_resumeDecoding(EngineContext* ctx);
// Removes the handle from its image's list of handles. Null accepted.
void Image_unlinkHandle(ImageHandle* handle);
// Drops one reference of an image handle. Null accepted.
void Image_release(ImageHandle* handle);
// Stop the handle's decode job (the first only when it has not begun).
[[nodiscard]] ErrorNumber Image_abortQueued(ImageHandle* handle);
[[nodiscard]] ErrorNumber Image_abort(ImageHandle* handle);
// Registers the image nodes' payload class (their handles) and the image
// hooks with the document representation; after Umo_Context_create.
[[nodiscard]] ErrorNumber ImageManager_register(EngineContext* ctx);
// Importer fill function for single-image documents.
[[nodiscard]] ErrorNumber ImageImport_register(EngineContext* ctx, Importer* record, void* reserved);
