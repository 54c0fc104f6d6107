// The Array class through calls from C++: the constructor's length rules,
// the index rule and the self-kept length, join / toString / toSource with
// holes and sharp references, the generic methods on arrays and array-like
// objects, the 64-bit length checks (error 152 instead of a wrapped
// length), very sparse arrays handled without walking every index, the
// branch callback of long walks, and sort with its two comparators.
#include "builtins_fixture.h"
#include "script/builtins/js_array.h"
#include "tests/support/alloc_failure.h"

#include <algorithm>
#include <functional>
#include <random>

namespace {

using builtinstest::Builtins;

thread_local int t_compareCalls = 0;
thread_local int t_throwOnCall = -1;
thread_local int t_branchCalls = 0;

// The comparator (a, b) => a - b, counting its calls; it fails on the call
// numbered t_throwOnCall.
bool numericCompare(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    int call = t_compareCalls++;
    if (call == t_throwOnCall) {
        Js_reportError(cx, "%s", "comparator failed");
        return false;
    }
    double a = 0, b = 0;
    if (argc < 2 || !JsNumber_fromValue(cx, argv[0], &a) || !JsNumber_fromValue(cx, argv[1], &b))
        return false;
    return JsNumber_newValue(cx, a - b, rval);
}

bool nanCompare(JsContext* cx, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    *rval = cx->runtime->nanValue;
    return true;
}

bool stopAtOnce(JsContext*, void*)
{
    ++t_branchCalls;
    return false;
}

bool resolveNothing(JsContext*, JsObject*, JsValue)
{
    return true;
}

// A class whose resolve hook hides which indices exist from the property
// tables: loops over its objects walk index by index.
const JsClass kResolvingClass = [] {
    JsClass c = builtinstest::plainClass(u"Resolving");
    c.resolve = resolveNothing;
    return c;
}();

class Arrays : public Builtins {
protected:
    void SetUp() override
    {
        Builtins::SetUp();
        t_compareCalls = 0;
        t_throwOnCall = -1;
        t_branchCalls = 0;
        JsFunction* fun = Js_defineFunction(cx, global, u"numeric", numericCompare, 2, 0);
        ASSERT_NE(fun, nullptr);
        numeric = obj(Js_getFunctionObject(fun));
        fun = Js_defineFunction(cx, global, u"nanCompare", nanCompare, 2, 0);
        ASSERT_NE(fun, nullptr);
        nanFn = obj(Js_getFunctionObject(fun));
    }
    // An array of the values; "hole" entries (JsArray_holeMarker) are left out.
    JsObject* array(std::vector<JsValue> values)
    {
        JsObject* a = JsArray_newObject(cx, 0, nullptr);
        EXPECT_NE(a, nullptr);
        obj(a);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] != JsArray_holeMarker) {
                EXPECT_TRUE(set(a, std::to_string(i).c_str(), values[i]));
            }
        }
        EXPECT_TRUE(JsArray_setLength(cx, a, values.size()));
        return a;
    }
    JsObject* numbers(std::vector<double> values)
    {
        std::vector<JsValue> v;
        for (double d : values)
            v.push_back(num(d));
        return array(v);
    }
    double length(JsObject* a) { return number(get(a, "length")); }
    // The elements as text: "h" for a hole, the value's string otherwise.
    std::string show(JsObject* a)
    {
        std::string out;
        double n = length(a);
        for (double i = 0; i < n && i < 64; ++i) {
            std::string name = std::to_string(static_cast<long long>(i));
            if (!out.empty())
                out += " ";
            out += has(a, name.c_str()) ? text(get(a, name.c_str())) : "h";
        }
        return out;
    }
    JsObject* construct(std::vector<JsValue> args)
    {
        JsObject* a = JsObject_construct(cx, JsArray_getClass(cx), nullptr, nullptr,
                                         static_cast<unsigned>(args.size()), args.data());
        if (a != nullptr)
            obj(a);
        return a;
    }
    // Array.prototype[name] called on any object.
    bool generic(JsObject* self, const char* name, std::vector<JsValue> args, JsValue* rval)
    {
        JsObject* ctor = JsValue_toObject(get(global, "Array"));
        JsObject* proto = JsValue_toObject(get(ctor, "prototype"));
        JsValue fn = get(proto, name);
        *rval = JsValue_void;
        bool ok = Js_callFunctionValue(cx, self, fn, static_cast<unsigned>(args.size()), args.data(), rval);
        keep(*rval);
        return ok;
    }
    JsObject* arrayOf(JsValue v)
    {
        EXPECT_TRUE(JsValue_isObject(v) && v != JsValue_null);
        return JsValue_toObject(v);
    }
    static constexpr JsValue hole = JsArray_holeMarker;
    JsValue numeric = 0;
    JsValue nanFn = 0;
};

TEST_F(Arrays, ConstructorLengths)
{
    JsObject* three = construct({num(3)});
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(length(three), 3);
    EXPECT_FALSE(has(three, "0"));
    JsObject* text = construct({str("3")});
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(show(text), "3");
    for (double bad : {-1.0, 1.5, 4294967296.0, static_cast<double>(NAN)}) {
        reports.clear();
        EXPECT_EQ(construct({num(bad)}), nullptr) << bad;
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 152u);
    }
    JsObject* biggest = construct({num(4294967295.0)});
    ASSERT_NE(biggest, nullptr);
    EXPECT_EQ(length(biggest), 4294967295.0);
    // Called as a function it makes a new array of its arguments.
    JsValue made = callValue(global_(), "Array", {num(2), num(3)});
    EXPECT_EQ(show(arrayOf(made)), "2 3");
    JsObject* ctor = JsValue_toObject(get(global, "Array"));
    JsObject* proto = JsValue_toObject(get(ctor, "prototype"));
    EXPECT_EQ(length(proto), 0);
    EXPECT_EQ(JsObject_getProto(arrayOf(made)), proto);
}

TEST_F(Arrays, IndexRuleAndLength)
{
    JsObject* a = array({});
    EXPECT_TRUE(set(a, "4294967294", num(1)));
    EXPECT_EQ(length(a), 4294967295.0);
    JsObject* b = array({});
    for (const char* notIndex : {"4294967295", "01", "1.0", "-1", "x"})
        EXPECT_TRUE(set(b, notIndex, num(1))) << notIndex;
    EXPECT_EQ(length(b), 0);
    std::uint32_t index = 0;
    EXPECT_TRUE(JsArray_idIsIndex(id("4294967294"), &index));
    EXPECT_EQ(index, 4294967294u);
    EXPECT_FALSE(JsArray_idIsIndex(id("4294967295"), &index));
    EXPECT_FALSE(JsArray_idIsIndex(id("00"), &index));
    EXPECT_TRUE(JsArray_idIsIndex(id("0"), &index));

    JsObject* c = numbers({1, 2, 3});
    EXPECT_TRUE(set(c, "length", num(1)));
    EXPECT_EQ(show(c), "1");
    EXPECT_TRUE(set(c, "length", num(5)));
    EXPECT_EQ(show(c), "1 h h h h");
    EXPECT_TRUE(set(c, "length", str("2")));
    EXPECT_EQ(length(c), 2);
    for (double bad : {-1.0, 2.5}) {
        reports.clear();
        EXPECT_FALSE(set(c, "length", num(bad)));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 152u);
        EXPECT_EQ(length(c), 2);
    }
}

