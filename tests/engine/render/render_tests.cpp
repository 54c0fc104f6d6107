// The display-list renderer: the golden image of the fixed list, cost
// estimates, stop polling, culling, border joins and shades, colour ramps
// and pictures under right-angle transforms.
//
// Golden image tolerance: per pixel the largest channel difference d
// (0-255); the mean of d stays below 0.5 and at most 0.2% of the pixels
// have d above 64 (glyph edges may move by a rounding step, shapes may not).
// A mismatch writes renderlist.png and renderlist-FAILED.png (differences in
// red) to the build tree's test output folder; with NIMBO_UPDATE_GOLDENS=1
// the reference is rewritten instead (tests/support/golden.h).
#include <gtest/gtest.h>


#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/renderer.h"
#include "fonts/font_engine.h"
#include "graphics/png_file.h"
#include "graphics/surface.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_thread.h"
#include "tools/nimbo/render_list.h"
#include "tests/support/golden.h"
#include "tests/support/alloc_failure.h"

namespace {

// Converts whole pixels at 96 dpi to inches in 16.16 fixed point: inch(96) is 65536 and inch(1) is
// 682, the fraction being cut off. The product is formed in 64 bits because px * 65536 leaves the
// 32-bit range from 32768 pixels on. Because of the cut, sums can differ by a unit: inch(1) +
// inch(1) is 1364 but inch(2) is 1365, so convert the summed pixels, as px() does, and do not add
// converted parts.
constexpr std::int32_t inch(std::int32_t px)
{
    return static_cast<std::int32_t>(std::int64_t{px} * 65536 / 96);
}

struct Rgb {
    int r, g, b;
};

// Fixture for tests that draw into a 16-bit bitmap. The engine context is shared by the tests of a
// suite, while bitmap, surface and settings belong to one test, since gtest builds a new fixture
// object for each. Services installed on the context therefore outlive a test and have to be
// removed by it.
class Render : public ::testing::Test {
protected:
    // Static, so the suites derived from this fixture use the same pointer. They inherit the suite
    // hooks as well: each suite starts an engine of its own and has stopped it before the next
    // suite stores another one here.
    static EngineContext* ctx;
    static void SetUpTestSuite()
    {
        ::setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        // The resource folder is put into the environment before the engine starts, so that the
        // start can already read it.
        ctx = new EngineContext;
        ASSERT_EQ(RenderList_startEngine(ctx), 0u);
    }
    static void TearDownTestSuite()
    {
        // The engine is stopped while its context still exists. The pointer is then cleared,
        // because another suite with the same hooks may follow.
        RenderList_stopEngine(ctx);
        delete ctx;
        ctx = nullptr;
    }

    // Both stay null until makeSurface runs. The golden image test does not call it, so TearDown
    // then hands null to the destroy and release calls.
    GfxBitmap* bitmap = nullptr;
    GfxSurface* surface = nullptr;
    // A copy of the defaults, so a test may change limits, flags or the decode resolution without
    // affecting the tests after it.
    RenderSettings settings = RenderSettings_defaults;

    // Creates the bitmap, then the surface drawing into it, and paints it white, the background
    // that the pixel checks count on. It overwrites the two pointers, so a test calling it more
    // than once must first free what they hold, as the clip group test does. It returns void
    // because the ASSERT macros leave by a plain return.
    void makeSurface(int w, int h)
    {
        ASSERT_EQ(GfxBitmap_create(&bitmap, w, h, PixelFormat_rgb565, 96), 0u);
        ASSERT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
        ASSERT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);
    }
    void TearDown() override
    {
        // The surface goes before the bitmap because it was created for that bitmap and draws into
        // it.
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
    }
    // Pixel at column x, row y counted downward from the top.
    Rgb at(int x, int y) const
    {
        // The row is found in bytes through the stride and indexed in 16-bit pixels after the
        // cast. Nothing checks x and y, so they must lie inside the bitmap. Red takes the top 5
        // bits, green the middle 6 and blue the low 5, each scaled so that its maximum becomes
        // 255: 0xF800 reads as (255, 0, 0).
        const auto p = reinterpret_cast<const std::uint16_t*>(bitmap->pixels + y * bitmap->stride)[x];
        return {(p >> 11) * 255 / 31, (p >> 5 & 63) * 255 / 63, (p & 31) * 255 / 31};
    }
    // A rectangle given top-left (y down) in pixels of a surface h high.
    static Rect px(int x, int y, int w, int h, int surfaceHeight)
    {
        // Turns rows counted down from the top into inches counted up from the bottom. For px(10,
        // 10, 30, 30, 100) the lower edge is 100 - 10 - 30 = 60 pixels and the upper 90, giving x
        // 10 to 40 and y 60 to 90. The height passed must be that of the surface drawn on, or the
        // box lands on other rows.
        return {inch(x), inch(surfaceHeight - y - h), inch(x + w), inch(surfaceHeight - y)};
    }
};
EngineContext* Render::ctx = nullptr;

// Compares channel by channel with a tolerance of 12. A 5-bit channel moves in steps of about 8
// (255 / 31), so a colour that has been through the 16-bit bitmap can be a step away from the one
// asked for and still pass.
bool near(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

std::string show(Rgb c)
{
    // The longest text for channels up to 255 is (255,255,255), 13 characters and the terminator;
    // snprintf would cut anything longer than the buffer.
    char s[32];
    std::snprintf(s, sizeof s, "(%d,%d,%d)", c.r, c.g, c.b);
    return s;
}

// ---------------------------------------------------------------------------
// A class that counts its draws and can ask its thread to stop.

std::vector<std::uint32_t> g_drawn;
// The creator number of the box that asks for a stop. The largest 32-bit value means no box, as
// the boxes are numbered from 0. It is a global like g_drawn because the render callback has no
// parameter for test data, so each test sets the value it needs before drawing.
std::uint32_t g_stopAt = 0xFFFFFFFF;

// Records the box, draws it through the real box class and only then asks for the stop. The box
// that triggers the stop is thus complete and is listed in g_drawn; the request can take effect at
// the walk's next poll. A nonzero result of the real draw is passed on unchanged.
ErrorNumber countingRender(EngineContext* c, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                           const RenderTarget* target, const RenderSettings* settings, std::uint32_t* reduced)
{
    // Goes from the header back to the whole item. This holds only for items that really are a
    // BoxItem, so neither this class nor the failing one may be put on another item type.
    const auto* box = reinterpret_cast<BoxItem*>(item);
    g_drawn.push_back(box->creator);
    const ErrorNumber e = BoxItem_class.render(c, item, visible, transform, target, settings, reduced);
    if (box->creator == g_stopAt)
        (void)PalThread_stop(PalThread_current(c));
    return e;
}

// Notes the item before failing, so the list of drawn numbers shows that the walk reached it
// although it painted nothing.
ErrorNumber failingRender(EngineContext*, RenderItem* item, const Rect*, const GfxTransform*, const RenderTarget*,
                          const RenderSettings*, std::uint32_t*)
{
    g_drawn.push_back(reinterpret_cast<BoxItem*>(item)->creator);
    return Err_outOfMemory;
}

ErrorNumber failingCost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                        const RenderSettings*, std::uint32_t*)
{
    // A value chosen by the test and compared as it is: the estimate has to hand back the item's
    // own error code. The cost output is left untouched, so it adds nothing to the sum.
    return 0x1234;
}

// Neither class has a bounds function. Tests that put them on boxes therefore set the box by hand
// or call BoxItem_class.bounds directly in place of RenderItem_updateBounds.
constexpr RenderItemClass k_counting = {countingRender, nullptr, nullptr};
constexpr RenderItemClass k_failing = {failingRender, failingCost, nullptr};

// n boxes of 10 x 10 pixels in a row along the top of a 200 x 100 surface.
std::vector<BoxItem> boxRow(int n)
{
    // Sized once and not grown afterwards, because the items link to each other by address.
    // Returning the vector keeps its storage and so the links; a copy of it would still link into
    // the old one.
    std::vector<BoxItem> items(n);
    for (int i = 0; i < n; ++i) {
        BoxItem& b = items[i];
        b = {};
        b.header.cls = &BoxItem_class;
        // Box i spans x 5 + 12i to 15 + 12i and y 80 to 90 from the bottom, which is rows 10 to 20
        // on a surface 100 high. Box 7, the last of eight, ends at x 99. Neighbours are 2 pixels
        // apart, which leaves one pixel for the border of each.
        b.header.box = {inch(5 + 12 * i), inch(80), inch(15 + 12 * i), inch(90)};
        b.left = b.top = b.bottom = b.right = {BorderStyle_solid, ItemColour_make(0, 0, 0), inch(1)};
        // The green channel differs from box to box, so a missing or exchanged box changes the
        // pixels. 20 * i stays within 255 up to i = 12, that is for rows of at most 13 boxes.
        b.background = {Paint_solid, ItemColour_make(200, 20 * i, 40)};
        // The index doubles as the box's identity in g_drawn and g_stopAt.
        b.creator = static_cast<std::uint32_t>(i);
        if (i > 0)
            items[i - 1].header.next = &b.header;
    }
    return items;
}

}  // namespace

