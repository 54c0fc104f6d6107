// The main window's procedure: the backend's input and notices turned into
// the application's input and requests, and the host's private messages
// (dialogs, repaint, held-back resizes, hand-overs).
#include "app/app.h"
#include "app/app_documents.h"
#include "app/app_screen.h"
#include "app/cmdline.h"
#include "app/doc_input.h"
#include "app/doc_view.h"
#include "app/folder_view.h"
#include "app/host_entry.h"
#include "app/pen_input.h"
#include "app/toolbar.h"
#include "host/host.h"
#include "host/host_records.h"
#include "host/screen_driver.h"
#include "platform/heap.h"
#include "platform/ui_loop.h"

namespace {

// ---- The key mapper ----

struct KeyRow {
    // Compared with the key given to App_keyMapper; 0 marks the end of a table, so a key of value
    // 0 can never be mapped.
    std::uint32_t key;
    // The runMapperCommand number for HostMsg_keyDown.
    std::uint32_t down;
    // The command number for a message other than key down. 0 matches no case in runMapperCommand,
    // so such a release does nothing.
    std::uint32_t up;
};
// Used in the document view while the toolbar is inactive. A key without a row here, the digits
// included, runs no command.
constexpr KeyRow k_documentKeys[] = {{134, 15, 0}, {0, 0, 0}};
// Used in the other views and while the toolbar is active. Command 21 hands the character through,
// while 0x35 runs command 13 and asks for a rotation instead.
constexpr KeyRow k_otherKeys[] = {{0x31, 21, 0}, {0x32, 21, 0}, {0x33, 21, 0}, {0x34, 21, 0}, {0x35, 13, 0},
                                  {0x36, 21, 0}, {0x37, 21, 0}, {0x38, 21, 0}, {0x39, 21, 0}, {0x30, 21, 0},
                                  {0x77, 21, 0}, {0x78, 21, 0}, {0, 0, 0}};

// Carries out one mapped command, for a table row as well as for the back key and HostMsg_history.
// Commands 1 to 6 post one value for key down and another for anything else, 7 to 10 act on key
// down alone, and the rest ignore message, so they run whichever table column names them. app must
// not be null: commands 11 and 12 write to it directly. An unlisted number, 0 included, does
// nothing.
void runMapperCommand(HostState* h, AppObject* app, std::uint32_t command, std::uint32_t message, char16_t character)
{
    const bool down = message == HostMsg_keyDown;
    switch (command) {
    case 1: App_postKey(app, down ? 177 : 9); break;
    case 2: App_postKey(app, down ? 561 : 9); break;
    case 3: App_postKey(app, down ? 1073 : 9); break;
    case 4: App_postKey(app, down ? 305 : 9); break;
    case 5: App_postKey(app, down ? 178 : 10); break;
    case 6: App_postKey(app, down ? 562 : 10); break;
    // The request is set before the wake, so that the woken application finds it.
    case 11: app->forwardRequest = 1; App_wake(app); break;
    case 12: app->backRequest = 1; App_wake(app); break;
    case 13: App_requestRotate(app); break;
    case 14:
    case 17:
        // Flips between 0 and 1. Command 17 also fits the width, but only on the flip from 1 to 0,
        // when reflow has just been switched off.
        h->reflowState ^= 1;
        (void)App_setReflow(app, h->reflowState);
        if (command == 17 && h->reflowState == 0)
            App_fitWidth(app);
        break;
    case 15: App_fitWidth(app); break;
    case 16: App_fitPage(app); break;
    case 18: App_requestBookmark(app); break;
    case 21: App_postChar(app, character); break;
    case 7:
    case 8:
    case 9:
    case 10:
        // Next, previous, first and last page of a document of pages.
        if (down) {
            const std::int32_t count = App_getPageCount(app);
            const std::int32_t current = App_getCurrentPage(app);
            std::int32_t page = command == 7 ? current + 1 : command == 8 ? current - 1 : command == 9 ? 0 : count - 1;
            // Held within the pages: with 5 pages and page 4 current, command 7 asks for 5 and
            // gets 4, and command 8 on page 0 stays at 0. Without pages the result can be -1,
            // which the count test below keeps from being used.
            page = page < 0 ? 0 : page > count - 1 ? count - 1 : page;
            if (count >= 2)
                App_goToPage(app, page);
        }
        break;
    default: break;
    }
}

// ---- Pen, keys, activation ----

std::int32_t lowWord(std::uintptr_t l)
{
    // The cast to 16 signed bits keeps positions left of or above the window negative: 0xFFFF
    // gives -1, not 65535.
    return static_cast<std::int16_t>(l & 0xFFFF);
}

// The upper half of a packed position: for 0x0005FFFF lowWord gives x = -1 and this gives y = 5.
std::int32_t highWord(std::uintptr_t l)
{
    return static_cast<std::int16_t>((l >> 16) & 0xFFFF);
}

// Turns a pen message, with x and y packed into l, into the application's pointer input. The
// origin is set at each press and release, and penMoved is cleared only at a press, so it still
// tells at a double tap whether the pen travelled since the press before.
void pen(HostState* h, AppObject* app, std::uint32_t message, std::uintptr_t l)
{
    if (app == nullptr)
        return;
    const std::int32_t x = lowWord(l), y = highWord(l);
    switch (message) {
    case HostMsg_penDown:
    case HostMsg_penDoubleTap: {
        // A double tap posts 3, but falls back to a plain press, 1, when the pen moved away since
        // the last press: two quick strokes are not a double tap.
        std::uint32_t flags = message == HostMsg_penDown ? 1 : 3;
        if (message == HostMsg_penDoubleTap && h->penMoved != 0)
            flags = 1;
        h->penMoved = 0;
        h->penOriginX = static_cast<std::int16_t>(x);
        h->penOriginY = static_cast<std::int16_t>(y);
        App_postPointer(app, flags, x, y);
        HostSound_deletePending(&h->sound);
        break;
    }
    case HostMsg_penUp:
        HostSound_deletePending(&h->sound);
        h->penOriginX = static_cast<std::int16_t>(x);
        h->penOriginY = static_cast<std::int16_t>(y);
        App_postPointer(app, 0, x, y);
        break;
    case HostMsg_penMove: {
        const std::int32_t dx = x - h->penOriginX, dy = y - h->penOriginY;
        // More than 8 in either direction counts as a move; a shift of exactly 8 is still a tap.
        // Once set, the flag stays until the next press, even if the pen returns to its origin.
        if (h->penMoved == 0 && (dx > 8 || dx < -8 || dy > 8 || dy < -8))
            h->penMoved = 1;
        App_setPenPosition(app, x, y);
        break;
    }
    default: break;
    }
}

// Whether the document view's focused element is being edited (a text
// field typed into): its keys are the field's.
bool editingText(AppObject* app)
{
    if (App_getView(app) != AppView_document)
        return false;
    // The lock covers both finding the front document and asking for its focus state, so the
    // document is not used after the lock is released.
    App_lock(app);
    Umo_Document* front = AppDocuments_front(app);
    const bool editing = front != nullptr && app->docInput != nullptr &&
                         DocInput_focusState(app->docInput, front) == DocFocus_editing;
    App_unlock(app);
    return editing;
}

// In the document view the mapper sees the key first and drops repeats, but 116 is posted on every
// call, so a held key keeps reaching the application.
void actionDown(AppObject* app, std::uintptr_t keyData)
{
    if (App_getView(app) == AppView_document)
        App_keyMapper(keyData, HostKey_action, 0, HostMsg_keyDown, app);
    App_postKey(app, 116);
}

// Unlike actionDown, this goes through the mapper in every view. That lets keyHeld be cleared in
// the document view even when the press came in another one.
void actionUp(AppObject* app, std::uintptr_t keyData)
{
    App_keyMapper(keyData, HostKey_action, 0, HostMsg_keyUp, app);
    App_postKey(app, 76);
}

void keyDown(HostState* h, AppObject* app, std::uintptr_t key, std::uintptr_t keyData)
{
    if (app == nullptr)
        return;
    switch (key) {
    case HostKey_back:
        // The back key deletes in a text field being edited; anywhere else
        // in the document view it goes back to the page before.
        if (App_getView(app) == AppView_document && !editingText(app))
            runMapperCommand(h, app, 12, HostMsg_keyDown, 0);
        else
            App_postChar(app, 6);
        break;
    case HostKey_tab: App_postChar(app, (keyData & HostKeyData_shift) != 0 ? 11 : 10); break;
    case HostKey_clear: App_postChar(app, 5); break;
    case HostKey_enter:
        // The lists and the folder view have no text to end: enter opens
        // the selected row as the action key does.
        if (App_getView(app) != AppView_document) {
            // The first press always passes. A repeat passes only if no action press is open yet,
            // as when enter was pressed in the document view and is still held after the view
            // changed; later repeats are dropped.
            if ((keyData & HostKeyData_repeat) == 0 || h->enterIsAction == 0) {
                // Remembered so that keyUp sends the matching action release, even if the view has
                // changed by then.
                h->enterIsAction = 1;
                actionDown(app, keyData);
            }
            break;
        }
        App_postChar(app, 9);
        break;
    case HostKey_end:
    case HostKey_home:
    case HostKey_space:
    case HostKey_pageUp:
    case HostKey_pageDown: {
        // In the document view, unless a text field is being edited, the
        // desktop's paging keys: page down (and space) a screen on, page up
        // (and shift with space) a screen back, home and end the
        // document's start and end. Elsewhere the characters they were.
        const bool shift = (keyData & HostKeyData_shift) != 0;
        if (App_getView(app) == AppView_document && !editingText(app)) {
            // Space without shift and page down both fall through to the last choice, a screen
            // down.
            std::uint32_t screen = key == HostKey_end    ? KeyFlag_documentEnd
                                   : key == HostKey_home ? KeyFlag_documentStart
                                   : key == HostKey_pageUp || (key == HostKey_space && shift) ? KeyFlag_screenUp
                                                                                               : KeyFlag_screenDown;
            App_postKey(app, screen | KeyFlag_firstPress | KeyFlag_pressed);
        } else if (key == HostKey_end || key == HostKey_home) {
            // Page up and page down match neither branch here, so outside the document view, or
            // while a field is edited, they post nothing.
            App_postChar(app, key == HostKey_end ? 8 : 7);
        } else if (key == HostKey_space) {
            App_postChar(app, u' ');
        }
        break;
    }
    case HostKey_left:
    case HostKey_up:
    case HostKey_right:
    case HostKey_down:
        // The difference gives 0 to 3 for left, up, right and down, so the four key constants must
        // stay consecutive and in that order. The last argument is 1 for a press, 2 for a release
        // and 0 for a wheel step.
        App_postArrowKey(app, static_cast<std::uint32_t>(key - HostKey_left), 1);
        HostSound_deletePending(&Host_state()->sound);
        break;
    case HostKey_action: actionDown(app, keyData); break;
    default: break;
    }
}

// Only arrows, the action key and an enter that was taken as the action key have a release to
// report; other keys end with their press.
void keyUp(HostState* h, AppObject* app, std::uintptr_t key, std::uintptr_t keyData)
{
    if (app == nullptr)
        return;
    if (key >= HostKey_left && key <= HostKey_down) {
        App_postArrowKey(app, static_cast<std::uint32_t>(key - HostKey_left), 2);
    } else if (key == HostKey_action) {
        actionUp(app, keyData);
    } else if (key == HostKey_enter && h->enterIsAction != 0) {
        h->enterIsAction = 0;
        actionUp(app, keyData);
    }
}

// Becoming inactive sets hidden at once, but becoming active does not clear it: that waits for the
// next HostMsg_paint.
void activate(HostState* h, AppObject* app, std::uint32_t state)
{
    HostSound_deletePending(&h->sound);
    if (state == HostActivate_inactive) {
        h->hidden = 1;
        App_setHidden(app, 1);
    } else {
        Host_showShellBar(1);
    }
    if (app == nullptr)
        return;
    if (h->hostLockMade)
        PalLock_enter(&h->hostLock);
    // Set under the same lock as the screen's active state. Host_paint repaints without the lock
    // and checks this afterwards, so it does not overwrite a state chosen here in the meantime.
    h->activityTouched = 1;
    App_setScreenActive(app, state == HostActivate_active ? 1 : 0);
    if (h->hostLockMade)
        PalLock_leave(&h->hostLock);
    if (h->dialogActive != 0 && state == HostActivate_active)
        h->dialogActive = 0;
}

// ---- Storage notices ----

void cardTimer(void*, std::uint32_t id)
{
    // The timer is ended first, so each notice refreshes once. The application is read afresh,
    // since it may have changed during the delay; Host_onStorageCardChange accepts null.
    HostState* h = Host_state();
    (void)UiLoop_killTimer(h->uiLoop, id);
    Host_onStorageCardChange(h->app.load(), id == HostTimer_cardInserted ? 1 : 2);
}

void deviceChange(HostState* h, AppObject* app, std::uintptr_t change)
{
    if (app == nullptr || (change != HostDevice_arrived && change != HostDevice_removed))
        return;
    const bool inserted = change == HostDevice_arrived;
    const std::uint32_t delay = Host_getCardDelay(app->engine, app->config, inserted ? 1 : 0);
    // A delay of 0, which is also the answer without a settings handle, refreshes at once, as does
    // a host without a loop to run the timer.
    if (delay == 0 || h->uiLoop == nullptr) {
        Host_onStorageCardChange(app, inserted ? 1 : 2);
        return;
    }
    (void)UiLoop_setTimer(h->uiLoop, inserted ? HostTimer_cardInserted : HostTimer_cardRemoved, delay, cardTimer,
                          nullptr);
}

// The address dialog of the window's own key: the address entered is
// opened in the window.
void goToAddress(HostState* h, AppObject* app)
{
    if (app == nullptr)
        return;
    // The text starts as null and stays so when no address is entered; then nothing is opened.
    HostAddressRequest request{u"Enter Address", nullptr};
    Host_dialogDispatch(0, &request);
    if (request.text != nullptr)
        (void)App_openUrl(app, request.text);
    // The entered text belongs to this function, which frees it whether or not the address could
    // be opened.
    Heap_free(request.text);
    (void)h;
}

// A hand-over: a command line whose document is opened, or a wake-up.
void copyData(AppObject* app, const HostCopyData* data)
{
    if (data == nullptr)
        return;
    // Any other tag is a plain wake-up, and its data is not looked at.
    if (data->tag != HostCopy_commandLine) {
        App_wake(app);
        return;
    }
    const auto* text = static_cast<const char16_t*>(data->data);
    // Bytes become UTF-16 units, and the last must be the terminator: 4 bytes are 2 units, so
    // text[1] has to be 0. Testing for 0 units first keeps chars - 1 from wrapping round.
    const std::size_t chars = data->bytes / 2;
    if (text == nullptr || chars == 0 || text[chars - 1] != 0)
        return;
    CmdLineOptions* options = CmdLine_parse(text);
    if (options == nullptr)
        return;
    // Only the document is taken from the command line; its other options have no effect on the
    // running window.
    if (options->document != nullptr)
        (void)App_openUrl(app, options->document);
    CmdLine_free(options);
}

}  // namespace