TEST_F(Arrays, JoinToStringAndSource)
{
    EXPECT_EQ(callText(obj(array({JsValue_null, JsValue_void, num(1)})), "join", {str("-")}), "--1");
    EXPECT_EQ(callText(obj(array({})), "join", {}), "");
    EXPECT_EQ(callText(obj(array({num(1), hole, num(3)})), "join", {}), "1,,3");
    EXPECT_EQ(callText(obj(array({num(1), hole, num(3)})), "join", {JsValue_void}), "1,,3");
    EXPECT_EQ(callText(obj(array({obj(numbers({1, 2})), num(3)})), "toString", {}), "1,2,3");
    EXPECT_EQ(callText(obj(array({num(1), hole, num(3)})), "toSource", {}), "[1, undefined, 3]");
    EXPECT_EQ(callText(obj(array({num(1), hole})), "toSource", {}), "[1, undefined, ]");
    EXPECT_EQ(callText(obj(array({num(1), str("a"), obj(numbers({2}))})), "toSource", {}), "[1, \"a\", [2]]");
    EXPECT_EQ(callText(obj(array({num(-0.0)})), "toSource", {}), "[-0]");
    Js_setVersion(cx, 120);
    EXPECT_EQ(callText(obj(array({num(1), hole, num(3)})), "toString", {}), "[1, , 3]");
    Js_setVersion(cx, 0);

    // An array that holds itself.
    JsObject* self = numbers({1});
    EXPECT_TRUE(set(self, "1", obj(self)));
    EXPECT_EQ(callText(obj(self), "toString", {}), "1,");
    EXPECT_EQ(callText(obj(self), "toSource", {}), "#1=[1, #1#]");
    EXPECT_EQ(cx->sharpTable, nullptr);
    // An object holding an array twice labels it once.
    JsObject* shared = numbers({7});
    JsObject* pair = array({obj(shared), obj(shared)});
    EXPECT_EQ(callText(obj(pair), "toSource", {}), "[#1=[7], #1#]");
    // toString of an object of another class is error 8.
    JsObject* ctor = JsValue_toObject(get(global, "Array"));
    JsObject* proto = JsValue_toObject(get(ctor, "prototype"));
    JsValue toString = get(proto, "toString");
    reports.clear();
    JsValue rval = JsValue_void;
    EXPECT_FALSE(Js_callFunctionValue(cx, global, toString, 0, nullptr, &rval));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 8u);
}

TEST_F(Arrays, ReversePushPopShiftUnshift)
{
    JsObject* a = array({num(1), hole, num(3)});
    EXPECT_EQ(callValue(obj(a), "reverse", {}), JsValue_fromObject(a));
    EXPECT_EQ(show(a), "3 h 1");
    JsObject* like = JsObject_create(cx, nullptr, nullptr, nullptr);
    obj(like);
    set(like, "length", num(2));
    set(like, "0", str("a"));
    JsValue rval = JsValue_void;
    EXPECT_TRUE(generic(like, "reverse", {}, &rval));
    EXPECT_FALSE(has(like, "0"));
    EXPECT_EQ(text(get(like, "1")), "a");

    EXPECT_EQ(number(callValue(obj(numbers({1, 2})), "push", {num(3), num(5)})), 4);
    Js_setVersion(cx, 120);
    EXPECT_EQ(number(callValue(obj(numbers({1, 2})), "push", {num(3), num(5)})), 5);
    EXPECT_EQ(callValue(obj(array({})), "push", {}), JsValue_void);
    Js_setVersion(cx, 0);

    JsObject* empty = array({});
    EXPECT_EQ(callValue(obj(empty), "pop", {}), JsValue_void);
    EXPECT_EQ(callValue(obj(empty), "shift", {}), JsValue_void);
    EXPECT_EQ(length(empty), 0);
    JsObject* p = numbers({1, 2});
    EXPECT_EQ(number(callValue(obj(p), "pop", {})), 2);
    EXPECT_EQ(show(p), "1");

    JsObject* s = array({hole, num(2)});
    EXPECT_EQ(callValue(obj(s), "shift", {}), JsValue_void);
    EXPECT_EQ(show(s), "2");
    JsObject* t = array({num(1), hole, num(3)});
    EXPECT_EQ(number(callValue(obj(t), "shift", {})), 1);
    EXPECT_EQ(show(t), "undefined 3");

    JsObject* u = numbers({1, 2, 3});
    EXPECT_EQ(number(callValue(obj(u), "unshift", {})), 3);
    EXPECT_EQ(show(u), "1 2 3");
    JsObject* v = array({num(1), hole, num(3)});
    EXPECT_EQ(number(callValue(obj(v), "unshift", {num(8), num(9)})), 5);
    EXPECT_EQ(show(v), "8 9 1 h 3");
}

