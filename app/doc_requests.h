// Document requests: every request to show a URL (a link's navigation
// request, the address dialog, back and forward) ends in App_openRequest,
// which jumps to a fragment of the page shown, hands a resource the host
// plays itself to it as a file, asks before leaving a secure page, lets the
// host veto a network connection, and opens the document in the document
// view or in a frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/app.h"
#include "platform/context.h"
#include "platform/error.h"

struct Disposable;
struct NodeRef;
struct Umo_Document;
struct Url;

// Opens url (taken) in target (the top-level window or a frame node) with
// load flags (bit 1 history; 2 and 4 to the document set) and extra (taken,
// released at the end). *slotOut (may be null) gets -1. 0 when a document
// was opened or a fragment jump made, 1 otherwise (refusals, failures: the
// user has been told). Runs on "App_run" under the application lock.
int App_openRequest(AppObject* app, Url* url, const NodeRef* target, std::uint32_t flags, Disposable* extra,
                    std::int32_t* slotOut);
// The same call under its other entry.
int App_openRequestFwd(AppObject* app, Url* url, const NodeRef* target, std::uint32_t flags, Disposable* extra,
                       std::int32_t* slotOut);
// 1 to go on to url, 0 when the user declined to leave the secure page
// shown (asked only with "UserFlags" bit 0x1000).
int App_confirmInsecure(AppObject* app, const Url* url);
// Opens url (taken) with the load's options extra (taken, may be null) in
// a new front slot of the document set; *document the slot's document (not
// referenced). The set's error unchanged.
[[nodiscard]] ErrorNumber App_openInView(AppObject* app, Url* url, std::uint32_t flags, Umo_Document** document,
                                         Disposable* extra = nullptr);
// Scrolls the document view to the element named fragment in the front
// document; with addToHistory url becomes the front slot's URL and the
// front document is recorded in the history.
void App_goToFragment(AppObject* app, const char16_t* fragment, const Url* url, int addToHistory);

// ---- File hand-off ----

// Asks the host (code 17) whether it handles url itself. When it does,
// *handled = 1, url belongs to the hand-off and the task "App_FileHandler"
// hands the host a local copy (code 18). Otherwise url stays the caller's.
// The submission's error (url destroyed) when the task cannot start.
[[nodiscard]] ErrorNumber App_handOffFile(AppObject::EngineEventsOwner* owner, Url* url, int* handled);
// The task's entry (argument: the owner record).
void App_fileHandlerTask(void* argument);
// The temporary copy's file name of a URL: the last segment of its path
// (after '/' or '\\') with every character but ASCII letters, digits, '-',
// '_', '+' and '.' replaced by '_', leading dots dropped, at most 64
// characters; "file" when nothing is left. A new text, null when memory
// runs out.
char16_t* App_tempCopyName(const Url* url);
// Default of the setting "Torvex_maxHandOffCopy": the most bytes a copy
// handed to the desktop may have (64 MiB; 0 for no limit).
constexpr std::int32_t App_defaultHandOffLimit = 64 * 1024 * 1024;
// Copies url into the private folder "Temp/Torvex" of the device folder
// (made 0700, never through a link) under App_tempCopyName; *localUrl the
// copy's "file://localhost/Temp/Torvex/NAME" URL. Reads until the end of
// the data; any read or write error is returned, with the partial copy
// deleted and *localUrl null. An HTTP answer with an error status (400 or
// more) is not copied (Err_appHandOffHttpError); data past the setting
// "Torvex_maxHandOffCopy" (announced or read) ends the copy with
// Err_appHandOffTooLarge.
[[nodiscard]] ErrorNumber App_copyToTemp(EngineContext* ctx, const Url* url, Url** localUrl);
// The hand-off's end: the task entry leaves the pending-load list (the
// loading state stops when nothing remains); with a URL (taken) the host
// is sent code 18 {url, isCopy}, without one the user is told the
// resource could not be shown (unless failure is 46, a cancel), and why
// when the copy was refused for its size or its HTTP error.
void App_fileHandled(Url* url, AppObject* app, std::uint32_t isCopy, ErrorNumber failure);
// Cancels the hand-offs still running and waits until they have ended (at
// exit, before the application goes).
void App_endHandOffs(AppObject* app);
