// Office drawings: the outlines of the preset shapes. The frame, the adjust
// values, the outline tables of the shapes that do not depend on them, the
// polygons and arrows built from them, the stars, the freeform of shape
// type 0, the fitting of a path built in a box of its own and the extra
// paths of shaded faces.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "office/office_art_geometry.h"
#include "office/office_art_internal.h"
#include "platform/heap.h"

namespace {

// Turns a shape's type number, flip flags and properties into path commands inside a frame of a
// given size. OfficeArt_drawPreset is the way in: a flipped shape gets a negative width or height,
// and the first adjust value is scaled to that signed frame, so later steps mirror without testing
// the flags. It then tries the freeform, the outline tables, the polygon switch and the coded
// shapes in that order. Path y grows upward, so y = h is the top edge of an unflipped frame.
// Shaded faces go to separate paths on a list that OfficeArt_freeExtraPaths releases.
enum : std::uint32_t {
    k_geoLeft = 320,
    k_geoTop = 321,
    k_geoRight = 322,
    k_geoBottom = 323,
    k_pVertices = 325,
    k_pSegmentInfo = 326,
    k_adjustValue = 327,
};

// An 8.24 fraction written as a decimal.
constexpr std::int32_t Q(double v)
{
    // The cast drops the fraction, so half a unit is added away from zero first to round to
    // nearest. Q(0.5) is 8388608 and Q(-0.125) is -2097152.
    return static_cast<std::int32_t>(v * 16777216.0 + (v < 0 ? -0.5 : 0.5));
}

// Pairs a shape type with its table. No length is stored, so a table must end in a word that stops
// runOutline: 0x46 closes the figure and ends, 0x45 ends and leaves it open.
struct Outline {
    std::uint16_t type;
    const std::int32_t* words;
};

// 1, 75, 109, 201, 202
constexpr std::int32_t k_rectangle[] = {0x4D, Q(0), Q(0), 0x4C, Q(1), Q(0), 0x4C, Q(1), Q(1), 0x4C, Q(0), Q(1), 0x46};
// 4, 110
constexpr std::int32_t k_diamond[] = {0x4D, Q(0.5), Q(0), 0x4C, Q(1), Q(0.5), 0x4C, Q(0.5), Q(1), 0x4C, Q(0), Q(0.5), 0x46};
// 6
constexpr std::int32_t k_rightTriangle[] = {0x4D, Q(0), Q(0), 0x4C, Q(1), Q(0), 0x4C, Q(0), Q(1), 0x46};
// 12
constexpr std::int32_t k_star[] = {0x4D, Q(0.5), Q(0.99999), 0x4C, Q(0.61875), Q(0.61875), 0x4C, Q(0.99999), Q(0.61875), 0x4C, Q(0.6875), Q(0.38125), 0x4C, Q(0.8), Q(0), 0x4C, Q(0.5), Q(0.23125), 0x4C, Q(0.2), Q(0), 0x4C, Q(0.3125), Q(0.38125), 0x4C, Q(0), Q(0.61875), 0x4C, Q(0.38125), Q(0.61875), 0x46};
// 20, 32
constexpr std::int32_t k_line[] = {0x4D, Q(0), Q(1), 0x4C, Q(1), Q(0), 0x45};
// 56
constexpr std::int32_t k_pentagon[] = {0x4D, Q(0.2), Q(0), 0x4C, Q(0.8), Q(0), 0x4C, Q(1), Q(0.6), 0x4C, Q(0.5), Q(1), 0x4C, Q(0), Q(0.6), 0x46};
// 71
constexpr std::int32_t k_irregularSeal1[] = {0x4D, Q(0), Q(0.6), 0x4C, Q(0.2125), Q(0.65), 0x4C, Q(0.01875), Q(0.88749), 0x4C, Q(0.3375), Q(0.7), 0x4C, Q(0.3875), Q(0.89374), 0x4C, Q(0.5), Q(0.73125), 0x4C, Q(0.675), Q(0.99999), 0x4C, Q(0.71875), Q(0.75), 0x4C, Q(0.8375), Q(0.79375), 0x4C, Q(0.76875), Q(0.65625), 0x4C, Q(0.97499), Q(0.625), 0x4C, Q(0.8125), Q(0.5125), 0x4C, Q(0.99999), Q(0.3875), 0x4C, Q(0.78125), Q(0.4), 0x4C, Q(0.8375), Q(0.1625), 0x4C, Q(0.65), Q(0.325), 0x4C, Q(0.6125), Q(0.05), 0x4C, Q(0.4875), Q(0.30625), 0x4C, Q(0.39375), Q(0), 0x4C, Q(0.35625), Q(0.28125), 0x4C, Q(0.21875), Q(0.1875), 0x4C, Q(0.2625), Q(0.35625), 0x4C, Q(0.00625), Q(0.325), 0x4C, Q(0.16875), Q(0.45625), 0x46};
// 72
constexpr std::int32_t k_irregularSeal2[] = {0x4D, Q(0), Q(0.40625), 0x4C, Q(0.18125), Q(0.4625), 0x4C, Q(0.05625), Q(0.61875), 0x4C, Q(0.25), Q(0.6375), 0x4C, Q(0.2125), Q(0.83125), 0x4C, Q(0.39375), Q(0.70625), 0x4C, Q(0.45), Q(0.91249), 0x4C, Q(0.53125), Q(0.8), 0x4C, Q(0.6875), Q(0.99999), 0x4C, Q(0.675), Q(0.73125), 0x4C, Q(0.8375), Q(0.85), 0x4C, Q(0.7625), Q(0.69375), 0x4C, Q(0.99999), Q(0.6875), 0x4C, Q(0.7875), Q(0.5625), 0x4C, Q(0.84375), Q(0.48125), 0x4C, Q(0.75625), Q(0.43125), 0x4C, Q(0.87499), Q(0.275), 0x4C, Q(0.68125), Q(0.3375), 0x4C, Q(0.69375), Q(0.2), 0x4C, Q(0.5625), Q(0.2625), 0x4C, Q(0.5375), Q(0.125), 0x4C, Q(0.45625), Q(0.2), 0x4C, Q(0.4), Q(0.0875), 0x4C, Q(0.35), Q(0.1625), 0x4C, Q(0.225), Q(0), 0x4C, Q(0.21875), Q(0.15625), 0x4C, Q(0.05625), Q(0.175), 0x4C, Q(0.15625), Q(0.29375), 0x46};
// 73
constexpr std::int32_t k_lightningBolt[] = {0x4D, Q(0), Q(0.81875), 0x4C, Q(0.39375), Q(0.99999), 0x4C, Q(0.59375), Q(0.71875), 0x4C, Q(0.5125), Q(0.68125), 0x4C, Q(0.76875), Q(0.44375), 0x4C, Q(0.68125), Q(0.40625), 0x4C, Q(0.99999), Q(0), 0x4C, Q(0.4625), Q(0.3125), 0x4C, Q(0.5625), Q(0.35625), 0x4C, Q(0.23125), Q(0.55), 0x4C, Q(0.35), Q(0.6125), 0x46};
// 74
constexpr std::int32_t k_heart[] = {0x4D, Q(0.5), Q(0), 0x4C, Q(0.025), Q(0.65), 0x42, Q(-0.09375), Q(0.89999), Q(0.26875), Q(1.13124), Q(0.5), Q(0.89999), 0x42, Q(0.73125), Q(1.13124), Q(1.09374), Q(0.89999), Q(0.97499), Q(0.65), 0x46};
// 101
constexpr std::int32_t k_uturnArrow[] = {0x4D, Q(0), Q(0), 0x4C, Q(0), Q(0.61111), 0x42, Q(0), Q(0.82589), Q(0.18655), Q(1), Q(0.41667), Q(1), 0x42, Q(0.67456), Q(1), Q(0.86111), Q(0.82589), Q(0.86111), Q(0.61111), 0x4C, Q(1), Q(0.61111), 0x4C, Q(0.72222), Q(0.33333), 0x4C, Q(0.44444), Q(0.61111), 0x4C, Q(0.58333), Q(0.61111), 0x42, Q(0.58333), Q(0.67247), Q(0.52115), Q(0.72222), Q(0.44444), Q(0.72222), 0x42, Q(0.3524), Q(0.72222), Q(0.27778), Q(0.67247), Q(0.27778), Q(0.61111), 0x4C, Q(0.27778), Q(0), 0x43, 0x45};
// 3, 120
constexpr std::int32_t k_ellipse[] = {0x4D, Q(0), Q(0.5), 0x42, Q(0), Q(0.22386), Q(0.22386), Q(0), Q(0.5), Q(0), 0x42, Q(0.77614), Q(0), Q(1), Q(0.22386), Q(1), Q(0.5), 0x42, Q(1), Q(0.77614), Q(0.77614), Q(1), Q(0.5), Q(1), 0x42, Q(0.22386), Q(1), Q(0), Q(0.77614), Q(0), Q(0.5), 0x45};
// 112
constexpr std::int32_t k_flowChartPredefinedProcess[] = {0x4D, Q(0), Q(0), 0x4C, Q(1), Q(0), 0x4C, Q(1), Q(1), 0x4C, Q(0), Q(1), 0x43, 0x4D, Q(0.125), Q(0), 0x4C, Q(0.125), Q(1), 0x4D, Q(0.875), Q(0), 0x4C, Q(0.875), Q(1), 0x45};
// 113
constexpr std::int32_t k_flowChartInternalStorage[] = {0x4D, Q(0), Q(0), 0x4C, Q(1), Q(0), 0x4C, Q(1), Q(1), 0x4C, Q(0), Q(1), 0x43, 0x4D, Q(0.2), Q(0), 0x4C, Q(0.2), Q(1), 0x4D, Q(0), Q(0.8), 0x4C, Q(1), Q(0.8), 0x45};
// 114
constexpr std::int32_t k_flowChartDocument[] = {0x4D, Q(0), Q(0.0625), 0x42, Q(0.375), Q(-0.125), Q(0.625), Q(0.1875), Q(1), Q(0.1875), 0x4C, Q(1), Q(1), 0x4C, Q(0), Q(1), 0x46};
// 115
constexpr std::int32_t k_flowChartMultidocument[] = {0x4D, Q(0), Q(0.05263), 0x42, Q(0.42857), Q(-0.10526), Q(0.57143), Q(0.16667), Q(0.85714), Q(0.16667), 0x4C, Q(0.85714), Q(0.83333), 0x4C, Q(0), Q(0.83333), 0x43, 0x4D, Q(0.85714), Q(0.25), 0x4C, Q(0.92857), Q(0.25), 0x4C, Q(0.92857), Q(0.91667), 0x4C, Q(0.07143), Q(0.91667), 0x4C, Q(0.07143), Q(0.83333), 0x4D, Q(0.92857), Q(0.33333), 0x4C, Q(1), Q(0.33333), 0x4C, Q(1), Q(1), 0x4C, Q(0.14286), Q(1), 0x4C, Q(0.14286), Q(0.91667), 0x45};
// 116
constexpr std::int32_t k_flowChartTerminator[] = {0x4D, Q(0.16667), Q(0), 0x42, Q(0.07462), Q(0), Q(0), Q(0.22386), Q(0), Q(0.5), 0x42, Q(0), Q(0.77614), Q(0.07462), Q(1), Q(0.16667), Q(1), 0x4C, Q(0.83333), Q(1), 0x42, Q(0.92538), Q(1), Q(1), Q(0.77614), Q(1), Q(0.5), 0x42, Q(1), Q(0.22386), Q(0.92538), Q(0), Q(0.83333), Q(0), 0x46};
// 118
constexpr std::int32_t k_flowChartManualInput[] = {0x4D, Q(0), Q(0.8125), 0x4C, Q(0), Q(0), 0x4C, Q(1), Q(0), 0x4C, Q(1), Q(1), 0x46};
// 119
constexpr std::int32_t k_flowChartManualOperation[] = {0x4D, Q(0), Q(1), 0x4C, Q(0.2), Q(0), 0x4C, Q(0.8), Q(0), 0x4C, Q(1), Q(1), 0x46};
// 121
constexpr std::int32_t k_flowChartPunchedCard[] = {0x4D, Q(0), Q(0), 0x4C, Q(0), Q(0.8), 0x4C, Q(0.2), Q(1), 0x4C, Q(1), Q(1), 0x4C, Q(1), Q(0), 0x46};
// 122
constexpr std::int32_t k_flowChartPunchedTape[] = {0x4D, Q(0), Q(0.9), 0x42, Q(0.1325), Q(0.7675), Q(0.3675), Q(0.7675), Q(0.5), Q(0.9), 0x42, Q(0.6325), Q(1.0325), Q(0.8675), Q(1.0325), Q(1), Q(0.9), 0x4C, Q(1), Q(0.1), 0x42, Q(0.8675), Q(0.2325), Q(0.6325), Q(0.2325), Q(0.5), Q(0.1), 0x42, Q(0.3675), Q(-0.0325), Q(0.1325), Q(-0.0325), Q(0), Q(0.1), 0x46};
// 123
constexpr std::int32_t k_flowChartSummingJunction[] = {0x4D, Q(0), Q(0.5), 0x42, Q(0), Q(0.22386), Q(0.22386), Q(0), Q(0.5), Q(0), 0x42, Q(0.77614), Q(0), Q(1), Q(0.22386), Q(1), Q(0.5), 0x42, Q(1), Q(0.77614), Q(0.77614), Q(1), Q(0.5), Q(1), 0x42, Q(0.22386), Q(1), Q(0), Q(0.77614), Q(0), Q(0.5), 0x4D, Q(0.14645), Q(0.14645), 0x4C, Q(0.85355), Q(0.85355), 0x4D, Q(0.85355), Q(0.14645), 0x4C, Q(0.14645), Q(0.85355), 0x45};
// 124
constexpr std::int32_t k_flowChartOr[] = {0x4D, Q(0), Q(0.5), 0x42, Q(0), Q(0.22386), Q(0.22386), Q(0), Q(0.5), Q(0), 0x42, Q(0.77614), Q(0), Q(1), Q(0.22386), Q(1), Q(0.5), 0x42, Q(1), Q(0.77614), Q(0.77614), Q(1), Q(0.5), Q(1), 0x42, Q(0.22386), Q(1), Q(0), Q(0.77614), Q(0), Q(0.5), 0x4D, Q(0), Q(0.5), 0x4C, Q(1), Q(0.5), 0x4D, Q(0.5), Q(0), 0x4C, Q(0.5), Q(1), 0x45};
// 125
constexpr std::int32_t k_flowChartCollate[] = {0x4D, Q(0), Q(0), 0x4C, Q(1), Q(0), 0x4C, Q(0), Q(1), 0x4C, Q(1), Q(1), 0x46};
// 126
constexpr std::int32_t k_flowChartSort[] = {0x4D, Q(0), Q(0.5), 0x4C, Q(0.5), Q(1), 0x4C, Q(1), Q(0.5), 0x4C, Q(0.5), Q(0), 0x4C, Q(0), Q(0.5), 0x4C, Q(1), Q(0.5), 0x45};
// 127
constexpr std::int32_t k_flowChartExtract[] = {0x4D, Q(0.5), Q(1), 0x4C, Q(0), Q(0), 0x4C, Q(1), Q(0), 0x46};
// 128
constexpr std::int32_t k_flowChartMerge[] = {0x4D, Q(0.5), Q(0), 0x4C, Q(0), Q(1), 0x4C, Q(1), Q(1), 0x46};
// 130
constexpr std::int32_t k_flowChartOnlineStorage[] = {0x4D, Q(0.16667), Q(0), 0x42, Q(-0.05417), Q(0), Q(-0.05417), Q(1), Q(0.16667), Q(1), 0x4C, Q(1), Q(1), 0x42, Q(0.77917), Q(1), Q(0.77917), Q(0), Q(1), Q(0), 0x46};
// 131
constexpr std::int32_t k_flowChartMagneticTape[] = {0x4D, Q(0.96667), Q(0.2), 0x4C, Q(0.96667), Q(0), 0x4C, Q(0.5), Q(0), 0x42, Q(0.22386), Q(0), Q(0), Q(0.22386), Q(0), Q(0.5), 0x42, Q(0), Q(0.77614), Q(0.22386), Q(1), Q(0.5), Q(1), 0x42, Q(0.77614), Q(1), Q(1), Q(0.77614), Q(1), Q(0.5), 0x42, Q(1), Q(0.33333), Q(1), Q(0.33333), Q(0.9), Q(0.2), 0x46};
// 132
constexpr std::int32_t k_flowChartMagneticDisk[] = {0x4D, Q(0), Q(0.83333), 0x42, Q(0), Q(0.6125), Q(1), Q(0.6125), Q(1), Q(0.83333), 0x42, Q(1), Q(1.05417), Q(0), Q(1.05417), Q(0), Q(0.83333), 0x4C, Q(0), Q(0.16667), 0x42, Q(0), Q(-0.05417), Q(1), Q(-0.05417), Q(1), Q(0.16667), 0x4C, Q(1), Q(0.83333), 0x45};
// 133
constexpr std::int32_t k_flowChartMagneticDrum[] = {0x4D, Q(0.83333), Q(0), 0x42, Q(0.6125), Q(0), Q(0.6125), Q(1), Q(0.83333), Q(1), 0x42, Q(1.05417), Q(1), Q(1.05417), Q(0), Q(0.83333), Q(0), 0x4C, Q(0.16667), Q(0), 0x42, Q(-0.05417), Q(0), Q(-0.05417), Q(1), Q(0.16667), Q(1), 0x4C, Q(0.83333), Q(1), 0x45};
// 134
constexpr std::int32_t k_flowChartDisplay[] = {0x4D, Q(0.16667), Q(0), 0x4C, Q(0), Q(0.5), 0x4C, Q(0.16667), Q(1), 0x4C, Q(0.83333), Q(1), 0x42, Q(1.05417), Q(1), Q(1.05417), Q(0), Q(0.83333), Q(0), 0x46};
// 135
constexpr std::int32_t k_flowChartDelay[] = {0x4D, Q(0), Q(1), 0x4C, Q(0), Q(0), 0x4C, Q(0.5), Q(0), 0x42, Q(0.77614), Q(0), Q(1), Q(0.22386), Q(1), Q(0.5), 0x42, Q(1), Q(0.77614), Q(0.77614), Q(1), Q(0.5), Q(1), 0x46};
// 177
constexpr std::int32_t k_flowChartOffpageConnector[] = {0x4D, Q(0), Q(1), 0x4C, Q(0), Q(0.2), 0x4C, Q(0.5), Q(0), 0x4C, Q(1), Q(0.2), 0x4C, Q(1), Q(1), 0x46};
// Types that share an outline have a row each and point at the same table. A type listed here is
// drawn from its table and does not reach polygonShape, so adding a row for a type that has a case
// there would hide that case.
const Outline k_outlines[] = {
    {1, k_rectangle},
    {75, k_rectangle},
    {109, k_rectangle},
    {201, k_rectangle},
    {202, k_rectangle},
    {4, k_diamond},
    {110, k_diamond},
    {6, k_rightTriangle},
    {12, k_star},
    {20, k_line},
    {32, k_line},
    {56, k_pentagon},
    {71, k_irregularSeal1},
    {72, k_irregularSeal2},
    {73, k_lightningBolt},
    {74, k_heart},
    {101, k_uturnArrow},
    {3, k_ellipse},
    {120, k_ellipse},
    {112, k_flowChartPredefinedProcess},
    {113, k_flowChartInternalStorage},
    {114, k_flowChartDocument},
    {115, k_flowChartMultidocument},
    {116, k_flowChartTerminator},
    {118, k_flowChartManualInput},
    {119, k_flowChartManualOperation},
    {121, k_flowChartPunchedCard},
    {122, k_flowChartPunchedTape},
    {123, k_flowChartSummingJunction},
    {124, k_flowChartOr},
    {125, k_flowChartCollate},
    {126, k_flowChartSort},
    {127, k_flowChartExtract},
    {128, k_flowChartMerge},
    {130, k_flowChartOnlineStorage},
    {131, k_flowChartMagneticTape},
    {132, k_flowChartMagneticDisk},
    {133, k_flowChartMagneticDrum},
    {134, k_flowChartDisplay},
    {135, k_flowChartDelay},
    {177, k_flowChartOffpageConnector},
};

// A linear search where the first matching row wins. Null is the normal answer for a type without
// a table and sends OfficeArt_drawPreset on to the polygons.
const std::int32_t* outlineOf(std::uint32_t type)
{
    for (const Outline& o : k_outlines)
        if (o.type == type)
            return o.words;
    return nullptr;
}

// Scales an 8.24 fraction to a frame side: Q(0.5) of 200 is 100, and of -200 is -100. Fractions
// below 0 or above 1 are allowed and land outside the frame, as some curve control points in the
// tables do.
std::int32_t frac(std::int32_t f, std::int32_t size)
{
    // The product needs 64 bits: Q(1) times 200 is 3355443200, already too big for a signed 32-bit
    // number. Division rounds toward zero for both signs, so a mirrored point lies exactly
    // opposite the plain one.
    return static_cast<std::int32_t>(std::int64_t{f} * size / 16777216);
}

// Runs an outline table over the frame w by h.
ErrorNumber runOutline(GfxPath* path, const std::int32_t* p, std::int32_t w, std::int32_t h)
{
    // Commands and coordinates share one array and are told apart by position alone. Each case
    // must therefore skip exactly the numbers it used, two for a move or line and six for a curve,
    // or the next coordinate would be taken for a command.
    for (;;) {
        switch (*p++) {
        case 0x4D:
            ERR_TRY(GfxPath_moveTo(path, frac(p[0], w), frac(p[1], h)));
            p += 2;
            break;
        case 0x4C:
            ERR_TRY(GfxPath_lineTo(path, frac(p[0], w), frac(p[1], h)));
            p += 2;
            break;
        case 0x42:
            ERR_TRY(GfxPath_curveTo(path, frac(p[0], w), frac(p[1], h), frac(p[2], w), frac(p[3], h), frac(p[4], w),
                                    frac(p[5], h)));
            p += 6;
            break;
        // Closes the current figure but keeps reading, so a table can go on with inner lines, as
        // the one for type 112 does after its rectangle.
        case 0x43:
            ERR_TRY(GfxPath_close(path));
            break;
        case 0x46:
            return GfxPath_close(path);
        // The tables end here with 0x45, which leaves the last figure open. An unknown word also
        // stops the walk, without an error.
        default:
            return Err_none;
        }
    }
}

// Gives the first adjust value for a shape that does not store one. Types 13 and 66 to 70 do not
// rely on this result: polygonShape reads their values again with fallbacks of its own, for
// example 16200 for type 13 where this function answers 10800.
std::int32_t defaultAdjust(std::uint32_t type)
{
    switch (type) {
    case 2:
    case 21:
        return 3600;
    case 7: case 8: case 9: case 10: case 11: case 16: case 22: case 23: case 53: case 54: case 183:
        return 5400;
    case 15: case 55: case 93: case 94:
        return 16200;
    case 57: case 58: case 59: case 60: case 64: case 84: case 92: case 97: case 98: case 185: case 186:
        return 2700;
    case 65:
        return 19000;
    case 85: case 86: case 87: case 88: case 188:
        return 1800;
    case 89: case 90:
        return 9257;
    case 91:
        return 15120;
    case 95:
        // This is -11796480, far outside the range of the other defaults, so code that reads g.a
        // for type 95 cannot treat it like theirs.
        return -0xB40000;
    case 96:
        return 17520;
    case 107: case 108:
        return 5505;
    case 182:
        return 6480;
    case 187:
        return 8100;
    default:
        // Types 189 to 200 share 1350, and whatever has no case above gets 10800.
        return type >= 189 && type <= 200 ? 1350 : 10800;
    }
}

// Compares sizes without their signs and returns a non-negative result: -30 and 20 give 20.
// Callers put the sign of the frame back on each axis themselves.
std::int32_t smaller(std::int32_t a, std::int32_t b)
{
    return std::abs(a) < std::abs(b) ? std::abs(a) : std::abs(b);
}

// Starts on the right edge below the top corner and runs along the top, down the left side and
// back along the bottom. The closing line supplies the right edge.
ErrorNumber roundRectangle(GfxPath* path, std::int32_t w, std::int32_t h, std::int32_t ax, std::int32_t ay, int s)
{
    // One radius serves both axes, so the corners stay round in a frame that is not square. With w
    // = 200, h = -100, ax = 33 and ay = -16, r is 16, rx is 16 and ry is -16, which keeps the
    // corners inside the mirrored frame.
    const std::int32_t r = smaller(ax, ay);
    const std::int32_t rx = w < 0 ? -r : r;
    const std::int32_t ry = h < 0 ? -r : r;
    (void)s;
    // The control points sit kx and ky away from the frame's corner, measured along its edges. The
    // factor is an 8.24 fraction, hence the division by 16777216 and the 64-bit product.
    const std::int32_t kx = static_cast<std::int32_t>(std::int64_t{rx} * OfficeArt_kappa / 16777216);
    const std::int32_t ky = static_cast<std::int32_t>(std::int64_t{ry} * OfficeArt_kappa / 16777216);
    ERR_TRY(GfxPath_moveTo(path, w, h - ry));
    ERR_TRY(GfxPath_curveTo(path, w, h - ky, w - kx, h, w - rx, h));
    ERR_TRY(GfxPath_lineTo(path, rx, h));
    ERR_TRY(GfxPath_curveTo(path, kx, h, 0, h - ky, 0, h - ry));
    ERR_TRY(GfxPath_lineTo(path, 0, ry));
    ERR_TRY(GfxPath_curveTo(path, 0, ky, kx, 0, rx, 0));
    ERR_TRY(GfxPath_lineTo(path, w - rx, 0));
    ERR_TRY(GfxPath_curveTo(path, w - kx, 0, w, ky, w, ry));
    return GfxPath_close(path);
}

// The stars: points on the outer and inner ellipses in turn, from the top.
ErrorNumber star(GfxPath* path, std::int32_t w, std::int32_t h, std::int32_t a, int points)
{
    const double cx = w / 2.0, cy = h / 2.0;
    const double ox = w / 2.0, oy = h / 2.0;
    // A larger adjust value gives a smaller inner ellipse and deeper notches: 2700 leaves 8100 to
    // be scaled, 8100 leaves 2700. The subtraction is done in 64 bits because the value can come
    // from the shape's properties and may be extreme.
    const double ix = static_cast<double>(OfficeArt_scale(10800 - std::int64_t{a}, w));
    const double iy = static_cast<double>(OfficeArt_scale(10800 - std::int64_t{a}, h));
    // Each point of the star needs one outer and one inner vertex, so 8 points make 16 steps of
    // 22.5 degrees.
    const int steps = 2 * points;
    for (int k = 0; k < steps; ++k) {
        const double angle = k * 2.0 * M_PI / steps;
        const bool outer = k % 2 == 0;
        // Sine goes with x and cosine with y, so step 0 lands at (w / 2, h), the middle of the top
        // edge, and the steps run clockwise. In a flipped frame the centre and radii are negative
        // together, which mirrors the star.
        const double x = cx + (outer ? ox : ix) * std::sin(angle);
        const double y = cy + (outer ? oy : iy) * std::cos(angle);
        const auto px = static_cast<std::int32_t>(x), py = static_cast<std::int32_t>(y);
        ERR_TRY(k == 0 ? GfxPath_moveTo(path, px, py) : GfxPath_lineTo(path, px, py));
    }
    return GfxPath_close(path);
}

// Draws the front face in the main path and the top and side faces in extra paths with their own
// shading factors. With w = 200, h = 100 and a depth of 20, the front spans (0, 0) to (180, 80),
// and the other two faces fill the strips above and to the right of it.
ErrorNumber cube(OfficeArtGeometry* g)
{
    // The same depth is used on both axes, so the receding edges run at 45 degrees whatever the
    // frame's proportions.
    const std::int32_t d = smaller(g->ax, g->ay);
    const std::int32_t dx = g->w < 0 ? -d : d, dy = g->h < 0 ? -d : d;
    const std::int32_t w = g->w, h = g->h;
    const std::int32_t front[] = {0, 0, w - dx, 0, w - dx, h - dy, 0, h - dy};
    ERR_TRY(OfficeArt_polygon(g->path, front, 4));
    // A null result is not treated as an error: the cube keeps the faces drawn so far and loses
    // just its shading. Because new paths go to the head of the list, the side face ends up before
    // the top face.
    GfxPath* top = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor11);
    if (top == nullptr)
        return Err_none;
    const std::int32_t topFace[] = {0, h - dy, w - dx, h - dy, w, h, dx, h};
    ERR_TRY(OfficeArt_polygon(top, topFace, 4));
    GfxPath* side = OfficeArt_addExtraPath(g->extras, 0, OfficeArt_factor08);
    if (side == nullptr)
        return Err_none;
    const std::int32_t sideFace[] = {w - dx, 0, w - dx, h - dy, w, h, w, dy};
    return OfficeArt_polygon(side, sideFace, 4);
}

