// Inflate throughput: a 50 MB zlib stream through the Flate decode filter
// against zlib's inflate called directly on the same buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/filters.h"
#include "runtime/stream.h"

namespace {

// Compares ways of inflating one zlib stream, built once by corpus() and shared by the benchmarks.
// Two call zlib directly, with the whole output buffer or in small chunks; two read through a
// Flate filter stacked on a memory stream, by window or by byte. Each iteration sets up and tears
// down its own decoder, so that cost is part of the time. Rates are given in decoded bytes,
// 52,428,800 per iteration, and use wall clock time.
constexpr std::size_t k_size = 50u << 20;

// The same data before and after compression; the size of plain is the output length the
// benchmarks expect and the base of their rates.
struct Corpus {
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> compressed;
};

// Text-like data (words of a small vocabulary, lines, some numbers) that
// deflate compresses about as well as documents and page content.
const Corpus& corpus()
{
    static const Corpus c = [] {
        static const char* const words[] = {
            "stream", "filter", "the", "of", "and", "page", "font", "object", "BT", "ET", "Tf", "Td", "Tj",
            "re", "f", "q", "Q", "cm", "0", "1", "12", "595.28", "841.89", "/F1", "/Image", "<<", ">>", "obj",
            "endobj", "document", "viewer", "inflate", "window", "buffer", "byte", "decode", "to", "a", "in"};
        Corpus k;
        k.plain.reserve(k_size);
        // The fixed seed and the standard's exact definition of this generator give the same word
        // choices on every run.
        std::mt19937 rng(12345);
        std::size_t column = 0;
        while (k.plain.size() < k_size) {
            const char* w = words[rng() % (sizeof words / sizeof *words)];
            std::size_t n = std::strlen(w);
            k.plain.insert(k.plain.end(), w, w + n);
            // Counts the word and its separator. A line ends once the count passes 72: at 70, a
            // seven-letter word makes 78, so a newline follows and the count restarts.
            column += n + 1;
            if (rng() % 7 == 0) {
                char num[16];
                // At most a space and five digits, which fits the 16 bytes with the terminator.
                int len = std::snprintf(num, sizeof num, " %u", unsigned(rng() % 100000));
                k.plain.insert(k.plain.end(), num, num + len);
                column += std::size_t(len);
            }
            k.plain.push_back(column > 72 ? '\n' : ' ');
            if (column > 72)
                column = 0;
        }
        // The last word or number may run past the target, so the text is cut to exactly k_size.
        k.plain.resize(k_size);
        // bound goes in as the buffer's capacity, the worst case for this input, and comes back
        // from compress2 as the real length, to which the buffer is then cut.
        uLongf bound = compressBound(uLong(k.plain.size()));
        k.compressed.resize(bound);
        if (compress2(k.compressed.data(), &bound, k.plain.data(), uLong(k.plain.size()), 6) != Z_OK)
            std::abort();
        k.compressed.resize(bound);
        return k;
    }();
    return c;
}

void BM_ZlibInflateDirect(benchmark::State& state)
{
    const Corpus& c = corpus();
    std::vector<std::uint8_t> out(c.plain.size());
    for (auto _ : state) {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            std::abort();
        // zlib declares next_in without const by default, but inflate only reads the input, so the
        // shared corpus stays unchanged.
        zs.next_in = const_cast<Bytef*>(c.compressed.data());
        zs.avail_in = uInt(c.compressed.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        // Input and output are both there in full, so a single Z_FINISH call must reach the
        // stream's end; total_out confirms that the length matches.
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out != c.plain.size())
            state.SkipWithError("zlib failed");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.plain.size()));
}
BENCHMARK(BM_ZlibInflateDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filter's consumer takes whole windows of decoded bytes into the same
// kind of output buffer.
void BM_FlateFilter(benchmark::State& state)
{
    const Corpus& c = corpus();
    std::vector<std::uint8_t> out(c.plain.size());
    for (auto _ : state) {
        Stream* m = Stream_memory(c.compressed.data(), c.compressed.size());
        Stream* fl = nullptr;
        if (m == nullptr || Stream_flate(m, &fl) != 0)
            std::abort();
        std::uint8_t* o = out.data();
        std::uint8_t* limit = o + out.size();
        // After a refill the decoded bytes lie between cursor and end. A result of zero or less
        // ends the loop for end of data and for failure alike, which is why the error is checked
        // afterwards.
        while (Stream_refill(fl, 0) > 0) {
            std::size_t n = std::size_t(fl->end - fl->cursor);
            // Checked before the copy, so surplus output stops the loop instead of running past
            // the buffer.
            if (n > std::size_t(limit - o)) {
                state.SkipWithError("too much data");
                break;
            }
            std::memcpy(o, fl->cursor, n);
            o += n;
            // Marks the window as consumed, so the next refill goes on to new data.
            fl->cursor = fl->end;
        }
        // Both tests are needed: the first catches a reported error, the second a stream that
        // ended short.
        if (Stream_takeError(fl) != 0 || o != limit)
            state.SkipWithError("filter failed");
        // The filter reads from the memory stream, so it is closed first.
        Stream_close(fl);
        Stream_close(m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.plain.size()));
}
BENCHMARK(BM_FlateFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Byte-at-a-time consumers (the decoders' common case) read through Stream_read.
void BM_FlateFilterBytewise(benchmark::State& state)
{
    const Corpus& c = corpus();
    for (auto _ : state) {
        Stream* m = Stream_memory(c.compressed.data(), c.compressed.size());
        Stream* fl = nullptr;
        if (m == nullptr || Stream_flate(m, &fl) != 0)
            std::abort();
        std::uint32_t sum = 0;
        std::size_t n = 0;
        // A byte comes back as 0 to 255 and a negative value ends the loop, so b must be an int: a
        // zero byte is data, not the end.
        for (int b; (b = Stream_read(fl)) >= 0; n++)
            sum += std::uint32_t(b);
        if (Stream_takeError(fl) != 0 || n != c.plain.size())
            state.SkipWithError("filter failed");
        Stream_close(fl);
        Stream_close(m);
        // Using the sum keeps the compiler from dropping the reads; its unsigned wraparound is
        // harmless.
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.plain.size()));
}
BENCHMARK(BM_FlateFilterBytewise)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib driven in small output chunks, as a filter with a small batch would
// drive it: each call pays inflate's entry, its slow loop near the chunk's
// end and the copy into its window.
template <std::size_t Chunk>
void BM_ZlibChunked(benchmark::State& state)
{
    const Corpus& c = corpus();
    std::vector<std::uint8_t> out(c.plain.size());
    for (auto _ : state) {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK)
            std::abort();
        zs.next_in = const_cast<Bytef*>(c.compressed.data());
        zs.avail_in = uInt(c.compressed.size());
        std::uint8_t buf[Chunk];
        std::uint8_t* o = out.data();
        int r;
        do {
            // Each call starts again at the front of the small buffer, while the input fields
            // carry on from the previous call.
            zs.next_out = buf;
            zs.avail_out = Chunk;
            r = inflate(&zs, Z_SYNC_FLUSH);
            // What was produced is the chunk less the room left: with 24 of 1024 bytes unused,
            // 1000 are copied. The last, often partial, chunk arrives together with Z_STREAM_END,
            // so the copy comes before the loop's test.
            std::size_t n = Chunk - zs.avail_out;
            std::memcpy(o, buf, n);
            o += n;
        } while (r == Z_OK);
        // Z_OK means there is more to do; any other code leaves the loop, and only Z_STREAM_END
        // counts as success.
        if (r != Z_STREAM_END)
            state.SkipWithError("zlib failed");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.plain.size()));
}
BENCHMARK_TEMPLATE(BM_ZlibChunked, 1024)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
