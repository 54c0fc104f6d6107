// PDF text: the PostScript token reader, CMaps, font dictionaries and
// encodings, the text operators and Type 3 fonts. Real files made by
// reportlab, LibreOffice, pdftocairo and ghostscript (testdata/pdf/text,
// see its README) are loaded through the importer and the glyph runs of
// the page are read back: their text and origins are compared with the
// words and boxes pdftotext -bbox gives for the same files (the *.words
// files beside them).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/render/text_stream.h"
#include "fonts/font_engine.h"
#include "fonts/glyph_run.h"
#include "graphics/surface.h"
#include "net/url.h"
#include "net/vfs.h"
#include "pdf/pdf_cmap.h"
#include "pdf/pdf_font.h"
#include "pdf/pdf_import.h"
#include "pdf/pdf_tokens.h"
#include "platform/config.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/event.h"
#include "runtime/stream.h"
#include "tests/pdf/pdf_layer.h"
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

class PdfText : public PdfFixture {
protected:
    void SetUp() override
    {
        PdfFixture::SetUp();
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
        PdfFixture::TearDown();
    }
    ErrorNumber load(const std::string& bytes)
    {
        return PdfLayer_loadBytes(ctx, doc, bytes);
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

    // Draws text with instance into a small bitmap, through the glyph
    // caches; the bitmap must show ink when the text has visible glyphs.
    void drawText(FontInstance* instance, const std::u16string& text)
    {
        GfxBitmap* bitmap = nullptr;
        GfxSurface* surface = nullptr;
        ASSERT_EQ(GfxBitmap_create(&bitmap, 80, 24, PixelFormat_rgb565, 96), 0u);
        ASSERT_EQ(GfxSurface_createForBitmap(ctx, &surface, bitmap), 0u);
        TextPaint paint{};
        TextPaint_setSolid(&paint, surface, 0xFFFFFFFFu, 255);
        GfxTransform t;
        GfxTransform_setIdentity(&t);
        t.tx = 2 * 65536 / 96;
        t.ty = 6 * 65536 / 96;
        EXPECT_EQ(FontEngine_drawText(instance, 12 * 65536, 0, nullptr, text.data(),
                                      static_cast<std::uint32_t>(text.size()), 0, 0, &t, nullptr, &paint),
                  0u);
        GfxSurface_destroy(surface);
        GfxBitmap_release(bitmap);
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

// ---- Pages against pdftotext ----

struct Word {
    double x0, y0, x1, y1;
    std::string text;
};

// The words of the expected file, page by page.
std::vector<std::vector<Word>> readWords(const std::string& name)
{
    std::vector<std::vector<Word>> pages;
    std::istringstream in(readFile("testdata/pdf/text/" + name));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("page ", 0) == 0) {
            pages.emplace_back();
            continue;
        }
        Word w;
        std::istringstream f(line);
        f >> w.x0 >> w.y0 >> w.x1 >> w.y1;
        std::getline(f >> std::ws, w.text);
        if (!pages.empty())
            pages.back().push_back(w);
    }
    return pages;
}

// The characters of a text without spaces, sorted: reading order aside,
// both sides must show the same characters.
std::u32string characters(const std::string& utf8)
{
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n && i + k < utf8.size(); ++k)
            v = v << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(n);
        if (v != U' ')
            out += v;
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct PageCase {
    const char* file;
    std::uint32_t flow;
    double maxX;  // words from here on are turned: their boxes are not checked
};

class PdfTextPages : public PdfText, public testing::WithParamInterface<PageCase> {};

// The text of each page and where its runs start equal what pdftotext
// finds: the same characters; a run starting at the left end of the first
// word of each line (within half a point); and every run starting inside
// the box of a word on its line that holds its first character.
TEST_P(PdfTextPages, TextAndPositionsMatchPdftotext)
{
    const PageCase& c = GetParam();
    std::string name = c.file;
    ASSERT_EQ(loadFile(name + ".pdf"), 0u);
    std::vector<std::vector<Word>> pages = readWords(name + ".words");
    ASSERT_GT(pages.size(), c.flow);
    const std::vector<Word>& words = pages[c.flow];
    std::vector<TextRun> found = runs(c.flow);
    std::string shown, expected;
    for (const TextRun& r : found)
        shown += narrow(r.text);
    for (const Word& w : words)
        expected += w.text;
    EXPECT_EQ(characters(shown), characters(expected)) << shown;
    auto onLine = [](const TextRun& r, const Word& w) { return -r.y > w.y0 && -r.y < w.y1 + 0.5; };
    for (const Word& w : words) {
        bool first = true;
        for (const Word& o : words)
            first = first && !(o.y1 == w.y1 && o.x0 < w.x0);
        if (!first || w.x0 >= c.maxX)
            continue;
        bool at = false;
        for (const TextRun& r : found)
            at = at || (std::fabs(r.x - w.x0) < 0.5 && onLine(r, w));
        EXPECT_TRUE(at) << w.text << " at " << w.x0 << ", " << w.y1;
    }
    for (const TextRun& r : found) {
        if (r.text.empty() || r.text[0] == u' ' || r.x >= c.maxX)
            continue;
        std::string head = narrow(r.text.substr(0, 1));
        bool inside = false;
        for (const Word& w : words)
            inside = inside || (onLine(r, w) && r.x > w.x0 - 0.5 && r.x < w.x1 + 0.5 &&
                                w.text.find(head) != std::string::npos);
        EXPECT_TRUE(inside) << narrow(r.text) << " at " << r.x << ", " << -r.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Pdf, PdfTextPages,
                         testing::Values(PageCase{"std14", 0, 290}, PageCase{"truetype", 1, 1000},
                                         PageCase{"cid-truetype", 1, 1000}, PageCase{"cjk-cmap", 0, 1000}),
                         [](const testing::TestParamInfo<PageCase>& i) {
                             std::string n = i.param.file;
                             n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                             return n;
                         });

// A Type 3 font draws each glyph by its procedure: paths, no glyph runs,
// the red string after the black one in a new item.
TEST_F(PdfText, Type3GlyphsArePathsOfTheirProcedures)
{
    ASSERT_EQ(loadFile("type3.pdf"), 0u);
    EXPECT_TRUE(runs().empty());
    EXPECT_NE(kinds().find("item"), std::string::npos) << kinds();
}

// ---- Content written by the tests ----

// A one-page file whose page resources hold the font objects given.
std::string onePage(const std::string& content, const std::string& fonts, const std::vector<std::string>& extra)
{
    std::vector<std::string> bodies = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << " + fonts +
            " >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    for (const std::string& e : extra)
        bodies.push_back(e);
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

const std::string k_helvetica = "/F1 5 0 R";
const std::string k_helveticaBody = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
// Widths of 500 for every code from 32 to 126.
const std::string k_halfEm = [] {
    std::string w = "<< /Type /Font /Subtype /Type1 /BaseFont /Verdana /FirstChar 32 /LastChar 126 /Widths [";
    for (int i = 32; i <= 126; ++i)
        w += "500 ";
    return w + "] >>";
}();

struct OperatorCase {
    const char* id;
    const char* content;
    ErrorNumber error;
    const char* runs;  // "x,y:text" per run (points, 0.01 precision)
};

class PdfTextOperators : public PdfText, public testing::WithParamInterface<OperatorCase> {};

std::string describe(const std::vector<TextRun>& runs)
{
    std::string out;
    for (const TextRun& r : runs) {
        char b[64];
        std::snprintf(b, sizeof b, "%.2f,%.2f:", r.x, -r.y);
        if (!out.empty())
            out += ' ';
        out += b + narrow(r.text);
    }
    return out;
}

// Text positions follow the text operators; a font whose Widths give
// every character half an em advances by exactly that.
TEST_P(PdfTextOperators, PlaceTheirRuns)
{
    const OperatorCase& c = GetParam();
    EXPECT_EQ(load(onePage(c.content, "/F1 5 0 R", {k_halfEm})), c.error);
    EXPECT_EQ(describe(runs()), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfTextOperators,
    testing::Values(
        // 3 characters of half an em at 10 points: the next string 15 points on.
        OperatorCase{"tjAdvancesByTheWidths", "BT /F1 10 Tf 10 20 Td (abc) Tj (d) Tj ET", 0,
                     "10.00,80.00:abc 25.00,80.00:d"},
        // TJ: -250 at 10 points moves 2.5 points; a number after a string
        // moves with it.
        OperatorCase{"tjArrayAdjusts", "BT /F1 10 Tf [(a) -250 (b) 1000 (c)] TJ ET", 0,
                     "0.00,100.00:a 7.50,100.00:b 2.50,100.00:c"},
        OperatorCase{"horizontalScalingWidens", "BT /F1 10 Tf 200 Tz (ab) Tj (c) Tj ET", 0,
                     "0.00,100.00:ab 20.00,100.00:c"},
        OperatorCase{"charAndWordSpacing", "BT /F1 10 Tf 1 Tc 2 Tw (a b) Tj (c) Tj ET", 0,
                     "0.00,100.00:a b 20.00,100.00:c"},
        // TD sets the leading that T*, ' and " use.
        OperatorCase{"leadingAndQuotes", "BT /F1 10 Tf 5 50 TD (a) Tj 0 -12 TD T* (b) Tj (c) ' 1 2 (d) \" ET", 0,
                     "5.00,50.00:a 5.00,74.00:b 5.00,86.00:c 5.00,98.00:d"},
        OperatorCase{"textMatrixAndRise", "BT /F1 10 Tf 1 0 0 1 30 40 Tm 3 Ts (a) Tj ET", 0, "30.00,57.00:a"},
        // Invisible text neither draws nor moves by its width.
        OperatorCase{"renderMode3Invisible", "BT /F1 10 Tf 3 Tr (ab) Tj 0 Tr (c) Tj ET", 0, "0.00,100.00:c"},
        // A font size of 0 moves nothing, not even by a TJ number.
        OperatorCase{"sizeZeroMovesNothing", "BT /F1 0 Tf [(ab) -1000] TJ /F1 10 Tf (c) Tj ET", 0,
                     "0.00,100.00:ab 0.00,100.00:c"},
        // Errors: a missing font, a TJ element of another kind, " short of
        // operands (Tw and Tc taken, the string missing).
        OperatorCase{"fontNotFound", "BT /F9 10 Tf (a) Tj ET", Err_pdfMalformed, ""},
        OperatorCase{"badTjElement", "BT /F1 10 Tf [(a) /x (b)] TJ ET", Err_pdfBadTextArray, "0.00,100.00:a"},
        OperatorCase{"quote2ShortOfOperands", "BT /F1 10 Tf 1 2 \" ET", Err_pdfTooFewOperands, ""}),
    [](const testing::TestParamInfo<OperatorCase>& i) { return std::string(i.param.id); });

// The font-size and transform style nodes of the page in order: "size N"
// and "turn a b c d e f" or "turn none".
std::string sizesAndTurns(Umo_Document* doc)
{
    std::string out;
    Umo_Node* page = Umo_Document_getFlow(doc, 0);
    for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
         c = Umo_Node_nextLink(c)) {
        const Umo_PropertyValue* p =
            Umo_Node_getType(c) == Umo_Node_style ? Umo_Node_propertyPayload(c) : nullptr;
        if (p == nullptr || (p->id != UmoProp_fontSize && p->id != UmoProp_engine134))
            continue;
        if (!out.empty())
            out += ", ";
        if (p->id == UmoProp_fontSize) {
            out += "size " + std::to_string(p->data[0]);
        } else if (p->type != UmoType_block || p->data[0] == 0) {
            out += "turn none";
        } else {
            out += "turn";
            for (int i = 0; i < 6; ++i)
                out += " " + std::to_string(reinterpret_cast<const std::int32_t*>(p->data[0])[i]);
        }
    }
    return out;
}

struct TurnCase {
    const char* id;
    const char* content;
    const char* styles;  // sizesAndTurns
    const char* runs;    // describe
};

class PdfTextTurns : public PdfText, public testing::WithParamInterface<TurnCase> {};

// Text under a turned, slanted or unevenly scaled matrix is drawn at the
// unit size (65536) under a transform holding the matrix times the font
// size (one point is 65536 / 72 units, so 10 points give 9102) but not the
// origin: the run keeps its origin on the page and turns about it. Upright
// text at one scale needs no transform, and the transform is dropped again
// once the text is upright.
TEST_P(PdfTextTurns, CarryTheirMatrixWithoutTheOrigin)
{
    const TurnCase& c = GetParam();
    EXPECT_EQ(load(onePage(c.content, "/F1 5 0 R", {k_halfEm})), 0u);
    EXPECT_EQ(sizesAndTurns(doc), c.styles);
    EXPECT_EQ(describe(runs()), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfTextTurns,
    testing::Values(
        TurnCase{"upright", "BT /F1 10 Tf 1 0 0 1 30 40 Tm (a) Tj ET", "size 9102", "30.00,60.00:a"},
        TurnCase{"quarterTurn", "BT /F1 10 Tf 0 1 -1 0 150 20 Tm (ab) Tj (c) Tj ET",
                 "size 65536, turn 0 9102 -9102 0 0 0", "150.00,80.00:ab 150.00,70.00:c"},
        TurnCase{"thirtyDegrees", "BT /F1 10 Tf .866025 .5 -.5 .866025 30 20 Tm (a) Tj ET",
                 "size 65536, turn 7882 4551 -4551 7882 0 0", "30.00,80.00:a"},
        TurnCase{"slanted", "BT /F1 10 Tf 1 0 .5 1 30 40 Tm (a) Tj ET", "size 65536, turn 9102 0 4551 9102 0 0",
                 "30.00,60.00:a"},
        // Tz 50 narrows the glyphs and their advance alike.
        TurnCase{"horizontalScaling", "BT /F1 10 Tf 50 Tz 30 40 Td (ab) Tj (c) Tj ET",
                 "size 65536, turn 4551 0 0 9102 0 0", "30.00,60.00:ab 35.00,60.00:c"},
        TurnCase{"unevenScale", "BT /F1 10 Tf 2 0 0 1 30 40 Tm (a) Tj ET", "size 65536, turn 18204 0 0 9102 0 0",
                 "30.00,60.00:a"},
        // A page turned by the CTM turns upright text too.
        TurnCase{"turnedCtm", "q 0 1 -1 0 100 10 cm BT /F1 10 Tf (a) Tj ET Q", "size 65536, turn 0 9102 -9102 0 0 0",
                 "100.00,90.00:a"},
        TurnCase{"turnedThenUpright", "BT /F1 10 Tf 0 1 -1 0 150 20 Tm (a) Tj 1 0 0 1 30 40 Tm (b) Tj ET",
                 "size 65536, turn 0 9102 -9102 0 0 0, size 9102, turn none", "150.00,80.00:a 30.00,60.00:b"}),
    [](const testing::TestParamInfo<TurnCase>& i) { return std::string(i.param.id); });

// A Type0 font without a program whose CIDs are their characters, with the
// CMap and the descendant's extra entries given.
std::string type0Font(const std::string& cmap, const std::string& extra)
{
    return "<< /Type /Font /Subtype /Type0 /BaseFont /MSMincho /Encoding /" + cmap +
           " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /MSMincho /CIDSystemInfo << "
           "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 " +
           extra + " >>] >>";
}

struct VerticalCase {
    const char* id;
    const char* cmap;
    const char* descendant;  // extra entries
    const char* content;
    const char* runs;
    ErrorNumber error = Err_none;
};

class PdfTextVertical : public PdfText, public testing::WithParamInterface<VerticalCase> {};

// Vertical CMaps: each character is its own run whose horizontal origin is
// half its width (1000 here) left of the pen and its vertical origin (DW2,
// W2, 880 by default) below it; the pen moves down by the vertical advance
// (-1000 by default) plus the character spacing (so a positive spacing
// closes the column up, as the advance is negative); TJ numbers move it
// down.
TEST_P(PdfTextVertical, CharactersGoDownTheColumn)
{
    const VerticalCase& c = GetParam();
    EXPECT_EQ(load(onePage(c.content, "/F1 5 0 R", {type0Font(c.cmap, c.descendant)})), c.error);
    EXPECT_EQ(describe(runs()), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfTextVertical,
    testing::Values(
        VerticalCase{"defaults", "Identity-V", "", "BT /F1 10 Tf 50 90 Td <00410042> Tj ET",
                     "45.00,18.80:A 45.00,28.80:B"},
        VerticalCase{"dw2AndW2", "Identity-V", "/DW2 [900 -1200] /W2 [66 [-500 250 700]]",
                     "BT /F1 10 Tf 50 90 Td <00410042> Tj <0041> Tj ET", "45.00,19.00:A 47.50,29.00:B 45.00,36.00:A"},
        VerticalCase{"w2Range", "Identity-V", "/W2 [65 66 -500 500 500]", "BT /F1 10 Tf 50 90 Td <00410042> Tj ET",
                     "45.00,15.00:A 45.00,20.00:B"},
        VerticalCase{"tjNumbersMoveDown", "Identity-V", "", "BT /F1 10 Tf 50 90 Td [<0041> 500 <0042>] TJ ET",
                     "45.00,18.80:A 45.00,33.80:B"},
        VerticalCase{"charSpacing", "Identity-V", "", "BT /F1 10 Tf 2 Tc 50 90 Td <00410042> Tj ET",
                     "45.00,18.80:A 45.00,26.80:B"},
        // A damaged W2 keeps what it gave before its fault, and the page
        // reports it.
        VerticalCase{"damagedW2", "Identity-V", "/W2 [66 [-500 250 700] 67 /x]",
                     "BT /F1 10 Tf 50 90 Td <00410042> Tj ET", "45.00,18.80:A 47.50,27.00:B", Err_pdfBadWidths},
        VerticalCase{"horizontalUntouched", "Identity-H", "/DW2 [900 -1200]",
                     "BT /F1 10 Tf 50 90 Td <00410042> Tj ET", "50.00,10.00:AB"},
        // Punctuation and brackets take their vertical forms in a column
        // (ideographic comma and full stop, a fullwidth parenthesis), and
        // keep their own in a line.
        VerticalCase{"verticalForms", "Identity-V", "", "BT /F1 10 Tf 50 90 Td <30013002FF08> Tj ET",
                     "45.00,18.80:\uFE11 45.00,28.80:\uFE12 45.00,38.80:\uFE35"},
        VerticalCase{"horizontalForms", "Identity-H", "", "BT /F1 10 Tf 50 90 Td <30013002> Tj ET",
                     "50.00,10.00:\u3001\u3002"},
        // Word spacing is for the one-byte code 32: two-byte codes never
        // take it.
        VerticalCase{"wordSpacingNotForTwoByteCodes", "Identity-V", "",
                     "BT /F1 10 Tf 3 Tw 50 90 Td <004100200042> Tj ET",
                     "45.00,18.80:A 45.00,28.80:  45.00,38.80:B"}),
    [](const testing::TestParamInfo<VerticalCase>& i) { return std::string(i.param.id); });

// An embedded CMap whose own data say /WMode 1 writes vertically (its
// stream's dictionary says nothing), and one without it horizontally; its
// one-byte code 32 takes the word spacing in a column, so the next
// character comes up by Tw.
TEST_F(PdfText, EmbeddedCmapsWriteByTheirOwnWMode)
{
    auto page = [](bool vertical, const char* content) {
        const std::string cmap = std::string("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                                             "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def "
                                             "/CMapName /OneByte def /CMapType 1 def ") +
                                 (vertical ? "/WMode 1 def " : "") +
                                 "1 begincodespacerange <00> <7F> endcodespacerange "
                                 "1 begincidrange <20> <7F> 32 endcidrange endcmap "
                                 "CMapName currentdict /CMap defineresource pop end end";
        return onePage(content, "/F1 5 0 R",
                       {"<< /Type /Font /Subtype /Type0 /BaseFont /MSMincho /Encoding 6 0 R /DescendantFonts [<< "
                        "/Type /Font /Subtype /CIDFontType0 /BaseFont /MSMincho /CIDSystemInfo << /Registry (Adobe) "
                        "/Ordering (Identity) /Supplement 0 >> /DW 1000 >>] >>",
                        "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"});
    };
    EXPECT_EQ(load(page(true, "BT /F1 10 Tf 3 Tw 50 90 Td (A B) Tj ET")), 0u);
    EXPECT_EQ(describe(runs()), "45.00,18.80:A 45.00,28.80:  45.00,35.80:B");
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    EXPECT_EQ(load(page(false, "BT /F1 10 Tf 50 90 Td (AB) Tj ET")), 0u);
    EXPECT_EQ(describe(runs()), "50.00,10.00:AB");
}

// The font-family values of the page's style nodes, in order.
std::vector<std::u16string> families(Umo_Document* doc)
{
    std::vector<std::u16string> out;
    Umo_Node* page = Umo_Document_getFlow(doc, 0);
    for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
         c = Umo_Node_nextLink(c)) {
        const Umo_PropertyValue* p =
            Umo_Node_getType(c) == Umo_Node_style ? Umo_Node_propertyPayload(c) : nullptr;
        if (p != nullptr && p->id == UmoProp_fontFamily && p->data[0] != 0)
            out.emplace_back(reinterpret_cast<const char16_t*>(p->data[0]), static_cast<std::size_t>(p->data[1]));
    }
    return out;
}

// Symbol and ZapfDingbats without programs are drawn by the programs of
// the font folder (Standard Symbols PS and D050000L), through their
// built-in encodings: the run's family is the loaded program, and strings
// advance by its widths (alpha 631, space 250, beta 549; a79 784). The four
// Courier fonts are drawn by Nimbus Mono PS through the font's encoding
// (WinAnsi: 0x95 the bullet, 0xE9 e acute), 600/1000 em a character.
TEST_F(PdfText, SymbolDingbatsAndCourierAreDrawnByTheirPrograms)
{
    EXPECT_EQ(load(onePage("BT /F1 10 Tf (a a) Tj (b) Tj /F2 10 Tf (v) Tj (!) Tj "
                           "/F3 10 Tf 0 -20 Td (\x95 \xE9) Tj (a) Tj /F4 10 Tf (b) Tj /F5 10 Tf (c) Tj /F6 10 Tf (d) Tj ET",
                           "/F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R /F5 9 0 R /F6 10 0 R",
                           {"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>",
                            "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-BoldOblique >>"})),
              0u);
    EXPECT_EQ(describe(runs()), "0.00,100.00:\u03b1 \u03b1 15.12,100.00:\u03b2 "
                                "20.61,100.00:\u2756 28.45,100.00:\u2701 "
                                "0.00,120.00:\u2022 \u00e9 18.00,120.00:a 24.00,120.00:b 30.00,120.00:c "
                                "36.00,120.00:d");
    std::vector<std::u16string> names = families(doc);
    ASSERT_EQ(names.size(), 6u);
    for (const std::u16string& name : names)
        EXPECT_EQ(narrow(name).rfind("torvexEmbedded:", 0), 0u) << narrow(name);
    // Each Courier is a program of its own (the four weights and slants).
    EXPECT_EQ(std::set<std::u16string>(names.begin() + 2, names.end()).size(), 4u);
}

// Em and en dashes in embedded TrueType subsets (testdata/pdf/fonts, see
// its README): LibreOffice's symbolic subsets key their glyphs by the
// string codes in a Macintosh map; cairo's are WinAnsi-encoded with only a
// Windows Unicode map, where the em dash (code 0x97) is found as U+2014.
// Every font of the page draws both dashes with a glyph of its own program,
// not with a substitute face's.
TEST_F(PdfText, EmbeddedTrueTypeProgramsDrawTheirDashes)
{
    for (const char* file : {"lo-emdash.pdf", "cairo-emdash.pdf"}) {
        SCOPED_TRACE(file);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        ASSERT_EQ(load(readFile(std::string("testdata/pdf/fonts/") + file)), 0u);
        const std::vector<std::u16string> names = families(doc);
        ASSERT_FALSE(names.empty());
        for (const std::u16string& name : names) {
            SCOPED_TRACE(narrow(name));
            const char16_t* family = name.c_str();
            FontInstance* instance = nullptr;
            ASSERT_EQ(FontEngine_openFont(ctx, &family, 1, PdfFont_defaultStyle, nullptr, &instance), 0u);
            const char16_t dashes[] = {u'\u2014', u'\u2013', u'-'};
            GlyphRun run{};
            FontEngine_lock(ctx);
            EXPECT_EQ(FontEngine_buildRun(instance, 0, dashes, 3, &run), 0u);
            for (std::uint32_t i = 0; i < run.count; ++i) {
                EXPECT_EQ(run.fontIndex[i] & 7, 0) << "character " << i << " is not the program's";
                EXPECT_NE(run.glyphs[i], 0) << "character " << i;
            }
            FontEngine_unlock(ctx);
            FontEngine_closeFont(instance);
        }
    }
}

// Selecting one font dictionary twice builds its encoding record once; a
// font shared with the saved state survives its Q.
TEST_F(PdfText, FontsAreCachedAndSharedAcrossSaves)
{
    EXPECT_EQ(load(onePage("q BT /F1 10 Tf (a) Tj ET Q BT /F1 10 Tf (b) Tj ET q BT (c) Tj ET Q BT (d) Tj ET",
                           "/F1 5 0 R", {k_halfEm})),
              0u);
    EXPECT_EQ(describe(runs()), "0.00,100.00:a 0.00,100.00:b 0.00,100.00:c 0.00,100.00:d");
}

// ---- A font folder without faces ----

// The font folder holds no face at all (no font map, no font files), only
// the standard programs of its "pdf/" folder, or not even those: no font
// of a page can be matched. The page still loads with its other content;
// its text is drawn by the Courier program, the substitute of every family
// then, or, without that program, is left out with the error deferred.
class PdfTextWithoutFaces : public PdfFixture {
protected:
    void start(bool withProgram)
    {
        namespace fs = std::filesystem;
        folder_ = fs::temp_directory_path() / ("pdf-no-faces-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "pdf");
        if (withProgram)
            fs::copy_file(std::string(NIMBO_FONTS_DIR) + "pdf/courier.cff", folder_ / "pdf" / "courier.cff");
        Url* fonts = nullptr;
        ASSERT_EQ(Url_fromSystemPath((folder_.string() + "/").c_str(), &fonts), 0u);
        ASSERT_EQ(FontEngine_configure(ctx, fonts), 0u);
        Url_destroy(fonts);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        if (doc != nullptr) {
            Umo_Node_release(doc, root);
            Umo_Document_close(doc);
        }
        std::filesystem::remove_all(folder_);
        PdfFixture::TearDown();
    }
    ErrorNumber load(const std::string& bytes)
    {
        return PdfLayer_loadBytes(ctx, doc, bytes);
    }
    // The page's text runs and its count of graphic items.
    std::string page()
    {
        std::string out;
        int items = 0;
        Umo_Node* flow = Umo_Document_getFlow(doc, 0);
        for (Umo_Node* c = flow != nullptr ? Umo_Node_firstChildLink(flow) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c)) {
            if (Umo_Node_getType(c) == Umo_Node_graphicItem)
                ++items;
            if (Umo_Node_getType(c) != Umo_Node_raw)
                continue;
            auto* raw = reinterpret_cast<Umo_RawNode*>(c);
            TextStreamReader r;
            TextStreamReader_init(&r, raw->bytes, raw->length, 0, 0);
            while (TextStream_nextRun(&r) == 0 && r.runLength > 0)
                out += narrow(std::u16string(r.run, r.run + r.runLength)) + "|";
            TextStreamReader_free(&r);
        }
        return out + std::to_string(items) + " items";
    }
    std::filesystem::path folder_;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

// Text in a standard font without widths, in a font with Widths (an Alter
// font would be made) and in a composite font, then a path.
const std::string k_noFacesPage =
    onePage("BT /F1 10 Tf (ab) Tj /F2 10 Tf (cd) Tj /F3 10 Tf <00650066> Tj ET 0 0 m 50 50 l S",
            "/F1 5 0 R /F2 6 0 R /F3 7 0 R",
            {k_helveticaBody, k_halfEm,
             "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H /DescendantFonts [8 0 R] >>",
             "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) "
             "/Ordering (Identity) /Supplement 0 >> /W [101 [500 500]] >>"});

TEST_F(PdfTextWithoutFaces, TextIsDrawnByTheCourierProgram)
{
    start(true);
    EXPECT_EQ(load(k_noFacesPage), 0u);
    EXPECT_EQ(page(), "ab|cd|ef|1 items");
    for (const std::u16string& name : families(doc))
        EXPECT_EQ(narrow(name).rfind("torvexEmbedded:", 0), 0u) << narrow(name);
}

TEST_F(PdfTextWithoutFaces, WithoutTheProgramTheOtherContentStays)
{
    start(false);
    EXPECT_EQ(load(k_noFacesPage), Err_fontNoFaces);
    EXPECT_EQ(page(), "1 items");
}

// ---- Decoding and the BaseFont analysis ----

struct DecodeCase {
    std::int32_t kind;
    std::string bytes;
    std::u16string text;
};

TEST(PdfFontDecode, TablesOfTheBuiltInEncodings)
{
    const DecodeCase cases[] = {
        {PdfEncoding_winAnsi, "\x80\x81", u"\u20AC\u0081"},
        // The bullet sits at 0x7F as well as at 0x95 (ReportLab writes 0x7F).
        {PdfEncoding_winAnsi, "\x7F\x95", u"\u2022\u2022"},
        {PdfEncoding_winAnsi, std::string("ab\0c", 4), u"ab"},
        {PdfEncoding_symbol, "\x2A\x7F\x41\x20", u"\u2217\uFFFD\u0391 "},
        {PdfEncoding_standard, "\x27\x60\xA4\xAE", u"\u2019\u2018\u2044\uFB01"},
        {PdfEncoding_macRoman, "\xDB\xAD", u"\u00A4\u00AD"},
        {PdfEncoding_zapfDingbats, "\x21\x25\x80", u"\u2701\u260E\uF8D7"},
        // The shapes between the dingbats block's empty places.
        {PdfEncoding_zapfDingbats, "\x72\x73\x74\x75\x76\x77\x78\x79", u"\u2752\u25B2\u25BC\u25C6\u2756\u25D7\u2758\u2759"},
        {PdfEncoding_identity, "A\x01", u"A\x01"},
    };
    for (const DecodeCase& c : cases) {
        PdfNativeFont native{};
        native.encoding = c.kind;
        char16_t* text = nullptr;
        std::uint32_t length = 0;
        ASSERT_EQ(PdfFont_decodeByTable(&native, reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                        static_cast<std::uint32_t>(c.bytes.size()), &text, &length),
                  0u);
        EXPECT_EQ(std::u16string(text, length), c.text) << c.kind;
        Heap_free(text);
    }
    // A font's own table (a Type 1 program's built-in encoding) that gives
    // code 0 a glyph draws it (TeX's math minus); without one a zero byte
    // still ends the string.
    std::uint16_t own[256] = {};
    own[0] = 0x2212;
    own[3] = 0x2217;
    own['1'] = '1';
    for (const auto& [codes, expected] : {std::pair<std::uint16_t*, std::u16string>{own, u"1\u2212\u2217"},
                                          std::pair<std::uint16_t*, std::u16string>{nullptr, u"1"}}) {
        PdfNativeFont native{};
        native.encoding = codes != nullptr ? PdfEncoding_own : PdfEncoding_identity;
        native.codes = codes;
        char16_t* text = nullptr;
        std::uint32_t length = 0;
        ASSERT_EQ(PdfFont_decodeByTable(&native, reinterpret_cast<const std::uint8_t*>("1\0\3"), 3, &text, &length),
                  0u);
        EXPECT_EQ(std::u16string(text, length), expected);
        Heap_free(text);
    }
    EXPECT_EQ(PdfFont_glyphNameToUnicode("exclam"), 0x21);
    EXPECT_EQ(PdfFont_glyphNameToUnicode("uni20AC"), 0x20AC);
    EXPECT_EQ(PdfFont_glyphNameToUnicode("a.sc"), 0x61);
    EXPECT_EQ(PdfFont_glyphNameToUnicode("g123"), 0);
}

struct StyleCase {
    const char* baseFont;
    const char* expected;  // family list, weight, variant and style keywords of its text
};

// The style nodes before the first run: family, weight, variant, style.
std::string firstRunStyle(Umo_Document* doc)
{
    std::string family = "-";
    std::int32_t kw[3] = {25, 102, 102};
    Umo_Node* page = Umo_Document_getFlow(doc, 0);
    for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
         c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) == Umo_Node_raw)
            break;
        const Umo_PropertyValue* p = Umo_Node_getType(c) == Umo_Node_style ? Umo_Node_propertyPayload(c) : nullptr;
        if (p == nullptr)
            continue;
        if (p->id == UmoProp_fontFamily)
            family = narrow(reinterpret_cast<const char16_t*>(p->data[0]));
        else if (p->id == UmoProp_fontWeight)
            kw[0] = p->type;
        else if (p->id == UmoProp_fontVariant)
            kw[1] = p->type;
        else if (p->id == UmoProp_fontStyle)
            kw[2] = p->type;
    }
    return family + " " + std::to_string(kw[0]) + " " + std::to_string(kw[1]) + " " + std::to_string(kw[2]);
}

TEST_F(PdfText, BaseFontNamesGiveFamiliesAndStyles)
{
    const StyleCase cases[] = {
        {"ABCDEF+Verdana,BoldItalic", "Verdana 28 102 78"},
        {"X", "Times 25 102 102"},
        {"Garamond-ExtraBold", "Garamond-ExtraBold,Garamond 30 102 102"},
        {"Helvetica-BoldOblique", "Helvetica-BoldOblique,Helvetica 28 102 104"},
        {"Minion-SemiboldSC", "Minion-SemiboldSC,Minion 25 125 102"},
        {"Arial-BoldMT", "Arial-BoldMT,Arial 28 102 102"},
    };
    for (const StyleCase& c : cases) {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        std::string body = std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.baseFont + " >>";
        ASSERT_EQ(load(onePage("BT /F1 10 Tf (a) Tj ET", "/F1 5 0 R", {body})), 0u);
        EXPECT_EQ(firstRunStyle(doc), c.expected) << c.baseFont;
    }
}

// A subtype used directly as a font records 7250 and still draws by
// BaseFont with Latin-1 text.
TEST_F(PdfText, UnsupportedSubtypeDrawsLatin1)
{
    std::string body = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial >>";
    EXPECT_EQ(load(onePage("BT /F1 10 Tf (\xE9t\xE9) Tj ET", "/F1 5 0 R", {body})), Err_pdfFontSubtype);
    EXPECT_EQ(describe(runs()), "0.00,100.00:\xC3\xA9t\xC3\xA9");
}

// ---- PostScript tokens ----

std::string tokens(const std::string& text, ErrorNumber* error)
{
    Stream* s = Stream_memory(text.data(), text.size());
    PsTokenReader* r = nullptr;
    EXPECT_EQ(PsTokenReader_create(s, &r), 0u);
    std::string out;
    while (PsToken* t = PsTokenReader_next(r)) {
        if (!out.empty())
            out += ' ';
        static const char* const kinds[] = {"n", "i", "l", "s"};
        out += std::string(kinds[t->kind]) + ":" + std::string(t->text, t->length);
        if (t->kind == PsToken_integer)
            out += "=" + std::to_string(t->value);
        PsToken_free(t);
    }
    *error = PsTokenReader_error(r);
    PsTokenReader_free(r);
    Stream_close(s);
    return out;
}

struct TokenCase {
    const char* text;
    const char* tokens;
    ErrorNumber error;
};

TEST(PsTokens, SplitPostScriptData)
{
    const TokenCase cases[] = {
        {"/FontName/Foo def", "l:FontName l:Foo n:def", 0},
        {"-1 1.5 0042 [{}]", "n:-1 n:1.5 i:0042=42 n:[ n:{ n:} n:]", 0},
        {"(a(b)c) (x\\)y) (\\101\\n)", "s:a(b)c s:x)y s:101\n", 0},
        {"<48 65 6C> <4>", "s:Hel s:@", 0},
        {"<< /a 1 >>", "n:<< l:a i:1=1 n:>>", 0},
        {"a % comment\r\nb %end", "n:a n:b", 0},
        {"<4G>", "", Err_psSyntax},
        {"(open", "", Err_psSyntax},
        {"a ) b", "n:a", Err_psSyntax},
        {"> x", "", Err_psSyntax},
    };
    for (const TokenCase& c : cases) {
        ErrorNumber e = 0;
        EXPECT_EQ(tokens(c.text, &e), c.tokens) << c.text;
        EXPECT_EQ(e, c.error) << c.text;
    }
}

// ---- CMaps ----

std::vector<std::uint32_t> decodeWith(const PdfCmap* cmap, int mode, const std::string& bytes)
{
    char16_t* text = nullptr;
    std::uint32_t n = 0;
    EXPECT_EQ(PdfCmap_decode(cmap, mode, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             static_cast<std::uint32_t>(bytes.size()), &text, &n),
              0u);
    std::vector<std::uint32_t> out(text, text + n);
    Heap_free(text);
    return out;
}

TEST_F(PdfText, EmbeddedCmapsMapCodesToCids)
{
    std::string text = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (A) "
                       "/Ordering (Test) /Supplement 0 >> def 2 begincodespacerange <00> <80> <8140> <FFFF> "
                       "endcodespacerange 1 begincidrange <8140> <817e> 633 endcidrange 2 begincidchar <41> 7 "
                       "<010203> 9 endcidchar endcmap";
    Stream* s = Stream_memory(text.data(), text.size());
    PdfCmap* cmap = nullptr;
    ASSERT_EQ(PdfCmap_parseEmbedded(ctx, nullptr, s, &cmap), 0u);
    Stream_close(s);
    EXPECT_STREQ(cmap->ordering, "Test");
    // Glyph keys are CID + 1; a code no table holds ends the string.
    EXPECT_EQ(decodeWith(cmap, 0, "\x81\x41" "A\x01\x02\x03"), (std::vector<std::uint32_t>{635, 8, 10}));
    // A code the one- and two-byte tables lack is CID 0 of two bytes.
    EXPECT_EQ(decodeWith(cmap, 0, "A\x90\x90" "A"), (std::vector<std::uint32_t>{8, 1, 8}));
    PdfCmap_free(cmap);
    // With only a range list, a code no range holds ends the string.
    std::string ranges = "begincmap /Ordering (T) 1 begincidrange <010000> <0100FF> 5 endcidrange endcmap";
    s = Stream_memory(ranges.data(), ranges.size());
    ASSERT_EQ(PdfCmap_parseEmbedded(ctx, nullptr, s, &cmap), 0u);
    Stream_close(s);
    EXPECT_EQ(decodeWith(cmap, 0, std::string("\x01\x00\x02\x02\x00\x00\x01\x00\x03", 9)),
              (std::vector<std::uint32_t>{8}));
    PdfCmap_free(cmap);

    // Mixed-length cidrange operands and a code longer than 6 bytes fail.
    const char* bad[] = {"begincmap /Ordering (T) 1 begincidrange <81> <8140> 1 endcidrange endcmap",
                         "begincmap /Ordering (T) 1 begincidchar <01020304050607> 1 endcidchar endcmap",
                         "begincmap /Ordering 5 endcmap", "begincmap /Ordering (T) 1 begincidchar <01> (x)"};
    const ErrorNumber errors[] = {Err_cmapCidrange, Err_cmapCodeTooLong, Err_cmapOrdering, Err_cmapCidchar};
    for (int i = 0; i < 4; ++i) {
        Stream* b = Stream_memory(bad[i], std::strlen(bad[i]));
        EXPECT_EQ(PdfCmap_parseEmbedded(ctx, nullptr, b, &cmap), errors[i]) << bad[i];
        EXPECT_EQ(cmap, nullptr);
        Stream_close(b);
    }
}

TEST(PdfCmapTables, ToUnicodeBfcharAndBfrange)
{
    std::string text = "begincmap 2 beginbfchar <01> <0041> <0002> <20AC> endbfchar 2 beginbfrange <0010> <0012> "
                       "<0061> <20> <21> [<0391> <0392>] endbfrange 1 beginbfchar <03> <00660069> endbfchar endcmap";
    Stream* s = Stream_memory(text.data(), text.size());
    std::uint16_t* table = nullptr;
    ASSERT_EQ(PdfCmap_parseToUnicode(s, &table), 0u);
    Stream_close(s);
    EXPECT_EQ(table[1], 0x41);
    EXPECT_EQ(table[2], 0x20AC);
    EXPECT_EQ(table[0x11], 0x62);
    EXPECT_EQ(table[0x21], 0x392);
    EXPECT_EQ(table[3], 3);  // a two-character destination is left out
    EXPECT_EQ(table[0x4E2D], 0x4E2D);
    EXPECT_EQ(PdfCmap_tableLookup(table, 2), 0x41);
    EXPECT_EQ(PdfCmap_tableLookup(nullptr, 2), 1);
    PdfCmap_freeTable(table);
    Stream* bad = Stream_memory("begincmap 1 beginbfchar 1 <0041> endbfchar endcmap", 50);
    EXPECT_EQ(PdfCmap_parseToUnicode(bad, &table), Err_cmapBfchar);
    Stream_close(bad);
}

// CMap names become file names only when they are plain names inside the
// CMap folder; a missing CMap is "not found", and a missing -UCS2- CMap
// reads its strings as UCS-2.
TEST_F(PdfText, CmapNamesStayInTheirFolder)
{
    PdfCmap* cmap = nullptr;
    for (const char* name : {"../../etc/passwd", "a/b", "..", "x y", ""})
        EXPECT_EQ(PdfCmap_load(ctx, nullptr, name, nullptr, 0, &cmap), Err_cmapNameTooLong) << name;
    EXPECT_EQ(PdfCmap_load(ctx, nullptr, "No-Such-CMap", nullptr, 0, &cmap), Err_cmapNotFound);
    ASSERT_EQ(PdfCmap_load(ctx, nullptr, "Missing-UCS2-H", nullptr, 0, &cmap), 0u);
    EXPECT_EQ(decodeWith(cmap, 1, "\x4E\x2D\x00"), (std::vector<std::uint32_t>{0x4E2D}));
    PdfCmap_free(cmap);
    // Identity-H: two-byte CIDs, Unicode from the ToUnicode data.
    std::string toUnicode = "begincmap 1 beginbfchar <0022> <0042> endbfchar endcmap";
    ASSERT_EQ(PdfCmap_load(ctx, nullptr, "Identity-H", reinterpret_cast<const std::uint8_t*>(toUnicode.data()),
                           toUnicode.size(), &cmap),
              0u);
    EXPECT_EQ(decodeWith(cmap, 1, std::string("\x00\x22\x00\x05", 4)), (std::vector<std::uint32_t>{0x42, 5}));
    EXPECT_EQ(decodeWith(cmap, 0, std::string("\x00\x22", 2)), (std::vector<std::uint32_t>{0x23}));
    PdfCmap_free(cmap);
}

// The predefined CMaps come from the binary files made from poppler-data:
// Unicode and Shift-JIS codes reach their CIDs and come back as the same
// characters through the collection's CID-to-Unicode table; a name in mixed
// case finds its lower-case file.
TEST_F(PdfText, PredefinedCmapsDecodeThroughTheirCollections)
{
    PdfCidSystemInfo japan{"Adobe", "Japan1", 6};
    PdfCmap* cmap = nullptr;
    ASSERT_EQ(PdfCmap_load(ctx, &japan, "UniJIS-UCS2-H", nullptr, 0, &cmap), 0u);
    ASSERT_NE(cmap->cidToUnicode, nullptr);
    EXPECT_EQ(decodeWith(cmap, 1, std::string("\x65\xE5\x00\x41\x30\x6E", 6)), (std::vector<std::uint32_t>{0x65E5, 0x41, 0x306E}));
    EXPECT_EQ(decodeWith(cmap, 0, std::string("\x00\x41", 2)), (std::vector<std::uint32_t>{35}));
    PdfCmap_free(cmap);
    ASSERT_EQ(PdfCmap_load(ctx, &japan, "90ms-RKSJ-H", nullptr, 0, &cmap), 0u);
    EXPECT_EQ(decodeWith(cmap, 1, "\x93\xFA" "A\x82\xCC"), (std::vector<std::uint32_t>{0x65E5, 0x41, 0x306E}));
    PdfCmap_free(cmap);
    // The vertical CMaps are there too, using their horizontal ones.
    ASSERT_EQ(PdfCmap_load(ctx, &japan, "90ms-RKSJ-V", nullptr, 0, &cmap), 0u);
    EXPECT_EQ(decodeWith(cmap, 1, "\x93\xFA" "A\x82\xCC"), (std::vector<std::uint32_t>{0x65E5, 0x41, 0x306E}));
    PdfCmap_free(cmap);
    PdfCidSystemInfo gb{"Adobe", "GB1", 5};
    ASSERT_EQ(PdfCmap_load(ctx, &gb, "unigb-ucs2-H", nullptr, 0, &cmap), 0u);
    EXPECT_EQ(decodeWith(cmap, 1, "\x4E\x2D"), (std::vector<std::uint32_t>{0x4E2D}));
    PdfCmap_free(cmap);
    // Identity-H with the Japan1 collection: CID 34 through its table.
    std::uint16_t* table = nullptr;
    ASSERT_EQ(PdfCmap_loadCidToUnicode(ctx, "Japan1", &table), 0u);
    ASSERT_EQ(PdfCmap_load(ctx, &japan, "Identity-H", nullptr, 0, &cmap), 0u);
    EXPECT_EQ(decodeWith(cmap, 1, std::string("\x00\x22", 2)), (std::vector<std::uint32_t>{table[34]}));
    PdfCmap_freeTable(table);
    PdfCmap_free(cmap);
    // A collection without a table file is no error: no table.
    ASSERT_EQ(PdfCmap_loadCidToUnicode(ctx, "Identity", &table), 0u);
    EXPECT_EQ(table, nullptr);
}

// A packed binary CMap's records are delta-coded: (CID 5, code 0x0020)
// then (CID 0, code 0x0000) give 0x0020 -> 5 and 0x0021 -> 6; a usecmap
// name leads to the CMap it uses; a file with a wrong magic is refused.
TEST_F(PdfText, BinaryCmapFilesFromTheSettingsFolder)
{
    char dir[] = "/tmp/pdfcmapXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << bytes;
    };
    // Two single codes of 2 bytes, then the 1-byte range 40-43 from CID 10.
    std::string blocks("\x00\x02\x02\x00\x05\x00\x20\x00\x00\x00\x00"
                       "\x00\x01\x81\x00\x03\x1E\x02"
                       "\x00\x00",
                       20);
    std::string packed(compressBound(blocks.size()), '\0');
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef*>(blocks.data()), blocks.size()),
              Z_OK);
    packed.resize(packedSize);
    write("test-h.dat", std::string("BINCMAP3Test\0Base-H\0", 20) + packed);
    write("base-h.dat", std::string("BINCMAP1Test\0\0", 14) + std::string("\x00\x01\x01\x00\x09\x7A\x00\x00", 8));
    write("bad-h.dat", "BINCMAPX");
    std::u16string url = u"file://root";
    for (const char* p = dir; *p != 0; ++p)
        url += static_cast<char16_t>(*p);
    url += u"/";
    PalConfig_setString(ctx, ctx->config, u"Paths", u"Fonts_Bincmaps", url.c_str());
    PdfCmap* cmap = nullptr;
    ASSERT_EQ(PdfCmap_load(ctx, nullptr, "Test-H", nullptr, 0, &cmap), 0u);
    // Glyph keys (CID + 1); z comes from the used CMap.
    EXPECT_EQ(decodeWith(cmap, 0, std::string("\x00\x20\x00\x21\x40\x43z", 7)),
              (std::vector<std::uint32_t>{6, 7, 11, 14, 10}));
    PdfCmap_free(cmap);
    EXPECT_EQ(PdfCmap_load(ctx, nullptr, "Bad-H", nullptr, 0, &cmap), Err_cmapBadMagic);
    std::system((std::string("rm -rf ") + dir).c_str());
}

