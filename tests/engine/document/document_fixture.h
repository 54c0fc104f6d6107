// Test support: an engine context set up only as far as the document layer
// (platform, worker pool, main queue, URLs, files, character sets, settings
// and the Umo_Context), for the suites of the document layer and the layers
// just above it that need documents but no started engine: their
// executables link the document library and below, not the engine library.
// The steps and their order are those of the engine's own start up to
// Umo_Context_create; the teardown runs them back in reverse.
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "engine/document/document.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/charset.h"
#include "runtime/event.h"
#include "runtime/inflate.h"
#include "runtime/task.h"
#include "tests/support/temp_folders.h"

// The document layer's part of an engine start on ctx; a failed step
// leaves what it made for DocumentLayer_stop.
inline ErrorNumber DocumentLayer_start(EngineContext* ctx)
{
    ERR_TRY(Pal_init(ctx));
    ERR_TRY(WorkerPool_create(ctx));
    ERR_TRY(EventQueue_create(ctx, &ctx->mainQueue));
    ERR_TRY(Url_init(ctx));
    ERR_TRY(Inflater_start(ctx));
    ERR_TRY(Vfs_init(ctx));
    ERR_TRY(Charset_init(ctx));
    ctx->config = PalConfig_open(ctx, u"Torvex Browser");
    if (ctx->config == nullptr)
        return Err_outOfMemory;
    ERR_TRY(PalConfig_createListeners(ctx));
    return Umo_Context_create(ctx, u"file://resource/", 0);
}

// Closes the main queue, runs what it still holds and joins the worker
// threads: the first part of the teardown, before any module's records go.
// A second call does nothing more.
inline void DocumentLayer_stopServices(EngineContext* ctx)
{
    if (ctx->mainQueue != nullptr) {
        EventQueue_close(ctx->mainQueue);
        EventQueue_drain(ctx->mainQueue);
    }
    WorkerPool_requestStop(ctx);
    WorkerPool_join(ctx);
}

// Takes down what DocumentLayer_start made, each step safe on a part that
// was never made or was already taken down.
inline void DocumentLayer_stop(EngineContext* ctx)
{
    DocumentLayer_stopServices(ctx);
    Umo_Context_destroy(ctx);
    Charset_final(ctx);
    Vfs_final(ctx);
    Inflater_stop(ctx);
    Url_final(ctx);
    if (ctx->mainQueue != nullptr) {
        EventQueue_destroy(ctx->mainQueue);
        ctx->mainQueue = nullptr;
    }
    PalConfig_destroyListeners(ctx);
    PalConfig_close(ctx, ctx->config);
    ctx->config = nullptr;
    WorkerPool_destroy(ctx);
    Pal_final(ctx);
}

// A context set up to the document layer, with private settings and device
// folders, for each test.
class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        void* block = Heap_calloc(1, sizeof(EngineContext));
        ASSERT_NE(block, nullptr);
        ctx = new (block) EngineContext();
        ASSERT_EQ(DocumentLayer_start(ctx), 0u);
    }
    void TearDown() override
    {
        if (ctx == nullptr)
            return;
        DocumentLayer_stop(ctx);
        ctx->~EngineContext();
        Heap_free(ctx);
        ctx = nullptr;
    }

    TempFolders folders;
    EngineContext* ctx = nullptr;
};
