// The document view pane and its pointer gestures (see doc_view.h).
#include "app/doc_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/app.h"
#include "app/app_screen.h"
#include "app/app_util.h"
#include "app/doc_input.h"
#include "app/doc_set.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_text.h"
#include "app/view_motion.h"
#include "platform/heap.h"

namespace {

// A 16.16 fraction of the pane's height: 0x2000 / 0x10000 = 1/8. DocumentViewPane_create copies it
// into the pane, and onPointer computes the zone's top from that copy.
constexpr std::int32_t k_pageTurnZone = 0x2000;  // the bottom eighth
constexpr std::uint32_t k_scrubHoldMs = 1200;
// Sideways pen travel that moves a scrub by one page, in pageTurnStep.
constexpr std::int32_t k_scrubPixelsPerPage = 14;
// A release in the page turn zone with less sideways travel than this counts as a tap, not as a
// swipe.
constexpr std::int32_t k_swipeMinimum = 32;
constexpr std::uint32_t k_indicatorMs = 1000;
constexpr std::uint32_t k_linkTooltipMs = 4000;
constexpr std::int32_t k_indicatorTextSize = 0x80000;
constexpr std::uint32_t k_popupBackground = 0xC00000;
constexpr std::uint32_t k_popupBorder = 0xC0C0C0;
constexpr std::uint32_t k_popupText = 0xFFFFFF;

// Null while the app has no document set, so a caller either tests the result or hands the null on
// to the DocumentSet functions.
DocumentSet* setOf(const DocumentViewPane* pane)
{
    return pane->app != nullptr && pane->app->documents != nullptr ? pane->app->documents->set : nullptr;
}

Umo_Document* frontDocument(const DocumentViewPane* pane)
{
    return DocumentSet_getDocument(setOf(pane), 0);
}

// A pointer record to the glue: x in pane pixels, y counted upward.
void toGlue(DocumentViewPane* pane, DocInputRecord* record)
{
    DocumentSet* set = setOf(pane);
    AppObject* app = pane->app;
    // The set is tested first: setOf gives one only when pane->app is not null, so app->docInput
    // is read only with a real app behind it. The record goes on by pointer because the glue
    // answers through it; onPointer reads its kind afterwards.
    if (set == nullptr || app->docInput == nullptr)
        return;
    DocInput_event(set->display, frontDocument(pane), app->docInput, record);
}

void sendClick(DocumentViewPane* pane, std::int32_t x, std::int32_t y)
{
    // The flip keeps rows in range: in a pane 600 high, y 0 becomes 599 and y 599 becomes 0.
    DocInputRecord r{DocInputKind_click, {x, pane->height - y - 1}};
    toGlue(pane, &r);
}

void paneOnScreen(const DocumentViewPane* pane, std::int32_t* ax, std::int32_t* ay)
{
    *ax = *ay = 0;
    if (pane->header.element != nullptr)
        UiElement_absolutePosition(pane->header.element, ax, ay);
}

void penInPane(const DocumentViewPane* pane, std::int32_t* x, std::int32_t* y)
{
    // The app keeps the pen in screen pixels, so the pane's origin is taken off. With the pane at
    // y 40, a pen at screen y 100 gives 60. The result may be negative or past the pane's size
    // when the pen has left it.
    std::int32_t ax = 0, ay = 0;
    paneOnScreen(pane, &ax, &ay);
    *x = pane->app->penX - ax;
    *y = pane->app->penY - ay;
}

// A popup bubble of one or two lines on top of the interface, white text on
// the popups' red; null when it cannot be made. It never takes the pen: a
// link's tooltip lies under the pen that pressed the link, and a press
// there (on the page the link led to) is the page's.
UiElement* makePopup(DocumentViewPane* pane, std::int32_t size, const char16_t* line1, const char16_t* line2)
{
    AppObject* app = pane->app;
    if (app->skin == nullptr || app->elements[0] == nullptr)
        return nullptr;
    UiTextStyle style{};
    AppScreen_defaultTextStyle(&style, app);
    style.size = size;
    style.colour = k_popupText;
    // The tooltip pane is the preferred parent; elements[0] stands in without one, and has to
    // exist in both cases.
    UiElement* parent = app->tooltipPane != nullptr ? app->tooltipPane : app->elements[0];
    UiElement* popup = UiText_createBubble(app->skin, parent, k_popupBackground, k_popupBorder, line1, line2, &style);
    if (popup != nullptr)
        UiElement_setShapeHit(popup, 1);
    return popup;
}

void popupSize(UiElement* popup, std::int32_t* width, std::int32_t* height)
{
    GfxRect b{};
    UiElement_bounds(popup, &b);
    *width = b.x1 - b.x0;
    *height = b.y1 - b.y0;
}

// Counts a popup's time down; true when it has just run out.
bool countDown(std::uint32_t* left, std::uint32_t elapsed)
{
    // Zero means "not running", so the end is reported once. From 1000, a step of 300 leaves 700
    // and returns false, a step of 800 then gives 0 and true, and later calls return false. The
    // comparison below also keeps the unsigned subtraction from wrapping.
    if (*left == 0)
        return false;
    *left = *left > elapsed ? *left - elapsed : 0;
    return *left == 0;
}

void removeZoomBox(DocumentViewPane* pane)
{
    UiElement_release(&pane->zoomBox);
}

// The zoom box: the pen's rectangle from the press, given the screen's
// proportions, drawn as an overlay while the pen is down and zoomed into on
// release.
void zoomBoxStep(DocumentViewPane* pane, std::int32_t x, std::int32_t y, bool penDown)
{
    const std::int32_t sw = pane->width, sh = pane->height;
    std::int32_t w = std::abs(x - pane->pressX);
    std::int32_t h = std::abs(y - pane->pressY);
    const std::int32_t z = DocumentSet_getZoom(setOf(pane), 0);
    // The least box width grows with the zoom (16.16, 0x10000 is 100%): 64 pixels at 100%, 128 at
    // 200%. The 64-bit cast keeps the shift from overflowing.
    const std::int32_t m = static_cast<std::int32_t>(((static_cast<std::int64_t>(z) + 512) << 6) >> 16);
    // A box is dropped only when both sides are too small, the height's limit being the width's in
    // the screen's proportions: on 800 x 600 at 100%, under 64 wide and under 48 high. The sw == 0
    // test comes first to avoid a division by zero.
    if (w < m && (sw == 0 || h < DocUnits_mulDiv(sh, m, sw)))
        w = h = 0;
    if (w >= 1 && h >= 1 && sw > 0 && sh > 0) {
        // The side that is too short for the screen's proportions is lengthened, the other stays.
        // On 800 x 600 a box of 200 x 100 compares 800 with 1200 and becomes 200 x 150; one of 100
        // x 150 compares 800 with 400 and becomes 200 x 150.
        if (sw < DocUnits_mulDiv(sh, w, h))
            h = DocUnits_mulDiv(sh, w, sw);
        if (sw > DocUnits_mulDiv(sh, w, h))
            w = DocUnits_mulDiv(sw, h, sh);
    } else {
        w = h = 0;
    }
    // The press point stays a corner of the box: with the pen left of it or above it, the box
    // extends to that side.
    const std::int32_t left = x < pane->pressX ? pane->pressX - w - 1 : pane->pressX;
    const std::int32_t top = y < pane->pressY ? pane->pressY - h - 1 : pane->pressY;
    pane->zoomBoxW = w;
    pane->zoomBoxH = h;
    pane->zoomBoxLeft = left;
    pane->zoomBoxTop = top;
    // The overlay is made anew on each step at its current size, and on the release step this call
    // takes the last one away.
    removeZoomBox(pane);
    if (penDown) {
        if (w > 0 && h > 0 && pane->app->uiRoot != nullptr) {
            const UiRectLook look{UiRect_filledOutline, w + 1, h + 1, 0xF094F0, 0, 128};
            if (UiRect_create(pane->app->uiRoot, &pane->zoomBox, pane->header.element, &look) == Err_none) {
                UiElement_setPosition(pane->zoomBox, left, top);
                UiNode_dropRef(UiElement_node(pane->zoomBox));
                UiNode_setVisible(UiElement_node(pane->zoomBox), 1);
            }
        }
        // The gesture state is left alone here, so the next tick comes back with the new pen
        // position.
        return;
    }
    pane->gestureState = Gesture_idle;
    // A box as wide or as high as the pane would make sw - w or sh - h below zero, and both are
    // divisors.
    if (w > 0 && h > 0 && w != sw && h != sh) {
        // The zoom grows by sw / w, about the point that carries the box's edges onto the pane's
        // edges. With sw 800, left 300 and w 200 the zoom is four times as large and the point is
        // 800 * 300 / 600 = 400: the left edge goes to 400 - 4 * 100 = 0, the right edge at 500 to
        // 800.
        const std::int32_t zoom = DocUnits_mulDiv(sw, z, w);
        DocumentLayout_zoom(pane->app->documents->layout, 0, zoom, DocUnits_mulDiv(sw, left, sw - w),
                            DocUnits_mulDiv(sh, top, sh - h), DocRequest_finalTwice);
    }
}

// Runs on each tick while a press in the bottom zone is undecided or scrubbing. A press ends as an
// ordinary drag, a tap, a swipe by one page or, when held, a scrub through the pages.
void pageTurnStep(DocumentViewPane* pane, std::int32_t x, std::int32_t y, bool penDown, std::uint32_t now)
{
    DocumentSet* set = setOf(pane);
    const std::int32_t page = DocumentSet_getCurrentPage(set, 0);
    const std::int32_t count = DocumentSet_getPageCount(set, 0);
    if (pane->pageTurnState == PageTurn_pressed) {
        const std::int32_t up = pane->pageTurnStartY - y;
        // Going up by more than 12 pixels, and further than sideways, means that the page is being
        // dragged. The drag starts at the original press point, so the way already gone counts,
        // and the tick's Gesture_drag case takes its first step right after this return.
        if (up > std::abs(pane->pageTurnStartX - x) && up > 12) {
            pane->gestureState = Gesture_drag;
            ViewMotion_startDrag(pane->motion, pane->pageTurnStartX, pane->pageTurnStartY);
            DocumentViewPane_startPageDrag(pane);
            pane->pageTurnState = PageTurn_ready;
            return;
        }
        const bool held = App_tickDifference(pane->pageTurnStartTick, now) > k_scrubHoldMs;
        if (!penDown) {
            if (std::abs(x - pane->pageTurnStartX) < k_swipeMinimum) {
                pane->pageTurnState = PageTurn_ready;
                // The click goes out at the press's x but the release's y.
                sendClick(pane, pane->pageTurnStartX, y);
                return;
            }
            // Stays -1 on the first or last page, when a swipe has nowhere to go. A swipe to the
            // right goes back a page, one to the left goes forward.
            std::int32_t target = -1;
            if (x > pane->pageTurnStartX && page >= 1)
                target = page - 1;
            else if (x < pane->pageTurnStartX && page < count - 1)
                target = page + 1;
            if (target >= 0) {
                (void)DocumentSet_goToPage(set, 0, target, DocRequest_dragStep);
                if (count > 0)
                    DocumentViewPane_showPageIndicator(pane, target, count > 1 ? 1 : 0);
            }
        } else if (held) {
            // The scrub counts from here: position and page are taken anew, so sideways travel
            // during the hold does not make the page jump.
            pane->pageTurnState = PageTurn_scrubbing;
            pane->pageTurnStartX = x;
            pane->pageTurnStartY = y;
            pane->pageTurnStartPage = page;
            pane->pageTurnStartTick = now;
        }
    } else if (pane->pageTurnState == PageTurn_scrubbing) {
        // Pages are counted from the scrub's start, not from the last step, so going back with the
        // pen brings back the same pages. From page 10, 42 pixels to the right give 10 - 3 = 7.
        // The division rounds toward zero, so less than 14 pixels either way stays on the start
        // page.
        const std::int32_t target = pane->pageTurnStartPage - (x - pane->pageTurnStartX) / k_scrubPixelsPerPage;
        // A target outside the document is ignored, not clamped: the page reached last stays.
        if (target != page && target >= 0 && target <= count - 1) {
            (void)DocumentSet_goToPage(set, 0, target, DocRequest_dragStep);
            DocumentViewPane_showPageIndicator(pane, target, 0);
        }
    }
    // Ends both a swipe and a scrub: the page changes above were requested as drag steps, and this
    // repaint asks for the final picture.
    if (!penDown) {
        pane->pageTurnState = PageTurn_ready;
        DocumentSet_repaint(set, DocRequest_final);
    }
}

void paneDestroy(UiControl* control)
{
    // The control callbacks cast UiControl straight to the pane, which holds only while header is
    // the first member of DocumentViewPane.
    auto* pane = reinterpret_cast<DocumentViewPane*>(control);
    // The popups and the motion are released before the pane, whose memory holds the pointers to
    // them.
    UiElement_release(&pane->zoomBox);
    UiElement_release(&pane->linkTooltip);
    UiElement_release(&pane->pageIndicatorPopup);
    ViewMotion_destroy(&pane->motion);
    Heap_free(pane);
}

void panePen(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y, std::int32_t,
             std::int32_t doubleTap, std::int32_t notFirst)
{
    DocumentViewPane_onPointer(reinterpret_cast<DocumentViewPane*>(control), phase, x, y, doubleTap, notFirst);
}

void paneKey(UiControl* control, std::uint32_t key)
{
    (void)DocumentViewPane_onKey(reinterpret_cast<DocumentViewPane*>(control), key);
}

void paneChar(UiControl* control, const void* character)
{
    auto* pane = reinterpret_cast<DocumentViewPane*>(control);
    const auto* c = static_cast<const std::int32_t*>(character);
    // The character arrives as three 32-bit values, passed on unchanged; without one nothing is
    // sent.
    if (c == nullptr)
        return;
    DocInputRecord r{DocInputKind_key, {c[0], c[1], c[2]}};
    toGlue(pane, &r);
}

}  // namespace

