// CSS sheet parser: selectors and the rules made of them, CSS 2.1 error
// recovery, specificity and origins, @import loading with its depth and
// cycle limits, real sheets parsed and printed back, hostile input and
// allocation failures.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "css/css_parser.h"
#include "css/css_serialise.h"
#include "engine/document/stylesheet_list.h"
#include "net/url.h"
#include "platform/heap.h"
#include "tests/css/css_support.h"
#include "tests/css/sheet_support.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"

namespace {

// Parses style sheets and compares the rules that come out with expected text, one line per rule:
// selector, declarations in braces, priority. Tables drive the checks of selectors, error recovery
// and priorities. The other tests build their own input: style attribute text, small sheets
// written to a folder and linked by @import, installed sheets, and damaged or oversized text. The
// context and document come from the shared fixture, so a test has only its own sheets and rules
// to create and release.
struct SheetCase {
    const char* id;
    const char* css;
    const char* dump;  // dumpSheet lines
};

// One test body serves two tables, so a new selector or recovery case needs only a row. Each row
// is parsed under the fixture's own document.
class SheetCases : public SheetFixture, public testing::WithParamInterface<SheetCase> {};

TEST_P(SheetCases, Dump)
{
    // The whole dump is compared, so a dropped selector shows as a missing line. How much is
    // dropped differs: the child combinator in "h1, a > b" takes the h1 rule with it, while the
    // attribute in "h1, a[href] span" costs only its own selector. Classes print in the order
    // their names were first met, which is why .b.a after .a comes out as .a.b.
    EXPECT_EQ(parsed(GetParam().css), GetParam().dump) << GetParam().css;
}

// Selectors: keys, combinators, pseudo-classes, specificity, and the
// selectors that are dropped whole.
const SheetCase kSelectorCases[] = {
    {"group", "h1, h2 { color: red }", "h1 {color:#ff0000} 1\nh2 {color:#ff0000} 1\n"},
    {"adjacent", "a + b {color:red}", "a + b {color:#ff0000} 2\n"},
    {"descendant", "div  p span {color:red}", "div p span {color:#ff0000} 3\n"},
    {"childDropsRuleSet", "h1, a > b {color:red}", ""},
    {"classesOncePerName", ".b.a.b {color:red}", ".b.a {color:#ff0000} 30\n"},
    {"classOrderByNameId", ".a {color:red} .b.a {color:red}", ".a {color:#ff0000} 10\n.a.b {color:#ff0000} 20\n"},
    {"compoundKey", "div.b.a#top {color:red}", "div.b.a#top {color:#ff0000} 121\n"},
    {"universal", "* {color:red} *.x {color:red} .x {color:red}",
     "* {color:#ff0000} 0\n.x {color:#ff0000} 10\n.x {color:#ff0000} 10\n"},
    {"twoIdsDropped", "#x#y {color:red}", ""},
    {"twoIdsDropSelector", "p#x#y span {color:red}", ""},
    {"attributeDropsSelector", "a[href] span {color:red}", ""},
    {"attributeDropsOneOfGroup", "h1, a[href] span {color:red}", "h1 {color:#ff0000} 1\n"},
    {"bareClassAttributeIgnored", "p.x[class] {color:red}", "p.x {color:#ff0000} 11\n"},
    {"classAttributeWithValue", "p.x[class=y] {color:red}", ""},
    {"malformedAttribute", "a[=x] span {color:red} p {color:blue}", "p {color:#0000ff} 1\n"},
    {"hover", "a:hover {color:red}", "a:hover {color:#ff0000} 11\n"},
    {"twoPseudoClasses", "a:hover:focus {color:red}", ""},
    {"unknownPseudoDropsSelector", "p:foo div {color:red}", ""},
    {"pseudoPrefixIsNotAName", "a:hovering {color:red}", ""},
    {"pseudoFunction", "p:lang(en) {color:red}", ""},
    {"pseudoElementOnSubject", "p:first-line {color:red} p:before {color:red}",
     "p:first-line {color:#ff0000} 11\np:before {color:#ff0000} 11\n"},
    {"pseudoElementNotSubject", "p:first-line span {color:red}", ""},
    {"nineCompoundsKept", "a b c d e f g h i {color:red}", "a b c d e f g h i {color:#ff0000} 9\n"},
    {"tenCompoundsDropped", "a b c d e f g h i j {color:red}", ""},
    {"combinatorAtEnd", "a + {color:red}", ""},
    {"noDeclarationTaken", "p { foo: bar }", ""},
    {"declarationWithoutEffect", "p { azimuth: left }", "p {} 1\n"},
    {"emptySelectorInGroup", "p, { color: red }", "p {color:#ff0000} 1\n"},
    {"dotWithoutName", "p. span {color:red}", ""},
};
// The first argument is a prefix that keeps these rows apart from the other instantiation of the
// same test. GoogleTest needs the names made by caseName to be unique within one instantiation and
// built from letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(CssSelectors, SheetCases, testing::ValuesIn(kSelectorCases), caseName);

// Error recovery: the statements after a bad one are kept.
const SheetCase kRecoveryCases[] = {
    {"unknownAtRuleBlock", "@foo bar { p { color: red } } q { color: blue }", "q {color:#0000ff} 1\n"},
    {"unknownAtRuleStatement", "@foo bar; q { color: blue }", "q {color:#0000ff} 1\n"},
    {"badDeclarationBraces", "p { color:green; color{;color:maroon} } q {color:blue}",
     "p {color:#008000} 1\nq {color:#0000ff} 1\n"},
    {"equalsAsColon", "p { color = red }", "p {color:#ff0000} 1\n"},
    {"termListStops", "p { color: red = blue }", "p {color:#ff0000} 1\n"},
    {"tooManyTermsTaken", "p { color: red green; font-size: 12px }", "p {font-size:12px} 1\n"},
    {"junkAfterImportant", "p { color: red !important junk; font-size: 12px }", "p {font-size:12px} 1\n"},
    {"important", "p { color: red !important }", "p {color:#ff0000!important} 1\n"},
    {"vendorProperty", "p { -moz-opacity: 0.5; color: red }", "p {color:#ff0000} 1\n"},
    {"unbalancedParen", "p { color: red; foo: (; color: blue } q { color: green }",
     "p {color:#ff0000} 1\nq {color:#008000} 1\n"},
    {"unbalancedBracket", "p { foo: [ ; color: blue } q { color: green }", "q {color:#008000} 1\n"},
    {"strayCloser", "p { color: red } } q { color: blue }", "p {color:#ff0000} 1\nq {color:#0000ff} 1\n"},
    {"selectorWithoutBlock", "p color: red } q { color: blue }", "q {color:#0000ff} 1\n"},
    {"lateImportSkipped", "p {color:red} @import 'x.css'; q {color:blue}", "p {color:#ff0000} 1\nq {color:#0000ff} 1\n"},
    {"mediaPrint", "@media print { p { color: red } } p { color: blue }", "p {color:#0000ff} 1\n"},
    {"mediaScreen", "@media screen, print { p { color: red } }", "p {color:#ff0000} 1\n"},
    {"mediaWithAtRuleInside", "@media screen { @font-face { font-family: x } p {color:red} } q {color:blue}",
     "p {color:#ff0000} 1\nq {color:#0000ff} 1\n"},
    {"pageIgnored", "@page :first { margin: 1in } p {color:red}", "p {color:#ff0000} 1\n"},
    {"brokenPageKeepsNext", "@page :first margin: 1in } p {color:red}", "p {color:#ff0000} 1\n"},
    {"fontFaceIgnored", "@font-face { font-family: x } p {color:red}", "p {color:#ff0000} 1\n"},
    {"charset", "@charset \"utf-8\"; p {color:red}", "p {color:#ff0000} 1\n"},
    {"commentMarkers", "<!-- -->", ""},
    {"insideCommentMarkers", "<!-- p {color:red} --> <!-- q {color:blue} -->",
     "p {color:#ff0000} 1\nq {color:#0000ff} 1\n"},
    {"rgb", "p { color: rgb(255, 50%, -3) }", "p {color:#ff8000} 1\n"},
    {"rgbBadSeparator", "p { color: rgb(255; 0, 0); font-size: 12px } q {color:blue}",
     "p {font-size:12px} 1\nq {color:#0000ff} 1\n"},
    {"hexColourWithoutHash", "p { color: 00ff00 }", "p {color:#00ff00} 1\n"},
    {"entities", "p { color: &#114;ed }", "p {color:#ff0000} 1\n"},
    {"unterminated", "p { color: red", "p {color:#ff0000} 1\n"},
};
// Recovery works at the smallest unit that can be skipped. "color: red green" loses that
// declaration and keeps the font-size after it, "red = blue" keeps the term already read, and a
// block cut off by the end of the text still yields its rule. In rgb(255, 50%, -3) the percentage
// becomes 127.5, rounded to 80 hex, and the negative is clamped to 0, giving #ff8000.
INSTANTIATE_TEST_SUITE_P(CssRecovery, SheetCases, testing::ValuesIn(kRecoveryCases), caseName);

// Priority = specificity + origin bonus; the origins order user over
// default and author over both whatever the selector.
struct PriorityCase {
    const char* id;
    // Passed to the sheet when it is parsed, since the bonus belongs to the sheet's origin and not
    // to the selector text.
    std::uint32_t origin;
    const char* selector;
    // The full sum, bonus included: 0 is added for the default origin, 1000 for user and 2000 for
    // author.
    int priority;
};
class Priorities : public SheetFixture, public testing::WithParamInterface<PriorityCase> {};

// Reads the priority from the rule itself instead of the printed dump, so a change in printing
// cannot hide a change in the sum.
TEST_P(Priorities, Table)
{
    const PriorityCase& c = GetParam();
    Umo_StyleSheet* sheet = parse(std::string(c.selector) + " { color: red }", c.origin);
    Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
    // Must stop the test here: a dropped selector leaves no first rule, and the next line reads
    // through the pointer.
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->priority, c.priority);
    Umo_StyleSheet_release(sheet);
}

