// Conversion of declaration terms to typed values and their storing in rules.
#include "css/css_values.h"

#include <cstring>

#include "css/colour_names.h"
#include "css/css_tables.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "platform/heap.h"

namespace {

// One whole unit in 16.16 fixed point. A part's fraction already counts 1/65536 steps, so integer
// * kFixedOne + fraction is the whole number: 1.5 gives 65536 + 32768 = 98304.
constexpr std::uint32_t kFixedOne = 65536;

// Clamps only the integer part and keeps the fraction. With the limit 32767 the result still fits
// a signed 32-bit number; callers that multiply afterwards pass a smaller limit so that their
// product stays within 32 bits.
std::uint32_t fixedOf(const CssValuePart* part, std::uint32_t limit)
{
    std::uint32_t integer = part->integer > limit ? limit : part->integer;
    return integer * kFixedOne + part->fraction;
}

// Properties whose values cannot be negative.
bool refusesNegative(std::uint32_t property)
{
    switch (property) {
    case CssProp_border:
    case CssProp_borderTop:
    case CssProp_borderRight:
    case CssProp_borderBottom:
    case CssProp_borderLeft:
    case CssProp_borderWidth:
    case CssProp_fontSize:
    case CssProp_height:
    case CssProp_lineHeight:
    case CssProp_padding:
    case CssProp_paddingTop:
    case CssProp_paddingRight:
    case CssProp_paddingBottom:
    case CssProp_paddingLeft:
    case CssProp_width:
        return true;
    default:
        return false;
    }
}

void setColour(CssValue* value, Colour colour)
{
    std::uint32_t word = 0;
    // The bytes are copied as they lie in memory rather than shifted into place, so the same copy
    // back in Css_setValue yields R, G, B, A on either byte order.
    std::memcpy(&word, &colour, sizeof word);
    *value = CssValue{UmoType_colour, CssKind_colour, static_cast<std::intptr_t>(word)};
}

// Takes the part's text over as an owned NUL-terminated text. False for no memory.
bool takeText(CssValuePart* part, CssValue* value, std::uint32_t kind)
{
    // A slice still points into the tokenizer's text, so it is copied before the value may keep
    // it. On failure the text stays with the part.
    if (CssText_materialise(&part->text) != 0)
        return false;
    // Css_setValue finds the length by scanning for this NUL, since a CssValue has no length
    // field.
    part->text.data[part->text.length] = 0;
    *value = CssValue{UmoType_text, kind, reinterpret_cast<std::intptr_t>(part->text.data)};
    // The buffer now belongs to the value. Without this reset CssValuePart_free would free it a
    // second time.
    CssText_init(&part->text);
    return true;
}

}  // namespace

void CssValuePart_free(CssValuePart* part)
{
    if (part != nullptr)
        CssText_free(&part->text);
}

void CssValue_free(CssValue* value)
{
    if (value == nullptr)
        return;
    // Only this type has a pointer in data; for the others data is a number or colour bytes.
    // Clearing afterwards makes a second call do nothing.
    if (value->type == UmoType_text)
        Heap_free(reinterpret_cast<void*>(value->data));
    *value = CssValue{};
}

const char16_t* CssValue_text(const CssValue* value)
{
    // The type decides, not the kind: addresses and strings both hold a text, while an empty url()
    // is stored as a keyword without one.
    return value->type == UmoType_text ? reinterpret_cast<const char16_t*>(value->data) : nullptr;
}

void CssValueBuckets_init(CssValueBuckets* buckets) { std::memset(buckets, 0, sizeof *buckets); }

void CssValueBuckets_free(CssValueBuckets* buckets)
{
    if (buckets == nullptr)
        return;
    // Entries at or beyond the count were never filled, so only the counted ones are freed.
    for (int b = 0; b < CssBucket_count; ++b)
        for (std::uint32_t i = 0; i < buckets->counts[b]; ++i)
            CssValue_free(&buckets->values[b][i]);
    CssValueBuckets_init(buckets);
}

