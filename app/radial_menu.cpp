// The radial menu control.
#include "app/radial_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "app/app.h"
#include "app/app_util.h"
#include "app/pen_input.h"
#include "app/toolbar.h"
#include "app/ui/ui_node.h"
#include "app/ui/ui_scene.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Runs a pop-up menu as a state machine: the highlight callback picks a direction, and the tick
// function carries it out by gliding the control between home and open position and by changing
// the items' radii. Both meet in the state field, so pen, keys and item clicks steer the animation
// by changing it and can reverse it midway. The free arc is worked out again when the glide out
// ends, because it depends on where the menu then stands, and each step places the buttons along
// it. The items form a linked list that the menu owns and frees.
constexpr double k_pi = 3.14159;
constexpr double k_halfPi = 1.570795;
constexpr double k_threeHalfPi = 4.712385;
constexpr double k_twoPi = 6.28318;
// The tolerance within which RadialMenu_itemPoint takes two angles as equal, or an angle as zero.
constexpr double k_epsilon = 2.220446049250313e-16;

// The cast holds only while control is the first member of RadialMenu, which the header asserts.
RadialMenu* asMenu(UiControl* control)
{
    return reinterpret_cast<RadialMenu*>(control);
}

// Walks the list: an index past the end gives null, a negative one the first item.
RadialMenuItem* itemAt(const RadialMenu* menu, std::int32_t index)
{
    RadialMenuItem* item = menu->items;
    for (std::int32_t i = 0; item != nullptr && i < index; ++i)
        item = item->next;
    return item;
}

// Items are identified by their action function, so when two share one, only the first in the list
// is ever found.
RadialMenuItem* itemWithAction(const RadialMenu* menu, RadialMenuActionFn action)
{
    for (RadialMenuItem* item = menu->items; item != nullptr; item = item->next)
        if (item->action == action)
            return item;
    return nullptr;
}

// The acos of a ratio that may fall outside [-1, 1] when the centre lies
// off the screen or the hub is wider than the margin leaves room for.
double clampedAcos(double ratio)
{
    return std::acos(std::clamp(ratio, -1.0, 1.0));
}

void disabledColours(UiButton* button, std::int32_t enabled)
{
    UiButtonConfig config{};
    config.mask = UiButtonConfig_colours;
    config.useDefaultColours = enabled != 0 ? 1 : 0;
    config.tooltipBackground = 0;
    config.tooltipBorder = 0xC0C0C0;
    config.tooltipColour = 0x808080;
    UiButton_configure(button, &config);
}

// Centres the button on its point of the arc. The point is relative to the menu's element, so the
// buttons follow the menu without being placed again while it glides.
void placeItem(RadialMenu* menu, RadialMenuItem* item, std::int32_t index)
{
    if (item->button == nullptr)
        return;
    std::int32_t x = 0, y = 0;
    RadialMenu_itemPoint(menu->startAngle, menu->endAngle, index, menu->itemCount, item->radius, &x, &y);
    GfxRect bounds{};
    UiElement_bounds(item->button->control.element, &bounds);
    UiButtonConfig config{};
    config.mask = UiButtonConfig_position;
    config.x = x - (bounds.x1 - bounds.x0) / 2;
    config.y = y - (bounds.y1 - bounds.y0) / 2;
    UiButton_configure(item->button, &config);
}

void arcAtElement(RadialMenu* menu)
{
    std::int32_t ax = 0, ay = 0;
    UiElement_absolutePosition(menu->control.element, &ax, &ay);
    RadialMenu_computeArc(menu->control.application, menu, ax, ay, &menu->startAngle, &menu->endAngle);
}

