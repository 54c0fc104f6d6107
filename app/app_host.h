// The application's side of the host: the service codes it sends through the
// host's callback with their request records, and the host's direct entries
// (its UI loop, display orientation and registration, resource strings).
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct UiLoop;
struct Url;

// The host's service callback: answers in place in the record argument
// points at (or reads the word it points at); the result is not read.
using HostEventCallback = std::intptr_t (*)(std::uint32_t code, void* argument);

// Service codes the application sends.
enum : std::uint32_t {
    HostCode_goToAddress = 0,
    HostCode_bookmarkTitle = 1,
    HostCode_preferences = 2,
    HostCode_login = 6,
    HostCode_question = 7,
    HostCode_formInputPanel = 8,
    HostCode_formNotice = 9,
    HostCode_allowNetwork = 10,
    HostCode_busyNotice = 11,
    HostCode_toolbarTick = 14,
    HostCode_proxyChanged = 15,
    HostCode_proxyBefore = 16,
    HostCode_handleUrl = 17,
    HostCode_fileHandedOff = 18,
    HostCode_uiBuilt = 23,
    HostCode_resizeRefused = 27,  // {current width, current height}: the new size was not taken
    HostCode_identityClosed = 28,
    HostCode_stepAgain = 30,
    HostCode_tooltipTextSize = 31,  // {16.16 size out}: the link tooltip's text size, 0 the default
    HostCode_viewSwitched = 32,
    HostCode_documentRequested = 33,
    HostCode_dateFormat = 38,
    HostCode_helpLanguage = 41,
    HostCode_imagePicked = 51,  // HostImagePick: the image under a press asked for with imagePick
    HostCode_userFlagsDefault = 47,
    HostCode_afterViewSwitch = 48,
    HostCode_toolbarState = 53,
    HostCode_layoutButtons = 54,
    HostCode_bookmarkAdded = 55,
    HostCode_documentTitle = 56,
    HostCode_documentRequestStart = 58,
    HostCode_memoryFull = 60,
    HostCode_morePages = 61,
    HostCode_formNotice10 = 63,
    HostCode_formNotice11 = 64,
    HostCode_resized = 66,
    HostCode_engineCreated = 67,
};

// Code 8 and 9: six words {a, 0, 0, 0, 0, b}.
struct HostFormRecord {
    std::uintptr_t word[6];
};
// Codes 63 and 64.
struct HostPairRecord {
    std::uintptr_t a;
    std::uintptr_t b;
};
// Code 41: the host puts a new text of four hexadecimal digits (the
// application frees it) in text; fallback is "0409".
struct HostLanguageRecord {
    char16_t* text;
    const char16_t* fallback;
};
// Code 47: two words the host may set; the default "UserFlags" carries bit
// 0x100 when the first is non-zero and larger (signed) than the second.
struct HostUserFlagsRecord {
    std::int32_t first;
    std::int32_t second;
};
// Code 56: the front document's title (owned by the application).
// Code 7: a question for the user. kind 0 a message box, 1 yes/no, 2 a
// text, 3 a list, 5 and 6 templates; result is preset and holds the answer
// (1 yes).
struct HostPromptRequest {
    std::intptr_t kind;
    const char16_t* title;
    const char16_t* text;
    char16_t* value;
    std::intptr_t result;
};

// Code 0: the address dialog.
struct HostAddressRequest {
    const char16_t* title;
    char16_t* text;  // in: the preset (the dialog frees it); out: the entered text or null
};
// Code 1: the document-title dialog (a text of kind 1; the category
// selected stays the application's).
struct HostTextRequest {
    char16_t* text;  // in: consumed by the dialog; out: the entered text
};
// Code 6: the login dialog. flags bit 0 no user name, bit 1 no password.
// The texts user and password are taken by the dialog and replaced by the
// entered ones (or null).
struct HostLoginRequest {
    std::uintptr_t flags;
    std::uintptr_t pass[3];
    const char16_t* prompt;
    char16_t* user;
    char16_t* password;
    std::uintptr_t answered;
};
// Codes 10, 17 and 18: a URL (the application's) and a word: code 10 the
// answer (preset 1, 0 refuses the connection), code 17 the answer (preset
// 0, 1 when the host handles the URL itself), code 18 1 when the file is a
// temporary copy.
struct HostUrlRequest {
    const Url* url;
    std::uintptr_t answer;
};

// Code 51: the address of the image under the press that followed an
// image-pick request, in the fifth word (owned by the application, freed
// after the call).
struct HostImagePick {
    std::uintptr_t word[4];
    const Url* url;
};

struct HostTitleRecord {
    const char16_t* title;
};

// The host's direct entries, process-wide as the host is (set before
// App_create, cleared after App_destroy). A null record or member means:
// orientation 0, never landscape, no displays registered, no strings.
struct AppHostServices {
    UiLoop* uiLoop;                // the UI thread's loop, where engine timers run
    const char16_t* productKey;    // settings product; null: "Torvex Browser"
    void* data;                    // handed to every entry
    std::uint32_t (*getOrientation)(void* data);
    void (*setOrientation)(void* data, std::uint32_t orientation);
    int (*isLandscape)(void* data, std::uint32_t orientation);
    // Registers the host's displays as engine views (displayFlags as given to App_create).
    ErrorNumber (*registerDisplays)(void* data, EngineContext* ctx, std::uint32_t displayFlags);
    // The host's text of a resource string (its language file), or null for
    // the built-in English text. Owned by the host.
    const char16_t* (*loadString)(void* data, std::uint32_t id);
};

void App_setHostServices(const AppHostServices* services);
const AppHostServices* App_hostServices();