DocumentViewPane* DocumentViewPane_create(AppObject* app, UiElement* parent, const DocumentViewPaneSetup* setup)
{
    if (app == nullptr || setup == nullptr)
        return nullptr;
    // Zeroed memory: popup pointers, popup times and the captured flag start out empty without
    // being set below.
    auto* pane = static_cast<DocumentViewPane*>(Heap_calloc(1, sizeof(DocumentViewPane)));
    if (pane == nullptr)
        return nullptr;
    pane->app = app;
    pane->width = setup->width;
    pane->height = setup->height;
    pane->zoomNeedsDirection = setup->zoomNeedsDirection;
    pane->pageTurnZone = k_pageTurnZone;
    // With PageTurn_off a press in the zone is an ordinary drag, since onPointer starts a page
    // turn only from PageTurn_ready.
    pane->pageTurnState = setup->pageTurnGesture != 0 ? PageTurn_ready : PageTurn_off;
    pane->tooltipTextSize = setup->tooltipTextSize != 0 ? setup->tooltipTextSize : 0x60000;
    // 100% in 16.16.
    pane->keyZoom = 0x10000;
    if (ViewMotion_create(&pane->motion, 0) != Err_none) {
        Heap_free(pane);
        return nullptr;
    }
    UiShape* shape = UiShape_createRect(0, 0, setup->width, setup->height);
    // Until UiControl_init succeeds nothing else owns the pane, so the failure path frees the
    // motion and the pane directly. The callbacks are filled in only afterwards.
    if (shape == nullptr ||
        UiControl_init(app, &pane->header, paneDestroy, parent, shape, setup->x, setup->y) != Err_none) {
        ViewMotion_destroy(&pane->motion);
        Heap_free(pane);
        return nullptr;
    }
    pane->header.width = setup->width;
    pane->header.height = setup->height;
    pane->header.pen = panePen;
    pane->header.key = paneKey;
    pane->header.character = paneChar;
    return pane;
}

