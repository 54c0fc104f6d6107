// UI images: canvases shared until the first write, drawing with scale and
// effects, drawing into images (pictures, fills, lines, text), the size rule
// and scaled copies, and the tone set.
#include "app/ui/ui_image.h"

#include <algorithm>
#include <cstring>

#include "app/ui/ui_text.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "graphics/scale.h"
#include "graphics/surface.h"
#include "graphics/transform.h"
#include "platform/heap.h"

namespace {

// ---------------------------------------------------------------------------
// Tone filter: each colour component through a 256-entry ramp.

void toneColourRun(const GfxFilterStep* step, const std::uint8_t* in, std::uint8_t* out, std::int32_t)
{
    // Handles one packed colour per call, red in the low byte. The alpha in the top byte passes
    // through, since the ramp is for brightness only.
    const auto* ramp = static_cast<const std::uint8_t*>(step->data);
    GfxColour c;
    std::memcpy(&c, in, 4);
    c = GfxColour_make(ramp[c & 0xFF], ramp[(c >> 8) & 0xFF], ramp[(c >> 16) & 0xFF], c >> 24);
    std::memcpy(out, &c, 4);
}

// Works on a run of count pixels. Each component is widened to 0..255 to index the ramp, then cut
// back to its 5 or 6 bits: a red of 16 becomes 16 * 255 / 31 = 131, and 131 >> 3 is 16 again, so a
// ramp that maps each value to itself leaves the pixel as it was.
void tone565Run(const GfxFilterStep* step, const std::uint8_t* in, std::uint8_t* out, std::int32_t count)
{
    const auto* ramp = static_cast<const std::uint8_t*>(step->data);
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t p;
        // The pixel is copied through memcpy because the byte pointers carry no promise of 16-bit
        // alignment.
        std::memcpy(&p, in + 2 * i, 2);
        const unsigned r = ramp[(p >> 11) * 255 / 31], g = ramp[((p >> 5) & 63) * 255 / 63],
                       b = ramp[(p & 31) * 255 / 31];
        p = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        std::memcpy(out + 2 * i, &p, 2);
    }
}

// Sets up one tone step for the filter chain; data is the 256-entry ramp and is kept as a pointer,
// so the tone set has to outlive the draw. The output kind and format repeat the input's, which
// lets a grey or another tone step stand next to it. Formats without a run function are refused
// rather than passed through unchanged.
ErrorNumber toneFilter(std::int32_t inKind, std::int32_t inFormat, std::int32_t width, std::int32_t,
                       std::int32_t inPlace, const void* data, GfxFilterStep* step)
{
    *step = GfxFilterStep{};
    step->data = data;
    step->outKind = inKind;
    step->outFormat = inFormat;
    // The colour case works on one 4-byte value whatever the width, hence a fixed size instead of
    // a row stride.
    if (inKind == 0 && inFormat == PixelFormat_rgba32) {
        step->run = toneColourRun;
        step->fixedSize = 4;
        return Err_none;
    }
    if (inKind == 1 && (inFormat == PixelFormat_rgb565 || inFormat == PixelFormat_rgb565b)) {
        step->run = tone565Run;
        step->inPlace = inPlace;
        // Rows are rounded up to a multiple of four bytes: a width of 5 needs 10 bytes and gets
        // 12.
        step->rowStride = static_cast<std::uint32_t>((2 * width + 3) & ~3);
        return Err_none;
    }
    return Err_gfxFilterRefused;
}

// ---------------------------------------------------------------------------
// Canvases