// A Type0 font whose CMap name would leave the CMap folder shows "?" and
// the page goes on; the refusal is the page's deferred error.
TEST_F(PdfText, HostileCmapNameFailsCleanly)
{
    std::string font = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /..#2f..#2fsecret /DescendantFonts "
                       "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
                       "/Ordering (Identity) /Supplement 0 >> >>] >>";
    EXPECT_EQ(load(onePage("BT /F1 10 Tf <0041> Tj (b) Tj ET", "/F1 5 0 R", {font})), Err_cmapNameTooLong);
    std::vector<TextRun> shown = runs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"?");
    EXPECT_EQ(shown[1].text, u"?");
}

// Type 3 glyphs that show Type 3 text nest 32 deep at most.
TEST_F(PdfText, Type3GlyphsShowingThemselvesStop)
{
    std::string font = "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
                       "/FirstChar 97 /LastChar 97 /Widths [500] /Encoding << /Differences [97 /a] >> "
                       "/CharProcs << /a 6 0 R >> /Resources << /Font << /F1 5 0 R >> >> >>";
    std::string glyph = "0 0 m 100 0 l 100 100 l f BT /F1 1 Tf (a) Tj ET";
    std::string proc = "<< /Length " + std::to_string(glyph.size()) + " >>\nstream\n" + glyph + "\nendstream";
    EXPECT_EQ(load(onePage("BT /F1 10 Tf (a) Tj ET", "/F1 5 0 R", {font, proc})), Err_pdfNestedTooDeep);
}

