// The toggle items' state machines: push buttons, check boxes, radio buttons
// and options turn pointer, key and focus events into visual states,
// notifications to their owners and document events; radio groups. Also the
// reports of what controls tell (notifications, document events, notices)
// and the parts a control owns and draws itself.
#include <cstdio>

#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/node_focus.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_widgets.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Null when the control carries no toggle data, so callers must test the result before reading
// state.
FormToggleData* toggleData(FormCtl* control)
{
    return static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle));
}

// The message lives on this stack frame and the result of the notification is dropped: a caller
// cannot learn here whether an owner took it.
void notify(FormCtl* control, std::uint32_t code, std::uintptr_t value)
{
    FormCtlMessage message{control, code, value};
    (void)FormCtl_notify(&message, nullptr);
}

// Changes the bit in place without telling anyone; a change that owners must hear of goes through
// setVisual instead.
void setFlag(FormToggleData* t, std::uint32_t flag, bool on)
{
    if (on)
        t->state |= flag;
    else
        t->state &= ~flag;
}

// The visual state s of t replaced, with notification.
void setVisual(FormCtl* control, FormToggleData* t, std::uint32_t s)
{
    // Bits 4 to 15 are carried over and the low four replaced: a state of 0x0014 with s = 2 is
    // passed on as 0x0012. The final 1 asks for the notification.
    FormToggle_setState(control, (t->state & 0xFFF0u) | s, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reports

void FormCtl_setObserver(EngineContext* ctx, FormReportFn fn, void* data)
{
    if (ctx == nullptr || ctx->formControls == nullptr)
        return;
    // One observer per engine context: a second call replaces the first, and a null fn ends the
    // reports, as FormCtl_report tests the pointer before calling.
    ctx->formControls->observer = fn;
    ctx->formControls->observerData = data;
}

// The control serves only to find the engine; the observer gets the report as the caller built it.
// The callers here build it on their stack, so an observer must copy what it wants to keep beyond
// the call.
void FormCtl_report(FormCtl* control, const FormReport* report)
{
    if (control == nullptr || control->owner == nullptr)
        return;
    EngineContext* ctx = Umo_Document_getEngine(control->owner);
    FormCtlModule* m = ctx != nullptr ? ctx->formControls : nullptr;
    if (m != nullptr && m->observer != nullptr)
        m->observer(m->observerData, report);
}

// Works in three steps: tell the observer, remember a clicked control, then queue the event for
// the control's node. The first two do not depend on the control being placed, so an unplaced
// control can still be reported although no node event follows.
ErrorNumber FormCtl_postDocumentEvent(FormCtl* control, std::uint32_t category, std::uint32_t code)
{
    if (control == nullptr)
        return Err_formNull;
    const FormReport report{FormReport_event, control, category, code, 0, 0};
    FormCtl_report(control, &report);
    // Category 2 with code 20 is what the toggles post on pointer release. The control is recorded
    // before the event is posted, so the record is already in place when the event gets handled.
    if (category == 2 && code == 20 && control->owner != nullptr) {
        EngineContext* ctx = Umo_Document_getEngine(control->owner);
        if (ctx != nullptr && ctx->formControls != nullptr)
            ctx->formControls->clicked = control;
    }
    // Without a placed element there is no node to address. That counts as success, so the event
    // slots calling this through ERR_TRY carry on.
    if ((control->flags & FormCtlFlag_placed) == 0 || control->element == nullptr || control->owner == nullptr)
        return Err_none;
    // Zeroed as a whole, because only the class and code words are filled in below.
    Umo_InputRecord input{};
    input.word[Umo_Input_class] = category;
    input.word[Umo_Input_code] = code;
    return Umo_postNodeEvent(control->owner, control->element, input);
}

// Reports to the observer first, so a notice is observed even when there is no queue to carry it
// or when code 4 turns into a blur request.
ErrorNumber FormCtl_postNotice(FormCtl* control, std::uint32_t code, std::intptr_t flags, std::intptr_t maxLength)
{
    if (control == nullptr)
        return Err_formNull;
    const FormReport report{FormReport_notice, control, 0, code, flags, maxLength};
    FormCtl_report(control, &report);
    EngineContext* ctx = Umo_Document_getEngine(control->owner);
    // An engine without a main queue drops the notice and answers success; this test also comes
    // before the blur request, which is then not made either.
    if (ctx == nullptr || ctx->mainQueue == nullptr)
        return Err_none;
    // A select list's Enter key (4) asks the application to take the focus
    // from the page while it offers the options in its own dialog: the
    // document's blur request, which carries the document.
    if (code == 4)
        return DocNav_requestBlur(control->owner);
    const Umo_ScriptNotice notice{code, nullptr, flags, 0, maxLength};
    return Umo_postScriptNotice(ctx->mainQueue, &notice);
}

// The event goes to the root control rather than to the control passed in, and a failure to post
// it is ignored.
void FormCtl_requestRepaint(FormCtl* control)
{
    (void)FormCtl_postNodeEvent(FormCtl_getRoot(control), 0, 1);
}

// ---------------------------------------------------------------------------
// Parts

ErrorNumber FormPart_create(FormCtl* owner, std::uint32_t classId, FormCtl** out)
{
    *out = nullptr;
    if (owner == nullptr)
        return Err_formNull;
    // Creation goes through a local, so *out stays null when ERR_TRY leaves early.
    FormCtl* part = nullptr;
    ERR_TRY(FormCtl_create(owner->owner, classId, &part));
    // Only the upward link is set. The part is not entered among the owner's children, so the
    // owner has to keep the pointer itself, draw the part through FormPart_draw and end it with
    // FormPart_destroy.
    part->parent = owner;
    // Font and size are copied once, at creation; a later change to the owner's font does not
    // reach the part through these lines.
    part->font = owner->font;
    part->fontSize = owner->fontSize;
    *out = part;
    return Err_none;
}

// Accepts null. The pointer comes by value, so an owner that lives on must clear its own field
// afterwards.
void FormPart_destroy(FormCtl* part)
{
    if (part == nullptr)
        return;
    // Not among its owner's children: nothing to unlink.
    part->parent = nullptr;
    (void)FormCtl_destroy(part);
}

ErrorNumber FormPart_draw(EngineContext* ctx, FormCtl* part, FormControlItem* item, const GfxTransform* transform,
                          const RenderTarget* target, const RenderSettings* settings)
{
    // Both flags are required: a part that is shown but not yet laid out has no rectangle to draw
    // into, and skipping it is not an error.
    const std::uint32_t needed = FormCtlFlag_shown | FormCtlFlag_laidOut;
    if (part == nullptr || (part->flags & needed) != needed)
        return Err_none;
    // A copy, so that the part's rectangle can replace the box while the caller's item keeps its
    // own for whatever is drawn next.
    FormControlItem sub = *item;
    sub.header.box = part->rect;
    // The first class record in list order with a draw slot draws the part and its result is
    // returned; records after it are not asked. A part without such a slot draws nothing and
    // succeeds.
    for (FormListNode* n = part->classData != nullptr ? part->classData->head : nullptr; n != nullptr; n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        if (r->draw != nullptr)
            return r->draw(ctx, part, r, &sub, transform, target, settings);
    }
    return Err_none;
}

namespace {

// The rectangle is half open: with x0 = 0 and x1 = 10, x = 9 is inside and x = 10 is not. Two
// parts sharing an edge therefore never both claim a point on it.
bool inside(const FormCtl* c, std::int32_t x, std::int32_t y)
{
    return (c->flags & FormCtlFlag_shown) != 0 && x >= c->rect.x0 && x < c->rect.x1 && y >= c->rect.y0 &&
           y < c->rect.y1;
}

// Null means that the part does not take the point: it is missing, hidden, without the input flag
// or elsewhere. Otherwise the search goes on inside it through FormPart_at, which answers at least
// the part itself.
FormCtl* partTakingInput(FormCtl* part, std::int32_t x, std::int32_t y)
{
    if (part == nullptr || (part->flags & FormCtlFlag_input) == 0 || !inside(part, x, y))
        return nullptr;
    return FormPart_at(part, x, y);
}

}  // namespace

// Finds the innermost part under the point, going down from a select or text field to its scroll
// bar and from there to the bar's buttons and thumb. The point is not tested against the control
// itself, which is the answer when no part takes it; only a null control gives null. The point
// must be in the same space as the parts' rectangles.
FormCtl* FormPart_at(FormCtl* control, std::int32_t x, std::int32_t y)
{
    if (control == nullptr)
        return nullptr;
    FormCtl* bar = nullptr;
    if (auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(control, FormClass_select)))
        bar = d->vScroll;
    else if (auto* f = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField)))
        bar = f->vScroll;
    else if (FormScrollBarData* s = ScrollBar_of(control)) {
        // The buttons are asked before the thumb, so a button wins where they overlap. A point
        // that misses all three belongs to the bar.
        for (FormCtl* b : {s->decButton, s->incButton, s->thumb})
            if (FormCtl* hit = partTakingInput(b, x, y))
                return hit;
        return control;
    }
    if (FormCtl* hit = partTakingInput(bar, x, y))
        return hit;
    return control;
}

