// nimbo layout: loads a URL or path, lays the document out and prints its
// pages with their boxes, lines and text items.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_dump.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/ui_loop.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

// Loads a document, lays it out at an optional width and dumps the result. The arguments are
// checked in full before the engine starts, so a bad one costs no setup. After that, a single err
// carries the outcome from loading to the width, the reflow mode and the layout, and each step
// runs only while it is Err_none. The dump and the cleanup run whenever the document was made,
// even after a failed step.
int Verb_layout(int argc, char** argv)
{
    const char* target = nullptr;
    double inches = 0;
    double reflowInches = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--width") == 0 || std::strcmp(argv[i], "--reflow") == 0) {
            // Kept because i moves on to the value. Its third character later tells the two
            // options apart: 'w' in --width, 'r' in --reflow.
            const char* option = argv[i];
            if (i + 1 >= argc)
                return NimboArg_bad("layout", "%s needs a width in inches", option);
            char* end = nullptr;
            double v = std::strtod(argv[++i], &end);
            // Refuses text with no number, text after the number, and NaN, for which both
            // comparisons are false. The upper bound keeps the fixed-point value below in range:
            // 1000 * 65536 is 65536000, well inside 32 bits.
            if (end == argv[i] || *end != 0 || !(v > 0 && v < 1000))
                return NimboArg_bad("layout", "%s '%s' is not a width in inches above 0 and below 1000", option,
                                    argv[i]);
            (option[2] == 'w' ? inches : reflowInches) = v;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            // A lone "-" has no second character, so it does not come here and is taken as the
            // target.
            return NimboArg_bad("layout", "unknown option '%s'", argv[i]);
        } else if (target == nullptr) {
            target = argv[i];
        } else {
            return NimboArg_bad("layout", "takes one URL or path, not also '%s'", argv[i]);
        }
    }
    if (target == nullptr)
        return NimboArg_bad("layout", "give a URL or path to lay out");
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    if (NimboEngine_start("layout", &ctx, &loop) != 0)
        return 1;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    int status = 1;
    ErrorNumber err = Umo_Document_create(ctx, &document, &root);
    if (err != Err_none) {
        NimboError_report("layout", "making a document", err);
    } else {
        err = NimboDocument_loadInto(ctx, target, document, root);
        if (err != Err_none)
            NimboError_report("layout", (std::string("loading ") + target).c_str(), err);
        // 0 means the option was not given, since the parser above refuses it as a value.
        if (err == Err_none && inches > 0) {
            // Inches become 16.16 fixed point, and the 0.5 rounds to nearest before the cast cuts
            // off the fraction: 8.5 inches give 557056.
            err = Layout_setFlowWidth(document, root, static_cast<std::int32_t>(inches * 65536.0 + 0.5));
            if (err != Err_none)
                NimboError_report("layout", "setting the width", err);
        }
        if (err == Err_none && reflowInches > 0) {
            // The narrow reflow layout (reflow mode 1) of a reflowable document.
            err = Umo_setReflowMode(ctx, document, 1, static_cast<std::int32_t>(reflowInches * 65536.0 + 0.5));
            if (err != Err_none)
                NimboError_report("layout", "setting the reflow mode", err);
        }
        if (err == Err_none) {
            {
                // The block ends the read lock as soon as the layout returns, before the error
                // report and the dump.
                Umo_ReadLockGuard lock(document);
                err = Layout_document(document);
            }
            if (err != Err_none)
                NimboError_report("layout", (std::string("laying out ") + target).c_str(), err);
        }
        // Written after a failure too, to show what the document holds by then; the status still
        // needs both err and written to be clean.
        ErrorNumber written = LayoutDump_write(document, NimboArg_writeLine, nullptr);
        std::fflush(stdout);
        status = err == Err_none && written == Err_none ? 0 : 1;
        // The root goes first, since its release still takes the document.
        Umo_Node_release(document, root);
        Umo_Document_close(document);
    }
    NimboEngine_stop(ctx, loop);
    return status;
}
