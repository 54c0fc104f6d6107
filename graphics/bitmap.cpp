// GfxBitmap: creation with checked sizes, copies, crops, format conversion
// and the 24-bit BMP writer.
#include "graphics/bitmap.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/heap.h"
#include "platform/pal_file.h"

namespace {

// Checks the sizes of a bitmap that computes its own stride and gives that
// stride and the byte count of the pixel block.
ErrorNumber checkGeometry(std::int32_t width, std::int32_t height, PixelFormat format, std::int64_t* stride,
                          std::int64_t* bytes)
{
    *stride = 0;
    *bytes = 0;
    if (!PixelFormat_isValid(format))
        return Err_badArgument;
    // The sign tests come first and the product is taken in 64 bits, so two large 32-bit sides
    // cannot wrap round to a small pixel count that passes the limit. On either error both outputs
    // stay 0.
    if (width < 0 || height < 0 || std::int64_t{width} * height > GfxBitmap_maxPixels)
        return Err_gfxBitmapTooLarge;
    *stride = GfxBitmap_strideFor(format, width);
    *bytes = *stride * height;
    return 0;
}

// The record comes back zeroed, with null pixels and ownsPixels 0. GfxBitmap_createOver relies on
// this, since it hands the fresh record to GfxBitmap_reinit, which frees the pixels of an owning
// bitmap.
GfxBitmap* newRecord()
{
    auto* b = static_cast<GfxBitmap*>(Heap_calloc(1, sizeof(GfxBitmap)));
    return b;
}

}  // namespace

// Rounds a row's bytes up to a multiple of four. Three 565 pixels take 6 bytes; 6 + 3 = 9, and
// clearing the low two bits gives a stride of 8. Bitmaps with a computed stride take it from here,
// so code that walks rows has to step by the stride and not by width times pixel size.
std::int64_t GfxBitmap_strideFor(PixelFormat format, std::int64_t width)
{
    return (PixelFormat_bytesPerPixel(format) * width + 3) & ~std::int64_t{3};
}

// ---------------------------------------------------------------------------
// Creation and release

ErrorNumber GfxBitmap_create(GfxBitmap** out, std::int32_t width, std::int32_t height, PixelFormat format,
                             std::uint32_t resolution)
{
    *out = nullptr;
    std::int64_t stride, bytes;
    if (ErrorNumber err = checkGeometry(width, height, format, &stride, &bytes))
        return err;
    GfxBitmap* b = newRecord();
    if (!b)
        return Err_outOfMemory;
    // An empty bitmap still gets a block so that its pixels are never null.
    b->pixels = static_cast<std::uint8_t*>(Heap_calloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1, 1));
    if (!b->pixels) {
        // The caller gets no handle on this path (*out is still null), so the record has to be
        // freed here.
        Heap_free(b);
        return Err_outOfMemory;
    }
    b->width = width;
    b->height = height;
    b->stride = static_cast<std::uint32_t>(stride);
    // From here the record owns the block: GfxBitmap_release and GfxBitmap_reinit both free the
    // pixels when this is set.
    b->ownsPixels = 1;
    b->format = static_cast<std::uint32_t>(format);
    b->resolution = resolution;
    *out = b;
    return 0;
}

// Makes a bitmap over the caller's pixels with the caller's own stride. Neither the pixel limit
// nor the stride is checked against the width, so the caller must make sure that height rows of
// stride bytes lie behind the pointer and that the block outlives the bitmap. Releasing the bitmap
// frees just the record.
ErrorNumber GfxBitmap_wrap(GfxBitmap** out, std::int32_t width, std::int32_t height, PixelFormat format,
                           std::uint32_t resolution, void* pixels, std::uint32_t stride)
{
    *out = nullptr;
    if (!PixelFormat_isValid(format))
        return Err_badArgument;
    if (width < 0 || height < 0)
        return Err_gfxBitmapTooLarge;
    GfxBitmap* b = newRecord();
    if (!b)
        return Err_outOfMemory;
    *b = GfxBitmap{width,     height, stride, static_cast<std::uint8_t*>(pixels), 0, static_cast<std::uint32_t>(format),
                   resolution};
    *out = b;
    return 0;
}

