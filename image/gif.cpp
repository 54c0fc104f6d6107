// The GIF decoder: block reader, LZW decoder and frame composer over the
// bytes of a whole file, and the image manager's record that decodes the
// first frame into the image's bitmaps.
#include "image/gif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "graphics/bitmap.h"
#include "image/image_internal.h"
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
    bool progressive;      // interlaced rows also fill the rows below them until their pass is over
                           // (only over a clear canvas, which transparent pixels then show)
    bool fresh;            // the canvas is new and not cleared: each row is written whole (transparent
                           // pixels as clear), rows the data does not reach are cleared afterwards
    GifRowFn rowFn;        // told of the screen rows written (null: nobody)
    void* rowData;
    const GifFrame* frame;
};

ErrorNumber writeRow(FrameTarget* t, const std::uint8_t* pixels)
{
    const std::int32_t y = t->top + t->row;
    std::int32_t y1 = y;
    if (t->row < t->height && y < t->screenH && t->left < t->screenW) {
        const std::int32_t n = std::min(t->width, t->screenW - t->left);
        std::uint32_t* out = t->canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(t->screenW) +
                             static_cast<std::size_t>(t->left);
        if (t->transparent < 0) {
            for (std::int32_t x = 0; x < n; ++x)
                out[x] = t->palette[pixels[x]];
        } else if (t->progressive || t->fresh) {
            // Rows of earlier passes were copied over this one, or the canvas
            // holds nothing yet: a transparent pixel shows the clear canvas.
            for (std::int32_t x = 0; x < n; ++x)
                out[x] = static_cast<std::int32_t>(pixels[x]) != t->transparent ? t->palette[pixels[x]] : 0u;
        } else {
            for (std::int32_t x = 0; x < n; ++x) {
                // Transparent pixels leave what the canvas shows.
                if (static_cast<std::int32_t>(pixels[x]) != t->transparent)
                    out[x] = t->palette[pixels[x]];
            }
        }
        y1 = y + 1;
        if (t->progressive) {
            // A coarse picture after the first pass: each row stands for the
            // rows that later passes fill (8, 4, 2, then 1 row high), cut at
            // the frame's and the screen's bottom.
            static constexpr std::int32_t span[4] = {8, 4, 2, 1};
            const std::int32_t last =
                std::min({t->row + span[t->pass & 3], t->height, t->screenH - t->top});
            for (std::int32_t r = t->row + 1; r < last; ++r)
                std::memcpy(out + static_cast<std::size_t>(r - t->row) * static_cast<std::size_t>(t->screenW), out,
                            static_cast<std::size_t>(n) * 4);
            y1 = std::max(y1, t->top + last);
        }
    }
    ++t->rowsDone;
    if (!t->interlaced) {
        ++t->row;
    } else {
        static constexpr std::int32_t step[4] = {8, 8, 4, 2};
        static constexpr std::int32_t start[4] = {0, 4, 2, 1};
        t->row += step[t->pass & 3];
        while (t->row >= t->height && t->pass < 3) {
            ++t->pass;
            t->row = start[t->pass];
        }
    }
    if (t->rowFn != nullptr && y1 > y)
        return t->rowFn(t->rowData, t->frame, y, y1);
    return Err_none;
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
    if (!work.alloc(w + 4096 * 2 + 4096 * 2 + 4096 + 4097 + 16))
        return Err_outOfMemory;
    auto* prefix = reinterpret_cast<std::uint16_t*>(work.p);
    // The length of each code's string, to write one straight into the row.
    auto* length = reinterpret_cast<std::uint16_t*>(work.p + 8192);
    std::uint8_t* suffix = work.p + 16384;
    std::uint8_t* stack = suffix + 4096;
    std::uint8_t* row = stack + 4097;
    std::memset(work.p, 0, 16384 + 4096);
    for (int c = 0; c < clear + 2; ++c)
        length[c] = 1;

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
        // Whole bytes of the current sub-block while they fit in the word.
        if (bitCount < codeSize) {
            const std::size_t have = r->at <= r->count ? r->count - r->at : 0;
            std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(blockLeft), have,
                                                   static_cast<std::size_t>((32 - bitCount) / 8)});
            const std::uint8_t* p = r->bytes + r->at;
            r->at += n;
            blockLeft -= static_cast<int>(n);
            for (; n > 0; --n, ++p) {
                bits |= static_cast<std::uint32_t>(*p) << bitCount;
                bitCount += 8;
            }
        }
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
    ErrorNumber rowError = Err_none;
    const auto emit = [&](std::uint8_t pixel) {
        row[inRow++] = pixel;
        if (inRow == t->width) {
            inRow = 0;
            if (rowError == Err_none)
                rowError = writeRow(t, row);
        }
    };

    while (t->rowsDone < t->height) {
        ERR_TRY(rowError);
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
        int c = code;
        const bool unknown = code >= next;  // the string of old and its first byte again
        if (unknown) {
            c = old;
            if (code > next)
                in = 0;
        }
        // A string that fits in the row goes straight there, written from
        // its end back along its prefixes; others go through the stack.
        const std::int32_t total = length[c] + (unknown ? 1 : 0);
        if (total <= t->width - inRow) {
            std::uint8_t* at = row + inRow + length[c] - 1;
            if (unknown)
                at[1] = static_cast<std::uint8_t>(first);
            // Prefixes always name smaller codes, so this ends within the table.
            while (c >= clear + 2) {
                *at-- = suffix[c];
                c = prefix[c];
            }
            first = c >= clear ? 0 : c;
            *at = static_cast<std::uint8_t>(first);
            inRow += total;
            if (inRow == t->width) {
                inRow = 0;
                ERR_TRY(writeRow(t, row));
            }
        } else {
            int sp = 0;
            if (unknown)
                stack[sp++] = static_cast<std::uint8_t>(first);
            while (c >= clear + 2 && sp < 4096) {
                stack[sp++] = suffix[c];
                c = prefix[c];
            }
            first = c >= clear ? 0 : c;
            stack[sp++] = static_cast<std::uint8_t>(first);
            while (sp > 0 && t->rowsDone < t->height)
                emit(stack[--sp]);
        }
        if (next < 4096) {
            prefix[next] = static_cast<std::uint16_t>(old);
            suffix[next] = static_cast<std::uint8_t>(first);
            length[next] = static_cast<std::uint16_t>(std::min(length[old] + 1, 4096));
            ++next;
            if (next >= limit && codeSize < 12) {
                ++codeSize;
                limit <<= 1;
            }
        }
        old = in;
        ERR_TRY(rowError);
    }
    ERR_TRY(rowError);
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

