// Numeric helpers: powers of two, bit counts, byte swaps, table search.
#include "runtime/mathutil.h"

#include <bit>
#include <cstring>

// Answers small integer questions with bit operations, swaps bytes in place, and searches sorted
// record tables. The three typed searches share one template, which takes its starting window from
// MathUtil_highestPow2.
std::uint32_t MathUtil_nextPow2Above(std::uint32_t x)
{
    if (x >= 0x80000000u)
        return 0;
    // Strictly greater: 5 gives 4 << 1 = 8, and 8 gives 16. bit_floor(0) is 0, so the added 1
    // supplies the answer for 0.
    return std::bit_floor(x) << 1 | (x == 0 ? 1u : 0u);
}

std::uint32_t MathUtil_highestPow2(std::uint32_t x)
{
    return x == 0 ? 1u : std::bit_floor(x);
}

int MathUtil_ceilLog2(std::uint32_t x)
{
    // Subtracting 1 keeps exact powers from rounding up: 8 becomes 7, which needs 3 bits, while 9
    // becomes 8, which needs 4. For 0 the subtraction would wrap and give 32.
    return x <= 1 ? 0 : 32 - std::countl_zero(x - 1);
}

int MathUtil_popCount(std::uint32_t x)
{
    return std::popcount(x);
}

void MathUtil_swapBytes16(void* words, std::size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(words);
    for (std::size_t i = 0; i < n; ++i, p += 2) {
        std::uint16_t w;
        std::memcpy(&w, p, 2);
        // The shift is done in int, so 0x1234 becomes 0x123412 and the cast keeps 0x3412.
        w = static_cast<std::uint16_t>(w << 8 | w >> 8);
        std::memcpy(p, &w, 2);
    }
}

void MathUtil_swapBytes32(void* words, std::size_t n)
{
    unsigned char* p = static_cast<unsigned char*>(words);
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        w = __builtin_bswap32(w);
        std::memcpy(p, &w, 4);
    }
}

namespace {

// The stepping of an sfnt search header: a power-of-two window, started at
// the low or the high end of the table, halved at each step.
template <class Key>
int steppedSearch(const void* records, int n, std::size_t recordSize, Key key)
{
    if (records == nullptr || n <= 0)
        return -1;
    const unsigned char* base = static_cast<const unsigned char*>(records);
    auto keyAt = [base, recordSize](long i) {
        Key k;
        std::memcpy(&k, base + static_cast<std::size_t>(i) * recordSize, sizeof k);
        return k;
    };
    long p = static_cast<long>(MathUtil_highestPow2(static_cast<std::uint32_t>(n)));
    // For keys 10 to 50 in tens, p is 4. Key 50 exceeds the 40 at index 3, so the search starts at
    // 5 - 4 = 1 and probes 1, 3, 4.
    long index = key > keyAt(p - 1) ? n - p : p - 1;
    Key found;
    do {
        p /= 2;
        if (index < 0 || index >= n)
            return -1;  // only out-of-order tables get here
        found = keyAt(index);
        if (found == key)
            break;
        // When p reaches 0 the record is still compared but the index no longer moves, so it names
        // the record last read.
        index += key < found ? -p : p;
    } while (p != 0);
    return found == key ? static_cast<int>(index) : -1;
}

}  // namespace

int MathUtil_bsearchU16(const void* records, int n, std::size_t recordSize, std::uint16_t key)
{
    return steppedSearch(records, n, recordSize, key);
}

int MathUtil_bsearchU32(const void* records, int n, std::size_t recordSize, std::uint32_t key)
{
    return steppedSearch(records, n, recordSize, key);
}

int MathUtil_bsearchI32(const void* records, int n, std::size_t recordSize, std::int32_t key)
{
    return steppedSearch(records, n, recordSize, key);
}
