// Token streams of the script compiler: token types and records, the stream
// over the caller's UTF-16 text (line buffer, token ring, unit push-back,
// token buffer), the keyword table, the scanner and compile-error reports.
#pragma once

#include "script/engine/module_tables.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <cstddef>
#include <cstdint>

struct JsAtom;

enum JsTokenType : std::int32_t {
    TokError = -1,
    TokEnd = 0,
    TokEndOfLine = 1,
    TokSemicolon = 2,
    TokComma = 3,
    TokAssign = 4,
    TokQuestion = 5,
    TokColon = 6,
    TokLogicalOr = 7,
    TokLogicalAnd = 8,
    TokBitOr = 9,
    TokBitXor = 10,
    TokBitAnd = 11,
    TokEquality = 12,
    TokRelational = 13,
    TokShift = 14,
    TokPlus = 15,
    TokMinus = 16,
    TokStar = 17,
    TokDivide = 18,
    TokUnary = 19,
    TokIncrement = 20,
    TokDecrement = 21,
    TokDot = 22,
    TokLeftBracket = 23,
    TokRightBracket = 24,
    TokLeftBrace = 25,
    TokRightBrace = 26,
    TokLeftParen = 27,
    TokRightParen = 28,
    TokName = 29,
    TokNumber = 30,
    TokString = 31,
    TokRegExp = 32,
    TokValueKeyword = 33,
    TokFunction = 34,
    TokExport = 35,
    TokImport = 36,
    TokIf = 37,
    TokElse = 38,
    TokSwitch = 39,
    TokCase = 40,
    TokDefault = 41,
    TokWhile = 42,
    TokDo = 43,
    TokFor = 44,
    TokBreak = 45,
    TokContinue = 46,
    TokIn = 47,
    TokVar = 48,
    TokWith = 49,
    TokReturn = 50,
    TokNew = 51,
    TokDelete = 52,
    TokSharpDefine = 53,
    TokSharpUse = 54,
    TokTry = 55,
    TokCatch = 56,
    TokFinally = 57,
    TokThrow = 58,
    TokInstanceof = 59,
    TokReserved = 79,
};

// The name of a token type ("name", "number", "(" ...), for dumps.
const char* JsToken_typeName(int type);

struct JsTokenPos {
    std::uint16_t index;  // column in UTF-16 units from 0 (wraps)
    std::uint16_t line;   // wraps
};

struct JsToken {
    std::int32_t type;
    JsTokenPos begin;
    JsTokenPos end;
    const char16_t* text;  // into the line buffer at the first unit
    union {
        struct {
            std::uint32_t op;
            JsAtom* atom;
        } s;
        double number;
    } value;
};

struct JsTokenBuffer {
    char16_t* base;  // 1 marks a buffer whose growth failed
    char16_t* limit;
    char16_t* next;
    JsContext* context;
    bool (*grow)(JsTokenBuffer* buffer);
};

struct JsUnitRange {
    const char16_t* base;
    const char16_t* limit;
    const char16_t* next;
};

enum : std::uint32_t {
    JsStream_error = 1,
    JsStream_endOfInput = 2,
    JsStream_newlinesSignificant = 4,
    JsStream_operandExpected = 8,
    JsStream_lastFillEndedLine = 32,
    JsStream_dirtyLine = 128,
    JsStream_ownsFileName = 0x100,
    JsStream_parserEndError = 0x1000,
};

constexpr unsigned JsTokenStream_ringSize = 4;
constexpr unsigned JsTokenStream_ungetSize = 6;
constexpr unsigned JsTokenStream_lineStorage = 256;

struct JsPrincipals;

struct JsTokenStream {
    JsToken tokens[JsTokenStream_ringSize];
    std::uint32_t cursor;
    std::uint32_t lookahead;
    std::uint32_t lineNumber;
    std::uint32_t ungetCount;
    char16_t ungetBuffer[JsTokenStream_ungetSize];
    std::uint32_t flags;
    std::uint32_t lineLength;
    std::uint32_t linePosition;
    JsUnitRange lineBuffer;
    JsUnitRange sourceBuffer;
    JsTokenBuffer tokenBuffer;
    const char* fileName;
    JsPrincipals* principals;
    const char16_t* savedLineEnd;
    char16_t lineStorage[JsTokenStream_lineStorage];
};


inline JsToken* JsTokenStream_current(JsTokenStream* ts)
{
    return &ts->tokens[ts->cursor];
}

// ---------------------------------------------------------------------------
// Keywords

struct JsKeyword {
    const char16_t* name;
    std::int32_t tokenType;
    std::int32_t op;
    std::int32_t version;
};

constexpr unsigned JsKeyword_count = 59;

