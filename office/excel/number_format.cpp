// Number and date formatting of cell values.
#include "office/excel/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/heap.h"

namespace {

constexpr double k_eps = 2.220446049250313e-16;
constexpr std::size_t k_printSize = 100;  // every intermediate text stays below this
constexpr std::size_t k_affixSize = 23;   // prefix, suffix, quoted texts
constexpr int k_maxFractionWidth = 23;    // numerator marks of a fraction code
constexpr std::size_t k_dateSize = 24;    // a custom date result

// A bounded UTF-16 text being built.
struct Text {
    char16_t unit[k_printSize + 1];
    std::size_t length = 0;

    void add(char16_t c, std::size_t limit = k_printSize)
    {
        if (length < limit)
            unit[length++] = c;
    }
    void addAscii(const char* s, std::size_t limit = k_printSize)
    {
        for (; *s != 0; ++s)
            add(char16_t(std::uint8_t(*s)), limit);
    }
    void add(const Text& other, std::size_t limit = k_printSize)
    {
        for (std::size_t i = 0; i < other.length; ++i)
            add(other.unit[i], limit);
    }
};

// ---------------------------------------------------------------------------
// Code-text helpers

bool isLocale(const char* locale, const char* name)
{
    return std::strcmp(locale, name) == 0;
}

std::size_t codeLength(const char16_t* code)
{
    std::size_t n = 0;
    while (code[n] != 0)
        ++n;
    return n;
}

// Position of the ASCII pattern in code (up to end), or -1.
long find(const char16_t* code, std::size_t end, const char* pattern, std::size_t from = 0)
{
    const std::size_t n = std::strlen(pattern);
    for (std::size_t i = from; i + n <= end; ++i) {
        std::size_t k = 0;
        while (k < n && code[i + k] == char16_t(std::uint8_t(pattern[k])))
            ++k;
        if (k == n)
            return long(i);
    }
    return -1;
}

bool holds(const char16_t* code, const char* pattern)
{
    return find(code, codeLength(code), pattern) >= 0;
}

long findUnit(const char16_t* code, std::size_t end, char16_t c, std::size_t from = 0)
{
    for (std::size_t i = from; i < end; ++i)
        if (code[i] == c)
            return long(i);
    return -1;
}

// End of the first section of code (its first ";" or its end).
std::size_t sectionEnd(const char16_t* code)
{
    std::size_t i = 0;
    while (code[i] != 0 && code[i] != u';')
        ++i;
    return i;
}

// The number of "0" right after the first "." that a "0" follows, within the
// first section, the code's first character not looked at.
int countDecimals(const char16_t* code)
{
    const std::size_t end = sectionEnd(code);
    for (std::size_t i = 1; i + 1 < end; ++i)
        if (code[i] == u'.' && code[i + 1] == u'0') {
            int n = 0;
            for (std::size_t k = i + 1; k < end && code[k] == u'0'; ++k)
                ++n;
            return n;
        }
    return 0;
}

bool hasColour(const char16_t* code)
{
    static const char* const k_colours[] = {"[Red]",  "[Green]", "[Blue]",    "[Yellow]",
                                            "[Black]", "[Cyan]", "[Magenta]", "[White]"};
    const std::size_t end = sectionEnd(code);
    for (const char* colour : k_colours)
        if (find(code, end, colour) >= 0)
            return true;
    return false;
}

// Replaces C1 code units by the characters windows-1252 gives those bytes;
// for "ja-jp" a backslash shows as the yen sign.
void fixCharacters(char16_t* text, const char* locale)
{
    static const char16_t k_c1[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (text == nullptr)
        return;
    const bool japanese = isLocale(locale, "ja-jp");
    for (; *text != 0; ++text) {
        if (*text >= 0x80 && *text <= 0x9F)
            *text = k_c1[*text - 0x80];
        else if (japanese && *text == u'\\')
            *text = 0xA5;
    }
}

ErrorNumber finish(const Text& text, SheetString* out, const char* locale)
{
    auto* copy = static_cast<char16_t*>(Heap_alloc((text.length + 1) * sizeof(char16_t)));
    if (copy == nullptr)
        return Err_outOfMemory;
    std::memcpy(copy, text.unit, text.length * sizeof(char16_t));
    copy[text.length] = 0;
    fixCharacters(copy, locale);
    out->text = copy;
    return Err_none;
}

void print(Text* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print(Text* text, const char* format, ...)
{
    char buffer[k_printSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text->addAscii(buffer);
}

// The text of snprintf(buffer, size, "%.*f", "%.*E" or "%.*G", precision,
// x), conversion 'f', 'E' or 'G'. The digits come from the library's exact
// conversion (std::to_chars) instead of printf's multi-precision path, which
// cost more than all the rest of a cell's formatting; both round the exact
// binary value to nearest, ties to even, so the characters are the same. A
// text longer than the buffer falls back to snprintf, which cuts it.
void printDouble(char* buffer, std::size_t size, char conversion, int precision, double x)
{
    const std::chars_format form = conversion == 'f'   ? std::chars_format::fixed
                                   : conversion == 'E' ? std::chars_format::scientific
                                                       : std::chars_format::general;
    const std::to_chars_result r = std::to_chars(buffer, buffer + size - 1, x, form, precision);
    if (r.ec != std::errc{}) {
        const char* format = conversion == 'f' ? "%.*f" : conversion == 'E' ? "%.*E" : "%.*G";
        std::snprintf(buffer, size, format, precision, x);
        return;
    }
    *r.ptr = 0;
    if (conversion != 'f')
        for (char* c = buffer; c != r.ptr; ++c)
            if (*c >= 'a' && *c <= 'z')
                *c = char(*c - 'a' + 'A');
}

// Appends the text of printf's "%0*d" of value and width.
void printInt(Text* text, std::int32_t value, int width)
{
    char digits[12];
    int n = 0;
    std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        text->add(u'-');
        --width;
    }
    for (int i = n; i < width; ++i)
        text->add(u'0');
    while (n > 0)
        text->add(char16_t(digits[--n]));
}

// Appends printDouble's text, then suffix.
void printNumber(Text* text, char conversion, int precision, double x, const char* suffix = "")
{
    char buffer[k_printSize];
    printDouble(buffer, sizeof buffer, conversion, precision, x);
    text->addAscii(buffer);
    text->addAscii(suffix);
}

// ---------------------------------------------------------------------------
// Numbers

double roundTo(double x, double scale)
{
    const double y = x * scale;
    double whole = std::trunc(y);
    const double fraction = y - whole;
    if (x >= 0 && fraction >= 0.5)
        whole += 1;
    else if (x < 0 && fraction <= -0.5)
        whole -= 1;
    return whole / scale;
}

// Puts the separator between every three integer digits, when code holds
// "#,##" (a comma) or "# ##" (a space).
void groupThousands(const char16_t* code, Text* text)
{
    if (code == nullptr)
        return;
    char16_t separator;
    if (holds(code, "#,##"))
        separator = u',';
    else if (holds(code, "# ##"))
        separator = u' ';
    else
        return;
    long point = findUnit(text->unit, text->length, u'.');
    const std::size_t integerEnd = point >= 0 ? std::size_t(point) : text->length;
    Text out;
    // Built backwards, then turned round.
    for (std::size_t i = text->length; i > integerEnd; --i)
        out.add(text->unit[i - 1], k_printSize - 2);
    int digits = 0;
    for (std::size_t i = integerEnd; i > 0; --i) {
        const char16_t c = text->unit[i - 1];
        if (c >= u'0' && c <= u'9') {
            if (digits > 0 && digits % 3 == 0)
                out.add(separator, k_printSize - 2);
            ++digits;
        }
        out.add(c, k_printSize - 2);
    }
    for (std::size_t i = 0; i < out.length; ++i)
        text->unit[i] = out.unit[out.length - 1 - i];
    text->length = out.length;
}

// The General format: as many digits as a double holds, cut to the column
// width w (in characters), or "#########" when the integer part does not fit.
void formatGeneral(double x, std::uint32_t w, Text* text)
{
    if (std::fabs(x) <= k_eps) {
        text->addAscii("0");
        return;
    }
    char buffer[64];
    printDouble(buffer, sizeof buffer, 'G', 15, x);
    // An exponent without a point would print as "1E+20"; keep that, but an
    // exponent needs its sign digit pair only.
    const std::size_t n = std::strlen(buffer);
    if (n <= w) {
        text->addAscii(buffer);
        return;
    }
    const char* point = std::strchr(buffer, '.');
    if (point != nullptr && std::size_t(point - buffer) < w) {
        const char* exponent = std::strchr(buffer, 'E');
        if (exponent != nullptr) {
            const std::size_t e = std::strlen(exponent);
            if (e < w) {
                for (std::size_t i = 0; i < w - e; ++i)
                    text->add(char16_t(buffer[i]));
                text->addAscii(exponent);
                return;
            }
        } else {
            for (std::size_t i = 0; i < w; ++i)
                text->add(char16_t(buffer[i]));
            return;
        }
    }
    text->addAscii("#########");
}

// ---------------------------------------------------------------------------
// Fractions

// The numerator takes at least width characters, as many as the code's
// digit marks before its "/" ("# ?/?" one, "# ??/??" two), padded with
// spaces on the left so that the slashes of a column line up.
void formatFraction(double x, int limit, int width, Text* text)
{
    const double whole = std::trunc(x);
    const double f = std::fabs(x - whole);
    const double t = 1.0 / (limit + 1);
    if (f - t < k_eps || (1 - f) - t < k_eps) {
        print(text, "%.0f", x);
        return;
    }
    double numerator = 0, denominator = 1, previousNumerator = 1, previousDenominator = 0;
    double r = f, a = 0;
    for (int step = 0; step < 64; ++step) {
        r = 1 / (r - a);
        a = std::floor(r);
        if (previousDenominator + denominator * a >= limit)
            break;
        const double n = previousNumerator + numerator * a;
        const double d = previousDenominator + denominator * a;
        previousNumerator = numerator;
        previousDenominator = denominator;
        numerator = n;
        denominator = d;
        if (!(r - a - t > k_eps))
            break;
    }
    if (numerator == 0)
        print(text, "%.0f", x);
    else if (std::fabs(x) - 1 > k_eps)
        print(text, "%.0f %*d/%d", whole, width, int(numerator), int(denominator));
    else if (x < k_eps)
        print(text, " - %*d/%d", width, int(numerator), int(denominator));
    else
        print(text, " %*d/%d", width, int(numerator), int(denominator));
}

void formatFractionCode(const char16_t* code, double x, Text* text)
{
    const std::size_t end = codeLength(code);
    const long slash = findUnit(code, end, u'/');
    std::size_t i = std::size_t(slash) + 1;
    if (code[i] >= u'1' && code[i] <= u'9') {
        long denominator = 0;
        for (std::size_t k = 0; k < 23 && code[i] >= u'0' && code[i] <= u'9'; ++k, ++i)
            denominator = denominator * 10 + (code[i] - u'0');
        const double whole = std::trunc(x);
        const double f = x - whole;
        // Rounded half away from zero, so that a negative fraction keeps the
        // numerator of its magnitude.
        long numerator = long(std::trunc(double(denominator) * f + (f < 0 ? -0.5 : 0.5)));
        if (numerator == denominator || numerator == -denominator)
            numerator = 0;
        if (numerator == 0)
            print(text, "%.0f", x);
        else if (std::fabs(whole) < k_eps)
            print(text, " %ld/%ld", numerator, denominator);
        else
            print(text, "%.0f %ld/%ld", whole, numerator < 0 ? -numerator : numerator, denominator);
        return;
    }
    int marks = 0;
    while (code[i] == u'?') {
        ++marks;
        ++i;
    }
    // The numerator's width: the run of "?" just before the "/".
    int width = 0;
    for (long k = slash - 1; k >= 0 && code[k] == u'?' && width < k_maxFractionWidth; --k)
        ++width;
    formatFraction(x, marks == 1 ? 10 : marks == 3 ? 1000 : 100, width > 0 ? width : 1, text);
}

// ---------------------------------------------------------------------------
// Sections

// The number of one section with its prefix and suffix; sets *colour.
void formatSection(const char16_t* code, double x, Text* text, std::uint32_t* colour)
{
    Text prefix, suffix;
    Text* side = &prefix;
    bool percent = false, inPicture = false;
    const std::size_t end = sectionEnd(code);
    for (std::size_t i = 0; i < end; ++i) {
        const char16_t c = code[i];
        if (side == &prefix && (c == u'#' || c == u'0')) {
            inPicture = true;
            side = &suffix;
        }
        if (inPicture) {
            if (c == u'#' || c == u'0' || c == u' ' || c == u'.' || c == u',')
                continue;
            inPicture = false;
        }
        if (c == u'"') {
            for (++i; i < end && code[i] != u'"'; ++i)
                side->add(code[i], k_affixSize);
        } else if (c == u'$' || c == u'-' || c == u'(' || c == u')' || c == u'%') {
            side->add(c, k_affixSize);
            if (c == u'%')
                percent = true;
        } else if (c == u'[') {
            std::size_t k = i + 1;
            if (k < end && code[k] == u'$') {
                for (++k; k < end && code[k] != u'-' && code[k] != u']'; ++k)
                    side->add(code[k], k_affixSize);
            }
            while (k < end && code[k] != u']')
                ++k;
            i = k;
        } else if (c == u'\\') {
            if (i + 1 < end)
                side->add(code[++i], k_affixSize);
        } else if (c == u'_') {
            ++i;
        }
    }
    int d = countDecimals(code);
    if (d > 30 || d < 0)
        d = 30;
    if (percent)
        x *= 100;
    const double magnitude = std::fabs(x);
    int integerDigits = 0;
    if (x > 0)
        integerDigits = int(std::trunc(std::fabs(std::log10(x)))) + 1;
    char number[k_printSize];
    if (integerDigits >= 15 || d < 16) {
        printDouble(number, sizeof number, 'f', d, magnitude);
    } else {
        char probe[k_printSize];
        printDouble(probe, sizeof probe, 'f', 15, magnitude);
        std::size_t n = std::strlen(probe);
        while (n > 0 && probe[n - 1] == '0')
            --n;
        const char* point = std::strchr(probe, '.');
        const int s = point != nullptr && std::size_t(point - probe) < n ? int(n - std::size_t(point - probe) - 1) : 0;
        int precision = s + integerDigits < 16 ? s : 15 - integerDigits;
        if (precision < 1)
            precision = 1;
        printDouble(number, sizeof number, 'f', precision, magnitude);
        const std::size_t length = std::strlen(number);
        const std::size_t zeros = std::min<std::size_t>(d > precision ? std::size_t(d - precision) : 0,
                                                        sizeof number - 1 - length);
        std::memset(number + length, '0', zeros);
        number[length + zeros] = 0;
    }
    Text digits;
    digits.addAscii(number);
    groupThousands(code, &digits);
    const bool negative = -x > k_eps;
    if ((negative ? 1 : 0) + prefix.length + digits.length + suffix.length < k_printSize) {
        if (negative)
            text->add(u'-');
        text->add(prefix);
        text->add(digits);
        text->add(suffix);
    }
    *colour = hasColour(code) ? 1 : 0;
}

// A zero: the third section's quoted texts, else the zero with the first
// section's decimals.
void formatZero(const char16_t* code, double x, Text* text, std::uint32_t* colour)
{
    const std::size_t end = codeLength(code);
    const long first = findUnit(code, end, u';');
    const long second = first >= 0 ? findUnit(code, end, u';', std::size_t(first) + 1) : -1;
    if (second < 0 || std::size_t(second) + 1 >= end) {
        formatSection(code, x, text, colour);
        return;
    }
    Text quoted, other;
    bool percent = false;
    const std::size_t sectionStop = [&] {
        long k = findUnit(code, end, u';', std::size_t(second) + 1);
        return k >= 0 ? std::size_t(k) : end;
    }();
    for (std::size_t i = std::size_t(second) + 1; i < sectionStop; ++i) {
        if (code[i] == u'"') {
            Text* into = quoted.length == 0 ? &quoted : &other;
            if (into == &other)
                other.length = 0;
            for (++i; i < sectionStop && code[i] != u'"'; ++i)
                into->add(code[i], k_affixSize);
        } else if (code[i] == u'%') {
            other.length = 0;
            other.add(u'%');
            percent = true;
        }
    }
    if (quoted.length > 0 && quoted.length + 1 + other.length < k_printSize) {
        text->add(quoted);
        text->add(u' ');
        text->add(other);
    } else {
        print(text, "%0.*f", countDecimals(code), percent ? x * 100 : x);
    }
}

// ---------------------------------------------------------------------------
// Conditional sections and digit pictures

// Whether the section that x takes is written empty: the first for a
// positive x, the second (when there is one) for a negative x, the third
// (when there is one) for a zero. ";;;" hides every number, "0;;" the
// negative ones and the zeros; a section of empty quotes is empty as well. Quoted, escaped and bracketed ";" do not
// part sections. A code of one section is never empty here.
bool takesEmptySection(const char16_t* code, double x)
{
    std::size_t start[4] = {0, 0, 0, 0};
    std::size_t stop[4] = {0, 0, 0, 0};
    int count = 1;
    std::size_t i = 0;
    for (; code[i] != 0; ++i) {
        const char16_t c = code[i];
        if (c == u'"' || c == u'[') {
            const char16_t close = c == u'"' ? u'"' : u']';
            while (code[i + 1] != 0 && code[i + 1] != close)
                ++i;
            if (code[i + 1] != 0)
                ++i;
        } else if ((c == u'\\' || c == u'_' || c == u'*') && code[i + 1] != 0) {
            ++i;
        } else if (c == u';') {
            if (count <= 4)
                stop[count - 1] = i;
            if (count < 4)
                start[count] = i + 1;
            ++count;
        }
    }
    if (count <= 4)
        stop[count - 1] = i;
    if (count < 2)
        return false;
    const int section = x > k_eps ? 0 : -x > k_eps ? 1 : count >= 3 ? 2 : 0;
    // Empty quotes alone ("" as some writers put it) are empty too.
    for (std::size_t k = start[section]; k < stop[section]; ++k)
        if (code[k] != u'"')
            return false;
    return true;
}

bool needsConditional(const char16_t* code)
{
    const std::size_t end = codeLength(code);
    if (end == 5 && find(code, end, "00000") == 0)
        return true;
    if (find(code, end, "##-#") >= 0 || find(code, end, "##\\-#") >= 0)
        return true;
    for (long open = findUnit(code, end, u'['); open >= 0; open = findUnit(code, end, u'[', std::size_t(open) + 1)) {
        std::size_t k = std::size_t(open) + 1;
        bool only = k < end && code[k] != u']';
        for (; k < end && code[k] != u']'; ++k) {
            const char16_t c = code[k];
            if (!((c >= u'0' && c <= u'9') || c == u':' || c == u';' || c == u'<' || c == u'=' || c == u'>'))
                only = false;
        }
        if (only && k < end)
            return true;
    }
    return false;
}

// Writes digits into a picture (up to its first ";"), right to left.
void applyPicture(const char16_t* section, const char* digits, Text* text)
{
    const std::size_t end = sectionEnd(section);
    char16_t separator = 0;
    bool grouping = false;
    if (find(section, end, "#-##") >= 0) {
        separator = u'-';
        grouping = true;
    } else if (find(section, end, "# ##") >= 0) {
        separator = u' ';
        grouping = true;
    } else if (find(section, end, "#,##") >= 0) {
        separator = u',';
        grouping = true;
    } else if (find(section, end, "###") < 0 && find(section, end, "00") < 0) {
        text->addAscii(digits);
        return;
    }
    Text out;  // backwards
    long next = long(std::strlen(digits)) - 1;
    int written = 0;
    bool parenthesis = false;
    auto putDigit = [&](char16_t c) {
        if (grouping && written > 0 && written % 3 == 0)
            out.add(separator, 98);
        out.add(c, 98);
        ++written;
    };
    for (std::size_t i = end; i > 0; --i) {
        const char16_t c = section[i - 1];
        const char16_t before = i >= 2 ? section[i - 2] : 0;
        if (c == u'"') {
            while (i > 1 && section[i - 2] != u'"')
                --i;
            if (i > 1)
                --i;
        } else if (c == u']') {
            while (i > 1 && section[i - 2] != u'[')
                --i;
            if (i > 1)
                --i;
        } else if (c == u'#') {
            if (next >= 0)
                putDigit(char16_t(digits[next--]));
        } else if (c == u'0') {
            putDigit(next >= 0 ? char16_t(digits[next--]) : u'0');
        } else if (c == u'_' || c == u'@' || c == u'\\' || c == u'*' || c == u',' || c == u'.') {
        } else if (c == u'-') {
            if (before != u'_' && before != u'*')
                out.add(c, 98);
        } else if (c == u' ') {
            if (!grouping)
                out.add(c, 98);
        } else if (c == u'(' || c == u')') {
            out.add(c, 98);
            grouping = !grouping;
            parenthesis = !parenthesis;
        } else {
            out.add(c, 98);
        }
    }
    while (next >= 0)
        putDigit(char16_t(digits[next--]));
    if (parenthesis)
        out.add(u'(', 98);
    for (std::size_t i = out.length; i > 0; --i)
        text->add(out.unit[i - 1]);
}

void formatConditional(const char16_t* code, double x, Text* text)
{
    char digits[k_printSize];
    printDouble(digits, sizeof digits, 'f', 0, x);
    const std::size_t end = codeLength(code);
    std::size_t position = 0;
    for (;;) {
        const long open = findUnit(code, end, u'[', position);
        if (open < 0)
            break;
        std::size_t k = std::size_t(open) + 1;
        char op[k_affixSize + 1];
        std::size_t opLength = 0;
        for (; k < end && code[k] != u']' && !(code[k] >= u'0' && code[k] <= u'9'); ++k)
            if (opLength < k_affixSize)
                op[opLength++] = char(code[k]);
        double number = 0;
        for (std::size_t n = 0; k < end && code[k] >= u'0' && code[k] <= u'9'; ++k, ++n)
            if (n < 98)
                number = number * 10 + (code[k] - u'0');
        const long close = findUnit(code, end, u']', k);
        if (close < 0)
            break;
        const double difference = x - number;
        bool holdsHere = false;
        for (std::size_t i = 0; i < opLength; ++i)
            if ((op[i] == '<' && difference < k_eps) || (op[i] == '=' && std::fabs(difference) < k_eps) ||
                (op[i] == '>' && difference > k_eps))
                holdsHere = true;
        if (holdsHere) {
            applyPicture(code + close + 1, digits, text);
            return;
        }
        const long semicolon = findUnit(code, end, u';', std::size_t(close) + 1);
        if (semicolon < 0)
            break;
        position = std::size_t(semicolon) + 1;
        if (findUnit(code, end, u']', position) < 0) {
            if (position < end) {
                applyPicture(code + position, digits, text);
                return;
            }
            break;
        }
    }
    applyPicture(code, digits, text);
}

// ---------------------------------------------------------------------------
// Dates

const char* const k_monthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const k_monthLong[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

struct WeekdayRow {
    int longNames;
    std::uint32_t locale;
    const char16_t* names[7];
};

const WeekdayRow k_weekdays[8] = {
    {0, 0x409, {u"Su", u"Mo", u"Tu", u"Wd", u"Th", u"Fr", u"Sa"}},
    {1, 0x409, {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"}},
    {0, 0x411, {u"\u65E5", u"\u6708", u"\u706B", u"\u6C34", u"\u6728", u"\u91D1", u"\u571F"}},
    {1, 0x411,
     {u"\u65E5\u66DC\u65E5", u"\u6708\u66DC\u65E5", u"\u706B\u66DC\u65E5", u"\u6C34\u66DC\u65E5",
      u"\u6728\u66DC\u65E5", u"\u91D1\u66DC\u65E5", u"\u571F\u66DC\u65E5"}},
    {0, 0x804, {u"\u65E5", u"\u4E00", u"\u4E8C", u"\u4E09", u"\u56DB", u"\u4E94", u"\u516D"}},
    {1, 0x804,
     {u"\u661F\u671F\u65E5", u"\u661F\u671F\u4E00", u"\u661F\u671F\u4E8C", u"\u661F\u671F\u4E09",
      u"\u661F\u671F\u56DB", u"\u661F\u671F\u4E94", u"\u661F\u671F\u516D"}},
    {0, 0x404, {u"\u65E5", u"\u4E00", u"\u4E8C", u"\u4E09", u"\u56DB", u"\u4E94", u"\u516D"}},
    {1, 0x404,
     {u"\u661F\u671F\u65E5", u"\u661F\u671F\u4E00", u"\u661F\u671F\u4E8C", u"\u661F\u671F\u4E09",
      u"\u661F\u671F\u56DB", u"\u661F\u671F\u4E94", u"\u661F\u671F\u516D"}},
};

const char16_t* weekdayName(std::uint32_t locale, int longName, int weekday)
{
    for (const WeekdayRow& row : k_weekdays)
        if (row.locale == locale && row.longNames == longName)
            return row.names[weekday];
    return k_weekdays[0].names[weekday];
}

struct Era {
    std::int32_t year, month, day;  // first day
    std::int32_t offset;            // era year = year - offset
    const char16_t* name;
    char16_t initial;
};

const Era k_eras[5] = {
    {2019, 5, 1, 2018, u"\u4EE4\u548C", u'R'}, {1989, 1, 8, 1988, u"\u5E73\u6210", u'H'},
    {1926, 12, 25, 1925, u"\u662D\u548C", u'S'}, {1912, 7, 30, 1911, u"\u5927\u6B63", u'T'},
    {1868, 1, 1, 1867, u"\u660E\u6CBB", u'M'},
};

// Days from 1 March of year 0 of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

void civilFromDays(std::int64_t z, std::int32_t* year, std::int32_t* month, std::int32_t* day)
{
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = std::int32_t(yoe + era * 400 + (m <= 2));
    *month = std::int32_t(m);
    *day = std::int32_t(d);
}

}  // namespace

void DateSerial_split(double serial, std::uint32_t flags, DateParts* out)
{
    *out = DateParts{};
    if (!(serial == serial))
        serial = 0;
    if (serial > 2147483647.0)
        serial = 2147483647.0;
    if (serial < -2147483647.0)
        serial = -2147483647.0;
    double whole = std::floor(serial);
    std::int64_t seconds = std::int64_t((serial - whole) * 86400 + 0.5);
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += 1;
    }
    std::int64_t day = std::int64_t(whole);
    if ((flags & SheetFormat_date1904) != 0)
        day += 1462;
    out->hour = std::int32_t(seconds / 3600);
    out->minute = std::int32_t(seconds / 60 % 60);
    out->second = std::int32_t(seconds % 60);
    // The spreadsheet calendar counts 29 February 1900 as day 60; days before
    // it run one behind the real calendar, day 0 being 31 December 1899.
    static const std::int64_t k_dayZero = daysFromCivil(1899, 12, 31);
    std::int32_t year, month, dayOfMonth;
    if (day == 60) {
        year = 1900;
        month = 2;
        dayOfMonth = 29;
    } else {
        civilFromDays(k_dayZero + day - (day > 60 ? 1 : 0), &year, &month, &dayOfMonth);
    }
    out->year = year;
    out->month = month - 1;
    out->day = dayOfMonth;
    out->weekday = std::int32_t(((day + 6) % 7 + 7) % 7);
}

int DateSerial_japaneseEra(const DateParts* date, std::int32_t* eraYear)
{
    const std::int32_t key = date->year * 10000 + (date->month + 1) * 100 + date->day;
    for (int i = 0; i < 5; ++i)
        if (key >= k_eras[i].year * 10000 + k_eras[i].month * 100 + k_eras[i].day) {
            *eraYear = date->year - k_eras[i].offset;
            return i + 1;
        }
    *eraYear = date->year;
    return 0;
}

ErrorNumber SheetFormat_formatDate(std::uint16_t index, double serial, std::uint32_t flags, SheetString* out,
                                   EngineContext*, const char* locale)
{
    if (locale == nullptr)
        locale = "en-us";
    DateParts p;
    DateSerial_split(serial, flags, &p);
    const int M = p.month + 1;
    const int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    const char* half = p.hour < 12 ? "AM" : "PM";
    const bool japanese = isLocale(locale, "ja-jp");
    Text text;
    switch (index) {
    case 14:
        if (japanese)
            print(&text, "%04d/%d/%d", p.year, M, p.day);
        else
            print(&text, "%02d/%02d/%04d", p.day, M, p.year);
        break;
    case 15: print(&text, "%d-%s-%02d", p.day, k_monthShort[p.month], p.year); break;
    case 16: print(&text, "%d-%s", p.day, k_monthShort[p.month]); break;
    case 17: print(&text, "%s-%02d", k_monthShort[p.month], ((p.year % 100) + 100) % 100); break;
    case 18: print(&text, "%d:%02d %s", h12, p.minute, half); break;
    case 19: print(&text, "%d:%02d:%02d %s", h12, p.minute, p.second, half); break;
    case 20: print(&text, "%d:%02d", p.hour, p.minute); break;
    case 21: print(&text, "%d:%02d:%02d", p.hour, p.minute, p.second); break;
    case 22:
        if (japanese)
            print(&text, "%04d/%02d/%02d %d:%02d", p.year, M, p.day, p.hour, p.minute);
        else
            print(&text, "%02d/%02d/%02d %d:%02d", p.day, M, ((p.year % 100) + 100) % 100, p.hour, p.minute);
        break;
    case 30: print(&text, "%02d/%02d/%02d", M, p.day, ((p.year % 100) + 100) % 100); break;
    case 31: case 57: case 58:
        printInt(&text, p.year, 0);
        text.add(u'\u5E74');
        printInt(&text, M, 0);
        text.add(u'\u6708');
        printInt(&text, p.day, 0);
        text.add(u'\u65E5');
        break;
    case 32: case 33:
        printInt(&text, p.hour, 2);
        text.add(u'\u6642');
        printInt(&text, p.minute, 2);
        text.add(u'\u5206');
        if (index == 33) {
            printInt(&text, p.second, 2);
            text.add(u'\u79D2');
        }
        break;
    case 45: case 47: print(&text, "%02d:%02d", p.minute, p.second); break;
    case 46:
        if (p.hour == 0)
            print(&text, "%02d:%02d", p.minute, p.second);
        else
            print(&text, "%d:%02d:%02d", p.hour, p.minute, p.second);
        break;
    case 55:
        printInt(&text, p.year, 0);
        text.add(u'\u5E74');
        printInt(&text, M, 0);
        text.add(u'\u6708');
        break;
    case 56:
        printInt(&text, M, 0);
        text.add(u'\u6708');
        printInt(&text, p.day, 0);
        text.add(u'\u65E5');
        break;
    default: print(&text, "%d/%d/%02d %d:%02d", M, p.day, p.year, p.hour, p.minute); break;
    }
    return finish(text, out, locale);
}

bool SheetFormat_isDateCode(const char16_t* code)
{
    if (code == nullptr)
        return false;
    // One pass for the marks "hh", "HH", "dd", "mm", "MM", "yy", "ge", "d/",
    // "m/" and "aaa", and for the month and day signs together: every number
    // cell asks, so the code is not searched once per mark.
    bool month = false, day = false;
    for (std::size_t i = 0; code[i] != 0; ++i) {
        const char16_t c = code[i];
        const char16_t next = code[i + 1];
        if ((c == next && (c == u'h' || c == u'H' || c == u'd' || c == u'm' || c == u'M' || c == u'y')) ||
            (c == u'g' && next == u'e') || ((c == u'd' || c == u'm') && next == u'/') ||
            (c == u'a' && next == u'a' && code[i + 2] == u'a'))
            return true;
        month = month || c == u'\u6708';
        day = day || c == u'\u65E5';
    }
    return month && day;
}

namespace {

// The locale id of a code's leading tag "[$...-id]", or 0.
std::uint32_t leadingLocale(const char16_t* code)
{
    if (code[0] != u'[' || code[1] != u'$')
        return 0;
    std::size_t i = 2;
    while (code[i] != 0 && code[i] != u'-' && code[i] != u']')
        ++i;
    if (code[i] != u'-')
        return 0;
    std::uint32_t id = 0;
    for (++i; code[i] != 0 && code[i] != u']'; ++i) {
        const char16_t c = code[i];
        const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                   : -1;
        if (digit < 0 || id > 0xFFFFFF)
            return 0;
        id = id * 16 + std::uint32_t(digit);
    }
    return id;
}

bool tokenIs(const char16_t* token, std::size_t n, const char* name)
{
    if (std::strlen(name) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (token[i] != char16_t(std::uint8_t(name[i])))
            return false;
    return true;
}

ErrorNumber formatDateCode(const char16_t* code, double serial, std::uint32_t flags, SheetString* out,
                           const char* locale)
{
    Text result;
    if (code == nullptr)
        return finish(result, out, locale);
    DateParts p;
    DateSerial_split(serial, flags, &p);
    const bool japanese = isLocale(locale, "ja-jp");
    std::uint32_t localeId = leadingLocale(code);
    static const char16_t k_japaneseDate[] = u"yyyy\"\u5E74\"m\"\u6708\"d\"\u65E5\";@";
    if (localeId == 0xF800 && japanese)
        code = k_japaneseDate;
    const bool always24 = localeId == 0xF400 && japanese;
    const bool twelve = !always24 && holds(code, "AM/PM");
    const int hour = twelve ? (p.hour % 12 == 0 ? 12 : p.hour % 12) : p.hour;
    std::uint32_t weekdayLocale = japanese ? 0x411 : isLocale(locale, "zh-tw") ? 0x404
                                  : isLocale(locale, "zh-cn")                   ? 0x804
                                                                                : 0x409;
    const std::size_t end = codeLength(code);
    bool afterColonOrQuote = false;
    for (std::size_t i = 0; i < end;) {
        const char16_t* token = code + i;
        std::size_t n = 1;
        if (token[0] == u'A') {
            while (i + n < end && token[n] != u';' && token[n] != u' ')
                ++n;
        } else if (token[0] == u'[') {
            while (i + n < end && token[n] != u']')
                ++n;
        } else if (token[0] == u'g') {
            while (i + n < end && (token[n] == u'g' || token[n] == u'e'))
                ++n;
        } else {
            while (n < k_dateSize && i + n < end && token[n] == token[0])
                ++n;
        }
        i += n;
        Text piece;
        bool quoteOrColon = false;
        if (tokenIs(token, n, "ggge") || tokenIs(token, n, "ge")) {
            std::int32_t eraYear = 0;
            const int era = DateSerial_japaneseEra(&p, &eraYear);
            if (era > 0) {
                if (n == 4)
                    for (const char16_t* c = k_eras[era - 1].name; *c != 0; ++c)
                        piece.add(*c);
                else
                    piece.add(k_eras[era - 1].initial);
            }
            printInt(&piece, eraYear, 0);
        } else if (tokenIs(token, n, "aaa") || tokenIs(token, n, "aaaa")) {
            for (const char16_t* c = weekdayName(weekdayLocale, n == 4, p.weekday); *c != 0; ++c)
                piece.add(*c);
        } else if (tokenIs(token, n, "yy")) {
            printInt(&piece, ((p.year % 100) + 100) % 100, 2);
        } else if (tokenIs(token, n, "yyyy")) {
            printInt(&piece, p.year, 4);
        } else if (tokenIs(token, n, "mmm")) {
            piece.addAscii(k_monthShort[p.month]);
        } else if (tokenIs(token, n, "mmmm")) {
            piece.addAscii(k_monthLong[p.month]);
        } else if (tokenIs(token, n, "mmmmm")) {
            piece.add(char16_t(std::uint8_t(k_monthShort[p.month][0])));
        } else if (tokenIs(token, n, "m")) {
            printInt(&piece, p.month + 1, 0);
        } else if (tokenIs(token, n, "dddd") || tokenIs(token, n, "ddd")) {
            for (const char16_t* c = weekdayName(0x409, n == 4, p.weekday); *c != 0; ++c)
                piece.add(*c);
        } else if (tokenIs(token, n, "dd")) {
            printInt(&piece, p.day, 2);
        } else if (tokenIs(token, n, "d")) {
            printInt(&piece, p.day, 0);
        } else if (tokenIs(token, n, "hh") || tokenIs(token, n, "HH")) {
            printInt(&piece, hour, 2);
        } else if (tokenIs(token, n, "h")) {
            printInt(&piece, hour, 0);
        } else if (tokenIs(token, n, "mm") || tokenIs(token, n, "MM")) {
            printInt(&piece, afterColonOrQuote ? p.minute : p.month + 1, 2);
        } else if (tokenIs(token, n, "ss")) {
            printInt(&piece, p.second, 2);
        } else if (tokenIs(token, n, "AM/PM")) {
            if (!always24)
                piece.addAscii(p.hour < 12 ? "AM" : "PM");
        } else if (tokenIs(token, n, "\\") || tokenIs(token, n, ";") || tokenIs(token, n, "@") ||
                   tokenIs(token, n, "]")) {
        } else if (tokenIs(token, n, "\"")) {
            quoteOrColon = true;
        } else if (tokenIs(token, n, ":")) {
            piece.add(u':');
            quoteOrColon = true;
        } else if (token[0] == u'[') {
            const std::uint32_t id = leadingLocale(token);
            if (id != 0)
                weekdayLocale = localeId = id;
        } else {
            for (std::size_t k = 0; k < n; ++k)
                piece.add(token[k]);
        }
        afterColonOrQuote = quoteOrColon;
        if (result.length + piece.length <= k_dateSize)
            result.add(piece);
    }
    return finish(result, out, locale);
}

// Booleans, integers, General numbers, texts and strings as they are.
ErrorNumber formatPlain(std::uint32_t kind, const void* value, SheetString* out, std::uint16_t width,
                        const char* locale)
{
    Text text;
    switch (kind) {
    case SheetValue_boolean: text.addAscii(*static_cast<const std::uint32_t*>(value) != 0 ? "TRUE" : "FALSE"); break;
    case SheetValue_integer: printInt(&text, *static_cast<const std::int32_t*>(value), 0); break;
    case SheetValue_number: formatGeneral(*static_cast<const double*>(value), width / 256u, &text); break;
    case SheetValue_text: text.addAscii(*static_cast<const char* const*>(value)); break;
    case SheetValue_string: {
        *out = *static_cast<const SheetString*>(value);
        out->colour = 0;
        fixCharacters(out->text, locale);
        return Err_none;
    }
    case SheetValue_array: text.addAscii("array type"); break;
    default: text.addAscii("unsupport"); break;
    }
    return finish(text, out, locale);
}

}  // namespace

ErrorNumber SheetFormat_formatCustom(const char16_t* code, double x, std::uint32_t flags, SheetString* out,
                                     EngineContext*, std::uint16_t width, const char* locale)
{
    if (locale == nullptr)
        locale = "en-us";
    if (code == nullptr) {
        Text text;
        formatGeneral(x, width / 256u, &text);
        return finish(text, out, locale);
    }
    Text text;
    std::uint32_t colour = 0;
    // A condition picks its section by its own test; otherwise an empty
    // section shows nothing for its numbers.
    if (!needsConditional(code) && takesEmptySection(code, x))
        return finish(text, out, locale);
    if (holds(code, "E+0")) {
        printNumber(&text, 'E', countDecimals(code), x);
    } else if (needsConditional(code)) {
        formatConditional(code, x, &text);
    } else if (holds(code, "?/") && holds(code, "#")) {
        formatFractionCode(code, x, &text);
    } else if (!SheetFormat_isDateCode(code)) {
        const std::size_t end = codeLength(code);
        if (findUnit(code, end, u'0') < 0 && findUnit(code, end, u'#') < 0) {
            formatGeneral(x, width / 256u, &text);
        } else if (x > k_eps) {
            formatSection(code, x, &text, &colour);
        } else if (-x > k_eps) {
            const long semicolon = findUnit(code, end, u';');
            if (semicolon >= 0)
                formatSection(code + semicolon + 1, std::fabs(x), &text, &colour);
            else
                formatSection(code, x, &text, &colour);
        } else {
            formatZero(code, x, &text, &colour);
        }
    } else {
        return formatDateCode(code, x, flags, out, locale);
    }
    const ErrorNumber error = finish(text, out, locale);
    if (error == Err_none)
        out->colour = colour;
    return error;
}

ErrorNumber SheetFormat_formatValue(std::uint16_t index, const char16_t* code, std::uint32_t kind, const void* value,
                                    std::uint32_t flags, SheetString* out, EngineContext* ctx, std::uint16_t width,
                                    const char* locale)
{
    if (out == nullptr || value == nullptr)
        return Err_nullArgument;
    out->text = nullptr;
    out->runCount = 0;
    out->runs = nullptr;
    out->colour = 0;
    if (locale == nullptr)
        locale = "en-us";
    if (kind == SheetValue_none)
        return Err_none;
    if (kind != SheetValue_integer && kind != SheetValue_number)
        return formatPlain(kind, value, out, width, locale);
    const double x = kind == SheetValue_integer ? double(*static_cast<const std::int32_t*>(value))
                                                : *static_cast<const double*>(value);
    Text text;
    if ((flags & SheetFormat_showZeros) == 0 && std::fabs(x) < k_eps) {
        text.add(u' ');
        return finish(text, out, locale);
    }
    const bool japanese = isLocale(locale, "ja-jp");
    auto custom = [&]() -> ErrorNumber {
        if (code != nullptr)
            return SheetFormat_formatCustom(code, x, flags, out, ctx, width, locale);
        return formatPlain(kind, value, out, width, locale);
    };
    if (index >= 59)
        return custom();
    // Indices 23 to 36 and 50 to 58 are built-in only in East Asian
    // versions; a workbook written elsewhere reuses them for formats of its
    // own, so a code its FORMAT record gives wins over the table's dates.
    if (code != nullptr && ((index >= 23 && index <= 36) || index >= 50))
        return custom();
    switch (index) {
    case 0: case 49: return formatPlain(kind, value, out, width, locale);
    case 1: printNumber(&text, 'f', 0, x); break;
    case 2: printNumber(&text, 'f', 2, roundTo(x, 100)); break;
    case 3: case 37:
        printNumber(&text, 'f', 0, x);
        groupThousands(code, &text);
        break;
    case 4:
        printNumber(&text, 'f', 2, x);
        groupThousands(code, &text);
        break;
    case 5: case 6: case 7: case 8: case 41: case 42: case 43: case 44: return custom();
    case 9: printNumber(&text, 'f', 0, x * 100, "%"); break;
    case 10: printNumber(&text, 'f', 2, roundTo(x * 100, 100), "%"); break;
    case 11: printNumber(&text, 'E', 2, roundTo(x, 100)); break;
    case 12: formatFraction(x, 10, 1, &text); break;   // "# ?/?"
    case 13: formatFraction(x, 100, 2, &text); break;  // "# ??/??"
    case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 21: case 22:
    case 30: case 31: case 32: case 33: case 45: case 46: case 47: case 55: case 56: case 57: case 58:
        return SheetFormat_formatDate(index, x, flags, out, ctx, locale);
    case 38: {
        printNumber(&text, 'f', 0, x);
        groupThousands(code, &text);
        const ErrorNumber error = finish(text, out, locale);
        if (error == Err_none && x < 0)
            out->colour = 1;
        return error;
    }
    case 39:
        return SheetFormat_formatCustom(japanese ? u"#,##0.00;-#,##0.00" : u"#,##0.00_);(#,##0.00)", x, flags, out,
                                        ctx, width, locale);
    case 40:
        return SheetFormat_formatCustom(japanese ? u"#,##0.00;[Red]-#,##0.00" : u"#,##0.00_);[Red](#,##0.00)", x,
                                        flags, out, ctx, width, locale);
    case 48: {
        char probe[k_printSize];
        printDouble(probe, sizeof probe, 'f', 0, x);
        const int n = int(std::strlen(probe));
        if (n == 0) {
            printNumber(&text, 'E', 1, x);
        } else {
            const int k = n % 3 != 0 ? n / 3 : n / 3 - 1;
            printNumber(&text, 'f', 1, x / std::pow(1000.0, k), "E+");
            printInt(&text, 3 * k, 0);
        }
        groupThousands(code, &text);
        break;
    }
    default: return custom();
    }
    return finish(text, out, locale);
}
