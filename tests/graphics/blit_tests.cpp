// Blitters: keys and the table, the blend arithmetic, and each class's
// operations on short rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "graphics/blit.h"

namespace {

TEST(BlitterKey, TableHoldsTheFourFormat4Classes)
{
    // Both keys fit the first format shifted left by 8 and the second by 5: 0x400 | 6 << 5 (0xC0)
    // is 0x4C0.
    EXPECT_EQ(GfxBlitter_key(4, 6, false, 0, false), 0x4C0u);
    EXPECT_EQ(GfxBlitter_key(6, 6, false, 0, false), 0x6C0u);
    // A well-formed key need not have a blitter; a lookup without a match returns null, which
    // callers must test for. In the four entries below, the final digit 1 selects the mask
    // variant.
    EXPECT_EQ(GfxBlitter_find(0x6C0), nullptr);
    EXPECT_EQ(GfxBlitter_find(0x480), nullptr);  // a raw 16-bit colour value
    EXPECT_EQ(GfxBlitter_find(0x490), Gfx_blitBitmapConst);
    EXPECT_EQ(GfxBlitter_find(0x491), Gfx_blitBitmapMask);
    EXPECT_EQ(GfxBlitter_find(0x4C0), Gfx_blitColourConst);
    EXPECT_EQ(GfxBlitter_find(0x4C1), Gfx_blitColourMask);
    int n = 0;
    GfxBlitterTable(&n);
    // Adding a class to the table means changing this count as well.
    EXPECT_EQ(n, 4);
}

struct WeightCase {
    unsigned value, weight;
};
TEST(BlitterBlend, OpacityToWeight)
{
    // The weight is the value divided by 8, rounded down, except at the top: 255 would give 31 but
    // must reach 32, or an opaque colour would never fully replace what lies under it.
    const WeightCase cases[] = {{0, 0}, {7, 0}, {8, 1}, {127, 15}, {128, 16}, {254, 31}, {255, 32}};
    for (const WeightCase& c : cases)
        EXPECT_EQ(Gfx_weightOf(c.value), c.weight) << c.value;
}

struct BlendCase {
    const char* id;
    std::uint16_t d, s;
    unsigned w;
    std::uint16_t out;
};
class BlendTable : public ::testing::TestWithParam<BlendCase> {};
TEST_P(BlendTable, MatchesPerChannelFloor)
{
    const BlendCase& c = GetParam();
    // The source colour is spread once, outside the blend, so a run of pixels in one colour can
    // reuse it.
    EXPECT_EQ(Gfx_blend565(c.d, Gfx_spread565(c.s), c.w), c.out);
    // Reference: per channel d + (s - d) w / 32, rounded toward minus infinity.
    const auto ch = [&](int shift, int bits) {
        const int dv = (c.d >> shift) & ((1 << bits) - 1), sv = (c.s >> shift) & ((1 << bits) - 1);
        const int num = (sv - dv) * static_cast<int>(c.w);
        // Integer division in C++ rounds toward zero, so negative differences get 31 added to
        // their size first. White to black at weight 16 in a 5-bit channel: -496 becomes -(527 /
        // 32) = -16, leaving 15.
        return dv + (num >= 0 ? num / 32 : -((-num + 31) / 32));
    };
    EXPECT_EQ(Gfx_blend565(c.d, Gfx_spread565(c.s), c.w), ch(11, 5) << 11 | ch(5, 6) << 5 | ch(0, 5));
}
// In the last case, red goes from 31 by -961 / 32, floored to -31, and reaches 0. Green goes from
// 63 by -1953 / 32, floored to -62, and keeps 1. With blue still 31 that makes 0x003F.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlendTable,
    ::testing::Values(BlendCase{"blackOnWhiteHalf", 0xFFFF, 0x0000, 16, 0x7BEF},
                      BlendCase{"whiteOnBlackHalf", 0x0000, 0xFFFF, 16, 0x7BEF},
                      BlendCase{"full", 0x1234, 0xF81F, 32, 0xF81F}, BlendCase{"none", 0x1234, 0xF81F, 0, 0x1234},
                      BlendCase{"redOnGreenQuarter", 0x07E0, 0xF800, 8, 0x3DE0},
                      BlendCase{"blueOnWhite31", 0xFFFF, 0x001F, 31, 0x003F}),
    [](const auto& tc) { return std::string(tc.param.id); });

