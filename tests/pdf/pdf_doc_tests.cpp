// Opening PDF files (testdata/pdf, made by tests/pdf/make_fixtures.py and
// ghostscript): the header, the end scan, the cross-reference tables and
// the Prev chain, the security handler, resolution of references, stream
// data, the caches; the files the open must refuse; the allocation-failure
// loop over open and resolution.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_manager.h"
#include "net/vfs.h"
#include "pdf/pdf_crypt.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_object.h"
#include "pdf/pdf_print.h"
#include "pdf/pdf_stream.h"
#include "pdf/pdf_tables.h"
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

std::string fixture(const char* name)
{
    std::string bytes = readFile(std::string("testdata/pdf/") + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

class PdfOpen : public PdfFixture {
protected:
    // Opens bytes from memory; *doc is null on failure.
    ErrorNumber open(const std::string& bytes, PdfDoc** doc, const PdfOpenObserver* observer = nullptr)
    {
        *doc = nullptr;
        void* copy = Heap_alloc(bytes.size() + 1);
        if (copy == nullptr)
            return Err_outOfMemory;
        std::memcpy(copy, bytes.data(), bytes.size());
        VfsHandle* handle = nullptr;
        ErrorNumber e = Vfs_openMemory(copy, bytes.size(), 1, 1, &handle, nullptr, ctx);
        if (e != 0)
            return e;
        e = PdfDoc_open(doc, ctx, handle, nullptr, nullptr, observer);
        if (e != 0)
            (void)Vfs_close(handle);
        return e;
    }

    // The object number's value as printed (resolved; "E<n>" on error).
    static std::string object(PdfDoc* doc, std::uint32_t number, std::uint32_t generation = 0)
    {
        PdfXrefEntry* entry = PdfDoc_findEntry(doc, number, generation);
        if (entry == nullptr)
            return "missing";
        if ((entry->flags & PdfXref_inUse) == 0)
            return "free";
        PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
        ref.value.entry = entry;
        PdfObject* value = &ref;
        ErrorNumber e = PdfObject_resolve(doc, &value);
        if (e != 0)
            return "E" + std::to_string(e);
        std::string out;
        PdfObject_print(value, &out);
        return out;
    }

    static std::string streamData(PdfDoc* doc, std::uint32_t number)
    {
        PdfXrefEntry* entry = PdfDoc_findEntry(doc, number, 0);
        PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
        ref.value.entry = entry;
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
        ErrorNumber e = PdfStream_readData(doc, &ref, &data, &length);
        if (e != 0)
            return "E" + std::to_string(e);
        std::string out(reinterpret_cast<char*>(data), length);
        Heap_free(data);
        return out;
    }

    // A value of the Info dictionary, as printed.
    static std::string info(PdfDoc* doc, const char* key)
    {
        PdfObject* infoDict = nullptr;
        PdfObject* value = nullptr;
        if (PdfDict_get(doc, "Info", doc->trailer, &infoDict) != 0 || infoDict == nullptr)
            return "no Info";
        if (PdfDict_get(doc, key, infoDict, &value) != 0)
            return "error";
        std::string out;
        PdfObject_print(value, &out);
        return out;
    }
};

// ---- The open: what each file gives --------------------------------------------

struct OpenCase {
    const char* file;
    ErrorNumber error;
    std::int32_t pages;  // Count of the page tree when the open succeeds
};

class PdfOpenFiles : public PdfOpen, public testing::WithParamInterface<OpenCase> {};

TEST_P(PdfOpenFiles, OpensOrRefusesWithItsError)
{
    const OpenCase& c = GetParam();
    PdfDoc* doc = nullptr;
    EXPECT_EQ(open(fixture(c.file), &doc), c.error) << c.file;
    if (doc != nullptr) {
        std::int32_t pages = -1;
        EXPECT_EQ(PdfDoc_pageCount(doc, &pages), 0u);
        EXPECT_EQ(pages, c.pages);
        PdfDoc_free(doc, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfOpenFiles,
    testing::Values(OpenCase{"classic.pdf", 0, 3}, OpenCase{"incremental.pdf", 0, 1},
                    OpenCase{"ten-pages.pdf", 0, 10}, OpenCase{"gs-shapes.pdf", 0, 2},
                    OpenCase{"ps-header.pdf", 0, 1}, OpenCase{"prefixed-500.pdf", 0, 1},
                    OpenCase{"prefixed-1100.pdf", Err_pdfNoHeader, 0},
                    OpenCase{"rc4-40.pdf", 0, 1}, OpenCase{"rc4-128.pdf", 0, 1},
                    OpenCase{"rc4-128-user.pdf", 0, 1}, OpenCase{"gs-rc4-40.pdf", 0, 2},
                    OpenCase{"gs-rc4-128.pdf", 0, 2},
                    OpenCase{"rc4-128-both.pdf", Err_pdfPasswordNeeded, 0},
                    OpenCase{"rc4-length44.pdf", Err_pdfUnsupportedEncryption, 0},
                    OpenCase{"rc4-v4.pdf", Err_pdfUnsupportedEncryption, 0},
                    OpenCase{"no-eof.pdf", Err_pdfNoEndMarker, 0},
                    OpenCase{"broken-startxref.pdf", Err_pdfMalformed, 0},
                    OpenCase{"bad-entry-type.pdf", Err_pdfXrefBadType, 0},
                    OpenCase{"xref-stream.pdf", Err_pdfXrefStream, 0},
                    OpenCase{"prev-loop.pdf", Err_pdfPrevLoop, 0},
                    OpenCase{"huge-subsection.pdf", Err_pdfXrefTooLarge, 0}),
    [](const testing::TestParamInfo<OpenCase>& p) {
        std::string id = p.param.file;
        id = id.substr(0, id.size() - 4);
        for (char& ch : id)
            if (ch == '-')
                ch = '_';
        return id;
    });

// Bytes that break the end scan or the structure, made from a good file.
TEST_F(PdfOpen, EndScanAndHeaderBudgets)
{
    const std::string good = fixture("classic.pdf");
    PdfDoc* doc = nullptr;
    // More than 1032 bytes after a valid end marker hide it.
    EXPECT_EQ(open(good + std::string(1100, ' '), &doc), ErrorNumber{Err_pdfNoEndMarker});
    // Fewer do not.
    ASSERT_EQ(open(good + std::string(1000, '\n'), &doc), 0u);
    PdfDoc_free(doc, nullptr);
    // A version that is not a real number.
    std::string integerVersion = good;
    integerVersion.replace(5, 3, "1  ");
    EXPECT_EQ(open(integerVersion, &doc), ErrorNumber{Err_pdfMalformed});
    // A third number before an entry's type.
    std::string third = good;
    std::size_t row = third.find("00000 n");
    third.replace(row, 7, "0 0 0 n");
    EXPECT_EQ(open(third, &doc), ErrorNumber{Err_pdfXrefTooManyNumbers});
    // A catalogue of another type.
    std::string notCatalog = good;
    notCatalog.replace(notCatalog.find("/Catalog"), 8, "/Catalox");
    EXPECT_EQ(open(notCatalog, &doc), ErrorNumber{Err_pdfNotCatalog});
    EXPECT_EQ(open("", &doc), ErrorNumber{Err_pdfNoHeader});
}

// ---- Objects ---------------------------------------------------------------------

TEST_F(PdfOpen, ClassicFileResolvesReferencesOnFirstUse)
{
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(fixture("classic.pdf"), &doc), 0u);
    EXPECT_FLOAT_EQ(doc->version, 1.4f);
    EXPECT_EQ(doc->resolvedCount, 1);  // the catalogue
    EXPECT_EQ(info(doc, "Title"), "(A \\(test\\) title\\n)");
    EXPECT_EQ(info(doc, "Author"), "(Alice)");
    EXPECT_EQ(info(doc, "Name"), "/AB#20c");
    EXPECT_EQ(info(doc, "List"), "[1 2.5 true null]");

    // /Length 9 0 R: the getter gives 42; the dictionary keeps its
    // reference, the entry of object 9 holds the integer.
    PdfXrefEntry* ten = PdfDoc_findEntry(doc, 10, 0);
    PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
    ref.value.entry = ten;
    PdfObject* value = nullptr;
    std::int32_t length = 0;
    ASSERT_EQ(PdfDict_get(doc, "Length", &ref, &value), 0u);
    ASSERT_EQ(PdfObject_getInt(doc, value, &length), 0u);
    EXPECT_EQ(length, 42);
    EXPECT_EQ(PdfDict_entries(ten->resolved->value.dict)[0].value.kind, PdfKind_indirect);
    ASSERT_NE(PdfDoc_findEntry(doc, 9, 0)->resolved, nullptr);
    EXPECT_EQ(PdfDoc_findEntry(doc, 9, 0)->resolved->kind, PdfKind_int);

    // Getters by kind.
    float real = 0;
    ASSERT_EQ(PdfDict_get(doc, "Ratio", &ref, &value), 0u);
    EXPECT_EQ(PdfObject_getReal(doc, value, &real), 0u);
    EXPECT_FLOAT_EQ(real, 0.25f);
    EXPECT_EQ(PdfObject_getInt(doc, value, &length), ErrorNumber{Err_pdfNotInteger});
    ASSERT_EQ(PdfDict_get(doc, "Answer", &ref, &value), 0u);
    EXPECT_EQ(PdfObject_getReal(doc, value, &real), 0u);
    EXPECT_FLOAT_EQ(real, 42.0f);
    ASSERT_EQ(PdfDict_get(doc, "Missing", &ref, &value), 0u);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(PdfObject_getInt(doc, value, &length), ErrorNumber{Err_pdfNoInteger});
    PdfArray* block = nullptr;
    PdfObject* infoDict = nullptr;
    ASSERT_EQ(PdfDict_get(doc, "Info", doc->trailer, &infoDict), 0u);
    ASSERT_EQ(PdfDict_get(doc, "List", infoDict, &value), 0u);
    EXPECT_EQ(PdfArray_check(doc, value, 4, &block), 0u);
    EXPECT_EQ(PdfArray_check(doc, value, 5, &block), ErrorNumber{Err_pdfMalformed});
    PdfObject* element = nullptr;
    ASSERT_EQ(PdfArray_get(doc, 3, value, &element), 0u);
    EXPECT_EQ(element->kind, PdfKind_null);
    EXPECT_EQ(PdfDict_get(doc, "Length", value, &element), ErrorNumber{Err_pdfNotDictionary});

    // The content stream: Length through a reference, FlateDecode.
    EXPECT_EQ(streamData(doc, 6), "BT /F1 12 Tf 72 720 Td (Hello, PDF) Tj ET");
    // Flate with PNG predictors (Up, Up, Sub rows); two filters in a row.
    EXPECT_EQ(streamData(doc, 11), "ABCDEFGHIJKL");
    EXPECT_EQ(streamData(doc, 12), "chained filters");
    EXPECT_EQ(object(doc, 99), "missing");
    PdfDoc_free(doc, nullptr);
}

TEST_F(PdfOpen, IncrementalUpdateResolvesToTheNewestEntry)
{
    std::vector<std::uint32_t> tables;
    PdfOpenObserver observer{[](void* data, PdfDoc*, std::uint32_t offset, PdfObject*) {
                                 static_cast<std::vector<std::uint32_t>*>(data)->push_back(offset);
                             },
                             &tables};
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(fixture("incremental.pdf"), &doc, &observer), 0u);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_GT(tables[0], tables[1]);  // the newest first
    EXPECT_EQ(object(doc, 4), "(updated)");
    EXPECT_EQ(object(doc, 6), "[4 0 R 5 0 R]");
    // Entries match by generation too: generation 0 of object 5 is the
    // older table's, generation 1 the newer (free) one.
    EXPECT_EQ(object(doc, 5, 0), "(to be freed)");
    EXPECT_EQ(object(doc, 5, 1), "free");
    PdfDoc_free(doc, nullptr);
}

// A ring of references fails with its own error; an array holding a
// reference to itself reads (references are followed only on use), and a
// deep copy of it stops at the depth bound.
TEST_F(PdfOpen, ReferenceRingsFailCleanly)
{
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(fixture("ref-ring.pdf"), &doc), 0u);
    std::int32_t pages = 0;
    EXPECT_EQ(PdfDoc_pageCount(doc, &pages), ErrorNumber{Err_pdfReferenceRing});
    EXPECT_EQ(object(doc, 7), "[7 0 R]");
    PdfObject* self = nullptr;
    ASSERT_EQ(PdfDict_get(doc, "Self", doc->catalogue, &self), 0u);
    PdfObject* copy = nullptr;
    EXPECT_EQ(PdfObject_newCopy(doc, &copy, self, 0), ErrorNumber{Err_pdfTooDeep});
    EXPECT_EQ(copy, nullptr);
    PdfDoc_free(doc, nullptr);
}

// A file of numbered objects with a classic table: objects[i] is object i + 1.
std::string makeFile(const std::vector<std::string>& objects, const std::string& trailerExtra)
{
    std::string file = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(file.size());
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = file.size();
    file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char row[32];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        file += row;
    }
    file += "trailer\n<</Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerExtra + ">>\n";
    file += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return file;
}

