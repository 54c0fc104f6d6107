// UTF-16 strings (UStr): NUL-terminated arrays of char16_t in host byte order.
// Length, comparison, copying, heap duplication, searching, parsing, percent
// escapes, case changes and code-point reading and writing. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>

// Conventions shared by every function below:
// - Lengths and counts are in UTF-16 units unless a comment says bytes.
// - "8-bit text" (s8) widens byte for byte: byte b becomes unit b (Latin-1).
//   Narrowing keeps the low 8 bits of a unit.
// - Case-insensitive work uses the engine's case mapping: only units below
//   U+0180 are mapped (ASCII, Latin-1 and Latin Extended-A, simple one-to-one
//   mappings); every other unit maps to itself.
// - Comparisons return the difference of the first pair of units that differ,
//   or 0, unless the comment says otherwise.
// - Every function that returns a new string allocates it with Heap_alloc;
//   the caller frees it with Heap_free. When the heap refuses, they return
//   null and the heap's out-of-memory flag is raised.
// - Arguments not marked "null accepted" must be valid strings.
// - The find functions come in a const form and a non-const form, like strchr.

// ---------------------------------------------------------------------------
// White space: space, tab, line feed, vertical tab, form feed, carriage return.

inline constexpr bool UStr_isSpace(char16_t c)
{
    return c == u' ' || (c >= 0x09 && c <= 0x0D);
}

// ---------------------------------------------------------------------------
// Length and comparison

// Units before the terminator; 0 for null. Vectorised.
std::size_t UStr_len(const char16_t* s);

// -1 when either is null (null accepted).
int UStr_compare(const char16_t* a, const char16_t* b);
// At most n units. n = 0 gives 0 even for null; else -1 when either is null.
int UStr_compareN(const char16_t* a, const char16_t* b, std::size_t n);
// UTF-16 against widened 8-bit text; -1 when either is null.
int UStr_compareNarrow(const char16_t* u, const char* s8);
// At most n characters; n = 0 gives 0; -1 when either is null.
int UStr_compareNarrowN(const char16_t* u, const char* s8, std::size_t n);

// Case-insensitive: the difference of the first pair of units that differ
// after lower-case mapping, taken after mapping. -1 when either is null.
// No multi-unit folding: "Straße" and "STRASSE" differ.
int UStr_compareNoCase(const char16_t* a, const char16_t* b);
// The same for at most n units; n = 0 gives 0.
int UStr_compareNoCaseN(const char16_t* a, const char16_t* b, std::size_t n);
// Case-insensitive against widened 8-bit text: 0 when equal after mapping,
// otherwise the difference of the unmapped units where they first differ.
// -1 when either is null.
int UStr_compareNarrowNoCase(const char16_t* u, const char* s8);
// The same for at most n characters, but the result is taken after lower-case
// mapping; n = 0 gives 0.
int UStr_compareNarrowNoCaseN(const char16_t* u, const char* s8, std::size_t n);

// Number of leading units the two strings share (0 when either is null).
std::size_t UStr_commonPrefixLen(const char16_t* a, const char16_t* b);

// ---------------------------------------------------------------------------
// Copying, appending, duplication

// Copies src with its terminator into dst; returns dst.
char16_t* UStr_copy(char16_t* dst, const char16_t* src);
// Copies at most n units; writes the terminator only when src ended before n
// units were copied (no zero fill). Returns dst.
char16_t* UStr_copyN(char16_t* dst, const char16_t* src, std::size_t n);
// The same from 8-bit text, widening each byte. Returns dst.
char16_t* UStr_copyNarrowN(char16_t* dst, const char* s8, std::size_t n);
// Appends src to dst in place; returns dst, or null when either is null.
char16_t* UStr_concat(char16_t* dst, const char16_t* src);
// Appends at most n units of src and always terminates. n = 0 returns dst
// untouched; otherwise null when dst or src is null.
char16_t* UStr_concatN(char16_t* dst, const char16_t* src, std::size_t n);

