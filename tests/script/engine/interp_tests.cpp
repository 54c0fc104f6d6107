// The bytecode loop on scripts assembled by hand: operators and the number
// store rule, names and global slots, branches and switches, the branch
// callback, try notes and finally subroutines, inline calls and their
// limit, construction, for-in with deletion, sharp variables, With scopes,
// reserved opcodes and the report of uncaught exceptions.
#include "engine_fixture.h"
#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"
#include "tests/support/alloc_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// A tiny assembler: opcodes with their immediates, atoms by value, labels
// for jumps (16-bit offsets from the jump's opcode byte).
struct Asm {
    // The bytes exactly as the script will hold them. Offsets into this vector serve as jump
    // targets and try note positions, so code already emitted must not move.
    std::vector<std::uint8_t> code;
    // The position of an atom here is the index that the instructions carry. build() copies the
    // vector in the same order, which keeps those indexes valid in the finished script.
    std::vector<JsAtom*> atoms;
    std::map<std::string, std::size_t> labels;
    // A jump still waiting for its offset: at is the opcode byte the distance is measured from,
    // field the first of the two bytes that receive it.
    struct Fixup {
        std::size_t at;
        std::size_t field;
        std::string label;
    };
    std::vector<Fixup> fixups;

    Asm& op(JsOp o)
    {
        code.push_back(o);
        return *this;
    }
    // The 16-bit immediate is stored high byte first, so 300 (0x012C) becomes the bytes 1, 44.
    // Anything above 16 bits is cut off.
    Asm& u16(JsOp o, unsigned n)
    {
        code.push_back(o);
        code.push_back(static_cast<std::uint8_t>(n >> 8));
        code.push_back(static_cast<std::uint8_t>(n));
        return *this;
    }
    // Gives the atom's index and appends the atom on first use. Asking again for the same atom
    // returns the same index, so a name used several times takes one entry.
    unsigned index(JsAtom* a)
    {
        auto it = std::find(atoms.begin(), atoms.end(), a);
        if (it != atoms.end())
            return static_cast<unsigned>(it - atoms.begin());
        atoms.push_back(a);
        return static_cast<unsigned>(atoms.size() - 1);
    }
    Asm& atom(JsOp o, JsAtom* a) { return u16(o, index(a)); }
    // Emits the jump with offset 0 and notes where it stands, so the label may be defined before
    // or after it. The fixup has to be recorded first, while code.size() is still the position of
    // the opcode.
    Asm& jump(JsOp o, const std::string& label)
    {
        fixups.push_back({code.size(), code.size() + 1, label});
        return u16(o, 0);
    }
    Asm& label(const std::string& name)
    {
        labels[name] = code.size();
        return *this;
    }
    std::size_t here() const { return code.size(); }
    // Patches each recorded jump with label position minus opcode position. A jump at 10 to a
    // label at 4 gives -6, stored as 0xFF 0xFA. An undefined label makes at() throw. The fixups
    // are kept, so resolving the same code twice writes the same bytes, and one Asm can be run
    // more than once.
    void resolve()
    {
        for (const Fixup& f : fixups) {
            auto off = static_cast<std::int32_t>(labels.at(f.label)) - static_cast<std::int32_t>(f.at);
            code[f.field] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(off) >> 8);
            code[f.field + 1] = static_cast<std::uint8_t>(off);
        }
    }
};

// The reporter and the branch callback are plain functions without a pointer to the fixture, so
// they reach the current test through these variables. With no vector set, reports are dropped.
thread_local std::vector<unsigned>* t_reports = nullptr;
// The number of callback calls that may answer "go on"; a negative value means no limit.
thread_local int t_branchBudget = -1;
thread_local int t_branchCalls = 0;

void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

bool countingBranch(JsContext*, void*)
{
    // The call is counted before the comparison, so with a budget of 10 the first ten calls return
    // true and the eleventh stops the script.
    ++t_branchCalls;
    return t_branchBudget < 0 || t_branchCalls <= t_branchBudget;
}

// A host object whose construct operation returns 5 (a primitive).
bool constructFive(JsContext*, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    *rval = JsValue_fromInt(5);
    return true;
}

JsClass plainClass(const char16_t* name)
{
    // Value initialisation leaves the members not set below, among them getObjectOps, at zero or
    // null.
    JsClass cls{};
    cls.name = name;
    cls.addProperty = cls.delProperty = cls.getProperty = cls.setProperty = Js_propertyStub;
    cls.enumerate = Js_enumerateStub;
    cls.resolve = Js_resolveStub;
    cls.convert = Js_convertStub;
    cls.finalize = Js_finalizeStub;
    return cls;
}
const JsClass kGlobalClass = plainClass(u"global");

class Interp : public ScriptEngineFixture {
public:
    void SetUp() override
    {
        // Calls the base of ScriptEngineFixture directly and starts the engine as a separate step,
        // wrapped so that a fatal failure in startEngine() also ends SetUp.
        EngineFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        // These variables outlive a single test, so they are set afresh here; a budget or count
        // left by an earlier test would otherwise change this one.
        t_reports = &reports;
        t_branchBudget = -1;
        t_branchCalls = 0;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        // What is registered is the address of the member, so the collector follows whatever
        // rooted holds at the time. It is null until the next line stores the global object.
        ASSERT_TRUE(Js_addRoot(cx, &rooted));
        rooted = JsValue_fromObject(global);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
        Js_setGlobalObject(cx, global);
    }
    void TearDown() override
    {
        // Scripts are destroyed while the context still exists, and the root is removed before the
        // engine stops. t_reports is cleared after that, so a report made during shutdown still
        // finds its vector.
        for (JsScript* s : scripts)
            JsScript_destroy(cx, s);
        Js_removeRoot(cx, &rooted);
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }
    // The length comes from strlen, so the text ends at its first zero byte.
    JsAtom* name(const char* text) { return JsAtom_atomizeBytes(cx, text, std::strlen(text), 0); }
    // Number constants as the compiler keeps them: integers when they fit.
    JsAtom* number(double d)
    {
        JsValue v = 0;
        // EXPECT is used here, as in the other helpers that return a value, because a gtest ASSERT
        // can only leave a function returning void.
        EXPECT_TRUE(JsNumber_newValue(cx, d, &v));
        return JsAtom_atomizeValue(cx, v, 0);
    }
    JsAtom* object(JsObject* o) { return JsAtom_atomizeObject(cx, o, 0); }

