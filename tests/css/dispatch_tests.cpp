// Property dispatch: term counts, number modes, the shorthands and their
// defaults, explicit inherit, and what each declaration writes into a rule.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "css/css_dispatch.h"
#include "css/css_tables.h"
#include "engine/document/style.h"
#include "platform/heap.h"
#include "tests/css/css_support.h"
#include "tests/support/alloc_failure.h"

namespace {

// Runs single declarations through the whole path from text to rule: collectTerms splits the
// value, Css_lookupProperty finds the property number, Css_parsePropertyValue writes into a rule,
// and dumpRule turns that rule into text to compare. A table covers shorthands, defaults and
// refused values. Separate tests cover importance, the four-sides helper and running out of
// memory. Error, handled and changed are kept apart, because a declaration can be handled without
// writing anything.
struct Applied {
    ErrorNumber error = 0;
    int handled = 0;
    int changed = 0;
};

// The terms are freed on return, so whatever text the rule is to keep must be its own by then. The
// value may start with a blank, but the name is looked up exactly as given.
Applied apply(Umo_Rule* rule, const std::string& name, const std::string& value, int important = 0)
{
    std::u16string text = TestStr_u16(name);
    Terms terms;
    collectTerms(value, &terms);
    Applied applied;
    // The result is passed on even for an unknown name; the "colour" row expects the parser to
    // answer handled 0 for it.
    std::uint32_t property = Css_lookupProperty(text.data(), text.size());
    applied.error = Css_parsePropertyValue(nullptr, terms.parts, terms.count, property, important, rule,
                                           &applied.handled, &applied.changed);
    return applied;
}

// Ties the rule's life to the scope, also when an ASSERT leaves the test early. It must not be
// copied, as both copies would free the same rule.
struct RuleGuard {
    Umo_Rule* rule = nullptr;
    RuleGuard() { EXPECT_EQ(Umo_Rule_create(&rule), 0u); }
    ~RuleGuard() { Umo_Rule_free(rule); }
};

struct DispatchCase {
    const char* id;
    // Shows what a declaration resets or leaves alone: "background" replaces an earlier colour and
    // attachment with the defaults, while "border: 1px solid" keeps an earlier top colour.
    const char* before;  // "name: value" declarations applied first, ";" between
    const char* name;
    const char* value;
    // 1 does not promise a change: "background: red, blue" is handled and writes nothing, whereas
    // "clip: auto" is not handled at all.
    int handled;
    // Compared as one string, so the order of the declarations counts too. Empty means that the
    // rule holds nothing.
    const char* rule;  // the rule's declarations afterwards
};

class DispatchCases : public testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchCases, Writes)
{
    const DispatchCase& c = GetParam();
    RuleGuard guard;
    std::string before = c.before;
    // Cuts one declaration off the front each time. Without a ";" end is npos, substr takes all
    // that is left, and before becomes empty. Names are not trimmed, so no blank may follow the
    // ";".
    while (!before.empty()) {
        std::size_t end = before.find(';');
        std::string declaration = before.substr(0, end);
        std::size_t colon = declaration.find(':');
        Applied first = apply(guard.rule, declaration.substr(0, colon), declaration.substr(colon + 1));
        // Stops the case here, since the final dump would mean little if the starting rule was not
        // built.
        ASSERT_EQ(first.handled, 1) << declaration;
        before = end == std::string::npos ? "" : before.substr(end + 1);
    }
    Applied applied = apply(guard.rule, c.name, c.value);
    EXPECT_EQ(applied.error, 0u);
    EXPECT_EQ(applied.handled, c.handled) << c.name << ": " << c.value;
    EXPECT_EQ(dumpRule(guard.rule), c.rule) << c.name << ": " << c.value;
}

