// Character references: the generated tables, decoding in place, the prefix
// search for entities without ';', numeric references and the C1 map.
#include <gtest/gtest.h>

#include <string>

#include "runtime/entities.h"

namespace {

// Works on its own copy of the text. Decoding never lengthens it, since even the short "&lt" is
// three units for one, so the result fits in the same buffer and resize cuts off the leftover
// tail.
std::u16string decode(std::u16string text)
{
    std::size_t n = 0;
    Entity_decodeInPlace(text.data(), text.size(), &n);
    EXPECT_LE(n, text.size());
    text.resize(n);
    return text;
}

TEST(EntityTable, HoldsTheEntitiesOfHtml401)
{
    EXPECT_EQ(Entity_tableSize(), 252u);
    EXPECT_EQ(Entity_legacyCount(), 100u);  // the Latin-1 entities with quot, amp, lt and gt
    // In code unit order AElig is the first HTML 4.01 name and zwnj the last, so a search that
    // misses either end of the table fails here.
    EXPECT_EQ(Entity_lookupExact(u"AElig", 5), 0xC6u);
    EXPECT_EQ(Entity_lookupExact(u"zwnj", 4), 0x200Cu);   // the last name
    // The longest of the names, at eight letters.
    EXPECT_EQ(Entity_lookupExact(u"thetasym", 8), 0x3D1u);
    EXPECT_EQ(Entity_lookupExact(u"euro", 4), 0x20ACu);
    EXPECT_EQ(Entity_lookupExact(u"apos", 4), 0u);  // not an HTML 4.01 entity
    // Names are case-sensitive, and 0 means not found.
    EXPECT_EQ(Entity_lookupExact(u"AMP", 3), 0u);
}

TEST(EntityTable, C1MapFollowsWindows1252)
{
    int replaced = 0;
    for (char16_t u = 127; u <= 159; ++u) {
        // The map writes through its pointer, so it gets a copy and the loop counter stays intact.
        char16_t c = u;
        replaced += Html_mapC1(&c) == 0xFFFD ? 1 : 0;
    }
    EXPECT_EQ(replaced, 6);  // 127 and the five undefined positions
    struct Case { char16_t in, out; };
    // 0x7E and 0xA0 lie just outside the mapped range and must come back unchanged.
    for (Case c : {Case{0x7F, 0xFFFD}, Case{0x80, 0x20AC}, Case{0x81, 0xFFFD}, Case{0x8D, 0xFFFD}, Case{0x8F, 0xFFFD},
                   Case{0x90, 0xFFFD}, Case{0x93, 0x201C}, Case{0x96, 0x2013}, Case{0x9D, 0xFFFD},
                   Case{0x9F, 0x0178}, Case{0x7E, 0x7E}, Case{0xA0, 0xA0}}) {
        char16_t unit = c.in;
        EXPECT_EQ(Html_mapC1(&unit), c.out) << std::hex << int(c.in);
        EXPECT_EQ(unit, c.out);  // replaced in place
    }
}

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique and use only letters and digits.
    const char* id;
    std::u16string in;
    std::u16string out;
};

class EntityDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EntityDecode, Decodes)
{
    EXPECT_EQ(decode(GetParam().in), GetParam().out);
}