// Polygons and arrows from the adjust values.
ErrorNumber polygonShape(OfficeArtGeometry* g, std::uint32_t type, bool* done)
{
    *done = true;
    const std::int32_t w = g->w, h = g->h, ax = g->ax, ay = g->ay;
    const OfficeArtShape* shape = g->shape;
    switch (type) {
    case 5: {
        const std::int32_t p[] = {0, 0, w, 0, ax, h};
        return OfficeArt_polygon(g->path, p, 3);
    }
    case 7:
    case 111: {
        // Type 111 has a fixed slant of a fifth of the width and ignores the adjust value, while
        // type 7 takes the slant from it. The same pairing holds for types 117 and 9 below.
        const std::int32_t x = type == 111 ? w / 5 : ax;
        const std::int32_t p[] = {0, 0, w - x, 0, w, h, x, h};
        return OfficeArt_polygon(g->path, p, 4);
    }
    case 8: {
        const std::int32_t p[] = {ax, 0, w - ax, 0, w, h, 0, h};
        return OfficeArt_polygon(g->path, p, 4);
    }
    case 9:
    case 117: {
        const std::int32_t x = type == 117 ? w / 5 : ax;
        const std::int32_t p[] = {x, 0, w - x, 0, w, h / 2, w - x, h, x, h, 0, h / 2};
        return OfficeArt_polygon(g->path, p, 6);
    }
    case 10: {
        // The cut is scaled separately by width and height, so corners are cut at 45 degrees only
        // when ax and ay are equal in size. Type 11 uses the same two distances for its arms.
        const std::int32_t p[] = {ax, 0, w - ax, 0, w, ay, w, h - ay, w - ax, h, ax, h, 0, h - ay, 0, ay};
        return OfficeArt_polygon(g->path, p, 8);
    }
    case 11: {
        const std::int32_t p[] = {ax, 0,      w - ax, 0,      w - ax, ay,     w,  ay, w,  h - ay, w - ax, h - ay,
                                  w - ax, h, ax,      h,      ax,     h - ay, 0, h - ay, 0, ay,     ax,     ay};
        return OfficeArt_polygon(g->path, p, 12);
    }
    case 13:
    case 66: {
        // The first adjust value is where the arrow's head meets its shaft, and the second is the
        // gap between the shaft and the frame's edge. The head's position has a different default
        // per type because the two arrows point opposite ways.
        const std::int32_t x = OfficeArt_scale(OfficeArt_adjust(shape, 1, type == 13 ? 16200 : 5400), w);
        const std::int32_t y = OfficeArt_scale(OfficeArt_adjust(shape, 2, 5400), h);
        if (type == 13) {
            const std::int32_t p[] = {w, h / 2, x, 0, x, y, 0, y, 0, h - y, x, h - y, x, h};
            return OfficeArt_polygon(g->path, p, 7);
        }
        const std::int32_t p[] = {0, h / 2, x, 0, x, y, w, y, w, h - y, x, h - y, x, h};
        return OfficeArt_polygon(g->path, p, 7);
    }
    case 15: {
        const std::int32_t p[] = {0, 0, ax, 0, w, h / 2, ax, h, 0, h};
        return OfficeArt_polygon(g->path, p, 5);
    }
    case 16:
        return cube(g);
    case 55: {
        // The first point is the notch, as far in from the left edge as the tip lies beyond the
        // shoulders: with w = 200 and ax = 150 the notch is at x = 50 and the shoulders at x =
        // 150.
        const std::int32_t p[] = {w - ax, h / 2, 0, 0, ax, 0, w, h / 2, ax, h, 0, h};
        return OfficeArt_polygon(g->path, p, 6);
    }
    case 67:
    case 68: {
        // The adjust value counts down from the top but path y grows upward, so it is taken from
        // 21600 first. The default 16200 of type 67 becomes 5400, putting the head near the
        // bottom, and the 5400 of type 68 becomes 16200.
        const std::int32_t y =
            OfficeArt_scale(21600 - std::int64_t{OfficeArt_adjust(shape, 1, type == 67 ? 16200 : 5400)}, h);
        const std::int32_t x = OfficeArt_scale(OfficeArt_adjust(shape, 2, 5400), w);
        if (type == 68) {
            const std::int32_t p[] = {w / 2, h, 0, y, x, y, x, 0, w - x, 0, w - x, y, w, y};
            return OfficeArt_polygon(g->path, p, 7);
        }
        const std::int32_t p[] = {w / 2, 0, 0, y, x, y, x, h, w - x, h, w - x, y, w, y};
        return OfficeArt_polygon(g->path, p, 7);
    }
    case 69: {
        const std::int32_t x = OfficeArt_scale(OfficeArt_adjust(shape, 1, 4320), w);
        const std::int32_t y = OfficeArt_scale(OfficeArt_adjust(shape, 2, 5400), h);
        const std::int32_t p[] = {0,     h / 2, x, 0, x, y, w - x, y, w - x, 0,     w, h / 2,
                                  w - x, h,     w - x, h - y, x, h - y, x, h, 0, h / 2};
        // The eleventh point repeats the first, so the outline returns to its start with a drawn
        // line and the close is switched off. Type 70 does the same.
        return OfficeArt_polygon(g->path, p, 11, false);
    }
    case 70: {
        // The values trade places compared with type 69: here the second one sets the length of
        // the heads and the first one the gap beside the shaft.
        const std::int32_t y = OfficeArt_scale(OfficeArt_adjust(shape, 2, 4320), h);
        const std::int32_t x = OfficeArt_scale(OfficeArt_adjust(shape, 1, 5400), w);
        const std::int32_t p[] = {w / 2, 0,     0,     y,     x,     y,     x,     h - y, 0,     h - y, w / 2,
                                  h,     w,     h - y, w - x, h - y, w - x, y,     w,     y,     w / 2, 0};
        return OfficeArt_polygon(g->path, p, 11, false);
    }
    case 2:
        return roundRectangle(g->path, w, h, ax, ay, g->s);
    case 176:
        // Fixed corners of an eighth of the frame, with the shorter side deciding: 200 by 100
        // gives 25 and 12, so the radius is 12.
        return roundRectangle(g->path, w, h, w / 8, h / 8, g->s);
    case 58:
        return star(g->path, w, h, g->a, 8);
    case 59:
        return star(g->path, w, h, g->a, 16);
    case 60:
        return star(g->path, w, h, g->a, 32);
    case 92:
        return star(g->path, w, h, g->a, 24);
    case 187:
        return star(g->path, w, h, g->a, 4);
    // Not an error: clearing the flag tells OfficeArt_drawPreset to try the coded shapes next.
    default:
        *done = false;
        return Err_none;
    }
}