    // A script of the assembled code with the given try notes (the note
    // covering the whole code is added).
    JsScript* build(Asm& a, std::vector<JsTryNote> tryNotes = {})
    {
        // Offsets have to be patched before the bytes are copied, since the script gets its own
        // copy of the code.
        a.resolve();
        // One more note than was passed, for the covering note added below; without try notes the
        // script gets none at all.
        std::uint32_t notes = tryNotes.empty() ? 0 : static_cast<std::uint32_t>(tryNotes.size() + 1);
        JsScript* s = JsScript_new(cx, static_cast<std::uint32_t>(a.code.size()), 1, notes);
        EXPECT_NE(s, nullptr);
        // An empty vector may have a null data(), which memcpy must not be given, even for zero
        // bytes.
        if (!a.code.empty())
            std::memcpy(s->code, a.code.data(), a.code.size());
        JsScript_notes(s)[0] = 0;
        // A fixed operand stack size; nothing works it out from the code. Bodies assembled in
        // these tests must not push more than 16 values at a time.
        s->depth = 16;
        s->lineNumber = 1;
        if (!tryNotes.empty()) {
            // The notes passed in stay in front of the one that covers everything. The fields are
            // start, length and handler offset, and the length of the last note is taken after all
            // code has been emitted.
            std::copy(tryNotes.begin(), tryNotes.end(), s->tryNotes);
            s->tryNotes[tryNotes.size()] = {0, static_cast<std::int32_t>(a.code.size()), 0};
        }
        if (!a.atoms.empty()) {
            s->atomVector = static_cast<JsAtom**>(Js_alloc(cx, a.atoms.size() * sizeof(JsAtom*)));
            std::copy(a.atoms.begin(), a.atoms.end(), s->atomVector);
            s->atomCount = static_cast<std::uint32_t>(a.atoms.size());
        }
        return s;
    }
    // Runs a as global code; the completion value in *result.
    bool run(Asm& a, JsValue* result, std::vector<JsTryNote> tryNotes = {})
    {
        JsScript* s = build(a, std::move(tryNotes));
        // Registered before execution, so TearDown destroys the script whether the run succeeds or
        // fails.
        scripts.push_back(s);
        return Js_executeScript(cx, global, s, result);
    }
    // An interpreted function of the assembled body, owning its script.
    JsObject* function(Asm& body, const char* fname, unsigned nargs, unsigned nvars = 0, unsigned flags = 0)
    {
        // Created without a native; the assembled script and the interpreted flag set below make
        // it a scripted function. Its parent is the global object, which is how its body finds
        // global names.
        JsFunction* fun = JsFunction_new(cx, nullptr, nullptr, nargs, flags, global, name(fname));
        EXPECT_NE(fun, nullptr);
        // The script is not added to scripts, because it belongs to the function. TearDown would
        // otherwise destroy it a second time.
        fun->script = build(body);
        fun->interpreted = 1;
        fun->nvars = static_cast<std::uint16_t>(nvars);
        return fun->object;
    }
    // Narrows each 16-bit unit to a char, which is exact for the ASCII texts compared here. A
    // value that is not a string gives a marker text, so the comparison fails readably instead of
    // reading a wrong pointer.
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
    // Accepts both number representations, so a caller that cares which one it got has to test the
    // tag itself.
    double num(JsValue v)
    {
        if (JsValue_isInt(v))
            return static_cast<double>(JsValue_toInt(v));
        if (JsValue_isDouble(v))
            return *JsValue_toDoublePointer(v);
        ADD_FAILURE() << "not a number";
        return 0;
    }
    JsValue global_(const char* n)
    {
        JsValue v = JsValue_void;
        // Reads through the object's own operations, so it sees the value a script would have
        // stored, including one written through a cached slot.
        EXPECT_TRUE(global->map->ops->readProperty(cx, global, JsId_fromAtom(name(n)), &v));
        return v;
    }
    // Searches all reports since the test began, or since reports was last cleared. A test
    // expecting the same number twice must clear the vector in between.
    bool reported(unsigned n) const { return std::find(reports.begin(), reports.end(), n) != reports.end(); }

    JsObject* global = nullptr;
    JsValue rooted = JsValue_null;
    std::vector<unsigned> reports;
    // Scripts to destroy in TearDown. Scripts owned by functions do not belong here.
    std::vector<JsScript*> scripts;
};

// ---------------------------------------------------------------------------
// Operators

TEST_F(Interp, EmptyScriptCompletesWithUndefined)
{
    Asm a;
    // Starts as 0 rather than undefined, so the comparison shows that the run itself stored the
    // completion value.
    JsValue r = 0;
    EXPECT_TRUE(run(a, &r));
    EXPECT_EQ(r, JsValue_void);
}

TEST_F(Interp, ArithmeticFollowsTheNumberStoreRule)
{
    struct Case {
        const char* what;
        std::function<void(Interp*, Asm&)> emit;
        double expected;
        // Whether the result must carry the integer tag. num() gives the same double for both
        // forms, so the value alone would not show a wrong representation.
        bool isInt;
    };
    auto k = [](double d) { return [d](Interp* t, Asm& a) { a.atom(JsOp_pushNumberConstant, t->number(d)); }; };
    auto i16 = [](unsigned n) { return [n](Interp*, Asm& a) { a.u16(JsOp_pushInteger16, n); }; };
    // Emits left, then right, then the operator, so the right operand is on top of the stack. The
    // copies captured by [=] matter: the lambda runs after binary() has returned.
    auto binary = [](auto l, auto r, JsOp o) {
        return [=](Interp* t, Asm& a) {
            l(t, a);
            r(t, a);
            a.op(o);
        };
    };
    // A tagged integer has no negative zero, so it is made at run time by negating 0.
    auto negZero = [](Interp*, Asm& a) { a.op(JsOp_pushZero).op(JsOp_negateValue); };
    const double inf = HUGE_VAL;
    // An integral result gets the integer tag only if it fits; 2^30-1 is the largest that does. So
    // 1073741823 + 1 becomes a double although it would fit 32 bits, and 1 << 31 gives the double
    // -2147483648. -1 >>> 0 reads the bits as unsigned, giving 4294967295. A remainder takes the
    // sign of the dividend: -7 % 3 is -1.
    std::vector<Case> cases = {
        {"3 + 4", binary(i16(3), i16(4), JsOp_addValues), 7, true},
        {"2147483647 + 1", binary(k(2147483647.0), i16(1), JsOp_addValues), 2147483648.0, false},
        {"(2^30-1) + 1", binary(k(1073741823.0), i16(1), JsOp_addValues), 1073741824.0, false},
        {"1 / 0", binary(i16(1), i16(0), JsOp_divideValues), inf, false},
        {"1 / -0", binary(i16(1), negZero, JsOp_divideValues), -inf, false},
        {"5 % Infinity", binary(i16(5), k(inf), JsOp_remainderValues), 5, true},
        {"-1 >>> 0", binary(k(-1), i16(0), JsOp_shiftRightUnsigned), 4294967295.0, false},
        {"-7 % 3", binary(k(-7), i16(3), JsOp_remainderValues), -1, true},
        {"-Infinity - Infinity", binary(k(-inf), k(inf), JsOp_subtractValues), -inf, false},
        {"6 * 7", binary(i16(6), i16(7), JsOp_multiplyValues), 42, true},
        {"1 << 31", binary(i16(1), i16(31), JsOp_shiftLeft), -2147483648.0, false},
        {"~5", [](Interp*, Asm& a) { a.u16(JsOp_pushInteger16, 5).op(JsOp_bitwiseNot); }, -6, true},
    };
    for (const Case& c : cases) {
        Asm a;
        c.emit(this, a);
        // Moves the top of the operand stack into the completion value, which is how these scripts
        // hand back their result.
        a.op(JsOp_popToResult);
        JsValue r = 0;
        ASSERT_TRUE(run(a, &r)) << c.what;
        EXPECT_EQ(JsValue_isInt(r), c.isInt) << c.what;
        EXPECT_EQ(num(r), c.expected) << c.what;
    }
    // NaN results: 0 / 0, 5 % 0, Infinity - Infinity.
    std::vector<std::function<void(Asm&)>> nans = {
        [&](Asm& a) { a.op(JsOp_pushZero).op(JsOp_pushZero).op(JsOp_divideValues); },
        [&](Asm& a) { a.u16(JsOp_pushInteger16, 5).op(JsOp_pushZero).op(JsOp_remainderValues); },
        [&](Asm& a) { a.atom(JsOp_pushNumberConstant, number(inf)).atom(JsOp_pushNumberConstant, number(inf)).op(JsOp_subtractValues); },
    };
    for (auto& emit : nans) {
        Asm a;
        emit(a);
        a.op(JsOp_popToResult);
        JsValue r = 0;
        ASSERT_TRUE(run(a, &r));
        // NaN differs from itself, so EXPECT_EQ could not check it.
        EXPECT_TRUE(std::isnan(num(r)));
    }
    // -0 stays a double.
    Asm a;
    a.op(JsOp_pushZero).op(JsOp_negateValue).op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    ASSERT_TRUE(JsValue_isDouble(r));
    // -0.0 == 0.0 holds in C++, so only the sign bit tells the two apart.
    EXPECT_TRUE(std::signbit(num(r)));
}

