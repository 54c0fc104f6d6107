// HTML character references: the 252 entities of HTML 4.01, numeric
// references, and the Windows-1252 reading of stray C1 control units. Shared
// by the HTML tokenizer and tree builder, the CSS tokenizer and the MIME parser.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the unit at p; a unit of 127-159 is first replaced in place by its
// Windows-1252 character (127 and the five undefined positions by U+FFFD).
// Returns the unit as it now stands. p must not be null.
inline char16_t Html_mapC1(char16_t* p);

// Replaces every recognised reference in text[0, length) in place and sets
// *newLength to the decoded length (never longer than length). Named
// references are case-sensitive; the 100 entities of code points up to 255
// are also recognised without ';' when no letter follows. Numeric references
// above U+FFFF become a surrogate pair; 0, surrogates and values above
// U+10FFFF become U+FFFD; 127-159 are read through the C1 map. Null text with
// length 0 is accepted.
void Entity_decodeInPlace(char16_t* text, std::size_t length, std::size_t* newLength);

// 1 when an entity recognised without ';' starts text[0, length): *codePoint
// and *nameLength are set (the name alone is replaced, what follows stays).
// Else 0 with both cleared.
int Entity_lookupPrefix(const char16_t* text, std::size_t length, std::uint32_t* codePoint, std::size_t* nameLength);

// Code point of the entity named exactly text[0, length), or 0 when none.
std::uint32_t Entity_lookupExact(const char16_t* text, std::size_t length);

// Table facts, for tests: entities, those recognised without ';', C1 entries.
std::size_t Entity_tableSize();
std::size_t Entity_legacyCount();

// ---- inline ----

extern const char16_t Entity_c1Map[33];

inline char16_t Html_mapC1(char16_t* p)
{
    char16_t u = *p;
    if (static_cast<unsigned>(u - 127) < 33u) {
        u = Entity_c1Map[u - 127];
        *p = u;
    }
    return u;
}
