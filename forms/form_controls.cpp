// Form controls: the module and its class registry, creation by class and by
// HTML kind, class chains, children, placing on document elements,
// realising, destruction, accessors and the module's default font.
#include "forms/form_controls.h"

#include <atomic>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "fonts/font_engine.h"
#include "forms/form_record.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms/form_widgets.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Null for a null context, before FormCtl_init has stored the module and after FormCtl_final has
// cleared it. Callers test the result before they touch a field.
FormCtlModule* moduleOf(EngineContext* ctx)
{
    return ctx != nullptr ? ctx->formControls : nullptr;
}

// Ties a control's life to the element that carries it: FormCtl_bind hands the control to the
// element as its payload, and this destroy slot ends it through FormCtl_destroy. The slot has no
// result to give back, so the error number is dropped.
constexpr Umo_PayloadClass k_controlClass = {
    .destroy = [](Umo_Document*, void* payload) { (void)FormCtl_destroy(static_cast<FormCtl*>(payload)); },
    .release = nullptr,
    .clone = nullptr,
};

// Frees a class record and its template list.
void freeRecord(FormCtlClass* record)
{
    // Accepting null lets FormCtl_buildClassChain call this on a copy that could not be made,
    // without a test of its own.
    if (record == nullptr)
        return;
    FormVisual_releaseChain(record->templates);
    Heap_free(record);
}

// A copy of record with copies of its templates (each control edits its own
// texts; shapes and pictures are shared).
FormCtlClass* copyRecord(const FormCtlClass* record)
{
    auto* copy = static_cast<FormCtlClass*>(Heap_alloc(sizeof(FormCtlClass)));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, record, sizeof(FormCtlClass));
    // The byte copy has just duplicated two pointers that belong to the registry's record. Both
    // are cleared before anything can fail, because freeRecord(copy) on the error path would
    // otherwise release the registry's own templates.
    copy->link = nullptr;
    copy->templates = nullptr;
    // tail holds the address of the pointer to fill next: first copy->templates, then the next
    // field of the last copy. The copies therefore keep the order of the originals, and the first
    // one needs no special case.
    FormVisual** tail = &copy->templates;
    for (const FormVisual* v = record->templates; v != nullptr; v = v->next) {
        FormVisual* c = nullptr;
        if (FormVisual_instantiate(v, &c) != Err_none) {
            // The templates copied so far already hang from copy, so freeing the record releases
            // them too.
            freeRecord(copy);
            return nullptr;
        }
        *tail = c;
        tail = &c->next;
    }
    return copy;
}

// Frees the records before the list, since the list's nodes are the way to reach them. The nodes
// themselves stay intact during the walk, so reading n->next after a record has gone is fine.
void freeChain(FormList* list)
{
    if (list == nullptr)
        return;
    for (FormListNode* n = list->head; n != nullptr; n = n->next)
        freeRecord(static_cast<FormCtlClass*>(n->value));
    (void)FormList_destroy(list);
}

// The text getters in the module's table hand out heap copies made by copyText. The caller frees
// them, and a null text with Err_none means that the control has none.
ErrorNumber hookName(FormCtl* c, char16_t** out)
{
    return FormCtl_getName(c, out);
}
ErrorNumber hookValue(FormCtl* c, char16_t** out)
{
    return FormCtl_getCurrentValue(c, out);
}
ErrorNumber hookFlags(FormCtl* c, std::uint32_t* out)
{
    return FormCtl_getFlags(c, out);
}

}  // namespace

// ---------------------------------------------------------------------------
// Module

ErrorNumber FormCtl_init(EngineContext* ctx)
{
    if (ctx == nullptr)
        return Err_nullArgument;
    auto* m = static_cast<FormCtlModule*>(Heap_calloc(1, sizeof(FormCtlModule)));
    if (m == nullptr)
        return Err_outOfMemory;
    // Until the module is stored in the context, a failure has to free it here, as nobody else can
    // reach it.
    ErrorNumber e = PalLock_init(ctx, &m->fontLock);
    if (e != Err_none) {
        Heap_free(m);
        return e;
    }
    // From here on the context holds the module. A later failure returns at once and leaves what
    // was made so far for FormCtl_final, which allows for a class list that was never created.
    ctx->formControls = m;
    m->getName = hookName;
    m->getCurrentValue = hookValue;
    m->getLabel = FormCtl_getLabel;
    m->getFlags = hookFlags;
    // The list has to exist before FormClasses_registerAll, because FormCtl_registerClass appends
    // to it.
    e = FormList_create(ctx, &m->classes);
    if (e != Err_none)
        return e;
    e = FormCtl_setDefaultFamily(ctx, u"verdana");
    if (e != Err_none)
        return e;
    // A whole number, unlike the sizes kept in controls. FormCtl_measureText shifts it left by 16
    // bits before use, so 9 becomes 589824.
    m->defaultSize = 9;
    return FormClasses_registerAll(ctx);
}

