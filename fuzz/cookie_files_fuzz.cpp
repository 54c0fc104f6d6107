// Fuzz target: the readers of the cookie files. The first two bytes give the
// length of the index part; the rest is the data file. Every index entry's
// chain is read from the data file and parsed as a cookie, as the jar does
// at start; the whole input is also read as a policy file.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "net/http/cookie.h"
#include "net/http/cookie_files.h"
#include "platform/heap.h"

namespace {

void visitPolicy(void* data, int policy, const char* host, std::size_t length)
{
    FUZZ_CHECK(policy == 1 || policy == 2);
    FUZZ_CHECK(length > 0);
    FUZZ_CHECK(host != nullptr);
    ++*static_cast<std::size_t*>(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in{data, size};
    std::size_t indexLength = static_cast<std::size_t>(in.byte()) << 8;
    indexLength |= in.byte();
    if (indexLength > in.size)
        indexLength = in.size;
    const std::uint8_t* index = in.data;
    const std::uint8_t* file = in.data + indexLength;
    const std::size_t fileSize = in.size - indexLength;
    CookieIndexEntry* entries = nullptr;
    std::uint32_t count = 0;
    ErrorNumber err = CookieIndex_parse(index, indexLength, &entries, &count);
    FUZZ_CHECK(err == 0 || err == Err_cookieIndexDamaged);
    FUZZ_CHECK(err != 0 || count == indexLength / 20);
    for (std::uint32_t i = 0; i < count; i++) {
        char* text = nullptr;
        std::size_t length = 0;
        if (BlockFile_chainOfBytes(file, fileSize, BlockFile_cookiePayload, entries[i].firstBlock, &text, &length) !=
            0) {
            FUZZ_CHECK(text == nullptr);
            continue;
        }
        FUZZ_CHECK(length <= BlockFile_maxRecord);
        if (text == nullptr)
            continue;
        FUZZ_CHECK(text[length] == 0);
        CookieRecord record;
        if (Cookie_parseSetCookie(text, std::strlen(text), 1000, &record) == 0)
            FUZZ_CHECK(record.name != nullptr);
        CookieRecord_clear(&record);
        Heap_free(text);
    }
    Heap_free(entries);
    std::size_t lines = 0;
    CookiePolicies_parse(reinterpret_cast<const char*>(data), size, visitPolicy, &lines);
    return 0;
}
