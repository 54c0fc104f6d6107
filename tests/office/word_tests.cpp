// The Word reader: documents made by LibreOffice from the HTML sources beside
// them in testdata/office/word (their text and the properties the sources
// set), the shared Word 6/95 and 97-2003 samples, files broken on purpose,
// and property-modifier lists and style sheets laid out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "office/word/doc_reader.h"
#include "platform/heap.h"
#include "tests/office/office_test_support.h"
#include "tests/support/alloc_failure.h"

namespace {

using office_test::put16;
using office_test::put32;
using office_test::readFile;

std::string wordFixture(const char* name)
{
    return readFile(std::string(OFFICE_TESTDATA) + "/word/" + name);
}

// A Word reader over bytes held by the test.
struct OpenDoc {
    std::string bytes;
    VfsHandle* loader = nullptr;
    DocReader* reader = nullptr;
    ErrorNumber error = 0;

    explicit OpenDoc(std::string content) : bytes(std::move(content))
    {
        error = Vfs_openMemory(bytes.data(), bytes.size(), 0, VfsOpen_read | VfsOpen_randomAccess, &loader, nullptr,
                               nullptr);
        if (error == 0)
            error = DocReader_open(nullptr, loader, &reader);
    }
    ~OpenDoc()
    {
        DocReader_close(&reader);
        (void)Vfs_close(loader);
    }
    OpenDoc(const OpenDoc&) = delete;
    OpenDoc& operator=(const OpenDoc&) = delete;
};

// The characters of [from, to) as the reader gives them (UTF-16; 8-bit text widened as Latin-1).
std::u16string textOf(DocReader* reader, std::uint32_t from, std::uint32_t to, ErrorNumber* error)
{
    std::u16string out;
    *error = 0;
    for (std::uint32_t cp = from; cp < to;) {
        std::uint32_t reached = 0;
        const std::uint8_t* chars = nullptr;
        bool wide = false;
        *error = Doc_fetchText(reader, cp, to, &reached, &chars, &wide);
        if (*error != 0 || reached <= cp)
            break;
        for (std::uint32_t i = 0; i < reached - cp; ++i)
            out += wide ? char16_t(chars[2 * i] | chars[2 * i + 1] << 8) : char16_t(chars[i]);
        cp = reached;
    }
    return out;
}

std::u16string mainText(DocReader* reader, ErrorNumber* error)
{
    return textOf(reader, 0, reader->storyCp[1], error);
}

// Where the FIB of the fixture lies in the file: the sector that starts with
// the Word 97 magic.
std::size_t fibOffset(const std::string& bytes)
{
    for (std::size_t at = 512; at + 1024 <= bytes.size(); at += 512)
        if (std::memcmp(bytes.data() + at, "\xEC\xA5", 2) == 0)
            return at;
    ADD_FAILURE() << "no FIB";
    return 0;
}

std::size_t pairOffset(int pair)
{
    return 0x9A + 8 * std::size_t(pair);
}

// The paragraph whose text starts with start, and its properties.
struct Paragraph {
    std::uint32_t cp = 0;
    std::uint32_t end = 0;
    DocPap pap{};
    DocTap tap{};
};

bool findParagraph(DocReader* reader, const std::u16string& start, Paragraph* found)
{
    for (std::uint32_t cp = 0; cp < reader->storyCp[1];) {
        std::uint32_t end = 0;
        if (Doc_paragraphEnd(reader, cp, &end) != 0 || end <= cp)
            return false;
        ErrorNumber err = 0;
        if (textOf(reader, cp, end, &err).rfind(start, 0) == 0) {
            found->cp = cp;
            found->end = end;
            DocPap_setDefaults(&found->pap);
            EXPECT_EQ(Doc_paragraphProperties(reader, cp, &found->pap, &found->tap), 0u);
            return true;
        }
        cp = end;
    }
    return false;
}

// The run properties at the first character of text within the main story.
bool runAt(DocReader* reader, const std::u16string& text, DocChp* chp)
{
    ErrorNumber err = 0;
    const std::u16string all = mainText(reader, &err);
    const std::size_t at = all.find(text);
    if (at == std::u16string::npos)
        return false;
    DocPap pap;
    DocPap_setDefaults(&pap);
    DocTap tap{};
    EXPECT_EQ(Doc_paragraphProperties(reader, std::uint32_t(at), &pap, &tap), 0u);
    return Doc_runProperties(reader, std::uint32_t(at), pap, chp) == 0;
}

TEST(WordReader, LibreOfficeDocumentsGiveTheTextTheirSourcesHold)
{
    struct Case {
        const char* file;
        std::u16string text;
    } cases[] = {
        {"ascii.doc", u"The quick brown fox.\rJumps over the lazy dog.\r"},
        {"props.doc", u"Plain first paragraph.\rBold paragraph text.\rFourteen point text.\rIndented by one inch.\r"
                      u"Mixed italic and bold runs.\rCell one\x07" u"Cell two\x07\x07"
                      u"Grüße, ไทย and 日本語.\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OpenDoc doc(wordFixture(c.file));
        ASSERT_EQ(doc.error, 0u);
        EXPECT_EQ(doc.reader->version, DocVersion_word97);
        EXPECT_EQ(doc.reader->fib.wIdent, DocFib_magic97);
        EXPECT_NE(doc.reader->tableStream, doc.reader->mainStream);
        ErrorNumber err = 0;
        EXPECT_EQ(mainText(doc.reader, &err), c.text);
        EXPECT_EQ(err, 0u);
        // Every paragraph ends at a paragraph or cell mark, and the last at the story's end.
        std::uint32_t paragraphs = 0;
        for (std::uint32_t cp = 0; cp < doc.reader->storyCp[1]; ++paragraphs) {
            std::uint32_t end = 0;
            ASSERT_EQ(Doc_paragraphEnd(doc.reader, cp, &end), 0u);
            ASSERT_GT(end, cp);
            const char16_t mark = c.text[end - 1];
            EXPECT_TRUE(mark == u'\r' || mark == 0x07) << "paragraph " << cp << "-" << end;
            cp = end;
        }
        EXPECT_EQ(paragraphs, std::uint32_t(std::count_if(c.text.begin(), c.text.end(),
                                                          [](char16_t ch) { return ch == u'\r' || ch == 0x07; })));
    }
}

TEST(WordReader, PropertiesOfChosenParagraphsAreWhatTheSourceSet)
{
    OpenDoc doc(wordFixture("props.doc"));
    ASSERT_EQ(doc.error, 0u);
    DocReader* reader = doc.reader;

    Paragraph plain, indented, cell, rowEnd;
    ASSERT_TRUE(findParagraph(reader, u"Plain first", &plain));
    ASSERT_TRUE(findParagraph(reader, u"Indented by one inch", &indented));
    ASSERT_TRUE(findParagraph(reader, u"Cell one", &cell));
    ASSERT_TRUE(findParagraph(reader, u"\x07", &rowEnd));
    EXPECT_EQ(plain.pap.dxaLeft, 0);
    EXPECT_EQ(indented.pap.dxaLeft, 1440);  // margin-left: 1in
    EXPECT_EQ(indented.pap.istd, plain.pap.istd);
    EXPECT_FALSE(plain.pap.fInTable);
    EXPECT_TRUE(cell.pap.fInTable);
    EXPECT_FALSE(cell.pap.fTtp);
    EXPECT_TRUE(rowEnd.pap.fInTable);
    EXPECT_TRUE(rowEnd.pap.fTtp);
    EXPECT_EQ(rowEnd.tap.itcMac, 2);
    EXPECT_LT(rowEnd.tap.rgdxaCenter[0], rowEnd.tap.rgdxaCenter[1]);
    EXPECT_LT(rowEnd.tap.rgdxaCenter[1], rowEnd.tap.rgdxaCenter[2]);

    DocChp chp;
    ASSERT_TRUE(runAt(reader, u"Plain", &chp));
    const std::uint16_t bodySize = chp.hps;
    EXPECT_FALSE(chp.fBold);
    EXPECT_FALSE(chp.fItalic);
    ASSERT_TRUE(runAt(reader, u"Bold paragraph", &chp));
    EXPECT_TRUE(chp.fBold);
    EXPECT_FALSE(chp.fItalic);
    ASSERT_TRUE(runAt(reader, u"Fourteen", &chp));
    EXPECT_EQ(chp.hps, 28);  // 14 points in half-points
    EXPECT_FALSE(chp.fBold);
    ASSERT_TRUE(runAt(reader, u"italic and", &chp));
    EXPECT_TRUE(chp.fItalic);
    EXPECT_FALSE(chp.fBold);
    ASSERT_TRUE(runAt(reader, u" and bold", &chp));
    EXPECT_FALSE(chp.fItalic);
    ASSERT_TRUE(runAt(reader, u"bold runs", &chp));
    EXPECT_TRUE(chp.fBold);
    EXPECT_EQ(chp.hps, bodySize);

    // Runs: "Mixed " ends where "italic" starts.
    ErrorNumber err = 0;
    const std::u16string all = mainText(reader, &err);
    const std::uint32_t mixed = std::uint32_t(all.find(u"Mixed"));
    std::uint32_t runEnd = 0;
    ASSERT_EQ(Doc_runEnd(reader, mixed, &runEnd), 0u);
    EXPECT_EQ(runEnd, std::uint32_t(all.find(u"italic")));

    // The one section covers the main text; a CP past it is in none.
    DocSep sep;
    DocSep_setDefaults(&sep);
    EXPECT_EQ(Doc_sectionProperties(reader, 0, &sep), 0u);
    EXPECT_GT(sep.xaPage, 0);
    EXPECT_EQ(Doc_sectionProperties(reader, 0xFFFFFF, &sep), Err_docBadTables);
}

TEST(WordReader, SharedSamplesOpenAndGiveText)
{
    const std::filesystem::path folder = std::filesystem::path(OFFICE_SHARED_TESTDATA) / "doc";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no shared Word samples at " << folder;
    int word6 = 0, withText = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        OpenDoc doc(readFile(entry.path().string()));
        // Encrypted, or not a compound file: a clear error.
        if (name.find("password") != std::string::npos || name == "word2.doc") {
            EXPECT_EQ(doc.error, name == "word2.doc" ? Err_cfbSignature : Err_docEncrypted);
            continue;
        }
        // Broken on purpose (for other readers): an error, or text and properties read without a fault.
        const bool broken = name.rfind("clusterfuzz-", 0) == 0;
        if (broken && doc.error != 0)
            continue;
        ASSERT_EQ(doc.error, 0u);
        ErrorNumber err = 0;
        const std::u16string text = mainText(doc.reader, &err);
        EXPECT_TRUE(broken || err == 0) << err;
        EXPECT_FALSE(text.empty());
        if (!broken && text.find_first_not_of(u"\r\x07\x01\x08 ") != std::u16string::npos)
            ++withText;
        word6 += doc.reader->version == DocVersion_word6;
        // Every paragraph and run of the main text has its properties.
        const auto check = [&](ErrorNumber e) { return broken || e == 0; };
        for (std::uint32_t cp = 0; cp < doc.reader->storyCp[1];) {
            std::uint32_t end = 0;
            err = Doc_paragraphEnd(doc.reader, cp, &end);
            ASSERT_TRUE(check(err)) << cp << ": " << err;
            if (err != 0)
                break;
            ASSERT_GT(end, cp);
            DocPap pap;
            DocTap tap{};
            ASSERT_TRUE(check(Doc_paragraphProperties(doc.reader, cp, &pap, &tap))) << cp;
            for (std::uint32_t run = cp; run < end;) {
                std::uint32_t runEnd = 0;
                err = Doc_runEnd(doc.reader, run, &runEnd);
                ASSERT_TRUE(check(err)) << run;
                if (err != 0)
                    break;
                ASSERT_GT(runEnd, run);
                DocChp chp;
                ASSERT_TRUE(check(Doc_runProperties(doc.reader, run, pap, &chp))) << run;
                run = runEnd < end ? runEnd : end;
            }
            cp = end;
        }
    }
    EXPECT_GE(word6, 4);
    EXPECT_GE(withText, 50);
}

TEST(WordReader, Word6TextAndRuns)
{
    const std::string path = std::string(OFFICE_SHARED_TESTDATA) + "/doc/Word95.doc";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no " << path;
    OpenDoc doc(readFile(path));
    ASSERT_EQ(doc.error, 0u);
    EXPECT_EQ(doc.reader->version, DocVersion_word6);
    EXPECT_EQ(doc.reader->tableStream, doc.reader->mainStream);
    ErrorNumber err = 0;
    const std::u16string text = mainText(doc.reader, &err);
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(text.rfind(u"The quick brown fox jumps over the lazy dog\r", 0), 0u);
    DocChp chp;
    ASSERT_TRUE(runAt(doc.reader, u"BLUE BOLD", &chp));
    EXPECT_TRUE(chp.fBold);
    ASSERT_TRUE(runAt(doc.reader, u"RED", &chp));
    EXPECT_FALSE(chp.fBold);
}

// Changes bytes of a stream in the compound file that holds it: each changed
// byte's 64-byte block (a mini sector, or part of a sector) is found in the
// file by its content, which the test checks is unique.
void patchStream(std::string* file, std::string* stream, std::size_t offset, const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t block = (offset + i) / 64 * 64;
        const std::string content = stream->substr(block, 64);
        const std::size_t at = file->find(content);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(file->find(content, at + 1), std::string::npos) << "block " << block << " is not unique";
        (*file)[at + (offset + i - block)] = bytes[i];
        (*stream)[offset + i] = bytes[i];
    }
}

