// Frames and calls through the C++ interface: the opcode table and the
// instruction walker, hand-built scripts (lines and disassembly), invocation
// of natives on real frames, this objects, execute's dormant chain, the
// property cache switches, strict equality, default values, enumeration,
// construction, and Arguments and Call objects on frames built by hand.
#include "engine_fixture.h"
#include "script/engine/atom.h"
#include "script/engine/bytecode.h"
#include "script/engine/class_api.h"
#include "script/engine/debug.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "script/engine/script.h"
#include "tests/support/alloc_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using enginetest::EngineFixture;
using enginetest::ScriptEngineFixture;

// ---------------------------------------------------------------------------
// The opcode table

TEST(OpcodeTable, LengthsMatchTheImmediateKinds)
{
    // Bytes after the opcode for each immediate kind; -1 for the switches.
    constexpr int kLength[] = {1, 3, 3, 3, -1, -1, 3, 3, 5, 5, -1, -1, 4, 5};
    for (unsigned op = 0; op < JsOp_count; ++op) {
        const JsOpcodeSpec& row = OpcodeSpecTable[op];
        unsigned kind = JsOp_kind(row.format);
        // The assertion has to be fatal because kind indexes kLength just below: the array has
        // fourteen entries, 0 to 13, and a larger kind would read past its end.
        ASSERT_LT(kind, 14u) << row.name;
        EXPECT_EQ(row.length, kLength[kind]) << row.name;
        // Only calls and constructions take their stack count from N.
        if (row.uses < 0) {
            // A negative uses means the operand count lies in the instruction itself, so such a
            // row needs a 16-bit immediate to read it from. The call in WalkerLengths shows the
            // sum: an immediate of 3 gives 5 values.
            EXPECT_EQ(kind, JsOpKind_u16) << row.name;
        }
        EXPECT_NE(row.name, nullptr);
    }
    std::set<std::string> names;
    for (const JsOpcodeSpec& row : OpcodeSpecTable)
        names.insert(row.name);
    // The set drops duplicates, so two rows sharing a name would leave it smaller than the opcode
    // count.
    EXPECT_EQ(names.size(), JsOp_count);
}

TEST(OpcodeTable, FlagListsAreExact)
{
    // Each list names the opcode numbers that carry the flag, in ascending order. The order
    // matters: the test collects its matches by counting upwards and compares whole vectors, so a
    // number added out of order fails although the table is right.
    struct Flag {
        std::uint32_t bit;
        std::vector<unsigned> ops;
    } flags[] = {
        {JsOpFlag_assigning, {14, 54, 56, 85, 87, 108, 109, 122, 132, 155, 170, 171}},
        {JsOpFlag_delete, {36, 37, 38, 187}},
        {JsOpFlag_decrement, {44, 45, 46, 50, 51, 52, 97, 98, 101, 102, 157, 159}},
        {JsOpFlag_increment, {41, 42, 43, 47, 48, 49, 95, 96, 99, 100, 156, 158}},
        {JsOpFlag_postfix, {47, 48, 49, 50, 51, 52, 99, 100, 101, 102, 158, 159}},
        {JsOpFlag_import, {78, 79}},
        {JsOpFlag_forIn, {10, 11, 104, 105, 106}},
        {JsOpFlag_detecting, {7, 18, 19, 32, 54, 56, 68, 69, 70, 71, 72, 73, 87, 91, 92, 109, 140, 142, 143, 147, 148,
                              155, 171}},
        {JsOpFlag_placeholder, {149, 150}},
        {JsOpFlag_leftAssoc, {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 55, 111, 112}},
        {JsOpFlag_declaring, {125, 126, 127, 138}},
        {JsOpFlag_bit17, {162, 163, 164, 165, 166, 170, 171, 172}},
    };
    for (const Flag& flag : flags) {
        std::vector<unsigned> found;
        for (unsigned op = 0; op < JsOp_count; ++op) {
            if ((OpcodeSpecTable[op].format & flag.bit) != 0)
                found.push_back(op);
        }
        // Comparing the complete lists catches both directions, an opcode that lost its flag and
        // one that gained it by mistake. The failure message prints the flag in hex, since the
        // table entries have no names.
        EXPECT_EQ(found, flag.ops) << "flag " << std::hex << flag.bit;
    }
}

TEST(OpcodeTable, ShortAndWideFormsPair)
{
    const std::pair<JsOp, JsOp> pairs[] = {
        {JsOp_jump, JsOp_jumpWide},           {JsOp_jumpIfFalse, JsOp_jumpIfFalseWide},
        {JsOp_jumpIfTrue, JsOp_jumpIfTrueWide}, {JsOp_orJump, JsOp_orJumpWide},
        {JsOp_andJump, JsOp_andJumpWide},     {JsOp_callFinally, JsOp_callFinallyWide},
        {JsOp_caseJump, JsOp_caseJumpWide},   {JsOp_defaultJump, JsOp_defaultJumpWide},
        {JsOp_jumpByTable, JsOp_jumpByTableWide}, {JsOp_jumpByLookup, JsOp_jumpByLookupWide},
    };
    for (auto [shortOp, wideOp] : pairs) {
        const JsOpcodeSpec& s = OpcodeSpecTable[shortOp];
        const JsOpcodeSpec& w = OpcodeSpecTable[wideOp];
        EXPECT_EQ(s.uses, w.uses) << s.name;
        EXPECT_EQ(s.defs, w.defs) << s.name;
        // Same mode and flags; the wide kind is the short one's 32-bit twin.
        EXPECT_EQ(s.format & ~JsOpKind_mask, w.format & ~JsOpKind_mask) << s.name;
        unsigned sk = JsOp_kind(s.format);
        unsigned wk = JsOp_kind(w.format);
        // The switch kinds sit at 4 and 5 in the length list of the first test and their wide
        // twins at 10 and 11, hence the step of six. The plain 16-bit jump does not follow that
        // step and is matched by name.
        EXPECT_EQ(wk, sk == JsOpKind_jump16 ? JsOpKind_jump32 : sk + 6) << s.name;
    }
    // The reserved rows carry their number in their name.
    for (unsigned op : {113u, 123u, 124u, 161u, 170u, 187u})
        EXPECT_EQ(std::string(OpcodeSpecTable[op].name), "reserved" + std::to_string(op));
}

