// View switching and the navigation commands as they run on "App_run":
// applying a requested view or orientation (with one retry of a view that
// could not open for lack of memory), the document-view request, going to
// a typed address, back and forward, the bookmark request, and the memory
// box's answers.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct AppObject;
struct Url;

// Applies wantedView and wantedLandscape; resized 1 when the step has just
// resized the screen. A view that cannot open falls back to the document
// view (only its failure is returned); an out-of-memory failure arms one
// retry (retryView) unless this switch is itself the retry.
[[nodiscard]] ErrorNumber App_rotate(AppObject* app, std::int32_t resized);
// The front document's zoom times newWidth / oldWidth (within 1/16 to 10),
// so that it keeps its width on a resized or turned screen.
void App_scaleFrontZoom(AppObject* app, std::int32_t oldWidth, std::int32_t newWidth);
// Opens one view (1 document, 2 folder, 3 bookmarks, 4 history).
[[nodiscard]] ErrorNumber App_openView(AppObject* app, std::uint32_t view);
// The document-view request (layoutToggleRequest).
void App_onDocumentViewRequest(AppObject* app);
// Asks the host for an address (code 0) and navigates the top-level window
// to it with load flags 1 | 2 (flag2) | 4 (flag4).
void App_goToAddress(AppObject* app, std::uint32_t flag2, std::uint32_t flag4);
// The URL of an address a person typed: the path of a file, absolute or
// under the home folder ("~/doc.pdf"), is the file's URL; any other text is
// read as Url_createFromUserText reads it. Null for null or out of memory.
Url* App_urlOfTypedText(const char16_t* text);
// The text of a date (seconds since 1970, shown in local time) in the
// format the host picks (code 38, a word it sets): 0 the system's short date
// and time, 1 "%d/%m/%Y  %H:%M", 2 "%m/%d/%y  %H:%M", 3 "%Y-%m-%d  %H:%M";
// another word, or a date that cannot be shown, gives "Invalid date". A new
// text; null only when memory fails. The word is asked for once, before a
// list's lock is taken: the host call gives up the application's lock, which
// must not be taken again under a list's.
std::uintptr_t App_dateFormat(AppObject* app);
char16_t* App_formatDate(AppObject* app, std::int64_t seconds, std::uintptr_t format);
// Navigates to the next (forward) or previous entry of the back-forward
// list; 1 when it did, else 0.
int App_goBackOrForward(AppObject* app, int forward);
// The bookmark request: the host names the front page (code 1) and it
// joins the bookmarks.
void App_onBookmarkRequest(AppObject* app);
[[nodiscard]] ErrorNumber App_editBookmark(AppObject* app);
[[nodiscard]] ErrorNumber App_addBookmark(AppObject* app, const char16_t* label, std::int32_t category);
// The memory box's buttons: free memory and retry the failed view, or
// drop the retry.
void App_freeMemory(AppObject* app);
void App_onMemoryBoxOk(AppObject* app);
void App_onMemoryBoxCancel(AppObject* app);