std::string le16(std::uint16_t v)
{
    return std::string{char(v), char(v >> 8)};
}

TEST(WordReader, Word6BinTableListingFewerPagesThanTheFibCounts)
{
    const std::string path = std::string(OFFICE_SHARED_TESTDATA) + "/doc/Word95.doc";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no " << path;
    std::string bytes = readFile(path);
    std::string stream;
    {
        office_test::OpenFile file(bytes, true);
        ASSERT_EQ(file.error, 0u);
        const CompoundFileEntry* entry = CompoundFile_findChild(file.file, 0, u"WordDocument");
        ASSERT_NE(entry, nullptr);
        ErrorNumber err = 0;
        stream = office_test::readWhole(file.file, entry->index, &err);
        ASSERT_EQ(err, 0u);
    }
    // The character bin table lists its one page; the FIB counts one. Listing
    // none makes the reader take the page from the FIB's first page number.
    const std::uint32_t fc = office_test::get32(stream, 0x58 + 8 * DocPair_plcfBteChpx);
    const std::uint16_t page = std::uint16_t(std::uint8_t(stream[fc + 8]) | std::uint8_t(stream[fc + 9]) << 8);
    patchStream(&bytes, &stream, 0x58 + 8 * DocPair_plcfBteChpx + 4, le16(4));
    patchStream(&bytes, &stream, 0x18A, le16(page));
    OpenDoc doc(bytes);
    ASSERT_EQ(doc.error, 0u);
    EXPECT_EQ(doc.reader->chpBins.count, 1u);
    DocChp chp;
    ASSERT_TRUE(runAt(doc.reader, u"BLUE BOLD", &chp));
    EXPECT_TRUE(chp.fBold);
    ASSERT_TRUE(runAt(doc.reader, u"RED", &chp));
    EXPECT_FALSE(chp.fBold);
    // A count the main stream cannot hold is refused before anything is sized from it.
    patchStream(&bytes, &stream, 0x18E, le16(0xFFFF));
    OpenDoc counted(bytes);
    EXPECT_EQ(counted.error, Err_docShortTable);
}

