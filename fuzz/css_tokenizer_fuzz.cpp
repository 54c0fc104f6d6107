// Fuzz target: the CSS tokenizer over UTF-16 text, in selector mode or not,
// with and without skipping whitespace: every token read, and the reading
// ends (a token never comes back without moving on).
#include <cstdint>
#include <string>

#include "css/css_tokenizer.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    std::u16string text;
    if (mode & 1) {
        for (std::size_t k = 0; k + 1 < in.size; k += 2)
            text.push_back(static_cast<char16_t>(in.data[k] | in.data[k + 1] << 8));
    } else {
        text.assign(in.data, in.data + in.size);
    }
    CssTokenizer tokenizer{};
    if (CssTokenizer_initText(&tokenizer, ctx, text.data(), text.size(), (mode >> 1) & 1, nullptr) != 0)
        return 0;
    const std::size_t limit = 4 * text.size() + 16;
    std::size_t tokens = 0;
    while (!CssTokenizer_atEnd(&tokenizer) && tokenizer.error == 0) {
        (void)Css_nextToken(&tokenizer, (mode >> 2) & 1);
        FUZZ_CHECK(++tokens <= limit);
    }
    CssTokenizer_final(&tokenizer);
    return 0;
}