void DocumentViewPane_release(DocumentViewPane** pane)
{
    if (pane == nullptr || *pane == nullptr)
        return;
    // The caller's pointer is cleared before the release, which works on a local copy, so nothing
    // run by the release can reach the pane through it.
    UiControl* control = &(*pane)->header;
    *pane = nullptr;
    UiControl_release(&control);
}

ErrorNumber DocumentViewPane_setKeyFocus(DocumentViewPane* pane, std::int32_t on)
{
    if (pane == nullptr)
        return Err_appNull;
    return PenInput_setHighlight(pane->app, on != 0 ? &pane->header : nullptr);
}

void DocumentViewPane_onResize(DocumentViewPane* pane, std::int32_t width, std::int32_t height)
{
    if (pane == nullptr)
        return;
    // The size is kept in three places, pane, control header and hit shape, which have to change
    // together: the gestures calculate with the pane's copy.
    pane->width = pane->header.width = width;
    pane->height = pane->header.height = height;
    if (auto* shape = pane->header.shape; shape != nullptr) {
        shape->width = width;
        shape->height = height;
    }
}

void DocumentViewPane_onPointer(DocumentViewPane* pane, std::int32_t phase, std::int32_t x, std::int32_t y,
                                std::int32_t doubleTap, std::int32_t notFirst)
{
    if (pane == nullptr || notFirst != 0)
        return;
    // Each phase other than down and up counts as a move.
    const std::int32_t kind = phase == PenPhase_down  ? DocInputKind_press
                              : phase == PenPhase_up ? DocInputKind_release
                                                     : DocInputKind_move;
    // Every press is offered to the glue first. If it answers by changing the record's kind to
    // captured, this press and what follows up to the release go to it alone, and no gesture of
    // the pane starts.
    if (pane->captured != 0 || phase == PenPhase_down) {
        DocInputRecord r{kind, {x, pane->height - y - 1}};
        toGlue(pane, &r);
        if (phase == PenPhase_down && r.kind == DocInputKind_captured)
            pane->captured = 1;
        if (pane->captured != 0) {
            // Cleared only after the release has been sent, so the glue sees the end of what it
            // captured.
            if (phase == PenPhase_up)
                pane->captured = 0;
            return;
        }
    }
    if (phase != PenPhase_down)
        return;  // the tick follows the pen
    // While a pan or zoom key is held, the pen starts no gesture.
    if ((pane->heldKey & (KeyFlag_pan | KeyFlag_zoom)) != 0)
        return;
    DocumentViewPane_hideLinkTooltip(pane);
    pane->pressX = x;
    pane->pressY = y;
    // The zone's first row: for a pane 800 high, 800 * 0x2000 >> 16 = 100, so the zone starts at y
    // 700. The product is formed in 64 bits, as height times a 16.16 fraction can pass 32 bits.
    const std::int32_t zoneTop = pane->height - ((pane->height * static_cast<std::int64_t>(pane->pageTurnZone)) >> 16);
    if (pane->pageTurnState == PageTurn_ready && doubleTap == 0 && y >= zoneTop) {
        // Two states run side by side here: pageTurnState follows the pen, while this one lasts a
        // single tick, to look for a link under the press.
        pane->gestureState = Gesture_linkTooltip;
        pane->pageTurnState = PageTurn_pressed;
        pane->pageTurnStartX = x;
        pane->pageTurnStartY = y;
        pane->pageTurnStartTick = App_now(pane->app);
        pane->pageTurnStartPage = DocumentSet_getCurrentPage(setOf(pane), 0);
    } else if (doubleTap != 0) {
        // A double tap takes this way inside the page turn zone too.
        pane->gestureState = Gesture_zoomDrag;
        ViewMotion_startZoomDrag(pane->motion, x, y, DocumentSet_getZoom(setOf(pane), 0),
                                 static_cast<std::int32_t>(pane->zoomNeedsDirection));
    } else {
        pane->gestureState = Gesture_drag;
        ViewMotion_startDrag(pane->motion, x, y);
        DocumentViewPane_startPageDrag(pane);
    }
}

