// The GIF decoder: block reader, LZW decoder and frame composer over the
// bytes of a whole file, and the image manager's record that decodes the
// first frame into the image's bitmaps.
#include "image/gif.h"

#include <algorithm>
#include <cstring>

#include "graphics/bitmap.h"
#include "image/stream_bytes.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// Bounds-checked reader over the file's bytes.
struct Reader {
    const std::uint8_t* bytes;
    std::size_t count;
    std::size_t at;

    bool has(std::size_t n) const { return at <= count && count - at >= n; }
    int byte() { return at < count ? bytes[at++] : -1; }
    const std::uint8_t* take(std::size_t n)
    {
        if (!has(n))
            return nullptr;
        const std::uint8_t* p = bytes + at;
        at += n;
        return p;
    }
    // Skips sub-blocks up to and including the empty one; false when the
    // data ends first.
    bool skipSubBlocks()
    {
        for (;;) {
            const int n = byte();
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (take(static_cast<std::size_t>(n)) == nullptr)
                return false;
        }
    }
};

std::uint16_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool signatureOk(const std::uint8_t* p, bool* gif89a)
{
    if (std::memcmp(p, "GIF87a", 6) == 0) {
        *gif89a = false;
        return true;
    }
    if (std::memcmp(p, "GIF89a", 6) == 0) {
        *gif89a = true;
        return true;
    }
    return false;
}

std::size_t tableBytes(std::uint8_t flags)
{
    return static_cast<std::size_t>(3) << ((flags & 7) + 1);
}

struct GraphicControl {
    std::uint32_t delay = 0;
    std::int32_t transparent = -1;
    std::int32_t disposal = 0;
};

// Heap block freed on scope exit.
template <typename T>
struct HeapBlock {
    T* p = nullptr;
    ~HeapBlock() { Heap_free(p); }
    bool alloc(std::uint64_t elements)
    {
        p = static_cast<T*>(Heap_alloc(static_cast<std::size_t>(elements * sizeof(T))));
        return p != nullptr;
    }
};

// Where decoded rows of one frame go: the canvas, clipped to the screen.
struct FrameTarget {
    std::uint32_t* canvas;
    std::int32_t screenW, screenH;
    std::int32_t left, top, width, height;
    const std::uint32_t* palette;  // 256 entries, alpha 255
    std::int32_t transparent;      // -1 none
    bool interlaced;
    std::int32_t pass;
    std::int32_t row;      // the frame row the next decoded row belongs to
    std::int32_t rowsDone; // rows decoded so far (all rows: height)
};

void writeRow(FrameTarget* t, const std::uint8_t* pixels)
{
    const std::int32_t y = t->top + t->row;
    if (t->row < t->height && y < t->screenH && t->left < t->screenW) {
        const std::int32_t n = std::min(t->width, t->screenW - t->left);
        std::uint32_t* out = t->canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(t->screenW) +
                             static_cast<std::size_t>(t->left);
        for (std::int32_t x = 0; x < n; ++x) {
            // Transparent pixels leave what the canvas shows.
            if (static_cast<std::int32_t>(pixels[x]) != t->transparent)
                out[x] = t->palette[pixels[x]];
        }
    }
    ++t->rowsDone;
    if (!t->interlaced) {
        ++t->row;
        return;
    }
    static constexpr std::int32_t step[4] = {8, 8, 4, 2};
    static constexpr std::int32_t start[4] = {0, 4, 2, 1};
    t->row += step[t->pass & 3];
    while (t->row >= t->height && t->pass < 3) {
        ++t->pass;
        t->row = start[t->pass];
    }
}

