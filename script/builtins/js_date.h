// The Date class: time values and their calendar arithmetic, local time
// through the time base, the forgiving date-text parser, the fixed, UTC,
// locale and source text forms, and the class with its constructor, statics
// and prototype methods.
#pragma once

#include "script/builtins/js_time.h"
#include "script/engine/module_tables.h"
#include "script/engine/value.h"

#include <cstddef>
#include <cstdint>

struct JsClass;
struct JsContext;
struct JsObject;
struct JsString;

// The date module block (slot "date" of the engine's module tables).
struct JsDateTables {
    // Milliseconds to add to UTC for local standard time (positive east of
    // Greenwich); rewritten whenever the class is set up on a global.
    double localTzAdjust;
};

[[nodiscard]] bool JsDate_buildTables(ModuleTables* tables, ModuleBlockAlloc alloc);
void JsDate_freeTables(ModuleTables* tables, ModuleBlockFree free);

constexpr double JsDate_msPerSecond = 1000.0;
constexpr double JsDate_msPerMinute = 60000.0;
constexpr double JsDate_msPerHour = 3600000.0;
constexpr double JsDate_msPerDay = 8.64e7;
// The largest magnitude of a stored time value.
constexpr double JsDate_maxTime = 8.64e15;

// ---------------------------------------------------------------------------
// Arithmetic. The field functions expect finite arguments; every double is
// clamped before it becomes an integer, so other arguments give nonsense
// fields but never undefined conversions.

// A double as a 32-bit integer, truncated and saturated (NaN gives 0).
std::int32_t JsDate_clampToInt32(double d);
double JsDate_day(double t);
double JsDate_timeWithinDay(double t);
double JsDate_dayFromYear(double year);
int JsDate_daysInYear(std::int32_t year);
std::int32_t JsDate_yearFromTime(double t);
std::int32_t JsDate_dayWithinYear(double t);
std::int32_t JsDate_monthFromTime(double t);
std::int32_t JsDate_dateFromTime(double t);
std::int32_t JsDate_weekDay(double t);
std::int32_t JsDate_hourFromTime(double t);
std::int32_t JsDate_minFromTime(double t);
std::int32_t JsDate_secFromTime(double t);
std::int32_t JsDate_msFromTime(double t);
double JsDate_makeDay(double year, double month, double date);
double JsDate_makeDate(double year, double month, double date, double hours, double minutes, double seconds,
                       double ms);
std::int32_t JsDate_equivalentYear(std::int32_t year);
// NaN, or the integer part (toward zero, -0 made +0) of a finite t within
// 8.64e15.
double JsDate_timeClip(double t);
// The daylight-saving adjustment in milliseconds at the UTC instant t (NaN
// for a non-finite t); instants before 1970 and from 2038 are asked in an
// equivalent year.
double JsDate_dstAdjust(double t);
// The engine's local time-zone adjustment (0 without a date block).
double JsDate_localTzAdjust(JsContext* cx);
// t + fmod(adjustment + daylight saving at t, one day).
double JsDate_localTime(JsContext* cx, double t);
double JsDate_localToUtc(JsContext* cx, double t);

// ---------------------------------------------------------------------------
// Parsing

// The UTC time value (not clipped) of a date text; false with *time 0 when
// the text is refused. Allocates nothing and reports nothing.
bool JsDate_parseString(JsContext* cx, JsString* string, double* time);
// The same over count UTF-16 units.
bool JsDate_parseChars(JsContext* cx, const char16_t* chars, std::size_t length, double* time);
// Whether count units of text from textStart equal the keyword's characters
// from keywordStart (through the lower-case mapping when ignoreCase); stops
// without a match at the keyword's end or at a zero unit of the text.
bool JsDate_keywordMatches(const char* keyword, std::size_t keywordStart, const char16_t* text,
                           std::size_t textStart, std::size_t count, bool ignoreCase);

// ---------------------------------------------------------------------------
// Formatting

enum DateFormatSpec : int {
    DateFormat_full = 0,
    DateFormat_date = 1,
    DateFormat_time = 2,
};

// The fixed text of t in the chosen form; false only when memory runs out.
[[nodiscard]] bool JsDate_format(JsContext* cx, double t, DateFormatSpec form, JsValue* rval);
// The fixed text into buffer (at least 100 bytes); the length.
std::size_t JsDate_formatText(JsContext* cx, double t, DateFormatSpec form, char* buffer, std::size_t size);
// Fills record from t (UTC or local, as the caller chose). Years outside the
// 16-bit range cycle by 2800 years (cycleYears) or saturate.
void JsDate_explode(double t, JsExplodedTime* record, bool cycleYears);
// The locale text of a Date object with an 8-bit strftime-style format; the
// full fixed text when the formatted text does not fit.
[[nodiscard]] bool JsDate_toLocaleText(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval,
                                       const char* format);
// The local year of a Date object; 0 for another object or NaN.
std::int32_t JsDate_getLocalYear(JsContext* cx, JsObject* obj);

// ---------------------------------------------------------------------------
// The class

const JsClass* JsDate_getClass();
// Sets up the class on global; the prototype, or null after a report.
JsObject* JsDate_initClass(JsContext* cx, JsObject* global);
// A new GC double holding 0 in obj's private slot; null when memory runs out.
double* JsDate_newTimeSlot(JsContext* cx, JsObject* obj);
// obj's time value, or null (error 8 when argv is given) for another class.
double* JsDate_getTimeSlot(JsContext* cx, JsObject* obj, JsValue* argv);

using JsDateNative = bool (*)(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_UTC(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_parse(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_now(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toUTCString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toDateString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toTimeString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toLocaleString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toLocaleDateString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toLocaleTimeString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsDate_toLocaleFormat(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
