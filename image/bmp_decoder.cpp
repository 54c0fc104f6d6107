// The BMP decoder: reads the headers, the palette or bit-field masks, then the
// rows (uncompressed, bit fields, RLE8 or RLE4) one at a time through one
// intermediate row, straight into the image's bitmap, reporting each row.
#include "image/bmp_decoder.h"

#include <algorithm>
#include <cstring>

#include "graphics/bitmap.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

constexpr std::size_t k_readPiece = 4096;
constexpr std::size_t k_rleWindow = 258;
// Above this many pixels a file of known size must hold enough data for its
// rows before the bitmap is made, so that a small file announcing a huge
// picture never makes the engine allocate it.
constexpr std::uint64_t k_checkedPixels = std::uint64_t{1} << 20;
// Run-length data of unknown size is read ahead up to this many bytes (and
// at least one whole row) before the bitmaps are made: a row may stand for
// a bitmap a hundred times its size, and a file that only announces one
// must not make the engine allocate it.
constexpr std::size_t k_proveBytes = std::size_t{64} << 10;

std::uint32_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t le32(const std::uint8_t* p)
{
    return le16(p) | le16(p + 2) << 16;
}

}  // namespace

BmpHeader BmpHeader_parse(const std::uint8_t* bytes, std::size_t count)
{
    BmpHeader h{};
    h.headerBytes = BmpHeader_minBytes;
    if (bytes == nullptr || count < BmpHeader_minBytes) {
        h.error = Err_bmpTruncated;
        return h;
    }
    if (bytes[0] != 'B' || bytes[1] != 'M') {
        h.error = Err_bmpBadSignature;
        return h;
    }
    h.dataOffset = le32(bytes + 10);
    h.infoSize = le32(bytes + 14);
    if (h.infoSize != 12 && h.infoSize != 40 && h.infoSize != 108) {
        h.error = Err_bmpBadHeaderSize;
        return h;
    }
    h.headerBytes = 14 + h.infoSize;
    if (count < h.headerBytes) {
        h.error = Err_bmpTruncated;
        return h;
    }
    std::uint32_t coloursUsed = 0;
    std::int64_t height = 0;
    if (h.infoSize == 12) {
        h.width = static_cast<std::int32_t>(le16(bytes + 18));
        height = le16(bytes + 20);
        h.bits = static_cast<std::uint16_t>(le16(bytes + 24));
        h.entrySize = 3;
    } else {
        h.width = static_cast<std::int32_t>(le32(bytes + 18));
        height = static_cast<std::int32_t>(le32(bytes + 22));
        h.bits = static_cast<std::uint16_t>(le16(bytes + 28));
        h.compression = le32(bytes + 30);
        coloursUsed = le32(bytes + 46);
        h.entrySize = 4;
        if (h.compression > 3 || (h.compression == 1 && h.bits != 8) || (h.compression == 2 && h.bits != 4) ||
            (h.compression == 3 && h.bits != 16 && h.bits != 32)) {
            h.error = Err_bmpBadCompression;
            return h;
        }
    }
    h.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (h.width <= 0 || height <= 0 || height > 0x7FFFFFFF ||
        static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(height) >
            static_cast<std::uint64_t>(GfxBitmap_maxPixels)) {
        h.error = Err_bmpTooLarge;
        return h;
    }
    h.height = static_cast<std::int32_t>(height);
    std::uint64_t consumed = 14 + static_cast<std::uint64_t>(h.infoSize);
    switch (h.bits) {
    case 1:
    case 4:
    case 8:
        h.paletteCount = coloursUsed != 0 ? coloursUsed : 1u << h.bits;
        consumed += static_cast<std::uint64_t>(h.paletteCount) * h.entrySize;
        break;
    case 16:
    case 24:
    case 32:
        if (h.compression == 3) {
            // The masks follow a 40-byte header; a 108-byte one holds them.
            if (h.infoSize == 40)
                consumed += 12;
            if (count < 14 + 40 + 12) {
                h.headerBytes = 14 + 40 + 12;
                h.error = Err_bmpTruncated;
                return h;
            }
            for (int i = 0; i < 3; ++i)
                h.masks[i] = le32(bytes + 14 + 40 + 4 * i);
        }
        break;
    default:
        h.error = Err_bmpBadBitCount;
        return h;
    }
    if (consumed > h.dataOffset) {
        h.error = Err_bmpBadLayout;
        return h;
    }
    // Only the entries the bit count can index are kept; the rest of a
    // longer palette is skipped with the gap before the pixel data.
    const std::uint32_t kept = h.bits <= 8 && h.paletteCount > (1u << h.bits) ? 1u << h.bits : h.paletteCount;
    h.headerBytes = 14 + h.infoSize + (h.compression == 3 && h.infoSize == 40 ? 12 : 0) + kept * h.entrySize;
    if (count < h.headerBytes)
        h.error = Err_bmpTruncated;
    return h;
}

