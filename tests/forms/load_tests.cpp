// The HTML load driver and tree builder: golden tree dumps of real pages,
// character sets (iconv-made copies, byte-order marks, protocol, detector,
// the meta restart), windows of every size, truncated input, misnested
// markup, text written by scripts, the importer record and out of memory.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "tests/forms/forms_page_layer.h"
#include "tests/support/alloc_failure.h"
#include "runtime/charset_detect.h"
#include "html/html_dump.h"
#include "html/html_import.h"
#include "html/html_load.h"
#include "html/html_parser.h"
#include "net/doc_kind.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/event.h"

#include "tests/html/page_test_util.h"
#include "tests/platform/socket_test_support.h"

namespace {

void collect(void* data, const char* line, std::size_t length)
{
    auto* out = static_cast<std::string*>(data);
    out->append(line, length);
    out->push_back('\n');
}

// ---------------------------------------------------------------------------
// Character-set detector

struct DetectCase {
    const char* id;
    std::string bytes;
    int expected;  // with default 10
};

class Detector : public ::testing::TestWithParam<DetectCase> {};

TEST_P(Detector, Verdict)
{
    CharsetDetector* d = nullptr;
    ASSERT_EQ(CharsetDetector_create(nullptr, &d), 0u);
    const std::string& b = GetParam().bytes;
    CharsetDetector_feed(d, reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    EXPECT_EQ(CharsetDetector_verdict(d, 10), GetParam().expected);
    CharsetDetector_destroy(d);
}

std::string le(const char* ascii)
{
    std::string s;
    for (; *ascii != 0; ++ascii)
        s += *ascii, s += '\0';
    return s;
}

std::string be(const char* ascii)
{
    std::string s;
    for (; *ascii != 0; ++ascii)
        s += '\0', s += *ascii;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Detector,
    ::testing::Values(DetectCase{"ascii", "<p>plain text</p>\r\n", 10},
                      DetectCase{"utf8", "caf\xC3\xA9 au lait", 1},
                      DetectCase{"latin1Byte", "caf\xE9 au lait", 10},
                      DetectCase{"cutAtEnd", "caf\xE9", 1},
                      DetectCase{"windowsQuotes", "it\x92s \xA0 \xA3", 10},
                      DetectCase{"bomLe", "\xFF\xFE" + le("<p>x</p>"), 4},
                      DetectCase{"bomBe", "\xFE\xFF" + be("<p>x</p>"), 3},
                      DetectCase{"markerLe", le("  <HTML><body>x</body></html>"), 4},
                      DetectCase{"doctypeBe", be("<!DOCTYPE html><html>x</html>"), 3},
                      DetectCase{"oddAfterBom", "\xFF\xFE" + le("<p>x</p>") + "a", 10},
                      DetectCase{"lonelySurrogate", "\xFF\xFE" + le("<p>") + std::string("\x00\xD8", 2) + le("x"),
                                 10},
                      DetectCase{"fourBytes", "smile \xF0\x9F\x98\x80", 1},
                      DetectCase{"empty", "", 10}),
    [](const auto& p) { return std::string(p.param.id); });

// ---------------------------------------------------------------------------
// Loading into a document

struct FakeHost {
    EngineContext* ctx = nullptr;
    HtmlWriteCallback write = nullptr;
    void* writeData = nullptr;
    std::vector<std::u16string> ran;
};
FakeHost* g_host = nullptr;

ErrorNumber hostAttach(EngineContext*, int, Umo_Document*) { return 0; }

// A script "write:TEXT" writes TEXT; every script is recorded.
ErrorNumber hostRun(EngineContext* ctx, const char16_t* text, std::size_t length, Umo_Document*)
{
    std::u16string s(text, length);
    g_host->ran.push_back(s);
    if (s.rfind(u"write:", 0) == 0 && g_host->write != nullptr)
        return g_host->write(ctx, s.data() + 6, s.size() - 6, g_host->writeData);
    return 0;
}

ErrorNumber hostSetWrite(EngineContext*, Umo_Document*, HtmlWriteCallback callback, void* data)
{
    g_host->write = callback;
    g_host->writeData = data;
    return 0;
}

void hostClearWrite(EngineContext*, Umo_Document*)
{
    g_host->write = nullptr;
    g_host->writeData = nullptr;
}

constexpr HtmlScriptHost k_fakeHost = {hostAttach, hostRun, hostSetWrite, hostClearWrite, nullptr};

class Load : public FormsPageLayerFixture {
protected:
    void SetUp() override
    {
        FormsPageLayerFixture::SetUp();
        ASSERT_EQ(Charset_installTables(ctx), 0u);
    }

    // Loads bytes in windows of window bytes; the dump of the tree (title,
    // character set, nodes) or "error N".
    std::string load(const std::string& bytes, std::size_t window = 0, const char16_t* protocolCharset = nullptr,
                     const HtmlScriptHost* host = nullptr, ErrorNumber* error = nullptr)
    {
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        if (Umo_Document_create(ctx, &doc, &root) != 0)
            return "no document";
        if (pageUrl != nullptr) {
            Url* url = Url_create(pageUrl);
            EXPECT_EQ(url != nullptr ? Umo_Document_setUrl(doc, url) : 1u, 0u);
            Url_destroy(url);
        }
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, window,
                                protocolCharset};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        settings.autoDetect = 1;
        settings.scriptsEnabled = 1;
        settings.scriptHost = host;
        settings.defaultCharset = defaultCharset;
        ErrorNumber err = HtmlParser_run(ctx, &settings, &source, doc, root);
        if (error != nullptr)
            *error = err;
        std::string out;
        if (err != 0)
            out = "error " + std::to_string(err) + "\n";
        EXPECT_EQ(HtmlDump_write(doc, root, collect, &out), 0u);
        EXPECT_EQ(memory.position, memory.length) << "every byte is read";
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        return out;
    }
    int defaultCharset = 0;
    const char16_t* pageUrl = nullptr;  // the document's address, when set
};

// The dump without its title and character-set lines.
std::string body(const std::string& dump)
{
    std::size_t first = dump.find('\n');
    std::size_t second = first == std::string::npos ? first : dump.find('\n', first + 1);
    return second == std::string::npos ? dump : dump.substr(second + 1);
}

std::string charsetLine(const std::string& dump)
{
    std::size_t at = dump.find("charset: ");
    return at == std::string::npos ? "" : dump.substr(at + 9, dump.find('\n', at) - at - 9);
}

// ---------------------------------------------------------------------------
// Golden dumps of real pages

class PageTree : public Load, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageTree, MatchesGolden)
{
    std::string page;
    ASSERT_TRUE(readFile(GetParam().path, &page))
        << GetParam().path << " is missing: scripts/install-deps.sh installs apache2-doc and python3.11-doc";
    std::string dump = load(page);
    // Short windows (the stream layer may lend any size) build the same tree,
    // with multi-byte characters cut at every position.
    EXPECT_EQ(load(page, 7), dump);
    EXPECT_EQ(load(page, 1000), dump);
    expectGoldenDump(GetParam().id, "tree", dump, "tree dump");
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageTree,
    ::testing::Values(PageCase{"apache-bind", "/usr/share/doc/apache2-doc/manual/en/bind.html"},
                      PageCase{"apache-htaccess", "/usr/share/doc/apache2-doc/manual/en/howto/htaccess.html"},
                      PageCase{"apache-index", "/usr/share/doc/apache2-doc/manual/index.html"},
                      PageCase{"python-tutorial-introduction",
                               "/usr/share/doc/python3.11/html/tutorial/introduction.html"},
                      PageCase{"python-index", "/usr/share/doc/python3.11/html/index.html"}),
    pageCaseName);

