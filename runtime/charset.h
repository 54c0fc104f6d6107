// Character sets: conversions between the engine's UTF-16 text and 8-bit
// encodings, the incremental converters for streamed input, charset names,
// and the engine-wide record that holds the double-byte tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

// ---------------------------------------------------------------------------
// Ids and results

enum CharsetId : int {
    Charset_latin1 = 0,
    Charset_utf8 = 1,
    Charset_utf16 = 2,  // little-endian byte pairs
    Charset_utf16be = 3,
    Charset_utf16le = 4,
    Charset_asciiOnly = 6,  // bytes below 0x80 pass, others give U+FFFD
    Charset_windows874 = 7,
    Charset_windows1250 = 8,  // ... windows-1258 is 16
    Charset_windows1252 = 10,
    Charset_iso8859_2 = 17,
    Charset_iso8859_5 = 18,
    Charset_iso8859_6 = 19,
    Charset_iso8859_7 = 20,
    Charset_iso8859_8 = 21,
    Charset_iso8859_9 = 22,
    Charset_tis620 = 23,
    Charset_koi8r = 24,
    Charset_iso2022kr = 25,
    Charset_iso2022cn = 26,
    Charset_symbol = 27,     // Symbol font encoding
    Charset_wingdings = 28,  // Wingdings font encoding
    Charset_slot2 = 30,      // double-byte table slot 2 (built in: windows-949 / EUC-KR)
    Charset_shiftJis = 31,
    Charset_iso2022jp = 32,
    Charset_eucJp = 33,
    Charset_slot1 = 34,  // double-byte table slot 1 (built in: Big5)
    Charset_gb18030 = 35,
    Charset_idCount = 36,
};

// Converter: reads inLength bytes, writes at most outCapacity bytes (UTF-16
// output as char16_t units at a 2-byte aligned address), reports the bytes
// consumed and produced so far. It stops before a sequence it cannot finish:
// 1025 (keep the tail for the next call) or 1026 (give more room). state is
// the converter's word (null allowed where a converter keeps none); ctx is
// the engine context (may be null for converters that need no tables).
using CharsetConverter = ErrorNumber (*)(const std::uint8_t* in, std::size_t inLength, void* out,
                                         std::size_t outCapacity, std::size_t* consumed, std::size_t* produced,
                                         std::uint32_t* state, EngineContext* ctx);

// ---------------------------------------------------------------------------
// Double-byte tables and the module record

struct CharsetIndexRange {
    std::uint16_t firstCode;
    std::uint16_t firstValue;  // index into values; the range runs up to the next range's firstValue
};
struct CharsetLinearRange {
    std::uint16_t firstCode;
    std::uint16_t firstCodePoint;
};

// Codes are lead byte << 8 | trail byte. A code in a linear range gives
// firstCodePoint + (code - firstCode); else one in an index range gives its value.
struct CharsetTable {
    const std::uint16_t* values;
    std::uint32_t valueCount;
    const CharsetIndexRange* indexRanges;  // sorted by code
    std::uint32_t indexRangeCount;
    const CharsetLinearRange* linearRanges;  // sorted by code
    const std::uint8_t* linearLengths;
    std::uint32_t linearRangeCount;
    // Optional search accelerators: per lead byte L, the first linear / index
    // range whose code is at least L << 8 (257 entries each). Tables that
    // provide them keep every range within one lead byte.
    const std::uint16_t* leadLinear;
    const std::uint16_t* leadIndex;
    // Non-zero when the arrays above are heap blocks that Charset_final frees
    // with the record.
    int ownsArrays;
};

// GB 18030 four-byte ranges: entry k covers the indexes from its first to
// the next entry's first (the last one to 39420); code point = index + base.
struct CharsetGbRange {
    std::uint16_t firstIndex;
    std::uint16_t base;
};

struct CharsetModule;
using CharsetDecodeHook = ErrorNumber (*)(const std::uint8_t* in, std::size_t inLength, void* out,
                                          std::size_t outCapacity, std::size_t* consumed, std::size_t* produced, int id,
                                          std::uint32_t* state, CharsetModule* module);
using CharsetEncodeHook = ErrorNumber (*)(const char16_t* in, std::size_t inUnits, std::uint8_t* out,
                                          std::size_t outCapacity, std::size_t* consumedUnits, std::size_t* produced,
                                          int id, CharsetModule* module);
// JIS X 0208 row/cell bytes (0x21-0x7E each) to the slot-0 code; 0 when the pair has none.
using CharsetJisPairHook = int (*)(int first, int second, std::uint16_t* code);
// Rewrites the two slot-0 bytes just written as EUC-JP; 0 when the code has no EUC-JP form.
using CharsetEucOutputHook = int (*)(std::uint8_t* first, std::uint8_t* second);
// A code point for a code the table lacks, or 0xFFFD.
using CharsetFallbackHook = std::uint32_t (*)(std::uint16_t code, const CharsetTable* table);
// Orders a code point against a range entry's first code point (first index + base).
using CharsetGbCompare = int (*)(std::uint32_t codePoint, const CharsetGbRange* entry);