TEST_F(Interp, AdditionOfStringsAndComparisons)
{
    Asm a;
    // One string operand turns addition into concatenation: 4 becomes "4" and the result is "34",
    // not 7.
    a.atom(JsOp_pushStringConstant, name("3")).u16(JsOp_pushInteger16, 4).op(JsOp_addValues).op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(text(r), "34");

    struct Case {
        const char* what;
        std::function<void(Asm&)> emit;
        bool expected;
    };
    // Loose equality pairs null with undefined but with neither's numeric value, so null == 0 is
    // false. Two strings are compared by character, so "10" < "9" is true because '1' comes before
    // '9'; against the number 9 the string becomes 10 and the answer is false. undefined converts
    // to NaN, which makes every ordering false.
    std::vector<Case> cases = {
        {"null == undefined", [](Asm& x) { x.op(JsOp_pushNull).op(JsOp_pushUndefined).op(JsOp_looseEqual); }, true},
        {"null == 0", [](Asm& x) { x.op(JsOp_pushNull).op(JsOp_pushZero).op(JsOp_looseEqual); }, false},
        {"undefined == 0", [](Asm& x) { x.op(JsOp_pushUndefined).op(JsOp_pushZero).op(JsOp_looseEqual); }, false},
        {"\"1\" == 1", [&](Asm& x) { x.atom(JsOp_pushStringConstant, name("1")).op(JsOp_pushOne).op(JsOp_looseEqual); }, true},
        {"true == 1", [](Asm& x) { x.op(JsOp_pushTrue).op(JsOp_pushOne).op(JsOp_looseEqual); }, true},
        {"2 == 3", [](Asm& x) { x.u16(JsOp_pushInteger16, 2).u16(JsOp_pushInteger16, 3).op(JsOp_looseEqual); }, false},
        {"1 === 1.0", [&](Asm& x) { x.op(JsOp_pushOne).atom(JsOp_pushNumberConstant, number(1.5)).op(JsOp_strictEqual); }, false},
        {"\"1\" !== 1", [&](Asm& x) { x.atom(JsOp_pushStringConstant, name("1")).op(JsOp_pushOne).op(JsOp_strictNotEqual); }, true},
        {"undefined < 1", [](Asm& x) { x.op(JsOp_pushUndefined).op(JsOp_pushOne).op(JsOp_lessThan); }, false},
        {"NaN <= NaN", [&](Asm& x) { x.atom(JsOp_pushNumberConstant, number(std::nan(""))).atom(JsOp_pushNumberConstant, number(std::nan(""))).op(JsOp_lessOrEqual); }, false},
        {"\"a\" < \"b\"", [&](Asm& x) { x.atom(JsOp_pushStringConstant, name("a")).atom(JsOp_pushStringConstant, name("b")).op(JsOp_lessThan); }, true},
        {"\"10\" < \"9\"", [&](Asm& x) { x.atom(JsOp_pushStringConstant, name("10")).atom(JsOp_pushStringConstant, name("9")).op(JsOp_lessThan); }, true},
        {"\"10\" < 9", [&](Asm& x) { x.atom(JsOp_pushStringConstant, name("10")).u16(JsOp_pushInteger16, 9).op(JsOp_lessThan); }, false},
        {"-1 >= -1", [&](Asm& x) { x.atom(JsOp_pushNumberConstant, number(-1)).atom(JsOp_pushNumberConstant, number(-1)).op(JsOp_greaterOrEqual); }, true},
        {"!\"\"", [&](Asm& x) { x.atom(JsOp_pushStringConstant, rt->emptyAtom).op(JsOp_logicalNot); }, true},
    };
    for (const Case& c : cases) {
        Asm x;
        c.emit(x);
        x.op(JsOp_popToResult);
        JsValue v = 0;
        ASSERT_TRUE(run(x, &v)) << c.what;
        // Compares with the tagged boolean, so a number 1 or 0 in its place would fail.
        EXPECT_EQ(v, JsValue_fromBoolean(c.expected)) << c.what;
    }
}

TEST_F(Interp, LogicalJumpsLeaveTheOperandItself)
{
    // "a" || "b" gives "a"; 0 && 1 gives 0; 0 || 9 gives 9.
    struct Case {
        JsOp op;
        std::function<void(Asm&)> left;
        std::function<void(Asm&)> right;
        std::string expected;
    };
    Asm a;
    // "a" is true, so the jump is taken with the string still on the stack, and popToResult at the
    // label finds "a" itself, not a boolean.
    a.atom(JsOp_pushStringConstant, name("a")).jump(JsOp_orJump, "end");
    a.atom(JsOp_pushStringConstant, name("b"));
    a.label("end").op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(text(r), "a");

    Asm b;
    // 0 is false, so andJump goes to the label and leaves the 0 there; the pushOne is skipped.
    b.op(JsOp_pushZero).jump(JsOp_andJump, "end").op(JsOp_pushOne).label("end").op(JsOp_popToResult);
    ASSERT_TRUE(run(b, &r));
    EXPECT_EQ(r, JsValue_fromInt(0));

    Asm c;
    // Here orJump is not taken, because 0 is false, and the right operand 9 becomes the result.
    c.op(JsOp_pushZero).jump(JsOp_orJump, "end").u16(JsOp_pushInteger16, 9).label("end").op(JsOp_popToResult);
    ASSERT_TRUE(run(c, &r));
    EXPECT_EQ(r, JsValue_fromInt(9));
}

TEST_F(Interp, TypeofOfAnUndeclaredNameAndErrorOne)
{
    Asm a;
    // The read of an unknown name has to notice that typeof follows, even with the parenthesis
    // marker between them, and give undefined instead of an error.
    a.atom(JsOp_getName, name("nowhere")).op(JsOp_parenthesisMarker).op(JsOp_typeNameOf).op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(text(r), "undefined");
    EXPECT_TRUE(reports.empty());

    Asm b;
    // The same read without typeof is an error, number 1.
    b.atom(JsOp_getName, name("nowhere")).op(JsOp_popToResult);
    EXPECT_FALSE(run(b, &r));
    EXPECT_TRUE(reported(1));
    // A failed run must also take back its entry in the nesting count, or later runs would start
    // closer to the limit.
    EXPECT_EQ(cx->interpLevel, 0u);
}

// ---------------------------------------------------------------------------
// Names, global slots and increments

