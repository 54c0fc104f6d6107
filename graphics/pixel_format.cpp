// Pixel format table and the colour and row converters of the engine's
// formats. Every converter keeps the top bits of each 8-bit channel.
#include "graphics/pixel_format.h"

#include <cstring>

namespace {

// Packs colours and pixel rows held as 32-bit red-low words into the 16-bit and 32-bit formats.
// One packing function per 16-bit layout serves the single-colour converters and, as a template
// argument, the row loops, so a filled colour and a converted pixel match bit for bit. Callers
// first look up a converter by format id, test it for null, then pass it to a row loop that steps
// through the image by stride. The grey and rectangle routines at the end work on 16-bit pixels
// directly and need no lookup. The only shared state is constant tables.
constexpr std::uint8_t kBytesPerPixel[PixelFormat_count] = {1, 2, 2, 2, 2, 4, 4, 2};

// ---------------------------------------------------------------------------
// Colour words (and format-6 pixels) to pixels

inline std::uint32_t to565(std::uint32_t w)
{
    // Red and blue keep their top 5 bits and green its top 6; red moves from the low end of the
    // word to the high end. For 0xFF3080FF (red 0xFF, green 0x80, blue 0x30) the parts are 0xF800,
    // 0x0400 and 6, giving 0xFC06.
    return (w << 8 & 0xF800u) | (w >> 5 & 0x07E0u) | (w >> 19 & 0x001Fu);
}
inline std::uint32_t to555(std::uint32_t w)
{
    // Blue takes the high field here and red stays low, so the same 0xFF3080FF gives 0x1800 |
    // 0x0200 | 0x001F = 0x1A1F.
    return (w >> 9 & 0x7C00u) | (w >> 6 & 0x03E0u) | (w >> 3 & 0x001Fu);
}
inline std::uint32_t to444(std::uint32_t w)
{
    return (w << 4 & 0x0F00u) | (w >> 8 & 0x00F0u) | (w >> 20 & 0x000Fu);
}
inline std::uint32_t to1555(std::uint32_t w)
{
    // Bit 15 is outside all three masks and stays 0, whatever the alpha byte holds.
    return (w << 7 & 0x7C00u) | (w >> 6 & 0x03E0u) | (w >> 19 & 0x001Fu);
}

std::uint32_t colourTo565(GfxColour c)
{
    return to565(c);
}
std::uint32_t colourTo555(GfxColour c)
{
    return to555(c);
}
std::uint32_t colourTo444(GfxColour c)
{
    return to444(c);
}
std::uint32_t colourTo1555(GfxColour c)
{
    return to1555(c);
}
std::uint32_t colourToRgba(GfxColour c)
{
    // Clearing alpha gives the same word that rgb24Word builds, whose top byte is also 0.
    return c & 0x00FFFFFFu;
}

// Unaligned-safe loads and stores: rows of decoders need not be aligned.
inline std::uint32_t load32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store16(std::uint8_t* p, std::uint32_t v)
{
    const std::uint16_t h = static_cast<std::uint16_t>(v);
    std::memcpy(p, &h, 2);
}
inline void store32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// ---------------------------------------------------------------------------
// RGB24 rows

inline std::uint32_t rgb24Word(const std::uint8_t* s)
{
    // Reads exactly three bytes, so the last pixel of a row causes no read past its end.
    return std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16;
}

template <std::uint32_t (*Pack)(std::uint32_t)>
void rgb24Row16(const std::uint8_t* src, int count, void* dst)
{
    auto* d = static_cast<std::uint8_t*>(dst);
    // Output advances more slowly than input, so a row may be packed over its own start.
    for (int i = 0; i < count; ++i, src += 3, d += 2)
        store16(d, Pack(rgb24Word(src)));
}

void rgb24RowRgba(const std::uint8_t* src, int count, void* dst)
{
    auto* d = static_cast<std::uint8_t*>(dst);
    // Output grows by a byte a pixel, so dst must not be the source row: the first store would
    // already overwrite pixel 1's red.
    for (int i = 0; i < count; ++i, src += 3, d += 4)
        store32(d, rgb24Word(src));
}

// ---------------------------------------------------------------------------
// Format-6 rows

template <std::uint32_t (*Pack)(std::uint32_t)>
void rgbaRow16(const void* src, int count, void* dst)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int i = 0; i < count; ++i, s += 4, d += 2)
        store16(d, Pack(load32(s)));
}

