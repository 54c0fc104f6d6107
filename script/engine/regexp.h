// Regular expressions: the compiled record (JsRegExp) with its byte program
// and bracket-class char sets, the compiler (regexp_compile.cpp: parse,
// emit, size pass of the char sets, case mappings, compact indexes), the
// backtracking matcher (regexp_match.cpp: JsRegExp_execute, the build pass
// of the char sets) and the context's statics of the last match.
#pragma once

#include "script/engine/js_char_info.h"
#include "script/engine/regexp_statics.h"
#include "script/engine/runtime.h"
#include "script/engine/value.h"

#include <cstddef>
#include <cstdint>

struct JsString;
struct JsSubString;

// Flag bits of a regexp.
enum : std::uint16_t {
    JsRegExp_ignoreCase = 1,
    JsRegExp_global = 2,
    JsRegExp_multiline = 4,
};

// Program operations; operands follow the op byte (offsets are 16-bit
// big-endian, counted from the offset field; compact indexes are 7 bits a
// byte, low bits first; characters are 16-bit big-endian).
enum JsRegExpOp : std::uint8_t {
    JsReOp_empty = 0,
    // An alternation: a table of its alternatives, each entry a first-unit
    // test (JsRegExpFirst) and the 16-bit offset of the alternative's body,
    // ended by a kind byte JsReFirst_end. Each body ends with a jump past
    // the last body. The matcher runs the first alternative whose test
    // admits the unit at the position and keeps a backtrack entry for the
    // next one that does.
    JsReOp_altChain = 1,
    JsReOp_lineStart = 2,
    JsReOp_lineEnd = 3,
    JsReOp_wordBoundary = 4,
    JsReOp_notWordBoundary = 5,
    JsReOp_anyChar = 6,
    JsReOp_digit = 7,
    JsReOp_notDigit = 8,
    JsReOp_wordChar = 9,
    JsReOp_notWordChar = 10,
    JsReOp_space = 11,
    JsReOp_notSpace = 12,
    JsReOp_backRef = 13,
    JsReOp_sourceRun = 14,
    JsReOp_char = 15,
    JsReOp_sourceRunIgnoreCase = 16,
    JsReOp_charIgnoreCase = 17,
    JsReOp_wideChar = 18,
    JsReOp_wideCharIgnoreCase = 19,
    JsReOp_charSet = 22,
    JsReOp_notCharSet = 23,
    JsReOp_quantified = 25,
    JsReOp_star = 26,
    JsReOp_plus = 27,
    JsReOp_optional = 28,
    JsReOp_groupStart = 29,
    JsReOp_groupEnd = 30,
    JsReOp_jump = 31,
    JsReOp_nonCapturingGroup = 41,
    JsReOp_lookAhead = 43,
    JsReOp_negativeLookAhead = 44,
    JsReOp_lookAheadEnd = 45,
    JsReOp_negativeLookAheadEnd = 46,
    JsReOp_lazyStar = 47,
    JsReOp_lazyPlus = 48,
    JsReOp_lazyOptional = 49,
    JsReOp_lazyQuantified = 50,
    JsReOp_childEnd = 51,
    JsReOp_greedyContinue = 52,
    JsReOp_lazyContinue = 53,
    JsReOp_alt = 56,  // the parser's alternation node (emitted as altChain)
    JsReOp_concat = 57,
    JsReOp_end = 58,
};

// Ops 2 to 24 test one position (and consume at most one unit or a run).
constexpr bool JsRegExp_isSimpleOp(unsigned op)
{
    return op >= JsReOp_lineStart && op <= 24;
}

// A test of the first unit a pattern or an alternative can match, written
// as 5 bytes: the kind, then a and b (16-bit big-endian). any: no test (the
// alternative may match empty, or its first unit is not known); units: the
// unit is a or b; bits and bitsOrWide: the unit is below 256 and its bit is
// set in the record's first-unit bitmap number a (32 bytes), or (bitsOrWide)
// the unit is 256 or above. Every kind but any needs a unit at the position.
enum JsRegExpFirstKind : std::uint8_t {
    JsReFirst_any = 0,
    JsReFirst_units = 1,
    JsReFirst_bits = 2,
    JsReFirst_bitsOrWide = 3,
    JsReFirst_end = 0xFF,  // ends an alternation's table
};
constexpr std::uint32_t JsRegExp_firstBytes = 5;
constexpr std::uint32_t JsRegExp_chainEntryBytes = JsRegExp_firstBytes + 2;