// A property's array, when it is one.
const OfficeArtArray* arrayOf(const OfficeArtShape* shape, std::uint32_t id)
{
    // A missing property, one that holds a plain value and one without data all give null. The
    // array still belongs to the shape, so the caller must not free it.
    const OfficeArtProperty* p = OfficeArt_getProperty(id, shape->properties);
    if (p == nullptr || p->kind != OfficeArtProperty_complex || p->complex == nullptr)
        return nullptr;
    return static_cast<const OfficeArtArray*>(p->complex);
}

// The stored 32 bits are read as signed, so 0xFFFFFFFF comes back as -1. The fallback is used when
// the property is absent, not when it is zero.
std::int32_t plainOf(const OfficeArtShape* shape, std::uint32_t id, std::int32_t fallback)
{
    const OfficeArtProperty* p = OfficeArt_getProperty(id, shape->properties);
    return p != nullptr ? static_cast<std::int32_t>(p->op) : fallback;
}

// The reading position in a freeform's vertex array, together with the mapping from the shape's
// own box to the frame. Segments share one walk, so each picks up where the last one stopped. w
// and h keep their signs, which is how a flipped freeform is mirrored.
struct PointWalk {
    GfxPath* path;
    const OfficeArtArray* vertices;
    std::uint32_t next;
    std::int64_t left, bottom, boxW, boxH;
    std::int32_t w, h;
};

