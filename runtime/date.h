// Dates and times: the three HTTP date forms, the HTTP date text, UTC
// broken-down time to and from seconds since 1970, the short local date text
// and the English month and weekday names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

// Broken-down time.
struct DateTime {
    std::int32_t second;
    std::int32_t minute;
    std::int32_t hour;
    std::int32_t day;      // 1-31
    std::int32_t month;    // 0-11
    std::int32_t year;     // year - 1900
    std::int32_t weekday;  // 0 = Sunday
    std::int32_t yearDay;  // 0-365; filled only by DateUtil_fromTime
    std::int32_t daylight;
};

// Size of the buffers of HttpDate_format and DateUtil_formatLocal.
constexpr std::size_t HttpDate_bufferSize = 30;
constexpr std::size_t DateUtil_localBufferSize = 20;

// English names (static text); null outside 0-11 (months) or 0-6 (weekdays).
const char* DateUtil_monthName(int month);
const char* DateUtil_monthAbbrev(int month);
const char* DateUtil_weekdayName(int day);

// Value of the two decimal digits at text, or -1 when either is not a digit.
int DateUtil_parse2Digits(const char* text);

// Seconds since 1970-01-01 00:00:00 UTC of a UTC broken-down time (Gregorian
// calendar, 64-bit, no year limit). Months of 12 or more carry into the year;
// other fields are taken arithmetically; weekday and day of the year ignored.
// 17408 for a negative month or year, 16 for null arguments.
[[nodiscard]] ErrorNumber DateUtil_toTime(const DateTime* time, std::int64_t* seconds);
// UTC broken-down time of seconds since 1970 (weekday and day of the year
// filled, daylight 0). 17408 when the year does not fit the year field.
[[nodiscard]] ErrorNumber DateUtil_fromTime(std::int64_t seconds, DateTime* time);

// Reads an RFC 1123, RFC 850 or asctime date from length bytes of text. On
// success fills time and, when zone is not null, up to three characters of
// the zone name (empty for asctime) into zone[4]. 17408 when the text is not
// such a date or a field is out of range (day beyond its month, hour 24 and
// more, minute 60 and more, second 61 and more).
[[nodiscard]] ErrorNumber HttpDate_parse(const char* text, std::size_t length, DateTime* time, char* zone);

// Writes "Sun, 06 Nov 1994 08:49:37 GMT" into buffer (HttpDate_bufferSize
// bytes), always terminated; fields out of range print as Sunday, day 1,
// January, year 0, 00. Returns the length.
int HttpDate_format(const DateTime* time, char* buffer);

// Writes "MM/DD/YYYY hh:mm:ss", or "YYYY/MM/DD hh:mm:ss" when the locale is
// "ja-jp", into buffer (DateUtil_localBufferSize bytes), always terminated;
// fields out of range as for HttpDate_format (a bad month prints 1).
// Returns the length. ctx may be null.
int DateUtil_formatLocal(const DateTime* time, char* buffer, EngineContext* ctx);
