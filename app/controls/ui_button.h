// The push button: a normal and a focused image, onClick at press and
// release, onPress with the time held, a long-press mark after holdTime
// (shared by the button's group) and a tooltip bubble shown while the mark
// is set and the pen is on the button.
#pragma once

#include <cstdint>

#include "app/controls/ui_control.h"

struct UiButton;
using UiButtonClickFn = void (*)(UiControl* control, void* arg, std::int32_t released);
// code 0 press, 1 held (each move), 2 release; elapsed ms since the mark.
using UiButtonPressFn = void (*)(UiControl* control, void* arg, std::int32_t code, std::uint32_t elapsed);

enum : std::uint32_t {
    UiButtonTooltip_background = 0xC00000,
    UiButtonTooltip_border = 0xC0C0C0,  // 0x00BBGGRR
    UiButtonTooltip_colour = 0xFFFFFF,
};

struct UiButton {
    UiControl control;
    UiElement* normalImage;
    UiElement* focusedImage;  // null when it is the normal one
    char16_t* tooltipText;
    std::int32_t tooltipSize;  // 16.16 points
    std::uint32_t tooltipBackground, tooltipBorder, tooltipColour;
    UiElement* bubble;
    std::int32_t placement;    // 0 above, 1 below
    std::uint32_t holdTime;    // ms
    std::uint32_t markTime;
    UiButtonClickFn onClick;
    void* clickArg;
    UiButtonPressFn onPress;
    void* pressArg;
    std::int32_t ownsImages;
};

// Mask bits of UiButtonConfig.
enum : std::uint32_t {
    UiButtonConfig_position = 1,
    UiButtonConfig_images = 2,
    UiButtonConfig_tooltip = 4,
    UiButtonConfig_placement = 16,
    UiButtonConfig_colours = 64,
};

// What UiButton_configure applies; the same record receives the replaced values.
struct UiButtonConfig {
    std::uint32_t mask;
    std::int32_t x, y;
    UiElement* normalImage;
    UiElement* focusedImage;
    char16_t* tooltipText;
    std::int32_t placement;
    std::int32_t useDefaultColours;
    std::uint32_t tooltipBackground, tooltipBorder, tooltipColour;
};

// The images go under the control's element (the focused one hidden); a
// copy of the tooltip text is kept. Null on failure (owned images released).
UiButton* UiButton_create(AppObject* app, UiElement* parent, std::int32_t x, std::int32_t y,
                          const char16_t* tooltip, UiShape* shape, UiElement* normal, UiElement* focused,
                          std::int32_t ownsImages);
// Images of the skin slot (flags 0, and 2 lightened for the focused one).
[[nodiscard]] ErrorNumber UiButton_createFromSlot(AppObject* app, UiButton** button, UiElement* parent,
                                                  std::int32_t x, std::int32_t y, std::int32_t slot,
                                                  const char16_t* tooltip);
// With a rectangle shape (0, 0, width, height).
UiButton* UiButton_createWithShape(AppObject* app, UiElement* parent, std::int32_t x, std::int32_t y,
                                   std::int32_t width, std::int32_t height, const char16_t* tooltip,
                                   UiElement* normal, UiElement* focused, std::int32_t ownsImages);
[[nodiscard]] ErrorNumber UiButton_setSlot(UiButton* button, std::int32_t slot);
// Applies config by its mask; the replaced values are freed (owned images,
// text). With a null button and mask 4 the config's text is freed.
// config receives the replaced values (pointers no longer valid once freed).
void UiButton_configure(UiButton* button, UiButtonConfig* config);
void UiButton_setOnClick(UiButton* button, UiButtonClickFn callback, void* arg);
void UiButton_setOnPress(UiButton* button, UiButtonPressFn callback, void* arg);
// Shows the tooltip bubble (when the button has text and is not hidden).
void UiButton_showTooltip(UiButton* button);
// Takes the tooltip bubble away when shown.
void UiButton_hideTooltip(UiButton* button);
// The button a control is, or null for a control of another kind.
UiButton* UiButton_ofControl(UiControl* control);
