// Form records: creation and attributes, closing at the form's end, the
// controls of a form (registration, owners, collection), radio groups while
// the form is parsed, reset and the activation callbacks of the controls.
// Submission is in form_submit.cpp.
#include "forms/form_record.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "forms/form_controls.h"
#include "forms/form_widgets.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/ustr.h"

namespace {

// Ties each form element to a record holding its attributes and the list of parts that belong to
// it from outside its subtree, and carries out reset and the activation of controls. While a form
// is parsed its record is the document's active form: Umo_Form_create opens it, controls register
// against it, and Umo_Form_close settles its defaults and drops the radio groups. The controls of
// a form are therefore found by a walk of its subtree plus the record's array. Where the tree's
// lock and a control's lock are both taken here, the tree's comes first.
constexpr std::uint32_t k_radioBuckets = 256;
constexpr std::uint32_t k_resetCode = 7;

bool isGroup(const Umo_Node* node)
{
    return node != nullptr && Umo_Node_getType(node) == Umo_Node_group;
}

bool destroying(const Umo_Node* node)
{
    return (node->flags & Umo_NodeFlag_destroying) != 0;
}

// Subtype 4 is what Umo_Form_create gives a form element. A node being destroyed does not count,
// so Umo_Form_recordOf gives null for it.
bool isFormGroup(const Umo_Node* node)
{
    return isGroup(node) && Umo_Node_getSubtype(node) == 4 && !destroying(node);
}

// A group's object word means different things by subtype: the FormCtl for 1, the owning form node
// for 2, the record for 4. The subtype has to be tested before the cast.
FormCtl* controlOf(Umo_Node* node)
{
    if (!isGroup(node) || Umo_Node_getSubtype(node) != 1 || destroying(node))
        return nullptr;
    return static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object);
}

// A form-related group (subtype 2), such as a fieldset.
bool isRelated(const Umo_Node* node)
{
    return isGroup(node) && Umo_Node_getSubtype(node) == 2 && !destroying(node);
}

// The search starts at the parent, so a form element is not its own owner, and among nested forms
// the nearest one is found.
Umo_Node* formAbove(Umo_Node* node)
{
    for (Umo_Node* n = node != nullptr ? node->parent : nullptr; n != nullptr; n = n->parent)
        if (isFormGroup(n))
            return n;
    return nullptr;
}

// A node counts as inside itself.
bool inside(const Umo_Node* node, const Umo_Node* ancestor)
{
    for (const Umo_Node* n = node; n != nullptr; n = n->parent)
        if (n == ancestor)
            return true;
    return false;
}

// FNV-1a over the 16-bit units of the name, wrapping in 32 bits. For "a" the hash is 0xE40C292C,
// and its remainder by 256 is 0x2C, bucket 44. An empty name would give the bucket of the start
// value.
std::uint32_t hashName(const char16_t* name)
{
    std::uint32_t h = 2166136261u;
    for (; *name != 0; ++name)
        h = (h ^ *name) * 16777619u;
    return h % k_radioBuckets;
}

// The radioGroups field holds the address of an array of k_radioBuckets chain heads, hence the
// cast. Names and groups are owned by the table, the checked controls are not. The field is nulled
// at the end, so both Umo_Form_close and Umo_Form_free may call this for the same record.
void freeRadioGroups(Umo_FormRecord* record)
{
    if (record->radioGroups == nullptr)
        return;
    Umo_RadioGroup** buckets = reinterpret_cast<Umo_RadioGroup**>(record->radioGroups);
    for (std::uint32_t i = 0; i < k_radioBuckets; ++i) {
        for (Umo_RadioGroup* g = buckets[i]; g != nullptr;) {
            Umo_RadioGroup* next = g->next;
            Heap_free(g->name);
            Heap_free(g);
            g = next;
        }
    }
    Heap_free(buckets);
    record->radioGroups = nullptr;
}

// The group of name in record, made when missing; null out of memory.
Umo_RadioGroup* radioGroup(Umo_FormRecord* record, const char16_t* name)
{
    // The table is made when the first group is needed, and zeroed so that each bucket starts as
    // an empty chain.
    if (record->radioGroups == nullptr) {
        auto* buckets = static_cast<Umo_RadioGroup**>(Heap_calloc(k_radioBuckets, sizeof(Umo_RadioGroup*)));
        if (buckets == nullptr)
            return nullptr;
        record->radioGroups = reinterpret_cast<Umo_RadioGroup*>(buckets);
    }
    Umo_RadioGroup** buckets = reinterpret_cast<Umo_RadioGroup**>(record->radioGroups);
    Umo_RadioGroup** head = &buckets[hashName(name)];
    // Different names can share a bucket, so the name itself is compared.
    for (Umo_RadioGroup* g = *head; g != nullptr; g = g->next)
        if (UStr_compare(g->name, name) == 0)
            return g;
    auto* g = static_cast<Umo_RadioGroup*>(Heap_calloc(1, sizeof(Umo_RadioGroup)));
    if (g == nullptr)
        return nullptr;
    // The group is linked only after its name is copied, so the comparison above does not meet a
    // null name.
    if ((g->name = UStr_dup(name)) == nullptr) {
        Heap_free(g);
        return nullptr;
    }
    g->next = *head;
    *head = g;
    return g;
}

// A checked radio entering its form: the first checked one of a name stays
// checked, every later one is unchecked.
void enterRadio(Umo_FormRecord* record, FormCtl* radio)
{
    int on = 0;
    (void)FormCtl_isChecked(radio, &on);
    // An unchecked or unnamed radio, or one without a form record, joins no group and keeps its
    // state.
    if (on == 0 || radio->name == nullptr || radio->name[0] == 0 || record == nullptr)
        return;
    Umo_RadioGroup* g = radioGroup(record, radio->name);
    // With two checked radios named "size", the first is stored in g->checked; the second finds it
    // there and is unchecked. When there is no memory for the group the radio is unchecked as
    // well.
    if (g == nullptr || (g->checked != nullptr && g->checked != radio)) {
        // Under the tree's write lock (the caller's), then the control's:
        // the order drawing takes them in.
        PalLockGuard hold(&FormCtl_getRoot(radio)->lock);
        (void)FormCtl_setChecked(radio, 0);
        return;
    }
    g->checked = radio;
}

