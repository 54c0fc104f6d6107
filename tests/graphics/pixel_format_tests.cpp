// Pixel format ids, colour-to-pixel converters and the row converters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/pixel_format.h"

namespace {

// Checks pixel conversion in two layers. A table of hand-computed colours first fixes what the
// single-colour converters return, and the row converters are then compared with those same
// converters over generated bytes, so an error in a table-checked function would also move the row
// expectations. The lookup tests pin which format ids yield a converter and which yield null,
// which the later tests rely on when they use an entry without checking it. The last two tests run
// the grey and block-copy routines on small 16-bit buffers and work out the expected pixels on
// their own.
struct ColourCase {
    const char* id;
    PixelFormat format;
    GfxColour colour;
    std::uint32_t pixel;
};

// Colours are 0xAABBGGRR words.
constexpr ColourCase kColourCases[] = {
    {"blue_565", 4, 0x00FF0000, 0x001F},
    {"blue_555", 3, 0x00FF0000, 0x7C00},
    {"blue_444", 1, 0x00FF0000, 0x000F},
    {"red_565", 4, 0x000000FF, 0xF800},
    {"red_555", 3, 0x000000FF, 0x001F},
    {"red_444", 1, 0x000000FF, 0x0F00},
    {"green_565", 4, 0x0000FF00, 0x07E0},
    {"green_555", 3, 0x0000FF00, 0x03E0},
    {"green_444", 1, 0x0000FF00, 0x00F0},
    {"format2_is_565", 2, 0x000000FF, 0xF800},
    {"white_alpha_rgba", 6, 0x80FFFFFF, 0x00FFFFFF},
    {"white_alpha_555", 3, 0x80FFFFFF, 0x7FFF},
    // The alpha byte never reaches a 16-bit pixel.
    {"alpha_ignored_565", 4, 0xFF000000, 0x0000},
    {"alpha_ignored_444", 1, 0xFF000000, 0x0000},
    // Low bits of each channel are dropped, not rounded.
    {"truncates_565", 4, 0x00070307, 0x0000},
    {"truncates_565_top", 4, 0x00080408, 0x0821},
    {"red_1555", 7, 0x000000FF, 0x7C00},
    {"grey_1555", 7, 0x00808080, 0x4210},
};

class ColourToPixel : public testing::TestWithParam<ColourCase> {};

// For 565 the channels keep 5, 6 and 5 bits: 0x00080408 has red 8, green 4 and blue 8, each
// shifting down to 1, which packs as 0x0800 | 0x0020 | 0x0001 = 0x0821.
TEST_P(ColourToPixel, KeepsTheTopBitsOfEachChannel)
{
    const ColourCase& c = GetParam();
    PixelColourConverter convert = PixelFormat_colourConverter(c.format);
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert(c.colour), c.pixel);
    // Format 7 has a colour converter but no RGB24 entry, so the second route to the same pixel
    // exists only for the other formats in the table.
    if (c.format != 7) {
        const PixelFormatEntry* entry = PixelFormat_rgb24Converters(nullptr, c.format);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->fromColour(c.colour), c.pixel);
    }
}

// The id becomes part of the test name, so it must be unique in the table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ColourToPixel, testing::ValuesIn(kColourCases),
                         [](const testing::TestParamInfo<ColourCase>& i) { return std::string(i.param.id); });

TEST(PixelFormat, BytesPerPixelAndNativeFormat)
{
    // Indexed by format id; ids just outside 0 to 7 must give 0.
    const int bpp[] = {1, 2, 2, 2, 2, 4, 4, 2};
    for (int f = 0; f < 8; ++f)
        EXPECT_EQ(PixelFormat_bytesPerPixel(f), bpp[f]) << f;
    EXPECT_EQ(PixelFormat_bytesPerPixel(8), 0);
    EXPECT_EQ(PixelFormat_bytesPerPixel(-1), 0);

    // Formats 1, 2 and 3 map to 4, and the other ids listed come back unchanged, even the unknown
    // -1 and 99.
    const std::pair<PixelFormat, PixelFormat> native[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4},   {4, 4},
                                                          {5, 5}, {6, 6}, {7, 7}, {-1, -1}, {99, 99}};
    for (auto [in, out] : native)
        EXPECT_EQ(PixelFormat_native(in), out) << in;
}

