// Fuzz target: the PowerPoint importer's load into a document: the current
// user, the persist directory and its chain of edits, the document
// container with fonts, master styles, drawing group and masters, and the
// slides with their shapes and text frames. The input is the file itself, so
// real presentations are seeds; its last byte is also an option byte (a
// compound file's last sector ends in padding):
//   bit 0  one engine heap allocation of this thread fails: the two bytes
//          before it give which, counted from the start
//   bit 1  slides load on demand: the load converts the first slide and then
//          every slide is asked for in turn
// An input that is not a compound file goes to the text-record readers
// instead (style runs, a master style, a ruler, header/footer settings).
// Promises: the load ends (the edit chain and every walk advance), a failing
// allocation gives 1 (or is absorbed), and the document closes with
// everything it was given.
#include <cstdint>

#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "office/ppt/ppt_state.h"
#include "office/ppt/ppt_text.h"
#include "office/ppt_import.h"

namespace {

void textRecords(const std::uint8_t* data, std::size_t size)
{
    const auto n = static_cast<std::uint32_t>(size);
    PptRuns runs{};
    if (PptImport_readStyleRuns(&runs, data[0], data + 1, n - 1) == 0)
        PptImport_applyRuler(&runs, data + 1, n - 1);
    PptRuns_free(&runs);
    PptMasterStyles styles{};
    (void)PptImport_readMasterStyle(&styles, data[0] % 10, data + 1, n - 1);
    PptImport_inheritMasterStyles(&styles, data[0] & 1);
    PptHeadersFooters hf{};
    (void)PptImport_readHeadersFooters(&hf, data + 1, n - 1);
    PptHeadersFooters_clear(&hf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineContext* ctx = Fuzz_engineFailing();
    if (size < 3 || size > (64u << 20))
        return 0;
    if (data[0] != 0xD0) {
        textRecords(data, size);
        return 0;
    }
    const bool failOne = (data[size - 1] & 1) != 0;
    const bool onDemand = (data[size - 1] & 2) != 0;
    const long which = long(data[size - 3]) | long(data[size - 2]) << 8;
    Umo_Document* document = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &document, &root) != 0)
        return 0;
    if (onDemand) {
        document->pageOnDemand = 1;
        document->docFlags |= 4;
    }
    VfsHandle* stream = nullptr;
    if (Vfs_openMemory(data, size, 0, VfsOpen_read | VfsOpen_randomAccess, &stream, nullptr, ctx) == 0) {
        Fuzz_failAfter(failOne ? which + 1 : 0);
        const ErrorNumber err = PptImport_load(ctx, nullptr, nullptr, stream, document, root);
        const bool failed = failOne && Fuzz_failCountdown() == 0;
        Fuzz_failAfter(0);
        FUZZ_CHECK(!failed || err == 0 || err == Err_outOfMemory || err >= 0xE00);
        if (auto* state = static_cast<PptState*>(Umo_Document_getImporterState(document))) {
            for (std::uint32_t i = 1; i < state->slideCount && i < 64; ++i)
                (void)PptImport_loadPage(document, std::int32_t(i));
            PptImport_dropState(document);
        }
    }
    Umo_Node_release(document, root);
    Umo_Document_close(document);
    return 0;
}
