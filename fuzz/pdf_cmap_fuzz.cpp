// Fuzz target: PostScript-syntax data through the token reader, the
// embedded (code-to-CID) CMap parser and the ToUnicode parser, and the
// decoding of the input's tail through the CMap made. Option byte:
//   bit 0  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
// Promises: every token is returned whole and freed, a failed parse leaves
// no CMap, decoding never reads past its bytes, a failing allocation gives
// 1 (or a clean result).
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_tokens.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

void tokens(const std::uint8_t* data, std::size_t size)
{
    Stream* s = Stream_memory(data, size);
    PsTokenReader* r = nullptr;
    if (s != nullptr && PsTokenReader_create(s, &r) == 0) {
        while (PsToken* t = PsTokenReader_next(r)) {
            FUZZ_CHECK(t->text[t->length] == 0);
            FUZZ_CHECK(t->kind >= PsToken_name && t->kind <= PsToken_string);
            PsToken_free(t);
        }
        (void)PsTokenReader_error(r);
        PsTokenReader_free(r);
    }
    Stream_close(s);
}

void cmaps(EngineContext* ctx, const std::uint8_t* data, std::size_t size)
{
    Stream* s = Stream_memory(data, size);
    PdfCmap* cmap = nullptr;
    ErrorNumber e = s != nullptr ? PdfCmap_parseEmbedded(ctx, nullptr, s, &cmap) : Err_outOfMemory;
    FUZZ_CHECK(e == 0 ? cmap != nullptr : cmap == nullptr);
    Stream_close(s);
    if (cmap != nullptr) {
        std::size_t tail = size < 64 ? size : 64;
        char16_t* text = nullptr;
        std::uint32_t n = 0;
        for (int mode = 0; mode < 2; ++mode) {
            if (PdfCmap_decode(cmap, mode, data + size - tail, static_cast<std::uint32_t>(tail), &text, &n) == 0) {
                FUZZ_CHECK(n <= tail && text[n] == 0);
                Heap_free(text);
            }
        }
        PdfCmap_free(cmap);
    }
    s = Stream_memory(data, size);
    std::uint16_t* table = nullptr;
    if (s != nullptr && PdfCmap_parseToUnicode(s, &table) == 0)
        PdfCmap_freeTable(table);
    Stream_close(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return -1;
    EngineContext* ctx = Fuzz_engineFailing();
    FuzzInput in{data, size};
    const std::uint8_t options = in.byte();
    long failAt = 0;
    if ((options & 1) != 0) {
        failAt = in.byte();
        failAt = failAt * 256 + in.byte() + 1;
    }
    Fuzz_failAfter(failAt);
    tokens(in.data, in.size);
    cmaps(ctx, in.data, in.size);
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
