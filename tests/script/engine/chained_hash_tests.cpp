// Chained hash table: bucket counts, growth and shrinking thresholds,
// move-to-front, enumeration with removal, and random runs against
// std::unordered_map, also with failing allocations.
#include "engine_fixture.h"
#include "script/engine/chained_hash.h"

#include <gtest/gtest.h>


#include <random>
#include <unordered_map>
#include <vector>

using namespace enginetest;

namespace {

// Drops the low three bits, which are zero in every keyOf() address, so neighbouring keys get
// neighbouring hash numbers: keyOf(1) is 0x1008 and hashes to 0x201. The shift by 35 needs a
// 64-bit address.
JsHashNumber pointerHash(const void* key)
{
    auto v = reinterpret_cast<std::uintptr_t>(key);
    return static_cast<JsHashNumber>(v >> 3) ^ static_cast<JsHashNumber>(v >> 35);
}

// Makes a distinct, non-null address for each small n. These tests compare keys by identity and
// never read through them, so nothing has to live there.
const void* keyOf(std::uintptr_t n)
{
    return reinterpret_cast<const void*>(n * 8 + 0x1000);
}

// Holds one table per test in table_. TearDown destroys whatever table_ points at, so a test that
// destroys its table early has to reset the pointer as well.
class ChainedHash : public EngineFixture {
protected:
    void TearDown() override
    {
        JsHash_destroyTable(table_);
        // Has to come after the table is destroyed: a block still counted here is one the table
        // did not give back.
        EXPECT_EQ(liveSmallBlocks(pool()), 0u);
        EngineFixture::TearDown();
    }
    void make(std::uint32_t n)
    {
        table_ = JsHash_newTable(n, pointerHash, JsHash_compareIdentity, JsHash_compareIdentity, nullptr, tables_);
        // A fatal assertion leaves only make(), not the test that called it.
        ASSERT_NE(table_, nullptr);
    }
    // The table stores 32 minus the base-2 logarithm of its bucket count, so a shift of 28 means 1
    // << 4 = 16 buckets.
    std::size_t buckets() const { return std::size_t{1} << (32 - table_->shift); }
    // The lookup returns the address of a link, and that link is null when the key is absent. A
    // hit is also relinked to the front of its chain, so even find() changes the table.
    ChainedHashEntry* find(const void* key) { return *JsHash_lookupRaw(table_, pointerHash(key), key); }
    // Passes the link from the lookup straight on as the place to insert. It does not check for an
    // existing entry, so callers add only keys that are absent.
    ChainedHashEntry* add(const void* key, void* value)
    {
        ChainedHashEntry** at = JsHash_lookupRaw(table_, pointerHash(key), key);
        return JsHash_addRaw(table_, at, pointerHash(key), key, value);
    }
    bool remove(const void* key)
    {
        ChainedHashEntry** at = JsHash_lookupRaw(table_, pointerHash(key), key);
        // A null link means there is no such key, and there is then no entry to hand to
        // JsHash_removeRaw.
        if (*at == nullptr)
            return false;
        JsHash_removeRaw(table_, at, *at);
        return true;
    }
    ChainedHashTable* table_ = nullptr;
};

}  // namespace

TEST_F(ChainedHash, InitialBucketCounts)
{
    // Requests are rounded up to a power of two with a floor of 16: 16 stays 16, while 17 needs
    // 32.
    const std::pair<std::uint32_t, std::size_t> cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {1024, 1024}};
    for (auto [n, expected] : cases) {
        make(n);
        EXPECT_EQ(buckets(), expected) << n;
        JsHash_destroyTable(table_);
        // make() overwrites table_ on the next round, so the old table is released first and the
        // pointer cleared.
        table_ = nullptr;
    }
    // Gives TearDown a live table to destroy.
    make(0);
}

