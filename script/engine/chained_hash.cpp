// Chained hash table.
#include "script/engine/chained_hash.h"

#include "script/engine/arena.h"
#include "script/engine/module_tables.h"

#include <cstring>

namespace {

// Keeps entries in chains hung from a power-of-two array of buckets, with all memory obtained
// through the table's allocation callbacks. Adding and removing work on a link, the address of the
// pointer that leads to an entry, which the caller gets from JsHash_lookupRaw. Either may resize
// the array, so links obtained earlier must not be used afterwards. Enumeration therefore puts
// removals off until its walk is over. The default callbacks live in a module block that must be
// built before a table can use them.
constexpr JsHashNumber kGoldenRatio = 0x9E3779B9u;
// At least 16 buckets; removal does not shrink the array below that either.
constexpr std::uint32_t kMinimumLog2 = 4;

// The defaults' private word is the module tables whose memory they use.
void* defaultAllocTable(void* tables, std::size_t bytes)
{
    return Js_tablesAlloc(static_cast<ModuleTables*>(tables), bytes);
}

void defaultFreeTable(void* tables, void* block)
{
    Js_tablesFree(static_cast<ModuleTables*>(tables), block);
}

ChainedHashEntry* defaultAllocEntry(void* tables, const void*)
{
    return static_cast<ChainedHashEntry*>(Js_tablesAlloc(static_cast<ModuleTables*>(tables), sizeof(ChainedHashEntry)));
}

void defaultFreeEntry(void* tables, ChainedHashEntry* entry, unsigned how)
{
    // With any other value of how, the entry's memory is left alone.
    if (how == JsHash_freeEntry)
        Js_tablesFree(static_cast<ModuleTables*>(tables), entry);
}

std::size_t bucketCount(const ChainedHashTable* table)
{
    // The table stores only the shift: 28 means 16 buckets, 27 means 32.
    return std::size_t{1} << (32 - table->shift);
}

ChainedHashEntry** bucketOf(ChainedHashTable* table, JsHashNumber keyHash)
{
    // The product wraps at 32 bits and its top bits choose the bucket, which spreads neighbouring
    // hashes: with shift 28, hash 1 goes to bucket 9 and hash 2 to bucket 3.
    return &table->buckets[(keyHash * kGoldenRatio) >> table->shift];
}

// Moves every entry into a new array of 2^(32 - newShift) buckets; false
// (table unchanged) when it cannot be had.
bool resize(ChainedHashTable* table, std::uint32_t newShift)
{
    std::size_t oldCount = bucketCount(table);
    std::size_t newCount = std::size_t{1} << (32 - newShift);
    auto** fresh = static_cast<ChainedHashEntry**>(
        table->allocOps->allocTable(table->allocPrivate, newCount * sizeof(ChainedHashEntry*)));
    if (fresh == nullptr)
        return false;
    std::memset(fresh, 0, newCount * sizeof(ChainedHashEntry*));
    ChainedHashEntry** old = table->buckets;
    // Array and shift must change together, before the loop, because the lookups below have to
    // search the new array.
    table->buckets = fresh;
    table->shift = newShift;
    for (std::size_t i = 0; i < oldCount; ++i) {
        ChainedHashEntry* entry = old[i];
        while (entry != nullptr) {
            ChainedHashEntry* next = entry->next;
            ChainedHashEntry** at = JsHash_lookupRaw(table, entry->keyHash, entry->key);
            // A duplicate key finds the first copy's bucket head: go to the
            // end of the chain so that both stay linked.
            while (*at != nullptr)
                at = &(*at)->next;
            // The old successor may belong to another bucket now, so the link is cleared; next has
            // already saved it for the walk.
            entry->next = nullptr;
            *at = entry;
            entry = next;
        }
    }
    table->allocOps->freeTable(table->allocPrivate, old);
    return true;
}

}  // namespace

ChainedHashTable* JsHash_newTable(std::uint32_t n, JsHashFunction keyHash, JsHashComparator keyCompare,
                                  JsHashComparator valueCompare, const ChainedHashAllocOps* allocOps,
                                  void* allocPrivate)
{
    // Without callbacks, allocPrivate must be the module tables, as it is cast to them here and
    // later handed to the default callbacks.
    if (allocOps == nullptr) {
        allocOps = JsHash_getDefaultOps(static_cast<ModuleTables*>(allocPrivate));
        if (allocOps == nullptr)
            return nullptr;
    }
    std::uint32_t log2 = n <= 16 ? kMinimumLog2 : Js_ceilingLog2(n);
    // At most 2^30 buckets, which keeps the shift at 2 or more.
    if (log2 > 30)
        return nullptr;
    auto* table = static_cast<ChainedHashTable*>(allocOps->allocTable(allocPrivate, sizeof(ChainedHashTable)));
    if (table == nullptr)
        return nullptr;
    std::memset(table, 0, sizeof(*table));
    table->shift = 32 - log2;
    std::size_t count = std::size_t{1} << log2;
    table->buckets =
        static_cast<ChainedHashEntry**>(allocOps->allocTable(allocPrivate, count * sizeof(ChainedHashEntry*)));
    if (table->buckets == nullptr) {
        allocOps->freeTable(allocPrivate, table);
        return nullptr;
    }
    std::memset(table->buckets, 0, count * sizeof(ChainedHashEntry*));
    table->keyHash = keyHash;
    table->keyCompare = keyCompare;
    table->valueCompare = valueCompare;
    table->allocOps = allocOps;
    table->allocPrivate = allocPrivate;
    return table;
}

