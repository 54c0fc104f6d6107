// PNG writing (the image data compressed with zlib in pieces on the engine's
// workers, the file's chunks written by libpng) and reading over libpng,
// through the engine heap.
#include "graphics/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>

#include "graphics/pixel_format.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "runtime/task.h"

namespace {

// libpng reports through these: errors end the operation at its setjmp,
// warnings are dropped; nothing is printed.
void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// The file is read through the platform's file layer.
struct File {
    PalFile* f = nullptr;
    ~File() { (void)PalFile_close(f); }
};

// The file is encoded in memory and written whole at the end, in one
// write, so that a failure leaves no partial file under its name.
struct Output {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ~Output() { Heap_free(data); }
};

void readData(png_structp png, png_bytep data, std::size_t n)
{
    std::size_t got = n;
    if (PalFile_read(static_cast<PalFile*>(png_get_io_ptr(png)), data, &got) != Err_none || got != n)
        png_error(png, "read");
}

// Expands one stored row to 8-bit RGB (or grey for format 0): one loop per
// format, the 5- and 6-bit channels widened through small tables, so that
// the loop body has no branch and the compiler can unroll it.
struct Widen565 {
    std::uint8_t five[32], six[64];
};

constexpr Widen565 makeWiden565()
{
    Widen565 w{};
    for (unsigned v = 0; v < 32; ++v)
        w.five[v] = static_cast<std::uint8_t>(v << 3 | v >> 2);
    for (unsigned v = 0; v < 64; ++v)
        w.six[v] = static_cast<std::uint8_t>(v << 2 | v >> 4);
    return w;
}

constexpr Widen565 k_widen565 = makeWiden565();

// A 16-bit pixel's 8-bit red, green and blue as the bytes of a word, from
// its two bytes separately: red and the high green bits come from the high
// byte, the low green bits and blue from the low one, and the widened green
// (its six bits, then their top two again) is the two parts or'ed together.
// A row is expanded by one or of two table words a pixel, stored four bytes
// at a time three bytes apart.
struct Widen565Bytes {
    std::uint32_t high[256], low[256];
};

constexpr std::uint32_t packRgb(unsigned r, unsigned g, unsigned b)
{
    return std::endian::native == std::endian::little ? r | g << 8 | b << 16 : r << 24 | g << 16 | b << 8;
}

constexpr Widen565Bytes makeWiden565Bytes()
{
    Widen565Bytes w{};
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned r = v >> 3, gHigh = v & 7, gLow = v >> 5, b = v & 31;
        w.high[v] = packRgb(r << 3 | r >> 2, gHigh << 5 | gHigh >> 1, 0);
        w.low[v] = packRgb(0, gLow << 2, b << 3 | b >> 2);
    }
    return w;
}

constexpr Widen565Bytes k_widen565Bytes = makeWiden565Bytes();

