// nimbo error: prints the module, name and meaning of error numbers, from
// the engine's table or, with --script, from the script engine's own
// numbering (the numbers nimbo js and the script verbs report).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

int Verb_error(int argc, char** argv)
{
    bool script = argc >= 1 && std::strcmp(argv[0], "--script") == 0;
    if (script) {
        argc--;
        argv++;
    }
    if (argc < 1)
        return NimboArg_bad("error", "give one or more error numbers");
    int status = 0;
    for (int i = 0; i < argc; i++) {
        long long number = 0;
        if (!NimboArg_integer("error", "NUMBER", argv[i], 0, 0xFFFFFFFFll, &number)) {
            status = 2;
            continue;
        }
        auto error = static_cast<ErrorNumber>(number);
        bool known = true;
        if (error == 0) {
            std::printf("0 no error\n");
        } else if (script) {
            std::printf("%s\n", NimboScriptError_text(error).c_str());
            known = NimboScriptError_known(error);
        } else {
            std::printf("%s\n", NimboError_text(error).c_str());
            known = Error_describe(error, nullptr, nullptr);
            // The script engine's numbers are another table: say so where
            // the same number means something else there.
            if (NimboScriptError_known(error))
                std::printf("  (the script engine's error %u is another: nimbo error --script %u)\n",
                            static_cast<unsigned>(error), static_cast<unsigned>(error));
        }
        if (!known)
            status = status == 0 ? 1 : status;
    }
    return status;
}
