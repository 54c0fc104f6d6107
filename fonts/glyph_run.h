// Glyph runs and text drawing: the run walker that measures, draws and
// estimates the cost of a run of one style glyph by glyph (with clipping,
// right-to-left order and decorations), and the glyph painter that draws
// each glyph through the path and clip-mask caches into a render target.
#pragma once

#include <cstdint>

#include "fonts/font_engine.h"
#include "graphics/surface.h"

// What text is drawn into and with: the target, the colour and alpha
// sources (they go into the target surface's draw state), an extra
// transform applied after the run's (null: none) and the filter chains of
// Gfx_draw.
struct TextPaint {
    RenderTarget target;
    GfxPaint sources;
    const GfxTransform* extra;
    const GfxFilterNode* colourFilters;
    const GfxFilterNode* alphaFilters;
};

// A paint record for a constant colour at an opacity (255 opaque) into the
// whole surface with the origin at its lower-left pixel.
void TextPaint_setSolid(TextPaint* paint, GfxSurface* surface, GfxColour colour, std::uint32_t opacity);

// The glyph painting record of one font of a run.
struct GlyphPaintState {
    std::int32_t maskMode;  // 1: through the clip-mask cache
    FontManager* manager;
    FontEntry* entry;
    const TextPaint* paint;
    GfxSurface* surface;
    std::uint32_t resolution;  // of the surface
    GfxTransform transform;    // design units to target design units (translation in design units)
    std::int32_t fillRule;
    std::int32_t scale;        // design units per inch at the run's size
};

// What the walker hands to its per-glyph function.
struct GlyphVisit {
    FontManager* manager;
    const std::int32_t* scales;      // design units per inch of each font of the instance
    FontEntry* const* entries;       // the instance's entries
    const std::uint8_t* fontIndex;   // of each character (low 3 bits)
    const std::uint16_t* glyphs;
    GlyphPaintState* states;         // of each font of the instance
    std::int32_t pen;                // 1/65536 inch from the run's origin
    std::uint32_t index;             // of the character
    void* user;
};
using GlyphVisitFn = ErrorNumber (*)(GlyphVisit* visit);

// Paints glyph of the state's font with its origin at (ox, oy) design units
// (before the state's transform): from the clip-mask cache, else through the
// path cache, the font's outline callback and the rasteriser. The caller
// holds the engine lock. Errors of the outline, of paths and of Gfx_draw.
[[nodiscard]] ErrorNumber FontEngine_paintGlyph(GlyphPaintState* state, std::uint32_t glyph, std::int32_t ox,
                                                std::int32_t oy);

// Walks the run of text for the instance at size (16.16 points): builds it,
// places its origin with the instance transform followed by transform
// (null: none; target units are 1/65536 inch), culls it against clip (null:
// none; target units), and calls visit for each glyph to be painted, in
// order (reversed with RunFlag_rightToLeft); then, when paint is given and
// a decoration flag is set, draws the decoration lines. paint (null
// accepted when nothing is painted) gives the target of the paint states.
// The first error of the run, of visit or of painting is returned.
[[nodiscard]] ErrorNumber FontEngine_walkRun(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                             const TextDecoration* decoration, const char16_t* text,
                                             std::uint32_t length, std::int32_t letterSpacing,
                                             std::int32_t wordSpacing, const GfxTransform* transform,
                                             const GfxRect* clip, const TextPaint* paint, GlyphVisitFn visit,
                                             void* user);

// Draws the run into paint's target: each visible glyph, then underline,
// overline and line-through as the flags ask. Arguments as for
// FontEngine_walkRun. 8 for a null instance or paint, errors of the run and
// of drawing (glyphs already drawn stay drawn).
[[nodiscard]] ErrorNumber FontEngine_drawText(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                              const TextDecoration* decoration, const char16_t* text,
                                              std::uint32_t length, std::int32_t letterSpacing,
                                              std::int32_t wordSpacing, const GfxTransform* transform,
                                              const GfxRect* clip, const TextPaint* paint);

// Draws the first count characters of a built run (all of them when count
// is larger; the fit count of FontEngine_measureRun for a line) as
// FontEngine_drawText draws text, without building the run again. The
// characters keep the advances they have in the whole run (kerning with
// the character after the last one drawn included). 8 for a null or
// unbuilt run or a null paint, errors of drawing.
[[nodiscard]] ErrorNumber FontEngine_drawMeasuredRun(const MeasuredRun* run, std::uint32_t count,
                                                     const GfxTransform* transform, const GfxRect* clip,
                                                     const TextPaint* paint);

// The cost of drawing the run (decorations left out): costs[0] for each
// glyph whose mask is cached (its use is refreshed), costs[1] for each other
// glyph, summed into *total.
[[nodiscard]] ErrorNumber FontEngine_estimateTextCost(FontInstance* instance, std::int32_t size, std::uint32_t flags,
                                                      const TextDecoration* decoration, const char16_t* text,
                                                      std::uint32_t length, std::int32_t letterSpacing,
                                                      std::int32_t wordSpacing, const GfxTransform* transform,
                                                      const GfxRect* clip, const TextPaint* paint,
                                                      const std::int32_t costs[2], std::int64_t* total);
