// The default rules HTML parsing puts in the document's default sheet: one
// rule per tag seen, built from the constant rows, never twice per
// document, with the widget, link-state and frame-border rules.
#include <gtest/gtest.h>

#include <string>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "html/html_default_style.h"
#include "html/html_load.h"
#include "html/html_tags.h"
#include "runtime/charset.h"
#include "tests/html/html_layer.h"
#include "tests/support/alloc_failure.h"

namespace {

// Each test starts with a fresh document and root, parses markup into them and reads the default
// sheet back as text, so one string comparison covers a rule's ids, types, values and property
// order.
class DefaultStyle : public HtmlLayerFixture {
protected:
    void SetUp() override
    {
        HtmlLayerFixture::SetUp();
        ASSERT_EQ(Charset_installTables(ctx), 0u);
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        // Teardown runs against the order of setup: the root goes while doc is still open, and the
        // base fixture goes last because the document was created from its ctx.
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        HtmlLayerFixture::TearDown();
    }

    // Returns the parser's error, 0 on success. The memory source only points at the markup's
    // bytes, so the string must live until the run ends. Repeated calls in one test use the same
    // doc and root, which is how the tests reach a second parse.
    ErrorNumber parse(const std::string& markup)
    {
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(markup.data()), markup.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        return HtmlParser_run(ctx, &settings, &source, doc, root);
    }

    // Gives the first sheet of default origin, or null when there is none. The scan goes on after
    // a match so that the optional count can reveal a second such sheet.
    Umo_StyleSheet* sheet(std::uint32_t* sheetsOfOrigin0 = nullptr)
    {
        Umo_StyleSheetList* list = Umo_Document_getStyleSheets(doc);
        Umo_StyleSheet* found = nullptr;
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; list != nullptr && i < list->count; ++i)
            if (Umo_StyleSheet_getOrigin(list->sheets[i]) == UmoOrigin_default) {
                found = found != nullptr ? found : list->sheets[i];
                ++n;
            }
        if (sheetsOfOrigin0 != nullptr)
            *sheetsOfOrigin0 = n;
        return found;
    }

