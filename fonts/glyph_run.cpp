// Glyph runs and text drawing: the run walker (clipping, right-to-left
// order, decorations), the glyph painter over the two glyph caches, text
// drawing and the cost estimate of the renderer.
#include "fonts/glyph_run.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "fonts/glyph_cache.h"
#include "fonts/glyph_outline.h"
#include "graphics/path.h"
#include "graphics/raster.h"

namespace {

using i64 = std::int64_t;

// Brings a 64-bit intermediate back to 32 bits. A value outside the range stops at the nearest
// limit, so an oversized coordinate cannot wrap round to the opposite sign.
inline std::int32_t sat32(i64 v)
{
    return static_cast<std::int32_t>(
        std::clamp<i64>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// 16.16 product (rounded toward minus infinity), saturated to 32 bits.
inline std::int32_t mulFixed(i64 a, i64 b)
{
    // The shift floors negative products: -3 times 0x8000 (one half) gives -2, not -1.
    return sat32((a * b) >> 16);
}

// The 16.16 factor from the run's advance units to 1/65536 inch, rounded to nearest. Size 18432
// gives 18441 / 18 = 1024, and an advance of 16384 then becomes 256. The result is at least 1,
// also for zero and negative sizes, because walkBuilt divides by it.
inline std::int32_t runScale(std::int32_t size)
{
    const i64 s = (i64{size} + 9) / 18;
    return s > 0 ? sat32(s) : 1;
}

// The no-break space counts as a space here, so it is skipped and breaks a decoration like U+0020.
// Word spacing is different: advanceAt adds it to U+0020 alone.
inline bool isSpace(char16_t c)
{
    return c == 0x20 || c == 0xA0;
}

// The key of a decoration line in the clip-mask cache: its length and
// thickness, above every glyph id. The hash sees the low 16 bits of the
// length, the full key keeps lines of every length apart.
inline std::uint64_t ruleKey(std::int32_t width, std::int32_t thickness)
{
    // Bit 8 keeps the upper half nonzero, so no 32-bit glyph number can equal a line's key. Width
    // 500 and thickness 20 give 0x114 in the upper half and 500 in the lower.
    return (std::uint64_t{static_cast<std::uint32_t>(thickness) | 0x100u} << 32) | static_cast<std::uint32_t>(width);
}

// Packs the two sizes into one word: width 500 and thickness 20 give 0x011401F4. paintRule adds
// the transform terms on top, as maskHash does for glyphs.
inline std::uint32_t ruleHash(std::int32_t width, std::int32_t thickness)
{
    return (static_cast<std::uint32_t>(width) & 0xFFFF) | ((static_cast<std::uint32_t>(thickness) | 0x100u) << 16);
}

// Holds what the shape of a mask depends on: the font entry, the glyph or line, the linear part of
// the transform, the scale and the resolution. The translation is left out on purpose, since masks
// are built at the origin and placed when drawn, so one mask serves all positions.
GlyphMaskKey maskKey(const GlyphPaintState* s, std::uint64_t glyph)
{
    GlyphMaskKey k;
    // Clears the whole record before the fields are set, so that nothing left on the stack gets
    // into the key.
    std::memset(&k, 0, sizeof k);
    k.entry = s->entry;
    k.glyph = glyph;
    k.a = s->transform.a;
    k.b = s->transform.b;
    k.c = s->transform.c;
    k.d = s->transform.d;
    k.scale = s->scale;
    k.resolution = s->resolution;
    return k;
}

// A cheap hash that leaves out b, c, the scale and the resolution. Masks differing only in those
// share a hash and are told apart by the full key. Painting and cost estimation must both use this
// function, or the estimate would look in the wrong place.
inline std::uint32_t maskHash(const GlyphPaintState* s, std::uint32_t glyph)
{
    return glyph + static_cast<std::uint32_t>(s->transform.a) + static_cast<std::uint32_t>(s->transform.d);
}

// The position of origin (ox, oy) design units through the paint transform.
inline void placeOrigin(const GlyphPaintState* s, std::int32_t ox, std::int32_t oy, std::int32_t* x, std::int32_t* y)
{
    // tx and ty must already be in design units, as walkBuilt leaves them. With a = 0x20000 (2.0),
    // c = 0 and tx = 50, an ox of 100 lands at x = 250.
    const GfxTransform& t = s->transform;
    *x = sat32(i64{t.tx} + mulFixed(t.a, ox) + mulFixed(t.c, oy));
    *y = sat32(i64{t.ty} + mulFixed(t.b, ox) + mulFixed(t.d, oy));
}

// Draws through the surface's shared draw state. The paint sources are not set here: they must
// already be in that state, which walkBuilt sees to before the first glyph.
ErrorNumber drawMask(GlyphPaintState* s, const GfxMask* mask, std::int32_t x, std::int32_t y)
{
    GfxDrawState* st = s->surface->drawState;
    st->kind = GfxDraw_mask;
    st->mask = {mask, s->scale, x, y};
    return Gfx_draw(st, s->paint->colourFilters, s->paint->alphaFilters, &s->paint->target);
}

ErrorNumber drawPath(GlyphPaintState* s, const GfxPath* path, std::int32_t x, std::int32_t y)
{
    // The caller has mapped the origin through the full transform, so (x, y) replaces its
    // translation. Using tx and ty as well would move the glyph twice.
    const GfxTransform t = {s->transform.a, s->transform.b, s->transform.c, s->transform.d, x, y};
    GfxDrawState* st = s->surface->drawState;
    st->kind = GfxDraw_path;
    st->path = {};
    st->path.path = path;
    st->path.level = 3;
    // The draw state now points at a local variable, so the path has to be drawn before this
    // function returns.
    st->path.transform = &t;
    st->path.stroke = 0;
    st->path.style.flags = static_cast<std::uint32_t>(s->fillRule);
    return Gfx_draw(st, s->paint->colourFilters, s->paint->alphaFilters, &s->paint->target);
}

// Draws path (design units, its resolution word set here) at (x, y): as a
// coverage mask stored under key in masks, or as a path without a mask
// cache, or when the shape is too large for a mask.
ErrorNumber paintShape(GlyphPaintState* s, GfxPath* path, GlyphCache* masks, const GlyphMaskKey* key,
                       std::uint32_t hash, std::int32_t x, std::int32_t y)
{
    // A path with fewer than two entries draws nothing. It leaves before the mask cache is
    // touched, so blank glyphs take no room there.
    if (path->count < 2)
        return 0;
    // A cached path is keyed by font entry and glyph, not by size. Its resolution word is
    // therefore rewritten at each painting, which lets the same design-unit path serve all text
    // sizes.
    path->resolution = static_cast<std::uint32_t>(s->scale);
    if (masks == nullptr)
        return drawPath(s, path, x, y);
    // The mask is made without a translation so that it matches its key and can be reused wherever
    // the glyph appears next.
    const GfxTransform linear = {s->transform.a, s->transform.b, s->transform.c, s->transform.d, 0, 0};
    GfxPathGeometry g = {};
    g.path = path;
    g.level = 3;
    g.transform = &linear;
    g.style.flags = static_cast<std::uint32_t>(s->fillRule);
    GfxMask* mask = nullptr;
    GfxMask empty = {};
    ErrorNumber e = GfxMask_createFromPath(&mask, &g, s->surface);
    if (e == Err_gfxBitmapTooLarge)
        return drawPath(s, path, x, y);  // beyond what a mask holds
    // Caching the empty mask makes the next painting of this glyph a cache hit, which spares
    // another conversion that would again find nothing.
    if (e == Err_gfxEmptyShape) {
        // Nothing to draw: remembered as an empty mask all the same.
        empty.resolution = s->resolution;
        e = 0;
    }
    if (e != 0)
        return e;
    const GfxMask* made = mask != nullptr ? mask : &empty;
    // The cache may decline by returning null. The mask is then drawn straight from the heap and
    // freed; otherwise the packed copy is drawn and the original can go first.
    void* block = GlyphCache_reserve(masks, key, hash, GlyphCache_blockSize(GfxMask_packedSize(made)));
    if (block != nullptr) {
        const GfxMask* cached = GfxMask_packInto(block, made);
        GfxMask_free(mask);
        return drawMask(s, cached, x, y);
    }
    e = drawMask(s, made, x, y);
    GfxMask_free(mask);
    return e;
}

// The compacted path of glyph: from the path cache, else converted from the
// font's outline and cached. *owned receives the path when the cache could
// not take it (the caller frees it).
ErrorNumber glyphPath(GlyphPaintState* s, std::uint32_t glyph, GfxPath** path, GfxPath** owned)
{
    *path = *owned = nullptr;
    GlyphCache* paths = s->manager->pathCache;
    // The key has no size or transform because the path stays in design units. The glyph number
    // alone is the hash, so equal glyph numbers of different fonts are separated by the entry in
    // the key.
    const GlyphPathKey key = {s->entry, glyph, 0};
    if (void* hit = GlyphCache_lookup(paths, &key, glyph)) {
        *path = static_cast<GfxPath*>(hit);
        return 0;
    }
    Font* font = s->entry->font;
    // Stays null for a font without an outline function. GlyphOutline_toPath turns null into an
    // empty path, which is cached like the others and which paintShape then skips.
    GlyphOutline* outline = nullptr;
    if (font->outline != nullptr)
        ERR_TRY(font->outline(font, glyph, &outline));
    GfxPath* converted = nullptr;
    // A ready-path outline hands its path over here, so freeing the outline afterwards does not
    // take the path with it.
    ErrorNumber e = GlyphOutline_toPath(outline, &converted);
    GlyphOutline_free(outline);
    if (e == 0)
        e = GfxPath_compact(converted);
    if (e != 0) {
        GfxPath_free(converted);
        return e;
    }
    // On success the cache holds a packed copy and the converted path is freed. On refusal the
    // converted path itself is returned in both outputs, which tells the caller to free it after
    // drawing.
    void* block = GlyphCache_reserve(paths, &key, glyph, GlyphCache_blockSize(GfxPath_packedSize(converted)));
    if (block != nullptr) {
        *path = GfxPath_packInto(block, converted);
        GfxPath_free(converted);
    } else {
        *path = *owned = converted;
    }
    return 0;
}

// A decoration line: a rectangle width long and thickness high with its
// lower-left corner at (ox, oy) design units, drawn like a glyph but never
// through the path cache.
ErrorNumber paintRule(GlyphPaintState* s, std::int32_t ox, std::int32_t oy, std::int32_t width,
                      std::int32_t thickness)
{
    std::int32_t x, y;
    placeOrigin(s, ox, oy, &x, &y);
    GlyphCache* masks = s->maskMode ? s->manager->clipMaskCache : nullptr;
    // The rectangle is built at (0, 0) and its position is passed separately, so lines of equal
    // length and thickness share a mask wherever they stand.
    const GlyphMaskKey key = maskKey(s, ruleKey(width, thickness));
    const std::uint32_t hash = ruleHash(width, thickness) + static_cast<std::uint32_t>(s->transform.a) +
                               static_cast<std::uint32_t>(s->transform.d);
    if (masks != nullptr) {
        if (void* hit = GlyphCache_lookup(masks, &key, hash))
            return drawMask(s, static_cast<const GfxMask*>(hit), x, y);
    }
    GfxPath* path;
    ERR_TRY(GfxPath_create(&path, static_cast<std::uint32_t>(s->scale)));
    const GfxRect r = {0, 0, width, thickness};
    ErrorNumber e = GfxPath_addRect(path, &r);
    if (e == 0)
        e = paintShape(s, path, masks, &key, hash, x, y);
    GfxPath_free(path);
    return e;
}

// The advance of character i in 1/65536 inch, spacing included.
inline std::int32_t advanceAt(const GlyphRun& run, std::uint32_t i, i64 letter, i64 word, std::int32_t scale)
{
    // letter and word come in advance units, not in 1/65536 inch, so that one multiplication by
    // scale converts the whole sum.
    const i64 a = i64{run.advances[i]} + letter + (run.characters[i] == 0x20 ? word : 0);
    return mulFixed(a, scale);
}

struct Decorations {
    std::int32_t thickness;
    std::int32_t count;
    // Lower edges of the lines in design units. Seven places hold a line-through, an overline and
    // up to five underlines.
    std::int32_t positions[7];
};

// Works out the lines in the design units of f. The font's own values are fractions of the em in
// 1/16384: 2048 units per em and a line thickness of 819 give 102 units. scale is the design units
// per inch, as in the paint state.
Decorations decorationLines(const Font* f, std::uint32_t flags, const TextDecoration* decoration, std::int32_t scale)
{
    Decorations d = {};
    if (decoration != nullptr && decoration->thickness > 0)
        d.thickness = mulFixed(decoration->thickness, scale);
    // Reached without a usable thickness in the record, and also when the given one rounds down to
    // zero at this scale. The minimum of 1 below keeps the rectangle from collapsing.
    if (d.thickness <= 0)
        d.thickness = sat32(i64{f->unitsPerEm} * f->lineThickness / 16384);
    d.thickness = std::max(d.thickness, 1);
    const i64 t = d.thickness;
    const i64 overline = i64{f->unitsPerEm} * f->overlinePosition / 16384;
    const i64 underline = i64{f->unitsPerEm} * f->underlinePosition / 16384;
    if (flags & RunFlag_lineThrough)
        d.positions[d.count++] = sat32(overline / 3 - t);
    if (flags & RunFlag_overline)
        d.positions[d.count++] = sat32(overline - t);
    // Underlines go downwards with a gap of one thickness between them: with underline = -200 and
    // t = 100 the lower edges are -300, -500 and -700. A count of zero or less draws none, and a
    // large one stops when the positions are full.
    if (flags & RunFlag_underline) {
        const std::int32_t n = decoration != nullptr ? decoration->underlineCount : 1;
        for (std::int32_t i = 0; i < n && d.count < 7; ++i)
            d.positions[d.count++] = sat32(underline - (2 * i + 1) * t);
    }
    return d;
}

// Draws the decoration lines of the run with font 0's paint state: one
// segment per word unless the record asks for continuous lines.
ErrorNumber drawDecorations(GlyphPaintState* s, const GlyphRun& run, std::uint32_t flags,
                            const TextDecoration* decoration, i64 letter, i64 word, std::int32_t scale)
{
    // Two scales are in play: scale turns advances into 1/65536 inch, while s->scale turns those
    // lengths into design units of font 0.
    const Decorations d = decorationLines(s->entry->font, flags, decoration, s->scale);
    if (d.count == 0)
        return 0;
    const bool rtl = (flags & RunFlag_rightToLeft) != 0;
    const bool continuous = decoration != nullptr && decoration->continuous != 0;
    i64 x = 0;
    // Characters are taken in text order, so a right-to-left run starts at its right edge, the
    // total width, and x counts down. This matches walkBuilt, which reaches the same places by
    // going through the glyphs backwards from pen 0.
    if (rtl) {
        for (std::uint32_t i = 0; i < run.count; ++i)
            if (run.glyphs[i] != Glyph_removed)
                x += advanceAt(run, i, letter, word, scale);
    }
    bool open = false;
    i64 start = 0;
    // Runs one step past the last character so that a segment still open there is closed and drawn
    // by the same code.
    for (std::uint32_t i = 0; i <= run.count; ++i) {
        if (i < run.count && run.glyphs[i] == Glyph_removed)
            continue;
        // A gap ends the segment before its own advance is added. Advances 10, 10, 5 (a space), 10
        // give the segments 0 to 20 and 25 to 35. Removed glyphs are passed over earlier, so they
        // do not split a line.
        const bool gap = i < run.count && !continuous &&
                         (isSpace(run.characters[i]) ||
                          ((flags & RunFlag_skipUnmapped) && run.glyphs[i] == 0));
        if (i == run.count || gap) {
            if (open) {
                // min and max put the ends in order for right-to-left runs, where x falls below
                // start. A segment that rounds to no width is left out.
                const std::int32_t x0 = mulFixed(std::min(start, x), s->scale);
                const std::int32_t x1 = mulFixed(std::max(start, x), s->scale);
                for (std::int32_t k = 0; k < d.count && x1 > x0; ++k)
                    ERR_TRY(paintRule(s, x0, d.positions[k], x1 - x0, d.thickness));
                open = false;
            }
        } else if (!open) {
            open = true;
            start = x;
        }
        if (i < run.count) {
            const i64 a = advanceAt(run, i, letter, word, scale);
            x += rtl ? -a : a;
        }
    }
    return 0;
}

// Converts the pen from 1/65536 inch to the design units of the glyph's font: a pen of 32768 (half
// an inch) at 1000 units per inch gives 500. The origin stays on the baseline.
ErrorNumber drawVisit(GlyphVisit* v)
{
    const std::uint32_t k = v->fontIndex[v->index] & 7u;
    return FontEngine_paintGlyph(&v->states[k], v->glyphs[v->index], mulFixed(v->pen, v->scales[k]), 0);
}

struct CostTally {
    const std::int32_t* costs;
    i64 total;
};

// Looks the glyph up with the key and hash that painting would use, then adds costs[0] for a hit
// or costs[1] for a miss. It stores nothing, so a missing glyph that occurs twice is charged as a
// miss twice. The key includes the resolution of the paint's surface, so the estimate depends on
// the paint given.
ErrorNumber costVisit(GlyphVisit* v)
{
    const std::uint32_t k = v->fontIndex[v->index] & 7u;
    const GlyphPaintState* s = &v->states[k];
    const std::uint32_t glyph = v->glyphs[v->index];
    const GlyphMaskKey key = maskKey(s, glyph);
    auto* tally = static_cast<CostTally*>(v->user);
    const bool cached = GlyphCache_lookup(v->manager->clipMaskCache, &key, maskHash(s, glyph)) != nullptr;
    tally->total += tally->costs[cached ? 0 : 1];
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Painting

void TextPaint_setSolid(TextPaint* paint, GfxSurface* surface, GfxColour colour, std::uint32_t opacity)
{
    *paint = {};
    paint->target = {surface, nullptr, 0, 0};
    paint->sources = GfxPaint_solid(colour, opacity);
}

// Tries the mask cache first, then gets the path and lets paintShape make and store the mask. The
// surface's draw state must already hold the paint sources. Without mask mode the key stays unset,
// which is fine because paintShape does not read it when there is no mask cache.
ErrorNumber FontEngine_paintGlyph(GlyphPaintState* state, std::uint32_t glyph, std::int32_t ox, std::int32_t oy)
{
    std::int32_t x, y;
    placeOrigin(state, ox, oy, &x, &y);
    GlyphCache* masks = state->maskMode ? state->manager->clipMaskCache : nullptr;
    GlyphMaskKey key;
    std::uint32_t hash = 0;
    if (masks != nullptr) {
        key = maskKey(state, glyph);
        hash = maskHash(state, glyph);
        if (void* hit = GlyphCache_lookup(masks, &key, hash))
            return drawMask(state, static_cast<const GfxMask*>(hit), x, y);
    }
    GfxPath *path, *owned;
    ERR_TRY(glyphPath(state, glyph, &path, &owned));
    ErrorNumber e = paintShape(state, path, masks, &key, hash, x, y);
    // owned is null when the cache holds the path, so a cached block is not freed here.
    GfxPath_free(owned);
    return e;
}

// ---------------------------------------------------------------------------
// The run walker

namespace {

// A walk over a built run: where it goes and what is done at each glyph.
struct RunWalk {
    FontInstance* instance;
    GlyphRun run;  // a copy: the walk marks the fonts the decorations use
    TextRunStyle style;
    const GfxTransform* transform;
    const GfxRect* clip;
    const TextPaint* paint;  // null when nothing is painted
    GlyphVisitFn visit;
    void* user;
};

// Walks a built run as FontEngine_walkRun describes. The caller holds the
// engine lock and has checked the paint's surface.
ErrorNumber walkBuilt(RunWalk& w)
{
    FontInstance* instance = w.instance;
    FontManager* m = instance->manager;
    GlyphRun& run = w.run;
    const std::int32_t size = w.style.size;
    const std::uint32_t flags = w.style.flags;
    const TextDecoration* decoration = w.style.decoration;
    const GfxTransform* transform = w.transform;
    const GfxRect* clip = w.clip;
    const TextPaint* paint = w.paint;
    GfxSurface* surface = paint != nullptr ? paint->target.surface : nullptr;
    const std::int32_t scale = runScale(size);
    // Spacing arrives in 1/65536 inch and is divided by scale in advance, since advanceAt
    // multiplies by it again. A spacing of 100 at scale 32768 becomes 200 and comes back as 100.
    const i64 letter = i64{w.style.letterSpacing} * 65536 / scale;
    const i64 word = i64{w.style.wordSpacing} * 65536 / scale;
    // Decorations are drawn with states[0], so font 0 must count as used even if no glyph of the
    // run comes from it. Otherwise its state would stay zeroed.
    if (flags & (RunFlag_underline | RunFlag_overline | RunFlag_lineThrough))
        run.usedMask |= 1;
    GfxTransform t = instance->transform;
    if (transform != nullptr)
        GfxTransform_concat(&t, transform);

    // The sources go into the surface's draw state once for the whole run.
    if (paint != nullptr)
        GfxDrawState_setPaint(surface->drawState, &paint->sources);
    std::int32_t scales[FontInstance_maxFonts] = {};
    GlyphPaintState states[FontInstance_maxFonts] = {};
    std::int32_t maxAscent = std::numeric_limits<std::int16_t>::min(), minDescent = 0;
    for (std::uint32_t k = 0; k < instance->entryCount; ++k) {
        const Font* f = instance->entries[k]->font;
        // Design units per inch for this font. With scale 1024 and 2048 units per em this is
        // 524288; an advance of 16384 is 256 after scale and 2048 after this factor, exactly one
        // em. The minimum of 1 avoids a zero scale at huge sizes.
        scales[k] = std::max(1, sat32((i64{f->unitsPerEm} << 18) / scale));
        if (!(run.usedMask & (1u << k)))
            continue;
        maxAscent = std::max<std::int32_t>(maxAscent, static_cast<std::int16_t>(f->ascent));
        minDescent = std::min<std::int32_t>(minDescent, static_cast<std::int16_t>(f->descent));
        GlyphPaintState* s = &states[k];
        s->maskMode = (flags & RunFlag_noMaskCache) ? 0 : 1;
        s->manager = m;
        s->entry = instance->entries[k];
        s->paint = paint;
        s->surface = surface;
        s->resolution = surface != nullptr ? surface->resolution : 0;
        s->transform = t;
        // The extra transform goes into the paint states but not into t, so the culling below
        // works in the space before it.
        if (paint != nullptr && paint->extra != nullptr)
            GfxTransform_concat(&s->transform, paint->extra);
        // The translation is a length and must be turned into each font's design units. The linear
        // part is a plain ratio and stays as it is.
        s->transform.tx = mulFixed(s->transform.tx, scales[k]);
        s->transform.ty = mulFixed(s->transform.ty, scales[k]);
        s->fillRule = f->fillRule;
        s->scale = scales[k];
    }
    // The starting value is still there when no font is marked as used; the box then begins at the
    // baseline.
    if (maxAscent == std::numeric_limits<std::int16_t>::min())
        maxAscent = 0;

    // Culling: the run's box in target space against the clip; where it is
    // cut, the clip's x range in run space limits the glyphs.
    bool perGlyph = false;
    i64 clipX0 = 0, clipX1 = 0;
    if (clip != nullptr) {
        i64 width = 0;
        for (std::uint32_t i = 0; i < run.count; ++i)
            if (run.glyphs[i] != Glyph_removed && run.advances[i] != 0)
                width += advanceAt(run, i, letter, word, scale);
        const std::int32_t box[8] = {0, mulFixed(minDescent, scale), sat32(width), mulFixed(minDescent, scale),
                                     sat32(width), mulFixed(maxAscent, scale), 0, mulFixed(maxAscent, scale)};
        std::int32_t c[8];
        // All four corners are mapped because a rotated or mirrored run can have its extremes at
        // any of them.
        GfxTransform_applyPoints(box, 4, c, &t);
        GfxRect b = {c[0], c[1], c[0], c[1]};
        for (int i = 1; i < 4; ++i) {
            b.x0 = std::min(b.x0, c[2 * i]);
            b.x1 = std::max(b.x1, c[2 * i]);
            b.y0 = std::min(b.y0, c[2 * i + 1]);
            b.y1 = std::max(b.y1, c[2 * i + 1]);
        }
        const GfxRect cut = {std::max(b.x0, clip->x0), std::max(b.y0, clip->y0), std::min(b.x1, clip->x1),
                             std::min(b.y1, clip->y1)};
        // A run wholly outside the clip, or just touching it, ends here, so its decorations are
        // not drawn either.
        if (cut.x0 >= cut.x1 || cut.y0 >= cut.y1)
            return 0;
        // A run that lies completely inside the clip skips the test at each glyph.
        if (b.x0 < clip->x0 || b.y0 < clip->y0 || b.x1 > clip->x1 || b.y1 > clip->y1) {
            perGlyph = true;
            const std::int32_t corners[8] = {cut.x0, cut.y0, cut.x1, cut.y0, cut.x1, cut.y1, cut.x0, cut.y1};
            clipX0 = std::numeric_limits<i64>::max();
            clipX1 = std::numeric_limits<i64>::min();
            for (int i = 0; i < 4; ++i) {
                // The visible part is mapped back to run space, where only x matters because the
                // pen moves along x. The four corners give the widest range, so rotated text is
                // not cut too early.
                const GfxPoint p = GfxTransform_applyInverse(corners[2 * i], corners[2 * i + 1], &t);
                clipX0 = std::min<i64>(clipX0, p.x);
                clipX1 = std::max<i64>(clipX1, p.x);
            }
        }
    }

    // One record serves the whole walk, with pen and index rewritten before each visit. A visitor
    // that needs them later must copy them.
    GlyphVisit v = {m, scales, instance->entries, run.fontIndex, run.glyphs, states, 0, 0, w.user};
    i64 pen = 0;
    bool metVisible = false;
    const bool rtl = (flags & RunFlag_rightToLeft) != 0;
    for (std::uint32_t n = 0; n < run.count; ++n) {
        // The pen always starts at 0 on the left, so right-to-left text is taken from its last
        // character to its first.
        const std::uint32_t i = rtl ? run.count - 1 - n : n;
        const std::uint16_t glyph = run.glyphs[i];
        if (glyph == Glyph_removed)
            continue;
        const std::int32_t a = advanceAt(run, i, letter, word, scale);
        const Font* f = instance->entries[run.fontIndex[i] & 7u]->font;
        // For these two font kinds spaces and unmapped glyphs go to the visitor like other glyphs,
        // whatever the skip flag says. For other kinds they only move the pen.
        const bool drawsSpaces = f->kind == FontKind_sfntMemory || f->kind == FontKind_forge;
        if (!drawsSpaces && (isSpace(run.characters[i]) || ((flags & RunFlag_skipUnmapped) && glyph == 0))) {
            pen += a;
            continue;
        }
        if (perGlyph) {
            // The side bearing is in font units; it is scaled like the
            // advance so that both sides of the test are lengths.
            const bool visible =
                pen + a > clipX0 && pen + mulFixed(run.sideBearings[i], scale) < clipX1;
            if (!visible) {
                // With a visible range of 100 to 200, advances of 50 and no side bearings, the
                // glyphs at 0 and 50 only move the pen, those at 100 and 150 are visited, and the
                // one at 200 ends the walk. Decorations are still drawn after that.
                if (metVisible)
                    break;
                pen += a;
                continue;
            }
            metVisible = true;
        }
        v.pen = sat32(pen);
        v.index = i;
        ERR_TRY(w.visit(&v));
        pen += a;
    }
    if (paint != nullptr && (flags & (RunFlag_underline | RunFlag_overline | RunFlag_lineThrough)))
        ERR_TRY(drawDecorations(&states[0], run, flags, decoration, letter, word, scale));
    return 0;
}

}  // namespace

// Builds the run and walks it under one hold of the engine lock, so the visitor also runs with the
// lock held. The instance is checked first because the lock is reached through it. Empty text
// succeeds before the paint is looked at, and an error from the visitor ends the walk and is
// returned.
ErrorNumber FontEngine_walkRun(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                               const TextDecoration* decoration, const char16_t* text, std::uint32_t length,
                               std::int32_t letterSpacing, std::int32_t wordSpacing, const GfxTransform* transform,
                               const GfxRect* clip, const TextPaint* paint, GlyphVisitFn visit, void* user)
{
    if (instance == nullptr)
        return Err_nullArgument;
    PalLockGuard guard(&instance->manager->lock);
    if (text == nullptr || length == 0 || instance->entryCount == 0)
        return 0;
    if (paint != nullptr && (paint->target.surface == nullptr || paint->target.surface->drawState == nullptr))
        return Err_nullArgument;
    RunWalk w = {instance, {}, {size, flags, decoration, letterSpacing, wordSpacing}, transform, clip, paint, visit,
                 user};
    ERR_TRY(FontEngine_buildRun(instance, flags, text, length, &w.run));
    return walkBuilt(w);
}

// Draws a run that was built earlier, without building it again. The flags, size and spacing come
// from the style stored with it.
ErrorNumber FontEngine_drawMeasuredRun(const MeasuredRun* run, std::uint32_t count, const GfxTransform* transform,
                                       const GfxRect* clip, const TextPaint* paint)
{
    if (run == nullptr || run->instance == nullptr || paint == nullptr)
        return Err_nullArgument;
    FontInstance* instance = run->instance;
    PalLockGuard guard(&instance->manager->lock);
    if (run->run.count == 0 || count == 0 || instance->entryCount == 0)
        return 0;
    if (paint->target.surface == nullptr || paint->target.surface->drawState == nullptr)
        return Err_nullArgument;
    RunWalk w = {instance, run->run, run->style, transform, clip, paint, drawVisit, nullptr};
    // Shortens the walk's own copy, so the caller's run keeps its count. A count beyond the end
    // draws the whole run.
    w.run.count = std::min(count, run->run.count);
    return walkBuilt(w);
}

ErrorNumber FontEngine_drawText(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                const TextDecoration* decoration, const char16_t* text, std::uint32_t length,
                                std::int32_t letterSpacing, std::int32_t wordSpacing, const GfxTransform* transform,
                                const GfxRect* clip, const TextPaint* paint)
{
    // FontEngine_walkRun accepts a null paint, but drawVisit needs one to draw with, so it is
    // refused here.
    if (instance == nullptr || paint == nullptr)
        return Err_nullArgument;
    return FontEngine_walkRun(instance, size, flags, decoration, text, length, letterSpacing, wordSpacing, transform,
                              clip, paint, drawVisit, nullptr);
}

ErrorNumber FontEngine_estimateTextCost(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                        const TextDecoration* decoration, const char16_t* text, std::uint32_t length,
                                        std::int32_t letterSpacing, std::int32_t wordSpacing,
                                        const GfxTransform* transform, const GfxRect* clip, const TextPaint* paint,
                                        const std::int32_t costs[2], std::int64_t* total)
{
    *total = 0;
    if (instance == nullptr || costs == nullptr)
        return Err_nullArgument;
    CostTally tally = {costs, 0};
    // Decoration flags are removed because the walk would otherwise draw the lines itself when a
    // paint is given. The estimate therefore covers glyphs only.
    const std::uint32_t walkFlags = flags & ~std::uint32_t{RunFlag_underline | RunFlag_overline | RunFlag_lineThrough};
    // On an error the total keeps the zero set at the start, since the tally is copied out only
    // after a complete walk.
    ERR_TRY(FontEngine_walkRun(instance, size, walkFlags, decoration, text, length, letterSpacing, wordSpacing, transform,
                           clip, paint, costVisit, &tally));
    *total = tally.total;
    return 0;
}
