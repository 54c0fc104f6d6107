// Nodes and the tree: reference counts under the document lock, creators and
// insertion under the write lock, the discard list with deferred freeing,
// payload destruction by type, walks and flows.
// Umo_Document_ here: root, flows, change counts, discards and setCurrentPage.
#include "engine/document/node.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "engine/document/deferred.h"
#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node_internal.h"
#include "engine/document/document_internal.h"
#include "graphics/path.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "platform/pal.h"

namespace {

// Scratch mark of a run being inserted (bit 30 is otherwise unused).
constexpr std::uint32_t k_runMark = 1u << 30;

// Shifts the count out of the flags word. The result is a snapshot: code that decides on it and
// then changes it, such as Umo_Node_remove, holds the document lock across both steps.
std::uint32_t refsOf(const Umo_Node* node)
{
    return (node->flags & Umo_NodeFlag_refMask) >> Umo_NodeFlag_refShift;
}

// Works because a group record begins with the common node header. The type is not tested, so the
// caller has to know that the node is a group; a parent always is one, as insertRun accepts no
// other target.
Umo_GroupNode* asGroup(Umo_Node* node)
{
    return reinterpret_cast<Umo_GroupNode*>(node);
}

// A null node has no type and gives false, which lets callers pass a child or sibling link without
// testing it first.
bool isType(const Umo_Node* node, std::uint32_t type)
{
    return node != nullptr && (node->flags & Umo_NodeFlag_typeMask) == type;
}

// Liveness test; a null node passes. The count is one read of the atomic
// flags word: the document lock would add nothing to it (a release may come
// right after either way), and inserting a node would pay a lock trip.
ErrorNumber checkAlive(Umo_Document*, Umo_Node* node)
{
    if (node == nullptr)
        return Err_none;
    return refsOf(node) != 0 ? ErrorNumber{Err_none} : ErrorNumber{Err_umoNodeDead};
}

// A saturated count is never lowered again: the references taken above it
// were not counted, so no release can tell whether it gives back a counted
// one. The node then lives until its document closes.
void releaseLocked(Umo_Node* node)
{
    // A count of zero is left alone as well: subtracting from it would borrow from the flag bits
    // above the count.
    std::uint32_t refs = refsOf(node);
    if (refs != 0 && refs != Umo_Node_maxRefs)
        node->flags -= 1u << Umo_NodeFlag_refShift;
}

// Siblings are linked forwards only, so the previous one is found by a walk from the parent's
// first child, at a cost that grows with the node's position. Null means a first child or a node
// without a parent.
Umo_Node* previousSibling(Umo_Node* node)
{
    if (node->parent == nullptr)
        return nullptr;
    Umo_Node* prev = nullptr;
    for (Umo_Node* c = asGroup(node->parent)->firstChild; c != nullptr && c != node; c = c->next)
        prev = c;
    return prev;
}

// Unlinks node and every following sibling from its parent.
void unlinkTail(Umo_Node* node)
{
    // The node has to have a parent. The next links within the tail are kept, so it stays a chain:
    // with children A, B, C, D, unlinking from C leaves A, B with B as last child, and C, D on
    // their own.
    Umo_GroupNode* parent = asGroup(node->parent);
    // Looked up before the parent links are cleared, since the search starts from node->parent.
    Umo_Node* prev = previousSibling(node);
    if (prev != nullptr)
        prev->next = nullptr;
    else
        parent->firstChild = nullptr;
    parent->lastChild = prev;
    parent->header.flags |= Umo_NodeFlag_changed;
    for (Umo_Node* n = node; n != nullptr; n = n->next)
        n->parent = nullptr;
}

// Unlinks one node from its parent.
void unlinkOne(Umo_Node* node)
{
    Umo_GroupNode* parent = asGroup(node->parent);
    // Here too the search needs the parent link, which is cleared only at the end.
    Umo_Node* prev = previousSibling(node);
    if (prev != nullptr)
        prev->next = node->next;
    else
        parent->firstChild = node->next;
    // The last child moves back only when the node was the last: taking B from A, B, C joins A to
    // C and leaves C as last child.
    if (parent->lastChild == node)
        parent->lastChild = prev;
    parent->header.flags |= Umo_NodeFlag_changed;
    node->parent = nullptr;
    // The link is cut so that the node is a chain of one; prependToDiscard would otherwise take
    // its former siblings along.
    node->next = nullptr;
}

// Puts a chain of nodes at the head of the discard list. The newest nodes
// come first: a script that creates a node and then inserts it finds it
// at once, instead of walking every node it created or removed before.
void prependToDiscard(Umo_Document* document, Umo_Node* first)
{
    // The chain must not be empty and must end in null, and the caller holds the write lock. Chain
    // A, B put before a list X gives A, B, X.
    Umo_Node* last = first;
    first->flags |= Umo_NodeFlag_discarded;
    while (last->next != nullptr) {
        last = last->next;
        last->flags |= Umo_NodeFlag_discarded;
    }
    last->next = document->discardList;
    document->discardList = first;
}

// Takes one node off the discard list; false when it is not there. Most
// parentless nodes asked for are not (a range unlinked to be moved): the
// node's flag answers for them without a walk of the list.
bool takeFromDiscard(Umo_Document* document, Umo_Node* node)
{
    if ((node->flags & Umo_NodeFlag_discarded) == 0)
        return false;
    // Walks by the address of each link, so that taking off the head and taking off a later node
    // are the same store.
    for (Umo_Node** link = &document->discardList; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            node->next = nullptr;
            // The flag has to go with the link: a node left flagged would be searched for in the
            // whole list at its next insertion.
            node->flags &= ~Umo_NodeFlag_discarded;
            return true;
        }
    }
    return false;
}

// Moves all children of a group to the discard list.
void discardChildren(Umo_Document* document, Umo_Node* group)
{
    Umo_GroupNode* g = asGroup(group);
    if (g->firstChild == nullptr)
        return;
    // Nodes on the discard list have no parent; insertion tells a discarded node from a linked one
    // by that. Only the direct children are moved, each with its own subtree still attached.
    for (Umo_Node* c = g->firstChild; c != nullptr; c = c->next)
        c->parent = nullptr;
    prependToDiscard(document, g->firstChild);
    // Prepending has joined the last child to the older discards, so the group has to drop its
    // pointers at once, or its child list would run on into the discard list.
    g->firstChild = nullptr;
    g->lastChild = nullptr;
    group->flags |= Umo_NodeFlag_changed;
}

// Whether target is inside the marked run (one of the run's nodes or below one).
bool insideMarkedRun(Umo_Node* target)
{
    // Only the top nodes of the run carry the mark. A target deeper inside still meets it, because
    // the climb passes through the top node above it.
    for (Umo_Node* a = target; a != nullptr; a = a->parent) {
        if ((a->flags & k_runMark) != 0)
            return true;
    }
    return false;
}

void markRun(Umo_Node* run, bool on)
{
    // Covers the node and its following siblings, so it has to run while they are linked. Each
    // marking is undone before the insertion goes on, as a mark left behind would refuse later
    // insertions below that node.
    for (Umo_Node* n = run; n != nullptr; n = n->next)
        n->flags = on ? n->flags | k_runMark : n->flags & ~k_runMark;
}

// The nodes of the run an insertion would move (before it is detached).
Umo_Node* runToMove(Umo_Document* document, Umo_Node* run)
{
    // The head of the discard list is followed by unrelated discarded nodes, so its next link does
    // not make them part of the run. A node with a parent brings all its following siblings.
    if (document->discardList == run || run->parent == nullptr)
        return nullptr;  // one node
    return run;          // run and its following siblings
}

// The innermost scope of deferred pass requests this thread opened.
thread_local Umo_DeferredPasses* t_deferredPasses = nullptr;

// After an insertion: the manager is asked for a pass, or (inside this
// thread's scope for the document) the scope owes that request.
void requestPass(Umo_Document* document)
{
    // Searches from the innermost scope outwards, and scopes of other documents are passed over.
    // However many insertions fall inside the scope, they only set the same owed flag.
    for (Umo_DeferredPasses* s = t_deferredPasses; s != nullptr; s = s->outer) {
        if (s->document == document) {
            s->owed = true;
            return;
        }
    }
    Umo_Manager_request(document, nullptr);
}

void freeNodeMemory(EngineContext* ctx, Umo_Node* node)
{
    std::uint32_t type = node->flags & Umo_NodeFlag_typeMask;
    // Relies on the node types being numbered without a gap from group to sheet. Memory with any
    // other type is not a node, and freeing it would hide the damage.
    if (type < Umo_Node_group || type > Umo_Node_sheet)
        Pal_fatalHook(Err_umoBadNodeType);
    // The second half of an image's end: destroying the payload leaves the handle pointer in the
    // node, and what remains of it is dropped here with the memory. A null handle is ignored by
    // the wrapper.
    if (type == Umo_Node_image) {
        UmoPayload_release(ctx, Umo_Payload_image, reinterpret_cast<Umo_ImageNode*>(node)->handle);
        reinterpret_cast<Umo_ImageNode*>(node)->handle = nullptr;
    }
    Heap_free(node);
}

ErrorNumber destroyPayloadCb(Umo_Node* node, int*, int*, void* data)
{
    // Adapts the payload destruction to the walk. The document travels as the walk's data, and the
    // constant success with stop and skip untouched makes the walk reach the whole subtree.
    Umo_Node_destroyPayload(node, nullptr, static_cast<Umo_Document*>(data));
    return Err_none;
}

// Allocates, fills with fill(node) and inserts; destroys the node when the
// insertion fails. Only the first zeroed bytes are cleared (fill writes the
// rest: a large text is not written twice); a record of a fixed size passes
// its size, so the clearing is a few stores instead of a call.
ErrorNumber insertRun(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node* run, Umo_Node** out, bool fresh);

