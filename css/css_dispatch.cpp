// Property dispatch: how many terms each property takes, which number mode its
// bare numbers use, and how the shorthands spread their values and defaults.
#include "css/css_dispatch.h"

#include <cstring>

#include "css/css_tables.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"

namespace {

// Sanitizer and unoptimised frames are several times larger.
constexpr std::uint32_t kStackLimit = PalThread_buildScaled(92160, 4, 2);
// The collectors add at most one value per term, so with the term count capped at the capacity of
// one bucket no bucket can overflow, even if all terms land in the same one.
constexpr int kMaxTerms = CssBucket_capacity;
// Percentages are fixed-point with 16 fraction bits, so percent(50) holds 3276800.
constexpr std::intptr_t kPercent = 65536;

// The keyword id goes into the type field and the amount stays 0. The kind can be overridden to
// steer a keyword into another bucket, as the default border width does.
CssValue keyword(std::uint32_t id, std::uint32_t kind = CssKind_keyword) { return CssValue{id, kind, 0}; }
CssValue percent(std::intptr_t amount) { return CssValue{UmoType_percent, CssKind_magnitude, amount * kPercent}; }

// The weights a declaration may name besides 100 to 900.
bool isWeightKeyword(const CssValue& v)
{
    // Asked only after Css_fontWeightValue has refused the term, so the numeric weights need no
    // mention here.
    return v.kind == CssKind_keyword && (v.type == UmoKw_normal || v.type == UmoKw_bold || v.type == UmoKw_bolder ||
                                         v.type == UmoKw_lighter || v.type == UmoKw_inherit);
}

// Properties whose every value is a keyword: a number, a colour or a text
// given to one does not parse, and the declaration is dropped.
bool takesKeywordsOnly(std::uint32_t property)
{
    // Consulted in the default branch of the writing step, after the value has been picked. The
    // shorthands have branches of their own and do not come through here.
    switch (property) {
    case CssProp_backgroundAttachment:
    case CssProp_backgroundRepeat:
    case CssProp_borderCollapse:
    case CssProp_borderBottomStyle:
    case CssProp_borderLeftStyle:
    case CssProp_borderRightStyle:
    case CssProp_borderTopStyle:
    case CssProp_captionSide:
    case CssProp_clear:
    case CssProp_direction:
    case CssProp_emptyCells:
    case CssProp_float:
    case CssProp_fontStyle:
    case CssProp_fontVariant:
    case CssProp_listStylePosition:
    case CssProp_listStyleType:
    case CssProp_overflow:
    case CssProp_pageBreakAfter:
    case CssProp_pageBreakBefore:
    case CssProp_pageBreakInside:
    case CssProp_position:
    case CssProp_tableLayout:
    case CssProp_textTransform:
    case CssProp_unicodeBidi:
    case CssProp_visibility:
    case CssProp_whiteSpace: return true;
    default: return false;
    }
}

// Writes and remembers the first error; later writes are skipped.
struct Writer {
    Umo_Rule* rule;
    int important;
    // Shared with the caller and only ever OR-ed into, so one write that changes nothing cannot
    // hide an earlier one that did.
    int* changed;
    // Once non-zero it stays, and set() does nothing more. The writing rules can therefore issue a
    // row of writes and leave the check to the end.
    ErrorNumber error;

