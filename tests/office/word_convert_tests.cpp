// The Word conversion: documents made by LibreOffice from the sources beside
// them in testdata/office/word (headings and formats with a header and a
// page-number footer, lists, tables) become the tree those sources describe;
// the style pool shares rules; the shared Word samples all convert or fail
// cleanly; allocation failures leave nothing behind.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "net/vfs.h"
#include "office/doc_import.h"
#include "office/word/doc_convert.h"
#include "office/word/doc_reader.h"
#include "platform/heap.h"
#include "tests/office/office_layer.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

namespace {

using office_test::readFile;

constexpr const char* k_classNames[] = {"",          "columnBreak", "columnSection", "document", "hardLineBreak",
                                        "pageBreak", "pageNumber",  "paragraph",     "picture",  "section",
                                        "table",     "tableCell",   "tableRow",      "tableRowGroup", "textBox",
                                        "textGroup"};

std::string utf8(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        const char16_t c = *text;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A Word document converted into a document of its own, keeping the
// converter so that the pool's properties can be looked at.
class WordConvert : public OfficeFixture {
protected:
    void SetUp() override
    {
        OfficeFixture::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        DocConverter_free(&converter);
        DocReader_close(&reader);
        (void)Vfs_close(loader);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        OfficeFixture::TearDown();
    }

    ErrorNumber convertBytes(std::string content)
    {
        bytes = std::move(content);
        ErrorNumber err = Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader,
                                         nullptr, nullptr);
        if (err == 0)
            err = DocReader_open(ctx, loader, &reader);
        if (err == 0)
            err = Doc_readConversionTables(reader);
        if (err == 0)
            err = DocConverter_create(doc, root, reader, &converter);
        if (err == 0)
            err = Doc_convertSections(converter);
        return err;
    }
    ErrorNumber convert(const char* name)
    {
        return convertBytes(readFile(std::string(OFFICE_TESTDATA) + "/word/" + name));
    }

    // One line per node: its class name (groups) or its text in quotes,
    // indented by depth.
    void outlineOf(Umo_Node* node, int depth, std::string* out)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            out->append(std::size_t(depth), ' ');
            if (Umo_Node_isText(child)) {
                char16_t* text = nullptr;
                ASSERT_EQ(Umo_Text_getString(doc, child, &text), 0u);
                *out += "\"" + utf8(text) + "\"\n";
                Heap_free(text);
                continue;
            }
            if (!Umo_Node_isGroup(child)) {
                *out += "(node)\n";
                continue;
            }
            std::uint32_t tag = 0;
            (void)Umo_Group_getTag(doc, child, &tag);
            *out += tag <= DocTag_count ? k_classNames[tag] : "?";
            *out += "\n";
            outlineOf(child, depth + 1, out);
        }
    }
    std::string outline(Umo_Node* node)
    {
        std::string out;
        outlineOf(node, 0, &out);
        return out;
    }
    // The text of every text node under node, in order.
    std::string textUnder(Umo_Node* node)
    {
        std::string out;
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (Umo_Node_isText(child)) {
                char16_t* text = nullptr;
                EXPECT_EQ(Umo_Text_getString(doc, child, &text), 0u);
                out += utf8(text);
                Heap_free(text);
            } else if (Umo_Node_isGroup(child)) {
                out += textUnder(child);
            }
        }
        return out;
    }
    // Groups of a class, in document order.
    void collect(Umo_Node* node, std::uint32_t tag, std::vector<Umo_Node*>* out)
    {
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            std::uint32_t t = 0;
            if (!Umo_Node_isGroup(child))
                continue;
            if (Umo_Group_getTag(doc, child, &t) == 0 && t == tag)
                out->push_back(child);
            collect(child, tag, out);
        }
    }
    std::vector<Umo_Node*> groups(std::uint32_t tag)
    {
        std::vector<Umo_Node*> out;
        collect(root, tag, &out);
        return out;
    }
    // The pool property of id among the style ids of a group, or null.
    const Umo_Property* property(Umo_Node* group, std::uint32_t id)
    {
        std::uint32_t* ids = nullptr;
        std::uint32_t count = 0;
        // The nodes were let go by the converter: their ids are read without a reference.
        if (Umo_Group_copyStyleIds(doc, group, &ids, &count) != 0 || ids == nullptr)
            return nullptr;
        const Umo_Property* found = nullptr;
        for (std::uint32_t* s = ids; *s != 0 && found == nullptr; ++s) {
            for (std::uint32_t k = 0; k < converter->setCount; ++k) {
                const DocPropertySet& set = converter->sets[k];
                if (set.styleId != *s)
                    continue;
                for (std::uint32_t i = 0; i < set.count; ++i)
                    if (converter->unique[converter->pool[set.start + i]].id == id)
                        found = &converter->unique[converter->pool[set.start + i]];
            }
        }
        Heap_free(ids);
        return found;
    }

    std::string bytes;
    VfsHandle* loader = nullptr;
    DocReader* reader = nullptr;
    DocConverter* converter = nullptr;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