// Takes the next vertex and maps it to the frame. At the end of the array it returns false and
// leaves x, y and the position unchanged.
bool takeVertex(PointWalk* v, std::int32_t* x, std::int32_t* y)
{
    const OfficeArtArray* a = v->vertices;
    // Vertices are pairs of 16-bit numbers, four bytes each.
    const std::uint64_t bytes = std::uint64_t{a->count} * a->elementSize;
    // Checked before the read, in 64 bits so that large counts cannot wrap. With 12 bytes, index 2
    // needs bytes 8 to 11 and passes, while index 3 would need 16 and fails.
    if (std::uint64_t{v->next} * 4 + 4 > bytes)
        return false;
    const std::uint8_t* p = a->elements + std::size_t{v->next} * 4;
    ++v->next;
    // Vertex y grows downward, so it is measured up from the bottom of the box. In a box of 21600
    // by 21600 at the origin and a frame of 200 by 100, the vertex (5400, 5400) becomes (50, 75).
    // A box with no width or height puts that coordinate at 0, avoiding a division by zero.
    const std::int64_t vx = OfficeArt_read16(p), vy = OfficeArt_read16(p + 2);
    *x = v->boxW == 0 ? 0 : static_cast<std::int32_t>((vx - v->left) * v->w / v->boxW);
    *y = v->boxH == 0 ? 0 : static_cast<std::int32_t>((v->bottom - vy) * v->h / v->boxH);
    return true;
}

}  // namespace