TEST(OpcodeTable, WalkerLengths)
{
    // A length of 0 means the walker refused the bytes. Immediates are stored high byte first. The
    // sums behind the switch cases: a short table is 1 + 2 + 2 + 2 bytes and 2 for each case, so
    // low 2 to high 4 gives 13; a short lookup is 1 + 2 + 2 and 4 for each pair, so two pairs give
    // 13. The wide forms have 4-byte jump offsets but keep 2-byte counts and bounds: 1 + 4 + 2 + 2
    // + 4 and 1 + 4 + 2 + 6, both 13.
    struct Case {
        std::vector<std::uint8_t> code;
        std::size_t length;
    } cases[] = {
        {{JsOp_pushZero}, 1},
        {{JsOp_getName, 0, 1}, 3},
        {{JsOp_getName, 0}, 0},  // truncated
        // Table switch: default, low 2, high 4: three 16-bit cases.
        {{JsOp_jumpByTable, 0, 9, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0}, 13},
        {{JsOp_jumpByTable, 0, 9, 0, 4, 0, 2}, 0},  // high below low
        {{JsOp_jumpByTableWide, 0, 0, 0, 9, 0, 1, 0, 1, 0, 0, 0, 0}, 13},
        // Lookup switch with zero and with two pairs.
        {{JsOp_jumpByLookup, 0, 5, 0, 0}, 5},
        {{JsOp_jumpByLookup, 0, 5, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 13},
        {{JsOp_jumpByLookupWide, 0, 0, 0, 7, 0, 1, 0, 0, 0, 0, 0, 0}, 13},
        // The 24-bit prefix: five bytes, seven before storeLocalFunction.
        {{JsOp_atomIndex24Prefix, 1, 0, 0, JsOp_getArgument}, 5},
        {{JsOp_atomIndex24Prefix, 1, 0, 0, JsOp_storeLocalFunction, 0, 3}, 7},
        {{JsOp_atomIndex24Prefix, 1, 0, 0, JsOp_storeLocalFunction, 0}, 0},
    };
    for (const Case& c : cases) {
        // The second pointer is the end of the available bytes. That bound is what lets the walker
        // answer 0 for the truncated cases instead of reading the operands that are not there.
        EXPECT_EQ(JsBytecode_instructionLength(c.code.data(), c.code.data() + c.code.size()), c.length)
            << OpcodeSpecTable[c.code[0]].name << " of " << c.code.size() << " bytes";
    }
    std::uint8_t call[] = {JsOp_callFunction, 0, 3};
    // Three arguments plus the callee and the this value below them make 5, the same layout that
    // natives see as argv[-2] and argv[-1].
    EXPECT_EQ(JsBytecode_stackUses(call), 5);
}

// ---------------------------------------------------------------------------
// Fixture: a runtime, a context and a global object with the standard
// classes.

struct Seen {
    // Holds the this object as the native received it, which can differ from the one the caller
    // passed: a Call object, for instance, is replaced by the outermost object.
    JsObject* self = nullptr;
    // The count the caller passed. It does not include padding, so argv below usually holds more
    // values than argc + 2 when the function declares further arguments or extra slots.
    unsigned argc = 0;
    std::vector<JsValue> argv;    // argv[-2] .. argv[argc + padding)
    // Has to be saved at entry because the native overwrites the slot with 7. The constructing
    // test uses it to see that the slot starts out holding the new object.
    JsValue rvalAtEntry = 0;
    // The native's frame and the frame below it, read during the call: the
    // frames are gone once it returns.
    bool hadFrame = false;
    std::uintptr_t frameFlags = 0;
    bool hadDown = false;
    std::uintptr_t downFlags = 0;
    int calls = 0;
};
// A native has no parameter for test data, so the natives and the reporter reach the running test
// through these thread-local pointers. Frames::SetUp aims this one at a member of the fixture.
// recordingNative dereferences it without a check, so it may run only between that SetUp and the
// matching TearDown.
thread_local Seen* t_seen = nullptr;
thread_local std::vector<unsigned>* t_reports = nullptr;
// Null switches the recording off. A test that aims it at a local vector must set it back to null
// before the vector goes out of scope.
thread_local std::vector<std::pair<std::string, unsigned>>* t_reportPlaces = nullptr;
// At each report: the current frame, the head of the dormant chain and the
// frame below that head (read then: the frames are gone afterwards).
struct FramesAtReport {
    // The three pointers are meant for comparing addresses after the call. They must not be
    // followed then, because the engine's own frames no longer exist.
    JsFrame* current;
    JsFrame* dormant;
    JsFrame* dormantDown;
};
thread_local std::vector<FramesAtReport>* t_framesAtReport = nullptr;

// Installed as the error reporter by Frames::SetUp. Each of the three sinks works on its own and
// is skipped when null, so a test turns on just what it wants to see. The message text is ignored;
// tests identify an error by its number.
void recordReport(JsContext* cx, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
    // A report without a file name is stored as an empty string, since building a std::string from
    // a null pointer is undefined.
    if (t_reportPlaces != nullptr)
        t_reportPlaces->push_back({report->fileName != nullptr ? report->fileName : "", report->line});
    if (t_framesAtReport != nullptr)
        t_framesAtReport->push_back(
            {cx->frame, cx->dormantFrames, cx->dormantFrames != nullptr ? cx->dormantFrames->down : nullptr});
}

// Records its call; returns the number 7.
bool recordingNative(JsContext* cx, JsObject* self, unsigned argc, JsValue* argv, JsValue* rval)
{
    Seen& seen = *t_seen;
    ++seen.calls;
    seen.self = self;
    seen.argc = argc;
    seen.rvalAtEntry = *rval;
    seen.hadFrame = cx->frame != nullptr;
    seen.frameFlags = cx->frame != nullptr ? cx->frame->flags : 0;
    seen.hadDown = cx->frame != nullptr && cx->frame->down != nullptr;
    seen.downFlags = seen.hadDown ? cx->frame->down->flags : 0;
    seen.argv.clear();
    JsFunction* fun = cx->frame != nullptr ? cx->frame->function : nullptr;
    // Works out how many slots may be read from argv. With a frame this is the larger of the
    // passed and declared counts plus the extra slots: one argument to a function with 3 declared
    // and 4 extra gives 3 + 4 = 7. Without a frame nothing tells of padding, so the passed
    // arguments are the limit.
    std::size_t padded = fun != nullptr ? std::max<std::size_t>(argc, fun->nargs) + fun->extra : argc;
    // The index is signed because it starts at -2, where the callee lies, followed by the this
    // value at -1. For the same reason padded is cast: compared as unsigned, -2 would be huge and
    // the loop would not run.
    for (std::ptrdiff_t i = -2; i < static_cast<std::ptrdiff_t>(padded); ++i)
        seen.argv.push_back(argv[i]);
    *rval = JsValue_fromInt(7);
    return true;
}

// Builds a class record whose hooks are the engine's stubs; fields not set here stay zero from the
// value initialisation. Objects refer to their class by address, and the tests compare that
// address, so the record a caller keeps must outlive the objects made with it. The name pointer is
// stored as given, which is fine for string literals.
JsClass plainClass(const char16_t* name, std::uint32_t flags = 0)
{
    JsClass cls{};
    cls.name = name;
    cls.flags = flags;
    cls.addProperty = cls.delProperty = cls.getProperty = cls.setProperty = Js_propertyStub;
    cls.enumerate = Js_enumerateStub;
    cls.resolve = Js_resolveStub;
    cls.convert = Js_convertStub;
    cls.finalize = Js_finalizeStub;
    return cls;
}

// A convert hook that reports success without writing a result. The default-value test uses it to
// reach the state where neither toString nor the class yields a primitive.
bool giveObject(JsContext*, JsObject*, JsType, JsValue*)
{
    return true;  // leaves the object: no primitive comes of it
}

// These records are namespace constants because objects of their classes can live until the
// runtime is ended in TearDown, after the locals of a test body are gone.
const JsClass kGlobalClass = plainClass(u"global");
const JsClass kThingClass = plainClass(u"Thing", JsClass_hasPrivate);
const JsClass kOtherClass = plainClass(u"Other");
const JsClass kStubbornClass = [] {
    JsClass cls = plainClass(u"Stubborn");
    cls.convert = giveObject;
    return cls;
}();

// Gives each test a running engine, a global object with the standard classes, and recorders for
// errors and native calls. The helpers build what the compiler and interpreter would normally
// supply: scripts from raw bytes and frames from plain vectors. Tests that put a local frame on
// the context must take it off again before they return.
class Frames : public ScriptEngineFixture {
protected:
    // Order matters here: the pool must have its final shape before the engine starts, because
    // useOneBlockChunks destroys the existing pool. The reporter is installed before the standard
    // classes are initialised, so that errors from that step are recorded too.
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (oneBlockChunks_)
            useOneBlockChunks();
        // The assertions inside startEngine return from startEngine alone. This wrapper turns such
        // a failure into a return from SetUp, so that the lines below do not run with a null
        // context.
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        t_seen = &seen;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
    }
    // The frame recorder goes first: it points at a local of the test body, which is already gone
    // if an assertion ended the test early. The engine is stopped while reports and seen are still
    // connected, so a report made during the shutdown has a live vector to go to. stopEngine
    // leaves a fresh pool, which the base TearDown then frees together with the tables.
    void TearDown() override
    {
        t_framesAtReport = nullptr;
        stopEngine();
        t_reports = nullptr;
        t_seen = nullptr;
        EngineFixture::TearDown();
    }
    JsAtom* atom(const char* name)
    {
        JsAtom* a = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        EXPECT_NE(a, nullptr);
        return a;
    }
    // Names made of digits become integer ids, so id("1") finds the same element as
    // JsId_fromInt(1). The arguments tests rely on this when they read get(args, "1").
    JsId id(const char* name) { return JsObject_checkStringIndex(JsId_fromAtom(atom(name))); }
    // A native function object defined on global under name.
    JsObject* native(const char* name, JsNative call, unsigned nargs, unsigned extra = 0, JsObject* parent = nullptr)
    {
        // The parent is global unless a test supplies its own, as the nested-function test does to
        // build a longer parent line. The extra slot count is no parameter of JsFunction_new, so
        // it is written to the function afterwards.
        JsFunction* fun = JsFunction_new(cx, nullptr, call, nargs, 0, parent != nullptr ? parent : global, atom(name));
        EXPECT_NE(fun, nullptr);
        fun->extra = static_cast<std::uint16_t>(extra);
        JsValue v = JsValue_fromObject(fun->object);
        EXPECT_TRUE(global->map->ops->writeProperty(cx, global, id(name), &v));
        return fun->object;
    }
    JsValue get(JsObject* o, const char* name)
    {
        // An arbitrary starting value that the tests do not expect from any property. If a read
        // reports success without storing a result, the comparison in the caller fails instead of
        // matching a leftover undefined or null.
        JsValue v = 12345;
        EXPECT_TRUE(o->map->ops->readProperty(cx, o, id(name), &v)) << name;
        return v;
    }
    // Narrows each 16-bit character to a char, which keeps the text intact for ASCII only. A value
    // of another type yields a marker text, so the caller's comparison fails without converting a
    // value that is no string.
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
    // A hand-built script: code, notes (terminator added) and atoms.
    JsScript* script(const std::vector<std::uint8_t>& code, const std::vector<std::uint8_t>& notes,
                     std::vector<JsAtom*> atoms = {}, unsigned line = 10)
    {
        // One byte more than the given notes is requested for the terminating zero written below.
        // Callers therefore pass their notes without it.
        JsScript* s = JsScript_new(cx, static_cast<std::uint32_t>(code.size()),
                                   static_cast<std::uint32_t>(notes.size() + 1), 0);
        EXPECT_NE(s, nullptr);
        std::memcpy(s->code, code.data(), code.size());
        if (!notes.empty())
            std::memcpy(JsScript_notes(s), notes.data(), notes.size());
        JsScript_notes(s)[notes.size()] = 0;
        s->lineNumber = line;
        if (!atoms.empty()) {
            // The script needs an array of its own, since the atoms parameter ends with this call.
            // The order is kept: an atom operand of 0 in the code means atoms[0].
            s->atomVector = static_cast<JsAtom**>(Js_alloc(cx, atoms.size() * sizeof(JsAtom*)));
            std::copy(atoms.begin(), atoms.end(), s->atomVector);
            s->atomCount = static_cast<std::uint32_t>(atoms.size());
        }
        // Remembered so that destroyScripts can destroy it. A test that hands the script to a
        // Script object must clear this list without destroying, or the script would have two
        // owners.
        scripts.push_back(s);
        return s;
    }
    void destroyScripts()
    {
        // Called by the tests themselves, since it needs a live context and TearDown does not do
        // it. Before calling it, a test has to detach whatever still refers to a script, such as a
        // function object that was given one.
        for (JsScript* s : scripts)
            JsScript_destroy(cx, s);
        scripts.clear();
    }
    // A frame of an interpreted function fun called with values.
    struct HandFrame {
        // frame.argv and frame.variables point into this vector. After buildFrame it must not be
        // resized, and the HandFrame must not be copied, or the copy's frame would still use the
        // slots of the original.
        std::vector<JsValue> slots;  // callee, this, arguments, variables
        JsFrame frame{};
    };
    // Lays the values out as a real call does. With one argument and two variables there are 5
    // slots: callee at 0, this at 1, the argument at 2, the variables at 3 and 4. The frame is not
    // linked to the context; the test sets cx->frame itself where it needs that.
    void buildFrame(HandFrame& hf, JsObject* callee, std::size_t argc, std::size_t nvars)
    {
        hf.slots.assign(2 + argc + nvars, JsValue_void);
        hf.slots[0] = JsValue_fromObject(callee);
        hf.slots[1] = JsValue_fromObject(global);
        // Argument i holds 100 + i, so a value read back tells which argument it came from: 102
        // can only be index 2.
        for (std::size_t i = 0; i < argc; ++i)
            hf.slots[2 + i] = JsValue_fromInt(static_cast<std::intptr_t>(100 + i));
        // Resetting the whole frame leaves its pointers null, among them the arguments object, the
        // Call object and the frame below. The lazy creation of the first two depends on starting
        // from null.
        hf.frame = {};
        hf.frame.function = JsFunction_ofObject(cx, callee);
        hf.frame.thisObject = global;
        hf.frame.argc = argc;
        // Starting two slots in keeps argv[-2] as the callee and argv[-1] as the this value.
        hf.frame.argv = hf.slots.data() + 2;
        hf.frame.variableCount = nvars;
        hf.frame.variables = hf.slots.data() + 2 + argc;
        hf.frame.returnValue = JsValue_void;
        hf.frame.scopeChain = global;
        hf.frame.sp = hf.frame.variables + nvars;
    }
    bool reported(unsigned number) const { return std::find(reports.begin(), reports.end(), number) != reports.end(); }

    // Read by SetUp, so a derived fixture has to set it before calling Frames::SetUp.
    bool oneBlockChunks_ = false;
    JsObject* global = nullptr;
    std::vector<unsigned> reports;
    std::vector<JsScript*> scripts;
    Seen seen;
};

}  // namespace

