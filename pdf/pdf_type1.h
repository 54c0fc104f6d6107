// Embedded Type 1 font programs (FontFile: clear text, then the eexec part,
// as PFA, PFB or the PDF's own segments) and their charstrings: the program
// is read as PostScript tokens without running it, and every glyph becomes
// an outline of a Forge font keyed by its glyph name.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Font;
struct GlyphOutline;
struct PdfGlyphNameTable;
struct Stream;

// One charstring or subroutine, its bytes still encrypted (unless lenIV is
// negative).
struct PdfCharstring {
    std::uint8_t* bytes;
    std::uint32_t length;
};

struct PdfType1Subrs {
    PdfCharstring* items;
    std::uint32_t count;
};

constexpr std::int32_t PdfType1_stackSize = 24;
constexpr std::int32_t PdfType1_maxDepth = 20;

// The state of one glyph run.
struct Type1State {
    std::int32_t stack[PdfType1_stackSize];
    std::int32_t count;
    GlyphOutline* outline;
    const PdfType1Subrs* subrs;  // or null
    std::int32_t x, y;           // current point
    std::int32_t sbx, wx;
    bool sideBearingSet, widthSet;
    std::int32_t lenIV;          // negative: the charstrings are not encrypted
    std::int32_t depth;
    bool flex;
    std::int32_t lastX, lastY;   // last emitted point
};

// Runs one glyph's charstring into outline (moves, lines, curves and closes
// in charstring units). When sideBearing or width is asked for, the
// charstring must set it (2826, 2827). Charstring errors 2825-2835; the
// outline's errors.
[[nodiscard]] ErrorNumber PdfType1_runGlyph(GlyphOutline* outline, const PdfType1Subrs* subrs, const std::uint8_t* bytes,
                                            std::uint32_t length, std::int32_t* sideBearing, std::int32_t* width,
                                            std::int32_t lenIV);
// Decrypts and runs one charstring or subroutine on state (recursively for
// subroutines).
[[nodiscard]] ErrorNumber PdfType1_runCharstring(Type1State* state, const std::uint8_t* bytes, std::uint32_t length);

// Reads the Type 1 program of stream (from its position; not closed) into a
// new Forge font registered with the engine (*font; the engine owns it),
// its glyphs keyed through names (the caller's table, which gains the names
// outside the glyph list). With codeMap, a font with an Encoding array also
// gets a new 256-entry table of glyph keys (the caller frees it; null for
// StandardEncoding). Errors 2816-2835, the stream's errors, 1.
[[nodiscard]] ErrorNumber PdfType1_load(Stream* stream, EngineContext* ctx, PdfGlyphNameTable* names, Font** font,
                                        std::uint16_t** codeMap);
