// HTML character references decoded in place in UTF-16 text.
#include "runtime/entities.h"

#include <cstring>

#include "runtime/entities_internal.h"

namespace {

constexpr char16_t k_replacement = 0xFFFD;
// Numeric values at or above this are all replaced alike; accumulating stops
// there so that long digit runs cannot overflow.
constexpr std::uint32_t k_numericCeiling = 0x110000;

bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
int hexValue(char16_t c)
{
    if (isDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

const char* nameOf(std::size_t i) { return Entity_namePool + Entity_table[i].nameOffset; }

// Compares an entity name with text; the end of text sorts before every
// character. With prefix set, a name that the text starts with counts as
// equal; *nameLength receives the name's length on equality.
int compareEntity(const char* name, const char16_t* text, std::size_t length, bool prefix, std::size_t* nameLength)
{
    std::size_t i = 0;
    for (; name[i] != 0; ++i) {
        if (i >= length)
            return 1;
        char16_t c = static_cast<unsigned char>(name[i]);
        if (c != text[i])
            return c < text[i] ? -1 : 1;
    }
    if (!prefix && i != length)
        return -1;
    *nameLength = i;
    return 0;
}

// Search by halves over the sorted table; -1 when nothing compares equal.
// In prefix mode the first equal entry met is taken, which need not be the
// longest matching name (the search may settle on "sup" for "sup2x").
int searchTable(const char16_t* text, std::size_t length, bool prefix, std::size_t* nameLength)
{
    int lo = 0;
    int hi = static_cast<int>(Entity_count) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = compareEntity(nameOf(static_cast<std::size_t>(mid)), text, length, prefix, nameLength);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// The units a recognised value is written as: one, or a surrogate pair.
std::size_t encodeValue(std::uint32_t value, char16_t out[2])
{
    if (value >= 127 && value <= 159)
        value = Entity_c1Map[value - 127];
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        value = k_replacement;
    if (value <= 0xFFFF) {
        out[0] = static_cast<char16_t>(value);
        return 1;
    }
    value -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (value >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    return 2;
}

// Parses a numeric reference at text[at] == '&', text[at + 1] == '#'.
// Returns the units it spans (0 when it is left as text) and the value.
std::size_t parseNumeric(const char16_t* text, std::size_t length, std::size_t at, std::uint32_t* value)
{
    std::size_t i = at + 2;
    std::uint32_t v = 0;
    if (i + 1 < length && (text[i] == u'x' || text[i] == u'X') && hexValue(text[i + 1]) >= 0) {
        for (++i; i < length && hexValue(text[i]) >= 0; ++i) {
            if (v < k_numericCeiling)
                v = v * 16 + static_cast<std::uint32_t>(hexValue(text[i]));
        }
    } else if (i < length && isDigit(text[i])) {
        for (; i < length && isDigit(text[i]); ++i) {
            if (v < k_numericCeiling)
                v = v * 10 + static_cast<std::uint32_t>(text[i] - u'0');
        }
    } else {
        return 0;
    }
    *value = v;
    if (i == length || text[i] == u' ')
        return i - at;
    if (text[i] == u';')
        return i + 1 - at;
    return 0;
}

}  // namespace

std::size_t Entity_tableSize() { return Entity_count; }

std::size_t Entity_legacyCount()
{
    std::size_t n = 0;
    for (const EntityRecord& e : Entity_table)
        n += e.legacy;
    return n;
}

std::uint32_t Entity_lookupExact(const char16_t* text, std::size_t length)
{
    std::size_t nameLength = 0;
    if (text == nullptr || length == 0)
        return 0;
    int i = searchTable(text, length, false, &nameLength);
    return i < 0 ? 0 : Entity_table[i].codePoint;
}

int Entity_lookupPrefix(const char16_t* text, std::size_t length, std::uint32_t* codePoint, std::size_t* nameLength)
{
    *codePoint = 0;
    *nameLength = 0;
    if (text == nullptr || length == 0)
        return 0;
    std::size_t n = 0;
    int i = searchTable(text, length, true, &n);
    if (i < 0 || !Entity_table[i].legacy)
        return 0;
    if (n < length && text[n] < 127 && isLetter(text[n]))
        return 0;
    *codePoint = Entity_table[i].codePoint;
    *nameLength = n;
    return 1;
}

void Entity_decodeInPlace(char16_t* text, std::size_t length, std::size_t* newLength)
{
    std::size_t read = 0;
    while (read < length && text[read] != u'&')
        ++read;
    std::size_t write = read;  // copying down only starts at the first '&'
    while (read < length) {
        char16_t c = text[read];
        if (c != u'&') {
            text[write++] = c;
            ++read;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t span = 0;  // units of the reference, 0 when it stays text
        if (read + 1 < length && text[read + 1] == u'#') {
            span = parseNumeric(text, length, read, &value);
        } else {
            std::size_t run = read + 1;
            while (run < length && text[run] < 127 && (isLetter(text[run]) || isDigit(text[run])))
                ++run;
            if (run < length && text[run] == u';' && run > read + 1) {
                value = Entity_lookupExact(text + read + 1, run - read - 1);
                if (value != 0)
                    span = run + 1 - read;
            }
            std::size_t nameLength = 0;
            if (span == 0 && Entity_lookupPrefix(text + read + 1, length - read - 1, &value, &nameLength) != 0)
                span = nameLength + 1;
        }
        if (span == 0) {
            text[write++] = c;
            ++read;
            continue;
        }
        char16_t units[2];
        std::size_t n = encodeValue(value, units);
        for (std::size_t k = 0; k < n; ++k)
            text[write++] = units[k];
        read += span;
    }
    *newLength = write;
}
