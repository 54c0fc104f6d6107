// PDF colour: colour spaces parsed into a compact record, components set
// from content operands, and the four RGBA bytes that painting uses. Only
// the device families convert faithfully; every other space paints a
// half-transparent mid-grey.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct PdfDoc;
struct PdfObject;

// Kinds of a colour record.
enum : std::uint32_t {
    PdfColour_gray = 0,
    PdfColour_rgb = 1,
    PdfColour_cmyk = 2,
    PdfColour_lab = 3,
    PdfColour_indexed = 5,
    PdfColour_pattern = 6,
    PdfColour_separation = 7,
    PdfColour_unset = 9,
};

struct PdfColour {
    std::uint32_t kind;
    std::uint32_t baseKind;        // Indexed: the base; Separation: the alternate; Pattern: the underlying space
    std::uint32_t operandCount;    // components the colour operators take
    std::uint32_t componentCount;  // of the (base) space
    float components[8];
    std::int32_t hival;            // Indexed: highest index
    PdfObject* lookup;             // Indexed: the lookup string or stream (not owned)
};

// A DeviceGray colour with its component 0 (black): the default of a new
// graphics state.
PdfColour PdfColour_defaultGray();
// Sets colour from a colour-space object (a name or an array). With a null
// doc names of resources cannot be looked up (7251). 7251 an unsupported
// family or a missing resource, 7252 a bad underlying space of a Pattern,
// the getters' errors.
[[nodiscard]] ErrorNumber PdfColour_parseSpace(PdfDoc* doc, PdfColour* colour, PdfObject* space);
// The device names set kind and both counts (components kept); "Pattern"
// kind 6; any other name is looked up under ColorSpace in the resources.
[[nodiscard]] ErrorNumber PdfColour_setSpaceByName(PdfDoc* doc, PdfColour* colour, const char* name);
// Sets the components from count operands (last one at operands[count-1]).
// Indexed: one integer from 0 to hival with a string or stream lookup, else
// 7251 (the index is checked, then dropped); Pattern: operands ignored;
// otherwise the first min(count, operand count, 8) numbers in order.
[[nodiscard]] ErrorNumber PdfColour_setFromOperands(PdfDoc* doc, PdfColour* colour, std::uint32_t count,
                                                    PdfObject* const* operands);
// Copies min(count, operand count) values into the components.
void PdfColour_setComponents(PdfColour* colour, std::uint32_t count, const float* values);
// The bytes R, G, B, A. Components are clamped to [0, 1] first; gray, RGB
// and CMYK convert, every other kind gives 128, 128, 128, 128.
void PdfColour_toRgba(const PdfColour* colour, std::uint8_t rgba[4]);
// R | G << 8 | B << 16 of the colour.
std::uint32_t PdfColour_toRgbWord(const PdfColour* colour);
