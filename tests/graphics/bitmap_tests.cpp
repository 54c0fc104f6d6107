// Bitmaps: checked creation, copies in both row conventions, crops, format
// conversion, and BMP files read back by ImageMagick.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "tests/support/guards.h"

namespace {

using BitmapPtr = TestOwned<GfxBitmap, GfxBitmap_release>;

// The check is EXPECT rather than ASSERT because ASSERT macros leave with a bare return, which a
// function with a result cannot do. A failed create is recorded and the function still returns.
// The tests also rely on new bitmaps starting out zeroed, since they compare unwritten pixels with
// 0.
BitmapPtr make(std::int32_t w, std::int32_t h, PixelFormat f, std::uint32_t res = 96)
{
    GfxBitmap* b = nullptr;
    EXPECT_EQ(GfxBitmap_create(&b, w, h, f, res), 0u);
    return BitmapPtr(b);
}

// Rows are counted in memory order from the start of the block, with no flip; a test that thinks
// in y-upward coordinates has to convert first, as the crop test does with 3 - 1 - y.
std::uint32_t pixel(const GfxBitmap* b, int x, int storedRow)
{
    // Starting from zero matters: for 1- and 2-byte formats memcpy fills only the low bytes (on a
    // little-endian machine), and the rest must compare as 0.
    std::uint32_t v = 0;
    const int bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(b->format));
    std::memcpy(&v, b->pixels + static_cast<std::size_t>(storedRow) * b->stride + bpp * x, bpp);
    return v;
}
void setPixel(GfxBitmap* b, int x, int storedRow, std::uint32_t v)
{
    // Only the low bytes that the format holds are stored, so a value wider than the pixel loses
    // its upper bits without notice.
    const int bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(b->format));
    std::memcpy(b->pixels + static_cast<std::size_t>(storedRow) * b->stride + bpp * x, &v, bpp);
}
// Fills every pixel with a value naming its column and stored row.
void number(GfxBitmap* b)
{
    // Column 4 of row 2 gets 2 * 256 + 4 + 1 = 517. The + 1 keeps the first pixel from being 0, so
    // in the copy tests 0 can stand for "never written".
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x)
            setPixel(b, x, y, static_cast<std::uint32_t>(y * 256 + x + 1));
}

// ---------------------------------------------------------------------------
// Creation

TEST(BitmapCreate, StrideRuleAndOwnership)
{
    // Rows are padded to a multiple of four bytes: one 2-byte pixel takes 4, three 4-byte pixels
    // take exactly 12, and five 1-byte pixels take 8.
    BitmapPtr a = make(1, 1, PixelFormat_rgb565);
    EXPECT_EQ(a->stride, 4u);
    EXPECT_EQ(a->ownsPixels, 1u);
    EXPECT_EQ(a->resolution, 96u);
    EXPECT_EQ(make(3, 2, PixelFormat_rgba32)->stride, 12u);
    EXPECT_EQ(make(5, 1, PixelFormat_alpha8)->stride, 8u);
    // A bitmap without any pixels is still a valid record with a non-null pixel pointer.
    BitmapPtr empty = make(0, 0, PixelFormat_rgb565);
    EXPECT_NE(empty->pixels, nullptr);

    // Wrapping keeps the caller's stride of 100 although ten 2-byte pixels need just 20. The
    // memory stays the caller's, so mem is declared first and thereby outlives the bitmap that
    // points into it.
    std::vector<std::uint8_t> mem(100 * 3);
    GfxBitmap* w = nullptr;
    ASSERT_EQ(GfxBitmap_wrap(&w, 10, 3, PixelFormat_rgb565, 72, mem.data(), 100), 0u);
    BitmapPtr wrapped(w);
    EXPECT_EQ(wrapped->stride, 100u);
    EXPECT_EQ(wrapped->ownsPixels, 0u);
    EXPECT_EQ(wrapped->pixels, mem.data());
}

