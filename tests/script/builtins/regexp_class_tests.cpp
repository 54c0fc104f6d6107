// The RegExp class and the String pattern methods, called as natives with
// values built here: construction and compile errors, toString, exec and
// test with lastIndex, the statics and their aliases (and that they survive
// a new input and a collection), literal objects and their clones; match,
// search, replace (dollar forms by version, replacer functions, the length
// limit) and split. Results that are arrays need the Array class: those
// checks are skipped while it is missing.
#include "script/builtins/regexp_class.h"
#include "script/builtins/string_regexp.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/gc.h"
#include "script/engine/interp.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "tests/support/script_engine.h"
#include "tests/support/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The reporter is a plain function with no fixture argument, so it finds the running test's list
// through this pointer. SetUp aims it at the fixture's vector, and TearDown clears it after the
// engine is gone, so a report raised while the engine shuts down still lands in a live vector.
thread_local std::vector<unsigned>* t_reports = nullptr;

// Keeps the error number and drops the message, since the tests compare numbers through
// lastError().
void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    // The reporter is installed before SetUp sets the pointer, so a null here means that no test
    // is collecting and the report is dropped.
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

// Builds a class with stub hooks and no behaviour of its own. The value initialisation leaves the
// fields not assigned here at zero.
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
// Serves the fixture's global object and also the second parent object in the clone test.
const JsClass kGlobalClass = plainClass(u"global");

