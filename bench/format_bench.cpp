// The formatter against the C library's snprintf, and the UTF-16 length,
// comparison and copy against strlen, strcmp and strcpy over the same number
// of characters.
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/format.h"
#include "runtime/ustr.h"

namespace {

// ---------------------------------------------------------------------------
// Formatting

const char* const k_names[] = {"alpha", "document.html", "x", "a rather longer value for padding"};

// Ours picks the formatter at compile time, so both versions share the same loop, format and
// arguments and differ only in the call.
template <bool Ours>
void formatIntegers(benchmark::State& state)
{
    char buffer[256];
    // Feeds the values: v starts at -123456, is still negative at i = 15 (-4671) and turns
    // positive at i = 16 (3248), so both signs get formatted.
    unsigned i = 0;
    for (auto _ : state) {
        // Unsigned arithmetic wraps where a signed product would overflow.
        const int v = static_cast<int>(i * 7919u - 123456u);
        int n;
        if constexpr (Ours)
            n = Format_snprintf(buffer, sizeof buffer, "%d items, %u bytes, 0x%08x, [%5d] %ld", v, i,
                                static_cast<unsigned>(v), static_cast<int>(i & 1023), static_cast<long>(v) * 100003);
        else
            n = std::snprintf(buffer, sizeof buffer, "%d items, %u bytes, 0x%08x, [%5d] %ld", v, i,
                              static_cast<unsigned>(v), static_cast<int>(i & 1023), static_cast<long>(v) * 100003);
        // The result and the buffer are never read, so these two calls make the compiler treat
        // both as used.
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        ++i;
    }
}

template <bool Ours>
void formatStrings(benchmark::State& state)
{
    // The longest line comes from "x" followed by the 33-character name: 85 characters, so nothing
    // is truncated.
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        // The mask cycles through the four names, with b one ahead of a; at i = 3, a is the long
        // name and b wraps round to "alpha".
        const char* a = k_names[i & 3];
        const char* b = k_names[(i + 1) & 3];
        int n;
        // Covers plain, padded and cut strings. At i = 0 "document.html" is padded by three spaces
        // to 16, and "alpha" is cut to "alph". A name longer than 16 is written in full.
        if constexpr (Ours)
            n = Format_snprintf(buffer, sizeof buffer, "name=%s; file=%-16s| %.4s <%s>", a, b, a, b);
        else
            n = std::snprintf(buffer, sizeof buffer, "name=%s; file=%-16s| %.4s <%s>", a, b, a, b);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        ++i;
    }
}

template <bool Ours>
void formatMixed(benchmark::State& state)
{
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        // Negative up to i = 68 and positive from i = 69. The first value, -50, prints as -50.00,
        // -0.05 and -5.000000e+01.
        const double d = i * 0.731 - 50.0;
        int n;
        if constexpr (Ours)
            n = Format_snprintf(buffer, sizeof buffer, "GET %s HTTP/1.%d [%d] %.2f %.6g %e", k_names[i & 3], i & 1, i, d,
                                d * 1e-3, d);
        else
            n = std::snprintf(buffer, sizeof buffer, "GET %s HTTP/1.%d [%d] %.2f %.6g %e", k_names[i & 3], i & 1, i, d,
                              d * 1e-3, d);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        ++i;
    }
}

template <bool Ours>
void formatFloats(benchmark::State& state)
{
    char buffer[256];
    int i = 0;
    for (auto _ : state) {
        // The remainder keeps d between -1000 and about 30434.75, so the length of the output does
        // not drift as the iteration count grows.
        const double d = (i % 10007) * 3.14159 - 1000.0;
        int n;
        // The factors push the exponent both ways: d = -1000 gives -1.000e+23 for %.3e and -0.0001
        // for %.6g.
        if constexpr (Ours)
            n = Format_snprintf(buffer, sizeof buffer, "%f %.3e %.6g", d, d * 1e20, d * 1e-7);
        else
            n = std::snprintf(buffer, sizeof buffer, "%f %.3e %.6g", d, d * 1e20, d * 1e-7);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
        ++i;
    }
}

