// The scroll pane: the container of the list-like views. A clipped window
// onto a larger content area holding child controls at positions, dragged
// with the pen and gliding after a flick (slowing by a fixed share of its
// first speed every 40 ms), stepped through with the keys (the focus moves
// between items by rows and the pane follows it). Its background is a
// skin tile pattern that moves at two thirds of the content's speed.
#pragma once

#include <cstdint>

#include "app/controls/ui_control.h"

struct PenTracker;

enum : std::uint32_t {
    ScrollPaneFlag_scrollable = 1,  // dragging, gliding and clamping
};

// Asked when key navigation leaves the items: direction 3 right, 2 left,
// 1 down, 0 up or page; non-zero takes the focus from the current item.
using ScrollPaneEdgeFn = std::int32_t (*)(void* arg, std::int32_t direction);
// Called at every pen-down with 0.
using ScrollPanePenDownFn = void (*)(void* arg, std::int32_t code);

struct ScrollPaneItem {
    UiControl* control;
    std::int32_t above, below;  // item indexes, or -1
    std::int32_t x, y;          // in content coordinates
};

// What a view asks for.
struct ScrollPaneSetup {
    std::uint32_t flags;
    std::int32_t x, y;
    std::int32_t viewWidth, viewHeight;
    std::int32_t scrollX, scrollY;  // whole pixels
    std::int32_t bounded;
    std::int32_t contentX0, contentY0, contentX1, contentY1;
    std::int32_t backgroundSlot;  // resolved and written back by the creation; negative: a
                                  // plain white background that does not move
};

struct ScrollPane {
    UiControl control;
    std::uint32_t flags;
    std::int32_t bounded;
    std::int32_t contentX0, contentY0, contentX1, contentY1;
    std::int32_t viewWidth, viewHeight;
    std::int32_t tileWidth, tileHeight;
    UiElement* background;
    UiElement* content;
    ScrollPaneItem* items;
    std::int32_t itemCount, itemCapacity;
    std::int32_t neighboursValid;
    ScrollPaneEdgeFn edgeCallback;
    void* edgeArg;
    ScrollPanePenDownFn penDownCallback;
    void* penDownArg;
    std::int64_t scrollX, scrollY;  // 16.16; the content sits at (scrollX, scrollY), 0 or negative
    std::int32_t velocityX, velocityY;  // 16.16 unit direction of the glide
    std::int32_t speed;                 // 16.16 pixels per ms
    std::int32_t deceleration;          // 16.16 speed lost per 40 ms
    PenTracker* tracker;                // while the pen is down
    std::uint32_t lastSampleTime;
    std::int32_t penStartX, penStartY, scrollStartX, scrollStartY;
};

// A pane under parent by setup; the background slot is tiled over the view
// (Err_appSkinSlotEmpty for a slot without a size). Null on failure, with
// everything released.
ScrollPane* ScrollPane_create(AppObject* app, UiElement* parent, ScrollPaneSetup* setup);
// Appends an item: the control moves under the content at (x, y), its
// creator reference goes to the pane. 1 out of memory.
[[nodiscard]] ErrorNumber ScrollPane_addItem(ScrollPane* pane, UiControl* control, std::int32_t x, std::int32_t y);
// A plain element into the content at (x, y); its creator reference goes.
void ScrollPane_addElement(ScrollPane* pane, UiElement* element, std::int32_t x, std::int32_t y);
void ScrollPane_setPenDownCallback(ScrollPane* pane, ScrollPanePenDownFn function, void* arg);
void ScrollPane_setEdgeCallback(ScrollPane* pane, ScrollPaneEdgeFn function, void* arg);
// The control of the first focused item, or null.
UiControl* ScrollPane_focusedControl(const ScrollPane* pane);
void ScrollPane_clearFocus(ScrollPane* pane);
// Mask bit 0 moves the pane to (setup x, setup y); bit 1 scrolls to (setup
// scrollX, setup scrollY) whole pixels and clamps.
void ScrollPane_apply(ScrollPane* pane, std::uint32_t mask, const ScrollPaneSetup* setup);
// The per-frame step: the glide moves and slows. Non-zero while gliding.
std::int32_t ScrollPane_tick(void* pane, std::uint32_t ticks, std::uint32_t milliseconds);
// The slots (exposed for the views and tests).
void ScrollPane_onPen(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y, std::int32_t inside,
                      std::int32_t doubleTap, std::int32_t notFirst);
void ScrollPane_onKey(UiControl* control, std::uint32_t keyFlags);
ErrorNumber ScrollPane_onFocus(UiControl* control, std::int32_t gained);
// The content position in whole pixels.
std::int32_t ScrollPane_scrollXPixels(const ScrollPane* pane);
std::int32_t ScrollPane_scrollYPixels(const ScrollPane* pane);
// Where the background sits on one axis for content offset p (whole
// pixels) and tile size t: two thirds of the offset, wrapped into the tile.
std::int32_t ScrollPane_backgroundOffset(std::int32_t p, std::int32_t t);
