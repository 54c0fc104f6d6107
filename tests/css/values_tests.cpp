// CSS values: unit conversion to 16.16 inches, number modes, negative values,
// keywords, colours, addresses and texts, buckets and storing in a rule.
#include <gtest/gtest.h>

#include <string>

#include "css/css_tables.h"
#include "css/css_values.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "tests/css/css_support.h"

namespace {

// Checks how CSS terms become typed values and what happens to those values afterwards. The
// table-driven cases split a sample into terms, convert the single term for a given property and
// number mode, and compare a printed form of the result with the expected string. The remaining
// tests cover numeric font weights, the sorting of values into fixed-size buckets, and storing
// values in a rule, where importance and the property's accepted types decide whether anything
// changes. Values from conversion may carry text, so the order is convert, use, then free.
struct ValueCase {
    const char* id;
    const char* term;
    std::uint32_t property;
    // Decides how a number without a unit is read: 12 gives 8192 (12 pixels as inches) in mode 0
    // and 786432 (12 * 65536) in mode 1, while mode 2 cuts 12.7 to the plain integer 12.
    int mode;
    const char* out;  // "type:kind:data", or null when the term fails
};

// Prints the type first, since it decides how data is read: as text, as four colour bytes, or as a
// signed number. Addresses and strings share type 9, so only the kind (7 or 8) tells them apart in
// the result.
std::string describe(const CssValue& v)
{
    std::string data;
    if (v.type == UmoType_text) {
        const char16_t* text = CssValue_text(&v);
        data = "\"" + narrow(text, std::char_traits<char16_t>::length(text)) + "\"";
    } else if (v.type == UmoType_colour) {
        char hex[12];
        auto word = static_cast<std::uint32_t>(v.data);
        // The bytes are taken in memory order, not by shifting, so the printed red, green, blue,
        // alpha order does not depend on the machine's byte order.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&word);
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
        data = hex;
    } else {
        data = std::to_string(static_cast<std::int32_t>(v.data));
    }
    return std::to_string(v.type) + ":" + std::to_string(v.kind) + ":" + data;
}

class ValueCases : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueCases, Convert)
{
    const ValueCase& c = GetParam();
    Terms terms;
    collectTerms(c.term, &terms);
    // Only the first part is converted below, so a sample that split into several terms would be
    // tested only in part.
    ASSERT_EQ(terms.count, 1) << c.term;
    CssValue value{};
    int ok = Css_convertValue(&terms.parts[0], c.property, c.mode, &value);
    if (c.out == nullptr) {
        EXPECT_EQ(ok, 0) << c.term;
    } else {
        ASSERT_EQ(ok, 1) << c.term;
        EXPECT_EQ(describe(value), c.out) << c.term;
    }
    CssValue_free(&value);
}

// The two properties differ in their treatment of negatives: -5px is refused for width but kept
// for the left margin.
constexpr std::uint32_t kWidth = CssProp_width;
constexpr std::uint32_t kMargin = CssProp_marginLeft;

// Lengths are inches times 65536, so 12px is 12 / 96 * 65536 = 8192. Fractions are cut towards
// zero: -5px is -3413.33 and gives -3413. Oversized lengths are limited in their own unit before
// conversion: 400cm becomes 327cm, and 327 * 65536 / 2.54 gives 8437114; 40000in becomes 32767in.
// In colours, 50% rounds to 80 hex and -3 is raised to 0.
const ValueCase kValueCases[] = {
    {"px", "12px", kWidth, 0, "2:1:8192"},
    {"in", "1in", kWidth, 0, "2:1:65536"},
    {"pt", "72pt", kWidth, 0, "2:1:65536"},
    {"pc", "6pc", kWidth, 0, "2:1:65536"},
    {"cm", "2.54cm", kWidth, 0, "2:1:65536"},
    {"mm", "25.4mm", kWidth, 0, "2:1:65536"},
    {"cmLimited", "400cm", kWidth, 0, "2:1:8437114"},   // as 327cm
    {"mmLimited", "5000mm", kWidth, 0, "2:1:8452595"},  // as 3276mm
    {"inLimited", "40000in", kWidth, 0, "2:1:2147418112"},
    {"em", "1.5em", kWidth, 0, "3:1:98306"},
    {"exAsEm", "2ex", kWidth, 0, "3:1:131072"},
    {"percent", "50%", kWidth, 0, "7:1:3276800"},
    {"barePixels", "12", kWidth, 0, "2:1:8192"},
    {"fixedNumber", "12", CssProp_lineHeight, 1, "1:1:786432"},
    {"integerNumber", "12.7", CssProp_zIndex, 2, "1:1:12"},
    {"negativeKept", "-5px", kMargin, 0, "2:1:-3413"},
    {"negativeRefused", "-5px", kWidth, 0, nullptr},
    {"negativeFontSize", "-2px", CssProp_fontSize, 0, nullptr},
    {"angleFails", "10deg", kWidth, 0, nullptr},
    {"dimensionFails", "3foo", kWidth, 0, nullptr},
    {"emptyUrlIsNone", "url()", CssProp_backgroundImage, 0, "0:2:0"},
    {"url", "url(a.png)", CssProp_backgroundImage, 0, "9:7:\"a.png\""},
    {"keywordInString", "'bold'", CssProp_fontWeight, 0, "40:2:0"},
    {"colourInString", "'red'", kWidth, 0, "8:3:ff0000ff"},
    {"textString", "'Times New Roman'", CssProp_fontFamily, 0, "9:8:\"Times New Roman\""},
    {"emptyString", "''", CssProp_fontFamily, 0, nullptr},
    {"magnitudeKeyword", "thin", CssProp_borderWidth, 0, "144:1:0"},
    {"keyword", "SOLID", CssProp_borderStyle, 0, "127:2:0"},
    {"identColour", "ff0000", CssProp_color, 0, "8:3:ff0000ff"},
    {"hashColour", "#08f", CssProp_color, 0, "8:3:0088ffff"},
    {"badHash", "#ffff", CssProp_color, 0, nullptr},
    {"unknownIdent", "sans-serif", CssProp_color, 0, nullptr},
    {"rgb", "rgb(255, 128, 0)", CssProp_color, 0, "8:3:ff8000ff"},
    {"rgbPercent", "rgb(100%, 50%, -3)", CssProp_color, 0, "8:3:ff8000ff"},
};

