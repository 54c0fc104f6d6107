// Forms and form controls for scripts: the Form class (submission settings,
// controls by index and by name, submit and reset), the input class of every
// control (value, checked state, its form, a select's options), and the
// Option and OptionArray classes through which scripts fill select lists.
// Controls are read and written through the forms module's record.
#include "script/dom/dom_form.h"

#include <cstring>
#include <utility>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/ustr.h"
#include "script/dom/dom_collection.h"
#include "script/dom/dom_document.h"
#include "script/dom/dom_node.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"

namespace {

// Turns script reads, writes and calls on form objects into work on document nodes and on the form
// hooks. Wrapping a node attaches a private record to a script object; the class hooks find that
// record, pass the same-origin gate and switch on the id, where negative ids are named properties
// and ids from 0 up are list indexes. A select hands indexes, length and selectedIndex to an
// OptionArray made on first use, and a form uses a collection of its controls likewise.
// DomForm_initClass must run before nodes are wrapped, since it stores the prototypes.
constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;
constexpr std::uint8_t P = JsProp_permanent;

// The Type_ values go into a record's header, while Subtype_control is the group subtype that
// marks a node as carrying a FormCtl. FlagSelected is the bit selectedIndexOf tests in a control's
// flags.
enum : std::uint32_t {
    Tag_option = 87,
    Tag_select = 96,
    Type_form = 3,
    Type_control = 6,
    Type_optionArray = 0,
    Subtype_control = 1,
    FlagSelected = 0x20000,
};

JsValue emptyString(JsContext* cx)
{
    return JsValue_fromString(Js_getEmptyString(cx));
}

// A script string of a heap text, which is freed: the empty string for
// none, null when the string cannot be made.
JsValue takeText(JsContext* cx, char16_t* text)
{
    // Length 0 covers both a null pointer and an empty text, so takeText(cx, nullptr) gives the
    // empty string. The text is freed even when the copy fails, so the caller must not use it
    // again.
    const std::size_t n = text != nullptr ? UStr_len(text) : 0;
    JsString* s = n > 0 ? JsString_newCopyN(cx, text, n, 0) : Js_getEmptyString(cx);
    Heap_free(text);
    return s != nullptr ? JsValue_fromString(s) : JsValue_null;
}

JsValue bytesText(JsContext* cx, const char* text)
{
    JsString* s = Js_newStringFromBytes(cx, text, std::strlen(text));
    return s != nullptr ? JsValue_fromString(s) : JsValue_null;
}

// The element's name as a script string (the empty string when it has none).
JsValue nameOf(JsContext* cx, ScriptDocument* sd, Umo_Node* node)
{
    std::uint16_t key = 0;
    char16_t* text = nullptr;
    // A key of 0 means no name. If this lookup fails or finds none, text stays null and takeText
    // answers with the empty string instead of an error.
    if (Umo_Group_getName(sd->document, node, &key) == Err_none && key != 0)
        (void)Umo_Document_nameOf(sd->document, key, &text);
    return takeText(cx, text);
}

// The form control of a group, or null.
FormCtl* controlOf(Umo_Document* document, Umo_Node* node)
{
    std::uint32_t subtype = 0;
    void* object = nullptr;
    // The subtype is checked before the cast below, which holds for Subtype_control. The control
    // is borrowed from the node: this file does not free it.
    if (node == nullptr || Umo_Group_getKind(document, node, &subtype, &object) != Err_none ||
        subtype != Subtype_control)
        return nullptr;
    return static_cast<FormCtl*>(object);
}

// A value as a new heap text; null when it does not convert or memory runs out.
char16_t* textOf(JsContext* cx, JsValue value, std::size_t* length)
{
    JsValue s = JsValue_void;
    // Converting an object runs its toString, so script code may execute here and may fail.
    // *length is set once the conversion has worked; the caller frees the copy with Heap_free.
    if (!Js_convertValue(cx, value, JsType_string, &s) || !JsValue_isString(s))
        return nullptr;
    JsString* str = JsValue_toString(s);
    *length = JsString_length(str);
    return UStr_dupN(JsString_chars(str), *length);
}

ErrorNumber stopRequested(ScriptDocument* sd)
{
    return PalThread_stopRequested(ScriptDocument_getEngine(sd));
}

// ---- OptionArray ----

struct OptionArrayPrivate {
    NodePrivate base;  // type 0, the select
    // Owned by the record and freed by optionArrayFinalize. It is the filtered list that the
    // indexes 0, 1, 2 refer to.
    NodeCollection* collection;
};

bool optionArrayGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool optionArraySet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
void optionArrayFinalize(JsContext* cx, JsObject* obj);

const JsClass k_optionArrayClass = ScriptHost_class(
    u"OptionArray", {.getProperty = optionArrayGet, .setProperty = optionArraySet, .finalize = optionArrayFinalize});

// optionArrayGet and optionArraySet compare against these raw numbers, and the input class passes
// -1 and -2 as well, so a change here must be made in those places too.
constexpr JsPropertySpec k_optionArrayProperties[] = {
    {u"length", -1, E, nullptr, nullptr},
    {u"selectedIndex", -2, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Calls to these methods succeed but change nothing; scripts edit the list by assigning to an
// index, to length or to selectedIndex.
constexpr JsFunctionSpec k_optionArrayMethods[] = {
    {u"add", ScriptHost_doNothing, 1, 0, 0},    {u"item", ScriptHost_doNothing, 1, 0, 0},
    {u"namedItem", ScriptHost_doNothing, 1, 0, 0}, {u"remove", ScriptHost_doNothing, 1, 0, 0},
    {u"tags", ScriptHost_doNothing, 1, 0, 0},   {u"urns", ScriptHost_doNothing, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

OptionArrayPrivate* optionArrayOf(JsContext* cx, JsObject* obj)
{
    return static_cast<OptionArrayPrivate*>(Js_getInstancePrivate(cx, obj, &k_optionArrayClass, nullptr));
}

// Walks the collection from 0 and stops at the first option whose flags hold FlagSelected, so a
// list with options 1 and 3 selected gives 1. The end of the list, a failed lookup and a node that
// is not a control all give -1, which scripts see as no selection.
std::int32_t selectedIndexOf(ScriptDocument* sd, NodeCollection* collection)
{
    for (std::uint32_t i = 0;; ++i) {
        Umo_Node* node = nullptr;
        if (NodeCollection_item(collection, i, &node) != Err_none || node == nullptr)
            return -1;
        FormCtl* control = controlOf(sd->document, node);
        Umo_Node_release(sd->document, node);
        const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
        std::uint32_t flags = 0;
        if (control == nullptr || hooks == nullptr || hooks->getFlags(control, &flags) != Err_none)
            return -1;
        if ((flags & FlagSelected) != 0)
            return static_cast<std::int32_t>(i);
    }
}

bool optionArrayGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    OptionArrayPrivate* data = optionArrayOf(cx, obj);
    if (data == nullptr)
        return false;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    // An index past the end yields no node and so undefined; a failed lookup leaves *vp as it
    // came.
    if (n >= 0) {
        Umo_Node* node = nullptr;
        if (NodeCollection_item(data->collection, static_cast<std::uint32_t>(n), &node) != Err_none)
            return true;
        ScriptDocument* owner = ScriptHost_scriptDocumentOfObject(cx, obj);
        JsObject* option = node != nullptr && owner != nullptr ? ScriptContext_wrapNode(owner, node) : nullptr;
        // Released after the wrapper is made, since this gives up the reference that
        // NodeCollection_item handed out.
        Umo_Node_release(sd->document, node);
        *vp = option != nullptr ? JsValue_fromObject(option) : JsValue_void;
        return true;
    }
    if (n == -2) {
        *vp = JsValue_fromInt(selectedIndexOf(sd, data->collection));
        return true;
    }
    if (n == -1) {
        std::uint32_t count = 0;
        if (NodeCollection_length(data->collection, &count) != Err_none)
            return false;
        *vp = JsValue_fromInt(count);
    }
    return true;
}

// Appends blank options for the indexes first to last - 1; the stop
// request is looked at for each.
ErrorNumber addBlankOptions(ScriptDocument* sd, Umo_Node* select, std::uint32_t first, std::uint32_t last)
{
    // With first 3 and last 5 this appends two options, which become indexes 3 and 4. A stop or a
    // failure midway leaves the options added so far in place.
    for (std::uint32_t i = first; i < last; ++i) {
        ERR_TRY(stopRequested(sd));
        Umo_Node* option = nullptr;
        ERR_TRY(DomDocument_createElementNode(sd->document, Tag_option, &option));
        // The result is held back so that the reference from creation is released on failure too;
        // returning here at once would leak it.
        ErrorNumber err = Umo_Node_insert(sd->document, select, Umo_Insert_lastChild, option, nullptr);
        Umo_Node_release(sd->document, option);
        ERR_TRY(err);
    }
    return Err_none;
}

// Takes a node out of the tree: the removal takes the reference over; a
// removal that fails (a closing document, a dead node) leaves it here,
// given back with the owner.
ErrorNumber removeHeld(ScriptDocument* sd, Umo_NodeRef node)
{
    ErrorNumber err = Umo_Node_remove(sd->document, node.get());
    if (err == Err_none)
        (void)node.release();
    return err;
}

// Removes options from index on until the list is that short.
ErrorNumber truncateOptions(ScriptDocument* sd, NodeCollection* collection, std::uint32_t index)
{
    for (;;) {
        ERR_TRY(stopRequested(sd));
        Umo_Node* node = nullptr;
        // The same index is read each round because a removal moves the rest down. Cutting five
        // options to length 2 removes the item at 2 three times, then finds no node there and
        // ends.
        ERR_TRY(NodeCollection_item(collection, index, &node));
        if (node == nullptr)
            return Err_none;
        ERR_TRY(removeHeld(sd, Umo_NodeRef(node, Umo_NodeReleaser{sd->document})));
    }
}

// Returns true when nothing failed, which is the result a property hook hands back to the engine.
// The error, or Err_none, is recorded as the stop status first.
bool failed(ScriptDocument* sd, ErrorNumber err)
{
    (void)ScriptDocument_setStopStatus(sd, err);
    return err == Err_none;
}

bool selectAt(ScriptDocument* sd, NodeCollection* collection, std::int32_t index)
{
    // Negative indexes, and below them indexes past the end, are accepted without change, so
    // selectedIndex = -1 does not clear a selection.
    if (index < 0)
        return true;
    Umo_Node* node = nullptr;
    if (NodeCollection_item(collection, static_cast<std::uint32_t>(index), &node) != Err_none)
        return false;
    if (node == nullptr)
        return true;
    FormCtl* control = controlOf(sd->document, node);
    Umo_Node_release(sd->document, node);
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    if (control == nullptr || hooks == nullptr)
        return false;
    ErrorNumber err = hooks->selectOption(control, static_cast<std::uint32_t>(index));
    // Err_notFound from the hook counts as success, so the script goes on.
    return err == Err_none || err == Err_notFound;
}

bool optionClassOf(JsContext* cx, JsObject* obj);

bool optionArraySet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    // Ids that are doubles are let in too and are brought to 32 bits by Js_valueToInt32 below;
    // other ids, such as string names, pass without effect.
    if (!JsValue_isInt(id) && !JsValue_isDouble(id))
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    std::int32_t n = 0;
    if (!Js_valueToInt32(cx, id, &n))
        return true;
    OptionArrayPrivate* data = optionArrayOf(cx, obj);
    if (data == nullptr)
        return false;
    Umo_Node* select = data->base.node;
    if (n == -2) {
        std::int32_t index = 0;
        if (!Js_valueToInt32(cx, *vp, &index))
            return true;
        return selectAt(sd, data->collection, index);
    }
    if (n == -1) {
        double d = 0;
        std::int32_t wanted = 0;
        // A length that does not convert or is negative changes nothing and raises no error.
        if (!Js_valueToNumber(cx, *vp, &d) || !Js_valueToInt32(cx, *vp, &wanted) || wanted < 0)
            return true;
        // No list grows past the cap: such a length changes nothing.
        if (static_cast<std::uint32_t>(wanted) > DomOption_maxOptions)
            return true;
        std::uint32_t count = 0;
        if (NodeCollection_length(data->collection, &count) != Err_none)
            return false;
        const auto target = static_cast<std::uint32_t>(wanted);
        if (count < target)
            return failed(sd, addBlankOptions(sd, select, count, target));
        if (count > target)
            return failed(sd, truncateOptions(sd, data->collection, target));
        return true;
    }
    // Null passes this test, since it counts as an object value here, and the branch for it below
    // removes an option. Numbers, strings and undefined are ignored.
    if (n < 0 || !JsValue_isObject(*vp))
        return true;
    std::uint32_t count = 0;
    if (NodeCollection_length(data->collection, &count) != Err_none)
        return false;
    const auto index = static_cast<std::uint32_t>(n);
    if (JsValue_isNull(*vp)) {
        if (index >= count)
            return true;
        Umo_Node* node = nullptr;
        if (NodeCollection_item(data->collection, index, &node) != Err_none || node == nullptr)
            return node == nullptr;
        return failed(sd, removeHeld(sd, Umo_NodeRef(node, Umo_NodeReleaser{sd->document})));
    }
    // Only an Option goes into a list: any other object (an element, the
    // document) is refused, and no list grows past the cap.
    JsObject* value = JsValue_toObject(*vp);
    if (!optionClassOf(cx, value))
        return false;
    NodePrivate* option = ScriptHost_nodePrivateOf(cx, value);
    // An index at or over the cap is ignored with success, while an Option without a node fails.
    // The cap also bounds how many blank options the next step may add.
    if (option == nullptr || option->node == nullptr || index >= DomOption_maxOptions)
        return index >= DomOption_maxOptions;
    // In a list of two, options[4] = o first adds blanks at 2 and 3, then appends o, which becomes
    // index 4.
    if (index >= count) {
        ErrorNumber err = addBlankOptions(sd, select, count, index);
        if (err == Err_none)
            err = Umo_Node_insert(sd->document, select, Umo_Insert_lastChild, option->node, nullptr);
        return failed(sd, err);
    }
    Umo_Node* got = nullptr;
    if (NodeCollection_item(data->collection, index, &got) != Err_none || got == nullptr)
        return false;
    Umo_NodeRef old(got, Umo_NodeReleaser{sd->document});
    // Without this, assigning an option to the place it already holds would insert it before
    // itself and then remove it from the list.
    if (old.get() == option->node)
        return true;
    // The new option goes in before the old one leaves, because the old node marks the place. If
    // the insert fails, the old option stays.
    ErrorNumber err = Umo_Node_insert(sd->document, old.get(), Umo_Insert_before, option->node, nullptr);
    if (err != Err_none)
        return failed(sd, err);
    return failed(sd, removeHeld(sd, std::move(old)));
}

void optionArrayFinalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<OptionArrayPrivate*>(Js_getPrivate(cx, obj));
    // An object whose set-up ended before its record was attached has nothing to free.
    if (data == nullptr)
        return;
    // When the object has no script document any more, the collection is parted from its document
    // before it is freed.
    if (ScriptHost_scriptDocumentOfObject(cx, obj) == nullptr)
        NodeCollection_detachDocument(data->collection);
    // The wrapped node is released and the object's pointer cleared before the two blocks are
    // freed; the record goes last because it holds the collection pointer.
    ScriptHost_releaseWrappedNode(&data->base, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    NodeCollection_free(data->collection);
    Js_free(cx, data);
}

// ---- Option ----

struct OptionPrivate {
    WrapperPrivate base;  // type 6, the option
    // Looked up by controlOf when the record is made, then handed to the hooks on later reads and
    // writes.
    FormCtl* control;
};

bool optionGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool optionSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);

const JsClass k_optionClass =
    DomNode_wrapperClass(u"Option", {.getProperty = optionGet, .setProperty = optionSet});

// A class test: the private pointer itself is not used, and an Option without a record fails too.
// optionArraySet needs it before it treats an object as an option.
bool optionClassOf(JsContext* cx, JsObject* obj)
{
    return Js_getInstancePrivate(cx, obj, &k_optionClass, nullptr) != nullptr;
}

// The ids run from -1 to -6 without a gap, which optionGet uses as its range check.
constexpr JsPropertySpec k_optionProperties[] = {
    {u"value", -1, E, nullptr, nullptr},         {u"text", -2, E, nullptr, nullptr},
    {u"defaultSelected", -3, E, nullptr, nullptr}, {u"selected", -4, E, nullptr, nullptr},
    {u"index", -5, E, nullptr, nullptr},         {u"selectedIndex", -6, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// A control's blur applies its document's focus again, and that of the
// focused frames inside it (the focus stays where it is); the other methods
// do nothing. None asks the same-origin gate.
bool controlBlur(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue*)
{
    // Inputs and options share this method, so it goes from the object to its document and reads
    // no record of either class.
    ScriptDocument* sd = ScriptHost_scriptDocumentOfObject(cx, obj);
    const ScriptFormHooks* hooks = sd != nullptr ? ScriptHost_formHooks(sd) : nullptr;
    if (hooks != nullptr && sd->document != nullptr)
        (void)hooks->refreshFocus(sd->document);
    return true;
}

constexpr JsFunctionSpec k_controlMethods[] = {
    {u"blur", controlBlur, 0, 0, 0},
    {u"click", ScriptHost_doNothing, 0, 0, 0},
    {u"focus", ScriptHost_doNothing, 0, 0, 0},
    {u"select", ScriptHost_doNothing, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

OptionPrivate* optionOf(JsContext* cx, JsObject* obj)
{
    return static_cast<OptionPrivate*>(Js_getInstancePrivate(cx, obj, &k_optionClass, nullptr));
}

JsObject* optionsOfSelect(ScriptDocument* sd, JsObject* select);

bool optionGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    OptionPrivate* data = optionOf(cx, obj);
    const std::intptr_t n = JsValue_toInt(id);
    if (data == nullptr || n < -6 || n > -1)
        return true;
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    // With no hooks, control is null too, so the cases below need to test control alone before
    // calling through hooks.
    FormCtl* control = hooks != nullptr ? data->control : nullptr;
    switch (n) {
    case -1: {
        if (control == nullptr)
            return true;
        char16_t* text = nullptr;
        ErrorNumber err = Err_none;
        {
            // The read lock covers the hook call and ends with this block, so the script string is
            // made after the document is unlocked.
            Umo_ReadLockGuard lock(sd->document);
            err = hooks->getValue(control, &text);
        }
        if (err == Err_none)
            *vp = takeText(cx, text);
        else
            Heap_free(text);
        return true;
    }
    case -2: {
        char16_t* text = nullptr;
        // An option without a usable control reads as empty text, whereas its value above is left
        // as it came.
        if (control == nullptr) {
            *vp = emptyString(cx);
        } else if (hooks->getOptionText(control, &text) == Err_none) {
            *vp = takeText(cx, text);
        } else {
            Heap_free(text);
        }
        return true;
    }
    case -3:
    case -4: {
        int on = 0;
        if (control != nullptr &&
            (n == -3 ? hooks->isDefaultChecked(control, &on) : hooks->isChecked(control, &on)) != Err_none)
            on = 0;
        *vp = JsValue_fromBoolean(on != 0);
        return true;
    }
    case -5: {
        std::int32_t index = -1;
        Umo_Node* found = nullptr;
        // The position is found by way of the list: from the option to its enclosing select, to
        // that select's wrapper and then its options object, whose collection is asked for the
        // node. An option in no select has no such ancestor and gives -1.
        const bool inSelect =
            Umo_Node_findAncestorByTag(sd->document, data->base.base.node, Tag_select, &found) == Err_none;
        // Takes over the ancestor's reference, so it is released on the way out of the case.
        const Umo_NodeRef select(found, Umo_NodeReleaser{sd->document});
        if (inSelect && select != nullptr) {
            JsObject* wrapper = ScriptContext_wrapNode(sd, select.get());
            JsObject* options = wrapper != nullptr ? optionsOfSelect(sd, wrapper) : nullptr;
            OptionArrayPrivate* list = options != nullptr ? optionArrayOf(cx, options) : nullptr;
            if (list == nullptr || NodeCollection_indexOf(list->collection, data->base.base.node, &index) != Err_none)
                index = -1;
        }
        *vp = JsValue_fromInt(index);
        return true;
    }
    // What is left is -6: an option has no list of its own, so its selectedIndex is -1.
    default:
        *vp = JsValue_fromInt(-1);
        return true;
    }
}

bool optionSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    OptionPrivate* data = optionOf(cx, obj);
    const std::intptr_t n = JsValue_toInt(id);
    if (data == nullptr)
        return true;
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    FormCtl* control = hooks != nullptr ? data->control : nullptr;
    if (n == -3 || n == -4) {
        bool on = false;
        if (!Js_valueToBoolean(cx, *vp, &on))
            return true;
        // -3 goes to initChecked and -4 to setChecked. A failing hook is not reported; the read at
        // the end shows the script what the control holds.
        if (control != nullptr)
            (void)(n == -3 ? hooks->initChecked(control, on ? 1 : 0) : hooks->setChecked(control, on ? 1 : 0));
    } else if (n == -1 || n == -2) {
        std::size_t length = 0;
        char16_t* text = textOf(cx, *vp, &length);
        if (text == nullptr)
            return true;
        if (control != nullptr) {
            // value is written under the document's write lock and is skipped when the lock is not
            // granted; the text copy is freed in either case.
            if (n == -2) {
                (void)hooks->setOptionText(control, text, length);
            } else if (Umo_WriteLockGuard lock; lock.lock(sd->document) == Err_none) {
                (void)hooks->setValue(control, text, length);
            }
        }
        Heap_free(text);
    }
    // Writes to index and selectedIndex come here without touching the control, so the script gets
    // back the current position or -1 and nothing moves.
    return optionGet(cx, obj, id, vp);
}

// Shared by new Option and DomOption_wrap. False leaves the object without a record, so optionOf
// gives null for it and the property hooks leave values alone.
bool initOptionPrivate(JsContext* cx, JsObject* obj, ScriptDocument* sd, Umo_Node* node)
{
    if (node == nullptr)
        return false;
    FormCtl* control = controlOf(sd->document, node);
    if (control == nullptr)
        return false;
    auto* data = static_cast<OptionPrivate*>(Js_alloc(cx, sizeof(OptionPrivate)));
    if (data == nullptr)
        return false;
    std::memset(data, 0, sizeof(*data));
    // When this fails the record's memory is freed without a release; once it has succeeded, a
    // failure has to release the node before freeing.
    if (ScriptHost_initNodePrivate(&data->base.base, Type_control, sd, node) != Err_none) {
        Js_free(cx, data);
        return false;
    }
    data->control = control;
    data->base.self = obj;
    if (!Js_setPrivate(cx, obj, data)) {
        ScriptHost_releaseWrappedNode(&data->base.base, cx);
        Js_free(cx, data);
        return false;
    }
    return true;
}

// new Option(text, value, defaultSelected, selected): an option element of
// the running document, in no tree until a list takes it.
bool optionConstruct(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    *rval = JsValue_void;
    ScriptDocument* sd = ScriptContext_documentOf(cx);
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    if (sd == nullptr || hooks == nullptr)
        return false;
    char16_t* text = nullptr;
    char16_t* value = nullptr;
    std::size_t textLength = 0, valueLength = 0;
    bool defaultSelected = false, selected = false;
    // A conversion runs only if the one before it worked, and a missing argument keeps its
    // default: new Option("A") leaves value null and both flags false.
    bool ok = true;
    if (argc > 0)
        ok = (text = textOf(cx, argv[0], &textLength)) != nullptr;
    if (ok && argc > 1)
        ok = (value = textOf(cx, argv[1], &valueLength)) != nullptr;
    if (ok && argc > 2)
        ok = Js_valueToBoolean(cx, argv[2], &defaultSelected);
    if (ok && argc > 3)
        ok = Js_valueToBoolean(cx, argv[3], &selected);
    Umo_Node* node = nullptr;
    ErrorNumber err = Err_none;
    if (ok) {
        err = DomDocument_createElementNode(sd->document, Tag_option, &node);
        // From here the record attached to obj serves the element, so the reference from creation
        // is dropped whether or not the set-up worked.
        ok = err == Err_none && initOptionPrivate(cx, obj, sd, node);
        Umo_Node_release(sd->document, node);
    }
    if (ok) {
        FormCtl* control = optionOf(cx, obj)->control;
        // The two flags are written even when no argument gave them, while value and text are
        // written only when given. The first hook that fails skips the rest and fails the
        // constructor.
        err = hooks->setChecked(control, selected ? 1 : 0);
        if (err == Err_none)
            err = hooks->initChecked(control, defaultSelected ? 1 : 0);
        if (err == Err_none && value != nullptr)
            err = hooks->setValue(control, value, valueLength);
        if (err == Err_none && text != nullptr)
            err = hooks->setOptionText(control, text, textLength);
        ok = err == Err_none;
    }
    Heap_free(text);
    Heap_free(value);
    if (!ok)
        (void)ScriptDocument_setStopStatus(sd, err);
    return ok;
}

// ---- input ----

enum InputKind : std::uint32_t {
    Kind_button = 0,
    Kind_checkbox = 1,
    Kind_fileupload = 2,
    Kind_hidden = 3,
    Kind_password = 4,
    Kind_radio = 5,
    Kind_reset = 6,
    Kind_select = 7,
    Kind_submit = 8,
    Kind_text = 9,
    Kind_textarea = 10,
    Kind_none = 11,
};

// Indexed by InputKind, so both must keep the same order: Kind_select is 7 and entry 7 is
// "select". Kind_none has no entry; DomInput_wrap keeps it out of the records, so the lookup for
// type stays in range.
constexpr const char* k_kindNames[] = {"button", "checkbox", "fileupload", "hidden", "password", "radio",
                                       "reset",  "select",   "submit",     "text",   "textarea"};

// Folds several control types into one kind, as 2 and 96 both give Kind_reset. A type not listed
// gives Kind_none, and DomInput_wrap then makes no object.
std::uint32_t kindOfControlType(std::uint16_t type)
{
    switch (type) {
    case 1: case 4: case 144: case 160: return Kind_button;
    case 48: return Kind_checkbox;
    case 112: return Kind_fileupload;
    case 128: return Kind_hidden;
    case 32: return Kind_password;
    case 64: return Kind_radio;
    case 2: case 96: return Kind_reset;
    case 256: return Kind_select;
    case 3: case 80: return Kind_submit;
    case 16: return Kind_text;
    case 1024: return Kind_textarea;
    default: return Kind_none;
    }
}

// Begins with WrapperPrivate so that DomNode_makeWrapper can create it by size and fill the common
// part; DomInput_wrap adds kind and control afterwards.
struct InputPrivate {
    WrapperPrivate base;  // type 6, the element
    JsObject* options;    // a select's OptionArray once made
    std::uint32_t kind;
    FormCtl* control;
};

// Negative so that they cannot clash with the option indexes a select accepts, and held in
// std::int8_t, which ends at -128.
enum InputProperty : std::int8_t {
    In_checked = -1,
    In_defaultChecked = -2,
    In_defaultValue = -3,
    In_form = -4,
    In_length = -5,
    In_name = -6,
    In_options = -7,
    In_selectedIndex = -8,
    In_type = -9,
    In_value = -10,
};

bool inputGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool inputSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);

const JsClass k_inputClass = DomNode_wrapperClass(u"input", {.getProperty = inputGet, .setProperty = inputSet});

constexpr JsPropertySpec k_inputProperties[] = {
    {u"checked", In_checked, E, nullptr, nullptr},
    {u"defaultChecked", In_defaultChecked, E, nullptr, nullptr},
    {u"value", In_value, E, nullptr, nullptr},
    {u"form", In_form, E, nullptr, nullptr},
    {u"type", In_type, E, nullptr, nullptr},
    {u"name", In_name, E, nullptr, nullptr},
    {u"length", In_length, E, nullptr, nullptr},
    {u"options", In_options, E, nullptr, nullptr},
    {u"selectedIndex", In_selectedIndex, E, nullptr, nullptr},
    {u"defaultValue", In_defaultValue, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

InputPrivate* inputOf(JsContext* cx, JsObject* obj)
{
    return static_cast<InputPrivate*>(Js_getInstancePrivate(cx, obj, &k_inputClass, nullptr));
}

// The select's options object, made on first need and kept as its own
// property "options".
JsObject* optionsOfSelect(ScriptDocument* sd, JsObject* select)
{
    JsContext* cx = sd->context->cx;
    InputPrivate* data = inputOf(cx, select);
    if (data == nullptr || data->kind != Kind_select)
        return nullptr;
    // Repeated reads of options give the same object, so a script can compare it or store things
    // on it.
    if (data->options != nullptr)
        return data->options;
    NodeCollection* collection = nullptr;
    if (NodeCollection_create(sd->document, data->base.base.node, &collection) != Err_none)
        return nullptr;
    if (NodeCollection_addFilter(collection, NodeFilter_options, nullptr, 0) != Err_none) {
        NodeCollection_free(collection);
        return nullptr;
    }
    auto* record = static_cast<OptionArrayPrivate*>(Js_alloc(cx, sizeof(OptionArrayPrivate)));
    if (record == nullptr) {
        NodeCollection_free(collection);
        return nullptr;
    }
    std::memset(record, 0, sizeof(*record));
    JsObject* options = nullptr;
    if (ScriptHost_initNodePrivate(&record->base, Type_optionArray, sd, data->base.base.node) == Err_none)
        options = Js_newObject(cx, &k_optionArrayClass, sd->context->optionArrayProto, select);
    // Until Js_setPrivate succeeds, no object owns the record or the collection, so they are freed
    // by hand. After it optionArrayFinalize frees both, which is why the failure further down
    // frees nothing.
    if (options == nullptr || !Js_setPrivate(cx, options, record)) {
        ScriptHost_releaseWrappedNode(&record->base, cx);
        Js_free(cx, record);
        NodeCollection_free(collection);
        return nullptr;
    }
    record->collection = collection;
    if (!Js_definePropertyStaticName(cx, select, u"options", -1, JsValue_fromObject(options), nullptr, nullptr, E))
        return nullptr;
    data->options = options;
    return options;
}

bool inputGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    InputPrivate* data = inputOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    if (data->kind == Kind_select && n >= 0) {
        // select[2] is answered by options[2]: the read is passed to the OptionArray, where
        // optionArrayGet finds the option.
        JsObject* options = optionsOfSelect(sd, obj);
        if (options == nullptr) {
            *vp = JsValue_void;
            return true;
        }
        return Js_getElement(cx, options, static_cast<std::int32_t>(n), vp);
    }
    Umo_Node* node = data->base.base.node;
    if (node == nullptr)
        return false;
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    switch (n) {
    case In_value: {
        // A file control does not tell scripts what was chosen, and inputSet drops writes to it,
        // so the empty string comes back either way.
        if (data->kind == Kind_fileupload) {
            *vp = emptyString(cx);
            return true;
        }
        if (data->kind == Kind_select) {
            // The selected option's value.
            JsObject* options = optionsOfSelect(sd, obj);
            // -2 is the OptionArray's selectedIndex. If it gives 2, element 2 is fetched and its
            // value property is read through optionGet; with nothing selected it gives -1 and the
            // result is the empty string.
            JsValue index = JsValue_fromInt(-1);
            JsValue option = JsValue_void;
            if (options != nullptr && Js_getElement(cx, options, -2, &index) && JsValue_isInt(index) &&
                JsValue_toInt(index) >= 0 &&
                Js_getElement(cx, options, static_cast<std::int32_t>(JsValue_toInt(index)), &option) &&
                JsValue_isObject(option) && !JsValue_isNull(option))
                return Js_getUtf16Property(cx, JsValue_toObject(option), u"value", vp);
            *vp = emptyString(cx);
            return true;
        }
        char16_t* text = nullptr;
        // Err_notFound stands until the hook answers, so a control without hooks takes the same
        // path as a failed read and gives the empty string.
        ErrorNumber err = Err_notFound;
        if (hooks != nullptr) {
            Umo_ReadLockGuard lock(sd->document);
            err = hooks->getValue(data->control, &text);
        }
        if (err != Err_none) {
            Heap_free(text);
            text = nullptr;
        }
        *vp = takeText(cx, text);
        return true;
    }
    case In_type:
        *vp = bytesText(cx, k_kindNames[data->kind]);
        return true;
    case In_selectedIndex:
    case In_length:
        // For other kinds length and selectedIndex leave *vp as it came.
        if (data->kind == Kind_select) {
            JsObject* options = optionsOfSelect(sd, obj);
            // Without an options object a select still answers: length 0 and selectedIndex -1.
            if (options == nullptr) {
                *vp = JsValue_fromInt(n == In_length ? 0 : -1);
                return true;
            }
            return Js_getElement(cx, options, n == In_length ? -1 : -2, vp);
        }
        return true;
    case In_options: {
        if (data->kind != Kind_select) {
            *vp = JsValue_void;
            return true;
        }
        JsObject* options = optionsOfSelect(sd, obj);
        *vp = options != nullptr ? JsValue_fromObject(options) : JsValue_null;
        return true;
    }
    case In_name:
        *vp = nameOf(cx, sd, node);
        return true;
    case In_form: {
        // Without hooks found stays null and form reads as null; a hook that fails makes the read
        // itself fail.
        Umo_Node* found = nullptr;
        if (hooks != nullptr && hooks->formOf(sd->document, node, &found) != Err_none)
            return false;
        const Umo_NodeRef form(found, Umo_NodeReleaser{sd->document});
        JsObject* wrapper = form != nullptr ? ScriptContext_wrapNode(sd, form.get()) : nullptr;
        *vp = wrapper != nullptr ? JsValue_fromObject(wrapper) : JsValue_null;
        return true;
    }
    // defaultValue and defaultChecked are fixed answers and do not consult the control.
    case In_defaultValue:
        *vp = emptyString(cx);
        return true;
    case In_defaultChecked:
        *vp = JsValue_fromBoolean(false);
        return true;
    case In_checked:
        if (data->kind == Kind_checkbox || data->kind == Kind_radio) {
            int on = 0;
            if (hooks == nullptr || hooks->isChecked(data->control, &on) != Err_none)
                on = 0;
            *vp = JsValue_fromBoolean(on != 0);
        }
        return true;
    default:
        return true;
    }
}

bool inputSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    InputPrivate* data = inputOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    // select[2] = o is passed on to optionArraySet, which checks the object's class and the cap.
    if (data->kind == Kind_select && n >= 0) {
        JsObject* options = optionsOfSelect(sd, obj);
        if (options == nullptr) {
            *vp = JsValue_void;
            return true;
        }
        return Js_setElement(cx, options, static_cast<std::int32_t>(n), vp);
    }
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    switch (n) {
    case In_value: {
        // Leaving by break still reads the value back, so a write to a file control ends as the
        // empty string.
        if (data->kind == Kind_fileupload || hooks == nullptr)
            break;
        std::size_t length = 0;
        char16_t* text = textOf(cx, *vp, &length);
        if (text == nullptr)
            return true;
        // The write lock ends with this statement, before inputGet takes the read lock on the same
        // document.
        if (Umo_WriteLockGuard lock; lock.lock(sd->document) == Err_none)
            (void)hooks->setValue(data->control, text, length);
        Heap_free(text);
        break;
    }
    case In_selectedIndex:
    case In_length:
        if (data->kind == Kind_select) {
            JsObject* options = optionsOfSelect(sd, obj);
            if (options == nullptr)
                return true;
            // A failed write fails the script here; otherwise the read at the end gives the real
            // result: length = 5 on three options adds two blanks and reads back 5.
            if (!Js_setElement(cx, options, n == In_length ? -1 : -2, vp))
                return false;
        }
        break;
    case In_checked: {
        bool on = false;
        if (!Js_valueToBoolean(cx, *vp, &on))
            return true;
        if (hooks != nullptr)
            (void)hooks->setChecked(data->control, on ? 1 : 0);
        break;
    }
    // name, type, form, options and the default properties cannot be set: the read below puts the
    // current value in place of the assigned one.
    default:
        break;
    }
    return inputGet(cx, obj, id, vp);
}

// ---- Form ----

struct FormPrivate {
    WrapperPrivate base;  // type 3, the form
    // Must start as null, since elementsOf takes a non-null pointer as ready to use.
    JsObject* elements;   // the controls once made (kept by the own property)
};

enum FormProperty : std::int8_t {
    Form_action = -2,
    Form_encoding = -16,
    Form_length = -31,
    Form_method = -32,
    Form_name = -33,
    Form_target = -62,
    Form_elements = -71,
};

bool formGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool formSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool formResolve(JsContext* cx, JsObject* obj, JsValue id);
bool formSubmit(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);
bool formReset(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval);

const JsClass k_formClass =
    DomNode_wrapperClass(u"Form", {.getProperty = formGet, .setProperty = formSet, .resolve = formResolve});

constexpr JsPropertySpec k_formProperties[] = {
    {u"length", Form_length, E | R, nullptr, nullptr},  {u"name", Form_name, E, nullptr, nullptr},
    {u"elements", Form_elements, E | R, nullptr, nullptr}, {u"method", Form_method, E, nullptr, nullptr},
    {u"action", Form_action, E, nullptr, nullptr},      {u"encoding", Form_encoding, E, nullptr, nullptr},
    {u"target", Form_target, E, nullptr, nullptr},      {nullptr, 0, 0, nullptr, nullptr},
};

// The methods a form answers itself: all but submit and reset hide the
// element methods of the same names and do nothing.
#define DOM_FORM_NOTHING(name) {name, ScriptHost_doNothing, 0, 0, 0}
// isFormMember scans this table as well, so a control whose name is listed here is not reachable
// as a property of the form.
constexpr JsFunctionSpec k_formMethods[] = {
    DOM_FORM_NOTHING(u"addBehaviour"), DOM_FORM_NOTHING(u"appendChild"), DOM_FORM_NOTHING(u"applyElement"),
    DOM_FORM_NOTHING(u"attachEvent"), DOM_FORM_NOTHING(u"blur"), DOM_FORM_NOTHING(u"clearAttributes"),
    DOM_FORM_NOTHING(u"click"), DOM_FORM_NOTHING(u"cloneNode"), DOM_FORM_NOTHING(u"componentFromPoint"),
    DOM_FORM_NOTHING(u"contains"), DOM_FORM_NOTHING(u"detachEvent"), DOM_FORM_NOTHING(u"dragDrop"),
    DOM_FORM_NOTHING(u"fireEvent"), DOM_FORM_NOTHING(u"focus"), DOM_FORM_NOTHING(u"getAdjacentText"),
    DOM_FORM_NOTHING(u"getAttribute"), DOM_FORM_NOTHING(u"getAttributeNode"),
    DOM_FORM_NOTHING(u"getBoundingClientRect"), DOM_FORM_NOTHING(u"getClientRects"),
    DOM_FORM_NOTHING(u"getElementsByTagName"), DOM_FORM_NOTHING(u"getExpression"),
    DOM_FORM_NOTHING(u"hasChildNodes"), DOM_FORM_NOTHING(u"insertAdjacentElement"),
    DOM_FORM_NOTHING(u"insertAdjacentHTML"), DOM_FORM_NOTHING(u"insertAdjacentText"),
    DOM_FORM_NOTHING(u"insertBefore"), DOM_FORM_NOTHING(u"item"), DOM_FORM_NOTHING(u"mergeAttributes"),
    DOM_FORM_NOTHING(u"namedItem"), DOM_FORM_NOTHING(u"normalize"), DOM_FORM_NOTHING(u"releaseCapture"),
    DOM_FORM_NOTHING(u"removeAttribute"), DOM_FORM_NOTHING(u"removeAttributeNode"),
    DOM_FORM_NOTHING(u"removeBehaviour"), DOM_FORM_NOTHING(u"removeChild"),
    DOM_FORM_NOTHING(u"removeExpression"), DOM_FORM_NOTHING(u"removeNode"),
    DOM_FORM_NOTHING(u"replaceAdjacentText"), DOM_FORM_NOTHING(u"replaceChild"),
    DOM_FORM_NOTHING(u"replaceNode"), {u"reset", formReset, 0, 0, 0}, DOM_FORM_NOTHING(u"scrollIntoView"),
    DOM_FORM_NOTHING(u"setActive"), DOM_FORM_NOTHING(u"setAttrbiuteNode"), DOM_FORM_NOTHING(u"setCapture"),
    DOM_FORM_NOTHING(u"setExpression"), {u"submit", formSubmit, 0, 0, 0}, DOM_FORM_NOTHING(u"swapNode"),
    DOM_FORM_NOTHING(u"urns"), {nullptr, nullptr, 0, 0, 0},
};
#undef DOM_FORM_NOTHING

FormPrivate* formOf(JsContext* cx, JsObject* obj)
{
    return static_cast<FormPrivate*>(Js_getInstancePrivate(cx, obj, &k_formClass, nullptr));
}

JsObject* elementsOf(ScriptDocument* sd, JsObject* form, FormPrivate* data)
{
    if (data->elements != nullptr)
        return data->elements;
    JsObject* elements = nullptr;
    DomCollection_create(sd, form, data->base.base.node, NodeFilter_formControls, nullptr, 0, &elements, 0);
    if (elements == nullptr)
        return nullptr;
    // The property keeps the collection alive for the bare pointer in the record. Permanent and
    // read-only stop a script from deleting or replacing it, which would leave data->elements
    // pointing at a dead object.
    if (!Js_defineProperty(sd->context->cx, form, u"elements", -1, JsValue_fromObject(elements), nullptr, nullptr,
                           E | R | P))
        return nullptr;
    data->elements = elements;
    return elements;
}

bool formGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    FormPrivate* data = formOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    if (n >= 0) {
        JsObject* elements = elementsOf(sd, obj, data);
        return elements != nullptr &&
               DomCollection_item(cx, elements, static_cast<std::uint32_t>(n), vp, JsValue_void);
    }
    Umo_Node* node = data->base.base.node;
    if (node == nullptr)
        return false;
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    switch (n) {
    case Form_length: {
        JsObject* elements = elementsOf(sd, obj, data);
        NodeCollection* collection = elements != nullptr ? DomCollection_getCollection(cx, elements) : nullptr;
        if (collection == nullptr)
            return false;
        std::uint32_t count = 0;
        ErrorNumber err = NodeCollection_length(collection, &count);
        if (err != Err_none)
            return !ScriptDocument_setStopStatus(sd, err);
        *vp = JsValue_fromInt(count);
        return true;
    }
    case Form_name:
        *vp = nameOf(cx, sd, node);
        return true;
    case Form_elements: {
        JsObject* elements = elementsOf(sd, obj, data);
        if (elements == nullptr)
            return false;
        *vp = JsValue_fromObject(elements);
        return true;
    }
    case Form_method:
    case Form_encoding:
    case Form_action: {
        // A form a script made has no record: no method, encoding or action.
        std::uint32_t method = 0, encoding = 0;
        Url* action = nullptr;
        // The URL is asked for when action is read; method and encoding reads pass null and so
        // have none to destroy.
        ErrorNumber err = hooks != nullptr ? hooks->getFormFields(sd->document, node, n == Form_action ? &action : nullptr,
                                                                 &method, &encoding)
                                           : Err_none;
        if (err == 1545)
            err = Err_none;
        if (err != Err_none) {
            Url_destroy(action);
            // A failed encoding read passes with *vp untouched and records no stop status, because
            // || skips the call; method and action do record the error.
            return n == Form_encoding || !ScriptDocument_setStopStatus(sd, err);
        }
        // Method 1 is get and 2 is post, the same numbers formSet passes to updateFormFields.
        if (n == Form_method) {
            *vp = method == 1 ? takeText(cx, UStr_dupNarrow("get"))
                  : method == 2 ? takeText(cx, UStr_dupNarrow("post"))
                                : bytesText(cx, "<none>");
        } else if (n == Form_encoding) {
            *vp = bytesText(cx, encoding == 1   ? "application/x-www-form-urlencoded"
                                : encoding == 2 ? "multipart/form-data"
                                                : "NONE");
        } else {
            *vp = takeText(cx, action != nullptr ? Url_toString(action, 31) : nullptr);
            Url_destroy(action);
        }
        return true;
    }
    case Form_target: {
        char16_t* text = nullptr;
        // Without hooks the answer is Err_notFound, so target takes the failure path, whereas
        // action then reads as empty.
        ErrorNumber err = hooks != nullptr ? hooks->getTarget(sd->document, node, &text) : Err_notFound;
        if (err != Err_none) {
            Heap_free(text);
            return !ScriptDocument_setStopStatus(sd, err);
        }
        *vp = takeText(cx, text);
        return true;
    }
    default:
        return true;
    }
}

bool formSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    FormPrivate* data = formOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    std::size_t length = 0;
    // The value is converted before the property is looked at, so one that cannot become text
    // fails the assignment even for a property that ignores it.
    char16_t* text = textOf(cx, *vp, &length);
    if (text == nullptr)
        return false;
    Umo_Node* node = data->base.base.node;
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    const std::intptr_t n = JsValue_toInt(id);
    if (node == nullptr) {
        Heap_free(text);
        return false;
    }
    if (hooks != nullptr) {
        // An empty target is ignored, so a script cannot clear one this way.
        if (n == Form_target && length > 0) {
            (void)hooks->setTarget(sd->document, node, text, length);
        } else if (n == Form_method) {
            // The length is tested too, so that a longer word does not match by its start: "POST"
            // gives 2, "Get" gives 1, while "poster" and "put" give 0 and leave the method as it
            // was.
            const std::uint32_t method = length == 4 && UStr_compareNoCaseN(text, u"post", 4) == 0   ? 2
                                         : length == 3 && UStr_compareNoCaseN(text, u"get", 3) == 0 ? 1
                                                                                                    : 0;
            // updateFormFields serves both settings: a method change passes a null URL, and an
            // action change passes method 0.
            if (method != 0)
                (void)hooks->updateFormFields(sd->document, node, nullptr, method);
        } else if (n == Form_action) {
            // Kept as written: a relative action is resolved when the form
            // is submitted.
            if (Url* url = Url_create(text); url != nullptr) {
                (void)hooks->updateFormFields(sd->document, node, url, 0);
                Url_destroy(url);
            }
        }
    }
    Heap_free(text);
    // Name, encoding and refused settings change nothing; the read gives the script the current
    // value in place of the assigned one.
    return formGet(cx, obj, id, vp);
}

bool isFormMember(JsString* name)
{
    const char16_t* chars = JsString_chars(name);
    const std::size_t n = JsString_length(name);
    // Lengths are compared before the characters, so memcmp stays inside both texts. The match is
    // exact in case: "submit" is a member, "Submit" is not.
    auto same = [&](const char16_t* member) {
        return UStr_len(member) == n && std::memcmp(member, chars, n * sizeof(char16_t)) == 0;
    };
    for (const JsPropertySpec* p = k_formProperties; p->name != nullptr; ++p)
        if (same(p->name))
            return true;
    for (const JsFunctionSpec* f = k_formMethods; f->name != nullptr; ++f)
        if (same(f->name))
            return true;
    return false;
}

// A control named or identified by the name becomes a property of the form
// (a collection when several share it); the form's own members win.
bool formResolve(JsContext* cx, JsObject* obj, JsValue id)
{
    FormPrivate* data = formOf(cx, obj);
    if (!JsValue_isString(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    JsString* name = JsValue_toString(id);
    // Checked before elementsOf: a control named submit must not hide the method, and a lookup of
    // "elements" must not run into the code that defines that property.
    if (isFormMember(name))
        return true;
    JsObject* elements = elementsOf(sd, obj, data);
    if (elements == nullptr)
        return false;
    JsValue found = JsValue_void;
    if (!DomCollection_namedItem(cx, elements, JsString_chars(name), JsString_length(name), false, &found,
                                 JsValue_void))
        return false;
    // Success without defining a property tells the engine that the form has none of this name, so
    // its lookup goes on.
    if (JsValue_isVoid(found))
        return true;
    // Once defined, the name is found on the form directly, so later lookups do not come here and
    // keep the first result. Read-only stops a script from assigning over it, but it is not
    // permanent and may be deleted.
    return Js_defineProperty(cx, obj, JsString_chars(name), static_cast<std::ptrdiff_t>(JsString_length(name)), found,
                             nullptr, nullptr, E | R);
}

bool formSubmit(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue*)
{
    FormPrivate* data = formOf(cx, obj);
    if (data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    if (sd == nullptr || data->base.base.node == nullptr || hooks == nullptr)
        return false;
    // An error fails the script call, and the running event is marked as cancelled only after the
    // hook has accepted the submission.
    ErrorNumber err = hooks->submit(sd->document, data->base.base.node);
    if (err != Err_none) {
        (void)ScriptDocument_setStopStatus(sd, err);
        return false;
    }
    // The event that runs this script does not do its own default action
    // (a link followed, a submit button's own submission).
    if (sd->context != nullptr && sd->context->handlerRunning != 0)
        sd->context->eventCancelled = 1;
    return true;
}

bool formReset(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue*)
{
    FormPrivate* data = formOf(cx, obj);
    if (data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr || data->base.base.node == nullptr)
        return false;
    // A failing reset is not reported to the script, and unlike submit a reset leaves the running
    // event's default action alone.
    if (const ScriptFormHooks* hooks = ScriptHost_formHooks(sd); hooks != nullptr)
        (void)hooks->reset(sd->document, data->base.base.node);
    return true;
}

// Makes a class and keeps its prototype in a context slot under a root name. The wrap functions
// and optionsOfSelect later build their objects from these slots.
bool initClass(ScriptDocument* sd, const JsClass* clasp, JsObject* parentProto, JsObject** slot, const char* name,
               JsNative constructor, const JsPropertySpec* ps, const JsFunctionSpec* fs)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, parentProto, clasp, constructor, 0, ps, fs, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, slot, proto, name);
}

}  // namespace

bool DomForm_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    // The first failure stops the chain. htmlElementProto must be set already, because three of
    // the classes inherit from it; OptionArray has no parent prototype. Only Option gets a native
    // constructor.
    return initClass(sd, &k_formClass, sc->htmlElementProto, &sc->formProto, "script.proto.Form", nullptr,
                     k_formProperties, k_formMethods) &&
           initClass(sd, &k_inputClass, sc->htmlElementProto, &sc->inputProto, "script.proto.input", nullptr,
                     k_inputProperties, k_controlMethods) &&
           initClass(sd, &k_optionClass, sc->htmlElementProto, &sc->optionProto, "script.proto.Option",
                     optionConstruct, k_optionProperties, k_controlMethods) &&
           initClass(sd, &k_optionArrayClass, nullptr, &sc->optionArrayProto, "script.proto.OptionArray", nullptr,
                     k_optionArrayProperties, k_optionArrayMethods);
}

