// Document properties, hidden groups, the object table, group attributes
// and deferred operations.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "docprops_fixture.h"
#include "engine/document/deferred.h"
#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/importer.h"
#include "engine/document/node_internal.h"
#include "engine/document/document_internal.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "runtime/ustr.h"
#include "tests/support/alloc_failure.h"

namespace {

// Runs each test on the document the base fixture provides and drives it through its public calls,
// then checks the result through the getters or by reading the document's internal records. The
// fixture adds a name dictionary before the test body starts, because ids, class names and handler
// or key lookups by text need one. Groups made by the helper hang under the document's root, and
// several tests share small file-level helpers that scan the object table, read a style list or
// count handlers. Callbacks without a user-data argument report through global pointers, which a
// test sets before the first call that can reach them and clears when it is done.
class DocPropsTest : public DocFixture {
protected:
    void SetUp() override
    {
        DocFixture::SetUp();
        dict = NameDict_create("");
        ASSERT_NE(dict, nullptr);
        ASSERT_EQ(Umo_Document_setNameDict(doc, dict), 0u);
    }
    // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value; after a
    // failed creation the caller gets whatever g holds, null at first. The call also yields a
    // reference, which tests give back with Umo_Node_release where they are done with the node.
    Umo_Node* group(std::uint32_t tag = 5)
    {
        Umo_Node* g = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, tag, &g), 0u);
        return g;
    }
    NameDict* dict = nullptr;
};

// ---- Properties ----

TEST_F(DocPropsTest, TextsFlagsAndKinds)
{
    char16_t* text = nullptr;
    ASSERT_EQ(Umo_Document_getTitle(doc, &text), 0u);
    EXPECT_EQ(text, nullptr);
    // The length 6 cuts the longer literal, so the title must be stored by length and ended there:
    // "Annual report 2026" reads back as "Annual".
    ASSERT_EQ(Umo_Document_setTitle(doc, u"Annual report 2026", 6), 0u);
    ASSERT_EQ(Umo_Document_getTitle(doc, &text), 0u);
    EXPECT_EQ(UStr_compare(text, u"Annual"), 0);
    // The getters return a string the caller owns, so each successful non-null read is followed by
    // Heap_free.
    Heap_free(text);
    ASSERT_EQ(Umo_Document_setTitle(doc, nullptr, 0), 0u);
    ASSERT_EQ(Umo_Document_getTitle(doc, &text), 0u);
    EXPECT_EQ(text, nullptr);

    std::uint32_t kind = 0;
    // The 3 is the kind, not a length: all nine characters of "text/html" come back below, and 3
    // comes back through the kind output.
    ASSERT_EQ(Umo_Document_setMimeType(doc, u"text/html", 3), 0u);
    ASSERT_EQ(Umo_Document_getMimeType(doc, &text, &kind), 0u);
    EXPECT_EQ(UStr_compare(text, u"text/html"), 0);
    EXPECT_EQ(kind, 3u);
    Heap_free(text);
    // Either output may be left out; here the kind is asked for alone, so there is no string to
    // free.
    ASSERT_EQ(Umo_Document_getMimeType(doc, nullptr, &kind), 0u);

    EXPECT_EQ(Umo_Document_getKind(doc), Umo_DocKind_initial);
    ASSERT_EQ(Umo_Document_setKind(doc, Umo_DocKind_pdf), 0u);
    EXPECT_EQ(Umo_Document_getKind(doc), Umo_DocKind_pdf);

    EXPECT_FALSE(Umo_Document_hasFlags(doc, Umo_DocFlag_reflowable));
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_reflowable), 0u);
    // Flags are added to those already set, not swapped for them: the check after this needs both
    // bits. hasFlags wants the whole mask, so a mask with one set and one unset bit gives false.
    ASSERT_EQ(Umo_Document_setFlags(doc, Umo_DocFlag_pagesOnDemand), 0u);
    EXPECT_TRUE(Umo_Document_hasFlags(doc, Umo_DocFlag_reflowable | Umo_DocFlag_pagesOnDemand));
    EXPECT_FALSE(Umo_Document_hasFlags(doc, Umo_DocFlag_textDocument | Umo_DocFlag_reflowable));
    // A null document is accepted: setting reports success, and the flag test answers false even
    // for the empty mask, which a plain mask comparison would call true.
    EXPECT_EQ(Umo_Document_setFlags(nullptr, 1), 0u);
    EXPECT_FALSE(Umo_Document_hasFlags(nullptr, 0));

    ASSERT_EQ(Umo_Document_setQuirksMode(doc, 1), 0u);
    EXPECT_FALSE(Umo_Document_isStandardsMode(doc));
    ASSERT_EQ(Umo_Document_setQuirksMode(doc, 0), 0u);
    EXPECT_TRUE(Umo_Document_isStandardsMode(doc));

    // A stream that reports no size and no date.
    ASSERT_EQ(Umo_Document_setContentInfo(doc, 0, 0xFFFFFFFFu), 0u);
    // Both start with a value other than the expected one, so a getter that returns 0 without
    // writing its output is caught.
    std::uint64_t size = 1;
    std::uint32_t date = 0;
    ASSERT_EQ(Umo_Document_getContentSize(doc, &size), 0u);
    ASSERT_EQ(Umo_Document_getContentDate(doc, &date), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(date, 0xFFFFFFFFu);
    // 5 << 32 has 32 zero low bits, so a size cut to 32 bits anywhere on the way would come back
    // as 0.
    ASSERT_EQ(Umo_Document_setContentInfo(doc, 5ull << 32, 7), 0u);
    ASSERT_EQ(Umo_Document_getContentSize(doc, &size), 0u);
    EXPECT_EQ(size, 5ull << 32);
}

