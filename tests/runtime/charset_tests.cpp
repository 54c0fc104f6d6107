// Character sets: names, the converter registry, UTF-8 and UTF-16 decoding
// of good and malformed input, the single-byte tables against iconv, and the
// whole-text conversions.
#include <gtest/gtest.h>

#include <random>

#include "runtime/charset.h"
#include "runtime/charset_internal.h"
#include "tests/runtime/charset_test_util.h"

using namespace charset_test;

namespace {

// ---------------------------------------------------------------------------
// Names and registry

struct NameCase {
    // Becomes the end of the generated test name, so it must be unique in the table and hold only
    // letters and digits.
    const char* id;
    const char16_t* name;
    int expected;  // -1: unknown
};

class CharsetName : public ::testing::TestWithParam<NameCase> {};

// An unknown name is checked by its error alone; what the call leaves in id is not looked at then.
// A known name must give both Err_none and the id.
TEST_P(CharsetName, MapsToItsId)
{
    const NameCase& c = GetParam();
    // No case expects -7, so a call that reports success without writing the id fails the
    // comparison.
    int id = -7;
    ErrorNumber e = Charset_idFromName(c.name, &id);
    if (c.expected < 0) {
        EXPECT_EQ(e, Err_charsetUnknown);
    } else {
        EXPECT_EQ(e, Err_none);
        EXPECT_EQ(id, c.expected);
    }
}

// The names come in mixed case on purpose: "Koi8-r" must still give 24 and "euc-kr" 30. "UTF-" and
// "UTF-88" check that the whole name has to match, neither a prefix of a known name nor one with a
// character too many.
INSTANTIATE_TEST_SUITE_P(Table, CharsetName,
                         ::testing::Values(NameCase{"utf8Lower", u"utf-8", 1}, NameCase{"latin1", u"ISO-8859-1", 0},
                                           NameCase{"hebrewLogical", u"ISO-8859-8-I", 21},
                                           NameCase{"koi8Mixed", u"Koi8-r", 24}, NameCase{"utf16be", u"UTF-16BE", 3},
                                           NameCase{"cp1258", u"WINDOWS-1258", 16},
                                           NameCase{"iso2022cn", u"iso-2022-CN", 26},
                                           NameCase{"prefixOnly", u"UTF-", -1}, NameCase{"longer", u"UTF-88", -1},
                                           NameCase{"shiftJis", u"Shift_JIS", 31}, NameCase{"eucKr", u"euc-kr", 30},
                                           NameCase{"big5", u"BIG5", 34}, NameCase{"gb2312", u"gb2312", 35},
                                           NameCase{"eucJp", u"EUC-JP", 33}, NameCase{"iso2022jp", u"iso-2022-jp", 32}, NameCase{"empty", u"", -1}),
                         [](const auto& p) { return std::string(p.param.id); });

// The mapping back is not an exact inverse of the lookup by name: "ISO-8859-8-I" gives 21, but 21
// gives "ISO-8859-8". An id without a name still yields a usable string, "unknown", and not null.
TEST(CharsetNames, NameAndDisplayNameOfIds)
{
    EXPECT_STREQ(Charset_nameFromId(21), "ISO-8859-8");
    EXPECT_STREQ(Charset_nameFromId(4), "UTF-16LE");
    EXPECT_STREQ(Charset_nameFromId(5), "unknown");
    EXPECT_STREQ(Charset_nameFromId(36), "unknown");
    EXPECT_EQ(std::u16string(Charset_displayName(10)), u"WINDOWS-1252");
    EXPECT_EQ(std::u16string(Charset_displayName(0)), u"ISO-8859-1");
    EXPECT_EQ(std::u16string(Charset_displayName(14)), u"WINDOWS-1256");
    EXPECT_EQ(std::u16string(Charset_displayName(5)), u"WINDOWS-1252");  // no name, the default
    // The multi-byte sets by the names pages use.
    EXPECT_STREQ(Charset_nameFromId(31), "Shift_JIS");
    EXPECT_EQ(std::u16string(Charset_displayName(31)), u"Shift_JIS");
    EXPECT_STREQ(Charset_nameFromId(30), "EUC-KR");
    // The display name can differ from the plain one: 30 is "EUC-KR" by name but is displayed as
    // WINDOWS-949.
    EXPECT_EQ(std::u16string(Charset_displayName(30)), u"WINDOWS-949");
    EXPECT_STREQ(Charset_nameFromId(35), "GBK");
    EXPECT_STREQ(Charset_nameFromId(34), "Big5");
}

// The arguments are the source id, the target id, the caller's state and the converter the caller
// used so far. The returned function pointer is compared directly, so the test also pins which
// converter serves a pair.
TEST(CharsetRegistry, FindsConvertersAndKeepsStateOnlyForTheSameConverter)
{
    EXPECT_EQ(Charset_findConverter(10, 10, nullptr, nullptr), Charset_copyConverter);
    // The reverse of a supported pair need not exist: 10 to 2 has a converter below, while 2 to 10
    // has none.
    EXPECT_EQ(Charset_findConverter(2, 10, nullptr, nullptr), nullptr);
    EXPECT_EQ(Charset_findConverter(31, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(Charset_findConverter(1, 2, nullptr, nullptr), Charset_utf8ToUtf16);
    EXPECT_EQ(Charset_findConverter(28, 2, nullptr, nullptr), Charset_dingbatsToUtf16);
    EXPECT_EQ(Charset_findConverter(2, 1, nullptr, nullptr), Charset_utf16ToUtf8);
    EXPECT_EQ(Charset_findConverter(10, 2, nullptr, nullptr), Charset_tableToUtf16(10));

    // State survives only if the converter found is the one passed in. Asking for 3 with the
    // big-endian converter in hand keeps the 5; asking for 4 finds the little-endian one, so the
    // state drops to 0 and nothing from the old stream leaks into the new.
    std::uint32_t state = 5;
    EXPECT_EQ(Charset_findConverter(3, 2, &state, Charset_utf16beToUtf16), Charset_utf16beToUtf16);
    EXPECT_EQ(state, 5u);
    EXPECT_EQ(Charset_findConverter(4, 2, &state, Charset_utf16beToUtf16), Charset_utf16leToUtf16);
    EXPECT_EQ(state, 0u);
    state = 5;
    EXPECT_EQ(Charset_findConverter(7, 7, &state, nullptr), Charset_copyConverter);
    EXPECT_EQ(state, 5u);  // equal ids leave the state alone

    // Every registered decoder reaches UTF-16.
    int registered = 0;
    // Adds one for each source id that has a converter to UTF-16. Id 2 itself is left out, because
    // equal ids give the copy converter and would count as a decoder.
    for (int from = 0; from < Charset_idCount; from++)
        registered += Charset_findConverter(from, 2, nullptr, nullptr) != nullptr && from != 2;
    // An exact count, so registering or dropping a decoder means changing this number too.
    EXPECT_EQ(registered, 26);
}

// A short output is no failure of the copy: the three bytes that fit are written and counted, and
// the result tells the caller to come back for the other two.
TEST(CharsetRegistry, CopyConverterReportsAFullOutput)
{
    const std::uint8_t in[5] = {1, 2, 3, 4, 5};
    std::uint8_t out[3] = {};
    // Both counters start at 9, a value the call cannot rightly give for five input bytes, so
    // counters left unwritten are noticed.
    std::size_t consumed = 9;
    std::size_t produced = 9;
    EXPECT_EQ(Charset_copyConverter(in, 5, out, 3, &consumed, &produced, nullptr, nullptr), Err_charsetOutputFull);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(produced, 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(Charset_normaliseResult(Err_charsetNoTable), Err_charsetNoTable);
    // Takes a number that is no charset result and expects it to become Err_none, while
    // Err_charsetNoTable above passes through unchanged.
    EXPECT_EQ(Charset_normaliseResult(7), Err_none);
}

// ---------------------------------------------------------------------------
// UTF-8

struct DecodeCase {
    const char* id;
    std::string in;
    std::u16string out;
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

// Malformed input is not an error for the whole-text call: each case must end in Err_none, with
// the damage visible only as U+FFFD in the text.
TEST_P(Utf8Decode, GivesTheTextOrReplacementCharacters)
{
    const DecodeCase& c = GetParam();
    // Starts at 99 so that an error number never written cannot pass for Err_none.
    ErrorNumber e = 99;
    EXPECT_EQ(Hex(ToUtf16(c.in, Charset_utf8, nullptr, &e)), Hex(c.out));
    EXPECT_EQ(e, Err_none);
    // The streaming converter, one byte at a time with little room, agrees.
    EXPECT_EQ(Hex(Stream(Charset_utf8ToUtf16, c.in, 1, 4, nullptr)), Hex(c.out));
}

// One broken sequence gives one U+FFFD, not one per byte: E0 80 AF is a single replacement, and so
// is the five-byte form. The byte that breaks a sequence is decoded afresh: in E2 82 3C 42 the
// first two bytes become U+FFFD and 3C still gives "<"; in C3 C3 A9 the second C3 starts a valid
// U+00E9. Two encoded surrogates count as two broken sequences and are not joined into a pair. A
// sequence cut by the end of the text gives nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    ::testing::Values(DecodeCase{"eAcute", Bytes({0xC3, 0xA9}), u"\u00E9"},
                      DecodeCase{"cutAtEndIsDropped", Bytes({0xE2, 0x82}), u""},
                      DecodeCase{"emojiAsPair", Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
                      DecodeCase{"maxCodePoint", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
                      DecodeCase{"aboveMax", Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD"},
                      DecodeCase{"overlongSlash", Bytes({0xC0, 0xAF}), u"\uFFFD"},
                      DecodeCase{"overlongThree", Bytes({0xE0, 0x80, 0xAF}), u"\uFFFD"},
                      DecodeCase{"overlongFour", Bytes({0xF0, 0x80, 0x80, 0xAF}), u"\uFFFD"},
                      DecodeCase{"surrogateEncoded", Bytes({0xED, 0xA0, 0x80, 0x41}), u"\uFFFDA"},
                      DecodeCase{"pairOfSurrogates", Bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), u"\uFFFD\uFFFD"},
                      DecodeCase{"loneTrail", Bytes({0x80, 0x41}), u"\uFFFDA"},
                      DecodeCase{"feAndFf", Bytes({0xFE, 0xFF, 0x41}), u"\uFFFD\uFFFDA"},
                      DecodeCase{"brokenByAscii", Bytes({0xE2, 0x41, 0x42}), u"\uFFFDAB"},
                      DecodeCase{"brokenAfterOneTrail", Bytes({0xE2, 0x82, 0x3C, 0x42}), u"\uFFFD<B"},
                      DecodeCase{"brokenByLead", Bytes({0xC3, 0xC3, 0xA9}), u"\uFFFD\u00E9"},
                      DecodeCase{"fiveByteForm", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), u"\uFFFD"},
                      DecodeCase{"sixByteForm", Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), u"\uFFFD"},
                      DecodeCase{"asciiRunAcrossBlocks", std::string(40, 'x') + "\xC3\xA9" + std::string(17, 'y'),
                                 std::u16string(40, u'x') + u"\u00E9" + std::u16string(17, u'y')}),
    [](const auto& p) { return std::string(p.param.id); });

// Room and produced are counted in bytes, not units: the eight units of out are 16 bytes, and the
// single "a" makes produced 2. What stays unconsumed is the caller's to offer again with more
// input or more room.
TEST(Utf8Decoder, StopsBeforeACutSequenceAndAFullOutput)
{
    const std::uint8_t in[] = {'a', 0xF0, 0x9F, 0x98};
    char16_t out[8];
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // F0 announces four bytes and only three are there, so the converter stops after "a" and
    // leaves all three unread. The whole-text call drops such a tail; the streaming one must not,
    // since the rest may come in the next chunk.
    EXPECT_EQ(Charset_utf8ToUtf16(in, 4, out, 16, &consumed, &produced, nullptr, nullptr), Err_charsetIncomplete);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(produced, 2u);
    // A pair needs two units of room: with one left the converter stops before the lead.
    const std::uint8_t emoji[] = {'a', 0xF0, 0x9F, 0x98, 0x80};
    EXPECT_EQ(Charset_utf8ToUtf16(emoji, 5, out, 4, &consumed, &produced, nullptr, nullptr), Err_charsetOutputFull);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(produced, 2u);
    // Without room even a plain ASCII byte must stay unconsumed, or it would be lost.
    EXPECT_EQ(Charset_utf8ToUtf16(emoji, 5, out, 0, &consumed, &produced, nullptr, nullptr), Err_charsetOutputFull);
    EXPECT_EQ(consumed, 0u);
}

// Valid text of every length class agrees with iconv, whole and streamed at
// every chunk size; random bytes never over-read and always make progress.
TEST(Utf8Decoder, AgreesWithIconvOnRealTextAndSurvivesRandomBytes)
{
    std::string text;
    for (const char* name : {"shift_jis-utf8.txt", "gb18030-utf8.txt", "cp949-utf8.txt", "big5-utf8.txt"})
        text += ReadFile(std::string("/usr/lib/python3.11/test/cjkencodings/") + name);
    // The sample texts are read from the system's Python test data, so the test stops here when
    // they are absent instead of comparing next to nothing.
    ASSERT_GT(text.size(), 1000u) << "libpython3.11-testsuite is not installed";
    // Makes sure that a four-byte sequence, hence a surrogate pair, and a two-byte one are present
    // whatever the sample files hold.
    text += "\xF0\x9F\x98\x80 caf\xC3\xA9";
    auto expected = IconvToUtf16("UTF-8", text);
    ASSERT_TRUE(expected);
    EXPECT_EQ(ToUtf16(text, Charset_utf8, nullptr), *expected);
    // Chunks of 1, 2 and 3 bytes can end inside a four-byte sequence at each possible place; 7 and
    // 64 mix whole sequences with cut ones.
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u})
        EXPECT_EQ(Stream(Charset_utf8ToUtf16, text, chunk, 6, nullptr), *expected) << chunk;

    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(1234);
    for (int round = 0; round < 300; round++) {
        // Lengths run from 0 to 63, so the empty text is tried as well.
        std::string bytes(random() % 64, '\0');
        // Setting the top bit keeps plain ASCII out, which leaves leads, trails and invalid bytes
        // in random order.
        for (char& b : bytes)
            b = static_cast<char>(0x80 | (random() & 0x7F));
        // In every third round an ASCII byte lands among the others, to break sequences in the
        // middle.
        if (round % 3 == 0 && !bytes.empty())
            bytes[random() % bytes.size()] = 'a';
        std::u16string out = ToUtf16(bytes, Charset_utf8, nullptr);
        // The output can never have more units than the input has bytes: one to three bytes give
        // one unit, four bytes give two, and a replacement stands for at least one byte.
        EXPECT_LE(out.size(), bytes.size());
        // Surrogates come only as whole pairs.
        for (std::size_t k = 0; k < out.size(); k++) {
            if (out[k] >= 0xD800 && out[k] <= 0xDBFF) {
                ASSERT_LT(k + 1, out.size());
                EXPECT_TRUE(out[k + 1] >= 0xDC00 && out[k + 1] <= 0xDFFF);
                // Steps over the low half just checked, so that the else branch sees only low
                // surrogates without a partner.
                k++;
            } else {
                EXPECT_FALSE(out[k] >= 0xDC00 && out[k] <= 0xDFFF) << "a lone low surrogate";
            }
        }
    }
}

// ---------------------------------------------------------------------------
// UTF-16

TEST(Utf16Decoders, PairsByteOrderMarksAndLoneSurrogates)
{
    // Each case is one call with the complete input and a zero state, so a cut unit shows up as
    // Err_charsetIncomplete instead of waiting for more.
    struct Case {
        const char* id;
        CharsetConverter convert;
        std::string in;
        std::u16string out;
        ErrorNumber result;
    };
    // In highThenHigh the units are D83D, D83D and DE00: the first becomes U+FFFD and the second
    // pairs with DE00 to U+1F600. highAtEnd differs from highThenOther in that nothing follows
    // yet, so the unit is held back and not replaced. A byte-order mark after other text, as in
    // bomOnlyFirst, stays as U+FEFF.
    const Case cases[] = {
        {"bomSkipped", Charset_utf16beToUtf16, Bytes({0xFE, 0xFF, 0x00, 0x41}), u"A", Err_none},
        {"pairCopied", Charset_utf16beToUtf16, Bytes({0xD8, 0x3D, 0xDE, 0x00}), u"\U0001F600", Err_none},
        // The unit after a lone high surrogate is not swallowed with it.
        {"highThenOther", Charset_utf16beToUtf16, Bytes({0xD8, 0x3D, 0x00, 0x3C}), u"\uFFFD<", Err_none},
        {"highThenHigh", Charset_utf16beToUtf16, Bytes({0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}), u"\uFFFD\U0001F600",
         Err_none},
        {"loneLow", Charset_utf16leToUtf16, Bytes({0x00, 0xDC, 0x41, 0x00}), u"\uFFFDA", Err_none},
        {"highAtEnd", Charset_utf16leToUtf16, Bytes({0x41, 0x00, 0x3D, 0xD8}), u"A", Err_charsetIncomplete},
        // An odd byte at the end is half a unit: cut, like a cut pair, so a
        // streaming caller keeps it instead of asking again for nothing.
        {"oddByteLeft", Charset_utf16leToUtf16, Bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), u"A", Err_charsetIncomplete},
        {"oneByteOnly", Charset_utf16beToUtf16, Bytes({0x00}), u"", Err_charsetIncomplete},
        {"bomOnlyFirst", Charset_utf16leToUtf16, Bytes({0x41, 0x00, 0xFF, 0xFE}), u"A\uFEFF", Err_none},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> in(c.in.begin(), c.in.end());
        char16_t out[8] = {};
        std::size_t consumed = 0;
        std::size_t produced = 0;
        // Each case needs its own zeroed state, because the converter uses it to know whether it
        // is still at the start, where a byte-order mark is skipped.
        std::uint32_t state = 0;
        ErrorNumber e = c.convert(in.data(), in.size(), out, sizeof out, &consumed, &produced, &state, nullptr);
        EXPECT_EQ(e, c.result) << c.id;
        // produced is in bytes, so half of it is the length in units.
        EXPECT_EQ(Hex(std::u16string(out, produced / 2)), Hex(c.out)) << c.id;
    }
    std::uint8_t odd[] = {0x41, 0x00, 0x42};
    std::size_t consumed = 9;
    std::size_t produced = 9;
    char16_t out[4];
    // Offers only the left-over third byte. The call must consume nothing and still say
    // incomplete; Err_none with nothing consumed would give a streaming caller no reason to fetch
    // more.
    EXPECT_EQ(Charset_utf16leToUtf16(odd + 2, 1, out, sizeof out, &consumed, &produced, nullptr, nullptr),
              Err_charsetIncomplete);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(produced, 0u);
    // Fed one byte at a time, every unit arrives once.
    EXPECT_EQ(Stream(Charset_utf16leToUtf16, Bytes({0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x42, 0x00}), 1, 8, nullptr),
              u"A\U0001F600B");
    // The byte-order mark is skipped only at the start of the stream.
    EXPECT_EQ(Stream(Charset_utf16beToUtf16, Bytes({0xFE, 0xFF, 0x00, 0x41, 0xFE, 0xFF}), 2, 8, nullptr), u"A\uFEFF");
}

