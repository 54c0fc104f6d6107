// The Unicode 2.1 character table: categories mapped back to 2.1, the exact
// white-space set, case mappings and the identifier tests.
#include "script/engine/js_char_info.h"

#include <gtest/gtest.h>

namespace {

TEST(CharInfo, CategoriesAsOfUnicode21)
{
    // Several rows differ from current Unicode, which puts U+00AD and U+200B in Cf, U+00AA in Lo
    // and U+00AB in Pi, and which has since assigned U+1680 and U+0221. Taking newer data
    // unchanged would break them.
    struct Case {
        char16_t unit;
        unsigned category;
    } cases[] = {
        {u'A', JsChar_Lu},   {u'a', JsChar_Ll},      {0x01C5, JsChar_Lt}, {0x02B0, JsChar_Lm},
        {0x4E00, JsChar_Lo}, {0xAC00, JsChar_Lo},    {0x0300, JsChar_Mn}, {0x0660, JsChar_Nd},
        {0x2160, JsChar_Nl}, {0x00AD, JsChar_Pd},    {0x200B, JsChar_Zs}, {0x1680, JsChar_unassigned},
        {0xFEFF, JsChar_Cf}, {0x200E, JsChar_Cf},    {0x2028, JsChar_Zl}, {0x2029, JsChar_Zp},
        {0x20AC, JsChar_Sc}, {0xFFFC, JsChar_So},    {0xD800, JsChar_Cs}, {0xE000, JsChar_Co},
        {0x00AA, JsChar_Ll}, {0x0221, JsChar_unassigned}, {0xFFFF, JsChar_unassigned}, {u'_', JsChar_Pc},
        {0x00AB, JsChar_Ps}, {0x00BB, JsChar_Pe},    {0x0009, JsChar_Cc},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsChar_category(c.unit), c.category) << std::hex << static_cast<unsigned>(c.unit);
}

TEST(CharInfo, WhiteSpaceIsExactlyTheListedSet)
{
    unsigned count = 0;
    // The counter is wider than char16_t on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // never end the loop.
    for (unsigned u = 0; u < 0x10000; ++u) {
        bool listed = (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || (u >= 0x2000 && u <= 0x200B) ||
                      u == 0x2028 || u == 0x2029 || u == 0x3000;
        EXPECT_EQ(JsChar_isSpace(static_cast<char16_t>(u)), listed) << std::hex << u;
        count += listed ? 1 : 0;
    }
    // The ranges add up to 5 + 1 + 1 + 12 + 2 + 1 = 22, which also guards the list above against a
    // slip.
    EXPECT_EQ(count, 22u);
}

TEST(CharInfo, CaseMappingsAndIdentifiers)
{
    EXPECT_EQ(JsChar_toUpper(u'a'), u'A');
    EXPECT_EQ(JsChar_toLower(u'A'), u'a');
    EXPECT_EQ(JsChar_toUpper(0x00E9), 0x00C9);
    EXPECT_EQ(JsChar_toLower(0x0391), 0x03B1);
    EXPECT_EQ(JsChar_toUpper(0x01C5), 0x01C4);  // title case: both mappings, one delta
    EXPECT_EQ(JsChar_toLower(0x01C5), 0x01C6);
    // U+00FF's upper case is U+0178, 121 units up.
    EXPECT_EQ(JsChar_toUpper(0x00FF), 0x0178);
    // Roman numerals are letter numbers (Nl), not letters, yet they have case mappings too, 16
    // units apart.
    EXPECT_EQ(JsChar_toUpper(0x2170), 0x2160);
    // A character without case maps to itself.
    EXPECT_EQ(JsChar_toUpper(u'1'), u'1');
    EXPECT_TRUE(JsChar_isIdentifierStart(u'$'));
    EXPECT_TRUE(JsChar_isIdentifierStart(0x00E9));
    EXPECT_FALSE(JsChar_isIdentifierStart(u'1'));
    EXPECT_TRUE(JsChar_isIdentifierPart(u'1'));
    // A combining mark may continue an identifier but, as checked next, not begin one.
    EXPECT_TRUE(JsChar_isIdentifierPart(0x0300));
    EXPECT_FALSE(JsChar_isIdentifierStart(0x0300));
    // Of the currency signs tested, the dollar is accepted and the euro is not.
    EXPECT_FALSE(JsChar_isIdentifierPart(0x20AC));
    // The table's shape (see tools/gen/gen_js_char_info.py).
    EXPECT_EQ(jscharinfo::JsCharInfo_blockCount, 123u);
    EXPECT_EQ(jscharinfo::JsCharInfo_entryCount, 111u);
}

}  // namespace