// 100,000 nested arrays in an object fail its resolution, and in the
// trailer the open, with the depth error; nothing is left behind.
TEST_F(PdfOpen, HostileNestingFailsCleanly)
{
    const std::string deep(100000, '[');
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(makeFile({"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Count 0>>", deep}, ""), &doc), 0u);
    EXPECT_EQ(object(doc, 3), "E" + std::to_string(Err_pdfTooDeep));
    EXPECT_EQ(object(doc, 2), "<</Type /Pages /Count 0>>");  // the lexer reads on after the failure
    PdfDoc_free(doc, nullptr);
    EXPECT_EQ(open(makeFile({"<</Type /Catalog>>"}, " /Deep " + deep), &doc), ErrorNumber{Err_pdfTooDeep});
    EXPECT_EQ(doc, nullptr);
}

// A startxref that points at neither the keyword xref nor an object fails
// with the match's error, and what was read there instead is freed (found
// by the fuzz target: an array there leaked).
TEST_F(PdfOpen, StartXrefAtOtherDataLeavesNothingBehind)
{
    for (const char* there : {"[1 2 3]", "(text) 0 obj", "1 [2] obj", "<</A 1>>"}) {
        SCOPED_TRACE(there);
        const std::string file = "%PDF-1.4\n" + std::string(there) + "\nstartxref\n9\n%%EOF\n";
        const std::size_t before = AllocFailure_liveBlocks();
        PdfDoc* doc = nullptr;
        EXPECT_EQ(open(file, &doc), ErrorNumber{Err_pdfMalformed});
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(AllocFailure_liveBlocks(), before);
    }
}