// Looks the key up in the table for the current view and runs the command found. In the document
// view a press counts once until a release; in the other views no filter applies, so repeats run
// their command each time.
void App_keyMapper(std::uintptr_t keyData, std::uint32_t key, char16_t character, std::uint32_t message,
                   AppObject* app)
{
    HostState* h = Host_state();
    const bool documentView = App_getView(app) == AppView_document;
    if (documentView) {
        const bool repeat = (keyData & HostKeyData_repeat) != 0;
        if (message == HostMsg_keyDown) {
            if (repeat)
                return;
            // Catches a second press of the same key that lacks the repeat bit. A different key
            // passes and takes over as the held one.
            if (h->keyHeld != 0 && h->heldKey == key)
                return;
            h->heldKey = key;
            h->keyHeld = 1;
        } else {
            // A release must carry the repeat bit, which here says the key was down before. It
            // clears keyHeld whichever key was released.
            if (!repeat)
                return;
            h->keyHeld = 0;
        }
    }
    // While the toolbar's menu is open the keys are the menu's.
    const KeyRow* table = documentView && App_isToolbarActive(app) == 0 ? k_documentKeys : k_otherKeys;
    // Stays 0 when no row matches, which runMapperCommand ignores.
    std::uint32_t command = 0;
    for (const KeyRow* row = table; row->key != 0; ++row) {
        if (row->key == key) {
            command = message == HostMsg_keyDown ? row->down : row->up;
            break;
        }
    }
    runMapperCommand(h, app, command, message, character);
}

