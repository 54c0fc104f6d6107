// A context set up to the layout layer (layout_layer.h) for a layout test
// suite: a scratch folder tree for the settings and device folders, the UI
// loop and the layers up to layout, made once per suite and taken down
// after it. The suites of the layers above layout that need no engine start
// the same with their own layers on top (start's arguments).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"
#include "tests/engine/layout/layout_layer.h"
#include "tests/support/temp_folders.h"

namespace layouttest {

using LayerStart = ErrorNumber (*)(EngineContext* ctx);
using LayerStop = void (*)(EngineContext* ctx);

// The layers to layout with the bundled fonts.
inline ErrorNumber LayoutSuite_startLayers(EngineContext* ctx)
{
    return LayoutLayer_start(ctx);
}

struct LayoutSuite {
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    std::unique_ptr<TempFolders> folders;
    std::string temp;
    LayerStop stopLayers = nullptr;

    // name tells the suites' scratch folders apart in /tmp; startLayers
    // sets the context up (the layers to layout by default) and stopLayers
    // takes it down.
    void start(const char* name, LayerStart startLayers = LayoutSuite_startLayers,
               LayerStop stopWith = LayoutLayer_stop)
    {
        folders = std::make_unique<TempFolders>(name, NIMBO_RESOURCES_DIR);
        temp = folders->root();
        void* block = Heap_calloc(1, sizeof(EngineContext));
        ASSERT_NE(block, nullptr);
        ctx = new (block) EngineContext();
        stopLayers = stopWith;
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        ctx->uiLoop = loop;
        ASSERT_EQ(startLayers(ctx), 0u);
    }
    void stop()
    {
        if (ctx != nullptr) {
            stopLayers(ctx);
            ctx->~EngineContext();
            Heap_free(ctx);
            ctx = nullptr;
        }
        UiLoop_destroy(loop);
        loop = nullptr;
        folders.reset();
    }
};

// A test fixture over one context per suite set up to layout (Name tells
// its scratch folders apart; Start and Stop set it up and take it down when
// a suite needs more layers) and a fresh document per test; nodes put in
// held are released with the document.
template <const char* Name, LayerStart Start = LayoutSuite_startLayers, LayerStop Stop = LayoutLayer_stop>
class DocumentSuite : public ::testing::Test {
protected:
    static inline LayoutSuite suite;
    static inline EngineContext* ctx = nullptr;
    static inline UiLoop* loop = nullptr;

    static void SetUpTestSuite()
    {
        suite.start(Name, Start, Stop);
        ctx = suite.ctx;
        loop = suite.loop;
    }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override { makeDocument(); }
    void TearDown() override { closeDocument(); }

    void makeDocument(std::uint32_t kind = Umo_DocKind_html)
    {
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        ASSERT_EQ(Umo_Document_setKind(doc, kind), 0u);
    }
    void closeDocument()
    {
        if (doc == nullptr)
            return;
        for (Umo_Node* n : held)
            Umo_Node_release(doc, n);
        held.clear();
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        doc = nullptr;
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    std::vector<Umo_Node*> held;
};

}  // namespace layouttest
