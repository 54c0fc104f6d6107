// The user's options block (AppSettings, UserFlags), read from the settings
// store at start-up, handed to the host's preferences dialog and written
// back; and the deferred-call queue through which any thread has a function
// run on the application thread.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppObject;
struct PalConfig;

// UserFlags bits.
enum : std::uint32_t {
    UserFlag_startMode = 0x70,  // 0x00 help page, 0x10 none, 0x20 last visited, 0x30 home, 0x40 folder view
    UserFlag_images = 0x400,
    UserFlag_cookies = 0x800,
    UserFlag_askLeavingSecure = 0x1000,
    UserFlag_proxy = 0x2000,
    UserFlag_detectCharset = 0x4000,
    UserFlag_clearHistory = 0x20000,
    UserFlag_clearCookies = 0x40000,
    UserFlag_movies = 0x100000,
    UserFlag_resetHttp = 0x200000,
    UserFlag_animations = 0x400000,
    UserFlag_scripts = 0x800000,
    UserFlag_pageOnDemand = 0x1000000,
    UserFlag_showProtected = 0x2000000,
};

// The "UserFlags" defaults: with bit 0x100 when the host asks for it (code 47).
constexpr std::uint32_t UserFlags_default = 0x1D01E02;
constexpr std::uint32_t UserFlags_defaultHost = 0x1D01F02;

// Zeroed at allocation; texts are owned (AppSettings_free frees them).
struct AppSettings {
    std::uint32_t UserFlags;
    char16_t* helpPageUrl;
    char16_t* productName;
    char16_t* UserHome;
    char16_t* UserHomeTitle;
    char16_t* currentUrl;    // only while the preferences dialog runs
    char16_t* currentTitle;  // idem
    std::int32_t HistoryLife;  // days
    std::int32_t historyLimit;
    std::int32_t bookmarkLimit;
    std::int32_t ExploreList;  // 0 or 1
    std::int32_t defaultCharset;  // App_charsetNumber
    std::int32_t textSize;        // 0 Small, 1 Medium, 2 Large ("DefaultLayout")
    std::uint32_t compatMode;
    char16_t* compatText;
    std::int32_t HttpProxyEnable;
    char16_t* HttpProxy;
    char16_t* NoProxyFor;
    std::int32_t RotateDirection;
    char16_t* DomainHints;  // read only
};

// A zeroed block; null when memory runs out.
AppSettings* AppSettings_create();
// Frees the block with its texts; null accepted.
void AppSettings_free(AppSettings* settings);
// Fills settings from config (the product key, sections "Core" and "uMO"),
// writing back the defaults the store lacks ("DefaultCharacterSet",
// "DefaultLayout", "LowMemoryAnimations"), applies the text size and
// flushes. app (may be null) gives the host callback (codes 41 and 47).
// Err_appNull for missing arguments, 1 when memory runs out.
[[nodiscard]] ErrorNumber App_readSettings(AppObject* app, AppSettings* settings, EngineContext* ctx,
                                           PalConfig* config);
// Writes every field back (integers with change notification).
[[nodiscard]] ErrorNumber App_writeSettings(AppSettings* settings, EngineContext* ctx, PalConfig* config);
// The engine's text size of settings->textSize: 6, 8 or 10 points (16.16).
void App_applyTextSize(const AppSettings* settings, EngineContext* ctx);
// On the application thread: the host's preferences dialog (code 2) and the
// changes it made applied; nothing without a host callback.
[[nodiscard]] ErrorNumber App_applyPreferences(AppObject* app);
// Clamps a history life entered in the dialog to 0..28 days.
std::int32_t App_clampHistoryLife(std::int32_t days);

// ---------------------------------------------------------------------------
// Deferred calls: posted from any thread, run newest first by
// DeferredCalls_run on the application thread.

using DeferredCallFn = void (*)(void* argument);
using DeferredWakeFn = void (*)(void* argument);

struct DeferredCall {
    DeferredCallFn function;
    void* argument;
    DeferredCall* next;
};

struct DeferredCallQueue {
    PalLock lock;
    DeferredCall* head;
    DeferredWakeFn wake;
    void* wakeArgument;
};

// Err_appNull for a null out-pointer, 1 when memory runs out, or the lock's error.
[[nodiscard]] ErrorNumber DeferredCalls_create(EngineContext* ctx, DeferredCallQueue** queue, DeferredWakeFn wake,
                                               void* wakeArgument);
// Frees the queue, leaving queued calls unrun; clears *queue. Null accepted.
void DeferredCalls_destroy(DeferredCallQueue** queue);
// Queues function(argument) and wakes. A null function does nothing (0); 1
// when memory runs out (the call is dropped); Err_appNull for a null queue.
[[nodiscard]] ErrorNumber DeferredCalls_post(DeferredCallQueue* queue, DeferredCallFn function, void* argument);
// Runs the calls queued now, newest first, outside the lock; a call posted
// meanwhile waits for the next run. 1 when any ran, else 0.
int DeferredCalls_run(DeferredCallQueue* queue);