// Gives a test a fresh engine, a global object with the standard classes, and a rooted array that
// keeps the test's values from the collector. The helpers put what they create into that array, so
// a test can nest several allocating calls in one expression.
class RegExpClass : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.emplace();
        ASSERT_TRUE(engine->ok());
        cx = engine->cx;
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        // The global becomes reachable from the context before the standard classes are set up,
        // because that step allocates and nothing in the fixture roots the object.
        cx->globalObject = global;
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
        JsValue ctorValue = get(global, "RegExp");
        ASSERT_TRUE(JsValue_isObject(ctorValue));
        ctor = JsValue_toObject(ctorValue);
        root.count = static_cast<std::intptr_t>(sizeof keep / sizeof keep[0]);
        root.array = keep;
        // The array has no initialiser, so it must hold real values before it is pushed as a root.
        // Otherwise a collection would trace indeterminate slots.
        for (JsValue& v : keep)
            v = JsValue_null;
        JsContext_pushTempRoot(cx, &root);
    }
    void TearDown() override
    {
        // The root is a member of the fixture but is registered with the context, so it has to
        // come off while the context still exists.
        JsContext_popTempRoot(cx, &root);
        engine.reset();
        t_reports = nullptr;
    }

    // Copies the text into an engine string and holds it, so the result can be an argument beside
    // other calls that allocate.
    JsValue str(const std::u16string& s)
    {
        JsString* string = JsString_newCopyN(cx, s.data(), s.size(), 0);
        EXPECT_NE(string, nullptr);
        return hold(JsValue_fromString(string));
    }
    // Keeps a value alive for the test.
    JsValue hold(JsValue v)
    {
        // The slots are used as a ring. With 64 slots, the value from the 64th later call takes
        // the place of this one, so a test that needs a value for longer than that must root it
        // some other way.
        keep[next++ % (sizeof keep / sizeof keep[0])] = v;
        return v;
    }
    // Converts a value to a string the way the engine does and copies the characters out at once,
    // so the unrooted string need not outlive this call. A failed conversion gives a marker text
    // that shows up in the comparison.
    std::u16string text(JsValue v)
    {
        JsString* s = JsString_fromValue(cx, v);
        if (s == nullptr)
            return u"(failed)";
        return std::u16string(JsString_chars(s), JsString_length(s));
    }
    // Reads through the object's own operations, so class getters such as those behind lastIndex
    // and the statics take part. A failed read is a test failure that names the property, and the
    // caller then gets undefined.
    JsValue get(JsObject* o, const char* name)
    {
        JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        JsValue v = JsValue_void;
        EXPECT_TRUE(o->map->ops->readProperty(cx, o, JsObject_checkStringIndex(JsId_fromAtom(atom)), &v)) << name;
        return v;
    }
    // The value is a by-value parameter, so a setter that changes it through the pointer leaves
    // the caller's copy alone. True says that the write did not fail, which is also the answer
    // when a read-only property ignores it.
    bool set(JsObject* o, const char* name, JsValue v)
    {
        JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        return o->map->ops->writeProperty(cx, o, JsId_fromAtom(atom), &v);
    }
    std::u16string getText(JsObject* o, const char* name) { return text(get(o, name)); }
    // new RegExp(args...)
    JsObject* make(std::vector<JsValue> args)
    {
        // Old reports go first, so after a null result lastError() belongs to this construction.
        reports.clear();
        JsObject* o = JsObject_construct(cx, JsRegExp_getClass(cx), nullptr, nullptr,
                                         static_cast<unsigned>(args.size()), args.data());
        // The new object is held before it is returned, because callers often pass it straight
        // into calls that allocate.
        if (o != nullptr)
            hold(JsValue_fromObject(o));
        return o;
    }
    // Leaves the second argument out when flags is null, so the constructor sees one argument and
    // not an undefined second one.
    JsObject* make(const std::u16string& source, const char16_t* flags = nullptr)
    {
        std::vector<JsValue> args{str(source)};
        if (flags != nullptr)
            args.push_back(str(flags));
        return make(args);
    }
    // this.name(args...); false when it fails (the report in lastError()).
    bool call(JsValue self, const char* name, std::vector<JsValue> args, JsValue* rval)
    {
        // Clears the list so that lastError() describes this call. The value in self must be an
        // object, as it is both searched for the method and passed as this.
        reports.clear();
        JsObject* obj = JsValue_toObject(self);
        JsValue fn = get(obj, name);
        bool ok = Js_callFunctionValue(cx, obj, fn, static_cast<unsigned>(args.size()), args.data(), rval);
        // The result is held after success; after a failure rval carries nothing a test should
        // read.
        if (ok)
            hold(*rval);
        return ok;
    }
    // For calls that are expected to work. A failure is recorded with the method name and error
    // number, and the test goes on with undefined as the result.
    JsValue callOk(JsObject* obj, const char* name, std::vector<JsValue> args)
    {
        JsValue rval = JsValue_void;
        EXPECT_TRUE(call(JsValue_fromObject(obj), name, std::move(args), &rval)) << name << " " << lastError();
        return rval;
    }
    // Zero stands for no report since the last clear; otherwise this is the newest of them.
    unsigned lastError() const { return reports.empty() ? 0 : reports.back(); }

    // A String method called as a native on a string this, with room for
    // its declared and extra slots.
    bool stringMethod(JsNative native, const std::u16string& self, std::vector<JsValue> args, JsValue* rval)
    {
        reports.clear();
        // Lays out the slots a native expects around its arguments: slot 0 for the callee, slot 1
        // for this, then the arguments and four spare slots. With two arguments that makes 8
        // slots, and argv points at index 2.
        std::vector<JsValue> vector(2 + args.size() + 4, JsValue_void);
        vector[1] = str(self);
        for (std::size_t i = 0; i < args.size(); ++i)
            vector[2 + i] = args[i];
        // The native may store values in its spare slots, so the whole vector is a root during the
        // call and not just the arguments that str() already holds.
        JsTempValueRoot vectorRoot{};
        vectorRoot.count = static_cast<std::intptr_t>(vector.size());
        vectorRoot.array = vector.data();
        JsContext_pushTempRoot(cx, &vectorRoot);
        *rval = JsValue_void;
        // The object parameter is null, so the subject reaches the native through argv[-1], which
        // is slot 1 of the vector.
        bool ok = native(cx, nullptr, static_cast<unsigned>(args.size()), vector.data() + 2, rval);
        // Popped on success and failure alike before returning, since the root points into a
        // vector that dies with this function.
        JsContext_popTempRoot(cx, &vectorRoot);
        if (ok)
            hold(*rval);
        return ok;
    }
    // Runs String replace and gives the result as text. A failure becomes a marker text, so it
    // appears as a mismatch in the test's comparison.
    std::u16string replace(const std::u16string& self, JsValue pattern, JsValue replacement)
    {
        JsValue rval = JsValue_void;
        if (!stringMethod(JsString_replace, self, {pattern, replacement}, &rval))
            return u"(failed)";
        return text(rval);
    }
    // Tries to create an empty array. The attempt may leave a report when the class is missing, so
    // the list is cleared to keep that out of later lastError() checks.
    bool arraysAvailable()
    {
        JsObject* a = Js_newArrayObject(cx, 0, nullptr);
        reports.clear();
        return a != nullptr;
    }
    // Reads an array through its length and indexed elements. A value that is not an object, or is
    // null, gives an empty list, so a null match result compares equal to no elements.
    std::vector<std::u16string> elements(JsValue v)
    {
        std::vector<std::u16string> out;
        if (!JsValue_isObject(v) || v == JsValue_null)
            return out;
        JsObject* a = JsValue_toObject(v);
        double n = 0;
        EXPECT_TRUE(JsNumber_fromValue(cx, get(a, "length"), &n));
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(n); ++i) {
            JsValue e = JsValue_void;
            EXPECT_TRUE(Js_getElement(cx, a, i, &e));
            // An undefined element gets its own marker, so a group that took no part in a match
            // can be told from one that matched the empty string.
            out.push_back(e == JsValue_void ? u"(void)" : text(e));
        }
        return out;
    }

    // Optional so that SetUp decides when the engine starts and TearDown can destroy it between
    // popping the root and clearing the report pointer.
    std::optional<TestScriptEngine> engine;
    JsContext* cx = nullptr;
    JsObject* global = nullptr;
    JsObject* ctor = nullptr;
    JsValue keep[64];
    unsigned next = 0;
    JsTempValueRoot root{};
    std::vector<unsigned> reports;
};

