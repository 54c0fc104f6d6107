// Fixed-point trigonometry over two 91-entry tables that the compiler
// computes from power series, so every device answers alike.
#include "graphics/fixed_math.h"

#include <array>

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin and cos of x in [0, pi/2] by their power series (terms up to x^41
// leave an error far below the tables' resolution).
constexpr double seriesSin(double x)
{
    double term = x, sum = x;
    for (int n = 1; n <= 20; ++n) {
        // The factor turns one term into the next, so no power or factorial is computed; n = 1
        // makes -x^3/6 out of x.
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1));
        sum += term;
    }
    return sum;
}
constexpr double seriesCos(double x)
{
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 20; ++n) {
        term *= -x * x / ((2.0 * n - 1) * (2.0 * n));
        sum += term;
    }
    return sum;
}

constexpr std::uint16_t roundPositive(double v)
{
    // The cast truncates, so adding 0.5 rounds to nearest. v must be non-negative and below
    // 65535.5.
    return static_cast<std::uint16_t>(v + 0.5);
}

constexpr std::array<std::uint16_t, 91> makeSine()
{
    std::array<std::uint16_t, 91> t{};
    for (int k = 0; k <= 90; ++k)
        t[k] = roundPositive(seriesSin(k * kPi / 180.0) * 32768.0);
    return t;
}

constexpr std::array<std::uint16_t, 91> makeTangent()
{
    std::array<std::uint16_t, 91> t{};
    // Stops at 89 because cos(90 degrees) is almost zero and the quotient would not fit 16 bits.
    for (int k = 0; k < 90; ++k) {
        const double r = k * kPi / 180.0;
        t[k] = roundPositive(seriesSin(r) / seriesCos(r) * 1024.0);
    }
    t[90] = 65535;
    return t;
}

constexpr std::array<std::uint16_t, 91> kSine = makeSine();
constexpr std::array<std::uint16_t, 91> kTangent = makeTangent();

static_assert(kSine[0] == 0 && kSine[45] == 23170 && kSine[90] == 32768);
static_assert(kTangent[45] == 1024 && kTangent[89] == 58665);

}  // namespace

const std::uint16_t* FixedMath_sineTable()
{
    return kSine.data();
}
const std::uint16_t* FixedMath_tangentTable()
{
    return kTangent.data();
}

std::int32_t FixedMath_sinDeg(std::int32_t degrees)
{
    // Widening before the negation gives INT32_MIN a magnitude too.
    std::int64_t m = degrees < 0 ? -std::int64_t{degrees} : degrees;
    if (m >= 360)
        m %= 360;
    if (m < 180) {
        // The second quadrant mirrors the first, and doubling takes the scale from 2^15 to 2^16:
        // 150 reads entry 30, which is 16384, and gives 32768, one half.
        const std::int32_t s = 2 * kSine[m <= 90 ? m : 180 - m];
        return degrees < 0 ? -s : s;
    }
    const std::int32_t s = 2 * kSine[m < 270 ? m - 180 : 360 - m];
    return degrees < 0 ? s : -s;
}

std::int32_t FixedMath_tanDeg(std::int32_t degrees)
{
    std::int64_t m = degrees < 0 ? -std::int64_t{degrees} : degrees;
    if (m >= 180)
        m %= 180;
    bool negative = degrees < 0;
    // tan(180 - m) = -tan(m): 135 reads entry 45 with the sign flipped and gives -64 * 1024 =
    // -65536.
    if (m > 90) {
        m = 180 - m;
        negative = !negative;
    }
    const std::int32_t t = 64 * kTangent[m];
    return negative ? -t : t;
}

std::int32_t FixedMath_atanDeg(std::int32_t ratio)
{
    const std::int64_t m = ratio < 0 ? -std::int64_t{ratio} : ratio;
    // The shift brings 16.16 to the table's scale of 1024; the cap keeps large ratios at the last
    // entry. A ratio of 65536 becomes 1024 and the search stops at 45.
    const std::int64_t t = m >= 0x400000 ? 65535 : m >> 6;
    std::int32_t k = 0;
    while (k < 90 && t > kTangent[k])
        ++k;
    return ratio < 0 ? -k : k;
}

std::int32_t FixedMath_atan2Deg(std::int32_t y, std::int32_t x)
{
    if (x != 0) {
        const std::int64_t q = std::int64_t{y} * 65536 / x;
        if (q >= -0x7FFFFFFF && q <= 0x7FFFFFFF) {
            const std::int32_t a = FixedMath_atanDeg(static_cast<std::int32_t>(q));
            if (x > 0)
                return a;
            // A negative x puts the point in the opposite half plane: y = 1, x = -1 gives -45 and
            // then 135.
            return a < 0 ? a + 180 : a - 180;
        }
    }
    if (y == 0)
        return 0;
    return y < 0 ? 270 : 90;
}

std::int32_t FixedMath_log2(std::int32_t value)
{
    if (value < 0x10001)
        return 0;
    const std::uint32_t n = static_cast<std::uint32_t>((std::int64_t{value} + 0x8000) >> 16);
    std::int32_t e = 0;
    while ((n >> (e + 1)) != 0)
        ++e;
    // The part of n above its highest power of two becomes a linear fraction: 3.0 has e = 1 and
    // remainder 1, giving 1.5.
    return (e << 16) + static_cast<std::int32_t>((std::uint64_t{n - (std::uint32_t{1} << e)} << 16) >> e);
}

std::uint32_t FixedMath_isqrt(std::uint32_t value)
{
    std::uint32_t root = 0, rem = 0;
    for (int i = 0; i < 16; ++i) {
        rem = (rem << 2) | (value >> 30);  // bring down the next two bits
        value <<= 2;
        root <<= 1;
        // rem holds the bits read so far minus root squared; trial is what a further 1 bit adds to
        // that square. For 10 the last two rounds leave root 3, rem 1.
        const std::uint32_t trial = (root << 1) + 1;
        if (rem >= trial) {
            rem -= trial;
            root |= 1;
        }
    }
    return root;
}