TEST_F(WordConvert, FormatsBecomeStyledRunsInOneSection)
{
    ASSERT_EQ(convert("formats.doc"), 0u);
    std::uint32_t tag = 0;
    ASSERT_EQ(Umo_Group_getTag(doc, root, &tag), 0u);
    EXPECT_EQ(tag, DocTag_document);
    const auto sections = groups(DocTag_section);
    ASSERT_GE(sections.size(), 1u);
    // A4 with margins of 2.5 cm and 2 cm.
    const Umo_Property* width = property(sections[0], UmoProp_width);
    ASSERT_NE(width, nullptr);
    EXPECT_NEAR(double(width->data0) / 65536, 21 / 2.54, 0.01);
    const Umo_Property* left = property(sections[0], UmoProp_marginLeft);
    ASSERT_NE(left, nullptr);
    EXPECT_NEAR(double(left->data0) / 65536, 2.5 / 2.54, 0.01);

    const std::string text = textUnder(sections[0]);
    for (const char* expected : {"Heading one", "Plain text, ", "bold", "Heading two", "Centred paragraph",
                                 "Right-aligned paragraph", "line two after a hard break\tand a tab.",
                                 "After an empty paragraph.", "Second page after a page break."})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;

    // Each formatted word is a run of its own with its property.
    struct Expect {
        const char* text;
        std::uint32_t id;
        std::uint16_t type;
    };
    const Expect expectations[] = {
        {"bold", UmoProp_fontWeight, UmoKw_bold},        {"italic", UmoProp_fontStyle, UmoKw_italic},
        {"underlined", UmoProp_engine95, UmoKw_solid},   {"struck", UmoProp_textDecoration, UmoKw_lineThrough},
        {"2", UmoProp_verticalAlign, UmoKw_super},       {"red", UmoProp_color, UmoType_colour},
        {"large", UmoProp_fontSize, UmoType_length},     {"blue sans", UmoProp_fontFamily, UmoType_text},
    };
    const auto runs = groups(DocTag_textGroup);
    for (const Expect& e : expectations) {
        bool seen = false;
        for (Umo_Node* run : runs) {
            if (textUnder(run) != e.text)
                continue;
            seen = true;
            const Umo_Property* p = property(run, e.id);
            ASSERT_NE(p, nullptr) << e.text;
            EXPECT_EQ(p->type, e.type) << e.text;
        }
        EXPECT_TRUE(seen) << e.text;
    }
    // Alignment of paragraphs.
    for (Umo_Node* paragraph : groups(DocTag_paragraph)) {
        const std::string t = textUnder(paragraph);
        const Umo_Property* align = property(paragraph, UmoProp_textAlign);
        ASSERT_NE(align, nullptr) << t;
        if (t == "Centred paragraph") {
            EXPECT_EQ(align->type, UmoKw_center);
        }
        if (t == "Right-aligned paragraph") {
            EXPECT_EQ(align->type, UmoKw_right);
        }
        if (t.rfind("A justified", 0) == 0) {
            EXPECT_EQ(align->type, UmoKw_justify);
            ASSERT_NE(property(paragraph, UmoProp_textIndent), nullptr);
            EXPECT_NEAR(double(property(paragraph, UmoProp_textIndent)->data0) / 65536, 1 / 2.54, 0.01);
        }
        if (t == "\u00A0") {
            EXPECT_EQ(align->type, UmoKw_left);  // the empty paragraph keeps its line with a no-break space
        }
    }
    EXPECT_EQ(groups(DocTag_hardLineBreak).size(), 1u);
    // Single line spacing: a percentage of 100 on the base of 105.
    const Umo_Property* spacing = property(groups(DocTag_paragraph)[0], UmoProp_lineSpacing);
    ASSERT_NE(spacing, nullptr);
    const auto* record = reinterpret_cast<const Umo_LineSpacing*>(spacing->data0);
    EXPECT_EQ(record->mode, 1);
    EXPECT_EQ(record->value, 6553600);
    EXPECT_EQ(record->base, 0x690000);
}

// A section of two evenly spaced columns is a column section with its column list.
TEST_F(WordConvert, ASectionWithColumnsIsAColumnSection)
{
    ASSERT_EQ(convert("columns.doc"), 0u);
    const auto sections = groups(DocTag_columnSection);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(groups(DocTag_section).size(), 0u);
    const Umo_Property* property97 = property(sections[0], UmoProp_columns);
    ASSERT_NE(property97, nullptr);
    const auto* columns = reinterpret_cast<const Umo_Columns*>(property97->data0);
    std::int32_t count = 0;
    std::uint32_t flags = 0;
    Umo_Columns_getHeader(columns, &count, &flags, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(flags & 1, 1u);
    Umo_Column first{}, last{};
    ASSERT_TRUE(Umo_Columns_getEntry(columns, 0, &first));
    ASSERT_TRUE(Umo_Columns_getEntry(columns, 1, &last));
    // (21 − 2 − 2 − 1) / 2 = 8 cm each, a gap of 1 cm after the first only.
    EXPECT_NEAR(double(first.width) / 65536, 8 / 2.54, 0.01);
    EXPECT_NEAR(double(first.gap) / 65536, 1 / 2.54, 0.01);
    EXPECT_EQ(last.gap, 0);
}

// A section of columns as another writer saves it, between two sections
// without text (their places equal, the first at the same place as the
// columns' own): it loads, and only the columns' section makes a group, with
// every paragraph and its own column list.
TEST_F(WordConvert, EmptySectionsAroundASectionOfColumnsAreLeftOut)
{
    ASSERT_EQ(convert("two_columns.doc"), 0u);
    const auto sections = groups(DocTag_columnSection);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(groups(DocTag_section).size(), 0u);
    EXPECT_EQ(groups(DocTag_paragraph).size(), 90u);
    const Umo_Property* list = property(sections[0], UmoProp_columns);
    ASSERT_NE(list, nullptr);
    std::int32_t count = 0;
    Umo_Columns_getHeader(reinterpret_cast<const Umo_Columns*>(list->data0), &count, nullptr, nullptr);
    EXPECT_EQ(count, 2);
}

TEST_F(WordConvert, HeaderAndFooterWithAPageNumberAreNamedGroups)
{
    ASSERT_EQ(convert("formats.doc"), 0u);
    const auto sections = groups(DocTag_section);
    ASSERT_GE(sections.size(), 1u);
    const Umo_Property* odd = property(sections[0], UmoProp_engine118);
    const Umo_Property* oddFooter = property(sections[0], UmoProp_engine121);
    ASSERT_NE(odd, nullptr);
    ASSERT_NE(oddFooter, nullptr);
    // Without facing pages and title page the even and first-page slots show the odd ones.
    for (std::uint32_t id : {UmoProp_engine117, UmoProp_engine116}) {
        ASSERT_NE(property(sections[0], id), nullptr);
        EXPECT_EQ(property(sections[0], id)->data0, odd->data0);
    }
    Umo_Node* header = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, std::uint32_t(odd->data0), 0, &header), 0u);
    EXPECT_EQ(textUnder(header), "Torvex test document header");
    Umo_Node_release(doc, header);
    Umo_Node* footer = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, std::uint32_t(oddFooter->data0), 1, &footer), 0u);
    const std::string shape = outline(footer);
    EXPECT_NE(shape.find("pageNumber\n"), std::string::npos) << shape;
    EXPECT_EQ(textUnder(footer).rfind("Page ", 0), 0u) << textUnder(footer);
    Umo_Node_release(doc, footer);
}