// Like GfxBitmap_wrap this borrows the caller's block, but the stride is computed and the buffer's
// size is checked against it. A 3 x 2 bitmap in 565 has a stride of 8 and so needs a bufferSize of
// at least 16.
ErrorNumber GfxBitmap_createOver(GfxBitmap** out, std::int32_t width, std::int32_t height, PixelFormat format,
                                 std::uint32_t resolution, void* pixels, std::int64_t bufferSize)
{
    *out = nullptr;
    std::int64_t stride, bytes;
    if (ErrorNumber err = checkGeometry(width, height, format, &stride, &bytes))
        return err;
    if (bufferSize < bytes)
        return Err_gfxBufferTooSmall;
    GfxBitmap* b = newRecord();
    if (!b)
        return Err_outOfMemory;
    // Nothing is freed in this call, because the zeroed record does not own any pixels yet.
    GfxBitmap_reinit(b, width, height, format, resolution, pixels);
    *out = b;
    return 0;
}

// Gives a 1 x 1 record whose pixels are null. The size of 1024 is there just to pass the buffer
// check, which needs 4 bytes. GfxBitmap_reinit must supply real pixels before anything reads or
// writes them.
ErrorNumber GfxBitmap_createPlaceholder(GfxBitmap** out)
{
    return GfxBitmap_createOver(out, 1, 1, PixelFormat_rgba32, 1, nullptr, 1024);
}

// Points an existing record at another borrowed block and recomputes its stride. Sizes and format
// are taken unchecked, so the caller validates them beforehand. The old block is freed first if it
// was owned, hence the new pointer must not lie inside that block.
void GfxBitmap_reinit(GfxBitmap* bitmap, std::int32_t width, std::int32_t height, PixelFormat format,
                      std::uint32_t resolution, void* pixels)
{
    if (bitmap->ownsPixels)
        Heap_free(bitmap->pixels);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->format = static_cast<std::uint32_t>(format);
    bitmap->resolution = resolution;
    bitmap->stride = static_cast<std::uint32_t>(GfxBitmap_strideFor(format, width));
    bitmap->pixels = static_cast<std::uint8_t*>(pixels);
    bitmap->ownsPixels = 0;
}

// Null is accepted. Borrowed pixels stay with their owner; the record itself is freed in both
// cases.
void GfxBitmap_release(GfxBitmap* bitmap)
{
    if (!bitmap)
        return;
    if (bitmap->ownsPixels)
        Heap_free(bitmap->pixels);
    Heap_free(bitmap);
}

// ---------------------------------------------------------------------------
// Copies

namespace {
// Bytes of real pixels in a row, without the padding that the stride adds.
inline std::size_t rowBytesOf(const GfxBitmap* b)
{
    return static_cast<std::size_t>(PixelFormat_bytesPerPixel(static_cast<PixelFormat>(b->format))) *
           static_cast<std::size_t>(b->width);
}
// Takes a row in storage order, counted from the start of the block. Functions that work with a
// GfxRect first turn its y into a stored row, as height - 1 - y. The 64-bit row number keeps the
// product with the stride from overflowing.
inline std::uint8_t* rowOf(const GfxBitmap* b, std::int64_t storedRow)
{
    return b->pixels + storedRow * b->stride;
}
}  // namespace

// The result always owns its pixels, even if the source borrows them. With a null source or a null
// out it returns 0 and leaves *out as it was, so callers cannot take 0 alone as proof of a new
// bitmap.
ErrorNumber GfxBitmap_copy(const GfxBitmap* source, GfxBitmap** out)
{
    if (!source || !out)
        return 0;
    *out = nullptr;
    GfxBitmap* b;
    if (ErrorNumber err = GfxBitmap_create(&b, source->width, source->height, static_cast<PixelFormat>(source->format),
                                           source->resolution))
        return err;
    // Copying goes row by row because a wrapped source can have a stride other than the computed
    // one of the new bitmap. Padding is left out and stays zero from the allocation.
    const std::size_t n = rowBytesOf(source);
    if (n > 0)
        for (std::int32_t y = 0; y < source->height; ++y)
            std::memcpy(rowOf(b, y), rowOf(source, y), n);
    *out = b;
    return 0;
}

