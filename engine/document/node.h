// Nodes and the tree: the node header with its bit fields, the ten node
// types, reference counts and liveness, creators with insertion modes, tree
// edits, the discard list and deferred freeing, walks and flows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/error.h"

struct Umo_Document;
struct GfxPath;
struct Sheet;
struct FormControl;
struct ImageHandle;
struct Url;
struct Stream;

enum : std::uint32_t {
    Umo_Node_group = 1,
    Umo_Node_path = 2,
    Umo_Node_text = 3,
    Umo_Node_reference = 4,
    Umo_Node_subDocument = 5,
    Umo_Node_style = 6,
    Umo_Node_image = 7,
    Umo_Node_raw = 8,
    Umo_Node_graphicItem = 9,
    Umo_Node_sheet = 10,
};

// Bits of the flags word.
enum : std::uint32_t {
    Umo_NodeFlag_typeMask = 0xF,
    Umo_NodeFlag_refShift = 4,
    Umo_NodeFlag_refMask = 0xFFFF0,
    Umo_NodeFlag_changed = 1u << 20,
    Umo_NodeFlag_flowTouched = 1u << 21,
    Umo_NodeFlag_flowUnloaded = 1u << 22,
    Umo_NodeFlag_subtypeShift = 23,
    Umo_NodeFlag_subtypeMask = 0xFu << 23,
    Umo_NodeFlag_eventPosted = 1u << 27,
    Umo_NodeFlag_hasObject = 1u << 28,
    Umo_NodeFlag_destroying = 1u << 29,
    // On its document's discard list: a node without a parent that is not
    // on it (unlinked by a range, a hidden group's top) is known at once,
    // without a walk of the list.
    Umo_NodeFlag_discarded = 1u << 31,
};

// Largest reference count; a count at it is saturated and never lowered.
constexpr std::uint32_t Umo_Node_maxRefs = 0xFFFF;

// Insertion modes of Umo_Node_insert and of every creator.
enum : int {
    Umo_Insert_discard = 0,      // onto the discard list, no position in the tree
    Umo_Insert_firstChild = 1,   // first child of ref
    Umo_Insert_lastChild = 2,    // last child of ref
    Umo_Insert_before = 3,       // before ref, as a sibling
};

struct Umo_Node {
    // One word for fields under different locks (the reference count under
    // the document lock, the changed and destroying bits under the tree
    // lock): every change is one atomic read-modify-write, so a change of
    // one field never loses a concurrent change of another.
    std::atomic<std::uint32_t> flags;
    Umo_Node* parent;
    Umo_Node* next;
};

struct Umo_GroupExtras;
struct Umo_LayoutLink;

struct Umo_GroupNode {
    Umo_Node header;
    std::uint32_t tag;
    std::uint32_t* styleIds;     // zero-terminated ascending, heap
    Umo_Node* firstChild;
    Umo_Node* lastChild;
    void* object;                // form control or form record, by subtype
    Umo_LayoutLink* layoutLink;
    Umo_GroupExtras* extras;
};

struct Umo_PathNode {
    Umo_Node header;
    GfxPath* path;
};

struct Umo_TextNode {
    Umo_Node header;
    char16_t* chars;             // points at the characters after the body
    std::uint32_t length;
    char16_t storage[1];         // length characters and a terminating 0
};

struct Umo_ReferenceNode {
    Umo_Node header;
    void* record;                // owned (the Word importer's reference record)
    std::intptr_t value1;
    std::intptr_t value2;
};

struct Umo_SubDocumentNode {
    Umo_Node header;
    Umo_Document* child;         // an open count held
    std::int32_t zoom;
    std::intptr_t extra1;
    std::intptr_t extra2;
    std::int32_t zoom2;
    std::int32_t xOffset;
    std::int32_t yOffset;
    std::int32_t page;
    std::int32_t subIndex;
};

// A view holder's matrix {zoom, extra1, extra2, zoom2, xOffset, yOffset}.
// The display manager's thread moves it while the application and layout
// read it without a lock in common: each word is read and written whole, so
// a reader between two moves may see words of both, never a torn word.
struct Umo_ViewMatrix {
    std::int32_t a, b, c, d, tx, ty;
};

