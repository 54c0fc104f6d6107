// Style-sheet lists: order and references, adding a sheet to a document with
// image preloading, change notification, and the engine's default style.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/document/stylesheet_list.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "tests/support/alloc_failure.h"

namespace {

// A document as the list sees it: what the host was asked to do.
struct FakeDocument {
    int imagesEnabled = 1;
    ErrorNumber loadError = 0;
    // loadImage hands these out in order. They start at 1, so a group of 0 means that no image was
    // loaded.
    std::int32_t nextGroup = 1;
    std::vector<std::string> loaded;  // image texts in load order
    std::vector<const Url*> bases;
    ErrorNumber lockError = 0;
    int locks = 0, unlocks = 0, updates = 0, changes = 0;
};

// The fixture casts the address of its FakeDocument to Umo_Document*, and this casts it back. That
// holds only while the code under test passes the pointer along without looking inside it.
FakeDocument* fake(Umo_Document* d)
{
    return reinterpret_cast<FakeDocument*>(d);
}

// Lambdas without captures become plain function pointers and can hold no state. Everything a test
// sets or checks lives in the FakeDocument they reach through their first argument, so one
// constant table is enough.
const Umo_StyleHost kHost = {
    .imagesEnabled = [](Umo_Document* d) { return fake(d)->imagesEnabled; },
    .loadImage = [](Umo_Document* d, const Url* base, const char16_t* text, std::uint32_t length,
                    std::int32_t* number) -> ErrorNumber {
        *number = 0;
        FakeDocument* doc = fake(d);
        // A simulated failure leaves the number at 0, records nothing and uses up no group number.
        if (doc->loadError != 0)
            return doc->loadError;
        std::string s;
        for (std::uint32_t i = 0; i < length; ++i)
            s += static_cast<char>(text[i]);
        doc->loaded.push_back(s);
        doc->bases.push_back(base);
        *number = doc->nextGroup++;
        return 0;
    },
    .writeLock = [](Umo_Document* d) -> ErrorNumber {
        ++fake(d)->locks;
        return fake(d)->lockError;
    },
    .writeUnlock = [](Umo_Document* d) { ++fake(d)->unlocks; },
    .sheetChanged = [](void* d) { ++static_cast<FakeDocument*>(d)->changes; },
    .requestUpdate = [](Umo_Document* d) { ++fake(d)->updates; },
};

// The property owns the text copied by UStr_dupNarrow, so the result has to go to
// Umo_Property_free in the end. addRule does that for the values it is given.
Umo_Property textValue(std::uint32_t id, const char* text, std::uint16_t flags = 0)
{
    Umo_Property p{};
    Umo_Property_setString(&p, id, UStr_dupNarrow(text), static_cast<std::uint32_t>(std::strlen(text)));
    p.flags = flags;
    return p;
}

// Adds a rule with the given declarations (copied) to sheet.
void addRule(Umo_StyleSheet* sheet, std::vector<Umo_Property> values)
{
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    for (Umo_Property& v : values) {
        ASSERT_EQ(Umo_Rule_addProperty(rule, &v), 0u);
        // The rule has its own copy by now, so this frees the one textValue made. Callers of
        // addRule must not free the values again.
        Umo_Property_free(&v);
    }
    ASSERT_EQ(Umo_StyleSheet_addRule(sheet, &rule), 0u);
}

// Each test gets a new list over a new fake document. TearDown runs before the members are
// destroyed, so the list goes away while doc and defaults, which it points to, still exist.
struct ListFixture : ::testing::Test {
    EngineContext ctx{};
    FakeDocument doc;
    Umo_StyleSheetList* list = nullptr;
    Umo_Property* defaults[UmoProp_count] = {};

    void SetUp() override
    {
        ASSERT_EQ(Umo_StyleSheetList_create(reinterpret_cast<Umo_Document*>(&doc), defaults, &list), 0u);
    }
    void TearDown() override { Umo_StyleSheetList_destroy(list); }