ErrorNumber copyUrl(const Url* from, Url** to)
{
    *to = nullptr;
    if (from == nullptr)
        return Err_none;
    *to = Url_clone(from);
    return *to != nullptr ? Err_none : Err_outOfMemory;
}

bool isSeparator(char16_t c)
{
    return c == u',' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u' ';
}

// Whether a converter from UTF-16 to charset is there.
bool canEncode(std::int32_t charset)
{
    char* bytes = nullptr;
    // Converts one letter as a probe. The bytes start as null and are freed whatever the outcome;
    // only the error code matters.
    ErrorNumber e = Charset_fromUtf16(u"a", 1, &bytes, charset, nullptr);
    Heap_free(bytes);
    return e == Err_none;
}

void payloadDestroy(Umo_Document*, void* payload)
{
    Umo_Form_free(static_cast<Umo_FormRecord*>(payload));
}

constexpr Umo_PayloadClass k_recordClass = {
    .destroy = payloadDestroy,
    .release = nullptr,
    .clone = nullptr,
};

// The document of a control's element, for the callbacks.
Umo_Document* documentOf(FormCtl* c)
{
    return c != nullptr ? FormCtl_getOwner(c) : nullptr;
}

}  // namespace

// ---- Records ----

ErrorNumber Umo_Form_register(EngineContext* ctx)
{
    return Umo_registerPayloadClass(ctx, Umo_Payload_formRecord, &k_recordClass);
}

Umo_FormRecord* Umo_Form_recordOf(Umo_Node* formNode)
{
    if (!isFormGroup(formNode))
        return nullptr;
    return static_cast<Umo_FormRecord*>(reinterpret_cast<Umo_GroupNode*>(formNode)->object);
}

ErrorNumber Umo_Form_create(Umo_Document* document, Umo_Node* formNode, Umo_FormRecord** out)
{
    *out = nullptr;
    // Any group node is accepted here, since Umo_Group_setKind below is what makes it a form by
    // giving it subtype 4 and the record.
    if (document == nullptr || !isGroup(formNode))
        return Err_umoNullNode;
    auto* record = static_cast<Umo_FormRecord*>(Heap_calloc(1, sizeof(Umo_FormRecord)));
    if (record == nullptr)
        return Err_outOfMemory;
    record->formNode = formNode;
    ErrorNumber err = Umo_Group_setKind(document, formNode, 4, record);
    if (err != Err_none) {
        // The record is not the active form yet, so on failure it can be dropped without touching
        // the document's state.
        Heap_free(record);
        return err;
    }
    {
        // Umo_Form_close takes no lock of its own, so this lock covers both closing the earlier
        // form and making the new one active, with no state in between visible to other holders of
        // the tree's lock.
        Umo_WriteLockGuard lock;
        lock.lockWait(document);
        // A form still open (a missing end tag) ends where the next one starts.
        if (Umo_Document_getActiveForm(document) != nullptr)
            (void)Umo_Form_close(document, 1);
        Umo_Document_setActiveForm(document, record);
    }
    *out = record;
    return Err_none;
}

// A null pointer or a zero means "leave as it is", so attributes may arrive over several calls. A
// null record is accepted and changes nothing. The fields are stored in the order of the
// parameters, and an out-of-memory return keeps those already stored.
ErrorNumber Umo_Form_setFields(Umo_FormRecord* record, const Url* action, std::uint32_t method,
                               std::uint32_t encoding, const char16_t* acceptCharset)
{
    if (record == nullptr)
        return Err_none;
    if (action != nullptr) {
        // The copy is made before the old URL is destroyed, so a failure keeps the old action, and
        // passing the record's own URL works too.
        Url* copy = nullptr;
        ERR_TRY(copyUrl(action, &copy));
        Url_destroy(record->action);
        record->action = copy;
    }
    if (method != 0)
        record->method = method;
    if (encoding != 0)
        record->encoding = encoding;
    if (acceptCharset != nullptr) {
        // Same order as for the action: copy first, then free the old text.
        char16_t* copy = UStr_dup(acceptCharset);
        if (copy == nullptr)
            return Err_outOfMemory;
        Heap_free(record->acceptCharset);
        record->acceptCharset = copy;
    }
    return Err_none;
}

ErrorNumber Umo_Form_setAttributes(Umo_Document* document, const Url* action, std::uint32_t method,
                                   std::uint32_t encoding, const char16_t* acceptCharset)
{
    Umo_WriteLockGuard lock;
    lock.lockWait(document);
    // With no form open the record is null and the call succeeds without effect.
    auto* record = static_cast<Umo_FormRecord*>(Umo_Document_getActiveForm(document));
    ErrorNumber err = Umo_Form_setFields(record, action, method, encoding, acceptCharset);
    return err;
}

ErrorNumber Umo_Form_setAttributesOf(Umo_Document* document, Umo_Node* formNode, const Url* action,
                                     std::uint32_t method, std::uint32_t encoding, const char16_t* acceptCharset)
{
    Umo_WriteLockGuard lock;
    lock.lockWait(document);
    // A node that is not a form gives a null record, and so success without effect, whereas
    // Umo_Form_getAttributes reports Err_umoNullNode for it.
    ErrorNumber err = Umo_Form_setFields(Umo_Form_recordOf(formNode), action, method, encoding, acceptCharset);
    return err;
}

// Each output may be null when the caller does not want it. The URL and the charset text are
// copies made under the read lock, which the caller has to free, so they stay valid after the form
// changes or goes away.
ErrorNumber Umo_Form_getAttributes(Umo_Document* document, Umo_Node* formNode, Url** action, std::uint32_t* method,
                                   std::uint32_t* encoding, char16_t** acceptCharset)
{
    if (action != nullptr)
        *action = nullptr;
    if (acceptCharset != nullptr)
        *acceptCharset = nullptr;
    Umo_ReadLockGuard lock(document);
    Umo_FormRecord* record = Umo_Form_recordOf(formNode);
    // The first error is kept, and the steps below run only while there is none, which also
    // protects the reads through record.
    ErrorNumber err = record == nullptr ? Err_umoNullNode : Err_none;
    if (err == Err_none && action != nullptr)
        err = copyUrl(record->action, action);
    if (err == Err_none && method != nullptr)
        *method = record->method;
    if (err == Err_none && encoding != nullptr)
        *encoding = record->encoding;
    if (err == Err_none && acceptCharset != nullptr && record->acceptCharset != nullptr &&
        (*acceptCharset = UStr_dup(record->acceptCharset)) == nullptr)
        err = Err_outOfMemory;
    return err;
}