TEST_F(DocPropsTest, SecurityInformationComesBackInItsOrder)
{
    Umo_SecurityInfo info{{const_cast<char16_t*>(u"one"), const_cast<char16_t*>(u"two"),
                           const_cast<char16_t*>(u"three"), const_cast<char16_t*>(u"four")},
                          {11, 22}};
    std::uint32_t secure = 9, v1 = 9, v2 = 9;
    char16_t *t1, *t2, *t3, *t4;
    // The outputs come in another order than the record's fields: third and fourth text first,
    // then first and second, then the two numbers. The four pointers have no initial value, so the
    // getter itself has to clear them when no record is set.
    ASSERT_EQ(Umo_Document_getSecurityInfo(doc, &secure, &t3, &t4, &t1, &t2, &v1, &v2), 0u);
    EXPECT_EQ(secure, 0u);
    EXPECT_EQ(t1, nullptr);

    ASSERT_EQ(Umo_Document_setSecurityInfo(doc, 1, &info), 0u);
    ASSERT_EQ(Umo_Document_setSecurityInfo(doc, 1, &info), 0u);  // the old record is freed
    ASSERT_EQ(Umo_Document_getSecurityInfo(doc, &secure, &t3, &t4, &t1, &t2, &v1, &v2), 0u);
    EXPECT_EQ(secure, 1u);
    EXPECT_EQ(UStr_compare(t1, u"one"), 0);
    EXPECT_EQ(UStr_compare(t2, u"two"), 0);
    EXPECT_EQ(UStr_compare(t3, u"three"), 0);
    EXPECT_EQ(UStr_compare(t4, u"four"), 0);
    EXPECT_EQ(v1, 11u);
    EXPECT_EQ(v2, 22u);
    // The four texts are separate heap strings for the caller to free; they can't be the literals
    // in info.
    for (char16_t* t : {t1, t2, t3, t4})
        Heap_free(t);
    // Secure without a record reports nothing but the cleared outputs.
    ASSERT_EQ(Umo_Document_setSecurityInfo(doc, 1, nullptr), 0u);
    ASSERT_EQ(Umo_Document_getSecurityInfo(doc, &secure, &t3, &t4, &t1, &t2, &v1, &v2), 0u);
    EXPECT_EQ(secure, 0u);
    ASSERT_EQ(Umo_Document_setSecurityInfo(doc, 1, &info), 0u);  // freed at close
}

TEST_F(DocPropsTest, NamesAndHiddenGroups)
{
    std::uint16_t id = 0, found = 0;
    ASSERT_EQ(Umo_Document_addName(doc, u"nav", &id), 0u);
    EXPECT_NE(id, 0u);
    ASSERT_EQ(Umo_Document_findName(doc, u"nav", &found), 0u);
    EXPECT_EQ(found, id);
    // An unknown name is not an error: the call returns 0 and writes id 0 over the id left in
    // found. That is why a valid id must never be 0.
    ASSERT_EQ(Umo_Document_findName(doc, u"absent", &found), 0u);
    EXPECT_EQ(found, 0u);
    char16_t* name = nullptr;
    ASSERT_EQ(Umo_Document_nameOf(doc, id, &name), 0u);
    EXPECT_EQ(UStr_compare(name, u"nav"), 0);
    Heap_free(name);

    // The number goes in and comes out. 0 asks for a new one and gets it written back, any other
    // value names the group wanted. The first request gives 1; after 7 was asked for by number,
    // the next 0 gives 8, so numbering goes on past the highest used instead of filling the gap at
    // 2.
    std::uint32_t number = 0;
    Umo_Node* g1 = nullptr;
    ASSERT_EQ(Umo_Document_getNumberedGroup(doc, &number, &g1), 0u);
    EXPECT_EQ(number, 1u);
    number = 7;
    Umo_Node* g7 = nullptr;
    ASSERT_EQ(Umo_Document_getNumberedGroup(doc, &number, &g7), 0u);
    number = 0;
    Umo_Node* g8 = nullptr;
    ASSERT_EQ(Umo_Document_getNumberedGroup(doc, &number, &g8), 0u);
    EXPECT_EQ(number, 8u);
    // Asking for 7 a second time finds the existing group instead of making another.
    number = 7;
    Umo_Node* again = nullptr;
    ASSERT_EQ(Umo_Document_getNumberedGroup(doc, &number, &again), 0u);
    EXPECT_EQ(again, g7);

    Umo_Node* header = nullptr;
    Umo_Node* footer = nullptr;
    Umo_Node* header2 = nullptr;
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 42, 1, &header), 0u);
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 42, 2, &footer), 0u);
    ASSERT_EQ(Umo_Document_getNamedGroups(doc, 42, 9, &header2), 0u);  // any other selector is 0
    EXPECT_NE(header, footer);
    EXPECT_NE(header2, header);
    // Hidden groups stand outside the tree, so they have no parent. g7 and again are the same node
    // and it is released twice, since each of the two calls handed out its own reference.
    for (Umo_Node* g : {g1, g7, g8, again, header, footer, header2}) {
        EXPECT_TRUE(Umo_Node_isGroup(g));
        EXPECT_FALSE(Umo_Node_hasParent(g));
        Umo_Node_release(doc, g);
    }
    for (std::uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(Umo_Document_addFontId(doc, i), 0u);
    EXPECT_EQ(doc->fontCount, 20u);
    // Pins the room reserved after 20 additions; a change to the array's first size or growth step
    // may need a new number here.
    EXPECT_EQ(doc->fontCapacity, 32u);
}