// The same little-endian bytes give the same text under Charset_utf16 and Charset_utf16le. The
// big-endian sample ends in a lone low surrogate, DC00, which becomes U+FFFD here too.
TEST(Utf16Decoders, WholeTextOfEachByteOrder)
{
    std::string le = Bytes({0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE});
    EXPECT_EQ(ToUtf16(le, Charset_utf16, nullptr), u"A\U0001F600");
    EXPECT_EQ(ToUtf16(le, Charset_utf16le, nullptr), u"A\U0001F600");
    EXPECT_EQ(ToUtf16(Bytes({0x00, 0x41, 0xDC, 0x00}), Charset_utf16be, nullptr), u"A\uFFFD");
    // Ids 5 and 29 give an empty text instead of the bytes taken over unconverted.
    EXPECT_EQ(ToUtf16("abc", 5, nullptr), u"");
    EXPECT_EQ(ToUtf16("abc", 29, nullptr), u"");
}

// ---------------------------------------------------------------------------
// Single-byte tables

struct SingleByteCase {
    int id;
    // The name iconv knows the same set by; it serves as the reference for the table.
    const char* iconvName;
};

class SingleByteTable : public ::testing::TestWithParam<SingleByteCase> {};

// All bytes are decoded in one call and then compared one by one with iconv, which gets each byte
// alone so that an undefined one cannot spoil its neighbours.
TEST_P(SingleByteTable, AgreesWithIconvForEveryByte)
{
    const SingleByteCase& c = GetParam();
    std::string all;
    for (int b = 1; b < 256; b++)
        all.push_back(static_cast<char>(b));
    std::u16string ours = ToUtf16(all, c.id, nullptr);
    // Each byte, defined or not, must give exactly one unit. The loop below relies on this when it
    // uses the byte value as an index.
    ASSERT_EQ(ours.size(), 255u);
    ours.insert(ours.begin(), u'\0');  // the whole text ends at a NUL, so byte 0 is left out
    int undefined = 0;
    for (int b = 0; b < 256; b++) {
        auto ref = IconvToUtf16(c.iconvName, std::string(1, static_cast<char>(b)));
        // Where iconv refuses a byte, our table is expected to hold U+FFFD.
        char16_t expected = (ref && ref->size() == 1) ? (*ref)[0] : u'\uFFFD';
        if (!ref)
            undefined++;
        EXPECT_EQ(static_cast<int>(ours[b]), static_cast<int>(expected)) << c.iconvName << " byte " << b;
        // Encoding maps each defined byte back to itself.
        if (ref && b != 0) {
            // The way back can hold only while no two bytes of a set decode to the same character.
            // Byte 0 is left out because it ends the text.
            EXPECT_EQ(FromUtf16(std::u16string(1, expected), c.id, nullptr), std::string(1, static_cast<char>(b)))
                << c.iconvName << " byte " << b;
        }
    }
    // Guards the reference itself: if iconv did not know the name, all 256 bytes would count as
    // undefined and the comparison would mean little.
    EXPECT_LT(undefined, 50);
}