// The LZW-coded image data of one frame (from the minimum code size byte to
// the terminating empty sub-block). Codes that refer past the table decode
// as code 0; decoding stops once every row is there.
ErrorNumber decodeLzw(Reader* r, FrameTarget* t)
{
    const int minBits = r->byte();
    if (minBits < 0)
        return Err_gifTruncated;
    if (minBits == 0 || minBits > 9)
        return Err_gifBadCodeSize;
    const int m = minBits == 1 ? 2 : minBits;
    const int clear = 1 << m;
    const int end = clear + 1;

    HeapBlock<std::uint8_t> work;
    const std::uint64_t w = static_cast<std::uint64_t>(t->width);
    if (!work.alloc(w + 4096 * 2 + 4096 + 4097 + 16))
        return Err_outOfMemory;
    auto* prefix = reinterpret_cast<std::uint16_t*>(work.p);
    std::uint8_t* suffix = work.p + 8192;
    std::uint8_t* stack = suffix + 4096;
    std::uint8_t* row = stack + 4097;
    std::memset(work.p, 0, 8192 + 4096);

    int codeSize = m + 1;
    int limit = 1 << codeSize;
    int next = clear + 2;
    int old = -1;
    int first = 0;
    std::int32_t inRow = 0;

    // Bit reader over the sub-blocks.
    std::uint32_t bits = 0;
    int bitCount = 0;
    int blockLeft = 0;
    bool dataEnded = false;  // the empty sub-block has been read
    const auto readCode = [&](int* code) -> ErrorNumber {
        while (bitCount < codeSize) {
            if (blockLeft == 0) {
                const int n = r->byte();
                if (n < 0)
                    return Err_gifTruncated;
                if (n == 0) {
                    dataEnded = true;
                    *code = end;
                    return Err_none;
                }
                blockLeft = n;
            }
            const int b = r->byte();
            if (b < 0)
                return Err_gifTruncated;
            --blockLeft;
            bits |= static_cast<std::uint32_t>(b) << bitCount;
            bitCount += 8;
        }
        *code = static_cast<int>(bits & ((1u << codeSize) - 1));
        bits >>= codeSize;
        bitCount -= codeSize;
        return Err_none;
    };
    const auto emit = [&](std::uint8_t pixel) {
        row[inRow++] = pixel;
        if (inRow == t->width) {
            writeRow(t, row);
            inRow = 0;
        }
    };

    while (t->rowsDone < t->height) {
        int code = 0;
        ERR_TRY(readCode(&code));
        if (code == end)
            break;
        if (code == clear) {
            codeSize = m + 1;
            limit = 1 << codeSize;
            next = clear + 2;
            old = -1;
            continue;
        }
        if (old < 0) {
            // The first code after a clear (or of data that lacks one).
            if (code >= next)
                code = 0;
            emit(static_cast<std::uint8_t>(code));
            old = first = code;
            continue;
        }
        int in = code;
        int sp = 0;
        int c = code;
        if (code >= next) {
            stack[sp++] = static_cast<std::uint8_t>(first);
            c = old;
            if (code > next)
                in = 0;
        }
        // Prefixes always name smaller codes, so this ends within the table.
        while (c >= clear + 2 && sp < 4096) {
            stack[sp++] = suffix[c];
            c = prefix[c];
        }
        first = c >= clear ? 0 : c;
        stack[sp++] = static_cast<std::uint8_t>(first);
        if (next < 4096) {
            prefix[next] = static_cast<std::uint16_t>(old);
            suffix[next] = static_cast<std::uint8_t>(first);
            ++next;
            if (next >= limit && codeSize < 12) {
                ++codeSize;
                limit <<= 1;
            }
        }
        old = in;
        while (sp > 0 && t->rowsDone < t->height)
            emit(stack[--sp]);
    }
    // The rest of the image data, up to its empty sub-block.
    if (dataEnded)
        return Err_none;
    while (blockLeft > 0) {
        if (r->byte() < 0)
            return Err_gifTruncated;
        --blockLeft;
    }
    return r->skipSubBlocks() ? Err_none : Err_gifTruncated;
}

// Reads extension blocks' loop count: the 16-bit count n gives n + 1 plays,
// 0 plays without end.
ErrorNumber readApplication(Reader* r, std::int32_t* plays)
{
    const int size = r->byte();
    if (size < 0)
        return Err_gifTruncated;
    const std::uint8_t* id = r->take(static_cast<std::size_t>(size));
    if (id == nullptr)
        return Err_gifTruncated;
    const bool looping = size == 11 && (std::memcmp(id, "NETSCAPE2.0", 11) == 0 || std::memcmp(id, "ANIMEXTS1.0", 11) == 0);
    for (;;) {
        const int n = r->byte();
        if (n < 0)
            return Err_gifTruncated;
        if (n == 0)
            return Err_none;
        const std::uint8_t* sub = r->take(static_cast<std::size_t>(n));
        if (sub == nullptr)
            return Err_gifTruncated;
        if (looping && n >= 3 && (sub[0] & 7) == 1) {
            const std::uint16_t count = u16(sub + 1);
            *plays = count == 0 ? 0 : count + 1;
        }
    }
}

}  // namespace

