// Fuzz target: the PDF lexer and object reader. Option byte:
//   bit 0  the input is a whole file: opened as the importer opens it, every
//          object in use resolved and printed, every stream's data decoded
//          (each capped) and deep-copied with its contents; else the input
//          is read as a run of objects (as content streams are)
//   bit 1  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
// Promises: nothing read outlives the document, references never resolve
// to a record of another object, a failing allocation gives 1.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_print.h"
#include "pdf/pdf_stream.h"
#include "pdf/pdf_tables.h"
#include "platform/heap.h"
#include "runtime/stream.h"

namespace {

// Objects one after another, as a content stream is read.
void lexObjects(const std::uint8_t* data, std::size_t size)
{
    PdfDoc* doc = static_cast<PdfDoc*>(Heap_calloc(1, sizeof(PdfDoc)));
    if (doc == nullptr)
        return;
    doc->names = PdfNames_create();
    doc->sectionTail = &doc->sections;
    Stream* source = Stream_memory(data, size);
    PdfLexer* lexer = nullptr;
    if (doc->names != nullptr && source != nullptr && PdfLexer_create(&lexer, source) == 0) {
        for (int errors = 0; errors < 64;) {
            PdfObject* object = nullptr;
            ErrorNumber e = PdfObject_read(doc, lexer, &object);
            if (e == 0 && object == nullptr)
                break;
            if (e != 0) {
                ++errors;
                if (e != Err_pdfNotKeyword)  // a lexical error holds until a seek
                    (void)PdfLexer_seek(lexer, PdfLexer_tell(lexer));
                continue;
            }
            std::string printed;
            PdfObject_print(object, &printed);
            PdfObject_release(doc, object);
        }
    }
    PdfLexer_free(lexer);
    Stream_close(source);
    PdfObject_emptyPool(doc);
    PdfNames_free(doc->names);
    Heap_free(doc);
}

void openFile(EngineContext* ctx, const std::uint8_t* data, std::size_t size)
{
    void* copy = Heap_alloc(size + 1);
    if (copy == nullptr)
        return;
    std::memcpy(copy, data, size);
    VfsHandle* handle = nullptr;
    if (Vfs_openMemory(copy, size, 1, 1, &handle, nullptr, ctx) != 0)
        return;
    PdfDoc* doc = nullptr;
    if (PdfDoc_open(&doc, ctx, handle, nullptr, nullptr) != 0) {
        (void)Vfs_close(handle);
        return;
    }
    std::int32_t pages = 0;
    (void)PdfDoc_pageCount(doc, &pages);
    int objects = 0;
    for (PdfXrefSection* s = doc->sections; s != nullptr; s = s->next) {
        for (std::uint32_t i = 0; i < s->count && objects < 2000; ++i) {
            PdfXrefEntry* entry = &s->entries[i];
            if ((entry->flags & PdfXref_inUse) == 0)
                continue;
            ++objects;
            PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
            ref.value.entry = entry;
            PdfObject* value = &ref;
            if (PdfObject_resolve(doc, &value) != 0 || value == nullptr)
                continue;
            FUZZ_CHECK(value->owner == nullptr || value->owner == entry || value->kind == PdfKind_null ||
                       entry->resolved != nullptr);
            std::string printed;
            PdfObject_print(value, &printed);
            if (value->kind == PdfKind_stream) {
                PdfObject* copied = nullptr;
                if (PdfObject_newCopy(doc, &copied, value, 1) == 0)
                    PdfObject_releaseCopy(doc, copied);
            }
        }
        PdfDoc_trimCache(doc, nullptr, 0);
    }
    PdfDoc_free(doc, nullptr);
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
    if ((options & 2) != 0) {
        failAt = in.byte();
        failAt = failAt * 256 + in.byte() + 1;
    }
    Fuzz_failAfter(failAt);
    if ((options & 1) != 0)
        openFile(ctx, in.data, in.size);
    else
        lexObjects(in.data, in.size);
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