// ---------------------------------------------------------------------------
// Golden image

TEST_F(Render, FixedListMatchesGoldenImage)
{
    const std::string out = TestOutput_folder() + "/renderlist.png";
    View* view = nullptr;
    ASSERT_EQ(PngView_create(ctx, RenderList_width, RenderList_height, RenderList_dpi, out.c_str(), &view), 0u);
    // The file must be complete when this returns, because it is read back below while the view
    // still exists.
    ASSERT_EQ(RenderList_draw(ctx, view), 0u);
    // Compared as the PNG file holds it (8 bits a channel).
    TestImage written;
    ASSERT_TRUE(TestImage_readPng(out, &written)) << out;
    EXPECT_TRUE(Golden_compare("renderlist", written, NIMBO_RENDER_GOLDEN, {0.5, 64, 0.002}));
    View_destroy(view);
}

// ---------------------------------------------------------------------------
// Costs

TEST_F(Render, CostEstimates)
{
    makeSurface(200, 100);
    const RenderTarget target{surface, nullptr, 0, 0};
    std::uint32_t cost = 0;
    // A null first item is an empty list. It is given a fixed cost rather than 0, so a caller
    // cannot take a sum of 0 for an empty list.
    ASSERT_EQ(Renderer_estimateCost(ctx, nullptr, nullptr, nullptr, &target, &settings, &cost), 0u);
    EXPECT_EQ(cost, 65536u);  // an empty list

    GfxPath* path = nullptr;
    ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
    const Rect r = px(10, 10, 30, 30, 100);
    ASSERT_EQ(GfxPath_addRect(path, &r), 0u);
    // Outline kind 0 fills the path and kind 1 strokes it, here 2 pixels wide. Both path items
    // share one path, so the difference in their costs comes from the outline alone.
    const PathOutline fill{0, 0, {}};
    const PathOutline stroke{1, 0, {0, inch(2), 0, 0, 0, nullptr}};
    PathItem filled{}, stroked{};
    filled.header.cls = stroked.header.cls = &PathItem_class;
    filled.path = stroked.path = path;
    filled.outline = &fill;
    stroked.outline = &stroke;
    BoxItem box{};
    box.header.cls = &BoxItem_class;
    box.header.box = r;
    FormControlItem control{};
    control.header.cls = &FormControlItem_class;
    control.header.box = r;
    ImageItem image{};
    image.header.cls = &ImageItem_class;
    image.header.box = r;
    CachedImageItem cached{};
    cached.header.cls = &CachedImageItem_class;
    cached.header.box = r;
    // Only the path items need their bounds computed, as their extent comes from the path. The
    // others were given a box directly. Without bounds the estimate could not tell whether an item
    // meets the target.
    ASSERT_EQ(RenderItem_updateBounds(ctx, &filled.header), 0u);
    ASSERT_EQ(RenderItem_updateBounds(ctx, &stroked.header), 0u);
    RenderItem* chain[] = {&box.header, &filled.header, &stroked.header, &control.header, &image.header,
                           &cached.header};
    // Links each item to the one after it. The last keeps the null that its empty initialiser gave
    // it and so ends the list.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
        chain[i]->next = chain[i + 1];
    // Raised to the maximum so that the walk does not end early: the full sum, 68520, is dominated
    // by the undecoded picture's 65536.
    settings.costLimit = 0xFFFFFFFF;
    ASSERT_EQ(Renderer_estimateCost(ctx, chain[0], nullptr, nullptr, &target, &settings, &cost), 0u);
    // box = Path, filled path = Path, stroked = PathStroked, control = Ui,
    // image = Image, a cached image that is not decoded = ImageUncached.
    EXPECT_EQ(cost, 377u + 377 + 993 + 1000 + 237 + 65536);

    // A skipped item costs nothing and the walk goes on behind it: the sum falls by the filled
    // path's 377 to 68143.
    filled.header.flags = RenderItem_skip;
    ASSERT_EQ(Renderer_estimateCost(ctx, chain[0], nullptr, nullptr, &target, &settings, &cost), 0u);
    EXPECT_EQ(cost, 377u + 993 + 1000 + 237 + 65536);
    filled.header.flags = 0;

    settings.costLimit = 0;  // ends after the first item that costs anything
    ASSERT_EQ(Renderer_estimateCost(ctx, chain[0], nullptr, nullptr, &target, &settings, &cost), 0u);
    // The limit is tested after an item's cost is added, so even a limit of 0 lets the first
    // item's 377 through.
    EXPECT_EQ(cost, 377u);

    // A clip 1000 pixels out, far beyond the 200 x 100 surface. The result is 0 and not the 65536
    // of an empty list: there are items here, but none of them is visible.
    const Rect away{inch(1000), inch(1000), inch(1001), inch(1001)};
    ASSERT_EQ(Renderer_estimateCost(ctx, chain[0], &away, nullptr, &target, &settings, &cost), 0u);
    EXPECT_EQ(cost, 0u);  // the clip misses the target

    // A failing cost ends the walk with the sum so far.
    settings.costLimit = 0xFFFFFFFF;
    BoxItem bad{};
    bad.header.cls = &k_failing;
    bad.header.box = r;
    // Puts the failing item in place of everything behind the stroked path. The control and both
    // pictures are no longer in the list, so the sum before the failure is 377 + 377 + 993 = 1747.
    stroked.header.next = &bad.header;
    EXPECT_EQ(Renderer_estimateCost(ctx, chain[0], nullptr, nullptr, &target, &settings, &cost), 0x1234u);
    EXPECT_EQ(cost, 377u + 377 + 993);
    GfxPath_free(path);
}

// ---------------------------------------------------------------------------
// Culling

