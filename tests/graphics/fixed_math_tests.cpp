// Fixed-point trigonometry: the computed tables and the whole-degree
// functions over them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "graphics/fixed_math.h"

namespace {

// Compares the sine and tangent tables with the C library, then checks the functions through a
// parameterised case table, separate atan2 and square root tests, and a sweep over four turns. The
// sine table holds the value times 32768 and the tangent table times 1024, while sinDeg and tanDeg
// return 16.16 numbers in which 65536 is 1.0.
TEST(FixedMath, TablesEqualTheRoundedFunctions)
{
    const std::uint16_t* sine = FixedMath_sineTable();
    const std::uint16_t* tangent = FixedMath_tangentTable();
    for (int k = 0; k <= 90; ++k) {
        const double r = k * std::numbers::pi / 180.0;
        EXPECT_EQ(sine[k], std::lround(std::sin(r) * 32768.0)) << k;
        // The tangent has no finite value at 90, so that entry is left out here and pinned below
        // to 65535, the largest 16-bit number.
        if (k < 90) {
            EXPECT_EQ(tangent[k], std::lround(std::tan(r) * 1024.0)) << k;
        }
    }
    EXPECT_EQ(sine[0], 0);
    EXPECT_EQ(sine[45], 23170);
    EXPECT_EQ(sine[90], 32768);
    EXPECT_EQ(tangent[45], 1024);
    EXPECT_EQ(tangent[89], 58665);
    EXPECT_EQ(tangent[90], 65535);
}

struct Case {
    const char* id;
    // One signature serves every function, but the units differ: degrees to 16.16 for sine and
    // tangent, 16.16 to degrees for atan, 16.16 to 16.16 for log2.
    std::int32_t (*fn)(std::int32_t);
    std::int32_t in, out;
};

// A sine result is twice its table entry and a tangent result 64 times: tan_90 expects 65535 * 64
// = 4194240.
const Case kCases[] = {
    {"sin_90", FixedMath_sinDeg, 90, 65536},
    {"sin_30", FixedMath_sinDeg, 30, 32768},
    {"sin_minus_30", FixedMath_sinDeg, -30, -32768},
    {"sin_270", FixedMath_sinDeg, 270, -65536},
    {"sin_360", FixedMath_sinDeg, 360, 0},
    {"sin_450", FixedMath_sinDeg, 450, 65536},
    {"sin_minus_200", FixedMath_sinDeg, -200, 22414},
    {"sin_200", FixedMath_sinDeg, 200, -22414},
    {"sin_int_min", FixedMath_sinDeg, INT32_MIN, -2 * 25822},  // 2^31 mod 360 = 128: sin(-128) = -sin(52)
    {"tan_45", FixedMath_tanDeg, 45, 65536},
    {"tan_135", FixedMath_tanDeg, 135, -65536},
    {"tan_minus_45", FixedMath_tanDeg, -45, -65536},
    {"tan_minus_135", FixedMath_tanDeg, -135, 65536},
    {"tan_180", FixedMath_tanDeg, 180, 0},
    {"tan_90", FixedMath_tanDeg, 90, 4194240},
    {"tan_225", FixedMath_tanDeg, 225, 65536},
    {"atan_one", FixedMath_atanDeg, 65536, 45},
    {"atan_zero", FixedMath_atanDeg, 0, 0},
    {"atan_64", FixedMath_atanDeg, 0x400000, 90},
    {"atan_huge", FixedMath_atanDeg, 0x7FFFFFFF, 90},
    {"atan_minus_one", FixedMath_atanDeg, -65536, -45},
    {"atan_int_min", FixedMath_atanDeg, INT32_MIN, -90},
    {"atan_just_above_one", FixedMath_atanDeg, 65536 + 64, 46},
    {"log2_one", FixedMath_log2, 0x10000, 0},
    {"log2_two", FixedMath_log2, 0x20000, 0x10000},
    {"log2_three", FixedMath_log2, 0x30000, 0x18000},
    {"log2_rounds_1_5_to_2", FixedMath_log2, 0x18000, 0x10000},
    {"log2_below_one", FixedMath_log2, 0x8000, 0},
    {"log2_negative", FixedMath_log2, -5, 0},
    {"log2_max", FixedMath_log2, 0x7FFFFFFF, 15 << 16},
};

class Functions : public testing::TestWithParam<Case> {};

TEST_P(Functions, MatchTheTable)
{
    EXPECT_EQ(GetParam().fn(GetParam().in), GetParam().out);
}

// The ids become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Functions, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.id); });

TEST(FixedMath, Atan2)
{
    // The expected angles do not share one range: straight down is 270, yet (-1, -1) gives -135.
    const struct {
        std::int32_t y, x, deg;
    } cases[] = {{0, 0, 0},      {5, 0, 90},    {-5, 0, 270}, {1, 1, 45},         {1, -1, 135},
                 {-1, -1, -135}, {0, -1, -180}, {0, 7, 0},    {INT32_MAX, 1, 90}, {INT32_MIN, 1, 270}};
    for (const auto& c : cases)
        EXPECT_EQ(FixedMath_atan2Deg(c.y, c.x), c.deg) << c.y << "," << c.x;
}

TEST(FixedMath, IsqrtIsTheFloorRoot)
{
    EXPECT_EQ(FixedMath_isqrt(0), 0u);
    EXPECT_EQ(FixedMath_isqrt(15), 3u);
    EXPECT_EQ(FixedMath_isqrt(16), 4u);
    EXPECT_EQ(FixedMath_isqrt(0xFFFFFFFFu), 65535u);
    // r stays below 65536, so r * r fits in 32 bits.
    for (std::uint32_t r = 1; r < 65536; r += 97) {
        EXPECT_EQ(FixedMath_isqrt(r * r), r);
        // One less than a square must drop to the next lower root.
        EXPECT_EQ(FixedMath_isqrt(r * r - 1), r - 1);
    }
}

// The whole-degree functions stay within the tables' resolution of the
// real functions all round the circle.
TEST(FixedMath, SineAndTangentFollowTheRealFunctions)
{
    for (int a = -720; a <= 720; ++a) {
        const double r = a * std::numbers::pi / 180.0;
        EXPECT_NEAR(FixedMath_sinDeg(a) / 65536.0, std::sin(r), 1.0 / 32768) << a;
        // Odd multiples of 90 are poles and are skipped; multiples of 180 stay in.
        if (a % 90 != 0 || a % 180 == 0) {
            // The tolerance is 0.001 up to a tangent of 1 and relative above it, about 0.057 at 89
            // degrees.
            EXPECT_NEAR(FixedMath_tanDeg(a) / 65536.0, std::tan(r), std::max(1.0, std::fabs(std::tan(r))) / 1000) << a;
        }
    }
}

}  // namespace
