// Fuzz target: the Word reader over a compound file: the FIB of both
// versions, the piece table, the bin tables and their property pages, the
// sections and the style sheet, then the main text with every paragraph's
// and run's properties. Every walk ends; the paragraphs visited are capped.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "net/vfs.h"
#include "office/word/doc_reader.h"
#include "platform/context.h"

namespace {

constexpr std::uint32_t k_maxParagraphs = 4096;

void walk(DocReader* reader)
{
    std::uint32_t paragraphs = 0;
    for (std::uint32_t cp = 0; cp < reader->storyCp[1] && paragraphs < k_maxParagraphs; ++paragraphs) {
        std::uint32_t end = 0;
        if (Doc_paragraphEnd(reader, cp, &end) != 0)
            return;
        FUZZ_CHECK(end > cp && end <= Doc_storyEnd(reader, cp));
        DocPap pap;
        DocPap_setDefaults(&pap);
        DocTap tap{};
        (void)Doc_paragraphProperties(reader, cp, &pap, &tap);
        for (std::uint32_t run = cp; run < end;) {
            std::uint32_t runEnd = 0;
            if (Doc_runEnd(reader, run, &runEnd) != 0)
                break;
            FUZZ_CHECK(runEnd > run);
            DocChp chp;
            (void)Doc_runProperties(reader, run, pap, &chp);
            std::uint32_t reached = 0;
            const std::uint8_t* chars = nullptr;
            bool wide = false;
            if (Doc_fetchText(reader, run, runEnd, &reached, &chars, &wide) == 0)
                FUZZ_CHECK(reached >= run && reached <= runEnd);
            run = runEnd < end ? runEnd : end;
        }
        DocSep sep;
        DocSep_setDefaults(&sep);
        (void)Doc_sectionProperties(reader, cp, &sep);
        cp = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static EngineContext ctx;
    VfsHandle* loader = nullptr;
    if (Vfs_openMemory(data, size, 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr, &ctx) != 0)
        return 0;
    DocReader* reader = nullptr;
    if (DocReader_open(&ctx, loader, &reader) == 0)
        walk(reader);
    DocReader_close(&reader);
    FUZZ_CHECK(reader == nullptr);
    (void)Vfs_close(loader);
    return 0;
}