void FormCtl_final(EngineContext* ctx)
{
    FormCtlModule* m = moduleOf(ctx);
    if (m == nullptr)
        return;
    // Unregistering finds the module through the context, so ctx->formControls must stay set until
    // the end of this function. The default font is closed further down, so the font engine must
    // still be running too.
    FormClasses_unregisterAll(ctx);
    if (m->classes != nullptr) {
        // Anything a registration left behind goes too.
        for (FormListNode* n = m->classes->head; n != nullptr; n = n->next)
            freeRecord(static_cast<FormCtlClass*>(n->value));
        (void)FormList_destroy(m->classes);
    }
    Heap_free(m->defaultFamily);
    FontEngine_closeFont(m->defaultFont);
    PalLock_destroy(&m->fontLock);
    Heap_free(m);
    ctx->formControls = nullptr;
}

ErrorNumber FormCtl_register(EngineContext* ctx)
{
    ERR_TRY(Umo_registerPayloadClass(ctx, Umo_Payload_formControl, &k_controlClass));
    // Form records are the payload of form groups.
    return Umo_Form_register(ctx);
}

// Adds a record to the registry under classId. Once appended it belongs to the registry and is
// freed by FormCtl_unregisterClass or FormCtl_final; when the id is taken it is not freed here and
// stays with the caller. Bases are looked up by id when a chain is built, so a class may be
// registered before its base.
ErrorNumber FormCtl_registerClass(EngineContext* ctx, std::uint32_t classId, FormCtlClass* record)
{
    FormCtlModule* m = moduleOf(ctx);
    if (m == nullptr || record == nullptr)
        return Err_formNull;
    FormCtlClass* existing = nullptr;
    (void)FormCtl_findClassData(m->classes, classId, &existing);
    if (existing != nullptr)
        return Err_slotTaken;
    record->ownId = classId;
    return FormList_append(m->classes, record);
}

// An id that is not registered counts as success, so the call can be repeated. Controls built
// earlier hold their own copies of the record and are not changed.
ErrorNumber FormCtl_unregisterClass(EngineContext* ctx, std::uint32_t classId)
{
    FormCtlModule* m = moduleOf(ctx);
    if (m == nullptr)
        return Err_formNull;
    FormCtlClass* record = nullptr;
    (void)FormCtl_findClassData(m->classes, classId, &record);
    if (record == nullptr)
        return Err_none;
    (void)FormList_remove(m->classes, record);
    freeRecord(record);
    return Err_none;
}

// Returns Err_none whether or not the id is found, so callers must test *out and not the result.
// The first match wins, and a null list counts as empty.
ErrorNumber FormCtl_findClassData(const FormList* list, std::uint32_t classId, FormCtlClass** out)
{
    *out = nullptr;
    for (FormListNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        if (r->ownId == classId) {
            *out = r;
            return Err_none;
        }
    }
    return Err_none;
}

// In a control's chain the first record is its own class, or the latest override once
// FormCtl_addOverrideClass has put one in front. An empty or null list gives null with Err_none.
ErrorNumber FormCtl_firstClassData(const FormList* list, FormCtlClass** out)
{
    *out = list != nullptr && list->head != nullptr ? static_cast<FormCtlClass*>(list->head->value) : nullptr;
    return Err_none;
}

// Looks through the whole chain, so a control counts as being of its own class and of each base
// that was copied into its chain.
bool FormCtl_isOfClass(const FormCtl* control, std::uint32_t classId)
{
    if (control == nullptr)
        return false;
    FormCtlClass* r = nullptr;
    (void)FormCtl_findClassData(control->classData, classId, &r);
    return r != nullptr;
}