struct CharsetReverseMap;
struct CharsetDecodeCache;

// One per engine (EngineContext::charsets).
struct CharsetModule {
    CharsetTable* slot0;           // ids 31, 32, 33
    CharsetTable* slot1;           // id 34
    CharsetTable* slot2;           // id 30
    CharsetTable* slot3;           // id 35
    CharsetDecodeHook decodeHook;  // default Charset_decodeJapanese, installed on first use
    CharsetEncodeHook encodeHook;  // default Charset_encodeJapanese, installed on first use
    CharsetJisPairHook jisPairHook;
    CharsetEucOutputHook eucOutputHook;
    CharsetFallbackHook fallbackHook;
    const CharsetGbRange* gbRanges;
    std::uint32_t gbRangeCount;
    CharsetGbCompare gbCompare;
    // Reverse (code point to code) maps of the four slots, built on the first
    // encoding through a slot and freed by Charset_final.
    std::atomic<CharsetReverseMap*> reverse[4];
    // Two-level decoding tables (lead byte, then trail byte) of the four
    // slots, built from the slot's table on its first decoding; freed by Charset_final.
    std::atomic<CharsetDecodeCache*> decodeCache[4];
};

// ---------------------------------------------------------------------------
// Module life cycle

// Creates the zeroed module on ctx->charsets (no tables). 1 when out of memory, 8 for null ctx.
[[nodiscard]] ErrorNumber Charset_init(EngineContext* ctx);
// Frees the four table slots, the reverse maps and the record; null ctx or module ignored.
void Charset_final(EngineContext* ctx);
// Loads the built-in double-byte tables into the empty slots (0: Shift_JIS
// with the Windows extensions, 1: Big5, 2: windows-949, 3: GBK / GB 18030
// with its four-byte ranges) and the JIS pair and EUC output hooks.
// 1 when out of memory, 8 without a module.
[[nodiscard]] ErrorNumber Charset_installTables(EngineContext* ctx);

// ---------------------------------------------------------------------------
// Whole-text conversions

// New NUL-terminated UTF-16 text from length bytes of charset id; the caller
// frees it with Heap_free. Bad input becomes U+FFFD; a sequence cut by the end
// is dropped. 1024 unknown id (or missing double-byte table), 1 out of memory.
[[nodiscard]] ErrorNumber Charset_toUtf16(const std::uint8_t* bytes, std::size_t length, char16_t** text, int id,
                                          EngineContext* ctx);
// New NUL-terminated 8-bit text from units of UTF-16 (pairs joined, lone
// surrogates as U+FFFD); characters the set lacks become "?". 8 null text,
// 1024 unknown id or missing table, 1 out of memory.
[[nodiscard]] ErrorNumber Charset_fromUtf16(const char16_t* text, std::size_t units, char** bytes, int id,
                                            EngineContext* ctx);
// Charset_toUtf16 of a NUL-terminated text (null counts as empty).
[[nodiscard]] ErrorNumber Charset_toUtf16Str(const char* text, char16_t** out, int id, EngineContext* ctx);
// Charset_fromUtf16 of a NUL-terminated text; 8 for null.
[[nodiscard]] ErrorNumber Charset_fromUtf16Str(const char16_t* text, char** out, int id, EngineContext* ctx);

// ---------------------------------------------------------------------------
// Names and the converter registry

// Id of a charset name (ASCII case ignored); 1024 when unknown, 8 for null.
[[nodiscard]] ErrorNumber Charset_idFromName(const char16_t* name, int* id);
// The index-th name of the name table (every name Charset_idFromName
// accepts, from 0) and its id in *id; null past the last. Static text.
const char* Charset_nameAt(std::size_t index, int* id);
// First name of the id, or "unknown". Static text.
const char* Charset_nameFromId(int id);
// Display name of the id's name, else u"WINDOWS-1252". Static text.
const char16_t* Charset_displayName(int id);
// Converter from one id to another: the copy converter for equal ids (state
// left alone), else the registered converter (to UTF-16 for the 8-bit sets;
// UTF-16 to Latin-1 and to UTF-8), else null. The state word, when given, is
// cleared unless previous is the converter returned.
CharsetConverter Charset_findConverter(int from, int to, std::uint32_t* state, CharsetConverter previous);
// Clears the state word; null ignored.
void Charset_resetState(std::uint32_t* state);
// Maps every decoder result but 1024-1027 to 0.
[[nodiscard]] ErrorNumber Charset_normaliseResult(ErrorNumber result);
// Decoder to UTF-16 for any id 0-35 that has one (the double-byte ids
// included, which the registry does not list); null otherwise.
CharsetConverter Charset_decoderForId(int id);

// ---------------------------------------------------------------------------
// Converters (the converter shape above)