// One bracket class. Before the build pass it names its text in the source;
// afterwards bits holds (size >> 3) + 1 bytes covering 0..size.
struct JsCharSet {
    std::uint8_t converted;
    std::uint8_t sense;  // 1 [...], 0 [^...]
    std::uint16_t size;  // highest member; 0 holds nothing
    std::uint32_t textStart;
    std::uint32_t textLength;
    std::uint8_t* bits;
};

// A compiled regular expression, one engine block with its program behind.
struct JsRegExp {
    std::uint32_t referenceCount;
    std::uint16_t flags;
    // A literal's clone slot: the reserved slot (after the Function class's
    // own) of its function's object, or the global code's variable slot,
    // that holds its object for the running global object.
    std::uint16_t cloneIndex;
    std::uint32_t parenCount;
    std::uint32_t charSetCount;
    JsCharSet* charSets;
    JsString* source;
    std::uint32_t programLength;  // bytes, End included
    // Offsets that do not fit in 16 bits are written as 0 (no offset of a
    // program is 0) and kept here as {fixup, target} pairs sorted by fixup,
    // in the same block after the program.
    std::uint32_t farOffsetCount;
    std::uint32_t farOffsetsAt;  // byte offset of the pairs from program
    // The first-unit bitmaps of the alternations' tests, 32 bytes each, in
    // the same block from this byte offset of program.
    std::uint32_t firstBitmapsAt;
    // The test of the whole pattern's first unit: start positions it does
    // not admit are skipped without a run.
    std::uint8_t first[JsRegExp_firstBytes];
    std::uint8_t program[1];
};

// The target of the offset at fixup: fixup plus the 16-bit offset, or the
// far target kept for it.
std::uint32_t JsRegExp_offsetTarget(const JsRegExp* re, std::uint32_t fixup);

// Limits.
constexpr std::uint32_t JsRegExp_maxParens = 65534;
constexpr std::uint32_t JsRegExp_maxTreeDepth = 699050;
constexpr std::uint32_t JsRegExp_maxQuantifier = 65535;
constexpr std::size_t JsRegExp_maxBitmapBytes = 16777216;
// Matcher memory (backtrack entries and state frames) one execution may use;
// past it the execution fails with an out-of-memory report.
constexpr std::size_t JsRegExp_maxMatcherBytes = std::size_t{128} << 20;
// The context's branch callback is asked every this many backtracks.
constexpr std::uint32_t JsRegExp_branchCallbackPeriod = 4096;

// Error numbers of the compiler and the class.
enum : unsigned {
    JsError_reNothingToRepeat = 46,
    JsError_reMinTooBig = 47,
    JsError_reMaxTooBig = 48,
    JsError_reOutOfOrder = 49,
    JsError_reUnterminatedGroup = 54,
    JsError_reUnterminatedClass = 55,
    JsError_reTrailingBackslash = 56,
    JsError_reBadClassRange = 57,
    JsError_reBadFlag = 58,
    JsError_reNoInput = 59,
    JsError_reUnmatchedParen = 62,
    JsError_reTooManyParens = 139,
    JsError_reDeprecatedOctal = 148,
    JsError_reBackrefOctal = 149,
    JsError_reTooComplex = 201,
};

// Where compile errors go when a pattern comes from a token stream (the
// scanner's literals): report(cx, tokenStream, flags, number, text) delivers
// a compile-error report on the stream, text being the pattern from the
// place of the fault (or null); it returns true when the report stayed a
// warning. Without a reporter the errors are plain numbered reports.
struct JsRegExpReporter {
    void* tokenStream;
    bool (*report)(JsContext* cx, void* tokenStream, unsigned flags, unsigned number, const char16_t* text);
};

// ---------------------------------------------------------------------------
// Compiling

// Marks the sources of the runtime's cached records (collector hook).
void JsRegExp_markCache(JsContext* cx);
// Empties the runtime's cache, releasing its records.
void JsRegExp_flushCache(JsContext* cx);

// Reads the flags text (g 2, i 1, m 4, repeats allowed; another character is
// error 58) and compiles; null after a report.
[[nodiscard]] JsRegExp* JsRegExp_compileWithFlags(JsContext* cx, const JsRegExpReporter* reporter, JsString* pattern,
                                                  JsString* flagsText, bool flat);
// Compiles with ready flag bits; flat and non-empty: the whole pattern is one
// literal run. Null after a report. The record holds one reference.
[[nodiscard]] JsRegExp* JsRegExp_compile(JsContext* cx, const JsRegExpReporter* reporter, JsString* pattern,
                                         unsigned flags, bool flat);
