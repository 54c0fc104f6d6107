// The engine's printf-style formatter producing 8-bit text: into a buffer,
// counting only, to a file, or to the debug output. Every module formats text
// through it.
//
// Conversions: %d %i %u %o %x %X %p %c %s %e %E %f %g %G %n %% as in C, with
// these differences:
//   %C   a UTF-16 unit (passed as int): one byte when below 256, else '?'.
//   %S   a UTF-16 string (const char16_t*), read code point by code point; each
//        code point up to 255 becomes that byte, every other one '?'. The
//        precision counts code points.
//   %s, %S  a null argument prints "(NULL)".
//   %p   lower-case hex digits of the address, no prefix.
//   %g   default precision 11 (0 counts as 1); trailing zeros always
//        removed; exponent form when the decimal exponent X of the first digit
//        is below -4 or exceeds the count of significant digits left by more
//        than 4 (100000 prints "100000", 1000000 prints "1e+6", 0.00001 prints
//        "1e-5"); %g exponents have no leading zeros. '#' keeps (or adds) the
//        point.
//   floats  precision is capped at 78; digits are exact, rounded half up
//        (%.0f of 2.5 is "3"); negatives above -2.220446049250313e-16 print as
//        an unsigned zero; infinities print "inf", NaN "nan" (upper case for
//        %E and %G).
//   integers  '0' pads even with a precision; '-' with '0' pads with zeros on
//        the right ("%-05d" of 42 is "42000"); a precision of 0 still prints
//        the digit 0. Length letters: 'h' reads a 16-bit value; 'l', 'q', 'll'
//        and 'z' read a 64-bit value (long, long long, size_t on this
//        platform); no length reads an int.
//   flags may contain a brace group "{...}", which is skipped.
//   %<letter> for a letter registered with Format_registerConversion calls its
//        function with the next pointer-sized argument and prints the returned
//        text like %s; any other unknown letter prints '%' and the letter and
//        takes no argument.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Formats into buffer: at most size - 1 bytes and always a terminating 0.
// Returns the number of bytes written, or size when the text did not fit (the
// text is cut there). size 0 returns 0 and writes nothing. With a null buffer
// (and size not 0) nothing is written and the result is the length of the
// whole text (counting mode). Results beyond INT_MAX are returned as INT_MAX.
int Format_vsnprintf(char* buffer, std::size_t size, const char* format, va_list arguments);
int Format_snprintf(char* buffer, std::size_t size, const char* format, ...);

// Formats into a 1024-byte work buffer and writes it to file with fwrite. A
// text of 1008 characters or more arrives as its first 1008 characters and
// "** truncated **". A null file, stdout and stderr go to the debug output
// instead. Returns the count of Format_vsnprintf over the work buffer.
int Format_vfprintf(std::FILE* file, const char* format, va_list arguments);
int Format_fprintf(std::FILE* file, const char* format, ...);

// The same to the debug output. The debug output is discarded unless the
// environment variable NIMBO_DEBUG_LOG names a file; each text is then
// appended to that file (created with mode 0600).
int Format_vprintf(const char* format, va_list arguments);
int Format_printf(const char* format, ...);

// Function of a registered conversion letter: receives the letter's
// pointer-sized argument and returns a new 8-bit string from Heap_alloc (or
// null, printed as "(NULL)"); the formatter prints and frees it.
using FormatConversionFn = char* (*)(const void* argument);

// Adds a conversion letter to the process-wide table. Letters are
// case-sensitive and are consulted only for letters the formatter does not
// know itself. Returns 1, or 0 when the letter is already registered, the
// function is null, or memory fails (the table is then unchanged).
int Format_registerConversion(char letter, FormatConversionFn function);
// Removes the entry with this letter and this function (both must match); an
// unknown pair is ignored. Removing the last entry frees the table.
void Format_unregisterConversion(char letter, FormatConversionFn function);

// Other name of Format_unregisterConversion.
inline void Format_removeConversion(char letter, FormatConversionFn function)
{
    Format_unregisterConversion(letter, function);
}
