// Right-angle orientations, 90-degree turns of 16-bit buffers and rectangle
// moves inside a bitmap.
#include "graphics/rotate.h"

#include <cstring>

#include "platform/heap.h"

namespace {

// Gives the address of a stored row: row 0 starts at pixels and row n lies n * stride bytes
// further on. The row must be inside the bitmap, because nothing here checks it. The result stays
// a byte pointer since stride counts bytes; callers cast it to their pixel type only once the row
// is found.
std::uint8_t* rowOf(const GfxBitmap* b, std::int32_t row)
{
    return b->pixels + static_cast<std::size_t>(row) * b->stride;
}

// Swaps from both ends until the indices meet. With w = 5 it exchanges 0 with 4 and 1 with 3 and
// leaves pixel 2; a width of 0 or 1 changes nothing.
template <typename T>
void reverseRow(T* row, std::int32_t w)
{
    for (std::int32_t a = 0, b = w - 1; a < b; a++, b--) {
        T t = row[a];
        row[a] = row[b];
        row[b] = t;
    }
}

// The two rows must not be the same memory, since the early writes would destroy pixels that are
// read later. reverseRow is the in-place form.
template <typename T>
void reverseInto(const T* in, T* out, std::int32_t w)
{
    for (std::int32_t j = 0; j < w; j++) out[j] = in[w - 1 - j];
}

ErrorNumber makeLike(const GfxBitmap* b, std::int32_t w, std::int32_t h, GfxBitmap** out)
{
    return GfxBitmap_create(out, w, h, b->format, b->resolution);
}

// A null out means in place. T has to be as wide as one pixel of the format; the caller picks it
// from the bytes per pixel.
template <typename T>
void mirror(GfxBitmap* b, GfxBitmap* out)
{
    for (std::int32_t i = 0; i < b->height; i++) {
        if (out == nullptr) {
            reverseRow(reinterpret_cast<T*>(rowOf(b, i)), b->width);
        } else {
            reverseInto(reinterpret_cast<const T*>(rowOf(b, i)), reinterpret_cast<T*>(rowOf(out, i)), b->width);
        }
    }
}

// A half turn is a row flip and a mirror in one pass. With w = 3 and h = 2, pixel (0, 0) trades
// places with (1, 2).
template <typename T>
void half(GfxBitmap* b, GfxBitmap* out)
{
    const std::int32_t w = b->width, h = b->height;
    if (out != nullptr) {
        for (std::int32_t i = 0; i < h; i++) {
            reverseInto(reinterpret_cast<const T*>(rowOf(b, i)), reinterpret_cast<T*>(rowOf(out, h - 1 - i)), w);
        }
        return;
    }
    // Each pass finishes two rows, so the loop stops at half the height; going on would swap the
    // pairs back again.
    for (std::int32_t i = 0; i < h / 2; i++) {
        T* a = reinterpret_cast<T*>(rowOf(b, i));
        T* c = reinterpret_cast<T*>(rowOf(b, h - 1 - i));
        for (std::int32_t j = 0; j < w; j++) {
            T t = a[j];
            a[j] = c[w - 1 - j];
            c[w - 1 - j] = t;
        }
    }
    // With an odd height the middle row is its own partner, so it is only mirrored: row 2 when h
    // is 5.
    if (h & 1) reverseRow(reinterpret_cast<T*>(rowOf(b, h / 2)), w);
}

// Writes the destination column by column: source row i fills destination
// column dc(i), stepping from destination row r0(j = 0) by +1 or -1 rows.
template <typename T>
void swapAxes(const GfxBitmap* b, GfxBitmap* out, bool reverseRows, bool reverseCols)
{
    const std::int32_t w = b->width, h = b->height;
    const std::intptr_t stride = static_cast<std::intptr_t>(out->stride);
    for (std::int32_t i = 0; i < h; i++) {
        const T* in = reinterpret_cast<const T*>(rowOf(b, i));
        const std::int32_t col = reverseCols ? h - 1 - i : i;
        // The result is w rows high, so a reversed walk starts w - 1 strides down and steps back
        // up. The stride is signed here so that the step can be negative. For a source 3 wide and
        // 2 high with both reversals, source pixel (0, 0) lands in row 2, column 1.
        std::uint8_t* p = out->pixels + (reverseRows ? (w - 1) * stride : 0) + col * static_cast<std::intptr_t>(sizeof(T));
        const std::intptr_t step = reverseRows ? -stride : stride;
        for (std::int32_t j = 0; j < w; j++, p += step) *reinterpret_cast<T*>(p) = in[j];
    }
}

// Shared body of the four size-swapping orientations. *out is cleared before the other checks and
// set only after the pixels are written, so a failed call leaves it null.
ErrorNumber orient(const GfxBitmap* b, GfxBitmap** out, bool reverseRows, bool reverseCols)
{
    if (out == nullptr) return Err_nullArgument;
    *out = nullptr;
    if (b == nullptr) return Err_nullArgument;
    const int bpp = PixelFormat_bytesPerPixel(b->format);
    if (bpp != 1 && bpp != 2) return Err_gfxBadFormat;
    GfxBitmap* n = nullptr;
    // Height and width trade places, because each source row becomes a destination column.
    ErrorNumber e = makeLike(b, b->height, b->width, &n);
    if (e != 0) return e;
    if (bpp == 1) {
        swapAxes<std::uint8_t>(b, n, reverseRows, reverseCols);
    } else {
        swapAxes<std::uint16_t>(b, n, reverseRows, reverseCols);
    }
    *out = n;
    return 0;
}

}  // namespace

