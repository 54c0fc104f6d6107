// The bottom of the user interface's scene graph: a tree of small node
// records with outside references, visibility, a change callback and
// destruction that waits while a callback runs on the node (busy nodes).
// The tree knows nothing about drawing; it keeps order, visibility and
// lifetime, and walks. It has no lock: every change happens on the
// application thread.
#pragma once

#include <cstdint>

struct UiNode;

// Called with the node's owner when the node is destroyed.
using UiNodeOwnerDestroyFn = void (*)(void* owner);
// Change callback: (node, owner, event code UiNodeEvent_*).
using UiNodeEventFn = void (*)(UiNode* node, void* owner, std::int32_t code);
// Walk function: (owner, argument).
using UiNodeVisitFn = void (*)(void* owner, void* arg);

enum : std::int32_t {
    UiNodeEvent_shown = 0,
    UiNodeEvent_hidden = 1,
    UiNodeEvent_sentToBack = 2,
    UiNodeEvent_detaching = 3,  // sent before unlinking, only when there is a parent
    UiNodeEvent_attached = 4,   // appended as its parent's last child
};

// Busy states: a callback runs on the node; destruction was asked meanwhile.
enum : std::int32_t {
    UiNodeBusy_idle = 0,
    UiNodeBusy_busy = 1,
    UiNodeBusy_doomed = 2,
};

// Walk modes of UiNode_walkSiblings.
enum : std::int32_t {
    UiWalk_preOrder = 0,   // pre, then the children
    UiWalk_prePost = 1,    // pre, the children, post (the repaint walk)
    UiWalk_backToFront = 2 // reversed: from the last sibling, children first, then pre (hit testing)
};

// Children form a list from firstChild along next; the first child is the
// backmost, the last the front-most.
struct UiNode {
    void* owner;
    UiNodeOwnerDestroyFn ownerDestroy;
    std::int32_t visible;  // 1 at creation; a hidden node hides its whole subtree from walks
    std::int32_t busy;     // UiNodeBusy_*
    std::int32_t refs;     // outside references; 0: the node belongs to its parent
    UiNodeEventFn onEvent;
    UiNode* parent;
    UiNode* firstChild;
    UiNode* prev;
    UiNode* next;
};

struct UiTree {
    UiNode* root;  // no owner, visible, no references, no callback
    void* owner;
};

// A tree with an empty root; null when out of memory (nothing left).
UiTree* UiTree_create(void* owner);
// Destroys the root's chain (nodes still referenced survive, unlinked) and
// frees the handle; null accepted.
void UiTree_destroy(UiTree* tree);
// UiNode_appendChild(node, tree's root).
void UiTree_appendTopLevel(UiTree* tree, UiNode* node);
// With a node: pre(node's owner) on the node itself whatever its
// visibility, then its children; without one: the root's children. The
// children are walked by UiNode_walkSiblings in mode.
void UiTree_walk(UiTree* tree, UiNode* node, std::int32_t mode, UiNodeVisitFn pre, UiNodeVisitFn post, void* arg);

// A visible node with one reference, appended as the parent's last child
// (event 4) when a parent is given. Null when out of memory.
UiNode* UiNode_create(UiNode* parent, void* owner, UiNodeOwnerDestroyFn ownerDestroy);
// Unlinks the node (event 3 when it had a parent), links it after the
// parent's last child and sends event 4. Null node or parent: nothing.
void UiNode_appendChild(UiNode* node, UiNode* parent);
// Unlinks and appends again to the same parent (events 3, 4).
void UiNode_bringToFront(UiNode* node);
// Unlinks and makes it its old parent's first child (events 3, 2).
void UiNode_sendToBack(UiNode* node);
// Event 3, then out of the sibling list; a node without parent is left alone.
void UiNode_unlink(UiNode* node);
// Stores the flag; only a change of visibility calls onEvent (0 shown, 1 hidden).
void UiNode_setVisible(UiNode* node, std::int32_t flag);
// *flag = visible (0 for a null node).
void UiNode_isVisible(const UiNode* node, std::int32_t* flag);
void UiNode_setCallback(UiNode* node, UiNodeEventFn onEvent);
UiNode* UiNode_parent(const UiNode* node);
void* UiNode_owner(const UiNode* node);
// One reference less (never below 0); never destroys: hands a new node
// over to its parent.
void UiNode_dropRef(UiNode* node);
// One reference less; at 0 the node is unlinked and destroyed with its
// subtree, or, while busy, marked to die when the busy state ends.
void UiNode_release(UiNode* node);
// Busy while a callback runs on the node (idle to busy only).
void UiNode_beginBusy(UiNode* node);
// Back to idle; a node whose destruction was asked meanwhile dies now.
void UiNode_endBusy(UiNode* node);
// Walks a sibling list from first (see UiWalk_*); hidden nodes are skipped
// with their subtree; other modes visit nothing.
void UiNode_walkSiblings(UiNode* first, std::int32_t mode, UiNodeVisitFn pre, UiNodeVisitFn post, void* arg);
// Destroys each node from first along next: unlinked; a referenced one
// lives on; a busy one is marked to die at the end of its busy state; any
// other one dies with its children (ownerDestroy, then the record).
void UiNode_destroyChain(UiNode* first);
