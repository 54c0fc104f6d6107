// Node wrappers: the one road from a node of the document tree to a script
// object. A node gets one wrapper per document while the wrapper lives,
// found again through the document's object table; the wrapper holds one
// node reference, and a wrapper a script has given properties of its own
// (a handler, an expando) is kept alive until its context goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/dom/script_host.h"

struct JsContext;
struct JsObject;
struct ScriptDocument;
struct Umo_Document;
struct Umo_Node;

// Host kinds of the wrappers made here.
enum : std::uint32_t {
    DomType_node = 13,
    DomType_htmlElement = 14,
};

// The private record of every node wrapper.
struct WrapperPrivate {
    NodePrivate base;
    // The wrapper itself, a collector root while kept; the next kept
    // wrapper of the context.
    JsObject* self;
    WrapperPrivate* nextKept;
    int kept;
};

// The class flag of the wrappers whose private record starts with a
// WrapperPrivate (every element class): they can be kept alive.
constexpr std::uint32_t DomNode_wrapperFlag = 1u << 25;
// A wrapper class: the slots given, DomNode_addProperty (keeps the wrapper
// once a script adds a property) and DomNode_finalizeWrapper unless given.
bool DomNode_addProperty(JsContext* cx, JsObject* object, std::uintptr_t id, std::uintptr_t* value);
void DomNode_finalizeWrapper(JsContext* cx, JsObject* object);
constexpr JsClass DomNode_wrapperClass(const char16_t* name, ScriptHostSlots slots)
{
    if (slots.addProperty == nullptr)
        slots.addProperty = DomNode_addProperty;
    if (slots.finalize == nullptr)
        slots.finalize = DomNode_finalizeWrapper;
    JsClass c = ScriptHost_class(name, slots);
    c.flags |= DomNode_wrapperFlag;
    return c;
}
// A new wrapper of class clasp whose private record (size bytes, zeroed)
// starts with a WrapperPrivate of type and node; null on failure.
JsObject* DomNode_makeWrapper(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* node, const JsClass* clasp,
                              JsObject* proto, std::uint32_t type, std::size_t size);

// The wrapper of node for the document of scriptDocument: the one in the
// document's object table, else a new one, registered there. Null for a
// null or dead node and when no wrapper can be made. A frame's content
// node gives the framed document's window.
JsObject* ScriptContext_wrapNode(ScriptDocument* scriptDocument, Umo_Node* node);

// The makers: a new wrapper of node whose parent is parent; null on failure.
JsObject* DomNode_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* node);
JsObject* DomHTMLElement_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* node);

// Registers the Node and HTMLElement classes on the context's global object
// and keeps their prototypes; false when either cannot be made.
[[nodiscard]] bool DomNode_initClass(ScriptDocument* scriptDocument);
[[nodiscard]] bool DomHTMLElement_initClass(ScriptDocument* scriptDocument);

// Keeps a wrapper alive until its context goes (once; other objects are
// left alone). False when the root cannot be registered.
bool DomNode_keep(JsContext* cx, JsObject* object);
// Lets go of every kept wrapper; at the context's destruction.
void DomNode_releaseKept(ScriptDocument* scriptDocument);
// Moves a wrapper over to another node (taking a reference on it), which
// finds the wrapper from then on; the old node forgets it.
[[nodiscard]] ErrorNumber DomNode_rebind(ScriptDocument* scriptDocument, JsObject* object, Umo_Node* node);
// The node of a wrapper (no new reference), or null.
Umo_Node* DomNode_nodeOf(JsContext* cx, JsObject* object);

// ---- The Node and HTMLElement classes (dom_node_object.cpp, dom_element.cpp) ----

using JsId = std::uintptr_t;
using JsValue = std::uintptr_t;
struct JsPropertySpec;
struct JsFunctionSpec;

// The class hooks: (context, object, property id, value in/out).
bool DomNode_getProperty(JsContext* cx, JsObject* object, JsId id, JsValue* value);
bool DomNode_setProperty(JsContext* cx, JsObject* object, JsId id, JsValue* value);
bool DomHTMLElement_getProperty(JsContext* cx, JsObject* object, JsId id, JsValue* value);
bool DomHTMLElement_setProperty(JsContext* cx, JsObject* object, JsId id, JsValue* value);
const JsPropertySpec* DomNode_properties();
const JsFunctionSpec* DomNode_methods();
const JsPropertySpec* DomHTMLElement_properties();
const JsFunctionSpec* DomHTMLElement_methods();
// An own, enumerable, read-only property name of object holding a new live
// collection of kind rooted at the object's node (the document's root group
// for an object without node); the value stays null when none can be made.
bool DomNode_defineCollection(JsContext* cx, JsObject* object, JsValue* value, const char16_t* name,
                              std::uint32_t kind);
// The offset parent of node (the nearest "nimbosection", "table" or "td"
// ancestor) with a reference, or null.
Umo_Node* DomHTMLElement_getOffsetParentNode(Umo_Document* document, Umo_Node* node);