// The longest sum is div#x.a.b p:first-child: 1 for div, 100 for the id, 20 for two classes, 1 for
// p and 10 for the pseudo-class, 132 in all. A plain p from the user origin, at 1001, still
// outranks it, and an author * at 2000 outranks both.
const PriorityCase kPriorityCases[] = {
    {"defaultUniversal", UmoOrigin_default, "*", 0},
    {"defaultElement", UmoOrigin_default, "p", 1},
    {"defaultId", UmoOrigin_default, "#x", 100},
    {"defaultIdClassesElements", UmoOrigin_default, "div#x.a.b p:first-child", 1 + 100 + 20 + 1 + 10},
    {"userElement", UmoOrigin_user, "p", 1001},
    {"userClass", UmoOrigin_user, "p.a", 1011},
    {"authorUniversal", UmoOrigin_author, "*", 2000},
    {"authorPseudo", UmoOrigin_author, "a:link", 2011},
    {"authorAdjacent", UmoOrigin_author, "h1 + p", 2002},
};
INSTANTIATE_TEST_SUITE_P(CssOrigins, Priorities, testing::ValuesIn(kPriorityCases), caseName);

class CssSheets : public SheetFixture {};

// Covers the two ways declarations reach a rule without a sheet around them: a whole style
// attribute, then one property set by name on the same rule.
TEST_F(CssSheets, StyleAttributeAndPropertyText)
{
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    std::u16string text = u"color:#00f;;;font-weight:bold";
    // The empty declarations between the repeated semicolons are skipped without an error, and the
    // short colour #00f is stored as #0000ff.
    EXPECT_EQ(Css_parseStyleAttribute(text.data(), text.size(), rule), 0u);
    EXPECT_EQ(dumpRule(rule), "29=#0000ff 43=bold");

    int changed = 0;
    std::u16string name = u"colour";
    std::u16string value = u"red";
    // A property name that is not known is reported through the return value, and the changed flag
    // stays 0, so the caller can tell that the rule was left alone.
    EXPECT_EQ(Css_setPropertyText(rule, name.data(), name.size(), value.data(), value.size(), &changed), 8u);
    EXPECT_EQ(changed, 0);
    name = u"color";
    value = u"red !important";
    EXPECT_EQ(Css_setPropertyText(rule, name.data(), name.size(), value.data(), value.size(), &changed), 0u);
    EXPECT_EQ(changed, 1);
    // The new colour replaces the old value instead of adding a second entry, and the font weight
    // set earlier survives. The !important in the value is accepted and leaves no mark in this
    // dump.
    EXPECT_EQ(dumpRule(rule), "29=#ff0000 43=bold");
    Umo_Rule_free(rule);
}