// ---------------------------------------------------------------------------
// Toggle operations

std::uint32_t Toggle_getState(FormCtl* control)
{
    FormToggleData* t = toggleData(control);
    // A control without toggle data answers 0, the same as a toggle whose low 16 bits are clear.
    return t != nullptr ? (t->state & 0xFFFF) : 0;
}

void Toggle_setStateNotify(FormCtl* control, std::uint32_t state)
{
    FormToggle_setState(control, state, 1);
}

void Toggle_setHasLabel(FormCtl* control, int flag)
{
    if (FormToggleData* t = toggleData(control))
        setFlag(t, FormToggle_hasLabel, flag != 0);
}

// ---------------------------------------------------------------------------
// Event slots

ErrorNumber FormButton_event(FormCtlClass* record, FormCtlEvent* event, int* handled)
{
    // A press shows state 4 and a release returns to 1. Pointer up posts the document event, while
    // the owner's notification 4 comes with the separate click or select event.
    FormCtl* control = record->control;
    FormToggleData* t = toggleData(control);
    *handled = 0;
    // A child's events reach its parent first; a button handles its own.
    if (t == nullptr || event->target != control)
        return Err_none;
    // Read before the switch because its cases change the state: pointer up sets state 1 before it
    // tests whether the button was in 4. In state 8 the button leaves events unhandled.
    const std::uint32_t s = t->state & 15;
    if (s == 8)
        return Err_none;
    const bool pressed = (t->state & FormToggle_pressed) != 0;
    *handled = 1;
    switch (event->kind) {
    case FormEvent_select: notify(control, 4, 0); break;
    // Focus coming back during a press shows the button pressed again, since the blur that took it
    // away left the pressed flag set.
    case FormEvent_focus: setVisual(control, t, pressed ? 4 : 2); break;
    case FormEvent_blur: setVisual(control, t, 1); break;
    case FormEvent_pointerDown:
        Toggle_setPressed(control);
        setVisual(control, t, 4);
        break;
    // The event is posted only if the button was pressed and still showed 4. Down, blur, up posts
    // nothing: the blur has already moved the state to 1.
    case FormEvent_pointerUp:
        setVisual(control, t, 1);
        Toggle_clearPressed(control);
        if (pressed && s == 4)
            ERR_TRY(FormCtl_postDocumentEvent(control, 2, 20));
        break;
    case FormEvent_click: {
        auto* b = static_cast<FormButtonData*>(FormCtl_instanceOf(control, FormClass_pushButton));
        const bool imageKind = control->type == FormType_image || control->type == 4;
        // A value of 0 with notification 4 stands for a click without a point, unlike the string
        // sent further down.
        if (!imageKind && (b == nullptr || b->picture == nullptr)) {
            notify(control, 4, 0);
            break;
        }
        // A picture button (or an image input whose picture is missing)
        // tells where it was clicked: 96-dpi pixels from its top-left corner.
        char text[48];
        // Turns 16.16 inches into pixels: half an inch is 32768, times 96 is 3145728, shifted by
        // 16 gives 48. The 64-bit product keeps distances beyond about 341 inches from
        // overflowing. A point left of the edge comes out negative.
        const std::int64_t x = (static_cast<std::int64_t>(event->x) - control->rect.x0) * 96 >> 16;
        // Measured down from rect.y1, because y grows upward and the top edge has the larger
        // value.
        const std::int64_t y = (static_cast<std::int64_t>(control->rect.y1) - event->y) * 96 >> 16;
        std::snprintf(text, sizeof text, "%lld,%lld", static_cast<long long>(x), static_cast<long long>(y));
        char16_t* point = UStr_dupNarrow(text);
        if (point == nullptr)
            return Err_outOfMemory;
        // The string is freed as soon as the notification returns, so a receiver must copy it
        // rather than keep the pointer.
        notify(control, 4, reinterpret_cast<std::uintptr_t>(point));
        Heap_free(point);
        break;
    }
    default: *handled = 0; break;
    }
    return Err_none;
}

