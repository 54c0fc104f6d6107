// The text helpers the HTML attribute files share: ASCII white space,
// digits and case, comparisons that ignore case, unsigned numbers and
// copies of texts on the engine heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/heap.h"
#include "runtime/ustr.h"

namespace HtmlAttrText {

inline bool isSpace(char16_t c) { return UStr_isSpace(c); }

inline bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

inline char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The whole text equals ascii, ASCII case ignored.
inline bool equalsNoCase(const char16_t* text, std::size_t n, const char* ascii)
{
    std::size_t i = 0;
    for (; i < n; ++i) {
        if (ascii[i] == 0 || lower(text[i]) != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return ascii[i] == 0;
}

// The text starts with ascii, case ignored.
inline bool startsWithNoCase(const char16_t* text, std::size_t n, const char* ascii)
{
    std::size_t i = 0;
    for (; ascii[i] != 0; ++i) {
        if (i >= n || lower(text[i]) != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return true;
}

inline bool parseUnsigned(const char16_t* text, std::size_t n, std::uint32_t* value)
{
    if (n == 0)
        return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!isDigit(text[i]))
            return false;
        v = v * 10 + static_cast<std::uint32_t>(text[i] - u'0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    *value = static_cast<std::uint32_t>(v);
    return true;
}

inline char16_t* copyText(const char16_t* text, std::size_t n)
{
    auto* copy = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return nullptr;
    if (n != 0)
        std::memcpy(copy, text, n * sizeof(char16_t));
    copy[n] = 0;
    return copy;
}

}  // namespace HtmlAttrText