TEST_F(CssSheets, MediaApplies)
{
    // One matching entry in a comma-separated list is enough. A shortened name counts ("scr" for
    // screen, "a" for all) but a longer one does not ("screens"); case and leading space are
    // ignored. Empty text gives 0, although an @import that names no medium is loaded, as d.css
    // shows in the import tests.
    const std::pair<const char16_t*, int> cases[] = {
        {u"", 0}, {u"screen, print", 1}, {u"scr", 1}, {u"a", 1}, {u"screens", 0}, {u"print", 0}, {u" ALL", 1},
    };
    for (auto [text, expected] : cases) {
        std::u16string s = text;
        // The text is passed as a begin and end pointer, so its length comes from the range and
        // not from a terminating zero.
        EXPECT_EQ(Css_mediaApplies(s.data(), s.data() + s.size()), expected) << narrow(s.data(), s.size());
    }
}

// ---------------------------------------------------------------- @import

class CssImports : public SheetFixture {
protected:
    // The base fixture is set up first, because the folder made here lies inside the home folder
    // it provides.
    void SetUp() override
    {
        SheetFixture::SetUp();
        dir_ = folders_.path("home") + "/css";
        // An ofstream creates no folders; without this the sheets would not be written and the
        // imports would find nothing.
        std::filesystem::create_directories(dir_);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before load reads it.
    void write(const std::string& name, const std::string& css) { std::ofstream(dir_ + "/" + name) << css; }
    // Parses the linked sheet name; returns the rules of every sheet of the
    // document (imports first, as they are added) and then of the sheet.
    std::string load(const std::string& name, ErrorNumber* error)
    {
        Url* url = nullptr;
        // EXPECT is used here because GoogleTest's ASSERT macros return without a value and cannot
        // stand in a function that returns a string.
        EXPECT_EQ(Url_fromSystemPath((dir_ + "/" + name).c_str(), &url), 0u);
        Umo_StyleSheet* sheet = nullptr;
        EXPECT_EQ(Umo_StyleSheet_create(ctx, UmoOrigin_author, &sheet), 0u);
        *error = Css_parseLinkedSheet(ctx, doc, url, sheet);
        std::string out;
        Umo_StyleSheet* s = nullptr;
        // Starts from null and passes the sheet just seen to get the next one; the walk ends on an
        // error or on a null sheet. Each sheet handed out is released once its rules are printed.
        while (Umo_Document_getStyleSheet(doc, s, &s) == 0 && s != nullptr) {
            out += dumpSheet(s);
            Umo_StyleSheet_release(s);
        }
        // The linked sheet is not in the document's list, only its imports are, so it is printed
        // separately. The "--" line lets an expected text tell an imported rule from one of the
        // sheet's own.
        out += "--\n" + dumpSheet(sheet);
        Umo_StyleSheet_release(sheet);
        return out;
    }
    std::string dir_;
};

TEST_F(CssImports, MediaAndAddresses)
{
    // Only c.css and d.css may arrive: b.css is for print, the empty address is skipped, and e.css
    // comes after a rule, where an import no longer counts. The missing file is passed over and
    // the parse still returns 0.
    write("a.css", "@import url(b.css) print;\n@import 'c.css' scr;\n@import \"\";\n@import d.css;\n"
                   "@import 'missing.css';\na {color:red}\n@import 'e.css';");
    write("b.css", "b {color:red}");
    write("c.css", "c {color:red}");
    write("d.css", "d {color:red}");
    write("e.css", "e {color:red}");
    ErrorNumber err = 1;
    EXPECT_EQ(load("a.css", &err), "c {color:#ff0000} 2001\nd {color:#ff0000} 2001\n--\na {color:#ff0000} 2001\n");
    EXPECT_EQ(err, 0u);
}

TEST_F(CssImports, CycleRefused)
{
    write("a.css", "@import 'b.css'; a {color:red}");
    // Tries both kinds of cycle, back to the importing sheet and to itself. Both are refused
    // without an error, so the rule of b.css appears exactly once.
    write("b.css", "@import 'a.css'; @import 'b.css'; b {color:red}");
    ErrorNumber err = 1;
    EXPECT_EQ(load("a.css", &err), "b {color:#ff0000} 2001\n--\na {color:#ff0000} 2001\n");
    EXPECT_EQ(err, 0u);
}

TEST_F(CssImports, DepthBounded)
{
    // Writes s0 to s11, each importing the next. The files past s8 do exist, so the chain ends at
    // the depth limit and not at a missing file.
    for (int i = 0; i < 12; ++i)
        write("s" + std::to_string(i) + ".css",
              "@import 's" + std::to_string(i + 1) + ".css'; s" + std::to_string(i) + " {color:red}");
    ErrorNumber err = 1;
    std::string out = load("s0.css", &err);
    EXPECT_EQ(err, 0u);
    // s1 to s8 are imported (innermost first); s9 would be a ninth level.
    std::string expected;
    // A sheet joins the document's list only after its own imports, so the deepest one, s8, comes
    // first and s1 last.
    for (int i = 8; i >= 1; --i)
        expected += "s" + std::to_string(i) + " {color:#ff0000} 2001\n";
    EXPECT_EQ(out, expected + "--\ns0 {color:#ff0000} 2001\n");
}

TEST_F(CssImports, OpenFailureReturned)
{
    // Starts at 0 so that only a reported failure passes. Unlike a missing import, a linked sheet
    // that cannot be opened is an error for the caller.
    ErrorNumber err = 0;
    load("absent.css", &err);
    EXPECT_NE(err, 0u);
}

// ---------------------------------------------------------------- real sheets

std::string readFile(const std::string& path)
{
    // A path that cannot be opened gives an empty string and no error, so a caller that depends on
    // the content has to check for it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The order matters: the allocation test takes its sheet by index 1.
const char* const kRealSheets[] = {
    "/usr/share/doc/apache2-doc/manual/style/css/manual.css",
    "/usr/share/doc/apache2-doc/manual/style/css/prettify.css",
    "/usr/share/doc/python3.11/html/_static/basic.css",
    "/usr/share/doc/python3.11/html/_static/pydoctheme.css",
};

// A real sheet read as a stream (in the tokenizer's windows) gives the same
// rules as its text; printing the rules and parsing the print gives them
// again.
TEST_F(CssSheets, RealSheetsRoundTrip)
{
    for (const char* path : kRealSheets) {
        std::string css = readFile(path);
        ASSERT_FALSE(css.empty()) << path;
        // The result of the in-memory parse is the reference for both the stream parse and the
        // reparse of the printed rules.
        std::string fromText = parsed(css);

        Url* url = nullptr;
        ASSERT_EQ(Url_fromSystemPath(path, &url), 0u);
        Umo_StyleSheet* sheet = nullptr;
        // The origin has to be the one the text was parsed with; another would shift each priority
        // by its bonus and no line would match.
        ASSERT_EQ(Umo_StyleSheet_create(ctx, UmoOrigin_default, &sheet), 0u);
        EXPECT_EQ(Css_parseLinkedSheet(ctx, doc, url, sheet), 0u) << path;
        std::string fromStream = dumpSheet(sheet);
        Umo_StyleSheet_release(sheet);
        EXPECT_EQ(fromStream, fromText) << path;

        // Lines "selector {declarations} priority" back to CSS.
        std::string printed;
        std::istringstream lines(fromText);
        std::string line;
        int rules = 0;
        while (std::getline(lines, line)) {
            // Cuts at the last space, which stands before the priority: "p {color:#ff0000} 1"
            // becomes "p {color:#ff0000}", which is CSS again.
            printed += line.substr(0, line.rfind(' ')) + "\n";
            ++rules;
        }
        // Guards against an empty comparison: if the parser dropped nearly everything, both dumps
        // could still agree.
        EXPECT_GT(rules, 10) << path;
        // Texts of content print without their quotes, so ":" does not
        // come back; every other line must.
        std::istringstream again(parsed(printed));
        std::istringstream first(fromText);
        std::string a, b;
        while (std::getline(first, a)) {
            // Lines are compared in pairs, so a rule lost in the reparse shifts the rest or runs
            // out here, and the check after the loop catches a surplus one. The priorities are
            // part of the lines and must agree too.
            ASSERT_TRUE(std::getline(again, b)) << path;
            if (a != b) {
                EXPECT_NE(a.find("content:"), std::string::npos) << a << "\n" << b;
            }
        }
        EXPECT_FALSE(std::getline(again, b)) << path;
    }
}

// ---------------------------------------------------------------- hostile input

TEST_F(CssSheets, HostileInput)
{
    // Long runs of one character press on nesting, on token length and on strings, addresses and
    // functions that never close.
    std::vector<std::string> inputs = {
        std::string(20000, '('), std::string(20000, '{'), std::string(20000, '['), std::string(20000, '}'),
        "p {" + std::string(20000, ';') + "color:red}", std::string(50000, ',') + "{color:red}",
        "p { font-family: " + std::string(100000, 'a') + " }", "@import " + std::string(5000, '('),
        "@media " + std::string(5000, '{'), "p:" + std::string(5000, ':'), "a" + std::string(3000, '+') + "{x:y}",
        "\"" + std::string(10000, '\\'), "url(" + std::string(10000, 'x'), "p{color:rgb(" + std::string(10000, ','),
    };
    std::string all;
    for (const char* path : kRealSheets)
        all += readFile(path);
    // The fixed seed gives the same mutated sheets on each run, so a failing input can be produced
    // again.
    std::mt19937 random(36);
    for (int i = 0; i < 200; ++i) {
        // Takes up to 2000 characters from a random place, often starting inside a rule or
        // comment; a piece near the end is shorter.
        std::string mutated = all.substr(random() % all.size(), 2000);
        // Overwrites up to 20 positions with CSS punctuation. The 22 must equal the number of
        // characters in the literal: a larger number would reach its terminating zero, a smaller
        // one would leave characters out.
        for (int j = 0; j < 20 && !mutated.empty(); ++j)
            mutated[random() % mutated.size()] = "{}()[];:,.#@!*+>\"'\\/-<"[random() % 22];
        inputs.push_back(mutated);
    }
    for (const std::string& input : inputs) {
        // Starts at a failure value, so a parse that never sets it is noticed. Malformed CSS is
        // not an error: it costs rules, but the parse must still return 0.
        ErrorNumber err = 1;
        Umo_StyleSheet* sheet = parse(input, UmoOrigin_default, &err);
        EXPECT_EQ(err, 0u);
        Umo_StyleSheet_release(sheet);
    }
}

// ---------------------------------------------------------------- allocation failures

TEST_F(CssSheets, AllocationFailures)
{
    // The added rule brings an id, classes, a pseudo-class, an adjacent pair, a selector group and
    // a two-value margin inside @media, so their allocations are tried whatever the installed
    // sheet holds.
    std::u16string css = TestStr_u16(readFile(kRealSheets[1]) + "\n@media screen { a.b#c:hover, p + q { margin: 1px 2px } }");
    // The first function is the work to be repeated and returns its error; the second judges each
    // run.
    long failing = AllocFailure_loop(
        [&]() -> unsigned {
            // Each run makes and releases its own sheet, so what a failed run left half built does
            // not carry over into the next.
            Umo_StyleSheet* sheet = nullptr;
            ErrorNumber err = Umo_StyleSheet_create(ctx, UmoOrigin_default, &sheet);
            // Parses only into a sheet that was created; otherwise the creation error is kept and
            // returned as the result of the run.
            if (err == 0)
                err = Css_parseSheet(ctx, doc, nullptr, css.data(), css.size(), sheet);
            Umo_StyleSheet_release(sheet);
            return err;
        },
        [](const AllocFailureStep& step) {
            // A run that met an injected failure must report out of memory; returning 0 would mean
            // that rules were lost silently. A run without one must succeed.
            if (step.injected)
                EXPECT_EQ(step.error, Err_outOfMemory) << "failing allocation " << step.n;
            else
                EXPECT_EQ(step.error, 0u);
        });
    // Makes sure that the loop really exercised failures, since one that ended at once would
    // otherwise pass.
    EXPECT_GT(failing, 10);
}

}  // namespace
