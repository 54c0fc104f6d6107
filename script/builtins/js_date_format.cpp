// Date texts: the fixed English forms, the UTC form, the locale forms
// through the time base's formatter, and the source form.
#include "script/builtins/js_date.h"

#include "script/engine/class_api.h"
#include "script/engine/dtoa.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <cmath>
#include <cstring>

namespace {

// Turns a time value, a double counting milliseconds from 1 January 1970 UTC, into script strings.
// The fixed forms pass through fixedForm and JsDate_format to JsDate_formatText, which applies the
// local offset itself and writes into the caller's buffer. The locale forms meet in
// JsDate_toLocaleText, which hands a JsExplodedTime of local fields to JsTime_formatTime and falls
// back to the full fixed form when no text comes back. A NaN time reads "Invalid Date" in the
// fixed, UTC and locale forms, while JsDate_toSource prints whatever number the slot holds.
const char kWeekDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kInvalidDate[] = "Invalid Date";
// Every fixed, UTC and locale text is built in a buffer of this size.
constexpr std::size_t kTextBuffer = 100;

// Writes rval only once the string exists; on failure rval keeps its old value and the caller must
// return false.
bool setText(JsContext* cx, const char* text, std::size_t length, JsValue* rval)
{
    JsString* s = Js_newStringFromBytes(cx, text, length);
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

// Whether the formatter's "(%Z)" text may stand in the fixed forms.
bool usableZoneName(const char* text, std::size_t length)
{
    // Refuses a name that is empty, lacks the opening bracket, or is just "()", which a formatter
    // gives for a zone without a name.
    if (length == 0 || text[0] != '(' || (length > 1 && text[1] == ')'))
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        // Plain ASCII letters, digits, spaces and brackets pass, so "(Pacific Standard Time)" is
        // kept, while one accented letter or a sign as in "(UTC+1)" drops the whole name.
        bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '(' || c == ')';
        if (!fits)
            return false;
    }
    return true;
}

// Converts a printf result into the number of characters really in the buffer: an error counts as
// 0, and a cut text as size - 1, so 120 printed into 100 bytes gives 99. The size must be at least
// 1.
std::size_t textLength(int printed, std::size_t size)
{
    if (printed < 0)
        return 0;
    return static_cast<std::size_t>(printed) < size ? static_cast<std::size_t>(printed) : size - 1;
}

}  // namespace

// Splits t into calendar fields without shifting it, so the caller chooses UTC or local by what it
// passes in. The record's year has 16 bits; cycleYears decides how a year outside that range is
// made to fit, and the other fields still come from the real t.
void JsDate_explode(double t, JsExplodedTime* record, bool cycleYears)
{
    std::int32_t year = JsDate_yearFromTime(t);
    if (year < -32768 || year > 32767) {
        if (cycleYears) {
            // The Gregorian calendar repeats after 400 years, a whole number of weeks, so a
            // multiple such as 2800 keeps leap years and week days. Year 40000 becomes 800; -40000
            // leaves -800, which is lifted to 2000.
            std::int32_t cycled = year % 2800;
            if (cycled < 0)
                cycled += 2800;
            year = cycled;
        } else {
            year = year > 0 ? 32767 : -32768;
        }
    }
    record->microseconds = static_cast<std::uint32_t>(JsDate_msFromTime(t)) * 1000;
    record->seconds = static_cast<std::uint8_t>(JsDate_secFromTime(t));
    record->minutes = static_cast<std::uint8_t>(JsDate_minFromTime(t));
    record->hours = static_cast<std::uint8_t>(JsDate_hourFromTime(t));
    record->dayOfMonth = static_cast<std::uint8_t>(JsDate_dateFromTime(t));
    record->month = static_cast<std::uint8_t>(JsDate_monthFromTime(t));
    record->weekday = static_cast<std::uint8_t>(JsDate_weekDay(t));
    record->year = static_cast<std::int16_t>(year);
    record->dayOfYear = static_cast<std::int16_t>(JsDate_dayWithinYear(t));
    record->daylightSaving = JsDate_dstAdjust(t) != 0 ? 1 : 0;
}

