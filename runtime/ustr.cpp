// UTF-16 string functions other than the vector scans of ustr_scan.cpp.
#include "runtime/ustr.h"

#include <cstring>
#include <limits>

#include "platform/heap.h"
#include "runtime/ustr_internal.h"

using namespace ustr_detail;

namespace {

constexpr std::size_t k_maxUnits = Heap_maxRequest / sizeof(char16_t);

// A request the heap refuses: null, with the out-of-memory flag raised.
char16_t* refuse()
{
    return static_cast<char16_t*>(Heap_alloc(Heap_maxRequest + 1));
}

// Heap block for units + 1 units; refused when that is too large.
char16_t* allocUnits(std::size_t units)
{
    if (units >= k_maxUnits)
        return refuse();
    return static_cast<char16_t*>(Heap_alloc((units + 1) * sizeof(char16_t)));
}

inline unsigned widen(char c)
{
    return static_cast<unsigned char>(c);
}

std::size_t lenUpTo(const char16_t* s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n && s[i] != 0)
        ++i;
    return i;
}

// First occurrence of the needle (read through unit(i)) in text[0..textLen).
// Short needles are searched directly; long ones with a prefix table so that
// hostile text cannot make the search quadratic.
template <class Unit>
const char16_t* findIn(const char16_t* text, std::size_t textLen, Unit unit, std::size_t needleLen)
{
    if (needleLen == 0)
        return text;
    if (needleLen > textLen)
        return nullptr;
    const char16_t first = unit(0);
    std::uint32_t* table = nullptr;
    if (needleLen > 16)
        table = static_cast<std::uint32_t*>(Heap_alloc(needleLen * sizeof(std::uint32_t)));
    if (table == nullptr) {
        const std::size_t last = textLen - needleLen;
        for (std::size_t i = 0; i <= last; ++i) {
            if (text[i] != first)
                continue;
            std::size_t k = 1;
            while (k < needleLen && text[i + k] == unit(k))
                ++k;
            if (k == needleLen)
                return text + i;
        }
        return nullptr;
    }
    // Knuth-Morris-Pratt: table[k] is the length of the longest proper border
    // of the needle's first k + 1 units.
    table[0] = 0;
    for (std::size_t k = 1, border = 0; k < needleLen; ++k) {
        while (border > 0 && unit(k) != unit(border))
            border = table[border - 1];
        if (unit(k) == unit(border))
            ++border;
        table[k] = static_cast<std::uint32_t>(border);
    }
    const char16_t* found = nullptr;
    for (std::size_t i = 0, matched = 0; i < textLen; ++i) {
        while (matched > 0 && text[i] != unit(matched))
            matched = table[matched - 1];
        if (text[i] == unit(matched))
            ++matched;
        if (matched == needleLen) {
            found = text + i + 1 - needleLen;
            break;
        }
    }
    Heap_free(table);
    return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Length and comparison

// UStr_len, UStr_compare and UStr_copy live in ustr_scan.cpp.

int UStr_compareN(const char16_t* a, const char16_t* b, std::size_t n)
{
    if (n == 0)
        return 0;
    if (a == nullptr || b == nullptr)
        return -1;
    for (std::size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
        if (d != 0 || a[i] == 0)
            return d;
    }
    return 0;
}

int UStr_compareNarrow(const char16_t* u, const char* s8)
{
    if (u == nullptr || s8 == nullptr)
        return -1;
    for (;; ++u, ++s8) {
        int d = static_cast<int>(*u) - static_cast<int>(widen(*s8));
        if (d != 0 || *u == 0)
            return d;
    }
}

int UStr_compareNarrowN(const char16_t* u, const char* s8, std::size_t n)
{
    if (n == 0)
        return 0;
    if (u == nullptr || s8 == nullptr)
        return -1;
    for (std::size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(u[i]) - static_cast<int>(widen(s8[i]));
        if (d != 0 || u[i] == 0)
            return d;
    }
    return 0;
}

int UStr_compareNoCase(const char16_t* a, const char16_t* b)
{
    return UStr_compareNoCaseN(a, b, std::numeric_limits<std::size_t>::max());
}

int UStr_compareNoCaseN(const char16_t* a, const char16_t* b, std::size_t n)
{
    if (n == 0)
        return 0;
    if (a == nullptr || b == nullptr)
        return -1;
    for (std::size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(lowerUnit(a[i])) - static_cast<int>(lowerUnit(b[i]));
        if (d != 0 || a[i] == 0)
            return d;
    }
    return 0;
}

int UStr_compareNarrowNoCase(const char16_t* u, const char* s8)
{
    if (u == nullptr || s8 == nullptr)
        return -1;
    for (;; ++u, ++s8) {
        const char16_t c = static_cast<char16_t>(widen(*s8));
        if (lowerUnit(*u) != lowerUnit(c))
            return static_cast<int>(*u) - static_cast<int>(c);
        if (*u == 0)
            return 0;
    }
}

int UStr_compareNarrowNoCaseN(const char16_t* u, const char* s8, std::size_t n)
{
    if (n == 0)
        return 0;
    if (u == nullptr || s8 == nullptr)
        return -1;
    for (std::size_t i = 0; i < n; ++i) {
        int d = static_cast<int>(lowerUnit(u[i])) - static_cast<int>(lowerUnit(static_cast<char16_t>(widen(s8[i]))));
        if (d != 0 || u[i] == 0)
            return d;
    }
    return 0;
}

std::size_t UStr_commonPrefixLen(const char16_t* a, const char16_t* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    std::size_t i = 0;
    while (a[i] != 0 && a[i] == b[i])
        ++i;
    return i;
}

// ---------------------------------------------------------------------------
// Copying, appending, duplication

char16_t* UStr_copyN(char16_t* dst, const char16_t* src, std::size_t n)
{
    std::size_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = src[i];
    if (i < n)
        dst[i] = 0;
    return dst;
}

char16_t* UStr_copyNarrowN(char16_t* dst, const char* s8, std::size_t n)
{
    std::size_t i = 0;
    for (; i < n && s8[i] != 0; ++i)
        dst[i] = static_cast<char16_t>(widen(s8[i]));
    if (i < n)
        dst[i] = 0;
    return dst;
}

char16_t* UStr_concat(char16_t* dst, const char16_t* src)
{
    if (dst == nullptr || src == nullptr)
        return nullptr;
    UStr_copy(dst + UStr_len(dst), src);
    return dst;
}

char16_t* UStr_concatN(char16_t* dst, const char16_t* src, std::size_t n)
{
    if (n == 0)
        return dst;
    if (dst == nullptr || src == nullptr)
        return nullptr;
    char16_t* d = dst + UStr_len(dst);
    std::size_t count = lenUpTo(src, n);
    std::memmove(d, src, count * sizeof(char16_t));
    d[count] = 0;
    return dst;
}

char16_t* UStr_dup(const char16_t* s)
{
    if (s == nullptr)
        return nullptr;
    std::size_t n = UStr_len(s);
    char16_t* copy = allocUnits(n);
    if (copy != nullptr)
        std::memcpy(copy, s, (n + 1) * sizeof(char16_t));
    return copy;
}

char16_t* UStr_dupN(const char16_t* s, std::size_t n)
{
    if (s == nullptr)
        return nullptr;
    std::size_t count = lenUpTo(s, n);
    char16_t* copy = allocUnits(count);
    if (copy != nullptr) {
        std::memcpy(copy, s, count * sizeof(char16_t));
        copy[count] = 0;
    }
    return copy;
}

char16_t* UStr_dupNarrow(const char* s8)
{
    if (s8 == nullptr)
        return nullptr;
    return UStr_dupNarrowN(s8, std::strlen(s8));
}

char16_t* UStr_dupNarrowN(const char* s8, std::size_t n)
{
    if (s8 == nullptr && n > 0)
        return nullptr;
    char16_t* copy = allocUnits(n);
    if (copy == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < n; ++i)
        copy[i] = static_cast<char16_t>(widen(s8[i]));
    copy[n] = 0;
    return copy;
}

char* UStr_dupToNarrowN(const char16_t* u, std::size_t n)
{
    if (u == nullptr && n > 0)
        return nullptr;
    char* copy = static_cast<char*>(Heap_alloc(n < Heap_maxRequest ? n + 1 : Heap_maxRequest + 1));
    if (copy == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < n; ++i)
        copy[i] = static_cast<char>(u[i] & 0xFF);
    copy[n] = 0;
    return copy;
}

namespace {

// Grows heapStr to hold add more units; the text to append may lie inside
// heapStr itself, so its offset is kept across the reallocation.
char16_t* growFor(char16_t* heapStr, std::size_t have, std::size_t add)
{
    if (add >= k_maxUnits || have >= k_maxUnits - add)
        return refuse();
    return static_cast<char16_t*>(Heap_realloc(heapStr, (have + add + 1) * sizeof(char16_t)));
}

}  // namespace

char16_t* UStr_append(char16_t* heapStr, const char16_t* s)
{
    if (s == nullptr)
        return heapStr;
    const std::size_t have = UStr_len(heapStr);
    const std::size_t add = UStr_len(s);
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(heapStr);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(s);
    const bool inside = heapStr != nullptr && at >= base && at <= base + have * sizeof(char16_t);
    char16_t* grown = growFor(heapStr, have, add);
    if (grown == nullptr)
        return nullptr;
    if (inside)
        s = grown + (at - base) / sizeof(char16_t);
    std::memmove(grown + have, s, add * sizeof(char16_t));
    grown[have + add] = 0;
    return grown;
}

char16_t* UStr_appendNarrow(char16_t* heapStr, const char* s8)
{
    if (s8 == nullptr)
        return heapStr;
    const std::size_t have = UStr_len(heapStr);
    const std::size_t add = std::strlen(s8);
    char16_t* grown = growFor(heapStr, have, add);
    if (grown == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < add; ++i)
        grown[have + i] = static_cast<char16_t>(widen(s8[i]));
    grown[have + add] = 0;
    return grown;
}

char16_t* UStr_join(const char16_t* const* strings, const char16_t* separator, int n)
{
    const std::size_t sepLen = UStr_len(separator);
    std::size_t total = 0;
    for (int i = 0; i < n; ++i) {
        total += UStr_len(strings[i]) + (i > 0 ? sepLen : 0);
        if (total >= k_maxUnits)
            return refuse();
    }
    char16_t* joined = allocUnits(total);
    if (joined == nullptr)
        return nullptr;
    char16_t* d = joined;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && sepLen != 0) {
            std::memcpy(d, separator, sepLen * sizeof(char16_t));
            d += sepLen;
        }
        std::size_t len = UStr_len(strings[i]);
        if (len != 0)
            std::memcpy(d, strings[i], len * sizeof(char16_t));
        d += len;
    }
    *d = 0;
    return joined;
}

