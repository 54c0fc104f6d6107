// nimbo error: prints the module, name and meaning of error numbers.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/error.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

int Verb_error(int argc, char** argv)
{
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
        std::printf("%s\n", NimboError_text(error).c_str());
        if (!Error_describe(error, nullptr, nullptr))
            status = status == 0 ? 1 : status;
    }
    return status;
}