// The low bits hold what the box shows, the armed flag the value it has settled on, and the
// pressed flag a press under way. While pressed, leaving the box restores the settled look and
// coming back shows the prospective one; the release then settles what is shown. Starting at 2
// unarmed: down shows 4, out shows 2, over shows 4, and up sets armed.
ErrorNumber FormCheckBox_event(FormCtlClass* record, FormCtlEvent* event, int* handled)
{
    FormCtl* control = record->control;
    FormToggleData* t = toggleData(control);
    *handled = 0;
    if (t == nullptr)
        return Err_none;
    const std::uint32_t s = t->state & 15;
    // In any other state, 8 among them, the box leaves the event unhandled.
    if (s != 1 && s != 2 && s != 4)
        return Err_none;
    // Both flags are sampled once, so the branches below judge the situation before the event even
    // after they have cleared or set a flag.
    const bool P = (t->state & FormToggle_pressed) != 0;
    const bool Q = (t->state & FormToggle_armed) != 0;
    const std::uint32_t k = event->kind;
    *handled = 1;
    if (s == 1) {
        if (k == FormEvent_select) {
            setVisual(control, t, 4);
            Toggle_setArmed(control);
        } else if (k == FormEvent_focus) {
            setVisual(control, t, P && Q ? 4 : 2);
        } else if (k == FormEvent_pointerUp) {
            // A release in state 1 only ends the press; no document event is posted.
            Toggle_clearPressed(control);
        } else {
            *handled = 0;
        }
    } else if (s == 2) {
        if (k == FormEvent_focus || k == FormEvent_pointerOver) {
            // A press that began unarmed returns to the box, so it shows 4 again. In a press that
            // began armed, 2 is already the prospective look and stays.
            if (P && !Q)
                setVisual(control, t, 4);
        } else if (k == FormEvent_pointerDown) {
            setVisual(control, t, 4);
            Toggle_setPressed(control);
        } else if (k == FormEvent_pointerUp) {
            // Released while showing 2: the box settles as unarmed. The document event depends on
            // P, so a release without a press before it posts nothing.
            Toggle_clearArmed(control);
            Toggle_clearPressed(control);
            if (P)
                ERR_TRY(FormCtl_postDocumentEvent(control, 2, 20));
        } else if (k == FormEvent_click) {
            notify(control, 4, 0);
            ERR_TRY(FormCtl_postDocumentEvent(control, 3, 5));
        } else if (k == FormEvent_blur || k == FormEvent_pointerOut) {
            // Without a press the box falls back to 1. During one, only an armed box changes, back
            // to its settled 4; an unarmed one already shows its settled 2.
            if (!P)
                setVisual(control, t, 1);
            else if (Q)
                setVisual(control, t, 4);
        } else {
            *handled = 0;
        }
    } else {
        if (k == FormEvent_focus || k == FormEvent_pointerOver) {
            // The mirror of the case in state 2: an armed box whose press comes back over it shows
            // 2, which the release would settle.
            if (P && Q)
                setVisual(control, t, 2);
        } else if (k == FormEvent_pointerDown) {
            setVisual(control, t, 2);
            Toggle_setPressed(control);
        } else if (k == FormEvent_pointerUp) {
            // Released while showing 4, so 4 becomes the settled value, whatever the flag said
            // before.
            Toggle_setArmed(control);
            Toggle_clearPressed(control);
            if (P)
                ERR_TRY(FormCtl_postDocumentEvent(control, 2, 20));
        } else if (k == FormEvent_blur || k == FormEvent_pointerOut) {
            if (P && !Q)
                setVisual(control, t, 2);
        } else {
            *handled = 0;
        }
    }
    return Err_none;
}

