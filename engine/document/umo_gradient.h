// The gradient record that office importers write as a type-15 property
// value: its kind and geometry, a stop count and 2 to 20 stops, in one heap
// block.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Umo_GradientStop {
    std::uint32_t colour;    // bytes R, G, B, A in memory order
    std::int32_t position;   // 0 to 0x10000
};

struct Umo_Gradient {
    std::int32_t count;
    std::uint32_t reserved;
    std::int32_t kind;           // 0 linear, 1 elliptical, 2 circular
    std::int32_t geometry[5];    // g0 to g4, 16.16 fractions of the filled box
    Umo_GradientStop stops[];
};

constexpr std::int32_t Umo_Gradient_maxStops = 20;

// A gradient of count zeroed stops. 1 out of memory, 8 for a count outside
// 0 to 20. Freed with Heap_free.
[[nodiscard]] ErrorNumber Umo_Gradient_create(Umo_Gradient** out, std::int32_t count);
// A new copy of gradient (null gives null and 0). 1 out of memory, 8 for a
// count outside 0 to 20.
[[nodiscard]] ErrorNumber Umo_Gradient_copy(Umo_Gradient** out, const Umo_Gradient* gradient);
