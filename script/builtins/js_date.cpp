// The Date class: constructor, statics and the prototype's getters, setters
// and text methods over the time value kept in each object's private slot.
#include "script/builtins/js_date.h"

#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <cmath>
#include <limits>

namespace {

// Written straight into a slot or passed to store as the mark of an invalid date. Tests for it use
// std::isnan, because NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The address of this object is the class identity that JsDate_getTimeSlot checks before it
// touches the private slot, so there must be just one. JsClass_hasPrivate goes with the use of
// JsSlot_private for the time cell, and the stub finalizer fits a cell that comes from the garbage
// collector.
const JsClass kDateClass = [] {
    JsClass c{};
    c.name = u"Date";
    c.flags = JsClass_hasPrivate;
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}();

// Field numbers of the getters.
enum Field { Field_year, Field_month, Field_date, Field_day, Field_hours, Field_minutes, Field_seconds, Field_ms };

// Tells new Date(...) from a plain Date(...) call by the flag on the current frame. Without a
// frame the answer is false, so the constructor takes its plain-call path and returns text.
bool constructing(JsContext* cx)
{
    return cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0;
}

double argumentOrVoid(unsigned argc, JsValue* argv, unsigned i, JsValue* v)
{
    *v = i < argc ? argv[i] : JsValue_void;
    return 0;
}

// A missing argument is converted as undefined, which gives NaN rather than 0, so a setter called
// without arguments makes the date invalid. False means the conversion itself failed, and the
// native must then return false too.
bool toNumber(JsContext* cx, unsigned argc, JsValue* argv, unsigned i, double* dp)
{
    JsValue v = JsValue_void;
    argumentOrVoid(argc, argv, i, &v);
    return JsNumber_fromValue(cx, v, dp);
}

// The current time in whole milliseconds.
double nowMilliseconds(JsContext* cx)
{
    return static_cast<double>(JsTime_now(cx->runtime) / 1000);
}

// Shared body of the DATE_GETTER natives. It reads the slot, shifts to local time if asked, and
// picks one calendar field.
bool getField(JsContext* cx, JsObject* obj, JsValue* argv, JsValue* rval, Field field, bool local)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    double t = *slot;
    // The field functions expect finite input, so an invalid date has to leave here. It is a
    // normal result for the script, hence true with NaN in rval.
    if (std::isnan(t)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    if (local)
        t = JsDate_localTime(cx, t);
    std::int32_t value = 0;
    switch (field) {
    case Field_year: value = JsDate_yearFromTime(t); break;
    case Field_month: value = JsDate_monthFromTime(t); break;
    case Field_date: value = JsDate_dateFromTime(t); break;
    case Field_day: value = JsDate_weekDay(t); break;
    case Field_hours: value = JsDate_hourFromTime(t); break;
    case Field_minutes: value = JsDate_minFromTime(t); break;
    case Field_seconds: value = JsDate_secFromTime(t); break;
    case Field_ms: value = JsDate_msFromTime(t); break;
    }
    return JsNumber_newValue(cx, value, rval);
}

// Stores a clipped value and returns it.
bool store(JsContext* cx, double* slot, double t, JsValue* rval)
{
    *slot = JsDate_timeClip(t);
    return JsNumber_newValue(cx, *slot, rval);
}

// The number of arguments a setter of at most fields fields reads.
unsigned fieldArguments(unsigned argc, unsigned fields)
{
    if (argc == 0)
        return 1;
    return argc > fields ? fields : argc;
}

// Converts and truncates n arguments; false with *finite false at the first
// one that is not finite, false with *finite true when a conversion fails.
bool convertFields(JsContext* cx, unsigned argc, JsValue* argv, unsigned n, double* out, bool* finite)
{
    *finite = true;
    // Conversion stops at the first bad argument, so the later ones are not converted and their
    // entries in out keep the caller's values.
    for (unsigned i = 0; i < n; ++i) {
        double d = 0;
        if (!toNumber(cx, argc, argv, i, &d))
            return false;
        if (!std::isfinite(d)) {
            *finite = false;
            return false;
        }
        out[i] = JsNumber_doubleToInteger(d);
    }
    return true;
}

// Hours (fields 4) down to milliseconds (fields 1).
bool setTimeFields(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval, unsigned fields,
                   bool local)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    // An invalid date has no day to keep, so it stays NaN. This returns before any argument is
    // converted, unlike setDateFields, which converts first.
    if (std::isnan(*slot)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    unsigned n = fieldArguments(argc, fields);
    double values[4] = {};
    bool finite = true;
    if (!convertFields(cx, argc, argv, n, values, &finite)) {
        // convertFields returns false for two reasons. With finite still true a conversion failed
        // and the failure is passed on; otherwise the argument was NaN or infinite, and the call
        // succeeds with an invalid date.
        if (finite)
            return false;
        return store(cx, slot, kNaN, rval);
    }
    // The slot is read only after the arguments were converted. Working in local time here must be
    // matched by the JsDate_localToUtc call below, since the slot holds UTC.
    double u = local ? JsDate_localTime(cx, *slot) : *slot;
    // The argument cursor advances only when a field is taken from values. The test on fields
    // skips units larger than the setter's first one, so values[0] lands on minutes for a
    // three-field setter and on seconds for a two-field one. The order of these lines must stay
    // from large to small.
    unsigned next = 0;
    double hours = fields >= 4 && next < n ? values[next++] : JsDate_hourFromTime(u);
    double minutes = fields >= 3 && next < n ? values[next++] : JsDate_minFromTime(u);
    double seconds = fields >= 2 && next < n ? values[next++] : JsDate_secFromTime(u);
    double ms = next < n ? values[next++] : JsDate_msFromTime(u);
    // The floor keeps the day right before 1970: for u = -1 it gives day -1, where truncation
    // would give day 0. Fields are not range-checked but simply summed, so 90 minutes carry into
    // the next hour.
    double result = std::floor(u / JsDate_msPerDay) * JsDate_msPerDay + ((hours * 60 + minutes) * 60 + seconds) * 1000 +
                    ms;
    if (local)
        result = JsDate_localToUtc(cx, result);
    return store(cx, slot, result, rval);
}

// Full year (fields 3) down to the date (fields 1).
bool setDateFields(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval, unsigned fields,
                   bool local)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    unsigned n = fieldArguments(argc, fields);
    double values[3] = {};
    bool finite = true;
    if (!convertFields(cx, argc, argv, n, values, &finite)) {
        if (finite)
            return false;
        return store(cx, slot, kNaN, rval);
    }
    double u = 0;
    if (std::isnan(*slot)) {
        if (n < 3) {
            *rval = cx->runtime->nanValue;
            return true;
        }
        // Once all three fields are supplied, the old value matters only for its time of day. Zero
        // stands for midnight, and for a local setter that means local midnight, because the
        // result is still converted to UTC below.
        u = 0;
    } else {
        u = local ? JsDate_localTime(cx, *slot) : *slot;
    }
    // Same cursor scheme as in setTimeFields: setMonth(5, 10) skips the year, takes 5 as the month
    // and 10 as the date, and leaves next at 2.
    unsigned next = 0;
    double year = fields >= 3 && next < n ? values[next++] : JsDate_yearFromTime(u);
    double month = fields >= 2 && next < n ? values[next++] : JsDate_monthFromTime(u);
    double date = next < n ? values[next++] : JsDate_dateFromTime(u);
    // JsDate_makeDay yields a day number, so it is scaled to milliseconds before the time of day
    // of u is added back.
    double result = JsDate_makeDay(year, month, date) * JsDate_msPerDay + JsDate_timeWithinDay(u);
    if (local)
        result = JsDate_localToUtc(cx, result);
    return store(cx, slot, result, rval);
}

