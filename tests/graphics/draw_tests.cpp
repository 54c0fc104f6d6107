// Surfaces and Gfx_draw: fills, clipping, sources and callbacks, filters,
// the rasteriser's sampling rules, masks, span lists, hit tests and hostile
// geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "tests/graphics/draw_fixture.h"
#include "tests/support/guards.h"

namespace {

// ---------------------------------------------------------------------------
// Surfaces

TEST(Surface, FillsByFormat)
{
    // The shared canvas is fixed to rgb565, so this test builds its surfaces over vectors of its
    // own. The first shows that an rgba32 surface can be created although no fill exists for it:
    // the refusal comes from the fill call and not from the creation.
    EngineContext ctx;
    std::vector<std::uint8_t> px(64 * 4, 0x11);
    GfxSurface* s = nullptr;
    ASSERT_EQ(GfxSurface_create(&ctx, &s, 8, 8, PixelFormat_rgba32, 96, px.data(), 0), 0u);
    EXPECT_EQ(GfxSurface_fillColour(s, 0xFF00FF00u), static_cast<ErrorNumber>(Err_gfxNoBlitter));
    GfxSurface_destroy(s);

    // Format 0 with value kind 0: every byte of every stored row, padding too.
    std::vector<std::uint8_t> a(8 * 3, 0);
    // Five one-byte pixels take a stride of 8, so three rows need 24 bytes, of which 9 are
    // padding. The buffer is sized by the stride; 5 x 3 bytes would be too small for a fill that
    // writes whole stored rows.
    ASSERT_EQ(GfxSurface_create(&ctx, &s, 5, 3, PixelFormat_alpha8, 96, a.data(), 0), 0u);
    EXPECT_EQ(s->stride, 8u);
    // A raw alpha8 value keeps only its low byte: 0x1A7 is stored as 0xA7.
    EXPECT_EQ(GfxSurface_fill(s, 0, 0x1A7), 0u);
    for (std::uint8_t b : a)
        EXPECT_EQ(b, 0xA7);
    GfxSurface_destroy(s);

    // Format 4 takes only a GfxColour value (kind 6), not a raw pixel.
    std::vector<std::uint16_t> p(4 * 4, 0);
    // Four 2-byte pixels make rows of 8 bytes without padding, so the loop below can check the
    // vector as 16 plain pixels.
    ASSERT_EQ(GfxSurface_create(&ctx, &s, 4, 4, PixelFormat_rgb565, 96, p.data(), 0), 0u);
    EXPECT_EQ(GfxSurface_fill(s, PixelFormat_rgb565, 0xF800), static_cast<ErrorNumber>(Err_gfxNoBlitter));
    EXPECT_EQ(GfxSurface_fillColour(s, GfxColour_make(255, 0, 0)), 0u);
    for (std::uint16_t v : p)
        EXPECT_EQ(v, 0xF800);
    GfxSurface_destroy(s);
    // Destroying a null surface is allowed. The fixture's destructor relies on this when creation
    // of its surface has failed.
    GfxSurface_destroy(nullptr);
}

// Two ways of handing pixels to a surface without copying them: through a bitmap with its own
// stride, and through a pointer to the pixel pointer. The vectors own the memory in both cases and
// have to outlive the surface.
TEST(Surface, KeepsABitmapsStrideAndIndirectPixels)
{
    EngineContext ctx;
    // 320 pixels of 2 bytes need 640 bytes; the 644 given here adds 4 bytes of padding to a row. A
    // surface that worked out its stride from the width would get 640, and its second row would
    // start 4 bytes too early.
    std::vector<std::uint8_t> px(644 * 2);
    GfxBitmap* b = nullptr;
    ASSERT_EQ(GfxBitmap_wrap(&b, 320, 2, PixelFormat_rgb565, 96, px.data(), 644), 0u);
    GfxSurface* s = nullptr;
    ASSERT_EQ(GfxSurface_createForBitmap(&ctx, &s, b), 0u);
    EXPECT_EQ(s->stride, 644u);
    ASSERT_EQ(GfxSurface_fillColour(s, 0), 0u);
    // The surface goes first because it draws into the bitmap's pixels; the fixture tears down in
    // the same order.
    GfxSurface_destroy(s);
    GfxBitmap_release(b);

    std::vector<std::uint16_t> p(2 * 2, 0);
    // With the indirect flag the pixel argument is the address of a pointer, so the surface has to
    // follow it once more to reach p. Taken as a plain pixel address, the fill would overwrite the
    // pointer variable itself.
    void* indirect = p.data();
    ASSERT_EQ(GfxSurface_create(&ctx, &s, 2, 2, PixelFormat_rgb565, 96, &indirect, GfxSurface_indirectPixels), 0u);
    ASSERT_EQ(GfxSurface_fillColour(s, 0xFFFFFFFFu), 0u);
    // Index 3 is the last of the 2 x 2 pixels, so the fill has reached the end of the second row.
    EXPECT_EQ(p[3], 0xFFFF);
    GfxSurface_destroy(s);
}

TEST(Surface, WorkBuffersGrowByDoubling)
{
    Canvas c(4, 4);
    // The smallest buffer is 1024 bytes, which a request for 10 already gets. A request for 3000
    // doubles that twice, 1024 to 2048 to 4096, and the later request for 100 leaves the size
    // alone: the buffer doesn't shrink.
    EXPECT_NE(GfxSurface_filterBuffer(c.surface, 10), nullptr);
    EXPECT_EQ(c.surface->filterBufferSize, 1024u);
    EXPECT_NE(GfxSurface_filterBuffer(c.surface, 3000), nullptr);
    EXPECT_EQ(c.surface->filterBufferSize, 4096u);
    EXPECT_NE(GfxSurface_filterBuffer(c.surface, 100), nullptr);
    EXPECT_EQ(c.surface->filterBufferSize, 4096u);
    GfxSurface_freeMask(c.surface);
    EXPECT_EQ(c.surface->rasterBufferSize, 0u);
}

TEST(Surface, DefaultToneRamp)
{
    // The ramp jumps by 32 at both ends, 0 to 32 and 223 to 255, and rises slowly between them.
    // Zero coverage thus stays zero and full coverage stays full, and the fixed point at 128 is
    // what the half-covered pixel test further down depends on.
    const std::uint8_t* r = Gfx_defaultToneRamp();
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 32);
    EXPECT_EQ(r[128], 128);
    EXPECT_EQ(r[254], 223);
    EXPECT_EQ(r[255], 255);
    // The loop leaves out the two jumps, at 1 and at 255. Going from 32 to 223 is a rise of 191
    // over 253 steps, so with steps of 0 or 1 some neighbouring entries must be equal.
    for (int i = 2; i < 255; ++i) {
        EXPECT_GE(r[i] - r[i - 1], 0) << i;
        EXPECT_LE(r[i] - r[i - 1], 1) << i;
    }
}

