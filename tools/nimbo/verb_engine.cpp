// nimbo engine: creates, configures, initialises and finalises an engine,
// printing each module step with its result.
#include <cstdio>
#include <cstring>

#include "engine/core/engine.h"
#include "platform/config.h"
#include "platform/pal.h"
#include "platform/ui_loop.h"
#include "tools/nimbo/verbs.h"

namespace {

struct StepLog {
    int failures;
    bool quiet;
};

void printStep(void* data, const char* step, ErrorNumber result)
{
    auto* log = static_cast<StepLog*>(data);
    if (result != 0)
        ++log->failures;
    if (!log->quiet || result != 0)
        std::printf("  %-34s %s%u\n", step, result == 0 ? "ok " : "FAILED ", static_cast<unsigned>(result));
}

ErrorNumber noDecoders(EngineContext*)
{
    return 0;
}

}  // namespace

int Verb_engine(int argc, char** argv)
{
    StepLog log{0, false};
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") == 0) {
            log.quiet = true;
        } else {
            std::fprintf(stderr, "usage: nimbo engine [--quiet]\n");
            return 2;
        }
    }
    EngineStepHook hook{nullptr, printStep, &log};
    Engine_setStepHook(&hook);
    int status = 1;
    EngineContext* ctx = Engine_createContext();
    UiLoop* loop = nullptr;
    if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0) {
        std::fprintf(stderr, "nimbo engine: out of memory\n");
    } else {
        EngineOptions options{0, 0};
        EngineStart start{loop, &options, nullptr, nullptr, nullptr, noDecoders};
        std::printf("start\n");
        ErrorNumber err = Engine_start(ctx, &start);
        if (err == 0) {
            std::printf("finalise\n");
            Engine_destroy(ctx);
        } else {
            // A failed set-up has finalised the engine already (a second
            // finalise finds nothing left to undo).
            Engine_destroy(ctx);
        }
        std::printf("engine %s\n", err == 0 && log.failures == 0 ? "ok" : "FAILED");
        status = err == 0 && log.failures == 0 ? 0 : 1;
    }
    Engine_setStepHook(nullptr);
    Engine_freeContext(ctx);
    UiLoop_destroy(loop);
    return status;
}