TEST_F(ChainedHash, GrowsAtTheFifteenthEntryAndShrinksBelowAQuarter)
{
    make(0);
    for (std::uintptr_t i = 0; i < 14; ++i)
        ASSERT_NE(add(keyOf(i), nullptr), nullptr);
    // Fourteen entries still fit in 16 buckets; the next add doubles the array.
    EXPECT_EQ(buckets(), 16u);
    ASSERT_NE(add(keyOf(14), nullptr), nullptr);
    EXPECT_EQ(buckets(), 32u);
    // Growth redistributes the entries, so each key has to be reachable in the new array.
    for (std::uintptr_t i = 0; i < 15; ++i)
        EXPECT_NE(find(keyOf(i)), nullptr) << i;
    // Removes keys 14 down to 8, which leaves 8 entries. That is exactly 32 / 4 and not below it,
    // so the array keeps its size.
    for (std::uintptr_t i = 14; i >= 8; --i)
        ASSERT_TRUE(remove(keyOf(i)));
    EXPECT_EQ(table_->entryCount, 8u);
    EXPECT_EQ(buckets(), 32u);
    ASSERT_TRUE(remove(keyOf(7)));  // leaves 7 < 32 / 4
    EXPECT_EQ(buckets(), 16u);
    // Keys leave from the top, so the highest one left is always entryCount - 1: with 7 entries,
    // keyOf(6).
    while (table_->entryCount > 0)
        ASSERT_TRUE(remove(keyOf(table_->entryCount - 1)));
    EXPECT_EQ(buckets(), 16u);  // never below 16
}

TEST_F(ChainedHash, LookupMovesTheHitToTheFront)
{
    make(0);
    // The same hash for two keys puts them in one chain.
    ChainedHashEntry** at = JsHash_lookupRaw(table_, 77, keyOf(1));
    // The hash 77 is passed by hand and differs from pointerHash(keyOf(1)), so find() and add()
    // cannot be used for these two keys.
    ASSERT_NE(JsHash_addRaw(table_, at, 77, keyOf(1), nullptr), nullptr);
    at = JsHash_lookupRaw(table_, 77, keyOf(2));
    ChainedHashEntry* second = JsHash_addRaw(table_, at, 77, keyOf(2), nullptr);
    ASSERT_NE(second, nullptr);
    // Looking up the first key puts it at the head whatever the order was, which fixes the chain
    // as 1, 2 for the checks below.
    ChainedHashEntry** head = JsHash_lookupRaw(table_, 77, keyOf(1));
    ASSERT_EQ((*head)->key, keyOf(1));
    EXPECT_EQ((*head)->next, second);
    // This hit moves key 2 ahead of key 1 and returns the bucket head's own address, the same link
    // that key 1 was returned through.
    ChainedHashEntry** again = JsHash_lookupRaw(table_, 77, keyOf(2));
    EXPECT_EQ(again, head);  // the bucket head's address
    EXPECT_EQ(*head, second);
    EXPECT_EQ(second->next->key, keyOf(1));
}

TEST_F(ChainedHash, EnumeratorRemovesEverythingAndTheArrayShrinksTo16)
{
    make(0);
    for (std::uintptr_t i = 0; i < 200; ++i)
        ASSERT_NE(add(keyOf(i), nullptr), nullptr);
    EXPECT_EQ(buckets(), 256u);
    // The callback's result is a set of flags. The enumerator returns how many times it called
    // back, here once per entry even though each entry is removed during the walk.
    int calls = JsHash_enumerateEntries(
        table_, [](ChainedHashEntry*, int, void*) { return static_cast<int>(JsHash_remove); }, nullptr);
    EXPECT_EQ(calls, 200);
    EXPECT_EQ(table_->entryCount, 0u);
    EXPECT_EQ(buckets(), 16u);
}

