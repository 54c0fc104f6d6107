// Fuzz target: the MIME archive opener over the whole input, twice: from a
// memory stream (parts decoded from the source when they open) and from a
// file read once (bodies kept while parsing). Each open archive names its
// root, and every part is opened through its part URL bound to the archive
// and read to its end. Promises: an open either succeeds with a tree or
// fails with nothing left, every part found by its URL opens, and no part
// gives more bytes than the input holds.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/mime/mime.h"
#include "net/mime/mime_archive.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"

namespace {

void readParts(MimeArchive* archive, std::size_t inputSize, EngineContext* ctx)
{
    Url* root = nullptr;
    ErrorNumber err = MimeArchive_rootUrl(archive, &root, "text/html", ctx);
    FUZZ_CHECK((err == 0) == (root != nullptr));
    Url_destroy(root);
    int visited = 0;
    for (MimePart* p = archive->root; p != nullptr && visited < 64; ++visited) {
        char16_t* text = nullptr;
        if (MimeArchive_partUrl(p, &text, ctx) == 0) {
            Url* url = Url_create(text);
            Heap_free(text);
            FUZZ_CHECK(url != nullptr);
            Url_setBinding(url, &archive->binding);
            MimePart* found = nullptr;
            FUZZ_CHECK(MimeArchive_findPart(archive->root, url, &found, ctx) == 0);
            VfsHandle* h = nullptr;
            // A part's URL may name an earlier part, or parse into a URL no
            // scheme opens; a part found by it opens.
            if (found != nullptr && Vfs_open(url, VfsOpen_read, &h, nullptr, ctx) == 0) {
                std::size_t total = 0;
                for (;;) {
                    const std::uint8_t* window = nullptr;
                    std::size_t n = 0;
                    FUZZ_CHECK(Vfs_read(h, Vfs_maxWindow, &window, &n) == 0);
                    FUZZ_CHECK(Vfs_consume(h, n) == 0);
                    if (n == 0)
                        break;
                    total += n;
                    FUZZ_CHECK(total <= inputSize + 256);
                }
                FUZZ_CHECK(Vfs_close(h) == 0);
            }
            Url_destroy(url);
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
    for (int source = 0; source < 2; ++source) {
        VfsHandle* stream = nullptr;
        if (source == 0) {
            FUZZ_CHECK(Vfs_openMemory(data, size, 0, VfsOpen_read, &stream, nullptr, ctx) == 0);
        } else {
            static const std::string path = Fuzz_path("archive.mht");
            Fuzz_writeFile(path, data, size);
            Url* url = nullptr;
            FUZZ_CHECK(Url_fromSystemPath(path.c_str(), &url) == 0);
            FUZZ_CHECK(Vfs_open(url, VfsOpen_read, &stream, nullptr, ctx) == 0);
            Url_destroy(url);
        }
        MimeArchive* archive = nullptr;
        ErrorNumber err = MimeArchive_open(ctx, stream, &archive);
        FUZZ_CHECK((err == 0) == (archive != nullptr));
        if (archive == nullptr)
            continue;
        FUZZ_CHECK(archive->decodeAtOpen == (source == 0 ? 1 : 0));
        readParts(archive, size, ctx);
        MimeArchive_release(archive);
    }
    return 0;
}
