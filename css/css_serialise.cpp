// CSS serialiser and style hooks: rules back to CSS text, shorthands joined
// from their parts, and the table of style functions for scripts.
#include "css/css_serialise.h"

#include <cstdio>

#include "css/css_parser.h"
#include "css/css_tables.h"
#include "css/css_tokenizer.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// A text being built; any failed append drops the whole text.
struct Builder {
    // Owned by the builder until take() hands its buffer out; length counts UTF-16 units, without
    // a terminator while the text is being built.
    CssText text{nullptr, 0, 0};
    // Sticky: after one failed append the later ones do nothing, so callers chain add() calls
    // freely and learn of the failure once, from the null that take() returns.
    bool failed = false;
    void add(const char16_t* s, std::size_t n)
    {
        // A zero length is skipped before the append, so a null pointer with length 0 is harmless
        // here.
        if (!failed && n > 0 && CssText_appendText(&text, s, n) != 0)
            failed = true;
    }
    void add(const char16_t* s) { add(s, s != nullptr ? UStr_len(s) : 0); }
    void addNarrow(const char* s)
    {
        // Each byte goes through unsigned char, so a value above 0x7F would not be sign-extended
        // when it is widened to a UTF-16 unit.
        for (; *s != 0 && !failed; ++s)
            failed = CssText_appendChar(&text, static_cast<unsigned char>(*s)) != 0;
    }
    bool empty() const { return text.length == 0; }
    // The NUL-terminated text, or null when empty or failed.
    char16_t* take()
    {
        // The terminator goes in last, because empty() and the separators rely on length counting
        // real text only. Once it is in, the buffer belongs to the caller, and the re-initialised
        // text leaves the destructor nothing of it to free.
        if (!failed && text.length > 0 && CssText_appendChar(&text, 0) == 0) {
            char16_t* out = text.data;
            CssText_init(&text);
            return out;
        }
        // The destructor frees the same text again afterwards, so CssText_free has to leave behind
        // a text that can be freed once more.
        CssText_free(&text);
        return nullptr;
    }
    ~Builder() { CssText_free(&text); }
};

// ---------------------------------------------------------------------------
// Texts written back as CSS: a stored text must read back as the same value
// and never as more declarations, whatever characters it holds.

// Appends text as the inside of a double-quoted string: the quote and the
// backslash behind a backslash (an escape takes the next character as it
// is). A string holds no control character but the tab, and no escape
// makes one: the others are written as spaces.
void addEscaped(Builder& b, const char16_t* text, std::size_t length)
{
    for (std::size_t i = 0; i < length && !b.failed; ++i) {
        const char16_t c = text[i];
        // For example, the three units a"b come out as the four units a\"b, and a single backslash
        // comes out as two.
        if (c == u'"' || c == u'\\') {
            b.add(u"\\", 1);
            b.add(&c, 1);
        } else if (c < 0x20 && c != u'\t') {
            // A raw line break would end a CSS string early and let the rest be read as further
            // declarations.
            b.add(u" ", 1);
        } else {
            b.add(&c, 1);
        }
    }
}

// An empty text still gives the two quotes, so the result is a valid empty string rather than
// nothing.
void addQuoted(Builder& b, const char16_t* text, std::size_t length)
{
    b.add(u"\"", 1);
    addEscaped(b, text, length);
    b.add(u"\"", 1);
}

// Units from 0x80 up count as word characters, as CSS identifiers allow them; both halves of a
// surrogate pair pass, so a pair is not split.
bool isWordChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'_' || c >= 0x80;
}