// Checks how source and flags are stored and printed, which error number a bad construction
// reports, and what differs between calling the constructor with and without new.
TEST_F(RegExpClass, ConstructionToStringAndErrors)
{
    JsObject* proto = JsValue_toObject(get(ctor, "prototype"));
    // The prototype prints like an empty regexp. An empty source is written (?:) because two
    // slashes alone would start a comment in script.
    EXPECT_EQ(text(callOk(proto, "toString", {})), u"/(?:)/");
    EXPECT_EQ(text(callOk(make(u""), "toString", {})), u"/(?:)/");
    EXPECT_EQ(text(callOk(make(u"a"), "toString", {})), u"/a/");
    // The flags go in as mgi and come out as gim, so the printed order is fixed and does not
    // follow the input. The bare slash gains a backslash in source, which lets the printed form be
    // read back as a literal.
    JsObject* r = make(u"a/b", u"mgi");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(getText(r, "source"), u"a\\/b");
    EXPECT_EQ(text(callOk(r, "toString", {})), u"/a\\/b/gim");
    EXPECT_EQ(text(callOk(r, "toSource", {})), u"/a\\/b/gim");
    EXPECT_EQ(get(r, "global"), JsValue_true);
    EXPECT_EQ(get(r, "ignoreCase"), JsValue_true);
    EXPECT_EQ(get(r, "multiline"), JsValue_true);
    // A slash that is already escaped is left alone and does not get a second backslash.
    EXPECT_EQ(getText(make(u"\\/x"), "source"), u"\\/x");

    // The g is valid but the x is not a flag, so no object is made.
    EXPECT_EQ(make(u"x", u"gx"), nullptr);
    EXPECT_EQ(lastError(), 58u);
    // The range runs backwards: a is 0x61 and Z is 0x5A.
    EXPECT_EQ(make(u"[a-Z]"), nullptr);
    EXPECT_EQ(lastError(), 57u);
    JsObject* g = make(u"a", u"g");
    ASSERT_NE(g, nullptr);
    // Flags cannot be combined with an existing RegExp object as the pattern, even when the flags
    // are valid by themselves.
    EXPECT_EQ(make(std::vector<JsValue>{JsValue_fromObject(g), str(u"i")}), nullptr);
    EXPECT_EQ(lastError(), 165u);
    // With new and no flags argument the result is a separate object with the same source and
    // flags.
    JsObject* copy = make(std::vector<JsValue>{JsValue_fromObject(g)});
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, g);
    EXPECT_EQ(text(callOk(copy, "toString", {})), u"/a/g");
    // RegExp(r) without new and flags is r itself.
    JsValue rval = JsValue_void;
    JsValue args[1] = {JsValue_fromObject(g)};
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), 1, args, &rval));
    EXPECT_EQ(rval, JsValue_fromObject(g));
    JsValue textArgs[1] = {str(u"b+")};
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(ctor), 1, textArgs, &rval));
    ASSERT_TRUE(JsValue_isObject(rval));
    // The direct call does not hold its result as the helpers do, so the object is held here
    // before toString allocates.
    EXPECT_EQ(text(callOk(JsValue_toObject(hold(rval)), "toString", {})), u"/b+/");
    // Methods on another class's object: error 8.
    JsValue plain = hold(JsValue_fromObject(JsObject_create(cx, nullptr, nullptr, nullptr)));
    JsValue execFn = get(proto, "exec");
    JsValue argsA[1] = {str(u"a")};
    // The engine is called directly here, without the clearing that call() does, so the list is
    // emptied by hand.
    reports.clear();
    EXPECT_FALSE(Js_callFunctionValue(cx, JsValue_toObject(plain), execFn, 1, argsA, &rval));
    EXPECT_EQ(lastError(), 8u);
    // A RegExp object is callable: typeof gives "function".
    EXPECT_EQ(Js_getValueType(cx, JsValue_fromObject(g)), JsType_function);
    // A failed compile leaves the object as it was.
    JsObject* kept = make(u"k", u"g");
    // A nonzero lastIndex makes the later check meaningful: if compile reset it before finding the
    // unclosed parenthesis, it would read 0 and not 3.
    EXPECT_TRUE(set(kept, "lastIndex", JsValue_fromInt(3)));
    JsValue bad[1] = {str(u"(")};
    reports.clear();
    EXPECT_FALSE(call(JsValue_fromObject(kept), "compile", {bad[0]}, &rval));
    EXPECT_EQ(lastError(), 54u);
    EXPECT_EQ(text(callOk(kept, "toString", {})), u"/k/g");
    EXPECT_EQ(get(kept, "lastIndex"), JsValue_fromInt(3));
}

