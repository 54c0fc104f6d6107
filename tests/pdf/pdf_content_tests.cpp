// PDF page content into document nodes: small PDF files written by the
// tests (one page with the content stream under test, forms and page trees
// of their own) loaded through the importer; the page's children are read
// back as a list of node kinds, and the error the load reports is the first
// one the page deferred. The content interpreter is also run directly over
// a stream that asks its thread to stop half-way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/render/recorded_paths.h"
#include "net/url.h"
#include "net/vfs.h"
#include "pdf/pdf_colour.h"
#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_import.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_lexer.h"
#include "pdf/pdf_page.h"
#include "pdf/pdf_stream.h"
#include "graphics/path.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/stream.h"
#include "tests/pdf/pdf_layer.h"
#include "tests/support/alloc_failure.h"

namespace {

// A PDF file of numbered objects with a classic cross-reference table.
struct PdfWriter {
    std::vector<std::string> bodies;
    int add(const std::string& body)
    {
        bodies.push_back(body);
        return static_cast<int>(bodies.size());
    }
    int stream(const std::string& dict, const std::string& data)
    {
        return add("<<" + dict + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream");
    }
    std::string build(int root) const
    {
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
        out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root " + std::to_string(root) +
               " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }
};

// The body of a stream object: dict entries, the length, the data.
std::string streamBody(const std::string& dict, const std::string& data)
{
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One 200 x 100 point page: objects 1 catalogue, 2 pages, 3 page, 4 the
// content; extra objects follow from 5.
struct OnePage {
    PdfWriter w;
    std::string pageExtra;
    std::string content;
    std::vector<std::string> extra;
    std::string build()
    {
        w.add("<< /Type /Catalog /Pages 2 0 R >>");
        w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R " + pageExtra + " >>");
        w.stream("", content);
        for (const std::string& e : extra)
            w.add(e);
        return w.build(1);
    }
};

class PdfContent : public PdfFixture {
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
    ErrorNumber load(const std::string& bytes)
    {
        return PdfLayer_loadBytes(ctx, doc, bytes);
    }
    ErrorNumber loadPage(const std::string& content, const std::string& pageExtra = "",
                         std::vector<std::string> extra = {})
    {
        OnePage p;
        p.content = content;
        p.pageExtra = pageExtra;
        p.extra = std::move(extra);
        return load(p.build());
    }
public:
    // The page's children after the two opening style nodes: "pos" a
    // position, "item" a graphic item (with its path count), "clip" and
    // "clip*" clips (non-zero, even-odd), "end" a clip end, "style" others.
    std::string children(std::uint32_t flow = 0)
    {
        Umo_Node* page = Umo_Document_getFlow(doc, flow);
        if (page == nullptr)
            return "no page";
        std::string out;
        int n = 0;
        for (Umo_Node* c = Umo_Node_firstChildLink(page); c != nullptr; c = Umo_Node_nextLink(c), ++n) {
            if (n < 2)
                continue;  // engine properties 137 and 138
            if (!out.empty())
                out += ' ';
            if (Umo_Node_getType(c) == Umo_Node_graphicItem) {
                const Umo_GraphicItem* item = reinterpret_cast<Umo_GraphicItemNode*>(c)->item;
                RecordedPathsCursor cursor{reinterpret_cast<const std::int32_t*>(item->words),
                                           reinterpret_cast<const std::int32_t*>(item->words) + item->wordCount};
                RecordedPaint paint = RecordedPaint_default();
                int paths = 0;
                RecordedPathView view;
                while (cursor.pos < cursor.end && RecordedPaths_nextRecord(&cursor, &view, &paint) == 0)
                    ++paths;
                out += "item" + std::to_string(paths);
                continue;
            }
            const Umo_PropertyValue* p = Umo_Node_propertyPayload(c);
            if (Umo_Node_getType(c) != Umo_Node_style || p == nullptr) {
                out += "other";
            } else if (p->id == UmoProp_position) {
                out += "pos";
            } else if (p->id == UmoProp_clipPath) {
                out += p->type == UmoType_clipPath ? "clip" : p->type == UmoType_clipPathAlt ? "clip*" : "end";
            } else {
                out += "style" + std::to_string(p->id);
            }
        }
        return out;
    }
protected:
    // The first paint of the page's first graphic item.
    RecordedPaint firstPaint()
    {
        RecordedPaint paint = RecordedPaint_default();
        Umo_Node* page = Umo_Document_getFlow(doc, 0);
        for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c)) {
            if (Umo_Node_getType(c) != Umo_Node_graphicItem)
                continue;
            const Umo_GraphicItem* item = reinterpret_cast<Umo_GraphicItemNode*>(c)->item;
            RecordedPathsCursor cursor{reinterpret_cast<const std::int32_t*>(item->words),
                                       reinterpret_cast<const std::int32_t*>(item->words) + item->wordCount};
            RecordedPathView view;
            EXPECT_EQ(RecordedPaths_nextRecord(&cursor, &view, &paint), 0u);
            break;
        }
        return paint;
    }
    std::int32_t ruleLength(std::uint32_t id)
    {
        Umo_Rule* rule = nullptr;
        EXPECT_EQ(Umo_Group_getRuleSlot(doc, Umo_Document_getFlow(doc, 0), Umo_RuleSlot_style, &rule), 0u);
        Umo_Property* p = rule != nullptr ? Umo_Rule_findProperty(rule, id) : nullptr;
        std::int32_t v = p != nullptr ? static_cast<std::int32_t>(p->data0) : -1;
        Umo_Rule_free(rule);
        return v;
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

// ---- Content streams: what they paint, and the error the page defers ----

struct ContentCase {
    const char* id;
    std::string content;
    ErrorNumber error;
    const char* nodes;
};

class PdfContentCases : public PdfContent, public testing::WithParamInterface<ContentCase> {};

TEST_P(PdfContentCases, PaintsItsNodesAndDefersItsError)
{
    const ContentCase& c = GetParam();
    EXPECT_EQ(load([&] {
                  OnePage p;
                  p.content = c.content;
                  return p.build();
              }()),
              c.error);
    EXPECT_EQ(children(), c.nodes);
}

const std::string k_100numbers = [] {
    std::string s;
    for (int i = 0; i < 100; ++i)
        s += "1 ";
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfContentCases,
    testing::Values(
        // Paths of one colour batch into one graphic item, after one position node.
        ContentCase{"twoFillsOneItem", "0 0 1 rg 10 10 50 50 re f 60 60 10 10 re f", 0, "pos item2"},
        ContentCase{"strokeAndFill", "1 0 0 RG 2 w 10 10 m 50 50 l S 0 g 5 5 10 10 re B", 0, "pos item2"},
        // W n clips what follows to the path until the Q of its level, which
        // closes the clip after flushing the paths drawn inside.
        ContentCase{"clipUntilRestore", "q 0 0 100 100 re W n 1 0 0 rg 0 0 10 10 re f Q 20 20 5 5 re f", 0,
                    "pos clip item1 end item1"},
        ContentCase{"evenOddClipAfterFill", "q 0 0 100 100 re W* f 0 0 10 10 re f Q", 0,
                    "pos item1 clip* item1 end"},
        ContentCase{"twoClipsOneLevel", "q 0 0 9 9 re W n 1 1 5 5 re W n 0 0 1 1 re f Q", 0,
                    "pos clip clip item1 end end"},
        // Operators out of place are dropped with their operands: l and S
        // without m, an f after an scn inside a path, a calculator word.
        ContentCase{"lineWithoutMoveDropped", "10 10 l S", 0, ""},
        ContentCase{"scnInPathDropsTheFill", "0 0 5 5 re 1 scn f", 0, ""},
        ContentCase{"calculatorWordDropped", "1 2 add 0 0 5 5 re f", 0, "pos item1"},
        ContentCase{"textIsReadAndSkipped", "BT 12 TL (a) Tj [(b) 3 (c)] TJ ET 0 0 5 5 re f", 0, "pos item1"},
        ContentCase{"dashAccepted", "[3 2] 0 d 0 0 m 5 5 l S", 0, "pos item1"},
        // An inline image is painted under its transform (engine property
        // 134), which the paths after it set back to none.
        ContentCase{"inlineImagePainted", "BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI 0 0 5 5 re f", 0,
                    "style134 pos other style134 item1"},
        ContentCase{"hundredOperandsAccepted", k_100numbers + "w", Err_pdfOperandsLeft, ""},
        // Errors end the stream; what was painted before stays.
        ContentCase{"restoreWithoutSave", "0 0 5 5 re f Q 0 0 9 9 re f", Err_pdfRestoreWithoutSave, "pos item1"},
        ContentCase{"operandsLeft", "1 2 3 w 0 0 5 5 re f", Err_pdfOperandsLeft, ""},
        ContentCase{"operandStackFull", k_100numbers + "1 w", Err_pdfOperandStackFull, ""},
        ContentCase{"dashWithoutOperands", "d", Err_pdfTooFewOperands, ""},
        ContentCase{"lineCapFive", "5 J", Err_pdfBadLineCap, ""},
        ContentCase{"lineJoinReal", "1.5 j", Err_pdfNotInteger, ""},
        ContentCase{"unknownColourSpace", "/Nope cs", Err_pdfMalformed, ""},
        ContentCase{"lineAfterRectangle", "0 0 5 5 re 9 9 l S", Err_gfxNoCurrentPoint, ""},
        ContentCase{"notAKeyword", "0 0 5 5 re f foo", Err_pdfNotKeyword, "pos item1"},
        ContentCase{"badTextArray", "BT [(a) /N] TJ ET", Err_pdfBadTextArray, ""},
        ContentCase{"unknownXObject", "/X Do", Err_pdfNoDictionary, ""}),
    [](const testing::TestParamInfo<ContentCase>& p) { return std::string(p.param.id); });

// ---- Paint records ----

TEST_F(PdfContent, PaintCarriesDeviceColoursAndLineStyle)
{
    // CMYK 0.2 0.3 0.4 0.5 in single precision, products truncated.
    ASSERT_EQ(loadPage("0.2 0.3 0.4 0.5 k 2 J 1 j 3 w 0 0 5 5 re B"), 0u);
    RecordedPaint p = firstPaint();
    EXPECT_EQ(p.words[RecordedPaint_fill], 0xFF4C3219u);  // 76, 50, 25
    EXPECT_EQ(p.words[RecordedPaint_stroke], 0xFF000000u);
    // Round join, square caps at both ends; 3 points wide in 1/65536 inch.
    EXPECT_EQ(p.words[RecordedPaint_style], 1u << 1 | 2u << 3 | 2u << 5);
    EXPECT_EQ(p.words[RecordedPaint_width], static_cast<std::uint32_t>(3 * 65536.0 / 72 + 0.5));
}

// A newly set space starts with zero components (white for CMYK); extra
// components are not read; a device operator with fewer operands than its
// space sets only those.
TEST_F(PdfContent, ColourSpacesResetAndTakeTheirComponents)
{
    struct Case {
        const char* content;
        std::uint32_t fill;
    } cases[] = {
        {"/DeviceCMYK cs 0 0 5 5 re f", 0xFFFFFFFFu},
        {"/DeviceRGB cs 1 0 0 0.5 0.7 sc 0 0 5 5 re f", 0xFFFF0000u},
        {"0 1 rg 0 0 5 5 re f", 0xFF00FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Each case in a document of its own.
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_createForApp(ctx, &doc, &root), 0u);
        ASSERT_EQ(loadPage(c.content), 0u);
        EXPECT_EQ(firstPaint().words[RecordedPaint_fill], c.fill);
    }
}

TEST_F(PdfContent, ZeroWidthStrokeIsOnePixelWide)
{
    ASSERT_EQ(loadPage("0 w 0 0 m 5 5 l S"), 0u);
    RecordedPaint p = firstPaint();
    EXPECT_EQ(p.words[RecordedPaint_style] & 1u, 1u);
    EXPECT_EQ(p.words[RecordedPaint_width], 1u);
}

TEST(PdfColour, DeviceColoursConvertAndClampOthersAreGrey)
{
    struct Case {
        std::uint32_t kind;
        std::vector<float> in;
        std::uint8_t out[4];
    } cases[] = {
        {PdfColour_gray, {0.5f}, {127, 127, 127, 255}},
        {PdfColour_rgb, {1, 0, 0}, {255, 0, 0, 255}},
        {PdfColour_cmyk, {0, 0, 0, 1}, {0, 0, 0, 255}},
        {PdfColour_cmyk, {0, 0, 0, 0}, {255, 255, 255, 255}},
        // Out of range and not a number: clamped before the byte conversion.
        {PdfColour_rgb, {7.0f, -3.0f, __builtin_nanf("")}, {255, 0, 0, 255}},
        {PdfColour_gray, {1e30f}, {255, 255, 255, 255}},
        {PdfColour_cmyk, {-5, 2, 0.5f, -1}, {255, 0, 127, 255}},
        {PdfColour_indexed, {0}, {128, 128, 128, 128}},
        {PdfColour_separation, {1}, {128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        PdfColour colour{};
        colour.kind = c.kind;
        for (std::size_t i = 0; i < c.in.size(); ++i)
            colour.components[i] = c.in[i];
        std::uint8_t rgba[4];
        PdfColour_toRgba(&colour, rgba);
        EXPECT_EQ(std::vector<int>(rgba, rgba + 4), std::vector<int>(c.out, c.out + 4)) << c.kind;
    }
}

// ---- Colour spaces through resources ----

TEST_F(PdfContent, IccBasedSpaceByItsComponentCount)
{
    ASSERT_EQ(loadPage("/C cs 0 1 0 sc 0 0 5 5 re f", "/Resources << /ColorSpace << /C [/ICCBased 5 0 R] >> >>",
                       {"<< /N 3 /Length 0 >>\nstream\n\nendstream"}),
              0u);
    EXPECT_EQ(firstPaint().words[RecordedPaint_fill], 0xFF00FF00u);
}

TEST_F(PdfContent, IccBasedSpaceWithTwoComponentsFails)
{
    EXPECT_EQ(loadPage("/C cs 0 0 5 5 re f", "/Resources << /ColorSpace << /C [/ICCBased 5 0 R] >> >>",
                       {"<< /N 2 /Length 0 >>\nstream\n\nendstream"}),
              ErrorNumber{Err_pdfMalformed});
}

TEST_F(PdfContent, SeparationPaintsHalfTransparentGrey)
{
    ASSERT_EQ(loadPage("/S cs 1 sc 0 0 5 5 re f",
                       "/Resources << /ColorSpace << /S [/Separation /Spot /DeviceCMYK 5 0 R] >> >>",
                       {"<< /FunctionType 2 /Domain [0 1] /N 1 >>"}),
              0u);
    EXPECT_EQ(firstPaint().words[RecordedPaint_fill], 0x80808080u);
}

// ---- Content streams joined, filters ----

TEST_F(PdfContent, ContentArrayIsOneStreamWithSpacesBetween)
{
    // q and Q in two streams balance, and the 1 that ends the second stream
    // and the 0 that starts the third are two numbers (10 would leave re
    // with three operands).
    OnePage p;
    p.pageExtra = "/Contents [4 0 R 5 0 R 6 0 R]";
    p.content = "q 0 0 1 rg 0 0 5 5 re f";
    p.extra = {streamBody("", "Q 0 0 1"), streamBody("", "0 re f")};
    std::string bytes = p.build();
    // The page names the array instead of its single stream.
    std::size_t at = bytes.find("/Contents 4 0 R ");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 16, std::string(16, ' '));
    EXPECT_EQ(load(bytes), 0u);
    EXPECT_EQ(children(), "pos item2");
}

TEST_F(PdfContent, FlateContentIsDecoded)
{
    // "0 0 5 5 re f" compressed with zlib.
    static const unsigned char k_deflated[] = {0x78, 0x9c, 0x33, 0x50, 0x30, 0x50, 0x30, 0x05, 0xc2,
                                               0xa2, 0x54, 0x85, 0x34, 0x00, 0x0e, 0xaf, 0x02, 0xa8};
    std::string data(reinterpret_cast<const char*>(k_deflated), sizeof k_deflated);
    PdfWriter w;
    w.add("<< /Type /Catalog /Pages 2 0 R >>");
    w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>");
    w.stream("/Filter /FlateDecode", data);
    EXPECT_EQ(load(w.build(1)), 0u);
    EXPECT_EQ(children(), "pos item1");
}

TEST_F(PdfContent, RunLengthContentIsRefused)
{
    PdfWriter w;
    w.add("<< /Type /Catalog /Pages 2 0 R >>");
    w.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    w.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>");
    w.stream("/Filter /RunLengthDecode", std::string("\x0b" "0 0 5 5 re f\x80", 14));
    EXPECT_EQ(load(w.build(1)), ErrorNumber{Err_pdfUnsupportedFilter});
    EXPECT_EQ(children(), "");
}

// The joined stream reads the segments with one space between two, and
// tells where a position of the joined bytes lies: the segment's object and
// the offset in it (the earlier segments and their separators taken off).
TEST(PdfConcat, JoinsSegmentsAndLocatesPositions)
{
    const char file[] = "0123456789";
    Stream* base = Stream_memory(file, sizeof file - 1);
    PdfLexer* lexer = nullptr;
    ASSERT_EQ(PdfLexer_create(&lexer, base), 0u);
    Stream* first = Stream_memory("q 1", 3);
    Stream* second = Stream_memory("0 w Q", 5);
    PdfStreamInfo segments[2] = {{first, 7, 0, 2, 0}, {second, 9, 1, 4, 0}};
    Stream* joined = nullptr;
    ASSERT_EQ(PdfStream_concat(&joined, lexer, segments, 2), 0u);
    std::string out;
    for (int c = Stream_read(joined); c >= 0; c = Stream_read(joined))
        out += static_cast<char>(c);
    EXPECT_EQ(out, "q 1 0 w Q");
    std::uint32_t words[3] = {6, 0, 0};  // the "w"
    ASSERT_EQ(Stream_control(joined, PdfLexer_sourceInfoControl, words), 0u);
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[1], 9u);
    EXPECT_EQ(words[2], 1u);
    Stream_close(joined);
    Stream_close(first);
    Stream_close(second);
    PdfLexer_free(lexer);
    Stream_close(base);
}

// ---- Form XObjects ----

TEST_F(PdfContent, FormRunsInsideItsBoxClip)
{
    EXPECT_EQ(loadPage("/F Do 0 0 5 5 re f", "/Resources << /XObject << /F 5 0 R >> >>",
                       {streamBody("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "1 0 0 rg 0 0 9 9 re f")}),
              0u);
    EXPECT_EQ(children(), "pos clip* item1 end item1");
}

// A form drawn twice paints the same batch twice: the second item shares
// the first one's recorded paths.
TEST_F(PdfContent, RepeatedFormSharesItsItem)
{
    EXPECT_EQ(loadPage("/F Do /F Do", "/Resources << /XObject << /F 5 0 R >> >>",
                       {streamBody("/Subtype /Form /BBox [0 0 50 50]", "1 0 0 rg 0 0 9 9 re f")}),
              0u);
    EXPECT_EQ(children(), "pos clip* item1 end clip* item1 end");
    std::vector<const Umo_GraphicItem*> items;
    for (Umo_Node* c = Umo_Node_firstChildLink(Umo_Document_getFlow(doc, 0)); c != nullptr; c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) == Umo_Node_graphicItem)
            items.push_back(reinterpret_cast<Umo_GraphicItemNode*>(c)->item);
    }
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], items[1]);
}

// The document manager lays out the pages while the importer adds to them:
// a node is the layout's to read once it is linked into the tree under the
// write lock, so a graphic item has its bounds by then. The forms hook that
// sees each node as it is linked notes the bounds it finds.
namespace {
std::vector<Rect> g_boundsWhenLinked;
ErrorNumber noteGraphicItem(Umo_Document*, Umo_Node* node)
{
    if (Umo_Node_getType(node) == Umo_Node_graphicItem) {
        Rect r;
        std::memcpy(&r, reinterpret_cast<Umo_GraphicItemNode*>(node)->item->header, sizeof r);
        g_boundsWhenLinked.push_back(r);
    }
    return Err_none;
}
const Umo_FormsHooks k_noteGraphicItems = [] {
    Umo_FormsHooks h{};
    h.nodeInserted = noteGraphicItem;
    return h;
}();
}  // namespace

TEST_F(PdfContent, GraphicItemsHaveTheirBoundsWhenLinked)
{
    ASSERT_EQ(Umo_registerForms(ctx, &k_noteGraphicItems), 0u);
    g_boundsWhenLinked.clear();
    // Paths flushed by a clip and at the page's end, then a builder's node.
    ASSERT_EQ(loadPage("1 0 0 rg 0 0 9 9 re f 0 0 50 50 re W n 2 2 4 4 re f"), 0u);
    RecordedPaths rp;
    RecordedPaths_init(&rp);
    GfxPath* square = nullptr;
    ASSERT_EQ(GfxPath_create(&square, 0x10000), 0u);
    GfxRect sq{0, 0, 0x10000, 0x10000};
    ASSERT_EQ(GfxPath_addRect(square, &sq), 0u);
    RecordedPaint paint = RecordedPaint_default();
    paint.words[RecordedPaint_stroke] = 0;
    ASSERT_EQ(RecordedPaths_addPath(&rp, square, &paint), 0u);
    GfxPath_free(square);
    ASSERT_EQ(RecordedPaths_makeNode(ctx, doc, Umo_Document_getFlow(doc, 0), &rp, 1), 0u);
    RecordedPaths_free(&rp);

    std::vector<Rect> final;
    for (Umo_Node* c = Umo_Node_firstChildLink(Umo_Document_getFlow(doc, 0)); c != nullptr; c = Umo_Node_nextLink(c)) {
        if (Umo_Node_getType(c) != Umo_Node_graphicItem)
            continue;
        Rect r;
        std::memcpy(&r, reinterpret_cast<Umo_GraphicItemNode*>(c)->item->header, sizeof r);
        final.push_back(r);
    }
    ASSERT_EQ(final.size(), 3u);
    ASSERT_EQ(g_boundsWhenLinked.size(), final.size());
    for (std::size_t i = 0; i < final.size(); ++i) {
        const Rect& got = g_boundsWhenLinked[i];
        EXPECT_LT(final[i].x0, final[i].x1) << "item " << i;
        EXPECT_TRUE(got.x0 == final[i].x0 && got.y0 == final[i].y0 && got.x1 == final[i].x1 && got.y1 == final[i].y1)
            << "item " << i << " was linked with bounds " << got.x0 << "," << got.y0 << " " << got.x1 << ","
            << got.y1;
    }
}

TEST_F(PdfContent, FormTypeTwoDrawsNothing)
{
    EXPECT_EQ(loadPage("/F Do", "/Resources << /XObject << /F 5 0 R >> >>",
                       {streamBody("/Subtype /Form /FormType 2 /BBox [0 0 5 5]", "0 0 5 5 re f")}),
              0u);
    EXPECT_EQ(children(), "");
}

TEST_F(PdfContent, FormWithoutBoxFails)
{
    EXPECT_EQ(loadPage("/F Do", "/Resources << /XObject << /F 5 0 R >> >>",
                       {streamBody("/Subtype /Form", "0 0 5 5 re f")}),
              ErrorNumber{Err_pdfMalformed});
}

// A form that draws itself, and two that draw each other, end the page's
// stream with an error instead of running without end; each level's clip
// is closed on the way out.
TEST_F(PdfContent, SelfDrawingFormsFailCleanly)
{
    EXPECT_EQ(loadPage("/F Do 0 0 5 5 re f", "/Resources << /XObject << /F 5 0 R >> >>",
                       {streamBody("/Subtype /Form /BBox [0 0 9 9] /Resources << /XObject << /F 5 0 R >> >>",
                                   "0 0 1 1 re f /F Do")}),
              ErrorNumber{Err_pdfNestedTooDeep});
    EXPECT_EQ(children(), "pos clip* item1 end");
}

TEST_F(PdfContent, FormsNestedDeeperThanTheBoundFail)
{
    // Forms 5 to 44: each draws the next; 32 may run inside one another.
    std::vector<std::string> forms;
    for (int i = 0; i < 40; ++i) {
        std::string content = i + 1 < 40 ? "/N Do" : "0 0 1 1 re f";
        std::string resources =
            i + 1 < 40 ? "/Resources << /XObject << /N " + std::to_string(6 + i) + " 0 R >> >> " : "";
        forms.push_back("<< /Subtype /Form /BBox [0 0 9 9] " + resources + "/Length " +
                        std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    EXPECT_EQ(loadPage("/N Do", "/Resources << /XObject << /N 5 0 R >> >>", forms),
              ErrorNumber{Err_pdfNestedTooDeep});
    std::string nodes = children();
    EXPECT_EQ(nodes.find("item"), std::string::npos);
    // Every clip opened is closed again.
    std::size_t opened = 0, closed = 0;
    for (std::size_t at = nodes.find("clip*"); at != std::string::npos; at = nodes.find("clip*", at + 1))
        ++opened;
    for (std::size_t at = nodes.find("end"); at != std::string::npos; at = nodes.find("end", at + 1))
        ++closed;
    EXPECT_EQ(opened, 32u);
    EXPECT_EQ(closed, 32u);
}

// ---- Page tree and page size ----

TEST_F(PdfContent, PageSizeFollowsMediaBoxAndRotation)
{
    ASSERT_EQ(loadPage("", "/Rotate 90"), 0u);
    // 200 x 100 points turned a quarter: 100 points wide, 200 high.
    EXPECT_EQ(ruleLength(UmoProp_width), static_cast<std::int32_t>(100 * 65536.0 / 72 + 0.5));
    EXPECT_EQ(ruleLength(UmoProp_height), static_cast<std::int32_t>(200 * 65536.0 / 72 + 0.5));
}

struct TreeCase {
    const char* id;
    std::vector<std::string> objects;  // from 1: catalogue, pages, ...
    ErrorNumber error;
};

class PdfPageTree : public PdfContent, public testing::WithParamInterface<TreeCase> {};

TEST_P(PdfPageTree, IsWalkedOrRefused)
{
    PdfWriter w;
    for (const std::string& o : GetParam().objects)
        w.add(o);
    EXPECT_EQ(load(w.build(1)), GetParam().error);
}

const std::string k_content = "<< /Length 12 >>\nstream\n0 0 5 5 re f\nendstream";

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfPageTree,
    testing::Values(
        TreeCase{"mediaBoxInherited",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 9 9] >>",
                  "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", k_content},
                 0},
        TreeCase{"noMediaBox",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", k_content},
                 Err_pdfEmptyMediaBox},
        TreeCase{"kidsShorterThanCount",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 9 9] >>",
                  "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", k_content},
                 Err_pdfNoDictionary},
        TreeCase{"rootNotPages",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Page /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /MediaBox [0 0 9 9] >>"},
                 Err_pdfPagesNotPages},
        TreeCase{"badNodeType",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Other /MediaBox [0 0 9 9] >>"},
                 Err_pdfBadPageNode},
        // Kids that lead back to an ancestor are refused, not walked forever.
        TreeCase{"kidsLeadBackToTheRoot",
                 {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 5 >>",
                  "<< /Type /Pages /Kids [2 0 R] /Count 5 >>"},
                 Err_pdfNestedTooDeep}),
    [](const testing::TestParamInfo<TreeCase>& p) { return std::string(p.param.id); });

