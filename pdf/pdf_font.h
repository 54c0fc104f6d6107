// PDF fonts: the font dictionary of a Tf (or of an ExtGState's Font entry)
// becomes the font record of the graphics state: the family list and style
// that the page's style nodes carry, a FontInstance that measures advances,
// and the encoding record that turns the bytes of a string into characters.
// Embedded TrueType, Type 1 and CFF programs become fonts of the font engine; fonts without
// a program are drawn with an installed face that follows the PDF widths
// (a substitute). The encoding record is built once per font dictionary and
// kept in it under "/NativeFont", with the engine instance its Tfs share.
#pragma once

#include <cstdint>
#include <climits>

#include "platform/error.h"

struct Font;
struct FontInstance;
struct PdfCmap;
struct PdfDoc;
struct PdfGlyphNameTable;
struct PdfInterp;
struct PdfObject;
struct PdfString;
struct PdfType3Font;

// Encoding kinds of a font's encoding record.
enum : std::int32_t {
    PdfEncoding_none = 0,        // Latin-1
    PdfEncoding_identity = 1,    // byte value = character
    PdfEncoding_cmapUnicode = 2,
    PdfEncoding_cmapGlyphKeys = 3,
    PdfEncoding_standard = 4,
    PdfEncoding_winAnsi = 5,
    PdfEncoding_macRoman = 6,
    PdfEncoding_zapfDingbats = 7,
    PdfEncoding_symbol = 8,
    PdfEncoding_own = 9,         // the record's own 256-entry table
    PdfEncoding_unsupported = 10,  // every string shows as "?"
};

// Style flags: 4096 plus a weight code, 48 small capitals, 0x100 italic,
// 0x200 oblique.
constexpr std::uint32_t PdfFont_defaultStyle = 4099;
constexpr std::int32_t PdfFont_keywordNormal = 102;

// The vertical metrics of one character of a vertical composite font (W2),
// in thousandths of the font size: the advance (negative: downwards) and
// the vertical origin from the horizontal one.
struct PdfVerticalMetric {
    std::uint32_t character;
    std::int32_t advance, originX, originY;
};

// Defaults of vertical writing without DW2: the origin 880 above the
// horizontal one (and half the glyph's width across), an advance of -1000.
constexpr std::int32_t PdfFont_defaultVerticalOrigin = 880;
constexpr std::int32_t PdfFont_defaultVerticalAdvance = -1000;
// An origin across that is half the glyph's width.
constexpr std::int32_t PdfFont_halfWidth = INT32_MIN;

// The encoding record, owned by the font dictionary's cache entry.
struct PdfNativeFont {
    char16_t fontName[256];  // the font engine's name of the loaded font
    std::int32_t resolved;   // a font of the engine is registered for it
    std::int32_t encoding;
    PdfCmap* cmap;
    std::uint16_t* codes;    // own table: 256 characters or glyph keys, or null
    std::uint32_t style;
    std::int32_t weightKeyword, variantKeyword, styleKeyword;
    PdfGlyphNameTable* glyphNames;  // the keys of an embedded Type 1 or CFF program, or null
    // Vertical writing (a CMap of writing mode 1, such as Identity-V or a
    // predefined "-V" CMap): DW2 and the W2 entries sorted by character.
    std::int32_t vertical;
    std::int32_t verticalOrigin, verticalAdvance;
    PdfVerticalMetric* verticalMetrics;
    std::uint32_t verticalMetricCount;
    // The engine's instance of the font's families and style, opened by the
    // font's first Tf and shared by the later ones (each font record takes
    // a reference of its own): the family lookup and the advances the
    // instance reads once are not done again at every Tf. Closed with the
    // record; null until opened.
    FontInstance* instance;
    char16_t* instanceFamilies;
    std::uint32_t instanceStyle;
};

// The font record of a graphics state.
struct PdfFont {
    FontInstance* instance;  // null for Type 3 fonts
    char16_t* families;      // one or two family names separated by a comma
    std::uint32_t style;
    std::int32_t weightKeyword, variantKeyword, styleKeyword;
    PdfNativeFont* native;   // the dictionary's, or null
    PdfType3Font* type3;     // or null
};

// Makes the font of dict and installs it as the current state's font (none
// after a failure). Unsupported subtypes defer 7250 and get a font chosen by
// BaseFont only.
[[nodiscard]] ErrorNumber PdfFont_load(PdfDoc* doc, PdfInterp* interp, PdfObject* dict);
// Releases the current state's font unless the saved state shares it.
void PdfFont_release(PdfDoc* doc, PdfInterp* interp);
// Frees a font record (closes its instance).
void PdfFont_free(PdfFont* font);

// Fills the family list, style flags and keywords from the encoding record
// when it is resolved, else from "BaseFont".
[[nodiscard]] ErrorNumber PdfFont_setFamilyAndStyle(PdfDoc* doc, PdfObject* dict, PdfFont* font);
// Splits the family list at commas into at most two NUL-terminated names
// in buffer (256 units); the count.
std::uint32_t PdfFont_splitFamilies(const PdfFont* font, const char16_t* names[2], char16_t* buffer,
                                    std::uint32_t capacity);
// Decodes a string in the current font into a new NUL-terminated text (the
// caller frees it) and its length.
[[nodiscard]] ErrorNumber PdfFont_textToUtf16(PdfDoc* doc, PdfInterp* interp, const PdfString* string,
                                              char16_t** text, std::uint32_t* length);
// The single-byte decoder of kinds 1 and 4 to 9 (and of a missing record):
// stops at the first zero byte; an entry of 0 becomes U+FFFD.
[[nodiscard]] ErrorNumber PdfFont_decodeByTable(const PdfNativeFont* native, const std::uint8_t* bytes,
                                                std::uint32_t count, char16_t** text, std::uint32_t* length);
// The built-in table of kinds 4 to 8, else null.
const std::uint16_t* PdfFont_builtinTable(std::int32_t kind);
// The vertical metrics of a character of a vertical font: its advance and
// origin (originX may be PdfFont_halfWidth), from W2 or the DW2 defaults.
void PdfFont_verticalMetric(const PdfNativeFont* native, char16_t character, PdfVerticalMetric* out);
// The character of a glyph name (Adobe glyph list names, uniXXXX, uXXXX;
// a suffix after "." is dropped), 0 when unknown.
std::uint16_t PdfFont_glyphNameToUnicode(const char* name);