// Each tick covers two fifths of the distance left, so the glide slows towards its end. From 100
// pixels away the distance runs 60, 36, 21.6, 13, 7.8, 4.7, and the seventh tick lands on the
// target. The target is read afresh on each call, so a home changed during the way back is still
// reached.
std::int32_t moveMenu(RadialMenu* menu, std::uint32_t ticks)
{
    const bool out = menu->state == RadialMenu_movingOut;
    const std::int32_t targetX = (out ? menu->openX : menu->homeX) * 0x10000;
    const std::int32_t targetY = (out ? menu->openY : menu->homeY) * 0x10000;
    for (std::uint32_t t = 0; t < ticks; ++t) {
        const std::int32_t dx = targetX - menu->posX, dy = targetY - menu->posY;
        // Within 6 pixels on both axes (16.16 values) the position snaps to the target; the
        // shrinking steps would otherwise creep towards it. Ticks left over in this call are
        // dropped.
        if (std::abs(dx) < 0x60001 && std::abs(dy) < 0x60001) {
            menu->posX = targetX;
            menu->posY = targetY;
            menu->state = out ? RadialMenu_growing : RadialMenu_closed;
            break;
        }
        // Doubling a 16.16 distance can exceed 32 bits, hence the 64-bit product.
        menu->posX += static_cast<std::int32_t>((2 * static_cast<std::int64_t>(dx)) / 5);
        menu->posY += static_cast<std::int32_t>((2 * static_cast<std::int64_t>(dy)) / 5);
    }
    UiControl_move(&menu->control, menu->posX >> 16, menu->posY >> 16);
    // The menu has just arrived at its open position, so the arc must be settled before
    // animateItems places the first button.
    if (menu->state == RadialMenu_growing)
        arcAtElement(menu);
    return 1;
}

// A shown button takes its look from the item's enabled value, so a change made while it was
// hidden appears here.
void setButtonShown(RadialMenuItem* item, bool shown)
{
    if (item->button == nullptr)
        return;
    const std::int32_t state =
        !shown ? UiControlState_hidden : (item->enabled != 0 ? UiControlState_normal : UiControlState_disabled);
    (void)UiControl_setState(&item->button->control, state, state);
}

// Each tick first moves all radii, then decides which items may start, then tests for the end. The
// loop stops as soon as the state leaves growing or shrinking, so leftover ticks cannot disturb
// the next phase.
std::int32_t animateItems(RadialMenu* menu, std::uint32_t ticks)
{
    const std::int32_t R = menu->radius;
    for (std::uint32_t t = 0; t < ticks && (menu->state == RadialMenu_growing || menu->state == RadialMenu_shrinking);
         ++t) {
        std::int32_t index = 0;
        for (RadialMenuItem* item = menu->items; item != nullptr; item = item->next, ++index) {
            const std::int32_t before = item->radius;
            // Halves the distance to the goal. With R = 240 a growing item goes 0, 120, 180, 210,
            // 225, 232, 236, 240, and a shrinking one 240, 120, 60, 30, 15, 8, 4, 0.
            std::int32_t r = item->growing != 0 ? before + (R - before) / 2 : before - before / 2;
            // Integer halving stalls one pixel short of either end, so the last few pixels are
            // jumped. The tests for the end below need exactly 0 or R.
            if (r < 4)
                r = 0;
            if (r > R - 4)
                r = R;
            item->radius = r;
            // The button is shown or hidden only when the radius leaves or reaches 0, not on every
            // tick.
            if (before != 0 && r == 0)
                setButtonShown(item, false);
            else if (before == 0 && r != 0)
                setButtonShown(item, true);
            placeItem(menu, item, index);
        }
        RadialMenuItem* last = nullptr;
        RadialMenuItem* previous = nullptr;
        // An item starts once the one before it has started and covered stagger pixels. The flags
        // are set in list order within one pass, so with a stagger of 0 the whole list starts
        // together.
        for (RadialMenuItem* item = menu->items; item != nullptr; previous = item, item = item->next) {
            if (menu->state == RadialMenu_growing) {
                if (previous == nullptr || (previous->growing != 0 && previous->radius >= menu->stagger))
                    item->growing = 1;
            } else if (previous == nullptr || (previous->growing == 0 && previous->radius <= R - menu->stagger)) {
                item->growing = 0;
            }
            last = item;
        }
        // The last item starts last, so it alone decides when the phase is over. A menu without
        // items passes through at once.
        if (menu->state == RadialMenu_growing && (last == nullptr || last->radius == R)) {
            menu->state = RadialMenu_open;
        } else if (menu->state == RadialMenu_shrinking && (last == nullptr || last->radius == 0)) {
            menu->state = RadialMenu_movingBack;
            // The owner hears of the closing when the buttons are gone, while the hub still has to
            // glide home.
            if (menu->onClose != nullptr)
                menu->onClose(menu->callbackArg);
        }
    }
    return 1;
}

