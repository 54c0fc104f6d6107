// The smaller element classes and fixed objects: images (Image), links
// (anchor), tables and their bodies (HTMLTableElement,
// HTMLTableSectionElement), the history object and window.external.
#pragma once

struct JsObject;
struct ScriptDocument;
struct Umo_Node;

// Each registers its class on the context's global object and keeps the
// prototype; false when it cannot.
[[nodiscard]] bool DomImage_initClass(ScriptDocument* scriptDocument);
[[nodiscard]] bool DomAnchor_initClass(ScriptDocument* scriptDocument);
[[nodiscard]] bool DomHTMLTableElement_initClass(ScriptDocument* scriptDocument);
[[nodiscard]] bool DomHTMLTableSectionElement_initClass(ScriptDocument* scriptDocument);

// The wrappers of an element whose parent is parent; null on failure.
JsObject* DomImage_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* element);
JsObject* DomAnchor_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* element);
JsObject* DomHTMLTableElement_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* element);
JsObject* DomHTMLTableSectionElement_wrap(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* element);

// The history object (the History class's prototype, defined as the
// global's "history"), made once per context; null on failure.
JsObject* DomHistory_create(ScriptDocument* scriptDocument);
// A new external object whose parent is parent; null on failure (reported
// on the context).
JsObject* DomExternal_create(ScriptDocument* scriptDocument, JsObject* parent);