std::int32_t OfficeArt_adjust(const OfficeArtShape* shape, int n, std::int32_t fallback)
{
    // n counts from 1 and the property numbers are consecutive, so n = 1 reads 327 and n = 2 reads
    // 328. Passing 0 would read the segment array's property instead.
    const OfficeArtProperty* p = OfficeArt_getProperty(k_adjustValue + static_cast<std::uint32_t>(n) - 1,
                                                       shape->properties);
    return p != nullptr ? static_cast<std::int32_t>(p->op) : fallback;
}

// Lets a caller tell a stored value that equals the default from one that is absent, which
// OfficeArt_adjust cannot show.
bool OfficeArt_hasAdjust(const OfficeArtShape* shape, int n)
{
    return OfficeArt_getProperty(k_adjustValue + static_cast<std::uint32_t>(n) - 1, shape->properties) != nullptr;
}

// count is the number of points, so the array must hold twice as many numbers, x before y. With
// close false the figure stays open unless the caller repeats its first point.
ErrorNumber OfficeArt_polygon(GfxPath* path, const std::int32_t* points, int count, bool close)
{
    for (int i = 0; i < count; ++i)
        ERR_TRY(i == 0 ? GfxPath_moveTo(path, points[0], points[1])
                       : GfxPath_lineTo(path, points[2 * i], points[2 * i + 1]));
    return close ? GfxPath_close(path) : Err_none;
}