// Drives what onPointer has started: the pen is polled from the app here instead of being taken
// from events. Returns 1 while more ticks are wanted.
std::int32_t DocumentViewPane_tick(DocumentViewPane* pane, std::uint32_t elapsed)
{
    if (pane == nullptr || pane->app == nullptr)
        return 0;
    AppObject* app = pane->app;
    // The popups' time runs on the ticks' elapsed time.
    if (countDown(&pane->pageIndicatorMs, elapsed)) {
        pane->pageIndicator[0] = 0;
        UiElement_release(&pane->pageIndicatorPopup);
    }
    // A link's tooltip goes with its time, or with the document it was
    // shown over (the link followed).
    if (countDown(&pane->linkTooltipMs, elapsed) ||
        (pane->linkTooltip != nullptr && pane->linkTooltipDocument != DocumentSet_getDocument(setOf(pane), 0)))
        DocumentViewPane_hideLinkTooltip(pane);
    std::int32_t x = 0, y = 0;
    penInPane(pane, &x, &y);
    const bool penDown = app->penDown != 0;
    // Comes before the switch, so that a press which turns into a drag is stepped as one in the
    // same tick.
    if (pane->pageTurnState == PageTurn_pressed || pane->pageTurnState == PageTurn_scrubbing)
        pageTurnStep(pane, x, y, penDown, App_now(app));
    switch (pane->gestureState) {
    case Gesture_drag:
        if (const std::int32_t r = ViewMotion_stepDrag(app, pane->motion, x, y, penDown ? 1 : 0, elapsed);
            r != ViewMotionStep_running) {
            if (r == ViewMotionStep_tap)
                sendClick(pane, x, y);
            // A tap goes through the glide as well, as the glide's end is what issues the final
            // pan.
            pane->gestureState = Gesture_glide;
        } else if (pane->motion != nullptr && pane->motion->moved != 0 &&
                   DocumentViewPane_dragOntoPage(pane, pane->motion->appliedY)) {
            // Past the page's end the drag goes on over the next page.
            ViewMotion_rebaseDrag(pane->motion);
        }
        break;
    case Gesture_zoomDrag:
        switch (ViewMotion_stepZoomDrag(app, pane->motion, x, y, penDown ? 1 : 0, elapsed)) {
        // A sideways zoom drag becomes a box selection, which zoomBoxStep takes up on the next
        // tick from the same press point.
        case ViewMotionStep_sideways: pane->gestureState = Gesture_zoomBox; break;
        case ViewMotionStep_moved: pane->gestureState = Gesture_idle; break;
        case ViewMotionStep_tap:
            // The click goes to where the press was, not to where the pen was lifted.
            sendClick(pane, pane->pressX, pane->pressY);
            pane->gestureState = Gesture_idle;
            break;
        default: break;
        }
        break;
    case Gesture_glide:
        if (ViewMotion_stepGlide(app, pane->motion, elapsed) == 0) {
            // A pan by nothing: it serves only to pass on the final request once the movement has
            // stopped.
            DocumentSet_pan(setOf(pane), 0, 0, 0, DocRequest_final);
            pane->gestureState = Gesture_idle;
        }
        break;
    case Gesture_zoomBox: zoomBoxStep(pane, x, y, penDown); break;
    default: break;
    }
    // During a drag the link under the pen is looked up on each tick, and each find starts the
    // tooltip's time again.
    if (pane->gestureState == Gesture_drag || pane->gestureState == Gesture_linkTooltip) {
        DocumentViewPane_showLinkTooltip(pane, x, y);
        if (pane->gestureState == Gesture_linkTooltip)
            pane->gestureState = Gesture_idle;
    }
    DocumentViewPane_keyTick(pane, elapsed);
    // A shown popup keeps the ticks coming until its time is up.
    return pane->gestureState != Gesture_idle || pane->heldKey != 0 || pane->actionPressState == 1 ||
                   pane->pageIndicatorMs != 0 || pane->linkTooltipMs != 0
               ? 1
               : 0;
}

