// A document's style sheets, the engine's default style, image preloading
// into hidden groups, the rule slots of groups and the full-size view style.
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/document/docprops_fixture.h"
#include "tests/engine/document/engine_fixture.h"
#include "engine/engine_api.h"
#include "engine/document/engine_events.h"
#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "engine/document/document_internal.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/ustr.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/strings.h"

namespace {

// Builds rules, sheets and groups by hand, passes them to the engine calls under test and then
// reads the results from engine structures and getters. The free helpers make declarations and
// rules, and the DocStyleTest fixture adds sheets, groups and lookups on top of the shared ctx,
// doc and root. Ownership drives much of the code: a successful add or set takes over the rule or
// sheet, a failed one leaves it with the caller, and the rule getters return clones to free.
// Several tests repeat a call with successive allocations failing. The last test also collects
// posted load results through a queue listener.
Umo_GroupExtras* asGroupExtras(Umo_Node* group)
{
    return reinterpret_cast<Umo_GroupNode*>(group)->extras;
}

// A rule holding copies of the given declarations (freed here).
Umo_Rule* makeRule(std::vector<Umo_Property> values)
{
    Umo_Rule* rule = nullptr;
    EXPECT_EQ(Umo_Rule_create(&rule), 0u);
    for (Umo_Property& v : values) {
        EXPECT_EQ(Umo_Rule_addProperty(rule, &v), 0u);
        // The rule now has its own copy, so the passed declaration and any string it holds are
        // released here. Callers must not free or reuse their declarations afterwards.
        Umo_Property_free(&v);
    }
    return rule;
}

// The length is the byte count of value and must equal the number of 16-bit units in the widened
// string. That holds for the plain ASCII literals used here.
Umo_Property text(std::uint32_t id, const char* value, std::uint16_t flags = 0)
{
    Umo_Property p{};
    Umo_Property_setString(&p, id, UStr_dupNarrow(value), static_cast<std::uint32_t>(std::strlen(value)));
    p.flags = flags;
    return p;
}

// The code itself becomes the declaration's type, so tests compare p->type with a UmoKw_ constant
// instead of reading a data field.
Umo_Property keyword(std::uint32_t id, std::uint16_t code)
{
    Umo_Property p{};
    Umo_Property_set(&p, id, code);
    return p;
}

std::u16string ruleText(const Umo_Rule* rule, std::uint32_t id)
{
    const Umo_Property* p = Umo_Rule_findProperty(rule, id);
    if (p == nullptr || p->type != UmoType_text)
        return u"<none>";
    return std::u16string(reinterpret_cast<const char16_t*>(p->data0), static_cast<std::size_t>(p->data1));
}

// Fixture with a live context, document and root node. Its helpers use non-fatal checks when they
// return a value, since gtest's ASSERT macros work only in functions returning void.
class DocStyleTest : public DocFixtureOn<EngineFixture> {
protected:
    // The returned sheet carries one reference, which add() passes to the document. A test that
    // needs the sheet beyond the document's life must take a second reference before adding it.
    Umo_StyleSheet* newSheet(std::uint32_t origin = UmoOrigin_author)
    {
        Umo_StyleSheet* sheet = nullptr;
        EXPECT_EQ(Umo_StyleSheet_create(ctx, origin, &sheet), 0u);
        return sheet;
    }
    // Adds sheet to doc; the document takes the reference.
    void add(Umo_StyleSheet* sheet) { ASSERT_EQ(Umo_Document_addStyleSheet(doc, sheet), 0u); }
    // The sheet takes the rule over, so it is not freed here. A failed ASSERT leaves only this
    // helper, and the calling test continues.
    void addRule(Umo_StyleSheet* sheet, std::vector<Umo_Property> values)
    {
        Umo_Rule* rule = makeRule(std::move(values));
        ASSERT_EQ(Umo_StyleSheet_addRule(sheet, &rule), 0u);
    }
    // Appends the group as last child of parent, or of root when parent is null. The caller holds
    // a reference and has to release it.
    Umo_Node* group(Umo_Node* parent = nullptr, std::uint32_t tag = 5)
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, parent != nullptr ? parent : root, Umo_Insert_lastChild, tag, &g), 0u);
        return g;
    }
    // Gives the document a URL, as a load does.
    void setUrl(const char16_t* url)
    {
        Umo_writeLockWait(doc);
        // The field is replaced directly, not through a setter, so the old URL must be destroyed
        // by hand while the write lock is held.
        Url_destroy(doc->url);
        doc->url = Url_create(url);
        Umo_writeUnlock(doc);
        ASSERT_NE(doc->url, nullptr);
    }
    // The image node of numbered hidden group number, or null.
    Umo_ImageNode* imageOf(std::uint32_t number)
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Document_getNumberedGroup(doc, &number, &g), 0u);
        // The link is followed without taking a reference. The returned image is borrowed and
        // stays usable because the hidden group remains in the document after the group's own
        // reference is released.
        Umo_Node* child = Umo_Node_firstChildLink(g);
        Umo_Node_release(doc, g);
        EXPECT_TRUE(child != nullptr && Umo_Node_nextLink(child) == nullptr);
        return child != nullptr && Umo_Node_getType(child) == Umo_Node_image
                   ? reinterpret_cast<Umo_ImageNode*>(child)
                   : nullptr;
    }
    std::string urlText(const Url* url)
    {
        char* s = Url_toUtf8(url, 0x1F);
        // A std::string cannot be built from a null pointer, so a failed conversion becomes a
        // visible "<null>" in the comparison.
        std::string out = s != nullptr ? s : "<null>";
        Heap_free(s);
        return out;
    }
    // Gives the hidden group number stored in an integer declaration. A missing declaration fails
    // the test, and both that and a wrong type give -1, which matches no expected group number.
    std::int32_t referenceOf(Umo_Rule* rule, std::uint32_t id)
    {
        const Umo_Property* p = Umo_Rule_findProperty(rule, id);
        EXPECT_NE(p, nullptr);
        return p != nullptr && p->type == UmoType_integer ? static_cast<std::int32_t>(p->data0) : -1;
    }
};

