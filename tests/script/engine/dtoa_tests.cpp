// Number conversion: big integers, correctly rounded reading, digits and the
// number-text styles, against Python's float repr and float() as oracles.
#include "engine_fixture.h"
#include "script/engine/dtoa.h"
#include "script/engine/js_number_parse.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using enginetest::EngineFixture;
using enginetest::FailNth;

// Both row types are declared ahead of the included tables, which are filled by position, so the
// order of their fields matters.
struct ShortestCase {
    unsigned long long bits;
    const char* text;
};
struct ReadingCase {
    const char* text;
    unsigned long long bits;
};
#include "dtoa_oracle_cases.inc"

double fromBits(unsigned long long b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
// Comparing bits instead of doubles tells -0.0 from 0.0, which == does not.
unsigned long long bitsOf(double d)
{
    unsigned long long b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Python's repr of a double from our digits: the same layout rules as repr
// (plain from 1e-4 to below 1e16, else d.ddde+XX).
std::string pythonRepr(ModuleTables* tables, double d)
{
    char buffer[40];
    int decpt = 0;
    bool sign = false;
    char* end = nullptr;
    if (!JsDtoa_doubleToDigits(tables, d, 0, false, 0, &decpt, &sign, &end, buffer, sizeof buffer))
        return "<fail>";
    std::string out = sign ? "-" : "";
    // A decpt of 9999 is not an exponent but marks text for infinity or NaN.
    if (decpt == 9999)
        return std::strcmp(buffer, "NaN") == 0 ? "nan" : out + "inf";
    std::string digits(buffer, end);
    // The value is 0.DIGITS times 10^decpt, so repr's exponent is decpt - 1. 1e-4 has decpt -3 and
    // stays plain, while 1e16 has decpt 17 and takes an exponent.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            // For 0.001 the digits are "1" with decpt -2, so two zeros go in between.
            out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= decpt) {
            // Whole numbers are padded up to the point: 100 has digits "1" and decpt 3, giving
            // "1", "00" and ".0".
            out += digits + std::string(static_cast<std::size_t>(decpt) - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, static_cast<std::size_t>(decpt)) + "." + digits.substr(static_cast<std::size_t>(decpt));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1)
        out += "." + digits.substr(1);
    // Python writes at least two exponent digits: 1e-7 has decpt -6 and ends in "e-07".
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", decpt - 1 < 0 ? '-' : '+', std::abs(decpt - 1));
    return out + exponent;
}

class Dtoa : public EngineFixture {};

TEST_F(Dtoa, BigIntegerEdgeCases)
{
    JsBigInt* a = JsBigInt_fromInt(tables_, 12345);
    JsBigInt* b = JsBigInt_fromInt(tables_, 12345);
    // Equal operands give a proper zero: one word holding 0, not an empty number.
    JsBigInt* zero = JsBigInt_subtract(tables_, a, b);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->sign, 0);
    EXPECT_EQ(zero->used, 1);
    EXPECT_EQ(zero->words[0], 0u);
    JsBigInt* c = JsBigInt_fromInt(tables_, 100);
    // 100 - 12345: the sign is kept apart, and the words hold the magnitude 12245.
    JsBigInt* negative = JsBigInt_subtract(tables_, c, a);
    EXPECT_EQ(negative->sign, 1);
    EXPECT_EQ(negative->words[0], 12245u);
    // k = 0 returns the input; 3 multiplies by 125 without the cache; 4 starts it.
    JsBigInt* same = JsBigInt_mulPow5(tables_, c, 0);
    EXPECT_EQ(same, c);
    // The call takes over its argument, so c is replaced by the result and only the newest one is
    // freed at the end.
    c = JsBigInt_mulPow5(tables_, c, 3);
    EXPECT_EQ(c->words[0], 12500u);
    auto* cache = static_cast<JsDtoaCache*>(tables_->slots[ModuleSlot_numberConversion]);
    EXPECT_EQ(cache->powersOfFive, nullptr);
    c = JsBigInt_mulPow5(tables_, c, 4);
    ASSERT_NE(cache->powersOfFive, nullptr);
    // The cached powers begin with 5^4 = 625, which is why an exponent below 4 leaves the list
    // untouched.
    EXPECT_EQ(cache->powersOfFive->words[0], 625u);
    EXPECT_EQ(c->words[0], 12500u * 625u);
    // 2^32 / 16 and (2^32 + 35) mod 36.
    JsBigInt* big = JsBigInt_shiftLeft(tables_, JsBigInt_fromInt(tables_, 1), 32);
    // Divides in place and returns the remainder. The quotient 2^28 fits in one word, so used has
    // to drop from two words to one.
    EXPECT_EQ(JsBigInt_divSmall(big, 16), 0u);
    EXPECT_EQ(big->used, 1);
    EXPECT_EQ(big->words[0], 1u << 28);
    JsBigInt* big2 = JsBigInt_mulAdd(tables_, JsBigInt_shiftLeft(tables_, JsBigInt_fromInt(tables_, 1), 32), 1, 35);
    // 2^32 leaves 4 modulo 36, and 4 + 35 = 39 leaves 3.
    EXPECT_EQ(JsBigInt_divSmall(big2, 36), 3u);
    // same is missing here on purpose: it is the pointer that c held before being passed on, and
    // freeing it would free that number twice.
    for (JsBigInt* x : {a, b, zero, negative, c, big, big2})
        JsBigInt_free(tables_, x);
    // Freeing the numbers does not empty the cache; the powers of five stay until the cache is
    // released.
    EXPECT_FALSE(JsDtoa_cacheIsEmpty(tables_));
    JsDtoa_releaseCache(tables_);
    EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
}

