// Form controls: values and texts by HTML kind, the checked and default
// state of toggle items, whether a control is submitted with its form,
// sizes, the operations passed on to the text-field, push-button and
// select-list classes, node events and the delivery of events to the class
// event slots.
#include <cstring>

#include "engine/document/engine_events.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms/form_widgets.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// A new copy of length units, or of the whole text when length is -1.
ErrorNumber dupN(const char16_t* text, std::size_t length, char16_t** out)
{
    *out = nullptr;
    // A null source is not an error: the output stays null and the caller goes on with no text.
    // Past this point a null copy can only mean that memory ran out.
    if (text == nullptr)
        return Err_none;
    *out = UStr_dupN(text, length);
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

// Answers through the text-field class record, so a null control, or one without that record,
// gives null. The callers use this null as their test for an editable control.
FormVisual* editVisual(const FormCtl* control)
{
    auto* d = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField));
    return d != nullptr ? d->text : nullptr;
}

// The same route through the option class record. A non-null answer also proves that the control
// itself is not null, which the option functions below rely on.
FormVisual* optionVisual(const FormCtl* control)
{
    auto* d = static_cast<FormOptionData*>(FormCtl_instanceOf(control, FormClass_option));
    return d != nullptr ? d->text : nullptr;
}

}  // namespace

// Returns the untyped instance data of one class of the control. The caller must cast it to the
// struct that belongs to classId, as nothing here checks the pairing.
void* FormCtl_instanceOf(const FormCtl* control, std::uint32_t classId)
{
    if (control == nullptr)
        return nullptr;
    // The lookup's error is dropped on purpose: r starts as null, and a null record is the whole
    // answer for a class the control does not have.
    FormCtlClass* r = nullptr;
    (void)FormCtl_findClassData(control->classData, classId, &r);
    return r != nullptr ? r->instance : nullptr;
}

// The one place here where the toggle state and the look flags change together. The low four bits
// of the state choose the look, and bit 16 records the default. FormCtl_isSuccessful reads the
// look flag and not the state, so a state written elsewhere would leave the two out of step.
void FormToggle_setState(FormCtl* control, std::uint32_t state, int notify)
{
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle));
    if (t == nullptr)
        return;
    const std::uint32_t old = t->state & 0xFFFF;
    state &= 0xFFFF;
    // An unchanged state stops here, before any message or node event goes out, so setting the
    // same state twice has no further effect.
    if (old == state)
        return;
    // Only the low half is replaced. An old value of 0xABCD0001 with a new state of 4 becomes
    // 0xABCD0004.
    t->state = (t->state & 0xFFFF0000u) | state;
    // The look flags exclude each other, so all of them are cleared before one is set. A state
    // such as 8 matches no look below and leaves them all clear.
    control->flags &= ~FormCtlFlag_lookMask;
    FormCtlMessage message{control, 0, 0};
    // The mask drops the default bit: state 20 is 16 + 4 and takes the checked look, state 17 is
    // 16 + 1 and takes the plain one.
    switch (state & 15) {
    case 0:
    case 1:
        control->flags |= FormCtlFlag_lookPlain;
        // Message 1 goes out only when the item was checked before. A step from 2 to 1 changes the
        // look silently.
        if (notify != 0 && (old & 4) != 0) {
            message.code = 1;
            (void)FormCtl_notify(&message, nullptr);
        }
        break;
    case 2: control->flags |= FormCtlFlag_lookSecond; break;
    case 4:
        control->flags |= FormCtlFlag_lookChecked;
        if (notify != 0) {
            message.code = 0;
            (void)FormCtl_notify(&message, nullptr);
        }
        break;
    default: break;
    }
    (void)FormCtl_postNodeEvent(control, 0, 1);
}

// ---------------------------------------------------------------------------
// Values and texts

ErrorNumber FormCtl_getValue(FormCtl* control, char16_t** out)
{
    *out = nullptr;
    // A null control counts as having no value. The output pointer has already been written by
    // now, so it must not be null.
    if (control == nullptr)
        return Err_none;
    switch (control->type) {
    // These kinds answer from the live edit buffer, so the caller sees what the field holds now
    // and not the value last stored in currentValue. A control without an edit visual gives null
    // and no error.
    case 16: case 32: case 1024: case 1280: {
        FormText* t = FormText_of(editVisual(control));
        return t != nullptr ? dupN(t->text, t->length, out) : Err_none;
    }
    // These kinds have no edit buffer to ask, so the stored value is copied. Either way the caller
    // receives its own copy and must free it.
    case 1: case 3: case 4: case 48: case 64: case 80: case 128: case 144: case 160: case 768:
        return control->currentValue != nullptr ? dupN(control->currentValue, UStr_len(control->currentValue), out)
                                                : Err_none;
    default: return Err_none;
    }
}

