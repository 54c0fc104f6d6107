// Shared set-up of the built-in class tests: an engine runtime and context
// with the standard classes on a fresh global, helpers to make values and to
// call methods the way the interpreter makes them, and a guard that sets the
// time zone for one test.
#pragma once

#include "../engine/engine_fixture.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/js_string.h"
#include "script/engine/module_tables.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"
#include "tests/support/script_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace builtinstest {

// The error reporter gets no pointer to the fixture, so it reaches the running fixture's list
// through this one. It is kept per thread, and while it is null reports are dropped.
inline thread_local std::vector<unsigned>* t_reports = nullptr;

inline void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

inline JsClass plainClass(const char16_t* name)
{
    // Value-initialised, so a hook or flag not set below stays zero or null. The name is stored as
    // a pointer and must outlive the class, as a literal does.
    JsClass c{};
    c.name = name;
    c.addProperty = c.delProperty = c.getProperty = c.setProperty = Js_propertyStub;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = Js_finalizeStub;
    return c;
}

inline const JsClass kGlobalClass = plainClass(u"global");

// Sets TZ for the guard's lifetime (null unsets it) and restores it after.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone)
    {
        // The text is copied into old_ before setenv runs, because setenv may invalidate the
        // pointer getenv gave.
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        if (zone != nullptr)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        // Makes the C library take in the new TZ; without it, later conversions could go on using
        // the old zone.
        tzset();
    }
    ~ZoneGuard()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    // Tells an unset TZ from one set to an empty text, so that the destructor knows whether to
    // unset it.
    bool hadOld_ = false;
    std::string old_;
};

// Module tables, a runtime and a context whose global has the standard
// classes. Set TZ before SetUp: the Date class reads the zone when made.
class BuiltinsFixture : public ::testing::Test {
protected:
    void SetUp() override { makeEngine(); }
    void TearDown() override { destroyEngine(); }

    // Builds from the bottom up: tables, block pool, engine, error reporter, global. An ASSERT
    // here leaves tables_ set, so destroyEngine can still take down what was made.
    void makeEngine()
    {
        tables_ = ModuleTables_build();
        ASSERT_NE(tables_, nullptr);
        ASSERT_TRUE(SmallBlockPool_setUp(tables_));
        if (oneBlockChunks_) {
            // Every small block a heap allocation of its own, so that the
            // failure loops can refuse each one.
            SmallBlockPool_tearDown(tables_);
            // Chunks of one block replace the pool just set up. This has to happen before the
            // engine is built on these tables.
            tables_->slots[ModuleSlot_smallBlocks] = SmallBlockPool_create(SmallBlock_engineBlockSize, 1);
            ASSERT_NE(tables_->slots[ModuleSlot_smallBlocks], nullptr);
        }
        engine_.emplace(Js_defaultHeapLimit, tables_);
        ASSERT_TRUE(engine_->ok());
        rt = engine_->rt;
        cx = engine_->cx;
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
        cx->globalObject = global;
    }
    // Takes things down in reverse order: the engine goes before the pool and the tables it was
    // built on. A null tables_ means there is nothing to take down, so a second call does nothing.
    void destroyEngine()
    {
        if (tables_ == nullptr)
            return;
        engine_.reset();
        rt = nullptr;
        cx = nullptr;
        t_reports = nullptr;
        Js_destroySmallBlockPool(tables_);
        ModuleTables_free(tables_);
        tables_ = nullptr;
    }

