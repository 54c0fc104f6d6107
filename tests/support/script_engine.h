// A script runtime and context for tests. The runtime runs on module tables
// of its own, or on tables the test built (to shape the small-block pool).
// Tests that call object, string and number functions directly pass the
// context (or tables()) as every engine call does: nothing is set up on the
// calling thread. Tests that compile scripts install the compiler
// (JsCompiler_install(engine.rt)). Executables that include this link
// jsengine.
#pragma once

#include <cstddef>

#include "script/engine/runtime.h"

class TestScriptEngine {
public:
    // Check ok() (or cx) before use: either may be null when memory ran out.
    explicit TestScriptEngine(std::size_t heapLimit = Js_defaultHeapLimit, ModuleTables* tables = nullptr)
    {
        rt = tables != nullptr ? Js_createRuntimeOn(tables, heapLimit) : Js_createRuntime(heapLimit);
        if (rt != nullptr)
            cx = Js_newContext(rt, 8192);
    }
    ~TestScriptEngine() { destroy(); }
    TestScriptEngine(const TestScriptEngine&) = delete;
    TestScriptEngine& operator=(const TestScriptEngine&) = delete;

    bool ok() const { return cx != nullptr; }
    // The module tables the runtime runs on.
    ModuleTables* tables() const { return rt != nullptr ? rt->moduleTables : nullptr; }

    // Ends the context and the runtime now (the destructor does it too).
    // Tables the test built stay the test's.
    void destroy()
    {
        if (cx != nullptr)
            Js_destroyContext(cx);
        cx = nullptr;
        Js_destroyRuntime(rt);
        rt = nullptr;
    }

    JsRuntime* rt = nullptr;
    JsContext* cx = nullptr;
};
