// CSS tokenizer: turns style-sheet text (a whole UTF-16 text, or a stream
// decoded window by window) into tokens for the style-sheet parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"
#include "runtime/charset.h"

struct EngineContext;
struct VfsHandle;

// ---------------------------------------------------------------------------
// Token texts

// A token text: a slice of the input (capacity 0, not owned) or an owned heap
// buffer of capacity units (kept NUL-terminated when handed out).
struct CssText {
    char16_t* data;
    std::uint32_t length;
    std::uint32_t capacity;
};

void CssText_init(CssText* text);
// Frees an owned buffer and empties the text; slices are only forgotten.
void CssText_free(CssText* text);
// Makes the text owned with room for at least size units (at least 16 and the
// current length); a slice is copied. 1 when out of memory (text unchanged).
[[nodiscard]] ErrorNumber CssText_reserve(CssText* text, std::size_t size);
// Appends one unit, doubling the room when it runs out. 1 when out of memory.
[[nodiscard]] ErrorNumber CssText_appendChar(CssText* text, char16_t c);
// Appends length units of source. 1 when out of memory.
[[nodiscard]] ErrorNumber CssText_appendText(CssText* text, const char16_t* source, std::size_t length);
// Turns a slice into an owned NUL-terminated copy of length + 16 units;
// owned texts are left as they are. 1 when out of memory.
[[nodiscard]] ErrorNumber CssText_materialise(CssText* text);

// ---------------------------------------------------------------------------
// Tokens

// A single character that forms no longer token is its own code; 0 is the
// end of input.
enum CssTokenCode : std::uint32_t {
    CssTok_end = 0,
    CssTok_string = 0x10000,
    CssTok_ident = 0x10001,
    CssTok_hash = 0x10002,
    CssTok_uri = 0x10003,
    CssTok_rawUrl = 0x10004,
    CssTok_function = 0x10005,
    CssTok_dimension = 0x10006,
    CssTok_number = 0x10007,
    CssTok_ems = 0x10008,
    CssTok_exs = 0x10009,
    CssTok_percentage = 0x1000A,
    CssTok_lengthPx = 0x1000B,
    CssTok_lengthCm = 0x1000C,
    CssTok_lengthMm = 0x1000D,
    CssTok_lengthIn = 0x1000E,
    CssTok_lengthPt = 0x1000F,
    CssTok_lengthPc = 0x10010,
    CssTok_angleDeg = 0x10011,
    CssTok_angleRad = 0x10012,
    CssTok_angleGrad = 0x10013,
    CssTok_timeMs = 0x10014,
    CssTok_timeS = 0x10015,
    CssTok_freqHz = 0x10016,
    CssTok_freqKhz = 0x10017,
    CssTok_rgbFunction = 0x10018,
    CssTok_cdo = 0x10019,
    CssTok_cdc = 0x1001A,
    CssTok_includes = 0x1001B,
    CssTok_dashMatch = 0x1001C,
    CssTok_importSym = 0x1001D,
    CssTok_pageSym = 0x1001E,
    CssTok_mediaSym = 0x1001F,
    CssTok_fontFaceSym = 0x10020,
    CssTok_charsetSym = 0x10021,
    CssTok_whitespace = 0x10022,
    CssTok_importantSym = 0x10023,
};

// Name of a token code for dumps ("IDENT", "LENGTH_PX"); null for single
// characters and unknown codes.
const char* Css_tokenName(std::uint32_t token);

// Characters that a literal match may give back in front of the cursor.
constexpr int CssTokenizer_pushbackSize = 12;

// Decodes character entities of a text in place and returns its new length.
using CssEntityDecoder = std::size_t (*)(char16_t* text, std::size_t length);

struct CssTokenizer {
    EngineContext* engine;           // passed to the character converter
    std::uint32_t streamMode;        // 1 when reading a stream
    VfsHandle* stream;               // the stream of a linked sheet (not owned)
    CharsetConverter decoder;        // converter to UTF-16, chosen on the first window
    std::uint32_t decoderState;
    const char16_t* cursor;          // current position in the held text
    const char16_t* end;
    char16_t* buffer;                // owned: the decoded chunk or the copy of the text
    std::uint32_t importMode;        // next token: an unquoted address up to ";"
    std::uint32_t hexColourMode;     // next token: a hex digit starts a HASH
    std::uint32_t selectorMode;      // digits start names, no numbers are read
    std::uint32_t capture;           // consumed characters go to the token text
    std::uint32_t token;             // CssTokenCode
    CssText text;
    std::uint32_t integer;           // integer part of the current number
    std::uint32_t fraction;          // fraction in units of 1/65536
    char16_t pushback[CssTokenizer_pushbackSize];  // read before the cursor, first at index 0
    std::uint32_t pushbackCount;
    ErrorNumber error;               // first failure; every token is 0 afterwards
    std::uint32_t atEnd;             // the stream has ended
    CssEntityDecoder decodeEntities; // null: texts are read as they are
    // Called before a stream chunk is freed so that the owner can copy texts
    // that still point into it (the parser's selector and value texts).
    void (*beforeRefill)(void* owner);
    void* refillOwner;
    std::uint8_t carry[8];           // bytes of a character cut by a window's end
    std::uint32_t carryCount;
};

// Sets up a tokenizer over a copy of length units of text (null accepted for
// an empty text) and reads the first token, in selector mode when asked (a
// sheet) and without skipping whitespace. decodeEntities, when given, runs
// over the copy first. 1 when out of memory.
[[nodiscard]] ErrorNumber CssTokenizer_initText(CssTokenizer* tokenizer, EngineContext* engine, const char16_t* text,
                                                std::size_t length, int selectorMode, CssEntityDecoder decodeEntities);
// Sets up a tokenizer that reads stream (not owned; the caller closes it after
// CssTokenizer_final) in windows of at most 2048 bytes and reads the first
// token as CssTokenizer_initText does. Failures end the input and are in error.
void CssTokenizer_initStream(CssTokenizer* tokenizer, EngineContext* engine, VfsHandle* stream, int selectorMode,
                             CssEntityDecoder decodeEntities);
// Frees the held text and the token text. Null accepted.
void CssTokenizer_final(CssTokenizer* tokenizer);

// Reads the next token into token, text, integer and fraction. With
// skipWhitespace, whitespace and comments are skipped and no S token comes
// back. Returns 1 when a longer token (or S) was read, 0 for a single
// character or the end; callers look at token.
int Css_nextToken(CssTokenizer* tokenizer, int skipWhitespace);

// ---------------------------------------------------------------------------
// Reading primitives (for the parser's recovery)

// 1 at the end of input (refilling a stream window first).
int CssTokenizer_atEnd(CssTokenizer* tokenizer);
// Next code unit, 0 at the end.
char16_t CssTokenizer_peek(CssTokenizer* tokenizer);
// Consumes one unit; with append and capture on it goes to the token text.
void CssTokenizer_advance(CssTokenizer* tokenizer, int append);
// 1 when the next characters, lower-cased, are the ASCII literal (a prefix
// test). Never consumes.
int CssTokenizer_matchLiteral(CssTokenizer* tokenizer, const char* literal);
// Skips whitespace; 1 when anything was skipped.
int CssTokenizer_skipWhitespace(CssTokenizer* tokenizer);
// Capture off, the token text freed and emptied.
void CssTokenizer_dropCapture(CssTokenizer* tokenizer);