// ---------------------------------------------------------------------------
// Character sets on iconv-made copies

// text converted from UTF-8 by iconv; empty when iconv fails.
std::string iconvTo(const std::string& text, const char* encoding)
{
    char in[] = "/tmp/nimbo-charset-XXXXXX";
    int fd = mkstemp(in);
    if (fd < 0)
        return "";
    close(fd);
    std::ofstream(in, std::ios::binary) << text;
    std::string out = std::string(in) + ".out";
    std::string command = std::string("iconv -f UTF-8 -t ") + encoding + " " + in + " > " + out;
    std::string converted;
    if (std::system(command.c_str()) == 0)
        readFile(out, &converted);
    std::remove(in);
    std::remove(out.c_str());
    return converted;
}

struct CharsetCase {
    const char* id;
    const char* iconvName;  // what iconv calls it
    const char* label;      // what the page calls it
    const char* text;       // UTF-8 text the set can hold
    const char* engineName; // the engine's name of the set
};

class CharsetLoad : public Load, public ::testing::WithParamInterface<CharsetCase> {};

std::string page(const std::string& meta, const std::string& text)
{
    return "<html><head>" + meta + "<title>" + text + "</title></head><body><p>" + text +
           "</p><p>a&amp;b</p></body></html>";
}

TEST_P(CharsetLoad, MetaProtocolAndWrongProtocol)
{
    const CharsetCase& c = GetParam();
    std::string reference = load(page("", c.text), 0, u"utf-8");
    ASSERT_NE(reference.find(c.text), std::string::npos) << reference;
    std::u16string label(c.label, c.label + std::strlen(c.label));

    for (std::string meta : {std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                                 c.label + "\">",
                             std::string("<meta charset=") + c.label + ">"}) {
        SCOPED_TRACE(meta);
        std::string bytes = iconvTo(page(meta, c.text), c.iconvName);
        ASSERT_FALSE(bytes.empty()) << "iconv cannot write " << c.iconvName;
        // The meta element restarts the parse with its set: the same tree.
        std::string withMeta = load(bytes);
        EXPECT_EQ(charsetLine(withMeta), c.engineName);
        std::string expected = load(page(meta, c.text), 0, u"utf-8");
        EXPECT_EQ(body(withMeta), body(expected));
        EXPECT_EQ(withMeta.substr(0, withMeta.find('\n')), reference.substr(0, reference.find('\n')));
        // Split into small windows: the same.
        EXPECT_EQ(load(bytes, 3), withMeta);
        // A protocol that names another set wins over the meta element.
        std::string wrong = load(bytes, 0, u"windows-1252");
        EXPECT_EQ(charsetLine(wrong), "windows-1252");
        EXPECT_NE(body(wrong), body(expected));
    }
    // No meta: the protocol's set.
    std::string bytes = iconvTo(page("", c.text), c.iconvName);
    std::string byProtocol = load(bytes, 0, label.c_str());
    EXPECT_EQ(byProtocol.substr(0, byProtocol.find('\n')), reference.substr(0, reference.find('\n')));
    EXPECT_EQ(body(byProtocol), body(reference));
    EXPECT_EQ(charsetLine(byProtocol), c.engineName);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CharsetLoad,
    ::testing::Values(
        CharsetCase{"iso8859_2", "ISO-8859-2", "iso-8859-2", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85",
                    "ISO-8859-2"},
        CharsetCase{"koi8r", "KOI8-R", "koi8-r", "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5", "KOI8-R"},
        CharsetCase{"windows1251", "WINDOWS-1251", "windows-1251",
                    "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD1\x91\xD1\x89\xD1\x91", "windows-1251"},
        CharsetCase{"shiftJis", "SHIFT_JIS", "Shift_JIS",
                    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
                    "Shift_JIS"},
        CharsetCase{"eucJp", "EUC-JP", "euc-jp", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE", "EUC-JP"},
        CharsetCase{"iso2022jp", "ISO-2022-JP", "iso-2022-jp", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "ISO-2022-JP"},
        CharsetCase{"eucKr", "EUC-KR", "euc-kr", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8",
                    "EUC-KR"},
        CharsetCase{"big5", "BIG5", "big5", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87", "Big5"},
        CharsetCase{"gbk", "GBK", "gb2312", "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87", "GBK"}),
    [](const auto& p) { return std::string(p.param.id); });

TEST_F(Load, UnicodeByMarkAndDetector)
{
    const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";  // é, euro sign, a pair
    std::string reference = load(page("", text), 0, u"utf-8");
    // UTF-8 without a mark or label: the detector.
    EXPECT_EQ(load(page("", text)), reference);
    // UTF-8 with a mark: the mark wins over a wrong protocol set and is not text.
    std::string marked = load("\xEF\xBB\xBF" + page("", text), 0, u"koi8-r");
    EXPECT_EQ(body(marked), body(reference));
    EXPECT_EQ(charsetLine(marked), "UTF-8");
    // UTF-16LE with a mark, also against a wrong protocol set, and without a
    // mark through the detector's "<html" marker; windows cut the units.
    std::string utf16 = iconvTo(page("", text), "UTF-16LE");
    ASSERT_FALSE(utf16.empty());
    for (std::size_t window : {std::size_t{0}, std::size_t{5}}) {
        std::string withMark = load("\xFF\xFE" + utf16, window, u"iso-8859-2");
        EXPECT_EQ(body(withMark), body(reference));
        EXPECT_EQ(charsetLine(withMark), "UTF-16LE");
        EXPECT_EQ(body(load(utf16, window)), body(reference));
    }
    // A page in Latin-1 without a label stays in the default set.
    std::string latin = iconvTo(page("", "caf\xC3\xA9"), "ISO-8859-1");
    EXPECT_NE(load(latin).find("\"caf\xC3\xA9\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// The meta restart

TEST_F(Load, EmptyInputGivesAnEmptySection)
{
    // The first (empty) window once reached a copy into the raw-byte buffer
    // before it existed.
    EXPECT_EQ(load(""), "title: (none)\ncharset: ISO-8859-1\nnimbosection\n");
}

// The parser holds a reference on the element it adds to, on the html,
// head and body elements and on saved formatting elements, and moves them
// as elements open and close: once the parse ends, no node it built is held
// any more (a reference left over would keep a removed node alive until the
// document closes). No form controls: their own events hold references
// for a while after the parse.
TEST_F(Load, TheParseGivesBackEveryReferenceItTook)
{
    const char* const pages[] = {
        "<html><head><title>t</title></head><body><table>\n<tr><td>a</td><td>b</td></tr>\n</table></body></html>",
        "<table><td><b>a<td>b</b><tr><td><table><tr><td><i>in</table>out<p>x<table><tr>y",
        "<b><i>x</b>y<p>z</i><ul><li>a<li>b</ul><q>q</q><dl><dt>t<dd>d</dl><h1>h</h2>",
        "<p><font color=red>x<div>y</div></font><form><table><tr><td><form>n</form></table></form>",
    };
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        const std::string bytes(page);
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, 7, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        ASSERT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
        std::vector<Umo_Node*> pending{Umo_Node_firstChildLink(root)};
        int nodes = 0;
        while (!pending.empty()) {
            Umo_Node* n = pending.back();
            pending.pop_back();
            for (; n != nullptr; n = n->next) {
                ++nodes;
                EXPECT_EQ(Umo_Node_refCount(n), 0u) << "node " << nodes << " of tag "
                                                    << (Umo_Node_isText(n) ? 0u : reinterpret_cast<Umo_GroupNode*>(n)->tag);
                if (Umo_Node_hasChildren(n))
                    pending.push_back(Umo_Node_firstChildLink(n));
            }
        }
        EXPECT_GT(nodes, 8);
        EXPECT_EQ(Umo_Node_refCount(root), 1u);  // the creator's
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
}

TEST_F(Load, DeepNestingLoadsAndDumpsWithoutRecursion)
{
    // 100,000 nested elements: the dump once recursed per level and ran out
    // of stack; its indentation stops at 100 levels.
    std::string markup;
    for (int k = 0; k < 100000; ++k)
        markup += "<span>";
    markup += "deep";
    const std::string dump = load(markup);
    EXPECT_NE(dump.find("\n" + std::string(200, ' ') + "[depth 101] span\n"), std::string::npos);
    EXPECT_NE(dump.find("[depth 100001] \"deep\"\n"), std::string::npos) << dump.substr(dump.size() - 200);
    EXPECT_LT(dump.size(), std::size_t(100000) * 240);
}

TEST_F(Load, MetaRestartDiscardsTheTreeOnce)
{
    // Text before the meta element was decoded as Latin-1 and is built again.
    // The first window is ASCII, so the detector leaves the default set.
    std::string bytes = "<html><head><!--" + std::string(5000, '-') + "--><title>caf\xC3\xA9</title><meta charset=utf-8>"
                        "<meta charset=koi8-r></head><body><p>\xC3\xA9</p></body></html>";
    std::string dump = load(bytes);
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "title: \"caf\xC3\xA9\"");
    EXPECT_EQ(charsetLine(dump), "UTF-8");
    // One html element (the first tree went to the discard list), two metas.
    std::size_t htmls = 0;
    for (std::size_t at = dump.find("\n  html"); at != std::string::npos; at = dump.find("\n  html", at + 1))
        ++htmls;
    EXPECT_EQ(htmls, 1u);
    EXPECT_NE(dump.find("\"\xC3\xA9\""), std::string::npos) << dump;
    // The restart may come in any window, one that ends inside a character too.
    std::string cut = "<!--" + std::string(4200, '-') + "--><meta charset=utf-8>\xC3\xA9\xE2\x82\xAC<p>x";
    std::string whole = load(cut);
    EXPECT_NE(whole.find("\"\xC3\xA9\xE2\x82\xAC\""), std::string::npos) << whole;
    for (std::size_t window = 1; window < 24; ++window)
        EXPECT_EQ(load(cut, window), whole) << window;
    // From a multi-byte default set, whose converter leaves a cut character
    // for the next window, to the set of the page.
    defaultCharset = Charset_shiftJis;
    std::string euc = iconvTo("<!--" + std::string(4200, '-') + "--><meta charset=euc-jp>"
                              "\xE6\x97\xA5\xE6\x9C\xAC<p>\xE8\xAA\x9E", "EUC-JP");
    std::string eucWhole = load(euc);
    EXPECT_EQ(charsetLine(eucWhole), "EUC-JP");
    EXPECT_NE(eucWhole.find("\"\xE6\x97\xA5\xE6\x9C\xAC\""), std::string::npos) << eucWhole;
    for (std::size_t window = 1; window < 24; ++window)
        EXPECT_EQ(load(euc, window), eucWhole) << window;
    defaultCharset = 0;
    // A meta naming the set in use confirms it; a meta after </head> changes nothing.
    EXPECT_EQ(charsetLine(load("<meta charset=iso-8859-1><p>x")), "ISO-8859-1");
    std::string late = load("<html><head></head><body><meta charset=utf-8><p>caf\xE9</body>");
    EXPECT_EQ(charsetLine(late), "ISO-8859-1");
    // An unknown label changes nothing either.
    EXPECT_EQ(charsetLine(load("<meta charset=no-such-set><p>x")), "ISO-8859-1");
}

// ---------------------------------------------------------------------------
// Trees of markup

struct TreeCase {
    const char* id;
    const char* markup;
    const char* tree;  // the dump without title and character set, spaces for indents
};

class Tree : public Load, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(Tree, Builds)
{
    EXPECT_EQ(body(load(GetParam().markup)), GetParam().tree) << GetParam().markup;
    // Windows of one byte build the same tree.
    EXPECT_EQ(body(load(GetParam().markup, 1)), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Markup, Tree,
    ::testing::Values(
        TreeCase{"misnestedFormatting", "<b><i>x</b>y</i>z",
                 "nimbosection\n  b\n    i\n      \"x\"\n  i\n    \"y\"\n  \"z\"\n"},
        TreeCase{"tableInParagraph", "<p>a<table><tr><td>c</td></tr></table>d",
                 "nimbosection\n  p\n    \"a\"\n    table\n      tr\n        td\n          \"c\"\n    \"d\"\n"},
        TreeCase{"unclosedLists", "<ul><li>a<li>b<ol><li>c</ul>d",
                 "nimbosection\n  ul\n    li\n      \"a\"\n    li\n      \"b\"\n      ol\n        li\n          \"c\"\n"
                 "        \"d\"\n"},
        TreeCase{"headingEnds", "<h2>a</h3>b</p>c",
                 "nimbosection\n  h2\n    \"a\"\n  \"b\"\n  \"c\"\n"},
        TreeCase{"cellOutsideTable", "<td>x</td><tr>y", "nimbosection\n  \"x\"\n  \"y\"\n"},
        // Tables written loosely: a cell without its row gets one, a row or
        // a cell ends the one open, an unclosed table ends with the input,
        // text stays where it stands, a table in a cell ends with its own
        // end tag, and formatting ends with its cell.
        TreeCase{"cellsWithoutRow", "<table><td>a<td>b</table>",
                 "nimbosection\n  table\n    tr\n      td\n        \"a\"\n      td\n        \"b\"\n"},
        TreeCase{"unclosedRowsAndTable", "<table><tr><td>a<tr><td>b",
                 "nimbosection\n  table\n    tr\n      td\n        \"a\"\n    tr\n      td\n        \"b\"\n"},
        TreeCase{"textInTable", "<table>t<tr><td>c</td></tr>u</table>",
                 "nimbosection\n  table\n    \"t\"\n    tr\n      td\n        \"c\"\n    \"u\"\n"},
        TreeCase{"tableInCell", "<table><tr><td><table><tr><td>in</table>out</td></tr></table>after",
                 "nimbosection\n  table\n    tr\n      td\n        table\n          tr\n            td\n"
                 "              \"in\"\n        \"out\"\n  \"after\"\n"},
        TreeCase{"formattingEndsWithItsCell", "<table><tr><td><b>a<td>b</b>c</table><i>x</td><td>y</i></table>z",
                 "nimbosection\n  table\n    tr\n      td\n        b\n          \"a\"\n      td\n        \"b\"\n"
                 "        \"c\"\n  i\n    \"x\"\n    \"y\"\n  \"z\"\n"},
        TreeCase{"quote", "<q>x</q>", "nimbosection\n  q\n    \"\\\"\"\n    \"x\"\n    \"\\\"\"\n"},
        TreeCase{"entitiesAndNul", "a&lt;b&amp;c&#233;", "nimbosection\n  \"a<b&c\xC3\xA9\"\n"},
        // The texts of options and text areas belong to their form controls.
        TreeCase{"selectOptions", "<select><option>  one  two </option>x<option>b<select>c",
                 "nimbosection\n  select\n    option\n    option\n  \"c\"\n"},
        TreeCase{"textarea", "<textarea>\nabc\n</textarea><input>",
                 "nimbosection\n  textarea\n  input\n"},
        TreeCase{"scriptText", "<script>if (a<b) x='</p>';</script>after",
                 "nimbosection\n  script\n  \"after\"\n"},
        TreeCase{"noscriptWithoutHost", "<noscript><p>shown</noscript>",
                 "nimbosection\n  noscript\n  p\n    \"shown\"\n"},
        TreeCase{"cdataDropped", "a<![CDATA[ <b>x</b> ]]>b", "nimbosection\n  \"a\"\n  ![cdata\n  \"b\"\n"},
        TreeCase{"singletons", "<html><body>a<body>b</body>c</html>",
                 "nimbosection\n  html\n    body\n      \"a\"\n      \"b\"\n      \"c\"\n"},
        // Truncated input (each ignored tag ends a text run)
        TreeCase{"openCommentWithGt", "a<!-- x > y", "nimbosection\n  \"a\"\n  \" y\"\n"},
        TreeCase{"openCommentNoGt", "a<!-- x y", "nimbosection\n  \"a\"\n"},
        TreeCase{"openTitle", "<title>a<b>c", "nimbosection\n  title\n  \"a\"\n  b\n    \"c\"\n"},
        TreeCase{"openScript", "<p>x<script>y<i>z", "nimbosection\n  p\n    \"x\"\n    script\n    \"y\"\n    i\n      \"z\"\n"},
        TreeCase{"cutTag", "<p>abc<div clas", "nimbosection\n  p\n    \"abc\"\n"},
        TreeCase{"lessThanAtEnd", "a <", "nimbosection\n  \"a <\"\n"},
        // "</noscript<p" is one end tag of an unknown name: the section never
        // ends, so the end of input closes it and reads its content as markup.
        TreeCase{"noscriptCutOff", "<noscript><b>x</noscript<p>y",
                 "nimbosection\n  noscript\n  b\n    \"x\"\n    \"y\"\n"}),
    [](const auto& p) { return std::string(p.param.id); });

// A section whose text is parsed again (noscript without a script host) may
// close a raw-text element of its own while its text is still being read in:
// the section's text must outlive that element's.
TEST_F(Load, ReparsedSectionTextOutlivesARawTextElementInIt)
{
    const std::string text(20000, 'x');
    std::string dump = body(load("<noscript><title>t</title>" + text + "</noscript>"));
    EXPECT_EQ(std::count(dump.begin(), dump.end(), 'x'), 20000) << dump.substr(0, 200);
}

// ---------------------------------------------------------------------------
// Scripts through the host

TEST_F(Load, DocumentWriteIsParsedWhereTheScriptStands)
{
    FakeHost host;
    g_host = &host;
    std::string dump = body(load("<p>a<script>write:<b>w</b>x</script>y</p><noscript>hidden</noscript>", 0, nullptr,
                                 &k_fakeHost));
    EXPECT_EQ(dump, "nimbosection\n  p\n    \"a\"\n    script\n    b\n      \"w\"\n    \"xy\"\n  noscript\n");
    ASSERT_EQ(host.ran.size(), 1u);
    EXPECT_EQ(host.ran[0], u"write:<b>w</b>x");
    EXPECT_EQ(host.write, nullptr) << "the write callback is cleared at the end";
    // Text written in small windows, a write that opens a tag the page closes.
    std::string cut = body(load("<script>write:<i title='</script>t'>u</i>", 2, nullptr, &k_fakeHost));
    EXPECT_EQ(cut, "nimbosection\n  script\n  i\n    \"u\"\n");
    g_host = nullptr;
}

TEST_F(Load, ScriptSourcesRunInPlaceOfTheContentUpToTheCap)
{
    FakeHost host;
    g_host = &host;
    char folder[] = "/tmp/nimbo-script-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string small = std::string(folder) + "/small.js";
    std::string big = std::string(folder) + "/big.js";
    {
        std::ofstream(small, std::ios::binary) << "write:<b>from file</b>";
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, ' ');
        for (int i = 0; i < 8; ++i)
            out << block;
        out << "x";  // one byte past the cap
    }
    std::string page = "<script src=\"file://" + small + "\">inline</script><script src=\"file://" + big +
                       "\"></script><script src=\"missing.js\"></script><script>plain</script>";
    std::string dump = body(load(page, 0, nullptr, &k_fakeHost));
    EXPECT_EQ(dump, "nimbosection\n  script\n  b\n    \"from file\"\n  script\n  script\n  script\n");
    ASSERT_EQ(host.ran.size(), 2u) << "the too long and the missing source run nothing";
    EXPECT_EQ(host.ran[0], u"write:<b>from file</b>");
    EXPECT_EQ(host.ran[1], u"plain");
    std::remove(small.c_str());
    std::remove(big.c_str());
    rmdir(folder);
    g_host = nullptr;
}

// Script sources from a real server on 127.0.0.1: one runs; one whose
// server announces a terabyte and sends a line runs nothing, and the page
// still loads (the buffer grows with the bytes that come, never to the size
// announced); an https page takes no script from http.
TEST_F(Load, ScriptSourcesOverHttp)
{
    sockettest::LoopbackServer server;
    ASSERT_TRUE(server.start({})) << server.error();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port("http"));
    FakeHost host;
    g_host = &host;
    const std::string page = "<script src=\"" + base + "/script\"></script><script src=\"" + base +
                             "/scripthuge\"></script><script>plain</script>";
    pageUrl = u"http://example.org/a.html";
    ErrorNumber err = 1;
    load(page, 0, nullptr, &k_fakeHost, &err);
    EXPECT_EQ(err, 0u);
    ASSERT_EQ(host.ran.size(), 2u);
    EXPECT_EQ(host.ran[0], u"net script");
    EXPECT_EQ(host.ran[1], u"plain");
    host.ran.clear();
    pageUrl = u"https://example.org/a.html";
    load(page, 0, nullptr, &k_fakeHost, &err);
    EXPECT_EQ(err, 0u);
    ASSERT_EQ(host.ran.size(), 1u);
    EXPECT_EQ(host.ran[0], u"plain");
    pageUrl = nullptr;
    g_host = nullptr;
}

// The language attribute decides which scripts run (a vbscript one never;
// the next script without the attribute does), and "for" with "event" makes
// the text a handler of the named element instead of running it.
TEST_F(Load, ScriptLanguageAndForEventDecideWhatRuns)
{
    FakeHost host;
    g_host = &host;
    struct Case {
        const char* page;
        std::vector<std::u16string> ran;
    };
    const Case cases[] = {
        {"<script language=VBScript>a</script><script>b</script>", {u"b"}},
        {"<script language=jscript>c</script><script language=\"JavaScript 1.2\">d</script>", {u"c", u"d"}},
        {"<script language=perl>e</script><script language=ECMAScript>f</script>", {u"e", u"f"}},
        {"<script language=vbscript src=\"missing.js\">g</script><script language=kvdx>h</script>", {u"h"}},
        {"<p id=target>x</p><script for=target event=\"onclick ( )\">i</script><script>j</script>", {u"j"}},
        {"<p id=t>x</p><script for=t event=\"onclick() x\">k</script><script for=nobody event=onclick>l</script>"
         "<script event=onclick>m</script>",
         {u"k", u"m"}},
    };
    for (const Case& c : cases) {
        host.ran.clear();
        load(c.page, 0, nullptr, &k_fakeHost);
        EXPECT_EQ(host.ran, c.ran) << c.page;
    }
    // The handler of a for/event script is kept on its element.
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    std::string page = "<p id=target>x</p><script for=target event=onclick>go()</script>";
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(page.data()), page.size(), 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    settings.scriptsEnabled = 1;
    settings.scriptHost = &k_fakeHost;
    ASSERT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
    Umo_Node* section = Umo_Node_firstChildLink(root);
    Umo_Node* p = section != nullptr ? Umo_Node_firstChildLink(section) : nullptr;
    ASSERT_NE(p, nullptr);
    const Umo_GroupExtras* extras = reinterpret_cast<Umo_GroupNode*>(p)->extras;
    ASSERT_NE(extras, nullptr);
    ASSERT_NE(extras->handlers, nullptr);
    EXPECT_EQ(extras->handlers->eventType, 20u);  // onclick
    EXPECT_EQ(std::u16string(extras->handlers->text), u"go()");
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    g_host = nullptr;
}

// An external script in language kvdx keeps its bytes: no character set
// turns them into other characters.
TEST_F(Load, KvdxScriptSourcesKeepTheirBytes)
{
    FakeHost host;
    g_host = &host;
    char folder[] = "/tmp/nimbo-kvdx-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/s.js";
    std::ofstream(file, std::ios::binary) << "\xC3\xA9";
    load("<script charset=utf-8 src=\"file://" + file + "\"></script><script language=kvdx charset=utf-8 src=\"file://" +
             file + "\"></script>",
         0, nullptr, &k_fakeHost);
    ASSERT_EQ(host.ran.size(), 2u);
    EXPECT_EQ(host.ran[0], u"\u00E9");
    EXPECT_EQ(host.ran[1], u"\u00C3\u00A9");
    std::remove(file.c_str());
    rmdir(folder);
    g_host = nullptr;
}

// ---------------------------------------------------------------------------
// Windows and limits

TEST_F(Load, ShortWindowsDoNotEndTheInput)
{
    std::string text(20000, 'x');
    std::string markup = "<p>" + text + "</p><p>end</p>";
    std::string whole = load(markup);
    for (std::size_t window : {std::size_t{1}, std::size_t{100}, std::size_t{4095}})
        EXPECT_EQ(load(markup, window), whole) << window;
    EXPECT_NE(whole.find("\"end\""), std::string::npos);
}

TEST_F(Load, LongTextIsKeptAndLongMarkupFails)
{
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    std::string markup = "<p>" + std::string(50000, 'y') + "</p><div title='" + std::string(50000, 'z') + "'>";
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    settings.maxUnits = 8192;
    EXPECT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), Err_htmlMarkupTooLong);
    std::string dump;
    ASSERT_EQ(HtmlDump_write(doc, root, collect, &dump), 0u);
    // The long text arrived in pieces, all of it.
    std::size_t ys = 0;
    for (char c : dump)
        ys += c == 'y';
    EXPECT_EQ(ys, 50000u);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
}

TEST_F(Load, MoreIdsThanTheDictionaryHoldsStillLoad)
{
    std::string markup;
    for (int n = 0; n < 33000; ++n)
        markup += "<i id=i" + std::to_string(n) + ">" + std::to_string(n) + "</i>";
    ErrorNumber err = 1;
    std::string dump = load(markup, 0, nullptr, nullptr, &err);
    EXPECT_EQ(err, 0u);
    EXPECT_NE(dump.find("i id=\"i0\"\n    \"0\""), std::string::npos);
    EXPECT_NE(dump.find("  i\n    \"32999\""), std::string::npos) << "the last ids are left off";
}

// ---------------------------------------------------------------------------
// The importer record over a stream

TEST_F(Load, ImporterSniffsScoresAndLoads)
{
    Importer record{};
    ASSERT_EQ(HtmlImport_register(ctx, &record, nullptr), 0u);
    std::int32_t score = -1;
    EXPECT_EQ(record.mimeScore(ctx, &record, u"Text/HTML", &score), 0u);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(record.mimeScore(ctx, &record, u"text/plain", &score), 0u);
    EXPECT_EQ(score, 0);
    struct SniffCase { std::string bytes; std::int32_t score; };
    for (const SniffCase& s : {SniffCase{"  <<!DOCTYPE html>", 90}, SniffCase{"x<BODY>", 90},
                               SniffCase{"<htm", 0}, SniffCase{std::string(1100, ' ') + "<html>", 0},
                               SniffCase{"<p>no</p>", 0}}) {
        VfsHandle* stream = nullptr;
        ASSERT_EQ(Vfs_openMemory(s.bytes.data(), s.bytes.size(), 0, VfsOpen_read, &stream, nullptr, ctx), 0u);
        std::int32_t got = 0;
        std::uint32_t kind = 0;
        EXPECT_EQ(record.sniff(ctx, &record, stream, &got, &kind), 0u);
        EXPECT_EQ(got, s.score) << s.bytes;
        if (got == 90) {
            EXPECT_EQ(kind, static_cast<std::uint32_t>(DocKind_html));
        }
        // Nothing was consumed: the load reads from the start.
        const std::uint8_t* window = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(Vfs_read(stream, 4096, &window, &length), 0u);
        EXPECT_EQ(length, s.bytes.size());
        ASSERT_EQ(Vfs_consume(stream, 0), 0u);
        (void)Vfs_close(stream);
    }
    std::string markup = "<title>T</title><p>x";
    VfsHandle* stream = nullptr;
    ASSERT_EQ(Vfs_openMemory(markup.data(), markup.size(), 0, VfsOpen_read, &stream, nullptr, ctx), 0u);
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    EXPECT_EQ(record.load(ctx, &record, nullptr, stream, doc, root), 0u);  // closes the stream
    std::string dump;
    ASSERT_EQ(HtmlDump_write(doc, root, collect, &dump), 0u);
    EXPECT_EQ(dump, "title: \"T\"\ncharset: ISO-8859-1\nnimbosection\n  title\n  p\n    \"x\"\n");
    EXPECT_EQ(HtmlImport_setScriptHost(&record, &k_fakeHost), 0u);
    Importer other{};
    EXPECT_EQ(HtmlImport_setScriptHost(&other, &k_fakeHost), Err_badArgument);
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    record.release(ctx, &record);
}

// ---------------------------------------------------------------------------
// Style sheets the load adds, and its notices

// The sheets of a document loaded from markup (a fresh document, closed by
// the caller); fragment 1 parses into the root as a script's markup would.
Umo_Document* loadKept(EngineContext* ctx, const std::string& markup, const char16_t* address,
                       const HtmlLoadSettings* given = nullptr)
{
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    if (Umo_Document_create(ctx, &doc, &root) != 0)
        return nullptr;
    if (address != nullptr) {
        Url* url = Url_create(address);
        EXPECT_EQ(url != nullptr ? Umo_Document_setUrl(doc, url) : 1u, 0u);
        Url_destroy(url);
    }
    HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 0, nullptr};
    HtmlSource source = HtmlMemorySource_make(&memory);
    HtmlLoadSettings settings{};
    if (given != nullptr)
        settings = *given;
    settings.autoDetect = 1;
    EXPECT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
    Umo_Node_release(doc, root);
    return doc;
}

