// Fixed-point products, power-of-two helpers, byte swaps, the stepped table
// search and rectangle operations.
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/mathutil.h"
#include "runtime/rect.h"

// Rect lives in the global namespace; its test operators must too.
static bool operator==(const Rect& a, const Rect& b)
{
    return Rect_equal(&a, &b) != 0;
}

// googletest prints the operands of a failed EXPECT_EQ through this operator; without it a Rect
// would appear as a dump of its raw bytes.
static std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "{" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1 << "}";
}

namespace {

TEST(MathUtil, FixedProducts)
{
    // Each expected product is the 64-bit product shifted right by 16 and cut to its low 32 bits.
    // For the first row 0x18000 * 0x20000 = 0x300000000, which shifts down to 0x30000.
    const struct {
        std::int32_t a, b, product;
    } rows[] = {
        {0x18000, 0x20000, 0x30000},    // 1.5 x 2 = 3
        {-0x10000, 0x8000, -0x8000},    // -1 x 0.5
        {-1, 1, -1},                    // shifts round towards minus infinity
        {0x7FFFFFFF, 0x10000, 0x7FFFFFFF},
        {0x7FFFFFFF, 0x20000, -2},      // low 32 bits of 0xFFFFFFFE
        {INT_MIN, -0x10000, INT_MIN},   // 2^31 wraps
    };
    for (const auto& r : rows)
        EXPECT_EQ(MathUtil_mulFixed(r.a, r.b), r.product) << r.a << " * " << r.b;
    // The shifted product is 0x1FFFE0000, one bit too wide, so its top bit is lost and 0xFFFE0000
    // remains.
    EXPECT_EQ(MathUtil_mulFixedU(0xFFFF0000u, 0x20000u), 0xFFFE0000u);
    EXPECT_EQ(MathUtil_mulFixedU(0x80000000u, 0x80000000u), 0u);  // low 32 bits of 2^46
}

TEST(MathUtil, PowersAndBits)
{
    const struct {
        // next lies strictly above x, so 4 gives 8 and not 4; from 0x80000000 upwards it would be
        // 2^32, which does not fit, and 0 is expected. highest is the largest power not above x,
        // except that 0 gives 1.
        std::uint32_t x, next, highest;
        // ceilLog is the smallest n with 2^n >= x: 5 gives 3 and 0x80000001 gives 32. Both 0 and 1
        // give 0, so the result alone does not tell them apart.
        int ceilLog, pop;
    } rows[] = {
        {0, 1, 1, 0, 0},
        {1, 2, 1, 0, 1},
        {2, 4, 2, 1, 1},
        {4, 8, 4, 2, 1},
        {5, 8, 4, 3, 2},
        {0x7FFFFFFF, 0x80000000u, 0x40000000, 31, 31},
        {0x80000000u, 0, 0x80000000u, 31, 1},
        {0x80000001u, 0, 0x80000000u, 32, 2},
        {0xFFFFFFFFu, 0, 0x80000000u, 32, 32},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(MathUtil_nextPow2Above(r.x), r.next) << r.x;
        EXPECT_EQ(MathUtil_highestPow2(r.x), r.highest) << r.x;
        EXPECT_EQ(MathUtil_ceilLog2(r.x), r.ceilLog) << r.x;
        EXPECT_EQ(MathUtil_popCount(r.x), r.pop) << r.x;
    }
}

TEST(MathUtil, SwapBytesAtAnyAlignment)
{
    // The 0xEE at each end stands guard around the payload, which starts at index 1 so that
    // multi-byte units sit at odd offsets.
    unsigned char raw[11] = {0xEE, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xEE};
    std::uint32_t word = 0x11223344;
    MathUtil_swapBytes32(&word, 1);
    EXPECT_EQ(word, 0x44332211u);
    // The count is in 32-bit units, not bytes: two units cover indices 1 to 8, so 0x99 and both
    // 0xEE bytes must stay in place.
    MathUtil_swapBytes32(raw + 1, 2);  // odd address
    const unsigned char swapped32[11] = {0xEE, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0x99, 0xEE};
    EXPECT_EQ(std::memcmp(raw, swapped32, sizeof raw), 0);
    // Five 16-bit units cover indices 1 to 10. This time the closing 0xEE belongs to the last pair
    // and trades places with 0x99; only the leading 0xEE is still a guard.
    MathUtil_swapBytes16(raw + 1, 5);
    const unsigned char swapped16[11] = {0xEE, 0x33, 0x44, 0x11, 0x22, 0x77, 0x88, 0x55, 0x66, 0xEE, 0x99};
    EXPECT_EQ(std::memcmp(raw, swapped16, sizeof raw), 0);
    // A count of zero must leave the buffer as the previous step left it.
    MathUtil_swapBytes16(raw, 0);
    EXPECT_EQ(std::memcmp(raw, swapped16, sizeof raw), 0);
}

// Records of 7 bytes (so the keys sit at odd addresses), key first.
template <class Key>
std::vector<unsigned char> makeTable(const std::vector<Key>& keys)
{
    std::vector<unsigned char> table(keys.size() * 7);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The filler is non-zero so that a search which reads more bytes than the key has would
        // compare against 0xA5 and miss.
        std::memset(&table[i * 7], 0xA5, 7);
        // Copied bytewise because a store through a Key pointer would be misaligned at odd
        // addresses.
        std::memcpy(&table[i * 7], &keys[i], sizeof(Key));
    }
    return table;
}

