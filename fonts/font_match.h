// Font matching: a list of family names and a style become at most eight
// fonts in the order a run tries them: the best faces for the families,
// the fallback families, an override face and last the spaces font.
#pragma once

#include <cstdint>

#include "fonts/font_engine.h"

struct EngineContext;
struct Font;
struct FontManager;

// The result of resolving a family list.
struct FontMatch {
    Font* fonts[FontInstance_maxFonts];
    std::uint32_t count;
    Font* alterFont;          // the Alter font the family resolved to, or null
    GfxTransform transform;   // the instance transform (skewed for a synthesised slant)
};

// Scores every face for name and style: *font gets the best face (the
// earlier one on equal scores) and *score its score; a score below 0xF000
// is a match. A name beginning "torvexEmbedded" names a registered font
// (whole name list, exact): found gives score 0, else *font is null.
// 2307 when there are no faces at all. The caller holds the engine lock.
[[nodiscard]] ErrorNumber FontMatch_lookup(FontManager* manager, const char16_t* name, std::uint32_t style,
                                           Font** font, std::uint32_t* score);

// Resolves families[0..count-1] (UTF-16 names) for style under transform
// (null: identity) into *out. 2307 without faces, 1; on failure nothing is
// held. The caller holds the engine lock and releases the result with
// FontMatch_release once the fonts are no longer needed.
[[nodiscard]] ErrorNumber FontMatch_resolve(FontManager* manager, const char16_t* const* families,
                                            std::uint32_t count, std::uint32_t style,
                                            const GfxTransform* transform, FontMatch* out);
// Destroys the synthesised-metrics fonts of a result; the others stay. Null
// accepted.
void FontMatch_release(FontManager* manager, FontMatch* match);
// Releases one font of a result: a synthesised-metrics font is given back
// to the standard metrics and destroyed, every other font stays.
void FontMatch_releaseFont(FontManager* manager, Font* font);
