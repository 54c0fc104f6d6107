// Live node collections: a root node and a list of filters whose members are
// the nodes of the root's subtree that pass every filter, in document order.
// A collection caches the members found so far, fills the cache lazily only
// as far as a request needs (resuming after the last cached member), and
// drops it when the document's tree-change count has moved. On top sits the
// collection host class: length, indexed access, item, namedItem, tags and
// members by id or name as properties.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/document/node_array.h"
#include "platform/error.h"
#include "script/dom/script_host.h"

struct JsContext;
struct JsObject;
struct ScriptDocument;
struct Umo_Document;
struct Umo_Node;

using JsValue = std::uintptr_t;

// What a filter tests; every filter of a collection must pass. Other
// values behave as all.
enum NodeFilterKind : std::uint32_t {
    NodeFilter_all = 0,
    NodeFilter_formControls = 1,
    NodeFilter_images = 2,
    NodeFilter_options = 3,
    NodeFilter_none = 4,
    NodeFilter_frames = 5,         // the member is the frame's first child
    NodeFilter_childNodes = 6,     // the parent is the walk's root
    NodeFilter_childElements = 7,  // the same, text nodes left out
    NodeFilter_name = 8,
    NodeFilter_id = 9,
    NodeFilter_idOrName = 10,
    NodeFilter_withId = 11,
    NodeFilter_tag = 12,
};

// Error of a collection whose document is gone.
constexpr ErrorNumber NodeCollection_errNoDocument = Err_nullArgument;

struct NodeFilter {
    NodeFilter* next;
    std::uint32_t kind;
    std::uint16_t idKey;    // "#" + text in the name dictionary (id kinds)
    std::uint16_t nameKey;  // text in the name dictionary (name and tag kinds)
};

struct NodeCollection {
    Umo_Document* document;  // not referenced; null once detached
    Umo_Node* root;          // one reference; null: the document's root group
    NodeFilter* filters;     // newest first
    std::uint32_t changeCount;
    std::int32_t knownLength;  // -1 while the cache may be incomplete
    NodeArray items;           // members found so far, in document order
    std::uint32_t formRoot;    // a form's controls: the root is a form
};

// Every operation returns 0, 1 (out of memory), 1536 (no document) or the
// error of taking a node reference; outputs are cleared first.
[[nodiscard]] ErrorNumber NodeCollection_create(Umo_Document* document, Umo_Node* root, NodeCollection** collection);
[[nodiscard]] ErrorNumber NodeCollection_addFilter(NodeCollection* collection, std::uint32_t kind,
                                                   const char16_t* text, std::size_t length);
[[nodiscard]] ErrorNumber NodeCollection_length(NodeCollection* collection, std::uint32_t* length);
// The members found when the fill stops at limit members.
[[nodiscard]] ErrorNumber NodeCollection_countUpTo(NodeCollection* collection, std::uint32_t* length,
                                                   std::uint32_t limit);
// The member at index with a reference the caller releases; null past the end.
[[nodiscard]] ErrorNumber NodeCollection_item(NodeCollection* collection, std::uint32_t index, Umo_Node** node);
[[nodiscard]] ErrorNumber NodeCollection_indexOf(NodeCollection* collection, Umo_Node* node, std::int32_t* index);
[[nodiscard]] ErrorNumber NodeCollection_clone(NodeCollection* collection, NodeCollection** copy);
// A clone of the collection narrowed by one more filter. Mode 0: its first
// member in *node; 1: the clone in *narrowed; 2: none, the one member in
// *node, or (two or more) the clone in *narrowed. *node carries a reference.
[[nodiscard]] ErrorNumber NodeCollection_narrow(NodeCollection* collection, std::uint32_t kind,
                                                const char16_t* text, std::size_t length, int mode,
                                                Umo_Node** node, NodeCollection** narrowed);
// NodeCollection_narrow of a fresh collection over (document, root).
[[nodiscard]] ErrorNumber NodeCollection_query(Umo_Document* document, Umo_Node* root, std::uint32_t kind,
                                               const char16_t* text, std::size_t length, int mode,
                                               Umo_Node** node, NodeCollection** narrowed);
void NodeCollection_detachDocument(NodeCollection* collection);
// Null accepted.
void NodeCollection_free(NodeCollection* collection);

// ---- The collection host class ----

constexpr std::uint32_t DomType_collection = 22;

[[nodiscard]] bool DomCollection_initClass(ScriptDocument* scriptDocument);
// A collection object owning collection (left to the caller, null returned,
// when the object cannot be made).
JsObject* DomCollection_wrap(ScriptDocument* scriptDocument, JsObject* parent, NodeCollection* collection,
                             std::uint32_t flags);
// A collection object over a new collection of root (null: the document's
// root group) with one filter; *object null on failure.
void DomCollection_create(ScriptDocument* scriptDocument, JsObject* parent, Umo_Node* root, std::uint32_t kind,
                          const char16_t* text, std::size_t length, JsObject** object, std::uint32_t flags);
NodeCollection* DomCollection_getCollection(JsContext* cx, JsObject* object);
// The member's object at index, or the default; false on an error.
bool DomCollection_item(JsContext* cx, JsObject* object, std::uint32_t index, JsValue* value, JsValue fallback);
// The member with that id (byIdOnly) or id or name: its object, a new
// collection object for several, or the default; false on an error.
bool DomCollection_namedItem(JsContext* cx, JsObject* object, const char16_t* name, std::size_t length,
                             bool byIdOnly, JsValue* value, JsValue fallback);
