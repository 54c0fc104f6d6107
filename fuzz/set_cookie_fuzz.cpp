// Fuzz target: one "Set-Cookie" line through the cookie parser, and its
// expiry text alone through the date reader. Option byte:
//   bit 0  one engine heap allocation of this thread fails: the next byte
//          gives which, counted from the start
// Promises: a parsed cookie has a name and texts of no more than the line's
// bytes, a refused or failed one leaves an empty record, a failing
// allocation gives Err_outOfMemory (and only then), and a date that reads
// alone reads the same as a cookie's expiry.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/http/cookie.h"
#include "platform/error.h"
#include "platform/heap.h"

namespace {

bool emptyRecord(const CookieRecord& r)
{
    return r.name == nullptr && r.value == nullptr && r.domain == nullptr && r.path == nullptr && r.expiry == 0 &&
           r.secure == 0 && r.httpOnly == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16 * 1024)
        return -1;
    (void)Fuzz_engineFailing();
    FuzzInput in{data, size};
    const std::uint8_t options = in.byte();
    long failAt = 0;
    if ((options & 1) != 0)
        failAt = in.byte() + 1;
    const char* text = reinterpret_cast<const char*>(in.data);
    Fuzz_failAfter(failAt);
    CookieRecord record;
    const ErrorNumber err = Cookie_parseSetCookie(text, in.size, 1700000000u, &record);
    const bool failed = failAt != 0 && Fuzz_failCountdown() == 0;
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    FUZZ_CHECK(err == 0 || err == Err_cookieRefused || err == Err_outOfMemory);
    FUZZ_CHECK(err != Err_outOfMemory || failed);
    if (err == 0) {
        FUZZ_CHECK(record.name != nullptr && record.name[0] != 0);
        FUZZ_CHECK(std::strlen(record.name) <= in.size);
        FUZZ_CHECK(record.value == nullptr || std::strlen(record.value) <= in.size);
        FUZZ_CHECK(record.domain == nullptr || (record.domain[0] != 0 && record.domain[0] != '.'));
    } else {
        FUZZ_CHECK(emptyRecord(record));
    }
    CookieRecord_clear(&record);
    // The same bytes as a date, and as the expiry of a cookie when they can
    // be one attribute's whole value (no ';', no CR the value would lose).
    const std::uint32_t when = Cookie_parseDate(text, in.size);
    if (when != 0 && std::memchr(text, ';', in.size) == nullptr && std::memchr(text, '\r', in.size) == nullptr) {
        std::string line = "a=1; expires=";
        line.append(text, in.size);
        FUZZ_CHECK(Cookie_parseSetCookie(line.data(), line.size(), 1700000000u, &record) == 0);
        FUZZ_CHECK(record.expiry == when);
        CookieRecord_clear(&record);
    }
    return 0;
}
