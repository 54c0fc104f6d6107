// The control header, groups and pen dispatch.
#include "app/controls/ui_control.h"

#include <cstring>

#include "app/app.h"
#include "app/pen_input.h"
#include "app/ui/ui_scene.h"
#include "platform/heap.h"

namespace {

// The element's destroy hook: the control leaves its group and its kind
// destroys it.
void controlDied(void* arg)
{
    auto* control = static_cast<UiControl*>(arg);
    // The destructor may free the control, as buttonDestroy does, so the group must drop its
    // pointer first. The element pointer is cleared so that the kind's cleanup does not use a
    // dying element.
    UiControl_leaveGroup(control);
    control->element = nullptr;
    if (control->destructor != nullptr)
        control->destructor(control);
}

}  // namespace

ErrorNumber UiControl_init(AppObject* app, UiControl* control, UiControlDestructor destructor, UiElement* parent,
                           UiShape* shape, std::int32_t x, std::int32_t y)
{
    if (control == nullptr) {
        UiShape_free(shape);
        return Err_appNull;
    }
    // Everything in the header is cleared, so a kind must set its slots, width and height after
    // this call.
    std::memset(static_cast<void*>(control), 0, sizeof(UiControl));
    control->application = app;
    control->x = x;
    control->y = y;
    UiElement* element = UiElement_create(app != nullptr ? app->engine : nullptr, parent, x, y);
    if (element == nullptr) {
        UiShape_free(shape);
        return Err_outOfMemory;
    }
    if (shape != nullptr) {
        if (UiElement_addOwnedBlock(element, shape, 1) != Err_none) {
            UiElement_release(&element);
            return Err_outOfMemory;
        }
        element->shapeContains = UiShape_contains;
        UiElement_setShapeHit(element, 1);
        control->shape = shape;
    }
    // Until this hook is registered, releasing the element does not reach the control. On a
    // failure here or above, the destructor therefore does not run and the caller still has to
    // free the control's memory.
    if (UiElement_addDestroyHook(element, controlDied, control) != Err_none) {
        UiElement_release(&element);
        return Err_outOfMemory;
    }
    UiElement_setUserData(element, control);
    control->element = element;
    control->destructor = destructor;
    return Err_none;
}

// With an element, only that is released; the destructor runs through controlDied when the element
// dies, which may be later if something else still holds it. Without one there is no hook to wait
// for, so the destructor is called directly.
void UiControl_release(UiControl** control)
{
    if (control == nullptr || *control == nullptr)
        return;
    UiControl* c = *control;
    *control = nullptr;
    if (c->element == nullptr) {
        if (c->destructor != nullptr)
            c->destructor(c);
        return;
    }
    UiElement* element = c->element;
    UiElement_release(&element);
}

void UiControl_dropNodeRef(UiControl* control)
{
    if (control != nullptr && control->element != nullptr)
        UiNode_dropRef(UiElement_node(control->element));
}

void UiControl_attachTo(UiControl* control, UiElement* parent)
{
    if (control != nullptr && control->element != nullptr)
        UiElement_appendTo(control->element, parent);
}

void UiControl_bringToFront(UiControl* control)
{
    if (control != nullptr && control->element != nullptr) {
        UiNode_bringToFront(UiElement_node(control->element));
        UiElement_markDirty(control->element);
    }
}

void UiControl_move(UiControl* control, std::int32_t x, std::int32_t y)
{
    // A move slot that returns non-zero has dealt with the move itself; neither the stored
    // position nor the element changes here then.
    if (control == nullptr || (control->move != nullptr && control->move(control, x, y) != 0))
        return;
    control->x = x;
    control->y = y;
    if (control->element != nullptr)
        UiElement_setPosition(control->element, x, y);
}

void UiControl_bounds(UiControl* control, GfxRect* rect)
{
    *rect = {0, 0, 0, 0};
    if (control != nullptr && control->element != nullptr)
        UiElement_bounds(control->element, rect);
}

ErrorNumber UiControl_setState(UiControl* control, std::int32_t state, std::int32_t argument)
{
    if (control == nullptr || control->state == state)
        return Err_none;
    // Stored before the slot runs, so the slot already sees the new state and a nested call with
    // the same state returns at once.
    control->state = state;
    if (control->stateChange != nullptr)
        ERR_TRY(control->stateChange(control, state, argument));
    if (control->element != nullptr) {
        // Only the hidden state hides the element; a control in another state that takes no input
        // stays visible.
        UiNode_setVisible(UiElement_node(control->element), state == UiControlState_hidden ? 0 : 1);
        UiElement_markDirty(control->element);
    }
    return Err_none;
}

