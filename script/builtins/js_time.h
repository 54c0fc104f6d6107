// The time base of the Date class and Math.random: the wall clock in
// microseconds, the local zone's standard offset and daylight-saving offset,
// a break-down into local standard time, and strftime-style formatting.
// Every call asks the platform again, so a changed zone shows at once.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsRuntime;

// A broken-down time in local standard time (JsTime_explodeLocalStandard).
struct JsTimeParts {
    std::int32_t microseconds;
    std::int8_t second;
    std::int8_t minute;
    std::int8_t hour;
    std::int8_t dayOfMonth;   // 1-31
    std::int8_t month;        // 0-11
    std::int8_t weekday;      // 0 Sunday
    std::int16_t year;
    std::int16_t dayOfYear;   // 1 for January 1
    std::int8_t daylightSaving;
};

// The broken-down time the Date class formats (JsTime_formatTime).
struct JsExplodedTime {
    std::uint32_t microseconds;
    std::uint8_t seconds;
    std::uint8_t minutes;
    std::uint8_t hours;
    std::uint8_t dayOfMonth;  // 1-31
    std::uint8_t month;       // 0-11
    std::uint8_t weekday;     // 0 Sunday
    std::int16_t year;
    std::int16_t dayOfYear;   // 0-365
    std::uint8_t daylightSaving;
};

constexpr std::int64_t JsTime_microsPerSecond = 1000000;
constexpr std::int64_t JsTime_secondsPerDay = 86400;
// Seconds beyond which the daylight-saving question is asked at this instant
// (31 December 2037 08:00 UTC, inside every platform's 32-bit range).
constexpr std::int64_t JsTime_dstClampSeconds = 2145859200;
// Microseconds from the start of year 0 (counted as a common year) to 1970.
constexpr std::int64_t JsTime_yearZeroToEpochMicros = 62167132800000000;

// The clock: microseconds since 1970-01-01 00:00 UTC. Each runtime has its
// own (JsRuntime::timeClock); tests install theirs.
using JsTimeClock = std::int64_t (*)();
// Installs clock on rt (null restores the platform's); returns the previous
// one (null when the platform's was in use).
JsTimeClock JsTime_setClock(JsRuntime* rt, JsTimeClock clock);

// Microseconds since 1970-01-01 00:00 UTC by rt's clock (the platform's for
// a null rt or clock); the platform clock gives whole seconds, so its value
// is a multiple of 1000000.
std::int64_t JsTime_now(const JsRuntime* rt);
// Greenwich time minus local standard time in seconds (-3600 one hour east):
// the local time 1970-01-02 00:00:00 without daylight saving, minus 86400.
std::int32_t JsTime_localGmtDifference();
inline std::int32_t JsTime_localOffset()
{
    return JsTime_localGmtDifference();
}
// t + the microseconds from year 0 to 1970 - the zone difference.
std::int64_t JsTime_localYearZeroOffset(std::int32_t t);
// The local standard time of seconds since 1970 (daylightSaving untouched).
void JsTime_explodeLocalStandard(std::int64_t seconds, JsTimeParts* parts);
// The daylight-saving offset in microseconds at an instant given in
// microseconds since 1970, asked at the instant clamped to 86400 s ..
// 2145859200 s; 0 to just under a day.
std::int64_t JsTime_dstOffset(std::int64_t time);
// strftime of the exploded time into buffer in the user's LC_TIME: the
// characters written without the NUL, 0 when the text did not fit. The long
// forms "%#c" and "%#x" are the device's "%A, %B %d, %Y %H:%M:%S" and
// "%A, %B %d, %Y".
std::size_t JsTime_formatTime(char* buffer, std::size_t size, const char* format, const JsExplodedTime* time);
