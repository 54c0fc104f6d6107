// Double-hash table.
#include "script/engine/double_hash.h"

#include "script/engine/arena.h"
#include "script/engine/module_tables.h"

#include <cstring>

namespace {

// Adds, removes and enumerates entries in an open-addressed table whose memory handling and key
// handling come from the owner's operations. Additions and removals go through
// JsDoubleHash_change, which hashes the key, finds a slot with searchTable and lets changeTable
// rebuild the array when the load calls for it. The collision flag ties these steps together: an
// adding search sets it on the live entries it passes, and removal reads it to choose between a
// free slot and a removed sentinel. A rebuild moves the entries, so an entry address held across
// an add or a remove may go stale. The rest supplies the default operations and the module block
// that holds them.
constexpr JsDoubleHashNumber kCollisionFlag = 1;
// The sentinel is the collision bit with no hash bits. Masking the flag off gives 0, which no
// stored key hash equals, so a removed entry cannot match a key.
constexpr JsDoubleHashNumber kRemoved = 1;

// The store is a parameter because changeTable reads the old array after table->entryStore already
// points at the new one.
DoubleHashEntryHeader* entryAt(const DoubleHashTable* table, unsigned char* store, std::uint32_t index)
{
    return reinterpret_cast<DoubleHashEntryHeader*>(store + std::size_t{index} * table->entrySize);
}

// Fixed-point share of the capacity: 0xC0 * 16 >> 8 = 12 entries. The 64-bit product keeps large
// capacities from overflowing.
std::uint32_t maxLoad(const DoubleHashTable* table, std::uint32_t capacity)
{
    return static_cast<std::uint32_t>((std::uint64_t{table->maxAlphaFrac} * capacity) >> 8);
}

std::uint32_t minLoad(const DoubleHashTable* table, std::uint32_t capacity)
{
    return static_cast<std::uint32_t>((std::uint64_t{table->minAlphaFrac} * capacity) >> 8);
}

// Returns the entry matching key, or else the place where the probe ended. An add gets the first
// removed slot it passed in preference to the free one, which keeps probe runs short. h must come
// with its collision bit clear, since it is compared with masked hashes.
DoubleHashEntryHeader* searchTable(DoubleHashTable* table, const void* key, JsDoubleHashNumber h, JsDoubleHashOp op)
{
    int shift = table->hashShift;
    // The top bits of the hash choose the slot: with 16 entries the shift is 28, leaving an index
    // of 0 to 15.
    std::uint32_t index = h >> shift;
    DoubleHashEntryHeader* entry = entryAt(table, table->entryStore, index);
    if (JsDoubleHash_isFree(entry))
        return entry;
    if ((entry->keyHash & ~kCollisionFlag) == h && table->ops->matchEntry(table, entry, key))
        return entry;
    DoubleHashEntryHeader* firstRemoved = nullptr;
    if (entry->keyHash == kRemoved)
        firstRemoved = entry;
    else if (op == JsDoubleHash_add)
        entry->keyHash |= kCollisionFlag;
    // The probe goes on at the entry just below, not a hash-derived stride
    // away: the next entry is nearly always in the cache line already read,
    // where a stride costs a fresh miss in a large table, and the odd
    // strides taken from the hash's low bits (all but equal for pointer
    // keys) made keys that met once meet again, probe after probe. The
    // multiplicative hash spreads keys evenly enough that the runs stay short.
    std::uint32_t mask = (1u << (32 - shift)) - 1;
    // Only a free entry or a match ends this loop, so the table must keep at least one free entry;
    // JsDoubleHash_change refuses additions that would use the last one.
    for (;;) {
        // The mask wraps the unsigned step below zero: in a table of 16, index 0 is followed by
        // 15.
        index = (index - 1) & mask;
        entry = entryAt(table, table->entryStore, index);
        if (JsDoubleHash_isFree(entry))
            return op == JsDoubleHash_add && firstRemoved != nullptr ? firstRemoved : entry;
        if ((entry->keyHash & ~kCollisionFlag) == h && entry->keyHash != kRemoved &&
            table->ops->matchEntry(table, entry, key))
            return entry;
        if (entry->keyHash == kRemoved) {
            if (firstRemoved == nullptr)
                firstRemoved = entry;
        } else if (op == JsDoubleHash_add) {
            // The new key may land beyond this entry, so removing this one later must leave a
            // sentinel; a free slot here would end the search for that key too early.
            entry->keyHash |= kCollisionFlag;
        }
    }
}

// Rebuilds the array at 2^(log2 + deltaLog2) entries; false (table as it
// was) when that is too large or cannot be had.
bool changeTable(DoubleHashTable* table, int deltaLog2)
{
    // A delta of 0 is useful too: it rebuilds at the same size, which drops the removed sentinels.
    int oldLog2 = 32 - table->hashShift;
    int newLog2 = oldLog2 + deltaLog2;
    if (newLog2 >= 24)
        return false;
    std::uint32_t oldCapacity = 1u << oldLog2;
    std::uint32_t newCapacity = 1u << newLog2;
    std::size_t bytes = std::size_t{newCapacity} * table->entrySize;
    // The new array is obtained before any field changes, so a failure leaves the table usable as
    // it stands.
    auto* fresh = static_cast<unsigned char*>(table->ops->allocTable(table, bytes));
    if (fresh == nullptr)
        return false;
    std::memset(fresh, 0, bytes);
    unsigned char* old = table->entryStore;
    // The shift and the store must be switched before the loop, because searchTable places the
    // entries by them.
    table->hashShift = static_cast<std::int16_t>(32 - newLog2);
    table->removedCount = 0;
    ++table->generation;
    table->entryStore = fresh;
    for (std::uint32_t i = 0; i < oldCapacity; ++i) {
        DoubleHashEntryHeader* entry = entryAt(table, old, i);
        if (!JsDoubleHash_isLive(entry))
            continue;
        // Old flags describe probe paths of the old array. They are cleared here, and the adding
        // searches set those the new layout needs.
        entry->keyHash &= ~kCollisionFlag;
        DoubleHashEntryHeader* to = searchTable(table, table->ops->getKey(table, entry), entry->keyHash, JsDoubleHash_add);
        JsDoubleHashNumber h = entry->keyHash;
        table->ops->moveEntry(table, entry, to);
        // The search may have flagged a collision on the new place's probe.
        to->keyHash = h | (to->keyHash & kCollisionFlag);
    }
    table->ops->freeTable(table, old);
    return true;
}

}  // namespace