// Sets two things: what the control shows and the stored currentValue. The shown part is done
// first, so when its copy fails, currentValue is left as it was.
ErrorNumber FormCtl_setValue(FormCtl* control, const char16_t* text, std::size_t length)
{
    if (control == nullptr)
        return Err_none;
    // Null is shown as an empty text. Its length is forced to 0 as well, so that whatever length
    // came with the null is not used to read past the empty literal.
    const char16_t* shown = text != nullptr ? text : u"";
    const std::size_t shownLength = text != nullptr ? length : 0;
    char16_t* copy = nullptr;
    switch (control->type) {
    case 16: case 32: case 1024:
        if (FormVisual* v = editVisual(control)) {
            // FormVisual_setText frees the copy whether it succeeds or fails, so nothing is left
            // to free here on an error.
            ERR_TRY(dupN(shown, shownLength, &copy));
            ERR_TRY(FormVisual_setText(v, copy));
        }
        break;
    // For these kinds the value is also the label on the control, so the label changes with it.
    case 48: case 64: case 80: case 96: case 128: case 144: case 160:
        ERR_TRY(dupN(shown, shownLength, &copy));
        (void)FormCtl_setLabel(control, copy);
        break;
    default: break;
    }
    // The first copy has been handed over, so the pointer is dropped before a second copy is made.
    // An empty or null text leaves it null, and the stored value is then null although the control
    // shows an empty text.
    copy = nullptr;
    if (text != nullptr && length > 0)
        ERR_TRY(dupN(text, length, &copy));
    (void)FormCtl_setCurrentValue(control, copy);
    return Err_none;
}

// Replaces the value attribute and then makes it the current value too. The text must not point
// into the control's own valueAttribute, because it is read again by FormCtl_setValue after that
// buffer has been freed.
ErrorNumber FormCtl_setValueAttribute(FormCtl* control, const char16_t* text, std::size_t length)
{
    if (control == nullptr)
        return Err_none;
    char16_t* copy = nullptr;
    // The copy is made before the old attribute is freed, so running out of memory leaves the
    // control unchanged.
    if (text != nullptr && length > 0)
        ERR_TRY(dupN(text, length, &copy));
    Heap_free(control->valueAttribute);
    control->valueAttribute = copy;
    return FormCtl_setValue(control, text, length);
}

// Extends only the value attribute. The current value and the shown text stay as they are until
// FormCtl_setValue is called. The length must be the exact count of units, since that many are
// read; -1 for the whole text does not work here.
ErrorNumber FormCtl_appendDefaultText(FormCtl* control, const char16_t* text, std::size_t length)
{
    if (control == nullptr || text == nullptr || length == 0)
        return Err_none;
    const std::size_t had = control->valueAttribute != nullptr ? UStr_len(control->valueAttribute) : 0;
    // The control never holds more than its edit buffer does.
    if (had >= FormText_maxLength)
        return Err_none;
    // The room left is found by subtraction, because had + length could wrap round for a huge
    // length. With a limit of 100 and 90 units held, at most 10 are added.
    if (length > FormText_maxLength - had)
        length = FormText_maxLength - had;
    // One unit more than the text for the closing zero, which the appended part need not bring
    // with it.
    auto* joined = static_cast<char16_t*>(Heap_alloc((had + length + 1) * sizeof(char16_t)));
    if (joined == nullptr)
        return Err_outOfMemory;
    if (had > 0)
        std::memcpy(joined, control->valueAttribute, had * sizeof(char16_t));
    std::memcpy(joined + had, text, length * sizeof(char16_t));
    joined[had + length] = 0;
    // Freed only after its contents are in the joined buffer; a failed allocation above therefore
    // keeps the old attribute.
    Heap_free(control->valueAttribute);
    control->valueAttribute = joined;
    return Err_none;
}