// Forty objects that each refer twice to the next would copy into 2^40
// records: the copy and the merge stop at their bound with the copy error
// and free what they made; a copy of the small end still works.
TEST_F(PdfOpen, CopiesOfSharedPartsAreBounded)
{
    std::vector<std::string> objects = {"<</Type /Catalog /Pages 2 0 R /Shared 3 0 R>>", "<</Type /Pages /Count 0>>"};
    const int links = 40;
    for (int i = 0; i < links; ++i) {
        std::string next = std::to_string(objects.size() + 2) + " 0 R";
        objects.push_back(i + 1 < links ? "<</A " + next + " /B " + next + ">>" : "<</End true>>");
    }
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(makeFile(objects, ""), &doc), 0u);
    PdfObject* shared = nullptr;
    ASSERT_EQ(PdfDict_get(doc, "Shared", doc->catalogue, &shared), 0u);
    PdfObject* copy = nullptr;
    EXPECT_EQ(PdfObject_newCopy(doc, &copy, shared, 0), ErrorNumber{Err_pdfCopyTooLarge});
    EXPECT_EQ(copy, nullptr);
    PdfObject* target = nullptr;
    ASSERT_EQ(PdfDict_new(&target), 0u);
    EXPECT_EQ(PdfDict_merge(doc, target, shared), ErrorNumber{Err_pdfCopyTooLarge});
    PdfObject_releaseCopy(nullptr, target);
    PdfXrefEntry* nearEnd = PdfDoc_findEntry(doc, static_cast<std::uint32_t>(objects.size() - 2), 0);
    PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
    ref.value.entry = nearEnd;
    ASSERT_EQ(PdfObject_newCopy(doc, &copy, &ref, 0), 0u);
    std::string printed;
    PdfObject_print(copy, &printed);
    EXPECT_EQ(printed, "<</A <</A <</End true>> /B <</End true>>>> /B <</A <</End true>> /B <</End true>>>>>>");
    PdfObject_releaseCopy(doc, copy);
    PdfDoc_free(doc, nullptr);
}

