// The host: the process around the browser application. It owns the main
// window (through a backend: GTK on a desktop, an in-memory one for tests),
// enforces one running instance, serves the application's service codes
// and turns window events into the application's input.
//
// Everything the host keeps lives in one process-wide record, HostState.
// The window procedure (Host_wndProc) runs on the UI thread, the thread that
// runs the backend's loop; other threads reach it by posting messages.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_system.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppObject;
struct CmdLineOptions;
struct HostDisplayRecord;
struct HostInstance;
struct HostScreen;
struct UiLoop;

// Window messages: the system's the host handles, and its private ones.
enum : std::uint32_t {
    HostMsg_create = 1,
    HostMsg_destroy = 2,
    HostMsg_activate = 6,
    HostMsg_paint = 15,
    HostMsg_close = 16,
    HostMsg_copyData = 74,
    HostMsg_keyDown = 256,
    HostMsg_keyUp = 257,
    HostMsg_char = 258,
    HostMsg_command = 273,
    HostMsg_timer = 275,
    HostMsg_deviceChange = 537,  // wParam: HostDevice_arrived or HostDevice_removed
    HostMsg_penMove = 512,
    HostMsg_penDown = 513,
    HostMsg_penUp = 514,
    HostMsg_penDoubleTap = 515,
    HostMsg_hibernate = 1023,
    HostMsg_repaint = 1026,       // repaint now (a wake-up relaunch)
    HostMsg_dialogNoSignal = 1028,
    HostMsg_dialog = 1029,        // run a dialog, then signal dialogDone
    HostMsg_resize = 1030,        // a size change held back until the first repaint
    HostMsg_sizeChanged = 1031,   // the window's client size changed
    HostMsg_handOver = 1032,      // lParam: a heap HostCopyData from the instance socket (freed here)
    HostMsg_goToAddress = 1033,   // the address dialog, its address opened in the window
    HostMsg_wheel = 1034,         // wParam: an arrow key, lParam HostWheel_*: one step of a held key
    HostMsg_history = 1035,       // wParam HostHistory_*: a step back or forward through the visited pages
    HostMsg_hover = 1036,         // wParam 1, lParam the point: a mouse moves with no button pressed; wParam 0: it left
};

// The steps of HostMsg_history.
enum : std::uint32_t {
    HostHistory_back = 0,
    HostHistory_forward = 1,
};

// What a wheel notch (HostMsg_wheel) moves: the view, or its zoom (up
// zooms in, down out).
enum : std::uint32_t {
    HostWheel_pan = 0,
    HostWheel_zoom = 1,
};

// Activation states (low half of wParam of HostMsg_activate).
enum : std::uint32_t {
    HostActivate_inactive = 0,
    HostActivate_active = 1,
    HostActivate_clickActive = 2,
};

// Device changes (storage mounted or unmounted) and their delayed timers.
enum : std::uint32_t {
    HostDevice_arrived = 0x8000,
    HostDevice_removed = 0x8004,
    HostTimer_cardRemoved = 1281,
    HostTimer_cardInserted = 1282,
};

// The data tags of a copy-data message: a command line, and anything else.
enum : std::uint32_t {
    HostCopy_commandLine = 1025,
};

// Key codes of the key messages (the device's virtual keys).
enum : std::uint32_t {
    HostKey_back = 8,
    HostKey_tab = 9,
    HostKey_clear = 12,
    HostKey_enter = 13,
    HostKey_shift = 16,
    HostKey_space = 32,
    HostKey_pageUp = 33,
    HostKey_pageDown = 34,
    HostKey_end = 35,
    HostKey_home = 36,
    HostKey_left = 37,
    HostKey_up = 38,
    HostKey_right = 39,
    HostKey_down = 40,
    HostKey_action = 134,
};

// Key data bit of a key message: the key was already down (auto-repeat).
constexpr std::uintptr_t HostKeyData_repeat = std::uintptr_t{1} << 30;
// Key data bit the backends set when shift is held.
constexpr std::uintptr_t HostKeyData_shift = std::uintptr_t{1} << 16;

// A copy-data record (message 74's lParam).
struct HostCopyData {
    std::uint32_t tag;
    std::uint32_t bytes;
    const void* data;
};

// The message box kinds the host shows itself.
enum : std::uint32_t {
    HostBox_ok = 0,
    HostBox_yesNo = 1,
    HostBox_okCancel = 2,  // 1 for OK
    HostBox_info = 3,      // an information box with OK
};

struct AppSettings;
struct HostAddressForm;
struct HostListForm;
struct HostLoginForm;
struct HostPrefsForm;

