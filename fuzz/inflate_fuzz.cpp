// Fuzz target: the inflate glue over gzip, raw and zlib data in input and
// output windows of every size, and the one-shot inflate of a buffer. Every
// call makes progress or ends; output is capped.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/inflate.h"

namespace {

constexpr std::size_t k_maxOutput = 1u << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in{data, size};
    const int mode = in.byte() % 3;
    const std::size_t inStep = 1 + in.byte() * 7u;
    const std::size_t outStep = 1 + in.byte() * 13u;
    const std::size_t bufferSize = in.byte() * 97u;

    Inflater* inflater = nullptr;
    if (Inflater_create(&inflater, mode) != 0)
        return 0;
    std::vector<std::uint8_t> out(outStep);
    std::size_t position = 0, total = 0;
    for (int calls = 0; total < k_maxOutput; ++calls) {
        std::size_t offered = std::min(inStep, in.size - position);
        std::size_t left = offered;
        std::size_t room = outStep;
        int done = 0;
        ErrorNumber err = Inflater_run(in.data + position, &left, out.data(), &room, &done, inflater);
        FUZZ_CHECK(left <= offered && room <= outStep);
        const std::size_t used = offered - left, made = outStep - room;
        position += used;
        total += made;
        if (err != 0)
            break;
        // zlib and raw data end with their deflate data; gzip input after a
        // member starts the next one.
        if (done && (position == in.size || mode != InflaterMode_gzip))
            break;
        if (used == 0 && made == 0) {
            // No progress: only right when the input has ended.
            FUZZ_CHECK(position == in.size);
            break;
        }
        FUZZ_CHECK(calls < 4 * static_cast<int>(in.size + k_maxOutput));
    }
    (void)Inflater_free(inflater);

    std::vector<std::uint8_t> buffer(bufferSize);
    (void)Inflater_inflateBuffer(in.data, in.size, buffer.data(), buffer.size());
    return 0;
}
