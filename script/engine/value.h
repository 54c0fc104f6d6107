// Script values: one pointer-sized tagged word. Low bit 1 is an integer
// (n stored as n*2+1); otherwise the low three bits tag a pointer to an
// object (0), a collected double (2), a string (4), or hold a boolean (6).
#pragma once

#include <cstdint>

using JsValue = std::uintptr_t;

struct JsObject;
struct JsString;

enum : JsValue {
    JsValue_tagObject = 0,
    JsValue_tagDouble = 2,
    JsValue_tagString = 4,
    JsValue_tagBoolean = 6,
    JsValue_tagMask = 7,
};

// Integers keep the 31-bit range on every machine: -(2^30-1) .. 2^30-1.
constexpr std::intptr_t JsValue_intMax = (std::intptr_t{1} << 30) - 1;
constexpr std::intptr_t JsValue_intMin = -JsValue_intMax;

constexpr JsValue JsValue_null = 0;
constexpr JsValue JsValue_false = 6;
constexpr JsValue JsValue_true = 14;
// The word of the integer -2^30, outside the integer range.
constexpr JsValue JsValue_void = static_cast<JsValue>(-(std::intptr_t{1} << 30) * 2 + 1);

// The type codes of values.
enum JsType : int {
    JsType_void = 0,
    JsType_object = 1,
    JsType_function = 2,
    JsType_string = 3,
    JsType_number = 4,
    JsType_boolean = 5,
};

constexpr bool JsValue_isInt(JsValue v) { return (v & 1) != 0 && v != JsValue_void; }
constexpr bool JsValue_isVoid(JsValue v) { return v == JsValue_void; }
constexpr bool JsValue_isNull(JsValue v) { return v == JsValue_null; }
constexpr bool JsValue_isObject(JsValue v) { return (v & JsValue_tagMask) == JsValue_tagObject; }
constexpr bool JsValue_isDouble(JsValue v) { return (v & JsValue_tagMask) == JsValue_tagDouble; }
constexpr bool JsValue_isString(JsValue v) { return (v & JsValue_tagMask) == JsValue_tagString; }
constexpr bool JsValue_isBoolean(JsValue v) { return (v & JsValue_tagMask) == JsValue_tagBoolean; }
constexpr bool JsValue_isNumber(JsValue v) { return JsValue_isInt(v) || JsValue_isDouble(v); }
// Values that point to a collected thing (object, double, string; not null).
constexpr bool JsValue_isGcThing(JsValue v)
{
    return (v & 1) == 0 && (v & JsValue_tagMask) != JsValue_tagBoolean && v != JsValue_null;
}

constexpr bool JsValue_intFits(std::intptr_t i) { return i >= JsValue_intMin && i <= JsValue_intMax; }
constexpr JsValue JsValue_fromInt(std::intptr_t i) { return (static_cast<JsValue>(i) << 1) | 1; }
constexpr std::intptr_t JsValue_toInt(JsValue v) { return static_cast<std::intptr_t>(v) >> 1; }
constexpr JsValue JsValue_fromBoolean(bool b) { return (JsValue{b ? 1u : 0u} << 3) | JsValue_tagBoolean; }
constexpr bool JsValue_toBoolean(JsValue v) { return (v >> 3) != 0; }

inline void* JsValue_toPointer(JsValue v) { return reinterpret_cast<void*>(v & ~JsValue{JsValue_tagMask}); }
inline JsValue JsValue_fromObject(JsObject* o) { return reinterpret_cast<JsValue>(o); }
inline JsObject* JsValue_toObject(JsValue v) { return reinterpret_cast<JsObject*>(v); }
inline JsValue JsValue_fromString(JsString* s) { return reinterpret_cast<JsValue>(s) | JsValue_tagString; }
inline JsString* JsValue_toString(JsValue v) { return reinterpret_cast<JsString*>(v & ~JsValue{JsValue_tagMask}); }
inline JsValue JsValue_fromDoublePointer(double* d) { return reinterpret_cast<JsValue>(d) | JsValue_tagDouble; }
inline double* JsValue_toDoublePointer(JsValue v) { return reinterpret_cast<double*>(v & ~JsValue{JsValue_tagMask}); }
