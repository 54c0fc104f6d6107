// Values and conversions through the engine's interface: the integer range,
// ToNumber, ToInt32/ToUint32/ToUint16, truth values by version, typeof and
// Js_convertValue, the global number functions, the Number and Boolean
// classes and their methods, wrappers of primitives, and failing allocations.
#include "engine_fixture.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/dtoa.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "tests/support/alloc_failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// The reporter callback carries no user pointer, so a fixture publishes the address of its own
// vector here. SetUp stores it and TearDown clears it. While it is null, recordReport drops what
// it is given. Being thread-local, it serves only the thread that ran SetUp.
thread_local std::vector<unsigned>* t_reports = nullptr;

// Keeps the error number alone and drops the message, so the tests check which error was raised
// and not its wording.
void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

// Value initialization zeroes the record first, so a hook not assigned below stays null. That is
// what makes the call hook of kCallableHostClass the one difference between the two classes built
// here.
JsClass plainClass(const char16_t* name)
{
    JsClass c{};
    c.name = name;
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}

// Succeeds without writing the result. It exists to fill the call hook; the test that uses the
// class asks for the type of such an object and does not call it.
bool noop(JsContext*, JsObject*, unsigned, JsValue*, JsValue*)
{
    return true;
}

const JsClass kGlobalClass = plainClass(u"global");
// An object of this class can be called through its class hook, yet it is not a function object.
// TypesAndConvertValue uses it to pin down that its type is still reported as object.
const JsClass kCallableHostClass = [] {
    JsClass c = plainClass(u"Callable");
    c.call = noop;
    return c;
}();

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Fixture that runs a started engine with the standard classes on a global object. The helpers
// turn C++ values into script values and back, and record a test failure when the engine refuses.
// The failing-allocation subclass changes the setup through oneBlockChunks_.
class Values : public ScriptEngineFixture {
protected:
    void SetUp() override
    {
        // Calls the grandparent's SetUp directly and starts the engine by hand further down, which
        // leaves a gap in which the chunk setting can be changed before the engine exists.
        EngineFixture::SetUp();
        if (oneBlockChunks_)
            useOneBlockChunks();
        // A fatal assertion inside startEngine leaves only startEngine. This wrapper makes SetUp
        // return as well, so the lines below do not use a context that was not set up.
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
        cx->globalObject = global;
    }
    void TearDown() override
    {
        // The engine stops while t_reports still points at the live vector, so an error reported
        // during shutdown has somewhere to go. The pointer is cleared before the fixture, and the
        // vector with it, is destroyed.
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }
    // The length comes from strlen, so text with an embedded zero is cut there. A failed
    // allocation is a test failure here, which is why the failing-allocation test makes its
    // strings with its own helper.
    JsValue str(const char* s)
    {
        JsString* string = Js_newStringFromBytes(cx, s, std::strlen(s));
        EXPECT_NE(string, nullptr);
        return JsValue_fromString(string);
    }
    JsValue str16(const std::u16string& s)
    {
        // One unit more than the text is allocated for the closing zero, while the length passed
        // on below excludes it. For the no-break space followed by 12, that is three units of text
        // in a buffer of four.
        auto* chars = static_cast<char16_t*>(Js_alloc(cx, (s.size() + 1) * sizeof(char16_t)));
        std::memcpy(chars, s.data(), s.size() * sizeof(char16_t));
        chars[s.size()] = 0;
        JsString* string = JsString_newFromChars(cx, chars, s.size(), 0);
        EXPECT_NE(string, nullptr);
        return JsValue_fromString(string);
    }
    // The engine picks the representation: 5 comes back as an integer value, 0.5 or -0.0 as a
    // double. Tests that care about the difference check it on the result.
    JsValue num(double d)
    {
        JsValue v = 0;
        EXPECT_TRUE(JsNumber_newValue(cx, d, &v));
        return v;
    }
    // Converts first, so any kind of value can be given, not just strings. Each 16-bit unit is
    // then narrowed to one char, so comparisons are meaningful for ASCII results only.
    std::string text(JsValue v)
    {
        JsString* s = JsString_fromValue(cx, v);
        if (s == nullptr)
            return "(failed)";
        std::string out;
        const char16_t* c = JsString_chars(s);
        for (std::size_t i = 0; i < JsString_length(s); ++i)
            out += static_cast<char>(c[i]);
        return out;
    }
    double toNumber(JsValue v)
    {
        // The odd starting number shows up in a comparison if the conversion reports success
        // without writing its result.
        double d = -12345;
        EXPECT_TRUE(JsNumber_fromValue(cx, v, &d));
        return d;
    }
    JsValue get(JsObject* o, const char* name)
    {
        // The name goes through an atom and then the index check, so a name that spells an index
        // reaches the same property as the integer id. The read is dispatched through the object's
        // own operation table.
        JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        JsValue v = 12345;
        EXPECT_TRUE(o->map->ops->readProperty(cx, o, JsObject_checkStringIndex(JsId_fromAtom(atom)), &v)) << name;
        return v;
    }
    // Calls this.name(args); false when the call fails.
    bool call(JsValue self, const char* name, std::vector<JsValue> args, JsValue* rval)
    {
        JsObject* obj = nullptr;
        // Two outcomes end here: the conversion to an object fails, or it succeeds with no object.
        // A primitive such as 255 gets past this point as a wrapper, which is how methods of
        // Number are found on plain numbers.
        if (!JsObject_fromValue(cx, self, &obj) || obj == nullptr)
            return false;
        JsValue fn = get(obj, name);
        return Js_callFunctionValue(cx, obj, fn, static_cast<unsigned>(args.size()), args.data(), rval);
    }
    // Gives "(failed)" both when the call fails and, through text, when its result cannot be
    // converted, so a table of expected strings catches either case.
    std::string callText(JsValue self, const char* name, std::vector<JsValue> args)
    {
        JsValue rval = JsValue_void;
        if (!call(self, name, std::move(args), &rval))
            return "(failed)";
        return text(rval);
    }
    // The error numbers reported by a failing call.
    unsigned failing(JsValue self, const char* name, std::vector<JsValue> args)
    {
        // Old reports are removed first, so the number returned belongs to this call. When several
        // errors were reported the last one counts, and 0 means the call failed without reporting
        // anything.
        reports.clear();
        JsValue rval = JsValue_void;
        EXPECT_FALSE(call(self, name, std::move(args), &rval)) << name;
        return reports.empty() ? 0 : reports.back();
    }
    JsValue global_() { return JsValue_fromObject(global); }