template <typename Fill>
ErrorNumber createAndInsert(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out, std::uint32_t type,
                            std::uint64_t size, Fill fill, std::size_t zeroed = SIZE_MAX)
{
    // Cleared before the first check, so that a failed creation leaves null and not an old
    // pointer.
    if (out != nullptr)
        *out = nullptr;
    // The size is 64 bits wide, so a length near the top of 32 bits arrives here unwrapped and is
    // refused before the cast to size_t.
    if (size > Heap_maxRequest)  // a record sized by its text or data
        return Err_outOfMemory;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_Node* node = nullptr;
    // The default for zeroed is SIZE_MAX, larger than an accepted size, so creators that pass
    // nothing get a wholly cleared record from Node_alloc.
    if (zeroed <= size) {
        node = static_cast<Umo_Node*>(Heap_alloc(static_cast<std::size_t>(size)));
        if (node != nullptr) {
            std::memset(static_cast<void*>(node), 0, zeroed);
            // Set after the clearing, which would wipe it. The count starts at zero, so a node
            // made without out belongs to the tree alone.
            node->flags = type | Umo_NodeFlag_changed;
        }
    } else {
        node = Node_alloc(type, static_cast<std::size_t>(size));
    }
    if (node == nullptr)
        return Err_outOfMemory;
    // Runs before the insertion, so no other thread can meet a node without its contents.
    fill(node);
    // The caller's reference is counted before the node is shared: no
    // other thread can reach it yet, so the count needs no lock.
    if (out != nullptr)
        node->flags += 1u << Umo_NodeFlag_refShift;
    // Passes null for out because the caller's reference is counted already; passing out as well
    // would count it twice.
    ErrorNumber err = insertRun(document, ref, mode, node, nullptr, true);
    // With fresh set, insertRun can fail only before it links the node. It is still private then
    // and can be destroyed at once, even though it may carry the caller's count.
    if (err != Err_none) {
        Umo_Node_destroy(document, node);
        return err;
    }
    if (out != nullptr)
        *out = node;
    return Err_none;
}

}  // namespace

// ---- Internals ----

Umo_Node* Node_alloc(std::uint32_t type, std::size_t size)
{
    // Cleared memory means no parent, no sibling, no references and null pointers in the body, so
    // a creator may hand a half-filled node to Umo_Node_destroy.
    auto* node = static_cast<Umo_Node*>(Heap_calloc(1, size));
    if (node != nullptr)
        node->flags = type | Umo_NodeFlag_changed;
    return node;
}

void Node_addRefLocked(Umo_Node* node)
{
    // The count lives in 16 bits under the type: at its limit it sticks
    // (see releaseLocked) rather than carrying into the other bits, so every
    // holder may release what it took without a check.
    if (refsOf(node) < Umo_Node_maxRefs)
        node->flags += 1u << Umo_NodeFlag_refShift;
}

// ---- References ----

std::uint32_t Umo_Node_refCount(const Umo_Node* node)
{
    // Read without the lock, so the value may be out of date when the caller looks at it.
    return node != nullptr ? refsOf(node) : 0;
}

void Umo_Node_addRef(Umo_Document* document, Umo_Node* node)
{
    if (document == nullptr || node == nullptr)
        return;
    // The document lock guards the counts, while the tree lock guards the links; taking a
    // reference needs only the first.
    PalLockGuard guard(&document->lock);
    Node_addRefLocked(node);
}

// One trip through the document lock, which guards the count: the flags
// word is changed only by atomic read-modify-writes, so the bits that
// writers set under the tree lock are never lost beside it, and the tree
// lock is not taken. A closed document (a shell kept for its memory
// references) has no tree left: late releases of its nodes find nothing to
// do, as the same lock tells.
void Umo_Node_release(Umo_Document* document, Umo_Node* node)
{
    if (document == nullptr || node == nullptr)
        return;
    PalLockGuard guard(&document->lock);
    // Tested before the node is touched, since the memory of a closed document's nodes may be
    // gone.
    if (document->closing != 0 && document->openCount == 0)
        return;
    // Reaching zero frees nothing. A linked node stays in the tree with a count of zero; a
    // discarded one goes at the next Umo_Document_collectDiscarded.
    releaseLocked(node);
}

void Umo_Node_releaseNoLock(Umo_Document* document, Umo_Node* node)
{
    // Takes the document lock just as Umo_Node_release does. The walks and the flow setters call
    // it while they hold the tree lock.
    Umo_Node_release(document, node);
}

void Umo_Node_moveRef(Umo_Document* document, Umo_Node* from, Umo_Node* to)
{
    // Moving a reference onto the same node changes nothing, so the count is left as it is.
    if (document == nullptr || from == to)
        return;
    PalLockGuard guard(&document->lock);
    // The new reference is taken before the old one is given back, in one hold of the lock, so no
    // other thread sees the state between.
    if (to != nullptr)
        Node_addRefLocked(to);
    // The same test as in Umo_Node_release: in a closed document the old node is not touched.
    if (from != nullptr && (document->closing == 0 || document->openCount != 0))
        releaseLocked(from);
}

ErrorNumber Umo_Node_addRefWhenAlive(Umo_Document* document, Umo_Node* node, Umo_Node** out)
{
    if (document == nullptr || node == nullptr)
        return Err_umoNodeDead;
    PalLockGuard guard(&document->lock);
    // Test and increment share one hold of the lock, so the count cannot fall to zero between
    // them. On failure out is not written.
    if (refsOf(node) == 0)
        return Err_umoNodeDead;
    Node_addRefLocked(node);
    *out = node;
    return Err_none;
}

// More lenient than Umo_Node_addRefWhenAlive: a node with a count of zero is accepted, as a linked
// node without outside references has, and only one already marked for destruction is refused.
ErrorNumber Umo_Node_addRefUnlessDestroying(Umo_Document* document, Umo_Node* node)
{
    if (document == nullptr || node == nullptr)
        return Err_umoNullNode;
    PalLockGuard guard(&document->lock);
    if ((node->flags & Umo_NodeFlag_destroying) != 0)
        return Err_umoNodeDestroying;
    Node_addRefLocked(node);
    return Err_none;
}

// ---- Insertion ----

namespace {

// Inserts a run of nodes. A fresh run is one node just made by a creator:
// never linked, without children and without a form control (controls are
// attached after insertion), so the forms module has nothing to learn from
// its insertion and is not asked.
ErrorNumber insertRun(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node* run, Umo_Node** out, bool fresh)
{
    if (out != nullptr)
        *out = nullptr;
    // Tested before the lock is taken; from here on each early return has to unlock first.
    if (document == nullptr || run == nullptr)
        return Err_umoNullNode;
    // Held from the checks to the last link, so that ref and its parent cannot move in between.
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    if (document->editsRefused != 0) {
        Umo_writeUnlock(document);
        return Err_umoEditsRefused;
    }
    // Relies on the modes being numbered in a row from Umo_Insert_discard to Umo_Insert_before.
    if (mode < Umo_Insert_discard || mode > Umo_Insert_before) {
        Umo_writeUnlock(document);
        return Err_badArgument;
    }
    Umo_Node* target = nullptr;
    if (mode == Umo_Insert_before) {
        // Here ref is the following sibling and the target is its parent, so ref needs one; the
        // root cannot have nodes put before it. The chained tests keep a null ref from being read.
        err = ref == nullptr ? Err_umoNullNode : checkAlive(document, ref);
        if (err == Err_none && ref->parent == nullptr)
            err = Err_umoNoParent;
        if (err == Err_none)
            target = ref->parent;
    } else if (mode != Umo_Insert_discard) {
        // For the first-child and last-child modes ref is itself the target and has to be a group.
        // The target is set even on an error, which is why the steps below test err as well.
        err = ref == nullptr ? Err_umoNullNode : checkAlive(document, ref);
        if (err == Err_none && !isType(ref, Umo_Node_group))
            err = Err_umoNotGroup;
        target = ref;
    }
    // A run may not go inside itself, nor before one of its own nodes. A
    // single node without children (every node a parser creates) can only be
    // the target itself: no walk up the target's ancestors, which would make
    // building a deeply nested tree cost the square of its depth.
    Umo_Node* moving = err == Err_none && target != nullptr ? runToMove(document, run) : nullptr;
    if (err == Err_none && target != nullptr && moving == nullptr &&
        (!isType(run, Umo_Node_group) || asGroup(run)->firstChild == nullptr)) {
        // Two cases remain for a childless node: it is put into itself, or before itself.
        if (target == run || (mode == Umo_Insert_before && ref == run))
            err = Err_badArgument;
    } else if (err == Err_none && target != nullptr) {
        if (moving != nullptr) {
            markRun(moving, true);
        } else {
            // A single node with children: its mark alone is enough, as its descendants reach it
            // through their parents.
            run->flags |= k_runMark;
        }
        // With children A, B, C, moving B takes C along, so putting B before C is refused: the
        // target above is fine, but C carries the mark.
        if (insideMarkedRun(target) || (mode == Umo_Insert_before && (ref->flags & k_runMark) != 0))
            err = Err_badArgument;
        // Cleared on the refused path too, before err is looked at.
        if (moving != nullptr)
            markRun(moving, false);
        else
            run->flags &= ~k_runMark;
    }
    // Up to here nothing has been relinked, so a refusal leaves the tree and the discard list as
    // they were.
    if (err != Err_none) {
        Umo_writeUnlock(document);
        return err;
    }

    // Detach the run.
    if (document->discardList == run) {
        // The head of the list is taken alone, and its next link is cut, since the nodes after it
        // are other discards.
        document->discardList = run->next;
        run->next = nullptr;
        run->flags &= ~Umo_NodeFlag_discarded;
    } else if (run->parent != nullptr) {
        // The forms module hears of the nodes while they are still in their old place. The null
        // last means to the end, matching unlinkTail, which takes the following siblings too.
        UmoForms_nodesRemoved(document, run, nullptr);
        unlinkTail(run);
    } else {
        (void)takeFromDiscard(document, run);
    }

    // Discarding has no target and leaves the change count alone, and no layout pass is asked for
    // at the end.
    if (mode == Umo_Insert_discard) {
        prependToDiscard(document, run);
    } else {
        Umo_Node* last = run;
        // Sets the parent of each node of the run and finds the run's last node on the way; the
        // branches below need it to join the run to what follows.
        for (Umo_Node* n = run; n != nullptr; n = n->next) {
            n->parent = target;
            last = n;
        }
        Umo_GroupNode* parent = asGroup(target);
        if (mode == Umo_Insert_firstChild) {
            // Run A, B put first in a group holding C: B is joined to C, A becomes the first
            // child, and C stays the last. In an empty group B becomes the last child too.
            last->next = parent->firstChild;
            parent->firstChild = run;
            if (parent->lastChild == nullptr)
                parent->lastChild = last;
        } else if (mode == Umo_Insert_lastChild) {
            // The old last child is joined to the run before lastChild is overwritten, because it
            // can be reached directly only through that field.
            if (parent->lastChild != nullptr)
                parent->lastChild->next = run;
            else
                parent->firstChild = run;
            parent->lastChild = last;
        } else {
            // Looked up after the run was detached: the run may have stood right before ref, and
            // an earlier answer could name one of its own nodes. The last child needs no change,
            // as ref still follows.
            Umo_Node* prev = previousSibling(ref);
            if (prev != nullptr)
                prev->next = run;
            else
                parent->firstChild = run;
            last->next = ref;
        }
        target->flags |= Umo_NodeFlag_changed;
        // Lets Umo_Document_changedSince notice the edit; counted under the write lock together
        // with the links.
        ++document->changeCount;
        // A select list takes the options linked into it; its refusal is
        // returned with the nodes linked.
        err = fresh ? ErrorNumber{Err_none} : UmoForms_nodesInserted(document, run);
        if (err != Err_none) {
            // The tree has changed although an error is returned, so a pass is still requested,
            // directly and not through a deferring scope. The out pointer stays null on this path.
            Umo_writeUnlock(document);
            Umo_Manager_request(document, nullptr);
            return err;
        }
    }
    if (out != nullptr) {
        // Only the first node of the run gets a reference, and it is counted before the write lock
        // goes, so the node cannot be collected before the caller has it.
        PalLockGuard guard(&document->lock);
        Node_addRefLocked(run);
        *out = run;
    }
    Umo_writeUnlock(document);
    // The request is made after the unlock, so the manager is not asked while this thread holds
    // the tree.
    if (mode != Umo_Insert_discard)
        requestPass(document);
    return Err_none;
}

}  // namespace