// ---- Cancellation ----

// A content source that asks its thread to stop once its first half is
// read: the interpreter stops at the next operator with 46.
struct StoppingSource {
    Stream base;
    const char* data;
    std::size_t length;
    std::size_t at;
    EngineContext* ctx;
};

int stoppingFill(Stream* s, int)
{
    auto* src = reinterpret_cast<StoppingSource*>(s);
    if (src->at >= src->length)
        return -1;
    std::size_t half = src->length / 2;
    if (src->at >= half)
        (void)PalThread_stop(PalThread_current(src->ctx));
    std::size_t end = src->at < half ? half : src->length;
    s->cursor = reinterpret_cast<const std::uint8_t*>(src->data) + src->at + 1;
    s->end = reinterpret_cast<const std::uint8_t*>(src->data) + end;
    int c = static_cast<unsigned char>(src->data[src->at]);
    src->at = end;
    return c;
}

struct RunRecord {
    PdfContent* test;
    EngineContext* ctx;
    Umo_Document* doc;
    Umo_Node* root;
    std::string content;
    ErrorNumber result;
    std::string nodes;
};

TEST_F(PdfContent, StreamStoppedHalfWayEndsWithTheStop)
{
    // Half of the content fills 8 rectangles; the other half 8 more.
    std::string half;
    for (int i = 0; i < 8; ++i)
        half += std::to_string(i) + " 0 1 1 re f ";
    RunRecord run{this, ctx, doc, root, half + half, 1, ""};
    PalThread* thread = nullptr;
    ASSERT_EQ(PalThread_create(
                  ctx, &thread, 1,
                  [](void* argument) {
                      auto* r = static_cast<RunRecord*>(argument);
                      OnePage p;
                      std::string bytes = p.build();
                      void* copy = Heap_alloc(bytes.size());
                      std::memcpy(copy, bytes.data(), bytes.size());
                      VfsHandle* handle = nullptr;
                      PdfDoc* pdf = nullptr;
                      if (Vfs_openMemory(copy, bytes.size(), 1, 1, &handle, nullptr, r->ctx) != 0 ||
                          PdfDoc_open(&pdf, r->ctx, handle, r->doc, nullptr) != 0)
                          return;
                      PdfPageRecord page{};
                      pdf->page = &page;
                      Umo_Node* node = nullptr;
                      StoppingSource source{};
                      source.base.fill = stoppingFill;
                      source.base.close = [](Stream*) {};
                      source.data = r->content.data();
                      source.length = r->content.size();
                      source.ctx = r->ctx;
                      source.base.cursor = source.base.end = nullptr;
                      PdfLexer* lexer = nullptr;
                      PdfInterp* interp = nullptr;
                      const float box[4] = {0, 0, 200, 100};
                      if (Umo_Node_create(r->doc, r->root, Umo_Insert_lastChild, 0, &node) == 0 &&
                          PdfLexer_create(&lexer, &source.base) == 0 &&
                          PdfInterp_create(pdf, node, box, 0, &interp) == 0) {
                          r->result = PdfContent_runStream(lexer, pdf, interp, nullptr, nullptr, nullptr);
                          PdfInterp_destroy(pdf, interp);
                          r->nodes = r->test->children();
                      }
                      PdfLexer_free(lexer);
                      Umo_Node_release(r->doc, node);
                      pdf->page = nullptr;
                      PdfDoc_free(pdf, r->doc);
                  },
                  &run, "pdfStop"),
              0u);
    ASSERT_EQ(PalThread_join(thread), 0u);
    EXPECT_EQ(run.result, ErrorNumber{Err_stopped});
    // The first half's rectangles, and at most the one being read when the
    // stop came: the rest of the stream is not run.
    EXPECT_TRUE(run.nodes == "pos item8" || run.nodes == "pos item9") << run.nodes;
}