// The backend: the windowing system behind the host. Every slot is called
// on the UI thread unless it says otherwise.
struct HostBackend {
    const char* name;
    void* data;
    // Creates the main window of width x height titled title (UTF-8); 1
    // when it cannot.
    ErrorNumber (*createWindow)(void* data, const char* title, std::int32_t width, std::int32_t height);
    void (*destroyWindow)(void* data);
    // The window's client size now.
    void (*clientSize)(void* data, std::int32_t* width, std::int32_t* height);
    // Runs the window's event loop (and the UI loop's timers) until quit;
    // returns the code given to quit.
    int (*run)(void* data, UiLoop* loop);
    void (*quit)(void* data, int code);
    // Any thread: queues message for Host_wndProc on the UI thread. 0 when
    // it was queued.
    int (*post)(void* data, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam);
    // Any thread: shows the screen's rectangle again (it changed).
    void (*present)(void* data, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    // A modal message box (text and caption UTF-16, caption may be null);
    // 1 for OK or yes, 0 for no or closed.
    int (*messageBox)(void* data, const char16_t* text, const char16_t* caption, std::uint32_t kind);
    // A modal text entry: title and the initial text (null: empty); the
    // entered text (heap, the caller frees it) or null when cancelled.
    char16_t* (*textEntry)(void* data, const char16_t* title, const char16_t* initial);
    void (*minimise)(void* data);
    void (*raise)(void* data);
    // The pixel height of the window's text.
    std::int32_t (*textHeight)(void* data);
    // The modal dialogs of the application (host_dialogs.h): each shows
    // its form, lets the user edit it and answers 1 OK, 0 Cancel or -1
    // when it could not be shown. The sheet's buttons act through
    // HostPrefs_command on settings.
    int (*addressDialog)(void* data, HostAddressForm* form);
    int (*loginDialog)(void* data, HostLoginForm* form);
    int (*listDialog)(void* data, HostListForm* form);
    int (*preferencesSheet)(void* data, HostPrefsForm* form, AppSettings* settings);
    // The screen's rotation as an orientation code: 0 upright (a half turn
    // too), 1 a quarter turn, 2 three quarters. Null: the screen cannot
    // say, and counts as upright.
    std::uint32_t (*displayRotation)(void* data);
};

struct HostState {
    const HostBackend* backend;
    std::atomic<std::uint32_t> windowExists;  // the main window exists
    std::atomic<AppObject*> app;
    UiLoop* uiLoop;
    PalLock hostLock;
    bool hostLockMade;
    std::atomic<std::uint32_t> activityTouched;
    std::atomic<std::uint32_t> exitFlag;
    std::atomic<std::uint8_t> errorFlag;
    std::uint32_t hidden;
    HostDisplayRecord* display;
    std::int16_t penOriginX, penOriginY;
    std::uint32_t penMoved;
    std::atomic<std::int32_t> inputPanelCount;
    std::atomic<std::uint32_t> shellBarHidden;
    std::uint32_t dialogActive;
    std::atomic<std::uint32_t> firstRepaintPending;
    std::atomic<std::uint32_t> resizeRequests;
    std::uint32_t startedLandscape;
    // The command line's "landscape": the application starts on the
    // landscape display whatever the window's shape.
    std::uint32_t landscapeOption;
    std::atomic<std::int32_t> workAreaWidth, workAreaHeight;  // the client size
    std::uint32_t orientationCode;
    PalLock dialogLock;
    PalSyncObject dialogDone;
    bool dialogMade;
    HostInstance* instance;  // the single-instance lock and socket
    std::atomic<std::uint64_t> uiThread;  // the thread that runs the window loop (pthread id)
    HostScreen* screen;      // the screen drivers
    std::uint32_t languageId;
    // The key mapper's state.
    std::uint32_t heldKey;
    std::uint32_t keyHeld;
    std::uint32_t reflowState;
    // The enter key now down went to a list or the folder view as the
    // action key: its release does too.
    std::uint32_t enterIsAction;
    // Counts for the shell bar and input panel (no such bar on a desktop:
    // their state is kept so that the service codes keep their effect).
    std::atomic<std::uint32_t> shellBarShows;
    HostSound sound;  // the sound file to delete at the user's next action
};

// The process's host record.
HostState* Host_state();

// The host identity.
inline constexpr char16_t Host_productName[] = u"Torvex Browser";
inline constexpr char16_t Host_wakeupArgument[] = u"AppRunAfterWakeup";

// The process entry: runs the browser over backend with the UTF-16
// command line (null: empty); returns the process's exit code.
int Host_main(const HostBackend* backend, const char16_t* commandLine);

// The application's exit callback (application thread).
void Host_appExited(std::uint32_t failed);

// The service callback handed to App_create.
std::intptr_t Host_eventCallback(std::uint32_t code, void* argument);
// Runs a dialog code on the UI thread (messages 1028 and 1029).
void Host_dialogDispatch(std::uint32_t code, void* record);
void Host_showShellBar(std::uint32_t hide);
void Host_changeInputPanelCount(int raise);

// The window procedure (UI thread).
std::intptr_t Host_wndProc(std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam);
void Host_paint();
// A storage device arrived (change 1) or left (2): the folder view, when it
// is the one shown, is read again.
void Host_onStorageCardChange(AppObject* app, std::uint32_t change);
void Host_onResize();
// The screen's orientation code read from the backend (0 when it cannot
// tell), kept in orientationCode.
std::uint32_t Host_getDisplayOrientation(HostState* h);
// Codes 0 to 2 become orientationCode (the program does not turn the
// desktop's screen: the code only tells the screen drivers); others nothing.
void Host_setDisplayOrientation(HostState* h, std::uint32_t code);
// When app's screen has both its landscape and its portrait view: the
// orientation is read and set again and, when it changed, the application
// asked to turn to the view that shows upright (wantedLandscape,
// rotateRequest, startOrientation).
void Host_syncDisplayOrientation(HostState* h, AppObject* app);
void App_keyMapper(std::uintptr_t keyData, std::uint32_t key, char16_t character, std::uint32_t message,
                   AppObject* app);
