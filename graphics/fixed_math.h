// Sines, tangents and angles of whole degrees, integer roots and logarithms
// in 16.16 fixed point, answered from two tables computed at compile time.
#pragma once

#include <cstdint>

// The tables: sine[k] = round(sin(k degrees) x 32768), k = 0..90;
// tangent[k] = round(tan(k degrees) x 1024), k = 0..89, and tangent[90] =
// 65535.
const std::uint16_t* FixedMath_sineTable();
const std::uint16_t* FixedMath_tangentTable();

// sin of an angle in whole degrees, 16.16.
std::int32_t FixedMath_sinDeg(std::int32_t degrees);
// tan of an angle in whole degrees, 16.16; tan(90) is 64 x 65535.
std::int32_t FixedMath_tanDeg(std::int32_t degrees);
// The angle in whole degrees (-90..90) whose tangent first reaches the
// 16.16 ratio.
std::int32_t FixedMath_atanDeg(std::int32_t ratio);
// The angle of (x, y) in whole degrees: -180..179 from the ratio, or 0, 90
// or 270 when x is 0 (or the ratio does not fit 32 bits).
std::int32_t FixedMath_atan2Deg(std::int32_t y, std::int32_t x);
// Approximate log2 of a 16.16 value as 16.16; 0 below 0x10001.
std::int32_t FixedMath_log2(std::int32_t value);
// floor(sqrt(value)).
std::uint32_t FixedMath_isqrt(std::uint32_t value);
