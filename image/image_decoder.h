// Image decoders as the manager knows them: the descriptor every format
// fills, the registry and the decode sink through which decoders report
// sizes and hand over pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/pixel_format.h"
#include "image/image_manager.h"

struct GfxBitmap;
struct ImageFrame;
struct Stream;
struct VfsHandle;

// Built by the manager for every decode call.
struct ImageDecodeBlock {
    std::uint32_t infoFlags;  // ImageInfoFlag word of the image
    PixelFormat colourFormat;
    PixelFormat maskFormat;
    ImageInfoFn info;
    void* infoData;
};

// One decoder: a heap record (Heap_calloc) that the registry owns once given
// to ImageDecoder_register. Null slots: the decoder lacks that operation
// (sniff and decode are required).
struct ImageDecoder {
    ErrorNumber (*init)(EngineContext* ctx);
    void (*final)();
    // Must store a score 0..100 (0: not this format).
    ErrorNumber (*sniff)(int* score, ImageInfoFn info, void* infoData, const std::uint8_t* bytes, std::size_t count,
                         std::uint32_t requestFlags);
    ErrorNumber (*createState)(EngineContext* ctx, ImageObject* image, std::uint32_t requestFlags, void** state);
    // Reports the size through ImageDecodeSink_setInfo without decoding.
    ErrorNumber (*readHeader)(EngineContext* ctx, Stream* stream, ImageObject* image, ImageInfoFn info,
                              void* infoData);
    ErrorNumber (*decode)(EngineContext* ctx, void* state, Stream* stream, ImageObject* image,
                          const ImageDecodeBlock* block);
    ErrorNumber (*restart)(EngineContext* ctx, void* state, ImageObject* image, void* events);
    void (*destroyState)(ImageObject* image, void* state, int slot);
    std::int32_t (*formatId)();
};

constexpr int ImageDecoder_slotCount = 15;

// Format ids of the system's decoders.
enum ImageFormatId : std::int32_t {
    ImageFormat_bmp = 3,
    ImageFormat_gif = 6,
    ImageFormat_jpeg = 7,
    ImageFormat_png = 10,
    ImageFormat_wbmp = 12,
};

// Registers a descriptor; the registry owns it in every case (freed on any
// failure). A second decoder of an already registered non-zero format id is
// dropped and the call succeeds. 1 for null, 8448 when the slots are full,
// or the decoder's init error.
[[nodiscard]] ErrorNumber ImageDecoder_register(EngineContext* ctx, ImageDecoder* decoder);
// The document kind of a format id (31 unknown).
std::uint32_t ImageDecoder_mimeId(std::int32_t formatId);
// Scores the first bytes of an open URL stream for the image document
// importer; consumes nothing.
[[nodiscard]] ErrorNumber ImageManager_sniffStream(EngineContext* ctx, VfsHandle* handle, int* score,
                                                   std::uint32_t* kind);

// ---- The decode sink (the image first; see each) ----

// Size of the picture. stripRows 0: the decoder writes whole bitmaps (never
// subsampled by the sink); else rows come in strips of that many.
// maxSinkShift: how often the sink may halve (used with threshold
// subsampling). decoderShift: in, the halvings the decoder can do itself
// (null: 0); out, those it must do. 8453 zero size, 8452 a size that differs
// from one reported before.
[[nodiscard]] ErrorNumber ImageDecodeSink_setInfo(ImageObject* image, std::int32_t width, std::int32_t height,
                                                  std::int32_t resolution, std::int32_t stripRows,
                                                  std::int32_t maxSinkShift, std::int32_t* decoderShift);
// Starts a single-bitmap output of the stored size (rows through getRows and
// commitRows).
[[nodiscard]] ErrorNumber ImageDecodeSink_begin(ImageObject* image, PixelFormat colourFormat, PixelFormat maskFormat,
                                                int wantsMask, int transparent);
// As begin with a mask, for a decoder that writes every row in order from
// the top and reports each through updated (or commitRows): rows not yet
// written are left transparent, and the background under those never
// written is put in at the end of the run instead of at its start.
[[nodiscard]] ErrorNumber ImageDecodeSink_beginTopDown(ImageObject* image, PixelFormat colourFormat,
                                                       PixelFormat maskFormat, int transparent);
