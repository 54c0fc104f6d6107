// Small UTF-16 text helpers of the URL layer.
// XXX: move to the runtime string module once it is available.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/heap.h"

namespace nettext {

inline std::size_t len(const char16_t* s)
{
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// New NUL-terminated copy of n units; null when memory fails.
inline char16_t* dupN(const char16_t* s, std::size_t n)
{
    if (n >= Heap_maxRequest / sizeof(char16_t))
        return nullptr;
    auto* out = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    if (n != 0)
        std::memcpy(out, s, n * sizeof(char16_t));
    out[n] = 0;
    return out;
}

inline char16_t* dup(const char16_t* s)
{
    return s == nullptr ? nullptr : dupN(s, len(s));
}

// Widened copy of an 8-bit text.
inline char16_t* dupNarrow(const char* s)
{
    std::size_t n = std::strlen(s);
    if (n >= Heap_maxRequest / sizeof(char16_t))
        return nullptr;
    auto* out = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    for (std::size_t i = 0; i <= n; ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

inline char* dupBytes(const char* s)
{
    if (s == nullptr)
        return nullptr;
    std::size_t n = std::strlen(s);
    auto* out = static_cast<char*>(Heap_alloc(n + 1));
    if (out != nullptr)
        std::memcpy(out, s, n + 1);
    return out;
}

// Lower case of A-Z, the Latin-1 capitals (not U+00D7) and the Latin
// Extended-A capitals; other units unchanged.
inline char16_t lower(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x100 && c < 0x180) {
        // Extended-A pairs: even/odd from U+0100 to U+0137, odd/even from
        // U+0139 to U+0148, even/odd from U+014A to U+0177, odd/even U+0179-U+017E.
        if ((c <= 0x137 || (c >= 0x14A && c <= 0x177)) && (c & 1) == 0)
            return static_cast<char16_t>(c + 1);
        if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1) == 1)
            return static_cast<char16_t>(c + 1);
        if (c == 0x178)
            return 0xFF;
    }
    return c;
}

// Case-insensitive comparison folding code units below 384: the difference of
// the first differing units, 0 when equal.
inline int compareNoCase(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        int d = static_cast<int>(lower(*a)) - static_cast<int>(lower(*b));
        if (d != 0 || *a == 0)
            return d;
    }
}

inline int compareNoCaseNarrow(const char16_t* a, const char* b)
{
    for (;; ++a, ++b) {
        int d = static_cast<int>(lower(*a)) - static_cast<int>(lower(static_cast<unsigned char>(*b)));
        if (d != 0 || *a == 0)
            return d;
    }
}

inline int compare(const char16_t* a, const char16_t* b)
{
    for (;; ++a, ++b) {
        int d = static_cast<int>(*a) - static_cast<int>(*b);
        if (d != 0 || *a == 0)
            return d;
    }
}

inline int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Decodes '%' and two hexadecimal digits in place; a sequence giving 0, or
// one without two digits, stays unchanged.
inline void unescapePercent(char16_t* s)
{
    char16_t* out = s;
    for (char16_t* in = s; *in != 0;) {
        if (in[0] == u'%') {
            int hi = hexValue(in[1]);
            int lo = hi < 0 ? -1 : hexValue(in[2]);
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                *out++ = static_cast<char16_t>(hi * 16 + lo);
                in += 3;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = 0;
}

}  // namespace nettext