ErrorNumber Umo_Form_setTarget(Umo_Document* document, Umo_Node* formNode, const char16_t* text, std::size_t length)
{
    char16_t* copy = nullptr;
    // The copy is made before the lock is taken. A null text leaves copy null, which clears the
    // target further down.
    if (text != nullptr && (copy = UStr_dupN(text, length)) == nullptr)
        return Err_outOfMemory;
    Umo_WriteLockGuard lock;
    lock.lockWait(document);
    Umo_FormRecord* record = Umo_Form_recordOf(formNode);
    if (record == nullptr) {
        // The form was not found, so the copy has no owner but this function.
        Heap_free(copy);
        return Err_umoNullNode;
    }
    Heap_free(record->target);
    record->target = copy;
    return Err_none;
}

ErrorNumber Umo_Form_getTarget(Umo_Document* document, Umo_Node* formNode, char16_t** out)
{
    *out = nullptr;
    Umo_ReadLockGuard lock(document);
    Umo_FormRecord* record = Umo_Form_recordOf(formNode);
    ErrorNumber err = record == nullptr ? Err_umoNullNode : Err_none;
    // A form without a target succeeds and leaves *out null; a caller must not take null for an
    // error.
    if (err == Err_none && record->target != nullptr && (*out = UStr_dup(record->target)) == nullptr)
        err = Err_outOfMemory;
    return err;
}

// Finishes the document's active form; the callers here hold the tree's write lock. Without an
// active form it succeeds and does nothing. With detach 0 the record is completed but stays the
// active form.
ErrorNumber Umo_Form_close(Umo_Document* document, int detach)
{
    auto* record = static_cast<Umo_FormRecord*>(Umo_Document_getActiveForm(document));
    if (record == nullptr)
        return Err_none;
    // Gives back the spare slots: an array of 10 with 3 used becomes one of 3. A part registered
    // later still fits, because addToArray grows a full array again. Empty slots below
    // controlCount are kept.
    if (record->capacity > record->controlCount) {
        // Zero needs its own branch, because a reallocation to 0 bytes may return null, which
        // would be taken for lack of memory.
        if (record->controlCount == 0) {
            Heap_free(record->controls);
            record->controls = nullptr;
            record->capacity = 0;
        } else {
            void* smaller = Heap_realloc(record->controls, record->controlCount * sizeof(Umo_Node*));
            if (smaller == nullptr)
                return Err_outOfMemory;
            record->controls = static_cast<Umo_Node**>(smaller);
            record->capacity = record->controlCount;
        }
    }
    // The method has to be settled before the encoding, because the next test depends on it: a
    // form with no method becomes a GET form and so gets the urlencoded encoding.
    if (record->method == 0)
        record->method = Umo_FormMethod_get;
    // A GET form is urlencoded even when its markup asked for something else; only another method
    // keeps a given encoding.
    if (record->encoding == 0 || record->method == Umo_FormMethod_get)
        record->encoding = Umo_FormEncoding_urlencoded;
    if (detach != 0)
        Umo_Document_setActiveForm(document, nullptr);
    // The radio groups only serve the parse: later checks walk the tree.
    freeRadioGroups(record);
    std::uint32_t documentCharset = 0;
    (void)Umo_Document_getCharset(document, &documentCharset);
    // The document's charset is the starting point, and stays when the accepted charsets below do
    // not name UTF-8.
    record->charset = static_cast<std::int32_t>(documentCharset);
    if (record->encoding != Umo_FormEncoding_plain && record->acceptCharset != nullptr) {
        const char16_t* p = record->acceptCharset;
        // Looks through the list for UTF-8 and ignores other names. In "iso-8859-1, utf-8" the
        // first name has n = 10 and another id, so p moves on by 10; the comma and the space are
        // skipped, and "utf-8" with n = 5 sets the charset and ends the search.
        while (*p != 0) {
            while (*p != 0 && isSeparator(*p))
                ++p;
            std::size_t n = 0;
            while (p[n] != 0 && !isSeparator(p[n]))
                ++n;
            // Only separators were left, as in "latin1, ": the list is finished.
            if (n == 0)
                break;
            char16_t* name = UStr_dupN(p, n);
            if (name == nullptr)
                return Err_outOfMemory;
            int id = -1;
            ErrorNumber e = Charset_idFromName(name, &id);
            Heap_free(name);
            if (e == Err_none && id == Charset_utf8) {
                record->charset = Charset_utf8;
                break;
            }
            p += n;
        }
    }
    // The text must be convertible when the form is sent, so a charset with no converter from
    // UTF-16 is replaced by Latin-1.
    if (!canEncode(record->charset))
        record->charset = Charset_latin1;
    return Err_none;
}

ErrorNumber Umo_Form_end(Umo_Document* document)
{
    if (document == nullptr)
        return Err_none;
    // Umo_Form_close expects the write lock to be held, so it is taken here for callers that come
    // from outside.
    Umo_WriteLockGuard lock;
    lock.lockWait(document);
    ErrorNumber err = Umo_Form_close(document, 1);
    return err;
}

void Umo_Form_free(Umo_FormRecord* record)
{
    if (record == nullptr)
        return;
    // The controls outside the form element forget it (they are alive: one
    // destroyed before took itself out of the array).
    for (std::uint32_t i = 0; i < record->controlCount; ++i) {
        Umo_Node* n = record->controls[i];
        // The subtype is read directly instead of through controlOf, which gives null for a node
        // being destroyed; such a node has its back pointer cleared too.
        if (n != nullptr && isGroup(n) && Umo_Node_getSubtype(n) == 1) {
            // A control keeps its form in c->form, a related group in its object word. Each is
            // cleared only if it still names this form, so a part that has moved to another form
            // keeps its new owner.
            auto* c = static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(n)->object);
            if (c != nullptr && c->form == record->formNode)
                c->form = nullptr;
        } else if (n != nullptr && isGroup(n) && Umo_Node_getSubtype(n) == 2 &&
                   reinterpret_cast<Umo_GroupNode*>(n)->object == record->formNode) {
            reinterpret_cast<Umo_GroupNode*>(n)->object = nullptr;
        }
    }
    freeRadioGroups(record);
    Url_destroy(record->action);
    Heap_free(record->target);
    Heap_free(record->acceptCharset);
    Heap_free(record->controls);
    Heap_free(record);
}

