// Small numeric helpers for graphics, fonts and layout: 16.16 fixed-point
// products, power-of-two and bit counts, byte swapping of table data and the
// stepped search over sorted tables. Pure functions; no allocation, no state.
#pragma once

#include <cstddef>
#include <cstdint>

// Signed 16.16 product: the 64-bit product shifted right by 16 (rounding
// towards minus infinity), low 32 bits kept.
inline std::int32_t MathUtil_mulFixed(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint64_t>((static_cast<std::int64_t>(a) * b) >> 16));
}

// Unsigned 16.16 product, low 32 bits kept.
inline std::uint32_t MathUtil_mulFixedU(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * b) >> 16);
}

// v held to the 32-bit range.
inline std::int32_t MathUtil_saturate32(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

// v held to -INT32_MAX..INT32_MAX, so that the result can be negated.
inline std::int32_t MathUtil_saturateSymmetric32(std::int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : static_cast<std::int32_t>(v);
}

// Smallest power of two greater than x: 1 for 0, 0 when x >= 2^31.
std::uint32_t MathUtil_nextPow2Above(std::uint32_t x);
// Largest power of two not above x; 1 for 0.
std::uint32_t MathUtil_highestPow2(std::uint32_t x);
// Ceiling of log2 x; 0 for 0 and 1.
int MathUtil_ceilLog2(std::uint32_t x);
// Number of set bits.
int MathUtil_popCount(std::uint32_t x);

// Reverses the bytes of each of n 16-bit (32-bit) words in place; words may
// have any alignment.
void MathUtil_swapBytes16(void* words, std::size_t n);
void MathUtil_swapBytes32(void* words, std::size_t n);

// Index of a record whose first field (an unsigned 16-bit, unsigned 32-bit or
// signed 32-bit value in host byte order, any alignment) equals key, or -1.
// records: n records of recordSize bytes sorted ascending by that field.
// Unsorted input (a damaged font file) may miss the key but never reads
// outside the table.
int MathUtil_bsearchU16(const void* records, int n, std::size_t recordSize, std::uint16_t key);
int MathUtil_bsearchU32(const void* records, int n, std::size_t recordSize, std::uint32_t key);
int MathUtil_bsearchI32(const void* records, int n, std::size_t recordSize, std::int32_t key);
