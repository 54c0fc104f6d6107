// The host's in-memory backend: a window that is a record, a message queue
// run by Host_wndProc on the thread that calls run, message boxes and text
// entries answered by the caller's functions (and recorded). Tests and the
// host's own checks run the whole host over it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"

struct HeadlessWindowBackend {
    std::int32_t width = 480, height = 640;  // the window's client size
    std::uint32_t rotation = 0;              // the screen's orientation code
    bool windowExists = false;
    bool failCreate = false;
    // Answers: a message box's (1 OK or yes) and a text entry's (null: cancelled).
    std::function<int(const std::u16string& text, std::uint32_t kind)> boxAnswer;
    std::function<const char16_t*(const std::u16string& title)> entryAnswer;
    // The dialogs' answers: each edits the form as a user would and returns
    // the end code (unset: Cancel).
    std::function<int(HostAddressForm* form)> addressAnswer;
    std::function<int(HostLoginForm* form)> loginAnswer;
    std::function<int(HostListForm* form)> listAnswer;
    std::function<int(HostPrefsForm* form, AppSettings* settings)> sheetAnswer;
    // Called on the UI thread once the window exists, and after every message.
    std::function<void()> idle;
    std::mutex lock;
    std::condition_variable changed;
    struct Message {
        std::uint32_t message;
        std::uintptr_t wParam, lParam;
    };
    std::deque<Message> queue;
    bool quit = false;
    int quitCode = 0;
    std::vector<std::u16string> boxes;     // texts shown, in order
    std::vector<std::u16string> entries;   // text entry titles, in order
    std::uint32_t presents = 0;
    std::uint32_t minimised = 0;
    HostBackend backend{};
};

// Fills window->backend.
void HeadlessWindowBackend_init(HeadlessWindowBackend* window);