ErrorNumber Umo_Node_insert(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node* run, Umo_Node** out)
{
    // Not fresh: a run from outside may hold form controls or come from another place in the tree,
    // so the forms module is told.
    return insertRun(document, ref, mode, run, out, false);
}

void Umo_Node_beginDeferredPasses(Umo_DeferredPasses* scope, Umo_Document* document)
{
    scope->document = document;
    scope->owed = false;
    // The scope is the caller's own record, linked into a list of this thread; it has to stay in
    // place until Umo_Node_endDeferredPasses takes it off.
    scope->outer = t_deferredPasses;
    t_deferredPasses = scope;
}

void Umo_Node_endDeferredPasses(Umo_DeferredPasses* scope)
{
    // Scopes end in the reverse order of their beginnings.
    t_deferredPasses = scope->outer;
    // Sends one request for all the insertions made in the scope, and none when nothing was
    // inserted. It goes straight to the manager, even when an outer scope for the same document is
    // open.
    if (scope->owed) {
        scope->owed = false;
        Umo_Manager_request(scope->document, nullptr);
    }
}

// Uses up one reference of the caller when it succeeds; on an error the count is unchanged.
ErrorNumber Umo_Node_remove(Umo_Document* document, Umo_Node* node)
{
    if (node == nullptr)
        return Err_none;
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // The root has no parent to be taken from, and the document finds its tree through it.
    if (node == document->root) {
        Umo_writeUnlock(document);
        return Err_umoNoParent;
    }
    PalLock_enter(&document->lock);
    // The count is tested and lowered in one hold of the document lock, so two removals cannot
    // both give back the last reference.
    if (refsOf(node) == 0) {
        PalLock_leave(&document->lock);
        Umo_writeUnlock(document);
        return Err_umoNodeDead;
    }
    releaseLocked(node);
    PalLock_leave(&document->lock);
    // A node already out of the tree only loses the reference. Otherwise it goes to the discard
    // list with its subtree, and lives there until no reference is left.
    if (node->parent != nullptr) {
        // First and last are the same node, so its following siblings, which stay, are not
        // reported.
        UmoForms_nodesRemoved(document, node, node);
        unlinkOne(node);
        prependToDiscard(document, node);
        ++document->changeCount;
    }
    Umo_writeUnlock(document);
    Umo_Manager_request(document, nullptr);
    return Err_none;
}

ErrorNumber Umo_Group_discardChildren(Umo_Document* document, Umo_Node* group)
{
    if (document == nullptr || group == nullptr)
        return Err_umoNullNode;
    if (!isType(group, Umo_Node_group))
        return Err_umoNotGroup;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // Children that someone still references live on in the discard list. Unlike Umo_Node_remove,
    // this asks for no pass itself.
    discardChildren(document, group);
    ++document->changeCount;
    Umo_writeUnlock(document);
    return Err_none;
}

// Takes no lock: the caller holds the write lock. The range keeps its inner next links and comes
// out as a chain of its own, neither in the tree nor on the discard list.
void Umo_Node_unlinkRange(Umo_Document* document, Umo_Node* first, Umo_Node* last)
{
    if (document == nullptr || first == nullptr || first->parent == nullptr)
        return;
    Umo_GroupNode* parent = asGroup(first->parent);
    // Has to come before the loop, which clears the parent link that the search starts from.
    Umo_Node* prev = previousSibling(first);
    Umo_Node* end = first;
    UmoForms_nodesRemoved(document, first, last);
    // Stops at last or at the end of the siblings, whichever comes first, so a null last takes the
    // whole tail.
    for (Umo_Node* n = first;; n = n->next) {
        n->parent = nullptr;
        end = n;
        if (n == last || n->next == nullptr)
            break;
    }
    // Children A, B, C, D with the range B to C: D is what follows, A is joined to D, and D stays
    // the last child. For the range C to D nothing follows, and B becomes the last child.
    Umo_Node* after = end->next;
    if (prev != nullptr)
        prev->next = after;
    else
        parent->firstChild = after;
    if (after == nullptr)
        parent->lastChild = prev;
    // Without this cut the range would still lead into the siblings left in the tree.
    end->next = nullptr;
    parent->header.flags |= Umo_NodeFlag_changed;
    ++document->changeCount;
}

void Umo_Document_discardNodes(Umo_Document* document, Umo_Node* first, Umo_Node* last)
{
    if (document == nullptr || first == nullptr)
        return;
    // Three cases: a linked range is cut out as a chain; a node already discarded is taken off and
    // put back at the head; a loose node loses its next link and is discarded alone. The last
    // argument matters only in the first. The caller holds the write lock.
    if (first->parent != nullptr)
        Umo_Node_unlinkRange(document, first, last);
    else if (!takeFromDiscard(document, first))
        first->next = nullptr;
    prependToDiscard(document, first);
}

// Frees nothing itself: the nodes nobody references leave the discard list and come back chained
// through next, ready for Umo_Node_destroyList.
ErrorNumber Umo_Document_collectDiscarded(Umo_Document* document, Umo_Node** list)
{
    *list = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // The write lock keeps the links still and the document lock the counts, so no one can take a
    // reference between the test and the removal.
    PalLock_enter(&document->lock);
    Umo_Node** link = &document->discardList;
    while (*link != nullptr) {
        Umo_Node* node = *link;
        // A referenced node stays, and its children are not looked at: they remain reachable
        // through it.
        if (refsOf(node) != 0) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        // The children of a freed group take its place in the list, so that
        // this pass looks at them too.
        Umo_GroupNode* g = isType(node, Umo_Node_group) ? asGroup(node) : nullptr;
        if (g != nullptr && g->firstChild != nullptr) {
            Umo_Node* last = g->firstChild;
            for (Umo_Node* c = g->firstChild; c != nullptr; c = c->next) {
                c->parent = nullptr;
                c->flags |= Umo_NodeFlag_discarded;
                last = c;
            }
            // List G, X with children a, b in G becomes a, b, X, and the link now leads to a, so
            // the loop goes on with the children. A referenced child is thus kept although its
            // group goes.
            last->next = *link;
            *link = g->firstChild;
            // The emptied group is freed alone later; with its pointers left in place its children
            // would be reached twice.
            g->firstChild = nullptr;
            g->lastChild = nullptr;
            node->flags |= Umo_NodeFlag_changed;
        }
        // From here Umo_Node_addRefUnlessDestroying refuses the node. The flag is set under the
        // document lock, the same lock that function tests it under.
        node->flags |= Umo_NodeFlag_destroying;
        node->flags &= ~Umo_NodeFlag_discarded;
        // Pushed at the head, so the result is in reverse order: a group taken first ends up
        // behind its children.
        node->next = *list;
        *list = node;
    }
    PalLock_leave(&document->lock);
    Umo_writeUnlock(document);
    return Err_none;
}

// ---- Freeing ----

