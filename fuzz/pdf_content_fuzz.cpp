// Fuzz target: PDF pages into a document through the importer's load: the
// page tree walk, content streams through the interpreter, forms, colour
// spaces and painting. Option byte:
//   bit 0  the input is a whole file; else it is the content stream of a
//          one-page file whose resources offer a form (/F, which draws
//          itself when the content asks for /F), an ExtGState (/E) and an
//          ICC colour space (/C)
//   bit 1  one engine heap allocation of this thread fails: the next two
//          bytes give which, counted from the start
// Promises: the load ends (no page runs without end), the document closes
// with nothing of the load left over, a failing allocation gives 1.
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
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /F 5 0 R >> "
        "/ExtGState << /E << /LW 3 /LC 1 /LJ 2 /ML 4 >> >> /ColorSpace << /C [/ICCBased 6 0 R] >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Subtype /Form /BBox [0 0 50 50] /Matrix [1 0 0 1 5 5] /Resources << /XObject << /F 5 0 R >> >> "
        "/Length 20 >>\nstream\n0 0 9 9 re f /F Do \nendstream",
        "<< /N 3 /Length 0 >>\nstream\n\nendstream",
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
    std::string bytes = (options & 1) != 0 ? std::string(reinterpret_cast<const char*>(in.data), in.size)
                                           : pageFile(in.data, in.size);
    Fuzz_failAfter(failAt);
    FuzzPdf_load(ctx, bytes);
    Fuzz_failAfter(0);
    (void)Heap_takeOutOfMemoryFlag();
    return 0;
}