// Whether a stored list (font families, quotes) reads back as itself: words
// that are identifiers and well-formed quoted strings, separated by single
// commas or spaces, and nothing else.
bool isPlainList(const char16_t* text, std::size_t length)
{
    std::size_t i = 0;
    // Items and separators must alternate. Starting with true refuses a leading separator, and the
    // final test refuses a trailing one and the empty text.
    bool wantItem = true;
    while (i < length) {
        const char16_t c = text[i];
        if (!wantItem) {
            // Just one unit is taken as the separator: "a,b" and "a b" pass, but in "a, b" the
            // space after the comma is tried as the start of an item and the list is refused.
            if (c != u',' && c != u' ')
                return false;
            ++i;
            wantItem = true;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            std::size_t j = i + 1;
            while (j < length && text[j] != c) {
                // Steps over the backslash so that an escaped quote does not end the string. The
                // control character test below then looks at the escaped unit, and a backslash at
                // the very end pushes j to length, which counts as unterminated.
                if (text[j] == u'\\')
                    ++j;
                if (j < length && text[j] < 0x20 && text[j] != u'\t')
                    return false;
                ++j;
            }
            // No closing quote was found; written back as it is, such a string would swallow the
            // text that follows it.
            if (j >= length)
                return false;
            i = j + 1;
        } else {
            // An identifier starts with a letter, or one hyphen and a letter.
            const std::size_t at = i + (c == u'-' ? 1 : 0);
            // So "serif" and "-a" pass, while "--a", "-1" and "3d" are refused. The caller then
            // writes the whole list as one quoted string.
            if (at >= length || !isWordChar(text[at]) || text[at] == u'-' || (text[at] >= u'0' && text[at] <= u'9'))
                return false;
            // Scans from i and not from at, so a leading hyphen is consumed too; the test above
            // guarantees that i moves forward.
            while (i < length && isWordChar(text[i]))
                ++i;
        }
        wantItem = false;
    }
    return !wantItem;
}

// An address reads back unquoted when it holds no white space, quote,
// parenthesis, backslash or control character.
bool isPlainAddress(const char16_t* text, std::size_t length)
{
    // An empty address counts as plain and is printed as url().
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c <= 0x20 || c == u'"' || c == u'\'' || c == u'(' || c == u')' || c == u'\\')
            return false;
    }
    return true;
}

const Umo_Property* find(const Umo_Rule* rule, std::uint32_t id)
{
    return Umo_Rule_findProperty(rule, id);
}

// Joins the texts of the present values of ids with " "; null when none is present.
char16_t* joinIds(const Umo_Rule* rule, const std::uint32_t* ids, int count)
{
    Builder b;
    for (int i = 0; i < count; ++i) {
        const Umo_Property* p = find(rule, ids[i]);
        if (p == nullptr)
            continue;
        // A value without text is left out like a missing property, and the remaining ones are
        // still joined.
        char16_t* value = Css_valueText(p);
        if (value == nullptr)
            continue;
        // The separator depends on what has been written and not on i, so skipped ids leave no
        // leading or double space.
        if (!b.empty())
            b.add(u" ", 1);
        b.add(value);
        Heap_free(value);
    }
    return b.take();
}

char16_t* joinRange(const Umo_Rule* rule, std::uint32_t first, int count)
{
    // Room for four ids, the most a shorthand here takes from one run; count must not exceed it,
    // and the ids from first on must be consecutive.
    std::uint32_t ids[4];
    for (int i = 0; i < count; ++i)
        ids[i] = first + static_cast<std::uint32_t>(i);
    return joinIds(rule, ids, count);
}

// Both values of a pair, separated by " ", else null.
char16_t* pairText(const Umo_Rule* rule, std::uint32_t first)
{
    // Tested first because joinRange would skip a missing half and return the other one alone,
    // which would read as a different value.
    if (find(rule, first) == nullptr || find(rule, first + 1) == nullptr)
        return nullptr;
    return joinRange(rule, first, 2);
}

// The text of four sides when all are present and equal (case ignored).
char16_t* commonText(const Umo_Rule* rule, std::uint32_t first)
{
    // Holds the first side's text, which the other three are compared with. Sides of "solid",
    // "solid", "solid" and "dashed" get as far as the fourth and then give null.
    char16_t* common = nullptr;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const Umo_Property* p = find(rule, first + i);
        char16_t* value = p != nullptr ? Css_valueText(p) : nullptr;
        bool same = value != nullptr && (common == nullptr || UStr_compareNoCase(common, value) == 0);
        // Covers a missing side, a value without text and a differing one. Both texts are freed
        // here, and either may be null at this point, so Heap_free has to accept null.
        if (!same) {
            Heap_free(value);
            Heap_free(common);
            return nullptr;
        }
        // The first text is kept as the result; later equal ones are only needed for the
        // comparison and are freed at once.
        if (common == nullptr)
            common = value;
        else
            Heap_free(value);
    }
    return common;
}