namespace {

// The frame reader: one pass over the blocks of a whole file in memory,
// composing each frame onto the screen canvas. It can stop after any frame
// and go on later, and rewinds to the first block for the next play.
struct GifStepper {
    Reader r;
    bool gif89a;
    std::int32_t screenW, screenH;
    const std::uint8_t* globalTable;
    int globalBits;
    std::size_t afterHeader;    // the first block after the global colour table
    std::uint32_t* canvas;      // the screen as it shows
    std::uint32_t* saved;       // the screen before a "restore previous" frame
    std::uint64_t pixels;
    std::uint32_t palette[256];
    GraphicControl gc;
    std::int32_t plays;
    std::int32_t index;
    std::uint32_t due;
    // What the previous frame asked for once the next one comes.
    std::int32_t prevDisposal;
    std::int32_t prevLeft, prevTop, prevW, prevH;
    // Progressive filling and row reports (first frames of images).
    bool progressive;
    GifRowFn rowFn;
    void* rowData;
};

void GifStepper_free(GifStepper* st)
{
    if (st == nullptr)
        return;
    Heap_free(st->canvas);
    Heap_free(st->saved);
    st->canvas = st->saved = nullptr;
}

ErrorNumber GifStepper_open(GifStepper* st, const std::uint8_t* bytes, std::size_t count)
{
    *st = GifStepper{};
    st->r = Reader{bytes, bytes != nullptr ? count : 0, 0};
    st->plays = 1;
    const std::uint8_t* screen = st->r.take(13);
    if (screen == nullptr)
        return Err_gifTruncated;
    if (!signatureOk(screen, &st->gif89a))
        return Err_gifBadSignature;
    st->screenW = u16(screen + 6);
    st->screenH = u16(screen + 8);
    const std::uint8_t screenFlags = screen[10];
    if ((screenFlags & 0x80) != 0) {
        st->globalBits = (screenFlags & 7) + 1;
        st->globalTable = st->r.take(tableBytes(screenFlags));
        if (st->globalTable == nullptr)
            return Err_gifTruncated;
    }
    st->afterHeader = st->r.at;
    return Err_none;
}

// Back to the first block for another play: the screen starts empty again.
void GifStepper_rewind(GifStepper* st)
{
    st->r.at = st->afterHeader;
    if (st->canvas != nullptr)
        std::memset(st->canvas, 0, static_cast<std::size_t>(st->pixels * 4));
    st->gc = GraphicControl{};
    st->index = 0;
    st->due = 0;
    st->prevDisposal = 0;
    st->prevLeft = st->prevTop = st->prevW = st->prevH = 0;
}

// Decodes the next frame onto the canvas and describes it in *frame; *ended
// when the blocks end first (the trailer, the end of the data, or a byte
// that introduces no block). A frame cut short by the end of the data is
// still described (complete false) and its error returned.
ErrorNumber GifStepper_next(GifStepper* st, GifFrame* frame, bool* ended)
{
    *ended = false;
    Reader& r = st->r;
    for (;;) {
        int block = r.byte();
        // A stray 249 where a block should start is a graphic control
        // extension that lost its introducer.
        int label = -1;
        if (block == 249) {
            block = '!';
            label = 249;
        }
        if (block < 0 || block == ';' || (block != ',' && block != '!')) {
            *ended = true;
            return Err_none;
        }
        if (block == '!') {
            if (label < 0)
                label = r.byte();
            if (label < 0) {
                *ended = true;
                return Err_none;
            }
            if (label == 249) {
                const int size = r.byte();
                const std::uint8_t* g = size >= 0 ? r.take(static_cast<std::size_t>(size)) : nullptr;
                if (g == nullptr)
                    return Err_gifTruncated;
                st->gc = GraphicControl{};
                if (size >= 4) {
                    st->gc.delay = u16(g + 1);
                    st->gc.transparent = (g[0] & 1) != 0 ? g[3] : -1;
                    st->gc.disposal = (g[0] >> 2) & 7;
                }
                if (!r.skipSubBlocks())
                    return Err_gifTruncated;
            } else if (label == 255) {
                ERR_TRY(readApplication(&r, &st->plays));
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
        const std::uint8_t* table = st->globalTable;
        int bits = st->globalBits;
        if ((flags & 0x80) != 0) {
            bits = (flags & 7) + 1;
            table = r.take(tableBytes(flags));
            if (table == nullptr)
                return Err_gifTruncated;
        }
        if (table == nullptr)
            return Err_gifNoColourTable;

        const std::int32_t screenW0 = st->screenW, screenH0 = st->screenH;
        const bool clearCanvas = st->canvas == nullptr;
        bool fresh = false;
        if (st->canvas == nullptr) {
            // A GIF87a screen takes the size of the first image.
            if (!st->gif89a) {
                st->screenW = t.width;
                st->screenH = t.height;
            }
            if (st->screenW == 0 || st->screenH == 0)
                return Err_gifEmptyFrame;
            const std::uint64_t pixels =
                static_cast<std::uint64_t>(st->screenW) * static_cast<std::uint64_t>(st->screenH);
            if (pixels > Gif_maxPixels)
                return Err_gifTooLarge;
            st->canvas = static_cast<std::uint32_t*>(Heap_alloc(static_cast<std::size_t>(pixels * 4)));
            if (st->canvas == nullptr) {
                st->screenW = screenW0;
                st->screenH = screenH0;
                return Err_outOfMemory;
            }
            st->pixels = pixels;
            // A first frame that covers the screen row by row writes every
            // pixel itself: the canvas is cleared only where it stops short.
            // (A frame to be undone afterwards keeps a copy of the clear canvas.)
            fresh = !t.interlaced && t.left == 0 && t.top == 0 && t.width == st->screenW &&
                    t.height == st->screenH && st->gc.disposal != 3;
            if (!fresh)
                std::memset(st->canvas, 0, static_cast<std::size_t>(pixels * 4));
        } else if (st->prevDisposal == 2) {
            // Restore to background: the previous rectangle turns transparent.
            const std::int32_t x1 = std::min(st->prevLeft + st->prevW, st->screenW);
            const std::int32_t y1 = std::min(st->prevTop + st->prevH, st->screenH);
            for (std::int32_t y = st->prevTop; y < y1; ++y)
                for (std::int32_t x = st->prevLeft; x < x1; ++x)
                    st->canvas[static_cast<std::size_t>(y) * static_cast<std::size_t>(st->screenW) + x] = 0;
        } else if (st->prevDisposal == 3 && st->saved != nullptr) {
            std::memcpy(st->canvas, st->saved, static_cast<std::size_t>(st->pixels * 4));
        }
        if (st->gc.disposal == 3) {
            if (st->saved == nullptr) {
                st->saved = static_cast<std::uint32_t*>(Heap_alloc(static_cast<std::size_t>(st->pixels * 4)));
                if (st->saved == nullptr)
                    return Err_outOfMemory;
            }
            std::memcpy(st->saved, st->canvas, static_cast<std::size_t>(st->pixels * 4));
        }

        const int entries = 1 << bits;
        for (int i = 0; i < 256; ++i) {
            const std::uint8_t* rgb = table + 3 * (i < entries ? i : 0);
            st->palette[i] = i < entries
                                 ? (0xFF000000u | rgb[0] | rgb[1] << 8 | static_cast<std::uint32_t>(rgb[2]) << 16)
                                 : 0xFF000000u;
        }
        t.canvas = st->canvas;
        t.screenW = st->screenW;
        t.screenH = st->screenH;
        t.palette = st->palette;
        t.transparent = st->gc.transparent;
        t.progressive = st->progressive && t.interlaced && clearCanvas;
        t.rowFn = st->rowFn;
        t.rowData = st->rowData;

        GifFrame& f = *frame;
        f = GifFrame{};
        f.index = st->index;
        f.screenWidth = st->screenW;
        f.screenHeight = st->screenH;
        f.left = t.left;
        f.top = t.top;
        f.width = t.width;
        f.height = t.height;
        f.delayMs = std::max(st->gc.delay, Gif_minDelay) * 10;
        f.dueMs = st->due;
        f.disposal = st->gc.disposal;
        f.transparentIndex = st->gc.transparent;
        f.interlaced = t.interlaced;
        f.needsMask = st->gc.transparent >= 0 || t.left != 0 || t.top != 0 || t.width != st->screenW ||
                      t.height != st->screenH;
        f.canvas = st->canvas;
        t.frame = &f;

        t.fresh = fresh;
        const ErrorNumber err = decodeLzw(&r, &t);
        if (fresh && t.row < st->screenH) {
            // Rows the data did not reach (and a row cut inside) are clear.
            const std::size_t from = static_cast<std::size_t>(t.row) * static_cast<std::size_t>(st->screenW);
            std::memset(st->canvas + from, 0, static_cast<std::size_t>(st->pixels - from) * 4);
        }
        f.plays = st->plays;
        f.complete = err == Err_none;
        st->due += f.delayMs;
        ++st->index;
        st->prevDisposal = st->gc.disposal;
        st->prevLeft = t.left;
        st->prevTop = t.top;
        st->prevW = t.width;
        st->prevH = t.height;
        st->gc = GraphicControl{};
        return err;
    }
}

}  // namespace

ErrorNumber GifFile_decode(const std::uint8_t* bytes, std::size_t count, std::int32_t maxFrames, GifFrameFn fn,
                           void* data)
{
    GifStepper st;
    ErrorNumber err = GifStepper_open(&st, bytes, count);
    for (std::int32_t n = 0; err == Err_none && (maxFrames <= 0 || n < maxFrames); ++n) {
        GifFrame frame{};
        bool ended = false;
        err = GifStepper_next(&st, &frame, &ended);
        if (ended)
            break;
        if (err != Err_none && err != Err_gifTruncated)
            break;
        // Data that ends before a frame's image data starts leaves no frame
        // to hand over.
        if (frame.canvas == nullptr)
            break;
        const ErrorNumber stop = fn(data, &frame);
        if (err != Err_none)
            break;
        if (stop == GifFile_stop)
            break;
        err = stop;
    }
    GifStepper_free(&st);
    return err;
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

// One decode run's state (kept between the calls of an animation).
struct GifDecoderState {
    ImageBytes bytes;  // the whole file
    GifStepper st;
    std::uint32_t requestFlags;
    int runState;       // 0 nothing read, 1 first frame, 2 animating, 3 every play decoded
    bool pending;       // a composed frame waits for a frame buffer
    GifFrame pendingFrame;
    std::int32_t passes;
    std::int32_t maxLoops;
    std::uint32_t due;  // clock time of the next frame, in ms
    bool finishedOnce;
    bool needsMask;     // a frame of the pass left pixels transparent
    ImageObject* image;
    PixelAlphaRowConverter convert;
    PixelFormat colourFormat, maskFormat;
    bool begun;         // the first frame's bitmaps are there
    GfxBitmap* colour;
    GfxBitmap* mask;
    std::uint8_t* alphaRow;  // for bitmaps without a mask
    std::int32_t shownTo;    // the first frame's rows [0, shownTo) are in its bitmaps as they stand
};

constexpr std::uint32_t k_requestOneFrame = 1u << 0;  // synchronous decodes show the first frame
constexpr std::uint32_t k_requestGoOn = 1u << 3;

// Canvas rows [y0, y1) into a colour bitmap and its mask (or a scratch row).
void convertRows(GifDecoderState* s, GfxBitmap* colour, GfxBitmap* mask, std::int32_t y0, std::int32_t y1)
{
    const std::int32_t w = s->st.screenW;
    for (std::int32_t y = std::max(0, y0); y < y1 && y < colour->height; ++y) {
        std::uint8_t* alpha = mask != nullptr && y < mask->height
                                  ? mask->pixels + static_cast<std::size_t>(y) * mask->stride
                                  : s->alphaRow;
        s->convert(s->st.canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                   std::min(w, colour->width), colour->pixels + static_cast<std::size_t>(y) * colour->stride, alpha);
    }
}

ErrorNumber beginFirst(GifDecoderState* s, const GifFrame* frame)
{
    ERR_TRY(ImageDecodeSink_setInfo(s->image, frame->screenWidth, frame->screenHeight, 72, 0, 3, nullptr));
    ERR_TRY(ImageDecodeSink_beginDirectTopDown(s->image, &s->colour, s->colourFormat, &s->mask, s->maskFormat,
                                        frame->transparentIndex >= 0 ? 1 : 0));
    if (s->colour == nullptr)
        return Err_imageNoBitmap;
    s->begun = true;
    return Err_none;
}

// Rows of the first frame as they come (interlaced ones filled
// progressively): into the image's own bitmaps, and told to the observers.
ErrorNumber firstRows(void* data, const GifFrame* frame, std::int32_t y0, std::int32_t y1)
{
    auto* s = static_cast<GifDecoderState*>(data);
    if (!s->begun)
        ERR_TRY(beginFirst(s, frame));
    {
        // Drawers read these bitmaps under the image lock while rows come.
        PalLockGuard guard(&s->image->lock);
        convertRows(s, s->colour, s->mask, y0, y1);
    }
    if (y0 <= s->shownTo)
        s->shownTo = std::max(s->shownTo, y1);
    return ImageDecodeSink_updated(s->image, 0, y0, frame->screenWidth, y1 - y0);
}

std::int32_t playsWanted(const GifDecoderState* s)
{
    const std::int32_t plays = s->st.plays;
    if (s->maxLoops > 0 && (plays == 0 || plays > s->maxLoops))
        return s->maxLoops;
    return plays;
}

ErrorNumber gifCreateState(EngineContext*, ImageObject*, std::uint32_t requestFlags, void** out)
{
    *out = nullptr;
    void* p = Heap_alloc(sizeof(GifDecoderState));
    if (p == nullptr)
        return Err_outOfMemory;
    auto* s = new (p) GifDecoderState{};
    s->requestFlags = requestFlags;
    *out = s;
    return Err_none;
}

void gifDestroyState(ImageObject*, void* state, int)
{
    auto* s = static_cast<GifDecoderState*>(state);
    if (s == nullptr)
        return;
    GifStepper_free(&s->st);
    Heap_free(s->alphaRow);
    s->~GifDecoderState();
    Heap_free(s);
}

// The first frame into the image's bitmaps; then, when the caller wants the
// image to go on and a second frame follows, the switch to frames.
ErrorNumber decodeFirst(GifDecoderState* s, const ImageDecodeBlock* block)
{
    ImageObject* image = s->image;
    s->st.progressive = true;
    s->shownTo = 0;
    s->st.rowFn = firstRows;
    s->st.rowData = s;
    GifFrame first{};
    bool ended = false;
    ErrorNumber err = GifStepper_next(&s->st, &first, &ended);
    s->st.progressive = false;
    s->st.rowFn = nullptr;
    if (ended)
        return Err_imageNoBitmap;  // no frame at all
    // Rows written before an error stay.
    if (err == Err_none && !s->begun)
        err = beginFirst(s, &first);  // every row fell outside the screen
    if (err != Err_none)
        return err;
    {
        // The rows the frame did not reach (or reached out of order).
        PalLockGuard guard(&image->lock);
        convertRows(s, s->colour, s->mask, s->shownTo, first.screenHeight);
    }
    ERR_TRY(ImageDecodeSink_updated(image, 0, 0, first.screenWidth, first.screenHeight));
    s->needsMask = first.needsMask;
    const bool goOn = (s->requestFlags & k_requestOneFrame) == 0 && (s->requestFlags & k_requestGoOn) != 0;
    GifFrame second{};
    ended = true;
    if (goOn) {
        err = GifStepper_next(&s->st, &second, &ended);
        // A second frame cut short: the picture is the first frame.
        if (err == Err_gifTruncated)
            ended = true;
        else if (err != Err_none)
            return err;
    }
    if (ended) {
        if (!first.needsMask)
            ImageDecodeSink_finish(image);
        return Err_none;
    }
    // An animation: the first frame becomes frame 0 of the pool, on show at
    // once; the second waits for a buffer.
    s->runState = 2;
    ERR_TRY(ImageDecodeSink_beginAnimation(image, 1, s->colourFormat, s->maskFormat, 3));
    s->colour = s->mask = nullptr;  // the pool's now
    ImageFrame* frame = nullptr;
    ERR_TRY(ImageDecodeSink_getFrame(image, &frame, nullptr, nullptr));
    err = ImageDecodeSink_queueFrame(image, frame, 0, 0);
    ImageDecodeSink_releaseFrame(image, frame);
    ERR_TRY(err);
    s->due = first.delayMs;
    s->pending = true;
    s->pendingFrame = second;
    if ((block->infoFlags & ImageRequest_keepDecoding) == 0) {
        ImageDecodeSink_requestPark(image);
        return Err_none;
    }
    return Err_imageAnimYield;  // go on below
}

ErrorNumber gifDecode(EngineContext* ctx, void* state, Stream* stream, ImageObject* image,
                      const ImageDecodeBlock* block)
{
    auto* s = static_cast<GifDecoderState*>(state);
    if (s == nullptr)
        return Err_nullArgument;
    s->convert = PixelFormat_rgb32AlphaRowConverter(ctx, block->colourFormat, 0);
    if (s->convert == nullptr)
        return Err_gifNoConverter;
    s->image = image;
    s->colourFormat = block->colourFormat;
    s->maskFormat = block->maskFormat;
    if (s->runState == 0) {
        ERR_TRY(ImageBytes_readAll(stream, &s->bytes, k_maxFileBytes, Err_gifTooLarge));
        ERR_TRY(GifStepper_open(&s->st, s->bytes.data, s->bytes.size));
        s->maxLoops = ImageDecodeSink_maxLoops(image);
        s->runState = 1;
    }
    if (s->runState == 1) {
        if (s->alphaRow == nullptr) {
            s->alphaRow = static_cast<std::uint8_t*>(Heap_alloc(std::max<std::size_t>(1, s->st.screenW)));
            if (s->alphaRow == nullptr)
                return Err_outOfMemory;
        }
        const ErrorNumber err = decodeFirst(s, block);
        if (err != Err_imageAnimYield)
            return err;
    }
    const bool parked = (block->infoFlags & ImageInfo_parkRequested) != 0;
    for (;;) {
        if (s->runState == 3)
            return Err_imageAnimLoopsDone;
        if (s->pending) {
            ImageFrame* frame = nullptr;
            GfxBitmap* colour = nullptr;
            GfxBitmap* mask = nullptr;
            ERR_TRY(ImageDecodeSink_getFrame(image, &frame, &colour, &mask));
            if (colour != nullptr)
                convertRows(s, colour, mask, 0, s->st.screenH);
            const ErrorNumber err = ImageDecodeSink_queueFrame(image, frame, s->due, s->passes);
            ImageDecodeSink_releaseFrame(image, frame);
            ERR_TRY(err);
            s->due += s->pendingFrame.delayMs;
            if (s->pendingFrame.needsMask)
                s->needsMask = true;
            s->pending = false;
        }
        GifFrame next{};
        bool ended = false;
        const ErrorNumber err = GifStepper_next(&s->st, &next, &ended);
        // A frame cut short by the end of the data ends the pass.
        if (err != Err_none && err != Err_gifTruncated)
            return err;
        if (!ended && err == Err_none) {
            s->pending = true;
            s->pendingFrame = next;
            continue;
        }
        // One pass complete.
        s->passes++;
        if (s->passes == 1 && !s->needsMask && !s->finishedOnce) {
            ImageDecodeSink_finish(image);
            s->finishedOnce = true;
        }
        const std::int32_t plays = playsWanted(s);
        if (plays != 0 && s->passes >= plays) {
            s->runState = 3;
            // The frames play out on the animation thread's clock.
            if (!parked) {
                ImageDecodeSink_requestPark(image);
                return Err_none;
            }
            return Err_imageAnimLoopsDone;
        }
        GifStepper_rewind(&s->st);
        if (!parked) {
            ImageDecodeSink_requestPark(image);
            return Err_none;
        }
    }
}

// From the animation thread when the clock changed state: a clock that was
// stopped plays again from the first frame.
ErrorNumber gifRestart(EngineContext*, void* state, ImageObject* image, void* events)
{
    auto* s = static_cast<GifDecoderState*>(state);
    const auto* words = static_cast<const std::uint32_t*>(events);
    if (s == nullptr || words == nullptr || (words[0] & 4u) == 0 || words[1] != 0 || s->runState < 2)
        return Err_none;
    s->runState = 2;
    s->passes = 0;
    s->due = 0;
    s->pending = false;
    ImageDecodeSink_resetFrames(image);
    GifStepper_rewind(&s->st);
    return Err_none;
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
    d->createState = gifCreateState;
    d->readHeader = gifReadHeader;
    d->decode = gifDecode;
    d->restart = gifRestart;
    d->destroyState = gifDestroyState;
    d->formatId = gifFormatId;
    return d;
}
