// Test support for importers, load jobs and the document manager: an engine
// with an importer registry and a running UI loop, configurable test
// importers, and a recorder of the engine events of the main queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "engine/document/umo_event.h"
#include "net/vfs.h"
#include "runtime/event.h"
#include "tests/engine/document/engine_fixture.h"

// What a test importer does.
struct TestFormat {
    std::int32_t sniffScore = 0;
    std::uint32_t kind = 0;
    ErrorNumber sniffError = 0;
    const char16_t* mimeType = nullptr;  // the type it scores mimeScore for
    std::int32_t mimeScore = 0;
    std::uint32_t enabled = 1;
    ErrorNumber loadError = 0;           // returned after reading the stream
    bool blockUntilStopped = false;      // waits inside load until the task is stopped
    std::atomic<int> sniffCalls{0};
    std::atomic<int> loads{0};
    PalSyncObject* inside = nullptr;     // signalled once load has read its first window
};

// Registers a test importer whose behaviour is format (not owned).
ErrorNumber TestImporter_register(EngineContext* ctx, TestFormat* format);

// One engine event of the main queue as a test sees it.
struct SeenEvent {
    std::uint32_t type;
    std::uint32_t code;   // notification code, or load-result kind
    ErrorNumber error;
    Umo_Document* document;
    std::string text;
};

class LoadFixture : public EngineFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits up to 30 s until pred holds over the events seen so far.
    bool waitFor(const std::function<bool(const std::vector<SeenEvent>&)>& pred);
    // Waits up to 30 s until a notification of document with code is seen.
    bool waitForCode(Umo_Document* document, std::uint32_t code);
    // Waits up to 30 s until pred holds, for states no event reports (a
    // job's data disposed after its outcome was posted): polls it.
    static bool waitUntil(const std::function<bool()>& pred);
    std::vector<SeenEvent> events();
    std::vector<SeenEvent> eventsOf(Umo_Document* document);
    bool sawCode(Umo_Document* document, std::uint32_t code);
    const SeenEvent* loadResult(Umo_Document* document);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<SeenEvent> seen_;

private:
    static void onEvent(EngineContext* ctx, EngineEvent* event, void* data, int* done);
    std::thread uiThread_;
    std::atomic<bool> stopUi_{false};
};