TEST(WordReader, AHugeParagraphListNamingAnotherIsFollowedOnce)
{
    // The list in the Data stream sets centred justification and names
    // itself as a huge list again: it applies once, and the walk ends.
    OpenDoc doc(office_test::fixture("word-huge-papx.doc"));
    ASSERT_EQ(doc.error, 0u);
    ErrorNumber err = 0;
    EXPECT_EQ(mainText(doc.reader, &err), u"Hello\r");
    DocPap pap;
    DocTap tap{};
    ASSERT_EQ(Doc_paragraphProperties(doc.reader, 0, &pap, &tap), 0u);
    EXPECT_EQ(pap.jc, 1);
    EXPECT_EQ(doc.reader->hugePapxDepth, 0u);
}

TEST(WordReader, ParagraphsEndAtTheirMarksWhereNoPageRunCoversTheText)
{
    // The paragraph page's runs lie at twice the text's positions: the
    // paragraphs still end after their marks, with the default properties.
    OpenDoc doc(office_test::fixture("word-pages-past-text.doc"));
    ASSERT_EQ(doc.error, 0u);
    std::vector<std::uint32_t> ends;
    for (std::uint32_t cp = 0, end = 0; cp < 14 && ends.size() < 4; cp = end) {
        ASSERT_EQ(Doc_paragraphEnd(doc.reader, cp, &end), 0u);
        ends.push_back(end);
    }
    EXPECT_EQ(ends, (std::vector<std::uint32_t>{4, 8, 14}));
    DocPap pap;
    DocTap tap{};
    ASSERT_EQ(Doc_paragraphProperties(doc.reader, 4, &pap, &tap), 0u);
    EXPECT_EQ(pap.jc, 0);
}