// ---- Controls ----

namespace {

// Puts node in the record's array of parts outside the form element: the
// first free slot, else appended (10 slots, then twice as many).
ErrorNumber addToArray(Umo_FormRecord* record, Umo_Node* node)
{
    // Starts out as "append"; the loop replaces it when a slot emptied by Umo_Form_forgetControl
    // or Umo_Form_setGroupOwner can be used again.
    std::uint32_t slot = record->controlCount;
    for (std::uint32_t i = 0; i < record->controlCount; ++i) {
        if (record->controls[i] == nullptr) {
            slot = i;
            break;
        }
    }
    if (slot == record->controlCount) {
        if (record->controlCount == record->capacity) {
            // The capacity goes 10, 20, 40 and so on: the eleventh part in a full array of 10
            // makes it 20. The limit on the next line refuses growth long before the doubling
            // could wrap in 32 bits.
            const std::uint32_t grown = record->capacity == 0 ? 10 : record->capacity * 2;
            void* bigger = grown > 0x10000000u ? nullptr : Heap_realloc(record->controls, grown * sizeof(Umo_Node*));
            if (bigger == nullptr)
                return Err_outOfMemory;
            record->controls = static_cast<Umo_Node**>(bigger);
            record->capacity = grown;
        }
        // Only an appended part raises the count; a reused slot already lies below it.
        ++record->controlCount;
    }
    // Written last, so a failed growth leaves the array as it was.
    record->controls[slot] = node;
    return Err_none;
}

}  // namespace

// Chooses the callback by control type; types not listed get none from here. The record is used
// for radios only and may be null, in which case the callback is still set but the radio joins no
// group.
void Umo_Form_attachControl(Umo_FormRecord* record, FormCtl* c)
{
    switch (c->type) {
    case FormType_submit:
    case FormType_image:
    case FormType_buttonSubmit:
    case 4:
        (void)FormCtl_setNotify(c, Umo_Form_onSubmitButton);
        break;
    case FormType_reset:
    case FormType_buttonPlain:
        (void)FormCtl_setNotify(c, Umo_Form_onResetButton);
        break;
    case FormType_text:
    case FormType_password:
    case FormType_textarea:
        (void)FormCtl_setNotify(c, Umo_Form_onTextEnter);
        break;
    case FormType_radio:
        (void)FormCtl_setNotify(c, Umo_Form_onRadioChecked);
        enterRadio(record, c);
        break;
    default:
        break;
    }
}

ErrorNumber Umo_Form_registerControl(Umo_Document* document, Umo_Node* explicitForm, Umo_Node* controlNode)
{
    // Two kinds of node may register: controls, and related groups such as fieldsets, for which c
    // stays null from here on.
    FormCtl* c = controlOf(controlNode);
    if (c == nullptr && !isRelated(controlNode))
        return Err_umoNullNode;
    Umo_WriteLockGuard lock;
    lock.lockWait(document);
    Umo_FormRecord* record = explicitForm != nullptr
                                 ? Umo_Form_recordOf(explicitForm)
                                 : static_cast<Umo_FormRecord*>(Umo_Document_getActiveForm(document));
    // The tree decides first: a form element above the control wins even over an explicit form.
    // The record's array is used only for a part that stands outside any form element.
    Umo_Node* ancestor = formAbove(controlNode);
    if (ancestor != nullptr || record == nullptr) {
        // Inside a form element the element is the form: nothing to keep.
        if (c != nullptr)
            Umo_Form_attachControl(ancestor != nullptr ? Umo_Form_recordOf(ancestor) : nullptr, c);
        return Err_none;
    }
    ErrorNumber err = Err_none;
    if (c == nullptr) {
        // A form-related group keeps its form in its own word, listed in
        // the form's array.
        err = Umo_Form_setGroupOwner(controlNode, record->formNode);
    } else if ((err = addToArray(record, controlNode)) == Err_none) {
        // The owner is stored only after the array has a slot for the control, because
        // Umo_Form_free goes through that array to clear the pointer.
        c->form = record->formNode;
        Umo_Form_attachControl(record, c);
    }
    return err;
}

void Umo_Form_unregisterControl(Umo_Document* document, Umo_Node* controlNode)
{
    FormCtl* c = controlOf(controlNode);
    if (c == nullptr && !isRelated(controlNode))
        return;
    Umo_WriteLockGuard lock;
    lock.lockWait(document);
    // A control and a related group store their owner in different words, so each has its own way
    // of letting go.
    if (c != nullptr)
        Umo_Form_forgetControl(c);
    else
        (void)Umo_Form_setGroupOwner(controlNode, nullptr);
}

// Cuts the links between a control and the form stored in c->form. A control without a stored form
// is left alone, since there is no array entry to remove.
void Umo_Form_forgetControl(FormCtl* control)
{
    if (control == nullptr || control->form == nullptr)
        return;
    Umo_Node* form = control->form;
    // Cleared before the record is looked up, so the pointer goes even when the form is being
    // destroyed and gives no record.
    control->form = nullptr;
    Umo_FormRecord* record = Umo_Form_recordOf(form);
    if (record == nullptr)
        return;
    // The slot is emptied and the others do not move, so readers of the array have to expect null
    // entries; addToArray fills them again.
    for (std::uint32_t i = 0; i < record->controlCount; ++i)
        if (record->controls[i] == control->element)
            record->controls[i] = nullptr;
    // The groups exist only until the form is closed. Clearing the pointer keeps the table from
    // naming a control that has left, and lets the next checked radio of that name take the place.
    if (record->radioGroups != nullptr) {
        Umo_RadioGroup** buckets = reinterpret_cast<Umo_RadioGroup**>(record->radioGroups);
        for (std::uint32_t i = 0; i < k_radioBuckets; ++i)
            for (Umo_RadioGroup* g = buckets[i]; g != nullptr; g = g->next)
                if (g->checked == control)
                    g->checked = nullptr;
    }
}