// Returns the length without the NUL. The size must be at least 1, because the NaN branch cuts its
// text to size - 1 and then writes the terminator.
std::size_t JsDate_formatText(JsContext* cx, double t, DateFormatSpec form, char* buffer, std::size_t size)
{
    if (std::isnan(t)) {
        std::size_t n = sizeof kInvalidDate - 1 < size ? sizeof kInvalidDate - 1 : size - 1;
        std::memcpy(buffer, kInvalidDate, n);
        buffer[n] = 0;
        return n;
    }
    // The remainder keeps the sign of the sum and holds the shift under one day, the same rule as
    // JsDate_localTime.
    double adjust = std::fmod(JsDate_localTzAdjust(cx) + JsDate_dstAdjust(t), JsDate_msPerDay);
    double local = t + adjust;
    std::int32_t minutes = JsDate_clampToInt32(std::floor(adjust / JsDate_msPerMinute));
    // Packs the offset as hours and minutes in decimal digits. For 330 minutes this is 5 * 100 +
    // 30 = 530, printed as +0530; for -330 both parts are negative and give -530, printed as
    // -0530.
    int zone = minutes / 60 * 100 + minutes % 60;

    // Declared outside the block below because zoneText may point into it until the printing is
    // done.
    char zoneName[kTextBuffer];
    const char* zoneSpace = "";
    const char* zoneText = "";
    // The date form prints no zone, so the lookup is skipped for it. In the other forms an
    // unusable name leaves both strings empty, and the text ends after the offset.
    if (form != DateFormat_date) {
        JsExplodedTime record{};
        JsDate_explode(t, &record, true);
        std::size_t n = JsTime_formatTime(zoneName, sizeof zoneName, "(%Z)", &record);
        if (n != 0 && usableZoneName(zoneName, n)) {
            zoneSpace = " ";
            zoneText = zoneName;
        }
    }
    const char* weekDay = kWeekDays[JsDate_weekDay(local)];
    const char* month = kMonths[JsDate_monthFromTime(local)];
    int printed = 0;
    switch (form) {
    case DateFormat_full:
        printed = JsPrintf_snprintf(buffer, size, "%s %s %.2d %.4d %.2d:%.2d:%.2d GMT%+.4d%s%s", weekDay, month,
                                    JsDate_dateFromTime(local), JsDate_yearFromTime(local), JsDate_hourFromTime(local),
                                    JsDate_minFromTime(local), JsDate_secFromTime(local), zone, zoneSpace, zoneText);
        break;
    case DateFormat_date:
        printed = JsPrintf_snprintf(buffer, size, "%s %s %.2d %.4d", weekDay, month, JsDate_dateFromTime(local),
                                    JsDate_yearFromTime(local));
        break;
    case DateFormat_time:
        printed = JsPrintf_snprintf(buffer, size, "%.2d:%.2d:%.2d GMT%+.4d%s%s", JsDate_hourFromTime(local),
                                    JsDate_minFromTime(local), JsDate_secFromTime(local), zone, zoneSpace, zoneText);
        break;
    }
    return textLength(printed, size);
}

bool JsDate_format(JsContext* cx, double t, DateFormatSpec form, JsValue* rval)
{
    char buffer[kTextBuffer];
    std::size_t n = JsDate_formatText(cx, t, form, buffer, sizeof buffer);
    return setText(cx, buffer, n, rval);
}

// Gives 0 for an invalid date or an object without a time slot, so 0 cannot be told apart from the
// real year 0.
std::int32_t JsDate_getLocalYear(JsContext* cx, JsObject* obj)
{
    double* slot = JsDate_getTimeSlot(cx, obj, nullptr);
    if (slot == nullptr || std::isnan(*slot))
        return 0;
    return JsDate_yearFromTime(JsDate_localTime(cx, *slot));
}