TEST_F(WordConvert, APageBreakSplitsTheDocumentAtTheBreak)
{
    ASSERT_EQ(convert("formats.doc"), 0u);
    const auto breaks = groups(DocTag_pageBreak);
    const auto sections = groups(DocTag_section);
    // LibreOffice writes the break before a paragraph either as a break
    // character or as a new section: one or the other is there.
    EXPECT_TRUE(breaks.size() == 1 || sections.size() == 2) << outline(root);
}

TEST_F(WordConvert, ListParagraphsCarryTheirNumbers)
{
    ASSERT_EQ(convert("lists.doc"), 0u);
    std::vector<std::string> lines;
    for (Umo_Node* paragraph : groups(DocTag_paragraph))
        lines.push_back(textUnder(paragraph));
    const std::vector<std::string> expected = {
        "A numbered list with two levels:",
        "1.\tFirst item",
        "2.\tSecond item",
        "2.1.\tNested one",
        "2.2.\tNested two",
        "3.\tThird item",
        "Letters:",
        "a)\tAlpha",
        "b)\tBeta",
        "c)\tGamma",
        "Bullets:",
        "\u2022\tApples",
        "\u2022\tPears",
        "Roman:",
        "I.\tOne",
        "II.\tTwo",
        "III.\tThree",
        "IV.\tFour",
    };
    EXPECT_EQ(lines, expected);
    // List paragraphs carry the list's properties: level and format.
    for (Umo_Node* paragraph : groups(DocTag_paragraph)) {
        const std::string t = textUnder(paragraph);
        const Umo_Property* level = property(paragraph, UmoProp_engine148);
        if (t.find("Nested") != std::string::npos) {
            ASSERT_NE(level, nullptr) << t;
            EXPECT_EQ(level->data0, 2);
        } else if (t.find("Alpha") != std::string::npos) {
            ASSERT_NE(property(paragraph, UmoProp_engine149), nullptr);
            EXPECT_EQ(property(paragraph, UmoProp_engine149)->data0, 4);  // lower-alpha
        } else if (t.find(':') != std::string::npos) {
            EXPECT_EQ(level, nullptr) << t;
        }
    }
}

TEST_F(WordConvert, TablesHaveRowsCellsBordersShadingAndSpans)
{
    ASSERT_EQ(convert("tables.doc"), 0u);
    const auto tables = groups(DocTag_table);
    ASSERT_EQ(tables.size(), 1u);
    const auto rows = groups(DocTag_tableRow);
    ASSERT_EQ(rows.size(), 3u);
    const auto cells = groups(DocTag_tableCell);
    ASSERT_EQ(cells.size(), 8u) << outline(tables[0]);
    EXPECT_EQ(textUnder(cells[0]), "Merged heading");
    // The merged heading spans the two columns below it.
    const Umo_Property* span = property(cells[0], UmoProp_engine97);
    ASSERT_NE(span, nullptr) << outline(tables[0]);
    EXPECT_EQ(span->data0, 2);
    EXPECT_EQ(property(cells[1], UmoProp_engine97), nullptr);
    // Grey shading on the heading row, none below.
    const Umo_Property* shade = property(cells[0], UmoProp_backgroundColor);
    ASSERT_NE(shade, nullptr);
    const Colour grey = Umo_Property_getColour(shade);
    EXPECT_EQ(grey.r, 0xC0);
    EXPECT_EQ(grey.a, 255);
    EXPECT_EQ(property(cells[2], UmoProp_backgroundColor), nullptr);
    // A double red border on c1, solid black on the others.
    EXPECT_EQ(textUnder(cells[4]), "c1 double red");
    const Umo_Property* style = property(cells[4], UmoProp_borderTopStyle);
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->type, UmoKw_double);
    const Colour red = Umo_Property_getColour(property(cells[4], UmoProp_borderTopColor));
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    ASSERT_NE(property(cells[2], UmoProp_borderLeftStyle), nullptr);
    EXPECT_EQ(property(cells[2], UmoProp_borderLeftStyle)->type, UmoKw_solid);
    // The text after the table is a paragraph of the section again.
    const auto paragraphs = groups(DocTag_paragraph);
    EXPECT_EQ(textUnder(paragraphs.back()), "Text after the table.");
}

// ---------------------------------------------------------------------------
// Style pool, shading and line spacing