// Follows lastIndex through a global search of "foo". The matches of o end at 2 and 3; the third
// call starts at 3, the end of the text, fails, and puts the index back to 0.
TEST_F(RegExpClass, TestAndLastIndex)
{
    JsObject* r = make(u"o", u"g");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(callOk(r, "test", {str(u"foo")}), JsValue_true);
    EXPECT_EQ(get(r, "lastIndex"), JsValue_fromInt(2));
    EXPECT_EQ(callOk(r, "test", {str(u"foo")}), JsValue_true);
    EXPECT_EQ(get(r, "lastIndex"), JsValue_fromInt(3));
    EXPECT_EQ(callOk(r, "test", {str(u"foo")}), JsValue_false);
    EXPECT_EQ(get(r, "lastIndex"), JsValue_fromInt(0));
    // A non-global regexp never changes lastIndex.
    JsObject* plain = make(u"o");
    EXPECT_EQ(callOk(plain, "test", {str(u"foo")}), JsValue_true);
    EXPECT_EQ(get(plain, "lastIndex"), JsValue_fromInt(0));
    // Past the end: false and back to 0.
    EXPECT_TRUE(set(r, "lastIndex", JsValue_fromInt(10)));
    EXPECT_EQ(callOk(r, "test", {str(u"abc")}), JsValue_false);
    EXPECT_EQ(get(r, "lastIndex"), JsValue_fromInt(0));
    JsValue d = JsValue_void;
    // Conversion happens on assignment: 1.7 reads back as the integer 1, and the string "2" below
    // reads back as the integer 2.
    ASSERT_TRUE(JsNumber_newValue(cx, 1.7, &d));
    EXPECT_TRUE(set(r, "lastIndex", hold(d)));
    EXPECT_EQ(get(r, "lastIndex"), JsValue_fromInt(1));
    EXPECT_TRUE(set(r, "lastIndex", str(u"2")));
    EXPECT_EQ(get(r, "lastIndex"), JsValue_fromInt(2));
    // Read-only instance properties: assignments change nothing.
    EXPECT_TRUE(set(r, "source", str(u"zzz")));
    EXPECT_EQ(getText(r, "source"), u"o");
    EXPECT_TRUE(set(r, "global", JsValue_false));
    EXPECT_EQ(get(r, "global"), JsValue_true);
    // test of undefined searches "undefined".
    JsObject* u = make(u"^undefined$");
    EXPECT_EQ(callOk(u, "test", {JsValue_void}), JsValue_true);
}

// The statics live on the constructor and are shared by the regexps of this engine, so the order
// of the steps matters: the first check relies on no match having run yet.
TEST_F(RegExpClass, StaticsAndAliases)
{
    JsValue rval = JsValue_void;
    // No input yet: exec without an argument reports 59.
    JsObject* x = make(u"x");
    EXPECT_FALSE(call(JsValue_fromObject(x), "test", {}, &rval));
    EXPECT_EQ(lastError(), 59u);

    // The match of b splits "abd" into a, b and d, and the dollar names must read the same values
    // as the long ones.
    EXPECT_EQ(callOk(make(u"b"), "test", {str(u"abd")}), JsValue_true);
    EXPECT_EQ(getText(ctor, "lastMatch"), u"b");
    EXPECT_EQ(getText(ctor, "leftContext"), u"a");
    EXPECT_EQ(getText(ctor, "rightContext"), u"d");
    EXPECT_EQ(getText(ctor, "input"), u"abd");
    EXPECT_EQ(getText(ctor, "$&"), u"b");
    EXPECT_EQ(getText(ctor, "$`"), u"a");
    EXPECT_EQ(getText(ctor, "$'"), u"d");
    EXPECT_EQ(getText(ctor, "$_"), u"abd");

    // The first alternative takes no part, so $1 is empty, and $3 is empty because there is no
    // third group. Both read as "" here, whereas exec gives undefined for the first case.
    EXPECT_EQ(callOk(make(u"(a)|(b)"), "test", {str(u"b")}), JsValue_true);
    EXPECT_EQ(getText(ctor, "$1"), u"");
    EXPECT_EQ(getText(ctor, "$2"), u"b");
    EXPECT_EQ(getText(ctor, "$3"), u"");
    EXPECT_EQ(getText(ctor, "lastParen"), u"b");
    EXPECT_EQ(getText(ctor, "$+"), u"b");
    // A failed match leaves them.
    EXPECT_EQ(callOk(make(u"q"), "test", {str(u"zzz")}), JsValue_false);
    EXPECT_EQ(getText(ctor, "$2"), u"b");

    // The statics keep the matched text themselves: a new input and a
    // collection leave lastMatch and the parens readable.
    EXPECT_EQ(callOk(make(u"(w+)o"), "test", {str(u"hello wwworld")}), JsValue_true);
    EXPECT_TRUE(set(ctor, "input", str(u"x")));
    // Dropping the test's own references leaves the statics as what must keep the matched text
    // alive through the collection.
    for (JsValue& v : keep)
        v = JsValue_null;
    Js_gc(cx);
    std::u16string filler;
    // Allocates enough strings to reuse freed cells, so a static that pointed at collected text
    // would read filler and not wwwo. The ring in hold() lets the older ones go.
    for (int k = 0; k < 2000; ++k)
        str(u"filler text that takes the freed cells " + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)));
    EXPECT_EQ(getText(ctor, "lastMatch"), u"wwwo");
    EXPECT_EQ(getText(ctor, "$1"), u"www");
    EXPECT_EQ(getText(ctor, "rightContext"), u"rld");
    EXPECT_EQ(getText(ctor, "input"), u"x");

    // input = 5 stores "5", which exec without arguments searches.
    EXPECT_TRUE(set(ctor, "input", JsValue_fromInt(5)));
    // Compares the values themselves and not their text, so the alias has to return the same
    // stored string.
    EXPECT_EQ(get(ctor, "input"), get(ctor, "$_"));
    EXPECT_EQ(getText(ctor, "input"), u"5");
    EXPECT_EQ(callOk(make(u"^5$"), "test", {}), JsValue_true);
    // multiline = "yes" stores true and makes ^ match after line breaks.
    JsObject* caret = make(u"^b");
    EXPECT_EQ(callOk(caret, "test", {str(u"a\nb")}), JsValue_false);
    EXPECT_TRUE(set(ctor, "multiline", str(u"yes")));
    EXPECT_EQ(get(ctor, "multiline"), JsValue_true);
    EXPECT_EQ(get(ctor, "$*"), JsValue_true);
    EXPECT_EQ(callOk(caret, "test", {str(u"a\nb")}), JsValue_true);
    EXPECT_TRUE(set(ctor, "multiline", JsValue_false));
    EXPECT_EQ(callOk(caret, "test", {str(u"a\nb")}), JsValue_false);
}