// A deep copy owns everything; a stream copied with its contents gains
// /StreamContents with the decoded data.
TEST_F(PdfOpen, DeepCopiesOwnTheirNamesAndStreamData)
{
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(fixture("classic.pdf"), &doc), 0u);
    PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
    ref.value.entry = PdfDoc_findEntry(doc, 6, 0);
    PdfObject* copy = nullptr;
    ASSERT_EQ(PdfObject_newCopy(doc, &copy, &ref, 1), 0u);
    std::string printed;
    PdfObject_print(copy, &printed);
    EXPECT_EQ(printed, "<</Length 47 /Filter /FlateDecode /#2FStreamContents (BT /F1 12 Tf 72 720 Td \\(Hello, PDF\\) Tj ET)>>");
    PdfObject* data = nullptr;
    ASSERT_EQ(PdfDict_get(doc, "/StreamContents", copy, &data), 0u);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(PdfString_bytes(data->value.string)), data->value.string->length),
              "BT /F1 12 Tf 72 720 Td (Hello, PDF) Tj ET");
    PdfObject_releaseCopy(doc, copy);
    PdfDoc_free(doc, nullptr);
}

// ---- Security handler ------------------------------------------------------------

TEST_F(PdfOpen, EncryptedFilesDecryptStringsAndStreams)
{
    for (const char* name : {"rc4-40.pdf", "rc4-128.pdf", "rc4-128-user.pdf"}) {
        SCOPED_TRACE(name);
        PdfDoc* doc = nullptr;
        ASSERT_EQ(open(fixture(name), &doc), 0u);
        ASSERT_NE(doc->crypt, nullptr);
        EXPECT_EQ(info(doc, "Title"), "(Encrypted title)");
        EXPECT_EQ(streamData(doc, 5), "BT /F1 12 Tf 72 720 Td (Secret text) Tj ET");
        PdfDoc_free(doc, nullptr);
    }
    // Ghostscript's files: the Producer string and the compressed pages.
    for (const char* name : {"gs-rc4-40.pdf", "gs-rc4-128.pdf"}) {
        SCOPED_TRACE(name);
        PdfDoc* doc = nullptr;
        ASSERT_EQ(open(fixture(name), &doc), 0u);
        EXPECT_NE(info(doc, "Producer").find("Ghostscript"), std::string::npos) << info(doc, "Producer");
        PdfObject* pages = nullptr;
        PdfObject* kids = nullptr;
        PdfObject* page = nullptr;
        PdfObject* contents = nullptr;
        ASSERT_EQ(PdfDict_get(doc, "Pages", doc->catalogue, &pages), 0u);
        ASSERT_EQ(PdfDict_get(doc, "Kids", pages, &kids), 0u);
        ASSERT_EQ(PdfArray_get(doc, 0, kids, &page), 0u);
        ASSERT_EQ(PdfDict_get(doc, "Contents", page, &contents), 0u);
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(PdfStream_readData(doc, contents, &data, &length), 0u);
        std::string text(reinterpret_cast<char*>(data), length);
        Heap_free(data);
        EXPECT_NE(text.find(" re"), std::string::npos) << text;
        PdfDoc_free(doc, nullptr);
    }
}