// Lengths count 65536 to the inch and 96 pixels to the inch, cut to whole numbers: 1px is 682, 2px
// 1365, 12px 8192. Percentages and ems are scaled by 65536 as well, so 50% is 3276800 and 2em is
// 131072. A line height of 1.5 gives 98306, not the exact 98304: it equals 65536 + 5 * 6554, just
// as 1.2 equals 65536 + 2 * 6554. Missing box sides follow CSS: with three values the fourth side
// repeats the second.
const DispatchCase kDispatchCases[] = {
    // Boxes.
    {"marginThree", "", "margin", "1px 2px 3px", 1, "51=len:682 52=len:1365 53=len:2048 54=len:1365"},
    {"marginOne", "", "margin", "-1px", 1, "51=len:-682 52=len:-682 53=len:-682 54=len:-682"},
    {"marginAutoSides", "", "margin", "0 auto", 1, "51=len:0 52=auto 53=len:0 54=auto"},
    {"marginAutoInOrder", "", "margin", "auto 1px 2px", 1, "51=auto 52=len:682 53=len:1365 54=len:682"},
    {"marginOtherKeyword", "", "margin", "0 bold", 1, "51=len:0 52=len:0 53=len:0 54=len:0"},
    {"paddingNegative", "", "padding", "1px -2px", 0, ""},
    {"paddingFour", "", "padding", "1in 2in 3in 4in", 1, "66=len:65536 67=len:131072 68=len:196608 69=len:262144"},
    {"borderColorTwo", "", "border-color", "red green", 1, "8=#ff0000 9=#008000 10=#ff0000 11=#008000"},
    {"borderStyleOne", "", "border-style", "dotted", 1, "14=dotted 15=dotted 16=dotted 17=dotted"},
    {"borderWidthKeywords", "", "border-width", "thin thick", 1, "18=thin 19=thick 20=thin 21=thick"},
    {"borderSpacingOne", "", "border-spacing", "2px", 1, "12=len:1365 13=len:1365"},
    {"borderSpacingTwo", "", "border-spacing", "1px 2px", 1, "12=len:682 13=len:1365"},
    {"clipRect", "", "clip", "rect(1px, auto, 3px, 4px)", 1, "25=len:682 26=len:2048 27=len:2730 28=len:2048"},
    {"clipNotRect", "", "clip", "auto", 0, ""},
    // Borders and outlines.
    {"borderColourOnly", "", "border", "red", 1,
     "18=medium 19=medium 20=medium 21=medium 8=#ff0000 9=#ff0000 10=#ff0000 11=#ff0000 14=none 15=none 16=none "
     "17=none"},
    {"borderLeavesColours", "border-top-color: blue", "border", "1px solid", 1,
     "8=#0000ff 18=len:682 19=len:682 20=len:682 21=len:682 14=solid 15=solid 16=solid 17=solid"},
    {"borderLastMagnitude", "", "border", "1px 2px solid", 1,
     "18=len:1365 19=len:1365 20=len:1365 21=len:1365 14=solid 15=solid 16=solid 17=solid"},
    {"borderZeroSolid", "", "border", "0 solid", 1,
     "18=len:0 19=len:0 20=len:0 21=len:0 14=solid 15=solid 16=solid 17=solid"},
    {"borderZeroSolidColour", "", "border", "0 solid #ccc", 1,
     "18=len:0 19=len:0 20=len:0 21=len:0 8=#cccccc 9=#cccccc 10=#cccccc 11=#cccccc 14=solid 15=solid 16=solid "
     "17=solid"},
    {"borderComma", "", "border", "1px, solid", 0, ""},
    {"borderTop", "", "border-top", "2px dashed", 1, "18=len:1365 14=dashed"},
    {"borderLeftDefaults", "", "border-left", "thick", 1, "21=thick 17=none"},
    {"borderBottomFull", "", "border-bottom", "1px dotted #000", 1, "20=len:682 10=#000000 16=dotted"},
    {"outlineOwnProperties", "border: 1px solid red", "outline", "2px dotted blue", 1,
     "18=len:682 19=len:682 20=len:682 21=len:682 8=#ff0000 9=#ff0000 10=#ff0000 11=#ff0000 14=solid 15=solid "
     "16=solid 17=solid 64=len:1365 62=#0000ff 63=dotted"},
    {"outlineDefaults", "", "outline", "red", 1, "64=medium 62=#ff0000 63=none"},
    {"outlineColour", "", "outline-color", "red", 1, "62=#ff0000"},
    {"outlineStyle", "", "outline-style", "dashed", 1, "63=dashed"},
    {"outlineWidth", "", "outline-width", "thin", 1, "64=thin"},
    // Backgrounds.
    {"backgroundImage", "background-color: red;background-attachment: fixed", "background", "url(x.png) no-repeat",
     1, "2=transparent 3=\"x.png\" 6=no-repeat 1=scroll 4=pc:0 5=pc:0"},
    {"backgroundColourNumber", "", "background", "red 10px", 1,
     "2=#ff0000 3=none 6=repeat 1=scroll 4=len:6826 5=pc:3276800"},
    {"backgroundKeywords", "", "background", "bottom right fixed", 1,
     "2=transparent 3=none 6=repeat 1=fixed 4=pc:6553600 5=pc:6553600"},
    {"backgroundVerticalOnly", "", "background", "top", 1,
     "2=transparent 3=none 6=repeat 1=scroll 4=pc:3276800 5=pc:0"},
    {"backgroundComma", "", "background", "red, blue", 1, ""},
    {"backgroundUnknown", "", "background", "red solid", 1, ""},
    {"backgroundInherit", "", "background", "inherit", 1,
     "2=inherit 3=inherit 6=inherit 1=inherit 4=inherit 5=inherit"},
    {"positionTop", "", "background-position", "top", 1, "4=pc:3276800 5=pc:0"},
    {"positionThree", "", "background-position", "10px 20px 30px", 1, ""},
    {"positionTwo", "", "background-position", "left 10px", 1, "4=pc:0 5=len:6826"},
    {"positionCenter", "", "background-position", "center", 1, "4=pc:3276800 5=pc:3276800"},
    // Single-valued properties.
    {"displayTablePart", "", "display", "table-cell", 1, "34=block"},
    {"backgroundImageNone", "", "background-image", "none", 1, "3=none"},
    {"displayTwo", "", "display", "inline block", 1, ""},
    {"colourInherit", "", "color", "inherit", 1, "29=inherit"},
    {"colourEmptyRemoves", "color: red", "color", "", 1, ""},
    {"colourTwo", "", "color", "red green", 1, ""},
    {"colourBad", "", "color", "sans-serif", 0, ""},
    {"widthTwo", "", "width", "10px 20px", 0, ""},
    {"widthNegative", "", "width", "-1px", 0, ""},
    {"zIndex", "", "z-index", "3", 1, "92=int:3"},
    {"lineHeight", "", "line-height", "1.5", 1, "47=int:98306"},
    {"lineHeightComma", "", "line-height", "1, 2", 0, ""},
    {"textDecoration", "", "text-decoration", "underline", 1, "80=underline"},
    {"noEffect", "", "azimuth", "left", 1, ""},
    {"unknownName", "", "colour", "red", 0, ""},
    {"textAlignString", "", "text-align", "'.'", 1, "79=\".\""},
    // Fonts.
    {"fontSizeTwo", "", "font-size", "12px 14px", 1, ""},
    {"fontSizeNegative", "", "font-size", "-2px", 0, ""},
    {"fontSizeKeyword", "", "font-size", "x-large", 1, "38=x-large"},
    {"fontSizeOtherKeyword", "", "font-size", "bold", 1, ""},
    {"fontWeightNumber", "", "font-weight", "700", 1, "43=700"},
    {"fontWeightTwo", "", "font-weight", "bold 700", 0, ""},
    // A value the property does not take is dropped and the earlier one stands.
    {"fontWeightOffTheGrid", "font-weight: bold", "font-weight", "650", 0, "43=bold"},
    {"fontWeightLength", "font-weight: 300", "font-weight", "12px", 0, "43=300"},
    {"fontWeightColour", "font-weight: bold", "font-weight", "red", 0, "43=bold"},
    {"fontWeightBolder", "", "font-weight", "bolder", 1, "43=bolder"},
    {"fontWeightInherit", "", "font-weight", "inherit", 1, "43=inherit"},
    {"floatLength", "float: left", "float", "12px", 0, "36=left"},
    {"fontStyleColour", "font-style: italic", "font-style", "#f00", 0, "41=italic"},
    {"positionNumber", "position: absolute", "position", "2", 0, "74=absolute"},
    {"fontShorthand", "", "font", "italic bold 12px/1.5 Georgia, serif", 1,
     "41=italic 43=bold 38=len:8192 47=int:98306 37=\"Georgia,serif\""},
    {"fontStretchAsSize", "", "font", "condensed 12px serif", 1, "38=condensed 47=len:8192 37=\"serif\""},
    {"fontKeywordSize", "", "font", "small-caps small 2em Arial Black", 1,
     "42=small-caps 38=small 47=em:131072 37=\"Arial Black\""},
    {"fontComma", "", "font", "12px, serif", 0, ""},
    {"fontNumberThenFamily", "", "font", "12px/1.2 sans-serif", 1, "38=len:8192 47=int:78644 37=\"sans-serif\""},
    {"fontInherit", "", "font", "inherit", 1,
     "38=inherit 47=inherit 42=inherit 41=inherit 43=inherit 40=inherit 37=inherit"},
    {"familyList", "", "font-family", "\"Times New Roman\", Arial,serif", 1,
     "37=\"\"Times New Roman\",Arial,serif\""},
    {"familyInherit", "", "font-family", "inherit", 1, "37=inherit"},
    {"familyNumber", "", "font-family", "Arial 12px", 0, ""},
    {"quotes", "", "quotes", "'<' '>'", 1, "75=\"\"<\" \">\"\""},
    // Lists.
    {"listNoneImage", "", "list-style", "none url(b.png)", 1, "50=none 48=\"b.png\""},
    {"listNone", "", "list-style", "none", 1, "50=none 48=none"},
    {"listTypePosition", "", "list-style", "square inside", 1, "50=square 49=inside"},
    {"listOnceEach", "", "list-style", "disc circle", 1, "50=disc"},
};