// New copy of s; null for null or out of memory.
char16_t* UStr_dup(const char16_t* s);
// New copy of at most n units, stopping early at a terminator; always
// terminated. Null for null or out of memory.
char16_t* UStr_dupN(const char16_t* s, std::size_t n);
// New UTF-16 copy of 8-bit text (each byte widened); null for null.
char16_t* UStr_dupNarrow(const char* s8);
// Widens exactly n bytes (zero bytes included) and terminates. Null for a null
// s8 with n > 0, or out of memory.
char16_t* UStr_dupNarrowN(const char* s8, std::size_t n);
// Narrows exactly n units (low 8 bits of each) into a new 8-bit string and
// terminates. Null for a null u with n > 0, or out of memory.
char* UStr_dupToNarrowN(const char16_t* u, std::size_t n);

// Grows the heap string heapStr (null accepted: starts a new one) by
// reallocation and appends s. A null s returns heapStr unchanged. On failure
// returns null and heapStr is still valid and still owned by the caller.
char16_t* UStr_append(char16_t* heapStr, const char16_t* s);
// The same with widened 8-bit text.
char16_t* UStr_appendNarrow(char16_t* heapStr, const char* s8);
// New string of the n strings with separator between them (null entries and
// a null separator count as empty); n below 1 gives an empty string.
char16_t* UStr_join(const char16_t* const* strings, const char16_t* separator, int n);

// ---------------------------------------------------------------------------
// Searching

// First unit equal to ch before the terminator, or null.
const char16_t* UStr_findChar(const char16_t* s, char16_t ch);
// Last unit equal to ch before the terminator, or null.
const char16_t* UStr_findLastChar(const char16_t* s, char16_t ch);
// First unit equal to ch within n units, stopping at a terminator, or null.
const char16_t* UStr_findCharN(const char16_t* s, char16_t ch, std::size_t n);
// First occurrence of needle in hay, or null. An empty needle gives hay (even
// an empty hay); null for a null hay or needle.
const char16_t* UStr_find(const char16_t* hay, const char16_t* needle);
// The same with a widened 8-bit needle.
const char16_t* UStr_findNarrow(const char16_t* hay, const char* s8);
// First occurrence of needleLen widened bytes of s8 within textLen units of
// text (terminators are ordinary units here). A zero needleLen, a null s8 or
// a null text returns text; no occurrence gives null.
const char16_t* UStr_findNarrowN(const char16_t* text, std::size_t textLen, const char* s8,
                                 std::size_t needleLen);

inline char16_t* UStr_findChar(char16_t* s, char16_t ch)
{
    return const_cast<char16_t*>(UStr_findChar(static_cast<const char16_t*>(s), ch));
}
inline char16_t* UStr_findLastChar(char16_t* s, char16_t ch)
{
    return const_cast<char16_t*>(UStr_findLastChar(static_cast<const char16_t*>(s), ch));
}
inline char16_t* UStr_findCharN(char16_t* s, char16_t ch, std::size_t n)
{
    return const_cast<char16_t*>(UStr_findCharN(static_cast<const char16_t*>(s), ch, n));
}
inline char16_t* UStr_find(char16_t* hay, const char16_t* needle)
{
    return const_cast<char16_t*>(UStr_find(static_cast<const char16_t*>(hay), needle));
}
inline char16_t* UStr_findNarrow(char16_t* hay, const char* s8)
{
    return const_cast<char16_t*>(UStr_findNarrow(static_cast<const char16_t*>(hay), s8));
}
inline char16_t* UStr_findNarrowN(char16_t* text, std::size_t textLen, const char* s8, std::size_t needleLen)
{
    return const_cast<char16_t*>(UStr_findNarrowN(static_cast<const char16_t*>(text), textLen, s8, needleLen));
}

// ---------------------------------------------------------------------------
// Classification and in-place changes

// Removes every unit equal to ch from the first n units in place and returns
// the new length. Writes no terminator.
std::size_t UStr_removeChar(char16_t* s, std::size_t n, char16_t ch);
// 1 when every unit is below 128 (and for null), else 0.
int UStr_isAscii(const char16_t* s);
// 1 when one of the first n units (terminators are ordinary units here) lies
// in U+0590-U+0E5B or U+FB1D-U+FEFC (right-to-left scripts); 0 for null or n = 0.
int UStr_hasRtl(const char16_t* s, std::size_t n);
// Maps every unit in place by the case mapping. Null accepted.
void UStr_toLower(char16_t* s);
void UStr_toUpper(char16_t* s);
// Upper-cases the first unit of every word in place: a word starts at the
// beginning and after any unit that is not an ASCII letter, an ASCII digit or
// an apostrophe (U+0027, U+2019). "o'neil's" -> "O'neil's", "x-ray" -> "X-Ray".
// Null accepted.
void UStr_capitalise(char16_t* s);
// Reverses n units in place (terminators are ordinary units here).
void UStr_reverseN(char16_t* s, std::size_t n);
// Reverses the whole string in place. Null accepted.
void UStr_reverse(char16_t* s);

