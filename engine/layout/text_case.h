// Case mapping of UTF-16 text for text-transform: one unit to one unit over
// the Basic Multilingual Plane (Latin, Greek, Cyrillic, Armenian, Georgian
// and the rest of the simple mappings), so that text changes in place.
#pragma once

#include <cstdint>

// The simple upper, lower and title case of a unit; the unit itself when it
// has none. Mappings that would change the length (sharp s to "SS", the
// Greek letters with iota subscripts and the like) are not made: those
// units keep their own case.
char16_t TextCase_upper(char16_t c);
char16_t TextCase_lower(char16_t c);
char16_t TextCase_title(char16_t c);

// Non-zero for a unit that has another case or is another's case.
int TextCase_isCased(char16_t c);

enum class TextCaseMode : std::uint8_t { upper, lower, capitalize };

// Changes text[0..length) in place. Upper and lower map every unit (a
// capital sigma becomes the final form at the end of a word); capitalize
// gives the first letter or digit of every word its title case, passing
// over punctuation in front of it (quotes, brackets, dashes), and leaves
// the rest of the word alone. Words are separated by white space (with the
// no-break and typographic spaces). before stands for the text that comes
// earlier in the same flow (another run, the end of the previous line), as
// TextCase_carry gives it: 0 when the text starts a paragraph or follows a
// line break, so that a word starts at text[0]. Null text accepted when
// length is 0.
void TextCase_apply(TextCaseMode mode, char16_t* text, std::uint32_t length, char16_t before = 0);

// What the text flow carries over to the next text after text[0..length),
// for TextCase_apply: its last unit that is not punctuation standing in
// front of a word (white space: a word starts next; a letter or digit: the
// word goes on), before when it has none. Null text accepted when length
// is 0.
char16_t TextCase_carry(char16_t before, const char16_t* text, std::uint32_t length);