// ---- Object table ----

struct Released {
    int calls = 0;
    void* object = nullptr;
};
// releaseObject gets no user data, so it finds its counters through this pointer. It has to be set
// before an object registered with that callback can lose its last sharer.
Released* g_released = nullptr;
void releaseObject(void* object, Umo_Node*, Umo_ObjectEntry*)
{
    ++g_released->calls;
    g_released->object = object;
}

// Scans the table for the node's entry and returns 0 when there is none. The table's count covers
// freed slots too, which keep a null node, so it is an upper bound for the scan and not the number
// of live entries. The table must exist, so call this after something was registered.
std::uint32_t shareOf(Umo_Document* d, Umo_Node* node)
{
    for (std::uint32_t i = 0; i < d->objects->count; ++i)
        if (d->objects->entries[i].node == node)
            return d->objects->entries[i].shareCount;
    return 0;
}

// Three nodes hold one object and a fourth holds another, so the counts read 3, 3, 3 and 1. Each
// removal lowers the count in the remaining sharers' entries, 3 to 2 to 1, and the release
// callback runs once, when the last sharer goes.
TEST_F(DocPropsTest, ObjectTableShareCounts)
{
    Released released;
    g_released = &released;
    int wrapper = 0, other = 0;
    Umo_Node* n[4] = {group(), group(), group(), group()};
    // registerObject is called with the write lock held; the lookup, unregister and setObjectState
    // calls in this test are made without it.
    ASSERT_EQ(Umo_writeLock(doc), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Umo_Document_registerObject(doc, n[i], &wrapper, releaseObject), 0u);
    ASSERT_EQ(Umo_Document_registerObject(doc, n[3], &other, releaseObject), 0u);
    Umo_writeUnlock(doc);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shareOf(doc, n[i]), 3u);
    EXPECT_EQ(shareOf(doc, n[3]), 1u);
    void* found = nullptr;
    ASSERT_EQ(Umo_Document_lookupObject(doc, n[1], &found), 0u);
    EXPECT_EQ(found, &wrapper);

    Umo_Document_unregisterObject(doc, n[0]);
    EXPECT_EQ(shareOf(doc, n[1]), 2u);
    Umo_Document_unregisterObject(doc, n[1]);
    EXPECT_EQ(shareOf(doc, n[2]), 1u);
    EXPECT_EQ(released.calls, 0);
    // Looking up a node whose entry is gone succeeds and writes null, so callers have to check the
    // pointer and not just the error.
    ASSERT_EQ(Umo_Document_lookupObject(doc, n[0], &found), 0u);
    EXPECT_EQ(found, nullptr);
    Umo_Document_unregisterObject(doc, n[2]);
    EXPECT_EQ(released.calls, 1);
    EXPECT_EQ(released.object, &wrapper);

    // A freed slot is reused; setObjectState replaces a node's object.
    std::uint32_t capacity = doc->objects->count;
    // n[0] joins n[3] on the second object, so both entries count 2. Three slots were freed above,
    // hence the table's count must stay put.
    ASSERT_EQ(Umo_Document_setObjectState(doc, n[0], &other, releaseObject), 0u);
    EXPECT_EQ(doc->objects->count, capacity);
    EXPECT_EQ(shareOf(doc, n[0]), 2u);
    EXPECT_EQ(shareOf(doc, n[3]), 2u);
    // Removing a node from the tree drops its entry when it is destroyed.
    for (Umo_Node* node : n)
        ASSERT_EQ(Umo_Node_remove(doc, node), 0u);
    Umo_Node* list = nullptr;
    ASSERT_EQ(Umo_Document_collectDiscarded(doc, &list), 0u);
    Umo_Node_destroyList(doc, list);
    // One call came from the first object and one from the second, although two nodes still held
    // the second: the callback follows the last sharer, not each node.
    EXPECT_EQ(released.calls, 2);
    EXPECT_EQ(released.object, &other);
    g_released = nullptr;
}