TEST_F(Arrays, SpliceConcatSlice)
{
    JsObject* a = numbers({1, 2, 3, 4});
    EXPECT_EQ(show(arrayOf(callValue(obj(a), "splice", {num(1), num(2)}))), "2 3");
    EXPECT_EQ(show(a), "1 4");
    JsObject* b = numbers({1, 2, 3});
    callValue(obj(b), "splice", {num(-1)});
    EXPECT_EQ(show(b), "1 2");
    JsObject* c = numbers({1, 2, 3});
    EXPECT_EQ(length(arrayOf(callValue(obj(c), "splice", {num(1), JsValue_void}))), 0);
    EXPECT_EQ(show(c), "1 2 3");
    JsObject* d = numbers({1, 2});
    callValue(obj(d), "splice", {num(5), num(0), num(9)});
    EXPECT_EQ(show(d), "1 2 9");
    JsObject* e = array({num(1), num(2), hole, num(4), num(5)});
    EXPECT_EQ(show(arrayOf(callValue(obj(e), "splice", {num(1), num(1), num(7), num(8), num(9)}))), "2");
    EXPECT_EQ(show(e), "1 7 8 9 h 4 5");
    EXPECT_EQ(callValue(obj(e), "splice", {}), JsValue_void);
    Js_setVersion(cx, 120);
    EXPECT_EQ(number(callValue(obj(numbers({1, 2, 3})), "splice", {num(1), num(1)})), 2);
    EXPECT_EQ(callValue(obj(numbers({1, 2, 3})), "splice", {num(1), num(0)}), JsValue_void);
    Js_setVersion(cx, 0);

    JsObject* like = JsObject_create(cx, nullptr, nullptr, nullptr);
    obj(like);
    set(like, "length", num(1));
    set(like, "0", num(9));
    JsObject* joined = arrayOf(callValue(obj(numbers({1})), "concat",
                                         {obj(array({num(2), hole, num(4)})), num(5), obj(like)}));
    EXPECT_EQ(length(joined), 6);
    EXPECT_FALSE(has(joined, "2"));
    EXPECT_EQ(get(joined, "5"), JsValue_fromObject(like));
    EXPECT_EQ(show(joined), "1 2 h 4 5 [object Object]");

    EXPECT_EQ(show(arrayOf(callValue(obj(numbers({1, 2, 3})), "slice", {num(-2)}))), "2 3");
    EXPECT_EQ(length(arrayOf(callValue(obj(numbers({1, 2, 3})), "slice", {num(2), num(1)}))), 0);
    EXPECT_EQ(length(arrayOf(callValue(obj(numbers({1, 2, 3})), "slice", {num(0), JsValue_void}))), 0);
    EXPECT_EQ(show(arrayOf(callValue(obj(array({num(1), hole, num(3)})), "slice", {num(1)}))), "h 3");
}

// An array's length setter deletes what a shrinking splice leaves above the
// new length; an array-like object has no such setter, so splice itself must
// delete those elements.
TEST_F(Arrays, SpliceOnArrayLikeObjectsDeletesTheLeftovers)
{
    struct Case {
        double length;
        std::vector<std::pair<double, double>> elements;
        std::vector<JsValue> args;
        const char* removed;
        double newLength;
        std::vector<double> gone;  // indices that must no longer exist
        const char* kept;          // elements 0..newLength-1 afterwards
    };
    const Case cases[] = {
        {4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {num(0), num(3), num(4), num(5)}, "0 1 2", 3, {3}, "4 5 3"},
        {1, {{0, 7}}, {num(0), num(1)}, "7", 0, {0}, ""},
        {5, {{0, 0}, {1, 1}, {4, 4}}, {num(1), num(2)}, "1 h", 3, {3, 4}, "0 h 4"},
        {4294967295.0, {{4294967294.0, 8}}, {num(4294967294.0), num(1)}, "8", 4294967294.0, {4294967294.0}, ""},
    };
    for (const Case& c : cases) {
        JsObject* like = JsObject_create(cx, nullptr, nullptr, nullptr);
        obj(like);
        ASSERT_TRUE(set(like, "length", num(c.length)));
        for (auto [index, value] : c.elements)
            ASSERT_TRUE(set(like, std::to_string(static_cast<long long>(index)).c_str(), num(value)));
        JsValue removed = JsValue_void;
        ASSERT_TRUE(generic(like, "splice", c.args, &removed)) << c.removed;
        EXPECT_EQ(show(arrayOf(removed)), c.removed);
        EXPECT_EQ(length(like), c.newLength) << c.removed;
        for (double index : c.gone) {
            EXPECT_FALSE(has(like, std::to_string(static_cast<long long>(index)).c_str())) << c.removed << " " << index;
        }
        if (c.newLength < 64) {
            EXPECT_EQ(show(like), c.kept) << c.removed;
        }
    }
}