// ---------------------------------------------------------------- the list and the default style

TEST_F(DocStyleTest, SheetsOfTheThreeOriginsKeepTheirOrderBesideTheDefaultStyle)
{
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(doc);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->document, doc);
    EXPECT_EQ(list->defaultStyle, ctx->umo->defaultStyle);
    Umo_Property* const* slots = ctx->umo->defaultStyle;
    // Together the two checks let a property id serve as a direct index: slot i points at value i
    // of the block, and that value carries id i.
    for (std::uint32_t id = 0; id < UmoProp_count; ++id) {
        ASSERT_EQ(slots[id], slots[0] + id) << id;  // one block, slot i at value i
        EXPECT_EQ(slots[id]->id, id);
    }
    Umo_StyleSheet* none = nullptr;
    // A null previous sheet asks for the first one. An empty list is not an error: the call
    // succeeds and gives null.
    EXPECT_EQ(Umo_Document_getStyleSheet(doc, nullptr, &none), 0u);
    EXPECT_EQ(none, nullptr);

    // Author, default and user sheets stay in the order they were added,
    // whatever their origin; the origin only lifts their rules' priority.
    Umo_StyleSheet* sheets[3] = {newSheet(UmoOrigin_author), newSheet(UmoOrigin_default), newSheet(UmoOrigin_user)};
    for (Umo_StyleSheet* s : sheets) {
        // The add below hands the creation reference to the document. This second one keeps the
        // sheet alive for the checks made after the document is closed.
        Umo_StyleSheet_addRef(s);
        add(s);
        EXPECT_EQ(s->changeData, doc);
        EXPECT_NE(s->changeCallback, nullptr);
    }
    std::vector<Umo_StyleSheet*> walked;
    Umo_StyleSheet* s = nullptr;
    EXPECT_EQ(Umo_Document_getStyleSheet(doc, nullptr, &s), 0u);
    while (s != nullptr) {
        walked.push_back(s);
        EXPECT_EQ(s->references, 3);  // the test's, the list's and the walker's
        // The current sheet marks the position for the lookup, so the next one is fetched before
        // the current one is released.
        Umo_StyleSheet* next = nullptr;
        EXPECT_EQ(Umo_Document_getStyleSheet(doc, s, &next), 0u);
        Umo_StyleSheet_release(s);
        s = next;
    }
    EXPECT_EQ(walked, (std::vector<Umo_StyleSheet*>{sheets[0], sheets[1], sheets[2]}));
    // Listed in the order of sheets: author, default, user. One class part counts 1, so the three
    // rules get priorities 2001, 1 and 1001.
    const std::int32_t bonus[3] = {2000, 0, 1000};
    for (int i = 0; i < 3; ++i) {
        Umo_Rule* rule = makeRule({keyword(UmoProp_display, UmoKw_block)});
        ASSERT_EQ(Umo_Rule_addClassPart(rule, 7), 0u);
        ASSERT_EQ(Umo_StyleSheet_addRule(sheets[i], &rule), 0u);  // also queues a restyle of doc
        EXPECT_EQ(Umo_StyleSheet_firstRule(sheets[i])->priority, 1 + bonus[i]);
    }

    // A sheet that outlives its document reports no change to it any more.
    Umo_Node_release(doc, root);
    root = nullptr;
    Umo_Document_close(doc);
    doc = nullptr;
    for (Umo_StyleSheet* sheet : sheets) {
        // Closing the document dropped the list's reference and left the test's. The callback has
        // to be null by now, because the rule added below would otherwise be reported to a
        // document that is gone.
        EXPECT_EQ(sheet->references, 1);
        EXPECT_EQ(sheet->changeCallback, nullptr);
        addRule(sheet, {keyword(UmoProp_display, UmoKw_inline)});
        Umo_StyleSheet_release(sheet);
    }
    ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);  // for the fixture's teardown
}