// Covers regexps made directly from characters, as for a literal in a script: clones share the
// compiled record but keep their own lastIndex, and compile errors go to the reporter passed in.
TEST_F(RegExpClass, LiteralObjectsAndClones)
{
    const char16_t body[] = u"a+b";
    // The length of 3 leaves out the terminator of the array.
    JsObject* literal = JsRegExp_newObjectFromChars(cx, nullptr, body, 3, JsRegExp_global | JsRegExp_ignoreCase);
    ASSERT_NE(literal, nullptr);
    hold(JsValue_fromObject(literal));
    EXPECT_EQ(text(callOk(literal, "toString", {})), u"/a+b/gi");
    JsRegExp* re = static_cast<JsRegExp*>(Js_getPrivate(cx, literal));
    ASSERT_NE(re, nullptr);
    // Held by the object and by the runtime's cache of compiled patterns.
    EXPECT_EQ(re->referenceCount, 2u);
    JsObject* other = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
    hold(JsValue_fromObject(other));
    // A nonzero index on the original shows that the clone starts from 0 and does not copy it.
    EXPECT_TRUE(set(literal, "lastIndex", JsValue_fromInt(4)));
    JsObject* clone = JsRegExp_cloneObject(cx, literal, other);
    ASSERT_NE(clone, nullptr);
    hold(JsValue_fromObject(clone));
    // Cloning adds a reference to the same record and compiles nothing, so the count goes from 2
    // to 3.
    EXPECT_EQ(Js_getPrivate(cx, clone), re);
    EXPECT_EQ(re->referenceCount, 3u);
    EXPECT_EQ(JsObject_getParentSlot(clone), other);
    EXPECT_EQ(get(clone, "lastIndex"), JsValue_fromInt(0));
    // The upper-case match shows that the ignore-case flag came along with the shared record.
    EXPECT_EQ(callOk(clone, "test", {str(u"xAAB")}), JsValue_true);
    // A literal with a bad pattern is reported through the reporter.
    struct Seen {
        unsigned number = 0;
        std::u16string text;
    } seen;
    // The first member is handed back to the callback as its opaque pointer. The lambda captures
    // nothing, so it converts to a plain function pointer and must reach seen that way.
    JsRegExpReporter reporter{&seen, [](JsContext*, void* ts, unsigned, unsigned number, const char16_t* where) {
                                  auto* s = static_cast<Seen*>(ts);
                                  s->number = number;
                                  s->text = where != nullptr ? where : u"";
                                  return false;
                              }};
    // The first star repeats b and the second has nothing to repeat, so the reported position is
    // the final star.
    EXPECT_EQ(JsRegExp_newObjectFromChars(cx, &reporter, u"ab**", 4, 0), nullptr);
    EXPECT_EQ(seen.number, 46u);
    EXPECT_EQ(seen.text, u"*");
    // Dropping both objects frees the shared record through the finalizers.
    for (JsValue& v : keep)
        v = JsValue_null;
    Js_gc(cx);
}

// Checks the array that exec returns: the whole match, then the groups, with index and input as
// extra properties.
TEST_F(RegExpClass, ExecArraysAndCallHook)
{
    if (!arraysAvailable())
        GTEST_SKIP() << "the Array class is not built";
    JsObject* r = make(u"(a)|(b)");
    JsValue a = callOk(r, "exec", {str(u"b")});
    // The unmatched first group is undefined in the array, where RegExp.$1 would read as an empty
    // string.
    EXPECT_EQ(elements(a), (std::vector<std::u16string>{u"b", u"(void)", u"b"}));
    EXPECT_EQ(get(JsValue_toObject(a), "index"), JsValue_fromInt(0));
    EXPECT_EQ(getText(JsValue_toObject(a), "input"), u"b");
    JsObject* g = make(u"o", u"g");
    JsValue first = callOk(g, "exec", {str(u"foo")});
    EXPECT_EQ(get(JsValue_toObject(first), "index"), JsValue_fromInt(1));
    EXPECT_EQ(get(g, "lastIndex"), JsValue_fromInt(2));
    // The two matches of o in "foo" are used up by now, so the call after this one gives null and
    // resets lastIndex.
    EXPECT_EQ(callOk(g, "exec", {str(u"foo")}) != JsValue_null, true);
    EXPECT_EQ(callOk(g, "exec", {str(u"foo")}), JsValue_null);
    EXPECT_EQ(get(g, "lastIndex"), JsValue_fromInt(0));
    // r("abc") is r.exec("abc").
    JsValue args[1] = {str(u"xbx")};
    JsValue rval = JsValue_void;
    ASSERT_TRUE(Js_callFunctionValue(cx, global, JsValue_fromObject(r), 1, args, &rval));
    EXPECT_EQ(elements(hold(rval)), (std::vector<std::u16string>{u"b", u"(void)", u"b"}));
}

