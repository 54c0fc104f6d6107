// Script runtime: one-unit concatenations (10^5 and 10^6, expected linear),
// allocate-and-collect churn against malloc/free, and the longest collection
// with 10^5 live objects.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "platform/heap.h"
#include "script/engine/gc.h"
#include "script/engine/js_string.h"
#include "script/engine/runtime.h"

namespace {

// Drives one runtime and context, created on first use and shared by the benchmarks that need the
// collector. Since they share a heap, what one leaves behind is there for the next. Values that
// must survive a collection are held in local variables registered as roots by address, and each
// such root has to be removed before its function returns.
struct Engine {
    JsRuntime* rt = nullptr;
    JsContext* cx = nullptr;
    Engine()
    {
        Heap_initPools();
        rt = Js_createRuntime(std::size_t{256} << 20);
        cx = rt != nullptr ? Js_newContext(rt, 8192) : nullptr;
        if (cx == nullptr)
            std::abort();
    }
};

Engine& engine()
{
    static Engine e;
    return e;
}

void BM_OneUnitConcatenations(benchmark::State& state)
{
    JsContext* cx = engine().cx;
    auto n = static_cast<std::size_t>(state.range(0));
    JsValue root = JsValue_null;
    JsValue unitRoot = JsValue_null;
    if (!Js_addRoot(cx, &root) || !Js_addRoot(cx, &unitRoot))
        std::abort();
    JsString* unit = Js_newStringFromBytes(cx, "x", 1);
    // The unit string is used in every iteration, so it has its own root and survives the
    // collection between them.
    unitRoot = JsValue_fromString(unit);
    for (auto _ : state) {
        JsString* s = Js_newStringFromBytes(cx, "x", 1);
        root = JsValue_fromString(s);
        for (std::size_t i = 1; i < n; ++i) {
            s = JsString_concat(cx, s, unit);
            // Each result replaces the last one in the root at once, because the next
            // concatenation allocates and may collect. n - 1 steps turn one unit into n.
            root = JsValue_fromString(s);
        }
        benchmark::DoNotOptimize(JsString_length(s));
        state.PauseTiming();
        // Lets go of the long string and collects with the clock stopped, so that one iteration's
        // garbage isn't charged to the next.
        root = JsValue_null;
        Js_gc(cx);
        state.ResumeTiming();
    }
    // The rate is units per second over all iterations, and kInvert turns it into time per unit: 5
    // ms for 100,000 units shows as 50 ns. If the cost is linear, both sizes give about the same
    // figure.
    state.counters["ns_per_unit"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    Js_removeRoot(cx, &root);
    Js_removeRoot(cx, &unitRoot);
}
BENCHMARK(BM_OneUnitConcatenations)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

constexpr std::size_t kChurn = 100000;

void BM_CollectorChurn(benchmark::State& state)
{
    JsContext* cx = engine().cx;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kChurn; ++i)
            benchmark::DoNotOptimize(JsGc_newDouble(cx, static_cast<double>(i), 0));
        // Nothing roots the numbers, so they are garbage by now. Collecting inside the timing
        // charges for reclaiming, as free does in the malloc version.
        Js_gc(cx);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChurn));
}
BENCHMARK(BM_CollectorChurn);

void BM_MallocChurn(benchmark::State& state)
{
    std::vector<void*> blocks(kChurn);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kChurn; ++i) {
            blocks[i] = std::malloc(16);
            // Makes the pointer count as used, or the compiler could remove the malloc and free
            // pair.
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (void* p : blocks)
            std::free(p);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChurn));
}
BENCHMARK(BM_MallocChurn);

void BM_CollectionWith100000LiveObjects(benchmark::State& state)
{
    Engine& e = engine();
    JsContext* cx = e.cx;
    JsValue head = JsValue_null;
    if (!Js_addRoot(cx, &head))
        std::abort();
    static JsObjectMap map = {1, nullptr, 2, 2};
    for (int i = 0; i < 100000; ++i) {
        auto* o = static_cast<JsObject*>(JsGc_newThing(cx, JsGcKind_object, sizeof(JsObject)));
        // head doesn't reach the new object yet, so it is noted as the context's newborn before
        // the second allocation, which may collect.
        cx->newborn[JsGcKind_object] = JsValue_fromObject(o);
        auto* slots = static_cast<JsValue*>(JsGc_newThing(cx, JsGcKind_private, 3 * sizeof(JsValue)));
        if (o == nullptr || slots == nullptr)
            std::abort();
        // The first cell holds the number of values that follow, and o->slots points just past it.
        // Slot 0 links to the previous object and slot 1 holds i, so head alone reaches the whole
        // chain.
        slots[0] = 2;
        slots[1] = head;
        slots[2] = JsValue_fromInt(i);
        o->map = &map;
        o->slots = slots + 1;
        head = JsValue_fromObject(o);
    }
    // Collections may have run while the chain was built; the reset limits the maximum to those in
    // the loop.
    e.rt->gcLongestMicros = 0;
    for (auto _ : state)
        Js_gc(cx);
    state.counters["longest_ms"] = e.rt->gcLongestMicros / 1000.0;
    Js_removeRoot(cx, &head);
    Js_gc(cx);
}
BENCHMARK(BM_CollectionWith100000LiveObjects)->Unit(benchmark::kMillisecond);

}  // namespace