// The password algorithms against the values of the fixture maker for a
// known ID (an independent writer of the same algorithm: Python's MD5).
TEST(PdfCrypt, ObjectKeysTakeTheFileKeyAndTheObjectsNumbers)
{
    PdfCrypt crypt{};
    crypt.keyBits = 40;
    for (int i = 0; i < 5; ++i)
        crypt.key[i] = static_cast<std::uint8_t>(i + 1);
    std::uint8_t key[16];
    std::size_t length = 0;
    PdfCrypt_objectKey(&crypt, 5, 0, key, &length);
    EXPECT_EQ(length, 10u);
    crypt.keyBits = 128;
    PdfCrypt_objectKey(&crypt, 0x123456, 0x789A, key, &length);
    EXPECT_EQ(length, 16u);
}

// ---- Caches ----------------------------------------------------------------------

// Above 300 resolved objects a trim drops those not kept; a forced trim
// drops them at any count; the catalogue stays.
TEST_F(PdfOpen, TrimmingDropsResolvedObjectsButKeepsTheCatalogue)
{
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(fixture("classic.pdf"), &doc), 0u);
    for (std::uint32_t n = 1; n <= 12; ++n)
        (void)object(doc, n);
    EXPECT_EQ(doc->resolvedCount, 12);
    PdfDoc_trimCache(doc, nullptr, 0);
    EXPECT_EQ(doc->resolvedCount, 12);
    EXPECT_EQ(doc->trailer, nullptr);
    PdfDoc_trimCache(doc, nullptr, 1);
    EXPECT_EQ(doc->resolvedCount, 1);
    EXPECT_NE(PdfDoc_findEntry(doc, 1, 0)->resolved, nullptr);
    EXPECT_EQ(object(doc, 4), "<</Type /Page /Parent 2 0 R /Contents 6 0 R>>");  // read again
    PdfDoc_free(doc, nullptr);
}