TEST(PixelFormat, ConverterLookupsCoverExactlyTheConvertibleFormats)
{
    for (PixelFormat f : {0, 5, 7, 8, -1}) {
        EXPECT_EQ(PixelFormat_rgb24Converters(nullptr, f), nullptr) << f;
        EXPECT_EQ(PixelFormat_rgb32RowConverter(nullptr, f), nullptr) << f;
        EXPECT_EQ(PixelFormat_rgb32AlphaRowConverter(nullptr, f, 0), nullptr) << f;
    }
    for (PixelFormat f : {1, 2, 3, 4, 6}) {
        const PixelFormatEntry* e = PixelFormat_rgb24Converters(nullptr, f);
        ASSERT_NE(e, nullptr) << f;
        // Format 2 has no entry of its own: it gets the one for 4, which reports 4 as its format.
        EXPECT_EQ(e->format, static_cast<std::uint32_t>(f == 2 ? 4 : f));
        EXPECT_NE(PixelFormat_rgb32RowConverter(nullptr, f), nullptr) << f;
        EXPECT_NE(PixelFormat_rgb32AlphaRowConverter(nullptr, f, 0), nullptr) << f;
        // A last argument of 1 gives null even for a format that converts when it is 0.
        EXPECT_EQ(PixelFormat_rgb32AlphaRowConverter(nullptr, f, 1), nullptr) << f;
    }
    EXPECT_EQ(PixelFormat_rgb24Converters(nullptr, 2), PixelFormat_rgb24Converters(nullptr, 4));
}

// Every RGB24 and format-6 row converter agrees with the colour converter of
// its format, pixel for pixel, over rows with odd lengths and strides.
TEST(PixelFormat, RowConvertersAgreeWithTheColourRule)
{
    // Seven pixels take 21 of the 24 source bytes in RGB24 and 28 of the 32 in RGBA, so a
    // converter that ignores the stride goes wrong from the second row on.
    const int count = 7, rows = 3;
    std::vector<std::uint8_t> rgb(rows * 24), rgba(rows * 32);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 37 + 11);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 53 + 5);
    // Format 2 is left out because it shares the entry of format 4.
    for (PixelFormat f : {1, 3, 4, 6}) {
        const PixelFormatEntry* e = PixelFormat_rgb24Converters(nullptr, f);
        const int bpp = PixelFormat_bytesPerPixel(f);
        // Must exceed 28, the widest row (7 pixels of 4 bytes), so that the byte checked after the
        // last pixel still lies in the same row.
        const int dstStride = 40;
        std::vector<std::uint8_t> out(rows * dstStride, 0xEE), outA(rows * dstStride, 0xEE);
        std::vector<std::uint8_t> alpha(rows * 8, 0xEE);
        PixelFormat_convertRowsRgb24(e, rgb.data(), 24, count, rows, out.data(), dstStride);
        // Splits each source pixel in two: the colour goes to outA and the alpha byte to a
        // separate plane with its own stride of 8.
        PixelFormat_convertRowsAlpha(PixelFormat_rgb32AlphaRowConverter(nullptr, f, 0), rgba.data(), 32, count, rows,
                                     outA.data(), dstStride, alpha.data(), 8);
        std::vector<std::uint8_t> outR(rows * dstStride, 0xEE);
        PixelFormat_convertRows(PixelFormat_rgb32RowConverter(nullptr, f), rgba.data(), 32, count, rows, outR.data(),
                                dstStride);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < count; ++x) {
                const std::uint8_t* s = &rgb[y * 24 + 3 * x];
                // Builds the 0xAABBGGRR word from bytes in R, G, B order, leaving alpha 0.
                const GfxColour c = s[0] | s[1] << 8 | s[2] << 16;
                // Cleared first because the copies below fill only bpp bytes; for a 16-bit format
                // the upper half must be zero for the comparison to hold.
                std::uint32_t got = 0, gotA = 0, gotR = 0;
                std::memcpy(&got, &out[y * dstStride + bpp * x], bpp);
                EXPECT_EQ(got, e->fromColour(c)) << f << " rgb24 " << x << "," << y;

                GfxColour w;
                std::memcpy(&w, &rgba[y * 32 + 4 * x], 4);
                std::memcpy(&gotA, &outA[y * dstStride + bpp * x], bpp);
                std::memcpy(&gotR, &outR[y * dstStride + bpp * x], bpp);
                EXPECT_EQ(gotA, e->fromColour(w)) << f << " split " << x << "," << y;
                EXPECT_EQ(alpha[y * 8 + x], w >> 24);
                // In format 6 this converter keeps the whole word, alpha included, whereas
                // fromColour clears the alpha: 0x80FFFFFF stays as it is here but becomes
                // 0x00FFFFFF there.
                EXPECT_EQ(gotR, f == 6 ? w : e->fromColour(w)) << f << " rgba " << x << "," << y;
            }
            // Bytes past the pixel count are not touched.
            EXPECT_EQ(out[y * dstStride + bpp * count], 0xEE);
        }
    }
    // RGB24 bytes FF 00 00 are pure red.
    const std::uint8_t red[3] = {0xFF, 0, 0};
    std::uint16_t px = 0;
    PixelFormat_rgb24Converters(nullptr, 4)->fromRgb24(red, 1, &px);
    EXPECT_EQ(px, 0xF800);
    PixelFormat_rgb24Converters(nullptr, 3)->fromRgb24(red, 1, &px);
    EXPECT_EQ(px, 0x001F);
}

