// The Math object: its functions against nodejs (special cases exactly, the
// rest within one unit in the last place), max and min with the order of
// conversion, round with the exact halves, the read-only constants, and the
// random generator seeded through an injected clock.
#include "builtins_fixture.h"
#include "script/builtins/js_math.h"
#include "script/builtins/js_time.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using builtinstest::BuiltinsFixture;
using builtinstest::sameNumber;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Copies the bytes with memcpy because reading a double through an integer pointer breaks the
// aliasing rules. The sign of zero survives, which decimal text or == could lose.
std::uint64_t bitsOf(double d)
{
    std::uint64_t b = 0;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double fromBits(std::uint64_t b)
{
    double d = 0;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Distance in units in the last place between two finite doubles of one sign.
std::uint64_t ulpDistance(double a, double b)
{
    // Maps the sign-and-magnitude bits to integers in numeric order, so neighbouring doubles
    // differ by 1. 5e-324 gives 1, -5e-324 has the bits INT64_MIN + 1 and gives -1, and both zeros
    // give 0.
    auto key = [](double d) {
        std::int64_t i = 0;
        std::memcpy(&i, &d, sizeof i);
        return i < 0 ? INT64_MIN - i : i;
    };
    std::int64_t x = key(a);
    std::int64_t y = key(b);
    // Subtracts the smaller key from the larger so the cast never sees a negative number. With
    // both arguments of one sign the difference also fits in 64 bits.
    return x > y ? static_cast<std::uint64_t>(x - y) : static_cast<std::uint64_t>(y - x);
}

// A class whose number conversion counts its calls and gives 5.
int g_conversions = 0;
// Ignores the requested type and always succeeds with a number that is not NaN, so a conversion
// cannot itself end max or min early. The count is global because the hook gets no user data; a
// test must zero it before use.
bool countingConvert(JsContext*, JsObject*, JsType, JsValue* vp)
{
    ++g_conversions;
    *vp = JsValue_fromInt(5);
    return true;
}
// Starts from the fixture's plain class and replaces just the convert hook. It has static storage,
// so the pointer given to JsObject_create outlives the engine.
const JsClass kCountingClass = [] {
    JsClass c = builtinstest::plainClass(u"Counted");
    c.convert = countingConvert;
    return c;
}();

class MathObject : public BuiltinsFixture {
protected:
    // Looks Math up from the current global on every call instead of caching it, so it still works
    // after a test rebuilds the engine. The check is EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    JsObject* math()
    {
        JsObject* m = object(get(global, "Math"));
        EXPECT_NE(m, nullptr);
        return m;
    }
    // Calls through the script-visible property, not the C++ function. An empty list makes a call
    // with no arguments, which max, min, sqrt and random rely on.
    double apply(const char* name, std::vector<double> args)
    {
        std::vector<JsValue> values;
        for (double d : args)
            values.push_back(num(d));
        return callNumber(math(), name, values);
    }
};

// Includes values where simple formulas go wrong: 0.49999999999999994 + 0.5 rounds to 1, so
// floor(x + 0.5) would give 1 instead of 0. For exp, 709.78 stays finite while 710 overflows to
// infinity.
const double kUnaryInputs[] = {
    0.0, -0.0, 1, -1, 0.5, -0.5, 2.5, -2.5, 1.5, -1.5, kNaN, kInf, -kInf, 1e-300, 5e-324, -5e-324,
    1.7976931348623157e308, 3.141592653589793, 100, -100, 0.49999999999999994, -0.49999999999999994,
    4503599627370497.0, 9007199254740992.0, 1e10, 0.1, 709.78, 710, -745.2, -746, 2, 0.7, -0.7, 1e-8,
    1073741823.5, -1073741824.5, 12345.678, 1e22,
};
// Every value is paired with every value in both orders, 14 * 14 = 196 calls per function, since
// atan2 and pow are not symmetric.
const double kBinaryInputs[] = {0.0, -0.0, 1, -1, 0.5, -2, 2, 3.5, kNaN, kInf, -kInf, 1e-300, 1e300, 10};

// Writes a node program that prints "name bits-of-args... bits-of-result"
// for every call, and runs it.
std::vector<std::string> nodeResults(bool* ran)
{
    // The process id keeps test processes running at the same time from overwriting each other's
    // script.
    std::string path = ::testing::TempDir() + "math_oracle-" + std::to_string(getpid()) + ".js";
    std::ofstream js(path);
    // Numbers cross in both directions as hexadecimal bit patterns, so no decimal rounding occurs
    // and -0 stays distinct. DataView reads and writes in the same byte order by default, so the
    // host's order does not matter.
    js << "const b=new DataView(new ArrayBuffer(8));\n"
          "function hex(d){b.setFloat64(0,d);return b.getBigUint64(0).toString(16);}\n"
          "function num(h){b.setBigUint64(0,BigInt('0x'+h));return b.getFloat64(0);}\n"
          "const u=[";
    for (double d : kUnaryInputs)
        js << "'" << std::hex << bitsOf(d) << "',";
    js << "].map(num);\nconst p=[";
    for (double d : kBinaryInputs)
        js << "'" << std::hex << bitsOf(d) << "',";
    js << "].map(num);\n"
          "for (const f of ['abs','acos','asin','atan','ceil','cos','exp','floor','log','round','sin','sqrt',"
          "'tan']) for (const x of u) console.log(f, hex(x), hex(Math[f](x)));\n"
          "for (const f of ['atan2','pow','max','min']) for (const x of p) for (const y of p)"
          " console.log(f, hex(x), hex(y), hex(Math[f](x, y)));\n"
          "for (const x of p) console.log('max', hex(x), hex(Math.max(x))), console.log('min', hex(x), "
          "hex(Math.min(x)));\n";
    // Flushes the script to disk before node opens it; the stream would otherwise still hold
    // buffered text.
    js.close();
    return builtinstest::runLines("node " + path, ran);
}

TEST_F(MathObject, FunctionsAgreeWithNode)
{
    bool ran = false;
    std::vector<std::string> lines = nodeResults(&ran);
    if (!ran || lines.empty())
        GTEST_SKIP() << "nodejs is not installed";
    int compared = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        // The bound is <= so that the last word is taken too: with no further space, the word ends
        // at line.size() and start becomes size + 1, which stops the loop.
        while (start <= line.size()) {
            std::size_t space = line.find(' ', start);
            if (space == std::string::npos)
                space = line.size();
            parts.push_back(line.substr(start, space - start));
            start = space + 1;
        }
        ASSERT_GE(parts.size(), 3u) << line;
        std::vector<double> args;
        // Skips the function name at the front and the result at the back, leaving one argument
        // for "abs x r" and two for "pow x y r".
        for (std::size_t i = 1; i + 1 < parts.size(); ++i)
            args.push_back(fromBits(std::stoull(parts[i], nullptr, 16)));
        double expected = fromBits(std::stoull(parts.back(), nullptr, 16));
        double ours = apply(parts[0].c_str(), args);
        ++compared;
        // Special values (NaN, zeros, infinities) and exact results agree
        // exactly; other results may differ in the last place.
        if (std::isnan(expected) || std::isinf(expected) || expected == 0 || !std::isfinite(ours) || ours == 0 ||
            parts[0] == "round" || parts[0] == "floor" || parts[0] == "ceil" || parts[0] == "abs" ||
            parts[0] == "max" || parts[0] == "min") {
            EXPECT_TRUE(sameNumber(ours, expected)) << line << ": ours " << ours << " node " << expected;
        } else {
            // Both numbers are finite and nonzero here, because the condition above sends the rest
            // to the exact comparison. ulpDistance needs equal signs, hence this check first.
            EXPECT_EQ(std::signbit(ours), std::signbit(expected)) << line;
            EXPECT_LE(ulpDistance(ours, expected), 1u) << line << ": ours " << ours << " node " << expected;
        }
    }
    // Guards against a script that stopped early. A full run gives 13 * 38 unary, 4 * 196 binary
    // and 2 * 14 single-argument lines, 1306 in all.
    EXPECT_GT(compared, 600);
}

TEST_F(MathObject, RoundIsTheNearestIntegerWithHalvesUp)
{
    struct Case {
        double x;
        double expected;
    } const cases[] = {
        {2.5, 3},
        {-2.5, -2},
        {-0.5, -0.0},
        {-0.0, -0.0},
        {-0.2, -0.0},
        {0.49999999999999994, 0},
        {-0.49999999999999994, -0.0},
        {4503599627370497.0, 4503599627370497.0},
        {-4503599627370497.0, -4503599627370497.0},
        {1.5, 2},
        {-1.5, -1},
        {kInf, kInf},
        {-kInf, -kInf},
        {kNaN, kNaN},
    };
    for (const Case& c : cases) {
        // Checks the C++ function directly and then the same input through Math.round, so a
        // difference in argument or result handling shows up separately.
        EXPECT_TRUE(sameNumber(JsMath_round(c.x), c.expected)) << c.x;
        EXPECT_TRUE(sameNumber(apply("round", {c.x}), c.expected)) << c.x;
    }
}

TEST_F(MathObject, MaxAndMinStopAtNaNAndOrderZeros)
{
    EXPECT_TRUE(sameNumber(apply("max", {}), -kInf));
    EXPECT_TRUE(sameNumber(apply("min", {}), kInf));
    // Both argument orders are tried because 0.0 == -0.0: a plain comparison would keep whichever
    // zero came first.
    EXPECT_TRUE(sameNumber(apply("max", {-0.0, 0.0}), 0.0));
    EXPECT_TRUE(sameNumber(apply("max", {0.0, -0.0}), 0.0));
    EXPECT_TRUE(sameNumber(apply("min", {0.0, -0.0}), -0.0));
    EXPECT_TRUE(sameNumber(apply("min", {-0.0, 0.0}), -0.0));
    EXPECT_TRUE(sameNumber(apply("max", {1, 7, 3}), 7));
    EXPECT_TRUE(sameNumber(apply("min", {1, -7, 3}), -7));

    // Math.max(1, NaN, o) and Math.min(o2, ...) : o is never converted once
    // a NaN has been read; an object before the NaN is.
    g_conversions = 0;
    JsObject* counted = JsObject_create(cx, &kCountingClass, nullptr, nullptr);
    ASSERT_NE(counted, nullptr);
    JsValue rval = JsValue_void;
    ASSERT_TRUE(call(math(), "max", {num(1), num(kNaN), JsValue_fromObject(counted)}, &rval));
    EXPECT_TRUE(std::isnan(toNumber(rval)));
    EXPECT_EQ(g_conversions, 0);
    ASSERT_TRUE(call(math(), "min", {JsValue_fromObject(counted), num(kNaN)}, &rval));
    // The counter was still 0 after the max call, so 1 means that min converted the leading object
    // exactly once.
    EXPECT_EQ(g_conversions, 1);
    EXPECT_TRUE(std::isnan(toNumber(rval)));
}

TEST_F(MathObject, PowAtan2AndExpEdgeValues)
{
    EXPECT_TRUE(sameNumber(apply("pow", {kNaN, 0}), 1));
    EXPECT_TRUE(sameNumber(apply("pow", {kNaN, -0.0}), 1));
    // C's pow returns 1 for (1, infinity), (-1, -infinity) and (1, NaN), whereas the script
    // language requires NaN, so the library result cannot be passed through unchanged.
    EXPECT_TRUE(std::isnan(apply("pow", {1, kInf})));
    EXPECT_TRUE(std::isnan(apply("pow", {-1, -kInf})));
    EXPECT_TRUE(std::isnan(apply("pow", {kNaN, 1})));
    EXPECT_TRUE(std::isnan(apply("pow", {1, kNaN})));
    EXPECT_EQ(apply("atan2", {kInf, -kInf}), 2.356194490192345);
    EXPECT_EQ(apply("atan2", {-kInf, kInf}), -0.7853981633974483);
    EXPECT_TRUE(sameNumber(apply("exp", {-kInf}), 0));
    EXPECT_TRUE(sameNumber(apply("exp", {kInf}), kInf));
    EXPECT_TRUE(sameNumber(apply("abs", {-0.0}), 0));
    EXPECT_TRUE(std::isnan(apply("ceil", {kNaN})));
    EXPECT_TRUE(std::isnan(apply("sqrt", {})));  // a missing argument is NaN
    EXPECT_EQ(callText(math(), "toSource"), "Math");
}

TEST_F(MathObject, ConstantsAreReadOnlyAndPermanent)
{
    JsObject* m = math();
    struct Case {
        const char* name;
        double value;
    } const cases[] = {
        {"E", M_E},       {"LOG2E", M_LOG2E}, {"LOG10E", M_LOG10E}, {"LN2", M_LN2},
        {"LN10", M_LN10}, {"PI", M_PI},       {"SQRT2", M_SQRT2},   {"SQRT1_2", M_SQRT1_2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toNumber(get(m, c.name)), c.value) << c.name;
        JsValue three = num(3);
        // The write must report success yet change nothing: assigning to a read-only property is
        // ignored, not an error. The iterator constructor widens the name char by char, which
        // suffices for ASCII.
        ASSERT_TRUE(Js_setUtf16Property(cx, m, std::u16string(c.name, c.name + std::strlen(c.name)).c_str(), &three));
        EXPECT_EQ(toNumber(get(m, c.name)), c.value) << c.name;
        JsValue deleted = JsValue_void;
        // The call itself succeeds; the refusal to delete is reported as false in the result
        // value.
        ASSERT_TRUE(Js_deletePropertyWithResult(cx, m, c.name, &deleted));
        EXPECT_EQ(deleted, JsValue_false) << c.name;
        EXPECT_EQ(toNumber(get(m, c.name)), c.value) << c.name;
    }
}

std::int64_t g_clockMicros = 0;
std::int64_t fixedClock()
{
    return g_clockMicros;
}

// The sequence of the 48-bit generator (multiplier 0x5DEECE66D, addend 11)
// seeded with milliseconds XOR the multiplier, 53 bits per double.
std::vector<double> expectedSequence(std::int64_t millis, int count)
{
    std::uint64_t seed = (static_cast<std::uint64_t>(millis) ^ 0x5DEECE66DULL) & ((1ULL << 48) - 1);
    auto next = [&seed](int bits) {
        // The product may wrap at 64 bits, but that leaves the low 48 bits right, and the mask
        // keeps only those.
        seed = (seed * 0x5DEECE66DULL + 0xB) & ((1ULL << 48) - 1);
        return seed >> (48 - bits);
    };
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        // The draws are separate statements because each advances the seed, and the 26 high bits
        // must come first. Together they form an integer below 2^53, which a double holds exactly,
        // so dividing by 2^53 gives a value in [0, 1).
        std::uint64_t a = next(26);
        std::uint64_t b = next(27);
        out.push_back(static_cast<double>((a << 27) + b) / 9007199254740992.0);
    }
    return out;
}

