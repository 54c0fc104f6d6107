// Line-break opportunities in UTF-16 text: breaks at white space, around every
// character of scripts written without spaces, and never before a Thai vowel
// sign or tone mark.
#pragma once

#include <cstdint>

// Moves *index back to the break opportunity at or before it in text (ended
// by a 0 code unit; *index at most its length). Returns 1 when there is one,
// 0 when there is none (*index unchanged).
int LineBreak_previous(const char16_t* text, std::uint32_t* index);
// Moves *index forward over the next word (to the next opportunity), looking
// no further than length code units (nor past a 0 code unit): the cost is
// that of the word, never that of the text after it. Returns 1 while text
// remains after the new index, 0 when it reaches the end.
int LineBreak_next(const char16_t* text, std::uint32_t length, std::uint32_t* index);
// Whether c is part of a word: no break before or after it on its own
// account (letters of scripts written with spaces, the no-break space; a
// hyphen ends a part of a word a line may break after).
bool LineBreak_joins(char16_t c);
