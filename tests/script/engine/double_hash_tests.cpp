// Double-hash table: capacities, key-hash folding, the 3/4 rebuild and 1/4
// shrink, removed sentinels and collision flags, enumeration, and random runs
// against std::unordered_map, also with failing allocations.
#include "engine_fixture.h"
#include "script/engine/double_hash.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

using namespace enginetest;

namespace {

// keyHash has to come first, because entries are cast to and from DoubleHashEntryHeader. The
// default operations find the key in the field after it, so key must keep its place; value is the
// tests' own.
struct Entry {
    JsDoubleHashNumber keyHash;
    const void* key;
    std::uintptr_t value;
};

// The default operations with the key itself as its hash number, so that
// tests can choose where keys land.
JsDoubleHashNumber identityHash(DoubleHashTable*, const void* key)
{
    // The table still multiplies this number by the golden ratio constant 0x9E3779B9 before using
    // it, so small keys do not simply land at their own index.
    return static_cast<JsDoubleHashNumber>(reinterpret_cast<std::uintptr_t>(key));
}

// Filled by position, so the order has to follow the members of DoubleHashOps.
const DoubleHashOps kIdentityOps = {
    JsDoubleHash_defaultAllocTable, JsDoubleHash_defaultFreeTable,  JsDoubleHash_defaultGetKey,
    identityHash,                   JsDoubleHash_defaultMatchEntry, JsDoubleHash_defaultMoveEntry,
    JsDoubleHash_defaultClearEntry, JsDoubleHash_defaultFinalize,   nullptr,
};

// Turns a number into a key that is only compared, never read through. key(0) is the null pointer,
// which the folding test uses as an ordinary key.
const void* key(std::uintptr_t n)
{
    return reinterpret_cast<const void*>(n);
}

// The table is a member rather than an allocation, so initialised_ records whether there is
// anything for TearDown to finish. Tests that finish table_ themselves have to clear the flag.
class DoubleHash : public EngineFixture {
protected:
    void TearDown() override
    {
        if (initialised_)
            JsDoubleHash_finish(&table_);
        EXPECT_EQ(liveSmallBlocks(pool()), 0u);
        EngineFixture::TearDown();
    }
    void make(const DoubleHashOps* ops, std::uint32_t capacity = 16)
    {
        ASSERT_TRUE(JsDoubleHash_init(tables_, &table_, ops, nullptr, sizeof(Entry), capacity));
        // Set only after the assertion, so a table whose init failed is not finished.
        initialised_ = true;
    }
    // A new entry comes back without its key. The caller has to store it before the next
    // operation, since later probes compare against it. The pointer is good only until an add or
    // remove rebuilds the array.
    Entry* add(const void* k) { return reinterpret_cast<Entry*>(JsDoubleHash_operate(&table_, k, JsDoubleHash_add)); }
    // A lookup returns a free entry rather than null for an absent key, so liveness has to be
    // tested before the result means anything. This turns a miss into null.
    Entry* find(const void* k)
    {
        auto* entry = reinterpret_cast<Entry*>(JsDoubleHash_operate(&table_, k, JsDoubleHash_lookup));
        return JsDoubleHash_isLive(reinterpret_cast<DoubleHashEntryHeader*>(entry)) ? entry : nullptr;
    }
    void remove(const void* k) { (void)JsDoubleHash_operate(&table_, k, JsDoubleHash_remove); }
    std::uint32_t capacity() const { return JsDoubleHash_capacity(&table_); }

    DoubleHashTable table_{};
    bool initialised_ = false;
};

}  // namespace

TEST_F(DoubleHash, InitialCapacities)
{
    // Rounded up to a power of two, at least 16 and at most 2^23.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {1u << 23, 1u << 23}};
    for (auto [asked, expected] : cases) {
        // These tables are only initialised and finished. Their entries have no room for a key, so
        // nothing may be added to them.
        DoubleHashTable table;
        // Hash-word entries keep the largest array small.
        ASSERT_TRUE(JsDoubleHash_init(tables_, &table, &kIdentityOps, nullptr, sizeof(JsDoubleHashNumber), asked))
            << asked;
        EXPECT_EQ(JsDoubleHash_capacity(&table), expected);
        JsDoubleHash_finish(&table);
    }
    DoubleHashTable table;
    // One more than 2^23 would round up to 2^24 and is refused. The refused table is not finished.
    EXPECT_FALSE(JsDoubleHash_init(tables_, &table, &kIdentityOps, nullptr, sizeof(JsDoubleHashNumber), (1u << 23) + 1));
}