// Sizes that would overflow a 32-bit "stride x height", or simply ask for too
// much, are refused before anything is allocated.
TEST(BitmapCreate, HostileSizesAreRefused)
{
    // In the second case 0x40000000 pixels of 4 bytes make 2^32 bytes a row, which is 0 in 32 bits
    // and would look harmless. The just-over case rounds up to an even count, so it exceeds the
    // limit by one or two pixels. Bad formats get a different error from bad sizes.
    const struct {
        const char* id;
        std::int32_t w, h;
        PixelFormat f;
        ErrorNumber err;
    } cases[] = {
        {"both_max", INT32_MAX, INT32_MAX, 6, Err_gfxBitmapTooLarge},
        {"wraps_to_zero_in_32_bits", 0x40000000, 4, 6, Err_gfxBitmapTooLarge},
        {"tall", 1, INT32_MAX, 0, Err_gfxBitmapTooLarge},
        {"just_over_the_limit", static_cast<std::int32_t>(GfxBitmap_maxPixels / 2 + 1), 2, 0, Err_gfxBitmapTooLarge},
        {"negative_width", -1, 5, 4, Err_gfxBitmapTooLarge},
        {"negative_height", 5, -1, 4, Err_gfxBitmapTooLarge},
        {"bad_format", 4, 4, 8, Err_badArgument},
        {"negative_format", 4, 4, -1, Err_badArgument},
    };
    for (const auto& c : cases) {
        // The pointer starts as a non-null dummy that is never followed, so the null check below
        // proves that a failing call clears its output instead of leaving it alone.
        GfxBitmap* b = reinterpret_cast<GfxBitmap*>(1);
        EXPECT_EQ(GfxBitmap_create(&b, c.w, c.h, c.f, 96), c.err) << c.id;
        EXPECT_EQ(b, nullptr) << c.id;
        b = reinterpret_cast<GfxBitmap*>(1);
        // Huge sizes do not fit in 1024 bytes either, yet the expected error is the same as for a
        // plain create. The limits on size and format therefore have to be tested before the
        // buffer length.
        std::uint8_t buffer[1024];
        EXPECT_EQ(GfxBitmap_createOver(&b, c.w, c.h, c.f, 96, buffer, sizeof buffer), c.err) << c.id;
        EXPECT_EQ(b, nullptr) << c.id;
    }
}

TEST(BitmapCreate, CreateOverChecksTheBufferSize)
{
    // Five 2-byte pixels take 10 bytes, padded to 12, and seven rows make 84. The pixels
    // themselves end at byte 82, yet 83 bytes are refused: the padding of the last row counts too.
    std::vector<std::uint8_t> mem(12 * 7);
    GfxBitmap* b = nullptr;
    EXPECT_EQ(GfxBitmap_createOver(&b, 5, 7, PixelFormat_rgb565, 96, mem.data(), 12 * 7 - 1), Err_gfxBufferTooSmall);
    EXPECT_EQ(b, nullptr);
    // A negative length must be seen as too small, not turned into a huge unsigned number.
    EXPECT_EQ(GfxBitmap_createOver(&b, 5, 7, PixelFormat_rgb565, 96, mem.data(), -1), Err_gfxBufferTooSmall);
    ASSERT_EQ(GfxBitmap_createOver(&b, 5, 7, PixelFormat_rgb565, 96, mem.data(), 12 * 7), 0u);
    BitmapPtr over(b);
    EXPECT_EQ(over->stride, 12u);
    EXPECT_EQ(over->ownsPixels, 0u);

    // The variable b can be reused because the previous bitmap already belongs to its own
    // BitmapPtr. A placeholder is a record to be pointed at pixels later; reinit changes it in
    // place and works out the stride from the new width and format.
    ASSERT_EQ(GfxBitmap_createPlaceholder(&b), 0u);
    BitmapPtr holder(b);
    EXPECT_EQ(holder->width, 1);
    EXPECT_EQ(holder->format, 6u);
    EXPECT_EQ(holder->resolution, 1u);
    GfxBitmap_reinit(holder.get(), 5, 7, PixelFormat_rgb565, 100, mem.data());
    EXPECT_EQ(holder->stride, 12u);
    EXPECT_EQ(holder->pixels, mem.data());
    // Re-pointing an owning record frees its block (the sanitizer build sees a leak otherwise).
    BitmapPtr owner = make(4, 4, PixelFormat_rgb565);
    GfxBitmap_reinit(owner.get(), 5, 7, PixelFormat_rgb565, 100, mem.data());
    EXPECT_EQ(owner->ownsPixels, 0u);
    // Nothing is checked afterwards; the call passes by returning, so null is an accepted
    // argument.
    GfxBitmap_release(nullptr);
}