INSTANTIATE_TEST_SUITE_P(Css, DispatchCases, testing::ValuesIn(kDispatchCases),
                         caseName);

// All steps work on one rule, so each expectation depends on the calls before it.
TEST(CssDispatch, ImportantAndChanges)
{
    RuleGuard guard;
    Applied a = apply(guard.rule, "margin", "1px", 1);
    EXPECT_EQ(a.handled, 1);
    EXPECT_EQ(a.changed, 1);
    EXPECT_EQ(dumpRule(guard.rule), "51=len:682! 52=len:682! 53=len:682! 54=len:682!");
    // A plain value does not replace an important one.
    a = apply(guard.rule, "margin", "2px");
    EXPECT_EQ(a.changed, 0);
    // Repeating the same important value reports no change: changed tells whether the rule differs
    // afterwards, not whether something was accepted.
    a = apply(guard.rule, "margin", "1px", 1);
    EXPECT_EQ(a.changed, 0);
    // Only sides 52 and 54 get a new value here, and that is enough to set changed.
    a = apply(guard.rule, "margin", "1px 2px", 1);
    EXPECT_EQ(a.changed, 1);
    EXPECT_EQ(dumpRule(guard.rule), "51=len:682! 52=len:1365! 53=len:682! 54=len:1365!");
}

