// A whole engine for a layout test suite: a scratch folder tree for the
// settings and device folders, the UI loop and a started engine, made once
// per suite and taken down after it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "platform/ui_loop.h"
#include "tests/support/temp_folders.h"

namespace layouttest {

struct EngineSuite {
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
    std::unique_ptr<TempFolders> folders;
    std::string temp;

    // name tells the suites' scratch folders apart in /tmp.
    void start(const char* name)
    {
        folders = std::make_unique<TempFolders>(name, NIMBO_RESOURCES_DIR);
        temp = folders->root();
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(Engine_start(ctx, &start), 0u);
    }
    void stop()
    {
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
        UiLoop_destroy(loop);
        folders.reset();
    }
};

// A test fixture over one engine per suite (Name tells its scratch folders
// apart) and a fresh document per test; nodes put in held are released with
// the document.
template <const char* Name>
class DocumentSuite : public ::testing::Test {
protected:
    static inline EngineSuite suite;
    static inline EngineContext* ctx = nullptr;
    static inline UiLoop* loop = nullptr;

    static void SetUpTestSuite()
    {
        suite.start(Name);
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
