// Number values and conversions (ToNumber, ToInt32, ToUint32, ToUint16,
// ToInteger, number text), the Number class and the global number functions
// isNaN, isFinite, parseFloat, parseInt, NaN and Infinity.
#pragma once

#include "script/engine/value.h"

#include <cstddef>
#include <cstdint>

struct JsClass;
struct JsContext;
struct JsObject;

// A new GC double as a value; false after an out-of-memory report.
[[nodiscard]] bool JsNumber_newDouble(JsContext* cx, double d, JsValue* vp);
// A tagged integer when d is finite, integral, not -0 and within the integer
// range; else a new GC double.
[[nodiscard]] bool JsNumber_newValue(JsContext* cx, double d, JsValue* vp);
// Whether d is stored as a tagged integer (and that integer in *ip).
bool JsNumber_isIntValue(double d, std::intptr_t* ip);
// A new Number object holding d; null after a report.
JsObject* JsNumber_newObject(JsContext* cx, double d);

// ToNumber; false only when an object's default value fails or memory runs out.
[[nodiscard]] bool JsNumber_fromValue(JsContext* cx, JsValue v, double* dp);
// ToNumber of n UTF-16 units (need not be NUL-terminated); false when memory
// runs out (reported).
[[nodiscard]] bool JsNumber_charsToNumber(JsContext* cx, const char16_t* chars, std::size_t n, double* dp);
[[nodiscard]] bool JsNumber_valueToInt32(JsContext* cx, JsValue v, std::int32_t* ip);
[[nodiscard]] bool JsNumber_valueToUint32(JsContext* cx, JsValue v, std::uint32_t* ip);
[[nodiscard]] bool JsNumber_valueToUint16(JsContext* cx, JsValue v, std::uint16_t* ip);
std::int32_t JsNumber_doubleToInt32(double d);
std::uint32_t JsNumber_doubleToUint32(double d);
std::uint16_t JsNumber_doubleToUint16(double d);
double JsNumber_doubleToInteger(double d);

// Room for the text of any number with its NUL.
constexpr std::size_t JsNumber_textSize = 26;
// The decimal text of d (as ToString gives it), NUL-terminated, somewhere in
// buffer; null after a report.
const char* JsNumber_text(JsContext* cx, double d, char (&buffer)[JsNumber_textSize]);
// The decimal text of d as a new string; null after a report.
[[nodiscard]] JsString* JsNumber_toString(JsContext* cx, double d);
// Writes i in decimal, NUL-terminated, right-aligned at the end of buffer
// (at least 12 bytes); returns its first character.
char* JsNumber_formatInt(std::int32_t i, char* buffer, std::size_t size);

const JsClass* JsNumber_getClass();
// Defines the global functions, the Number class and its constants, NaN and
// Infinity on global; the prototype, or null after a report.
JsObject* JsNumber_initClass(JsContext* cx, JsObject* global);

bool JsNumber_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_isNaN(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_isFinite(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_parseFloat(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_parseInt(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_toStringWithRadix(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_toLocaleString(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_valueOf(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_toFixed(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_toExponential(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsNumber_toPrecision(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);

// ---------------------------------------------------------------------------
// Booleans

// The truth value of v; false only when an object's default value fails
// (versions 1 to 129 ask objects for it; every other version counts every
// object true).
[[nodiscard]] bool JsBool_fromValue(JsContext* cx, JsValue v, bool* bp);
// The runtime's "true" or "false" atom string.
JsString* JsBool_booleanToString(JsContext* cx, bool b);
JsObject* JsBool_newObject(JsContext* cx, bool b);
const JsClass* JsBool_getClass();
JsObject* JsBool_initClass(JsContext* cx, JsObject* global);
bool JsBool_construct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);

// ---------------------------------------------------------------------------
// The engine's conversion interface

// The type code of v (typeof): void 0, object/null 1, function 2, string 3,
// number 4, boolean 5.
JsType Js_getValueType(JsContext* cx, JsValue v);
// The type-name text of codes 0 to 7 ("undefined" ... "null", "xml"); null
// for other codes.
const char16_t* Js_getTypeName(JsContext* cx, int type);
// Converts v to the type code; error 5 for an unknown code.
[[nodiscard]] bool Js_convertValue(JsContext* cx, JsValue v, int type, JsValue* vp);
[[nodiscard]] bool Js_valueToObject(JsContext* cx, JsValue v, JsObject** objp);
JsString* Js_valueToString(JsContext* cx, JsValue v);
[[nodiscard]] bool Js_valueToNumber(JsContext* cx, JsValue v, double* dp);
[[nodiscard]] bool Js_valueToInt32(JsContext* cx, JsValue v, std::int32_t* ip);
[[nodiscard]] bool Js_valueToBoolean(JsContext* cx, JsValue v, bool* bp);
JsValue Js_getNaNValue(JsContext* cx);