// A tap on the hub counts as highlighting it, which also turns a menu that is folding up back to
// growing. No previous control is known here, so onOpen gets null.
void menuPen(UiControl* control, std::int32_t phase, std::int32_t, std::int32_t, std::int32_t inside, std::int32_t,
             std::int32_t notFirst)
{
    if (phase == PenPhase_up && inside != 0 && notFirst == 0)
        RadialMenu_onHighlight(control, 1, nullptr);
}

void menuKey(UiControl* control, std::uint32_t keyFlags)
{
    (void)RadialMenu_handleKey(asMenu(control), keyFlags);
}

// Each item is unlinked before its button is released, so the list never holds a freed record. It
// also serves to undo a half-built list in buildItems.
void freeItems(RadialMenu* menu)
{
    while (RadialMenuItem* item = menu->items) {
        menu->items = item->next;
        if (item->button != nullptr) {
            UiControl* c = &item->button->control;
            UiControl_release(&c);
        }
        Heap_free(item);
    }
    menu->itemCount = 0;
}

// The menu was built with placement new in a heap block, so the destructor is called by hand
// before the block is freed.
void menuDestroy(UiControl* control)
{
    RadialMenu* menu = asMenu(control);
    freeItems(menu);
    UiElement_release(&menu->hub);
    menu->~RadialMenu();
    Heap_free(menu);
}

// From the last item record to the first, so that the list keeps their order.
ErrorNumber buildItems(AppObject* app, RadialMenu* menu, const RadialMenuItemSpec* specs, std::int32_t count)
{
    if (specs == nullptr || count <= 0)
        return Err_none;
    // Collects the button controls in the order of specs for UiControl_makeGroup; the array itself
    // is freed before returning.
    UiControl** group = static_cast<UiControl**>(Heap_calloc(static_cast<std::size_t>(count), sizeof(UiControl*)));
    if (group == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Err_none;
    for (std::int32_t i = count - 1; i >= 0 && err == Err_none; --i) {
        auto* item = static_cast<RadialMenuItem*>(Heap_calloc(1, sizeof(RadialMenuItem)));
        if (item == nullptr) {
            err = Err_outOfMemory;
            break;
        }
        err = UiButton_createFromSlot(app, &item->button, menu->control.element, 0x7FFFFFFF, 0x7FFFFFFF,
                                      specs[i].slot, specs[i].tooltip);
        if (err != Err_none) {
            // This item is not in the list yet, so freeItems below would miss it.
            Heap_free(item);
            break;
        }
        item->enabled = specs[i].enabled;
        item->action = specs[i].action;
        item->actionArg = specs[i].actionArg;
        (void)UiControl_setState(&item->button->control, UiControlState_hidden, UiControlState_hidden);
        if (item->enabled == 0)
            disabledColours(item->button, 0);
        // Every button reports to the same callback, which finds its item again by comparing the
        // control.
        UiButton_setOnClick(item->button, RadialMenu_activateItem, menu);
        group[i] = &item->button->control;
        item->next = menu->items;
        menu->items = item;
        ++menu->itemCount;
    }
    // A single button needs no group. A failure here is reported as lack of memory, and all items
    // built so far are freed.
    if (err == Err_none && count >= 2 && UiControl_makeGroup(count, group) == 0)
        err = Err_outOfMemory;
    Heap_free(group);
    if (err != Err_none)
        freeItems(menu);
    return err;
}

}  // namespace

// ---- Geometry ----