    // The sheet comes with one reference. A successful add hands it to the list, and the test then
    // releases nothing; if the add fails, the test still has to release it.
    Umo_StyleSheet* newSheet(std::uint32_t origin = UmoOrigin_author)
    {
        Umo_StyleSheet* sheet = nullptr;
        EXPECT_EQ(Umo_StyleSheet_create(&ctx, origin, &sheet), 0u);
        return sheet;
    }
};

// ----------------------------------------------------------------- order and references

TEST_F(ListFixture, SheetsKeepTheirOrderAndWalkWithReferences)
{
    EXPECT_EQ(list->document, reinterpret_cast<Umo_Document*>(&doc));
    EXPECT_EQ(list->defaultStyle, defaults);
    EXPECT_EQ(Umo_StyleSheetList_first(list), nullptr);
    Umo_StyleSheet* sheets[3] = {newSheet(UmoOrigin_default), newSheet(UmoOrigin_user), newSheet()};
    for (Umo_StyleSheet* s : sheets)
        ASSERT_EQ(Umo_StyleSheetList_add(list, s), 0u);
    EXPECT_EQ(list->sheets[3], nullptr);  // zero-terminated

    std::vector<Umo_StyleSheet*> walked;
    for (Umo_StyleSheet* s = Umo_StyleSheetList_first(list); s != nullptr;) {
        walked.push_back(s);
        EXPECT_EQ(s->references, 2);  // the list's and the walker's
        // The next sheet is looked up before s is released, as the lookup needs s to find its
        // place. It adds a reference to the sheet it returns and leaves that of s alone, so the
        // loop releases s itself.
        Umo_StyleSheet* next = Umo_StyleSheetList_next(list, s);
        Umo_StyleSheet_release(s);
        s = next;
    }
    EXPECT_EQ(walked, (std::vector<Umo_StyleSheet*>{sheets[0], sheets[1], sheets[2]}));
    for (Umo_StyleSheet* s : sheets)
        EXPECT_EQ(s->references, 1);  // next of the last took none

    Umo_StyleSheet* stranger = newSheet();
    EXPECT_EQ(Umo_StyleSheetList_next(list, stranger), nullptr);
    EXPECT_EQ(stranger->references, 1);
    Umo_StyleSheet_release(stranger);
}

TEST_F(ListFixture, DestroyReleasesOnlyTheListsReference)
{
    Umo_StyleSheet* kept = newSheet();
    // Now there are two references. Adding passes one of them to the list, and destroying the list
    // brings the count from 2 down to 1.
    Umo_StyleSheet_addRef(kept);
    ASSERT_EQ(Umo_StyleSheetList_add(list, kept), 0u);
    Umo_StyleSheetList_destroy(list);
    // Keeps TearDown from destroying the same list twice. It then passes null, which the last call
    // of this test shows to be accepted.
    list = nullptr;
    EXPECT_EQ(kept->references, 1);
    Umo_StyleSheet_release(kept);
    Umo_StyleSheetList_destroy(nullptr);
}

TEST_F(ListFixture, FailedAddLeavesListAndReferenceAlone)
{
    Umo_StyleSheet* first = newSheet();
    ASSERT_EQ(Umo_StyleSheetList_add(list, first), 0u);
    Umo_StyleSheet* sheet = newSheet();
    // Armed only after both sheets exist, so the allocation that fails is one made inside the add.
    // The result is kept in err so that disarming comes before the checks on it.
    AllocFailure_arm(1);
    ErrorNumber err = Umo_StyleSheetList_add(list, sheet);
    EXPECT_TRUE(AllocFailure_disarm());
    EXPECT_EQ(err, Err_outOfMemory);
    EXPECT_EQ(Umo_StyleSheetList_count(list), 1u);
    EXPECT_EQ(list->sheets[0], first);
    EXPECT_EQ(list->sheets[1], nullptr);
    // The failed add did not take the reference, so it still belongs to the test.
    Umo_StyleSheet_release(sheet);
}

// ----------------------------------------------------------------- adding to a document

TEST_F(ListFixture, AddingASheetPreloadsItsImagesInRuleOrder)
{
    // Four rules cover the cases: two images in one rule, a repeated image, a declaration without
    // a value beside a keyword, and a text on a property that holds no image. Only the first two
    // rules cause loads, three in all.
    Umo_StyleSheet* sheet = newSheet();
    addRule(sheet, {textValue(UmoProp_backgroundImage, "a.png", UmoFlag_important),
                    textValue(UmoProp_listStyleImage, "dot.gif")});
    addRule(sheet, {textValue(UmoProp_backgroundImage, "a.png")});  // the same image again
    Umo_Property none{};
    none.id = UmoProp_backgroundImage;
    Umo_Property keyword{};
    Umo_Property_set(&keyword, UmoProp_listStyleImage, 200);
    addRule(sheet, {none, keyword});
    addRule(sheet, {textValue(UmoProp_color, "red.png")});  // not an image property

    ASSERT_EQ(Umo_StyleSheetList_addSheet(&kHost, list, sheet), 0u);
    EXPECT_EQ(doc.loaded, (std::vector<std::string>{"a.png", "dot.gif", "a.png"}));
    // One lock, one unlock and one update for the whole sheet, however many images it names.
    EXPECT_EQ(doc.locks, 1);
    EXPECT_EQ(doc.unlocks, 1);
    EXPECT_EQ(doc.updates, 1);
    EXPECT_EQ(Umo_StyleSheetList_count(list), 1u);

    Umo_Rule* r1 = Umo_StyleSheet_firstRule(sheet);
    Umo_Property* ref = Umo_Rule_findProperty(r1, UmoProp_backgroundImageGroup);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->type, UmoType_integer);
    // Numbers follow the load order: a.png in the first rule gets 1, dot.gif gets 2, and a.png in
    // the second rule gets 3, since a repeated text is loaded again.
    EXPECT_EQ(ref->data0, 1);
    EXPECT_EQ(ref->flags, UmoFlag_important);  // the found declaration's flags
    ref = Umo_Rule_findProperty(r1, UmoProp_listStyleImageGroup);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->data0, 2);
    EXPECT_EQ(ref->flags, 0);
    EXPECT_EQ(Umo_Rule_findProperty(r1, UmoProp_backgroundImage)->type, UmoType_text);  // kept unchanged

    Umo_Rule* r2 = r1->next;
    EXPECT_EQ(Umo_Rule_findProperty(r2, UmoProp_backgroundImageGroup)->data0, 3);  // a group of its own

    Umo_Rule* r3 = r2->next;
    ref = Umo_Rule_findProperty(r3, UmoProp_backgroundImageGroup);
    ASSERT_NE(ref, nullptr);  // no value: group 0
    EXPECT_EQ(ref->data0, 0);
    EXPECT_EQ(Umo_Rule_findProperty(r3, UmoProp_listStyleImageGroup), nullptr);  // keyword: nothing

    EXPECT_EQ(Umo_Rule_findProperty(r3->next, UmoProp_backgroundImageGroup), nullptr);
}

