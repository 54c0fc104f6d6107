// nimbo version: prints the product, engine and version.
#include <cstdio>

#include "runtime/version.h"
#include "tools/nimbo/verbs.h"

int Verb_version(int, char**)
{
    std::printf("%s (%s engine) %s\n", Version_productName(), Version_engineName(), Version_text());
    return 0;
}