void RadialMenu_arcAt(const RadialMenuArcInput* in, std::int32_t cx, std::int32_t cy, double* startAngle,
                      double* endAngle)
{
    *startAngle = *endAngle = 0;
    const std::int32_t W = in->screenWidth, H = in->screenHeight, m = in->margin, h = in->halfHub;
    const double R = in->radius > 0 ? in->radius : 1;
    // From D pixels on, a full circle of items keeps clear of an edge. With margin 8, radius 240
    // and halfHub 32, D is 280.
    const std::int32_t D = m + in->radius + h;
    const bool left = cx < D, right = cx > W - D, top = cy < D, bottom = cy > H - D;
    // Too close to two opposite edges, no single arc fits, so the zeros set above stay and mean
    // the full circle.
    if ((left && right) || (top && bottom))
        return;
    double xAngle = 0, yAngle = 0;
    // The angle at which an item's centre is still margin + halfHub from the edge. For cx = 160, a
    // margin of 8, halfHub 32 and radius 240 the ratio is 120 / 240, so the angle is 60 degrees.
    if (left)
        xAngle = clampedAcos((cx - m - h) / R);
    else if (right)
        xAngle = clampedAcos((W - m - h - cx) / R);
    if (top)
        yAngle = clampedAcos((cy - m - h) / R);
    else if (bottom)
        yAngle = clampedAcos((H - m - h - cy) / R);
    double s = 0, e = 0;
    // The arc runs clockwise from s to e. Near one edge both ends come from that edge; in a corner
    // the side edge replaces the end that would point at it. In the top left corner with both
    // angles 90 degrees, the arc runs from 90 (right) to 180 (down).
    if (top) {
        s = yAngle;
        e = k_twoPi - yAngle;
        if (left)
            e = k_threeHalfPi - xAngle;
        if (right)
            s = xAngle + k_halfPi;
    } else if (bottom) {
        s = yAngle + k_pi;
        e = k_pi - yAngle;
        if (left)
            s = xAngle + k_threeHalfPi;
        if (right)
            e = k_halfPi - xAngle;
    } else if (left) {
        // Here s is greater than e because the arc passes through straight up: an xAngle of 60
        // degrees gives 330 to 210. RadialMenu_itemPoint adds a full turn to the span for this.
        s = xAngle + k_threeHalfPi;
        e = k_threeHalfPi - xAngle;
    } else if (right) {
        s = xAngle + k_halfPi;
        e = k_halfPi - xAngle;
    }
    *startAngle = s;
    *endAngle = e;
}

void RadialMenu_computeArc(AppObject* app, RadialMenu* menu, std::int32_t cx, std::int32_t cy, double* startAngle,
                           double* endAngle)
{
    std::int32_t m = 8;
    App_scaleToScreenMean(app, &m);
    GfxRect hub{};
    // Without a hub the half width stays 0, so only the margin holds the items off the edges.
    if (menu->hub != nullptr)
        UiElement_bounds(menu->hub, &hub);
    const RadialMenuArcInput in{app->screenWidth, app->screenHeight, menu->radius, (hub.x1 - hub.x0) / 2, m};
    RadialMenu_arcAt(&in, cx, cy, startAngle, endAngle);
}

void RadialMenu_itemPoint(double startAngle, double endAngle, std::int32_t index, std::int32_t count,
                          std::int32_t radius, std::int32_t* x, std::int32_t* y)
{
    double step = 0;
    // A single item sits at startAngle, which also keeps count - 1 from being a zero divisor.
    if (count > 1) {
        double span;
        if (std::fabs(startAngle - endAngle) < k_epsilon)
            span = k_twoPi;
        else
            span = endAngle - startAngle + (startAngle - endAngle >= k_epsilon ? k_twoPi : 0);
        // On the full circle the span is divided by count, since its end is its start again: four
        // items stand at 0, 90, 180 and 270 degrees. On an open arc both ends are used, so four
        // items over 180 degrees are 60 apart.
        if (startAngle < k_epsilon && endAngle < k_epsilon)
            step = index * span / count;
        else
            step = index * span / (count - 1);
    }
    // Angles count clockwise from straight up, so x comes from the sine and y from the negated
    // cosine, as y grows downwards on the screen.
    const double a = startAngle + step;
    *x = static_cast<std::int32_t>(radius * std::sin(a));
    *y = -static_cast<std::int32_t>(radius * std::cos(a));
}

// ---- The control ----

