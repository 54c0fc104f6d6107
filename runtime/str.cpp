// 8-bit string functions.
#include "runtime/str.h"

#include <cstring>

#include "platform/heap.h"
#include "runtime/ustr_internal.h"

using ustr_detail::lowerUnit;

// Compares byte strings by folding each pair through the mapping shared with the UStr functions,
// and makes terminated heap copies, the whole-string copy going through the bounded one.
int Str_compareNoCaseN(const char* a, const char* b, std::size_t n)
{
    if (n == 0)
        return 0;
    if (a == nullptr || b == nullptr)
        return -1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = static_cast<unsigned char>(a[i]);
        const unsigned char cb = static_cast<unsigned char>(b[i]);
        int d = static_cast<int>(lowerUnit(ca)) - static_cast<int>(lowerUnit(cb));
        // Equal bytes up to a terminator end the loop, so nothing after it is read.
        if (d != 0 || ca == 0)
            return d;
    }
    return 0;
}

char* Str_dup(const char* s8)
{
    if (s8 == nullptr)
        return nullptr;
    return Str_dupN(s8, std::strlen(s8));
}

char* Str_dupN(const char* s8, std::size_t n)
{
    if (s8 == nullptr)
        return nullptr;
    // At most n bytes are examined, so s8 needs no terminator within them.
    const std::size_t len = strnlen(s8, n);
    char* copy = static_cast<char*>(Heap_alloc(len < Heap_maxRequest ? len + 1 : Heap_maxRequest + 1));
    if (copy != nullptr) {
        std::memcpy(copy, s8, len);
        copy[len] = 0;
    }
    return copy;
}