// ---------------------------------------------------------------------------
// Copies

TEST(BitmapCopy, CopyStepsEachSideByItsOwnStride)
{
    // Source rows lie 40 bytes apart and the copy's rows 12. One block copy, or a single stride
    // used for both sides, would bring padding into the second row.
    std::vector<std::uint8_t> mem(40 * 3, 0);
    GfxBitmap* w = nullptr;
    ASSERT_EQ(GfxBitmap_wrap(&w, 5, 3, PixelFormat_rgb565, 72, mem.data(), 40), 0u);
    BitmapPtr src(w);
    number(src.get());
    GfxBitmap* c = nullptr;
    ASSERT_EQ(GfxBitmap_copy(src.get(), &c), 0u);
    BitmapPtr copy(c);
    EXPECT_EQ(copy->stride, 12u);
    EXPECT_EQ(copy->resolution, 72u);
    EXPECT_EQ(copy->ownsPixels, 1u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(pixel(copy.get(), x, y), pixel(src.get(), x, y));
    // A null source reports success, not an error. The earlier result is already held by copy, so
    // passing c again loses nothing.
    EXPECT_EQ(GfxBitmap_copy(nullptr, &c), 0u);
}

TEST(BitmapCopy, CopyRectUsesTheYUpwardFrame)
{
    // Both bitmaps are 4 rows high, so y in a rectangle corresponds to stored row 3 - y. The right
    // and top edges are exclusive. The destination is shared by the calls below and gathers their
    // results, so their order matters.
    BitmapPtr src = make(6, 4, PixelFormat_rgb565), dst = make(6, 4, PixelFormat_rgb565);
    number(src.get());
    // This runs first, while the destination is still blank, so that any stray write shows up as a
    // non-zero pixel.
    const GfxRect outside = {10, 10, 20, 20};
    GfxBitmap_copyRect(src.get(), dst.get(), &outside);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(pixel(dst.get(), x, y), 0u);
    // y = 0 is the last stored row.
    const GfxRect bottom = {0, 0, 6, 1};
    GfxBitmap_copyRect(src.get(), dst.get(), &bottom);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(pixel(dst.get(), x, y), y == 3 ? pixel(src.get(), x, y) : 0u) << x << "," << y;
    // A rectangle partly outside is clipped: columns 4-5, y 2-3 (stored rows 0-1).
    const GfxRect corner = {4, 2, 9, 9};
    GfxBitmap_copyRect(src.get(), dst.get(), &corner);
    EXPECT_EQ(pixel(dst.get(), 4, 0), pixel(src.get(), 4, 0));
    EXPECT_EQ(pixel(dst.get(), 5, 1), pixel(src.get(), 5, 1));
    // Column 3 lies just left of the rectangle. The earlier bottom-row copy did not reach stored
    // row 0, so a non-zero value here could only come from clipping at the wrong column.
    EXPECT_EQ(pixel(dst.get(), 3, 0), 0u);
    // A null rectangle means the whole bitmap. Comparing raw memory is valid here because six
    // 2-byte pixels fill the 12-byte stride, leaving no padding bytes that could differ.
    GfxBitmap_copyRect(src.get(), dst.get(), nullptr);
    EXPECT_EQ(std::memcmp(src->pixels, dst->pixels, src->stride * 4), 0);
}

TEST(BitmapCopy, BlitAtClipsOnAllSides)
{
    BitmapPtr src = make(4, 3, PixelFormat_rgba32);
    number(src.get());
    // The first four places overlap in part; at (-3, -2) just source pixel (3, 2) lands, on (0,
    // 0). The next four touch an edge from outside and must copy nothing, and (1, 1) fits exactly.
    const struct {
        int x, y;
    } places[] = {{-2, 0}, {0, -1}, {3, 2}, {-3, -2}, {5, 0}, {0, 4}, {-4, 0}, {0, -3}, {1, 1}};
    for (auto [px, py] : places) {
        BitmapPtr dst = make(5, 4, PixelFormat_rgba32);
        GfxBitmap_blitAt(src.get(), dst.get(), px, py);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // The position is where the source's first stored pixel lands, and both sides
                // count stored rows. Unlike copyRect there is no flip of y.
                const int sx = x - px, sy = y - py;
                const bool in = sx >= 0 && sx < 4 && sy >= 0 && sy < 3;
                EXPECT_EQ(pixel(dst.get(), x, y), in ? pixel(src.get(), sx, sy) : 0u)
                    << "at " << px << "," << py << " pixel " << x << "," << y;
            }
    }
    BitmapPtr other = make(5, 4, PixelFormat_rgb565);
    GfxBitmap_blitAt(src.get(), other.get(), 0, 0);  // formats differ: nothing
    EXPECT_EQ(pixel(other.get(), 0, 0), 0u);
}