TEST_F(DoubleHash, KeyHashesBelowTwoFold)
{
    make(&kIdentityOps);
    // The multiplicative inverse of the golden ratio: its product is 1.
    std::uint32_t inverse = 0x9E3779B9u;
    // Newton's method modulo 2^32: each step doubles the number of correct low bits. An odd number
    // is its own inverse in the low 3 bits, so the steps give 6, 12, 24 and then all 32.
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - 0x9E3779B9u * inverse;
    ASSERT_EQ(inverse * 0x9E3779B9u, 1u);
    // These keys multiply to 0 and 1. A stored hash of 0 marks a free entry, so such small
    // products are moved out of the way.
    for (std::uintptr_t k : {std::uintptr_t{0}, std::uintptr_t{inverse}}) {
        Entry* entry = add(key(k));
        ASSERT_NE(entry, nullptr);
        // Folding subtracts 2 with wrap-around: 0 becomes 0xFFFFFFFE and 1 becomes 0xFFFFFFFF. The
        // mask drops the lowest bit, which carries the collision flag, so both keys end up with
        // the same hash.
        EXPECT_EQ(entry->keyHash & ~1u, 0xFFFFFFFEu) << k;
        // Has to happen before the second add: with equal hashes, only the stored key tells the
        // two entries apart.
        entry->key = key(k);
    }
    EXPECT_NE(find(key(0)), nullptr);
    EXPECT_NE(find(key(inverse)), nullptr);
}

TEST_F(DoubleHash, ThresholdsAndExistingKeys)
{
    make(JsDoubleHash_getDefaultOps(tables_));
    // The elements' addresses are the keys, so the vector must not be resized while the table is
    // in use.
    std::vector<int> objects(64);
    for (int i = 0; i < 11; ++i)
        add(&objects[i])->key = &objects[i];
    // Adding a key that is present returns its entry with the key intact and leaves the count
    // alone.
    Entry* again = add(&objects[3]);
    EXPECT_EQ(again->key, &objects[3]);
    EXPECT_EQ(table_.entryCount, 11u);
    // The load is checked before an entry goes in: 11 are present, below the limit of 12, so the
    // twelfth still fits in 16.
    add(&objects[11])->key = &objects[11];
    EXPECT_EQ(capacity(), 16u);
    std::uint32_t generation = table_.generation;
    add(&objects[12])->key = &objects[12];  // 12 = 0xC0 * 16 / 256: doubles first
    EXPECT_EQ(capacity(), 32u);
    // The generation changes with the rebuild, which tells holders of entry pointers that theirs
    // are stale.
    EXPECT_EQ(table_.generation, generation + 1);
    for (int i = 0; i < 13; ++i)
        ASSERT_NE(find(&objects[i]), nullptr) << i;
    // Four removals leave 9 entries, one more than the shrink limit of 8 for a capacity of 32.
    for (int i = 12; i > 8; --i)
        remove(&objects[i]);
    EXPECT_EQ(table_.entryCount, 9u);
    EXPECT_EQ(capacity(), 32u);
    remove(&objects[8]);  // leaves 8 <= 0x40 * 32 / 256
    EXPECT_EQ(capacity(), 16u);
    remove(&objects[8]);  // absent: nothing happens
    EXPECT_EQ(table_.entryCount, 8u);
    // A removed key's lookup gives a free entry, never the sentinel.
    auto* entry = JsDoubleHash_operate(&table_, &objects[8], JsDoubleHash_lookup);
    EXPECT_EQ(entry->keyHash, 0u);
}