// Hands out the control's own buffer and not a copy. The caller must not free it, and it is valid
// only until the attribute is next set or extended.
const char16_t* FormCtl_getValueAttribute(const FormCtl* control)
{
    return control != nullptr ? control->valueAttribute : nullptr;
}

ErrorNumber FormCtl_setNameN(FormCtl* control, const char16_t* text, std::size_t length)
{
    char16_t* copy = nullptr;
    // A null text passes through as a null copy, so FormCtl_setName is still called, with null.
    ERR_TRY(dupN(text, length, &copy));
    return FormCtl_setName(control, copy);
}

ErrorNumber FormCtl_setLabelN(FormCtl* control, const char16_t* text, std::size_t length)
{
    char16_t* copy = nullptr;
    ERR_TRY(dupN(text, length, &copy));
    return FormCtl_setLabel(control, copy);
}

ErrorNumber FormCtl_appendLabelN(FormCtl* control, const char16_t* text, std::size_t length)
{
    char16_t* copy = nullptr;
    ERR_TRY(dupN(text, length, &copy));
    return FormCtl_appendLabel(control, copy);
}

// Does nothing, without an error, for a control that is not an option and for a null text. To
// clear an option, pass an empty text and not null.
ErrorNumber FormCtl_setOptionText(FormCtl* control, const char16_t* text, std::size_t length)
{
    FormVisual* v = optionVisual(control);
    if (v == nullptr || text == nullptr)
        return Err_none;
    char16_t* copy = nullptr;
    ERR_TRY(dupN(text, length, &copy));
    // The parent is told before the new text is in place, and only after the copy has succeeded,
    // so a failed copy causes no needless notice.
    FormSelect_textsChanged(control->parent);
    return FormVisual_setText(v, copy);
}

ErrorNumber FormCtl_appendOptionText(FormCtl* control, const char16_t* text, std::size_t length)
{
    FormVisual* v = optionVisual(control);
    FormText* t = FormText_of(v);
    if (t == nullptr || text == nullptr)
        return Err_none;
    // An empty option has nothing to append to, so the text is set as a whole.
    if (t->length == 0)
        return FormCtl_setOptionText(control, text, length);
    FormSelect_textsChanged(control->parent);
    // Appending at the end of the text keeps the buffer and its length in step.
    FormText_setSelectionStart(v, t->length);
    // Start and end both at the text's length select nothing, so the replacement removes nothing.
    // With 5 units held the selection runs from 5 to 5 and the new text goes in after the fifth.
    FormText_setSelectionEnd(v, t->length);
    // A length beyond 32 bits is clamped, since a plain cast would cut it: 0x100000003 would
    // become 3.
    return FormText_replaceSelectionN(v, text, static_cast<std::uint32_t>(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : length));
}

ErrorNumber FormCtl_getOptionText(FormCtl* control, char16_t** out)
{
    *out = nullptr;
    // Copies by the buffer's own length. The caller owns the result, which is null for a control
    // that is not an option.
    FormText* t = FormText_of(optionVisual(control));
    return t != nullptr ? dupN(t->text, t->length, out) : Err_none;
}

void FormCtl_dropLabelFor(FormCtl*, char16_t* text)
{
    // The text belongs to this call and is freed whatever the control is.
    Heap_free(text);
}

// ---------------------------------------------------------------------------
// State

ErrorNumber FormCtl_initChecked(FormCtl* control, int on)
{
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle));
    if (t == nullptr)
        return Err_none;
    // Clears the look bits and the default bit together, then sets 20 (16 default + 4 checked) or
    // 1. A state of 0x52 becomes 0x54 when on and 0x41 when off. Nobody is notified, as this is
    // the starting state.
    FormToggle_setState(control, (t->state & ~31u) | (on != 0 ? 20u : 1u), 0);
    return Err_none;
}

ErrorNumber FormCtl_setChecked(FormCtl* control, int on)
{
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle));
    if (t == nullptr)
        return Err_none;
    // Only the look bits are cleared, so the default bit outlives later changes: a state of 20
    // switched off becomes 17, and FormCtl_isDefaultChecked still answers 1.
    std::uint32_t s = t->state & ~15u;
    // Switching off keeps look 2 if the item has it, so 18 stays 18; other looks fall back to 1.
    if (on != 0)
        s |= 4;
    else
        s |= (t->state & 15) == 2 ? 2 : 1;
    FormToggle_setState(control, s, 0);
    return Err_none;
}