struct Row {
    std::vector<std::uint16_t> px;
    explicit Row(int n, std::uint16_t v) : px(n, v) {}
};

TEST(BlitterClasses, ColourConstOpaqueStoresAndBlends)
{
    // Pixel 0 stays outside the run and pixel 18 is skipped; both must keep their white, which
    // exposes a write that starts early or runs on too long.
    Row row(21, 0xFFFF);
    const std::uint32_t colour = 0xFF000000u;  // black
    const std::uint8_t opacity = 255;
    GfxBlitRun run{};
    // This call selects the operations, so it has to come before any use of run.ops. The
    // destination is set separately afterwards.
    Gfx_blitColourConst(&run, &colour, &opacity);
    run.dst = row.px.data() + 1;  // odd start: the leading 16-bit store
    run.ops->fullRun(&run, 17);
    run.ops->skip(&run, 1);
    run.ops->pixel(&run, 128);
    run.ops->pixel(&run, 255);
    for (int i = 1; i <= 17; ++i)
        EXPECT_EQ(row.px[i], 0x0000) << i;
    EXPECT_EQ(row.px[0], 0xFFFF);
    EXPECT_EQ(row.px[18], 0xFFFF);
    EXPECT_EQ(row.px[19], 0x7BEF);
    EXPECT_EQ(row.px[20], 0x0000);
    // Each operation moves the destination on by the pixels it covers, skip included: 1 + 17 + 1 +
    // 1 + 1 = 21.
    EXPECT_EQ(run.dst, row.px.data() + 21);
}

TEST(BlitterClasses, TranslucentOpacityCombinesWithCoverage)
{
    Row row(4, 0xFFFF);
    const std::uint32_t colour = 0xFF000000u;
    const std::uint8_t opacity = 128;
    GfxBlitRun run{};
    Gfx_blitColourConst(&run, &colour, &opacity);
    run.dst = row.px.data();
    run.ops->fullRun(&run, 1);   // weight 16
    run.ops->pixel(&run, 255);   // (255 x 129) >> 8 = 128: weight 16
    run.ops->pixel(&run, 128);   // 64: weight 8
    // The run is one pixel long, so just the first coverage byte may be used. The 255 behind it
    // would paint past the end of the row if the length were misread.
    const std::uint8_t cov[2] = {0, 255};
    run.ops->coverageRun(&run, 1, cov);
    EXPECT_EQ(row.px[0], 0x7BEF);
    EXPECT_EQ(row.px[1], 0x7BEF);
    EXPECT_EQ(row.px[2], Gfx_blend565(0xFFFF, 0, 8));
    EXPECT_EQ(row.px[3], 0xFFFF);
}

TEST(BlitterClasses, BitmapConstCopiesAndAdvancesSource)
{
    std::vector<std::uint16_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Row row(10, 0);
    const std::uint8_t opacity = 255;
    GfxBlitRun run{};
    Gfx_blitBitmapConst(&run, nullptr, &opacity);
    run.dst = row.px.data();
    run.src = reinterpret_cast<const std::uint8_t*>(src.data());
    run.ops->fullRun(&run, 3);
    // Skipping must advance the source along with the destination; otherwise the next pixel would
    // receive 4 instead of 6.
    run.ops->skip(&run, 2);
    run.ops->pixel(&run, 255);
    run.ops->fullRun(&run, 4);
    EXPECT_EQ(row.px, (std::vector<std::uint16_t>{1, 2, 3, 0, 0, 6, 7, 8, 9, 10}));
}