// A replacer that returns its arguments joined by commas inside brackets, so the tests can read
// what it was given and in which order.
bool recordReplacer(JsContext* cx, JsObject*, unsigned argc, JsValue* argv, JsValue* rval)
{
    std::u16string out = u"[";
    for (unsigned i = 0; i < argc; ++i) {
        if (i > 0)
            out += u",";
        if (argv[i] == JsValue_void) {
            out += u"void";
            continue;
        }
        JsString* s = JsString_fromValue(cx, argv[i]);
        if (s == nullptr)
            return false;
        out.append(JsString_chars(s), JsString_length(s));
    }
    // The result ends in a dollar form on purpose. If replace expanded the replacer's result, the
    // $& would turn into the matched text.
    out += u"$&]";
    JsString* result = JsString_newCopyN(cx, out.data(), out.size(), 0);
    if (result == nullptr)
        return false;
    *rval = JsValue_fromString(result);
    return true;
}

// Runs the same replacements under version 140 and the default version, which disagree on text
// patterns, on missing groups and on a backslash before a dollar. The version is a setting of the
// context, so it must be set before the calls it is meant for.
TEST_F(RegExpClass, ReplaceByVersionAndReplacers)
{
    // Version 140: a pattern text is a regexp; the default version matches
    // it literally.
    Js_setVersion(cx, 140);
    EXPECT_EQ(replace(u"aXbX", str(u"X"), str(u"-")), u"a-bX");
    // As a regexp the dot matches the a. Under the default version below, it matches the literal
    // dot at the end.
    EXPECT_EQ(replace(u"ab.", str(u"."), str(u"-")), u"-b.");
    Js_setVersion(cx, 0);
    EXPECT_EQ(replace(u"ab.", str(u"."), str(u"-")), u"ab-");
    EXPECT_EQ(replace(u"abc", str(u"x"), str(u"-")), u"abc");

    JsObject* one = make(u"(b)");
    JsValue oneValue = JsValue_fromObject(one);
    // There is no second group, so the default version keeps $2 as text. Version 140, further
    // down, replaces it with nothing.
    EXPECT_EQ(replace(u"abc", oneValue, str(u"$1$2")), u"ab$2c");
    // For b in "abc" the forms give, in order, a dollar sign, the match b, the text before it a,
    // the text after it c, and the last group b.
    EXPECT_EQ(replace(u"abc", oneValue, str(u"[$$|$&|$`|$'|$+]")), u"a[$|b|a|c|b]c");
    // The default version keeps the backslash and still expands $1; version 140 leaves the
    // backslash and the form unexpanded.
    EXPECT_EQ(replace(u"abc", oneValue, str(u"\\$1")), u"a\\bc");
    EXPECT_EQ(replace(u"abc", oneValue, str(u"$")), u"a$c");
    EXPECT_EQ(replace(u"abc", oneValue, str(u"$0$x")), u"a$0$xc");
    Js_setVersion(cx, 140);
    EXPECT_EQ(replace(u"abc", oneValue, str(u"$1$2")), u"abc");
    EXPECT_EQ(replace(u"abc", oneValue, str(u"\\$1")), u"a\\$1c");
    EXPECT_EQ(replace(u"abc", oneValue, str(u"$01")), u"a$01c");
    Js_setVersion(cx, 0);
    // Two-digit forms take the second digit only when that group exists.
    JsObject* eleven = make(u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)");
    // There are eleven groups, so $11 is k. There is no group 12, so $12 is read as $1 followed by
    // the digit 2, which gives a2.
    EXPECT_EQ(replace(u"abcdefghijk", JsValue_fromObject(eleven), str(u"$11$12")), u"ka2");

    // Global replace, also with an empty regexp between every unit.
    EXPECT_EQ(replace(u"a.b.c", JsValue_fromObject(make(u"\\.", u"g")), str(u"<$&>")), u"a<.>b<.>c");
    EXPECT_EQ(replace(u"abc", JsValue_fromObject(make(u"", u"g")), str(u"-")), u"-a-b-c-");
    EXPECT_EQ(replace(u"", JsValue_fromObject(make(u"", u"g")), str(u"-")), u"-");
    // The first match takes the three letters, and an empty match at the end of the text adds the
    // second dash.
    EXPECT_EQ(replace(u"aaa", JsValue_fromObject(make(u"a*", u"g")), str(u"-")), u"--");

    // A replacer gets the match, the groups, the position and the subject;
    // its result goes in without dollar forms.
    JsFunction* fun = Js_defineFunction(cx, global, u"replacer", recordReplacer, 0, 0);
    ASSERT_NE(fun, nullptr);
    JsValue replacer = JsValue_fromObject(Js_getFunctionObject(fun));
    // The arguments are the match ab, group a, the unmatched group, position 1 and the subject.
    // The unmatched group arrives as an empty string and not as undefined.
    EXPECT_EQ(replace(u"xaby", JsValue_fromObject(make(u"(a)(z)?b")), replacer), u"x[ab,a,,1,xaby$&]y");
    EXPECT_EQ(replace(u"abab", JsValue_fromObject(make(u"b", u"g")), replacer), u"a[b,1,abab$&]a[b,3,abab$&]");
    // The statics after a replace describe its own last match.
    EXPECT_EQ(getText(ctor, "lastMatch"), u"b");
    EXPECT_EQ(getText(ctor, "leftContext"), u"aba");
}