// A name without ';' decodes only if it is a legacy one and no letter follows: "&copy2000" passes,
// "&copyx" doesn't, and "&notin" stays because "not" is followed by "i". Numeric references obey
// the same letter rule. "&#150;" is 0x96 and goes through the C1 map to U+2013. "&amp;amp;" gives
// "&amp;" because decoded output isn't scanned again. The 20-digit decimal exceeds even 64 bits
// and must still end as U+FFFD, not wrap to some valid character.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntityDecode,
    ::testing::Values(
        DecodeCase{"amp", u"&amp;", u"&"},
        DecodeCase{"caseSensitive", u"&AMP;", u"&AMP;"},
        DecodeCase{"legacyThenDigits", u"&copy2000", u"\u00A92000"},
        DecodeCase{"legacyThenLetter", u"&copyx", u"&copyx"},
        DecodeCase{"notin", u"&notin;", u"\u2209"},
        DecodeCase{"notinWithoutSemicolon", u"&notin", u"&notin"},
        DecodeCase{"notSpaceIn", u"&not in", u"\u00AC in"},
        DecodeCase{"sup2xSettlesOnSup", u"&sup2x", u"&sup2x"},
        DecodeCase{"sup2Semicolon", u"&sup2;", u"\u00B2"},
        DecodeCase{"nonLegacyNeedsSemicolon", u"&euro x", u"&euro x"},
        DecodeCase{"legacyAtEnd", u"a&lt", u"a<"},
        DecodeCase{"legacyBeforeNonAscii", u"&copy\u00E9", u"\u00A9\u00E9"},
        DecodeCase{"decimal", u"&#65;", u"A"},
        DecodeCase{"hex", u"&#x41;", u"A"},
        DecodeCase{"hexCapitalX", u"&#X41;", u"A"},
        DecodeCase{"numericAtEnd", u"&#65", u"A"},
        DecodeCase{"numericThenSpace", u"&#65 b", u"A b"},
        DecodeCase{"numericThenLetter", u"&#65x", u"&#65x"},
        DecodeCase{"hashWithoutDigits", u"&#;&#x;", u"&#;&#x;"},
        DecodeCase{"c1ThroughMap", u"&#150;", u"\u2013"},
        DecodeCase{"c1UndefinedPosition", u"&#129;", u"\uFFFD"},
        // Values above U+FFFF become a surrogate pair, never their low 16 bits.
        DecodeCase{"astralHex", u"&#x1F600;", u"\U0001F600"},
        DecodeCase{"astralDecimal", u"&#128512;", u"\U0001F600"},
        DecodeCase{"lastCodePoint", u"&#x10FFFF;", u"\U0010FFFF"},
        // 0, surrogates and values above U+10FFFF become U+FFFD.
        DecodeCase{"zero", u"&#0;", u"\uFFFD"},
        DecodeCase{"zeroAtEnd", u"&#0", u"\uFFFD"},
        DecodeCase{"surrogate", u"&#xD800;", u"\uFFFD"},
        DecodeCase{"lowSurrogate", u"&#57343;", u"\uFFFD"},
        DecodeCase{"aboveUnicode", u"&#x110000;", u"\uFFFD"},
        DecodeCase{"hugeDecimal", u"&#99999999999999999999;x", u"\uFFFDx"},
        DecodeCase{"hugeHex", u"&#xFFFFFFFFFFFFFFFF;", u"\uFFFD"},
        DecodeCase{"several", u"a &lt;b&gt; &amp;amp; c", u"a <b> &amp; c"},
        DecodeCase{"unknownStays", u"&bogus; &", u"&bogus; &"},
        DecodeCase{"ampAlone", u"&", u"&"},
        DecodeCase{"empty", u"", u""}),
    [](const ::testing::TestParamInfo<DecodeCase>& caseInfo) { return std::string(caseInfo.param.id); });

TEST(EntityPrefix, FindsLegacyNamesOnly)
{
    // Nonzero starting values make sure the outputs are really written; a miss must set both to 0,
    // as checked after "hellip".
    std::uint32_t cp = 1;
    std::size_t n = 1;
    // The text starts after the '&'. The length that comes back counts the name alone, 3 for
    // "amp", without the ';'.
    EXPECT_EQ(Entity_lookupPrefix(u"amp;x", 5, &cp, &n), 1);
    EXPECT_EQ(cp, 0x26u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Entity_lookupPrefix(u"hellip", 6, &cp, &n), 0);  // needs ';'
    EXPECT_EQ(cp, 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Entity_lookupPrefix(u"ltx", 3, &cp, &n), 0);  // a letter follows
    EXPECT_EQ(Entity_lookupPrefix(u"lt", 2, &cp, &n), 1);   // the end of the text qualifies
    // Null text with length 0 is a valid call and counts as a miss.
    EXPECT_EQ(Entity_lookupPrefix(nullptr, 0, &cp, &n), 0);
}

TEST(EntityDecodeLong, DecodesRunsLongerThan16Bits)
{
    // 40000 references in one span: lengths are counted in full words.
    std::u16string in;
    // Five units each make 200000 units of input. A 16-bit length would wrap to 3392 and leave
    // most of the text undecoded.
    for (int i = 0; i < 40000; ++i)
        in += u"&amp;";
    std::u16string out = decode(in);
    EXPECT_EQ(out, std::u16string(40000, u'&'));
}

}  // namespace
