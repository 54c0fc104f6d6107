// The Math object: eight read-only constants, nineteen functions over the C
// library's mathematics with the script language's special cases, and the
// runtime's 48-bit random generator.
#pragma once

#include "script/engine/value.h"

#include <cstdint>

struct JsClass;
struct JsContext;
struct JsObject;
struct JsRuntime;

// Defines "Math" on global with its methods and constants; the object, or
// null after a report.
JsObject* JsMath_init(JsContext* cx, JsObject* global);
const JsClass* JsMath_getClass();

// The magnitude of x with the sign of y.
double JsMath_copySign(double x, double y);
// Nearest integer, halves toward positive infinity, -0 kept for -0.5 <= x
// <= -0, computed without forming x + 0.5.
double JsMath_round(double x);

// The generator: set-up with the seed from milliseconds of the clock, the
// top n of the next 48 bits, and the next double in [0, 1).
void JsMath_initRandom(JsRuntime* rt);
std::uint64_t JsMath_nextBits(JsRuntime* rt, int n);
double JsMath_nextDouble(JsRuntime* rt);

bool JsMath_toSource(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_abs(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_acos(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_asin(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_atan(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_atan2(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_ceil(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_cos(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_exp(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_floor(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_log(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_max(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_min(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_pow(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_random(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_roundNative(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_sin(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_sqrt(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool JsMath_tan(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
