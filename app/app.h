// The browser application: one record (AppObject) and one thread ("App_run")
// above the engine. The host creates it with App_create; from then on every
// piece of the application's work runs in App_tick on "App_run" under the
// application lock, woken by App_wake. Other threads only set request words,
// post to the queues and wake it. The host is reached through its service
// callback (app_host.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "app/app_host.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct AppEngineEvents;
struct AppSettings;
struct CmdLineOptions;
struct DeferredCallQueue;
struct DispmanDisplay;
struct EngineOptions;
struct PalConfig;
struct PendingLoad;
struct Umo_Document;
struct Umo_Node;
struct Url;
struct View;
struct Disposable;
// Records of the application's later modules (user-interface framework,
// screen, input, views, toolbar, stores); the application holds their
// pointers.
struct AppScreen;
struct PenInput;
struct AppEventQueue;
struct UiScene;
struct UiElement;
struct UiControl;
struct SkinImageSet;
struct MessageBox;
struct ToolbarRecord;
struct FolderModelState;
struct FolderViewRecord;
struct BookmarkList;
struct BackForwardList;
struct AuthPromptQueue;
struct VersionPromptQueue;
struct ListViewRecord;
struct IdentPageJob;
struct DocInputContext;
struct DocumentSet;
struct DocumentLayout;
struct DocumentViewChrome;

// Views.
enum : std::uint32_t {
    AppView_document = 1,
    AppView_folder = 2,
    AppView_bookmarks = 3,
    AppView_history = 4,
    AppView_none = 13,  // retryView: no retry pending
};

// Where the last fatal error arose (setting "ErrorInfo").
enum : std::uint32_t {
    AppErrorInfo_viewStep = 2,
    AppErrorInfo_toolbarStep = 3,
    AppErrorInfo_viewSwitch = 4,
    AppErrorInfo_documentView = 7,
};

// Resource strings the application shows.
enum : std::uint32_t {
    AppString_productName = 200,
    AppString_notDisplayed = 203,
    AppString_translationFailed = 204,
    AppString_viewProblem = 205,
    AppString_unknownType = 206,
    AppString_fault = 207,
    AppString_invalidUrl = 216,
    AppString_invalidDate = 217,
    AppString_memoryFull = 227,
    AppString_goToAddress = 260,
    AppString_internalError = 282,
};

// One step's record, handed to every step function.
struct AppTickRecord {
    std::uint32_t ticks;    // whole 40 ms periods since the last step
    std::uint32_t elapsed;  // ms since the last step
    std::uint32_t busy;     // set by a step function that needs another step at once
    std::uint32_t waitMode; // 2 sleep until woken, 1 sleep but arm the 40 ms timer, 0 do not sleep
};

// The requests and queues between the application thread and the others.
struct AppEventBlock {
    std::atomic<std::uint32_t> quit;
    void (*exitCallback)(std::uint32_t failed);  // the host's: 1 after an error, else 0
    UiControl* penCatcher;
    std::atomic<std::uint32_t> rotating;
    std::atomic<std::uint32_t> layoutToggleRequest;
    std::uint32_t trimShift;
    std::atomic<std::uint32_t> waitFlag;
    std::atomic<std::uint32_t> folderRefresh;
    AppEngineEvents* engineEvents;
    std::atomic<std::uint32_t> trimRequest;
    std::atomic<std::uint32_t> cancelLoadsRequest;
    AppEventQueue* inputQueue;
};

// The stores and their views.
struct AppLists {
    BookmarkList* bookmarks;
    BookmarkList* history;
    std::atomic<std::uint32_t> bookmarkViewRefresh;
    BackForwardList* backForward;
    AuthPromptQueue* authPrompts;
    char16_t* historyBase;   // the settings "history" and "bookmark" as read
    char16_t* bookmarkBase;
    std::uint32_t bothEmpty;
    std::atomic<std::uint32_t> toolbarStateRequest;
    std::atomic<std::uint32_t> viewModeRequest;
    ListViewRecord* bookmarkView;
    ListViewRecord* historyView;
    VersionPromptQueue* versionPrompts;
};

