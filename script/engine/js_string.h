// Script strings: flat (own NUL-terminated UTF-16 buffer), dependent (a
// substring or prefix of a base string), concatenation, hashing, comparison,
// the 8-bit copy cache and conversions of values to strings.
#pragma once

#include "script/engine/runtime.h"

#include <cstddef>
#include <cstdint>

// {length word, pointer}. Bit 30 of the length word: dependent; bit 31: the
// prefix form. Flat: the length (below 2^30) and the characters. Dependent
// substring: length in bits 0-14, start in bits 15-29, the base string.
// Prefix: length in bits 0-29, the base string.
struct JsString {
    std::uintptr_t length;
    union {
        char16_t* chars;
        JsString* base;
    };
};

struct JsSubString {
    std::size_t length;
    const char16_t* chars;
};

constexpr std::uintptr_t JsString_dependentFlag = 0x40000000;
constexpr std::uintptr_t JsString_prefixFlag = 0x80000000;
constexpr std::uintptr_t JsString_maxLength = 0x3FFFFFFF;
constexpr std::uintptr_t JsString_maxSubStart = 0x7FFF;
constexpr std::uintptr_t JsString_maxSubLength = 0x7FFF;

inline bool JsString_isDependent(const JsString* s)
{
    return (s->length & JsString_dependentFlag) != 0;
}
inline bool JsString_isPrefix(const JsString* s)
{
    return (s->length & (JsString_dependentFlag | JsString_prefixFlag)) ==
           (JsString_dependentFlag | JsString_prefixFlag);
}
inline std::size_t JsString_length(const JsString* s)
{
    if (!JsString_isDependent(s))
        return s->length;
    return JsString_isPrefix(s) ? (s->length & JsString_maxLength) : (s->length & JsString_maxSubLength);
}
inline std::size_t JsString_dependentStart(const JsString* s)
{
    return JsString_isPrefix(s) ? 0 : ((s->length >> 15) & JsString_maxSubStart);
}

// Characters of any string (dependent chains are resolved and shortened);
// not NUL-terminated for dependent strings.
const char16_t* JsString_chars(JsString* s);
// Total start of s in the flat string it resolves to (handed out in *base).
std::size_t JsString_resolveBase(JsString* s, unsigned depth, JsString** base);
const char16_t* JsString_getDependentChars(JsString* s);
// Gives a dependent string its own buffer; its characters, or null when out
// of memory (reported).
const char16_t* JsString_undepend(JsContext* cx, JsString* s);
// Flattens quietly (engine memory of cx's runtime's tables, uncounted and
// unreported) and clears the mutable flag; null when out of memory.
const char16_t* JsString_getFlatChars(JsContext* cx, JsString* s);
void Js_makeStringImmutable(JsString* s);
bool JsString_isMutable(const JsString* s);

// A string over chars (length units + NUL, engine memory, taken over on
// success). Null on failure (reported). flags: collector flags, or 0.
[[nodiscard]] JsString* JsString_newFromChars(JsContext* cx, char16_t* chars, std::size_t length, unsigned flags);
// Strings of up to this many units keep them in their own cell, behind the
// header (a cell holds at most JsGc_maxThingSize bytes with the NUL).
constexpr std::size_t JsString_maxInlineLength =
    (JsGc_classCount * 2 * sizeof(void*) - sizeof(JsString)) / sizeof(char16_t) - 1;
// A flat string of n units (and a NUL) in its cell, the units to be filled
// in; null when n is above JsString_maxInlineLength or memory runs out
// (reported). flags: collector flags, or 0.
[[nodiscard]] JsString* JsString_newInline(JsContext* cx, std::size_t n, unsigned flags);
// Whether s keeps its units in its own cell.
bool JsString_isInline(const JsString* s);
[[nodiscard]] JsString* JsString_newDependent(JsContext* cx, JsString* base, std::size_t start, std::size_t length,
                                              unsigned flags);
