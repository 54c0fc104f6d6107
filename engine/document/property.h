// Typed property values: the one vocabulary in which every importer describes
// the look of what it builds, with their structured records and colours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

struct GfxPath;
struct Umo_Gradient;

// ---------------------------------------------------------------------------
// Identifiers, value types and keywords

enum UmoPropertyId : std::uint32_t {
#define UMO_PROPERTY(ident, number, css) UmoProp_##ident = number,
#include "engine/document/property_ids.def"
#undef UMO_PROPERTY
};
// Number of property identifier slots (identifiers run 1 to 154).
constexpr std::uint32_t UmoProp_count = 155;

enum UmoValueType : std::uint16_t {
    UmoType_none = 0,         // no value
    UmoType_integer = 1,      // data0 signed integer
    UmoType_length = 2,       // data0 16.16 inches
    UmoType_em = 3,           // data0 16.16 multiple of the font size
    UmoType_ex = 4,           // data0 16.16 multiple of the x-height
    UmoType_inches = 5,       // data0 16.16 inches, written by importers
    UmoType_noData = 6,       // a value without data
    UmoType_percent = 7,      // data0 16.16 percent
    UmoType_colour = 8,       // data0's first four bytes R, G, B, A
    UmoType_text = 9,         // data0 owned UTF-16 text, data1 its length
    UmoType_pair = 10,        // data0, data1 two signed words
    UmoType_block = 11,       // data0 owned block of six 32-bit words, or null
    UmoType_clipPath = 12,    // data0 owned GfxPath
    UmoType_clipPathAlt = 13, // as 12, alternative fill rule
    UmoType_tabStops = 14,    // data0 owned Umo_TabStops
    UmoType_gradient = 15,    // data0 owned Umo_Gradient
    UmoType_columns = 16,     // data0 owned Umo_Columns
    UmoType_lineSpacing = 17, // data0 owned Umo_LineSpacing
    UmoType_marquee = 18,     // data0 owned Umo_Marquee
    UmoType_firstKeyword = 22,
};

enum UmoKeyword : std::uint16_t {
#define UMO_KEYWORD(ident, code, text) UmoKw_##ident = code,
#include "engine/document/keywords.def"
#undef UMO_KEYWORD
    UmoKw_firstEngine = 160,  // engine keywords exchanged by importers and layout
};

// Flag bits of a value: bit 0 important; bits 1 to 3 belong to the cascade.
enum : std::uint16_t {
    UmoFlag_important = 1,
};

// The CSS name of a property ("font-size"), or null for ids without one.
const char* Umo_Property_cssName(std::uint32_t id);
// The CSS text of a keyword code 22 to 159 ("bold"), else null.
const char* Umo_Keyword_text(std::uint32_t code);

// ---------------------------------------------------------------------------
// Records

// One typed value and, inside a rule, one declaration. The first five fields
// are the value proper; the link chains the declarations of a rule.
struct Umo_Property {
    std::uint32_t id;
    std::uint16_t type;   // UmoValueType, or a keyword code of 22 and up
    std::uint16_t flags;
    std::intptr_t data0;  // meaning by type; owned blocks are pointers here
    std::intptr_t data1;
    Umo_Property* next;
};

struct Umo_TabStop {
    std::int32_t position;  // 16.16 inches
    std::uint32_t style;    // alignment bits 0-2, leader bits 3-5
};
struct Umo_TabStops {
    std::int32_t count;
    std::uint32_t reserved;
    Umo_TabStop entries[];
};

struct Umo_Column {
    std::int32_t width;  // 16.16 inches
    std::int32_t gap;
};
struct Umo_Columns {
    std::int32_t count;
    std::uint32_t flags;  // 1 evenly spaced, 2 line between
    std::int32_t third;   // given at creation
    std::uint32_t reserved;
    Umo_Column entries[];
};

struct Umo_LineSpacing {
    std::int32_t mode;   // 0 exact length, 1 percentage, 2 at least
    std::int32_t value;  // 16.16
    std::int32_t base;   // 16.16
};

