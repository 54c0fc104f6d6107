// Office drawings: shade fills read from a shape's properties and made into
// gradient values (linear or radial, two colours, one colour darkened or
// lightened, a colour list or one of the preset gradients, with the stops
// mirrored about the middle for a centred focus).
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "engine/document/umo_gradient.h"
#include "office/office_art_draw.h"
#include "office/office_art_internal.h"
#include "platform/heap.h"

namespace {

// Property ids looked up in the shape's table. k_fillShadeType decides how k_fillBackColor is
// read, and k_fillShadePreset only has to be present for the colour list to be used.
enum : std::uint32_t {
    k_fillBackColor = 387,
    k_fillBackOpacity = 388,
    k_fillAngle = 395,
    k_fillFocus = 396,
    k_fillToRight = 399,
    k_fillToBottom = 400,
    k_fillShadePreset = 406,
    k_fillShadeColors = 407,
    k_fillShadeType = 412,
};

// Bit 3 of the shade type. With it set, fillBackColor carries no colour but an instruction to
// darken or lighten the start colour.
constexpr std::uint32_t k_oneColour = 8;

// Here rgb holds red in bits 16 to 23, while a colour from the property table holds red in its
// lowest byte, so the two are unpacked in opposite orders.
struct PresetStop {
    std::uint32_t rgb;
    std::int32_t position;
    std::uint8_t alpha;
};

// Ten stops are the largest preset; mirrored they become 2 * 10 - 1 = 19, which still fits the
// limit of 20 stops.
struct Preset {
    std::int32_t count;
    PresetStop stops[10];
};

// The preset gradients, ids 136 to 159.
constexpr Preset k_presets[24] = {
    {5, {{0x000082, 0, 255}, {0x66008F, 19661, 255}, {0xBA0066, 42598, 255}, {0xFF0000, 58982, 255},
         {0xFF8200, 65536, 255}}},
    {6, {{0x000000, 0, 255}, {0x000040, 13107, 255}, {0x400040, 32768, 255}, {0x8F0040, 49152, 255},
         {0xF27300, 58982, 255}, {0xFFBF00, 65536, 255}}},
    {5, {{0x000000, 0, 255}, {0x0A128C, 26214, 255}, {0x181CC7, 45875, 255}, {0x7005D4, 57672, 255},
         {0x8C3D91, 65536, 255}}},
    {4, {{0x5E9EFF, 0, 255}, {0x85C2FF, 26214, 255}, {0xC4D6EB, 45875, 255}, {0xFFEBFA, 65536, 255}}},
    {10, {{0xDCEBF5, 0, 255}, {0x83A7C3, 5243, 255}, {0x768FB9, 8520, 255}, {0x83A7C3, 13763, 255},
          {0xFFFFFF, 34079, 255}, {0x9C6563, 36700, 255}, {0x80302D, 38011, 255}, {0xC0524E, 46531, 255},
          {0xEBDAD4, 61604, 255}, {0x55261C, 65536, 255}}},
    {8, {{0xFC9FCB, 0, 255}, {0xF8B049, 8520, 255}, {0xF8B049, 13763, 255}, {0xFEE7F2, 41288, 255},
         {0xF952A0, 43909, 255}, {0xC50849, 45220, 255}, {0xB43E85, 53740, 255}, {0xF8B049, 65536, 255}}},
    {4, {{0x03D4A8, 0, 255}, {0x21D6E0, 16384, 255}, {0x0087E6, 49152, 255}, {0x005CBF, 65536, 255}}},
    {6, {{0xCCCCFF, 0, 255}, {0x99CCFF, 11796, 255}, {0x9966FF, 23593, 255}, {0xCC99FF, 39977, 255},
         {0x99CCFF, 53740, 255}, {0xCCCC0F, 65536, 255}}},
    {4, {{0xFFF200, 0, 255}, {0xFF7A00, 29491, 255}, {0xFF0300, 45875, 255}, {0x4D0808, 65536, 255}}},
    {4, {{0x8488C4, 32768, 255}, {0xD4DEFF, 34734, 255}, {0xD4DEFF, 54395, 255}, {0x96AB94, 65536, 255}}},
    {3, {{0xDDEBCF, 0, 255}, {0x9CB86E, 32768, 255}, {0x156B13, 65536, 255}}},
    {7, {{0x3399FF, 0, 255}, {0x00CCCC, 10486, 255}, {0x9999FF, 30802, 255}, {0x2E6792, 39322, 255},
         {0x3333CC, 46531, 255}, {0x1170FF, 53084, 255}, {0x006699, 65536, 255}}},
    {6, {{0xFBEAC7, 0, 255}, {0xFEE7F2, 11796, 255}, {0xFAC77D, 23593, 255}, {0xFBA97D, 39977, 255},
         {0xFBD49C, 53740, 255}, {0xFEE7F2, 65536, 255}}},
    {3, {{0xFFEFD1, 0, 255}, {0xF0EBD5, 42598, 255}, {0xD1C39F, 65536, 255}}},
    {4, {{0xD6B19C, 0, 255}, {0xD49E6C, 19661, 255}, {0xA65528, 45875, 255}, {0x663012, 65536, 255}}},
    {7, {{0xA603AB, 0, 255}, {0x0819FB, 13763, 255}, {0x1A8D48, 22938, 255}, {0xFFFF00, 34079, 255},
         {0xEE3F17, 47841, 255}, {0xE81766, 57672, 0}, {0xA603AB, 65536, 0}}},
    {5, {{0xFF3399, 0, 255}, {0xFF6633, 16384, 255}, {0xFFFF00, 32768, 255}, {0x01A78F, 49152, 255},
         {0x3366FF, 65536, 255}}},
    {6, {{0xE6DCAC, 0, 255}, {0xE6D78A, 7864, 255}, {0xC7AC4C, 19661, 255}, {0xE6D78A, 29491, 255},
         {0xC7AC4C, 50463, 255}, {0xE6DCAC, 65536, 255}}},
    {8, {{0xFBE4AE, 0, 255}, {0xBD922A, 8520, 255}, {0xBD922A, 13763, 255}, {0xFBE4AE, 41288, 255},
         {0xBD922A, 43909, 255}, {0x835E17, 45220, 255}, {0xA28949, 53740, 255}, {0xFAE3B7, 65536, 255}}},
    {8, {{0x825600, 0, 255}, {0xFFA800, 8520, 255}, {0x825600, 18350, 255}, {0xFFA800, 28180, 255},
         {0x825600, 38011, 255}, {0xFFA800, 47186, 255}, {0x825600, 57016, 255}, {0xFFA800, 65536, 255}}},
    {9, {{0xFFFFFF, 0, 255}, {0x1F1F1F, 10486, 255}, {0xFFFFFF, 11796, 255}, {0x636363, 27525, 255},
         {0xCFCFCF, 34734, 255}, {0xCFCFCF, 43254, 255}, {0x1F1F1F, 49807, 255}, {0xFFFFFF, 51773, 255},
         {0x7F7F7F, 65536, 255}}},
    {8, {{0xCBCBCB, 0, 255}, {0x5F5F5F, 8520, 255}, {0x5F5F5F, 13763, 255}, {0xFFFFFF, 41288, 255},
         {0xB2B2B2, 43909, 255}, {0x292929, 45220, 255}, {0x777777, 53740, 255}, {0xEAEAEA, 65536, 255}}},
    {6, {{0xFFFFFF, 0, 255}, {0xE6E6E6, 4588, 255}, {0x7D8496, 20972, 255}, {0xE6E6E6, 30802, 255},
         {0x7D8496, 55706, 255}, {0xE6E6E6, 65536, 255}}},
    {8, {{0x000082, 0, 255}, {0x0047FF, 8520, 255}, {0x000082, 18350, 255}, {0x0047FF, 28180, 255},
         {0x000082, 38011, 255}, {0x0047FF, 47186, 255}, {0x000082, 57016, 255}, {0x0047FF, 65536, 255}}},
};

const Preset* presetOf(std::int32_t id)
{
    // Id 136 maps to entry 0 and 159 to entry 23. Any other id, 0 included, gives null, and the
    // caller then falls back to two colours.
    return id >= 136 && id <= 159 ? &k_presets[id - 136] : nullptr;
}

std::uint8_t clamp255(std::int32_t v)
{
    return static_cast<std::uint8_t>(v > 255 ? 255 : v < 0 ? 0 : v);
}

}  // namespace

