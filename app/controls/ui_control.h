// Controls: interactive scene elements. A control is a record that starts
// with a common header (its element, state, flags, group and a table of
// slots for highlight, focus, pen, characters, keys, moves and state
// changes) followed by the fields of its kind. Controls find each other
// through the element tree: a hit on any element returns the controls up
// its ancestor chain (the elements' userData). Grouped controls all see a
// pen stroke on one member and share the long-press mark.
//
// Also the button: two images (normal and focused), press, hold and a
// tooltip bubble shown after a long press.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "graphics/gfx.h"

struct AppObject;
struct UiElement;
struct UiShape;
struct UiControl;

enum : std::int32_t {
    UiControlState_normal = 0,
    UiControlState_disabled = 1,  // greyed
    UiControlState_hidden = 2,
};

enum : std::uint32_t {
    UiControlFlag_highlighted = 1u << 1,
    UiControlFlag_pressed = 1u << 2,  // long press
    UiControlFlag_focused = 1u << 3,
};

using UiControlDestructor = void (*)(UiControl* control);
using UiControlHighlightFn = void (*)(UiControl* control, std::int32_t on, UiControl* previous);
using UiControlFocusFn = ErrorNumber (*)(UiControl* control, std::int32_t on);
// x, y relative to the control's absolute position; inside 1 for the
// front-most control under the pen; notFirst 1 for all but the innermost target.
using UiControlPenFn = void (*)(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y,
                                std::int32_t inside, std::int32_t doubleTap, std::int32_t notFirst);
using UiControlCharFn = void (*)(UiControl* control, const void* character);
using UiControlKeyFn = void (*)(UiControl* control, std::uint32_t keyFlags);
using UiControlMoveFn = std::int32_t (*)(UiControl* control, std::int32_t x, std::int32_t y);
using UiControlStateFn = ErrorNumber (*)(UiControl* control, std::int32_t state, std::int32_t argument);

struct UiControlGroup {
    std::uint32_t flags;  // bit 0 pressed
    UiControl** members;
    std::int32_t count;
};

struct UiControl {
    AppObject* application;
    std::int32_t x, y, width, height;  // in the parent's coordinates
    UiElement* element;  // its userData is the control; its destroy hook destroys the control
    UiControlGroup* group;
    std::int32_t state;  // UiControlState_*
    UiShape* shape;      // owned by the element, or null
    std::uint32_t flags; // UiControlFlag_*
    UiControlHighlightFn highlight;
    UiControlFocusFn focus;
    UiControlPenFn pen;
    UiControlCharFn character;
    UiControlKeyFn key;
    UiControlMoveFn move;
    UiControlStateFn stateChange;
    UiControlDestructor destructor;
};

// Zeroes the header, makes a plain element at (x, y) under parent with the
// shape (owned; shape hit testing) and the control as its userData. On
// failure the element and the shape are released; 1 out of memory.
[[nodiscard]] ErrorNumber UiControl_init(AppObject* app, UiControl* control, UiControlDestructor destructor,
                                         UiElement* parent, UiShape* shape, std::int32_t x, std::int32_t y);
// Releases the element, which destroys the control; clears *control.
void UiControl_release(UiControl** control);
// Hands the element's node to its parent.
void UiControl_dropNodeRef(UiControl* control);
void UiControl_attachTo(UiControl* control, UiElement* parent);
void UiControl_bringToFront(UiControl* control);
void UiControl_move(UiControl* control, std::int32_t x, std::int32_t y);
void UiControl_bounds(UiControl* control, GfxRect* rect);
ErrorNumber UiControl_setState(UiControl* control, std::int32_t state, std::int32_t argument);
ErrorNumber UiControl_setStateSimple(AppObject* app, UiControl* control, std::int32_t state);
ErrorNumber UiControl_setFocus(UiControl* control, std::int32_t on);
std::int32_t UiControl_isFocused(const UiControl* control);
void UiControl_setHighlight(UiControl* control, std::int32_t on, UiControl* previous);
void UiControl_sendKey(UiControl* control, std::uint32_t keyFlags);
void UiControl_sendChar(UiControl* control, const void* character);
void UiControl_setPressed(UiControl* control, std::int32_t on);
std::int32_t UiControl_isPressed(const UiControl* control);
// The non-null controls among controls[0..count-1], two at least, leave
// their groups and form a new one; 0 when out of memory.
std::int32_t UiControl_makeGroup(std::int32_t count, UiControl* const* controls);
std::int32_t UiControl_join(UiControl* a, UiControl* b);
void UiControl_leaveGroup(UiControl* control);
// The application's pen position relative to the control.
void UiControl_localPen(UiControl* control, std::int32_t* x, std::int32_t* y);
// A pen phase at scene point (x, y) to the control, or to every member of
// its group; released receivers die when the dispatch ends.
void UiControl_dispatchPen(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y,
                           std::int32_t doubleTap, std::int32_t notFirst);