// Copies the same area from one bitmap to another of identical size, format and stride; none of
// this is checked. The rectangle's x1 and y1 are exclusive, and its y runs against storage order.
// With a height of 10, y from 2 up to 5 means stored rows 5 to 7.
void GfxBitmap_copyRect(const GfxBitmap* source, GfxBitmap* destination, const GfxRect* rect)
{
    if (!rect) {
        std::memcpy(destination->pixels, source->pixels, std::size_t{source->stride} * std::size_t(source->height));
        return;
    }
    // Clipping to the source also bounds the writes, as the destination has the same geometry. A
    // rectangle wholly outside copies nothing.
    const std::int64_t x0 = rect->x0 > 0 ? rect->x0 : 0, y0 = rect->y0 > 0 ? rect->y0 : 0;
    const std::int64_t x1 = rect->x1 < source->width ? rect->x1 : source->width;
    const std::int64_t y1 = rect->y1 < source->height ? rect->y1 : source->height;
    if (x0 >= x1 || y0 >= y1)
        return;
    const std::int64_t bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(source->format));
    const std::size_t offset = static_cast<std::size_t>(x0 * bpp), n = static_cast<std::size_t>((x1 - x0) * bpp);
    // Rows height - y1 .. height - 1 - y0 in storage order; both sides use
    // the source's stride since the geometry is the same.
    for (std::int64_t row = source->height - y1; row <= source->height - 1 - y0; ++row)
        std::memcpy(destination->pixels + row * source->stride + offset, rowOf(source, row) + offset, n);
}

// Copies the source so that its stored row 0 lands on stored row y of the destination. Unlike in
// GfxBitmap_copyRect, y is not flipped here. Bitmaps of different formats are left alone without
// an error, and the two must not share pixels, because memcpy does not allow overlap.
void GfxBitmap_blitAt(const GfxBitmap* source, GfxBitmap* destination, std::int32_t x, std::int32_t y)
{
    if (source->format != destination->format)
        return;
    const std::int64_t dx0 = x > 0 ? x : 0, dy0 = y > 0 ? y : 0;
    // The sum is made in 64 bits so that a large x cannot overflow. For x = -3, a source 10 wide
    // and a destination 20 wide, columns 0 to 6 are written, read from source columns 3 to 9.
    const std::int64_t dx1 = std::min<std::int64_t>(std::int64_t{x} + source->width, destination->width);
    const std::int64_t dy1 = std::min<std::int64_t>(std::int64_t{y} + source->height, destination->height);
    if (dx0 >= dx1 || dy0 >= dy1)
        return;
    const std::int64_t bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(source->format));
    const std::size_t n = static_cast<std::size_t>((dx1 - dx0) * bpp);
    for (std::int64_t row = dy0; row < dy1; ++row)
        std::memcpy(rowOf(destination, row) + dx0 * bpp, rowOf(source, row - y) + (dx0 - x) * bpp, n);
}

// ---------------------------------------------------------------------------
// Crop

namespace {
// Sets every pixel of the bitmap to one raw pixel value.
void fillPixels(GfxBitmap* b, std::uint32_t value)
{
    const int bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(b->format));
    for (std::int32_t y = 0; y < b->height; ++y) {
        std::uint8_t* p = rowOf(b, y);
        for (std::int32_t x = 0; x < b->width; ++x, p += bpp)
            std::memcpy(p, &value, static_cast<std::size_t>(bpp));  // little-endian low bytes
    }
}
}  // namespace