// ---------------------------------------------------------------------------
// Crop

TEST(BitmapCrop, KeepsOrientationAndFillsBeyondTheEdges)
{
    // Crop takes the address of the pointer and can put another bitmap there, so the raw pointer
    // is released from its owner first. The copy in before keeps the old picture for the
    // comparison afterwards.
    GfxBitmap* b = make(4, 3, PixelFormat_rgb565).release();
    number(b);
    BitmapPtr before;
    {
        GfxBitmap* c = nullptr;
        ASSERT_EQ(GfxBitmap_copy(b, &c), 0u);
        before.reset(c);
    }
    // x 2..6 (past the right edge), y 1..3 (past the top).
    const GfxRect r = {2, 1, 6, 4};
    ASSERT_EQ(GfxBitmap_crop(nullptr, &b, &r, GfxColour_make(0, 0, 255)), 0u);
    BitmapPtr cropped(b);
    ASSERT_EQ(cropped->width, 4);
    ASSERT_EQ(cropped->height, 3);
    EXPECT_EQ(cropped->resolution, 96u);
    for (int ny = 0; ny < 3; ++ny)  // y upward in the new bitmap
        for (int nx = 0; nx < 4; ++nx) {
            // New pixel (0, 0) comes from old (2, 1), which is stored row 3 - 1 - 1 = 1. New
            // column 2 maps to old column 4, past the edge, and must hold the fill: blue 255
            // becomes 31, or 0x001F.
            const int x = nx + 2, y = ny + 1;  // the old picture's coordinates
            const std::uint32_t want = x < 4 && y < 3 ? pixel(before.get(), x, 3 - 1 - y) : 0x001F;
            EXPECT_EQ(pixel(cropped.get(), nx, 3 - 1 - ny), want) << nx << "," << ny;
        }
}

TEST(BitmapCrop, FormatsWithoutAColourFillFailAndKeepTheBitmap)
{
    // The rectangle lies fully inside the picture, so no pixel would need filling, and the call
    // still fails for this format. After a failure b is the same pointer and still the caller's to
    // release.
    GfxBitmap* b = make(4, 3, PixelFormat_alpha8).release();
    GfxBitmap* const old = b;
    const GfxRect r = {0, 0, 2, 2};
    EXPECT_EQ(GfxBitmap_crop(nullptr, &b, &r, 0), Err_gfxNoBlitter);
    EXPECT_EQ(b, old);
    // The width would be INT32_MAX - INT32_MIN = 2^32 - 1, which does not fit in 32 signed bits.
    // The size error also takes precedence over the missing blitter, which this format would
    // otherwise report.
    const GfxRect hostile = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_EQ(GfxBitmap_crop(nullptr, &b, &hostile, 0), Err_gfxBitmapTooLarge);
    EXPECT_EQ(b, old);
    GfxBitmap_release(b);

    GfxBitmap* rgba = make(2, 2, PixelFormat_rgba32).release();
    // Growing by one pixel on each side gives a 4 x 4 bitmap, with the old 2 x 2 picture at
    // columns and rows 1 to 2.
    const GfxRect grow = {-1, -1, 3, 3};
    ASSERT_EQ(GfxBitmap_crop(nullptr, &rgba, &grow, 0xFF112233), 0u);
    EXPECT_EQ(pixel(rgba, 0, 0), 0x00112233u);  // alpha byte cleared
    EXPECT_EQ(pixel(rgba, 1, 1), 0u);           // the old picture, still zero
    GfxBitmap_release(rgba);
}