// ---------------------------------------------------------------------------
// Scripts: lines and disassembly

TEST_F(Frames, LinesFromNotesAndDeclaredFunctions)
{
    // Offsets: 0 pushZero, 1 popValue, 2 pushOne, 3 popValue, 4 getName 0,
    // 7 popValue, 8 declareFunction 1, 11 noOperation.
    std::vector<std::uint8_t> code = {JsOp_pushZero,  JsOp_popValue, JsOp_pushOne, JsOp_popValue,
                                      JsOp_getName,   0,             0,            JsOp_popValue,
                                      JsOp_declareFunction, 0,       1,            JsOp_noOperation};
    // newline at offset 2; setline 40 at offset 4 (delta 2); newline at
    // offset 11 through an xdelta of 7.
    std::vector<std::uint8_t> notes = {JsNote_newline << 3 | 2, JsNote_setline << 3 | 2, 40,
                                       0xC0 | 7, JsNote_newline << 3 | 0};
    JsObject* inner = native("inner", recordingNative, 0);
    JsFunction* innerFun = JsFunction_ofObject(cx, inner);
    JsScript* body = script({JsOp_noOperation}, {}, {}, 77);
    innerFun->interpreted = 1;
    innerFun->script = body;
    JsAtom* funAtom = JsAtom_atomizeObject(cx, inner, 0);
    ASSERT_NE(funAtom, nullptr);
    JsScript* s = script(code, notes, {atom("x"), funAtom});
    struct Case {
        std::size_t offset;
        unsigned line;
    } cases[] = {{0, 10}, {1, 10}, {2, 11}, {3, 11}, {4, 40}, {7, 40}, {8, 77}, {11, 41}};
    for (const Case& c : cases)
        EXPECT_EQ(JsScript_pcToLineNumber(cx, s, s->code + c.offset), c.line) << "offset " << c.offset;

    // Reports made while the script runs name its file and the line.
    s->fileName = JsScript_saveFileName(cx, "lines.js");
    JsFrame running{};
    running.script = s;
    running.pc = s->code + 4;
    JsFrame nativeAbove{};
    nativeAbove.down = &running;
    cx->frame = &nativeAbove;
    std::vector<std::pair<std::string, unsigned>> places;
    t_reportPlaces = &places;
    Js_reportErrorNumber(cx, JsContext_lookupErrorMessage, nullptr, 22, "x");
    t_reportPlaces = nullptr;
    // Both frames are locals of this test, so the context must let go of them before they end.
    cx->frame = nullptr;
    EXPECT_EQ(places, (std::vector<std::pair<std::string, unsigned>>{{"lines.js", 40}}));

    std::vector<std::string> lines;
    // The callback is a plain function pointer, so the lambda captures nothing and receives the
    // vector through the data argument.
    ASSERT_TRUE(JsBytecode_disassemble(cx, s, [](void* data, const char* line) {
        static_cast<std::vector<std::string>*>(data)->push_back(line);
    }, &lines));
    std::vector<std::string> expected = {
        "00000:  10  pushZero",         "00001:  10  popValue",       "00002:  11  pushOne",
        "00003:  11  popValue",         "00004:  40  getName \"x\"",  "00007:  40  popValue",
        "00008:  77  declareFunction #1", "00011:  41  noOperation",
    };
    EXPECT_EQ(lines, expected);
    // Unfinished code is said to be so, never read past its end.
    s->length = 6;
    lines.clear();
    // With a length of 6, the getName at offset 4 has one of its two operand bytes left. The lines
    // before it are still delivered, then comes the line naming the malformed instruction, and the
    // call returns false.
    EXPECT_FALSE(JsBytecode_disassemble(cx, s, [](void* data, const char* line) {
        static_cast<std::vector<std::string>*>(data)->push_back(line);
    }, &lines));
    EXPECT_EQ(lines.back(), "00004: malformed instruction (opcode 59)");
    // The function object stays on global after this, while its script is about to be destroyed.
    // It is turned back into the plain native it was, so that nothing follows a pointer to a
    // destroyed script later.
    innerFun->script = nullptr;
    innerFun->interpreted = 0;
    destroyScripts();
}

TEST_F(Frames, DisassemblyOfJumpsAndSwitches)
{
    // Jump offsets count from the first byte of their own instruction. The table switch at 3 has
    // default 3 + 20 = 23 and case 1 at 3 + 12 = 15; the lookup at 14 has default 14 + 9 = 23 and
    // "a" at 14 + 4 = 18. The operand 0xFFFF is read as signed -1, giving target -1, which is
    // printed even though it lies outside the code.
    std::vector<std::uint8_t> code = {
        JsOp_jumpIfFalse, 0xFF, 0xFF,                           // 0: back to -1? no: 0 - 1
        JsOp_jumpByTable, 0, 20, 0, 1, 0, 2, 0, 12, 0, 0,        // 3: default 23, case 1 -> 15
        JsOp_jumpByLookup, 0, 9, 0, 1, 0, 0, 0, 4,               // 14: default 23, "a" -> 18
        JsOp_pushInteger24, 1, 0, 0,                             // 23
        JsOp_atomIndex24Prefix, 0, 0, 0, JsOp_storeLocalFunction, 0, 2,  // 27
    };
    JsScript* s = script(code, {}, {atom("a")});
    std::vector<std::string> lines;
    ASSERT_TRUE(JsBytecode_disassemble(cx, s, [](void* data, const char* line) {
        static_cast<std::vector<std::string>*>(data)->push_back(line);
    }, &lines));
    // Two details of the output: case 2 of the table switch has offset 0 and is left out of the
    // list, and the 24-bit prefix shares a line with the instruction it extends. That line takes
    // its atom from the prefix's index 0 and the local number 2 from the last two bytes.
    std::vector<std::string> expected = {
        "00000:  10  jumpIfFalse -1",
        "00003:  10  jumpByTable default 23 low 1 high 2 1:15",
        "00014:  10  jumpByLookup default 23 pairs 1 \"a\":18",
        "00023:  10  pushInteger24 65536",
        "00027:  10  atomIndex24Prefix storeLocalFunction \"a\" 2",
    };
    EXPECT_EQ(lines, expected);
    destroyScripts();
}