bool JsDoubleHash_init(ModuleTables* tables, DoubleHashTable* table, const DoubleHashOps* ops, void* data,
                       std::uint32_t entrySize, std::uint32_t capacity)
{
    if (capacity < JsDoubleHash_minCapacity)
        capacity = JsDoubleHash_minCapacity;
    // The limit is half of 2^24 because rounding up follows: 2^23 is accepted, while 2^23 + 1
    // would become 2^24.
    if (capacity > JsDoubleHash_sizeLimit / 2 || entrySize < sizeof(DoubleHashEntryHeader))
        return false;
    // For example, a request for 100 gives log2 = 7, a capacity of 128 and a shift of 25.
    std::uint32_t log2 = Js_ceilingLog2(capacity);
    capacity = 1u << log2;
    table->ops = ops;
    table->data = data;
    table->tables = tables;
    table->hashShift = static_cast<std::int16_t>(32 - log2);
    table->maxAlphaFrac = 0xC0;
    table->minAlphaFrac = 0x40;
    table->entrySize = entrySize;
    table->entryCount = 0;
    table->removedCount = 0;
    table->generation = 0;
    std::size_t bytes = std::size_t{capacity} * entrySize;
    // Allocation comes after the fields are set because the default operation takes its memory
    // from table->tables. On failure there is no array, so JsDoubleHash_finish must not be called.
    table->entryStore = static_cast<unsigned char*>(ops->allocTable(table, bytes));
    if (table->entryStore == nullptr)
        return false;
    // Zeroing marks every entry free, as a key hash of 0 means free.
    std::memset(table->entryStore, 0, bytes);
    return true;
}

// finalize runs while the entries are still intact, before clearEntry gets them. The counts and
// the shift are not reset, so the table needs JsDoubleHash_init before it is used again.
void JsDoubleHash_finish(DoubleHashTable* table)
{
    table->ops->finalize(table);
    std::uint32_t capacity = JsDoubleHash_capacity(table);
    for (std::uint32_t i = 0; i < capacity; ++i) {
        DoubleHashEntryHeader* entry = entryAt(table, table->entryStore, i);
        if (JsDoubleHash_isLive(entry))
            table->ops->clearEntry(table, entry);
    }
    table->ops->freeTable(table, table->entryStore);
    table->entryStore = nullptr;
}

DoubleHashTable* JsDoubleHash_newTable(ModuleTables* tables, const DoubleHashOps* ops, void* data,
                                       std::uint32_t entrySize, std::uint32_t capacity)
{
    auto* table = static_cast<DoubleHashTable*>(Js_tablesAlloc(tables, sizeof(DoubleHashTable)));
    if (table == nullptr)
        return nullptr;
    // A failed init leaves no entry array behind, so only the record has to be given back.
    if (!JsDoubleHash_init(tables, table, ops, data, entrySize, capacity)) {
        Js_tablesFree(tables, table);
        return nullptr;
    }
    return table;
}