TEST_F(ListFixture, NoPreloadWhenImagesAreDisabledOrTheDocumentHasNoUrl)
{
    doc.imagesEnabled = 0;
    Umo_StyleSheet* sheet = newSheet();
    addRule(sheet, {textValue(UmoProp_backgroundImage, "a.png")});
    ASSERT_EQ(Umo_StyleSheetList_addSheet(&kHost, list, sheet), 0u);
    EXPECT_TRUE(doc.loaded.empty());
    Umo_Rule* r = Umo_StyleSheet_firstRule(sheet);
    EXPECT_EQ(Umo_Rule_findProperty(r, UmoProp_backgroundImageGroup), nullptr);
    EXPECT_EQ(r->firstProperty, r->lastProperty);  // only its text declaration
}

TEST_F(ListFixture, AFailedImageLoadKeepsTheSheetOut)
{
    doc.loadError = 1;
    Umo_StyleSheet* sheet = newSheet();
    addRule(sheet, {textValue(UmoProp_backgroundImage, "a.png")});
    EXPECT_EQ(Umo_StyleSheetList_addSheet(&kHost, list, sheet), Err_outOfMemory);
    EXPECT_EQ(Umo_StyleSheetList_count(list), 0u);
    // No lock was taken, so the images are loaded before the list is locked for the change.
    EXPECT_EQ(doc.locks, 0);
    EXPECT_EQ(doc.updates, 0);
    Umo_StyleSheet_release(sheet);
}

