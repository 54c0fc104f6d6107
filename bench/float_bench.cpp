// Free-space manager: floats placed one after another in a column, each at
// the first free rectangle (from the left or right) that holds it, as float
// layout places them. Time per placement as the count grows.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/layout/float_manager.h"
#include "platform/heap.h"

namespace {

constexpr std::int32_t inch = 0x10000;

struct Rng {
    std::uint64_t s;
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 16);
    }
};

// Places count floats into a column of the given width; widths and heights
// vary, sides alternate. Returns the number of rectangles left.
std::uint32_t placeColumn(int count, std::int32_t columnWidth, bool mixed, std::int32_t fixedWidth = 3 * inch / 2,
                          bool retirePassed = false)
{
    Rect area{0, -count * inch, columnWidth, 0};
    FloatManager* m = nullptr;
    if (FloatManager_create(&area, &m) != 0)
        return 0;
    FloatManager_setMargins(m, inch / 8, inch / 8, 0, 0);
    Rng rng{0x9E3779B97F4A7C15ull};
    for (int i = 0; i < count; ++i) {
        std::int32_t w = mixed ? inch / 2 + static_cast<std::int32_t>(rng.next() % (3 * inch / 2)) : fixedWidth;
        std::int32_t h = mixed ? inch / 10 + static_cast<std::int32_t>(rng.next() % (inch / 2)) : inch / 5;
        std::uint32_t direction = (i & 1) != 0 ? FloatDirection_right : FloatDirection_left;
        const Rect* r = nullptr;
        for (FloatManager_first(m, &r, direction); r != nullptr; FloatManager_next(m, &r)) {
            if (r->x1 - r->x0 >= w && r->y1 - r->y0 >= h)
                break;
        }
        if (r == nullptr)
            break;
        Rect placed = direction == FloatDirection_left ? Rect{r->x0, r->y1 - h, r->x0 + w, r->y1}
                                                       : Rect{r->x1 - w, r->y1 - h, r->x1, r->y1};
        if (FloatManager_occupy(m, &placed) != 0)
            break;
        // A later float may not start above this one's top: the space above
        // it is passed, and occupying it (as clearing does) lets the free
        // rectangles there go.
        Rect passed{INT32_MIN, placed.y1, INT32_MAX, INT32_MAX};
        if (retirePassed && FloatManager_occupy(m, &passed) != 0)
            break;
    }
    std::uint32_t left = m->count;
    FloatManager_free(m);
    return left;
}

void BM_FloatColumn(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    std::uint32_t rects = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rects = placeColumn(count, 2 * inch, false));
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["rects_left"] = rects;
}

// Floats as wide as the column's usable width: each leaves no free space
// beside it, so the free rectangles do not pile up.
void BM_FloatFullWidthColumn(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    std::uint32_t rects = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rects = placeColumn(count, 2 * inch, false, 7 * inch / 4));
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["rects_left"] = rects;
}

// The same column with the space above each float's top retired.
void BM_FloatColumnRetiringPassed(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    std::uint32_t rects = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rects = placeColumn(count, 2 * inch, false, 3 * inch / 2, true));
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["rects_left"] = rects;
}

void BM_FloatMixedColumn(benchmark::State& state)
{
    int count = static_cast<int>(state.range(0));
    std::uint32_t rects = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(rects = placeColumn(count, 6 * inch, true));
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["rects_left"] = rects;
}

const bool g_poolsOn = (Heap_initPools(), true);

}  // namespace

BENCHMARK(BM_FloatColumn)->RangeMultiplier(2)->Range(125, 4000);
BENCHMARK(BM_FloatFullWidthColumn)->RangeMultiplier(2)->Range(125, 4000);
BENCHMARK(BM_FloatColumnRetiringPassed)->RangeMultiplier(2)->Range(125, 4000);
BENCHMARK(BM_FloatMixedColumn)->RangeMultiplier(2)->Range(125, 4000);
