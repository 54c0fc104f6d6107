/*
 * Builds a running engine for benchmarks inside a fresh folder under /tmp, by pointing the process
 * environment at that folder before the engine context is created.
 */
#include "bench_engine.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui_loop.h"

EngineContext* BenchEngine_start(const char* prefix, UiLoop** loopOut)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    const std::string temp = pattern;
    for (const char* sub : {"config", "device", "home"})
        std::filesystem::create_directories(temp + "/" + sub);
    setenv("XDG_CONFIG_HOME", (temp + "/config").c_str(), 1);
    setenv("NIMBO_DIRECTORY", (temp + "/device").c_str(), 1);
    setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
    setenv("NIMBO_FSROOT", (temp + "/home").c_str(), 1);
    EngineContext* ctx = Engine_createContext();
    UiLoop* loop = nullptr;
    if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0)
        std::abort();
    EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (Engine_start(ctx, &start) != 0)
        std::abort();
    if (loopOut != nullptr)
        *loopOut = loop;
    return ctx;
}

EngineContext* BenchEngine_shared()
{
    // Initialised on the first call; nothing here stops the engine, so it lasts until the process
    // ends.
    static EngineContext* ctx = BenchEngine_start("torvex-bench");
    return ctx;
}

Umo_Property BenchEngine_prop(std::uint32_t id, std::uint16_t type, std::intptr_t value)
{
    Umo_Property p{};
    Umo_Property_setValue(&p, id, type, value);
    return p;
}