// Joins owned texts (nulls left out) with " ", freeing them.
char16_t* joinTexts(char16_t** texts, int count)
{
    Builder b;
    for (int i = 0; i < count; ++i) {
        if (texts[i] != nullptr) {
            if (!b.empty())
                b.add(u" ", 1);
            b.add(texts[i]);
        }
        // Frees every entry, whether it was appended or not; the caller's array holds dangling
        // pointers afterwards and must not be read again.
        Heap_free(texts[i]);
    }
    return b.take();
}

// Each of the three parts counts only when it is the same on all four sides. With one colour and
// one style all round but differing widths, the result is "red solid" without a width.
char16_t* borderText(const Umo_Rule* rule)
{
    char16_t* parts[3] = {commonText(rule, UmoProp_borderTopColor), commonText(rule, UmoProp_borderTopStyle),
                          commonText(rule, UmoProp_borderTopWidth)};
    return joinTexts(parts, 3);
}

char16_t* backgroundText(const Umo_Rule* rule)
{
    // The slots fix the printed order: colour, image, position, repeat, attachment. The position
    // enters only when both of its halves are present.
    char16_t* parts[5] = {nullptr, nullptr, pairText(rule, UmoProp_backgroundPositionX), nullptr, nullptr};
    std::uint32_t first[2] = {UmoProp_backgroundColor, UmoProp_backgroundImage};
    parts[0] = joinIds(rule, &first[0], 1);
    parts[1] = joinIds(rule, &first[1], 1);
    std::uint32_t last[2] = {UmoProp_backgroundRepeat, UmoProp_backgroundAttachment};
    parts[3] = joinIds(rule, &last[0], 1);
    parts[4] = joinIds(rule, &last[1], 1);
    return joinTexts(parts, 5);
}

}  // namespace

char16_t* Css_valueText(const Umo_Property* property)
{
    if (property == nullptr)
        return nullptr;
    std::uint16_t type = property->type;
    // Only a unitless factor has the integer type; a line height given as a length or a percentage
    // goes through the switch below. Adding half of 65536 before dividing rounds to the nearest
    // hundredth: 1.5 is stored as 98304, becomes 150 hundredths and prints as "1.50".
    if (type == UmoType_integer && property->id == UmoProp_lineHeight) {
        // A bare line-height factor is kept as a 16.16 number.
        std::int64_t hundredths = (static_cast<std::int64_t>(static_cast<std::int32_t>(property->data0)) * 100 +
                                   (property->data0 < 0 ? -32768 : 32768)) / 65536;
        char digits[32];
        std::int64_t whole = hundredths / 100;
        std::int64_t part = hundredths % 100;
        // The remainder has the sign of the dividend, so it is made positive to keep a second
        // minus out of the digits after the point.
        if (part < 0)
            part = -part;
        // The sign is written by hand when whole is 0, as an integer zero prints none: -50
        // hundredths must give "-0.50" and not "0.50".
        std::snprintf(digits, sizeof digits, "%s%lld.%02lld", hundredths < 0 && whole == 0 ? "-" : "",
                      static_cast<long long>(whole), static_cast<long long>(part));
        Builder b;
        b.addNarrow(digits);
        return b.take();
    }
    switch (type) {
    case UmoType_integer:
    case UmoType_length:
    case UmoType_em:
    case UmoType_ex:
    case UmoType_inches:
    case UmoType_percent:
    case UmoType_colour: return Umo_Property_formatLength(property);
    case UmoType_text: {
        // For text values data0 holds the address of the characters and data1 their count; the
        // count is used throughout, so no terminator is relied on.
        const auto* text = reinterpret_cast<const char16_t*>(property->data0);
        std::size_t length = static_cast<std::size_t>(property->data1);
        if (text == nullptr)
            return nullptr;
        Builder b;
        if (property->id == UmoProp_backgroundImage || property->id == UmoProp_listStyleImage) {
            b.add(u"url(", 4);
            // For example, a.png gives url(a.png), while an address with a space, a b.png, gives
            // url("a b.png").
            if (isPlainAddress(text, length))
                b.add(text, length);
            else
                addQuoted(b, text, length);
            b.add(u")", 1);
        } else if ((property->id == UmoProp_fontFamily || property->id == UmoProp_quotes) &&
                   isPlainList(text, length)) {
            // Stored as a list of names and quoted strings already.
            b.add(text, length);
        } else {
            // Lists that fail isPlainList end here as well: quoted as a whole, they read back as
            // one string and cannot open a new declaration.
            addQuoted(b, text, length);
        }
        return b.take();
    }
    default:
        // From UmoType_firstKeyword on, the type is itself the keyword's id, so it is looked up by
        // name directly.
        if (type >= UmoType_firstKeyword)
            return Css_keywordName(type);
        return UStr_dup(u"none");
    }
}

