// Embedded CFF font programs (FontFile3 of Subtype Type1C or CIDFontType0C)
// and their Type 2 charstrings: every glyph becomes an outline of a Forge
// font, keyed by its glyph name's character, by its SID or by its CID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Font;
struct GlyphOutline;
struct PdfGlyphNameTable;

// Glyph key modes of PdfCff_load.
enum : std::int32_t {
    PdfCffKeys_byNumber = 0,  // SID, or CID + 1 for CID-keyed fonts
    PdfCffKeys_byName = 1,    // the character of the glyph name, or of the CID
};

// Subroutines or charstrings copied out of an INDEX.
struct CffItemArray {
    const std::uint8_t** items;  // pointers into the font data
    std::uint32_t* lengths;
    std::uint32_t count;
};

// What the Type 2 interpreter needs of the glyph's font (or Font DICT).
struct CffFontInfo {
    std::int32_t defaultWidthX, nominalWidthX;
    float matrix[6];  // a b c d e f, normalised
    CffItemArray localSubrs;
    const CffItemArray* globalSubrs;
};

constexpr std::int32_t PdfCff_stackSize = 48;
constexpr std::int32_t PdfCff_maxDepth = 10;

struct Type2State {
    std::int32_t stack[PdfCff_stackSize];
    std::int32_t transient[32];
    std::int32_t count;
    GlyphOutline* outline;
    const CffFontInfo* info;
    std::int32_t depth;
    std::int32_t x, y;
    std::int32_t width;
    bool widthTaken;
    std::int32_t stems;
    std::int32_t lastX, lastY;  // last emitted point, font units
};

struct PdfCff;

// Runs one Type 2 charstring into outline; *width gets the advance.
// Errors 3345-3351, 3373, 3374; the outline's errors.
[[nodiscard]] ErrorNumber PdfCff_runGlyph(GlyphOutline* outline, const std::uint8_t* bytes, std::uint32_t length,
                                          const CffFontInfo* info, std::int32_t* width);
// Runs bytes on state until their end or a return (recursively for subroutines).
[[nodiscard]] ErrorNumber PdfCff_runCharstring(Type2State* state, const std::uint8_t* bytes, std::uint32_t length);

// Reads the header and the four leading INDEXes of the CFF data, which must
// outlive the record. Errors 3328-3335, 1.
[[nodiscard]] ErrorNumber PdfCff_open(const std::uint8_t* data, std::size_t length, PdfCff** out);
// Builds the Forge font of entry fontIndex and registers it with the engine
// (*font; the engine owns it). Fonts that are not CID-keyed need names (the
// table gains the names outside the glyph list) when keyed by name, and with
// codeMap get a new 256-entry table of glyph keys by character code (the
// caller frees it). Errors 3328-3376, 1.
// A CID-keyed font keyed by number takes its keys from cidKeys (65536
// entries by CID; a key of 0 leaves the glyph out) when given.
[[nodiscard]] ErrorNumber PdfCff_load(PdfCff* cff, std::uint32_t fontIndex, EngineContext* ctx,
                                      PdfGlyphNameTable* names, Font** font, std::uint16_t** codeMap,
                                      std::int32_t keyMode, const std::uint16_t* cidKeys = nullptr);
// The SID (CID for CID-keyed fonts) of every glyph of entry fontIndex: a new
// array (the caller frees it) and its count. Errors as PdfCff_load.
[[nodiscard]] ErrorNumber PdfCff_glyphIds(PdfCff* cff, std::uint32_t fontIndex, std::uint16_t** ids,
                                          std::uint32_t* count);
// Whether the last loaded font was CID-keyed.
bool PdfCff_isCidKeyed(const PdfCff* cff);
// Null accepted.
void PdfCff_free(PdfCff* cff);