TEST_F(DocStyleTest, AnAddedSheetDropsTheRuleIndexForTheMatcherToRebuild)
{
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(doc);
    Umo_StyleSheet* first = newSheet();
    add(first);
    // Layout frees its rule index through its hook: an empty index here.
    list->ruleIndex = static_cast<RuleIndex*>(Heap_calloc(1, 64));  // an empty index (layout frees its arrays)
    ASSERT_NE(list->ruleIndex, nullptr);
    // Taking the mark also clears it. This call uses up the existing mark, so the false result
    // further down and the true one after addRule show what the new rule alone does.
    EXPECT_TRUE(Umo_StyleSheet_takeChanged(first));
    Umo_StyleSheet* second = newSheet(UmoOrigin_user);
    add(second);
    EXPECT_EQ(list->ruleIndex, nullptr);  // freed, not leaked
    EXPECT_EQ(Umo_StyleSheetList_count(list), 2u);
    // A rule added to a listed sheet marks it changed, which makes the
    // matcher drop and rebuild its index too.
    EXPECT_FALSE(Umo_StyleSheet_takeChanged(first));
    addRule(first, {keyword(UmoProp_display, UmoKw_block)});
    EXPECT_TRUE(Umo_StyleSheet_takeChanged(first));

    // A refused add (no memory for the slot) leaves list and index alone.
    Umo_StyleSheet* third = newSheet();
    // Makes the first allocation after this point fail. Disarming returns whether the failure
    // really took place, which proves that the add did try to allocate.
    AllocFailure_arm(1);
    ErrorNumber err = Umo_Document_addStyleSheet(doc, third);
    EXPECT_TRUE(AllocFailure_disarm());
    EXPECT_EQ(err, Err_outOfMemory);
    EXPECT_EQ(Umo_StyleSheetList_count(list), 2u);
    // A refused add does not take the reference, so the caller still has to release the sheet.
    Umo_StyleSheet_release(third);
    EXPECT_EQ(Umo_Document_addStyleSheet(doc, nullptr), Err_nullArgument);
    EXPECT_EQ(Umo_Document_addStyleSheet(nullptr, third), Err_nullArgument);
}

// ---------------------------------------------------------------- image preloading