namespace {

ErrorNumber bmpSniff(int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                     std::uint32_t requestFlags)
{
    *score = (requestFlags & ImageRequest_decode) != 0 && bytes != nullptr && count >= 2 && bytes[0] == 'B' &&
                     bytes[1] == 'M'
                 ? 100
                 : 0;
    return Err_none;
}

ErrorNumber shortData(Stream* look)
{
    const ErrorNumber err = Stream_takeError(look);
    return err != Err_none ? err : Err_bmpTruncated;
}

// Reads the headers into *h, leaving the cursor at the header start.
ErrorNumber readHeaders(Stream* look, BmpHeader* h)
{
    std::size_t want = BmpHeader_minBytes;
    for (int round = 0; round < 4; ++round) {
        const std::size_t have = Stream_lookaheadEnsure(look, want);
        const std::size_t avail = static_cast<std::size_t>(look->end - look->cursor);
        *h = BmpHeader_parse(look->cursor, have < avail ? have : avail);
        if (h->error != Err_bmpTruncated)
            return h->error;
        if (have < want || h->headerBytes <= want)
            return shortData(look);
        want = h->headerBytes;
    }
    return shortData(look);
}

ErrorNumber bmpReadHeader(EngineContext*, Stream* stream, ImageObject* image, ImageInfoFn, void*)
{
    Stream* look = Stream_lookahead(stream, 0);
    if (look == nullptr)
        return Err_outOfMemory;
    BmpHeader h{};
    ErrorNumber err = readHeaders(look, &h);
    if (err == Err_none)
        err = ImageDecodeSink_setInfo(image, h.width, h.height, 72, 0, 3, nullptr);
    Stream_close(look);
    return err;
}

// Skips n bytes of the stream.
ErrorNumber skip(Stream* look, std::uint64_t n)
{
    while (n > 0) {
        const std::size_t piece = n < k_readPiece ? static_cast<std::size_t>(n) : k_readPiece;
        const std::size_t have = Stream_lookaheadEnsure(look, piece);
        const std::size_t avail = static_cast<std::size_t>(look->end - look->cursor);
        std::size_t take = have < avail ? have : avail;
        if (take > piece)
            take = piece;
        if (take == 0)
            return shortData(look);
        look->cursor += take;
        n -= take;
    }
    return Err_none;
}

struct BmpRun {
    ImageObject* image;
    const BmpHeader* h;
    PixelRowConverter convert;
    GfxBitmap* colour;
    GfxBitmap* mask;
    std::uint32_t palette[256];  // red, green, blue, unused bytes; unset entries black
    std::uint32_t* row;          // intermediate row, width pixels
    std::int32_t done;           // rows written
};

std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// Writes the intermediate row as the next file row and reports it.
ErrorNumber emitRow(BmpRun* run)
{
    const BmpHeader* h = run->h;
    const std::int32_t y = h->topDown ? run->done : h->height - 1 - run->done;
    // The image's own bitmaps: drawers read them under the image lock
    // while rows come.
    ImageDecodeSink_lockRows(run->image);
    run->convert(run->row, h->width, run->colour->pixels + static_cast<std::size_t>(y) * run->colour->stride);
    if (run->mask != nullptr)
        std::memset(run->mask->pixels + static_cast<std::size_t>(y) * run->mask->stride, 255,
                    static_cast<std::size_t>(h->width));
    ImageDecodeSink_unlockRows(run->image);
    ++run->done;
    return ImageDecodeSink_updated(run->image, 0, y, h->width, 1);
}

struct FieldShift {
    std::uint32_t mask;
    unsigned shift;  // 32 for an empty mask
    unsigned width;
};

FieldShift fieldOf(std::uint32_t mask)
{
    FieldShift f{mask, 32, 0};
    if (mask == 0)
        return f;
    f.shift = 0;
    while ((mask >> f.shift & 1u) == 0)
        ++f.shift;
    while (f.shift + f.width < 32 && (mask >> (f.shift + f.width) & 1u) != 0)
        ++f.width;
    return f;
}

std::uint32_t channel(std::uint32_t pixel, const FieldShift& f)
{
    if (f.shift >= 32 || f.width > 8)
        return 0;
    return ((pixel & f.mask) >> f.shift) << (8 - f.width) & 0xFFu;
}

ErrorNumber decodePlainRows(BmpRun* run, Stream* look)
{
    const BmpHeader* h = run->h;
    const auto w = static_cast<std::size_t>(h->width);
    const std::size_t rowBytes = ((static_cast<std::size_t>(h->bits) * w + 7) / 8 + 3) & ~std::size_t{3};
    const FieldShift fields[3] = {fieldOf(h->masks[0]), fieldOf(h->masks[1]), fieldOf(h->masks[2])};
    while (run->done < h->height) {
        const std::size_t have = Stream_lookaheadEnsure(look, rowBytes);
        if (have < rowBytes || static_cast<std::size_t>(look->end - look->cursor) < rowBytes)
            return shortData(look);
        const std::uint8_t* s = look->cursor;
        std::uint32_t* d = run->row;
        switch (h->bits) {
        case 1:
            for (std::size_t x = 0; x < w; ++x)
                d[x] = run->palette[s[x >> 3] >> (7 - (x & 7)) & 1u];
            break;
        case 4:
            for (std::size_t x = 0; x < w; ++x)
                d[x] = run->palette[(x & 1) == 0 ? s[x >> 1] >> 4 : s[x >> 1] & 15u];
            break;
        case 8:
            for (std::size_t x = 0; x < w; ++x)
                d[x] = run->palette[s[x]];
            break;
        case 16:
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t p = le16(s + 2 * x);
                d[x] = h->compression == 3 ? rgb(channel(p, fields[0]), channel(p, fields[1]), channel(p, fields[2]))
                                           : rgb((p >> 10 & 31u) << 3, (p >> 5 & 31u) << 3, (p & 31u) << 3);
            }
            break;
        case 24:
            for (std::size_t x = 0; x < w; ++x)
                d[x] = rgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
            break;
        case 32:
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t p = le32(s + 4 * x);
                d[x] = h->compression == 3 ? rgb(channel(p, fields[0]), channel(p, fields[1]), channel(p, fields[2]))
                                           : rgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
            }
            break;
        default:
            return Err_bmpBadBitCount;
        }
        look->cursor += rowBytes;
        ERR_TRY(emitRow(run));
    }
    return Err_none;
}