TEST_F(Interp, GlobalVariablesThroughCachedSlots)
{
    // var x; x = 5; x++ (old 5, x 6); ++x; result x * 10
    Asm a;
    JsAtom* x = name("x");
    // The declaration has to run before the slot instructions, which work on the variable it sets
    // up.
    a.atom(JsOp_declareVariable, x);
    a.u16(JsOp_pushInteger16, 5).atom(JsOp_writeGlobalSlot, x).op(JsOp_popValue);
    // The postfix form leaves the old value 5 on the stack while the variable becomes 6; both are
    // checked below.
    a.atom(JsOp_postIncrementGlobalSlot, x).op(JsOp_popToResult);
    JsValue r = 0;
    // Built by hand instead of through run(), because globalVarCount must be set between building
    // and executing. x is atom 0, the first and only entry.
    JsScript* s = build(a);
    s->globalVarCount = 1;
    scripts.push_back(s);
    ASSERT_TRUE(Js_executeScript(cx, global, s, &r));
    EXPECT_EQ(r, JsValue_fromInt(5));
    EXPECT_EQ(global_("x"), JsValue_fromInt(6));
    // The property is permanent: a later delete fails quietly.
    Asm d;
    d.atom(JsOp_deleteName, x).op(JsOp_popToResult);
    ASSERT_TRUE(run(d, &r));
    // Success with the value false: the refused delete is a result of the expression, not an
    // error.
    EXPECT_EQ(r, JsValue_false);
}

TEST_F(Interp, IncrementAtTheIntegerLimitAndOfStrings)
{
    // x = 2^30-1; x++ gives the old integer and stores the double 2^30.
    Asm a;
    JsAtom* x = name("x");
    // assignName needs the scope object below the value, so findNameScope comes first. The
    // assignment leaves the value on the stack, and popValue on the next line removes it.
    a.atom(JsOp_findNameScope, x).atom(JsOp_pushNumberConstant, number(1073741823.0)).atom(JsOp_assignName, x);
    a.op(JsOp_popValue).atom(JsOp_postIncrementName, x).op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(r, JsValue_fromInt(1073741823));
    JsValue now = global_("x");
    // 2^30 no longer fits the integer tag, so the stored value changes its representation while
    // the expression still gives the old integer.
    ASSERT_TRUE(JsValue_isDouble(now));
    EXPECT_EQ(num(now), 1073741824.0);

    // y = "5"; y-- gives the number 5 and stores 4.
    Asm b;
    JsAtom* y = name("y");
    b.atom(JsOp_findNameScope, y).atom(JsOp_pushStringConstant, name("5")).atom(JsOp_assignName, y);
    b.op(JsOp_popValue).atom(JsOp_postDecrementName, y).op(JsOp_popToResult);
    ASSERT_TRUE(run(b, &r));
    // Comparing with a tagged integer shows that the old value was converted; the string "5"
    // itself would fail here.
    EXPECT_EQ(r, JsValue_fromInt(5));
    EXPECT_EQ(global_("y"), JsValue_fromInt(4));

    // An undeclared name cannot be incremented.
    Asm c;
    // An increment reads the name before writing it, so it fails with error 1 like a plain read
    // and does not create the variable.
    c.atom(JsOp_preIncrementName, name("nothing")).op(JsOp_popToResult);
    EXPECT_FALSE(run(c, &r));
    EXPECT_TRUE(reported(1));
}

TEST_F(Interp, PropertyAccessOnNullFailsWithThirtyNine)
{
    Asm a;
    a.op(JsOp_pushNull).atom(JsOp_getProperty, name("p")).op(JsOp_popToResult);
    JsValue r = 0;
    EXPECT_FALSE(run(a, &r));
    EXPECT_TRUE(reported(39));
}

// ---------------------------------------------------------------------------
// Branches, switches and the branch callback

TEST_F(Interp, LoopWithBackwardJumpCallsTheBranchCallback)
{
    // i = 0; while (i < 100) i++; result i
    Asm a;
    JsAtom* i = name("i");
    a.atom(JsOp_findNameScope, i).op(JsOp_pushZero).atom(JsOp_assignName, i).op(JsOp_popValue);
    // The backward target. i < 100 is evaluated 101 times: 100 times true, then once false to
    // leave the loop.
    a.label("top").atom(JsOp_getName, i).u16(JsOp_pushInteger16, 100).op(JsOp_lessThan);
    a.jump(JsOp_jumpIfFalse, "out");
    a.atom(JsOp_preIncrementName, i).op(JsOp_popValue).jump(JsOp_jump, "top");
    a.label("out").atom(JsOp_getName, i).op(JsOp_popToResult);
    Js_setBranchCallback(cx, countingBranch);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(r, JsValue_fromInt(100));
    // One call for each backward jump to "top". The forward jump that ends the loop is not
    // counted.
    EXPECT_EQ(t_branchCalls, 100);

    // A callback that says stop ends the run with no exception pending.
    t_branchCalls = 0;
    // The first run has already used up 100 calls, so the count is reset before a budget is set.
    // The script sets i back to 0 itself.
    t_branchBudget = 10;
    EXPECT_FALSE(run(a, &r));
    EXPECT_FALSE(cx->throwing);
    // Ten calls are allowed and the eleventh refuses.
    EXPECT_EQ(t_branchCalls, 11);
}

TEST_F(Interp, BranchCallbackStopInsideTryIsNotCaught)
{
    // try { for (;;) {} } catch (e) { result = "caught" }
    Asm a;
    std::size_t tryStart = a.here();
    a.op(JsOp_tryBlockMarker).label("spin").op(JsOp_noOperation).jump(JsOp_jump, "spin");
    std::size_t tryEnd = a.here();
    // The handler begins right where the try range ends. The loop has no exit, so no jump around
    // the handler is needed.
    std::size_t catchStart = a.here();
    a.u16(JsOp_resetStack, 0).op(JsOp_pushException).op(JsOp_popValue);
    // If the stop were treated as an exception, this handler would run and the script would
    // complete with "caught".
    a.atom(JsOp_pushStringConstant, name("caught")).op(JsOp_popToResult);
    Js_setBranchCallback(cx, countingBranch);
    // Three rounds go on and the fourth call asks for the stop, while execution is inside the
    // range of the try note.
    t_branchBudget = 3;
    JsValue r = 0;
    EXPECT_FALSE(run(a, &r, {{static_cast<std::int32_t>(tryStart), static_cast<std::int32_t>(tryEnd - tryStart),
                                static_cast<std::int32_t>(catchStart)}}));
    // r held 0 before the run, so even a failed run sets the result to undefined.
    EXPECT_EQ(r, JsValue_void);
    EXPECT_FALSE(cx->throwing);
}

