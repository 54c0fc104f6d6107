// The PostScript token reader.
#include "pdf/pdf_tokens.h"

#include <cstring>

#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// Every value below 33 ends a token, so control bytes, space and the -1 of an ended stream count
// as delimiters; bytes of 127 and above are regular characters.
bool isDelimiter(int c)
{
    return c < 33 || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}

int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// There is one slot for a byte given back, so a caller must not push a second one before the first
// has been read again. The slot holds -1 when empty because 0 is a possible byte.
int readByte(PsTokenReader* r)
{
    if (r->pushed >= 0) {
        int c = r->pushed;
        r->pushed = -1;
        return c;
    }
    return Stream_read(r->stream);
}

// The end of the data: the stream's error, if any, becomes the pending one.
void atEnd(PsTokenReader* r)
{
    ErrorNumber e = Stream_takeError(r->stream);
    if (e != Err_none && r->error == Err_none)
        r->error = e;
}

// The first error wins: atEnd runs before this at the end of the data, so a stream error is not
// replaced by Err_psSyntax. The result is false so that callers can return it directly.
bool fail(PsTokenReader* r, ErrorNumber e)
{
    if (r->error == Err_none)
        r->error = e;
    return false;
}

// Appends one byte to the buffer, doubling it when full.
bool put(PsTokenReader* r, std::size_t* used, int c)
{
    // One byte is kept spare, so with a capacity of 64 the buffer grows to 128 when the 64th byte
    // arrives (used is 63).
    if (*used + 1 >= r->capacity) {
        std::size_t size = r->capacity * 2;
        auto* grown = static_cast<char*>(Heap_realloc(r->buffer, size));
        if (grown == nullptr)
            return fail(r, Err_outOfMemory);
        // The pointer and capacity change only after the reallocation succeeded, so they keep
        // describing the same block.
        r->buffer = grown;
        r->capacity = size;
    }
    r->buffer[(*used)++] = static_cast<char>(c);
    return true;
}

// Skips a comment up to its line end (a CR LF pair counts as one end).
void skipComment(PsTokenReader* r)
{
    for (;;) {
        int c = readByte(r);
        if (c < 0)
            return;
        if (c == '\n' || c == '\f')
            return;
        if (c == '\r') {
            int d = readByte(r);
            // A lone CR already ended the comment, so the byte after it belongs to the next token
            // and is given back.
            if (d >= 0 && d != '\n')
                r->pushed = d;
            return;
        }
    }
}

// The first byte of the next token, past white space and comments; -1 at
// the end.
int skipSpace(PsTokenReader* r)
{
    for (;;) {
        int c = readByte(r);
        if (c < 0)
            return c;
        if (c == '%') {
            skipComment(r);
            continue;
        }
        if (c >= 33)
            return c;
    }
}

// Digits are paired across white space and comments, and an odd last digit is padded with zero:
// <48 656> gives the bytes 0x48, 0x65 and 0x60.
bool readHex(PsTokenReader* r, std::size_t* used)
{
    int high = -1;
    for (;;) {
        int c = skipSpace(r);
        if (c < 0) {
            atEnd(r);
            return fail(r, Err_psSyntax);
        }
        if (c == '>')
            return high < 0 || put(r, used, high << 4);
        int v = hexValue(c);
        if (v < 0)
            return fail(r, Err_psSyntax);
        if (high < 0) {
            high = v;
        } else {
            if (!put(r, used, high << 4 | v))
                return false;
            high = -1;
        }
    }
}

// The opening parenthesis has been read already, hence the depth of 1. Inner pairs stay in the
// text, so (a(b)c) gives a(b)c.
bool readParenthesised(PsTokenReader* r, std::size_t* used)
{
    int depth = 1;
    for (;;) {
        int c = readByte(r);
        if (c < 0) {
            atEnd(r);
            return fail(r, Err_psSyntax);
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0)
                return true;
        } else if (c == '\\') {
            c = readByte(r);
            if (c < 0) {
                atEnd(r);
                return fail(r, Err_psSyntax);
            }
            switch (c) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case '\n':
            case '\r':
                // This continues the outer loop, past the put below, so the escaped line end adds
                // nothing to the string.
                continue;  // a line continuation
            // Another escaped byte is stored as it stands; an escaped parenthesis therefore leaves
            // the depth unchanged.
            default: break;
            }
        }
        if (!put(r, used, c))
            return false;
    }
}

// Regular characters from first on; the delimiter after them is kept for
// the next token.
bool readRegular(PsTokenReader* r, std::size_t* used, int first)
{
    int c = first;
    while (c >= 0 && !isDelimiter(c)) {
        if (!put(r, used, c))
            return false;
        c = readByte(r);
    }
    if (c >= 0)
        r->pushed = c;
    else
        atEnd(r);
    // The end of the data is a proper end for a regular token; it fails here only if the stream
    // reported an error.
    return r->error == Err_none;
}