TEST_F(Render, CullingDrawsOnlyVisibleItems)
{
    makeSurface(200, 100);
    const RenderTarget target{surface, nullptr, 0, 0};
    std::vector<BoxItem> items = boxRow(6);
    for (BoxItem& b : items) {
        b.header.cls = &k_counting;
        // The counting class has no bounds function, hence the direct call to the box class. It
        // has to run before the boxes below are placed by hand, because it writes the same field.
        ASSERT_EQ(BoxItem_class.bounds(ctx, &b.header, &b.header.box), 0u);
    }
    items[1].header.box = {inch(500), inch(80), inch(510), inch(90)};  // right of the surface
    items[2].header.box = {inch(500), inch(80), inch(510), inch(90)};
    // 500 - 480 puts the box at x 20 to 30. It is drawn only if the offset is added before the
    // test against the surface; item 1 has the same box without an offset and has to be culled.
    items[2].header.dx = -inch(480);                                   // moved back inside by its offset
    items[3].header.flags = RenderItem_skip;
    items[4].header.box = {inch(50), inch(-40), inch(60), inch(-30)};  // below the surface
    g_drawn.clear();
    // The stop tests use this global too, so it is reset here and the result does not depend on
    // the order in which the tests run.
    g_stopAt = 0xFFFFFFFF;
    ASSERT_EQ(Renderer_renderList(ctx, &items[0].header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_EQ(g_drawn, (std::vector<std::uint32_t>{0, 2, 5}));

    // A clip keeps only what meets it.
    g_drawn.clear();
    // The clip ends at x 12, inside box 0, which starts at 5. Item 2 at 20 and item 5 at 65 lie
    // beyond it.
    const Rect left{0, 0, inch(12), inch(100)};
    ASSERT_EQ(Renderer_renderList(ctx, &items[0].header, &left, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_EQ(g_drawn, (std::vector<std::uint32_t>{0}));

    // A failing item leaves a gap; the rest is drawn and the walk succeeds.
    g_drawn.clear();
    // The failing class records the item before it returns its error, so 0 is still listed. That 2
    // and 5 follow shows that the walk went on.
    items[0].header.cls = &k_failing;
    ASSERT_EQ(Renderer_renderList(ctx, &items[0].header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_EQ(g_drawn, (std::vector<std::uint32_t>{0, 2, 5}));
}

// ---------------------------------------------------------------------------
// Stop polling

namespace {

// What the two threads exchange. The test fills in the inputs before the thread starts and reads
// the results after joining it, so no lock is needed. It lives on the test's stack and must not go
// away before the join.
struct StopRun {
    EngineContext* ctx;
    RenderItem* first;
    const RenderTarget* target;
    RenderSettings settings;
    ErrorNumber first_, second;
    std::vector<std::uint32_t> drawnFirst;
};

// Draws the list twice on a thread of its own: once with the stop armed and once after the stop
// has been cleared. The stop request belongs to the thread that draws, so the thread running the
// tests is not affected by it.
void stopThread(void* data)
{
    auto* run = static_cast<StopRun*>(data);
    g_drawn.clear();
    run->first_ = Renderer_renderList(run->ctx, run->first, nullptr, nullptr, run->target, &run->settings, nullptr);
    // Copied now because the second walk appends its own boxes to g_drawn.
    run->drawnFirst = g_drawn;
    (void)PalThread_clearStop(run->ctx);
    // Disarmed before the second walk, or box 2 would ask for a stop again and the list would not
    // be finished.
    g_stopAt = 0xFFFFFFFF;
    run->second = Renderer_renderList(run->ctx, run->first, nullptr, nullptr, run->target, &run->settings, nullptr);
}

}  // namespace

TEST_F(Render, StopEndsTheWalkBeforeTheNextItem)
{
    makeSurface(200, 100);
    const RenderTarget target{surface, nullptr, 0, 0};
    std::vector<BoxItem> items = boxRow(8);
    for (BoxItem& b : items) {
        b.header.cls = &k_counting;
        ASSERT_EQ(BoxItem_class.bounds(ctx, &b.header, &b.header.box), 0u);
    }
    // The same list drawn without interruption, for the pixels.
    g_stopAt = 0xFFFFFFFF;
    ASSERT_EQ(Renderer_renderList(ctx, &items[0].header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    // A copy of the bitmap's bytes, since the next fill and the thread's walks write over the same
    // memory.
    std::vector<std::uint8_t> whole(bitmap->pixels, bitmap->pixels + bitmap->stride * bitmap->height);
    ASSERT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);

    // 99 stands in both results until the thread writes them, so a walk that did not run cannot
    // pass for one that returned 0.
    StopRun run{ctx, &items[0].header, &target, settings, 99, 99, {}};
    g_stopAt = 2;  // item 2 asks its thread to stop while it is drawn
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(ctx, &thread, 1, stopThread, &run, "rendertest"), 0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
    // A stop is reported to the caller, unlike an item's failure, after which the walk still
    // returns 0.
    EXPECT_EQ(run.first_, Err_stopped);
    EXPECT_EQ(run.drawnFirst, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(run.second, 0u);
    // The second walk paints over boxes 0 to 2 that the interrupted one left behind. Equality
    // therefore also needs a box drawn twice to look the same as a box drawn once.
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), bitmap->pixels)) << "the second render differs";

    // With polling switched off a stop request changes nothing.
    run.settings.flags |= RenderSettings_noStopPolling;
    // Armed again because the first thread disarmed it. Box 2 still makes its request, but the
    // walk does not ask for it and so draws all eight.
    g_stopAt = 2;
    ASSERT_EQ(PalThread_create(ctx, &thread, 1, stopThread, &run, "rendertest"), 0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(run.first_, 0u);
    EXPECT_EQ(run.drawnFirst.size(), 8u);
}

// ---------------------------------------------------------------------------
// Borders

namespace {

// One pixel to examine and the border colour it must have; the id becomes the name of the
// generated test.
struct JoinCase {
    const char* id;
    int x, y;  // pixel, y down
    Rgb want;
};

// The first four repeat the border colours set in BorderJoins and must be kept equal to them.
// White is the surface itself, since that box has no background.
constexpr Rgb kRed{220, 40, 40}, kGreen{40, 160, 40}, kBlue{40, 40, 220}, kYellow{230, 180, 0}, kWhite{255, 255, 255};

// Padding box (40, 30)-(160, 70); widths left 4, top 14, right 22, bottom 8:
// the corners are mitred from the outer corner to the inner one.
const JoinCase k_joins[] = {
    {"top", 100, 20, kGreen},           {"bottom", 100, 74, kYellow},
    {"left", 38, 50, kRed},             {"right", 170, 50, kBlue},
    {"inside", 100, 50, kWhite},        {"topRightTop", 165, 19, kGreen},
    {"topRightRight", 180, 28, kBlue},  {"topLeftLeft", 37, 28, kRed},
    {"topLeftTop", 39, 18, kGreen},     {"bottomLeftLeft", 37, 72, kRed},
    {"bottomLeftBottom", 39, 77, kYellow}, {"bottomRightBottom", 175, 77, kYellow},
    {"bottomRightRight", 179, 72, kBlue},
};

class BorderJoins : public Render, public ::testing::WithParamInterface<JoinCase> {};

}  // namespace

TEST_P(BorderJoins, UnequalWidthsAndColoursMeetOnTheMitre)
{
    makeSurface(200, 100);
    const RenderTarget target{surface, nullptr, 0, 0};
    BoxItem b{};
    b.header.cls = &BoxItem_class;
    // With the borders added, the outer box is x 36 to 182 and y 16 to 78. The top right mitre
    // runs from (182, 16) to (160, 30). At x 165 it is 17/22 of the way across and so near y 27:
    // row 19 lies above it and is green. At x 180 it is near y 17, so row 28 lies below it and is
    // blue. Changing a width moves these lines and the table's pixels with them.
    b.header.box = px(40, 30, 120, 40, 100);
    b.left = {BorderStyle_solid, ItemColour_make(220, 40, 40), inch(4)};
    b.top = {BorderStyle_solid, ItemColour_make(40, 160, 40), inch(14)};
    b.right = {BorderStyle_solid, ItemColour_make(40, 40, 220), inch(22)};
    b.bottom = {BorderStyle_solid, ItemColour_make(230, 180, 0), inch(8)};
    ASSERT_EQ(RenderItem_updateBounds(ctx, &b.header), 0u);
    ASSERT_EQ(Renderer_renderList(ctx, &b.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    const JoinCase& k = GetParam();
    EXPECT_TRUE(near(at(k.x, k.y), k.want)) << show(at(k.x, k.y)) << " want " << show(k.want);
}

INSTANTIATE_TEST_SUITE_P(Table, BorderJoins, ::testing::ValuesIn(k_joins),
                         [](const auto& row) { return std::string(row.param.id); });

namespace {

// A border style and colour with what they give on two opposite sides; the third dimensional
// styles differ between top and bottom.
struct ShadeCase {
    const char* id;
    std::uint32_t style;
    ItemColour colour;
    Rgb top, bottom;  // the colours of the top and of the bottom side
};

// Which side gets the shade depends on the style and on the colour. An outset border has the
// lighter of the two on top: black is shaded up to 128 for the top and kept below, while white is
// kept on top and shaded down to 127 below. Inset exchanges the sides.
const ShadeCase k_shades[] = {
    {"outsetBlack", BorderStyle_outset, ItemColour_make(0, 0, 0), {128, 128, 128}, {0, 0, 0}},
    {"outsetWhite", BorderStyle_outset, ItemColour_make(255, 255, 255), {255, 255, 255}, {127, 127, 127}},
    {"insetBlack", BorderStyle_inset, ItemColour_make(0, 0, 0), {0, 0, 0}, {128, 128, 128}},
    {"solidBlack", BorderStyle_solid, ItemColour_make(0, 0, 0), {0, 0, 0}, {0, 0, 0}},
    {"doubleGap", BorderStyle_double, ItemColour_make(0, 0, 0), {0, 0, 0}, {0, 0, 0}},
};

class BorderShades : public Render, public ::testing::WithParamInterface<ShadeCase> {};

}  // namespace

TEST_P(BorderShades, SidesTakeColourOrShade)
{
    makeSurface(200, 100);
    const RenderTarget target{surface, nullptr, 0, 0};
    const ShadeCase& k = GetParam();
    BoxItem b{};
    b.header.cls = &BoxItem_class;
    b.header.box = px(40, 30, 120, 40, 100);
    b.background = {Paint_solid, ItemColour_make(255, 255, 255)};
    // All four sides are 12 pixels wide, so the pixels examined at x 100 lie far from the corners
    // and show one side alone.
    b.left = b.top = b.right = b.bottom = {k.style, k.colour, inch(12)};
    ASSERT_EQ(RenderItem_updateBounds(ctx, &b.header), 0u);
    ASSERT_EQ(Renderer_renderList(ctx, &b.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    // Outer edge rows: the top border spans y 18-30, the bottom 70-82.
    EXPECT_TRUE(near(at(100, 19), k.top)) << show(at(100, 19));
    // Rows 19 and 81 are each one pixel inside the outer edge. For the double style that is the
    // outer of its two lines.
    EXPECT_TRUE(near(at(100, 81), k.bottom)) << show(at(100, 81));
    if (k.style == BorderStyle_double) {
        // Row 24 is the middle of the 12-row top border, between the two lines.
        EXPECT_TRUE(near(at(100, 24), kWhite)) << "a double border leaves a gap: " << show(at(100, 24));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BorderShades, ::testing::ValuesIn(k_shades),
                         [](const auto& row) { return std::string(row.param.id); });

TEST(ColourShade, ChannelsMoveByHalfTheirRange)
{
    EXPECT_EQ(Colour_shade(ItemColour_make(0, 0, 0), 1), 0x808080u);
    // A channel below 128 gains 128 and any other loses 128, so the result stays within 0 to 255:
    // 0 becomes 128 and 255 becomes 127.
    EXPECT_EQ(Colour_shade(ItemColour_make(255, 255, 255), 1), 0x7F7F7Fu);
    EXPECT_EQ(Colour_shade(ItemColour_make(255, 0, 0), 1), 0x7F0000u);
    // Channel by channel: no borrow from one channel into the next.
    EXPECT_EQ(Colour_shade(ItemColour_make(0x96, 0x6E, 0x3C), 1), 0x16EEBCu);
    // With 0 as the second argument the channels are kept. The fourth one, 4 here, does not appear
    // in the result.
    EXPECT_EQ(Colour_shade(ItemColour_make(1, 2, 3, 4), 0), 0x010203u);
}

TEST(ColourRamp, StopsInterpolateAndDecreasingStopsEndTheWalk)
{
    // Ramps have 32-bit pixels, unlike the 16-bit surfaces of the other tests. The index is not
    // checked, hence the ASSERT on the width before the first read.
    const auto px = [](const GfxBitmap* b, int x) { return reinterpret_cast<const std::uint32_t*>(b->pixels)[x]; };
    GfxBitmap* ramp = nullptr;
    const RampStop two[2] = {{0, ItemColour_make(0, 0, 0)}, {255, ItemColour_make(255, 255, 255)}};
    // A last argument of 0 allows the short form, in which two stops at 0 and 255 need just two
    // pixels. With 1 the ramp has its full 256 entries, which the reads by position rely on.
    ASSERT_EQ(Gradient_createRamp(&ramp, two, 2, 0), 0u);
    EXPECT_EQ(ramp->width, 2);  // two end stops make the short form
    GfxBitmap_release(ramp);
    ASSERT_EQ(Gradient_createRamp(&ramp, two, 2, 1), 0u);
    ASSERT_EQ(ramp->width, 256);
    EXPECT_EQ(px(ramp, 0), GfxColour_make(0, 0, 0));
    // Black to white over 255 steps gives 128 at position 128. One byte is enough to check, as the
    // three channels of a grey are equal.
    EXPECT_EQ(px(ramp, 128) & 0xFF, 128u);
    EXPECT_EQ(px(ramp, 255), GfxColour_make(255, 255, 255));
    GfxBitmap_release(ramp);
    const RampStop falling[3] = {{10, ItemColour_make(255, 0, 0)}, {100, ItemColour_make(0, 0, 255)},
                                 {50, ItemColour_make(0, 255, 0)}};
    ASSERT_EQ(Gradient_createRamp(&ramp, falling, 3, 1), 0u);
    // Positions before the first stop, which is at 10, take that stop's colour.
    EXPECT_EQ(px(ramp, 5), GfxColour_make(255, 0, 0));
    // Position 99 is 89 of the 90 steps from red at 10 to blue at 100, so blue is about 252. The
    // shift reads bits 16 to 23, where blue lies in these pixels.
    EXPECT_GT(px(ramp, 99) >> 16 & 0xFF, 240u);  // nearly the second stop's blue
    EXPECT_EQ(px(ramp, 200), GfxColour_make(0, 255, 0));  // the decreasing stop's colour fills the rest
    GfxBitmap_release(ramp);
    // A count of 0 is accepted along with a null array and still gives a full ramp to read from.
    ASSERT_EQ(Gradient_createRamp(&ramp, nullptr, 0, 1), 0u);
    EXPECT_EQ(px(ramp, 77), 0u);  // no stops: transparent black
    GfxBitmap_release(ramp);
}

// ---------------------------------------------------------------------------
// Pictures

TEST_F(Render, PicturesTurnInRightAnglesOnly)
{
    makeSurface(100, 100);
    const RenderTarget target{surface, nullptr, 0, 0};
    GfxBitmap* pic = nullptr;
    ASSERT_EQ(GfxBitmap_create(&pic, 2, 1, PixelFormat_rgb565, 96), 0u);
    reinterpret_cast<std::uint16_t*>(pic->pixels)[0] = 0xF800;  // red left
    reinterpret_cast<std::uint16_t*>(pic->pixels)[1] = 0x001F;  // blue right
    ImageItem image{};
    image.header.cls = &ImageItem_class;
    image.bitmap = pic;
    // 96 / 3 makes each picture pixel a 32 x 32 block, large enough to examine away from its
    // edges; the whole picture is 64 x 32.
    image.resolution = 3;  // 32 pixels per picture pixel at 96 dpi
    image.colour = ItemColour_make(0, 0, 0);
    GfxTransform turn = *GfxTransform_identity();
    GfxTransform_rotate(&turn, 90 << 16);  // counter-clockwise: left goes to the bottom
    // The move has to come after the turn. Turning takes x 0 to 64 and y 0 to 32 to x -32 to 0 and
    // y 0 to 64; moving that by (60, 10) gives x 28 to 60 and y 10 to 74 from the bottom, which is
    // rows 26 to 90. In the other order the shift itself would be turned.
    GfxTransform_translate(&turn, inch(60), inch(10));
    image.header.transform = &turn;
    ASSERT_EQ(RenderItem_updateBounds(ctx, &image.header), 0u);
    ASSERT_EQ(Renderer_renderList(ctx, &image.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    // The turned picture spans x 28-60, y (down) 26-90.
    EXPECT_TRUE(near(at(44, 80), {255, 0, 0})) << show(at(44, 80));
    EXPECT_TRUE(near(at(44, 35), {0, 0, 255})) << show(at(44, 35));

    // 45 degrees fails that item only: the next one is drawn.
    GfxTransform slant = *GfxTransform_identity();
    GfxTransform_rotate(&slant, 45 << 16);
    image.header.transform = &slant;
    // Called on the class directly because the list walk swallows an item's error; this is how the
    // code itself can be seen.
    EXPECT_EQ(ImageItem_class.render(ctx, &image.header, nullptr, nullptr, &target, &settings, nullptr),
              Err_renderNotAxisAligned);
    BoxItem after{};
    after.header.cls = &BoxItem_class;
    after.header.box = px(80, 80, 10, 10, 100);
    after.background = {Paint_solid, ItemColour_make(0, 200, 0)};
    image.header.next = &after.header;
    ASSERT_EQ(Renderer_renderList(ctx, &image.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_TRUE(near(at(85, 85), {0, 200, 0}));
    GfxBitmap_release(pic);
}

TEST_F(Render, MissingPictureShowsPlaceholderOnlyWhenLargeEnough)
{
    makeSurface(200, 100);
    const RenderTarget target{surface, nullptr, 0, 0};
    CachedImageItem missing{};
    missing.header.cls = &CachedImageItem_class;
    missing.header.dx = inch(10);
    missing.header.dy = inch(10);
    // 100 x 60 pixels with the lower left corner at (10, 10), so the placeholder covers x 10 to
    // 110 and rows 30 to 90. Pixel (60, 60) is its centre and (10, 60) lies on its left edge.
    missing.width = 100;
    missing.height = 60;
    missing.resolution = 96;
    missing.altText = u"gone";
    ASSERT_EQ(RenderItem_updateBounds(ctx, &missing.header), 0u);
    ASSERT_EQ(Renderer_renderList(ctx, &missing.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_TRUE(near(at(60, 60), {207, 207, 207})) << show(at(60, 60));  // grey at half opacity over white
    EXPECT_TRUE(near(at(10, 60), {0, 0, 0})) << show(at(10, 60));       // the frame

    // Wiped so that the first placeholder cannot be taken for a second one.
    ASSERT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);
    // 8 pixels are 5461 units and 9 would be 6144, so this is the largest whole width below the
    // limit. Pixel (14, 60) is the middle of the narrow area.
    missing.width = 8;  // below 5802 units: no placeholder
    missing.altText = nullptr;
    ASSERT_EQ(RenderItem_updateBounds(ctx, &missing.header), 0u);
    ASSERT_EQ(Renderer_renderList(ctx, &missing.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_TRUE(near(at(14, 60), kWhite)) << show(at(14, 60));
}

// ---------------------------------------------------------------------------
// Paints, tiles, services

TEST_F(Render, PaintsThatDrawNothing)
{
    makeSurface(60, 60);
    const RenderTarget target{surface, nullptr, 0, 0};
    std::vector<std::uint8_t> blank(bitmap->pixels, bitmap->pixels + bitmap->stride * bitmap->height);
    // The first paint is a solid red with a fourth channel of 0, fully transparent; the second has
    // a kind the renderer does not know. Neither is an error: the list returns 0 and the bytes
    // stay as they were.
    for (const Paint paint : {Paint{Paint_solid, ItemColour_make(255, 0, 0, 0)}, Paint{7, 0}}) {
        BoxItem b{};
        b.header.cls = &BoxItem_class;
        b.header.box = px(10, 10, 40, 40, 60);
        b.background = paint;
        ASSERT_EQ(Renderer_renderList(ctx, &b.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
        EXPECT_TRUE(std::equal(blank.begin(), blank.end(), bitmap->pixels)) << "paint kind " << paint.kind;
    }
}

TEST_F(Render, RepeatXTilesAlignToThePictureAndStayInThePaddingBox)
{
    makeSurface(100, 40);
    const RenderTarget target{surface, nullptr, 0, 0};
    GfxBitmap* tile = nullptr;
    ASSERT_EQ(GfxBitmap_create(&tile, 8, 8, PixelFormat_rgb565, 96), 0u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)  // a red left column marks each tile's start
            reinterpret_cast<std::uint16_t*>(tile->pixels + y * tile->stride)[x] = x == 0 ? 0xF800 : 0x001F;
    // Padding box x 10-38 (three and a half tiles), the picture placed at x 6.
    ImagePaintRecord record{inch(6), inch(40 - 10 - 8), nullptr, Repeat_x, nullptr, tile,
                            ItemColour_make(0, 0, 0), 8, 8, 96, nullptr, 0, 0};
    // The paint refers to the record by address, carried as an integer. The record must therefore
    // stay alive while the box is drawn, and a change to it shows in the next draw without
    // touching the box.
    BoxItem b{};
    b.header.cls = &BoxItem_class;
    b.header.box = px(10, 10, 28, 20, 40);
    b.background = {Paint_bitmap, reinterpret_cast<std::uintptr_t>(&record)};
    ASSERT_EQ(Renderer_renderList(ctx, &b.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    // Tiles start at 6, 14, 22, 30 (38 is the box's end): red at 14, 22, 30.
    for (int x : {14, 22, 30})
        EXPECT_TRUE(near(at(x, 12), {255, 0, 0})) << x << " " << show(at(x, 12));
    // The tile placed at x 6 is cut by the padding box at 10. What is left of it is its columns 4
    // to 7, so pixel 12 is blue, with no red column at the box's edge.
    EXPECT_TRUE(near(at(12, 12), {0, 0, 255})) << show(at(12, 12));
    EXPECT_TRUE(near(at(9, 12), kWhite)) << "left of the padding box " << show(at(9, 12));
    EXPECT_TRUE(near(at(39, 12), kWhite)) << "right of the padding box " << show(at(39, 12));
    // The tiles fill rows 10 to 18 and the box goes down to row 30, so row 25 lies inside the box
    // but below the tiles.
    EXPECT_TRUE(near(at(20, 25), kWhite)) << "repeat-x does not repeat down " << show(at(20, 25));

    // With a colour under it, the padding box shows the colour where no tile
    // lies, and never outside the padding box.
    record.under = ItemColour_make(0, 255, 0);
    // Drawn over the first result without wiping. The tiles give the same pixels again, and the
    // new colour fills the rows that they leave free.
    ASSERT_EQ(Renderer_renderList(ctx, &b.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_TRUE(near(at(20, 25), {0, 255, 0})) << "the colour below the tiles " << show(at(20, 25));
    EXPECT_TRUE(near(at(22, 12), {255, 0, 0})) << "the tiles over it " << show(at(22, 12));
    EXPECT_TRUE(near(at(39, 25), kWhite)) << "right of the padding box " << show(at(39, 25));
    GfxBitmap_release(tile);
}

namespace {

// An image service over one bitmap that refuses full decodes or runs out of
// memory at the finest levels, as asked.
struct FakeImages {
    GfxBitmap* picture = nullptr;
    // With these bits the renderer takes the picture as decoded and cached and charges 237; with 0
    // it charges 65536.
    std::uint32_t state = 1u << 28 | 1u << 30;
    // When set, a lock with width 0, which is how the renderer asks for the full size, is refused.
    int refuseFull = 0;
    int coarser = 0;  // levels coarser than asked that the lock delivers
    int outOfMemoryBelow = 0;  // levels below it fail with 1
    int locks = 0, unlocks = 0, touches = 0;
    // The width of the latest lock; -1 until there has been one.
    std::int32_t askedWidth = -1;
};
// Global because the service functions receive just an image handle, which the test leaves null,
// and so have no other way to its state. The test puts it back to the defaults when it ends.
FakeImages g_images;

void fakeTouch(ImageHandle*)
{
    g_images.touches++;
}
ErrorNumber fakeInfo(ImageHandle*, std::uint32_t* resolution, std::uint32_t* state)
{
    *resolution = 0;  // no resolution: 96 dpi
    *state = g_images.state;
    return 0;
}
ErrorNumber fakeLock(ImageHandle*, PixelFormat, RenderImageLock* record, std::int32_t width, std::int32_t,
                     GfxBitmap** colour, GfxBitmap** mask, GfxBitmap** icon, void** token)
{
    *colour = *mask = *icon = nullptr;
    // Counted before the refusal below, so a refused lock shows up in locks but has no matching
    // unlock.
    g_images.locks++;
    g_images.askedWidth = width;
    if (g_images.refuseFull && width == 0)
        return Err_imageFullDecodeRefused;
    // The renderer learns from this how fine the picture is. A level equal to the minimum asked
    // for is a full result, and a larger one marks the pass as reduced.
    record->deliveredLevel = record->minimumLevel + g_images.coarser;
    *token = &g_images;
    *colour = g_images.picture;
    return 0;
}
void fakeUnlock(ImageHandle*, void*)
{
    g_images.unlocks++;
}
constexpr RenderImageService k_fakeImages = {fakeTouch, fakeInfo, fakeLock, fakeUnlock};

}  // namespace

TEST_F(Render, CachedPicturesDrawThroughTheImageService)
{
    makeSurface(60, 60);
    const RenderTarget target{surface, nullptr, 0, 0};
    ASSERT_EQ(GfxBitmap_create(&g_images.picture, 10, 10, PixelFormat_rgb565, 0), 0u);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            reinterpret_cast<std::uint16_t*>(g_images.picture->pixels + y * g_images.picture->stride)[x] = 0x07E0;
    // Installed on the context that the whole suite shares, so it has to be taken out again before
    // the picture is released.
    Renderer_setImageService(ctx, &k_fakeImages);
    CachedImageItem item{};
    item.header.cls = &CachedImageItem_class;
    item.header.dx = inch(20);
    item.header.dy = inch(20);
    item.width = 10;
    item.height = 10;
    item.resolution = 0;  // the image's, which has none: 96 dpi
    item.colour = ItemColour_make(0, 0, 0);
    item.header.box = {0, 0, inch(10), inch(10)};
    std::uint32_t cost = 0;
    ASSERT_EQ(Renderer_estimateCost(ctx, &item.header, nullptr, nullptr, &target, &settings, &cost), 0u);
    EXPECT_EQ(cost, 237u);  // decoded and cached
    std::uint32_t reduced = 0;
    ASSERT_EQ(Renderer_renderList(ctx, &item.header, nullptr, nullptr, &target, &settings, &reduced), 0u);
    // The picture lies 20 pixels from the left and from the bottom of a surface 60 high: x 20 to
    // 30, rows 30 to 40. Pixel 31 would be covered if its size had been worked out at a lower
    // resolution than 96 dpi.
    EXPECT_TRUE(near(at(25, 35), {0, 255, 0})) << show(at(25, 35));
    EXPECT_TRUE(near(at(31, 35), kWhite)) << "10 pixels at 96 dpi " << show(at(31, 35));
    // Each successful lock is given back; a surplus lock would keep the picture held by the
    // service.
    EXPECT_EQ(g_images.locks, g_images.unlocks);
    EXPECT_EQ(reduced, 0u);

    // A coarser decode marks the pass as reduced, for a later redraw.
    g_images.coarser = 1;
    ASSERT_EQ(Renderer_renderList(ctx, &item.header, nullptr, nullptr, &target, &settings, &reduced), 0u);
    EXPECT_EQ(reduced, 1u);
    g_images.coarser = 0;

    // A refused full-size decode is asked again at the reduced resolution.
    g_images.refuseFull = 1;
    settings.reducedDecodeDpi = 48;
    g_images.locks = g_images.unlocks = 0;
    ASSERT_EQ(Renderer_renderList(ctx, &item.header, nullptr, nullptr, &target, &settings, &reduced), 0u);
    // The first lock asks for width 0 and is refused, the second asks for a limited size and
    // succeeds. A refusal hands out nothing to give back, hence the single unlock below.
    EXPECT_EQ(g_images.locks, 2);
    // At 48 dpi the 10 pixels shrink to 5, and one is added, so 6 is asked for.
    EXPECT_EQ(g_images.askedWidth, 48 * 10 / 96 + 1);
    EXPECT_EQ(g_images.unlocks, 1);

    // Not decoded yet: the placeholder's cost.
    g_images.state = 0;
    ASSERT_EQ(Renderer_estimateCost(ctx, &item.header, nullptr, nullptr, &target, &settings, &cost), 0u);
    EXPECT_EQ(cost, 65536u);
    // Removed before the bitmap goes, since later tests draw with the same context.
    Renderer_setImageService(ctx, nullptr);
    GfxBitmap_release(g_images.picture);
    g_images = FakeImages{};
}

namespace {

// Stands in for a form control. The test passes its address as the item's node, so nothing but
// controlOf may look inside that node.
struct FakeControl {
    int live;
    int draws;
};

// Turns a node into its control, or into null when there is no node or the control is no longer
// live. The renderer takes null as nothing to draw and not as an error.
void* controlOf(Umo_Node* node)
{
    auto* c = reinterpret_cast<FakeControl*>(node);
    return c != nullptr && c->live ? c : nullptr;
}
ErrorNumber drawControl(EngineContext*, void* control, FormControlItem*, const GfxTransform*, const RenderTarget*,
                        const RenderSettings*)
{
    static_cast<FakeControl*>(control)->draws++;
    return 0;
}
ErrorNumber controlBounds(EngineContext*, void*, Rect* rect)
{
    *rect = {0, 0, inch(20), inch(10)};
    return 0;
}
constexpr RenderFormService k_fakeForms = {controlOf, drawControl, controlBounds, nullptr};

}  // namespace

TEST_F(Render, FormControlsDrawThroughTheirService)
{
    makeSurface(60, 60);
    const RenderTarget target{surface, nullptr, 0, 0};
    FakeControl control{1, 0};
    FormControlItem item{};
    item.header.cls = &FormControlItem_class;
    item.header.node = reinterpret_cast<Umo_Node*>(&control);
    item.header.box = {0, 0, inch(20), inch(10)};
    // Without the form-control module the item fails alone.
    EXPECT_EQ(FormControlItem_class.render(ctx, &item.header, nullptr, nullptr, &target, &settings, nullptr),
              Err_renderNoService);
    Renderer_setFormService(ctx, &k_fakeForms);
    ASSERT_EQ(RenderItem_updateBounds(ctx, &item.header), 0u);
    // The box has come from controlBounds, which reports 20 x 10 pixels at the item's origin.
    EXPECT_EQ(item.header.box.x1, inch(20));
    ASSERT_EQ(Renderer_renderList(ctx, &item.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_EQ(control.draws, 1);
    Umo_Node* node = nullptr;
    RectPoint point{};
    int hit = 0;
    // The item has no offset, so the point handed back is the one passed in.
    ASSERT_EQ(FormControlItem_hitTest(ctx, &item.header, 5, 6, &node, &point, &hit), 0u);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(point.x, 5);
    // controlOf now answers null, so the draw function is not called and the count stays at 1.
    control.live = 0;  // being destroyed: nothing drawn, no error
    EXPECT_EQ(FormControlItem_class.render(ctx, &item.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    EXPECT_EQ(control.draws, 1);
    // The control is on this test's stack and the context outlives it, so the service must not
    // stay installed.
    Renderer_setFormService(ctx, nullptr);
}

TEST_F(Render, PathHitTestFollowsOffsetAndOutline)
{
    makeSurface(60, 60);
    GfxPath* path = nullptr;
    ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
    const Rect r{0, 0, inch(10), inch(10)};
    ASSERT_EQ(GfxPath_addRect(path, &r), 0u);
    PathOutline outline{0, 0, {}};
    PathItem item{};
    item.header.cls = &PathItem_class;
    item.header.dx = inch(20);
    item.path = path;
    item.outline = &outline;
    int hit = 0;
    // Pixel 25 less the item's offset of 20 is 5, inside the 10-pixel square. Pixel 5 of the next
    // check becomes -15 and misses, although it would hit if the offset were ignored.
    ASSERT_EQ(PathItem_hitTest(ctx, &item.header, nullptr, surface, 25, 5, &hit), 0u);
    EXPECT_EQ(hit, 1);
    ASSERT_EQ(PathItem_hitTest(ctx, &item.header, nullptr, surface, 5, 5, &hit), 0u);
    EXPECT_EQ(hit, 0);
    // The item holds a pointer to the outline, so this changes the item too. A kind other than 0
    // or 1 has to be rejected by the hit test and by the bounds alike, and not be treated as a
    // fill.
    outline.kind = 2;
    EXPECT_EQ(PathItem_hitTest(ctx, &item.header, nullptr, surface, 25, 5, &hit), Err_renderBadOutline);
    Rect bounds;
    EXPECT_EQ(PathItem_class.bounds(ctx, &item.header, &bounds), Err_renderBadOutline);
    GfxPath_free(path);
}

// ---------------------------------------------------------------------------
// Text in a rectangle

namespace {

// What the line callback has received: the text of each line and its vertical position, index by
// index.
struct Lines {
    std::vector<std::u16string> text;
    std::vector<std::int32_t> y;
};

ErrorNumber collect(void* data, const char16_t* text, FontInstance*, std::int32_t, std::uint32_t count, std::int32_t,
                    std::int32_t y)
{
    auto* lines = static_cast<Lines*>(data);
    // Copied by count, as a line is a piece of a longer string and is not followed by a
    // terminator. Returning 0 below lets the drawing go on.
    lines->text.emplace_back(text, count);
    lines->y.push_back(y);
    return 0;
}

}  // namespace

TEST_F(Render, TextWrapsAtBreaksAndStopsAtTheLastWholeLine)
{
    FontInstance* font = nullptr;
    const char16_t* family[] = {u"DejaVu Sans"};
    ASSERT_EQ(FontEngine_openFont(ctx, family, 1, 0, nullptr, &font), 0u);
    std::int32_t ascent = 0, descent = 0;
    ASSERT_EQ(FontEngine_getMetrics(font, 0x80000, &ascent, &descent), 0u);
    // Descent is measured downward as a negative number, so the difference is the whole line
    // height.
    const std::int32_t line = ascent - descent;
    const char16_t* text = u"alpha beta gamma delta epsilon zeta eta theta";
    std::int32_t box[4];
    ASSERT_EQ(FontEngine_measureText(font, 0x80000, 0, nullptr, 0x7FFFFFFF, u"alpha beta", 10, 0, 0, nullptr, box),
              0u);
    // Wide enough for "alpha beta" and a little more, two and a half lines high.
    const Rect rect{0, 0, box[2] + box[2] / 4, line * 5 / 2};
    Lines lines;
    // The width is 1.25 times that of the first two words, so the third no longer fits beside
    // them. As for the height, with a line of 10 units the rectangle is 25 high and the lines lie
    // at 15 and 5; a third would be at -5, below the rectangle, and is left out.
    ASSERT_EQ(Renderer_drawTextInRect(text, font, 0x80000, &rect, collect, &lines), 0u);
    ASSERT_EQ(lines.text.size(), 2u);
    EXPECT_EQ(lines.text[0], u"alpha beta");
    // Only the start is checked, because how many words follow on this line depends on the font's
    // widths.
    EXPECT_EQ(lines.text[1].substr(0, 5), u"gamma");
    EXPECT_EQ(lines.y[0], rect.y1 - line);
    EXPECT_EQ(lines.y[1], rect.y1 - 2 * line);

    // One word wider than the rectangle ends the wrapping.
    Lines none;
    // An eighth of the width of ten characters holds hardly more than one of them. The word is
    // neither split nor drawn beyond the edge, and the call still returns 0.
    const Rect narrow{0, 0, box[2] / 8, line * 4};
    ASSERT_EQ(Renderer_drawTextInRect(u"unbreakableword and more", font, 0x80000, &narrow, collect, &none), 0u);
    EXPECT_TRUE(none.text.empty());
    FontEngine_closeFont(font);
}

TEST(RendererRecord, QualityRecordsAndSettings)
{
    // A context of its own, so that init and final can be exercised without disturbing the engine
    // that the Render suites share.
    EngineContext ctx;
    ASSERT_EQ(Renderer_init(&ctx), 0u);
    // Quality levels run from 1 to 3; the numbers on either side give null instead of another
    // level's record.
    EXPECT_EQ(Renderer_qualityRecord(&ctx, 0), nullptr);
    EXPECT_EQ(Renderer_qualityRecord(&ctx, 4), nullptr);
    const RenderQuality* one = Renderer_qualityRecord(&ctx, 1);
    const RenderQuality* two = Renderer_qualityRecord(&ctx, 2);
    const RenderQuality* three = Renderer_qualityRecord(&ctx, 3);
    EXPECT_EQ(one->toneRamp, nullptr);
    EXPECT_EQ(two->toneRamp, ctx.renderer->toneRamp);
    EXPECT_EQ(two->fallback, nullptr);
    EXPECT_EQ(three->fallback, one);
    RenderSettings s = RenderSettings_defaults;
    s.flags = 7;
    RenderSettings_init(&s);
    // RenderSettings_init clears the flags and the box quality but leaves the costs alone, so a
    // caller's cost table outlasts it.
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.qualityBox, 0u);
    EXPECT_EQ(s.costImageUncached, 65536u);  // costs stay
    EXPECT_EQ(RenderSettings_edgeLevel(&RenderSettings_defaults, 15), 3);
    EXPECT_EQ(RenderSettings_edgeLevel(&RenderSettings_defaults, 9), 1);
    Renderer_final(&ctx);
    EXPECT_EQ(ctx.renderer, nullptr);
}

// Boxes on whole pixels are filled without the rasteriser; the pixels are
// those of the rasterised shape (the same box mirrored about its centre is
// not axis-preserving in sign and goes through the rasteriser).
TEST_F(Render, AlignedBoxesMatchTheRasterisedShape)
{
    makeSurface(80, 60);
    const RenderTarget target{surface, nullptr, 3, 2};  // an origin moves both alike
    BoxItem b{};
    b.header.cls = &BoxItem_class;
    b.header.box = px(10, 10, 50, 30, 60);
    b.left = b.top = b.right = b.bottom = {BorderStyle_solid, ItemColour_make(20, 40, 160), inch(3)};
    // The fill is translucent, so any pixel painted twice or left out by one of the two ways shows
    // as a difference. It is also why the surface is wiped between the draws: the second would
    // otherwise blend with the first.
    b.background = {Paint_solid, ItemColour_make(250, 200, 0, 160)};
    ASSERT_EQ(RenderItem_updateBounds(ctx, &b.header), 0u);
    ASSERT_EQ(Renderer_renderList(ctx, &b.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    std::vector<std::uint8_t> fast(bitmap->pixels, bitmap->pixels + bitmap->stride * bitmap->height);
    ASSERT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);
    // Maps x to x0 + x1 - x, which exchanges the left and right edges and leaves the symmetrical
    // box where it was. The negative scale is what sends the second draw through the rasteriser.
    const GfxTransform mirror{-Fixed_one, 0, 0, Fixed_one, b.header.box.x0 + b.header.box.x1, 0};
    b.header.transform = &mirror;
    ASSERT_EQ(Renderer_renderList(ctx, &b.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    int differing = 0;
    // Steps in 2 bytes, the size of a 16-bit pixel, so the result counts pixels and not bytes.
    for (std::size_t i = 0; i < fast.size(); i += 2)
        differing += std::memcmp(&fast[i], bitmap->pixels + i, 2) != 0;
    EXPECT_EQ(differing, 0);
    // The top border covers rows 7 to 10 before the origin of 2 is taken off, so row 5 is its
    // first row on the surface.
    EXPECT_TRUE(near(at(33, 5), {20, 40, 160})) << "the top border, moved by the origin: " << show(at(33, 5));
}

// ---------------------------------------------------------------------------
// Running out of memory

namespace {


}  // namespace

// Each failing allocation gives 1 and leaves nothing behind (the leak
// sanitizer checks the asan build).
TEST(RenderMemory, RecordsAndViewsReportOutOfMemory)
{
    EngineContext ctx;
    // Fails the first allocation, then the second, and so on. Disarming tells whether the failure
    // was reached. Once it was not, all allocations of the call have had their turn and the call
    // must have succeeded: with three allocations, rounds 1 to 3 fail and round 4 ends the loop.
    for (long n = 1;; ++n) {
        AllocFailure_arm(n);
        View* view = nullptr;
        const ErrorNumber e = PngView_create(&ctx, 8, 8, 96, "/tmp/never-written.png", &view);
        const bool failed = AllocFailure_disarm();
        if (!failed) {
            ASSERT_EQ(e, 0u);
            View_destroy(view);
            break;
        }
        EXPECT_EQ(e, Err_outOfMemory) << "allocation " << n;
        // On failure the caller gets no view, so there is nothing for it to destroy in these
        // rounds.
        EXPECT_EQ(view, nullptr);
    }
    AllocFailure_arm(1);
    EXPECT_EQ(Renderer_init(&ctx), Err_outOfMemory);
    EXPECT_EQ(ctx.renderer, nullptr);
    AllocFailure_arm(1);
    EXPECT_EQ(ViewRegistry_init(&ctx), Err_outOfMemory);
    EXPECT_EQ(ctx.viewRegistry, nullptr);
    AllocFailure_disarm();
    ASSERT_EQ(ViewRegistry_init(&ctx), 0u);
    View* view = nullptr;
    ASSERT_EQ(View_create(&ctx, &view), 0u);
    AllocFailure_arm(1);
    // A failed add leaves the registry as it was and does not take over the view.
    EXPECT_EQ(ViewRegistry_add(&ctx, view), Err_outOfMemory);
    AllocFailure_disarm();
    EXPECT_EQ(ViewRegistry_count(&ctx), 0u);
    View_destroy(view);  // still the caller's
    ViewRegistry_final(&ctx);
}

// A list drawn while any one allocation fails still completes: the item
// that met the failure leaves a gap.
TEST_F(Render, ListSurvivesAnyFailingAllocation)
{
    makeSurface(120, 80);
    const RenderTarget target{surface, nullptr, 0, 0};
    GfxBitmap* pic = nullptr;
    // The picture's format differs from that of the surface, so drawing it needs a conversion and
    // with it an allocation that can fail.
    ASSERT_EQ(GfxBitmap_create(&pic, 4, 4, PixelFormat_rgba32, 96), 0u);  // converted for each draw
    ImageItem image{};
    image.header.cls = &ImageItem_class;
    image.bitmap = pic;
    image.resolution = 24;
    image.colour = ItemColour_make(0, 0, 0);
    CachedImageItem missing{};
    missing.header.cls = &CachedImageItem_class;
    missing.header.dx = inch(20);
    missing.width = 90;
    missing.height = 60;
    missing.resolution = 96;
    missing.altText = u"missing picture text";
    BoxItem box{};
    box.header.cls = &BoxItem_class;
    box.header.box = px(5, 5, 50, 30, 80);
    // Four different border styles, so that the walk passes through the allocations of each.
    box.left = {BorderStyle_dashed, ItemColour_make(200, 0, 0), inch(3)};
    box.top = {BorderStyle_double, ItemColour_make(0, 0, 200), inch(6)};
    box.right = {BorderStyle_groove, ItemColour_make(90, 90, 90), inch(4)};
    box.bottom = {BorderStyle_solid, ItemColour_make(0, 120, 0), inch(2)};
    box.background = {Paint_solid, ItemColour_make(250, 250, 200)};
    box.header.next = &image.header;
    image.header.next = &missing.header;
    for (RenderItem* item : {&box.header, &image.header, &missing.header})
        ASSERT_EQ(RenderItem_updateBounds(ctx, item), 0u);
    long n = 1;
    // Works like the loop over PngView_create, but here the call has to succeed whichever
    // allocation fails. The upper limit ends the test if the failure is reached time after time,
    // and the checks after the loop tell that case apart.
    for (; n < 4000; ++n) {
        AllocFailure_arm(n);
        const ErrorNumber e = Renderer_renderList(ctx, &box.header, nullptr, nullptr, &target, &settings, nullptr);
        const bool failed = AllocFailure_disarm();
        EXPECT_EQ(e, 0u) << "allocation " << n;
        if (!failed)
            break;
    }
    EXPECT_GT(n, 10);  // the drawing allocates: paths, dash lists, bitmaps, fonts
    EXPECT_LT(n, 4000);
    GfxBitmap_release(pic);
}

// A run cut by the target's edge draws its visible glyphs, the same pixels
// as when the whole run fits.
TEST_F(Render, TextCutByTheVisibleAreaKeepsItsVisibleGlyphs)
{
    makeSurface(200, 40);
    FontInstance* font = nullptr;
    const char16_t* family[] = {u"DejaVu Sans"};
    ASSERT_EQ(FontEngine_openFont(ctx, family, 1, 0, nullptr, &font), 0u);
    const TextFont f{0, 12 * 65536, font, nullptr, 0, 0};
    const char16_t* words = u"MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";
    TextItem run{};
    run.header.cls = &TextItem_class;
    // Together with the cut at the right edge this makes the walk leave out glyphs on either side
    // of the run.
    run.header.dx = inch(-100);  // starts well left of the surface
    run.header.dy = inch(15);
    run.length = 42;
    run.font = &f;
    run.colour = ItemColour_make(0, 0, 0);
    run.text = words;
    ASSERT_EQ(RenderItem_updateBounds(ctx, &run.header), 0u);
    const RenderTarget target{surface, nullptr, 0, 0};
    ASSERT_EQ(Renderer_renderList(ctx, &run.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    std::vector<std::uint8_t> cut(bitmap->pixels, bitmap->pixels + bitmap->stride * bitmap->height);
    // The same run drawn without any culling.
    ASSERT_EQ(GfxSurface_fillColour(surface, GfxColour_make(255, 255, 255)), 0u);
    // Going to the class directly bypasses the list's culling, and the unbounded rectangle makes
    // all glyphs count as visible. The bytes have to be equal, so culling may not shift the glyphs
    // that remain.
    ASSERT_EQ(TextItem_class.render(ctx, &run.header, Rect_unbounded(), nullptr, &target, &settings, nullptr), 0u);
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), bitmap->pixels));
    // The baseline is 15 pixels above the bottom, at row 25, and row 21 cuts through the letters.
    // Three columns are tried because the gap between two stems may fall on one of them.
    EXPECT_TRUE(near(at(3, 40 - 15 - 4), {0, 0, 0}) || near(at(4, 40 - 15 - 4), {0, 0, 0}) ||
                near(at(2, 40 - 15 - 4), {0, 0, 0}))
        << "glyphs reach the left edge";
    FontEngine_closeFont(font);
}

// ---------------------------------------------------------------------------
// Clip groups

namespace {

// The inches of pixels x0 to x1, rows y0 to y1 counted down from the top
// of a surface 50 pixels high (inches count up from its bottom).
Rect pixels(int x0, int y0, int x1, int y1)
{
    // Takes two corners, where px() takes a corner and a size. The height of 50 is fixed here and
    // must match the surface made by the clip group test.
    return {inch(x0), inch(50 - y1), inch(x1), inch(50 - y0)};
}

// One item of a list to build. Rect and offset are used for the markers; the box has neither.
struct ClipStep {
    char what;       // 'b' begin, 'i' begin not active, 'e' end, 'x' the box
    Rect rect;       // begin: the group's rectangle
    std::int32_t dx, dy;
};

// A list written as steps and the area that stays painted. Painted is in whole pixels with rows
// counted down, although the steps' rectangles of the same type are in inches counted up.
struct ClipCase {
    const char* name;
    std::vector<ClipStep> steps;
    Rect painted;    // pixels the box covers; x0 == x1 for none
};

}  // namespace

// A box over the whole surface drawn inside clip groups paints only the
// intersection of the groups open around it; markers out of pairs change
// nothing that follows them wrongly.
TEST_F(Render, ClipGroupsNarrowWhatTheirItemsDraw)
{
    const Rect whole{0, 0, 60, 50};
    const ClipStep box{'x', {}, 0, 0};
    const std::vector<ClipCase> cases = {
        {"one group", {{'b', pixels(10, 20, 40, 45), 0, 0}, box, {'e', {}, 0, 0}}, {10, 20, 40, 45}},
        {"nested groups intersect",
         {{'b', pixels(10, 20, 40, 45), 0, 0}, {'b', pixels(30, 5, 55, 30), 0, 0}, box, {'e', {}, 0, 0},
          {'e', {}, 0, 0}},
         {30, 20, 40, 30}},
        {"a group's offset moves its rectangle", {{'b', pixels(0, 25, 30, 50), inch(10), inch(5)}, box}, {10, 20, 40, 45}},
        {"a begin without an end clips to the list's end", {{'b', pixels(5, 5, 15, 15), 0, 0}, box}, {5, 5, 15, 15}},
        {"a closed group leaves later items alone", {{'b', pixels(5, 5, 15, 15), 0, 0}, {'e', {}, 0, 0}, box}, whole},
        {"an end without a begin is ignored", {{'e', {}, 0, 0}, box}, whole},
        {"an inner end closes only the inner group",
         {{'b', pixels(10, 10, 50, 40), 0, 0}, {'b', pixels(0, 0, 20, 20), 0, 0}, {'e', {}, 0, 0}, box},
         {10, 10, 50, 40}},
        {"a group not active clips nothing", {{'i', pixels(5, 5, 15, 15), 0, 0}, box, {'e', {}, 0, 0}}, whole},
        {"a group outside the surface hides everything",
         {{'b', pixels(100, 100, 120, 120), 0, 0}, box, {'e', {}, 0, 0}},
         {0, 0, 0, 0}},
        {"disjoint nested groups hide everything",
         {{'b', pixels(0, 0, 20, 20), 0, 0}, {'b', pixels(30, 30, 50, 50), 0, 0}, box},
         {0, 0, 0, 0}},
    };
    // Each case builds its list anew and compares the whole surface, so paint outside the expected
    // area is found as well as missing paint.
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        makeSurface(60, 50);
        const RenderTarget target{surface, nullptr, 0, 0};
        // One entry for each step, allocated before linking so that the addresses stay valid. The
        // entry of the box's step goes unused.
        std::vector<ClipItem> clips(c.steps.size());
        // One box serves the whole list, so a case may name it once: linked twice, its next
        // pointer would lead back to itself and the walk would not end.
        BoxItem b{};
        b.header.cls = &BoxItem_class;
        b.header.box = pixels(0, 0, 60, 50);
        b.background = {Paint_solid, ItemColour_make(200, 0, 0)};
        RenderItem* first = nullptr;
        // Points at the place where the next item's address belongs, first the list head and then
        // the latest item's next field. This way the first item needs no case of its own.
        RenderItem** link = &first;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const ClipStep& s = c.steps[i];
            RenderItem* item = &b.header;
            if (s.what != 'x') {
                clips[i] = ClipItem{};
                clips[i].header.cls = &ClipItem_class;
                clips[i].header.dx = s.dx;
                clips[i].header.dy = s.dy;
                clips[i].kind = s.what == 'e' ? ClipItem_end : ClipItem_begin;
                // The inactive begin keeps the begin kind and differs in this field alone, so it
                // still pairs with its end marker.
                clips[i].active = s.what == 'b' ? 1 : 0;
                clips[i].rect = s.rect;
                item = &clips[i].header;
            }
            item->next = nullptr;
            *link = item;
            link = &item->next;
        }
        ASSERT_EQ(Renderer_renderList(ctx, first, nullptr, nullptr, &target, &settings, nullptr), 0u);
        int wrong = 0;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 60; ++x) {
                // The right and lower limits are not included, so equal limits, as in {0, 0, 0,
                // 0}, mean that nothing is painted.
                bool inside = x >= c.painted.x0 && x < c.painted.x1 && y >= c.painted.y0 && y < c.painted.y1;
                // The count goes up for mismatches only, because of the order of the two
                // conditions. The first three are printed and the rest are just counted, which
                // keeps a wholly wrong picture from flooding the log.
                if (near(at(x, y), inside ? Rgb{200, 0, 0} : kWhite) == false && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " " << show(at(x, y));
            }
        }
        EXPECT_EQ(wrong, 0);
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
        // Cleared so that TearDown does not free them a second time after the last case.
        surface = nullptr;
        bitmap = nullptr;
    }
}

// A gradient lies in its item's space: a box moved by its offset (a float
// or a table cell placed after layout) takes its ramp along.
TEST_F(Render, GradientFillsMoveWithTheirItem)
{
    makeSurface(100, 20);
    const RenderTarget target{surface, nullptr, 0, 0};
    GfxBitmap* ramp = nullptr;
    const RampStop stops[2] = {{0, ItemColour_make(255, 0, 0)}, {255, ItemColour_make(0, 0, 255)}};
    ASSERT_EQ(Gradient_createRamp(&ramp, stops, 2, 1), 0u);
    const Rect area{0, 0, inch(40), inch(20)};
    // The matrix is scaled by the box's own 40 x 20 pixels and has no shift, so the ramp begins at
    // the item's origin. Both boxes share this record and differ in their offset alone.
    GradientPaintRecord linear{2, {4 * inch(40), 0, 0, 4 * inch(20), 0, 0}, ramp, 0};
    BoxItem at0{}, moved{};
    for (BoxItem* b : {&at0, &moved}) {
        b->header.cls = &BoxItem_class;
        b->header.box = area;
        b->background = {Paint_gradient, reinterpret_cast<std::uintptr_t>(&linear)};
    }
    moved.header.dx = inch(50);
    at0.header.next = &moved.header;
    ASSERT_EQ(Renderer_renderList(ctx, &at0.header, nullptr, nullptr, &target, &settings, nullptr), 0u);
    for (int start : {0, 50}) {
        // The columns lie 2 and 37 pixels into a ramp 40 wide, close to pure red and pure blue.
        // Were the ramp anchored to the surface, the box at 50 would not begin with red.
        const Rgb left = at(start + 2, 10), right = at(start + 37, 10);
        EXPECT_TRUE(left.r > 180 && left.b < 80) << "start " << start << " " << show(left);
        EXPECT_TRUE(right.b > 180 && right.r < 80) << "start " << start << " " << show(right);
    }
    GfxBitmap_release(ramp);
}
