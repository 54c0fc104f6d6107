// Surfaces and drawing: the one drawing entry Gfx_draw executes a described
// operation (shape, colour source, alpha source, filter chains) into a render
// target; whole-surface fills, hit tests and the module's tone ramp.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/gfx.h"
#include "graphics/path.h"
#include "graphics/raster.h"
#include "graphics/stroke.h"
#include "graphics/transform.h"

struct EngineContext;
struct GfxDrawState;

// The graphics module's word of the engine context.
struct GfxModule {
    std::uint8_t toneRamp[256];  // applied to every partially covered pixel
};

// Anti-aliasing level of the engine's own drawing (4 x 4 samples).
constexpr std::int32_t Gfx_defaultAntiAliasLevel = 2;

enum : std::uint32_t {
    GfxSurface_indirectPixels = 1,  // pixels holds the address of a pointer to them
    // Drawing takes the general route the quicker ones are checked against
    // (the same pixels, more slowly): strokes are built as an outline path
    // of their own and then mapped into the device, and rows of one sample
    // per pixel are swept through coverage cells like the finer levels.
    GfxSurface_referenceRoute = 2,
};

struct GfxSurface {
    std::int32_t width, height;
    std::uint32_t stride;
    std::uint32_t format;
    void* pixels;  // first stored row, or the address of a pointer to it (flag bit 0)
    std::uint32_t resolution;
    std::uint32_t flags;
    GfxDrawState* drawState;  // the surface's own operation record
    GfxPath* path;            // work path: transformed and stroked geometry
    GfxPath* strokePath;      // outline of the current stroke (made on first use)
    void* rasterBuffer;       // crossing lists and coverage cells
    void* filterBuffer;       // strips of the filter chains
    std::uint32_t rasterBufferSize, filterBufferSize;
    EngineContext* engine;
};

// Draws into surface, clipped to clip (null: the whole surface), every
// position of the operation offset by (x, y).
struct RenderTarget {
    GfxSurface* surface;
    const GfxRect* clip;
    std::int32_t x, y;
};

// Draw-state kinds, and the source kinds of colour and alpha.
enum : std::int32_t {
    GfxDraw_path = 0,
    GfxDraw_mask = 1,
    GfxDraw_rectangle = 2,
    GfxDraw_spanList = 3,
    GfxSource_constant = 0,
    GfxSource_bitmap = 1,
    GfxSource_callback = 2,
};

// Geometry of a path operation. For a fill style.flags is the fill rule (0
// non-zero winding, else even-odd) and the rest of the style is unused.
struct GfxPathGeometry {
    const GfxPath* path;
    std::int32_t level;  // anti-aliasing: 2^level x 2^level samples per pixel (0..3)
    const GfxTransform* transform;
    std::int32_t stroke;  // 0 fill, else stroke with style
    GfxStrokeStyle style;
};

struct GfxMaskGeometry {
    const GfxMask* mask;
    std::int32_t unitsPerInch;  // of the position
    std::int32_t x, y;
};

struct GfxSpanGeometry {
    const GfxSpanList* list;
    std::int32_t level;
};

// Begin callback of a callback source: gets the user data, the target
// origin, the surface and the clip (which it may narrow) and hands back the
// bitmap whose pixels serve as source over the clip (format 0 for alpha).
using GfxSourceBegin = ErrorNumber (*)(void* user, std::int32_t x, std::int32_t y, GfxSurface* surface, GfxRect* clip,
                                       GfxBitmap** bitmap);
// End callback: user data and the bitmap begin handed back (or null).
using GfxSourceEnd = void (*)(void* user, GfxBitmap* bitmap);

// The colour and alpha sources of a drawing, as a draw state holds them:
// what callers that paint many shapes with one paint (text runs) keep and
// hand to GfxDrawState_setPaint.
struct GfxPaint {
    // Colour source.
    std::int32_t colourKind;
    std::uint32_t colourFormat;  // constant: format of colour (6 for a GfxColour)
    std::uint32_t colour;        // constant value
    const GfxBitmap* colourBitmap;
    std::int32_t colourX, colourY;  // bitmap left and lower edges from the origin
    GfxSourceBegin colourBegin;
    GfxSourceEnd colourEnd;
    void* colourData;
    // Alpha source.
    std::int32_t alphaKind;
    std::uint32_t alphaFormat;  // constant: 0
    std::uint32_t opacity;      // constant: low byte, 255 opaque
    const GfxBitmap* alphaMask;
    std::int32_t alphaX, alphaY;
    GfxSourceBegin alphaBegin;
    GfxSourceEnd alphaEnd;
    void* alphaData;
};

