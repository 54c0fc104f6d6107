// Multi-byte character sets: the built-in tables against iconv, real text in
// each encoding (decoded and encoded) against its UTF-8 twin and iconv,
// GB 18030's four-byte forms, ISO-2022-JP modes and malformed input.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "runtime/charset.h"
#include "runtime/charset_internal.h"
#include "tests/runtime/charset_test_util.h"

using namespace charset_test;

namespace {

const std::string k_samples = "/usr/lib/python3.11/test/cjkencodings/";

class CjkTest : public ::testing::Test {
protected:
    CharsetContext tables{true};
    EngineContext* ctx() { return &tables.ctx; }
};

// ---------------------------------------------------------------------------
// Table sizes and whole tables against iconv

TEST(CjkTables, SizesOfTheGeneratedTables)
{
    EXPECT_EQ(Charset_builtinJisPairs, 9604u);
    EXPECT_EQ(Charset_builtinKrPairs, 17048u);
    EXPECT_EQ(Charset_builtinBig5Pairs, 13752u);
    EXPECT_EQ(Charset_builtinGbPairs, 23940u);
    EXPECT_EQ(Charset_builtinGbRangeCount, 206u);  // GB 18030-2000/2005 mapping of the BMP
    // Compression: values plus ranges stay well below two bytes per pair.
    const CharsetTable* all[] = {&Charset_builtinJis, &Charset_builtinKr, &Charset_builtinBig5, &Charset_builtinGb};
    const unsigned pairs[] = {Charset_builtinJisPairs, Charset_builtinKrPairs, Charset_builtinBig5Pairs,
                              Charset_builtinGbPairs};
    for (int k = 0; k < 4; k++) {
        const CharsetTable* t = all[k];
        std::size_t bytes = t->valueCount * 2 + t->indexRangeCount * 4 + t->linearRangeCount * 5 + 2 * 257 * 2;
        EXPECT_LT(bytes, pairs[k] * 5 / 2) << k;
    }
    // The ranges cover exactly the four-byte indexes of the BMP.
    EXPECT_EQ(Charset_builtinGbRanges[0].firstIndex, 0);
    EXPECT_EQ(Charset_builtinGbRanges[0].base, 0x80);
}

struct PairCase {
    const char* id;
    int charset;
    const char* iconvName;
    int firstSingleByteLead;  // leads from here to the last are single bytes of the set
    int lastSingleByteLead;
    int allowedPrivateUse;
};

bool isPrivateUse(const std::u16string& s)
{
    return s.size() == 1 && s[0] >= 0xE000 && s[0] <= 0xF8FF;
}

class CjkPairs : public ::testing::TestWithParam<PairCase> {};

// Every two-byte code decodes as iconv decodes it: the same character, or
// U+FFFD where iconv rejects the pair. Editions and vendors of the sets give
// some codes private-use code points where others give real characters;
// those differences are counted apart and bounded.
TEST_P(CjkPairs, EveryPairAgreesWithIconv)
{
    const PairCase& c = GetParam();
    CharsetContext tables(true);
    int differences = 0;
    int privateUse = 0;
    int mapped = 0;
    std::string firstDifferences;
    for (int lead = 0x81; lead <= 0xFE; lead++) {
        if (lead >= c.firstSingleByteLead && lead <= c.lastSingleByteLead)
            continue;
        for (int trail = 0x40; trail <= 0xFE; trail++) {
            std::string pair = Bytes({lead, trail});
            std::u16string ours = ToUtf16(pair, c.charset, &tables.ctx);
            auto ref = IconvToUtf16(c.iconvName, pair);
            bool refMapped = ref && ref->size() == 1 && (*ref)[0] >= 0x80;
            bool oursMapped = ours.size() == 1 && ours[0] != 0xFFFD;
            mapped += oursMapped;
            if (refMapped == oursMapped && (!refMapped || ours == *ref))
                continue;
            if (isPrivateUse(ours) || (refMapped && isPrivateUse(*ref))) {
                privateUse++;
                continue;
            }
            if (++differences <= 8) {
                char line[64];
                std::snprintf(line, sizeof line, " %02X%02X:%s/%s", lead, trail, Hex(ours).c_str(),
                              ref ? Hex(*ref).c_str() : "-");
                firstDifferences += line;
            }
        }
    }
    EXPECT_EQ(differences, 0) << firstDifferences;
    EXPECT_LE(privateUse, c.allowedPrivateUse);
    EXPECT_GT(mapped, 7000);
}

INSTANTIATE_TEST_SUITE_P(Iconv, CjkPairs,
                         ::testing::Values(PairCase{"shiftJis", Charset_shiftJis, "CP932", 0xA0, 0xDF, 0},
                                           PairCase{"windows949", Charset_slot2, "CP949", 0, 0, 0},
                                           PairCase{"big5", Charset_slot1, "CP950", 0, 0, 408},
                                           PairCase{"gb18030", Charset_gb18030, "GB18030", 0, 0, 25}),
                         [](const auto& p) { return std::string(p.param.id); });

// ---------------------------------------------------------------------------
// Real text

struct SampleCase {
    const char* file;
    int charset;
    const char* iconvName;
    bool twinExact;   // the UTF-8 twin is the decoded text
    bool roundTrips;  // encoding the decoded text gives the file back
};

class CjkSample : public CjkTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(CjkSample, DecodesAsIconvAndTheTwinAndEncodesBack)
{
    const SampleCase& c = GetParam();
    std::string bytes = ReadFile(k_samples + c.file + ".txt");
    ASSERT_GT(bytes.size(), 100u) << "libpython3.11-testsuite is not installed";
    ErrorNumber e = 99;
    std::u16string ours = ToUtf16(bytes, c.charset, ctx(), &e);
    EXPECT_EQ(e, Err_none);
    auto ref = IconvToUtf16(c.iconvName, bytes);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ours, *ref);
    std::u16string twin = ToUtf16(ReadFile(k_samples + c.file + "-utf8.txt"), Charset_utf8, nullptr);
    if (c.twinExact) {
        EXPECT_EQ(ours, twin);
    }

