// Fuzz target: the two byte formats of fixed-layout pages. The first byte
// picks the recorded-paths reader (the rest as 32-bit words: decoded,
// bounded and compared with itself) or the text-stream reader (every run
// read to the end). Both must refuse a bad stream with their error and
// never read past its end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/render/recorded_paths.h"
#include "engine/render/text_stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in{data, size};
    std::uint8_t mode = in.byte();
    if ((mode & 1) == 0) {
        std::size_t count = in.size / 4;
        // Exactly the words given, so that a read past them is a finding.
        std::vector<std::int32_t> words(count);
        if (count != 0)
            std::memcpy(words.data(), in.data, count * 4);
        Rect bounds;
        ErrorNumber e = RecordedPaths_finish(Fuzz_engine(), words.data(), static_cast<std::uint32_t>(count), &bounds);
        FUZZ_CHECK(e == Err_none || e == Err_renderBadRecordedPaths || e == Err_gfxUnsupportedSegment ||
                   e == Err_outOfMemory);
        if (e == Err_none)
            FUZZ_CHECK(RecordedPaths_equal(words.data(), words.data(), static_cast<std::uint32_t>(count)) == 0);
        return 0;
    }
    std::vector<std::uint8_t> bytes(in.data, in.data + in.size);
    TextStreamReader r;
    TextStreamReader_init(&r, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0);
    std::uint64_t characters = 0;
    ErrorNumber e = Err_none;
    for (;;) {
        e = TextStream_nextRun(&r);
        if (e != Err_none || r.runLength == 0)
            break;
        characters += r.runLength;
    }
    TextStreamReader_free(&r);
    FUZZ_CHECK(e == Err_none || e == Err_renderBadTextStream || e == Err_outOfMemory);
    FUZZ_CHECK(characters <= bytes.size());
    return 0;
}
