// Object scopes and the shared property tree.
#include "script/engine/scope.h"

#include "script/engine/module_tables.h"
#include "script/engine/runtime.h"

#include <cstring>

namespace {

// Multiplying by this pushes differences between ids into the high bits of the hash, and
// searchTable takes both its index and its step from those high bits.
constexpr std::uint32_t kGoldenRatio = 0x9E3779B9u;
// A removed entry is the collision bit with no node. Masking a collided entry with kCollision
// therefore leaves exactly this value, while an entry that nothing probed past becomes 0, meaning
// free.
constexpr JsScopeEntry kRemoved = 1;
// Stored in the low bit of the node pointer, which relies on node alignment leaving that bit
// clear.
constexpr JsScopeEntry kCollision = 1;
// Tables hold at least 16 entries. A scope without a table carries the matching hashShift too, so
// capacityOf gives 16 for it.
constexpr int kMinimumLog2 = 4;
constexpr std::uint32_t kTableThreshold = 6;  // properties from which a scope has a table

// The module's state within one ModuleTables. Root tables are initialised with the address of
// rootOps, so the block has to outlive the trees that use it.
struct ScopeModuleBlock {
    DoubleHashOps rootOps;
    JsScopeHooks hooks;
    bool hooksInstalled;
};

// Root table entry: the key hash, then the node (the default getKey's shape).
struct RootEntry {
    JsDoubleHashNumber keyHash;
    JsPropertyNode* node;
};
// The default getKey reads the key at the stub entry's position. With node there, a stored entry
// yields the same kind of key as a lookup: a pointer to a node that can be hashed and compared.
static_assert(offsetof(RootEntry, node) == offsetof(DoubleHashStubEntry, key));

ModuleTables* tablesOf(const JsContext* cx)
{
    return cx->runtime->moduleTables;
}

ScopeModuleBlock* scopeBlock(ModuleTables* tables)
{
    return tables != nullptr ? static_cast<ScopeModuleBlock*>(tables->slots[ModuleSlot_scope]) : nullptr;
}

// The word is widened to 64 bits before the shift, because shifting a 32-bit uintptr_t by 32 would
// be undefined. On such a platform the shifted part is 0 and the word comes back unchanged.
std::uint32_t fold(std::uintptr_t word)
{
    return static_cast<std::uint32_t>(word ^ (static_cast<std::uint64_t>(word) >> 32));
}

// Rotation keeps the bits that a plain shift would lose: 0x80000001 becomes 0x00000018.
std::uint32_t rotate4(std::uint32_t h)
{
    return (h << 4) | (h >> 28);
}

// The low two bits of an id tell its kind. With 00 the atom's number is hashed, not the id word
// itself; with 10 the tag is cleared and the rest folded; an odd id is an integer shifted left by
// one, so id 7 hashes as 3. The product wraps modulo 2^32.
std::uint32_t hashId(const JsScopeHooks* hooks, JsId id)
{
    std::uint32_t n;
    if ((id & 3) == 0)
        n = hooks->atomNumber(id);
    else if ((id & 3) == 2)
        n = fold(id & ~std::uintptr_t{3});
    else
        n = static_cast<std::uint32_t>(static_cast<std::intptr_t>(id) >> 1);
    return n * kGoldenRatio;
}

// Inverse of the stored shift: hashShift 28 gives 1 << 4, or 16 entries.
std::uint32_t capacityOf(const JsScope* scope)
{
    return 1u << (32 - scope->hashShift);
}

// Swaps the node but keeps the collision bit. Dropping the bit would let a later removal zero the
// entry and cut off ids whose probes pass through it.
JsScopeEntry withNode(JsScopeEntry entry, JsPropertyNode* node)
{
    return reinterpret_cast<JsScopeEntry>(node) | (entry & kCollision);
}

// Double-hashing search that returns the entry holding id or, on a miss, the entry where it would
// go. With adding set, live entries passed on the way get the collision bit, and a miss returns
// the first removed entry in preference to the free one. The loop ends at a match or a zero entry,
// so callers must keep at least one entry zero.
JsScopeEntry* searchTable(const JsScopeHooks* hooks, JsScope* scope, JsId id, bool adding)
{
    std::uint32_t hash = hashId(hooks, id);
    int shift = scope->hashShift;
    std::uint32_t index = hash >> shift;
    JsScopeEntry* entry = &scope->table[index];
    JsPropertyNode* node = JsScope_entryNode(*entry);
    // A removed entry has no node but is not 0, so it falls through and the probe goes on.
    if (*entry == 0 || (node != nullptr && node->id == id))
        return entry;
    JsScopeEntry* firstRemoved = nullptr;
    if (*entry == kRemoved)
        firstRemoved = entry;
    else if (adding)
        *entry |= kCollision;
    // The index used the top log2 bits of the hash; the step takes the next log2 bits. Setting its
    // low bit makes it odd, so in a power-of-two table the probe reaches all entries before
    // repeating. Id 3 in a 16-entry table hashes to 0x9E3779B9: index 9, step 14 | 1 = 15, next
    // index (9 - 15) & 15 = 10.
    int log2 = 32 - shift;
    std::uint32_t mask = (1u << log2) - 1;
    std::uint32_t step = ((hash << log2) >> shift) | 1;
    for (;;) {
        index = (index - step) & mask;
        entry = &scope->table[index];
        // A zero entry proves that id is absent, since a removal leaves kRemoved wherever an add
        // had probed past.
        if (*entry == 0)
            return adding && firstRemoved != nullptr ? firstRemoved : entry;
        node = JsScope_entryNode(*entry);
        if (node != nullptr && node->id == id)
            return entry;
        // Reuse has to wait until the search ends, because id may still sit further along. Removed
        // entries need no marking, as kRemoved already has the collision bit.
        if (*entry == kRemoved) {
            if (firstRemoved == nullptr)
                firstRemoved = entry;
        } else if (adding) {
            *entry |= kCollision;
        }
    }
}

// Gives null for an unmapped id. Once a table exists it decides alone: the chain may still hold
// nodes that the scope has dropped.
JsPropertyNode* lookup(const JsScopeHooks* hooks, JsScope* scope, JsId id)
{
    if (scope->table != nullptr)
        return JsScope_entryNode(*searchTable(hooks, scope, id, false));
    return *JsScope_searchChain(scope, id);
}

// Whether the scope maps node's id to node itself.
bool mapsNode(const JsScopeHooks* hooks, JsScope* scope, JsPropertyNode* node)
{
    // False both for a removed node and for an older duplicate whose id now maps to a newer node.
    return lookup(hooks, scope, node->id) == node;
}

// Compares node addresses, not ids: the failure path of JsScope_addProperty must know whether this
// very node is still linked.
bool onChain(JsScope* scope, JsPropertyNode* node)
{
    for (JsPropertyNode* at = scope->lastProp; at != nullptr; at = at->parent) {
        if (at == node)
            return true;
    }
    return false;
}

// lastProp goes to its parent; with middle-delete set it skips nodes the
// scope no longer maps.
void retreatLastProp(const JsScopeHooks* hooks, JsScope* scope)
{
    // The scope must have a lastProp. The caller clears the table entries of removed nodes
    // beforehand, since the walk relies on the table to tell which ancestors still count.
    JsPropertyNode* at = scope->lastProp->parent;
    if ((scope->flags & JsScope_middleDelete) != 0) {
        while (at != nullptr && !mapsNode(hooks, scope, at))
            at = at->parent;
    }
    scope->lastProp = at;
}

// Returns a zeroed table, that is, one with all entries free, or null without reporting; the
// callers decide whether the failure is an error.
JsScopeEntry* allocateTable(const JsScopeHooks* hooks, JsContext* cx, int log2)
{
    std::size_t capacity = std::size_t{1} << log2;
    // Engine memory, so that the table counts in the script heap.
    auto* table = static_cast<JsScopeEntry*>(Js_tablesAlloc(tablesOf(cx), capacity * sizeof(JsScopeEntry)));
    if (table != nullptr) {
        std::memset(static_cast<void*>(table), 0, capacity * sizeof(JsScopeEntry));
        hooks->countMallocBytes(cx, capacity * sizeof(JsScopeEntry));
    }
    return table;
}

// Builds the table from the chain. The scope is not touched until the allocation has succeeded, so
// after false it goes on working by chain search. With report unset the failure is silent, for
// callers to whom the table is optional.
bool createTable(const JsScopeHooks* hooks, JsContext* cx, JsScope* scope, bool report)
{
    // The new table is at most half full: 7 entries need 14 and get 16, 9 entries need 18 and get
    // 32.
    int log2 = scope->entryCount < 7 ? kMinimumLog2 : static_cast<int>(Js_ceilingLog2(2 * scope->entryCount));
    if (log2 > 30) {
        if (report)
            hooks->reportOutOfMemory(cx);
        return false;
    }
    JsScopeEntry* table = allocateTable(hooks, cx, log2);
    if (table == nullptr) {
        if (report)
            hooks->reportOutOfMemory(cx);
        return false;
    }
    scope->table = table;
    scope->hashShift = static_cast<std::int8_t>(32 - log2);
    scope->removedCount = 0;
    // The walk runs from newest to oldest. Searching with adding set also records the collision
    // bits that later removals depend on.
    for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent) {
        JsScopeEntry* entry = searchTable(hooks, scope, node->id, true);
        // An older duplicate of an id keeps the newer node in the table.
        if (JsScope_entryNode(*entry) == nullptr)
            *entry = withNode(*entry, node);
    }
    return true;
}