RadialMenu* RadialMenu_create(AppObject* app, UiElement* parent, std::int32_t x, std::int32_t y, std::int32_t openX,
                              std::int32_t openY, UiElement* hub, const RadialMenuItemSpec* specs,
                              std::int32_t count)
{
    void* block = app != nullptr ? Heap_calloc(1, sizeof(RadialMenu)) : nullptr;
    if (block == nullptr) {
        // The hub is taken over on entry, so every failing path has to release it.
        UiElement_release(&hub);
        return nullptr;
    }
    auto* menu = new (block) RadialMenu();
    if (UiControl_init(app, &menu->control, menuDestroy, parent, nullptr, x, y) != Err_none) {
        Heap_free(menu);
        UiElement_release(&hub);
        return nullptr;
    }
    UiControl* c = &menu->control;
    c->highlight = RadialMenu_onHighlight;
    c->pen = menuPen;
    c->key = menuKey;
    UiElement_setTick(c->element, RadialMenu_tick, menu);
    menu->openX = openX;
    menu->openY = openY;
    // menu->hub is set only after this step. The hub is therefore released here, and the menu's
    // own clean-up does not release it a second time.
    if (buildItems(app, menu, specs, count) != Err_none) {
        UiElement_release(&hub);
        UiControl_release(&c);
        return nullptr;
    }
    if (hub != nullptr)
        UiElement_appendTo(hub, c->element);
    menu->hub = hub;
    menu->radius = 240;
    App_scaleToScreenMean(app, &menu->radius);
    menu->stagger = 0;
    App_scaleToScreenMean(app, &menu->stagger);
    // Needs the hub and the scaled radius set above. The result is provisional, as moveMenu
    // computes the arc again at the open position.
    RadialMenu_computeArc(app, menu, x, y, &menu->startAngle, &menu->endAngle);
    menu->state = RadialMenu_closed;
    menu->homeX = x;
    menu->homeY = y;
    menu->posX = x * 0x10000;
    menu->posY = y * 0x10000;
    menu->keyIndex = 0;
    return menu;
}

void RadialMenu_setCallbacks(RadialMenu* menu, RadialMenuOpenFn onOpen, RadialMenuCloseFn onClose, void* arg)
{
    if (menu == nullptr)
        return;
    menu->onOpen = onOpen;
    menu->onClose = onClose;
    menu->callbackArg = arg;
}

// Still 1 while the hub glides home, although onClose has already been called by then.
std::int32_t RadialMenu_isActive(const RadialMenu* menu)
{
    return menu != nullptr && menu->state != RadialMenu_closed ? 1 : 0;
}

void RadialMenu_openAt(AppObject* app, RadialMenu* menu, std::int32_t x, std::int32_t y)
{
    if (menu == nullptr)
        return;
    // The home is stored in any state; a menu that is moving back heads for the new one from its
    // next tick.
    menu->homeX = x;
    menu->homeY = y;
    if (menu->state != RadialMenu_closed)
        return;
    menu->posX = x * 0x10000;
    menu->posY = y * 0x10000;
    UiControl_move(&menu->control, x, y);
    std::int32_t ax = 0, ay = 0;
    UiElement_absolutePosition(menu->control.element, &ax, &ay);
    RadialMenu_computeArc(app, menu, ax, ay, &menu->startAngle, &menu->endAngle);
}

ErrorNumber RadialMenu_setFocus(RadialMenu* menu, std::int32_t on, std::int32_t viaKey)
{
    if (menu == nullptr)
        return Err_appNull;
    if (on != 0) {
        // Stored before the highlight changes, since it is what makes RadialMenu_tick focus an
        // item once the menu is open.
        menu->keyOpened = viaKey;
        return PenInput_setHighlight(menu->control.application, &menu->control);
    }
    // Folds the menu directly and leaves the pen's highlight as it is.
    RadialMenu_onHighlight(&menu->control, 0, nullptr);
    return Err_none;
}

ErrorNumber RadialMenu_setFocusSimple(RadialMenu* menu, std::int32_t on)
{
    return RadialMenu_setFocus(menu, on, 0);
}

std::int32_t RadialMenu_itemCount(const RadialMenu* menu)
{
    return menu != nullptr ? menu->itemCount : 0;
}