ErrorNumber Umo_Gradient_setStop(Umo_Gradient* gradient, std::int32_t index, const OfficeArtStop& stop)
{
    // The stop array holds exactly count entries, so the index is tested before anything is
    // written.
    if (index < 0 || index >= gradient->count)
        return Err_gradientStopIndex;
    std::int32_t p = stop.position < 0 ? 0 : stop.position > 0x10000 ? 0x10000 : stop.position;
    std::uint32_t colour = 0;
    // Copying the bytes keeps R, G, B, A in memory order whatever the byte order of the machine;
    // shifts would tie the layout to it.
    std::memcpy(&colour, stop.colour, 4);
    gradient->stops[index] = Umo_GradientStop{colour, p};
    return Err_none;
}

// The line of a linear gradient in the box (16.16 fractions, y down) at
// the fill's angle, an angle and the same angle plus 180 degrees alike. At
// 0 and 90 degrees it is the direction the colours run in, up the box and
// across it. At any other angle it is a line of equal colour, turned from
// the box's top edge by the angle in the box's own proportions, which the
// painter starts from the corner behind it: the line is placed so that,
// carried down (below 90 degrees) or up (above) by the box's height, it
// passes through the box's bottom left or top left corner. The steps of 45
// and 135 degrees so give (0, 0)-(1, 1) and (1, 0)-(0, 1).
static void linearGeometry(const OfficeArtFill* fill, std::int32_t* geometry)
{
    // The sign of the angle is dropped, so -30 and 30 degrees give the same line. An angle of 0
    // falls back to the class, which a caller can set without an angle: class 1 gives 45 degrees.
    const std::int64_t magnitude =
        fill->angle != 0 ? std::llabs(fill->angle) : std::int64_t{fill->angleClass} * 45 * 65536;
    // Half a turn is folded away: 225 degrees becomes 45, and 180 becomes 0.
    const std::int64_t folded = magnitude % (180 * 65536);
    // Within a hundredth of a degree of an axis the line is the axis.
    constexpr std::int64_t k_near = 655;
    // The three tests catch angles just above 0, just below 180 and around 90. Besides snapping to
    // the axis, they keep the sine used as a divisor below away from zero.
    if (folded < k_near || folded > 180 * 65536 - k_near || std::llabs(folded - 90 * 65536) < k_near) {
        const bool across = std::llabs(folded - 90 * 65536) < k_near;
        geometry[0] = geometry[1] = 0;
        geometry[2] = across ? 0x10000 : 0;
        geometry[3] = across ? 0 : 0x10000;
        return;
    }
    const double t = double(folded) / 65536.0 * M_PI / 180.0;
    const double dx = std::cos(t), dy = std::sin(t);
    // The folded angle lies strictly between 0 and 180 degrees, so dy is positive and only dx
    // needs its absolute value. reach stretches the direction until its longer component is
    // exactly 1: at 45 degrees it is about 1.414.
    const double reach = 1 / std::max(std::fabs(dx), dy);
    // Chosen so that the line, carried to y = 1, arrives at x = 1 when dx is positive and at x = 0
    // when it is negative. At 60 degrees x0 is 1 - 0.577 = 0.423 and the end is (1, 1); at 120
    // degrees x0 is 0.577 and the end is (0, 1).
    const double x0 = (dx > 0 ? 1 : 0) - dx / dy;
    geometry[0] = static_cast<std::int32_t>(std::lround(x0 * 65536));
    geometry[1] = 0;
    geometry[2] = static_cast<std::int32_t>(std::lround((x0 + dx * reach) * 65536));
    geometry[3] = static_cast<std::int32_t>(std::lround(dy * reach * 65536));
}