// The sheets of origin of a document, in order.
std::vector<Umo_StyleSheet*> sheetsOf(Umo_Document* doc, std::uint32_t origin)
{
    std::vector<Umo_StyleSheet*> out;
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(doc);
    for (std::uint32_t i = 0; list != nullptr && list->sheets != nullptr && i < list->count; ++i)
        if (Umo_StyleSheet_getOrigin(list->sheets[i]) == origin)
            out.push_back(list->sheets[i]);
    return out;
}

// Whether sheet has a one-part rule for tag that sets property.
bool setsFor(const Umo_StyleSheet* sheet, std::uint32_t tag, std::uint32_t property)
{
    for (const Umo_Rule* r = sheet->firstRule; r != nullptr; r = r->next) {
        if (r->firstPart == nullptr || r->firstPart->next != nullptr || r->firstPart->kind != tag)
            continue;
        for (const Umo_Property* q = r->firstProperty; q != nullptr; q = q->next)
            if (q->id == property)
                return true;
    }
    return false;
}

TEST_F(Load, UserStyleSheetJoinsEveryPageWithTheUserOrigin)
{
    std::filesystem::create_directories(folders.path("device") + "/styles");
    std::ofstream(folders.path("device") + "/styles/user.css") << "p { color: green } em { font-weight: bold }";
    std::ofstream(folders.path("home") + "/mine.css") << "b { color: red }";
    const std::u16string inHome = u"file://home/mine.css";
    struct {
        const char16_t* setting;
        const char16_t* page;
        std::size_t rules;        // of the user's sheet; 0: none joins
    } const k_cases[] = {
        {u"styles/user.css", nullptr, 2},                           // a device path
        {u"styles/user.css", u"http://example.org/a.html", 2},      // a page from the network takes it too
        {inHome.c_str(), u"https://example.org/a.html", 1},         // a file URL
        {u"styles/missing.css", u"http://example.org/a.html", 0},   // left out, the page still loads
        {u"", nullptr, 0},
    };
    for (const auto& c : k_cases) {
        SCOPED_TRACE(std::string(c.setting, c.setting + std::char_traits<char16_t>::length(c.setting)));
        PalConfig_setString(ctx, ctx->config, u"Core", u"Torvex_userStyleSheet", c.setting);
        Umo_Document* doc = loadKept(ctx, "<style>p { color: blue }</style><p>x", c.page);
        ASSERT_NE(doc, nullptr);
        std::vector<Umo_StyleSheet*> user = sheetsOf(doc, UmoOrigin_user);
        if (c.rules == 0) {
            EXPECT_TRUE(user.empty());
        } else {
            ASSERT_EQ(user.size(), 1u);
            std::size_t rules = 0;
            for (const Umo_Rule* r = user[0]->firstRule; r != nullptr; r = r->next)
                ++rules;
            EXPECT_EQ(rules, c.rules);
            // Its rules outrank the default sheet's and yield to the page's.
            EXPECT_GT(user[0]->firstRule->priority, 0);
            EXPECT_LT(user[0]->firstRule->priority, sheetsOf(doc, UmoOrigin_author).at(0)->firstRule->priority);
        }
        EXPECT_EQ(sheetsOf(doc, UmoOrigin_author).size(), 1u);
        Umo_Document_close(doc);
    }
}

