// The behaviour of the form controls: the toggle items' state machines
// (push buttons, check boxes, radio buttons, options), the scroll bar, the
// select list with its options and the text field and area; the parts a
// control owns (a scroll bar and its buttons), and the delivery of pointer,
// key and focus input to a placed control with the reports of what the
// controls tell their owners and the document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "forms/form_controls.h"
#include "forms/form_visual.h"

// ---- Reports ----

// What a control told: a notification to its owner (code 0 checked, 1
// unchecked, 2 scroll position, 3 option key, 4 activated), a document event
// (category 2 codes 4 select and 20 click, category 3 code 5 change) or a
// notice to the application (code 0 focus, 1 blur, 4 select dialog; value
// the input flags 1 masked, 4 multi-line; extra the maximum length).
enum : std::uint32_t {
    FormReport_notify = 1,
    FormReport_event = 2,
    FormReport_notice = 3,
};
struct FormReport {
    std::uint32_t what;
    FormCtl* control;
    std::uint32_t category;  // document events
    std::uint32_t code;
    std::intptr_t value;
    std::intptr_t extra;
};
using FormReportFn = void (*)(void* data, const FormReport* report);
// One observer per engine (null to remove); tests and the nimbo tool watch
// the controls through it.
void FormCtl_setObserver(EngineContext* ctx, FormReportFn fn, void* data);
void FormCtl_report(FormCtl* control, const FormReport* report);

// Posts the document event category/code for the control's element (and
// reports it).
ErrorNumber FormCtl_postDocumentEvent(FormCtl* control, std::uint32_t category, std::uint32_t code);
// Posts a notice (event type 2) on the engine's main queue and reports it.
ErrorNumber FormCtl_postNotice(FormCtl* control, std::uint32_t code, std::intptr_t flags, std::intptr_t maxLength);
// A repaint request for the element of the control's topmost parent.
void FormCtl_requestRepaint(FormCtl* control);

// ---- Parts ----

// A control of classId that another control owns and draws itself (a scroll
// bar, its arrows and thumb): realised, placed and shown with owner as its
// parent, but outside the owner's children (it has no element). Destroyed
// with FormPart_destroy by the owner's destroy slot.
[[nodiscard]] ErrorNumber FormPart_create(FormCtl* owner, std::uint32_t classId, FormCtl** out);
void FormPart_destroy(FormCtl* part);
// Draws a laid-out, shown part over the owner's item, in its own rectangle.
ErrorNumber FormPart_draw(EngineContext* ctx, FormCtl* part, FormControlItem* item, const GfxTransform* transform,
                          const RenderTarget* target, const RenderSettings* settings);
// The deepest part taking input under (x, y) (the owner's space), else control.
FormCtl* FormPart_at(FormCtl* control, std::int32_t x, std::int32_t y);

// ---- Toggle items (class 11 and its subclasses) ----

enum : std::uint32_t {
    FormToggle_pressed = 0x10000,
    FormToggle_armed = 0x20000,
    FormToggle_useShapes = 0x40000,
    FormToggle_hasLabel = 0x80000,
};
std::uint32_t Toggle_getState(FormCtl* control);
// Sets the visual state (low 16 bits), telling the owner when notifyOwner is 1.
void Toggle_setState(FormCtl* control, std::uint32_t state, int notifyOwner);
int Toggle_hasLabel(FormCtl* control);
int Toggle_hasPicture(FormCtl* control);
void Toggle_setPressed(FormCtl* control);
void Toggle_clearPressed(FormCtl* control);
int Toggle_isPressed(FormCtl* control);
void Toggle_setArmed(FormCtl* control);
void Toggle_clearArmed(FormCtl* control);
int Toggle_isArmed(FormCtl* control);
void Toggle_setUseShapes(FormCtl* control, int flag);
void Toggle_setStateNotify(FormCtl* control, std::uint32_t state);
void Toggle_setHasLabel(FormCtl* control, int flag);
// Gives a push button the picture at address (taken over; the old one is
// freed) at value dots per inch, drawn in place of its shapes from its next
// realise; the shapes flag is cleared. A control that is not a push button
// frees address and keeps its shapes.
ErrorNumber Toggle_setPicture(FormCtl* control, Url* address, std::uint32_t value);
ErrorNumber PushButton_setArrow(FormCtl* control, std::uint32_t kind);
// The event slots of the push button (12), check box (14), radio (13) and
// option (21).
ErrorNumber FormButton_event(FormCtlClass* record, FormCtlEvent* event, int* handled);
ErrorNumber FormCheckBox_event(FormCtlClass* record, FormCtlEvent* event, int* handled);
ErrorNumber FormRadio_event(FormCtlClass* record, FormCtlEvent* event, int* handled);
ErrorNumber FormOption_event(FormCtlClass* record, FormCtlEvent* event, int* handled);
// The notify callback of a radio made from markup: when it is activated the
// radio of its group (same name, same form) that was checked is unchecked,
// under the tree's write lock (so the caller holds no read lock of it); from
// played input once the radio's lock is released (FormInput_defer).
ErrorNumber FormRadio_groupNotify(FormCtlMessage* message, std::uintptr_t* result);

// ---- Scroll bar (class 15) ----