    // Read once, in SetUp, before the engine starts. A subclass has to set it before it calls
    // Values::SetUp; a later change has no effect.
    bool oneBlockChunks_ = false;
    JsObject* global = nullptr;
    std::vector<unsigned> reports;
};

// Plain == is too weak and too strict at once: it takes -0.0 for 0.0 and says NaN differs from
// itself. Here two NaNs match whatever their sign, and zeros match only with equal sign bits.
bool sameNumber(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Integers are stored directly from -1073741823 to 1073741823, that is up to 2^30 - 1 on both
// sides; one step further becomes a double. Negative zero is a double too, since an integer zero
// would lose the sign. 4294967296 has 32 zero low bits, so a test on a truncated copy would take
// it for 0.
TEST_F(Values, IntegerRangeAndStoreRule)
{
    struct Case {
        double d;
        bool isInt;
    } const cases[] = {
        {1073741823, true},  {-1073741823, true}, {0, true},           {1073741824, false},
        {-1073741824, false}, {0.5, false},       {-0.0, false},       {kNaN, false},
        {kInf, false},        {-kInf, false},     {4294967296.0, false},
    };
    for (const Case& c : cases) {
        JsValue v = num(c.d);
        EXPECT_EQ(JsValue_isInt(v), c.isInt) << c.d;
        EXPECT_EQ(JsValue_isDouble(v), !c.isInt) << c.d;
        EXPECT_TRUE(sameNumber(toNumber(v), c.d)) << c.d;
    }
    EXPECT_FALSE(JsValue_isInt(JsValue_void));
}

// The whole text has to be a number once outer blanks are gone. Empty or blank text is 0, "12px"
// is NaN, and "0x" is NaN because no digit follows the prefix. "010" is decimal 10 here, whereas
// parseInt reads it as octal 8. Only the exact spelling "Infinity" is accepted.
TEST_F(Values, ToNumberOfStringsAndOtherValues)
{
    struct Case {
        const char* text;
        double expected;
    } const cases[] = {
        {"", 0},        {"   ", 0},        {"0x", kNaN},          {"-0x10", -16},   {"0x1F", 31},
        {"010", 10},    {"1e400", kInf},   {" 12 ", 12},          {"12px", kNaN},   {"-Infinity", -kInf},
        {"Infinity", kInf}, {"infinity", kNaN}, {".5", 0.5},      {"1.5e3", 1500},  {"08", 8},
        {"-", kNaN},    {"+7", 7},         {"0.1", 0.1},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameNumber(toNumber(str(c.text)), c.expected)) << '"' << c.text << '"';
    // A no-break space is white space; a long text takes the allocated path.
    EXPECT_EQ(toNumber(str16(u"\u00a012")), 12);
    // A hundred blanks push the text past a short length while its value stays 42. The next line
    // does the same with a hundred digits and a bad last character, so the end of a long text must
    // be looked at as well.
    EXPECT_EQ(toNumber(str(std::string(100, ' ').append("42").c_str())), 42);
    EXPECT_TRUE(std::isnan(toNumber(str(std::string(100, '1').append("x").c_str()))));
    EXPECT_EQ(toNumber(JsValue_null), 0);
    EXPECT_TRUE(std::isnan(toNumber(JsValue_void)));
    EXPECT_EQ(toNumber(JsValue_true), 1);
    EXPECT_EQ(toNumber(JsValue_false), 0);
    // An object goes through its default value: a Number object its number.
    EXPECT_EQ(toNumber(JsValue_fromObject(JsNumber_newObject(cx, 2.5))), 2.5);
}

// The fraction is dropped toward zero and the rest is taken modulo 2^32 or 2^16. So -2147483649
// wraps to 2147483647, whose low 16 bits are 65535, and -65536.5 becomes -65536, which is
// 4294901760 unsigned. NaN and the infinities give 0.
TEST_F(Values, IntegerConversions)
{
    struct Case {
        double d;
        std::int32_t i32;
        std::uint32_t u32;
        std::uint16_t u16;
    } const cases[] = {
        {2147483648.0, -2147483647 - 1, 2147483648u, 0},
        {-2147483649.0, 2147483647, 2147483647u, 65535},
        {4294967296.5, 0, 0, 0},
        {-0.5, 0, 0, 0},
        {-0.0, 0, 0, 0},
        {kNaN, 0, 0, 0},
        {kInf, 0, 0, 0},
        {-1, -1, 4294967295u, 65535},
        {65537.9, 65537, 65537, 1},
        {-65536.5, -65536, 4294901760u, 0},
        {1e20, 1661992960, 1661992960u, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsNumber_doubleToInt32(c.d), c.i32) << c.d;
        EXPECT_EQ(JsNumber_doubleToUint32(c.d), c.u32) << c.d;
        EXPECT_EQ(JsNumber_doubleToUint16(c.d), c.u16) << c.d;
        // Starts at 1 because several rows expect 0; a conversion that succeeded without storing
        // anything would otherwise pass them.
        std::int32_t i = 1;
        ASSERT_TRUE(JsNumber_valueToInt32(cx, num(c.d), &i));
        EXPECT_EQ(i, c.i32) << c.d;
    }
    // The conversion to an integral double does not wrap: it keeps the sign of zero and the
    // infinities, turns NaN into 0, and cuts -2.7 to -2 where rounding down would give -3.
    EXPECT_TRUE(sameNumber(JsNumber_doubleToInteger(-0.0), -0.0));
    EXPECT_EQ(JsNumber_doubleToInteger(kNaN), 0);
    EXPECT_EQ(JsNumber_doubleToInteger(-2.7), -2);
    EXPECT_EQ(JsNumber_doubleToInteger(-kInf), -kInf);
}

// The rows sit on both sides of the switch to exponents: 0.000001 is written out and 1e-7 is not,
// and 1e21 already has an exponent. Negative zero prints without its sign.
TEST_F(Values, NumberText)
{
    struct Case {
        double d;
        const char* text;
    } const cases[] = {
        {-0.0, "0"},        {kNaN, "NaN"},          {kInf, "Infinity"}, {-kInf, "-Infinity"},
        {1e21, "1e+21"},    {0.000001, "0.000001"}, {1e-7, "1e-7"},     {-2147483648.0, "-2147483648"},
        {2147483648.0, "2147483648"}, {0.1, "0.1"}, {123.456, "123.456"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(num(c.d)), c.text) << c.d;
    // Twelve is the exact need of the longest 32-bit integer: "-2147483648" has eleven characters,
    // plus the closing zero.
    char buffer[12];
    // The smallest integer is written as a subtraction because 2147483648 is not an int, so
    // negating that literal would not give an int expression.
    EXPECT_STREQ(JsNumber_formatInt(-2147483647 - 1, buffer, sizeof buffer), "-2147483648");
    EXPECT_STREQ(JsNumber_formatInt(0, buffer, sizeof buffer), "0");
}

TEST_F(Values, TruthValuesByVersion)
{
    JsObject* falseObject = JsBool_newObject(cx, false);
    ASSERT_NE(falseObject, nullptr);
    struct Case {
        JsValue v;
        bool expected;
    } const cases[] = {
        {JsValue_null, false}, {JsValue_void, false}, {str(""), false}, {str("false"), true},
        {num(0), false},       {num(-0.0), false},    {num(kNaN), false}, {num(0.5), true},
        {num(-3), true},       {JsValue_true, true},  {JsValue_false, false},
        {JsValue_fromObject(falseObject), true},
    };
    for (const Case& c : cases) {
        // Starting from the opposite of the expected answer makes an unwritten result fail the
        // comparison.
        bool b = !c.expected;
        ASSERT_TRUE(JsBool_fromValue(cx, c.v, &b));
        EXPECT_EQ(b, c.expected) << text(c.v);
    }
    // Version 1.2 asks the object: the false Boolean converts to false.
    Js_setVersion(cx, 120);
    bool b = true;
    ASSERT_TRUE(JsBool_fromValue(cx, JsValue_fromObject(falseObject), &b));
    EXPECT_FALSE(b);
    // A plain object's default value is no boolean: it counts as true.
    JsObject* plain = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
    // The variable still holds false from the check above, so reading true afterwards proves this
    // call stored its answer.
    ASSERT_TRUE(JsBool_fromValue(cx, JsValue_fromObject(plain), &b));
    EXPECT_TRUE(b);
    // From 1.3 on the tested rule is the default one again: an object counts as true without being
    // asked, even a Boolean object that holds false.
    Js_setVersion(cx, 130);
    ASSERT_TRUE(JsBool_fromValue(cx, JsValue_fromObject(falseObject), &b));
    EXPECT_TRUE(b);
}

TEST_F(Values, TypesAndConvertValue)
{
    JsObject* host = JsObject_create(cx, &kCallableHostClass, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    struct Case {
        JsValue v;
        JsType type;
    } const cases[] = {
        {JsValue_void, JsType_void},          {JsValue_null, JsType_object},   {num(1), JsType_number},
        {num(0.5), JsType_number},            {str("x"), JsType_string},       {JsValue_true, JsType_boolean},
        {get(global, "parseInt"), JsType_function}, {JsValue_fromObject(host), JsType_object},
        {JsValue_fromObject(JsBool_newObject(cx, false)), JsType_object},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Js_getValueType(cx, c.v), c.type);
    // Type names are looked up by number, and 8 lies past the last one. The answer there is null,
    // so a caller has to test it before building a string from it.
    EXPECT_EQ(std::u16string(Js_getTypeName(cx, 7)), u"xml");
    EXPECT_EQ(std::u16string(Js_getTypeName(cx, 2)), u"function");
    EXPECT_EQ(Js_getTypeName(cx, 8), nullptr);

    JsValue out = 0;
    // Asking for a number yields a double even for 7, which num stores as an integer. A caller of
    // Js_convertValue can therefore read the result through the double pointer without testing for
    // an integer first.
    ASSERT_TRUE(Js_convertValue(cx, num(7), JsType_number, &out));
    ASSERT_TRUE(JsValue_isDouble(out));
    EXPECT_EQ(*JsValue_toDoublePointer(out), 7);
    ASSERT_TRUE(Js_convertValue(cx, str("5"), JsType_number, &out));
    EXPECT_TRUE(JsValue_isDouble(out));
    ASSERT_TRUE(Js_convertValue(cx, num(0.25), JsType_string, &out));
    EXPECT_EQ(text(out), "0.25");
    ASSERT_TRUE(Js_convertValue(cx, str("x"), JsType_boolean, &out));
    EXPECT_EQ(out, JsValue_true);
    ASSERT_TRUE(Js_convertValue(cx, num(3), JsType_void, &out));
    EXPECT_EQ(out, JsValue_void);
    // Converting a primitive to an object makes a wrapper of the matching class: Number for 3, and
    // Boolean for true further down.
    ASSERT_TRUE(Js_convertValue(cx, num(3), JsType_object, &out));
    ASSERT_TRUE(JsValue_isObject(out));
    EXPECT_EQ(JsObject_getClass(JsValue_toObject(out)), JsNumber_getClass());
    ASSERT_TRUE(Js_convertValue(cx, JsValue_true, JsType_object, &out));
    EXPECT_EQ(JsObject_getClass(JsValue_toObject(out)), JsBool_getClass());
    reports.clear();
    // Type number 6 is not accepted as a target. The call fails with exactly one report, number 5.
    EXPECT_FALSE(Js_convertValue(cx, num(3), 6, &out));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], 5u);
}

// Unlike ToNumber, the parse functions stop at the first character that does not fit and keep what
// they have. "08" gives 0, since the leading zero selects octal and 8 is no octal digit. A radix
// of 0 acts as if none was given, and 1 or 37 gives NaN. Fifty-five binary ones are 2^55 - 1, too
// long for a double's 53 bits, so the nearest double, 2^55, is expected.
TEST_F(Values, GlobalFunctions)
{
    struct Case {
        const char* fn;
        std::vector<JsValue> args;
        double expected;
    };
    const std::vector<Case> cases = {
        {"parseFloat", {str("-Infinityx")}, -kInf},
        {"parseFloat", {str(".5")}, 0.5},
        {"parseFloat", {str("x")}, kNaN},
        {"parseFloat", {str("infinity")}, kNaN},
        {"parseFloat", {str("3.25abc")}, 3.25},
        {"parseInt", {str("-0x1f")}, -31},
        {"parseInt", {str("ff"), num(16)}, 255},
        {"parseInt", {str("0x"), num(16)}, kNaN},
        {"parseInt", {str("010")}, 8},
        {"parseInt", {str("08")}, 0},
        {"parseInt", {str("1e3")}, 1},
        {"parseInt", {str("0x10")}, 16},
        {"parseInt", {str("10"), num(0)}, 10},
        {"parseInt", {str("1"), num(1)}, kNaN},
        {"parseInt", {str("1"), num(37)}, kNaN},
        {"parseInt", {str(std::string(55, '1').c_str()), num(2)}, 36028797018963968.0},
    };
    for (const Case& c : cases) {
        JsValue rval = JsValue_void;
        ASSERT_TRUE(call(global_(), c.fn, c.args, &rval)) << c.fn;
        EXPECT_TRUE(sameNumber(toNumber(rval), c.expected)) << c.fn << " " << text(c.args[0]);
    }
    // Both tests convert their argument to a number first: "abc" and undefined become NaN, while
    // null becomes 0 and is therefore finite.
    struct Truth {
        const char* fn;
        JsValue arg;
        bool expected;
    } const tests[] = {
        {"isNaN", str("abc"), true},   {"isNaN", str("12"), false},  {"isFinite", str("12"), true},
        {"isFinite", JsValue_null, true}, {"isFinite", num(kInf), false}, {"isNaN", JsValue_void, true},
    };
    for (const Truth& t : tests) {
        JsValue rval = JsValue_void;
        ASSERT_TRUE(call(global_(), t.fn, {t.arg}, &rval));
        // Compares the raw values, so the function has to return a real boolean; a number 1 would
        // not pass for true.
        EXPECT_EQ(rval, JsValue_fromBoolean(t.expected)) << t.fn << " " << text(t.arg);
    }
    EXPECT_TRUE(std::isnan(toNumber(get(global, "NaN"))));
    EXPECT_EQ(toNumber(get(global, "Infinity")), kInf);
}

TEST_F(Values, NumberClass)
{
    JsObject* ctor = JsValue_toObject(get(global, "Number"));
    EXPECT_EQ(toNumber(get(ctor, "MAX_VALUE")), 1.7976931348623157e308);
    EXPECT_EQ(toNumber(get(ctor, "MIN_VALUE")), 5e-324);
    EXPECT_EQ(toNumber(get(ctor, "NEGATIVE_INFINITY")), -kInf);
    EXPECT_TRUE(std::isnan(toNumber(get(ctor, "NaN"))));
    // Number(v) without new gives a primitive.
    JsValue rval = JsValue_void;
    JsValue arg = str(" 0x10 ");
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), 1, &arg, &rval));
    // Equality with an integer value checks two things: blanks around a hexadecimal text are
    // ignored, and the result is stored as an integer rather than as a double of the same size.
    EXPECT_EQ(rval, JsValue_fromInt(16));
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), 0, nullptr, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(0));
    // new Number(...) keeps the number in the object.
    JsValue five = num(5);
    JsObject* made = JsObject_construct(cx, JsNumber_getClass(), nullptr, nullptr, 1, &five);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(toNumber(JsValue_fromObject(made)), 5);
    EXPECT_EQ(Js_getValueType(cx, JsValue_fromObject(made)), JsType_object);

    struct Case {
        double d;
        const char* method;
        std::vector<JsValue> args;
        const char* expected;
    };
    // Ties go away from zero, judged on the exact binary value: 2.5 gives "3", but 1.005 is stored
    // slightly below its decimal form and gives "1.00". Digits are grouped in threes without
    // counting the sign, so -123456 has a single mark. An undefined radix means 10, and a NaN
    // digit count means 0.
    const std::vector<Case> cases = {
        {255, "toString", {num(16)}, "ff"},
        {255, "toString", {JsValue_void}, "255"},
        {255, "toString", {}, "255"},
        {-0.0, "toString", {}, "0"},
        {-255.5, "toString", {num(2)}, "-11111111.1"},
        {35, "toString", {num(36)}, "z"},
        {5, "toSource", {}, "(new Number(5))"},
        {-0.0, "toSource", {}, "(new Number(0))"},
        {1234567.891, "toLocaleString", {}, "1'234'567.891"},
        {-1234, "toLocaleString", {}, "-1'234"},
        {123, "toLocaleString", {}, "123"},
        {1234, "toLocaleString", {}, "1'234"},
        {-123456, "toLocaleString", {}, "-123'456"},
        {1e21, "toFixed", {num(2)}, "1e+21"},
        {1.005, "toFixed", {num(2)}, "1.00"},
        {2.5, "toFixed", {}, "3"},
        {1.45, "toFixed", {num(kNaN)}, "1"},
        {123.456, "toFixed", {num(1)}, "123.5"},
        {123.456, "toExponential", {}, "1.23456e+2"},
        {123.456, "toExponential", {num(2)}, "1.23e+2"},
        {0, "toExponential", {num(0)}, "0e+0"},
        {123.456, "toPrecision", {}, "123.456"},
        {123.456, "toPrecision", {num(4)}, "123.5"},
        {0.00001, "toPrecision", {num(1)}, "0.00001"},
        {1e21, "toPrecision", {num(3)}, "1.00e+21"},
        {7, "valueOf", {}, "7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(callText(num(c.d), c.method, c.args), c.expected) << c.method << " of " << c.d;

    // The accepted radix runs from 2 to 36, so the values just outside are tried. The digit count
    // has limits of its own and a different error number.
    EXPECT_EQ(failing(num(255), "toString", {num(1)}), 33u);
    EXPECT_EQ(failing(num(255), "toString", {num(37)}), 33u);
    EXPECT_EQ(failing(num(1), "toPrecision", {num(0)}), 150u);
    EXPECT_EQ(failing(num(1), "toPrecision", {num(101)}), 150u);
    EXPECT_EQ(failing(num(1), "toFixed", {num(-21)}), 150u);
    // A method of Number on another kind of object: error 8.
    JsValue toString = get(JsValue_toObject(get(ctor, "prototype")), "toString");
    reports.clear();
    // The function is taken from Number.prototype and called with the global object as this, which
    // is no Number object. The method has to notice that itself.
    EXPECT_FALSE(Js_callFunctionValue(cx, global, toString, 0, nullptr, &rval));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 8u);
    // Number conversions borrow blocks from a cache in the tables. An empty cache at the end shows
    // that the conversions above gave back what they took, the refused calls included.
    EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
}

