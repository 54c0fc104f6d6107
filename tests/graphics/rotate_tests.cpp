// Right-angle orientations, 90-degree turns of 16-bit buffers and moves of
// rectangles inside a bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/rotate.h"
#include "tests/graphics/gfx_test_util.h"

namespace {

// Pixel (x, r) gets r * w + x + 1, so in a 3 x 2 picture the second row starts with 4. Up to 255
// pixels the values are distinct and never zero, even in 8 bits, which lets a comparison show
// where each pixel went.
BitmapPtr numbered(int w, int h, PixelFormat f)
{
    BitmapPtr b = TestBitmap_make(w, h, f);
    const std::uint32_t mask = f == PixelFormat_alpha8 ? 0xFF : 0xFFFF;
    for (int r = 0; r < h; r++) {
        for (int x = 0; x < w; x++) TestBitmap_set(b.get(), x, r, static_cast<std::uint32_t>(r * w + x + 1) & mask);
    }
    return b;
}

// Sizes are compared first so that the loops stay inside both pictures. Pixel values decide the
// rest: a difference of format alone is not reported.
bool same(const GfxBitmap* a, const GfxBitmap* b)
{
    if (a->width != b->width || a->height != b->height) return false;
    for (int r = 0; r < a->height; r++) {
        for (int x = 0; x < a->width; x++) {
            if (TestBitmap_get(a, x, r) != TestBitmap_get(b, x, r)) return false;
        }
    }
    return true;
}

using Orient = ErrorNumber (*)(const GfxBitmap*, GfxBitmap**);

// Turns a result handed out through a pointer into an owned return value, so that calls can be
// nested. The check is EXPECT_EQ because a fatal assertion returns without a value and cannot
// stand in a function that returns one.
BitmapPtr apply(Orient f, const GfxBitmap* b)
{
    GfxBitmap* out = nullptr;
    EXPECT_EQ(f(b, &out), 0u);
    return BitmapPtr(out);
}

TEST(Rotate, ThreeByTwoLeftAndRight)
{
    // Rows (p q s) and (t u v).
    BitmapPtr b = numbered(3, 2, PixelFormat_alpha8);
    const std::uint32_t p = 1, q = 2, s = 3, t = 4, u = 5, v = 6;
    BitmapPtr left = apply(GfxBitmap_rotateLeft, b.get());
    ASSERT_EQ(left->width, 2);
    ASSERT_EQ(left->height, 3);
    // A left turn sends (x, r) to (r, 2 - x), so s at (2, 0) becomes the top left pixel; a right
    // turn sends (x, r) to (1 - r, x), which puts t there.
    const std::uint32_t wantLeft[3][2] = {{s, v}, {q, u}, {p, t}};
    const std::uint32_t wantRight[3][2] = {{t, p}, {u, q}, {v, s}};
    BitmapPtr right = apply(GfxBitmap_rotateRight, b.get());
    for (int r = 0; r < 3; r++) {
        for (int x = 0; x < 2; x++) {
            EXPECT_EQ(TestBitmap_get(left.get(), x, r), wantLeft[r][x]);
            EXPECT_EQ(TestBitmap_get(right.get(), x, r), wantRight[r][x]);
        }
    }
}

class Orientations : public testing::TestWithParam<PixelFormat> {};

TEST_P(Orientations, Identities)
{
    const PixelFormat f = GetParam();
    // Unequal sides keep width and height from being interchangeable, and all 35 values are
    // distinct in both formats.
    BitmapPtr b = numbered(7, 5, f);
    // Four quarter turns either way give the original.
    BitmapPtr r = apply(GfxBitmap_rotateRight, b.get());
    // One turn is already made, so three more complete the circle. Each call finishes before the
    // assignment replaces r, so its source is still alive while it is read.
    for (int i = 0; i < 3; i++) r = apply(GfxBitmap_rotateRight, r.get());
    EXPECT_TRUE(same(r.get(), b.get()));
    BitmapPtr l = apply(GfxBitmap_rotateLeft, b.get());
    for (int i = 0; i < 3; i++) l = apply(GfxBitmap_rotateLeft, l.get());
    EXPECT_TRUE(same(l.get(), b.get()));
    // Left undoes right; two right turns are a half turn.
    EXPECT_TRUE(same(apply(GfxBitmap_rotateLeft, apply(GfxBitmap_rotateRight, b.get()).get()).get(), b.get()));
    BitmapPtr twice = apply(GfxBitmap_rotateRight, apply(GfxBitmap_rotateRight, b.get()).get());
    GfxBitmap* half = nullptr;
    ASSERT_EQ(GfxBitmap_rotate180(b.get(), &half), 0u);
    BitmapPtr halfPtr(half);
    EXPECT_TRUE(same(twice.get(), half));
    // Transposes are their own inverses; a transpose then a quarter turn is a mirror.
    EXPECT_TRUE(same(apply(GfxBitmap_transpose, apply(GfxBitmap_transpose, b.get()).get()).get(), b.get()));
    EXPECT_TRUE(same(apply(GfxBitmap_antiTranspose, apply(GfxBitmap_antiTranspose, b.get()).get()).get(), b.get()));
    GfxBitmap* mirrored = nullptr;
    ASSERT_EQ(GfxBitmap_mirrorRows(b.get(), &mirrored), 0u);
    BitmapPtr mirroredPtr(mirrored);
    // With width 7, the pixel at (1, 0) is transposed to (0, 1), and the right turn then takes it
    // to (5, 0), its place in the mirrored row.
    EXPECT_TRUE(same(apply(GfxBitmap_rotateRight, apply(GfxBitmap_transpose, b.get()).get()).get(), mirrored));
    // In place equals into a new bitmap.
    BitmapPtr inPlace = numbered(7, 5, f);
    // A null second argument asks for the work to be done in place.
    ASSERT_EQ(GfxBitmap_rotate180(inPlace.get(), nullptr), 0u);
    EXPECT_TRUE(same(inPlace.get(), half));
    // A half turn is a mirror plus a flip, so these two calls undo it and bring the original back.
    ASSERT_EQ(GfxBitmap_mirrorRows(inPlace.get(), nullptr), 0u);
    ASSERT_EQ(GfxBitmap_flipRows(inPlace.get(), nullptr), 0u);
    EXPECT_TRUE(same(inPlace.get(), b.get()));
}

INSTANTIATE_TEST_SUITE_P(PixelSizes, Orientations, testing::Values(PixelFormat_alpha8, PixelFormat_rgb565));

TEST(Rotate, PixelSizesAndOneRow)
{
    BitmapPtr b = numbered(4, 3, PixelFormat_rgba32);
    // A non-null start value lets the check below prove that the refused call cleared the pointer.
    // It is never dereferenced.
    GfxBitmap* out = reinterpret_cast<GfxBitmap*>(1);
    EXPECT_EQ(GfxBitmap_rotateLeft(b.get(), &out), Err_gfxBadFormat);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(GfxBitmap_mirrorRows(b.get(), nullptr), Err_gfxBadFormat);
    EXPECT_EQ(TestBitmap_get(b.get(), 0, 0), 1u);  // untouched
    ASSERT_EQ(GfxBitmap_flipRows(b.get(), nullptr), 0u);  // every size
    // The last of the three rows starts with 2 * 4 + 1 = 9.
    EXPECT_EQ(TestBitmap_get(b.get(), 0, 0), 9u);
    BitmapPtr one = numbered(5, 1, PixelFormat_alpha8);
    ASSERT_EQ(GfxBitmap_flipRows(one.get(), nullptr), 0u);
    EXPECT_EQ(TestBitmap_get(one.get(), 0, 0), 1u);
}

TEST(Rotate565, FullScreenBuffer)
{
    const int w = 240, h = 320;
    std::vector<std::uint16_t> src(w * h), right(w * h), left(w * h);
    // The values wrap at 65536, but as 7 is odd they repeat only after 65536 pixels, so pixels
    // closer than that always differ.
    for (int i = 0; i < w * h; i++) src[i] = static_cast<std::uint16_t>(i * 7 + 3);
    // The turned picture is h wide and w high, hence a destination row of h * 2 bytes against w *
    // 2 in the source.
    Gfx_rotate565Right(src.data(), right.data(), w, h, w * 2, h * 2, 0, 0, w, h);
    Gfx_rotate565Left(src.data(), left.data(), w, h, w * 2, h * 2, 0, 0, w, h);
    // The first row of the clockwise turn is the first column read bottom up.
    for (int c = 0; c < h; c++) ASSERT_EQ(right[c], src[(h - 1 - c) * w]);
    for (int i = 0; i < h; i++) {
        for (int j = 0; j < w; j++) {
            ASSERT_EQ(right[j * h + (h - 1 - i)], src[i * w + j]);
            ASSERT_EQ(left[(w - 1 - j) * h + i], src[i * w + j]);
        }
    }
}

TEST(Rotate565, RectangleAtUnalignedColumn)
{
    const int w = 9, h = 7;
    std::vector<std::uint16_t> src(w * h);
    for (int i = 0; i < w * h; i++) src[i] = static_cast<std::uint16_t>(i + 1);
    // A 5-wide, 3-high rectangle at (2, 1) into a buffer whose start is not
    // word aligned.
    std::vector<std::uint16_t> dst(1 + 5 * 4, 0);
    // Destination rows hold four pixels for the three used. Source index 11, at column 2 of row 1,
    // holds 12 and lands in dst[3].
    Gfx_rotate565Right(src.data(), dst.data() + 1, w, h, w * 2, 4 * 2, 2, 1, 5, 3);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 5; j++) ASSERT_EQ(dst[1 + j * 4 + (3 - 1 - i)], src[(1 + i) * w + 2 + j]);
    }
}