ErrorNumber UiControl_setStateSimple(AppObject*, UiControl* control, std::int32_t state)
{
    return UiControl_setState(control, state, state);
}

ErrorNumber UiControl_setFocus(UiControl* control, std::int32_t on)
{
    if (control == nullptr)
        return Err_appNull;
    if (on != 0)
        control->flags |= UiControlFlag_focused;
    else
        control->flags &= ~UiControlFlag_focused;
    return control->focus != nullptr ? control->focus(control, on) : Err_none;
}

std::int32_t UiControl_isFocused(const UiControl* control)
{
    // For a button this is not only key focus: focusedLook also sets the flag while the pen is on
    // it.
    return control != nullptr && (control->flags & UiControlFlag_focused) != 0 ? 1 : 0;
}

void UiControl_setHighlight(UiControl* control, std::int32_t on, UiControl* previous)
{
    if (control == nullptr)
        return;
    if (on != 0)
        control->flags |= UiControlFlag_highlighted;
    else
        control->flags &= ~UiControlFlag_highlighted;
    if (control->highlight != nullptr)
        control->highlight(control, on, previous);
}

void UiControl_sendKey(UiControl* control, std::uint32_t keyFlags)
{
    // Any state but normal drops the key; UiControl_sendChar and UiControl_dispatchPen follow the
    // same rule.
    if (control != nullptr && control->state == UiControlState_normal && control->key != nullptr)
        control->key(control, keyFlags);
}

void UiControl_sendChar(UiControl* control, const void* character)
{
    if (control != nullptr && control->state == UiControlState_normal && control->character != nullptr)
        control->character(control, character);
}

void UiControl_setPressed(UiControl* control, std::int32_t on)
{
    if (control == nullptr)
        return;
    if (on != 0)
        control->flags |= UiControlFlag_pressed;
    else
        control->flags &= ~UiControlFlag_pressed;
    // Bit 0 of the group repeats the mark for all members, so UiControl_isPressed answers 1 even
    // for a member that was not held itself. One member's release clears the bit for the whole
    // group.
    if (control->group != nullptr)
        control->group->flags = on != 0 ? (control->group->flags | 1u) : (control->group->flags & ~1u);
}

std::int32_t UiControl_isPressed(const UiControl* control)
{
    if (control == nullptr)
        return 0;
    return (control->flags & UiControlFlag_pressed) != 0 ||
                   (control->group != nullptr && (control->group->flags & 1u) != 0)
               ? 1
               : 0;
}

void UiControl_leaveGroup(UiControl* control)
{
    UiControlGroup* g = control != nullptr ? control->group : nullptr;
    if (g == nullptr)
        return;
    control->group = nullptr;
    std::int32_t n = 0;
    // Closes the gap in place and keeps the order: A, B, C without B becomes A, C with n = 2. When
    // the last member leaves, the group itself is freed below.
    for (std::int32_t i = 0; i < g->count; ++i)
        if (g->members[i] != control)
            g->members[n++] = g->members[i];
    g->count = n;
    if (n == 0) {
        Heap_free(g->members);
        Heap_free(g);
    }
}

std::int32_t UiControl_makeGroup(std::int32_t count, UiControl* const* controls)
{
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (controls[i] != nullptr)
            ++n;
    // Fewer than two controls need no group: this counts as success and leaves existing groups
    // alone. Only a failed allocation returns 0.
    if (n < 2)
        return 1;
    auto* g = static_cast<UiControlGroup*>(Heap_calloc(1, sizeof(UiControlGroup)));
    auto* members = static_cast<UiControl**>(Heap_calloc(static_cast<std::size_t>(n), sizeof(UiControl*)));
    if (g == nullptr || members == nullptr) {
        Heap_free(g);
        Heap_free(members);
        return 0;
    }
    g->members = members;
    // Null entries are skipped, so A, null, B fills exactly the two slots counted above. A control
    // has one group pointer, so it leaves its old group first.
    for (std::int32_t i = 0; i < count; ++i) {
        UiControl* c = controls[i];
        if (c == nullptr)
            continue;
        UiControl_leaveGroup(c);
        c->group = g;
        g->members[g->count++] = c;
    }
    return 1;
}

