// Script engine memory against the standard library in the same binary:
// 10^6 pointer keys inserted, looked up and removed in the chained and the
// double-hash table and in std::unordered_map, and small-block churn against
// malloc/free.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "platform/heap.h"
#include "script/engine/chained_hash.h"
#include "script/engine/double_hash.h"
#include "script/engine/module_tables.h"

namespace {

// Runs the same key sets through three tables with a common insert, find and erase, so that one
// template per workload measures them all. The engine's tables and the keys are built once, on
// first use, and shared by the benchmarks; each benchmark asks for them before its loop to keep
// that cost out of the timing. The small-block part does likewise with two allocators behind alloc
// and free. Values are the keys themselves, which gives lookups something to add up.
constexpr std::size_t kKeys = 1000000;

// The engine's tables with their small-block pool, kept until the process
// ends.
struct EngineMemory {
    ModuleTables* tables;
    EngineMemory()
    {
        // The pools are initialised before the tables are built on them. There is no destructor,
        // so the tables outlive every benchmark that uses them.
        Heap_initPools();
        tables = ModuleTables_build();
        if (tables == nullptr || !SmallBlockPool_setUp(tables))
            std::abort();
    }
};

ModuleTables* engineTables()
{
    static EngineMemory memory;
    return memory.tables;
}

// Pointer keys in a random order, and a second random order for lookups.
struct Keys {
    // Gives a million distinct addresses; the long values are never read. The vector must keep its
    // size and place, because both orders point into it.
    std::vector<long> objects = std::vector<long>(kKeys);
    std::vector<const void*> insertOrder;
    std::vector<const void*> lookupOrder;
    Keys()
    {
        for (long& object : objects)
            insertOrder.push_back(&object);
        // The fixed seed gives the same shuffles in each run. The second order is a shuffle of the
        // first, so it holds each key exactly once, which BM_Remove relies on to empty its table.
        std::mt19937_64 random(42);
        std::shuffle(insertOrder.begin(), insertOrder.end(), random);
        lookupOrder = insertOrder;
        std::shuffle(lookupOrder.begin(), lookupOrder.end(), random);
    }
};

const Keys& keys()
{
    static Keys k;
    return k;
}

JsHashNumber pointerHash(const void* key)
{
    auto v = reinterpret_cast<std::uintptr_t>(key);
    // Drops the low three bits, which are zero for addresses aligned to 8, and folds in the bits
    // from 35 up, which a 32-bit result of v >> 3 would lose. Address 0x1000 gives 0x200.
    return static_cast<JsHashNumber>(v >> 3) ^ static_cast<JsHashNumber>(v >> 35);
}

// The table is told the size of this struct and handles its entries as DoubleHashEntryHeader, so
// the hash has to stay first.
struct DoubleEntry {
    JsDoubleHashNumber keyHash;
    const void* key;
    void* value;
};

// Three tables behind one face.
struct Chained {
    ChainedHashTable* table;
    Chained()
    {
        // The table gets the same pointerHash that the raw calls below use; the two must agree, or
        // a key would be sought under another hash than the table knows it by.
        table = JsHash_newTable(0, pointerHash, JsHash_compareIdentity, JsHash_compareIdentity, nullptr,
                                engineTables());
    }
    ~Chained() { JsHash_destroyTable(table); }
    void insert(const void* key, void* value)
    {
        JsHashNumber h = pointerHash(key);
        // Returns the link where the key's entry hangs or would hang. A null link means the key is
        // absent, and addRaw takes that same link, which saves a second search; a key already
        // there only gets its new value.
        ChainedHashEntry** at = JsHash_lookupRaw(table, h, key);
        if (*at == nullptr)
            (void)JsHash_addRaw(table, at, h, key, value);
        else
            (*at)->value = value;
    }
    void* find(const void* key)
    {
        ChainedHashEntry* entry = *JsHash_lookupRaw(table, pointerHash(key), key);
        return entry != nullptr ? entry->value : nullptr;
    }
    void erase(const void* key)
    {
        JsHashNumber h = pointerHash(key);
        ChainedHashEntry** at = JsHash_lookupRaw(table, h, key);
        if (*at != nullptr)
            JsHash_removeRaw(table, at, *at);
    }
};

struct Double {
    DoubleHashTable* table;
    Double()
    {
        table = JsDoubleHash_newTable(engineTables(), JsDoubleHash_getDefaultOps(engineTables()), nullptr,
                                      sizeof(DoubleEntry), 16);
    }
    ~Double() { JsDoubleHash_destroyTable(table); }
    void insert(const void* key, void* value)
    {
        // The add operation finds or makes the entry, and the caller fills in key and value, so a
        // repeated insert overwrites them.
        auto* entry = reinterpret_cast<DoubleEntry*>(JsDoubleHash_operate(table, key, JsDoubleHash_add));
        entry->key = key;
        entry->value = value;
    }
    void* find(const void* key)
    {
        auto* entry = reinterpret_cast<DoubleEntry*>(JsDoubleHash_operate(table, key, JsDoubleHash_lookup));
        // A lookup that misses still yields an entry, one that isn't live, so liveness is tested
        // before the value is read.
        return JsDoubleHash_isLive(reinterpret_cast<DoubleHashEntryHeader*>(entry)) ? entry->value : nullptr;
    }
    void erase(const void* key) { (void)JsDoubleHash_operate(table, key, JsDoubleHash_remove); }
};

struct Std {
    std::unordered_map<const void*, void*> map;
    void insert(const void* key, void* value) { map[key] = value; }
    void* find(const void* key)
    {
        auto it = map.find(key);
        return it != map.end() ? it->second : nullptr;
    }
    void erase(const void* key) { map.erase(key); }
};

template <class T>
void BM_Insert(benchmark::State& state)
{
    engineTables();
    const Keys& k = keys();
    for (auto _ : state) {
        T table;
        for (const void* key : k.insertOrder)
            table.insert(key, const_cast<void*>(key));
        benchmark::DoNotOptimize(table);
        state.PauseTiming();  // tearing down is not inserting
        {
            // Moving the table into a local that dies at once puts the release of the full table
            // inside the pause. For the two boxes, what remains in table is a fresh empty one, and
            // only that is destroyed with the clock running.
            T discard = std::move(table);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class T>
void BM_Lookup(benchmark::State& state)
{
    engineTables();
    const Keys& k = keys();
    T table;
    for (const void* key : k.insertOrder)
        table.insert(key, const_cast<void*>(key));
    for (auto _ : state) {
        // The sum uses every result, so the compiler can't drop the lookups.
        std::uintptr_t sum = 0;
        for (const void* key : k.lookupOrder)
            sum += reinterpret_cast<std::uintptr_t>(table.find(key));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class T>
void BM_Remove(benchmark::State& state)
{
    engineTables();
    const Keys& k = keys();
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a full table again, and filling it is not removal, so the clock
        // stands still until it is done.
        T table;
        for (const void* key : k.insertOrder)
            table.insert(key, const_cast<void*>(key));
        state.ResumeTiming();
        for (const void* key : k.lookupOrder)
            table.erase(key);
        benchmark::DoNotOptimize(table);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// 10^6 operations on a table of about half the keys: 50% lookups, 25%
// inserts, 25% removals of random keys.
template <class T>
void BM_Mix(benchmark::State& state)
{
    engineTables();
    const Keys& k = keys();
    T table;
    // Starting half full matches the balance of the mix: inserts and removals are equally likely,
    // so the size stays near 500,000. The table carries over from one iteration to the next.
    for (std::size_t i = 0; i < kKeys / 2; ++i)
        table.insert(k.insertOrder[i], const_cast<void*>(k.insertOrder[i]));
    std::mt19937 random(3);
    // The random numbers are drawn beforehand so that the generator isn't timed.
    std::vector<std::uint32_t> ops(kKeys);
    for (auto& op : ops)
        op = static_cast<std::uint32_t>(random());
    for (auto _ : state) {
        std::uintptr_t sum = 0;
        for (std::uint32_t op : ops) {
            // The low two bits choose the operation and the others the key, so the two choices are
            // independent. For op = 13, 13 & 3 = 1 removes the key at 13 >> 2 = 3.
            const void* key = k.lookupOrder[(op >> 2) % kKeys];
            switch (op & 3) {
            case 0:
                table.insert(key, const_cast<void*>(key));
                break;
            case 1:
                table.erase(key);
                break;
            default:
                sum += reinterpret_cast<std::uintptr_t>(table.find(key));
                break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Tables move by their pointer only.
struct ChainedBox : Chained {
    ChainedBox() = default;
    // The base constructor first makes an empty table, and the swap leaves that one with the
    // source. Both objects then own one table each, and no table is destroyed twice.
    ChainedBox(ChainedBox&& other) noexcept { std::swap(table, other.table); }
};
struct DoubleBox : Double {
    DoubleBox() = default;
    DoubleBox(DoubleBox&& other) noexcept { std::swap(table, other.table); }
};

// Std needs no box, since its map has a move of its own. The last line ends in a semicolon, so the
// uses have none.
#define TABLE_BENCHMARKS(T)                                         \
    BENCHMARK(BM_Insert<T>)->Unit(benchmark::kMillisecond);         \
    BENCHMARK(BM_Lookup<T>)->Unit(benchmark::kMillisecond);         \
    BENCHMARK(BM_Remove<T>)->Unit(benchmark::kMillisecond);         \
    BENCHMARK(BM_Mix<T>)->Unit(benchmark::kMillisecond);

TABLE_BENCHMARKS(ChainedBox)
TABLE_BENCHMARKS(DoubleBox)
TABLE_BENCHMARKS(Std)

// Small-block churn: 4096 live blocks of 8 to 48 bytes, one freed and one
// allocated per step.
struct Pool {
    static SmallBlockPool* pool()
    {
        return static_cast<SmallBlockPool*>(engineTables()->slots[ModuleSlot_smallBlocks]);
    }
    static void* alloc(std::size_t n) { return SmallBlockPool_alloc(pool(), n); }
    static void free(void* p) { SmallBlockPool_free(pool(), p); }
};
struct System {
    static void* alloc(std::size_t n) { return std::malloc(n); }
    static void free(void* p) { std::free(p); }
};

template <class A>
void BM_SmallBlockChurn(benchmark::State& state)
{
    const std::size_t live = static_cast<std::size_t>(state.range(0));
    std::mt19937 random(9);
    std::vector<char*> blocks(live);
    for (char*& p : blocks) {
        // random() % 41 is 0 to 40, so sizes run from 8 to 48.
        p = static_cast<char*>(A::alloc(8 + random() % 41));
        p[0] = 1;
    }
    for (auto _ : state) {
        std::uint32_t r = static_cast<std::uint32_t>(random());
        // One number serves for both choices. With 4096 blocks, r = 0x00120005 picks block 5 and
        // gives it 8 + 18 = 26 bytes.
        char*& p = blocks[r % live];
        A::free(p);
        p = static_cast<char*>(A::alloc(8 + (r >> 16) % 41));
        // Touches the new block, so that its memory is really used.
        p[0] = 1;
    }
    for (char* p : blocks)
        A::free(p);
    state.SetItemsProcessed(state.iterations());
}
// At 28 bytes on average the live blocks hold about 112 KiB, then 7 MiB.
BENCHMARK(BM_SmallBlockChurn<Pool>)->Arg(4096)->Arg(262144);
BENCHMARK(BM_SmallBlockChurn<System>)->Arg(4096)->Arg(262144);

}  // namespace
