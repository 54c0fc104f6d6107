// The plain-text importer: the sniff verdicts, the text as it ends up in the
// document (byte-order marks, indentation, characters split between windows,
// invalid and NUL bytes, a line of 1 MB), and its style sheet.
#include <gtest/gtest.h>

#include <string>

#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "html/html_objects.h"
#include "html/text_import.h"
#include "runtime/event.h"
#include "net/doc_kind.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "tests/html/html_layer.h"

namespace {

// One row of the verdict table. The expected kind has no field because the test derives it from
// the score. Bytes is a std::string so that a row can hold a NUL, provided it is built with an
// explicit length.
struct SniffCase {
    const char* name;
    std::string bytes;
    std::int32_t score;
};

class TextSniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(TextSniff, Verdict)
{
    const SniffCase& c = GetParam();
    // No row expects -1, so a score the sniffer leaves unwritten fails the test.
    std::int32_t score = -1;
    std::uint32_t kind = 99;
    TextImport_sniffBytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), &score, &kind);
    EXPECT_EQ(score, c.score);
    // The two outputs go together: a score of 0 comes with kind 0, and a nonzero score names the
    // text kind.
    EXPECT_EQ(kind, c.score == 0 ? 0u : static_cast<std::uint32_t>(DocKind_text));
}

// The bytes E9, EF and A0 pass as text, while 85, 7F and NUL bring the score to 0. The control
// byte 01 is accepted after the whole mark EF BB BF but not after EF BB alone, so a full mark
// settles the verdict. The "nul" row gives its length, 3, since a plain literal would end at "a".
// Row names become test names, which gtest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSniff,
    ::testing::Values(SniffCase{"empty", "", 0}, SniffCase{"ascii", "Hello,\tworld.\r\n\f\v\x1b[0m", 50},
                      SniffCase{"latin1", "caf\xe9 na\xefve \xa0", 50}, SniffCase{"c1", "ellipsis\x85", 0},
                      SniffCase{"nul", std::string("a\0b", 3), 0}, SniffCase{"del", "a\x7f", 0},
                      SniffCase{"utf8bom", "\xef\xbb\xbfx\x01", 50}, SniffCase{"utf16le", "\xff\xfex\x00", 50},
                      SniffCase{"utf16be", "\xfe\xff\x00x", 50}, SniffCase{"shortbom", "\xef\xbb\x01", 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Registration fills the importer record, and the tests then call the importer through the
// record's function pointers on a new document.
class TextImportTest : public HtmlLayerFixture {
protected:
    void SetUp() override
    {
        // The base goes first because the calls below need its ctx. TearDown undoes this in
        // reverse, releasing root while doc is still open.
        HtmlLayerFixture::SetUp();
        ASSERT_EQ(TextImport_register(ctx, &record, nullptr), 0u);
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        HtmlLayerFixture::TearDown();
    }
    // Loads bytes; the text of the group's text nodes, in order, and how many there were.
    ErrorNumber load(const std::string& bytes, std::u16string* text, int* nodes = nullptr, void* options = nullptr)
    {
        VfsHandle* stream = nullptr;
        EXPECT_EQ(Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read, &stream, nullptr, ctx), 0u);
        // The error is kept rather than asserted, so the text is collected even after a failed
        // load and the caller judges the result.
        ErrorNumber err = record.load(ctx, &record, options, stream, doc, root);
        // The last child of root is taken as the imported group. With no children, group stays
        // null, the text comes back empty and the node count is 0.
        Umo_Node* group = Umo_Node_firstChildLink(root);
        while (group != nullptr && Umo_Node_nextLink(group) != nullptr)
            group = Umo_Node_nextLink(group);
        text->clear();
        int n = 0;
        for (Umo_Node* t = group != nullptr ? Umo_Node_firstChildLink(group) : nullptr; t != nullptr;
             t = Umo_Node_nextLink(t)) {
            // The string belongs to the caller and is freed below. A node without a string adds no
            // text but still counts.
            char16_t* s = nullptr;
            EXPECT_EQ(Umo_Text_getString(doc, t, &s), 0u);
            if (s != nullptr)
                text->append(s);
            Heap_free(s);
            ++n;
        }
        if (nodes != nullptr)
            *nodes = n;
        // No reference is taken here, so a test that needs a held node must add its own.
        lastGroup = group;
        return err;
    }

    Importer record{};
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    Umo_Node* lastGroup = nullptr;
};

TEST_F(TextImportTest, MimeScore)
{
    std::int32_t score = -1;
    // The mixed case shows that the type is matched without regard to case. The next call must
    // then overwrite the 100 with 0.
    EXPECT_EQ(record.mimeScore(ctx, &record, u"Text/Plain", &score), 0u);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(record.mimeScore(ctx, &record, u"text/html", &score), 0u);
    EXPECT_EQ(score, 0);
}

TEST_F(TextImportTest, SniffLeavesTheStreamUnread)
{
    std::string bytes = "plain words\n";
    VfsHandle* stream = nullptr;
    ASSERT_EQ(Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read, &stream, nullptr, ctx), 0u);
    std::int32_t score = 0;
    std::uint32_t kind = 0;
    EXPECT_EQ(record.sniff(ctx, &record, stream, &score, &kind), 0u);
    EXPECT_EQ(score, 50);
    const std::uint8_t* window = nullptr;
    std::size_t length = 0;
    // All 12 bytes must still arrive in this read, so sniffing may look at the data but not
    // consume it.
    ASSERT_EQ(Vfs_read(stream, 4096, &window, &length), 0u);
    EXPECT_EQ(length, bytes.size());
    (void)Vfs_close(stream);
}

