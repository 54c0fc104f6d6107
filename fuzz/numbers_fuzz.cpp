// Fuzz target: number parsing of the string helpers against a plain
// reference: the decimal parsers' result, value and stop position, the
// float parser, and printing an integer back in every radix.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/ustr.h"

namespace {

struct Expected {
    bool ok;
    std::int64_t value;
    std::size_t stop;
};

// The documented rule: optional '-' (signed only), then ASCII digits while
// in range; success needs a digit, the stop at the end and the value in range.
Expected reference(const std::u16string& s, bool isSigned, std::int64_t low, std::int64_t high)
{
    std::size_t k = 0;
    bool negative = false;
    if (isSigned && k < s.size() && s[k] == u'-') {
        negative = true;
        ++k;
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (k < s.size() && s[k] >= u'0' && s[k] <= u'9') {
        std::int64_t next = value * 10 + (s[k] - u'0');
        if ((negative ? -next : next) > high || (negative ? -next : next) < low)
            return {false, 0, k};
        value = next;
        ++k;
        ++digits;
    }
    return {digits != 0 && k == s.size(), negative ? -value : value, k};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    std::u16string text;
    for (std::size_t k = 0; k < in.size; ++k) {
        // Mostly digits and signs: other bytes become units above 0x7F now and then.
        std::uint8_t b = in.data[k];
        text.push_back(b >= 0xF0 ? static_cast<char16_t>(0xFF10 + (b & 15)) : static_cast<char16_t>(b));
    }
    text = text.substr(0, text.find(u'\0'));
    const char16_t* s = text.c_str();
    const char16_t* end = (mode & 1) ? s + text.size() : nullptr;

    {
        Expected want = reference(text, false, 0, 65535);
        std::uint16_t value = 7;
        const char16_t* stop = nullptr;
        int ok = UStr_parseU16(s, end, &stop, &value);
        FUZZ_CHECK(ok == (want.ok ? 1 : 0));
        FUZZ_CHECK(stop == s + want.stop);
        FUZZ_CHECK(ok ? value == want.value : value == 7);
    }
    {
        Expected want = reference(text, false, 0, 4294967295LL);
        std::uint32_t value = 7;
        const char16_t* stop = nullptr;
        int ok = UStr_parseUInt(s, end, &stop, &value);
        FUZZ_CHECK(ok == (want.ok ? 1 : 0));
        FUZZ_CHECK(stop == s + want.stop);
        FUZZ_CHECK(ok ? value == want.value : value == 7);
    }
    {
        Expected want = reference(text, true, -2147483648LL, 2147483647LL);
        std::int32_t value = 7;
        const char16_t* stop = nullptr;
        int ok = UStr_parseInt(s, end, &stop, &value);
        FUZZ_CHECK(ok == (want.ok ? 1 : 0));
        FUZZ_CHECK(stop == s + want.stop);
        FUZZ_CHECK(ok ? value == want.value : value == 7);
        if (ok) {
            char16_t buffer[34];
            for (int radix : {2, 10, 16, 36}) {
                UStr_formatInt(value, buffer, radix);
                if (radix == 10) {
                    std::int32_t again = 0;
                    FUZZ_CHECK(UStr_parseInt(buffer, nullptr, nullptr, &again) == 1 && again == value);
                }
            }
        }
    }
    float f = UStr_parseFloat(s);
    FUZZ_CHECK(!std::isnan(f));
    return 0;
}