void expandRow(const GfxBitmap* b, const std::uint8_t* src, std::uint8_t* dst)
{
    const std::int32_t width = b->width;
    switch (b->format) {
    case PixelFormat_alpha8:
        std::memcpy(dst, src, static_cast<std::size_t>(width));
        break;
    case PixelFormat_rgba32:
        for (std::int32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
        break;
    default:
        // dst has a byte of room after the row for the last pixel's word.
        for (std::int32_t x = 0; x < width; ++x, src += 2, dst += 3) {
            std::uint16_t p;
            std::memcpy(&p, src, 2);
            const std::uint32_t rgb = k_widen565Bytes.high[p >> 8] | k_widen565Bytes.low[p & 255];
            std::memcpy(dst, &rgb, 4);
        }
        break;
    }
}

// The colours of a 16-bit picture that has at most 256 of them: such a
// picture (a rendered page of text is one) is written with a palette, a
// byte a pixel instead of three, which the compressor goes through three
// times faster, and the file is smaller; the pixels read back the same.
struct Palette565 {
    std::uint16_t* slot = nullptr;  // per 16-bit value: its index + 1, 0 when not met
    png_color colours[256]{};
    int count = 0;
    ~Palette565() { Heap_free(slot); }
};

// Whether the 16-bit bitmap has at most 256 colours: the palette then holds
// them in the order they are first met.
bool findPalette(const GfxBitmap* b, Palette565* p)
{
    p->slot = static_cast<std::uint16_t*>(Heap_calloc(65536, sizeof(std::uint16_t)));
    if (p->slot == nullptr)
        return false;  // written as RGB
    std::uint32_t last = 0x10000;  // no 16-bit value
    const std::size_t rowBytes = 2 * static_cast<std::size_t>(b->width);
    for (std::int32_t y = 0; y < b->height; ++y) {
        const std::uint8_t* src = b->pixels + std::size_t{b->stride} * static_cast<std::size_t>(y);
        // A row the same as the one above has no new colour.
        if (y > 0 && std::memcmp(src, src - b->stride, rowBytes) == 0)
            continue;
        for (std::int32_t x = 0; x < b->width; ++x, src += 2) {
            std::uint16_t v;
            std::memcpy(&v, src, 2);
            if (v == last || p->slot[v] != 0) {
                last = v;
                continue;
            }
            if (p->count == 256)
                return false;
            last = v;
            p->colours[p->count] = {k_widen565.five[v >> 11], k_widen565.six[(v >> 5) & 63], k_widen565.five[v & 31]};
            p->slot[v] = static_cast<std::uint16_t>(++p->count);
        }
    }
    return true;
}

void indexRow(const GfxBitmap* b, const Palette565* p, const std::uint8_t* src, std::uint8_t* dst)
{
    for (std::int32_t x = 0; x < b->width; ++x, src += 2) {
        std::uint16_t v;
        std::memcpy(&v, src, 2);
        dst[x] = static_cast<std::uint8_t>(p->slot[v] - 1);
    }
}

// ---------------------------------------------------------------------------
// The writer. The image data is cut into pieces of whole rows, each
// compressed on its own (raw deflate at level 1, no row filter) by the
// calling thread and, when the engine has workers, by helpers taking the
// next piece in turn; each piece but the last ends with a sync flush, on a
// byte boundary and without the final-block bit, so that the pieces one
// after the other are one deflate stream. The stream's Adler-32 is combined
// from the pieces' sums. libpng writes the file's chunks: the header and
// palette, each piece as one IDAT chunk, a 4-byte IDAT with the sum, the end.

// Stack a helper needs: zlib keeps its state on the heap.
constexpr std::uint32_t k_helperStack = 16 * 1024;
constexpr int k_helperPriority = 2;

struct Piece {
    std::int32_t firstRow = 0, rows = 0;
    std::uint8_t* data = nullptr;  // the chunk's data: zlib header first in piece 0
    std::size_t size = 0;
    std::uint32_t adler = 1;       // of the piece's raw bytes
    std::size_t rawBytes = 0;
};

struct Encoding {
    const GfxBitmap* bitmap = nullptr;
    const Palette565* palette = nullptr;
    std::size_t rowBytes = 0;      // filter byte and pixels
    Piece* pieces = nullptr;
    std::int32_t count = 0;
    std::atomic<std::int32_t> next{0};
    std::atomic<ErrorNumber> error{Err_none};
};

void* zAlloc(void*, unsigned items, unsigned size)
{
    return Heap_calloc(items, size);
}

void zFree(void*, void* p)
{
    Heap_free(p);
}

// The piece's output grows by doubling, from an eighth of its raw size.
bool growOutput(Piece* piece, z_stream* z, std::size_t* capacity)
{
    const std::size_t want = std::max<std::size_t>(*capacity * 2, std::max<std::size_t>(piece->rawBytes / 8, 4096));
    auto* grown = static_cast<std::uint8_t*>(Heap_realloc(piece->data, want));
    if (grown == nullptr)
        return false;
    piece->data = grown;
    z->next_out = grown + piece->size;
    z->avail_out = static_cast<uInt>(std::min<std::size_t>(want - piece->size, 0x40000000));
    *capacity = want;
    return true;
}

// Compresses one piece with the stream z (reset here); row has room for
// rowBytes and one byte more. Err_outOfMemory when its output cannot grow.
ErrorNumber compressPiece(Encoding* e, std::int32_t index, z_stream* z, std::uint8_t* row)
{
    Piece* piece = &e->pieces[index];
    const GfxBitmap* b = e->bitmap;
    if (deflateReset(z) != Z_OK)
        return Err_fileWrite;
    std::size_t capacity = 0;
    piece->size = 0;
    piece->rawBytes = e->rowBytes * static_cast<std::size_t>(piece->rows);
    z->avail_out = 0;
    if (!growOutput(piece, z, &capacity))
        return Err_outOfMemory;
    if (index == 0) {
        // The zlib header: deflate, 32 KB window, fastest level, no
        // dictionary (0x7801 is a multiple of 31).
        piece->data[0] = 0x78;
        piece->data[1] = 0x01;
        piece->size = 2;
        z->next_out += 2;
        z->avail_out -= 2;
    }
    std::uint32_t adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
    row[0] = 0;  // no filter
    const bool last = index + 1 == e->count;
    // A row the same as the one above (a page's margins and blank lines)
    // is neither converted nor summed again: the row buffer still holds it,
    // and its sum is combined in once more.
    const std::size_t sourceBytes = static_cast<std::size_t>(b->width) * PixelFormat_bytesPerPixel(b->format);
    const std::uint8_t* above = nullptr;
    std::uint32_t rowAdler = 1;
    for (std::int32_t r = 0; r < piece->rows; ++r) {
        const std::int32_t y = piece->firstRow + r;
        const std::uint8_t* src = b->pixels + std::size_t{b->stride} * static_cast<std::size_t>(y);
        if (above == nullptr || std::memcmp(src, above, sourceBytes) != 0) {
            if (e->palette != nullptr)
                indexRow(b, e->palette, src, row + 1);
            else
                expandRow(b, src, row + 1);
            rowAdler = static_cast<std::uint32_t>(adler32_z(adler32(0, nullptr, 0), row, e->rowBytes));
        }
        above = src;
        adler = static_cast<std::uint32_t>(adler32_combine(adler, rowAdler, static_cast<z_off_t>(e->rowBytes)));
        z->next_in = row;
        z->avail_in = static_cast<uInt>(e->rowBytes);
        const int flush = r + 1 < piece->rows ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int got = deflate(z, flush);
            piece->size = static_cast<std::size_t>(z->next_out - piece->data);
            if (got == Z_STREAM_END)
                break;
            if (got != Z_OK && got != Z_BUF_ERROR)
                return Err_fileWrite;
            if (flush != Z_FINISH && z->avail_in == 0 && z->avail_out != 0)
                break;  // all taken, and the flush (if any) done
            if (z->avail_out == 0 && !growOutput(piece, z, &capacity))
                return Err_outOfMemory;
        }
    }
    piece->adler = adler;
    return Err_none;
}

