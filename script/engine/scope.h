// Object scopes (which properties a native object has and where their values
// live) over one shared tree of property nodes per runtime.
#pragma once

#include "script/engine/arena.h"
#include "script/engine/double_hash.h"

#include <cstddef>
#include <cstdint>

struct ModuleTables;
struct JsContext;
struct JsObject;
struct JsClass;
struct JsObjectOps;
struct JsScope;

// A property id: an atom address (low bits 00), an object id (low bits 10) or
// a tagged integer (low bit 1).
using JsId = std::uintptr_t;
using JsValue = std::uintptr_t;
using JsPropertyOp = bool (*)(JsContext* cx, JsObject* object, JsId id, JsValue* value);

// The header at the start of every object map.
struct JsObjectMap {
    std::uintptr_t referenceCount;
    const JsObjectOps* ops;
    std::uint32_t slotCapacity;
    std::uint32_t firstFreeSlot;
};

// Property attributes used here, node flags and scope flags.
enum : unsigned {
    JsProp_shared = 0x40,  // no slot
};
enum : unsigned {
    JsNode_mark = 1,
    JsNode_duplicate = 2,
    JsNode_alias = 4,
    JsNode_hasShortId = 8,
    JsNode_hidden = 16,
};
enum : unsigned {
    JsScope_middleDelete = 1,
    JsScope_sealed = 2,
};
constexpr std::uint32_t JsSlot_none = 0xFFFFFFFFu;

// A property description, shared by every scope whose chain passes through it.
// A free node has id 0 and links the free list through its second and third
// words.
struct JsPropertyNode {
    JsId id;
    union {
        JsPropertyOp getter;
        JsPropertyNode* freeNext;
    };
    union {
        JsPropertyOp setter;
        JsPropertyNode** freePrev;
    };
    std::uint32_t slot;
    std::uint8_t attributes;
    std::uint8_t flags;
    std::int16_t shortId;
    JsPropertyNode* parent;  // next older node, null at a root
    std::uintptr_t kids;     // 0, one child, or a kids chunk address | 1
};

constexpr unsigned JsKidsChunk_width = 10;
struct JsKidsChunk {
    JsPropertyNode* kids[JsKidsChunk_width];
    JsKidsChunk* next;
};

// A scope table entry: 0 free, 1 removed, else a node address with bit 0 as
// the collision flag.
using JsScopeEntry = std::uintptr_t;

struct JsScope {
    JsObjectMap map;
    JsObject* object;       // the owner: only it may change the scope
    std::uint8_t flags;
    std::int8_t hashShift;  // 32 - log2 of the table capacity (28 without one)
    std::uint32_t entryCount;
    std::uint32_t removedCount;
    JsScopeEntry* table;
    JsPropertyNode* lastProp;  // newest node, head of the chain
};

// The runtime's property tree.
struct JsPropertyTree {
    DoubleHashTable rootHash;      // root-level nodes; ops null when not set up
    JsPropertyNode* freeList;
    ArenaPool arenaPool;           // "properties": nodes only
    ModuleTables* tables;          // whose engine memory holds the kids chunks
};

// Nodes per arena of the "properties" pool.
constexpr std::size_t JsPropertyTree_nodesPerArena = 256;

// What the scopes need of the runtime, the object layer and the watchpoints.
// The objects and frames modules install it (JsScope_setHooks).
struct JsScopeHooks {
    // The runtime's property tree.
    JsPropertyTree* (*propertyTree)(JsContext* cx);
    void (*reportOutOfMemory)(JsContext* cx);
    // Error 19 (read-only scope) naming the scope's object.
    void (*reportReadOnly)(JsContext* cx, JsScope* scope);
    // Adds heap bytes to the count the collection trigger watches.
    void (*countMallocBytes)(JsContext* cx, std::size_t bytes);
    // The serial number of an atom id.
    std::uint32_t (*atomNumber)(JsId atom);
    // The object layer: map set-up, owner's map and class, hold and drop.
    void (*initMap)(JsObjectMap* map, std::uintptr_t referenceCount, const JsObjectOps* ops, const JsClass* cls);
    JsObjectMap* (*getMap)(JsObject* object);
    void (*setMap)(JsObject* object, JsObjectMap* map);
    const JsClass* (*getClass)(JsContext* cx, JsObject* object);
    JsObjectMap* (*holdMap)(JsContext* cx, JsObjectMap* map);
    JsObjectMap* (*dropMap)(JsContext* cx, JsObjectMap* map, JsObject* object);
    // Slot allocation: false on out of memory (reported by the object layer).
    bool (*allocSlot)(JsContext* cx, JsObject* object, std::uint32_t* slot);
    void (*freeSlot)(JsContext* cx, JsObject* object, std::uint32_t slot);
    // Watchpoints: whether one exists on (object, id), and the setter that
    // wraps the given one (null on failure, reported).
    bool (*hasWatchpoint)(JsContext* cx, JsObject* object, JsId id);
    JsPropertyOp (*wrapWatchpointSetter)(JsContext* cx, JsId id, unsigned attributes, JsPropertyOp setter);
    // The class stub getter and setter, stored as null.
    JsPropertyOp propertyStub;
};

