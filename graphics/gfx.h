// Error numbers and small geometry records shared by the graphics modules.
#pragma once

#include <cstdint>


#include "platform/error.h"
#include "runtime/rect.h"

// A point: signed 32-bit x, then y.
struct GfxPoint {
    std::int32_t x, y;
};

// Graphics rectangles are the engine's integer rectangle {x0, y0, x1, y1}.
using GfxRect = Rect;
