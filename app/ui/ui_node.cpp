// The user interface's node tree: linking, visibility, references, busy
// nodes, walks and destruction.
#include "app/ui/ui_node.h"

#include "platform/heap.h"

namespace {

// Links nodes into doubly linked sibling lists and decides when they die. Each move takes the node
// out through UiNode_unlink, then links it again and reports the result, so a node's callback can
// run in the middle of an operation. Death has two entrances: UiNode_release for the holder of a
// reference, and UiNode_destroyChain for a parent that takes its children along. Both unlink
// first, then either destroy the node or mark a busy one for UiNode_endBusy to finish. The walks
// read the links live.
void sendEvent(UiNode* node, std::int32_t code)
{
    if (node->onEvent != nullptr)
        node->onEvent(node, node->owner, code);
}

// Overwrites the node's links without reading them, so the node must already be out of its old
// list.
void linkLast(UiNode* node, UiNode* parent)
{
    node->parent = parent;
    node->next = nullptr;
    UiNode* last = parent->firstChild;
    if (last == nullptr) {
        parent->firstChild = node;
        node->prev = nullptr;
        return;
    }
    while (last->next != nullptr)
        last = last->next;
    last->next = node;
    node->prev = last;
}

// Children go first, while this owner still exists, then the owner, then the record. The links are
// left as they are: callers pass a node that is already unlinked.
void destroyNode(UiNode* node)
{
    UiNode_destroyChain(node->firstChild);
    if (node->ownerDestroy != nullptr)
        node->ownerDestroy(node->owner);
    Heap_free(node);
}

}  // namespace

UiTree* UiTree_create(void* owner)
{
    auto* tree = static_cast<UiTree*>(Heap_calloc(1, sizeof(UiTree)));
    if (tree == nullptr)
        return nullptr;
    // Zeroed, the root has no references and is idle, which is what lets UiTree_destroy take it
    // down like an ordinary node.
    tree->root = static_cast<UiNode*>(Heap_calloc(1, sizeof(UiNode)));
    if (tree->root == nullptr) {
        Heap_free(tree);
        return nullptr;
    }
    tree->root->visible = 1;
    tree->owner = owner;
    return tree;
}

void UiTree_destroy(UiTree* tree)
{
    if (tree == nullptr)
        return;
    UiNode_destroyChain(tree->root);
    Heap_free(tree);
}

void UiTree_appendTopLevel(UiTree* tree, UiNode* node)
{
    if (tree != nullptr)
        UiNode_appendChild(node, tree->root);
}

void UiTree_walk(UiTree* tree, UiNode* node, std::int32_t mode, UiNodeVisitFn pre, UiNodeVisitFn post, void* arg)
{
    if (tree == nullptr)
        return;
    if (node != nullptr) {
        if (pre != nullptr)
            pre(node->owner, arg);
        // The starting node gets no post visit, even in the mode that has one.
        UiNode_walkSiblings(node->firstChild, mode, pre, post, arg);
        return;
    }
    UiNode_walkSiblings(tree->root->firstChild, mode, pre, post, arg);
}

UiNode* UiNode_create(UiNode* parent, void* owner, UiNodeOwnerDestroyFn ownerDestroy)
{
    auto* node = static_cast<UiNode*>(Heap_calloc(1, sizeof(UiNode)));
    if (node == nullptr)
        return nullptr;
    node->visible = 1;
    // This reference is the creator's. It ends with UiNode_release, or with UiNode_dropRef when
    // the parent is to decide the node's life.
    node->refs = 1;
    node->owner = owner;
    node->ownerDestroy = ownerDestroy;
    // No callback is set yet, so nobody hears this first attached event.
    UiNode_appendChild(node, parent);
    return node;
}

void UiNode_appendChild(UiNode* node, UiNode* parent)
{
    if (node == nullptr || parent == nullptr)
        return;
    UiNode_unlink(node);
    linkLast(node, parent);
    sendEvent(node, UiNodeEvent_attached);
}

void UiNode_bringToFront(UiNode* node)
{
    if (node == nullptr || node->parent == nullptr)
        return;
    // The parent is passed by value, so it outlasts the unlinking that clears node->parent.
    UiNode_appendChild(node, node->parent);
}

void UiNode_sendToBack(UiNode* node)
{
    if (node == nullptr || node->parent == nullptr)
        return;
    // Saved because UiNode_unlink clears it.
    UiNode* parent = node->parent;
    UiNode_unlink(node);
    node->parent = parent;
    node->prev = nullptr;
    node->next = parent->firstChild;
    if (parent->firstChild != nullptr)
        parent->firstChild->prev = node;
    parent->firstChild = node;
    sendEvent(node, UiNodeEvent_sentToBack);
}

