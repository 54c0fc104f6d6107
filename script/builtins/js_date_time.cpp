// Date arithmetic: time values, the calendar, and local time.
#include "script/builtins/js_date.h"

#include "script/engine/runtime.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Converts between time values, doubles of milliseconds from 1 January 1970 UTC, and calendar
// fields, and between UTC and local time. Reading goes from JsDate_yearFromTime to the day in the
// year and on to month and date; building goes the other way through JsDate_makeDay and
// JsDate_makeDate. Local time adds the zone shift held in the runtime's date tables to the
// daylight-saving shift asked of the time base. The zone shift counts as 0 until
// JsDate_buildTables has filled the slot.
const double kFirstDayOfMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

// Years with the same length that begin on the same week day, inside the
// span in which the platform answers daylight-saving questions.
const std::int32_t kEquivalentYears[2][7] = {
    {1978, 1973, 1974, 1975, 1981, 1971, 1977},
    {1984, 1996, 1980, 1992, 1976, 1988, 1972},
};

// The first instant (1 January 2038 00:00 UTC) whose daylight saving is
// asked in an equivalent year.
constexpr double kLastDirectInstant = 2.1459168e12;

// A double as a 64-bit integer, truncated and saturated.
std::int64_t clampToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // Casting a double outside the integer's range is undefined in C++, so the bounds, just inside
    // 63 bits, are tested first.
    if (d >= 9.2e18)
        return INT64_C(9200000000000000000);
    if (d <= -9.2e18)
        return -INT64_C(9200000000000000000);
    return static_cast<std::int64_t>(d);
}

// fmod that lands in [0, divisor).
double positiveRemainder(double x, double divisor)
{
    // std::fmod keeps the sign of x, so -1 by 7 gives -1, which is lifted to 6. This makes the
    // clock and week-day fields right before 1970.
    double r = std::fmod(x, divisor);
    if (r < 0)
        r += divisor;
    return r;
}

}  // namespace

// Truncates toward zero, saturates at both ends and turns NaN into 0, so callers always get a
// defined integer.
std::int32_t JsDate_clampToInt32(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(d);
}

double JsDate_day(double t)
{
    // Floor rather than truncation, so that one millisecond before 1970 falls on day -1, not day
    // 0.
    return std::floor(t / JsDate_msPerDay);
}

double JsDate_timeWithinDay(double t)
{
    return positiveRemainder(t, JsDate_msPerDay);
}

// Day number of 1 January of year y: 365 per year plus the leap days passed since 1970. For 2000
// this is 10950 + 7 - 0 + 0 = 10957.
double JsDate_dayFromYear(double y)
{
    return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
           std::floor((y - 1601) / 400);
}

int JsDate_daysInYear(std::int32_t y)
{
    if (y % 4 != 0)
        return 365;
    if (y % 100 != 0)
        return 366;
    if (y % 400 == 0)
        return 366;
    return 365;
}

// Estimates the year from the mean Gregorian length and then corrects by at most one. Day 365
// gives 365 / 365.2425, floored to 0, so the guess is 1970; that year ends at or before t, and the
// answer is 1971.
std::int32_t JsDate_yearFromTime(double t)
{
    // Kept one inside the 32-bit range, so that the year after stays in it.
    double guess = std::floor(t / (JsDate_msPerDay * 365.2425)) + 1970;
    // Written as a negated comparison so that NaN is caught too and never reaches the cast.
    if (!(guess > -2147483647.0))
        guess = -2147483647.0;
    if (guess > 2147483646.0)
        guess = 2147483646.0;
    auto y = static_cast<std::int32_t>(guess);
    double start = JsDate_dayFromYear(y) * JsDate_msPerDay;
    if (start > t)
        return y - 1;
    if (start + JsDate_msPerDay * JsDate_daysInYear(y) <= t)
        return y + 1;
    return y;
}

