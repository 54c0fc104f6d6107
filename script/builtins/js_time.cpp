// The time base over the platform's clock, local-time conversions and
// strftime.
#include "script/builtins/js_time.h"

#include "platform/heap.h"
#include "platform/pal_time.h"
#include "script/engine/runtime.h"

#include <cstring>

namespace {

// Turns the platform's clock, zone and strftime into what the Date class asks for. Local standard
// time comes from counting years up from a common year 0, after the zone difference of
// JsTime_localGmtDifference has been taken off. Daylight saving is the gap between that count and
// the platform's own local time for the same instant. Formatting writes the two long forms out in
// full before strftime sees them. The one piece of state is the runtime's clock pointer.
constexpr std::int64_t kCommonYearSeconds = 31536000;
constexpr std::int64_t kLeapYearSeconds = 31622400;
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Year 0 counts as common, in step with JsTime_yearZeroToEpochMicros, which is 719527 days of
// 86400 s.
bool isLeap(std::int64_t year)
{
    return year != 0 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
}

constexpr char kLongDateTime[] = "%A, %B %d, %Y %H:%M:%S";
constexpr char kLongDate[] = "%A, %B %d, %Y";

// The length of format with every "%#c" and "%#x" written in full; 0 when
// it has neither.
std::size_t expandedLength(const char* format, bool* expands)
{
    std::size_t length = 0;
    *expands = false;
    for (const char* p = format; *p != 0; ++p) {
        // "%%" is taken as a pair, so the "#c" in "%%#c" stays plain text. expand has to scan by
        // the same rules, or its output would not fit the length counted here.
        if (p[0] == '%' && p[1] == '%') {
            length += 2;
            ++p;
        } else if (p[0] == '%' && p[1] == '#' && (p[2] == 'c' || p[2] == 'x')) {
            // sizeof - 1 leaves out the NUL: "%#c" counts 22 characters and "%#x" 13, so "x%#c"
            // gives 23.
            length += p[2] == 'c' ? sizeof kLongDateTime - 1 : sizeof kLongDate - 1;
            *expands = true;
            p += 2;
        } else {
            ++length;
        }
    }
    return length;
}

// out must have room for expandedLength's result plus the NUL.
void expand(const char* format, char* out)
{
    for (const char* p = format; *p != 0; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            *out++ = *p++;
            *out++ = *p;
        } else if (p[0] == '%' && p[1] == '#' && (p[2] == 'c' || p[2] == 'x')) {
            const char* full = p[2] == 'c' ? kLongDateTime : kLongDate;
            std::size_t n = std::strlen(full);
            std::memcpy(out, full, n);
            out += n;
            p += 2;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
}

}  // namespace

JsTimeClock JsTime_setClock(JsRuntime* rt, JsTimeClock clock)
{
    JsTimeClock previous = rt->timeClock;
    rt->timeClock = clock;
    return previous;
}

std::int64_t JsTime_now(const JsRuntime* rt)
{
    if (rt != nullptr && rt->timeClock != nullptr)
        return rt->timeClock();
    return PalTime_nowSeconds() * JsTime_microsPerSecond;
}

std::int32_t JsTime_localGmtDifference()
{
    PalTm tm{};
    // PalTm counts years from 1900. Day 2 keeps the result positive east of Greenwich: one hour
    // east, this local midnight is 82800 s, and 82800 - 86400 gives -3600.
    tm.year = 70;
    tm.dayOfMonth = 2;
    tm.isDst = 0;
    std::int64_t seconds = JsTime_secondsPerDay;
    if (!PalTime_mktimeLocal(&tm, &seconds))
        return 0;
    return static_cast<std::int32_t>(seconds - JsTime_secondsPerDay);
}

std::int64_t JsTime_localYearZeroOffset(std::int32_t t)
{
    return static_cast<std::int64_t>(t) + JsTime_yearZeroToEpochMicros -
           static_cast<std::int64_t>(JsTime_localGmtDifference()) * JsTime_microsPerSecond;
}

void JsTime_explodeLocalStandard(std::int64_t seconds, JsTimeParts* parts)
{
    // From here s counts seconds since local midnight at the start of year 0.
    std::int64_t s = seconds + JsTime_localYearZeroOffset(0) / JsTime_microsPerSecond;
    std::int64_t year = 0;
    std::int64_t days = 0;
    bool leap = false;
    // Takes off whole years until s lies inside one; days gathers the days of the years passed.
    while (s >= (leap ? kLeapYearSeconds : kCommonYearSeconds)) {
        s -= kCommonYearSeconds;
        days += 365;
        if (isLeap(year)) {
            s -= JsTime_secondsPerDay;
            days += 1;
        }
        year += 1;
        leap = isLeap(year);
    }
    std::int64_t d = s / JsTime_secondsPerDay;
    std::int64_t beforeMonth = 0;
    int month = 0;
    // December has no test, so month stops at 11 and d is left as the day of the month from 0.
    for (; month < 11; ++month) {
        std::int64_t length = kMonthDays[month] + (month == 1 && leap ? 1 : 0);
        if (d < length)
            break;
        d -= length;
        days += length;
        beforeMonth += length;
    }
    std::int64_t secondOfDay = s - (s / JsTime_secondsPerDay) * JsTime_secondsPerDay;
    parts->dayOfMonth = static_cast<std::int8_t>(d + 1);
    days += d + 1;
    // days now counts January 1 of year 0 as 1. For 1970-01-01 it is 719528, and (719528 + 6) % 7
    // is 4, a Thursday.
    parts->weekday = static_cast<std::int8_t>((days + 6) % 7);
    parts->dayOfYear = static_cast<std::int16_t>(beforeMonth + d + 1);
    parts->month = static_cast<std::int8_t>(month);
    parts->year = static_cast<std::int16_t>(year);
    parts->hour = static_cast<std::int8_t>(secondOfDay / 3600);
    parts->minute = static_cast<std::int8_t>(secondOfDay % 3600 / 60);
    parts->second = static_cast<std::int8_t>(secondOfDay % 60);
    parts->microseconds = 0;
}

std::int64_t JsTime_dstOffset(std::int64_t time)
{
    std::int64_t t = time / JsTime_microsPerSecond;
    if (t > JsTime_dstClampSeconds)
        t = JsTime_dstClampSeconds;
    else if (t < 0)
        t = JsTime_secondsPerDay;
    JsTimeParts standard{};
    JsTime_explodeLocalStandard(t, &standard);
    PalTm local{};
    if (!PalTime_localTime(t, &local))
        return 0;
    std::int64_t diff = (local.hour - standard.hour) * 3600 + (local.minute - standard.minute) * 60;
    // Only hours and minutes are compared, so a shift past midnight comes out negative: standard
    // 23:30 against local 00:30 is -82800, and a day more makes it 3600.
    if (diff < 0)
        diff += JsTime_secondsPerDay;
    return diff * JsTime_microsPerSecond;
}

std::size_t JsTime_formatTime(char* buffer, std::size_t size, const char* format, const JsExplodedTime* time)
{
    PalTm tm{};
    tm.second = time->seconds;
    tm.minute = time->minutes;
    tm.hour = time->hours;
    tm.dayOfMonth = time->dayOfMonth;
    tm.month = time->month;
    tm.year = time->year - 1900;
    tm.weekday = time->weekday;
    tm.dayOfYear = time->dayOfYear;
    tm.isDst = time->daylightSaving;
    bool expands = false;
    std::size_t length = expandedLength(format, &expands);
    if (!expands)
        return PalTime_strftime(buffer, size, format, &tm);
    // A failed allocation returns 0, the same answer as text that did not fit.
    auto* full = static_cast<char*>(Heap_alloc(length + 1));
    if (full == nullptr)
        return 0;
    expand(format, full);
    std::size_t written = PalTime_strftime(buffer, size, full, &tm);
    Heap_free(full);
    return written;
}