// The test names are built from the ids, since names such as "ISO-8859-2" contain hyphens, which
// googletest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(Iconv, SingleByteTable,
                         ::testing::Values(SingleByteCase{7, "CP874"}, SingleByteCase{8, "CP1250"},
                                           SingleByteCase{9, "CP1251"}, SingleByteCase{10, "CP1252"},
                                           SingleByteCase{11, "CP1253"}, SingleByteCase{12, "CP1254"},
                                           SingleByteCase{13, "CP1255"}, SingleByteCase{14, "CP1256"},
                                           SingleByteCase{15, "CP1257"}, SingleByteCase{16, "CP1258"},
                                           SingleByteCase{17, "ISO-8859-2"}, SingleByteCase{18, "ISO-8859-5"},
                                           SingleByteCase{19, "ISO-8859-6"}, SingleByteCase{20, "ISO-8859-7"},
                                           SingleByteCase{21, "ISO-8859-8"}, SingleByteCase{22, "ISO-8859-9"},
                                           SingleByteCase{23, "ISO-8859-11"}, SingleByteCase{24, "KOI8-R"}),
                         [](const auto& p) { return std::string("id") + std::to_string(p.param.id); });

TEST(SingleByteTables, EdgeBytesAndTheIso2022Sets)
{
    EXPECT_EQ(ToUtf16("\x80", 10, nullptr), u"\u20AC");
    // From A1 upwards the Thai letters follow in step, so C0 gives U+0E20 and E0 gives U+0E40; DB
    // falls into a gap of the set.
    EXPECT_EQ(ToUtf16("\xC0\xE0\xA0\xDB", 23, nullptr), u"\u0E20\u0E40\u00A0\uFFFD");
    EXPECT_EQ(ToUtf16("\x81", 10, nullptr), u"\uFFFD");
    // In this ISO set 85 is a control character and maps to itself, unlike 81 in set 10 above,
    // which is undefined.
    EXPECT_EQ(ToUtf16("\x85", 17, nullptr), u"\u0085");
    // The ISO-2022 Korean and Chinese sets have no 8-bit characters.
    EXPECT_EQ(ToUtf16("a\x80\xFF", 25, nullptr), u"a\uFFFD\uFFFD");
    EXPECT_EQ(ToUtf16("a\xA1\xA1", 26, nullptr), u"a\uFFFD\uFFFD");
    EXPECT_EQ(ToUtf16("a\xE9", 6, nullptr), u"a\uFFFD");
    // A table converter wants two bytes of room per byte.
    const std::uint8_t in[2] = {'a', 0x80};
    char16_t out[2];
    std::size_t consumed = 0;
    std::size_t produced = 0;
    // "a" takes two of the three bytes of room. The one left is half a unit, so the converter
    // stops with one input byte consumed.
    EXPECT_EQ(Charset_tableToUtf16(10)(in, 2, out, 3, &consumed, &produced, nullptr, nullptr), Err_charsetOutputFull);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(Charset_tableToUtf16(10)(in, 2, out, 4, &consumed, &produced, nullptr, nullptr), Err_none);
    EXPECT_EQ(out[1], u'\u20AC');
    // UTF-16 itself, id 2, has no single-byte table, and asking for one gives null.
    EXPECT_EQ(Charset_tableToUtf16(2), nullptr);
}

