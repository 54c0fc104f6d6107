// Image and cached-image items: a picture mapped onto the target in steps of
// 90 degrees, only its visible part scaled, tiled for repeated backgrounds,
// and a placeholder frame with icon and alternate text while it is missing.
#include <algorithm>

#include "engine/render/render_internal.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "graphics/rotate.h"
#include "graphics/scale.h"

namespace {

// Drawing flags of one draw.
enum : std::uint32_t {
    Draw_pixels = 1u << 0,
    // Set by info from the service's state bits, and again in ImageItem_draw when the lock hands
    // back no colour bitmap. It has no effect unless Draw_placeholder is set too.
    Draw_missing = 1u << 1,
    Draw_placeholder = 1u << 2,
    Draw_nearest = 1u << 3,
    // Permits another pass at a higher reduction level after running out of memory, and only for
    // cached items.
    Draw_retry = 1u << 4,
};

// At 96 dpi this is just under 8.5 pixels (5802 * 96 / 65536). A box smaller than this in either
// direction gets no placeholder.
constexpr std::int32_t k_minimumPlaceholder = 5802;  // 16.16 inches
// The code orientation builds when corner k lands on target k: 0 + (1 << 2) + (2 << 4) + (3 << 6)
// = 228.
constexpr std::int32_t k_identityOrientation = 228;

struct Picture {
    std::int32_t width = 0, height = 0;
    std::uint32_t resolution = 0;
    std::uint32_t flags = 0;
};

bool isCached(const RenderItem* item)
{
    return item->cls == &CachedImageItem_class;
}

// Fills in size, resolution and flags for both item classes. The caller sets Draw_placeholder
// beforehand; this function may clear it but does not set it. A resolution of 0 may come back,
// which the caller replaces with 96.
ErrorNumber info(const RenderCall* call, const RenderItem* item, Picture* p)
{
    if (!isCached(item)) {
        // Clears all five flags, the placeholder request included. A plain image item therefore
        // never draws a placeholder, which also keeps the icon drawn by drawPlaceholder from
        // leading back into it.
        p->flags &= ~0x1Fu;
        const auto* i = reinterpret_cast<const ImageItem*>(item);
        // ImageItem_draw reads the bitmap's format later without a check of its own and relies on
        // this one.
        if (i->bitmap == nullptr)
            return Err_nullArgument;
        p->width = i->bitmap->width;
        p->height = i->bitmap->height;
        p->resolution = i->resolution != 0 ? i->resolution : i->bitmap->resolution;
        p->flags |= Draw_pixels;
        return Err_none;
    }
    const auto* c = reinterpret_cast<const CachedImageItem*>(item);
    // With no image service the state stays 0, which the tests below read as missing, retry
    // allowed, and drawable unless images are restricted.
    std::uint32_t imageResolution = 0, s = 0;
    if (const RenderImageService* service = Render_imageService(call->ctx)) {
        if (service->touch != nullptr)
            service->touch(c->image);
        if (service->getInfo != nullptr)
            ERR_TRY(service->getInfo(c->image, &imageResolution, &s));
    }
    p->width = c->width;
    p->height = c->height;
    p->resolution = c->resolution != 0 ? c->resolution : imageResolution;
    const auto bit = [s](int n) { return (s >> n & 1u) != 0; };
    if (bit(29))
        p->flags |= Draw_nearest;
    if (!bit(9))
        p->flags |= Draw_retry;
    // The picture counts as present only with bit 28 set and bit 27 clear.
    if (!(bit(28) && !bit(27)))
        p->flags |= Draw_missing;
    // Under restricted images, pixels are drawn only when bit 28 or bit 29 is set.
    if (!(call->settings->flags & RenderSettings_restrictedImages) || bit(28) || bit(29))
        p->flags |= Draw_pixels;
    if (bit(26))
        p->flags &= ~Draw_placeholder;
    return Err_none;
}

// Which picture corner lands on each corner of the mapped box; 4869 unless
// the mapping is a rotation by a multiple of 90 degrees or a mirror.
ErrorNumber orientation(const GfxPoint corners[4], std::int32_t* code, Rect* box)
{
    const GfxPoint &p0 = corners[0], &p1 = corners[1], &p2 = corners[2], &p3 = corners[3];
    // The corners come in order around the box, so p1 must share one coordinate with p0 and the
    // other with p2, which makes a right angle there; p2 is tested likewise. The comparison is
    // exact, so a corner one unit off is refused.
    const bool p1ok = (p1.x == p0.x && p1.y == p2.y) || (p1.y == p0.y && p1.x == p2.x);
    const bool p2ok = (p2.x == p1.x && p2.y == p3.y) || (p2.y == p1.y && p2.x == p3.x);
    if (!p1ok || !p2ok)
        return Err_renderNotAxisAligned;
    box->x0 = std::min({p0.x, p1.x, p2.x, p3.x});
    box->x1 = std::max({p0.x, p1.x, p2.x, p3.x});
    box->y0 = std::min({p0.y, p1.y, p2.y, p3.y});
    box->y1 = std::max({p0.y, p1.y, p2.y, p3.y});
    // Listed in the same order as the local corners in ImageItem_draw: (x0, y0), (x0, y1), (x1,
    // y1), (x1, y0). The codes in orientedCopy depend on both orders staying alike.
    const GfxPoint targets[4] = {{box->x0, box->y0}, {box->x0, box->y1}, {box->x1, box->y1}, {box->x1, box->y0}};
    std::int32_t c = 0;
    for (int t = 0; t < 4; ++t) {
        int found = -1;
        for (int k = 0; k < 4; ++k)
            if (corners[k].x == targets[t].x && corners[k].y == targets[t].y)
                found = k;
        if (found < 0)
            return Err_renderNotAxisAligned;
        // Two bits per target hold the number of the picture corner found there. A half turn puts
        // corners 2, 3, 0, 1 on targets 0 to 3, giving 2 + 12 + 0 + 64 = 78.
        c |= found << (2 * t);
    }
    *code = c;
    return Err_none;
}

// A rotated or mirrored copy for an orientation code (null out for 228).
ErrorNumber orientedCopy(std::int32_t code, GfxBitmap* source, GfxBitmap** out)
{
    *out = nullptr;
    // Success with a null out tells the caller to go on using the source itself, so an upright
    // picture costs no copy.
    if (source == nullptr || code == k_identityOrientation)
        return Err_none;
    switch (code) {
    case 78: return GfxBitmap_rotate180(source, out);
    case 57: return GfxBitmap_rotateLeft(source, out);
    case 147: return GfxBitmap_rotateRight(source, out);
    case 27: return GfxBitmap_mirrorRows(source, out);
    case 177: return GfxBitmap_flipRows(source, out);
    // Corners 0 and 2 stay while 1 and 3 trade places: 0 + (3 << 2) + (2 << 4) + (1 << 6) = 108.
    // Code 198 is the opposite case, where 1 and 3 stay.
    case 108: return GfxBitmap_antiTranspose(source, out);
    case 198: return GfxBitmap_transpose(source, out);
    default: return Err_renderNotAxisAligned;
    }
}

// An edge in 16.16 inches to a device pixel: to 1/256 pixel rounded to the
// nearest (inches cannot hold most pixel positions exactly, and truncating
// would lose a pixel of an 8-pixel picture at 96 dpi), then floored.
std::int32_t toPixel(std::int32_t edge, std::uint32_t resolution, std::int32_t origin)
{
    const std::int64_t scaled = std::int64_t{edge} * resolution * 256;
    // Integer division truncates toward zero, so negative values are negated first to round alike
    // on both sides. Eight pixels at 96 dpi are stored as 5461, which gives 2047.875 and rounds to
    // 2048, exactly pixel 8; truncation would give 7.
    const std::int64_t rounded = scaled >= 0 ? (scaled + 32768) / 65536 : -((-scaled + 32768) / 65536);
    const std::int64_t v = rounded + std::int64_t{origin} * 256;
    // Adding 255 before dividing the negated value makes this a true floor: -1 gives pixel -1, not
    // 0.
    const std::int64_t floored = v >= 0 ? v / 256 : -((-v + 255) / 256);
    // Half the 32-bit range is the limit so that the difference of two edges, taken later as a
    // tile's width or height, still fits.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(floored, INT32_MIN / 2, INT32_MAX / 2));
}

// Moves a tile [start, start + size) by whole sizes to begin in
// (areaStart - size, areaStart] and counts the tiles up to areaEnd.
void alignTiles(std::int32_t* start, std::int32_t size, std::int32_t areaStart, std::int32_t areaEnd,
                std::int32_t* count)
{
    // Needs size > 0, which ImageItem_draw ensures by making a tile at least one pixel wide and
    // high. The division rounds down for negative distances too. With start 10, size 4 and area 3
    // to 12, d is -7, k is -2, the start becomes 2 and the count is (12 - 2 + 3) / 4 = 3.
    const std::int64_t d = std::int64_t{areaStart} - *start;
    std::int64_t k = d >= 0 ? d / size : -((-d + size - 1) / size);
    const std::int64_t s = *start + k * size;
    *start = static_cast<std::int32_t>(s);
    *count = static_cast<std::int32_t>((std::int64_t{areaEnd} - s + size - 1) / size);
}

// Bitmaps made during one pass of the draw loop. There is no destructor, so release must be called
// before the pass ends. Bitmaps lent by the image service do not belong here; they go back through
// unlock.
struct Bitmaps {
    GfxBitmap* converted = nullptr;
    GfxBitmap* convertedMask = nullptr;
    GfxBitmap* oriented = nullptr;
    GfxBitmap* orientedMask = nullptr;
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    void release()
    {
        for (GfxBitmap** b : {&converted, &convertedMask, &oriented, &orientedMask, &colour, &mask}) {
            GfxBitmap_release(*b);
            *b = nullptr;
        }
    }
};

// Picks the scaling level: 0 for a fast pass or nearest sampling, 1 up to twice the source size in
// both directions, 2 for larger enlargements, capped by the quality setting.
std::int32_t blitLevel(const RenderSettings* settings, bool nearest, std::int32_t srcW, std::int32_t srcH,
                       std::int32_t dstW, std::int32_t dstH)
{
    if (settings->flags & RenderSettings_fastPass)
        return 0;
    std::int32_t test = nearest ? 0 : (dstW <= 2 * srcW && dstH <= 2 * srcH) ? 1 : 2;
    // Quality 0 to 7 caps the level at 0, 8 to 14 at 1, and 15 or more at 2, because the division
    // truncates.
    return std::min<std::int32_t>(test, static_cast<std::int32_t>(std::min(settings->qualityImage, 15u) * 2 / 15));
}

// ---------------------------------------------------------------------------
// Placeholder

struct AltTextLine {
    const RenderCall* call;
};

// Callback for Renderer_drawTextInRect; data must point to an AltTextLine. The line's position
// goes into the text matrix, and the list transform is passed separately through the paint.
ErrorNumber drawAltTextLine(void* data, const char16_t* text, FontInstance* font, std::int32_t size,
                            std::uint32_t count, std::int32_t x, std::int32_t y)
{
    const RenderCall* call = static_cast<AltTextLine*>(data)->call;
    GfxTransform m = *GfxTransform_identity();
    GfxTransform_translate(&m, x, y);
    TextPaint paint;
    TextPaint_setSolid(&paint, call->target->surface, 0xFF000000u, 255);
    paint.target = *call->target;
    paint.extra = call->transform;
    return FontEngine_drawText(font, size, 0, nullptr, text, count, 0, 0, &m, nullptr, &paint);
}

// Shared by drawing and by altTextBounds, so the text is measured in the same font it is drawn in.
ErrorNumber openAltFont(EngineContext* ctx, FontInstance** font)
{
    const char16_t* families[] = {u"verdana"};
    return FontEngine_openFont(ctx, families, 1, 0, nullptr, font);
}

// Draws a translucent grey box, a black frame, the icon and the alternate text in that order,
// stopping at the first error. It works from the item's box and offset and does not apply the
// item's transform, so the placeholder stays upright when the picture is turned.
ErrorNumber drawPlaceholder(const RenderCall* call, const RenderItem* item, const GfxBitmap* icon,
                            const char16_t* altText, std::uint32_t resolution)
{
    const Rect area{item->box.x0 + item->dx, item->box.y0 + item->dy, item->box.x1 + item->dx,
                    item->box.y1 + item->dy};
    GfxPath* path = nullptr;
    // From here until the path is freed, errors are kept in e and not returned, so that the path
    // is released on failure as well.
    ERR_TRY(GfxPath_create(&path, 0x10000));
    PathOutline fill{0, 1, {}};
    PathItem shape{};
    shape.header.cls = &PathItem_class;
    shape.header.flags = item->flags & RenderItem_qualityMask;
    shape.path = path;
    shape.outline = &fill;
    shape.paint = {Paint_solid, ItemColour_make(160, 160, 160, 127)};
    ErrorNumber e = GfxPath_addRect(path, &area);
    if (e == Err_none)
        e = PathItem_class.render(call->ctx, &shape.header, call->visible, call->transform, call->target,
                                  call->settings, call->reducedQuality);
    // Truncates to 327, about half the 655 stroke width, so the stroke's outer edge falls about on
    // the box's edge and does not spill over it.
    const auto inset = static_cast<std::int32_t>(327.68);
    const Rect frame{area.x0 + inset, area.y0 + inset, area.x1 - inset, area.y1 - inset};
    PathOutline stroke{1, 0, {0, 655, 65536, 0, 0, nullptr}};
    if (e == Err_none && frame.x0 < frame.x1 && frame.y0 < frame.y1) {
        GfxPath_reset(path);
        e = GfxPath_addRect(path, &frame);
        shape.outline = &stroke;
        shape.paint = {Paint_solid, ItemColour_make(0, 0, 0)};
        if (e == Err_none)
            e = PathItem_class.render(call->ctx, &shape.header, call->visible, call->transform, call->target,
                                      call->settings, call->reducedQuality);
    }
    GfxPath_free(path);
    // About 0.05 inch, the margin used around both icon and text. The text start moves right below
    // when there is room for the icon.
    std::int32_t textLeft = area.x0 + 3276;
    if (e == Err_none && icon != nullptr) {
        const std::uint32_t res = resolution != 0 ? resolution : 96;
        // A 16-pixel icon at 96 dpi becomes 16 * 65536 / 96 = 10922 units wide.
        const std::int32_t iw = static_cast<std::int32_t>(std::int64_t{icon->width} * 65536 / res);
        const std::int32_t ih = static_cast<std::int32_t>(std::int64_t{icon->height} * 65536 / res);
        // The icon needs a margin on both sides (6552 = 2 * 3276). If it does not fit it is left
        // out and the text starts at the left margin.
        if (iw + 6552 <= area.x1 - area.x0 && ih + 6552 <= area.y1 - area.y0) {
            ImageItem picture{};
            picture.header.cls = &ImageItem_class;
            picture.header.flags = item->flags & RenderItem_qualityMask;
            picture.header.dx = area.x0 + 3276;
            // y grows upward here, so the offset of the icon's lower edge is the box's top less
            // the margin and the icon's height.
            picture.header.dy = area.y1 - 3276 - ih;
            picture.bitmap = const_cast<GfxBitmap*>(icon);
            picture.resolution = res;
            picture.colour = ItemColour_make(0, 0, 0, 127);
            // The bounds must be set first because ImageItem_draw reads the item's box. If they
            // cannot be computed the icon is skipped without an error.
            if (RenderItem_updateBounds(call->ctx, &picture.header) == Err_none)
                e = ImageItem_class.render(call->ctx, &picture.header, call->visible, call->transform, call->target,
                                           call->settings, nullptr);
            textLeft = area.x0 + 3276 + iw + 3276;
        }
    }
    if (e == Err_none && altText != nullptr && altText[0] != 0) {
        FontInstance* font = nullptr;
        e = openAltFont(call->ctx, &font);
        if (e == Err_none) {
            const Rect textArea{textLeft, area.y0, area.x1 - 3276, area.y1 - 3276};
            AltTextLine line{call};
            e = Renderer_drawTextInRect(altText, font, 0x80000, &textArea, drawAltTextLine, &line);
        }
        FontEngine_closeFont(font);
    }
    return e;
}

}  // namespace

