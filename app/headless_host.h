// The headless host: what the application runs over until the real host
// exists, and what its tests and "torvex --headless" run it over. It
// answers every service code from a table of answers the caller may set,
// records each code it hears (with the words of its record), and gives the
// engine off-screen displays (RGB565 views in memory) that count their
// flushes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_host.h"
#include "platform/error.h"

struct AppObject;
struct GfxBitmap;
struct UiLoop;
struct View;

// One code the host heard.
struct HeadlessCall {
    std::uint32_t code;
    std::uintptr_t word;    // the first word of its record (or the word it points at), 0 without one
    std::u16string text;    // a text its record carries (titles), else empty
};

// An off-screen display's size.
struct HeadlessDisplay {
    std::int32_t width;
    std::int32_t height;
};

struct HeadlessHost {
    UiLoop* uiLoop = nullptr;
    std::vector<HeadlessDisplay> displays{{480, 640}};
    std::uint32_t orientation = 0;
    bool landscape = false;
    // Answers: called for every code before it is recorded; may fill the
    // record. Null: the codes that ask for an answer are left unanswered.
    std::function<void(std::uint32_t code, void* argument)> answer;
    // Code 14 (every toolbar tick) is counted, not recorded.
    std::atomic<std::uint32_t> toolbarTicks{0};
    std::atomic<std::uint32_t> flushes{0};  // of every off-screen display
    std::vector<View*> views;               // registered, owned by the engine's registry
    std::mutex lock;
    std::vector<HeadlessCall> calls;
    AppHostServices services{};
};

// Makes host the process's host (its services and its callback); one at a
// time. HeadlessHost_stop undoes it.
void HeadlessHost_start(HeadlessHost* host);
void HeadlessHost_stop(HeadlessHost* host);
// The callback to hand App_create.
std::intptr_t HeadlessHost_callback(std::uint32_t code, void* argument);
// The codes heard so far, in order (a copy).
std::vector<HeadlessCall> HeadlessHost_calls(HeadlessHost* host);
// The certificate problems the host was asked about and, having no one to
// answer, refused: each question's finding in words (its text up to the
// question), in the order asked, joined by spaces; empty when none was.
std::string HeadlessHost_refusedCertificates(HeadlessHost* host, const AppObject* app);
// The pixels of off-screen display index as a bitmap over them (not owned),
// or null.
GfxBitmap* HeadlessHost_bitmap(HeadlessHost* host, std::size_t index);
