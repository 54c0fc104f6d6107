// Line-break opportunities: a small rule set by character class instead of a
// full line-breaking algorithm.
#include "fonts/line_break.h"

#include <algorithm>

namespace {

bool isWhiteSpace(char16_t c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

// Blocks whose letters join into words that break only at white space:
// Latin, Latin Extended, combining marks and Greek, Cyrillic, Armenian and
// Hebrew, Arabic, Devanagari and Bengali, Gurmukhi and Gujarati, Oriya and
// Tamil, Latin Extended Additional.
bool isWordScript(char16_t c)
{
    switch (c >> 8) {
    case 0x00: case 0x01: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09: case 0x0A: case 0x0B:
    case 0x1E:
        return true;
    default:
        return false;
    }
}

// A break is allowed before and after every other code unit.
bool isBreakable(char16_t c)
{
    return !isWhiteSpace(c) && !isWordScript(c);
}

// Thai vowel signs and tone marks: no line starts with one.
bool isThaiNonStarter(char16_t c)
{
    return c == 0x0E31 || (c >= 0x0E33 && c <= 0x0E3A) || c == 0x0E45 || (c >= 0x0E47 && c <= 0x0E4E);
}

}  // namespace

int LineBreak_previous(const char16_t* text, std::uint32_t* index)
{
    std::uint32_t i = *index;
    char16_t c = text[i];
    if (isWhiteSpace(c) || (isBreakable(c) && !isThaiNonStarter(c)))
        return 1;
    std::uint32_t p = i;
    for (;;) {
        if (p == 0)
            return 0;
        --p;
        if (!isWordScript(text[p]) || isWhiteSpace(text[p]))
            break;
    }
    if (isWhiteSpace(text[p])) {
        *index = p;
        return 1;
    }
    // After a breakable code unit; a Thai consonant stays with its marks.
    std::uint32_t q = p + 1;
    while (isThaiNonStarter(text[q]) && q > 0)
        --q;
    *index = q;
    return 1;
}

int LineBreak_next(const char16_t* text, std::uint32_t length, std::uint32_t* index)
{
    std::uint32_t p = *index;
    if (p >= length)
        return 0;
    if (p > 0 && isBreakable(text[p - 1]) && !isThaiNonStarter(text[p - 1]))
        return 1;
    while (p < length && text[p] != 0 && isWordScript(text[p]) && !isWhiteSpace(text[p]))
        ++p;
    while (p < length && isThaiNonStarter(text[p]))
        ++p;
    *index = p;
    return p < length && text[p] != 0;
}

bool LineBreak_joins(char16_t c)
{
    return isWordScript(c) && !isWhiteSpace(c) && c != u'-';
}

namespace {

bool isRightToLeft(char16_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE);
}

bool isLeftToRight(char16_t c)
{
    if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return true;
    if (c < 0xC0 || c == 0xD7 || c == 0xF7 || isRightToLeft(c))
        return false;
    // General punctuation to the symbols' blocks, the CJK punctuation,
    // the variation selectors to the small forms and the full-width
    // punctuation are neutral; the letters of the other scripts are not.
    return !(c >= 0x2000 && c < 0x2C00) && !(c >= 0x3000 && c < 0x3040) && !(c >= 0xFE00 && c < 0xFE70) &&
           !(c >= 0xFF00 && c < 0xFF21);
}

}  // namespace

std::uint32_t LineBreak_directionRun(const char16_t* text, std::uint32_t length, bool rtl, bool continuing,
                                     bool* opposite)
{
    auto against = [rtl](char16_t c) { return rtl ? isLeftToRight(c) : isRightToLeft(c); };
    auto with = [rtl](char16_t c) { return rtl ? isRightToLeft(c) : isLeftToRight(c); };
    std::uint32_t first = 0;
    if (continuing)
        while (first < length && !against(text[first]) && !with(text[first]))
            ++first;
    *opposite = first < length && against(text[first]);
    if (!*opposite) {
        std::uint32_t i = 1;
        while (i < length && !against(text[i]))
            ++i;
        return std::min(i, length);
    }
    std::uint32_t lastStrong = first, i = first + 1;
    for (; i < length && !with(text[i]); ++i) {
        if (against(text[i]))
            lastStrong = i;
    }
    return i == length ? length : lastStrong + 1;
}