    // The declarations of every rule whose selector is exactly the tag, as
    // "id:type:data0 ..." per rule, rules separated by " | ".
    std::string rulesOf(std::uint32_t tag, std::uint32_t state = 0)
    {
        // Stays empty when there is no sheet or no matching rule, so a missing rule shows up as a
        // plain string mismatch.
        std::string out;
        Umo_StyleSheet* s = sheet();
        for (Umo_Rule* r = s != nullptr ? s->firstRule : nullptr; r != nullptr; r = r->next) {
            // A match needs a selector of exactly one part with this tag and this state. A rule
            // for a tag in some state, such as a link, is therefore not found with the default
            // state 0.
            if (r->firstPart == nullptr || r->firstPart->next != nullptr || r->firstPart->kind != tag ||
                r->firstPart->value != state)
                continue;
            if (!out.empty())
                out += " | ";
            for (const Umo_Property* p = r->firstProperty; p != nullptr; p = p->next) {
                // Keyword types carry their meaning in the type, so 34:39 has no third number,
                // while 51:3:87381 adds data0 as the value.
                out += std::to_string(p->id) + ":" + std::to_string(p->type);
                if (p->type < UmoType_firstKeyword && p->type != UmoType_text)
                    out += ":" + std::to_string(p->data0);
                if (p->type == UmoType_text)
                    out += ":" + std::to_string(p->data1);  // the length of the family name
                out += p->next != nullptr ? " " : "";
            }
        }
        return out;
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

TEST_F(DefaultStyle, FirstTagAddsItsRuleOnceAcrossParses)
{
    // Two p elements in one parse must still give one rule; a second one would add " | " to the
    // string. The margin 87381 is 1.333 times 65536, cut to a whole number.
    ASSERT_EQ(parse("<p>one</p><p>two</p><div>x</div>"), 0u);
    // display block; margins 1.333 em top and bottom; 0 left and right.
    EXPECT_EQ(rulesOf(HtmlTag_P), "34:39 51:3:87381 53:3:87381 54:2:0 52:2:0");
    EXPECT_EQ(rulesOf(HtmlTag_Div), "34:39");
    // The p rule was just found in the same sheet, so an empty string here means no span rule, not
    // a missing sheet.
    EXPECT_EQ(rulesOf(HtmlTag_Span), "") << "a tag without defaults adds no rule";
    // The root section's rule comes with every parse.
    EXPECT_EQ(rulesOf(HtmlTag_Nimbosection), "34:39 51:2:10240 53:2:10240 54:2:6144 52:2:6144 2:8:4294967295");
    // A second parse into the same document reuses the sheet and its rules.
    ASSERT_EQ(parse("<p>three</p><ul><li>x</ul>"), 0u);
    std::uint32_t sheets = 0;
    ASSERT_NE(sheet(&sheets), nullptr);
    // rulesOf reads only the first default sheet, so a second one with repeated rules would go
    // unnoticed without this count.
    EXPECT_EQ(sheets, 1u);
    EXPECT_EQ(rulesOf(HtmlTag_P), "34:39 51:3:87381 53:3:87381 54:2:0 52:2:0");
    // This tag's rule is asked for by every parse, so it is the likeliest to be doubled. Its
    // contents were compared after the first parse.
    EXPECT_EQ(rulesOf(HtmlTag_Nimbosection).find('|'), std::string::npos);
    // ul and li first appear in the second parse, so their rules must join the sheet that already
    // exists.
    EXPECT_EQ(rulesOf(HtmlTag_Ul), "34:39 51:3:87381 53:3:87381 54:2:27306 52:2:0 50:57 32:88 49:107");
    EXPECT_EQ(rulesOf(HtmlTag_Li), "34:88");
}

TEST_F(DefaultStyle, RowsOfSelectedTags)
{
    // Rules are added only for tags that were seen, so each tag checked below has to occur in this
    // markup.
    ASSERT_EQ(parse("<h1>a</h1><h4>b</h4><fieldset>c</fieldset><pre>d</pre><noscript>e</noscript>"
                    "<table><tr><td>f</td></tr></table><a href=x>g</a>"),
              0u);
    // The em margin 43690 is two thirds of 65536, half that of h4 and p.
    EXPECT_EQ(rulesOf(HtmlTag_H1), "34:39 38:2:21845 43:40 51:3:43690 53:3:43690 54:2:0 52:2:0");
    // h4 has no font-size of its own.
    EXPECT_EQ(rulesOf(HtmlTag_H4), "34:39 43:40 51:3:87381 53:3:87381 54:2:0 52:2:0");
    // fieldset: the first margin rows win over the later ones.
    EXPECT_EQ(rulesOf(HtmlTag_Fieldset), "34:39 14:75 16:75 17:75 15:75 8:8:4286611584 10:8:4286611584 "
                                         "11:8:4286611584 9:8:4286611584 51:3:87381 53:3:87381 54:2:0 52:2:0 "
                                         "18:2:682 20:2:682 21:2:682 19:2:682");
    EXPECT_EQ(rulesOf(HtmlTag_Pre), "34:39 37:9:9 88:110 102:2:78506");
    EXPECT_EQ(rulesOf(HtmlTag_Noscript), "34:0:0") << "display with no value: no box";
    EXPECT_EQ(rulesOf(HtmlTag_Td), "34:134 2:72 3:72 88:102");
    // The link-state rules: blue links, purple visited links, underlined.
    EXPECT_EQ(rulesOf(HtmlTag_A, 8), "29:8:4294901760 80:149");
    // The state argument picks the rule: 8 for links, 16 for visited ones. In hex the colors are
    // FFFF0000 for blue and FF800080 for purple, so blue sits in the second highest byte and red
    // in the lowest.
    EXPECT_EQ(rulesOf(HtmlTag_A, 16), "29:8:4286578816 80:149");
}

TEST_F(DefaultStyle, FirstFormControlBringsOnlyTheInheritingWidgetRule)
{
    ASSERT_EQ(parse("<form><input name=a><select><option>x</select></form>"), 0u);
    // The markup never names this tag; the form controls bring its rule. Input and select are both
    // present, yet only one rule may result.
    EXPECT_EQ(rulesOf(HtmlTag_Nimbowidget), "34:72");
    EXPECT_EQ(rulesOf(HtmlTag_Input), "38:2:9102 51:2:1365 53:2:1365 54:2:1365 52:2:1365 34:175");
}

TEST_F(DefaultStyle, BadRowsAndFrameBorder)
{
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    // A bad row, and a monospace row on a property other than the font family, are skipped: the
    // call returns 0 and the rule stays empty. Only a kind the code doesn't know is an error.
    const HtmlStyleRow hole{UmoProp_color, HtmlStyleKind_bad, 0};
    EXPECT_EQ(HtmlDefaultStyle_addProperty(&hole, rule, ctx), 0u);
    const HtmlStyleRow monoElsewhere{UmoProp_color, HtmlStyleKind_monospace, 0};
    EXPECT_EQ(HtmlDefaultStyle_addProperty(&monoElsewhere, rule, ctx), 0u);
    EXPECT_EQ(rule->firstProperty, nullptr);
    const HtmlStyleRow unknown{UmoProp_color, 9, 0};
    EXPECT_EQ(HtmlDefaultStyle_addProperty(&unknown, rule, ctx), Err_htmlBadStyleRow);
    // The rule was never put in a sheet, so the test still owns it.
    Umo_Rule_free(rule);

    Umo_Node* frame = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, HtmlTag_Iframe, &frame), 0u);
    ASSERT_EQ(HtmlDefaultStyle_addFrameBorder(doc, frame), 0u);
    Umo_Rule* border = nullptr;
    // The border is kept as the node's own extra rule rather than in the default sheet. The caller
    // has to free the rule it gets here.
    ASSERT_EQ(Umo_Group_getExtraRule(doc, frame, &border), 0u);
    ASSERT_NE(border, nullptr);
    int count = 0;
    for (const Umo_Property* p = border->firstProperty; p != nullptr; p = p->next)
        ++count;
    EXPECT_EQ(count, 12);
    Umo_Rule_free(border);
    Umo_Node_release(doc, frame);
}