// Replaces *bitmap by a new one of the rectangle's size. The rectangle may reach beyond the old
// picture, and the parts outside get the given colour. On any error the old bitmap stays in place;
// on success it is released, so other pointers to it become invalid.
ErrorNumber GfxBitmap_crop(EngineContext*, GfxBitmap** bitmap, const GfxRect* rect, GfxColour colour)
{
    const GfxBitmap* old = *bitmap;
    const std::int64_t w = std::int64_t{rect->x1} - rect->x0, h = std::int64_t{rect->y1} - rect->y0;
    if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX)
        return Err_gfxBitmapTooLarge;
    // Asked for before anything is allocated, so a format without a colour converter can return
    // with nothing to undo.
    const PixelColourConverter toPixel = PixelFormat_colourConverter(static_cast<PixelFormat>(old->format));
    if (!toPixel)
        return Err_gfxNoBlitter;
    GfxBitmap* b;
    if (ErrorNumber err = GfxBitmap_create(&b, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                           static_cast<PixelFormat>(old->format), old->resolution))
        return err;
    // The whole area is filled first and the overlap copied over it, which spares working out the
    // border strips separately.
    fillPixels(b, toPixel(colour));

    const std::int64_t x0 = std::max<std::int64_t>(rect->x0, 0), y0 = std::max<std::int64_t>(rect->y0, 0);
    const std::int64_t x1 = std::min<std::int64_t>(rect->x1, old->width);
    const std::int64_t y1 = std::min<std::int64_t>(rect->y1, old->height);
    if (x0 < x1 && y0 < y1) {
        const std::int64_t bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(old->format));
        const std::size_t n = static_cast<std::size_t>((x1 - x0) * bpp);
        // Both row numbers are flipped, each with its own height. With an old height of 10 and y
        // from -2 up to 6, the new bitmap has 8 rows: y = 0 goes from old row 9 to new row 5, and
        // new rows 6 and 7 keep the fill colour.
        for (std::int64_t yy = y0; yy < y1; ++yy)
            std::memcpy(rowOf(b, rect->y1 - 1 - yy) + (x0 - rect->x0) * bpp,
                        rowOf(old, old->height - 1 - yy) + x0 * bpp, n);
    }
    // Has to come after the copy, since old points to this same bitmap.
    GfxBitmap_release(*bitmap);
    *bitmap = b;
    return 0;
}

// ---------------------------------------------------------------------------
// Conversion

namespace {
// Goes through memcpy because a byte pointer need not be aligned for a 16-bit read.
inline std::uint32_t load16(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(std::uint8_t* p, std::uint32_t v)
{
    const auto h = static_cast<std::uint16_t>(v);
    std::memcpy(p, &h, 2);
}

// Weighs red, green and blue by 0.299, 0.587 and 0.114, scaled by 65536. Green has six bits
// against five for the others, so its term is halved. Shifting by 13 instead of 16 scales the
// five-bit sum up by 8, so white (31, 63, 31) gives 250 and not 255.
int rowTo565Grey(const void* src, void* dst, std::uint8_t*, int count)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int i = 0; i < count; ++i, s += 2) {
        const std::uint32_t p = load16(s);
        const std::uint32_t r = p >> 11, g = p >> 5 & 0x3F, b = p & 0x1F;
        d[i] = static_cast<std::uint8_t>((19595 * r + (38470 * g) / 2 + 7471 * b) >> 13);
    }
    return 0;
}

using RowConverter = int (*)(const void*, void*, std::uint8_t*, int);
}  // namespace

// Reads the four bytes as a little-endian word with red lowest, keeps the top 5, 6 and 5 bits and
// drops the fourth byte. Red 255, green 128, blue 0 becomes 0xFC00.
int PixelFormat_row32To565(const void* src, void* dst, std::uint8_t*, int count)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int i = 0; i < count; ++i, s += 4, d += 2) {
        std::uint32_t p;
        std::memcpy(&p, s, 4);
        store16(d, (p >> 5 & 0x07E0) | (p >> 19 & 0x1F) | (p << 8 & 0xF800));
    }
    return 0;
}

// Keeps the top four bits of each channel and leaves the highest nibble 0. For example 0xFC00 (red
// 31, green 32, blue 0) becomes 0x0F80.
int PixelFormat_row565To444(const void* src, void* dst, std::uint8_t*, int count)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int i = 0; i < count; ++i, s += 2, d += 2) {
        const std::uint32_t p = load16(s);
        store16(d, (p >> 4 & 0x0F00) | (p >> 3 & 0x00F0) | (p >> 1 & 0x000F));
    }
    return 0;
}

// Moves red and green up one bit, which pushes the top bit out of the pixel. That bit goes to the
// mask instead: set gives 0, clear gives 255. The return value is 1 if any pixel of the row had it
// set; mask may be null, and the return value still holds.
int PixelFormat_row1555To565(const void* src, void* dst, std::uint8_t* mask, int count)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    std::uint32_t any = 0;
    for (int i = 0; i < count; ++i, s += 2, d += 2) {
        const std::uint32_t p = load16(s);
        std::uint32_t q = (p & 0x1F) | (p << 1 & 0xFFC0);
        if ((p & 0x03E0) == 0x03E0)
            q |= 0x20;  // full green stays full in six bits
        store16(d, q);
        any |= p;
        if (mask)
            mask[i] = (p & 0x8000) ? 0 : 255;
    }
    return (any & 0x8000) ? 1 : 0;
}