// A stored owner comes before the tree: a control that stands in form B but stores form A gives A.
// If the stored node is null or no longer a live form, the nearest form element above the node is
// used. The result carries no reference; Umo_Form_getFormNode adds one for callers without the
// lock.
ErrorNumber Umo_Form_findOwner(Umo_Node* node, Umo_Node** formNode)
{
    *formNode = nullptr;
    if (node == nullptr)
        return Err_umoNullNode;
    Umo_Node* owner = nullptr;
    if (FormCtl* c = controlOf(node); c != nullptr)
        owner = c->form;
    else if (isGroup(node) && Umo_Node_getSubtype(node) == 2 && !destroying(node))
        owner = static_cast<Umo_Node*>(reinterpret_cast<Umo_GroupNode*>(node)->object);
    *formNode = owner != nullptr && isFormGroup(owner) ? owner : formAbove(node);
    return *formNode != nullptr ? Err_none : Err_umoNullNode;
}

void Umo_Form_setOwner(Umo_Node* controlNode, Umo_Node* formNode)
{
    if (FormCtl* c = controlOf(controlNode))
        c->form = formNode;
    else
        (void)Umo_Form_setGroupOwner(controlNode, formNode);
}

// Moves a group from its present owner to formNode; a null formNode only releases it. Controls and
// form elements are refused, because their object word holds a FormCtl or a record and must not be
// overwritten.
ErrorNumber Umo_Form_setGroupOwner(Umo_Node* group, Umo_Node* formNode)
{
    if (!isGroup(group) || Umo_Node_getSubtype(group) == 1 || Umo_Node_getSubtype(group) == 4)
        return Err_umoNotGroup;
    // Stays null when the group is only being released, and then no slot is taken.
    Umo_FormRecord* record = nullptr;
    if (formNode != nullptr && (!isFormGroup(formNode) || (record = Umo_Form_recordOf(formNode)) == nullptr))
        return Err_umoNullNode;
    auto* g = reinterpret_cast<Umo_GroupNode*>(group);
    // Only a form-related group has an owner in its object word.
    auto* old = Umo_Node_getSubtype(group) == 2 ? static_cast<Umo_Node*>(g->object) : nullptr;
    // Returning here also keeps the group from being listed twice for the same form.
    if (old == formNode)
        return Err_none;
    // The owner's array lists the group, so that a form destroyed first
    // clears the group's word, and a group destroyed first leaves the array.
    if (record != nullptr)
        ERR_TRY(addToArray(record, group));
    // The old entry is removed only after the new one is in place, so running out of memory above
    // leaves the old ownership whole.
    if (Umo_FormRecord* before = old != nullptr ? Umo_Form_recordOf(old) : nullptr; before != nullptr)
        for (std::uint32_t i = 0; i < before->controlCount; ++i)
            if (before->controls[i] == group)
                before->controls[i] = nullptr;
    g->object = formNode;
    return Err_none;
}

ErrorNumber Umo_Form_getFormNode(Umo_Document* document, Umo_Node* node, Umo_Node** formNode)
{
    *formNode = nullptr;
    if (document == nullptr || node == nullptr)
        return Err_umoNullNode;
    Umo_ReadLockGuard lock(document);
    Umo_Node* form = nullptr;
    ErrorNumber err = Umo_Form_findOwner(node, &form);
    if (err == Err_none) {
        // The reference is added while the read lock is still held, so the node cannot be freed
        // between being found and being returned. The caller has to release it.
        Umo_Node_addRef(document, form);
        *formNode = form;
    }
    return err;
}

// Gives the controls in the form's subtree in document order, then those listed from outside it.
// The caller frees the array with Heap_free; with no controls it is null and the count is 0. The
// nodes carry no references, so the tree's lock has to be held while they are used, as the callers
// here do.
ErrorNumber Umo_Form_collectControls(Umo_Document*, Umo_FormRecord* record, Umo_Node*** nodes, std::uint32_t* count)
{
    *nodes = nullptr;
    *count = 0;
    if (record == nullptr)
        return Err_umoNullNode;
    std::uint32_t capacity = 0;
    auto add = [&](Umo_Node* n) -> bool {
        if (*count == capacity) {
            // Grows 16, 32, 64: the seventeenth control makes room for 32.
            const std::uint32_t grown = capacity == 0 ? 16 : capacity * 2;
            void* bigger = grown > 0x10000000u ? nullptr : Heap_realloc(*nodes, grown * sizeof(Umo_Node*));
            if (bigger == nullptr)
                return false;
            *nodes = static_cast<Umo_Node**>(bigger);
            capacity = grown;
        }
        (*nodes)[(*count)++] = n;
        return true;
    };
    Umo_Node* top = record->formNode;
    // Document order over the subtree, without recursion.
    Umo_Node* n = reinterpret_cast<Umo_GroupNode*>(top)->firstChild;
    // Visits a node, then its children, then its next sibling.
    while (n != nullptr) {
        if (controlOf(n) != nullptr && !add(n)) {
            // A partial list is not handed out: on failure the caller gets null and 0.
            Heap_free(*nodes);
            *nodes = nullptr;
            *count = 0;
            return Err_outOfMemory;
        }
        if (isGroup(n) && reinterpret_cast<Umo_GroupNode*>(n)->firstChild != nullptr) {
            n = reinterpret_cast<Umo_GroupNode*>(n)->firstChild;
            continue;
        }
        // At the end of a row of siblings, climbs until some ancestor has a next sibling. Reaching
        // top means the subtree is done. Testing for top first keeps the walk from going on to the
        // form's own siblings.
        while (n != nullptr && n != top && n->next == nullptr)
            n = n->parent;
        n = n != nullptr && n != top ? n->next : nullptr;
    }
    for (std::uint32_t i = 0; i < record->controlCount; ++i) {
        Umo_Node* c = record->controls[i];
        // Skips empty slots, related groups, which are no controls, and parts that now stand
        // inside the form element, since the walk above has already added those.
        if (c == nullptr || controlOf(c) == nullptr || inside(c, top))
            continue;
        if (!add(c)) {
            Heap_free(*nodes);
            *nodes = nullptr;
            *count = 0;
            return Err_outOfMemory;
        }
    }
    return Err_none;
}