TEST(WordReader, BrokenFilesFailWithAClearError)
{
    const std::string good = wordFixture("props.doc");
    const std::size_t fib = fibOffset(good);
    struct Case {
        const char* what;
        std::size_t offset;  // within the FIB
        std::uint32_t value;
        int width;
        ErrorNumber expected;
    } cases[] = {
        {"another magic", 0, 0xA5DB, 2, Err_docNotWord},
        {"encrypted", 0x0A, 0x0300, 2, Err_docEncrypted},
        // Counts of property pages far beyond what the main stream holds: nothing is sized from them.
        {"character page count", 0x74, 0x7FFFFFFF, 4, Err_docShortTable},
        {"paragraph page count", 0x80, 0xFFFFFFFF, 4, Err_docShortTable},
        {"piece table past its stream", pairOffset(DocPair_clx) + 4, 0x40000000, 4, Err_docShortTable},
        {"piece table before its stream", pairOffset(DocPair_clx), 0x80000000, 4, Err_docShortTable},
        {"section table of 24 bytes", pairOffset(DocPair_plcfSed) + 4, 24, 4, Err_docSectionTableSize},
        {"section table of 4 bytes", pairOffset(DocPair_plcfSed) + 4, 4, 4, Err_docNoSection},
        {"style sheet past its stream", pairOffset(DocPair_stshf) + 4, 0x10000, 4, Err_docShortTable},
        {"paragraph bin table past its stream", pairOffset(DocPair_plcfBtePapx) + 4, 0x7FFFFFF0, 4,
         Err_docShortTable},
        // A table listing more pages than the main stream holds (its bytes are there: the style sheet's).
        {"paragraph bin table of many pages", pairOffset(DocPair_plcfBtePapx) + 4, 1300, 4, Err_docShortTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        if (c.width == 2)
            put16(&bytes, fib + c.offset, std::uint16_t(c.value));
        else
            put32(&bytes, fib + c.offset, c.value);
        OpenDoc doc(bytes);
        EXPECT_EQ(doc.error, c.expected);
        EXPECT_EQ(doc.reader, nullptr);
    }
    // Cut short anywhere: an error or, past the last byte read, the text.
    for (std::size_t size = 0; size < good.size(); size += 97) {
        OpenDoc doc(good.substr(0, size));
        if (doc.error == 0) {
            ErrorNumber err = 0;
            (void)mainText(doc.reader, &err);
        }
    }
}

TEST(WordReader, OpenSurvivesEveryAllocationFailure)
{
    const std::string bytes = wordFixture("props.doc");
    const long runs = AllocFailure_loop([&]() -> ErrorNumber {
        OpenDoc doc(bytes);
        if (doc.error != 0)
            return doc.error;
        ErrorNumber err = 0;
        (void)mainText(doc.reader, &err);
        if (err != 0)
            return err;
        Paragraph paragraph;
        return findParagraph(doc.reader, u"Indented", &paragraph) ? 0 : Err_outOfMemory;
    });
    EXPECT_GT(runs, 5);
}

// A reader with no file, for modifier lists and style sheets laid out by hand.
struct HandReader {
    DocReader* reader = nullptr;
    explicit HandReader(DocVersion version)
    {
        EXPECT_EQ(DocReader_create(nullptr, nullptr, &reader), 0u);
        reader->version = version;
    }
    ~HandReader() { DocReader_free(&reader); }
    HandReader(const HandReader&) = delete;
    HandReader& operator=(const HandReader&) = delete;
};

ErrorNumber applyBytes(DocReader* reader, DocPap* pap, DocChp* chp, int kind, const std::vector<std::uint8_t>& list)
{
    return Doc_applyGrpprl(nullptr, pap, chp, nullptr, kind, std::uint32_t(list.size()), list.data(), reader);
}

TEST(WordModifiers, ListsAreWalkedAsTheirCodesSay)
{
    HandReader hand(DocVersion_word97);
    DocReader* reader = hand.reader;
    DocChp chp;
    // 0x2A33 (plain) takes no operand: bold follows at once.
    DocChp_setDefaults(&chp);
    EXPECT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x33, 0x2A, 0x35, 0x08, 0x01}), 0u);
    EXPECT_EQ(chp.fBold, 1);
    // Two bytes left end the walk: no code fits with its operand.
    DocChp_setDefaults(&chp);
    EXPECT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x35, 0x08, 0x01, 0x36, 0x08}), 0u);
    EXPECT_EQ(chp.fBold, 1);
    EXPECT_EQ(chp.fItalic, 0);
    // A modifier of group 6 ends the list; italic after it is not applied.
    DocChp_setDefaults(&chp);
    EXPECT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x00, 0x18, 0x01, 0x36, 0x08, 0x01}), 0u);
    EXPECT_EQ(chp.fItalic, 0);
    // An operand that runs past the list stops the walk quietly; a short
    // operand of a handled modifier is an error.
    DocChp_setDefaults(&chp);
    EXPECT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x43, 0x4A, 0x18}), 0u);
    EXPECT_EQ(chp.hps, 20);
    EXPECT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x57, 0xCA, 0x03, 1, 2, 3}), Err_docModifierShort);
    // Character modifiers do not touch a paragraph, and the other way round.
    DocPap pap;
    DocPap_setDefaults(&pap);
    EXPECT_EQ(applyBytes(reader, &pap, nullptr, DocBlock_paragraphList, {0x35, 0x08, 0x01, 0x03, 0x24, 0x02}), 0u);
    EXPECT_EQ(pap.jc, 2);
    // Size 28 half-points, then scaled by 150 %.
    DocChp_setDefaults(&chp);
    EXPECT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x43, 0x4A, 28, 0, 0x4D, 0x4A, 150, 0}), 0u);
    EXPECT_EQ(chp.hps, 42);

    // Word 6: one-byte codes through the code table; code 1 has no mapping and ends the list.
    HandReader six(DocVersion_word6);
    DocChp_setDefaults(&chp);
    EXPECT_EQ(applyBytes(six.reader, nullptr, &chp, DocBlock_chpx, {85, 1, 99, 28, 0}), 0u);
    EXPECT_EQ(chp.fBold, 1);
    EXPECT_EQ(chp.hps, 28);
    DocChp_setDefaults(&chp);
    EXPECT_EQ(applyBytes(six.reader, nullptr, &chp, DocBlock_chpx, {1, 0, 85, 1}), 0u);
    EXPECT_EQ(chp.fBold, 0);
    EXPECT_EQ(Doc_word6Code(93), 0x4A3D);
    EXPECT_EQ(Doc_word6Code(200), 0x7627);
    EXPECT_EQ(Doc_word6Code(1), 0xFFFF);
}