void CssValueBuckets_add(CssValueBuckets* buckets, CssValue* value)
{
    // Stays -1 for kinds without a bucket. The value is used up on every path: it is either moved
    // into a bucket or freed below.
    int bucket = -1;
    switch (value->kind) {
    case CssKind_magnitude: bucket = CssBucket_magnitude; break;
    case CssKind_keyword:
        // "transparent" is a colour: in "border: 1px solid transparent" it
        // is the colour, not the style.
        bucket = value->type == UmoKw_transparent ? CssBucket_colour : CssBucket_keyword;
        break;
    case CssKind_colour: bucket = CssBucket_colour; break;
    case CssKind_address:
        if (CssValue_text(value) != nullptr)
            bucket = CssBucket_address;
        break;
    case CssKind_string: bucket = CssBucket_string; break;
    default: break;
    }
    // A sixteenth value of one kind is dropped here, as a bucket holds 15.
    if (bucket < 0 || buckets->counts[bucket] >= CssBucket_capacity) {
        CssValue_free(value);
        return;
    }
    // A plain copy of the record moves the text pointer too, so the source has to be cleared to
    // leave one owner.
    buckets->values[bucket][buckets->counts[bucket]++] = *value;
    *value = CssValue{};
}

int Css_numberValue(CssValue* value, const CssValuePart* part, int numberMode)
{
    std::uint32_t type = UmoType_length;
    std::uint32_t n;
    switch (part->token) {
    // Lengths become 16.16 inches by dividing by the units in an inch: 12pt is 786432 / 72 =
    // 10922.
    case CssTok_lengthIn: n = fixedOf(part, 32767); break;
    case CssTok_lengthPx: n = fixedOf(part, 32767) / 96; break;
    case CssTok_lengthPt: n = fixedOf(part, 32767) / 72; break;
    case CssTok_lengthPc: n = fixedOf(part, 32767) / 6; break;
    // An inch is 2.54 cm, so 1cm becomes 6553600 / 254 = 25801. The limit 327 keeps the product
    // with 100 below 2^32; the millimetre case does the same with 3276 and 10.
    case CssTok_lengthCm: n = fixedOf(part, 327) * 100 / 254; break;
    case CssTok_lengthMm: n = fixedOf(part, 3276) * 10 / 254; break;
    case CssTok_ems:
    case CssTok_exs:  // ex is taken as em
        type = UmoType_em;
        n = fixedOf(part, 32767);
        break;
    case CssTok_percentage:
        type = UmoType_percent;
        n = fixedOf(part, 32767);
        break;
    case CssTok_number:
        if (numberMode == CssNumber_integer) {
            type = UmoType_integer;
            n = part->integer & 0x7FFFFFFFu;  // kept positive so that the sign stays the part's
        } else if (numberMode == CssNumber_fixed) {
            type = UmoType_integer;
            // 1.5 is stored as 98304 under the integer type, so the type alone does not tell this
            // form from a plain integer.
            n = fixedOf(part, 32767);
        } else {
            n = fixedOf(part, 32767) / 96;  // a bare number is pixels
        }
        break;
    default:
        // *value is untouched here, and Css_convertValue goes on to the non-numeric tokens.
        return 0;
    }
    // The sign is applied last, on a magnitude of at most 2^31 - 1, so the negation cannot
    // overflow.
    std::int32_t signedValue = static_cast<std::int32_t>(n);
    if (part->negative)
        signedValue = -signedValue;
    *value = CssValue{type, CssKind_magnitude, signedValue};
    return 1;
}

int Css_keywordValue(CssValue* value, const char16_t* text, std::size_t length)
{
    std::uint32_t id = Css_lookupKeyword(text, length);
    std::uint32_t kind = Css_keywordKind(id);
    // The keyword id goes into type and data stays 0, which is the form the default case of
    // Css_setValue expects.
    if (kind == CssKeywordKind_none)
        return 0;
    *value = CssValue{id, kind, 0};
    return 1;
}

int Css_colourValue(CssValue* value, const CssValuePart* part)
{
    Colour colour{};
    // *value is written only on success, so callers can try this after another conversion has
    // failed.
    if (!Colour_parseCss(part->text.data, part->text.length, &colour))
        return 0;
    setColour(value, colour);
    return 1;
}

int Css_fontWeightValue(const CssValuePart* part, CssValue* value)
{
    if (part->token != CssTok_number || part->negative)
        return 0;
    std::uint32_t weight = part->integer;
    // Only whole hundreds pass, and they index consecutive keyword ids: 400 gives UmoKw_w100 + 3,
    // while 450 is refused.
    if (weight < 100 || weight > 900 || weight % 100 != 0)
        return 0;
    *value = CssValue{UmoKw_w100 + weight / 100 - 1, CssKind_keyword, 0};
    return 1;
}