INSTANTIATE_TEST_SUITE_P(Css, ValueCases, testing::ValuesIn(kValueCases),
                         caseName);

TEST(CssValues, FontWeightNumbers)
{
    for (std::uint32_t weight = 100; weight <= 900; weight += 100) {
        Terms terms;
        collectTerms(std::to_string(weight), &terms);
        CssValue value{};
        ASSERT_EQ(Css_fontWeightValue(&terms.parts[0], &value), 1);
        // Relies on the nine weight keywords being consecutive: 400 must give the keyword three
        // after UmoKw_w100.
        EXPECT_EQ(value.type, UmoKw_w100 + weight / 100 - 1);
        EXPECT_EQ(value.kind, static_cast<std::uint32_t>(CssKind_keyword));
    }
    // Each sample breaks a different condition: not a whole hundred, above 900, below 100,
    // carrying a unit, or negative.
    for (const char* bad : {"150", "1000", "0", "400px", "-400"}) {
        Terms terms;
        collectTerms(bad, &terms);
        CssValue value{};
        EXPECT_EQ(Css_fontWeightValue(&terms.parts[0], &value), 0) << bad;
    }
}

TEST(CssValues, BucketsSortByKindAndHoldFifteen)
{
    CssValueBuckets buckets;
    CssValueBuckets_init(&buckets);
    // Numbering the colours by data shows which one is lost: slot 14 must still hold 14, so a full
    // bucket keeps its earlier entries and does not overwrite the last.
    for (int i = 0; i < 16; ++i) {
        CssValue colour{UmoType_colour, CssKind_colour, i};
        CssValueBuckets_add(&buckets, &colour);
    }
    EXPECT_EQ(buckets.counts[CssBucket_colour], 15u);
    EXPECT_EQ(buckets.values[CssBucket_colour][14].data, 14);  // the sixteenth was dropped
    CssValue address{CssKind_address, CssKind_address, 0};     // no text: dropped
    CssValueBuckets_add(&buckets, &address);
    EXPECT_EQ(buckets.counts[CssBucket_address], 0u);
    Terms terms;
    // One term for each of the four other buckets, so a count of 1 in each shows that none was
    // sorted into a neighbour's.
    collectTerms("url(x) 'y' thin solid", &terms);
    for (int i = 0; i < terms.count; ++i) {
        CssValue value{};
        ASSERT_EQ(Css_convertValue(&terms.parts[i], CssProp_border, 0, &value), 1);
        CssValueBuckets_add(&buckets, &value);
    }
    EXPECT_EQ(buckets.counts[CssBucket_address], 1u);
    EXPECT_EQ(buckets.counts[CssBucket_string], 1u);
    EXPECT_EQ(buckets.counts[CssBucket_magnitude], 1u);
    EXPECT_EQ(buckets.counts[CssBucket_keyword], 1u);
    CssValueBuckets_free(&buckets);
}

TEST(CssValues, SetValueStoresByType)
{
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    int changed = 0;
    CssValue length{UmoType_length, CssKind_magnitude, 8192};
    EXPECT_EQ(Css_setValue(&length, UmoProp_width, 1, rule, &changed), 0u);
    EXPECT_EQ(changed, 1);
    // Same value and property, but with the important flag at 0. The call still reports success;
    // only changed, reset from 1 to 0, shows that nothing was stored.
    EXPECT_EQ(Css_setValue(&length, UmoProp_width, 0, rule, &changed), 0u);
    EXPECT_EQ(changed, 0);  // an important value is not replaced by a plain one
    // Property 0 is accepted without an error and stores nothing, which the dump below confirms by
    // having no entry for it.
    EXPECT_EQ(Css_setValue(&length, 0, 0, rule, &changed), 0u);
    EXPECT_EQ(changed, 0);

    Terms terms;
    collectTerms("'Serif' url(a.png)", &terms);
    CssValue text{}, address{};
    ASSERT_EQ(Css_convertValue(&terms.parts[0], CssProp_fontFamily, 0, &text), 1);
    ASSERT_EQ(Css_convertValue(&terms.parts[1], CssProp_backgroundImage, 0, &address), 1);
    EXPECT_EQ(Css_setValue(&text, UmoProp_fontFamily, 0, rule, &changed), 0u);
    EXPECT_EQ(Css_setValue(&text, UmoProp_color, 0, rule, &changed), 0u);  // no text for color
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Css_setValue(&address, UmoProp_backgroundImage, 0, rule, &changed), 0u);
    CssValue keyword{UmoKw_solid, CssKind_keyword, 0};
    EXPECT_EQ(Css_setValue(&keyword, UmoProp_borderTopStyle, 0, rule, &changed), 0u);
    // Entries appear in the order they were stored, and "!" marks the important width. The text
    // refused for color leaves no entry.
    EXPECT_EQ(dumpRule(rule), "90=len:8192! 37=\"Serif\" 3=\"a.png\" 14=solid");
    // Only the two converted values hold text to release; length and keyword were built by hand
    // from plain numbers.
    CssValue_free(&text);
    CssValue_free(&address);
    Umo_Rule_free(rule);
}

}  // namespace
