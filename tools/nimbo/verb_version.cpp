// nimbo version: prints the product, engine and version.
#include <cstdio>

#include "runtime/version.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

int Verb_version(int argc, char** argv)
{
    if (argc != 0)
        return NimboArg_bad("version", "takes no arguments, not '%s'", argv[0]);
    std::printf("%s (%s engine) %s\n", Version_productName(), Version_engineName(), Version_text());
    return 0;
}