// Copies the registered record of classId and then its bases into a new list, own class first. For
// a class A whose base is B, with B resting on the root, the list is A, B; A's link points to the
// copy of B, and B's link is null. The caller owns the list and its records.
ErrorNumber FormCtl_buildClassChain(EngineContext* ctx, std::uint32_t classId, FormList** out)
{
    *out = nullptr;
    FormCtlModule* m = moduleOf(ctx);
    if (m == nullptr)
        return Err_formNull;
    FormCtlClass* record = nullptr;
    (void)FormCtl_findClassData(m->classes, classId, &record);
    if (record == nullptr)
        return Err_none;  // no class: a control without slots
    FormList* list = nullptr;
    ERR_TRY(FormList_create(ctx, &list));
    FormCtlClass* previous = nullptr;
    // A chain is at most as long as the registry; a cycle of base ids stops there.
    for (std::uint32_t guard = 0; record != nullptr && guard <= m->classes->count; ++guard) {
        FormCtlClass* copy = copyRecord(record);
        ErrorNumber e = copy != nullptr ? FormList_append(list, copy) : Err_outOfMemory;
        if (e != Err_none) {
            // The new copy is in no list yet, or is null, so it is freed on its own before the
            // chain made so far.
            freeRecord(copy);
            freeChain(list);
            return e;
        }
        if (previous != nullptr)
            previous->link = copy;
        previous = copy;
        // The root id marks the end and is not looked up, so no record for it appears in the
        // chain.
        if (record->baseId == FormClass_root)
            break;
        FormCtlClass* base = nullptr;
        (void)FormCtl_findClassData(m->classes, record->baseId, &base);
        // A base id that is not registered gives null here, which ends the loop. The chain is then
        // shorter, but no error is reported.
        record = base;
    }
    *out = list;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Creation

ErrorNumber FormCtl_create(Umo_Document* document, std::uint32_t classId, FormCtl** out)
{
    EngineContext* ctx = nullptr;
    ERR_TRY(Umo_Document_engine(document, &ctx));
    auto* c = static_cast<FormCtl*>(Heap_calloc(1, sizeof(FormCtl)));
    if (c == nullptr)
        return Err_outOfMemory;
    // Until the lock exists the control is freed directly. Later failures go through
    // FormCtl_destroy, which also destroys the lock.
    ErrorNumber e = PalLock_init(ctx, &c->lock);
    if (e != Err_none) {
        Heap_free(c);
        return e;
    }
    c->fill = GfxColour_make(0xD0, 0xD0, 0xD0, 0xFF);
    c->flags = 0x700;
    c->rect = {0, 0, 0x8000, 0x8000};
    c->owner = document;
    // A chain or construct slot that fails for want of memory says so;
    // any other failure is 7939.
    e = FormCtl_buildClassChain(ctx, classId, &c->classData);
    // An unknown class is no failure: it gives Err_none and a null chain, and the loops below then
    // do nothing. A null out is refused here as well, and the control just made is destroyed.
    if (e != Err_none || out == nullptr) {
        (void)FormCtl_destroy(c);
        return e == Err_outOfMemory ? Err_outOfMemory : Err_formCannotBuild;
    }
    // A pass of its own, so that the back pointers of the whole chain are set before the first
    // construct slot runs and may follow link to a base record.
    for (FormListNode* n = c->classData != nullptr ? c->classData->head : nullptr; n != nullptr; n = n->next)
        static_cast<FormCtlClass*>(n->value)->control = c;
    // Slots run from the control's own class towards its bases, so a class's construct runs before
    // that of its base and must not count on the base's work being done.
    for (FormListNode* n = c->classData != nullptr ? c->classData->head : nullptr; n != nullptr; n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        // A failure here leads to the destroy slots of the whole chain, including records whose
        // construct has not run. A destroy slot must therefore cope with instance data that was
        // never set up.
        if (r->construct != nullptr && (e = r->construct(c, r)) != Err_none) {
            (void)FormCtl_destroy(c);
            return e == Err_outOfMemory ? Err_outOfMemory : Err_formCannotBuild;
        }
    }
    // Set after the last slot, so a construct slot still sees the control without this flag.
    c->flags |= FormCtlFlag_constructed;
    *out = c;
    return Err_none;
}

ErrorNumber FormCtl_createInput(FormCtl** out, std::uint16_t type, Umo_Document* document)
{
    *out = nullptr;
    // The text field is the fallback class. Text, password and unknown types end up with it,
    // because the switch below leaves cls alone for them.
    std::uint32_t cls = FormClass_textField;
    switch (type) {
    case FormType_checkbox: cls = FormClass_checkBox; break;
    case FormType_radio: cls = FormClass_radio; break;
    case FormType_submit: case FormType_reset: case FormType_file: case FormType_image: case FormType_button:
        cls = FormClass_pushButton;
        break;
    case FormType_hidden: cls = FormClass_base; break;
    default: break;
    }
    FormCtl* c = nullptr;
    // *out is still null if this fails, and there is nothing to undo.
    ERR_TRY(FormCtl_create(document, cls, &c));
    ErrorNumber e = Err_none;
    switch (type) {
    case FormType_text: break;
    case FormType_password:
        // A control without a text element is let through: it gets no mask, and the creation still
        // succeeds.
        if (FormVisual* v = FormCtl_textVisual(c))
            FormText_setMaskChar(v, u'*');
        break;
    case FormType_checkbox:
        e = FormCtl_setValueAttribute(c, u"on", 2);
        break;
    case FormType_radio: case FormType_file: case FormType_image: break;
    // The last argument is the length of the text without its terminator, 6 for submit and 5 for
    // reset, so it has to change together with the string.
    case FormType_submit: e = FormCtl_setLabelN(c, u"submit", 6); break;
    case FormType_reset: e = FormCtl_setLabelN(c, u"reset", 5); break;
    case FormType_button: e = FormCtl_setLabelN(c, u"button", 6); break;
    // Clearing the shown flag also makes FormCtl_getRect report a 1 by 1 box for this control.
    case FormType_hidden: c->flags &= ~(FormCtlFlag_shown | FormCtlFlag_input); break;
    // An unknown type is stored as text. This is the one place where the function writes the type
    // word; for the known types it is left as creation set it.
    default: c->type = FormType_text; break;
    }
    if (e != Err_none) {
        (void)FormCtl_destroy(c);
        return e;
    }
    *out = c;
    return Err_none;
}

ErrorNumber FormCtl_createButton(FormCtl** out, std::uint16_t type, Umo_Document* document)
{
    *out = nullptr;
    ERR_TRY(FormCtl_create(document, FormClass_pushButton, out));
    // Type 0 stands for a button without a given type and becomes a submit button. With another
    // value the type word is not written here.
    if (type == 0)
        (*out)->type = FormType_buttonSubmit;
    return Err_none;
}

ErrorNumber FormCtl_createOption(FormCtl** out, Umo_Document* document)
{
    *out = nullptr;
    ERR_TRY(FormCtl_create(document, FormClass_option, out));
    (*out)->type = FormType_option;
    return Err_none;
}

ErrorNumber FormCtl_createSelect(FormCtl** out, Umo_Document* document)
{
    *out = nullptr;
    ERR_TRY(FormCtl_create(document, FormClass_select, out));
    (*out)->type = FormType_select;
    return Err_none;
}

ErrorNumber FormCtl_createTextArea(FormCtl** out, Umo_Document* document)
{
    *out = nullptr;
    ERR_TRY(FormCtl_create(document, FormClass_textField, out));
    // A text area is the text field's class with its text element switched to several lines, so
    // class tests do not tell the two apart; the type word does.
    if (FormVisual* v = FormCtl_textVisual(*out))
        FormText_setMultiLine(v, 1);
    (*out)->type = FormType_textarea;
    return Err_none;
}

ErrorNumber FormCtl_createOptGroup(FormCtl** out, Umo_Document*)
{
    if (out != nullptr)
        *out = nullptr;
    return Err_none;
}

ErrorNumber FormCtl_attachToOptGroup(FormCtl*, FormCtl*)
{
    return Err_none;
}

// Runs the slot of each record in the chain, own class first, unlike FormCtl_realise, which stops
// at the first slot it finds. Errors are dropped so that one failing class does not keep its bases
// from cleaning up.
void FormCtl_callDestroySlots(FormCtl* control)
{
    if (control == nullptr)
        return;
    for (FormListNode* n = control->classData != nullptr ? control->classData->head : nullptr; n != nullptr;
         n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        if (r->destroy != nullptr)
            (void)r->destroy(control, r);
    }
}

namespace {

// The common end of both ways to destroy a control; by now it must be out of its parent's list and
// its children dealt with. The destroy slots run before the chain is freed, because they receive
// their records, and they find no child list. The element, form and font are not released here, as
// the control just points to them.
void destroyRest(FormCtl* c)
{
    FormInput_forget(c);
    (void)FormList_destroy(c->children);
    c->children = nullptr;
    FormCtl_callDestroySlots(c);
    freeChain(c->classData);
    c->classData = nullptr;
    Heap_free(c->name);
    Heap_free(c->label);
    Heap_free(c->valueAttribute);
    Heap_free(c->currentValue);
    PalLock_destroy(&c->lock);
    Heap_free(c);
}

}  // namespace

ErrorNumber FormCtl_destroy(FormCtl* control)
{
    if (control == nullptr)
        return Err_none;
    // A control registered with a form from outside its element leaves it.
    Umo_Form_forgetControl(control);
    // Without this the parent would keep a pointer to freed memory. A select list also learns of
    // the loss through FormCtl_removeChild.
    if (control->parent != nullptr)
        (void)FormCtl_removeChild(control->parent, control);
    if (control->children != nullptr) {
        // Children placed on elements of their own stay with those elements.
        while (control->children->head != nullptr) {
            // The child leaves the list and loses its parent pointer before it is destroyed. Its
            // own FormCtl_destroy then skips the removal step and does not call back into this
            // half-destroyed parent. Taking the head each time also means that no node pointer is
            // kept across the destruction.
            auto* child = static_cast<FormCtl*>(control->children->head->value);
            (void)FormList_removeAt(control->children, 0);
            child->parent = nullptr;
            if ((child->flags & FormCtlFlag_placed) != 0 && child->element != nullptr &&
                child->element != control->element)
                continue;
            (void)FormCtl_destroy(child);
        }
    }
    destroyRest(control);
    return Err_none;
}

// Ends the control but lets its children live on as roots. Their own lists, elements and flags are
// untouched, so something else must own them afterwards.
ErrorNumber FormCtl_destroyKeepChildren(FormCtl* control)
{
    if (control == nullptr)
        return Err_none;
    if (control->parent != nullptr)
        (void)FormCtl_removeChild(control->parent, control);
    for (FormListNode* n = control->children != nullptr ? control->children->head : nullptr; n != nullptr;
         n = n->next)
        static_cast<FormCtl*>(n->value)->parent = nullptr;
    destroyRest(control);
    return Err_none;
}

// ---------------------------------------------------------------------------
// Children

ErrorNumber FormCtl_insertChild(FormCtl* parent, FormCtl* child, std::uint32_t index)
{
    if (parent == nullptr || child == nullptr || parent == child)
        return Err_formNull;
    if (parent->children == nullptr) {
        EngineContext* ctx = Umo_Document_getEngine(parent->owner);
        ERR_TRY(FormList_create(ctx, &parent->children));
    }
    if (index == 0xFFFFFFFFu || index > parent->children->count)
        index = parent->children->count;
    ERR_TRY(FormList_insertAt(parent->children, index, child));
    ErrorNumber e = FormSelect_childAdded(parent, child, index);
    // A select list that cannot take the child undoes the insertion. The parent pointer is set
    // after this point, so a refused child keeps the one it had.
    if (e != Err_none) {
        (void)FormList_removeAt(parent->children, index);
        return e;
    }
    child->parent = parent;
    return Err_none;
}

ErrorNumber FormCtl_addChild(FormCtl* parent, FormCtl* child)
{
    return FormCtl_insertChild(parent, child, 0xFFFFFFFFu);
}

ErrorNumber FormCtl_removeChild(FormCtl* parent, FormCtl* child)
{
    if (parent == nullptr || child == nullptr)
        return Err_formNull;
    // The select list is told, and the parent pointer cleared, after the child has left the list
    // and if it really named this parent. A child that was not found still gives Err_none.
    if (FormList_remove(parent->children, child) == Err_none && child->parent == parent) {
        FormSelect_childRemoved(parent, child);
        child->parent = nullptr;
    }
    return Err_none;
}

// A null child asks for the first one. Null with Err_none comes back after the last child, and
// also when child is not in the list, so the two cases look the same to the caller.
ErrorNumber FormCtl_childAfter(const FormCtl* parent, const FormCtl* child, FormCtl** next)
{
    *next = nullptr;
    if (parent == nullptr)
        return Err_formNull;
    FormListNode* n = parent->children != nullptr ? parent->children->head : nullptr;
    if (child != nullptr) {
        FormListNode* at = nullptr;
        if (FormList_find(parent->children, child, nullptr, &at) != Err_none)
            return Err_none;
        n = at->next;
    }
    *next = n != nullptr ? static_cast<FormCtl*>(n->value) : nullptr;
    return Err_none;
}

// Returns one child per call and the node to pass next time. A null cursor means the start, and
// the last child also gives a null nextCursor, so the caller must stop there: passing it back
// would begin again at the first child.
ErrorNumber FormCtl_iterateChildren(const FormCtl* parent, FormListNode* cursor, FormListNode** nextCursor,
                                    FormCtl** child)
{
    *child = nullptr;
    *nextCursor = nullptr;
    if (parent == nullptr)
        return Err_formNull;
    FormListNode* n = cursor != nullptr ? cursor : (parent->children != nullptr ? parent->children->head : nullptr);
    if (n == nullptr)
        return Err_none;
    *child = static_cast<FormCtl*>(n->value);
    *nextCursor = n->next;
    return Err_none;
}

ErrorNumber FormCtl_childOfClass(const FormCtl* parent, std::uint32_t n, std::uint32_t classId, FormCtl** child)
{
    *child = nullptr;
    if (parent == nullptr)
        return Err_formNull;
    std::uint32_t seen = 0;
    for (FormListNode* l = parent->children != nullptr ? parent->children->head : nullptr; l != nullptr;
         l = l->next) {
        auto* c = static_cast<FormCtl*>(l->value);
        // seen counts matching children alone, because && skips the increment for the others. With
        // a text field and two radio buttons, n = 1 and the radio class give the second radio
        // button. If there are too few, *child stays null.
        if (FormCtl_isOfClass(c, classId) && seen++ == n) {
            *child = c;
            break;
        }
    }
    return Err_none;
}

FormCtl* FormCtl_getParent(const FormCtl* control)
{
    return control != nullptr ? control->parent : nullptr;
}

// A control without a parent is its own root, and null gives null. The walk ends only if the
// parent links form no cycle.
FormCtl* FormCtl_getRoot(FormCtl* control)
{
    while (control != nullptr && control->parent != nullptr)
        control = control->parent;
    return control;
}

// ---------------------------------------------------------------------------
// Placing and realising

ErrorNumber FormCtl_bind(FormCtl* control, Umo_Document* document, Umo_Node* parentElement, Umo_Node* element,
                         std::uint32_t tag)
{
    if (control == nullptr)
        return Err_formNull;
    if ((control->flags & FormCtlFlag_realised) == 0)
        return Err_formNotRealised;
    if ((control->flags & FormCtlFlag_placed) == 0) {
        // Image threads may read the owner already (a picture button's
        // picture sized): a control made for this document keeps its word
        // untouched.
        if (control->owner != document)
            control->owner = document;
        bool created = false;
        if (element == nullptr) {
            ERR_TRY(Umo_Node_create(document, parentElement, Umo_Insert_lastChild, tag, &element));
            created = true;
        }
        // Makes the control the payload of the group, after which the element's destruction ends
        // the control too. On failure a node made here is destroyed, while one passed in is left
        // to the caller.
        ErrorNumber e = Umo_Group_setKind(document, element, 1, control);
        if (e != Err_none) {
            if (created)
                Umo_Node_destroy(document, element);
            return e;
        }
        control->flags |= FormCtlFlag_placed;
        // Published to the decode thread of the control's picture, whose
        // change notices read it (pictureChanged).
        std::atomic_ref<Umo_Node*>(control->element).store(element, std::memory_order_release);
    }
    // Children get no element from outside, so a new node is made for each unplaced one beneath
    // this control's element. A child already placed keeps its own.
    for (FormListNode* n = control->children != nullptr ? control->children->head : nullptr; n != nullptr;
         n = n->next)
        ERR_TRY(FormCtl_bind(static_cast<FormCtl*>(n->value), document, control->element, nullptr, tag));
    // A control that cannot ask for its layout says so when memory is short.
    if (control->parent == nullptr && FormCtl_postNodeEvent(control, 1, 0) == Err_outOfMemory)
        return Err_outOfMemory;
    return Err_none;
}

ErrorNumber FormCtl_realise(FormCtl* control)
{
    if (control == nullptr)
        return Err_formNull;
    if ((control->flags & FormCtlFlag_realised) != 0)
        return Err_none;
    for (FormListNode* n = control->classData != nullptr ? control->classData->head : nullptr; n != nullptr;
         n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        // The nearest class with a realise slot does the work for the whole control, and bases
        // further on are not called. A slot that needs its base's work must call it through link.
        // If it fails the flag stays clear, so the call can be made again.
        if (r->realise != nullptr) {
            ERR_TRY(r->realise(control, r));
            break;
        }
    }
    control->flags |= FormCtlFlag_realised;
    return Err_none;
}

ErrorNumber FormCtl_callIntrinsicSize(EngineContext* ctx, FormCtl* control, const FormTextStyle* style,
                                      std::int32_t* width, std::int32_t* height)
{
    *width = 0;
    *height = 0;
    if (control == nullptr)
        return Err_formNull;
    FormCtlClass* r = nullptr;
    (void)FormCtl_firstClassData(control->classData, &r);
    // Asks the first record and does not search the bases. A class or override without this slot
    // therefore gives a size of 0 by 0 with Err_none.
    if (r == nullptr || r->intrinsicSize == nullptr)
        return Err_none;
    return r->intrinsicSize(ctx, control, r, style, width, height);
}

// Puts an empty record in front of the chain so that its slots are found before those of the
// class. The control owns the record and frees it with the chain; the caller fills in the slots.
// Construct is not run for it, but a destroy slot set on it will be.
ErrorNumber FormCtl_addOverrideClass(FormCtl* control, FormCtlClass** out)
{
    if (out != nullptr)
        *out = nullptr;
    if (control == nullptr || control->classData == nullptr)
        return Err_formNull;
    auto* r = static_cast<FormCtlClass*>(Heap_calloc(1, sizeof(FormCtlClass)));
    if (r == nullptr)
        return Err_outOfMemory;
    FormCtlClass* first = nullptr;
    (void)FormCtl_firstClassData(control->classData, &first);
    r->ownId = FormClass_override;
    r->baseId = first != nullptr ? first->ownId : FormClass_root;
    // Lets an override's slot pass the call on to the record it covers. After a second override
    // this is the first override, not the class.
    r->link = first;
    r->control = control;
    if (FormList_prepend(control->classData, r) != Err_none) {
        Heap_free(r);
        return Err_outOfMemory;
    }
    if (out != nullptr)
        *out = r;
    return Err_none;
}

ErrorNumber FormCtl_notify(FormCtlMessage* message, std::uintptr_t* result)
{
    if (message == nullptr)
        return Err_formNull;
    FormCtl* c = message->control;
    // Messages from a control that is not yet realised are dropped without an error, so setting
    // one up does not call the owner.
    if (c == nullptr || (c->flags & FormCtlFlag_realised) == 0)
        return Err_none;
    const FormReport report{FormReport_notify, c, 0, message->code, static_cast<std::intptr_t>(message->value), 0};
    FormCtl_report(c, &report);
    // Without a callback *result is not written, so the caller should give it a value beforehand.
    if (c->notify == nullptr)
        return Err_none;
    std::uintptr_t word = 0;
    // The callback may do a lot, including ending the control, so nothing of c is read after it
    // returns.
    ErrorNumber e = c->notify(message, &word);
    if (result != nullptr)
        *result = word;
    return e;
}

void FormCtl_lock(FormCtl* control)
{
    if (control != nullptr)
        PalLock_enter(&control->lock);
}

void FormCtl_unlock(FormCtl* control)
{
    if (control != nullptr)
        PalLock_leave(&control->lock);
}

// ---------------------------------------------------------------------------
// Accessors

Umo_Document* FormCtl_getOwner(const FormCtl* control)
{
    return control != nullptr ? control->owner : nullptr;
}

// Hands out the element with an added reference, which the caller has to give back. A control not
// yet placed gives null with Err_none, while an element that refuses the reference gives the error
// and null.
ErrorNumber FormCtl_getNode(FormCtl* control, Umo_Node** out)
{
    *out = nullptr;
    if (control == nullptr)
        return Err_formNull;
    if (control->element == nullptr)
        return Err_none;
    ERR_TRY(Umo_Node_addRefUnlessDestroying(control->owner, control->element));
    *out = control->element;
    return Err_none;
}

namespace {

// Takes over text in each case: it is stored, or freed when there is no control. Passing null
// clears the field. text must not be the pointer already in the field, because the old text is
// freed first.
ErrorNumber replaceText(FormCtl* control, char16_t** field, char16_t* text)
{
    if (control == nullptr) {
        Heap_free(text);
        return Err_formNull;
    }
    Heap_free(*field);
    *field = text;
    return Err_none;
}

ErrorNumber copyText(const char16_t* text, char16_t** out)
{
    *out = nullptr;
    if (text == nullptr)
        return Err_none;
    *out = UStr_dup(text);
    return *out != nullptr ? Err_none : Err_outOfMemory;
}

}  // namespace

ErrorNumber FormCtl_setName(FormCtl* control, char16_t* text)
{
    // With a null control no field address is formed; replaceText sees the null control before it
    // looks at the field.
    return replaceText(control, control != nullptr ? &control->name : nullptr, text);
}

ErrorNumber FormCtl_setLabel(FormCtl* control, char16_t* text)
{
    return replaceText(control, control != nullptr ? &control->label : nullptr, text);
}

ErrorNumber FormCtl_setCurrentValue(FormCtl* control, char16_t* text)
{
    return replaceText(control, control != nullptr ? &control->currentValue : nullptr, text);
}

// Takes over text like the setters do, on failure too. An empty slot simply adopts the pointer,
// without a copy.
ErrorNumber FormCtl_appendLabel(FormCtl* control, char16_t* text)
{
    if (control == nullptr) {
        Heap_free(text);
        return Err_formNull;
    }
    if (text == nullptr)
        return Err_none;
    if (control->label == nullptr) {
        control->label = text;
        return Err_none;
    }
    std::size_t a = UStr_len(control->label), b = UStr_len(text);
    // For "ab" and "cde" a is 2 and b is 3, so room is made for 6 units and 4 are copied to
    // position 2, the terminator included. If the call fails the old label is still valid and
    // stays in the control.
    auto* joined = static_cast<char16_t*>(Heap_realloc(control->label, (a + b + 1) * sizeof(char16_t)));
    if (joined == nullptr) {
        Heap_free(text);
        return Err_outOfMemory;
    }
    std::memcpy(joined + a, text, (b + 1) * sizeof(char16_t));
    control->label = joined;
    Heap_free(text);
    return Err_none;
}

ErrorNumber FormCtl_getName(FormCtl* control, char16_t** out)
{
    if (out == nullptr)
        return Err_none;
    *out = nullptr;
    return control != nullptr ? copyText(control->name, out) : Err_none;
}

ErrorNumber FormCtl_getCurrentValue(FormCtl* control, char16_t** out)
{
    if (out == nullptr)
        return Err_none;
    *out = nullptr;
    return control != nullptr ? copyText(control->currentValue, out) : Err_none;
}

ErrorNumber FormCtl_getLabel(FormCtl* control, char16_t** out)
{
    if (out == nullptr)
        return Err_none;
    *out = nullptr;
    return control != nullptr ? copyText(control->label, out) : Err_none;
}

ErrorNumber FormCtl_setPartIndex(FormCtl* control, std::uint32_t index)
{
    if (control == nullptr)
        return Err_formNull;
    control->partIndex = index;
    return Err_none;
}

std::uint32_t FormCtl_getPartIndex(const FormCtl* control)
{
    return control != nullptr ? control->partIndex : 0;
}

// Stores the bare pointer and takes no reference, so whoever destroys the form node has to clear
// it here.
ErrorNumber FormCtl_setForm(FormCtl* control, Umo_Node* form)
{
    if (control == nullptr)
        return Err_formNull;
    control->form = form;
    return Err_none;
}

Umo_Node* FormCtl_getForm(const FormCtl* control)
{
    return control != nullptr ? control->form : nullptr;
}

// Changes the type word alone. The class chain was chosen at creation, so giving a text field the
// checkbox type does not make it behave as one.
ErrorNumber FormCtl_setType(FormCtl* control, std::uint16_t type)
{
    if (control == nullptr)
        return Err_formNull;
    control->type = type;
    return Err_none;
}

ErrorNumber FormCtl_getType(const FormCtl* control, std::uint16_t* type)
{
    *type = 0;
    if (control == nullptr)
        return Err_formNull;
    *type = control->type;
    return Err_none;
}

ErrorNumber FormCtl_setDelegateToParent(FormCtl* control, std::uint32_t delegate)
{
    if (control == nullptr)
        return Err_formNull;
    control->delegateToParent = delegate;
    return Err_none;
}

std::uint32_t FormCtl_getDelegateToParent(const FormCtl* control)
{
    return control != nullptr ? control->delegateToParent : 0;
}

ErrorNumber FormCtl_setNotify(FormCtl* control, FormCtlNotifyFn notify)
{
    if (control == nullptr)
        return Err_formNull;
    control->notify = notify;
    return Err_none;
}

FormCtlNotifyFn FormCtl_getNotify(const FormCtl* control)
{
    return control != nullptr ? control->notify : nullptr;
}

ErrorNumber FormCtl_addFlags(FormCtl* control, std::uint32_t flags)
{
    if (control == nullptr)
        return Err_formNull;
    control->flags |= flags;
    return Err_none;
}

ErrorNumber FormCtl_clearFlags(FormCtl* control, std::uint32_t flags)
{
    if (control == nullptr)
        return Err_formNull;
    control->flags &= ~flags;
    return Err_none;
}

// Replaces the whole word, including the constructed, realised and placed bits that this module
// relies on. Losing the placed bit, for instance, would make FormCtl_bind place the control again.
// Use FormCtl_addFlags or FormCtl_clearFlags to change single bits.
ErrorNumber FormCtl_setFlags(FormCtl* control, std::uint32_t flags)
{
    if (control == nullptr)
        return Err_formNull;
    control->flags = flags;
    return Err_none;
}

ErrorNumber FormCtl_getFlags(FormCtl* control, std::uint32_t* flags)
{
    *flags = 0;
    if (control == nullptr)
        return Err_formNull;
    *flags = control->flags;
    return Err_none;
}

bool FormCtl_isListOption(const FormCtl* control)
{
    return control != nullptr && (control->flags & FormCtlFlag_listOption) != 0;
}

bool FormCtl_takesActivation(const FormCtl* control)
{
    return control != nullptr && (control->flags & FormCtlFlag_activation) != 0;
}

// Goes by the type word, not by the shown flag that FormCtl_getRect uses, so the two can differ.
bool FormCtl_isHidden(const FormCtl* control)
{
    return control != nullptr && control->type == FormType_hidden;
}

void FormCtl_setRect(FormCtl* control, const Rect* rect)
{
    if (control != nullptr && rect != nullptr)
        control->rect = *rect;
}

ErrorNumber FormCtl_getRect(const FormCtl* control, Rect* rect)
{
    if (control == nullptr || rect == nullptr)
        return Err_formNull;
    // Works on a copy, so the stored rectangle keeps its real size. A control that is not shown
    // reports 1 by 1 at its corner; otherwise just a side of zero length grows to 1, so 5, 7, 5,
    // 20 becomes 5, 7, 6, 20.
    Rect r = control->rect;
    if ((control->flags & FormCtlFlag_shown) == 0) {
        r.x1 = r.x0 + 1;
        r.y1 = r.y0 + 1;
    } else {
        if (r.x1 == r.x0)
            r.x1 = r.x0 + 1;
        if (r.y1 == r.y0)
            r.y1 = r.y0 + 1;
    }
    *rect = r;
    return Err_none;
}

// The control borrows the font and does not close it. The size is in 16.16 fixed point, so 12 is
// passed as 12 << 16, or 786432. A null font or a size of 0 makes FormCtl_measureText fall back on
// the module's defaults.
ErrorNumber FormCtl_setFont(FormCtl* control, FontInstance* font, std::int32_t size)
{
    if (control == nullptr)
        return Err_formNull;
    control->font = font;
    control->fontSize = size;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Module defaults

ErrorNumber FormCtl_setDefaultFamily(EngineContext* ctx, const char16_t* family)
{
    FormCtlModule* m = moduleOf(ctx);
    if (m == nullptr)
        return Err_formNull;
    char16_t* copy = nullptr;
    // The copy is made before the old name is freed, so a shortage of memory leaves the previous
    // family in place. A default font that is already open is not replaced, so the family has to
    // be set before the first FormCtl_getDefaultFont.
    if (family != nullptr && (copy = UStr_dup(family)) == nullptr)
        return Err_outOfMemory;
    Heap_free(m->defaultFamily);
    m->defaultFamily = copy;
    return Err_none;
}

ErrorNumber FormCtl_getDefaultSize(EngineContext* ctx, std::uint16_t* size)
{
    *size = 0;
    FormCtlModule* m = moduleOf(ctx);
    if (m == nullptr)
        return Err_formNull;
    *size = m->defaultSize;
    return Err_none;
}

ErrorNumber FormCtl_getDefaultFont(EngineContext* ctx, FontInstance** out)
{
    *out = nullptr;
    FormCtlModule* m = moduleOf(ctx);
    if (m == nullptr)
        return Err_formNull;
    // The font is opened on first use, and the lock keeps two threads from both opening it. The
    // guard lets go on each return, including the one inside ERR_TRY. The font belongs to the
    // module, so callers must not close it.
    PalLockGuard hold(&m->fontLock);
    if (m->defaultFont == nullptr) {
        const char16_t* families[1] = {m->defaultFamily};
        ERR_TRY(FontEngine_openFont(ctx, families, m->defaultFamily != nullptr ? 1 : 0, 3, nullptr,
                                    &m->defaultFont));
    }
    *out = m->defaultFont;
    return Err_none;
}

// Font and size are settled separately: the argument first, then the control's own, then the
// module's default. A call may thus combine its own font with the control's size.
ErrorNumber FormCtl_measureText(EngineContext* ctx, const FormCtl* control, const char16_t* text, FontInstance* font,
                                std::int32_t size, Rect* box)
{
    if (control == nullptr || text == nullptr || box == nullptr)
        return Err_formNull;
    if (font == nullptr)
        font = control->font;
    if (font == nullptr)
        ERR_TRY(FormCtl_getDefaultFont(ctx, &font));
    if (size == 0)
        size = control->fontSize;
    if (size == 0) {
        std::uint16_t points = 0;
        ERR_TRY(FormCtl_getDefaultSize(ctx, &points));
        size = static_cast<std::int32_t>(points) << 16;
    }
    const TextDecoration options{1, 0, 1};
    // Receives the four edges in the order of Rect's fields. box is written after the measuring
    // has succeeded, so it keeps its old contents on an error.
    std::int32_t b[4] = {0, 0, 0, 0};
    ERR_TRY(FontEngine_measureText(font, size, 24, &options, 0x140000, text, static_cast<std::uint32_t>(UStr_len(text)),
                                   0, 0, nullptr, b));
    *box = {b[0], b[1], b[2], b[3]};
    return Err_none;
}