// Takes pieces until none is left or one failed: the body of the calling
// thread and of every helper.
void compressPieces(Encoding* e)
{
    z_stream z{};
    z.zalloc = zAlloc;
    z.zfree = zFree;
    // A byte more than a row: the 16-bit expansion writes a word a pixel.
    auto* row = static_cast<std::uint8_t*>(Heap_alloc(e->rowBytes + 1));
    ErrorNumber err = row == nullptr ? Err_outOfMemory : Err_none;
    bool started = false;
    if (err == Err_none) {
        const int got = deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        started = got == Z_OK;
        if (!started)
            err = got == Z_MEM_ERROR ? Err_outOfMemory : Err_fileWrite;
    }
    while (err == Err_none && e->error.load(std::memory_order_relaxed) == Err_none) {
        const std::int32_t index = e->next.fetch_add(1);
        if (index >= e->count)
            break;
        err = compressPiece(e, index, &z, row);
    }
    if (started)
        deflateEnd(&z);
    Heap_free(row);
    if (err != Err_none) {
        ErrorNumber none = Err_none;
        e->error.compare_exchange_strong(none, err);
    }
}

void helperEntry(void* argument)
{
    compressPieces(static_cast<Encoding*>(argument));
}

// libpng writes the file into the Output, whose room the caller sized.
struct Sink {
    Output* out;
    std::size_t capacity;
};

void writeData(png_structp png, png_bytep data, std::size_t n)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    if (n > sink->capacity - sink->out->size)
        png_error(png, "write");
    std::memcpy(sink->out->data + sink->out->size, data, n);
    sink->out->size += n;
}