JsObject* DomForm_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* form)
{
    if (form == nullptr)
        return nullptr;
    return DomNode_makeWrapper(sd, parent, form, &k_formClass, sd->context->formProto, Type_form,
                               sizeof(FormPrivate));
}

JsObject* DomInput_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* element)
{
    const ScriptFormHooks* hooks = ScriptHost_formHooks(sd);
    FormCtl* control = element != nullptr ? controlOf(sd->document, element) : nullptr;
    std::uint16_t type = 0;
    // Decided before an object is made: a node without a control, missing hooks or an unlisted
    // type gives null and leaves nothing to undo.
    if (control == nullptr || hooks == nullptr || hooks->controlType(control, &type) != Err_none)
        return nullptr;
    const std::uint32_t kind = kindOfControlType(type);
    if (kind == Kind_none)
        return nullptr;
    JsObject* obj = DomNode_makeWrapper(sd, parent, element, &k_inputClass, sd->context->inputProto, Type_control,
                                        sizeof(InputPrivate));
    // inputGet indexes k_kindNames with kind and hands control to the hooks, so both must be set
    // before a script sees the object.
    if (obj != nullptr) {
        InputPrivate* data = inputOf(sd->context->cx, obj);
        data->kind = kind;
        data->control = control;
    }
    return obj;
}

JsObject* DomOption_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* option)
{
    if (option == nullptr || sd == nullptr || sd->context == nullptr)
        return nullptr;
    JsContext* cx = sd->context->cx;
    // initOptionPrivate attaches the record here, so DomNode_makeWrapper is not used. If that
    // fails, the new object is dropped without a record and is left to the garbage collector.
    JsObject* obj = Js_newObject(cx, &k_optionClass, sd->context->optionProto, parent);
    if (obj == nullptr || !initOptionPrivate(cx, obj, sd, option))
        return nullptr;
    return obj;
}