TEST_F(Dtoa, ReadingTable)
{
    // consumed counts characters from the start, leading blanks included, so "  -12.5e1x" gives 9.
    // An exponent without digits is handed back, which leaves 1 for "1e". The error is 1 both for
    // overflow to HUGE_VAL and for underflow to 0. Rows such as 9007199254740993, halfway between
    // two doubles, pin the rounding to even.
    struct Case {
        const char* text;
        double value;
        int consumed;
        int error;
    } cases[] = {
        {"  -12.5e1x", -125, 9, 0},  {"1e", 1, 1, 0},          {".", 0, 0, 0},
        {"-", -0.0, 0, 0},           {"e5", 0, 0, 0},          {"Infinity", 0, 0, 0},
        {"0x10", 0, 1, 0},           {"1e400", HUGE_VAL, 5, 1}, {"1e-400", 0, 6, 1},
        {"0.1", 0.1, 3, 0},          {"1e000000000001", 10, 14, 0},
        {"1e123456789", HUGE_VAL, 11, 1}, {"1e-123456789", 0, 12, 1}, {"0.", 0, 2, 0},
        {".000", 0, 4, 0},           {"9007199254740993", 9007199254740992.0, 16, 0},
        {"2.2250738585072011e-308", 2.225073858507201e-308, 23, 0},
        {"1.7976931348623158e308", 1.7976931348623157e308, 22, 0},
        {"1.7976931348623159e308", HUGE_VAL, 22, 1},
        {"4.9406564584124654e-324", 5e-324, 23, 0}, {"2.4703282292062327e-324", 0, 23, 1},
        {"2.4703282292062328e-324", 5e-324, 23, 0}, {"123456789012345678901234567890", 1.2345678901234568e29, 30, 0},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        // Starting from -1 shows that the reader writes the error on success too.
        int error = -1;
        double d = JsDtoa_stringToDouble(tables_, c.text, &end, &error);
        // Compared by bits because "-" has to give -0.0.
        EXPECT_EQ(bitsOf(d), bitsOf(c.value)) << c.text;
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // The reader leaves no cached memory behind; the digit functions further down do, and need
        // an explicit release.
        EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_)) << c.text;
    }
}

// Very long texts read in time and exactly: digits beyond the 800th only
// decide ties.
TEST_F(Dtoa, LongTexts)
{
    // The pair built on 9007199254740993 is the core. Followed by zeros it is an exact tie and
    // goes to the even 9007199254740992, while a single 1 more than a thousand digits later lifts
    // it above the tie, to 9007199254740994. The others set long runs of zeros against large
    // exponents: 5000 zeros and a 1, times 10^5001, is exactly 1.
    struct Case {
        std::string text;
        double value;
        int error;
    } cases[] = {
        {std::string(1000000, '9'), HUGE_VAL, 1},
        {"0." + std::string(1000000, '0') + "1", 0, 1},
        {"1" + std::string(400, '0') + "e-400", 1, 0},
        {"9007199254740993" + std::string(1000, '0') + "e-1000", 9007199254740992.0, 0},
        {"9007199254740993" + std::string(1000, '0') + "1e-1001", 9007199254740994.0, 0},
        {"0." + std::string(5000, '0') + "1e5001", 1, 0},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        int error = -1;
        double d = JsDtoa_stringToDouble(tables_, c.text.c_str(), &end, &error);
        EXPECT_EQ(d, c.value) << c.text.substr(0, 40);
        // Failure messages show only the first 40 characters, since a text may be a million long.
        EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
        EXPECT_EQ(*end, 0);
    }
}