TEST(CssDispatch, FourSidesRule)
{
    RuleGuard guard;
    // One more value than there are sides, each with its own number, so the dump shows which entry
    // every side was given.
    CssValue values[5];
    for (int i = 0; i < 5; ++i)
        values[i] = CssValue{UmoType_integer, CssKind_magnitude, i + 1};
    int changed = 0;
    // A count of 0 succeeds and leaves the rule empty.
    EXPECT_EQ(Css_setFourSides(0, 51, values, 0, guard.rule, &changed), 0u);
    EXPECT_EQ(dumpRule(guard.rule), "");
    // With five values the first four are used and the 5 appears nowhere.
    EXPECT_EQ(Css_setFourSides(5, 51, values, 0, guard.rule, &changed), 0u);
    EXPECT_EQ(dumpRule(guard.rule), "51=int:1 52=int:2 53=int:3 54=int:4");
    // Side 54 falls back to the second value, so it goes from 4 to 2 while the others stay.
    EXPECT_EQ(Css_setFourSides(3, 51, values, 0, guard.rule, &changed), 0u);
    EXPECT_EQ(dumpRule(guard.rule), "51=int:1 52=int:2 53=int:3 54=int:2");
    // A pair takes no third value: the call answers 0, yet 12 and 13 do not show up in the rule.
    EXPECT_EQ(Css_setPair(3, 12, values, 0, guard.rule, &changed), 0u);
    EXPECT_EQ(dumpRule(guard.rule), "51=int:1 52=int:2 53=int:3 54=int:2");
}

}  // namespace

