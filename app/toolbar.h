// The toolbar: an icon at the bottom right corner that opens the radial
// menu of the application's nine commands, shows the loading state with a
// two-frame animation and carries a padlock for a secure front document.
// Opening the menu also slides a translucent panel up from the bottom edge
// that holds the current view's controls; the panel hides itself 15 s
// after it was last touched. Also the pen catcher, a control that reports
// presses and double taps on its element.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/error.h"

struct AppObject;
struct AppTickRecord;
struct RadialMenu;
struct UiControl;
struct UiElement;
struct Umo_Document;

// The pen catcher: a control on a plain element at (0, 0) of its parent,
// no shape (the caller sizes and fills the element). Its callback gets 0
// on every press and 1 on a release that ends a double tap.
using PenCatcherFn = void (*)(void* data, std::int32_t report);
struct PenCatcher;
// Null when out of memory; *element receives the catcher's element.
UiControl* PenCatcher_create(AppObject* app, UiElement* parent, UiElement** element);
void PenCatcher_setCallback(UiControl* catcher, PenCatcherFn function, void* data);

enum : std::int32_t {
    ToolbarPanel_closed = 0,
    ToolbarPanel_opening = 1,
    ToolbarPanel_open = 2,
    ToolbarPanel_closing = 3,
};

enum : std::int32_t {
    ToolbarLayout_documentView = 0,
    ToolbarLayout_normal = 1,
    ToolbarLayout_reflow = 2,
    ToolbarLayout_reflowDisabled = 3,
};

// The skin slots of the corner.
enum : std::int32_t {
    ToolbarSlot_idle = 3,
    ToolbarSlot_loading0 = 4,
    ToolbarSlot_loading1 = 5,
    ToolbarSlot_padlock = 26,
};

constexpr std::int32_t Toolbar_panelHeight = 56;
constexpr std::uint32_t Toolbar_holdTime = 15000;  // ms the touched panel stays

struct ToolbarRecord {
    Umo_Document* lastDocument;  // compared only, never dereferenced
    UiElement* top;              // everything of the toolbar, kept in front of the views
    UiControl* cornerButton;
    UiElement* iconHolder;
    UiElement* idleIcon;
    UiElement* loadingIcon0;
    UiElement* loadingIcon1;
    UiElement* padlock;
    UiControl* menuCatcher;
    RadialMenu* menu;
    std::int32_t iconWidth, iconHeight;
    std::int32_t loadingFrame;
    std::int32_t loading;  // the loading frame shows rather than the idle icon
    // Set by the 100 ms timer on the UI thread, taken by the application.
    std::atomic<std::uint32_t> timerCalls;
    std::atomic<std::uint32_t> loadRunning;  // the timer's reason to wake the application
    std::uint32_t timerCount;
    std::uint32_t frameDue;
    UiElement* layer;  // the toolbar layer: the panel and the chrome's slider
    UiControl* panelCatcher;
    UiElement* panel;
    UiElement* sliderParent;
    std::int32_t panelX, panelY;  // 16.16
    std::int32_t panelWidth, panelHeight;
    std::int32_t panelState;
    std::int32_t stopShown;
    std::int32_t layoutEntryState;
    std::int32_t panelHold;  // 2 opened, not touched; 1 touched; 0 close
    std::atomic<std::uint32_t> holdStart;  // tick of the last touch; 0: no countdown
    std::int32_t secureShown;
    std::int32_t memoryRetry;  // the memory box said yes: the retry runs at the next step
};

// Builds the toolbar over the application's top-level element; the
// record is allocated and zeroed by the caller. 1 out of memory, the
// skin's error for a missing slot.
[[nodiscard]] ErrorNumber Toolbar_create(AppObject* app);
void Toolbar_destroy(AppObject* app);
// The toolbar again (after a rotation), with the entries' enabled states
// kept; a failure records 5 (toolbar) or 6 (panel) as the error information.
void Toolbar_rebuild(AppObject* app);
std::uint32_t Toolbar_recordSize();
[[nodiscard]] ErrorNumber Toolbar_createPanel(AppObject* app);
void Toolbar_releasePanel(AppObject* app);

// Whether the menu is open (not closed).
std::int32_t App_isToolbarActive(const AppObject* app);
// The key to the open menu; 1 when used.
std::int32_t Toolbar_sendKey(AppObject* app, std::uint32_t key);
void Toolbar_showPanel(AppObject* app, std::int32_t show);
std::int32_t Toolbar_isPanelShown(const AppObject* app);
void Toolbar_showPadlock(AppObject* app, std::int32_t show);
// Entry 1 to 9 by its number.
void Toolbar_setEntryEnabled(AppObject* app, std::int32_t entry, std::int32_t enabled);
std::int32_t Toolbar_isEntryEnabled(AppObject* app, std::int32_t entry);
[[nodiscard]] ErrorNumber Toolbar_openMenu(AppObject* app, std::int32_t on, std::int32_t viaKey);
// idle 1: the idle icon; 0: the current loading frame.
void Toolbar_setLoading(AppObject* app, std::int32_t idle);
void Toolbar_updateLayoutEntry(AppObject* app);
void Toolbar_updateReloadEntry(AppObject* app);
// The 100 ms timer on the UI thread: counts the call and wakes the
// application when a countdown or a load is running; nothing else.
void Toolbar_timer(AppObject* app);
// The timer's work on the application thread: the hold countdown and the
// loading frames.
void Toolbar_timerStep(AppObject* app);
// Per-step work: timer calls, the front document's icons, the frame flip.
[[nodiscard]] ErrorNumber Toolbar_tick(AppObject* app, std::uint32_t ticks);
// The panel's slide; asks for another step while it moves.
void Toolbar_animatePanel(AppObject* app, AppTickRecord* record);
// The pen catcher callback of the application's first child element: a
// double tap lets the panel close.
void App_onPopupAnswer(void* app, std::int32_t report);