// ---- Group attributes ----

std::vector<std::uint32_t> idsOf(Umo_Document* d, Umo_Node* g)
{
    std::uint32_t* ids = nullptr;
    std::vector<std::uint32_t> out;
    EXPECT_EQ(Umo_Group_getStyleIds(d, g, &ids), 0u);
    // The list ends with a 0, which is copied as well, so expected values in the tests end in 0
    // and sizes include it. The null test matters just for the first step, when the group has no
    // list; after that the break ends the loop.
    for (std::uint32_t* p = ids; p != nullptr; ++p) {
        out.push_back(*p);
        if (*p == 0)
            break;
    }
    Heap_free(ids);
    return out;
}

// Many nodes with objects, removed in a scattered order: every lookup still
// finds its own object after the index has grown and entries have moved, and
// every share count stays true at each step (removing an object whose index
// slot another object's chain then moves into once counted that chain down).
// Whether every live entry's share count is the number of live entries
// holding its object; names the first entry that is wrong.
::testing::AssertionResult sharesCounted(Umo_Document* d)
{
    // Needs two passes: the true number of holders is known only after the whole table was read.
    // Freed slots are skipped in both, as their object and count mean nothing.
    std::map<void*, std::uint32_t> holders;
    for (std::uint32_t k = 0; k < d->objects->count; ++k)
        if (d->objects->entries[k].node != nullptr)
            ++holders[d->objects->entries[k].object];
    for (std::uint32_t k = 0; k < d->objects->count; ++k) {
        const Umo_ObjectEntry& e = d->objects->entries[k];
        if (e.node != nullptr && e.shareCount != holders[e.object])
            return ::testing::AssertionFailure()
                   << "entry " << k << " counts " << e.shareCount << " sharers of " << holders[e.object];
    }
    return ::testing::AssertionSuccess();
}

TEST_F(DocPropsTest, ObjectTableFindsEveryNodeThroughGrowthAndRemoval)
{
    constexpr int k_count = 600;
    std::vector<Umo_Node*> nodes;
    // Sized once and never grown, because the elements' addresses serve as the objects and must
    // stay distinct and unchanged. No release callback is passed for them, since the vector owns
    // them.
    std::vector<int> objects(k_count);
    for (int i = 0; i < k_count; ++i) {
        nodes.push_back(group());
        ASSERT_EQ(Umo_Document_setObjectState(doc, nodes[i], &objects[i], nullptr), 0u);
        ASSERT_TRUE(sharesCounted(doc)) << "registering " << i;
    }
    // Removes 200 of the 600 entries, spread evenly, so gaps open throughout the table. The counts
    // are checked after each removal, which points at the step that broke them instead of at a
    // wrong final state.
    for (int i = 0; i < k_count; i += 3) {
        Umo_Document_unregisterObject(doc, nodes[i]);
        ASSERT_TRUE(sharesCounted(doc)) << "removing " << i;
    }
    for (int i = 0; i < k_count; ++i) {
        void* found = nullptr;
        ASSERT_EQ(Umo_Document_lookupObject(doc, nodes[i], &found), 0u);
        EXPECT_EQ(found, i % 3 == 0 ? nullptr : &objects[i]) << i;
    }
    // Freed entries come back before the array grows.
    const std::uint32_t high = doc->objects->count;
    for (int i = 0; i < k_count; i += 3) {
        // Node i takes the object of its neighbour i + 1, which was not removed because i is a
        // multiple of 3. Node 0 thus shares with node 1 and both count 2, while node 2 keeps its
        // object alone and counts 1. These are the three values checked at the end.
        ASSERT_EQ(Umo_Document_setObjectState(doc, nodes[i], &objects[(i + 1) % k_count], nullptr), 0u);
        ASSERT_TRUE(sharesCounted(doc)) << "registering again " << i;
    }
    // The 200 entries registered again fit exactly into the 200 freed ones, so the count is the
    // same as before.
    EXPECT_EQ(doc->objects->count, high);
    for (int i = 0; i < k_count; ++i) {
        void* found = nullptr;
        ASSERT_EQ(Umo_Document_lookupObject(doc, nodes[i], &found), 0u);
        EXPECT_EQ(found, i % 3 == 0 ? &objects[(i + 1) % k_count] : &objects[i]) << i;
    }
    EXPECT_EQ(shareOf(doc, nodes[1]), 2u);
    EXPECT_EQ(shareOf(doc, nodes[0]), 2u);
    EXPECT_EQ(shareOf(doc, nodes[2]), 1u);
}