TEST_F(Interp, TableAndLookupSwitches)
{
    // switch (v) { case 1: r = "one"; case 2: r = "two"; default: r = "other" }
    auto table = [&](Asm& a) {
        // Offsets in the table count from the switch opcode, not from the start of the code, so
        // its position is kept. It depends on how many bytes the value before it took.
        std::size_t at = a.here();
        a.op(JsOp_jumpByTable);
        auto put16 = [&](std::int32_t v) {
            a.code.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
            a.code.push_back(static_cast<std::uint8_t>(v));
        };
        // default, low 1, high 3 (case 3 offset 0 takes the default)
        std::size_t fields = a.here();
        put16(0);
        put16(1);
        put16(3);
        put16(0);
        put16(0);
        put16(0);
        std::size_t one = a.here();
        a.atom(JsOp_pushStringConstant, name("one")).op(JsOp_popToResult).jump(JsOp_jump, "end");
        std::size_t two = a.here();
        a.atom(JsOp_pushStringConstant, name("two")).op(JsOp_popToResult).jump(JsOp_jump, "end");
        std::size_t other = a.here();
        a.atom(JsOp_pushStringConstant, name("other")).op(JsOp_popToResult);
        a.label("end");
        auto set16 = [&](std::size_t field, std::int32_t v) {
            a.code[field] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
            a.code[field + 1] = static_cast<std::uint8_t>(v);
        };
        // Patches the table now that the targets are known. The opcode and table take 13 bytes,
        // and the first two cases 7 each, so the offsets come to 13 for "one", 20 for "two" and 27
        // for "other". The entry at +10 keeps its 0.
        set16(fields, static_cast<std::int32_t>(other - at));
        set16(fields + 6, static_cast<std::int32_t>(one - at));
        set16(fields + 8, static_cast<std::int32_t>(two - at));
    };
    struct Case {
        std::function<void(Asm&)> value;
        int version;
        const char* expected;
    };
    // The constant 2.0 is kept as an integer, so it finds its case. 0 and 7 lie outside the range
    // 1 to 3. The string "2" goes to the default at version 0, but is converted and matches case 2
    // at version 120.
    std::vector<Case> cases = {
        {[](Asm& a) { a.op(JsOp_pushOne); }, 0, "one"},
        {[&](Asm& a) { a.atom(JsOp_pushNumberConstant, number(2.0)); }, 0, "two"},
        {[](Asm& a) { a.u16(JsOp_pushInteger16, 3); }, 0, "other"},
        {[](Asm& a) { a.u16(JsOp_pushInteger16, 7); }, 0, "other"},
        {[](Asm& a) { a.op(JsOp_pushZero); }, 0, "other"},
        {[&](Asm& a) { a.atom(JsOp_pushStringConstant, name("2")); }, 0, "other"},
        {[&](Asm& a) { a.atom(JsOp_pushStringConstant, name("2")); }, 120, "two"},
    };
    for (const Case& c : cases) {
        Js_setVersion(cx, c.version);
        Asm a;
        c.value(a);
        table(a);
        JsValue r = 0;
        ASSERT_TRUE(run(a, &r));
        EXPECT_EQ(text(r), c.expected) << c.expected << " at version " << c.version;
    }
    // Sets the default version again, so the lookup switch below does not run under 120.
    Js_setVersion(cx, 0);

    // Lookup switch on strings and doubles; zero pairs take the default.
    Asm a;
    std::size_t at = a.here();
    a.atom(JsOp_pushStringConstant, name("b"));
    // The push before the switch takes 3 bytes, so the opcode stands at 3 and the offsets are
    // measured from there.
    at = a.here();
    a.op(JsOp_jumpByLookup);
    std::size_t fields = a.here();
    // The default offset, still 0, followed by the number of pairs, 2.
    a.code.insert(a.code.end(), {0, 0, 0, 2});
    unsigned ia = a.index(name("a"));
    unsigned ib = a.index(name("b"));
    // Two pairs of atom index and offset. "b" was already used by the push, so it has index 0 and
    // "a" gets 1; the order of the pairs is independent of the indexes.
    a.code.insert(a.code.end(), {0, static_cast<std::uint8_t>(ia), 0, 0, 0, static_cast<std::uint8_t>(ib), 0, 0});
    std::size_t hitA = a.here();
    a.atom(JsOp_pushStringConstant, name("A")).op(JsOp_popToResult).jump(JsOp_jump, "end");
    std::size_t hitB = a.here();
    a.atom(JsOp_pushStringConstant, name("B")).op(JsOp_popToResult).jump(JsOp_jump, "end");
    std::size_t none = a.here();
    a.atom(JsOp_pushStringConstant, name("none")).op(JsOp_popToResult);
    a.label("end");
    // Patching the low bytes is enough because the targets are near: 13 for "A", 20 for "B" and 27
    // for the default. Adding code before them that pushes an offset past 255 would need the high
    // bytes too.
    a.code[fields + 1] = static_cast<std::uint8_t>(none - at);
    a.code[fields + 7] = static_cast<std::uint8_t>(hitA - at);
    a.code[fields + 11] = static_cast<std::uint8_t>(hitB - at);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(text(r), "B");
}

TEST_F(Interp, ReservedOpcodesFailWithThirtyTwo)
{
    for (JsOp o : {JsOp_reserved113, JsOp_reserved123, JsOp_placeholderJump, JsOp_reserved187}) {
        Asm a;
        a.op(o);
        // Opcodes with a length of 3 get their two operand bytes, so that the instruction is
        // complete.
        if (OpcodeSpecTable[o].length == 3)
            a.code.insert(a.code.end(), {0, 0});
        // Without this, the 32 reported for one opcode would satisfy the check for the next.
        reports.clear();
        JsValue r = 0;
        EXPECT_FALSE(run(a, &r)) << OpcodeSpecTable[o].name;
        EXPECT_TRUE(reported(32)) << OpcodeSpecTable[o].name;
    }
    // A prefix before an opcode outside its list only advances.
    Asm a;
    // getArgument gets no operand bytes here, because execution goes on right behind it. If it ran
    // as an instruction, it would take the pushOne and popToResult as its operand and the result 1
    // would be lost.
    a.code.insert(a.code.end(), {JsOp_atomIndex24Prefix, 0, 0, 0, JsOp_getArgument});
    a.op(JsOp_pushOne).op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(r, JsValue_fromInt(1));
    // With a listed opcode the prefix's index is used.
    Asm b;
    // The index is asked for by hand, since the prefix carries it and the pushStringConstant after
    // it has no immediate of its own.
    unsigned ix = b.index(name("far"));
    b.code.insert(b.code.end(), {JsOp_atomIndex24Prefix, 0, 0, static_cast<std::uint8_t>(ix),
                                 JsOp_pushStringConstant});
    b.op(JsOp_popToResult);
    ASSERT_TRUE(run(b, &r));
    EXPECT_EQ(text(r), "far");
}

// ---------------------------------------------------------------------------
// Exceptions and finally subroutines

TEST_F(Interp, ThrowCaughtByATryNote)
{
    // try { throw 7 } catch (e) { result = e + 1 }
    Asm a;
    std::size_t tryStart = a.here();
    // The jump is the normal way out of a try block, around the handler. The throw before it means
    // it is not reached here.
    a.op(JsOp_tryBlockMarker).u16(JsOp_pushInteger16, 7).op(JsOp_throwValue).jump(JsOp_jump, "end");
    std::size_t tryEnd = a.here();
    std::size_t catchStart = a.here();
    // The handler first cuts the operand stack to depth 0, because the throw may have left values
    // on it, then pushes the exception: 7 + 1 gives 8.
    a.u16(JsOp_resetStack, 0).op(JsOp_pushException).op(JsOp_pushOne).op(JsOp_addValues).op(JsOp_popToResult);
    a.label("end");
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r, {{static_cast<std::int32_t>(tryStart), static_cast<std::int32_t>(tryEnd - tryStart),
                             static_cast<std::int32_t>(catchStart)}}));
    EXPECT_EQ(r, JsValue_fromInt(8));
    // Catching the exception also ends its pending state, otherwise the finished script would
    // still count as throwing.
    EXPECT_FALSE(cx->throwing);
}