void UiNode_unlink(UiNode* node)
{
    if (node == nullptr || node->parent == nullptr)
        return;
    sendEvent(node, UiNodeEvent_detaching);
    // The callback may have moved the node already.
    UiNode* parent = node->parent;
    if (parent == nullptr)
        return;
    if (parent->firstChild == node)
        parent->firstChild = node->next;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    // A null parent is the mark of an unlinked node: a second unlink returns at once and sends no
    // event.
    node->parent = nullptr;
    node->prev = nullptr;
    node->next = nullptr;
}

void UiNode_setVisible(UiNode* node, std::int32_t flag)
{
    if (node == nullptr)
        return;
    // Compares truth, not value: going from 1 to 2 stores 2 but sends nothing.
    const bool changed = (node->visible != 0) != (flag != 0);
    node->visible = flag;
    if (changed)
        sendEvent(node, flag != 0 ? UiNodeEvent_shown : UiNodeEvent_hidden);
}

// Reports the node's own flag; a hidden ancestor does not show here.
void UiNode_isVisible(const UiNode* node, std::int32_t* flag)
{
    if (flag != nullptr)
        *flag = node != nullptr ? node->visible : 0;
}

void UiNode_setCallback(UiNode* node, UiNodeEventFn onEvent)
{
    if (node != nullptr)
        node->onEvent = onEvent;
}

UiNode* UiNode_parent(const UiNode* node)
{
    return node != nullptr ? node->parent : nullptr;
}

void* UiNode_owner(const UiNode* node)
{
    return node != nullptr ? node->owner : nullptr;
}

void UiNode_dropRef(UiNode* node)
{
    if (node != nullptr && node->refs > 0)
        node->refs--;
}

void UiNode_release(UiNode* node)
{
    if (node == nullptr)
        return;
    if (node->refs > 0)
        node->refs--;
    // With two references the first release stops here. A node already at 0 passes through and
    // dies.
    if (node->refs != 0)
        return;
    UiNode_unlink(node);
    // The doomed node is out of the tree but keeps its children until UiNode_endBusy destroys them
    // with it.
    if (node->busy != UiNodeBusy_idle) {
        node->busy = UiNodeBusy_doomed;
        return;
    }
    destroyNode(node);
}

void UiNode_beginBusy(UiNode* node)
{
    // Busy states do not nest: after two begins, the first end makes the node idle.
    if (node != nullptr && node->busy == UiNodeBusy_idle)
        node->busy = UiNodeBusy_busy;
}

void UiNode_endBusy(UiNode* node)
{
    if (node == nullptr)
        return;
    const std::int32_t was = node->busy;
    // Reset before destroyNode, which frees the record.
    node->busy = UiNodeBusy_idle;
    if (was == UiNodeBusy_doomed)
        destroyNode(node);
}

void UiNode_walkSiblings(UiNode* first, std::int32_t mode, UiNodeVisitFn pre, UiNodeVisitFn post, void* arg)
{
    switch (mode) {
    case UiWalk_preOrder:
    case UiWalk_prePost:
        // The next link is read after the visits, so a visitor must not free or unlink the node it
        // is called for.
        for (UiNode* n = first; n != nullptr; n = n->next) {
            if (n->visible == 0)
                continue;
            if (pre != nullptr)
                pre(n->owner, arg);
            UiNode_walkSiblings(n->firstChild, mode, pre, post, arg);
            if (mode == UiWalk_prePost && post != nullptr)
                post(n->owner, arg);
        }
        break;
    case UiWalk_backToFront: {
        UiNode* n = first;
        if (n == nullptr)
            return;
        while (n->next != nullptr)
            n = n->next;
        // For siblings A, B where B has a child C, the order is C, B, A. The post function is not
        // used in this mode.
        for (; n != nullptr; n = n->prev) {
            if (n->visible == 0)
                continue;
            UiNode_walkSiblings(n->firstChild, mode, pre, post, arg);
            if (pre != nullptr)
                pre(n->owner, arg);
        }
        break;
    }
    default: break;
    }
}

void UiNode_destroyChain(UiNode* first)
{
    UiNode* node = first;
    while (node != nullptr) {
        // Taken before the unlink, which clears it and would end the loop after one node.
        UiNode* next = node->next;
        UiNode_unlink(node);
        if (node->refs > 0) {
            // Whoever holds the reference owns it now.
        } else if (node->busy != UiNodeBusy_idle) {
            node->busy = UiNodeBusy_doomed;
        } else {
            destroyNode(node);
        }
        node = next;
    }
}
