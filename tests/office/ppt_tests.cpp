// The PowerPoint importer: the text records read alone (property records in
// their field orders, master styles and their completion, style runs, rulers,
// header/footer settings); presentations made by LibreOffice (testdata/office/
// ppt) loaded into documents: slides with their master's footer and numbers,
// titles, bullets, shapes and a picture; slides loaded on demand reading only
// their own records; hostile edits (edit chains that loop, a persist seed at
// its largest, records longer than their stream); the shared samples;
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/document/document_internal.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/importer.h"
#include "engine/document/load_job.h"
#include "engine/document/node.h"
#include "net/vfs.h"
#include "office/ppt/ppt_state.h"
#include "office/ppt/ppt_text.h"
#include "office/ppt_import.h"
#include "platform/heap.h"
#include "tests/office/office_layer.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

namespace {

using office_test::readFile;

void put16(std::vector<std::uint8_t>* b, std::uint16_t v)
{
    b->push_back(std::uint8_t(v));
    b->push_back(std::uint8_t(v >> 8));
}

void put32(std::vector<std::uint8_t>* b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b->push_back(std::uint8_t(v >> (8 * i)));
}

void header(std::vector<std::uint8_t>* b, std::uint16_t instance, std::uint16_t type, std::uint32_t length)
{
    put16(b, std::uint16_t(instance << 4));
    put16(b, type);
    put32(b, length);
}

// ---- Text records ----

TEST(PptText, CharacterPropertiesFollowTheirFieldOrder)
{
    // Mask: bold (bit 0), font (16), size (17), colour (18), position (19),
    // the second font (21) read but not kept.
    std::vector<std::uint8_t> b;
    put32(&b, 0x1 | 1u << 16 | 1u << 17 | 1u << 18 | 1u << 19 | 1u << 21);
    put16(&b, 0x0001);      // style word: bold
    put16(&b, 3);           // bit 16 font
    put16(&b, 9);           // bit 21 second font
    put16(&b, 24);          // bit 17 size
    put32(&b, 0xFE0000FF);  // bit 18 colour: red, an RGB index byte
    put16(&b, 0xFFE2);      // bit 19 position -30
    PptCharProps p{};
    ASSERT_EQ(PptImport_readCharProps(b.data(), std::uint32_t(b.size()), false, &p), b.size());
    EXPECT_EQ(p.mask, PptChar_style | PptChar_font | PptChar_size | PptChar_colour | PptChar_position);
    EXPECT_EQ(p.style, PptStyle_bold);
    EXPECT_EQ(p.font, 3);
    EXPECT_EQ(p.font2, 9);
    EXPECT_EQ(p.size, 24);
    EXPECT_EQ(p.colour, 0xFE0000FFu);
    EXPECT_EQ(p.position, -30);
    // One byte short: the record fails.
    EXPECT_EQ(PptImport_readCharProps(b.data(), std::uint32_t(b.size() - 1), false, &p), 0u);
}

TEST(PptText, StyleRunsEndWithTheText)
{
    // A text of 10 characters whose first paragraph run counts 11: one
    // paragraph run; then two character runs.
    std::vector<std::uint8_t> b;
    put32(&b, 11);
    put16(&b, 1);                // level
    put32(&b, 0x800 | 0x1 | 0x80);  // bullet flags, character, alignment
    put16(&b, PptBullet_has);
    put16(&b, u'-');
    put16(&b, 1);                // centred
    put32(&b, 10);
    put32(&b, 0);
    put32(&b, 1);
    put32(&b, 1u << 17);
    put16(&b, 32);
    PptRuns runs{};
    ASSERT_EQ(PptImport_readStyleRuns(&runs, 10, b.data(), std::uint32_t(b.size())), 0u);
    ASSERT_EQ(runs.paraCount, 1u);
    EXPECT_EQ(runs.paras[0].count, 11u);
    EXPECT_EQ(runs.paras[0].level, 1);
    EXPECT_EQ(runs.paras[0].props.align, 1);
    EXPECT_EQ(runs.paras[0].props.bulletChar, u'-');
    EXPECT_EQ(runs.paras[0].props.bulletFlags, PptBullet_has);
    ASSERT_EQ(runs.charCount, 2u);
    EXPECT_EQ(runs.chars[1].props.size, 32);
    // A ruler gives level 1 its margin and indent.
    std::vector<std::uint8_t> r;
    put32(&r, 0x8 << 1 | 0x100 << 1);
    put16(&r, 300);
    put16(&r, 100);
    PptImport_applyRuler(&runs, r.data(), std::uint32_t(r.size()));
    EXPECT_EQ(runs.paras[0].props.leftMargin, 300);
    EXPECT_EQ(runs.paras[0].props.indent, 100);
    EXPECT_NE(runs.paras[0].props.mask & PptPara_leftMargin, 0);
    PptRuns_free(&runs);
    // Data cut inside a run ends the lists without an error.
    ASSERT_EQ(PptImport_readStyleRuns(&runs, 10, b.data(), 9), 0u);
    EXPECT_EQ(runs.paraCount, 0u);
    PptRuns_free(&runs);
}

TEST(PptText, MasterStylesFillLevelsAndInherit)
{
    // The body type with 5 levels: level 0 sets alignment, size and a bullet;
    // the others set nothing and take level 0's fields.
    std::vector<std::uint8_t> b;
    put16(&b, 5);
    put32(&b, 0x1 | 0x100);  // has-bullet flag and alignment (first-level order: 0xF00)
    put16(&b, PptBullet_has);
    put16(&b, 2);
    put32(&b, 1u << 17);
    put16(&b, 28);
    for (int level = 1; level < 5; ++level) {
        put32(&b, 0);
        put32(&b, 0);
    }
    PptMasterStyles styles{};
    ASSERT_EQ(PptImport_readMasterStyle(&styles, 1, b.data(), std::uint32_t(b.size())), 0u);
    EXPECT_EQ(styles.styles[1][0].para.align, 2);
    EXPECT_EQ(styles.styles[1][0].chars.size, 28);
    EXPECT_EQ(styles.styles[1][1].para.mask, 0);
    PptImport_inheritMasterStyles(&styles, 0);
    for (int level = 1; level < 5; ++level) {
        EXPECT_EQ(styles.styles[1][level].para.align, 2) << level;
        EXPECT_EQ(styles.styles[1][level].chars.size, 28) << level;
        EXPECT_EQ(styles.styles[1][level].para.bulletFlags, PptBullet_has) << level;
    }
    // Centre body (5) takes the body's fields, half body (7) too.
    EXPECT_EQ(styles.styles[5][3].chars.size, 28);
    EXPECT_EQ(styles.styles[7][0].para.align, 2);
    // Other (4) level 0 got the document's text direction.
    EXPECT_NE(styles.styles[4][0].para.mask & PptPara_direction, 0);

    // Too long, and fewer levels than counted.
    std::vector<std::uint8_t> big(301, 0);
    EXPECT_EQ(PptImport_readMasterStyle(&styles, 1, big.data(), 301), Err_pptStructure);
    std::vector<std::uint8_t> shortLevels(b.begin(), b.begin() + 20);
    EXPECT_EQ(PptImport_readMasterStyle(&styles, 1, shortLevels.data(), std::uint32_t(shortLevels.size())),
              Err_pptStructure);
}

std::vector<std::uint8_t> cstring(std::uint16_t instance, const char16_t* text)
{
    std::vector<std::uint8_t> b;
    const std::size_t n = std::char_traits<char16_t>::length(text);
    header(&b, instance, 4026, std::uint32_t(2 * n));
    for (std::size_t i = 0; i < n; ++i)
        put16(&b, text[i]);
    return b;
}

TEST(PptText, HeadersFootersKeepTheLastTextOfEachKind)
{
    std::vector<std::uint8_t> b;
    header(&b, 0, 4058, 4);
    put16(&b, 4);
    put16(&b, 0x1 | 0x8 | 0x20);
    for (auto part : {cstring(2, u"first"), cstring(2, u"second"), cstring(0, u"1 May")})
        b.insert(b.end(), part.begin(), part.end());
    PptHeadersFooters hf{};
    hf.unread = 1;
    ASSERT_EQ(PptImport_readHeadersFooters(&hf, b.data(), std::uint32_t(b.size())), 0u);
    EXPECT_EQ(hf.unread, 0u);
    EXPECT_EQ(hf.formatId, 4);
    EXPECT_TRUE(hf.hasDate && hf.hasSlideNumber && hf.hasFooter);
    EXPECT_FALSE(hf.hasHeader || hf.hasUserDate);
    EXPECT_EQ(std::u16string(hf.footer), u"second");
    EXPECT_EQ(std::u16string(hf.userDate), u"1 May");
    PptHeadersFooters_clear(&hf);

    // A first child of another length, a later child of another type, and a
    // child longer than the container are refused.
    std::vector<std::uint8_t> bad;
    header(&bad, 0, 4058, 6);
    put32(&bad, 0);
    put16(&bad, 0);
    EXPECT_EQ(PptImport_readHeadersFooters(&hf, bad.data(), std::uint32_t(bad.size())), Err_pptStructure);
    std::vector<std::uint8_t> other(b.begin(), b.begin() + 12);
    header(&other, 0, 4000, 0);
    EXPECT_EQ(PptImport_readHeadersFooters(&hf, other.data(), std::uint32_t(other.size())), Err_pptStructure);
    std::vector<std::uint8_t> cut(b.begin(), b.begin() + 12 + 8 + 3);
    EXPECT_EQ(PptImport_readHeadersFooters(&hf, cut.data(), std::uint32_t(cut.size())), Err_pptStructure);
    PptHeadersFooters_clear(&hf);
}

// Date fields in the forms of the header/footer format ids, on midday of
// 5 March 2007 (the same date in every time zone within 11 hours).
TEST(PptText, DateFieldsTakeTheirFormat)
{
    PptState state{};
    state.clock = [] { return std::int64_t{1173096000}; };  // 2007-03-05 12:00 UTC
    struct Case {
        std::uint32_t format;
        const char* text;
    };
    const Case cases[] = {{4, " 5-Mar-07"}, {2, " 5 March, 2007"}, {3, "05 March 2007"}, {5, "March 07"},
                          {6, "Mar-07"},   {0, "05/03/2007"},     {12, "05/03/2007"}};
    for (const Case& c : cases) {
        char out[40] = {};
        const std::uint32_t n = PptImport_formatDate(&state, c.format, out, 29);
        EXPECT_EQ(std::string(out, n), c.text) << c.format;
    }
    // Format 1 names the weekday; the result is cut to the room given.
    char out[40] = {};
    EXPECT_EQ(std::string(out, PptImport_formatDate(&state, 1, out, 29)), "Monday, 05 March 2007");
    EXPECT_EQ(PptImport_formatDate(&state, 1, out, 8), 7u);
}

// ---- Presentations ----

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

class PptLoad : public OfficeFixture {
protected:
    void SetUp() override
    {
        OfficeFixture::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        dropState();
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        OfficeFixture::TearDown();
    }
    void dropState()
    {
        if (doc != nullptr && Umo_Document_getImporterState(doc) != nullptr)
            PptImport_dropState(doc);
    }