TEST_F(Dtoa, ReadingMatchesPython)
{
    int mismatches = 0;
    for (const ReadingCase& c : readingCases) {
        const char* end = nullptr;
        int error = 0;
        double d = JsDtoa_stringToDouble(tables_, c.text, &end, &error);
        // A text that was not read to its end counts as a mismatch even when the value is right.
        if (bitsOf(d) != c.bits || *end != 0) {
            // Only the first nine mismatches are printed; the total is checked after the loop.
            if (++mismatches < 10)
                ADD_FAILURE() << c.text << " read as " << pythonRepr(tables_, d) << ", Python "
                              << pythonRepr(tables_, fromBits(c.bits));
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
}

TEST_F(Dtoa, ShortestMatchesPython)
{
    int mismatches = 0;
    for (const ShortestCase& c : shortestCases) {
        std::string ours = pythonRepr(tables_, fromBits(c.bits));
        // Producing digits may leave cached big integers, so they are dropped before the next
        // case.
        JsDtoa_releaseCache(tables_);
        if (ours != c.text && ++mismatches < 10)
            ADD_FAILURE() << std::hex << c.bits << ": " << ours << " vs " << c.text;
        // Reading our own text gives the same double back.
        const char* end = nullptr;
        int error = 0;
        EXPECT_EQ(bitsOf(JsDtoa_stringToDouble(tables_, ours.c_str(), &end, &error)), c.bits) << ours;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Dtoa, DigitModes)
{
    // Mode 0 gives the shortest digits, mode 2 a number of significant digits and mode 3 a number
    // of digits after the point. roundUp settles ties: 2.5 with no decimals becomes 3 with it and
    // 2 without. Trailing zeros are dropped and a carry moves decpt, so 9.99 to two digits is "1"
    // with decpt 2, that is 10.
    struct Case {
        double d;
        int mode;
        bool roundUp;
        int ndigits;
        const char* digits;
        int decpt;
        bool sign;
    } cases[] = {
        {0.1, 0, false, 0, "1", 0, false},       {1e21, 0, false, 0, "1", 22, false},
        {123.456, 2, true, 4, "1235", 3, false}, {2.5, 3, true, 0, "3", 1, false},
        {2.5, 3, false, 0, "2", 1, false},       {0.04, 3, true, 1, "0", 1, false},
        {-0.0, 0, false, 0, "0", 1, true},       {std::nan(""), 0, false, 0, "NaN", 9999, false},
        {0.5, 3, true, 0, "1", 1, false},        {9.99, 2, true, 2, "1", 2, false},
        {0.96, 3, true, 0, "1", 1, false},       {0.06, 3, true, 1, "1", 0, false},
    };
    for (const Case& c : cases) {
        char buffer[64];
        int decpt = 0;
        bool sign = false;
        // A null end pointer is allowed when the caller does not need the length.
        ASSERT_TRUE(JsDtoa_doubleToDigits(tables_, c.d, c.mode, c.roundUp, c.ndigits, &decpt, &sign, nullptr, buffer,
                                          sizeof buffer));
        EXPECT_STREQ(buffer, c.digits) << c.d << " mode " << c.mode;
        EXPECT_EQ(decpt, c.decpt) << c.d;
        EXPECT_EQ(sign, c.sign) << c.d;
        JsDtoa_releaseCache(tables_);
    }
    // Room for two characters and the terminator. Neither 1/3 nor the text for infinity fits, and
    // the call has to report that with false.
    char tiny[3];
    int decpt = 0;
    bool sign = false;
    EXPECT_FALSE(JsDtoa_doubleToDigits(tables_, 1.0 / 3, 0, false, 0, &decpt, &sign, nullptr, tiny, sizeof tiny));
    EXPECT_FALSE(JsDtoa_doubleToDigits(tables_, INFINITY, 0, false, 0, &decpt, &sign, nullptr, tiny, sizeof tiny));
    JsDtoa_releaseCache(tables_);
}

// "DIGITS@DECPT" of d's shortest digits, by the usual path or the exact one.
std::string shortestOf(ModuleTables* tables, double d, bool exact)
{
    char buffer[40];
    int decpt = 0;
    bool sign = false;
    bool ok = exact ? JsDtoa_doubleToDigitsExact(tables, d, 0, false, 0, &decpt, &sign, nullptr, buffer, sizeof buffer)
                    : JsDtoa_doubleToDigits(tables, d, 0, false, 0, &decpt, &sign, nullptr, buffer, sizeof buffer);
    // Released after every call, so one path cannot profit from powers the other has left in the
    // cache.
    JsDtoa_releaseCache(tables);
    // Joins digits and exponent so that one comparison covers both: 0.1 is "1@0", 123.456 is
    // "123456@3".
    return ok ? std::string(buffer) + "@" + std::to_string(decpt) : "<fail>";
}

// Shortest digits at the edges of the double range, where the gaps below and
// above differ, and where two shortest strings lie equally near (the even one
// wins): the usual path (integer arithmetic first) and the exact one agree
// with the known digits.
TEST_F(Dtoa, ShortestDigitsHardCases)
{
    // The digits stand behind a decimal point, so "5" with -323 is 0.5e-323 = 5e-324. In the tie
    // rows two strings of equal length are equally near: 562949953421312.25 could end in .2 or .3,
    // and the even digit gives ...3122.
    struct Case {
        unsigned long long bits;
        const char* digits;
        int decpt;
    } cases[] = {
        {0x0000000000000001ull, "5", -323},                    // the smallest subnormal
        {0x0000000000000002ull, "1", -322},                    // 1e-323
        {0x0000000000000003ull, "15", -322},                   // 1.5e-323
        {0x00005c0ab9347ed7ull, "5", -309},                    // 5e-310
        {0x000c000000000000ull, "1668805393880401", -307},     // a subnormal
        {0x000fffffffffffffull, "2225073858507201", -307},     // the largest subnormal
        {0x0010000000000000ull, "22250738585072014", -307},    // the smallest normal: equal gaps
        {0x0018000000000000ull, "3337610787760802", -307},
        {0x0020000000000000ull, "4450147717014403", -307},     // 2^-1021: the gap below is half
        {0x7fe0000000000000ull, "898846567431158", 308},       // 2^1023
        {0x7fdfffffffffffffull, "8988465674311579", 308},
        {0x7fe1ccf385ebc8a0ull, "1", 309},                     // 1e308
        {0x7fefffffffffffffull, "17976931348623157", 309},    // the largest double
        {0x44b52d02c7e14af6ull, "1", 24},                      // 1e23, below 10^23
        {0x44b52d02c7e14af7ull, "10000000000000001", 24},      // the next double
        {0x4480f0cf064dd592ull, "1", 23},                      // 1e22
        {0x444b1ae4d6e2ef50ull, "1", 22},                      // 1e21
        {0x441aabdf2145b430ull, "123", 21},                    // 1.23e20
        {0x43e0000000000000ull, "9223372036854776", 19},       // 2^63
        {0x4350000000000000ull, "18014398509481984", 17},      // 2^54
        {0x4340000000000000ull, "9007199254740992", 16},       // 2^53
        {0x3fb999999999999aull, "1", 0},                       // 0.1
        {0x3fd5555555555555ull, "3333333333333333", 0},        // 1/3
        {0x3f06ce789e774eecull, "435", -4},                    // 4.35e-5
        {0x3e7ad7f29abcaf48ull, "1", -6},                      // 1e-7
        {0x4300000000000002ull, "5629499534213122", 15},       // 562949953421312.25: tie
        {0x42d0000000000038ull, "7036874417766488", 14},       // 70368744177664.875: tie
        {0x42e000000000002cull, "14073748835532938", 15},      // tie
        {0x430fffffffffffceull, "11258999068426178", 16},      // tie
        {0x4310000000000023ull, "11258999068426328", 16},      // tie, odd mantissa
    };
    for (const Case& c : cases) {
        std::string want = std::string(c.digits) + "@" + std::to_string(c.decpt);
        // Each path is held against the known digits, so an error shared by both would still show.
        EXPECT_EQ(shortestOf(tables_, fromBits(c.bits), false), want) << std::hex << c.bits;
        EXPECT_EQ(shortestOf(tables_, fromBits(c.bits), true), want) << std::hex << c.bits;
    }
    // Every binary exponent with the mantissas at its ends and in its middle
    // (powers of two, their neighbours, the subnormal range): both paths
    // agree and the digits read back as the same double.
    for (unsigned long long biased = 0; biased < 2047; ++biased) {
        // The first and last values of the 52-bit field and its middle bit. A mantissa of 0 is a
        // power of two, where the gap below is usually half the gap above.
        for (unsigned long long mantissa : {0ull, 1ull, 2ull, 0x8000000000000ull, 0xFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFull}) {
            double d = fromBits(biased << 52 | mantissa);
            // Happens once, for exponent 0 with mantissa 0.
            if (d == 0)
                continue;
            std::string fast = shortestOf(tables_, d, false);
            ASSERT_EQ(fast, shortestOf(tables_, d, true)) << std::hex << (biased << 52 | mantissa);
            // Puts the digits behind "0." so that decpt can serve as the exponent unchanged: "1@0"
            // becomes "0.1e0".
            std::string text = "0." + fast.substr(0, fast.find('@')) + "e" + fast.substr(fast.find('@') + 1);
            const char* end = nullptr;
            int error = 0;
            EXPECT_EQ(bitsOf(JsDtoa_stringToDouble(tables_, text.c_str(), &end, &error)), biased << 52 | mantissa) << text;
        }
    }
}

// Many seeded random doubles of several kinds (random bit patterns, which
// spread evenly over the exponents; fractions in [0, 1); short decimals as a
// script writes them; the neighbours of powers of ten): the shortest digits
// equal the exact path's, and the integer arithmetic decides nearly all of
// them by itself (the exact path is only a fallback).
TEST_F(Dtoa, ShortestDigitsMatchExactPathOnRandomDoubles)
{
    // The fixed seed makes a failing double come up again in the next run.
    std::mt19937_64 random(81);
    std::vector<double> values;
    for (int i = 0; i < 40000; ++i) {
        // Clears the sign bit, since the sign does not affect the digits. Infinities, NaNs and
        // zero are filtered out next.
        double d = fromBits(random() & 0x7FFFFFFFFFFFFFFFull);
        if (std::isfinite(d) && d != 0)
            values.push_back(d);
        // 53 random bits divided by 2^53 give a fraction in [0, 1); the tiny addend keeps it from
        // being 0.
        values.push_back(static_cast<double>(random() >> 11) / 9007199254740992.0 + 0x1p-60);
        char text[40];
        // At most eight digits with an exponent from -20 to 19. The number may be 0, hence the
        // check before it is stored.
        std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(random() % 100000000),
                      static_cast<int>(random() % 40) - 20);
        const char* end = nullptr;
        int error = 0;
        double read = JsDtoa_stringToDouble(tables_, text, &end, &error);
        if (read != 0)
            values.push_back(read);
    }
    // Covers the decimal exponents from the subnormal range up to the largest double. Powers of
    // ten and their neighbours are where the digit count changes.
    for (int p = -323; p <= 308; ++p) {
        double base = std::pow(10.0, p);
        for (double d : {std::nextafter(base, 0.0), base, std::nextafter(base, INFINITY)})
            if (d > 0 && std::isfinite(d))
                values.push_back(d);
    }
    int mismatches = 0;
    std::size_t undecided = 0;
    for (double d : values) {
        std::string fast = shortestOf(tables_, d, false);
        std::string exact = shortestOf(tables_, d, true);
        if (fast != exact && ++mismatches < 10)
            ADD_FAILURE() << std::hex << bitsOf(d) << ": " << fast << " vs " << exact;
        char buffer[40];
        int decpt = 0;
        // False means that the integer arithmetic could not settle the digits alone. This is no
        // error, only a case for the exact path.
        if (!JsDtoa_shortestDigitsFast(d, buffer, &decpt, nullptr))
            ++undecided;
    }
    EXPECT_EQ(mismatches, 0);
    // About 122000 values are collected, so some 120 undecided ones would be accepted. The limit
    // fails if the fast path gives up too often, even though the digits would still be right.
    EXPECT_LT(undecided, values.size() / 1000) << "of " << values.size();
}

// Buffers of every size around values next to powers of ten (where the
// exponent estimate is corrected): never a byte written past the buffer
// (checked under the address sanitizer), and a success when it fits.
TEST_F(Dtoa, DigitBuffersAreNeverOverrun)
{
    for (int p = -320; p <= 308; p += 7) {
        double base = std::pow(10.0, p);
        for (double d : {std::nextafter(base, 0.0), base, std::nextafter(base, INFINITY)}) {
            // Drops the zero or infinity that a neighbour at the edge of the range may turn into.
            if (!(d > 0) || std::isinf(d))
                continue;
            for (int mode : {0, 2, 3}) {
                for (int ndigits : {0, 1, 3}) {
                    bool fitted = false;
                    // Grows the buffer one byte at a time until the digits fit, so every size that
                    // is too small has been tried first.
                    for (std::size_t size = 1; size < 30 && !fitted; ++size) {
                        // A heap block of exactly this size, so that the sanitizer notices even
                        // one byte too many.
                        std::vector<char> buffer(size);
                        int decpt = 0;
                        bool sign = false;
                        fitted = JsDtoa_doubleToDigits(tables_, d, mode, true, ndigits, &decpt, &sign, nullptr, buffer.data(),
                                                       size);
                        if (fitted) {
                            // The terminator has to lie inside the buffer as well.
                            EXPECT_LT(std::strlen(buffer.data()), size);
                        }
                        JsDtoa_releaseCache(tables_);
                    }
                    // Only mode 3 may fail at all 29 sizes: it keeps every digit before the point,
                    // so a large value needs about p + ndigits characters. The shortest digits
                    // number at most 17, and mode 2 asks for no more than three.
                    EXPECT_TRUE(fitted || (mode == 3 && p + ndigits > 25)) << d << " " << mode << " " << ndigits;
                }
            }
        }
    }
}

TEST_F(Dtoa, NumberTextStyles)
{
    // What precision means depends on the style. Fixed counts digits after the point, and -2
    // rounds to hundreds, so 12345 gives 12300. Exponential and precision count all significant
    // digits, so 1 with 3 is "1.00e+0". Fixed rounds ties away from zero and changes to an
    // exponent at 1e21. The sign goes for -0.0 in the standard style but stays for -0.001, as
    // "-0.00".
    struct Case {
        DtoaStyle style;
        int precision;
        double d;
        const char* text;
    } cases[] = {
        {DtoaStyle_standard, 0, 0.000001, "0.000001"},
        {DtoaStyle_standard, 0, 1e-7, "1e-7"},
        {DtoaStyle_standard, 0, 1e21, "1e+21"},
        {DtoaStyle_standard, 0, 123456789012345680000.0, "123456789012345680000"},
        {DtoaStyle_standard, 0, 0.1, "0.1"},
        {DtoaStyle_standard, 0, 1.5e300, "1.5e+300"},
        {DtoaStyle_standard, 0, -0.0, "0"},
        {DtoaStyle_standard, 0, -std::nan(""), "NaN"},
        {DtoaStyle_standard, 0, -INFINITY, "-Infinity"},
        {DtoaStyle_standard, 0, -1234.5678, "-1234.5678"},
        {DtoaStyle_fixed, 0, 2.5, "3"},
        {DtoaStyle_fixed, 0, 0.5, "1"},
        {DtoaStyle_fixed, 0, -0.5, "-1"},
        {DtoaStyle_fixed, 1, 0.25, "0.3"},
        {DtoaStyle_fixed, 1, 0.04, "0.0"},
        {DtoaStyle_fixed, 2, -0.001, "-0.00"},
        {DtoaStyle_fixed, 2, 0, "0.00"},
        {DtoaStyle_fixed, -2, 12345, "12300"},
        {DtoaStyle_fixed, 2, 1e21, "1e+21"},
        {DtoaStyle_fixed, 20, 1.1, "1.10000000000000008882"},
        {DtoaStyle_standardExponential, 0, 123, "1.23e+2"},
        {DtoaStyle_exponential, 3, 1, "1.00e+0"},
        {DtoaStyle_precision, 4, 123.456, "123.5"},
        {DtoaStyle_precision, 2, 123456, "1.2e+5"},
        {DtoaStyle_precision, 1, 0.00001, "0.00001"},
        {DtoaStyle_precision, 2, 1e-7, "1.0e-7"},
    };
    for (const Case& c : cases) {
        char buffer[125];
        // The checks use the returned pointer and not the start of the buffer.
        const char* text = JsDtoa_doubleToString(tables_, buffer, sizeof buffer, c.style, c.precision, c.d);
        ASSERT_NE(text, nullptr) << c.d;
        EXPECT_STREQ(text, c.text) << c.d << " style " << c.style << " precision " << c.precision;
        EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
    }
    // The largest fixed text fits the callers' buffer.
    char buffer[125];
    // 21 digits before the point, the point, 100 after it and the terminator make 123 bytes, and a
    // sign would make 124. Larger values switch to the exponent form.
    EXPECT_NE(JsDtoa_doubleToString(tables_, buffer, sizeof buffer, DtoaStyle_fixed, 100, 9.99e20), nullptr);
}

TEST_F(Dtoa, RadixText)
{
    // A null text means that only the round trip below is checked. In base 2 the smallest double,
    // 2^-1074, would need 1074 places after the point.
    struct Case {
        int radix;
        double d;
        const char* text;
    } cases[] = {
        {16, 255, "ff"}, {2, -255, "-11111111"}, {2, 0.5, "0.1"}, {2, 3.75, "11.11"},
        {16, 9007199254740992.0, "20000000000000"}, {10, -0.0, "0"}, {36, 35, "z"},
        {10, 0.1, "0.1"}, {3, 1e300 * 1e10, "Infinity"}, {2, 5e-324, nullptr},
    };
    for (const Case& c : cases) {
        char* text = JsDtoa_doubleToRadixString(tables_, c.radix, c.d);
        ASSERT_NE(text, nullptr);
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text) << c.d;
        }
        // Every radix text reads back to the same double.
        double back = 0;
        const char* p = text;
        bool negative = *p == '-';
        if (negative)
            ++p;
        if (std::strcmp(p, "Infinity") != 0) {
            // Plain positional reading, independent of the engine's own parser: "ff" in base 16 is
            // 15 * 16 + 15 = 255.
            for (; *p != 0 && *p != '.'; ++p)
                back = back * c.radix + (*p <= '9' ? *p - '0' : *p - 'a' + 10);
            if (*p == '.') {
                // Where long double is wider than double, the errors of the repeated division stay
                // below the final rounding.
                long double scale = 1.0L;
                long double fraction = 0;
                for (++p; *p != 0; ++p) {
                    scale /= c.radix;
                    fraction += scale * (*p <= '9' ? *p - '0' : *p - 'a' + 10);
                }
                back += static_cast<double>(fraction);
            }
            // The text for -0.0 is "0", which passes because the two zeros compare equal.
            EXPECT_EQ(negative ? -back : back, c.d) << text;
        }
        // The radix text is allocated and belongs to the caller, who gives it back through the
        // same tables.
        Js_tablesFree(tables_, text);
        EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
    }
}

