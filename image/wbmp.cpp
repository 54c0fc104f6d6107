// The WBMP decoder: header parsing, sniffing, size reading and decoding
// through the image manager's decode sink.
#include "image/wbmp.h"

#include "graphics/bitmap.h"
#include "platform/heap.h"
#include "runtime/stream.h"

// Unpacks one-bit-per-pixel bitmaps into the image's bitmap through the decode sink. The parser
// serves the sniffer directly; header reading and decoding both reach it through readHeaderFrom,
// which also tells the sink the size and leaves the cursor on the first row. Decoding then gathers
// every row in a 32-bit buffer and converts them together under the image lock. The record built
// at the end hands these functions to the image manager.
WbmpHeader WbmpHeader_parse(const std::uint8_t* bytes, std::size_t count)
{
    WbmpHeader h{-1, 0, 0, 1, 1, false};
    if (bytes == nullptr || count < 4)
        return h;
    // Six bytes hold the longest header accepted: type, fixed header and two sides of two bytes
    // each.
    if (count > Wbmp_headerWindow)
        count = Wbmp_headerWindow;
    // Type and fixed header are filled in even when a later check fails, so callers must test
    // valid.
    h.type = static_cast<std::int8_t>(bytes[0]);
    h.fixedHeader = bytes[1];
    if (bytes[0] != 0)
        return h;
    std::size_t at = 2;
    // A multi-byte integer of at most two bytes, seven bits each, most
    // significant group first; the high bit marks a byte that is not last.
    const auto readInt = [&](std::int32_t* out) {
        std::int32_t v = 0;
        for (int i = 0; i < 2; ++i) {
            if (at >= count)
                return false;
            const std::uint8_t b = bytes[at++];
            // For example, 0x88 0x00 gives 8, then 8 << 7 | 0 = 1024, while 0x7F alone gives 127.
            // The shared position lets the second call go on where the first stopped.
            v = (v << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) {
                *out = v;
                return true;
            }
        }
        return false;  // would need a third byte
    };
    std::int32_t w = 0, hgt = 0;
    if (!readInt(&w) || !readInt(&hgt))
        return h;
    // Two seven-bit groups can reach 16383, so the side limit needs its own test.
    if (w > Wbmp_maxSide || hgt > Wbmp_maxSide)
        return h;
    h.width = w;
    h.height = hgt;
    h.length = static_cast<std::uint16_t>(at);
    h.valid = true;
    return h;
}

