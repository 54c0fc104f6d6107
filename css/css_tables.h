// CSS vocabulary: the packed name tables of the property names and of the
// value keywords, and their lookups by name and by id.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a packed name table: the name is length characters of the
// table's pool from offset; kind is the table's class column.
struct PackedNameRow {
    std::uint32_t offset;
    std::uint8_t length;
    std::uint32_t kind;
    std::uint32_t id;
};

// Binary search of the rows strictly between low and high (rows sorted by
// name, ASCII case ignored, a prefix first) for length UTF-16 characters of
// name. Returns the row number or -1. name may be null when length is 0.
int PackedNames_find(const PackedNameRow* index, int low, int high, const char* pool, const char16_t* name,
                     std::size_t length);

// The name of the first of count rows for which match(row, key) holds, as a
// new NUL-terminated UTF-16 text the caller frees with Heap_free; null when
// no row matches or memory runs out.
using PackedNameMatch = bool (*)(const PackedNameRow* row, std::uint32_t key);
char16_t* PackedNames_findName(const PackedNameRow* index, int count, const char* pool, PackedNameMatch match,
                               std::uint32_t key);

// ---------------------------------------------------------------------------
// Properties: row 0 is the placeholder "None", rows 1 to 122 the CSS 2
// properties in alphabetical order (the CSS property number).

constexpr int CssProperty_rowCount = 123;

enum CssPropertyNumber : std::uint32_t {
    CssProp_none = 0,
#define CSS_PROPERTY(ident, name) CssProp_##ident,
#include "css/css_properties.def"
#undef CSS_PROPERTY
};

// The side a border-top, -right, -bottom or -left shorthand sets: 0 top,
// 1 right, 2 bottom, 3 left (any other property counts as left).
constexpr std::uint32_t CssProp_borderSide(std::uint32_t property)
{
    return property == CssProp_borderTop     ? 0
           : property == CssProp_borderRight ? 1
           : property == CssProp_borderBottom ? 2
                                              : 3;
}

// Property rows (CssProperty_rowCount) and their name pool.
extern const PackedNameRow* const CssPropertyTable;
extern const char* const CssPropertyPool;

// CSS property number 1 to 122 of a name (ASCII case ignored), 0 when the
// name is not a CSS property. Null is accepted with length 0.
std::uint32_t Css_lookupProperty(const char16_t* name, std::size_t length);
// Property id stored for a NUL-terminated name: 0 for shorthands, properties
// without effect, unknown names and null.
std::uint32_t Css_propertyKind(const char16_t* name);
// New UTF-16 copy of the CSS name of the first row with the property id, or
// null (ids without a row, 0, no memory). The caller frees it with Heap_free.
char16_t* Css_propertyName(std::uint32_t id);
// The property id of a CSS property number (0 for numbers out of range).
std::uint32_t Css_propertyIdOf(std::uint32_t property);
// The ASCII name of a CSS property number, null out of range. Static text
// that is not NUL-terminated: length goes to *length.
const char* Css_propertyText(std::uint32_t property, std::size_t* length);

// ---------------------------------------------------------------------------
// Keywords: the id of a keyword is its row. Row 0 is "none"; rows 1 to 21 are
// placeholders named "none" never found by name; rows 22 to 159 the keywords
// in alphabetical order; row 160 "_last" closes the table and is what a
// failed lookup answers.

constexpr int CssKeyword_rowCount = 161;
constexpr std::uint32_t CssKeyword_last = 160;

// Kinds (the class column).
enum : std::uint32_t {
    CssKeywordKind_none = 0,       // the closing row
    CssKeywordKind_magnitude = 1,  // stands where a magnitude stands (thin, medium, condensed...)
    CssKeywordKind_plain = 2,
};

// Keyword rows (CssKeyword_rowCount) and their name pool.
extern const PackedNameRow* const CssKeywordTable;
extern const char* const CssKeywordPool;

// Row (= id) of a keyword, ASCII case ignored: "none" gives 0, unknown texts
// 160 (CssKeyword_last). Null is accepted with length 0.
std::uint32_t Css_lookupKeyword(const char16_t* text, std::size_t length);
// The kind of a keyword id (0 for ids out of range and the closing row).
std::uint32_t Css_keywordKind(std::uint32_t id);
// New UTF-16 copy of the name of keyword id ("none" for 0 to 21), null for
// ids from 160 up or no memory. The caller frees it with Heap_free.
char16_t* Css_keywordName(std::uint32_t id);
