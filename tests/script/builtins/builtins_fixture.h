// Shared set-up of the built-in class tests: an engine with a global object
// and its standard classes, values made from C++, and calls of methods the
// way the interpreter makes them.
#pragma once

#include "../engine/engine_fixture.h"
#include "script/engine/atom.h"
#include "script/engine/class_api.h"
#include "script/engine/function.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace builtinstest {

inline thread_local std::vector<unsigned>* t_reports = nullptr;

inline void recordReport(JsContext*, const char*, JsErrorReport* report)
{
    if (t_reports != nullptr)
        t_reports->push_back(report->errorNumber);
}

inline JsClass plainClass(const char16_t* name)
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

inline const JsClass kGlobalClass = plainClass(u"global");

class Builtins : public enginetest::EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (oneBlockChunks_)
            useOneBlockChunks();
        rt = Js_createRuntime(Js_defaultHeapLimit);
        ASSERT_NE(rt, nullptr);
        cx = Js_newContext(rt, 8192);
        ASSERT_NE(cx, nullptr);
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
        root_.array = roots.data();
        JsContext_pushTempRoot(cx, &root_);
    }
    void TearDown() override
    {
        JsContext_popTempRoot(cx, &root_);
        Js_destroyContext(cx);
        Js_destroyRuntime(rt);
        t_reports = nullptr;
        Js_destroySmallBlockPool();
        ASSERT_TRUE(SmallBlockPool_setUp(tables_));
        EngineFixture::TearDown();
    }
    JsValue keep(JsValue v)
    {
        if (roots.size() < roots.capacity()) {
            roots.push_back(v);
            root_.count = static_cast<std::intptr_t>(roots.size());
        }
        return v;
    }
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
    bool set(JsObject* o, const char* name, JsValue v) { return o->map->ops->writeProperty(cx, o, id(name), &v); }
    bool has(JsObject* o, const char* name)
    {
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
        roots.clear();
        root_.count = 0;
    }

    bool oneBlockChunks_ = false;
    JsRuntime* rt = nullptr;
    JsContext* cx = nullptr;
    JsObject* global = nullptr;
    std::vector<unsigned> reports;
    std::vector<JsValue> roots;
    JsTempValueRoot root_{};
};

}  // namespace builtinstest