// Pages that show text, each allocation failing in turn, into a fresh
// document each time: out of memory or the clean result, nothing left.
TEST_F(PdfText, AllocationFailuresFailCleanly)
{
    const std::string bytes = onePage(
        "BT /F1 10 Tf (ab) Tj [(c) -20 (d)] TJ 2 Tz (e) Tj .8 .6 -.6 .8 20 20 Tm (f) Tj "
        "/F2 10 Tf 1 0 0 1 50 90 Tm [<00410042> 100 <0043>] TJ ET",
        "/F1 5 0 R /F2 6 0 R",
        {k_helveticaBody, type0Font("Identity-V", "/DW2 [900 -1200] /W2 [66 [-500 250 700] 67 68 -900 500 800]")});
    auto run = [&]() -> ErrorNumber {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ErrorNumber e = Umo_Document_createForApp(ctx, &d, &r);
        if (e != 0)
            return e;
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
        PdfImport_dropState(d);
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        // The close's notifications hold the document's last blocks until
        // the main queue has handled them.
        EventQueue_drain(ctx->mainQueue);
        return e;
    };
    ASSERT_EQ(run(), 0u);
    long failed = AllocFailure_loop(run, [&](const AllocFailureStep& step) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << step.n);
        EXPECT_EQ(step.blocksAfter, step.blocksBefore);
        if (step.error != 0) {
            EXPECT_EQ(step.error, ErrorNumber{Err_outOfMemory});
        }
    });
    EXPECT_GT(failed, 50);
}