// toFixed, toExponential and toPrecision against nodejs, which rounds ties
// of the exact binary value away from zero as ours must (Python's formats
// round them to even, so they are no oracle here). Random bit patterns,
// decimal fractions near ties and small integers, each with a random digit
// count; NIMBO_NUMBER_ORACLE_COUNT sets how many (default 20000).
TEST_F(Values, NumberFormatsMatchNode)
{
    // The shell returns nonzero when the command cannot be run, and the comparison is then skipped
    // rather than failed.
    if (std::system("node --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "nodejs is not installed";
    long count = 20000;
    if (const char* env = std::getenv("NIMBO_NUMBER_ORACLE_COUNT"))
        count = std::atol(env);
    // A fixed seed makes a rerun of the same build produce the same cases, so a mismatch can be
    // studied again.
    std::mt19937_64 random(20261214);
    // The process id in the name keeps test processes that run at the same time from writing into
    // each other's list.
    const std::string path = testing::TempDir() + "number_formats_oracle-" + std::to_string(getpid()) + ".txt";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const char* methods[] = {"toFixed", "toExponential", "toPrecision"};
    for (long i = 0; i < count; i++) {
        double d;
        switch (i % 3) {
        case 0: {
            std::uint64_t bits = random();
            // Copying the bytes gives a double with exactly this bit pattern, so very small, very
            // large and subnormal numbers all turn up. NaN and the infinities are replaced, since
            // the list is meant for finite numbers.
            std::memcpy(&d, &bits, sizeof d);
            if (!std::isfinite(d))
                d = 0.5;
            break;
        }
        case 1: {
            // k / 10^e: many of these lie next to a tie of some digit count.
            static const double tens[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
            d = static_cast<double>(random() % 100000000) / tens[random() % 9];
            if (random() % 2)
                d = -d;
            break;
        }
        default:
            // The remainder is made signed before the subtraction; in unsigned arithmetic the
            // lower half would wrap to huge numbers. The result runs from -1000000 to 1000000.
            d = static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000);
            break;
        }
        const char* method = methods[random() % 3];
        // toPrecision needs at least one digit, so it gets 1 to 21. The other two methods accept
        // zero digits and get 0 to 20.
        int digits = std::strcmp(method, "toPrecision") == 0 ? 1 + static_cast<int>(random() % 21)
                                                             : static_cast<int>(random() % 21);
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        const std::string ours = callText(num(d), method, {JsValue_fromInt(digits)});
        // The number is written as its sixteen hexadecimal digits, so the script can rebuild the
        // same double. A decimal text would bring in a second conversion, and its rounding could
        // hide or fake a difference.
        std::fprintf(out, "%s %d %016llx %s\n", method, digits, static_cast<unsigned long long>(bits), ours.c_str());
    }
    // Closing flushes the buffered lines; without it the script started below could read an
    // incomplete list.
    std::fclose(out);
    EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_));
    // The script's path is relative, so the test has to be started from the top of the source
    // tree.
    const std::string command = "node tests/script/engine/number_formats_oracle.js " + path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        report += line;
    pclose(pipe);
    // The verdict is the exact text. A script that could not start or stopped early leaves an
    // empty or different report and fails here. The check is non-fatal, so the list is still
    // removed afterwards.
    EXPECT_EQ(report, "mismatches 0\n");
    std::remove(path.c_str());
}