TEST_F(Dtoa, OutOfMemoryFailsCleanly)
{
    useOneBlockChunks();
    const char* text = "1.2345678901234567890123456789e-300";
    // Refuses the first allocation, then the second and so on, until a run finishes without
    // reaching the n-th.
    for (long n = 1;; ++n) {
        FailNth fail(n);
        const char* end = nullptr;
        int error = 0;
        double d = JsDtoa_stringToDouble(tables_, text, &end, &error);
        bool reached = fail.reached();
        if (!reached) {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(d, 1.2345678901234568e-300);
            break;
        }
        // A refused allocation either shows up as the error or did not matter to the result; a
        // wrong number without the error is the one outcome ruled out.
        EXPECT_TRUE(error == JsDtoa_outOfMemory || d == 1.2345678901234568e-300);
        // Has to hold after a failed conversion too, so the reader frees its partial work on the
        // way out.
        EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
    }
    for (long n = 1;; ++n) {
        FailNth fail(n);
        char buffer[26];
        const char* t = JsDtoa_doubleToString(tables_, buffer, sizeof buffer, DtoaStyle_standard, 0, 1.2345678901234567e-300);
        bool reached = fail.reached();
        // Checked before the loop may end, so it covers the successful run as well.
        EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
        if (!reached) {
            ASSERT_NE(t, nullptr);
            EXPECT_STREQ(t, "1.2345678901234568e-300");
            break;
        }
    }
    // The shortest digits above need no memory now; the big-integer method
    // they fall back on fails cleanly at every allocation.
    for (long n = 1;; ++n) {
        FailNth fail(n);
        char buffer[26];
        int decpt = 0;
        bool sign = false;
        bool ok = JsDtoa_doubleToDigitsExact(tables_, 1.2345678901234567e-300, 0, false, 0, &decpt, &sign, nullptr, buffer,
                                             sizeof buffer);
        bool reached = fail.reached();
        // This function leaves its cache to the caller, so it is emptied here even after a
        // failure, before the next round and the final block count.
        JsDtoa_releaseCache(tables_);
        if (!reached) {
            ASSERT_TRUE(ok);
            EXPECT_STREQ(buffer, "12345678901234568");
            break;
        }
        // Unlike the reader above, the exact method has to report every refused allocation.
        EXPECT_FALSE(ok);
    }
    EXPECT_EQ(enginetest::liveSmallBlocks(pool()), 0u);
}