// Installs the hooks into the scope module's block of tables (copied).
void JsScope_setHooks(ModuleTables* tables, const JsScopeHooks* hooks);
// The hooks of the tables of the context's runtime, or null when not
// installed.
const JsScopeHooks* JsScope_getHooks(JsContext* cx);

inline JsPropertyNode* JsScope_entryNode(JsScopeEntry entry)
{
    return entry > 1 ? reinterpret_cast<JsPropertyNode*>(entry & ~std::uintptr_t{1}) : nullptr;
}

// A new empty scope (engine memory) with its map header set up, owned by
// object; null after out of memory is reported.
[[nodiscard]] JsScope* JsScope_new(JsContext* cx, std::uintptr_t referenceCount, const JsObjectOps* ops,
                                   const JsClass* cls, JsObject* object);
// Frees the table and the scope. Null is ignored.
void JsScope_destroy(JsContext* cx, JsScope* scope);
// The object's own scope, made (and installed as its map) when the object
// shares another's; null on failure (reported).
[[nodiscard]] JsScope* JsScope_getMutable(JsContext* cx, JsObject* object);
// The address of the entry for id: a table entry, or without a table the
// lastProp or parent word holding the node (or the final null word).
JsScopeEntry* JsScope_searchTable(JsContext* cx, JsScope* scope, JsId id, bool adding);
JsPropertyNode** JsScope_searchChain(JsScope* scope, JsId id);
// The node the scope maps id to, or null.
JsPropertyNode* JsScope_lookup(JsContext* cx, JsScope* scope, JsId id);
// Adds or overwrites a property; null on failure (reported: error 19 for a
// sealed scope, out of memory); an overwritten property is then restored.
[[nodiscard]] JsPropertyNode* JsScope_addProperty(JsContext* cx, JsScope* scope, JsId id, JsPropertyOp getter,
                                                  JsPropertyOp setter, std::uint32_t slot, unsigned attributes,
                                                  unsigned flags, int shortId);
// New attributes (the given ones plus node's selected by mask), getter and
// setter for an existing property; the node to use from now on, or null.
[[nodiscard]] JsPropertyNode* JsScope_changePropertyAttributes(JsContext* cx, JsScope* scope, JsPropertyNode* node,
                                                               unsigned attributes, unsigned mask, JsPropertyOp getter,
                                                               JsPropertyOp setter);
// True also when id is absent; false for a sealed scope or out of memory
// (reported).
[[nodiscard]] bool JsScope_removeProperty(JsContext* cx, JsScope* scope, JsId id);
// Forgets every property; the sealed flag stays.
void JsScope_clear(JsContext* cx, JsScope* scope);

// The existing child of parent (a root node when parent is null) matching the
// template, else a new one; null after out of memory is reported.
[[nodiscard]] JsPropertyNode* JsPropertyTree_getChild(JsContext* cx, JsPropertyNode* parent,
                                                      const JsPropertyNode* childTemplate);
// Sets up the root table and the node pool in the engine memory of tables;
// false when the root table cannot be had (the tree is then unusable and must
// only be finished).
[[nodiscard]] bool JsPropertyTree_init(ModuleTables* tables, JsPropertyTree* tree);
// Frees the root table, every kids chunk and the node pool.
void JsPropertyTree_finish(JsPropertyTree* tree);
// After marking: unmarked nodes go to the free list, their kids move up to
// their parents, and arenas left without a live node are freed.
void JsPropertyTree_sweep(JsPropertyTree* tree);
// Whether two nodes describe the same property (flags compared without mark
// and duplicate bits).
bool JsPropertyTree_matches(const JsPropertyNode* a, const JsPropertyNode* b);

// The scope module's block in the module tables: the root table operations
// and the hooks.
bool JsScope_buildModuleBlock(ModuleTables* tables, void* (*alloc)(std::size_t));
void JsScope_freeModuleBlock(ModuleTables* tables, void (*free)(void*));