TEST_F(Values, BooleanClass)
{
    JsObject* ctor = JsValue_toObject(get(global, "Boolean"));
    struct Case {
        std::vector<JsValue> args;
        JsValue expected;
    };
    // Text is true unless it is empty, whatever it says, so "false" counts as true. An object
    // counts as true even when it wraps false.
    const std::vector<Case> cases = {
        {{}, JsValue_false},           {{str("")}, JsValue_false}, {{str("false")}, JsValue_true},
        {{num(-0.0)}, JsValue_false},  {{num(kNaN)}, JsValue_false}, {{JsValue_null}, JsValue_false},
        {{JsValue_void}, JsValue_false}, {{num(2)}, JsValue_true},
        {{JsValue_fromObject(JsBool_newObject(cx, false))}, JsValue_true},
    };
    for (const Case& c : cases) {
        // A one-element array gives the call a valid pointer in the row without arguments. The
        // count passed along is still 0 there, so the function sees that nothing was given.
        JsValue args[1] = {c.args.empty() ? JsValue_void : c.args[0]};
        JsValue rval = JsValue_void;
        ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), static_cast<unsigned>(c.args.size()),
                                         args, &rval));
        EXPECT_EQ(rval, c.expected);
    }
    JsValue one = num(1);
    JsObject* made = JsObject_construct(cx, JsBool_getClass(), nullptr, nullptr, 1, &one);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(callText(JsValue_fromObject(made), "toSource", {}), "(new Boolean(true))");
    EXPECT_EQ(callText(JsValue_fromObject(made), "toString", {}), "true");
    // Boolean.prototype is itself a Boolean object holding false, so valueOf works on it directly
    // instead of raising the error for a wrong class.
    EXPECT_EQ(callText(get(ctor, "prototype"), "valueOf", {}), "false");
    EXPECT_EQ(callText(JsValue_false, "toString", {}), "false");
    // Boolean's toString on a number: error 8.
    JsValue toString = get(JsValue_toObject(get(ctor, "prototype")), "toString");
    JsObject* numberObject = JsNumber_newObject(cx, 3);
    JsValue rval = JsValue_void;
    reports.clear();
    EXPECT_FALSE(Js_callFunctionValue(cx, numberObject, toString, 0, nullptr, &rval));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 8u);
}