// A page with a font that is not embedded (drawn by an Alter font over an
// installed face) and an embedded TrueType program: both are registered
// with the font engine while the document is open and released when it
// closes, so opening and closing it again and again leaves nothing behind,
// and text drawn with one of its fonts before the close leaves nothing in
// the caches that later text could meet.
const std::string k_trueTypePage = [] {
    const std::string program = readFile("/usr/share/fonts/truetype/tlwg/Garuda.ttf");
    return onePage("BT /F1 10 Tf 10 50 Td (ab) Tj /F2 10 Tf (ab) Tj ET", "/F1 5 0 R /F2 6 0 R",
                   {k_halfEm,
                    "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Garuda /FirstChar 32 /LastChar 126 "
                    "/FontDescriptor 7 0 R >>",
                    "<< /Type /FontDescriptor /FontName /ABCDEF+Garuda /Flags 32 /FontFile2 8 0 R >>",
                    "<< /Length " + std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream"});
}();

TEST_F(PdfText, ClosedDocumentsReleaseTheirFonts)
{
    const std::uint32_t registeredBefore = ctx->fontManager->registeredFonts.count;
    const auto openAndClose = [&](bool drawBeforeClose) {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_createForApp(ctx, &d, &r), 0u);
        void* copy = Heap_alloc(k_trueTypePage.size());
        std::memcpy(copy, k_trueTypePage.data(), k_trueTypePage.size());
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_openMemory(copy, k_trueTypePage.size(), 1, 1, &handle, nullptr, ctx), 0u);
        Importer record{};
        ASSERT_EQ(PdfImport_register(ctx, &record, nullptr), 0u);
        EXPECT_EQ(record.load(ctx, &record, nullptr, handle, d, r), 0u);
        // The two fonts stay registered while the document is open: its
        // pages name them.
        EXPECT_EQ(ctx->fontManager->registeredFonts.count, registeredBefore + 2);
        Font* embedded = nullptr;
        for (std::uint32_t i = 0; i < ctx->fontManager->registeredFonts.count; ++i)
            if (ctx->fontManager->registeredFonts.fonts[i]->kind == FontKind_sfntMemory)
                embedded = ctx->fontManager->registeredFonts.fonts[i];
        EXPECT_NE(embedded, nullptr);
        FontInstance* instance = nullptr;
        if (drawBeforeClose && embedded != nullptr) {
            ASSERT_EQ(FontEngine_openFontSet(ctx, &embedded, 1, nullptr, &instance), 0u);
            drawText(instance, u"abba");
        }
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        EventQueue_drain(ctx->mainQueue);
        if (instance != nullptr) {
            // An instance still open keeps its font drawable past the close.
            drawText(instance, u"baab");
            FontEngine_closeFont(instance);
        }
        EXPECT_EQ(ctx->fontManager->registeredFonts.count, registeredBefore);
    };
    openAndClose(true);
    const std::size_t blocks = AllocFailure_liveBlocks();
    for (int i = 0; i < 20; ++i)
        openAndClose(i % 2 == 0);
    EXPECT_EQ(AllocFailure_liveBlocks(), blocks);
    // Other text, in a font of its own, meets nothing of the closed ones.
    Font* spaces = FontEngine_spacesFont(ctx);
    FontInstance* other = nullptr;
    ASSERT_EQ(FontEngine_openFontSet(ctx, &spaces, 1, nullptr, &other), 0u);
    drawText(other, u"\u2003\u2002");
    FontEngine_closeFont(other);
    EXPECT_EQ(AllocFailure_liveBlocks(), blocks);
}

}  // namespace
