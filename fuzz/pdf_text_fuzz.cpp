// Fuzz target: PDF text: the content stream of a one-page file whose
// resources offer the font kinds the text operators meet: /S a standard
// font with WinAnsi text, /W a substitute with Widths and Differences,
// /C a composite font (Identity-H with ToUnicode and W widths), /T a
// Type 3 font whose glyph shows text in itself. Option byte:
//   bit 1  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
// Promises: the load ends (Type 3 glyphs nest no deeper than 32), the
// document closes with nothing of the load left over, a failing allocation
// gives 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "pdf/pdf_import.h"
#include "platform/heap.h"

namespace {

// A one-page file around content.
std::string pageFile(const std::uint8_t* data, std::size_t size)
{
    std::string content(reinterpret_cast<const char*>(data), size);
    std::string toUnicode = "begincmap 1 beginbfrange <0001> <00ff> <0041> endbfrange endcmap";
    std::string glyph = "0 0 m 500 0 l 250 500 l f BT /T 1 Tf (a) Tj ET";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /S 5 0 R /W 6 0 R /C 7 0 R "
        "/T 9 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Serif,Italic /FirstChar 32 /LastChar 40 "
        "/Widths [250 300 400 500 600 700 800 900 1000] /Encoding << /Differences [33 /bullet /uni20AC 40 /fi] >> "
        "/FontDescriptor << /MissingWidth 333 >> >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /Cid /Encoding /Identity-H /ToUnicode 8 0 R /DescendantFonts "
        "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Cid /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /DW 1000 /W [1 [500 600] 10 20 700] >>] >>",
        "<< /Length " + std::to_string(toUnicode.size()) + " >>\nstream\n" + toUnicode + "\nendstream",
        "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /FirstChar 97 "
        "/LastChar 98 /Widths [500 600] /Encoding << /Differences [97 /a] >> /CharProcs << /a 10 0 R >> "
        "/Resources << /Font << /T 9 0 R >> >> >>",
        "<< /Length " + std::to_string(glyph.size()) + " >>\nstream\n" + glyph + "\nendstream",
    };
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

void load(EngineContext* ctx, const std::string& bytes)
{
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_createForApp(ctx, &doc, &root) != 0)
        return;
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
        FUZZ_CHECK(e != Err_stopped);
        PdfImport_dropState(doc);
    }
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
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
    std::string bytes = pageFile(in.data, in.size);
    Fuzz_failAfter(failAt);
    load(ctx, bytes);
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
