// Product name and version, taken from the build.
#include "runtime/version.h"

#ifndef NIMBO_VERSION
#define NIMBO_VERSION "0.0.0"
#endif

const char* Version_productName()
{
    return "Torvex Browser";
}

const char* Version_engineName()
{
    return "Nimbo";
}

const char* Version_text()
{
    return NIMBO_VERSION;
}