// Each use defines one native with the engine's call signature that only forwards to getField. The
// last parameter chooses local time (true) or UTC (false).
#define DATE_GETTER(name, field, local)                                                           \
    bool name(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)             \
    {                                                                                             \
        return getField(cx, obj, argv, rval, field, local);                                       \
    }

// Seconds and milliseconds have a single getter each, which reads UTC and is registered under both
// the plain and the UTC name. The two readings agree as long as the local offset is a whole number
// of minutes.
DATE_GETTER(getFullYear, Field_year, true)
DATE_GETTER(getUTCFullYear, Field_year, false)
DATE_GETTER(getMonth, Field_month, true)
DATE_GETTER(getUTCMonth, Field_month, false)
DATE_GETTER(getDate, Field_date, true)
DATE_GETTER(getUTCDate, Field_date, false)
DATE_GETTER(getDay, Field_day, true)
DATE_GETTER(getUTCDay, Field_day, false)
DATE_GETTER(getHours, Field_hours, true)
DATE_GETTER(getUTCHours, Field_hours, false)
DATE_GETTER(getMinutes, Field_minutes, true)
DATE_GETTER(getUTCMinutes, Field_minutes, false)
DATE_GETTER(getSeconds, Field_seconds, false)
DATE_GETTER(getMilliseconds, Field_ms, false)
#undef DATE_GETTER