TEST_F(Interp, FinallyRunsAndRethrowsAsUncaught)
{
    // try { throw 42 } finally { log = "ran" } -> the exception resumes and
    // is reported uncaught (147), then cleared.
    Asm a;
    JsAtom* log = name("log");
    std::size_t tryStart = a.here();
    a.op(JsOp_tryBlockMarker).u16(JsOp_pushInteger16, 42).op(JsOp_throwValue);
    a.jump(JsOp_callFinally, "finally").jump(JsOp_jump, "end");
    std::size_t tryEnd = a.here();
    // The handler lies outside the range of its own note, so the exception resumed by the finally
    // block does not land here again.
    std::size_t handler = a.here();
    // There is no pushException, so the handler does not take the exception. returnFromFinally
    // resumes it, and the jump to "end" is not reached on this path.
    a.u16(JsOp_resetStack, 0).jump(JsOp_callFinally, "finally").jump(JsOp_jump, "end");
    a.label("finally").op(JsOp_finallyBlockMarker);
    // Writes to a global variable, so there is proof that the block ran even though the script
    // fails and has no useful completion value.
    a.atom(JsOp_findNameScope, log).atom(JsOp_pushStringConstant, name("ran")).atom(JsOp_assignName, log);
    a.op(JsOp_popValue).op(JsOp_returnFromFinally);
    a.label("end");
    JsValue r = 0;
    EXPECT_FALSE(run(a, &r, {{static_cast<std::int32_t>(tryStart), static_cast<std::int32_t>(tryEnd - tryStart),
                              static_cast<std::int32_t>(handler)}}));
    EXPECT_EQ(text(global_("log")), "ran");
    EXPECT_TRUE(reported(147));
    EXPECT_FALSE(cx->throwing);

    // Without an exception the finally block returns to after its call.
    Asm b;
    // The finally block stores 9 and returns behind the callFinally, where 3 replaces it. A result
    // of 9 would mean the block ran last or did not return. The jump keeps the code from running
    // into the block without a call.
    b.jump(JsOp_callFinally, "finally").u16(JsOp_pushInteger16, 3).op(JsOp_popToResult).jump(JsOp_jump, "end");
    b.label("finally").u16(JsOp_pushInteger16, 9).op(JsOp_popToResult).op(JsOp_returnFromFinally);
    b.label("end");
    ASSERT_TRUE(run(b, &r));
    EXPECT_EQ(r, JsValue_fromInt(3));
}

// ---------------------------------------------------------------------------
// Calls

TEST_F(Interp, InlineCallsReturnValuesAndNestUpToTheLimit)
{
    // function depth(n) { return n <= 0 ? 0 : depth(n - 1) + 1 }
    Asm body;
    JsAtom* depth = name("depth");
    // The two inserted bytes are the argument number 0, the same encoding that u16() produces
    // further down.
    body.op(JsOp_getArgument).code.insert(body.code.end(), {0, 0});
    body.op(JsOp_pushZero).op(JsOp_lessOrEqual).jump(JsOp_jumpIfFalse, "recurse");
    body.op(JsOp_pushZero).op(JsOp_returnTopValue);
    // A call expects the callee, then a null in the place of this, then the arguments.
    // callFunction carries the number of arguments, 1 here.
    body.label("recurse").atom(JsOp_getName, depth).op(JsOp_pushNull);
    body.u16(JsOp_getArgument, 0).op(JsOp_pushOne).op(JsOp_subtractValues);
    body.u16(JsOp_callFunction, 1).op(JsOp_pushOne).op(JsOp_addValues).op(JsOp_returnTopValue);
    JsObject* f = function(body, "depth", 1);
    JsValue fv = JsValue_fromObject(f);
    // The body looks itself up by name on each level, so the function must be a property of the
    // global object before the first call.
    ASSERT_TRUE(global->map->ops->writeProperty(cx, global, JsId_fromAtom(depth), &fv));

    auto call = [&](unsigned n, JsValue* r) {
        Asm a;
        a.atom(JsOp_getName, depth).op(JsOp_pushNull);
        a.atom(JsOp_pushNumberConstant, number(n)).u16(JsOp_callFunction, 1).op(JsOp_popToResult);
        return run(a, r);
    };
    JsValue r = 0;
    // Eleven frames run, for n from 10 down to 0. The last returns 0 and each of the ten above it
    // adds 1.
    ASSERT_TRUE(call(10, &r));
    EXPECT_EQ(r, JsValue_fromInt(10));
    // depth(999) runs 1000 inline frames; depth(1000) would need 1001.
    ASSERT_TRUE(call(999, &r));
    EXPECT_EQ(r, JsValue_fromInt(999));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(call(1000, &r));
    EXPECT_TRUE(reported(26));
    // The failure happens with 1000 frames open; all of them must be gone from the context and the
    // nesting count back at 0.
    EXPECT_EQ(cx->frame, nullptr);
    EXPECT_EQ(cx->interpLevel, 0u);
}

TEST_F(Interp, ExceptionInAnInlineFrameIsCaughtByTheCaller)
{
    // function boom() { throw "x" } try { boom() } catch (e) { result = e }
    Asm body;
    // The function has no try note of its own, so the search for a handler must leave its frame
    // and go on in the caller's.
    body.atom(JsOp_pushStringConstant, name("x")).op(JsOp_throwValue);
    JsObject* boom = function(body, "boom", 0);
    Asm a;
    std::size_t tryStart = a.here();
    // The function is pushed as a constant, so it needs no global name. The note covers the call,
    // and the call's position in the caller decides that its handler applies.
    a.atom(JsOp_pushObjectConstant, object(boom)).op(JsOp_pushNull).u16(JsOp_callFunction, 0).op(JsOp_popValue);
    a.jump(JsOp_jump, "end");
    std::size_t tryEnd = a.here();
    std::size_t handler = a.here();
    // resetStack drops what the interrupted call left on the caller's operand stack before the
    // exception is pushed.
    a.u16(JsOp_resetStack, 0).op(JsOp_pushException).op(JsOp_popToResult);
    a.label("end");
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r, {{static_cast<std::int32_t>(tryStart), static_cast<std::int32_t>(tryEnd - tryStart),
                             static_cast<std::int32_t>(handler)}}));
    EXPECT_EQ(text(r), "x");
}

namespace {

// What valueOf, called by a conversion inside an instruction, saw of the
// scripted frame below it.
struct CallerExtent {
    // Shows that the probe ran at all. The flag below starts true and would pass untouched if no
    // conversion called valueOf.
    int calls = 0;
    bool spInsideItsOperandStack = true;
};
thread_local CallerExtent* t_extent = nullptr;

bool probingValueOf(JsContext* cx, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    // The top frame is the one of this native; the scripted frame under inspection is the one
    // below it.
    JsFrame* caller = cx->frame != nullptr ? cx->frame->down : nullptr;
    // There is no null check, so t_extent has to be set before any script converts o.
    ++t_extent->calls;
    // Both ends are allowed: sp equal to stackBase is an empty operand stack, and stackBase plus
    // depth a full one.
    if (caller == nullptr || caller->script == nullptr || caller->stackBase == nullptr ||
        caller->sp < caller->stackBase || caller->sp > caller->stackBase + caller->script->depth)
        t_extent->spInsideItsOperandStack = false;
    // The collector marks the caller's operand stack up to its sp.
    Js_gc(cx);
    *rval = JsValue_fromInt(4);
    return true;
}

}  // namespace

