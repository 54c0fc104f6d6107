// The JPEG decoder record of the image manager: gathers the image's bytes
// and runs the JPEG decompressor with the manager's decode sink behind its
// sink interface.
#include "image/image_jpeg.h"

#include <algorithm>
#include <cstring>

#include "graphics/bitmap.h"
#include "image/image_internal.h"
#include "image/jpeg/jpeg_image.h"
#include "image/stream_bytes.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {


// Rows of the image's own bitmaps are decoded into a band of this many rows
// first and copied in under the image lock.
constexpr unsigned kBandRows = 16;

struct SinkContext {
    ImageObject* image;
    PixelFormat colourFormat;
    PixelFormat maskFormat;
    GfxBitmap* colour;
    GfxBitmap* mask;
    // The sink's rows are the image's own bitmaps (not a strip the sink
    // reduces): a drawer may scale them under the image lock while the
    // decode goes on, and the decoder cannot hold that lock while it reads
    // (reading reports rows, which takes the notice lock before the image
    // lock). The decoder writes a private band instead; committing copies
    // the band's rows in under the lock.
    bool own;
    unsigned bandFirst;  // output row of the band's first row
    std::uint8_t* band;
    std::size_t bandStride;
    std::uint8_t* maskBand;
};

// The band for rows of the given bitmaps, made at the first use.
ErrorNumber ensureBand(SinkContext* s)
{
    if (s->band != nullptr)
        return Err_none;
    s->bandStride = (static_cast<std::size_t>(s->colour->width) *
                         static_cast<std::size_t>(PixelFormat_bytesPerPixel(s->colour->format)) +
                     3) &
                    ~static_cast<std::size_t>(3);
    s->band = static_cast<std::uint8_t*>(Heap_alloc(s->bandStride * kBandRows));
    if (s->mask != nullptr)
        s->maskBand = static_cast<std::uint8_t*>(Heap_alloc(static_cast<std::size_t>(s->mask->stride) * kBandRows));
    if (s->band == nullptr || (s->mask != nullptr && s->maskBand == nullptr))
        return Err_outOfMemory;
    return Err_none;
}

ErrorNumber sinkSetInfo(void* context, unsigned width, unsigned height, unsigned dpi, unsigned stripRows,
                        unsigned maxSinkShift, unsigned* decoderShift)
{
    auto* s = static_cast<SinkContext*>(context);
    if (width > INT32_MAX || height > INT32_MAX)
        return Err_badArgument;
    std::int32_t shift = decoderShift != nullptr ? static_cast<std::int32_t>(*decoderShift) : 0;
    ERR_TRY(ImageDecodeSink_setInfo(s->image, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                    static_cast<std::int32_t>(dpi), static_cast<std::int32_t>(stripRows),
                                    static_cast<std::int32_t>(maxSinkShift), decoderShift != nullptr ? &shift : nullptr));
    if (decoderShift != nullptr)
        *decoderShift = static_cast<unsigned>(shift);
    return Err_none;
}

ErrorNumber sinkBegin(void* context, int wantsMask)
{
    auto* s = static_cast<SinkContext*>(context);
    return ImageDecodeSink_begin(s->image, s->colourFormat, s->maskFormat, wantsMask, 0);
}

ErrorNumber sinkGetRows(void* context, unsigned firstRow, std::uint8_t** pixels, std::size_t* stride, unsigned* rows,
                        std::uint8_t** mask, std::size_t* maskStride)
{
    auto* s = static_cast<SinkContext*>(context);
    // The own bitmaps are handed out once per pass, from the top; the bands
    // after the first stay on them.
    if (!s->own || firstRow == 0) {
        std::int32_t count = 0;
        s->colour = s->mask = nullptr;
        s->own = false;
        ERR_TRY(ImageDecodeSink_getRows(s->image, &s->colour, &s->mask, static_cast<std::int32_t>(firstRow), &count));
        if (s->colour != s->image->colourStrip) {
            s->own = true;
            ERR_TRY(ensureBand(s));
        } else {
            *pixels = s->colour->pixels;
            *stride = s->colour->stride;
            *rows = static_cast<unsigned>(count);
            *mask = s->mask != nullptr ? s->mask->pixels : nullptr;
            *maskStride = s->mask != nullptr ? s->mask->stride : 0;
            return Err_none;
        }
    }
    const unsigned height = static_cast<unsigned>(s->colour->height);
    if (firstRow >= height || (s->mask != nullptr && firstRow >= static_cast<unsigned>(s->mask->height)))
        return Err_badArgument;
    s->bandFirst = firstRow;
    *pixels = s->band;
    *stride = s->bandStride;
    *rows = std::min(kBandRows, height - firstRow);
    *mask = s->maskBand;
    *maskStride = s->mask != nullptr ? s->mask->stride : 0;
    return Err_none;
}

