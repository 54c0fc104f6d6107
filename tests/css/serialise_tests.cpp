// CSS serialiser and style hooks: declarations printed back, shorthand
// values joined from their parts, and the five hook slots.
#include <gtest/gtest.h>

#include "css/css_parser.h"
#include "css/css_serialise.h"
#include "engine/document/style.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/css/css_support.h"
#include "tests/support/strings.h"

namespace {

// Parses declaration strings into a rule and compares the text printed back with exact expected
// strings. Styled owns the rule for one test; its all() and value() ask the serialiser for heap
// text, which take copies into a std::string and frees. The round trip cases go one step further
// and feed the printed text to a second rule. The hook test drives the same rule through
// Css_styleHooks step by step, so each expectation there depends on the calls before it.
std::string take(char16_t* text)
{
    // Null is turned into a visible marker, so a case can expect "no text at all" and tell it from
    // a text that is merely empty.
    if (text == nullptr)
        return "<null>";
    std::string out = narrow(text, UStr_len(text));
    Heap_free(text);
    return out;
}

struct Styled {
    Umo_Rule* rule = nullptr;
    explicit Styled(const std::string& declarations)
    {
        // These are EXPECT and not ASSERT because gtest's fatal assertions return from the
        // function, which a constructor does not allow. After a failure the object still exists
        // and the test goes on.
        EXPECT_EQ(Umo_Rule_create(&rule), 0u);
        std::u16string text = TestStr_u16(declarations);
        EXPECT_EQ(Css_parseStyleAttribute(text.data(), text.size(), rule), 0u);
    }
    ~Styled() { Umo_Rule_free(rule); }
    std::string all() const { return take(Css_declarationsText(rule)); }
    std::string value(const char* name) const
    {
        std::u16string n = TestStr_u16(name);
        return take(Css_propertyValueText(rule, n.data(), n.size()));
    }
};

struct TextCase {
    const char* id;
    const char* declarations;
    const char* property;  // null: all declarations
    const char* text;
};
class Texts : public testing::TestWithParam<TextCase> {};

TEST_P(Texts, Print)
{
    const TextCase& c = GetParam();
    Styled s(c.declarations);
    EXPECT_EQ(c.property != nullptr ? s.value(c.property) : s.all(), c.text) << c.declarations;
}

// A joined value holds only what the rule can supply. "margin: 1px 2px" is stored as four sides
// and read back as 1px 2px 1px 2px, while margin-top alone gives just 3px. With border, the colour
// is equal on all four sides but the widths are 1px and 2px, so only #ff0000 is printed.
// Percentages and plain factors carry two decimals, pixel lengths none. The two pair values,
// position and spacing, end in "; " even as the last declaration, and the expected texts include
// it.
const TextCase kTextCases[] = {
    {"important", "text-align: center; font-weight: bold !important", nullptr,
     "text-align:center; font-weight:bold!important"},
    {"positionPair", "background-position: 10px 20%", nullptr, "background-position:10px 20.00%; "},
    {"spacingPair", "border-spacing: 2px", nullptr, "border-spacing:2px 2px; "},
    {"imageAddress", "background-image: url(a.png)", nullptr, "background-image:url(a.png)"},
    {"contentText", "content: \"x y\"", nullptr, "content:\"x y\""},
    {"lineHeightFactor", "line-height: 1.4", nullptr, "line-height:1.40"},
    {"lineHeightLength", "line-height: 12px", nullptr, "line-height:12px"},
    {"empty", "foo: bar", nullptr, "<null>"},
    {"marginTopOnly", "margin-top: 3px", "margin", "3px"},
    {"marginAll", "margin: 1px 2px", "margin", "1px 2px 1px 2px"},
    {"borderEqualColours", "border-color: red; border-width: 1px 2px", "border", "#ff0000"},
    {"borderAll", "border: 1px solid red", "border", "#ff0000 solid 1px"},
    {"borderSide", "border-left: 1px dashed blue", "border-left", "1px #0000ff dashed"},
    {"font", "font: italic bold 12px/1.5 Georgia, serif", "font", "12px 1.50 italic bold Georgia,serif"},
    {"background", "background: #fff url(b.png) no-repeat 0 50%", "background",
     "#ffffff url(b.png) 0px 50.00% no-repeat scroll"},
    {"positionHalf", "background-image: url(b.png)", "background-position", "<null>"},
    {"longhand", "color: red", "COLOR", "#ff0000"},
    {"absentLonghand", "color: red", "float", "<null>"},
    {"notAProperty", "color: red", "colour", "<null>"},
};
INSTANTIATE_TEST_SUITE_P(Css, Texts, testing::ValuesIn(kTextCases), caseName);

// Text values written back quoted and escaped: what a page puts in a string
// or an address reads back as the same value, never as another declaration
// (cssText and the style hooks print a rule and parse it again).
struct RoundTripCase {
    const char* id;
    const char* declarations;
    const char* printed;
};
class RoundTrips : public testing::TestWithParam<RoundTripCase> {};

// The declarations of a rule as UTF-8 text, backslashes and all.
std::string printedText(const Umo_Rule* rule)
{
    char16_t* text = Css_declarationsText(rule);
    std::string out = text != nullptr ? TestStr_utf8(text) : "<null>";
    Heap_free(text);
    return out;
}

// Checks a fixed point: the first print must match the table, and parsing that print must give a
// rule that prints the same again.
TEST_P(RoundTrips, ReadBackAsTheSameValue)
{
    const RoundTripCase& c = GetParam();
    Styled first(c.declarations);
    const std::string printed = printedText(first.rule);
    EXPECT_EQ(printed, c.printed);
    Styled second(printed);
    EXPECT_EQ(printedText(second.rule), printed);
    // No case declares a colour outside a string, address or escaped name. If the quotes around
    // "x; color: red" were lost in printing, the second parse would find a color declaration here.
    EXPECT_EQ(second.value("color"), "<null>");
}

const RoundTripCase kRoundTripCases[] = {
    {"contentSemicolon", "content: \"x; color: red\"", "content:\"x; color: red\""},
    {"contentQuoteAndBackslash", "content: 'a\"b\\\\'", "content:\"a\\\"b\\\\\""},
    {"contentTab", "content: \"a\tb\"", "content:\"a\tb\""},
    {"contentBrace", "content: '}p{color:red'", "content:\"}p{color:red\""},
    {"familyQuoteInString", "font-family: 'a\"; color: red; \"', serif",
     "font-family:\"a\\\"; color: red; \\\"\",serif"},
    {"familyEscapedIdentifier", "font-family: a\\;color\\:red", "font-family:\"a;color:red\""},
    {"familyPlain", "font-family: \"Times New Roman\", Arial, serif", "font-family:\"Times New Roman\",Arial,serif"},
    {"imageAddressParenthesis", "background-image: url(\"x); color: red\")",
     "background-image:url(\"x); color: red\")"},
    {"imageAddressSpace", "list-style-image: url('a b.png')", "list-style-image:url(\"a b.png\")"},
    {"quotesOfQuotes", "quotes: '\"' '\"'", "quotes:\"\\\"\" \"\\\"\""},
};
INSTANTIATE_TEST_SUITE_P(Css, RoundTrips, testing::ValuesIn(kRoundTripCases), caseName);

TEST(CssHooks, Slots)
{
    const CssHooks& h = Css_styleHooks;
    Styled s("color: red; float: left");
    EXPECT_EQ(take(h.styleText(s.rule, 1)), "color:#ff0000; float:left");
    // With 2 as the second argument there is no text to read, and the write below reports success
    // yet leaves the rule as it was.
    EXPECT_EQ(take(h.styleText(s.rule, 2)), "<null>");

    EXPECT_EQ(h.setStyleText(s.rule, 2, u"color: blue"), 0u);
    EXPECT_EQ(s.all(), "color:#ff0000; float:left");
    // Setting the text replaces the whole rule: color and float are gone afterwards. The two
    // margin values spread to top and bottom 0, right and left 1px.
    EXPECT_EQ(h.setStyleText(s.rule, 1, u"margin: 0 1px"), 0u);
    EXPECT_EQ(s.all(), "margin-top:0px; margin-right:1px; margin-bottom:0px; margin-left:1px");
    EXPECT_EQ(h.setStyleText(s.rule, 1, u""), 0u);
    EXPECT_EQ(s.all(), "<null>");

    // Starts at -1 so that the 0 expected next proves the hook stores a result even when it
    // rejects the name with 8.
    int changed = -1;
    EXPECT_EQ(h.setProperty(s.rule, u"colour", u"red", 0, 0, &changed), 8u);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(h.setProperty(s.rule, u"padding", u"2px", 0, 0, &changed), 0u);
    EXPECT_EQ(changed, 1);
    // The padding shorthand has already stored 2px for the top side, so setting the same value
    // again succeeds but reports no change.
    EXPECT_EQ(h.setProperty(s.rule, u"padding-top", u"2px", 0, 0, &changed), 0u);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(take(h.propertyText(s.rule, u"padding")), "2px 2px 2px 2px");

    EXPECT_EQ(h.propertyKind(u"color"), 29u);
    // A shorthand has no kind of its own and gives 0, the same answer as an unknown name.
    EXPECT_EQ(h.propertyKind(u"margin"), 0u);
    EXPECT_EQ(h.propertyKind(u"foo"), 0u);
}

}  // namespace