TEST_F(DocStyleTest, AddingASheetPreloadsItsImagesIntoHiddenGroups)
{
    setUrl(u"http://example.test/pages/index.html");
    Umo_StyleSheet* plain = newSheet();
    addRule(plain, {text(UmoProp_backgroundImage, "img/a.png", UmoFlag_important),
                    text(UmoProp_listStyleImage, "/dot.gif")});
    addRule(plain, {text(UmoProp_backgroundImage, "img/a.png")});  // the same image: a group of its own
    Umo_StyleSheet* based = newSheet();
    Url* base = Url_create(u"http://cdn.test/css/site.css");
    // The sheet keeps its own copy of the base, which is why the original can be destroyed right
    // after the call.
    ASSERT_EQ(Umo_StyleSheet_setBaseUrl(based, base), 0u);
    Url_destroy(base);
    addRule(based, {text(UmoProp_backgroundImage, "../bg.png")});
    // The rules are already in their sheets, so adding a sheet is what triggers the preload.
    // Hidden groups are numbered in the order the declarations are met: plain takes 1 to 3 and
    // based takes 4.
    add(plain);
    add(based);

    Umo_Rule* r1 = Umo_StyleSheet_firstRule(plain);
    Umo_Rule* r2 = Umo_StyleSheet_nextRule(plain, r1);
    Umo_Rule* r3 = Umo_StyleSheet_firstRule(based);
    EXPECT_EQ(referenceOf(r1, UmoProp_backgroundImageGroup), 1);
    // The added reference takes over the important flag of the text declaration it was made from.
    EXPECT_EQ(Umo_Rule_findProperty(r1, UmoProp_backgroundImageGroup)->flags, UmoFlag_important);
    EXPECT_EQ(referenceOf(r1, UmoProp_listStyleImageGroup), 2);
    EXPECT_EQ(referenceOf(r2, UmoProp_backgroundImageGroup), 3);
    EXPECT_EQ(referenceOf(r3, UmoProp_backgroundImageGroup), 4);
    EXPECT_EQ(ruleText(r1, UmoProp_backgroundImage), u"img/a.png");  // the text stays

    // Against /pages/index.html, "img/a.png" replaces the last segment and gives /pages/img/a.png,
    // while "/dot.gif" replaces the whole path. Against /css/site.css, "../bg.png" climbs out of
    // /css/ and gives /bg.png on the sheet's host.
    struct Expect {
        std::uint32_t group;
        const char* url;
    } expect[] = {
        {1, "http://example.test/pages/img/a.png"},
        {2, "http://example.test/dot.gif"},
        {3, "http://example.test/pages/img/a.png"},
        {4, "http://cdn.test/bg.png"},  // the sheet's own base wins
    };
    for (const Expect& e : expect) {
        Umo_ImageNode* image = imageOf(e.group);
        ASSERT_NE(image, nullptr) << e.group;
        EXPECT_EQ(urlText(image->url), e.url);
        // The referrer is the document's URL for all four images, including the one resolved
        // against the sheet's own base.
        EXPECT_STREQ(Url_getReferrer(image->url), "http://example.test/pages/index.html");
        EXPECT_EQ(image->document, doc);
        EXPECT_EQ(image->resolution, 96);
        EXPECT_EQ(image->flags, 524u);
        EXPECT_EQ(image->width, 0);
        EXPECT_EQ(image->handle, nullptr);
    }
}