namespace {

// Walks the path's command buffer and hands f a pointer to each coordinate pair, curve control
// points included, so f can rewrite it in place. f must not add to the path, because the start and
// end of the buffer are read once before the loop.
template <typename F>
void forEachPoint(GfxPath* path, F f)
{
    std::int32_t* p = path->buffer;
    std::int32_t* end = path->writePos;
    while (p < end) {
        // The low two bits of a command word give the number of points after it: 3 means three
        // pairs, six numbers. A command without points is just stepped over.
        const int n = *p & 3;
        ++p;
        // A pair needs two words, so the extra bound keeps f from touching memory past the written
        // part.
        for (int i = 0; i < n && p + 1 < end; ++i, p += 2)
            f(p);
    }
}

}  // namespace

// Shifts first and scales second, so the offsets are in the path's old units. With an offset of
// 10800 and a ratio of 200 to 21600, x = 0 becomes 100. A zero denominator sends that coordinate
// to 0.
void OfficeArt_mapPath(GfxPath* path, std::int64_t sxNum, std::int64_t sxDen, std::int64_t syNum, std::int64_t syDen,
                       std::int64_t dx0, std::int64_t dy0)
{
    forEachPoint(path, [&](std::int32_t* p) {
        p[0] = sxDen == 0 ? 0 : static_cast<std::int32_t>((p[0] + dx0) * sxNum / sxDen);
        p[1] = syDen == 0 ? 0 : static_cast<std::int32_t>((p[1] + dy0) * syNum / syDen);
    });
}