void Umo_Node_destroyPayload(Umo_Node* node, void*, Umo_Document* document)
{
    if (node == nullptr)
        return;
    // Set before anything is given back, so code that asks Umo_Node_isDestroying sees the node as
    // going. The node's memory stays until Umo_Node_freeTree.
    node->flags |= Umo_NodeFlag_destroying;
    // The object entry is removed while the node is still whole, before its payload goes.
    if ((node->flags & Umo_NodeFlag_hasObject) != 0)
        Umo_Document_unregisterObjectNoLock(document, node);
    switch (node->flags & Umo_NodeFlag_typeMask) {
    case Umo_Node_group: {
        Umo_GroupNode* g = asGroup(node);
        // The subtype says who owns the object: 1 and 4 are handed to their payload class. A group
        // of subtype 2 does not free its object; the forms module is only told that the owner is
        // none now.
        if (Umo_Node_getSubtype(node) == 1)
            UmoPayload_destroy(document, Umo_Payload_formControl, g->object);
        else if (Umo_Node_getSubtype(node) == 4)
            UmoPayload_destroy(document, Umo_Payload_formRecord, g->object);
        else if (Umo_Node_getSubtype(node) == 2 && g->object != nullptr)
            (void)UmoForms_ownerChanged(document, node, nullptr);  // its form forgets it
        // Cleared, like the other pointers in this function, so that destroying the payload a
        // second time finds nothing to free.
        g->object = nullptr;
        Heap_free(g->styleIds);
        g->styleIds = nullptr;
        Umo_Group_freeExtras(document, g);
        // Most groups hold no layout record (a table drops its cells' once
        // it is laid out): the layout module is asked only about those that
        // do. Nothing lays out a node whose payload goes.
        if (g->layoutLink != nullptr)
            UmoLayout_freeGroupLink(document, node);
        break;
    }
    case Umo_Node_path:
        GfxPath_free(reinterpret_cast<Umo_PathNode*>(node)->path);
        reinterpret_cast<Umo_PathNode*>(node)->path = nullptr;
        break;
    case Umo_Node_text:
    // The characters and bytes lie in the node's own block and go with it.
    case Umo_Node_raw:
        break;
    case Umo_Node_style: {
        // A clip-path value owns its path, a text, block or gradient value
        // its heap block (a font family, a rotated text's transform, a
        // drawing's gradient fill).
        Umo_PropertyValue& value = reinterpret_cast<Umo_StyleNode*>(node)->property;
        // For these types the first data word holds a pointer kept as an integer. Values of other
        // types hold nothing to free.
        if (value.type == UmoType_clipPath || value.type == UmoType_clipPathAlt) {
            GfxPath_free(reinterpret_cast<GfxPath*>(value.data[0]));
            value.data[0] = 0;
        } else if (value.type == UmoType_text || value.type == UmoType_block || value.type == UmoType_gradient) {
            Heap_free(reinterpret_cast<void*>(value.data[0]));
            value.data[0] = 0;
        }
        break;
    }
    case Umo_Node_reference: {
        auto* body = reinterpret_cast<Umo_ReferenceNode*>(node);
        // The record is freed by the module that registered the reference payload; the document
        // knows it only as a pointer.
        UmoPayload_destroy(document, Umo_Payload_reference, body->record);
        body->record = nullptr;
        break;
    }
    case Umo_Node_subDocument: {
        auto* body = reinterpret_cast<Umo_SubDocumentNode*>(node);
        Umo_Document* child = body->child;
        body->child = nullptr;
        if (child != nullptr) {
            // The child's link back is cleared under the child's own lock before it is closed, as
            // other holders may keep it open beyond this node. The waiting form of the lock
            // returns no error that would have to be handled here.
            Umo_writeLockWait(child);
            std::atomic_ref<Umo_Document*>(child->parent).store(nullptr, std::memory_order_release);
            Umo_writeUnlock(child);
            // Gives back the open reference that Umo_Node_createSubDocument took.
            Umo_Document_close(child);
        }
        break;
    }
    case Umo_Node_image: {
        auto* body = reinterpret_cast<Umo_ImageNode*>(node);
        // The URL also marks that this step is still to do. A node made from a handle has none, so
        // its handle is left for freeNodeMemory to release.
        if (body->url != nullptr) {
            UmoPayload_destroy(document, Umo_Payload_image, body->handle);
            Url_destroy(body->url);
            body->url = nullptr;
        }
        // The handle hears nothing more: a load still running ends here,
        // and an animation leaves the document's busy phase.
        // The state is read and written whole: decode threads read it while
        // they report on the picture.
        const std::uint32_t state =
            std::atomic_ref<std::uint32_t>(body->loadState).load(std::memory_order_acquire) & 7;
        // The low three bits are the state. Leaving 4 or 2 goes through Umo_Image_setLoadState, so
        // that a load counted on entering is counted off; other states are just overwritten by the
        // exchange below.
        if (state == 4)
            Umo_Image_setLoadState(node, 0);
        else if (state == 2)
            Umo_Image_setLoadState(node, 1);
        // The node leaves its document's count once, however often its
        // payload is destroyed.
        const std::uint32_t was = std::atomic_ref<std::uint32_t>(body->loadState).exchange(1, std::memory_order_acq_rel);
        // The exchange stores 1 without the counted bit, so a second destruction finds the bit
        // clear and does not lower the document's count again.
        if ((was & Umo_Image_counted) != 0)
            Umo_Document_imageNodeGone(body->document);
        break;
    }
    case Umo_Node_graphicItem:
        // Drops the node's share of the item, which is freed with its last share. Lowering waits
        // for the lock, so a wrong type would be the one error, and this case has settled the
        // type.
        if (Umo_GraphicItem_adjustRef(document, node, -1) != Err_none)
            Pal_fatalHook(Err_umoBadNodeType);
        reinterpret_cast<Umo_GraphicItemNode*>(node)->item = nullptr;
        break;
    case Umo_Node_sheet:
        UmoPayload_destroy(document, Umo_Payload_sheet, reinterpret_cast<Umo_SheetNode*>(node)->sheet);
        reinterpret_cast<Umo_SheetNode*>(node)->sheet = nullptr;
        break;
    default:
        // A type outside the list means a damaged node, and nothing in it can be freed by
        // guesswork.
        Pal_fatalHook(Err_umoBadNodeType);
    }
}

void Umo_Node_destroyPayloads(Umo_Document* document, Umo_Node* node)
{
    // Visits a node before its children, without locks or references, and needs the tree links
    // intact. That is why the payloads of a subtree go before its memory.
    if (node != nullptr)
        (void)Umo_Node_walkUnlocked(destroyPayloadCb, nullptr, document, 0, node);
}

// Takes each node of the chain with its whole subtree; the node records stay in place for
// Umo_Node_freeList.
void Umo_Node_destroyPayloadList(Umo_Document* document, Umo_Node* chain)
{
    for (Umo_Node* n = chain; n != nullptr; n = n->next)
        Umo_Node_destroyPayloads(document, n);
}

// Works from a pending chain and not by recursion, so a deeply nested tree does not use up the
// stack. The payloads must have been destroyed already.
void Umo_Node_freeTree(Umo_Document* document, Umo_Node* node)
{
    if (node == nullptr)
        return;
    EngineContext* ctx = document != nullptr ? document->engine : nullptr;
    Umo_Node* pending = node;
    Umo_Node* groups = nullptr;  // linked through parent
    bool first = true;
    while (pending != nullptr) {
        Umo_Node* n = pending;
        // The start node's own siblings are not part of its subtree.
        pending = first ? nullptr : n->next;
        first = false;
        if (isType(n, Umo_Node_group)) {
            Umo_GroupNode* g = asGroup(n);
            if (g->firstChild != nullptr) {
                // Splices the children in front of what is still pending: with G, x pending and
                // children a, b in G, the chain becomes a, b, x. It needs lastChild to be the true
                // end of the child list, or nodes would be lost.
                g->lastChild->next = pending;
                pending = g->firstChild;
            }
            // Groups are kept until the end, linked through their parent field, which nothing else
            // reads any more.
            n->parent = groups;
            groups = n;
        } else {
            freeNodeMemory(ctx, n);
        }
    }
    // By now the leaves are gone and their groups remain; the next link is read before the group
    // that holds it is freed.
    while (groups != nullptr) {
        Umo_Node* g = groups;
        groups = g->parent;
        freeNodeMemory(ctx, g);
    }
}

void Umo_Node_freeList(Umo_Document* document, Umo_Node* chain)
{
    while (chain != nullptr) {
        // Saved first, because freeing the tree also frees the record that holds the link.
        Umo_Node* next = chain->next;
        Umo_Node_freeTree(document, chain);
        chain = next;
    }
}

// The node must be out of the tree: neither its parent nor its siblings are told, and their links
// to it would dangle.
void Umo_Node_destroy(Umo_Document* document, Umo_Node* node)
{
    Umo_Node_destroyPayloads(document, node);
    Umo_Node_freeTree(document, node);
}

// Two full rounds: the payloads of the whole chain go first, then the memory, so a payload
// callback can still look at other nodes of the chain.
void Umo_Node_destroyList(Umo_Document* document, Umo_Node* chain)
{
    Umo_Node_destroyPayloadList(document, chain);
    Umo_Node_freeList(document, chain);
}

ErrorNumber Umo_GraphicItem_adjustRef(Umo_Document* document, Umo_Node* node, std::int32_t delta)
{
    if (!isType(node, Umo_Node_graphicItem))
        return Err_badArgument;
    auto* body = reinterpret_cast<Umo_GraphicItemNode*>(node);
    // Giving a share back must not fail for want of the lock, so it waits. Taking one may fail,
    // and the error is returned with the count unchanged.
    if (delta < 0) {
        Umo_writeLockWait(document);
    } else {
        ErrorNumber err = Umo_writeLock(document);
        if (err != Err_none)
            return err;
    }
    Umo_GraphicItem* item = body->item;
    bool freeIt = false;
    if (item != nullptr) {
        // Computed in 64 signed bits and held at zero: a count of 1 with delta -1 gives 0 and
        // frees the item, and 0 with -1 stays 0 where unsigned arithmetic would wrap.
        std::int64_t count = static_cast<std::int64_t>(item->refCount) + delta;
        item->refCount = count > 0 ? static_cast<std::uint32_t>(count) : 0;
        freeIt = item->refCount == 0;
    }
    // Whether to free is decided under the lock, and the freeing follows outside it. The node's
    // item pointer is not cleared here; Umo_Node_destroyPayload does that.
    Umo_writeUnlock(document);
    if (freeIt)
        Heap_free(item);
    return Err_none;
}

// ---- Creators ----

ErrorNumber Umo_Node_create(Umo_Document* document, Umo_Node* ref, int mode, std::uint32_t tag, Umo_Node** out)
{
    // Passing the record's size as zeroed clears all of it with a fixed-size memset; only the tag
    // is then filled in.
    return createAndInsert(document, ref, mode, out, Umo_Node_group, sizeof(Umo_GroupNode),
                           [tag](Umo_Node* n) { asGroup(n)->tag = tag; }, sizeof(Umo_GroupNode));
}

ErrorNumber Umo_Node_createText(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                const char16_t* text, std::uint32_t length)
{
    if (text == nullptr && length != 0)
        return Err_nullArgument;
    // Computed in 64 bits with room for a terminator: 3 characters need 8 bytes of storage, and
    // the greatest length cannot wrap.
    std::uint64_t size = offsetof(Umo_TextNode, storage) + (static_cast<std::uint64_t>(length) + 1) * 2;
    return createAndInsert(document, ref, mode, out, Umo_Node_text, size,
                           [&](Umo_Node* n) {
                               auto* t = reinterpret_cast<Umo_TextNode*>(n);
                               // The text points into its own node's block, so it needs no free of
                               // its own, and the node must not be moved in memory.
                               t->chars = t->storage;
                               t->length = length;
                               // A zero character inside the text is stored as U+FFFD, so readers
                               // that stop at the terminator still see the full length.
                               for (std::uint32_t i = 0; i < length; ++i)
                                   t->storage[i] = text[i] != 0 ? text[i] : u'\xFFFD';
                               t->storage[length] = 0;
                           },
                           offsetof(Umo_TextNode, storage));
}

ErrorNumber Umo_Node_createPath(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out, GfxPath* path)
{
    if (out != nullptr)
        *out = nullptr;
    if (path == nullptr)
        return Err_nullArgument;
    // Only paths of this one resolution may enter the tree; for others an error is returned and
    // the path stays the caller's.
    if (path->resolution != 0x10000)
        return Err_umoPathUnits;
    // An empty path is used up and succeeds without making a node, so the caller must test out as
    // well as the error.
    if (path->count == 0) {
        GfxPath_free(path);
        return Err_none;
    }
    GfxPath_trim(path);
    if (document == nullptr)
        return Err_nullArgument;
    Umo_Node* node = Node_alloc(Umo_Node_path, sizeof(Umo_PathNode));
    if (node == nullptr)
        return Err_outOfMemory;
    // From here the node owns the path, and Umo_Node_destroyPayload would free it; the failure
    // branch below therefore takes it out again before the node is destroyed.
    reinterpret_cast<Umo_PathNode*>(node)->path = path;
    ErrorNumber err = Umo_Node_insert(document, ref, mode, node, out);
    if (err != Err_none) {
        // The caller keeps its path.
        reinterpret_cast<Umo_PathNode*>(node)->path = nullptr;
        Umo_Node_destroy(document, node);
    }
    return err;
}