inline Umo_ViewMatrix Umo_SubDocument_matrix(const Umo_SubDocumentNode* p)
{
    return {__atomic_load_n(&p->zoom, __ATOMIC_RELAXED),
            static_cast<std::int32_t>(__atomic_load_n(&p->extra1, __ATOMIC_RELAXED)),
            static_cast<std::int32_t>(__atomic_load_n(&p->extra2, __ATOMIC_RELAXED)),
            __atomic_load_n(&p->zoom2, __ATOMIC_RELAXED),
            __atomic_load_n(&p->xOffset, __ATOMIC_RELAXED),
            __atomic_load_n(&p->yOffset, __ATOMIC_RELAXED)};
}

inline void Umo_SubDocument_setMatrix(Umo_SubDocumentNode* p, const Umo_ViewMatrix& m)
{
    __atomic_store_n(&p->zoom, m.a, __ATOMIC_RELAXED);
    __atomic_store_n(&p->extra1, static_cast<std::intptr_t>(m.b), __ATOMIC_RELAXED);
    __atomic_store_n(&p->extra2, static_cast<std::intptr_t>(m.c), __ATOMIC_RELAXED);
    __atomic_store_n(&p->zoom2, m.d, __ATOMIC_RELAXED);
    __atomic_store_n(&p->xOffset, m.tx, __ATOMIC_RELAXED);
    __atomic_store_n(&p->yOffset, m.ty, __ATOMIC_RELAXED);
}

// A typed property value (id, value type, flags, two data words) as a style
// node holds it.
struct Umo_PropertyValue {
    std::uint32_t id;
    std::uint16_t type;
    std::uint16_t flags;
    std::intptr_t data[2];
};

struct Umo_StyleNode {
    Umo_Node header;
    Umo_PropertyValue property;
};

struct Umo_ImageNode {
    Umo_Node header;
    std::uint32_t loadState;     // low 3 bits: 1 done, 2 waiting, 4 loading, 0 not started; Umo_Image_counted
    Umo_Document* document;
    ImageHandle* handle;
    std::intptr_t data;
    Url* url;
    std::int32_t resolution;
    void* extra1;
    std::intptr_t extra2;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t flags;
    // Set (atomically) by a picture observer that found the document locked
    // by a writer: the node's repaint is owed to the manager's next pass.
    std::uint32_t repaintOwed;
};

// The bit of an image node's loadState telling that the node is counted in
// its document's image nodes (set when made, cleared when its payload goes).
constexpr std::uint32_t Umo_Image_counted = 1u << 31;

struct Umo_RawNode {
    Umo_Node header;
    std::uint32_t length;
    std::uint8_t bytes[1];
};

// Shared by the graphic-item nodes that point to it; freed at refCount 0.
struct Umo_GraphicItem {
    void* header[4];
    std::uint32_t wordCount;
    std::uint32_t refCount;
    std::uint32_t words[1];
};

struct Umo_GraphicItemNode {
    Umo_Node header;
    Umo_GraphicItem* item;
};

struct Umo_SheetNode {
    Umo_Node header;
    Sheet* sheet;
};

// ---- References ----

// Count + 1 under the document lock. A count that reaches its limit sticks
// there: releases no longer lower it and the node lives until its document
// closes. Null ignored.
void Umo_Node_addRef(Umo_Document* document, Umo_Node* node);
// Count - 1 unless 0 or saturated, under the document lock (a closed
// document's late releases do nothing). Null ignored.
void Umo_Node_release(Umo_Document* document, Umo_Node* node);
// The same (kept for callers that hold the tree lock: neither takes it).
void Umo_Node_releaseNoLock(Umo_Document* document, Umo_Node* node);
// Insertions that this thread makes into a document inside a scope ask its
// update manager for a pass once, when the scope ends, instead of once each
// (a parser inserting the nodes of a window of its input; the nodes are
// marked changed as they go in). The scope lives on the caller's stack;
// scopes nest and end in reverse order. Another thread's insertions are not
// deferred. A scope must end before anything that waits for a pass (a
// script) runs.
struct Umo_DeferredPasses {
    Umo_Document* document;
    bool owed;
    Umo_DeferredPasses* outer;
};
void Umo_Node_beginDeferredPasses(Umo_DeferredPasses* scope, Umo_Document* document);
void Umo_Node_endDeferredPasses(Umo_DeferredPasses* scope);