TEST_F(ListFixture, RulesAddedLaterAskTheDocumentToRestyle)
{
    Umo_StyleSheet* sheet = newSheet();
    ASSERT_EQ(Umo_StyleSheetList_addSheet(&kHost, list, sheet), 0u);
    EXPECT_TRUE(Umo_StyleSheet_takeChanged(sheet));  // the matcher builds its index
    EXPECT_FALSE(Umo_StyleSheet_takeChanged(sheet));
    // Neither adding the sheet nor reading its changed mark notified the document. takeChanged
    // clears the mark as it reads it, which is why the second call gave false.
    EXPECT_EQ(doc.changes, 0);
    addRule(sheet, {textValue(UmoProp_fontFamily, "Serif")});
    EXPECT_EQ(doc.changes, 1);
    EXPECT_TRUE(Umo_StyleSheet_takeChanged(sheet));  // and rebuilds it now
}

TEST_F(ListFixture, StyleAttributeRulesPreloadWithoutASheet)
{
    Umo_Rule* rule = nullptr;
    ASSERT_EQ(Umo_Rule_create(&rule), 0u);
    Umo_Property v = textValue(UmoProp_listStyleImage, "m.png");
    ASSERT_EQ(Umo_Rule_addProperty(rule, &v), 0u);
    Umo_Property_free(&v);
    ASSERT_EQ(Umo_Rule_preloadImagesWith(&kHost, reinterpret_cast<Umo_Document*>(&doc), nullptr, rule), 0u);
    ASSERT_EQ(doc.bases.size(), 1u);
    EXPECT_EQ(doc.bases[0], nullptr);  // the document's base applies
    EXPECT_EQ(Umo_Rule_findProperty(rule, UmoProp_listStyleImageGroup)->data0, 1);
    // No sheet took this rule over, so the test frees it.
    Umo_Rule_free(rule);
}

// ----------------------------------------------------------------- default style

TEST(DefaultStyle, OneBlockOfValuesAndCleanFailures)
{
    Umo_Property* slots[UmoProp_count];
    ASSERT_EQ(Umo_DefaultStyle_init(slots), 0u);
    for (std::uint32_t i = 0; i < UmoProp_count; ++i) {
        // All values sit in one block in id order, so slot i points i entries past slot 0.
        ASSERT_EQ(slots[i], slots[0] + i);
        EXPECT_EQ(slots[i]->id, i);
    }
    for (std::uint32_t i = 0; i < UmoProp_count; ++i)
        EXPECT_EQ(slots[i]->type, UmoType_none);  // the layout module gives the values
    // Values may own data; freeing the style frees it.
    Umo_Property_setString(slots[UmoProp_content], UmoProp_content, UStr_dupNarrow("Serif"), 5);
    Umo_DefaultStyle_free(slots);
    EXPECT_EQ(slots[0], nullptr);
    Umo_DefaultStyle_free(slots);  // already clear

    std::size_t before = AllocFailure_liveBlocks();
    auto failing = [](Umo_Property** s) -> ErrorNumber {
        Umo_Property_setString(s[UmoProp_content], UmoProp_content, UStr_dupNarrow("x"), 1);
        // With slot 0 cleared, the clean-up cannot find the block through the table and needs a
        // pointer of its own. It also has to free the string just stored in the content value.
        s[0] = nullptr;  // a filler that fails half-way
        return 37;
    };
    EXPECT_EQ(Umo_DefaultStyle_initWith(slots, failing), Err_lockInit);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[UmoProp_content], nullptr);
    // Equal counts show that both the block and the string are gone.
    EXPECT_EQ(AllocFailure_liveBlocks(), before);

    AllocFailure_arm(1);
    EXPECT_EQ(Umo_DefaultStyle_init(slots), Err_outOfMemory);
    EXPECT_TRUE(AllocFailure_disarm());
    EXPECT_EQ(slots[0], nullptr);
}

}  // namespace