// ---------------------------------------------------------------------------
// Searching

const char16_t* UStr_findChar(const char16_t* s, char16_t ch)
{
    if (s == nullptr)
        return nullptr;
    for (; *s != 0; ++s)
        if (*s == ch)
            return s;
    return nullptr;
}

const char16_t* UStr_findLastChar(const char16_t* s, char16_t ch)
{
    if (s == nullptr)
        return nullptr;
    const char16_t* last = nullptr;
    for (; *s != 0; ++s)
        if (*s == ch)
            last = s;
    return last;
}

const char16_t* UStr_findCharN(const char16_t* s, char16_t ch, std::size_t n)
{
    if (s == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < n && s[i] != 0; ++i)
        if (s[i] == ch)
            return s + i;
    return nullptr;
}

const char16_t* UStr_find(const char16_t* hay, const char16_t* needle)
{
    if (hay == nullptr || needle == nullptr)
        return nullptr;
    if (needle[0] == 0)
        return hay;
    return findIn(hay, UStr_len(hay), [needle](std::size_t i) { return needle[i]; }, UStr_len(needle));
}

const char16_t* UStr_findNarrow(const char16_t* hay, const char* s8)
{
    if (hay == nullptr || s8 == nullptr)
        return nullptr;
    if (s8[0] == 0)
        return hay;
    return findIn(hay, UStr_len(hay), [s8](std::size_t i) { return static_cast<char16_t>(widen(s8[i])); },
                  std::strlen(s8));
}