// Adds helpers for building object graphs from C++ and reading back their source text through the
// script-visible toSource method.
class Source : public Values {
protected:
    JsObject* object()
    {
        JsObject* o = JsObject_create(cx, JsObject_getObjectClass(cx), nullptr, nullptr);
        EXPECT_NE(o, nullptr);
        return o;
    }
    // Goes through the object's write operation, as a script assignment would, and treats a
    // refusal as a test failure.
    void set(JsObject* o, const char* name, JsValue v)
    {
        JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        EXPECT_TRUE(o->map->ops->writeProperty(cx, o, JsObject_checkStringIndex(JsId_fromAtom(atom)), &v)) << name;
    }
    std::string source(JsObject* o) { return callText(JsValue_fromObject(o), "toSource", {}); }
};

TEST_F(Source, ObjectLiteralsAndSharpVariables)
{
    JsObject* empty = object();
    EXPECT_EQ(source(empty), "({})");
    JsObject* ab = object();
    set(ab, "a", num(1));
    set(ab, "b", str("x"));
    EXPECT_EQ(source(ab), "({a:1, b:\"x\"})");
    // Names that are keywords, no identifiers, or negative indexes are quoted.
    JsObject* names = object();
    set(names, "if", num(1));
    set(names, "a b", num(2));
    JsValue three = num(3);
    // Written with an integer id directly, so the property is keyed by the number -1. The source
    // text still has to quote it, since -1 is not valid as a bare name in a literal.
    ASSERT_TRUE(names->map->ops->writeProperty(cx, names, JsValue_fromInt(-1), &three));
    set(names, "ok_1", num(4));
    EXPECT_EQ(source(names), "({'if':1, 'a b':2, '-1':3, ok_1:4})");
    // A cycle and a shared object are labelled once.
    JsObject* self = object();
    set(self, "self", JsValue_fromObject(self));
    // A label takes the place of the outer parentheses: "#1=" marks the object where it is first
    // written, and "#1#" refers back to it.
    EXPECT_EQ(source(self), "#1={self:#1#}");
    JsObject* shared = object();
    set(shared, "n", num(0.5));
    JsObject* pair = object();
    set(pair, "x", JsValue_fromObject(shared));
    set(pair, "y", JsValue_fromObject(shared));
    set(pair, "z", JsValue_fromObject(empty));
    // Labels count uses within the graph being written. The shared object is reached twice and
    // gets one, while the empty object is reached once and stays plain, although it was printed on
    // its own before.
    EXPECT_EQ(source(pair), "({x:#1={n:0.5}, y:#1#, z:{}})");
    // Wrapped primitives nest with their own text.
    JsObject* wrapped = object();
    set(wrapped, "b", JsValue_fromObject(JsBool_newObject(cx, true)));
    EXPECT_EQ(source(wrapped), "({b:(new Boolean(true))})");
    EXPECT_EQ(callText(JsValue_fromObject(ab), "toString", {}), "[object Object]");
    // Version 1.2: no outer parentheses, and toString is the source text.
    Js_setVersion(cx, 120);
    EXPECT_EQ(source(empty), "{}");
    EXPECT_EQ(callText(JsValue_fromObject(ab), "toString", {}), "{a:1, b:\"x\"}");
    Js_setVersion(cx, 0);
    // The table of labels lives on the context only while a source pass runs. A leftover table or
    // depth would leak into the next call, so both must be back to nothing.
    EXPECT_EQ(cx->sharpTable, nullptr);
    EXPECT_EQ(cx->sharpDepth, 0u);
}