// Moves whole rows as bytes, so it needs no check of the pixel size. Only the pixel bytes of a row
// are copied, not the padding up to the stride.
ErrorNumber GfxBitmap_flipRows(GfxBitmap* bitmap, GfxBitmap** out)
{
    if (out != nullptr) *out = nullptr;
    if (bitmap == nullptr) return Err_nullArgument;
    const std::int32_t h = bitmap->height;
    const std::size_t rowBytes = static_cast<std::size_t>(PixelFormat_bytesPerPixel(bitmap->format)) * bitmap->width;
    if (out != nullptr) {
        GfxBitmap* n = nullptr;
        ErrorNumber e = makeLike(bitmap, bitmap->width, h, &n);
        if (e != 0) return e;
        for (std::int32_t i = 0; i < h; i++) std::memcpy(rowOf(n, h - 1 - i), rowOf(bitmap, i), rowBytes);
        *out = n;
        return 0;
    }
    // With fewer than two rows or no bytes there is nothing to swap, so the scratch row is not
    // allocated.
    if (h < 2 || rowBytes == 0) return 0;
    auto* tmp = static_cast<std::uint8_t*>(Heap_alloc(rowBytes));
    if (tmp == nullptr) return Err_outOfMemory;
    // An odd middle row already sits where it belongs and is not visited.
    for (std::int32_t i = 0; i < h / 2; i++) {
        std::uint8_t* a = rowOf(bitmap, i);
        std::uint8_t* b = rowOf(bitmap, h - 1 - i);
        std::memcpy(tmp, a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, tmp, rowBytes);
    }
    Heap_free(tmp);
    return 0;
}

// The format is checked before anything is allocated or written, so a refused bitmap is unchanged.
// In place, n stays null, which is how mirror recognises that case.
ErrorNumber GfxBitmap_mirrorRows(GfxBitmap* bitmap, GfxBitmap** out)
{
    if (out != nullptr) *out = nullptr;
    if (bitmap == nullptr) return Err_nullArgument;
    const int bpp = PixelFormat_bytesPerPixel(bitmap->format);
    if (bpp != 1 && bpp != 2) return Err_gfxBadFormat;
    GfxBitmap* n = nullptr;
    if (out != nullptr) {
        ErrorNumber e = makeLike(bitmap, bitmap->width, bitmap->height, &n);
        if (e != 0) return e;
    }
    if (bpp == 1) {
        mirror<std::uint8_t>(bitmap, n);
    } else {
        mirror<std::uint16_t>(bitmap, n);
    }
    if (out != nullptr) *out = n;
    return 0;
}

// Follows the same steps as GfxBitmap_mirrorRows, with half doing the pixel work; a null n again
// selects the in-place path.
ErrorNumber GfxBitmap_rotate180(GfxBitmap* bitmap, GfxBitmap** out)
{
    if (out != nullptr) *out = nullptr;
    if (bitmap == nullptr) return Err_nullArgument;
    const int bpp = PixelFormat_bytesPerPixel(bitmap->format);
    if (bpp != 1 && bpp != 2) return Err_gfxBadFormat;
    GfxBitmap* n = nullptr;
    if (out != nullptr) {
        ErrorNumber e = makeLike(bitmap, bitmap->width, bitmap->height, &n);
        if (e != 0) return e;
    }
    if (bpp == 1) {
        half<std::uint8_t>(bitmap, n);
    } else {
        half<std::uint16_t>(bitmap, n);
    }
    if (out != nullptr) *out = n;
    return 0;
}