TEST_F(Arrays, LengthsBeyondTheLargestAreRefused)
{
    // Each would wrap round to a small length in 32 bits and delete every
    // element; the array stays as it was.
    struct Case {
        const char* method;
        std::vector<double> args;
    };
    const Case cases[] = {
        {"push", {1}},
        {"unshift", {1}},
        {"splice", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        JsObject* a = numbers({10, 20});
        ASSERT_TRUE(JsArray_setLength(cx, a, 4294967295u));
        std::vector<JsValue> args;
        for (double d : c.args)
            args.push_back(num(d));
        EXPECT_EQ(failing(obj(a), c.method, args), 152u) << c.method;
        EXPECT_EQ(length(a), 4294967295.0) << c.method;
        EXPECT_EQ(text(get(a, "0")), "10") << c.method;
        EXPECT_EQ(text(get(a, "1")), "20") << c.method;
    }
    JsObject* big = array({});
    ASSERT_TRUE(JsArray_setLength(cx, big, 4294967295u));
    EXPECT_EQ(failing(obj(big), "concat", {num(1)}), 152u);
    EXPECT_EQ(failing(obj(numbers({1})), "concat", {obj(big)}), 152u);
    // Up to the largest length is fine.
    JsObject* edge = array({});
    ASSERT_TRUE(JsArray_setLength(cx, edge, 4294967294u));
    EXPECT_EQ(number(callValue(obj(edge), "push", {num(7)})), 4294967295.0);
    EXPECT_EQ(text(get(edge, "4294967294")), "7");
}

TEST_F(Arrays, SparseArraysVisitOnlyTheirElements)
{
    // Each would take minutes walking four billion indices.
    JsObject* a = numbers({1, 2});
    set(a, "3999999999", num(9));
    set(a, "100000", num(5));
    ASSERT_EQ(length(a), 4000000000.0);
    callValue(obj(a), "reverse", {});
    EXPECT_EQ(text(get(a, "0")), "9");
    EXPECT_EQ(text(get(a, "3999999999")), "1");
    EXPECT_EQ(text(get(a, "3999999998")), "2");
    EXPECT_EQ(text(get(a, "3999899999")), "5");
    EXPECT_FALSE(has(a, "1"));
    EXPECT_FALSE(has(a, "100000"));

    callValue(obj(a), "sort", {});
    EXPECT_EQ(show(arrayOf(callValue(obj(a), "slice", {num(0), num(5)}))), "1 2 5 9 h");
    EXPECT_FALSE(has(a, "3999999999"));
    EXPECT_EQ(length(a), 4000000000.0);

    EXPECT_EQ(number(callValue(obj(a), "unshift", {num(0)})), 4000000001.0);
    EXPECT_EQ(show(arrayOf(callValue(obj(a), "slice", {num(0), num(6)}))), "0 1 2 5 9 h");
    JsObject* removed = arrayOf(callValue(obj(a), "splice", {num(1), num(2)}));
    EXPECT_EQ(show(removed), "1 2");
    EXPECT_EQ(length(a), 3999999999.0);
    EXPECT_EQ(show(arrayOf(callValue(obj(a), "slice", {num(0), num(3)}))), "0 5 9");

    JsObject* spread = arrayOf(callValue(obj(numbers({1})), "concat", {obj(a)}));
    EXPECT_EQ(length(spread), 4000000000.0);
    EXPECT_EQ(text(get(spread, "3")), "9");
    EXPECT_EQ(callText(obj(arrayOf(callValue(obj(a), "slice", {num(-3)}))), "join", {str("")}), "");
    EXPECT_EQ(callText(obj(a), "join", {str("")}), "059");

    // A shorter length deletes what lies above it, also far away.
    set(a, "3000000000", num(1));
    EXPECT_TRUE(set(a, "length", num(2)));
    EXPECT_EQ(show(a), "0 5");
    EXPECT_FALSE(has(a, "3000000000"));

    // A text of four billion separators is refused at once.
    JsObject* wide = array({});
    ASSERT_TRUE(JsArray_setLength(cx, wide, 4000000000u));
    reports.clear();
    EXPECT_EQ(callText(obj(wide), "join", {}), "(failed)");
}

// A million integers join into one text of 6,888,889 units within the
// script heap's limit, and the text keeps no more room than it needs.
TEST_F(Arrays, MillionIntegersJoin)
{
    JsObject* a = array({});
    for (std::int32_t i = 0; i < 1000000; ++i) {
        JsValue v = JsValue_fromInt(i);
        ASSERT_TRUE(a->map->ops->writeProperty(cx, a, JsId_fromInt(i), &v)) << i;
    }
    std::size_t before = Js_heapBytes(cx->runtime);
    reports.clear();
    JsValue rval = JsValue_void;
    ASSERT_TRUE(call(obj(a), "join", {str(",")}, &rval)) << (reports.empty() ? 0 : reports.back());
    ASSERT_TRUE(JsValue_isString(rval));
    JsString* s = JsValue_toString(rval);
    ASSERT_EQ(JsString_length(s), 6888889u);
    std::u16string all(JsString_chars(s), JsString_length(s));
    EXPECT_EQ(all.substr(0, 8), u"0,1,2,3,");
    EXPECT_EQ(all.substr(all.size() - 13), u"999998,999999");
    EXPECT_EQ(all.substr(all.find(u",500000,") + 1, 7), u"500000,");
    EXPECT_LE(Js_heapBytes(cx->runtime), Js_defaultHeapLimit);
    EXPECT_LE(Js_heapBytes(cx->runtime), before + (all.size() + 1) * sizeof(char16_t) + 65536);
}

// Joins whose text could not be a string are out of memory (137), refused
// before any text is made.
TEST_F(Arrays, JoinPastTheStringLimitIsOutOfMemory)
{
    struct Case {
        std::uint32_t length;
        std::size_t separator;
    };
    const Case cases[] = {{1100000, 1024}, {4000000000u, 1}, {0xFFFFFFFFu, 3}};
    for (const Case& c : cases) {
        JsObject* a = array({});
        ASSERT_TRUE(JsArray_setLength(cx, a, c.length));
        JsValue separator = str(std::string(c.separator, 'x').c_str());
        // A walk over the elements would meet the branch callback, which
        // stops it: the refusal comes before any.
        Js_setBranchCallback(cx, stopAtOnce);
        t_branchCalls = 0;
        EXPECT_EQ(failing(obj(a), "join", {separator}), JsError_outOfMemory) << c.length;
        EXPECT_EQ(t_branchCalls, 0) << c.length;
        Js_setBranchCallback(cx, nullptr);
    }
}

TEST_F(Arrays, LongWalksCallTheBranchCallback)
{
    // An object whose class resolves ids on demand cannot be read from its
    // property table: the walk goes index by index and the host's branch
    // callback stops it.
    JsObject* like = JsObject_create(cx, &kResolvingClass, nullptr, nullptr);
    obj(like);
    set(like, "length", num(100000));
    set(like, "0", num(1));
    Js_setBranchCallback(cx, stopAtOnce);
    for (const char* method : {"reverse", "sort", "slice", "join"}) {
        t_branchCalls = 0;
        JsValue rval = JsValue_void;
        EXPECT_FALSE(generic(like, method, {}, &rval)) << method;
        EXPECT_EQ(t_branchCalls, 1) << method;
    }
    Js_setBranchCallback(cx, nullptr);
}

TEST_F(Arrays, SortOrdersAndComparators)
{
    EXPECT_EQ(show(arrayOf(callValue(obj(array({})), "sort", {}))), "");
    EXPECT_EQ(show(arrayOf(callValue(obj(numbers({5})), "sort", {}))), "5");
    EXPECT_EQ(show(arrayOf(callValue(obj(numbers({10, 9, 1})), "sort", {}))), "1 10 9");
    EXPECT_EQ(show(arrayOf(callValue(obj(numbers({10, 9, 1})), "sort", {numeric}))), "1 9 10");
    EXPECT_EQ(show(arrayOf(callValue(obj(array({str("b"), str("a"), str("d")})), "sort", {}))), "a b d");
    EXPECT_EQ(show(arrayOf(callValue(obj(array({str("b"), num(1)})), "sort", {}))), "1 b");
    JsObject* holes = array({num(3), JsValue_void, hole, num(1)});
    callValue(obj(holes), "sort", {});
    EXPECT_EQ(show(holes), "1 3 undefined h");
    EXPECT_EQ(length(holes), 4);

    JsObject* like = JsObject_create(cx, nullptr, nullptr, nullptr);
    obj(like);
    set(like, "length", num(3));
    set(like, "0", str("b"));
    set(like, "2", str("a"));
    JsValue sorted = JsValue_void;
    EXPECT_TRUE(generic(like, "sort", {}, &sorted));
    EXPECT_EQ(text(get(like, "0")), "a");
    EXPECT_EQ(text(get(like, "1")), "b");
    EXPECT_FALSE(has(like, "2"));
    EXPECT_EQ(number(get(like, "length")), 3);

    for (JsValue bad : {JsValue_void, JsValue_null, num(5)})
        EXPECT_EQ(failing(obj(numbers({2, 1})), "sort", {bad}), 12u);
    JsObject* plain = JsObject_create(cx, nullptr, nullptr, nullptr);
    JsValue rval = JsValue_void;
    EXPECT_FALSE(call(obj(numbers({2, 1})), "sort", {obj(plain)}, &rval));
    EXPECT_TRUE(call(obj(numbers({5})), "sort", {obj(plain)}, &rval));

    // NaN makes a pair equal: nothing moves.
    EXPECT_EQ(show(arrayOf(callValue(obj(numbers({2, 1})), "sort", {nanFn}))), "2 1");

    // A comparator that fails on its first call is still called for the
    // rest; the sort then fails and leaves the array as it was.
    JsObject* kept = numbers({3, 1, 2, 5, 4});
    t_compareCalls = 0;
    t_throwOnCall = 0;
    EXPECT_FALSE(call(obj(kept), "sort", {numeric}, &rval));
    EXPECT_GT(t_compareCalls, 1);
    EXPECT_EQ(show(kept), "3 1 2 5 4");
}

TEST_F(Arrays, HeapSortMatchesStdSort)
{
    std::mt19937 random(11);
    auto byValue = [](const void* a, const void* b, void*) {
        int x = *static_cast<const int*>(a);
        int y = *static_cast<const int*>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    for (std::size_t n = 0; n < 200; ++n) {
        std::vector<int> v(n);
        for (auto& x : v)
            x = static_cast<int>(random() % (n / 2 + 1));
        std::vector<int> expected = v;
        std::sort(expected.begin(), expected.end());
        int scratch = 0;
        JsArray_heapSort(v.data(), n, &scratch, sizeof(int), byValue, nullptr);
        EXPECT_EQ(v, expected) << n;
    }
    // Through sort with a comparator function, on an array with holes.
    std::vector<JsValue> values;
    std::vector<double> present;
    for (int i = 0; i < 300; ++i) {
        if (i % 7 == 3) {
            values.push_back(hole);
        } else {
            double d = static_cast<double>(random() % 1000) - 500;
            values.push_back(num(d));
            present.push_back(d);
        }
    }
    JsObject* a = array(values);
    callValue(obj(a), "sort", {numeric});
    std::sort(present.begin(), present.end());
    for (std::size_t i = 0; i < present.size(); ++i)
        ASSERT_EQ(number(get(a, std::to_string(i).c_str())), present[i]) << i;
    EXPECT_FALSE(has(a, std::to_string(present.size()).c_str()));
    EXPECT_EQ(length(a), 300);
}

// The same behaviour on an array in dense form and on a copy turned sparse
// (its elements property records): elements, holes, length, enumeration
// and each method's result agree, and match what is written here. The
// dense array stays dense through all of it.
struct DenseCase {
    const char* name;
    std::vector<int> values;  // -1: a hole
    std::function<std::string(JsObject*)> run;
    const char* expected;
};

class DenseArrays : public Arrays {
protected:
    JsObject* ints(const std::vector<int>& values)
    {
        std::vector<JsValue> v;
        for (int i : values)
            v.push_back(i < 0 ? hole : JsValue_fromInt(i));
        return array(v);
    }
    // Elements as text ("h" for an own hole, asked without a lookup that
    // would turn the array sparse), then the length and the enumerated ids.
    std::string state(JsObject* a)
    {
        std::string out;
        double n = length(a);
        for (int i = 0; i < n && i < 40; ++i) {
            JsValue own = callValue(obj(a), "hasOwnProperty", {JsValue_fromInt(i)});
            JsValue v = JsValue_void;
            EXPECT_TRUE(a->map->ops->readProperty(cx, a, JsId_fromInt(i), &v));
            out += (own == JsValue_true ? text(keep(v)) : "h") + " ";
        }
        out += "| " + text(get(a, "length")) + " |";
        JsIdArray* ids = Js_enumerate(cx, a);
        EXPECT_NE(ids, nullptr);
        for (std::intptr_t k = 0; ids != nullptr && k < ids->length; ++k)
            out += " " + text(keep(JsId_toValue(ids->ids[k])));
        Js_free(cx, ids);
        return out;
    }
    std::string result(JsObject* a, const char* name, std::vector<JsValue> args)
    {
        JsValue rval = JsValue_void;
        if (!generic(a, name, std::move(args), &rval))
            return "(failed)";
        if (JsValue_isObject(rval) && rval != JsValue_null)
            return "[" + callText(rval, "join", {str(",")}) + "]";
        return text(rval);
    }
};

TEST_F(DenseArrays, DenseAndSparseFormsAgree)
{
    auto put = [&](JsObject* a, int i, JsValue v) {
        EXPECT_TRUE(a->map->ops->writeProperty(cx, a, JsId_fromInt(i), &v));
        return std::string();
    };
    auto del = [&](JsObject* a, int i) {
        JsValue r = JsValue_void;
        EXPECT_TRUE(a->map->ops->removeProperty(cx, a, JsId_fromInt(i), &r));
        return text(r);
    };
    auto setLength = [&](JsObject* a, int n) {
        EXPECT_TRUE(set(a, "length", JsValue_fromInt(n)));
        return std::string();
    };
    // The steps of a case run in order (a braced list is evaluated left to
    // right), their results joined.
    auto steps = [](std::initializer_list<std::string> results) {
        std::string out;
        for (const std::string& r : results)
            out += r;
        return out;
    };
    const std::vector<DenseCase> cases = {
        {"as made", {1, 2, -1, 4}, [&](JsObject*) { return std::string(); }, "1 2 h 4 | 4 | 0 1 3"},
        {"overwrite and fill a hole", {1, -1, 3},
         [&](JsObject* a) { return steps({put(a, 0, JsValue_fromInt(9)), put(a, 1, str("x"))}); }, "9 x 3 | 3 | 0 1 2"},
        {"store past the end leaves holes", {1, 2},
         [&](JsObject* a) { return put(a, 5, JsValue_fromInt(6)); }, "1 2 h h h 6 | 6 | 0 1 5"},
        {"delete inside and last", {1, 2, 3},
         [&](JsObject* a) { return steps({del(a, 1), del(a, 2), del(a, 7)}); }, "truetruetrue1 h h | 3 | 0"},
        {"length shorter then longer", {1, 2, 3, 4},
         [&](JsObject* a) { return steps({setLength(a, 1), setLength(a, 3)}); }, "1 h h | 3 | 0"},
        {"names beside the elements", {1, 2},
         [&](JsObject* a) {
             EXPECT_TRUE(set(a, "foo", JsValue_fromInt(7)));
             EXPECT_TRUE(set(a, "-1", JsValue_fromInt(8)));
             EXPECT_TRUE(set(a, "007", JsValue_fromInt(9)));
             EXPECT_TRUE(set(a, "4294967295", JsValue_fromInt(10)));
             return steps({text(get(a, "foo")), text(get(a, "007"))});
         },
         "791 2 | 2 | 0 1 foo -1 007 4294967295"},
        {"hole read through the prototype", {1, -1, 3},
         [&](JsObject* a) {
             JsObject* proto = JsObject_getProto(a);
             EXPECT_TRUE(set(proto, "1", str("p")));
             std::string seen = steps({text(get(a, "1")), result(a, "join", {str("-")})});
             JsValue r = JsValue_void;
             EXPECT_TRUE(proto->map->ops->removeProperty(cx, proto, id("1"), &r));
             return seen;
         },
         "p1-p-31 h 3 | 3 | 0 2"},
        {"push and pop", {1, 2},
         [&](JsObject* a) {
             return steps({result(a, "push", {JsValue_fromInt(3), JsValue_fromInt(4)}), result(a, "pop", {})});
         },
         "441 2 3 | 3 | 0 1 2"},
        {"shift and unshift", {1, -1, 3},
         [&](JsObject* a) { return steps({result(a, "shift", {}), result(a, "unshift", {JsValue_fromInt(0)})}); },
         "130 undefined 3 | 3 | 0 1 2"},
        {"splice in and out", {1, 2, 3, 4, 5},
         [&](JsObject* a) {
             return result(a, "splice", {JsValue_fromInt(1), JsValue_fromInt(2), str("a"), str("b"), str("c")});
         },
         "[2,3]1 a b c 4 5 | 6 | 0 1 2 3 4 5"},
        {"slice and concat keep holes", {1, -1, 3},
         [&](JsObject* a) {
             return steps({result(a, "slice", {JsValue_fromInt(0), JsValue_fromInt(2)}),
                           result(a, "concat", {obj(ints({7, -1})), JsValue_fromInt(8)})});
         },
         "[1,][1,,3,7,,8]1 h 3 | 3 | 0 2"},
        {"reverse moves holes", {1, -1, 3, 4},
         [&](JsObject* a) { return result(a, "reverse", {}); }, "[4,3,,1]4 3 h 1 | 4 | 0 1 3"},
        {"sort puts holes last", {3, -1, 1, 2},
         [&](JsObject* a) { return steps({result(a, "sort", {}), result(a, "sort", {numeric})}); },
         "[1,2,3,][1,2,3,]1 2 3 h | 4 | 0 1 2"},
        {"join with holes", {1, -1, 3, -1},
         [&](JsObject* a) { return steps({result(a, "join", {}), "/", result(a, "toString", {})}); },
         "1,,3,/1,,3,1 h 3 h | 4 | 0 2"},
    };
    for (const DenseCase& c : cases) {
        JsObject* dense = ints(c.values);
        JsObject* sparse = ints(c.values);
        ASSERT_TRUE(JsObject_isDense(dense)) << c.name;
        ASSERT_TRUE(JsObject_makeSparse(cx, sparse)) << c.name;
        ASSERT_FALSE(JsObject_isDense(sparse)) << c.name;
        std::string denseOut = c.run(dense);
        denseOut += state(dense);
        std::string sparseOut = c.run(sparse);
        sparseOut += state(sparse);
        EXPECT_EQ(denseOut, c.expected) << c.name;
        EXPECT_EQ(sparseOut, c.expected) << c.name;
        EXPECT_TRUE(JsObject_isDense(dense)) << c.name;
    }
}

// What the vector cannot say turns the array sparse, keeping every element,
// the length and the enumeration (elements first, in index order).
TEST_F(DenseArrays, TurningSparseKeepsEverything)
{
    auto readOnly = [&](JsObject* a) {
        unsigned attrs = JsProp_enumerate | JsProp_readOnly;
        EXPECT_TRUE(a->map->ops->setAttributes(cx, a, id("1"), nullptr, &attrs));
        EXPECT_TRUE(set(a, "1", JsValue_fromInt(99)));  // ignored: read-only
    };
    auto farStore = [&](JsObject* a) { EXPECT_TRUE(set(a, "100000", JsValue_fromInt(5))); };
    auto hugeIndex = [&](JsObject* a) { EXPECT_TRUE(set(a, "1073741824", JsValue_fromInt(5))); };
    auto lookup = [&](JsObject* a) { EXPECT_TRUE(has(a, "0")); };
    auto getter = [&](JsObject* a) {
        EXPECT_TRUE(Js_defineProperty(cx, a, u"3", -1, JsValue_void, Js_propertyStub, nullptr,
                                      unsigned{JsProp_enumerate} | JsProp_shared));
    };
    struct Turn {
        const char* name;
        std::function<void(JsObject*)> run;
        const char* expected;
        double length;
    };
    const std::vector<Turn> turns = {
        {"an element made read-only", readOnly, "1 2 h 4 | 4 | 0 1 3 x", 4},
        {"a store far past the end", farStore, "1 2 h 4 h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h "
                                               "h h | 100001 | 0 1 3 100000 x", 100001},
        {"an index beyond the integer ids", hugeIndex,
         "1 2 h 4 h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h h | 1073741825 | 0 1 3 "
         "1073741824 x", 1073741825},
        {"a lookup that needs the record", lookup, "1 2 h 4 | 4 | 0 1 3 x", 4},
        {"an element with a getter", getter, "1 2 h undefined | 4 | 0 1 3 x", 4},
    };
    for (const Turn& t : turns) {
        JsObject* a = ints({1, 2, -1, 4});
        EXPECT_TRUE(set(a, "x", JsValue_fromInt(0)));
        t.run(a);
        EXPECT_FALSE(JsObject_isDense(a)) << t.name;
        EXPECT_EQ(state(a), t.expected) << t.name;
        EXPECT_EQ(length(a), t.length) << t.name;
    }
}

// The interpreter's element writes respect a prototype's setter or
// read-only index: such a store never lands in the vector.
TEST_F(DenseArrays, StoresDeferToPrototypeProperties)
{
    JsObject* a = ints({1});
    JsObject* proto = JsObject_getProto(a);
    ASSERT_TRUE(Js_defineProperty(cx, proto, u"1", -1, JsValue_fromInt(5), nullptr, nullptr,
                                  JsProp_enumerate | JsProp_readOnly));
    EXPECT_TRUE(set(a, "1", JsValue_fromInt(9)));
    EXPECT_EQ(text(get(a, "1")), "5");
    EXPECT_EQ(length(a), 1);
    EXPECT_EQ(callText(obj(a), "hasOwnProperty", {JsValue_fromInt(1)}), "false");
    // push stores through the same rule.
    EXPECT_EQ(result(a, "push", {JsValue_fromInt(9)}), "2");
    EXPECT_EQ(text(get(a, "1")), "5");
    EXPECT_EQ(callText(obj(a), "hasOwnProperty", {JsValue_fromInt(1)}), "false");
    JsValue r = JsValue_void;
    ASSERT_TRUE(proto->map->ops->removeProperty(cx, proto, id("1"), &r));
}

// push on a dense array writes the vector and its length slot; whatever
// does not fit there (a prototype's read-only index, a sparse array, a
// length past the integer ids) takes the general way with the same result.
TEST_F(DenseArrays, PushKeepsElementsAndLengthTogether)
{
    struct Case {
        const char* name;
        std::function<JsObject*()> make;
        std::vector<int> pushed;
        const char* returned;
        const char* expected;
        bool dense;
    };
    const Case cases[] = {
        {"dense", [&] { return ints({1, 2}); }, {3, 4}, "4", "1 2 3 4 | 4 | 0 1 2 3", true},
        {"with a hole", [&] { return ints({1, -1}); }, {5}, "3", "1 h 5 | 3 | 0 2", true},
        {"nothing pushed", [&] { return ints({1}); }, {}, "1", "1 | 1 | 0", true},
        {"empty", [&] { return ints({}); }, {7}, "1", "7 | 1 | 0", true},
        {"a longer length", [&] {
             JsObject* a = ints({1});
             EXPECT_TRUE(set(a, "length", JsValue_fromInt(3)));
             return a;
         }, {9}, "4", "1 h h 9 | 4 | 0 3", true},
        {"sparse", [&] {
             JsObject* a = ints({1, 2});
             EXPECT_TRUE(JsObject_makeSparse(cx, a));
             return a;
         }, {3}, "3", "1 2 3 | 3 | 0 1 2", false},
    };
    for (const Case& c : cases) {
        JsObject* a = c.make();
        std::vector<JsValue> args;
        for (int v : c.pushed)
            args.push_back(JsValue_fromInt(v));
        EXPECT_EQ(result(a, "push", args), c.returned) << c.name;
        EXPECT_EQ(state(a), c.expected) << c.name;
        EXPECT_EQ(JsObject_isDense(a), c.dense) << c.name;
    }
    // The first of two pushed values fits the vector and the second meets
    // a read-only index of the prototype: the length still counts both.
    JsObject* a = ints({1});
    JsObject* proto = JsObject_getProto(a);
    ASSERT_TRUE(Js_defineProperty(cx, proto, u"2", -1, JsValue_fromInt(5), nullptr, nullptr,
                                  JsProp_enumerate | JsProp_readOnly));
    EXPECT_EQ(result(a, "push", {JsValue_fromInt(8), JsValue_fromInt(9)}), "3");
    EXPECT_EQ(length(a), 3);
    EXPECT_EQ(text(get(a, "1")), "8");
    EXPECT_EQ(text(get(a, "2")), "5");
    EXPECT_EQ(callText(obj(a), "hasOwnProperty", {JsValue_fromInt(2)}), "false");
    JsValue r = JsValue_void;
    ASSERT_TRUE(proto->map->ops->removeProperty(cx, proto, id("2"), &r));
}

// Arrays past the size where sort gathers indices: a dense one without
// holes is sorted from its vector, one with holes through the index list;
// both agree with std::sort and stay dense.
TEST_F(DenseArrays, LargeArraysSortLikeStdSort)
{
    std::mt19937 random(81);
    for (bool withHoles : {false, true}) {
        std::vector<int> values;
        for (int i = 0; i < 20000; ++i)
            values.push_back(withHoles && i % 5 == 0 ? -1 : static_cast<int>(random() % 100000));
        std::vector<int> present;
        for (int v : values) {
            if (v >= 0)
                present.push_back(v);
        }
        JsObject* numbers = ints(values);
        ASSERT_NE(result(numbers, "sort", {numeric}), "(failed)");
        std::vector<int> byNumber = present;
        std::sort(byNumber.begin(), byNumber.end());
        JsObject* texts = JsArray_newObject(cx, 0, nullptr);
        obj(texts);
        std::vector<std::string> strings;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] < 0)
                continue;
            strings.push_back("k" + std::to_string(values[i]));
            JsValue v = str(strings.back().c_str());
            ASSERT_TRUE(texts->map->ops->writeProperty(cx, texts, JsId_fromInt(static_cast<std::intptr_t>(i)), &v));
        }
        ASSERT_TRUE(JsArray_setLength(cx, texts, values.size()));
        ASSERT_NE(result(texts, "sort", {}), "(failed)");
        std::sort(strings.begin(), strings.end());
        for (std::size_t i = 0; i < values.size(); i += 97) {
            JsValue n = JsValue_void, t = JsValue_void;
            ASSERT_TRUE(numbers->map->ops->readProperty(cx, numbers, JsId_fromInt(static_cast<std::intptr_t>(i)), &n));
            ASSERT_TRUE(texts->map->ops->readProperty(cx, texts, JsId_fromInt(static_cast<std::intptr_t>(i)), &t));
            if (i < present.size()) {
                EXPECT_EQ(number(n), byNumber[i]) << i;
                EXPECT_EQ(text(t), strings[i]) << i;
            } else {
                EXPECT_EQ(n, JsValue_void) << i;  // the holes moved to the end
                EXPECT_EQ(t, JsValue_void) << i;
            }
        }
        EXPECT_EQ(length(numbers), 20000);
        EXPECT_TRUE(JsObject_isDense(numbers));
        EXPECT_TRUE(JsObject_isDense(texts));
        dropKept();
    }
}