TEST_F(Interp, ConversionCallsLeaveTheCallingFrameItsOwnStack)
{
    // o.valueOf is a native run by the conversion of each operator below,
    // on a stack segment: the scripted frame's sp must stay on its own
    // operand stack, which is all of the frame the collector scans.
    JsObject* o = JsObject_create(cx, nullptr, nullptr, global);
    ASSERT_NE(o, nullptr);
    JsValue ov = JsValue_fromObject(o);
    // Stored on the global object so that scripts find it by name and the collection inside
    // valueOf still reaches it.
    ASSERT_TRUE(global->map->ops->writeProperty(cx, global, JsId_fromAtom(name("o")), &ov));
    ASSERT_NE(Js_defineFunction(cx, o, u"valueOf", probingValueOf, 0, 0), nullptr);
    struct Case {
        const char* what;
        std::function<void(Interp*, Asm&)> emit;
        double expected;
    };
    // Each operator converts o to 4 in its own way, and o * o does so for both operands. num()
    // accepts only numbers, so the comparison's true passes through two negations and + 0 to
    // become 1.
    const Case cases[] = {
        {"+o", [](Interp* t, Asm& a) { a.atom(JsOp_getName, t->name("o")).op(JsOp_toNumber); }, 4},
        {"1 + o",
         [](Interp* t, Asm& a) { a.op(JsOp_pushOne).atom(JsOp_getName, t->name("o")).op(JsOp_addValues); }, 5},
        {"o * o",
         [](Interp* t, Asm& a) {
             a.atom(JsOp_getName, t->name("o")).atom(JsOp_getName, t->name("o")).op(JsOp_multiplyValues);
         },
         16},
        {"o < 5",
         [](Interp* t, Asm& a) {
             a.atom(JsOp_getName, t->name("o")).u16(JsOp_pushInteger16, 5).op(JsOp_lessThan);
             a.op(JsOp_logicalNot).op(JsOp_logicalNot).op(JsOp_pushZero).op(JsOp_addValues);
         },
         1},
    };
    for (const Case& c : cases) {
        CallerExtent extent;
        t_extent = &extent;
        Asm a;
        c.emit(this, a);
        a.op(JsOp_popToResult);
        JsValue r = 0;
        ASSERT_TRUE(run(a, &r)) << c.what;
        // extent is local to this round of the loop, so the pointer must not outlive it.
        t_extent = nullptr;
        EXPECT_GT(extent.calls, 0) << c.what;
        EXPECT_TRUE(extent.spInsideItsOperandStack) << c.what;
        EXPECT_EQ(num(r), c.expected) << c.what;
    }
}

TEST_F(Interp, CallAsReferenceOfAScriptedFunctionIsError129)
{
    Asm body;
    body.op(JsOp_pushOne).op(JsOp_returnTopValue);
    JsObject* f = function(body, "f", 0);
    Asm a;
    // callAsReference is the call used as the target of an assignment, as in f() = 1. A scripted
    // function can return only a value, so the call fails and the setElement after it is not
    // reached.
    a.atom(JsOp_pushObjectConstant, object(f)).op(JsOp_pushNull).u16(JsOp_callAsReference, 0);
    a.op(JsOp_pushOne).op(JsOp_setElement).op(JsOp_popToResult);
    JsValue r = 0;
    EXPECT_FALSE(run(a, &r));
    EXPECT_TRUE(reported(129));
}

TEST_F(Interp, ConstructionKeepsObjectResultsAndRefusesPrimitivesOfHosts)
{
    // function P() { this.v = 3; return 5 } new P().v is 3
    Asm body;
    // The constructor marks the new object through this, so reading v afterwards shows which
    // object the expression gave.
    body.op(JsOp_pushThis).u16(JsOp_pushInteger16, 3).atom(JsOp_setProperty, name("v")).op(JsOp_popValue);
    body.u16(JsOp_pushInteger16, 5).op(JsOp_returnTopValue);
    JsObject* p = function(body, "P", 0);
    Asm a;
    // Construction uses the same stack layout as a call: callee, null, then arguments, here none.
    // The 5 that P returns is a primitive, so the new object with v equal to 3 is kept.
    a.atom(JsOp_pushObjectConstant, object(p)).op(JsOp_pushNull).u16(JsOp_constructObject, 0);
    a.atom(JsOp_getProperty, name("v")).op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(r, JsValue_fromInt(3));

    // A constructor that falls off its end gives the new object too.
    Asm qbody;
    // No return instruction follows, so the frame ends because the code does.
    qbody.op(JsOp_pushThis).u16(JsOp_pushInteger16, 4).atom(JsOp_setProperty, name("v")).op(JsOp_popValue);
    JsObject* q = function(qbody, "Q", 0);
    Asm qa;
    qa.atom(JsOp_pushObjectConstant, object(q)).op(JsOp_pushNull).u16(JsOp_constructObject, 0);
    qa.atom(JsOp_getProperty, name("v")).op(JsOp_popToResult);
    ASSERT_TRUE(run(qa, &r));
    EXPECT_EQ(r, JsValue_fromInt(4));

    // A host object whose construct operation gives 5: error 28 at the
    // default version, the new object at version 1.2.
    static JsObjectOps hostOps;
    // Starts from the native operations of the current context and replaces construct alone, so
    // the host object behaves like an ordinary one otherwise. The copy is renewed on each run of
    // the test.
    hostOps = *JsObject_getNativeOps(cx);
    hostOps.construct = constructFive;
    static JsClass hostClass = plainClass(u"Host");
    hostClass.getObjectOps = [](JsContext*, const JsClass*) -> const JsObjectOps* { return &hostOps; };
    JsObject* host = JsObject_create(cx, &hostClass, nullptr, global);
    ASSERT_NE(host, nullptr);
    JsValue hv = JsValue_fromObject(host);
    ASSERT_TRUE(global->map->ops->writeProperty(cx, global, JsId_fromAtom(name("host")), &hv));
    Asm b;
    b.atom(JsOp_getName, name("host")).op(JsOp_pushNull).u16(JsOp_constructObject, 0).op(JsOp_popToResult);
    // A scripted constructor may return a primitive, but the construct operation of a host may not
    // at this version.
    EXPECT_FALSE(run(b, &r));
    EXPECT_TRUE(reported(28));
    Js_setVersion(cx, 120);
    Asm c;
    c.atom(JsOp_getName, name("host")).op(JsOp_pushNull).u16(JsOp_constructObject, 0).op(JsOp_popToResult);
    JsScript* s = build(c);
    scripts.push_back(s);
    ASSERT_TRUE(Js_executeScript(cx, global, s, &r));
    // The 5 from constructFive would fail the object test; null is ruled out separately.
    EXPECT_TRUE(JsValue_isObject(r) && r != JsValue_null);
}

// ---------------------------------------------------------------------------
// For-in, sharp variables, With