void JsDoubleHash_destroyTable(DoubleHashTable* table)
{
    if (table == nullptr)
        return;
    ModuleTables* tables = table->tables;
    JsDoubleHash_finish(table);
    Js_tablesFree(tables, table);
}

DoubleHashEntryHeader* JsDoubleHash_change(DoubleHashTable* table, const void* key, JsDoubleHashOp op)
{
    JsDoubleHashNumber h = JsDoubleHash_keyHash(table, key);
    switch (op) {
    case JsDoubleHash_lookup:
        return searchTable(table, key, h, op);
    case JsDoubleHash_add: {
        std::uint32_t capacity = JsDoubleHash_capacity(table);
        // The load is checked before the search, so adding a key that already exists can also
        // rebuild the table. Removed entries count because they lengthen probes just as live ones
        // do.
        if (table->entryCount + table->removedCount >= maxLoad(table, capacity)) {
            // Doubles unless sentinels fill a quarter or more of the table. At capacity 16 the
            // limit is 12: 10 live and 2 removed grow to 32, while 7 live and 5 removed are
            // rebuilt at 16.
            int delta = table->removedCount < capacity / 4 ? 1 : 0;
            // A failed rebuild is tolerated while more than one free entry remains: 16 slots still
            // take an addition at 14 used, but not at 15.
            if (!changeTable(table, delta) && table->entryCount + table->removedCount >= capacity - 1)
                return nullptr;
        }
        DoubleHashEntryHeader* entry = searchTable(table, key, h, op);
        if (!JsDoubleHash_isLive(entry)) {
            if (entry->keyHash == kRemoved) {
                --table->removedCount;
                // Other keys' probes may run through this reused slot, so the new entry inherits
                // the flag and will leave a sentinel again when removed.
                h |= kCollisionFlag;
            }
            if (table->ops->initEntry != nullptr && !table->ops->initEntry(table, entry, key)) {
                // The entry stays as it was (free or removed).
                std::memset(reinterpret_cast<unsigned char*>(entry) + sizeof(DoubleHashEntryHeader), 0,
                            table->entrySize - sizeof(DoubleHashEntryHeader));
                // The flag in h can only come from reusing a sentinel, so it tells whether the
                // earlier decrement has to be undone.
                if ((h & kCollisionFlag) != 0)
                    ++table->removedCount;
                return nullptr;
            }
            // Writing the hash is what makes the entry live, so it waits until initEntry has
            // succeeded.
            entry->keyHash = h;
            ++table->entryCount;
        }
        return entry;
    }
    case JsDoubleHash_remove: {
        DoubleHashEntryHeader* entry = searchTable(table, key, h, op);
        if (JsDoubleHash_isLive(entry)) {
            JsDoubleHash_rawRemove(table, entry);
            std::uint32_t capacity = JsDoubleHash_capacity(table);
            // At capacity 32 the table halves once 8 entries or fewer remain. The result is
            // ignored because a failed shrink only leaves the table larger than needed.
            if (capacity > JsDoubleHash_minCapacity && table->entryCount <= minLoad(table, capacity))
                (void)changeTable(table, -1);
        }
        return nullptr;
    }
    }
    return nullptr;
}

void JsDoubleHash_rawRemove(DoubleHashTable* table, DoubleHashEntryHeader* entry)
{
    // Read before clearEntry, since the default one zeroes the whole entry, hash word included.
    bool collided = (entry->keyHash & kCollisionFlag) != 0;
    table->ops->clearEntry(table, entry);
    if (collided) {
        entry->keyHash = kRemoved;
        ++table->removedCount;
    } else {
        entry->keyHash = 0;
    }
    --table->entryCount;
}

std::uint32_t JsDoubleHash_enumerate(DoubleHashTable* table, JsDoubleHashEnumerator enumerator, void* argument)
{
    // The capacity is read once, so the enumerator must not add or remove through
    // JsDoubleHash_change: a rebuild would change the array under the loop. It asks for removal
    // through its result instead.
    std::uint32_t capacity = JsDoubleHash_capacity(table);
    std::uint32_t count = 0;
    bool removed = false;
    for (std::uint32_t i = 0; i < capacity; ++i) {
        DoubleHashEntryHeader* entry = entryAt(table, table->entryStore, i);
        if (!JsDoubleHash_isLive(entry))
            continue;
        unsigned result = enumerator(table, entry, count++, argument);
        // The results are bits, so an enumerator can remove the entry and stop in one answer.
        if ((result & JsDoubleHash_removeEntry) != 0) {
            JsDoubleHash_rawRemove(table, entry);
            removed = true;
        }
        if ((result & JsDoubleHash_stop) != 0)
            break;
    }
    // Resizing waits until the walk is over, so that entries stay in place during it.
    if (removed && (table->removedCount >= capacity / 4 ||
                    (capacity > JsDoubleHash_minCapacity && table->entryCount <= minLoad(table, capacity)))) {
        // Room for one and a half times the remaining entries keeps the new load under the 3/4
        // limit. With 10 left of 64, wanted is 15, raised to 16, so delta is 4 - 6 = -2.
        std::uint32_t wanted = table->entryCount + table->entryCount / 2;
        if (wanted < JsDoubleHash_minCapacity)
            wanted = JsDoubleHash_minCapacity;
        int delta = static_cast<int>(Js_ceilingLog2(wanted)) - (32 - table->hashShift);
        (void)changeTable(table, delta);
    }
    // This counts the entries visited, including those removed, not the ones left.
    return count;
}

