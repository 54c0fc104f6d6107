// Node wrappers: choosing a wrapper's class by its node, the object-table
// cache, the Node and HTMLElement classes, and keeping alive the wrappers
// that carry a script's own properties.
#include "script/dom/dom_node.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "script/dom/dom_classes.h"
#include "script/dom/dom_form.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/module_tables.h"
#include "script/engine/runtime.h"

namespace {

// Tag ids of the elements that will get classes of their own.
enum : std::uint32_t {
    // These values are matched against what Umo_Group_getTag reports in ScriptContext_wrapNode, so
    // they must agree with the document's own tag numbering. A tag without an entry here falls
    // through to the plain HTMLElement wrapper.
    Tag_a = 11,
    Tag_button = 26,
    Tag_form = 47,
    Tag_image = 62,
    Tag_img = 63,
    Tag_input = 64,
    Tag_option = 87,
    Tag_select = 96,
    Tag_table = 104,
    Tag_tbody = 105,
    Tag_textarea = 107,
};

}  // namespace

void DomNode_finalizeWrapper(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<WrapperPrivate*>(Js_getPrivate(cx, obj));
    // A class prototype, or an object whose DomNode_makeWrapper failed before the record was
    // attached, has no private record and so nothing to give back.
    if (data == nullptr)
        return;
    // The node reference goes first, while the record is still intact, and the private slot is
    // cleared before the memory is freed, so the object never points at a freed record.
    ScriptHost_releaseWrappedNode(&data->base, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

// A property a script adds to a wrapper (an expando or a handler function)
// lives as long as the node: the wrapper is kept from then on, so a later
// wrap of the node finds the same object with the same properties.
bool DomNode_addProperty(JsContext* cx, JsObject* obj, JsId, JsValue*)
{
    (void)DomNode_keep(cx, obj);
    // The result of the keep is dropped on purpose of the hook's contract: returning false would
    // make the script's own assignment fail.
    return true;
}

namespace {

JsClass makeClass(const char16_t* name, JsPropertyOp get, JsPropertyOp set)
{
    return DomNode_wrapperClass(name, {.getProperty = get, .setProperty = set});
}

const JsClass k_nodeClass = makeClass(u"Node", DomNode_getProperty, DomNode_setProperty);
const JsClass k_htmlElementClass =
    makeClass(u"HTMLElement", DomHTMLElement_getProperty, DomHTMLElement_setProperty);

// The class flag is tested before the cast because only flagged classes promise a record that
// starts with a WrapperPrivate. Other host objects may have private data of another shape, and for
// them the answer is null.
WrapperPrivate* wrapperOf(JsContext* cx, JsObject* obj)
{
    if (cx == nullptr || obj == nullptr)
        return nullptr;
    const JsClass* clasp = JsObject_getClass(obj);
    if (clasp == nullptr || (clasp->flags & DomNode_wrapperFlag) == 0)
        return nullptr;
    return static_cast<WrapperPrivate*>(Js_getPrivate(cx, obj));
}

}  // namespace

JsObject* DomNode_makeWrapper(ScriptDocument* sd, JsObject* parent, Umo_Node* node, const JsClass* clasp,
                              JsObject* proto, std::uint32_t type, std::size_t size)
{
    if (sd == nullptr || sd->context == nullptr || node == nullptr)
        return nullptr;
    JsContext* cx = sd->context->cx;
    JsObject* obj = Js_newObject(cx, clasp, proto, parent);
    if (obj == nullptr)
        return nullptr;
    // The size comes from the caller, so an element class can append fields of its own behind the
    // WrapperPrivate. It must be at least sizeof(WrapperPrivate).
    auto* data = static_cast<WrapperPrivate*>(Js_alloc(cx, size));
    if (data == nullptr)
        return nullptr;
    // Zeroing leaves kept at 0 and nextKept null, which is the state DomNode_keep expects of a
    // wrapper that is not yet in the list.
    std::memset(data, 0, size);
    // The record is attached only after its base is set up. On either failure it is released and
    // freed here, since the finalizer frees only a record it finds in the private slot.
    if (ScriptHost_initNodePrivate(&data->base, type, sd, node) != Err_none || !Js_setPrivate(cx, obj, data)) {
        ScriptHost_releaseWrappedNode(&data->base, cx);
        Js_free(cx, data);
        return nullptr;
    }
    data->self = obj;
    return obj;
}

namespace {

// Common to both classes: it makes the prototype on the global object, with no constructor
// function, and stores it in a rooted context slot, because later wrappers are created from that
// slot.
bool initClass(ScriptDocument* sd, const JsClass* clasp, JsObject* parentProto, JsObject** slot, const char* name,
               const JsPropertySpec* ps, const JsFunctionSpec* fs)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, parentProto, clasp, nullptr, 0, ps, fs, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, slot, proto, name);
}

}  // namespace

JsObject* DomNode_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* node)
{
    // The prototype is read from the context while the arguments are built, so sd and its context
    // must be non-null on entry. ScriptContext_wrapNode checks both before it calls a maker.
    return DomNode_makeWrapper(sd, parent, node, &k_nodeClass, sd->context->nodeProto, DomType_node,
                               sizeof(WrapperPrivate));
}

JsObject* DomHTMLElement_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* node)
{
    return DomNode_makeWrapper(sd, parent, node, &k_htmlElementClass, sd->context->htmlElementProto,
                               DomType_htmlElement, sizeof(WrapperPrivate));
}

bool DomNode_initClass(ScriptDocument* sd)
{
    return initClass(sd, &k_nodeClass, nullptr, &sd->context->nodeProto, "script.proto.Node", DomNode_properties(),
                     DomNode_methods());
}

