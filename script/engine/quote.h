// Quoting strings as script source text (escapes for everything that is not
// printable ASCII) in a print buffer grown in the context's temp pool.
#pragma once

#include "script/engine/runtime.h"

#include <cstdint>

struct JsString;

struct JsPrintBuffer {
    JsContext* context;
    ArenaPool* pool;
    char* base;            // null until the first growth
    std::uint32_t size;    // bytes obtained
    std::uint32_t offset;  // bytes used; a NUL follows
};

// A new string holding s quoted with quote (0 none, '"' or '\''); null on
// failure (out of memory reported). The temp pool is released in every case.
[[nodiscard]] JsString* JsQuote_quoteString(JsContext* cx, JsString* s, char16_t quote);
// The quoted text inside the buffer (from its offset on entry), or null.
char* JsQuote_quoteIntoBuffer(JsPrintBuffer* buffer, JsString* s, char16_t quote);
[[nodiscard]] bool JsPrintBuffer_grow(JsPrintBuffer* buffer, std::size_t bytes);
// Offset at which the text was placed, or -1.
std::intptr_t JsPrintBuffer_put(JsPrintBuffer* buffer, const char* text, std::size_t length);
std::intptr_t JsPrintBuffer_printf(JsPrintBuffer* buffer, const char* format, ...);
// The text that names a value in run-time errors: the fallback when given,
// else the empty string (the engine cannot decompile the expression).
JsString* JsQuote_describeValue(JsContext* cx, std::intptr_t stackIndex, JsValue v, JsString* fallback);