// The documents: the document set with its layout controller, the
// document view pane, and the pending loads.
struct DocumentViewPane;
struct AppDocuments {
    DocumentSet* set;
    DocumentLayout* layout;
    DocumentViewChrome* chrome;
    DocumentViewPane* pane;
    PendingLoad* pending;       // head of the pending-load list
    std::uint32_t firstOpen;    // the set is opening its first document
    Umo_Document* front;        // the front slot's document (open count held)
    Umo_Node* frontRoot;
    DispmanDisplay* display;    // over the first registered engine view
    Umo_Document* host;         // the display's own document and root
    Umo_Node* hostRoot;
    Umo_Node* holder;           // the view holder showing front
    std::atomic<std::uint32_t> repaints;  // repaints asked of the display
};

// The message the application shows (the message box's text), kept until
// answered.
struct AppMessage {
    char16_t* text;
    std::uint32_t shown;
    std::uint32_t answered;
    std::uint32_t memoryBox;  // the memory box was shown instead
    ErrorNumber error;        // the failed load's error, 0 for other messages
};

struct AppObject {
    std::int32_t screenWidth, screenHeight;
    PalLock lock;
    bool lockMade;
    HostEventCallback hostCallback;
    EngineContext* engine;
    bool ownsEngine;
    AppScreen* screen;
    std::uint32_t landscape, wantedLandscape;
    std::uint32_t startOrientation;
    std::atomic<std::uint32_t> sizeChanged;
    std::int32_t newSize[5];
    std::uint32_t uiBuilt;
    std::uint32_t threadStarted;
    PalThread* thread;
    std::uint32_t lastTickTime;
    DocInputContext* docInput;
    PenInput* input;
    std::atomic<std::uint32_t> penDown;  // the pen state the application last processed
    std::int32_t penX, penY;             // processed, clamped to the screen
    std::int32_t rawPenX, rawPenY;       // the filtered position at the last report with the pen down
    std::uint32_t penDoubleTap;
    std::atomic<std::int32_t> runAgain;
    std::atomic<std::uint32_t> visible;
    PalSyncObject wakeEvent;
    bool wakeMade;
    std::uint32_t noToolbar;
    std::uint32_t imagePick;  // the next press in the document view picks the image under it (code 51)
    UiScene* uiRoot;
    SkinImageSet* skin;
    UiElement* elements[5];  // the top-level element and its four children
    UiElement* tooltipPane;  // where tooltip bubbles go
    std::uint32_t previousView, currentView;
    std::atomic<std::uint32_t> wantedView;
    std::uint32_t retryView;
    std::atomic<std::uint32_t> rotateRequest;
    MessageBox* messageBox;
    MessageBox* memoryBox;
    AppMessage message;
    std::uint32_t errorInfo;
    FolderModelState* folderModel;
    PalConfig* config;
    AppSettings* settings;
    struct EngineEventsOwner {
        AppObject* app;
        Url* url;
    }* engineEventsOwner;
    IdentPageJob* identPage;
    std::atomic<std::uint32_t> stopIdentRequest;
    std::atomic<std::uint32_t> backRequest, forwardRequest;
    std::atomic<std::uint32_t> bookmarkRequest;
    std::uint32_t selectedCategory;
    std::atomic<std::uint32_t> requestNotice;
    std::atomic<std::uint32_t> openPending;
    // Navigation requests the application has taken from the engine (for
    // observers: the headless steps wait for a typed address's).
    std::uint32_t navigationsHandled;
    std::atomic<std::uint32_t> handOffs;  // file hand-off tasks not yet ended
    DeferredCallQueue* deferredCalls;
    std::uint32_t memoryNoticeShown;
    AppEventBlock* events;
    AppDocuments* documents;
    FolderViewRecord* folderView;
    AppLists* lists;
    ToolbarRecord* toolbar;
    char16_t* productName;
    std::uint32_t toolbarTimer, tickTimer;
    std::int32_t* keyAcceleration;
    // The tick clock (ms); null: Pal_tickCount. Tests give their own.
    std::uint32_t (*clock)(void* data);
    void* clockData;
    // The application's own lock depth on the thread that holds it, so that
    // App_callHost can let go of it for the host call.
    std::atomic<std::uint64_t> lockHolder;
    std::uint32_t lockDepth;
};

