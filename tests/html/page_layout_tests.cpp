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
#include "html_page_fixture.h"
#include "net/url.h"
#include "tests/support/alloc_failure.h"

namespace {

constexpr std::int32_t inch = 65536;

void collect(void* data, const char* line, std::size_t length)
{
    auto* out = static_cast<std::string*>(data);
    out->append(line, length);
    out->push_back('\n');
}

class PageLayout : public HtmlPageFixture {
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

}  // namespace
