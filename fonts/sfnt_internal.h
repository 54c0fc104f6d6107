// What the sfnt reader, the character maps and the glyph data readers share.
#pragma once

#include <cstdint>

#include "fonts/font.h"
#include "fonts/font_stream.h"

// The tables the engine knows, sorted by their big-endian tag value.
enum SfntTable : int {
    SfntTable_GDEF,
    SfntTable_GSUB,
    SfntTable_OS2,
    SfntTable_cmap,
    SfntTable_ffhm,
    SfntTable_ffst,
    SfntTable_glyf,
    SfntTable_head,
    SfntTable_hhea,
    SfntTable_hmtx,
    SfntTable_kern,
    SfntTable_loca,
    SfntTable_maxp,
    SfntTable_name,
    SfntTable_sloc,
    SfntTable_count,
};

struct SfntDirectory {
    std::uint32_t offset[SfntTable_count];
    std::uint32_t length[SfntTable_count];
    std::uint16_t indexToLocFormat;
    std::uint16_t numberOfHMetrics;
    std::uint32_t kernOffset, kernLength;  // the chosen kern subtable's data within the kern table
    std::uint64_t cmapSubtable;            // file offset of the chosen cmap subtable
    void* data;                            // data taken over from a caller, freed with the directory
};

inline SfntDirectory* Sfnt_directory(const Font* font)
{
    return static_cast<SfntDirectory*>(font->sharedOutlineTable);
}

// Opens a window over a whole table; 19 when the font has no such table.
[[nodiscard]] ErrorNumber Sfnt_beginTable(Font* font, SfntTable table);
// v x 16384 / unitsPerEm, signed.
std::int32_t Sfnt_toFontUnits(const Font* font, std::int32_t v);

// Character maps (cmap.cpp).
[[nodiscard]] ErrorNumber Cmap_chooseSubtable(Font* font, std::int32_t preference);
ErrorNumber Cmap_lazyMap(Font* font, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                         std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining);
ErrorNumber Cmap_identityMap(Font* font, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                             std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining);
// Replaces the loaded map by the 8-bit code table of a symbol font.
[[nodiscard]] ErrorNumber Cmap_buildSymbolTable(Font* font);
// Frees the font's map data and restores the lazy map.
void Cmap_release(Font* font);
// The glyph of one character through the font's current map (0 = none).
[[nodiscard]] ErrorNumber Cmap_lookup(Font* font, char16_t c, std::uint16_t* glyph);

// Glyph data (truetype.cpp).
ErrorNumber TrueType_outline(Font* font, std::uint32_t glyph, GlyphOutline** out);
ErrorNumber TrueType_advance(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                             const std::uint8_t* fontIndexBytes, std::int16_t* sideBearings,
                             std::uint16_t* advances);
ErrorNumber TrueType_kerning(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                             const std::uint8_t* fontIndexBytes, std::uint16_t* advances);
void TrueType_freeTables(Font* font);
