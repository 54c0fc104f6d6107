// nimbo cat [-v] [--user NAME:PASSWORD] [--timeout SECONDS] URL-OR-PATH: writes the bytes of whatever
// the stream layer opens to standard output; a directory URL lists its entries, one a line.
// With -v the header blocks of an http or https exchange go to standard error;
// --user answers the password prompts of servers that ask for one; --timeout
// is the longest wait for a server without progress. An answer with a status
// of 400 or more shows its body and fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "net/http/cookie.h"
#include "net/http/http_client.h"
#include "net/http/http_prompt.h"
#include "net/http/http_scheme.h"
#include "net/http/net_http.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "platform/socket.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

// Writes a header block to standard error, each line behind "> " (what was
// sent) or "< " (what came back).
void traceBlock(void*, int response, const char* text, std::size_t length)
{
    const char* mark = response ? "< " : "> ";
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; i++) {
        if (text[i] != '\n')
            continue;
        std::size_t end = i > start && text[i - 1] == '\r' ? i - 1 : i;
        if (end > start)
            std::fprintf(stderr, "%s%.*s\n", mark, static_cast<int>(end - start), text + start);
        start = i + 1;
    }
    std::fprintf(stderr, "%s\n", mark);
}


int listDirectory(const Url* url, EngineContext* ctx)
{
    VfsHandle* dir = nullptr;
    if (Vfs_open(url, VfsOpen_directory, &dir, nullptr, ctx) != 0)
        return -1;
    ErrorNumber err = 0;
    for (;;) {
        const char16_t* name = nullptr;
        err = Vfs_readDir(dir, &name);
        if (err != 0 || name == nullptr)
            break;
        // File names go back to the bytes the file system holds.
        char* bytes = PalFile_nameToUtf8(name);
        if (bytes != nullptr)
            std::printf("%s\n", bytes);
        Heap_free(bytes);
    }
    ErrorNumber closed = Vfs_close(dir);
    if (err == 0)
        err = closed;
    return err != 0 ? NimboError_report("cat", "listing the folder", err) : 0;
}

// Writes one URL or path; 0, or 1 after printing why it failed.
int catOne(const char* arg, EngineContext* ctx, bool verbose)
{
    Url* url = nullptr;
    ErrorNumber err = NimboArg_toUrl(arg, &url);
    int status = 0;
    VfsHandle* handle = nullptr;
    if (err == 0)
        err = Vfs_open(url, VfsOpen_read, &handle, nullptr, ctx);
    if (HttpRequest* request = err == 0 && verbose ? HttpScheme_request(handle) : nullptr; request != nullptr)
        request->trace = traceBlock;
    if (err == Err_vfsCannotOpen && (status = listDirectory(url, ctx)) >= 0) {
        err = 0;
    } else if (err == 0) {
        status = 0;
        for (;;) {
            const std::uint8_t* window = nullptr;
            std::size_t length = 0;
            err = Vfs_read(handle, Vfs_maxWindow, &window, &length);
            if (err != 0)
                break;
            bool written = length == 0 || std::fwrite(window, 1, length, stdout) == length;
            err = Vfs_consume(handle, length);  // every window goes back, the empty one too
            if (length == 0)  // only an empty window ends the stream
                break;
            if (!written) {
                status = NimboError_report("cat", "writing standard output", Err_fileWrite);
                break;
            }
            if (err != 0)
                break;
        }
        // An answer of 400 or more is a failure whose body is still shown,
        // as a server's error page explains it.
        HttpRequest* request = HttpScheme_request(handle);
        if (err == 0 && status == 0 && request != nullptr && request->status >= 400) {
            std::fflush(stdout);
            std::fprintf(stderr, "nimbo cat: %s: the server answered with status %d\n", arg, request->status);
            status = 1;
        }
        ErrorNumber closed = Vfs_close(handle);
        if (err == 0)
            err = closed;
    }
    if (err != 0)
        status = handle == nullptr ? NimboInput_reportOpen("cat", arg, err)
                                   : NimboError_report("cat", (std::string("reading ") + arg).c_str(), err);
    Url_destroy(url);
    return status;
}

