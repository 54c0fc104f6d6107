// The forgiving date-text parser: numbers, separators and English words in
// any order, each number filed into the first field its neighbours allow.
#include "script/builtins/js_date.h"

#include "script/engine/js_char_info.h"
#include "script/engine/js_string.h"

#include <cstdint>

namespace {

// Reads a date text in one pass, without a grammar, and turns it into a UTC time value.
// JsDate_parseChars files numbers into year, month, day and time fields, where -1 means not seen
// yet, and remembers the last separator in mark to judge the next number. Words are looked up in
// the keyword table through JsDate_keywordMatches, and their action code sets a month, a zone or
// the half of the day. Only after the loop are day, month and year sorted out by size, and the
// reading is then shifted by the zone found or treated as local time.
struct Keyword {
    // Ten bytes hold the longest words, "wednesday" and "september", with their NUL, which the
    // matcher relies on to stop.
    char word[10];
    // Zero marks a word that is accepted and ignored, 2 to 13 a month (its number plus one), a
    // negative value am or pm, and 10000 upwards a zone.
    std::int32_t action;
};

constexpr std::int32_t kActionAm = -1;
constexpr std::int32_t kActionPm = -2;
// Zones are stored as this base plus minutes to add to reach UTC, which keeps them clear of the
// month codes: "est" is 10300, so 300 minutes are added.
constexpr std::int32_t kZoneBase = 10000;

// Searched from the last entry, so that a beginning shared by several words
// takes the later one ("ma" is May, "ju" July).
const Keyword kKeywords[] = {
    {"am", kActionAm},        {"pm", kActionPm},
    {"monday", 0},            {"tuesday", 0},      {"wednesday", 0}, {"thursday", 0},
    {"friday", 0},            {"saturday", 0},     {"sunday", 0},
    {"january", 2},           {"february", 3},     {"march", 4},     {"april", 5},
    {"may", 6},               {"june", 7},         {"july", 8},      {"august", 9},
    {"september", 10},        {"october", 11},     {"november", 12}, {"december", 13},
    {"gmt", 10000},           {"ut", 10000},       {"utc", 10000},
    {"est", 10300},           {"edt", 10240},      {"cst", 10360},   {"cdt", 10300},
    {"mst", 10420},           {"mdt", 10360},      {"pst", 10480},   {"pdt", 10420},
};
constexpr int kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];
static_assert(kKeywordCount == 32);

// Digit runs saturate here: the value of a longer run is of no use, and
// every later sum stays inside 64 bits.
constexpr std::int64_t kNumberCap = 2147483647;

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

// Compares count characters, so a text shorter than the keyword matches as its beginning ("sept"
// for "september"). A longer text meets the keyword's NUL and fails, which also stops the read
// there. A count of 0 matches anything.
bool JsDate_keywordMatches(const char* keyword, std::size_t keywordStart, const char16_t* text,
                           std::size_t textStart, std::size_t count, bool ignoreCase)
{
    for (std::size_t i = 0; i < count; ++i) {
        char16_t k = static_cast<unsigned char>(keyword[keywordStart + i]);
        char16_t c = text[textStart + i];
        if (k == 0 || c == 0)
            return false;
        if (ignoreCase) {
            k = JsChar_toLower(k);
            c = JsChar_toLower(c);
        }
        if (k != c)
            return false;
    }
    return true;
}