TEST(PixelFormat, Grey565PairsAppliesTheWeights)
{
    // Luma weights; y stays within 0..31 for these pixels.
    const std::uint16_t src[4] = {0xFFFF, 0x0000, 0xF800, 0x07E0};
    std::uint16_t dst[4];
    // The weights add up to 65536, so the shift by 16 divides by their sum and white stays at the
    // top level, 31.
    Gfx_grey565Pairs(src, dst, 8, 1, 19595, 38470, 7471, 0);
    // Green has six bits, so the five-bit y goes into its upper five and bit 5 stays clear: y = 31
    // gives 0xFFDF, not 0xFFFF.
    auto grey = [](unsigned y) { return static_cast<std::uint16_t>(y | y << 6 | y << 11); };
    // The 6-bit green is halved to bring it to the 0 to 31 scale of red and blue. The sum is
    // 2050851, and shifted down it gives 31.
    EXPECT_EQ(dst[0], grey((19595 * 31 + 38470 * 63 / 2 + 7471 * 31) >> 16));
    EXPECT_EQ(dst[1], grey(0));
    // 19595 * 31 = 607445, which shifts down to 9; green alone gives 18 in the same way.
    EXPECT_EQ(dst[2], grey((19595 * 31) >> 16));
    EXPECT_EQ(dst[3], grey((38470 * 63 / 2) >> 16));
    // In place, with an offset.
    Gfx_grey565Pairs(src, const_cast<std::uint16_t*>(src), 8, 1, 0, 0, 0, 7);
    EXPECT_EQ(src[0], grey(7));
}

TEST(PixelFormat, Copy565RectMovesTheBlockOnly)
{
    // Source values run from 0 to 59, so none can be mistaken for the 0xAAAA fill that marks
    // untouched destination pixels.
    std::vector<std::uint16_t> src(10 * 6), dst(12 * 7, 0xAAAA);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint16_t>(i);
    // Odd destination column: the rows start on a 2-byte boundary.
    Gfx_copy565Rect(src.data(), dst.data(), 20, 1, 2, 5, 3, 3, 1, 24);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool in = x >= 3 && x < 8 && y >= 1 && y < 4;
            // Undoes the destination origin (3, 1) and adds the source origin (1, 2): the pixel at
            // (3, 1) must hold src[2 * 10 + 1], which is 21. The strides passed above are in
            // bytes, 20 and 24, for rows of 10 and 12 pixels.
            EXPECT_EQ(dst[y * 12 + x], in ? src[(y - 1 + 2) * 10 + (x - 3 + 1)] : 0xAAAA) << x << "," << y;
        }
}

}  // namespace