    ErrorNumber loadBytes(std::string content, bool onDemand = false)
    {
        bytes = std::move(content);
        if (onDemand) {
            doc->pageOnDemand = 1;
            doc->docFlags |= Umo_DocFlag_pagesOnDemand;
        }
        VfsHandle* loader = nullptr;
        ErrorNumber err = Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader,
                                         nullptr, nullptr);
        if (err != 0)
            return err;
        Importer importer{};
        EXPECT_EQ(PptImport_register(ctx, &importer, nullptr), 0u);
        return PptImport_load(ctx, &importer, nullptr, loader, doc, root);
    }
    ErrorNumber load(const char* name, bool onDemand = false)
    {
        return loadBytes(readFile(std::string(OFFICE_TESTDATA) + "/ppt/" + name), onDemand);
    }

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
    std::vector<Umo_Node*> slides()
    {
        std::vector<Umo_Node*> out;
        for (Umo_Node* child = Umo_Node_firstChildLink(root); child != nullptr; child = Umo_Node_nextLink(child))
            out.push_back(child);
        return out;
    }
    std::size_t countNodes(Umo_Node* node, bool (*what)(const Umo_Node*))
    {
        std::size_t n = 0;
        for (Umo_Node* child = Umo_Node_firstChildLink(node); child != nullptr; child = Umo_Node_nextLink(child)) {
            n += what(child) ? 1 : 0;
            if (Umo_Node_isGroup(child))
                n += countNodes(child, what);
        }
        return n;
    }