// Reversing the destination rows turns the source's right-hand column into the top row.
ErrorNumber GfxBitmap_rotateLeft(const GfxBitmap* bitmap, GfxBitmap** out)
{
    return orient(bitmap, out, true, false);
}

// Reversing the destination columns turns the source's top row into the right-hand column.
ErrorNumber GfxBitmap_rotateRight(const GfxBitmap* bitmap, GfxBitmap** out)
{
    return orient(bitmap, out, false, true);
}

ErrorNumber GfxBitmap_transpose(const GfxBitmap* bitmap, GfxBitmap** out)
{
    return orient(bitmap, out, false, false);
}

// With both reversals the picture is reflected about its other diagonal: the first source pixel
// ends up last.
ErrorNumber GfxBitmap_antiTranspose(const GfxBitmap* bitmap, GfxBitmap** out)
{
    return orient(bitmap, out, true, true);
}

namespace {

// The 90-degree turn of a 16-bit rectangle. Destination rows are walked
// column strip by column strip: two neighbouring source rows give two
// neighbouring destination columns, stored as one 32-bit word per row when
// the destination column is word aligned.
void rotate565(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t srcStride, std::uint32_t dstStride,
               std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, bool clockwise)
{
    // Destination column c takes source row: clockwise height-1-c, else c.
    // Destination row r takes source column: clockwise r, else width-1-r.
    auto srcRow = [&](std::int32_t c) {
        const std::int32_t i = clockwise ? height - 1 - c : c;
        return reinterpret_cast<const std::uint16_t*>(src + static_cast<std::size_t>(y + i) * srcStride) + x;
    };
    auto colOf = [&](std::int32_t r) { return clockwise ? r : width - 1 - r; };
    std::int32_t c = 0;
    // Fills one destination column with 16-bit stores, for the columns that cannot be written in
    // pairs.
    auto single = [&](std::int32_t col) {
        const std::uint16_t* in = srcRow(col);
        for (std::int32_t r = 0; r < width; r++) {
            auto* o = reinterpret_cast<std::uint16_t*>(dst + static_cast<std::size_t>(r) * dstStride) + col;
            *o = in[colOf(r)];
        }
    };
    // When dst is two bytes past a word boundary, writing one column alone brings the next one
    // onto the boundary.
    if (c < height && (reinterpret_cast<std::uintptr_t>(dst) & 3) != 0) single(c++);
    // Alignment of the first row carries over to the later rows only when the stride is a multiple
    // of four; otherwise the single-column loop does the work.
    const bool aligned = (dstStride & 3) == 0;
    if (aligned) {
        for (; c + 2 <= height; c += 2) {
            const std::uint16_t* a = srcRow(c);
            const std::uint16_t* b = srcRow(c + 1);
            for (std::int32_t r = 0; r < width; r++) {
                const std::int32_t j = colOf(r);
                // In little-endian order the low half is stored first, so a goes to column c and b
                // to column c + 1.
                const std::uint32_t word = static_cast<std::uint32_t>(a[j]) | static_cast<std::uint32_t>(b[j]) << 16;
                std::memcpy(dst + static_cast<std::size_t>(r) * dstStride + 2 * static_cast<std::size_t>(c), &word, 4);
            }
        }
    }
    // Takes the last column left over from the pairs, or every remaining column when the pair loop
    // was skipped.
    for (; c < height; c++) single(c);
}

// The sums are formed in 64 bits so that a large x plus width cannot wrap and pass the test. Empty
// and negative sizes are refused too.
bool rectInside(std::int32_t srcWidth, std::int32_t srcHeight, std::int32_t x, std::int32_t y, std::int32_t width,
                std::int32_t height)
{
    return x >= 0 && y >= 0 && width > 0 && height > 0 && static_cast<std::int64_t>(x) + width <= srcWidth &&
           static_cast<std::int64_t>(y) + height <= srcHeight;
}

}  // namespace

