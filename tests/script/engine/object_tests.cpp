// Script objects through the C++ interface: the standard classes on a global
// object, string indices, the version rules of set and delete, inherited
// short ids, shared properties, resolve hooks, slot vectors, map sharing,
// generic twins, reserved slots, Object.prototype's methods, With objects,
// functions, collection of object graphs and failing allocations.
#include "engine_fixture.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "tests/support/alloc_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// Path by which error numbers reach a test: recordReport appends to the vector this points at,
// which is the reports member of the running fixture. It is null outside a test, and reports are
// then dropped.
thread_local std::vector<unsigned>* t_reports = nullptr;
// Counts finalizer calls for objects of the classes built by plainClass. It outlives a single
// test, so SetUp resets it, and a test resets it again right before the collection it measures.
thread_local int t_finalized = 0;
// Together with the two variables below, this records what a property hook was called with. One
// set is shared by all hooks, so a later call overwrites the object and id of an earlier one.
thread_local int t_hookCalls = 0;
thread_local JsObject* t_hookThis = nullptr;
thread_local JsValue t_hookId = 0;

void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

// Fits wherever a property hook is expected and serves as setter and as delete hook. It leaves the
// value as it was and succeeds, so the operation goes on as it would with the stub.
bool countingHook(JsContext*, JsObject* obj, JsId id, JsValue*)
{
    ++t_hookCalls;
    t_hookThis = obj;
    t_hookId = id;
    return true;
}

// Installed by plainClass, so global and Thing objects are counted as well as Counted ones.
// Objects of the engine's own Object class are not, which lets tests use those as uncounted
// keepers.
void countFinalize(JsContext*, JsObject*)
{
    ++t_finalized;
}

// Starts from a zeroed record and fills in the stubs, with a counting finalizer in place of the
// usual one. Tests that need a special hook copy the result and replace that single member.
JsClass plainClass(const char16_t* name, std::uint32_t flags = 0)
{
    JsClass cls{};
    cls.name = name;
    cls.flags = flags;
    cls.addProperty = cls.delProperty = cls.getProperty = cls.setProperty = Js_propertyStub;
    cls.enumerate = Js_enumerateStub;
    cls.resolve = Js_resolveStub;
    cls.convert = Js_convertStub;
    cls.finalize = countFinalize;
    return cls;
}

// Class records outlive their objects (finalization reads them): all here.
const JsClass kGlobalClass = plainClass(u"global");
// For objects whose death a test wants to see. No constructor of this name is defined on the
// global object, so the instances fall back to Object.prototype.
const JsClass kCountedClass = plainClass(u"Counted");
// Has a private pointer and two reserved slots. The private value comes first, so the reserved
// ones end up at slots 4 and 5 and a full vector holds six.
const JsClass kThingClass = plainClass(u"Thing", JsClass_hasPrivate | JsClass_reservedSlots(2));

// Fixture with a running engine and a global object that has the standard classes. Its helpers go
// through each object's operation table, so With objects and plain ones can be driven the same
// way. Writes and native calls return their outcome, because many tests expect them to fail.
class Objects : public ScriptEngineFixture {
protected:
    void SetUp() override
    {
        // Bypasses the parent's SetUp and starts the engine explicitly, so that the chunk setting
        // can be applied between the two steps.
        EngineFixture::SetUp();
        if (oneBlockChunks_)
            useOneBlockChunks();
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        // The counters are thread-local and keep their values from the test before, so they start
        // again here.
        t_finalized = 0;
        t_hookCalls = 0;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
        // Initializing the standard classes is expected to make this object the context's global
        // object when there is none yet. Prototype lookup by class name depends on it.
        ASSERT_EQ(cx->globalObject, global);
    }
    void TearDown() override
    {
        // Remaining objects are finalized and late errors reported while the vector is still
        // there; only then is the pointer cleared.
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }
    // The index check turns a name such as "5" into an integer id. Comparing ids from this helper
    // is therefore the same as comparing property keys.
    JsId id(const char* name)
    {
        JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        EXPECT_NE(atom, nullptr);
        return JsObject_checkStringIndex(JsId_fromAtom(atom));
    }
    // A null class means the Object class. A null prototype does not mean none: the engine then
    // looks for the constructor named like the class. A test that needs an object without a
    // prototype removes it afterwards.
    JsObject* object(JsObject* proto = nullptr, const JsClass* cls = nullptr)
    {
        JsObject* o = JsObject_create(cx, cls, proto, nullptr);
        EXPECT_NE(o, nullptr);
        return o;
    }
    JsValue get(JsObject* o, const char* name)
    {
        // An arbitrary starting value that no test expects, so a read that succeeds without
        // storing anything is noticed.
        JsValue v = 12345;
        EXPECT_TRUE(o->map->ops->readProperty(cx, o, id(name), &v)) << name;
        return v;
    }
    // Returns the outcome instead of checking it, as read-only properties and prototype cycles are
    // meant to be refused. The value is passed by copy, so what a setter hook writes into it is
    // not seen by the caller.
    bool set(JsObject* o, const char* name, JsValue v)
    {
        return o->map->ops->writeProperty(cx, o, id(name), &v);
    }
    JsObject* objectValue(JsValue v)
    {
        // null passes the object test, so it has to be ruled out separately before the pointer is
        // used.
        EXPECT_TRUE(JsValue_isObject(v) && v != JsValue_null);
        return JsValue_toObject(v);
    }
    // Makes no conversion: anything but a string gives a fixed text. A native that should return a
    // string and returns a number or undefined is caught this way.
    std::string text(JsValue v)
    {
        if (!JsValue_isString(v))
            return "(not a string)";
        JsString* s = JsValue_toString(v);
        std::string out;
        const char16_t* c = JsString_chars(s);
        for (std::size_t i = 0; i < JsString_length(s); ++i)
            out += static_cast<char>(c[i]);
        return out;
    }
    // The lookup also walks the prototypes, so finding a node is not enough. The property is the
    // object's own only when the holder is that same object.
    bool owns(JsObject* o, const char* name)
    {
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        EXPECT_TRUE(JsObject_lookupProperty(cx, o, id(name), &holder, &node));
        return node != nullptr && holder == o;
    }
    // Searches the whole list, for cases where other errors may have been reported along with the
    // expected one.
    bool reported(unsigned number) const
    {
        for (unsigned n : reports)
            if (n == number)
                return true;
        return false;
    }
    // Calls a native as the interpreter would: callee, this, arguments.
    bool callNative(JsNative native, JsObject* callee, JsValue self, std::vector<JsValue> args, JsValue* rval)
    {
        // Lays the values out in call order: callee, this, arguments, then four undefined ones. A
        // native can find its callee at argv[-2] and this at argv[-1], and can read a few
        // arguments past the count as undefined.
        std::vector<JsValue> vector{JsValue_fromObject(callee), self};
        vector.insert(vector.end(), args.begin(), args.end());
        vector.resize(vector.size() + 4, JsValue_void);
        // Taken after the insertions and the resize, which may move the storage; an earlier
        // pointer would dangle.
        JsValue* argv = vector.data() + 2;
        return native(cx, JsValue_isObject(self) ? JsValue_toObject(self) : nullptr,
                      static_cast<unsigned>(args.size()), argv, rval);
    }

    bool oneBlockChunks_ = false;
    JsObject* global = nullptr;
    std::vector<unsigned> reports;
};

}  // namespace

// ---------------------------------------------------------------------------
// Standard classes and natives