// A global replace reads its replacement text once and looks up only the
// parts of each match; the result must be what each form gives by itself,
// under both versions, for texts with few forms and with more than one
// reading holds (those take the form-by-form path).
TEST_F(RegExpClass, GlobalReplacementFormsByVersion)
{
    std::u16string many;
    std::u16string manyExpected;
    // Builds 20 forms, each followed by a literal dot, and the text they give for a match of b.
    // This is the case for more forms than one reading holds.
    for (int k = 0; k < 20; ++k) {
        many += u"$&.";
        manyExpected += u"b.";
    }
    struct Case {
        unsigned version;
        const char16_t* subject;
        const char16_t* pattern;
        std::u16string replacement;
        std::u16string expected;
    };
    // In the first row the second b is at index 3, so its left context is "abc" and its right
    // context is empty. Contexts are taken from the original subject and not from the output built
    // so far.
    const Case cases[] = {
        {0, u"abcb", u"(b)", u"[$$|$&|$`|$'|$+]", u"a[$|b|a|cb|b]c[$|b|abc||b]"},
        {140, u"abcb", u"(b)", u"[$$|$&|$`|$'|$+]", u"a[$|b|a|cb|b]c[$|b|abc||b]"},
        {0, u"abab", u"(b)", u"$1$2", u"ab$2ab$2"},
        {140, u"abab", u"(b)", u"$1$2", u"abab"},
        {0, u"abab", u"(b)", u"\\$1", u"a\\ba\\b"},
        {140, u"abab", u"(b)", u"\\$1", u"a\\$1a\\$1"},
        {0, u"abab", u"b", u"$0$x$", u"a$0$x$a$0$x$"},
        {140, u"abab", u"b", u"$01", u"a$01a$01"},
        {0, u"abcdefghijkabcdefghijk", u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)", u"$11$12", u"ka2ka2"},
        {0, u"x.y", u"", u"<$&>", u"<>x<>.<>y<>"},
        {0, u"abc", u"b", u"no forms", u"ano formsc"},
        {0, u"abcb", u"b", many, u"a" + manyExpected + u"c" + manyExpected},
        {140, u"abcb", u"b", many + u"$1", u"a" + manyExpected + u"c" + manyExpected},
    };
    for (const Case& c : cases) {
        // The version is set before the regexp is made and the replacement runs, so both happen
        // under the version of the row.
        Js_setVersion(cx, c.version);
        JsValue pattern = JsValue_fromObject(make(c.pattern, u"g"));
        EXPECT_EQ(replace(c.subject, pattern, str(c.replacement)), c.expected)
            << "version " << c.version << ", replacement " << std::string(c.replacement.begin(), c.replacement.end());
    }
    Js_setVersion(cx, 0);
}

TEST_F(RegExpClass, ReplacementLengthIsSummedWideAndRefused)
{
    // 65,536 "$&" over a match of 65,536 units would be 2^32 units: it wrapped
    // to 0 when summed in 32 bits. Now it is refused before allocating.
    std::u16string subject(65536, u'q');
    std::u16string dollars;
    for (int k = 0; k < 65536; ++k)
        dollars += u"$&";
    JsValue rval = JsValue_void;
    EXPECT_FALSE(stringMethod(JsString_replace, subject, {JsValue_fromObject(make(u"q+")), str(dollars)}, &rval));
    EXPECT_EQ(lastError(), JsError_outOfMemory);
    // A global replace whose second step passes the limit is refused too.
    std::u16string big = u"z" + std::u16string(1 << 20, u'y') + u"z";
    std::u16string many;
    for (int k = 0; k < 1100; ++k)
        many += u"$`";
    EXPECT_FALSE(
        stringMethod(JsString_replace, big, {JsValue_fromObject(make(u"z", u"g")), str(many)}, &rval));
    EXPECT_EQ(lastError(), JsError_outOfMemory);
}