int Css_convertValue(CssValuePart* part, std::uint32_t property, int numberMode, CssValue* value)
{
    *value = CssValue{};
    // Numeric tokens are settled first; the switch below sees only what Css_numberValue turned
    // down.
    if (Css_numberValue(value, part, numberMode)) {
        // "-4px" converts to -2730, which padding refuses but an unlisted property keeps. A
        // negative zero is plain 0 and passes.
        if (static_cast<std::int32_t>(value->data) < 0 && refusesNegative(property)) {
            *value = CssValue{};
            return 0;
        }
        return 1;
    }
    switch (part->token) {
    case CssTok_uri:
    case CssTok_rawUrl:
        if (part->text.length == 0) {
            *value = CssValue{0, CssKind_keyword, 0};  // url() is none
            return 1;
        }
        return takeText(part, value, CssKind_address) ? 1 : 0;
    case CssTok_ident:
        if (part->text.length == 0)
            return 0;
        // The keyword table goes before the colours, so a word known to both becomes a keyword.
        // CssValueBuckets_add relies on this for "transparent".
        if (Css_keywordValue(value, part->text.data, part->text.length))
            return 1;
        return Css_colourValue(value, part);
    case CssTok_hash:
        return Css_colourValue(value, part);
    case CssTok_string:
        if (part->text.length == 0)
            return 0;
        // A quoted word that is a keyword or a colour counts as if it were unquoted; only other
        // strings are kept as texts.
        if (Css_keywordValue(value, part->text.data, part->text.length) || Css_colourValue(value, part))
            return 1;
        return takeText(part, value, CssKind_string) ? 1 : 0;
    case CssTok_rgbFunction: {
        // The tokens carry the colour as 0x00RRGGBB: 0xFF8000 is taken apart into 255, 128, 0 and
        // made opaque.
        Colour colour{static_cast<std::uint8_t>(part->integer >> 16), static_cast<std::uint8_t>(part->integer >> 8),
                      static_cast<std::uint8_t>(part->integer), 255};
        setColour(value, colour);
        return 1;
    }
    default:
        return 0;
    }
}

ErrorNumber Css_setValue(const CssValue* value, std::uint32_t id, int important, Umo_Rule* rule, int* changed)
{
    *changed = 0;
    // An id of 0 counts as success with nothing stored, and *changed stays 0.
    if (id == 0)
        return 0;
    Umo_Property record{};
    switch (value->type) {
    case UmoType_integer:
        Umo_Property_setInteger(&record, id, static_cast<std::int32_t>(value->data));
        break;
    case UmoType_length:
        Umo_Property_setLength(&record, id, static_cast<std::int32_t>(value->data));
        break;
    case UmoType_em:
    case UmoType_noData:
    case UmoType_percent:
        // The value's type is handed on with the number, because the number alone could be an em
        // or a percentage.
        Umo_Property_setValue(&record, id, static_cast<std::uint16_t>(value->type),
                              static_cast<std::int32_t>(value->data));
        break;
    case UmoType_colour: {
        std::uint32_t word = static_cast<std::uint32_t>(value->data);
        std::uint8_t rgba[4];
        std::memcpy(rgba, &word, sizeof rgba);
        Umo_Property_setColour(&record, id, rgba);
        break;
    }
    case UmoType_text: {
        // Only these properties take a text.
        if (id != UmoProp_backgroundImage && id != UmoProp_content && id != UmoProp_fontFamily &&
            id != UmoProp_listStyleImage && id != UmoProp_quotes && id != UmoProp_textAlign)
            return 0;
        auto* text = reinterpret_cast<char16_t*>(value->data);
        std::uint32_t length = 0;
        while (text[length] != 0)
            ++length;
        // The rule stores a copy; the value keeps its text.
        Umo_Property_setString(&record, id, text, length);
        break;
    }
    default:
        // Every other type is a keyword id, which is itself the property's value; data is not
        // used.
        Umo_Property_set(&record, id, static_cast<std::uint16_t>(value->type));
        break;
    }
    if (important)
        Umo_Property_setFlags(&record, UmoFlag_important, UmoFlag_important);
    return Umo_Rule_setProperty(rule, &record, changed);
}
