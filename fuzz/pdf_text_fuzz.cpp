// Fuzz target: PDF text: the content stream of a one-page file whose
// resources offer the font kinds the text operators meet: /S a standard
// font with WinAnsi text, /W a substitute with Widths and Differences,
// /C a composite font (Identity-H with ToUnicode and W widths), /T a
// Type 3 font whose glyph shows text in itself, /V a vertical composite
// font (Identity-V with DW2 and W2), /Y Symbol without a program. Option
// byte:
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
#include "fuzz/fuzz_pdf.h"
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
        "/T 9 0 R /V 11 0 R /Y 12 0 R >> >> >>",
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
        "<< /Type /Font /Subtype /Type0 /BaseFont /Vert /Encoding /Identity-V /DescendantFonts [<< /Type /Font "
        "/Subtype /CIDFontType0 /BaseFont /Vert /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
        "/Supplement 0 >> /DW2 [900 -1100] /W2 [65 [-800 300 700 -900 250 800] 70 80 -1200 500 880] >> ] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
    };
    return FuzzPdf_file(objects);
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
    FuzzPdf_load(ctx, bytes);
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
