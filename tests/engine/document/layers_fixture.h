// Test support: the fixture of a suite whose context is started only to
// its own layer: private settings and device folders, a UI loop on the
// context, and the layers Start sets up (Stop takes them down). It has the
// members of the started engine's fixture (engine_fixture.h), so a suite
// moves from one to the other by its base class alone, and its executable
// links its layer's library and below instead of the engine.
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "engine/document/document.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "tests/support/temp_folders.h"

using LayersStart = ErrorNumber (*)(EngineContext* ctx);
using LayersStop = void (*)(EngineContext* ctx);

template <LayersStart Start, LayersStop Stop>
class LayersFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        void* block = Heap_calloc(1, sizeof(EngineContext));
        ASSERT_NE(block, nullptr);
        ctx = new (block) EngineContext();
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        ctx->uiLoop = loop;
        ASSERT_EQ(Start(ctx), 0u);
    }
    void TearDown() override
    {
        if (ctx != nullptr) {
            Stop(ctx);
            ctx->~EngineContext();
            Heap_free(ctx);
            ctx = nullptr;
        }
        UiLoop_destroy(loop);
        loop = nullptr;
    }

    TempFolders folders;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
};