    // Streaming in small pieces with little room gives the same text.
    CharsetConverter convert = Charset_decoderForId(c.charset);
    ASSERT_NE(convert, nullptr);
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 64u})
        EXPECT_EQ(Stream(convert, bytes, chunk, 6, ctx()), ours) << chunk;

    if (c.roundTrips) {
        EXPECT_EQ(FromUtf16(ours, c.charset, ctx()), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Python, CjkSample,
                         ::testing::Values(SampleCase{"shift_jis", Charset_shiftJis, "CP932", true, true},
                                           SampleCase{"euc_jp", Charset_eucJp, "EUC-JP-MS", true, true},
                                           SampleCase{"iso2022_jp", Charset_iso2022jp, "ISO-2022-JP", true, false},
                                           SampleCase{"gb2312", Charset_gb18030, "GB18030", true, true},
                                           SampleCase{"gbk", Charset_gb18030, "GB18030", true, true},
                                           SampleCase{"gb18030", Charset_gb18030, "GB18030", true, true},
                                           SampleCase{"big5", Charset_slot1, "CP950", true, true},
                                           SampleCase{"cp949", Charset_slot2, "CP949", true, true},
                                           // KS X 1001 composition sequences are not composed: iconv's CP949 agrees.
                                           SampleCase{"euc_kr", Charset_slot2, "CP949", false, true}),
                         [](const auto& p) { return std::string(p.param.file); });

TEST_F(CjkTest, JapaneseTextRoundTripsThroughEveryJapaneseSet)
{
    std::u16string text = ToUtf16(ReadFile(k_samples + "shift_jis-utf8.txt"), Charset_utf8, nullptr);
    ASSERT_FALSE(text.empty());
    for (int id : {Charset_shiftJis, Charset_eucJp}) {
        std::string bytes = FromUtf16(text, id, ctx());
        EXPECT_EQ(ToUtf16(bytes, id, ctx()), text) << id;
    }
    auto viaIconv =
        Iconv("UTF-16LE", "ISO-2022-JP", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    ASSERT_TRUE(viaIconv);
    EXPECT_EQ(ToUtf16(*viaIconv, Charset_iso2022jp, ctx()), text);
}

// ---------------------------------------------------------------------------
// GB 18030 four-byte forms

// Every BMP character is written as iconv writes it and read back, except the
// few that the 2022 edition (iconv's) moved between private-use and real code points.
TEST_F(CjkTest, Gb18030EveryBmpCodePointRoundTripsLikeIconv)
{
    int checked = 0;
    int privateUse = 0;
    for (std::uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::u16string one(1, static_cast<char16_t>(cp));
        std::string ours = FromUtf16(one, Charset_gb18030, ctx());
        ASSERT_EQ(ToUtf16(ours, Charset_gb18030, ctx()), one) << "U+" << std::hex << cp;
        auto ref = Iconv("UTF-16LE", "GB18030", std::string(reinterpret_cast<const char*>(one.data()), 2));
        if (!ref || ours != *ref) {
            privateUse++;
            EXPECT_TRUE(isPrivateUse(one) || (ref && isPrivateUse(ToUtf16(*ref, Charset_gb18030, ctx()))))
                << "U+" << std::hex << cp;
        }
        checked++;
    }
    EXPECT_EQ(checked, 0x10000 - 0x80 - 0x800);
    EXPECT_LE(privateUse, 48);
}

TEST_F(CjkTest, Gb18030SupplementaryAndMalformedFourByteForms)
{
    EXPECT_EQ(ToUtf16(Bytes({0x81, 0x30, 0x81, 0x30}), Charset_gb18030, ctx()), u"\u0080");
    EXPECT_EQ(ToUtf16(Bytes({0x90, 0x30, 0x81, 0x30}), Charset_gb18030, ctx()), u"\U00010000");
    EXPECT_EQ(ToUtf16(Bytes({0xE3, 0x32, 0x9A, 0x35}), Charset_gb18030, ctx()), u"\U0010FFFF");
    EXPECT_EQ(FromUtf16(u"\U0001F600", Charset_gb18030, ctx()), *Iconv("UTF-8", "GB18030", "\xF0\x9F\x98\x80"));
    // An index past U+10FFFF, and one between the BMP and the supplementary block.
    EXPECT_EQ(ToUtf16(Bytes({0xE3, 0x32, 0x9A, 0x36}), Charset_gb18030, ctx()), u"\uFFFD");
    EXPECT_EQ(ToUtf16(Bytes({0x85, 0x30, 0x81, 0x30}), Charset_gb18030, ctx()), u"\uFFFD");
    // A bad third or fourth byte: the lead alone is bad and the rest is read again.
    EXPECT_EQ(ToUtf16(Bytes({0x81, 0x30, 0x41, 0x42}), Charset_gb18030, ctx()), u"\uFFFD0AB");
    EXPECT_EQ(ToUtf16(Bytes({0x81, 0x30, 0x81, 0x41}), Charset_gb18030, ctx()), u"\uFFFD0\u4E04");
    EXPECT_EQ(ToUtf16(Bytes({0x80, 0xFF, 0x41}), Charset_gb18030, ctx()), u"\uFFFD\uFFFDA");
    // Cut at the end: dropped from a whole text, left unconsumed by the decoder.
    EXPECT_EQ(ToUtf16(Bytes({0x41, 0x81, 0x30, 0x81}), Charset_gb18030, ctx()), u"A");
    const std::uint8_t cut[] = {0x41, 0x81, 0x30, 0x81};
    char16_t out[8];
    std::size_t consumed = 0;
    std::size_t produced = 0;
    std::uint32_t state = 0;
    EXPECT_EQ(Charset_decodeMultiByte(cut, 4, out, sizeof out, &consumed, &produced, Charset_gb18030, &state,
                                      ctx()->charsets),
              Err_charsetIncomplete);
    EXPECT_EQ(consumed, 1u);
    // A supplementary character needs two units of room.
    const std::uint8_t four[] = {0x90, 0x30, 0x81, 0x30};
    EXPECT_EQ(Charset_decodeMultiByte(four, 4, out, 2, &consumed, &produced, Charset_gb18030, &state, ctx()->charsets),
              Err_charsetOutputFull);
    EXPECT_EQ(consumed, 0u);
}

// ---------------------------------------------------------------------------
// Japanese details and malformed input

TEST_F(CjkTest, Iso2022JpModesCarryAcrossCalls)
{
    const std::string text = "a\x1B$B\x30\x21\x1B(J\\~\x1B(B\\\r\n\x1B$@\x30\x21\n\x30\x21";
    EXPECT_EQ(Hex(ToUtf16(text, Charset_iso2022jp, ctx())), Hex(u"a\u4E9C\u00A5\u203E\\\r\n\u4E9C\n0!"));
    EXPECT_EQ(Stream(Charset_decoderForId(Charset_iso2022jp), text, 1, 4, ctx()),
              ToUtf16(text, Charset_iso2022jp, ctx()));
    // Unknown escapes and 8-bit bytes are not characters; a pair cut by a control byte is not read as one.
    EXPECT_EQ(ToUtf16("\x1B(Ix\xB1", Charset_iso2022jp, ctx()), u"\uFFFD(Ix\uFFFD");
    EXPECT_EQ(ToUtf16("\x1B$B\x30 ", Charset_iso2022jp, ctx()), u"\uFFFD ");
}

TEST_F(CjkTest, MalformedJapaneseNeverSwallowsAsciiBytes)
{
    struct Case {
        const char* id;
        int charset;
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"sjisLeadThenLess", Charset_shiftJis, "\x81<b>", u"\uFFFD<b>"},
        {"sjisUnmappedPair", Charset_shiftJis, "\x85\x9F", u"\uFFFD"},
        {"sjisUnmappedPairAsciiTrail", Charset_shiftJis, "\x85\x40", u"\uFFFD@"},
        {"sjisHoleBeforeDelete", Charset_shiftJis, "\x81\x7F", u"\uFFFD\x7F"},
        {"gbHoleBeforeDelete", Charset_gb18030, "\x81\x7F", u"\uFFFD\x7F"},
        {"sjisHalfWidth", Charset_shiftJis, "\xB1\xDF", u"\uFF71\uFF9F"},
        {"sjisNotCharacters", Charset_shiftJis,
         "\x80\xA0\xFD\xFE\xFF"
         "a",
         u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDa"},
        {"sjisCutAtEnd", Charset_shiftJis, "a\x88", u"a"},
        {"eucKatakana", Charset_eucJp, "\x8E\xB1", u"\uFF71"},
        {"eucKatakanaBadSecond", Charset_eucJp, "\x8E<", u"\uFFFD<"},
        {"eucJisX0212", Charset_eucJp, "\x8F\xB0\xA1x", u"\uFFFDx"},
        {"eucLeadThenAscii", Charset_eucJp, "\xB0<", u"\uFFFD<"},
        {"eucStrayByte", Charset_eucJp, "\x80\xFF", u"\uFFFD\uFFFD"},
        {"koreanLeadThenQuote", Charset_slot2, "\xB0\"x", u"\uFFFD\"x"},
        {"big5LeadThenQuote", Charset_slot1, "\xA4'x", u"\uFFFD'x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(ToUtf16(c.in, c.charset, ctx())), Hex(c.out)) << c.id;
}

TEST_F(CjkTest, EncodingSpecialCases)
{
    EXPECT_EQ(FromUtf16(u"\uFF71a\u4E9C", Charset_shiftJis, ctx()),
              "\xB1"
              "a\x88\x9F");
    EXPECT_EQ(FromUtf16(u"\uFF71\u4E9C", Charset_eucJp, ctx()), "\x8E\xB1\xB0\xA1");
    // IBM extensions have no EUC-JP form; characters of no set become "?".
    EXPECT_EQ(FromUtf16(u"\u7E8A", Charset_eucJp, ctx()), "?");
    EXPECT_EQ(FromUtf16(u"\u0E01x", Charset_shiftJis, ctx()), "?x");
    EXPECT_EQ(FromUtf16(u"\U0001F600", Charset_slot2, ctx()), "?");
    // A lone high surrogate at the end still gives a character.
    EXPECT_EQ(FromUtf16(std::u16string(u"a\xD800", 2), Charset_shiftJis, ctx()), "a?");
    ErrorNumber e = 0;
    FromUtf16(u"a", Charset_iso2022jp, ctx(), &e);
    EXPECT_EQ(e, Err_charsetUnknown);
}

TEST(CjkWithoutTables, HalfWidthKatakanaNeedsNoTableAndPairsReportIt)
{
    CharsetContext empty(false);
    EXPECT_EQ(ToUtf16("\xB1", Charset_shiftJis, &empty.ctx), u"\uFF71");
    EXPECT_EQ(ToUtf16("\xB1", Charset_shiftJis, nullptr), u"\uFF71");
    ErrorNumber e = 0;
    ToUtf16("a", Charset_gb18030, &empty.ctx, &e);
    EXPECT_EQ(e, Err_charsetUnknown);
    ToUtf16("\x88\x9F", Charset_shiftJis, &empty.ctx, &e);
    EXPECT_EQ(e, Err_charsetUnknown);
    FromUtf16(u"a", Charset_shiftJis, &empty.ctx, &e);
    EXPECT_EQ(e, Err_charsetUnknown);
    const std::uint8_t in[] = {'a'};
    char16_t out[2];
    std::size_t consumed = 0;
    std::size_t produced = 0;
    EXPECT_EQ(Charset_decodeMultiByte(in, 1, out, 4, &consumed, &produced, Charset_slot1, nullptr, empty.ctx.charsets),
              Err_charsetNoTable);
}

TEST(CjkModule, InstallingTwiceKeepsTheTablesAndFinalFreesThem)
{
    CharsetContext tables(true);
    CharsetTable* slot0 = tables.ctx.charsets->slot0;
    ASSERT_EQ(Charset_installTables(&tables.ctx), Err_none);
    EXPECT_EQ(tables.ctx.charsets->slot0, slot0);
    EXPECT_EQ(Charset_installTables(nullptr), Err_badArgument);
    // A table looked up directly, and a code it lacks.
    EXPECT_EQ(Charset_rangeSearch(slot0, 0x889F, tables.ctx.charsets), 0x4E9Cu);
    EXPECT_EQ(Charset_rangeSearch(slot0, 0x8540, tables.ctx.charsets), 0xFFFDu);
    EXPECT_EQ(Charset_rangeSearch(nullptr, 0x889F, nullptr), 0xFFFDu);
}

}  // namespace

namespace {

// Random bytes through every decoder, in exact-size buffers (a sanitizer
// build reports any read past them): each call consumes and produces within
// its bounds and makes progress unless it waits for more input.
TEST(CharsetRobustness, RandomBytesThroughEveryDecoder)
{
    CharsetContext tables(true);
    std::mt19937 random(2024);
    for (int id = 0; id < Charset_idCount; id++) {
        CharsetConverter convert = Charset_decoderForId(id);
        if (convert == nullptr)
            continue;
        for (int round = 0; round < 60; round++) {
            std::size_t length = random() % 48;
            std::unique_ptr<std::uint8_t[]> in(new std::uint8_t[length + 1]);
            for (std::size_t k = 0; k < length; k++) {
                std::uint32_t r = random();
                // Mostly high bytes, with escapes, digits and ASCII among them.
                in[k] = static_cast<std::uint8_t>((r & 3) == 0 ? "\x1B$(B0@A<"[r >> 8 & 7] : 0x80 | (r >> 4));
            }
            std::size_t room = 4 + random() % 12;
            std::unique_ptr<char16_t[]> out(new char16_t[room / 2]);
            std::uint32_t state = 0;
            std::size_t at = 0;
            int calls = 0;
            while (at < length && calls++ < 200) {
                std::size_t consumed = 99;
                std::size_t produced = 99;
                ErrorNumber e =
                    convert(in.get() + at, length - at, out.get(), room, &consumed, &produced, &state, &tables.ctx);
                ASSERT_LE(consumed, length - at) << id;
                ASSERT_LE(produced, room) << id;
                ASSERT_TRUE(e == Err_none || e == Err_charsetIncomplete || e == Err_charsetOutputFull) << id;
                at += consumed;
                // Waiting for more input: a cut sequence, or UTF-16's odd last byte.
                if (e == Err_charsetIncomplete || (e == Err_none && consumed == 0))
                    break;
                ASSERT_GT(consumed, 0u) << id;
            }
            ASSERT_LT(calls, 200) << "no progress, charset " << id;
        }
    }
}

TEST(CharsetRobustness, RandomUtf16ThroughEveryEncoder)
{
    CharsetContext tables(true);
    std::mt19937 random(77);
    for (int id = 0; id < Charset_idCount; id++) {
        for (int round = 0; round < 20; round++) {
            std::u16string text(random() % 24, u'\0');
            for (char16_t& u : text) {
                std::uint32_t r = random();
                u = static_cast<char16_t>((r & 7) == 0 ? 0xD800 + (r >> 8) % 0x800 : (r & 7) == 1 ? 'a' : r >> 16);
                if (u == 0)
                    u = 'b';
            }
            ErrorNumber e = 0;
            std::string bytes = FromUtf16(text, id, &tables.ctx, &e);
            ASSERT_TRUE(e == Err_none || (e == Err_charsetUnknown && id == Charset_iso2022jp)) << id;
            // What a set writes, it reads back to as many characters or fewer.
            if (e == Err_none && id != Charset_utf16 && id != 5 && id != 29) {
                EXPECT_LE(ToUtf16(bytes, id, &tables.ctx).size(), text.size() * 2) << id;
            }
        }
    }
}

}  // namespace

namespace {

// The decoding rows and reverse maps are built on first use; threads that
// race to build them get the same results.
TEST(CharsetThreads, FirstUseFromManyThreads)
{
    CharsetContext tables(true);
    const std::string sjis = ReadFile(k_samples + "shift_jis.txt");
    const std::string gb = ReadFile(k_samples + "gb18030.txt");
    ASSERT_FALSE(sjis.empty());
    std::u16string expectedSjis;
    std::u16string expectedGb;
    {
        CharsetContext reference(true);
        expectedSjis = ToUtf16(sjis, Charset_shiftJis, &reference.ctx);
        expectedGb = ToUtf16(gb, Charset_gb18030, &reference.ctx);
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int k = 0; k < 6; k++) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 5; round++) {
                if (k % 2 == 0) {
                    failures += ToUtf16(sjis, Charset_shiftJis, &tables.ctx) != expectedSjis;
                    failures += FromUtf16(expectedSjis, Charset_shiftJis, &tables.ctx) != sjis;
                } else {
                    failures += ToUtf16(gb, Charset_gb18030, &tables.ctx) != expectedGb;
                    failures += FromUtf16(expectedGb, Charset_gb18030, &tables.ctx) != gb;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
