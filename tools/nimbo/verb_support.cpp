// Pieces several nimbo verbs share (see verb_support.h).
#include "tools/nimbo/verb_support.h"

#include <cstdio>
#include <cstring>

#include "engine/core/engine.h"
#include "image/image_manager.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/ui_loop.h"

bool NimboArg_isPlainPath(const char* text)
{
    if (text[0] == '/' || text[0] == '.')
        return true;
    const char* colon = std::strchr(text, ':');
    const char* slash = std::strchr(text, '/');
    return colon == nullptr || (slash != nullptr && slash < colon);
}

ErrorNumber NimboArg_toUrl(const char* arg, Url** out)
{
    *out = nullptr;
    if (NimboArg_isPlainPath(arg))
        return Url_fromSystemPath(arg, out);
    char16_t* text = PalFile_nameToUtf16(arg, std::strlen(arg));
    *out = text != nullptr ? Url_create(text) : nullptr;
    Heap_free(text);
    return *out != nullptr ? ErrorNumber{0} : ErrorNumber{Err_outOfMemory};
}

void NimboArg_writeLine(void*, const char* line, std::size_t length)
{
    std::fwrite(line, 1, length, stdout);
    std::fputc('\n', stdout);
}

ErrorNumber NimboEngine_start(const char* verb, EngineContext** ctx, UiLoop** loop)
{
    *ctx = Engine_createContext();
    *loop = nullptr;
    if (*ctx == nullptr || UiLoop_create(*ctx, loop) != 0) {
        std::fprintf(stderr, "nimbo %s: out of memory\n", verb);
        Engine_freeContext(*ctx);
        *ctx = nullptr;
        return Err_outOfMemory;
    }
    EngineOptions options{0, 0};
    // Every image decoder built so far, as the application registers them.
    EngineStart start{*loop, &options, nullptr, nullptr, nullptr, ImageDecoders_registerBuiltIn};
    ErrorNumber err = Engine_start(*ctx, &start);
    if (err != 0) {
        std::fprintf(stderr, "nimbo %s: the engine could not start (error %u)\n", verb, static_cast<unsigned>(err));
        NimboEngine_stop(*ctx, *loop);
        *ctx = nullptr;
        *loop = nullptr;
    }
    return err;
}

void NimboEngine_stop(EngineContext* ctx, UiLoop* loop)
{
    Engine_destroy(ctx);
    Engine_freeContext(ctx);
    UiLoop_destroy(loop);
}