// Fields whose property is absent mostly keep what the caller put there, hence the need for a
// zeroed fill. The exceptions are the back colour, which becomes white, and its alpha, which
// becomes 255.
ErrorNumber OfficeArt_readFill(OfficeArtFill* fill, const OfficeArtPropertyTable* table)
{
    if (const OfficeArtProperty* p = OfficeArt_getProperty(k_fillAngle, table)) {
        fill->angle = static_cast<std::int32_t>(p->op);
        // The division truncates: 100 degrees gives class 2 and -135 degrees gives class 3.
        // Besides standing in for a zero angle, the class picks which half of a mirrored gradient
        // comes first.
        fill->angleClass = static_cast<std::int32_t>(std::llabs(fill->angle) / (45 * 65536));
    }
    if (const OfficeArtProperty* p = OfficeArt_getProperty(k_fillFocus, table))
        fill->focus = static_cast<std::int32_t>(p->op);
    // Must be read before fillBackColor, whose meaning depends on the one-colour bit.
    if (const OfficeArtProperty* p = OfficeArt_getProperty(k_fillShadeType, table))
        fill->shadeType = p->op;
    if (const OfficeArtProperty* p = OfficeArt_getProperty(k_fillBackColor, table)) {
        if ((fill->shadeType & k_oneColour) != 0) {
            fill->modifier = p->op;
        } else {
            // The property keeps red in its low byte, then green, then blue.
            fill->backColour[0] = static_cast<std::uint8_t>(p->op);
            fill->backColour[1] = static_cast<std::uint8_t>(p->op >> 8);
            fill->backColour[2] = static_cast<std::uint8_t>(p->op >> 16);
        }
    } else {
        fill->backColour[0] = fill->backColour[1] = fill->backColour[2] = 255;
    }
    const OfficeArtProperty* opacity = OfficeArt_getProperty(k_fillBackOpacity, table);
    // Opacity is 16.16, so bits 8 to 15 are the alpha: 0x8000 gives 128. A value of 0x10000 or
    // more would lose its top bit in the cast and is taken as fully opaque, as is a missing
    // property.
    fill->backColour[3] = opacity != nullptr && opacity->op < 0x10000 ? static_cast<std::uint8_t>(opacity->op >> 8) : 255;
    if (fill->fillType == 5) {
        if (const OfficeArtProperty* p = OfficeArt_getProperty(k_fillToBottom, table))
            fill->toBottom = static_cast<std::int32_t>(p->op);
        if (const OfficeArtProperty* p = OfficeArt_getProperty(k_fillToRight, table))
            fill->toRight = static_cast<std::int32_t>(p->op);
    }
    const OfficeArtProperty* colours = OfficeArt_getProperty(k_fillShadeColors, table);
    if (OfficeArt_getProperty(k_fillShadePreset, table) != nullptr && colours != nullptr &&
        colours->kind == OfficeArtProperty_complex && colours->complex != nullptr) {
        const auto* array = static_cast<const OfficeArtArray*>(colours->complex);
        // Each element is a colour and a 32-bit position, whatever size the
        // array names; a list whose elements are shorter is not used.
        if (array->count > 0 && array->count <= 0x10000 && array->elementSize >= 8) {
            const std::int32_t n = static_cast<std::int32_t>(array->count);
            // Zeroed memory matters here: the loop below leaves the last entry untouched, and
            // OfficeArt_makeGradient fills in its colour and position.
            auto* list = static_cast<OfficeArtStop*>(Heap_calloc(static_cast<std::size_t>(n), sizeof(OfficeArtStop)));
            if (list == nullptr)
                return Err_outOfMemory;
            // The last element is skipped because the end colour comes from the back colour or the
            // modifier, not from the list.
            for (std::int32_t i = 0; i + 1 < n; ++i) {
                // The step is the array's own element size, which may be larger than the 8 bytes
                // read from each element.
                const std::uint8_t* e = array->elements + static_cast<std::size_t>(i) * array->elementSize;
                list[i].colour[0] = e[0];
                list[i].colour[1] = e[1];
                list[i].colour[2] = e[2];
                list[i].colour[3] = 255;
                list[i].position = static_cast<std::int32_t>(OfficeArt_read32(e + 4));
            }
            // The fill owns its list, so one set earlier is freed before it is replaced. It goes
            // only once the new list is complete, and an allocation failure leaves the fill's list
            // as it was.
            Heap_free(fill->colours);
            fill->colours = list;
            fill->colourCount = n;
            // A positive value here makes OfficeArt_makeGradient take the stop count from the
            // list.
            fill->presetOrCount = n;
        }
    }
    return Err_none;
}