[[nodiscard]] JsString* JsString_newCopyN(JsContext* cx, const char16_t* chars, std::size_t n, unsigned flags);
[[nodiscard]] JsString* JsString_newCopyZ(JsContext* cx, const char16_t* chars, unsigned flags);
[[nodiscard]] JsString* JsString_newCopyOfString(JsContext* cx, JsString* s, unsigned flags);
// Widens each byte.
[[nodiscard]] JsString* Js_newStringFromBytes(JsContext* cx, const char* bytes, std::size_t length);
// 8-bit copy with the low byte of each unit, NUL-terminated, engine memory.
[[nodiscard]] char* JsString_deflate(JsContext* cx, const char16_t* chars, std::size_t length);
[[nodiscard]] char16_t* JsString_inflate(JsContext* cx, const char* bytes, std::size_t length);

// Left then right: either empty gives the other itself; null for a null
// operand or out of memory (reported; both operands unchanged). A result
// gets a buffer with spare room; appending to the string that owns such a
// buffer writes in place behind it and leaves the old string a prefix of the
// result. No buffer is ever moved or freed while a string may point into it.
[[nodiscard]] JsString* JsString_concat(JsContext* cx, JsString* left, JsString* right);
// s joined with the 8-bit text (n bytes, widened), the text first when
// textFirst is set: what concatenating s with a number's text gives,
// without a string for the text. Null when out of memory (reported).
[[nodiscard]] JsString* JsString_concatBytes(JsContext* cx, JsString* s, const char* text, std::size_t n,
                                             bool textFirst);
std::uint32_t JsString_hash(JsString* s);
std::uint32_t JsString_hashChars(const char16_t* chars, std::size_t n);
// -1 when either is null; else the first differing units' difference or the
// length difference.
std::intptr_t JsString_compare(JsString* a, JsString* b);
bool JsString_equal(JsString* a, JsString* b);

// The cached 8-bit copy (made on first use, owned by the cache of the tables
// of cx's runtime); null when none can be made.
const char* JsString_getBytes(JsContext* cx, JsString* s);
const char* Js_getStringBytes(JsContext* cx, JsString* s);
void JsString_removeCachedBytes(JsRuntime* rt, JsString* s);
void JsString_freeBytesCache(ModuleTables* tables);

// ToString: objects convert through their default value (string hint);
// null after a report.
[[nodiscard]] JsString* JsString_fromValue(JsContext* cx, JsValue v);
[[nodiscard]] JsString* JsString_valueToSource(JsContext* cx, JsValue v);
// Quoted 8-bit text for messages (owned by the bytes cache); null on failure.
const char* JsString_valueToPrintable(JsContext* cx, JsValue v);

// The runtime's shared empty string (made by the first context).
[[nodiscard]] bool JsString_initEmptyString(JsContext* cx);
bool JsString_finishEmptyString(JsContext* cx);
JsString* Js_getEmptyString(JsContext* cx);
void JsString_finalizeHook(JsContext* cx, void* thing);
void JsString_finalize(JsRuntime* rt, JsString* s);

struct JsStringModuleBlock {
    ChainedHashTable* bytesCache;
    JsSubString emptySubString;
};
bool JsString_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsString_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);

// NUL-terminated UTF-16 text helpers. A null text has length 0; U+0000 is
// never found.
std::size_t JsString_utf16Length(const char16_t* text);
int JsString_compareUtf16(const char16_t* a, const char16_t* b);
const char16_t* JsString_findUtf16Char(const char16_t* text, char16_t unit);
const char16_t* JsString_findCharInRange(const char16_t* first, char16_t unit, const char16_t* end);
// The first position at or after text that is not white space (the
// character table's white space, JsChar_isSpace); the terminator stops it.
const char16_t* JsString_skipWhiteSpace(const char16_t* text);
const JsSubString* JsString_getEmptySubString(JsContext* cx);