TEST_F(DocPropsTest, StyleIdsStaySortedWithDuplicates)
{
    Umo_Node* g = group();
    // The 0 is accepted but not stored, as 0 marks the end of the list; the result has a single 0,
    // the end mark.
    for (std::uint32_t id : {7u, 3u, 5u, 0u})
        ASSERT_EQ(Umo_Group_addStyleId(doc, g, id), 0u);
    EXPECT_EQ(idsOf(doc, g), (std::vector<std::uint32_t>{3, 5, 7, 0}));
    ASSERT_EQ(Umo_Group_addStyleId(doc, g, 3), 0u);
    EXPECT_EQ(idsOf(doc, g), (std::vector<std::uint32_t>{3, 3, 5, 7, 0}));

    // A class name the dictionary does not know adds nothing.
    std::uint16_t known = 0;
    ASSERT_EQ(Umo_Document_addName(doc, u".note", &known), 0u);
    // addClass takes the name without its dot and looks up the dotted form, so "note" finds
    // ".note". An unknown class returns success and leaves the five values 3, 3, 5, 7, 0; the
    // known one makes six.
    ASSERT_EQ(Umo_Group_addClass(doc, g, u"missing"), 0u);
    EXPECT_EQ(idsOf(doc, g).size(), 5u);
    ASSERT_EQ(Umo_Group_addClass(doc, g, u"note"), 0u);
    EXPECT_EQ(idsOf(doc, g).size(), 6u);

    // Ids added together give the list adding them one by one gives;
    // zeros are skipped.
    Umo_Node* h = group();
    const std::uint32_t batch[] = {9, 0, 2, 9, 4};
    for (std::uint32_t id : batch)
        ASSERT_EQ(Umo_Group_addStyleId(doc, h, id), 0u);
    Umo_Node* k = group();
    // The batch is given in two parts, {9, 0} and {2, 9, 4}, so the second has to be merged around
    // the 9 already stored: 2 and 4 go before it and the second 9 is kept. A count of 0 changes
    // nothing.
    ASSERT_EQ(Umo_Group_addStyleIds(doc, k, batch, 2), 0u);
    ASSERT_EQ(Umo_Group_addStyleIds(doc, k, batch + 2, 3), 0u);
    ASSERT_EQ(Umo_Group_addStyleIds(doc, k, batch, 0), 0u);
    EXPECT_EQ(idsOf(doc, k), idsOf(doc, h));
    EXPECT_EQ(idsOf(doc, k), (std::vector<std::uint32_t>{2, 4, 9, 9, 0}));
    Umo_Node_release(doc, h);
    Umo_Node_release(doc, k);

    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &text, u"x", 1), 0u);
    EXPECT_EQ(Umo_Group_addStyleId(doc, text, 1), Err_umoNotGroup);
    EXPECT_EQ(Umo_Group_addStyleIds(doc, text, batch, 5), Err_umoNotGroup);
    Umo_Node_release(doc, text);
    Umo_Node_release(doc, g);
}

// A class text replaces the group's class ids (names that begin with ".")
// and leaves its other style ids; on failure the list stays as it was.
TEST_F(DocPropsTest, ClassTextsReplaceOnlyTheClasses)
{
    std::uint16_t plain = 0, old = 0, a = 0, b = 0;
    ASSERT_EQ(Umo_Document_addName(doc, u"plain", &plain), 0u);
    ASSERT_EQ(Umo_Document_addName(doc, u".old", &old), 0u);
    Umo_Node* g = group();
    ASSERT_EQ(Umo_Group_addStyleId(doc, g, plain), 0u);
    ASSERT_EQ(Umo_Group_addStyleId(doc, g, old), 0u);
    // Mixes several kinds of white space, a repeated name and a name one character too long. The
    // names kept are a, b and a: the repeat gives its id twice, the long name is dropped without
    // failing the call, and .old is replaced.
    const std::u16string text = u"\f a\tb\r\n\x0B" + std::u16string(Umo_ClassName_longest + 1, u'z') + u" a ";
    ASSERT_EQ(Umo_Group_setClasses(doc, g, text.data(), text.size()), 0u);
    ASSERT_EQ(Umo_Document_findName(doc, u".a", &a), 0u);
    ASSERT_EQ(Umo_Document_findName(doc, u".b", &b), 0u);
    std::vector<std::uint32_t> expected{plain, a, b, a};
    // Lists are ordered by id, and the ids depend on the dictionary, so the expected list is
    // sorted rather than written out. The end mark is added after sorting, or it would move to the
    // front.
    std::sort(expected.begin(), expected.end());
    expected.push_back(0);
    EXPECT_EQ(idsOf(doc, g), expected);
    // The name too long to keep was left out of the dictionary.
    std::uint16_t longId = 0;
    const std::u16string longName = u"." + std::u16string(Umo_ClassName_longest + 1, u'z');
    ASSERT_EQ(Umo_Document_findName(doc, longName.c_str(), &longId), 0u);
    EXPECT_EQ(longId, 0u);

    const std::vector<std::uint32_t> before = idsOf(doc, g);
    // Repeats the call with allocations made to fail. Each failing pass must report out of memory
    // and leave the old classes in place, so the new list may be put in only once nothing more can
    // fail. The pass without a failure is skipped in the check because it does change the list.
    AllocFailure_loop([&] { return Umo_Group_setClasses(doc, g, u"c d", 3); },
                      [&](const AllocFailureStep& step) {
                          if (!step.injected)
                              return;
                          EXPECT_EQ(step.error, Err_outOfMemory) << step.n;
                          EXPECT_EQ(idsOf(doc, g), before) << step.n;
                      });
    EXPECT_EQ(idsOf(doc, g).size(), 4u);  // plain, .c, .d and the end
    // An empty text leaves the other ids alone.
    ASSERT_EQ(Umo_Group_setClasses(doc, g, u"", 0), 0u);
    EXPECT_EQ(idsOf(doc, g), (std::vector<std::uint32_t>{plain, 0}));

    Umo_Node* leaf = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &leaf, u"x", 1), 0u);
    EXPECT_EQ(Umo_Group_setClasses(doc, leaf, u"a", 1), Err_umoNotGroup);
    Umo_Node_release(doc, leaf);
    Umo_Node_release(doc, g);
}