    std::string bytes;
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

TEST_F(PptLoad, SniffAndMimeTypes)
{
    bytes = readFile(std::string(OFFICE_TESTDATA) + "/ppt/deck.ppt");
    VfsHandle* loader = nullptr;
    ASSERT_EQ(Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr,
                             nullptr),
              0u);
    std::int32_t score = 0;
    std::uint32_t kind = 0;
    ASSERT_EQ(PptImport_sniff(ctx, nullptr, loader, &score, &kind), 0u);
    EXPECT_EQ(score, 100);
    EXPECT_EQ(kind, 20u);
    (void)Vfs_close(loader);
    // A Word document is a compound file without a current user.
    bytes = readFile(std::string(OFFICE_TESTDATA) + "/sample.doc");
    ASSERT_EQ(Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr,
                             nullptr),
              0u);
    ASSERT_EQ(PptImport_sniff(ctx, nullptr, loader, &score, &kind), 0u);
    EXPECT_EQ(score, 0);
    (void)Vfs_close(loader);
    for (auto [type, expected] : {std::pair{u"application/vnd.ms-powerpoint", 100}, {u"Application/PowerPoint", 100},
                                  {u"application/msword", 0}}) {
        ASSERT_EQ(PptImport_mimeScore(ctx, nullptr, type, &score), 0u);
        EXPECT_EQ(score, expected) << utf8(type);
    }
}

