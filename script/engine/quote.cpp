// String quoting and the print buffer.
#include "script/engine/quote.h"

#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"

#include <cstdarg>
#include <cstring>

namespace {

// Unit and escape letter pairs; a unit's letter follows its first occurrence.
const char16_t k_escapeMap[] = u"\bb\ff\nn\rr\tt\vv\"\"''\\\\";

// Steps over the pairs two at a time and compares only the first of each, so a plain b is not
// taken for the letter of backspace. Returns 0 when the unit has no short escape.
char escapeLetter(char16_t unit)
{
    for (std::size_t i = 0; k_escapeMap[i] != 0; i += 2) {
        if (k_escapeMap[i] == unit)
            return static_cast<char>(k_escapeMap[i + 1]);
    }
    return 0;
}

}  // namespace

// Adds bytes to the size rather than setting a new total. On failure base and size are unchanged,
// so the text already written stays usable.
bool JsPrintBuffer_grow(JsPrintBuffer* buffer, std::size_t bytes)
{
    void* grown = nullptr;
    std::uint64_t total = static_cast<std::uint64_t>(buffer->size) + bytes;
    if (total < UINT32_MAX) {
        grown = buffer->base == nullptr ? JsArena_allocateInline(buffer->pool, bytes)
                                        : JsArena_growInline(buffer->pool, buffer->base, buffer->size, bytes);
    }
    if (grown == nullptr) {
        Js_reportOutOfMemory(buffer->context);
        return false;
    }
    buffer->base = static_cast<char*>(grown);
    buffer->size = static_cast<std::uint32_t>(total);
    return true;
}

std::intptr_t JsPrintBuffer_put(JsPrintBuffer* buffer, const char* text, std::size_t length)
{
    // One byte more than the text, for the closing NUL. With size 8, offset 5 and length 10 the
    // need is 16, so the buffer grows by 8.
    std::uint64_t need = static_cast<std::uint64_t>(buffer->offset) + length + 1;
    if (need > buffer->size) {
        // The text may lie inside the buffer, which growing can move.
        std::intptr_t inside = -1;
        if (buffer->base != nullptr && text >= buffer->base && text < buffer->base + buffer->size)
            inside = text - buffer->base;
        if (need >= UINT32_MAX || !JsPrintBuffer_grow(buffer, static_cast<std::size_t>(need - buffer->size)))
            return -1;
        if (inside >= 0)
            text = buffer->base + inside;
    }
    std::uint32_t at = buffer->offset;
    // The source may overlap the place written to when it lies in this buffer, hence memmove.
    std::memmove(buffer->base + at, text, length);
    buffer->base[at + length] = 0;
    // The NUL is not counted, so the next put starts on top of it and the pieces join into one
    // string: "ab" then "c" are placed at 0 and 2.
    buffer->offset = at + static_cast<std::uint32_t>(length);
    return at;
}

// Formats into a separate block first, then appends that through JsPrintBuffer_put; the block is
// freed whether or not the append succeeded.
std::intptr_t JsPrintBuffer_printf(JsPrintBuffer* buffer, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ModuleTables* tables = buffer->context->runtime->moduleTables;
    char* text = JsPrintf_vsmprintf(tables, format, arguments);
    va_end(arguments);
    if (text == nullptr) {
        Js_reportOutOfMemory(buffer->context);
        return -1;
    }
    std::intptr_t at = JsPrintBuffer_put(buffer, text, std::strlen(text));
    Js_tablesFree(tables, text);
    return at;
}

char* JsQuote_quoteIntoBuffer(JsPrintBuffer* buffer, JsString* s, char16_t quote)
{
    // Kept as an offset because base may move with each growth.
    std::uint32_t start = buffer->offset;
    if (quote != 0 && JsPrintBuffer_printf(buffer, "%c", static_cast<int>(quote)) < 0)
        return nullptr;
    const char16_t* chars = JsString_chars(s);
    std::size_t length = JsString_length(s);
    char run[256];
    std::size_t i = 0;
    while (i < length) {
        std::size_t n = 0;
        // Collects units that need no escape, up to 256, so that they are appended in one go
        // rather than formatted singly.
        while (i < length && n < sizeof run) {
            char16_t c = chars[i];
            // Only the quote in use ends a run: inside double quotes an apostrophe is copied as it
            // is. A backslash is always escaped.
            if (c < 0x20 || c > 0x7E || c == quote || c == u'\\')
                break;
            run[n++] = static_cast<char>(c);
            ++i;
        }
        if (n > 0) {
            if (JsPrintBuffer_put(buffer, run, n) < 0)
                return nullptr;
            // Back to the top, where either the next run starts or the unit that stopped this one
            // is found with n at 0 and escaped below.
            continue;
        }
        char16_t c = chars[i++];
        char letter = escapeLetter(c);
        std::intptr_t at = letter != 0 ? JsPrintBuffer_printf(buffer, "\\%c", letter)
                           : c < 256   ? JsPrintBuffer_printf(buffer, "\\x%02X", static_cast<unsigned>(c))
                                       : JsPrintBuffer_printf(buffer, "\\u%04X", static_cast<unsigned>(c));
        if (at < 0)
            return nullptr;
    }
    if (quote != 0 && JsPrintBuffer_printf(buffer, "%c", static_cast<int>(quote)) < 0)
        return nullptr;
    // An empty string without quotes has written nothing, and base may still be null; putting no
    // text forces a buffer with a NUL to point at.
    if (buffer->offset == start && JsPrintBuffer_put(buffer, "", 0) < 0)
        return nullptr;
    return buffer->base + start;
}

JsString* JsQuote_quoteString(JsContext* cx, JsString* s, char16_t quote)
{
    // Marked before the buffer takes any memory, so the release below gives back all of its
    // growth.
    void* mark = JsArena_mark(&cx->tempPool);
    JsArena* markArena = JsArena_markArena(&cx->tempPool);
    JsPrintBuffer buffer{cx, &cx->tempPool, nullptr, 0, 0};
    char* text = JsQuote_quoteIntoBuffer(&buffer, s, quote);
    // strlen finds the whole text, since a NUL unit in s was written as \x00. The string is made
    // before the release because text lies in the pool.
    JsString* result = text != nullptr ? Js_newStringFromBytes(cx, text, std::strlen(text)) : nullptr;
    JsArena_releaseFrom(&cx->tempPool, markArena, mark);
    return result;
}

JsString* JsQuote_describeValue(JsContext* cx, std::intptr_t, JsValue v, JsString* fallback)
{
    if (fallback != nullptr)
        return fallback;
    if (cx->runtime->emptyString != nullptr)
        return cx->runtime->emptyString;
    // Reached only while the runtime has no empty string.
    return JsString_fromValue(cx, v);
}