TEST_F(Objects, GlobalGetsObjectFunctionAndWith)
{
    for (const char* name : {"Object", "Function", "With", "undefined", "eval"})
        EXPECT_TRUE(owns(global, name)) << name;
    JsObject* objectCtor = objectValue(get(global, "Object"));
    JsObject* functionCtor = objectValue(get(global, "Function"));
    JsObject* objectProto = objectValue(get(objectCtor, "prototype"));
    JsObject* functionProto = objectValue(get(functionCtor, "prototype"));
    EXPECT_EQ(JsObject_getClass(objectCtor), JsFunction_getClass(cx));
    // Checks the ring of the two basic classes: both constructors inherit from Function.prototype,
    // which inherits from Object.prototype. Each needs the other to exist, so the links have to be
    // right once setup is complete, the global object's included.
    EXPECT_EQ(JsObject_getProto(functionProto), objectProto);
    EXPECT_EQ(JsObject_getProto(functionCtor), functionProto);
    EXPECT_EQ(JsObject_getProto(objectCtor), functionProto);
    EXPECT_EQ(JsObject_getProto(global), objectProto);
    EXPECT_EQ(objectValue(get(objectProto, "constructor")), objectCtor);
    // A plain object made now finds Object.prototype by the class name.
    JsObject* o = object();
    EXPECT_EQ(JsObject_getProto(o), objectProto);
    EXPECT_EQ(JsObject_getClass(o), JsObject_getObjectClass(cx));
    for (const char* name : {"toString", "valueOf", "hasOwnProperty", "isPrototypeOf", "propertyIsEnumerable",
                             "__proto__", "__parent__", "__count__"})
        EXPECT_TRUE(owns(objectProto, name)) << name;
    // The global eval and the method on Object.prototype are one function value, not two functions
    // that behave alike.
    EXPECT_EQ(get(global, "eval"), get(objectProto, "eval"));
    // 99 is no result any check expects, so the comparison with 0 proves that the attributes were
    // written.
    unsigned attrs = 99;
    ASSERT_TRUE(JsObject_getAttributes(cx, global, id("eval"), nullptr, &attrs));
    EXPECT_EQ(attrs, 0u);
    ASSERT_TRUE(JsObject_getAttributes(cx, global, id("undefined"), nullptr, &attrs));
    // Exact equality: undefined cannot be deleted, but it carries neither the read-only nor the
    // enumerable attribute.
    EXPECT_EQ(attrs, unsigned{JsProp_permanent});
}

