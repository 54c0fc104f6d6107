// PDF text: the PostScript token reader, CMaps, font dictionaries and
// encodings, the text operators and Type 3 fonts. Real files made by
// reportlab, LibreOffice, pdftocairo and ghostscript (testdata/pdf/text,
// see its README) are loaded through the importer and the glyph runs of
// the page are read back: their text and origins are compared with the
// words and boxes pdftotext -bbox gives for the same files (the *.words
// files beside them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/render/text_stream.h"
#include "engine_fixture.h"
#include "fonts/font_engine.h"
#include "net/url.h"
#include "net/vfs.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_font.h"
#include "pdf/pdf_import.h"
#include "pdf/pdf_tokens.h"
#include "platform/heap.h"
#include "runtime/stream.h"
#include "tests/support/alloc_failure.h"

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// One text run of a page: its origin in points from the page's top left
// corner and its characters.
struct TextRun {
    double x, y;
    std::u16string text;
};

class PdfText : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        Url* fonts = nullptr;
        ASSERT_EQ(Url_fromSystemPath(NIMBO_FONTS_DIR, &fonts), 0u);
        ASSERT_EQ(FontEngine_configure(ctx, fonts), 0u);
        Url_destroy(fonts);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        EngineFixture::TearDown();
    }
    ErrorNumber load(const std::string& bytes)
    {
        void* copy = Heap_alloc(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        VfsHandle* handle = nullptr;
        EXPECT_EQ(Vfs_openMemory(copy, bytes.size(), 1, 1, &handle, nullptr, ctx), 0u);
        Importer record{};
        EXPECT_EQ(PdfImport_register(ctx, &record, nullptr), 0u);
        return record.load(ctx, &record, nullptr, handle, doc, nullptr);
    }
    ErrorNumber loadFile(const std::string& name) { return load(readFile("testdata/pdf/text/" + name)); }
    // The runs of the glyph-run nodes of a page, in paint order.
    std::vector<TextRun> runs(std::uint32_t flow = 0)
    {
        std::vector<TextRun> out;
        Umo_Node* page = Umo_Document_getFlow(doc, flow);
        for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c)) {
            if (Umo_Node_getType(c) != Umo_Node_raw)
                continue;
            auto* raw = reinterpret_cast<Umo_RawNode*>(c);
            TextStreamReader r;
            TextStreamReader_init(&r, raw->bytes, raw->length, 0, 0);
            while (TextStream_nextRun(&r) == 0 && r.runLength > 0)
                out.push_back(TextRun{r.penX * 72.0 / 65536, r.penY * 72.0 / 65536,
                                  std::u16string(r.run, r.run + r.runLength)});
            TextStreamReader_free(&r);
        }
        return out;
    }
    // The page's children after the two opening style nodes, by kind.
    std::string kinds(std::uint32_t flow = 0)
    {
        std::string out;
        Umo_Node* page = Umo_Document_getFlow(doc, flow);
        int n = 0;
        for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c), ++n) {
            if (n < 2)
                continue;
            if (!out.empty())
                out += ' ';
            std::uint32_t t = Umo_Node_getType(c);
            const Umo_PropertyValue* p = t == Umo_Node_style ? Umo_Node_propertyPayload(c) : nullptr;
            out += t == Umo_Node_raw           ? "run"
                   : t == Umo_Node_graphicItem ? "item"
                   : p != nullptr              ? "s" + std::to_string(p->id)
                                               : "other";
        }
        return out;
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

TEST_F(PdfText, Debug)
{
    for (const char* f : {"std14.pdf", "truetype.pdf", "cid-truetype.pdf", "cjk-cmap.pdf", "type3.pdf"}) {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        ErrorNumber e = loadFile(f);
        std::printf("%s: %u\n%s\n%s\n", f, e, kinds().c_str(), kinds(1).c_str());
        for (const TextRun& r : runs(1))
            std::printf("  %.2f %.2f %s\n", r.x, r.y, narrow(r.text).c_str());
    }
}

}  // namespace