// Applies the matrix x' = a*x + c*y, y' = b*x + d*y about the origin. The arguments 1, 0, 0, -1
// mirror y, and 0, 1, -1, 0 make a quarter turn.
void OfficeArt_turnPath(GfxPath* path, int a, int b, int c, int d)
{
    forEachPoint(path, [&](std::int32_t* p) {
        // Both old values are copied first because the second line still needs x after p[0] has
        // been overwritten.
        const std::int32_t x = p[0], y = p[1];
        p[0] = a * x + c * y;
        p[1] = b * x + d * y;
    });
}

// Puts a new, empty path at the head of the list and returns it for drawing. The list owns the
// path, so the caller must not free it separately. On failure it returns null, releases what it
// had allocated and leaves the list as it was.
GfxPath* OfficeArt_addExtraPath(OfficeArtExtraPath** list, std::int32_t kind, std::int32_t factor)
{
    auto* item = static_cast<OfficeArtExtraPath*>(Heap_calloc(1, sizeof(OfficeArtExtraPath)));
    if (item == nullptr)
        return nullptr;
    if (GfxPath_create(&item->path, 0x10000) != Err_none) {
        Heap_free(item);
        return nullptr;
    }
    item->kind = kind;
    item->factor = factor;
    item->next = *list;
    *list = item;
    return item->path;
}

void OfficeArt_freeExtraPaths(OfficeArtExtraPath* list)
{
    while (list != nullptr) {
        // The link has to be read before its item is freed. An empty list is fine, but the
        // caller's own pointer is not cleared and must not be used afterwards.
        OfficeArtExtraPath* next = list->next;
        GfxPath_free(list->path);
        Heap_free(list);
        list = next;
    }
}

// Stretches a finished path from its source box to width by height. Mode 1 is a box of 21600
// centred on the origin, mode 0 the extent of the path's own points, and other modes the box from
// 0 to 21600. Call it once the path is complete, since points added later would still be in the
// old units.
ErrorNumber OfficeArt_fitPath(OfficeArtDrawingGroup* group, GfxPath* path, std::int32_t width, std::int32_t height,
                              int boxMode, int flip)
{
    (void)group;
    std::int64_t x0 = 0, y0 = 0, x1 = 21600, y1 = 21600;
    if (boxMode == 1) {
        x0 = y0 = -10800;
        x1 = y1 = 10800;
    } else if (boxMode == 0) {
        bool any = false;
        forEachPoint(path, [&](std::int32_t* p) {
            // The first point replaces the starting box. Without this, 0 and 21600 would remain in
            // the extent and a small path would not fill the frame. Control points count too, so a
            // curve may end up short of the edge.
            if (!any) {
                x0 = x1 = p[0];
                y0 = y1 = p[1];
                any = true;
            }
            x0 = std::min<std::int64_t>(x0, p[0]);
            x1 = std::max<std::int64_t>(x1, p[0]);
            y0 = std::min<std::int64_t>(y0, p[1]);
            y1 = std::max<std::int64_t>(y1, p[1]);
        });
    }
    if (flip) {
        // The box's top becomes its bottom: y runs the other way.
        forEachPoint(path, [&](std::int32_t* p) {
            // Measuring from y1 turns the path over. In mode 1 with a height of 100, y = 5400
            // becomes 25 here and 75 without the flip.
            const std::int64_t bw = x1 - x0, bh = y1 - y0;
            p[0] = bw == 0 ? 0 : static_cast<std::int32_t>((p[0] - x0) * width / bw);
            p[1] = bh == 0 ? 0 : static_cast<std::int32_t>((y1 - p[1]) * height / bh);
        });
        return Err_none;
    }
    OfficeArt_mapPath(path, width, x1 - x0, height, y1 - y0, -x0, -y0);
    return Err_none;
}