// Moves the entries into a table of 2^change times the size; callers pass 1, 0 or -1. A change of
// 0 rebuilds at the same size to shed removed entries. On failure the old table stays in use. On
// success entry pointers taken earlier dangle and must be searched for again.
bool changeSize(const JsScopeHooks* hooks, JsContext* cx, JsScope* scope, int change, bool report)
{
    int oldLog2 = 32 - scope->hashShift;
    int newLog2 = oldLog2 + change;
    if (newLog2 > 30) {
        if (report)
            hooks->reportOutOfMemory(cx);
        return false;
    }
    JsScopeEntry* table = allocateTable(hooks, cx, newLog2);
    if (table == nullptr) {
        if (report)
            hooks->reportOutOfMemory(cx);
        return false;
    }
    JsScopeEntry* old = scope->table;
    std::uint32_t oldCapacity = 1u << oldLog2;
    scope->table = table;
    scope->hashShift = static_cast<std::int8_t>(32 - newLog2);
    scope->removedCount = 0;
    // Only entries with a node are carried over, so removed marks vanish, and collision bits are
    // worked out anew for the new probe paths.
    for (std::uint32_t i = 0; i < oldCapacity; ++i) {
        JsPropertyNode* node = JsScope_entryNode(old[i]);
        if (node == nullptr)
            continue;
        JsScopeEntry* entry = searchTable(hooks, scope, node->id, true);
        *entry = withNode(*entry, node);
    }
    Js_tablesFree(tablesOf(cx), old);
    return true;
}

// Builds a node that belongs to no tree, with its links zeroed, to serve as a search key or as the
// initial content of a new node.
JsPropertyNode makeTemplate(JsId id, JsPropertyOp getter, JsPropertyOp setter, std::uint32_t slot,
                            unsigned attributes, unsigned flags, int shortId)
{
    JsPropertyNode node{};
    node.id = id;
    node.getter = getter;
    node.setter = setter;
    node.slot = slot;
    node.attributes = static_cast<std::uint8_t>(attributes);
    node.flags = static_cast<std::uint8_t>(flags);
    node.shortId = static_cast<std::int16_t>(shortId);
    return node;
}

// Copies what describes the property but not parent or kids, so the result can be placed elsewhere
// in the tree. Flags come along whole, and callers strip the ones that must not carry over.
JsPropertyNode makeTemplate(const JsPropertyNode* from)
{
    return makeTemplate(from->id, from->getter, from->setter, from->slot, from->attributes, from->flags,
                        from->shortId);
}

// --------------------------------------------------------------------------
// Property tree internals