ErrorNumber GifHeader_read(const std::uint8_t* bytes, std::size_t count, GifHeader* out)
{
    *out = GifHeader{0, 0, false};
    Reader r{bytes, bytes != nullptr ? count : 0, 0};
    const std::uint8_t* screen = r.take(13);
    if (screen == nullptr)
        return Err_gifTruncated;
    if (!signatureOk(screen, &out->gif89a))
        return Err_gifBadSignature;
    if (out->gif89a) {
        out->width = u16(screen + 6);
        out->height = u16(screen + 8);
        return Err_none;
    }
    if ((screen[10] & 0x80) != 0 && r.take(tableBytes(screen[10])) == nullptr)
        return Err_gifTruncated;
    for (;;) {
        const int block = r.byte();
        if (block < 0)
            return Err_gifTruncated;
        if (block == ';')
            return Err_none;
        if (block == ',') {
            const std::uint8_t* d = r.take(9);
            if (d == nullptr)
                return Err_gifTruncated;
            out->width = u16(d + 4);
            out->height = u16(d + 6);
            return Err_none;
        }
        if (block != '!')
            return Err_gifUnknownBlock;
        if (r.byte() < 0 || !r.skipSubBlocks())
            return Err_gifTruncated;
    }
}

ErrorNumber GifFile_decode(const std::uint8_t* bytes, std::size_t count, std::int32_t maxFrames, GifFrameFn fn,
                           void* data)
{
    Reader r{bytes, bytes != nullptr ? count : 0, 0};
    const std::uint8_t* screen = r.take(13);
    if (screen == nullptr)
        return Err_gifTruncated;
    bool gif89a = false;
    if (!signatureOk(screen, &gif89a))
        return Err_gifBadSignature;
    std::int32_t screenW = u16(screen + 6);
    std::int32_t screenH = u16(screen + 8);
    const std::uint8_t screenFlags = screen[10];
    const std::uint8_t* globalTable = nullptr;
    int globalBits = 0;
    if ((screenFlags & 0x80) != 0) {
        globalBits = (screenFlags & 7) + 1;
        globalTable = r.take(tableBytes(screenFlags));
        if (globalTable == nullptr)
            return Err_gifTruncated;
    }

    HeapBlock<std::uint32_t> canvas;   // the screen as it shows
    HeapBlock<std::uint32_t> saved;    // the screen before a "restore previous" frame
    std::uint64_t pixels = 0;
    std::uint32_t palette[256];
    GraphicControl gc;
    std::int32_t plays = 1;
    std::int32_t index = 0;
    std::uint32_t due = 0;
    // What the previous frame asked for once the next one comes.
    std::int32_t prevDisposal = 0;
    std::int32_t prevLeft = 0, prevTop = 0, prevW = 0, prevH = 0;

    for (;;) {
        const int block = r.byte();
        // Data that ends where a block is expected, and any byte that
        // introduces no block, end the file as the trailer would.
        if (block < 0 || block == ';' || (block != ',' && block != '!'))
            return Err_none;
        if (block == '!') {
            const int label = r.byte();
            if (label < 0)
                return Err_none;
            if (label == 249) {
                const int size = r.byte();
                const std::uint8_t* g = size >= 0 ? r.take(static_cast<std::size_t>(size)) : nullptr;
                if (g == nullptr)
                    return Err_gifTruncated;
                gc = GraphicControl{};
                if (size >= 4) {
                    gc.delay = u16(g + 1);
                    gc.transparent = (g[0] & 1) != 0 ? g[3] : -1;
                    gc.disposal = (g[0] >> 2) & 7;
                }
                if (!r.skipSubBlocks())
                    return Err_gifTruncated;
            } else if (label == 255) {
                ERR_TRY(readApplication(&r, &plays));
            } else if (!r.skipSubBlocks()) {
                return Err_gifTruncated;
            }
            continue;
        }

        // An image descriptor.
        const std::uint8_t* d = r.take(9);
        if (d == nullptr)
            return Err_gifTruncated;
        FrameTarget t{};
        t.left = u16(d);
        t.top = u16(d + 2);
        t.width = u16(d + 4);
        t.height = u16(d + 6);
        const std::uint8_t flags = d[8];
        if (t.width == 0 || t.height == 0)
            return Err_gifEmptyFrame;
        if (static_cast<std::uint64_t>(t.width) * static_cast<std::uint64_t>(t.height) > Gif_maxPixels)
            return Err_gifTooLarge;
        // Interlaced at any height: files of 1 to 3 rows still store them in
        // pass order (0, 2, 1 for three rows).
        t.interlaced = (flags & 0x40) != 0;
        const std::uint8_t* table = globalTable;
        int bits = globalBits;
        if ((flags & 0x80) != 0) {
            bits = (flags & 7) + 1;
            table = r.take(tableBytes(flags));
            if (table == nullptr)
                return Err_gifTruncated;
        }
        if (table == nullptr)
            return Err_gifNoColourTable;

        if (canvas.p == nullptr) {
            // A GIF87a screen takes the size of the first image.
            if (!gif89a) {
                screenW = t.width;
                screenH = t.height;
            }
            if (screenW == 0 || screenH == 0)
                return Err_gifEmptyFrame;
            pixels = static_cast<std::uint64_t>(screenW) * static_cast<std::uint64_t>(screenH);
            if (pixels > Gif_maxPixels)
                return Err_gifTooLarge;
            if (!canvas.alloc(pixels))
                return Err_outOfMemory;
            std::memset(canvas.p, 0, static_cast<std::size_t>(pixels * 4));
        } else if (prevDisposal == 2) {
            // Restore to background: the previous rectangle turns transparent.
            const std::int32_t x1 = std::min(prevLeft + prevW, screenW);
            const std::int32_t y1 = std::min(prevTop + prevH, screenH);
            for (std::int32_t y = prevTop; y < y1; ++y)
                for (std::int32_t x = prevLeft; x < x1; ++x)
                    canvas.p[static_cast<std::size_t>(y) * static_cast<std::size_t>(screenW) + x] = 0;
        } else if (prevDisposal == 3 && saved.p != nullptr) {
            std::memcpy(canvas.p, saved.p, static_cast<std::size_t>(pixels * 4));
        }
        if (gc.disposal == 3) {
            if (saved.p == nullptr && !saved.alloc(pixels))
                return Err_outOfMemory;
            std::memcpy(saved.p, canvas.p, static_cast<std::size_t>(pixels * 4));
        }

        const int entries = 1 << bits;
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t* rgb = table + 3 * (i < entries ? i : 0);
            palette[i] = i < entries ? (0xFF000000u | rgb[0] | rgb[1] << 8 | static_cast<std::uint32_t>(rgb[2]) << 16)
                                     : 0xFF000000u;
        }
        t.canvas = canvas.p;
        t.screenW = screenW;
        t.screenH = screenH;
        t.palette = palette;
        t.transparent = gc.transparent;

        const ErrorNumber err = decodeLzw(&r, &t);
        GifFrame frame{};
        frame.index = index;
        frame.screenWidth = screenW;
        frame.screenHeight = screenH;
        frame.left = t.left;
        frame.top = t.top;
        frame.width = t.width;
        frame.height = t.height;
        frame.delayMs = std::max(gc.delay, Gif_minDelay) * 10;
        frame.dueMs = due;
        frame.disposal = gc.disposal;
        frame.transparentIndex = gc.transparent;
        frame.plays = plays;
        frame.interlaced = t.interlaced;
        frame.needsMask = gc.transparent >= 0 || t.left != 0 || t.top != 0 || t.width != screenW ||
                          t.height != screenH;
        frame.complete = err == Err_none;
        frame.canvas = canvas.p;
        if (err != Err_none && err != Err_gifTruncated)
            return err;
        const ErrorNumber stop = fn(data, &frame);
        if (err != Err_none)
            return err;
        if (stop == GifFile_stop)
            return Err_none;
        if (stop != Err_none)
            return stop;
        due += frame.delayMs;
        ++index;
        if (maxFrames > 0 && index >= maxFrames)
            return Err_none;
        prevDisposal = gc.disposal;
        prevLeft = t.left;
        prevTop = t.top;
        prevW = t.width;
        prevH = t.height;
        gc = GraphicControl{};
    }
}