std::int32_t JsDate_dayWithinYear(double t)
{
    return JsDate_clampToInt32(JsDate_day(t) - JsDate_dayFromYear(JsDate_yearFromTime(t)));
}

std::int32_t JsDate_monthFromTime(double t)
{
    // The day counts from 0. Day 59 is 29 February in a leap year, being below 60, but 1 March in
    // other years.
    std::int32_t d = JsDate_dayWithinYear(t);
    std::int32_t leap = JsDate_daysInYear(JsDate_yearFromTime(t)) == 366 ? 1 : 0;
    if (d < 31)
        return 0;
    if (d < 59 + leap)
        return 1;
    if (d < 90 + leap)
        return 2;
    if (d < 120 + leap)
        return 3;
    if (d < 151 + leap)
        return 4;
    if (d < 181 + leap)
        return 5;
    if (d < 212 + leap)
        return 6;
    if (d < 243 + leap)
        return 7;
    if (d < 273 + leap)
        return 8;
    if (d < 304 + leap)
        return 9;
    if (d < 334 + leap)
        return 10;
    return 11;
}

std::int32_t JsDate_dateFromTime(double t)
{
    std::int32_t d = JsDate_dayWithinYear(t);
    std::int32_t leap = JsDate_daysInYear(JsDate_yearFromTime(t)) == 366 ? 1 : 0;
    // Each case takes off one less than the month's first day, so dates start at 1: day 59 of a
    // common year is 59 - 58 = 1 March.
    switch (JsDate_monthFromTime(t)) {
    case 0: return d + 1;
    case 1: return d - 30;
    case 2: return d - (58 + leap);
    case 3: return d - (89 + leap);
    case 4: return d - (119 + leap);
    case 5: return d - (150 + leap);
    case 6: return d - (180 + leap);
    case 7: return d - (211 + leap);
    case 8: return d - (242 + leap);
    case 9: return d - (272 + leap);
    case 10: return d - (303 + leap);
    default: return d - (333 + leap);
    }
}

std::int32_t JsDate_weekDay(double t)
{
    // Day 0 was a Thursday, hence the 4 with Sunday as 0.
    return JsDate_clampToInt32(positiveRemainder(JsDate_day(t) + 4, 7));
}

std::int32_t JsDate_hourFromTime(double t)
{
    // The floor comes before the remainder, so -1 ms is hour -1 and then 23, the last hour of the
    // day before.
    return JsDate_clampToInt32(positiveRemainder(std::floor(t / JsDate_msPerHour), 24));
}

std::int32_t JsDate_minFromTime(double t)
{
    return JsDate_clampToInt32(positiveRemainder(std::floor(t / JsDate_msPerMinute), 60));
}

std::int32_t JsDate_secFromTime(double t)
{
    return JsDate_clampToInt32(positiveRemainder(std::floor(t / JsDate_msPerSecond), 60));
}

std::int32_t JsDate_msFromTime(double t)
{
    return JsDate_clampToInt32(positiveRemainder(t, JsDate_msPerSecond));
}

// Month counts from 0 and date from 1, and neither has to be in range: month 14 becomes month 2 of
// the next year, month -1 December of the year before, and date 0 the last day of the previous
// month.
double JsDate_makeDay(double year, double month, double date)
{
    double y = year + std::floor(month / 12);
    double m = positiveRemainder(month, 12);
    int leap = JsDate_daysInYear(JsDate_clampToInt32(y)) == 366 ? 1 : 0;
    // A remainder that rounds up to 12 (a tiny negative month) or a NaN
    // stays inside the table.
    std::int32_t index = JsDate_clampToInt32(m);
    if (index < 0 || index > 11)
        index = index < 0 ? 0 : 11;
    return std::floor(JsDate_dayFromYear(y) * JsDate_msPerDay / JsDate_msPerDay) + kFirstDayOfMonth[leap][index] +
           date - 1;
}