TEST_F(Load, QuirksModeTablesTakeTheirOwnFont)
{
    const std::string table = "<body style='font-size:30px'><table><caption>c</caption><tr><td>x</table>";
    struct {
        const char* doctype;
        bool quirks;
    } const k_cases[] = {
        {"", true},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", true},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">", false},
    };
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.doctype);
        Umo_Document* doc = loadKept(ctx, std::string(c.doctype) + table, nullptr);
        ASSERT_NE(doc, nullptr);
        std::vector<Umo_StyleSheet*> defaults = sheetsOf(doc, UmoOrigin_default);
        ASSERT_EQ(defaults.size(), 1u);
        EXPECT_EQ(setsFor(defaults[0], HtmlTag_Table, UmoProp_fontSize), c.quirks);
        EXPECT_EQ(setsFor(defaults[0], HtmlTag_Caption, UmoProp_fontSize), c.quirks);
        EXPECT_EQ(setsFor(defaults[0], HtmlTag_Caption, UmoProp_fontWeight), c.quirks);
        // The tables' own default rules are there whatever the mode.
        EXPECT_TRUE(setsFor(defaults[0], HtmlTag_Table, UmoProp_display));
        Umo_Document_close(doc);
    }
    // A page without a table in quirks mode: markup a script adds later
    // still brings the table's default rule.
    Umo_Document* doc = loadKept(ctx, "<p>no table", nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(setsFor(sheetsOf(doc, UmoOrigin_default).at(0), HtmlTag_Table, UmoProp_display));
    Umo_Document_close(doc);
}