void rgbaRowCopy(const void* src, int count, void* dst)
{
    // A negative count would turn into a huge size in the cast. Alpha is kept here, unlike in the
    // RGB24 and alpha-splitting paths.
    if (count > 0)
        std::memmove(dst, src, static_cast<std::size_t>(count) * 4);
}

template <std::uint32_t (*Pack)(std::uint32_t)>
void rgbaAlphaRow16(const void* src, int count, void* dst, std::uint8_t* alpha)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int i = 0; i < count; ++i, s += 4, d += 2) {
        // The whole pixel is loaded before anything is stored, because both the packed colour and
        // the alpha byte come from it.
        const std::uint32_t p = load32(s);
        store16(d, Pack(p));
        alpha[i] = static_cast<std::uint8_t>(p >> 24);
    }
}

void rgbaAlphaRowSplit(const void* src, int count, void* dst, std::uint8_t* alpha)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int i = 0; i < count; ++i, s += 4, d += 4) {
        const std::uint32_t p = load32(s);
        store32(d, p & 0x00FFFFFFu);
        alpha[i] = static_cast<std::uint8_t>(p >> 24);
    }
}

// The order 4, 3, 1, 6 is a contract with entryIndex and with the two local converter tables
// below; a new or moved entry must change all of them together.
constexpr PixelFormatEntry kEntries[4] = {
    {4, colourTo565, rgb24Row16<to565>},
    {3, colourTo555, rgb24Row16<to555>},
    {1, colourTo444, rgb24Row16<to444>},
    {6, colourToRgba, rgb24RowRgba},
};

// Index into kEntries for the formats that have converters; -1 otherwise.
int entryIndex(PixelFormat format)
{
    switch (format) {
    case 2:
    case 4: return 0;
    case 3: return 1;
    case 1: return 2;
    case 6: return 3;
    default: return -1;
    }
}

}  // namespace

int PixelFormat_bytesPerPixel(PixelFormat format)
{
    return PixelFormat_isValid(format) ? kBytesPerPixel[format] : 0;
}

PixelFormat PixelFormat_native(PixelFormat requested)
{
    // Formats 1 and 3 fold into 4 here, yet the lookups below still give them converters for their
    // own layouts.
    return requested >= 1 && requested <= 3 ? PixelFormat_rgb565 : requested;
}

const PixelFormatEntry* PixelFormat_rgb24Converters(EngineContext*, PixelFormat format)
{
    const int i = entryIndex(format);
    return i < 0 ? nullptr : &kEntries[i];
}

PixelRowConverter PixelFormat_rgb32RowConverter(EngineContext*, PixelFormat format)
{
    constexpr PixelRowConverter table[4] = {rgbaRow16<to565>, rgbaRow16<to555>, rgbaRow16<to444>, rgbaRowCopy};
    const int i = entryIndex(format);
    return i < 0 ? nullptr : table[i];
}

PixelAlphaRowConverter PixelFormat_rgb32AlphaRowConverter(EngineContext*, PixelFormat format, int flag)
{
    constexpr PixelAlphaRowConverter table[4] = {rgbaAlphaRow16<to565>, rgbaAlphaRow16<to555>, rgbaAlphaRow16<to444>,
                                                 rgbaAlphaRowSplit};
    const int i = entryIndex(format);
    // The index test also keeps -1 from reaching the table.
    return i < 0 || flag != 0 ? nullptr : table[i];
}

PixelColourConverter PixelFormat_colourConverter(PixelFormat format)
{
    // Format 7 has no entry in kEntries, so it must be caught before the lookup; it can convert
    // single colours but not rows.
    if (format == PixelFormat_argb1555)
        return colourTo1555;
    const int i = entryIndex(format);
    return i < 0 ? nullptr : kEntries[i].fromColour;
}

void PixelFormat_convertRowsRgb24(const PixelFormatEntry* entry, const void* src, std::intptr_t srcStride, int count,
                                  int rows, void* dst, std::intptr_t dstStride)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    // Strides are signed, so a negative one walks an image bottom-up. The entry is used unchecked
    // once there is a row, so a null lookup result must be handled before this call.
    for (int y = 0; y < rows; ++y, s += srcStride, d += dstStride)
        entry->fromRgb24(s, count, d);
}