// Counts the controls that decide what Enter in a text field does. Controls from outside the form
// element come after those inside it, so lastSubmit is the last button in that order.
// submitFromText uses it only when there is exactly one button.
ErrorNumber Umo_Form_countKinds(Umo_Document* document, Umo_FormRecord* record, std::uint32_t* textFields,
                                std::uint32_t* submitButtons, FormCtl** lastSubmit)
{
    *textFields = 0;
    *submitButtons = 0;
    *lastSubmit = nullptr;
    Umo_Node** nodes = nullptr;
    std::uint32_t count = 0;
    // On an error the outputs keep the zeros and null set above.
    ERR_TRY(Umo_Form_collectControls(document, record, &nodes, &count));
    for (std::uint32_t i = 0; i < count; ++i) {
        FormCtl* c = controlOf(nodes[i]);
        if (c == nullptr)
            continue;
        switch (c->type) {
        case FormType_text:
        case FormType_password:
        case FormType_textarea:
            ++*textFields;
            break;
        case FormType_buttonSubmit:
        case 4:
        case FormType_submit:
        case FormType_image:
            ++*submitButtons;
            *lastSubmit = c;
            break;
        default:
            break;
        }
    }
    Heap_free(nodes);
    return Err_none;
}

// ---- Select lists ----

namespace {

FormCtl* controlOfClass(Umo_Node* node, std::uint32_t classId)
{
    FormCtl* c = controlOf(node);
    return c != nullptr && FormCtl_isOfClass(c, classId) ? c : nullptr;
}

bool isOptgroup(const Umo_Node* node)
{
    return isGroup(node) && reinterpret_cast<const Umo_GroupNode*>(node)->tag == HtmlTag_Optgroup;
}

// The select group an option group stands in: its parent, or the parent of
// its optgroup; null for any other place.
Umo_Node* listGroupOf(Umo_Node* optionGroup)
{
    // One optgroup level is looked through, so an option in an optgroup nested in another one has
    // no list here.
    Umo_Node* p = optionGroup->parent;
    if (p != nullptr && isOptgroup(p))
        p = p->parent;
    return controlOfClass(p, FormClass_select) != nullptr ? p : nullptr;
}

// Where option goes in select's list: the listed options before it in the
// select element, in document order.
std::uint32_t listIndex(Umo_Node* selectGroup, FormCtl* select, Umo_Node* optionGroup)
{
    // For a select holding option A and an optgroup with B and C, the index of C is 2: A and B are
    // counted, the optgroup itself is not.
    std::uint32_t index = 0;
    Umo_Node* n = reinterpret_cast<Umo_GroupNode*>(selectGroup)->firstChild;
    while (n != nullptr && n != optionGroup) {
        FormCtl* o = controlOfClass(n, FormClass_option);
        // An option that stands in the element but has not joined the list yet is left out,
        // because the index has to fit the list as it is now.
        if (o != nullptr && o->parent == select)
            ++index;
        if (isOptgroup(n) && reinterpret_cast<Umo_GroupNode*>(n)->firstChild != nullptr) {
            n = reinterpret_cast<Umo_GroupNode*>(n)->firstChild;
            continue;
        }
        // Climbs out of a finished optgroup to what follows it, and ends at the select itself.
        while (n != nullptr && n != selectGroup && n->next == nullptr)
            n = n->parent;
        n = n != nullptr && n != selectGroup ? n->next : nullptr;
    }
    return index;
}

bool choosesOne(FormCtl* select)
{
    int multiple = 0;
    (void)Select_isMultiple(select, &multiple);
    return multiple == 0;
}

}  // namespace

ErrorNumber Umo_Select_addOption(Umo_Node* selectGroup, Umo_Node* optionGroup)
{
    FormCtl* select = controlOfClass(selectGroup, FormClass_select);
    FormCtl* option = controlOfClass(optionGroup, FormClass_option);
    if (select == nullptr || option == nullptr)
        return Err_umoNullNode;
    // The option must stand in this select, directly or in one of its optgroups, or listIndex
    // could not find its place.
    if (listGroupOf(optionGroup) != selectGroup)
        return Err_umoNotGroup;
    // A repeated call for a listed option changes nothing and posts no event.
    if (option->parent == select)
        return Err_none;
    // An option still listed by another parent leaves that one first, so that it is in one list at
    // a time.
    if (option->parent != nullptr)
        (void)FormCtl_removeChild(option->parent, option);
    PalLockGuard hold(&FormCtl_getRoot(select)->lock);
    // Read before the insertion, so 0 means that this option is the first of the list.
    std::uint32_t had = 0;
    (void)FormCtl_getOptionCount(select, &had);
    const std::uint32_t index = listIndex(selectGroup, select, optionGroup);
    // The option's own state is read before it joins, since it decides below whether the option is
    // to be the chosen one.
    int on = 0;
    (void)FormCtl_isChecked(option, &on);
    ERR_TRY(FormCtl_insertChild(select, option, index));
    option->flags |= FormCtlFlag_listOption;
    (void)FormCtl_setDelegateToParent(option, 1);
    // A list that chooses one option always shows one chosen: its first
    // option until a selected one comes. A multiple list may have none.
    if (on != 0 || (had == 0 && choosesOne(select)))
        ERR_TRY(FormCtl_selectIndex(select, index));
    return FormCtl_postNodeEvent(select, 1, 1);
}

ErrorNumber Umo_Select_removeOption(Umo_Node* selectGroup, Umo_Node* optionGroup)
{
    FormCtl* select = controlOfClass(selectGroup, FormClass_select);
    FormCtl* option = controlOfClass(optionGroup, FormClass_option);
    if (select == nullptr || option == nullptr)
        return Err_umoNullNode;
    if (option->parent != select)
        return Err_umoNotGroup;
    PalLockGuard hold(&FormCtl_getRoot(select)->lock);
    // Has to be known before the option leaves, to tell whether the list is losing its chosen
    // option.
    int on = 0;
    (void)FormCtl_isChecked(option, &on);
    ERR_TRY(FormCtl_removeChild(select, option));
    option->flags &= ~FormCtlFlag_listOption;
    (void)FormCtl_setDelegateToParent(option, 0);
    std::uint32_t left = 0;
    (void)FormCtl_getOptionCount(select, &left);
    // In a list A, B, C with B chosen, removing B chooses index 0, which is A. Removing an option
    // that was not chosen keeps the choice, and a multiple or an emptied list gets no replacement.
    if (on != 0 && left > 0 && choosesOne(select))
        ERR_TRY(FormCtl_selectIndex(select, 0));
    return FormCtl_postNodeEvent(select, 1, 1);
}

