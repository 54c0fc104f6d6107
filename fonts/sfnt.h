// sfnt fonts: TrueType and OpenType files, collections and sfnt data in
// memory, read lazily table by table: the table directory and header tables
// at open, character maps, glyph locations, outlines, advances and kerning
// on first use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/font.h"

struct EngineContext;

// The kind of a font file by its name's extension (exactly three letters
// after the last "."; case ignored): 46 ".ttf", 47 ".ttc", 49 ".ffs", 45
// ".qvx", else 44.
std::int32_t Sfnt_fileKind(const char* path);

// Opens the font file at path (a file system path) by its kind: a
// collection gives one font of kind 47 per face, any other sfnt one font.
// *faces is a new heap array of *count fonts; the caller destroys each
// font and frees the array. Every font's file is closed again after opening.
// Errors: 2309 for files the engine does not read, the open's errors;
// nothing is left made on failure.
[[nodiscard]] ErrorNumber Sfnt_openFile(EngineContext* ctx, const char* path, Font*** faces, std::uint32_t* count);
// Reads the directory and header tables of the face at faceOffset of the
// font's reader and installs the sfnt callbacks; 2309, 2317, reader errors.
[[nodiscard]] ErrorNumber Sfnt_open(Font* font, std::uint64_t faceOffset, std::int32_t cmapPreference);

enum : std::uint32_t {
    TrueTypeFlag_symbolTable = 16,  // build the 8-bit code table whatever the subtable
};

// A font of kind 48 over length bytes of sfnt data, which the font takes
// over (freed with Heap_free together with the font, or at once on
// failure). Errors of Sfnt_open, 1.
[[nodiscard]] ErrorNumber Font_createTrueType(EngineContext* ctx, void* data, std::size_t length, Font** out,
                                              std::int32_t cmapPreference, std::uint32_t flags);
// Gives a memory TrueType font the code table codes[g] = character code of
// glyph g (0 = none); the font's map becomes a search of it. 1 when out of
// memory, 8 for another kind of font.
[[nodiscard]] ErrorNumber Font_setCodeTable(Font* font, const std::uint16_t* codes, std::uint32_t count);
// Entries of a memory TrueType font's code table (-1 for another kind or
// none), and the code of entry index (0 outside).
std::int32_t Sfnt_mappedCodeCount(const Font* font);
std::uint32_t Sfnt_mappedCodeAt(const Font* font, std::uint32_t index);

// The byte offset of glyph's data in glyf through the compact location table
// (made on first use).
[[nodiscard]] ErrorNumber Sfnt_glyphLocation(Font* font, std::uint32_t glyph, std::uint32_t* location);
