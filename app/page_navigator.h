// The page navigator: a control in the document view's toolbar panel. A
// strip of page thumbnails with the current page large in the middle, a
// page slider under it between the First page and Last page buttons, and
// a translucent rectangle over the current page's thumbnail showing the
// part of the page on the screen. The strip glides to the current page
// when the page changes; tapping a neighbour goes to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "app/controls/ui_control.h"
#include "platform/error.h"

struct AppObject;
struct UiButton;
struct UiElement;
struct UiScrollBar;
struct Umo_Document;

struct PageNavigatorSetup {
    std::int32_t vertical;  // only 0, the horizontal strip, is made
    std::uint32_t options;  // 2 page slider, 4 First and Last page buttons
    std::int32_t slot;      // the document set's slot
    std::int32_t x, y, width, height;
};

enum : std::uint32_t {
    PageNavigatorPending_thumbnails = 1,
    PageNavigatorPending_slider = 2,
};

struct PageNavigator {
    UiControl control;
    PageNavigatorSetup setup;
    // The document shown, whose events concern the strip (compared only,
    // on the event task); it follows the front document.
    std::atomic<Umo_Document*> document;
    std::int32_t areaWidth, areaHeight;
    std::int32_t bigWidth, bigHeight;
    std::int32_t smallWidth, smallHeight;
    std::int32_t rowHeight;
    UiElement* firstButtonBox;
    UiElement* lastButtonBox;
    UiElement* sliderBox;
    UiElement* thumbnailArea;
    std::int32_t position;  // 16.16 page at the strip's centre
    std::int32_t dragging;
    UiElement** thumbnails;
    std::int32_t count;
    std::int32_t firstShown;
    std::int32_t pressedIndex;
    UiElement* pageNumberPopup;
    std::int32_t pageNumberShown;
    UiElement* frame;
    UiElement* viewOverlay;
    UiButton* firstButton;
    UiButton* lastButton;
    UiScrollBar* slider;
    std::atomic<std::uint32_t> pending;
    std::int32_t listening;
    // The view rectangle last drawn over the current page's picture (in
    // the frame), to leave an unchanged one alone.
    std::int32_t overlayX, overlayY, overlayWidth, overlayHeight;
};
static_assert(offsetof(PageNavigator, control) == 0);

// The navigator in parent; 1 out of memory or the first failing step's
// error (nothing left).
[[nodiscard]] ErrorNumber PageNavigator_create(AppObject* app, PageNavigator** navigator, UiElement* parent,
                                               const PageNavigatorSetup* setup);
// Releases the control (its listeners go with it); clears *navigator.
void PageNavigator_release(PageNavigator** navigator);
// The per-frame function (argument: the navigator); 1 while gliding.
std::int32_t PageNavigator_tick(void* navigator, std::uint32_t ticks, std::uint32_t milliseconds);

// The thumbnail scale at offset d = (page << 16) - position, 16.16.
std::int32_t PageNavigator_scale(std::int32_t d);
// One glide towards target per tick; 1 while still moving.
std::int32_t PageNavigator_glide(std::int32_t* position, std::int32_t target, std::uint32_t ticks);
// The left edge of page p's box in the thumbnail area.
std::int32_t PageNavigator_boxLeft(const PageNavigator* navigator, std::int32_t page);
// Places the picture of page p (an image element) at its scale, centred in
// the page's box.
void PageNavigator_place(PageNavigator* navigator, UiElement* image, std::int32_t page);
// The page whose box holds x in the thumbnail area, or -1.
std::int32_t PageNavigator_pageAt(const PageNavigator* navigator, std::int32_t x, std::int32_t pageCount);
