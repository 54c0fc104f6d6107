// Fuzz target: the HTML tokenizer through the token dump, fed in pieces of
// every size from a UTF-8, Latin-1, UTF-16 or Shift_JIS start, with the
// input buffer's limit lowered now and then so that its overflow is reached.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "html/html_tokens.h"
#include "runtime/charset.h"

namespace {

void countLine(void* data, const char*, std::size_t length)
{
    *static_cast<std::size_t*>(data) += length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    FuzzInput in{data, size};
    const std::uint8_t mode = in.byte();
    const std::size_t piece = 1 + in.byte() * 5u;
    static const int k_charsets[] = {Charset_utf8, Charset_latin1, Charset_utf16le, Charset_windows1252};
    std::size_t written = 0;
    HtmlTokenDump* dump = nullptr;
    if (HtmlTokenDump_create(ctx, k_charsets[mode & 3], countLine, &written, &dump) != 0)
        return 0;
    if (mode & 4)
        HtmlTokenDump_setMaxUnits(dump, 4096);
    ErrorNumber err = 0;
    for (std::size_t at = 0; at < in.size && err == 0; at += piece)
        err = HtmlTokenDump_feed(dump, in.data + at, std::min(piece, in.size - at));
    if (err == 0)
        (void)HtmlTokenDump_finish(dump);
    HtmlTokenDump_destroy(dump);
    return 0;
}