// A reference added to `to` and one of `from` released (as Umo_Node_release),
// in one trip through the document lock: a holder that moves its reference
// from node to node (a parser's current element). Either may be null; the
// same node twice changes nothing.
void Umo_Node_moveRef(Umo_Document* document, Umo_Node* from, Umo_Node* to);
// 0 with *out = node and a reference added; 1537 (out untouched) for a dead
// node.
[[nodiscard]] ErrorNumber Umo_Node_addRefWhenAlive(Umo_Document* document, Umo_Node* node, Umo_Node** out);
// 0 with a reference added, 1550 without one when the node is being destroyed.
[[nodiscard]] ErrorNumber Umo_Node_addRefUnlessDestroying(Umo_Document* document, Umo_Node* node);
std::uint32_t Umo_Node_refCount(const Umo_Node* node);

// A node reference held for a scope: released (Umo_Node_release) with its
// document when the owner goes. The getters below that hand out a reference
// fill one, so the reference cannot be left unreleased.
struct Umo_NodeReleaser {
    Umo_Document* document = nullptr;
    void operator()(Umo_Node* node) const { Umo_Node_release(document, node); }
};
using Umo_NodeRef = std::unique_ptr<Umo_Node, Umo_NodeReleaser>;

// A heap block the caller frees (Heap_free): the texts the getters copy out.
struct Umo_HeapFreer {
    void operator()(void* block) const;
};
using Umo_HeapText = std::unique_ptr<char16_t, Umo_HeapFreer>;

// ---- Creators: (document, ref, mode, &out, ...); out may be null ----

[[nodiscard]] ErrorNumber Umo_Node_create(Umo_Document* document, Umo_Node* ref, int mode, std::uint32_t tag,
                                          Umo_Node** out);
// Characters copied; a 0 character is stored as U+FFFD.
[[nodiscard]] ErrorNumber Umo_Node_createText(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                              const char16_t* text, std::uint32_t length);
// 1547 unless the path is in 16.16 document units; an empty path is freed and
// no node made (0). Not freed when the insertion fails.
[[nodiscard]] ErrorNumber Umo_Node_createPath(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                              GfxPath* path);
[[nodiscard]] ErrorNumber Umo_Node_createReference(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                                   void* record, std::intptr_t value1, std::intptr_t value2);
// 1549 when the document is already seven frame levels deep.
[[nodiscard]] ErrorNumber Umo_Node_createSubDocument(Umo_Document* document, Umo_Node* ref, int mode,
                                                     Umo_Node** out, Umo_Document* child, std::int32_t zoom,
                                                     std::intptr_t extra1, std::intptr_t extra2, std::int32_t zoom2,
                                                     std::int32_t x, std::int32_t y, std::int32_t page,
                                                     std::int32_t subIndex);
[[nodiscard]] ErrorNumber Umo_Node_createStyle(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                               const Umo_PropertyValue* property);
[[nodiscard]] ErrorNumber Umo_Node_createRaw(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                             const void* bytes, std::uint32_t length);
// The item is whole before the node is inserted: its header (headerSize
// bytes of header, at most the item's header; the rest zero) and its words
// are written first, so a layout reading the tree under the read lock never
// sees an item whose header is still being filled.
[[nodiscard]] ErrorNumber Umo_Node_createGraphicItem(Umo_Document* document, Umo_Node* ref, int mode,
                                                     Umo_Node** out, const std::uint32_t* words,
                                                     std::uint32_t count, const void* header,
                                                     std::uint32_t headerSize);
[[nodiscard]] ErrorNumber Umo_Node_shareGraphicItem(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                                    Umo_Node* other);
// When the node cannot be allocated the sheet is freed.
[[nodiscard]] ErrorNumber Umo_Node_createSheet(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                               Sheet* sheet);

// An image node for a clone of url that carries the document's URL as
// referrer and its load flags; load state 1 when flags bit 0 is set, else
// initialState. Once inserted, its load is queued on the document's deferred
// queue (a failure there takes the node out again). 1 out of memory, 16 for
// a null document or url.
[[nodiscard]] ErrorNumber Umo_Node_createImage(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                               const Url* url, std::int32_t resolution, void* extra1,
                                               std::intptr_t extra2, std::int32_t width, std::int32_t height,
                                               std::uint32_t flags, std::uint32_t initialState);
// Umo_Node_createImage in the loading state (4).
[[nodiscard]] ErrorNumber Umo_Node_createImageLazy(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node** out,
                                                   const Url* url, std::int32_t resolution, void* extra1,
                                                   std::intptr_t extra2, std::int32_t width, std::int32_t height,
                                                   std::uint32_t flags);

// ---- Tree edits ----

// Inserts the run (run and its following siblings when it is linked in the
// tree; one node when it comes from the discard list). 1544 once the document
// refuses edits; 1537, 1539 or 1542 for a bad ref.
[[nodiscard]] ErrorNumber Umo_Node_insert(Umo_Document* document, Umo_Node* ref, int mode, Umo_Node* run,
                                          Umo_Node** out);