TEST_F(DocStyleTest, NoPreloadWithoutAUrlOrWithImagesOff)
{
    // Each case removes one of the two conditions for preloading. Both run on the same document
    // and the URL is not taken away again, so the case without a URL has to come first.
    struct Case {
        const char* id;
        bool url;
        int enableImages;
    } cases[] = {{"inMemoryDocument", false, 1}, {"imagesOff", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        PalConfig_setInt(ctx, ctx->config, u"Core", u"EnableImages", c.enableImages);
        if (c.url)
            setUrl(u"http://example.test/");
        Umo_StyleSheet* sheet = newSheet();
        addRule(sheet, {text(UmoProp_backgroundImage, "a.png")});
        add(sheet);
        Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
        // First and last are the same declaration when the rule holds just one. A preload would
        // have appended a group reference and made them differ.
        EXPECT_EQ(rule->firstProperty, rule->lastProperty);  // only its text
        Umo_Rule* style = makeRule({text(UmoProp_listStyleImage, "m.png")});
        Umo_Node* g = group();
        ASSERT_EQ(Umo_Group_setStyleRule(doc, g, style), 0u);
        EXPECT_EQ(style->firstProperty, style->lastProperty);
        Umo_Node_release(doc, g);
        EXPECT_EQ(doc->numberedGroups, nullptr);  // no hidden group was made
    }
}

TEST_F(DocStyleTest, StyleAttributeRulesPreloadAgainstTheDocumentBase)
{
    setUrl(u"file://localhost/docs/a/page.html");
    Umo_Node* g = group();
    Umo_Rule* style = makeRule({text(UmoProp_listStyleImage, "m.png"), keyword(UmoProp_engine139, 128)});
    ASSERT_EQ(Umo_Group_setStyleRule(doc, g, style), 0u);
    Umo_Rule* copy = nullptr;
    ASSERT_EQ(Umo_Group_getStyleRule(doc, g, &copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, style);
    EXPECT_EQ(referenceOf(copy, UmoProp_listStyleImageGroup), 1);
    Umo_Rule_free(copy);
    Umo_ImageNode* image = imageOf(1);
    ASSERT_NE(image, nullptr);
    // The style rule has no sheet and so no base of its own: "m.png" replaces page.html in the
    // document's URL.
    EXPECT_EQ(urlText(image->url), "file://localhost/docs/a/m.png");
    Umo_Node_release(doc, g);

    // Wherever memory runs out, a failed call leaves the rule with the caller
    // and the style slot empty; the call that gets through stores it.
    Umo_Node* other = group();
    int failed = 0;
    // Run n makes the nth allocation fail. The loop ends at the first run that finishes before its
    // failure is reached, and the limit of 1000 only stops a call that would never get there.
    for (long n = 1; n < 1000; ++n) {
        ASSERT_EQ(Umo_Group_setStyleRule(doc, other, nullptr), 0u);
        // Built before the failure is armed, so that the count covers just the allocations of the
        // setter.
        Umo_Rule* rule = makeRule({text(UmoProp_backgroundImage, "x.png")});
        AllocFailure_arm(n);
        ErrorNumber err = Umo_Group_setStyleRule(doc, other, rule);
        bool injected = AllocFailure_disarm();
        Umo_Rule* stored = nullptr;
        ASSERT_EQ(Umo_Group_getStyleRule(doc, other, &stored), 0u);
        // The result is judged apart from the injection, since a call that survives a failed
        // allocation must also have stored its rule. On an error the rule still belongs to the
        // test and is freed here.
        if (err != 0) {
            ++failed;
            EXPECT_EQ(stored, nullptr) << n;
            Umo_Rule_free(rule);
        } else {
            EXPECT_NE(stored, nullptr) << n;
        }
        Umo_Rule_free(stored);
        if (!injected)
            break;
    }
    EXPECT_GT(failed, 3);
    Umo_Rule* stored = nullptr;
    ASSERT_EQ(Umo_Group_getStyleRule(doc, other, &stored), 0u);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(Umo_Rule_findProperty(stored, UmoProp_backgroundImageGroup), nullptr);
    Umo_Rule_free(stored);
    Umo_Node_release(doc, other);
}

// ---------------------------------------------------------------- rule slots

TEST_F(DocStyleTest, RuleSlotsAreSetReadAsClonesReplacedAndFreed)
{
    Umo_Node* g = group();
    Umo_Node* textNode = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, g, Umo_Insert_lastChild, &textNode, u"x", 1), 0u);
    // Counted before the first setter runs. The final comparison balances only if the extras, the
    // replaced rule, the clones and the rejected rules have all been freed by then.
    std::size_t before = AllocFailure_liveBlocks();
    ASSERT_EQ(Umo_Group_setAttributeRule(doc, g, makeRule({text(UmoProp_fontFamily, "Arial")})), 0u);
    ASSERT_EQ(Umo_Group_setExtraRule(doc, g, makeRule({keyword(UmoProp_display, UmoKw_block)})), 0u);
    ASSERT_EQ(Umo_Group_setStyleRule(doc, g, makeRule({keyword(UmoProp_color, UmoKw_inherit)})), 0u);
    // Replacing frees the old rule.
    ASSERT_EQ(Umo_Group_setExtraRule(doc, g, makeRule({keyword(UmoProp_display, UmoKw_tableCell)})), 0u);
    EXPECT_TRUE(Umo_Node_isChanged(g));

    // Slot 0 holds the attribute rule, 1 the extra rule and 2 the style rule. Slot 1 expects
    // tableCell, the replacement, and not the block value set first.
    struct Slot {
        int slot;
        std::uint32_t id;
        std::uint16_t type;
    } slots[] = {{0, UmoProp_fontFamily, UmoType_text},
                 {1, UmoProp_display, UmoKw_tableCell},
                 {2, UmoProp_color, UmoKw_inherit}};
    for (const Slot& s : slots) {
        Umo_Rule* copy = nullptr;
        ASSERT_EQ(Umo_Group_getRuleSlot(doc, g, s.slot, &copy), 0u);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, asGroupExtras(g)->ruleSlot[s.slot]);
        ASSERT_NE(Umo_Rule_firstProperty(copy), nullptr);
        EXPECT_EQ(Umo_Rule_firstProperty(copy)->id, s.id);
        EXPECT_EQ(Umo_Rule_firstProperty(copy)->type, s.type);
        EXPECT_EQ(Umo_Rule_firstProperty(copy)->next, nullptr);
        Umo_Rule_free(copy);
    }
    Umo_Rule* rule = makeRule({});
    EXPECT_EQ(Umo_Group_setRuleSlot(doc, g, 3, rule), Err_badArgument);  // no fourth slot: the caller keeps it
    Umo_Rule_free(rule);
    rule = makeRule({});
    EXPECT_EQ(Umo_Group_setAttributeRule(doc, textNode, rule), Err_umoNotGroup);
    Umo_Rule_free(rule);

    // Freeing the extras frees the three rules with them.
    Umo_writeLockWait(doc);
    Umo_Group_freeExtras(doc, reinterpret_cast<Umo_GroupNode*>(g));
    Umo_writeUnlock(doc);
    EXPECT_EQ(AllocFailure_liveBlocks(), before);
    Umo_Node_release(doc, textNode);
    Umo_Node_release(doc, g);
}