// Supports a fixed set of format pairs and refuses the rest. A mask is produced just for argb1555
// to rgb565, and then only if some pixel has its top bit set; in the other cases *mask is null.
// The caller owns both results.
ErrorNumber GfxBitmap_convert(const GfxBitmap* source, PixelFormat target, GfxBitmap** out, GfxBitmap** mask)
{
    if (mask)
        *mask = nullptr;
    const auto from = static_cast<PixelFormat>(source->format);
    const bool is565 = from == PixelFormat_rgb565 || from == PixelFormat_rgb565b;
    // The two 565 formats count as one layout here, so the pixels are copied as they are and the
    // copy keeps the source's format value.
    if (from == target || (is565 && (target == PixelFormat_rgb565 || target == PixelFormat_rgb565b)))
        return GfxBitmap_copy(source, out);

    RowConverter convert = nullptr;
    if (is565 && target == PixelFormat_alpha8)
        convert = rowTo565Grey;
    else if (is565 && target == PixelFormat_rgb444)
        convert = PixelFormat_row565To444;
    else if (from == PixelFormat_rgba32 && target == PixelFormat_rgb565)
        convert = PixelFormat_row32To565;
    else if (from == PixelFormat_argb1555 && target == PixelFormat_rgb565)
        convert = PixelFormat_row1555To565;
    else
        return Err_gfxConvertUnsupported;

    GfxBitmap* b;
    if (ErrorNumber err = GfxBitmap_create(&b, source->width, source->height, target, source->resolution))
        return err;
    GfxBitmap* m = nullptr;
    if (mask && convert == PixelFormat_row1555To565) {
        if (ErrorNumber err =
                GfxBitmap_create(&m, source->width, source->height, PixelFormat_alpha8, source->resolution)) {
            // The colour bitmap already exists at this point and has not been handed out, so it
            // must be released before the error is returned.
            GfxBitmap_release(b);
            return err;
        }
    }
    int transparent = 0;
    // The results are joined over all rows, so one marked pixel anywhere keeps the mask. The other
    // converters return 0 and ignore the mask argument.
    for (std::int32_t y = 0; y < source->height; ++y)
        transparent |= convert(rowOf(source, y), rowOf(b, y), m ? rowOf(m, y) : nullptr, source->width);
    // Without a marked pixel the mask would be 255 throughout, so null stands for a fully opaque
    // picture.
    if (m && !transparent) {
        GfxBitmap_release(m);
        m = nullptr;
    }
    *out = b;
    if (mask)
        *mask = m;
    return 0;
}

// ---------------------------------------------------------------------------
// BMP writer

