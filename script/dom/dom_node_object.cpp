// The Node object: a node's kind, name and text, its relatives and its
// children, and the four tree edits. Every element object and the document
// object reach these through the prototype chain; each operation works on
// the node in the object's private record, whatever the object's class.
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/dom_collection.h"
#include "script/dom/dom_node.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

namespace {

// Ids of the built-in properties, as the class hooks receive them. They are negative, so they
// cannot collide with array-style indexes such as 0 or 1, and they must stay within the int8_t
// range.
enum NodeProperty : std::int8_t {
    Node_attributes = -1,
    Node_childNodes = -2,
    Node_firstChild = -3,
    Node_lastChild = -4,
    Node_localName = -5,
    Node_namespaceURI = -6,
    Node_nextSibling = -7,
    Node_nodeName = -8,
    Node_nodeType = -9,
    Node_nodeValue = -10,
    Node_ownerDocument = -11,
    Node_parentNode = -12,
    Node_prefix = -13,
    Node_previousSibling = -14,
};

constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;

// No entry has accessors of its own; the ids are resolved in DomNode_getProperty and
// DomNode_setProperty. Only nodeValue and prefix lack the read-only flag. The entry with a null
// name ends the table.
constexpr JsPropertySpec k_properties[] = {
    {u"attributes", Node_attributes, E | R, nullptr, nullptr},
    {u"childNodes", Node_childNodes, E | R, nullptr, nullptr},
    {u"firstChild", Node_firstChild, E | R, nullptr, nullptr},
    {u"lastChild", Node_lastChild, E | R, nullptr, nullptr},
    {u"localName", Node_localName, E | R, nullptr, nullptr},
    {u"namespaceURI", Node_namespaceURI, E | R, nullptr, nullptr},
    {u"nextSibling", Node_nextSibling, E | R, nullptr, nullptr},
    {u"nodeName", Node_nodeName, E | R, nullptr, nullptr},
    {u"nodeType", Node_nodeType, E | R, nullptr, nullptr},
    {u"nodeValue", Node_nodeValue, E, nullptr, nullptr},
    {u"ownerDocument", Node_ownerDocument, E | R, nullptr, nullptr},
    {u"parentNode", Node_parentNode, E | R, nullptr, nullptr},
    {u"prefix", Node_prefix, E, nullptr, nullptr},
    {u"previousSibling", Node_previousSibling, E | R, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// A script string of a heap text, which is freed: the empty string for
// none, null when the string cannot be made.
JsValue takeText(JsContext* cx, char16_t* text)
{
    // A null text and a text of length 0 both lead to the shared empty string. The text is freed
    // on each path, so the caller must not touch it afterwards.
    const std::size_t n = text != nullptr ? UStr_len(text) : 0;
    JsString* s = n > 0 ? JsString_newCopyN(cx, text, n, 0) : Js_getEmptyString(cx);
    Heap_free(text);
    return s != nullptr ? JsValue_fromString(s) : JsValue_null;
}

// Turns the outcome of a tree lookup into a script value. An error and a missing relative, such as
// the next sibling of a last child, both read as null. The caller's reference keeps the node alive
// while it is being wrapped.
JsValue wrapRelative(ScriptDocument* sd, ErrorNumber err, const Umo_NodeRef& relative)
{
    if (err != Err_none || relative == nullptr)
        return JsValue_null;
    JsObject* wrapper = ScriptContext_wrapNode(sd, relative.get());
    return wrapper != nullptr ? JsValue_fromObject(wrapper) : JsValue_null;
}

// The tag name of a group in upper case; the empty string when it has none.
bool tagName(JsContext* cx, ScriptDocument* sd, Umo_Node* node, JsValue* vp)
{
    std::uint32_t tag = 0;
    ErrorNumber err = Umo_Group_getTag(sd->document, node, &tag);
    // Only a stop status fails the read. After another error tag is still 0, and the name comes
    // out as the empty string.
    if (ScriptDocument_setStopStatus(sd, err))
        return false;
    char16_t* name = nullptr;
    // The name lookup takes 16 bits, so larger ids are kept out: 0x1000B would be cut to 11 and
    // give the name of a different tag.
    if (tag != 0 && tag <= 0xFFFF)
        (void)Umo_Document_nameOf(sd->document, static_cast<std::uint16_t>(tag), &name);
    // The name is a heap text owned here, so it can be changed in place before takeText copies and
    // frees it.
    if (name != nullptr)
        UStr_toUpper(name);
    *vp = takeText(cx, name);
    return true;
}

// The two objects wrap nodes of the same script document.
bool together(const NodePrivate* a, const NodePrivate* b)
{
    // Serials identify the script document. The edits pass both nodes to calls on one
    // sd->document, so a node of another document must be turned away first.
    return a != nullptr && b != nullptr && a->serial == b->serial;
}

// Takes a node out of the tree; false when it cannot be (the root, a dead
// node) or the stop status was taken.
bool detach(ScriptDocument* sd, Umo_Node* node)
{
    Umo_Node* alive = nullptr;
    // The extra reference keeps the node alive across the removal, and a dead node is refused
    // before the tree is touched.
    if (Umo_Node_addRefWhenAlive(sd->document, node, &alive) != Err_none)
        return false;
    Umo_NodeRef held(alive, Umo_NodeReleaser{sd->document});
    ErrorNumber err = Umo_Node_remove(sd->document, held.get());
    // On failure the reference is still ours and held drops it on return. On success it must be
    // given up without a release, or it would be dropped twice.
    if (err != Err_none) {
        (void)ScriptDocument_setStopStatus(sd, err);
        return false;
    }
    (void)held.release();  // the removal dropped it
    return true;
}

// Direct children only: a grandchild does not qualify. A failed parent lookup counts as not being
// a child.
bool isChildOf(ScriptDocument* sd, Umo_Node* child, Umo_Node* parent)
{
    Umo_NodeRef p;
    ErrorNumber err = Umo_Node_getParent(sd->document, child, &p);
    return err == Err_none && p != nullptr && p.get() == parent;
}

// Inserts node at (ref, mode); false only when the run must fail (out of
// memory, stop request). Other errors (a closing document) leave the node
// out of the tree.
bool insert(ScriptDocument* sd, Umo_Node* ref, int mode, Umo_Node* node)
{
    // The meaning of ref depends on mode: with Umo_Insert_lastChild it is the parent, with
    // Umo_Insert_before the sibling that will follow node. A true result means the script may go
    // on, not that the node is in the tree.
    ErrorNumber err = Umo_Node_insert(sd->document, ref, mode, node, nullptr);
    return !ScriptDocument_setStopStatus(sd, err);
}

// The private record of an argument, converted to an object and written
// back; null for null, undefined and objects that are no host nodes.
// *failed when the conversion failed.
NodePrivate* argumentNode(JsContext* cx, JsValue* arg, bool* failed)
{
    *failed = false;
    // Null and undefined leave *failed false, so a caller can tell "no node given" from a
    // conversion that failed.
    if (JsValue_isNull(*arg) || JsValue_isVoid(*arg))
        return nullptr;
    if (JsValue_isObject(*arg)) {
        // A node is its own object: no conversion (a valueOf call through
        // the node's prototype chain on every edit) is needed.
        if (NodePrivate* node = ScriptHost_nodePrivateOf(cx, JsValue_toObject(*arg)))
            return node;
    }
    JsObject* obj = nullptr;
    // The converted object is written back to the argument slot, which keeps it reachable and
    // makes it the object the edits later return through argv.
    if (!Js_valueToObject(cx, *arg, &obj)) {
        *failed = true;
        return nullptr;
    }
    *arg = obj != nullptr ? JsValue_fromObject(obj) : JsValue_null;
    return ScriptHost_nodePrivateOf(cx, obj);
}

// The common start of the edits: the this object's document and record.
ScriptDocument* editTarget(JsContext* cx, JsObject* obj, NodePrivate** self)
{
    *self = ScriptHost_nodePrivateOf(cx, obj);
    // Null has two meanings that callers separate through *self: with *self null the object has no
    // node record, with *self set its document is not found.
    return *self != nullptr ? ScriptHost_scriptDocumentOfObject(cx, obj) : nullptr;
}

bool appendChild(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    NodePrivate* self = ScriptHost_nodePrivateOf(cx, obj);
    ScriptDocument* sd = self != nullptr ? ScriptHost_scriptDocumentOfObject(cx, obj) : nullptr;
    // An object whose document is not found makes the call a quiet no-op: it succeeds and leaves
    // the return value alone.
    if (self != nullptr && sd == nullptr)
        return true;
    if (argc < 1)
        return false;
    bool failed = false;
    NodePrivate* child = argumentNode(cx, &argv[0], &failed);
    // All conditions are checked before the tree changes. The parent must be a group, and it must
    // be neither the child nor inside it: appending a table to one of its own cells would close a
    // loop. By this point a non-null self implies a non-null sd.
    if (failed || child == nullptr || self == nullptr || !together(self, child) || self->node == nullptr ||
        child->node == nullptr || !Umo_Node_isGroup(self->node) ||
        self->node == child->node || Umo_Node_isInside(sd->document, self->node, child->node))
        return false;
    // A node has one place in the tree, so it leaves the old one first; its wrapper's reference
    // keeps it alive in between. With children A, B, C, appending A again gives B, C, A.
    if (Umo_Node_hasParent(child->node) && !detach(sd, child->node))
        return false;
    if (!insert(sd, self->node, Umo_Insert_lastChild, child->node))
        return false;
    *rval = argv[0];
    return true;
}

bool insertBefore(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    NodePrivate* self = nullptr;
    ScriptDocument* sd = editTarget(cx, obj, &self);
    if (self != nullptr && sd == nullptr)
        return true;
    if (argc < 2)
        return false;
    bool failed = false;
    NodePrivate* child = argumentNode(cx, &argv[0], &failed);
    if (failed)
        return false;
    NodePrivate* ref = argumentNode(cx, &argv[1], &failed);
    if (failed)
        return false;
    // Without a reference node the call means "at the end". The test reads argv[1] after
    // argumentNode, which may have written null there, and appendChild then makes its own checks
    // on the parent and child.
    if (JsValue_isNull(argv[1]) || JsValue_isVoid(argv[1]))
        return appendChild(cx, obj, argc, argv, rval);
    // The reference node must be a direct child of this node. That is settled before the child is
    // detached, so a wrong reference leaves the tree as it was.
    if (child == nullptr || ref == nullptr || self == nullptr || !together(self, child) || !together(self, ref) ||
        self->node == nullptr || child->node == nullptr || ref->node == nullptr ||
        !isChildOf(sd, ref->node, self->node))
        return false;
    // Inserting a node before itself changes nothing and still returns it. Otherwise the place is
    // named by a sibling and not by an index, so detaching the child first does not shift it: with
    // A, B, C, inserting C before A gives C, A, B.
    if (child->node != ref->node) {
        if (self->node == child->node || Umo_Node_isInside(sd->document, self->node, child->node))
            return false;
        if (Umo_Node_hasParent(child->node) && !detach(sd, child->node))
            return false;
        if (!insert(sd, ref->node, Umo_Insert_before, child->node))
            return false;
    }
    *rval = argv[0];
    return true;
}

// Puts the first argument in the place of the second and returns the second, the node that was
// replaced.
bool replaceChild(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    NodePrivate* self = nullptr;
    ScriptDocument* sd = editTarget(cx, obj, &self);
    if (self != nullptr && sd == nullptr)
        return true;
    if (argc < 2)
        return false;
    bool failed = false;
    NodePrivate* child = argumentNode(cx, &argv[0], &failed);
    if (failed)
        return false;
    NodePrivate* old = argumentNode(cx, &argv[1], &failed);
    if (failed || child == nullptr || old == nullptr || self == nullptr || !together(self, child) ||
        !together(self, old) || self->node == nullptr || child->node == nullptr || old->node == nullptr ||
        !isChildOf(sd, old->node, self->node))
        return false;
    // Replacing a node by itself skips the edit; without this test the node would be detached and
    // then used as its own insertion point.
    if (child->node != old->node) {
        if (self->node == child->node || Umo_Node_isInside(sd->document, self->node, child->node))
            return false;
        if (Umo_Node_hasParent(child->node) && !detach(sd, child->node))
            return false;
        // The old node marks the position, so the new one goes in before it and only then is the
        // old one removed. With A, B, C, replacing B by X passes through A, X, B, C and ends as A,
        // X, C.
        if (!insert(sd, old->node, Umo_Insert_before, child->node))
            return false;
        if (!detach(sd, old->node))
            return false;
    }
    *rval = argv[1];
    return true;
}

bool removeChild(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    NodePrivate* self = nullptr;
    ScriptDocument* sd = editTarget(cx, obj, &self);
    // More lenient than the other edits: a missing argument, a foreign node or one that is not a
    // child returns true with the return value untouched. A non-null sd also means self is set.
    if (sd == nullptr || argc < 1)
        return true;
    bool failed = false;
    NodePrivate* old = argumentNode(cx, &argv[0], &failed);
    if (failed || old == nullptr || self->node == nullptr || old->node == nullptr || !together(self, old) ||
        !isChildOf(sd, old->node, self->node))
        return true;
    if (detach(sd, old->node))
        *rval = argv[0];
    // A removal that fails for an ordinary reason is not an error for the script; only a stop
    // status ends the run.
    return sd->runStatus == Err_none;
}

// The number after each function is its declared argument count. The edits test argc themselves,
// since a script may pass fewer.
constexpr JsFunctionSpec k_methods[] = {
    {u"insertBefore", insertBefore, 2, 0, 0},
    {u"replaceChild", replaceChild, 2, 0, 0},
    {u"removeChild", removeChild, 1, 0, 0},
    {u"appendChild", appendChild, 1, 0, 0},
    {u"hasChildNodes", ScriptHost_doNothing, 0, 0, 0},
    {u"cloneNode", ScriptHost_doNothing, 1, 0, 0},
    {u"normalize", ScriptHost_doNothing, 0, 0, 0},
    {u"isSupported", ScriptHost_doNothing, 2, 0, 0},
    {u"hasAttributes", ScriptHost_doNothing, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

const JsPropertySpec* DomNode_properties()
{
    return k_properties;
}

const JsFunctionSpec* DomNode_methods()
{
    return k_methods;
}

bool DomNode_defineCollection(JsContext* cx, JsObject* obj, JsValue* vp, const char16_t* name, std::uint32_t kind)
{
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    ScriptDocument* sd = data != nullptr ? ScriptHost_scriptDocumentOfObject(cx, obj) : nullptr;
    // With no record or no document the value is left as it came in and no property is defined.
    if (sd == nullptr)
        return true;
    // The document object stands for its root group.
    Umo_Node* root = data->node != nullptr ? data->node : Umo_Document_root(sd->document);
    JsObject* collection = nullptr;
    DomCollection_create(sd, obj, root, kind, nullptr, 0, &collection, 0);
    // The creation reports through its out parameter, so a stop request raised on the way is seen
    // only in runStatus.
    if (sd->runStatus != Err_none)
        return false;
    *vp = collection != nullptr ? JsValue_fromObject(collection) : JsValue_null;
    // The own property hides the prototype's entry of the same name, so later reads find this same
    // collection and do not build another. Being live, it need not be replaced when the tree
    // changes.
    return Js_defineProperty(cx, obj, name, -1, *vp, nullptr, nullptr, JsProp_enumerate | JsProp_readOnly);
}

bool DomNode_getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    // Built-in properties arrive with integer ids. Any other id is a property named by the script,
    // and returning true with the value untouched lets its stored value through.
    if (!JsValue_isInt(id))
        return true;
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    // A prototype object has no node record; reading a property on it directly must not fail.
    if (data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    Umo_Document* document = sd->document;
    Umo_Node* node = data->node;
    // Holds the reference on the relative until the function returns, long enough for its wrapper
    // to take one of its own.
    Umo_NodeRef relative;
    switch (JsValue_toInt(id)) {
    case Node_previousSibling:
    case Node_nextSibling:
    case Node_firstChild:
    case Node_lastChild:
    case Node_parentNode: {
        // An object without a node, such as the document object, has no relatives here.
        if (node == nullptr) {
            *vp = JsValue_null;
            return true;
        }
        ErrorNumber err = Err_none;
        switch (JsValue_toInt(id)) {
        case Node_previousSibling: err = Umo_Node_getPrevious(document, node, &relative); break;
        case Node_nextSibling: err = Umo_Node_getNext(document, node, &relative); break;
        case Node_firstChild: err = Umo_Node_getFirstChild(document, node, &relative); break;
        case Node_lastChild: err = Umo_Node_getLastChild(document, node, &relative); break;
        // Only parentNode can reach this default, because the outer cases admit just five ids and
        // the other four are named above.
        default: err = Umo_Node_getParent(document, node, &relative); break;
        }
        *vp = wrapRelative(sd, err, relative);
        return true;
    }
    case Node_ownerDocument:
        *vp = sd->context->document != nullptr ? JsValue_fromObject(sd->context->document) : JsValue_null;
        return true;
    case Node_nodeValue: {
        *vp = JsValue_null;
        // Groups and the document object have a null value; only text nodes go on to read their
        // string.
        if (node == nullptr || !Umo_Node_isText(node))
            return true;
        Umo_HeapText text;
        ErrorNumber err = Umo_Text_getString(document, node, &text);
        if (ScriptDocument_setStopStatus(sd, err))
            return false;
        *vp = takeText(cx, text.release());
        // Ownership of the heap text passes to takeText, which frees it; hence the release instead
        // of a plain read.
        return true;
    }
    case Node_nodeType:
        *vp = JsValue_fromString(Js_getEmptyString(cx));
        // 1 and 3 are the DOM's numbers for element and text nodes. An object without a node keeps
        // the empty string set above.
        if (node != nullptr && Umo_Node_isGroup(node))
            *vp = JsValue_fromInt(1);
        else if (node != nullptr && Umo_Node_isText(node))
            *vp = JsValue_fromInt(3);
        return true;
    case Node_nodeName:
        *vp = JsValue_fromString(Js_getEmptyString(cx));
        // tagName overwrites the empty string with the upper-case name, so an element whose tag is
        // named "td" reads as "TD".
        if (node != nullptr && Umo_Node_isGroup(node))
            return tagName(cx, sd, node, vp);
        if (node != nullptr && Umo_Node_isText(node)) {
            JsString* s = Js_newStringFromBytes(cx, "#text", 5);
            *vp = s != nullptr ? JsValue_fromString(s) : JsValue_null;
        }
        return true;
    case Node_childNodes:
        return DomNode_defineCollection(cx, obj, vp, u"childNodes", NodeFilter_childNodes);
    // attributes, localName, namespaceURI and prefix have no case of their own and read as null.
    default:
        *vp = JsValue_null;
        return true;
    }
}

bool DomNode_setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    NodePrivate* data = ScriptHost_nodePrivateOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    if (data->node == nullptr)
        return true;
    // nodeValue is the one built-in property with a working setter. A write to another id, prefix
    // for instance, is accepted but its value is replaced by null.
    if (JsValue_toInt(id) != Node_nodeValue) {
        *vp = JsValue_null;
        return true;
    }
    // The conversion comes before the node kind is looked at, so a value that cannot become a
    // string fails the assignment on a group too.
    JsString* s = Js_valueToString(cx, *vp);
    if (s == nullptr)
        return false;
    // Only a text node has a value, and only its own text changes: a new
    // text node takes its place among its siblings and the object moves
    // over to it, so the parent's other children and the object stay.
    if (!Umo_Node_isText(data->node))
        return true;
    Umo_Node* made = nullptr;
    // Umo_Insert_discard creates the text outside the tree, and fresh owns the reference returned,
    // so an early error drops the new node again.
    ErrorNumber err = Umo_Node_createText(sd->document, nullptr, Umo_Insert_discard, &made, JsString_chars(s),
                                          static_cast<std::uint32_t>(JsString_length(s)));
    Umo_NodeRef fresh(made, Umo_NodeReleaser{sd->document});
    // A text node that is not in the tree has no place to hand over, so only the rebinding is
    // needed. In the tree, the new text goes in before the old one is removed, as in replaceChild:
    // A, old, B becomes A, new, old, B and then A, new, B.
    if (err == Err_none && Umo_Node_hasParent(data->node)) {
        err = Umo_Node_insert(sd->document, data->node, Umo_Insert_before, fresh.get(), nullptr);
        if (err == Err_none && !detach(sd, data->node))
            err = sd->runStatus;
    }
    // The wrapper takes a reference of its own in the rebind, so the one in fresh can lapse at the
    // end. A script's variable for the text node stays valid and now reads the new text.
    if (err == Err_none)
        err = DomNode_rebind(sd, obj, fresh.get());
    // Errors that are not a stop status do not reach the script: the assignment then counts as
    // done.
    return !ScriptDocument_setStopStatus(sd, err);
}
