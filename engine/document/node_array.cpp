// Node arrays, and the heap-allocated ones that documents keep.
#include "engine/document/node_array.h"

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "platform/heap.h"

// Keeps growable arrays of nodes in which each listed node holds a reference, and fills them by
// appending, copying or walking a document's tree. A reference is taken before its entry is
// counted, so that freeing an array releases exactly count nodes, whichever step failed before.
// Copying and collecting take the document's read lock themselves; appending takes none, so the
// tree walk can call it with the lock already held.
void NodeArray_init(NodeArray* array)
{
    array->items = nullptr;
    array->count = 0;
    array->capacity = 0;
}

ErrorNumber NodeArray_append(Umo_Document* document, NodeArray* array, Umo_Node* node)
{
    if (array->count == array->capacity) {
        // Tested before doubling so that capacity * 2 cannot wrap around: 0x80000000 would become
        // 0.
        if (array->capacity > UINT32_MAX / 2)
            return Err_outOfMemory;
        const std::uint32_t grown = array->capacity == 0 ? 16 : array->capacity * 2;
        void* more = Heap_realloc(array->items, grown * sizeof(Umo_Node*));
        if (more == nullptr)
            return Err_outOfMemory;
        // Stored only after the block has grown; on failure the array still owns its old block and
        // entries.
        array->items = static_cast<Umo_Node**>(more);
        array->capacity = grown;
    }
    ERR_TRY(Umo_Node_addRefUnlessDestroying(document, node));
    array->items[array->count++] = node;
    return Err_none;
}

bool NodeArray_contains(const NodeArray* array, const Umo_Node* node)
{
    for (std::uint32_t i = array->count; i-- > 0;)
        if (array->items[i] == node)
            return true;
    return false;
}

void NodeArray_moveTo(NodeArray* array, const Umo_Node* node, std::uint32_t index)
{
    if (array->count == 0)
        return;
    // With 3 entries an index of 7 becomes 2.
    const std::uint32_t target = index < array->count ? index : array->count - 1;
    for (std::uint32_t p = array->count; p-- > 0;) {
        if (array->items[p] != node)
            continue;
        // The two entries trade places and those between stay: moving D to 0 in A, B, C, D gives
        // D, B, C, A.
        array->items[p] = array->items[target];
        array->items[target] = const_cast<Umo_Node*>(node);
        return;
    }
}

void NodeArray_free(Umo_Document* document, NodeArray* array)
{
    if (array == nullptr)
        return;
    if (document != nullptr)
        for (std::uint32_t i = array->count; i-- > 0;)
            Umo_Node_release(document, array->items[i]);
    Heap_free(array->items);
    // The reset lets a second call find no entries and no block.
    NodeArray_init(array);
}

NodeArray* NodeArray_create()
{
    return static_cast<NodeArray*>(Heap_calloc(1, sizeof(NodeArray)));
}

void Umo_NodeArray_destroy(Umo_Document* document, NodeArray* array)
{
    if (array == nullptr)
        return;
    NodeArray_free(document, array);
    Heap_free(array);
}

ErrorNumber NodeArray_copy(Umo_Document* document, const NodeArray* source, NodeArray* destination)
{
    destination->count = 0;
    destination->capacity = 0;
    destination->items = nullptr;
    if (source->items == nullptr) {
        destination->capacity = source->count;
        return Err_none;
    }
    if (source->count == 0)
        return Err_none;
    destination->items = static_cast<Umo_Node**>(Heap_alloc(source->count * sizeof(Umo_Node*)));
    if (destination->items == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = Err_none;
    Umo_readLock(document);
    for (std::uint32_t i = 0; i < source->count; ++i) {
        err = Umo_Node_addRefUnlessDestroying(document, source->items[i]);
        if (err != Err_none)
            break;
        destination->items[destination->count++] = source->items[i];
    }
    Umo_readUnlock(document);
    if (err != Err_none) {
        // The count covers only references already taken, so a failure at the fourth node releases
        // three.
        NodeArray_free(document, destination);
        return err;
    }
    destination->capacity = source->count;
    return Err_none;
}

namespace {

struct CollectByTag {
    Umo_Document* document;
    NodeArray* array;
    std::uint32_t tag;
};

ErrorNumber collectAfterChildren(Umo_Node* node, int* stop, void* data)
{
    auto* c = static_cast<CollectByTag*>(data);
    // The kind is tested before the cast, since the tag is read through the group type.
    if (!Umo_Node_isGroup(node) || reinterpret_cast<Umo_GroupNode*>(node)->tag != c->tag)
        return Err_none;
    ErrorNumber err = NodeArray_append(c->document, c->array, node);
    if (err != Err_none)
        *stop = 1;
    return err;
}

}  // namespace

ErrorNumber NodeArray_collectByTag(Umo_Document* document, std::uint32_t tag, NodeArray* array)
{
    NodeArray_init(array);
    CollectByTag c{document, array, tag};
    Umo_readLock(document);
    Umo_Node* root = Umo_Document_root(document);
    // A document without a root is no error: the array stays empty.
    ErrorNumber err = root != nullptr ? Umo_Node_walkUnlocked(nullptr, collectAfterChildren, &c, 1, root) : Err_none;
    Umo_readUnlock(document);
    return err;
}
