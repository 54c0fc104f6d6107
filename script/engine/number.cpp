// Number values and conversions, number text, the Number class and the
// global number functions.
#include "script/engine/number.h"

#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/dtoa.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_number_parse.h"
#include "script/engine/js_printf.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// The modulus of the 32-bit conversions, 2 to the 32nd as a double, so that the reduction runs in
// floating point before the narrowing to an integer.
constexpr double kTwo32 = 4294967296.0;

double runtimeNaN(JsContext* cx)
{
    return *JsValue_toDoublePointer(cx->runtime->nanValue);
}

// A plain comparison cannot tell -0 from 0, so the sign bit decides. The test matters because an
// integer value has no way to keep that sign.
bool isNegativeZero(double d)
{
    return d == 0 && std::signbit(d);
}

// The separators of toLocaleString: thousands, decimal point, and the group
// sizes (each byte a size; 127 ends grouping; the end repeats the last).
constexpr char kThousandsSeparator[] = "'";
constexpr char kDecimalSeparator[] = ".";
// One size of 3, then the terminating NUL: since the end repeats the last size, all groups hold
// three digits except perhaps the leftmost.
constexpr char kNumberGrouping[] = "\3";

// Filled in once by a lambda that runs on the spot; fields not named here stay zero. The address
// of this object is what Js_instanceOf compares against, and the number itself sits in the private
// slot as a JsValue.
const JsClass kNumberClass = [] {
    JsClass c{};
    c.name = u"Number";
    c.flags = JsClass_hasPrivate;
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}();

