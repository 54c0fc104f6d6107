// 8-bit strings (Str): NUL-terminated byte strings for protocol text, names and
// format strings. Bytes above 127 are read as Latin-1 by the case-insensitive
// functions. Stateless; new strings come from Heap_alloc and go to Heap_free.
#pragma once

#include <cstddef>

// Case-insensitive comparison of at most n bytes: A-Z and the Latin-1 letters
// fold by the engine's case mapping (the one UStr uses). Returns the difference
// of the first pair of bytes that differ after lower-case mapping, taken after
// mapping; 0 when equal or n = 0. -1 when either is null.
int Str_compareNoCaseN(const char* a, const char* b, std::size_t n);

// New copy of s8; null for null or out of memory.
char* Str_dup(const char* s8);
// New copy of at most n bytes, stopping early at a terminator; always
// terminated. Null for null or out of memory.
char* Str_dupN(const char* s8, std::size_t n);
