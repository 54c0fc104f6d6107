// Hostile and odd pages through the whole layout pass, as "nimbo layout"
// and the html_layout fuzz target lay them out: each page parsed by the HTML
// importer with its style sheets, laid out at a width (or in the narrow
// reflow layout) and its pages dumped. A page lays out or fails with an
// error, never a crash, a hang or memory it keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/node.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_dump.h"
#include "net/url.h"
#include "tests/forms/forms_page_layer.h"
#include "tests/support/alloc_failure.h"

namespace {

constexpr std::int32_t inch = 65536;

void collect(void* data, const char* line, std::size_t length)
{
    auto* out = static_cast<std::string*>(data);
    out->append(line, length);
    out->push_back('\n');
}

class PageLayout : public FormsPageFixture {
protected:
    // The page imported as the HTML importer does it (an address that is
    // never read: nothing the page names is loaded).
    void load(const std::string& html)
    {
        ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
        ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable | Umo_DocFlag_textDocument), 0u);
        parsePage(html, u"http://page.invalid/page.html");
    }

    // Flows of that width (16.16 inches), or the narrow reflow layout at it.
    void setWidth(std::int32_t width, bool reflow)
    {
        if (reflow)
            ASSERT_EQ(Umo_setReflowMode(ctx, nullptr, 1, width), 0u);
        else
            ASSERT_EQ(Layout_setFlowWidth(doc, root, width), 0u);
    }

    // A whole pass; its error.
    ErrorNumber pass()
    {
        Umo_readLock(doc);
        ErrorNumber e = Layout_document(doc);
        Umo_readUnlock(doc);
        return e;
    }

    std::string dump()
    {
        std::string out;
        EXPECT_EQ(LayoutDump_write(doc, collect, &out), 0u);
        return out;
    }

    // The dump of html laid out at 4 inches in a fresh document.
    std::string layoutOf(const std::string& html)
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        doc = nullptr;
        root = nullptr;
        EXPECT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        load(html);
        setWidth(4 * inch, false);
        EXPECT_EQ(pass(), 0u);
        return dump();
    }

};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The seed pages of the fuzz target (tables with columns, lists, floats,
// positioned boxes, tabs, right-to-left text, text-transform, em units,
// inherit and !important, and the pages of its findings) lay out at the
// width and in the mode their option bytes give, and the dump shows pages.
TEST_F(PageLayout, TheFuzzSeedPagesLayOut)
{
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(NIMBO_FUZZ_CORPUS) + "/html_layout"))
        seeds.push_back(entry.path());
    ASSERT_GE(seeds.size(), 8u);
    for (const auto& path : seeds) {
        SCOPED_TRACE(path.filename().string());
        const std::string bytes = readFile(path);
        ASSERT_GT(bytes.size(), 2u);
        // The target's option bytes: the width in sixteenths of an inch,
        // then the mode (bit 0 reflow, bit 2 two more bytes naming an
        // allocation to fail, which this test leaves out).
        const std::int32_t width = (static_cast<std::uint8_t>(bytes[0]) + 1) << 12;
        const auto mode = static_cast<std::uint8_t>(bytes[1]);
        const std::size_t skip = (mode & 4) ? 4 : 2;
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        ASSERT_NO_FATAL_FAILURE(load(bytes.substr(skip)));
        ASSERT_NO_FATAL_FAILURE(setWidth(width, (mode & 1) != 0));
        EXPECT_EQ(pass(), 0u);
        EXPECT_NE(dump().find("page 0"), std::string::npos);
        ASSERT_EQ(Umo_setReflowMode(ctx, nullptr, 0, 0), 0u);
    }
}