TEST_F(Frames, FileNamesAreSharedAndSweptWithTheirScripts)
{
    const char* a = JsScript_saveFileName(cx, "page.js");
    const char* b = JsScript_saveFileName(cx, "page.js");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "page.js");
    JsScript* s = script({JsOp_noOperation}, {});
    s->fileName = a;
    // A Script object owns the script: it keeps the name through collections.
    JsObject* holder = JsObject_create(cx, JsScript_getClass(cx), nullptr, nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(Js_setPrivate(cx, holder, s));
    // The list is emptied without destroying anything, because holder now owns the script and its
    // collection disposes of it.
    scripts.clear();
    JsValue hv = JsValue_fromObject(holder);
    // Storing the holder on global keeps it reachable, so the first collection must leave both the
    // script and the file name alone.
    ASSERT_TRUE(global->map->ops->writeProperty(cx, global, id("keep"), &hv));
    Js_gc(cx);
    EXPECT_EQ(rt->scriptFileNames->entryCount, 1u);
    JsValue rval = JsValue_void;
    ASSERT_TRUE(global->map->ops->removeProperty(cx, global, id("keep"), &rval));
    // Removing the property is not enough: the newborn roots can still hold recently created
    // objects and would carry the holder through the next collection.
    Js_clearNewbornRoots(cx);
    rt->gcPoke = true;
    Js_gc(cx);  // the Script object and its script go
    rt->gcPoke = true;
    Js_gc(cx);  // the name is no longer marked: it goes
    EXPECT_EQ(rt->scriptFileNames->entryCount, 0u);
}

TEST_F(Frames, ScriptObjectsWithoutSource)
{
    JsObject* ctor = JsValue_toObject(get(global, "Script"));
    JsObject* empty = nullptr;
    // Called as a plain function without text: a new, empty Script object.
    JsValue rval = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), 0, nullptr, &rval));
    // Null passes JsValue_isObject as well, so it is excluded separately before the value is
    // turned into an object pointer.
    ASSERT_TRUE(JsValue_isObject(rval) && rval != JsValue_null);
    empty = JsValue_toObject(rval);
    EXPECT_EQ(JsObject_getClass(empty), JsScript_getClass(cx));
    JsValue v = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, empty, get(empty, "toSource"), 0, nullptr, &v));
    EXPECT_EQ(text(v), "(new Script())");
    ASSERT_TRUE(Js_callFunctionValue(cx, empty, get(empty, "toString"), 0, nullptr, &v));
    EXPECT_EQ(text(v), "");
    // Starting from null makes the check meaningful: undefined afterwards shows that exec stored a
    // result and did not just leave the variable alone.
    v = JsValue_null;
    ASSERT_TRUE(Js_callFunctionValue(cx, empty, get(empty, "exec"), 0, nullptr, &v));
    EXPECT_EQ(v, JsValue_void);
    // Calling the object itself runs exec.
    v = JsValue_null;
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(empty), 0, nullptr, &v));
    EXPECT_EQ(v, JsValue_void);
    // Methods on another object: error 8.
    reports.clear();
    // The method is taken from a real Script object but called with global as this, so it is the
    // check of the this object's class that fails.
    EXPECT_FALSE(Js_callFunctionValue(cx, global, get(empty, "exec"), 0, nullptr, &v));
    EXPECT_EQ(reports, (std::vector<unsigned>{8}));
}

// ---------------------------------------------------------------------------
// Invocation

TEST_F(Frames, MissingArgumentsArePaddedAndExtraSlotsGiven)
{
    JsObject* f = native("f", recordingNative, 3, 4);
    JsValue one[] = {JsValue_fromInt(1)};
    JsValue rval = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(f), 1, one, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(7));
    EXPECT_EQ(seen.argc, 1u);
    // Callee and this, then the larger of 1 passed and 3 declared, then 4 extra slots: 9 values.
    ASSERT_EQ(seen.argv.size(), 2u + 3 + 4);
    EXPECT_EQ(seen.argv[0], JsValue_fromObject(f));
    EXPECT_EQ(seen.argv[1], JsValue_fromObject(global));
    EXPECT_EQ(seen.argv[2], JsValue_fromInt(1));
    // Index 3 is the first slot after the single argument, so this loop covers both the two
    // missing arguments and the four extra slots.
    for (std::size_t i = 3; i < seen.argv.size(); ++i)
        EXPECT_EQ(seen.argv[i], JsValue_void) << i;
    EXPECT_TRUE(seen.hadFrame);
    EXPECT_NE(seen.frameFlags & JsFrame_internalCall, 0u);

    // Five arguments: all five stay, then the four extra slots.
    JsValue five[] = {JsValue_fromInt(1), JsValue_fromInt(2), JsValue_fromInt(3), JsValue_fromInt(4),
                      JsValue_fromInt(5)};
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(f), 5, five, &rval));
    EXPECT_EQ(seen.argc, 5u);
    ASSERT_EQ(seen.argv.size(), 2u + 5 + 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(seen.argv[2 + i], JsValue_fromInt(i + 1));
    // The first extra slot follows directly after the fifth argument, at 2 + 5. More arguments
    // than declared push the extra slots back and do not use them up.
    EXPECT_EQ(seen.argv[7], JsValue_void);
    // Everything allocated for the calls went back; no frame is left.
    EXPECT_EQ(cx->frame, nullptr);
    EXPECT_EQ(cx->stackSegments, nullptr);
}

TEST_F(Frames, ArgumentsSpillingIntoANewArenaAreCopied)
{
    // More arguments than an 8 KiB arena holds, then padding that does not
    // fit after them: the call is copied to the new block.
    JsObject* f = native("wide", recordingNative, 1200, 2);
    // The padding is 300 missing arguments plus 2 extra slots. With 8-byte values the 902 slots of
    // the call take 7216 bytes and the 302 further ones 2416, together more than the 8192 of an
    // arena, so the call cannot be extended in place. Each argument holds its own index, which
    // shows a slip in the copying.
    std::vector<JsValue> args(900);
    for (std::size_t i = 0; i < args.size(); ++i)
        args[i] = JsValue_fromInt(static_cast<std::intptr_t>(i));
    JsValue rval = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(f), 900, args.data(), &rval));
    ASSERT_EQ(seen.argv.size(), 2u + 1200 + 2);
    for (std::size_t i = 0; i < 900; ++i)
        ASSERT_EQ(seen.argv[2 + i], JsValue_fromInt(static_cast<std::intptr_t>(i)));
    // Padding starts at 902, after the callee, the this value and the 900 arguments.
    for (std::size_t i = 902; i < seen.argv.size(); ++i)
        ASSERT_EQ(seen.argv[i], JsValue_void);
    EXPECT_EQ(rval, JsValue_fromInt(7));
}

TEST_F(Frames, ConstructingCallStartsWithItsThisObject)
{
    JsObject* f = native("C", recordingNative, 0);
    JsObject* made = JsObject_create(cx, nullptr, nullptr, nullptr);
    JsValue rval = JsValue_void;
    // For a constructing call the result slot is filled with the this object beforehand, so a
    // constructor that stores no result still yields the new object. The recording native
    // overwrites it with 7, so the test reads the value saved at entry.
    ASSERT_TRUE(JsInterp_internalCall(cx, made, JsValue_fromObject(f), JsFrame_constructing, 0, nullptr, &rval));
    EXPECT_EQ(seen.rvalAtEntry, JsValue_fromObject(made));
    EXPECT_NE(seen.frameFlags & JsFrame_constructing, 0u);
    EXPECT_EQ(seen.self, made);
}

TEST_F(Frames, ValuesThatCannotBeCalledOrConstructed)
{
    JsObject* plain = JsObject_create(cx, nullptr, nullptr, nullptr);
    // The flags decide the error, not the value: 22 for an ordinary call and 23 for a
    // construction. Integers, null and undefined are refused in the same way as a plain object.
    struct Case {
        JsValue callee;
        unsigned flags;
        unsigned error;
    } cases[] = {
        {JsValue_fromObject(plain), 0, 22},
        {JsValue_fromObject(plain), JsFrame_constructing, 23},
        {JsValue_fromInt(3), 0, 22},
        {JsValue_null, JsFrame_constructing, 23},
        {JsValue_void, 0, 22},
    };
    for (const Case& c : cases) {
        reports.clear();
        JsValue rval = JsValue_null;
        EXPECT_FALSE(JsInterp_internalCall(cx, global, c.callee, c.flags, 0, nullptr, &rval));
        EXPECT_EQ(reports, (std::vector<unsigned>{c.error}));
        // A refused call must leave the context without a frame, or the next case would start on
        // top of a leftover one.
        EXPECT_EQ(cx->frame, nullptr);
    }
    // An object without a call hook reaches the native call operation,
    // which reports from the calling frame with its own frame parked.
    JsFrame caller{};
    caller.returnValue = JsValue_void;
    cx->frame = &caller;
    std::vector<FramesAtReport> frames;
    t_framesAtReport = &frames;
    JsValue rval = JsValue_null;
    EXPECT_FALSE(JsInterp_internalCall(cx, global, JsValue_fromObject(plain), 0, 0, nullptr, &rval));
    t_framesAtReport = nullptr;
    // Fatal, because the lines below read frames[0]. It also pins the number of reports to exactly
    // one.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].current, &caller);
    ASSERT_NE(frames[0].dormant, nullptr);
    EXPECT_EQ(frames[0].dormantDown, &caller);
    // The parked frame must be off the chain once the call has failed, and the caller current
    // again.
    EXPECT_EQ(cx->dormantFrames, nullptr);
    EXPECT_EQ(cx->frame, &caller);
    cx->frame = nullptr;
}

