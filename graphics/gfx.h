// Error numbers and small geometry records shared by the graphics modules.
#pragma once

#include <cstdint>


#include "platform/error.h"
#include "runtime/rect.h"

// Graphics error numbers (module block 0x100).
enum : ErrorNumber {
    Err_gfxNoCurrentPoint = 256,      // a path segment appended without a current point
    Err_gfxJoinKind = 257,            // a stroke style with an unsupported join
    Err_gfxUnsupportedSegment = 259,  // a path opcode without a handler
    Err_gfxBadFormat = 264,           // a pixel format the operation does not take
    Err_gfxNoBlitter = 265,           // no blitter or fill for the combination of formats
    Err_gfxEmptyShape = 266,          // a span list or mask of a shape with empty bounds
    Err_gfxMaskResolution = 267,      // a mask drawn at another resolution
    Err_gfxMaskNotHitTestable = 268,  // a mask whose resolution word has bit 31 set
    Err_gfxScaleFormats = 269,        // the generic scaler does not take the pair of formats
    Err_gfxScalerRefused = 270,       // a specialised scaler refused the sizes
    Err_gfxConvertUnsupported = 271,  // GfxBitmap_convert of an unsupported pair of formats
    Err_gfxBufferTooSmall = 272,      // a caller's pixel buffer smaller than stride x height
    Err_gfxBitmapTooLarge = 273,      // negative sizes, or more pixels than a bitmap may hold
    Err_gfxFilterRefused = 274,       // a colour filter refused the kind or format
};

// A point: signed 32-bit x, then y.
struct GfxPoint {
    std::int32_t x, y;
};

// Graphics rectangles are the engine's integer rectangle {x0, y0, x1, y1}.
using GfxRect = Rect;
