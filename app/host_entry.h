// The application's entry points for the host: input turned to match the
// display's rotation, request words the next step acts upon, and a few
// immediate calls. They run on the host's window thread; apart from those
// said to lock, they take no application lock, set a word or post, and
// wake "App_run".
#pragma once

#include <cstdint>

struct AppObject;

// ---- Input ----

// A character (type 2 input). Null application ignored.
void App_postChar(AppObject* app, std::uint32_t character);
// A key code (type 1 input) whose arrow bits are turned by the display's
// rotation r: each moves r places along up, right, down, left towards the
// lower bits, up wrapping to left.
void App_postKey(AppObject* app, std::uint32_t code);
// Direction 0 left, 1 up, 2 right, 3 down; phase 0 held, 1 pressed, 2
// released. Others ignored.
void App_postArrowKey(AppObject* app, std::uint32_t direction, std::uint32_t phase);
// Opens the toolbar's menu unless the application runs without a toolbar.
void App_openToolbar(AppObject* app);
// Step 6 of the application's step: one event of the input queue to the
// toolbar's menu while open, else to the current view (keys with
// AppEvent_openToolbarKey open the toolbar). Under the application lock.
void App_takeInput(AppObject* app);
// The pen's position in window pixels, turned into the application's by
// the rotation.
void App_setPenPosition(AppObject* app, std::int32_t x, std::int32_t y);
// A mouse moving with no button pressed (present 1; 0 when it left the
// window), in window pixels turned by the rotation: it shows the tooltips
// of the buttons it rests on.
void App_setMousePosition(AppObject* app, std::int32_t present, std::int32_t x, std::int32_t y);
// The pen's buttons (1 down, 3 double tap, 0 up); with bit 1 or 8 the
// position first. Ignored entirely while the identity page shows.
void App_postPointer(AppObject* app, std::uint32_t flags, std::int32_t x, std::int32_t y);
// The rotation code (0 to 3) of the display the application draws on.
std::uint32_t App_rotation(const AppObject* app);
// The arrow bits of code turned by rotation r (the rest kept).
std::uint32_t App_turnArrows(std::uint32_t code, std::uint32_t r);

// ---- Requests ----

void App_switchView(AppObject* app, std::uint32_t view);
// Navigates the top-level window to the user's text (an address or a
// path); 1 when asked. openPending is set in any case.
int App_openUrl(AppObject* app, const char16_t* text);
// Reloads the front document (document view) or the folder (folder view).
void App_reload(AppObject* app);
// Cancels every pending load and marks it finished; the loading state ends.
void App_stopLoading(AppObject* app);
void App_queueApplyPreferences(AppObject* app);
void App_requestBookmark(AppObject* app);
// Only with both displays and no open pending.
void App_requestRotate(AppObject* app);
// A size record {kind, x, y, width, height}; for kind 3 an odd width - x
// is raised by one.
void App_setScreenSize(AppObject* app, const std::int32_t* size);
void App_requestMemoryTrim(AppObject* app);
void App_requestCancelLoads(AppObject* app);

// ---- Immediate calls ----

// Repaints the scene into the display now (takes the lock).
void App_repaintNow(AppObject* app);
// Whether the front document has a focused or edited element (takes the lock).
std::uint32_t App_documentHasFocus(AppObject* app);
// The front document's page count and current page (from 0), and a page
// shown (clamped to the document's pages); they take the lock.
std::int32_t App_getPageCount(AppObject* app);
std::int32_t App_getCurrentPage(AppObject* app);
void App_goToPage(AppObject* app, std::int32_t page);
// Bit 0 of the current display's control word; 0 without a display.
std::uint32_t App_isScreenActive(AppObject* app);
void App_setScreenActive(AppObject* app, std::uint32_t on);
std::uint32_t App_canReflow(AppObject* app);
// The document view's layout mode: on 1 reflow, 0 normal; the mode now in
// force comes back (0 when the front document cannot reflow or another view
// is current). A changed mode fits the page width once it is laid out again.
// App_isReflow reads it. Both take the lock.
std::uint32_t App_setReflow(AppObject* app, std::uint32_t on);
std::uint32_t App_isReflow(AppObject* app);
// The document view's fit-width and fit-page requests, as its fit buttons
// make them; nothing in another view. They take the lock and wake.
void App_fitWidth(AppObject* app);
void App_fitPage(AppObject* app);
std::uint32_t App_isPortrait(const AppObject* app);
// A copy of the document view's four-word key acceleration record, made on
// first use; the getter gives null until then.
void App_setKeyAcceleration(AppObject* app, const std::int32_t* record);
const std::int32_t* App_getKeyAcceleration(const AppObject* app);