bool DomHTMLElement_initClass(ScriptDocument* sd)
{
    // HTMLElement's prototype inherits from Node's, which is how elements reach the Node members.
    // DomNode_initClass must therefore have filled nodeProto before this runs.
    return initClass(sd, &k_htmlElementClass, sd->context->nodeProto, &sd->context->htmlElementProto,
                     "script.proto.HTMLElement", DomHTMLElement_properties(), DomHTMLElement_methods());
}

// Looks in the object table first, then picks a maker by the node's kind and tag, and registers
// the result. For example, tag 63 goes to DomImage_wrap, while tag 12 has no case and becomes an
// HTMLElement.
JsObject* ScriptContext_wrapNode(ScriptDocument* sd, Umo_Node* node)
{
    if (sd == nullptr || sd->context == nullptr || node == nullptr)
        return nullptr;
    Umo_Document* document = sd->document;
    void* found = nullptr;
    (void)Umo_Document_lookupObject(document, node, &found);
    // Returning the cached object is what gives scripts a stable identity: two reads that lead to
    // the same node compare equal.
    if (found != nullptr)
        return static_cast<JsObject*>(found);
    JsObject* parent = sd->context->global;
    JsObject* result = nullptr;
    if (!Umo_Node_isGroup(node)) {
        if (Umo_Node_isSubDocument(node)) {
            // A frame's content stands for the framed document's window,
            // which belongs to that document and is never cached here.
            Umo_Document* child = Umo_Node_getSubDocument(document, node);
            return child != nullptr ? ScriptHost_getDocumentGlobal(child) : nullptr;
        }
        result = DomNode_wrap(sd, parent, node);
    } else {
        std::uint32_t tag = 0;
        // A failed tag lookup gives null instead of a generic element, so nothing is registered
        // under a node that could not be read.
        if (Umo_Group_getTag(document, node, &tag) != Err_none)
            return nullptr;
        switch (tag) {
        case Tag_a:
            result = DomAnchor_wrap(sd, parent, node);
            break;
        case Tag_button:
        case Tag_input:
        case Tag_select:
        case Tag_textarea:
            // A control without an input kind gives no object at all.
            result = DomInput_wrap(sd, parent, node);
            break;
        case Tag_form:
            result = DomForm_wrap(sd, parent, node);
            break;
        case Tag_image:
        case Tag_img:
            result = DomImage_wrap(sd, parent, node);
            break;
        case Tag_option:
            result = DomOption_wrap(sd, parent, node);
            break;
        case Tag_table:
            result = DomHTMLTableElement_wrap(sd, parent, node);
            break;
        case Tag_tbody:
            result = DomHTMLTableSectionElement_wrap(sd, parent, node);
            break;
        default:
            result = DomHTMLElement_wrap(sd, parent, node);
            break;
        }
    }
    // A wrapper whose registration fails is still good, only not cached.
    if (result != nullptr)
        (void)Umo_Document_setObjectState(document, node, result, nullptr);
    return result;
}

// Idempotent: the kept flag stops a second root and a second list entry when a script adds more
// properties. For an object that is no wrapper, or whose document is not found, the result is
// false.
bool DomNode_keep(JsContext* cx, JsObject* object)
{
    WrapperPrivate* data = wrapperOf(cx, object);
    ScriptDocument* sd = data != nullptr ? ScriptHost_findScriptDocument(cx, data->base.serial) : nullptr;
    if (sd == nullptr || sd->context == nullptr || data->kept != 0)
        return data != nullptr && data->kept != 0;
    // The root is the address of the record's self field, so the record must stay in place while
    // kept. Rooting comes before linking, so a failure leaves the list unchanged.
    if (!Js_addRootWithName(cx, &data->self, "script.wrapper"))
        return false;
    data->kept = 1;
    data->nextKept = sd->context->kept;
    sd->context->kept = data;
    return true;
}

void DomNode_releaseKept(ScriptDocument* sd)
{
    ScriptContext* sc = sd != nullptr ? sd->context : nullptr;
    if (sc == nullptr)
        return;
    // Each record is unlinked before its root is removed, because an unrooted wrapper may be
    // collected and its record freed with it. The list head is null when the loop ends.
    while (WrapperPrivate* data = sc->kept) {
        sc->kept = data->nextKept;
        (void)Js_removeRoot(sc->cx, &data->self);
        data->kept = 0;
        data->nextKept = nullptr;
    }
}

ErrorNumber DomNode_rebind(ScriptDocument* sd, JsObject* object, Umo_Node* node)
{
    WrapperPrivate* data = wrapperOf(sd->context->cx, object);
    if (data == nullptr || data->base.node == nullptr || node == nullptr)
        return Err_nullArgument;
    // The new reference is taken first, so that a node being destroyed makes the call fail with
    // the wrapper still bound to its old node.
    ERR_TRY(Umo_Node_addRefUnlessDestroying(sd->document, node));
    Umo_Node* old = data->base.node;
    // The table entry goes before the reference, as the release may drop the last one and the
    // table must not keep an entry for a dead node.
    Umo_Document_unregisterObject(sd->document, old);
    Umo_Node_release(sd->document, old);
    data->base.node = node;
    (void)Umo_Document_setObjectState(sd->document, node, object, nullptr);
    return Err_none;
}

Umo_Node* DomNode_nodeOf(JsContext* cx, JsObject* object)
{
    // Going through wrapperOf means an object of an unflagged class gives null even if it has a
    // private record.
    WrapperPrivate* data = wrapperOf(cx, object);
    return data != nullptr ? data->base.node : nullptr;
}