    JsValue str(const std::string& s)
    {
        JsString* string = Js_newStringFromBytes(cx, s.data(), s.size());
        EXPECT_NE(string, nullptr);
        return JsValue_fromString(string);
    }
    JsValue num(double d)
    {
        JsValue v = 0;
        EXPECT_TRUE(JsNumber_newValue(cx, d, &v));
        return v;
    }
    // Converts whatever value it gets, not just strings, and gives "(failed)" when the conversion
    // fails. Each 16-bit unit is cut to one char, so the result is meaningful for ASCII text.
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
        double d = -12345;
        EXPECT_TRUE(JsNumber_fromValue(cx, v, &d));
        return d;
    }
    JsValue get(JsObject* o, const char* name)
    {
        JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        JsValue v = 12345;
        EXPECT_TRUE(o->map->ops->readProperty(cx, o, JsObject_checkStringIndex(JsId_fromAtom(atom)), &v)) << name;
        return v;
    }
    // JsValue_null is ruled out apart from the object test, so null and non-object values both
    // give nullptr.
    JsObject* object(JsValue v) { return JsValue_isObject(v) && v != JsValue_null ? JsValue_toObject(v) : nullptr; }
    // Calls obj.name(args); false when the call fails.
    bool call(JsObject* obj, const char* name, std::vector<JsValue> args, JsValue* rval)
    {
        JsValue fn = get(obj, name);
        return Js_callFunctionValue(cx, obj, fn, static_cast<unsigned>(args.size()), args.data(), rval);
    }
    double callNumber(JsObject* obj, const char* name, std::vector<JsValue> args = {})
    {
        JsValue rval = JsValue_void;
        if (!call(obj, name, std::move(args), &rval)) {
            ADD_FAILURE() << name << " failed";
            return -12345;
        }
        // The type is checked before toNumber, which converts: a method that wrongly returned the
        // string "5" would otherwise pass as 5. NaN is a number here.
        EXPECT_TRUE(JsValue_isNumber(rval)) << name;
        return toNumber(rval);
    }
    std::string callText(JsObject* obj, const char* name, std::vector<JsValue> args = {})
    {
        JsValue rval = JsValue_void;
        if (!call(obj, name, std::move(args), &rval))
            return "(failed)";
        return text(rval);
    }
    // The error number a failing call reports (0 when none).
    unsigned failing(JsObject* obj, const char* name, std::vector<JsValue> args)
    {
        // Cleared first, so that the number returned comes from this call and not from an earlier
        // one.
        reports.clear();
        JsValue rval = JsValue_void;
        EXPECT_FALSE(call(obj, name, std::move(args), &rval)) << name;
        return reports.empty() ? 0 : reports.back();
    }

    // Read once, in makeEngine, so a derived fixture must set it before SetUp runs.
    bool oneBlockChunks_ = false;
    ModuleTables* tables_ = nullptr;
    // Optional, so that the engine can be made after the tables and destroyed before them,
    // whatever the order of the members.
    std::optional<TestScriptEngine> engine_;
    JsRuntime* rt = nullptr;
    JsContext* cx = nullptr;
    JsObject* global = nullptr;
    std::vector<unsigned> reports;
};

// Same number, NaN equal to NaN and -0 apart from +0.
inline bool sameNumber(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // The == operator holds 0.0 and -0.0 equal, so the sign bits are compared as well.
    return a == b && std::signbit(a) == std::signbit(b);
}

// Runs a shell command and gives its standard output lines; ok false when it
// could not run or exited with a failure.
inline std::vector<std::string> runLines(const std::string& command, bool* ok)
{
    // Lines already read are returned even when the command fails, so callers must look at ok and
    // not just at an empty result.
    std::vector<std::string> lines;
    *ok = false;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return lines;
    std::string line;
    char buffer[4096];
    // fgets gives at most 4095 characters at a time, so a longer line arrives in pieces. They
    // gather in line until a newline ends it.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    // The last line may lack a newline; it is still counted.
    if (!line.empty())
        lines.push_back(line);
    *ok = pclose(pipe) == 0;
    return lines;
}