TEST(WordModifiers, TabStopsAreDeletedWithinTheirToleranceAndAddedInOrder)
{
    HandReader hand(DocVersion_word97);
    DocPap pap;
    DocPap_setDefaults(&pap);
    // Add 1440, 720, 1430 (0xC60D: no tolerances).
    std::vector<std::uint8_t> add = {0x0D, 0xC6, 11, 0, 3, 0xA0, 0x05, 0xD0, 0x02, 0x96, 0x05, 0x01, 0x00, 0x09};
    ASSERT_EQ(applyBytes(hand.reader, &pap, nullptr, DocBlock_paragraphList, add), 0u);
    ASSERT_EQ(pap.itbdMac, 3);
    EXPECT_EQ(pap.rgdxaTab[0], 720);
    EXPECT_EQ(pap.rgdxaTab[1], 1430);
    EXPECT_EQ(pap.rgdxaTab[2], 1440);
    EXPECT_EQ(pap.rgtbd[0].jc, 0);
    EXPECT_EQ(pap.rgtbd[2].jc, 1);
    EXPECT_EQ(pap.rgtbd[1].jc, 1);
    EXPECT_EQ(pap.rgtbd[1].tlc, 1);
    // 0xC615: delete 1440 with tolerance 10 (1430 to 1450 go), add nothing.
    std::vector<std::uint8_t> del = {0x15, 0xC6, 6, 1, 0xA0, 0x05, 10, 0, 0};
    ASSERT_EQ(applyBytes(hand.reader, &pap, nullptr, DocBlock_paragraphList, del), 0u);
    ASSERT_EQ(pap.itbdMac, 1);
    EXPECT_EQ(pap.rgdxaTab[0], 720);
}

