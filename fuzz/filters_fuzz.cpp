// Fuzz target: the decode filters (ASCII85, ASCIIHex, Flate, LZW with and
// without early change, RunLength), alone and chained, read bytewise or
// through the buffer window. Output is capped: a filter may expand its
// input a great deal, and reading must simply go on until the data ends.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "runtime/filters.h"
#include "runtime/stream.h"

namespace {

constexpr std::size_t k_maxOutput = 1u << 22;

ErrorNumber makeFilter(int kind, Stream* inner, Stream** out)
{
    switch (kind % 6) {
    case 0: return Stream_ascii85(inner, out);
    case 1: return Stream_asciiHex(inner, out);
    case 2: return Stream_flate(inner, out);
    case 3: return Stream_lzw(inner, out, 1);
    case 4: return Stream_lzw(inner, out, 0);
    default: return Stream_runLength(inner, out);
    }
}

void drain(Stream* s, bool bytewise)
{
    std::size_t total = 0;
    while (total < k_maxOutput) {
        if (bytewise) {
            if (Stream_read(s) < 0)
                break;
            ++total;
        } else {
            std::ptrdiff_t n = Stream_refill(s, 0);
            if (n <= 0)
                break;
            total += static_cast<std::size_t>(n);
            s->cursor = s->end;
        }
    }
    (void)Stream_takeError(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in{data, size};
    const std::uint8_t first = in.byte();
    const std::uint8_t second = in.byte();
    Stream* memory = Stream_memory(in.data, in.size);
    if (memory == nullptr)
        return 0;
    Stream* outer = nullptr;
    if (makeFilter(first, memory, &outer) == 0) {
        Stream* chained = nullptr;
        // Bit 3 chains a second filter over the first.
        if ((first & 8) != 0 && makeFilter(second, outer, &chained) == 0) {
            drain(chained, (first & 16) != 0);
            Stream_close(chained);
        } else {
            drain(outer, (first & 16) != 0);
        }
        Stream_close(outer);
    }
    Stream_close(memory);
    return 0;
}