TEST_F(Frames, ThisOfANestedFunctionCalledByItsBareName)
{
    // The callee's parent line: mid -> global. Its this value is a Call
    // object, which must not escape: the outermost object is this.
    JsObject* mid = JsObject_create(cx, nullptr, nullptr, global);
    JsObject* f = native("nested", recordingNative, 0, 0, mid);
    // A Call object is put together here without any frame, as a stand-alone this value. Its
    // parent is mid, so taking just one step outwards would give mid and not the global object the
    // test expects.
    JsObject* call = JsObject_create(cx, JsFunction_getCallClass(cx), nullptr, mid);
    ASSERT_NE(call, nullptr);
    JsValue rval = JsValue_void;
    ASSERT_TRUE(JsInterp_internalCall(cx, call, JsValue_fromObject(f), 0, 0, nullptr, &rval));
    EXPECT_EQ(seen.self, global);
    // The this slot below the arguments is corrected as well, so a native reading argv[-1] sees
    // the same object as its self parameter.
    EXPECT_EQ(seen.argv[1], JsValue_fromObject(global));
    // A missing this gives the same.
    ASSERT_TRUE(JsInterp_internalCall(cx, nullptr, JsValue_fromObject(f), 0, 0, nullptr, &rval));
    EXPECT_EQ(seen.self, global);
}

TEST_F(Frames, CallAndApplyRunNativesThroughInvoke)
{
    JsObject* f = native("f", recordingNative, 2);
    JsObject* self = JsObject_create(cx, nullptr, nullptr, nullptr);
    // The first argument of call becomes the this object and the rest move down by one, so the
    // function sees one argument, the 5.
    JsValue args[] = {JsValue_fromObject(self), JsValue_fromInt(5)};
    JsValue rval = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, JsValue_toObject(JsValue_fromObject(f)), get(f, "call"), 2, args, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(7));
    EXPECT_EQ(seen.self, self);
    EXPECT_EQ(seen.argc, 1u);
    EXPECT_EQ(seen.argv[2], JsValue_fromInt(5));
    // The flag sits on the frame of the function that call starts. With no frame present
    // beforehand, the one below belongs to call itself and must not carry the flag.
    EXPECT_NE(seen.frameFlags & JsFrame_callOrApply, 0u);
    // The function that called it, with call's frame skipped, is none.
    ASSERT_TRUE(seen.hadDown);
    EXPECT_EQ(seen.downFlags & JsFrame_callOrApply, 0u);
    EXPECT_EQ(cx->frame, nullptr);
}

namespace {

struct Introspection {
    // Filled by introspect during the call. argumentsLength stays 0 unless the arguments property
    // yielded an object, so the expected 3 proves that one was there.
    JsValue caller = 0, arguments = 0, length = 0, first = 0, argumentsLength = 0;
};
thread_local Introspection* t_introspection = nullptr;
thread_local JsObject* t_inner = nullptr;

// Reads its own function object's frame-backed properties while it runs.
bool introspect(JsContext* cx, JsObject*, unsigned, JsValue* argv, JsValue* rval)
{
    // The function finds its own object in argv[-2], the callee slot, since natives do not get it
    // as a parameter.
    JsObject* self = JsValue_toObject(argv[-2]);
    Introspection& seen = *t_introspection;
    auto read = [&](JsId id, JsValue* vp) { return self->map->ops->readProperty(cx, self, id, vp); };
    JsAtomState& atoms = cx->runtime->atomState;
    if (!read(JsId_fromAtom(atoms.callerAtom), &seen.caller) ||
        !read(JsId_fromAtom(atoms.argumentsAtom), &seen.arguments) ||
        !read(JsId_fromAtom(atoms.lengthAtom), &seen.length) || !read(JsId_fromInt(0), &seen.first))
        return false;
    // A null value counts as an object in the type test, so it has to be ruled out before its map
    // is followed.
    if (JsValue_isObject(seen.arguments) && seen.arguments != JsValue_null) {
        JsObject* args = JsValue_toObject(seen.arguments);
        if (!args->map->ops->readProperty(cx, args, JsId_fromAtom(atoms.lengthAtom), &seen.argumentsLength))
            return false;
    }
    *rval = JsValue_true;
    return true;
}

// Calls t_inner with three arguments, directly or through its call method.
bool callsInner(JsContext* cx, JsObject* self, unsigned argc, JsValue*, JsValue* rval)
{
    JsValue args[] = {JsValue_fromInt(1), JsValue_fromInt(2), JsValue_fromInt(3)};
    JsValue inner = JsValue_fromObject(t_inner);
    // The count alone selects the route; the argument's value is ignored. Both routes hand the
    // inner function the same three arguments, the second with the this object in front because
    // call takes that as its first argument.
    if (argc == 0)
        return JsInterp_internalCall(cx, self, inner, 0, 3, args, rval);
    JsValue callArgs[] = {JsValue_fromObject(self), args[0], args[1], args[2]};
    JsValue callMethod = JsValue_void;
    if (!t_inner->map->ops->readProperty(cx, t_inner, JsId_fromAtom(JsAtom_atomizeBytes(cx, "call", 4, 0)),
                                         &callMethod))
        return false;
    return JsInterp_internalCall(cx, t_inner, callMethod, 0, 4, callArgs, rval);
}

}  // namespace

TEST_F(Frames, FunctionPropertiesFromTheActiveFrame)
{
    Introspection looked;
    t_introspection = &looked;
    t_inner = native("inner", introspect, 2);
    JsObject* outer = native("outer", callsInner, 0);
    // viaCall doubles as the argument count for outer: 0 makes it call inner directly and 1 makes
    // it go through inner's call method. The expectations are the same for both routes.
    for (unsigned viaCall : {0u, 1u}) {
        looked = {};
        JsValue arg = JsValue_fromInt(0);
        JsValue rval = JsValue_void;
        ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(outer), viaCall, &arg, &rval));
        EXPECT_EQ(looked.caller, JsValue_fromObject(outer)) << "call frames are passed over: " << viaCall;
        // By default a function's length is its declared count, 2 here, even while it runs with
        // three arguments. The arguments object reports the passed count, 3.
        EXPECT_EQ(looked.length, JsValue_fromInt(2));
        EXPECT_EQ(looked.first, JsValue_fromInt(1));
        EXPECT_EQ(looked.argumentsLength, JsValue_fromInt(3));
    }
    // Version 1.2 answers the actual count.
    Js_setVersion(cx, 120);
    JsValue rval = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(outer), 0, nullptr, &rval));
    EXPECT_EQ(looked.length, JsValue_fromInt(3));
    // The version belongs to the context and affects what follows, so it is put back to 0 before
    // the next checks.
    Js_setVersion(cx, 0);
    // Not running: no caller, no arguments.
    EXPECT_EQ(get(t_inner, "caller"), JsValue_null);
    EXPECT_EQ(get(t_inner, "arguments"), JsValue_null);
    t_introspection = nullptr;
    t_inner = nullptr;
}

TEST_F(Frames, GettersAndSettersThatAreFunctionObjects)
{
    JsObject* getter = native("g", recordingNative, 0);
    JsObject* o = JsObject_create(cx, nullptr, nullptr, nullptr);
    // The getter is a function object passed in a parameter typed as a native pointer.
    // JsProp_getter marks it as an object; without that attribute the pointer would be taken for a
    // native hook and called as code.
    ASSERT_TRUE(JsObject_defineProperty(cx, o, id("p"), JsValue_void,
                                        reinterpret_cast<JsPropertyOp>(getter), nullptr,
                                        unsigned{JsProp_getter} | unsigned{JsProp_shared}, nullptr));
    EXPECT_EQ(get(o, "p"), JsValue_fromInt(7));
    EXPECT_EQ(seen.self, o);
    EXPECT_EQ(seen.argc, 0u);
}