struct GfxDrawState {
    std::int32_t kind;
    GfxPathGeometry path;    // kind 0
    GfxMaskGeometry mask;    // kind 1
    GfxSpanGeometry spans;   // kind 3
    // Colour source.
    std::int32_t colourKind;
    std::uint32_t colourFormat;  // constant: format of colour (6 for a GfxColour)
    std::uint32_t colour;        // constant value
    const GfxBitmap* colourBitmap;
    std::int32_t colourX, colourY;  // bitmap left and lower edges from the origin
    GfxSourceBegin colourBegin;
    GfxSourceEnd colourEnd;
    void* colourData;
    // Alpha source.
    std::int32_t alphaKind;
    std::uint32_t alphaFormat;  // constant: 0
    std::uint32_t opacity;      // constant: low byte, 255 opaque
    const GfxBitmap* alphaMask;
    std::int32_t alphaX, alphaY;
    GfxSourceBegin alphaBegin;
    GfxSourceEnd alphaEnd;
    void* alphaData;
    // Cached blitter class, the surface format it was chosen for, and the
    // key of the sources it was chosen for (a state whose sources change
    // between draws never reuses a class that does not fit them).
    GfxBlitterClass blitter;
    std::int32_t blitterFormat;
    std::uint32_t blitterKey;
};

// ---------------------------------------------------------------------------
// Filter chains

// What a filter step reads or writes: kind 0 a constant (stride 0), kind 1
// rows.
struct GfxFilterStep {
    // Rewrites count pixels (per-pixel steps: the one constant) of one row.
    void (*run)(const GfxFilterStep* step, const std::uint8_t* in, std::uint8_t* out, std::int32_t count);
    std::int32_t outKind, outFormat;
    std::uint32_t rowStride;  // per-row steps: bytes per output row; 0 for per-pixel steps
    std::uint32_t fixedSize;  // per-pixel steps: bytes of the output constant
    std::int32_t inPlace;     // 1: writes over its input
    const void* data;
};
// A filter class: the set-up of one step. 274 when it does not take the
// input.
using GfxColourFilter = ErrorNumber (*)(std::int32_t inKind, std::int32_t inFormat, std::int32_t width,
                                        std::int32_t height, std::int32_t inPlace, const void* data,
                                        GfxFilterStep* step);

struct GfxFilterNode {
    GfxColourFilter filter;
    const void* data;
    GfxFilterNode* next;
};

// A new node (null when out of memory); freed with GfxFilterNode_freeChain.
GfxFilterNode* GfxFilterNode_create(GfxColourFilter filter, const void* data, GfxFilterNode* next);
void GfxFilterNode_freeChain(GfxFilterNode* first);

// Alpha scaling: data two std::int16_t {scale, offset}; value becomes
// clamp(offset + value x scale / 256, 0, 255).
ErrorNumber Gfx_alphaScaleFilter(std::int32_t inKind, std::int32_t inFormat, std::int32_t width, std::int32_t height,
                                 std::int32_t inPlace, const void* data, GfxFilterStep* step);
// Grey: (77 R + 150 G + 29 B) >> 8 for a constant GfxColour or format-4
// rows.
ErrorNumber Gfx_greyFilter(std::int32_t inKind, std::int32_t inFormat, std::int32_t width, std::int32_t height,
                           std::int32_t inPlace, const void* data, GfxFilterStep* step);

// ---------------------------------------------------------------------------
// Module state

// Allocates the module word with the default tone ramp. 1 when out of memory.
[[nodiscard]] ErrorNumber Gfx_init(EngineContext* ctx);
// Frees the module word; null context or word accepted.
void Gfx_final(EngineContext* ctx);
// Rebuilds the tone ramp from the text-edge tuning settings.
void Gfx_setTextEdgeTuning(EngineContext* ctx, double gamma, std::int32_t brightness, std::int32_t contrast);
// The ramp drawing uses: the module's, or the default table without one.
const std::uint8_t* Gfx_toneRamp(EngineContext* ctx);
// The constant default ramp.
const std::uint8_t* Gfx_defaultToneRamp();

