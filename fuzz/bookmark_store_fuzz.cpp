// Fuzz target: the bookmark and history store reader (text versions 4 and 5,
// binary versions 2 and 3). The input is the store file itself; its last
// byte is also an option byte:
//   bit 0  one engine heap allocation of this thread fails during the
//          parse: the two bytes before it give which, counted from the start
// Promises: the parse ends without reading outside the input; a failing
// allocation gives 1 (or is absorbed); a store that loads is written back
// with no line over the limit, what is written reads back to as many
// entries, and from then on reading and writing changes nothing (the first
// write may still reorder entries whose over-long label it shortens).
#include <cstdint>
#include <cstring>

#include "app/bookmark_store.h"
#include "fuzz/fuzz_support.h"
#include "platform/heap.h"

namespace {

bool linesWithinLimit(const std::uint8_t* bytes, std::size_t length)
{
    std::size_t run = 0;
    for (std::size_t i = 2; i + 1 < length; i += 2) {
        ++run;
        if (bytes[i] == '\n' && bytes[i + 1] == 0)
            run = 0;
        if (run > BookmarkStore_lineLimit)
            return false;
    }
    return run == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engineFailing();
    if (size < 3)
        return 0;
    const bool failOne = (data[size - 1] & 1) != 0;
    const long which = long(data[size - 3]) | long(data[size - 2]) << 8;
    BookmarkList* list = nullptr;
    if (BookmarkList_createWithContext(ctx, nullptr, &list, u"fuzz", 4) != 0)
        return 0;
    Fuzz_failAfter(failOne ? which + 1 : 0);
    const ErrorNumber err = BookmarkStore_parse(list, data, size);
    const bool failed = failOne && Fuzz_failCountdown() == 0;
    Fuzz_failAfter(0);
    FUZZ_CHECK(err == 0 || err == Err_outOfMemory || err == Err_appStoreFormat);
    FUZZ_CHECK(!failed || err == 0 || err == Err_outOfMemory);
    if (err == 0) {
        std::uint8_t* first = nullptr;
        std::size_t firstLength = 0;
        FUZZ_CHECK(BookmarkStore_format(list, &first, &firstLength) == 0);
        FUZZ_CHECK(linesWithinLimit(first, firstLength));
        std::uint8_t* rounds[2] = {first, nullptr};
        std::size_t lengths[2] = {firstLength, 0};
        std::uint8_t* third = nullptr;
        std::size_t thirdLength = 0;
        for (int round = 0; round < 2; ++round) {
            BookmarkList* again = nullptr;
            FUZZ_CHECK(BookmarkList_createWithContext(ctx, nullptr, &again, u"fuzz", 4) == 0);
            FUZZ_CHECK(BookmarkStore_parse(again, rounds[round], lengths[round]) == 0);
            if (round == 0)
                FUZZ_CHECK(again->count == list->count);
            std::uint8_t** out = round == 0 ? &rounds[1] : &third;
            std::size_t* outLength = round == 0 ? &lengths[1] : &thirdLength;
            FUZZ_CHECK(BookmarkStore_format(again, out, outLength) == 0);
            BookmarkList_destroy(&again);
        }
        FUZZ_CHECK(thirdLength == lengths[1] && std::memcmp(third, rounds[1], thirdLength) == 0);
        Heap_free(first);
        Heap_free(rounds[1]);
        Heap_free(third);
    }
    BookmarkList_destroy(&list);
    return 0;
}