// Returns null for a null item and for a plain image item, which has no alternate text.
const char16_t* ImageItem_altText(const RenderItem* item)
{
    return item != nullptr && isCached(item) ? reinterpret_cast<const CachedImageItem*>(item)->altText : nullptr;
}

// Tile function for ordinary items. It fills a rectangle, whereas Background_drawTile keeps the
// shape already set in the state. x and y are surface pixels; the state takes them relative to the
// target's origin.
ErrorNumber ImageItem_drawTile(const GfxBitmap* colour, const GfxBitmap* mask, std::uint32_t alpha,
                               const RenderTarget* target, std::int32_t x, std::int32_t y, const RenderItem*,
                               GfxDrawState* state)
{
    state->kind = GfxDraw_rectangle;
    state->colourKind = GfxSource_bitmap;
    state->colourBitmap = colour;
    state->colourX = x - target->x;
    state->colourY = y - target->y;
    GfxFilterNode* alphaFilter = nullptr;
    // Maps 0 to 255 onto a scale where 256 leaves the mask unchanged: 255 gives 256 and 127 gives
    // 127. It is used only with a mask, since the mask takes the place of the constant opacity.
    std::int16_t scale[2] = {static_cast<std::int16_t>(alpha * 256 / 255), 0};
    if (mask != nullptr) {
        state->alphaKind = GfxSource_bitmap;
        state->alphaMask = mask;
        state->alphaX = x - target->x;
        state->alphaY = y - target->y;
        if (alpha < 255) {
            alphaFilter = GfxFilterNode_create(Gfx_alphaScaleFilter, scale, nullptr);
            if (alphaFilter == nullptr)
                return Err_outOfMemory;
        }
    } else {
        state->alphaKind = GfxSource_constant;
        state->alphaFormat = PixelFormat_alpha8;
        state->opacity = alpha;
    }
    const ErrorNumber e = Gfx_draw(state, nullptr, alphaFilter, target);
    GfxFilterNode_freeChain(alphaFilter);
    // The draw state belongs to the surface and outlives the tile bitmaps, which the caller
    // releases, so a plain colour is set again after the draw.
    GfxDrawState_setColour(state, 0, 255);
    return e;
}