void RadialMenu_focusItem(RadialMenu* menu, std::int32_t index, std::int32_t on)
{
    if (menu == nullptr)
        return;
    RadialMenuItem* item = itemAt(menu, std::max(index, 0));
    if (item != nullptr && item->button != nullptr)
        (void)UiControl_setFocus(&item->button->control, on);
}

std::int32_t RadialMenu_isItemFocused(const RadialMenu* menu, std::int32_t index)
{
    RadialMenuItem* item = menu != nullptr ? itemAt(menu, std::max(index, 0)) : nullptr;
    return item != nullptr && item->button != nullptr ? UiControl_isFocused(&item->button->control) : 0;
}

void RadialMenu_activateIndex(RadialMenu* menu, std::int32_t index)
{
    RadialMenuItem* item = menu != nullptr ? itemAt(menu, std::max(index, 0)) : nullptr;
    if (item != nullptr && item->button != nullptr)
        RadialMenu_activateItem(&item->button->control, menu, 1);
}

// Acts on the release, not the press. A disabled item or one without an action leaves the menu
// open. The menu must outlive the action, because its state is written afterwards.
void RadialMenu_activateItem(UiControl* button, void* arg, std::int32_t released)
{
    auto* menu = static_cast<RadialMenu*>(arg);
    if (released == 0 || menu == nullptr)
        return;
    for (RadialMenuItem* item = menu->items; item != nullptr; item = item->next) {
        if (item->button == nullptr || &item->button->control != button)
            continue;
        if (item->enabled != 0 && item->action != nullptr) {
            item->action(item->actionArg);
            menu->state = RadialMenu_shrinking;
        }
        return;
    }
}

void RadialMenu_setItemEnabled(AppObject*, RadialMenu* menu, RadialMenuActionFn action, std::int32_t enabled)
{
    RadialMenuItem* item = menu != nullptr ? itemWithAction(menu, action) : nullptr;
    if (item == nullptr)
        return;
    item->enabled = enabled;
    // Relies on the order of the state values: growing, open and shrinking are the states with
    // buttons on view. In the others setButtonShown applies the value later.
    if (menu->state >= RadialMenu_growing && menu->state <= RadialMenu_shrinking && item->button != nullptr) {
        const std::int32_t state = enabled != 0 ? UiControlState_normal : UiControlState_disabled;
        (void)UiControl_setState(&item->button->control, state, state);
    }
    disabledColours(item->button, enabled);
}

std::int32_t RadialMenu_isItemEnabled(AppObject*, const RadialMenu* menu, RadialMenuActionFn action)
{
    RadialMenuItem* item = menu != nullptr ? itemWithAction(menu, action) : nullptr;
    return item != nullptr ? item->enabled : 0;
}

std::int32_t RadialMenu_updateItem(AppObject* app, RadialMenu* menu, RadialMenuActionFn action,
                                   const RadialMenuItemUpdate* values, std::uint32_t mask)
{
    RadialMenuItem* item = menu != nullptr && values != nullptr ? itemWithAction(menu, action) : nullptr;
    if (item == nullptr || item->button == nullptr)
        return 0;
    if ((mask & RadialMenuUpdate_slot) != 0 && UiButton_setSlot(item->button, values->slot) != Err_none)
        return 0;
    if ((mask & RadialMenuUpdate_tooltip) != 0) {
        // The button gets a copy, so the caller's text need not outlive the call.
        char16_t* text = values->tooltip != nullptr ? UStr_dup(values->tooltip) : nullptr;
        if (values->tooltip != nullptr && text == nullptr)
            return 0;
        UiButtonConfig config{};
        config.mask = UiButtonConfig_tooltip;
        config.tooltipText = text;
        UiButton_configure(item->button, &config);
    }
    if ((mask & RadialMenuUpdate_action) != 0) {
        item->action = values->action;
        item->actionArg = values->actionArg;
    }
    // Must follow the change of action: the item is looked up again by item->action, which is the
    // new function by now.
    if ((mask & RadialMenuUpdate_enabled) != 0 && values->enabled != item->enabled)
        RadialMenu_setItemEnabled(app, menu, item->action, values->enabled);
    return 1;
}