TEST_F(PptLoad, DeckSlidesHoldTheirTextAndTheMasterFooter)
{
    ASSERT_EQ(load("deck.ppt"), 0u);
    const auto flows = slides();
    ASSERT_EQ(flows.size(), 3u);
    const char* titles[] = {"Torvex Browser", "Bullets", "Shapes"};
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const std::string text = textUnder(flows[i]);
        EXPECT_NE(text.find(titles[i]), std::string::npos) << i << ": " << text;
        // The master's footer and the slide's number.
        EXPECT_NE(text.find("Torvex test deck"), std::string::npos) << i << ": " << text;
        EXPECT_NE(text.find(std::to_string(i + 1)), std::string::npos) << i << ": " << text;
    }
    const std::string bullets = textUnder(flows[1]);
    for (const char* item : {"First point", "A detail of the first point", "Second point", "Third point, underlined"})
        EXPECT_NE(bullets.find(item), std::string::npos) << item;
    // Bullets come as a character and a tab before each item.
    EXPECT_NE(bullets.find("\t"), std::string::npos);
    const std::string shapes = textUnder(flows[2]);
    EXPECT_NE(shapes.find("A rectangle"), std::string::npos);
    EXPECT_NE(shapes.find("An ellipse"), std::string::npos);
    EXPECT_NE(textUnder(flows[0]).find("bold red"), std::string::npos);
}

TEST_F(PptLoad, PictureSlideHoldsItsImage)
{
    ASSERT_EQ(load("picture.ppt"), 0u);
    const auto flows = slides();
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_NE(textUnder(flows[0]).find("A picture"), std::string::npos);
    EXPECT_EQ(countNodes(flows[0], [](const Umo_Node* n) { return Umo_Node_getType(n) == Umo_Node_image; }), 1u);
}