char16_t* Css_declarationText(const Umo_Property* property)
{
    if (property == nullptr)
        return nullptr;
    // An id without a CSS name ends here with null, which Css_declarationsText takes as the cue to
    // try a joined pair.
    char16_t* name = Css_propertyName(property->id);
    if (name == nullptr)
        return nullptr;
    char16_t* value = Css_valueText(property);
    if (value == nullptr) {
        Heap_free(name);
        return nullptr;
    }
    Builder b;
    b.add(name);
    b.add(u":", 1);
    b.add(value);
    if (property->flags & UmoFlag_important)
        b.add(u"!important");
    Heap_free(name);
    Heap_free(value);
    return b.take();
}

char16_t* Css_declarationsText(const Umo_Rule* rule)
{
    Builder b;
    Umo_Property* current = nullptr;
    for (Umo_Property* p = Umo_Rule_firstProperty(rule); p != nullptr && !b.failed;) {
        // Moves p on before printing: current is the property being written, and p, already the
        // next one, tells whether a separator must follow.
        p = Umo_Property_next(p, &current);
        char16_t* text = Css_declarationText(current);
        // Tried only for the first half of a pair, which pulls in its partner through pairText.
        // The second half yields no text of its own and is passed over, so the pair is written
        // once.
        if (text == nullptr && (current->id == UmoProp_backgroundPositionX ||
                                current->id == UmoProp_borderSpacingHorizontal)) {
            bool position = current->id == UmoProp_backgroundPositionX;
            char16_t* pair = pairText(rule, current->id);
            if (pair != nullptr) {
                Builder d;
                d.add(position ? u"background-position:" : u"border-spacing:");
                d.add(pair);
                text = d.take();
                Heap_free(pair);
            }
        }
        if (text != nullptr) {
            // Keep what was joined when this one does not fit.
            std::uint32_t before = b.text.length;
            b.add(text);
            if (p != nullptr)
                b.add(u"; ", 2);
            // Cutting the length back to before drops a half-written declaration, and clearing
            // failed lets take() return the rest. This relies on a failed append leaving the
            // earlier characters in place. The loop ends here, so text is freed before the break.
            if (b.failed) {
                b.failed = false;
                b.text.length = before;
                Heap_free(text);
                break;
            }
            Heap_free(text);
        }
    }
    return b.take();
}