// Select and click both check the radio and send notification 4, on which FormRadio_groupNotify
// unchecks the rest of the group; only the click also posts a document event. Nothing here
// unchecks a radio, so clicking a checked one leaves it checked.
ErrorNumber FormRadio_event(FormCtlClass* record, FormCtlEvent* event, int* handled)
{
    FormCtl* control = record->control;
    FormToggleData* t = toggleData(control);
    // A radio never reports an event handled.
    *handled = 0;
    if (t == nullptr || (t->state & 15) == 8)
        return Err_none;
    switch (event->kind) {
    case FormEvent_select:
        // The state must be set before the notification: uncheckGroup reads it again and leaves
        // the group alone if bit 4 is not there.
        setVisual(control, t, 4);
        Toggle_setArmed(control);
        notify(control, 4, 0);
        break;
    case FormEvent_pointerDown: Toggle_setPressed(control); break;
    case FormEvent_pointerUp:
        Toggle_clearPressed(control);
        ERR_TRY(FormCtl_postDocumentEvent(control, 2, 20));
        break;
    case FormEvent_click:
        setVisual(control, t, 4);
        Toggle_setArmed(control);
        notify(control, 4, 0);
        ERR_TRY(FormCtl_postDocumentEvent(control, 3, 5));
        break;
    default: break;
    }
    return Err_none;
}