// Out of memory anywhere in a pass over a page of tables with columns,
// lists, floats, positioned boxes and transformed text gives 1 and keeps no
// memory; a pass with memory afterwards lays the page out as before.
TEST_F(PageLayout, OutOfMemoryInAPassGivesOneAndTheNextPassLaysOutTheSame)
{
    ASSERT_NO_FATAL_FAILURE(load(
        "<html><head><style>td{padding:0.5em} .f{float:left;width:30%} li{text-transform:uppercase}"
        "div div{font-size:inherit !important}</style></head><body>"
        "<table border=1><colgroup span=2 style=\"width:4em\"><col style=\"color:#f00\"></colgroup>"
        "<tr><td rowspan=2>a<td>b c<td>d</tr><tr><td colspan=2>wide</tr></table>"
        "<div class=f>float</div><ol start=3><li>one<li>two</ol>"
        "<div style=\"position:absolute;top:1em;right:0\">placed<div>inner</div></div>"
        "<pre>\ta\tb</pre><p dir=rtl>\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d text</p></body></html>"));
    ASSERT_NO_FATAL_FAILURE(setWidth(3 * inch, false));
    ASSERT_EQ(pass(), 0u);
    const std::string clean = dump();
    long failed = AllocFailure_loop(
        [&] { return pass(); },
        [&](const AllocFailureStep& step) {
            SCOPED_TRACE(testing::Message() << "allocation " << step.n);
            if (step.injected) {
                EXPECT_EQ(step.error, 1u);
                EXPECT_LE(step.blocksAfter, step.blocksBefore);
            } else {
                EXPECT_EQ(step.error, 0u);
            }
        },
        AllocFailureOptions{20000, false, false});
    EXPECT_GT(failed, 50);
    ASSERT_EQ(pass(), 0u);
    EXPECT_EQ(dump(), clean);
}

// A paragraph of huge type whose lines run down past the float plane (over
// 20000 inches) and a block after it: the lines stop there and the rest of
// the flow is left out, instead of positions wrapping around to the top.
TEST_F(PageLayout, LinesPastTheFloatPlaneAreLeftOutInsteadOfWrappingAround)
{
    std::string words;
    for (int i = 0; i < 200; ++i)
        words += "word ";
    ASSERT_NO_FATAL_FAILURE(load("<html><body style=\"font-size:20px\"><p style=\"font-size:1000em\">" + words +
                                 "</p><p>after</p></body></html>"));
    ASSERT_NO_FATAL_FAILURE(setWidth(6 * inch, false));
    EXPECT_EQ(pass(), 0u);
    const std::string out = dump();
    // Every line's baseline lies below the page's top (y grows upward).
    std::istringstream lines(out);
    std::string line;
    int seen = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("  line ", 0) != 0)
            continue;
        ++seen;
        EXPECT_LE(std::stol(line.substr(7)), 0) << line;
    }
    EXPECT_GT(seen, 50);
    EXPECT_LT(seen, 200);
    EXPECT_EQ(out.find("\"after\""), std::string::npos);
}

// A box placed against the initial containing block takes percentages of
// top from the view's height, which the load options give the page: a
// "skip to content" link at top -300% goes far above the page instead of
// over its heading, and one at 50% halfway down the view.
TEST_F(PageLayout, PercentagesOfTopAreOfTheViewsHeight)
{
    struct {
        const char* top;
        long low, high;  // the link's baseline, thousandths of an inch (y grows upward)
    } cases[] = {{"-300%", 8000, 10000}, {"50%", -1800, -1500}, {"10px", -400, -100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_html), 0u);
        const std::string html = std::string("<a style=\"position:fixed;left:0;top:") + c.top +
                                 "\" href=\"#m\">skip</a><h1>Heading</h1>";
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(html.data()), html.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        HtmlLoadSettings_read(ctx, &settings);
        settings.bodyBox = 1;
        settings.horizontalMargin = settings.verticalMargin = -1;
        settings.width = 4 * inch;
        settings.height = 3 * inch;  // the view's
        ASSERT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
        ASSERT_NO_FATAL_FAILURE(setWidth(4 * inch, false));
        ASSERT_EQ(pass(), 0u);
        const std::string out = dump();
        const std::size_t at = out.find("\"skip\"");
        ASSERT_NE(at, std::string::npos) << out;
        const std::size_t line = out.rfind("  line ", at);
        ASSERT_NE(line, std::string::npos);
        const long y = std::stol(out.substr(line + 7));
        EXPECT_GE(y, c.low) << out;
        EXPECT_LE(y, c.high) << out;
    }
}

// Pages that must lay out as their reference does, and differently from a
// page without the feature (so that a page that shows nothing of it fails).
struct SamePage {
    const char* id;
    const char* page;
    const char* reference;
    const char* without;
};

class PageLayoutEquals : public PageLayout, public testing::WithParamInterface<SamePage> {};