void sinkCommitRows(void* context, unsigned written)
{
    auto* s = static_cast<SinkContext*>(context);
    if (!s->own) {
        (void)ImageDecodeSink_commitRows(s->image, s->colour, s->mask);
        return;
    }
    written = std::min({written, kBandRows, static_cast<unsigned>(s->colour->height) - s->bandFirst});
    const std::size_t bytes = static_cast<std::size_t>(s->colour->width) *
                              static_cast<std::size_t>(PixelFormat_bytesPerPixel(s->colour->format));
    ImageDecodeSink_lockRows(s->image);
    for (unsigned r = 0; r < written; r++)
        std::memcpy(s->colour->pixels + static_cast<std::size_t>(s->bandFirst + r) * s->colour->stride,
                    s->band + static_cast<std::size_t>(r) * s->bandStride, bytes);
    if (s->mask != nullptr)
        for (unsigned r = 0; r < written; r++)
            std::memcpy(s->mask->pixels + static_cast<std::size_t>(s->bandFirst + r) * s->mask->stride,
                        s->maskBand + static_cast<std::size_t>(r) * s->mask->stride,
                        static_cast<std::size_t>(s->mask->width) *
                            static_cast<std::size_t>(PixelFormat_bytesPerPixel(s->mask->format)));
    ImageDecodeSink_unlockRows(s->image);
}

ErrorNumber sinkUpdated(void* context, unsigned x, unsigned y, unsigned w, unsigned h)
{
    auto* s = static_cast<SinkContext*>(context);
    return ImageDecodeSink_updated(s->image, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                   static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
}

void sinkFinish(void* context)
{
    ImageDecodeSink_finish(static_cast<SinkContext*>(context)->image);
}

ErrorNumber jpegSniff(int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                      std::uint32_t requestFlags)
{
    *score = bytes != nullptr ? JpegDecoder_sniff(bytes, count, requestFlags) : 0;
    return Err_none;
}

ErrorNumber jpegReadHeader(EngineContext*, Stream* stream, ImageObject* image, ImageInfoFn, void*)
{
    ImageBytes bytes;
    ERR_TRY(ImageBytes_readAll(stream, &bytes, JpegImageDecoder_maxBytes, Err_outOfMemory));
    JpegHeaderInfo header{};
    ERR_TRY(JpegDecoder_readHeader(bytes.data, bytes.size, &header));
    std::int32_t shift = static_cast<std::int32_t>(JpegDecoder_maxSinkShift);
    return ImageDecodeSink_setInfo(image, static_cast<std::int32_t>(header.width),
                                   static_cast<std::int32_t>(header.height), static_cast<std::int32_t>(header.dpi),
                                   JpegDecoder_stripRows, JpegDecoder_maxSinkShift, &shift);
}

ErrorNumber jpegDecode(EngineContext*, void*, Stream* stream, ImageObject* image, const ImageDecodeBlock* block)
{
    ImageBytes bytes;
    ERR_TRY(ImageBytes_readAll(stream, &bytes, JpegImageDecoder_maxBytes, Err_outOfMemory));
    JpegDecoderInfo info;
    // Progressive display and a mask only for images decoded in the
    // background (not for a synchronous decode under the caller's lock).
    info.background = (block->infoFlags & ImageInfo_notDecoded) != 0 ? 1 : 0;
    std::uint32_t size = 0;
    std::int32_t components = 0;
    if (block->info != nullptr && block->info(block->infoData, 23, nullptr, &size) == Err_none && size == 4 &&
        block->info(block->infoData, 23, &components, &size) == Err_none)
        info.fourComponentContainer = components == 4 ? 1 : 0;
    float* ranges = nullptr;
    size = 0;
    if (block->info != nullptr && block->info(block->infoData, 14, nullptr, &size) == Err_none && size >= 8 &&
        size <= 8 * 4) {
        ranges = static_cast<float*>(Heap_alloc(size));
        if (ranges == nullptr)
            return Err_outOfMemory;
        if (block->info(block->infoData, 14, ranges, &size) == Err_none) {
            info.ranges = ranges;
            info.rangeCount = static_cast<int>(size / 8);
        }
    }
    SinkContext context{};
    context.image = image;
    context.colourFormat = block->colourFormat;
    context.maskFormat = block->maskFormat;
    JpegDecodeSink sink{&context, sinkSetInfo, sinkBegin, sinkGetRows, sinkCommitRows, sinkUpdated, sinkFinish};
    ErrorNumber err = JpegDecoder_decode(bytes.data, bytes.size, info, &sink);
    Heap_free(context.band);
    Heap_free(context.maskBand);
    Heap_free(ranges);
    return err;
}

std::int32_t jpegFormatId()
{
    return JpegDecoder_formatId;
}

}  // namespace

ImageDecoder* JpegImageDecoder_create()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    if (d == nullptr)
        return nullptr;
    d->sniff = jpegSniff;
    d->readHeader = jpegReadHeader;
    d->decode = jpegDecode;
    d->formatId = jpegFormatId;
    return d;
}
