// Exact number conversion: big integers recycled per conversion, correctly
// rounded decimal reading, shortest and fixed-count digit generation, the
// five number-text styles and radix text.
#pragma once

#include "script/engine/module_tables.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Big integers (unsigned magnitudes, 32-bit words, least significant first)

struct JsBigInt {
    JsBigInt* link;         // free-list link, or the next cached power of five
    std::int32_t sizeClass; // k: capacity is 2^k words
    std::int32_t capacity;
    std::int32_t sign;      // 1 only after subtracting a larger value
    std::int32_t used;
    std::uint32_t words[1]; // capacity words
};

// The number-conversion block of the module tables: the chain of cached powers
// of five (625, 5^8, 5^16 ...) and the free lists of classes 0 to 15.
struct JsDtoaCache {
    JsBigInt* powersOfFive;
    JsBigInt* freeLists[16];
};

// Every block-making operation gives null when memory runs out; an input
// marked "consumed" is freed in every outcome.
[[nodiscard]] JsBigInt* JsBigInt_alloc(ModuleTables* tables, int sizeClass);
void JsBigInt_free(ModuleTables* tables, JsBigInt* b);  // null accepted
[[nodiscard]] JsBigInt* JsBigInt_fromInt(ModuleTables* tables, std::uint32_t value);
// b * m + a; b consumed.
[[nodiscard]] JsBigInt* JsBigInt_mulAdd(ModuleTables* tables, JsBigInt* b, std::uint32_t m, std::uint32_t a);
[[nodiscard]] JsBigInt* JsBigInt_mul(ModuleTables* tables, const JsBigInt* a, const JsBigInt* b);
[[nodiscard]] JsBigInt* JsBigInt_mulPow5(ModuleTables* tables, JsBigInt* b, int k);      // b consumed
[[nodiscard]] JsBigInt* JsBigInt_shiftLeft(ModuleTables* tables, JsBigInt* b, int n);    // b consumed
int JsBigInt_compare(const JsBigInt* a, const JsBigInt* b);
[[nodiscard]] JsBigInt* JsBigInt_subtract(ModuleTables* tables, const JsBigInt* a, const JsBigInt* b);
// d = b * 2^e with b odd, for a finite d > 0; *bits: significant bits of b.
[[nodiscard]] JsBigInt* JsBigInt_fromDouble(ModuleTables* tables, double d, int* e, int* bits);
// For b < 10 * S: q = b / S, b becomes b mod S.
std::uint32_t JsBigInt_quotientDigit(JsBigInt* b, const JsBigInt* S);
// Returns the bits of b above bit n and keeps the low n bits in b.
std::uint32_t JsBigInt_divPow2(JsBigInt* b, int n);
// b becomes b / divisor (below 65536) in place; returns the remainder.
std::uint32_t JsBigInt_divSmall(JsBigInt* b, std::uint32_t divisor);

// Frees every block on the free lists and every cached power of five.
void JsDtoa_releaseCache(ModuleTables* tables);
bool JsDtoa_buildTables(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsDtoa_freeTables(ModuleTables* tables, ModuleBlockFree free);
// Whether the cache of tables holds no block at all (tests).
bool JsDtoa_cacheIsEmpty(ModuleTables* tables);

int JsDtoa_leadingZeroBits(std::uint32_t x);
int JsDtoa_trailingZeroBits(std::uint32_t* x);
double JsDtoa_ulp(double d);

// ---------------------------------------------------------------------------
// Reading and digits

enum : int {
    JsDtoa_ok = 0,
    JsDtoa_outOfRange = 1,
    JsDtoa_outOfMemory = 2,
};

// Reads the longest decimal number at the start of text (NUL-terminated):
// leading ASCII white space, sign, digits, point, digits, exponent. *end
// points after it (at text when there is none, value 0); *error as above
// (on out of memory *end is left and the value is 0). Correctly rounded.
double JsDtoa_stringToDouble(ModuleTables* tables, const char* text, const char** end, int* error);

// Digit modes: 0 shortest round-trip, 2 significant digits, 3 digits after
// the point. Writes the digits (NUL-terminated) into buffer; the value is
// 0.DIGITS x 10^decpt (decpt 9999: "Infinity" or "NaN"). False when the
// buffer is too small or memory runs out. Leaves the cache for the caller.
bool JsDtoa_doubleToDigits(ModuleTables* tables, double d, int mode, bool roundUp, int ndigits, int* decpt, bool* sign, char** digitEnd,
                           char* buffer, std::size_t size);
// The same with the big-integer method alone, the answer the fast shortest
// digits are checked against (tests).
bool JsDtoa_doubleToDigitsExact(ModuleTables* tables, double d, int mode, bool roundUp, int ndigits, int* decpt,
                                bool* sign, char** digitEnd, char* buffer, std::size_t size);
// Shortest digits of a finite nonzero d's magnitude with 64- and 128-bit
// integers only, into buffer (19 bytes or more); false when the rounded
// powers of ten leave the answer open (mode 0 then takes the exact path).
bool JsDtoa_shortestDigitsFast(double d, char* buffer, int* decpt, char** digitEnd);

// Text styles of JsDtoa_doubleToString.
enum DtoaStyle : int {
    DtoaStyle_standard = 0,
    DtoaStyle_standardExponential = 1,
    DtoaStyle_fixed = 2,
    DtoaStyle_exponential = 3,
    DtoaStyle_precision = 4,
};

// The text of d in a style, inside buffer (not always at its start), or null
// when it does not fit or memory runs out.
const char* JsDtoa_doubleToString(ModuleTables* tables, char* buffer, std::size_t size, DtoaStyle style, int precision, double d);
// The text of d in radix 2 to 36, new engine memory of tables
// (Js_tablesFree), or null.
[[nodiscard]] char* JsDtoa_doubleToRadixString(ModuleTables* tables, int radix, double d);

// The same operations under the names the rest of the engine uses.
using JsNumberConversionMode = DtoaStyle;
inline double JsNumberConversion_parse(ModuleTables* tables, const char* text, const char** end, int* error)
{
    return JsDtoa_stringToDouble(tables, text, end, error);
}
inline const char* JsNumberConversion_format(ModuleTables* tables, char* buffer, std::size_t size, JsNumberConversionMode mode,
                                             int precision, double d)
{
    return JsDtoa_doubleToString(tables, buffer, size, mode, precision, d);
}
[[nodiscard]] inline char* JsNumberConversion_formatRadix(ModuleTables* tables, int radix, double d)
{
    return JsDtoa_doubleToRadixString(tables, radix, d);
}