ErrorNumber FormOption_event(FormCtlClass* record, FormCtlEvent* event, int* handled)
{
    FormCtl* control = record->control;
    FormToggleData* t = toggleData(control);
    *handled = 0;
    if (t == nullptr)
        return Err_none;
    // Tested before the state, so an option in state 8 passes such a key on too. The receiver gets
    // a pointer to the event itself, and handled stays 0.
    if (event->kind == FormEvent_keyDown && (event->y & 0xFFFF) == 0) {
        notify(control, 3, reinterpret_cast<std::uintptr_t>(event));
        return Err_none;
    }
    const std::uint32_t s = t->state & 15;
    if (s == 8 || (event->kind != FormEvent_select && event->kind != FormEvent_pointerDown))
        return Err_none;
    // A plain flip: 4 goes to 1, any other state to 4. Other options are not touched here.
    const std::uint32_t next = s == 4 ? 1 : 4;
    setVisual(control, t, next);
    *handled = 1;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Radio groups

namespace {

// The search starts at the parent, so the element itself does not count, and the nearest form
// wins. The type is tested first because only a group node may be read as one for its tag.
Umo_Node* formAbove(Umo_Node* element)
{
    for (Umo_Node* n = element != nullptr ? element->parent : nullptr; n != nullptr; n = n->parent)
        if (Umo_Node_getType(n) == Umo_Node_group && reinterpret_cast<Umo_GroupNode*>(n)->tag == HtmlTag_Form)
            return n;
    return nullptr;
}

// A radio without a name matches nothing, not even another nameless one, and so never loses its
// check to a group.
bool sameName(const FormCtl* a, const FormCtl* b)
{
    if (a->name == nullptr || b->name == nullptr)
        return false;
    return UStr_compare(a->name, b->name) == 0;
}

// The form a radio belongs to: the form that registered it from outside
// its element, else the form element around it.
Umo_Node* ownerForm(const FormCtl* c)
{
    return c->form != nullptr ? c->form : formAbove(c->element);
}

// Unchecks every checked radio of chosen's group (same name, same form) in
// the tree under top; iterative, so a deep tree cannot exhaust the stack.
void uncheckOthers(Umo_Node* top, FormCtl* chosen, Umo_Node* form)
{
    Umo_Node* node = top;
    while (node != nullptr) {
        bool descend = false;
        if (Umo_Node_getType(node) == Umo_Node_group) {
            // Controls being destroyed are passed over. A form control's own subtree is not
            // entered either, as only the else branch descends.
            if (Umo_Node_isFormControl(node) && (node->flags & Umo_NodeFlag_destroying) == 0) {
                auto* c = static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object);
                if (c != nullptr && c != chosen && c->type == FormType_radio && sameName(c, chosen) &&
                    ownerForm(c) == form) {
                    // Test and change happen under one hold of the control's root lock, so no
                    // other holder of it can alter the state in between.
                    PalLockGuard hold(&FormCtl_getRoot(c)->lock);
                    if ((Toggle_getState(c) & 4) != 0) {
                        Toggle_clearArmed(c);
                        // The low four bits become 1 and the last argument 0 suppresses the
                        // notification: only the chosen radio's owner hears of the switch.
                        FormToggle_setState(c, (Toggle_getState(c) & 0xFFF0u) | 1, 0);
                    }
                }
            } else {
                descend = reinterpret_cast<Umo_GroupNode*>(node)->firstChild != nullptr;
            }
        }
        if (descend) {
            node = reinterpret_cast<Umo_GroupNode*>(node)->firstChild;
            continue;
        }
        // Climbs from a last child until some ancestor has a next sibling. It stops at top, whose
        // own siblings are outside the walk, and the next line then ends the loop.
        while (node != nullptr && node != top && node->next == nullptr)
            node = node->parent;
        node = node != nullptr && node != top ? node->next : nullptr;
    }
}

}  // namespace

