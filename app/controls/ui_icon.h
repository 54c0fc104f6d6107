// The icon: a control showing one picture that toggles between idle and
// selected when tapped. A selected icon carries a dark translucent frame 2
// pixels wider than the picture on every side, put on and taken off in the
// scene's per-frame step; the icon may also carry a translucent drop shadow.
#pragma once

#include <cstdint>

#include "app/controls/ui_control.h"

using UiIconToggleFn = void (*)(UiControl* control, void* arg, std::int32_t on);

enum : std::int32_t {
    UiIcon_idle = 0,
    UiIcon_armed = 1,  // the pen is on it
    UiIcon_selected = 2,
};

struct UiIcon {
    UiControl control;
    UiElement* image;  // at (0, 0) at scale 1.0; null once it died elsewhere
    std::int32_t ownsImage;
    UiElement* shadow;
    std::int32_t shadowOffset;
    UiElement* frame;
    std::int32_t state;  // UiIcon_*
    UiIconToggleFn onToggle;
    void* toggleArg;
};

// Null for a null image or on failure (an owned image is then released).
UiIcon* UiIcon_create(AppObject* app, UiElement* parent, UiElement* image, std::int32_t ownsImage, std::int32_t x,
                      std::int32_t y);
void UiIcon_setOnToggle(UiIcon* icon, UiIconToggleFn callback, void* arg);
void UiIcon_getOnToggle(const UiIcon* icon, UiIconToggleFn* callback, void** arg);
// A black shadow at alpha 64 behind the picture at (offset, offset); 1 when
// it cannot be made.
[[nodiscard]] ErrorNumber UiIcon_setShadow(UiIcon* icon, std::int32_t offset);
// The per-frame step (argument: the icon): the frame follows the state.
std::int32_t UiIcon_tick(void* icon, std::uint32_t ticks, std::uint32_t milliseconds);