std::uint32_t hashNode(const JsPropertyNode* node)
{
    // Covers the fields that JsPropertyTree_matches compares, so that equal nodes hash alike. Mark
    // and duplicate are left out because they change while a node sits in the root table.
    std::uint32_t h = 0;
    if (node->getter != nullptr)
        h = rotate4(h) ^ fold(reinterpret_cast<std::uintptr_t>(node->getter));
    if (node->setter != nullptr)
        h = rotate4(h) ^ fold(reinterpret_cast<std::uintptr_t>(node->setter));
    h = rotate4(h) ^ (node->flags & ~(JsNode_mark | JsNode_duplicate));
    h = rotate4(h) ^ node->attributes;
    h = rotate4(h) ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(node->shortId));
    h = rotate4(h) ^ node->slot;
    h = rotate4(h) ^ fold(node->id);
    return h;
}

// The key may be a node in the tree or a template on the stack; both have the same type.
JsDoubleHashNumber rootHashKey(DoubleHashTable*, const void* key)
{
    return hashNode(static_cast<const JsPropertyNode*>(key));
}

bool rootMatchEntry(DoubleHashTable*, const DoubleHashEntryHeader* entry, const void* key)
{
    const JsPropertyNode* node = reinterpret_cast<const RootEntry*>(entry)->node;
    // An entry whose node has not been filled in matches nothing.
    return node != nullptr && JsPropertyTree_matches(node, static_cast<const JsPropertyNode*>(key));
}

// An id of 0 marks a node as free, which the sweep and finish test for. freePrev holds the address
// of the link that points at this node, either the list head or the previous node's freeNext, so
// unlinkFree can take out a node from anywhere in the list without a walk.
void pushFree(JsPropertyTree* tree, JsPropertyNode* node)
{
    node->id = 0;
    node->freeNext = tree->freeList;
    node->freePrev = &tree->freeList;
    if (tree->freeList != nullptr)
        tree->freeList->freePrev = &node->freeNext;
    tree->freeList = node;
}

void unlinkFree(JsPropertyNode* node)
{
    *node->freePrev = node->freeNext;
    if (node->freeNext != nullptr)
        node->freeNext->freePrev = node->freePrev;
}

// Recycles a free node before taking arena space. The memory still holds old contents, so the
// caller must fill in the whole node; null means the arena could not grow.
JsPropertyNode* newNode(JsPropertyTree* tree)
{
    JsPropertyNode* node = tree->freeList;
    if (node != nullptr) {
        unlinkFree(node);
        return node;
    }
    return static_cast<JsPropertyNode*>(JsArena_allocateInline(&tree->arenaPool, sizeof(JsPropertyNode)));
}

// A node's kids word has three forms: 0 for no kids, a plain node pointer for one kid, and a chunk
// pointer with the low bit set for a list of chunks.
JsKidsChunk* chunkOf(std::uintptr_t kids)
{
    return reinterpret_cast<JsKidsChunk*>(kids & ~std::uintptr_t{1});
}

bool isChunk(std::uintptr_t kids)
{
    return (kids & 1) != 0;
}

// Returns a zeroed chunk, using up the caller's spare first. During a sweep this lets kids move to
// a new parent in memory just released. Taking the spare nulls the caller's pointer, since
// ownership passes to the tree.
JsKidsChunk* takeChunk(JsPropertyTree* tree, JsKidsChunk** spare)
{
    if (spare != nullptr && *spare != nullptr) {
        JsKidsChunk* chunk = *spare;
        *spare = nullptr;
        std::memset(chunk, 0, sizeof(*chunk));
        return chunk;
    }
    auto* chunk = static_cast<JsKidsChunk*>(Js_tablesAlloc(tree->tables, sizeof(JsKidsChunk)));
    if (chunk != nullptr)
        std::memset(static_cast<void*>(chunk), 0, sizeof(*chunk));
    return chunk;
}

// Links child under parent, or into the root table when parent is null. It does not look for an
// equal sibling. On false nothing has been linked and child->parent is unchanged.
bool insertChild(JsPropertyTree* tree, JsPropertyNode* parent, JsPropertyNode* child, JsKidsChunk** spare)
{
    if (parent == nullptr) {
        auto* entry = reinterpret_cast<RootEntry*>(JsDoubleHash_operate(&tree->rootHash, child, JsDoubleHash_add));
        if (entry == nullptr)
            return false;
        // If an equal node already holds the root entry it stays there, and child just becomes
        // parentless.
        if (entry->node == nullptr)
            entry->node = child;
        child->parent = nullptr;
        return true;
    }
    if (parent->kids == 0) {
        parent->kids = reinterpret_cast<std::uintptr_t>(child);
    } else if (!isChunk(parent->kids)) {
        // The second kid turns the single pointer into a chunk. The chunk is obtained before
        // parent->kids changes, so a failure loses no kid.
        JsKidsChunk* chunk = takeChunk(tree, spare);
        if (chunk == nullptr)
            return false;
        chunk->kids[0] = reinterpret_cast<JsPropertyNode*>(parent->kids);
        chunk->kids[1] = child;
        parent->kids = reinterpret_cast<std::uintptr_t>(chunk) | 1;
    } else {
        JsKidsChunk* chunk = chunkOf(parent->kids);
        for (;;) {
            // Kids are packed from slot 0, so the first null slot ends the list. removeChild
            // preserves this packing.
            unsigned i = 0;
            while (i < JsKidsChunk_width && chunk->kids[i] != nullptr)
                ++i;
            if (i < JsKidsChunk_width) {
                chunk->kids[i] = child;
                break;
            }
            if (chunk->next == nullptr) {
                JsKidsChunk* added = takeChunk(tree, spare);
                if (added == nullptr)
                    return false;
                added->kids[0] = child;
                chunk->next = added;
                break;
            }
            chunk = chunk->next;
        }
    }
    child->parent = parent;
    return true;
}