TEST_F(DocStyleTest, CopyingAttributesClonesEveryRuleSlot)
{
    Umo_Node* from = group();
    Umo_Node* to = group();
    ASSERT_EQ(Umo_Group_setAttributeRule(doc, from, makeRule({text(UmoProp_fontFamily, "Serif")})), 0u);
    ASSERT_EQ(Umo_Group_setStyleRule(doc, from, makeRule({keyword(UmoProp_display, UmoKw_hidden)})), 0u);
    // The target starts with a rule in a slot that is empty in the source, so the test can tell
    // clearing a slot from skipping it.
    ASSERT_EQ(Umo_Group_setExtraRule(doc, to, makeRule({keyword(UmoProp_display, UmoKw_block)})), 0u);
    ASSERT_EQ(Umo_Group_addStyleId(doc, from, 9), 0u);

    // Each failure is reported; the run that sees none copies everything.
    long failures = AllocFailure_loop([&] { return Umo_Group_copyAttributes(doc, from, to); },
                                     [](const AllocFailureStep& step) {
                                         // An injected failure has to surface as an error, because
                                         // a silent partial copy would look like success. The same
                                         // two groups serve every run, so each retry must cope
                                         // with what the previous one left in the target.
                                         if (step.injected)
                                             EXPECT_NE(step.error, 0u) << "allocation " << step.n;
                                         else
                                             EXPECT_EQ(step.error, 0u);
                                     });
    EXPECT_GT(failures, 3);
    Umo_GroupExtras* a = asGroupExtras(from);
    Umo_GroupExtras* b = asGroupExtras(to);
    // Different pointers mean that each group can free its own rules without touching the other's.
    EXPECT_NE(b->ruleSlot[0], a->ruleSlot[0]);
    EXPECT_EQ(ruleText(b->ruleSlot[0], UmoProp_fontFamily), u"Serif");
    EXPECT_EQ(b->ruleSlot[1], nullptr);  // the source's empty slot empties the target's
    ASSERT_NE(b->ruleSlot[2], nullptr);
    EXPECT_EQ(Umo_Rule_findProperty(b->ruleSlot[2], UmoProp_display)->type, UmoKw_hidden);
    std::uint32_t* ids = nullptr;
    ASSERT_EQ(Umo_Group_getStyleIds(doc, to, &ids), 0u);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], 9u);
    Heap_free(ids);
    Umo_Node_release(doc, from);
    Umo_Node_release(doc, to);
}