// Repaints with the screen marked inactive and then restores its state. The lock is taken twice,
// around the change and around the restoring, but not held over the repaint, so activate can run
// in between.
void Host_paint()
{
    HostState* h = Host_state();
    AppObject* app = h->app.load();
    if (app == nullptr)
        return;
    if (h->hostLockMade)
        PalLock_enter(&h->hostLock);
    // Cleared together with reading the active state, so that any activation from here on is
    // noticed.
    h->activityTouched = 0;
    const std::uint32_t active = App_isScreenActive(app);
    if (active != 0)
        App_setScreenActive(app, 0);
    if (h->hostLockMade)
        PalLock_leave(&h->hostLock);
    App_repaintNow(app);
    if (h->hostLockMade)
        PalLock_enter(&h->hostLock);
    // If activate ran during the repaint, its choice stands; putting back the old state could mark
    // a window active that has just lost the focus.
    if (active != 0 && h->activityTouched == 0)
        App_setScreenActive(app, 1);
    if (h->hostLockMade)
        PalLock_leave(&h->hostLock);
}

// Asks the backend and also stores the answer, so a caller that wants to compare must read
// orientationCode beforehand. Without a backend or a rotation function, and for codes above 2, the
// answer is 0: a reported 3 becomes 0.
std::uint32_t Host_getDisplayOrientation(HostState* h)
{
    const HostBackend* b = h->backend;
    std::uint32_t code = b != nullptr && b->displayRotation != nullptr ? b->displayRotation(b->data) : 0;
    if (code > 2)
        code = 0;
    h->orientationCode = code;
    return code;
}