// ---------------------------------------------------------------------------
// Conversion

TEST(BitmapConvert, PairsAndMasks)
{
    BitmapPtr a = make(3, 2, PixelFormat_argb1555, 120);
    setPixel(a.get(), 0, 0, 0x03E0);  // green bits all ones
    setPixel(a.get(), 1, 0, 0x7C1F);  // red and blue full
    setPixel(a.get(), 2, 0, 0x0200);
    setPixel(a.get(), 0, 1, 0x0001);
    GfxBitmap* out = nullptr;
    // The dummy value shows that convert itself writes null when no mask is needed; a caller can
    // test the pointer to learn whether the picture has transparent pixels.
    GfxBitmap* mask = reinterpret_cast<GfxBitmap*>(1);
    ASSERT_EQ(GfxBitmap_convert(a.get(), PixelFormat_rgb565, &out, &mask), 0u);
    BitmapPtr o(out);
    EXPECT_EQ(mask, nullptr);  // no pixel had bit 15 set
    EXPECT_EQ(o->format, 4u);
    EXPECT_EQ(o->resolution, 120u);
    EXPECT_EQ(pixel(o.get(), 0, 0), 0x07E0u);  // 6-bit green 63
    EXPECT_EQ(pixel(o.get(), 1, 0), 0xF81Fu);
    // Green 31 widens to 63 and green 16 to 32. Plain doubling would give 62 for the first, and
    // copying the top bit into the new low bit would give 33 for the second.
    EXPECT_EQ(pixel(o.get(), 2, 0), 0x0400u);
    EXPECT_EQ(pixel(o.get(), 0, 1), 0x0001u);

    // One pixel with bit 15 set is enough to produce a mask. It is 0 at that pixel and 255 at the
    // others, and the colour underneath is converted as usual.
    setPixel(a.get(), 2, 1, 0x8000 | 0x7FFF);
    ASSERT_EQ(GfxBitmap_convert(a.get(), PixelFormat_rgb565, &out, &mask), 0u);
    BitmapPtr o2(out), m(mask);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->format, 0u);
    EXPECT_EQ(pixel(m.get(), 2, 1), 0u);
    EXPECT_EQ(pixel(m.get(), 0, 0), 255u);
    EXPECT_EQ(pixel(o2.get(), 2, 1), 0xFFFFu);
    // Without a mask argument the transparency bit is just dropped.
    ASSERT_EQ(GfxBitmap_convert(a.get(), PixelFormat_rgb565, &out, nullptr), 0u);
    GfxBitmap_release(out);

    BitmapPtr c = make(2, 1, PixelFormat_rgb565);
    setPixel(c.get(), 0, 0, 0xFFFF);
    setPixel(c.get(), 1, 0, 0xF800);
    ASSERT_EQ(GfxBitmap_convert(c.get(), PixelFormat_alpha8, &out, nullptr), 0u);
    BitmapPtr grey(out);
    // The narrow channels are weighted without being widened first: red 31 counts as 31 * 8 = 248,
    // so white stops short of 255. Pure red gives 19595 * 31 = 607445, shifted right by 13 to 74.
    EXPECT_EQ(pixel(grey.get(), 0, 0), 250u);                 // the luma weights of full white
    EXPECT_EQ(pixel(grey.get(), 1, 0), (19595u * 31) >> 13);  // pure red
    ASSERT_EQ(GfxBitmap_convert(c.get(), PixelFormat_rgb444, &out, nullptr), 0u);
    BitmapPtr c444(out);
    EXPECT_EQ(pixel(c444.get(), 0, 0), 0x0FFFu);
    EXPECT_EQ(pixel(c444.get(), 1, 0), 0x0F00u);
    // Asking for this format yields a plain copy and does not relabel it, so code that needs the
    // format should read it from the result, not assume the one it requested.
    ASSERT_EQ(GfxBitmap_convert(c.get(), PixelFormat_rgb565b, &out, nullptr), 0u);
    BitmapPtr same(out);
    EXPECT_EQ(same->format, 4u);  // the copy keeps the source's id

    BitmapPtr r = make(1, 1, PixelFormat_rgba32);
    // Red is the lowest byte: 0x08 becomes 1, green 0xFF becomes 63 and blue 0x80 becomes 16.
    // Packed, 0x0800 | 0x07E0 | 0x0010 is 0x0FF0; the top byte is dropped.
    setPixel(r.get(), 0, 0, 0xFF80FF08);
    ASSERT_EQ(GfxBitmap_convert(r.get(), PixelFormat_rgb565, &out, nullptr), 0u);
    BitmapPtr r565(out);
    EXPECT_EQ(pixel(r565.get(), 0, 0), 0x0FF0u);

    // The two outputs behave differently on an unsupported pair: the bitmap pointer is left as it
    // was, while the mask pointer is set to null.
    GfxBitmap* untouched = reinterpret_cast<GfxBitmap*>(8);
    mask = reinterpret_cast<GfxBitmap*>(8);
    EXPECT_EQ(GfxBitmap_convert(r.get(), PixelFormat_rgb444, &untouched, &mask), Err_gfxConvertUnsupported);
    EXPECT_EQ(untouched, reinterpret_cast<GfxBitmap*>(8));
    EXPECT_EQ(mask, nullptr);
}