TEST_F(ChainedHash, EnumeratorStopAndRemoveOnTheFirstCall)
{
    make(0);
    for (std::uintptr_t i = 0; i < 10; ++i)
        ASSERT_NE(add(keyOf(i), nullptr), nullptr);
    // Both flags count: the first entry is removed although the walk ends there, leaving 9 of 10.
    int calls = JsHash_enumerateEntries(
        table_, [](ChainedHashEntry*, int, void*) { return static_cast<int>(JsHash_stop | JsHash_remove); }, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(table_->entryCount, 9u);
}

TEST(ChainedHashString, Hashes)
{
    EXPECT_EQ(JsHash_hashString(""), 0u);
    EXPECT_EQ(JsHash_hashString("a"), 0x61u);
    // Each step shifts the hash left by four bits and mixes in the next character: 0x61 becomes
    // 0x610, and with 0x62 that gives 0x672.
    EXPECT_EQ(JsHash_hashString("ab"), 0x672u);
    EXPECT_EQ(JsHash_compareIdentity(keyOf(1), keyOf(1)), 1);
    EXPECT_EQ(JsHash_compareIdentity(keyOf(1), keyOf(2)), 0);
}

TEST_F(ChainedHash, RandomOperationsMatchUnorderedMap)
{
    make(0);
    std::unordered_map<const void*, void*> reference;
    // A fixed seed repeats the same sequence, so the step number in a failure message leads back
    // to the same state.
    std::mt19937 random(7);
    for (int step = 0; step < 50000; ++step) {
        // Only 600 keys for 50000 steps, so lookups, adds and removals meet both present and
        // absent keys.
        const void* key = keyOf(random() % 600);
        switch (random() % 3) {
        case 0: {
            ChainedHashEntry* entry = find(key);
            auto it = reference.find(key);
            ASSERT_EQ(entry != nullptr, it != reference.end()) << step;
            // Presence is judged by the entry and not by its value, because step 0 may store a
            // null value.
            if (entry != nullptr) {
                ASSERT_EQ(entry->value, it->second);
            }
            break;
        }
        case 1: {
            auto* value = reinterpret_cast<void*>(static_cast<std::uintptr_t>(step));
            // An existing key gets its value replaced in place; only an absent key goes through
            // add().
            if (ChainedHashEntry* entry = find(key)) {
                entry->value = value;
            } else {
                ASSERT_NE(add(key, value), nullptr);
            }
            reference[key] = value;
            break;
        }
        default:
            ASSERT_EQ(remove(key), reference.erase(key) == 1) << step;
            break;
        }
        ASSERT_EQ(table_->entryCount, reference.size());
    }
    std::size_t seen = 0;
    // The comma expression counts the entry and then returns 0, which neither stops the walk nor
    // removes anything.
    JsHash_enumerateEntries(
        table_, [](ChainedHashEntry*, int, void* count) { return ++*static_cast<std::size_t*>(count), 0; }, &seen);
    EXPECT_EQ(seen, reference.size());
}

TEST_F(ChainedHash, EveryAllocationFailureKeepsTheTableConsistent)
{
    useOneBlockChunks();
    // Each round refuses the n-th allocation. The loop ends with the first round that makes fewer
    // than n allocations, so every allocation point has been tried by then.
    for (long n = 1;; ++n) {
        bool reached;
        std::unordered_map<const void*, void*> reference;
        {
            // The inner scope ends the refusals before the checks below, which add an entry and
            // need memory again.
            FailNth fail(n);
            table_ = JsHash_newTable(0, pointerHash, JsHash_compareIdentity, JsHash_compareIdentity, nullptr, tables_);
            if (table_ != nullptr) {
                for (std::uintptr_t i = 0; i < 60; ++i) {
                    auto* value = reinterpret_cast<void*>(i + 1);
                    // Only adds that succeeded enter the reference, so a refused add must leave no
                    // trace in the table.
                    if (add(keyOf(i), value) != nullptr)
                        reference[keyOf(i)] = value;
                }
                for (std::uintptr_t i = 0; i < 60; i += 2) {
                    // A key whose add was refused is absent here, and remove() then returns false.
                    if (remove(keyOf(i)))
                        reference.erase(keyOf(i));
                }
            }
            reached = fail.reached();
        }
        if (table_ != nullptr) {
            ASSERT_EQ(table_->entryCount, reference.size()) << n;
            for (auto& [key, value] : reference) {
                ChainedHashEntry* entry = find(key);
                ASSERT_NE(entry, nullptr) << n;
                ASSERT_EQ(entry->value, value);
            }
            // Usable afterwards.
            ASSERT_NE(add(keyOf(1000), nullptr), nullptr);
            // The table has to go before the block count is taken, and the cleared pointer keeps
            // TearDown from destroying it twice.
            JsHash_destroyTable(table_);
            table_ = nullptr;
        }
        ASSERT_EQ(liveSmallBlocks(pool()), 0u) << n;
        if (!reached) {
            EXPECT_GT(n, 2);  // the loop did refuse allocations
            break;
        }
    }
}
