// Glyph outlines and Forge fonts. An outline is a compact point-coded
// TrueType form, a byte-coded cubic form or a ready path; outlines convert to
// GfxPaths in the font's design units. A Forge font collects outlines written
// glyph by glyph (by the PDF font program interpreters) and serves them like
// any other font.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/font.h"

struct GfxPath;

enum : std::int32_t {
    GlyphOutline_points = 0,  // TrueType quadratic contours, one record per point
    GlyphOutline_bytes = 1,   // cubic outline records
    GlyphOutline_path = 2,    // a ready GfxPath
};

// Point record flags.
enum : std::uint8_t {
    GlyphPoint_onCurve = 1,
    GlyphPoint_endContour = 2,
    GlyphPoint_absolute = 4,
    GlyphPoint_last = 8,
    GlyphPoint_long = 16,
};

// Byte-coded opcodes (low four bits; bit 16 selects 16-bit values).
enum : std::uint8_t {
    GlyphOp_move = 0,
    GlyphOp_line = 1,
    GlyphOp_curve = 2,
    GlyphOp_close = 5,
    GlyphOp_end = 6,
    GlyphOp_origin = 10,
    GlyphOp_accented = 13,
    GlyphOp_long = 16,
};

struct GlyphOutline {
    std::int32_t kind;
    std::uint8_t* data;
    GfxPath* path;  // kind 2
    std::uint32_t capacity;
    std::uint32_t lastStart, lastSize;  // the last record; used length = lastStart + lastSize
};

// A new empty outline of kind (kind 2 also makes an empty path at 0x10000
// units per inch). 1 when out of memory. Freed with GlyphOutline_free.
[[nodiscard]] ErrorNumber GlyphOutline_create(GlyphOutline** out, std::int32_t kind);
// Frees the data, the path and the record; null accepted.
void GlyphOutline_free(GlyphOutline* outline);
// Bytes in use.
std::uint32_t GlyphOutline_length(const GlyphOutline* outline);

// Byte-coded writing: relative move, line and cubic records (short form when
// every value fits a signed byte). A line or curve into an empty outline is
// preceded by a move by (0, 0). 1 when out of memory (outline unchanged).
[[nodiscard]] ErrorNumber GlyphOutline_moveTo(GlyphOutline* outline, std::int32_t dx, std::int32_t dy);
[[nodiscard]] ErrorNumber GlyphOutline_lineTo(GlyphOutline* outline, std::int32_t dx, std::int32_t dy);
[[nodiscard]] ErrorNumber GlyphOutline_curveTo(GlyphOutline* outline, std::int32_t dx1, std::int32_t dy1,
                                               std::int32_t dx2, std::int32_t dy2, std::int32_t dx3,
                                               std::int32_t dy3);
[[nodiscard]] ErrorNumber GlyphOutline_close(GlyphOutline* outline);
// Makes the outline one accented-character record: the glyphs of baseCode
// and accentCode, the accent moved by (dx, dy).
[[nodiscard]] ErrorNumber GlyphOutline_setAccented(GlyphOutline* outline, std::uint16_t baseCode,
                                                   std::uint16_t accentCode, std::int16_t dx, std::int16_t dy);
// Point-coded writing: one point record with the given flags (relative
// unless GlyphPoint_absolute is set); long coordinates are chosen as needed.
[[nodiscard]] ErrorNumber GlyphOutline_addPoint(GlyphOutline* outline, std::uint8_t flags, std::int32_t x,
                                                std::int32_t y);
// Ends the outline: kind 1 appends the end record, kind 0 marks the last
// point; the buffer is trimmed. An outline without data stays as it is.
[[nodiscard]] ErrorNumber GlyphOutline_finish(GlyphOutline* outline);
// A new copy. 1 when out of memory.
[[nodiscard]] ErrorNumber GlyphOutline_copy(const GlyphOutline* outline, GlyphOutline** out);

// A new path (resolution 0x10000) of the outline in its own units; a null
// outline gives an empty path; a kind-2 outline hands its path over. 1 when
// out of memory, path errors, 2315 for corrupt records.
[[nodiscard]] ErrorNumber GlyphOutline_toPath(GlyphOutline* outline, GfxPath** out);

// ---------------------------------------------------------------------------
// Forge fonts

// A Forge font (kind 50) with the given units per em, holding glyph 0 (the
// default box). owner is not read. 1 when out of memory.
[[nodiscard]] ErrorNumber Font_createForge(EngineContext* ctx, void* owner, std::uint32_t unitsPerEm,
                                           std::int32_t fillRule, Font** out);
// Adds a glyph (code 0 replaces glyph 0 once the font has glyphs); the font
// owns the outline from then on. Side bearing and advance in the font's
// design units. 1 when out of memory (font unchanged, outline still the
// caller's), 8 for another kind or a full font.
[[nodiscard]] ErrorNumber ForgeFont_addGlyph(Font* font, std::uint16_t code, GlyphOutline* outline,
                                             std::int32_t sideBearing, std::int32_t advance);
// Replaces glyph 0 by an empty outline with these metrics.
[[nodiscard]] ErrorNumber ForgeFont_setNotdef(Font* font, std::int32_t sideBearing, std::int32_t advance);
// Counts the pending entries in, trims and sorts the tables: lookups see the
// glyphs present at the last finishing. 1 when out of memory.
[[nodiscard]] ErrorNumber ForgeFont_finish(Font* font);
// Codes in the code table (-1 for another kind) and the code of entry index.
std::int32_t ForgeFont_mappedCodeCount(const Font* font);
std::uint32_t ForgeFont_mappedCodeAt(const Font* font, std::uint32_t index);
