// Display-list items: the header every drawable item begins with, the class
// table of its three operations (render, cost, bounds), the settings of a
// render pass, and the item records of boxes, paths, text, form controls and
// images that the renderer's own classes draw.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/surface.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct EngineContext;
struct FontInstance;
struct ImageHandle;
struct TextDecoration;
struct Umo_Node;

// ---------------------------------------------------------------------------
// Header, class and settings

struct RenderItemClass;

// Item flag bits; the bits not named here belong to the item's creator.
enum : std::uint32_t {
    RenderItem_skip = 1u << 7,   // neither drawn, costed nor hit-tested
    RenderItem_qualityShift = 8,  // bits 8-9: RenderQuality level 0-3 (0 none)
    RenderItem_qualityMask = 3u << 8,
};

// The header of every drawable item. Geometry is 16.16 inches, y upward.
// The creator allocates and frees items; the renderer never does.
struct RenderItem {
    const RenderItemClass* cls;
    Rect box;                      // written by the class's bounds; visible only where x0 < x1 and y0 < y1
    std::int32_t dx, dy;           // offset added to the box when culling and to the content when drawing
    const GfxTransform* transform;  // applied to the content before the list's transform; null = identity
    Umo_Node* node;                // the document node the item stands for, or null
    RenderItem* next;              // next item of the list, null at the end
    std::uint32_t flags;
};

// Settings flag bits.
enum : std::uint32_t {
    RenderSettings_restrictedImages = 1u << 0,  // cached images drawn only in their decoded states
    RenderSettings_fastPass = 1u << 1,
    RenderSettings_noStopPolling = 1u << 2,
};

// The settings of one render pass (the display manager fills a copy per
// display from the settings keys; the renderer only reads them).
struct RenderSettings {
    std::uint32_t flags;
    std::uint32_t redrawMode;  // "RendererRedrawMode", read by the display manager
    // Qualities 0-15: "RendererQualityBox", "...Image", "...Path", "...Text", "...Ui", "...Wa".
    std::uint32_t qualityBox, qualityImage, qualityPath, qualityText, qualityUi, qualityWa;
    // Costs: "RendererCostLimit", "...Path", "...PathStroked", "...Image", "...ImageUncached",
    // "...Glyph", "...GlyphUncached", "...Ui".
    std::uint32_t costLimit, costPath, costPathStroked, costImage, costImageUncached, costGlyph, costGlyphUncached,
        costUi;
    std::uint32_t reducedDecodeDpi;  // 0: decode images at full size
};

// The defaults of the settings keys.
constexpr RenderSettings RenderSettings_defaults = {
    0, 0x10001, 15, 15, 15, 15, 5, 10, 0, 377, 993, 237, 65536, 2, 379, 1000, 0,
};

// A class: a constant table of three operations. Items are told apart by the
// identity of their table. visible is in document units, already inside the
// caller's clip; transform maps document units into target inches.
struct RenderItemClass {
    ErrorNumber (*render)(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                          const RenderTarget* target, const RenderSettings* settings, std::uint32_t* reducedQuality);
    ErrorNumber (*cost)(EngineContext* ctx, RenderItem* item, const Rect* visible, const GfxTransform* transform,
                        const RenderTarget* target, const RenderSettings* settings, std::uint32_t* cost);
    // Writes the item's bounding box into rect (callers pass &item->box);
    // only the box class reads rect first.
    ErrorNumber (*bounds)(EngineContext* ctx, RenderItem* item, Rect* rect);
};

// The one place each slot is called through: 4865 for an item without a
// class or a class without the slot; the slot's own result otherwise.
[[nodiscard]] ErrorNumber RenderItem_render(EngineContext* ctx, RenderItem* item, const Rect* visible,
                                            const GfxTransform* transform, const RenderTarget* target,
                                            const RenderSettings* settings, std::uint32_t* reducedQuality);
