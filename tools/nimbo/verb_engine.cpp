// nimbo engine: creates, configures, initialises and finalises an engine,
// printing each module step with its result and which document formats the
// registered importers read (a placeholder importer reads none).
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/document/importer.h"
#include "platform/config.h"
#include "platform/pal.h"
#include "platform/ui_loop.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Verb_engine keeps one of these on its stack and hands its address to the step hook, so printStep
// can add to it as steps are reported. The verb reads the two lists once the engine has started,
// and the failure count only after the engine is destroyed.
struct StepLog {
    EngineContext* ctx;
    int failures;
    bool quiet;
    std::string reads;         // formats with a working importer
    std::string placeholders;  // formats registered as placeholders
};

// "Importer_register(PDF)" gives "PDF"; other steps give "".
std::string importerFormat(const char* step)
{
    constexpr char k_prefix[] = "Importer_register(";
    std::size_t length = std::strlen(step);
    // The prefix is compared first, so step is known not to be empty when its last character is
    // read.
    if (std::strncmp(step, k_prefix, sizeof k_prefix - 1) != 0 || step[length - 1] != ')')
        return std::string();
    // sizeof counts the terminating zero, which here makes up for the closing bracket:
    // "Importer_register(PDF)" has 22 characters and the array 19 bytes, leaving 3 characters from
    // offset 18, "PDF".
    return std::string(step + sizeof k_prefix - 1, length - sizeof k_prefix);
}

void printStep(void* data, const char* step, ErrorNumber result)
{
    auto* log = static_cast<StepLog*>(data);
    if (result != 0)
        ++log->failures;
    std::string format = importerFormat(step);
    bool placeholder = false;
    // The last importer is taken to be the one this step registered, which holds only if the step
    // succeeded; a failed one goes in neither list.
    if (!format.empty() && result == 0) {
        placeholder = Importer_isPlaceholder(Importer_last(log->ctx));
        std::string& list = placeholder ? log->placeholders : log->reads;
        list += (list.empty() ? "" : ", ") + format;
    }
    // Quiet drops the successful steps only; a failure is still printed.
    if (!log->quiet || result != 0)
        std::printf("  %-34s %s%u%s\n", step, result == 0 ? "ok " : "FAILED ", static_cast<unsigned>(result),
                    placeholder ? "  (placeholder: this format is not read yet)" : "");
}

// Fills the last slot of EngineStart and reports success without registering anything.
ErrorNumber noDecoders(EngineContext*)
{
    return 0;
}

}  // namespace

int Verb_engine(int argc, char** argv)
{
    StepLog log{nullptr, 0, false, {}, {}};
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet") == 0)
            log.quiet = true;
        else
            return NimboArg_bad("engine", "unknown argument '%s'", argv[i]);
    }
    // The hook points at log, and both locals outlive the engine, so steps reported during
    // finalisation still have somewhere to go.
    EngineStepHook hook{nullptr, printStep, &log};
    int status = 1;
    EngineContext* ctx = Engine_createContext();
    // Set before the hook is installed, because printStep passes this context to Importer_last.
    log.ctx = ctx;
    UiLoop* loop = nullptr;
    if (ctx != nullptr)
        Engine_setStepHook(ctx, &hook);
    // The null test comes first so that UiLoop_create gets a real context; either failure is
    // reported as out of memory.
    if (ctx == nullptr || UiLoop_create(ctx, &loop) != 0) {
        NimboError_report("engine", "creating the engine", Err_outOfMemory);
    } else {
        EngineOptions options{0, 0};
        EngineStart start{loop, &options, nullptr, nullptr, nullptr, noDecoders};
        std::printf("start\n");
        ErrorNumber err = Engine_start(ctx, &start);
        if (err == 0) {
            std::printf("documents read: %s\n", log.reads.empty() ? "none" : log.reads.c_str());
            std::printf("not read yet (placeholder importers): %s\n",
                        log.placeholders.empty() ? "none" : log.placeholders.c_str());
            if (!log.quiet)
                std::printf("finalise\n");
        } else {
            NimboError_report("engine", "starting the engine", err);
        }
        // A failed set-up has finalised the engine already (a second
        // finalise finds nothing left to undo).
        Engine_destroy(ctx);
        // Evaluated after Engine_destroy, so one failed step turns the result to FAILED and 1 even
        // when Engine_start returned 0.
        std::printf("engine %s\n", err == 0 && log.failures == 0 ? "ok" : "FAILED");
        status = err == 0 && log.failures == 0 ? 0 : 1;
    }
    // Both branches arrive here, so after a failed creation ctx or loop may still be null.
    Engine_freeContext(ctx);
    UiLoop_destroy(loop);
    return status;
}