// ---------------------------------------------------------------------------
// Rectangles, clipping and sources

struct ClipCase {
    // Becomes part of the test's name through the generator lambda below, so it may hold only
    // letters and digits and must be unique in the list.
    const char* id;
    GfxRect clip;
    // Draw origin in surface pixels, handed to the draw along with the clip.
    int ox, oy;
    GfxRect painted;  // expected painted area in surface pixels
};
class RectangleClip : public ::testing::TestWithParam<ClipCase> {};
TEST_P(RectangleClip, PaintsExactlyTheClippedArea)
{
    const ClipCase& k = GetParam();
    Canvas c(16, 12);
    // The colour call sets a constant source and its opacity; the shape is chosen separately
    // through kind. A rectangle has no geometry of its own, so the clip alone decides what is
    // painted.
    GfxDrawState_setColour(c.surface->drawState, GfxColour_make(0, 0, 0), 255);
    c.surface->drawState->kind = GfxDraw_rectangle;
    ASSERT_EQ(c.draw(&k.clip, k.ox, k.oy), 0u);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // Rectangles are half-open: x1 and y1 lie just outside. {2, 3, 5, 7} paints columns 2
            // to 4 and rows 3 to 6, 12 pixels, and the all-zero rectangle matches no pixel, which
            // is how the cases say that nothing is painted.
            const bool in = x >= k.painted.x0 && x < k.painted.x1 && y >= k.painted.y0 && y < k.painted.y1;
            EXPECT_EQ(c.at(x, y), in ? kBlack : kWhite) << x << "," << y;
        }
}
// In the extremes case the width INT_MAX - INT_MIN doesn't fit in an int, so the clip has to be
// cut to the surface before its size is worked out. The inverted case must count as empty and not
// be swapped into a valid rectangle.
INSTANTIATE_TEST_SUITE_P(Cases, RectangleClip,
                         ::testing::Values(ClipCase{"inside", {2, 3, 5, 7}, 0, 0, {2, 3, 5, 7}},
                                           ClipCase{"overhangsEverySide", {-5, -9, 40, 30}, 0, 0, {0, 0, 16, 12}},
                                           ClipCase{"empty", {4, 4, 4, 9}, 0, 0, {0, 0, 0, 0}},
                                           ClipCase{"inverted", {9, 9, 3, 3}, 0, 0, {0, 0, 0, 0}},
                                           ClipCase{"whollyOutside", {20, 0, 30, 5}, 0, 0, {0, 0, 0, 0}},
                                           ClipCase{"extremes", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0,
                                                    {0, 0, 16, 12}},
                                           ClipCase{"lastPixel", {15, 11, 16, 12}, 0, 0, {15, 11, 16, 12}}),
                         [](const auto& tc) { return std::string(tc.param.id); });

// Shared between a test and its two callbacks: the test sets beginResult and bitmap to steer the
// begin callback, and reads the counters and clipSeen afterwards. The bitmap is only borrowed, so
// the test that made it releases it.
struct CallbackLog {
    int begins = 0, ends = 0;
    ErrorNumber beginResult = 0;
    GfxBitmap* bitmap = nullptr;
    GfxRect clipSeen{};
};
ErrorNumber logBegin(void* user, std::int32_t, std::int32_t, GfxSurface*, GfxRect* clip, GfxBitmap** out)
{
    auto* log = static_cast<CallbackLog*>(user);
    ++log->begins;
    // The clip is copied because the pointer belongs to the caller; the test reads the copy once
    // the draw has returned.
    log->clipSeen = *clip;
    *out = log->bitmap;
    return log->beginResult;
}
void logEnd(void* user, GfxBitmap*)
{
    ++static_cast<CallbackLog*>(user)->ends;
}

// Opacity 0 ends the draw before either callback runs. This differs from an empty clip, where the
// end callback still runs, as the next test shows.
TEST(Draw, ZeroOpacityReturnsAtOnce)
{
    Canvas c(8, 8);
    CallbackLog log;
    GfxDrawState* st = c.surface->drawState;
    st->kind = GfxDraw_rectangle;
    st->colourKind = GfxSource_callback;
    st->colourBegin = logBegin;
    st->colourEnd = logEnd;
    st->colourData = &log;
    // Set last and directly, because the colour helper that normally sets the opacity would also
    // replace the callback source.
    st->opacity = 0;
    EXPECT_EQ(c.draw(), 0u);
    EXPECT_EQ(log.begins + log.ends, 0);
    EXPECT_EQ(c.count(kWhite), 64);
}

// The end callback runs once per draw, even when begin was skipped or failed. A callback pair must
// therefore cope with an end that had no begin. The counters are never reset, so the expected
// numbers add up over the three draws.
TEST(Draw, CallbackEndsRunWhateverHappens)
{
    Canvas c(8, 8);
    GfxBitmap* src = nullptr;
    ASSERT_EQ(GfxBitmap_create(&src, 8, 8, PixelFormat_rgb565, 96), 0u);
    CallbackLog log;
    log.bitmap = src;
    GfxDrawState* st = c.surface->drawState;
    st->kind = GfxDraw_rectangle;
    st->colourKind = GfxSource_callback;
    st->colourBegin = logBegin;
    st->colourEnd = logEnd;
    st->colourData = &log;
    st->opacity = 255;

    const GfxRect empty = {3, 3, 3, 3};
    // An empty clip leaves nothing to ask the source for: begin is skipped, end still runs, and
    // the draw succeeds.
    EXPECT_EQ(c.draw(&empty), 0u);
    EXPECT_EQ(log.begins, 0);
    EXPECT_EQ(log.ends, 1);

    // An arbitrary number that the draw must return unchanged, not turn into an error of its own.
    log.beginResult = 77;
    EXPECT_EQ(c.draw(), 77u);
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 2);

    // The callback's bitmap (black) serves over the clip.
    log.beginResult = 0;
    // Three columns by two rows, hence the 6 black pixels counted below, although the source
    // bitmap covers all 8 x 8. The begin callback sees this same clip.
    const GfxRect clip = {2, 2, 5, 4};
    EXPECT_EQ(c.draw(&clip), 0u);
    EXPECT_EQ(log.ends, 3);
    EXPECT_EQ(log.clipSeen.x0, 2);
    EXPECT_EQ(log.clipSeen.y1, 4);
    EXPECT_EQ(c.count(kBlack), 6);
    GfxBitmap_release(src);
}