// Runs a python3 check over lines "HEXBITS TEXT [DECIMAL]": the double's repr
// must be TEXT and, with DECIMAL, float(DECIMAL) must be the double. Returns
// the mismatch lines (empty when all agree), or "no python3".
std::vector<std::string> pythonCheck(const std::string& path)
{
    // The hex digits are written highest byte first, so the script reverses the bytes before
    // unpacking them as a little-endian double. It prints at most nine bad lines and then the
    // total. The newlines are real, because Python needs them for its indentation.
    std::string command =
        "python3 -c \"import struct,sys\nbad=0\nfor line in open(sys.argv[1]):\n p=line.split()\n "
        "d=struct.unpack('<d',bytes.fromhex(p[0])[::-1])[0]\n ok=repr(d)==p[1] and float(p[1])==d\n "
        "ok=ok and (len(p)<3 or float(p[2])==d)\n if not ok:\n  bad+=1\n  print(line.strip()) if bad<10 else None\n"
        "print('mismatches',bad)\" " + path;
    std::vector<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"no python3"};
    char line[2048];
    bool finished = false;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // Only a total of zero counts as success. Any other total is kept as a line of its own, so
        // the result cannot be empty after a mismatch.
        if (std::strcmp(line, "mismatches 0\n") == 0)
            finished = true;
        else
            out.push_back(line);
    }
    pclose(pipe);
    // popen starts a shell and succeeds even when that shell finds no python3. No output at all is
    // therefore treated as a missing interpreter.
    if (!finished && out.empty())
        out.push_back("no python3");
    return out;
}