TEST_F(TextImportTest, LineStartsKeepIndentation)
{
    std::u16string text;
    ASSERT_EQ(load("    four\r\n two\rx y\n", &text), 0u);
    // The first space of an indented line becomes U+00A0 and the rest stay: four spaces give one
    // U+00A0 and three spaces. The space inside "x y" is untouched, and the CR LF, CR and LF line
    // ends are kept as they were.
    EXPECT_EQ(text, u"\u00A0   four\r\n\u00A0two\rx y\n");
}

TEST_F(TextImportTest, Utf8MarkIsDropped)
{
    std::u16string text;
    // The literal is split because a hex escape takes all the hex digits that follow, and "caf"
    // would be read as part of \xbf.
    ASSERT_EQ(load("\xef\xbb\xbf" "caf\xc3\xa9", &text), 0u);
    EXPECT_EQ(text, u"caf\u00e9");
}

TEST_F(TextImportTest, EmptyStreamGivesEmptyStyledGroup)
{
    std::u16string text;
    int nodes = -1;
    ASSERT_EQ(load("", &text, &nodes), 0u);
    ASSERT_NE(lastGroup, nullptr);
    EXPECT_EQ(nodes, 0);
    std::uint32_t* ids = nullptr;
    Umo_Node_addRef(doc, lastGroup);
    EXPECT_EQ(Umo_Group_getStyleIds(doc, lastGroup, &ids), 0u);
    Umo_Node_release(doc, lastGroup);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], 1u);
    Heap_free(ids);
    // The text rule: page size, font and preformatted white space.
    Umo_StyleSheet* sheet = nullptr;
    // The sheet comes with a reference, released once its rule has been read.
    ASSERT_EQ(Umo_Document_getStyleSheet(doc, nullptr, &sheet), 0u);
    ASSERT_NE(sheet, nullptr);
    Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_width)->data0, 0x8451F);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_fontSize)->data0, 7281);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginLeft)->data0, 0x14000);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginTop)->data0, 0x10000);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_whiteSpace)->type, 206);
    EXPECT_GT(Umo_Rule_findProperty(rule, UmoProp_engine102)->data0, 0);
    Umo_StyleSheet_release(sheet);
}

// A text file shown in a frame or an object takes the margins of its load
// options (an object's defaults are 9 px across and 15 px down); a negative
// margin keeps the page's own.
TEST_F(TextImportTest, LoadOptionsGiveAChildDocumentItsMargins)
{
    // The first value must reach both the left and right margins. The -1 leaves the top at
    // 0x10000, the value a load without options gives. The options are released before the rule is
    // read, so the rule has to hold the margins itself.
    Disposable* options = HtmlLoadOptions_create(6144, -1, 0, 0);
    ASSERT_NE(options, nullptr);
    std::u16string text;
    ASSERT_EQ(load("x", &text, nullptr, options), 0u);
    Disposable_release(&options);
    Umo_StyleSheet* sheet = nullptr;
    ASSERT_EQ(Umo_Document_getStyleSheet(doc, nullptr, &sheet), 0u);
    ASSERT_NE(sheet, nullptr);
    Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginLeft)->data0, 6144);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginRight)->data0, 6144);
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_marginTop)->data0, 0x10000);
    Umo_StyleSheet_release(sheet);
}

TEST_F(TextImportTest, CharacterSplitBetweenWindowsIsWhole)
{
    // "é" (C3 A9) straddles the first 4096-byte window.
    std::string bytes(4095, 'a');
    // The 4095 letters fill offsets 0 to 4094, which puts C3 in the last byte of the first window
    // and A9 in the first byte of the second.
    bytes += "\xc3\xa9";
    bytes += "end";
    std::u16string text;
    int nodes = 0;
    ASSERT_EQ(load(bytes, &text, &nodes), 0u);
    // The 4100 bytes span two windows and give two text nodes. The joined text has 4099 units,
    // since the two bytes of the split character become one.
    EXPECT_EQ(nodes, 2);
    ASSERT_EQ(text.size(), 4095u + 4u);
    EXPECT_EQ(text.substr(4095), u"\u00e9end");
}

TEST_F(TextImportTest, HostileBytesLoad)
{
    // Invalid UTF-8, NUL bytes and a line of a megabyte.
    std::string bytes = "ok \xc3\x28 \xff\xfe\xfd ";
    // The length 8 keeps the NUL and what follows it. In the bytes before, C3 lacks a continuation
    // byte, and FF FE is not at the start, so it is no byte-order mark.
    bytes += std::string("nul\0here", 8);
    bytes += "\n";
    bytes += std::string(1 << 20, 'x');
    bytes += "\nlast\n";
    std::u16string text;
    ASSERT_EQ(load(bytes, &text), 0u);
    EXPECT_EQ(text.find(u'\0'), std::u16string::npos) << "NUL is stored as U+FFFD";
    // Finding the last line shows that loading went on past the bad bytes and the long line.
    EXPECT_NE(text.find(u"last\n"), std::u16string::npos);
    EXPECT_GE(text.size(), std::size_t{1} << 20);
}

}  // namespace
