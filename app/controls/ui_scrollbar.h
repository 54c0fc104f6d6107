// The scroll bar: a skinned trough and a thumb whose length shows the
// page's share of the range; dragging the thumb moves the value. The zoom
// slider and the page navigator's slider are scroll bars.
#pragma once

#include <cstdint>

#include "app/controls/ui_control.h"

// code 1 drag started, 2 value changing, 3 released.
using UiScrollBarChangeFn = void (*)(void* arg, std::int32_t code, std::int32_t value);

enum : std::int32_t {
    UiScrollBar_dragStarted = 1,
    UiScrollBar_changing = 2,
    UiScrollBar_released = 3,
};

struct UiScrollBar {
    UiControl control;
    std::int32_t vertical;
    UiElement* trough;
    UiElement* thumb;  // null without a thumb
    UiScrollBarChangeFn onChange;
    void* changeArg;
    std::int32_t noThumb;  // the page covers the whole range
    std::int32_t originX, originY;  // the trough inside the control
    std::int32_t width, height;     // the trough's
    std::int32_t min, max;
    std::int32_t step;  // always 0
    std::int32_t page;
    std::int32_t value;  // within [min, max - page]
    std::int32_t thumbLength;
    std::int32_t dragging;
    std::int32_t grabOffset;
};

// Err_appNull without application or output; Err_appBadArgument for a side
// of 2 pixels or less, min > max or page <= 0; 1 out of memory.
[[nodiscard]] ErrorNumber UiScrollBar_create(AppObject* app, UiScrollBar** bar, std::int32_t vertical,
                                             UiElement* parent, UiScrollBarChangeFn onChange, void* changeArg,
                                             std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                             std::int32_t min, std::int32_t max, std::int32_t page,
                                             std::int32_t value, std::int32_t step);
// Clamps the value into [min, max - page] and moves the thumb; no callback.
void UiScrollBar_setValue(UiScrollBar* bar, std::int32_t value);
// The width of the vertical trough tile or the height of the horizontal one.
std::int32_t UiScrollBar_thickness(AppObject* app, std::int32_t vertical);
// The thumb's rectangle {x, y, width, height} in the bar's coordinates.
void UiScrollBar_thumbRect(const UiScrollBar* bar, std::int32_t rect[4]);