TEST(MathUtil, SearchExample)
{
    auto table = makeTable<std::uint16_t>({10, 20, 30, 40, 50});
    // The result is a record index, not a byte offset: 40 is in record 3, which starts at byte 21.
    EXPECT_EQ(MathUtil_bsearchU16(table.data(), 5, 7, 40), 3);
    EXPECT_EQ(MathUtil_bsearchU16(table.data(), 5, 7, 35), -1);
    // With no records the table pointer may be null.
    EXPECT_EQ(MathUtil_bsearchU16(nullptr, 0, 7, 35), -1);
}

// Every table size up to 70, every present and absent key, all three key
// kinds, against a linear scan.
TEST(MathUtil, SearchAgreesWithLinearScan)
{
    for (int n = 0; n <= 70; ++n) {
        std::vector<std::uint16_t> k16;
        std::vector<std::uint32_t> k32;
        std::vector<std::int32_t> ki;
        // Keys rise in steps of 3, which leaves two absent values between neighbours. The signed
        // keys start at -100 and cross zero once n exceeds 34, so the larger tables mix both
        // signs.
        for (int i = 0; i < n; ++i) {
            k16.push_back(static_cast<std::uint16_t>(3 * i + 1));
            k32.push_back(0x80000000u + 3 * i);  // above the signed range
            ki.push_back(-100 + 3 * i);
        }
        auto t16 = makeTable(k16);
        auto t32 = makeTable(k32);
        auto ti = makeTable(ki);
        // The range runs from below the first key, 1, to 3n + 1, the key that a record just past
        // the table would have.
        for (int key = -1; key <= 3 * n + 1; ++key) {
            // Present keys have the form 3i + 1, so the division gives the index: 7 leaves
            // remainder 1 and 7 / 3 = 2. For n = 2 that record does not exist and -1 is expected.
            const int expected = (key >= 0 && key % 3 == 1 && key / 3 < n) ? key / 3 : -1;
            // Key -1 becomes 65535 here, which is above every key in the table.
            ASSERT_EQ(MathUtil_bsearchU16(t16.data(), n, 7, static_cast<std::uint16_t>(key)), expected) << n << " " << key;
            // The offset maps key 3i + 1 to 0x80000000 + 3i, the value stored in record i. Key -1
            // gives 0x7FFFFFFE, which is below the table only if the comparison is unsigned.
            ASSERT_EQ(MathUtil_bsearchU32(t32.data(), n, 7, 0x80000000u + key - 1), expected) << n << " " << key;
            ASSERT_EQ(MathUtil_bsearchI32(ti.data(), n, 7, -101 + key), expected) << n << " " << key;
        }
    }
}

