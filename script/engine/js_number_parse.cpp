// Reading numbers from UTF-16 text (JsNumber_stringToDouble,
// JsNumber_stringToInteger) over the exact decimal reader of dtoa.cpp.
#include "script/engine/js_number_parse.h"

#include "script/engine/dtoa.h"
#include "script/engine/js_string.h"
#include "script/engine/runtime.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// The decimal reader takes bytes, so the text is narrowed into a copy first. The copy runs to the
// end of the text or to the first unit above 255, not just to the end of the number.
bool JsNumber_stringToDouble(JsContext* cx, const char16_t* text, const char16_t** end, double* d)
{
    const char16_t* start = JsString_skipWhiteSpace(text);
    std::size_t n = 0;
    while (start[n] != 0)
        ++n;
    char small[32];
    char* bytes = small;
    // Up to 31 characters fit the stack buffer with their terminator; from 32 on the copy is
    // allocated, and each later exit has to free it.
    if (n >= sizeof small) {
        bytes = static_cast<char*>(Js_alloc(cx, n + 1));
        if (bytes == nullptr)
            return false;
    }
    std::size_t i = 0;
    for (; i < n && start[i] <= 255; ++i)
        bytes[i] = static_cast<char>(start[i]);
    bytes[i] = 0;
    const char* p = bytes;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    std::size_t used = 0;
    double value = 0;
    // The sign was stepped over for this comparison but still counts as used: "-Infinity" uses 9
    // characters.
    if (std::strncmp(p, "Infinity", 8) == 0) {
        value = negative ? -HUGE_VAL : HUGE_VAL;
        used = static_cast<std::size_t>(p + 8 - bytes);
    } else {
        const char* stop = bytes;
        int error = 0;
        value = JsDtoa_stringToDouble(cx->runtime->moduleTables, bytes, &stop, &error);
        if (error == JsDtoa_outOfMemory) {
            if (bytes != small)
                Js_free(cx, bytes);
            Js_reportOutOfMemory(cx);
            return false;
        }
        // The copy matches start unit for unit, so the count carries over to the UTF-16 text. When
        // it is 0, *end goes back to text itself, in front of the white space.
        used = static_cast<std::size_t>(stop - bytes);
    }
    if (bytes != small)
        Js_free(cx, bytes);
    *end = used != 0 ? start + used : text;
    *d = used != 0 ? value : 0;
    return true;
}

namespace {

int digitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    // 99 is above the largest radix, 36, so the terminator and other non-digits end the digit loop
    // in JsNumber_stringToInteger.
    return 99;
}

// Bits of the digits, most significant first; -1 after the last one.
struct JsRadixBitReader {
    unsigned radix;
    unsigned digit;
    unsigned mask;
    const char16_t* cursor;
    const char16_t* end;
};

int nextBit(JsRadixBitReader* reader)
{
    if (reader->mask == 0) {
        if (reader->cursor == reader->end)
            return -1;
        reader->digit = static_cast<unsigned>(digitValue(*reader->cursor++));
        // The mask starts at a digit's top bit: for radix 16 it is 8, and the digit "a" gives 1,
        // 0, 1, 0.
        reader->mask = reader->radix >> 1;
    }
    int bit = (reader->digit & reader->mask) != 0 ? 1 : 0;
    reader->mask >>= 1;
    return bit;
}

// The exact value of power-of-two radix digits, rounded to nearest even.
double exactPowerOfTwo(unsigned radix, const char16_t* first, const char16_t* end)
{
    // A mask of 0 makes the first nextBit call load a digit.
    JsRadixBitReader reader{radix, 0, 0, first, end};
    int bit;
    do {
        bit = nextBit(&reader);
    } while (bit == 0);
    if (bit < 0)
        return 0;
    // The leading 1 and the next 52 bits fill the 53 bits of a double's significand. If the digits
    // end here the value is exact.
    double value = 1.0;
    for (int i = 0; i < 52; ++i) {
        bit = nextBit(&reader);
        if (bit < 0)
            return value;
        value = value * 2 + bit;
    }
    int rounding = nextBit(&reader);
    if (rounding < 0)
        return value;
    // The rounding bit was not added to value, so the scale starts at 2 and doubles for each
    // further bit. Sticky records whether one of those was 1.
    double factor = 2.0;
    int sticky = 0;
    while ((bit = nextBit(&reader)) >= 0) {
        sticky |= bit;
        factor *= 2.0;
    }
    double lastBit = std::fmod(value, 2.0);
    // Half-way cases go to the even neighbour. Hexadecimal 20000000000001 is 2^53 + 1: the kept
    // bits are even and sticky is 0, giving 2^53. With a final 3 they are odd, giving 2^53 + 4.
    int up = rounding & ((lastBit != 0 ? 1 : 0) | sticky);
    return (value + up) * factor;
}

}  // namespace

bool JsNumber_stringToInteger(JsContext* cx, const char16_t* text, const char16_t** end, int radix, double* d)
{
    const char16_t* s = JsString_skipWhiteSpace(text);
    bool negative = false;
    if (*s == u'-' || *s == u'+') {
        negative = *s == u'-';
        ++s;
    }
    if (radix == 16 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        s += 2;
    } else if (radix == 0) {
        if (s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
            radix = 16;
            s += 2;
        } else {
            radix = s[0] == u'0' ? 8 : 10;
        }
    }
    const char16_t* first = s;
    double value = 0;
    for (; digitValue(*s) < radix; ++s)
        value = value * radix + digitValue(*s);
    if (s == first) {
        *d = 0;
        *end = text;
        return true;
    }
    // Below 2^53 the running sum is exact. From there on its steps may have rounded, so radix 10
    // and power-of-two radixes are computed again from the digits; other radixes keep the sum.
    if (value >= 9007199254740992.0) {
        if (radix == 10) {
            std::size_t n = static_cast<std::size_t>(s - first);
            auto* bytes = static_cast<char*>(Js_alloc(cx, n + 1));
            if (bytes == nullptr)
                return false;
            for (std::size_t i = 0; i < n; ++i)
                bytes[i] = static_cast<char>(first[i]);
            bytes[n] = 0;
            const char* stop = bytes;
            int error = 0;
            value = JsDtoa_stringToDouble(cx->runtime->moduleTables, bytes, &stop, &error);
            Js_free(cx, bytes);
            if (error == JsDtoa_outOfMemory) {
                Js_reportOutOfMemory(cx);
                return false;
            }
        } else if ((radix & (radix - 1)) == 0) {
            value = exactPowerOfTwo(static_cast<unsigned>(radix), first, s);
        }
    }
    *d = negative ? -value : value;
    *end = s;
    return true;
}