// The answer --user gives to a password prompt: the name and password, once
// per realm question (a refused answer is not repeated forever: each prompt
// is answered the same way until the client gives up).
struct UserAnswer {
    std::string name;
    std::string password;
};

void answerPrompt(EngineContext*, EngineEvent* event, void* data, int*)
{
    std::uint32_t kind = 0;
    HttpPromptRequest* record = HttpPrompt_fromEvent(event, &kind);
    if (record == nullptr)
        return;
    const auto* answer = static_cast<const UserAnswer*>(data);
    if (kind != HttpPrompt_credentials || HttpPrompt_setText(record->userField, answer->name.c_str()) != 0 ||
        HttpPrompt_setText(record->passwordField, answer->password.c_str()) != 0) {
        record->refuse(record);
        return;
    }
    record->remember = 0;
    record->accept(record);
}

}  // namespace

// Each argument in turn, as cat does with files; one engine serves them all,
// so that http URLs share kept-alive connections.
int Verb_cat(int argc, char** argv)
{
    bool verbose = false;
    bool answering = false;
    std::uint32_t timeoutMs = 0;  // 0: the sockets' own limit
    UserAnswer answer;
    while (argc >= 1 && argv[0][0] == '-' && argv[0][1] != 0) {
        if (std::strcmp(argv[0], "-v") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[0], "--timeout") == 0) {
            if (argc < 2)
                return NimboArg_bad("cat", "--timeout needs SECONDS");
            long long seconds = 0;
            if (!NimboArg_integer("cat", "--timeout", argv[1], 1, 86400, &seconds))
                return 2;
            timeoutMs = static_cast<std::uint32_t>(seconds * 1000);
            argc--;
            argv++;
        } else if (std::strcmp(argv[0], "--user") == 0) {
            if (argc < 2 || std::strchr(argv[1], ':') == nullptr)
                return NimboArg_bad("cat", "--user needs NAME:PASSWORD");
            const char* colon = std::strchr(argv[1], ':');
            answer.name.assign(argv[1], static_cast<std::size_t>(colon - argv[1]));
            answer.password = colon + 1;
            answering = true;
            argc--;
            argv++;
        } else {
            return NimboArg_bad("cat", "unknown option '%s'", argv[0]);
        }
        argc--;
        argv++;
    }
    if (argc < 1)
        return NimboArg_bad("cat", "give one or more URLs or paths");
    EngineContext ctx;
    ErrorNumber err = NimboStreams_start(&ctx);
    if (err == 0 && timeoutMs != 0)
        PalSocket_setDefaultTimeout(&ctx, timeoutMs);
    // A password prompt goes to the main queue, whose events run on the
    // workers; --user answers it.
    if (err == 0 && answering && (err = WorkerPool_create(&ctx)) == 0 &&
        (err = EventQueue_create(&ctx, &ctx.mainQueue)) == 0)
        err = EventQueue_addListener(&ctx, ctx.mainQueue, EventType_deferredCall, answerPrompt, &answer);
    if (err != 0) {
        NimboStreams_stop(&ctx);
        return NimboError_report("cat", "starting the stream layer", err);
    }
    // Large output blocks: fewer writes when the bytes stream through.
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    int status = 0;
    for (int i = 0; i < argc; i++)
        status |= catOne(argv[i], &ctx, verbose);
    if (std::fflush(stdout) != 0 && status == 0)
        status = NimboError_report("cat", "writing standard output", Err_fileWrite);
    if (ctx.mainQueue != nullptr) {
        (void)EventQueue_removeListener(ctx.mainQueue, EventType_deferredCall, answerPrompt, &answer);
        EventQueue_destroy(ctx.mainQueue);
        ctx.mainQueue = nullptr;
    }
    if (ctx.workerPool != nullptr) {
        WorkerPool_join(&ctx);
        WorkerPool_destroy(&ctx);
    }
    NimboStreams_stop(&ctx);
    return status;
}