[[nodiscard]] ErrorNumber RenderItem_cost(EngineContext* ctx, RenderItem* item, const Rect* visible,
                                          const GfxTransform* transform, const RenderTarget* target,
                                          const RenderSettings* settings, std::uint32_t* cost);
[[nodiscard]] ErrorNumber RenderItem_bounds(EngineContext* ctx, RenderItem* item, Rect* rect);
// Recomputes item->box through the class (the box class grows the box it holds).
[[nodiscard]] ErrorNumber RenderItem_updateBounds(EngineContext* ctx, RenderItem* item);

// Edge level (0-3) of a drawn path for a quality (0-15).
std::int32_t RenderSettings_edgeLevel(const RenderSettings* settings, std::uint32_t quality);

// ---------------------------------------------------------------------------
// Paints, boxes, paths, text, form controls

// Item colours: 0xAARRGGBB (bytes blue, green, red, alpha in memory); alpha
// 255 opaque.
using ItemColour = std::uint32_t;
constexpr ItemColour ItemColour_make(unsigned r, unsigned g, unsigned b, unsigned a = 255)
{
    return (a & 0xFFu) << 24 | (r & 0xFFu) << 16 | (g & 0xFFu) << 8 | (b & 0xFFu);
}
// The graphics library's colour word of an item colour (alpha kept).
constexpr GfxColour ItemColour_toGfx(ItemColour c)
{
    return GfxColour_make(c >> 16, c >> 8, c, c >> 24);
}

enum : std::uint32_t {
    Paint_solid = 0,     // value: the ItemColour; alpha 0 paints nothing
    Paint_gradient = 1,  // value: a GradientPaintRecord*
    Paint_image = 2,     // value: an ImagePaintRecord* over a cached image
    Paint_bitmap = 3,    // value: an ImagePaintRecord* over a plain bitmap
};

// What boxes and paths fill with; any other kind paints nothing.
struct Paint {
    std::uint32_t kind;
    std::uintptr_t value;
};

// A gradient paint: kind 0 circular, 1 elliptical, 2 linear; transform maps
// the ramp's space into item space (the ramp spans a quarter of a unit: a
// circle of radius R at (cx, cy) is {4R, 0, 0, 4R, cx - R, cy - R}); the
// ramp is a colour ramp bitmap.
struct GradientPaintRecord {
    std::uint32_t kind;
    GfxTransform transform;
    GfxBitmap* ramp;
    std::uint32_t translucent;  // 1: the ramp's alpha is used as well
};

// Background repeat keywords (codes of the CSS keyword table).
enum : std::uint32_t {
    Repeat_both = 112,  // "repeat"
    Repeat_x = 113,     // "repeat-x"
    Repeat_y = 114,     // "repeat-y"
};

enum : std::uint32_t {
    BorderStyle_none = 0,
    BorderStyle_dotted = 2,
    BorderStyle_dashed = 3,
    BorderStyle_solid = 4,
    BorderStyle_double = 5,
    BorderStyle_groove = 6,
    BorderStyle_ridge = 7,
    BorderStyle_inset = 8,
    BorderStyle_outset = 9,
};

struct BorderSide {
    std::uint32_t style;
    ItemColour colour;
    std::int32_t width;  // 16.16 inches
};

// A box: a layout box's border box in the header's box, four borders and a
// background painted inside the padding box.
struct BoxItem {
    RenderItem header;
    BorderSide left, top, bottom, right;
    Paint background;
    std::uint32_t creator;  // the box's creator's word
    void* view;             // sub-document boxes: the creator's view rectangle record, or null
};

// Outline of a path: kind 0 filled with fillMode (0 non-zero, else even-odd),
// 1 stroked with stroke.
struct PathOutline {
    std::int32_t kind;
    std::int32_t fillMode;
    GfxStrokeStyle stroke;
};

struct PathItem {
    RenderItem header;
    GfxPath* path;
    const PathOutline* outline;
    Paint paint;
};