ErrorNumber Umo_Node_createReference(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out, void* record,
                                     std::intptr_t value1, std::intptr_t value2)
{
    if (out != nullptr)
        *out = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_Node* node = Node_alloc(Umo_Node_reference, sizeof(Umo_ReferenceNode));
    if (node == nullptr)
        return Err_outOfMemory;
    auto* body = reinterpret_cast<Umo_ReferenceNode*>(node);
    // The record passes to the node only if the insertion succeeds. The two values are stored as
    // given and never freed.
    body->record = record;
    body->value1 = value1;
    body->value2 = value2;
    ErrorNumber err = Umo_Node_insert(document, ref, mode, node, out);
    if (err != Err_none) {
        body->record = nullptr;  // the caller keeps its record
        Umo_Node_destroy(document, node);
    }
    return err;
}

ErrorNumber Umo_Node_createSubDocument(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                       Umo_Document* child, std::int32_t zoom, std::intptr_t extra1,
                                       std::intptr_t extra2, std::int32_t zoom2, std::int32_t x, std::int32_t y,
                                       std::int32_t page, std::int32_t subIndex)
{
    if (out != nullptr)
        *out = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    // The child gets the parent's depth plus one, so a document at depth 6 may still hold one at
    // depth 7, and that one can hold none. This also ends pages that frame themselves.
    if (document->frameDepth >= 7)
        return Err_umoFramesTooDeep;
    Umo_Node* node = Node_alloc(Umo_Node_subDocument, sizeof(Umo_SubDocumentNode));
    if (node == nullptr)
        return Err_outOfMemory;
    auto* body = reinterpret_cast<Umo_SubDocumentNode*>(node);
    body->zoom = zoom;
    body->extra1 = extra1;
    body->extra2 = extra2;
    body->zoom2 = zoom2;
    body->xOffset = x;
    body->yOffset = y;
    body->page = page;
    body->subIndex = subIndex;
    if (child != nullptr) {
        // The node keeps the child open by a reference of its own, which destroying the node's
        // payload gives back.
        Umo_Document_addOpenRef(child);
        body->child = child;
        ErrorNumber err = Umo_writeLock(child);
        if (err != Err_none) {
            // The child is already in the node, so destroying the node also returns the open
            // reference just taken.
            Umo_Node_destroy(document, node);
            return err;
        }
        // Depth, parent and frame node are set together under the child's own lock, so a reader
        // that holds it sees either none or all of them.
        child->frameDepth = document->frameDepth + 1;
        child->parent = document;
        child->frameNode = node;
        Umo_writeUnlock(child);
        Umo_Document_requestShown(child, document);
    }
    // The child is linked upwards before the node is in the tree. If the insertion fails,
    // destroying the node clears the child's parent and closes it.
    ErrorNumber err = Umo_Node_insert(document, ref, mode, node, out);
    if (err != Err_none)
        Umo_Node_destroy(document, node);
    return err;
}

ErrorNumber Umo_Node_createStyle(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                 const Umo_PropertyValue* property)
{
    if (property == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return Err_nullArgument;
    }
    // The value is copied as it stands: a pointer in its first data word is shared and not
    // duplicated, and the node frees it when its payload is destroyed.
    return createAndInsert(document, ref, mode, out, Umo_Node_style, sizeof(Umo_StyleNode),
                           [property](Umo_Node* n) { reinterpret_cast<Umo_StyleNode*>(n)->property = *property; });
}

ErrorNumber Umo_Node_createRaw(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out, const void* bytes,
                               std::uint32_t length)
{
    if (bytes == nullptr && length != 0) {
        if (out != nullptr)
            *out = nullptr;
        return Err_nullArgument;
    }
    // One byte more than the data. The whole record is cleared because no zeroed size is passed,
    // so that byte stays zero behind the data: 5 bytes are stored in 6.
    std::uint64_t size = offsetof(Umo_RawNode, bytes) + static_cast<std::uint64_t>(length) + 1;
    return createAndInsert(document, ref, mode, out, Umo_Node_raw, size,
                           [&](Umo_Node* n) {
                               auto* r = reinterpret_cast<Umo_RawNode*>(n);
                               r->length = length;
                               // With no bytes the pointer may be null, which memcpy must not be
                               // given even for a length of zero.
                               if (length != 0)
                                   std::memcpy(r->bytes, bytes, length);
                           });
}

ErrorNumber Umo_Node_createGraphicItem(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                       const std::uint32_t* words, std::uint32_t count, const void* header,
                                       std::uint32_t headerSize)
{
    if (out != nullptr)
        *out = nullptr;
    if (document == nullptr || (words == nullptr && count != 0) || (header == nullptr && headerSize != 0))
        return Err_nullArgument;
    // The header has a fixed place in the item; a longer one would run into the fields behind it.
    if (headerSize > sizeof(Umo_GraphicItem::header))
        return Err_badArgument;
    // Room for one word more than count, left zero by the clearing allocation; 64 bits keep a
    // large count from wrapping.
    std::uint64_t size = offsetof(Umo_GraphicItem, words) + (static_cast<std::uint64_t>(count) + 1) * 4;
    if (size > Heap_maxRequest)
        return Err_outOfMemory;
    auto* item = static_cast<Umo_GraphicItem*>(Heap_calloc(1, static_cast<std::size_t>(size)));
    if (item == nullptr)
        return Err_outOfMemory;
    if (headerSize != 0)
        std::memcpy(item->header, header, headerSize);
    item->wordCount = count;
    // This first share is the node's own; it is given back when the node's payload is destroyed.
    item->refCount = 1;
    if (count != 0)
        std::memcpy(item->words, words, count * sizeof(std::uint32_t));
    Umo_Node* node = Node_alloc(Umo_Node_graphicItem, sizeof(Umo_GraphicItemNode));
    if (node == nullptr) {
        // No node holds the item yet, so it is freed directly.
        Heap_free(item);
        return Err_outOfMemory;
    }
    reinterpret_cast<Umo_GraphicItemNode*>(node)->item = item;
    ErrorNumber err = Umo_Node_insert(document, ref, mode, node, out);
    if (err != Err_none) {
        // Destroying the node lowers the share count from 1 to 0, which frees the item with it.
        Umo_Node_destroy(document, node);
        return err;
    }
    // A caller that takes the node also gets a share of the item, so the count is then 2. This is
    // apart from the node reference it holds.
    if (out != nullptr)
        (void)Umo_GraphicItem_adjustRef(document, node, 1);
    return Err_none;
}

ErrorNumber Umo_Node_shareGraphicItem(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                      Umo_Node* other)
{
    if (out != nullptr)
        *out = nullptr;
    if (document == nullptr || !isType(other, Umo_Node_graphicItem))
        return Err_badArgument;
    Umo_Node* node = Node_alloc(Umo_Node_graphicItem, sizeof(Umo_GraphicItemNode));
    if (node == nullptr)
        return Err_outOfMemory;
    // The share count is changed under the write lock, as in Umo_GraphicItem_adjustRef, so the
    // item cannot be freed by another thread while it is being shared.
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none) {
        // The node has no item yet, so its memory is given back directly, without the payload
        // step.
        Heap_free(node);
        return err;
    }
    Umo_GraphicItem* item = reinterpret_cast<Umo_GraphicItemNode*>(other)->item;
    if (item != nullptr)
        ++item->refCount;
    reinterpret_cast<Umo_GraphicItemNode*>(node)->item = item;
    Umo_writeUnlock(document);
    err = Umo_Node_insert(document, ref, mode, node, out);
    if (err != Err_none) {
        // Gives back the share taken above; the other node's share keeps the item alive.
        Umo_Node_destroy(document, node);
        return err;
    }
    if (out != nullptr)
        (void)Umo_GraphicItem_adjustRef(document, node, 1);
    return Err_none;
}

ErrorNumber Umo_Node_createSheet(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out, Sheet* sheet)
{
    if (out != nullptr)
        *out = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_Node* node = Node_alloc(Umo_Node_sheet, sizeof(Umo_SheetNode));
    if (node == nullptr) {
        // The sheet is taken even when no node can be made: it is destroyed here, and after a
        // failed insertion together with the node.
        UmoPayload_destroy(document, Umo_Payload_sheet, sheet);
        return Err_outOfMemory;
    }
    reinterpret_cast<Umo_SheetNode*>(node)->sheet = sheet;
    ErrorNumber err = Umo_Node_insert(document, ref, mode, node, out);
    if (err != Err_none)
        Umo_Node_destroy(document, node);
    return err;
}

ErrorNumber Umo_Node_createImage(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out, const Url* url,
                                 std::int32_t resolution, void* extra1, std::intptr_t extra2, std::int32_t width,
                                 std::int32_t height, std::uint32_t flags, std::uint32_t initialState)
{
    if (out != nullptr)
        *out = nullptr;
    if (document == nullptr || url == nullptr)
        return Err_nullArgument;
    // A page that is not a local file never reads a file, whether an image
    // element, a style sheet or an attribute names it: such a picture gets
    // the empty address and never loads.
    Umo_readLock(document);
    // Decided under the read lock because the document's URL is read; the copy itself is then made
    // outside it.
    const bool allowed = Vfs_mayOpenFromDocument(document->url, url) != 0;
    Umo_readUnlock(document);
    Url* copy = allowed ? Url_clone(url) : Url_create(u"");
    if (copy == nullptr)
        return Err_outOfMemory;
    // The image is fetched on behalf of the document: its URL is the referrer
    // and its load flags (cache validation) carry over.
    ErrorNumber err = Err_none;
    // The lock is taken a second time, and the URL tested again, since it may have changed while
    // no lock was held.
    Umo_readLock(document);
    if (document->url != nullptr) {
        err = Url_setReferrer(copy, document->url, document->engine);
        Url_setLoadFlags(copy, Url_getLoadFlags(document->url));
    }
    Umo_readUnlock(document);
    // No node is made when the referrer could not be set. Both failures meet in the branch below,
    // where the copied URL is still this function's to free.
    Umo_Node* node = err == Err_none ? Node_alloc(Umo_Node_image, sizeof(Umo_ImageNode)) : nullptr;
    if (node == nullptr) {
        Url_destroy(copy);
        return err != Err_none ? err : Err_outOfMemory;
    }
    auto* body = reinterpret_cast<Umo_ImageNode*>(node);
    // A node made loading counts its load from here, as a move into the
    // loading state does: its end (or the node's destruction) ends it, and
    // an end never counted would end another load's task (the document's
    // own), letting the updates-done notice go out early or never.
    const bool loading = (flags & 1) == 0 && (initialState & 7) == 4;
    // Bit 0 of flags gives state 1. A loading node starts with its state bits cleared: 4 becomes 0
    // here and turns into 4 only after the insertion, through the call that counts the load. Other
    // initial states are stored as given.
    body->loadState = ((flags & 1) != 0 ? 1 : loading ? initialState & ~7u : initialState) | Umo_Image_counted;
    body->document = document;
    // Paired with the counted bit set above: when the payload is destroyed, that bit makes sure
    // the document is told of the node's end once.
    Umo_Document_imageNodeMade(document);
    body->url = copy;
    body->resolution = resolution;
    body->extra1 = extra1;
    body->extra2 = extra2;
    body->width = width;
    body->height = height;
    body->flags = flags;
    // A reference is taken even when the caller wants none, so the node cannot be collected while
    // its load is being set up below.
    Umo_Node* mine = nullptr;
    if ((err = Umo_Node_insert(document, ref, mode, node, &mine)) != Err_none) {
        Umo_Node_destroy(document, node);
        return err;
    }
    // Done only once the node is in the tree, so a failed insertion leaves no counted load behind.
    if (loading)
        Umo_Image_setLoadState(node, 4);
    if ((err = Umo_Document_deferImageLoad(document, node)) != Err_none) {
        // Without its queued load the node would never fetch: it goes again.
        Umo_writeLockWait(document);
        // The node has been visible to other threads by now, so it is discarded and not destroyed.
        // Releasing the last reference below then lets the next collection take it.
        Umo_Document_discardNodes(document, node, node);
        Umo_writeUnlock(document);
        Umo_Node_release(document, mine);
        return err;
    }
    // The reference held during the set-up goes to the caller, or is given back, leaving the tree
    // as the only holder.
    if (out != nullptr)
        *out = mine;
    else
        Umo_Node_release(document, mine);
    return Err_none;
}

