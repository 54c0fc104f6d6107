// Quarter turns of RGB565 pixels between the views and the screen image.
// Both walk the rectangle in square tiles, so that the column writes of a
// tile stay in the cache.
#include <algorithm>

#include "host/screen_driver.h"

namespace {

// Both turns read down source columns and write along destination rows, one tile at a time, so at
// most 32 source rows are in use at once. A width of 70 is walked as columns 0 to 31, 32 to 63 and
// 64 to 69. Nothing is clipped here: the caller makes sure that the destination holds the turned
// rectangle.
constexpr std::int32_t k_tile = 32;

inline const std::uint16_t* row(const std::uint16_t* base, std::size_t stride, std::int32_t y)
{
    // Strides count bytes, so the offset is added to a byte pointer before going back to pixels.
    return reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const std::uint8_t*>(base) +
                                                  stride * static_cast<std::size_t>(y));
}

inline std::uint16_t* row(std::uint16_t* base, std::size_t stride, std::int32_t y)
{
    return reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(base) +
                                            stride * static_cast<std::size_t>(y));
}

}  // namespace

// The width is that of the whole source, so a partial rectangle lands at its place in the full
// turned picture.
void ScreenDriver_rotateCounterClockwise(const std::uint16_t* src, std::size_t srcStride, std::int32_t width,
                                         std::int32_t left, std::int32_t top, std::int32_t right,
                                         std::int32_t bottom, std::uint16_t* dst, std::size_t dstStride)
{
    for (std::int32_t ty = top; ty < bottom; ty += k_tile) {
        const std::int32_t yEnd = std::min(bottom, ty + k_tile);
        for (std::int32_t tx = left; tx < right; tx += k_tile) {
            const std::int32_t xEnd = std::min(right, tx + k_tile);
            for (std::int32_t x = tx; x < xEnd; ++x) {
                // With width 4, source column 0 fills row 3 and column 3 fills row 0.
                std::uint16_t* out = row(dst, dstStride, width - 1 - x);
                for (std::int32_t y = ty; y < yEnd; ++y)
                    out[y] = row(src, srcStride, y)[x];
            }
        }
    }
}

void ScreenDriver_rotateClockwise(const std::uint16_t* src, std::size_t srcStride, std::int32_t width,
                                  std::int32_t height, std::uint16_t* dst, std::size_t dstStride)
{
    for (std::int32_t ty = 0; ty < height; ty += k_tile) {
        const std::int32_t yEnd = std::min(height, ty + k_tile);
        for (std::int32_t tx = 0; tx < width; tx += k_tile) {
            const std::int32_t xEnd = std::min(width, tx + k_tile);
            for (std::int32_t x = tx; x < xEnd; ++x) {
                // With height 3, source row 0 ends up in column 2 and row 2 in column 0.
                std::uint16_t* out = row(dst, dstStride, x);
                for (std::int32_t y = ty; y < yEnd; ++y)
                    out[height - 1 - y] = row(src, srcStride, y)[x];
            }
        }
    }
}
