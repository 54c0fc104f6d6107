// The request records of the service codes the host answers, and the
// host's calls into the application that the window procedure and the
// service callback make.
#pragma once

#include <cstdint>

#include "app/app_host.h"

struct AppObject;

// Code 0: the address dialog.
struct HostAddressRequest {
    const char16_t* title;
    char16_t* text;  // in: the preset (the dialog frees it); out: the entered text or null
};
// Code 1: the document-title dialog.
struct HostTextRequest {
    char16_t* text;  // in: consumed by the dialog; out: the entered text
};
// Code 6.
struct HostLoginRequest {
    std::uintptr_t flags;  // bit 0 no user name, bit 1 no password
    std::uintptr_t pass[3];
    const char16_t* prompt;
    char16_t* user;
    char16_t* password;
    std::uintptr_t answered;
};
// Code 7: HostPromptRequest, in app/app_host.h (the application asks it too).
// Code 10.
struct HostAllowRequest {
    std::uintptr_t unused;
    std::uintptr_t done;
};
// Code 17. (Codes 3, 11, 12, 13, 16, 53 and 65 carry one 32-bit word.)
struct HostQueryRequest {
    std::uintptr_t in;
    std::uintptr_t answer;
};
// Code 29.
struct HostPartialWindowRequest {
    std::uintptr_t unused;
    void* parent;  // View
    void* result;  // View out
    std::int32_t x, y, width, height;
    std::uint32_t id;
};

// The application's host entry points as the host uses them: each sets a
// request word or hands the input to the application's input state and
// wakes it. XXX: the application's own host entry points (App_postChar,
// App_postKey, App_setPenPosition, App_postPointer, App_openUrl,
// App_setScreenSize, App_setScreenActive, ...; host entry points module)
// take the place of these once they exist.
void HostApp_postChar(AppObject* app, std::uint32_t character);
void HostApp_postKey(AppObject* app, std::uint32_t code);
void HostApp_postArrowKey(AppObject* app, std::uint32_t direction, std::uint32_t phase);
void HostApp_setPenPosition(AppObject* app, std::int32_t x, std::int32_t y);
void HostApp_postPointer(AppObject* app, std::uint32_t flags, std::int32_t x, std::int32_t y);
// Navigates to the user's text (an address or a path); 1 when asked.
int HostApp_openUrl(AppObject* app, const char16_t* text);
void HostApp_setScreenSize(AppObject* app, std::int32_t width, std::int32_t height);
std::uint32_t HostApp_isScreenActive(AppObject* app);
void HostApp_setScreenActive(AppObject* app, std::uint32_t on);
void HostApp_repaintNow(AppObject* app);
void HostApp_requestRotate(AppObject* app);
void HostApp_requestBookmark(AppObject* app);
void HostApp_switchView(AppObject* app, std::uint32_t view);
void HostApp_requestCancelLoads(AppObject* app);
void HostApp_requestMemoryTrim(AppObject* app);
// Has the application run the preferences dialog and apply its changes at
// its next step (command 2005). XXX: App_queueApplyPreferences (host entry
// points module) takes the place of this once it exists.
void HostApp_queuePreferences(AppObject* app);
// Has the folder view read its folder again (a deferred call).
void HostApp_refreshFolder(AppObject* app);