// The bitmap's position is added to the draw's origin, and only its own area is painted, even
// where the clip is larger.
TEST(Draw, BitmapSourceCopiesIntoTheClipOnly)
{
    Canvas c(10, 10);
    GfxBitmap* src = nullptr;
    ASSERT_EQ(GfxBitmap_create(&src, 4, 3, PixelFormat_rgb565, 96), 0u);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 4; ++x) {
            // Gives the 12 pixels distinct values, none of them white, so that a swapped row or
            // column shows. Row 0, column 0 holds 0x0001 and row 2, column 0 holds 0x0201.
            const std::uint16_t v = static_cast<std::uint16_t>(0x100 * row + x + 1);
            std::memcpy(src->pixels + row * src->stride + 2 * x, &v, 2);
        }
    GfxDrawState* st = c.surface->drawState;
    st->kind = GfxDraw_rectangle;
    st->colourKind = GfxSource_bitmap;
    st->colourBitmap = src;
    st->colourX = 2;
    st->colourY = 1;
    st->opacity = 255;
    ASSERT_EQ(c.draw(nullptr, 1, 1), 0u);  // lower-left at (3, 2)
    // Rows are stored from the top down while at() counts y upward. With the lower edge at y = 2
    // and three rows, stored row 0 lands at y = 4 and stored row 2 at y = 2.
    EXPECT_EQ(c.at(3, 4), 0x0001);           // top stored row at the top
    EXPECT_EQ(c.at(6, 4), 0x0004);
    EXPECT_EQ(c.at(3, 2), 0x0201);
    EXPECT_EQ(c.count(kWhite), 100 - 12);

    // Wholly outside the clip: nothing.
    Canvas d(10, 10);
    *d.surface->drawState = *st;
    // The copied state points to the same bitmap, so src can't be released until this second draw
    // is done. Column 20 lies past the right edge of the 10-pixel canvas.
    d.surface->drawState->colourX = 20;
    ASSERT_EQ(d.draw(), 0u);
    EXPECT_EQ(d.count(kWhite), 100);
    GfxBitmap_release(src);
}

// The draw state remembers the blitter it used last. Here the source changes by plain assignment
// to its fields, with no call that could reset that memory, so the draw itself has to notice the
// change and choose again.
TEST(Draw, CachedBlitterFollowsTheSources)
{
    Canvas c(4, 4);
    GfxDrawState* st = c.surface->drawState;
    st->kind = GfxDraw_rectangle;
    GfxDrawState_setColour(st, GfxColour_make(0, 0, 0), 255);
    ASSERT_EQ(c.draw(), 0u);
    EXPECT_EQ(st->blitter, Gfx_blitColourConst);
    GfxBitmap* src = nullptr;
    ASSERT_EQ(GfxBitmap_create(&src, 4, 4, PixelFormat_rgb565, 96), 0u);
    // Both bytes of a pixel are the same, so the expected 0x5A5A doesn't depend on byte order.
    std::memset(src->pixels, 0x5A, src->stride * 4u);
    st->colourKind = GfxSource_bitmap;
    st->colourBitmap = src;
    ASSERT_EQ(c.draw(), 0u);
    EXPECT_EQ(st->blitter, Gfx_blitBitmapConst);
    EXPECT_EQ(c.at(3, 3), 0x5A5A);
    GfxBitmap_release(src);
}

TEST(Draw, NoBlitterForOtherSurfacesOrColourFormats)
{
    EngineContext ctx;
    std::vector<std::uint32_t> px(16);
    GfxSurface* s = nullptr;
    // The surface is created without complaint; the draw is what reports that no blitter serves
    // rgba32.
    ASSERT_EQ(GfxSurface_create(&ctx, &s, 4, 4, PixelFormat_rgba32, 96, px.data(), 0), 0u);
    GfxDrawState_setColour(s->drawState, 0, 255);
    const RenderTarget t = {s, nullptr, 0, 0};
    EXPECT_EQ(Gfx_draw(s->drawState, nullptr, nullptr, &t), static_cast<ErrorNumber>(Err_gfxNoBlitter));
    GfxSurface_destroy(s);
}

// ---------------------------------------------------------------------------
// Filters

