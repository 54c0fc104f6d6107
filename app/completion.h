// Address completion: a fragment picked from the address dialog's list (a
// pattern with one "*" such as "www.*.com", a scheme such as "http://", or
// a plain fragment such as ".com") merged into the address being typed,
// keeping the selection and the caret sensible.
#pragma once

#include <cstdint>

// Merges fragment into *text (a heap UTF-16 text, replaced; null counts as
// empty), with the selection [*selStart, *selEnd) (both -1 for none) and
// the caret *caret (-1 for none) updated. 0, or 1 when memory ran out (the
// text then unchanged).
[[nodiscard]] int App_completeUrl(const char16_t* fragment, char16_t** text, std::int32_t* selStart,
                                  std::int32_t* selEnd, std::int32_t* caret);
// Removes [deleteStart, deleteEnd) of *text unless deleteStart is -1, then
// inserts inserted at insertAt (counted after the removal; clamped to the
// text). 0, or 1 when memory ran out (the text then unchanged).
[[nodiscard]] int TextEdit_splice(char16_t** text, std::int32_t deleteStart, std::int32_t deleteEnd,
                                  std::int32_t insertAt, const char16_t* inserted);
// The length of text's scheme prefix (ASCII letters then "://", the three
// characters counted), or 0.
std::int32_t TextEdit_schemePrefix(const char16_t* text);