// ---- Link annotations ----

struct LinkCase {
    const char* id;
    std::string annotation;  // the annotation dictionary's entries
    const char* links;       // the URLs of the link groups, and "+border" for each border group
};

class PdfLinks : public PdfContent, public testing::WithParamInterface<LinkCase> {
protected:
    std::string links()
    {
        std::string out;
        Umo_Node* page = Umo_Document_getFlow(doc, 0);
        for (Umo_Node* c = page != nullptr ? Umo_Node_firstChildLink(page) : nullptr; c != nullptr;
             c = Umo_Node_nextLink(c)) {
            if (!Umo_Node_isGroup(c))
                continue;
            Url* url = nullptr;
            EXPECT_EQ(Umo_Group_copyLinkUrl(doc, c, &url), 0u);
            if (!out.empty())
                out += ' ';
            if (url == nullptr) {
                out += "+border";
                continue;
            }
            char16_t* text = Url_toString(url, UrlPart_whole);
            for (const char16_t* t = text; t != nullptr && *t != 0; ++t)
                out += static_cast<char>(*t);
            Heap_free(text);
            Url_destroy(url);
        }
        return out;
    }
};

TEST_P(PdfLinks, KeepOnlyWebAndMailTargets)
{
    Url* base = Url_create(u"file:///docs/this.pdf");
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(Umo_Document_setUrl(doc, base), 0u);
    Url_destroy(base);
    EXPECT_EQ(loadPage("", "/Annots [5 0 R]", {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] " +
                                                GetParam().annotation + " >>"}),
              0u);
    EXPECT_EQ(links(), GetParam().links);
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfLinks,
    testing::Values(
        LinkCase{"uri", "/A << /S /URI /URI (http://example.com/a) >>", "+border http://example.com/a"},
        LinkCase{"noBorder", "/Border [0 0 0] /A << /S /URI /URI (https://example.com/) >>", "https://example.com/"},
        // Leading spaces are skipped and the text ends at its first line break.
        LinkCase{"spacesAndBreak", "/Border [0 0 0] /A << /S /URI /URI (  mailto:a@example.com\\nrest) >>",
                 "mailto:a@example.com"},
        // GoToR files are resolved against the document's URL: a web
        // address stays, a file beside a local document is dropped.
        LinkCase{"goToRWeb", "/Border [0 0 0] /A << /S /GoToR /F << /F (http://example.org/x.pdf) >> >>",
                 "http://example.org/x.pdf"},
        LinkCase{"goToRLocalFile", "/Border [0 0 0] /A << /S /GoToR /F (other.pdf) >>", ""},
        LinkCase{"hidden", "/F 2 /A << /S /URI /URI (http://example.com/) >>", ""},
        LinkCase{"noAction", "", ""},
        LinkCase{"otherAction", "/A << /S /Named /N /NextPage >>", ""},
        // Targets that would run a script or open local or inline data are dropped.
        LinkCase{"javascript", "/A << /S /URI /URI (javascript:alert\\(1\\)) >>", ""},
        LinkCase{"data", "/A << /S /URI /URI (data:text/html,<b>x</b>) >>", ""},
        LinkCase{"file", "/A << /S /URI /URI (file:///etc/passwd) >>", ""}),
    [](const testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.id); });