double JsDate_makeDate(double year, double month, double date, double hours, double minutes, double seconds,
                       double ms)
{
    return JsDate_makeDay(year, month, date) * JsDate_msPerDay + ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
}

// Picks a year by leap state and the week day of 1 January. 2040 is a leap year that starts on a
// Sunday, so 1984 stands in for it.
std::int32_t JsDate_equivalentYear(std::int32_t year)
{
    auto w = JsDate_clampToInt32(positiveRemainder(JsDate_dayFromYear(year) + 4, 7));
    int leap = JsDate_daysInYear(year) == 366 ? 1 : 0;
    return kEquivalentYears[leap][w];
}

double JsDate_timeClip(double t)
{
    if (!std::isfinite(t) || std::fabs(t) > JsDate_maxTime)
        return std::numeric_limits<double>::quiet_NaN();
    // Adding 0.0 turns a negative zero, as from truncating -0.5, into plain zero.
    return std::trunc(t) + 0.0;
}

// Takes a UTC time and returns the daylight-saving shift in milliseconds, or NaN for a time that
// is not finite.
double JsDate_dstAdjust(double t)
{
    if (!std::isfinite(t))
        return std::numeric_limits<double>::quiet_NaN();
    if (t < 0 || t > kLastDirectInstant) {
        std::int32_t year = JsDate_equivalentYear(JsDate_yearFromTime(t));
        // Keeps month, date and time of day and swaps only the year, so 15 July 2040 is asked as
        // 15 July 1984.
        t = JsDate_makeDay(year, JsDate_monthFromTime(t), JsDate_dateFromTime(t)) * JsDate_msPerDay +
            JsDate_timeWithinDay(t);
    }
    // The time base clamps the instant it is asked about; a t still far out
    // (fields of a year beyond every calendar) is bounded first so that the
    // microseconds fit in 64 bits.
    if (t > 1e15)
        t = 1e15;
    else if (t < -1e15)
        t = -1e15;
    // The bound of 1e15 makes at most 1e18 microseconds, which fits; the saturated value of
    // clampToInt64 would not survive this product.
    std::int64_t micros = clampToInt64(t) * 1000;
    return static_cast<double>(JsTime_dstOffset(micros) / 1000);
}

double JsDate_localTzAdjust(JsContext* cx)
{
    // Without a context, runtime or table block the shift is 0, and local time then differs from
    // UTC only by daylight saving.
    ModuleTables* tables = cx != nullptr && cx->runtime != nullptr ? cx->runtime->moduleTables : nullptr;
    if (tables == nullptr || tables->slots[ModuleSlot_date] == nullptr)
        return 0;
    return static_cast<JsDateTables*>(tables->slots[ModuleSlot_date])->localTzAdjust;
}

double JsDate_localTime(JsContext* cx, double t)
{
    return t + std::fmod(JsDate_localTzAdjust(cx) + JsDate_dstAdjust(t), JsDate_msPerDay);
}

double JsDate_localToUtc(JsContext* cx, double t)
{
    double adjust = JsDate_localTzAdjust(cx);
    // Daylight saving is asked about a UTC instant, so the zone shift is taken off t first to get
    // close to it.
    return t - std::fmod(adjust + JsDate_dstAdjust(t - adjust), JsDate_msPerDay);
}

// On a failed allocation the slot is left untouched and false is returned. The block belongs to
// the tables until JsDate_freeTables.
bool JsDate_buildTables(ModuleTables* tables, ModuleBlockAlloc alloc)
{
    auto* block = static_cast<JsDateTables*>(alloc(sizeof(JsDateTables)));
    if (block == nullptr)
        return false;
    tables->slots[ModuleSlot_date] = block;
    return true;
}

void JsDate_freeTables(ModuleTables* tables, ModuleBlockFree free)
{
    free(tables->slots[ModuleSlot_date]);
    // Clearing the slot lets JsDate_localTzAdjust fall back to 0 instead of reading the freed
    // block.
    tables->slots[ModuleSlot_date] = nullptr;
}
