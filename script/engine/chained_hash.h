// Chained hash table: separately chained entries, golden-ratio bucket
// addressing, move-to-front on lookup, growth at 7/8 and shrinking below 1/4.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModuleTables;

using JsHashNumber = std::uint32_t;
using JsHashFunction = JsHashNumber (*)(const void* key);
using JsHashComparator = int (*)(const void* a, const void* b);

// Owners with their own allocation make larger entries beginning with these.
struct ChainedHashEntry {
    ChainedHashEntry* next;
    JsHashNumber keyHash;
    const void* key;
    void* value;
};

// how of freeEntry: the entry itself is to be freed.
constexpr unsigned JsHash_freeEntry = 1;

struct ChainedHashAllocOps {
    void* (*allocTable)(void* priv, std::size_t bytes);
    void (*freeTable)(void* priv, void* block);
    ChainedHashEntry* (*allocEntry)(void* priv, const void* key);
    void (*freeEntry)(void* priv, ChainedHashEntry* entry, unsigned how);
};

struct ChainedHashTable {
    ChainedHashEntry** buckets;
    std::uint32_t entryCount;
    std::uint32_t shift;       // 32 - log2 of the bucket count
    JsHashFunction keyHash;    // kept for the owner; lookups take the hash
    JsHashComparator keyCompare;
    JsHashComparator valueCompare;  // kept for the owner; never called here
    const ChainedHashAllocOps* allocOps;
    void* allocPrivate;
};

// Enumerator results.
enum : int {
    JsHash_next = 0,
    JsHash_stop = 1,
    JsHash_remove = 2,
};
using JsHashEnumerator = int (*)(ChainedHashEntry* entry, int index, void* argument);

// A table for about n entries (16 buckets up to 16, else 2^ceil(log2 n)).
// Null allocOps selects the engine's defaults, with the module tables whose
// memory they use as allocPrivate. Null when memory runs out or the defaults
// are missing.
[[nodiscard]] ChainedHashTable* JsHash_newTable(std::uint32_t n, JsHashFunction keyHash, JsHashComparator keyCompare,
                                                JsHashComparator valueCompare, const ChainedHashAllocOps* allocOps,
                                                void* allocPrivate);
// Frees every entry, the buckets and the record. Null is ignored.
void JsHash_destroyTable(ChainedHashTable* table);
// 1 when the two words are equal (the comparison of pointer-keyed tables).
int JsHash_compareIdentity(const void* a, const void* b);

// On a hit: the bucket head's address, the found entry moved to the front.
// On a miss: the address of the null word that ends the key's chain. Inline:
// lookups are the tables' hot path.
inline ChainedHashEntry** JsHash_lookupRaw(ChainedHashTable* table, JsHashNumber keyHash, const void* key)
{
    ChainedHashEntry** head = &table->buckets[(keyHash * 0x9E3779B9u) >> table->shift];
    ChainedHashEntry** at = head;
    // Pointer-keyed tables compare in place rather than through a call.
    bool identity = table->keyCompare == JsHash_compareIdentity;
    for (ChainedHashEntry* entry = *at; entry != nullptr; entry = *at) {
        if (entry->keyHash == keyHash && (identity ? entry->key == key : table->keyCompare(key, entry->key) != 0)) {
            if (at != head) {
                *at = entry->next;
                entry->next = *head;
                *head = entry;
            }
            return head;
        }
        at = &entry->next;
    }
    return at;
}
// Inserts at the address the lookup of the same key gave (it may grow the
// buckets first). Null when memory runs out; the table is unchanged then.
[[nodiscard]] ChainedHashEntry* JsHash_addRaw(ChainedHashTable* table, ChainedHashEntry** at, JsHashNumber keyHash,
                                              const void* key, void* value);
// Unlinks the entry at that address and frees it; may shrink the buckets.
void JsHash_removeRaw(ChainedHashTable* table, ChainedHashEntry** at, ChainedHashEntry* entry);
// Calls enumerator on every entry; returns the number of calls. Removals
// happen after the walk.
int JsHash_enumerateEntries(ChainedHashTable* table, JsHashEnumerator enumerator, void* argument);

JsHashNumber JsHash_hashString(const char* text);

// The engine's default allocation operations (from the tables' block, with
// the tables as private word), or null when tables or the block are missing.
const ChainedHashAllocOps* JsHash_getDefaultOps(ModuleTables* tables);

// The hash module's block in the module tables: the default operations.
bool JsHash_buildModuleBlock(ModuleTables* tables, void* (*alloc)(std::size_t));
void JsHash_freeModuleBlock(ModuleTables* tables, void (*free)(void*));
