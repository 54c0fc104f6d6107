// Node references: a value that names "where" (nothing, the top-level window
// or a node of a document) across threads by holding its own references.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;

// Kinds of reference.
enum : std::uint32_t {
    NodeRef_empty = 0,
    NodeRef_topLevel = 1,
    NodeRef_node = 2,
};

// kind, then a memory reference of document (or null) and a node reference
// of node (or null).
struct NodeRef {
    std::uint32_t kind;
    Umo_Document* document;
    Umo_Node* node;
};

// Constant 0 is the empty reference, 1 the top-level window; they own
// nothing and are never released. Other numbers give the empty one.
const NodeRef* NodeRef_constant(std::uint32_t number);
// Fills ref from document and node: a new memory reference of document; the
// caller's node reference passes to ref. Kind 1 for a display document, else 2.
void NodeRef_make(NodeRef* ref, Umo_Document* document, Umo_Node* node);
void NodeRef_clear(NodeRef* ref);
void NodeRef_setTopWindow(NodeRef* ref);
bool NodeRef_isKind(const NodeRef* ref, std::uint32_t kind);
// A copy with its own references. A source whose document has closed gives
// the empty reference and 0; a dead node 1537 with destination unchanged.
[[nodiscard]] ErrorNumber NodeRef_copy(const NodeRef* source, NodeRef* destination);
// The reference's document opened (the caller closes it) and its node with a
// reference (the caller releases it). 1537, both null, when the document has
// closed, has no document, or the node has died.
[[nodiscard]] ErrorNumber NodeRef_resolve(const NodeRef* ref, Umo_Document** document, Umo_Node** node);
// Gives back what ref holds and empties it. Null accepted.
void NodeRef_release(NodeRef* ref);
// The element that shows document in its parent document (the frame node's
// parent); the top-level window for a document without parent. 1537 when
// the frame node or its parent is gone.
[[nodiscard]] ErrorNumber NodeRef_ofFrameElement(Umo_Document* document, NodeRef* ref);