TEST(Filters, AlphaScaleAndGreyOnConstantsAndRows)
{
    Canvas c(4, 4);
    GfxDrawState* st = c.surface->drawState;
    st->kind = GfxDraw_rectangle;
    GfxDrawState_setColour(st, GfxColour_make(0, 0, 0), 255);
    // The factor is in 1/256 steps, so 128 means one half.
    const std::int16_t half[2] = {128, 0};
    GfxFilterNode* alpha = GfxFilterNode_create(Gfx_alphaScaleFilter, half, nullptr);
    ASSERT_NE(alpha, nullptr);
    const RenderTarget t = {c.surface, nullptr, 0, 0};
    // The third argument is the filter chain for opacity and the second the one for colour. The
    // draw leaves the chain to its caller, so the same chain can serve several draws and is freed
    // here afterwards.
    ASSERT_EQ(Gfx_draw(st, nullptr, alpha, &t), 0u);
    EXPECT_EQ(c.at(0, 0), Gfx_blend565(0xFFFF, 0, 15));  // opacity 255 x 128 / 256 = 127: weight 15
    GfxFilterNode_freeChain(alpha);

    // Grey of pure red: (77 x 255) >> 8 = 76 in every channel.
    GfxFilterNode* grey = GfxFilterNode_create(Gfx_greyFilter, nullptr, nullptr);
    GfxDrawState_setColour(st, GfxColour_make(255, 0, 0), 255);
    ASSERT_EQ(Gfx_draw(st, grey, nullptr, &t), 0u);
    // 77 x 255 is 19635, and the shift drops the fraction of 76.7. Going through the surface
    // format's own converter gives the expected pixel the same rounding to 5 and 6 bits as the
    // drawn one.
    EXPECT_EQ(c.at(1, 1), PixelFormat_colourConverter(4)(GfxColour_make(76, 76, 76)));

    // Rows of a bitmap source through two steps (the second in place).
    GfxBitmap* src = nullptr;
    ASSERT_EQ(GfxBitmap_create(&src, 4, 4, PixelFormat_rgb565, 96), 0u);
    for (int i = 0; i < 16; ++i)
        reinterpret_cast<std::uint16_t*>(src->pixels)[i] = 0xF800;
    st->colourKind = GfxSource_bitmap;
    st->colourBitmap = src;
    st->colourX = st->colourY = 0;
    // The inner node becomes the next of the outer one, so a single free of the chain's head
    // releases both.
    GfxFilterNode* two = GfxFilterNode_create(Gfx_greyFilter, nullptr, GfxFilterNode_create(Gfx_greyFilter, nullptr, nullptr));
    ASSERT_EQ(Gfx_draw(st, two, nullptr, &t), 0u);
    const std::uint16_t g = c.at(2, 3);
    // Only red and blue are compared, since both have 5 bits; green has 6 and would need scaling
    // first.
    EXPECT_EQ(g >> 11, (g & 31));
    EXPECT_NE(g, 0xF800);
    EXPECT_EQ(reinterpret_cast<std::uint16_t*>(src->pixels)[0], 0xF800);  // the source stays
    GfxFilterNode_freeChain(two);

    // Refused inputs: 274, and the draw passes it up.
    GfxFilterStep step;
    // The opacity filter turns down rgb565 input, and the grey filter below turns down rgba32.
    // Calling them directly checks the refusal without a draw around it.
    EXPECT_EQ(Gfx_alphaScaleFilter(0, PixelFormat_rgb565, 4, 4, 0, half, &step),
              static_cast<ErrorNumber>(Err_gfxFilterRefused));
    EXPECT_EQ(Gfx_greyFilter(2, PixelFormat_rgba32, 4, 4, 0, nullptr, &step),
              static_cast<ErrorNumber>(Err_gfxFilterRefused));
    alpha = GfxFilterNode_create(Gfx_alphaScaleFilter, half, nullptr);
    // The same grey chain is passed for colour and for opacity. It accepts the colour but refuses
    // the opacity, and the draw returns that error as it is. Being one chain, it is freed once.
    EXPECT_EQ(Gfx_draw(st, grey, grey, &t), static_cast<ErrorNumber>(Err_gfxFilterRefused));
    GfxFilterNode_freeChain(alpha);
    GfxFilterNode_freeChain(grey);
    GfxBitmap_release(src);
}

TEST(Filters, TallSourcesRunInStripsOfTheFilterBuffer)
{
    // 600 rows of 8-byte filter rows do not fit the 1024-byte buffer: the
    // operation runs in strips and every row is drawn once, through a path
    // shape whose sweep follows the strips.
    Canvas c(4, 600);
    GfxBitmap* src = nullptr;
    ASSERT_EQ(GfxBitmap_create(&src, 4, 600, PixelFormat_rgb565, 96), 0u);
    // Neither red nor blue has equal red and blue parts, so a pixel that got past the grey filter
    // fails the comparison below.
    for (int i = 0; i < 4 * 600; ++i)
        reinterpret_cast<std::uint16_t*>(src->pixels)[i] = static_cast<std::uint16_t>(i & 1 ? 0x001F : 0xF800);
    GfxDrawState* st = c.surface->drawState;
    PathPtr p = newPath();
    addRect(p.get(), 0, 0, 4, 600);
    GfxDrawState_setPath(st, p.get(), 2, nullptr, 0, nullptr);
    st->colourKind = GfxSource_bitmap;
    st->colourBitmap = src;
    // No colour helper is called in this test, so the constant opacity has to be set by hand here.
    st->alphaKind = GfxSource_constant;
    st->opacity = 255;
    GfxFilterNode* grey = GfxFilterNode_create(Gfx_greyFilter, nullptr, nullptr);
    const RenderTarget t = {c.surface, nullptr, 0, 0};
    ASSERT_EQ(Gfx_draw(st, grey, nullptr, &t), 0u);
    // All rows at once would take 600 x 8 = 4800 bytes. A buffer smaller than that proves that the
    // work was split, without fixing the size of a strip.
    EXPECT_LT(c.surface->filterBufferSize, 600u * 8u);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint16_t v = c.at(x, y);
            ASSERT_EQ(v >> 11, v & 31) << x << "," << y;
            // White also has equal red and blue, so the check above would pass on a row that was
            // skipped. This one catches such a row.
            ASSERT_NE(v, kWhite) << x << "," << y;
        }
    GfxFilterNode_freeChain(grey);
    GfxBitmap_release(src);
}

// ---------------------------------------------------------------------------
// Rasteriser sampling

void fillPath(Canvas& c, GfxPath* p, int level, int rule = 0, GfxColour colour = GfxColour_make(0, 0, 0))
{
    // The state refers to the path and doesn't copy it, so p must stay alive until the draw
    // returns. An ASSERT that fails in here leaves only this helper; the calling test goes on.
    GfxDrawState_setPath(c.surface->drawState, p, level, nullptr, rule, nullptr);
    GfxDrawState_setColour(c.surface->drawState, colour, 255);
    ASSERT_EQ(c.draw(), 0u);
}

