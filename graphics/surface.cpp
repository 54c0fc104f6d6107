// Surfaces, draw states, filter chains, the graphics module's tone ramp and
// Gfx_draw, the one entry every drawing of the engine goes through.
#include "graphics/surface.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "graphics/raster_internal.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "platform/pal.h"

namespace {

// The text-edge ramp: 0, then 32 at 1 rising to 128 at 128 and 223 at 254,
// by 0 or 1 per step, and 255.
constexpr std::array<std::uint8_t, 256> makeDefaultRamp()
{
    std::array<std::uint8_t, 256> r{};
    r[0] = 0;
    // Adding 63 before the division by 127 rounds to the nearest step: i = 2 gives 32 + (96 + 63)
    // / 127 = 33, and i = 128 gives 32 + 96 = 128, where the next loop takes over.
    for (int i = 1; i <= 128; ++i)
        r[i] = static_cast<std::uint8_t>(32 + ((i - 1) * 96 + 63) / 127);
    // The same rounding on a slightly flatter slope: i = 129 gives 128 + 158 / 126 = 129 and i =
    // 254 gives 128 + 95 = 223. Only the last entry makes the jump to 255.
    for (int i = 129; i <= 254; ++i)
        r[i] = static_cast<std::uint8_t>(128 + ((i - 128) * 95 + 63) / 126);
    r[255] = 255;
    return r;
}
constexpr std::array<std::uint8_t, 256> kDefaultRamp = makeDefaultRamp();
static_assert(kDefaultRamp[1] == 32 && kDefaultRamp[128] == 128 && kDefaultRamp[254] == 223);

// Rectangles here are half-open, x1 and y1 lying just outside, so equal edges are already empty.
// Inverted edges count as empty too, which intersect relies on.
inline bool rectEmpty(const GfxRect& r)
{
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}
// Disjoint inputs leave an inverted rectangle instead of a normalised one; test the result with
// rectEmpty before using its width or height.
inline void intersect(GfxRect* r, const GfxRect& o)
{
    r->x0 = std::max(r->x0, o.x0);
    r->y0 = std::max(r->y0, o.y0);
    r->x1 = std::min(r->x1, o.x1);
    r->y1 = std::min(r->y1, o.y1);
}
// Clamps a 64-bit sum to plus or minus 2^30, so that extreme bitmap offsets end up far outside a
// surface instead of wrapping round into it.
inline std::int32_t sat(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -(std::int64_t{1} << 30), std::int64_t{1} << 30));
}

