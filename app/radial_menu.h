// The radial menu: the toolbar's pop-up, a hub picture with item buttons
// around it. Opening glides the menu from its home position to its open
// position, then grows the item buttons out along the part of a circle
// around the hub that stays on the screen, one after another; choosing an
// item runs its action and folds the menu up again. Driven by the pen (its
// highlight) and by the keys; animated by its element's per-frame function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/controls/ui_button.h"
#include "app/controls/ui_control.h"
#include "platform/error.h"

struct AppObject;
struct UiElement;

enum : std::int32_t {
    RadialMenu_closed = 0,
    RadialMenu_movingOut = 1,
    RadialMenu_growing = 2,
    RadialMenu_open = 3,
    RadialMenu_shrinking = 4,
    RadialMenu_movingBack = 5,
};

using RadialMenuActionFn = void (*)(void* arg);
using RadialMenuOpenFn = void (*)(void* arg, std::int32_t on, UiControl* previous);
using RadialMenuCloseFn = void (*)(void* arg);

struct RadialMenuItem {
    UiButton* button;
    std::int32_t radius;  // current, pixels
    std::int32_t growing;
    std::int32_t enabled;
    RadialMenuActionFn action;
    void* actionArg;
    RadialMenuItem* next;
};

struct RadialMenuItemSpec {
    std::int32_t slot;
    const char16_t* tooltip;
    RadialMenuActionFn action;
    void* actionArg;
    std::int32_t enabled;
};

struct RadialMenu {
    UiControl control;
    std::int32_t state;  // RadialMenu_*
    std::int32_t homeX, homeY;
    std::int32_t openX, openY;
    std::int32_t posX, posY;  // 16.16
    double startAngle, endAngle;  // radians, clockwise from straight up; both 0: the full circle
    RadialMenuOpenFn onOpen;
    RadialMenuCloseFn onClose;
    void* callbackArg;
    UiElement* hub;
    RadialMenuItem* items;
    std::int32_t itemCount;
    std::int32_t radius;
    std::int32_t stagger;
    std::uint16_t keyIndex;
    std::int32_t keyOpened;
};
static_assert(offsetof(RadialMenu, control) == 0);

// The geometry the free arc is computed from: screen size, circle radius,
// half the hub's width and the margin to the screen's edges.
struct RadialMenuArcInput {
    std::int32_t screenWidth, screenHeight;
    std::int32_t radius, halfHub, margin;
};

// The menu at (x, y) under parent with the hub element (taken over) and the
// items of specs; it opens towards (openX, openY). Null on any failure
// (the hub released).
RadialMenu* RadialMenu_create(AppObject* app, UiElement* parent, std::int32_t x, std::int32_t y, std::int32_t openX,
                              std::int32_t openY, UiElement* hub, const RadialMenuItemSpec* specs,
                              std::int32_t count);
void RadialMenu_setCallbacks(RadialMenu* menu, RadialMenuOpenFn onOpen, RadialMenuCloseFn onClose, void* arg);
std::int32_t RadialMenu_isActive(const RadialMenu* menu);
// A new home; a closed menu moves there at once.
void RadialMenu_openAt(AppObject* app, RadialMenu* menu, std::int32_t x, std::int32_t y);
// On: the menu becomes the pen's highlight, which opens it; off: it folds.
[[nodiscard]] ErrorNumber RadialMenu_setFocus(RadialMenu* menu, std::int32_t on, std::int32_t viaKey);
[[nodiscard]] ErrorNumber RadialMenu_setFocusSimple(RadialMenu* menu, std::int32_t on);
std::int32_t RadialMenu_itemCount(const RadialMenu* menu);
void RadialMenu_focusItem(RadialMenu* menu, std::int32_t index, std::int32_t on);
std::int32_t RadialMenu_isItemFocused(const RadialMenu* menu, std::int32_t index);
void RadialMenu_activateIndex(RadialMenu* menu, std::int32_t index);
// The click callback of every item button (arg: the menu).
void RadialMenu_activateItem(UiControl* button, void* menu, std::int32_t released);
void RadialMenu_setItemEnabled(AppObject* app, RadialMenu* menu, RadialMenuActionFn action, std::int32_t enabled);
std::int32_t RadialMenu_isItemEnabled(AppObject* app, const RadialMenu* menu, RadialMenuActionFn action);

// What RadialMenu_updateItem changes (mask bits of RadialMenuItemUpdate).
enum : std::uint32_t {
    RadialMenuUpdate_slot = 1,
    RadialMenuUpdate_tooltip = 2,
    RadialMenuUpdate_action = 4,
    RadialMenuUpdate_enabled = 16,
};
struct RadialMenuItemUpdate {
    std::int32_t slot;
    const char16_t* tooltip;
    RadialMenuActionFn action;
    void* actionArg;
    std::int32_t enabled;
};
// 1 when the item with action was updated; 0 when none has it or a new
// picture or text cannot be made (the item is left as it was).
std::int32_t RadialMenu_updateItem(AppObject* app, RadialMenu* menu, RadialMenuActionFn action,
                                   const RadialMenuItemUpdate* values, std::uint32_t mask);

// The highlight slot: on opens (or grows the items again), off folds.
void RadialMenu_onHighlight(UiControl* control, std::int32_t on, UiControl* previous);
// The per-frame function (argument: the menu); non-zero while animating.
std::int32_t RadialMenu_tick(void* menu, std::uint32_t ticks, std::uint32_t milliseconds);
// The key slot's work; 1 when the key was used.
std::int32_t RadialMenu_handleKey(RadialMenu* menu, std::uint32_t keyFlags);

// The free arc around a centre at (cx, cy): both angles 0 for the full
// circle. The cosines are kept within [-1, 1], so that a centre off the
// screen still gives an arc.
void RadialMenu_arcAt(const RadialMenuArcInput* input, std::int32_t cx, std::int32_t cy, double* startAngle,
                      double* endAngle);
void RadialMenu_computeArc(AppObject* app, RadialMenu* menu, std::int32_t cx, std::int32_t cy, double* startAngle,
                           double* endAngle);
// The centre offset of item index at radius r (relative to the hub), before
// the button is centred on it.
void RadialMenu_itemPoint(double startAngle, double endAngle, std::int32_t index, std::int32_t count,
                          std::int32_t radius, std::int32_t* x, std::int32_t* y);