[[nodiscard]] ErrorNumber Charset_copyConverter(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                                std::size_t*, std::uint32_t*, EngineContext*);
[[nodiscard]] ErrorNumber Charset_latin1ToUtf16(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                                std::size_t*, std::uint32_t*, EngineContext*);
[[nodiscard]] ErrorNumber Charset_utf8ToUtf16(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                              std::size_t*, std::uint32_t*, EngineContext*);
[[nodiscard]] ErrorNumber Charset_utf16beToUtf16(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                                 std::size_t*, std::uint32_t*, EngineContext*);
[[nodiscard]] ErrorNumber Charset_utf16leToUtf16(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                                 std::size_t*, std::uint32_t*, EngineContext*);
[[nodiscard]] ErrorNumber Charset_symbolToUtf16(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                                std::size_t*, std::uint32_t*, EngineContext*);
[[nodiscard]] ErrorNumber Charset_dingbatsToUtf16(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                                  std::size_t*, std::uint32_t*, EngineContext*);
// UTF-16 (as bytes of char16_t units) to Latin-1 / UTF-8.
[[nodiscard]] ErrorNumber Charset_utf16ToLatin1(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                                std::size_t*, std::uint32_t*, EngineContext*);
[[nodiscard]] ErrorNumber Charset_utf16ToUtf8(const std::uint8_t*, std::size_t, void*, std::size_t, std::size_t*,
                                              std::size_t*, std::uint32_t*, EngineContext*);
// The table converter of ids 6-28 (null for other ids).
CharsetConverter Charset_tableToUtf16(int id);

// UTF-8 to UTF-16 (capacity and counts in bytes). Sequences of 2 to 6 bytes
// are read whole; an overlong form, a surrogate or a value above U+10FFFF
// gives one U+FFFD, and a byte that breaks a sequence gives U+FFFD and is
// read again. 1025 only when the input ends inside a sequence that is still
// well formed; 1026 when the output is full (a pair needs two units).
[[nodiscard]] ErrorNumber Charset_decodeUtf8(const std::uint8_t* in, std::size_t inLength, char16_t* out,
                                             std::size_t outCapacity, std::size_t* consumed, std::size_t* produced);
// Single-byte sets 6-28: bytes below 0x80 pass (except for the font tables
// 27 and 28, which map every byte); other bytes through the id's table, or
// U+FFFD for ids without one (6, 25, 26). 1026 when the output is full.
[[nodiscard]] ErrorNumber Charset_decodeTable(const std::uint8_t* in, std::size_t inLength, char16_t* out,
                                              std::size_t outCapacity, std::size_t* consumed, std::size_t* produced,
                                              int id);

// Reads one code point at text[*pos] (pos < units) and advances: pairs
// joined, lone surrogates U+FFFD; 1025 for a high surrogate as the last unit.
[[nodiscard]] ErrorNumber Charset_readUtf16CodePoint(const char16_t* text, std::size_t units, std::size_t* pos,
                                                     std::uint32_t* codePoint);

// ---------------------------------------------------------------------------
// Multi-byte sets (ids 30-35)

// Decodes through the module's decoder hook (Charset_decodeJapanese when
// empty). Capacities and counts in bytes; state holds the ISO-2022-JP mode.
// Bad bytes give U+FFFD; a lead byte that forms no pair with an ASCII byte
// gives U+FFFD and the ASCII byte is read by itself. 1025 for a sequence cut
// by the end, 1026 when the output is full, 1027 when a needed table is missing.
[[nodiscard]] ErrorNumber Charset_decodeMultiByte(const std::uint8_t* in, std::size_t inLength, void* out,
                                                  std::size_t outCapacity, std::size_t* consumed, std::size_t* produced,
                                                  int id, std::uint32_t* state, CharsetModule* module);
// Encodes UTF-16 through the module's encoder hook (default Charset_encodeJapanese):
// ids 30, 31, 33, 34 and 35; 1024 for other ids, 1027 without the table.
[[nodiscard]] ErrorNumber Charset_encodeMultiByte(const char16_t* in, std::size_t inUnits, std::uint8_t* out,
                                                  std::size_t outCapacity, std::size_t* consumedUnits,
                                                  std::size_t* produced, int id, CharsetModule* module);
[[nodiscard]] ErrorNumber Charset_decodeJapanese(const std::uint8_t* in, std::size_t inLength, void* out,
                                                 std::size_t outCapacity, std::size_t* consumed, std::size_t* produced,
                                                 int id, std::uint32_t* state, CharsetModule* module);
[[nodiscard]] ErrorNumber Charset_encodeJapanese(const char16_t* in, std::size_t inUnits, std::uint8_t* out,
                                                 std::size_t outCapacity, std::size_t* consumedUnits,
                                                 std::size_t* produced, int id, CharsetModule* module);
// Code point of a double-byte code in a table (module's fallback hook for a
// code the table lacks, then U+FFFD); module may be null.
std::uint32_t Charset_rangeSearch(const CharsetTable* table, std::uint16_t code, const CharsetModule* module);
