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

// Directions in UTF-16 text, by a small rule set instead of the full
// bidirectional algorithm: letters of right-to-left scripts (Hebrew,
// Arabic and their neighbours) are strong right-to-left, other letters and
// digits strong left-to-right, everything else (spaces, punctuation,
// symbols) neutral. LineBreak_directionRun gives the length of the run at
// the start of text[0, length) laid out in one direction inside text of
// the base direction (rtl: right-to-left): a run opposite the base, when
// text starts with a strong character of the opposite direction, up to
// its last strong character before one of the base's (the neutrals after
// it take the base's direction; at the end of text they stay with it, as
// text after may go on in its direction), *opposite then true; else the
// run up to the first strong character of the opposite direction. When
// the text before ran against the base (continuing), neutrals at the start
// go with the opposite run its first strong character goes on. At least 1
// when length is.
std::uint32_t LineBreak_directionRun(const char16_t* text, std::uint32_t length, bool rtl, bool continuing,
                                     bool* opposite);