TEST_F(WordConvert, EqualPropertyListsShareOneRuleAndOrderMatters)
{
    ASSERT_EQ(convert("ascii.doc"), 0u);
    auto listOf = [&](std::initializer_list<std::pair<std::uint32_t, std::int32_t>> items, std::uint32_t* id) {
        DocPropertyList list{};
        for (const auto& [p, v] : items)
            ASSERT_EQ(DocStyle_addLength(converter, &list, p, v), 0u);
        ASSERT_EQ(DocStyle_idOf(converter, &list, id), 0u);
        DocStyle_freeList(&list);
    };
    std::uint32_t a = 0, b = 0, c = 0, empty = 1;
    listOf({{UmoProp_marginTop, 100}, {UmoProp_marginLeft, 200}}, &a);
    listOf({{UmoProp_marginTop, 100}, {UmoProp_marginLeft, 200}}, &b);
    listOf({{UmoProp_marginLeft, 200}, {UmoProp_marginTop, 100}}, &c);
    listOf({}, &empty);
    EXPECT_GE(a, 16u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(empty, 0u);
}

struct ShadeCase {
    const char* id;
    std::uint8_t fore, back, ipat;
    std::uint8_t r, g, b, a;
    bool none;
};

class WordShading : public testing::TestWithParam<ShadeCase> {};

TEST_P(WordShading, BlendsForeAndBackByThePattern)
{
    const ShadeCase& s = GetParam();
    DocTap tap{};
    tap.itcMac = 1;
    tap.rgshd[0] = DocShd{s.fore, s.back, s.ipat};
    std::uint8_t rgba[4] = {};
    bool none = false;
    DocTable_cellShading(tap, 0, 1, rgba, &none);
    EXPECT_EQ(none, s.none);
    if (!s.none) {
        EXPECT_EQ(rgba[0], s.r);
        EXPECT_EQ(rgba[1], s.g);
        EXPECT_EQ(rgba[2], s.b);
        EXPECT_EQ(rgba[3], s.a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Word, WordShading,
    testing::Values(ShadeCase{"halfBlackOnWhite", 1, 8, 8, 127, 127, 127, 255, false},
                    ShadeCase{"noIndices", 0, 0, 0, 0, 0, 0, 0, true},
                    ShadeCase{"clearWhite", 8, 1, 0, 255, 255, 255, 255, false},
                    ShadeCase{"solidRed", 6, 8, 1, 255, 0, 0, 255, false},
                    ShadeCase{"backOnly", 0, 7, 0, 255, 255, 0, 255, false},
                    ShadeCase{"fiveOfHundredBlue", 2, 8, 2, 242, 242, 254, 255, false},
                    ShadeCase{"nilShading", 31, 31, 63, 0, 0, 0, 0, true}),
    [](const testing::TestParamInfo<ShadeCase>& p) { return std::string(p.param.id); });

TEST(WordTableLook, ALookWithoutShadingFlagGivesNoBackground)
{
    DocTap tap{};
    tap.itcMac = 1;
    tap.itl = 6;
    tap.grfatl = 0;
    tap.rgshd[0] = DocShd{1, 8, 0};
    std::uint8_t rgba[4] = {};
    bool none = false;
    DocTable_cellShading(tap, 0, 1, rgba, &none);
    EXPECT_TRUE(none);
    // With the flag, the heading row of look 6 is dark blue, made grey.
    tap.grfatl = 0x0002 | 0x0020;
    DocTable_cellShading(tap, 0, 1, rgba, &none);
    EXPECT_FALSE(none);
    EXPECT_EQ(rgba[0], rgba[2]);
    EXPECT_EQ(rgba[0], (0 + 0 + 0x80) / 3);
}

// ---------------------------------------------------------------------------
// Fields and special characters, written as runs of a paragraph

void putWord(std::uint8_t* p, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = std::uint8_t(v >> (8 * k));
}

class WordFields : public WordConvert {
protected:
    void SetUp() override
    {
        WordConvert::SetUp();
        ASSERT_EQ(convert("ascii.doc"), 0u);
        ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, DocTag_paragraph, &paragraph.node), 0u);
        story.converter = converter;
        story.group = root;
        DocSep_setDefaults(&story.sep);
        paragraph.story = &story;
        DocPap_setDefaults(&paragraph.pap);
        DocChp_setDefaults(&chp);
        chp.fSpec = 1;
    }
    void TearDown() override
    {
        Umo_Node_release(doc, paragraph.node);
        WordConvert::TearDown();
    }
    // A main-story field table of marks {cp, kind, type}.
    void setFields(std::initializer_list<std::array<std::uint32_t, 3>> marks)
    {
        const std::uint32_t n = std::uint32_t(marks.size());
        auto* table = static_cast<std::uint8_t*>(Heap_alloc(4 * (n + 1) + 2 * n));
        std::uint32_t i = 0;
        for (const auto& m : marks) {
            putWord(table + 4 * i, m[0]);
            table[4 * (n + 1) + 2 * i] = std::uint8_t(m[1]);
            table[4 * (n + 1) + 2 * i + 1] = std::uint8_t(m[2]);
            ++i;
        }
        putWord(table + 4 * n, 0x7FFFFFFF);
        Heap_free(reader->fieldTables[0]);
        reader->fieldTables[0] = table;
        reader->fieldCounts[0] = n;
    }
    ErrorNumber write(const std::u16string& text, std::uint32_t cp = 0)
    {
        return Doc_writeRun(&paragraph, chp, cp, text.data(), std::uint32_t(text.size()));
    }

    DocStory story{};
    DocParagraph paragraph{};
    DocChp chp{};
};

TEST_F(WordFields, AHyperlinkShowsItsResultWithItsInstruction)
{
    setFields({{0, 19, 88}, {23, 20, 0}, {28, 21, 0}});
    ASSERT_EQ(write(u"\x13" u" HYPERLINK \"http://x\" "), 0u);
    ASSERT_EQ(write(u"\x14", 23), 0u);
    ASSERT_EQ(write(u"link", 24), 0u);
    ASSERT_EQ(write(u"\x15", 28), 0u);
    ASSERT_EQ(write(u" after", 29), 0u);
    EXPECT_EQ(textUnder(paragraph.node), "link after");
    std::vector<Umo_Node*> runs;
    collect(paragraph.node, DocTag_textGroup, &runs);
    ASSERT_EQ(runs.size(), 2u);
    const Umo_Property* instruction = property(runs[0], UmoProp_engine153);
    ASSERT_NE(instruction, nullptr);
    char16_t* text = Umo_Property_getString(instruction);
    EXPECT_EQ(utf8(text), " HYPERLINK \"http://x\" ");
    Heap_free(text);
    ASSERT_NE(property(runs[0], UmoProp_engine154), nullptr);
    EXPECT_EQ(property(runs[0], UmoProp_engine154)->data0, 88);
    EXPECT_EQ(property(runs[1], UmoProp_engine153), nullptr);
    EXPECT_EQ(converter->fieldDepth, 0u);
}

TEST_F(WordFields, APageFieldShowsAPageNumberHoldingItsResult)
{
    setFields({{0, 19, 33}, {6, 20, 0}, {8, 21, 0}});
    ASSERT_EQ(write(u"\x13" u"PAGE \x14"), 0u);
    ASSERT_EQ(write(u"7", 7), 0u);
    ASSERT_EQ(write(u"\x15", 8), 0u);
    std::vector<Umo_Node*> numbers;
    collect(paragraph.node, DocTag_pageNumber, &numbers);
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(textUnder(numbers[0]), "7");
    EXPECT_EQ(textUnder(paragraph.node), "7");  // only inside the page number
}

// A code and its separator in one run: the code stays hidden (it is the
// span before the separator, written under the field's state before it).
TEST_F(WordFields, MarksMissingFromTheTableStillOpenAndCloseFields)
{
    ASSERT_EQ(write(u"\x13" u"code\x14" u"shown\x15 \x13" u"hidden\x15."), 0u);
    EXPECT_EQ(textUnder(paragraph.node), "shown .");
    EXPECT_EQ(converter->fieldDepth, 0u);
    EXPECT_EQ(converter->visible, 1u);
}

TEST_F(WordFields, NestingAndOrderAreChecked)
{
    EXPECT_EQ(write(std::u16string(20, u'\x13')), 0u);
    EXPECT_EQ(write(u"\x13"), Err_docFieldsTooDeep);
    Doc_clearFields(converter);
    EXPECT_EQ(write(u"\x14"), Err_docFieldSeparator);
    setFields({{0, 21, 0}});
    EXPECT_EQ(write(u"\x13"), Err_docFieldOrder);
}

TEST_F(WordFields, SpecialCharactersBecomeBreaksOrAreDropped)
{
    // With the special flag: references and separators are dropped, 0 is a page number.
    ASSERT_EQ(write(u"a\tb\x0B" u"c\x1E" u"d\x02\x05" u"e" + std::u16string(1, u'\0')), 0u);
    EXPECT_EQ(textUnder(paragraph.node), "a\tbcde0");
    std::vector<Umo_Node*> numbers;
    collect(paragraph.node, DocTag_pageNumber, &numbers);
    EXPECT_EQ(numbers.size(), 1u);
    // Without it 0x0B is a hard line break and 0x1E a hyphen.
    chp.fSpec = 0;
    ASSERT_EQ(write(u"f\x0B" u"g\x1E" u"h"), 0u);
    EXPECT_EQ(textUnder(paragraph.node), "a\tbcde0fg-h");
    std::vector<Umo_Node*> breaks;
    collect(paragraph.node, DocTag_hardLineBreak, &breaks);
    EXPECT_EQ(breaks.size(), 1u);
}

// A page break inside a run cuts the paragraph in two with its style; the
// text before the break keeps the run's formatting.
TEST_F(WordFields, APageBreakInsideARunKeepsItsFormatting)
{
    chp.fSpec = 0;
    chp.fBold = 1;
    ASSERT_EQ(write(u"before\x0C" u"after"), 0u);
    std::vector<Umo_Node*> runs;
    collect(root, DocTag_textGroup, &runs);
    std::vector<Umo_Node*> mine;
    for (Umo_Node* run : runs)
        if (textUnder(run) == "before" || textUnder(run) == "after")
            mine.push_back(run);
    ASSERT_EQ(mine.size(), 2u);
    for (Umo_Node* run : mine) {
        const Umo_Property* weight = property(run, UmoProp_fontWeight);
        ASSERT_NE(weight, nullptr) << textUnder(run);
        EXPECT_EQ(weight->type, UmoKw_bold);
    }
    std::vector<Umo_Node*> breaks;
    collect(root, DocTag_pageBreak, &breaks);
    EXPECT_EQ(breaks.size(), 1u);
    EXPECT_EQ(textUnder(paragraph.node), "after");  // the paragraph goes on in a node of its own
}

// ---------------------------------------------------------------------------
// Real documents and hostile ones

TEST_F(WordConvert, TheImporterRecordLoadsAndClosesTheStream)
{
    Importer record{};
    ASSERT_EQ(DocImport_register(ctx, &record, nullptr), 0u);
    EXPECT_FALSE(Importer_isPlaceholder(&record));
    std::int32_t score = 0;
    ASSERT_EQ(record.mimeScore(ctx, &record, u"application/msword", &score), 0u);
    EXPECT_EQ(score, 100);
    std::string content = readFile(std::string(OFFICE_TESTDATA) + "/word/formats.doc");
    void* copy = Heap_alloc(content.size());
    std::memcpy(copy, content.data(), content.size());
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_openMemory(copy, content.size(), 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx),
              0u);
    std::uint32_t kind = 0;
    ASSERT_EQ(record.sniff(ctx, &record, handle, &score, &kind), 0u);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(kind, 6u);
    ASSERT_EQ(record.load(ctx, &record, nullptr, handle, doc, root), 0u);
    EXPECT_NE(textUnder(root).find("Heading one"), std::string::npos);
}

