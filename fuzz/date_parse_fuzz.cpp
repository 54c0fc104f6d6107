// Fuzz target: the date-text parser over UTF-16 text (bytes widened, with
// units above 0x7F now and then), and the promise that a date it reads in
// the years 100 to 9999 prints as a fixed text that reads back to the same
// time value.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "script/builtins/js_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text;
    for (std::size_t k = 0; k < size; ++k) {
        std::uint8_t b = data[k];
        text.push_back(b >= 0xF8 ? static_cast<char16_t>(0x00E0 + (b & 7) * 0x111) : static_cast<char16_t>(b));
    }
    // Without a context the parser takes the zone as Greenwich's standard
    // time, with the device's daylight saving.
    double t = 0;
    bool ok = JsDate_parseChars(nullptr, text.data(), text.size(), &t);
    FUZZ_CHECK(ok || t == 0);
    if (!ok)
        return 0;
    double clipped = JsDate_timeClip(t);
    char buffer[100];
    for (DateFormatSpec form : {DateFormat_full, DateFormat_date, DateFormat_time}) {
        std::size_t n = JsDate_formatText(nullptr, clipped, form, buffer, sizeof buffer);
        FUZZ_CHECK(n < sizeof buffer && std::strlen(buffer) == n);
    }
    if (std::isnan(clipped))
        return 0;
    std::int32_t year = JsDate_yearFromTime(JsDate_localTime(nullptr, clipped));
    if (year < 100 || year > 9999)
        return 0;
    std::size_t n = JsDate_formatText(nullptr, clipped, DateFormat_full, buffer, sizeof buffer);
    std::u16string again(buffer, buffer + n);
    double back = 0;
    FUZZ_CHECK(JsDate_parseChars(nullptr, again.data(), again.size(), &back));
    FUZZ_CHECK(back == clipped);
    return 0;
}