// ---------------------------------------------------------------------------
// Default operations

void* JsDoubleHash_defaultAllocTable(DoubleHashTable* table, std::size_t bytes)
{
    return Js_tablesAlloc(table->tables, bytes);
}

void JsDoubleHash_defaultFreeTable(DoubleHashTable* table, void* block)
{
    Js_tablesFree(table->tables, block);
}

const void* JsDoubleHash_defaultGetKey(DoubleHashTable*, DoubleHashEntryHeader* entry)
{
    return reinterpret_cast<DoubleHashStubEntry*>(entry)->key;
}

JsDoubleHashNumber JsDoubleHash_defaultHashKey(DoubleHashTable*, const void* key)
{
    // The shift drops the low two bits, which are equal for keys aligned to 4 bytes.
    // JsDoubleHash_keyHash repeats this computation in place, so both must change together.
    return static_cast<JsDoubleHashNumber>(reinterpret_cast<std::uintptr_t>(key) >> 2);
}

bool JsDoubleHash_defaultMatchEntry(DoubleHashTable*, const DoubleHashEntryHeader* entry, const void* key)
{
    // Keys are equal only as pointers; what they point to is not compared. JsDoubleHash_matches
    // carries an inline copy of this test.
    return reinterpret_cast<const DoubleHashStubEntry*>(entry)->key == key;
}

void JsDoubleHash_defaultMoveEntry(DoubleHashTable* table, const DoubleHashEntryHeader* from, DoubleHashEntryHeader* to)
{
    std::memcpy(to, from, table->entrySize);
}

void JsDoubleHash_defaultClearEntry(DoubleHashTable* table, DoubleHashEntryHeader* entry)
{
    std::memset(entry, 0, table->entrySize);
}

// Does nothing, but has to exist because JsDoubleHash_finish calls finalize without a null check.
void JsDoubleHash_defaultFinalize(DoubleHashTable*)
{
}

namespace {

struct DoubleHashModuleBlock {
    DoubleHashOps defaultOps;
};

}  // namespace

const DoubleHashOps* JsDoubleHash_getDefaultOps(ModuleTables* tables)
{
    if (tables == nullptr || tables->slots[ModuleSlot_doubleHash] == nullptr)
        return nullptr;
    // The pointer leads into the module block, so it is valid only until
    // JsDoubleHash_freeModuleBlock.
    return &static_cast<DoubleHashModuleBlock*>(tables->slots[ModuleSlot_doubleHash])->defaultOps;
}

bool JsDoubleHash_buildModuleBlock(ModuleTables* tables, void* (*alloc)(std::size_t))
{
    auto* block = static_cast<DoubleHashModuleBlock*>(alloc(sizeof(DoubleHashModuleBlock)));
    if (block == nullptr)
        return false;
    // The final nullptr is initEntry, the one operation that JsDoubleHash_change tests before
    // calling.
    block->defaultOps = {
        JsDoubleHash_defaultAllocTable, JsDoubleHash_defaultFreeTable,  JsDoubleHash_defaultGetKey,
        JsDoubleHash_defaultHashKey,    JsDoubleHash_defaultMatchEntry, JsDoubleHash_defaultMoveEntry,
        JsDoubleHash_defaultClearEntry, JsDoubleHash_defaultFinalize,   nullptr,
    };
    tables->slots[ModuleSlot_doubleHash] = block;
    return true;
}

// Tables using the default operations must be finished first, because they reach their freeTable
// through this block. Clearing the slot makes JsDoubleHash_getDefaultOps return null from then on.
void JsDoubleHash_freeModuleBlock(ModuleTables* tables, void (*free)(void*))
{
    free(tables->slots[ModuleSlot_doubleHash]);
    tables->slots[ModuleSlot_doubleHash] = nullptr;
}