char16_t* Css_propertyValueText(const Umo_Rule* rule, const char16_t* name, std::size_t length)
{
    // The lookup returns a row of the CSS property table, not a document property id; the cases
    // below are such rows, and 0 stands for an unknown name.
    std::uint32_t property = Css_lookupProperty(name, name != nullptr ? length : 0);
    switch (property) {
    case 0: return nullptr;
    case CssProp_background: return backgroundText(rule);
    case CssProp_backgroundPosition: return pairText(rule, UmoProp_backgroundPositionX);
    case CssProp_border:
    case CssProp_outline: return borderText(rule);
    case CssProp_borderTop:
    case CssProp_borderRight:
    case CssProp_borderBottom:
    case CssProp_borderLeft: {
        // The side is an offset from the ids of the top border, which works because the four sides
        // of each part have consecutive ids. Parts the rule lacks are skipped.
        std::uint32_t side = CssProp_borderSide(property);
        std::uint32_t ids[3] = {UmoProp_borderTopWidth + side, UmoProp_borderTopColor + side,
                                UmoProp_borderTopStyle + side};
        return joinIds(rule, ids, 3);
    }
    case CssProp_borderColor:
    case CssProp_outlineColor: return joinRange(rule, UmoProp_borderTopColor, 4);
    case CssProp_borderStyle:
    case CssProp_outlineStyle: return joinRange(rule, UmoProp_borderTopStyle, 4);
    case CssProp_borderWidth:
    case CssProp_outlineWidth: return joinRange(rule, UmoProp_borderTopWidth, 4);
    case CssProp_borderSpacing: return pairText(rule, UmoProp_borderSpacingHorizontal);
    case CssProp_clip: return joinRange(rule, UmoProp_clipTop, 4);
    case CssProp_font: {
        // The order of this array is the order of the printed text; joinIds leaves out the
        // properties the rule does not hold.
        std::uint32_t ids[6] = {UmoProp_fontSize,  UmoProp_lineHeight, UmoProp_fontVariant,
                                UmoProp_fontStyle, UmoProp_fontWeight, UmoProp_fontFamily};
        return joinIds(rule, ids, 6);
    }
    case CssProp_listStyle: return joinRange(rule, UmoProp_listStyleImage, 3);
    case CssProp_margin: return joinRange(rule, UmoProp_marginTop, 4);
    case CssProp_padding: return joinRange(rule, UmoProp_paddingTop, 4);
    default: {
        // A row without a document property of its own has id 0 and gives null without a search of
        // the rule.
        std::uint32_t id = Css_propertyIdOf(property);
        const Umo_Property* p = id != 0 ? find(rule, id) : nullptr;
        return p != nullptr ? Css_valueText(p) : nullptr;
    }
    }
}

// ---------------------------------------------------------------- hooks

namespace {

char16_t* hookStyleText(const Umo_Rule* rule, std::uint32_t format)
{
    // Format 1 is the only one that yields CSS text; any other gives null.
    return format == 1 ? Css_declarationsText(rule) : nullptr;
}

ErrorNumber hookSetStyleText(Umo_Rule* rule, std::uint32_t format, const char16_t* text)
{
    // Other formats are ignored and reported as success, with the rule left untouched.
    if (format != 1)
        return Err_none;
    if (rule == nullptr)
        return Err_nullArgument;
    // The new text replaces the old declarations instead of adding to them, so they must go before
    // the parse; they stay lost if the parse then fails.
    Umo_Rule_clearProperties(rule);
    return Css_parseStyleAttribute(text, text != nullptr ? UStr_len(text) : 0, rule);
}

// The two unnamed arguments are ignored; lengths are measured here because the parser takes
// counted texts, with 0 for a null one.
ErrorNumber hookSetProperty(Umo_Rule* rule, const char16_t* name, const char16_t* value, std::uintptr_t,
                            std::uintptr_t, int* changed)
{
    return Css_setPropertyText(rule, name, name != nullptr ? UStr_len(name) : 0, value,
                               value != nullptr ? UStr_len(value) : 0, changed);
}

char16_t* hookPropertyText(const Umo_Rule* rule, const char16_t* name)
{
    return Css_propertyValueText(rule, name, name != nullptr ? UStr_len(name) : 0);
}

}  // namespace

// Filled by position, so the order must follow the members of CssHooks.
const CssHooks Css_styleHooks = {hookStyleText, hookSetStyleText, hookSetProperty, hookPropertyText,
                                 Css_propertyKind};
