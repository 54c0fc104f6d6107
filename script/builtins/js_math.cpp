// The Math object.
#include "script/builtins/js_math.h"

#include "script/builtins/js_time.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Builds the Math object and supplies its native functions. JsMath_init defines the object on the
// global and fills it from the two tables; each numeric native then converts its arguments to
// doubles, computes, and stores a script number in rval, returning false when a conversion or the
// storing fails. Cases where script rules and the C library differ, such as signed zeros, halves
// and powers of one, are settled before or after the library call. The random functions share a
// generator state in the runtime, which must be seeded before bits are drawn.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

const JsClass kMathClass = [] {
    // Starts from zeroed fields, then installs the engine's stubs, as Math needs no property hooks
    // and has no native data to release.
    JsClass c{};
    c.name = u"Math";
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}();

// The entry with a null name ends the table, so new constants go before it; the method table below
// ends the same way.
const JsConstDoubleSpec kMathConstants[] = {
    {2.718281828459045, u"E", 0},
    {1.4426950408889634, u"LOG2E", 0},
    {0.4342944819032518, u"LOG10E", 0},
    {0.6931471805599453, u"LN2", 0},
    {2.302585092994046, u"LN10", 0},
    {3.141592653589793, u"PI", 0},
    {1.4142135623730951, u"SQRT2", 0},
    {0.7071067811865476, u"SQRT1_2", 0},
    {0, nullptr, 0},
};