// Unlinks child from its parent (or the root table); returns a kids chunk
// left empty by it, for the caller to free or reuse.
JsKidsChunk* removeChild(JsPropertyTree* tree, JsPropertyNode* child)
{
    // child->parent is left as it was, because the sweep still reads it to find the new home for
    // child's kids.
    JsPropertyNode* parent = child->parent;
    if (parent == nullptr) {
        if (tree->rootHash.ops != nullptr) {
            auto* entry =
                reinterpret_cast<RootEntry*>(JsDoubleHash_operate(&tree->rootHash, child, JsDoubleHash_lookup));
            auto* header = reinterpret_cast<DoubleHashEntryHeader*>(entry);
            // The lookup goes by content and may find an equal but different node, so the address
            // is compared before the entry is removed.
            if (JsDoubleHash_isLive(header) && entry->node == child)
                JsDoubleHash_rawRemove(&tree->rootHash, header);
        }
        return nullptr;
    }
    if (!isChunk(parent->kids)) {
        if (parent->kids == reinterpret_cast<std::uintptr_t>(child))
            parent->kids = 0;
        return nullptr;
    }
    JsKidsChunk* first = chunkOf(parent->kids);
    JsKidsChunk* holder = nullptr;
    unsigned holderSlot = 0;
    for (JsKidsChunk* chunk = first; chunk != nullptr && holder == nullptr; chunk = chunk->next) {
        for (unsigned i = 0; i < JsKidsChunk_width && chunk->kids[i] != nullptr; ++i) {
            if (chunk->kids[i] == child) {
                holder = chunk;
                holderSlot = i;
                break;
            }
        }
    }
    if (holder == nullptr)
        return nullptr;
    JsKidsChunk* previous = nullptr;
    JsKidsChunk* last = first;
    while (last->next != nullptr) {
        previous = last;
        last = last->next;
    }
    unsigned lastSlot = 0;
    while (lastSlot + 1 < JsKidsChunk_width && last->kids[lastSlot + 1] != nullptr)
        ++lastSlot;
    // The last kid fills the hole, which keeps the chunks packed but not the order of siblings:
    // removing A from A, B, C leaves C, B.
    if (last != holder || lastSlot != holderSlot)
        holder->kids[holderSlot] = last->kids[lastSlot];
    last->kids[lastSlot] = nullptr;
    if (last->kids[0] != nullptr)
        return nullptr;
    // The last chunk has just become empty, so it is unlinked here and passes to the caller. If it
    // was also the first, the parent has no kids left.
    if (previous == nullptr)
        parent->kids = 0;
    else
        previous->next = nullptr;
    return last;
}

void reportOutOfMemory(const JsScopeHooks* hooks, JsContext* cx)
{
    hooks->reportOutOfMemory(cx);
}

JsPropertyNode* getChild(const JsScopeHooks* hooks, JsContext* cx, JsPropertyTree* tree, JsPropertyNode* parent,
                         const JsPropertyNode* childTemplate)
{
    // Finds the kid of parent that equals the template, or creates it. This is what lets scopes
    // that add the same properties in the same order share one path of nodes. Null means out of
    // memory, already reported.
    RootEntry* rootEntry = nullptr;
    if (parent != nullptr) {
        std::uintptr_t kids = parent->kids;
        if (kids != 0 && !isChunk(kids)) {
            auto* kid = reinterpret_cast<JsPropertyNode*>(kids);
            if (JsPropertyTree_matches(kid, childTemplate))
                return kid;
        } else if (kids != 0) {
            for (JsKidsChunk* chunk = chunkOf(kids); chunk != nullptr; chunk = chunk->next) {
                for (unsigned i = 0; i < JsKidsChunk_width && chunk->kids[i] != nullptr; ++i) {
                    if (JsPropertyTree_matches(chunk->kids[i], childTemplate))
                        return chunk->kids[i];
                }
            }
        }
    } else {
        // ops is null when the root table could not be set up or the tree has been finished.
        if (tree->rootHash.ops == nullptr) {
            reportOutOfMemory(hooks, cx);
            return nullptr;
        }
        // One add operation serves both cases: an existing entry comes back with its node set, a
        // new one with node still null.
        rootEntry = reinterpret_cast<RootEntry*>(JsDoubleHash_operate(&tree->rootHash, childTemplate, JsDoubleHash_add));
        if (rootEntry == nullptr) {
            reportOutOfMemory(hooks, cx);
            return nullptr;
        }
        if (rootEntry->node != nullptr)
            return rootEntry->node;
    }
    JsPropertyNode* node = newNode(tree);
    if (node == nullptr) {
        // Leave no root entry without a node behind.
        if (rootEntry != nullptr)
            JsDoubleHash_rawRemove(&tree->rootHash, reinterpret_cast<DoubleHashEntryHeader*>(rootEntry));
        reportOutOfMemory(hooks, cx);
        return nullptr;
    }
    *node = makeTemplate(childTemplate);
    node->parent = nullptr;
    node->kids = 0;
    if (parent == nullptr) {
        // rootEntry is still valid here because nothing since the add has operated on the root
        // table; another add could move its entries.
        rootEntry->node = node;
        return node;
    }
    if (!insertChild(tree, parent, node, nullptr)) {
        // The node stays allocated until a sweep finds it unmarked.
        reportOutOfMemory(hooks, cx);
        return nullptr;
    }
    return node;
}

}  // namespace

// ===========================================================================
// Hooks and module block

void JsScope_setHooks(ModuleTables* tables, const JsScopeHooks* hooks)
{
    auto* block = static_cast<ScopeModuleBlock*>(tables->slots[ModuleSlot_scope]);
    if (block == nullptr)
        return;
    // The hooks are copied, so the caller's structure need not stay around.
    block->hooks = *hooks;
    block->hooksInstalled = true;
}

// Gives null until the block is built and hooks are installed. The entry points that need hooks
// then return null or false without reporting, since reporting itself goes through a hook.
const JsScopeHooks* JsScope_getHooks(JsContext* cx)
{
    ScopeModuleBlock* block = scopeBlock(tablesOf(cx));
    return block != nullptr && block->hooksInstalled ? &block->hooks : nullptr;
}

bool JsScope_buildModuleBlock(ModuleTables* tables, void* (*alloc)(std::size_t))
{
    auto* block = static_cast<ScopeModuleBlock*>(alloc(sizeof(ScopeModuleBlock)));
    if (block == nullptr)
        return false;
    // Only hashing and matching are specific to nodes; the defaults handle the rest.
    block->rootOps = {
        JsDoubleHash_defaultAllocTable, JsDoubleHash_defaultFreeTable,  JsDoubleHash_defaultGetKey,
        rootHashKey,                    rootMatchEntry,                 JsDoubleHash_defaultMoveEntry,
        JsDoubleHash_defaultClearEntry, JsDoubleHash_defaultFinalize,   nullptr,
    };
    tables->slots[ModuleSlot_scope] = block;
    return true;
}