TEST_F(DocPropsTest, KeysNamesTargetsAndCopies)
{
    Umo_Node* g = group();
    ASSERT_EQ(Umo_Group_setIdText(doc, g, u"main", 4), 0u);
    std::uint16_t id = 0;
    ASSERT_EQ(Umo_Group_getId(doc, g, &id), 0u);
    EXPECT_NE(id, 0u);
    char16_t* text = nullptr;
    ASSERT_EQ(Umo_Group_getIdText(doc, g, &text), 0u);
    EXPECT_EQ(UStr_compare(text, u"main"), 0);
    Heap_free(text);
    EXPECT_EQ(Umo_Group_getIdText(doc, nullptr, &text), Err_umoNullNode);

    // The same id clears the changed mark; a new id sets it.
    g->flags |= Umo_NodeFlag_changed;
    ASSERT_EQ(Umo_Group_setKey(doc, g, id), 0u);
    EXPECT_FALSE(Umo_Node_isChanged(g));
    ASSERT_EQ(Umo_Group_setKey(doc, g, id + 1), 0u);
    EXPECT_TRUE(Umo_Node_isChanged(g));
    // Goes back to the first id, which the copy is compared with further down.
    ASSERT_EQ(Umo_Group_setKey(doc, g, id), 0u);

    ASSERT_EQ(Umo_Group_setName(doc, g, u"field", 5), 0u);
    ASSERT_EQ(Umo_Group_setTarget(doc, g, u"_blank", 6), 0u);
    ASSERT_EQ(Umo_Group_getTargetText(doc, g, &text), 0u);
    EXPECT_EQ(UStr_compare(text, u"_blank"), 0);
    Heap_free(text);
    ASSERT_EQ(Umo_Group_setAltText(doc, g, u"logo"), 0u);
    ASSERT_EQ(Umo_Group_getAltText(doc, g, &text), 0u);
    EXPECT_EQ(UStr_compare(text, u"logo"), 0);
    Heap_free(text);
    ASSERT_EQ(Umo_Group_addStyleId(doc, g, 12), 0u);

    Umo_Node* copy = group();
    ASSERT_EQ(Umo_Group_copyAttributes(doc, g, copy), 0u);
    std::uint16_t name = 0, copiedName = 0, copiedId = 0;
    ASSERT_EQ(Umo_Group_getName(doc, g, &name), 0u);
    ASSERT_EQ(Umo_Group_getName(doc, copy, &copiedName), 0u);
    ASSERT_EQ(Umo_Group_getId(doc, copy, &copiedId), 0u);
    EXPECT_EQ(copiedName, name);
    EXPECT_EQ(copiedId, id);
    EXPECT_EQ(Umo_Group_getNameKeyRaw(copy), Umo_Group_getNameKeyRaw(g));
    EXPECT_EQ(idsOf(doc, copy), (std::vector<std::uint32_t>{12, 0}));

    std::uint32_t subtype = 9;
    void* object = &subtype;
    int record = 0;
    ASSERT_EQ(Umo_Group_setKind(doc, g, 4, &record), 0u);
    ASSERT_EQ(Umo_Group_getKind(doc, g, &subtype, &object), 0u);
    EXPECT_EQ(subtype, 4u);
    EXPECT_EQ(object, &record);
    // The same pointer is passed with kind 3 as with kind 4, yet it reads back as null: whether
    // the object is kept depends on the kind.
    ASSERT_EQ(Umo_Group_setKind(doc, g, 3, &record), 0u);
    ASSERT_EQ(Umo_Group_getKind(doc, g, &subtype, &object), 0u);
    EXPECT_EQ(subtype, 3u);
    EXPECT_EQ(object, nullptr);
    Umo_Node_release(doc, copy);
    Umo_Node_release(doc, g);
}

// Walks the group's handler chain. The cast is valid for group nodes only, and a group without
// extras counts as 0.
int handlerCount(Umo_Node* g)
{
    int n = 0;
    auto* x = reinterpret_cast<Umo_GroupNode*>(g)->extras;
    for (Umo_HandlerRecord* r = x != nullptr ? x->handlers : nullptr; r != nullptr; r = r->next)
        ++n;
    return n;
}

