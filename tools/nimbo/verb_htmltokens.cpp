// nimbo htmltokens [--charset ID] URL-OR-PATH: reads a page through the stream
// layer and prints its HTML tokens (text runs, tags with their attributes,
// comments), one a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "html/html_tokens.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {

}  // namespace

int Verb_htmltokens(int argc, char** argv)
{
    int charset = 1;  // UTF-8
    if (argc == 3 && std::strcmp(argv[0], "--charset") == 0) {
        charset = std::atoi(argv[1]);
        argc -= 2;
        argv += 2;
    }
    if (argc != 1) {
        std::fprintf(stderr, "usage: nimbo htmltokens [--charset ID] URL-OR-PATH\n");
        return 2;
    }
    const char* arg = argv[0];
    EngineContext ctx;
    if (Pal_init(&ctx) != 0 || Vfs_init(&ctx) != 0) {
        std::fprintf(stderr, "nimbo htmltokens: the engine could not start\n");
        return 1;
    }
    Url* url = nullptr;
    ErrorNumber err = NimboArg_toUrl(arg, &url);
    HtmlTokenDump* dump = nullptr;
    if (err == 0)
        err = HtmlTokenDump_create(&ctx, charset, NimboArg_writeLine, nullptr, &dump);
    VfsHandle* handle = nullptr;
    if (err == 0)
        err = Vfs_open(url, VfsOpen_read, &handle, nullptr, &ctx);
    if (err == 0) {
        for (;;) {
            const std::uint8_t* window = nullptr;
            std::size_t length = 0;
            err = Vfs_read(handle, Vfs_maxWindow, &window, &length);
            if (err != 0)
                break;
            ErrorNumber fed = length != 0 ? HtmlTokenDump_feed(dump, window, length) : ErrorNumber{0};
            err = Vfs_consume(handle, length);  // every window goes back, the empty one too
            if (err == 0)
                err = fed;
            if (err != 0 || length == 0)
                break;
        }
        ErrorNumber closed = Vfs_close(handle);
        if (err == 0)
            err = closed;
        if (err == 0)
            err = HtmlTokenDump_finish(dump);
    }
    int status = 0;
    if (err != 0) {
        std::fprintf(stderr, "nimbo htmltokens: cannot tokenize %s (error %u)\n", arg, static_cast<unsigned>(err));
        status = 1;
    }
    std::fflush(stdout);
    HtmlTokenDump_destroy(dump);
    Url_destroy(url);
    Vfs_final(&ctx);
    Pal_final(&ctx);
    return status;
}