TEST(Raster, Level0SamplesPixelCentres)
{
    Canvas c(5, 5);
    PathPtr p = newPath();
    // Both edges run exactly through pixel centres, 0.5 and 2.5. Pixel 0 stays white and pixel 2
    // turns black, so a centre on the lower or left edge is outside and one on the upper or right
    // edge is inside. Touching shapes therefore don't both claim such a pixel.
    addRect(p.get(), 0.5, 0.5, 2.5, 2.5);
    fillPath(c, p.get(), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(c.at(x, y), (x >= 1 && x <= 2 && y >= 1 && y <= 2) ? kBlack : kWhite) << x << "," << y;
}

TEST(Raster, HalfCoveredPixelAtLevel3)
{
    // Runs with the linear ramp and with the default one. Both must give the same picture, because
    // the only partial coverage here is 128, which the default ramp maps to itself.
    for (bool linear : {true, false}) {
        Canvas c(4, 3, GfxColour_make(255, 255, 255), linear);
        PathPtr p = newPath();
        addRect(p.get(), 1, 0, 2.5, 3);
        fillPath(c, p.get(), 3);
        EXPECT_EQ(c.at(1, 1), kBlack);
        // Black at half weight over white leaves 15 of 31 in red and blue and 31 of 63 in green,
        // which packs to 0x7BEF.
        EXPECT_EQ(c.at(2, 1), 0x7BEF);  // 32 of 64 samples: 128, the ramp keeps 128
        EXPECT_EQ(c.at(3, 1), kWhite);
    }
}

TEST(Raster, ToneRampShapesPartialCoverage)
{
    // A quarter pixel at level 2: 4 of 16 samples, coverage 64.
    Canvas lin(2, 2, GfxColour_make(255, 255, 255), true), ramp(2, 2, GfxColour_make(255, 255, 255), false);
    // The ramp belongs to the engine context, and each canvas has its own, so the two settings
    // don't affect one another.
    for (Canvas* c : {&lin, &ramp}) {
        PathPtr p = newPath();
        addRect(p.get(), 0, 0, 0.5, 0.5);
        fillPath(*c, p.get(), 2);
    }
    EXPECT_EQ(lin.at(0, 0), Gfx_blend565(0xFFFF, 0, Gfx_weightOf(64)));
    EXPECT_EQ(ramp.at(0, 0), Gfx_blend565(0xFFFF, 0, Gfx_weightOf(Gfx_defaultToneRamp()[64])));
}

TEST(Raster, FillRulesOnOverlapsAndCounterWoundHoles)
{
    // Both rectangles wind the same way, so their overlap from (4, 4) to (7, 7) has winding 2.
    // Rule 0 fills whatever isn't zero and paints it; rule 1 fills odd counts and leaves it white.
    for (int rule : {0, 1}) {
        Canvas c(12, 12);
        PathPtr p = newPath();
        addRect(p.get(), 1, 1, 7, 7);
        addRect(p.get(), 4, 4, 10, 10);
        fillPath(c, p.get(), 2, rule);
        EXPECT_EQ(c.at(2, 2), kBlack);
        EXPECT_EQ(c.at(8, 8), kBlack);
        EXPECT_EQ(c.at(5, 5), rule == 0 ? kBlack : kWhite) << rule;
    }
    Canvas c(12, 12);
    PathPtr p = newPath();
    addRect(p.get(), 1, 1, 11, 11);
    // The inner square winds against the outer one, so the counts cancel to 0 and rule 0 leaves a
    // hole. If it ran the same way, the count would be 2 and the square would be filled.
    ASSERT_EQ(GfxPath_moveTo(p.get(), 4 * 16, 4 * 16), 0u);  // clockwise inner square
    ASSERT_EQ(GfxPath_lineTo(p.get(), 4 * 16, 8 * 16), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 8 * 16, 8 * 16), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 8 * 16, 4 * 16), 0u);
    ASSERT_EQ(GfxPath_close(p.get()), 0u);
    fillPath(c, p.get(), 2, 0);
    EXPECT_EQ(c.at(5, 5), kWhite);
    EXPECT_EQ(c.at(2, 5), kBlack);
}

TEST(Raster, EveryLevelCoversAWholePixelRectangleExactly)
{
    for (int level = 0; level <= 3; ++level) {
        Canvas c(20, 20);
        PathPtr p = newPath();
        addRect(p.get(), 3, 4, 15, 17);
        fillPath(c, p.get(), level);
        // 156 black and 244 white pixels add up to all 400, which rules out any grey pixel along
        // the edges at any level.
        EXPECT_EQ(c.count(kBlack), 12 * 13) << level;
        EXPECT_EQ(c.count(kWhite), 400 - 12 * 13) << level;
    }
}

TEST(Raster, RowsWithManySpansMatchRowsWithFew)
{
    // 300 bars in one row band (more stretches than the sweep tracks one
    // by one) and the same bars drawn one path each.
    Canvas many(620, 6), few(620, 6);
    // Bar i covers three quarters of pixel 2i and three quarters of pixel 2i + 1, so no two bars
    // share a pixel. That matters for the comparison: a pixel blended twice in separate draws
    // would differ from one blended once with the summed coverage.
    PathPtr comb = newPath();
    for (int i = 0; i < 300; ++i)
        addRect(comb.get(), 2 * i + 0.25, 1.5, 2 * i + 1.75, 4);
    fillPath(many, comb.get(), 2);
    for (int i = 0; i < 300; ++i) {
        PathPtr bar = newPath();
        addRect(bar.get(), 2 * i + 0.25, 1.5, 2 * i + 1.75, 4);
        fillPath(few, bar.get(), 2);
    }
    EXPECT_EQ(std::memcmp(many.bitmap->pixels, few.bitmap->pixels, many.bitmap->stride * 6u), 0);
    EXPECT_EQ(many.at(300, 2), few.at(300, 2));
    // Equal pictures could also both be blank; this shows that something was drawn.
    EXPECT_NE(many.at(300, 2), kWhite);
}

TEST(Raster, OpenSubpathsCloseAndOriginOffsets)
{
    Canvas c(10, 10);
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0, 0), 0u);  // an open triangle
    ASSERT_EQ(GfxPath_lineTo(p.get(), 4 * 16, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 4 * 16, 4 * 16), 0u);
    GfxDrawState_setPath(c.surface->drawState, p.get(), 2, nullptr, 0, nullptr);
    GfxDrawState_setColour(c.surface->drawState, 0, 255);
    // The origin is in whole pixels and moves the triangle's corners to (5, 5), (9, 5) and (9, 9).
    // Its missing third side is the diagonal back to the start: (8, 5) lies below it and (6, 8)
    // above.
    ASSERT_EQ(c.draw(nullptr, 5, 5), 0u);
    EXPECT_EQ(c.at(8, 5), kBlack);
    EXPECT_EQ(c.at(6, 8), kWhite);
    EXPECT_EQ(c.at(3, 3), kWhite);
}

TEST(Raster, TransformsScaleAndRotateFills)
{
    Canvas c(40, 40);
    PathPtr p = newPath();
    addRect(p.get(), 0, 0, 10, 10);
    // The translation applies after the scaling: the 10-pixel square grows to 20 and then moves by
    // 5, covering 5 to 25 and so 400 pixels. Moved first, it would start at 10 instead.
    GfxTransform m = {2 * Fixed_one, 0, 0, 2 * Fixed_one, 5 * 16, 5 * 16};  // translation in path units
    GfxDrawState_setPath(c.surface->drawState, p.get(), 2, &m, 0, nullptr);
    GfxDrawState_setColour(c.surface->drawState, 0, 255);
    ASSERT_EQ(c.draw(), 0u);
    EXPECT_EQ(c.count(kBlack), 400);
    EXPECT_EQ(c.at(5, 5), kBlack);
    EXPECT_EQ(c.at(24, 24), kBlack);
    EXPECT_EQ(c.at(25, 25), kWhite);
}

// ---------------------------------------------------------------------------
// Masks and span lists

using MaskPtr = TestOwned<GfxMask, GfxMask_free>;

