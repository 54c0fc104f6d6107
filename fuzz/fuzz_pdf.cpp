/*
 * Builds a PDF file as a string from object bodies, and runs a string of bytes through the PDF
 * importer into a new document. The two functions share no state, so the loader also takes bytes
 * that the builder did not make.
 */
#include "fuzz/fuzz_pdf.h"

#include <cstdio>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "pdf/pdf_import.h"
#include "platform/heap.h"

std::string FuzzPdf_file(const std::vector<std::string>& objects)
{
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object's header is appended, since a cross-reference entry points at
        // the object number: the first object gets 9, the length of the "%PDF-1.4" line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        // Entries have a fixed width of 20 bytes (10 + 1 + 5 + 1 + 1, then a space and a newline),
        // as the format requires.
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

void FuzzPdf_load(EngineContext* ctx, const std::string& bytes)
{
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_createForApp(ctx, &doc, &root) != 0)
        return;
    // The extra byte keeps the request above zero for empty input.
    void* copy = Heap_alloc(bytes.size() + 1);
    VfsHandle* handle = nullptr;
    if (copy != nullptr) {
        std::memcpy(copy, bytes.data(), bytes.size());
        if (Vfs_openMemory(copy, bytes.size(), 1, 1, &handle, nullptr, ctx) != 0)
            handle = nullptr;
    }
    if (handle != nullptr) {
        Importer record{};
        (void)PdfImport_register(ctx, &record, nullptr);
        ErrorNumber e = record.load(ctx, &record, nullptr, handle, doc, root);
        // Other errors are accepted, as damaged bytes may fail to load.
        FUZZ_CHECK(e != Err_stopped);
        // Goes by the document, so it must come before the close.
        PdfImport_dropState(doc);
    }
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
}