namespace {

// Unchecks the other radios of radio's group, under the tree's write lock:
// the walk reads the tree and changes other controls' states, which readers
// (drawing, submitting) must not see half done.
ErrorNumber uncheckGroup(void* data)
{
    auto* radio = static_cast<FormCtl*>(data);
    Umo_Document* document = FormCtl_getOwner(radio);
    Umo_WriteLockGuard treeLock;
    treeLock.lockWait(document);
    // A later click on another radio of the group may have won meanwhile.
    bool checked = false;
    {
        // Taken after the tree lock and released before the walk, which takes the root lock of
        // each radio it examines.
        PalLockGuard hold(&FormCtl_getRoot(radio)->lock);
        checked = (Toggle_getState(radio) & 4) != 0;
    }
    // The element is tested again because a deferred run comes later than the notification that
    // asked for it.
    if (radio->element != nullptr && checked) {
        // May be null. Radios outside any form then compare null with null, so those sharing a
        // name make up one group across the tree.
        Umo_Node* form = ownerForm(radio);
        // A form's radios may stand outside its element: the whole tree is walked.
        Umo_Node* scope = radio->element;
        while (scope->parent != nullptr)
            scope = scope->parent;
        uncheckOthers(scope, radio, form);
    }
    return Err_none;
}

}  // namespace

// Ignores everything but notification 4 from a radio that has both an element and a name; without
// them it has no group.
ErrorNumber FormRadio_groupNotify(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 0;
    FormCtl* radio = message->control;
    if (message->code != 4 || radio == nullptr || radio->element == nullptr || radio->name == nullptr)
        return Err_none;
    // Played input holds the radio's lock: the walk waits until it is
    // released, as the tree's lock must be taken first.
    int deferred = 0;
    // A nonzero deferred means that uncheckGroup has been left for later, and its result does not
    // come back here. Otherwise it runs at once and its error is returned.
    ERR_TRY(FormInput_defer(uncheckGroup, radio, &deferred));
    return deferred != 0 ? Err_none : uncheckGroup(radio);
}

// ---------------------------------------------------------------------------
// Named toggle operations (a control without toggle data answers 0)

void Toggle_setState(FormCtl* control, std::uint32_t state, int notifyOwner)
{
    FormToggle_setState(control, state, notifyOwner);
}

namespace {

std::uint32_t toggleFlag(FormCtl* control, std::uint32_t flag)
{
    FormToggleData* t = toggleData(control);
    return t != nullptr && (t->state & flag) != 0 ? 1u : 0u;
}

// Without toggle data the call does nothing, so the named operations below can be used on any
// control.
void changeFlag(FormCtl* control, std::uint32_t flag, bool on)
{
    if (FormToggleData* t = toggleData(control))
        setFlag(t, flag, on);
}

}  // namespace

int Toggle_hasLabel(FormCtl* control) { return static_cast<int>(toggleFlag(control, FormToggle_hasLabel)); }
// Asks the push button's data rather than a state flag, so other toggles answer 0.
int Toggle_hasPicture(FormCtl* control)
{
    auto* b = static_cast<FormButtonData*>(FormCtl_instanceOf(control, FormClass_pushButton));
    return b != nullptr && b->picture != nullptr ? 1 : 0;
}
// Sets the flag alone: neither the look nor the owner is touched, which is why the event slots
// pair these calls with setVisual where the look must change.
void Toggle_setPressed(FormCtl* control) { changeFlag(control, FormToggle_pressed, true); }
void Toggle_clearPressed(FormCtl* control) { changeFlag(control, FormToggle_pressed, false); }
int Toggle_isPressed(FormCtl* control) { return static_cast<int>(toggleFlag(control, FormToggle_pressed)); }
void Toggle_setArmed(FormCtl* control) { changeFlag(control, FormToggle_armed, true); }
void Toggle_clearArmed(FormCtl* control) { changeFlag(control, FormToggle_armed, false); }
int Toggle_isArmed(FormCtl* control) { return static_cast<int>(toggleFlag(control, FormToggle_armed)); }
void Toggle_setUseShapes(FormCtl* control, int flag) { changeFlag(control, FormToggle_useShapes, flag != 0); }
// The address is given up by the caller: for anything but a push button it is destroyed at once,
// and the call still succeeds.
ErrorNumber Toggle_setPicture(FormCtl* control, Url* address, std::uint32_t value)
{
    if (FormCtl_instanceOf(control, FormClass_pushButton) == nullptr) {
        Url_destroy(address);
        return Err_none;
    }
    ERR_TRY(FormCtl_setImage(control, address, value));
    // Reached only once the image has been accepted; on failure the flag keeps its value.
    changeFlag(control, FormToggle_useShapes, false);
    return Err_none;
}