namespace {

// Shows text (ASCII) in the indicator at the pane's top right for a while.
void showIndicator(DocumentViewPane* pane, const char* text)
{
    std::size_t i = 0;
    // Stops one short of the buffer's end to leave room for the terminator; longer text is cut.
    for (; text[i] != 0 && i + 1 < sizeof pane->pageIndicator / sizeof pane->pageIndicator[0]; ++i)
        pane->pageIndicator[i] = static_cast<char16_t>(text[i]);
    pane->pageIndicator[i] = 0;
    // The time is set again only once the new popup stands, so a popup that could not be made
    // leaves no countdown behind.
    pane->pageIndicatorMs = 0;
    UiElement_release(&pane->pageIndicatorPopup);
    pane->pageIndicatorPopup = makePopup(pane, k_indicatorTextSize, pane->pageIndicator, nullptr);
    if (pane->pageIndicatorPopup == nullptr) {
        pane->pageIndicator[0] = 0;
        return;
    }
    std::int32_t ax = 0, ay = 0, w = 0, h = 0;
    paneOnScreen(pane, &ax, &ay);
    popupSize(pane->pageIndicatorPopup, &w, &h);
    // Eight pixels in from the pane's top and right edges: in a pane 800 wide at x 0, a popup 120
    // wide starts at 672.
    UiElement_setPosition(pane->pageIndicatorPopup, ax + pane->width - w - 8, ay + 8);
    pane->pageIndicatorMs = k_indicatorMs;
    // The time runs down only in the tick, so the ticks have to be started.
    App_wake(pane->app);
}

}  // namespace