namespace {

enum class FileOp { open, write, close };

// The file layer's open, write and close of a BMP file at a system path.
ErrorNumber bmpFile(PalFile** file, FileOp op, const char* path, const std::uint8_t* data, std::size_t n)
{
    switch (op) {
    case FileOp::open:
        return PalFile_openPath(nullptr, file, path, PalFile_modeWrite);
    case FileOp::write:
        return PalFile_write(*file, data, n);
    case FileOp::close:
        (void)PalFile_close(*file);
        *file = nullptr;
        return 0;
    }
    return Err_badArgument;
}

// Writes go out in pieces of this size; a row of any width is split across
// as many pieces as it needs.
constexpr std::size_t kPiece = 4096;

// Output state of one file: buf holds used bytes not yet written, with used between 0 and kPiece.
// Writers must make room with flush before they append.
struct BmpOut {
    PalFile* fd;
    std::size_t used;
    std::uint8_t buf[kPiece];
};

// The buffer counts as empty afterwards even if the write failed, so those bytes cannot be
// retried; callers stop at the first error.
ErrorNumber flush(BmpOut* o)
{
    const ErrorNumber err = bmpFile(&o->fd, FileOp::write, nullptr, o->buf, o->used);
    o->used = 0;
    return err;
}

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 255 and 16
// gives 132, where a plain shift would stop at 248.
inline std::uint32_t widen5(std::uint32_t v)
{
    return v << 3 | v >> 2;
}
inline std::uint32_t widen6(std::uint32_t v)
{
    return v << 2 | v >> 4;
}

// Blue, green and red bytes of pixel x of a row of format F.
template <PixelFormat F>
inline void bgrOf(const std::uint8_t* row, std::int64_t x, std::uint8_t* o)
{
    std::uint32_t b, g, r;
    if constexpr (F == PixelFormat_alpha8) {
        b = g = r = row[x];
    } else if constexpr (F == PixelFormat_rgba32) {
        r = row[4 * x], g = row[4 * x + 1], b = row[4 * x + 2];
    } else {
        const std::uint32_t p = load16(row + 2 * x);
        // Multiplying by 17 repeats the nibble in both halves of the byte, so 15 becomes 255. The
        // highest nibble of the pixel is ignored.
        if constexpr (F == PixelFormat_rgb444)
            b = (p & 15) * 17, g = (p >> 4 & 15) * 17, r = (p >> 8 & 15) * 17;
        else if constexpr (F == PixelFormat_bgr555)
            r = widen5(p & 31), g = widen5(p >> 5 & 31), b = widen5(p >> 10 & 31);
        else if constexpr (F == PixelFormat_argb1555)
            b = widen5(p & 31), g = widen5(p >> 5 & 31), r = widen5(p >> 10 & 31);
        else  // 2 and 4
            b = widen5(p & 31), g = widen6(p >> 5 & 63), r = widen5(p >> 11);
    }
    o[0] = static_cast<std::uint8_t>(b);
    o[1] = static_cast<std::uint8_t>(g);
    o[2] = static_cast<std::uint8_t>(r);
}

// Writes byte by byte, so the order is little-endian on any host and the target may be unaligned,
// as the header field at offset 2 is.
inline void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16), p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The pixel rows, last stored row first, in pieces of at most kPiece bytes.
template <PixelFormat F>
ErrorNumber writeRows(BmpOut* o, const GfxBitmap* bitmap, std::int64_t rowBytes)
{
    // BMP rows are padded to a multiple of four bytes, so pad is 0 to 3. A width of 5 has 15 pixel
    // bytes, a rowBytes of 16 and a pad of 1.
    const std::int64_t width = bitmap->width, pad = rowBytes - 3 * width;
    for (std::int64_t row = bitmap->height - 1; row >= 0; --row) {
        const std::uint8_t* src = rowOf(bitmap, row);
        for (std::int64_t x = 0; x < width;) {
            // A pixel is never split between pieces. With fewer than three bytes free the piece
            // goes out slightly short, which also guarantees that n below is at least 1 and the
            // loop advances.
            if (kPiece - o->used < 3)
                if (ErrorNumber err = flush(o))
                    return err;
            // As many whole pixels as fit are converted in one run. Behind the 54 header bytes the
            // first piece has room for (4096 - 54) / 3 = 1347 pixels.
            const std::int64_t n = std::min<std::int64_t>(width - x, static_cast<std::int64_t>((kPiece - o->used) / 3));
            std::uint8_t* d = o->buf + o->used;
            for (const std::int64_t end = x + n; x < end; ++x, d += 3)
                bgrOf<F>(src, x, d);
            o->used += static_cast<std::size_t>(3 * n);
        }
        for (std::int64_t i = 0; i < pad; ++i) {
            if (o->used == kPiece)
                if (ErrorNumber err = flush(o))
                    return err;
            o->buf[o->used++] = 0;
        }
    }
    // The header is still waiting in the buffer when a bitmap has no rows, so this last flush is
    // what writes it.
    return o->used > 0 ? flush(o) : 0;
}

