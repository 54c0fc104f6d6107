// Property and keyword tables: lookups by name and id, and agreement with the
// document representation's own property and keyword lists.
#include <gtest/gtest.h>

#include <string>

#include "css/css_tables.h"
#include "engine/document/property.h"
#include "platform/heap.h"
#include "tests/css/css_support.h"

namespace {

// Tests the property and keyword tables with known lookups, then compares them entry by entry with
// the document's own lists. The helpers property and keyword widen a name and pass it with its
// length to the lookup; owned copies and frees a returned name. The agreement tests go from number
// to text and back to the number, so an entry changed on one side only makes them fail.
std::uint32_t property(const std::string& name)
{
    std::u16string text = TestStr_u16(name);
    return Css_lookupProperty(text.data(), text.size());
}

// A word that is not found gives CssKeyword_last and not 0, because 0 is the answer for "none".
// Property lookups use 0 for not found.
std::uint32_t keyword(const std::string& name)
{
    std::u16string text = TestStr_u16(name);
    return Css_lookupKeyword(text.data(), text.size());
}

std::string owned(char16_t* text)
{
    if (text == nullptr)
        return "(null)";
    std::string out = narrow(text, std::char_traits<char16_t>::length(text));
    Heap_free(text);
    return out;
}

TEST(CssTables, PropertyLookups)
{
    EXPECT_EQ(property("COLOR"), 34u);
    EXPECT_EQ(property("color"), static_cast<std::uint32_t>(CssProp_color));
    EXPECT_EQ(property("azimuth"), 1u);
    EXPECT_EQ(property("z-index"), 122u);
    EXPECT_EQ(property("colour"), 0u);
    EXPECT_EQ(property(""), 0u);
    EXPECT_EQ(property("None"), 0u);
    // A shortened and a lengthened name both miss, so the lookup has to compare the whole name and
    // not just a common start.
    EXPECT_EQ(property("colo"), 0u);
    EXPECT_EQ(property("color-x"), 0u);
    EXPECT_EQ(Css_propertyIdOf(CssProp_color), static_cast<std::uint32_t>(UmoProp_color));
    // margin has a row in the table but no property id, as it is a shorthand; its answer is the
    // same 0 that an unknown row gives.
    EXPECT_EQ(Css_propertyIdOf(CssProp_margin), 0u);
    EXPECT_EQ(Css_propertyIdOf(500), 0u);
    EXPECT_EQ(Css_propertyKind(u"Font-Size"), static_cast<std::uint32_t>(UmoProp_fontSize));
    EXPECT_EQ(Css_propertyKind(u"font"), 0u);
    EXPECT_EQ(Css_propertyKind(nullptr), 0u);
    // The argument is a property id, not a table row: each row from 1 up has a name, yet 4 has
    // none here.
    EXPECT_EQ(owned(Css_propertyName(62)), "outline-color");
    EXPECT_EQ(owned(Css_propertyName(4)), "(null)");
    EXPECT_EQ(owned(Css_propertyName(0)), "(null)");
}

// Every row's name finds its row, and every property id with a CSS name in
// the document's list is stored by the row of that name: one source for
// each number.
TEST(CssTables, PropertiesAgreeWithTheDocumentList)
{
    for (std::uint32_t row = 1; row < CssProperty_rowCount; ++row) {
        std::size_t length = 0;
        const char* name = Css_propertyText(row, &length);
        // Built from pointer and length, so the table text need not end in a null character.
        std::string text(name, length);
        EXPECT_EQ(property(text), row) << text;
        if (row > 1) {
            std::size_t previousLength = 0;
            const char* previous = Css_propertyText(row - 1, &previousLength);
            // Strictly ascending order also rules out two rows with the same name.
            EXPECT_LT(std::string(previous, previousLength), text);
        }
    }
    int named = 0;
    for (std::uint32_t id = 1; id < UmoProp_count; ++id) {
        const char* name = Umo_Property_cssName(id);
        if (name == nullptr)
            continue;
        ++named;
        std::uint32_t row = property(name);
        // Fatal, because a missing row would make the id check below meaningless.
        ASSERT_NE(row, 0u) << name;
        EXPECT_EQ(Css_propertyIdOf(row), id) << name;
    }
    // Ids without a name are skipped above, so a name lost from the list would go unnoticed
    // without this count.
    EXPECT_EQ(named, 83);
    // The ids the dispatcher fills without a row of their own have no name.
    for (std::uint32_t id : {4u, 5u, 12u, 13u, 25u, 26u, 27u, 28u})
        EXPECT_EQ(Umo_Property_cssName(id), nullptr) << id;
}

TEST(CssTables, KeywordLookups)
{
    EXPECT_EQ(keyword("NONE"), 0u);
    EXPECT_EQ(keyword("none"), 0u);
    EXPECT_EQ(keyword("100"), 22u);
    EXPECT_EQ(keyword("xx-small"), 159u);
    EXPECT_EQ(keyword("Bold"), static_cast<std::uint32_t>(UmoKw_bold));
    EXPECT_EQ(keyword("inheritx"), CssKeyword_last);
    EXPECT_EQ(keyword("_last"), CssKeyword_last);
    EXPECT_EQ(keyword(""), CssKeyword_last);
    EXPECT_EQ(Css_keywordKind(UmoKw_thin), CssKeywordKind_magnitude);
    EXPECT_EQ(Css_keywordKind(UmoKw_solid), CssKeywordKind_plain);
    EXPECT_EQ(Css_keywordKind(CssKeyword_last), CssKeywordKind_none);
    // Both 5 and 0 are named "none", but looking up "none" gives 0 only.
    EXPECT_EQ(owned(Css_keywordName(5)), "none");
    EXPECT_EQ(owned(Css_keywordName(0)), "none");
    EXPECT_EQ(owned(Css_keywordName(UmoKw_tableRowGroup)), "table-row-group");
    EXPECT_EQ(owned(Css_keywordName(160)), "(null)");
    EXPECT_EQ(owned(Css_keywordName(200)), "(null)");
}

TEST(CssTables, KeywordsAgreeWithTheDocumentList)
{
    int magnitudes = 0;
    // Starts at 22, the code that "100" has above; the numbers below it are the placeholder rows
    // checked at the end.
    for (std::uint32_t code = 22; code < CssKeyword_last; ++code) {
        const char* text = Umo_Keyword_text(code);
        // Fatal, since the lines below build strings from this pointer.
        ASSERT_NE(text, nullptr) << code;
        EXPECT_EQ(keyword(text), code) << text;
        std::string upper(text);
        // The cast matters: toupper is undefined for negative values, which a plain char may hold.
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(keyword(upper), code) << upper;
        // Adds the comparison's 0 or 1, so the sum counts the codes of this kind.
        magnitudes += Css_keywordKind(code) == CssKeywordKind_magnitude;
    }
    EXPECT_EQ(magnitudes, 13);
    // The placeholder rows are never found.
    for (std::uint32_t id = 1; id < 22; ++id)
        EXPECT_EQ(CssKeywordTable[id].id, id);
}

}  // namespace
