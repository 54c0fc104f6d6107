// The application's answers to page scripts' requests for user interface:
// alert, confirm and prompt boxes through the host's question (code 7),
// the browsing history's length, neighbours and steps, and the notice of a
// script that ran out of memory. Registered once with the script host.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct AppObject;
struct ScriptHost;
struct ScriptUiRequest;

// Hands the script host the application's callbacks (user word: app).
[[nodiscard]] ErrorNumber Script_registerCallbacks(AppObject* app);

// Each: (application, request, host) -> 1 when answered, 0 when not. They
// run on the thread of the script and call the host's callback directly.
std::intptr_t Script_alert(void* app, ScriptUiRequest* request, ScriptHost* host);
std::intptr_t Script_confirm(void* app, ScriptUiRequest* request, ScriptHost* host);
std::intptr_t Script_historyQuery(void* app, ScriptUiRequest* request, ScriptHost* host);
std::intptr_t Script_historyGo(void* app, ScriptUiRequest* request, ScriptHost* host);
std::intptr_t Script_outOfMemory(void* app, ScriptUiRequest* request, ScriptHost* host);
