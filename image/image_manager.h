// Image manager: the shared image objects, their decode threads, the image
// handles that every other module holds, and the engine's set-up and end.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Importer;
struct ImageHandle;
struct ImageObject;
struct GfxBitmap;
struct Url;
struct VfsHandle;
struct Stream;
struct Umo_Document;
struct Umo_Node;

// The requester's callback pair: called as fn(data, query, destination,
// size). A value is fetched in two calls: (data, query, null, &size) gives
// its size (0: none), then (data, query, destination, &size) the value.
// Query 0 (data, 0, null, null) releases the data.
using ImageInfoFn = ErrorNumber (*)(void* data, int query, void* destination, std::uint32_t* size);

// Request flags given when an image is opened (the low ten bits reach decoders).
enum ImageRequestFlag : std::uint32_t {
    ImageRequest_synchronous = 1u << 0,  // decoded in the thread that first locks its pixels
    ImageRequest_decode = 1u << 2,       // decoding wanted: every decoder scores 0 without it
    ImageRequest_animate = 1u << 3,      // an animation goes on after its first frame
    ImageRequest_skipLastFrame = 1u << 5,
    ImageRequest_noShare = 1u << 6,      // always a new image object
    ImageRequest_keepDecoding = 1u << 7,
    ImageRequest_keepBitmaps = 1u << 8,  // never evicted; the source closes after decoding
    ImageRequest_threshold = 1u << 9,    // threshold subsampling
};

// Info flags (Image_getInfo); bits 0-9 are the request flags.
enum ImageInfoFlag : std::uint32_t {
    ImageInfo_loopDecoded = 1u << 21,
    ImageInfo_hasMask = 1u << 22,
    ImageInfo_notDecoded = 1u << 23,
    ImageInfo_parkRequested = 1u << 24,
    ImageInfo_transparent = 1u << 26,
    ImageInfo_stillCopy = 1u << 27,
    ImageInfo_complete = 1u << 28,
    ImageInfo_frames = 1u << 29,
    ImageInfo_lockable = 1u << 30,
};

// Observers of a handle (Image_setObserver); called on the thread that
// produced the notice, one notice of an image at a time, without the lock of
// the image's handle list: an observer may wait for a lock whose holder
// clones or releases a handle of the same image. They must not call back
// into the same image. Once Image_unlinkHandle, Image_release or
// Image_setObserver of a handle returns, its old observers are not running
// and are not called again.
using ImageRectObserver = void (*)(void* data, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height);
using ImageSizeObserver = void (*)(void* data, std::int32_t width, std::int32_t height, std::int32_t resolution);
using ImageProgressObserver = ErrorNumber (*)(void* data, std::uint64_t done, std::uint64_t total);

// Image information (Image_getInfo).
struct ImageInfo {
    std::int32_t width;
    std::int32_t height;
    std::int32_t resolution;          // the image's own
    std::int32_t reportedResolution;  // the handle's override, else the image's; at least 1
    std::int32_t sizeFinal;
    std::int32_t sizeFromDecoder;
};

// Colour transform of a lock: 16.16 multipliers then offsets, red, green,
// blue, alpha. Words 3 and 7 act on the mask.
struct ImageColourTransform {
    std::int32_t mul[4];
    std::int32_t add[4];
};

// Scaled copy of a lock: the size wanted and the part of it to fill.
struct ImageScaleRequest {
    std::int32_t width;
    std::int32_t height;
    std::int32_t reserved;  // 0
    std::int32_t clipX0, clipY0, clipX1, clipY1;
};

// Shift range of a lock: halvings accepted; the out word gets the shift of
// the bitmaps returned. largest -1: no limit.
struct ImageShiftRange {
    std::int32_t smallest;
    std::int32_t largest;
    std::int32_t delivered;
};

// Lock flags of Image_lockBitmaps.
enum ImageLockFlag : std::uint32_t {
    ImageLock_noDecode = 1u << 0,   // 8465 when the pixels would have to be decoded
    ImageLock_uncached = 1u << 1,   // the returned copy leaves the cache's accounting after the use
};

struct ImageAccessToken;

// ---- Engine set-up and end ----

// Creates the image manager into ctx->imageManager (a second call adds a
// use). noDecodeThreads non-zero: no threads, images decode in the thread
// that first locks them. 1 out of memory, lock and thread errors; on failure
// nothing is left.
[[nodiscard]] ErrorNumber ImageManager_init(EngineContext* ctx, const char16_t* resourceDirectory,
                                            int noDecodeThreads, int pixelFormat);
