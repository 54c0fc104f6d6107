// Case mapping for text-transform over a table of ranges generated from the
// Unicode character data (text_case_table.inc, tools/gen/gen_case_map.py).
#include "engine/layout/text_case.h"

#include <cstddef>

namespace {

struct CaseRange {
    char16_t first, last;
    std::int32_t delta;
    std::uint8_t step;  // 1: every unit of the range; 2: every other one from first
};

#include "engine/layout/text_case_table.inc"

// The mapping of c in table; c itself (and *found false) when it has none.
template <std::size_t N>
char16_t lookup(const CaseRange (&table)[N], char16_t c, bool* found = nullptr)
{
    if (found != nullptr)
        *found = false;
    // The last range starting at or before c.
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (table[mid].first <= c)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return c;
    const CaseRange& r = table[lo - 1];
    if (c > r.last || (c - r.first) % r.step != 0)
        return c;
    if (found != nullptr)
        *found = true;
    return static_cast<char16_t>(c + r.delta);
}

bool isWordSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Punctuation and symbols that may stand in front of a word's first letter
// (quotes, brackets, dashes, inverted marks) without being its first letter.
bool isLeadingPunctuation(char16_t c)
{
    if (c < 0x80)
        return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    if (c >= 0xA1 && c <= 0xBF)
        return c != 0xAA && c != 0xB2 && c != 0xB3 && c != 0xB5 && c != 0xB9 && c != 0xBA && c != 0xBC &&
               c != 0xBD && c != 0xBE;
    return c == 0xD7 || c == 0xF7 || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
           (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301F) ||
           (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
           (c >= 0xFF5B && c <= 0xFF65);
}

constexpr char16_t capitalSigma = 0x03A3;
constexpr char16_t finalSigma = 0x03C2;

}  // namespace

char16_t TextCase_upper(char16_t c)
{
    if (c < 0x80)
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    return lookup(caseUpper, c);
}

char16_t TextCase_lower(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    return lookup(caseLower, c);
}

char16_t TextCase_title(char16_t c)
{
    // Only the units whose title case is not their upper case are listed.
    bool found = false;
    char16_t t = lookup(caseTitle, c, &found);
    return found ? t : TextCase_upper(c);
}

int TextCase_isCased(char16_t c)
{
    return TextCase_upper(c) != c || TextCase_lower(c) != c ? 1 : 0;
}

void TextCase_apply(TextCaseMode mode, char16_t* text, std::uint32_t length, char16_t before)
{
    if (mode == TextCaseMode::upper) {
        for (std::uint32_t i = 0; i < length; ++i)
            text[i] = TextCase_upper(text[i]);
        return;
    }
    if (mode == TextCaseMode::lower) {
        for (std::uint32_t i = 0; i < length; ++i) {
            char16_t c = text[i];
            // A capital sigma that ends a word (a cased letter before it,
            // in this text or at the end of the text before, none after
            // it) takes the final form.
            char16_t previous = i > 0 ? text[i - 1] : before;
            if (c == capitalSigma && previous != 0 && TextCase_isCased(previous) &&
                !(i + 1 < length && TextCase_isCased(text[i + 1])))
                text[i] = finalSigma;
            else
                text[i] = TextCase_lower(c);
        }
        return;
    }
    bool wordStart = before == 0 || isWordSpace(before);
    for (std::uint32_t i = 0; i < length; ++i) {
        char16_t c = text[i];
        if (isWordSpace(c)) {
            wordStart = true;
        } else if (wordStart && !isLeadingPunctuation(c)) {
            text[i] = TextCase_title(c);
            wordStart = false;
        }
    }
}

char16_t TextCase_carry(char16_t before, const char16_t* text, std::uint32_t length)
{
    // Punctuation in front of a word leaves the state as it was: the last
    // unit that is not such punctuation decides.
    for (std::uint32_t i = length; i > 0; --i)
        if (!isLeadingPunctuation(text[i - 1]))
            return text[i - 1];
    return before;
}