TEST_F(DocStyleTest, FailedRuleReadsAndTextSetsLeaveNothingBehind)
{
    Umo_Node* g = group();
    // Extras stay with the group once made. Creating them inside a loop would look like a block
    // left behind by the failed call.
    ASSERT_EQ(Umo_Group_setKey(doc, g, 3), 0u);  // the extras exist before the loops
    ASSERT_EQ(Umo_Group_setStyleRule(doc, g,
                                     makeRule({text(UmoProp_fontFamily, "Serif"), keyword(UmoProp_color, UmoKw_inherit),
                                               text(UmoProp_content, "x")})),
              0u);
    // Block counts are compared only for runs with an injected failure. A successful set may
    // rightly leave new blocks behind, because it stores a value.
    auto sameHeap = [](const AllocFailureStep& step) {
        if (step.injected) {
            EXPECT_EQ(step.error, Err_outOfMemory) << "allocation " << step.n;
            EXPECT_EQ(step.blocksAfter, step.blocksBefore) << "allocation " << step.n;
        }
    };
    Umo_Rule* copy = nullptr;
    ASSERT_EQ(Umo_Group_getStyleRule(doc, g, &copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ruleText(copy, UmoProp_content), u"x");
    Umo_Rule_free(copy);

    long failures = AllocFailure_loop(
        [&] {
            Umo_Rule* none = nullptr;
            ErrorNumber err = Umo_Group_getStyleRule(doc, g, &none);
            // The clone is freed inside the measured call, so that a successful read leaves no
            // block behind either.
            if (err == 0)
                Umo_Rule_free(none);
            return err;
        },
        sameHeap);
    EXPECT_GE(failures, 4);

    // The value goes into the attribute rule, not the style rule filled above, as the read after
    // the loop shows.
    failures = AllocFailure_loop([&] { return Umo_Group_setRuleProperty(doc, g, UmoProp_textAlign, u"left"); },
                                      sameHeap);
    EXPECT_GE(failures, 2);
    Umo_Rule* attribute = nullptr;
    ASSERT_EQ(Umo_Group_getAttributeRule(doc, g, &attribute), 0u);
    EXPECT_EQ(ruleText(attribute, UmoProp_textAlign), u"left");
    Umo_Rule_free(attribute);
    Umo_Node_release(doc, g);
}

// ---------------------------------------------------------------- style lookups

TEST_F(DocStyleTest, StyleStringsComeFromTheNearestAttributeRule)
{
    Umo_Node* outer = group();
    Umo_Node* inner = group(outer);
    Umo_Node* leaf = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, inner, Umo_Insert_lastChild, &leaf, u"hello", 5), 0u);
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, outer, UmoProp_fontFamily, u"Arial"), 0u);
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, inner, UmoProp_fontFamily, u""), 0u);  // empty: not an answer
    ASSERT_EQ(Umo_Group_setRuleProperty(doc, inner, UmoProp_color, u"red"), 0u);

    // The search starts at the node, or at the parent for a text node, and climbs. For fontFamily
    // from leaf, inner has an empty string and is passed over, so outer answers "Arial"; for
    // color, inner answers "red" at once. Nothing is looked up downwards, so root finds nothing.
    struct Case {
        const char* id;
        Umo_Node* node;
        std::uint32_t property;
        const char16_t* expected;
    } cases[] = {
        {"textStartsAtItsParent", leaf, UmoProp_fontFamily, u"Arial"},
        {"nearestGroupWins", leaf, UmoProp_color, u"red"},
        {"groupItself", outer, UmoProp_fontFamily, u"Arial"},
        {"absent", leaf, UmoProp_textAlign, nullptr},
        {"root", root, UmoProp_fontFamily, nullptr},
    };
    for (const Case& c : cases) {
        // The string found is the caller's to free. Absent values come back as null, and both
        // sides go through the same conversion, so null can be compared with null.
        char16_t* found = Umo_Node_findStyleString(doc, c.node, c.property);
        EXPECT_EQ(TestStr_utf8(found), TestStr_utf8(c.expected)) << c.id;
        Heap_free(found);
    }
    EXPECT_EQ(Umo_Node_findStyleString(doc, nullptr, UmoProp_color), nullptr);
    EXPECT_EQ(Umo_Group_setRuleProperty(doc, leaf, UmoProp_color, u"x"), Err_umoNotGroup);
    Umo_Node_release(doc, leaf);
    Umo_Node_release(doc, inner);
    Umo_Node_release(doc, outer);
}

TEST_F(DocStyleTest, AnyChildStyledLooksForPlacedDescendants)
{
    Umo_Node* top = group();
    Umo_Node* child = group(top);
    Umo_Node* deep = group(child);
    struct Case {
        const char* id;
        Umo_Node* where;
        std::uint16_t placement;  // 0: a declaration without a value
        bool styled;
    } cases[] = {
        {"inlineIsNotStyled", deep, UmoKw_inline, false},
        {"noValue", deep, 0, false},
        {"squareDeepDown", deep, 128, true},
        {"theGroupItselfDoesNotCount", top, 128, false},
    };
    for (const Case& c : cases) {
        // The cases share the three groups, so all style slots are emptied first. Otherwise the
        // value set on deep by one case would still be found by the next.
        for (Umo_Node* g : {top, child, deep})
            ASSERT_EQ(Umo_Group_setStyleRule(doc, g, nullptr), 0u);
        Umo_Property placement{};
        placement.id = UmoProp_engine139;
        placement.type = c.placement;
        ASSERT_EQ(Umo_Group_setStyleRule(doc, c.where, makeRule({placement})), 0u);
        // The query takes no document and does no locking for the caller, so the read lock is held
        // around the walk.
        Umo_readLock(doc);
        EXPECT_EQ(Umo_Group_anyChildStyled(top), c.styled) << c.id;
        Umo_readUnlock(doc);
    }
    EXPECT_FALSE(Umo_Group_anyChildStyled(nullptr));
    for (Umo_Node* g : {top, child, deep})
        Umo_Node_release(doc, g);
}

// ---------------------------------------------------------------- the full-size view style

struct LoadResultLog {
    // Held both when the listener appends and when the test reads results.
    std::mutex mutex;
    std::vector<std::tuple<std::uint32_t, ErrorNumber, Umo_Document*, std::string>> results;

