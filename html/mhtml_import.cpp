// The MHTML importer: recognises MIME web archives (multipart/related) and
// shows one by opening it as a MIME archive and loading the archive's root
// part into the same document through the importer that reads that part (the
// HTML importer for a saved page), so that the page's images and style sheets
// are read from the archive through URLs bound to it.
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "html/html_import.h"
#include "net/doc_kind.h"
#include "net/mime/mime_archive.h"
#include "net/vfs.h"
#include "platform/heap.h"

namespace {

constexpr std::size_t k_sniffBytes = 256;

ErrorNumber MhtmlImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "multipart/related");
    return Err_none;
}

ErrorNumber MhtmlImport_sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score,
                              std::uint32_t* kind)
{
    *score = 0;
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Importer_sniffWindow(stream, k_sniffBytes, &window, &length));
    if (length == 0)
        return Vfs_consume(stream, 0);
    auto* lower = static_cast<std::uint8_t*>(Heap_alloc(length));
    if (lower == nullptr) {
        (void)Vfs_consume(stream, 0);
        return Err_outOfMemory;
    }
    for (std::size_t i = 0; i < length; ++i)
        lower[i] = window[i] >= 'A' && window[i] <= 'Z' ? static_cast<std::uint8_t>(window[i] + 32) : window[i];
    const std::uint8_t* from = Bytes_find(lower, length, "from:");
    if (Bytes_find(lower, length, "content-type: multipart/related") != nullptr)
        *score = 100;
    else if (Bytes_find(lower, length, "multipart") != nullptr)
        *score = 80;
    else if (Bytes_find(lower, length, "mime") != nullptr)
        *score = 40;
    else if (from != nullptr && from - lower < 5)
        *score = 25;
    if (*score != 0)
        *kind = DocKind_mimeArchive;
    Heap_free(lower);
    return Vfs_consume(stream, 0);
}

ErrorNumber MhtmlImport_load(EngineContext* ctx, Importer* importer, void* options, VfsHandle* stream,
                             Umo_Document* document, Umo_Node* node);

// Loads the root part's stream (taken over) into the document with the
// importer that reads it.
ErrorNumber loadPart(EngineContext* ctx, void* options, VfsHandle* part, Umo_Document* document, Umo_Node* node)
{
    const char16_t* mimeType = nullptr;
    Importer* chosen = nullptr;
    ErrorNumber err = Importer_choose(ctx, part, &mimeType, &chosen);
    if (err == Err_none && chosen->load == MhtmlImport_load)
        err = Err_mimeArchiveInArchive;  // an archive inside an archive is not opened
    if (err == Err_none)
        err = Umo_Document_setImporter(document, chosen);
    if (err != Err_none) {
        (void)Vfs_close(part);
        return err;
    }
    return chosen->load(ctx, chosen, options, part, document, node);
}

// An archive document keeps the archive's own address as its URL, whatever
// origin its parts claim: the root part's URL (bound to the archive) only
// resolves the page's references, as its base. Nothing of it is secure.
ErrorNumber keepArchiveOrigin(Umo_Document* document, const Url* archiveUrl)
{
    Url* base = nullptr;
    ErrorNumber err = Umo_Document_getBaseUrl(document, &base);
    if (err == Err_none)
        err = Umo_Document_setBaseUrl(document, base);
    Url_destroy(base);
    if (err == Err_none && archiveUrl != nullptr)
        err = Umo_Document_setUrl(document, archiveUrl);
    if (err == Err_none)
        err = Umo_Document_setSecurityInfo(document, 0, nullptr);
    return err;
}

ErrorNumber MhtmlImport_load(EngineContext* ctx, Importer*, void* options, VfsHandle* stream,
                             Umo_Document* document, Umo_Node* node)
{
    const Url* final = nullptr;
    (void)Vfs_getFinalUrl(stream, &final);
    Url* archiveUrl = nullptr;
    if (final != nullptr && (archiveUrl = Url_clone(final)) == nullptr) {
        (void)Vfs_close(stream);
        return Err_outOfMemory;
    }
    MimeArchive* archive = nullptr;
    ErrorNumber err = MimeArchive_open(ctx, stream, &archive);  // takes the stream
    Url* root = nullptr;
    if (err == Err_none)
        err = MimeArchive_rootUrl(archive, &root, "text/html", ctx);
    // The root URL keeps the archive alive through its binding.
    MimeArchive_release(archive);
    VfsHandle* part = nullptr;
    if (err == Err_none)
        err = Vfs_open(root, VfsOpen_read | VfsOpen_randomAccess, &part, nullptr, ctx);
    Url_destroy(root);
    if (err == Err_none)
        err = loadPart(ctx, options, part, document, node);
    if (err == Err_none)
        err = keepArchiveOrigin(document, archiveUrl);
    Url_destroy(archiveUrl);
    return err;
}

void MhtmlImport_release(EngineContext*, Importer*) {}

}  // namespace

const std::uint8_t* Bytes_find(const std::uint8_t* bytes, std::size_t length, const char* needle)
{
    const std::size_t n = std::strlen(needle);
    if (bytes == nullptr || n == 0 || n > length)
        return nullptr;
    for (std::size_t i = 0; i + n <= length; ++i) {
        if (bytes[i] == static_cast<std::uint8_t>(needle[0]) && std::memcmp(bytes + i, needle, n) == 0)
            return bytes + i;
    }
    return nullptr;
}

ErrorNumber MhtmlImport_register(EngineContext*, Importer* record, void*)
{
    record->mimeScore = MhtmlImport_mimeScore;
    record->sniff = MhtmlImport_sniff;
    record->load = MhtmlImport_load;
    record->release = MhtmlImport_release;
    record->privateData = nullptr;
    record->enabled = 1;
    return Err_none;
}