ErrorNumber Umo_Select_onOptionInserted(Umo_Node* node)
{
    if (!isGroup(node) || destroying(node))
        return Err_none;
    if (controlOfClass(node, FormClass_option) != nullptr) {
        // An option outside a select, for instance in a part of the tree not yet joined to one, is
        // not an error: it joins when it or its optgroup is inserted there.
        Umo_Node* selectGroup = listGroupOf(node);
        return selectGroup != nullptr ? Umo_Select_addOption(selectGroup, node) : Err_none;
    }
    // An optgroup brings its options along.
    if (isOptgroup(node) && controlOfClass(node->parent, FormClass_select) != nullptr)
        for (Umo_Node* n = reinterpret_cast<Umo_GroupNode*>(node)->firstChild; n != nullptr; n = n->next)
            if (controlOfClass(n, FormClass_option) != nullptr)
                ERR_TRY(Umo_Select_addOption(node->parent, n));
    return Err_none;
}

void Umo_Select_onOptionRemoved(Umo_Document*, Umo_Node* node)
{
    if (!isGroup(node) || destroying(node))
        return;
    // Finds the select through the option's parent control and not through the tree, so it does
    // not depend on where the node stands at this moment. An option in no list is passed over.
    auto leaveList = [](Umo_Node* optionGroup) {
        FormCtl* option = controlOfClass(optionGroup, FormClass_option);
        if (option != nullptr && option->parent != nullptr && option->parent->element != nullptr)
            (void)Umo_Select_removeOption(option->parent->element, optionGroup);
    };
    // A control drops its form as well as its list; for anything but an option leaveList does
    // nothing.
    if (FormCtl* c = controlOf(node)) {
        Umo_Form_forgetControl(c);
        leaveList(node);
        return;
    }
    if (isRelated(node)) {
        (void)Umo_Form_setGroupOwner(node, nullptr);
        return;
    }
    // The options of an optgroup leave the list one by one, matching how they joined it.
    if (isOptgroup(node))
        for (Umo_Node* n = reinterpret_cast<Umo_GroupNode*>(node)->firstChild; n != nullptr; n = n->next)
            leaveList(n);
}

// ---- Reset ----

ErrorNumber Umo_Form_reset(Umo_Document* document, Umo_Node* formNode)
{
    {
        // This lock ends with the block, before Umo_Form_resetControls asks for the write lock on
        // the same tree.
        Umo_ReadLockGuard lock(document);
        if (isFormGroup(formNode)) {
            // Code 7 cannot be cancelled: a handler's false result does not
            // stop the reset. The handlers run through the script host's
            // runHandler hook (Umo_ScriptHooks).
            Umo_NodeEvent event{};
            event.target = formNode;
            event.input.word[Umo_Input_code] = k_resetCode;
            Umo_dispatchEvent(formNode, document, Umo_Phase_targetAndBubble, k_resetCode, &event);
        }
    }
    return Umo_Form_resetControls(document, formNode);
}

ErrorNumber Umo_Form_resetControls(Umo_Document* document, Umo_Node* formNode)
{
    // The controls' states change: under the tree's write lock, each control
    // under its own lock too (the order drawing takes them in).
    Umo_WriteLockGuard treeLock;
    treeLock.lockWait(document);
    // Looked up again under the write lock, because between the two locks the handlers or another
    // thread may have changed the form.
    Umo_FormRecord* record = Umo_Form_recordOf(formNode);
    if (record == nullptr)
        return Err_umoNullNode;
    Umo_Node** nodes = nullptr;
    std::uint32_t count = 0;
    ErrorNumber err = Umo_Form_collectControls(document, record, &nodes, &count);
    // The first error ends the loop and is returned, leaving later controls as they were; the
    // array is freed either way.
    for (std::uint32_t i = 0; err == Err_none && i < count; ++i) {
        FormCtl* c = controlOf(nodes[i]);
        if (c == nullptr)
            continue;
        PalLockGuard hold(&FormCtl_getRoot(c)->lock);
        switch (c->type) {
        case FormType_select:
            (void)Select_resetToDefaults(c);
            break;
        case FormType_checkbox:
        case FormType_radio: {
            int on = 0;
            (void)FormCtl_isDefaultChecked(c, &on);
            // Takes radios R1 and R2 of one name, both checked by default: R1 comes first and is
            // checked, then R2 finds it and gets 0.
            if (on != 0 && c->type == FormType_radio && c->name != nullptr) {
                // Only the first radio of a name checked by default stays checked.
                for (std::uint32_t j = 0; j < i && on != 0; ++j) {
                    // Only earlier radios are looked at. They have been reset already, so their
                    // present state is their state after the reset and not what the user chose.
                    FormCtl* o = controlOf(nodes[j]);
                    int was = 0;
                    if (o != nullptr && o->type == FormType_radio && o->name != nullptr &&
                        UStr_compare(o->name, c->name) == 0 && FormCtl_isChecked(o, &was) == Err_none && was != 0)
                        on = 0;
                }
            }
            (void)FormCtl_setChecked(c, on);
            break;
        }
        case FormType_text:
        case FormType_password:
        case FormType_hidden:
        case FormType_textarea:
        case 1280: {
            // A text area's default is its markup text, kept as it was parsed.
            const char16_t* v = FormCtl_getValueAttribute(c);
            // A control without a default value is set to the empty text.
            err = FormCtl_setValue(c, v != nullptr ? v : u"", v != nullptr ? UStr_len(v) : 0);
            break;
        }
        default:
            break;
        }
    }
    Heap_free(nodes);
    return err;
}

// ---- Activation callbacks ----