// Loads the four placeholder pictures (not loaded yet, corrupt, missing,
// unsupported) from the settings' URLs or the resource folder's "/image/"
// files; a picture that cannot be read leaves its slot empty. Only out of
// memory (1) fails.
[[nodiscard]] ErrorNumber ImageManager_loadPlaceholders(EngineContext* ctx);
// Drops one use; at the last asks the decode threads to stop.
void ImageManager_stopThreads(EngineContext* ctx);
// Joins the decode threads once the manager has no uses left.
void ImageManager_joinThreads(EngineContext* ctx);
// Frees the manager and clears the field; safe when it is zero. Images still
// open are freed with it.
void ImageManager_final(EngineContext* ctx);
// Count a suspension of the animations up and down.
void ImageManager_suspendDecoding(EngineContext* ctx);
void ImageManager_resumeDecoding(EngineContext* ctx);
// still non-zero: every image opened from now on is asked without request
// flag bit 3, so an animation decodes its first frame and shows it for good,
// whatever its opener asked (pages, style pictures, image documents); zero
// gives openers their own flags again. Images already open are left as they
// are, so a headless renderer sets it before it loads anything: what it
// draws then never depends on when it draws.
void ImageManager_setStillPictures(EngineContext* ctx, int still);
// Registers the image nodes' payload class, the image hooks, the renderer's
// image service and the layout's handle release; after Umo_Context_create.
[[nodiscard]] ErrorNumber ImageManager_register(EngineContext* ctx);
// Installs the renderer's image service; after Renderer_init.
void ImageManager_registerRenderer(EngineContext* ctx);
// Importer fill function for single-image documents: an image stream opens
// as a document of one image node, loaded when the image is decoded (or, for
// an animation, shows its first frame; its first loop with the setting
// "ImageDA_WaitAnim"). The load's result is the image's error.
[[nodiscard]] ErrorNumber ImageImport_register(EngineContext* ctx, Importer* record, void* reserved);
// The importer's load: builds the document under node and waits for the
// image; 46 when the load's thread is asked to stop.
[[nodiscard]] ErrorNumber ImageImport_load(EngineContext* ctx, Importer* record, void* loadData, VfsHandle* stream,
                                           Umo_Document* document, Umo_Node* node);
// The decoder hook of applications that want every decoder built so far
// (WBMP, JPEG): registers them in the order the application would.
[[nodiscard]] ErrorNumber ImageDecoders_registerBuiltIn(EngineContext* ctx);

// ---- Handles ----

// A handle on the image of url (cloned; url stays the caller's). Shares the
// live image of an equal URL, info pair and flags. 1 out of memory, 16 for a
// null argument; the info data is released (query 0) on failure.
[[nodiscard]] ErrorNumber Image_createFromUrl(EngineContext* ctx, const Url* url, std::int32_t resolution,
                                              ImageInfoFn info, void* infoData, std::int32_t widthHint,
                                              std::int32_t heightHint, std::uint32_t flags, ImageHandle** out);
// The same with a class word; request flag bit 7 is added.
[[nodiscard]] ErrorNumber Image_createFromUrlWithClass(EngineContext* ctx, const Url* url, std::int32_t resolution,
                                                       ImageInfoFn info, void* infoData, std::int32_t widthHint,
                                                       std::int32_t heightHint, std::uint32_t flags,
                                                       std::uint32_t classWord, ImageHandle** out);
// A handle on a new (never shared) image read from an open URL stream
// handle, which the image owns from the call on (closed on failure).
[[nodiscard]] ErrorNumber Image_createFromStream(EngineContext* ctx, VfsHandle* stream, std::int32_t resolution,
                                                 ImageInfoFn info, void* infoData, std::int32_t widthHint,
                                                 std::int32_t heightHint, std::uint32_t flags, ImageHandle** out);
// A further handle on the same image, without observers.
[[nodiscard]] ErrorNumber Image_cloneHandle(EngineContext* ctx, ImageHandle* handle, ImageHandle** out);
// Unlinks and frees the handle and releases its image; null ignored. When
// the last handle goes while a thread decodes the image, that thread is
// replaced and joined before this returns.
void Image_release(ImageHandle* handle);
// Layout's image service: the image's width and height in pixels and its
// resolution, once its size is known (the values given stay until then);
// 4102 when the handle has no image.
[[nodiscard]] ErrorNumber Image_layoutInfo(ImageHandle* handle, std::int32_t* width, std::int32_t* height,
                                           std::int32_t* resolution);