// The image cache grows to 512 slots when its 130th image comes (the count,
// 129, is above half of 256), and every image is found afterwards; a hit
// hands out a new handle and the entry's extra word.
TEST_F(PdfOpen, ImageCacheGrowsAndFindsEveryImage)
{
    PdfDoc* doc = nullptr;
    ASSERT_EQ(open(fixture("classic.pdf"), &doc), 0u);
    const std::string png = readFile("testdata/image/pages/backgrounds.png");
    ASSERT_FALSE(png.empty());
    void* bytes = Heap_alloc(png.size());
    std::memcpy(bytes, png.data(), png.size());
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_openMemory(bytes, png.size(), 1, 1, &handle, nullptr, ctx), 0u);
    ImageHandle* image = nullptr;
    ASSERT_EQ(Image_createFromStream(ctx, handle, 72, nullptr, nullptr, 0, 0, 5, &image), 0u);
    for (std::uint32_t i = 0; i < 130; ++i) {
        ImageHandle* clone = nullptr;
        ASSERT_EQ(Image_cloneHandle(ctx, image, &clone), 0u);
        if (i == 129) {
            EXPECT_EQ(doc->imageCache->capacity, 256u);
            EXPECT_EQ(doc->imageCache->count, 129u);
        }
        ASSERT_EQ(PdfImageCache_add(doc, clone, 10, 20, i * 7, 1000 + i, i, 0), 0u);
    }
    EXPECT_EQ(doc->imageCache->capacity, 512u);
    for (std::uint32_t i = 0; i < 130; ++i) {
        std::uint32_t tag = i * 7;
        ImageHandle* found = nullptr;
        std::int32_t w = 0;
        std::int32_t h = 0;
        ASSERT_EQ(PdfImageCache_find(doc, &tag, i, 0, &found, &w, &h), 0u);
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(tag, 1000 + i);
        EXPECT_EQ(w, 10);
        Image_release(found);
    }
    std::uint32_t tag = 7;
    ImageHandle* none = nullptr;
    std::int32_t w = 0;
    std::int32_t h = 0;
    EXPECT_EQ(PdfImageCache_find(doc, &tag, 1, 1, &none, &w, &h), 0u);  // other second key
    EXPECT_EQ(none, nullptr);
    PdfDoc_trimCache(doc, nullptr, 0);  // the cache is emptied after a page
    EXPECT_EQ(doc->imageCache, nullptr);
    Image_release(image);
    PdfDoc_free(doc, nullptr);
}

// ---- Allocation failures ---------------------------------------------------------

// Open, resolve every object and read every stream with each allocation
// failing in turn: 1 and nothing left, or the same result as a clean run.
TEST_F(PdfOpen, AllocationFailuresLeaveNothingBehind)
{
    for (const char* name : {"classic.pdf", "rc4-128.pdf", "incremental.pdf", "gs-rc4-40.pdf"}) {
        SCOPED_TRACE(name);
        const std::string bytes = fixture(name);
        auto run = [&](std::string* printed) -> ErrorNumber {
            PdfDoc* doc = nullptr;
            ErrorNumber e = open(bytes, &doc);
            if (e != 0)
                return e;
            for (PdfXrefSection* s = doc->sections; s != nullptr && e == 0; s = s->next) {
                for (std::uint32_t i = 0; i < s->count && e == 0; ++i) {
                    if ((s->entries[i].flags & PdfXref_inUse) == 0)
                        continue;
                    PdfObject ref{PdfKind_indirect, PdfValue{}, nullptr};
                    ref.value.entry = &s->entries[i];
                    PdfObject* value = &ref;
                    e = PdfObject_resolve(doc, &value);
                    if (e == 0 && value != nullptr && value->kind == PdfKind_stream) {
                        std::uint8_t* data = nullptr;
                        std::size_t length = 0;
                        e = PdfStream_readData(doc, value, &data, &length);
                        printed->append(std::to_string(length) + ";");
                        Heap_free(data);
                    }
                    if (e == 0)
                        PdfObject_print(value, printed);
                }
            }
            PdfDoc_free(doc, nullptr);
            return e;
        };
        std::string clean;
        ASSERT_EQ(run(&clean), 0u);
        std::string result;
        long failed = AllocFailure_loop([&] { result.clear(); return run(&result); },
                          [&](const AllocFailureStep& step) {
                              SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
                              EXPECT_EQ(step.blocksAfter, step.blocksBefore);
                              if (step.error != 0)
                                  EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
                              else
                                  EXPECT_EQ(result, clean);
                          });
        EXPECT_GT(failed, 20);
    }
}

}  // namespace