#define DATE_SETTER(name, kind, fields, local)                                                   \
    bool name(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)        \
    {                                                                                             \
        return kind(cx, obj, argc, argv, rval, fields, local);                                    \
    }

DATE_SETTER(setFullYear, setDateFields, 3, true)
DATE_SETTER(setUTCFullYear, setDateFields, 3, false)
DATE_SETTER(setMonth, setDateFields, 2, true)
DATE_SETTER(setUTCMonth, setDateFields, 2, false)
DATE_SETTER(setDate, setDateFields, 1, true)
DATE_SETTER(setUTCDate, setDateFields, 1, false)
DATE_SETTER(setHours, setTimeFields, 4, true)
DATE_SETTER(setUTCHours, setTimeFields, 4, false)
DATE_SETTER(setMinutes, setTimeFields, 3, true)
DATE_SETTER(setUTCMinutes, setTimeFields, 3, false)
DATE_SETTER(setSeconds, setTimeFields, 2, true)
DATE_SETTER(setUTCSeconds, setTimeFields, 2, false)
DATE_SETTER(setMilliseconds, setTimeFields, 1, true)
DATE_SETTER(setUTCMilliseconds, setTimeFields, 1, false)
#undef DATE_SETTER

bool getTime(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    // No NaN test is needed here: the stored number is returned as it is, and no field function
    // sees it.
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    return JsNumber_newValue(cx, *slot, rval);
}

// Minutes to add to local time to reach UTC, so zones ahead of UTC give a negative number: one
// hour ahead is (t - (t + 3600000)) / 60000 = -60. An invalid date needs no branch, because NaN
// passes through the subtraction.
bool getTimezoneOffset(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    double t = *slot;
    return JsNumber_newValue(cx, (t - JsDate_localTime(cx, t)) / JsDate_msPerMinute, rval);
}