// The normal appearance is drawn as a form fitted into the rectangle; a
// hidden annotation draws nothing, and an appearance dictionary without an
// entry for the state skips the annotation, link included.
TEST_F(PdfContent, AnnotationAppearancesAreDrawnUnlessHidden)
{
    const std::string form = streamBody("/Subtype /Form /BBox [0 0 10 10]", "0 0 1 rg 0 0 10 10 re f");
    EXPECT_EQ(loadPage("", "/Annots [5 0 R 6 0 R 7 0 R]",
                       {"<< /Subtype /Square /Rect [10 10 50 30] /AP << /N 8 0 R >> >>",
                        "<< /Subtype /Square /F 2 /Rect [10 10 50 30] /AP << /N 8 0 R >> >>",
                        "<< /Subtype /Link /Rect [10 10 50 30] /AS /Off /AP << /N << /On 8 0 R >> >> "
                        "/A << /S /URI /URI (http://example.com/) >> >>",
                        form}),
              0u);
    EXPECT_EQ(children(), "pos clip* item1 end");
}

// ---- Allocation failures ----

// Both vector pages converted (paths, clips, the rotated page) with each
// allocation failing in turn, into a fresh document each time: out of
// memory, or the clean result; nothing left behind either way.
TEST_F(PdfContent, AllocationFailuresInThePagesFailCleanly)
{
    std::ifstream in("testdata/pdf/gs-vector.pdf", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string bytes = text.str();
    ASSERT_FALSE(bytes.empty());
    std::string nodes;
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
    EXPECT_GT(failed, 50);  // the loop reached the pages' content
}

}  // namespace