ErrorNumber FormCtl_isChecked(FormCtl* control, int* answer)
{
    // A control without a toggle record answers 0 and no error, which lets
    // FormCtl_getSelectedOption ask its children without testing their class.
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle));
    *answer = t != nullptr && (t->state & 4) != 0 ? 1 : 0;
    return Err_none;
}

ErrorNumber FormCtl_isDefaultChecked(FormCtl* control, int* answer)
{
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle));
    *answer = t != nullptr && (t->state & 16) != 0 ? 1 : 0;
    return Err_none;
}

// The enabled and input flags go on and off together. Unlike most setters here, a null control is
// reported as an error.
ErrorNumber FormCtl_setEnabled(FormCtl* control, int enabled)
{
    if (control == nullptr)
        return Err_formNull;
    if (enabled != 0)
        control->flags |= FormCtlFlag_enabled | FormCtlFlag_input;
    else
        control->flags &= ~(FormCtlFlag_enabled | FormCtlFlag_input);
    return Err_none;
}

ErrorNumber FormCtl_isSuccessful(FormCtl* control, int* answer)
{
    *answer = 0;
    // A disabled control is not submitted, whatever its kind or state.
    if (control == nullptr || (control->flags & FormCtlFlag_enabled) == 0)
        return Err_none;
    switch (control->type) {
    // These kinds are submitted even when their text is empty.
    case 16: case 32: case 128: case 1024: case 1280: *answer = 1; break;
    // A select counts only if some option is checked, so the search starts at index 0.
    case 256: {
        FormCtl* option = nullptr;
        (void)FormCtl_getSelectedOption(control, 0, &option);
        *answer = option != nullptr ? 1 : 0;
        break;
    }
    // Reads the look flag that FormToggle_setState keeps in step with the state, so a toggle left
    // in look 2 does not count as checked.
    case 1: case 3: case 4: case 48: case 64: case 80: case 144: case 160:
        *answer = (control->flags & FormCtlFlag_lookChecked) != 0 ? 1 : 0;
        break;
    default: break;
    }
    return Err_none;
}

// ---------------------------------------------------------------------------
// Geometry

ErrorNumber FormCtl_setWidth(FormCtl* control, std::int32_t width)
{
    Rect r;
    ERR_TRY(FormCtl_getRect(control, &r));
    // The left edge stays and the right edge moves: with x0 at 10 a width of 50 puts x1 at 60. An
    // unreadable rectangle returns its error before anything is set.
    r.x1 = r.x0 + width;
    FormCtl_setRect(control, &r);
    return Err_none;
}

ErrorNumber FormCtl_setHeight(FormCtl* control, std::int32_t height)
{
    Rect r;
    ERR_TRY(FormCtl_getRect(control, &r));
    r.y1 = r.y0 + height;
    FormCtl_setRect(control, &r);
    return Err_none;
}

// ---------------------------------------------------------------------------
// Pass-through operations

ErrorNumber FormCtl_setEditable(FormCtl* control, int editable)
{
    // This setter and the next ones ignore a control without a text-field record and still report
    // success, so callers need not test the kind first.
    if (auto* d = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField)))
        d->editable = editable != 0 ? 1 : 0;
    return Err_none;
}

ErrorNumber FormCtl_setMaxLength(FormCtl* control, std::uint32_t n)
{
    if (auto* d = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField)))
        d->maxLength = n;
    return Err_none;
}

ErrorNumber FormCtl_setColumns(FormCtl* control, std::uint32_t n)
{
    if (!FormCtl_isOfClass(control, FormClass_textField))
        return Err_none;
    return FormCtl_setCols(control, n);
}

ErrorNumber FormCtl_setCols(FormCtl* control, std::uint32_t n)
{
    // Only the low 16 bits are stored, so a caller must stay within 65535.
    if (auto* d = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField)))
        d->columns = static_cast<std::uint16_t>(n);
    return Err_none;
}

ErrorNumber FormCtl_setRows(FormCtl* control, std::uint32_t n)
{
    if (auto* d = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField)))
        d->rows = static_cast<std::uint16_t>(n);
    return Err_none;
}