TEST_F(DoubleHash, RemovedCollidingEntryKeepsLaterKeysReachable)
{
    make(&kIdentityOps);
    // Two keys whose probe sequences start at the same index.
    auto index = [](std::uint32_t k) { return ((k * 0x9E3779B9u) & ~1u) >> 28; };
    std::uint32_t a = 2, b = 3;
    // Stops at b = 23, whose product 0x36FBEF9F also starts with 3.
    while (index(b) != index(a))
        ++b;
    add(key(a))->key = key(a);
    add(key(b))->key = key(b);  // steps over a, which gets the collision flag
    Entry* first = find(key(a));
    ASSERT_NE(first, nullptr);
    // The flag says that another key's probe went past this entry. It decides whether a removal
    // may simply free the entry.
    EXPECT_EQ(first->keyHash & 1u, 1u);
    remove(key(a));
    EXPECT_EQ(table_.removedCount, 1u);  // a sentinel, not a free entry
    EXPECT_EQ(find(key(a)), nullptr);
    // The probe for b starts at a's old place and has to go on past the sentinel; a free entry
    // there would end the search too early.
    ASSERT_NE(find(key(b)), nullptr);
    // The next add of a takes the sentinel back.
    Entry* back = add(key(a));
    back->key = key(a);
    EXPECT_EQ(table_.removedCount, 0u);
    // With two keys in 16 entries nothing is rebuilt, so the earlier pointer can still be
    // compared.
    EXPECT_EQ(back, first);
}

TEST_F(DoubleHash, EnumeratorRemovingEverythingShrinksTo16)
{
    make(JsDoubleHash_getDefaultOps(tables_), 64);
    std::vector<int> objects(40);
    for (int i = 0; i < 40; ++i)
        add(&objects[i])->key = &objects[i];
    // 40 entries stay below the limit of 0xC0 * 64 / 256 = 48, so the requested capacity holds.
    EXPECT_EQ(capacity(), 64u);
    // A result of 2 removes the entry and lets the walk go on; 0, used below, only goes on.
    std::uint32_t calls = JsDoubleHash_enumerate(
        &table_, [](DoubleHashTable*, DoubleHashEntryHeader*, std::uint32_t, void*) { return 2u; }, nullptr);
    EXPECT_EQ(calls, 40u);
    EXPECT_EQ(table_.entryCount, 0u);
    EXPECT_EQ(capacity(), 16u);
    calls = JsDoubleHash_enumerate(
        &table_, [](DoubleHashTable*, DoubleHashEntryHeader*, std::uint32_t, void*) { return 0u; }, nullptr);
    EXPECT_EQ(calls, 0u);
}

TEST_F(DoubleHash, RandomOperationsMatchUnorderedMap)
{
    make(JsDoubleHash_getDefaultOps(tables_));
    std::vector<long> objects(700);
    std::unordered_map<const void*, std::uintptr_t> reference;
    std::mt19937 random(11);
    for (int step = 0; step < 60000; ++step) {
        const void* k = &objects[random() % objects.size()];
        switch (random() % 3) {
        case 0: {
            Entry* entry = find(k);
            auto it = reference.find(k);
            ASSERT_EQ(entry != nullptr, it != reference.end()) << step;
            if (entry != nullptr) {
                ASSERT_EQ(entry->value, it->second);
            }
            break;
        }
        case 1: {
            // Returns the entry for new and existing keys alike, so writing both fields serves as
            // insert and as overwrite.
            Entry* entry = add(k);
            ASSERT_NE(entry, nullptr);
            entry->key = k;
            entry->value = static_cast<std::uintptr_t>(step);
            reference[k] = entry->value;
            break;
        }
        default:
            remove(k);
            reference.erase(k);
            break;
        }
        ASSERT_EQ(table_.entryCount, reference.size());
        // At least one entry has to be truly free, because a probe for an absent key ends only
        // there. Sentinels therefore count as occupied.
        ASSERT_LT(table_.entryCount + table_.removedCount, capacity());
    }
}

