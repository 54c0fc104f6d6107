// Node references: making, copying, resolving and releasing them, and the
// reference of a document's frame element.
#include "engine/document/node_ref.h"

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/document/document_internal.h"

namespace {

// NodeRef_clear and NodeRef_setTopWindow copy slots 0 and 1 by index, so the order of the two
// entries matters. Neither entry holds a document or a node, so a plain struct copy has no
// reference to count.
const NodeRef k_constants[2] = {
    {NodeRef_empty, nullptr, nullptr},
    {NodeRef_topLevel, nullptr, nullptr},
};

}  // namespace

const NodeRef* NodeRef_constant(std::uint32_t number)
{
    return &k_constants[number == NodeRef_topLevel ? 1 : 0];
}

// Takes over the caller's reference on node, since the pointer is stored without adding one, but
// takes its own reference on document. Earlier contents of ref are overwritten, not released.
void NodeRef_make(NodeRef* ref, Umo_Document* document, Umo_Node* node)
{
    // A display document gives the top-level kind yet still fills in document and node, so that
    // kind alone does not mean the pointers are null.
    ref->kind = Umo_Document_isDisplay(document) != 0 ? NodeRef_topLevel : NodeRef_node;
    ref->document = nullptr;
    Umo_Document_refInto(&ref->document, document);
    ref->node = node;
}

void NodeRef_clear(NodeRef* ref)
{
    *ref = k_constants[0];
}

void NodeRef_setTopWindow(NodeRef* ref)
{
    *ref = k_constants[1];
}

bool NodeRef_isKind(const NodeRef* ref, std::uint32_t kind)
{
    return ref != nullptr && ref->kind == kind;
}

// If the document can no longer be acquired, the copy succeeds and is empty. If the node's
// reference cannot be taken, the error is returned and destination stays untouched, because it is
// written only afterwards.
ErrorNumber NodeRef_copy(const NodeRef* source, NodeRef* destination)
{
    if (source->document == nullptr) {
        *destination = *source;
        return Err_none;
    }
    Umo_Document* open = nullptr;
    Umo_Document_acquire(source->document, &open);
    if (open == nullptr) {
        NodeRef_clear(destination);
        return Err_none;
    }
    Umo_Node* node = nullptr;
    if (source->node != nullptr) {
        ErrorNumber err = Umo_Node_addRefWhenAlive(open, source->node, &node);
        if (err != Err_none) {
            Umo_Document_close(open);
            return err;
        }
    }
    destination->kind = source->kind;
    destination->document = nullptr;
    Umo_Document_refInto(&destination->document, open);
    destination->node = node;
    Umo_Document_close(open);
    return Err_none;
}

// On success the caller owns both results: it releases the node while the document is still open,
// then closes the document. On failure both are null.
ErrorNumber NodeRef_resolve(const NodeRef* ref, Umo_Document** document, Umo_Node** node)
{
    *document = nullptr;
    *node = nullptr;
    Umo_Document* open = nullptr;
    Umo_Document_acquire(ref != nullptr ? ref->document : nullptr, &open);
    if (open == nullptr)
        return Err_umoNodeDead;
    Umo_Node* held = nullptr;
    ErrorNumber err = Umo_Node_addRefWhenAlive(open, ref->node, &held);
    if (err != Err_none) {
        Umo_Document_close(open);
        return err;
    }
    *document = open;
    *node = held;
    return Err_none;
}

// The node's reference can be given back only through an open document; when acquiring fails, just
// the document reference is dropped. The final clear makes a repeated call do nothing.
void NodeRef_release(NodeRef* ref)
{
    if (ref == nullptr)
        return;
    if (ref->document != nullptr) {
        Umo_Document* open = nullptr;
        Umo_Document_acquire(ref->document, &open);
        if (open != nullptr) {
            Umo_Node_release(open, ref->node);
            Umo_Document_close(open);
        }
        Umo_Document_release(ref->document);
    }
    NodeRef_clear(ref);
}

ErrorNumber NodeRef_ofFrameElement(Umo_Document* document, NodeRef* ref)
{
    NodeRef_clear(ref);
    if (document == nullptr)
        return Err_nullArgument;
    Umo_Document* parentRef = nullptr;
    Umo_Document_getParentRef(&parentRef, document);
    if (parentRef == nullptr) {
        NodeRef_setTopWindow(ref);
        return Err_none;
    }
    Umo_Document* parent = nullptr;
    Umo_Document_acquire(parentRef, &parent);
    Umo_Document_release(parentRef);
    if (parent == nullptr)
        return Err_umoNodeDead;
    // The two read locks are taken one after the other, never nested. The link may change in
    // between, so it is checked again under the parent's lock.
    Umo_readLock(document);
    Umo_Node* frame = document->frameNode;
    Umo_readUnlock(document);
    Umo_Node* element = nullptr;
    ErrorNumber err = Err_umoNodeDead;
    Umo_readLock(parent);
    // The frame node still shows this document and its element is still in
    // the parent's tree: a reference is taken unless the element is being
    // destroyed. (A node of the tree that nothing references has a count of
    // 0, so the count cannot tell whether it lives.)
    if (frame != nullptr && Umo_Node_getType(frame) == Umo_Node_subDocument &&
        reinterpret_cast<Umo_SubDocumentNode*>(frame)->child == document) {
        Umo_Node* candidate = Umo_Node_parentLink(frame);
        if (candidate != nullptr && Umo_Node_parentLink(candidate) != nullptr &&
            Umo_Node_addRefUnlessDestroying(parent, candidate) == Err_none) {
            element = candidate;
            err = Err_none;
        }
    }
    Umo_readUnlock(parent);
    // The element's reference passes into ref here, and NodeRef_make takes its own document
    // reference before parent is closed.
    if (err == Err_none)
        NodeRef_make(ref, parent, element);
    Umo_Document_close(parent);
    return err;
}