namespace {

// Files above this are refused rather than read into memory.
constexpr std::size_t k_maxFileBytes = 256u << 20;

ErrorNumber gifSniff(int* score, ImageInfoFn, void*, const std::uint8_t* bytes, std::size_t count,
                     std::uint32_t requestFlags)
{
    bool gif89a = false;
    *score = (requestFlags & ImageRequest_decode) != 0 && bytes != nullptr && count >= 6 && signatureOk(bytes, &gif89a)
                 ? 100
                 : 0;
    return Err_none;
}

ErrorNumber gifReadHeader(EngineContext*, Stream* stream, ImageObject* image, ImageInfoFn, void*)
{
    ImageBytes bytes;
    ERR_TRY(ImageBytes_readAll(stream, &bytes, k_maxFileBytes, Err_gifTooLarge));
    GifHeader h{};
    ERR_TRY(GifHeader_read(bytes.data, bytes.size, &h));
    return ImageDecodeSink_setInfo(image, h.width, h.height, 72, 0, 3, nullptr);
}

struct FirstFrame {
    ImageObject* image;
    const ImageDecodeBlock* block;
    PixelAlphaRowConverter convert;
};

// Writes the first frame into the image's own bitmaps, with a mask when the
// frame leaves pixels transparent.
ErrorNumber writeFirstFrame(void* data, const GifFrame* frame)
{
    auto* f = static_cast<FirstFrame*>(data);
    ERR_TRY(ImageDecodeSink_setInfo(f->image, frame->screenWidth, frame->screenHeight, 72, 0, 3, nullptr));
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    const bool wantsMask = frame->needsMask || !frame->complete;
    ERR_TRY(ImageDecodeSink_beginDirect(f->image, &colour, f->block->colourFormat, wantsMask ? &mask : nullptr,
                                        f->block->maskFormat, wantsMask ? 1 : 0));
    if (colour == nullptr)
        return Err_imageNoBitmap;
    const std::int32_t w = frame->screenWidth;
    const std::int32_t h = frame->screenHeight;
    HeapBlock<std::uint8_t> alphaRow;
    if (mask == nullptr && !alphaRow.alloc(static_cast<std::uint64_t>(w)))
        return Err_outOfMemory;
    for (std::int32_t y = 0; y < h && y < colour->height; ++y) {
        std::uint8_t* alpha = mask != nullptr && y < mask->height
                                  ? mask->pixels + static_cast<std::size_t>(y) * mask->stride
                                  : alphaRow.p;
        if (alpha == nullptr)
            break;
        f->convert(frame->canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(w), std::min(w, colour->width),
                   colour->pixels + static_cast<std::size_t>(y) * colour->stride, alpha);
    }
    ERR_TRY(ImageDecodeSink_updated(f->image, 0, 0, w, h));
    if (frame->complete && !wantsMask)
        ImageDecodeSink_finish(f->image);
    return GifFile_stop;
}

ErrorNumber gifDecode(EngineContext* ctx, void*, Stream* stream, ImageObject* image, const ImageDecodeBlock* block)
{
    PixelAlphaRowConverter convert = PixelFormat_rgb32AlphaRowConverter(ctx, block->colourFormat, 0);
    if (convert == nullptr)
        return Err_gifNoConverter;
    ImageBytes bytes;
    ERR_TRY(ImageBytes_readAll(stream, &bytes, k_maxFileBytes, Err_gifTooLarge));
    FirstFrame f{image, block, convert};
    return GifFile_decode(bytes.data, bytes.size, 1, writeFirstFrame, &f);
}

std::int32_t gifFormatId()
{
    return ImageFormat_gif;
}

}  // namespace

ImageDecoder* GifDecoder_create()
{
    auto* d = static_cast<ImageDecoder*>(Heap_calloc(1, sizeof(ImageDecoder)));
    if (d == nullptr)
        return nullptr;
    d->init = [](EngineContext*) -> ErrorNumber { return Err_none; };
    d->final = [] {};
    d->sniff = gifSniff;
    d->readHeader = gifReadHeader;
    d->decode = gifDecode;
    d->formatId = gifFormatId;
    return d;
}
