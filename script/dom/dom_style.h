// Element style: the engine's table of the CSS module's style functions,
// the access record of one element's inline style, and the style host class
// behind element.style. Reads take the document's read lock and writes its
// write lock around one hook call each; a write then asks the document's
// manager for an update (in place for colours and visibility, else a pass).
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct CssHooks;
struct JsContext;
struct JsObject;
struct ScriptDocument;
struct Umo_Document;
struct Umo_Node;
struct Umo_Rule;
struct Umo_StyleSheet;

// ---- The engine's hook table ----

// Frees the table the engine holds, if any, and keeps table (a heap block,
// owned from now on). Null ctx: the table is freed.
void CssHooks_install(EngineContext* ctx, CssHooks* table);
// Frees the engine's table and empties the word. Null accepted.
void CssHooks_free(EngineContext* ctx);

// ---- One element's inline style ----

struct ElementStyle {
    Umo_Document* document;  // emptied when the script document is gone
    Umo_StyleSheet* styleSheet;  // never set by this system
    Umo_Node* node;          // one reference
    Umo_Rule* rule;          // never set by this system: the node's style rule is looked up
};

// A record for node of document (one node reference); null for a null or
// dead node and without memory.
ElementStyle* ElementStyle_create(Umo_Document* document, Umo_Node* node);
// Releases the node (while the document is known) and frees. Null accepted.
void ElementStyle_free(ElementStyle* style);
// The rule in use: the record's, else the node's style-attribute rule, made
// with the group's extras when create is set. The caller holds the lock.
Umo_Rule* ElementStyle_getStyle(ElementStyle* style, bool create);
// New texts (Heap_free) or null: every declaration, or one property's value.
char16_t* ElementStyle_getCssText(ElementStyle* style);
char16_t* ElementStyle_getProperty(ElementStyle* style, const char16_t* cssName);
// Replace the declarations, or set one property, then queue the update.
// 1544 without a document; the write lock's error (46 when asked to stop).
[[nodiscard]] ErrorNumber ElementStyle_setCssText(ElementStyle* style, const char16_t* text);
[[nodiscard]] ErrorNumber ElementStyle_setProperty(ElementStyle* style, const char16_t* cssName,
                                                   const char16_t* value);
void ElementStyle_detachDocument(ElementStyle* style);

// ---- The style class ----

// Registers the class and keeps its prototype; false when it cannot.
[[nodiscard]] bool DomStyle_initClass(ScriptDocument* scriptDocument);
// A new style object of node whose parent is parent; null on failure.
JsObject* DomStyle_create(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* node);
// The CSS name of a script name ("borderTopColor": "border-top-color"), a
// new heap text, or null without memory.
char16_t* DomStyle_cssNameOf(const char16_t* scriptName);
