// Alter fonts: a device face drawn with a document's own character widths
// (a PDF font that is not embedded but brings its Widths array). The Alter
// font carries the widths; an instance opened on its name takes the glyphs
// from the face and every advance of a run from the widths.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Font;

// A width record as documents give it: code, width and side bearing in
// 1/1000 em.
struct AlterWidth {
    std::uint16_t code;
    std::int32_t width;
    std::int32_t sideBearing;
};

// A new Alter font (kind 51) over the root face of the first font that
// families[0..familyCount-1] resolve to for style; the caller names it,
// gives it widths and registers it with FontEngine_registerAlterFont (or
// destroys it). 2307 when no face is known, 16, 1.
[[nodiscard]] ErrorNumber FontEngine_createAlterForFamily(EngineContext* ctx, const char16_t* const* families,
                                                          std::uint32_t familyCount, std::uint32_t style,
                                                          Font** out);
// Completes an Alter font (Font_createAlter) and registers it unless it is
// registered already; the engine owns it from then on (released with
// FontEngine_releaseFont). 8 for another kind, 16, 1.
[[nodiscard]] ErrorNumber FontEngine_registerAlterFont(EngineContext* ctx, Font* font);

// Replaces the name list by a copy of name (null empties it). 8 for another
// kind, 1.
[[nodiscard]] ErrorNumber AlterFont_setName(Font* font, const char16_t* name);
// The advance and side bearing of characters the widths do not list.
// 8 for another kind.
[[nodiscard]] ErrorNumber AlterFont_setDefaultWidth(Font* font, const AlterWidth* record);
// Appends records[0..n-1], skipping those of width 0. Widths are kept in
// font units, clamped to what an advance can hold. 8 for another kind, 1.
[[nodiscard]] ErrorNumber AlterFont_addWidths(Font* font, const AlterWidth* records, std::uint32_t n);
// Completes an Alter font: a name list without ":" gets the embedded-font
// prefix with the Alter tag and the font's address in front; the width
// lookup becomes its advance callback; the metrics are completed and the
// widths sorted by code. 8 for another kind, 1.
[[nodiscard]] ErrorNumber Font_createAlter(Font* font);