TEST_F(DocPropsTest, HandlerModes)
{
    Umo_Node* g = group();
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 20, 0, nullptr, u"a()", 3, 1, Umo_AddHandler_append), 0u);
    // A handler is "present" when both numbers after the node match: (20, 0) is taken, so b() is
    // dropped with success, while c() under (20, 1) goes in. The replace below removes just a()
    // from (20, 0), which leaves c() and d(). hasHandler looks for the value, 1 to 4 here, not for
    // the text.
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 20, 0, nullptr, u"b()", 3, 2, Umo_AddHandler_unlessPresent), 0u);
    EXPECT_EQ(handlerCount(g), 1);
    EXPECT_TRUE(Umo_Group_hasHandler(doc, g, 1));
    EXPECT_FALSE(Umo_Group_hasHandler(doc, g, 2));
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 20, 1, nullptr, u"c()", 3, 3, Umo_AddHandler_unlessPresent), 0u);
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 20, 0, nullptr, u"d()", 3, 4, Umo_AddHandler_replace), 0u);
    EXPECT_EQ(handlerCount(g), 2);
    EXPECT_FALSE(Umo_Group_hasHandler(doc, g, 1));
    EXPECT_NE(doc->handlerFreeList, nullptr);  // the replaced one is parked
    ASSERT_EQ(Umo_Group_addHandler(doc, g, 16, 0, nullptr, nullptr, 0, 0, Umo_AddHandler_append), 0u);
    Umo_Group_removeHandlers(doc, g, Umo_Handler_all);
    EXPECT_EQ(handlerCount(g), 1);  // a record without a value stays
    Umo_Document_freeParkedHandlers(doc);
    EXPECT_EQ(doc->handlerFreeList, nullptr);
    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &text, u"x", 1), 0u);
    // Unlike the style id calls, which return Err_umoNotGroup, adding a handler to a text node
    // returns 0.
    EXPECT_EQ(Umo_Group_addHandler(doc, text, 20, 0, nullptr, u"a()", 3, 1, 0), 0u);
    Umo_Node_release(doc, text);
    Umo_Node_release(doc, g);
}

struct ParseLog {
    int calls = 0;
    std::u16string text;
};
// Stands in for the user data that the importer's callback lacks; it must be set before parseInto
// is installed and used.
ParseLog* g_parse = nullptr;
ErrorNumber parseInto(EngineContext*, Importer*, Umo_Document*, Umo_Node*, const char16_t* text, std::uint32_t length)
{
    ++g_parse->calls;
    // Copies the text, because the string was handed over to setInnerText and the test must not
    // rely on it after the call.
    g_parse->text.assign(text, length);
    return 0;
}

TEST_F(DocPropsTest, InnerTextGoesThroughTheImporter)
{
    Umo_Node* g = group();
    Umo_Node* child = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, g, Umo_Insert_lastChild, 6, &child), 0u);
    // Gives back only the test's own reference; the tree keeps the child, as the hasChildren check
    // below shows.
    Umo_Node_release(doc, child);
    Importer importer{};
    doc->importer = &importer;
    // Without parseInto the children stay and the text is freed.
    ASSERT_EQ(Umo_Group_setInnerText(doc, g, UStr_dup(u"<b>x</b>")), 0u);
    EXPECT_TRUE(Umo_Node_hasChildren(g));
    char16_t* out = nullptr;
    ASSERT_EQ(Umo_Group_serialise(doc, g, &out), 0u);
    EXPECT_EQ(out, nullptr);

    ParseLog parsed;
    g_parse = &parsed;
    importer.parseInto = parseInto;
    ASSERT_EQ(Umo_Group_setInnerText(doc, g, UStr_dup(u"<b>x</b>")), 0u);
    EXPECT_EQ(parsed.calls, 1);
    EXPECT_EQ(parsed.text, u"<b>x</b>");
    EXPECT_FALSE(Umo_Node_hasChildren(g));
    // The importer lives on this function's stack while the document goes on until the fixture's
    // teardown, so it has to be detached first.
    doc->importer = nullptr;
    g_parse = nullptr;
    Umo_Node_release(doc, g);
}

// ---- Deferred operations ----

struct CallLog {
    Umo_Document* document = nullptr;
    std::vector<std::uintptr_t> calls;
};

// Deferred calls carry four plain integers: the first is the log's address, the second a tag that
// records the order of calls. The log must therefore outlive each queued call that names it.
void recordCall(std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t, std::uintptr_t)
{
    auto* log = reinterpret_cast<CallLog*>(a1);
    log->calls.push_back(a2);
    if (a2 == 1) {  // queued during a run: waits for the next run
        ASSERT_EQ(Umo_Document_deferCall(log->document, recordCall, a1, 2, 0, 0), 0u);
    }
}