// The hard decimal cases of Python's own test suite (package
// libpython3.11-testsuite), read by us and checked by python3.
TEST_F(Dtoa, PythonHardCases)
{
    FILE* in = std::fopen("/usr/lib/python3.11/test/floating_points.txt", "r");
    if (in == nullptr)
        GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    // The process id keeps test runs going on at the same time from writing to one file.
    std::string path = ::testing::TempDir() + "dtoa_hard_cases-" + std::to_string(getpid()) + ".txt";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    char line[512];
    int cases = 0;
    while (std::fgets(line, sizeof line, in) != nullptr) {
        // Cuts the line end, so that reading has to stop exactly at the terminator.
        line[std::strcspn(line, "\r\n")] = 0;
        // Skips comment and blank lines, which hold no number.
        if (line[0] == '#' || line[0] == 0)
            continue;
        const char* end = nullptr;
        int error = 0;
        double d = JsDtoa_stringToDouble(tables_, line, &end, &error);
        EXPECT_EQ(*end, 0) << line;
        // Three fields let Python check both directions: the repr has to match the bits, and its
        // own float() of the original text has to give the same double.
        std::fprintf(out, "%016llx %s %s\n", bitsOf(d), pythonRepr(tables_, d).c_str(), line);
        JsDtoa_releaseCache(tables_);
        ++cases;
    }
    std::fclose(in);
    // Closing flushes the file, which has to happen before another process reads it.
    std::fclose(out);
    // Guards against passing on a file that was nearly empty or hardly understood.
    EXPECT_GT(cases, 1000);
    std::vector<std::string> bad = pythonCheck(path);
    if (bad.size() == 1 && bad[0] == "no python3")
        GTEST_SKIP() << "python3 is not available";
    for (const std::string& b : bad)
        ADD_FAILURE() << b;
}