void JsScope_freeModuleBlock(ModuleTables* tables, void (*free)(void*))
{
    free(tables->slots[ModuleSlot_scope]);
    // With the slot cleared, scopeBlock and JsScope_getHooks report the module as absent.
    tables->slots[ModuleSlot_scope] = nullptr;
}

// ===========================================================================
// Scopes

JsScope* JsScope_new(JsContext* cx, std::uintptr_t referenceCount, const JsObjectOps* ops, const JsClass* cls,
                     JsObject* object)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr)
        return nullptr;
    auto* scope = static_cast<JsScope*>(Js_tablesAlloc(tablesOf(cx), sizeof(JsScope)));
    if (scope == nullptr) {
        hooks->reportOutOfMemory(cx);
        return nullptr;
    }
    std::memset(scope, 0, sizeof(*scope));
    hooks->initMap(&scope->map, referenceCount, ops, cls);
    scope->object = object;
    // The shift is set even though there is no table, because JsScope_addProperty computes its
    // load limit from it: 16 entries, so a limit of 12.
    scope->hashShift = 32 - kMinimumLog2;
    return scope;
}

// Frees the scope and its table but not the nodes on its chain, which belong to the shared tree
// and are reclaimed by a sweep.
void JsScope_destroy(JsContext* cx, JsScope* scope)
{
    if (scope == nullptr)
        return;
    Js_tablesFree(tablesOf(cx), scope->table);
    Js_tablesFree(tablesOf(cx), scope);
}

// Returns a scope that belongs to object itself. When the object's map names another object as
// owner, an empty scope with the same ops is made for it. Null means that no scope could be had,
// and the object then keeps its old map.
JsScope* JsScope_getMutable(JsContext* cx, JsObject* object)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr)
        return nullptr;
    auto* scope = reinterpret_cast<JsScope*>(hooks->getMap(object));
    if (scope->object == object)
        return scope;
    JsScope* own = JsScope_new(cx, 0, scope->map.ops, hooks->getClass(cx, object), object);
    if (own == nullptr)
        return nullptr;
    // The new map is held and installed before the old one is dropped, so the object has a map
    // throughout and the old scope is no longer needed when its reference goes.
    hooks->setMap(object, hooks->holdMap(cx, &own->map));
    hooks->dropMap(cx, &scope->map, object);
    return own;
}

// Returns the link that leads to the node, either lastProp itself or some node's parent field; on
// a miss that link is null. The search starts at the newest node, so of two nodes with one id the
// newer wins.
JsPropertyNode** JsScope_searchChain(JsScope* scope, JsId id)
{
    JsPropertyNode** at = &scope->lastProp;
    while (*at != nullptr && (*at)->id != id)
        at = &(*at)->parent;
    return at;
}

// Returns null when there is no table to search. Passing adding changes collision bits even if the
// caller stores nothing afterwards.
JsScopeEntry* JsScope_searchTable(JsContext* cx, JsScope* scope, JsId id, bool adding)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr || scope->table == nullptr)
        return nullptr;
    return searchTable(hooks, scope, id, adding);
}

// A null result does not distinguish a missing property from missing hooks.
JsPropertyNode* JsScope_lookup(JsContext* cx, JsScope* scope, JsId id)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr)
        return nullptr;
    return lookup(hooks, scope, id);
}

namespace {

// Rebuilds the chain so that it holds only the nodes the scope maps, oldest
// first, forking the tree where removed nodes were. False after out of memory
// (reported); the scope then keeps its old chain and flag.
bool rebuildChain(const JsScopeHooks* hooks, JsContext* cx, JsPropertyTree* tree, JsScope* scope)
{
    if (scope->entryCount == 0) {
        scope->flags &= ~JsScope_middleDelete;
        return true;
    }
    // Nodes whose id the scope still maps, to any node: duplicate formal
    // parameters may make them more than entryCount.
    std::size_t count = 0;
    for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent) {
        if (lookup(hooks, scope, node->id) != nullptr)
            ++count;
    }
    // The kept nodes, oldest first, then the node each one becomes: the
    // table changes only once every replacement is had.
    auto** vector = static_cast<JsPropertyNode**>(Js_tablesAlloc(tablesOf(cx), 2 * count * sizeof(JsPropertyNode*)));
    if (vector == nullptr) {
        hooks->reportOutOfMemory(cx);
        return false;
    }
    // The chain runs from newest to oldest, so the array is filled from its end: with three nodes,
    // places 2, 1, 0.
    std::size_t fill = count;
    for (JsPropertyNode* node = scope->lastProp; node != nullptr; node = node->parent) {
        if (lookup(hooks, scope, node->id) != nullptr)
            vector[--fill] = node;
    }
    JsPropertyNode** replacements = vector + count;
    JsPropertyNode* reached = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        JsPropertyNode* node = vector[i];
        // A node can stay while its parent is the last node reached. After the first gap all later
        // ones are replaced: from A, B, C, D with B removed, A stays, C becomes a node under A,
        // and D one under that.
        if (node->parent == reached) {
            replacements[i] = reached = node;
            continue;
        }
        JsPropertyNode copy = makeTemplate(node);
        copy.flags &= ~JsNode_mark;
        JsPropertyNode* replacement = getChild(hooks, cx, tree, reached, &copy);
        if (replacement == nullptr) {
            // Nodes already forked remain in the tree, where a later sweep collects them if
            // nothing marks them.
            Js_tablesFree(tablesOf(cx), vector);
            return false;
        }
        replacements[i] = reached = replacement;
    }
    // Nothing from here on can fail. The middle-delete flag is set only on scopes that have a
    // table, so searchTable can be used directly.
    for (std::size_t i = 0; i < count; ++i) {
        if (replacements[i] == vector[i])
            continue;
        JsScopeEntry* entry = searchTable(hooks, scope, vector[i]->id, false);
        // An older duplicate's id maps to a newer node, whose entry must not be overwritten with
        // the older one's replacement.
        if (JsScope_entryNode(*entry) == vector[i])
            *entry = withNode(*entry, replacements[i]);
    }
    Js_tablesFree(tablesOf(cx), vector);
    scope->lastProp = reached;
    scope->flags &= ~JsScope_middleDelete;
    return true;
}

}  // namespace