TEST(BitmapToneRamp, IdentityAndTheTextEdgeRamp)
{
    std::uint8_t ramp[256];
    Gfx_buildToneRamp(1.0, 0, 0, ramp);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ramp[i], i);
    Gfx_buildToneRamp(1.0, 64, 32, ramp);
    EXPECT_EQ(ramp[0], 47);
    EXPECT_EQ(ramp[255], 255);
    // The ramp holds bytes, so a shift larger than their whole range has to stop at 0 instead of
    // wrapping round to some bright value.
    Gfx_buildToneRamp(1.0, -300, 0, ramp);
    EXPECT_EQ(ramp[255], 0);
}

// ---------------------------------------------------------------------------
// BMP files

class BmpFiles : public testing::Test {
protected:
    // Each test gets a fresh directory, so fixed names such as out.bmp cannot collide between
    // tests or parallel runs. mkdtemp overwrites the X characters in place, which is why the
    // template is a writable array.
    void SetUp() override
    {
        char tmpl[] = "/tmp/gfxbmp.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A file that cannot be opened yields an empty vector, so callers check the size before
    // indexing. The stream-buffer iterators are needed because formatted ones would skip bytes
    // that look like white space.
    static std::vector<std::uint8_t> read(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // ImageMagick's count of differing pixels between two files, or -1.
    static long differingPixels(const std::string& a, const std::string& b)
    {
        // The tool prints its metric to standard error, which is redirected into the pipe; "null:"
        // discards the difference image.
        const std::string cmd = "compare -metric AE '" + a + "' '" + b + "' null: 2>&1";
        FILE* pipe = popen(cmd.c_str(), "r");
        if (!pipe)
            return -1;
        char out[256] = {};
        const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
        const int status = pclose(pipe);
        // Exit status 0 means equal and 1 means different, so both carry a valid count. Anything
        // higher, such as the shell's 127 for a command not found, becomes -1.
        if (n == 0 || status == -1 || WEXITSTATUS(status) > 1)
            return -1;
        return std::strtol(out, nullptr, 10);
    }
    std::string dir_;
};

static std::uint32_t get32(const std::vector<std::uint8_t>& d, std::size_t at)
{
    // BMP fields are little-endian. The top byte is cast before shifting because it would
    // otherwise be promoted to a signed int, which a value of 128 or more would overflow.
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

TEST_F(BmpFiles, OnePixelFileIsHeaderPixelAndPadding)
{
    BitmapPtr b = make(1, 1, PixelFormat_rgb565);
    setPixel(b.get(), 0, 0, 0xF81F);  // magenta
    ASSERT_EQ(GfxBitmap_writeBmp(nullptr, b.get(), path("one.bmp").c_str()), 0u);
    const std::vector<std::uint8_t> d = read(path("one.bmp"));
    // A 54-byte header, three bytes of pixel and one of padding make 58. This must be an ASSERT,
    // as the reads below index up to byte 57.
    ASSERT_EQ(d.size(), 58u);
    EXPECT_EQ(d[0], 'B');
    EXPECT_EQ(d[1], 'M');
    EXPECT_EQ(get32(d, 2), 58u);
    EXPECT_EQ(get32(d, 6), 0u);
    EXPECT_EQ(get32(d, 10), 54u);
    EXPECT_EQ(get32(d, 14), 40u);
    EXPECT_EQ(get32(d, 18), 1u);
    EXPECT_EQ(get32(d, 22), 1u);
    EXPECT_EQ(d[26] | d[27] << 8, 1);
    EXPECT_EQ(d[28] | d[29] << 8, 24);
    // These remaining header fields include compression and the pixels-per-metre values; the
    // bitmap's resolution of 96 is not passed on to the file.
    for (std::size_t at = 30; at < 54; at += 4)
        EXPECT_EQ(get32(d, at), 0u) << at;
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin() + 54, d.end()), (std::vector<std::uint8_t>{255, 0, 255, 0}));
}

TEST_F(BmpFiles, RefusedFormatsAndSizesLeaveNoFile)
{
    // The format is refused before a file is created, which the failing stat confirms.
    BitmapPtr b = make(2, 2, PixelFormat_word32);
    EXPECT_EQ(GfxBitmap_writeBmp(nullptr, b.get(), path("five.bmp").c_str()), Err_gfxBadFormat);
    struct stat st;
    EXPECT_NE(stat(path("five.bmp").c_str(), &st), 0);

    std::uint8_t dummy[4];
    GfxBitmap* w = nullptr;
    // Wrap accepts this absurd size over four bytes without complaint, so the writer has to reject
    // it before reading a pixel or creating a file.
    ASSERT_EQ(GfxBitmap_wrap(&w, INT32_MAX, INT32_MAX, PixelFormat_rgb565, 96, dummy, 4), 0u);
    BitmapPtr huge(w);
    EXPECT_EQ(GfxBitmap_writeBmp(nullptr, huge.get(), path("huge.bmp").c_str()), Err_gfxBitmapTooLarge);
    EXPECT_NE(stat(path("huge.bmp").c_str(), &st), 0);

    ASSERT_EQ(GfxBitmap_createPlaceholder(&w), 0u);
    BitmapPtr holder(w);  // over no pixels yet
    EXPECT_EQ(GfxBitmap_writeBmp(nullptr, holder.get(), path("holder.bmp").c_str()), Err_nullArgument);
    EXPECT_NE(stat(path("holder.bmp").c_str(), &st), 0);

    BitmapPtr ok = make(1, 1, PixelFormat_rgb565);
    EXPECT_EQ(GfxBitmap_writeBmp(nullptr, ok.get(), path("no/such/dir.bmp").c_str()), Err_vfsCannotOpen);
    // On Linux this device opens normally but fails on writing, as if the disk were full. That
    // separates the write error from the open error above.
    EXPECT_EQ(GfxBitmap_writeBmp(nullptr, ok.get(), "/dev/full"), Err_fileWrite);
}

struct BmpCase {
    const char* id;
    PixelFormat format;
    int width, height;
};

// Rows hold three bytes a pixel, so the widths cover each amount of padding: 33 pixels need 1
// byte, 10 need 2, 7 need 3 and 2000 need none. The ids end up in test names and must be unique,
// with letters, digits and underscores only.
const BmpCase kBmpCases[] = {
    {"alpha8_odd_width", 0, 7, 5}, {"rgb444", 1, 9, 4},  {"rgb565b", 2, 5, 3},  {"bgr555", 3, 6, 4},
    {"rgb565", 4, 33, 17},         {"rgba32", 6, 10, 6}, {"argb1555", 7, 3, 3}, {"wider_than_one_piece", 4, 2000, 3},
    {"wide_rgba_odd", 6, 1367, 2},
};

// The fixture already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class BmpRoundTrip : public BmpFiles, public testing::WithParamInterface<BmpCase> {};

// Writes a pattern in each format and a PPM of the colours the pattern
// stands for; ImageMagick must find no differing pixel between the two.
TEST_P(BmpRoundTrip, ImageMagickReadsWhatWasDrawn)
{
    const BmpCase& c = GetParam();
    BitmapPtr b = make(c.width, c.height, c.format);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.width) * c.height * 3);
    // Narrow channels are widened by repeating their top bits, so both ends are exact: 5-bit 31
    // gives 255 and 16 gives 132, and 4-bit 15 gives 15 * 17 = 255.
    auto widen = [](unsigned v, int bits) {
        return bits == 5 ? (v << 3 | v >> 2) : bits == 6 ? (v << 2 | v >> 4) : v * 17;
    };
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const unsigned s = static_cast<unsigned>(x * 7 + y * 13), t = static_cast<unsigned>(x * 3 + y * 29 + 5);
            unsigned r, g, bl, v;
            // Each case must pack v from the narrow channels before widening them, because r, g
            // and bl are then reused for the 8-bit colours that go into the PPM.
            switch (c.format) {
            case 0:
                v = (s * 11 + t) & 255;
                r = g = bl = v;
                break;
            case 1:
                r = s & 15, g = t & 15, bl = (s + t) & 15;
                v = r << 8 | g << 4 | bl;
                r = widen(r, 4), g = widen(g, 4), bl = widen(bl, 4);
                break;
            case 3:
                r = s & 31, g = t & 31, bl = (s ^ t) & 31;
                // This layout has red in the low bits and blue at the top, the reverse of the
                // other 5-bit formats.
                v = bl << 10 | g << 5 | r;
                r = widen(r, 5), g = widen(g, 5), bl = widen(bl, 5);
                break;
            case 7:
                r = s & 31, g = t & 31, bl = (s ^ t) & 31;
                // Bit 15 is set in each pixel, and the file must still show the plain colours.
                v = 0x8000 | r << 10 | g << 5 | bl;
                r = widen(r, 5), g = widen(g, 5), bl = widen(bl, 5);
                break;
            case 6:
                r = s & 255, g = t & 255, bl = (s * t) & 255;
                v = r | g << 8 | bl << 16 | 0x7Fu << 24;
                break;
            default:
                r = s & 31, g = t & 63, bl = (s ^ t) & 31;
                v = r << 11 | g << 5 | bl;
                r = widen(r, 5), g = widen(g, 6), bl = widen(bl, 5);
                break;
            }
            // Stored row y is the picture's row y from the top.
            setPixel(b.get(), x, y, v);
            std::uint8_t* o = &rgb[(static_cast<std::size_t>(y) * c.width + x) * 3];
            o[0] = static_cast<std::uint8_t>(r), o[1] = static_cast<std::uint8_t>(g),
            o[2] = static_cast<std::uint8_t>(bl);
        }
    }
    const std::string bmp = path("out.bmp"), ppm = path("want.ppm");
    ASSERT_EQ(GfxBitmap_writeBmp(nullptr, b.get(), bmp.c_str()), 0u);
    // For the 7 x 5 case a row is 21 bytes rounded up to 24, so the file has 54 + 24 * 5 = 174
    // bytes.
    EXPECT_EQ(read(bmp).size(), 54 + ((3u * c.width + 3) & ~3u) * c.height);
    {
        // The inner scope closes the stream, which flushes the file before the external tool opens
        // it.
        std::ofstream f(ppm, std::ios::binary);
        f << "P6\n" << c.width << " " << c.height << "\n255\n";
        f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    // The helper returns -1 if the tool cannot run, so an installation without ImageMagick fails
    // here instead of passing unnoticed.
    EXPECT_EQ(differingPixels(bmp, ppm), 0);
    // The comparison itself sees a single wrong pixel.
    rgb[rgb.size() - 2] ^= 0x80;
    {
        std::ofstream f(ppm, std::ios::binary | std::ios::trunc);
        f << "P6\n" << c.width << " " << c.height << "\n255\n";
        f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    EXPECT_EQ(differingPixels(bmp, ppm), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, BmpRoundTrip, testing::ValuesIn(kBmpCases),
                         [](const testing::TestParamInfo<BmpCase>& i) { return std::string(i.param.id); });

}  // namespace
