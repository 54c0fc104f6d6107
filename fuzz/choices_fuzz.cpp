// Fuzz target: the choices file, read through the stream layer from the
// device folder as the engine reads it at start-up and written into a fresh
// settings store, and its number parser.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/document/choices.h"
#include "fuzz/fuzz_support.h"
#include "platform/context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    // Each input starts from an empty store.
    std::remove(Fuzz_path("config/torvex/settings").c_str());
    Fuzz_writeFile(Fuzz_path("device/choices.txt"), data, size);
    (void)ChoicesFile_load(ctx, ctx->config, nullptr);

    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    std::int32_t number = 0;
    (void)ChoicesFile_parseNumber(text.c_str(), &number);
    return 0;
}
