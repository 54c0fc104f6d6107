// Office drawings: what the preset outlines share between the table-driven
// shapes and the shapes computed in code.
#pragma once

#include <cstdint>

#include "graphics/path.h"
#include "office/office_art_draw.h"

// The quarter-ellipse control factor, 0.4477 in 8.24.
constexpr std::int64_t OfficeArt_kappa = 0x729D77;

// Extra-path brightness factors (16.16).
constexpr std::int32_t OfficeArt_factor08 = 0xCCCC;
constexpr std::int32_t OfficeArt_factor09 = 0xE666;
constexpr std::int32_t OfficeArt_factor11 = 0x11999;
constexpr std::int32_t OfficeArt_factor12 = 0x13333;

// One outline being built: the flip-signed size, the first adjust value and
// its scaled forms, the sign of the frame (-1 when one axis is mirrored).
struct OfficeArtGeometry {
    OfficeArtDrawingGroup* group;
    GfxPath* path;
    const OfficeArtShape* shape;
    OfficeArtExtraPath** extras;
    std::int32_t w, h;
    std::int32_t a;
    std::int32_t ax, ay;
    std::int32_t s;
};

// v × size / 21600, rounded toward zero.
inline std::int32_t OfficeArt_scale(std::int64_t v, std::int32_t size)
{
    return static_cast<std::int32_t>(v * size / 21600);
}

// Adjust value n (1 to 10) of the shape, or fallback.
std::int32_t OfficeArt_adjust(const OfficeArtShape* shape, int n, std::int32_t fallback);
bool OfficeArt_hasAdjust(const OfficeArtShape* shape, int n);
// A closed polygon of count points (x, y pairs) into path.
[[nodiscard]] ErrorNumber OfficeArt_polygon(GfxPath* path, const std::int32_t* points, int count, bool close = true);
// Maps every point of path through (x, y) -> (x × sx + dx, y × sy + dy)
// with 16.16 factors, in place.
void OfficeArt_mapPath(GfxPath* path, std::int64_t sxNum, std::int64_t sxDen, std::int64_t syNum, std::int64_t syDen,
                       std::int64_t dx0, std::int64_t dy0);
// Turns or mirrors every point of path by the integer matrix {a, b, c, d}
// (x' = a x + c y, y' = b x + d y).
void OfficeArt_turnPath(GfxPath* path, int a, int b, int c, int d);

// The shapes computed in code; false when the type is none of them.
bool OfficeArt_isCodedShape(std::uint32_t type);
[[nodiscard]] ErrorNumber OfficeArt_drawCodedShape(OfficeArtGeometry* g);
// Of those, the ribbons, block and curved arrows, arrow callouts, scrolls,
// cloud, sun and double wave; built unmirrored like the others.
bool OfficeArt_isSymbolShape(std::uint32_t type);
[[nodiscard]] ErrorNumber OfficeArt_drawSymbolShape(OfficeArtGeometry* g);