TEST_F(RegExpClass, SearchAndMatch)
{
    JsValue rval = JsValue_void;
    // The global flag makes no difference to search, which gives the position of the first match.
    ASSERT_TRUE(stringMethod(JsString_search, u"abcb", {JsValue_fromObject(make(u"b", u"g"))}, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(1));
    ASSERT_TRUE(stringMethod(JsString_search, u"abc", {str(u"z")}, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(-1));
    ASSERT_TRUE(stringMethod(JsString_search, u"a.c", {str(u".")}, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(0));  // a regexp: any character
    // The second argument supplies flags for a pattern given as text, so "ab" finds Ab at index 1.
    ASSERT_TRUE(stringMethod(JsString_search, u"xAb", {str(u"ab"), str(u"i")}, &rval));
    EXPECT_EQ(rval, JsValue_fromInt(1));
    // A global match without any match gives null.
    ASSERT_TRUE(stringMethod(JsString_match, u"abc", {JsValue_fromObject(make(u"z", u"g"))}, &rval));
    EXPECT_EQ(rval, JsValue_null);
    ASSERT_TRUE(stringMethod(JsString_match, u"abc", {str(u"z")}, &rval));
    EXPECT_EQ(rval, JsValue_null);
    // A text pattern is compiled on the way in, so match fails with the same number the compile
    // method reports for an unclosed parenthesis.
    EXPECT_FALSE(stringMethod(JsString_match, u"abc", {str(u"(")}, &rval));
    EXPECT_EQ(lastError(), 54u);
    // Placed after the checks whose results are numbers, null or errors, so those still run
    // without the Array class.
    if (!arraysAvailable())
        GTEST_SKIP() << "the Array class is not built";
    // A global match lists the whole matches. The text pattern below is not global and gives the
    // match followed by its groups, as exec does.
    ASSERT_TRUE(stringMethod(JsString_match, u"a1b22c333", {JsValue_fromObject(make(u"\\d+", u"g"))}, &rval));
    EXPECT_EQ(elements(rval), (std::vector<std::u16string>{u"1", u"22", u"333"}));
    ASSERT_TRUE(stringMethod(JsString_match, u"xaby", {str(u"(a)(b)")}, &rval));
    EXPECT_EQ(elements(rval), (std::vector<std::u16string>{u"ab", u"a", u"b"}));
}

TEST_F(RegExpClass, Split)
{
    if (!arraysAvailable())
        GTEST_SKIP() << "the Array class is not built";
    // A row sets either separator or regexp and leaves the other null. The rows pin version
    // differences: an empty subject gives no elements at version 100 but one empty string by
    // default, and a single space drops empty pieces at version 120 but not by default.
    struct Case {
        unsigned version;
        const char16_t* subject;
        const char16_t* separator;  // null: a regexp below
        const char16_t* regexp;
        int limit;  // -1: none
        std::vector<std::u16string> expected;
    } cases[] = {
        {0, u"a,b,", u",", nullptr, -1, {u"a", u"b", u""}},
        {0, u"abc", u"", nullptr, -1, {u"a", u"b", u"c"}},
        {0, u"", u",", nullptr, -1, {u""}},
        {100, u"", u",", nullptr, -1, {}},
        {0, u"a,b,c", u",", nullptr, 0, {}},
        {0, u"a,b,c", u",", nullptr, 2, {u"a", u"b"}},
        {0, u"a,b,c", u",", nullptr, 99, {u"a", u"b", u"c"}},
        {120, u" a  b ", u" ", nullptr, -1, {u"a", u"b"}},
        {0, u" a  b ", u" ", nullptr, -1, {u"", u"a", u"", u"b", u""}},
        {0, u"abc", nullptr, u"", -1, {u"a", u"b", u"c"}},
        {0, u"a1b22c", nullptr, u"\\d+", -1, {u"a", u"b", u"c"}},
        {0, u"a1b2c", nullptr, u"(\\d)", -1, {u"a", u"1", u"b", u"2", u"c"}},
        {0, u"a1b2c", nullptr, u"(\\d)", 2, {u"a", u"1"}},
        {0, u"ab", nullptr, u"a", -1, {u"", u"b"}},
    };
    // Captured groups go into the result between the pieces and count toward the limit: "a1b2c"
    // split by (\d) with limit 2 gives a and 1.
    for (const Case& c : cases) {
        Js_setVersion(cx, static_cast<int>(c.version));
        std::vector<JsValue> args{c.separator != nullptr ? str(c.separator) : JsValue_fromObject(make(c.regexp))};
        // A limit of 0 is passed on and gives an empty array, so the marker for no limit has to be
        // negative.
        if (c.limit >= 0)
            args.push_back(JsValue_fromInt(c.limit));
        JsValue rval = JsValue_void;
        ASSERT_TRUE(stringMethod(JsString_split, c.subject, args, &rval)) << TestStr_utf8(c.subject);
        EXPECT_EQ(elements(rval), c.expected)
            << TestStr_utf8(c.subject) << " at " << TestStr_utf8(c.separator != nullptr ? c.separator : c.regexp)
            << " version " << c.version;
    }
    Js_setVersion(cx, 0);
    JsValue rval = JsValue_void;
    // Without a separator the whole subject comes back as the single element.
    ASSERT_TRUE(stringMethod(JsString_split, u"abc", {}, &rval));
    EXPECT_EQ(elements(rval), (std::vector<std::u16string>{u"abc"}));
}

}  // namespace