// A damaged (unsorted) table may hide keys but must never lead outside
// itself; the vectors are exactly sized so the sanitizer build sees any
// stray read.
TEST(MathUtil, SearchOverUnsortedTableStaysInside)
{
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<std::uint16_t> keys(static_cast<std::size_t>(n));
        // Only 64 different values occur, so duplicates are frequent and the searched key is often
        // present.
        for (auto& k : keys)
            k = static_cast<std::uint16_t>(rng() % 64);
        auto table = makeTable(keys);
        const std::uint16_t key = static_cast<std::uint16_t>(rng() % 64);
        const int found = MathUtil_bsearchU16(table.data(), n, 7, key);
        ASSERT_GE(found, -1);
        ASSERT_LT(found, n);
        // A miss proves nothing in an unsorted table, so only a hit is checked, and it must name a
        // record that really holds the key.
        if (found >= 0) {
            ASSERT_EQ(keys[static_cast<std::size_t>(found)], key);
        }
    }
}

// ---------------------------------------------------------------------------
// Rectangles

TEST(Rect, ClipIntersectUnion)
{
    Rect r = {0, 0, 10, 10};
    const Rect o = {5, -5, 20, 8};
    Rect x = r;
    // Only the x edges change: 0..10 against 5..20 leaves 5..10, while y keeps 0..10 although o
    // ends at 8.
    Rect_clipX(&x, &o);
    EXPECT_EQ(x, (Rect{5, 0, 10, 10}));
    Rect y = r;
    Rect_clipY(&y, &o);
    EXPECT_EQ(y, (Rect{0, 0, 10, 8}));
    Rect i = r;
    Rect_intersect(&i, &o);
    EXPECT_EQ(i, (Rect{5, 0, 10, 8}));
    Rect u = r;
    Rect_union(&u, &o);
    EXPECT_EQ(u, (Rect{0, -5, 20, 10}));
    // Disjoint rectangles give an empty (inverted) intersection.
    Rect far = {100, 100, 110, 110};
    // The larger of the low edges and the smaller of the high edges are kept, max(100, 0) = 100
    // and min(110, 10) = 10. The result is not normalised, so callers recognise emptiness by x1 <
    // x0.
    Rect_intersect(&far, &r);
    EXPECT_EQ(far, (Rect{100, 100, 10, 10}));
    // Union does not skip empty rectangles.
    Rect withEmpty = {0, 0, 0, 0};
    const Rect other = {5, 5, 6, 6};
    Rect_union(&withEmpty, &other);
    EXPECT_EQ(withEmpty, (Rect{0, 0, 6, 6}));
}

TEST(Rect, ExtendAndBoundPoints)
{
    Rect r = {0, 0, 10, 10};
    // The point lands on the high edge itself. Rect_containsPoint counts that edge as outside, so
    // a rectangle grown this way does not contain the point that grew it.
    Rect_extendToPoint(&r, 15, -3);
    EXPECT_EQ(r, (Rect{0, -3, 15, 10}));  // x1 becomes 15, not 16
    Rect_extendToPoint(&r, 5, 5);
    EXPECT_EQ(r, (Rect{0, -3, 15, 10}));

    const RectPoint pts[] = {{3, 4}, {-1, 9}, {7, 2}};
    Rect b = {99, 99, 99, 99};
    // A last argument of 1 starts afresh from the points, so none of the 99s may survive.
    Rect_boundPoints(&b, pts, 3, 1);
    EXPECT_EQ(b, (Rect{-1, 2, 7, 9}));
    // Without start, every point grows the given rectangle, point 0 included.
    Rect g = {5, 5, 6, 6};
    Rect_boundPoints(&g, pts, 3, 0);
    EXPECT_EQ(g, (Rect{-1, 2, 7, 9}));
    Rect g1 = {5, 5, 6, 6};
    // With a single point the old rectangle still shows: (3, 4) lowers x0 and y0, while 6 and 6
    // stay.
    Rect_boundPoints(&g1, pts, 1, 0);
    EXPECT_EQ(g1, (Rect{3, 4, 6, 6}));
    Rect none = {1, 2, 3, 4};
    // Without points the rectangle is left alone even though start is set, and the array may be
    // null.
    Rect_boundPoints(&none, nullptr, 0, 1);
    EXPECT_EQ(none, (Rect{1, 2, 3, 4}));
}