// Drops the caller's reference and moves the node to the discard list. 1542
// for the root, 1537 for a dead node; 0 for null.
[[nodiscard]] ErrorNumber Umo_Node_remove(Umo_Document* document, Umo_Node* node);
[[nodiscard]] ErrorNumber Umo_Group_discardChildren(Umo_Document* document, Umo_Node* group);
void Umo_Document_discardNodes(Umo_Document* document, Umo_Node* first, Umo_Node* last);
void Umo_Node_unlinkRange(Umo_Document* document, Umo_Node* first, Umo_Node* last);
// Takes every unreferenced node off the discard list (children of a group go
// onto the list first) into *list, marked destroying.
[[nodiscard]] ErrorNumber Umo_Document_collectDiscarded(Umo_Document* document, Umo_Node** list);

// ---- Freeing ----

void Umo_Node_destroyPayload(Umo_Node* node, void* spare, Umo_Document* document);
void Umo_Node_destroyPayloads(Umo_Document* document, Umo_Node* node);
void Umo_Node_destroyPayloadList(Umo_Document* document, Umo_Node* chain);
void Umo_Node_freeTree(Umo_Document* document, Umo_Node* node);
void Umo_Node_freeList(Umo_Document* document, Umo_Node* chain);
void Umo_Node_destroy(Umo_Document* document, Umo_Node* node);
void Umo_Node_destroyList(Umo_Document* document, Umo_Node* chain);
[[nodiscard]] ErrorNumber Umo_GraphicItem_adjustRef(Umo_Document* document, Umo_Node* node, std::int32_t delta);

// ---- Walks ----

using Umo_WalkPre = ErrorNumber (*)(Umo_Node* node, int* stop, int* skipChildren, void* data);
using Umo_WalkPost = ErrorNumber (*)(Umo_Node* node, int* stop, void* data);

[[nodiscard]] ErrorNumber Umo_Node_walk(Umo_Document* document, Umo_WalkPre pre, Umo_WalkPost post, int groupsOnly,
                                        int holdRefs, void* data, int* stop, Umo_Node* start);
[[nodiscard]] ErrorNumber Umo_Node_walkLocked(Umo_Document* document, Umo_WalkPre pre, Umo_WalkPost post, void* data,
                                              int groupsOnly, Umo_Node* start);
[[nodiscard]] ErrorNumber Umo_Node_walkUnlocked(Umo_WalkPre pre, Umo_WalkPost post, void* data, int groupsOnly,
                                                Umo_Node* start);

// ---- Accessors (read lock unless stated; results "with a reference" carry one) ----

[[nodiscard]] ErrorNumber Umo_Document_getRoot(Umo_Document* document, Umo_Node** root);
Umo_Node* Umo_Document_root(Umo_Document* document);
using Umo_NodeAccessor = Umo_Node* (*)(Umo_Node* node);
[[nodiscard]] ErrorNumber Umo_Node_getRelative(Umo_Document* document, Umo_Node* node, Umo_Node** out,
                                               Umo_NodeAccessor accessor);