    static void listener(EngineContext*, EngineEvent* event, void* data, int*)
    {
        // The pointer registered with the listener comes back as data. The text is copied into a
        // std::string, so the log does not depend on the payload after the listener returns.
        auto* log = static_cast<LoadResultLog*>(data);
        auto* r = static_cast<Umo_LoadResult*>(event->payload);
        std::lock_guard<std::mutex> guard(log->mutex);
        log->results.emplace_back(r->kind, r->error, r->document, TestStr_utf8(r->text));
    }
};

TEST_F(DocStyleTest, EmbeddedViewsGetTheFullSizeStyle)
{
    LoadResultLog results;
    ASSERT_EQ(EventQueue_addListener(ctx, ctx->mainQueue, EventType_loadResult, LoadResultLog::listener, &results),
              0u);
    Umo_Document* child = nullptr;
    Umo_Node* childRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &child, &childRoot), 0u);
    Umo_Node_release(child, childRoot);

    // Without a style sheet the view is made but stays unstyled: 1, and a
    // kind-7 result with the error and its text for the child.
    Umo_Node* view = nullptr;
    EXPECT_EQ(Engine_createDocumentView(ctx, doc, root, &view, child, 0, 0, 0x10000, 0, 0), 1);
    Umo_Node_release(doc, view);
    // Lets the queued result reach the listener before the log is read.
    settle();
    {
        std::lock_guard<std::mutex> guard(results.mutex);
        ASSERT_EQ(results.results.size(), 1u);
        auto& [kind, error, document, message] = results.results[0];
        EXPECT_EQ(kind, 7u);
        EXPECT_EQ(error, Err_badArgument);
        EXPECT_EQ(document, child);
        EXPECT_EQ(message, TestStr_utf8(Pal_errorText(8)));
    }

    Umo_StyleSheet* sheet = newSheet(UmoOrigin_default);
    // The document takes one reference with the add. This one lets the test inspect the sheet and
    // is released at the end.
    Umo_StyleSheet_addRef(sheet);
    add(sheet);
    view = nullptr;
    ASSERT_EQ(Engine_createDocumentView(ctx, doc, root, &view, child, 2, 1, 0x8000, 5, 6), 0);
    ASSERT_NE(view, nullptr);
    Umo_Node* holder = nullptr;
    // The style id is set on the view's parent group, not on the view node itself. The id list
    // ends with a 0.
    ASSERT_EQ(Umo_Node_getParent(doc, view, &holder), 0u);
    std::uint32_t* ids = nullptr;
    ASSERT_EQ(Umo_Group_getStyleIds(doc, holder, &ids), 0u);
    Umo_Node_release(doc, holder);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], 2u);
    EXPECT_EQ(ids[1], 0u);
    Heap_free(ids);

    // Keeps the sheet locked while its rule, parts and declarations are read through borrowed
    // pointers.
    Umo_StyleSheet_lock(sheet);
    Umo_Rule* rule = Umo_StyleSheet_firstRule(sheet);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(Umo_StyleSheet_nextRule(sheet, rule), nullptr);
    EXPECT_EQ(rule->priority, 10);  // an id part, origin 0
    ASSERT_NE(rule->firstPart, nullptr);
    EXPECT_EQ(rule->firstPart->kind, 2u);
    EXPECT_EQ(rule->firstPart->value, 0u);
    EXPECT_EQ(rule->firstPart->next, nullptr);
    // Records data only for percent values and 0 for the rest, so the comparison does not depend
    // on what a keyword declaration keeps in data0.
    std::vector<std::tuple<std::uint32_t, std::uint16_t, std::intptr_t>> declared;
    for (Umo_Property* p = Umo_Rule_firstProperty(rule); p != nullptr; p = p->next)
        declared.emplace_back(p->id, p->type, p->type == UmoType_percent ? p->data0 : 0);
    Umo_StyleSheet_unlock(sheet);
    // Percentages are stored in 16.16 fixed point: 100 * 65536 = 6553600, so width and height are
    // both 100 percent. The order of declarations is checked too.
    EXPECT_EQ(declared, (std::vector<std::tuple<std::uint32_t, std::uint16_t, std::intptr_t>>{
                            {UmoProp_display, 173, 0},
                            {UmoProp_width, UmoType_percent, 6553600},
                            {UmoProp_height, UmoType_percent, 6553600}}));
    Umo_StyleSheet_release(sheet);
    Umo_Node_release(doc, view);
    settle();
    {
        std::lock_guard<std::mutex> guard(results.mutex);
        EXPECT_EQ(results.results.size(), 1u);  // nothing more posted
    }
    (void)EventQueue_removeListener(ctx->mainQueue, EventType_loadResult, LoadResultLog::listener, &results);
    Umo_Document_close(child);
}

}  // namespace
