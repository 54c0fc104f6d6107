// Colour names and colour texts: the 167 named colours, the strict CSS
// hexadecimal rule and the lenient legacy rule of HTML attributes. Pure
// functions over UTF-16 text, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/document/property.h"

constexpr int ColourName_count = 167;

// A named colour (ASCII case ignored) into *colour: 1 found, 0 not (colour
// untouched). Texts not starting with an ASCII letter answer 0 at once.
int Colour_lookupName(const char16_t* text, std::size_t length, Colour* colour);
// The CSS rule: a named colour, or an optional "#" and exactly three or six
// hex digits. 1 with *colour filled (alpha 255), 0 for no colour.
int Colour_parseCss(const char16_t* text, std::size_t length, Colour* colour);
// The HTML rule: a named colour, else the legacy hexadecimal reading that
// accepts any text (non-hex characters count as 0, short texts are black).
// Always fills *colour, alpha 255.
void Colour_parseHtml(const char16_t* text, std::size_t length, Colour* colour);
// Value 0 to 15 of the low 8 bits of a code unit read as a hex digit; 0 for
// anything that is not one.
int Colour_hexDigit(char16_t c);
// first digit x 16 + second.
int Colour_hexByte(const char16_t* pair);
// 1 for "0" to "9", else 0.
int Colour_isDigit(char16_t c);
// Name and RGB (0xRRGGBB) of table row index (0 to 166), for tests and lists;
// null out of range.
const char* Colour_nameAt(int index, std::uint32_t* rgb);