// Adds a property, or replaces the one with the same id, and returns its node. An old node is
// unmapped first, then the chain is cleaned up, the slot and setter are settled, a tree node is
// obtained, and last the scope is pointed at it. A property that already matches is returned as it
// is. On null the failure path has tried to put an overwritten property back.
JsPropertyNode* JsScope_addProperty(JsContext* cx, JsScope* scope, JsId id, JsPropertyOp getter,
                                    JsPropertyOp setter, std::uint32_t slot, unsigned attributes, unsigned flags,
                                    int shortId)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr)
        return nullptr;
    if ((scope->flags & JsScope_sealed) != 0) {
        hooks->reportReadOnly(cx, scope);
        return nullptr;
    }
    JsPropertyTree* tree = hooks->propertyTree(cx);
    // Stubs are stored as null, so that a property given the stub and one given null share the
    // same node.
    if (getter == hooks->propertyStub)
        getter = nullptr;
    if (setter == hooks->propertyStub)
        setter = nullptr;

    JsScopeEntry* entry = nullptr;   // the id's table entry, when there is a table
    JsPropertyNode* overwritten = nullptr;
    bool reusesRemoved = false;
    if (scope->table != nullptr) {
        entry = searchTable(hooks, scope, id, true);
        overwritten = JsScope_entryNode(*entry);
    } else {
        overwritten = *JsScope_searchChain(scope, id);
    }

    if (overwritten == nullptr) {
        std::uint32_t capacity = capacityOf(scope);
        // The limit is three quarters, counting removed entries because they lengthen probes too:
        // 12 of 16. Without a table the same sum makes the table compulsory at 12 properties.
        if (scope->entryCount + scope->removedCount >= capacity - capacity / 4) {
            if (scope->table == nullptr) {
                // A scope whose optional table could not be made earlier gets
                // one now, as the growth it would have had.
                if (!createTable(hooks, cx, scope, true))
                    return nullptr;
            } else {
                // With few removed entries the table doubles; once they reach a quarter of the
                // capacity, a rebuild at the same size frees enough room.
                int change = scope->removedCount < capacity / 4 ? 1 : 0;
                // A failed resize is tolerated while the old table has space. It becomes an error
                // when just one entry could still be free, since searchTable needs a zero entry to
                // stop at: with 16 entries, at 15 used.
                if (!changeSize(hooks, cx, scope, change, false) &&
                    scope->entryCount + scope->removedCount >= capacity - 1) {
                    hooks->reportOutOfMemory(cx);
                    return nullptr;
                }
            }
            // The table may have been created or replaced, so the earlier entry pointer cannot be
            // kept.
            entry = searchTable(hooks, scope, id, true);
        }
        // Noted now, as storing the node hides that the entry had been counted as removed.
        reusesRemoved = entry != nullptr && *entry == kRemoved;
    } else {
        // A replacement without a slot of its own inherits the old one, so the value stays where
        // it is. Comparing with firstFreeSlot makes sure that the old node's slot is one in use.
        if ((attributes & JsProp_shared) == 0 && slot == JsSlot_none &&
            overwritten->slot < scope->map.firstFreeSlot)
            slot = overwritten->slot;
        JsPropertyNode wanted = makeTemplate(id, getter, setter, slot, attributes, flags, shortId);
        if (JsPropertyTree_matches(overwritten, &wanted))
            return overwritten;
        // Without the duplicate flag the old node leaves the scope; with it, the old node stays on
        // the chain, marked, and the new one is added on top.
        if ((flags & JsNode_duplicate) == 0) {
            if (overwritten == scope->lastProp) {
                // Unmap first so that the walk up skips the node too.
                if (entry != nullptr)
                    *entry &= kCollision;
                retreatLastProp(hooks, scope);
                if (entry != nullptr)
                    *entry = withNode(*entry, overwritten);
            } else {
                // A node in the middle cannot be unlinked, as other scopes may share the chain. It
                // is hidden instead by clearing its table entry, which takes a table; the flag
                // then requests a rebuild.
                if (scope->table == nullptr) {
                    if (!createTable(hooks, cx, scope, true))
                        return nullptr;
                    entry = searchTable(hooks, scope, id, true);
                }
                scope->flags |= JsScope_middleDelete;
            }
        } else {
            overwritten->flags |= JsNode_duplicate;
        }
        // The id stays unmapped until the new node is in place. A collided entry now looks like
        // kRemoved but was not added to removedCount, so reusesRemoved stays false and the count
        // is left alone when the entry is refilled.
        if (entry != nullptr)
            *entry &= kCollision;
        --scope->entryCount;
    }

    JsPropertyNode* node = nullptr;
    // Done before the new node is requested, so that it hangs below a chain of mapped nodes. The
    // rebuild edits entries in place, which keeps entry valid.
    if ((scope->flags & JsScope_middleDelete) != 0 && !rebuildChain(hooks, cx, tree, scope))
        goto failed;
    // An alias keeps the slot it was given. Shared properties have none, and others get a new slot
    // only if none was passed or inherited.
    if ((flags & JsNode_alias) == 0) {
        if ((attributes & JsProp_shared) != 0) {
            slot = JsSlot_none;
        } else if (slot == JsSlot_none && !hooks->allocSlot(cx, scope->object, &slot)) {
            goto failed;
        }
    }
    // The wrapped setter becomes part of the node's identity, so this must come before the
    // template is built. The hook itself is optional.
    if (hooks->hasWatchpoint != nullptr && hooks->hasWatchpoint(cx, scope->object, id)) {
        setter = hooks->wrapWatchpointSetter(cx, id, attributes, setter);
        if (setter == nullptr)
            goto failed;
    }
    {
        JsPropertyNode childTemplate = makeTemplate(id, getter, setter, slot, attributes, flags, shortId);
        node = getChild(hooks, cx, tree, scope->lastProp, &childTemplate);
    }
    if (node == nullptr)
        goto failed;
    if (entry != nullptr) {
        if (reusesRemoved)
            --scope->removedCount;
        *entry = withNode(*entry, node);
    }
    ++scope->entryCount;
    scope->lastProp = node;
    // Small scopes do without a table. If this optional one cannot be made, chain search goes on
    // and the next add tries again. lastProp must already be set, since createTable walks the
    // chain from it.
    if (scope->table == nullptr && scope->entryCount >= kTableThreshold)
        (void)createTable(hooks, cx, scope, false);
    return node;