// The number after each function is its nominal argument count. For max and min it is 2, though
// they loop over all the arguments given.
const JsFunctionSpec kMathMethods[] = {
    {u"toSource", JsMath_toSource, 0, 0, 0},
    {u"abs", JsMath_abs, 1, 0, 0},
    {u"acos", JsMath_acos, 1, 0, 0},
    {u"asin", JsMath_asin, 1, 0, 0},
    {u"atan", JsMath_atan, 1, 0, 0},
    {u"atan2", JsMath_atan2, 2, 0, 0},
    {u"ceil", JsMath_ceil, 1, 0, 0},
    {u"cos", JsMath_cos, 1, 0, 0},
    {u"exp", JsMath_exp, 1, 0, 0},
    {u"floor", JsMath_floor, 1, 0, 0},
    {u"log", JsMath_log, 1, 0, 0},
    {u"max", JsMath_max, 2, 0, 0},
    {u"min", JsMath_min, 2, 0, 0},
    {u"pow", JsMath_pow, 2, 0, 0},
    {u"random", JsMath_random, 0, 0, 0},
    {u"round", JsMath_roundNative, 1, 0, 0},
    {u"sin", JsMath_sin, 1, 0, 0},
    {u"sqrt", JsMath_sqrt, 1, 0, 0},
    {u"tan", JsMath_tan, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// The first argument as a number (undefined when absent).
bool argument(JsContext* cx, unsigned argc, JsValue* argv, unsigned index, double* dp)
{
    // A missing argument is converted from undefined, which is NaN in script, so Math.abs() gives
    // NaN rather than an error.
    return JsNumber_fromValue(cx, index < argc ? argv[index] : JsValue_void, dp);
}

// A function of one argument straight from the C library.
template <double (*F)(double)>
bool unary(JsContext* cx, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    if (!argument(cx, argc, argv, 0, &x))
        return false;
    return JsNumber_newValue(cx, F(x), rval);
}

// These wrappers give the template one plain double function each, since the std names are
// overloaded and do not name a single function.
double libAcos(double x) { return std::acos(x); }
double libAsin(double x) { return std::asin(x); }
double libAtan(double x) { return std::atan(x); }
double libCos(double x) { return std::cos(x); }
double libSin(double x) { return std::sin(x); }
double libSqrt(double x) { return std::sqrt(x); }
double libTan(double x) { return std::tan(x); }

// Shared loop of max (greater) and min.
bool extreme(JsContext* cx, unsigned argc, JsValue* argv, JsValue* rval, bool greater)
{
    // The start value loses to any other number and is itself the answer for an empty call: max()
    // gives -Infinity and min() Infinity.
    double result = greater ? -kInfinity : kInfinity;
    for (unsigned i = 0; i < argc; ++i) {
        double x = 0;
        if (!JsNumber_fromValue(cx, argv[i], &x))
            return false;
        // One NaN settles the result at once, so later arguments are not converted and their
        // conversions have no effect.
        if (std::isnan(x)) {
            *rval = cx->runtime->nanValue;
            return true;
        }
        // Zeros of either sign compare equal, so the sign bit decides. For max(-0, 0) the result
        // is first -0, then its sign bit lets +0 replace it; min(0, -0) ends as -0.
        if (x == 0 && result == 0) {
            if (greater && std::signbit(result))
                result = x;
            else if (!greater && std::signbit(x))
                result = x;
        } else if (greater ? x > result : x < result) {
            result = x;
        }
    }
    return JsNumber_newValue(cx, result, rval);
}

}  // namespace

const JsClass* JsMath_getClass()
{
    return &kMathClass;
}

double JsMath_copySign(double x, double y)
{
    return std::copysign(x, y);
}

// Halves round up: 2.5 gives 3, and -2.5 has floor -3 and a rest of 0.5, giving -2. Comparing the
// rest avoids adding 0.5 to x, which would lift 0.49999999999999994 to 1.
double JsMath_round(double x)
{
    if (std::isnan(x))
        return x;
    double f = std::floor(x);
    // x - f is exact for every finite x (f is within one of x, or x itself);
    // for an infinity it is NaN and f stands.
    double result = x - f >= 0.5 ? f + 1 : f;
    // A zero result takes the sign of x, so -0.2 rounds to -0 as script expects.
    return result == 0 ? JsMath_copySign(0, x) : result;
}

// Sets up a 48-bit linear congruential generator with the constants known from java.util.Random.
// The clock's microseconds are reduced to milliseconds and mixed with the multiplier to form the
// seed.
void JsMath_initRandom(JsRuntime* rt)
{
    JsRandomState& r = rt->randomState;
    r.initialised = 1;
    r.multiplier = 0x5DEECE66DULL;
    r.addend = 0xB;
    r.mask = (std::uint64_t{1} << 48) - 1;
    r.divisor = 9007199254740992.0;  // 2^53
    std::int64_t milliseconds = JsTime_now(rt) / 1000;
    r.seed = (static_cast<std::uint64_t>(milliseconds) ^ r.multiplier) & r.mask;
}

// Advances the shared seed and returns its top n bits, with n from 1 to 48. The product may wrap
// at 64 bits without harm, because only the low 48 bits are kept. JsMath_initRandom must have run
// first.
std::uint64_t JsMath_nextBits(JsRuntime* rt, int n)
{
    JsRandomState& r = rt->randomState;
    r.seed = (r.seed * r.multiplier + r.addend) & r.mask;
    return r.seed >> (48 - n);
}

double JsMath_nextDouble(JsRuntime* rt)
{
    // The two draws are separate statements so that their order is fixed. 26 high bits and 27 low
    // bits make a 53-bit integer, which a double holds exactly; divided by 2^53 it lies from 0 up
    // to but not including 1.
    std::uint64_t a = JsMath_nextBits(rt, 26);
    std::uint64_t b = JsMath_nextBits(rt, 27);
    return static_cast<double>((a << 27) + b) / rt->randomState.divisor;
}

// Returns null if the object, its functions or its constants cannot be defined.
JsObject* JsMath_init(JsContext* cx, JsObject* global)
{
    JsObject* math = Js_defineObject(cx, global, u"Math", &kMathClass, nullptr, 0);
    if (math == nullptr)
        return nullptr;
    if (!Js_defineFunctions(cx, math, kMathMethods) || !Js_defineConstDoubles(cx, math, kMathConstants))
        return nullptr;
    return math;
}

// Answers with the runtime's existing atom for the name, so no new string is built.
bool JsMath_toSource(JsContext* cx, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    *rval = JsAtom_key(cx->runtime->atomState.mathAtom);
    return true;
}

bool JsMath_abs(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    if (!argument(cx, argc, argv, 0, &x))
        return false;
    return JsNumber_newValue(cx, std::fabs(x), rval);
}

bool JsMath_acos(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return unary<libAcos>(cx, argc, argv, rval);
}

bool JsMath_asin(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return unary<libAsin>(cx, argc, argv, rval);
}

bool JsMath_atan(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return unary<libAtan>(cx, argc, argv, rval);
}

bool JsMath_atan2(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double y = 0;
    double x = 0;
    // The first argument is y and the second x, and they are converted in that order; a failure on
    // y leaves x unconverted.
    if (!argument(cx, argc, argv, 0, &y) || !argument(cx, argc, argv, 1, &x))
        return false;
    // Two infinities are answered directly: the angle is a quarter of pi with the sign of y,
    // tripled when x is negative, so (Infinity, -Infinity) gives three quarters of pi.
    if (std::isinf(x) && std::isinf(y)) {
        double r = JsMath_copySign(M_PI / 4, y);
        if (x < 0)
            r *= 3;
        return JsNumber_newDouble(cx, r, rval);
    }
    return JsNumber_newValue(cx, std::atan2(y, x), rval);
}

bool JsMath_ceil(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    if (!argument(cx, argc, argv, 0, &x))
        return false;
    // NaN is answered with the runtime's shared value, so no new number is created for it; floor,
    // log and round do the same.
    if (std::isnan(x)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    return JsNumber_newValue(cx, std::ceil(x), rval);
}

bool JsMath_cos(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return unary<libCos>(cx, argc, argv, rval);
}

bool JsMath_exp(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    if (!argument(cx, argc, argv, 0, &x))
        return false;
    // Both infinities are answered without the library: the negative one gives the integer 0, the
    // positive one the runtime's shared infinity.
    if (x == -kInfinity) {
        *rval = JsValue_fromInt(0);
        return true;
    }
    if (x == kInfinity) {
        *rval = cx->runtime->positiveInfinityValue;
        return true;
    }
    return JsNumber_newValue(cx, std::exp(x), rval);
}

bool JsMath_floor(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    if (!argument(cx, argc, argv, 0, &x))
        return false;
    if (std::isnan(x)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    return JsNumber_newValue(cx, std::floor(x), rval);
}

bool JsMath_log(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    if (!argument(cx, argc, argv, 0, &x))
        return false;
    if (std::isnan(x)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    // Zero gives -Infinity and a negative x gives NaN, both straight from std::log.
    return JsNumber_newValue(cx, std::log(x), rval);
}

bool JsMath_max(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return extreme(cx, argc, argv, rval, true);
}

bool JsMath_min(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return extreme(cx, argc, argv, rval, false);
}

bool JsMath_pow(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    double y = 0;
    if (!argument(cx, argc, argv, 0, &x) || !argument(cx, argc, argv, 1, &y))
        return false;
    // A zero exponent gives 1 even when x is NaN, so this test must stay ahead of the NaN test
    // below. Both arguments have already been converted by then.
    if (y == 0) {
        *rval = JsValue_fromInt(1);
        return true;
    }
    // Script wants NaN for 1 or -1 raised to an infinity and for 1 raised to NaN, where std::pow
    // returns 1, so these never reach the library.
    if (std::isnan(x) || std::isnan(y) || (std::isinf(y) && (x == 1 || x == -1))) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    return JsNumber_newValue(cx, std::pow(x, y), rval);
}

bool JsMath_random(JsContext* cx, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    JsRuntime* rt = cx->runtime;
    // The generator is seeded on the first call in each runtime; later calls continue the same
    // sequence.
    if (rt->randomState.initialised == 0)
        JsMath_initRandom(rt);
    return JsNumber_newValue(cx, JsMath_nextDouble(rt), rval);
}

bool JsMath_roundNative(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    double x = 0;
    if (!argument(cx, argc, argv, 0, &x))
        return false;
    if (std::isnan(x)) {
        *rval = cx->runtime->nanValue;
        return true;
    }
    return JsNumber_newValue(cx, JsMath_round(x), rval);
}

bool JsMath_sin(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return unary<libSin>(cx, argc, argv, rval);
}

bool JsMath_sqrt(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    // No special cases are needed: std::sqrt gives NaN for a negative x and keeps -0 as -0.
    return unary<libSqrt>(cx, argc, argv, rval);
}

bool JsMath_tan(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    return unary<libTan>(cx, argc, argv, rval);
}