ErrorNumber Umo_Node_replaceWithImage(Umo_Document* document, Umo_Node* parent, Umo_Node** node, const Url* url,
                                      std::int32_t resolution, std::int32_t width, std::int32_t height)
{
    if (document == nullptr || parent == nullptr || node == nullptr || url == nullptr)
        return Err_nullArgument;
    // The new image takes the old one's place (the end of parent when
    // there is none, or it left the tree), which then goes.
    Umo_Node* old = *node;
    Umo_Node* made = nullptr;
    // Decides both where the new image goes and how the old node is given up. If the creation
    // fails, the old node and the caller's pointer are unchanged.
    const bool inPlace = old != nullptr && Umo_Node_hasParent(old);
    ERR_TRY(Umo_Node_createImage(document, inPlace ? old : parent, inPlace ? Umo_Insert_before : Umo_Insert_lastChild,
                                 &made, url, resolution, nullptr, 0, width, height, 540, 4));
    *node = made;
    if (old != nullptr) {
        // Both branches use up the caller's reference on the old node: Umo_Node_remove gives it
        // back as it unlinks the node, while a node already out of the tree is only released.
        if (inPlace)
            (void)Umo_Node_remove(document, old);
        else
            Umo_Node_release(document, old);
    }
    return Err_none;
}

ErrorNumber Umo_Node_createImageFromHandle(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                           ImageHandle* image)
{
    if (out != nullptr)
        *out = nullptr;
    if (document == nullptr || image == nullptr) {
        if (image != nullptr && document != nullptr)
            UmoPayload_release(Umo_Document_getEngine(document), Umo_Payload_image, image);
        return Err_nullArgument;
    }
    Umo_Node* node = Node_alloc(Umo_Node_image, sizeof(Umo_ImageNode));
    if (node == nullptr) {
        // The handle goes back through the image manager's payload class.
        UmoPayload_release(Umo_Document_getEngine(document), Umo_Payload_image, image);
        return Err_outOfMemory;
    }
    auto* body = reinterpret_cast<Umo_ImageNode*>(node);
    body->document = document;
    body->loadState = Umo_Image_counted;
    Umo_Document_imageNodeMade(document);
    // The node owns the handle from here. Its URL stays null, so the handle is not destroyed with
    // the payload but released with the node's memory.
    body->handle = image;
    Umo_Node* mine = nullptr;
    ErrorNumber err = Umo_Node_insert(document, ref, mode, node, &mine);
    if (err != Err_none) {
        Umo_Node_destroy(document, node);  // releases the handle with the node
        return err;
    }
    // The load state is set first, so the node already counts as loading when the image module
    // installs its observers.
    Umo_Image_setLoadState(mine, 4);
    UmoImage_adoptHandle(document, mine, image);
    if (out != nullptr)
        *out = mine;
    else
        Umo_Node_release(document, mine);
    return Err_none;
}

ErrorNumber Umo_Node_createImageLazy(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out, const Url* url,
                                     std::int32_t resolution, void* extra1, std::intptr_t extra2, std::int32_t width,
                                     std::int32_t height, std::uint32_t flags)
{
    // The same as Umo_Node_createImage with the initial state fixed at 4, so the load is counted
    // and queued unless bit 0 of flags is set.
    return Umo_Node_createImage(document, ref, mode, out, url, resolution, extra1, extra2, width, height, flags, 4);
}

// ---- Walks ----

namespace {

Umo_Node* firstChildFor(Umo_Node* node, int groupsOnly)
{
    if (!isType(node, Umo_Node_group))
        return nullptr;
    Umo_Node* c = asGroup(node)->firstChild;
    // In a walk over groups only, children of other types are passed over, so a group whose
    // children are all leaves counts as having none.
    while (groupsOnly && c != nullptr && !isType(c, Umo_Node_group))
        c = c->next;
    return c;
}

Umo_Node* nextFor(Umo_Node* node, int groupsOnly)
{
    Umo_Node* s = node->next;
    while (groupsOnly && s != nullptr && !isType(s, Umo_Node_group))
        s = s->next;
    return s;
}

}  // namespace

// A depth-first walk without recursion: it goes down through first children and back up through
// parent links. The callbacks must leave a visited node's links usable, as they are read after the
// callback returns.
ErrorNumber Umo_Node_walk(Umo_Document* document, Umo_WalkPre pre, Umo_WalkPost post, int groupsOnly, int holdRefs,
                          void* data, int* stop, Umo_Node* start)
{
    int localStop = 0;
    if (stop == nullptr)
        stop = &localStop;
    *stop = 0;
    if (start == nullptr)
        return Err_none;
    // References around the callbacks need a document to count them under; without one the caller
    // has to keep the nodes alive.
    const bool refs = holdRefs != 0 && document != nullptr;
    Umo_Node* node = start;
    for (;;) {
        int skip = 0;
        if (pre != nullptr) {
            if (refs)
                Umo_Node_addRef(document, node);
            // An error ends the walk and is returned, while a stop ends it with success. In both
            // cases post is not called for the nodes already entered.
            ErrorNumber r = pre(node, stop, &skip, data);
            if (refs)
                Umo_Node_releaseNoLock(document, node);
            if (r != Err_none)
                return r;
            if (*stop != 0)
                return Err_none;
        }
        // Skip leaves out the children only; the node itself still gets its post call.
        Umo_Node* child = skip != 0 ? nullptr : firstChildFor(node, groupsOnly);
        if (child != nullptr) {
            node = child;
            continue;
        }
        // Finishes nodes on the way up until one has a sibling. For G holding a and b, with c in
        // b, pre sees G, a, b, c and post sees a, c, b, G.
        for (;;) {
            if (post != nullptr) {
                if (refs)
                    Umo_Node_addRef(document, node);
                ErrorNumber r = post(node, stop, data);
                if (refs)
                    Umo_Node_releaseNoLock(document, node);
                if (r != Err_none)
                    return r;
                if (*stop != 0)
                    return Err_none;
            }
            // Tested before the sibling link is read, so the siblings of the start node are never
            // visited.
            if (node == start)
                return Err_none;
            Umo_Node* sibling = nextFor(node, groupsOnly);
            if (sibling != nullptr) {
                node = sibling;
                break;
            }
            node = node->parent;
            // Reached when a callback took the node, or a group above it, out of the tree: there
            // is no way back to the start, so the walk ends.
            if (node == nullptr)
                return Err_none;
        }
    }
}

ErrorNumber Umo_Node_walkLocked(Umo_Document* document, Umo_WalkPre pre, Umo_WalkPost post, void* data,
                                int groupsOnly, Umo_Node* start)
{
    if (start == nullptr || (groupsOnly != 0 && !isType(start, Umo_Node_group)))
        return Err_none;
    // Held for the whole walk, so a callback must not ask for the write lock of this document.
    Umo_readLock(document);
    int stop = 0;
    ErrorNumber err = Umo_Node_walk(document, pre, post, groupsOnly, 1, data, &stop, start);
    Umo_readUnlock(document);
    return err;
}

// Takes neither locks nor references: the caller either holds the tree lock or is the only one
// that knows the nodes. A null start, or a leaf in a walk over groups only, visits nothing.
ErrorNumber Umo_Node_walkUnlocked(Umo_WalkPre pre, Umo_WalkPost post, void* data, int groupsOnly, Umo_Node* start)
{
    if (start == nullptr || (groupsOnly != 0 && !isType(start, Umo_Node_group)))
        return Err_none;
    int stop = 0;
    return Umo_Node_walk(nullptr, pre, post, groupsOnly, 0, data, &stop, start);
}

// ---- Accessors ----

ErrorNumber Umo_Document_getRoot(Umo_Document* document, Umo_Node** root)
{
    *root = nullptr;
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    Umo_Node* r = document->root;
    // The reference is taken inside the read lock, so the root cannot be replaced and freed before
    // it is counted. A document without a root gives success and null.
    if (r != nullptr)
        Umo_Node_addRef(document, r);
    Umo_readUnlock(document);
    *root = r;
    return Err_none;
}

// The plain pointer, without lock or reference: it is good only while the caller keeps the tree
// from changing.
Umo_Node* Umo_Document_root(Umo_Document* document)
{
    return document != nullptr ? document->root : nullptr;
}

// The shared body of the relative getters. The accessor runs under both the read lock and the
// document lock, so it must only follow links. Finding no relative is success with null; errors
// are kept for null and dead nodes.
ErrorNumber Umo_Node_getRelative(Umo_Document* document, Umo_Node* node, Umo_Node** out, Umo_NodeAccessor accessor)
{
    *out = nullptr;
    if (document == nullptr || node == nullptr)
        return Err_umoNullNode;
    Umo_readLock(document);
    PalLock_enter(&document->lock);
    ErrorNumber err = Err_umoNodeDead;
    if (refsOf(node) != 0) {
        err = Err_none;
        Umo_Node* r = accessor(node);
        if (r != nullptr) {
            // The relative is counted in the same hold of the lock in which it was found. Its own
            // count may be zero, as a linked node needs no references.
            Node_addRefLocked(r);
            *out = r;
        }
    }
    PalLock_leave(&document->lock);
    Umo_readUnlock(document);
    return err;
}

