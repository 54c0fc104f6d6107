// The PostScript token reader: splits PostScript-syntax data (text CMaps,
// Type 1 font programs) into a flat sequence of tokens; nothing is
// executed. Unsigned decimal integers are told apart from every other
// regular token; reals, signed numbers and operators come back as names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct Stream;

// Token kinds.
enum : std::int32_t {
    PsToken_name = 0,     // a regular token that is not all digits, or [ ] { } << >>
    PsToken_integer = 1,  // a regular token of the digits 0-9
    PsToken_literal = 2,  // "/" and a regular token (the text is what follows "/")
    PsToken_string = 3,   // (...) or <...>: the decoded bytes
};

struct PsToken {
    std::int32_t kind;
    char* text;            // NUL-terminated copy of the characters or bytes
    std::uint32_t length;  // bytes of text
    std::uint32_t value;   // integers only (saturated at 0xFFFFFFFF)
};

struct PsTokenReader;

// The operations a caller holds the reader by.
struct PsTokenReaderOps {
    PsToken* (*next)(PsTokenReader* reader);
    ErrorNumber (*takeError)(PsTokenReader* reader);
    void (*free)(PsTokenReader* reader);
};

struct PsTokenReader {
    const PsTokenReaderOps* ops;
    Stream* stream;     // borrowed
    ErrorNumber error;  // pending, 0 when none
    char* buffer;
    std::size_t capacity;
    int pushed;         // a byte read one too far (-1 none)
};

// A reader over stream (which stays the caller's). 1 out of memory.
[[nodiscard]] ErrorNumber PsTokenReader_create(Stream* stream, PsTokenReader** out);
// The next token (the caller frees it), or null at the end of the data or
// on an error; PsTokenReader_error tells the two apart.
PsToken* PsTokenReader_next(PsTokenReader* reader);
// The pending error, which is cleared: 2816 a syntax error, 1 out of
// memory, the stream's error; 0 when the data simply ended.
ErrorNumber PsTokenReader_error(PsTokenReader* reader);
// Null accepted; the stream stays open.
void PsTokenReader_free(PsTokenReader* reader);
void PsToken_free(PsToken* token);
// True when the token's bytes are exactly text.
bool PsToken_is(const PsToken* token, const char* text);
