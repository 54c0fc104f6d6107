// The fixed display list of `nimbo renderlist` (also the renderer's golden
// image): built here item by item, drawn by the renderer.
#include "tools/nimbo/render_list.h"

#include <vector>

#include "engine/render/renderer.h"
#include "fonts/font_engine.h"
#include "fonts/font_map.h"
#include "graphics/surface.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/pal.h"
#include "tools/nimbo/font_start.h"

namespace {

// Pixels (origin top-left, y down) to 16.16 inches (y up).
constexpr std::int32_t inch(std::int32_t px)
{
    // A pixel count equal to RenderList_dpi gives 65536, one inch. The product is taken in 64 bits
    // because 32768 pixels would already overflow 32.
    return static_cast<std::int32_t>(std::int64_t{px} * 65536 / RenderList_dpi);
}
// Turns the rectangle over for the upward y axis: y = 20 with h = 40 gives a lower edge at height
// - 60 and an upper edge at height - 20, so y0 stays below y1.
Rect pxRect(int x, int y, int w, int h)
{
    return {inch(x), inch(RenderList_height - y - h), inch(x + w), inch(RenderList_height - y)};
}

// Closes the fonts when RenderList_draw returns, also when ERR_TRY leaves it early. Fonts not
// opened by then are still null.
struct FontSet {
    FontInstance* fonts[3] = {};
    ~FontSet()
    {
        for (FontInstance* f : fonts)
            FontEngine_closeFont(f);
    }
};

// Owns the paths and bitmaps of one drawing. Each is added straight after it is created, before
// the next call that can fail, so an early return frees it as well.
struct PathSet {
    std::vector<GfxPath*> paths;
    std::vector<GfxBitmap*> bitmaps;
    ~PathSet()
    {
        for (GfxPath* p : paths)
            GfxPath_free(p);
        for (GfxBitmap* b : bitmaps)
            GfxBitmap_release(b);
    }
};

// A box whose padding box is the given rectangle, with four equal borders.
BoxItem box(Rect padding, std::uint32_t style, ItemColour colour, std::int32_t width, Paint background)
{
    // Value-initialised, so next is null until link sets it; the last item of a list depends on
    // that.
    BoxItem b{};
    b.header.cls = &BoxItem_class;
    b.header.box = padding;
    b.header.flags = 2u << RenderItem_qualityShift;
    b.left = b.top = b.bottom = b.right = {style, colour, width};
    b.background = background;
    return b;
}

// Chains the items in the order they were added, which is also the order they are painted in.
// Comparing i + 1 with the size keeps an empty list from wrapping the unsigned count.
void link(std::vector<RenderItem*>& items)
{
    for (std::size_t i = 0; i + 1 < items.size(); ++i)
        items[i]->next = items[i + 1];
}

}  // namespace

// Starts the parts from the platform layer up and returns the first error; later parts are then
// not started. The fonts are configured once the font engine is up and before the renderer starts.
ErrorNumber RenderList_startEngine(EngineContext* ctx)
{
    ERR_TRY(Pal_init(ctx));
    ERR_TRY(Vfs_init(ctx));
    ERR_TRY(Gfx_init(ctx));
    ERR_TRY(FontEngine_init(ctx));
    ErrorNumber e = NimboFonts_configure(ctx);
    if (e == Err_none)
        e = Renderer_init(ctx);
    if (e == Err_none)
        e = ViewRegistry_init(ctx);
    return e;
}

// Ends the parts in the reverse of their start order, so none loses a part that was started before
// it while it is still up.
void RenderList_stopEngine(EngineContext* ctx)
{
    ViewRegistry_final(ctx);
    Renderer_final(ctx);
    FontEngine_final(ctx);
    Gfx_final(ctx);
    Vfs_final(ctx);
    Pal_final(ctx);
}