TEST_F(DocPropsTest, OperationsQueuedDuringARunWaitForTheNext)
{
    CallLog calls;
    calls.document = doc;
    auto self = reinterpret_cast<std::uintptr_t>(&calls);
    ASSERT_EQ(Umo_Document_deferCall(doc, recordCall, self, 1, 0, 0), 0u);
    ASSERT_EQ(Umo_Document_deferCall(doc, recordCall, self, 3, 0, 0), 0u);
    // Call 1 queues call 2 while it runs, yet this pass ends with 1 and 3. A pass that ran until
    // the queue was empty would never end for an operation that queues itself again, as a
    // held-back image load does.
    Umo_Document_runDeferredNow(doc);
    EXPECT_EQ(calls.calls, (std::vector<std::uintptr_t>{1, 3}));
    Umo_Document_runDeferredNow(doc);
    EXPECT_EQ(calls.calls, (std::vector<std::uintptr_t>{1, 3, 2}));
    // Discarding runs nothing; a disabled queue disposes new operations.
    ASSERT_EQ(Umo_Document_deferCall(doc, recordCall, self, 4, 0, 0), 0u);
    Umo_Document_runDeferred(doc, 0);
    Umo_Document_disableDeferredQueue(doc);
    // Queuing on a disabled queue still returns 0, so the caller can't tell from the result that
    // the call won't run. The total stays at three: neither 4 nor 5 was recorded.
    ASSERT_EQ(Umo_Document_deferCall(doc, recordCall, self, 5, 0, 0), 0u);
    Umo_Document_runDeferredNow(doc);
    EXPECT_EQ(calls.calls.size(), 3u);
}

// Checks that a queued frame operation balances its counts both ways it can end: by running and by
// being discarded when its host closes. While queued it holds one open count on the content
// document and one reference each on the frame and on the content's root. The counts are compared
// with values read beforehand, so the test doesn't depend on how many references the tree itself
// holds.
TEST_F(DocPropsTest, ClosingDisposesAQueuedFrameOperation)
{
    Umo_Document* host = nullptr;
    Umo_Node* hostRoot = nullptr;
    ASSERT_EQ(Umo_Document_create(ctx, &host, &hostRoot), 0u);
    Umo_Node* frame = nullptr;
    ASSERT_EQ(Umo_Node_create(host, hostRoot, Umo_Insert_lastChild, 7, &frame), 0u);
    std::uint32_t frameRefs = Umo_Node_refCount(frame);
    std::uint32_t childRootRefs = Umo_Node_refCount(root);
    ASSERT_EQ(Umo_Document_deferSetFrameDocument(host, frame, doc, root, nullptr, Disposable_newEmpty(), nullptr),
              0u);
    EXPECT_EQ(doc->openCount, 2u);
    EXPECT_EQ(Umo_Node_refCount(frame), frameRefs + 1);
    EXPECT_EQ(Umo_Node_refCount(root), childRootRefs + 1);
    // A host node without a sub-document child starts nothing and gives all back.
    Umo_Document_runDeferredNow(host);
    EXPECT_EQ(doc->openCount, 1u);
    EXPECT_EQ(Umo_Node_refCount(root), childRootRefs);
    EXPECT_EQ(Umo_Node_refCount(frame), frameRefs);

    ASSERT_EQ(Umo_Document_deferSetFrameDocument(host, frame, doc, root, nullptr, nullptr, nullptr), 0u);
    // The test lets go of the host's nodes before closing it. The frame can't be looked at after
    // the close, so only the content document's counts are checked.
    Umo_Node_release(host, frame);
    Umo_Node_release(host, hostRoot);
    Umo_Document_close(host);
    EXPECT_EQ(doc->openCount, 1u);  // closed once by the discarded operation
    EXPECT_EQ(Umo_Node_refCount(root), childRootRefs);
}

TEST_F(DocPropsTest, ReflowModeHoldsBackSmallImages)
{
    struct Case {
        const char* id;
        std::int32_t w, h;
        bool held;
    };
    // An image is held back only if both sizes are nonzero and it is small. The area doesn't
    // decide: 30 x 30 is 900 and held, 36 x 20 is 720 and not. A 0 in either size lets the load go
    // ahead.
    const Case cases[] = {
        {"small", 30, 30, true},
        {"wide", 36, 20, false},
        {"no-width", 0, 20, false},
        {"no-height", 20, 0, false},
    };
    ctx->umo->reflowMode = 1;
    for (const Case& c : cases) {
        // Built by hand and never put into the tree, so the test fills in the document itself and
        // destroys the node directly.
        auto* image = reinterpret_cast<Umo_ImageNode*>(Node_alloc(Umo_Node_image, sizeof(Umo_ImageNode)));
        ASSERT_NE(image, nullptr);
        image->document = doc;
        image->width = c.w;
        image->height = c.h;
        ASSERT_EQ(Umo_Document_deferImageLoad(doc, &image->header), 0u);
        Umo_Document_runDeferredNow(doc);
        EXPECT_EQ(image->loadState & 7, c.held ? 0u : 1u) << c.id;  // no handle yet: ended
        EXPECT_EQ(doc->deferred->head != nullptr, c.held) << c.id;  // requeued for the next pass
        // A held image is still in the queue here. Its operation has to be discarded before the
        // node is destroyed, or the queue would be left with an operation for a node that is gone.
        Umo_Document_runDeferred(doc, 0);
        Umo_Node_destroy(doc, &image->header);
    }
    ctx->umo->reflowMode = 0;
}

}  // namespace