BENCHMARK_TEMPLATE(formatIntegers, true)->Name("Format/integers/Format_snprintf");
BENCHMARK_TEMPLATE(formatIntegers, false)->Name("Format/integers/snprintf");
BENCHMARK_TEMPLATE(formatStrings, true)->Name("Format/strings/Format_snprintf");
BENCHMARK_TEMPLATE(formatStrings, false)->Name("Format/strings/snprintf");
BENCHMARK_TEMPLATE(formatMixed, true)->Name("Format/mixed/Format_snprintf");
BENCHMARK_TEMPLATE(formatMixed, false)->Name("Format/mixed/snprintf");
BENCHMARK_TEMPLATE(formatFloats, true)->Name("Format/floats/Format_snprintf");
BENCHMARK_TEMPLATE(formatFloats, false)->Name("Format/floats/snprintf");

// ---------------------------------------------------------------------------
// String helpers: N characters each side (2N bytes of UTF-16, N bytes of 8-bit)

struct Texts {
    // Each pair holds equal text in separate buffers, so a comparison finds no early difference
    // and has to go on to the terminator.
    std::vector<char16_t> u1, u2, udst;
    std::vector<char> c1, c2, cdst;
    explicit Texts(std::size_t n)
        : u1(n + 1, u'a'), u2(n + 1, u'a'), udst(n + 1), c1(n + 1, 'a'), c2(n + 1, 'a'), cdst(n + 1)
    {
        // Repeats the alphabet: with n = 32 the text runs a to z and then a to f. No character is
        // zero, so the length is exactly n.
        for (std::size_t i = 0; i < n; ++i) {
            u1[i] = u2[i] = static_cast<char16_t>(u'a' + i % 26);
            c1[i] = c2[i] = static_cast<char>('a' + i % 26);
        }
        // The vectors were filled with 'a' over n + 1 places, so the last place has to be zeroed
        // here; without it the string functions would read past the end.
        u1[n] = u2[n] = 0;
        c1[n] = c2[n] = 0;
    }
};

void lenUStr(benchmark::State& state)
{
    Texts t(static_cast<std::size_t>(state.range(0)));
    const char16_t* p = t.u1.data();
    for (auto _ : state) {
        // Makes the compiler assume the pointer may have changed, so it cannot compute the length
        // once and reuse it for every iteration.
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(UStr_len(p));
    }
    // Counts characters, not bytes, so the UTF-16 and 8-bit rates compare directly although the
    // UTF-16 text is twice as large.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void lenC(benchmark::State& state)
{
    Texts t(static_cast<std::size_t>(state.range(0)));
    const char* p = t.c1.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(std::strlen(p));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void compareUStr(benchmark::State& state)
{
    Texts t(static_cast<std::size_t>(state.range(0)));
    const char16_t* a = t.u1.data();
    const char16_t* b = t.u2.data();
    for (auto _ : state) {
        // Hiding both pointers from the optimiser forces a real comparison in each iteration.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(UStr_compare(a, b));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void compareC(benchmark::State& state)
{
    Texts t(static_cast<std::size_t>(state.range(0)));
    const char* a = t.c1.data();
    const char* b = t.c2.data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(std::strcmp(a, b));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void copyUStr(benchmark::State& state)
{
    Texts t(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The destination has n + 1 places, enough for the text and its terminator.
        benchmark::DoNotOptimize(UStr_copy(t.udst.data(), t.u1.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void copyC(benchmark::State& state)
{
    Texts t(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strcpy(t.cdst.data(), t.c1.data()));
        // The returned pointer says nothing about the bytes behind it; this makes the copied text
        // itself count as used.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Starts with -> so that it chains onto the registration after Name, giving both sides of each
// pair the same lengths. The largest, 16384 characters, is 32 KiB of UTF-16 against 16 KiB of
// 8-bit text.
#define SIZES ->Arg(8)->Arg(32)->Arg(128)->Arg(1024)->Arg(16384)
BENCHMARK(lenUStr)->Name("Len/UStr_len") SIZES;
BENCHMARK(lenC)->Name("Len/strlen") SIZES;
BENCHMARK(compareUStr)->Name("Compare/UStr_compare") SIZES;
BENCHMARK(compareC)->Name("Compare/strcmp") SIZES;
BENCHMARK(copyUStr)->Name("Copy/UStr_copy") SIZES;
BENCHMARK(copyC)->Name("Copy/strcpy") SIZES;

}  // namespace
