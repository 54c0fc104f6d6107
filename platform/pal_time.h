// Wall clock and local time zone of the device: the real-time clock in whole
// seconds, the C library's local-time conversions (zone rules from tzdata,
// read again whenever TZ changes) and strftime in the user's LC_TIME.
#pragma once

#include <cstddef>
#include <cstdint>

// A broken-down time as the C library's tm record has it: year counts from
// 1900, month 0-11, weekday 0 Sunday, dayOfYear 0-365, isDst > 0 while
// daylight saving is in effect.
struct PalTm {
    int second;
    int minute;
    int hour;
    int dayOfMonth;
    int month;
    int year;
    int weekday;
    int dayOfYear;
    int isDst;
};

// Seconds since 1970-01-01 00:00:00 UTC from the real-time clock.
std::int64_t PalTime_nowSeconds();
// The seconds since the epoch of a local time taken as standard time
// (isDst 0 is honoured as given); false when the library cannot say.
bool PalTime_mktimeLocal(PalTm* tm, std::int64_t* seconds);
// The local time (with daylight saving) of seconds since the epoch; false
// when the library cannot convert it.
bool PalTime_localTime(std::int64_t seconds, PalTm* tm);
// strftime of tm into buffer in the user's LC_TIME (the process locale is
// left alone). The characters written without the NUL, 0 when the text did
// not fit or the format is empty.
std::size_t PalTime_strftime(char* buffer, std::size_t size, const char* format, const PalTm* tm);