TEST_F(PptLoad, SlidesOnDemandReadOnlyWhatTheyNeed)
{
    std::uint64_t counted = 0;
    PptImport_recordCounter = &counted;
    ErrorNumber loaded = load("hundred.ppt", true);
    PptImport_recordCounter = nullptr;
    ASSERT_EQ(loaded, 0u);
    const auto flows = slides();
    ASSERT_EQ(flows.size(), 100u);
    EXPECT_NE(textUnder(flows[0]).find("Slide 1"), std::string::npos);
    EXPECT_TRUE(Umo_Group_isUnloaded(doc, flows[49]));
    EXPECT_EQ(textUnder(flows[49]), "");
    auto* state = static_cast<PptState*>(Umo_Document_getImporterState(doc));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->slideCount, 100u);
    EXPECT_EQ(state->table->capacity, 160u);  // 10 doubled four times

    // Slide 50 reads its own records: about as many as slide 2, far fewer
    // than the load read.
    auto recordsFor = [&](std::int32_t index) {
        std::uint64_t n = 0;
        PptImport_recordCounter = &n;
        EXPECT_EQ(Umo_Document_setFlowUnloaded(doc, std::uint32_t(index), 0), 0u);
        EXPECT_EQ(PptImport_loadPage(doc, index), 0u);
        PptImport_recordCounter = nullptr;
        return n;
    };
    const std::uint64_t second = recordsFor(1);
    const std::uint64_t fiftieth = recordsFor(49);
    const std::string text = textUnder(flows[49]);
    EXPECT_NE(text.find("Slide 50"), std::string::npos) << text;
    EXPECT_NE(text.find("Point two of slide 50"), std::string::npos) << text;
    EXPECT_NE(text.find("50"), std::string::npos);
    EXPECT_EQ(fiftieth, second);
    EXPECT_LT(fiftieth * 10, counted);
    EXPECT_EQ(PptImport_loadPage(doc, 100), Err_badArgument);
}

// The byte offset in the file of the first record with this header.
std::size_t findRecord(const std::string& file, std::uint16_t type, std::size_t from = 0)
{
    const char head[4] = {0, 0, char(type & 0xFF), char(type >> 8)};
    return file.find(std::string(head, 4), from);
}

TEST_F(PptLoad, HostileEditChainsAndLengthsAreRefused)
{
    const std::string deck = readFile(std::string(OFFICE_TESTDATA) + "/ppt/deck.ppt");
    ASSERT_FALSE(deck.empty());
    const std::size_t edit = findRecord(deck, 4085);
    ASSERT_NE(edit, std::string::npos);
    const std::size_t directory = findRecord(deck, 6002);
    ASSERT_NE(directory, std::string::npos);
    // The "Current User" stream names the edit's stream offset; the stream
    // lies in order in the file, so its start is the difference.
    const std::size_t current = findRecord(deck, 4086);
    ASSERT_NE(current, std::string::npos);
    const std::uint32_t editOffset = office_test::get32(deck, current + 8 + 8);

    // An edit whose previous edit is itself: the chain comes back.
    std::string looped = deck;
    office_test::put32(&looped, edit + 8 + 8, editOffset);
    EXPECT_EQ(loadBytes(looped), Err_pptStructure);

    // The largest persist seed: the table is bounded by the 20-bit ids and
    // the presentation still loads.
    std::string seed = deck;
    office_test::put32(&seed, edit + 8 + 20, 0xFFFFFFFF);
    EXPECT_EQ(loadBytes(seed), 0u);
    EXPECT_EQ(slides().size(), 3u);

    // A persist directory longer than its stream.
    std::string longer = deck;
    office_test::put32(&longer, directory + 4, 0x7FFFFFF0);
    EXPECT_EQ(loadBytes(longer), Err_pptStructure);

    // An encrypted presentation's token.
    std::string encrypted = deck;
    office_test::put32(&encrypted, current + 8 + 4, 0xF3D1C4DF);
    EXPECT_EQ(loadBytes(encrypted), Err_pptEncrypted);
    // A release version of 11.
    std::string release = deck;
    const std::uint16_t nameLength = std::uint16_t(office_test::get32(deck, current + 8 + 12));
    office_test::put32(&release, current + 8 + 20 + nameLength, 11);
    EXPECT_EQ(loadBytes(release), Err_pptStructure);
}

