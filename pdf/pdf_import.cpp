// The PDF importer's record and load: sniffing the header, opening the file
// into a PdfDoc, converting the pages and keeping the state with the
// document for pages loaded on demand.
#include "pdf/pdf_import.h"

#include <algorithm>

#include "engine/document/doc_props.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "platform/heap.h"
#include "fonts/font_engine.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_image.h"

namespace {

// Recognises PDF data by its header and turns the stream into document pages, either all in one go
// or page by page. Registration puts the entry points into an importer record. The record's load
// entry asks for pages on demand and then runs the common load, which opens a PdfDoc and converts.
// With on-demand paging the PdfDoc stays attached to the document as importer state, which later
// page loads read and the drop entry frees. Otherwise it is freed at once and just its fonts live
// on as document resources.
constexpr std::size_t k_sniffBytes = 1024;

bool isDigit(std::uint8_t c)
{
    return c >= '0' && c <= '9';
}

// "#.#" at p (the version of a header).
bool version(const std::uint8_t* p)
{
    // Reads three bytes, so the caller checks the length first. A longer number passes on its
    // start: "1.10" matches as "1.1".
    return isDigit(p[0]) && p[1] == '.' && isDigit(p[2]);
}

}  // namespace

bool PdfImport_sniffBytes(const std::uint8_t* bytes, std::size_t length)
{
    // The header may start at any offset, so bytes in front of it do no harm, and a '%' that leads
    // nowhere just moves the search on.
    for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != '%')
            continue;
        std::size_t rest = length - i;
        const std::uint8_t* p = bytes + i;
        // Five bytes of "%PDF-" and three of version make the 8 that must remain.
        if (rest >= 8 && p[1] == 'P' && p[2] == 'D' && p[3] == 'F' && p[4] == '-' && version(p + 5))
            return true;
        static constexpr char k_ps[] = "%!PS-Adobe-";
        // The shortest match is "%!PS-Adobe-3.0 PDF-1.4": 11 + 3 bytes, a space, "PDF-" and 3
        // more, 22 in all.
        if (rest >= 22 && std::equal(k_ps, k_ps + 11, p) && version(p + 11) && p[14] == ' ' && p[15] == 'P' &&
            p[16] == 'D' && p[17] == 'F' && p[18] == '-' && version(p + 19))
            return true;
    }
    return false;
}

ErrorNumber PdfImport_mimeScore(EngineContext*, Importer*, const char16_t* mimeType, std::int32_t* score)
{
    *score = Importer_mimeTypeScore(mimeType, "application/pdf");
    return Err_none;
}

ErrorNumber PdfImport_sniff(EngineContext*, Importer*, VfsHandle* stream, std::int32_t* score, std::uint32_t* kind)
{
    *score = 0;
    *kind = 0;
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    ERR_TRY(Importer_sniffWindow(stream, k_sniffBytes, &window, &length));
    if (PdfImport_sniffBytes(window, length)) {
        *score = 50;
        *kind = DocKind_pdf;
    }
    return Vfs_consume(stream, 0);
}

ErrorNumber PdfImport_loadSlot(EngineContext* ctx, Importer* record, void* loadData, VfsHandle* stream,
                               Umo_Document* document, Umo_Node* node)
{
    // Must come before the load, which tests the paging mode to decide whether the PdfDoc is kept.
    ErrorNumber e = Umo_Document_setFlags(document, Umo_DocFlag_pagesOnDemand);
    if (e != Err_none) {
        (void)Vfs_close(stream);
        return e;
    }
    return PdfImport_load(ctx, record, loadData, stream, document, node);
}

namespace {

// The fonts a converted document's pages name, once the rest of the PDF
// state is gone: released when the document closes.
struct PdfKeptFonts {
    // Stored here because the release callback receives nothing but the resources pointer.
    EngineContext* ctx;
    std::uint32_t count;
    Font** items;
};

void releaseKeptFonts(void* resources)
{
    auto* kept = static_cast<PdfKeptFonts*>(resources);
    for (std::uint32_t i = 0; i < kept->count; ++i)
        FontEngine_releaseFont(kept->ctx, kept->items[i]);
    Heap_free(kept->items);
    Heap_free(kept);
}

}  // namespace

ErrorNumber PdfImport_load(EngineContext* ctx, Importer*, void*, VfsHandle* stream, Umo_Document* document,
                           Umo_Node* node)
{
    PdfDoc* doc = nullptr;
    ErrorNumber e = Umo_Document_setKind(document, Umo_DocKind_pdf);
    if (e == Err_none)
        e = Umo_Document_takeStreamInfo(document, stream);
    if (e == Err_none)
        e = PdfDoc_open(&doc, ctx, stream, document, node);
    // Up to and including a failed open, the stream is closed here; once the open succeeds, this
    // function leaves it to the PdfDoc.
    if (e != Err_none) {
        (void)Vfs_close(stream);
        return e;
    }
    e = PdfDoc_convertPages(doc);
    // The page count is the document's own (doc->pageCount): the shared
    // importer record serves every document at once and keeps none.
    if (e == Err_none && Umo_Document_isPagedOnDemand(document)) {
        // Returns without freeing, since the document now holds the PdfDoc. A failed conversion
        // skips this and frees it below.
        Umo_Document_setImporterState(document, doc);
        PdfDoc_trimCache(doc, document, 0);
        return Err_none;
    }
    if (e == Err_none && doc->fonts.count != 0) {
        auto* kept = static_cast<PdfKeptFonts*>(Heap_alloc(sizeof(PdfKeptFonts)));
        if (kept == nullptr) {
            // The font list has not moved yet, so it is still the PdfDoc's when that is freed
            // below.
            e = Err_outOfMemory;
        } else {
            *kept = PdfKeptFonts{ctx, doc->fonts.count, doc->fonts.items};
            // The array itself was handed over, not copied, so the PdfDoc must forget it before it
            // is freed, or the pages' fonts would go with it.
            doc->fonts = {};
            Umo_Document_setImporterResources(document, kept, releaseKeptFonts);
        }
    }
    PdfDoc_free(doc, document);
    return e;
}

ErrorNumber PdfImport_loadPage(Umo_Document* document, std::int32_t flow)
{
    auto* doc = static_cast<PdfDoc*>(Umo_Document_getImporterState(document));
    // No state is attached when the document was converted in full or its state was dropped.
    if (doc == nullptr)
        return Err_nullArgument;
    // Flows count from 0 and the converter's pages from 1: flow 0 asks for page 1.
    return PdfDoc_convertKeptPage(doc, flow + 1);
}

void PdfImport_dropState(Umo_Document* document)
{
    auto* doc = static_cast<PdfDoc*>(Umo_Document_getImporterState(document));
    // Cleared before the free, so the document never points at a freed PdfDoc.
    Umo_Document_setImporterState(document, nullptr);
    PdfDoc_free(doc, document);
}

void PdfImport_release(EngineContext*, Importer*) {}

ErrorNumber PdfImport_register(EngineContext* ctx, Importer* record, void*)
{
    // The record is filled before the decoders are registered, so it is complete even when that
    // step returns an error.
    record->mimeScore = PdfImport_mimeScore;
    record->sniff = PdfImport_sniff;
    record->load = PdfImport_loadSlot;
    record->loadPage = PdfImport_loadPage;
    record->dropState = PdfImport_dropState;
    record->release = PdfImport_release;
    record->privateData = nullptr;
    record->enabled = 1;
    // The two decoders of PDF image data (sample data and CCITT fax).
    if (ctx != nullptr && ctx->imageManager != nullptr)
        return PdfImage_registerDecoders(ctx);
    return Err_none;
}