namespace {

// Record of the last call to greet. The fixture does not reset these three variables, so a test
// sets the count to zero itself before relying on it.
thread_local int t_greetCalls = 0;
thread_local JsObject* t_greetThis = nullptr;
thread_local unsigned t_greetArgc = 0;

// Notes which object it got as this and how many arguments, and returns 42. The fixed result lets
// a caller see that the native really ran.
bool greet(JsContext*, JsObject* obj, unsigned argc, JsValue*, JsValue* rval)
{
    ++t_greetCalls;
    t_greetThis = obj;
    t_greetArgc = argc;
    *rval = JsValue_fromInt(42);
    return true;
}

// Enough for a class that needs a constructor to exist: it succeeds and leaves the new object as
// the engine made it.
bool thingConstructor(JsContext*, JsObject*, unsigned, JsValue*, JsValue*)
{
    return true;
}

// Each row gives name, native, argument count, flags and an extra number; a null name ends the
// table. The generic flag on the second row asks for a twin of the method on the constructor. Its
// 3 is carried along to be recognized later.
const JsFunctionSpec kThingMethods[] = {
    {u"greet", greet, 1, 0, 0},
    {u"m", greet, 1, JsFun_generic, 3},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

TEST_F(Objects, DefinedNativesAreFoundAndInherited)
{
    // Returns the new prototype, not the constructor, which the test fetches from the global
    // object by name further down.
    JsObject* proto = Js_initClass(cx, global, nullptr, &kThingClass, thingConstructor, 0, nullptr, kThingMethods,
                                   nullptr, nullptr);
    ASSERT_NE(proto, nullptr);
    // No prototype is passed. The engine finds it through the global constructor named like the
    // class, and the check below shows it is the one just made.
    JsObject* thing = Js_newObject(cx, &kThingClass, nullptr, global);
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(JsObject_getProto(thing), proto);
    JsValue greetValue = get(thing, "greet");
    JsFunction* fun = JsFunction_ofObject(cx, objectValue(greetValue));
    ASSERT_NE(fun, nullptr);
    EXPECT_EQ(fun->native, greet);
    EXPECT_EQ(fun->nargs, 1u);
    // The method was found through the prototype, and reading it made no copy on the instance.
    EXPECT_FALSE(owns(thing, "greet"));
    EXPECT_TRUE(owns(proto, "greet"));
    // The function's own properties come from Function.prototype by short id.
    EXPECT_EQ(get(objectValue(greetValue), "length"), JsValue_fromInt(1));
    EXPECT_EQ(text(get(objectValue(greetValue), "name")), "greet");
    // The constructor records the class it constructs.
    JsObject* ctor = objectValue(get(global, "Thing"));
    // The class recorded on the constructor's function is what ties a constructor call to the kind
    // of object it has to create.
    EXPECT_EQ(JsFunction_ofObject(cx, ctor)->constructedClass, &kThingClass);
    EXPECT_EQ(Js_getConstructor(cx, proto), ctor);
}

TEST_F(Objects, GenericMethodTwinTakesTheFirstArgumentAsThis)
{
    ASSERT_NE(Js_initClass(cx, global, nullptr, &kThingClass, thingConstructor, 0, nullptr, kThingMethods, nullptr,
                           nullptr),
              nullptr);
    JsObject* ctor = objectValue(get(global, "Thing"));
    JsObject* twin = objectValue(get(ctor, "m"));
    JsFunction* twinFun = JsFunction_ofObject(cx, twin);
    ASSERT_NE(twinFun, nullptr);
    // The twin does not point at greet but at a common dispatcher. Its argument count is 2, one
    // more than the method's, because the object comes first, and the extra number 3 is copied
    // from the table.
    EXPECT_EQ(twinFun->native, Js_callGenericMethod);
    EXPECT_EQ(twinFun->nargs, 2u);
    EXPECT_EQ(twinFun->extra, 3u);
    JsObject* x = object();
    t_greetCalls = 0;
    JsValue rval = JsValue_void;
    // Two arguments go in, x and 7. The dispatcher takes x as this and passes on the rest, so
    // greet sees one argument. The constructor given as this here plays no part.
    ASSERT_TRUE(callNative(Js_callGenericMethod, twin, JsValue_fromObject(ctor),
                           {JsValue_fromObject(x), JsValue_fromInt(7)}, &rval));
    EXPECT_EQ(t_greetCalls, 1);
    EXPECT_EQ(t_greetThis, x);
    EXPECT_EQ(t_greetArgc, 1u);
    EXPECT_EQ(rval, JsValue_fromInt(42));
    // A missing first argument has no object to stand for this.
    EXPECT_FALSE(callNative(Js_callGenericMethod, twin, JsValue_fromObject(ctor), {}, &rval));
    EXPECT_TRUE(reported(39));
}

TEST_F(Objects, ReservedSlotsAndPrivate)
{
    JsObject* thing = object(nullptr, &kThingClass);
    // The private pointer reads as null until it is set, so null cannot be told apart from not
    // set.
    EXPECT_EQ(Js_getPrivate(cx, thing), nullptr);
    int data = 0;
    ASSERT_TRUE(Js_setPrivate(cx, thing, &data));
    EXPECT_EQ(Js_getPrivate(cx, thing), &data);
    ASSERT_TRUE(Js_setReservedSlot(cx, thing, 1, JsValue_fromInt(9)));
    JsValue v = JsValue_null;
    ASSERT_TRUE(Js_getReservedSlot(cx, thing, 1, &v));
    EXPECT_EQ(v, JsValue_fromInt(9));
    EXPECT_EQ(thing->slots[5], JsValue_fromInt(9));  // private pushes reserved slots to 4 and 5
    ASSERT_TRUE(Js_getReservedSlot(cx, thing, 0, &v));
    // A reserved slot that was not written reads as undefined, even though its neighbour was set
    // first.
    EXPECT_EQ(v, JsValue_void);
    reports.clear();
    // The class reserves two slots, so index 2 is the first bad one. Reading and writing are both
    // refused, each with a report of its own, which the exact list below checks.
    EXPECT_FALSE(Js_getReservedSlot(cx, thing, 2, &v));
    EXPECT_FALSE(Js_setReservedSlot(cx, thing, 2, JsValue_null));
    EXPECT_EQ(reports, (std::vector<unsigned>{166, 166}));
    // Not an instance of the class: error 8 only when argv is given.
    JsObject* plain = object();
    EXPECT_FALSE(Js_instanceOf(cx, plain, &kThingClass, nullptr));
    reports.clear();
    // The array imitates a native's frame: callee, this and one argument. The pointer handed over
    // is that of the argument, so the error path can look back to the callee.
    JsValue argv[3] = {JsValue_fromObject(objectValue(get(global, "Object"))), JsValue_null, JsValue_void};
    EXPECT_EQ(Js_getInstancePrivate(cx, plain, &kThingClass, argv + 2), nullptr);
    EXPECT_EQ(reports, (std::vector<unsigned>{8}));
}

// ---------------------------------------------------------------------------
// Native property operations

TEST_F(Objects, StringIndices)
{
    // An index is a decimal text in its shortest form, up to 1073741823, the largest value stored
    // as an integer. "05" and "5a" stay names, and so does 1073741824, one too large. "-0" is
    // accepted and gives index 0.
    struct Case {
        const char* name;
        bool index;
        std::intptr_t value;
    } cases[] = {
        {"5", true, 5},           {"05", false, 0},          {"5a", false, 0},         {"-0", true, 0},
        {"-7", true, -7},         {"0", true, 0},            {"1073741823", true, 1073741823},
        {"1073741824", false, 0}, {"12345678901", false, 0}, {"-", false, 0},          {"", false, 0},
    };
    for (const Case& c : cases) {
        JsAtom* atom = JsAtom_atomizeBytes(cx, c.name, std::strlen(c.name), 0);
        JsId checked = JsObject_checkStringIndex(JsId_fromAtom(atom));
        EXPECT_EQ(JsId_isInt(checked), c.index) << c.name;
        if (c.index) {
            // Read as an integer only after the kind was found to be right; in the other rows the
            // id holds an atom, and the number would mean nothing.
            EXPECT_EQ(JsValue_toInt(checked), c.value) << c.name;
        }
    }
    // The name 5 and the index 5 are one property; 05 is another.
    JsObject* o = object();
    JsValue v = JsValue_fromInt(1);
    ASSERT_TRUE(Js_setElement(cx, o, 5, &v));
    EXPECT_EQ(get(o, "5"), JsValue_fromInt(1));
    ASSERT_TRUE(set(o, "05", JsValue_fromInt(2)));
    ASSERT_TRUE(Js_getElement(cx, o, 5, &v));
    EXPECT_EQ(v, JsValue_fromInt(1));
    // Since "-0" becomes index 0, a write under that name is seen when element 0 is read.
    ASSERT_TRUE(set(o, "-0", JsValue_fromInt(3)));
    ASSERT_TRUE(Js_getElement(cx, o, 0, &v));
    EXPECT_EQ(v, JsValue_fromInt(3));
}

TEST_F(Objects, ReadOnlyAssignmentByVersion)
{
    struct Case {
        int version;
        // Tells what a refused change looks like. In the true rows the operation returns success
        // and changes nothing; in versions 1.0 and 1.2 it fails with an error. The value or
        // property has to survive either way.
        bool ok;
    } cases[] = {{0, true}, {100, false}, {120, false}, {130, true}, {140, true}};
    for (const Case& c : cases) {
        Js_setVersion(cx, c.version);
        JsObject* o = object();
        ASSERT_TRUE(JsObject_defineProperty(cx, o, id("k"), JsValue_fromInt(1), nullptr, nullptr,
                                            JsProp_readOnly | JsProp_enumerate, nullptr));
        reports.clear();
        // The outcome follows the version, while the read below must give 1 in all five rows: the
        // write of 2 is dropped even where it reports success.
        EXPECT_EQ(set(o, "k", JsValue_fromInt(2)), c.ok) << c.version;
        EXPECT_EQ(get(o, "k"), JsValue_fromInt(1)) << c.version;
        EXPECT_EQ(reported(19), !c.ok) << c.version;
        // Deleting a permanent own property: false, or error 37 in old versions.
        ASSERT_TRUE(JsObject_defineProperty(cx, o, id("p"), JsValue_fromInt(1), nullptr, nullptr, JsProp_permanent,
                                            nullptr));
        JsValue result = JsValue_null;
        reports.clear();
        EXPECT_EQ(JsObject_deleteProperty(cx, o, id("p"), &result), c.ok) << c.version;
        if (c.ok) {
            // Looked at only when the delete call succeeded. The starting null makes sure that the
            // false was written by it.
            EXPECT_EQ(result, JsValue_false);
        }
        EXPECT_EQ(reported(37), !c.ok) << c.version;
        EXPECT_TRUE(owns(o, "p"));
    }
    Js_setVersion(cx, 0);
}

namespace {

// Counts the call and leaves the value alone, so a property that has a slot still reads as what
// was stored there.
bool shortGetter(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    countingHook(cx, obj, id, vp);
    return true;
}

// Each row gives name, short id, attributes, getter and setter. "tiny" has a slot, "shared" has
// none and lives by its hooks, and "fixed" is shared and permanent without hooks. Row order
// matters to no test, but the null name must stay last.
const JsPropertySpec kShortProps[] = {
    {u"tiny", -2, JsProp_enumerate, shortGetter, countingHook},
    {u"shared", -3, unsigned{JsProp_enumerate} | JsProp_shared, shortGetter, countingHook},
    {u"fixed", 0, JsProp_sharedPermanent | JsProp_enumerate, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

TEST_F(Objects, InheritedShortIdAndSharedPrototypeProperties)
{
    JsObject* proto = object();
    ASSERT_TRUE(Js_defineProperties(cx, proto, kShortProps));
    JsObject* o = object(proto);
    // Inherited with a short id: the own property keeps the short id and the
    // inherited getter and setter, with attributes enumerate only.
    t_hookCalls = 0;
    // The write creates an own property and runs the inherited setter once. The setter gets the
    // object written to, not the prototype, and the short id -2 in place of the name.
    ASSERT_TRUE(set(o, "tiny", JsValue_fromInt(5)));
    EXPECT_TRUE(owns(o, "tiny"));
    EXPECT_EQ(t_hookCalls, 1);
    EXPECT_EQ(t_hookThis, o);
    EXPECT_EQ(t_hookId, JsValue_fromInt(-2));
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    ASSERT_TRUE(JsObject_lookupProperty(cx, o, id("tiny"), &holder, &node));
    EXPECT_EQ(node->shortId, -2);
    EXPECT_NE(node->flags & JsNode_hasShortId, 0u);
    // The attributes do not simply follow the prototype's node: the new node has enumerate and
    // nothing else, while short id and getter are carried over.
    EXPECT_EQ(node->attributes, unsigned{JsProp_enumerate});
    EXPECT_EQ(node->getter, shortGetter);
    // A shared property of the prototype: its setter runs on the object and
    // nothing is created.
    t_hookCalls = 0;
    ASSERT_TRUE(set(o, "shared", JsValue_fromInt(6)));
    EXPECT_EQ(t_hookCalls, 1);
    EXPECT_EQ(t_hookThis, o);
    // A shared property has no slot, so the write ends with the setter call and the prototype's
    // property remains the only one.
    EXPECT_FALSE(owns(o, "shared"));
    // Deleting a shared permanent property of a prototype: false, and the
    // class's delProperty is not asked.
    static const JsClass watchDelete = [] {
        JsClass cls = plainClass(u"Object");
        cls.delProperty = countingHook;
        return cls;
    }();
    // Made with the watching class, so the delete hook tells whether the engine consulted the
    // class at all.
    JsObject* w = object(proto, &watchDelete);
    t_hookCalls = 0;
    JsValue result = JsValue_null;
    ASSERT_TRUE(JsObject_deleteProperty(cx, w, id("fixed"), &result));
    EXPECT_EQ(result, JsValue_false);
    EXPECT_EQ(t_hookCalls, 0);
    // The contrast to the line above: for a name found nowhere the hook is asked once, and the
    // deletion counts as successful.
    ASSERT_TRUE(JsObject_deleteProperty(cx, w, id("absent"), &result));
    EXPECT_EQ(t_hookCalls, 1);
    EXPECT_EQ(result, JsValue_true);
}

namespace {

thread_local int t_resolveCalls = 0;
// Starts as true, the wrong answer, so the test can tell that the inner lookup ran and found
// nothing.
thread_local bool t_innerFound = true;

// A hook that asks for the very name it is resolving. The engine must notice the resolution in
// progress and let the inner lookup end without a result; calling the hook again would recurse
// without end. The property is defined afterwards with the value 11.
bool recursiveResolve(JsContext* cx, JsObject* obj, JsValue id)
{
    ++t_resolveCalls;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    // Looks the same name up on the same object while resolving it.
    if (!JsObject_lookupProperty(cx, obj, JsId_fromAtom(JsAtom_atomizeString(cx, JsValue_toString(id), 0)), &holder,
                                 &node))
        return false;
    t_innerFound = node != nullptr;
    return JsObject_defineProperty(cx, obj, JsId_fromAtom(JsAtom_atomizeString(cx, JsValue_toString(id), 0)),
                                   JsValue_fromInt(11), nullptr, nullptr, JsProp_enumerate, nullptr);
}

// Chooses where newStyleResolve defines the property. Null means the object being resolved, and
// another object makes the hook answer with a different holder.
thread_local JsObject* t_resolveTarget = nullptr;

// The longer form of the hook also receives flags and answers through objp which object got the
// property. The engine has to continue its lookup there rather than on the object it asked about.
bool newStyleResolve(JsContext* cx, JsObject* obj, JsValue id, unsigned, JsObject** objp)
{
    ++t_resolveCalls;
    JsObject* target = t_resolveTarget != nullptr ? t_resolveTarget : obj;
    JsId pid = JsId_fromAtom(JsAtom_atomizeString(cx, JsValue_toString(id), 0));
    if (!JsObject_defineProperty(cx, target, pid, JsValue_fromInt(12), nullptr, nullptr, 0, nullptr))
        return false;
    *objp = target;
    return true;
}

}  // namespace

TEST_F(Objects, ResolveHooks)
{
    // Static, because finalizing an object reads its class, and the engine is stopped only after
    // the test body has returned.
    static const JsClass lazy = [] {
        JsClass cls = plainClass(u"Lazy");
        cls.resolve = recursiveResolve;
        return cls;
    }();
    JsObject* o = object(nullptr, &lazy);
    t_resolveCalls = 0;
    t_innerFound = true;
    EXPECT_EQ(get(o, "x"), JsValue_fromInt(11));
    EXPECT_EQ(t_resolveCalls, 1);
    EXPECT_FALSE(t_innerFound);
    EXPECT_EQ(get(o, "x"), JsValue_fromInt(11));
    // The second read finds the property the first one defined, so the count stays at one.
    EXPECT_EQ(t_resolveCalls, 1);
    // The record of names being resolved has to be empty again; an entry left behind would keep
    // the hook from running for that name later.
    EXPECT_FALSE(JsContext_isResolving(cx));

    static const JsClass lazier = [] {
        // The flag tells the engine that the resolve member holds the five-parameter form. Flag
        // and cast belong together: without the flag, the hook would be called with too few
        // arguments.
        JsClass cls = plainClass(u"Lazier", JsClass_newResolve);
        cls.resolve = JsHook_cast<JsResolveOp>(newStyleResolve);
        return cls;
    }();
    JsObject* n = object(nullptr, &lazier);
    t_resolveCalls = 0;
    EXPECT_EQ(get(n, "y"), JsValue_fromInt(12));
    EXPECT_TRUE(owns(n, "y"));
    // The hook may define the property on another object: that holder wins.
    JsObject* elsewhere = object();
    t_resolveTarget = elsewhere;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    ASSERT_TRUE(JsObject_lookupProperty(cx, n, id("z"), &holder, &node));
    // Reset at once, as the variable outlives the test and would otherwise point into an engine
    // that is gone.
    t_resolveTarget = nullptr;
    EXPECT_EQ(holder, elsewhere);
    EXPECT_NE(node, nullptr);
}

// ---------------------------------------------------------------------------
// Maps and slots

TEST_F(Objects, MapSharingUntilTheFirstOwnProperty)
{
    JsObject* proto = object();
    ASSERT_TRUE(set(proto, "inherited", JsValue_fromInt(1)));
    JsObject* o = object(proto);
    // An object without own properties borrows its prototype's map. The first own property ends
    // the sharing, so that later additions do not show up on the prototype.
    EXPECT_EQ(o->map, proto->map);
    EXPECT_FALSE(JsObject_ownsScope(o));
    ASSERT_TRUE(set(o, "own", JsValue_fromInt(2)));
    EXPECT_NE(o->map, proto->map);
    EXPECT_TRUE(JsObject_ownsScope(o));
    EXPECT_EQ(get(o, "inherited"), JsValue_fromInt(1));
    EXPECT_FALSE(owns(proto, "own"));
    // Setting the prototype of a sharer to null gives it an empty own scope.
    JsObject* sharer = object(proto);
    ASSERT_EQ(sharer->map, proto->map);
    ASSERT_TRUE(JsObject_setProtoOrParent(cx, sharer, JsSlot_proto, nullptr));
    EXPECT_TRUE(JsObject_ownsScope(sharer));
    // The scope made for the sharer has no properties at all. Had it copied the prototype's,
    // "inherited" would still be found although the prototype is gone.
    EXPECT_EQ(JsObject_scope(sharer)->lastProp, nullptr);
    EXPECT_EQ(get(sharer, "inherited"), JsValue_void);
}

TEST_F(Objects, ProtoAndParentCycles)
{
    JsObject* a = object();
    JsObject* b = object(a);
    JsObject* c = object(b);
    reports.clear();
    // The chain is c to b to a, so giving a the prototype c would close a ring, and every failed
    // lookup would run around it. The write is refused before the slot changes.
    EXPECT_FALSE(set(a, "__proto__", JsValue_fromObject(c)));
    EXPECT_EQ(reports, (std::vector<unsigned>{36}));
    EXPECT_NE(JsObject_getProto(a), c);
    JsObject* aParent = JsObject_getParentSlot(a);
    // The parent chain gets the same check, here with the shortest possible ring: an object as its
    // own parent.
    EXPECT_FALSE(JsObject_setProtoOrParent(cx, a, JsSlot_parent, a));
    EXPECT_EQ(JsObject_getParentSlot(a), aParent);
    // A number assigned to __proto__ changes nothing and is no error.
    JsObject* before = JsObject_getProto(b);
    reports.clear();
    EXPECT_TRUE(set(b, "__proto__", JsValue_fromInt(3)));
    EXPECT_EQ(JsObject_getProto(b), before);
    EXPECT_TRUE(reports.empty());
    // __proto__ reads the slot; __parent__ is read-only.
    EXPECT_EQ(get(c, "__proto__"), JsValue_fromObject(b));
    // Skipping b is allowed, because a does not lead back to c.
    EXPECT_TRUE(set(c, "__proto__", JsValue_fromObject(a)));
    EXPECT_EQ(JsObject_getProto(c), a);
    JsObject* parent = JsObject_getParentSlot(c);
    // In the default version a write to a read-only property reports success, so the proof that
    // nothing happened is the unchanged slot.
    EXPECT_TRUE(set(c, "__parent__", JsValue_fromObject(a)));
    EXPECT_EQ(JsObject_getParentSlot(c), parent);
}

TEST_F(Objects, SlotVectorsGrowShrinkAndLiveInTheRightMemory)
{
    JsObject* o = object();
    ASSERT_TRUE(set(o, "own", JsValue_fromInt(1)));
    JsObjectMap* map = o->map;
    // The old vector is handed in and a larger one comes back with its contents; the own value in
    // slot 3 is checked after the shrinking below.
    JsValue* grown = JsObject_allocSlots(cx, o->slots, 40);
    ASSERT_NE(grown, nullptr);
    o->slots = grown;
    // allocSlots deals with the vector alone, so the test sets the map's capacity and first free
    // slot to match, as freeSlot works from these numbers.
    map->slotCapacity = 40;
    map->firstFreeSlot = 10;
    // Slot 9 is the last one in use, so the first free slot moves back from 10 to 9. With nine of
    // forty in use the vector is then cut to 13, and the count kept with the vector has to agree
    // with the map's.
    JsObject_freeSlot(cx, o, 9);
    EXPECT_EQ(map->firstFreeSlot, 9u);
    EXPECT_EQ(map->slotCapacity, 13u);
    EXPECT_EQ(JsObject_slotCount(o), 13u);
    EXPECT_EQ(o->slots[3], JsValue_fromInt(1));
    // Never below five slots.
    map->firstFreeSlot = 4;
    JsObject_freeSlot(cx, o, 3);
    EXPECT_EQ(map->slotCapacity, 5u);
    // The limit lies between 19 and 20: smaller vectors are things of the collector, larger ones
    // come from the heap.
    struct Case {
        std::uint32_t count;
        bool collector;
    } cases[] = {{5, true}, {19, true}, {20, false}, {40, false}};
    for (const Case& c : cases) {
        JsValue* slots = JsObject_allocSlots(cx, nullptr, c.count);
        ASSERT_NE(slots, nullptr);
        // The block begins one word before the first slot, where the vector's length is kept, so
        // that address is the one to ask about.
        EXPECT_EQ(JsGc_isThing(rt, slots - 1), c.collector) << c.count;
        // The last slot is checked because fresh slots have to read as undefined up to the very
        // end.
        EXPECT_EQ(slots[c.count - 1], JsValue_void);
        JsObject_freeSlots(cx, slots);
    }
    // An object whose properties need twenty slots moves to the heap and
    // frees its block when finalized (the leak checker sees a miss).
    JsObject* big = object();
    for (int i = 0; i < 30; ++i) {
        JsValue v = JsValue_fromInt(i);
        ASSERT_TRUE(Js_setElement(cx, big, i, &v));
    }
    EXPECT_FALSE(JsGc_isThing(rt, big->slots - 1));
    // getSlot beyond the count is undefined; setSlot grows once to the full
    // reserved size.
    JsObject* thing = object(nullptr, &kThingClass);
    // Reading past the end does not enlarge the vector. Writing does: setting slot 5, the last
    // reserved one, grows it to six in one step.
    EXPECT_EQ(JsObject_getSlot(cx, thing, 40), JsValue_void);
    ASSERT_TRUE(JsObject_setSlot(cx, thing, 5, JsValue_fromInt(4)));
    EXPECT_EQ(JsObject_slotCount(thing), 6u);
}

// ---------------------------------------------------------------------------
// Object.prototype, With, functions

TEST_F(Objects, CountEnumerableAndHasOwn)
{
    JsObject* proto = object();
    ASSERT_TRUE(Js_defineProperties(cx, proto, kShortProps));
    JsObject* o = object(proto);
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(set(o, name, JsValue_fromInt(1)));
    ASSERT_TRUE(JsObject_defineProperty(cx, o, id("hidden"), JsValue_fromInt(1), nullptr, nullptr, 0, nullptr));
    // The three assigned names are counted. "hidden" is not enumerable, and what the prototype
    // holds is not the object's own.
    EXPECT_EQ(get(o, "__count__"), JsValue_fromInt(3));
    // Ids come out oldest first.
    JsIdArray* ids = Js_enumerate(cx, o);
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->length, 3);
    EXPECT_EQ(ids->ids[0], id("a"));
    EXPECT_EQ(ids->ids[2], id("c"));
    // The id array belongs to the caller and has to be freed with the engine's own function.
    Js_free(cx, ids);
    // Assigning runs the same getter as setter: the count replaces the 10
    // (and counts the own, enumerable "__count__" the assignment made).
    EXPECT_TRUE(set(o, "__count__", JsValue_fromInt(10)));
    EXPECT_EQ(get(o, "__count__"), JsValue_fromInt(4));
    // Counting walks the properties with an enumerator that is listed on the runtime. An empty
    // list shows that each walk was closed again.
    EXPECT_EQ(rt->nativeEnumerators, nullptr);
    struct Case {
        const char* name;
        bool enumerable;
        bool own;
    } cases[] = {
        {"a", true, true},          {"hidden", false, true},  {"tiny", false, false},
        {"fixed", true, false},  // shared permanent on a native prototype: its own attribute decides
        {"missing", false, false},
    };
    for (const Case& c : cases) {
        JsValue rval = JsValue_void;
        // None of the names is an index, so the id can be taken back to its atom and the atom's
        // string passed as the argument.
        JsValue name = JsAtom_key(JsId_toAtom(id(c.name)));
        ASSERT_TRUE(callNative(JsObject_propertyIsEnumerable, o, JsValue_fromObject(o), {name}, &rval));
        EXPECT_EQ(rval, JsValue_fromBoolean(c.enumerable)) << c.name;
        ASSERT_TRUE(callNative(JsObject_hasOwnProperty, o, JsValue_fromObject(o), {name}, &rval));
        // "fixed" counts as an own property although the prototype holds it: shared and permanent
        // properties of a native prototype are treated as belonging to the objects below it.
        // "tiny" is not shared, so it does not.
        EXPECT_EQ(rval, JsValue_fromBoolean(c.own || std::strcmp(c.name, "fixed") == 0)) << c.name;
    }
    JsValue rval = JsValue_void;
    ASSERT_TRUE(callNative(JsObject_isPrototypeOfMethod, proto, JsValue_fromObject(proto), {JsValue_fromObject(o)},
                           &rval));
    EXPECT_EQ(rval, JsValue_true);
    ASSERT_TRUE(callNative(JsObject_toString, o, JsValue_fromObject(o), {}, &rval));
    EXPECT_EQ(text(rval), "[object Object]");
    // eval of a non-string gives the value back without compiling.
    ASSERT_TRUE(callNative(JsObject_eval, o, JsValue_fromObject(o), {JsValue_fromInt(8)}, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(8));
}

TEST_F(Objects, WithObjectsForwardToTheirPrototype)
{
    JsObject* target = object();
    ASSERT_TRUE(set(target, "x", JsValue_fromInt(1)));
    // Arguments are the object to forward to, the parent and a depth. The depth is kept in slot 4,
    // where the check below reads it.
    JsObject* with = JsObject_newWithObject(cx, target, global, -1);
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(JsObject_getClass(with), JsObject_getWithClass(cx));
    EXPECT_EQ(with->slots[4], JsValue_fromInt(-1));
    EXPECT_EQ(get(with, "x"), JsValue_fromInt(1));
    ASSERT_TRUE(set(with, "y", JsValue_fromInt(2)));
    EXPECT_TRUE(owns(target, "y"));
    // A function called by a name found through the With object must get the target as this, not
    // the With object itself.
    EXPECT_EQ(with->map->ops->getThisObject(cx, with), target);
    // Definitions land on the With object itself.
    ASSERT_TRUE(with->map->ops->defineProperty(cx, with, id("z"), JsValue_fromInt(3), nullptr, nullptr, 0, nullptr));
    EXPECT_FALSE(owns(target, "z"));
    // The definition gave the With object a scope of its own. Until then it could share its
    // prototype's, and defining there would have put z on the target.
    EXPECT_EQ(JsObject_scope(with)->object, with);
    EXPECT_TRUE(JsObject_isNative(cx, with));
    // Name lookup along the scope chain finds y through the With object.
    JsObject* scopeObj = nullptr;
    JsObject* holder = nullptr;
    JsPropertyNode* node = nullptr;
    // Three answers come back: the object on the scope chain where the search stopped, the object
    // that really holds the property, and its node. For y the first two differ.
    ASSERT_TRUE(JsObject_findPropertyFrom(cx, with, id("y"), &scopeObj, &holder, &node));
    EXPECT_EQ(scopeObj, with);
    EXPECT_EQ(holder, target);
    ASSERT_TRUE(JsObject_findPropertyFrom(cx, with, id("Object"), &scopeObj, &holder, &node));
    EXPECT_EQ(scopeObj, global);
    // Finding the global name also entered it in the property cache, keyed by object and id, and
    // the entry has to be the same node.
    EXPECT_EQ(JsPropertyCache_test(&rt->propertyCache, global, id("Object")), node);
    // A name found nowhere is not a failure: the call succeeds with a null node, and the scope
    // object is the last one on the chain.
    ASSERT_TRUE(JsObject_findPropertyFrom(cx, with, id("nowhere"), &scopeObj, &holder, &node));
    EXPECT_EQ(scopeObj, global);
    EXPECT_EQ(node, nullptr);
}

TEST_F(Objects, ObjectConstructorAndPrincipals)
{
    JsObject* objectCtor = objectValue(get(global, "Object"));
    for (JsValue arg : {JsValue_null, JsValue_void}) {
        JsValue rval = JsValue_void;
        ASSERT_TRUE(callNative(JsObject_objectConstructor, objectCtor, JsValue_fromObject(global), {arg}, &rval));
        JsObject* made = objectValue(rval);
        EXPECT_EQ(JsObject_getClass(made), JsObject_getObjectClass(cx));
        // The global object is passed as this, as in a call without new. The constructor must not
        // hand it back in place of a new object.
        EXPECT_NE(made, global);
    }
    JsObject* given = object();
    JsValue rval = JsValue_void;
    ASSERT_TRUE(callNative(JsObject_objectConstructor, objectCtor, JsValue_fromObject(global),
                           {JsValue_fromObject(given)}, &rval));
    EXPECT_EQ(rval, JsValue_fromObject(given));

    // Adds a level to the engine's record. The callback casts back to this type, so the engine may
    // be given only such records in this test.
    struct Principals : JsPrincipals {
        int level;
    };
    // Access is granted when the first level is at least the second. The lambda captures nothing,
    // so it converts to the plain function pointer the record needs.
    static Principals low{{{}, 1, nullptr, [](JsPrincipals* a, JsPrincipals* b) {
                               return static_cast<Principals*>(a)->level >= static_cast<Principals*>(b)->level;
                           }},
                          1};
    static Principals high{{{}, 1, nullptr, low.subsume}, 2};
    // Static, so that the finder lambda below can use it without capturing it; a capturing lambda
    // could not become a plain function pointer.
    static Principals* scopePrincipals = nullptr;
    EXPECT_TRUE(JsObject_checkPrincipalsAccess(cx, global, &low, u"eval"));  // no finder: allowed
    rt->findObjectPrincipals = [](JsContext*, JsObject*) -> JsPrincipals* { return scopePrincipals; };
    scopePrincipals = &high;
    reports.clear();
    // Level 1 asks for an object of level 2, and 1 >= 2 is false, so it is refused. The next line
    // succeeds with 2 >= 2. A caller without principals is refused as well once a finder says who
    // owns the object.
    EXPECT_FALSE(JsObject_checkPrincipalsAccess(cx, global, &low, u"eval"));
    EXPECT_TRUE(JsObject_checkPrincipalsAccess(cx, global, &high, u"eval"));
    EXPECT_FALSE(JsObject_checkPrincipalsAccess(cx, global, nullptr, u"eval"));
    EXPECT_EQ(reports, (std::vector<unsigned>{146, 146}));
    // The finder is taken out again, so the checks that follow run without it.
    rt->findObjectPrincipals = nullptr;
    EXPECT_EQ(JsObject_checkScopeChain(cx, global, u"eval"), global);
    EXPECT_EQ(JsObject_checkScopeChain(cx, nullptr, u"eval"), nullptr);
}

TEST_F(Objects, FunctionsPrototypesAndApply)
{
    JsAtom* name = JsAtom_atomizeBytes(cx, "f", 1, 0);
    JsFunction* fun = JsFunction_define(cx, global, name, greet, 2, 0);
    ASSERT_NE(fun, nullptr);
    JsObject* f = fun->object;
    // "prototype" is made on first use, linked back through "constructor".
    JsObject* proto = objectValue(get(f, "prototype"));
    EXPECT_EQ(get(proto, "constructor"), JsValue_fromObject(f));
    JsObject* clone = JsFunction_cloneObject(cx, f, global);
    ASSERT_NE(clone, nullptr);
    // The clone is a new object around the same function record. The record therefore counts two
    // references and must live as long as either object does.
    EXPECT_EQ(JsFunction_ofObject(cx, clone), fun);
    EXPECT_EQ(fun->references, 2u);
    JsObject* cloneProto = objectValue(get(clone, "prototype"));
    EXPECT_NE(cloneProto, proto);
    // The clone gets a prototype object of its own that inherits from the original's, so additions
    // to the original's prototype reach both.
    EXPECT_EQ(JsObject_getProto(cloneProto), proto);
    EXPECT_EQ(get(f, "arity"), JsValue_fromInt(2));
    bool isInstance = false;
    JsObject* instance = object(proto);
    ASSERT_TRUE(JsFunction_hasInstance(cx, f, JsValue_fromObject(instance), &isInstance));
    EXPECT_TRUE(isInstance);

    JsValue rval = JsValue_void;
    ASSERT_TRUE(callNative(JsFunction_toString, f, JsValue_fromObject(f), {}, &rval));
    // The native has no script source, and the expected text is the empty string.
    EXPECT_EQ(text(rval), "");
    reports.clear();
    EXPECT_FALSE(callNative(JsFunction_toString, f, JsValue_fromObject(global), {}, &rval));
    EXPECT_EQ(reports, (std::vector<unsigned>{8}));

    // apply: a second argument that is no array-like is error 154; more than
    // 65535 elements is error 45 (not a silently shortened call).
    JsObject* args = object(nullptr, JsFunction_getArgumentsClass(cx));
    ASSERT_TRUE(set(args, "length", JsValue_fromInt(70000)));
    struct Case {
        JsValue second;
        unsigned error;
    } cases[] = {{JsValue_fromInt(5), 154}, {JsValue_fromObject(args), 45}};
    for (const Case& c : cases) {
        reports.clear();
        EXPECT_FALSE(callNative(JsFunction_apply, f, JsValue_fromObject(f), {JsValue_null, c.second}, &rval));
        EXPECT_EQ(reports, (std::vector<unsigned>{c.error}));
    }
    // The largest length still allowed. Together with the 70000 above it brackets the limit from
    // both sides.
    ASSERT_TRUE(set(args, "length", JsValue_fromInt(65535)));
    reports.clear();
    // Within the limit the call runs the native through invoke.
    rval = JsValue_null;
    EXPECT_TRUE(callNative(JsFunction_apply, f, JsValue_fromObject(f), {JsValue_null, JsValue_fromObject(args)},
                           &rval));
    EXPECT_EQ(rval, JsValue_fromInt(42));
    // The argument count arrives in full. A count cut to fewer bits or capped lower would show up
    // here, though the call itself had succeeded.
    EXPECT_EQ(t_greetArgc, 65535u);
    EXPECT_TRUE(reports.empty());
}

// ---------------------------------------------------------------------------
// Collection

TEST_F(Objects, ObjectGraphsAreCollected)
{
    const JsClass& counted = kCountedClass;
    JsObject* keeper = object();
    ASSERT_TRUE(set(global, "keeper", JsValue_fromObject(keeper)));
    // A ring of objects hanging off the keeper, and garbage beside it.
    JsObject* first = object(nullptr, &counted);
    JsObject* at = first;
    // The ring has 51 objects, the first and these fifty. All are of the counted class, while the
    // keeper is an ordinary object and does not disturb the count.
    for (int i = 0; i < 50; ++i) {
        JsObject* next = object(nullptr, &counted);
        ASSERT_TRUE(set(at, "next", JsValue_fromObject(next)));
        at = next;
    }
    ASSERT_TRUE(set(at, "next", JsValue_fromObject(first)));
    ASSERT_TRUE(set(keeper, "ring", JsValue_fromObject(first)));
    for (int i = 0; i < 30; ++i)
        ASSERT_NE(object(nullptr, &counted), nullptr);
    // The context keeps its most recently made things alive until they are stored somewhere.
    // Without this step the last garbage object would survive and the count would fall short of
    // 30.
    Js_clearNewbornRoots(cx);
    t_finalized = 0;
    Js_gc(cx);
    EXPECT_EQ(t_finalized, 30);
    EXPECT_EQ(get(keeper, "ring"), JsValue_fromObject(first));
    JsValue result = JsValue_void;
    // Removes the only way in from outside. The objects still refer to each other in a circle, and
    // collecting all 51 shows that reachability decides and not references.
    ASSERT_TRUE(JsObject_deleteProperty(cx, keeper, id("ring"), &result));
    Js_clearNewbornRoots(cx);
    t_finalized = 0;
    Js_gc(cx);
    EXPECT_EQ(t_finalized, 51);
}

// Objects that share their prototype's scope leave its nodes to the owner
// when the owner is marked too; a sharer whose owner is garbage (or gone)
// keeps the nodes itself. Counted objects make the owner's death visible.
TEST_F(Objects, SharedScopeNodesLiveWhileTheOwnerOrASharerDoes)
{
    // Scopes that gained the same names in the same order share nodes: the
    // orphaned owner's names are its own.
    static const char* const kNames[] = {"pa", "pb", "pc", "pd", "pe", "pf", "pg"};
    static const char* const kOrphanNames[] = {"qa", "qb", "qc", "qd", "qe", "qf", "qg"};
    // Compares the scope's nodes with the seven names, from "pg" or "qg" back to the first. After
    // the loop the node must be null, so surplus nodes fail the check as well as missing ones.
    auto chainIs = [&](JsObject* o, const char* const (&names)[7]) {
        // The scope's chain, newest first, is exactly the names set.
        JsPropertyNode* node = JsObject_scope(o)->lastProp;
        for (std::size_t i = std::size(names); i-- > 0; node = node->parent) {
            if (node == nullptr || node->id != id(names[i]))
                return false;
        }
        return node == nullptr;
    };
    JsObject* keeper = object();
    ASSERT_TRUE(set(global, "keeper", JsValue_fromObject(keeper)));
    // Runs the graph once with the mark stack at its default and once limited to four entries,
    // where marking has to fall back on its delayed path.
    for (int limit : {0, 4}) {
        // Each pass keeps its objects under names of its own.
        rt->gcMarkStackLimit = static_cast<std::size_t>(limit);
        auto name = [&](const char* base) { return base + std::to_string(limit); };
        // A live owner with sharers on either side of it in the graph.
        JsObject* owner = object(nullptr, &kCountedClass);
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            ASSERT_TRUE(set(owner, kNames[i], JsValue_fromInt(static_cast<int>(i))));
        // This sharer hangs off the keeper before the owner does and the next one after it, so the
        // collector meets them in both orders.
        ASSERT_TRUE(set(keeper, name("early").c_str(), JsValue_fromObject(object(owner, &kCountedClass))));
        ASSERT_TRUE(set(keeper, name("owner").c_str(), JsValue_fromObject(owner)));
        ASSERT_TRUE(set(keeper, name("late").c_str(), JsValue_fromObject(object(owner, &kCountedClass))));
        // A sharer whose prototype is another sharer: once that one takes a
        // scope of its own, the owner is reachable from nobody.
        JsObject* orphanOwner = object(nullptr, &kCountedClass);
        for (std::size_t i = 0; i < std::size(kOrphanNames); ++i)
            ASSERT_TRUE(set(orphanOwner, kOrphanNames[i], JsValue_fromInt(static_cast<int>(i))));
        JsObject* a = object(orphanOwner, &kCountedClass);
        JsObject* b = object(orphanOwner, &kCountedClass);
        // The object a gets b as its prototype but keeps using the map of orphanOwner, as the
        // assertion below confirms. The property names it sees come from an object it no longer
        // points to.
        ASSERT_TRUE(JsObject_setProtoOrParent(cx, a, JsSlot_proto, b));
        ASSERT_EQ(a->map, orphanOwner->map);
        // Now b leaves the shared map as well and takes an empty scope. Nothing refers to
        // orphanOwner any more, yet its scope is still in use by a.
        ASSERT_TRUE(JsObject_setProtoOrParent(cx, b, JsSlot_proto, nullptr));
        ASSERT_TRUE(set(keeper, name("orphan").c_str(), JsValue_fromObject(a)));
        Js_clearNewbornRoots(cx);
        t_finalized = 0;
        for (int round = 0; round < 3; ++round) {
            Js_gc(cx);
            // New properties elsewhere take any node the sweep freed.
            JsObject* churn = object();
            // Forty new properties need nodes. If the sweep had wrongly freed one of a's or the
            // owner's nodes, it would be reused here and the chain checks below would see a
            // foreign name.
            for (int i = 0; i < 40; ++i)
                ASSERT_TRUE(set(churn, ("c" + std::to_string(i)).c_str(), JsValue_fromInt(i)));
            Js_clearNewbornRoots(cx);
            // The counter is not reset between rounds, so 1 in every round means that the owner
            // died in the first and that nothing died afterwards.
            EXPECT_EQ(t_finalized, 1) << limit << " " << round;  // the orphaned owner only
            // The scope lives on without an owner. Its back pointer is cleared, since the object
            // it named has been swept.
            EXPECT_EQ(JsObject_scope(a)->object, nullptr);
            EXPECT_TRUE(chainIs(a, kOrphanNames)) << limit << " " << round;
            EXPECT_TRUE(chainIs(owner, kNames)) << limit << " " << round;
            EXPECT_EQ(get(objectValue(get(keeper, name("late").c_str())), "pg"), JsValue_fromInt(6));
            EXPECT_EQ(get(objectValue(get(keeper, name("early").c_str())), "pa"), JsValue_fromInt(0));
        }
    }
    rt->gcMarkStackLimit = 0;
}

// A new object without a prototype takes the prototype of the global
// constructor named like its class, looked up at each creation; the class
// name's atom may die in a collection while the class lives on.
TEST_F(Objects, NewObjectsFindTheirClassPrototypeByNameAcrossCollections)
{
    static const JsClass rare = plainClass(u"RareClass7");
    static const JsClass other = plainClass(u"OtherClass7");
    // Defines a global function of this name with a fresh prototype object and returns that
    // prototype. Calling it again for the same name replaces the earlier constructor.
    auto defineCtor = [&](const char16_t* name) {
        JsFunction* fun = Js_defineFunction(
            cx, global, name, [](JsContext*, JsObject*, unsigned, JsValue*, JsValue*) { return true; }, 0, 0);
        EXPECT_NE(fun, nullptr);
        JsObject* proto = object();
        EXPECT_TRUE(set(fun->object, "prototype", JsValue_fromObject(proto)));
        return proto;
    };
    JsObject* objectProto = JsObject_getProto(object());
    for (int round = 0; round < 2; ++round) {
        JsObject* p1 = defineCtor(u"RareClass7");
        EXPECT_EQ(JsObject_getProto(object(nullptr, &rare)), p1);
        // There is no constructor called OtherClass7, so the search ends at Object.prototype. This
        // also shows that the prototype just found for the other class is not reused by mistake.
        EXPECT_EQ(JsObject_getProto(object(nullptr, &other)), objectProto);
        // Replaced: the next object takes the new constructor's prototype.
        JsObject* p2 = defineCtor(u"RareClass7");
        EXPECT_EQ(JsObject_getProto(object(nullptr, &rare)), p2);
        // Gone, and its name's atom with it: Object.prototype again.
        JsValue result = JsValue_void;
        ASSERT_TRUE(JsObject_deleteProperty(cx, global, id("RareClass7"), &result));
        Js_clearNewbornRoots(cx);
        // The context remembers the last atom it made, which would keep the class name alive
        // through the collection. Clearing it lets the atom die, the situation this test is about.
        cx->lastAtom = nullptr;
        Js_gc(cx);
        // The class name must be made into an atom anew for this lookup. A stale reference to the
        // dead atom would be used here, and the second round repeats the whole course with a new
        // atom of the same name.
        EXPECT_EQ(JsObject_getProto(object(nullptr, &rare)), objectProto) << round;
        Js_clearNewbornRoots(cx);
        Js_gc(cx);
    }
}

TEST_F(Objects, DeepListOfRealObjectsWithALimitedMarkStack)
{
    // A hub with 100 chains of 200 objects: the hub alone overflows a mark
    // stack of 16 entries, and the chains are deep.
    constexpr int kChains = 100;
    constexpr int kChainLength = 200;
    constexpr int kLength = kChains * kChainLength;
    JsObject* hub = object(nullptr, &kCountedClass);
    ASSERT_TRUE(set(global, "head", JsValue_fromObject(hub)));
    for (int c = 0; c < kChains; ++c) {
        JsObject* at = object(nullptr, &kCountedClass);
        JsValue v = JsValue_fromObject(at);
        // Each chain is attached to the hub through its first object before it grows, so a
        // collection in the middle of building would not lose it.
        ASSERT_TRUE(Js_setElement(cx, hub, c, &v));
        for (int i = 1; i < kChainLength; ++i) {
            JsObject* next = object(nullptr, &kCountedClass);
            ASSERT_NE(next, nullptr);
            ASSERT_TRUE(set(at, "next", JsValue_fromObject(next)));
            at = next;
        }
    }
    // Limited only once the graph is complete, so the small stack applies to the collection
    // measured below.
    rt->gcMarkStackLimit = 16;
    Js_clearNewbornRoots(cx);
    t_finalized = 0;
    Js_gc(cx);
    EXPECT_EQ(t_finalized, 0);
    // Confirms that the stack really overflowed and objects were put off for later marking.
    // Without it the test could pass without touching that path.
    EXPECT_GT(rt->gcDelayedMarkRuns, 0u);
    // Walk the chains: every node is intact.
    int count = 0;
    for (int c = 0; c < kChains; ++c) {
        JsValue v = JsValue_void;
        ASSERT_TRUE(Js_getElement(cx, hub, c, &v));
        // The last object of a chain has no "next" and reads as undefined, which ends the walk.
        // The total must be 100 times 200, so 20000.
        for (; JsValue_isObject(v) && v != JsValue_null; v = get(JsValue_toObject(v), "next"))
            ++count;
    }
    EXPECT_EQ(count, kLength);
    JsValue result = JsValue_void;
    ASSERT_TRUE(JsObject_deleteProperty(cx, global, id("head"), &result));
    Js_clearNewbornRoots(cx);
    Js_gc(cx);
    // The 20000 chain objects and the hub. The counter still stood at 0 from the first collection,
    // so it needs no reset in between.
    EXPECT_EQ(t_finalized, kLength + 1);
    rt->gcMarkStackLimit = 0;
}

// ---------------------------------------------------------------------------
// Failing allocations

class ObjectsFailing : public Objects {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which reads the flag when it starts the engine.
        oneBlockChunks_ = true;
        Objects::SetUp();
    }
};

TEST_F(ObjectsFailing, DefineAndSetUnderFailingAllocations)
{
    // Each run adds properties to a fresh object until its scope needs a
    // table and its slot vector moves to the heap; a failed run must fail
    // with out of memory and leave what it did not finish absent.
    int run = 0;
    JsObject* keeper = object();
    ASSERT_TRUE(set(global, "keeper", JsValue_fromObject(keeper)));
    auto op = [&]() -> ErrorNumber {
        // The run number makes the property names and the index in the keeper unique. It goes up
        // even when the run fails at once, so check looks under the number of the run that just
        // ended.
        ++run;
        reports.clear();
        JsObject* o = JsObject_create(cx, nullptr, nullptr, nullptr);
        if (o == nullptr)
            return 1;
        JsValue ov = JsValue_fromObject(o);
        // Stored before any property is added. This keeps the object alive during the run and lets
        // check find it afterwards, however far the run got.
        if (!keeper->map->ops->writeProperty(cx, keeper, JsValue_fromInt(run), &ov))
            return 1;
        for (int i = 0; i < 24; ++i) {
            // New names each run: atoms and property-tree nodes are made too.
            char name[24];
            std::snprintf(name, sizeof name, "p%d_%d", run, i);
            JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
            if (atom == nullptr)
                return 1;
            // Even numbers are defined with the integer, odd ones written with the object itself
            // as value, so both ways of adding a property meet the failing allocations.
            bool ok = (i % 2 == 0) ? JsObject_defineProperty(cx, o, JsId_fromAtom(atom), JsValue_fromInt(i), nullptr,
                                                             nullptr, JsProp_enumerate, nullptr)
                                   : o->map->ops->writeProperty(cx, o, JsId_fromAtom(atom), &ov);
            if (!ok)
                return 1;
        }
        return 0;
    };
    auto check = [&](const AllocFailureStep& step) {
        if (step.error != 0) {
            // The list must contain the out-of-memory error but may hold others, as a failure can
            // be reported at more than one level.
            EXPECT_TRUE(std::find(reports.begin(), reports.end(), JsError_outOfMemory) != reports.end())
                << "run " << step.n;
        }
        // Whatever the run made stays consistent: every property present
        // reads back what was stored.
        JsValue ov = JsValue_void;
        ASSERT_TRUE(keeper->map->ops->readProperty(cx, keeper, JsValue_fromInt(run), &ov));
        // The run failed before its object was stored in the keeper, so the read gives undefined
        // and there is nothing to examine.
        if (!JsValue_isObject(ov) || ov == JsValue_null)
            return;
        JsObject* o = JsValue_toObject(ov);
        for (int i = 0; i < 24; ++i) {
            char name[24];
            std::snprintf(name, sizeof name, "p%d_%d", run, i);
            JsObject* holder = nullptr;
            JsPropertyNode* node = nullptr;
            ASSERT_TRUE(JsObject_lookupProperty(cx, o, id(name), &holder, &node));
            // A property the run did not get to is allowed to be absent. What is not allowed is a
            // half-made one, which would be found here and then read back wrongly.
            if (node == nullptr)
                continue;
            EXPECT_EQ(holder, o);
            EXPECT_EQ(get(o, name), i % 2 == 0 ? JsValue_fromInt(i) : ov) << name << " run " << step.n;
        }
    };
    long failed = AllocFailure_loop(op, check);
    // There are at least as many failing runs as needed to get well into the sequence of
    // additions; a handful would only have tested the first steps.
    EXPECT_GT(failed, 20);
    Js_clearNewbornRoots(cx);
    // A last collection over everything the failed runs left behind. Broken links between objects,
    // scopes and nodes would come to light here.
    Js_gc(cx);
}

TEST_F(Objects, GetterAndSetterObjectsLiveThroughTheirProperty)
{
    // A getter or setter function object is held only by the property node.
    JsObject* o = object();
    ASSERT_TRUE(set(global, "o", JsValue_fromObject(o)));
    JsObject* getterObject = object(nullptr, &kCountedClass);
    JsObject* setterObject = object(nullptr, &kCountedClass);
    // The two object pointers travel in the parameters for native hooks. The getter and setter
    // flags tell the engine that they are objects, to be marked and not called directly. The
    // property is shared, so it has no slot that could hold them instead.
    ASSERT_TRUE(JsObject_defineProperty(cx, o, id("g"), JsValue_void,
                                        reinterpret_cast<JsPropertyOp>(getterObject),
                                        reinterpret_cast<JsPropertyOp>(setterObject),
                                        JsProp_getter | JsProp_setter | JsProp_shared, nullptr));
    Js_clearNewbornRoots(cx);
    t_finalized = 0;
    Js_gc(cx);
    EXPECT_EQ(t_finalized, 0);
    JsValue result = JsValue_void;
    ASSERT_TRUE(JsObject_deleteProperty(cx, o, id("g"), &result));
    Js_gc(cx);
    // With the node gone nothing else refers to the two objects, and both are finalized. This
    // shows they were held by the node alone.
    EXPECT_EQ(t_finalized, 2);
}

TEST_F(Objects, AliasesConstantsAndClassesWithoutConstructor)
{
    static const JsClass bare = plainClass(u"Bare");
    JsObject* proto = Js_initClass(cx, global, nullptr, &bare, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(proto, nullptr);
    // With no constructor given, the global name leads straight to the prototype object.
    EXPECT_EQ(get(global, "Bare"), JsValue_fromObject(proto));
    // Without a constructor there is no "prototype" to find by the class
    // name: new objects name their prototype.
    JsObject* instance = Js_newObject(cx, &bare, proto, global);
    ASSERT_NE(instance, nullptr);
    // The instance has no own properties yet and borrows the map of its prototype, as any object
    // of the same kind does.
    EXPECT_EQ(instance->map, proto->map);

    // Rows give value, name and attributes, and a null name ends the list. 7.0 is stored as an
    // integer, because it fits, while 0.5 needs a double.
    static const JsConstDoubleSpec constants[] = {
        {7.0, u"SEVEN", 0}, {0.5, u"HALF", JsProp_enumerate}, {0, nullptr, 0}};
    ASSERT_TRUE(Js_defineConstDoubles(cx, proto, constants));
    EXPECT_EQ(get(instance, "SEVEN"), JsValue_fromInt(7));
    JsValue half = get(instance, "HALF");
    ASSERT_TRUE(JsValue_isDouble(half));
    EXPECT_EQ(*JsValue_toDoublePointer(half), 0.5);
    unsigned attrs = 0;
    ASSERT_TRUE(JsObject_getAttributes(cx, proto, id("SEVEN"), nullptr, &attrs));
    // An attribute field of 0 in the table does not mean an ordinary property: the constant
    // becomes read-only and permanent.
    EXPECT_EQ(attrs, unsigned{JsProp_readOnly | JsProp_permanent});

    struct Case {
        JsObject* on;
        const char16_t* name;
        const char16_t* alias;
        // Also the expected report. An alias needs a property that the object itself holds: one
        // found only on the prototype gives 10, and one found nowhere gives 1.
        unsigned error;  // 0: the alias works
    } cases[] = {
        {proto, u"SEVEN", u"SIEBEN", 0},
        {instance, u"SEVEN", u"SETTE", 10},  // found only on the prototype
        {proto, u"EIGHT", u"ACHT", 1},
    };
    for (const Case& c : cases) {
        reports.clear();
        EXPECT_EQ(Js_aliasProperty(cx, c.on, c.name, c.alias), c.error == 0);
        if (c.error == 0) {
            JsValue v = JsValue_void;
            ASSERT_TRUE(Js_getUtf16Property(cx, c.on, c.alias, &v));
            // The value is read under the new name only, which shows that the alias leads to the
            // same constant.
            EXPECT_EQ(v, JsValue_fromInt(7));
        } else {
            EXPECT_EQ(reports, (std::vector<unsigned>{c.error}));
        }
    }
}

TEST_F(Objects, StringDefaultValueWithoutToString)
{
    // No toString anywhere and a converter that leaves the object: error 38
    // naming the class and "string"; version 1.2 names the class instead.
    JsObject* o = object();
    // Cutting the prototype takes away every inherited method, toString and valueOf among them, so
    // the conversion has nothing to call.
    ASSERT_TRUE(JsObject_setProtoOrParent(cx, o, JsSlot_proto, nullptr));
    JsValue v = JsValue_void;
    reports.clear();
    EXPECT_FALSE(JsObject_defaultValue(cx, o, JsType_string, &v));
    EXPECT_EQ(reports, (std::vector<unsigned>{38}));
    // Even when it fails, the call leaves the object in the result, so a caller must go by the
    // return value and not by what was stored.
    EXPECT_EQ(v, JsValue_fromObject(o));
    Js_setVersion(cx, 120);
    ASSERT_TRUE(JsObject_defaultValue(cx, o, JsType_string, &v));
    EXPECT_EQ(text(v), "[object Object]");
    Js_setVersion(cx, 0);
    // The object hint answers with the object itself.
    ASSERT_TRUE(JsObject_defaultValue(cx, o, JsType_object, &v));
    EXPECT_EQ(v, JsValue_fromObject(o));
}
