// Number text: 10^6 shortest round-trip conversions of random doubles against
// glibc's snprintf("%.17g") (which prints 17 digits, not the shortest), and
// 10^6 readings of 17-digit decimals against strtod. Goals: shortest at least
// as fast as snprintf, reading within 1.5x of strtod.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "script/engine/dtoa.h"
#include "script/engine/module_tables.h"
#include "script/engine/runtime.h"

namespace {

constexpr int k_count = 1000000;

// The engine's tables with their small-block pool, kept until the process
// ends.
ModuleTables* setUp()
{
    // The order matters: the heap's pools come first, then the tables, then the small-block pool,
    // which is set up on the finished tables. The static makes this happen once, however many
    // cases ask for the tables.
    static ModuleTables* tables = [] {
        Heap_initPools();
        ModuleTables* made = Js_buildModuleTables();
        if (made == nullptr)
            std::abort();
        if (!Js_initSmallBlockPool(made))
            std::abort();
        return made;
    }();
    return tables;
}

const std::vector<double>& randomDoubles()
{
    static const std::vector<double> values = [] {
        std::vector<double> v;
        v.reserve(k_count);
        // The fixed seed gives the same numbers in every run, so results from different runs can
        // be compared.
        std::mt19937_64 random(56);
        while (v.size() < k_count) {
            // Random bits, not a random value in a range: every exponent is equally likely, so
            // very large, very small, subnormal and negative numbers all occur. About one pattern
            // in 2048 has all exponent bits set, an infinity or a NaN, and is drawn again until
            // there are exactly k_count values.
            std::uint64_t bits = random();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (std::isfinite(d))
                v.push_back(d);
        }
        return v;
    }();
    return values;
}

// The same doubles as 17-significant-digit texts, one buffer, NUL-separated.
const std::vector<const char*>& decimalTexts()
{
    // The returned pointers lead into this string, so it is static as well and must not change
    // once they are taken.
    static std::string storage;
    static const std::vector<const char*> texts = [] {
        // Offsets are collected first because storage moves as it grows, which would leave earlier
        // pointers dangling. A first text of 22 characters and its NUL put the second at offset
        // 23.
        std::vector<std::size_t> offsets;
        // Large enough: the longest "%.17g" result, such as -1.2345678901234567e-308, has 24
        // characters and a NUL.
        char buffer[40];
        for (double d : randomDoubles()) {
            offsets.push_back(storage.size());
            std::snprintf(buffer, sizeof buffer, "%.17g", d);
            storage.append(buffer).push_back('\0');
        }
        std::vector<const char*> v;
        for (std::size_t o : offsets)
            v.push_back(storage.data() + o);
        return v;
    }();
    return texts;
}

void BM_ShortestDigits(benchmark::State& state)
{
    ModuleTables* tables = setUp();
    const std::vector<double>& values = randomDoubles();
    char buffer[40];
    for (auto _ : state) {
        for (double d : values) {
            int decpt = 0;
            bool sign = false;
            char* end = nullptr;
            // A failed conversion ends the process, so no time is reported for work that was not
            // done.
            if (!JsDtoa_doubleToDigits(tables, d, 0, false, 0, &decpt, &sign, &end, buffer, sizeof buffer))
                std::abort();
            benchmark::DoNotOptimize(end);
        }
        // Inside the timed loop: each pass pays for releasing the cache, and the next one does not
        // start with what this one left there.
        JsDtoa_releaseCache(tables);
    }
    state.SetItemsProcessed(state.iterations() * k_count);
}

void BM_ShortestText(benchmark::State& state)
{
    ModuleTables* tables = setUp();
    const std::vector<double>& values = randomDoubles();
    char buffer[40];
    for (auto _ : state) {
        for (double d : values)
            benchmark::DoNotOptimize(JsDtoa_doubleToString(tables, buffer, sizeof buffer, DtoaStyle_standard, 0, d));
        JsDtoa_releaseCache(tables);
    }
    state.SetItemsProcessed(state.iterations() * k_count);
}

void BM_SnprintfG17(benchmark::State& state)
{
    // The same values in the same order as the engine's cases, so the times compare directly.
    const std::vector<double>& values = randomDoubles();
    char buffer[40];
    for (auto _ : state) {
        for (double d : values)
            benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%.17g", d));
    }
    state.SetItemsProcessed(state.iterations() * k_count);
}

void BM_Read17Digits(benchmark::State& state)
{
    ModuleTables* tables = setUp();
    const std::vector<const char*>& texts = decimalTexts();
    for (auto _ : state) {
        for (const char* text : texts) {
            const char* end = nullptr;
            int error = 0;
            benchmark::DoNotOptimize(JsDtoa_stringToDouble(tables, text, &end, &error));
        }
        JsDtoa_releaseCache(tables);
    }
    state.SetItemsProcessed(state.iterations() * k_count);
}

void BM_Strtod17Digits(benchmark::State& state)
{
    const std::vector<const char*>& texts = decimalTexts();
    for (auto _ : state) {
        for (const char* text : texts) {
            char* end = nullptr;
            // The NUL after each text is what stops strtod from running on into the next number.
            benchmark::DoNotOptimize(std::strtod(text, &end));
        }
    }
    state.SetItemsProcessed(state.iterations() * k_count);
}

}  // namespace

// One iteration is a million conversions, so a time in milliseconds reads directly as nanoseconds
// per conversion: 80 ms means 80 ns each.
BENCHMARK(BM_ShortestDigits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortestText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnprintfG17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read17Digits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strtod17Digits)->Unit(benchmark::kMillisecond);
