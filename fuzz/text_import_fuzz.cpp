// Fuzz target: the plain-text importer: the sniff verdict of the first bytes,
// then the whole load slot (character-set choice, decoding in windows, the
// text nodes and the text style) into a new document, from a memory stream.
#include <cstdint>

#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "fuzz/fuzz_support.h"
#include "html/text_import.h"
#include "net/vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engine();
    std::int32_t score = -1;
    std::uint32_t kind = 0;
    TextImport_sniffBytes(data, size < 1024 ? size : 1024, &score, &kind);
    FUZZ_CHECK(score == 0 || score == 50);

    Importer record{};
    if (TextImport_register(ctx, &record, nullptr) != 0)
        return 0;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &doc, &root) != 0)
        return 0;
    VfsHandle* stream = nullptr;
    if (Vfs_openMemory(data, size, 0, VfsOpen_read, &stream, nullptr, ctx) == 0)
        (void)record.load(ctx, &record, nullptr, stream, doc, root);  // closes the stream
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    return 0;
}