// A large comparison against Python over random bit patterns, when
// NIMBO_DTOA_ORACLE_COUNT is set (e.g. 1000000).
TEST_F(Dtoa, RandomOracleRun)
{
    // Off unless asked for, since the run time grows with the count.
    const char* count = std::getenv("NIMBO_DTOA_ORACLE_COUNT");
    if (count == nullptr)
        GTEST_SKIP() << "set NIMBO_DTOA_ORACLE_COUNT to compare that many random doubles with python3";
    long n = std::atol(count);
    std::mt19937_64 rng(12345);
    std::string path = ::testing::TempDir() + "dtoa_oracle-" + std::to_string(getpid()) + ".txt";
    {
        FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (long i = 0; i < n; ++i) {
            unsigned long long bits = rng() & 0x7FFFFFFFFFFFFFFFULL;
            // An exponent field of 0x7FF is infinity or NaN. The whole round is left out, so
            // slightly fewer than n doubles are compared.
            if ((bits >> 52) == 0x7FF)
                continue;
            std::fprintf(out, "%016llx %s\n", bits, pythonRepr(tables_, fromBits(bits)).c_str());
            // A random decimal text, read by us, checked by float().
            char text[64];
            // Between 1 and 21 digits, so some texts carry more than the 17 that are enough to
            // identify a double.
            int digits = 1 + static_cast<int>(rng() % 21);
            int length = 0;
            for (int k = 0; k < digits; ++k)
                text[length++] = static_cast<char>('0' + rng() % 10);
            // Exponents from -345 to 314 reach past both ends of the range, so overflow to
            // infinity and underflow to 0 are compared too.
            std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "e%d",
                          static_cast<int>(rng() % 660) - 345);
            const char* end = nullptr;
            int error = 0;
            double d = JsDtoa_stringToDouble(tables_, text, &end, &error);
            // The text is the third field, which makes Python read it with float() and compare the
            // result with ours.
            std::fprintf(out, "%016llx %s %s\n", bitsOf(d), pythonRepr(tables_, d).c_str(), text);
            JsDtoa_releaseCache(tables_);
        }
        // Has to be closed before pythonCheck opens the file, or the last lines might still sit in
        // the buffer.
        std::fclose(out);
    }
    std::vector<std::string> bad = pythonCheck(path);
    if (bad.size() == 1 && bad[0] == "no python3")
        GTEST_SKIP() << "python3 is not available";
    for (const std::string& b : bad)
        ADD_FAILURE() << b;
}

}  // namespace
