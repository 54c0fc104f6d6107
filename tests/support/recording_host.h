// The tests' host: the headless host (every service code recorded and
// answered, off-screen displays) with private settings and device folders
// and a UI loop the test runs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/headless_host.h"
#include "platform/ui_loop.h"
#include "tests/support/temp_folders.h"

class RecordingHost {
public:
    RecordingHost()
    {
#ifndef NIMBO_BUILD_RESOURCES_DIR
        unsetenv("NIMBO_DIRECTORY_RO");
#endif
        if (UiLoop_create(nullptr, &loop) != 0)
            ADD_FAILURE() << "no UI loop";
        host.uiLoop = loop;
        HeadlessHost_start(&host);
    }
    ~RecordingHost()
    {
        HeadlessHost_stop(&host);
        UiLoop_destroy(loop);
    }
    std::string path(const char* sub) const { return folders_.path(sub); }
    // The codes heard, in order, without repeats of codes 30 (step again).
    std::vector<std::uint32_t> codes()
    {
        std::vector<std::uint32_t> out;
        for (const HeadlessCall& c : HeadlessHost_calls(&host))
            if (c.code != HostCode_stepAgain)
                out.push_back(c.code);
        return out;
    }
    // Runs the UI loop until done() holds (checked under the application's
    // lock when app is given) or seconds pass; whether it held.
    bool runUntil(AppObject* app, const std::function<bool()>& done, int seconds = 60)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            App_lock(app);
            bool held = done();
            App_unlock(app);
            if (held)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            (void)UiLoop_runOnce(loop, 5);
        }
    }

    HeadlessHost host;
    UiLoop* loop = nullptr;

private:
#ifdef NIMBO_BUILD_RESOURCES_DIR
    // The build tree's read-only program folder: the fonts the screen's UI
    // font is opened from.
    TempFolders folders_{"app", NIMBO_BUILD_RESOURCES_DIR};
#else
    TempFolders folders_{"app", nullptr};
#endif
};