ErrorNumber OfficeArt_makeGradient(OfficeArtFill* fill, Umo_Gradient** out)
{
    *out = nullptr;
    OfficeArtStop* list = fill->colours;
    // Ownership moves to the local pointer at once, so the fill never points at memory freed
    // below.
    fill->colours = nullptr;
    // Rounds the percentage to the nearest multiple of 50, halves away from zero: 24 gives 0, 25
    // gives 1, 100 gives 2 and -50 gives -1.
    const std::int32_t focus = fill->focus >= 0 ? (fill->focus + 25) / 50 : (fill->focus - 25) / 50;
    // A C++ remainder keeps the sign of its left side, so 4 is added to bring it into 0..3: a
    // focus of -50 becomes class 3 and -100 becomes class 2, the same as 100.
    const std::int32_t focusClass = ((focus % 4) + 4) % 4;
    const bool mirrored = focusClass == 1 || focusClass == 3;
    const Preset* preset = list == nullptr ? presetOf(fill->presetOrCount) : nullptr;
    std::int32_t n = 2;
    if (fill->presetOrCount > 0)
        n = list != nullptr ? fill->colourCount : preset != nullptr ? preset->count : 2;
    if (n < 2) {
        // A list of one colour shades nothing: the shape keeps its plain fill.
        Heap_free(list);
        return Err_none;
    }
    // Both halves share the middle stop, so 5 colours make 9 stops, not 10.
    const std::int32_t count = mirrored ? 2 * n - 1 : n;
    if (count < 2 || count > Umo_Gradient_maxStops) {
        Heap_free(list);
        return Err_gradientStopCount;
    }
    if (list == nullptr) {
        list = static_cast<OfficeArtStop*>(Heap_calloc(static_cast<std::size_t>(n), sizeof(OfficeArtStop)));
        if (list == nullptr)
            return Err_outOfMemory;
    }
    // The first stop is the shape's own fill colour, even when a colour list supplied another.
    // Only a preset replaces it further down.
    list[0].position = 0;
    std::memcpy(list[0].colour, fill->fillColour, 4);
    OfficeArtStop& last = list[n - 1];
    if ((fill->shadeType & k_oneColour) != 0) {
        const std::int32_t amount = static_cast<std::int32_t>(fill->modifier >> 16 & 0xFF);
        const bool lighten = (fill->modifier >> 8 & 0xFF) == 2;
        for (int c = 0; c < 3; ++c) {
            const std::int32_t v = fill->fillColour[c];
            // amount is the weight of the start colour out of 256, the rest being white or black.
            // With v = 200 and amount = 128, darkening gives 100 and lightening gives (25600 +
            // 32640) / 256 = 227.
            last.colour[c] = clamp255(lighten ? (v * amount + 255 * (256 - amount)) / 256 : v * amount / 256);
        }
        last.colour[3] = fill->backColour[3];
    } else {
        std::memcpy(last.colour, fill->backColour, 4);
    }
    last.position = 0;

    Umo_Gradient* g = nullptr;
    ErrorNumber e = Umo_Gradient_create(&g, count);
    if (e != Err_none) {
        Heap_free(list);
        return e;
    }
    g->reserved = 0;
    if (preset != nullptr) {
        // Stops before the last come from the table; the last keeps the end colour worked out
        // above. That is why this runs after list[0] was set, which it overwrites.
        for (std::int32_t i = 0; i + 1 < n; ++i) {
            const PresetStop& s = preset->stops[i];
            list[i].position = s.position;
            list[i].colour[0] = static_cast<std::uint8_t>(s.rgb >> 16);
            list[i].colour[1] = static_cast<std::uint8_t>(s.rgb >> 8);
            list[i].colour[2] = static_cast<std::uint8_t>(s.rgb);
            list[i].colour[3] = s.alpha;
        }
    }
    std::int32_t* geometry = g->geometry;
    switch (fill->fillType) {
    case 5:
        g->kind = 1;
        // The fill's offsets are subtracted from 1, so a toRight of 0 gives 0x10000, 0x8000 stays
        // in the middle and 0x10000 gives 0.
        geometry[0] = 0x10000 - fill->toRight;
        geometry[1] = 0x10000 - fill->toBottom;
        geometry[2] = geometry[3] = 0x10000;
        break;
    case 6:
        g->kind = 1;
        geometry[2] = geometry[3] = 0x8000;
        break;
    case 7:
        g->kind = 0;
        linearGeometry(fill, geometry);
        geometry[4] = 0;
        break;
    // Other fill types succeed with a null gradient. The type is tested only here, so a bad stop
    // count is reported for them as well.
    default:
        Heap_free(g);
        Heap_free(list);
        return Err_none;
    }

    // From here on the list runs up to exactly 1, which the halving and mirroring below rely on.
    list[n - 1].position = 0x10000;
    // In a mirrored gradient of 2n - 1 stops this is the index of the middle one.
    const std::int32_t last0 = n - 1;
    // The halves of a mirrored gradient: the colours squeezed into the first
    // half and turned back in the second, or the other way round.
    auto firstHalf = [&]() -> ErrorNumber {
        // Puts the start colour at both ends and the end colour in the middle. Positions 0, 0.5, 1
        // become 0, 0.25, 0.5 at indices 0 to 2, then 0.75 and 1 at indices 3 and 4.
        for (std::int32_t i = 0; i < n; ++i) {
            list[i].position /= 2;
            ERR_TRY(Umo_Gradient_setStop(g, i, list[i]));
        }
        // Stops short of the last colour, which already sits in the middle. Positions are
        // reflected from their halved values, so this loop has to come second.
        for (std::int32_t i = 0; i + 1 < n; ++i) {
            list[i].position = 0x10000 - list[i].position;
            ERR_TRY(Umo_Gradient_setStop(g, count - 1 - i, list[i]));
        }
        return Err_none;
    };
    auto secondHalf = [&]() -> ErrorNumber {
        // The reverse arrangement, with the start colour in the middle and the end colour at both
        // ends. Positions 0, 0.5, 1 become 0.5, 0.75, 1 at indices 2 to 4, then 0.25 and 0 at
        // indices 1 and 0.
        for (std::int32_t i = 0; i < n; ++i) {
            list[i].position = list[i].position / 2 + 0x8000;
            ERR_TRY(Umo_Gradient_setStop(g, last0 + i, list[i]));
        }
        for (std::int32_t i = 1; i < n; ++i) {
            list[i].position = 0x10000 - list[i].position;
            ERR_TRY(Umo_Gradient_setStop(g, last0 - i, list[i]));
        }
        return Err_none;
    };
    switch (focusClass) {
    case 0:
        // Focus 0 runs backwards, with the start colour at position 1. Filling from the highest
        // index down keeps the stored positions ascending when the list is. Errors end the loop
        // instead of returning, so that the list and gradient are freed below.
        for (std::int32_t i = 0; e == Err_none && i < n; ++i) {
            list[i].position = 0x10000 - list[i].position;
            e = Umo_Gradient_setStop(g, count - 1 - i, list[i]);
        }
        break;
    case 2:
        for (std::int32_t i = 0; e == Err_none && i < n; ++i)
            e = Umo_Gradient_setStop(g, i, list[i]);
        break;
    case 1:
        // Classes 1 and 3 are opposites of each other, and an angle of 45 degrees or more swaps
        // them once again.
        e = fill->angleClass != 0 ? secondHalf() : firstHalf();
        break;
    default:
        e = fill->angleClass != 0 ? firstHalf() : secondHalf();
        break;
    }
    Heap_free(list);
    if (e != Err_none) {
        Heap_free(g);
        return e;
    }
    *out = g;
    return Err_none;
}