void DocumentViewPane_showPageIndicator(DocumentViewPane* pane, std::int32_t page, std::int32_t withCount)
{
    if (pane == nullptr)
        return;
    // Pages count from 0 inside and from 1 on display. Text beyond 23 characters is cut by
    // snprintf.
    char text[24];
    if (withCount != 0)
        std::snprintf(text, sizeof text, "Page %d/%d", page + 1, DocumentSet_getPageCount(setOf(pane), 0));
    else
        std::snprintf(text, sizeof text, "Page %d", page + 1);
    showIndicator(pane, text);
}

void DocumentViewPane_showZoomIndicator(DocumentViewPane* pane, std::int32_t zoom)
{
    if (pane == nullptr)
        return;
    // The view goes no smaller than its document's least zoom.
    if (const DocumentSetSlot* slot = DocumentSet_slotAt(setOf(pane), 0); slot != nullptr)
        zoom = std::max(zoom, slot->minimumZoom);
    char text[24];
    // Adding 0x8000 rounds to the nearest percent: 0xAAAA shows 67, where plain shifting would
    // give 66. In 32 bits the product would overflow from a zoom of about 328 times.
    std::snprintf(text, sizeof text, "Zoom %d%%", static_cast<int>((static_cast<std::int64_t>(zoom) * 100 + 0x8000) >> 16));
    showIndicator(pane, text);
}