TEST_F(Frames, ExecuteParksTheCurrentFrameOnTheDormantChain)
{
    JsFrame outer{};
    outer.returnValue = JsValue_void;
    cx->frame = &outer;
    // A reserved opcode fails on the very first instruction, which gives a report at a known
    // moment while the execute frame is current.
    JsScript* s = script({JsOp_reserved113}, {});
    std::vector<FramesAtReport> frames;
    t_framesAtReport = &frames;
    JsValue rval = JsValue_null;
    // A reserved opcode reports (error 32), and the report shows the
    // execute frame current with outer parked.
    EXPECT_FALSE(JsInterp_execute(cx, global, s, nullptr, 0, &rval));
    t_framesAtReport = nullptr;
    ASSERT_EQ(frames.size(), 1u);
    // Execute works on a frame of its own, and the frame that was current waits at the head of the
    // dormant chain until it returns.
    EXPECT_NE(frames[0].current, &outer);
    EXPECT_EQ(frames[0].dormant, &outer);
    EXPECT_EQ(cx->frame, &outer);
    EXPECT_EQ(cx->dormantFrames, nullptr);
    EXPECT_EQ(outer.dormantLink, nullptr);
    // The result is undefined even though the run failed and the variable started as null, so
    // execute writes it before or despite the failure.
    EXPECT_EQ(rval, JsValue_void);
    // Eval code in outer's own variables is not parked.
    frames.clear();
    t_framesAtReport = &frames;
    // Passing outer as the frame below makes the eval run directly on top of it, so it remains
    // reachable through the down link and the dormant chain stays empty.
    EXPECT_FALSE(JsInterp_execute(cx, global, s, &outer, JsFrame_evalCode, &rval));
    t_framesAtReport = nullptr;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].dormant, nullptr);
    cx->frame = nullptr;
    destroyScripts();
}

TEST_F(Frames, ScriptedCallerAndPrincipals)
{
    JsScript* s = script({JsOp_noOperation}, {});
    // The chain reads top, nativeFrame, scripted, and only the last has a script. The search must
    // therefore pass two frames before it finds the scripted caller.
    JsFrame scripted{};
    scripted.script = s;
    JsFrame nativeFrame{};
    nativeFrame.down = &scripted;
    JsFrame top{};
    top.down = &nativeFrame;
    cx->frame = &top;
    EXPECT_EQ(JsDebug_getScriptedCaller(cx, nullptr), &scripted);
    EXPECT_EQ(JsDebug_getScriptedCaller(cx, &scripted), nullptr);  // never itself
    EXPECT_EQ(JsDebug_evalFramePrincipals(cx, &top, &scripted), nullptr);
    EXPECT_EQ(JsDebug_handleTrap(cx, s, s->code, nullptr), 0);
    cx->frame = nullptr;
    destroyScripts();
}

TEST_F(Frames, PropertyCacheSwitches)
{
    JsPropertyCache& cache = rt->propertyCache;
    JsObject* o = JsObject_create(cx, nullptr, nullptr, nullptr);
    JsPropertyNode* node = nullptr;
    ASSERT_TRUE(JsObject_defineProperty(cx, o, id("q"), JsValue_fromInt(1), nullptr, nullptr, 0, &node));
    // Starts from a known empty cache, since defining the property may already have entered
    // something.
    JsPropertyCache_flush(&cache);
    JsPropertyCache_disable(cx);
    // A fill while the cache is disabled must be dropped and not merely hidden, so the lookup
    // after enabling it still finds nothing and the empty flag stays set.
    JsPropertyCache_fill(&cache, o, id("q"), node);
    JsPropertyCache_enable(cx);
    EXPECT_EQ(JsPropertyCache_test(&cache, o, id("q")), nullptr);
    EXPECT_TRUE(cache.empty);
    JsPropertyCache_fill(&cache, o, id("q"), node);
    EXPECT_EQ(JsPropertyCache_test(&cache, o, id("q")), node);
    JsPropertyCache_flush(&cache);
    EXPECT_EQ(JsPropertyCache_test(&cache, o, id("q")), nullptr);
    // Flushing an empty cache leaves the table alone.
    cache.table[5] = {o, node};
    // The entry was written straight into the table, which leaves the empty flag set. Flush trusts
    // that flag and returns without touching the table. That is also why the entry has to be
    // cleared by hand below: a later flush would leave it there too.
    JsPropertyCache_flush(&cache);
    EXPECT_EQ(cache.table[5].object, o);
    cache.table[5] = {};
}