// The format is chosen once per file, leaving no format test in the pixel loop. The default case
// is for the 565 formats; GfxBitmap_writeBmp has already refused invalid formats and word32.
ErrorNumber writeBody(BmpOut* o, const GfxBitmap* bitmap, std::int64_t rowBytes)
{
    switch (bitmap->format) {
    case PixelFormat_alpha8: return writeRows<PixelFormat_alpha8>(o, bitmap, rowBytes);
    case PixelFormat_rgb444: return writeRows<PixelFormat_rgb444>(o, bitmap, rowBytes);
    case PixelFormat_bgr555: return writeRows<PixelFormat_bgr555>(o, bitmap, rowBytes);
    case PixelFormat_rgba32: return writeRows<PixelFormat_rgba32>(o, bitmap, rowBytes);
    case PixelFormat_argb1555: return writeRows<PixelFormat_argb1555>(o, bitmap, rowBytes);
    default: return writeRows<PixelFormat_rgb565>(o, bitmap, rowBytes);
    }
}

}  // namespace

ErrorNumber GfxBitmap_writeBmp(EngineContext*, const GfxBitmap* bitmap, const char* path)
{
    if (!bitmap || !path)
        return Err_nullArgument;
    const auto format = static_cast<PixelFormat>(bitmap->format);
    if (!PixelFormat_isValid(format) || format == PixelFormat_word32)
        return Err_gfxBadFormat;
    if (bitmap->width < 0 || bitmap->height < 0)
        return Err_gfxBitmapTooLarge;
    if (!bitmap->pixels && bitmap->width > 0 && bitmap->height > 0)
        return Err_nullArgument;  // a placeholder not yet pointed at pixels
    const std::int64_t rowBytes = (3 * std::int64_t{bitmap->width} + 3) & ~std::int64_t{3};
    // The header holds the file size in 32 bits.
    if (bitmap->height > 0 && rowBytes > (INT32_MAX - 54) / bitmap->height)
        return Err_gfxBitmapTooLarge;
    // 54 is the 14-byte file header plus the 40-byte info header. A 5 x 2 bitmap gives 54 + 16 * 2
    // = 86.
    const std::int64_t fileSize = 54 + rowBytes * bitmap->height;

    auto* o = static_cast<BmpOut*>(Heap_alloc(sizeof(BmpOut)));
    if (!o)
        return Err_outOfMemory;
    o->fd = nullptr;
    o->used = 0;
    ErrorNumber err = bmpFile(&o->fd, FileOp::open, path, nullptr, 0);
    if (!err) {
        // The header is built at the start of the output buffer and leaves with the first rows.
        // Fields not set below stay 0, which for the compression field means uncompressed pixels.
        std::uint8_t* h = o->buf;
        std::memset(h, 0, 54);
        h[0] = 'B', h[1] = 'M';
        put32(h + 2, static_cast<std::uint32_t>(fileSize));
        put32(h + 10, 54);
        put32(h + 14, 40);
        put32(h + 18, static_cast<std::uint32_t>(bitmap->width));
        // A positive height tells BMP readers that the first row in the file is the bottom one;
        // writeRows puts the last stored row there.
        put32(h + 22, static_cast<std::uint32_t>(bitmap->height));
        h[26] = 1;   // planes
        h[28] = 24;  // bits per pixel
        // Must be set before writeBody, which appends behind the header.
        o->used = 54;
        err = writeBody(o, bitmap, rowBytes);
    }
    // Runs after a failed write too, and leaves err alone, so the caller sees the first error. A
    // failed write can leave a partial file behind.
    bmpFile(&o->fd, FileOp::close, nullptr, nullptr, 0);
    Heap_free(o);
    return err;
}

// ---------------------------------------------------------------------------
// Tone ramp

void Gfx_buildToneRamp(double gamma, std::int32_t brightness, std::int32_t contrast, std::uint8_t ramp[256])
{
    for (int x = 0; x < 256; ++x) {
        // Entry 0 is set apart because pow(0, 0) is 1, which would turn black into 255 for a gamma
        // of 0.
        const double curve = x == 0 ? 0.0 : 255.0 * std::pow(x / 255.0, gamma);
        // Contrast turns about the middle value 128, and brightness shifts the whole curve. With
        // gamma 1, brightness 0 and contrast 255, x = 0 gives -128 and x = 255 gives 382, which
        // the clamp below brings to 0 and 255.
        const double value = (x - 128) * static_cast<double>(contrast) / 255.0 + (brightness + curve);
        double v = std::trunc(value);
        // The clamp must precede the cast, since converting a double outside the range of a byte
        // is undefined in C++.
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        ramp[x] = static_cast<std::uint8_t>(v);
    }
}