ErrorNumber RenderList_draw(EngineContext* ctx, View* view)
{
    GfxSurface* surface = PngView_surface(view);
    if (surface == nullptr)
        return Err_badArgument;
    if (View_beginUpdate(view) != 0)
        return Err_badArgument;
    // Fills the whole surface first; the display lists are painted over this ground.
    ERR_TRY(GfxSurface_fillColour(surface, GfxColour_make(250, 250, 246)));

    FontSet fonts;
    const char16_t* families[3] = {u"DejaVu Sans", u"DejaVu Serif", u"Liberation Mono"};
    for (int i = 0; i < 3; ++i)
        ERR_TRY(FontEngine_openFont(ctx, &families[i], 1, 0, nullptr, &fonts.fonts[i]));

    PathSet owned;
    // Holds plain pointers to items that are locals of this function. The items must stay in place
    // until the render call, which is why they are fixed arrays and single variables and not
    // elements of a growing vector.
    std::vector<RenderItem*> items;

    // Row 1: the eight border styles over solid backgrounds.
    static constexpr std::uint32_t styles[8] = {BorderStyle_dotted, BorderStyle_dashed, BorderStyle_solid,
                                                BorderStyle_double, BorderStyle_groove, BorderStyle_ridge,
                                                BorderStyle_inset,  BorderStyle_outset};
    static constexpr ItemColour borderColours[8] = {
        ItemColour_make(200, 30, 30),  ItemColour_make(30, 90, 200), ItemColour_make(20, 20, 20),
        ItemColour_make(0, 120, 60),   ItemColour_make(192, 192, 192), ItemColour_make(192, 192, 192),
        ItemColour_make(64, 64, 64), ItemColour_make(192, 192, 192)};
    BoxItem row1[8];
    for (int i = 0; i < 8; ++i) {
        // The given rectangle is the padding box, so the 8-pixel borders lie outside it: 52 + 2 *
        // 8 = 68 pixels a box, and the step of 76 leaves gaps of 8. The background shifts a little
        // with each box, from (255, 244, 200) to (255, 188, 242).
        row1[i] = box(pxRect(20 + i * 76, 20, 52, 40), styles[i], borderColours[i], inch(8),
                      {Paint_solid, ItemColour_make(255, 244 - i * 8, 200 + i * 6)});
        items.push_back(&row1[i].header);
    }

    // Row 2: unequal joins, a translucent fill, gradients, a tiled picture.
    BoxItem joins = box(pxRect(20, 100, 90, 60), BorderStyle_solid, 0, 0, {Paint_solid, ItemColour_make(255, 255, 255)});
    // Four different widths and colours make each corner a join of unequal sides.
    joins.left = {BorderStyle_solid, ItemColour_make(220, 40, 40), inch(4)};
    joins.top = {BorderStyle_solid, ItemColour_make(40, 160, 40), inch(14)};
    joins.right = {BorderStyle_solid, ItemColour_make(40, 40, 220), inch(22)};
    joins.bottom = {BorderStyle_solid, ItemColour_make(230, 180, 0), inch(8)};
    items.push_back(&joins.header);
    BoxItem translucent = box(pxRect(150, 100, 80, 60), BorderStyle_none, 0, 0,
                              {Paint_solid, ItemColour_make(0, 90, 200, 96)});
    items.push_back(&translucent.header);

    GfxBitmap* rampLinear = nullptr;
    GfxBitmap* rampRadial = nullptr;
    const RampStop linearStops[3] = {{0, ItemColour_make(255, 60, 0)}, {128, ItemColour_make(255, 230, 0)},
                                     {255, ItemColour_make(0, 120, 255)}};
    const RampStop radialStops[2] = {{0, ItemColour_make(255, 255, 255)}, {255, ItemColour_make(120, 0, 140)}};
    ERR_TRY(Gradient_createRamp(&rampLinear, linearStops, 3, 1));
    owned.bitmaps.push_back(rampLinear);
    ERR_TRY(Gradient_createRamp(&rampRadial, radialStops, 2, 1));
    owned.bitmaps.push_back(rampRadial);
    const Rect linearArea = pxRect(260, 100, 150, 60);
    const Rect radialArea = pxRect(440, 90, 80, 80);
    // The ramp's unit space stretched over the box (radial: centre and radius).
    GradientPaintRecord linear{2, {4 * (linearArea.x1 - linearArea.x0), 0, 0, 4 * (linearArea.y1 - linearArea.y0),
                                   linearArea.x0, linearArea.y0}, rampLinear, 0};
    // Half the width serves both directions, which fits because the area is 80 pixels square.
    const std::int32_t radius = (radialArea.x1 - radialArea.x0) / 2;
    GradientPaintRecord radial{0, {4 * radius, 0, 0, 4 * radius, radialArea.x0, radialArea.y0}, rampRadial, 0};
    // The paint carries the record's address as an integer, so the compiler does not track its
    // lifetime: the gradient records have to outlive the render call.
    BoxItem linearBox = box(linearArea, BorderStyle_solid, ItemColour_make(60, 60, 60), inch(2),
                            {Paint_gradient, reinterpret_cast<std::uintptr_t>(&linear)});
    BoxItem radialBox = box(radialArea, BorderStyle_none, 0, 0,
                            {Paint_gradient, reinterpret_cast<std::uintptr_t>(&radial)});
    items.push_back(&linearBox.header);
    items.push_back(&radialBox.header);

    // A 16 x 16 checked picture, repeated along x as a background.
    GfxBitmap* checks = nullptr;
    ERR_TRY(GfxBitmap_create(&checks, 16, 16, PixelFormat_rgb565, 96));
    owned.bitmaps.push_back(checks);
    for (int y = 0; y < 16; ++y) {
        // The stride counts bytes, so the row's address is worked out before the cast to 16-bit
        // pixels.
        auto* row = reinterpret_cast<std::uint16_t*>(checks->pixels + y * checks->stride);
        // Squares of 4 pixels: at (0, 0) the sum is 0 and gives 0xFFE0, yellow in RGB565; at (4,
        // 0) it is 1 and gives the blue 0x051F.
        for (int x = 0; x < 16; ++x)
            row[x] = ((x / 4 + y / 4) & 1) ? 0x051F : 0xFFE0;
    }
    const Rect tiledArea = pxRect(540, 100, 80, 60);
    // With y upward, the picture's lower edge lies 16 pixels under the top of the area, so the one
    // row of tiles runs along the top. The 80 pixels of width take 5 tiles, and the rest of the 60
    // pixels of height stays bare.
    ImagePaintRecord tiles{tiledArea.x0, tiledArea.y1 - inch(16), nullptr, Repeat_x, nullptr, checks,
                           ItemColour_make(0, 0, 0), 16, 16, 96, nullptr, 0, 0};
    BoxItem tiledBox = box(tiledArea, BorderStyle_solid, ItemColour_make(0, 0, 0), inch(1),
                           {Paint_bitmap, reinterpret_cast<std::uintptr_t>(&tiles)});
    items.push_back(&tiledBox.header);

    // Row 3: text in three fonts.
    static const char16_t* lines[3] = {u"DejaVu Sans: The quick brown fox jumps over the lazy dog.",
                                       u"DejaVu Serif: Sphinx of black quartz, judge my vow!",
                                       u"Liberation Mono: 0123456789 {}[]() <=> +-*/"};
    TextFont textFonts[3];
    TextItem texts[3];
    for (int i = 0; i < 3; ++i) {
        // The sizes are 16.16 numbers: 14, 12 and 10 for the three lines.
        textFonts[i] = {RunFlag_kerning, (14 - 2 * i) * 65536, fonts.fonts[i], nullptr, 0, 0};
        std::uint32_t n = 0;
        // Counts the characters without the terminator, as the item carries its length apart from
        // the text.
        while (lines[i][n] != 0)
            ++n;
        texts[i] = {};
        texts[i].header.cls = &TextItem_class;
        texts[i].header.dx = inch(20);
        // The lines are 26 pixels apart; the offset is subtracted because a lower line has a
        // smaller y.
        texts[i].header.dy = inch(RenderList_height - 208 - i * 26);
        texts[i].length = n;
        texts[i].font = &textFonts[i];
        texts[i].colour = i == 0 ? ItemColour_make(10, 10, 10) : i == 1 ? ItemColour_make(140, 20, 20)
                                                                         : ItemColour_make(20, 60, 140);
        texts[i].text = lines[i];
        items.push_back(&texts[i].header);
    }

    // Row 4: a picture scaled up, and a missing picture's placeholder.
    ImageItem picture{};
    picture.header.cls = &ImageItem_class;
    picture.header.dx = inch(20);
    picture.header.dy = inch(RenderList_height - 380);
    // The same bitmap as the tiles above; it is owned once, by the path set, and not by either
    // item.
    picture.bitmap = checks;
    // The bitmap was made for 96 pixels an inch; at 24 its 16 pixels cover 64 on the target.
    picture.resolution = 24;  // four times its size
    picture.colour = ItemColour_make(0, 0, 0);
    items.push_back(&picture.header);
    // Has a size and a text but no bitmap set, which brings out the placeholder of 200 by 80
    // pixels.
    CachedImageItem missing{};
    missing.header.cls = &CachedImageItem_class;
    missing.header.dx = inch(110);
    missing.header.dy = inch(RenderList_height - 380);
    missing.width = 200;
    missing.height = 80;
    missing.resolution = 96;
    missing.colour = ItemColour_make(0, 0, 0);
    missing.altText = u"Harbour at dusk: the picture could not be loaded";
    items.push_back(&missing.header);

    link(items);
    // Every item needs its bounds before the list is rendered, and they are worked out only once
    // the items have all their fields.
    for (RenderItem* item : items)
        ERR_TRY(RenderItem_updateBounds(ctx, item));

    RenderSettings settings = RenderSettings_defaults;
    settings.flags |= RenderSettings_noStopPolling;
    const GfxTransform* identity = GfxTransform_identity();
    RenderTarget target{surface, nullptr, 0, 0};
    // Only the first item is passed; the renderer reaches the others through the next pointers, so
    // link must have run.
    ERR_TRY(Renderer_renderList(ctx, items.front(), nullptr, identity, &target, &settings, nullptr));

    // A star and a circle clipped to a window of the target.
    GfxPath* star = nullptr;
    ERR_TRY(GfxPath_create(&star, 0x10000));
    owned.paths.push_back(star);
    const std::int32_t cx = inch(450), cy = inch(RenderList_height - 320), r = inch(60);
    static constexpr std::int32_t k_starX[5] = {0, 38521, -62328, 62328, -38521};    // sin(144 k) x 65536
    static constexpr std::int32_t k_starY[5] = {65536, -53020, 20251, 20251, -53020};  // cos(144 k) x 65536
    for (int k = 0; k < 5; ++k) {
        // The table holds 16.16 factors, so the 64-bit product is shifted back by 16. For k = 1
        // the factors are about 0.588 and -0.809: with a radius of 60 pixels the point lies 35 to
        // the right of the centre and 49 below it.
        const std::int32_t x = cx + static_cast<std::int32_t>(std::int64_t{r} * k_starX[k] >> 16);
        const std::int32_t y = cy + static_cast<std::int32_t>(std::int64_t{r} * k_starY[k] >> 16);
        // Steps of 144 degrees join every second corner of a pentagon, which makes the star's
        // lines cross. The first point starts the path, and the close below draws the fifth line.
        ERR_TRY(k == 0 ? GfxPath_moveTo(star, x, y) : GfxPath_lineTo(star, x, y));
    }
    ERR_TRY(GfxPath_close(star));
    GfxPath* ring = nullptr;
    ERR_TRY(GfxPath_create(&ring, 0x10000));
    owned.paths.push_back(ring);
    const Rect circle{cx - r, cy - r, cx + r, cy + r};
    // The start and end are the same point, the rightmost of the circle, so the arc goes all the
    // way round.
    ERR_TRY(GfxPath_addArc(ring, &circle, cx + r, cy, cx + r, cy));
    const PathOutline filled{0, 1, {}};
    const PathOutline stroked{1, 0, {GfxStroke_flags(GfxJoin_round, GfxCap_round, GfxCap_round), inch(5), 0, 0, 0,
                                     nullptr}};
    PathItem starItem{};
    starItem.header.cls = &PathItem_class;
    starItem.path = star;
    starItem.outline = &filled;
    starItem.paint = {Paint_solid, ItemColour_make(230, 120, 0)};
    PathItem ringItem{};
    ringItem.header.cls = &PathItem_class;
    ringItem.path = ring;
    ringItem.outline = &stroked;
    ringItem.paint = {Paint_solid, ItemColour_make(20, 100, 20, 200)};
    // Places the ring after the star, so its partly transparent stroke is painted over the star.
    starItem.header.next = &ringItem.header;
    ERR_TRY(RenderItem_updateBounds(ctx, &starItem.header));
    ERR_TRY(RenderItem_updateBounds(ctx, &ringItem.header));
    // The star's circle spans 390 to 510 across and height - 380 to height - 260 upward, so this
    // window cuts 10 pixels off its left and 30 off its top.
    const GfxRect window{400, RenderList_height - 380, 560, RenderList_height - 290};  // pixels, y up
    // Set only now: the first list was rendered to the same target without a clip.
    target.clip = &window;
    ERR_TRY(Renderer_renderList(ctx, &starItem.header, nullptr, identity, &target, &settings, nullptr));

    View_endUpdate(view);
    View_flush(view);
    // Read after the flush, so that an error met while the view was being finished is returned
    // too.
    return PngView_lastError(view);
}