// ---------------------------------------------------------------------------
// Surfaces

// A surface over pixels (not owned) with its draw state and work path. 1
// when out of memory (nothing left allocated). Destroy with
// GfxSurface_destroy.
[[nodiscard]] ErrorNumber GfxSurface_create(EngineContext* ctx, GfxSurface** out, std::int32_t width,
                                            std::int32_t height, std::uint32_t format, std::uint32_t resolution,
                                            void* pixels, std::uint32_t flags);
// A surface over a bitmap's pixels and stride; the bitmap stays the caller's.
[[nodiscard]] ErrorNumber GfxSurface_createForBitmap(EngineContext* ctx, GfxSurface** out, const GfxBitmap* bitmap);
// A 1 x 1 format-6 surface over no real pixels, re-pointed later.
[[nodiscard]] ErrorNumber GfxSurface_createPlaceholder(EngineContext* ctx, GfxSurface** out);
// Re-points a surface at a bitmap (size, format, resolution, pixels, stride).
void GfxSurface_initForBitmap(EngineContext* ctx, GfxSurface* surface, const GfxBitmap* bitmap);
// Frees the work buffers, work path, draw state and record; null accepted.
void GfxSurface_destroy(GfxSurface* surface);
// Gives the raster work buffer back.
void GfxSurface_freeMask(GfxSurface* surface);
// Work buffers: the buffer when its size is at least n, else grown by
// doubling (from 1024); null (size 0, old buffer kept) when out of memory.
void* GfxSurface_rasterBuffer(GfxSurface* surface, std::size_t n);
void* GfxSurface_filterBuffer(GfxSurface* surface, std::size_t n);
// First byte of the first stored row (resolving indirect pixels).
std::uint8_t* GfxSurface_pixels(const GfxSurface* surface);

// Whole-surface fills: value kind is the value's pixel format (6 for a
// GfxColour). 265 when no blitter fits.
[[nodiscard]] ErrorNumber GfxSurface_fill(GfxSurface* surface, std::uint32_t kind, std::uint32_t value);
[[nodiscard]] ErrorNumber GfxSurface_fillColour(GfxSurface* surface, GfxColour colour);
[[nodiscard]] ErrorNumber GfxSurface_fillAlpha(GfxSurface* surface, std::uint32_t kind, std::uint32_t value,
                                               std::uint32_t opacity);

// ---------------------------------------------------------------------------
// Drawing

// A draw state of kind 2, constant colour 0 (format 6), constant opacity 0.
// 1 when out of memory.
[[nodiscard]] ErrorNumber GfxDrawState_create(GfxDrawState** out);
void GfxDrawState_free(GfxDrawState* state);
// Sets a path operation (fill when style is null) with a constant colour
// and opacity: a convenience for callers and tests.
void GfxDrawState_setPath(GfxDrawState* state, const GfxPath* path, std::int32_t level, const GfxTransform* transform,
                          std::int32_t fillRule, const GfxStrokeStyle* style);
void GfxDrawState_setColour(GfxDrawState* state, GfxColour colour, std::uint32_t opacity);
// Copies every field of paint into the state's colour and alpha sources
// (the operation and its geometry are left alone).
void GfxDrawState_setPaint(GfxDrawState* state, const GfxPaint* paint);
// A paint of a constant colour (format 6) at a constant opacity (255 opaque).
GfxPaint GfxPaint_solid(GfxColour colour, std::uint32_t opacity);

// Executes the operation into the target. 265 when no blitter fits, errors
// of set-ups, callbacks and filters; end callbacks always run.
[[nodiscard]] ErrorNumber Gfx_draw(GfxDrawState* state, const GfxFilterNode* colourFilters,
                                   const GfxFilterNode* alphaFilters, const RenderTarget* target);
// Whether the operation's shape covers pixel (px, py) with the origin at
// (x, y). 268 for a mask marked not hit-testable.
[[nodiscard]] ErrorNumber Gfx_hitTest(GfxDrawState* state, std::int32_t x, std::int32_t y, GfxSurface* surface,
                                      std::int32_t px, std::int32_t py, int* hit);

// The operation's bounds in 1/256 device pixel (upper bounds inclusive).
[[nodiscard]] ErrorNumber Gfx_shapeBounds(EngineContext* ctx, const GfxPathGeometry* geometry,
                                          std::uint32_t resolution, GfxRect* rect);