void prepareDrawState(UiCanvas* canvas)
{
    // The draw state points at the canvas's own bitmaps, so it has to be filled again for each new
    // canvas and cannot be shared between two. Without a mask a constant opacity of 255 makes the
    // whole rectangle opaque.
    GfxDrawState* s = canvas->drawState;
    s->kind = GfxDraw_rectangle;
    s->colourKind = GfxSource_bitmap;
    s->colourBitmap = canvas->colour;
    s->colourX = 0;
    s->colourY = 0;
    if (canvas->mask != nullptr) {
        s->alphaKind = GfxSource_bitmap;
        s->alphaMask = canvas->mask;
        s->alphaX = 0;
        s->alphaY = 0;
    } else {
        s->alphaKind = GfxSource_constant;
        s->alphaFormat = PixelFormat_alpha8;
        s->opacity = 255;
    }
}

// Gives up one reference. Only the last holder frees anything, and borrowed bitmaps stay with
// whoever lent them, while the surface and the draw state belong to the canvas in both cases.
void releaseCanvas(UiCanvas* canvas)
{
    if (canvas == nullptr)
        return;
    if (canvas->refs >= 2) {
        canvas->refs--;
        return;
    }
    if (canvas->borrowed == 0) {
        GfxBitmap_release(canvas->colour);
        GfxBitmap_release(canvas->mask);
    }
    GfxSurface_destroy(canvas->surface);
    GfxDrawState_free(canvas->drawState);
    Heap_free(canvas);
}

// Takes over the bitmaps only when it succeeds. On null the caller still holds them and must
// release them itself, as makeWritable and UiImage_create do. The new canvas starts with one
// reference, the caller's.
UiCanvas* createCanvas(GfxBitmap* colour, GfxBitmap* mask, std::int32_t borrowed)
{
    auto* canvas = static_cast<UiCanvas*>(Heap_calloc(1, sizeof(UiCanvas)));
    if (canvas == nullptr)
        return nullptr;
    if (GfxDrawState_create(&canvas->drawState) != Err_none) {
        Heap_free(canvas);
        return nullptr;
    }
    canvas->refs = 1;
    canvas->borrowed = borrowed;
    canvas->colour = colour;
    canvas->mask = mask;
    prepareDrawState(canvas);
    return canvas;
}

// Gives the image a canvas it may write: its own, with a surface.
ErrorNumber makeWritable(UiImage* image)
{
    // Every drawing function below passes through here before it touches pixels. A canvas that is
    // neither borrowed nor shared is kept and at most gets its surface, made on the first write;
    // otherwise the bitmaps are copied. The old canvas is let go only once the new one is
    // complete, so a failure leaves the image as it was.
    UiCanvas* canvas = image->canvas;
    if (canvas == nullptr || canvas->colour == nullptr)
        return Err_appNull;
    // A surface alone does not make a canvas the image's own: an image
    // cloned after its first write shares a canvas that has one.
    if (canvas->borrowed == 0 && canvas->refs < 2)
        return canvas->surface != nullptr
                   ? ErrorNumber{Err_none}
                   : GfxSurface_createForBitmap(image->context, &canvas->surface, canvas->colour);
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    if (GfxBitmap_copy(canvas->colour, &colour) != Err_none || GfxBitmap_copy(canvas->mask, &mask) != Err_none) {
        // The mask is copied second, so the colour copy is the one that may already exist here.
        GfxBitmap_release(colour);
        return Err_outOfMemory;
    }
    UiCanvas* own = createCanvas(colour, mask, 0);
    if (own == nullptr) {
        // The canvas was not made, so the copies are still held here; after this point
        // releaseCanvas(own) frees them along with the canvas.
        GfxBitmap_release(colour);
        GfxBitmap_release(mask);
        return Err_outOfMemory;
    }
    if (GfxSurface_createForBitmap(image->context, &own->surface, own->colour) != Err_none) {
        releaseCanvas(own);
        return Err_outOfMemory;
    }
    // For a shared canvas this only drops the image's reference, and the other clones keep the old
    // pixels.
    releaseCanvas(canvas);
    image->canvas = own;
    return Err_none;
}

void changed(UiImage* image)
{
    // Tells the owner that the image needs to be drawn again. The callback runs synchronously,
    // inside the call that made the change.
    if (image->onChange != nullptr)
        image->onChange(image, image->changeArg);
}