// Every allocation of the string and array functions failing in turn
// (each small block a heap allocation of its own): a failed run fails; none
// crashes, gives a wrong result or leaves a toSource pass open.
class BuiltinsFailing : public Arrays {
protected:
    void SetUp() override
    {
        oneBlockChunks_ = true;
        Arrays::SetUp();
    }
};

TEST_F(BuiltinsFailing, StringAndArrayFunctionsUnderFailingAllocations)
{
    // Strings made quietly: a failure here is one of the expected ones.
    auto quietStr = [&](const char* text, JsValue* vp) {
        JsString* s = Js_newStringFromBytes(cx, text, std::strlen(text));
        if (s == nullptr)
            return false;
        *vp = keep(JsValue_fromString(s));
        return true;
    };
    auto op = [&]() -> ErrorNumber {
        dropKept();
        reports.clear();
        JsValue rval = JsValue_void;
        JsValue encoded = JsValue_void;
        JsValue spaced = JsValue_void;
        if (!quietStr("%C3%A9%F0%9F%98%80abc", &encoded) || !quietStr("a b", &spaced))
            return 1;
        if (!call(global_(), "decodeURIComponent", {encoded}, &rval))
            return 1;
        if (text16(rval) != u"\u00e9\U0001F600abc")
            return 2;
        if (!call(global_(), "encodeURIComponent", {rval}, &rval))
            return 1;
        if (text(rval) != "%C3%A9%F0%9F%98%80abc")
            return 2;
        if (!call(global_(), "escape", {spaced}, &rval) || !call(global_(), "unescape", {rval}, &rval))
            return 1;
        if (text(rval) != "a b")
            return 2;
        JsObject* a = JsArray_newObject(cx, 0, nullptr);
        if (a == nullptr)
            return 1;
        keep(JsValue_fromObject(a));
        JsValue three[] = {JsValue_fromInt(3), JsValue_fromInt(1), JsValue_fromInt(2)};
        for (int i = 0; i < 3; ++i) {
            if (!a->map->ops->writeProperty(cx, a, JsId_fromInt(i), &three[i]))
                return 1;
        }
        if (!call(JsValue_fromObject(a), "sort", {}, &rval) || !call(JsValue_fromObject(a), "join", {}, &rval))
            return 1;
        if (text(rval) != "1,2,3")
            return 2;
        JsValue self = JsValue_fromObject(a);
        if (!a->map->ops->writeProperty(cx, a, JsId_fromInt(3), &self))
            return 1;
        if (!call(JsValue_fromObject(a), "toSource", {}, &rval))
            return 1;
        if (text(rval) != "#1=[1, 2, 3, #1#]")
            return 2;
        if (!call(JsValue_fromObject(a), "splice", {JsValue_fromInt(1), JsValue_fromInt(2)}, &rval) ||
            !call(JsValue_fromObject(a), "concat", {rval}, &rval) || !call(rval, "toString", {}, &rval))
            return 1;
        return text(rval) == "1,1,,2,3" ? 0 : 2;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        // (A failure inside a default-value conversion is not reported:
        // the engine calls toString and valueOf with its reporter off.)
        EXPECT_NE(step.error, 2) << "run " << step.n;
        EXPECT_EQ(cx->sharpTable, nullptr) << "run " << step.n;
        EXPECT_EQ(cx->sharpDepth, 0u) << "run " << step.n;
    });
    EXPECT_GT(failed, 10);
}

