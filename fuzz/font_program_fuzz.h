// What the two font-program fuzz targets share: every glyph of a loaded
// Forge font is converted to a path, then the font is released.
#pragma once

#include "fonts/font.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_outline.h"
#include "fuzz/fuzz_support.h"
#include "graphics/path.h"

inline void FuzzFont_walkAndRelease(EngineContext* ctx, Font* font)
{
    if (font == nullptr)
        return;
    FUZZ_CHECK(font->kind == FontKind_forge && font->unitsPerEm != 0);
    for (std::uint32_t g = 0; g < font->glyphCount; ++g) {
        GlyphOutline* o = nullptr;
        if (font->outline(font, g, &o) != 0)
            continue;
        GfxPath* path = nullptr;
        if (GlyphOutline_toPath(o, &path) == 0)
            GfxPath_free(path);
        GlyphOutline_free(o);
    }
    FontEngine_releaseFont(ctx, font);
}