TEST(MoveRect, ScrollsWithoutSmearing)
{
    BitmapPtr b = numbered(8, 6, PixelFormat_rgb565);
    BitmapPtr orig = numbered(8, 6, PixelFormat_rgb565);
    // Right by one inside its own span: y-up rect {0,0,7,6} to (1, 0).
    GfxRect r{0, 0, 7, 6};
    // Source and destination overlap in columns 1 to 6, so a plain left-to-right copy would repeat
    // column 0 across the row.
    GfxBitmap_moveRect(b.get(), &r, GfxPoint{1, 0});
    for (int row = 0; row < 6; row++) {
        for (int x = 1; x < 8; x++) ASSERT_EQ(TestBitmap_get(b.get(), x, row), TestBitmap_get(orig.get(), x - 1, row));
    }
    // Up by two (y upward): stored rows move towards the top.
    BitmapPtr c = numbered(8, 6, PixelFormat_alpha8);
    BitmapPtr corig = numbered(8, 6, PixelFormat_alpha8);
    // Counted from the bottom, y 0 to 4 covers stored rows 2 to 5, which the move takes to stored
    // rows 0 to 3.
    GfxRect all{0, 0, 8, 4};
    GfxBitmap_moveRect(c.get(), &all, GfxPoint{0, 2});
    for (int row = 0; row < 4; row++) {
        for (int x = 0; x < 8; x++) ASSERT_EQ(TestBitmap_get(c.get(), x, row), TestBitmap_get(corig.get(), x, row + 2));
    }
    // Down by two.
    BitmapPtr d = numbered(8, 6, PixelFormat_alpha8);
    GfxRect top{0, 2, 8, 6};
    GfxBitmap_moveRect(d.get(), &top, GfxPoint{0, 0});
    for (int row = 2; row < 6; row++) {
        for (int x = 0; x < 8; x++) ASSERT_EQ(TestBitmap_get(d.get(), x, row), TestBitmap_get(corig.get(), x, row - 2));
    }
    // Hostile rectangles are clipped, never written outside.
    GfxRect huge{-100, -100, 1000, 1000};
    // No pixels are compared here: the calls just have to return, with destinations so extreme
    // that adding the rectangle's width of 1100 to 2147483647 no longer fits 32 bits.
    GfxBitmap_moveRect(d.get(), &huge, GfxPoint{-2147483647, 5});
    GfxBitmap_moveRect(d.get(), &huge, GfxPoint{2147483647, 2147483647});
}

}  // namespace
