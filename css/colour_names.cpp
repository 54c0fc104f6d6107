// The named-colour table and the CSS and HTML colour rules.
#include "css/colour_names.h"

#include <iterator>

namespace {

// One table row: a lower-case ASCII name and its colour as 0xRRGGBB. There is no alpha here;
// fromRgb adds it. Names must be lower case because the search folds only the text it is given,
// not the table.
struct NamedColour {
    const char* name;
    std::uint32_t rgb;
};

// Sorted by name (ASCII case ignored, a prefix first). The CSS colour keywords
// without slategray and the "grey" spellings, and the CSS 2 system colours
// with fixed values.
constexpr NamedColour kColours[] = {
    {"activeborder", 0xD3D3D3}, {"activecaption", 0x0033FF}, {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7}, {"appworkspace", 0x606060}, {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4}, {"azure", 0xF0FFFF}, {"background", 0x0000CC},
    {"beige", 0xF5F5DC}, {"bisque", 0xFFE4C4}, {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD}, {"blue", 0x0000FF}, {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A}, {"burlywood", 0xDEB887}, {"buttonface", 0xE8E8E8},
    {"buttonhighlight", 0xFFFFFF}, {"buttonshadow", 0xA8A8A8}, {"buttontext", 0x000000},
    {"cadetblue", 0x5F9EA0}, {"captiontext", 0xFFFFFF}, {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E}, {"coral", 0xFF7F50}, {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC}, {"crimson", 0xDC143C}, {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B}, {"darkcyan", 0x008B8B}, {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9}, {"darkgreen", 0x006400}, {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B}, {"darkolivegreen", 0x556B2F}, {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC}, {"darkred", 0x8B0000}, {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F}, {"darkslateblue", 0x483D8B}, {"darkslategray", 0x2F4F4F},
    {"darkturquoise", 0x00CED1}, {"darkviolet", 0x9400D3}, {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF}, {"dimgray", 0x696969}, {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222}, {"floralwhite", 0xFFFAF0}, {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF}, {"gainsboro", 0xDCDCDC}, {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700}, {"goldenrod", 0xDAA520}, {"gray", 0x808080},
    {"graytext", 0xA8A8A8}, {"green", 0x008000}, {"greenyellow", 0xADFF2F},
    {"highlight", 0x0066FF}, {"highlighttext", 0xFFFFFF}, {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4}, {"inactiveborder", 0xD3D3D3}, {"inactivecaption", 0x3399FF},
    {"inactivecaptiontext", 0x99CCFF}, {"indianred", 0xCD5C5C}, {"indigo", 0x4B0082},
    {"infobackground", 0xFFFFE5}, {"infotext", 0x000000}, {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C}, {"lavender", 0xE6E6FA}, {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00}, {"lemonchiffon", 0xFFFACD}, {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080}, {"lightcyan", 0xE0FFFF}, {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3}, {"lightgreen", 0x90EE90}, {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A}, {"lightseagreen", 0x20B2AA}, {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899}, {"lightsteelblue", 0xB0C4DE}, {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00}, {"limegreen", 0x32CD32}, {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD}, {"mediumorchid", 0xBA55D3}, {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371}, {"mediumslateblue", 0x7B68EE}, {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC}, {"mediumvioletred", 0xC71585}, {"menu", 0xFFFFFF},
    {"menutext", 0x000000}, {"midnightblue", 0x191970}, {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1}, {"moccasin", 0xFFE4B5}, {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080}, {"oldlace", 0xFDF5E6}, {"olive", 0x808000},
    {"olivedrab", 0x6B8E23}, {"orange", 0xFFA500}, {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6}, {"palegoldenrod", 0xEEE8AA}, {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE}, {"palevioletred", 0xDB7093}, {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9}, {"peru", 0xCD853F}, {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD}, {"powderblue", 0xB0E0E6}, {"purple", 0x800080},
    {"red", 0xFF0000}, {"rosybrown", 0xBC8F8F}, {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513}, {"salmon", 0xFA8072}, {"sandybrown", 0xF4A460},
    {"scrollbar", 0xD3D3D3}, {"seagreen", 0x2E8B57}, {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D}, {"silver", 0xC0C0C0}, {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD}, {"snow", 0xFFFAFA}, {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4}, {"tan", 0xD2B48C}, {"teal", 0x008080},
    {"thistle", 0xD8BFD8}, {"threeddarkshadow", 0x606060}, {"threedface", 0xE8E8E8},
    {"threedhighlight", 0xFFFFFF}, {"threedlightshadow", 0xE8E8E8}, {"threedshadow", 0xA8A8A8},
    {"tomato", 0xFF6347}, {"turquoise", 0x40E0D0}, {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3}, {"white", 0xFFFFFF}, {"whitesmoke", 0xF5F5F5},
    {"window", 0xFFFFFF}, {"windowframe", 0x000000}, {"windowtext", 0x000000},
    {"yellow", 0xFFFF00}, {"yellowgreen", 0x9ACD32},
};

// A string comparison that can run at compile time, which the order check below needs. A name that
// is a prefix of another sorts first: "blue" against "blueviolet" leaves the loop at index 4 with
// a ended, giving -1.
constexpr int compareAscii(const char* a, const char* b)
{
    std::size_t i = 0;
    for (; a[i] != 0 && b[i] != 0; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return a[i] == b[i] ? 0 : (a[i] == 0 ? -1 : 1);
}

// Compares neighbours only, which is enough for the whole table. Equal names fail as well, so a
// duplicate row stops the build.
constexpr bool sorted()
{
    for (std::size_t i = 1; i < std::size(kColours); ++i)
        if (compareAscii(kColours[i - 1].name, kColours[i].name) >= 0)
            return false;
    return true;
}

// The search and Colour_nameAt take their bounds from the constant and not from the array, so the
// two must agree or rows would be missed or read past the end. Adding a colour means changing
// both.
static_assert(std::size(kColours) == ColourName_count);
// The binary search finds names only in a table kept in this order; a row inserted in the wrong
// place fails here.
static_assert(sorted(), "colour names sorted, lower case");

// Folds A to Z only, whatever the locale. Other units pass unchanged, so a non-ASCII lookalike
// cannot match a name.
inline unsigned lowerUnit(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32u : c; }

inline bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Tests the whole 16-bit unit, unlike Colour_hexDigit, which looks at the low byte. The strict CSS
// rule depends on this one to turn away such units as U+0141.
inline bool isHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Each cast keeps the low byte after the shift: 0xF0F8FF gives 240, 248 and 255, with alpha 255
// for opaque.
Colour fromRgb(std::uint32_t rgb)
{
    return Colour{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                  static_cast<std::uint8_t>(rgb), 255};
}

}  // namespace

// A binary search that folds the text unit by unit as it compares, so it needs neither a copy nor
// a terminator after the text.
int Colour_lookupName(const char16_t* text, std::size_t length, Colour* colour)
{
    // Every table name starts with a letter, so texts such as "#fff" or "123" are turned away
    // without a search.
    if (text == nullptr || length == 0 || !isAsciiLetter(text[0]))
        return 0;
    int lo = 0;
    // Both bounds are inclusive, hence the loop runs while lo <= hi and each step moves past
    // middle.
    int hi = ColourName_count - 1;
    while (lo <= hi) {
        int middle = lo + (hi - lo) / 2;
        const char* name = kColours[middle].name;
        std::size_t i = 0;
        int direction = 0;
        // Stops at the first difference or at the end of the shorter one. direction is still 0
        // afterwards if one is a prefix of the other or both are equal.
        for (; i < length && name[i] != 0; ++i) {
            unsigned a = lowerUnit(text[i]);
            unsigned b = static_cast<unsigned char>(name[i]);
            if (a != b) {
                direction = a < b ? -1 : 1;
                break;
            }
        }
        // No difference was found, so the lengths decide. The text "blue" against the row
        // "blueviolet" is the shorter and goes to the lower half; "blueviolet" against the row
        // "blue" goes to the upper.
        if (direction == 0) {
            if (i == length && name[i] == 0) {
                *colour = fromRgb(kColours[middle].rgb);
                return 1;
            }
            direction = i == length ? -1 : 1;
        }
        if (direction < 0)
            hi = middle - 1;
        else
            lo = middle + 1;
    }
    return 0;
}

// Tries the names first, then the digits. There is no trimming, so a space around the text makes
// it fail.
int Colour_parseCss(const char16_t* text, std::size_t length, Colour* colour)
{
    if (text == nullptr || length == 0)
        return 0;
    if (Colour_lookupName(text, length, colour))
        return 1;
    // Names are not tried again once the "#" is gone: "#red" fails on its "r". A lone "#" leaves
    // length 0, which the next test rejects.
    if (text[0] == u'#') {
        ++text;
        --length;
    }
    if (length != 3 && length != 6)
        return 0;
    // All digits are checked before anything is written, so *colour keeps its old value when the
    // text is refused.
    for (std::size_t i = 0; i < length; ++i)
        if (!isHex(text[i]))
            return 0;
    // Multiplying by 17 doubles the digit, as the short form requires: A is 10 * 17 = 170 = 0xAA,
    // and F gives the full 255.
    if (length == 3) {
        *colour = Colour{static_cast<std::uint8_t>(Colour_hexDigit(text[0]) * 17),
                         static_cast<std::uint8_t>(Colour_hexDigit(text[1]) * 17),
                         static_cast<std::uint8_t>(Colour_hexDigit(text[2]) * 17), 255};
    } else {
        *colour = Colour{static_cast<std::uint8_t>(Colour_hexByte(text)),
                         static_cast<std::uint8_t>(Colour_hexByte(text + 2)),
                         static_cast<std::uint8_t>(Colour_hexByte(text + 4)), 255};
    }
    return 1;
}

// Starts from black and overwrites it only when there is something to read. Lengths 0 to 3 after
// the "#" reach none of the branches below, so "f00" is black here although Colour_parseCss reads
// it as red.
void Colour_parseHtml(const char16_t* text, std::size_t length, Colour* colour)
{
    *colour = Colour{0, 0, 0, 255};
    if (text == nullptr || length == 0)
        return;
    if (Colour_lookupName(text, length, colour))
        return;
    if (text[0] == u'#') {
        ++text;
        --length;
    }
    // A long text keeps its last six units if it starts with a hex digit, else its first six:
    // "12345678" is read as "345678", while "xyz12345" is read as "xyz123", whose pairs give 0, 1
    // and 0x23.
    if (length > 6) {
        if (isHex(text[0]))
            text += length - 6;
        length = 6;
    }
    // Missing digits at the end count as 0. "12345" gives 0x12, 0x34 and 0x50, its last digit
    // standing in the high place, and "1234" gives 0x12, 0x34 and 0.
    if (length == 6) {
        *colour = Colour{static_cast<std::uint8_t>(Colour_hexByte(text)),
                         static_cast<std::uint8_t>(Colour_hexByte(text + 2)),
                         static_cast<std::uint8_t>(Colour_hexByte(text + 4)), 255};
    } else if (length == 5) {
        *colour = Colour{static_cast<std::uint8_t>(Colour_hexByte(text)),
                         static_cast<std::uint8_t>(Colour_hexByte(text + 2)),
                         static_cast<std::uint8_t>(Colour_hexDigit(text[4]) * 16), 255};
    } else if (length == 4) {
        *colour = Colour{static_cast<std::uint8_t>(Colour_hexByte(text)),
                         static_cast<std::uint8_t>(Colour_hexByte(text + 2)), 0, 255};
    }
}

int Colour_hexDigit(char16_t c)
{
    // Dropping the high byte is what makes the HTML reading lenient: U+0141 counts as "A", 10.
    // Callers that must refuse such a unit check it with isHex first.
    unsigned low = c & 0xFFu;
    if (low >= '0' && low <= '9')
        return static_cast<int>(low - '0');
    if (low >= 'A' && low <= 'F')
        return static_cast<int>(low - 'A' + 10);
    if (low >= 'a' && low <= 'f')
        return static_cast<int>(low - 'a' + 10);
    return 0;
}

// Reads two units, so the caller must have checked the length. The result is 0 to 255: "7F" is 7 *
// 16 + 15 = 127, and "7x" is 112.
int Colour_hexByte(const char16_t* pair) { return Colour_hexDigit(pair[0]) * 16 + Colour_hexDigit(pair[1]); }

int Colour_isDigit(char16_t c) { return c >= u'0' && c <= u'9' ? 1 : 0; }

const char* Colour_nameAt(int index, std::uint32_t* rgb)
{
    // Out of range leaves *rgb untouched, so callers must look at the returned pointer before
    // using it.
    if (index < 0 || index >= ColourName_count)
        return nullptr;
    if (rgb != nullptr)
        *rgb = kColours[index].rgb;
    // Points into the static table: valid for the whole run and not to be freed.
    return kColours[index].name;
}
