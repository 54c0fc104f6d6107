// Test support: private folders for the settings store and the device
// folders, and a configured engine (worker pool, main queue, Umo_Context)
// for the document and node tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/document/document.h"
#include "engine/engine.h"
#include "platform/config.h"
#include "platform/ui_loop.h"
#include "tests/support/temp_folders.h"

// A started engine (Engine_start with the default folders).
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = Engine_createContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(UiLoop_create(ctx, &loop), 0u);
        EngineStart start{loop, nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(Engine_start(ctx, &start), 0u);
    }
    void TearDown() override
    {
        Engine_destroy(ctx);
        Engine_freeContext(ctx);
        UiLoop_destroy(loop);
    }

    TempFolders folders;
    EngineContext* ctx = nullptr;
    UiLoop* loop = nullptr;
};