TEST_F(Interp, ForInSkipsAKeyDeletedBeforeItIsReached)
{
    // o = {a, b, c}; keys = ""; for (k in o) { delete o.c; keys += k }
    JsObject* o = JsObject_create(cx, nullptr, nullptr, global);
    ASSERT_NE(o, nullptr);
    // The keys are created in the order a, b, c, and the expected "ab" relies on the loop visiting
    // them that way.
    for (const char* n : {"a", "b", "c"}) {
        JsValue v = JsValue_fromInt(1);
        ASSERT_TRUE(o->map->ops->writeProperty(cx, o, JsId_fromAtom(name(n)), &v));
    }
    JsValue ov = JsValue_fromObject(o);
    ASSERT_TRUE(global->map->ops->writeProperty(cx, global, JsId_fromAtom(name("o")), &ov));
    Asm a;
    JsAtom* keys = name("keys");
    JsAtom* k = name("k");
    a.atom(JsOp_findNameScope, keys).atom(JsOp_pushStringConstant, rt->emptyAtom).atom(JsOp_assignName, keys);
    a.op(JsOp_popValue);
    // The loop keeps two values on the operand stack: a slot that starts undefined for its
    // iteration state, and the object above it. They must stay there until popTwo at "done".
    a.op(JsOp_pushUndefined).atom(JsOp_getName, name("o")).op(JsOp_convertToObject);
    // Assigns the next key to k and pushes whether there was one, so the false at the end leaves
    // the loop.
    a.label("step").atom(JsOp_nextKeyToName, k).jump(JsOp_jumpIfFalse, "done");
    // First round: c is deleted and keys becomes "a". Second round: the delete finds nothing, its
    // result is dropped, and keys becomes "ab". c was present when the loop began but is not
    // visited.
    a.atom(JsOp_getName, name("o")).atom(JsOp_deleteProperty, name("c")).op(JsOp_popValue);
    a.atom(JsOp_findNameScope, keys).atom(JsOp_getName, keys).atom(JsOp_getName, k).op(JsOp_addValues);
    a.atom(JsOp_assignName, keys).op(JsOp_popValue).jump(JsOp_jump, "step");
    a.label("done").op(JsOp_popTwo).atom(JsOp_getName, keys).op(JsOp_popToResult);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(text(r), "ab");

    // Over null the body runs zero times.
    Asm b;
    // convertToObject lets null through here, and the first step then pushes false at once.
    b.op(JsOp_pushUndefined).op(JsOp_pushNull).op(JsOp_convertToObject);
    // The step's answer is stored as the result before popTwo removes the two loop values beneath
    // it.
    b.atom(JsOp_nextKeyToName, k).op(JsOp_popToResult).op(JsOp_popTwo);
    ASSERT_TRUE(run(b, &r));
    EXPECT_EQ(r, JsValue_false);
}

TEST_F(Interp, SharpVariableUsedBeforeItsDefinition)
{
    Asm a;
    // Asks for sharp variable 2 in a script that has defined none, which is error 30.
    a.u16(JsOp_pushSharpObject, 2).op(JsOp_popToResult);
    JsValue r = 0;
    EXPECT_FALSE(run(a, &r));
    EXPECT_TRUE(reported(30));
}

TEST_F(Interp, WithScopeFindsNamesOnItsObjectAndResetStackLeavesIt)
{
    JsObject* o = JsObject_create(cx, nullptr, nullptr, global);
    ASSERT_NE(o, nullptr);
    JsValue v = JsValue_fromInt(11);
    ASSERT_TRUE(o->map->ops->writeProperty(cx, o, JsId_fromAtom(name("w")), &v));
    Asm a;
    // w exists on o and not on the global object, so the 11 can come only from the With scope.
    a.atom(JsOp_pushObjectConstant, object(o)).op(JsOp_pushWithScope);
    a.atom(JsOp_getName, name("w")).op(JsOp_popToResult).op(JsOp_popWithScope);
    JsValue r = 0;
    ASSERT_TRUE(run(a, &r));
    EXPECT_EQ(r, JsValue_fromInt(11));

    // with (null) fails with 39.
    Asm b;
    // Null cannot become a scope object, so the run fails on entering and never gets to
    // popWithScope.
    b.op(JsOp_pushNull).op(JsOp_pushWithScope).op(JsOp_popWithScope);
    EXPECT_FALSE(run(b, &r));
    EXPECT_TRUE(reported(39));
}

// ---------------------------------------------------------------------------
// Allocation failures

TEST_F(Interp, RunsUnderFailingAllocationsFailCleanly)
{
    // o = {a: 1, b: 2}; keys = ""; for (k in o) keys = join(keys, k); keys
    // with join a scripted function called inline.
    Asm body;
    // Adds argument 0 and argument 1 in that order, so each key is appended behind the text
    // collected so far.
    body.u16(JsOp_getArgument, 0).u16(JsOp_getArgument, 1).op(JsOp_addValues).op(JsOp_returnTopValue);
    JsObject* join = function(body, "join", 2);
    JsValue jv = JsValue_fromObject(join);
    ASSERT_TRUE(global->map->ops->writeProperty(cx, global, JsId_fromAtom(name("join")), &jv));
    Asm a;
    JsAtom* o = name("o");
    JsAtom* keys = name("keys");
    JsAtom* k = name("k");
    // Builds the object literal by way of the constructor Object, so this run also allocates an
    // object and its properties, besides strings, iteration state and frames.
    a.atom(JsOp_findNameScope, o).atom(JsOp_getName, name("Object")).op(JsOp_pushNull).op(JsOp_beginInitialiser);
    a.op(JsOp_pushOne).atom(JsOp_initialiseProperty, name("a"));
    a.u16(JsOp_pushInteger16, 2).atom(JsOp_initialiseProperty, name("b")).op(JsOp_endInitialiser);
    a.atom(JsOp_assignName, o).op(JsOp_popValue);
    // Both o and keys are assigned anew at the start, so whatever an earlier failed run left in
    // them cannot reach the next result.
    a.atom(JsOp_findNameScope, keys).atom(JsOp_pushStringConstant, rt->emptyAtom).atom(JsOp_assignName, keys);
    a.op(JsOp_popValue).op(JsOp_pushUndefined).atom(JsOp_getName, o).op(JsOp_convertToObject);
    a.label("step").atom(JsOp_nextKeyToName, k).jump(JsOp_jumpIfFalse, "done");
    // The scope for the later assignment goes below the callee, the null and the two arguments;
    // the call replaces those with its result, and assignName finds scope and value in place.
    a.atom(JsOp_findNameScope, keys).atom(JsOp_getName, name("join")).op(JsOp_pushNull);
    a.atom(JsOp_getName, keys).atom(JsOp_getName, k).u16(JsOp_callFunction, 2);
    a.atom(JsOp_assignName, keys).op(JsOp_popValue).jump(JsOp_jump, "step");
    a.label("done").op(JsOp_popTwo).atom(JsOp_getName, keys).op(JsOp_popToResult);
    // Built once before the loop, so the failing allocations fall into the execution and not into
    // the assembly.
    JsScript* s = build(a);
    scripts.push_back(s);
    // Returns 0 for the right result, 1 for a run that reported failure, and 2 for a run that
    // claimed success with a wrong text.
    auto op = [&]() -> ErrorNumber {
        reports.clear();
        JsValue r = JsValue_void;
        if (!Js_executeScript(cx, global, s, &r))
            return 1;
        return text(r) == "ab" ? 0 : 2;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        // A 2 would mean that an allocation failure was swallowed and the script went on with
        // damaged data.
        EXPECT_NE(step.error, 2) << "run " << step.n;
        // After each step no frame, stack segment, nesting level or pending exception may remain,
        // since the next run starts on the same context.
        EXPECT_EQ(cx->frame, nullptr);
        EXPECT_EQ(cx->stackSegments, nullptr);
        EXPECT_EQ(cx->interpLevel, 0u);
        EXPECT_FALSE(cx->throwing);
    });
    // With no failed run at all, the checks above would have proved nothing.
    EXPECT_GT(failed, 0);
}

}  // namespace