failed:
    // Undoes the unmapping of an overwritten property. A newly added id needs nothing here, since
    // neither entryCount nor its table entry has been filled in yet.
    if (overwritten != nullptr) {
        JsPropertyNode* restored = overwritten;
        if (!onChain(scope, overwritten)) {
            // If the chain still ends at the old node's parent, the node is simply linked again.
            // Otherwise a rebuild has changed the chain, and an equal node is obtained under its
            // new end.
            if (overwritten->parent == scope->lastProp) {
                scope->lastProp = overwritten;
            } else {
                JsPropertyNode copy = makeTemplate(overwritten);
                copy.flags &= ~(JsNode_mark | JsNode_duplicate);
                restored = getChild(hooks, cx, tree, scope->lastProp, &copy);
                if (restored != nullptr)
                    scope->lastProp = restored;
            }
        }
        if (restored != nullptr) {
            restored->flags &= ~JsNode_duplicate;
            if (entry != nullptr)
                *entry = withNode(*entry, restored);
            ++scope->entryCount;
        }
    }
    return nullptr;
}

// Returns the node that stands for the property after the change, which is a different one unless
// nothing changed, so callers must go on with the result. Tree nodes may be shared between scopes
// and are therefore not edited in place.
JsPropertyNode* JsScope_changePropertyAttributes(JsContext* cx, JsScope* scope, JsPropertyNode* node,
                                                 unsigned attributes, unsigned mask, JsPropertyOp getter,
                                                 JsPropertyOp setter)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr)
        return nullptr;
    if (getter == hooks->propertyStub)
        getter = nullptr;
    if (setter == hooks->propertyStub)
        setter = nullptr;
    // mask selects the old attribute bits to keep: with old bits 0110, mask 0010 and requested
    // bits 0001, the result is 0011.
    attributes |= node->attributes & mask;
    if (attributes == node->attributes && getter == node->getter && setter == node->setter)
        return node;
    JsPropertyNode changed = makeTemplate(node);
    changed.flags &= ~(JsNode_mark | JsNode_duplicate);
    changed.attributes = static_cast<std::uint8_t>(attributes);
    changed.getter = getter;
    changed.setter = setter;
    // The last property can be exchanged for a sibling under the same parent without disturbing
    // the rest of the chain, and entryCount stays the same.
    if (node == scope->lastProp) {
        // A property that stops being shared needs a slot to hold its value.
        if ((node->attributes & JsProp_shared) != 0 && (attributes & JsProp_shared) == 0 &&
            !hooks->allocSlot(cx, scope->object, &changed.slot))
            return nullptr;
        JsPropertyNode* replacement = getChild(hooks, cx, hooks->propertyTree(cx), node->parent, &changed);
        if (replacement == nullptr)
            return nullptr;
        if (scope->table != nullptr) {
            JsScopeEntry* entry = searchTable(hooks, scope, node->id, false);
            *entry = withNode(*entry, replacement);
        }
        scope->lastProp = replacement;
        return replacement;
    }
    // A node further up has nodes below it, so the change is made as an overwrite: the old node is
    // hidden and the property moves to the end of the chain.
    return JsScope_addProperty(cx, scope, changed.id, changed.getter, changed.setter, changed.slot, changed.attributes,
                               changed.flags, changed.shortId);
}

// Removing an absent property counts as success. False means that the scope is sealed or that a
// needed table could not be made.
bool JsScope_removeProperty(JsContext* cx, JsScope* scope, JsId id)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr)
        return false;
    if ((scope->flags & JsScope_sealed) != 0) {
        hooks->reportReadOnly(cx, scope);
        return false;
    }
    JsPropertyNode* node = lookup(hooks, scope, id);
    if (node == nullptr)
        return true;
    // Removal from the middle needs a table to hide the node in. It is made before the slot is
    // freed, so a failure leaves the property whole.
    if (scope->table == nullptr && node != scope->lastProp && !createTable(hooks, cx, scope, true))
        return false;
    if (node->slot < scope->map.firstFreeSlot)
        hooks->freeSlot(cx, scope->object, node->slot);
    if (scope->table != nullptr) {
        JsScopeEntry* entry = searchTable(hooks, scope, id, false);
        // If an add has probed past this entry, zeroing it would end later searches too early, so
        // a removed mark stays and counts towards the load limit.
        if ((*entry & kCollision) != 0) {
            *entry = kRemoved;
            ++scope->removedCount;
        } else {
            *entry = 0;
        }
    }
    --scope->entryCount;
    if (node == scope->lastProp) {
        // Without a table the chain search must not find the node any more.
        retreatLastProp(hooks, scope);
    } else {
        scope->flags |= JsScope_middleDelete;
    }
    std::uint32_t capacity = capacityOf(scope);
    // At a quarter full or less the table is halved, though not below 16 entries: with 64 entries
    // this happens at 16 properties, leaving 32 entries half full.
    if (scope->table != nullptr && capacity > 16 && scope->entryCount <= capacity / 4)
        (void)changeSize(hooks, cx, scope, -1, false);  // a failed shrink keeps the larger table
    return true;
}

// Returns the scope to the state of a new one, except that a sealed scope stays sealed. The nodes
// are left to the tree, and the object's slots are not freed here.
void JsScope_clear(JsContext* cx, JsScope* scope)
{
    Js_tablesFree(tablesOf(cx), scope->table);
    scope->table = nullptr;
    scope->flags &= JsScope_sealed;
    scope->hashShift = 32 - kMinimumLog2;
    scope->entryCount = 0;
    scope->removedCount = 0;
    scope->lastProp = nullptr;
}

// ===========================================================================
// Property tree

