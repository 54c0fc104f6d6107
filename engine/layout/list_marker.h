// List marker text: a number in one of the numbering styles of list items,
// and the label of the current item from the layout context's list counters.
#pragma once

#include <cstdint>

struct LayoutContext;

// Longest marker text of one number (UTF-16 units). Roman numbers above
// 3999 repeat "m" per thousand and alphabetic ones repeat their letter: past
// this length the repetition stops, so a huge counter cannot make a huge text.
constexpr std::uint32_t ListMarker_maxLength = 64;

// Writes number in the style (a list-style-type keyword; unknown styles are
// decimal) into buffer, which holds at least ListMarker_maxLength units;
// with a null buffer nothing is written. Returns the length either way.
std::uint32_t ListMarker_format(std::int32_t number, std::uint32_t style, char16_t* buffer);
// "2.3. " in a paged flow (every counter above 0, outermost first) or "3. "
// (the innermost counter above 0): a new zero-terminated text the caller
// frees with Heap_free; null when out of memory.
char16_t* ListMarker_label(const LayoutContext* context, std::uint32_t style);
