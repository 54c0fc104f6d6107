// Fuzz target: every character-set decoder, whole (Charset_toUtf16) and
// streamed through its converter in small input and output windows, which
// must give the same text as one call over everything; the encoders run
// over what came out.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/charset.h"

namespace {

EngineContext* engine()
{
    static EngineContext* ctx = [] {
        EngineContext* c = Fuzz_engine();
        FUZZ_CHECK(Charset_installTables(c) == 0);
        return c;
    }();
    return ctx;
}

// Streams bytes through the converter: inStep bytes more each time the
// converter asks for them, outCapacity bytes of output room per call.
// Returns false when the converter failed with another error.
bool stream(CharsetConverter convert, const std::uint8_t* bytes, std::size_t length, std::size_t inStep,
            std::size_t outCapacity, EngineContext* ctx, std::u16string* text)
{
    std::vector<char16_t> window(outCapacity / 2 + 1);
    std::uint32_t state = 0;
    std::size_t position = 0;
    std::size_t available = std::min(length, inStep);
    for (std::size_t calls = 0;; ++calls) {
        FUZZ_CHECK(calls < 8 * length + 64);  // no call loops without progress for long
        std::size_t consumed = 0, produced = 0;
        ErrorNumber result = convert(bytes + position, available - position, window.data(), outCapacity, &consumed,
                                     &produced, &state, ctx);
        FUZZ_CHECK(consumed <= available - position);
        FUZZ_CHECK(produced <= outCapacity && produced % 2 == 0);
        text->append(window.data(), produced / 2);
        position += consumed;
        if (result == Err_charsetOutputFull) {
            FUZZ_CHECK(consumed != 0 || produced != 0);
            continue;
        }
        if (result != 0 && result != Err_charsetIncomplete)
            return false;
        if (available == length) {
            if (result == 0 && position < length)
                continue;  // the converter stopped early: call again
            return true;
        }
        available = std::min(length, available + inStep);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = engine();
    FuzzInput in{data, size};
    const int id = in.byte() % Charset_idCount;
    const std::size_t inStep = 1 + in.byte() % 16;
    const std::size_t outCapacity = 4 + 2 * (in.byte() % 16);

    char16_t* whole = nullptr;
    ErrorNumber err = Charset_toUtf16(in.data, in.size, &whole, id, ctx);
    if (err == 0) {
        FUZZ_CHECK(whole != nullptr);
        char* back = nullptr;
        if (Charset_fromUtf16Str(whole, &back, id, ctx) == 0)
            Heap_free(back);
        char* utf8 = nullptr;
        if (Charset_fromUtf16Str(whole, &utf8, Charset_utf8, ctx) == 0)
            Heap_free(utf8);
    }
    Heap_free(whole);

    CharsetConverter convert = Charset_decoderForId(id);
    if (convert != nullptr) {
        std::u16string small, large;
        bool smallDone = stream(convert, in.data, in.size, inStep, outCapacity, ctx, &small);
        bool largeDone = stream(convert, in.data, in.size, in.size + 1, 4 * in.size + 8, ctx, &large);
        FUZZ_CHECK(smallDone == largeDone);
        if (smallDone)
            FUZZ_CHECK(small == large);
    }
    return 0;
}