// The row with a null name ends the table, since Js_defineFunctions is given no count. A new
// function must go above it.
const JsFunctionSpec kGlobalFunctions[] = {
    {u"isNaN", JsNumber_isNaN, 1, 0, 0},
    {u"isFinite", JsNumber_isFinite, 1, 0, 0},
    {u"parseFloat", JsNumber_parseFloat, 1, 0, 0},
    {u"parseInt", JsNumber_parseInt, 2, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

const JsFunctionSpec kNumberMethods[] = {
    {u"toSource", JsNumber_toSource, 0, 0, 0},
    {u"toString", JsNumber_toStringWithRadix, 0, 0, 0},
    {u"toLocaleString", JsNumber_toLocaleString, 0, 0, 0},
    {u"valueOf", JsNumber_valueOf, 0, 0, 0},
    {u"toFixed", JsNumber_toFixed, 1, 0, 0},
    {u"toExponential", JsNumber_toExponential, 1, 0, 0},
    {u"toPrecision", JsNumber_toPrecision, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// Tells new Number(x) from a plain call Number(x). With no frame at all the call counts as plain.
bool constructing(JsContext* cx)
{
    return cx->frame != nullptr && (cx->frame->flags & JsFrame_constructing) != 0;
}

// v must already be known to be a number: whatever is not an int is read through as a pointer to a
// double.
double valueToDouble(JsValue v)
{
    return JsValue_isInt(v) ? static_cast<double>(JsValue_toInt(v)) : *JsValue_toDoublePointer(v);
}

// The number held by a Number this object (error 8 for another class).
bool thisNumber(JsContext* cx, JsObject* obj, JsValue* argv, double* dp)
{
    if (!Js_instanceOf(cx, obj, &kNumberClass, argv))
        return false;
    // A private slot that holds no number reads as 0 rather than failing.
    JsValue v = JsObject_getSlot(cx, obj, JsSlot_private);
    *dp = JsValue_isNumber(v) ? valueToDouble(v) : 0;
    return true;
}

// On failure rval keeps its old value, so callers can return the result directly.
bool setString(JsContext* cx, const char* text, JsValue* rval)
{
    JsString* s = Js_newStringFromBytes(cx, text, std::strlen(text));
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

// The string of a value made contiguous and NUL-terminated in engine memory
// (freed by the caller with Js_free).
char16_t* copyChars(JsContext* cx, const char16_t* chars, std::size_t n)
{
    // One unit more than n leaves room for the terminator that the number parsers stop at.
    auto* copy = static_cast<char16_t*>(Js_alloc(cx, (n + 1) * sizeof(char16_t)));
    if (copy == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    std::memcpy(copy, chars, n * sizeof(char16_t));
    copy[n] = 0;
    return copy;
}

// The characters of v's string conversion, NUL-terminated (Js_free).
char16_t* valueChars(JsContext* cx, JsValue v)
{
    // The conversion may fail, for example when an object's own conversion does; null then means
    // failure, not an empty string.
    JsString* s = JsString_fromValue(cx, v);
    if (s == nullptr)
        return nullptr;
    return copyChars(cx, JsString_chars(s), JsString_length(s));
}

// Shared part of toFixed, toExponential and toPrecision.
bool formatWithPrecision(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval,
                         DtoaStyle withoutArgument, DtoaStyle withArgument, int minimum, int maximum, int added)
{
    double d = 0;
    if (!thisNumber(cx, obj, argv, &d))
        return false;
    DtoaStyle style = withoutArgument;
    int precision = 0;
    // An explicit undefined counts as no argument, so it selects withoutArgument and precision 0.
    if (argc > 0 && argv[0] != JsValue_void) {
        double p = 0;
        if (!JsNumber_fromValue(cx, argv[0], &p))
            return false;
        // Truncating comes before the range check, so 2.9 is taken as 2, and NaN becomes 0. That 0
        // passes for toFixed and toExponential but is below the minimum of 1 for toPrecision.
        p = JsNumber_doubleToInteger(p);
        // Infinities survive the truncation and are turned away here. The check must stay ahead of
        // the cast to int below, which is defined only for values that fit.
        if (p < minimum || p > maximum) {
            // The refused value is put into text with its own buffer and the standard style, so
            // the error message shows the truncated number, not the argument as written.
            char text[32];
            const char* shown =
                JsDtoa_doubleToString(cx->runtime->moduleTables, text, sizeof text, DtoaStyle_standard, 0, p);
            if (shown == nullptr) {
                Js_reportOutOfMemory(cx);
                return false;
            }
            Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 150, shown);
            return false;
        }
        style = withArgument;
        // added turns the script's digit count into the formatter's: toExponential(2) passes 3,
        // because the digit before the point counts as well.
        precision = static_cast<int>(p) + added;
    }
    char buffer[125];
    const char* text = JsDtoa_doubleToString(cx->runtime->moduleTables, buffer, sizeof buffer, style, precision, d);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    return setString(cx, text, rval);
}

}  // namespace

// ---------------------------------------------------------------------------
// Values

bool JsNumber_newDouble(JsContext* cx, double d, JsValue* vp)
{
    // The value points at a cell from the collector's memory, so it stays valid only as long as
    // the collector keeps that cell. On failure vp is untouched.
    double* cell = JsGc_newDouble(cx, d, 0);
    if (cell == nullptr)
        return false;
    *vp = JsValue_fromDoublePointer(cell);
    return true;
}

// Succeeds only for a whole number in the int range of JsValue, and leaves ip alone otherwise. So
// 3.0 gives 3, while 0.5, -0, NaN and the infinities are refused.
bool JsNumber_isIntValue(double d, std::intptr_t* ip)
{
    if (!std::isfinite(d) || isNegativeZero(d) || d != std::trunc(d))
        return false;
    // The range must be checked before the cast, as converting an out-of-range double to an
    // integer is undefined.
    if (d < static_cast<double>(JsValue_intMin) || d > static_cast<double>(JsValue_intMax))
        return false;
    *ip = static_cast<std::intptr_t>(d);
    return true;
}

bool JsNumber_newValue(JsContext* cx, double d, JsValue* vp)
{
    std::intptr_t i = 0;
    if (JsNumber_isIntValue(d, &i)) {
        *vp = JsValue_fromInt(i);
        return true;
    }
    return JsNumber_newDouble(cx, d, vp);
}

// Makes the object first and its number second, so a failure in between has to deal with an object
// that has no value yet.
JsObject* JsNumber_newObject(JsContext* cx, double d)
{
    JsObject* obj = JsObject_create(cx, &kNumberClass, nullptr, nullptr);
    if (obj == nullptr)
        return nullptr;
    JsValue v = 0;
    if (!JsNumber_newValue(cx, d, &v)) {
        // Clears the context's newborn entry for objects, so that it does not keep the unfinished
        // object alive.
        cx->newborn[JsGcKind_object] = JsValue_null;
        return nullptr;
    }
    if (!JsObject_setSlot(cx, obj, JsSlot_private, v))
        return nullptr;
    return obj;
}

// ---------------------------------------------------------------------------
// Conversions

bool JsNumber_charsToNumber(JsContext* cx, const char16_t* chars, std::size_t n, double* dp)
{
    char16_t small[64];
    char16_t* text = small;
    // Strictly less than, because the terminator needs a place too: 63 characters fit in small, 64
    // go to engine memory.
    if (n < std::size(small)) {
        std::memcpy(small, chars, n * sizeof(char16_t));
        small[n] = 0;
    } else {
        text = copyChars(cx, chars, n);
        if (text == nullptr)
            return false;
    }
    const char16_t* end = text;
    double d = 0;
    bool ok = JsNumber_stringToDouble(cx, text, &end, &d);
    // Only white space may follow the number. Anything else, such as the x in "0x10", sends the
    // whole text through the integer parser from the start.
    if (ok && *JsString_skipWhiteSpace(end) != 0) {
        // Not all decimal: try an integer with the radix its prefix gives.
        ok = JsNumber_stringToInteger(cx, text, &end, 0, &d);
        // The second try must consume something and reach the end as well, so "12px" ends up as
        // NaN. That is a successful conversion, not an error.
        if (ok && (end == text || *JsString_skipWhiteSpace(end) != 0))
            d = runtimeNaN(cx);
    }
    // Runs before the check of ok, so the copy is released on failure too; small must never reach
    // Js_free.
    if (text != small)
        Js_free(cx, text);
    if (!ok)
        return false;
    *dp = d;
    return true;
}

// Gives the number for any value; false means that a conversion hook, an allocation or a parse
// failed. Undefined and whatever else matches no case become NaN, and null becomes 0.
bool JsNumber_fromValue(JsContext* cx, JsValue v, double* dp)
{
    // An object is first replaced by its default value with a number hint, and the result then
    // goes through the cases below. Null is kept out because it has no map to call through.
    if (JsValue_isObject(v) && v != JsValue_null) {
        JsObject* obj = JsValue_toObject(v);
        if (!obj->map->ops->defaultValue(cx, obj, JsType_number, &v))
            return false;
    }
    if (v == JsValue_null) {
        *dp = 0;
    } else if (JsValue_isInt(v)) {
        *dp = static_cast<double>(JsValue_toInt(v));
    } else if (JsValue_isDouble(v)) {
        *dp = *JsValue_toDoublePointer(v);
    } else if (JsValue_isString(v)) {
        JsString* s = JsValue_toString(v);
        return JsNumber_charsToNumber(cx, JsString_chars(s), JsString_length(s), dp);
    } else if (JsValue_isBoolean(v)) {
        *dp = JsValue_toBoolean(v) ? 1 : 0;
    } else {
        *dp = runtimeNaN(cx);
    }
    return true;
}

// Wraps modulo 2 to the 32nd into the signed range and drops the fraction; NaN and the infinities
// give 0. 3000000000 becomes -1294967296.
std::int32_t JsNumber_doubleToInt32(double d)
{
    if (!std::isfinite(d) || d == 0)
        return 0;
    double m = std::fmod(d, kTwo32);
    // Rounds toward zero on either side, then lifts negatives into the unsigned range. -1.5
    // becomes -1, then 4294967295, and the step below brings it back to -1. -0.5 becomes exactly 2
    // to the 32nd and then 0.
    m = m >= 0 ? std::floor(m) : std::ceil(m) + kTwo32;
    if (m >= 2147483648.0)
        m -= kTwo32;
    return static_cast<std::int32_t>(m);
}

// Wraps modulo 2 to the 32nd without the signed step, so -1 gives 4294967295.
std::uint32_t JsNumber_doubleToUint32(double d)
{
    if (!std::isfinite(d) || d == 0)
        return 0;
    // The fraction has to go before the negative adjustment. Otherwise -0.5 would be lifted to
    // 4294967295.5 and come out as 4294967295 instead of 0.
    double t = std::trunc(d);
    double m = std::fmod(t, kTwo32);
    if (m < 0)
        m += kTwo32;
    return static_cast<std::uint32_t>(m);
}

std::uint16_t JsNumber_doubleToUint16(double d)
{
    if (!std::isfinite(d) || d == 0)
        return 0;
    // Whole numbers from 0 up to 32 bits skip fmod: the narrowing cast keeps the low 16 bits, so
    // 65537 gives 1. The range test guards the cast to uint32.
    if (d >= 0 && d < kTwo32) {
        auto u = static_cast<std::uint32_t>(d);
        if (static_cast<double>(u) == d)
            return static_cast<std::uint16_t>(u);
    }
    // The general way for negatives, fractions and larger values: truncate, reduce modulo 65536,
    // lift negatives. -1 gives 65535 and 2.5 gives 2.
    double t = std::trunc(d);
    double m = std::fmod(t, 65536.0);
    if (m < 0)
        m += 65536.0;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(m));
}

// Drops the fraction but stays a double, so there is no range limit. Zero keeps its sign, the
// infinities pass through and NaN becomes 0; -2.7 gives -2.
double JsNumber_doubleToInteger(double d)
{
    if (d == 0 || std::isinf(d))
        return d;
    if (std::isnan(d))
        return 0;
    return std::trunc(d);
}

// An int value is taken directly; everything else goes through a double and the wrapping
// conversion. ip is written only on success.
bool JsNumber_valueToInt32(JsContext* cx, JsValue v, std::int32_t* ip)
{
    if (JsValue_isInt(v)) {
        *ip = static_cast<std::int32_t>(JsValue_toInt(v));
        return true;
    }
    double d = 0;
    if (!JsNumber_fromValue(cx, v, &d))
        return false;
    *ip = JsNumber_doubleToInt32(d);
    return true;
}

bool JsNumber_valueToUint32(JsContext* cx, JsValue v, std::uint32_t* ip)
{
    double d = 0;
    if (!JsNumber_fromValue(cx, v, &d))
        return false;
    *ip = JsNumber_doubleToUint32(d);
    return true;
}

bool JsNumber_valueToUint16(JsContext* cx, JsValue v, std::uint16_t* ip)
{
    double d = 0;
    if (!JsNumber_fromValue(cx, v, &d))
        return false;
    *ip = JsNumber_doubleToUint16(d);
    return true;
}

// ---------------------------------------------------------------------------
// Text

char* JsNumber_formatInt(std::int32_t i, char* buffer, std::size_t size)
{
    // Digits are written from the end of the buffer backwards, so the result usually starts inside
    // the buffer and callers must use the returned pointer. The longest text, "-2147483648", needs
    // 12 bytes with its terminator; size is not checked.
    char* p = buffer + size - 1;
    *p = 0;
    // Negating as unsigned keeps the smallest int32 defined: -2147483648 gives the magnitude
    // 2147483648, which has no positive int32.
    std::uint32_t magnitude = i < 0 ? 0u - static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i);
    // The test comes last so that 0 still prints one digit.
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (i < 0)
        *--p = '-';
    return p;
}

const char* JsNumber_text(JsContext* cx, double d, char (&buffer)[JsNumber_textSize])
{
    // Integers of 32 bits (not -0, which prints as 0 anyway but is no
    // integer here) skip the shortest-digits search.
    if (d >= -2147483648.0 && d <= 2147483647.0 && d == static_cast<double>(static_cast<std::int32_t>(d)) &&
        !isNegativeZero(d))
        return JsNumber_formatInt(static_cast<std::int32_t>(d), buffer, JsNumber_textSize);
    // Fractions, large values, NaN and -0 come here. The caller must keep buffer alive while it
    // uses the text; null means the failure is already reported.
    const char* text =
        JsDtoa_doubleToString(cx->runtime->moduleTables, buffer, JsNumber_textSize, DtoaStyle_standard, 0, d);
    if (text == nullptr)
        Js_reportOutOfMemory(cx);
    return text;
}

JsString* JsNumber_toString(JsContext* cx, double d)
{
    char buffer[JsNumber_textSize];
    const char* text = JsNumber_text(cx, d, buffer);
    if (text == nullptr)
        return nullptr;
    return Js_newStringFromBytes(cx, text, std::strlen(text));
}

// ---------------------------------------------------------------------------
// Global functions

bool JsNumber_isNaN(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double d = 0;
    // A missing argument is treated as undefined, which converts to NaN, so isNaN() is true.
    if (!JsNumber_fromValue(cx, argc > 0 ? argv[0] : JsValue_void, &d))
        return false;
    *rval = JsValue_fromBoolean(std::isnan(d));
    return true;
}

bool JsNumber_isFinite(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double d = 0;
    // As in isNaN, a missing argument becomes NaN, so isFinite() is false.
    if (!JsNumber_fromValue(cx, argc > 0 ? argv[0] : JsValue_void, &d))
        return false;
    *rval = JsValue_fromBoolean(std::isfinite(d));
    return true;
}

bool JsNumber_parseFloat(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    char16_t* text = valueChars(cx, argc > 0 ? argv[0] : JsValue_void);
    if (text == nullptr)
        return false;
    const char16_t* end = text;
    double d = 0;
    bool ok = JsNumber_stringToDouble(cx, text, &end, &d);
    // Nothing was read if end did not move. This is worked out before the free because end points
    // into text. Unlike JsNumber_charsToNumber, trailing characters are ignored, so "12px" gives
    // 12.
    bool none = end == text;
    Js_free(cx, text);
    if (!ok)
        return false;
    if (none) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    return JsNumber_newValue(cx, d, rval);
}

bool JsNumber_parseInt(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Radix 0, also the result of a missing or NaN argument, leaves the choice to the prefix of
    // the text.
    std::int32_t radix = 0;
    if (argc > 1 && !JsNumber_valueToInt32(cx, argv[1], &radix))
        return false;
    // The radix is settled before the first argument is converted, so a radix such as 1 or 37
    // gives NaN without running that argument's string conversion.
    if (radix != 0 && (radix < 2 || radix > 36)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    char16_t* text = valueChars(cx, argc > 0 ? argv[0] : JsValue_void);
    if (text == nullptr)
        return false;
    const char16_t* end = text;
    double d = 0;
    bool ok = JsNumber_stringToInteger(cx, text, &end, radix, &d);
    bool none = end == text;
    Js_free(cx, text);
    if (!ok)
        return false;
    // No digit valid in the radix gives the runtime's shared NaN value, which needs no new cell.
    if (none) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    return JsNumber_newValue(cx, d, rval);
}

// ---------------------------------------------------------------------------
// The Number class

const JsClass* JsNumber_getClass()
{
    return &kNumberClass;
}

bool JsNumber_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Without an argument the number is 0, while an explicit undefined is converted and gives NaN.
    double d = 0;
    if (argc > 0 && !JsNumber_fromValue(cx, argv[0], &d))
        return false;
    JsValue v = 0;
    if (!JsNumber_newValue(cx, d, &v))
        return false;
    // A plain call returns the primitive number in rval. Under new, the number goes into the
    // private slot of obj instead and rval is left alone.
    if (!constructing(cx)) {
        *rval = v;
        return true;
    }
    return JsObject_setSlot(cx, obj, JsSlot_private, v);
}

bool JsNumber_toSource(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    double d = 0;
    if (!thisNumber(cx, obj, argv, &d))
        return false;
    char number[26];
    const char* text = JsDtoa_doubleToString(cx->runtime->moduleTables, number, sizeof number, DtoaStyle_standard, 0, d);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    char buffer[64];
    JsPrintf_snprintf(buffer, sizeof buffer, "(new %hs(%s))", kNumberClass.name, text);
    return setString(cx, buffer, rval);
}

bool JsNumber_toStringWithRadix(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    double d = 0;
    if (!thisNumber(cx, obj, argv, &d))
        return false;
    std::int32_t radix = 10;
    // An undefined radix is radix 10, as for no argument.
    if (argc > 0 && argv[0] != JsValue_void && !JsNumber_valueToInt32(cx, argv[0], &radix))
        return false;
    // Checked after the wrap to int32, so the message shows the wrapped radix. 12 bytes hold any
    // int32 text.
    if (radix < 2 || radix > 36) {
        char buffer[12];
        Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 33,
                             JsNumber_formatInt(radix, buffer, sizeof buffer));
        return false;
    }
    JsString* s = nullptr;
    if (radix == 10) {
        s = JsNumber_toString(cx, d);
    } else {
        // This text is engine memory owned by this method, unlike the radix 10 path, which formats
        // into a stack buffer. It is freed before the check of s, so a failed string leaks
        // nothing.
        char* text = JsDtoa_doubleToRadixString(cx->runtime->moduleTables, radix, d);
        if (text == nullptr) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        s = Js_newStringFromBytes(cx, text, std::strlen(text));
        Js_free(cx, text);
    }
    if (s == nullptr)
        return false;
    *rval = JsValue_fromString(s);
    return true;
}

bool JsNumber_toLocaleString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Passing an argument count of 0 forces radix 10 whatever the script gave, and also does the
    // check that obj is a Number.
    if (!JsNumber_toStringWithRadix(cx, obj, 0, argv, rval))
        return false;
    (void)argc;
    const char* num = JsString_getBytes(cx, JsValue_toString(*rval));
    if (num == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    const char* point = std::strchr(num, '.');
    std::size_t integerLength = point != nullptr ? static_cast<std::size_t>(point - num) : std::strlen(num);
    bool negative = num[0] == '-';
    // Counts the characters before the point without the sign, so that a separator never lands
    // right after the minus.
    int remaining = static_cast<int>(integerLength) - (negative ? 1 : 0);
    // Group sizes from the right, the leftmost group last.
    int sizes[64];
    int groups = 0;
    const char* g = kNumberGrouping;
    // Uses each listed size once, and stops when no more than one group's worth is left: 123 gets
    // no separator. Sizes are stored from the right.
    while (*g != 127 && *g != 0 && *g < remaining && groups < 64) {
        sizes[groups++] = *g;
        remaining -= *g;
        ++g;
    }
    // Reached only if the list ran out, not at 127 or when the digits did. The second test keeps
    // g[-1] inside the array. For 1234567 the sizes become 3 and 3, with 1 digit remaining.
    if (*g == 0 && g != kNumberGrouping) {
        int last = g[-1];
        while (remaining > last && groups < 64) {
            sizes[groups++] = last;
            remaining -= last;
        }
    }
    std::string out;
    std::size_t pos = negative ? 1 : 0;
    // Copies the sign and the leftmost group, then the loop walks sizes backwards to go left to
    // right. 1234567.5 comes out as 1'234'567.5.
    out.append(num, pos + static_cast<std::size_t>(remaining));
    pos += static_cast<std::size_t>(remaining);
    for (int i = groups - 1; i >= 0; --i) {
        out += kThousandsSeparator;
        out.append(num + pos, static_cast<std::size_t>(sizes[i]));
        pos += static_cast<std::size_t>(sizes[i]);
    }
    if (point != nullptr) {
        out += kDecimalSeparator;
        out += point + 1;
    }
    return setString(cx, out.c_str(), rval);
}

bool JsNumber_valueOf(JsContext* cx, JsObject* obj, unsigned, JsValue* argv, JsValue* rval)
{
    // Returns the stored value as it is, so a double shares its cell and nothing is allocated.
    if (!Js_instanceOf(cx, obj, &kNumberClass, argv))
        return false;
    *rval = JsObject_getSlot(cx, obj, JsSlot_private);
    return true;
}

bool JsNumber_toFixed(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Both styles are the same, so toFixed() acts like toFixed(0).
    return formatWithPrecision(cx, obj, argc, argv, rval, DtoaStyle_fixed, DtoaStyle_fixed, -20, 100, 0);
}

bool JsNumber_toExponential(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Without an argument the style picks its own digit count; with one, 0 to 100 digits after the
    // point are accepted.
    return formatWithPrecision(cx, obj, argc, argv, rval, DtoaStyle_standardExponential, DtoaStyle_exponential, 0,
                               100, 1);
}

bool JsNumber_toPrecision(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Without an argument this gives the standard text, as toString does in radix 10.
    return formatWithPrecision(cx, obj, argc, argv, rval, DtoaStyle_standard, DtoaStyle_precision, 1, 100, 0);
}

JsObject* JsNumber_initClass(JsContext* cx, JsObject* global)
{
    // A failure at any step returns null without undoing the earlier ones, so global may already
    // hold some of the functions.
    if (!Js_defineFunctions(cx, global, kGlobalFunctions))
        return nullptr;
    JsObject* proto = Js_initClass(cx, global, nullptr, &kNumberClass, JsNumber_construct, 1, nullptr,
                                   kNumberMethods, nullptr, nullptr);
    if (proto == nullptr)
        return nullptr;
    JsObject* ctor = Js_getConstructor(cx, proto);
    if (ctor == nullptr)
        return nullptr;
    // Makes the prototype itself a Number holding 0, so the methods that require this class work
    // on it.
    if (!JsObject_setSlot(cx, proto, JsSlot_private, JsValue_fromInt(0)))
        return nullptr;
    // These go on the constructor, not on the prototype. The row with a null name ends the list.
    const JsConstDoubleSpec constants[] = {
        {runtimeNaN(cx), u"NaN", 0},
        {std::numeric_limits<double>::infinity(), u"POSITIVE_INFINITY", 0},
        {-std::numeric_limits<double>::infinity(), u"NEGATIVE_INFINITY", 0},
        {DBL_MAX, u"MAX_VALUE", 0},
        {std::numeric_limits<double>::denorm_min(), u"MIN_VALUE", 0},
        {0, nullptr, 0},
    };
    if (!Js_defineConstDoubles(cx, ctor, constants))
        return nullptr;
    // The global NaN and Infinity reuse the runtime's own values, and the permanent flag keeps
    // scripts from deleting them.
    if (!Js_definePropertyStaticName(cx, global, u"NaN", -1, cx->runtime->nanValue, nullptr, nullptr,
                                     JsProp_permanent) ||
        !Js_definePropertyStaticName(cx, global, u"Infinity", -1, cx->runtime->positiveInfinityValue, nullptr,
                                     nullptr, JsProp_permanent))
        return nullptr;
    return proto;
}