// All steps share one document. Its default sheet outlives each failed parse, so a half-built or
// repeated rule would still be there for the final checks.
TEST_F(DefaultStyle, OutOfMemoryFailsCleanly)
{
    std::string markup = "<h1>a</h1><p>b<input><ul><li>c</ul><pre>d</pre><a href=x>e</a>";
    long failing = AllocFailure_loop([&]() -> unsigned { return parse(markup); },
                                     [&](const AllocFailureStep& step) {
                                         SCOPED_TRACE(step.n);
                                         // The two must agree both ways: an injected failure has
                                         // to surface as an error, and no error may appear without
                                         // one.
                                         EXPECT_EQ(step.error != 0, step.injected);
                                         // Empties the root so that the next step doesn't build on
                                         // the partial tree of this one.
                                         EXPECT_EQ(Umo_Group_discardChildren(doc, root), 0u);
                                     });
    // Guards against a loop that ends after hardly any failures and so proves little.
    EXPECT_GT(failing, 5);
    // Whatever failed, the rules that made it in are whole and single.
    EXPECT_EQ(parse(markup), 0u);
    EXPECT_EQ(rulesOf(HtmlTag_P), "34:39 51:3:87381 53:3:87381 54:2:0 52:2:0");
    EXPECT_EQ(rulesOf(HtmlTag_Nimbowidget), "34:72");
}

}  // namespace