struct Umo_Marquee {
    std::int32_t behaviour;  // 0 scroll, 1 alternate, 2 slide
    std::int32_t direction;  // 0 left, 1 right, 2 up, 3 down
    std::int32_t amount;
    std::int32_t delay;
    std::int32_t loop;
};

// A colour as four bytes R, G, B, A.
struct Colour {
    std::uint8_t r, g, b, a;
};

// Size of the opaque block behind a type-11 value.
constexpr std::size_t Umo_blockSize = 6 * sizeof(std::uint32_t);

// ---------------------------------------------------------------------------
// Values. Setters store exactly what they are given, without copying, and
// clear the flags; the value then owns what it was given.

// Zeroes the value fields (not the link).
void Umo_Property_init(Umo_Property* value);
// Zeroes id, type and flags.
void Umo_Property_clear(Umo_Property* value);
// id and a data-less type (a keyword code).
void Umo_Property_set(Umo_Property* value, std::uint32_t id, std::uint16_t type);
void Umo_Property_setInteger(Umo_Property* value, std::uint32_t id, std::int32_t integer);
void Umo_Property_setLength(Umo_Property* value, std::uint32_t id, std::int32_t length);
// Any type with one data word.
void Umo_Property_setValue(Umo_Property* value, std::uint32_t id, std::uint16_t type, std::intptr_t word);
// A keyword value (its type word is the keyword) or a length, made whole,
// for the property tables importers fill in one expression.
inline Umo_Property Umo_Property_keyword(std::uint32_t id, std::uint16_t keyword)
{
    Umo_Property p{};
    Umo_Property_set(&p, id, keyword);
    return p;
}
inline Umo_Property Umo_Property_length(std::uint32_t id, std::int32_t length)
{
    Umo_Property p{};
    Umo_Property_setLength(&p, id, length);
    return p;
}
void Umo_Property_setValue2(Umo_Property* value, std::uint32_t id, std::uint16_t type, std::intptr_t word0,
                            std::intptr_t word1);
// Type 9 over text of length code units (the value owns the heap text).
void Umo_Property_setString(Umo_Property* value, std::uint32_t id, char16_t* text, std::uint32_t length);
// Type 8 from four bytes R, G, B, A.
void Umo_Property_setColour(Umo_Property* value, std::uint32_t id, const std::uint8_t* rgba);
// Type 11 over a heap block of Umo_blockSize bytes (or null).
void Umo_Property_setPointer(Umo_Property* value, std::uint32_t id, void* block);
// Fixed-id setters of the structured types.
void Umo_Property_setClipPath(Umo_Property* value, std::uint16_t type, GfxPath* path);
void Umo_Property_setTabStops(Umo_Property* value, Umo_TabStops* list);
void Umo_Property_setGradient(Umo_Property* value, Umo_Gradient* gradient);
void Umo_Property_setColumns(Umo_Property* value, Umo_Columns* list);
void Umo_Property_setLineSpacing(Umo_Property* value, Umo_LineSpacing* record);
void Umo_Property_setMarquee(Umo_Property* value, Umo_Marquee* record);

// flags = (flags & ~mask) | bits.
void Umo_Property_setFlags(Umo_Property* value, std::uint16_t bits, std::uint16_t mask);
// True when any masked flag bit is set.
bool Umo_Property_hasFlag(const Umo_Property* value, std::uint16_t mask);

std::uint32_t Umo_Property_getId(const Umo_Property* value);
std::uint16_t Umo_Property_getType(const Umo_Property* value);
// data0.
std::intptr_t Umo_Property_getValue(const Umo_Property* value);
// The four colour bytes of a type-8 value.
Colour Umo_Property_getColour(const Umo_Property* value);
// A new NUL-terminated heap copy of a type-9 text; null for other types,
// a null text or no memory. The caller frees it with Heap_free.
char16_t* Umo_Property_getString(const Umo_Property* value);