// Shared by the locale methods, which differ in the format they pass. The receiver is checked
// before the format is used, and a missing slot returns false.
bool JsDate_toLocaleText(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval, const char* format)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    double t = *slot;
    char buffer[kTextBuffer];
    if (std::isnan(t))
        return setText(cx, kInvalidDate, sizeof kInvalidDate - 1, rval);
    JsExplodedTime record{};
    // Years are pinned here rather than cycled, so a year past 32767 is handed to the formatter as
    // 32767.
    JsDate_explode(JsDate_localTime(cx, t), &record, false);
    std::size_t n = JsTime_formatTime(buffer, sizeof buffer, format, &record);
    // The fallback takes the original t, not the local one, since JsDate_formatText adds the
    // offset itself.
    if (n == 0)
        return JsDate_format(cx, t, DateFormat_full, rval);
    // A two-digit year at the end of a locale date gets its full year.
    if (n >= 3 && buffer[n - 3] == '/' && buffer[n - 2] >= '0' && buffer[n - 2] <= '9' && buffer[n - 1] >= '0' &&
        buffer[n - 1] <= '9') {
        // Overwrites the two digits in place: "03/05/24" has n = 8, printing starts at index 6,
        // and "2024" makes the length 6 + 4 = 10. The year is read afresh from the object, so it
        // is not the pinned one.
        int printed = JsPrintf_snprintf(buffer + n - 2, sizeof buffer - (n - 2), "%d", JsDate_getLocalYear(cx, obj));
        n = n - 2 + textLength(printed, sizeof buffer - (n - 2));
    }
    return setText(cx, buffer, n, rval);
}

// Reads the fields straight from t with no local shift. Time 0 gives "Thu, 01 Jan 1970 00:00:00
// GMT".
bool JsDate_toUTCString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    double t = *slot;
    if (std::isnan(t))
        return setText(cx, kInvalidDate, sizeof kInvalidDate - 1, rval);
    char buffer[kTextBuffer];
    int printed = JsPrintf_snprintf(buffer, sizeof buffer, "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT",
                                    kWeekDays[JsDate_weekDay(t)], JsDate_dateFromTime(t), kMonths[JsDate_monthFromTime(t)],
                                    JsDate_yearFromTime(t), JsDate_hourFromTime(t), JsDate_minFromTime(t),
                                    JsDate_secFromTime(t));
    return setText(cx, buffer, textLength(printed, sizeof buffer), rval);
}

bool JsDate_toSource(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    char number[26];
    // The text is used through the returned pointer, not through the array, and a null result is
    // reported as out of memory.
    const char* text =
        JsDtoa_doubleToString(cx->runtime->moduleTables, number, sizeof number, DtoaStyle_standard, 0, *slot);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    char buffer[64];
    // The class name is 16-bit text, which is why it is printed with %hs while the number uses %s.
    int printed = JsPrintf_snprintf(buffer, sizeof buffer, "(new %hs(%s))", JsDate_getClass()->name, text);
    return setText(cx, buffer, textLength(printed, sizeof buffer), rval);
}

namespace {

// Fetches and checks the time slot for the three fixed methods; a NaN needs no test here because
// JsDate_formatText handles it.
bool fixedForm(JsContext* cx, JsObject* obj, JsValue* argv, JsValue* rval, DateFormatSpec form)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    return JsDate_format(cx, *slot, form, rval);
}

}  // namespace

bool JsDate_toString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    return fixedForm(cx, obj, argv, rval, DateFormat_full);
}

bool JsDate_toDateString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    return fixedForm(cx, obj, argv, rval, DateFormat_date);
}

bool JsDate_toTimeString(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    return fixedForm(cx, obj, argv, rval, DateFormat_time);
}

bool JsDate_toLocaleString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return JsDate_toLocaleText(cx, obj, argc, argv, rval, "%#c");
}

bool JsDate_toLocaleDateString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return JsDate_toLocaleText(cx, obj, argc, argv, rval, "%#x");
}

bool JsDate_toLocaleTimeString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return JsDate_toLocaleText(cx, obj, argc, argv, rval, "%X");
}

bool JsDate_toLocaleFormat(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (argc == 0)
        return JsDate_toLocaleText(cx, obj, argc, argv, rval, "%#c");
    // The conversion runs before the receiver is checked in JsDate_toLocaleText, so a failing
    // argument ends the call first.
    JsString* format = Js_valueToString(cx, argv[0]);
    if (format == nullptr)
        return false;
    // The 8-bit form (one byte per character); a copy that cannot be made is
    // out of memory, not an empty format.
    const char* bytes = JsString_getBytes(cx, format);
    if (bytes == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    return JsDate_toLocaleText(cx, obj, argc, argv, rval, bytes);
}
