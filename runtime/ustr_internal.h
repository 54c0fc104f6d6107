// Case mapping and character classes shared by the string and format modules.
#pragma once

#include <array>
#include <cstdint>

#include "platform/hex.h"

namespace ustr_detail {

// Units below this are mapped; all others map to themselves.
constexpr unsigned k_caseLimit = 384;

struct CaseTables {
    std::array<char16_t, k_caseLimit> lower{};
    std::array<char16_t, k_caseLimit> upper{};
};

// Simple one-to-one case mapping of U+0000-U+017F, built at compile time.
constexpr CaseTables makeCaseTables()
{
    CaseTables t;
    for (unsigned c = 0; c < k_caseLimit; ++c) {
        t.lower[c] = static_cast<char16_t>(c);
        t.upper[c] = static_cast<char16_t>(c);
    }
    auto pair = [&t](unsigned up, unsigned low) {
        t.lower[up] = static_cast<char16_t>(low);
        t.upper[low] = static_cast<char16_t>(up);
    };
    for (unsigned c = 'A'; c <= 'Z'; ++c)
        pair(c, c + 0x20);
    for (unsigned c = 0xC0; c <= 0xDE; ++c)
        if (c != 0xD7)
            pair(c, c + 0x20);
    for (unsigned c = 0x100; c <= 0x12F; c += 2)
        pair(c, c + 1);
    for (unsigned c = 0x132; c <= 0x137; c += 2)
        pair(c, c + 1);
    for (unsigned c = 0x139; c <= 0x148; c += 2)
        pair(c, c + 1);
    for (unsigned c = 0x14A; c <= 0x177; c += 2)
        pair(c, c + 1);
    for (unsigned c = 0x179; c <= 0x17E; c += 2)
        pair(c, c + 1);
    // One-way mappings.
    t.lower[0x130] = u'i';
    t.upper[0x131] = u'I';
    t.lower[0x178] = 0xFF;
    t.upper[0xFF] = 0x178;
    t.upper[0x17F] = u'S';
    return t;
}

inline constexpr CaseTables k_case = makeCaseTables();

inline constexpr char16_t lowerUnit(char16_t c)
{
    return c < k_caseLimit ? k_case.lower[c] : c;
}

inline constexpr char16_t upperUnit(char16_t c)
{
    return c < k_caseLimit ? k_case.upper[c] : c;
}

// ASCII classes; units of 127 and above belong to none.
inline constexpr bool isSpace(unsigned c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

inline constexpr bool isDigit(unsigned c)
{
    return c - '0' < 10u;
}

inline constexpr bool isLetter(unsigned c)
{
    return (c | 0x20) - 'a' < 26u;
}

// Test hook for the vector scans of ustr_scan.cpp (UStr_len, UStr_compare,
// UStr_copy): binds them to level 0 (SSE2, or plain loops off x86-64), 1 (AVX2)
// or 2 (AVX-512BW), or with -1 to the widest the processor has. Returns 1 when
// bound, 0 when the processor lacks that level (nothing changes).
int setScanLevel(int level);

}  // namespace ustr_detail