// Pointer keys of objects laid out one after another (cells of one arena) are
// found within a few entries of where their hash puts them, after adds,
// removals and the rebuilds they cause: a lookup reads one or two cache
// lines. (Strides taken from the hash's low bits sent such keys through
// hundreds of entries.)
TEST_F(DoubleHash, ArrayPointerKeysStayNearTheirHomeEntries)
{
    for (std::size_t spacing : {16, 24, 48, 128}) {
        make(JsDoubleHash_getDefaultOps(tables_));
        std::vector<unsigned char> cells(20000 * spacing);
        auto cell = [&](std::size_t i) { return static_cast<const void*>(&cells[i * spacing]); };
        for (std::size_t i = 0; i < 20000; ++i) {
            // 20000 adds take the capacity to 32768, whose limit is 24576. The removals below
            // leave 13333 entries, above the shrink limit of 8192, so the size stays.
            Entry* entry = add(cell(i));
            ASSERT_NE(entry, nullptr);
            entry->key = cell(i);
        }
        for (std::size_t i = 0; i < 20000; i += 3)
            remove(cell(i));
        std::uint32_t mask = capacity() - 1;
        std::uint32_t farthest = 0;
        for (std::size_t i = 0; i < 20000; ++i) {
            Entry* entry = find(cell(i));
            ASSERT_EQ(entry != nullptr, i % 3 != 0) << i;
            if (entry == nullptr)
                continue;
            // Byte distance from the start of the array, divided by the entry size.
            auto index = static_cast<std::uint32_t>((reinterpret_cast<unsigned char*>(entry) - table_.entryStore) /
                                                    sizeof(Entry));
            // The home index is the top bits of the stored hash, without the collision flag.
            std::uint32_t home = (entry->keyHash & ~1u) >> table_.hashShift;
            // Probing moves towards lower indices and wraps at 0, and the mask undoes the wrap:
            // home 1 and index 32766 are (1 - 32766) & 32767 = 3 apart.
            farthest = std::max(farthest, (home - index) & mask);
        }
        EXPECT_LE(farthest, 8u) << "cells " << spacing << " bytes apart";
        JsDoubleHash_finish(&table_);
        // table_ is initialised anew for the next spacing, and after the last round TearDown must
        // not finish it again.
        initialised_ = false;
    }
}

TEST_F(DoubleHash, EveryAllocationFailureKeepsTheTableConsistent)
{
    useOneBlockChunks();
    std::vector<long> objects(100);
    for (long n = 1;; ++n) {
        bool reached;
        std::unordered_map<const void*, std::uintptr_t> reference;
        DoubleHashTable* table;
        {
            FailNth fail(n);
            // Null when the refused allocation is one that creating the table needs; the round
            // then checks only that nothing was leaked.
            table = JsDoubleHash_newTable(tables_, JsDoubleHash_getDefaultOps(tables_), nullptr, sizeof(Entry), 16);
            if (table != nullptr) {
                for (std::size_t i = 0; i < objects.size(); ++i) {
                    auto* entry = reinterpret_cast<Entry*>(JsDoubleHash_operate(table, &objects[i], JsDoubleHash_add));
                    // An add can fail when the array has to grow. The entries already stored must
                    // survive that, which the reference checks below.
                    if (entry != nullptr) {
                        entry->key = &objects[i];
                        entry->value = i;
                        reference[&objects[i]] = i;
                    }
                }
                // Also covers keys that were never stored; removing those changes neither side.
                for (std::size_t i = 0; i < objects.size(); i += 3) {
                    (void)JsDoubleHash_operate(table, &objects[i], JsDoubleHash_remove);
                    reference.erase(&objects[i]);
                }
            }
            // Read while the refusing object still exists. Its scope ends before the checks, so
            // they run with normal allocation.
            reached = fail.reached();
        }
        if (table != nullptr) {
            ASSERT_EQ(table->entryCount, reference.size()) << n;
            for (auto& [k, value] : reference) {
                auto* entry = reinterpret_cast<Entry*>(JsDoubleHash_operate(table, k, JsDoubleHash_lookup));
                ASSERT_TRUE(JsDoubleHash_isLive(reinterpret_cast<DoubleHashEntryHeader*>(entry))) << n;
                ASSERT_EQ(entry->value, value);
            }
            JsDoubleHash_destroyTable(table);
        }
        ASSERT_EQ(liveSmallBlocks(pool()), 0u) << n;
        if (!reached) {
            EXPECT_GT(n, 2);  // the loop did refuse allocations
            break;
        }
    }
}