// The keyword table (59 records and an all-zero one): the scanner block of
// the module tables when built, else the same static table.
const JsKeyword* JsKeywordTable_get(JsContext* cx);
// Fills table (room for 60 records).
void JsKeywordTable_build(JsKeyword* table);
bool JsScanner_buildModuleBlock(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsScanner_freeModuleBlock(ModuleTables* tables, ModuleBlockFree free);
// Links the atom of every keyword to its record; false when an atom cannot be
// made (reported). Streams make the links on first use when nobody did.
[[nodiscard]] bool JsTokenizer_atomizeKeywords(JsContext* cx);

// ---------------------------------------------------------------------------
// Streams

// A stream over chars (not copied; length units) from the context's temp
// pool; fileName is not copied; principals gain a reference. Null after
// reporting out of memory. Released with the temp pool.
[[nodiscard]] JsTokenStream* JsTokenizer_newStream(JsContext* cx, const char16_t* chars, std::size_t length,
                                                   const char* fileName, unsigned lineNumber,
                                                   JsPrincipals* principals);
[[nodiscard]] JsTokenStream* JsTokenizer_allocateStream(JsContext* cx, const char16_t* chars, std::size_t length);
bool JsTokenizer_closeStream(JsContext* cx, JsTokenStream* ts);

// The next token's type (the token is JsTokenStream_current).
JsTokenType JsTokenizer_getToken(JsContext* cx, JsTokenStream* ts);
JsTokenType JsTokenizer_peekToken(JsContext* cx, JsTokenStream* ts);
JsTokenType JsTokenizer_peekTokenSameLine(JsContext* cx, JsTokenStream* ts);
void JsTokenizer_ungetToken(JsTokenStream* ts);
bool JsTokenizer_matchToken(JsContext* cx, JsTokenStream* ts, JsTokenType type);

// Character level (the scanner's own).
// The next unit, -1 at the end: format controls are skipped, CR and CR LF
// read as a line feed, and a line feed counts a line.
int JsTokenizer_getCharSlow(JsTokenStream* ts);
inline int JsTokenizer_getChar(JsTokenStream* ts)
{
    // Most units are read straight from the line: none given back, none a
    // line feed or at or above the format controls.
    if (ts->ungetCount == 0 && ts->lineBuffer.next != ts->lineBuffer.limit) {
        const char16_t c = *ts->lineBuffer.next;
        if (c < 0x200C && c != u'\n') {
            ++ts->lineBuffer.next;
            return c;
        }
    }
    return JsTokenizer_getCharSlow(ts);
}
// The units from the current position on in the line as read so far (the
// same units JsTokenizer_getChar gives, while none is given back), up to
// the first for which part is false: the count taken (the position moves
// past them). part must be false for a line feed and for the format
// controls; nothing is taken while units are given back.
template <typename Part>
inline std::size_t JsTokenizer_takeWhile(JsTokenStream* ts, Part part, const char16_t** start)
{
    *start = ts->lineBuffer.next;
    if (ts->ungetCount != 0)
        return 0;
    const char16_t* p = ts->lineBuffer.next;
    const char16_t* limit = ts->lineBuffer.limit;
    while (p != limit && part(*p))
        ++p;
    const auto n = static_cast<std::size_t>(p - ts->lineBuffer.next);
    ts->lineBuffer.next = p;
    return n;
}
void JsTokenizer_ungetChar(JsTokenStream* ts, int unit);
int JsTokenizer_peekChar(JsTokenStream* ts);
bool JsTokenizer_peekChars(JsTokenStream* ts, int n, char16_t* buffer);
void JsTokenizer_skipChars(JsTokenStream* ts, int n);
bool JsTokenizer_matchChar(JsTokenStream* ts, int unit);
int JsTokenizer_getUnicodeEscape(JsTokenStream* ts);
JsToken* JsTokenizer_newToken(JsTokenStream* ts, std::ptrdiff_t adjust);
void JsTokenizer_appendToTokenBuffer(JsTokenBuffer* buffer, char16_t unit);
void JsTokenizer_appendUnitsToTokenBuffer(JsTokenBuffer* buffer, const char16_t* units, std::size_t n);
bool JsTokenizer_growTokenBuffer(JsTokenBuffer* buffer);

// ---------------------------------------------------------------------------
// Compile-error reports

// Report flags beyond JsReport_error/warning/strict.
enum : unsigned {
    JsReport_sourceCodeGenerator = 0x100,
    JsReport_sourceNone = 0x200,
};

// Numbers of the scanner's reports.
enum : unsigned {
    JsError_reservedIdentifier = 132,
    JsError_missingExponent = 136,
    JsError_numberConversion = 137,
    JsError_unterminatedString = 138,
    JsError_unterminatedComment = 140,
    JsError_unterminatedRegExp = 141,
    JsError_badRegExpFlag = 142,
    JsError_sharpTooLarge = 143,
    JsError_illegalCharacter = 144,
    JsError_badOctal = 145,
    JsError_deprecatedUsage = 158,
    // No longer reported: regular-expression literals compile through
    // JsRegExp_newObjectFromChars. Older test helpers and nimbo jsdis still
    // recognise the number.
    JsError_regExpUnsupported = 203,
};

// Reports a compile problem; source is a token stream (or null), or a code
// generator with JsReport_sourceCodeGenerator. Arguments are 8-bit texts
// (accepted and ignored: there are no message texts). True when the report
// stays a warning (or a strict warning is not reported); false for errors.
bool JsTokenizer_reportCompileError(JsContext* cx, void* source, unsigned flags, unsigned errorNumber, ...);
// The same for the regular-expression compiler; arguments are UTF-16 texts.
bool JsTokenizer_reportRegExpCompileError(JsContext* cx, JsTokenStream* ts, unsigned flags, unsigned errorNumber,
                                          ...);