// The result depends on the script's language version. For versions 100, 110 and 120 only the
// years 1900 to 1999 are shortened, so 1995 gives 95 and 2005 gives 2005. Any other version
// subtracts 1900 throughout, so 2005 gives 105 and 1895 gives -5.
bool getYear(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    if (std::isnan(*slot)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    std::int32_t year = JsDate_yearFromTime(JsDate_localTime(cx, *slot));
    // Only the low 12 bits are compared, so higher bits set in cx->version do not disturb the
    // match.
    int version = cx->version & 0xFFF;
    bool older = version == 100 || version == 110 || version == 120;
    if (!older || (year >= 1900 && year <= 1999))
        year -= 1900;
    return JsNumber_newValue(cx, year, rval);
}

// The argument is taken as a UTC time value with no local shift. The clipping in store drops the
// fraction and turns a value out of range into NaN, so a missing argument also leaves the date
// invalid.
bool setTime(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    double t = 0;
    if (!toNumber(cx, argc, argv, 0, &t))
        return false;
    return store(cx, slot, t, rval);
}

bool setYear(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    double* slot = JsDate_getTimeSlot(cx, obj, argv);
    if (slot == nullptr)
        return false;
    double year = 0;
    if (!toNumber(cx, argc, argv, 0, &year))
        return false;
    if (!std::isfinite(year))
        return store(cx, slot, kNaN, rval);
    // Truncation comes before the two-digit test, so 99.9 becomes 99 and then 1999. Years from 100
    // up and negative years are taken literally.
    year = JsNumber_doubleToInteger(year);
    if (year >= 0 && year <= 99)
        year += 1900;
    // An invalid date is revived from 0, so it gets the month, date and time of day of that
    // instant along with the new year.
    double u = std::isnan(*slot) ? 0 : JsDate_localTime(cx, *slot);
    double day = JsDate_makeDay(year, JsDate_monthFromTime(u), JsDate_dateFromTime(u));
    double result = JsDate_localToUtc(cx, day * JsDate_msPerDay + JsDate_timeWithinDay(u));
    return store(cx, slot, result, rval);
}

// Without an argument, or with the hint "number", the result is the time value; another hint, or
// more than one argument, gives the full text. The hint is converted to a string first, and a
// failure there ends the call.
bool valueOf(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (argc == 0)
        return getTime(cx, obj, argc, argv, rval);
    if (argc == 1) {
        JsString* hint = JsString_fromValue(cx, argv[0]);
        if (hint == nullptr)
            return false;
        JsString* number = JsValue_toString(JsAtom_key(cx->runtime->atomState.typeAtoms[JsType_number]));
        if (JsString_compare(hint, number) == 0)
            return getTime(cx, obj, argc, argv, rval);
    }
    return JsDate_toString(cx, obj, argc, argv, rval);
}

// Rows hold the script name, the native and the declared argument count, then two zero fields. The
// null row ends the table and must stay last.
const JsFunctionSpec kStaticMethods[] = {
    {u"UTC", JsDate_UTC, 7, 0, 0},
    {u"parse", JsDate_parse, 1, 0, 0},
    {u"now", JsDate_now, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// The getUTCSeconds and getUTCMilliseconds rows reuse the plain getters. toGMTString has no row,
// because JsDate_initClass adds it as an alias of toUTCString.
const JsFunctionSpec kPrototypeMethods[] = {
    {u"getTime", getTime, 0, 0, 0},
    {u"getTimezoneOffset", getTimezoneOffset, 0, 0, 0},
    {u"getYear", getYear, 0, 0, 0},
    {u"getFullYear", getFullYear, 0, 0, 0},
    {u"getUTCFullYear", getUTCFullYear, 0, 0, 0},
    {u"getMonth", getMonth, 0, 0, 0},
    {u"getUTCMonth", getUTCMonth, 0, 0, 0},
    {u"getDate", getDate, 0, 0, 0},
    {u"getUTCDate", getUTCDate, 0, 0, 0},
    {u"getDay", getDay, 0, 0, 0},
    {u"getUTCDay", getUTCDay, 0, 0, 0},
    {u"getHours", getHours, 0, 0, 0},
    {u"getUTCHours", getUTCHours, 0, 0, 0},
    {u"getMinutes", getMinutes, 0, 0, 0},
    {u"getUTCMinutes", getUTCMinutes, 0, 0, 0},
    {u"getSeconds", getSeconds, 0, 0, 0},
    {u"getUTCSeconds", getSeconds, 0, 0, 0},
    {u"getMilliseconds", getMilliseconds, 0, 0, 0},
    {u"getUTCMilliseconds", getMilliseconds, 0, 0, 0},
    {u"setTime", setTime, 1, 0, 0},
    {u"setYear", setYear, 1, 0, 0},
    {u"setFullYear", setFullYear, 3, 0, 0},
    {u"setUTCFullYear", setUTCFullYear, 3, 0, 0},
    {u"setMonth", setMonth, 2, 0, 0},
    {u"setUTCMonth", setUTCMonth, 2, 0, 0},
    {u"setDate", setDate, 1, 0, 0},
    {u"setUTCDate", setUTCDate, 1, 0, 0},
    {u"setHours", setHours, 4, 0, 0},
    {u"setUTCHours", setUTCHours, 4, 0, 0},
    {u"setMinutes", setMinutes, 3, 0, 0},
    {u"setUTCMinutes", setUTCMinutes, 3, 0, 0},
    {u"setSeconds", setSeconds, 2, 0, 0},
    {u"setUTCSeconds", setUTCSeconds, 2, 0, 0},
    {u"setMilliseconds", setMilliseconds, 1, 0, 0},
    {u"setUTCMilliseconds", setUTCMilliseconds, 1, 0, 0},
    {u"toUTCString", JsDate_toUTCString, 0, 0, 0},
    {u"toLocaleString", JsDate_toLocaleString, 0, 0, 0},
    {u"toLocaleDateString", JsDate_toLocaleDateString, 0, 0, 0},
    {u"toLocaleTimeString", JsDate_toLocaleTimeString, 0, 0, 0},
    {u"toLocaleFormat", JsDate_toLocaleFormat, 1, 0, 0},
    {u"toDateString", JsDate_toDateString, 0, 0, 0},
    {u"toTimeString", JsDate_toTimeString, 0, 0, 0},
    {u"toSource", JsDate_toSource, 0, 0, 0},
    {u"toString", JsDate_toString, 0, 0, 0},
    {u"valueOf", valueOf, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};
// The count includes the terminating null row: 45 methods and the end mark. Adding or removing a
// method means changing this number as well.
static_assert(sizeof kPrototypeMethods / sizeof kPrototypeMethods[0] == 46);

}  // namespace

const JsClass* JsDate_getClass()
{
    return &kDateClass;
}

// The cell holds 0, a valid time, until the caller writes to it, so callers store the real value
// or NaN straight away. Calling this again on an object gives it a fresh cell, and a pointer taken
// earlier no longer refers to the object's time.
double* JsDate_newTimeSlot(JsContext* cx, JsObject* obj)
{
    double* cell = JsGc_newDouble(cx, 0, 0);
    if (cell == nullptr)
        return nullptr;
    if (!JsObject_setSlot(cx, obj, JsSlot_private, JsValue_fromDoublePointer(cell)))
        return nullptr;
    return cell;
}

// Entry check of the getters and setters here. The returned pointer is the live storage, so
// writing through it changes the date. Callers must return false on null, which means either a
// wrong class or a failed allocation.
double* JsDate_getTimeSlot(JsContext* cx, JsObject* obj, JsValue* argv)
{
    if (!Js_instanceOf(cx, obj, &kDateClass, argv))
        return nullptr;
    JsValue v = JsObject_getSlot(cx, obj, JsSlot_private);
    // Only a double in the private slot is treated as a time cell; any other content leads to a
    // new one.
    if (JsValue_isDouble(v))
        return JsValue_toDoublePointer(v);
    // A Date made without the constructor (a host's own object of the class)
    // gets an invalid time value rather than a stray pointer.
    double* cell = JsDate_newTimeSlot(cx, obj);
    if (cell != nullptr)
        *cell = kNaN;
    return cell;
}

JsObject* JsDate_initClass(JsContext* cx, JsObject* global)
{
    ModuleTables* tables = cx->runtime->moduleTables;
    // The time-zone adjustment lives in the date module's block, so that block must exist before
    // the class is set up. A missing block is reported as lack of memory.
    if (tables == nullptr || tables->slots[ModuleSlot_date] == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    // JsTime_localOffset counts seconds with the opposite sign to localTzAdjust, hence the
    // negation and the factor 1000: an offset of -3600 is stored as 3600000, one hour ahead of
    // UTC.
    static_cast<JsDateTables*>(tables->slots[ModuleSlot_date])->localTzAdjust =
        -(static_cast<double>(JsTime_localOffset()) * 1000.0);
    JsObject* proto = Js_initClass(cx, global, nullptr, &kDateClass, JsDate_construct, 7, nullptr, kPrototypeMethods,
                                   nullptr, kStaticMethods);
    if (proto == nullptr)
        return nullptr;
    if (!Js_aliasProperty(cx, proto, u"toUTCString", u"toGMTString"))
        return nullptr;
    // The prototype is itself an object of the class, so it needs its own cell. NaN makes it an
    // invalid date instead of the zero that a new cell holds.
    double* slot = JsDate_newTimeSlot(cx, proto);
    if (slot == nullptr)
        return nullptr;
    *slot = kNaN;
    return proto;
}

// Three forms are told apart by argc: the current time, a single text or number, and separate
// local calendar fields. A bad value gives an invalid date and true; false is kept for failed
// conversions and allocation.
bool JsDate_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Called without new, the arguments are ignored and the current time comes back as text. This
    // must precede the slot allocation, since obj is not a fresh date in that case.
    if (!constructing(cx))
        return JsDate_format(cx, nowMilliseconds(cx), DateFormat_full, rval);
    double* slot = JsDate_newTimeSlot(cx, obj);
    if (slot == nullptr)
        return false;
    if (argc == 0) {
        *slot = nowMilliseconds(cx);
        return true;
    }
    if (argc == 1) {
        // Only a primitive string is parsed. Everything else, objects included, goes through
        // number conversion and is taken as a UTC time value.
        if (JsValue_isString(argv[0])) {
            double t = 0;
            *slot = JsDate_parseString(cx, JsValue_toString(argv[0]), &t) ? JsDate_timeClip(t) : kNaN;
            return true;
        }
        double d = 0;
        if (!JsNumber_fromValue(cx, argv[0], &d))
            return false;
        *slot = JsDate_timeClip(d);
        return true;
    }
    // Defaults for omitted parts, in the order year, month, date, hours, minutes, seconds,
    // milliseconds. The date starts at 1 because days of the month count from 1.
    double parts[7] = {0, 0, 1, 0, 0, 0, 0};
    // Arguments past the seventh are ignored. The first non-finite one settles the result as NaN,
    // and those after it are not converted.
    for (unsigned i = 0; i < 7 && i < argc; ++i) {
        double d = 0;
        if (!JsNumber_fromValue(cx, argv[i], &d))
            return false;
        if (!std::isfinite(d)) {
            *slot = kNaN;
            return true;
        }
        parts[i] = JsNumber_doubleToInteger(d);
    }
    // Two-digit years mean the 1900s: 99 becomes 1999, while 100 stays the year 100.
    if (parts[0] >= 0 && parts[0] <= 99)
        parts[0] += 1900;
    double day = JsDate_makeDay(parts[0], parts[1], parts[2]);
    // The fields are summed without range checks, so an excess carries over. For 1:02:03.004 the
    // time part is ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004. The sum is local time and must
    // become UTC before it is clipped and stored.
    double local = day * JsDate_msPerDay + ((parts[3] * 60 + parts[4]) * 60 + parts[5]) * 1000 + parts[6];
    *slot = JsDate_timeClip(JsDate_localToUtc(cx, local));
    return true;
}

// Static counterpart of the multi-field constructor: the fields are read as UTC, so no local
// conversion takes place, and the result is a plain number instead of a Date object.
bool JsDate_UTC(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double parts[7] = {0, 0, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 7 && i < argc; ++i) {
        double d = 0;
        if (!JsNumber_fromValue(cx, argv[i], &d))
            return false;
        if (!std::isfinite(d)) {
            *rval = cx->runtime->nanValue;
            return true;
        }
        parts[i] = std::floor(d);
    }
    if (parts[0] >= 0 && parts[0] <= 99)
        parts[0] += 1900;
    if (parts[2] < 1)
        parts[2] = 1;
    double t = JsDate_timeClip(JsDate_makeDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]));
    return JsNumber_newValue(cx, t, rval);
}

// Text that cannot be parsed gives NaN with a true return; false means only that the argument
// could not become a string or the result could not be made. A missing argument is parsed as the
// text of undefined.
bool JsDate_parse(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* text = JsString_fromValue(cx, argc > 0 ? argv[0] : JsValue_void);
    if (text == nullptr)
        return false;
    double t = 0;
    double result = JsDate_parseString(cx, text, &t) ? JsDate_timeClip(t) : kNaN;
    return JsNumber_newValue(cx, result, rval);
}

// Uses the same clock helper as the constructor without arguments, so both work in whole
// milliseconds.
bool JsDate_now(JsContext* cx, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    return JsNumber_newDouble(cx, nowMilliseconds(cx), rval);
}