// A dump without the lines whose only text is a no-break space (a
// reference's stand-in for an empty line).
std::string withoutSpaceLines(const std::string& dump)
{
    std::istringstream in(dump);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("  line ", 0) == 0 && i + 1 < lines.size() &&
            lines[i + 1].find(" \"\xC2\xA0\"") != std::string::npos &&
            (i + 2 == lines.size() || lines[i + 2].rfind("    ", 0) != 0)) {
            ++i;
            continue;
        }
        out += lines[i] + "\n";
    }
    return out;
}

TEST_P(PageLayoutEquals, asItsReference)
{
    const SamePage& c = GetParam();
    const std::string page = layoutOf(c.page);
    EXPECT_EQ(page, withoutSpaceLines(layoutOf(c.reference)));
    EXPECT_NE(page, layoutOf(c.without));
}

// Rules written for the body in a style sheet are the root section's, as
// the body's style attribute and classes are: its margins and background.
const SamePage k_bodyRules[] = {
    {"sheet", "<style>body{margin:60px;background:yellow}</style><body><p>x</p></body>",
     "<body style=\"margin:60px;background:yellow\"><p>x</p></body>", "<body><p>x</p></body>"},
    {"noBodyTag", "<style>body{margin:60px;background:yellow}</style><p>x</p>",
     "<body style=\"margin:60px;background:yellow\"><p>x</p></body>", "<p>x</p>"},
    {"upperCaseWithClass", "<style>BODY.k{margin:60px}</style><body class=k><p>x</p></body>",
     "<body style=\"margin:60px\"><p>x</p></body>", "<body class=k><p>x</p></body>"},
    {"important", "<style>body{margin:60px !important} body{margin:0}</style><body><p>x</p></body>",
     "<body style=\"margin:60px\"><p>x</p></body>", "<style>body{margin:0}</style><body><p>x</p></body>"},
    {"descendant", "<style>body.k p{margin-left:2in}</style><body class=k><p>x</p></body>",
     "<body><p style=\"margin-left:2in\">x</p></body>", "<body class=k><p>x</p></body>"},
};
INSTANTIATE_TEST_SUITE_P(BodyRules, PageLayoutEquals, testing::ValuesIn(k_bodyRules),
                         [](const testing::TestParamInfo<SamePage>& i) { return std::string(i.param.id); });

// A line that holds only a break is as high as a line of text; a break at
// the end of a line adds nothing.
const SamePage k_breakLines[] = {
    {"alone", "<div>a</div><div><br></div><div>b</div>", "<div>a</div><div>&nbsp;</div><div>b</div>",
     "<div>a</div><div></div><div>b</div>"},
    {"two", "<div>a</div><div><br><br></div><div>b</div>", "<div>a</div><div>&nbsp;<br>&nbsp;</div><div>b</div>",
     "<div>a</div><div><br></div><div>b</div>"},
    {"afterBlock", "<div><p>x</p><br>y</div>", "<div><p>x</p>&nbsp;<br>y</div>", "<div><p>x</p>y</div>"},
};
INSTANTIATE_TEST_SUITE_P(BreakLines, PageLayoutEquals, testing::ValuesIn(k_breakLines),
                         [](const testing::TestParamInfo<SamePage>& i) { return std::string(i.param.id); });

// "display: none" hides pictures, form controls and table parts, whose
// displays no other declared value changes.
const SamePage k_hidden[] = {
    {"image", "<style>.h{display:none}</style><p>a</p><img class=h width=50 height=40><p>b</p>", "<p>a</p><p>b</p>",
     "<p>a</p><img width=50 height=40><p>b</p>"},
    {"control", "<p>a</p><input type=submit value=Go style=\"display:none\"><p>b</p>", "<p>a</p><p>b</p>",
     "<p>a</p><input type=submit value=Go><p>b</p>"},
    {"row", "<table><tr style=\"display:none\"><td>x</td></tr><tr><td>y</td></tr></table>",
     "<table><tr><td>y</td></tr></table>", "<table><tr><td>x</td></tr><tr><td>y</td></tr></table>"},
    {"table", "<p>a</p><table style=\"display:none\"><tr><td>x</td></tr></table><p>b</p>", "<p>a</p><p>b</p>",
     "<p>a</p><table><tr><td>x</td></tr></table><p>b</p>"},
};
INSTANTIATE_TEST_SUITE_P(Hidden, PageLayoutEquals, testing::ValuesIn(k_hidden),
                         [](const testing::TestParamInfo<SamePage>& i) { return std::string(i.param.id); });

}  // namespace
