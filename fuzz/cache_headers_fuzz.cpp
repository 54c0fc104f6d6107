// Fuzz target: the cache's reading of the header values that decide
// freshness (Date, Expires, Age, Cache-Control, Pragma), one value per line
// of the input (a missing line is an absent header), and the lifetime made
// from them: every number stays within its promised range.
#include <climits>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/http/cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string values[5];
    bool present[5] = {};
    std::size_t field = 0;
    for (std::size_t i = 0; i < size && field < 5; i++) {
        present[field] = true;
        if (data[i] == '\n')
            field++;
        else if (data[i] != 0)
            values[field].push_back(static_cast<char>(data[i]));
    }
    const char* texts[5];
    for (int i = 0; i < 5; i++)
        texts[i] = present[i] ? values[i].c_str() : nullptr;
    HttpFreshnessHeaders h{};
    HttpFreshness_readHeaders(texts[0], texts[1], texts[2], texts[3], texts[4], &h);
    FUZZ_CHECK(h.age >= -1 && h.age <= INT32_MAX);
    FUZZ_CHECK(h.maxAge >= -1 && h.maxAge <= INT32_MAX);
    FUZZ_CHECK(h.noCache == 0 || h.maxAge == 0);
    FUZZ_CHECK(texts[1] == nullptr ? h.expires == -1 : h.expires != -1);
    CacheEntry entry{};
    entry.date = h.date != -1 ? h.date : 1700000000;
    entry.noCache = h.noCache;
    HttpFreshness_lifetime(&entry, h.maxAge, h.expires, h.date, size > 0 && (data[0] & 1) != 0,
                           size > 0 && (data[0] & 2) != 0);
    FUZZ_CHECK(entry.lifetime >= 0);
    return 0;
}
