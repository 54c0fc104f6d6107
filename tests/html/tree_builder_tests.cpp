// The tree the HTML loader builds from markup: the text of each run (its
// character references decoded, NUL units removed, white space between rows
// kept), element names in any case, unknown tags, misnested markup, and the
// same tree whatever windows the input arrives in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/document/doc_props.h"
#include "html/html_tags.h"
#include "platform/heap.h"
#include "tests/html/html_page_fixture.h"

using namespace std::string_literals;

namespace {

class TreeBuilder : public HtmlPageFixture {
protected:
    // The page parsed with windows of `window` bytes (0: the whole input).
    std::string parseTree(const std::string& html, std::size_t window = 0)
    {
        Url* url = Url_create(u"file:///page.html");
        EXPECT_EQ(Umo_Document_setUrl(doc, url), 0u);
        Url_destroy(url);
        EXPECT_EQ(Umo_Group_discardChildren(doc, root), 0u);
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(html.data()), html.size(), 0, window, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        HtmlLoadSettings_read(ctx, &settings);
        EXPECT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
        std::string out;
        write(root, &out);
        return out;
    }

    // Elements as name(children), texts quoted (UTF-16 units below 128 as
    // they are, others as \uXXXX); the frame of the page (html, head, body, the section) is left out.
    void write(Umo_Node* group, std::string* out)
    {
        for (Umo_Node* n = Umo_Node_firstChildLink(group); n != nullptr; n = Umo_Node_nextLink(n)) {
            if (Umo_Node_isText(n)) {
                char16_t* text = nullptr;
                ASSERT_EQ(Umo_Text_getString(doc, n, &text), 0u);
                *out += '"';
                for (const char16_t* c = text; *c != 0; ++c) {
                    if (*c < 128) {
                        *out += static_cast<char>(*c);
                    } else {
                        char hex[8];
                        std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(*c));
                        *out += hex;
                    }
                }
                *out += '"';
                Heap_free(text);
                continue;
            }
            if (!Umo_Node_isGroup(n))
                continue;
            std::uint32_t tag = 0;
            ASSERT_EQ(Umo_Group_getTag(doc, n, &tag), 0u);
            const char* name = HtmlTag_name(tag);
            bool frame = tag == HtmlTag_Html || tag == HtmlTag_Head || tag == HtmlTag_Body || tag == HtmlTag_Nimbosection;
            if (!frame)
                *out += std::string(name != nullptr ? name : "?") + "(";
            write(n, out);
            if (!frame)
                *out += ")";
        }
    }
};

struct TreeCase {
    const char* name;
    std::string html;
    const char* tree;
};

TEST_F(TreeBuilder, TextAndElementsOfTableRowsAndParagraphs)
{
    const TreeCase cases[] = {
        {"rowsKeepTheirWhiteSpace", "<table><tr><td>a</td><td>12.50</td></tr>\n<tr><td>b</td></tr>\n</table>",
         "table(tr(td(\"a\")td(\"12.50\"))\"\n\"tr(td(\"b\"))\"\n\")"},
        {"referencesDecoded", "<table><tr><td>a&amp;b&lt;&#x41;&#66;</td></tr></table>",
         "table(tr(td(\"a&b<AB\")))"},
        {"nulUnitsRemoved", "<p>\0a\0b\0</p><p>\0</p><p>c\0</p>"s, "p(\"ab\")p()p(\"c\")"},
        {"nameCase", "<TABLE><Tr><tD>x</Td></TR></table><P>y", "table(tr(td(\"x\")))p(\"y\")"},
        {"unknownTagsLeaveTheirText", "<p>a<xyzzy>b</xyzzy><foo x=1>c</FOO></p>", "p(\"a\"\"b\"\"c\")"},
        {"misnestedFormatting", "<p><b>1<i>2</b>3</i>4</p>", "p(b(\"1\"i(\"2\"))i(\"3\")\"4\")"},
        {"nonAsciiNameIsNoTag", "x<b\xC5\xB2>y", "\"x\"\"y\""},  // U+0172: its low byte is 'r'
    };
    for (const TreeCase& c : cases) {
        std::string whole = parseTree(c.html);
        EXPECT_EQ(whole, c.tree) << c.name;
        // Windows as short as one byte cut names, references and texts.
        for (std::size_t window : {1u, 2u, 3u, 7u})
            EXPECT_EQ(parseTree(c.html, window), whole) << c.name << " in windows of " << window;
    }
}

}  // namespace