TEST_F(WordConvert, SniffLeavesOtherStreamsAlone)
{
    Importer record{};
    ASSERT_EQ(DocImport_register(ctx, &record, nullptr), 0u);
    static const char k_html[] = "<html><body>not a Word file</body></html>";
    VfsHandle* handle = nullptr;
    ASSERT_EQ(Vfs_openMemory(const_cast<char*>(k_html), sizeof k_html - 1, 0, VfsOpen_read, &handle, nullptr, ctx),
              0u);
    std::int32_t score = 7;
    std::uint32_t kind = 7;
    EXPECT_EQ(record.sniff(ctx, &record, handle, &score, &kind), 0u);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(kind, 0u);
    (void)Vfs_close(handle);
}

// A cell merged down three rows spans them (row span 3) and the cells
// merged into it leave the rows below, which keep their other cells.
TEST_F(WordConvert, AVerticallyMergedCellSpansTheRowsMergedIntoIt)
{
    ASSERT_EQ(convert("vmerge.doc"), 0u);
    const auto rows = groups(DocTag_tableRow);
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::vector<Umo_Node*>> cells(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (Umo_Node* cell = Umo_Node_firstChildLink(rows[r]); cell != nullptr; cell = Umo_Node_nextLink(cell))
            cells[r].push_back(cell);
    ASSERT_EQ(cells[0].size(), 3u);
    EXPECT_EQ(cells[1].size(), 2u);
    EXPECT_EQ(cells[2].size(), 2u);
    EXPECT_EQ(textUnder(cells[0][0]), "Merged down three rows");
    const Umo_Property* span = property(cells[0][0], UmoProp_engine98);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->data0, 3);
    EXPECT_EQ(property(cells[0][1], UmoProp_engine98), nullptr);
    EXPECT_EQ(textUnder(cells[1][0]), "B2");
}

