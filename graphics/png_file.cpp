// PNG writing and reading over libpng, row by row through the engine heap.
#include "graphics/png_file.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "platform/heap.h"
#include "platform/pal_file.h"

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
    std::size_t size = 0, capacity = 0;
    bool outOfMemory = false;
    ~Output() { Heap_free(data); }
};

void writeData(png_structp png, png_bytep data, std::size_t n)
{
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    if (n > out->capacity - out->size) {
        std::size_t want = std::max<std::size_t>(out->capacity * 2, 64 * 1024);
        while (want - out->size < n)
            want *= 2;
        auto* grown = static_cast<std::uint8_t*>(Heap_realloc(out->data, want));
        if (grown == nullptr) {
            out->outOfMemory = true;
            png_error(png, "memory");
        }
        out->data = grown;
        out->capacity = want;
    }
    std::memcpy(out->data + out->size, data, n);
    out->size += n;
}

void flushData(png_structp) {}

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
        for (std::int32_t x = 0; x < width; ++x, src += 2, dst += 3) {
            std::uint16_t p;
            std::memcpy(&p, src, 2);
            dst[0] = k_widen565.five[p >> 11];
            dst[1] = k_widen565.six[(p >> 5) & 63];
            dst[2] = k_widen565.five[p & 31];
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
    for (std::int32_t y = 0; y < b->height; ++y) {
        const std::uint8_t* src = b->pixels + std::size_t{b->stride} * static_cast<std::size_t>(y);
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

ErrorNumber writeRows(Output* out, const GfxBitmap* b, const Palette565* palette, std::uint8_t* row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png)
        return Err_outOfMemory;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Err_outOfMemory;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return out->outOfMemory ? Err_outOfMemory : Err_fileWrite;
    }
    png_set_write_fn(png, out, writeData, flushData);
    const int type = palette != nullptr                     ? PNG_COLOR_TYPE_PALETTE
                     : b->format == PixelFormat_alpha8 ? PNG_COLOR_TYPE_GRAY
                                                            : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, static_cast<png_uint_32>(b->width), static_cast<png_uint_32>(b->height), 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr)
        png_set_PLTE(png, info, palette->colours, palette->count);
    GfxPng_setFastWrite(png);
    png_write_info(png, info);
    for (std::int32_t y = 0; y < b->height; ++y) {
        const std::uint8_t* src = b->pixels + std::size_t{b->stride} * static_cast<std::size_t>(y);
        if (palette != nullptr)
            indexRow(b, palette, src, row);
        else
            expandRow(b, src, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

}  // namespace

void GfxPng_setFastWrite(png_struct_def* png)
{
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
}

ErrorNumber GfxBitmap_writePng(EngineContext*, const GfxBitmap* bitmap, const char* path)
{
    const PixelFormat fmt = static_cast<PixelFormat>(bitmap->format);
    if (fmt != PixelFormat_alpha8 && fmt != PixelFormat_rgb565 && fmt != PixelFormat_rgb565b &&
        fmt != PixelFormat_rgba32)
        return Err_gfxBadFormat;
    if (bitmap->width <= 0 || bitmap->height <= 0)
        return Err_gfxBitmapTooLarge;
    Palette565 palette;
    const bool indexed = (fmt == PixelFormat_rgb565 || fmt == PixelFormat_rgb565b) && findPalette(bitmap, &palette);
    auto* row = static_cast<std::uint8_t*>(Heap_alloc(3 * static_cast<std::size_t>(bitmap->width)));
    if (!row)
        return Err_outOfMemory;
    Output out;
    ErrorNumber err = writeRows(&out, bitmap, indexed ? &palette : nullptr, row);
    Heap_free(row);
    if (err == Err_none)
        err = PalFile_writeWhole(path, out.data, out.size);
    return err;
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
