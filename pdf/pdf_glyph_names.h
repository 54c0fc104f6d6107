// Glyph names to glyph keys: the embedded Type 1 and CFF programs of a PDF
// font store their glyphs under 16-bit keys, the character of a name that
// the built-in glyph list knows, or a private key from 0xFD00 handed out per
// font in order of first sight. A font dictionary keeps one table per font
// so that its program, its Encoding and its Differences agree on the keys.
#pragma once

#include <cstdint>

#include "platform/error.h"

// The names outside the glyph list that one font has met, newest first.
struct PdfGlyphNameEntry {
    PdfGlyphNameEntry* next;
    std::uint16_t code;
    char name[1];  // NUL-terminated, allocated to its length
};

struct PdfGlyphNameTable {
    std::uint32_t nextPrivate;  // starts at 0xFD00
    PdfGlyphNameEntry* entries;
};

constexpr std::uint32_t PdfGlyphName_firstPrivate = 0xFD00;

// A new empty table (the caller frees it), or null when out of memory.
PdfGlyphNameTable* PdfGlyphNameTable_create();
// Frees the entries and the table; null accepted.
void PdfGlyphNameTable_free(PdfGlyphNameTable* table);
// The glyph key of name: the glyph list's character (the first of a name's
// two), else the key the table gave it, else, when add is set, a new private
// key (none once the 768 private keys are used up). 0 for no name, no table
// or no key. Fails only when out of memory (1).
[[nodiscard]] ErrorNumber PdfGlyphName_lookup(PdfGlyphNameTable* table, const char* name, int add,
                                              std::uint16_t* code);
// The glyph list's character of name, 0 when the list lacks it.
std::uint16_t PdfGlyphName_listed(const char* name);
// Rows of the built-in glyph list.
std::uint32_t PdfGlyphName_listSize();