const char16_t* UStr_findNarrowN(const char16_t* text, std::size_t textLen, const char* s8, std::size_t needleLen)
{
    if (text == nullptr || s8 == nullptr || needleLen == 0)
        return text;
    return findIn(text, textLen, [s8](std::size_t i) { return static_cast<char16_t>(widen(s8[i])); }, needleLen);
}

// ---------------------------------------------------------------------------
// Classification and in-place changes

std::size_t UStr_removeChar(char16_t* s, std::size_t n, char16_t ch)
{
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r)
        if (s[r] != ch)
            s[w++] = s[r];
    return w;
}

int UStr_isAscii(const char16_t* s)
{
    if (s == nullptr)
        return 1;
    for (; *s != 0; ++s)
        if (*s >= 128)
            return 0;
    return 1;
}

int UStr_hasRtl(const char16_t* s, std::size_t n)
{
    if (s == nullptr)
        return 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if ((c >= 0x0590 && c <= 0x0E5B) || (c >= 0xFB1D && c <= 0xFEFC))
            return 1;
    }
    return 0;
}

void UStr_toLower(char16_t* s)
{
    if (s == nullptr)
        return;
    for (; *s != 0; ++s)
        *s = lowerUnit(*s);
}

void UStr_toUpper(char16_t* s)
{
    if (s == nullptr)
        return;
    for (; *s != 0; ++s)
        *s = upperUnit(*s);
}

