// Tables and helpers shared by the character-set sources: the generated
// single-byte and double-byte tables, the font encodings, the lookup.
#pragma once

#include "runtime/charset.h"

// Generated (tools/gen/gen_charset_tables.py): 0x80-0xFF of ids 7 to 24.
constexpr int Charset_firstSingleByteId = 7;
constexpr int Charset_lastSingleByteId = 24;
extern const char16_t Charset_singleByteTables[Charset_lastSingleByteId - Charset_firstSingleByteId + 1][128];
// Generated double-byte tables and the number of pairs each maps.
extern const CharsetTable Charset_builtinJis;   // cp932
extern const CharsetTable Charset_builtinKr;    // cp949
extern const CharsetTable Charset_builtinBig5;  // cp950
extern const CharsetTable Charset_builtinGb;    // GB 18030 two-byte codes
extern const unsigned Charset_builtinJisPairs, Charset_builtinKrPairs, Charset_builtinBig5Pairs, Charset_builtinGbPairs;
extern const CharsetGbRange Charset_builtinGbRanges[];
extern const unsigned Charset_builtinGbRangeCount;

// Font encodings, all 256 bytes (charset_fonts.cpp).
extern const char16_t Charset_symbolTable[256];
extern const char16_t Charset_wingdingsTable[256];

// The 128-entry table of an id (7-24), the 256-entry font table (27, 28), or null.
const char16_t* Charset_highTable(int id);
const char16_t* Charset_fullTable(int id);

// Number of four-byte GB 18030 indexes in the BMP.
constexpr std::uint32_t Charset_gbBmpIndexes = 39420;
constexpr std::uint32_t Charset_gbSupplementaryBase = 189000;

// Releases the module's reverse maps (charset_multibyte.cpp).
void Charset_freeReverseMaps(CharsetModule* module);