namespace {

// Each allocation in turn fails: the call answers 1 and leaks nothing (the
// sanitizer build checks), until the call needs no more and succeeds.
TEST(CssDispatch, AllocationFailures)
{
    // A fresh rule and terms for each run, made outside it.
    auto guard = std::make_unique<RuleGuard>();
    // Held by pointer because Terms can be neither copied nor assigned; a new round needs new
    // objects.
    auto terms = std::make_unique<Terms>(), image = std::make_unique<Terms>();
    // Captures the pointers by reference, so it fills whichever Terms they hold at the time. It is
    // called outside the run being tested, which keeps the collector's own allocations out of the
    // failures.
    auto collect = [&] {
        collectTerms("italic bold 12px/1.5 'Times New Roman', serif", terms.get());
        collectTerms("url(a.png) red", image.get());
    };
    collect();
    std::string dump;
    int handled = 0, changed = 0;
    const long failing = AllocFailure_loop(
        [&] {
            // Cleared for each run, so that results of an earlier one can't pass for this one's.
            handled = changed = 0;
            // The font goes first and the background follows only if it succeeded, both into the
            // same rule. The error returned is thus that of the last call made.
            ErrorNumber error = Css_parsePropertyValue(nullptr, terms->parts, terms->count, CssProp_font, 0,
                                                       guard->rule, &handled, &changed);
            if (error == 0)
                error = Css_parsePropertyValue(nullptr, image->parts, image->count, CssProp_background, 0,
                                               guard->rule, &handled, &changed);
            return error;
        },
        [&](const AllocFailureStep& step) {
            // What the rule took before the failure stays the rule's.
            EXPECT_EQ(step.error, step.injected ? ErrorNumber{Err_outOfMemory} : ErrorNumber{0}) << step.n;
            if (step.error != 0) {
                // Holds for the second call too: the font may already have set handled to 1, so
                // the failing background call has to clear it.
                EXPECT_EQ(handled, 0) << step.n;
            } else {
                // Only a successful run fills the dump, and it must be read before the guard below
                // is replaced and its rule freed.
                dump = dumpRule(guard->rule);
            }
            // A failed run may leave a half-filled rule, so the next one gets a new rule and new
            // terms, and starts from the same state.
            guard = std::make_unique<RuleGuard>();
            terms = std::make_unique<Terms>();
            image = std::make_unique<Terms>();
            collect();
        },
        {500});
    EXPECT_EQ(dump,
              "41=italic 43=bold 38=len:8192 47=int:98306 37=\"\"Times New Roman\",serif\" "
              "2=#ff0000 3=\"a.png\" 6=repeat 1=scroll 4=pc:0 5=pc:0");
    // Also guards the test itself: a loop in which no allocation failed would otherwise pass
    // unnoticed.
    EXPECT_GE(failing, 10);  // the family text, the copies the rule keeps
}

TEST(CssTokenizer, AllocationFailures)
{
    // With the C++ escapes resolved, the tokenizer sees a\62 c 'x\'y' url("q\)") #a\-b. Each
    // escape should lose just its backslash: \62 stays the digits 62 and does not become the
    // letter b, and the escaped quote and bracket do not end their tokens.
    std::u16string source = u"a\\62 c 'x\\'y' url(\"q\\)\") #a\\-b";
    std::string dump;
    const long failing = AllocFailure_loop(
        [&] {
            CssTokenizer t;
            ErrorNumber error = CssTokenizer_initText(&t, nullptr, source.data(), source.size(), 0, nullptr);
            // Every run starts the dump afresh, so after the loop it holds the tokens of the last
            // run alone.
            dump.clear();
            // Entered whatever the set-up answered, so even a tokenizer that failed has to arrive
            // at its end token.
            while (t.token != CssTok_end) {
                dump += tokenLine(&t) + " | ";
                Css_nextToken(&t, 1);
            }
            // An error during set-up takes precedence; otherwise the one recorded while reading
            // tokens counts. It is read before the tokenizer is finalised.
            if (error == 0)
                error = t.error;
            CssTokenizer_final(&t);
            return error;
        },
        AllocFailure_expectClean, {500});
    // No whitespace tokens appear, because the loop asks for them to be skipped.
    EXPECT_EQ(dump, "IDENT \"a62\" | IDENT \"c\" | STRING \"x'y\" | URI \"q)\" | HASH \"#a-b\" | ");
    EXPECT_GE(failing, 4);  // the text's copy and one for each escaped token
}

}  // namespace
