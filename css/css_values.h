// CSS values: one term of a declaration turned into a typed value (units to
// 16.16 inches, keywords, colours, addresses, texts), the buckets that sort
// values by kind for the shorthands, and storing a value in a rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "css/css_tokenizer.h"
#include "platform/error.h"

struct Umo_Rule;

// Separators before a term.
enum : std::uint32_t {
    CssSeparator_whitespace = 0,
    CssSeparator_comma = 1,
    CssSeparator_slash = 2,
};

// One term of a declaration's value as the parser collects it.
struct CssValuePart {
    std::uint32_t separator;  // before the term
    std::uint32_t negative;   // a "-" sign preceded the term
    std::uint32_t token;      // CssTokenCode
    CssText text;             // owned by the part once stored
    std::uint32_t integer;    // for RGB_FUNCTION the colour as 0x00RRGGBB
    std::uint32_t fraction;   // 1/65536
};

// Frees the part's text. Null accepted.
void CssValuePart_free(CssValuePart* part);

// Kinds of values.
enum : std::uint32_t {
    CssKind_none = 0,
    CssKind_magnitude = 1,
    CssKind_keyword = 2,
    CssKind_colour = 3,
    CssKind_address = 7,
    CssKind_string = 8,
};

// One converted term. type is a value type of the document's properties (1
// integer, 2 length, 3 em, 7 percentage, 8 colour, 9 text) or a keyword id.
// data is the 16.16 number, the colour bytes R, G, B, A in memory order, or
// (type 9) an owned NUL-terminated UTF-16 text.
struct CssValue {
    std::uint32_t type;
    std::uint32_t kind;
    std::intptr_t data;
};

// Frees a type-9 text and clears the value. Null accepted.
void CssValue_free(CssValue* value);
// The text of a type-9 value, else null.
const char16_t* CssValue_text(const CssValue* value);

// Modes of bare numbers: 0 pixels, 1 a 16.16 number, 2 an integer.
enum : int {
    CssNumber_pixels = 0,
    CssNumber_fixed = 1,
    CssNumber_integer = 2,
};

// Buckets in order: addresses, colours, keywords, strings, magnitudes.
enum : int {
    CssBucket_address = 0,
    CssBucket_colour = 1,
    CssBucket_keyword = 2,
    CssBucket_string = 3,
    CssBucket_magnitude = 4,
    CssBucket_count = 5,
};
constexpr int CssBucket_capacity = 15;

struct CssValueBuckets {
    CssValue values[CssBucket_count][CssBucket_capacity];
    std::uint32_t counts[CssBucket_count];
};

void CssValueBuckets_init(CssValueBuckets* buckets);
// Frees every text held. Null accepted.
void CssValueBuckets_free(CssValueBuckets* buckets);
// Moves the value into the bucket of its kind (value is cleared). Values of
// other kinds, addresses without text and values for a full bucket are
// dropped and their texts freed.
void CssValueBuckets_add(CssValueBuckets* buckets, CssValue* value);

// The unit conversion of a numeric term: 1 with *value filled (kind 1), 0
// for terms that are not lengths, percentages or numbers.
int Css_numberValue(CssValue* value, const CssValuePart* part, int numberMode);
// A keyword of the keyword table with the table's kind; 0 for other texts.
int Css_keywordValue(CssValue* value, const char16_t* text, std::size_t length);
// The CSS colour rule on the term's text: 1 with type 8, kind 3.
int Css_colourValue(CssValue* value, const CssValuePart* part);
// A NUMBER 100, 200, ... 900 as the weight keywords 22 to 30.
int Css_fontWeightValue(const CssValuePart* part, CssValue* value);
// Converts one term for a CSS property number: 1 with *value filled (a text
// is taken over from the part), 0 when the term does not convert (also when
// the part's text cannot be copied for want of memory).
int Css_convertValue(CssValuePart* part, std::uint32_t property, int numberMode, CssValue* value);

// Stores a value under a property id in rule: nothing for id 0 and for texts
// of properties that take none. changed tells whether the rule changed.
// 1 when out of memory.
[[nodiscard]] ErrorNumber Css_setValue(const CssValue* value, std::uint32_t id, int important, Umo_Rule* rule,
                                       int* changed);