std::uint16_t pixel565(std::uint32_t bgr)
{
    // Red is taken from the low byte: 0x0000FF gives 0xF800. The low bits of each component are
    // dropped, not rounded.
    const std::uint32_t r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

GfxColour colourOf(std::uint32_t rgb)
{
    // Red is taken from bits 16 to 23, so 0xFF0000 is red. The top byte of the argument is ignored
    // and the result is fully opaque.
    return GfxColour_make((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 255);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tone set

UiToneSet* UiToneSet_create(EngineContext* ctx)
{
    // Both ramps are computed once here, so drawing a greyed or lightened image costs only table
    // lookups for its tones.
    auto* tones = static_cast<UiToneSet*>(Heap_calloc(1, sizeof(UiToneSet)));
    if (tones == nullptr)
        return nullptr;
    tones->context = ctx;
    Gfx_buildToneRamp(1.0, -16, -32, tones->darken);
    Gfx_buildToneRamp(1.0, 32, 64, tones->lighten);
    return tones;
}

void UiToneSet_free(UiToneSet* tones)
{
    Heap_free(tones);
}

EngineContext* UiToneSet_context(const UiToneSet* tones)
{
    return tones != nullptr ? tones->context : nullptr;
}

// ---------------------------------------------------------------------------
// Images

UiImage* UiImage_create(EngineContext* ctx, GfxBitmap* colour, GfxBitmap* mask, std::int32_t borrowed)
{
    // With borrowed 0 the image takes over both bitmaps, even when it fails: they are released
    // here and the caller must not release them again. Borrowed bitmaps are never released by the
    // image and must outlive its use of them; the first write swaps them for copies.
    auto* image = static_cast<UiImage*>(Heap_calloc(1, sizeof(UiImage)));
    UiCanvas* canvas = image != nullptr ? createCanvas(colour, mask, borrowed) : nullptr;
    if (canvas == nullptr) {
        Heap_free(image);
        if (borrowed == 0) {
            GfxBitmap_release(colour);
            GfxBitmap_release(mask);
        }
        return nullptr;
    }
    image->canvas = canvas;
    // A null colour bitmap is accepted and gives a 0 by 0 image, which the drawing functions then
    // answer with Err_appNull.
    image->width = colour != nullptr ? colour->width : 0;
    image->height = colour != nullptr ? colour->height : 0;
    // 0x10000 is 1.0 in 16.16, the value UiImage_draw tests for to take its unscaled path.
    image->scaleX = image->scaleY = 0x10000;
    image->context = ctx;
    return image;
}

UiImage* UiImage_clone(const UiImage* image)
{
    if (image == nullptr)
        return nullptr;
    // A shallow copy: both images point at one canvas until one of them is written to. Size,
    // scale, flags and the change callback with its argument are copied too, so a clone reports to
    // the same receiver until it is given another.
    auto* copy = static_cast<UiImage*>(Heap_alloc(sizeof(UiImage)));
    if (copy == nullptr)
        return nullptr;
    *copy = *image;
    copy->canvas->refs++;
    return copy;
}

void UiImage_free(UiImage** image)
{
    if (image == nullptr || *image == nullptr)
        return;
    // Other clones may still hold the canvas, so only this image's reference goes. The caller's
    // pointer is cleared, which makes a second call do nothing.
    releaseCanvas((*image)->canvas);
    Heap_free(*image);
    *image = nullptr;
}

void UiImage_setChangeCallback(UiImage* image, UiImageChangeFn onChange, void* arg)
{
    if (image == nullptr)
        return;
    // Replaces the earlier callback without calling the new one; a null function ends the notices.
    image->onChange = onChange;
    image->changeArg = arg;
}

void UiImage_setScale(UiImage* image, std::int32_t scaleX, std::int32_t scaleY)
{
    // An unchanged scale returns early, so setting the same value repeatedly causes no redraw. The
    // pixels and the stored width and height stay as they are; the scale takes effect only when
    // drawing and hit testing.
    if (image == nullptr || (image->scaleX == scaleX && image->scaleY == scaleY))
        return;
    image->scaleX = scaleX;
    image->scaleY = scaleY;
    changed(image);
}

void UiImage_getGeometry(const UiImage* image, std::int32_t* width, std::int32_t* height, std::int32_t* scaleX,
                         std::int32_t* scaleY)
{
    // The width and height are the unscaled ones. A null image reads as 0 by 0 at scale 1.0, and
    // each output may be null when it is not wanted.
    if (width != nullptr)
        *width = image != nullptr ? image->width : 0;
    if (height != nullptr)
        *height = image != nullptr ? image->height : 0;
    if (scaleX != nullptr)
        *scaleX = image != nullptr ? image->scaleX : 0x10000;
    if (scaleY != nullptr)
        *scaleY = image != nullptr ? image->scaleY : 0x10000;
}

void UiImage_getBitmaps(const UiImage* image, GfxBitmap** colour, GfxBitmap** mask)
{
    // The bitmaps still belong to the canvas and no reference is added. A later write can move the
    // image to a new canvas, so the pointers should be fetched again after drawing into it.
    if (colour != nullptr)
        *colour = image != nullptr ? image->canvas->colour : nullptr;
    if (mask != nullptr)
        *mask = image != nullptr ? image->canvas->mask : nullptr;
}

void UiImage_setFlags(UiImage* image, std::uint32_t bits)
{
    // Adds bits to those already set; when all of them are set already, no notice is sent.
    if (image == nullptr || (image->flags | bits) == image->flags)
        return;
    changed(image);
    image->flags |= bits;
}

void UiImage_clearFlags(UiImage* image, std::uint32_t bits)
{
    // The counterpart of UiImage_setFlags: clearing bits that are not set sends no notice.
    if (image == nullptr || (image->flags & ~bits) == image->flags)
        return;
    changed(image);
    image->flags &= ~bits;
}

std::int32_t UiImage_hitTest(const UiImage* image, std::int32_t x, std::int32_t y)
{
    // Coordinates count from the image's own top left corner. The test covers the rectangle alone,
    // so a point on a masked-out pixel still hits.
    if (image == nullptr)
        return 0;
    std::int64_t w = image->width, h = image->height;
    if (image->scaleX != 0x10000 || image->scaleY != 0x10000) {
        // The products are 64-bit so that large scales cannot overflow, and the fraction is cut
        // off: a width of 33 at scale 0x8000 gives 16, so x = 15 hits and x = 16 misses.
        w = (w * image->scaleX) >> 16;
        h = (h * image->scaleY) >> 16;
    }
    return x >= 0 && x < w && y >= 0 && y < h ? 1 : 0;
}

ErrorNumber UiImage_draw(const UiToneSet* tones, const UiImage* image, GfxSurface* surface, const GfxRect* clip,
                         std::int32_t x, std::int32_t y)
{
    // There are two paths. At scale 1.0 the canvas's draw state is used with its mask and, given a
    // tone set, the effects from the flags; at other scales the colour pixels go through the
    // scaler and the flags have no effect.
    if (image == nullptr || surface == nullptr || image->canvas->colour == nullptr)
        return Err_appNull;
    const UiCanvas* canvas = image->canvas;
    if (image->scaleX == 0x10000 && image->scaleY == 0x10000) {
        GfxFilterNode* chain = nullptr;
        if (tones != nullptr) {
            // Greyed takes two nodes, the grey filter and the darkening ramp, and lightened adds
            // one more, so an image with both flags runs through three. When a node cannot be
            // made, the ones built so far are freed here, because nothing else holds them.
            if ((image->flags & UiImageFlag_greyed) != 0) {
                chain = GfxFilterNode_create(Gfx_greyFilter, nullptr, nullptr);
                GfxFilterNode* dark = chain != nullptr ? GfxFilterNode_create(toneFilter, tones->darken, chain) : nullptr;
                if (dark == nullptr) {
                    GfxFilterNode_freeChain(chain);
                    return Err_outOfMemory;
                }
                chain = dark;
            }
            if ((image->flags & UiImageFlag_lightened) != 0) {
                GfxFilterNode* light = GfxFilterNode_create(toneFilter, tones->lighten, chain);
                if (light == nullptr) {
                    GfxFilterNode_freeChain(chain);
                    return Err_outOfMemory;
                }
                chain = light;
            }
        }
        // y is given from the top, but the target counts rows from the bottom: on a surface 100
        // high, an image 20 high at y = 10 gets 100 - 20 - 10 = 70.
        const RenderTarget target{surface, clip, x, surface->height - image->height - y};
        const ErrorNumber e = Gfx_draw(canvas->drawState, chain, nullptr, &target);
        GfxFilterNode_freeChain(chain);
        return e;
    }
    // Scaled: the colour pixels alone. The scaler fills a destination with
    // a window of the scaled picture: the window is the part of the picture
    // inside the clip, the destination a bitmap over those surface pixels.
    const std::int64_t sw = (std::int64_t{image->width} * image->scaleX + 0x8000) >> 16;
    // Rounded to the nearest pixel by adding half: 33 at scale 0x8000 is 16.5 and becomes 17.
    const std::int64_t sh = (std::int64_t{image->height} * image->scaleY + 0x8000) >> 16;
    // A picture scaled to nothing or beyond 32767 pixels a side is left undrawn without an error.
    if (sw <= 0 || sh <= 0 || sw > 0x7FFF || sh > 0x7FFF)
        return Err_none;
    GfxRect area{0, 0, surface->width, surface->height};
    if (clip != nullptr)
        Rect_intersect(&area, clip);
    // In rows from the top, as the scaler counts them.
    const std::int64_t left = std::max<std::int64_t>(area.x0, x), right = std::min<std::int64_t>(area.x1, x + sw);
    // The clip's rows count from the bottom, so its upper edge y1 becomes the first row: on a
    // surface 100 high, y0 = 60 and y1 = 90 cover rows 10 to 39.
    const std::int64_t top = std::max<std::int64_t>(surface->height - area.y1, y);
    const std::int64_t bottom = std::min<std::int64_t>(surface->height - area.y0, y + sh);
    if (left >= right || top >= bottom)
        return Err_none;
    const int bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(surface->format));
    // The address of the window's first pixel. The window keeps the surface's stride, so each of
    // its rows starts right below the one before.
    std::uint8_t* at = GfxSurface_pixels(surface) + top * surface->stride + left * bpp;
    GfxBitmap* window = nullptr;
    ErrorNumber e = GfxBitmap_wrap(&window, static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top),
                                   static_cast<PixelFormat>(surface->format), surface->resolution, at, surface->stride);
    if (e != Err_none)
        return e;
    // The offsets say how much of the scaled picture the clip cut off at the left and top: a
    // picture at x = -5 on an unclipped surface starts with its column 5.
    e = Gfx_blitScaled(image->context, canvas->colour, static_cast<std::int32_t>(sw), static_cast<std::int32_t>(sh),
                       window, static_cast<std::int32_t>(left - x), static_cast<std::int32_t>(top - y), 0);
    GfxBitmap_release(window);
    return e;
}

ErrorNumber UiImage_drawInto(UiImage* destination, const UiImage* source, std::int32_t x, std::int32_t y)
{
    // Draws through the source's own draw state, so the source's mask applies, but its scale and
    // flags do not. Only the destination's colour pixels are the target; its mask stays as it was.
    if (destination == nullptr || source == nullptr || source->canvas->colour == nullptr)
        return Err_appNull;
    ErrorNumber e = makeWritable(destination);
    if (e != Err_none)
        return e;
    GfxSurface* surface = destination->canvas->surface;
    const RenderTarget target{surface, nullptr, x, surface->height - source->canvas->colour->height - y};
    e = Gfx_draw(source->canvas->drawState, nullptr, nullptr, &target);
    // Sent even when the draw failed, since part of the pixels may have been written by then.
    changed(destination);
    return e;
}

ErrorNumber UiImage_pasteBitmaps(UiImage* image, const GfxBitmap* colour, const GfxBitmap* mask, std::int32_t x,
                                 std::int32_t y)
{
    // Colour and mask are each pasted only if their format matches the image's; a mismatch is
    // skipped silently and the result is still Err_none. An image without a mask does not gain one
    // here.
    if (image == nullptr)
        return Err_appNull;
    const ErrorNumber e = makeWritable(image);
    if (e != Err_none)
        return e;
    // Read only after makeWritable, which may have put a new canvas in place of the old one.
    UiCanvas* canvas = image->canvas;
    if (colour != nullptr && colour->format == canvas->colour->format)
        GfxBitmap_blitAt(colour, canvas->colour, x, y);
    if (mask != nullptr && canvas->mask != nullptr && mask->format == canvas->mask->format)
        GfxBitmap_blitAt(mask, canvas->mask, x, y);
    changed(image);
    return Err_none;
}

ErrorNumber UiImage_fill(UiImage* image, std::uint32_t colour)
{
    if (image == nullptr)
        return Err_appNull;
    ErrorNumber e = makeWritable(image);
    if (e != Err_none)
        return e;
    // Fills the colour pixels only, so parts hidden by the mask remain hidden.
    e = GfxSurface_fillColour(image->canvas->surface, colourOf(colour));
    changed(image);
    return e;
}

ErrorNumber UiImage_drawLine(UiImage* image, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                             std::uint32_t colour)
{
    if (image == nullptr || image->canvas->colour == nullptr)
        return Err_appNull;
    // Checked before makeWritable, so an image in another format is neither copied nor reported as
    // changed; the call then draws nothing and returns Err_none.
    if (image->canvas->colour->format != static_cast<std::uint32_t>(PixelFormat_rgb565))
        return Err_none;
    const ErrorNumber e = makeWritable(image);
    if (e != Err_none)
        return e;
    GfxBitmap* bitmap = image->canvas->colour;
    GfxBitmap* mask = image->canvas->mask;
    const std::uint16_t value = pixel565(colour);
    // Clips each pixel by itself, so end points may lie outside the image. The mask is set to
    // opaque under the line, as otherwise the line would not show over transparent parts.
    auto plot = [&](std::int64_t px, std::int64_t py) {
        if (px < 0 || py < 0 || px >= bitmap->width || py >= bitmap->height)
            return;
        std::memcpy(bitmap->pixels + py * bitmap->stride + px * 2, &value, 2);
        if (mask != nullptr && px < mask->width && py < mask->height)
            mask->pixels[py * mask->stride + px] = 255;
    };
    // Positions in 16.16 from the pixel centres; the major axis steps by one
    // pixel, the minor by its share.
    const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
    // The longer direction is the major axis, which leaves no gaps in steep lines; a tie goes to
    // x.
    const bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    std::int64_t major = (std::int64_t{alongX ? x0 : y0} << 16) | 0x8000;
    std::int64_t minor = (std::int64_t{alongX ? y0 : x0} << 16) | 0x8000;
    const std::int64_t end = (std::int64_t{alongX ? x1 : y1} << 16) | 0x8000;
    const std::int64_t majorExtent = alongX ? dx : dy, minorExtent = alongX ? dy : dx;
    const std::int64_t majorStep = majorExtent < 0 ? -0x10000 : 0x10000;
    const std::int64_t length = majorExtent < 0 ? -majorExtent : majorExtent;
    // From (0, 0) to (4, 2) the share is (2 << 16) / 4 = 0x8000, and with the half-pixel start the
    // rows are 0, 1, 1, 2, 2. Equal end points have length 0 and must skip the division.
    const std::int64_t minorStep = length != 0 ? (minorExtent << 16) / length : 0;
    auto plotAt = [&] {
        const std::int64_t a = major >> 16, b = minor >> 16;
        if (alongX)
            plot(a, b);
        else
            plot(b, a);
    };
    // The start and end carry the same half-pixel fraction and the step is a whole pixel, so the
    // two meet exactly. The loop stops before the last pixel and the call after it draws that one,
    // which also covers a line of a single point.
    while (major != end) {
        plotAt();
        major += majorStep;
        minor += minorStep;
    }
    plotAt();
    changed(image);
    return Err_none;
}

ErrorNumber UiImage_drawText(UiImage* image, const UiTextStyle* style, const char16_t* text, std::uint32_t length,
                             std::int32_t x, std::int32_t y)
{
    if (image == nullptr || style == nullptr || text == nullptr)
        return Err_appNull;
    ErrorNumber e = makeWritable(image);
    if (e != Err_none)
        return e;
    GfxSurface* surface = image->canvas->surface;
    // The paint keeps only a pointer to this rectangle, so it has to live until the text is drawn.
    const GfxRect clip{0, 0, surface->width, surface->height};
    TextPaint paint;
    TextPaint_setSolid(&paint, surface, colourOf(style->colour), UiTextStyle_opacity(style));
    paint.target.clip = &clip;
    GfxTransform transform;
    GfxTransform_setIdentity(&transform);
    // The position goes in through the transform; the run itself is drawn at 0, 0.
    transform.tx = x;
    transform.ty = y;
    e = FontEngine_drawText(style->font, style->size, UiTextStyle_runFlags(style), nullptr, text, length, 0, 0,
                            &transform, nullptr, &paint);
    changed(image);
    return e;
}

ErrorNumber UiImage_scaledCopy(const UiImage* image, UiImage** copy, const UiSizeRule* rule)
{
    if (copy == nullptr || rule == nullptr)
        return Err_appNull;
    *copy = nullptr;
    // No image is not an error: the result is Err_none with a null copy, so callers have to check
    // the copy as well.
    if (image == nullptr)
        return Err_none;
    GfxBitmap* colour = nullptr;
    GfxBitmap* mask = nullptr;
    // The copy is made from the stored bitmaps, not from what UiImage_draw shows: the image's
    // scale, flags and callback are not carried over. Colour and mask go through the same rule, so
    // bitmaps of equal size stay equal.
    ErrorNumber e = Bitmap_scaledCopy(image->context, image->canvas->colour, &colour, rule);
    if (e != Err_none)
        return e;
    if (image->canvas->mask != nullptr) {
        e = Bitmap_scaledCopy(image->context, image->canvas->mask, &mask, rule);
        if (e != Err_none) {
            GfxBitmap_release(colour);
            return e;
        }
    }
    *copy = UiImage_create(image->context, colour, mask, 0);
    // UiImage_create has already released both bitmaps if it failed, so nothing is left to free
    // here.
    return *copy != nullptr ? Err_none : Err_outOfMemory;
}

// ---------------------------------------------------------------------------
// Size rule

void Bitmap_fitToRule(const UiSizeRule* rule, std::int32_t* width, std::int32_t* height, std::int32_t* cropWidth,
                      std::int32_t* cropHeight)
{
    // Finds a size in the picture's proportions. It tries the maximum width, then the maximum
    // height; if the other side would fall below its minimum, that minimum is used and the excess
    // is reported as a crop. The maximum is a target and not just a limit: 50x50 with a maximum
    // width of 100 grows to 100x100. Without any maximum the size stays unchanged.
    if (cropWidth != nullptr)
        *cropWidth = 0;
    if (cropHeight != nullptr)
        *cropHeight = 0;
    if (rule == nullptr || width == nullptr || height == nullptr)
        return;
    const std::int64_t w = *width, h = *height;
    const bool hasMaxW = (rule->flags & UiSizeRule_maxWidth) != 0, hasMaxH = (rule->flags & UiSizeRule_maxHeight) != 0;
    if ((!hasMaxW && !hasMaxH) || w <= 0 || h <= 0)
        return;
    constexpr std::int64_t unbounded = INT64_MAX;
    const std::int64_t minW = (rule->flags & UiSizeRule_minWidth) != 0 ? rule->minWidth : 0;
    const std::int64_t minH = (rule->flags & UiSizeRule_minHeight) != 0 ? rule->minHeight : 0;
    const std::int64_t maxW = hasMaxW ? rule->maxWidth : unbounded;
    const std::int64_t maxH = hasMaxH ? rule->maxHeight : unbounded;
    auto clamp32 = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
    // The 0 is a placeholder; each use of hFit, and of wFit below, is guarded by its maximum being
    // set.
    const std::int64_t hFit = hasMaxW ? h * maxW / w : 0;
    if (hasMaxW && minH <= hFit && hFit <= maxH) {
        *width = clamp32(maxW);
        *height = clamp32(hFit);
        return;
    }
    const std::int64_t wFit = hasMaxH ? w * maxH / h : 0;
    // Reached for example by 100x200 with both maxima 100: the full width would need a height of
    // 200, so the height is set to 100 and the width to 50.
    if (hasMaxH && minW <= wFit && wFit <= maxW) {
        *width = clamp32(wFit);
        *height = clamp32(maxH);
        return;
    }
    // Too flat: 400x100 with a maximum width of 200 and a minimum height of 80 would be only 50
    // high. It becomes 320x80 with a crop of 120, which leaves 200 columns.
    if (hasMaxW && hFit < minH) {
        const std::int64_t fitted = w * minH / h;
        *width = clamp32(fitted);
        *height = clamp32(minH);
        if (cropWidth != nullptr)
            *cropWidth = clamp32(fitted - maxW);
        return;
    }
    // The same for a picture that is too narrow: 100x400 with a maximum height of 200 and a
    // minimum width of 80 becomes 80x320 with a crop of 120 rows.
    if (hasMaxH && wFit < minW) {
        const std::int64_t fitted = h * minW / w;
        *width = clamp32(minW);
        *height = clamp32(fitted);
        if (cropHeight != nullptr)
            *cropHeight = clamp32(fitted - maxH);
    }
}

ErrorNumber Bitmap_scaledCopy(EngineContext* ctx, const GfxBitmap* bitmap, GfxBitmap** copy, const UiSizeRule* rule)
{
    // Cleared before the checks, so the caller finds null after any failure.
    if (copy != nullptr)
        *copy = nullptr;
    if (bitmap == nullptr || copy == nullptr || rule == nullptr)
        return Err_appNull;
    if (bitmap->width == 0 || bitmap->height == 0)
        return Err_appEmptyBitmap;
    std::int32_t w = bitmap->width, h = bitmap->height, cropW = 0, cropH = 0;
    Bitmap_fitToRule(rule, &w, &h, &cropW, &cropH);
    GfxBitmap* out = nullptr;
    // The bitmap has the size left after the crop, while the scaler below is given the full scaled
    // size. Its window starts at 0, 0, so the crop takes columns from the right and rows from the
    // bottom.
    ErrorNumber e = GfxBitmap_create(&out, w - cropW, h - cropH, static_cast<PixelFormat>(bitmap->format),
                                     bitmap->resolution);
    if (e != Err_none)
        return e;
    e = Gfx_blitScaled(ctx, bitmap, w, h, out, 0, 0, rule->quality);
    if (e != Err_none) {
        GfxBitmap_release(out);
        return e;
    }
    *copy = out;
    return Err_none;
}