// Text written against its paragraph's direction is cut out into a group
// of its own direction, spaces and punctuation going with the text on both
// sides or else with the paragraph: a number in a right-to-left paragraph,
// a Hebrew word in a left-to-right one. A right-to-left paragraph is aligned
// from its start (Word's 0 is its right edge).
TEST_F(WordConvert, TextAgainstTheParagraphsDirectionIsAGroupOfItsOwn)
{
    ASSERT_EQ(convert("scripts.doc"), 0u);
    const auto paragraphs = groups(DocTag_paragraph);
    ASSERT_EQ(paragraphs.size(), 4u);
    struct Want {
        std::uint16_t direction;  // of the paragraph, 0 for none
        std::uint16_t align;
        const char* against;      // the text of the first group of the other direction, "" for none
        std::uint16_t againstDirection;
    };
    const Want want[] = {
        {UmoKw_rtl, UmoKw_right, "123", UmoKw_ltr},
        {UmoKw_rtl, UmoKw_left, "2", UmoKw_ltr},  // the sum is written in runs of a character or two
        {0, UmoKw_left, "", 0},
        {0, UmoKw_left, "\u05E2\u05D1\u05E8\u05D9\u05EA", UmoKw_rtl},
    };
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        SCOPED_TRACE(i);
        const Umo_Property* direction = property(paragraphs[i], UmoProp_direction);
        EXPECT_EQ(direction != nullptr ? direction->type : 0, want[i].direction);
        const Umo_Property* align = property(paragraphs[i], UmoProp_textAlign);
        EXPECT_EQ(align != nullptr ? align->type : 0, want[i].align);
        // The groups under the paragraph's runs that carry a direction.
        std::string against;
        std::uint16_t againstDirection = 0;
        for (Umo_Node* run = Umo_Node_firstChildLink(paragraphs[i]); run != nullptr && against.empty();
             run = Umo_Node_nextLink(run))
            for (Umo_Node* g = Umo_Node_firstChildLink(run); g != nullptr && against.empty(); g = Umo_Node_nextLink(g))
                if (Umo_Node_isGroup(g))
                    if (const Umo_Property* d = property(g, UmoProp_direction); d != nullptr) {
                        against = textUnder(g);
                        againstDirection = d->type;
                    }
        EXPECT_EQ(against, want[i].against);
        EXPECT_EQ(againstDirection, want[i].againstDirection);
    }
    EXPECT_EQ(textUnder(paragraphs[2]), "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! "
                                        "\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 "
                                        "\u044D\u0442\u0438\u0445 \u043C\u044F\u0433\u043A\u0438\u0445 "
                                        "\u0431\u0443\u043B\u043E\u043A.");
}

// 8-bit text in a font of the Cyrillic character set is windows-1251, though
// the document's language is English (a shared sample, when there).
TEST_F(WordConvert, EightBitTextTakesTheCodePageOfItsFontsCharacterSet)
{
    const std::string path = std::string(OFFICE_SHARED_TESTDATA) + "/doc/Bug49933.doc";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no " << path;
    ASSERT_EQ(convertBytes(readFile(path)), 0u);
    const std::string text = textUnder(root);
    EXPECT_NE(text.find("\u041A\u043E\u043C\u043F\u0430\u043D\u0438\u044F"), std::string::npos)
        << text.substr(0, 80);
}

// A document whose paragraph pages give positions that disagree with its
// piece table (they cover none of its text) still ends its paragraphs at
// their marks, rather than making its whole text one paragraph (a shared
// sample, when there).
TEST_F(WordConvert, ParagraphsEndAtTheirMarksWhereThePagesCoverNoText)
{
    const std::string path = std::string(OFFICE_SHARED_TESTDATA) + "/doc/Bug48075.doc";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no " << path;
    ASSERT_EQ(convertBytes(readFile(path)), 0u);
    const auto paragraphs = groups(DocTag_paragraph);
    ASSERT_GT(paragraphs.size(), 20u);
    EXPECT_EQ(textUnder(paragraphs[0]), "\u041F\u0440\u0438\u043B\u043E\u0436\u0435\u043D\u0438\u0435 \u21162");
    EXPECT_EQ(textUnder(paragraphs[1]).substr(0, 3), "\u041A ");
    for (Umo_Node* paragraph : paragraphs)
        EXPECT_EQ(textUnder(paragraph).find('\r'), std::string::npos);
}

// Every shared sample converts, or fails with an error of its own (an
// encrypted file, a broken table) without crashing or hanging.
TEST_F(WordConvert, SharedSamplesConvertOrFailCleanly)
{
    const std::filesystem::path folder = std::filesystem::path(OFFICE_SHARED_TESTDATA) / "doc";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "no shared Word samples";
    int converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &d, &r), 0u);
        std::string content = readFile(entry.path().string());
        void* copy = Heap_alloc(content.size() + 1);
        std::memcpy(copy, content.data(), content.size());
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_openMemory(copy, content.size(), 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx),
                  0u);
        const ErrorNumber err = DocImport_load(ctx, nullptr, nullptr, handle, d, r);
        if (err == 0)
            ++converted;
        else
            EXPECT_NE(err, Err_outOfMemory) << entry.path();
        Umo_Node_release(d, r);
        Umo_Document_close(d);
    }
    EXPECT_GT(converted, 40);
}