// Drops one reference; the last frees the bitmaps, the sets and the record.
void JsRegExp_release(JsContext* cx, JsRegExp* re);
inline void JsRegExp_hold(JsRegExp* re)
{
    ++re->referenceCount;
}

// Char-set helpers shared by the compiler and the matcher.
// The case forms a match that ignores case compares: a unit's upper or lower
// case form, or the unit itself when the mapping would cross between ASCII
// and the rest. Inline: the matcher folds every unit it compares.
constexpr char16_t JsRegExp_upcase(char16_t unit)
{
    const char16_t mapped = JsChar_toUpper(unit);
    return (unit < 128) == (mapped < 128) ? mapped : unit;
}
constexpr char16_t JsRegExp_downcase(char16_t unit)
{
    const char16_t mapped = JsChar_toLower(unit);
    return (unit < 128) == (mapped < 128) ? mapped : unit;
}
bool JsRegExp_hexDigitValue(char16_t unit, unsigned* value);

// One member of a bracket class's text: a unit, or the letter of a class
// escape (d, D, s, S, w, W).
struct JsRegExpClassMember {
    bool classEscape;
    char16_t value;
};
// Reads the member at *ip (text[*ip] exists, end is the text's length) and
// moves *ip past it. Both passes over a class read it so: the size pass when
// compiling, the build pass at the first match. build selects the build
// pass's reading of "\c", where digits and "_" also make control characters.
JsRegExpClassMember JsRegExp_readClassMember(const char16_t* text, std::size_t end, std::size_t* ip, bool build);
unsigned JsRegExp_compactIndexLength(std::uint32_t n);
std::uint8_t* JsRegExp_writeCompactIndex(std::uint8_t* p, std::uint32_t n);
const std::uint8_t* JsRegExp_readCompactIndex(const std::uint8_t* p, std::uint32_t* n);
// Adds the members of the set's class text (classText, textLength units)
// to its zeroed bitmap, which covers 0..size.
void JsRegExp_fillCharSet(JsCharSet* set, const char16_t* classText, bool ignoreCase);
// Builds the bitmap of a set (once); false after an out-of-memory report.
[[nodiscard]] bool JsRegExp_buildCharSet(JsContext* cx, JsRegExp* re, JsCharSet* set);
void JsRegExp_addCharToSet(JsCharSet* set, char16_t unit);
// Sets first..last; an inverted range sets nothing.
void JsRegExp_addRangeToSet(JsCharSet* set, char16_t first, char16_t last);

// ---------------------------------------------------------------------------
// Matching

// Matches re over text from *index (above the length counts as the
// length). No match: *result null, *index unchanged, statics unchanged. A
// match: *index past it, the statics filled, *result true under test, else
// the result array (elements 0..parenCount, "index", "input"). False after a
// report (out of memory), or without one when the context's branch
// callback asked to stop.
[[nodiscard]] bool JsRegExp_execute(JsContext* cx, JsRegExp* re, JsString* text, std::size_t* index, bool test,
                                    JsValue* result);

// ---------------------------------------------------------------------------
// The statics of the last successful match of a context. Every span is kept
// as (start, length) in the matched text, which the statics hold rooted
// themselves: assigning RegExp.input or a collection never leaves a span
// pointing at freed characters.

// Clears the statics and roots their two strings; false when a root cannot
// be added (reported).
[[nodiscard]] bool JsRegExpStatics_init(JsContext* cx, JsRegExpStatics* res);
// Frees the further parens and removes the roots.
void JsRegExpStatics_finish(JsContext* cx, JsRegExpStatics* res);
// No input, multiline 0, no parens, the four spans empty.
void JsRegExpStatics_clear(JsContext* cx, JsRegExpStatics* res);
JsRegExpStatics* JsRegExpStatics_get(JsContext* cx);
// The text of a span of the matched string ({0, null} for a span that took
// no part; the empty substring for an empty one).
JsSubString JsRegExpStatics_spanText(JsContext* cx, const JsRegExpStatics* res, JsRegExpSpan span);
// Paren n (1-based) of the last match; JsRegExpSpan_none beyond the count.
JsRegExpSpan JsRegExpStatics_paren(const JsRegExpStatics* res, std::uint32_t n);
// Saved statics (copied aside around a replacer function, which may match
// itself): the copy owns the further parens until restored.
void JsRegExpStatics_save(JsRegExpStatics* res, JsRegExpStatics* saved);
void JsRegExpStatics_restore(JsContext* cx, JsRegExpStatics* res, JsRegExpStatics* saved);