TEST_F(Source, NestedObjectsCloseEveryPass)
{
    // A depth well within the stack guard: each nested pass is left again.
    JsObject* top = object();
    JsObject* o = top;
    for (int i = 0; i < 40; ++i) {
        JsObject* next = object();
        set(o, "d", JsValue_fromObject(next));
        o = next;
    }
    // Builds the expected text from the outside in: one parenthesis, forty openings, the innermost
    // empty object, forty closings. Only the outermost object gets parentheses, and no label
    // appears because nothing is shared.
    std::string expected = "(";
    for (int i = 0; i < 40; ++i)
        expected += "{d:";
    expected += "{}";
    expected += std::string(40, '}') + ")";
    EXPECT_EQ(source(top), expected);
    EXPECT_EQ(cx->sharpTable, nullptr);
    EXPECT_EQ(cx->sharpDepth, 0u);
}

// Nesting far deeper than the stack allows: the stack guard stops the
// source pass with error 26 on any thread, the main thread included (a
// thread the engine did not start measures its stack from the system's
// record of it), and the pass leaves no sharp state behind.
TEST_F(Source, TheStackGuardStopsDeepNesting)
{
    // The chain is long enough for a collection to run while it is built. Rooting the top keeps
    // every linked object reachable, and each new object is linked before the next one is made.
    JsValue root = JsValue_null;
    ASSERT_TRUE(Js_addRoot(cx, &root));
    JsObject* top = object();
    root = JsValue_fromObject(top);
    JsObject* o = top;
    for (int i = 0; i < 100000; ++i) {
        JsObject* next = object();
        ASSERT_NE(next, nullptr);
        set(o, "d", JsValue_fromObject(next));
        o = next;
    }
    reports.clear();
    JsValue rval = JsValue_void;
    EXPECT_FALSE(call(root, "toSource", {}, &rval));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 26u);
    EXPECT_EQ(cx->sharpTable, nullptr);
    EXPECT_EQ(cx->sharpDepth, 0u);
    // The engine holds the address of a local variable, so the root has to be taken back before
    // the function returns.
    Js_removeRoot(cx, &root);
}