// Returns false on the first thing it cannot place, with *time left at 0. The limit bounds the
// text, so no terminator is needed. The result is not passed through JsDate_timeClip here.
bool JsDate_parseChars(JsContext* cx, const char16_t* s, std::size_t limit, double* time)
{
    *time = 0;
    std::int64_t year = -1;
    std::int64_t month = -1;
    std::int64_t day = -1;
    std::int64_t hour = -1;
    std::int64_t minute = -1;
    std::int64_t second = -1;
    double zone = -1;
    char16_t mark = 0;
    bool signOffset = false;
    bool monthName = false;

    std::size_t i = 0;
    while (i < limit) {
        char16_t c = s[i];
        ++i;
        if (c <= u' ' || c == u',' || c == u'-') {
            // A hyphen counts as a sign only directly before a digit; otherwise it is a mere
            // separator and leaves mark alone.
            if (c == u'-' && i < limit && isDigit(s[i]))
                mark = c;
        } else if (c == u'(') {
            // Bracketed text is a comment and may nest; one that is never closed swallows the rest
            // of the text.
            int depth = 1;
            while (i < limit) {
                c = s[i];
                ++i;
                if (c == u'(') {
                    ++depth;
                } else if (c == u')' && --depth <= 0) {
                    break;
                }
            }
        } else if (isDigit(c)) {
            std::int64_t n = c - u'0';
            while (i < limit && isDigit(s[i])) {
                n = n * 10 + (s[i] - u'0');
                if (n > kNumberCap)
                    n = kNumberCap;
                ++i;
            }
            bool atEnd = i >= limit;
            // At the end of the text this is the last digit itself, so the tests below check atEnd
            // before they trust it as a separator.
            char16_t follower = atEnd ? s[i - 1] : s[i];
            if (mark == u'+' || mark == u'-') {
                signOffset = true;
                // Below 24 the number means hours, otherwise hours and minutes run together: 5
                // gives 300, and 530 gives 30 + 5 * 60 = 330. A plus is negated because the zone
                // is later added to the reading to reach UTC.
                std::int64_t minutes = n < 24 ? n * 60 : n % 100 + n / 100 * 60;
                if (mark == u'+')
                    minutes = -minutes;
                // An offset may refine an unset zone or GMT, but not replace another one. This
                // also refuses "1-5-2000", where -5 becomes a zone of 300 and -2000 a second one.
                if (zone != 0 && zone != -1)
                    return false;
                zone = static_cast<double>(minutes);
            } else if (mark == u'/' && month >= 0 && day >= 0 && year < 0) {
                if (!(atEnd || follower <= u' ' || follower == u',' || follower == u'/'))
                    return false;
                year = n;
            } else if (!atEnd && follower == u':') {
                // A number before a colon is the hour, then the minute. The seconds have no colon
                // after them and are filed further down.
                if (hour < 0)
                    hour = n;
                else if (minute < 0)
                    minute = n;
                else
                    return false;
            } else if (!atEnd && follower == u'/') {
                if (month < 0)
                    month = n;
                else if (day < 0)
                    day = n;
                else
                    return false;
            } else if (!atEnd && !(follower <= u' ' || follower == u',' || follower == u'-' || follower == u'(')) {
                return false;
            } else if (signOffset && n < 60) {
                // Takes the minutes of an offset written with a colon, moving away from zero:
                // "+05:30" sets -300 and then -330. Numbers of 60 or more, such as a year after
                // the zone, go on to the date fields.
                if (zone < 0)
                    zone -= static_cast<double>(n);
                else
                    zone += static_cast<double>(n);
            } else if (hour >= 0 && minute < 0) {
                minute = n;
            } else if (mark == u':' && minute >= 0 && second < 0) {
                second = n;
            } else if (month < 0) {
                month = n;
            } else if (day < 0) {
                day = n;
            } else if (year < 0) {
                year = n;
            } else {
                return false;
            }
            mark = 0;
        } else if (c == u'/' || c == u':' || c == u'+') {
            mark = c;
        } else {
            std::size_t start = i - 1;
            while (i < limit && isAsciiLetter(s[i]))
                ++i;
            std::size_t length = i - start;
            // Single letters are refused, since they could begin several keywords.
            if (length <= 1)
                return false;
            int k = kKeywordCount - 1;
            for (; k >= 0; --k) {
                if (JsDate_keywordMatches(kKeywords[k].word, 0, s, start, length, true))
                    break;
            }
            if (k < 0)
                return false;
            std::int32_t action = kKeywords[k].action;
            if (action == kActionAm || action == kActionPm) {
                // Needs an hour already read, from 0 to 12. Then 12 am becomes 0, 12 pm stays 12,
                // and 1 pm becomes 13.
                if (hour < 0 || hour > 12)
                    return false;
                if (action == kActionAm) {
                    if (hour == 12)
                        hour = 0;
                } else if (hour != 12) {
                    hour += 12;
                }
            } else if (action >= 2 && action <= 13) {
                if (monthName)
                    return false;
                monthName = true;
                std::int64_t m = action - 1;
                // Numbers read before the month name were filed as if the month came first, so
                // they move up one field: in "25 Dec 1995" the 25 leaves month for day, and
                // December takes its place.
                if (month < 0) {
                    month = m;
                } else if (day < 0) {
                    day = month;
                    month = m;
                } else if (year < 0) {
                    year = month;
                    month = m;
                } else {
                    return false;
                }
            } else if (action > 13) {
                zone = action - kZoneBase;
            }
            mark = 0;
        }
    }

    if (year < 0 || month < 0 || day < 0)
        return false;
    if (monthName) {
        // With a named month, day and year are told apart by size, so exactly one must be below
        // 70. "Dec 25 1995" and "Dec 1995 25" both work; "Dec 25 20" is refused.
        if ((day < 70) == (year < 70))
            return false;
        if (day > year) {
            std::int64_t held = day;
            day = year;
            year = held;
        }
        if (year >= 70 && year < 100)
            year += 1900;
    } else if (month < 70) {
        // Month, day, year order: "1/2/20" means 1920, as two-digit years always fall in the
        // 1900s.
        if (year < 100)
            year += 1900;
    } else {
        if (day >= 70)
            return false;
        // A first number of 70 or more is a year, so the fields rotate: "1995/12/25" was filed as
        // month 1995, day 12, year 25 and becomes year 1995, month 12, day 25.
        std::int64_t held = year;
        year = month < 100 ? month + 1900 : month;
        month = day;
        day = held;
    }
    // JsDate_makeDate counts months from 0. No upper bound is checked on month or day; an excess
    // carries into the next year or month.
    month -= 1;
    if (second < 0)
        second = 0;
    if (minute < 0)
        minute = 0;
    if (hour < 0)
        hour = 0;
    double reading = JsDate_makeDate(static_cast<double>(year), static_cast<double>(month), static_cast<double>(day),
                                     static_cast<double>(hour), static_cast<double>(minute),
                                     static_cast<double>(second), 0);
    if (zone == -1)
        *time = JsDate_localToUtc(cx, reading);
    else
        *time = reading + zone * JsDate_msPerMinute;
    return true;
}

bool JsDate_parseString(JsContext* cx, JsString* string, double* time)
{
    *time = 0;
    // A dependent string keeps its characters elsewhere, so they are fetched by another call; the
    // length bounds the scan in both cases.
    const char16_t* chars = JsString_isDependent(string) ? JsString_getDependentChars(string) : JsString_chars(string);
    return JsDate_parseChars(cx, chars, JsString_length(string), time);
}