// Allocation n of the load fails, n = 1, 2, ... (the document is made
// before the failure is armed): a failed load returns 1. The document's
// refresh timer is optional, so a failure there lets the load succeed.
TEST_F(WordConvert, AllocationFailuresFailCleanly)
{
    const std::string content = readFile(std::string(OFFICE_TESTDATA) + "/word/tables.doc");
    long failed = 0;
    for (long n = 1; n < 20000; ++n) {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &d, &r), 0u);
        void* copy = Heap_alloc(content.size());
        ASSERT_NE(copy, nullptr);
        std::memcpy(copy, content.data(), content.size());
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_openMemory(copy, content.size(), 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx),
                  0u);
        AllocFailure_arm(n);
        const ErrorNumber err = DocImport_load(ctx, nullptr, nullptr, handle, d, r);
        const bool injected = AllocFailure_disarm();
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        if (!injected) {
            EXPECT_EQ(err, 0u);
            break;
        }
        if (err != 0) {
            ++failed;
            EXPECT_EQ(err, Err_outOfMemory) << "allocation " << n;
        }
    }
    EXPECT_GT(failed, 100);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pictures, drawn objects and text boxes: drawings.doc (made by LibreOffice
// from drawings.fodt) holds an anchored PNG, an inline JPEG and an inline
// WMF picture, a text box of two paragraphs, a rectangle and an ellipse.

namespace {

// The byte offsets in a file of every picture header (PICF) of Word 97
// whose mapping mode is mm: its 68-byte size follows the 32-bit length.
std::vector<std::size_t> pictureHeaders(const std::string& file, std::uint16_t mm)
{
    std::vector<std::size_t> out;
    const char pattern[4] = {0x44, 0x00, char(mm & 0xFF), char(mm >> 8)};
    for (std::size_t at = file.find(pattern, 4, 4); at != std::string::npos; at = file.find(pattern, at + 1, 4))
        if (at >= 4)
            out.push_back(at - 4);
    return out;
}

}  // namespace

class WordDrawings : public WordConvert {
protected:
    ErrorNumber convertDrawings(std::string content)
    {
        bytes = std::move(content);
        ErrorNumber err = Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader,
                                         nullptr, nullptr);
        if (err == 0)
            err = DocReader_open(ctx, loader, &reader);
        if (err == 0)
            err = Doc_readConversionTables(reader);
        if (err == 0)
            err = DocConverter_create(doc, root, reader, &converter);
        if (err == 0) {
            reader->converter = converter;
            err = Doc_readDrawings(converter);
        }
        if (err == 0)
            err = Doc_convertSections(converter);
        return err;
    }
    std::string file(const char* name) { return readFile(std::string(OFFICE_TESTDATA) + "/word/" + name); }
    // Nodes under node that are neither groups nor text: paths, images, styles.
    int countLeaves(Umo_Node* node, bool (*is)(const Umo_Node*))
    {
        int n = 0;
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            if (is(child))
                ++n;
            if (Umo_Node_isGroup(child))
                n += countLeaves(child, is);
        }
        return n;
    }
    static bool isImage(const Umo_Node* n) { return Umo_Node_getType(n) == Umo_Node_image; }
    static bool isPath(const Umo_Node* n) { return Umo_Node_getType(n) == Umo_Node_path; }
};