// Every allocation of a join failing in turn, over a text that grows
// several times and is fitted at the end, with integers written in place,
// other numbers converted, and strings copied: a failed run reports
// out of memory and returns nothing; the others give the whole text.
TEST_F(BuiltinsFailing, JoinUnderFailingAllocations)
{
    std::string word(300, 'w');
    std::vector<JsValue> values;
    for (int i = 0; i < 240; ++i) {
        switch (i % 8) {
        case 0: values.push_back(num(i + 0.5)); break;
        case 1: values.push_back(JsValue_void); break;
        case 2: values.push_back(JsValue_null); break;
        case 3: values.push_back(JsArray_holeMarker); break;
        default: values.push_back(i % 2 == 0 ? str(word.c_str()) : JsValue_fromInt(-i)); break;
        }
    }
    JsObject* a = array(values);
    std::string expected = callText(obj(a), "join", {str("; ")});
    ASSERT_GT(expected.size(), 16384u);
    JsValue separator = str("; ");
    JsValue join = get(a, "join");
    auto op = [&]() -> ErrorNumber {
        reports.clear();
        JsValue rval = JsValue_void;
        if (!Js_callFunctionValue(cx, a, join, 1, &separator, &rval))
            return 1;
        keep(rval);
        return text(rval) == expected ? 0 : 2;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        EXPECT_NE(step.error, 2) << "run " << step.n;
        // The frame of the call itself fails as the interpreter's stack
        // running out (24); everything after as out of memory, reported once.
        if (step.error == 1) {
            EXPECT_TRUE(reports == std::vector<unsigned>{JsError_outOfMemory} || reports == std::vector<unsigned>{24})
                << "run " << step.n << ": " << (reports.empty() ? 0 : reports.back());
        } else {
            EXPECT_TRUE(reports.empty()) << "run " << step.n << " succeeded after reporting " << reports.back();
        }
        EXPECT_EQ(cx->sharpTable, nullptr) << "run " << step.n;
        EXPECT_EQ(cx->sharpDepth, 0u) << "run " << step.n;
    });
    EXPECT_GT(failed, 10);
}

