// Double-hash table: fixed-size entries stored inline, placed by a
// multiplicative hash and probed downward from there, with collision flags,
// removed sentinels and rebuilds at 3/4 load.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModuleTables;
struct DoubleHashTable;

using JsDoubleHashNumber = std::uint32_t;

// Every entry starts with its key hash: 0 free, 1 removed, else live (bit 0
// the collision flag). The rest belongs to the owner.
struct DoubleHashEntryHeader {
    JsDoubleHashNumber keyHash;
};

// The entry shape of the default operations: the key pointer follows the hash.
struct DoubleHashStubEntry {
    JsDoubleHashNumber keyHash;
    const void* key;
};

struct DoubleHashOps {
    void* (*allocTable)(DoubleHashTable* table, std::size_t bytes);
    void (*freeTable)(DoubleHashTable* table, void* block);
    const void* (*getKey)(DoubleHashTable* table, DoubleHashEntryHeader* entry);
    JsDoubleHashNumber (*hashKey)(DoubleHashTable* table, const void* key);
    bool (*matchEntry)(DoubleHashTable* table, const DoubleHashEntryHeader* entry, const void* key);
    void (*moveEntry)(DoubleHashTable* table, const DoubleHashEntryHeader* from, DoubleHashEntryHeader* to);
    void (*clearEntry)(DoubleHashTable* table, DoubleHashEntryHeader* entry);
    void (*finalize)(DoubleHashTable* table);
    bool (*initEntry)(DoubleHashTable* table, DoubleHashEntryHeader* entry, const void* key);  // may be null
};

struct DoubleHashTable {
    const DoubleHashOps* ops;
    void* data;                 // the owner's
    std::int16_t hashShift;     // 32 - log2 of the capacity
    std::uint8_t maxAlphaFrac;  // 0xC0: rebuild above 3/4 (of 256)
    std::uint8_t minAlphaFrac;  // 0x40: shrink at 1/4 (of 256)
    std::uint32_t entrySize;
    std::uint32_t entryCount;
    std::uint32_t removedCount;
    std::uint32_t generation;   // bumped at each rebuild: entry addresses change
    unsigned char* entryStore;
    ModuleTables* tables;       // engine memory of the default operations
};

enum JsDoubleHashOp : int {
    JsDoubleHash_lookup = 0,
    JsDoubleHash_add = 1,
    JsDoubleHash_remove = 2,
};

// Enumerator results.
enum : unsigned {
    JsDoubleHash_next = 0,
    JsDoubleHash_stop = 1,
    JsDoubleHash_removeEntry = 2,
};
using JsDoubleHashEnumerator = unsigned (*)(DoubleHashTable* table, DoubleHashEntryHeader* entry, std::uint32_t index,
                                            void* argument);

constexpr std::uint32_t JsDoubleHash_minCapacity = 16;
constexpr std::uint32_t JsDoubleHash_sizeLimit = 1u << 24;  // capacities stay below it

inline bool JsDoubleHash_isLive(const DoubleHashEntryHeader* entry)
{
    return entry->keyHash >= 2;
}
inline bool JsDoubleHash_isFree(const DoubleHashEntryHeader* entry)
{
    return entry->keyHash == 0;
}
inline std::uint32_t JsDoubleHash_capacity(const DoubleHashTable* table)
{
    return 1u << (32 - table->hashShift);
}

// The table's engine memory is that of tables (the default operations use
// it). Capacity raised to 16 and rounded up to a power of two; false when that is
// 2^24 or more, when entrySize is below a hash word, or when the entry array
// cannot be had.
[[nodiscard]] bool JsDoubleHash_init(ModuleTables* tables, DoubleHashTable* table, const DoubleHashOps* ops, void* data,
                                     std::uint32_t entrySize, std::uint32_t capacity);
// finalize, clearEntry on every live entry, then frees the entry array.
void JsDoubleHash_finish(DoubleHashTable* table);
// A table record from engine memory, initialised; null on failure.
[[nodiscard]] DoubleHashTable* JsDoubleHash_newTable(ModuleTables* tables, const DoubleHashOps* ops, void* data,
                                                     std::uint32_t entrySize, std::uint32_t capacity);
// Finishes and frees a table of JsDoubleHash_newTable; null is ignored.
void JsDoubleHash_destroyTable(DoubleHashTable* table);
// Add: the key's entry, new or existing (null when full or out of memory).
// Remove: null. (Lookups go through JsDoubleHash_operate's inline path.)
DoubleHashEntryHeader* JsDoubleHash_change(DoubleHashTable* table, const void* key, JsDoubleHashOp op);