void Gfx_rotate565Right(const void* src, void* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                        std::uint32_t srcStride, std::uint32_t dstStride, std::int32_t x, std::int32_t y,
                        std::int32_t width, std::int32_t height)
{
    if (src == nullptr || dst == nullptr || !rectInside(srcWidth, srcHeight, x, y, width, height)) return;
    rotate565(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst), srcStride, dstStride, x, y, width,
              height, true);
}

void Gfx_rotate565Left(const void* src, void* dst, std::int32_t srcWidth, std::int32_t srcHeight,
                       std::uint32_t srcStride, std::uint32_t dstStride, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height)
{
    if (src == nullptr || dst == nullptr || !rectInside(srcWidth, srcHeight, x, y, width, height)) return;
    rotate565(static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst), srcStride, dstStride, x, y, width,
              height, false);
}

void Gfx_moveBlock(std::int32_t width, std::int32_t rows, int log2Bits, std::uint32_t flags, const std::uint8_t* src,
                   std::uint8_t* dst, std::intptr_t srcStride, std::intptr_t dstStride)
{
    if (src == nullptr || dst == nullptr || rows < 1 || width < 1 || log2Bits < 3 || log2Bits > 5) return;
    // Bits become bytes here: a width of 10 with log2Bits 4 gives 10 << 1 = 20 bytes.
    const std::size_t bytes = static_cast<std::size_t>(width) << (log2Bits - 3);
    // Starting at the last row is needed when the destination lies further down in memory than an
    // overlapping source; going forward would overwrite source rows before they are read.
    if (flags & GfxMove_bottomUp) {
        src += srcStride * (rows - 1);
        dst += dstStride * (rows - 1);
        srcStride = -srcStride;
        dstStride = -dstStride;
    }
    // memmove copies in whichever direction keeps an overlapping row intact,
    // which is what the right-to-left flag asks for within a row.
    for (std::int32_t r = 0; r < rows; r++, src += srcStride, dst += dstStride) std::memmove(dst, src, bytes);
}

// Clips in the caller's upward y, then converts to stored rows, which run downward, and leaves the
// copying to Gfx_moveBlock. The 64-bit coordinates keep the clipping sums from overflowing.
void GfxBitmap_moveRect(GfxBitmap* bitmap, const GfxRect* rect, GfxPoint point)
{
    if (bitmap == nullptr || rect == nullptr || bitmap->pixels == nullptr) return;
    const std::int64_t W = bitmap->width, H = bitmap->height;
    std::int64_t x0 = rect->x0, y0 = rect->y0, x1 = rect->x1, y1 = rect->y1;
    std::int64_t px = point.x, py = point.y;
    // Clip the source, then the destination, moving both together.
    auto clip = [&](std::int64_t& a0, std::int64_t& a1, std::int64_t& p, std::int64_t limit) {
        // Whatever is cut from the source start also moves the target: a0 = -3 with p = 10 becomes
        // a0 = 0 with p = 13, so pixels keep their distance.
        if (a0 < 0) { p -= a0; a0 = 0; }
        if (a1 > limit) a1 = limit;
        if (p < 0) { a0 -= p; p = 0; }
        // A target beyond the limit makes a1 smaller than a0, which the emptiness test below
        // catches.
        if (p + (a1 - a0) > limit) a1 = a0 + (limit - p);
    };
    clip(x0, x1, px, W);
    clip(y0, y1, py, H);
    if (x1 <= x0 || y1 <= y0) return;
    const int bpp = PixelFormat_bytesPerPixel(bitmap->format);
    const int shift = bpp < 2 ? 3 : bpp == 2 ? 4 : 5;
    std::uint32_t flags = 0;
    if (x0 < px && px < x1) flags |= GfxMove_rightToLeft;
    // Since y points up, a smaller py means later rows in memory, which is the case that must copy
    // from the last row.
    if (py <= y0) flags |= GfxMove_bottomUp;
    const std::int64_t rows = y1 - y0;
    // The topmost stored row of the rectangle is H - y1: with H = 100 and y from 10 to 30, the
    // source starts at row 70.
    const std::uint8_t* s = bitmap->pixels + (H - y1) * bitmap->stride + x0 * bpp;
    std::uint8_t* d = bitmap->pixels + (H - (py + rows)) * bitmap->stride + px * bpp;
    Gfx_moveBlock(static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(rows), shift, flags, s, d,
                  static_cast<std::intptr_t>(bitmap->stride), static_cast<std::intptr_t>(bitmap->stride));
}