bool JsPropertyTree_matches(const JsPropertyNode* a, const JsPropertyNode* b)
{
    // These two bits are passing state, not part of what the property is. hashNode leaves out the
    // same two; if the sets differed, equal nodes could hash apart and be stored twice.
    constexpr unsigned ignored = JsNode_mark | JsNode_duplicate;
    return a->id == b->id && a->getter == b->getter && a->setter == b->setter && a->slot == b->slot &&
           a->attributes == b->attributes && a->shortId == b->shortId &&
           (a->flags & ~ignored) == (b->flags & ~ignored);
}

// A null parent asks for a node at the root level, which is found through the hash table.
JsPropertyNode* JsPropertyTree_getChild(JsContext* cx, JsPropertyNode* parent, const JsPropertyNode* childTemplate)
{
    const JsScopeHooks* hooks = JsScope_getHooks(cx);
    if (hooks == nullptr)
        return nullptr;
    return getChild(hooks, cx, hooks->propertyTree(cx), parent, childTemplate);
}

bool JsPropertyTree_init(ModuleTables* tables, JsPropertyTree* tree)
{
    tree->freeList = nullptr;
    tree->tables = tables;
    // The pool is set up before the step that can fail, so that JsPropertyTree_finish has a pool
    // to work on even after false.
    JsArena_initPool(tables, &tree->arenaPool, "properties", JsPropertyTree_nodesPerArena * sizeof(JsPropertyNode),
                     alignof(JsPropertyNode));
    ScopeModuleBlock* block = scopeBlock(tables);
    if (block == nullptr ||
        !JsDoubleHash_init(tables, &tree->rootHash, &block->rootOps, nullptr, sizeof(RootEntry), 16)) {
        // Runtime creation fails: root-level properties would have no table.
        tree->rootHash.ops = nullptr;
        return false;
    }
    return true;
}

namespace {

// Visits the nodes that lie back to back between base and avail, which works because the pool
// hands out nothing but nodes. Free nodes are included, so visitors that care must test for id 0.
// A visitor may free the node it is given, since the walk goes by address.
template <typename Visit>
void forEachNodeOf(JsArena* arena, Visit visit)
{
    for (std::uintptr_t at = arena->base; at + sizeof(JsPropertyNode) <= arena->avail; at += sizeof(JsPropertyNode))
        visit(reinterpret_cast<JsPropertyNode*>(at));
}

// A single kid is left alone, because it lies in an arena; only chunks are separate heap blocks.
void freeKidsChunks(JsPropertyTree* tree, JsPropertyNode* node)
{
    if (!isChunk(node->kids))
        return;
    JsKidsChunk* chunk = chunkOf(node->kids);
    while (chunk != nullptr) {
        JsKidsChunk* next = chunk->next;
        Js_tablesFree(tree->tables, chunk);
        chunk = next;
    }
    node->kids = 0;
}

}  // namespace

void JsPropertyTree_finish(JsPropertyTree* tree)
{
    if (tree->rootHash.ops != nullptr) {
        JsDoubleHash_finish(&tree->rootHash);
        tree->rootHash.ops = nullptr;
    }
    // Kids chunks are heap blocks that the nodes own.
    for (JsArena* arena = tree->arenaPool.first.next; arena != nullptr; arena = arena->next) {
        forEachNodeOf(arena, [tree](JsPropertyNode* node) {
            if (node->id != 0)
                freeKidsChunks(tree, node);
        });
    }
    JsArena_finishPool(&tree->arenaPool);
    tree->freeList = nullptr;
}

// Frees the nodes that are not marked and clears the marks of the rest for the next round, so
// marking must be complete beforehand. Kids of a freed node move up to its parent, and an arena
// without a live node is released.
void JsPropertyTree_sweep(JsPropertyTree* tree)
{
    ArenaPool* pool = &tree->arenaPool;
    JsArena** link = &pool->first.next;
    while (*link != nullptr) {
        JsArena* arena = *link;
        std::size_t live = 0;
        forEachNodeOf(arena, [&](JsPropertyNode* node) {
            if (node->id == 0)
                return;
            if ((node->flags & JsNode_mark) != 0) {
                node->flags &= ~JsNode_mark;
                ++live;
                return;
            }
            // Unlinked before its kids are moved, so that the place and any emptied chunk can
            // serve them.
            JsKidsChunk* spare = removeChild(tree, node);
            JsPropertyNode* parent = node->parent;
            std::uintptr_t kids = node->kids;
            node->kids = 0;
            // The kid may itself be unmarked; it then gets its own turn in the sweep.
            if (kids != 0 && !isChunk(kids)) {
                auto* kid = reinterpret_cast<JsPropertyNode*>(kids);
                if (!insertChild(tree, parent, kid, &spare))
                    kid->parent = nullptr;
            } else if (kids != 0) {
                JsKidsChunk* chunk = chunkOf(kids);
                while (chunk != nullptr) {
                    JsKidsChunk* next = chunk->next;
                    JsPropertyNode* drained[JsKidsChunk_width];
                    // The kids are copied out, and next is read first, because takeChunk may zero
                    // and reuse this very chunk while they are being inserted.
                    std::memcpy(drained, chunk->kids, sizeof(drained));
                    // The drained chunk is offered for the kids' new home.
                    if (spare == nullptr) {
                        spare = chunk;
                    } else {
                        Js_tablesFree(tree->tables, chunk);
                    }
                    for (JsPropertyNode* kid : drained) {
                        if (kid != nullptr && !insertChild(tree, parent, kid, &spare))
                            kid->parent = nullptr;
                    }
                    chunk = next;
                }
            }
            // At most one spare is held at a time; if no insertion took it, it goes back to the
            // heap here.
            Js_tablesFree(tree->tables, spare);
            // Comes last, since it resets the id and puts the node on the free list.
            pushFree(tree, node);
        });
        if (live == 0) {
            // With no live node, all nodes of the arena are on the free list. They must leave it
            // before the memory goes, or newNode would hand them out.
            forEachNodeOf(arena, [](JsPropertyNode* node) { unlinkFree(node); });
            // The pool must not go on allocating from a released arena, so it falls back to its
            // built-in first one.
            if (pool->current == arena)
                pool->current = &pool->first;
            *link = arena->next;
            Js_tablesFree(tree->tables, arena);
        } else {
            // link advances only past an arena that stays; after a release it already leads to the
            // next one.
            link = &arena->next;
        }
    }
}