// One shape drawn three ways, directly, through a mask and through a packed copy of that mask, has
// to give the same bytes. The odd sixteenths in its corners make slanted, partly covered edges,
// where a difference in sampling would show.
TEST(Masks, DrawLikeTheirPathAndPackIntoOneBlock)
{
    Canvas direct(40, 30), viaMask(40, 30), viaPacked(40, 30);
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 3 * 16, 2 * 16 + 5), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 35 * 16 + 7, 9 * 16), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 12 * 16, 27 * 16 + 3), 0u);
    ASSERT_EQ(GfxPath_close(p.get()), 0u);
    addRect(p.get(), 20, 20, 38, 22.5);
    fillPath(direct, p.get(), 3);

    // The geometry asks for level 1 while the direct draw used level 3, yet the pictures are
    // compared byte for byte. The mask's coverage is therefore as fine as level 3, whatever level
    // is given here.
    GfxPathGeometry g = {p.get(), 1, nullptr, 0, {}};
    GfxMask* raw = nullptr;
    ASSERT_EQ(GfxMask_createFromPath(&raw, &g, viaMask.surface), 0u);
    MaskPtr mask(raw);
    // The lower-left corner (3, 2 5/16) is rounded down to whole pixels. On the right the
    // rectangle ends at 38, and that column counts too: 3 to 38 makes 36 columns.
    EXPECT_EQ(mask->x, 3);
    EXPECT_EQ(mask->y, 2);
    EXPECT_EQ(mask->width, 36);
    EXPECT_EQ(mask->rowsSize, 4u * mask->height);
    GfxDrawState* st = viaMask.surface->drawState;
    GfxDrawState_setColour(st, 0, 255);
    st->kind = GfxDraw_mask;
    st->mask = {mask.get(), 96, 0, 0};
    ASSERT_EQ(viaMask.draw(), 0u);
    EXPECT_EQ(std::memcmp(direct.bitmap->pixels, viaMask.bitmap->pixels, 40 * 30 * 2), 0);

    // A vector of 64-bit words gives the block 8-byte alignment, and the size in bytes is rounded
    // up to whole words: 17 bytes would take 3 words.
    std::vector<std::uint64_t> block((GfxMask_packedSize(mask.get()) + 7) / 8);
    // The packed mask lives inside block, which owns the memory. It therefore gets no MaskPtr, and
    // block must outlive the last draw that uses it.
    GfxMask* packed = GfxMask_packInto(block.data(), mask.get());
    GfxDrawState* ps = viaPacked.surface->drawState;
    *ps = *st;
    ps->mask.mask = packed;
    ASSERT_EQ(viaPacked.draw(), 0u);
    EXPECT_EQ(std::memcmp(direct.bitmap->pixels, viaPacked.bitmap->pixels, 40 * 30 * 2), 0);

    // Positions in other units: 2 inches at 96 dpi is 192 pixels; half an
    // inch is 48 pixels.
    Canvas far(60, 60);
    GfxDrawState* fs = far.surface->drawState;
    *fs = *st;
    // The second field is the number of position units per inch. Position 1 at 2 units per inch is
    // 1 x 96 / 2 = 48 pixels; the mask itself keeps its size.
    fs->mask = {mask.get(), 2, 1, 0};
    ASSERT_EQ(far.draw(), 0u);
    // The mask starts 3 columns in from its position, so column 50 is still blank while column 53
    // lies well inside the triangle.
    EXPECT_EQ(far.at(48 + 2, 5), kWhite);
    EXPECT_EQ(far.at(48 + 5, 5), kBlack);
}

TEST(Masks, RunCodingOfARectangleAndErrors)
{
    Canvas c(20, 10);
    PathPtr p = newPath();
    addRect(p.get(), 2, 1, 12, 4.5);  // 10 wide; rows 1-3 full, row 4 half
    GfxPathGeometry g = {p.get(), 3, nullptr, 0, {}};
    GfxMask* raw = nullptr;
    ASSERT_EQ(GfxMask_createFromPath(&raw, &g, c.surface), 0u);
    MaskPtr m(raw);
    // Upper bounds are inclusive: an edge on a pixel boundary adds an empty
    // column, which the row coding drops.
    ASSERT_EQ(m->height, 4);
    ASSERT_EQ(m->width, 11);
    // Reads the run header i places into a row, counted in 2-byte steps from that row's offset in
    // the data. It copies the bytes because nothing guarantees that a header is aligned for a
    // 16-bit read. Row 0 is the top row.
    const auto header = [&](int row, int i) {
        std::uint16_t h;
        std::memcpy(&h, m->data + m->rows[row] + 2 * i, 2);
        return h;
    };
    // A header combines flags with a run length in one 16-bit value. The length is 10 although the
    // mask is 11 wide, since the empty last column isn't coded.
    EXPECT_EQ(header(3, 0), GfxMaskRun_full | GfxMaskRun_last | 10);  // bottom row
    EXPECT_EQ(header(0, 0), GfxMaskRun_literal | GfxMaskRun_last | 10);  // top row, half covered
    // A literal run is followed by one coverage byte per pixel, so the first one sits right after
    // the 2-byte header. Half a pixel is 128.
    EXPECT_EQ(m->data[m->rows[0] + 2], 128);

    // A mask at another resolution, and one not hit-testable.
    GfxDrawState* st = c.surface->drawState;
    GfxDrawState_setColour(st, 0, 255);
    st->kind = GfxDraw_mask;
    st->mask = {m.get(), 96, 0, 0};
    m->resolution = 72;
    EXPECT_EQ(c.draw(), static_cast<ErrorNumber>(Err_gfxMaskResolution));
    // The flag shares the field with the resolution, so code that compares resolutions has to mask
    // it out first.
    m->resolution = 96 | GfxMask_notHitTestable;
    // Starts at -1 to show that the hit test writes 0 even when it returns an error.
    int hit = -1;
    EXPECT_EQ(Gfx_hitTest(st, 0, 0, c.surface, 3, 2, &hit), static_cast<ErrorNumber>(Err_gfxMaskNotHitTestable));
    EXPECT_EQ(hit, 0);
    m->resolution = 96;
    EXPECT_EQ(Gfx_hitTest(st, 0, 0, c.surface, 3, 2, &hit), 0u);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(Gfx_hitTest(st, 0, 0, c.surface, 3, 4, &hit), 0u);
    EXPECT_EQ(hit, 1);  // coverage 128 counts
    EXPECT_EQ(Gfx_hitTest(st, 0, 0, c.surface, 13, 2, &hit), 0u);
    EXPECT_EQ(hit, 0);

    // An empty shape has no mask.
    PathPtr empty = newPath();
    GfxPathGeometry ge = {empty.get(), 3, nullptr, 0, {}};
    // raw still holds the address that m owns, so overwriting it loses nothing. On failure the
    // output is set to null and doesn't keep its old value.
    EXPECT_EQ(GfxMask_createFromPath(&raw, &ge, c.surface), static_cast<ErrorNumber>(Err_gfxEmptyShape));
    EXPECT_EQ(raw, nullptr);
}

