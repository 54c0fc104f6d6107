// The PNG decoder: the image's bytes are pushed into libpng's progressive
// reader in small chunks; its rows (expanded to 8-bit RGBA) are converted into
// the sink's colour and mask rows and reported as they arrive.
//
// libpng leaves its callbacks by a long jump, so every frame between the
// setjmp and libpng's callbacks holds only plain data: no object with a
// destructor lives there, and everything that must be freed is in the
// PngDecodeState record, freed after the jump target.
#include "image/png_decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "graphics/bitmap.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

constexpr std::size_t k_pushChunk = 16384;
// Deflate cannot pack more than about 1032 bytes into one; a file whose
// known size is too small for the rows it announces is refused before the
// output bitmaps exist.
constexpr std::uint64_t k_maxInflateRatio = 1032;
constexpr std::size_t k_headerWindowMax = std::size_t{256} << 10;

std::uint32_t be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

const std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

std::int32_t PngHeader_resolution(std::uint32_t pixelsPerUnitX, std::uint8_t unit)
{
    if (unit != 1 || pixelsPerUnitX < 10)
        return 72;
    return static_cast<std::int32_t>(static_cast<double>(pixelsPerUnitX) * 2.54 / 100.0);
}

PngHeader PngHeader_parse(const std::uint8_t* bytes, std::size_t count)
{
    PngHeader h{PngHeader_invalid, 0, 0, 0, 0, 0, 72};
    if (bytes == nullptr || count < 8 + 8 + 13 || std::memcmp(bytes, k_signature, 8) != 0)
        return h;
    if (be32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return h;
    const std::uint8_t* ihdr = bytes + 16;
    const std::uint32_t w = be32(ihdr), hgt = be32(ihdr + 4);
    const std::uint8_t depth = ihdr[8], type = ihdr[9], interlace = ihdr[12];
    if (w == 0 || hgt == 0 || w > 0x7FFFFFFFu || hgt > 0x7FFFFFFFu || interlace > 1)
        return h;
    bool depthOk = false;
    switch (type) {
    case 0: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: case 4: case 6: depthOk = depth == 8 || depth == 16; break;
    default: break;
    }
    if (!depthOk)
        return h;
    h.width = w;
    h.height = hgt;
    h.bitDepth = depth;
    h.colourType = type;
    h.interlaced = interlace;
    h.status = PngHeader_needMore;
    // The chunks that follow, up to the first IDAT: only pHYs matters here.
    // A file that ends inside IHDR's CRC has no chunk after it: at may pass
    // count, and the room left is only measured once it does not.
    std::size_t at = 8 + 12 + 13;
    while (at <= count && count - at >= 8) {
        const std::uint64_t length = be32(bytes + at);
        const std::uint8_t* type4 = bytes + at + 4;
        if (std::memcmp(type4, "IDAT", 4) == 0) {
            h.status = PngHeader_complete;
            break;
        }
        if (length > 0x7FFFFFFFu)
            break;
        if (std::memcmp(type4, "pHYs", 4) == 0 && length == 9 && count - at >= 8 + 9)
            h.resolution = PngHeader_resolution(be32(bytes + at + 8), bytes[at + 16]);
        const std::uint64_t next = at + 12 + length;
        if (next > count)
            break;
        at = static_cast<std::size_t>(next);
    }
    return h;
}

namespace {

struct PngDecodeState {
    ErrorNumber error;  // the decoder's own error; also libpng's memory and error pointer
    ImageObject* image;
    PixelFormat colourFormat;
    PixelFormat maskFormat;
    PixelAlphaRowConverter convert;
    std::uint64_t streamSize;  // 0 when unknown
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t resolution;
    GfxBitmap* colour;  // current strip (or the whole bitmaps when interlaced)
    GfxBitmap* mask;
    std::uint8_t* alphaScratch;  // alpha row when the sink keeps no mask
    int hasAlpha;
    int interlaced;
    int began;
    int ended;
    std::uint8_t* buffer;  // interlaced: the whole image in RGBA
    std::size_t rowBytes;
    std::int32_t firstUnreported;
    std::int32_t lastDecoded;
    std::int32_t stripCount;
    std::int32_t stripWritten;
};

png_voidp pngAlloc(png_structp png, png_alloc_size_t size)
{
    void* p = Heap_alloc(size);
    if (p == nullptr) {
        auto* s = static_cast<ErrorNumber*>(png_get_mem_ptr(png));
        if (s != nullptr && *s == Err_none)
            *s = Err_outOfMemory;
    }
    return p;
}

void pngFree(png_structp, png_voidp p)
{
    Heap_free(p);
}

// libpng's default handlers print to the standard error stream; a browser
// meets broken files every day, so errors jump back silently.
void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

png_structp createReader(ErrorNumber* errorSlot)
{
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, errorSlot, pngError, pngWarning, errorSlot, pngAlloc,
                                    pngFree);
}

[[noreturn]] void fail(png_structp png, PngDecodeState* s, ErrorNumber err)
{
    if (s->error == Err_none)
        s->error = err;
    png_longjmp(png, 1);
}

void onInfo(png_structp png, png_infop info)
{
    auto* s = static_cast<PngDecodeState*>(png_get_progressive_ptr(png));
    png_uint_32 w = 0, h = 0;
    int depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    s->resolution = png_get_pHYs(png, info, &resX, &resY, &unit) != 0
                        ? PngHeader_resolution(resX, static_cast<std::uint8_t>(unit))
                        : 72;
    s->width = w;
    s->height = h;
    // Sizes in 64 bits before anything of that size exists.
    const std::uint64_t pixels = static_cast<std::uint64_t>(w) * h;
    if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || pixels > static_cast<std::uint64_t>(GfxBitmap_maxPixels))
        fail(png, s, Err_pngTooLarge);
    if (s->streamSize != 0) {
        const std::uint64_t rawRow = (static_cast<std::uint64_t>(w) * static_cast<unsigned>(depth) *
                                          png_get_channels(png, info) + 7) / 8 + 1;
        if (rawRow * h / k_maxInflateRatio > s->streamSize)
            fail(png, s, Err_pngTooLarge);
    }
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (type == PNG_COLOR_TYPE_PALETTE || (type == PNG_COLOR_TYPE_GRAY && depth < 8) || hasTrns)
        png_set_expand(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    s->interlaced = interlace != PNG_INTERLACE_NONE;
    if (s->interlaced)
        (void)png_set_interlace_handling(png);
    s->firstUnreported = static_cast<std::int32_t>(h);
    s->lastDecoded = 0;
    s->stripCount = s->stripWritten = 0;
    ErrorNumber err = ImageDecodeSink_setInfo(s->image, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                              s->resolution, s->interlaced ? 0 : 8, 3, nullptr);
    if (err == Err_none)
        err = s->interlaced ? ImageDecodeSink_begin(s->image, s->colourFormat, s->maskFormat, 1, 0)
                            : ImageDecodeSink_beginTopDown(s->image, s->colourFormat, s->maskFormat, 0);
    if (err != Err_none)
        fail(png, s, err);
    s->began = 1;
    if ((type & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns) {
        s->hasAlpha = 1;
        ImageDecodeSink_setTransparent(s->image, 1);
    } else {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_read_update_info(png, info);
    s->rowBytes = png_get_rowbytes(png, info);
    if (s->rowBytes < static_cast<std::size_t>(w) * 4)
        fail(png, s, Err_pngBadData);
    s->alphaScratch = static_cast<std::uint8_t*>(Heap_alloc(w));
    if (s->alphaScratch == nullptr)
        fail(png, s, Err_outOfMemory);
    if (s->interlaced) {
        // libpng combines the passes in place, so the whole image is kept
        // (within GfxBitmap_maxPixels, checked above).
        s->buffer = static_cast<std::uint8_t*>(Heap_calloc(h, s->rowBytes));
        if (s->buffer == nullptr)
            fail(png, s, Err_outOfMemory);
    }
}

void onRow(png_structp png, png_bytep newRow, png_uint_32 rowNumber, int)
{
    auto* s = static_cast<PngDecodeState*>(png_get_progressive_ptr(png));
    if (newRow == nullptr || rowNumber >= s->height)
        return;
    const auto r = static_cast<std::int32_t>(rowNumber);
    const std::uint8_t* rgba = newRow;
    if (s->interlaced) {
        std::uint8_t* row = s->buffer + static_cast<std::size_t>(rowNumber) * s->rowBytes;
        png_progressive_combine_row(png, row, newRow);
        rgba = row;
    }
    if (s->stripCount == 0) {
        std::int32_t count = 0;
        s->colour = s->mask = nullptr;
        const ErrorNumber err =
            ImageDecodeSink_getRows(s->image, &s->colour, &s->mask, s->interlaced ? 0 : r, &count);
        if (err != Err_none)
            fail(png, s, err);
        if (s->colour == nullptr || count <= 0)
            fail(png, s, Err_imageNoBitmap);
        s->stripCount = count;
        s->stripWritten = 0;
    }
    const std::int32_t dest = s->interlaced ? r : s->stripWritten;
    if (dest >= s->colour->height || (s->mask != nullptr && dest >= s->mask->height))
        fail(png, s, Err_pngBadData);
    std::uint8_t* alpha = s->mask != nullptr ? s->mask->pixels + static_cast<std::size_t>(dest) * s->mask->stride
                                             : s->alphaScratch;
    // Without subsampling the rows are the image's own, read by drawers
    // under the image lock while the decode goes on.
    ImageDecodeSink_lockRows(s->image);
    s->convert(rgba, static_cast<int>(s->width), s->colour->pixels + static_cast<std::size_t>(dest) * s->colour->stride,
               alpha);
    ImageDecodeSink_unlockRows(s->image);
    if (r < s->firstUnreported)
        s->firstUnreported = r;
    if (r > s->lastDecoded)
        s->lastDecoded = r;
    if (!s->interlaced && ++s->stripWritten == s->stripCount) {
        (void)ImageDecodeSink_commitRows(s->image, s->colour, s->mask);
        s->stripCount = s->stripWritten = 0;
    }
}

void commitPending(PngDecodeState* s)
{
    if (!s->interlaced && s->stripCount != 0 && s->stripWritten != 0)
        (void)ImageDecodeSink_commitRows(s->image, s->colour, s->mask);
    s->stripCount = s->stripWritten = 0;
}

ErrorNumber reportRows(PngDecodeState* s);

void onEnd(png_structp png, png_infop)
{
    auto* s = static_cast<PngDecodeState*>(png_get_progressive_ptr(png));
    commitPending(s);
    // The last rows are told before the finish, which takes the sink's
    // count of the rows written as the whole picture's.
    const ErrorNumber err = reportRows(s);
    if (err != Err_none)
        fail(png, s, err);
    s->ended = 1;
    if (!s->hasAlpha)
        ImageDecodeSink_finish(s->image);
}

// Reports the rows decoded since the last report.
ErrorNumber reportRows(PngDecodeState* s)
{
    if (s->firstUnreported > s->lastDecoded)
        return Err_none;
    const ErrorNumber err = ImageDecodeSink_updated(s->image, 0, s->firstUnreported, static_cast<std::int32_t>(s->width),
                                                    s->lastDecoded - s->firstUnreported + 1);
    s->firstUnreported = static_cast<std::int32_t>(s->height);
    s->lastDecoded = 0;
    return err;
}

// The part of the decode that libpng may jump out of: only plain data in
// this frame; *png and *info are the caller's to destroy.
ErrorNumber runDecode(PngDecodeState* s, Stream* look, png_structp* pngOut, png_infop* infoOut)
{
    png_structp png = createReader(&s->error);
    if (png == nullptr)
        return s->error != Err_none ? s->error : Err_pngNoReadStruct;
    *pngOut = png;
    if (setjmp(png_jmpbuf(png)) != 0)
        return s->error != Err_none ? s->error : Err_pngBadData;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr)  // only memory can fail here
        return s->error != Err_none ? s->error : Err_pngNoInfoStruct;
    *infoOut = info;
    png_set_progressive_read_fn(png, s, onInfo, onRow, onEnd);
    const std::size_t have = Stream_lookaheadEnsure(look, 8);
    if (have < 8 || static_cast<std::size_t>(look->end - look->cursor) < 8 ||
        png_sig_cmp(look->cursor, 0, 8) != 0) {
        const ErrorNumber err = Stream_takeError(look);
        return err != Err_none ? err : Err_pngBadSignature;
    }
    while (!s->ended) {
        if (look->cursor == look->end && Stream_refill(look, 0) <= 0)
            break;
        std::size_t n = static_cast<std::size_t>(look->end - look->cursor);
        if (n > k_pushChunk)
            n = k_pushChunk;
        png_bytep data = const_cast<png_bytep>(look->cursor);
        look->cursor += n;
        png_process_data(png, info, data, n);
        const ErrorNumber err = reportRows(s);
        if (err != Err_none)
            return err;
    }
    const ErrorNumber err = Stream_takeError(look);
    // Data cut short after some rows show what arrived; cut before the
    // picture's bitmaps were made, there is nothing to show.
    if (err == Err_none && !s->ended && !s->began)
        return Err_pngBadData;
    return err;
}

ErrorNumber pngDecode(EngineContext* ctx, void*, Stream* stream, ImageObject* image, const ImageDecodeBlock* block)
{
    PngDecodeState s{};
    s.image = image;
    s.colourFormat = block->colourFormat;
    s.maskFormat = block->maskFormat;
    s.streamSize = stream->size;
    s.convert = block->maskFormat == PixelFormat_alpha8
                    ? PixelFormat_rgb32AlphaRowConverter(ctx, block->colourFormat, 0)
                    : nullptr;
    if (s.convert == nullptr)
        return Err_pngNoConverter;
    Stream* look = Stream_lookahead(stream, 0);
    if (look == nullptr)
        return Err_outOfMemory;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ErrorNumber err = runDecode(&s, look, &png, &info);
    if (s.began) {
        commitPending(&s);
        (void)reportRows(&s);
    }
    Stream_close(look);
    if (png != nullptr)
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    Heap_free(s.buffer);
    Heap_free(s.alphaScratch);
    return err;
}

ErrorNumber pngReadHeader(EngineContext*, Stream* stream, ImageObject* image, ImageInfoFn, void*)
{
    Stream* look = Stream_lookahead(stream, 0);
    if (look == nullptr)
        return Err_outOfMemory;
    // Grows the window until the image data begin (a pHYs chunk may sit
    // behind large text chunks; past the window the resolution stays 72).
    PngHeader h{};
    ErrorNumber err = Err_none;
    for (std::size_t want = 64;; want *= 2) {
        const std::size_t have = Stream_lookaheadEnsure(look, want);
        const std::size_t avail = static_cast<std::size_t>(look->end - look->cursor);
        h = PngHeader_parse(look->cursor, have < avail ? have : avail);
        if (h.status == PngHeader_complete || have < want || want >= k_headerWindowMax)
            break;
        if (h.status == PngHeader_invalid && have >= 8 + 8 + 13)
            break;
    }
    if (h.status == PngHeader_invalid) {
        err = Stream_takeError(look);
        if (err == Err_none) {
            const std::size_t avail = static_cast<std::size_t>(look->end - look->cursor);
            err = avail >= 8 && std::memcmp(look->cursor, k_signature, 8) == 0 ? Err_pngBadData
                                                                                : Err_pngBadSignature;
        }
    } else {
        err = ImageDecodeSink_setInfo(image, static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height),
                                      h.resolution, h.interlaced ? 0 : 8, 3, nullptr);
    }
    Stream_close(look);
    return err;
}

ErrorNumber pngSniff(int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                     std::uint32_t requestFlags)
{
    *score = (requestFlags & ImageRequest_decode) != 0 && bytes != nullptr && count >= 8 &&
                     std::memcmp(bytes, k_signature, 8) == 0
                 ? 100
                 : 0;
    return Err_none;
}

std::int32_t pngFormatId()
{
    return ImageFormat_png;
}

}  // namespace

ImageDecoder* PngDecoder_create()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    if (d == nullptr)
        return nullptr;
    d->init = [](EngineContext*) -> ErrorNumber { return Err_none; };
    d->final = [] {};
    d->sniff = pngSniff;
    d->readHeader = pngReadHeader;
    d->decode = pngDecode;
    d->formatId = pngFormatId;
    return d;
}
