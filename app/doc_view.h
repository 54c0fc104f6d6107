// The document view pane: the control that shows the current document and
// turns the pen and the keys into document actions. A press goes first to
// the document (links, form controls and focus, through the document input
// glue); when the document does not take it, dragging pans the view, a
// double tap followed by a vertical drag zooms it, a sideways drag in zoom
// mode draws a zoom box, and a press in the bottom eighth of the pane turns
// pages with a sideways swipe or scrubs through them when held. Keys pan,
// zoom, turn pages and move the input focus, held keys with acceleration.
// The pane's work is done in its tick, once per application step.
#pragma once

#include <cstdint>

#include "app/controls/ui_control.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct AppObject;
struct RenderItem;
struct UiElement;
struct Umo_Document;
struct Umo_Node;
struct ViewMotion;

enum : std::uint32_t {
    Gesture_idle = 0,
    Gesture_drag = 1,
    Gesture_zoomDrag = 2,
    Gesture_glide = 3,
    Gesture_zoomBox = 4,
    Gesture_linkTooltip = 7,
};

enum : std::uint32_t {
    PageTurn_off = 0,
    PageTurn_ready = 1,
    PageTurn_pressed = 2,
    PageTurn_scrubbing = 3,
};

// Key event word bits the pane reads besides the pen input's KeyFlag_*.
constexpr std::uint32_t KeyFlag_pan = 0x1;
constexpr std::uint32_t KeyFlag_zoom = 0x2;
constexpr std::uint32_t KeyFlag_directions = 0x780;
// The screen keys of a desktop keyboard (page down and up, home, end): a
// screen further or back, continuing onto the next or previous page at a
// page's end, and the document's start and end.
constexpr std::uint32_t KeyFlag_screenDown = 0x100000;
constexpr std::uint32_t KeyFlag_screenUp = 0x200000;
constexpr std::uint32_t KeyFlag_documentStart = 0x400000;
constexpr std::uint32_t KeyFlag_documentEnd = 0x800000;
constexpr std::uint32_t KeyFlag_screenKeys = 0xF00000;

struct DocumentViewPaneSetup {
    std::int32_t x, y, width, height;
    std::int32_t tooltipTextSize;  // 16.16; 0: 6 points
    std::uint32_t pageTurnGesture;
    std::uint32_t zoomNeedsDirection;
};

struct DocumentViewPane {
    UiControl header;
    AppObject* app;
    std::int32_t width, height;
    ViewMotion* motion;
    std::uint32_t gestureState;
    std::uint32_t captured;
    std::uint32_t zoomNeedsDirection;
    std::int32_t pageTurnZone;  // 16.16 fraction of the pane's height
    std::uint32_t pageTurnState;
    std::int32_t pageTurnStartX, pageTurnStartY;
    std::uint32_t pageTurnStartTick;
    std::int32_t pageTurnStartPage;
    std::int32_t pressX, pressY;  // the stroke's press in pane pixels
    UiElement* zoomBox;
    std::int32_t zoomBoxW, zoomBoxH, zoomBoxLeft, zoomBoxTop;
    std::int32_t tooltipTextSize;
    // The page indicator's text ("Page 2/5") and popup while shown, and its
    // time left (ms of the ticks' elapsed time).
    char16_t pageIndicator[24];
    UiElement* pageIndicatorPopup;
    std::uint32_t pageIndicatorMs;
    // The link tooltip while shown, and its time left.
    UiElement* linkTooltip;
    Umo_Document* linkTooltipDocument;  // the front document it was shown over (compared only)
    std::uint32_t linkTooltipMs;
    // Keys
    std::uint32_t heldKey;
    std::int32_t holdSpeed;
    // Pixels a held pan key has moved on while its page's end was in view:
    // at a quarter of the pane it goes on to the next page.
    std::int32_t pastPageEnd;
    // Where a held pan key has sent the page's left edge so far (valid while
    // keyPanTracked): held steps go out faster than the display moves the
    // view, so the sideways stop counts what was sent, not only what shows.
    std::int32_t keyPanX;
    std::int32_t keyPanTracked;
    std::int32_t keyZoom;
    std::uint32_t actionPressTick;
    std::uint32_t actionPressState;
    // A drag's page: its number (-1 without a page size), and its top and
    // bottom on the pane when the drag (or its last page change) began,
    // before the drag's moves.
    std::int32_t dragPage;
    std::int64_t dragTop, dragBottom;
};

// Null when out of memory (nothing left).
DocumentViewPane* DocumentViewPane_create(AppObject* app, UiElement* parent, const DocumentViewPaneSetup* setup);
// Releases the pane's element, which destroys the pane; clears *pane.
void DocumentViewPane_release(DocumentViewPane** pane);
void DocumentViewPane_onPointer(DocumentViewPane* pane, std::int32_t phase, std::int32_t x, std::int32_t y,
                                std::int32_t doubleTap, std::int32_t notFirst);