// On this path onOpen and onClose stay paired. Turning from shrinking to growing calls neither,
// since onClose has not run yet; turning round from movingBack calls onOpen again, since it has.
void RadialMenu_onHighlight(UiControl* control, std::int32_t on, UiControl* previous)
{
    RadialMenu* menu = asMenu(control);
    if (menu == nullptr)
        return;
    if (on != 0) {
        if (menu->state == RadialMenu_shrinking) {
            menu->state = RadialMenu_growing;
        } else if (menu->state == RadialMenu_closed || menu->state == RadialMenu_movingBack) {
            if (menu->onOpen != nullptr)
                menu->onOpen(menu->callbackArg, 1, previous);
            menu->state = RadialMenu_movingOut;
        }
        return;
    }
    // No button has grown yet, so the shrinking phase is skipped and onClose is called here
    // instead of in animateItems.
    if (menu->state == RadialMenu_movingOut) {
        menu->state = RadialMenu_movingBack;
        if (menu->onClose != nullptr)
            menu->onClose(menu->callbackArg);
    } else if (menu->state == RadialMenu_growing || menu->state == RadialMenu_open) {
        menu->state = RadialMenu_shrinking;
    }
}

std::int32_t RadialMenu_tick(void* arg, std::uint32_t ticks, std::uint32_t)
{
    auto* menu = static_cast<RadialMenu*>(arg);
    switch (menu->state) {
    case RadialMenu_movingOut:
    case RadialMenu_movingBack:
        return moveMenu(menu, ticks);
    case RadialMenu_growing:
    case RadialMenu_shrinking:
        return animateItems(menu, ticks);
    case RadialMenu_open:
        // Done once per opening by key; clearing keyOpened keeps later ticks from pulling the
        // focus back to this item.
        if (menu->keyOpened != 0) {
            RadialMenu_focusItem(menu, menu->keyIndex, 1);
            menu->keyOpened = 0;
        }
        return 0;
    default:
        return 0;
    }
}

std::int32_t RadialMenu_handleKey(RadialMenu* menu, std::uint32_t keyFlags)
{
    if (menu == nullptr)
        return 0;
    AppObject* app = menu->control.application;
    const std::int32_t last = menu->itemCount - 1;
    // Tested before the pressed flag, so this key is used whether or not that flag is set.
    if ((keyFlags & KeyFlag_command27) != 0) {
        RadialMenu_focusItem(menu, menu->keyIndex, 0);
        (void)PenInput_setHighlight(app, nullptr);
        Toolbar_showPanel(app, 0);
        App_wake(app);
        return 1;
    }
    if ((keyFlags & KeyFlag_pressed) == 0)
        return 0;
    if ((keyFlags & KeyFlag_action) != 0) {
        // The focus is taken off before the action runs. keyIndex is kept, so the next opening by
        // key starts at the same item.
        RadialMenu_focusItem(menu, menu->keyIndex, 0);
        RadialMenu_activateIndex(menu, menu->keyIndex);
        (void)PenInput_setHighlight(app, nullptr);
        return 1;
    }
    const bool back = (keyFlags & (KeyFlag_down | KeyFlag_left)) != 0;
    const bool forward = (keyFlags & (KeyFlag_up | KeyFlag_right)) != 0;
    if (!back && !forward)
        return 0;
    // Without items the key is still used up, but the wrapping below would step to index -1.
    if (last < 0)
        return 1;
    // The first arrow key only shows where the focus stands; moving starts with the next one.
    if (RadialMenu_isItemFocused(menu, menu->keyIndex) == 0) {
        RadialMenu_focusItem(menu, menu->keyIndex, 1);
        return 1;
    }
    RadialMenu_focusItem(menu, menu->keyIndex, 0);
    std::int32_t index = menu->keyIndex;
    // Wraps at both ends: with five items, back from 0 gives 4 and forward from 4 gives 0. Back
    // wins when both directions are set.
    if (back)
        index = index == 0 ? last : index - 1;
    else
        index = index >= last ? 0 : index + 1;
    menu->keyIndex = static_cast<std::uint16_t>(index);
    RadialMenu_focusItem(menu, index, 1);
    return 1;
}
