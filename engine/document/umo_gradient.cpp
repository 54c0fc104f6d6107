// The gradient record of type-15 property values.
#include "engine/document/umo_gradient.h"

#include <cstring>

#include "platform/heap.h"

// Bytes for the header plus its trailing stops. Callers check the range first, since a negative
// count would become a huge size_t; 20 stops of 8 bytes add 160.
static std::size_t gradientBytes(std::int32_t count)
{
    return sizeof(Umo_Gradient) + static_cast<std::size_t>(count) * sizeof(Umo_GradientStop);
}

ErrorNumber Umo_Gradient_create(Umo_Gradient** out, std::int32_t count)
{
    *out = nullptr;
    if (count < 0 || count > Umo_Gradient_maxStops)
        return Err_badArgument;
    auto* g = static_cast<Umo_Gradient*>(Heap_calloc(1, gradientBytes(count)));
    if (g == nullptr)
        return Err_outOfMemory;
    g->count = count;
    *out = g;
    return Err_none;
}

ErrorNumber Umo_Gradient_copy(Umo_Gradient** out, const Umo_Gradient* gradient)
{
    *out = nullptr;
    if (gradient == nullptr)
        return Err_none;
    // The source's own count decides how many bytes are read, so it is checked before sizing the
    // block.
    if (gradient->count < 0 || gradient->count > Umo_Gradient_maxStops)
        return Err_badArgument;
    std::size_t n = gradientBytes(gradient->count);
    auto* g = static_cast<Umo_Gradient*>(Heap_alloc(n));
    if (g == nullptr)
        return Err_outOfMemory;
    // A flat copy is enough because the record holds no pointers.
    std::memcpy(g, gradient, n);
    *out = g;
    return Err_none;
}