// Makes the pane the control the keys go to (on 1), or none; 1 out of memory.
[[nodiscard]] ErrorNumber DocumentViewPane_setKeyFocus(DocumentViewPane* pane, std::int32_t on);
void DocumentViewPane_onResize(DocumentViewPane* pane, std::int32_t width, std::int32_t height);
// 1 while something moves or a key is held.
std::int32_t DocumentViewPane_tick(DocumentViewPane* pane, std::uint32_t elapsed);
// Glides the view so that a document rectangle (16.16 inches of the front
// document, y upward) is wholly in view, centred, unless it already is.
void DocumentViewPane_showRect(DocumentViewPane* pane, const Rect* rect);
// Glides the view so that a document point comes into view: by -x or -y' on
// an axis where its screen position lies outside the pane (nothing when
// the point cannot be mapped).
void DocumentViewPane_showPoint(DocumentViewPane* pane, std::int32_t x, std::int32_t y);
// The pan (pixels) that would centre a document rectangle in the pane, 0
// and 0 when it is wholly visible already; false when it cannot be mapped.
bool DocumentViewPane_centreOffsets(DocumentViewPane* pane, const Rect* rect, std::int32_t* cx, std::int32_t* cy);
// Shows "Page n" ("Page n/count" with the count) in a popup 8 pixels in
// from the pane's top right corner for a second.
void DocumentViewPane_showPageIndicator(DocumentViewPane* pane, std::int32_t page, std::int32_t withCount);
// The same indicator with the zoom (16.16) as a percentage.
void DocumentViewPane_showZoomIndicator(DocumentViewPane* pane, std::int32_t zoom);
// Shows the texts of the link at a pane point (y downward) in a popup
// centred over it, kept on the screen, for four seconds; nothing off a link.
void DocumentViewPane_showLinkTooltip(DocumentViewPane* pane, std::int32_t x, std::int32_t y);
// Removes the link tooltip.
void DocumentViewPane_hideLinkTooltip(DocumentViewPane* pane);
// Removes both popups. Called before the scene is torn down: the popups lie
// outside the pane, and the teardown would meet them after the pane.
void DocumentViewPane_hidePopups(DocumentViewPane* pane);
// Starts a glide of the view by (dx, dy) pixels in 250 ms.
void ViewMotion_animateTo(DocumentViewPane* pane, std::int32_t dx, std::int32_t dy);

// ---- Keys ------------------------------------------------------------------

// 1 when handled, 0 without a current document.
std::int32_t DocumentViewPane_onKey(DocumentViewPane* pane, std::uint32_t key);
std::int32_t DocumentViewPane_onActionKey(DocumentViewPane* pane, std::uint32_t key);
void DocumentViewPane_keyPan(DocumentViewPane* pane, std::uint32_t key, std::int32_t step, std::uint32_t code);
void DocumentViewPane_keyZoom(DocumentViewPane* pane, std::uint32_t key, std::int32_t numerator,
                              std::int32_t denominator, std::uint32_t code);
// The held keys' repeat and the action key's long press, from the tick.
void DocumentViewPane_keyTick(DocumentViewPane* pane, std::uint32_t elapsed);
// A drag starts: where its page lies.
void DocumentViewPane_startPageDrag(DocumentViewPane* pane);
// A drag that has moved the page dy pixels down (since it began or last
// changed pages) past the page's bottom (top) by a quarter of the pane,
// beyond where that edge was or the pane's edge, goes on to the next
// (previous) page's top (bottom), as the wheel does. True when it did: the
// drag then goes on from there.
bool DocumentViewPane_dragOntoPage(DocumentViewPane* pane, std::int32_t dy);

// ---- Focus navigation ----------------------------------------------------------

// Bounds of a key's scroll step: the step is the pane's width and height
// divided by the divisors; the page's right and bottom edges stop at
// rightLimit and bottomLimit, its left and top edges at the pane's width
// less leftMargin and its height less topMargin (-1: the pane's width or
// height, so the pane's left and top edges).
struct DocStepLimits {
    std::int32_t widthDivisor, heightDivisor;
    std::int32_t bottomLimit, topMargin;
    std::int32_t rightLimit, leftMargin;
};
// The limits of focus navigation: steps of a third of the pane.
constexpr DocStepLimits DocStepLimits_focus = {3, 3, 0, -1, 0, -1};

// The bounded scroll step (pan pixels, the way the page moves) for the
// directions of a pan key; whether it moves at all.
bool DocumentViewPane_keyStep(DocumentViewPane* pane, const DocStepLimits* limits, std::uint32_t key,
                              std::int32_t* dx, std::int32_t* dy);
// Whether a document rectangle overlaps the pane once the view has panned
// by (dx, dy); by the spatial navigation's visibility rule when the focus
// moves by direction.
bool DocumentViewPane_isVisibleAfter(DocumentViewPane* pane, const Rect* rect, std::int32_t dx, std::int32_t dy);

// The focus before a move: the innermost focused document (opened), its
// focused node (referenced), the item it was reached through, and its
// rectangle in the front document (16.16 inches, y upward).
struct DocFocusBefore {
    Umo_Document* document;
    Umo_Node* node;
    RenderItem* anchor;
    Rect rect;
};
// The view's moves after a focus move by a key (key: the way the page is to
// move, as a pan key's), spatially or in document order: the focus is
// centred or stepped towards, a step at most; when it would not show after
// the move, it goes back to the focus before or is left.
void DocumentViewPane_moveFocusSpatial(DocumentViewPane* pane, const Rect* newRect, const DocFocusBefore* before,
                                       std::uint32_t key);
void DocumentViewPane_moveFocusInOrder(DocumentViewPane* pane, const Rect* newRect, const DocFocusBefore* before,
                                       std::uint32_t key);