// A code above 2 is ignored here and the stored one kept, whereas Host_getDisplayOrientation turns
// it into 0.
void Host_setDisplayOrientation(HostState* h, std::uint32_t code)
{
    if (code <= 2)
        h->orientationCode = code;
}

void Host_syncDisplayOrientation(HostState* h, AppObject* app)
{
    // Leaving before the code is read keeps the stored one old, so a turn made before both views
    // exist is still noticed by a later call.
    if (app == nullptr || app->screen == nullptr || app->screen->landscapeView == nullptr ||
        app->screen->portraitView == nullptr)
        return;
    // Must be read first, because the next call overwrites it.
    const std::uint32_t before = h->orientationCode;
    const std::uint32_t code = Host_getDisplayOrientation(h);
    Host_setDisplayOrientation(h, code);
    // A window resized on a screen that did not turn switches no view: the
    // size change alone lays the view out again.
    if (code == before)
        return;
    // The view that shows upright: on a portrait screen the landscape one
    // for codes 1 and 2 only. A screen that was landscape when its drivers
    // opened keeps its landscape driver upright whatever the code, so the
    // driver table decides when the drivers exist; "-landscape" keeps the
    // landscape view the user asked for.
    std::uint32_t landscape = code != 0 ? 1 : 0;
    // Each code has four table entries, two for each value of screenLandscape. Code 1 on a
    // portrait screen reads entry 4 + 0 + 1 = 5, code 2 on a landscape one 8 + 2 + 1 = 11.
    // Rotation 0 there means the landscape driver is upright.
    if (const ScreenDriver* d = h->screen != nullptr ? h->screen->drivers[1] : nullptr; d != nullptr)
        landscape = ScreenDriver_rotations[4 * code + 2 * d->screenLandscape + 1].rotation == 0 ? 1 : 0;
    app->wantedLandscape = landscape != 0 || h->landscapeOption != 0 ? 1 : 0;
    app->rotateRequest = 1;
    app->startOrientation = code;
}