// Deep copy of source's value into destination (the link is not touched).
// For types 0, 6 and keywords destination's data words stay as they were.
// 1 when an owned block cannot be allocated: destination then holds the type
// with a null data0; 8 for a structured record with an impossible count.
[[nodiscard]] ErrorNumber Umo_Property_copy(Umo_Property* destination, const Umo_Property* source);
// Whether two values are equal: same id and type, then by type. Types 11,
// 12, 13 and 15 are never equal.
bool Umo_Property_compare(const Umo_Property* a, const Umo_Property* b);
// Frees what the value owns; it ends as type 0 with a null data0. Null accepted.
void Umo_Property_free(Umo_Property* value);
// The CSS text of the value as a new heap UTF-16 text ("96px", "1.50Em",
// "#ff0000"), or null for types without a text form, empty texts and no
// memory. The caller frees it with Heap_free.
char16_t* Umo_Property_formatLength(const Umo_Property* value);

// ---------------------------------------------------------------------------
// Structured records (one heap block each; the caller owns what it creates)

// A list of count zeroed stops. 1 out of memory, 8 for a negative count.
[[nodiscard]] ErrorNumber Umo_TabStops_create(Umo_TabStops** out, std::int32_t count);
// Sets entry index; out-of-range indexes are ignored.
void Umo_TabStops_setEntry(Umo_TabStops* list, std::int32_t index, Umo_TabStop entry);
[[nodiscard]] ErrorNumber Umo_TabStops_copy(Umo_TabStops** out, const Umo_TabStops* list);
void Umo_TabStops_free(Umo_TabStops* list);

// count zeroed columns with the header words. 1 out of memory, 8 for a
// negative count.
[[nodiscard]] ErrorNumber Umo_Columns_create(Umo_Columns** out, std::int32_t count, std::uint32_t flags,
                                             std::int32_t third);
void Umo_Columns_setEntry(Umo_Columns* list, std::int32_t index, Umo_Column entry);
// The entry at index; false (entry zeroed) when out of range.
bool Umo_Columns_getEntry(const Umo_Columns* list, std::int32_t index, Umo_Column* entry);
// The header words; null outputs are skipped.
void Umo_Columns_getHeader(const Umo_Columns* list, std::int32_t* count, std::uint32_t* flags, std::int32_t* third);
[[nodiscard]] ErrorNumber Umo_Columns_copy(Umo_Columns** out, const Umo_Columns* list);
void Umo_Columns_free(Umo_Columns* list);

[[nodiscard]] ErrorNumber Umo_Property_newLineSpacing(Umo_LineSpacing** out, std::int32_t mode, std::int32_t value,
                                                      std::int32_t base);
[[nodiscard]] ErrorNumber Umo_LineSpacing_copy(Umo_LineSpacing** out, const Umo_LineSpacing* record);
void Umo_LineSpacing_free(Umo_LineSpacing* record);

// A marquee with the defaults {scroll, right, 6, 85, 0}.
[[nodiscard]] ErrorNumber Umo_Marquee_create(Umo_Marquee** out);
[[nodiscard]] ErrorNumber Umo_Marquee_copy(Umo_Marquee** out, const Umo_Marquee* record);
void Umo_Marquee_free(Umo_Marquee* record);

// ---------------------------------------------------------------------------
// Colours and the basic palette

enum : std::uint32_t {
    Palette_aqua = 0, Palette_black = 1, Palette_blue = 2, Palette_fuchsia = 3, Palette_gray = 4,
    Palette_green = 5, Palette_lime = 6, Palette_maroon = 7, Palette_navy = 8, Palette_olive = 9,
    Palette_orange = 10, Palette_purple = 11, Palette_red = 12, Palette_silver = 13, Palette_teal = 14,
    Palette_yellow = 15, Palette_white = 16, Palette_transparent = 17, Palette_count = 18,
};

// The palette entry; indexes past 17 give transparent.
void Colour_fromPalette(Colour* out, std::uint32_t index);
// From and to the word 0xRRGGBBAA.
void Colour_fromWord(Colour* out, std::uint32_t word);
std::uint32_t Colour_toWord(const Colour* colour);
bool Colour_equal(const Colour* a, const Colour* b);