// One Word 97 font entry: flags, weight, chs, the alternative's index, the
// PANOSE and signature bytes, the UTF-16 name (NUL-terminated; alt after it).
std::vector<std::uint8_t> font97(const std::u16string& name, std::uint8_t chs, std::uint8_t alt)
{
    std::vector<std::uint8_t> out = {0, 0x04, 0x90, 0x01, chs, alt};
    out.resize(40, 0);
    for (char16_t c : name) {
        out.push_back(std::uint8_t(c));
        out.push_back(std::uint8_t(c >> 8));
    }
    out[0] = std::uint8_t(out.size() - 1);
    return out;
}

TEST(WordFonts, NamesAlternativesAndBadEntries)
{
    HandReader hand(DocVersion_word97);
    std::vector<std::uint8_t> table = {3, 0, 0, 0};
    for (const auto& entry : {font97(std::u16string(u"Arial\0Helvetica\0", 16), 0, 6),
                              font97(std::u16string(u"Symbol\0Sym\0", 11), 2, 7),
                              font97(std::u16string(u"\0\0Symbol\0", 9), 2, 0)})
        table.insert(table.end(), entry.begin(), entry.end());
    ASSERT_EQ(Doc_parseFonts(hand.reader, table.data(), std::uint32_t(table.size())), 0u);
    ASSERT_EQ(hand.reader->fontCount, 3u);
    EXPECT_EQ(std::u16string(hand.reader->fonts[0].name), u"Arial,Helvetica");
    EXPECT_EQ(std::u16string(hand.reader->fonts[1].name), u"Symbol,Sym");
    EXPECT_EQ(std::u16string(hand.reader->fonts[2].name), u"Symbol");  // leading NULs skipped
    EXPECT_EQ(hand.reader->fonts[1].chs, 2);
    EXPECT_EQ(hand.reader->symbolFont, 2);  // the one with an alternative is not the Symbol font
    EXPECT_EQ(hand.reader->wingdingsFont, 0xFFFF);

    std::vector<std::uint8_t> noName = {1, 0, 0, 0};
    const auto empty = font97(std::u16string(u"\0\0", 2), 0, 0);
    noName.insert(noName.end(), empty.begin(), empty.end());
    EXPECT_EQ(Doc_parseFonts(hand.reader, noName.data(), std::uint32_t(noName.size())), Err_docFontNoName);
    EXPECT_EQ(hand.reader->fontCount, 0u);
    // A count the bytes cannot hold, and an alternative beyond the name.
    std::vector<std::uint8_t> tooMany = {200, 0, 0, 0, 0, 0};
    EXPECT_EQ(Doc_parseFonts(hand.reader, tooMany.data(), std::uint32_t(tooMany.size())), Err_docBadFontTable);
    std::vector<std::uint8_t> badAlt = {1, 0, 0, 0};
    const auto arial = font97(std::u16string(u"Arial\0", 6), 0, 30);
    badAlt.insert(badAlt.end(), arial.begin(), arial.end());
    EXPECT_EQ(Doc_parseFonts(hand.reader, badAlt.data(), std::uint32_t(badAlt.size())), Err_docBadFontTable);

    // Word 6: the table size, then entries counted by their size bytes (at least 5).
    HandReader six(DocVersion_word6);
    std::vector<std::uint8_t> word6 = {14, 0, 11, 0x04, 0x90, 0x01, 204, 0, 'C', 'o', 'u', 'r', 'i', 0};
    ASSERT_EQ(Doc_parseFonts(six.reader, word6.data(), std::uint32_t(word6.size())), 0u);
    ASSERT_EQ(six.reader->fontCount, 1u);
    EXPECT_EQ(std::u16string(six.reader->fonts[0].name), u"Couri");
    EXPECT_EQ(six.reader->fonts[0].chs, 204);
    word6[2] = 4;
    EXPECT_EQ(Doc_parseFonts(six.reader, word6.data(), std::uint32_t(word6.size())), Err_docBadFontTable);
}