TEST(Masks, RowEndingEarlyLeavesTheRestUntouched)
{
    // A hand-made 6-wide mask whose single row holds one full run of 2.
    std::int32_t rows[1] = {0};
    std::uint8_t data[2];
    // A full run has no coverage bytes after it, so the header is all the data there is. The last
    // flag is what ends the row after 2 of its 6 pixels; without it a reader would go on past the
    // end of the array.
    const std::uint16_t h = GfxMaskRun_full | GfxMaskRun_last | 2;
    std::memcpy(data, &h, 2);
    // Built on the stack over local arrays, so it must not be handed to the mask's free function.
    GfxMask m = {6, 1, 0, 0, 96, rows, 4, data, 2};
    Canvas c(8, 1, GfxColour_make(255, 0, 0));
    GfxDrawState* st = c.surface->drawState;
    GfxDrawState_setColour(st, 0, 255);
    st->kind = GfxDraw_mask;
    st->mask = {&m, 96, 0, 0};
    // Origin 1 puts the mask over columns 1 to 6. The run paints 1 and 2, and the uncoded 3 to 6
    // must keep the red background, just like the columns outside the mask.
    ASSERT_EQ(c.draw(nullptr, 1, 0), 0u);
    EXPECT_EQ(c.at(0, 0), 0xF800);
    EXPECT_EQ(c.at(1, 0), kBlack);
    EXPECT_EQ(c.at(2, 0), kBlack);
    for (int x = 3; x < 8; ++x)
        EXPECT_EQ(c.at(x, 0), 0xF800);
}

// A span list is built once without an origin or clip, and both are applied when it is drawn. Two
// draws of one list must match two draws of the path itself, byte for byte.
TEST(SpanLists, DrawAgainAtOtherOriginsAndUnderClips)
{
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), 0, 0), 0u);
    ASSERT_EQ(GfxPath_curveTo(p.get(), 200, 300, 100, 40, 150, 170), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 20, 160), 0u);
    ASSERT_EQ(GfxPath_close(p.get()), 0u);
    Canvas ref(40, 30), spans(40, 30);
    const GfxRect clip = {9, 7, 40, 30};
    GfxDrawState_setPath(ref.surface->drawState, p.get(), 2, nullptr, 0, nullptr);
    GfxDrawState_setColour(ref.surface->drawState, 0, 255);
    // The same two draws in the same order on both canvases: where they overlap, partly covered
    // pixels are blended twice, so the results can be compared only if the sequence is the same.
    ASSERT_EQ(ref.draw(&clip, 3, 4), 0u);
    ASSERT_EQ(ref.draw(&clip, 20, 12), 0u);

    GfxPathGeometry g = {p.get(), 2, nullptr, 0, {}};
    GfxSpanList* list = nullptr;
    GfxRect bounds;
    ASSERT_EQ(GfxRaster_buildSpanList(&list, &g, spans.surface, &bounds), 0u);
    EXPECT_EQ(bounds.x0, 0);
    // The path has a corner at x = 150 / 16 = 9.4 pixels, and its furthest control point lies at
    // 200 / 16 = 12.5. A curve stays within its control points, so the bound must fall between 9
    // and 13 whatever the flattening does.
    EXPECT_GE(bounds.x1, 9);
    EXPECT_LE(bounds.x1, 13);
    GfxDrawState* st = spans.surface->drawState;
    GfxDrawState_setColour(st, 0, 255);
    st->kind = GfxDraw_spanList;
    st->spans = {list, 2};
    ASSERT_EQ(spans.draw(&clip, 3, 4), 0u);
    ASSERT_EQ(spans.draw(&clip, 20, 12), 0u);
    EXPECT_EQ(std::memcmp(ref.bitmap->pixels, spans.bitmap->pixels, 40 * 30 * 2), 0);
    EXPECT_LT(spans.count(kWhite), 1200);
    GfxSpanList_free(list);

    PathPtr empty = newPath();
    g.path = empty.get();
    EXPECT_EQ(GfxRaster_buildSpanList(&list, &g, spans.surface, &bounds), static_cast<ErrorNumber>(Err_gfxEmptyShape));
}

// A path hit test asks only whether the pixel's centre is inside, even though the state is set to
// level 3. A pixel that a draw would tint lightly can therefore be a miss.
TEST(HitTest, PathsByCentreSampleAndRectangles)
{
    Canvas c(10, 10);
    PathPtr p = newPath();
    // In sixteenths the upper corner is cut to 86 and 89, that is 5.375 and 5.5625. The centre of
    // pixel (5, 5) is at 5.5, too far right but not too high, so (5, 5) misses while (4, 5) hits.
    addRect(p.get(), 2, 2, 5.4, 5.6);
    GfxDrawState* st = c.surface->drawState;
    GfxDrawState_setPath(st, p.get(), 3, nullptr, 0, nullptr);
    GfxDrawState_setColour(st, 0, 255);
    struct Probe {
        int x, y, hit;
    };
    for (const Probe& k : {Probe{2, 2, 1}, Probe{5, 5, 0}, Probe{4, 5, 1}, Probe{1, 3, 0}, Probe{9, 9, 0},
                           Probe{-1, 3, 0}}) {
        int hit = -1;
        ASSERT_EQ(Gfx_hitTest(st, 0, 0, c.surface, k.x, k.y, &hit), 0u);
        EXPECT_EQ(hit, k.hit) << k.x << "," << k.y;
    }
    int hit = 0;
    // The origin is taken off first: pixel (6, 6) becomes (3, 3) in the path, which is inside.
    ASSERT_EQ(Gfx_hitTest(st, 3, 3, c.surface, 6, 6, &hit), 0u);
    EXPECT_EQ(hit, 1);
    st->kind = GfxDraw_rectangle;
    // A rectangle state has no bounds of its own, so even a point far off the surface counts as a
    // hit.
    ASSERT_EQ(Gfx_hitTest(st, 0, 0, c.surface, 100, -7, &hit), 0u);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(c.count(kWhite), 100);  // hit tests draw nothing
}