void flushData(png_structp) {}

// Cuts the picture into its pieces and asks for helpers: one helper a
// processor but the caller's, for the pieces beyond the caller's first; a
// helper that no worker takes before the pieces are done is taken out
// unrun.
ErrorNumber setUpPieces(EngineContext* ctx, Encoding* e, Task** helpers)
{
    const GfxBitmap* b = e->bitmap;
    const std::size_t channels = e->palette != nullptr || b->format == PixelFormat_alpha8 ? 1 : 3;
    e->rowBytes = 1 + channels * static_cast<std::size_t>(b->width);
    // Pieces of GfxPng_pieceBytes raw bytes (filter byte and pixels) at
    // most, but at least a row: big enough that the few bytes a piece
    // boundary costs are lost in it, small enough that a page splits into
    // a piece for each processor.
    const std::int32_t rowsPerPiece =
        static_cast<std::int32_t>(std::clamp<std::size_t>(GfxPng_pieceBytes / e->rowBytes, 1, 0x7FFFFFFF));
    e->count = (b->height + rowsPerPiece - 1) / rowsPerPiece;
    e->pieces = static_cast<Piece*>(Heap_calloc(static_cast<std::size_t>(e->count), sizeof(Piece)));
    if (e->pieces == nullptr)
        return Err_outOfMemory;
    for (std::int32_t i = 0; i < e->count; ++i) {
        e->pieces[i] = Piece{};
        e->pieces[i].firstRow = i * rowsPerPiece;
        e->pieces[i].rows = std::min(rowsPerPiece, b->height - i * rowsPerPiece);
    }
    // One thread a processor: more would only take turns, each with its
    // own compressor's memory.
    const int helperCount =
        ctx != nullptr && ctx->workerPool != nullptr && e->count > 1
            ? std::min({e->count - 1, WorkerPool_workerCount - 1, PalThread_processorCount() - 1})
            : 0;
    for (int i = 0; i < helperCount; ++i)
        if (Task_submit(ctx, &helpers[i], k_helperPriority, helperEntry, e, nullptr, k_helperStack, "pngPieces") !=
            Err_none)
            break;
    return Err_none;
}

// Writes the file's chunks through libpng, the pieces as they are.
ErrorNumber writeChunks(const Encoding& e, std::uint32_t adler, Sink* sink)
{
    const GfxBitmap* b = e.bitmap;
    const Palette565* palette = e.palette;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return Err_outOfMemory;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Err_fileWrite;
    }
    png_set_write_fn(png, sink, writeData, flushData);
    png_set_IHDR(png, info, static_cast<png_uint_32>(b->width), static_cast<png_uint_32>(b->height), 8,
                 palette != nullptr                    ? PNG_COLOR_TYPE_PALETTE
                 : b->format == PixelFormat_alpha8 ? PNG_COLOR_TYPE_GRAY
                                                       : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (palette != nullptr)
        png_set_PLTE(png, info, palette->colours, palette->count);
    png_write_info(png, info);
    // The image data is already compressed: each piece goes out as a chunk
    // of its own.
    for (std::int32_t i = 0; i < e.count; ++i)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), e.pieces[i].data, e.pieces[i].size);
    const png_byte sum[4] = {static_cast<png_byte>(adler >> 24), static_cast<png_byte>(adler >> 16),
                             static_cast<png_byte>(adler >> 8), static_cast<png_byte>(adler)};
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), sum, 4);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return Err_none;
}

// Gathers the compressed pieces into the file's bytes.
ErrorNumber gatherFile(const Encoding& e, Output* out)
{
    const Palette565* palette = e.palette;
    ErrorNumber err = e.error.load();
    // signature, header, palette, the pieces' chunks, the sum's chunk, end
    std::size_t total = 8 + 25 + (palette != nullptr ? 12 + 3 * static_cast<std::size_t>(palette->count) : 0) +
                        16 + 12;
    std::uint32_t adler = 1;
    for (std::int32_t i = 0; err == Err_none && i < e.count; ++i) {
        total += 12 + e.pieces[i].size;
        adler = static_cast<std::uint32_t>(adler32_combine(adler, e.pieces[i].adler,
                                                           static_cast<z_off_t>(e.pieces[i].rawBytes)));
    }
    if (err == Err_none && (out->data = static_cast<std::uint8_t*>(Heap_alloc(total))) == nullptr)
        err = Err_outOfMemory;
    if (err != Err_none)
        return err;
    Sink sink{out, total};
    return writeChunks(e, adler, &sink);
}

}  // namespace