namespace {

ErrorNumber wbmpSniff(int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                      std::uint32_t requestFlags)
{
    *score = 0;
    // The match rests on a zero first byte and two plausible sides, not on a signature; it scores
    // 90 where a PNG signature scores 100.
    if ((requestFlags & ImageRequest_decode) != 0 && bytes != nullptr && WbmpHeader_parse(bytes, count).valid)
        *score = 90;
    return Err_none;
}

// Reads and reports the header from a look-ahead stream, leaving it past the
// header.
ErrorNumber readHeaderFrom(Stream* look, ImageObject* image, WbmpHeader* out)
{
    const std::size_t have = Stream_lookaheadEnsure(look, Wbmp_headerWindow);
    // A short window is no failure in itself: an 8 by 1 picture takes 5 bytes in all. Only a
    // stream error ends the read here; otherwise the parser judges what arrived.
    if (have < Wbmp_headerWindow) {
        ErrorNumber err = Stream_takeError(look);
        if (err != Err_none)
            return err;
    }
    const std::size_t avail = static_cast<std::size_t>(look->end - look->cursor);
    const WbmpHeader h = WbmpHeader_parse(look->cursor, have < avail ? have : avail);
    if (!h.valid)
        return Err_wbmpBadHeader;
    look->cursor += h.length;
    ERR_TRY(ImageDecodeSink_setInfo(image, h.width, h.height, 72, 0, 3, nullptr));
    *out = h;
    return Err_none;
}

ErrorNumber wbmpReadHeader(EngineContext*, Stream* stream, ImageObject* image, ImageInfoFn, void*)
{
    Stream* look = Stream_lookahead(stream, 0);
    if (look == nullptr)
        return Err_outOfMemory;
    WbmpHeader h{};
    ErrorNumber err = readHeaderFrom(look, image, &h);
    Stream_close(look);
    return err;
}

ErrorNumber wbmpDecode(EngineContext* ctx, void*, Stream* stream, ImageObject* image, const ImageDecodeBlock* block)
{
    // Looked up before the look-ahead stream is opened, so this early return has nothing to
    // release.
    PixelRowConverter convert = PixelFormat_rgb32RowConverter(ctx, block->colourFormat);
    if (convert == nullptr)
        return Err_wbmpNoConverter;
    Stream* look = Stream_lookahead(stream, 0);
    if (look == nullptr)
        return Err_outOfMemory;
    // Zeroed, so the size arithmetic below stays defined when the header read fails without
    // filling it.
    WbmpHeader h{};
    GfxBitmap* colour = nullptr;
    ErrorNumber err = readHeaderFrom(look, image, &h);
    if (err == Err_none)
        err = ImageDecodeSink_beginDirect(image, &colour, block->colourFormat, nullptr, block->maskFormat, 0);
    // The sides are at most 1024, so the buffer is at most 4 MiB; computed
    // in 64 bits all the same.
    const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
    std::uint32_t* buffer = nullptr;
    if (err == Err_none) {
        buffer = static_cast<std::uint32_t*>(Heap_alloc(static_cast<std::size_t>(pixels * 4)));
        if (buffer == nullptr)
            err = Err_outOfMemory;
    }
    // Rows start on whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes, the last 6 bits being
    // padding.
    const std::size_t rowBytes = (static_cast<std::size_t>(h.width) + 7) / 8;
    for (std::int32_t y = 0; err == Err_none && y < h.height; ++y) {
        const std::size_t have = Stream_lookaheadEnsure(look, rowBytes);
        if (have < rowBytes || static_cast<std::size_t>(look->end - look->cursor) < rowBytes) {
            // The stream's own error takes precedence; a plain early end is reported as
            // truncation.
            err = Stream_takeError(look);
            if (err == Err_none)
                err = Err_wbmpTruncated;
            break;
        }
        std::uint32_t* row = buffer + static_cast<std::size_t>(y) * static_cast<std::size_t>(h.width);
        // The high bit is the leftmost pixel: x = 10 reads byte 1 shifted right by 5. A set bit
        // becomes white, a clear one black.
        for (std::int32_t x = 0; x < h.width; ++x)
            row[x] = (look->cursor[x >> 3] >> (7 - (x & 7)) & 1) != 0 ? 0x00FFFFFFu : 0u;
        look->cursor += rowBytes;
    }
    // Nothing reaches the bitmap before the last row has arrived.
    if (err == Err_none && colour != nullptr) {
        // The image's own bitmap, which a drawer may be reading (image lock).
        ImageDecodeSink_lockRows(image);
        PixelFormat_convertRows(convert, buffer, static_cast<std::intptr_t>(h.width) * 4, h.width, h.height,
                                colour->pixels, colour->stride);
        ImageDecodeSink_unlockRows(image);
        // Reported after the lock is released, and finished only if the sink accepts the update.
        err = ImageDecodeSink_updated(image, 0, 0, h.width, h.height);
        if (err == Err_none)
            ImageDecodeSink_finish(image);
    }
    Heap_free(buffer);
    Stream_close(look);
    return err;
}

std::int32_t wbmpFormatId()
{
    return ImageFormat_wbmp;
}

}  // namespace

ImageDecoder* WbmpDecoder_create()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    if (d == nullptr)
        return nullptr;
    d->init = [](EngineContext*) -> ErrorNumber { return Err_none; };
    d->final = [] {};
    d->sniff = wbmpSniff;
    d->readHeader = wbmpReadHeader;
    d->decode = wbmpDecode;
    d->formatId = wbmpFormatId;
    return d;
}