TEST_F(MathObject, RandomIsSeededFromTheClockOnFirstUse)
{
    g_clockMicros = INT64_C(1700000000123456);
    // The clock must be in place before the first random call, which is when the seed is read. It
    // counts microseconds, and the seed takes whole milliseconds: 1700000000123456 becomes
    // 1700000000123.
    EXPECT_EQ(JsTime_setClock(rt, fixedClock), nullptr);
    std::vector<double> expected = expectedSequence(1700000000123, 5);
    std::vector<double> first;
    for (int i = 0; i < 5; ++i)
        first.push_back(apply("random", {}));
    EXPECT_EQ(first, expected);
    // Later clock readings do not reseed the runtime's generator.
    g_clockMicros = 0;
    EXPECT_NE(apply("random", {}), expected[0]);

    // A second engine seeded in the same millisecond draws the same numbers.
    g_clockMicros = INT64_C(1700000000123999);
    // The new engine has its own runtime, so the clock is installed again before drawing.
    // 1700000000123999 still truncates to millisecond 1700000000123, so the earlier expected
    // sequence applies.
    destroyEngine();
    makeEngine();
    JsTime_setClock(rt, fixedClock);
    for (int i = 0; i < 5; ++i) {
        double r = apply("random", {});
        EXPECT_EQ(r, expected[i]);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 1);
    }
}

}  // namespace