TEST(SingleByteTables, SymbolAndWingdingsFonts)
{
    // Control bytes give themselves, so start past them.
    EXPECT_EQ(ToUtf16("\x1F\x41\x61\xF0\xFF\x80", 27, nullptr), u"\u001F\u0391\u03B1\u20AC\uFFFD\uFFFD");
    EXPECT_EQ(ToUtf16("\x4A\xFC\x25\xA0", 28, nullptr), u"\u263A\u2713\uFFFD\u00A0");
    // Counts the U+FFFD entries of the raw tables. The totals are exact, so filling or removing an
    // entry means adjusting them.
    int symbolUndefined = 0;
    int wingdingsUndefined = 0;
    for (int b = 0; b < 256; b++) {
        symbolUndefined += Charset_symbolTable[b] == 0xFFFD;
        wingdingsUndefined += Charset_wingdingsTable[b] == 0xFFFD;
    }
    EXPECT_EQ(symbolUndefined, 35);
    EXPECT_EQ(wingdingsUndefined, 81);
    // The check mark U+2713 exists in set 28 but not in 27, so the same character is "?" in one
    // and byte FC in the other.
    EXPECT_EQ(FromUtf16(u"\u03B1\u2713", 27, nullptr), "a?");
    EXPECT_EQ(FromUtf16(u"\u2713", 28, nullptr), "\xFC");
}