// Layout's image service: 1 when the image's size came from its decoder, 0
// while it is not known or when the image failed (or the handle has none).
int Image_layoutSizeKnown(ImageHandle* handle);
// Removes the handle from its image's list of handles (no more notices);
// null accepted. The handle keeps its image until Image_release.
void Image_unlinkHandle(ImageHandle* handle);

// Installs the observers (null allowed) and replays the present state to them.
void Image_setObserver(ImageHandle* handle, ImageRectObserver rect, ImageSizeObserver size,
                       ImageProgressObserver progress, void* data);
// Information (any output may be null). 8464 when the handle has no image.
[[nodiscard]] ErrorNumber Image_getInfo(ImageHandle* handle, ImageInfo* info, std::int32_t* lastFrame,
                                        std::uint32_t* flags);
// The stored bitmaps' size and their resolution.
[[nodiscard]] ErrorNumber Image_getStoredSize(ImageHandle* handle, std::int32_t* width, std::int32_t* height,
                                              std::int32_t* resolution);
// 1 unless the image will fail; 0 for a null handle or image.
int Image_isUsable(ImageHandle* handle);
// 1 when both handles show the same image (a clone and its original, or two
// opens of one shared image); 0 otherwise, or for a null handle.
int Image_sameImage(ImageHandle* a, ImageHandle* b);
// The error that made the image fail, 0 when none.
ErrorNumber Image_getError(ImageHandle* handle);
// A clone of the image's URL (the caller destroys it), null for other sources.
Url* Image_getUrl(ImageHandle* handle);
// Waits (bit 0) until the image's size is final or the image failed; 46
// when the calling thread is asked to stop.
[[nodiscard]] ErrorNumber Image_waitForInfo(ImageHandle* handle, std::uint32_t bits);
// Waits as Image_waitForInfo with bit 0, then gives a new reader over the
// image's kept source bytes (null: this engine keeps no image's source once
// decoded), the format id of its decoder (1 when the image failed or no
// decoder was chosen, 0 for a decoder without an id) and whether the image
// has an info function (any output may be null). 8464 without an image,
// 46 when the wait is stopped.
[[nodiscard]] ErrorNumber Image_getSourceStream(ImageHandle* handle, Stream** stream, std::int32_t* formatId,
                                                int* hasInfo);
// Moves a queued image to the head of the decode queue.
void Image_prioritise(ImageHandle* handle);
// Stop the handle's decode: a still-queued image is replaced, for this
// handle only, by a still copy; Image_freeze also replaces an image being
// decoded by a copy of what it has so far.
[[nodiscard]] ErrorNumber Image_cancelPending(ImageHandle* handle);
[[nodiscard]] ErrorNumber Image_freeze(ImageHandle* handle);

// Locks the decoded bitmaps for drawing (any output may be null); on success
// the image's lock is held until Image_unlockBitmaps(handle, *token), with no
// other call on the same image between. The bitmaps stay the image's. A
// failed image gives no bitmaps and its placeholder. Errors: 1, 8464, 8465,
// 46 (a decode here was stopped).
[[nodiscard]] ErrorNumber Image_lockBitmaps(ImageHandle* handle, ImageShiftRange* range,
                                            const ImageColourTransform* transform, std::uint32_t lockFlags,
                                            const ImageScaleRequest* scale, GfxBitmap** colour, GfxBitmap** mask,
                                            GfxBitmap** placeholder, ImageAccessToken** token);
void Image_unlockBitmaps(ImageHandle* handle, ImageAccessToken* token);
// Decodes the image at the URL text in this thread and returns copies the
// caller owns (mask null when none or not asked). The result is the image's
// error when the copies were made.
[[nodiscard]] ErrorNumber Image_loadBitmaps(EngineContext* ctx, const char16_t* url, GfxBitmap** colour,
                                            GfxBitmap** mask);

// Document hooks: the first stops a queued image, the second also one being decoded.
[[nodiscard]] ErrorNumber Image_abortQueued(ImageHandle* handle);
[[nodiscard]] ErrorNumber Image_abort(ImageHandle* handle);