// Copies the buffer into a token the caller owns. A nonempty name made of digits becomes an
// integer with its value.
PsToken* makeToken(PsTokenReader* r, std::int32_t kind, std::size_t used)
{
    auto* t = static_cast<PsToken*>(Heap_calloc(1, sizeof(PsToken)));
    char* text = static_cast<char*>(Heap_alloc(used + 1));
    if (t == nullptr || text == nullptr) {
        Heap_free(t);
        Heap_free(text);
        fail(r, Err_outOfMemory);
        return nullptr;
    }
    std::memcpy(text, r->buffer, used);
    text[used] = 0;
    t->kind = kind;
    t->text = text;
    t->length = static_cast<std::uint32_t>(used);
    if (kind == PsToken_name && used > 0) {
        std::uint64_t v = 0;
        bool digits = true;
        for (std::size_t i = 0; i < used && digits; ++i) {
            digits = text[i] >= '0' && text[i] <= '9';
            v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
            // Clamping at each step keeps the 64-bit sum from overflowing however long the digits
            // run: 4294967296 becomes 0xFFFFFFFF and stays there.
            if (v > 0xFFFFFFFFu)
                v = 0xFFFFFFFFu;
        }
        if (digits) {
            t->kind = PsToken_integer;
            t->value = static_cast<std::uint32_t>(v);
        }
    }
    return t;
}

PsToken* nextOp(PsTokenReader* r)
{
    return PsTokenReader_next(r);
}
ErrorNumber errorOp(PsTokenReader* r)
{
    return PsTokenReader_error(r);
}

constexpr PsTokenReaderOps k_ops = {nextOp, errorOp, PsTokenReader_free};

}  // namespace

ErrorNumber PsTokenReader_create(Stream* stream, PsTokenReader** out)
{
    *out = nullptr;
    // Both blocks are requested before the check, so one failure path frees whichever was
    // obtained.
    auto* r = static_cast<PsTokenReader*>(Heap_calloc(1, sizeof(PsTokenReader)));
    char* buffer = static_cast<char*>(Heap_alloc(64));
    if (r == nullptr || buffer == nullptr) {
        Heap_free(r);
        Heap_free(buffer);
        return Err_outOfMemory;
    }
    r->ops = &k_ops;
    r->stream = stream;
    r->buffer = buffer;
    r->capacity = 64;
    // The zeroed structure would otherwise look as if a NUL byte had been given back.
    r->pushed = -1;
    *out = r;
    return Err_none;
}

// A pending error blocks further tokens until PsTokenReader_error takes it. A token is gathered in
// the shared buffer and copied out at the end, so the next call can overwrite the buffer.
PsToken* PsTokenReader_next(PsTokenReader* r)
{
    if (r->error != Err_none)
        return nullptr;
    std::size_t used = 0;
    int c = skipSpace(r);
    if (c < 0) {
        atEnd(r);
        return nullptr;
    }
    std::int32_t kind = PsToken_name;
    bool ok = true;
    switch (c) {
    case '<': {
        int d = readByte(r);
        if (d == '<') {
            ok = put(r, &used, '<') && put(r, &used, '<');
        } else {
            // The byte after a single "<" is already part of the hexadecimal data, so readHex must
            // see it again.
            if (d >= 0)
                r->pushed = d;
            kind = PsToken_string;
            ok = readHex(r, &used);
        }
        break;
    }
    case '>': {
        int d = readByte(r);
        if (d != '>') {
            if (d < 0)
                atEnd(r);
            ok = fail(r, Err_psSyntax);
        } else {
            ok = put(r, &used, '>') && put(r, &used, '>');
        }
        break;
    }
    case '[':
    case ']':
    case '{':
    case '}':
        ok = put(r, &used, c);
        break;
    case '(':
        kind = PsToken_string;
        ok = readParenthesised(r, &used);
        break;
    case ')':
        ok = fail(r, Err_psSyntax);
        break;
    case '/': {
        kind = PsToken_literal;
        int d = readByte(r);
        // A "/" directly before a delimiter or the end of the data gives a literal with empty
        // text, and the delimiter is kept for the next token.
        ok = d < 0 || isDelimiter(d) ? (d >= 0 ? (r->pushed = d, true) : (atEnd(r), r->error == Err_none))
                                     : readRegular(r, &used, d);
        break;
    }
    default:
        ok = readRegular(r, &used, c);
        break;
    }
    if (!ok)
        return nullptr;
    // A literal made only of digits stays a literal name.
    PsToken* t = makeToken(r, kind == PsToken_name ? PsToken_name : -1, used);
    // The kind -1 passed above switches off the integer test in makeToken; the real kind is
    // restored here. So /65 stays a literal with the text "65", while a bare 65 is an integer.
    if (t != nullptr && kind != PsToken_name)
        t->kind = kind;
    return t;
}

ErrorNumber PsTokenReader_error(PsTokenReader* r)
{
    ErrorNumber e = r->error;
    r->error = Err_none;
    return e;
}

void PsTokenReader_free(PsTokenReader* r)
{
    if (r == nullptr)
        return;
    Heap_free(r->buffer);
    Heap_free(r);
}

void PsToken_free(PsToken* t)
{
    if (t == nullptr)
        return;
    Heap_free(t->text);
    Heap_free(t);
}

// Comparing the lengths first rejects prefixes and also handles strings that contain NUL bytes. A
// null token matches nothing.
bool PsToken_is(const PsToken* t, const char* text)
{
    std::size_t n = std::strlen(text);
    return t != nullptr && t->length == n && std::memcmp(t->text, text, n) == 0;
}
