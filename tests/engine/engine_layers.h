// The whole engine as the layers of a layout test suite
// (tests/engine/layout/layout_suite.h): for the suites that load pages
// through the importers, which only a started engine registers.
#pragma once

#include "engine/engine.h"
#include "tests/engine/layout/layout_suite.h"

// Engine_start over the suite's UI loop, with the default folders.
inline ErrorNumber EngineLayers_start(EngineContext* ctx)
{
    EngineStart start{ctx->uiLoop, nullptr, nullptr, nullptr, nullptr, nullptr};
    return Engine_start(ctx, &start);
}

// A layout suite's fixture on a started engine.
template <const char* Name>
using EngineDocumentSuite = layouttest::DocumentSuite<Name, EngineLayers_start, Engine_destroy>;