std::int32_t UiControl_join(UiControl* a, UiControl* b)
{
    if (a == nullptr || b == nullptr || a == b)
        return 1;
    if (a->group == nullptr && b->group == nullptr) {
        UiControl* both[] = {a, b};
        return UiControl_makeGroup(2, both);
    }
    // The one without a group joins the other's. When both have one, b moves alone into a's group
    // and its former companions stay behind.
    UiControl* joiner = a->group == nullptr ? a : b;
    UiControlGroup* g = joiner == a ? b->group : a->group;
    if (joiner->group == g)
        return 1;
    // The array grows before the joiner leaves its old group, so a failed allocation changes no
    // membership.
    auto* grown = static_cast<UiControl**>(
        Heap_realloc(g->members, sizeof(UiControl*) * (static_cast<std::size_t>(g->count) + 1)));
    if (grown == nullptr)
        return 0;
    g->members = grown;
    UiControl_leaveGroup(joiner);
    joiner->group = g;
    g->members[g->count++] = joiner;
    return 1;
}

// Turns the app's pen position into the control's own coordinates: pen 100, 50 with the element at
// 80, 30 gives 20, 20. Without an element the result is the unchanged pen position.
void UiControl_localPen(UiControl* control, std::int32_t* x, std::int32_t* y)
{
    std::int32_t ax = 0, ay = 0;
    if (control->element != nullptr)
        UiElement_absolutePosition(control->element, &ax, &ay);
    *x = control->application->penX - ax;
    *y = control->application->penY - ay;
}

void UiControl_dispatchPen(UiControl* control, std::int32_t phase, std::int32_t x, std::int32_t y,
                           std::int32_t doubleTap, std::int32_t notFirst)
{
    if (control == nullptr || control->state != UiControlState_normal)
        return;
    UiControl* alone[1] = {control};
    UiControl** receivers = alone;
    std::int32_t count = 1;
    UiControl** copy = nullptr;
    // The loop runs on a copy, because a handler may make a control leave the group, which shifts
    // or frees the members array. If the copy cannot be allocated, only the control itself gets
    // the phase.
    if (control->group != nullptr && control->group->count > 0) {
        count = control->group->count;
        copy = static_cast<UiControl**>(Heap_alloc(sizeof(UiControl*) * static_cast<std::size_t>(count)));
        if (copy == nullptr) {
            count = 1;
        } else {
            std::memcpy(copy, control->group->members, sizeof(UiControl*) * static_cast<std::size_t>(count));
            receivers = copy;
        }
    }
    // Only the receiver equal to the first hit gets inside 1. With no hit, or with a control
    // outside the group in front, each receiver gets 0, which is how a button learns that the pen
    // has left.
    UiControl* front = nullptr;
    std::int32_t hitCount = 0;
    AppObject* app = control->application;
    void** hits = UiScene_hitTest(app != nullptr ? app->uiRoot : nullptr, x, y, &hitCount);
    if (hitCount > 0)
        front = static_cast<UiControl*>(hits[0]);
    Heap_free(hits);
    // The receivers' nodes stay alive until every one has had the phase.
    UiNode** nodes = static_cast<UiNode**>(Heap_calloc(static_cast<std::size_t>(count), sizeof(UiNode*)));
    if (nodes == nullptr) {
        Heap_free(copy);
        return;
    }
    // The nodes are remembered because a control's element pointer can be cleared later; the last
    // loop must end exactly the holds begun here.
    for (std::int32_t i = 0; i < count; ++i)
        if (receivers[i]->element != nullptr) {
            nodes[i] = UiElement_node(receivers[i]->element);
            UiNode_beginBusy(nodes[i]);
        }
    for (std::int32_t i = 0; i < count; ++i) {
        UiControl* r = receivers[i];
        if (r->pen == nullptr || r->element == nullptr)
            continue;
        std::int32_t ax = 0, ay = 0;
        UiElement_absolutePosition(r->element, &ax, &ay);
        r->pen(r, phase, x - ax, y - ay, r == front ? 1 : 0, doubleTap, notFirst);
    }
    // Ending a hold may let a control be destroyed, so from here on only the node list is used and
    // no receiver.
    for (std::int32_t i = 0; i < count; ++i)
        if (nodes[i] != nullptr)
            UiNode_endBusy(nodes[i]);
    Heap_free(nodes);
    Heap_free(copy);
}