    void set(const CssValue& value, std::uint32_t id)
    {
        if (error != 0)
            return;
        // Css_setValue reports into this local, which is then merged, so that its answer for one
        // property does not overwrite the result for the whole declaration.
        int one = 0;
        error = Css_setValue(&value, id, important, rule, &one);
        *changed |= one;
    }
    // For shorthands where the first value of a sort wins. In "italic oblique" the second term
    // finds the flag set and is dropped. The flag is set even if the write was skipped because of
    // an earlier error.
    void once(const CssValue& value, std::uint32_t id, bool& done)
    {
        if (!done)
            set(value, id);
        done = true;
    }
    // Unlike set() this does not look at error, so a removal still happens after a failed write.
    void remove(std::uint32_t id)
    {
        int removed = 0;
        Umo_Rule_removeProperty(rule, id, &removed);
        *changed |= removed;
    }
};

// Values collected one per term (background, background-image, color, display).
struct ValueList {
    // Filled in step with the declaration's terms: values[i] comes from parts[i], which
    // writeBackground relies on when it checks the separators.
    CssValue values[kMaxTerms];
    // Raised only after a conversion has succeeded, so it also marks how many values freeList has
    // to release.
    int count;
};

// Resetting the count makes a second call harmless.
void freeList(ValueList* list)
{
    for (int i = 0; i < list->count; ++i)
        CssValue_free(&list->values[i]);
    list->count = 0;
}

bool isSeparated(const CssValuePart& part)
{
    return part.separator == CssSeparator_comma || part.separator == CssSeparator_slash;
}

// The pointer leads into the buckets and must not be used after they are freed. Null means that
// the declaration had no value of that sort.
const CssValue* first(const CssValueBuckets& b, int bucket)
{
    return b.counts[bucket] > 0 ? &b.values[bucket][0] : nullptr;
}
// The counterpart of first() for border and outline, where the later of two values of one sort
// wins.
const CssValue* last(const CssValueBuckets& b, int bucket)
{
    return b.counts[bucket] > 0 ? &b.values[bucket][b.counts[bucket] - 1] : nullptr;
}

// ---------------------------------------------------------------------------
// Collection

// Whether an identifier's text reads back as the same identifier: letters,
// digits, hyphens, underscores and non-ASCII characters, not starting with a
// digit or two hyphens (nor a hyphen and a digit).
bool isPlainName(const char16_t* text, std::uint32_t length)
{
    // Looks at single UTF-16 units. Both halves of a surrogate pair are above 0x80, so characters
    // outside the basic plane pass.
    const auto word = [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
               c == u'_' || c >= 0x80;
    };
    // One leading hyphen is allowed and the character after it is judged as the start: "-moz"
    // passes on its "m", while "-", "--x" and "-1" all fail in the test below, as does an empty
    // name.
    const std::uint32_t first = length > 0 && text[0] == u'-' ? 1 : 0;
    if (first >= length || text[first] == u'-' || (text[first] >= u'0' && text[first] <= u'9'))
        return false;
    for (std::uint32_t k = 0; k < length; ++k)
        if (!word(text[k]))
            return false;
    return true;
}

// Font families: one text of identifiers and quoted strings, joined by a
// space after whitespace and a comma after a comma ("Times New Roman" in
// double quotes, then ",Arial,serif"). False drops the declaration; running
// out of memory also sets *error.
bool collectFamilies(CssValuePart* parts, int from, int count, CssValueBuckets* buckets, ErrorNumber* error)
{
    // The empty list is not an error; it just adds no value.
    if (from >= count)
        return true;
    const CssValuePart& head = parts[from];
    // Only the unquoted word counts as the keyword. It is stored as a keyword value and the terms
    // after it are not read.
    if (head.token == CssTok_ident && Css_lookupKeyword(head.text.data, head.text.length) == UmoKw_inherit) {
        CssValue value = keyword(UmoKw_inherit);
        CssValueBuckets_add(buckets, &value);
        return true;
    }
    // Until its data is handed to a value at the end, this buffer belongs to this function, so
    // every earlier way out has to free it.
    CssText joined;
    CssText_init(&joined);
    bool ok = true;
    for (int i = from; i < count && ok; ++i) {
        const CssValuePart& part = parts[i];
        // A number, a function or a slash cannot be part of a family list. *error stays 0 here,
        // which tells the caller to drop the declaration quietly.
        if ((part.token != CssTok_string && part.token != CssTok_ident) ||
            part.separator == CssSeparator_slash) {
            CssText_free(&joined);
            return false;
        }
        // The separator belongs to the term it stands before, so the first term's is not written:
        // in "12px Arial, serif" the space before Arial would otherwise start the list.
        if (i > from)
            ok = CssText_appendChar(&joined, part.separator == CssSeparator_comma ? u',' : u' ') == 0;
        // Strings, and identifiers that would not read back as one (escapes
        // can put any character in them), are kept quoted and escaped: the
        // text stays one list of names when it is written back as CSS.
        const bool quoted = part.token == CssTok_string || !isPlainName(part.text.data, part.text.length);
        // From here each append runs only while ok holds, so the first failure skips the rest and
        // ends in the single error exit below the loop.
        if (ok && quoted)
            ok = CssText_appendChar(&joined, u'"') == 0;
        if (ok && !quoted)
            ok = CssText_appendText(&joined, part.text.data, part.text.length) == 0;
        // A quote or backslash gets a backslash before it, so the name a"b is stored as "a\"b" and
        // its quote does not end the string when the text is read again.
        for (std::uint32_t k = 0; ok && quoted && k < part.text.length; ++k) {
            const char16_t c = part.text.data[k];
            if (c == u'"' || c == u'\\')
                ok = CssText_appendChar(&joined, u'\\') == 0 && CssText_appendChar(&joined, c) == 0;
            else if (c < 0x20 && c != u'\t')
                ok = CssText_appendChar(&joined, u' ') == 0;  // no string holds it
            else
                ok = CssText_appendChar(&joined, c) == 0;
        }
        if (ok && quoted)
            ok = CssText_appendChar(&joined, u'"') == 0;
    }
    // Has to come before the terminator is written below, since that goes straight through
    // joined.data.
    if (ok && CssText_materialise(&joined) != 0)
        ok = false;
    // ok is false only when an append or the step above failed, so this is the one place that
    // reports out of memory.
    if (!ok) {
        CssText_free(&joined);
        *error = Err_outOfMemory;
        return false;
    }
    if (joined.length == 0) {
        CssText_free(&joined);
        return true;
    }
    joined.data[joined.length] = 0;
    // The text pointer travels in the value's amount field as an integer. From here on the buckets
    // hold it, and joined must not be freed as well.
    CssValue value{UmoType_text, CssKind_string, reinterpret_cast<std::intptr_t>(joined.data)};
    CssValueBuckets_add(buckets, &value);
    return true;
}

// Reads weights, sizes and keywords until a term is none of these; that term and all after it are
// the family list. In "bold 12px/1.5 Arial, serif" the loop stores bold, 12px and 1.5, then passes
// Arial onwards to collectFamilies.
bool collectFont(CssValuePart* parts, int count, CssValueBuckets* buckets, ErrorNumber* error)
{
    for (int i = 0; i < count; ++i) {
        CssValuePart& part = parts[i];
        // Commas belong to the family list only, so one that appears before it makes the
        // declaration invalid.
        if (part.separator == CssSeparator_comma)
            return false;
        // The number after a slash is the line height, where a bare 1.5 is a factor and must not
        // be turned into pixels. Other bare numbers are sizes and are.
        int mode = part.separator == CssSeparator_slash ? CssNumber_fixed : CssNumber_pixels;
        CssValue value{};
        // The weight is tried first: the number test would otherwise take a bare 700 for a size in
        // pixels.
        if (Css_fontWeightValue(&part, &value) || Css_numberValue(&value, &part, mode) ||
            (part.token == CssTok_ident && Css_keywordValue(&value, part.text.data, part.text.length))) {
            CssValueBuckets_add(buckets, &value);
            continue;
        }
        return collectFamilies(parts, i, count, buckets, error);
    }
    return true;
}

// Every term with one number mode into the buckets; no comma or slash.
// Converts every term into the buckets. The margin shorthand counts the
// keyword auto among the magnitudes, in its place, so that the box rule
// spreads it over its sides ("margin: 0 auto" centres a block; with auto
// left out it would set all four sides to 0).
bool collectTerms(CssValuePart* parts, int count, std::uint32_t property, int mode, int maximum,
                  CssValueBuckets* buckets)
{
    // Too many terms refuse the whole declaration. With a maximum of 1, "10px 20px" sets nothing,
    // not the first value.
    if (count > maximum)
        return false;
    for (int i = 0; i < count; ++i) {
        if (isSeparated(parts[i]))
            return false;
        // A fresh, empty value for each term, so nothing of the one before shows through.
        CssValue value{};
        if (!Css_convertValue(&parts[i], property, mode, &value))
            return false;
        if (property == CssProp_margin && value.kind == CssKind_keyword && value.type == UmoKw_auto)
            value.kind = CssKind_magnitude;
        CssValueBuckets_add(buckets, &value);
    }
    return true;
}

// Accepts the rect function and nothing else: term 0 is the function itself and the terms after it
// are its arguments, which go into the buckets in order for the four-sided rule to spread.
bool collectClip(CssValuePart* parts, int count, CssValueBuckets* buckets)
{
    if (count < 1 || parts[0].token != CssTok_function || parts[0].text.length != 4)
        return false;
    const char16_t* name = parts[0].text.data;
    const char* rect = "rect";
    // Setting bit 0x20 turns an ASCII capital into its small letter, "R" 0x52 into "r" 0x72, so
    // RECT( is accepted too. The length was checked above, so four units can be read.
    for (int i = 0; i < 4; ++i)
        if ((name[i] | 0x20) != rect[i])
            return false;
    for (int i = 1; i < count; ++i) {
        // Commas and spaces are both accepted between the arguments; a slash is not.
        if (parts[i].separator == CssSeparator_slash)
            return false;
        CssValue value{};
        if (!Css_convertValue(&parts[i], CssProp_clip, CssNumber_pixels, &value))
            return false;
        CssValueBuckets_add(buckets, &value);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing rules

bool isDisplayTablePart(std::uint32_t type) { return type >= UmoKw_table && type <= UmoKw_tableRowGroup; }

// background: every value takes a slot; defaults fill the rest.
void writeBackground(Writer& w, CssValuePart* parts, ValueList& list)
{
    // Checked before anything is written, so a comma or slash leaves all six background properties
    // as they were.
    for (int i = 0; i < list.count; ++i)
        if (isSeparated(parts[i]))
            return;
    // These point into list, and null means that the default is to be used. A later value of the
    // same sort replaces an earlier one.
    const CssValue* colour = nullptr;
    const CssValue* image = nullptr;
    const CssValue* repeat = nullptr;
    const CssValue* attachment = nullptr;
    CssValue horizontalKeyword{}, verticalKeyword{};
    bool hasHorizontalKeyword = false, hasVerticalKeyword = false;
    // Lengths, percentages and center in the order given. Which axis each belongs to is settled
    // only after all terms are known.
    CssValue numbers[2]{};
    int numberCount = 0;
    for (int i = 0; i < list.count; ++i) {
        const CssValue& v = list.values[i];
        // Sorts the value by its kind and keyword. The keyword with id 0, written as none further
        // down, counts as an image.
        if (v.kind == CssKind_colour || (v.kind == CssKind_keyword && v.type == UmoKw_transparent)) {
            colour = &v;
        } else if (v.kind == CssKind_address || v.kind == CssKind_string ||
                   (v.kind == CssKind_keyword && v.type == 0)) {
            image = &v;
        } else if (v.kind == CssKind_keyword && (v.type == UmoKw_noRepeat || v.type == UmoKw_repeat ||
                                                 v.type == UmoKw_repeatX || v.type == UmoKw_repeatY)) {
            repeat = &v;
        } else if (v.kind == CssKind_keyword && (v.type == UmoKw_fixed || v.type == UmoKw_scroll)) {
            attachment = &v;
        } else if (v.kind == CssKind_keyword && (v.type == UmoKw_left || v.type == UmoKw_right)) {
            horizontalKeyword = percent(v.type == UmoKw_left ? 0 : 100);
            hasHorizontalKeyword = true;
        } else if (v.kind == CssKind_keyword && (v.type == UmoKw_top || v.type == UmoKw_bottom)) {
            verticalKeyword = percent(v.type == UmoKw_top ? 0 : 100);
            hasVerticalKeyword = true;
        } else if (v.kind == CssKind_magnitude || (v.kind == CssKind_keyword && v.type == UmoKw_center)) {
            // center can belong to either axis, so it is kept as 50% among the numbers. A third
            // number is ignored.
            if (numberCount < 2)
                numbers[numberCount++] = v.kind == CssKind_magnitude ? v : percent(50);
        } else {
            // One value that fits no slot drops the whole shorthand, and nothing has been written
            // yet.
            return;
        }
    }
    // A side keyword claims its axis wherever it stands, and a number takes what is left. "10px
    // 20px" is horizontal then vertical; "left 10px" gives 0% and 10px; "top 10px" gives 10px
    // across and 0% down.
    const CssValue* horizontal = hasHorizontalKeyword ? &horizontalKeyword : numberCount > 0 ? &numbers[0] : nullptr;
    const CssValue* vertical = hasVerticalKeyword                     ? &verticalKeyword
                               : hasHorizontalKeyword && numberCount > 0 ? &numbers[0]
                               : numberCount > 1                         ? &numbers[1]
                                                                         : nullptr;
    const CssValue transparent = keyword(UmoKw_transparent);
    const CssValue none = keyword(0);
    const CssValue repeatDefault = keyword(UmoKw_repeat);
    const CssValue scroll = keyword(UmoKw_scroll);
    const CssValue half = percent(50);
    const CssValue zero = percent(0);
    // With one axis given the other is centred, so "top" alone means 50% 0%. With neither given
    // both are 0%.
    const CssValue* horizontalValue = horizontal != nullptr ? horizontal : vertical != nullptr ? &half : &zero;
    const CssValue* verticalValue = vertical != nullptr ? vertical : horizontal != nullptr ? &half : &zero;
    struct {
        std::uint32_t id;
        const CssValue* value;
    } const writes[] = {
        {UmoProp_backgroundColor, colour != nullptr ? colour : &transparent},
        {UmoProp_backgroundImage, image != nullptr ? image : &none},
        {UmoProp_backgroundRepeat, repeat != nullptr ? repeat : &repeatDefault},
        {UmoProp_backgroundAttachment, attachment != nullptr ? attachment : &scroll},
        {UmoProp_backgroundPositionX, horizontalValue},
        {UmoProp_backgroundPositionY, verticalValue},
    };
    // All six are written every time, so a shorthand that names only a colour also resets the
    // image, repeat, attachment and position left by earlier declarations.
    for (const auto& write : writes) {
        w.remove(write.id);
        w.set(*write.value, write.id);
    }
}

// Sorts at most two positions into the axes in the same way as writeBackground, but converts the
// terms again itself and fills in only a missing partner. With no position at all it removes both
// properties.
void writeBackgroundPosition(Writer& w, CssValuePart* parts, int count)
{
    CssValue numbers[2]{};
    int numberCount = 0;
    CssValue horizontalKeyword{}, verticalKeyword{};
    bool hasHorizontal = false, hasVertical = false;
    int positions = 0;
    for (int i = 0; i < count; ++i) {
        if (isSeparated(parts[i]))
            return;
        CssValue v{};
        if (!Css_convertValue(&parts[i], CssProp_backgroundPosition, CssNumber_pixels, &v))
            return;
        bool isNumber = v.kind == CssKind_magnitude || (v.kind == CssKind_keyword && v.type == UmoKw_center);
        bool isHorizontal = v.kind == CssKind_keyword && (v.type == UmoKw_left || v.type == UmoKw_right);
        bool isVertical = v.kind == CssKind_keyword && (v.type == UmoKw_top || v.type == UmoKw_bottom);
        if (isNumber || isHorizontal || isVertical) {
            // A third position makes the declaration invalid. v has not reached the free at the
            // end of the loop body, so it is freed here.
            if (++positions > 2) {
                CssValue_free(&v);
                return;
            }
        }
        if (isNumber) {
            // The limit of two positions checked above also keeps this index inside the array.
            numbers[numberCount++] = v.kind == CssKind_magnitude ? v : percent(50);
        } else if (isHorizontal) {
            horizontalKeyword = percent(v.type == UmoKw_left ? 0 : 100);
            hasHorizontal = true;
        } else if (isVertical) {
            verticalKeyword = percent(v.type == UmoKw_top ? 0 : 100);
            hasVertical = true;
        }
        CssValue_free(&v);  // other values are ignored
    }
    // A side keyword comes first, then the first number, then the middle if only the vertical side
    // was named: "right" gives 100%, "10px 20px" gives 10px, and "top" gives 50%.
    if (hasHorizontal)
        w.set(horizontalKeyword, UmoProp_backgroundPositionX);
    else if (numberCount > 0)
        w.set(numbers[0], UmoProp_backgroundPositionX);
    else if (hasVertical)
        w.set(percent(50), UmoProp_backgroundPositionX);
    else
        w.remove(UmoProp_backgroundPositionX);
    if (hasVertical)
        w.set(verticalKeyword, UmoProp_backgroundPositionY);
    else if (positions == 2)
        w.set(numbers[numberCount - 1], UmoProp_backgroundPositionY);
    else if (positions == 1)
        w.set(percent(50), UmoProp_backgroundPositionY);
    else
        w.remove(UmoProp_backgroundPositionY);
}

// Spreads the collected values over the font properties. Only those that the shorthand names are
// written; the others keep what they had. The first keyword of each sort wins.
void writeFont(Writer& w, const CssValueBuckets& b)
{
    bool styleDone = false, variantDone = false, weightDone = false, sizeDone = false;
    for (std::uint32_t i = 0; i < b.counts[CssBucket_keyword]; ++i) {
        const CssValue& v = b.values[CssBucket_keyword][i];
        switch (v.type) {
        case UmoKw_oblique:
        case UmoKw_italic: w.once(v, UmoProp_fontStyle, styleDone); break;
        case UmoKw_smallCaps: w.once(v, UmoProp_fontVariant, variantDone); break;
        case UmoKw_bold:
        case UmoKw_bolder:
        case UmoKw_lighter: w.once(v, UmoProp_fontWeight, weightDone); break;
        case UmoKw_large:
        case UmoKw_larger:
        case UmoKw_small:
        case UmoKw_smaller:
        case UmoKw_xLarge:
        case UmoKw_xSmall:
        case UmoKw_xxLarge:
        case UmoKw_xxSmall: w.once(v, UmoProp_fontSize, sizeDone); break;
        default:
            // The test relies on the ids of the weights 100 to 900 standing next to each other in
            // the enumeration.
            if (v.type >= UmoKw_w100 && v.type <= UmoKw_w900)
                w.once(v, UmoProp_fontWeight, weightDone);
            break;  // normal and the rest say nothing here
        }
    }
    std::uint32_t magnitudes = b.counts[CssBucket_magnitude];
    std::uint32_t next = 0;
    // Magnitudes carry no label, so their order tells them apart. In "12px/1.5" the first is the
    // size and the second the line height. In "large/1.5" the keyword has already set the size, so
    // the first magnitude is left for the line height.
    if (!sizeDone && next < magnitudes)
        w.set(b.values[CssBucket_magnitude][next++], UmoProp_fontSize);
    if (next < magnitudes)
        w.set(b.values[CssBucket_magnitude][next], UmoProp_lineHeight);
    if (const CssValue* family = first(b, CssBucket_string))
        w.set(*family, UmoProp_fontFamily);
}

// Tells marker styles from the other keywords of the list-style shorthand. none is not listed,
// because its id 0 is handled before this is asked.
bool isListStyleType(std::uint32_t type)
{
    switch (type) {
    case UmoKw_armenian:
    case UmoKw_circle:
    case UmoKw_cjkIdeographic:
    case UmoKw_decimal:
    case UmoKw_decimalLeadingZero:
    case UmoKw_disc:
    case UmoKw_georgian:
    case UmoKw_hebrew:
    case UmoKw_hiragana:
    case UmoKw_hiraganaIroha:
    case UmoKw_katakana:
    case UmoKw_katakanaIroha:
    case UmoKw_lowerAlpha:
    case UmoKw_lowerGreek:
    case UmoKw_lowerLatin:
    case UmoKw_lowerRoman:
    case UmoKw_square:
    case UmoKw_upperAlpha:
    case UmoKw_upperLatin:
    case UmoKw_upperRoman: return true;
    default: return false;
    }
}

void writeListStyle(Writer& w, const CssValueBuckets& b)
{
    // Looked up before the keywords are read, since an address changes what none means.
    const CssValue* address = first(b, CssBucket_address);
    bool typeDone = false, imageDone = false, positionDone = false;
    for (std::uint32_t i = 0; i < b.counts[CssBucket_keyword]; ++i) {
        const CssValue& v = b.values[CssBucket_keyword][i];
        // none stands for the marker and the image at once: alone it clears both. In "none
        // url(a.png)" the address is the image, so none goes to the marker only.
        if (v.type == 0) {
            w.once(v, UmoProp_listStyleType, typeDone);
            // The address, if any, is written to the image below.
            if (address == nullptr)
                w.once(v, UmoProp_listStyleImage, imageDone);
        } else if (isListStyleType(v.type)) {
            w.once(v, UmoProp_listStyleType, typeDone);
        } else if (v.type == UmoKw_inside || v.type == UmoKw_outside) {
            w.once(v, UmoProp_listStylePosition, positionDone);
        }
    }
    if (address != nullptr)
        w.set(*address, UmoProp_listStyleImage);
}

// The keyword half of the test in writeFontSize, which needs it because any known keyword may
// convert.
bool isFontSizeKeyword(std::uint32_t type)
{
    switch (type) {
    case UmoKw_medium:
    case UmoKw_large:
    case UmoKw_larger:
    case UmoKw_small:
    case UmoKw_smaller:
    case UmoKw_xLarge:
    case UmoKw_xSmall:
    case UmoKw_xxLarge:
    case UmoKw_xxSmall: return true;
    default: return false;
    }
}

// Accepts exactly one term. It converts the term itself rather than taking it from the buckets, so
// that it can check the resulting type before writing.
void writeFontSize(Writer& w, CssValuePart* parts, int count, const CssValue* explicitValue)
{
    if (count != 1)
        return;
    if (explicitValue != nullptr) {
        w.set(*explicitValue, UmoProp_fontSize);
        return;
    }
    // A single term that a comma or slash precedes is not a font size.
    if (parts[0].separator != CssSeparator_whitespace)
        return;
    CssValue v{};
    if (!Css_convertValue(&parts[0], CssProp_fontSize, CssNumber_pixels, &v))
        return;
    // The type field holds a unit for magnitudes and an id for keywords, so a single field answers
    // both questions. A colour or an unrelated keyword fits neither list and leaves the size as it
    // was.
    bool fits = v.type == UmoType_integer || v.type == UmoType_length || v.type == UmoType_em ||
                v.type == UmoType_noData || v.type == UmoType_percent || isFontSizeKeyword(v.type);
    if (fits)
        w.set(v, UmoProp_fontSize);
    // v belongs to this function, not to the buckets, so it is freed whether it was written or
    // not.
    CssValue_free(&v);
}

// Box sides of the four-sided shorthands.
std::uint32_t fourSidesFirstId(std::uint32_t property, int* bucket)
{
    // Gives the id of the top side and the bucket whose values are spread. The other sides are the
    // next three ids, in the order right, bottom, left. For any other property it returns 0 and
    // leaves *bucket alone.
    switch (property) {
    case CssProp_borderColor: *bucket = CssBucket_colour; return UmoProp_borderTopColor;
    case CssProp_borderStyle: *bucket = CssBucket_keyword; return UmoProp_borderTopStyle;
    case CssProp_borderWidth: *bucket = CssBucket_magnitude; return UmoProp_borderTopWidth;
    case CssProp_margin: *bucket = CssBucket_magnitude; return UmoProp_marginTop;
    case CssProp_padding: *bucket = CssBucket_magnitude; return UmoProp_paddingTop;
    case CssProp_clip: *bucket = CssBucket_magnitude; return UmoProp_clipTop;
    default: return 0;
    }
}

// Takes the ids as a list, so they need not be consecutive. After an error the remaining writes do
// nothing.
void setAll(Writer& w, const CssValue& value, const std::uint32_t* ids, int n)
{
    for (int i = 0; i < n; ++i)
        w.set(value, ids[i]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Setting operations

ErrorNumber Css_setValueOnce(const CssValue* value, std::uint32_t id, int important, Umo_Rule* rule, int* done,
                             int* changed)
{
    // Writer::once for callers that keep their flag in an int. *done becomes 1 even when the write
    // fails, so the error must be taken from the return value.
    Writer w{rule, important, changed, 0};
    bool flag = *done != 0;
    w.once(*value, id, flag);
    *done = 1;
    return w.error;
}

ErrorNumber Css_setFromBucket(const CssValueBuckets* buckets, int bucket, std::uint32_t index,
                              const CssValue* explicitValue, std::uint32_t id, int important, Umo_Rule* rule,
                              int* changed)
{
    // The explicit value has priority over the bucket. An index past the end writes nothing and is
    // no error, which is how an omitted part of a shorthand leaves its property untouched.
    Writer w{rule, important, changed, 0};
    if (explicitValue != nullptr)
        w.set(*explicitValue, id);
    else if (index < buckets->counts[bucket])
        w.set(buckets->values[bucket][index], id);
    return w.error;
}

ErrorNumber Css_setFourSides(std::uint32_t count, std::uint32_t firstId, const CssValue* values, int important,
                             Umo_Rule* rule, int* changed)
{
    Writer w{rule, important, changed, 0};
    // Values past the fourth are ignored. The cap also keeps the table lookup below in range.
    if (count > 4)
        count = 4;
    // The row is the number of values, the column the side (top, right, bottom, left), the entry
    // the value to use. Three values "1px 2px 3px" use row {0, 1, 2, 1}: top 1px, right 2px,
    // bottom 3px, left 2px.
    static constexpr int kSource[5][4] = {
        {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3},
    };
    if (count == 0)
        return 0;
    // Relies on the four side properties having consecutive ids starting with the top.
    for (std::uint32_t side = 0; side < 4; ++side)
        w.set(values[kSource[count][side]], firstId + side);
    return w.error;
}

ErrorNumber Css_setFourSidesFromBucket(const CssValueBuckets* buckets, int bucket, std::uint32_t firstId,
                                       const CssValue* explicitValue, int important, Umo_Rule* rule, int* changed)
{
    // inherit goes to all four sides whatever the bucket holds. Otherwise the number of collected
    // values decides the spread.
    if (explicitValue != nullptr) {
        Writer w{rule, important, changed, 0};
        for (std::uint32_t side = 0; side < 4; ++side)
            w.set(*explicitValue, firstId + side);
        return w.error;
    }
    return Css_setFourSides(buckets->counts[bucket], firstId, buckets->values[bucket], important, rule, changed);
}

ErrorNumber Css_setPair(std::uint32_t count, std::uint32_t firstId, const CssValue* values, int important,
                        Umo_Rule* rule, int* changed)
{
    Writer w{rule, important, changed, 0};
    // One value serves both properties, so "2px" means 2px across and 2px down. No value, or more
    // than two, writes nothing.
    if (count == 1) {
        w.set(values[0], firstId);
        w.set(values[0], firstId + 1);
    } else if (count == 2) {
        w.set(values[0], firstId);
        w.set(values[1], firstId + 1);
    }
    return w.error;
}

ErrorNumber Css_setBorderSide(std::uint32_t widthId, std::uint32_t colourId, std::uint32_t styleId,
                              const CssValueBuckets* buckets, const CssValue* explicitValue, int important,
                              Umo_Rule* rule, int* changed)
{
    // An error ends the function at once, so the parts after it are not written. A missing colour
    // writes nothing and leaves the old one, while width and style have been given defaults by the
    // collection step.
    ERR_TRY(Css_setFromBucket(buckets, CssBucket_magnitude, 0, explicitValue, widthId, important, rule, changed));
    ERR_TRY(Css_setFromBucket(buckets, CssBucket_colour, 0, explicitValue, colourId, important, rule, changed));
    return Css_setFromBucket(buckets, CssBucket_keyword, 0, explicitValue, styleId, important, rule, changed);
}

// ---------------------------------------------------------------------------
// Dispatch

ErrorNumber Css_parsePropertyValue(EngineContext* engine, CssValuePart* parts, int count, std::uint32_t property,
                                   int important, Umo_Rule* rule, int* handled, int* changed)
{
    *handled = 0;
    *changed = 0;
    // Gives up with an error while there is still stack left, instead of running out of it further
    // down.
    if (PalThread_stackUsed(engine) >= kStackLimit)
        return Err_outOfMemory;
    // *handled is still 0, which tells the caller that the declaration was not taken.
    if (property == CssProp_none || property >= CssProperty_rowCount || count < 0)
        return 0;
    // Terms beyond the capacity are cut off, not refused. The fixed arrays of ValueList and the
    // buckets depend on this limit.
    if (count > kMaxTerms)
        count = kMaxTerms;

    // inherit standing alone goes into every property the declaration sets.
    CssValue inherit = keyword(UmoKw_inherit);
    // Null unless the declaration is the one word inherit. The collection below still runs on that
    // word and must accept it; the writing step then prefers this value to whatever was collected.
    const CssValue* explicitValue = nullptr;
    if (count == 1 && (parts[0].token == CssTok_ident || parts[0].token == CssTok_string) &&
        Css_lookupKeyword(parts[0].text.data, parts[0].text.length) == UmoKw_inherit)
        explicitValue = &inherit;

    ValueList list{};
    CssValueBuckets buckets;
    CssValueBuckets_init(&buckets);
    // Declared after the list and the buckets, so it is destroyed first and frees their values on
    // every way out, of which there are many below.
    struct Cleanup {
        ValueList* list;
        CssValueBuckets* buckets;
        ~Cleanup()
        {
            freeList(list);
            CssValueBuckets_free(buckets);
        }
    } cleanup{&list, &buckets};

    // Collection.
    bool collected = true;
    // Stays 0 when a value merely does not parse. Only running out of memory while joining font
    // families sets it.
    ErrorNumber collectError = 0;
    switch (property) {
    case CssProp_background:
    case CssProp_backgroundImage:
    case CssProp_color:
    case CssProp_display:
        // Stops at the first term that fails, so the values collected up to then match the terms
        // one for one.
        for (int i = 0; i < count && collected; ++i) {
            collected = Css_convertValue(&parts[i], property, CssNumber_pixels, &list.values[list.count]) != 0;
            if (collected)
                ++list.count;
        }
        break;
    case CssProp_font: collected = collectFont(parts, count, &buckets, &collectError); break;
    case CssProp_fontFamily:
    case CssProp_quotes: collected = collectFamilies(parts, 0, count, &buckets, &collectError); break;
    case CssProp_fontWeight: {
        // No weight, or more than one term, is dropped here with *handled still 0.
        if (count != 1)
            return 0;
        // 100 to 900 in hundreds or a weight keyword; anything else (650,
        // 12px, a colour) does not parse and leaves the earlier weight.
        CssValue value{};
        collected = Css_fontWeightValue(&parts[0], &value) != 0;
        // The second attempt covers the named weights. It may succeed with something else, such as
        // a length, so the result is checked before it is accepted.
        if (!collected && Css_convertValue(&parts[0], property, CssNumber_pixels, &value) != 0) {
            collected = isWeightKeyword(value);
            // The refused value never reaches the buckets, so the cleanup would not find it.
            if (!collected)
                CssValue_free(&value);
        }
        if (collected)
            CssValueBuckets_add(&buckets, &value);
        break;
    }
    case CssProp_lineHeight:
        // Keeps a bare number as a factor: "line-height: 1.5" must not become 1.5 pixels.
        collected = collectTerms(parts, count, property, CssNumber_fixed, kMaxTerms, &buckets);
        break;
    case CssProp_zIndex:
        collected = collectTerms(parts, count, property, CssNumber_integer, kMaxTerms, &buckets);
        break;
    case CssProp_clip: collected = collectClip(parts, count, &buckets); break;
    case CssProp_border:
    case CssProp_borderTop:
    case CssProp_borderRight:
    case CssProp_borderBottom:
    case CssProp_borderLeft:
    case CssProp_outline:
        collected = collectTerms(parts, count, property, CssNumber_pixels, kMaxTerms, &buckets);
        // An omitted width is medium, marked as a magnitude so that it lands in the bucket the
        // width is read from. "border: red" therefore gets width medium, style none and colour
        // red.
        if (collected && buckets.counts[CssBucket_magnitude] == 0) {
            CssValue medium = keyword(UmoKw_medium, CssKind_magnitude);
            CssValueBuckets_add(&buckets, &medium);
        }
        // Together with the default width this guarantees that both buckets hold a value, which
        // lets the border and outline branches below use last() without a null test.
        if (collected && buckets.counts[CssBucket_keyword] == 0) {
            CssValue none = keyword(0);
            CssValueBuckets_add(&buckets, &none);
        }
        break;
    case CssProp_bottom:
    case CssProp_height:
    case CssProp_left:
    case CssProp_right:
    case CssProp_top:
    // These take a single value, hence the maximum of 1.
    case CssProp_width: collected = collectTerms(parts, count, property, CssNumber_pixels, 1, &buckets); break;
    default: collected = collectTerms(parts, count, property, CssNumber_pixels, kMaxTerms, &buckets); break;
    }
    // Returns 0 for a value that did not parse, leaving *handled and *changed at 0 and the rule
    // untouched, so an earlier declaration stays in force.
    if (!collected)
        return collectError;

    // Writing.
    Writer w{rule, important, changed, 0};
    const CssValueBuckets& b = buckets;
    // Property ids by side: top, right, bottom, left. The assertion below ties the first of each
    // row to the enumeration.
    static constexpr std::uint32_t kBorderWidths[] = {18, 19, 20, 21};
    static constexpr std::uint32_t kBorderColours[] = {8, 9, 10, 11};
    static constexpr std::uint32_t kBorderStyles[] = {14, 15, 16, 17};
    static_assert(UmoProp_borderTopWidth == 18 && UmoProp_borderTopColor == 8 && UmoProp_borderTopStyle == 14);
    switch (property) {
    case CssProp_background:
        if (explicitValue != nullptr) {
            for (std::uint32_t id : {UmoProp_backgroundColor, UmoProp_backgroundImage, UmoProp_backgroundRepeat,
                                     UmoProp_backgroundAttachment, UmoProp_backgroundPositionX,
                                     UmoProp_backgroundPositionY})
                w.set(*explicitValue, id);
        } else {
            writeBackground(w, parts, list);
        }
        break;
    case CssProp_backgroundImage:
    case CssProp_color:
    case CssProp_display: {
        std::uint32_t id = Css_propertyIdOf(property);
        // An empty value removes the property from the rule. More than one term writes nothing.
        if (count == 0) {
            w.remove(id);
        } else if (count == 1) {
            CssValue& v = list.values[0];
            // Keywords in the range from table to tableRowGroup are stored as block. The change is
            // made in the collected copy, just before it is written.
            if (property == CssProp_display && v.kind == CssKind_keyword && isDisplayTablePart(v.type))
                v.type = UmoKw_block;
            w.set(v, id);
        }
        break;
    }
    case CssProp_backgroundPosition:
        if (explicitValue != nullptr) {
            w.set(*explicitValue, UmoProp_backgroundPositionX);
            w.set(*explicitValue, UmoProp_backgroundPositionY);
        } else {
            writeBackgroundPosition(w, parts, count);
        }
        break;
    case CssProp_border:
        // inherit must reach all twelve properties: width, colour and style on each of the four
        // sides.
        if (explicitValue != nullptr) {
            setAll(w, *explicitValue, kBorderWidths, 4);
            setAll(w, *explicitValue, kBorderColours, 4);
            setAll(w, *explicitValue, kBorderStyles, 4);
        } else {
            setAll(w, *last(b, CssBucket_magnitude), kBorderWidths, 4);
            // The colour has no default, so a border without one leaves the colours of the four
            // sides as they are.
            if (const CssValue* colour = last(b, CssBucket_colour))
                setAll(w, *colour, kBorderColours, 4);
            setAll(w, *last(b, CssBucket_keyword), kBorderStyles, 4);
        }
        break;
    case CssProp_outline:
        // The outline has properties of its own; the borders stay as they are.
        if (explicitValue != nullptr) {
            w.set(*explicitValue, UmoProp_outlineWidth);
            w.set(*explicitValue, UmoProp_outlineColor);
            w.set(*explicitValue, UmoProp_outlineStyle);
        } else {
            w.set(*last(b, CssBucket_magnitude), UmoProp_outlineWidth);
            if (const CssValue* colour = last(b, CssBucket_colour))
                w.set(*colour, UmoProp_outlineColor);
            w.set(*last(b, CssBucket_keyword), UmoProp_outlineStyle);
        }
        break;
    case CssProp_borderTop:
    case CssProp_borderRight:
    case CssProp_borderBottom:
    case CssProp_borderLeft: {
        // The side number picks the same column in all three tables. The result goes into w.error,
        // so the common check at the end sees it.
        std::uint32_t side = CssProp_borderSide(property);
        w.error = Css_setBorderSide(kBorderWidths[side], kBorderColours[side], kBorderStyles[side], &b,
                                    explicitValue, important, rule, changed);
        break;
    }
    case CssProp_borderColor:
    case CssProp_borderStyle:
    case CssProp_borderWidth:
    case CssProp_margin:
    case CssProp_padding:
    case CssProp_clip: {
        int bucket = 0;
        std::uint32_t firstId = fourSidesFirstId(property, &bucket);
        w.error = Css_setFourSidesFromBucket(&b, bucket, firstId, explicitValue, important, rule, changed);
        break;
    }
    case CssProp_borderSpacing:
        if (explicitValue != nullptr) {
            w.set(*explicitValue, UmoProp_borderSpacingHorizontal);
            w.set(*explicitValue, UmoProp_borderSpacingVertical);
        } else {
            // Only lengths are counted here; values in the other buckets are passed over.
            w.error = Css_setPair(b.counts[CssBucket_magnitude], UmoProp_borderSpacingHorizontal,
                                  b.values[CssBucket_magnitude], important, rule, changed);
        }
        break;
    case CssProp_font:
        // inherit also covers the font stretch, which writeFont does not set.
        if (explicitValue != nullptr) {
            for (std::uint32_t id : {UmoProp_fontSize, UmoProp_lineHeight, UmoProp_fontVariant, UmoProp_fontStyle,
                                     UmoProp_fontWeight, UmoProp_fontStretch, UmoProp_fontFamily})
                w.set(*explicitValue, id);
        } else {
            writeFont(w, b);
        }
        break;
    case CssProp_fontFamily:
        if (explicitValue != nullptr)
            w.set(*explicitValue, UmoProp_fontFamily);
        else if (const CssValue* family = first(b, CssBucket_string))
            w.set(*family, UmoProp_fontFamily);
        break;
    case CssProp_fontSize: writeFontSize(w, parts, count, explicitValue); break;
    case CssProp_listStyle:
        if (explicitValue != nullptr) {
            for (std::uint32_t id : {UmoProp_listStyleType, UmoProp_listStyleImage, UmoProp_listStylePosition})
                w.set(*explicitValue, id);
        } else {
            writeListStyle(w, b);
        }
        break;
    default: {
        // Plain properties take a single value. The bucket order decides which, not the order of
        // the terms: a magnitude is preferred to a colour, and a colour to a keyword.
        const CssValue* value = explicitValue;
        for (int bucket : {CssBucket_magnitude, CssBucket_colour, CssBucket_keyword, CssBucket_string,
                           CssBucket_address}) {
            if (value == nullptr)
                value = first(b, bucket);
        }
        if (value == nullptr)
            return 0;  // nothing to take
        // With "float: 10px" the magnitude is picked, and since float knows only keywords the
        // declaration is dropped with *handled at 0.
        if (value->kind != CssKind_keyword && takesKeywordsOnly(property))
            return 0;  // does not parse: dropped
        w.set(*value, Css_propertyIdOf(property));
        break;
    }
    }
    // On an error *handled stays 0, although some properties of a shorthand may already have been
    // written. A 1 means the declaration was dealt with, not that the rule differs: "color: red
    // blue" ends with *handled 1 and *changed 0.
    if (w.error != 0)
        return w.error;
    *handled = 1;
    return 0;
}