// Doubles the size, starting at 1024, until n fits: an empty buffer asked for 5000 bytes gets
// 8192. The block may move, so a pointer from an earlier call is stale after growth. On failure
// the size becomes 0 while *buffer is left alone, so the old block still has an owner that frees
// it.
void* growBuffer(void** buffer, std::uint32_t* size, std::size_t n)
{
    if (*size >= n && *buffer)
        return *buffer;
    std::size_t s = *size ? *size : 1024;
    while (s < n)
        s *= 2;
    // The size is stored in 32 bits, so a larger block could not be recorded.
    if (s > 0xFFFFFFFFu) {
        *size = 0;
        return nullptr;
    }
    // The result goes into a local first; writing a null straight into *buffer would lose the old
    // block.
    void* b = Heap_realloc(*buffer, s);
    if (!b) {
        *size = 0;
        return nullptr;
    }
    *buffer = b;
    *size = static_cast<std::uint32_t>(s);
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module state

ErrorNumber Gfx_init(EngineContext* ctx)
{
    auto* m = static_cast<GfxModule*>(Heap_alloc(sizeof(GfxModule)));
    if (!m)
        return Err_outOfMemory;
    // The module always starts with a usable ramp, so drawing does not depend on
    // Gfx_setTextEdgeTuning having been called.
    std::memcpy(m->toneRamp, kDefaultRamp.data(), 256);
    ctx->graphics = m;
    return 0;
}

// Clearing the pointer makes Gfx_toneRamp fall back to the built-in table from here on. A ramp
// pointer obtained from the module earlier is dangling after this call.
void Gfx_final(EngineContext* ctx)
{
    if (!ctx)
        return;
    Heap_free(ctx->graphics);
    ctx->graphics = nullptr;
}

// Rebuilds the module's table in place, so a pointer already handed out by Gfx_toneRamp sees the
// new values. Without a module the call does nothing, and the settings are not remembered for a
// later Gfx_init.
void Gfx_setTextEdgeTuning(EngineContext* ctx, double gamma, std::int32_t brightness, std::int32_t contrast)
{
    if (ctx && ctx->graphics)
        Gfx_buildToneRamp(gamma, brightness, contrast, ctx->graphics->toneRamp);
}

// Never returns null: without a context or a module the constant table stands in, so callers can
// index the result directly.
const std::uint8_t* Gfx_toneRamp(EngineContext* ctx)
{
    return ctx && ctx->graphics ? ctx->graphics->toneRamp : kDefaultRamp.data();
}

const std::uint8_t* Gfx_defaultToneRamp()
{
    return kDefaultRamp.data();
}

// ---------------------------------------------------------------------------
// Surfaces

ErrorNumber GfxSurface_create(EngineContext* ctx, GfxSurface** out, std::int32_t width, std::int32_t height,
                              std::uint32_t format, std::uint32_t resolution, void* pixels, std::uint32_t flags)
{
    *out = nullptr;
    // The memory starts zeroed, so GfxSurface_destroy can be called on a half-built surface:
    // members not yet created are still null.
    auto* s = static_cast<GfxSurface*>(Heap_calloc(1, sizeof(GfxSurface)));
    if (!s)
        return Err_outOfMemory;
    s->width = width;
    s->height = height;
    // Rows are padded to a multiple of four bytes: 5 pixels of 2 bytes take (10 + 3) & ~3 = 12.
    // The product is formed in 64 bits before it is narrowed.
    s->stride = static_cast<std::uint32_t>(
        (static_cast<std::int64_t>(PixelFormat_bytesPerPixel(static_cast<PixelFormat>(format))) * width + 3) & ~3);
    s->format = format;
    s->pixels = pixels;
    s->resolution = resolution;
    s->flags = flags;
    s->engine = ctx;
    // From here on a failure releases the whole surface, and *out stays null until every part
    // exists. The caller therefore has nothing to free after an error.
    if (ErrorNumber err = GfxDrawState_create(&s->drawState)) {
        GfxSurface_destroy(s);
        return err;
    }
    if (ErrorNumber err = GfxPath_create(&s->path, resolution)) {
        GfxSurface_destroy(s);
        return err;
    }
    *out = s;
    return 0;
}

// The surface draws directly into the bitmap's pixels, which must outlive it. GfxSurface_create
// works out a stride from the width, so the bitmap's own stride has to be put in afterwards.
ErrorNumber GfxSurface_createForBitmap(EngineContext* ctx, GfxSurface** out, const GfxBitmap* bitmap)
{
    *out = nullptr;
    if (!bitmap)
        return Err_nullArgument;
    if (ErrorNumber err = GfxSurface_create(ctx, out, bitmap->width, bitmap->height, bitmap->format,
                                            bitmap->resolution, bitmap->pixels, 0))
        return err;
    (*out)->stride = bitmap->stride;
    return 0;
}

ErrorNumber GfxSurface_createPlaceholder(EngineContext* ctx, GfxSurface** out)
{
    // Static, because the surface keeps the address. Every placeholder surface shares this one
    // pixel, so its contents mean nothing.
    static std::uint32_t placeholder;
    return GfxSurface_create(ctx, out, 1, 1, PixelFormat_rgba32, 1, &placeholder, 0);
}

// Points an existing surface at another bitmap while keeping its draw state, path and grown
// buffers for reuse. Nothing is allocated, so it cannot fail.
void GfxSurface_initForBitmap(EngineContext* ctx, GfxSurface* s, const GfxBitmap* bitmap)
{
    s->engine = ctx;
    s->width = bitmap->width;
    s->height = bitmap->height;
    s->format = bitmap->format;
    s->resolution = bitmap->resolution;
    // The work path carries its own copy of the resolution, which must follow the bitmap's. Unlike
    // after GfxSurface_create, the path may be missing here.
    if (s->path)
        s->path->resolution = bitmap->resolution;
    s->pixels = bitmap->pixels;
    s->flags = 0;
    s->stride = bitmap->stride;
}

// Frees what the surface owns: both buffers, both paths and the draw state. The pixels belong to
// whoever supplied them and are left alone.
void GfxSurface_destroy(GfxSurface* s)
{
    if (!s)
        return;
    Heap_free(s->rasterBuffer);
    Heap_free(s->filterBuffer);
    GfxPath_free(s->path);
    GfxPath_free(s->strokePath);
    GfxDrawState_free(s->drawState);
    Heap_free(s);
}

void GfxSurface_freeMask(GfxSurface* s)
{
    if (!s)
        return;
    Heap_free(s->rasterBuffer);
    s->rasterBuffer = nullptr;
    // The size is cleared together with the pointer, so the next growBuffer starts again from 1024
    // instead of from the old, possibly huge, size.
    s->rasterBufferSize = 0;
}

void* GfxSurface_rasterBuffer(GfxSurface* s, std::size_t n)
{
    return growBuffer(&s->rasterBuffer, &s->rasterBufferSize, n);
}

void* GfxSurface_filterBuffer(GfxSurface* s, std::size_t n)
{
    return growBuffer(&s->filterBuffer, &s->filterBufferSize, n);
}

std::uint8_t* GfxSurface_pixels(const GfxSurface* s)
{
    // With this flag, pixels holds the address of a pointer to the pixels. It is followed on each
    // call, so the owner can swap the pixel memory between drawings.
    if (s->flags & GfxSurface_indirectPixels)
        return *static_cast<std::uint8_t**>(s->pixels);
    return static_cast<std::uint8_t*>(s->pixels);
}

ErrorNumber GfxSurface_fill(GfxSurface* s, std::uint32_t kind, std::uint32_t value)
{
    return GfxSurface_fillAlpha(s, kind, value, 255);
}

ErrorNumber GfxSurface_fillColour(GfxSurface* s, GfxColour colour)
{
    return GfxSurface_fillAlpha(s, PixelFormat_rgba32, colour, 255);
}

// Fills the whole surface with one constant. kind is the pixel format in which value is written,
// not the surface's own format; the blitter found for the pair converts between them.
ErrorNumber GfxSurface_fillAlpha(GfxSurface* s, std::uint32_t kind, std::uint32_t value, std::uint32_t opacity)
{
    std::uint8_t* pixels = GfxSurface_pixels(s);
    // Both sides are plain bytes here, so a single memset does the work. It covers stride times
    // height and so writes the row padding as well.
    if (s->format == PixelFormat_alpha8 && kind == 0) {
        std::memset(pixels, static_cast<int>(value & 0xFF), std::size_t{s->stride} * static_cast<std::size_t>(s->height));
        return 0;
    }
    const GfxBlitterClass cls = GfxBlitter_find(GfxBlitter_key(s->format, kind, false, 0, false));
    if (!cls)
        return Err_gfxNoBlitter;
    const std::uint8_t alpha = static_cast<std::uint8_t>(opacity);
    GfxBlitRun run{};
    // Calling the class prepares run from the two constants; run.ops is used in the loop, so this
    // has to come first.
    cls(&run, &value, &alpha);
    for (std::int32_t y = 0; y < s->height; ++y) {
        run.dst = reinterpret_cast<std::uint16_t*>(pixels + std::size_t{s->stride} * static_cast<std::size_t>(y));
        run.ops->fullRun(&run, s->width);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Draw states

ErrorNumber GfxDrawState_create(GfxDrawState** out)
{
    *out = static_cast<GfxDrawState*>(Heap_calloc(1, sizeof(GfxDrawState)));
    if (!*out)
        return Err_outOfMemory;
    (*out)->kind = GfxDraw_rectangle;
    (*out)->colourFormat = PixelFormat_rgba32;
    (*out)->blitterFormat = -1;
    return 0;
}

void GfxDrawState_free(GfxDrawState* state)
{
    Heap_free(state);
}

// The style is copied by value, but path, transform and the style's dash array are kept as
// pointers and must stay alive until the state has been drawn.
void GfxDrawState_setPath(GfxDrawState* state, const GfxPath* path, std::int32_t level, const GfxTransform* transform,
                          std::int32_t fillRule, const GfxStrokeStyle* style)
{
    state->kind = GfxDraw_path;
    state->path = GfxPathGeometry{path, level, transform, style ? 1 : 0, {}};
    // style.flags has two meanings: stroke bits when a style is given, otherwise the fill rule.
    // Readers must look at the stroke member first.
    if (style)
        state->path.style = *style;
    else
        state->path.style.flags = static_cast<std::uint32_t>(fillRule);
}

// Switches both sources to constants and leaves the bitmap and callback members as they were; they
// are ignored while the kinds say constant. Gfx_draw tests only the low byte of opacity, so 256
// counts as fully transparent.
void GfxDrawState_setColour(GfxDrawState* state, GfxColour colour, std::uint32_t opacity)
{
    state->colourKind = GfxSource_constant;
    state->colourFormat = PixelFormat_rgba32;
    state->colour = colour;
    state->alphaKind = GfxSource_constant;
    state->alphaFormat = PixelFormat_alpha8;
    state->opacity = opacity;
}

// Replaces the sources but leaves the shape and the cached blitter alone. Bitmaps, masks and
// callback data are shared by pointer, so they must outlive the drawing.
void GfxDrawState_setPaint(GfxDrawState* state, const GfxPaint* paint)
{
    state->colourKind = paint->colourKind;
    state->colourFormat = paint->colourFormat;
    state->colour = paint->colour;
    state->colourBitmap = paint->colourBitmap;
    state->colourX = paint->colourX;
    state->colourY = paint->colourY;
    state->colourBegin = paint->colourBegin;
    state->colourEnd = paint->colourEnd;
    state->colourData = paint->colourData;
    state->alphaKind = paint->alphaKind;
    state->alphaFormat = paint->alphaFormat;
    state->opacity = paint->opacity;
    state->alphaMask = paint->alphaMask;
    state->alphaX = paint->alphaX;
    state->alphaY = paint->alphaY;
    state->alphaBegin = paint->alphaBegin;
    state->alphaEnd = paint->alphaEnd;
    state->alphaData = paint->alphaData;
}

GfxPaint GfxPaint_solid(GfxColour colour, std::uint32_t opacity)
{
    GfxPaint paint = {};
    paint.colourKind = GfxSource_constant;
    paint.colourFormat = PixelFormat_rgba32;
    paint.colour = colour;
    paint.alphaKind = GfxSource_constant;
    paint.alphaFormat = PixelFormat_alpha8;
    paint.opacity = opacity;
    return paint;
}

// ---------------------------------------------------------------------------
// Filter chains

GfxFilterNode* GfxFilterNode_create(GfxColourFilter filter, const void* data, GfxFilterNode* next)
{
    // The node's filter runs before those in next. Neither data nor next is copied, and when null
    // is returned the caller still owns the chain it passed as next.
    auto* n = static_cast<GfxFilterNode*>(Heap_alloc(sizeof(GfxFilterNode)));
    if (n)
        *n = {filter, data, next};
    return n;
}

void GfxFilterNode_freeChain(GfxFilterNode* first)
{
    while (first) {
        // The link is read before the node that holds it is freed. The nodes' data pointers are
        // not freed here.
        GfxFilterNode* next = first->next;
        Heap_free(first);
        first = next;
    }
}

namespace {

// data starts with two 16-bit numbers, a factor in 1/256 and an offset. Factor 128 and offset 10
// turn 200 into 10 + 25600 / 256 = 110. The clamp matters because either number may be negative or
// large. Each byte is read before it is written, so in and out may be the same row.
void alphaScaleRun(const GfxFilterStep* step, const std::uint8_t* in, std::uint8_t* out, std::int32_t count)
{
    std::int16_t so[2];
    std::memcpy(so, step->data, sizeof so);
    for (std::int32_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(std::clamp(so[1] + (in[i] * so[0]) / 256, 0, 255));
}

inline unsigned greyOf(unsigned r, unsigned g, unsigned b)
{
    // The weights add up to 256, so equal components come back unchanged: white gives 256 * 255 >>
    // 8 = 255.
    return (77 * r + 150 * g + 29 * b) >> 8;
}

// Handles one constant colour, hence the ignored count. The top byte, the alpha, passes through
// unchanged.
void greyColourRun(const GfxFilterStep*, const std::uint8_t* in, std::uint8_t* out, std::int32_t)
{
    GfxColour c;
    std::memcpy(&c, in, 4);
    const unsigned g = greyOf(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    c = GfxColour_make(g, g, g, c >> 24);
    std::memcpy(out, &c, 4);
}

void grey565Run(const GfxFilterStep*, const std::uint8_t* in, std::uint8_t* out, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t p;
        std::memcpy(&p, in + 2 * i, 2);
        // Each component is widened to 0..255 so that the 5-bit and 6-bit fields weigh alike. Full
        // red, 0xF800, becomes r = 255, grey 76, and is packed again as 9, 19, 9.
        const unsigned r = (p >> 11) * 255 / 31, g = ((p >> 5) & 63) * 255 / 63, b = (p & 31) * 255 / 31;
        const unsigned y = greyOf(r, g, b);
        p = static_cast<std::uint16_t>((y >> 3) << 11 | (y >> 2) << 5 | (y >> 3));
        std::memcpy(out + 2 * i, &p, 2);
    }
}

}  // namespace

ErrorNumber Gfx_alphaScaleFilter(std::int32_t inKind, std::int32_t inFormat, std::int32_t width, std::int32_t,
                                 std::int32_t inPlace, const void* data, GfxFilterStep* step)
{
    *step = GfxFilterStep{};
    if (inFormat != PixelFormat_alpha8 || (inKind != 0 && inKind != 1))
        return Err_gfxFilterRefused;
    step->run = alphaScaleRun;
    step->outKind = inKind;
    step->outFormat = PixelFormat_alpha8;
    step->data = data;
    // A constant leaves rowStride at 0, which is how runChain and chainNeeds recognise a
    // single-value step; fixedSize is then its output size in bytes. Rows get a padded stride
    // instead: width 5 gives 8.
    if (inKind == 0) {
        step->fixedSize = 4;
    } else {
        step->inPlace = inPlace;
        step->rowStride = static_cast<std::uint32_t>((width + 3) & ~3);
    }
    return 0;
}

// Accepts a constant rgba32 colour or rows of 16-bit pixels and refuses the rest. Kind and format
// come out as they went in, so the filter does not change which blitter is chosen.
ErrorNumber Gfx_greyFilter(std::int32_t inKind, std::int32_t inFormat, std::int32_t width, std::int32_t,
                           std::int32_t inPlace, const void* data, GfxFilterStep* step)
{
    *step = GfxFilterStep{};
    step->data = data;
    step->outKind = inKind;
    step->outFormat = inFormat;
    if (inKind == 0 && inFormat == PixelFormat_rgba32) {
        step->run = greyColourRun;
        step->fixedSize = 4;
        return 0;
    }
    if (inKind == 1 && (inFormat == PixelFormat_rgb565 || inFormat == PixelFormat_rgb565b)) {
        step->run = grey565Run;
        step->inPlace = inPlace;
        step->rowStride = static_cast<std::uint32_t>((2 * width + 3) & ~3);
        return 0;
    }
    return Err_gfxFilterRefused;
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

constexpr int kMaxSteps = 16;

// One source of the blitter: kind (0 constant, 1 rows), format, position.
struct Source {
    std::int32_t kind;
    std::int32_t format;
    const std::uint8_t* at;
    // Zero for a constant, so that stepping down by rows keeps reading the same value.
    std::intptr_t stride;
};

// After setUpChain, out tells the kind and format that the last step produces, which select the
// blitter. Its address and stride are still those of the unfiltered input; runChain supplies the
// real ones.
struct Chain {
    GfxFilterStep steps[kMaxSteps];
    int count = 0;
    Source out;
};

// Asks each filter in turn whether it takes what the previous one delivers; no pixels are touched
// yet. An empty chain passes the input through, and a seventeenth node gives Err_badArgument.
ErrorNumber setUpChain(const GfxFilterNode* node, Source in, std::int32_t width, std::int32_t height, Chain* chain)
{
    chain->count = 0;
    chain->out = in;
    for (int i = 0; node; node = node->next, ++i) {
        if (i == kMaxSteps)
            return Err_badArgument;
        GfxFilterStep* step = &chain->steps[i];
        // The first step is told not to work in place, because its input is the caller's own
        // bitmap or colour. Later steps read the previous step's output and may overwrite it.
        if (ErrorNumber err = node->filter(chain->out.kind, chain->out.format, width, height, i == 0 ? 0 : 1,
                                           node->data, step))
            return err;
        chain->out.kind = step->outKind;
        chain->out.format = step->outFormat;
        chain->count = i + 1;
    }
    return 0;
}

// Runs a chain over rows of a strip; space receives rows of steps not in
// place (laid out by the caller's offsets).
Source runChain(const Chain& chain, Source in, std::int32_t width, std::int32_t rows, std::uint8_t** space)
{
    Source cur = in;
    for (int i = 0; i < chain.count; ++i) {
        const GfxFilterStep& st = chain.steps[i];
        // A constant step runs once per strip and writes a single value. Its slot is rounded up to
        // 8 bytes, so a 4-byte colour takes 8 and the next output starts aligned.
        if (st.rowStride == 0) {
            std::uint8_t* out = *space;
            *space += (st.fixedSize + 7) & ~7u;
            st.run(&st, cur.at, out, 1);
            cur = {st.outKind, st.outFormat, out, 0};
            continue;
        }
        if (st.inPlace) {
            for (std::int32_t r = 0; r < rows; ++r) {
                // The cast relies on setUpChain never offering the first step in-place work, so
                // the rows written here lie in the filter buffer and not in a source bitmap.
                auto* row = const_cast<std::uint8_t*>(cur.at + r * cur.stride);
                st.run(&st, row, row, width);
            }
            cur.kind = st.outKind;
            cur.format = st.outFormat;
            continue;
        }
        std::uint8_t* out = *space;
        *space += std::size_t{st.rowStride} * static_cast<std::size_t>(rows);
        for (std::int32_t r = 0; r < rows; ++r)
            st.run(&st, cur.at + r * cur.stride, out + std::size_t{st.rowStride} * r, width);
        cur = {st.outKind, st.outFormat, out, static_cast<std::intptr_t>(st.rowStride)};
    }
    return cur;
}

// Must count exactly as runChain advances space, or the strips would run past the buffer. It adds
// to the totals, so one pair of variables can collect both chains.
void chainNeeds(const Chain& c, std::size_t* fixed, std::size_t* perRow)
{
    for (int i = 0; i < c.count; ++i) {
        if (c.steps[i].rowStride == 0)
            *fixed += (c.steps[i].fixedSize + 7) & ~7u;
        else if (!c.steps[i].inPlace)
            *perRow += c.steps[i].rowStride;
    }
}

ErrorNumber setUpShape(GfxDrawState* state, GfxSurface* surface, std::int32_t x, std::int32_t y, GfxRasterState* st,
                       GfxRect* clip)
{
    switch (state->kind) {
    case GfxDraw_path: return GfxRaster_setupPath(&state->path, surface, x, y, st, clip);
    case GfxDraw_mask: return GfxRaster_setupMask(&state->mask, surface, x, y, st, clip);
    case GfxDraw_spanList: return GfxRaster_setupSpans(&state->spans, surface, x, y, st, clip);
    // A rectangle covers its whole clip, so there is nothing to prepare and the clip stays as it
    // is.
    case GfxDraw_rectangle:
        st->surface = surface;
        st->kind = GfxDraw_rectangle;
        st->clip = *clip;
        return 0;
    default: Pal_fatalHook(Err_badArgument); return Err_badArgument;
    }
}

// Cuts the clip to the area the bitmap sources cover, so bitmapAt never points outside them. With
// x = 10, colourX = 5 and a width of 20, the clip is limited to 15..35. Callback sources are not
// considered here.
void narrowBySources(const GfxDrawState* state, std::int32_t x, std::int32_t y, GfxRect* clip)
{
    if (state->colourKind == GfxSource_bitmap && state->colourBitmap) {
        const GfxBitmap* b = state->colourBitmap;
        const std::int32_t l = sat(std::int64_t{x} + state->colourX), t = sat(std::int64_t{y} + state->colourY);
        intersect(clip, {l, t, sat(std::int64_t{l} + b->width), sat(std::int64_t{t} + b->height)});
    }
    if (state->alphaKind == GfxSource_bitmap && state->alphaMask) {
        const GfxBitmap* b = state->alphaMask;
        const std::int32_t l = sat(std::int64_t{x} + state->alphaX), t = sat(std::int64_t{y} + state->alphaY);
        intersect(clip, {l, t, sat(std::int64_t{l} + b->width), sat(std::int64_t{t} + b->height)});
    }
}

// Address of the clip's top-left pixel in a bitmap whose left and lower
// edges are at (left, bottom).
const std::uint8_t* bitmapAt(const GfxBitmap* b, std::int32_t left, std::int32_t bottom, const GfxRect& clip)
{
    // y grows upwards but rows are stored from the top down. With bottom 0, height 10 and clip.y1
    // = 8, the first row needed is 10 - 8 = 2.
    const std::int64_t top = std::int64_t{bottom} + b->height;
    return b->pixels + (top - clip.y1) * static_cast<std::int64_t>(b->stride) +
           (std::int64_t{clip.x0} - left) * PixelFormat_bytesPerPixel(static_cast<PixelFormat>(b->format));
}

}  // namespace

// Narrows the clip, prepares the shape, opens the sources, fits the filters, picks a blitter for
// what they deliver, then rasterises in strips from the top. Each stage may empty the clip, which
// ends the drawing with result 0.
ErrorNumber Gfx_draw(GfxDrawState* state, const GfxFilterNode* colourFilters, const GfxFilterNode* alphaFilters,
                     const RenderTarget* target)
{
    // Tested before anything else, so an invisible drawing calls neither the begin nor the end
    // callbacks.
    if (state->alphaKind == GfxSource_constant && (state->opacity & 0xFF) == 0)
        return 0;
    GfxSurface* surface = target->surface;
    const std::int32_t ox = target->x, oy = target->y;
    GfxRect clip = {0, 0, surface->width, surface->height};
    if (target->clip)
        intersect(&clip, *target->clip);
    narrowBySources(state, ox, oy, &clip);

    GfxBitmap* colourBitmap = nullptr;
    GfxBitmap* alphaBitmap = nullptr;
    ErrorNumber err = 0;
    GfxRasterState st{};
    // Runs once; it exists so that each break reaches the end callbacks below. A plain return in
    // here would skip them.
    do {
        if (rectEmpty(clip))
            break;
        if ((err = setUpShape(state, surface, ox, oy, &st, &clip)) != 0)
            break;
        if (rectEmpty(clip))
            break;
        // The callback delivers its bitmap for the clip as it stands now, so the shape has to be
        // set up first.
        if (state->colourKind == GfxSource_callback) {
            if ((err = state->colourBegin(state->colourData, ox, oy, surface, &clip, &colourBitmap)) != 0)
                break;
        }
        if (state->alphaKind == GfxSource_callback) {
            if ((err = state->alphaBegin(state->alphaData, ox, oy, surface, &clip, &alphaBitmap)) != 0)
                break;
        }
        if (rectEmpty(clip))
            break;
        // The setup stored its clip before the callbacks ran, so the state is brought up to date
        // here.
        st.clip = clip;
        const std::int32_t width = clip.x1 - clip.x0, height = clip.y1 - clip.y0;
        const int bpp = PixelFormat_bytesPerPixel(static_cast<PixelFormat>(surface->format));

        Source colour, alpha;
        switch (state->colourKind) {
        case GfxSource_constant:
            // The source points into the state itself, which must therefore stay unchanged until
            // the last strip is done.
            colour = {0, static_cast<std::int32_t>(state->colourFormat),
                      reinterpret_cast<const std::uint8_t*>(&state->colour), 0};
            break;
        case GfxSource_bitmap:
            colour = {1, static_cast<std::int32_t>(state->colourBitmap->format),
                      bitmapAt(state->colourBitmap, ox + state->colourX, oy + state->colourY, clip),
                      static_cast<std::intptr_t>(state->colourBitmap->stride)};
            break;
        // A callback's bitmap is in the surface's format, and its first pixel belongs to the
        // clip's top-left corner, so no offset is added. The break on a missing bitmap leaves only
        // the switch, which is why err is tested again after it.
        default:
            if (!colourBitmap) {
                err = Err_nullArgument;
                break;
            }
            colour = {1, static_cast<std::int32_t>(surface->format), colourBitmap->pixels,
                      static_cast<std::intptr_t>(colourBitmap->stride)};
            break;
        }
        if (err)
            break;
        switch (state->alphaKind) {
        case GfxSource_constant:
            alpha = {0, static_cast<std::int32_t>(state->alphaFormat),
                     reinterpret_cast<const std::uint8_t*>(&state->opacity), 0};
            break;
        case GfxSource_bitmap:
            alpha = {1, static_cast<std::int32_t>(state->alphaMask->format),
                     bitmapAt(state->alphaMask, ox + state->alphaX, oy + state->alphaY, clip),
                     static_cast<std::intptr_t>(state->alphaMask->stride)};
            break;
        default:
            if (!alphaBitmap) {
                err = Err_nullArgument;
                break;
            }
            alpha = {1, PixelFormat_alpha8, alphaBitmap->pixels, static_cast<std::intptr_t>(alphaBitmap->stride)};
            break;
        }
        if (err)
            break;

        Chain colourChain, alphaChain;
        if ((err = setUpChain(colourFilters, colour, width, height, &colourChain)) != 0)
            break;
        if ((err = setUpChain(alphaFilters, alpha, width, height, &alphaChain)) != 0)
            break;

        // Built from the chains' output, since filters can change kind and format. Only the low
        // three bits of each source format take part.
        const std::uint32_t key =
            GfxBlitter_key(surface->format, static_cast<std::uint32_t>(colourChain.out.format) & 7,
                           colourChain.out.kind != 0, static_cast<std::uint32_t>(alphaChain.out.format) & 7,
                           alphaChain.out.kind != 0);
        GfxBlitterClass cls = nullptr;
        // A state drawn repeatedly to the same kind of surface skips the search. A failed search
        // leaves the cached entry as it was.
        if (state->blitter && state->blitterFormat == static_cast<std::int32_t>(surface->format) &&
            state->blitterKey == key) {
            cls = state->blitter;
        } else if ((cls = GfxBlitter_find(key)) != nullptr) {
            state->blitter = cls;
            state->blitterFormat = static_cast<std::int32_t>(surface->format);
            state->blitterKey = key;
        }
        if (!cls) {
            err = Err_gfxNoBlitter;
            break;
        }

        std::size_t fixed = 0, perRow = 0;
        chainNeeds(colourChain, &fixed, &perRow);
        chainNeeds(alphaChain, &fixed, &perRow);
        std::int32_t strip = height;
        std::uint8_t* space = nullptr;
        if (colourChain.count || alphaChain.count) {
            // Asks for at most 32 rows, but the buffer may be larger, and the strip uses all of
            // it. With 100 bytes per row, nothing fixed and height 200, want is 3200, a new buffer
            // has 4096 bytes and the strip becomes 40 rows.
            const std::size_t want = fixed + perRow * static_cast<std::size_t>(std::min(height, 32));
            space = static_cast<std::uint8_t*>(GfxSurface_filterBuffer(surface, std::max<std::size_t>(want, 1)));
            if (!space) {
                err = Err_outOfMemory;
                break;
            }
            // Without row output the fixed slots do for any height, so a single strip covers the
            // whole clip. The lower bound of 1 keeps the strip loop advancing.
            if (perRow)
                strip = static_cast<std::int32_t>(
                    std::clamp<std::size_t>((surface->filterBufferSize - fixed) / perRow, 1, height));
        }

        GfxStripTarget t{};
        t.blitter = cls;
        // The first memory row is the top of the surface: with height 100 and clip.y1 = 90 the
        // output starts at row 10.
        t.dst = GfxSurface_pixels(surface) +
                (std::int64_t{surface->height} - clip.y1) * static_cast<std::int64_t>(surface->stride) +
                std::int64_t{clip.x0} * bpp;
        t.dstStride = static_cast<std::intptr_t>(surface->stride);
        t.ramp = Gfx_toneRamp(surface->engine);
        for (std::int32_t done = 0; done < height && !err; done += strip) {
            const std::int32_t rows = std::min(strip, height - done);
            Source c = colour, a = alpha;
            // The unfiltered sources are found afresh from the start for each strip, since
            // runChain returns addresses inside the filter buffer. Constants have stride 0 and do
            // not move.
            c.at += done * c.stride;
            a.at += done * a.stride;
            if (space) {
                // The cursor goes back to the start for each strip, so the same space is reused.
                // Colour must run before alpha on the shared cursor, or at least both must use it,
                // to keep their outputs apart.
                std::uint8_t* cursor = space;
                c = runChain(colourChain, c, width, rows, &cursor);
                a = runChain(alphaChain, a, width, rows, &cursor);
            }
            t.src = c.at;
            t.srcStride = c.stride;
            t.alpha = a.at;
            t.alphaStride = a.stride;
            // Takes the strip's upper edge, exclusive, and its row count: from y1 = 90 with 40
            // rows each, the edges are 90, 50 and 10.
            err = GfxRaster_generate(&st, &t, clip.y1 - done, rows);
            t.dst += rows * t.dstStride;
        }
    } while (false);

    // Reached also when the clip was empty or a begin failed, so an end callback must accept a
    // null bitmap and cope with a begin that never ran. Its outcome does not alter err.
    if (state->colourKind == GfxSource_callback && state->colourEnd)
        state->colourEnd(state->colourData, colourBitmap);
    if (state->alphaKind == GfxSource_callback && state->alphaEnd)
        state->alphaEnd(state->alphaData, alphaBitmap);
    return err;
}

ErrorNumber Gfx_hitTest(GfxDrawState* state, std::int32_t x, std::int32_t y, GfxSurface* surface, std::int32_t px,
                        std::int32_t py, int* hit)
{
    *hit = 0;
    // The test is a drawing clipped to the one pixel at (px, py); if the sources or the shape
    // empty that clip, the answer is a miss.
    GfxRect clip = {px, py, px + 1, py + 1};
    narrowBySources(state, x, y, &clip);
    if (rectEmpty(clip))
        return 0;
    GfxRasterState st{};
    switch (state->kind) {
    case GfxDraw_path: {
        // Works on a copy, so forcing level to 0 does not change the caller's state. Any non-zero
        // coverage counts as a hit.
        GfxPathGeometry g = state->path;
        g.level = 0;
        if (ErrorNumber err = GfxRaster_setupPath(&g, surface, x, y, &st, &clip))
            return err;
        if (rectEmpty(clip))
            return 0;
        std::uint32_t cov;
        if (ErrorNumber err = GfxRaster_coverageAt(&st, &cov))
            return err;
        *hit = cov != 0;
        return 0;
    }
    case GfxDraw_mask: {
        const GfxMask* m = state->mask.mask;
        if (m && (m->resolution & GfxMask_notHitTestable))
            return Err_gfxMaskNotHitTestable;
        if (ErrorNumber err = GfxRaster_setupMask(&state->mask, surface, x, y, &st, &clip))
            return err;
        if (rectEmpty(clip) || !m->data)
            return 0;
        // Row offsets are stored from the top: with maskY 0 and height 10, py = 9 reads entry 0
        // and py = 0 reads entry 9. A negative offset marks a row with nothing in it.
        const std::int32_t row = st.maskY + m->height - 1 - py;
        const std::int32_t off = m->rows[row];
        if (off < 0)
            return 0;
        const std::uint8_t* p = m->data + off;
        const std::uint8_t* end = m->data + m->dataSize;
        std::int32_t col = 0;
        const std::int32_t want = px - st.maskX;
        // Each run starts with a 16-bit header: kind in bits 13-14, length in the low 13 bits.
        // Kind 0 is solid, kind 1 a gap, kind 2 is followed by one coverage byte per pixel, and
        // kind 3 is one pixel whose coverage is the header's low byte. Coverage counts as a hit
        // from 128.
        while (p + 2 <= end) {
            std::uint16_t h;
            std::memcpy(&h, p, 2);
            p += 2;
            const int kind = (h >> 13) & 3;
            const std::int32_t len = kind == 3 ? 1 : (h & 0x1FFF);
            // The first run ending beyond want contains it: with want = 7 and runs of 4 and 6, the
            // second starts at column 4 and the pixel is its number 3.
            if (want < col + len) {
                if (kind == 0)
                    *hit = 1;
                else if (kind == 2)
                    *hit = p + (want - col) < end && p[want - col] >= 128;
                else if (kind == 3)
                    *hit = (h & 0xFF) >= 128;
                return 0;
            }
            col += len;
            // Only kind 2 has bytes after its header, padded to an even count: a length of 5 skips
            // 6.
            if (kind == 2)
                p += len + (len & 1);
            if (h & GfxMaskRun_last)
                break;
        }
        return 0;
    }
    // The clip test above has already decided the matter.
    case GfxDraw_rectangle: *hit = 1; return 0;
    default: Pal_fatalHook(Err_badArgument); return Err_badArgument;
    }
}

// The result starts inverted and stays so, with return value 0, when a stroke has no extent;
// callers must check for x0 > x1.
ErrorNumber Gfx_shapeBounds(EngineContext* ctx, const GfxPathGeometry* g, std::uint32_t resolution, GfxRect* rect)
{
    *rect = {0x7FFFFFFF, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u), static_cast<std::int32_t>(0x80000000u)};
    if (!g->path)
        return Err_nullArgument;
    if (g->path->resolution == 0)
        return Err_badArgument;
    // Shifting by 24 instead of 16 makes this a 16.16 factor into 1/256 pixels: 144 over a path
    // resolution of 72 gives 2 << 24, or 512 units per path unit. The cap keeps it within 32 bits.
    const std::int64_t scale =
        std::min<std::int64_t>((std::uint64_t{resolution} << 24) / g->path->resolution, 0x7FFFFFFF);
    const GfxTransform t = g->transform ? *g->transform : *GfxTransform_identity();
    if (!g->stroke) {
        GfxTransform m = t;
        GfxTransform_scale(&m, static_cast<std::int32_t>(scale));
        return GfxPath_bounds(ctx, g->path, &m, rect);
    }
    // Negating as unsigned also handles the smallest 32-bit value, which has no positive
    // counterpart.
    const auto uabs = [](std::int32_t v) { return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v); };
    // The stroke is measured under a uniform scale p, made of the largest matrix entry m and
    // scale; the matrix divided by m then maps the box. With a = 2.0 and d = 1.0, m is 2.0 and the
    // remaining matrix has 1.0 and 0.5, so the product is the full transform.
    const std::uint32_t m = std::max({uabs(t.a), uabs(t.b), uabs(t.c), uabs(t.d)});
    if (m == 0)
        return 0;
    const std::int64_t p = std::min<std::int64_t>((std::int64_t{m} * scale) >> 16, 0x7FFFFFFF);
    const auto mul = [p](std::int32_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>((std::int64_t{v} * p) >> 16, INT32_MIN, INT32_MAX));
    };
    GfxStrokeStyle style = g->style;
    style.width = mul(style.width);
    style.miterLimit = mul(style.miterLimit);
    style.arrowHalfWidth = mul(style.arrowHalfWidth);
    style.arrowLength = mul(style.arrowLength);
    // Lengths are in 1/256 pixels by now, so 256 is one pixel; before the scaling this comparison
    // would be in path units.
    if ((style.flags & GfxStroke_minOnePixel) && style.width < 256)
        style.width = 256;
    const GfxTransform pt = {static_cast<std::int32_t>(p), 0, 0, static_cast<std::int32_t>(p), 0, 0};
    GfxRect r;
    if (ErrorNumber err = Gfx_strokeBounds(ctx, g->path, &r, &pt, &style))
        return err;
    if (r.x0 > r.x1)
        return 0;
    const auto norm = [m](std::int32_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>((std::int64_t{v} << 16) / m, INT32_MIN, INT32_MAX));
    };
    // The translation was not part of m, so it takes scale alone and is not divided by m.
    const auto sc = [scale](std::int32_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>((std::int64_t{v} * scale) >> 16, INT32_MIN, INT32_MAX));
    };
    const GfxTransform n = {norm(t.a), norm(t.b), norm(t.c), norm(t.d), sc(t.tx), sc(t.ty)};
    const std::int32_t xs[2] = {r.x0, r.x1}, ys[2] = {r.y0, r.y1};
    for (int i = 0; i < 4; ++i) {
        // All four corners are mapped, bit 0 of i choosing x and bit 1 choosing y, because a
        // rotation or mirroring can make any of them the extreme. Under rotation the box can be
        // wider than the outline itself.
        const GfxPoint q = GfxTransform_applyPoint(xs[i & 1], ys[i >> 1], &n);
        rect->x0 = std::min(rect->x0, q.x);
        rect->y0 = std::min(rect->y0, q.y);
        rect->x1 = std::max(rect->x1, q.x);
        rect->y1 = std::max(rect->y1, q.y);
    }
    return 0;
}