// Run-length data: pairs of a count and a value (a run of count pixels),
// or 0 and an escape: 0 ends a row, 1 ends the bitmap, 2 is a delta, and
// 3-255 start that many literal pixels padded to 16 bits. A row holds its
// width: pixels past it are dropped, and a row ended short breaks the file.
//
// Decoding (run->row set) writes the pixels into the intermediate row and
// emits each row, moving the cursor past what it read. Proving (run->row
// null) only checks the commands, reading at the cursor plus *at and leaving
// the cursor where it is; it stops once the rows are proven or, after at
// least one row, once *at reaches k_proveBytes. *rows counts the whole rows
// walked, also when an error ends the walk.
ErrorNumber walkRleRows(BmpRun* run, Stream* look, std::size_t* at, std::int32_t* rows)
{
    const BmpHeader* h = run->h;
    const bool rle4 = h->compression == 2;
    const bool proving = run->row == nullptr;
    std::int32_t& done = *rows;
    done = 0;
    std::int32_t x = 0;
    for (;;) {
        const std::size_t have = Stream_lookaheadEnsure(look, *at + k_rleWindow);
        const std::size_t avail = static_cast<std::size_t>(look->end - look->cursor);
        const std::size_t n = (have < avail ? have : avail) - *at;
        if (have < *at + 2 || avail < *at + 2)
            return shortData(look);
        const std::uint8_t* p = look->cursor + *at;
        if ((proving ? done : run->done) == h->height) {
            // After the last row only the end-of-bitmap mark may follow.
            return p[0] == 0 && p[1] == 1 ? Err_none : Err_bmpBadSignature;
        }
        if (proving && done > 0 && *at >= k_proveBytes)
            return Err_none;
        const std::uint32_t count = p[0], value = p[1];
        std::size_t step = 2;
        if (count > 0) {
            const std::uint32_t kept = std::min(count, static_cast<std::uint32_t>(h->width - x));
            if (!proving)
                for (std::uint32_t k = 0; k < kept; ++k)
                    run->row[x + k] = run->palette[!rle4 ? value : (k & 1) == 0 ? value >> 4 : value & 15u];
            x += static_cast<std::int32_t>(kept);
        } else if (value == 0 || value == 1) {
            if (x != h->width)
                return Err_bmpTruncated;
            if (!proving)
                ERR_TRY(emitRow(run));
            ++done;
            x = 0;
            if (value == 1)
                return (proving ? done : run->done) == h->height ? Err_none : Err_bmpTruncated;
        } else if (value == 2) {
            return Err_bmpRleDelta;
        } else {
            std::size_t bytes = rle4 ? (value + 1) / 2 : value;
            bytes += bytes & 1;  // runs keep the data on 16-bit boundaries
            if (n < 2 + bytes)
                return shortData(look);
            const std::uint32_t kept = std::min(value, static_cast<std::uint32_t>(h->width - x));
            if (!proving)
                for (std::uint32_t k = 0; k < kept; ++k)
                    run->row[x + k] =
                        run->palette[!rle4 ? p[2 + k] : (k & 1) == 0 ? p[2 + k / 2] >> 4 : p[2 + k / 2] & 15u];
            x += static_cast<std::int32_t>(kept);
            step += bytes;
        }
        if (proving)
            *at += step;
        else
            look->cursor += step;
    }
}