class ValuesFailing : public Values {
protected:
    void SetUp() override
    {
        // The flag has to be set before the base SetUp runs, because that is where it is read and
        // the engine started.
        oneBlockChunks_ = true;
        Values::SetUp();
    }
};

TEST_F(ValuesFailing, ConversionsUnderFailingAllocations)
{
    // Each failed run reports out of memory; none crashes or leaves the
    // number-conversion cache holding blocks.
    const std::string longText = std::string(80, '9').append(".5");
    const std::string sevens(60, '7');
    // Reports failure through its result instead of a test expectation, since running out of
    // memory is a normal outcome in this test.
    auto quietStr = [&](const std::string& s, JsValue* vp) {
        JsString* string = Js_newStringFromBytes(cx, s.data(), s.size());
        *vp = string != nullptr ? JsValue_fromString(string) : JsValue_void;
        return string != nullptr;
    };
    // One complete run of the operations. It returns 0 when all went well, 1 when a step failed as
    // an allocation may make it, and 2 when everything succeeded but the result is wrong, which no
    // run may do.
    auto op = [&]() -> ErrorNumber {
        reports.clear();
        JsValue v = 0;
        JsValue w = 0;
        double d = 0;
        if (!quietStr(longText, &v) || !JsNumber_fromValue(cx, v, &d))
            return 1;
        JsValue rval = JsValue_void;
        if (!JsNumber_newValue(cx, 1234567.891, &v) || !call(v, "toLocaleString", {}, &rval))
            return 1;
        if (!JsNumber_newValue(cx, 0.1, &v) || !call(v, "toString", {JsValue_fromInt(3)}, &rval))
            return 1;
        if (!JsNumber_newValue(cx, 123.456, &v) || !call(v, "toExponential", {JsValue_fromInt(20)}, &rval))
            return 1;
        if (!quietStr(sevens, &w) || !call(global_(), "parseInt", {w}, &rval))
            return 1;
        JsObject* o = JsObject_create(cx, JsObject_getObjectClass(cx), nullptr, nullptr);
        if (o == nullptr)
            return 1;
        JsValue self = JsValue_fromObject(o);
        JsAtom* atom = JsAtom_atomizeBytes(cx, "me", 2, 0);
        if (atom == nullptr || !o->map->ops->writeProperty(cx, o, JsId_fromAtom(atom), &self))
            return 1;
        if (!call(self, "toSource", {}, &rval))
            return 1;
        // Checks the labels even after earlier runs were cut short: a table left behind by one of
        // them would show up here as a wrong label or a table that is not null.
        if (text(rval) != "#1={me:#1#}" || cx->sharpTable != nullptr)
            return 2;
        JsValue out = 0;
        if (!JsNumber_newValue(cx, 2.5, &v) || !Js_convertValue(cx, v, JsType_string, &out))
            return 1;
        return text(out) == "2.5" ? 0 : 2;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        EXPECT_NE(step.error, 2) << "run " << step.n;
        if (step.error != 0) {
            // A failed step must have told the reporter; failing in silence would leave a script
            // without an error to look at.
            EXPECT_FALSE(reports.empty()) << "run " << step.n;
        }
        EXPECT_TRUE(JsDtoa_cacheIsEmpty(tables_)) << "run " << step.n;
    });
    // Guards the test itself: if no allocation had failed, the checks above would have proved
    // nothing.
    EXPECT_GT(failed, 0);
}

}  // namespace