TEST(BlitterClasses, MaskByteDecidesPerPixel)
{
    const std::uint32_t colour = 0xFF0000FFu;  // red
    // Mask bytes act as opacity: 255 stores the colour, 0 leaves the pixel alone and 128 blends at
    // weight 16. The mask pointer moves with the destination, so the single pixel afterwards reads
    // the fourth byte.
    const std::uint8_t mask[4] = {255, 0, 128, 255};
    Row row(4, 0xFFFF);
    GfxBlitRun run{};
    Gfx_blitColourMask(&run, &colour, nullptr);
    run.dst = row.px.data();
    run.alpha = mask;
    run.ops->fullRun(&run, 3);
    run.ops->pixel(&run, 128);  // mask 255 x coverage 128
    EXPECT_EQ(row.px[0], 0xF800);
    EXPECT_EQ(row.px[1], 0xFFFF);
    EXPECT_EQ(row.px[2], Gfx_blend565(0xFFFF, Gfx_spread565(0xF800), 16));
    EXPECT_EQ(row.px[3], Gfx_blend565(0xFFFF, Gfx_spread565(0xF800), 16));
    EXPECT_EQ(run.alpha, mask + 4);

    std::vector<std::uint16_t> src = {0x1111, 0x2222, 0x3333};
    Row row2(3, 0xFFFF);
    // The same run is set up again for another class. Its pointers still stand where the first run
    // ended, so destination, source and mask are all set anew.
    Gfx_blitBitmapMask(&run, nullptr, nullptr);
    run.dst = row2.px.data();
    run.src = reinterpret_cast<const std::uint8_t*>(src.data());
    run.alpha = mask;
    run.ops->fullRun(&run, 3);
    EXPECT_EQ(row2.px[0], 0x1111);
    EXPECT_EQ(row2.px[1], 0xFFFF);
    EXPECT_EQ(row2.px[2], Gfx_blend565(0xFFFF, Gfx_spread565(0x3333), 16));
}

TEST(BlitterClasses, SubpixelRunBlendsChannelsSeparately)
{
    const std::uint32_t colour = 0xFF000000u;
    const std::uint8_t opacity = 255;
    Row row(1, 0xFFFF);
    GfxBlitRun run{};
    Gfx_blitColourConst(&run, &colour, &opacity);
    run.dst = row.px.data();
    // There are three coverage bytes for one pixel, in the order red, green, blue. For blue, -31 *
    // 129 = -3999, and dividing by 256 rounds down to -16, which leaves 15.
    const std::uint8_t cov[3] = {255, 0, 128};
    run.ops->subpixelRun(&run, 1, cov);
    // Red fully black, green unchanged, blue 31 + floor(-31 x 129 / 256).
    EXPECT_EQ(row.px[0], 0 << 11 | 63 << 5 | 15);
}

}  // namespace

// Gfx_fillSpan16 writes exactly the rectangle's pixels, row after row at
// width + pitch pixels apart, whatever the width (one pixel, the 16-, 8-,
// 4-, 2- and 1-pixel steps) and whether the first pixel sits on a 4-byte
// boundary or not; an empty rectangle writes nothing.
TEST(FillSpan16, FillsEveryRowOfTheRectangleAndNothingElse)
{
    constexpr int stride = 64;  // pixels per row of the buffer
    constexpr std::uint16_t guard = 0xA5A5;
    // The 4-byte alignment makes the start column decide the case: even starts sit on a 4-byte
    // boundary and odd ones two bytes past it.
    alignas(4) std::uint16_t buffer[stride * 8];
    for (int width : {0, 1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 33, 47}) {
        for (int start : {0, 1, 2, 3}) {
            for (int height : {0, 1, 3}) {
                std::fill(std::begin(buffer), std::end(buffer), guard);
                // The rectangle's corner is away from the origin on purpose of the check: only its
                // width and height may matter, because the destination pointer already names the
                // first pixel.
                const GfxRect rect{10, 20, 10 + width, 20 + height};
                // The colour has more than 16 bits, and just the low half, 0x2345, may be stored.
                // The last argument is the gap from the end of one row to the start of the next,
                // so width 3 passes 61.
                Gfx_fillSpan16(&rect, 0x12345u, buffer + stride + start, stride - width);
                for (int i = 0; i < stride * 8; i++) {
                    // Drawing starts in the buffer's second row, so the first maps to row -1. That
                    // leaves guard pixels before, beside and after the rectangle to catch stray
                    // writes.
                    const int row = i / stride - 1, col = i % stride - start;
                    const bool inside = row >= 0 && row < height && col >= 0 && col < width;
                    ASSERT_EQ(buffer[i], inside ? 0x2345u : guard)
                        << "width " << width << " start " << start << " height " << height << " at " << i;
                }
            }
        }
    }
    // A null rectangle is accepted as well; the call passes by returning.
    Gfx_fillSpan16(nullptr, 1, buffer, 0);
}
