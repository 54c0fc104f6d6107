// Wall clock, local time and strftime over glibc.
#include "platform/pal_time.h"

#include <ctime>
#include <locale.h>

namespace {

void toTm(const PalTm& in, struct tm* out)
{
    *out = {};
    out->tm_sec = in.second;
    out->tm_min = in.minute;
    out->tm_hour = in.hour;
    out->tm_mday = in.dayOfMonth;
    out->tm_mon = in.month;
    out->tm_year = in.year;
    out->tm_wday = in.weekday;
    out->tm_yday = in.dayOfYear;
    out->tm_isdst = in.isDst;
}

void fromTm(const struct tm& in, PalTm* out)
{
    out->second = in.tm_sec;
    out->minute = in.tm_min;
    out->hour = in.tm_hour;
    out->dayOfMonth = in.tm_mday;
    out->month = in.tm_mon;
    out->year = in.tm_year;
    out->weekday = in.tm_wday;
    out->dayOfYear = in.tm_yday;
    out->isDst = in.tm_isdst;
}

// The user's LC_TIME as a locale object, made once: the environment's
// LC_ALL, LC_TIME or LANG, or "C" when none of them names an installed
// locale. The process locale stays untouched (other threads format numbers).
locale_t userTimeLocale()
{
    static locale_t locale = [] {
        locale_t made = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        if (made == static_cast<locale_t>(0))
            made = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
        return made;
    }();
    return locale;
}

}  // namespace

std::int64_t PalTime_nowSeconds()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

bool PalTime_mktimeLocal(PalTm* tm, std::int64_t* seconds)
{
    struct tm t;
    toTm(*tm, &t);
    // mktime reads TZ again on every call.
    time_t result = mktime(&t);
    if (result == static_cast<time_t>(-1) && !(t.tm_year == 69 && t.tm_mon == 11 && t.tm_mday == 31 &&
                                               t.tm_hour == 23 && t.tm_min == 59 && t.tm_sec == 59))
        return false;
    *seconds = result;
    return true;
}

bool PalTime_localTime(std::int64_t seconds, PalTm* tm)
{
    // localtime_r need not look at TZ again; tzset makes a changed zone
    // show on this call.
    tzset();
    time_t t = static_cast<time_t>(seconds);
    struct tm out;
    if (localtime_r(&t, &out) == nullptr)
        return false;
    fromTm(out, tm);
    return true;
}

std::size_t PalTime_strftime(char* buffer, std::size_t size, const char* format, const PalTm* tm)
{
    if (size == 0 || format == nullptr || format[0] == 0)
        return 0;
    struct tm t;
    toTm(*tm, &t);
    locale_t locale = userTimeLocale();
    if (locale == static_cast<locale_t>(0))
        return strftime(buffer, size, format, &t);
    return strftime_l(buffer, size, format, &t, locale);
}