// Adds an arc, and with flip set adds it in a mirrored space: the path is turned over, the arc is
// appended with its y values negated, and everything is turned back. Earlier points return to
// where they were, while the new arc runs the opposite way round.
ErrorNumber OfficeArt_addArc(GfxPath* path, const std::int32_t box[4], std::int32_t x1, std::int32_t y1,
                             std::int32_t x2, std::int32_t y2, int flip)
{
    GfxRect r{box[0], box[1], box[2], box[3]};
    if (!flip)
        return GfxPath_addArc(path, &r, x1, y1, x2, y2);
    // Negating swaps which edge is lower, so the two are exchanged to keep their order: 10 to 30
    // becomes -30 to -10.
    r.y0 = -box[3];
    r.y1 = -box[1];
    OfficeArt_turnPath(path, 1, 0, 0, -1);
    // The result is kept rather than returned at once, because the path must be turned back even
    // when the arc fails.
    ErrorNumber e = GfxPath_addArc(path, &r, x1, -y1, x2, -y2);
    OfficeArt_turnPath(path, 1, 0, 0, -1);
    return e;
}

// Draws the shape's own segment list over its vertex list. Without both arrays nothing is drawn,
// and running out of vertices ends the outline early; neither counts as an error, and what was
// drawn so far stays.
ErrorNumber OfficeArt_drawFreeform(GfxPath* path, const OfficeArtShape* shape, std::int32_t width,
                                   std::int32_t height)
{
    const OfficeArtArray* vertices = arrayOf(shape, k_pVertices);
    const OfficeArtArray* segments = arrayOf(shape, k_pSegmentInfo);
    if (vertices == nullptr || segments == nullptr)
        return Err_none;
    PointWalk v{path, vertices, 0, 0, 0, 0, 0, width, height};
    v.left = plainOf(shape, k_geoLeft, 0);
    const std::int64_t top = plainOf(shape, k_geoTop, 0);
    v.bottom = plainOf(shape, k_geoBottom, 21600);
    v.boxW = plainOf(shape, k_geoRight, 21600) - v.left;
    v.boxH = v.bottom - top;
    const std::uint64_t segmentBytes = std::uint64_t{segments->count} * segments->elementSize;
    // Segments are 16-bit words, and an odd byte at the end is ignored. The high byte selects the
    // action and the low byte is a repeat count, so 0x0003 means three lines and 0x2002 two
    // curves.
    for (std::uint64_t i = 0; i + 2 <= segmentBytes; i += 2) {
        const std::uint16_t word = OfficeArt_read16(segments->elements + i);
        const std::uint32_t count = word & 0xFF;
        std::int32_t x = 0, y = 0;
        GfxPoint current;
        switch (word >> 8) {
        case 0x00:
        case 0x20:
            // Lines and curves need a starting point. When the path has none, one extra vertex is
            // used up as a move, so 0x0003 then takes four vertices instead of three.
            if (GfxPath_currentPoint(path, &current) == 0) {
                if (!takeVertex(&v, &x, &y))
                    return Err_none;
                ERR_TRY(GfxPath_moveTo(path, x, y));
            }
            for (std::uint32_t k = 0; k < count; ++k) {
                if ((word >> 8) == 0x00) {
                    if (!takeVertex(&v, &x, &y))
                        return Err_none;
                    ERR_TRY(GfxPath_lineTo(path, x, y));
                } else {
                    std::int32_t c[6];
                    // The three vertices are fetched before anything is added, so a short array
                    // cannot leave half a curve in the path.
                    if (!takeVertex(&v, &c[0], &c[1]) || !takeVertex(&v, &c[2], &c[3]) ||
                        !takeVertex(&v, &c[4], &c[5]))
                        return Err_none;
                    ERR_TRY(GfxPath_curveTo(path, c[0], c[1], c[2], c[3], c[4], c[5]));
                }
            }
            break;
        case 0x40:
            if (!takeVertex(&v, &x, &y))
                return Err_none;
            ERR_TRY(GfxPath_moveTo(path, x, y));
            break;
        case 0x60:
            ERR_TRY(GfxPath_close(path));
            break;
        case 0x80:
            return Err_none;
        // Other words are skipped without using up vertices, so the segments after them stay in
        // step.
        default:
            break;
        }
    }
    return Err_none;
}

ErrorNumber OfficeArt_drawPreset(OfficeArtDrawingGroup* group, GfxPath* path, const OfficeArtShape* shape,
                                 std::int32_t width, std::int32_t height, OfficeArtExtraPath** extras)
{
    const std::uint32_t type = shape->shapeType;
    // A higher type number draws nothing and still reports success.
    if (type > 202)
        return Err_none;
    OfficeArtGeometry g{};
    g.group = group;
    g.path = path;
    g.shape = shape;
    g.extras = extras;
    g.w = (shape->flags & OfficeArtShape_flipH) != 0 ? -width : width;
    g.h = (shape->flags & OfficeArtShape_flipV) != 0 ? -height : height;
    // Records whether the frame is mirrored overall: one flip gives -1, while none or both give 1,
    // since two flips amount to a half turn.
    g.s = (g.w < 0) != (g.h < 0) ? -1 : 1;
    // ax and ay carry the signs of the frame, so sums such as w - ax also work in a flipped one.
    // This setup has to come before the drawing steps below, which read it from g.
    g.a = OfficeArt_adjust(shape, 1, defaultAdjust(type));
    g.ax = OfficeArt_scale(g.a, g.w);
    g.ay = OfficeArt_scale(g.a, g.h);
    // The freeform gets the signed sizes, not the caller's width and height, or its flips would be
    // lost.
    if (type == 0)
        return OfficeArt_drawFreeform(path, shape, g.w, g.h);
    if (const std::int32_t* words = outlineOf(type))
        return runOutline(path, words, g.w, g.h);
    bool done = false;
    ERR_TRY(polygonShape(&g, type, &done));
    if (done)
        return Err_none;
    // The last resort, after tables and polygons. A type refused here too leaves the path
    // unchanged and returns Err_none, so callers cannot tell from the result that nothing was
    // drawn.
    if (OfficeArt_isCodedShape(type))
        return OfficeArt_drawCodedShape(&g);
    return Err_none;
}
