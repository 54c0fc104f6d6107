// Dates and times: HTTP date parsing and formatting, UTC time arithmetic in
// 64 bits, the short local date text and the English names.
#include "runtime/date.h"

#include <cstring>

#include "platform/lang.h"

namespace {

// Converts between text, DateTime and seconds since 1970 by pure calculation. HttpDate_parse and
// HttpDate_format share the name tables below, so a table index is also the value stored in
// DateTime for months and weekdays. DateUtil_toTime and DateUtil_fromTime both rest on
// daysFromCivil, whose day count must stay in step with the inverse written out in
// DateUtil_fromTime. Parsing rejects bad fields with an error, while the two formatters replace
// them, so their output length is constant.
constexpr const char* k_months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
constexpr const char* k_monthAbbrevs[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Sunday must stay first, because the index is the weekday number. The RFC 850 form matches the
// full names; the other forms and HttpDate_format use just the first three letters.
constexpr const char* k_weekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

constexpr std::int64_t k_secondsPerDay = 86400;

// A century year is leap only when divisible by 400: 2000 is, 1900 is not.
bool isLeap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month is 0-based and indexes the table unchecked, so callers must have ruled out -1 and
// anything above 11.
int daysInMonth(std::int64_t year, int month)
{
    static constexpr int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && isLeap(year) ? 29 : k_days[month];
}

// Days from 1970-01-01 to the first of the month (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, int month, std::int64_t day)
{
    // Shift the year to begin in March so that the leap day ends it.
    std::int64_t y = year - (month < 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are moved down first to get a floor. Year
    // -1 gives era -1 and yoe 399, which keeps yoe within 0-399.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t mp = (month + 10) % 12;  // March = 0
    // (153 * mp + 2) / 5 is the number of days before month mp in a year starting in March: 0 for
    // March, 31 for April, 337 for February.
    std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years hold 146097 days, and 719468 days separate 1 March of year 0 from
    // 1970-01-01. For 1970-01-01 itself, y is 1969, era 4, yoe 369, doy 306 and doe 135080, so
    // 584388 + 135080 - 719468 gives 0.
    return era * 146097 + doe - 719468;
}

// The match is case-sensitive and reads three bytes, so the caller must have checked the length.
int monthFromAbbrev(const char* text)
{
    for (int m = 0; m < 12; m++) {
        if (std::memcmp(text, k_monthAbbrevs[m], 3) == 0)
            return m;
    }
    return -1;
}

int weekdayFromAbbrev(const char* text)
{
    for (int d = 0; d < 7; d++) {
        if (std::memcmp(text, k_weekdays[d], 3) == 0)
            return d;
    }
    return -1;
}

// Joins two pairs, so "1994" becomes 19 * 100 + 94. A non-digit in either pair gives -1.
int parse4Digits(const char* text)
{
    int high = DateUtil_parse2Digits(text);
    int low = DateUtil_parse2Digits(text + 2);
    return (high < 0 || low < 0) ? -1 : high * 100 + low;
}

// Writes value as exactly `width` decimal digits.
char* putDigits(char* p, int value, int width)
{
    // Fills from the right, which yields leading zeros: 7 in width 2 becomes "07". Digits beyond
    // the width are dropped and a negative value would not produce digits, so callers limit the
    // value first. No terminator is written.
    for (int k = width - 1; k >= 0; k--) {
        p[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

char* putText(char* p, const char* text, std::size_t n)
{
    std::memcpy(p, text, n);
    return p + n;
}

// Substitutes rather than clamps: an hour of 25 with fallback 0 becomes 0, not 23.
int inRangeOr(int value, int lo, int hi, int otherwise)
{
    return (value >= lo && value <= hi) ? value : otherwise;
}

}  // namespace

const char* DateUtil_monthName(int month)
{
    return (month >= 0 && month < 12) ? k_months[month] : nullptr;
}

const char* DateUtil_monthAbbrev(int month)
{
    return (month >= 0 && month < 12) ? k_monthAbbrevs[month] : nullptr;
}

const char* DateUtil_weekdayName(int day)
{
    return (day >= 0 && day < 7) ? k_weekdays[day] : nullptr;
}

int DateUtil_parse2Digits(const char* text)
{
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
        return -1;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

ErrorNumber DateUtil_toTime(const DateTime* time, std::int64_t* seconds)
{
    if (seconds == nullptr)
        return Err_nullArgument;
    *seconds = 0;
    // The result has already been set to 0, so this and the next error return leave a defined
    // value behind.
    if (time == nullptr)
        return Err_nullArgument;
    // Division and remainder truncate toward zero, so month -1 would carry nothing into the year
    // and leave -1 as the month.
    if (time->month < 0 || time->year < 0)
        return Err_dateFormat;
    // Year 99 with month 14 gives 1900 + 99 + 1 = 2000 and month 2, March. Widening before the
    // addition prevents 32-bit overflow.
    std::int64_t year = 1900 + static_cast<std::int64_t>(time->year) + time->month / 12;
    int month = time->month % 12;
    // The day is added as a plain offset, so day 32 of January comes out as 1 February and day 0
    // as the last day of the previous month.
    std::int64_t days = daysFromCivil(year, month, 1) + (static_cast<std::int64_t>(time->day) - 1);
    *seconds = days * k_secondsPerDay + static_cast<std::int64_t>(time->hour) * 3600 +
               static_cast<std::int64_t>(time->minute) * 60 + time->second;
    return Err_none;
}

ErrorNumber DateUtil_fromTime(std::int64_t seconds, DateTime* time)
{
    if (time == nullptr)
        return Err_nullArgument;
    std::memset(time, 0, sizeof *time);
    // Beyond about 2^55 seconds the year leaves the 32-bit field.
    constexpr std::int64_t k_limit = std::int64_t{1} << 55;
    if (seconds > k_limit || seconds < -k_limit)
        return Err_dateFormat;
    std::int64_t days = seconds / k_secondsPerDay;
    std::int64_t rest = seconds % k_secondsPerDay;
    // Times before 1970 leave a negative remainder. For -1 second, days becomes -1 and rest 86399,
    // which is 23:59:59 on 31 December 1969.
    if (rest < 0) {
        rest += k_secondsPerDay;
        days--;
    }
    // Civil date from days (the inverse of daysFromCivil).
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    // The corrections remove leap days so that dividing by 365 gives the year of the era. On its
    // last day, doe 146096, the sum is 146096 - 100 + 4 - 1 = 145999, giving 399 rather than 400.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 2 : mp - 10;
    // January and February close the March-based year, so they belong to the next calendar year.
    std::int64_t year = yoe + era * 400 + (month < 2 ? 1 : 0);
    time->second = static_cast<std::int32_t>(rest % 60);
    time->minute = static_cast<std::int32_t>(rest / 60 % 60);
    time->hour = static_cast<std::int32_t>(rest / 3600);
    time->day = static_cast<std::int32_t>(day);
    time->month = static_cast<std::int32_t>(month);
    time->year = static_cast<std::int32_t>(year - 1900);
    std::int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
    // The remainder is negative for early dates: days -5 gives -1, which becomes 6, Saturday.
    time->weekday = static_cast<std::int32_t>(weekday < 0 ? weekday + 7 : weekday);
    time->yearDay = static_cast<std::int32_t>(days - daysFromCivil(year, 0, 1));
    return Err_none;
}

ErrorNumber HttpDate_parse(const char* text, std::size_t length, DateTime* time, char* zone)
{
    if (time == nullptr)
        return Err_nullArgument;
    std::memset(time, 0, sizeof *time);
    if (zone != nullptr)
        zone[0] = '\0';
    // 24 is the full length of the asctime form, so its fixed offsets and the test of text[3] stay
    // inside the text.
    if (text == nullptr || length < 24)
        return Err_dateFormat;

    int weekday = -1;
    int day;
    int month;
    int year;
    int hour;
    int minute;
    int second;
    const char* zoneText = nullptr;
    std::size_t zoneLength = 0;

    // The fourth character selects the form. Every full weekday name has at least six letters, so
    // a comma or space here means an abbreviated name.
    if (text[3] == ',' || text[3] == ' ') {
        weekday = weekdayFromAbbrev(text);
        if (weekday < 0)
            return Err_dateFormat;
        if (text[3] == ',') {
            // RFC 1123: "Sun, 06 Nov 1994 08:49:37 GMT"
            const char* t = text;
            // Checking length and separators first makes the fixed offsets below valid; 29 covers
            // a three-character zone.
            if (length < 29 || t[4] != ' ' || t[7] != ' ' || t[11] != ' ' || t[16] != ' ' || t[25] != ' ' ||
                t[19] != ':' || t[22] != ':')
                return Err_dateFormat;
            day = DateUtil_parse2Digits(t + 5);
            month = monthFromAbbrev(t + 8);
            year = parse4Digits(t + 12);
            hour = DateUtil_parse2Digits(t + 17);
            minute = DateUtil_parse2Digits(t + 20);
            second = DateUtil_parse2Digits(t + 23);
            zoneText = t + 26;
            zoneLength = length - 26;
        } else {
            // asctime: "Sun Nov  6 08:49:37 1994"
            const char* t = text;
            if (t[7] != ' ' || t[10] != ' ' || t[19] != ' ' || t[13] != ':' || t[16] != ':')
                return Err_dateFormat;
            month = monthFromAbbrev(t + 4);
            if (t[8] == ' ')
                day = (t[9] >= '0' && t[9] <= '9') ? t[9] - '0' : -1;
            else
                day = DateUtil_parse2Digits(t + 8);
            hour = DateUtil_parse2Digits(t + 11);
            minute = DateUtil_parse2Digits(t + 14);
            second = DateUtil_parse2Digits(t + 17);
            year = parse4Digits(t + 20);
        }
    } else {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
        std::size_t nameLength = 0;
        for (int d = 0; d < 7; d++) {
            std::size_t n = std::strlen(k_weekdays[d]);
            if (length >= n + 2 && std::memcmp(text, k_weekdays[d], n) == 0 && text[n] == ',' && text[n + 1] == ' ') {
                weekday = d;
                nameLength = n;
                break;
            }
        }
        if (weekday < 0)
            return Err_dateFormat;
        const char* t = text + nameLength + 2;
        std::size_t rest = length - nameLength - 2;
        // Offsets now count from after the name, comma and space; 22 covers the date, the time and
        // three zone characters.
        if (rest < 22 || t[2] != '-' || t[6] != '-' || t[9] != ' ' || t[12] != ':' || t[15] != ':' || t[18] != ' ')
            return Err_dateFormat;
        day = DateUtil_parse2Digits(t);
        month = monthFromAbbrev(t + 3);
        year = DateUtil_parse2Digits(t + 7);
        // Two-digit years 00-50 mean 2000-2050 and 51-99 mean 1951-1999. A failed parse keeps its
        // -1 for the check below.
        if (year >= 0)
            year += year < 51 ? 2000 : 1900;
        hour = DateUtil_parse2Digits(t + 10);
        minute = DateUtil_parse2Digits(t + 13);
        second = DateUtil_parse2Digits(t + 16);
        zoneText = t + 19;
        zoneLength = rest - 19;
    }

    // This must come before the range check, since daysInMonth would index its table with a month
    // of -1.
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0)
        return Err_dateFormat;
    // Second 60 is accepted for leap seconds. The weekday is not compared with the date.
    if (day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
        return Err_dateFormat;

    time->second = second;
    time->minute = minute;
    time->hour = hour;
    time->day = day;
    time->month = month;
    time->year = year - 1900;
    time->weekday = weekday;
    time->daylight = 0;
    if (zone != nullptr && zoneText != nullptr) {
        std::size_t n = 0;
        // Stops at a space, control or non-ASCII character, and after three characters, which
        // leaves room in zone[4] for the terminator.
        while (n < 3 && n < zoneLength && zoneText[n] > ' ' && zoneText[n] < 0x7F) {
            zone[n] = zoneText[n];
            n++;
        }
        zone[n] = '\0';
    }
    return Err_none;
}

int HttpDate_format(const DateTime* time, char* buffer)
{
    const int weekday = inRangeOr(time->weekday, 0, 6, 0);
    const int day = inRangeOr(time->day, 1, 31, 1);
    const int month = inRangeOr(time->month, 0, 11, 0);
    const std::int64_t fullYear = static_cast<std::int64_t>(time->year) + 1900;
    // Limiting the year to four digits keeps the text at 29 characters, which with the terminator
    // fills HttpDate_bufferSize exactly.
    const int year = (fullYear >= 0 && fullYear <= 9999) ? static_cast<int>(fullYear) : 0;
    char* p = buffer;
    p = putText(p, k_weekdays[weekday], 3);
    p = putText(p, ", ", 2);
    p = putDigits(p, day, 2);
    *p++ = ' ';
    p = putText(p, k_monthAbbrevs[month], 3);
    *p++ = ' ';
    p = putDigits(p, year, 4);
    *p++ = ' ';
    p = putDigits(p, inRangeOr(time->hour, 0, 23, 0), 2);
    *p++ = ':';
    p = putDigits(p, inRangeOr(time->minute, 0, 59, 0), 2);
    *p++ = ':';
    p = putDigits(p, inRangeOr(time->second, 0, 59, 0), 2);
    p = putText(p, " GMT", 4);
    *p = '\0';
    return static_cast<int>(p - buffer);
}

int DateUtil_formatLocal(const DateTime* time, char* buffer, EngineContext*)
{
    const int day = inRangeOr(time->day, 1, 31, 1);
    // The stored month is 0-based but prints 1-based, so 10 prints as 11.
    const int month = time->month >= 0 && time->month <= 11 ? time->month + 1 : 1;
    const std::int64_t fullYear = static_cast<std::int64_t>(time->year) + 1900;
    const int year = (fullYear >= 0 && fullYear <= 9999) ? static_cast<int>(fullYear) : 0;
    char* p = buffer;
    // The comparison is exact and case-sensitive. Both orders take the same ten characters, so the
    // time always starts at the same offset.
    if (std::strcmp(Pal_localeName(), "ja-jp") == 0) {
        p = putDigits(p, year, 4);
        *p++ = '/';
        p = putDigits(p, month, 2);
        *p++ = '/';
        p = putDigits(p, day, 2);
    } else {
        p = putDigits(p, month, 2);
        *p++ = '/';
        p = putDigits(p, day, 2);
        *p++ = '/';
        p = putDigits(p, year, 4);
    }
    *p++ = ' ';
    p = putDigits(p, inRangeOr(time->hour, 0, 23, 0), 2);
    *p++ = ':';
    p = putDigits(p, inRangeOr(time->minute, 0, 59, 0), 2);
    *p++ = ':';
    p = putDigits(p, inRangeOr(time->second, 0, 59, 0), 2);
    *p = '\0';
    return static_cast<int>(p - buffer);
}