// Creates the application (see the header comment). commandLine is taken
// over and freed; fontFolders is a null-terminated array of URL texts (may
// be null); engineOptions and engine (an engine context created and not
// configured, or null) may be null; startThread 0 leaves "App_run" unstarted.
// Null with *app set on success, else a new UTF-16 text of the error (the
// caller frees it) with *app null.
char16_t* App_create(void (*exitCallback)(std::uint32_t failed), CmdLineOptions* commandLine,
                     HostEventCallback hostCallback, std::uint32_t displayFlags, const char16_t* const* fontFolders,
                     int startThread, const EngineOptions* engineOptions, EngineContext* engine, AppObject** app);
// App_create with the error number instead of its text.
[[nodiscard]] ErrorNumber App_createChecked(void (*exitCallback)(std::uint32_t failed), CmdLineOptions* commandLine,
                                            HostEventCallback hostCallback, std::uint32_t displayFlags,
                                            const char16_t* const* fontFolders, int startThread,
                                            const EngineOptions* engineOptions, EngineContext* engine,
                                            AppObject** app);
// The engine: created unless given, configured, its settings opened,
// initialised, the font folders added and the host's displays registered.
// Err_appStartup when the engine cannot be made or started.
[[nodiscard]] ErrorNumber App_createEngine(AppObject* app, std::uint32_t displayFlags,
                                           const char16_t* const* fontFolders, const EngineOptions* engineOptions);
// The event intake, input, prompt queues, toolbar, start document and
// timers; under the application lock. Frees commandLine. Err_appStartup on
// any failure, Err_appNull for a null app.
[[nodiscard]] ErrorNumber App_buildUi(AppObject* app, void (*exitCallback)(std::uint32_t failed),
                                      CmdLineOptions* commandLine);
// "App_run"'s entry (argument: the application).
void App_run(void* argument);
// One step of the application; non-zero ends "App_run".
[[nodiscard]] ErrorNumber App_tick(AppObject* app, AppTickRecord* record);
// "App_run"'s first step: one step with a zeroed record and a repaint.
void App_runFirst(AppObject* app);
// One turn of "App_run"'s loop after the first: the periods since the last
// step, the step, the repaint, the prompt queues. Its error ends the loop.
[[nodiscard]] ErrorNumber App_runStep(AppObject* app);
// Whether "App_run" ends now (quit asked and nothing keeps it).
bool App_shouldEnd(const AppObject* app);
// The 40 ms periods between two step times: ticks = now/40 - last/40, or 1
// period of 40 ms after more than 2000 ms.
void App_tickPeriods(std::uint32_t last, std::uint32_t now, std::uint32_t* ticks, std::uint32_t* elapsed);
// The tick clock of app.
std::uint32_t App_now(const AppObject* app);

// Ends the application: quit and join "App_run" when it runs, cancel the
// timers, release the documents, queues and engine, flush the settings and
// free the record. Null accepted.
void App_destroy(AppObject* app);
void App_destroyAll(AppObject* app);

void App_lock(AppObject* app);
void App_unlock(AppObject* app);
// Sends code to the host with the application lock let go for the call
// (when this thread holds it). 0 without a host callback.
std::intptr_t App_callHost(std::uint32_t code, void* argument, AppObject* app);
void App_wake(AppObject* app);
void App_requestQuit(AppObject* app);
void App_setHidden(AppObject* app, int hidden);
EngineContext* App_getEngine(const AppObject* app);
std::uint32_t App_getView(const AppObject* app);
// Timer callbacks on the UI thread.
void App_tickTimer(EngineContext* ctx, void* data);
void App_toolbarTimer(EngineContext* ctx, void* data);

// The text of resource string id: the host's, else the built-in English one
// (empty for an unknown id). app may be null.
const char16_t* App_string(const AppObject* app, std::uint32_t id);
// Shows text in the message box (a copy is kept until answered); without
// a text the memory box.
void App_showMessage(AppObject* app, const char16_t* text);
void App_showStringMessage(AppObject* app, std::uint32_t id);
// "Internal error: " and the number; 1 shows the memory box; 0 nothing.
void App_showInternalError(AppObject* app, ErrorNumber error);
// The front document's whole URL text and title (new texts), or null.
char16_t* App_currentUrlText(AppObject* app);
char16_t* App_currentTitle(AppObject* app);
// Sends view control code with argument to every registered engine view.
void App_sendViewControl(AppObject* app, std::uint32_t code, std::uintptr_t argument);