Umo_Node* Umo_Node_parentLink(Umo_Node* node)
{
    return node != nullptr ? node->parent : nullptr;
}

Umo_Node* Umo_Node_firstChildLink(Umo_Node* node)
{
    // The type is not tested, so the node must be a group; on another type this would read part of
    // its body as a pointer.
    return node != nullptr ? asGroup(node)->firstChild : nullptr;
}

Umo_Node* Umo_Node_nextLink(Umo_Node* node)
{
    return node != nullptr ? node->next : nullptr;
}

Umo_Node* Umo_Node_previousLink(Umo_Node* node)
{
    // Walks the siblings from the first, so stepping backwards through a long list this way costs
    // the square of its length.
    return node != nullptr ? previousSibling(node) : nullptr;
}

ErrorNumber Umo_Node_getParent(Umo_Document* document, Umo_Node* node, Umo_Node** out)
{
    return Umo_Node_getRelative(document, node, out, [](Umo_Node* n) { return n->parent; });
}

ErrorNumber Umo_Node_getFirstChild(Umo_Document* document, Umo_Node* node, Umo_Node** out)
{
    return Umo_Node_getRelative(document, node, out, [](Umo_Node* n) {
        // A node that is not a group is no error: it just has no first child.
        return isType(n, Umo_Node_group) ? asGroup(n)->firstChild : nullptr;
    });
}

ErrorNumber Umo_Node_getLastChild(Umo_Document* document, Umo_Node* node, Umo_Node** out)
{
    return Umo_Node_getRelative(document, node, out, [](Umo_Node* n) {
        return isType(n, Umo_Node_group) ? asGroup(n)->lastChild : nullptr;
    });
}

ErrorNumber Umo_Node_getNext(Umo_Document* document, Umo_Node* node, Umo_Node** out)
{
    return Umo_Node_getRelative(document, node, out,
                                [](Umo_Node* n) { return n->parent != nullptr ? n->next : nullptr; });
}

ErrorNumber Umo_Node_getPrevious(Umo_Document* document, Umo_Node* node, Umo_Node** out)
{
    // Needs no such test here, since previousSibling already gives null for a node without a
    // parent.
    return Umo_Node_getRelative(document, node, out, previousSibling);
}

namespace {

// A getter's reference moved into an owner of the document's references.
ErrorNumber intoOwner(Umo_Document* document, Umo_NodeRef* out, ErrorNumber err, Umo_Node* node)
{
    // The order matters: the old node is released under its own document first, then the owner
    // learns the new document, and only then takes the node. On an error the owner ends up empty.
    out->reset();
    out->get_deleter().document = document;
    out->reset(node);
    return err;
}

}  // namespace

void Umo_HeapFreer::operator()(void* block) const
{
    Heap_free(block);
}

ErrorNumber Umo_Document_getRoot(Umo_Document* document, Umo_NodeRef* root)
{
    Umo_Node* node = nullptr;
    ErrorNumber err = Umo_Document_getRoot(document, &node);
    return intoOwner(document, root, err, node);
}

// The owning forms of the node getters: the same look-up, its reference
// handed to the caller's owner.
namespace {

// The getter is a template argument with the raw-pointer signature, so naming Umo_Node_getParent
// below picks that overload and not the owning one that is calling.
template <ErrorNumber (*Get)(Umo_Document*, Umo_Node*, Umo_Node**)>
ErrorNumber getOwned(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out)
{
    Umo_Node* got = nullptr;
    ErrorNumber err = Get(document, node, &got);
    return intoOwner(document, out, err, got);
}

}  // namespace

ErrorNumber Umo_Node_getParent(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out)
{
    return getOwned<Umo_Node_getParent>(document, node, out);
}

ErrorNumber Umo_Node_getFirstChild(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out)
{
    return getOwned<Umo_Node_getFirstChild>(document, node, out);
}

ErrorNumber Umo_Node_getLastChild(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out)
{
    return getOwned<Umo_Node_getLastChild>(document, node, out);
}

ErrorNumber Umo_Node_getNext(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out)
{
    return getOwned<Umo_Node_getNext>(document, node, out);
}

ErrorNumber Umo_Node_getPrevious(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out)
{
    return getOwned<Umo_Node_getPrevious>(document, node, out);
}

Umo_Node* Umo_Group_subDocumentLink(Umo_Node* group)
{
    if (!isType(group, Umo_Node_group))
        return nullptr;
    // Returns the first such child, without a reference; the caller keeps the tree still.
    for (Umo_Node* c = asGroup(group)->firstChild; c != nullptr; c = c->next) {
        if (isType(c, Umo_Node_subDocument))
            return c;
    }
    return nullptr;
}

Umo_Node* Umo_Node_getFirstChildRef(Umo_Document* document, Umo_Node* node)
{
    if (document == nullptr || node == nullptr)
        return nullptr;
    // This lock guards the counts and not the links, so the caller has to keep the tree from
    // changing. The node must be a group, as its type is not tested.
    PalLockGuard guard(&document->lock);
    Umo_Node* c = asGroup(node)->firstChild;
    if (c != nullptr)
        Node_addRefLocked(c);
    return c;
}

bool Umo_Node_hasParent(const Umo_Node* node)
{
    return node != nullptr && node->parent != nullptr;
}

bool Umo_Node_isSubDocument(const Umo_Node* node)
{
    return isType(node, Umo_Node_subDocument);
}

bool Umo_Node_isText(const Umo_Node* node)
{
    return isType(node, Umo_Node_text);
}

bool Umo_Node_hasChildren(const Umo_Node* node)
{
    return isType(node, Umo_Node_group) && reinterpret_cast<const Umo_GroupNode*>(node)->firstChild != nullptr;
}

bool Umo_Node_isInside(Umo_Document* document, Umo_Node* node, Umo_Node* other)
{
    if (node == nullptr || other == nullptr)
        return false;
    Umo_readLock(document);
    bool inside = false;
    // Starts at the node itself, so a node counts as inside itself. The climb ends at the first
    // match or at the top.
    for (Umo_Node* a = node; a != nullptr && !inside; a = a->parent)
        inside = a == other;
    Umo_readUnlock(document);
    return inside;
}

Umo_Node* Umo_Node_ancestorByTag(Umo_Node* node, std::uint32_t tag)
{
    // The search starts at the parent: a node that has the tag itself is not its own answer. The
    // nearest match wins.
    for (Umo_Node* a = node != nullptr ? node->parent : nullptr; a != nullptr; a = a->parent) {
        if (isType(a, Umo_Node_group) && asGroup(a)->tag == tag)
            return a;
    }
    return nullptr;
}

ErrorNumber Umo_Node_findAncestorByTag(Umo_Document* document, Umo_Node* node, std::uint32_t tag, Umo_Node** out)
{
    *out = nullptr;
    if (document == nullptr || node == nullptr)
        return Err_umoNullNode;
    Umo_readLock(document);
    ErrorNumber err = checkAlive(document, node);
    if (err == Err_none) {
        // Looked up under the read lock and counted before it is released. No such ancestor is
        // success with null, so the caller has to test out.
        Umo_Node* a = Umo_Node_ancestorByTag(node, tag);
        PalLockGuard guard(&document->lock);
        if (a != nullptr) {
            Node_addRefLocked(a);
            *out = a;
        }
    }
    Umo_readUnlock(document);
    return err;
}

ErrorNumber Umo_Node_setPayload(Umo_Document* document, Umo_Node* node, std::uintptr_t value)
{
    if (document == nullptr || node == nullptr)
        return Err_umoNullNode;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    // Tested under the write lock, so a node found alive is still linked as it was when the
    // payload is written.
    err = checkAlive(document, node);
    if (err == Err_none) {
        // The payload is the body's first word: a tag or a pointer.
        if (isType(node, Umo_Node_group))
            asGroup(node)->tag = static_cast<std::uint32_t>(value);
        else
            std::memcpy(reinterpret_cast<char*>(node) + sizeof(Umo_Node), &value, sizeof value);
        // Marks the node for Umo_Document_markChangedFlows. The change count is left alone, so
        // Umo_Document_changedSince does not see this edit.
        node->flags |= Umo_NodeFlag_changed;
    }
    Umo_writeUnlock(document);
    // Asked for after the unlock, and only when something was written.
    if (err == Err_none)
        Umo_Manager_request(document, nullptr);
    return err;
}

ErrorNumber Umo_Group_getTag(Umo_Document* document, Umo_Node* node, std::uint32_t* tag)
{
    *tag = 0;
    if (node == nullptr)
        return Err_umoNullNode;
    // The type never changes after creation, so it is tested before the lock is taken.
    if (!isType(node, Umo_Node_group))
        return Err_umoNotGroup;
    Umo_readLock(document);
    *tag = asGroup(node)->tag;
    Umo_readUnlock(document);
    return Err_none;
}