// As beginDirect for a decoder that writes every row in order from the top,
// as beginTopDown tells (mask must not be null).
[[nodiscard]] ErrorNumber ImageDecodeSink_beginDirectTopDown(ImageObject* image, GfxBitmap** colour,
                                                             PixelFormat colourFormat, GfxBitmap** mask,
                                                             PixelFormat maskFormat, int transparent);
// Puts the background under the rows a top-down decoder did not write (the
// image manager, once the decoder returns).
void ImageDecodeSink_fillUnwritten(ImageObject* image);
// As begin, handing the output bitmaps to the decoder to write in; 8462 while
// the sink subsamples. mask null: no mask wanted.
[[nodiscard]] ErrorNumber ImageDecodeSink_beginDirect(ImageObject* image, GfxBitmap** colour,
                                                      PixelFormat colourFormat, GfxBitmap** mask,
                                                      PixelFormat maskFormat, int transparent);
// The rows to fill from firstRow: the strips while subsampling, else the
// output bitmaps (firstRow 0). *count: rows available.
[[nodiscard]] ErrorNumber ImageDecodeSink_getRows(ImageObject* image, GfxBitmap** colour, GfxBitmap** mask,
                                                  std::int32_t firstRow, std::int32_t* count);
// Reduces the strip rows of the last getRows into the output (subsampling only).
ErrorNumber ImageDecodeSink_commitRows(ImageObject* image, GfxBitmap* colour, GfxBitmap* mask);
// Around a decoder's writes into the rows that getRows or beginDirect
// handed out: those may be the image's own bitmaps, which a drawer scales
// or copies under the image lock while the decode goes on. Takes the image
// lock (re-entrant: a synchronous decode runs under it already); nothing
// else may be taken or called while it is held.
void ImageDecodeSink_lockRows(ImageObject* image);
void ImageDecodeSink_unlockRows(ImageObject* image);
// Rows changed (in decoder output pixels): tells the observers, throttled.
// 46 when the decoding thread was asked to stop.
[[nodiscard]] ErrorNumber ImageDecodeSink_updated(ImageObject* image, std::int32_t x, std::int32_t y,
                                                  std::int32_t width, std::int32_t height);
// The image is complete and opaque: drops the mask.
void ImageDecodeSink_finish(ImageObject* image);
void ImageDecodeSink_setTransparent(ImageObject* image, int flag);

// ---- Frame mode: the sink of animating decoders (image_anim.cpp) ----

// Switches the image to frames: a pool of max(frameCount, 2) frame buffers of
// the stored size (frame 0 takes over bitmaps already decoded into the
// output) and a running animation clock (left stopped when the image was
// frozen). 8452 when the output's bitmaps do not fit, 1 out of memory; on
// failure nothing is left.
[[nodiscard]] ErrorNumber ImageDecodeSink_beginAnimation(ImageObject* image, int wantsMasks,
                                                         PixelFormat colourFormat, PixelFormat maskFormat,
                                                         std::int32_t frameCount);
// A free frame buffer with its bitmaps (mask null when none), used once by
// the caller until queued and released. An image still on its decode thread
// waits for one; a parked image gets 8455 when none is free and 8456 every
// second call (it yields). 46 when the thread is told to stop.
[[nodiscard]] ErrorNumber ImageDecodeSink_getFrame(ImageObject* image, ImageFrame** frame, GfxBitmap** colour,
                                                   GfxBitmap** mask);
// Puts the frame on the display list at clock time due (after frames due no
// later); last non-zero marks a frame of a later pass. The clock is armed.
[[nodiscard]] ErrorNumber ImageDecodeSink_queueFrame(ImageObject* image, ImageFrame* frame, std::uint32_t due,
                                                     std::int32_t last);
// Ends the decoder's use of a frame (queued or not); null ignored.
void ImageDecodeSink_releaseFrame(ImageObject* image, ImageFrame* frame);
// Keeps only the frame on show, due at once.
void ImageDecodeSink_resetFrames(ImageObject* image);
// The run that returns 0 leaves the image parked for the animation thread.
void ImageDecodeSink_requestPark(ImageObject* image);
// The "Torvex_maxAnimLoops" setting (0: no limit).
std::int32_t ImageDecodeSink_maxLoops(ImageObject* image);

// The engine of an image (for decoders that need it).
EngineContext* ImageObject_engine(const ImageObject* image);