[[nodiscard]] ErrorNumber Umo_Node_getParent(Umo_Document* document, Umo_Node* node, Umo_Node** out);
[[nodiscard]] ErrorNumber Umo_Node_getFirstChild(Umo_Document* document, Umo_Node* node, Umo_Node** out);
[[nodiscard]] ErrorNumber Umo_Node_getLastChild(Umo_Document* document, Umo_Node* node, Umo_Node** out);
[[nodiscard]] ErrorNumber Umo_Node_getNext(Umo_Document* document, Umo_Node* node, Umo_Node** out);
[[nodiscard]] ErrorNumber Umo_Node_getPrevious(Umo_Document* document, Umo_Node* node, Umo_Node** out);
// The same getters into an owner of the reference (empty on failure).
[[nodiscard]] ErrorNumber Umo_Document_getRoot(Umo_Document* document, Umo_NodeRef* root);
[[nodiscard]] ErrorNumber Umo_Node_getParent(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out);
[[nodiscard]] ErrorNumber Umo_Node_getFirstChild(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out);
[[nodiscard]] ErrorNumber Umo_Node_getLastChild(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out);
[[nodiscard]] ErrorNumber Umo_Node_getNext(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out);
[[nodiscard]] ErrorNumber Umo_Node_getPrevious(Umo_Document* document, Umo_Node* node, Umo_NodeRef* out);
// Link readers: no lock, no reference.
Umo_Node* Umo_Node_parentLink(Umo_Node* node);
Umo_Node* Umo_Node_firstChildLink(Umo_Node* node);
Umo_Node* Umo_Node_nextLink(Umo_Node* node);
Umo_Node* Umo_Node_previousLink(Umo_Node* node);
Umo_Node* Umo_Group_subDocumentLink(Umo_Node* group);
Umo_Node* Umo_Node_getFirstChildRef(Umo_Document* document, Umo_Node* node);
bool Umo_Node_hasParent(const Umo_Node* node);
// Inline: style matching and layout ask for every node they pass.
inline bool Umo_Node_isGroup(const Umo_Node* node)
{
    return node != nullptr && (node->flags.load(std::memory_order_relaxed) & Umo_NodeFlag_typeMask) == Umo_Node_group;
}
bool Umo_Node_isSubDocument(const Umo_Node* node);
bool Umo_Node_isText(const Umo_Node* node);
bool Umo_Node_hasChildren(const Umo_Node* node);
bool Umo_Node_isInside(Umo_Document* document, Umo_Node* node, Umo_Node* other);
[[nodiscard]] ErrorNumber Umo_Node_findAncestorByTag(Umo_Document* document, Umo_Node* node, std::uint32_t tag,
                                                     Umo_Node** out);
Umo_Node* Umo_Node_ancestorByTag(Umo_Node* node, std::uint32_t tag);
[[nodiscard]] ErrorNumber Umo_Node_setPayload(Umo_Document* document, Umo_Node* node, std::uintptr_t value);
[[nodiscard]] ErrorNumber Umo_Group_getTag(Umo_Document* document, Umo_Node* node, std::uint32_t* tag);
// A heap copy of the characters (terminated); 1540 for a non-text node.
[[nodiscard]] ErrorNumber Umo_Text_getString(Umo_Document* document, Umo_Node* node, char16_t** text);
[[nodiscard]] ErrorNumber Umo_Text_getString(Umo_Document* document, Umo_Node* node, Umo_HeapText* text);
inline std::uint32_t Umo_Node_getType(const Umo_Node* node)
{
    return node != nullptr ? node->flags.load(std::memory_order_relaxed) & Umo_NodeFlag_typeMask : 0;
}
std::uint32_t Umo_Node_getSubtype(const Umo_Node* node);
bool Umo_Node_isChanged(const Umo_Node* node);
bool Umo_Node_isDestroying(const Umo_Node* node);
void* Umo_Node_payload(Umo_Node* node);
void* Umo_Node_payloadOrNull(Umo_Node* node);
Umo_SubDocumentNode* Umo_Node_subDocumentPayload(Umo_Node* node);
Umo_PropertyValue* Umo_Node_propertyPayload(Umo_Node* node);
Umo_LayoutLink* Umo_Node_getLayout(Umo_Node* node);
void Umo_Node_setLayout(Umo_Node* node, Umo_LayoutLink* link);
Umo_Node* Umo_Group_getSubDocumentNode(Umo_Document* document, Umo_Node* group);
Umo_Document* Umo_Node_getSubDocument(Umo_Document* document, Umo_Node* node);
Umo_Document* Umo_Group_getSubDocument(Umo_Document* document, Umo_Node* group);
bool Umo_Node_isInert(const Umo_Node* node);
bool Umo_Group_startsWithObject(const Umo_Node* node);
bool Umo_Node_isFormControl(const Umo_Node* node);

// ---- Flows: the root's children ----