// The font of a text run: the instance at a size (16.16 points) and the
// style arguments the font engine takes.
struct TextFont {
    std::uint32_t flags;  // RunFlag_*
    std::int32_t size;
    FontInstance* instance;
    const TextDecoration* decoration;
    std::int32_t letterSpacing, wordSpacing;
};

// A run of UTF-16 text whose origin (baseline start) is at (0, 0) of the
// item's space.
struct TextItem {
    RenderItem header;
    std::uint32_t length;
    ItemColour colour;
    const TextFont* font;
    const char16_t* text;
};

// A form control drawn by its widget: the header's node is the control's
// node; the payload belongs to the form-control drawing.
struct FormControlItem {
    RenderItem header;
    std::uintptr_t control[11];
};

// ---------------------------------------------------------------------------
// Images

// A decoded bitmap drawn directly.
struct ImageItem {
    RenderItem header;
    GfxBitmap* bitmap;
    std::uint32_t resolution;  // 0: the bitmap's
    ItemColour colour;         // only the alpha byte: opacity
};

// An image of the image service, whose pixels are borrowed for each draw.
struct CachedImageItem {
    RenderItem header;
    ImageHandle* image;
    ItemColour colour;  // only the alpha byte: opacity
    std::int32_t width, height;
    std::uint32_t resolution;  // the creator stores a non-zero one (bounds read it)
    const char16_t* altText;   // zero-terminated, or null
    // 1: a picture of no declared size whose own size is not known (it
    // failed or is still coming): the bounds grow to show the alternate text.
    std::uint32_t altRoom;
};

// A background image: offset, transform and repeat keyword, then the image
// (kind 2 reads image, width, height, resolution, colour, altText; kind 3
// reads bitmap, resolution, colour).
struct ImagePaintRecord {
    std::int32_t dx, dy;
    const GfxTransform* transform;
    std::uint32_t repeat;
    ImageHandle* image;
    GfxBitmap* bitmap;
    ItemColour colour;
    std::int32_t width, height;
    std::uint32_t resolution;
    const char16_t* altText;
    ItemColour under;  // painted over the whole shape before the image (alpha 0: nothing)
    std::uint32_t fixed;  // 1: placed against the page, it stays when its box moves
};

extern const RenderItemClass BoxItem_class;
extern const RenderItemClass PathItem_class;
extern const RenderItemClass TextItem_class;
extern const RenderItemClass FormControlItem_class;
extern const RenderItemClass ImageItem_class;
extern const RenderItemClass CachedImageItem_class;

// ---------------------------------------------------------------------------
// Shared drawing

// The colour's 24 bits, or with shaded its shade (each non-zero channel
// moved by 0x80 toward the middle; black gives 0x808080).
std::uint32_t Colour_shade(ItemColour colour, int shaded);

// A colour ramp: count stops {position 0-255, colour}.
struct RampStop {
    std::uint32_t position;
    ItemColour colour;
};
// A new ramp bitmap (format 6, 256 x 1, or 2 x 1 for two stops at 0 and 255
// without fullRamp). The caller releases it. 1 when out of memory.
[[nodiscard]] ErrorNumber Gradient_createRamp(GfxBitmap** out, const RampStop* stops, std::uint32_t count,
                                              int fullRamp);
// Writes the ramp's pixels (the bitmap is 256 or 2 pixels wide).
void Gradient_fillRamp(GfxBitmap* ramp, const RampStop* stops, std::uint32_t count, int fullRamp);

// Called for each line of Renderer_drawTextInRect: count characters of text
// with their baseline start at (x, y).
using TextLineFn = ErrorNumber (*)(void* data, const char16_t* text, FontInstance* font, std::int32_t size,
                                   std::uint32_t count, std::int32_t x, std::int32_t y);
// Wraps zero-terminated text into rect (16.16 inches, y upward) at line
// breaks, one call of line per line that fits whole. 0 when nothing fits.
[[nodiscard]] ErrorNumber Renderer_drawTextInRect(const char16_t* text, FontInstance* font, std::int32_t size,
                                                  const Rect* rect, TextLineFn line, void* data);