// ---------------------------------------------------------------------------
// Whole-text conversions

TEST(CharsetWholeText, FromUtf16ByCharset)
{
    // U+00FF is the last character that fits Latin-1; U+0100, one further, already becomes "?".
    EXPECT_EQ(FromUtf16(u"\u00FF\u0100", 0, nullptr), "\xFF?");
    // A surrogate pair is one character and so gives one "?", not two.
    EXPECT_EQ(FromUtf16(u"\U0001F600\u00E9", 0, nullptr), "?\xE9");
    // Covers the four UTF-8 lengths in turn: one byte for "a", then two, three and four.
    EXPECT_EQ(FromUtf16(u"a\u00E9\u20AC\U0001F600", 1, nullptr), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Lone surrogates are written as U+FFFD, also a high one at the very end.
    EXPECT_EQ(FromUtf16(std::u16string(u"\xDC00x\xD800", 3), 1, nullptr), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    EXPECT_EQ(FromUtf16(u"\u20AC\u00E9\u4E00", 10, nullptr), "\x80\xE9?");
    EXPECT_EQ(FromUtf16(u"\u0416", 24, nullptr), "\xF6");  // KOI8-R
    // Id 3 can be decoded from but not encoded to here, and the result is an empty text.
    EXPECT_EQ(FromUtf16(u"abc", 3, nullptr), "");
    // A pointer that is not null beforehand proves that a refused call clears the output, so a
    // caller may free it or test it without harm from an old value.
    char* bytes = reinterpret_cast<char*>(1);
    EXPECT_EQ(Charset_fromUtf16(nullptr, 0, &bytes, 0, nullptr), Err_badArgument);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(Charset_fromUtf16Str(nullptr, &bytes, 0, nullptr), Err_badArgument);
    ErrorNumber e = 0;
    FromUtf16(u"a", 36, nullptr, &e);
    EXPECT_EQ(e, Err_charsetUnknown);
}

// An id outside the known range, above or below, is refused before any text is made, while a null
// text counts as an empty one.
TEST(CharsetWholeText, ToUtf16ResultsAndNullText)
{
    ErrorNumber e = 0;
    ToUtf16("a", 36, nullptr, &e);
    EXPECT_EQ(e, Err_charsetUnknown);
    ToUtf16("a", -1, nullptr, &e);
    EXPECT_EQ(e, Err_charsetUnknown);
    char16_t* text = reinterpret_cast<char16_t*>(1);
    // Null text succeeds and gives an allocated empty string, not null, and the caller has to
    // release it with Heap_free like any other result.
    ASSERT_EQ(Charset_toUtf16Str(nullptr, &text, 0, nullptr), Err_none);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], 0);
    Heap_free(text);
    ASSERT_EQ(Charset_toUtf16Str("caf\xE9", &text, 0, nullptr), Err_none);
    EXPECT_EQ(std::u16string(text), u"caf\u00E9");
    Heap_free(text);
    char* bytes = nullptr;
    ASSERT_EQ(Charset_fromUtf16Str(u"caf\u00E9", &bytes, 1, nullptr), Err_none);
    EXPECT_STREQ(bytes, "caf\xC3\xA9");
    Heap_free(bytes);
}