// ---------------------------------------------------------------------------
// Large and hostile geometry

TEST(Hostile, TenThousandSegmentsFillAndStroke)
{
    // A random walk of 10,000 short segments over the canvas, plus a few
    // that cross all of it.
    Canvas c(300, 300);
    PathPtr p = newPath();
    std::int32_t x = 150 * 16, y = 150 * 16;
    ASSERT_EQ(GfxPath_moveTo(p.get(), x, y), 0u);
    // A fixed seed makes the walk the same on each run. The generator relies on unsigned overflow,
    // which wraps by definition.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 10000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // About one step in 500 jumps to a random point of the canvas. The others move by at most
        // 128 units, or 8 pixels, along each axis and are clamped to the canvas edges.
        const bool far = (seed >> 4) % 500 == 0;
        x = far ? static_cast<std::int32_t>((seed >> 8) % (300 * 16))
                : std::clamp(x + static_cast<std::int32_t>((seed >> 8) % 257) - 128, 0, 300 * 16);
        seed = seed * 1103515245u + 12345u;
        y = far ? static_cast<std::int32_t>((seed >> 8) % (300 * 16))
                : std::clamp(y + static_cast<std::int32_t>((seed >> 8) % 257) - 128, 0, 300 * 16);
        ASSERT_EQ(GfxPath_lineTo(p.get(), x, y), 0u);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int rule : {0, 1})
        for (int level = 0; level <= 3; ++level)
            fillPath(c, p.get(), level, rule);
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_round, GfxCap_round, GfxCap_round), 16, 64, 0, 0, nullptr};
    GfxDrawState_setPath(c.surface->drawState, p.get(), 2, nullptr, 0, &style);
    ASSERT_EQ(c.draw(), 0u);
    // No length is passed with the array, so the -1 marks its end.
    const std::int32_t dashes[] = {40, 30, -1};
    style.dashes = dashes;
    ASSERT_EQ(c.draw(), 0u);
    // The limit is wide enough for slow machines and catches work that grows out of proportion. It
    // can't catch an endless loop, since the check is reached only after the draws return.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

TEST(Hostile, ExtremeCoordinatesNeitherCrashNorHang)
{
    Canvas c(64, 64);
    // Differences between these values leave the 32-bit range: far - (-far) is already 2^31, one
    // more than INT_MAX. Edge arithmetic has to be wider than the coordinates.
    const std::int32_t big = INT_MAX, small = INT_MIN, far = 1 << 30;
    PathPtr p = newPath();
    ASSERT_EQ(GfxPath_moveTo(p.get(), small, small), 0u);
    // One unit of rise over the whole 32-bit width makes an edge that is almost flat but not
    // quite, so it can't be dropped as horizontal.
    ASSERT_EQ(GfxPath_lineTo(p.get(), big, small + 1), 0u);
    ASSERT_EQ(GfxPath_lineTo(p.get(), 10, big), 0u);
    ASSERT_EQ(GfxPath_curveTo(p.get(), big, small, small, big, 16 * 30, 16 * 30), 0u);
    ASSERT_EQ(GfxPath_quadTo(p.get(), -far, far, 16 * 20, 16 * 3), 0u);
    ASSERT_EQ(GfxPath_close(p.get()), 0u);
    ASSERT_EQ(GfxPath_moveTo(p.get(), far, -far), 0u);
    ASSERT_EQ(GfxPath_curveTo(p.get(), -far, -far, far, far, -far, far), 0u);
    // One million pixels is 16 million units, which still fits the helper's cast to 32 bits.
    addRect(p.get(), -1e6, -1e6, 1e6, 1e6);
    const auto start = std::chrono::steady_clock::now();
    for (int level = 0; level <= 3; ++level)
        for (int rule : {0, 1})
            fillPath(c, p.get(), level, rule);
    GfxTransform huge = {INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN};
    GfxStrokeStyle style = {GfxStroke_flags(GfxJoin_miter, GfxCap_arrow, GfxCap_square), INT_MAX, INT_MAX, INT_MAX,
                            INT_MAX, nullptr};
    // The casts give both list entries one type; a bare nullptr next to a pointer would leave the
    // loop's element type undeduced.
    for (const GfxTransform* m : {static_cast<const GfxTransform*>(nullptr), static_cast<const GfxTransform*>(&huge)}) {
        GfxDrawState_setPath(c.surface->drawState, p.get(), 2, m, 0, &style);
        ASSERT_EQ(c.draw(), 0u);
        GfxDrawState_setPath(c.surface->drawState, p.get(), 2, m, 1, nullptr);
        ASSERT_EQ(c.draw(), 0u);
    }
    // The shortest whole dashes and gaps on segments billions of units long. Walking them one by
    // one over the full length would take billions of steps, so the time limit below also tests
    // that far-off parts are passed over quickly.
    const std::int32_t dashes[] = {1, 1, -1};
    style = {GfxStroke_flags(GfxJoin_round, GfxCap_round, GfxCap_round), 32, 32, 0, 0, dashes};
    GfxDrawState_setPath(c.surface->drawState, p.get(), 3, nullptr, 0, &style);
    ASSERT_EQ(c.draw(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

TEST(Hostile, DegenerateTransformAndResolution)
{
    Canvas c(8, 8);
    PathPtr p = newPath();
    addRect(p.get(), 1, 1, 6, 6);
    // An all-zero transform maps the whole path to a single point. Both the stroke and the fill
    // must accept that as a shape without area, succeed and leave the canvas white.
    const GfxTransform zero = {0, 0, 0, 0, 0, 0};
    GfxStrokeStyle style = {0, 16, 16, 0, 0, nullptr};
    GfxDrawState_setPath(c.surface->drawState, p.get(), 2, &zero, 0, &style);
    GfxDrawState_setColour(c.surface->drawState, 0, 255);
    EXPECT_EQ(c.draw(), 0u);
    GfxDrawState_setPath(c.surface->drawState, p.get(), 2, &zero, 0, nullptr);
    EXPECT_EQ(c.draw(), 0u);
    EXPECT_EQ(c.count(kWhite), 64);
    // Changed after the path was set, and still seen by the next draw, since the state refers to
    // the path itself. The resolution is the divisor when path units become pixels, so zero must
    // be refused with an error before it is used.
    p->resolution = 0;
    EXPECT_EQ(c.draw(), static_cast<ErrorNumber>(Err_badArgument));
}

}  // namespace