// Maps the picture to a pixel rectangle, works out tiles and the visible part, then loops over
// lock, placeholder, orient, scale, draw and unlock. tileArea is in surface pixels and may be null
// for a single picture. The tile function receives finished bitmaps and decides how they meet the
// surface.
ErrorNumber ImageItem_draw(const RenderCall* call, RenderItem* item, const Rect* tileArea, int repeatX, int repeatY,
                           int placeholderWanted, ImageTileFn tile, GfxDrawState* state)
{
    Picture pic;
    pic.flags = placeholderWanted ? std::uint32_t{Draw_placeholder} : 0u;
    if (item->box.x1 - item->box.x0 < k_minimumPlaceholder || item->box.y1 - item->box.y0 < k_minimumPlaceholder)
        pic.flags = 0;
    ERR_TRY(info(call, item, &pic));
    if (pic.resolution == 0)
        pic.resolution = 96;
    // A picture of unknown size is not an error, but nothing is drawn for it, not even a
    // placeholder.
    if (pic.width <= 0 || pic.height <= 0)
        return Err_none;

    // Picture pixels -> item space -> target inches, corner by corner.
    GfxTransform placed = item->transform != nullptr ? *item->transform : *GfxTransform_identity();
    GfxTransform_translate(&placed, item->dx, item->dy);
    const std::int64_t w16 = std::int64_t{pic.width} * 65536 / pic.resolution;
    const std::int64_t h16 = std::int64_t{pic.height} * 65536 / pic.resolution;
    // Checked in 64 bits before narrowing, since 16.16 inches in 32 bits end just below 32768.
    if (w16 > INT32_MAX || h16 > INT32_MAX)
        return Err_badArgument;
    const std::int32_t pw = static_cast<std::int32_t>(w16), ph = static_cast<std::int32_t>(h16);
    const GfxPoint local[4] = {{0, 0}, {0, ph}, {pw, ph}, {pw, 0}};
    GfxPoint corners[4];
    for (int k = 0; k < 4; ++k) {
        const GfxPoint p = GfxTransform_applyPoint(local[k].x, local[k].y, &placed);
        corners[k] = GfxTransform_applyPoint(p.x, p.y, call->transform);
    }
    std::int32_t code = k_identityOrientation;
    Rect inches;
    // A transform that is not a quarter turn or mirror fails the whole draw here, before anything
    // is locked or drawn.
    ERR_TRY(orientation(corners, &code, &inches));

    const RenderTarget* target = call->target;
    const GfxSurface* surface = target->surface;
    // Both edges go through the same rounding separately, so pictures that share an edge in inches
    // share it in pixels, with no gap or overlap.
    Rect tileRect{toPixel(inches.x0, surface->resolution, target->x), toPixel(inches.y0, surface->resolution, target->y),
                  toPixel(inches.x1, surface->resolution, target->x),
                  toPixel(inches.y1, surface->resolution, target->y)};
    tileRect.x1 = std::max(tileRect.x1, tileRect.x0 + 1);
    tileRect.y1 = std::max(tileRect.y1, tileRect.y0 + 1);
    const std::int32_t tileW = tileRect.x1 - tileRect.x0, tileH = tileRect.y1 - tileRect.y0;

    Rect bounds{0, 0, surface->width, surface->height};
    if (target->clip != nullptr)
        Rect_intersect(&bounds, target->clip);
    std::int32_t countX = 1, countY = 1;
    const bool tiled = tileArea != nullptr && (repeatX || repeatY);
    if (tiled) {
        Rect area = *tileArea;
        Rect_intersect(&area, &bounds);
        if (area.x0 >= area.x1 || area.y0 >= area.y1) {
            // Clearing the flag without returning lets the loop below still lock the picture and
            // draw a placeholder if one is due.
            pic.flags &= ~Draw_pixels;
        } else {
            if (repeatX)
                alignTiles(&tileRect.x0, tileW, area.x0, area.x1, &countX);
            if (repeatY)
                alignTiles(&tileRect.y0, tileH, area.y0, area.y1, &countY);
            // alignTiles moves only the starting edges, so the far edges are set again from the
            // unchanged tile size.
            tileRect.x1 = tileRect.x0 + tileW;
            tileRect.y1 = tileRect.y0 + tileH;
            if (countX <= 0 || countY <= 0)
                pic.flags &= ~Draw_pixels;
        }
    }
    // Only the visible part of a single tile is scaled.
    Rect part = tileRect;
    // An axis that repeats keeps its whole tile, since one scaled bitmap serves all positions.
    // Otherwise the tile is cropped: one from -300 to 700 on a surface 800 wide leaves 0 to 700,
    // and scaling later starts 300 pixels in.
    if (countX == 1 && !(tiled && repeatX)) {
        part.x0 = std::max(part.x0, bounds.x0);
        part.x1 = std::min(part.x1, bounds.x1);
    }
    if (countY == 1 && !(tiled && repeatY)) {
        part.y0 = std::max(part.y0, bounds.y0);
        part.y1 = std::min(part.y1, bounds.y1);
    }
    if (part.x0 >= part.x1 || part.y0 >= part.y1)
        pic.flags &= ~Draw_pixels;

    const RenderImageService* service = Render_imageService(call->ctx);
    const std::uint32_t alpha =
        (isCached(item) ? reinterpret_cast<CachedImageItem*>(item)->colour : reinterpret_cast<ImageItem*>(item)->colour) >>
        24;
    // Declared outside the loop so that a raised minimumLevel carries over into the next pass.
    RenderImageLock lock{0, -1, 0};
    for (;;) {
        Bitmaps b;
        GfxBitmap* colour = nullptr;
        GfxBitmap* mask = nullptr;
        GfxBitmap* icon = nullptr;
        void* token = nullptr;
        bool locked = false;
        ErrorNumber e = Err_none;
        if (isCached(item)) {
            auto* c = reinterpret_cast<CachedImageItem*>(item);
            if (service != nullptr && service->lock != nullptr) {
                lock.deliveredLevel = 0;
                const std::uint32_t reduced = call->settings->reducedDecodeDpi;
                e = service->lock(c->image, PixelFormat_native(surface->format), &lock, 0, 0, &colour, &mask, &icon,
                                  &token);
                // When full decoding is refused, a smaller size is requested from
                // reducedDecodeDpi. With 96, a picture 3000 pixels wide at 300 dpi asks for 96 *
                // 3000 / 300 + 1 = 961.
                if (e == Err_imageFullDecodeRefused && reduced > 0) {
                    std::int64_t rw = std::int64_t{reduced} * pic.width / pic.resolution + 1;
                    std::int64_t rh = std::int64_t{reduced} * pic.height / pic.resolution + 1;
                    // A reduced size beyond the picture's own in either direction falls back to 0
                    // by 0, the values of the first request.
                    if (rw > pic.width || rh > pic.height)
                        rw = rh = 0;
                    e = service->lock(c->image, PixelFormat_native(surface->format), &lock,
                                      static_cast<std::int32_t>(rw), static_cast<std::int32_t>(rh), &colour, &mask,
                                      &icon, &token);
                }
                // Nothing has been locked or allocated in this pass yet, so a direct return leaks
                // nothing.
                if (e != Err_none)
                    return e;
                locked = true;
            }
            if (colour == nullptr)
                pic.flags |= Draw_missing;
        } else {
            auto* i = reinterpret_cast<ImageItem*>(item);
            colour = i->bitmap;
            // A plain bitmap gets a mask only through this conversion. When the formats already
            // agree it is used directly, without one.
            if (PixelFormat_native(colour->format) != PixelFormat_native(surface->format)) {
                e = GfxBitmap_convert(colour, PixelFormat_native(surface->format), &b.converted, &b.convertedMask);
                colour = b.converted;
                mask = b.convertedMask;
            }
        }
        // Comes before the pixels, so whatever part of the picture is available is painted over
        // the placeholder.
        if (e == Err_none && (pic.flags & Draw_missing) && (pic.flags & Draw_placeholder))
            e = drawPlaceholder(call, item, icon, ImageItem_altText(item), pic.resolution);
        if (e == Err_none && colour != nullptr && (pic.flags & Draw_pixels)) {
            e = orientedCopy(code, colour, &b.oriented);
            if (e == Err_none && mask != nullptr)
                e = orientedCopy(code, mask, &b.orientedMask);
            // Falls back to the unturned bitmap both when no turn was needed and when copying
            // failed, so src can be read for its size below in either case.
            const GfxBitmap* src = b.oriented != nullptr ? b.oriented : colour;
            const GfxBitmap* srcMask = b.orientedMask != nullptr ? b.orientedMask : mask;
            const std::int32_t dw = part.x1 - part.x0, dh = part.y1 - part.y0;
            if (e == Err_none)
                e = GfxBitmap_create(&b.colour, dw, dh, PixelFormat_native(surface->format), surface->resolution);
            if (e == Err_none && srcMask != nullptr)
                e = GfxBitmap_create(&b.mask, dw, dh, PixelFormat_alpha8, surface->resolution);
            // sx counts from the tile's left edge, sy from its upper edge y1. For a tile spanning
            // y 0 to 100 with only 0 to 60 visible, sy is 40.
            const std::int32_t sx = part.x0 - tileRect.x0, sy = tileRect.y1 - part.y1;
            const std::int32_t level =
                blitLevel(call->settings, (pic.flags & Draw_nearest) != 0, src->width, src->height, tileW, tileH);
            // The mask does not follow Draw_nearest, so its edges may be smoothed while the
            // colours are sampled nearest.
            if (e == Err_none && srcMask != nullptr)
                e = Gfx_blitScaled(call->ctx, srcMask, tileW, tileH, b.mask, sx, sy,
                                   blitLevel(call->settings, false, src->width, src->height, tileW, tileH));
            if (e == Err_none)
                e = Gfx_blitScaled(call->ctx, src, tileW, tileH, b.colour, sx, sy, level);
            for (std::int32_t row = 0; e == Err_none && row < countY; ++row)
                for (std::int32_t col = 0; e == Err_none && col < countX; ++col)
                    e = tile(b.colour, b.mask, alpha, target, part.x0 + col * tileW, part.y0 + row * tileH, item,
                             state);
            // Tells the caller that a coarser decode was used. The pointer may be null, as it is
            // for the placeholder's icon.
            if (e == Err_none && isCached(item) && lock.deliveredLevel > 0 && call->reducedQuality != nullptr)
                *call->reducedQuality = 1;
        }
        b.release();
        // Runs after success and failure alike, and before a retry, because the next pass takes a
        // new lock.
        if (locked && service->unlock != nullptr)
            service->unlock(reinterpret_cast<CachedImageItem*>(item)->image, token);
        // Memory ran out after a successful lock, so the next pass demands a coarser level:
        // delivered 0 leads to minimum 1. The loop ends once the service fails or delivers less
        // than the minimum asked for.
        if (e == Err_outOfMemory && (pic.flags & Draw_retry) && isCached(item) && locked &&
            lock.deliveredLevel >= lock.minimumLevel) {
            lock.minimumLevel = lock.deliveredLevel + 1;
            continue;
        }
        return e;
    }
}