// Hit tests. A path item: whether its shape (item transform moved by the
// offset, then transform) covers device pixel (px, py) of surface; 4868 for
// an outline neither fill nor stroke. A form-control item: the node and the
// point unchanged with *hit 1 when the node is a control (4866 without the
// form service).
[[nodiscard]] ErrorNumber PathItem_hitTest(EngineContext* ctx, RenderItem* item, const GfxTransform* transform,
                                           GfxSurface* surface, std::int32_t px, std::int32_t py, int* hit);
[[nodiscard]] ErrorNumber FormControlItem_hitTest(EngineContext* ctx, RenderItem* item, std::int32_t x,
                                                  std::int32_t y, Umo_Node** node, RectPoint* point, int* hit);

// ---------------------------------------------------------------------------
// Services of later modules

// The least of the image service the image items use. The state word's bits:
// 9 a coarser decode may be retried, 26 no placeholder, 27 and 28 decoding
// (28 without 27: the picture is there), 29 scale at level 0, 30 decoded and
// cached. The lock hands out borrowed bitmaps until unlock.
struct RenderImageLock {
    std::int32_t minimumLevel;
    std::int32_t reserved;  // -1
    std::int32_t deliveredLevel;
};
struct RenderImageService {
    void (*touch)(ImageHandle* image);
    ErrorNumber (*getInfo)(ImageHandle* image, std::uint32_t* resolution, std::uint32_t* state);
    // width/height 0: full size; else a reduced decode of that size. 8465
    // when a full-size decode is refused.
    ErrorNumber (*lock)(ImageHandle* image, PixelFormat format, RenderImageLock* record, std::int32_t width,
                        std::int32_t height, GfxBitmap** colour, GfxBitmap** mask, GfxBitmap** icon, void** token);
    void (*unlock)(ImageHandle* image, void* token);
};

// The least of the form-control service the form-control items use.
struct RenderFormService {
    // The control of node, or null when the node is being destroyed, has no
    // payload or is not a form control.
    void* (*controlOf)(Umo_Node* node);
    ErrorNumber (*draw)(EngineContext* ctx, void* control, FormControlItem* item, const GfxTransform* transform,
                        const RenderTarget* target, const RenderSettings* settings);
    ErrorNumber (*bounds)(EngineContext* ctx, void* control, Rect* rect);
    ErrorNumber (*hitTest)(void* control, std::int32_t x, std::int32_t y, int* hit);
};

// The image manager installs its service here at start-up; without one
// cached images draw as missing (placeholder) and cost as uncached.
void Renderer_setImageService(EngineContext* ctx, const RenderImageService* service);
// The forms module installs its drawing here at start-up
// (FormCtl_registerServices); without it form-control items fail with 4866
// (the list still draws).
void Renderer_setFormService(EngineContext* ctx, const RenderFormService* service);

// ---------------------------------------------------------------------------
// Clip groups

// The items between a clip item of kind ClipItem_begin and its matching
// ClipItem_end draw (and are hit) only inside the begin item's rectangle,
// moved by the item's offset; groups nest and narrow each other. An end
// without a begin is ignored, a begin without an end clips to the end of
// the list, and a begin that is not active clips nothing. Clip items draw
// nothing themselves: their box stays empty.
enum : std::uint32_t {
    ClipItem_begin = 0,
    ClipItem_end = 1,
};
struct ClipItem {
    RenderItem header;
    std::uint32_t kind;
    std::uint32_t active;  // begin: 1 when rect holds the group's rectangle
    Rect rect;             // begin: in the item's coordinates (16.16 inches, y upward)
};
extern const RenderItemClass ClipItem_class;

// The target pixels a document rectangle covers under transform (null: the
// identity), edges rounded to the nearest pixel like box fills, bounded
// when the transform turns it.
void ClipItem_deviceRect(const Rect* rect, const GfxTransform* transform, const RenderTarget* target, GfxRect* out);