// Takes over the text in every case: it is freed here when there is no edit visual, and by
// FormVisual_setText otherwise.
ErrorNumber FormCtl_setEditText(FormCtl* control, char16_t* text)
{
    FormVisual* v = editVisual(control);
    if (v == nullptr) {
        Heap_free(text);
        return Err_none;
    }
    return FormVisual_setText(v, text);
}

ErrorNumber FormCtl_setImage(FormCtl* control, Url* url, std::uint32_t resolution)
{
    auto* d = static_cast<FormButtonData*>(FormCtl_instanceOf(control, FormClass_pushButton));
    if (d == nullptr) {
        // The address is taken over even when the control is not a button, so the caller must not
        // use or free it after the call.
        Url_destroy(url);
        return Err_none;
    }
    // The button shows the picture in place of its shapes once realised.
    Url_destroy(d->picture);
    // The old picture is already destroyed here, so the new address must be a different object
    // from the one the button held.
    d->picture = url;
    d->resolution = resolution;
    return Err_none;
}

namespace {

std::uint32_t optionIndexLimit(FormCtl* select)
{
    // The child list may not exist yet; that counts as no options, and callers that check an index
    // against this limit need no null test of their own.
    return select->children != nullptr ? select->children->count : 0;
}

}  // namespace

ErrorNumber FormCtl_addOption(FormCtl* select, FormCtl* option)
{
    if (!FormCtl_isOfClass(select, FormClass_select))
        return Err_none;
    return FormCtl_addChild(select, option);
}

ErrorNumber FormCtl_appendOption(FormCtl* select, FormCtl* option)
{
    if (!FormCtl_isOfClass(select, FormClass_select))
        return Err_none;
    ERR_TRY(FormCtl_insertChild(select, option, 0xFFFFFFFFu));
    // The option is marked only once it is in the list, so a failed insert leaves its flags alone.
    option->flags |= FormCtlFlag_listOption;
    return FormCtl_postNodeEvent(select, 1, 1);
}

ErrorNumber FormCtl_removeOption(FormCtl* select, std::uint32_t index)
{
    // The limit is 0 when there is no list, so this test also keeps a null list away from
    // FormList_getAt below.
    if (!FormCtl_isOfClass(select, FormClass_select) || index >= optionIndexLimit(select))
        return Err_none;
    void* option = nullptr;
    ERR_TRY(FormList_getAt(select->children, index, &option));
    ERR_TRY(FormCtl_removeChild(select, static_cast<FormCtl*>(option)));
    return FormCtl_postNodeEvent(select, 1, 1);
}

ErrorNumber FormCtl_getOptionCount(FormCtl* select, std::uint32_t* count)
{
    *count = FormCtl_isOfClass(select, FormClass_select) ? optionIndexLimit(select) : 0;
    return Err_none;
}

// Finds the first checked option at or after start. The result is the select's own child and not a
// copy. No match gives null without an error.
ErrorNumber FormCtl_getSelectedOption(FormCtl* select, std::uint32_t start, FormCtl** option)
{
    *option = nullptr;
    auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(select, FormClass_select));
    if (d == nullptr)
        return Err_none;
    // A single select ignores start. With options 1 and 3 checked and start at 2, a multiple
    // select gives option 3 and a single one gives option 1.
    if (d->multiple == 0)
        start = 0;
    std::uint32_t i = 0;
    // The index advances for unchecked options too, so start is a position among all the children
    // and not among the checked ones.
    for (FormListNode* n = select->children != nullptr ? select->children->head : nullptr; n != nullptr;
         n = n->next, ++i) {
        auto* c = static_cast<FormCtl*>(n->value);
        int on = 0;
        (void)FormCtl_isChecked(c, &on);
        if (i >= start && on != 0) {
            *option = c;
            break;
        }
    }
    return Err_none;
}

ErrorNumber FormCtl_setMultiple(FormCtl* select, int multiple)
{
    // Only the mode changes; options that are already checked stay checked.
    if (auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(select, FormClass_select)))
        d->multiple = multiple != 0 ? 1 : 0;
    return Err_none;
}

int FormCtl_getMultiple(FormCtl* select)
{
    auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(select, FormClass_select));
    return d != nullptr ? static_cast<int>(d->multiple) : 0;
}

