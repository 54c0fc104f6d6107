// Pictures of the user interface: UiImage records over a shared,
// copy-on-write pixel store (UiCanvas), drawn into surfaces with a scale and
// the greyed and lightened effects, and drawn into themselves (other
// pictures, text, fills, lines); the size rule that fits a picture into
// limits; and the tone set holding the effects' colour ramps.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "platform/error.h"

struct EngineContext;
struct GfxDrawState;
struct GfxSurface;
struct UiTextStyle;

// The two colour ramps of the image effects, one set per skin.
struct UiToneSet {
    EngineContext* context;
    std::uint8_t darken[256];   // gamma 1.0, brightness -16, contrast -32
    std::uint8_t lighten[256];  // gamma 1.0, brightness +32, contrast +64
};

// Pixels shared by the images cloned from one another.
struct UiCanvas {
    std::int32_t refs;
    std::int32_t borrowed;     // 1: the bitmaps are someone else's; never written or freed here
    GfxDrawState* drawState;   // paints colour through mask (or at alpha 255)
    GfxBitmap* colour;
    GfxBitmap* mask;           // 8-bit alpha, or null
    GfxSurface* surface;       // over colour, made on the first write
};

struct UiImage;
using UiImageChangeFn = void (*)(UiImage* image, void* arg);

enum : std::uint32_t {
    UiImageFlag_greyed = 1,     // greyscale and darkened
    UiImageFlag_lightened = 2,
};

struct UiImage {
    std::int32_t width, height;    // of the colour bitmap when made
    std::int32_t scaleX, scaleY;   // 16.16, 0x10000 at creation
    UiCanvas* canvas;
    std::uint32_t flags;           // UiImageFlag_*
    UiImageChangeFn onChange;      // after every change of content or flags
    void* changeArg;
    EngineContext* context;
};

enum : std::uint32_t {
    UiSizeRule_minWidth = 1,
    UiSizeRule_minHeight = 2,
    UiSizeRule_maxWidth = 4,
    UiSizeRule_maxHeight = 8,
};

// Limits a picture is fitted into; a limit counts only with its flag.
struct UiSizeRule {
    std::uint32_t flags;
    std::int32_t quality;  // scaling quality of Gfx_blitScaled
    std::int32_t minWidth, minHeight, maxWidth, maxHeight;
};

// ---------------------------------------------------------------------------
// Tone set

// The two ramps; null when out of memory.
UiToneSet* UiToneSet_create(EngineContext* ctx);
void UiToneSet_free(UiToneSet* tones);
EngineContext* UiToneSet_context(const UiToneSet* tones);

// ---------------------------------------------------------------------------
// Images

// An image over the bitmaps (mask 8-bit or null), taken over unless
// borrowed. Null when out of memory; bitmaps not borrowed are then freed.
UiImage* UiImage_create(EngineContext* ctx, GfxBitmap* colour, GfxBitmap* mask, std::int32_t borrowed);
// A new record sharing the canvas; null when out of memory.
UiImage* UiImage_clone(const UiImage* image);
// Releases the canvas, frees the record and clears *image; null accepted.
void UiImage_free(UiImage** image);
void UiImage_setChangeCallback(UiImage* image, UiImageChangeFn onChange, void* arg);
// Stores the scale; onChange only when it differs from the stored one.
void UiImage_setScale(UiImage* image, std::int32_t scaleX, std::int32_t scaleY);
// Each output optional.
void UiImage_getGeometry(const UiImage* image, std::int32_t* width, std::int32_t* height, std::int32_t* scaleX,
                         std::int32_t* scaleY);
void UiImage_getBitmaps(const UiImage* image, GfxBitmap** colour, GfxBitmap** mask);
// Set or clear flag bits; onChange (before the store) when the word changes.
void UiImage_setFlags(UiImage* image, std::uint32_t bits);
void UiImage_clearFlags(UiImage* image, std::uint32_t bits);
// 1 when (x, y) lies on the image at its scale.
std::int32_t UiImage_hitTest(const UiImage* image, std::int32_t x, std::int32_t y);
// Draws the image with its top-left corner at (x, y) of the surface (y
// downward), clipped to clip (surface pixels, y upward; null: none). At
// scale 1 the mask and, with a tone set, the effects apply; at any other
// scale the colour pixels are scaled alone. 1 when a filter cannot be made,
// errors of drawing.
[[nodiscard]] ErrorNumber UiImage_draw(const UiToneSet* tones, const UiImage* image, GfxSurface* surface,
                                       const GfxRect* clip, std::int32_t x, std::int32_t y);

// Writing operations first give the image pixels of its own (copy on
// write); when that fails they change nothing and return 1.

// Paints source's pixels through its mask (without its scale or effects)
// into destination at (x, y), y downward, clipped.
[[nodiscard]] ErrorNumber UiImage_drawInto(UiImage* destination, const UiImage* source, std::int32_t x,
                                           std::int32_t y);
// Copies the bitmaps into the canvas's colour and mask at (x, y) (rows from
// the top, clipped); a source of another format than its target is ignored.
[[nodiscard]] ErrorNumber UiImage_pasteBitmaps(UiImage* image, const GfxBitmap* colour, const GfxBitmap* mask,
                                               std::int32_t x, std::int32_t y);
// Fills the colour bitmap with colour 0x00RRGGBB.
[[nodiscard]] ErrorNumber UiImage_fill(UiImage* image, std::uint32_t colour);
// A one-pixel line in colour 0x00BBGGRR (red in the low byte), rows from the
// top, both ends plotted; images not in RGB565 are left alone. A mask gets
// 255 under every plotted pixel.
[[nodiscard]] ErrorNumber UiImage_drawLine(UiImage* image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                           std::int32_t y1, std::uint32_t colour);
// Draws length code units of text with the style's font, size, colour and
// options; (x, y) is the baseline's start in 1/65536 inch with y upward from
// the image's bottom edge. Errors of the font engine.
[[nodiscard]] ErrorNumber UiImage_drawText(UiImage* image, const UiTextStyle* style, const char16_t* text,
                                           std::uint32_t length, std::int32_t x, std::int32_t y);
// A new image (not borrowed) of the bitmaps scaled by the rule. 5376 for a
// missing copy or rule; a null image gives a null copy and 0; 5396 for an
// empty bitmap, scaling errors.
[[nodiscard]] ErrorNumber UiImage_scaledCopy(const UiImage* image, UiImage** copy, const UiSizeRule* rule);

// ---------------------------------------------------------------------------
// Size rule

// Fits (width, height) to the rule keeping the proportions; the crops say
// how much of the fitted size lies beyond a maximum and is cut off.
void Bitmap_fitToRule(const UiSizeRule* rule, std::int32_t* width, std::int32_t* height, std::int32_t* cropWidth,
                      std::int32_t* cropHeight);
// A new bitmap of the fitted size less the crops, in the source's format
// and resolution, holding the source scaled to the fitted size. 5376 for
// missing arguments, 5396 for an empty bitmap, errors of scaling.
[[nodiscard]] ErrorNumber Bitmap_scaledCopy(EngineContext* ctx, const GfxBitmap* bitmap, GfxBitmap** copy,
                                            const UiSizeRule* rule);