// Every allocation of the dense path failing in turn: the vector's growth
// through element stores and push, a sort with a comparator (its merge
// space), splice and concat building new arrays, and the turn to property
// records. A failed run reports out of memory; a failed turn to records
// leaves the array dense with every element; no run gives a wrong result.
TEST_F(BuiltinsFailing, DenseArraysUnderFailingAllocations)
{
    auto joined = [&](JsObject* a, std::string* out) {
        JsValue rval = JsValue_void;
        if (!call(JsValue_fromObject(a), "join", {}, &rval))
            return false;
        *out = text(rval);
        return true;
    };
    // 0 .. 39 and 100 sorted, then the 59 holes; after the splice and push:
    // 0, 39, 100, 59 holes, 7.
    std::string sorted;
    for (int i = 0; i < 40; ++i)
        sorted += std::to_string(i) + ",";
    sorted += "100" + std::string(59, ',');
    const std::string spliced = "0,39,100" + std::string(59, ',') + ",7";
    auto op = [&]() -> ErrorNumber {
        dropKept();
        reports.clear();
        JsObject* a = JsArray_newObject(cx, 0, nullptr);
        if (a == nullptr)
            return 1;
        keep(JsValue_fromObject(a));
        for (int i = 0; i < 40; ++i) {
            JsValue v = JsValue_fromInt((i * 7) % 40);
            if (!a->map->ops->writeProperty(cx, a, JsId_fromInt(i), &v))
                return 1;
        }
        JsValue far = JsValue_fromInt(100);
        if (!a->map->ops->writeProperty(cx, a, JsId_fromInt(99), &far))
            return 1;
        JsValue rval = JsValue_void;
        if (!call(JsValue_fromObject(a), "sort", {numeric}, &rval))
            return 1;
        std::string out;
        if (!joined(a, &out))
            return 1;
        if (out != sorted || !JsObject_isDense(a))
            return 2;
        if (!call(JsValue_fromObject(a), "splice", {JsValue_fromInt(1), JsValue_fromInt(38)}, &rval) ||
            !call(JsValue_fromObject(a), "push", {JsValue_fromInt(7)}, &rval) ||
            !call(JsValue_fromObject(a), "concat", {JsValue_fromObject(a)}, &rval) || !call(rval, "join", {}, &rval))
            return 1;
        if (text(rval) != spliced + "," + spliced)
            return 2;
        if (!joined(a, &out))
            return 1;
        std::string before = out;
        if (!JsObject_makeSparse(cx, a)) {
            // Nothing lost and nothing left over: still dense, the same
            // elements, and no record beside them (each id enumerated once).
            std::string after;
            if (!JsObject_isDense(a) || (joined(a, &after) && after != before))
                return 2;
            JsIdArray* ids = Js_enumerate(cx, a);
            if (ids != nullptr) {
                std::intptr_t n = ids->length;
                Js_free(cx, ids);
                if (n != 4)
                    return 2;
            }
            return 1;
        }
        if (JsObject_isDense(a) || !joined(a, &out))
            return JsObject_isDense(a) ? 2 : 1;
        return out == before ? 0 : 2;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        EXPECT_NE(step.error, 2) << "run " << step.n;
        if (step.error == 1) {
            EXPECT_TRUE(reports == std::vector<unsigned>{JsError_outOfMemory} || reports == std::vector<unsigned>{24})
                << "run " << step.n << ": " << (reports.empty() ? 0 : reports.back());
        }
    });
    EXPECT_GT(failed, 10);
}

}  // namespace