struct FormScrollBarData {
    FormCtl* decButton;  // role 0
    FormCtl* incButton;  // role 1
    FormCtl* thumb;      // role 2
    std::uint32_t thumbShown;
    std::uint32_t dragging;
    Rect track;
    FormVisual* trackBox;
    std::int32_t position, maximum, minimum, pageStep, lineStep;
};
constexpr std::int32_t FormScrollBar_width = 0x238E;  // 0.139 in
FormScrollBarData* ScrollBar_of(FormCtl* bar);
ErrorNumber ScrollBar_getPosition(FormCtl* bar, std::int32_t* out);
ErrorNumber ScrollBar_setRange(FormCtl* bar, std::int32_t minimum, std::int32_t maximum);
ErrorNumber ScrollBar_setSteps(FormCtl* bar, std::int32_t lineStep, std::int32_t pageStep);
// Stores value clamped to the range and reports the change.
ErrorNumber ScrollBar_setPosition(FormCtl* bar, std::int32_t value);
// The same without telling the owner (an owner bringing its bar in step).
ErrorNumber ScrollBar_syncPosition(FormCtl* bar, std::int32_t value);
ErrorNumber ScrollBar_increase(FormCtl* bar, int byPage);
ErrorNumber ScrollBar_decrease(FormCtl* bar, int byPage);
void FormScrollBar_fill(FormCtlClass* record);

// ---- Select list (class 18) and options (class 21) ----

void FormSelect_fill(FormCtlClass* record);
void FormOption_fill(FormCtlClass* record);
// Keeps the select's option index in step with its children.
[[nodiscard]] ErrorNumber FormSelect_childAdded(FormCtl* select, FormCtl* child, std::uint32_t index);
void FormSelect_childRemoved(FormCtl* select, FormCtl* child);
// Option texts changed: measure again at the next layout.
void FormSelect_textsChanged(FormCtl* select);
ErrorNumber Select_optionAt(FormCtl* select, std::uint32_t index, FormCtl** out);
ErrorNumber Select_setCurrentRow(FormCtl* select, std::uint32_t index);
ErrorNumber Select_selectOption(FormCtl* select, std::uint32_t index, int keepOthers);
ErrorNumber FormCtl_selectIndex(FormCtl* select, std::uint32_t index);
// Every option back to its default selection; the window to the first
// default-selected option.
ErrorNumber Select_resetToDefaults(FormCtl* select);
std::uint32_t Select_getCurrentRow(FormCtl* select);
// The next selected option after `after` (from the first when null); with
// `after` given a single-choice list has none.
ErrorNumber Select_nextSelected(FormCtl* select, FormCtl* after, FormCtl** out);
ErrorNumber Select_getOptionCount(FormCtl* select, std::uint32_t* out);
ErrorNumber Select_isMultiple(FormCtl* select, int* out);
ErrorNumber Select_setMultiple(FormCtl* select, int flag);
ErrorNumber Select_isDropDown(FormCtl* select, int* out);
// n non-zero: n rows shown, no longer a drop-down.
ErrorNumber Select_setRows(FormCtl* select, std::uint32_t n);
// Option texts: a copy of at most length units; a copy out; the text itself
// (no copy, null without one); the text's visual.
[[nodiscard]] ErrorNumber Option_setText(FormCtl* option, const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber Option_getText(FormCtl* option, char16_t** out);
ErrorNumber Option_getTextPointer(FormCtl* option, const char16_t** out);
ErrorNumber Option_getTextVisual(FormCtl* option, FormVisual** out);
// Sets or clears the option's input flag (it takes the focus).
ErrorNumber Option_setFocusable(FormCtl* option, int flag);
std::uint32_t Select_getTopRow(FormCtl* select);

// ---- Text field and area (class 16) ----

void FormField_fill(FormCtlClass* record);
// Sets the field's text as a whole (taken over).
[[nodiscard]] ErrorNumber TextField_setText(FormCtl* control, char16_t* text);

// ---- Input ----

// Plays one input step on a placed top-level control, as the document's
// dispatch does: pointer kinds (7 down, 9 move, 10 up) at (x, y) in the
// control's space go to the part under the point, down captures the pointer
// and gives the control the focus (the control that had it gets a blur);
// move and up go to the captured part; a click the control posts on pointer
// up comes back to it as a click event. Key kinds (4 down, 5 press, 6 up)
// go to the control with the key code (a text, for key up with state 1).
// The step is handled on the event task of the control's document (the
// thread of its node events, Umo_Document_callOnEventTask), where the
// control's callbacks then run; the call waits until it is done, so the
// caller must hold no document or control lock. 1544 when the document is
// closing.
[[nodiscard]] ErrorNumber FormInput_pointer(FormCtl* control, std::uint32_t kind, std::int32_t x, std::int32_t y);
[[nodiscard]] ErrorNumber FormInput_key(FormCtl* control, std::uint32_t kind, std::uint32_t key,
                                        const char16_t* text);
// Moves the focus to control (null: none), sending blur and focus events,
// each on the event task of its control's document.
[[nodiscard]] ErrorNumber FormInput_focus(EngineContext* ctx, FormCtl* control);
// Forgets a control being destroyed (focus, pointer capture).
void FormInput_forget(FormCtl* control);

// Work that takes the document's tree lock must not run while a control's
// lock is held: drawing takes the tree's read lock and then the control's
// lock, so the other order can deadlock. While FormInput_pointer, _key or
// _focus delivers an event on this thread, FormInput_defer queues run(data)
// until that call has released the control's lock and answers *deferred 1;
// otherwise it answers 0 and the caller does the work at once. run owns data
// (it frees it); its error becomes the error of the FormInput call. 1 when
// the work cannot be queued (nothing queued, data still the caller's).
using FormDeferredFn = ErrorNumber (*)(void* data);
[[nodiscard]] ErrorNumber FormInput_defer(FormDeferredFn run, void* data, int* deferred);
