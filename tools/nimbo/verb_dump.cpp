// nimbo dump: loads a URL or path through the importer the engine chooses
// for it and prints the document tree as indented text.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/engine.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "html/html_dump.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal_file.h"
#include "platform/ui_loop.h"
#include "tools/nimbo/page_scripts.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

namespace {


}  // namespace

// Checks the arguments before anything is started, so a usage mistake returns with nothing to
// undo. After that it starts the engine, then the page scripts, then makes the document that the
// target is loaded into, and takes them down in the opposite order.
int Verb_dump(int argc, char** argv)
{
    const char* target = nullptr;
    bool scripts = true;
    for (int i = 0; i < argc; ++i) {
        // Only two leading dashes make an option here, so "-" or a name like "-x" is taken as the
        // target.
        if (std::strcmp(argv[i], "--no-script") == 0)
            scripts = false;
        else if (argv[i][0] == '-' && argv[i][1] == '-')
            return NimboArg_bad("dump", "unknown option '%s'", argv[i]);
        else if (target == nullptr)
            target = argv[i];
        else
            return NimboArg_bad("dump", "takes one URL or path, not also '%s'", argv[i]);
    }
    if (target == nullptr)
        return NimboArg_bad("dump", "takes one URL or path");
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start("dump", &ctx, &loop) != 0)
        return 1;
    NimboPageScripts pageScripts{"dump", target};
    // Called with --no-script as well: the flag is passed on, the call is not skipped.
    if (NimboPageScripts_start(ctx, &pageScripts, scripts) != 0) {
        NimboEngine_stop(ctx, loop);
        return 1;
    }
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    // Stays 1 when the document can't be created, since that branch only reports the error.
    int status = 1;
    ErrorNumber err = Umo_Document_create(ctx, &document, &root);
    if (err != 0) {
        NimboError_report("dump", "making a document", err);
    } else {
        err = NimboDocument_loadInto(ctx, target, document, root);
        if (err != 0)
            NimboError_report("dump", (std::string("loading ") + target).c_str(), err);
        // What was built before a failure is shown too.
        ErrorNumber written = HtmlDump_write(document, root, NimboArg_writeLine, nullptr);
        std::fflush(stdout);
        // Both the load and the dump must succeed for 0; a tree printed after a failed load still
        // ends in 1.
        status = err == 0 && written == 0 ? 0 : 1;
        // The root is released while its document is still open, and both go before the engine
        // whose context they were made in.
        Umo_Node_release(document, root);
        Umo_Document_close(document);
    }
    NimboEngine_stop(ctx, loop);
    return status;
}