ErrorNumber FormCtl_setVisibleRows(FormCtl* select, std::uint32_t rows)
{
    auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(select, FormClass_select));
    // A count of 0 is ignored, so the select keeps its earlier rows and drop-down state. Any other
    // count, even 1, turns the drop-down off and goes back to the first row.
    if (d != nullptr && rows != 0) {
        d->visibleRows = rows;
        d->dropDown = 0;
        d->firstVisible = 0;
        // The bar may not exist. The large step is one row less than the view, so 5 rows move by 4
        // and one row stays in sight; the position goes to 0 to match firstVisible.
        if (d->vScroll != nullptr) {
            (void)ScrollBar_setSteps(d->vScroll, 1, static_cast<std::int32_t>(rows - 1));
            (void)ScrollBar_syncPosition(d->vScroll, 0);
        }
    }
    return Err_none;
}

std::uint32_t FormCtl_getVisibleRows(FormCtl* select)
{
    auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(select, FormClass_select));
    return d != nullptr ? d->visibleRows : 0;
}

// ---------------------------------------------------------------------------
// Events

std::uint32_t FormCtlEvent_kindOfCode(std::uint32_t code)
{
    // A code without an entry gives 0, which callers must read as no event kind.
    switch (code) {
    case 4: return FormEvent_select;
    case 8: return FormEvent_focus;
    case 9: return FormEvent_blur;
    case 12: return FormEvent_keyDown;
    case 13: return FormEvent_keyPress;
    case 14: return FormEvent_keyUp;
    case 15: return FormEvent_pointerDown;
    case 17: return FormEvent_pointerMove;
    case 18: return FormEvent_pointerUp;
    case 20: return FormEvent_click;
    case 21: return FormEvent_doubleClick;
    default: return 0;
    }
}

// Offers the event to the control's class records in list order until one handles it or fails. A
// record without an event slot is passed over.
ErrorNumber FormCtl_handleEvent(FormCtl* control, FormCtlEvent* event, int* handled)
{
    int done = 0;
    // Cleared before the checks, so the caller finds a defined value even when an error is
    // returned.
    if (handled != nullptr)
        *handled = 0;
    if (control == nullptr || event == nullptr)
        return Err_formNull;
    // This error differs from the null one so that FormCtl_dispatchEvent can tell an unplaced
    // parent from a real failure.
    if ((control->flags & FormCtlFlag_placed) == 0)
        return Err_formNotPlaced;
    ErrorNumber e = Err_none;
    for (FormListNode* n = control->classData != nullptr ? control->classData->head : nullptr;
         n != nullptr && done == 0; n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        if (r->event == nullptr)
            continue;
        e = r->event(r, event, &done);
        // Leaves the loop and not the function, so the caller still receives the handled state
        // that the failing record left.
        if (e != Err_none)
            break;
    }
    if (handled != nullptr)
        *handled = done;
    return e;
}

// Gives the parent the first chance when the target asks for it, and then the target itself. An
// event the parent handles does not reach the target's own records.
ErrorNumber FormCtl_dispatchEvent(FormCtlEvent* event)
{
    if (event == nullptr || event->target == nullptr)
        return Err_formNull;
    FormCtl* target = event->target;
    int handled = 0;
    if (target->delegateToParent != 0 && target->parent != nullptr) {
        ErrorNumber e = FormCtl_handleEvent(target->parent, event, &handled);
        // A parent that is not placed cannot take the event, but the target still may, so only
        // other errors end the dispatch.
        if (e != Err_none && e != Err_formNotPlaced)
            return e;
        if (handled != 0)
            return Err_none;
    }
    return FormCtl_handleEvent(target, event, &handled);
}

// Asks the document for a new layout or a repaint of the control's element. Without a placed and
// shown root there is nothing to refresh, so the request is dropped and success is returned.
ErrorNumber FormCtl_postNodeEvent(FormCtl* control, std::uint32_t relayout, std::uint32_t update)
{
    FormCtl* root = FormCtl_getRoot(control);
    if (root == nullptr || (root->flags & FormCtlFlag_placed) == 0 || (root->flags & FormCtlFlag_shown) == 0)
        return Err_none;
    // The control is tested as well as its root, because it can lack its own place, owner or
    // element while the root is already shown.
    if ((control->flags & FormCtlFlag_placed) == 0 || control->owner == nullptr || control->element == nullptr)
        return Err_none;
    return Umo_postNodeEventOnce(control->owner, control->element, relayout, update, 0);
}
