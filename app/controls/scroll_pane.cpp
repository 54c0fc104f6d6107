// The scroll pane: clamping and placing, the glide on the frame clock, the
// pen drag with its flick, key navigation between items by rows, and the
// background tiles.
#include "app/controls/scroll_pane.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "app/app.h"
#include "app/app_settings.h"
#include "app/app_util.h"
#include "app/pen_input.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "app/ui/ui_skin.h"
#include "platform/heap.h"

namespace {

// Holds one scroll position per pane, in 1/65536 pixel, which pen drags, the frame tick, key
// navigation and ScrollPane_apply all change; clampAndPlace then bounds it and moves the content
// and background elements. A pen press stops a glide and starts a tracker, moves feed the tracker,
// and the release may turn its measurement into a speed that ScrollPane_tick wears down. Keys are
// ignored while a tracker or a speed exists. Items sit in one array that is sorted into rows only
// when navigation needs it, so an index into it holds only until the next sort.
constexpr std::uint32_t k_kineticScrolling = 0x200;  // UserFlags
constexpr std::int32_t k_margin = 12;                // around an item scrolled into view

// Relies on the UiControl lying at the very start of ScrollPane, because the control's callbacks
// receive its address and treat it as the pane's.
ScrollPane* paneOf(UiControl* control)
{
    return reinterpret_cast<ScrollPane*>(control);
}

// Bounds p so that the content covers the view: content 0 to 500 in a view of 200 may scroll from
// -300 to 0 pixels. The 64-bit products keep large pixel values from overflowing.
std::int64_t clampAxis(std::int64_t p, std::int32_t c0, std::int32_t c1, std::int32_t view)
{
    const std::int64_t high = -std::int64_t{c0} * 65536;
    const std::int64_t low = (std::int64_t{view} - c1) * 65536;
    std::int64_t out = p;
    if (p > high)
        out = high;
    if (p < low)  // wins when both hold (content narrower than the view)
        out = low;
    return out;
}

void clampAndPlace(ScrollPane* pane)
{
    // A pane that is not both scrollable and bounded keeps whatever position it was given.
    if ((pane->flags & ScrollPaneFlag_scrollable) != 0 && pane->bounded != 0) {
        pane->scrollX = clampAxis(pane->scrollX, pane->contentX0, pane->contentX1, pane->viewWidth);
        pane->scrollY = clampAxis(pane->scrollY, pane->contentY0, pane->contentY1, pane->viewHeight);
    }
    const std::int32_t x = ScrollPane_scrollXPixels(pane), y = ScrollPane_scrollYPixels(pane);
    if (pane->background != nullptr)
        UiElement_setPosition(pane->background, ScrollPane_backgroundOffset(x, pane->tileWidth),
                              ScrollPane_backgroundOffset(y, pane->tileHeight));
    if (pane->content != nullptr)
        UiElement_setPosition(pane->content, x, y);
}

// Frees the item array but not the controls it points to. The pane's own memory goes last, since
// its fields are read up to then.
void paneDestroy(UiControl* control)
{
    ScrollPane* pane = paneOf(control);
    Heap_free(pane->items);
    UiElement_release(&pane->background);
    UiElement_release(&pane->content);
    PenTracker_free(pane->tracker);
    pane->~ScrollPane();
    Heap_free(pane);
}

std::int32_t focusedIndex(const ScrollPane* pane)
{
    for (std::int32_t i = 0; i < pane->itemCount; ++i)
        if (UiControl_isFocused(pane->items[i].control) != 0)
            return i;
    return -1;
}

// The items in rows (by y, then x) and each one's nearest item in the row
// below and above.
void updateNeighbours(ScrollPane* pane)
{
    // ScrollPane_addItem clears this mark. Sorting and linking must happen together, because above
    // and below are indexes into the sorted array.
    if (pane->neighboursValid != 0)
        return;
    std::stable_sort(pane->items, pane->items + pane->itemCount, [](const ScrollPaneItem& a, const ScrollPaneItem& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    for (std::int32_t i = 0; i < pane->itemCount; ++i) {
        ScrollPaneItem& item = pane->items[i];
        item.above = item.below = -1;
        // A row is the set of items with exactly the same y. For an item at x 50, a next row with
        // items at 10 and 60 gives the one at 60, being 10 away rather than 40. On equal distance
        // the earlier, left one stays.
        for (std::int32_t j = 0; j < pane->itemCount; ++j) {
            const ScrollPaneItem& other = pane->items[j];
            const std::int64_t dx = std::int64_t{other.x} - item.x;
            const std::int64_t distance = dx < 0 ? -dx : dx;
            if (other.y > item.y) {
                if (item.below < 0)
                    item.below = j;
                else {
                    const ScrollPaneItem& best = pane->items[item.below];
                    const std::int64_t bx = std::int64_t{best.x} - item.x;
                    if (other.y < best.y || (other.y == best.y && distance < (bx < 0 ? -bx : bx)))
                        item.below = j;
                }
            } else if (other.y < item.y) {
                if (item.above < 0)
                    item.above = j;
                else {
                    const ScrollPaneItem& best = pane->items[item.above];
                    const std::int64_t bx = std::int64_t{best.x} - item.x;
                    if (other.y > best.y || (other.y == best.y && distance < (bx < 0 ? -bx : bx)))
                        item.above = j;
                }
            }
        }
    }
    pane->neighboursValid = 1;
}

void scrollIntoView(ScrollPane* pane, std::int32_t index)
{
    const ScrollPaneItem& item = pane->items[index];
    GfxRect b{};
    UiControl_bounds(item.control, &b);
    std::int64_t px = ScrollPane_scrollXPixels(pane), py = ScrollPane_scrollYPixels(pane);
    // Bounds are relative to the item's position. In a view of 200 at scroll 0, an item at 250
    // with x1 of 40 ends at 290, beyond 188, so px becomes 200 - 250 - 40 - 12 = -102 and its
    // right edge lands on 188. The left edge is looked at only when the right one fits.
    if (std::int64_t{item.x} + b.x1 > pane->viewWidth - px - k_margin)
        px = std::int64_t{pane->viewWidth} - item.x - b.x1 - k_margin;
    else if (std::int64_t{item.x} + b.x0 < k_margin - px)
        px = k_margin - std::int64_t{item.x} - b.x0;
    if (std::int64_t{item.y} + b.y1 > pane->viewHeight - py - k_margin)
        py = std::int64_t{pane->viewHeight} - item.y - b.y1 - k_margin;
    else if (std::int64_t{item.y} + b.y0 < k_margin - py)
        py = k_margin - std::int64_t{item.y} - b.y0;
    pane->scrollX = px * 65536;
    pane->scrollY = py * 65536;
    clampAndPlace(pane);
}

void focusItem(ScrollPane* pane, std::int32_t index, std::int32_t previous)
{
    // Scrolling comes before the comparison: a page key with no further row asks for the item that
    // already has the focus, which is still brought into view.
    scrollIntoView(pane, index);
    if (index == previous)
        return;
    if (previous >= 0)
        (void)UiControl_setFocus(pane->items[previous].control, 0);
    (void)UiControl_setFocus(pane->items[index].control, 1);
}

// The first item (in row order) whose position lies inside the shown part.
std::int32_t firstShownItem(ScrollPane* pane)
{
    updateNeighbours(pane);
    // Content coordinates run against the scroll: at -100 pixels the shown part begins at 100.
    const std::int64_t left = -std::int64_t{ScrollPane_scrollXPixels(pane)};
    const std::int64_t top = -std::int64_t{ScrollPane_scrollYPixels(pane)};
    for (std::int32_t i = 0; i < pane->itemCount; ++i)
        if (pane->items[i].x > left && pane->items[i].y > top)
            return i;
    return -1;
}

void askEdge(ScrollPane* pane, std::uint32_t keys, std::int32_t current)
{
    if (pane->edgeCallback == nullptr)
        return;
    // The callback gets 3 for right, 2 for left, 1 for down and 0 otherwise. Next and previous
    // have become right and left by then.
    const std::int32_t direction = (keys & KeyFlag_right) != 0  ? 3
                                   : (keys & KeyFlag_left) != 0 ? 2
                                   : (keys & KeyFlag_down) != 0 ? 1
                                                                : 0;
    // A non-zero answer means the focus leaves the pane's item. The index current is used after
    // the call, so the callback must neither reorder the items nor destroy the pane.
    if (pane->edgeCallback(pane->edgeArg, direction) != 0 && current >= 0)
        (void)UiControl_setFocus(pane->items[current].control, 0);
}

void placeTiles(ScrollPane* pane, SkinImageSet* skin, std::int32_t slot)
{
    // Starts one tile before the view because the background is shifted right and down by 0 to one
    // tile less a pixel, which would otherwise bare the left and top edges. Both tile sizes must
    // be above 0 or the loops would not end; ScrollPane_create checks this.
    for (std::int32_t y = -pane->tileHeight; y < pane->viewHeight; y += pane->tileHeight)
        for (std::int32_t x = -pane->tileWidth; x < pane->viewWidth; x += pane->tileWidth) {
            UiElement* tile = nullptr;
            if (Skin_createSlotElement(skin, &tile, slot, 0, pane->background) != Err_none)
                continue;
            UiElement_setPosition(tile, x, y);
            UiNode_dropRef(UiElement_node(tile));
        }
}

}  // namespace

// Moves the background at two thirds of the content's pace, wrapped to 0 to t - 1 so that one set
// of tiles serves any scroll position. With t of 50, p of 100 gives 66 % 50 = 16, and p of -100
// gives 50 - 16 - 1 = 33.
std::int32_t ScrollPane_backgroundOffset(std::int32_t p, std::int32_t t)
{
    if (t <= 0)
        return 0;
    const std::int64_t two = std::int64_t{p} * 2;
    if (p >= 0)
        return static_cast<std::int32_t>((two / 3) % t);
    return static_cast<std::int32_t>(t - ((-two / 3) % t) - 1);
}

std::int32_t ScrollPane_scrollXPixels(const ScrollPane* pane)
{
    // The shift rounds down, not towards zero: half a pixel left of 0 gives -1.
    return static_cast<std::int32_t>(pane->scrollX >> 16);
}

std::int32_t ScrollPane_scrollYPixels(const ScrollPane* pane)
{
    return static_cast<std::int32_t>(pane->scrollY >> 16);
}

ScrollPane* ScrollPane_create(AppObject* app, UiElement* parent, ScrollPaneSetup* setup)
{
    if (app == nullptr || setup == nullptr)
        return nullptr;
    void* block = Heap_calloc(1, sizeof(ScrollPane));
    if (block == nullptr)
        return nullptr;
    auto* pane = new (block) ScrollPane();
    if (UiControl_init(app, &pane->control, paneDestroy, parent, nullptr, setup->x, setup->y) != Err_none) {
        // The control was not set up, so the block is freed directly; later failures go through
        // UiControl_release instead.
        Heap_free(pane);
        return nullptr;
    }
    UiControl* c = &pane->control;
    c->focus = ScrollPane_onFocus;
    c->pen = ScrollPane_onPen;
    c->key = ScrollPane_onKey;
    c->width = setup->viewWidth;
    c->height = setup->viewHeight;
    UiElement_setTick(c->element, ScrollPane_tick, pane);
    pane->flags = setup->flags;
    pane->bounded = setup->bounded;
    pane->contentX0 = setup->contentX0;
    pane->contentY0 = setup->contentY0;
    pane->contentX1 = setup->contentX1;
    pane->contentY1 = setup->contentY1;
    pane->viewWidth = setup->viewWidth;
    pane->viewHeight = setup->viewHeight;
    pane->background = UiElement_create(app->engine, c->element, 0, 0);
    pane->content = UiElement_create(app->engine, c->element, 0, 0);
    const GfxRect clip{0, 0, setup->viewWidth, setup->viewHeight};
    bool ok = pane->background != nullptr && pane->content != nullptr && UiElement_setClip(c->element, &clip) == Err_none;
    const bool tiled = setup->backgroundSlot >= 0;
    if (ok && tiled) {
        // Writes the resolved slot back into the caller's setup, so setup is changed by this call.
        setup->backgroundSlot = Skin_stateSlot(app->skin, setup->backgroundSlot);
        Skin_slotSize(app->skin, setup->backgroundSlot, &pane->tileWidth, &pane->tileHeight);
        ok = pane->tileWidth > 0 && pane->tileHeight > 0;
    }
    if (!ok) {
        UiControl_release(&c);
        return nullptr;
    }
    if (tiled) {
        placeTiles(pane, app->skin, setup->backgroundSlot);
    } else {
        // Without tiles one sheet of the view's size is enough: the tile sizes stay 0, the offset
        // is then 0, and the sheet stands still while the content moves.
        UiElement* plain = Skin_createSolidElement(app->skin, pane->background, setup->viewWidth, setup->viewHeight,
                                                   0xFFFFFF);
        if (plain == nullptr) {
            UiControl_release(&c);
            return nullptr;
        }
        UiNode_dropRef(UiElement_node(plain));
    }
    // Comes last because placing needs the content bounds, the view size and both elements.
    ScrollPane_apply(pane, 3, setup);
    return pane;
}

// The position counts in content coordinates. The array keeps a bare pointer to the control, which
// must therefore stay alive as long as navigation can reach it.
ErrorNumber ScrollPane_addItem(ScrollPane* pane, UiControl* control, std::int32_t x, std::int32_t y)
{
    if (pane == nullptr || control == nullptr)
        return Err_appNull;
    if (pane->itemCount == pane->itemCapacity) {
        const std::int32_t wanted = pane->itemCapacity + 64;
        auto* grown = static_cast<ScrollPaneItem*>(
            Heap_realloc(pane->items, static_cast<std::size_t>(wanted) * sizeof(ScrollPaneItem)));
        // Nothing has been changed at this point, so after a failure the pane still has its old
        // array and capacity.
        if (grown == nullptr)
            return Err_outOfMemory;
        pane->items = grown;
        pane->itemCapacity = wanted;
    }
    pane->items[pane->itemCount++] = {control, -1, -1, x, y};
    UiControl_attachTo(control, pane->content);
    UiControl_move(control, x, y);
    UiControl_dropNodeRef(control);
    pane->neighboursValid = 0;
    return Err_none;
}

void ScrollPane_addElement(ScrollPane* pane, UiElement* element, std::int32_t x, std::int32_t y)
{
    if (pane == nullptr || element == nullptr)
        return;
    // Elements added here are not in the item array, so keys and focus pass them by.
    UiElement_appendTo(element, pane->content);
    UiElement_setPosition(element, x, y);
    UiNode_dropRef(UiElement_node(element));
}

void ScrollPane_setPenDownCallback(ScrollPane* pane, ScrollPanePenDownFn function, void* arg)
{
    if (pane != nullptr) {
        pane->penDownCallback = function;
        pane->penDownArg = arg;
    }
}

void ScrollPane_setEdgeCallback(ScrollPane* pane, ScrollPaneEdgeFn function, void* arg)
{
    if (pane != nullptr) {
        pane->edgeCallback = function;
        pane->edgeArg = arg;
    }
}

UiControl* ScrollPane_focusedControl(const ScrollPane* pane)
{
    if (pane == nullptr)
        return nullptr;
    const std::int32_t i = focusedIndex(pane);
    return i >= 0 ? pane->items[i].control : nullptr;
}

void ScrollPane_clearFocus(ScrollPane* pane)
{
    if (UiControl* focused = ScrollPane_focusedControl(pane); focused != nullptr)
        (void)UiControl_setFocus(focused, 0);
}

// Bit 1 of mask moves the pane itself, bit 2 sets the scroll position from whole pixels and clamps
// it.
void ScrollPane_apply(ScrollPane* pane, std::uint32_t mask, const ScrollPaneSetup* setup)
{
    if (pane == nullptr || setup == nullptr)
        return;
    if ((mask & 1) != 0)
        UiControl_move(&pane->control, setup->x, setup->y);
    if ((mask & 2) != 0) {
        pane->scrollX = std::int64_t{setup->scrollX} * 65536;
        pane->scrollY = std::int64_t{setup->scrollY} * 65536;
        clampAndPlace(pane);
    }
}

std::int32_t ScrollPane_tick(void* argument, std::uint32_t, std::uint32_t milliseconds)
{
    auto* pane = static_cast<ScrollPane*>(argument);
    if (pane == nullptr)
        return 0;
    if (pane->speed != 0) {
        const std::int64_t ms = milliseconds;
        // Velocity and speed both carry 16 fraction bits, so one shift brings the product back to
        // the scroll's scale. Velocity 65536 and speed 131072 over 16 ms give 2097152, or 32
        // pixels.
        pane->scrollX += ((std::int64_t{pane->velocityX} * pane->speed) >> 16) * ms;
        pane->scrollY += ((std::int64_t{pane->velocityY} * pane->speed) >> 16) * ms;
        const std::int64_t loss = std::int64_t{pane->deceleration} * ms / 40;
        // The loss stops at 0 from either side, so a long frame cannot turn the glide round.
        // Reaching a content edge does not end the glide; the speed runs out on its own.
        if (pane->speed > 0)
            pane->speed = static_cast<std::int32_t>(std::max<std::int64_t>(pane->speed - loss, 0));
        else
            pane->speed = static_cast<std::int32_t>(std::min<std::int64_t>(pane->speed + loss, 0));
        clampAndPlace(pane);
    }
    return pane->speed != 0 ? 1 : 0;
}

void ScrollPane_onPen(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y, std::int32_t,
                      std::int32_t, std::int32_t notFirst)
{
    ScrollPane* pane = paneOf(control);
    if ((pane->flags & ScrollPaneFlag_scrollable) == 0 || notFirst != 0)
        return;
    AppObject* app = control->application;
    const std::uint32_t now = App_now(app);
    if (phase == PenPhase_down) {
        pane->speed = 0;
        // A tracker may remain from a press whose release never arrived.
        PenTracker_free(pane->tracker);
        pane->tracker = PenTracker_create();
        pane->penStartX = x;
        pane->penStartY = y;
        pane->scrollStartX = ScrollPane_scrollXPixels(pane);
        pane->scrollStartY = ScrollPane_scrollYPixels(pane);
        ScrollPane_clearFocus(pane);
        if (pane->penDownCallback != nullptr)
            pane->penDownCallback(pane->penDownArg, 0);
    } else if (phase == PenPhase_move) {
        // Computed from the press point each time, not added up move by move. Dragging past the
        // edge and back therefore leaves the content under the pen where it was.
        pane->scrollX = (std::int64_t{pane->scrollStartX} + x - pane->penStartX) * 65536;
        pane->scrollY = (std::int64_t{pane->scrollStartY} + y - pane->penStartY) * 65536;
        clampAndPlace(pane);
        // The time runs from the previous pen event, the press included, because every handled
        // phase stores now at the end.
        if (pane->tracker != nullptr)
            (void)PenTracker_addSample(pane->tracker, x, y, App_tickDifference(pane->lastSampleTime, now));
    } else if (phase == PenPhase_up) {
        double dx = 0, dy = 0, speed = 0;
        const bool measured = pane->tracker != nullptr && PenTracker_velocity(pane->tracker, &dx, &dy, &speed) == Err_none;
        // Must follow the velocity query, which reads the tracker. Clearing the pointer also lets
        // keys work again.
        PenTracker_free(pane->tracker);
        pane->tracker = nullptr;
        const bool kinetic = app != nullptr && app->settings != nullptr &&
                             (app->settings->UserFlags & k_kineticScrolling) != 0;
        if (measured && kinetic && speed - 0.1 > DBL_EPSILON) {
            pane->velocityX = static_cast<std::int32_t>(dx * 65536);
            pane->velocityY = static_cast<std::int32_t>(dy * 65536);
            pane->speed = static_cast<std::int32_t>(speed * 65536);
            // The tick takes this amount off per 40 ms. At 5 percent of the starting speed, a
            // glide lasts about 800 ms however fast the flick was.
            pane->deceleration = static_cast<std::int32_t>(speed * 65536 * 0.05);
        }
    }
    pane->lastSampleTime = now;
}

void ScrollPane_onKey(UiControl* control, std::uint32_t keys)
{
    ScrollPane* pane = paneOf(control);
    if ((keys & KeyFlag_pressed) == 0 || pane->tracker != nullptr || pane->speed != 0)
        return;
    const std::int32_t current = focusedIndex(pane);
    // Without a focused item the action key falls through and does nothing unless a navigation key
    // is set as well.
    if ((keys & KeyFlag_action) != 0 && current >= 0) {
        UiControl_sendKey(pane->items[current].control, keys);
        return;
    }
    if ((keys & KeyFlag_next) != 0)
        keys |= KeyFlag_right;
    if ((keys & KeyFlag_previous) != 0)
        keys |= KeyFlag_left;
    constexpr std::uint32_t arrows = KeyFlag_up | KeyFlag_right | KeyFlag_down | KeyFlag_left;
    if ((keys & (arrows | KeyFlag_pageDown | KeyFlag_pageUp)) == 0)
        return;
    // The sort moves the items: find the focused one again afterwards.
    UiControl* focused = current >= 0 ? pane->items[current].control : nullptr;
    updateNeighbours(pane);
    std::int32_t k = -1;
    for (std::int32_t i = 0; focused != nullptr && i < pane->itemCount; ++i)
        if (pane->items[i].control == focused)
            k = i;
    // With no focus yet, the key only puts it on the first shown item and moves no further.
    if (k < 0) {
        const std::int32_t first = firstShownItem(pane);
        if (first >= 0)
            focusItem(pane, first, -1);
        else
            askEdge(pane, keys, -1);
        return;
    }
    std::int32_t target = -1;
    if ((keys & arrows) == 0) {
        const bool down = (keys & KeyFlag_pageDown) != 0;
        // Page keys go up to four rows and stop at the last one found. Since target starts at k,
        // they never ask the edge callback from here.
        target = k;
        for (int step = 0; step < 4; ++step) {
            const std::int32_t next = down ? pane->items[target].below : pane->items[target].above;
            if (next < 0)
                break;
            target = next;
        }
    } else if ((keys & KeyFlag_right) != 0) {
        // Right and left follow the sorted array, so right at a row's end goes to the start of the
        // next row. One step past either end falls outside the range check below and reaches
        // askEdge, as does a missing row above or below.
        target = k + 1;
    } else if ((keys & KeyFlag_left) != 0) {
        target = k - 1;
    } else if ((keys & KeyFlag_down) != 0) {
        target = pane->items[k].below;
    } else {
        target = pane->items[k].above;
    }
    if (target >= 0 && target < pane->itemCount)
        focusItem(pane, target, k);
    else
        askEdge(pane, keys, k);
}

ErrorNumber ScrollPane_onFocus(UiControl* control, std::int32_t gained)
{
    ScrollPane* pane = paneOf(control);
    if (gained == 0) {
        ScrollPane_clearFocus(pane);
        return Err_none;
    }
    // An item that already has the focus keeps it; otherwise the first shown one gets it, if there
    // is one.
    if (focusedIndex(pane) < 0) {
        const std::int32_t first = firstShownItem(pane);
        if (first >= 0)
            focusItem(pane, first, -1);
    }
    return Err_none;
}
