// nimbo htmltokens [--charset ID] URL-OR-PATH: reads a page through the stream
// layer and prints its HTML tokens (text runs, tags with their attributes,
// comments), one a line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "html/html_tokens.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/pal_file.h"
#include "runtime/charset.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

// Streams a page through the tokenizer one window at a time, so the whole text is never gathered
// here. Arguments are settled before the platform and stream layers start; the URL, the token dump
// and the stream handle are then made in that order, each only if the one before succeeded. A
// single error value runs through all the steps and picks the report at the end.
int Verb_htmltokens(int argc, char** argv)
{
    int charset = Charset_utf8;
    if (argc >= 1 && std::strcmp(argv[0], "--charset") == 0) {
        if (argc < 2)
            return NimboArg_bad("htmltokens", "--charset needs a character set");
        charset = -1;
        // The first character decides: a digit means an ID from 0 to Charset_idCount - 1, so a
        // name that starts with a digit is never looked up.
        if (argv[1][0] >= '0' && argv[1][0] <= '9') {
            long long id = 0;
            if (!NimboArg_integer("htmltokens", "--charset", argv[1], 0, Charset_idCount - 1, &id))
                return 2;
            charset = static_cast<int>(id);
        } else if (Charset_idFromName(NimboText_toUtf16(argv[1]).c_str(), &charset) != 0) {
            return NimboArg_bad("htmltokens", "--charset '%s' is not a character set (see nimbo decode --list)",
                                argv[1]);
        }
        // Drops the option and its value, leaving the page as argv[0] for the count check.
        argc -= 2;
        argv += 2;
    }
    if (argc != 1)
        return NimboArg_bad("htmltokens", "takes one URL or path");
    const char* arg = argv[0];
    EngineContext ctx;
    if (ErrorNumber err = Pal_init(&ctx); err != 0 || (err = Vfs_init(&ctx)) != 0)
        return NimboError_report("htmltokens", "starting the stream layer", err);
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
            // The tokenizer's error is held back so that the window is still consumed; a consume
            // error takes precedence over it.
            ErrorNumber fed = length != 0 ? HtmlTokenDump_feed(dump, window, length) : ErrorNumber{0};
            err = Vfs_consume(handle, length);  // every window goes back, the empty one too
            if (err == 0)
                err = fed;
            // An empty window marks the end of the input.
            if (err != 0 || length == 0)
                break;
        }
        // The handle is closed after a failed read too, but an earlier error is kept over the
        // close's own.
        ErrorNumber closed = Vfs_close(handle);
        if (err == 0)
            err = closed;
        if (err == 0)
            err = HtmlTokenDump_finish(dump);
    }
    int status = 0;
    // A dump without a handle means the open itself failed; a bad URL stops before the dump is
    // made and gets the general report.
    if (err != 0 && handle == nullptr && dump != nullptr)
        status = NimboInput_reportOpen("htmltokens", arg, err);
    else if (err != 0)
        status = NimboError_report("htmltokens", (std::string("tokenizing ") + arg).c_str(), err);
    std::fflush(stdout);
    HtmlTokenDump_destroy(dump);
    Url_destroy(url);
    Vfs_final(&ctx);
    Pal_final(&ctx);
    return status;
}