void PixelFormat_convertRows(PixelRowConverter convert, const void* src, std::intptr_t srcStride, int count, int rows,
                             void* dst, std::intptr_t dstStride)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int y = 0; y < rows; ++y, s += srcStride, d += dstStride)
        convert(s, count, d);
}

void PixelFormat_convertRowsAlpha(PixelAlphaRowConverter convert, const void* src, std::intptr_t srcStride, int count,
                                  int rows, void* dst, std::intptr_t dstStride, std::uint8_t* alpha,
                                  std::intptr_t alphaStride)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    for (int y = 0; y < rows; ++y, s += srcStride, d += dstStride, alpha += alphaStride)
        convert(s, count, d, alpha);
}

// ---------------------------------------------------------------------------
// Format-4 buffers

namespace {
inline std::uint32_t greyOf565(std::uint32_t p, std::uint32_t rw, std::uint32_t gw, std::uint32_t bw,
                               std::int32_t offset)
{
    const std::uint32_t r = p >> 11 & 0x1F, g = p >> 5 & 0x3F, b = p & 0x1F;
    // Green has 6 bits, so its product is halved to match the 5-bit scale of the others. The
    // weights are 16-bit fractions: 0x4000, 0x8000 and 0x4000 on white give 507904 + 1032192 +
    // 507904 = 2048000, and the shift by 16 leaves 31. The 64-bit products keep large weights from
    // overflowing.
    const std::uint64_t sum = std::uint64_t{rw} * r + (std::uint64_t{gw} * g) / 2 + std::uint64_t{bw} * b;
    // The mask wraps rather than clamps: 31 with an offset of 1 becomes 0.
    const std::uint32_t y = static_cast<std::uint32_t>(static_cast<std::int64_t>(sum >> 16) + offset) & 0x1F;
    // The shift by 6 fills green's upper five bits, so a grey of 31 is stored as 0xFFDF.
    return y | y << 6 | y << 11;
}
}  // namespace

void Gfx_grey565Pairs(const void* src, void* dst, std::uint32_t rowBytes, std::uint32_t rows, std::uint32_t redWeight,
                      std::uint32_t greenWeight, std::uint32_t blueWeight, std::int32_t offset)
{
    const auto* s = static_cast<const std::uint8_t*>(src);
    auto* d = static_cast<std::uint8_t*>(dst);
    // All rows are treated as one run of words, with no step between them. A rowBytes of 6 would
    // count one word a row and drift away from the row starts.
    const std::size_t words = static_cast<std::size_t>(rowBytes / 4) * rows;
    for (std::size_t i = 0; i < words; ++i, s += 4, d += 4) {
        // Both pixels are read before the store, which is what lets src and dst be the same
        // buffer.
        const std::uint32_t pair = load32(s);
        const std::uint32_t lo = greyOf565(pair & 0xFFFF, redWeight, greenWeight, blueWeight, offset);
        const std::uint32_t hi = greyOf565(pair >> 16, redWeight, greenWeight, blueWeight, offset);
        store32(d, lo | hi << 16);
    }
}

void Gfx_copy565Rect(const void* srcPixels, void* dstPixels, std::uint32_t srcStride, int srcX, int srcY, int width,
                     int height, int dstX, int dstY, std::uint32_t dstStride)
{
    // Negative sizes must stop here, since the cast to std::size_t would make them enormous.
    if (width <= 0 || height <= 0)
        return;
    // Two bytes a pixel: stride 640, x 10 and y 3 start at byte 1920 + 20 = 1940. Nothing is
    // clipped, so the caller must keep the rectangle inside both buffers.
    const auto* s = static_cast<const std::uint8_t*>(srcPixels) + std::size_t{srcStride} * srcY + 2 * std::size_t(srcX);
    auto* d = static_cast<std::uint8_t*>(dstPixels) + std::size_t{dstStride} * dstY + 2 * std::size_t(dstX);
    // One block copy per row: the C library moves aligned words itself.
    for (int y = 0; y < height; ++y, s += srcStride, d += dstStride)
        std::memcpy(d, s, 2 * std::size_t(width));
}