TEST(WordFonts, RunsNameTheirFontsCharacterSet)
{
    const std::string path = std::string(OFFICE_SHARED_TESTDATA) + "/doc/Bug49933.doc";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no " << path;
    OpenDoc doc(readFile(path));
    ASSERT_EQ(doc.error, 0u);
    DocPap pap;
    DocTap tap{};
    ASSERT_EQ(Doc_paragraphProperties(doc.reader, 0, &pap, &tap), 0u);
    DocChp chp;
    ASSERT_EQ(Doc_runProperties(doc.reader, 0, pap, &chp), 0u);
    ASSERT_LT(chp.ftc, doc.reader->fontCount);
    EXPECT_EQ(doc.reader->fonts[chp.ftc].chs, 204);  // Cyrillic: the 8-bit text is windows-1251
}

// A Word 97 style sheet laid out by hand: a header of headerSize bytes and
// the STDs given as {sti, sgc, istdBase, name, upx...}.
struct HandStyle {
    std::uint16_t sti;
    std::uint8_t sgc;
    std::uint16_t base;
    std::u16string name;
    std::vector<std::vector<std::uint8_t>> upxs;
    bool empty = false;
};

std::vector<std::uint8_t> styleSheet(const std::vector<HandStyle>& styles, std::uint16_t headerSize = 18,
                                     std::uint16_t cstd = 0)
{
    std::vector<std::uint8_t> out;
    const auto w16 = [&](std::vector<std::uint8_t>* v, std::uint32_t x) {
        v->push_back(std::uint8_t(x));
        v->push_back(std::uint8_t(x >> 8));
    };
    w16(&out, headerSize);
    std::vector<std::uint8_t> header = {0, 0, 10, 0, 1, 0, 0x5B, 0, 0x0F, 0, 0, 0, 7, 0, 8, 0, 9, 0};
    header[0] = std::uint8_t(cstd != 0 ? cstd : styles.size());
    header.resize(headerSize, 0);
    out.insert(out.end(), header.begin(), header.end());
    for (const HandStyle& s : styles) {
        std::vector<std::uint8_t> std;
        if (!s.empty) {
            w16(&std, s.sti);
            w16(&std, s.sgc | s.base << 4);
            w16(&std, std::uint32_t(s.upxs.size()) | 0 << 4);
            w16(&std, 0);
            w16(&std, 0);
            w16(&std, std::uint32_t(s.name.size()));
            for (char16_t c : s.name)
                w16(&std, c);
            w16(&std, 0);
            for (const auto& upx : s.upxs) {
                if (std.size() % 2 != 0)
                    std.push_back(0);
                w16(&std, std::uint32_t(upx.size()));
                std.insert(std.end(), upx.begin(), upx.end());
            }
        }
        w16(&out, std::uint32_t(std.size()));
        out.insert(out.end(), std.begin(), std.end());
    }
    return out;
}

ErrorNumber loadStyles(DocReader* reader, const std::vector<std::uint8_t>& sheet)
{
    reader->styleBytes = static_cast<std::uint8_t*>(Heap_alloc(sheet.size()));
    std::memcpy(reader->styleBytes, sheet.data(), sheet.size());
    reader->styleLength = std::uint32_t(sheet.size());
    reader->cbSTDBaseInFile = 10;
    return Doc_loadStyleSheet(reader);
}

// Paragraph UPX: istd then the modifiers; character UPX: the modifiers.
const std::vector<std::uint8_t> k_papIndent = {0, 0, 0x0F, 0x84, 0xA0, 0x05};  // left 1440
const std::vector<std::uint8_t> k_chpBold = {0x35, 0x08, 0x01};
const std::vector<std::uint8_t> k_chpItalic = {0x36, 0x08, 0x01};
const std::vector<std::uint8_t> k_chpSize = {0x43, 0x4A, 30, 0};