void DocumentViewPane_showLinkTooltip(DocumentViewPane* pane, std::int32_t x, std::int32_t y)
{
    if (pane == nullptr || pane->app == nullptr || setOf(pane) == nullptr)
        return;
    AppObject* app = pane->app;
    std::int32_t ax = 0, ay = 0;
    paneOnScreen(pane, &ax, &ay);
    // The set takes screen points counted upward.
    const std::int32_t sx = x + ax, sy = app->screenHeight - (y + ay) - 1;
    // Both strings are this function's to free. The early return above comes before they are
    // fetched, so the two calls at the end cover each way out.
    char16_t* title = DocumentSet_linkAttributeAt(setOf(pane), sx, sy);
    char16_t* address = DocumentSet_linkAt(setOf(pane), sx, sy);
    // An empty string counts as none, and the pointer is cleared so that the free at the end does
    // not hit it twice.
    if (title != nullptr && title[0] == 0) {
        Heap_free(title);
        title = nullptr;
    }
    if (address != nullptr && address[0] == 0) {
        Heap_free(address);
        address = nullptr;
    }
    // With no link under the point, a tooltip already shown stays until its time is up.
    if (title != nullptr || address != nullptr) {
        DocumentViewPane_hideLinkTooltip(pane);
        // The title goes on the first line with the address below it; without a title the address
        // stands alone.
        pane->linkTooltip = title != nullptr ? makePopup(pane, pane->tooltipTextSize, title, address)
                                             : makePopup(pane, pane->tooltipTextSize, address, nullptr);
        if (pane->linkTooltip != nullptr) {
            std::int32_t w = 0, h = 0;
            popupSize(pane->linkTooltip, &w, &h);
            // Centred on the pen and starting at its height, then pushed back onto the screen.
            // With the pen at 750, a width of 200 and a screen of 800, 650 would end at 850, so it
            // becomes 600. A popup larger than the screen starts at 0.
            std::int32_t px = std::max(0, sx - w / 2), py = std::max(0, y + ay);
            if (px + w > app->screenWidth)
                px = std::max(0, app->screenWidth - w);
            if (py + h > app->screenHeight)
                py = std::max(0, app->screenHeight - h);
            UiElement_setPosition(pane->linkTooltip, px, py);
            pane->linkTooltipMs = k_linkTooltipMs;
            // Kept for the tick, which hides the tooltip as soon as slot 0 holds another document.
            pane->linkTooltipDocument = DocumentSet_getDocument(setOf(pane), 0);
            App_wake(app);
        }
    }
    Heap_free(title);
    Heap_free(address);
}

