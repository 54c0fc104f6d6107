// 16.16 transforms: the rounding of concatenation and point mapping, exact
// inversion with saturation, and the precise form.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <random>

#include "graphics/transform.h"

// Printing and comparison for the records (global so that lookup finds them).
static std::ostream& operator<<(std::ostream& os, const GfxTransform& m)
{
    return os << "{" << m.a << ", " << m.b << ", " << m.c << ", " << m.d << ", " << m.tx << ", " << m.ty << "}";
}
static bool operator==(const GfxTransform& x, const GfxTransform& y)
{
    return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.tx == y.tx && x.ty == y.ty;
}

namespace {

constexpr std::int32_t F(double v)
{
    return static_cast<std::int32_t>(v * 65536.0);
}

struct ConcatCase {
    const char* id;
    GfxTransform m, n, expected;
};

const ConcatCase kConcatCases[] = {
    {"identity_changes_nothing", {3, -7, 11, 0x12345, 99, -5}, {F(1), 0, 0, F(1), 0, 0}, {3, -7, 11, 0x12345, 99, -5}},
    {"translation_path_adds", {F(2), 0, 0, F(2), 7, 8}, {F(1), 0, 0, F(1), 10, -20}, {F(2), 0, 0, F(2), 17, -12}},
    {"scale_path_scales_old_translation",
     {F(1), 0, 0, F(1), 5, 5},
     {F(2), 0, 0, F(2), 10, 20},
     {F(2), 0, 0, F(2), 20, 30}},
    // Products are rounded half up: 0.5 -> 1, -0.5 -> 0, 1.5 -> 2, -1.5 -> -1.
    {"rounds_half_up_positive", {1, 3, 1, 3, 1, 3}, {F(0.5), 0, 0, F(0.5), 0, 0}, {1, 2, 1, 2, 1, 2}},
    {"rounds_half_up_negative", {-1, -3, -1, -3, -1, -3}, {F(0.5), 0, 0, F(0.5), 0, 0}, {0, -1, 0, -1, 0, -1}},
    {"scale_path_keeps_axes_apart",
     {F(1), F(2), F(3), F(4), F(5), F(6)},
     {F(2), 0, 0, F(3), 1, 1},
     {F(2), F(6), F(6), F(12), F(10) + 1, F(18) + 1}},
    // General path: a quarter turn moves the translation (1, 0) to (0, 1).
    {"general_path_rotates_translation",
     {F(1), 0, 0, F(1), F(1), 0},
     {0, F(1), -F(1), 0, 0, 0},
     {0, F(1), -F(1), 0, 0, F(1)}},
    {"general_path_sums_before_rounding",
     {1, 1, 0, 0, 0, 0},
     {F(0.5), F(0.5), F(0.5), F(0.5), 0, 0},
     {1, 1, 0, 0, 0, 0}},
    // Results keep their low 32 bits.
    {"wraps_to_low_32_bits", {0x7FFFFFFF, 0, 0, F(1), 0, 0}, {F(2), 0, 0, F(1), 0, 0}, {-2, 0, 0, F(1), 0, 0}},
};

class Concat : public testing::TestWithParam<ConcatCase> {};

TEST_P(Concat, MatchesTheRoundingTable)
{
    const ConcatCase& c = GetParam();
    GfxTransform m = c.m;
    GfxTransform_concat(&m, &c.n);
    EXPECT_EQ(m, c.expected);
    // multiply gives the same into a third record and with either alias.
    GfxTransform out;
    GfxTransform_multiply(&out, &c.m, &c.n);
    EXPECT_EQ(out, c.expected);
    GfxTransform a = c.m;
    GfxTransform_multiply(&a, &a, &c.n);
    EXPECT_EQ(a, c.expected);
    GfxTransform b = c.n;
    GfxTransform_multiply(&b, &c.m, &b);
    EXPECT_EQ(b, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Concat, testing::ValuesIn(kConcatCases),
                         [](const testing::TestParamInfo<ConcatCase>& i) { return std::string(i.param.id); });

struct PointCase {
    const char* id;
    GfxTransform m;
    std::int32_t x, y, ex, ey;
};

const PointCase kPointCases[] = {
    // The linear part rounds toward minus infinity.
    {"half_of_one_floors_to_zero", {F(0.5), 0, 0, F(0.5), 0, 0}, 1, 0, 0, 0},
    {"half_of_minus_one_floors_to_minus_one", {F(0.5), 0, 0, F(0.5), 0, 0}, -1, 0, -1, 0},
    {"three_halves_floor", {F(0.5), 0, 0, F(0.5), 0, 0}, 3, -3, 1, -2},
    {"translation_added_after", {F(2), 0, 0, F(3), 100, -100}, 7, 7, 114, -79},
    {"both_products_summed_first", {F(0.5), F(0.5), F(0.5), F(0.5), 0, 0}, 1, 1, 1, 1},
    {"quarter_turn", {0, F(1), -F(1), 0, 0, 0}, F(1), 0, 0, F(1)},
};

class ApplyPoint : public testing::TestWithParam<PointCase> {};

TEST_P(ApplyPoint, FloorsTheLinearPart)
{
    const PointCase& c = GetParam();
    const GfxPoint p = GfxTransform_applyPoint(c.x, c.y, &c.m);
    EXPECT_EQ(p.x, c.ex);
    EXPECT_EQ(p.y, c.ey);
    std::int32_t pts[8] = {c.x, c.y, c.x, c.y, c.x, c.y, c.x, c.y}, out[8];
    std::int32_t* outEnd;
    const std::int32_t* inEnd;
    GfxTransform_apply4Points(out, pts, &c.m, &outEnd, &inEnd);
    EXPECT_EQ(outEnd, out + 8);
    EXPECT_EQ(inEnd, pts + 8);
    EXPECT_EQ(out[6], c.ex);
    EXPECT_EQ(out[7], c.ey);
    EXPECT_EQ(GfxTransform_applyPoints(pts, 4, pts, &c.m), pts + 8);  // in place
    EXPECT_EQ(pts[2], c.ex);
    EXPECT_EQ(pts[3], c.ey);
}

INSTANTIATE_TEST_SUITE_P(Table, ApplyPoint, testing::ValuesIn(kPointCases),
                         [](const testing::TestParamInfo<PointCase>& i) { return std::string(i.param.id); });

TEST(Transform, NullMeansIdentity)
{
    const GfxPoint p = GfxTransform_applyPoint(-5, 9, nullptr);
    EXPECT_EQ(p.x, -5);
    EXPECT_EQ(p.y, 9);
    GfxTransform m;
    GfxTransform_setIdentity(&m);
    EXPECT_EQ(m, *GfxTransform_identity());
    EXPECT_EQ(m, (GfxTransform{F(1), 0, 0, F(1), 0, 0}));
}

TEST(Transform, TranslateAndScale)
{
    GfxTransform m = {F(1), F(0.5), 0, F(2), 10, 20};
    GfxTransform_translate(&m, 5, -30);
    EXPECT_EQ(m, (GfxTransform{F(1), F(0.5), 0, F(2), 15, -10}));
    GfxTransform_scale(&m, F(2));
    EXPECT_EQ(m, (GfxTransform{F(2), F(1), 0, F(4), 30, -20}));
}

TEST(Transform, RotateTruncatesTheTrigonometry)
{
    GfxTransform m;
    GfxTransform_setIdentity(&m);
    GfxTransform_rotate(&m, 0);
    EXPECT_EQ(m, *GfxTransform_identity());
    // cos 90 truncates to exactly 0: a quarter turn counter-clockwise.
    GfxTransform_rotate(&m, 90 << 16);
    EXPECT_EQ(m, (GfxTransform{0, F(1), -F(1), 0, 0, 0}));
    GfxTransform_setIdentity(&m);
    GfxTransform_rotate(&m, 30 << 16);
    EXPECT_EQ(m.a, 56755);  // trunc(cos 30 x 65536) = trunc(56755.84)
    EXPECT_EQ(m.b, 32767);  // trunc(sin 30 x 65536) = trunc(32767.99...)
    EXPECT_EQ(m.c, -32767);
    EXPECT_EQ(m.d, 56755);
}

struct InvertCase {
    const char* id;
    GfxTransform m, expected;
};

const InvertCase kInvertCases[] = {
    {"scales_and_translation", {F(2), 0, 0, F(4), 0x20000, 0x40000}, {F(0.5), 0, 0, F(0.25), -F(1), -F(1)}},
    {"singular_gives_zeros", {0, 0, 0, 0, 5, 5}, {0, 0, 0, 0, 0, 0}},
    {"singular_rank_one", {F(1), F(2), F(2), F(4), 0, 0}, {0, 0, 0, 0, 0, 0}},
    {"pure_translation", {F(1), 0, 0, F(1), 123, -456}, {F(1), 0, 0, F(1), -123, 456}},
    {"shear", {F(1), F(1), 0, F(1), 0, F(3)}, {F(1), -F(1), 0, F(1), 0, -F(3)}},
    {"quarter_turn", {0, F(1), -F(1), 0, F(2), 0}, {0, -F(1), F(1), 0, 0, F(2)}},
    // Scales below 1/256 used to lose the reciprocal's high bits.
    {"scale_one_256th", {0x100, 0, 0, 0x100, 0, 0}, {F(256), 0, 0, F(256), 0, 0}},
    {"scale_one_512th", {0x80, 0, 0, 0x80, 0x40, -0x40}, {F(512), 0, 0, F(512), -F(0.5), F(0.5)}},
    {"mixed_tiny_scales", {0x40, 0, 0, 0x200, 0, 0}, {F(1024), 0, 0, F(128), 0, 0}},
    // Scales above 256 used to lose the reciprocal's precision entirely.
    {"scale_300", {F(300), 0, 0, F(300), 0, 0}, {218, 0, 0, 218, 0, 0}},
    {"scale_3_rounds_exactly", {F(3), 0, 0, F(3), 0, 0}, {21845, 0, 0, 21845, 0, 0}},
    // Words an inverse cannot hold saturate.
    {"saturates_high", {1, 0, 0, 1, 0, 0}, {INT_MAX, 0, 0, INT_MAX, 0, 0}},
    {"saturates_low", {-1, 0, 0, 1, 0, 0}, {INT_MIN, 0, 0, INT_MAX, 0, 0}},
    {"saturates_translation", {0x100, 0, 0, 0x100, INT_MAX, INT_MIN}, {F(256), 0, 0, F(256), INT_MIN, INT_MAX}},
};

class Invert : public testing::TestWithParam<InvertCase> {};

TEST_P(Invert, GivesTheExactInverse)
{
    const InvertCase& c = GetParam();
    GfxTransform out;
    GfxTransform_invert(&out, &c.m);
    EXPECT_EQ(out, c.expected);
    GfxTransform same = c.m;
    GfxTransform_invert(&same, &same);
    EXPECT_EQ(same, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Invert, testing::ValuesIn(kInvertCases),
                         [](const testing::TestParamInfo<InvertCase>& i) { return std::string(i.param.id); });

// Over many transforms of ordinary scales, M x inverse(M) is the identity
// and mapping a point there and back returns it, within a few units.
TEST(Transform, InverseRoundTrips)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<std::int32_t> coef(-F(2), F(2)), trans(-F(100), F(100)), pt(-F(100), F(100));
    int checked = 0;
    for (int i = 0; i < 2000; ++i) {
        const GfxTransform m = {coef(rng), coef(rng), coef(rng), coef(rng), trans(rng), trans(rng)};
        const double det = (double(m.a) * m.d - double(m.b) * m.c) / 65536.0 / 65536.0;
        if (std::abs(det) < 0.25)
            continue;
        GfxTransform inv, prod;
        GfxTransform_invert(&inv, &m);
        GfxTransform_multiply(&prod, &m, &inv);
        // Each inverse word is within half a unit; the translation carries
        // that error times the original translation (up to 100.0).
        EXPECT_NEAR(prod.a, F(1), 4) << m;
        EXPECT_NEAR(prod.b, 0, 4) << m;
        EXPECT_NEAR(prod.c, 0, 4) << m;
        EXPECT_NEAR(prod.d, F(1), 4) << m;
        EXPECT_NEAR(prod.tx, 0, 200) << m;
        EXPECT_NEAR(prod.ty, 0, 200) << m;
        const std::int32_t x = pt(rng), y = pt(rng);
        const GfxPoint p = GfxTransform_applyPoint(x, y, &m);
        const GfxPoint back = GfxTransform_applyInverse(p.x, p.y, &m);
        // applyInverse works with 16-bit fractions of its coefficients: up
        // to one unit per 1.0 of distance from the translation.
        EXPECT_NEAR(back.x, x, 1200) << m;
        EXPECT_NEAR(back.y, y, 1200) << m;
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

TEST(Transform, ApplyInverse)
{
    const GfxTransform m = {F(2), 0, 0, F(4), 0x20000, 0x40000};
    GfxPoint p = GfxTransform_applyInverse(F(6), F(12), &m);
    EXPECT_EQ(p.x, F(2));
    EXPECT_EQ(p.y, F(2));
    const GfxTransform singular = {0, 0, 0, 0, 0, 0};
    p = GfxTransform_applyInverse(F(6), F(12), &singular);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // Far points do not wrap: a 1/1024 scale maps 1.0 to 1024.0 and beyond.
    const GfxTransform tiny = {0x40, 0, 0, 0x40, 0, 0};
    p = GfxTransform_applyInverse(F(1), F(-20), &tiny);
    EXPECT_EQ(p.x, F(1024));
    EXPECT_EQ(p.y, F(-20480));
    p = GfxTransform_applyInverse(F(30000), F(-30000), &tiny);
    EXPECT_EQ(p.x, INT_MAX);
    EXPECT_EQ(p.y, INT_MIN);
}

TEST(Transform, PreciseForm)
{
    // One third, made by a 64-bit division, then scaled back by 3.0.
    GfxTransformPrecise p = {(std::int64_t{1} << 32) / 3, 0, 0, (std::int64_t{1} << 32) / 3, F(1), -F(1)};
    const GfxTransform three = {F(3), 0, 0, F(3), F(10), F(20)};
    GfxTransform_toPrecise(&p, &three);
    EXPECT_EQ(p.a, (std::int64_t{1} << 32) - 1);  // 0xFFFFFFFF: floor, no rounding
    EXPECT_EQ(p.d, (std::int64_t{1} << 32) - 1);
    EXPECT_EQ(p.b, 0);
    EXPECT_EQ(p.tx, F(13));
    EXPECT_EQ(p.ty, F(17));
    GfxPoint q = GfxTransform_applyPointPrecise(F(300), F(-300), &p);
    EXPECT_EQ(q.x, F(300) + F(13));  // rounded half up, where the 16.16 form would floor
    EXPECT_EQ(q.y, F(-300) + F(17));
    // A rotated precise matrix through the general products.
    GfxTransformPrecise r = {std::int64_t{1} << 32, 0, 0, std::int64_t{1} << 32, 0, 0};
    const GfxTransform quarter = {0, F(1), -F(1), 0, 0, 0};
    GfxTransform_toPrecise(&r, &quarter);
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, std::int64_t{1} << 32);
    EXPECT_EQ(r.c, -(std::int64_t{1} << 32));
    q = GfxTransform_applyPointPrecise(F(1), F(2), &r);
    EXPECT_EQ(q.x, -F(2));
    EXPECT_EQ(q.y, F(1));
}

}  // namespace