TEST(Rect, ContainsAndClamp)
{
    const Rect r = {0, 0, 10, 10};
    const struct {
        // The low edges belong to the rectangle and the high edges do not: 9 is inside, 10 is
        // outside.
        int x, y, inside;
    } rows[] = {{0, 0, 1}, {9, 9, 1}, {10, 5, 0}, {5, 10, 0}, {-1, 5, 0}, {5, -1, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(Rect_containsPoint(&r, row.x, row.y), row.inside) << row.x << "," << row.y;
    // No x is both at least 10 and below 0, so an inverted rectangle contains nothing.
    const Rect inverted = {10, 0, 0, 10};
    EXPECT_EQ(Rect_containsPoint(&inverted, 5, 5), 0);
    EXPECT_EQ(Rect_containsPoint(Rect_unbounded(), INT_MIN, INT_MAX - 1), 1);
    // Even the unbounded rectangle has an exclusive high edge, so a coordinate of INT_MAX falls
    // outside it.
    EXPECT_EQ(Rect_containsPoint(Rect_unbounded(), 0, INT_MAX), 0);

    RectPoint p = {15, -3};
    // Clamping ends on the last contained coordinate, x1 - 1 = 9, so that the clamped point passes
    // Rect_containsPoint.
    Rect_clampPoint(&r, &p);
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(p.y, 0);
    RectPoint q = {4, 40};
    Rect_clampPoint(&r, &q);
    EXPECT_EQ(q.x, 4);
    EXPECT_EQ(q.y, 9);
}

TEST(Rect, UnboundedCornersMove)
{
    const Rect* u = Rect_unbounded();
    EXPECT_EQ(*u, (Rect{INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
    EXPECT_EQ(Rect_isUnbounded(u), 1);
    const Rect copy = *u;
    // The test goes by the four values and not by the address, so a copy counts as unbounded too.
    EXPECT_EQ(Rect_isUnbounded(&copy), 1);
    const Rect almost = {INT_MIN, INT_MIN, INT_MAX, INT_MAX - 1};
    EXPECT_EQ(Rect_isUnbounded(&almost), 0);

    const Rect r = {1, 2, 3, 4};
    RectPoint c[4];
    Rect_toCorners(&r, c);
    // The corners run round the outline from (x0, y0) by way of (x0, y1), so neighbours in the
    // array share an edge. They use x1 and y1 as they are, without subtracting 1.
    const int expected[4][2] = {{1, 2}, {1, 4}, {3, 4}, {3, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c[i].x, expected[i][0]);
        EXPECT_EQ(c[i].y, expected[i][1]);
    }

    Rect m = {10, 20, 15, 28};
    // The size is kept: width 5 and height 8 put the far corner at -3 + 5 = 2 and 100 + 8 = 108.
    Rect_moveTo(&m, -3, 100);
    EXPECT_EQ(m, (Rect{-3, 100, 2, 108}));
    Rect big = copy;  // width 2^32 - 1 wraps without undefined behaviour
    // INT_MAX - INT_MIN is 2^32 - 1, which is -1 in 32 bits, so the far corner comes out at 0 +
    // -1.
    Rect_moveTo(&big, 0, 0);
    EXPECT_EQ(big, (Rect{0, 0, -1, -1}));
}

}  // namespace
