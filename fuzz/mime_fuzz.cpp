// Fuzz target: the MIME parser fed in windows (the first option byte gives
// the window size and whether bodies are kept), every part's headers read
// back with encoded words decoded, and the whole-buffer and streaming
// decoders over the same bytes. Promises: the parser never uses more than it
// was given, every part ends with a length, bodies and decoders stay within
// their buffers.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/mime/mime.h"
#include "platform/heap.h"

namespace {

void visitParts(MimePart* root, EngineContext* ctx)
{
    for (MimePart* p = root; p != nullptr;) {
        FUZZ_CHECK(p->hasLength);
        FUZZ_CHECK(p->bodyLength <= p->bodyCapacity || p->body == nullptr);
        for (int h = 1; h <= 6; h++) {
            char* value = Mime_getHeader(p, h);
            char16_t* text = nullptr;
            (void)Mime_decodeHeaderText(value, &text, ctx);
            Heap_free(text);
            Heap_free(value);
            for (int q = 1; q <= 6; q++)
                Heap_free(Mime_getParameter(p, h, q));
        }
        if (p->firstChild != nullptr) {
            p = p->firstChild;
            continue;
        }
        while (p != nullptr && p->nextSibling == nullptr)
            p = p->parent;
        if (p != nullptr)
            p = p->nextSibling;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    FuzzInput in{data, size};
    const std::uint8_t options = in.byte();
    const std::size_t window = 1 + (options & 0x7F) * 13;
    const bool keep = (options & 0x80) != 0;
    MimePart* root = nullptr;
    MimeParser* parser = MimeParser_new(&root, keep);
    FUZZ_CHECK(parser != nullptr);
    std::string carry;
    std::size_t at = 0;
    std::uint64_t offset = 0;
    ErrorNumber err = 0;
    for (;;) {
        std::size_t n = in.size - at < window ? in.size - at : window;
        carry.append(reinterpret_cast<const char*>(in.data + at), n);
        at += n;
        const int final = at == in.size;
        std::size_t used = 0;
        err = MimeMultipart_parse(reinterpret_cast<const std::uint8_t*>(carry.data()), carry.size(), &used, offset,
                                  final, parser, ctx);
        FUZZ_CHECK(used <= carry.size());
        if (err != 0 || final)
            break;
        offset += used;
        carry.erase(0, used);
    }
    MimeParser_free(parser);
    if (err == 0)
        visitParts(root, ctx);
    MimePart_free(root);

    for (int encoding = 0; encoding <= 5; encoding++) {
        std::uint8_t* out = nullptr;
        std::size_t n = 0;
        if (Mime_decodeBody(encoding, in.data, in.size, &out, &n) == 0)
            FUZZ_CHECK(n <= in.size);
        Heap_free(out);
    }
    std::uint8_t room[97];
    for (MimeStreamDecoder decode : {Base64_decodeStream, QuotedPrintable_decodeStream, Mime_copyStream}) {
        std::size_t pos = 0;
        while (pos < in.size) {
            std::size_t used = 0, made = 0;
            FUZZ_CHECK(decode(in.data + pos, in.size - pos, room, sizeof room, &used, &made) == 0);
            FUZZ_CHECK(made <= sizeof room && used <= in.size - pos);
            if (used == 0)
                break;
            pos += used;
        }
    }
    return 0;
}