namespace {

enum class ActionKind { submit, reset, textEnter };

// What a control's activation asks of its form, done once no control's lock
// is held (FormInput_defer).
struct FormAction {
    ActionKind kind;
    FormCtl* control;
    char16_t* coordinates;  // owned: an image button's point, or null
};

// The control's form, read under the tree's read lock.
Umo_Node* ownerOf(Umo_Document* document, FormCtl* c)
{
    // The lock covers just the lookup and is gone on return, so that the submit or reset that
    // follows can take its own locks.
    Umo_Node* form = nullptr;
    Umo_ReadLockGuard lock(document);
    if (Umo_Form_findOwner(c->element, &form) != Err_none)
        form = nullptr;
    return form;
}

ErrorNumber submitFromText(Umo_Document* document, Umo_Node* form, FormCtl* c)
{
    std::uint32_t fields = 0, buttons = 0;
    FormCtl* button = nullptr;
    ErrorNumber err = Err_none;
    {
        // Counting needs the tree's lock, but it must be released before the events and the
        // submission below, which is why this stands in a block.
        Umo_ReadLockGuard lock(document);
        err = Umo_Form_countKinds(document, Umo_Form_recordOf(form), &fields, &buttons, &button);
    }
    ERR_TRY(err);
    // With exactly one submit button Enter acts through that button. With none, or with several,
    // the number of text fields decides further down.
    if (buttons == 1) {
        if (button->type == FormType_image || button->type == 4) {
            Umo_FormSubmitter submitter{c, 4, nullptr};
            return Umo_Form_submitWithEvent(document, form, &submitter);
        }
        // Pressing the one button: over, press and release at no position.
        Umo_Node* got = nullptr;
        ERR_TRY(FormCtl_getNode(button, &got));
        // Releases the node when the function returns, on each path below.
        Umo_NodeRef node(got, Umo_NodeReleaser{document});
        if (node == nullptr)
            return Err_none;
        // The order matters, as a release counts only after a press; the first event that fails
        // ends the sequence.
        for (std::uintptr_t code : {std::uintptr_t{16}, std::uintptr_t{15}, std::uintptr_t{18}}) {
            Umo_InputRecord input{};
            input.word[0] = Umo_InputClass_pointer;
            input.word[1] = code;
            input.word[5] = 0x7fffffff;
            input.word[6] = 0x7fffffff;
            input.word[13] = 1;  // the button byte: the first button
            err = Umo_postNodeEvent(document, node.get(), input);
            if (err != Err_none)
                break;
        }
        return err;
    }
    // Reached with no button or more than one. A form with a single text field is submitted
    // without a submitter; with two or more fields Enter does nothing.
    if (fields <= 1)
        return Umo_Form_submitWithEvent(document, form, nullptr);
    return Err_none;
}

// Runs at once or later and frees the action in both cases, so the pointer must not be used after
// this call.
ErrorNumber runAction(void* data)
{
    auto* a = static_cast<FormAction*>(data);
    FormCtl* c = a->control;
    Umo_Document* document = documentOf(c);
    // The form is looked up when the action runs, not when it was started, because a deferred
    // action may find the control moved. Without a document, element or form nothing is done and
    // the action is only freed.
    Umo_Node* form = document != nullptr && c->element != nullptr ? ownerOf(document, c) : nullptr;
    ErrorNumber err = Err_none;
    if (form != nullptr) {
        switch (a->kind) {
        case ActionKind::submit: {
            Umo_FormSubmitter submitter{c, 4, a->coordinates};
            // The submitter carries the string from here on, so it is cleared to keep the
            // Heap_free below from freeing it too.
            a->coordinates = nullptr;
            err = Umo_Form_submitWithEvent(document, form, &submitter);
            break;
        }
        case ActionKind::reset: err = Umo_Form_reset(document, form); break;
        case ActionKind::textEnter: err = submitFromText(document, form, c); break;
        }
    }
    Heap_free(a->coordinates);
    Heap_free(a);
    return err;
}

// Runs the action now, or after the control's lock is released when an
// input delivery holds it. Takes coordinates over.
ErrorNumber startAction(ActionKind kind, FormCtl* control, char16_t* coordinates)
{
    auto* a = static_cast<FormAction*>(Heap_alloc(sizeof(FormAction)));
    if (a == nullptr) {
        // The string was handed over by the caller, so it has to be freed on this path as well.
        Heap_free(coordinates);
        return Err_outOfMemory;
    }
    *a = FormAction{kind, control, coordinates};
    int deferred = 0;
    // Sets deferred when the action has been queued. It then belongs to the queue and runAction
    // frees it, so this function may not touch it again.
    ErrorNumber err = FormInput_defer(runAction, a, &deferred);
    if (err != Err_none) {
        // The action was not taken, so both the string and the action are freed here.
        Heap_free(a->coordinates);
        Heap_free(a);
        return err;
    }
    // Not queued means that no input delivery is under way, and the action runs now with its own
    // result returned.
    return deferred != 0 ? Err_none : runAction(a);
}

}  // namespace

ErrorNumber Umo_Form_onSubmitButton(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 1;
    // Code 4 is the activation; other messages are answered with result 1 and start nothing.
    if (message->code != 4)
        return Err_none;
    FormCtl* c = message->control;
    char16_t* coordinates = nullptr;
    if (c->type == FormType_image || c->type == 4) {
        // An image button sends where it was clicked ("x,y" in the message);
        // activated without a pointer (by a key) it sends 0,0.
        const auto* point = reinterpret_cast<const char16_t*>(message->value);
        // The text is copied because a deferred action can run after the message it came from has
        // ended. startAction takes the copy over.
        coordinates = UStr_dup(point != nullptr ? point : u"0,0");
        if (coordinates == nullptr)
            return Err_outOfMemory;
    }
    return startAction(ActionKind::submit, c, coordinates);
}

ErrorNumber Umo_Form_onResetButton(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 1;
    if (message->code != 4)
        return Err_none;
    // A reset carries no point, so the coordinates are null, which the cleanup accepts.
    return startAction(ActionKind::reset, message->control, nullptr);
}

ErrorNumber Umo_Form_onRadioChecked(FormCtlMessage* message, std::uintptr_t* result)
{
    // The other radios of the name in the same form are unchecked (a walk
    // of the tree under its write lock).
    return FormRadio_groupNotify(message, result);
}

ErrorNumber Umo_Form_onTextEnter(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 1;
    if (message->code != 4)
        return Err_none;
    // Whether Enter submits is not decided here but in submitFromText, once the action runs and
    // the form's controls can be counted.
    return startAction(ActionKind::textEnter, message->control, nullptr);
}
