// Line-break opportunities: a small rule set by character class instead of a
// full line-breaking algorithm.
#include "fonts/line_break.h"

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