TEST(WordStyles, BasesAreBuiltFirstAndLoopsStartFromTheDefaults)
{
    HandReader hand(DocVersion_word97);
    DocReader* reader = hand.reader;
    std::vector<HandStyle> styles = {
        {0, 1, 4095, u"Normal", {k_papIndent, k_chpSize}},
        {1, 1, 3, u"Heading", {{0, 0}, k_chpBold}},       // based on 3, which is based on 0
        {2, 1, 2, u"Self", {{0, 0}, k_chpItalic}},        // based on itself
        {3, 1, 0, u"Body", {{0, 0}, k_chpItalic}},
        {4, 1, 5, u"LoopA", {{0, 0}, k_chpBold}},         // 4 and 5 based on each other
        {5, 1, 4, u"LoopB", {{0, 0}, k_chpItalic}},
        {6, 1, 0, u"", {}, true},                         // empty
        {65, 2, 4095, u"Default Paragraph Font", {{}}},
        {66, 2, 9, u"CharA", {k_chpBold}},                // character styles based on each other
        {67, 2, 8, u"CharB", {k_chpItalic}},
    };
    ASSERT_EQ(loadStyles(reader, styleSheet(styles)), 0u);
    ASSERT_EQ(reader->cstd, 10);
    EXPECT_EQ(reader->defaultFonts[2], 9);
    const DocStyle* s = reader->styles;
    std::u16string normal(s[0].name);
    EXPECT_EQ(normal, u"Normal");
    EXPECT_EQ(s[0].pap.dxaLeft, 1440);
    EXPECT_EQ(s[0].chp.hps, 30);
    // Heading: Body's and Normal's properties with its own bold.
    EXPECT_TRUE(s[1].built);
    EXPECT_EQ(s[1].pap.dxaLeft, 1440);
    EXPECT_EQ(s[1].chp.hps, 30);
    EXPECT_TRUE(s[1].chp.fBold);
    EXPECT_TRUE(s[1].chp.fItalic);
    EXPECT_EQ(s[1].pap.istd, 1);
    // A style based on itself, and a loop of two, start from the defaults.
    EXPECT_TRUE(s[2].built);
    EXPECT_EQ(s[2].pap.dxaLeft, 0);
    EXPECT_EQ(s[2].chp.hps, 20);
    EXPECT_TRUE(s[4].built && s[5].built);
    EXPECT_EQ(s[4].chp.hps, 20);
    EXPECT_EQ(s[5].chp.hps, 20);
    // The empty style is not built: its users get Normal.
    EXPECT_FALSE(s[6].built);
    EXPECT_EQ(Doc_stylePap(reader, 6), &s[0].pap);
    EXPECT_EQ(reader->normalStyle, 0);
    EXPECT_EQ(reader->defaultCharStyle, 7);
    // Character styles whose bases loop: each applies once, bases first, and the walk ends.
    DocChp chp;
    DocChp_setDefaults(&chp);
    reader->styles[9].built = 0;
    ASSERT_EQ(Doc_applyCharacterStyle(reader, 8, &chp), 0u);
    EXPECT_TRUE(chp.fBold);
    EXPECT_TRUE(chp.fItalic);
    reader->styles[9].built = 1;
    // A toggle of 129 on a run whose style is bold gives not bold.
    DocChp_setDefaults(&chp);
    chp.istd = 1;
    ASSERT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x35, 0x08, 129}), 0u);
    EXPECT_FALSE(chp.fBold);
    ASSERT_EQ(applyBytes(reader, nullptr, &chp, DocBlock_chpx, {0x35, 0x08, 128}), 0u);
    EXPECT_TRUE(chp.fBold);
}

TEST(WordStyles, HeadersAndCountsAreChecked)
{
    std::vector<HandStyle> one = {{0, 1, 4095, u"Normal", {k_papIndent, k_chpSize}}};
    {
        HandReader hand(DocVersion_word97);
        ASSERT_EQ(loadStyles(hand.reader, styleSheet(one, 14)), 0u);
        EXPECT_EQ(hand.reader->defaultFonts[0], 0);  // 7, beyond the fonts (there are none)
        EXPECT_EQ(hand.reader->defaultFonts[1], 0);  // a 14-byte header has one default font
        EXPECT_EQ(hand.reader->defaultFonts[2], 0);
    }
    {
        HandReader hand(DocVersion_word97);
        EXPECT_EQ(loadStyles(hand.reader, styleSheet(one, 12)), Err_docStyleHeaderShort);
    }
    {
        HandReader hand(DocVersion_word97);
        std::vector<std::uint8_t> sheet = styleSheet(one);
        sheet[0] = 200;
        EXPECT_EQ(loadStyles(hand.reader, sheet), Err_docStyleHeaderLong);
    }
    {
        // A count promising far more styles than the bytes hold: only those there are styles.
        HandReader hand(DocVersion_word97);
        ASSERT_EQ(loadStyles(hand.reader, styleSheet(one, 18, 60000)), 0u);
        EXPECT_EQ(hand.reader->cstd, 1);
        EXPECT_TRUE(hand.reader->styles[0].built);
    }
}

}  // namespace