void DocumentViewPane_hideLinkTooltip(DocumentViewPane* pane)
{
    if (pane == nullptr)
        return;
    UiElement_release(&pane->linkTooltip);
    // Without this the old time would run on and keep asking for ticks.
    pane->linkTooltipMs = 0;
}

void DocumentViewPane_hidePopups(DocumentViewPane* pane)
{
    if (pane == nullptr)
        return;
    DocumentViewPane_hideLinkTooltip(pane);
    UiElement_release(&pane->pageIndicatorPopup);
    pane->pageIndicatorMs = 0;
    pane->pageIndicator[0] = 0;
}

// Works out the move that centres a document rectangle in the pane. True with offsets of 0 means
// that it is already in view; false means that there was nothing to convert or the conversion
// failed.
bool DocumentViewPane_centreOffsets(DocumentViewPane* pane, const Rect* rect, std::int32_t* cx, std::int32_t* cy)
{
    *cx = *cy = 0;
    if (pane == nullptr || rect == nullptr)
        return false;
    // The top left and bottom right corners: the document's y grows upward, so y1 is the top.
    const std::int32_t corners[4] = {rect->x0, rect->y1, rect->x1, rect->y0};
    std::int32_t screen[4] = {};
    if (DocumentSet_docToScreen(setOf(pane), 0, 2, corners, screen) != Err_none)
        return false;
    const std::int32_t left = screen[0], right = screen[2];
    const std::int32_t top = pane->height - screen[1] - 1, bottom = pane->height - screen[3] - 1;
    // Fully in view means no move at all. Otherwise each axis moves the rectangle's middle to the
    // pane's: with a width of 800 and edges at 900 and 1000, (800 - 900 - 1000) / 2 = -550 takes
    // the middle from 950 to 400.
    if (left >= 1 && right < pane->width && top >= 1 && bottom < pane->height)
        return true;
    *cx = static_cast<std::int32_t>((static_cast<std::int64_t>(pane->width) - left - right) / 2);
    *cy = static_cast<std::int32_t>((static_cast<std::int64_t>(pane->height) - top - bottom) / 2);
    return true;
}

void DocumentViewPane_showRect(DocumentViewPane* pane, const Rect* rect)
{
    std::int32_t cx = 0, cy = 0;
    if (DocumentViewPane_centreOffsets(pane, rect, &cx, &cy))
        ViewMotion_animateTo(pane, cx, cy);
}

void DocumentViewPane_showPoint(DocumentViewPane* pane, std::int32_t x, std::int32_t y)
{
    if (pane == nullptr)
        return;
    const std::int32_t point[2] = {x, y};
    std::int32_t screen[2] = {};
    if (DocumentSet_docToScreen(setOf(pane), 0, 1, point, screen) != Err_none || setOf(pane) == nullptr ||
        DocumentSet_getDocument(setOf(pane), 0) == nullptr)
        return;
    const std::int32_t sx = screen[0], sy = pane->height - screen[1] - 1;
    // Each axis is judged alone: a coordinate inside the pane stays, one outside is brought to the
    // left or top edge. An sx of 900 in a pane 800 wide gives -900, landing at 0.
    const std::int32_t dx = sx < 0 || sx > pane->width ? -sx : 0;
    const std::int32_t dy = sy < 0 || sy > pane->height ? -sy : 0;
    ViewMotion_animateTo(pane, dx, dy);
}

void ViewMotion_animateTo(DocumentViewPane* pane, std::int32_t dx, std::int32_t dy)
{
    // A move of nothing returns before the state is touched, so a gesture in progress goes on; a
    // real move replaces it with the glide.
    if (pane == nullptr || (dx == 0 && dy == 0))
        return;
    ViewMotion_startMoveBy(pane->motion, dx, dy);
    pane->gestureState = Gesture_glide;
    // The glide advances only in DocumentViewPane_tick, so the ticks are woken here.
    App_wake(pane->app);
}