void UStr_capitalise(char16_t* s)
{
    if (s == nullptr)
        return;
    bool wordStart = true;
    for (; *s != 0; ++s) {
        if (wordStart)
            *s = upperUnit(*s);
        const char16_t c = *s;
        wordStart = !(isLetter(c) || isDigit(c) || c == u'\'' || c == 0x2019);
    }
}

void UStr_reverseN(char16_t* s, std::size_t n)
{
    if (s == nullptr || n < 2)
        return;
    for (std::size_t i = 0, j = n - 1; i < j; ++i, --j) {
        char16_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
}

void UStr_reverse(char16_t* s)
{
    UStr_reverseN(s, UStr_len(s));
}

char16_t* UStr_collapseSpaceN(const char16_t* s, std::size_t n)
{
    if (s == nullptr)
        return nullptr;
    n = lenUpTo(s, n);
    char16_t* out = allocUnits(n);
    if (out == nullptr)
        return nullptr;
    std::size_t w = 0;
    bool pendingSpace = false;
    for (std::size_t r = 0; r < n; ++r) {
        if (isSpace(s[r])) {
            pendingSpace = w > 0;
            continue;
        }
        if (pendingSpace)
            out[w++] = u' ';
        pendingSpace = false;
        out[w++] = s[r];
    }
    out[w] = 0;
    if (w < n) {
        void* shrunk = Heap_realloc(out, (w + 1) * sizeof(char16_t));
        if (shrunk != nullptr)  // else the larger block serves as well
            out = static_cast<char16_t*>(shrunk);
    }
    return out;
}

char16_t* UStr_collapseSpace(const char16_t* s)
{
    if (s == nullptr)
        return nullptr;
    return UStr_collapseSpaceN(s, UStr_len(s));
}

// ---------------------------------------------------------------------------
// Percent escapes

char16_t* UStr_unescapePercent(char16_t* s)
{
    if (s == nullptr)
        return nullptr;
    std::size_t w = 0;
    for (std::size_t r = 0; s[r] != 0; ++r) {
        if (s[r] == u'%') {
            int high = Hex_digitValue(s[r + 1]);
            int low = high < 0 ? -1 : Hex_digitValue(s[r + 2]);
            if (low >= 0 && (high | low) != 0) {
                s[w++] = static_cast<char16_t>(high << 4 | low);
                r += 2;
                continue;
            }
        }
        s[w++] = s[r];
    }
    s[w] = 0;
    return s;
}

namespace {

constexpr char k_hexUpper[] = "0123456789ABCDEF";

template <class Match>
char16_t* escapeWhere(const char16_t* s, Match match)
{
    std::size_t len = 0, hits = 0;
    for (; s[len] != 0; ++len)
        hits += match(s[len]) ? 1 : 0;
    if (hits > (k_maxUnits - len) / 2)
        return refuse();
    char16_t* out = allocUnits(len + 2 * hits);
    if (out == nullptr)
        return nullptr;
    char16_t* d = out;
    for (std::size_t i = 0; i < len; ++i) {
        const char16_t c = s[i];
        if (match(c)) {
            *d++ = u'%';
            *d++ = static_cast<char16_t>(k_hexUpper[(c >> 4) & 0xF]);
            *d++ = static_cast<char16_t>(k_hexUpper[c & 0xF]);
        } else {
            *d++ = c;
        }
    }
    *d = 0;
    return out;
}

}  // namespace

char16_t* UStr_escapeChar(const char16_t* s, char16_t ch)
{
    if (s == nullptr)
        return nullptr;
    return escapeWhere(s, [ch](char16_t c) { return c == ch; });
}

char16_t* UStr_escapeChars(const char16_t* s, const char16_t* set)
{
    if (s == nullptr || set == nullptr)
        return nullptr;
    return escapeWhere(s, [set](char16_t c) { return UStr_findChar(set, c) != nullptr; });
}

// ---------------------------------------------------------------------------
// Numbers

namespace {

// Reads the digits of an unsigned magnitude up to limit. Returns 1 with the
// magnitude in *out on success (rules in ustr.h).
int parseMagnitude(const char16_t* s, const char16_t* end, const char16_t** stop, bool allowMinus,
                   std::uint64_t positiveLimit, std::uint64_t negativeLimit, std::uint64_t* out, bool* negative)
{
    if (stop != nullptr)
        *stop = s;
    if (s == nullptr)
        return 0;
    const char16_t* p = s;
    *negative = false;
    if (allowMinus && (end == nullptr || p < end) && *p == u'-') {
        *negative = true;
        ++p;
    }
    const std::uint64_t limit = *negative ? negativeLimit : positiveLimit;
    std::uint64_t value = 0;
    bool digits = false, overflow = false;
    while ((end == nullptr || p < end) && isDigit(*p)) {
        std::uint64_t next = value * 10 + (*p - u'0');
        if (next > limit) {
            overflow = true;
            break;
        }
        value = next;
        digits = true;
        ++p;
    }
    if (stop != nullptr)
        *stop = p;
    if (overflow || !digits)
        return 0;
    if (end != nullptr ? p != end : *p != 0)
        return 0;
    *out = value;
    return 1;
}

}  // namespace

int UStr_parseU16(const char16_t* s, const char16_t* end, const char16_t** stop, std::uint16_t* value)
{
    std::uint64_t v;
    bool negative;
    if (!parseMagnitude(s, end, stop, false, 0xFFFF, 0, &v, &negative))
        return 0;
    *value = static_cast<std::uint16_t>(v);
    return 1;
}

int UStr_parseUInt(const char16_t* s, const char16_t* end, const char16_t** stop, std::uint32_t* value)
{
    std::uint64_t v;
    bool negative;
    if (!parseMagnitude(s, end, stop, false, 0xFFFFFFFFu, 0, &v, &negative))
        return 0;
    *value = static_cast<std::uint32_t>(v);
    return 1;
}

int UStr_parseInt(const char16_t* s, const char16_t* end, const char16_t** stop, std::int32_t* value)
{
    std::uint64_t v;
    bool negative;
    if (!parseMagnitude(s, end, stop, true, 0x7FFFFFFF, 0x80000000u, &v, &negative))
        return 0;
    *value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
    return 1;
}

float UStr_parseFloat(const char16_t* s)
{
    if (s == nullptr)
        return 0.0f;
    while (isSpace(*s))
        ++s;
    float sign = 1.0f;
    if (*s == u'+' || *s == u'-')
        sign = *s++ == u'-' ? -1.0f : 1.0f;
    // Every digit goes into one single-precision accumulator; the fraction
    // digits also scale the divisor. Fraction digits that would overflow the
    // accumulator add nothing a float could hold and are skipped (else a long
    // fraction would give infinity over infinity).
    constexpr float k_stopAbove = std::numeric_limits<float>::max() / 10.0f - 10.0f;
    float value = 0.0f;
    float scale = 1.0f;
    for (; isDigit(*s); ++s)
        value = value * 10.0f + static_cast<float>(*s - u'0');
    if (*s == u'.') {
        for (++s; isDigit(*s); ++s) {
            if (value >= k_stopAbove)
                continue;
            value = value * 10.0f + static_cast<float>(*s - u'0');
            scale *= 10.0f;
        }
    }
    return sign * value / scale;
}

char16_t* UStr_formatInt(std::int32_t value, char16_t* buffer, int radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    char16_t digits[33];
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    int n = 0;
    do {
        std::uint32_t d = magnitude % static_cast<std::uint32_t>(radix);
        digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
        magnitude /= static_cast<std::uint32_t>(radix);
    } while (magnitude != 0);
    char16_t* d = buffer;
    if (value < 0)
        *d++ = u'-';
    while (n > 0)
        *d++ = digits[--n];
    *d = 0;
    return buffer;
}

// ---------------------------------------------------------------------------
// Code points

int UStr_readCodePoint(const char16_t** cursor, std::uint32_t* codePoint, const char16_t* end)
{
    const char16_t* p = *cursor;
    if (end != nullptr && p >= end)
        return 1;
    std::uint32_t c = *p++;
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (end != nullptr && p >= end)
            return 1;  // the low half may still come
        if (*p >= 0xDC00 && *p <= 0xDFFF) {
            c = 0x10000 + ((c & 0x3FF) << 10 | (*p & 0x3FFu));
            ++p;
        } else {
            c = 0xFFFD;
        }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
        c = 0xFFFD;
    }
    *codePoint = c;
    *cursor = p;
    return 0;
}

int UStr_writeCodePoint(char16_t** cursor, std::uint32_t codePoint, char16_t* end)
{
    char16_t* p = *cursor;
    if (end != nullptr && p >= end)
        return 1;
    if (codePoint >= 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        codePoint = 0xFFFD;
    if (codePoint < 0x10000) {
        *p++ = static_cast<char16_t>(codePoint);
    } else {
        if (end != nullptr && p + 1 >= end)
            return 1;
        codePoint -= 0x10000;
        *p++ = static_cast<char16_t>(0xD800 | (codePoint >> 10));
        *p++ = static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
    }
    *cursor = p;
    return 0;
}