ErrorNumber Umo_Text_getString(Umo_Document* document, Umo_Node* node, char16_t** text)
{
    *text = nullptr;
    if (node == nullptr)
        return Err_umoNullNode;
    if (!isType(node, Umo_Node_text))
        return Err_umoNotText;
    Umo_readLock(document);
    auto* t = reinterpret_cast<Umo_TextNode*>(node);
    // Includes the terminator, so the copy is a complete string: length 3 copies 8 bytes. The
    // caller owns the copy and frees it with Heap_free.
    std::size_t bytes = (static_cast<std::size_t>(t->length) + 1) * sizeof(char16_t);
    auto* copy = static_cast<char16_t*>(Heap_alloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, t->chars, bytes);
    Umo_readUnlock(document);
    *text = copy;
    return copy != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber Umo_Text_getString(Umo_Document* document, Umo_Node* node, Umo_HeapText* text)
{
    char16_t* copy = nullptr;
    ErrorNumber err = Umo_Text_getString(document, node, &copy);
    // Also done on an error, when the copy is null, so the holder never keeps an older text.
    text->reset(copy);
    return err;
}

std::uint32_t Umo_Node_getSubtype(const Umo_Node* node)
{
    return node != nullptr ? (node->flags & Umo_NodeFlag_subtypeMask) >> Umo_NodeFlag_subtypeShift : 0;
}

bool Umo_Node_isChanged(const Umo_Node* node)
{
    return node != nullptr && (node->flags & Umo_NodeFlag_changed) != 0;
}

bool Umo_Node_isDestroying(const Umo_Node* node)
{
    return node != nullptr && (node->flags & Umo_NodeFlag_destroying) != 0;
}

void* Umo_Node_payload(Umo_Node* node)
{
    // The body starts right behind the common header. The node must not be null;
    // Umo_Node_payloadOrNull is the form that accepts null.
    return reinterpret_cast<char*>(node) + sizeof(Umo_Node);
}

void* Umo_Node_payloadOrNull(Umo_Node* node)
{
    return node != nullptr ? Umo_Node_payload(node) : nullptr;
}

Umo_SubDocumentNode* Umo_Node_subDocumentPayload(Umo_Node* node)
{
    // Returns the whole record, header included, and not the address behind the header as
    // Umo_Node_payload does. The type is not tested.
    return reinterpret_cast<Umo_SubDocumentNode*>(node);
}

Umo_PropertyValue* Umo_Node_propertyPayload(Umo_Node* node)
{
    // Meant for style nodes: the type is not tested, and null gives null.
    return node != nullptr ? &reinterpret_cast<Umo_StyleNode*>(node)->property : nullptr;
}

Umo_LayoutLink* Umo_Node_getLayout(Umo_Node* node)
{
    return isType(node, Umo_Node_group) ? asGroup(node)->layoutLink : nullptr;
}

void Umo_Node_setLayout(Umo_Node* node, Umo_LayoutLink* link)
{
    // Only groups have the field; for others nothing is stored. A link already there is
    // overwritten and not freed, so the caller has to deal with the old one.
    if (isType(node, Umo_Node_group))
        asGroup(node)->layoutLink = link;
}

Umo_Node* Umo_Group_getSubDocumentNode(Umo_Document* document, Umo_Node* group)
{
    if (document == nullptr || group == nullptr)
        return nullptr;
    Umo_readLock(document);
    Umo_Node* result = nullptr;
    if (checkAlive(document, group) == Err_none) {
        // Searched under the read lock and counted before it ends, so the caller gets a node it
        // can keep.
        Umo_Node* sub = Umo_Group_subDocumentLink(group);
        PalLockGuard guard(&document->lock);
        if (sub != nullptr) {
            Node_addRefLocked(sub);
            result = sub;
        }
    }
    Umo_readUnlock(document);
    return result;
}

Umo_Document* Umo_Node_getSubDocument(Umo_Document* document, Umo_Node* node)
{
    if (!isType(node, Umo_Node_subDocument) || checkAlive(document, node) != Err_none)
        return nullptr;
    // The child comes without an open reference: it is sure to stay open only as long as this node
    // holds it.
    return reinterpret_cast<Umo_SubDocumentNode*>(node)->child;
}

Umo_Document* Umo_Group_getSubDocument(Umo_Document*, Umo_Node* group)
{
    Umo_Node* sub = Umo_Group_subDocumentLink(group);
    return sub != nullptr ? reinterpret_cast<Umo_SubDocumentNode*>(sub)->child : nullptr;
}

bool Umo_Node_isInert(const Umo_Node*)
{
    return false;
}

bool Umo_Group_startsWithObject(const Umo_Node* node)
{
    if (!isType(node, Umo_Node_group))
        return false;
    const Umo_Node* c = reinterpret_cast<const Umo_GroupNode*>(node)->firstChild;
    // Only the first child is looked at; isType gives false for null, so an empty group needs no
    // test of its own.
    return isType(c, Umo_Node_reference) || isType(c, Umo_Node_image);
}

bool Umo_Node_isFormControl(const Umo_Node* node)
{
    return isType(node, Umo_Node_group) && Umo_Node_getSubtype(node) == 1;
}

// ---- Flows ----

Umo_Node* Umo_Document_flowLink(Umo_Document* document, std::uint32_t n)
{
    // Flows are the direct children of the root, counted from 0. The caller holds the tree lock,
    // and gives back the reference that comes with the result.
    if (document == nullptr || document->root == nullptr)
        return nullptr;
    Umo_Node* c = asGroup(document->root)->firstChild;
    for (std::uint32_t i = 0; c != nullptr && i < n; ++i)
        c = c->next;
    // Past the last flow and a flow being destroyed give the same answer, so callers test one
    // null.
    if (c == nullptr || (c->flags & Umo_NodeFlag_destroying) != 0)
        return nullptr;
    PalLockGuard guard(&document->lock);
    Node_addRefLocked(c);
    return c;
}

Umo_Node* Umo_Document_getFlow(Umo_Document* document, std::uint32_t n)
{
    Umo_readLock(document);
    Umo_Node* flow = Umo_Document_flowLink(document, n);
    Umo_readUnlock(document);
    return flow;
}

void Umo_Group_setUnloaded(Umo_Document*, Umo_Node* group, int on)
{
    // Changes only the flag, under the caller's lock; the children are dropped by
    // Umo_Document_setFlowUnloaded.
    if (!isType(group, Umo_Node_group))
        return;
    if (on != 0)
        group->flags |= Umo_NodeFlag_flowUnloaded;
    else
        group->flags &= ~Umo_NodeFlag_flowUnloaded;
}

bool Umo_Group_isUnloaded(Umo_Document*, Umo_Node* node)
{
    return isType(node, Umo_Node_group) && (node->flags & Umo_NodeFlag_flowUnloaded) != 0;
}

ErrorNumber Umo_Document_setFlowUnloaded(Umo_Document* document, std::uint32_t n, int unload)
{
    if (document == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Umo_writeLock(document);
    if (err != Err_none)
        return err;
    Umo_Node* flow = Umo_Document_flowLink(document, n);
    if (flow != nullptr) {
        // Unloading empties the flow but keeps the group, so the numbers of the later flows do not
        // shift. Loading clears the flag only: the contents have to be put in by the caller.
        if (unload != 0) {
            discardChildren(document, flow);
            ++document->changeCount;
        }
        Umo_Group_setUnloaded(document, flow, unload);
        // In documents with pages on demand, this flag and not the changed flag tells
        // Umo_Document_markChangedFlows which flows to redo.
        flow->flags |= Umo_NodeFlag_flowTouched;
        Umo_Node_releaseNoLock(document, flow);
    }
    Umo_writeUnlock(document);
    return Err_none;
}

void Umo_Document_setCurrentPage(Umo_Document* document, std::int32_t n)
{
    if (document == nullptr || Umo_writeLock(document) != Err_none)
        return;
    document->currentPage = n;
    // A negative page is stored but names no flow, so nothing is touched. The cast to unsigned
    // would otherwise turn -1 into a huge index.
    Umo_Node* flow = n >= 0 ? Umo_Document_flowLink(document, static_cast<std::uint32_t>(n)) : nullptr;
    if (flow != nullptr) {
        // Showing a page counts as a change of its flow, so the next pass lays it out even if its
        // nodes are the same.
        flow->flags |= Umo_NodeFlag_flowTouched;
        Umo_Node_releaseNoLock(document, flow);
    }
    Umo_writeUnlock(document);
}

namespace {

struct ChangeScan {
    bool changed;
};

ErrorNumber scanPost(Umo_Node* node, int*, void* data)
{
    // Only leaves count as a change. A group's own flag, set by a removal for instance, is cleared
    // below without being counted.
    if (!isType(node, Umo_Node_group) && (node->flags & Umo_NodeFlag_changed) != 0)
        static_cast<ChangeScan*>(data)->changed = true;
    node->flags &= ~Umo_NodeFlag_changed;
    return Err_none;
}

}  // namespace

ErrorNumber Umo_Document_propagateChanges(Umo_Document* document)
{
    // With the fallback on: when no flow shows a change, all of them are marked.
    return Umo_Document_markChangedFlows(document, 1, nullptr);
}

ErrorNumber Umo_Document_markChangedFlows(Umo_Document* document, int allWhenNone, int* allMarked)
{
    if (allMarked != nullptr)
        *allMarked = 0;
    if (document == nullptr)
        return Err_none;
    // Both conditions are needed for the per-page path; otherwise the flows are scanned node by
    // node.
    const bool paged = document->pageOnDemand != 0 && (document->docFlags & 4) != 0;
    if (Umo_writeLock(document) != Err_none)
        return Err_none;
    bool any = false;
    Umo_Node* root = document->root;
    for (Umo_Node* flow = root != nullptr ? asGroup(root)->firstChild : nullptr; flow != nullptr; flow = flow->next) {
        bool changed;
        if (paged) {
            // Read and cleared in one step, so each touch is answered by one marking.
            changed = (flow->flags & Umo_NodeFlag_flowTouched) != 0;
            flow->flags &= ~Umo_NodeFlag_flowTouched;
        } else {
            ChangeScan scan{false};
            int stop = 0;
            // The scan clears the changed flag on the whole flow, its top group included, which is
            // why that group's flag is set only afterwards. A walk that failed counts as no
            // change.
            changed = Umo_Node_walk(document, nullptr, scanPost, 0, 0, &scan, &stop, flow) == Err_none && scan.changed;
        }
        if (changed)
            flow->flags |= Umo_NodeFlag_changed;
        else
            flow->flags &= ~Umo_NodeFlag_changed;
        any = any || changed;
    }
    // Covers edits the scan does not count. Removing a node flags only the group it left, so no
    // flow is found changed, and marking all of them makes the next pass see it.
    if (!any && !paged && allWhenNone != 0) {
        for (Umo_Node* flow = root != nullptr ? asGroup(root)->firstChild : nullptr; flow != nullptr;
             flow = flow->next)
            flow->flags |= Umo_NodeFlag_changed;
    }
    // Looks at the flags after the fallback, so a fallback reports 1. Without a single flow the
    // loop does not run and the answer is 1 too; with pages on demand it stays 0.
    if (allMarked != nullptr && !paged) {
        bool all = true;
        for (Umo_Node* flow = root != nullptr ? asGroup(root)->firstChild : nullptr; all && flow != nullptr;
             flow = flow->next)
            all = (flow->flags & Umo_NodeFlag_changed) != 0;
        *allMarked = all ? 1 : 0;
    }
    Umo_writeUnlock(document);
    return Err_none;
}

void Umo_Document_getChangeCount(Umo_Document* document, std::uint32_t* count)
{
    *count = document != nullptr ? document->changeCount : 0;
}

// Compares with the caller's last count and stores the new one, so asking twice without an edit
// between gives false the second time. A null document counts as 0.
bool Umo_Document_changedSince(Umo_Document* document, std::uint32_t* count)
{
    std::uint32_t now = document != nullptr ? document->changeCount : 0;
    // A test for difference and not for greater, so the counter may wrap past its 32 bits without
    // an edit being missed.
    bool changed = now != *count;
    *count = now;
    return changed;
}