void GfxPng_setFastWrite(png_struct_def* png)
{
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
}

struct GfxPngWrite {
    const char* path;
    Palette565 palette;
    Encoding encoding;
    Task* helpers[WorkerPool_workerCount - 1];
};

ErrorNumber GfxPngWrite_start(EngineContext* ctx, const GfxBitmap* bitmap, const char* path, GfxPngWrite** out)
{
    *out = nullptr;
    const PixelFormat fmt = static_cast<PixelFormat>(bitmap->format);
    if (fmt != PixelFormat_alpha8 && fmt != PixelFormat_rgb565 && fmt != PixelFormat_rgb565b &&
        fmt != PixelFormat_rgba32)
        return Err_gfxBadFormat;
    if (bitmap->width <= 0 || bitmap->height <= 0)
        return Err_gfxBitmapTooLarge;
    auto* w = static_cast<GfxPngWrite*>(Heap_alloc(sizeof(GfxPngWrite)));
    if (w == nullptr)
        return Err_outOfMemory;
    new (w) GfxPngWrite{};
    w->path = path;
    w->encoding.bitmap = bitmap;
    const bool indexed = (fmt == PixelFormat_rgb565 || fmt == PixelFormat_rgb565b) && findPalette(bitmap, &w->palette);
    w->encoding.palette = indexed ? &w->palette : nullptr;
    if (ErrorNumber err = setUpPieces(ctx, &w->encoding, w->helpers); err != Err_none) {
        w->~GfxPngWrite();
        Heap_free(w);
        return err;
    }
    *out = w;
    return Err_none;
}

void GfxPngWrite_help(GfxPngWrite* write)
{
    if (write != nullptr)
        compressPieces(&write->encoding);
}

ErrorNumber GfxPngWrite_finish(GfxPngWrite* write)
{
    if (write == nullptr)
        return Err_badArgument;
    compressPieces(&write->encoding);
    for (Task* helper : write->helpers)
        Task_wait(helper);
    Output out;
    ErrorNumber err = gatherFile(write->encoding, &out);
    if (err == Err_none)
        err = PalFile_writeWhole(write->path, out.data, out.size);
    Encoding& e = write->encoding;
    for (std::int32_t i = 0; i < e.count; ++i)
        Heap_free(e.pieces[i].data);
    Heap_free(e.pieces);
    write->~GfxPngWrite();
    Heap_free(write);
    return err;
}

ErrorNumber GfxBitmap_writePng(EngineContext* ctx, const GfxBitmap* bitmap, const char* path)
{
    GfxPngWrite* write = nullptr;
    const ErrorNumber err = GfxPngWrite_start(ctx, bitmap, path, &write);
    return err != Err_none ? err : GfxPngWrite_finish(write);
}

ErrorNumber GfxBitmap_readPng(EngineContext*, const char* path, GfxBitmap** out)
{
    *out = nullptr;
    File file;
    ErrorNumber opened = PalFile_openPath(nullptr, &file.f, path, PalFile_modeRead);
    if (opened != Err_none)
        return opened;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return Err_outOfMemory;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Err_outOfMemory;
    }
    GfxBitmap* volatile bitmap = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        GfxBitmap_release(bitmap);
        return Err_fileBadData;
    }
    png_set_read_fn(png, file.f, readData);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (std::int64_t{w} * h > GfxBitmap_maxPixels || w == 0 || h == 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Err_gfxBitmapTooLarge;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    GfxBitmap* b = nullptr;
    if (ErrorNumber err = GfxBitmap_create(&b, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                           PixelFormat_rgba32, 96)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return err;
    }
    bitmap = b;
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(png, b->pixels + std::size_t{b->stride} * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    *out = b;
    return 0;
}