// Differs from BuiltinsFixture in that the values its helpers make or read are registered as
// garbage collection roots through keep().
class Builtins : public enginetest::ScriptEngineFixture {
protected:
    void SetUp() override
    {
        // The base set-up and the engine start are separate calls so that the block pool can be
        // changed between them.
        EngineFixture::SetUp();
        if (oneBlockChunks_)
            useOneBlockChunks();
        // An ASSERT inside startEngine returns from that function alone; this wrapper stops SetUp
        // too, before cx is used.
        ASSERT_NO_FATAL_FAILURE(startEngine());
        Js_setErrorReporter(cx, recordReport);
        t_reports = &reports;
        global = JsObject_create(cx, &kGlobalClass, nullptr, nullptr);
        ASSERT_NE(global, nullptr);
        ASSERT_TRUE(Js_initStandardClasses(cx, global));
        cx->globalObject = global;
        // Everything the tests make stays alive: they hold raw pointers.
        roots.reserve(4096);
        JsTempValueRoot r{};
        root_ = r;
        root_.count = 0;
        // The address is taken once, so the vector must not reallocate while the root is
        // registered. That is why it is reserved above and why keep() stops at the capacity.
        root_.array = roots.data();
        JsContext_pushTempRoot(cx, &root_);
    }
    void TearDown() override
    {
        // The root comes off the context while the context still exists. t_reports is cleared
        // after stopEngine, so errors reported during the shutdown are still recorded.
        JsContext_popTempRoot(cx, &root_);
        stopEngine();
        t_reports = nullptr;
        EngineFixture::TearDown();
    }
    // Roots the value and hands it back, so calls can be nested. Once the reserved room is full,
    // values pass through unrooted; loops that make many should call dropKept() between runs.
    JsValue keep(JsValue v)
    {
        if (roots.size() < roots.capacity()) {
            roots.push_back(v);
            root_.count = static_cast<std::intptr_t>(roots.size());
        }
        return v;
    }
    // Stops at the first zero byte and widens char by char, so it suits ASCII; str16 takes
    // embedded zeros and other units.
    JsValue str(const char* s) { return str16(std::u16string(s, s + std::strlen(s))); }
    JsValue str16(const std::u16string& s)
    {
        JsString* string = JsString_newCopyN(cx, s.data(), s.size(), 0);
        EXPECT_NE(string, nullptr);
        return keep(JsValue_fromString(string));
    }
    JsValue num(double d)
    {
        JsValue v = 0;
        EXPECT_TRUE(JsNumber_newValue(cx, d, &v));
        return keep(v);
    }
    JsValue obj(JsObject* o) { return keep(JsValue_fromObject(o)); }
    std::u16string text16(JsValue v)
    {
        JsString* s = JsString_fromValue(cx, v);
        if (s == nullptr)
            return u"(failed)";
        return std::u16string(JsString_chars(s), JsString_length(s));
    }
    std::string text(JsValue v)
    {
        std::u16string t = text16(v);
        std::string out;
        for (char16_t c : t)
            out += c < 128 ? static_cast<char>(c) : '?';
        return out;
    }
    double number(JsValue v)
    {
        double d = -12345;
        EXPECT_TRUE(JsNumber_fromValue(cx, v, &d));
        return d;
    }
    JsId id(const char* name)
    {
        JsAtom* atom = JsAtom_atomizeBytes(cx, name, std::strlen(name), 0);
        EXPECT_NE(atom, nullptr);
        return JsObject_checkStringIndex(JsId_fromAtom(atom));
    }
    JsValue get(JsObject* o, const char* name)
    {
        JsValue v = 12345;
        EXPECT_TRUE(o->map->ops->readProperty(cx, o, id(name), &v)) << name;
        return keep(v);
    }
    // The write gets the address of the local copy, so a setter that changes the value does not
    // alter the caller's.
    bool set(JsObject* o, const char* name, JsValue v) { return o->map->ops->writeProperty(cx, o, id(name), &v); }
    bool has(JsObject* o, const char* name)
    {
        // The lookup gives the object that holds the property, and a found property has to be
        // dropped against that holder, not against o.
        JsObject* holder = nullptr;
        JsPropertyNode* node = nullptr;
        EXPECT_TRUE(o->map->ops->lookupProperty(cx, o, id(name), &holder, &node));
        if (node != nullptr)
            JsObject_dropProperty(cx, holder, node);
        return node != nullptr;
    }
    // Calls self.name(args): the interpreter's way, through the function.
    bool call(JsValue self, const char* name, std::vector<JsValue> args, JsValue* rval)
    {
        JsObject* o = nullptr;
        if (!JsObject_fromValue(cx, self, &o) || o == nullptr)
            return false;
        // The conversion may have made a new object for a primitive self, which nothing else would
        // keep alive during the call.
        keep(JsValue_fromObject(o));
        JsValue fn = get(o, name);
        *rval = JsValue_void;
        bool ok = Js_callFunctionValue(cx, o, fn, static_cast<unsigned>(args.size()), args.data(), rval);
        keep(*rval);
        return ok;
    }
    JsValue callValue(JsValue self, const char* name, std::vector<JsValue> args)
    {
        JsValue rval = JsValue_void;
        EXPECT_TRUE(call(self, name, std::move(args), &rval)) << name;
        return rval;
    }
    std::string callText(JsValue self, const char* name, std::vector<JsValue> args)
    {
        JsValue rval = JsValue_void;
        if (!call(self, name, std::move(args), &rval))
            return "(failed)";
        return text(rval);
    }
    // The last error number a failing call reported (0 for none).
    unsigned failing(JsValue self, const char* name, std::vector<JsValue> args)
    {
        reports.clear();
        JsValue rval = JsValue_void;
        EXPECT_FALSE(call(self, name, std::move(args), &rval)) << name;
        return reports.empty() ? 0 : reports.back();
    }
    JsValue global_() { return JsValue_fromObject(global); }

    // Forgets what keep() rooted (loops that make values run after run).
    void dropKept()
    {
        // clear() keeps the vector's storage, so root_.array stays valid. Values kept earlier may
        // be collected from here on and must not be used again.
        roots.clear();
        root_.count = 0;
    }

    bool oneBlockChunks_ = false;
    JsObject* global = nullptr;
    std::vector<unsigned> reports;
    std::vector<JsValue> roots;
    // Registered by address, so it has to stay in place between the push in SetUp and the pop in
    // TearDown.
    JsTempValueRoot root_{};
};

}  // namespace builtinstest