TEST_F(WordDrawings, PicturesShapesAndTheTextBoxBecomeNodes)
{
    ASSERT_EQ(convertDrawings(file("drawings.doc")), 0u);
    const std::string text = textUnder(root);
    for (const char* words : {"anchored PNG", "between words.", "picture.", "Drawn shapes:"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
    // The PNG and the JPEG are images; the WMF, the rectangle, the ellipse
    // and the text box's frame are paths.
    EXPECT_EQ(countLeaves(root, isImage), 2);
    EXPECT_GE(countLeaves(root, isPath), 4);
    const std::vector<Umo_Node*> boxes = groups(DocTag_textBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(textUnder(boxes[0]).find("Text in a box."), std::string::npos);
    EXPECT_NE(textUnder(boxes[0]).find("Second line."), std::string::npos);
    // The box's text is not repeated in the body outside it.
    EXPECT_EQ(text.find("Text in a box."), text.rfind("Text in a box."));
    const std::vector<Umo_Node*> pictures = groups(DocTag_picture);
    EXPECT_GE(pictures.size(), 5u);
    // Every floating object has its box and its shape id.
    int floating = 0;
    for (Umo_Node* p : pictures) {
        if (property(p, UmoProp_engine141) == nullptr)
            continue;
        ++floating;
        ASSERT_NE(property(p, UmoProp_width), nullptr);
        EXPECT_GT(property(p, UmoProp_width)->data0, 0);
        EXPECT_NE(property(p, UmoProp_listStyleImageGroup), nullptr);
    }
    EXPECT_GE(floating, 3);
    // Each inline picture is one group in the line holding what it shows
    // (the line gives it its width): a drawn object framed to stand for one
    // leaves no empty group of the same size beside it.
    int inlinePictures = 0;
    for (Umo_Node* p : pictures) {
        const Umo_Property* placement = property(p, UmoProp_engine139);
        if (placement == nullptr || placement->type != UmoKw_inline)
            continue;
        ++inlinePictures;
        EXPECT_GT(countLeaves(p, isImage) + countLeaves(p, isPath), 0) << "the picture shows something";
    }
    EXPECT_EQ(inlinePictures, 2) << "the JPEG and the WMF";
}

// Without the "Data" stream the text is all there and the inline pictures
// are left out; the anchored ones, which live in the drawing group, stay.
TEST_F(WordDrawings, WithoutTheDataStreamInlinePicturesAreLeftOut)
{
    ASSERT_EQ(convertDrawings(file("drawings-nodata.doc")), 0u);
    const std::string text = textUnder(root);
    EXPECT_NE(text.find("An inline JPEG"), std::string::npos);
    EXPECT_NE(text.find("between words."), std::string::npos);
    EXPECT_EQ(groups(DocTag_textBox).size(), 1u);
    EXPECT_GE(countLeaves(root, isImage), 1);
}

// A picture header of another size than 68 bytes is refused and the rest of
// the paragraph is written; a picture whose length promises more than the
// data stream holds is refused without asking for that much memory.
TEST_F(WordDrawings, ABadPictureHeaderLeavesOnlyThatPictureOut)
{
    std::string content = file("drawings.doc");
    const std::vector<std::size_t> headers = pictureHeaders(content, 100);
    ASSERT_FALSE(headers.empty());
    for (std::size_t at : headers) {
        content[at + 4] = 66;
        content[at + 6] = 8;  // a metafile, were its header read
    }
    ASSERT_EQ(convertDrawings(content), 0u);
    const std::string text = textUnder(root);
    EXPECT_NE(text.find("between words."), std::string::npos);
    EXPECT_NE(text.find("picture."), std::string::npos);
}

TEST_F(WordDrawings, APictureLengthBeyondTheDataStreamIsRefused)
{
    std::string content = file("drawings.doc");
    const std::vector<std::size_t> headers = pictureHeaders(content, 100);
    ASSERT_FALSE(headers.empty());
    for (std::size_t at : headers) {
        content[at + 6] = 8;  // a metafile...
        for (int k = 0; k < 4; ++k)
            content[at + k] = char(0xF0 | (k == 3 ? 0x0F : 0));  // ...of about 4 GB
    }
    ASSERT_EQ(convertDrawings(content), 0u);
    EXPECT_NE(textUnder(root).find("between words."), std::string::npos);
}

// Allocation n of the load of drawings.doc fails, n = 1, 2, ...: a failed
// load returns 1 and leaves nothing behind.
TEST_F(WordDrawings, AllocationFailuresFailCleanly)
{
    const std::string content = file("drawings.doc");
    long failed = 0;
    for (long n = 1; n < 40000; ++n) {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &d, &r), 0u);
        void* copy = Heap_alloc(content.size());
        ASSERT_NE(copy, nullptr);
        std::memcpy(copy, content.data(), content.size());
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_openMemory(copy, content.size(), 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx),
                  0u);
        AllocFailure_arm(n);
        const ErrorNumber err = DocImport_load(ctx, nullptr, nullptr, handle, d, r);
        const bool injected = AllocFailure_disarm();
        Umo_Node_release(d, r);
        Umo_Document_close(d);
        if (!injected) {
            EXPECT_EQ(err, 0u);
            break;
        }
        if (err != 0) {
            ++failed;
            EXPECT_EQ(err, Err_outOfMemory) << "allocation " << n;
        }
    }
    EXPECT_GT(failed, 100);
}

// A one-bit picture: 20 × 20 bits of the data after its header (here the
// bytes of an inline drawing's record, whatever they show) become an image.
TEST_F(WordDrawings, AOneBitPictureBecomesAnImage)
{
    std::string content = file("drawings.doc");
    const std::vector<std::size_t> headers = pictureHeaders(content, 100);
    ASSERT_FALSE(headers.empty());
    const std::size_t at = headers[0];
    ASSERT_GE(std::uint8_t(content[at]), 68 + 50);  // 50 bytes of data at least
    content[at + 6] = 99;
    content[at + 7] = 0;
    content[at + 8] = 20;
    content[at + 9] = 0;
    content[at + 10] = 20;
    content[at + 11] = 0;
    ASSERT_EQ(convertDrawings(content), 0u);
    // The JPEG stays (its drawn object), the picture is one image more.
    EXPECT_EQ(countLeaves(root, isImage), 3);
    EXPECT_NE(textUnder(root).find("between words."), std::string::npos);
}

// Real Word files with drawings show their pictures and drawn shapes.
TEST_F(WordDrawings, SharedSamplesShowTheirPicturesAndShapes)
{
    const std::filesystem::path folder = std::filesystem::path(OFFICE_SHARED_TESTDATA) / "doc";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "no shared Word samples";
    struct Case {
        const char* name;
        int images;  // at least
        int paths;   // at least
        const char* text;  // in a picture's metafile, or null
    };
    for (const Case& c : {Case{"FloatingPictures.doc", 19, 0, nullptr}, Case{"pictures_escher.doc", 2, 2, nullptr},
                          Case{"vector_image.doc", 0, 0, "Behaviour and "}, Case{"WithArtShapes.doc", 0, 3, nullptr}}) {
        Umo_Document* d = nullptr;
        Umo_Node* r = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &d, &r), 0u);
        std::string content = readFile((folder / c.name).string());
        void* copy = Heap_alloc(content.size() + 1);
        std::memcpy(copy, content.data(), content.size());
        VfsHandle* handle = nullptr;
        ASSERT_EQ(Vfs_openMemory(copy, content.size(), 1, VfsOpen_read | VfsOpen_randomAccess, &handle, nullptr, ctx),
                  0u);
        EXPECT_EQ(DocImport_load(ctx, nullptr, nullptr, handle, d, r), 0u) << c.name;
        EXPECT_GE(countLeaves(r, isImage), c.images) << c.name;
        EXPECT_GE(countLeaves(r, isPath), c.paths) << c.name;
        if (c.text != nullptr) {
            std::vector<Umo_Node*> pictures;
            collect(r, DocTag_picture, &pictures);
            std::string inPictures;
            for (Umo_Node* p : pictures)
                inPictures += textUnder(p);
            EXPECT_NE(inPictures.find(c.text), std::string::npos) << c.name;
        }
        Umo_Node_release(d, r);
        Umo_Document_close(d);
    }
}