struct NoticeLog {
    std::mutex lock;
    Umo_Document* document = nullptr;
    std::vector<std::pair<std::uint32_t, ErrorNumber>> results;
    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        auto* log = static_cast<NoticeLog*>(data);
        const auto* r = static_cast<const Umo_LoadResult*>(event->payload);
        std::lock_guard<std::mutex> guard(log->lock);
        if (r != nullptr && r->document == log->document)
            log->results.emplace_back(r->kind, r->error);
    }
};

TEST_F(Load, UnknownDefaultCharacterSetIsReadAsLatin1WithANotice)
{
    struct {
        const char16_t* name;
        int unknown;
    } const k_cases[] = {{u"no-such-set", 1}, {u"koi8-r", 0}, {u"", 0}};
    for (const auto& c : k_cases) {
        PalConfig_setString(ctx, ctx->config, u"Core", u"DefaultCharacterSet", c.name);
        HtmlLoadSettings settings{};
        HtmlLoadSettings_read(ctx, &settings);
        EXPECT_EQ(settings.unknownDefaultCharset, c.unknown);
        if (c.unknown) {
            EXPECT_EQ(settings.defaultCharset, 0);
        }
        Umo_Document* doc = nullptr;
        Umo_Node* root = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        NoticeLog log;
        log.document = doc;
        ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_loadResult, NoticeLog::listener, &log), 0u);
        const std::string markup = "<p>caf\xE9";
        for (int fragment : {0, 1}) {
            HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 0,
                                    nullptr};
            HtmlSource source = HtmlMemorySource_make(&memory);
            settings.fragment = fragment;
            EXPECT_EQ(HtmlParser_run(ctx, &settings, &source, doc, root), 0u);
        }
        EventQueue_drain(ctx->mainQueue);
        ASSERT_EQ(EventQueue_removeListener(ctx->mainQueue, EventType_loadResult, NoticeLog::listener, &log), 0u);
        // One notice for the document's parse, none for the fragment's.
        std::vector<std::pair<std::uint32_t, ErrorNumber>> expected;
        if (c.unknown)
            expected.emplace_back(Umo_LoadResult_unknownDefaultCharset, Err_none);
        EXPECT_EQ(log.results, expected);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
    }
}