void JsHash_destroyTable(ChainedHashTable* table)
{
    if (table == nullptr)
        return;
    const ChainedHashAllocOps* ops = table->allocOps;
    void* priv = table->allocPrivate;
    std::size_t count = bucketCount(table);
    for (std::size_t i = 0; i < count; ++i) {
        ChainedHashEntry* entry = table->buckets[i];
        while (entry != nullptr) {
            // The successor is read first, since the callback may release the entry.
            ChainedHashEntry* next = entry->next;
            ops->freeEntry(priv, entry, JsHash_freeEntry);
            entry = next;
        }
    }
    ops->freeTable(priv, table->buckets);
    ops->freeTable(priv, table);
}

// Does not look for an equal key: the caller decides whether a duplicate may go in. Null means
// that growing or allocating the entry failed, and the new entry was not added.
ChainedHashEntry* JsHash_addRaw(ChainedHashTable* table, ChainedHashEntry** at, JsHashNumber keyHash,
                                const void* key, void* value)
{
    std::size_t n = bucketCount(table);
    // Grows at seven eighths full: 16 buckets take 14 entries, and the next add doubles the array
    // first.
    if (table->entryCount >= n - n / 8) {
        if (table->shift <= 2 || !resize(table, table->shift - 1))
            return nullptr;
        // The caller's link may point into the array that resize has just freed, so it is looked
        // up again.
        at = JsHash_lookupRaw(table, keyHash, key);
        // A duplicate key (the caller's choice) goes to the chain's end.
        while (*at != nullptr)
            at = &(*at)->next;
    }
    ChainedHashEntry* entry = table->allocOps->allocEntry(table->allocPrivate, key);
    if (entry == nullptr)
        return nullptr;
    entry->keyHash = keyHash;
    entry->key = key;
    entry->value = value;
    entry->next = *at;
    *at = entry;
    ++table->entryCount;
    return entry;
}

void JsHash_removeRaw(ChainedHashTable* table, ChainedHashEntry** at, ChainedHashEntry* entry)
{
    *at = entry->next;
    table->allocOps->freeEntry(table->allocPrivate, entry, JsHash_freeEntry);
    --table->entryCount;
    std::size_t n = bucketCount(table);
    // Shrinks below a quarter full: 32 buckets halve when the count falls to 7. The wide gap to
    // the growth limit keeps a few adds and removes from resizing back and forth.
    if (n > 16 && table->entryCount < n / 4)
        (void)resize(table, table->shift + 1);  // a failed shrink keeps the old array
}

// The enumerator answers with bits: it can remove the entry, stop the walk, or both at once. The
// result is the number of entries visited, including the removed ones.
int JsHash_enumerateEntries(ChainedHashTable* table, JsHashEnumerator enumerator, void* argument)
{
    ChainedHashEntry* removed = nullptr;
    int count = 0;
    std::size_t buckets = bucketCount(table);
    bool stop = false;
    for (std::size_t i = 0; i < buckets && !stop; ++i) {
        ChainedHashEntry** at = &table->buckets[i];
        while (*at != nullptr) {
            ChainedHashEntry* entry = *at;
            int result = enumerator(entry, count++, argument);
            if ((result & JsHash_remove) != 0) {
                *at = entry->next;
                // The entry's own next field strings the removed ones together, so no memory is
                // needed. They still count in entryCount until the loop below frees them.
                entry->next = removed;
                removed = entry;
            } else {
                at = &entry->next;
            }
            if ((result & JsHash_stop) != 0) {
                stop = true;
                break;
            }
        }
    }
    // Each removed entry is relinked at a bucket head just to be removed from
    // there, so that shrinking happens as in ordinary removal.
    while (removed != nullptr) {
        ChainedHashEntry* entry = removed;
        removed = entry->next;
        // Found anew for each entry, because the removal before it may have shrunk the array.
        ChainedHashEntry** head = bucketOf(table, entry->keyHash);
        entry->next = *head;
        *head = entry;
        JsHash_removeRaw(table, head, entry);
    }
    return count;
}

// Rotates the hash left by four bits and mixes in each byte: "ab" gives 0x61, then 0x610 ^ 0x62 =
// 0x672. Reading bytes as unsigned keeps those from 0x80 up from being sign-extended.
JsHashNumber JsHash_hashString(const char* text)
{
    JsHashNumber h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        h = ((h << 4) | (h >> 28)) ^ *p;
    return h;
}

// Returns 1 for equal, unlike strcmp, where 0 means equal.
int JsHash_compareIdentity(const void* a, const void* b)
{
    return a == b ? 1 : 0;
}

namespace {

struct HashModuleBlock {
    ChainedHashAllocOps defaultOps;
};

}  // namespace

const ChainedHashAllocOps* JsHash_getDefaultOps(ModuleTables* tables)
{
    if (tables == nullptr || tables->slots[ModuleSlot_chainedHash] == nullptr)
        return nullptr;
    return &static_cast<HashModuleBlock*>(tables->slots[ModuleSlot_chainedHash])->defaultOps;
}

bool JsHash_buildModuleBlock(ModuleTables* tables, void* (*alloc)(std::size_t))
{
    auto* block = static_cast<HashModuleBlock*>(alloc(sizeof(HashModuleBlock)));
    if (block == nullptr)
        return false;
    block->defaultOps = {defaultAllocTable, defaultFreeTable, defaultAllocEntry, defaultFreeEntry};
    tables->slots[ModuleSlot_chainedHash] = block;
    return true;
}

// Tables made with the default callbacks keep a pointer into this block, so they must be destroyed
// first. Clearing the slot makes later requests for the defaults return null.
void JsHash_freeModuleBlock(ModuleTables* tables, void (*free)(void*))
{
    free(tables->slots[ModuleSlot_chainedHash]);
    tables->slots[ModuleSlot_chainedHash] = nullptr;
}
