// A script runtime and context for tests. The runtime runs on module tables
// of its own, or on tables the test built (to shape the small-block pool);
// and the runtime stays open on the calling thread for the helper's life,
// since tests call object, string and regular-expression functions
// directly, below the engine's entries. Tests that compile scripts install
// the compiler (JsCompiler_install(engine.rt)). Executables that include
// this link jsengine.
#pragma once

#include <cstddef>
#include <optional>

#include "script/engine/runtime.h"

class TestScriptEngine {
public:
    // Check ok() (or cx) before use: either may be null when memory ran out.
    explicit TestScriptEngine(std::size_t heapLimit = Js_defaultHeapLimit, ModuleTables* tables = nullptr)
    {
        rt = tables != nullptr ? Js_createRuntimeOn(tables, heapLimit) : Js_createRuntime(heapLimit);
        if (rt == nullptr)
            return;
        cx = Js_newContext(rt, 8192);
        scope_.emplace(rt);
    }
    ~TestScriptEngine() { destroy(); }
    TestScriptEngine(const TestScriptEngine&) = delete;
    TestScriptEngine& operator=(const TestScriptEngine&) = delete;

    bool ok() const { return cx != nullptr; }

    // Ends the context and the runtime now (the destructor does it too).
    void destroy()
    {
        if (cx != nullptr)
            Js_destroyContext(cx);
        cx = nullptr;
        scope_.reset();
        Js_destroyRuntime(rt);
        rt = nullptr;
    }

    JsRuntime* rt = nullptr;
    JsContext* cx = nullptr;

private:
    std::optional<JsRuntimeScope> scope_;
};