ErrorNumber decodeRleRows(BmpRun* run, Stream* look)
{
    std::size_t at = 0;
    std::int32_t rows = 0;
    return walkRleRows(run, look, &at, &rows);
}

// The fewest bytes of run-length data that fill one row (a row ended short
// breaks the file): runs of 255 pixels, then the end-of-row mark.
std::uint64_t leastRleRowBytes(std::int32_t width)
{
    return 2 * ((static_cast<std::uint64_t>(width) + 254) / 255) + 2;
}

// Header, palette and size checks up to the first pixel byte; fills run.
ErrorNumber prepare(BmpRun* run, BmpHeader* h, Stream* look, std::uint64_t streamSize)
{
    ERR_TRY(readHeaders(look, h));
    // Palette entries the bit count can index; indices beyond the entries
    // the file gives stay black.
    if (h->bits <= 8) {
        const std::uint8_t* pal = look->cursor + 14 + h->infoSize;
        const std::uint32_t kept = h->paletteCount > (1u << h->bits) ? 1u << h->bits : h->paletteCount;
        for (std::uint32_t i = 0; i < kept; ++i)
            run->palette[i] = rgb(pal[i * h->entrySize + 2], pal[i * h->entrySize + 1], pal[i * h->entrySize]);
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(h->width) * static_cast<std::uint64_t>(h->height);
    if (streamSize != 0 && pixels > k_checkedPixels) {
        const std::uint64_t rowBytes = ((static_cast<std::uint64_t>(h->bits) * h->width + 7) / 8 + 3) & ~std::uint64_t{3};
        const std::uint64_t least = h->compression == 1 || h->compression == 2
                                        ? leastRleRowBytes(h->width) * static_cast<std::uint64_t>(h->height)
                                        : rowBytes * h->height;
        if (h->dataOffset + least > streamSize)
            return Err_bmpTooLarge;
    }
    return Err_none;
}

ErrorNumber bmpDecode(EngineContext* ctx, void*, Stream* stream, ImageObject* image, const ImageDecodeBlock* block)
{
    PixelRowConverter convert = PixelFormat_rgb32RowConverter(ctx, block->colourFormat);
    if (convert == nullptr)
        return Err_bmpBadLayout;
    Stream* look = Stream_lookahead(stream, 0);
    if (look == nullptr)
        return Err_outOfMemory;
    auto* run = static_cast<BmpRun*>(Heap_calloc(1, sizeof(BmpRun)));
    if (run == nullptr) {
        Stream_close(look);
        return Err_outOfMemory;
    }
    BmpHeader h{};
    run->image = image;
    run->h = &h;
    run->convert = convert;
    ErrorNumber err = prepare(run, &h, look, stream->size);
    const bool rle = h.compression == 1 || h.compression == 2;
    bool began = false;
    if (err == Err_none)
        err = ImageDecodeSink_setInfo(image, h.width, h.height, 72, 0, 3, nullptr);
    // The cursor is still at the file start: the headers, the palette and
    // any gap before the pixel data are skipped together.
    if (err == Err_none)
        err = skip(look, h.dataOffset);
    if (err == Err_none && rle) {
        // The bitmaps are made once the data proves its first rows; a
        // fault after them is the decode's to report, after those rows.
        std::size_t at = 0;
        std::int32_t rows = 0;
        err = walkRleRows(run, look, &at, &rows);
        if (rows > 0)
            err = Err_none;
    }
    if (err == Err_none) {
        err = ImageDecodeSink_beginDirect(image, &run->colour, block->colourFormat, &run->mask, block->maskFormat, 0);
        began = err == Err_none;
        if (err == Err_none && run->colour == nullptr)
            err = Err_imageNoBitmap;
    }
    if (err == Err_none) {
        run->row = static_cast<std::uint32_t*>(Heap_alloc(static_cast<std::size_t>(h.width) * 4));
        if (run->row == nullptr)
            err = Err_outOfMemory;
    }
    if (err == Err_none)
        err = rle ? decodeRleRows(run, look) : decodePlainRows(run, look);
    if (began)
        ImageDecodeSink_finish(image);
    Heap_free(run->row);
    Heap_free(run);
    Stream_close(look);
    return err;
}

std::int32_t bmpFormatId()
{
    return ImageFormat_bmp;
}

}  // namespace

ImageDecoder* BmpDecoder_create()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    if (d == nullptr)
        return nullptr;
    d->init = [](EngineContext*) -> ErrorNumber { return Err_none; };
    d->final = [] {};
    d->sniff = bmpSniff;
    d->readHeader = bmpReadHeader;
    d->decode = bmpDecode;
    d->formatId = bmpFormatId;
    return d;
}