TEST(CharsetEncoders, StreamedUtf16ToUtf8AndLatin1)
{
    // In bytes the four units are "a" at 0, U+00E9 at 2, the high surrogate at 4 and the low one
    // at 6. The lengths 8 and 6 below therefore mean the whole text and the text cut inside the
    // pair.
    const char16_t text[] = u"a\u00E9\U0001F600";
    std::uint8_t out[16];
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const auto* in = reinterpret_cast<const std::uint8_t*>(text);
    // Room for "a" and the two bytes of U+00E9, not for the four of the pair.
    EXPECT_EQ(Charset_utf16ToUtf8(in, 8, out, 5, &consumed, &produced, nullptr, nullptr), Err_charsetOutputFull);
    // Consumed counts input bytes: two units of two bytes. Produced is 1 + 2 = 3, and the 2 bytes
    // still free are too few for the pair.
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(produced, 3u);
    // A high surrogate as the last unit waits for its partner.
    EXPECT_EQ(Charset_utf16ToUtf8(in, 6, out, 16, &consumed, &produced, nullptr, nullptr), Err_charsetIncomplete);
    EXPECT_EQ(consumed, 4u);
    // The encoder to Latin-1 consumes the whole pair and writes a single "?" for it.
    EXPECT_EQ(Charset_utf16ToLatin1(in, 8, out, 16, &consumed, &produced, nullptr, nullptr), Err_none);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), produced), "a\xE9?");
}

// Charset_init refuses a null context, but Charset_final has to accept one. It must also accept a
// context that was already finished, so it clears ctx.charsets, and the second call finds null
// there.
TEST(CharsetModuleLife, InitFinalAndNullContext)
{
    EXPECT_EQ(Charset_init(nullptr), Err_badArgument);
    Charset_final(nullptr);
    EngineContext ctx;
    ASSERT_EQ(Charset_init(&ctx), Err_none);
    ASSERT_NE(ctx.charsets, nullptr);
    EXPECT_EQ(ctx.charsets->slot0, nullptr);
    Charset_final(&ctx);
    EXPECT_EQ(ctx.charsets, nullptr);
    Charset_final(&ctx);
}

}  // namespace
