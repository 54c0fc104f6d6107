// The script engine's own printf: 8-bit output through an output function,
// into a caller's buffer or a growing buffer in engine memory.
//
// Conversions: d i o u x X c s e E f g n p %%, flags - + space 0, width and
// precision (also "*"), sizes h, l, ll and L, and positional arguments
// ("%2$s"). "%hs" takes a UTF-16 text (const char16_t*) and writes each unit
// as one byte. "l" reads a C long (64 bits here), "ll" and "L" a long long;
// "%p" prints a pointer in hexadecimal without a prefix. Any other letter
// prints "%" and the letter.
#pragma once

#include <cstdarg>
#include <cstddef>

struct ModuleTables;

struct JsPrintfState;
// Writes length bytes of text; 0, or negative on failure.
using JsPrintfStuff = int (*)(JsPrintfState* state, const char* text, std::size_t length);

struct JsPrintfState {
    JsPrintfStuff stuff;
    char* base;
    char* cur;
    std::size_t maxlen;   // buffer size
    std::size_t total;    // bytes given to stuff so far ("%n")
    ModuleTables* tables; // engine memory of a growing buffer
};

// Formats into buffer (size bytes). Size 0 writes nothing and gives 0. A cut
// text ends in NUL in the last byte. Returns the bytes written before the NUL,
// or -1 when the format was rejected (what was written is NUL-terminated).
int JsPrintf_snprintf(char* buffer, std::size_t size, const char* format, ...);
int JsPrintf_vsnprintf(char* buffer, std::size_t size, const char* format, va_list arguments);
// A new NUL-terminated text in the engine memory of tables (the caller frees
// it with Js_tablesFree), or null when memory runs out or the format is
// rejected.
[[nodiscard]] char* JsPrintf_smprintf(ModuleTables* tables, const char* format, ...);
[[nodiscard]] char* JsPrintf_vsmprintf(ModuleTables* tables, const char* format, va_list arguments);
// The core: the output function's result for the final NUL (0), or negative
// as soon as an output fails or the format is rejected.
int JsPrintf_format(JsPrintfState* state, const char* format, va_list arguments);
