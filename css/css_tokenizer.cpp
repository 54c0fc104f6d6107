// CSS tokenizer: token selection, the scanners, comments and escapes, and the
// stream windows decoded to UTF-16 one at a time.
#include "css/css_tokenizer.h"

#include <cstring>
#include <iterator>

#include "runtime/charset_detect.h"
#include "net/vfs.h"
#include "platform/heap.h"

namespace {

constexpr std::size_t kWindowBytes = 2048;
// Token texts are counted in 32 bits; a longer text is refused as if memory
// had run out rather than wrapping.
constexpr std::size_t kMaxTextUnits = 0x7FFFFFF0u;

struct Literal {
    const char* text;
    std::uint32_t code;
};

// Tried in this order; "@font-face" is the longest literal (10 characters).
constexpr Literal kSymbols[] = {
    {"<!--", CssTok_cdo},         {"-->", CssTok_cdc},           {"~=", CssTok_includes},
    {"|=", CssTok_dashMatch},     {"@import", CssTok_importSym}, {"@page", CssTok_pageSym},
    {"@media", CssTok_mediaSym},  {"@charset", CssTok_charsetSym}, {"@font-face", CssTok_fontFaceSym},
};

// A unit counts only as the whole name written directly after its number.
constexpr Literal kUnits[] = {
    {"em", CssTok_ems},        {"ex", CssTok_exs},        {"px", CssTok_lengthPx},   {"cm", CssTok_lengthCm},
    {"mm", CssTok_lengthMm},   {"in", CssTok_lengthIn},   {"pt", CssTok_lengthPt},   {"pc", CssTok_lengthPc},
    {"deg", CssTok_angleDeg},  {"rad", CssTok_angleRad},  {"grad", CssTok_angleGrad}, {"ms", CssTok_timeMs},
    {"s", CssTok_timeS},       {"hz", CssTok_freqHz},     {"khz", CssTok_freqKhz},
};

constexpr std::uint16_t kFractionWeights[4] = {6554, 655, 66, 7};

inline bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
inline bool isHexDigit(char16_t c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
inline bool isWide(char16_t c) { return c >= 0x80 && c != 0xFEFF; }
inline bool isWhitespace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == 0xFEFF;
}
inline bool isNameChar(char16_t c) { return isLetter(c) || isDigit(c) || c == u'_' || c == u'-' || isWide(c); }
inline char16_t lowerUnit(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

void setError(CssTokenizer* t, ErrorNumber error)
{
    if (t->error == 0)
        t->error = error;
}

// ---------------------------------------------------------------------------
// Stream windows

void chooseDecoder(CssTokenizer* t, const std::uint8_t* bytes, std::size_t length)
{
    int id = Charset_latin1;
    VfsAnswer answer{};
    if (Vfs_control(t->stream, VfsControl_charset, &answer) == 0 && answer.text != nullptr && answer.text[0] != 0) {
        if (Charset_idFromName(answer.text, &id) != 0)
            id = Charset_latin1;
    } else if (length > 0) {
        // Undeclared: the character-set detector judges the first window
        // (UTF-8 or UTF-16 when it finds them, else ISO-8859-1).
        CharsetDetector* detector = nullptr;
        if (CharsetDetector_create(t->engine, &detector) != 0) {
            setError(t, Err_outOfMemory);
            return;
        }
        CharsetDetector_feed(detector, bytes, length);
        id = CharsetDetector_verdict(detector, Charset_latin1);
        CharsetDetector_destroy(detector);
    }
    t->decoderState = 0;
    t->decoder = Charset_findConverter(id, Charset_utf16, &t->decoderState, nullptr);
    if (t->decoder == nullptr)
        t->decoder = Charset_decoderForId(id);
    if (t->decoder == nullptr)
        t->decoder = Charset_latin1ToUtf16;
    t->decoderState = 0;
}

void endInput(CssTokenizer* t)
{
    t->atEnd = 1;
    Heap_free(t->buffer);
    t->buffer = nullptr;
    t->cursor = t->end = nullptr;
}

// Replaces the held chunk with the next decoded window. False at the end of
// input (the error, if any, is set).
bool refill(CssTokenizer* t)
{
    if (t->atEnd || t->error != 0 || !t->streamMode) {
        t->atEnd = 1;
        return false;
    }
    if (t->buffer != nullptr) {
        // Texts must not point into the chunk once it is gone.
        if (t->text.capacity == 0 && t->text.length > 0 && CssText_materialise(&t->text) != 0) {
            setError(t, Err_outOfMemory);
            endInput(t);
            return false;
        }
        if (t->beforeRefill != nullptr)
            t->beforeRefill(t->refillOwner);
        Heap_free(t->buffer);
        t->buffer = nullptr;
        t->cursor = t->end = nullptr;
    }
    for (;;) {
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ErrorNumber error = Vfs_read(t->stream, kWindowBytes, &window, &length);
        if (error != 0) {
            setError(t, error);
            endInput(t);
            return false;
        }
        if (length == 0) {
            (void)Vfs_consume(t->stream, 0);
            endInput(t);  // a character cut by the end of the stream is dropped
            return false;
        }
        // The carried bytes of a cut character go in front of the window.
        std::size_t total = t->carryCount + length;
        auto* bytes = static_cast<std::uint8_t*>(Heap_alloc(total));
        auto* out = static_cast<char16_t*>(Heap_alloc((total + 1) * 2));
        if (bytes == nullptr || out == nullptr) {
            Heap_free(bytes);
            Heap_free(out);
            (void)Vfs_consume(t->stream, 0);
            setError(t, Err_outOfMemory);
            endInput(t);
            return false;
        }
        std::memcpy(bytes, t->carry, t->carryCount);
        std::memcpy(bytes + t->carryCount, window, length);
        error = Vfs_consume(t->stream, length);
        if (t->decoder == nullptr)
            chooseDecoder(t, bytes, total);
        if (t->decoder == nullptr) {  // the detector could not be made
            Heap_free(bytes);
            Heap_free(out);
            endInput(t);
            return false;
        }
        std::size_t consumed = 0;
        std::size_t produced = 0;
        ErrorNumber result = error != 0 ? error
                                        : t->decoder(bytes, total, out, total * 2 + 2, &consumed, &produced,
                                                     &t->decoderState, t->engine);
        if (result == Err_charsetIncomplete)
            result = 0;
        if (result == 0 && total - consumed > sizeof t->carry)
            result = Err_charsetIncomplete;  // no character is that long: the converter is stuck
        if (result != 0) {
            Heap_free(bytes);
            Heap_free(out);
            setError(t, result);
            endInput(t);
            return false;
        }
        t->carryCount = static_cast<std::uint32_t>(total - consumed);
        std::memcpy(t->carry, bytes + consumed, t->carryCount);
        Heap_free(bytes);
        std::size_t units = produced / 2;
        if (units > 0 && t->decodeEntities != nullptr)
            units = t->decodeEntities(out, units);
        if (units == 0) {
            Heap_free(out);
            continue;
        }
        t->buffer = out;
        t->cursor = out;
        t->end = out + units;
        return true;
    }
}

std::size_t available(const CssTokenizer* t)
{
    return t->pushbackCount + static_cast<std::size_t>(t->end - t->cursor);
}

// Makes at least n (at most the pushback size) characters readable unless
// the input ends first. Characters left in a chunk move to the pushback so
// that the next chunk can replace it.
void ensure(CssTokenizer* t, std::size_t n)
{
    while (available(t) < n && !t->atEnd && t->error == 0) {
        if (!t->streamMode) {
            t->atEnd = 1;
            return;
        }
        while (t->cursor < t->end)
            t->pushback[t->pushbackCount++] = *t->cursor++;
        if (!refill(t))
            return;
    }
}

// The character i places ahead, 0 past the end.
char16_t peekAt(CssTokenizer* t, std::size_t i)
{
    if (available(t) <= i)
        ensure(t, i + 1);
    if (i < t->pushbackCount)
        return t->pushback[i];
    i -= t->pushbackCount;
    return t->cursor + i < t->end ? t->cursor[i] : 0;
}

bool atEnd(CssTokenizer* t) { return available(t) == 0 && (ensure(t, 1), available(t) == 0); }

// Appends a consumed character to the token text: the slice grows while the
// characters are contiguous in the held text, otherwise the text is copied.
void appendCaptured(CssTokenizer* t, char16_t c, const char16_t* position)
{
    CssText* text = &t->text;
    if (text->capacity == 0 && position != nullptr) {
        if (text->length == 0) {
            text->data = const_cast<char16_t*>(position);
            text->length = 1;
            return;
        }
        if (text->data + text->length == position && text->length < kMaxTextUnits) {
            ++text->length;
            return;
        }
    }
    if (CssText_appendChar(text, c) != 0)
        setError(t, Err_outOfMemory);
}

void advance(CssTokenizer* t, bool append)
{
    char16_t c;
    const char16_t* position = nullptr;
    if (t->pushbackCount > 0) {
        c = t->pushback[0];
        --t->pushbackCount;
        std::memmove(t->pushback, t->pushback + 1, t->pushbackCount * sizeof(char16_t));
    } else {
        if (t->cursor >= t->end && (!t->streamMode || !refill(t)))
            return;
        position = t->cursor;
        c = *t->cursor++;
    }
    if (append && t->capture)
        appendCaptured(t, c, position);
}

void advanceN(CssTokenizer* t, std::size_t n, bool append)
{
    for (std::size_t i = 0; i < n; ++i)
        advance(t, append);
}

bool matchLiteral(CssTokenizer* t, const char* literal)
{
    std::size_t n = std::strlen(literal);
    ensure(t, n);
    for (std::size_t i = 0; i < n; ++i)
        if (lowerUnit(peekAt(t, i)) != static_cast<unsigned char>(literal[i]))
            return false;
    return true;
}

bool skipWhitespace(CssTokenizer* t, bool append)
{
    bool skipped = false;
    while (!atEnd(t) && isWhitespace(peekAt(t, 0))) {
        advance(t, append);
        skipped = true;
    }
    return skipped;
}

void skipComments(CssTokenizer* t)
{
    while (matchLiteral(t, "/*")) {
        advanceN(t, 2, false);
        while (!atEnd(t)) {
            char16_t c = peekAt(t, 0);
            advance(t, false);
            if (c == u'*' && peekAt(t, 0) == u'/') {
                advance(t, false);
                break;
            }
        }
    }
}

void clearText(CssTokenizer* t)
{
    CssText_free(&t->text);
}

// ---------------------------------------------------------------------------
// Scanners. Each consumes what it reads; a failed scan leaves its characters
// consumed and the token text empty.

bool isEscape(CssTokenizer* t) { return peekAt(t, 0) == u'\\' && peekAt(t, 1) >= 0x20; }

void takeEscape(CssTokenizer* t)
{
    advance(t, false);  // the backslash
    advance(t, true);   // the character itself, taken literally
}

bool isNameStart(CssTokenizer* t, bool digitStarts)
{
    char16_t c = peekAt(t, 0);
    return isLetter(c) || c == u'_' || isWide(c) || (digitStarts && isDigit(c)) || isEscape(t);
}

// Name characters (after the first) into the token text.
void scanNameRest(CssTokenizer* t)
{
    for (;;) {
        if (isEscape(t)) {
            takeEscape(t);
            continue;
        }
        char16_t c = peekAt(t, 0);
        if (c == 0 && atEnd(t))
            return;
        if (!isNameChar(c))
            return;
        advance(t, true);
    }
}

// A name: false when the next character cannot start one.
bool scanName(CssTokenizer* t, bool digitStarts)
{
    if (!isNameStart(t, digitStarts))
        return false;
    t->capture = 1;
    if (isEscape(t))
        takeEscape(t);
    else
        advance(t, true);
    scanNameRest(t);
    return t->error == 0;
}

// One or more name characters (after "#", or a hex colour's digits).
bool scanNameChars(CssTokenizer* t)
{
    if (!isEscape(t) && !isNameChar(peekAt(t, 0)))
        return false;
    t->capture = 1;
    scanNameRest(t);
    return t->error == 0;
}

bool scanString(CssTokenizer* t)
{
    char16_t quote = peekAt(t, 0);
    advance(t, false);
    t->capture = 1;
    clearText(t);
    for (;;) {
        if (atEnd(t))
            break;
        char16_t c = peekAt(t, 0);
        if (c == quote) {
            advance(t, false);
            if (t->text.capacity == 0 && t->text.length == 0)
                t->text.data = nullptr;
            return t->error == 0;
        }
        if (c == u'\\') {
            char16_t next = peekAt(t, 1);
            if (next == u'\n' || next == u'\f') {
                advanceN(t, 2, false);
                continue;
            }
            if (next == u'\r') {
                advanceN(t, 2, false);
                if (peekAt(t, 0) == u'\n')
                    advance(t, false);
                continue;
            }
            if (next >= 0x20) {
                takeEscape(t);
                continue;
            }
            break;  // a backslash before a control character ends the string
        }
        if (c == u'\t' || c >= 0x20) {
            advance(t, true);
            continue;
        }
        break;  // a line break or other control character: no string
    }
    clearText(t);
    return false;
}

bool takesInAddress(char16_t c, char16_t stop)
{
    if (c == stop)
        return false;
    return c == u'!' || c == u'#' || c == u'$' || c == u'%' || c == u'&' || c >= u'*';
}

bool scanUnquotedAddress(CssTokenizer* t, char16_t stop)
{
    t->capture = 1;
    bool took = false;
    for (;;) {
        if (atEnd(t))
            break;
        if (isEscape(t)) {
            takeEscape(t);
            took = true;
            continue;
        }
        if (!takesInAddress(peekAt(t, 0), stop))
            break;
        advance(t, true);
        took = true;
    }
    return took && t->error == 0;
}

// "url(" already matched.
bool scanAddress(CssTokenizer* t)
{
    advanceN(t, 4, false);
    skipWhitespace(t, false);
    char16_t c = peekAt(t, 0);
    if (c == u'"' || c == u'\'') {
        (void)scanString(t);
    } else if (!scanUnquotedAddress(t, 0)) {
        clearText(t);
    }
    t->capture = 0;
    skipWhitespace(t, false);
    if (peekAt(t, 0) == u')') {
        advance(t, false);
        return t->error == 0;
    }
    // Whatever else stands in the brackets is skipped.
    while (!atEnd(t)) {
        c = peekAt(t, 0);
        advance(t, false);
        if (c == u')' || c == u';' || c == u'}')
            return t->error == 0;
    }
    clearText(t);
    return false;
}

// Digits with an optional fraction into integer and fraction. A point
// without a digit after it fails the scan.
bool scanNumber(CssTokenizer* t)
{
    t->integer = 0;
    t->fraction = 0;
    bool digits = false;
    while (isDigit(peekAt(t, 0))) {
        t->integer = t->integer * 10u + static_cast<std::uint32_t>(peekAt(t, 0) - u'0');
        advance(t, false);
        digits = true;
    }
    if (peekAt(t, 0) == u'.') {
        if (!isDigit(peekAt(t, 1)))
            return false;
        advance(t, false);
        int place = 0;
        while (isDigit(peekAt(t, 0))) {
            if (place < 4)
                t->fraction += kFractionWeights[place] * static_cast<std::uint32_t>(peekAt(t, 0) - u'0');
            ++place;
            advance(t, false);
        }
        digits = true;
    }
    return digits;
}

// The token after a number: its unit, a DIMENSION with the unknown unit's
// name, or a plain NUMBER. The unit must follow the number directly and be
// the whole name, so "0 solid" stays a number and a keyword.
std::uint32_t numberToken(CssTokenizer* t)
{
    if (peekAt(t, 0) == u'%') {
        advance(t, false);
        return CssTok_percentage;
    }
    if (!scanName(t, false))
        return t->error != 0 ? CssTok_end : CssTok_number;
    for (const Literal& unit : kUnits) {
        std::size_t n = std::strlen(unit.text);
        if (n != t->text.length)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = lowerUnit(t->text.data[i]) == static_cast<unsigned char>(unit.text[i]);
        if (same) {
            clearText(t);
            return unit.code;
        }
    }
    return CssTok_dimension;
}

// Single character token: the first character of a failed attempt when
// something was consumed (one further character then goes too), or the next
// character.
std::uint32_t singleCharacter(CssTokenizer* t, char16_t first, bool consumedFirst)
{
    clearText(t);
    t->capture = 0;
    if (!consumedFirst) {
        first = peekAt(t, 0);
        if (atEnd(t))
            return CssTok_end;
    }
    advance(t, false);
    // A NUL in the text must not read as the end of input.
    return first == 0 ? 0xFFFD : first;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

void CssText_init(CssText* text) { *text = CssText{nullptr, 0, 0}; }

void CssText_free(CssText* text)
{
    if (text->capacity > 0)
        Heap_free(text->data);
    CssText_init(text);
}

ErrorNumber CssText_reserve(CssText* text, std::size_t size)
{
    std::size_t want = size < 16 ? 16 : size;
    if (want < text->length)
        want = text->length;
    if (text->capacity >= want && text->capacity > 0)
        return 0;
    if (want > kMaxTextUnits)
        return Err_outOfMemory;
    char16_t* data;
    if (text->capacity > 0) {
        data = static_cast<char16_t*>(Heap_realloc(text->data, want * sizeof(char16_t)));
    } else {
        data = static_cast<char16_t*>(Heap_alloc(want * sizeof(char16_t)));
        if (data != nullptr && text->length > 0)
            std::memcpy(data, text->data, text->length * sizeof(char16_t));
    }
    if (data == nullptr)
        return Err_outOfMemory;
    text->data = data;
    text->capacity = static_cast<std::uint32_t>(want);
    return 0;
}

ErrorNumber CssText_appendChar(CssText* text, char16_t c)
{
    if (text->capacity == 0 || text->length + 1 >= text->capacity) {
        std::size_t want = text->capacity == 0 ? text->length + 16 : std::size_t{text->capacity} * 2;
        ERR_TRY(CssText_reserve(text, want));
    }
    text->data[text->length++] = c;
    text->data[text->length] = 0;
    return 0;
}

ErrorNumber CssText_appendText(CssText* text, const char16_t* source, std::size_t length)
{
    if (length == 0)
        return 0;
    std::size_t need = std::size_t{text->length} + length + 1;
    if (need > kMaxTextUnits)
        return Err_outOfMemory;
    if (text->capacity < need) {
        std::size_t want = text->capacity * std::size_t{2};
        ERR_TRY(CssText_reserve(text, want > need ? want : need));
    }
    std::memmove(text->data + text->length, source, length * sizeof(char16_t));
    text->length += static_cast<std::uint32_t>(length);
    text->data[text->length] = 0;
    return 0;
}

ErrorNumber CssText_materialise(CssText* text)
{
    if (text->capacity > 0)
        return 0;
    std::size_t size = std::size_t{text->length} + 16;
    auto* data = static_cast<char16_t*>(Heap_alloc(size * sizeof(char16_t)));
    if (data == nullptr)
        return Err_outOfMemory;
    if (text->length > 0)
        std::memcpy(data, text->data, text->length * sizeof(char16_t));
    data[text->length] = 0;
    text->data = data;
    text->capacity = static_cast<std::uint32_t>(size);
    return 0;
}

// ---------------------------------------------------------------------------
// Set-up

ErrorNumber CssTokenizer_initText(CssTokenizer* tokenizer, EngineContext* engine, const char16_t* text,
                                  std::size_t length, int selectorMode, CssEntityDecoder decodeEntities)
{
    std::memset(tokenizer, 0, sizeof *tokenizer);
    tokenizer->selectorMode = selectorMode != 0;
    tokenizer->engine = engine;
    tokenizer->decodeEntities = decodeEntities;
    if (text == nullptr)
        length = 0;
    if (length + 1 > kMaxTextUnits) {
        tokenizer->error = Err_outOfMemory;
        return Err_outOfMemory;
    }
    tokenizer->buffer = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    if (tokenizer->buffer == nullptr) {
        tokenizer->error = Err_outOfMemory;
        return Err_outOfMemory;
    }
    if (length > 0)
        std::memcpy(tokenizer->buffer, text, length * sizeof(char16_t));
    if (decodeEntities != nullptr && length > 0)
        length = decodeEntities(tokenizer->buffer, length);
    tokenizer->buffer[length] = 0;
    tokenizer->cursor = tokenizer->buffer;
    tokenizer->end = tokenizer->buffer + length;
    Css_nextToken(tokenizer, 0);
    return tokenizer->error;
}

void CssTokenizer_initStream(CssTokenizer* tokenizer, EngineContext* engine, VfsHandle* stream, int selectorMode,
                             CssEntityDecoder decodeEntities)
{
    std::memset(tokenizer, 0, sizeof *tokenizer);
    tokenizer->selectorMode = selectorMode != 0;
    tokenizer->engine = engine;
    tokenizer->streamMode = 1;
    tokenizer->stream = stream;
    tokenizer->decodeEntities = decodeEntities;
    Css_nextToken(tokenizer, 0);
}

void CssTokenizer_final(CssTokenizer* tokenizer)
{
    if (tokenizer == nullptr)
        return;
    CssText_free(&tokenizer->text);
    Heap_free(tokenizer->buffer);
    tokenizer->buffer = nullptr;
    tokenizer->cursor = tokenizer->end = nullptr;
}

// ---------------------------------------------------------------------------
// Tokens

namespace {

// Steps after comments and whitespace: the longer tokens in their order of
// precedence; a scanner that fails leaves what it read consumed and the next
// step looks at what follows.
std::uint32_t selectToken(CssTokenizer* t)
{
    // 3. An address.
    if (matchLiteral(t, "url(")) {
        if (scanAddress(t))
            return CssTok_uri;
        if (atEnd(t))
            return CssTok_end;
    }
    // 4. The unquoted address after @import.
    if (t->importMode) {
        if (scanUnquotedAddress(t, u';'))
            return CssTok_rawUrl;
        clearText(t);
    }
    char16_t c = peekAt(t, 0);
    // 5. Names and functions.
    if (isLetter(c) || isWide(c) || (t->selectorMode && isDigit(c))) {
        if (matchLiteral(t, "rgb(")) {
            advanceN(t, 4, false);
            return CssTok_rgbFunction;
        }
        if (!scanName(t, t->selectorMode != 0)) {
            clearText(t);
            advance(t, false);
            return CssTok_end;
        }
        if (peekAt(t, 0) == u'(') {
            advance(t, false);
            return CssTok_function;
        }
        return CssTok_ident;
    }
    // 6. The digits of a colour written without "#".
    if (t->hexColourMode && isHexDigit(c)) {
        if (scanNameChars(t))
            return CssTok_hash;
        clearText(t);
        c = peekAt(t, 0);
    }
    // 7. Numbers and their units.
    if (!t->selectorMode && (isDigit(c) || c == u'.')) {
        bool hadDigits = isDigit(c);
        if (scanNumber(t))
            return numberToken(t);
        if (hadDigits)
            return singleCharacter(t, c, true);
    }
    // 8. Symbols.
    if (c == u'<' || c == u'@' || c == u'|' || c == u'~' || c == u'-') {
        for (const Literal& symbol : kSymbols) {
            if (matchLiteral(t, symbol.text)) {
                advanceN(t, std::strlen(symbol.text), false);
                return symbol.code;
            }
        }
    }
    // 9. "!important", with whitespace allowed after the "!".
    if (c == u'!') {
        advance(t, false);
        skipWhitespace(t, false);
        if (matchLiteral(t, "important")) {
            advanceN(t, 9, false);
            return CssTok_importantSym;
        }
        return singleCharacter(t, c, true);
    }
    // 10. Strings.
    if (c == u'"' || c == u'\'') {
        if (scanString(t))
            return CssTok_string;
        return singleCharacter(t, c, true);
    }
    // 11. "#" and a name.
    if (c == u'#') {
        t->capture = 1;
        advance(t, true);
        if (scanNameChars(t))
            return CssTok_hash;
        return singleCharacter(t, c, true);
    }
    // 12. Any other character stands for itself.
    return singleCharacter(t, c, false);
}

}  // namespace

int Css_nextToken(CssTokenizer* t, int skipWhitespaceFlag)
{
    for (;;) {
        // 1. A fresh token.
        clearText(t);
        t->capture = 0;
        t->integer = 0;
        t->fraction = 0;
        t->token = CssTok_end;
        if (t->error != 0 || atEnd(t))
            return 0;
        // 2. Comments, then whitespace.
        skipComments(t);
        if (atEnd(t))
            return 0;
        if (!isWhitespace(peekAt(t, 0)))
            break;
        t->capture = skipWhitespaceFlag ? 0 : 1;
        skipWhitespace(t, true);
        if (skipWhitespaceFlag)
            continue;
        t->capture = 0;
        if (t->error != 0) {
            clearText(t);
            return 0;
        }
        t->token = CssTok_whitespace;
        return 1;
    }
    std::uint32_t token = selectToken(t);
    t->capture = 0;
    if (t->error != 0) {
        clearText(t);
        t->token = CssTok_end;
        return 0;
    }
    t->token = token;
    if (token < CssTok_string) {
        clearText(t);
        return 0;
    }
    // Owned texts are handed out NUL-terminated.
    return 1;
}

const char* Css_tokenName(std::uint32_t token)
{
    static constexpr const char* kNames[] = {
        "STRING",     "IDENT",     "HASH",      "URI",       "RAW_URL",   "FUNCTION",     "DIMENSION",
        "NUMBER",     "EMS",       "EXS",       "PERCENTAGE", "LENGTH_PX", "LENGTH_CM",   "LENGTH_MM",
        "LENGTH_IN",  "LENGTH_PT", "LENGTH_PC", "ANGLE_DEG", "ANGLE_RAD", "ANGLE_GRAD",   "TIME_MS",
        "TIME_S",     "FREQ_HZ",   "FREQ_KHZ",  "RGB_FUNCTION", "CDO",    "CDC",          "INCLUDES",
        "DASHMATCH",  "IMPORT_SYM", "PAGE_SYM", "MEDIA_SYM", "FONT_FACE_SYM", "CHARSET_SYM", "S",
        "IMPORTANT_SYM",
    };
    static_assert(std::size(kNames) == CssTok_importantSym - CssTok_string + 1);
    if (token < CssTok_string || token > CssTok_importantSym)
        return nullptr;
    return kNames[token - CssTok_string];
}

// ---------------------------------------------------------------------------
// Reading primitives

int CssTokenizer_atEnd(CssTokenizer* tokenizer) { return atEnd(tokenizer) ? 1 : 0; }

char16_t CssTokenizer_peek(CssTokenizer* tokenizer) { return peekAt(tokenizer, 0); }

void CssTokenizer_advance(CssTokenizer* tokenizer, int append) { advance(tokenizer, append != 0); }

int CssTokenizer_matchLiteral(CssTokenizer* tokenizer, const char* literal)
{
    if (std::strlen(literal) > CssTokenizer_pushbackSize)
        return 0;
    return matchLiteral(tokenizer, literal) ? 1 : 0;
}

int CssTokenizer_skipWhitespace(CssTokenizer* tokenizer) { return skipWhitespace(tokenizer, false) ? 1 : 0; }

void CssTokenizer_dropCapture(CssTokenizer* tokenizer)
{
    tokenizer->capture = 0;
    CssText_free(&tokenizer->text);
}
