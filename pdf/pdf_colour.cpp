// PDF colour spaces and components: the families read from names and
// arrays, the components of the colour operators, and the conversion of
// device colours to RGBA bytes.
#include "pdf/pdf_colour.h"

#include <cstring>

#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_object.h"

namespace {

// One row of the table of device-like families. A row with bare false matches only as the first
// element of an array: CalGray given as a plain name is looked up in the page's resources instead.
struct Family {
    const char* name;
    std::uint32_t kind;
    std::uint32_t components;
    bool bare;  // also recognised as a bare name
};

// Each name occurs once, so the order of the rows does not matter. Several names share a kind, and
// a kind always has the same component count here, so code that has only the kind can rely on 1, 3
// or 4 components.
constexpr Family k_families[] = {
    {"DeviceGray", PdfColour_gray, 1, true}, {"CalGray", PdfColour_gray, 1, false}, {"G", PdfColour_gray, 1, true},
    {"DeviceRGB", PdfColour_rgb, 3, true},   {"CalRGB", PdfColour_rgb, 3, false},   {"RGB", PdfColour_rgb, 3, true},
    {"DeviceCMYK", PdfColour_cmyk, 4, true}, {"CalCMYK", PdfColour_cmyk, 4, true}, {"CMYK", PdfColour_cmyk, 4, true},
};

// Linear search by exact, case-sensitive name. With bare true the array-only rows are passed over.
// The result points into the constant table, so it needs no freeing; null means that the name is
// no device family.
const Family* deviceFamily(const char* name, bool bare)
{
    for (const Family& f : k_families) {
        if (std::strcmp(f.name, name) == 0 && (f.bare || !bare))
            return &f;
    }
    return nullptr;
}

// Writes only the kind and the two counts. The components, baseKind, hival and lookup keep their
// values, so a caller that needs them reset has to do that itself.
void setDevice(PdfColour* colour, const Family* f)
{
    colour->kind = f->kind;
    colour->operandCount = f->components;
    colour->componentCount = f->components;
}

// Zero is the value of PdfColour_gray, so zeroing alone would leave a valid grey space; both kinds
// therefore get PdfColour_unset explicitly.
void clear(PdfColour* colour)
{
    *colour = PdfColour{};
    colour->kind = PdfColour_unset;
    colour->baseKind = PdfColour_unset;
}

// Declared ahead because the two call each other: parse hands ICCBased arrays to iccSpace, which
// hands the Alternate back to parse.
ErrorNumber iccSpace(PdfDoc* doc, PdfColour* colour, PdfObject* stream, int depth);
ErrorNumber parse(PdfDoc* doc, PdfColour* colour, PdfObject* space, int depth);

// ICCBased: its Alternate when present, else by N (1, 3 or 4).
ErrorNumber iccSpace(PdfDoc* doc, PdfColour* colour, PdfObject* stream, int depth)
{
    if (stream == nullptr)
        return Err_pdfMalformed;
    PdfObject* alternate = nullptr;
    ERR_TRY(PdfDict_get(doc, "Alternate", stream, &alternate));
    // The profile itself is not read. The alternate may be a space of any form, even one that
    // leads back to this stream, so it counts as one level deeper.
    if (alternate != nullptr)
        return parse(doc, colour, alternate, depth + 1);
    PdfObject* n = nullptr;
    std::int32_t count = 0;
    ERR_TRY(PdfDict_get(doc, "N", stream, &n));
    ERR_TRY(PdfObject_getInt(doc, n, &count));
    const char* name = count == 1 ? "DeviceGray" : count == 3 ? "DeviceRGB" : count == 4 ? "DeviceCMYK" : nullptr;
    if (name == nullptr)
        return Err_pdfMalformed;
    // The three names chosen above are rows with bare set, so the search cannot give null here.
    setDevice(colour, deviceFamily(name, true));
    colour->baseKind = PdfColour_unset;
    return Err_none;
}

// Reads an array of the form [Indexed base hival lookup]. The base is resolved here without
// calling parse, so it can only be a family name or an ICCBased array, and no depth has to be
// passed on.
ErrorNumber indexed(PdfDoc* doc, PdfColour* colour, PdfObject* array)
{
    PdfObject* base = nullptr;
    ERR_TRY(PdfArray_get(doc, 1, array, &base));
    if (base == nullptr)
        return Err_none;  // stays unset
    const char* baseName = nullptr;
    if (base->kind == PdfKind_array) {
        PdfObject* family = nullptr;
        const char* familyName = nullptr;
        ERR_TRY(PdfArray_get(doc, 0, base, &family));
        ERR_TRY(PdfObject_getName(doc, family, &familyName));
        if (std::strcmp(familyName, "ICCBased") != 0)
            return Err_pdfMalformed;
        PdfObject* stream = nullptr;
        PdfObject* alternate = nullptr;
        ERR_TRY(PdfArray_get(doc, 1, base, &stream));
        if (stream == nullptr)
            return Err_pdfMalformed;
        // As a base, an ICCBased space must have an Alternate that is a name; unlike in iccSpace,
        // N is not consulted.
        ERR_TRY(PdfDict_get(doc, "Alternate", stream, &alternate));
        if (alternate == nullptr)
            return Err_pdfMalformed;
        ERR_TRY(PdfObject_getName(doc, alternate, &baseName));
    } else {
        ERR_TRY(PdfObject_getName(doc, base, &baseName));
    }
    std::uint32_t components = 0;
    // A base name is not looked up in the resources, so the array-only names such as CalRGB are
    // accepted here too.
    if (const Family* f = deviceFamily(baseName, false)) {
        colour->baseKind = f->kind;
        components = f->components;
    } else if (std::strcmp(baseName, "Lab") == 0) {
        colour->baseKind = PdfColour_lab;
        components = 3;
    } else {
        return Err_pdfMalformed;
    }
    PdfObject* hival = nullptr;
    PdfObject* lookup = nullptr;
    ERR_TRY(PdfArray_get(doc, 2, array, &hival));
    ERR_TRY(PdfObject_getInt(doc, hival, &colour->hival));
    ERR_TRY(PdfArray_get(doc, 3, array, &lookup));
    colour->lookup = lookup;
    // Set only after the getters have succeeded: when one of them fails, kind is still the unset
    // value that parse stored.
    colour->kind = PdfColour_indexed;
    // The operators take one index while the table entries have the base's components: over
    // DeviceRGB the counts are 1 and 3.
    colour->operandCount = 1;
    colour->componentCount = components;
    return Err_none;
}

// A pattern space may name an underlying space as element 1, for patterns that take their colour
// from the operands. Without one the counts stay 0.
ErrorNumber pattern(PdfDoc* doc, PdfColour* colour, PdfObject* array, int depth)
{
    colour->kind = PdfColour_pattern;
    colour->operandCount = 0;
    colour->componentCount = 0;
    PdfObject* under = nullptr;
    ERR_TRY(PdfArray_get(doc, 1, array, &under));
    if (under == nullptr)
        return Err_none;
    PdfObject* name = under;
    if (under->kind == PdfKind_array) {
        ERR_TRY(PdfArray_get(doc, 0, under, &name));
        if (name != nullptr && name->kind == PdfKind_name && std::strcmp(name->value.name, "ICCBased") == 0) {
            PdfObject* stream = nullptr;
            ERR_TRY(PdfArray_get(doc, 1, under, &stream));
            return iccSpace(doc, colour, stream, depth);
        }
    }
    if (name == nullptr || name->kind != PdfKind_name)
        return Err_pdfBadPatternSpace;
    const Family* f = deviceFamily(name->value.name, false);
    if (f == nullptr)
        return Err_pdfBadPatternSpace;
    // The kind stays Pattern and only baseKind tells the underlying space: [Pattern DeviceCMYK]
    // gives baseKind cmyk and both counts 4.
    colour->baseKind = f->kind;
    colour->operandCount = f->components;
    colour->componentCount = f->components;
    return Err_none;
}

// Spaces nested in spaces (alternates of alternates) deeper than this are
// refused: a colour-space resource can name itself.
constexpr int k_maxSpaceDepth = 8;

// Recursive reader behind PdfColour_parseSpace. The record is cleared on every level, so nothing
// of the previous space survives, its components included, and a nested level's result replaces
// what the outer one held.
ErrorNumber parse(PdfDoc* doc, PdfColour* colour, PdfObject* space, int depth)
{
    clear(colour);
    // The outermost call has depth 0, so depths 0 to 8 are accepted and depth 9 is refused.
    if (depth > k_maxSpaceDepth)
        return Err_pdfNestedTooDeep;
    if (space == nullptr)
        return Err_pdfMalformed;
    ERR_TRY(PdfObject_resolve(doc, &space));
    if (space == nullptr)
        return Err_pdfMalformed;
    if (space->kind == PdfKind_name) {
        const char* name = space->value.name;
        // Device names are tested before the resources, so a resource of the same name cannot
        // replace them.
        if (const Family* f = deviceFamily(name, true)) {
            setDevice(colour, f);
            return Err_none;
        }
        if (std::strcmp(name, "Pattern") == 0) {
            colour->kind = PdfColour_pattern;
            return Err_none;
        }
        if (doc == nullptr)
            return Err_pdfMalformed;
        PdfObject* resource = nullptr;
        ERR_TRY(PdfResources_find(doc, "ColorSpace", name, &resource));
        if (resource == nullptr)
            return Err_pdfMalformed;
        // The resource may be another name, which is looked up in turn. One that names itself
        // comes back here until the depth check ends it.
        return parse(doc, colour, resource, depth + 1);
    }
    if (space->kind != PdfKind_array)
        return Err_pdfMalformed;
    PdfObject* familyObject = nullptr;
    const char* family = nullptr;
    ERR_TRY(PdfArray_get(doc, 0, space, &familyObject));
    ERR_TRY(PdfObject_getName(doc, familyObject, &family));
    if (const Family* f = deviceFamily(family, false)) {
        setDevice(colour, f);
        return Err_none;
    }
    if (std::strcmp(family, "Lab") == 0) {
        colour->kind = PdfColour_lab;
        colour->operandCount = colour->componentCount = 3;
        return Err_none;
    }
    if (std::strcmp(family, "ICCBased") == 0) {
        PdfObject* stream = nullptr;
        ERR_TRY(PdfArray_get(doc, 1, space, &stream));
        return iccSpace(doc, colour, stream, depth);
    }
    if (std::strcmp(family, "Indexed") == 0 || std::strcmp(family, "I") == 0)
        return indexed(doc, colour, space);
    if (std::strcmp(family, "Pattern") == 0)
        return pattern(doc, colour, space, depth);
    if (std::strcmp(family, "Separation") == 0 || std::strcmp(family, "DeviceN") == 0) {
        // Element 2 is the alternate space. It is parsed straight into colour, and the changes for
        // Separation are made on top of that result.
        PdfObject* alternate = nullptr;
        ERR_TRY(PdfArray_get(doc, 2, space, &alternate));
        ERR_TRY(parse(doc, colour, alternate, depth + 1));
        // Only two names reach this point, so the first letter tells them apart. A Separation over
        // DeviceCMYK ends with baseKind cmyk, one operand and a componentCount of 4.
        if (family[0] == 'S') {
            colour->baseKind = colour->kind;
            colour->kind = PdfColour_separation;
            colour->operandCount = 1;
        }
        return Err_none;
    }
    return Err_pdfMalformed;
}

float clamp01(float v)
{
    // Also maps NaN to 0: the byte conversion of an out-of-range float is
    // undefined.
    if (!(v > 0.0f))
        return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// Truncates instead of rounding: 0.5 gives 127, and only a value of 1 or more gives 255.
std::uint8_t toByte(float v)
{
    return static_cast<std::uint8_t>(clamp01(v) * 255.0f);
}

}  // namespace

// The zeroed components make the colour black. baseKind must be set because its zero value would
// mean gray.
PdfColour PdfColour_defaultGray()
{
    PdfColour c{};
    c.kind = PdfColour_gray;
    c.baseKind = PdfColour_unset;
    c.operandCount = c.componentCount = 1;
    return c;
}

ErrorNumber PdfColour_parseSpace(PdfDoc* doc, PdfColour* colour, PdfObject* space)
{
    return parse(doc, colour, space, 0);
}

// Device names bypass parse and so keep the components, whereas a name found in the resources goes
// through parse, which zeroes them.
ErrorNumber PdfColour_setSpaceByName(PdfDoc* doc, PdfColour* colour, const char* name)
{
    if (const Family* f = deviceFamily(name, true)) {
        setDevice(colour, f);
        colour->baseKind = PdfColour_unset;
        return Err_none;
    }
    if (std::strcmp(name, "Pattern") == 0) {
        colour->kind = PdfColour_pattern;
        return Err_none;
    }
    PdfObject* resource = nullptr;
    ERR_TRY(PdfResources_find(doc, "ColorSpace", name, &resource));
    if (resource == nullptr)
        return Err_pdfMalformed;
    return PdfColour_parseSpace(doc, colour, resource);
}

ErrorNumber PdfColour_setFromOperands(PdfDoc* doc, PdfColour* colour, std::uint32_t count,
                                      PdfObject* const* operands)
{
    if (colour->kind == PdfColour_indexed) {
        std::int32_t index = 0;
        // The count is tested first, so operands[0] is read only when it exists. A negative hival
        // leaves no valid index and every operand is refused.
        if (count != 1 || PdfObject_getInt(doc, operands[0], &index) != Err_none || index < 0 ||
            index > colour->hival || colour->lookup == nullptr ||
            (colour->lookup->kind != PdfKind_string && colour->lookup->kind != PdfKind_stream))
            return Err_pdfMalformed;
        return Err_none;
    }
    if (colour->kind == PdfColour_pattern)
        return Err_none;
    // With fewer operands than the space takes, the leading components are set and the others keep
    // their values. A getter error part way leaves the components before it already changed.
    std::uint32_t n = count < colour->operandCount ? count : colour->operandCount;
    if (n > 8)
        n = 8;
    for (std::uint32_t i = 0; i < n; ++i)
        ERR_TRY(PdfObject_getReal(doc, operands[i], &colour->components[i]));
    return Err_none;
}

// Like the operand version, but for numbers already at hand; the bound of 8 is the size of the
// components array.
void PdfColour_setComponents(PdfColour* colour, std::uint32_t count, const float* values)
{
    std::uint32_t n = count < colour->operandCount ? count : colour->operandCount;
    for (std::uint32_t i = 0; i < n && i < 8; ++i)
        colour->components[i] = values[i];
}

void PdfColour_toRgba(const PdfColour* colour, std::uint8_t rgba[4])
{
    const float* c = colour->components;
    switch (colour->kind) {
    case PdfColour_gray:
        rgba[0] = rgba[1] = rgba[2] = toByte(c[0]);
        rgba[3] = 255;
        return;
    case PdfColour_rgb:
        rgba[0] = toByte(c[0]);
        rgba[1] = toByte(c[1]);
        rgba[2] = toByte(c[2]);
        rgba[3] = 255;
        return;
    case PdfColour_cmyk: {
        // Each ink is clamped before the subtraction, so an out-of-range value cannot offset the
        // black. Cyan 0.2 with black 0.5 leaves 0.3, which gives 76; cyan 0.8 with black 0.5 goes
        // below zero and gives 0.
        float k = clamp01(c[3]);
        rgba[0] = toByte(1.0f - clamp01(c[0]) - k);
        rgba[1] = toByte(1.0f - clamp01(c[1]) - k);
        rgba[2] = toByte(1.0f - clamp01(c[2]) - k);
        rgba[3] = 255;
        return;
    }
    default:
        rgba[0] = rgba[1] = rgba[2] = rgba[3] = 128;
        return;
    }
}

// Alpha is dropped and the top byte is 0. The RGB colour 1, 0.5, 0 has the bytes 255, 127, 0 and
// gives 0x007FFF; a kind without a conversion gives 0x808080.
std::uint32_t PdfColour_toRgbWord(const PdfColour* colour)
{
    std::uint8_t rgba[4];
    PdfColour_toRgba(colour, rgba);
    return rgba[0] | std::uint32_t{rgba[1]} << 8 | std::uint32_t{rgba[2]} << 16;
}
