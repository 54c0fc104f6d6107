// The fuzz targets' shared engine, folders and checks.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "engine/engine.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"

namespace {

void removeFolder()
{
    // With the error code a failed removal is ignored; an exception leaving an exit handler would
    // end the process through std::terminate.
    std::error_code ec;
    std::filesystem::remove_all(Fuzz_folder(), ec);
}

}  // namespace

const std::string& Fuzz_folder()
{
    // Never destroyed: the exit handler that removes it runs after static
    // destructors of objects made before it was registered.
    static const std::string& folder = *new std::string([] {
        // A writable array, because mkdtemp replaces the X's in place and the result is then read
        // from it.
        char pattern[] = "/tmp/nimbo-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            Fuzz_fail("cannot make a temporary folder", __FILE__, __LINE__);
        std::string root = pattern;
        for (const char* sub : {"config", "device", "resource", "home"})
            std::filesystem::create_directories(root + "/" + sub);
        // Fuzz_engine calls this function before creating its context, so the variables are set by
        // then. The final 1 replaces values inherited from the caller's environment.
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("NIMBO_DIRECTORY", (root + "/device").c_str(), 1);
        setenv("NIMBO_DIRECTORY_RO", (root + "/resource").c_str(), 1);
        setenv("NIMBO_FSROOT", (root + "/home").c_str(), 1);
        std::atexit(removeFolder);
        return root;
    }());
    return folder;
}

std::string Fuzz_path(const char* name)
{
    return Fuzz_folder() + "/" + name;
}

void Fuzz_writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // Empty input skips fwrite, and fclose is checked because buffered bytes may fail only when
    // flushed.
    if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        Fuzz_fail("cannot write a file in the temporary folder", __FILE__, __LINE__);
}

EngineContext* Fuzz_engine()
{
    static EngineContext* engine = [] {
        (void)Fuzz_folder();
        EngineContext* ctx = Engine_createContext();
        UiLoop* loop = nullptr;
        if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0)
            Fuzz_fail("cannot create the engine", __FILE__, __LINE__);
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, nullptr};
        if (Engine_start(ctx, &start) != 0)
            Fuzz_fail("cannot start the engine", __FILE__, __LINE__);
        // The engine lives as long as the process: libFuzzer ends it with exit().
        return ctx;
    }();
    return engine;
}

namespace {

// Zero means no failure is due. Each thread counts its own allocations.
thread_local long t_failCountdown = 0;

int failHook(std::size_t)
{
    // After Fuzz_failAfter(3) two calls return 0, the third returns 1 and leaves the count at 0,
    // so later ones pass again.
    return t_failCountdown != 0 && --t_failCountdown == 0 ? 1 : 0;
}

}  // namespace

EngineContext* Fuzz_engineFailing()
{
    static EngineContext* engine = [] {
        EngineContext* ctx = Fuzz_engine();
        // Set after the engine has started, and it stays set; with the countdown at 0 it changes
        // nothing.
        Heap_setFailHook(failHook);
        return ctx;
    }();
    return engine;
}

void Fuzz_failAfter(long count)
{
    t_failCountdown = count;
}

long Fuzz_failCountdown()
{
    // A positive value after a run means that fewer allocations were made than the count asked
    // for.
    return t_failCountdown;
}

void Fuzz_fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    // Abort runs no exit handlers, so the temporary folder is left behind.
    std::abort();
}
