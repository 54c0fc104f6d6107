// The PDF importer's record: the MIME score and the sniff, and loads into a
// document with and without pages on demand (pages become flows; their
// content waits for the page module and the load says so).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "net/vfs.h"
#include "pdf/pdf_import.h"
#include "platform/heap.h"
#include "tests/pdf/pdf_layer.h"
#include "tests/support/alloc_failure.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct SniffCase {
    const char* id;
    std::string bytes;
    bool pdf;
};

class PdfSniff : public testing::TestWithParam<SniffCase> {};

TEST_P(PdfSniff, FindsTheHeaderInTheFirstWindow)
{
    const std::string& b = GetParam().bytes;
    EXPECT_EQ(PdfImport_sniffBytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), GetParam().pdf);
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfSniff,
    testing::Values(SniffCase{"plainHeader", "%PDF-1.4\n", true},
                    SniffCase{"postScriptHeader", "%!PS-Adobe-3.0 PDF-1.3\n", true},
                    SniffCase{"afterOtherBytes", std::string(900, 'x') + "%PDF-1.7", true},
                    SniffCase{"versionCutOff", std::string(1017, 'x') + "%PDF-1.", false},
                    SniffCase{"versionNotDigits", "%PDF-x.y", false},
                    SniffCase{"postScriptWithoutPdf", "%!PS-Adobe-3.0 EPSF-3.0", false},
                    SniffCase{"noPercent", "PDF-1.4", false}),
    [](const testing::TestParamInfo<SniffCase>& p) { return std::string(p.param.id); });

TEST(PdfImporter, ScoresItsMimeTypeInAnyCase)
{
    std::int32_t score = -1;
    EXPECT_EQ(PdfImport_mimeScore(nullptr, nullptr, u"Application/PDF", &score), 0u);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(PdfImport_mimeScore(nullptr, nullptr, u"application/pdfx", &score), 0u);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(PdfImport_mimeScore(nullptr, nullptr, nullptr, &score), 0u);
    EXPECT_EQ(score, 0);
}

class PdfLoad : public PdfFixture {
protected:
    void SetUp() override
    {
        PdfFixture::SetUp();
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        PdfFixture::TearDown();
    }
    // Loads a file of testdata/pdf through the importer's load slot.
    ErrorNumber load(const char* name)
    {
        std::string bytes = readFile(std::string("testdata/pdf/") + name);
        return PdfLayer_loadBytes(ctx, doc, bytes);
    }
    int flows()
    {
        int n = 0;
        while (Umo_Document_getFlow(doc, static_cast<std::uint32_t>(n)) != nullptr)
            ++n;
        return n;
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

// Every page becomes a flow.
TEST_F(PdfLoad, EveryPageBecomesAFlow)
{
    EXPECT_EQ(load("ten-pages.pdf"), ErrorNumber{Err_none});
    EXPECT_EQ(flows(), 10);
    EXPECT_EQ(Umo_Document_getImporterState(doc), nullptr);
    EXPECT_TRUE(Umo_Document_hasFlags(doc, Umo_DocFlag_pagesOnDemand));
}

// With pages on demand page 1 is converted and the nine others are
// placeholder flows, marked unloaded.
TEST_F(PdfLoad, PagesOnDemandMakeUnloadedPlaceholders)
{
    doc->pageOnDemand = 1;
    EXPECT_EQ(load("ten-pages.pdf"), ErrorNumber{Err_none});
    ASSERT_EQ(flows(), 10);
    EXPECT_NE(Umo_Document_getImporterState(doc), nullptr);
    EXPECT_FALSE(Umo_Group_isUnloaded(doc, Umo_Document_getFlow(doc, 0)));
    for (std::uint32_t i = 1; i < 10; ++i)
        EXPECT_TRUE(Umo_Group_isUnloaded(doc, Umo_Document_getFlow(doc, i))) << i;
    PdfImport_dropState(doc);
}

// Files the open refuses fail the load with the open's error; the handle
// is closed either way (the leak check of the sanitizer build sees it).
TEST_F(PdfLoad, RefusedFilesFailTheLoadWithTheirError)
{
    EXPECT_EQ(load("xref-stream.pdf"), ErrorNumber{Err_pdfXrefStream});
    EXPECT_EQ(load("rc4-128-both.pdf"), ErrorNumber{Err_pdfPasswordNeeded});
    EXPECT_EQ(load("prev-loop.pdf"), ErrorNumber{Err_pdfPrevLoop});
    EXPECT_EQ(flows(), 0);
}

// The load with each allocation failing in turn, into a fresh document
// each time: out of memory, or the clean run's result and ten flows; the
// document closes cleanly either way.
TEST_F(PdfLoad, AllocationFailuresInTheLoadFailCleanly)
{
    const std::string bytes = readFile("testdata/pdf/ten-pages.pdf");
    int pages = -1;
    auto run = [&]() -> ErrorNumber {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ErrorNumber e = Umo_Document_createForApp(ctx, &d, &r);
        if (e != 0)
            return e;
        d->pageOnDemand = 1;
        void* copy = Heap_alloc(bytes.size());
        VfsHandle* handle = nullptr;
        if (copy == nullptr) {
            e = Err_outOfMemory;
        } else {
            std::memcpy(copy, bytes.data(), bytes.size());
            e = Vfs_openMemory(copy, bytes.size(), 1, 1, &handle, nullptr, ctx);
        }
        if (e == 0) {
            Importer record{};
            (void)PdfImport_register(ctx, &record, nullptr);
            e = record.load(ctx, &record, nullptr, handle, d, r);
        }
        pages = 0;
        while (Umo_Document_getFlow(d, static_cast<std::uint32_t>(pages)) != nullptr)
            ++pages;
        PdfImport_dropState(d);
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        return e;
    };
    ASSERT_EQ(run(), ErrorNumber{Err_none});
    long failed = AllocFailure_loop(run, [&](const AllocFailureStep& step) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
        EXPECT_EQ(step.blocksAfter, step.blocksBefore);
        if (step.error != Err_none)
            EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
        else
            EXPECT_EQ(pages, 10);
    });
    EXPECT_GT(failed, 10);  // the loop reached the open and the flows
}

}  // namespace
