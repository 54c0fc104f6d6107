// The font record: every font the engine handles, whatever its source, with
// its metrics in font units (1/16384 em) and the callbacks through which runs
// map characters, read advances and kerning and fetch glyph outlines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct EngineContext;
struct Font;
struct FontStream;
struct GlyphOutline;

// Font kinds.
enum : std::int32_t {
    FontKind_notFont = 44,
    FontKind_sfntMapped = 45,      // ".qvx": one sfnt font, named in the font map only
    FontKind_trueType = 46,        // ".ttf"
    FontKind_collectionFace = 47,  // one face of a ".ttc"
    FontKind_sfntMemory = 48,      // sfnt data in memory
    FontKind_compressed = 49,      // ".ffs": refused
    FontKind_forge = 50,
    FontKind_alter = 51,
    FontKind_synthesised = 52,
    FontKind_spaces = 53,
};

// Character map choice codes (cmapChoice); 59 means none.
enum : std::int32_t {
    CmapChoice_matchNothing = 58,
    CmapChoice_none = 59,
    CmapChoice_mac = 60,
    CmapChoice_symbol = 61,
    CmapChoice_unicode = 62,
    CmapChoice_windowsUnicode = 63,
};

// Style word bits.
enum : std::uint32_t {
    FontStyle_weightMask = 0xF,
    FontStyle_regular = 3,
    FontStyle_bold = 6,
    FontStyle_light = 1,
    FontStyle_italic = 0x100,
    FontStyle_oblique = 0x200,
    FontStyle_standardMetrics = 0x1000,
};

constexpr std::int32_t Font_unknown = 0x7FFFFFFF;  // a metric not yet known
constexpr std::uint16_t Glyph_removed = 0xFFFF;    // a character removed from a run
constexpr std::size_t Font_nameCapacity = 256;     // name lists stay below this many code units

// The mapping protocol: for each character i whose glyphs[i] is still 0,
// look it up; a nonzero glyph id goes to glyphs[i], the low 3 bits of
// fontIndexBytes[i] become fontIndex and *remaining drops by one; stop when
// *remaining reaches 0.
using FontMapFn = ErrorNumber (*)(Font* font, const char16_t* characters, std::uint32_t count, std::uint32_t fontIndex,
                                  std::uint16_t* glyphs, std::uint8_t* fontIndexBytes, std::uint32_t* remaining);
// Fills the side bearing and advance (font units) of every glyph whose font
// index (low 3 bits) is fontIndex.
using FontAdvanceFn = ErrorNumber (*)(Font* font, const std::uint16_t* glyphs, std::uint32_t count,
                                      std::uint32_t fontIndex, const std::uint8_t* fontIndexBytes,
                                      std::int16_t* sideBearings, std::uint16_t* advances);
// Adds the kerning of each adjacent pair of this font's glyphs to the first
// glyph's advance.
using FontKerningFn = ErrorNumber (*)(Font* font, const std::uint16_t* glyphs, std::uint32_t count,
                                      std::uint32_t fontIndex, const std::uint8_t* fontIndexBytes,
                                      std::uint16_t* advances);
// A new outline of glyph (the caller frees it with GlyphOutline_free); an
// empty glyph may give null with success.
using FontOutlineFn = ErrorNumber (*)(Font* font, std::uint32_t glyph, GlyphOutline** out);
// The byte offset of glyph's data within the glyph table.
using FontGlyphLocationFn = ErrorNumber (*)(Font* font, std::uint32_t glyph, std::uint32_t* location);
using FontDestroyFn = void (*)(Font* font);
using FontClientRelease = void (*)(void* data, std::size_t size);

enum : std::uint32_t {
    FontFlag_shallowCopy = 1,  // destroy frees only the record
    FontFlag_retired = 2,      // a released registered font kept until its last holder lets go
};

struct Font {
    Font* base;          // the font this one was made from (holds one open count of it)
    FontStream* stream;  // the font file reader (sfnt fonts)
    std::int32_t openCount;
    FontDestroyFn destroy;
    FontGlyphLocationFn glyphLocation;
    void* codeTable;     // kind-specific character map data
    void* metricsTable;  // kind-specific advance data
    void* locationTable; // compact glyph locations
    void* kerningTable;  // kerning pairs
    void* outlineTable;
    void* sharedOutlineTable;  // sfnt fonts: the table directory
    EngineContext* ctx;
    std::int32_t kind;
    std::int32_t cmapChoice;
    std::int32_t fillRule;  // 0 non-zero winding, else even-odd
    char16_t* names;        // ":"-separated name list (heap), or null when empty
    std::uint32_t style;
    std::uint16_t headFlags, unitsPerEm;
    std::uint16_t glyphCount, glyphSlots;
    std::uint32_t flags;
    std::int32_t lineGap, underlinePosition, lineThickness, overlinePosition, ascent, descent, averageAdvance;
    std::uint32_t unicodeRanges[4];
    std::int32_t bbox[4];  // xMin, yMin, xMax, yMax
    FontOutlineFn outline;
    FontMapFn map;
    FontAdvanceFn advance;
    FontKerningFn kerning;
    void* clientData;
    std::size_t clientDataSize;
    FontClientRelease clientRelease;
    // Font entries and instances that use this font directly or as the
    // base of theirs (changed under the engine lock): a registered font
    // released while held is destroyed when the count returns to 0.
    std::int32_t holdCount;
};

// A zeroed font of kind. Without a template the line metrics are unknown
// (0x7FFFFFFF); with one, the font is based on the template (whose open
// count rises by one) and copies its character map choice, style, head
// values, glyph counts, line metrics and box. 1 when out of memory (no font).
[[nodiscard]] ErrorNumber Font_create(EngineContext* ctx, std::int32_t kind, std::int32_t fillRule,
                                      Font* templateFont, Font** out);
// Fills metrics still unknown with the defaults and repairs an empty box or
// an ascent not above the descent. Every kind calls it last when made.
void Font_completeMetrics(Font* font);
// Destroys the font (null accepted): drops the base's open count, releases
// client data, frees the names and runs the kind's destroy.
void Font_destroy(Font* font);
// Raises the open count: the font's file is opened on demand while it is
// above 0. 
void Font_acquireFile(Font* font);
// Lowers the open count; at 0 the font file is closed (the reader stays).
void Font_releaseFile(Font* font);
// Copies the name list into buffer (capacity code units, terminated when
// room is left); an empty list gives an empty string.
void Font_getName(const Font* font, char16_t* buffer, std::size_t capacity);
// The name list, or an empty string; never null.
const char16_t* Font_names(const Font* font);
// Appends ":" (unless the list is empty) and name unless the result would
// reach 256 code units; sets the style in any case. 1 when out of memory.
[[nodiscard]] ErrorNumber Font_appendName(Font* font, const char16_t* name, std::uint32_t style);
// Appends ":" (unless the list is empty) and name when the list stays below
// limit code units (no limit when 0); the style is left alone. 1.
[[nodiscard]] ErrorNumber Font_appendNameWithin(Font* font, const char16_t* name, std::size_t limit);
// Replaces the name list by a copy of names (null empties it). 1 when out of memory.
[[nodiscard]] ErrorNumber Font_setNames(Font* font, const char16_t* names);
// The glyph count.
std::uint32_t Font_glyphCount(const Font* font);

// Default callbacks: no kerning; nothing mapped; zero advances; no outline.
ErrorNumber Font_noKerning(Font* font, const std::uint16_t* glyphs, std::uint32_t count, std::uint32_t fontIndex,
                           const std::uint8_t* fontIndexBytes, std::uint16_t* advances);