namespace {

ErrorNumber ImageItem_render(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                             const RenderTarget* target, const RenderSettings* settings, std::uint32_t* reduced)
{
    const RenderCall call{ctx, visible, transform, target, settings, reduced};
    return ImageItem_draw(&call, item, nullptr, 0, 0, 1, ImageItem_drawTile, target->surface->drawState);
}

ErrorNumber ImageItem_cost(EngineContext*, RenderItem*, const Rect*, const GfxTransform*, const RenderTarget*,
                           const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = settings->costImage;
    return Err_none;
}

// If getInfo fails, the cost stays at the maximum set first. Without a service the state is 0 and
// the uncached cost applies.
ErrorNumber CachedImageItem_cost(EngineContext* ctx, RenderItem* item, const Rect*, const GfxTransform*,
                                 const RenderTarget*, const RenderSettings* settings, std::uint32_t* cost)
{
    *cost = 0xFFFFFFFFu;
    std::uint32_t resolution = 0, state = 0;
    const RenderImageService* service = Render_imageService(ctx);
    if (service != nullptr && service->getInfo != nullptr)
        ERR_TRY(service->getInfo(reinterpret_cast<CachedImageItem*>(item)->image, &resolution, &state));
    *cost = (state >> 30 & 1u) ? settings->costImage : settings->costImageUncached;
    return Err_none;
}

// The alternate text's box in the placeholder font, as one line.
ErrorNumber altTextBounds(EngineContext* ctx, const char16_t* text, Rect* box)
{
    *box = {0, 0, 0, 0};
    // Empty text succeeds with an empty box, which ImageItem_bounds then ignores.
    if (text == nullptr || text[0] == 0)
        return Err_none;
    std::uint32_t length = 0;
    while (text[length] != 0)
        ++length;
    FontInstance* font = nullptr;
    ERR_TRY(openAltFont(ctx, &font));
    std::int32_t b[4];
    const ErrorNumber e = FontEngine_textBounds(font, 0x80000, 0, nullptr, text, length, 0, 0, nullptr, b);
    FontEngine_closeFont(font);
    if (e == Err_none)
        *box = {b[0], b[1], b[2], b[3]};
    return e;
}

// Gives the box after the item's transform but without its dx and dy, which the drawing code adds
// itself. The incoming rect is not read, only overwritten.
ErrorNumber ImageItem_bounds(EngineContext* ctx, RenderItem* item, Rect* rect)
{
    std::int32_t w, h;
    std::uint32_t res;
    if (isCached(item)) {
        const auto* c = reinterpret_cast<const CachedImageItem*>(item);
        w = c->width, h = c->height, res = c->resolution;
    } else {
        const auto* i = reinterpret_cast<const ImageItem*>(item);
        if (i->bitmap == nullptr)
            return Err_nullArgument;
        w = i->bitmap->width, h = i->bitmap->height;
        res = i->resolution != 0 ? i->resolution : i->bitmap->resolution;
    }
    if (res == 0)
        res = 96;
    // Sizes that are negative or too large for 16.16 are refused; a size of zero passes and gives
    // an empty box.
    const std::int64_t w16 = std::int64_t{w} * 65536 / res, h16 = std::int64_t{h} * 65536 / res;
    if (w16 > INT32_MAX || h16 > INT32_MAX || w16 < 0 || h16 < 0)
        return Err_badArgument;
    Rect r{0, 0, static_cast<std::int32_t>(w16), static_cast<std::int32_t>(h16)};
    Render_boundRect(&r, item->transform);
    // A picture of no declared size whose own size is not known (it failed
    // or is still coming) grows to show its alternate text.
    if (isCached(item) && ImageItem_altText(item) != nullptr &&
        reinterpret_cast<const CachedImageItem*>(item)->altRoom != 0) {
        Rect text;
        // A failed measurement is not reported; the box just keeps the picture's own size. The
        // text room is added after the transform, matching the placeholder, which is drawn
        // upright.
        if (altTextBounds(ctx, ImageItem_altText(item), &text) == Err_none && text.x0 < text.x1) {
            const std::int32_t tw = text.x1 - text.x0 + 3276, th = text.y1 - text.y0 + 3276;
            const Rect grown{r.x0 + 21480, r.y0 + 3276, r.x0 + 21480 + tw, r.y0 + 3276 + th};
            Rect_union(&r, &grown);
        }
    }
    *rect = r;
    return Err_none;
}

}  // namespace

const RenderItemClass ImageItem_class = {
    .render = ImageItem_render,
    .cost = ImageItem_cost,
    .bounds = ImageItem_bounds,
};

// Differs from ImageItem_class only in its cost function. isCached compares against this object's
// address to decide which struct an item is cast to, so cls must match the item's real layout.
const RenderItemClass CachedImageItem_class = {
    .render = ImageItem_render,
    .cost = CachedImageItem_cost,
    .bounds = ImageItem_bounds,
};