Umo_Node* Umo_Document_flowLink(Umo_Document* document, std::uint32_t n);
Umo_Node* Umo_Document_getFlow(Umo_Document* document, std::uint32_t n);
void Umo_Group_setUnloaded(Umo_Document* document, Umo_Node* group, int on);
bool Umo_Group_isUnloaded(Umo_Document* document, Umo_Node* node);
[[nodiscard]] ErrorNumber Umo_Document_setFlowUnloaded(Umo_Document* document, std::uint32_t n, int unload);
void Umo_Document_setCurrentPage(Umo_Document* document, std::int32_t n);
// Marks each flow (a child of the root) changed when a node below it (not a
// group) is marked, clearing the nodes' marks; a document shown in pages on
// demand takes the flows its viewer touched instead. With no mark anywhere,
// every flow is marked: a change that left no mark (a removed node, a
// group's attributes) is not missed.
ErrorNumber Umo_Document_propagateChanges(Umo_Document* document);
// The same, marking every flow when nothing is marked only when allWhenNone
// is set: the document manager's pass when its requests are known to be
// laid out already. *allMarked (null accepted) tells whether every flow is
// marked afterwards (0 for a document shown in pages on demand).
ErrorNumber Umo_Document_markChangedFlows(Umo_Document* document, int allWhenNone, int* allMarked);
// The tree-change count: one more for every insertion, removal of a linked
// node, unlinked run and unloaded flow. It is 32 bits wide so that a reader
// holding an old value cannot miss a burst of exactly 65,536 edits.
void Umo_Document_getChangeCount(Umo_Document* document, std::uint32_t* count);
// True when the stored count differs from *count, which is updated.
bool Umo_Document_changedSince(Umo_Document* document, std::uint32_t* count);

// ---- Operations whose serving modules are not part of the engine yet ----
// Each answers Err_umoNotAvailable (or the answer that claims nothing) until
// its module supplies it; none of them pretends to have done its work.

struct LayoutBox;

// An image node that owns image, a handle opened outside the document (an
// image over a stream): no fetch is queued, the image manager's hook puts
// the node's observers on the handle and the node is loading (4) until the
// image is complete. On any failure the handle is released; 16 for a null
// document or handle, 1 out of memory, or the insert's error.
[[nodiscard]] ErrorNumber Umo_Node_createImageFromHandle(Umo_Document* document, Umo_Node* ref, int mode,
                                                         Umo_Node** out, ImageHandle* image);
// Callback of an image made from a stream; called (data, 0, null, null)
// when no node could be made.
using Umo_ImageStreamCallback = void (*)(void* data, int status, void* image, void* info);
// XXX: image manager hook: Image_createFromStream (image/) exists but sits
// above this layer, and Umo_ImageHooks has no slot that makes a handle from
// a stream yet; its callers, the Office importers, are not built. Until then:
// 1551, out null, the stream closed and callback(callbackData, 0, null,
// null) called, as when the node cannot be made.
[[nodiscard]] ErrorNumber Umo_Node_createImageFromStream(Umo_Document* document, Umo_Node* ref, int mode,
                                                         Umo_Node** out, Stream* stream, std::intptr_t info1,
                                                         Umo_ImageStreamCallback callback, void* callbackData,
                                                         std::intptr_t info2, std::intptr_t info3,
                                                         std::uint32_t flags);
// A loading image node for url takes the place of *node (which gives up
// the caller's reference) in parent, or becomes parent's last child when
// *node is null or in no tree; *node then holds the new node with a
// reference. On failure nothing changes.
[[nodiscard]] ErrorNumber Umo_Node_replaceWithImage(Umo_Document* document, Umo_Node* parent, Umo_Node** node,
                                                    const Url* url, std::int32_t resolution, std::int32_t width,
                                                    std::int32_t height);
// The computed style of node (an element) made afresh by layout through its
// hook, as a layout pass makes it (a table cell with its column's style),
// with one reference; the caller holds the read lock. A null node gives 0
// and box null; 1551 (box null) when no layout is registered; 5122 for a
// node that is not an element; 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Node_findLayoutBox(Umo_Document* document, Umo_Node* node, LayoutBox** box);
// The nearest node at or above node that can take the focus
// (Umo_Node_isFocusable, node_focus.h), or null. The caller holds the read
// lock.
Umo_Node* Umo_Node_focusableAncestor(Umo_Document* document, Umo_Node* node);
// Whether node takes part in focus: it or a group above it can take the
// focus, and it is no group, a group that carries a link or a control's
// group that can take the focus itself. The caller holds the read lock.
bool Umo_Node_isFocusTarget(Umo_Document* document, Umo_Node* node);
// True unless node is a form-control group whose control lacks the
// activation flag (0x1000, asked of the forms module).
bool Umo_Node_takesActivation(Umo_Document* document, const Umo_Node* node);
// 0 when node's graphic item holds count words equal to words, 1 when the
// counts differ (or node has no item), other non-zero results when they
// differ. XXX: render hook: RecordedPaths_equal (engine/render) sits above
// this layer and has no hook slot here yet; its callers, the Office
// importers, are not built. Until then records are equal only when their
// words are identical, so items that comparison would find equal may go
// unshared, never the reverse.
int Umo_GraphicItem_compareCb(const std::uint32_t* words, std::uint32_t count, const Umo_Node* node);