// ---------------------------------------------------------------------------
// Out of memory

TEST_F(Load, EveryAllocationFailureEndsTheLoadCleanly)
{
    const std::string markup = "<html><head><meta charset=utf-8><title>caf\xC3\xA9</title></head><body>"
                               "<p>a<b>b<i>c</b>d</i><table><tr><td>e</table><ul><li>f<li>g</ul>"
                               "<!-- c > --><q>h</q><noscript><p>n</noscript>"
                               "<style>p.a { color: red } @import 'x.css';</style><body bgcolor=red text=blue>"
                               "<p class='a b' id=i style='color: green' align=center lang=en>s"
                               "<font size=+1 face=serif color=red>f</font><img src=x.png width=3 alt='a  b'>"
                               "<table border=2 frame=box cellspacing=1><tr><td bgcolor=#fff>t</table>"
                               "<!--[if IE]>x<![endif]--></body></html>";
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    long failing = AllocFailure_loop(
        [&]() -> unsigned {
            HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 16,
                                    nullptr};
            HtmlSource source = HtmlMemorySource_make(&memory);
            HtmlLoadSettings settings{};
            settings.autoDetect = 1;
            return HtmlParser_run(ctx, &settings, &source, doc, root);
        },
        [&](const AllocFailureStep& step) {
            SCOPED_TRACE(step.n);
            EXPECT_EQ(step.error != 0, step.injected);
            // What was built stays in the document; the next run starts afresh.
            EXPECT_EQ(Umo_Group_discardChildren(doc, root), 0u);
        });
    Umo_Node_release(doc, root);
    Umo_Document_close(doc);
    EXPECT_GT(failing, 10);
}

}  // namespace