// Drawings the drawing reader refuses (each FDG record renamed, so that the
// shapes come before the drawing's record): every slide is still a page, at
// once or on demand, without the master's look; the slides skipped are
// counted with the first one's number and error, and the master's error kept.
TEST_F(PptLoad, SlidesWhoseDrawingIsRefusedAreStillPages)
{
    std::string broken = readFile(std::string(OFFICE_TESTDATA) + "/ppt/deck.ppt");
    ASSERT_FALSE(broken.empty());
    int renamed = 0;
    for (std::size_t at = broken.find(std::string("\x08\xF0\x08\0\0\0", 6)); at != std::string::npos;
         at = broken.find(std::string("\x08\xF0\x08\0\0\0", 6), at + 1)) {
        broken[at] = '\x7F';
        ++renamed;
    }
    ASSERT_GE(renamed, 3);
    for (bool onDemand : {false, true}) {
        dropState();
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        ASSERT_EQ(loadBytes(broken, onDemand), 0u) << onDemand;
        EXPECT_EQ(slides().size(), 3u) << onDemand;
        // The state stays with the document while slides load on demand.
        if (!onDemand)
            continue;
        auto* state = static_cast<PptState*>(Umo_Document_getImporterState(doc));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->skippedSlides, 1u);
        EXPECT_EQ(state->firstSkipped, 1u);
        EXPECT_EQ(state->skippedError, Err_artNoDrawingRecord);
        EXPECT_EQ(state->skippedMasterError, Err_artNoDrawingRecord);
    }
}

TEST_F(PptLoad, SharedSamplesLoadOrFailCleanly)
{
    const std::filesystem::path folder = std::filesystem::path(OFFICE_SHARED_TESTDATA) / "ppt";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "no shared samples at " << folder;
    // Encrypted, truncated and fuzzed files fail with an error of their own;
    // every other presentation loads with slides.
    const std::string refused[] = {"Password_Protected-hello.ppt", "ppt_with_png_encrypted.ppt",
                                   "57272_corrupted_usereditatom.ppt"};
    int loaded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        doc = nullptr;
        root = nullptr;
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
        const ErrorNumber err = loadBytes(readFile(entry.path()));
        const std::string name = entry.path().filename().string();
        const bool hostile = name.find("clusterfuzz") != std::string::npos || name == "badzip.ppt" ||
                             std::find(std::begin(refused), std::end(refused), name) != std::end(refused);
        if (err == 0 && !slides().empty()) {
            ++loaded;
        } else if (!hostile) {
            ADD_FAILURE() << name << " did not load: " << err;
        }
        if (name.find("encrypted") != std::string::npos || name.find("Password") != std::string::npos) {
            EXPECT_EQ(err, Err_pptEncrypted) << name;
        }
    }
    EXPECT_GT(loaded, 0);
}

TEST_F(PptLoad, AllocationFailuresLeaveNothingBehind)
{
    const std::string deck = readFile(std::string(OFFICE_TESTDATA) + "/ppt/deck.ppt");
    AllocFailure_loop(
        [&] {
            Umo_Node_release(doc, root);
            Umo_Document_close(doc);
            doc = nullptr;
            root = nullptr;
            if (Umo_Document_create(ctx, &doc, &root) != 0)
                return Err_outOfMemory;
            return loadBytes(deck);
        },
        [](const AllocFailureStep& step) {
            // A failure inside a slide's drawing drops that drawing; any
            // other ends the load with 1. Nothing leaks either way.
            if (step.injected && step.error != 0) {
                EXPECT_EQ(step.error, Err_outOfMemory) << step.n;
            }
            if (!step.injected) {
                EXPECT_EQ(step.error, 0u);
            }
        });
}

}  // namespace
