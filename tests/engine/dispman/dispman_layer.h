// Test support: an engine context set up as far as the display manager: the
// layers to layout (tests/engine/layout/layout_layer.h), then the display
// manager with its threads. The suites of the display manager run on it
// and link no library above their layer. The steps keep the order of the
// engine's own start; the teardown runs them back in reverse. Thumbnails
// take the sizes the engine reads from the settings when none are set
// (ThumbSettings_init): 32 pixels at least, no largest size.
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "engine/dispman/dispman.h"
#include "engine/document/engine_records.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "tests/engine/document/layers_fixture.h"
#include "tests/engine/layout/layout_layer.h"
#include "tests/support/temp_folders.h"

inline ErrorNumber DispmanLayer_start(EngineContext* ctx)
{
    ERR_TRY(LayoutLayer_start(ctx));
    auto* thumbs = static_cast<ThumbSettings*>(Heap_calloc(1, sizeof(ThumbSettings)));
    if (thumbs == nullptr)
        return Err_outOfMemory;
    thumbs->thumbMinSize = 32;
    thumbs->thumbMaxSize = 0;
    ctx->thumbSettings = thumbs;
    return Dispman_initialise(ctx);
}

inline void DispmanLayer_stop(EngineContext* ctx)
{
    Dispman_stopThreads(ctx);
    DocumentLayer_stopServices(ctx);
    Dispman_joinThreads(ctx);
    Dispman_finalise(ctx);
    Heap_free(ctx->thumbSettings);
    ctx->thumbSettings = nullptr;
    LayoutLayer_stop(ctx);
}

// A context set up to the display manager for each test, over a UI loop and
// private settings and device folders (an empty resource folder).
using DispmanFixture = LayersFixture<DispmanLayer_start, DispmanLayer_stop>;