void Host_onResize()
{
    HostState* h = Host_state();
    // Until the first repaint is done a resize is only counted. The work area has already been
    // stored by then, so the newest size is not lost.
    if (h->firstRepaintPending != 0) {
        h->resizeRequests.fetch_add(1);
        return;
    }
    Host_syncDisplayOrientation(h, h->app.load());
    Host_refreshDriverRotations(h);
    // Width and height stand at positions 3 and 4: a work area of 800 by 480 gives {3, 0, 0, 800,
    // 480}.
    const std::int32_t size[5] = {3, 0, 0, h->workAreaWidth, h->workAreaHeight};
    if (h->screen != nullptr) {
        h->screen->shownWidth = size[3];
        h->screen->shownHeight = size[4];
    }
    App_setScreenSize(h->app.load(), size);
}

// Takes 1 for a device that arrived and 2 for one that left; both refresh the folder view, and
// other views are left alone.
void Host_onStorageCardChange(AppObject* app, std::uint32_t change)
{
    if (app == nullptr || (change != 1 && change != 2))
        return;
    if (App_getView(app) == AppView_folder) {
        App_refreshFolder(app);
        App_wake(app);
    }
}

// Sorts each message to its handler; the meaning of wParam and lParam depends on the message. The
// application is read once at the start and may be null, so handlers that use its members test it.
// The answer is 0 except for activation, which gives 1.
std::intptr_t Host_wndProc(std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam)
{
    HostState* h = Host_state();
    AppObject* app = h->app.load();
    switch (message) {
    case HostMsg_create: return 0;
    case HostMsg_destroy:
        if (h->backend != nullptr)
            h->backend->quit(h->backend->data, h->errorFlag);
        return 0;
    case HostMsg_activate: activate(h, app, static_cast<std::uint32_t>(wParam & 0xFFFF)); return 1;
    case HostMsg_paint:
        // Completes what activate began: a window hidden on losing the focus counts as shown again
        // at its first paint, before the repaint itself.
        if (h->hidden != 0 && app != nullptr) {
            h->hidden = 0;
            App_setHidden(app, 0);
        }
        Host_paint();
        return 0;
    case HostMsg_close: App_requestQuit(app); return 0;
    case HostMsg_copyData: copyData(app, reinterpret_cast<const HostCopyData*>(lParam)); return 0;
    case HostMsg_handOver: {
        // The second start's window comes to the front, as its document.
        if (h->backend != nullptr && h->backend->raise != nullptr && h->windowExists != 0)
            h->backend->raise(h->backend->data);
        auto* data = reinterpret_cast<HostCopyData*>(lParam);
        copyData(app, data);
        // Here the record belongs to the message and is freed after use, so whoever posts it gives
        // it up. With HostMsg_copyData the record stays the sender's.
        Heap_free(data);
        return 0;
    }
    case HostMsg_keyDown: keyDown(h, app, wParam, lParam); return 0;
    case HostMsg_keyUp: keyUp(h, app, wParam, lParam); return 0;
    case HostMsg_char:
        // Codes below 32 are dropped because keyDown already posts the application's own codes for
        // such keys, as 9 for enter; passing both would act twice.
        if (app != nullptr && wParam >= 32)
            App_postChar(app, static_cast<std::uint32_t>(wParam));
        return 0;
    case HostMsg_command:
        // Only the low 16 bits name the command: 0x10834 is taken as 0x834, which is 2100.
        switch (wParam & 0xFFFF) {
        case 1:
        case 2002: App_requestQuit(app); break;
        case 2007: App_requestBookmark(app); break;
        case 2100: App_switchView(app, AppView_document); break;
        case 2101: App_switchView(app, AppView_bookmarks); break;
        case 2102: App_switchView(app, AppView_folder); break;
        case 2103: App_switchView(app, AppView_history); break;
        case 2005: App_queueApplyPreferences(app); break;
        case 2016: Host_showHelp(app, h->languageId); break;
        case 2104: App_reload(app); break;
        case 2105: App_stopLoading(app); break;
        default: break;
        }
        return 0;
    case HostMsg_goToAddress: goToAddress(h, app); return 0;
    case HostMsg_history:
        if (app != nullptr)
            runMapperCommand(h, app, wParam == HostHistory_forward ? 11 : 12, HostMsg_keyDown, 0);
        return 0;
    case HostMsg_wheel:
        // A notch moves one step, as a held arrow key does at each repeat: a
        // press and release made at once would be over before the
        // application's next step could see the key held.
        if (app != nullptr && wParam >= HostKey_left && wParam <= HostKey_down) {
            if (lParam == HostWheel_zoom) {
                // A held zoom key's step: 0x24 held, 0x2 zoom, with the
                // arrow's direction bit (up in, down out).
                static constexpr std::uint32_t arrows[4] = {0x400, 0x80, 0x100, 0x200};
                // Up is index 1, giving 0x80 | 0x24 | 0x2 = 0xA6; down is index 3, giving 0x226.
                // The array must keep the order of the arrow key constants.
                App_postKey(app, arrows[wParam - HostKey_left] | 0x24 | 0x2);
            } else {
                App_postArrowKey(app, static_cast<std::uint32_t>(wParam - HostKey_left), 0);
            }
        }
        return 0;
    case HostMsg_deviceChange: deviceChange(h, app, wParam); return 0;
    case HostMsg_penMove:
    case HostMsg_penDown:
    case HostMsg_penUp:
    case HostMsg_penDoubleTap: pen(h, app, message, lParam); return 0;
    case HostMsg_hover:
        if (app != nullptr)
            App_setMousePosition(app, wParam != 0 ? 1 : 0, lowWord(lParam), highWord(lParam));
        return 0;
    case HostMsg_hibernate:
        // Loads are cancelled before the trim, so that they do not go on filling the memory being
        // given back.
        App_requestCancelLoads(app);
        App_requestMemoryTrim(app);
        return 0;
    case HostMsg_repaint: Host_paint(); return 0;
    case HostMsg_dialogNoSignal: Host_dialogDispatch(static_cast<std::uint32_t>(wParam), reinterpret_cast<void*>(lParam)); return 0;
    case HostMsg_dialog:
        Host_dialogDispatch(static_cast<std::uint32_t>(wParam), reinterpret_cast<void*>(lParam));
        // Signalled only after the dialog has returned, so a thread waiting on dialogDone finds
        // the request filled in. The request behind lParam must stay alive until then.
        PalSync_signal(&h->dialogDone);
        return 0;
    case HostMsg_resize:
        Host_onResize();
        // Host_onResize works from the current work area, not from the count, so one run covers
        // however many resizes were counted.
        h->resizeRequests = 0;
        return 0;
    case HostMsg_sizeChanged:
        // Stored before the call, since Host_onResize reads the size from here and not from an
        // argument.
        h->workAreaWidth = static_cast<std::int32_t>(wParam);
        h->workAreaHeight = static_cast<std::int32_t>(lParam);
        Host_onResize();
        return 0;
    default: return 0;
    }
}