JsDoubleHashNumber JsDoubleHash_defaultHashKey(DoubleHashTable* table, const void* key);
bool JsDoubleHash_defaultMatchEntry(DoubleHashTable* table, const DoubleHashEntryHeader* entry, const void* key);

// The stored key hash of a key: never 0 or 1, collision bit clear.
inline JsDoubleHashNumber JsDoubleHash_keyHash(DoubleHashTable* table, const void* key)
{
    // The default operations are done in place rather than through a call.
    JsDoubleHashNumber number = table->ops->hashKey == JsDoubleHash_defaultHashKey
                                    ? static_cast<JsDoubleHashNumber>(reinterpret_cast<std::uintptr_t>(key) >> 2)
                                    : table->ops->hashKey(table, key);
    JsDoubleHashNumber h = number * 0x9E3779B9u;
    if (h < 2)
        h -= 2;
    return h & ~JsDoubleHashNumber{1};
}

// The key's live entry, or the free entry that ends its probe sequence.
inline bool JsDoubleHash_matches(DoubleHashTable* table, const DoubleHashEntryHeader* entry, const void* key)
{
    if (table->ops->matchEntry == JsDoubleHash_defaultMatchEntry)
        return reinterpret_cast<const DoubleHashStubEntry*>(entry)->key == key;
    return table->ops->matchEntry(table, entry, key);
}

inline DoubleHashEntryHeader* JsDoubleHash_find(DoubleHashTable* table, const void* key)
{
    JsDoubleHashNumber h = JsDoubleHash_keyHash(table, key);
    int shift = table->hashShift;
    std::uint32_t index = h >> shift;
    auto* entry = reinterpret_cast<DoubleHashEntryHeader*>(table->entryStore + std::size_t{index} * table->entrySize);
    if (entry->keyHash == 0 || ((entry->keyHash & ~1u) == h && JsDoubleHash_matches(table, entry, key)))
        return entry;
    std::uint32_t mask = (1u << (32 - shift)) - 1;
    for (;;) {
        index = (index - 1) & mask;  // the next entry below, as the adding search went
        entry = reinterpret_cast<DoubleHashEntryHeader*>(table->entryStore + std::size_t{index} * table->entrySize);
        if (entry->keyHash == 0)
            return entry;
        if ((entry->keyHash & ~1u) == h && JsDoubleHash_matches(table, entry, key))
            return entry;
    }
}

// Lookup: the key's entry, a free one when absent. Add: the key's entry, new
// or existing (null when full or out of memory). Remove: null.
inline DoubleHashEntryHeader* JsDoubleHash_operate(DoubleHashTable* table, const void* key, JsDoubleHashOp op)
{
    return op == JsDoubleHash_lookup ? JsDoubleHash_find(table, key) : JsDoubleHash_change(table, key, op);
}
// Removes a live entry the caller holds, without shrinking.
void JsDoubleHash_rawRemove(DoubleHashTable* table, DoubleHashEntryHeader* entry);
// Calls enumerator on every live entry in array order; returns the count.
std::uint32_t JsDoubleHash_enumerate(DoubleHashTable* table, JsDoubleHashEnumerator enumerator, void* argument);

// The engine's default operations (pointer keys after the hash word), from
// the tables' block; null when tables or the block are missing. They take
// their memory from the table's own tables (JsDoubleHash_init).
const DoubleHashOps* JsDoubleHash_getDefaultOps(ModuleTables* tables);

// The default operations one by one, for owners that mix them with their own.
void* JsDoubleHash_defaultAllocTable(DoubleHashTable* table, std::size_t bytes);
void JsDoubleHash_defaultFreeTable(DoubleHashTable* table, void* block);
const void* JsDoubleHash_defaultGetKey(DoubleHashTable* table, DoubleHashEntryHeader* entry);
JsDoubleHashNumber JsDoubleHash_defaultHashKey(DoubleHashTable* table, const void* key);
bool JsDoubleHash_defaultMatchEntry(DoubleHashTable* table, const DoubleHashEntryHeader* entry, const void* key);
void JsDoubleHash_defaultMoveEntry(DoubleHashTable* table, const DoubleHashEntryHeader* from,
                                   DoubleHashEntryHeader* to);
void JsDoubleHash_defaultClearEntry(DoubleHashTable* table, DoubleHashEntryHeader* entry);
void JsDoubleHash_defaultFinalize(DoubleHashTable* table);

// The double-hash module's block in the module tables: the default operations.
bool JsDoubleHash_buildModuleBlock(ModuleTables* tables, void* (*alloc)(std::size_t));
void JsDoubleHash_freeModuleBlock(ModuleTables* tables, void (*free)(void*));