// New string of the first n units with white-space runs inside reduced to one
// space and white space at both ends dropped (white space: tab, LF, VT, FF,
// CR, space). n = 0 gives an empty string; null for null.
char16_t* UStr_collapseSpaceN(const char16_t* s, std::size_t n);
// UStr_collapseSpaceN over the whole string; null for null.
char16_t* UStr_collapseSpace(const char16_t* s);

// ---------------------------------------------------------------------------
// Percent escapes

// In place: every '%' followed by two hex digits of a non-zero value becomes
// the single unit of that value (0x01-0xFF, no multi-byte decoding); any other
// '%' (short, not hex, or "%00") stays. Returns s; null for null.
char16_t* UStr_unescapePercent(char16_t* s);
// New string in which every unit equal to ch becomes '%' and the two
// upper-case hex digits of ch's low byte. Null for null s.
char16_t* UStr_escapeChar(const char16_t* s, char16_t ch);
// The same for every unit of s that occurs in set; null when either is null.
char16_t* UStr_escapeChars(const char16_t* s, const char16_t* set);

// ---------------------------------------------------------------------------
// Numbers

// Decimal parsers. They read ASCII digits from s while the cursor is before
// end (when end is not null); UStr_parseInt first accepts one '-' (not '+').
// The position where reading stopped goes to *stop (when stop is not null),
// also on failure. Success returns 1 and stores *value; it needs at least one
// digit, a stop exactly at end (or at the terminator when end is null) and a
// value in range. Anything else returns 0 and leaves *value untouched.
// Out of range: above 65535 for U16, above 4294967295 for UInt, outside
// -2147483648..2147483647 for Int; reading then stops at the digit that
// overflowed. A null s fails.
[[nodiscard]] int UStr_parseU16(const char16_t* s, const char16_t* end, const char16_t** stop,
                                std::uint16_t* value);
[[nodiscard]] int UStr_parseUInt(const char16_t* s, const char16_t* end, const char16_t** stop,
                                 std::uint32_t* value);
[[nodiscard]] int UStr_parseInt(const char16_t* s, const char16_t* end, const char16_t** stop,
                                std::int32_t* value);

// Single-precision decimal: white space, one optional sign, integer digits,
// an optional '.' and fraction digits (no exponent); the rest is ignored.
// Text without digits (and null) gives 0.
float UStr_parseFloat(const char16_t* s);

// Writes value in the radix (2-36; any other radix means 10) into buffer,
// which must hold 34 units: '-' for negatives, then the digits of the
// magnitude with lower-case letters above 9. Returns buffer.
char16_t* UStr_formatInt(std::int32_t value, char16_t* buffer, int radix);

// ---------------------------------------------------------------------------
// Code points

// Reads one code point at *cursor and advances the cursor. end may be null
// (then the terminator is read like any unit). Returns 1 without reading when
// *cursor is at or beyond end, and 1 with the cursor put back when a high
// surrogate is the last unit before end (a pair split across input). A
// surrogate pair is joined; an unpaired surrogate gives U+FFFD and consumes
// one unit. Returns 0 when *codePoint was stored.
[[nodiscard]] int UStr_readCodePoint(const char16_t** cursor, std::uint32_t* codePoint, const char16_t* end);
// Writes codePoint at *cursor and advances it: one unit below 0x10000, else a
// surrogate pair, high unit first. Surrogate values and values of 0x10FFFF or
// more are written as U+FFFD. end may be null. Returns 1 (nothing written,
// cursor unchanged) when the cursor is at or beyond end or a pair would not
// fit; 0 after writing.
[[nodiscard]] int UStr_writeCodePoint(char16_t** cursor, std::uint32_t codePoint, char16_t* end);