TEST_F(Frames, StrictEquality)
{
    JsValue oneDouble = JsValue_void;
    JsValue zeroDouble = JsValue_void;
    JsValue nan = rt->nanValue;
    double* d = JsGc_newDouble(cx, 1.0, 0);
    double* z = JsGc_newDouble(cx, 0.0, 0);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(z, nullptr);
    oneDouble = JsValue_fromDoublePointer(d);
    zeroDouble = JsValue_fromDoublePointer(z);
    // Two separate string cells with the same characters, so the comparison has to look at the
    // text and not at the pointers.
    JsString* s1 = Js_newStringFromBytes(cx, "ab", 2);
    JsString* s2 = Js_newStringFromBytes(cx, "ab", 2);
    // The pairs mark the limits of shortcuts. An integer equals a double of the same number in
    // either order, NaN differs even from the identical value, and true does not equal 1 because
    // the types differ.
    struct Case {
        JsValue a, b;
        bool equal;
    } cases[] = {
        {JsValue_fromInt(1), oneDouble, true},
        {oneDouble, JsValue_fromInt(1), true},
        {nan, nan, false},
        {JsValue_void, zeroDouble, false},
        {JsValue_void, JsValue_void, true},
        {JsValue_null, JsValue_void, false},
        {JsValue_fromString(s1), JsValue_fromString(s2), true},
        {JsValue_true, JsValue_fromInt(1), false},
        {zeroDouble, JsValue_fromInt(0), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsInterp_strictlyEqual(c.a, c.b), c.equal) << std::hex << c.a << " " << c.b;
}

TEST_F(Frames, RedeclarationChecks)
{
    JsObject* o = JsObject_create(cx, nullptr, nullptr, nullptr);
    // Read-only together with permanent stands for a const declaration. The second property is
    // permanent only, as a var would be.
    ASSERT_TRUE(JsObject_defineProperty(cx, o, id("k"), JsValue_fromInt(1), nullptr, nullptr,
                                        JsProp_readOnly | JsProp_permanent, nullptr));
    ASSERT_TRUE(JsObject_defineProperty(cx, o, id("v"), JsValue_fromInt(1), nullptr, nullptr, JsProp_permanent,
                                        nullptr));
    reports.clear();
    EXPECT_TRUE(JsInterp_checkRedeclaration(cx, o, id("absent"), 0, nullptr, nullptr));
    EXPECT_FALSE(JsInterp_checkRedeclaration(cx, o, id("k"), 0, nullptr, nullptr));  // const: an error
    EXPECT_EQ(reports, (std::vector<unsigned>{155}));
    reports.clear();
    // A plain var over a var: allowed without a report.
    EXPECT_TRUE(JsInterp_checkRedeclaration(cx, o, id("v"), 0, nullptr, nullptr));
    // A getter over a permanent var: an error.
    EXPECT_FALSE(JsInterp_checkRedeclaration(cx, o, id("v"), JsProp_getter, nullptr, nullptr));
    // One report from two checks since the list was cleared: the plain redeclaration passed
    // silently and the getter raised the error.
    EXPECT_EQ(reports, (std::vector<unsigned>{155}));
}

// ---------------------------------------------------------------------------
// Default values, enumeration, construction

namespace {

thread_local std::vector<std::string>* t_valueOfArgs = nullptr;

// Records the hint text it was given and answers 42. The hint is the name of the wanted type, so a
// number conversion shows up as "number".
bool valueOfNative(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    if (t_valueOfArgs != nullptr && argc > 0 && JsValue_isString(argv[0])) {
        JsString* s = JsValue_toString(argv[0]);
        t_valueOfArgs->push_back(Js_getStringBytes(cx, s));
    }
    *rval = JsValue_fromInt(42);
    return true;
}

// Serves two tests: as a constructor it hands back the new object, and as a toString it returns an
// object where a primitive is wanted.
bool returnsThis(JsContext*, JsObject* self, unsigned, JsValue*, JsValue* rval)
{
    *rval = JsValue_fromObject(self);
    return true;
}

bool returnsOther(JsContext* cx, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    JsObject* other = JsObject_create(cx, &kOtherClass, nullptr, nullptr);
    if (other == nullptr)
        return false;
    *rval = JsValue_fromObject(other);
    return true;
}

}  // namespace

TEST_F(Frames, DefaultValuesCallValueOfAndToString)
{
    std::vector<std::string> args;
    t_valueOfArgs = &args;
    JsObject* o = JsObject_create(cx, nullptr, nullptr, nullptr);
    JsObject* valueOf = native("valueOf", valueOfNative, 1);
    JsValue fv = JsValue_fromObject(valueOf);
    ASSERT_TRUE(o->map->ops->writeProperty(cx, o, id("valueOf"), &fv));
    JsValue v = JsValue_void;
    ASSERT_TRUE(o->map->ops->defaultValue(cx, o, JsType_number, &v));
    EXPECT_EQ(v, JsValue_fromInt(42));
    EXPECT_EQ(args, (std::vector<std::string>{"number"}));
    t_valueOfArgs = nullptr;

    // toString gives the object back and the class converter keeps it: 38.
    JsObject* stubborn = JsObject_create(cx, &kStubbornClass, nullptr, nullptr);
    // The function is defined on global as toStringSelf and then stored as toString on the object
    // under test alone, so other objects keep the standard method.
    JsObject* toString = native("toStringSelf", returnsThis, 0);
    JsValue tv = JsValue_fromObject(toString);
    ASSERT_TRUE(stubborn->map->ops->writeProperty(cx, stubborn, id("toString"), &tv));
    reports.clear();
    // The conversion fails with error 38, yet the value variable is written: it holds the object
    // itself, as the check below shows.
    EXPECT_FALSE(stubborn->map->ops->defaultValue(cx, stubborn, JsType_string, &v));
    EXPECT_EQ(reports, (std::vector<unsigned>{38}));
    EXPECT_EQ(v, JsValue_fromObject(stubborn));
    // Version 1.2 names the class instead.
    Js_setVersion(cx, 120);
    ASSERT_TRUE(stubborn->map->ops->defaultValue(cx, stubborn, JsType_string, &v));
    EXPECT_EQ(text(v), "[object Stubborn]");
    Js_setVersion(cx, 0);
}

TEST_F(Frames, EnumerationOldestFirstAndEarlyEnd)
{
    JsObject* o = JsObject_create(cx, nullptr, nullptr, nullptr);
    // The names are created in an order that is not alphabetical, which lets the test tell
    // creation order from sorted order.
    for (const char* name : {"c", "a", "b"})
        ASSERT_TRUE(JsObject_defineProperty(cx, o, id(name), JsValue_fromInt(1), nullptr, nullptr, JsProp_enumerate,
                                            nullptr));
    JsValue state = JsValue_void;
    JsId count = 0;
    ASSERT_TRUE(o->map->ops->enumerate(cx, o, JsEnumerate_start, &state, &count));
    EXPECT_EQ(count, JsId_fromInt(3));
    std::vector<JsId> ids;
    // The end is announced by the state turning null, and the id of that last step is no property.
    // The state is therefore checked again before an id is kept; three properties take four steps.
    while (state != JsValue_null) {
        JsId next = 0;
        ASSERT_TRUE(o->map->ops->enumerate(cx, o, JsEnumerate_next, &state, &next));
        if (state != JsValue_null)
            ids.push_back(next);
    }
    EXPECT_EQ(ids, (std::vector<JsId>{id("c"), id("a"), id("b")}));
    // Running to the end releases the enumeration state by itself, without an explicit end call.
    EXPECT_EQ(rt->nativeEnumerators, nullptr);
    // Ending early frees the state at once.
    ASSERT_TRUE(o->map->ops->enumerate(cx, o, JsEnumerate_start, &state, nullptr));
    EXPECT_NE(rt->nativeEnumerators, nullptr);
    ASSERT_TRUE(o->map->ops->enumerate(cx, o, JsEnumerate_end, &state, nullptr));
    EXPECT_EQ(state, JsValue_null);
    EXPECT_EQ(rt->nativeEnumerators, nullptr);
}

TEST_F(Frames, ConstructionByClassName)
{
    // Thing's constructor is found by its class name on the global object.
    JsObject* proto = Js_initClass(cx, global, nullptr, &kThingClass, returnsThis, 0, nullptr, nullptr, nullptr,
                                   nullptr);
    ASSERT_NE(proto, nullptr);
    JsObject* made = JsObject_construct(cx, &kThingClass, nullptr, global, 0, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(JsObject_getClass(made), &kThingClass);
    EXPECT_EQ(JsObject_getProto(made), proto);
    // A constructor handing back an object of another class: 202.
    JsClass otherCtorClass = plainClass(u"Odd");
    ASSERT_NE(Js_initClass(cx, global, nullptr, &otherCtorClass, returnsOther, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    reports.clear();
    EXPECT_EQ(JsObject_construct(cx, &otherCtorClass, nullptr, global, 0, nullptr), nullptr);
    EXPECT_EQ(reports, (std::vector<unsigned>{202}));
    // Unknown class: no constructor, error 23.
    JsClass unknown = plainClass(u"Unknown");
    reports.clear();
    EXPECT_EQ(JsObject_construct(cx, &unknown, nullptr, global, 0, nullptr), nullptr);
    EXPECT_EQ(reports, (std::vector<unsigned>{23}));
    // Class records must outlive their objects.
    JsValue rval = JsValue_void;
    // otherCtorClass is a local record, while the prototype made with it would live on until the
    // engine stops. Removing the property, emptying global and dropping the newborn roots leaves
    // nothing to hold such objects, and the collection disposes of them while the record still
    // exists.
    global->map->ops->removeProperty(cx, global, id("Odd"), &rval);
    JsObject_clear(cx, global);
    Js_clearNewbornRoots(cx);
    rt->gcPoke = true;
    Js_gc(cx);
}

// ---------------------------------------------------------------------------
// Arguments and Call objects on hand-built frames

TEST_F(Frames, ArgumentsObjectsFollowTheFrameUntilPut)
{
    JsObject* callee = native("f", recordingNative, 2);
    JsFunction_ofObject(cx, callee)->interpreted = 1;  // stores go to the frame
    HandFrame hf;
    buildFrame(hf, callee, 3, 0);
    cx->frame = &hf.frame;
    JsObject* args = JsFunction_getArgumentsObject(cx, &hf.frame);
    ASSERT_NE(args, nullptr);
    // The object is made on the first request and kept in the frame, so a second request returns
    // the same one.
    EXPECT_EQ(JsFunction_getArgumentsObject(cx, &hf.frame), args);
    EXPECT_EQ(get(args, "length"), JsValue_fromInt(3));
    EXPECT_EQ(get(args, "callee"), JsValue_fromObject(callee));
    EXPECT_EQ(get(args, "1"), JsValue_fromInt(101));
    // A store reaches the argument; after a delete, reads no longer follow.
    JsValue five = JsValue_fromInt(5);
    ASSERT_TRUE(args->map->ops->writeProperty(cx, args, JsId_fromInt(0), &five));
    EXPECT_EQ(hf.frame.argv[0], five);
    JsValue rval = JsValue_void;
    ASSERT_TRUE(args->map->ops->removeProperty(cx, args, JsId_fromInt(1), &rval));
    hf.frame.argv[1] = JsValue_fromInt(999);
    // The delete cuts the link between element and frame for index 1: the 999 written to the frame
    // afterwards does not come back, and the property reads as undefined.
    EXPECT_EQ(get(args, "1"), JsValue_void);
    JsObject* objp = nullptr;
    JsValue v = JsValue_null;
    ASSERT_TRUE(JsFunction_getArgumentsProperty(cx, &hf.frame, JsId_fromInt(1), &objp, &v));
    EXPECT_EQ(v, JsValue_void);
    ASSERT_TRUE(JsFunction_getArgumentsProperty(cx, &hf.frame, JsId_fromInt(2), &objp, &v));
    EXPECT_EQ(v, JsValue_fromInt(102));
    // Elements are enumerable only under the old versions (1.2 here).
    unsigned attrs = 99;
    ASSERT_TRUE(args->map->ops->getAttributes(cx, args, JsId_fromInt(2), nullptr, &attrs));
    EXPECT_EQ(attrs, 0u);
    JsObject* old = JsFunction_getArgumentsObject(cx, &hf.frame);
    // A second frame is needed because the first already has its arguments object. It gets one
    // created under version 1.2, and the attributes of the two can then be compared.
    Js_setVersion(cx, 120);
    HandFrame early;
    buildFrame(early, callee, 3, 0);
    JsObject* earlyArgs = JsFunction_getArgumentsObject(cx, &early.frame);
    ASSERT_NE(earlyArgs, nullptr);
    ASSERT_TRUE(earlyArgs->map->ops->getAttributes(cx, earlyArgs, JsId_fromInt(2), nullptr, &attrs));
    EXPECT_EQ(attrs, unsigned{JsProp_enumerate});
    // Detaches the object from the early frame, which is a local and would otherwise be referred
    // to after the test returns.
    ASSERT_TRUE(JsFunction_putArgumentsObject(cx, &early.frame));
    Js_setVersion(cx, 0);
    EXPECT_EQ(old, args);
    // A deleted length reads undefined, not the count.
    ASSERT_TRUE(args->map->ops->removeProperty(cx, args, id("length"), &rval));
    EXPECT_EQ(get(args, "length"), JsValue_void);
    // Put copies the values out: later frame changes are not seen.
    ASSERT_TRUE(JsFunction_putArgumentsObject(cx, &hf.frame));
    EXPECT_EQ(hf.frame.argumentsObject, nullptr);
    hf.frame.argv[0] = JsValue_fromInt(-1);
    hf.frame.argv[2] = JsValue_fromInt(-1);
    // Index 0 keeps the 5 stored through the object and index 2 its original 102. The -1 written
    // to the frame after the put reaches neither.
    EXPECT_EQ(get(args, "0"), five);
    EXPECT_EQ(get(args, "2"), JsValue_fromInt(102));
    EXPECT_EQ(get(args, "callee"), JsValue_fromObject(callee));
    cx->frame = nullptr;
    // The function has no script, so the mark is taken off again before anything treats it as
    // interpreted.
    JsFunction_ofObject(cx, callee)->interpreted = 0;
}

TEST_F(Frames, FortyArgumentsGetAHeapBitmapFreedAtPut)
{
    JsObject* callee = native("f40", recordingNative, 0);
    // Two frames of 40 arguments: the first deletes index 35 (through the
    // object once, then directly), the second deletes nothing. Their puts
    // differ by exactly the freed two-word bitmap.
    HandFrame deleting;
    HandFrame plain;
    buildFrame(deleting, callee, 40, 0);
    buildFrame(plain, callee, 40, 0);
    // Both frames are linked, plain on top, so each is reachable from the context while their
    // objects are in use.
    plain.frame.down = &deleting.frame;
    cx->frame = &plain.frame;
    JsObject* args = JsFunction_getArgumentsObject(cx, &deleting.frame);
    JsObject* other = JsFunction_getArgumentsObject(cx, &plain.frame);
    ASSERT_NE(args, nullptr);
    ASSERT_NE(other, nullptr);
    JsValue rval = JsValue_void;
    ASSERT_TRUE(args->map->ops->removeProperty(cx, args, JsId_fromInt(35), &rval));
    JsValue slot = args->slots[4];
    // Small integers in this slot are the bit form used for short argument lists. The check
    // accepts anything that is not an integer, and an integer of 1 << 30 or more, since a stored
    // address may happen to look like one.
    EXPECT_FALSE(JsValue_isInt(slot) && JsValue_toInt(slot) < (1 << 30)) << "a bitmap, not bits in an integer";
    EXPECT_TRUE(JsFunction_isArgDeleted(cx, &deleting.frame, 35));
    EXPECT_FALSE(JsFunction_isArgDeleted(cx, &deleting.frame, 34));
    // Index 3 is the telling case: 35 is 32 + 3, so if the word number were ignored, deleting 35
    // would also mark 3. Index 34 checks the neighbouring bit.
    EXPECT_FALSE(JsFunction_isArgDeleted(cx, &deleting.frame, 3));
    std::size_t live = enginetest::liveSmallBlocks(pool());
    ASSERT_TRUE(JsFunction_markArgDeleted(cx, &deleting.frame, 36));
    EXPECT_EQ(enginetest::liveSmallBlocks(pool()), live) << "the bitmap is made once";
    // Fewer than 32 arguments keep the bits in the slot's integer.
    HandFrame small;
    buildFrame(small, callee, 5, 0);
    ASSERT_NE(JsFunction_getArgumentsObject(cx, &small.frame), nullptr);
    ASSERT_TRUE(JsFunction_markArgDeleted(cx, &small.frame, 4));
    // Index 4 sets bit 4, and 1 << 4 is 16.
    EXPECT_EQ(small.frame.argumentsObject->slots[4], JsValue_fromInt(16));
    ASSERT_TRUE(JsFunction_putArgumentsObject(cx, &small.frame));

    // Putting the plain object allocates blocks for the copied values, and this growth is the
    // baseline. Putting the other one should grow by the same amount less one block for the freed
    // bitmap: if the first adds 40, the second adds 39.
    std::size_t before = enginetest::liveSmallBlocks(pool());
    ASSERT_TRUE(JsFunction_putArgumentsObject(cx, &plain.frame));
    std::size_t plainGrowth = enginetest::liveSmallBlocks(pool()) - before;
    before = enginetest::liveSmallBlocks(pool());
    ASSERT_TRUE(JsFunction_putArgumentsObject(cx, &deleting.frame));
    EXPECT_EQ(enginetest::liveSmallBlocks(pool()) + 1, before + plainGrowth);
    EXPECT_EQ(args->slots[4], JsValue_void);
    cx->frame = nullptr;
    Js_clearNewbornRoots(cx);
    rt->gcPoke = true;
    Js_gc(cx);
}

TEST_F(Frames, CallObjectsReadTheFrameUntilPut)
{
    JsObject* callee = native("outer", recordingNative, 1);
    HandFrame hf;
    // One argument and two variables, so the variables lie in slots 3 and 4 and variables[1] is
    // the last slot.
    buildFrame(hf, callee, 1, 2);
    hf.frame.variables[1] = JsValue_fromInt(55);
    cx->frame = &hf.frame;
    JsObject* call = JsFunction_getCallObject(cx, &hf.frame, nullptr);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(hf.frame.scopeChain, call);
    EXPECT_EQ(hf.frame.variablesObject, call);
    // No parent was passed, so the object took the frame's former scope chain, the global object,
    // and then became the scope chain itself.
    EXPECT_EQ(JsObject_getParentSlot(call), global);
    JsValue v = JsValue_void;
    ASSERT_TRUE(JsFunction_getCallVariable(cx, call, JsValue_fromInt(1), &v));
    EXPECT_EQ(v, JsValue_fromInt(55));
    v = JsValue_fromInt(66);
    ASSERT_TRUE(JsFunction_setCallVariable(cx, call, JsValue_fromInt(0), &v));
    EXPECT_EQ(hf.frame.variables[0], JsValue_fromInt(66));
    // Out of range: nothing happens.
    ASSERT_TRUE(JsFunction_setCallVariable(cx, call, JsValue_fromInt(9), &v));
    // The arguments value made through the frame is put with the Call object.
    ASSERT_TRUE(JsFunction_getArgumentsValue(cx, &hf.frame, &v));
    EXPECT_EQ(v, JsValue_fromObject(hf.frame.argumentsObject));
    ASSERT_TRUE(JsFunction_putCallObject(cx, &hf.frame));
    EXPECT_EQ(hf.frame.callObject, nullptr);
    EXPECT_EQ(hf.frame.argumentsObject, nullptr);
    // The private pointer ties the Call object to its frame, and null marks it as detached. The
    // getter below then leaves the value as it found it.
    EXPECT_EQ(Js_getPrivate(cx, call), nullptr);
    // Detached: the getter does nothing.
    v = JsValue_null;
    ASSERT_TRUE(JsFunction_getCallVariable(cx, call, JsValue_fromInt(1), &v));
    EXPECT_EQ(v, JsValue_null);
    // The global "Call" is the prototype, itself without one.
    JsValue callProto = get(global, "Call");
    ASSERT_TRUE(JsValue_isObject(callProto) && callProto != JsValue_null);
    EXPECT_EQ(JsObject_getProto(JsValue_toObject(callProto)), nullptr);
    cx->frame = nullptr;
}

// ---------------------------------------------------------------------------
// Failing allocations

class FramesFailing : public Frames {
protected:
    void SetUp() override
    {
        // Must come before the base call, which reads the flag ahead of starting the engine. With
        // one block to a chunk, each small block is a heap allocation that can be made to fail on
        // its own.
        oneBlockChunks_ = true;
        Frames::SetUp();
    }
};

TEST_F(FramesFailing, CallsUnderFailingAllocations)
{
    // A native call large enough for a fresh stack arena, and the arguments
    // object of a hand-built 40-argument frame with a deleted index: each
    // failed run reports, and leaves no frame, segment or bitmap behind.
    JsObject* f = native("big", recordingNative, 2000);
    JsObject* callee = native("f40", recordingNative, 0);
    std::vector<JsValue> args(1500, JsValue_fromInt(1));
    // Returns 0 for success, 1 for a run that failed and 2 for a call that claimed success with a
    // wrong result. The loop runs it repeatedly, so it clears the reports first and has to leave
    // the engine ready for the next run.
    auto op = [&]() -> ErrorNumber {
        reports.clear();
        JsValue rval = JsValue_void;
        if (!Js_callFunctionValue(cx, global, JsValue_fromObject(f), 1500, args.data(), &rval))
            return 1;
        if (rval != JsValue_fromInt(7))
            return 2;
        HandFrame hf;
        buildFrame(hf, callee, 40, 0);
        cx->frame = &hf.frame;
        ErrorNumber result = 0;
        JsObject* argsObj = JsFunction_getArgumentsObject(cx, &hf.frame);
        JsValue removed = JsValue_void;
        if (argsObj == nullptr || !argsObj->map->ops->removeProperty(cx, argsObj, JsId_fromInt(35), &removed))
            result = 1;
        // Runs even when creating the object or deleting the index failed. The frame is a local,
        // and an arguments object still attached to it would be left pointing at a dead frame.
        if (!JsFunction_putArgumentsObject(cx, &hf.frame))
            result = 1;
        cx->frame = nullptr;
        return result;
    };
    long failed = AllocFailure_loop(op, [&](const AllocFailureStep& step) {
        // A failed allocation may make the run fail, but it must not turn into a wrong result that
        // looks like success.
        EXPECT_NE(step.error, 2) << "run " << step.n;
        if (step.error != 0) {
            // A failure has to be announced, as either error 24 or the out-of-memory error,
            // depending on which allocation was refused.
            EXPECT_TRUE(reported(24) || reported(JsError_outOfMemory)) << "run " << step.n;
        }
        EXPECT_EQ(cx->frame, nullptr);
        EXPECT_EQ(cx->stackSegments, nullptr);
        EXPECT_EQ(cx->dormantFrames, nullptr);
    });
    // Shows that failures really occurred; without this the test would also pass if no allocation
    // had been refused.
    EXPECT_GT(failed, 0);
    Js_clearNewbornRoots(cx);
    rt->gcPoke = true;
    Js_gc(cx);
}
