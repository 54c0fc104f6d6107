// Nodes and the tree: insertion modes and runs, removal and the discard
// list, deferred freeing, reference counts and their limit, walks, flows and
// the typed creators.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/document/engine_events.h"
#include "engine/document/node.h"
#include "engine/document/node_array.h"
#include "engine/document/document_internal.h"
#include "document_fixture.h"
#include "graphics/path.h"
#include "platform/heap.h"
#include "tests/support/alloc_failure.h"
#include "runtime/stream.h"

namespace {

class NodeTest : public DocumentFixture {
protected:
    void SetUp() override
    {
        DocumentFixture::SetUp();
        ASSERT_EQ(Umo_Document_create(ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        DocumentFixture::TearDown();
    }

    // A group with the tag, inserted by mode at ref; one reference held.
    Umo_Node* group(std::uint32_t tag, Umo_Node* ref, int mode)
    {
        Umo_Node* n = nullptr;
        EXPECT_EQ(Umo_Node_create(doc, ref, mode, tag, &n), 0u);
        held.push_back(n);
        return n;
    }
    // Tags of a group's children in order, as "1,2,3".
    std::string children(Umo_Node* g)
    {
        std::string s;
        for (Umo_Node* c = Umo_Node_firstChildLink(g); c != nullptr; c = c->next) {
            EXPECT_EQ(c->parent, g);
            if (!s.empty())
                s += ',';
            s += std::to_string(reinterpret_cast<Umo_GroupNode*>(c)->tag);
        }
        return s;
    }
    std::string discardTags()
    {
        std::string s;
        for (Umo_Node* c = doc->discardList; c != nullptr; c = c->next) {
            if (!s.empty())
                s += ',';
            s += std::to_string(reinterpret_cast<Umo_GroupNode*>(c)->tag);
        }
        return s;
    }
    void releaseHeld()
    {
        for (Umo_Node* n : held)
            Umo_Node_release(doc, n);
        held.clear();
    }
    // Frees what nobody references, as the update pass does.
    void collect()
    {
        Umo_Node* list = nullptr;
        ASSERT_EQ(Umo_Document_collectDiscarded(doc, &list), 0u);
        Umo_Node_destroyList(doc, list);
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
    std::vector<Umo_Node*> held;
};

TEST_F(NodeTest, InsertionModes)
{
    Umo_Node* b = group(2, root, Umo_Insert_lastChild);
    group(4, root, Umo_Insert_lastChild);
    group(1, root, Umo_Insert_firstChild);
    group(3, held[1], Umo_Insert_before);
    EXPECT_EQ(children(root), "1,2,3,4");
    EXPECT_EQ(reinterpret_cast<Umo_GroupNode*>(root)->lastChild, held[1]);
    Umo_Node* inner = group(9, b, Umo_Insert_firstChild);
    EXPECT_EQ(children(b), "9");
    group(8, inner, Umo_Insert_before);
    EXPECT_EQ(children(b), "8,9");
    group(5, nullptr, Umo_Insert_discard);
    EXPECT_EQ(discardTags(), "5");
    EXPECT_EQ(Umo_Node_getParent(doc, b, &inner), 0u);
    EXPECT_EQ(inner, root);
    Umo_Node_release(doc, inner);
    releaseHeld();
}

TEST_F(NodeTest, BadReferencesAreRefused)
{
    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &text, u"x", 1), 0u);
    Umo_Node* out = nullptr;
    EXPECT_EQ(Umo_Node_create(doc, text, Umo_Insert_lastChild, 1, &out), Err_umoNotGroup);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Umo_Node_create(doc, root, Umo_Insert_before, 1, &out), Err_umoNoParent);
    Umo_Node* a = group(1, root, Umo_Insert_lastChild);
    Umo_Node* b = group(2, a, Umo_Insert_lastChild);
    // A run may not move inside itself.
    EXPECT_EQ(Umo_Node_insert(doc, b, Umo_Insert_lastChild, a, nullptr), Err_badArgument);
    EXPECT_EQ(Umo_Node_insert(doc, a, Umo_Insert_firstChild, a, nullptr), Err_badArgument);
    EXPECT_EQ(Umo_Node_insert(doc, root, 7, a, nullptr), Err_badArgument);
    // The tree is unchanged: the text node, then a with b inside.
    EXPECT_EQ(Umo_Node_firstChildLink(root), text);
    EXPECT_EQ(text->next, a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(children(a), "2");
    Umo_Node_release(doc, text);
    releaseHeld();
    collect();
    EXPECT_EQ(Umo_Node_getParent(doc, a, &out), Err_umoNodeDead);  // released, still in the tree, not freed
}

TEST_F(NodeTest, DeepNestingCostsTimeInProportionToTheNodes)
{
    // Each insertion once walked up every ancestor of its target to check that
    // the node was not going inside itself: 100,000 nested elements (a hostile
    // page) took minutes. A loose bound: the linear build takes well under one.
    const auto start = std::chrono::steady_clock::now();
    Umo_Node* parent = root;
    Umo_Node_addRef(doc, parent);
    for (int depth = 0; depth < 100000; ++depth) {
        Umo_Node* child = nullptr;
        ASSERT_EQ(Umo_Node_create(doc, parent, Umo_Insert_lastChild, 1 + depth % 7, &child), 0u);
        Umo_Node_release(doc, parent);
        parent = child;
    }
    Umo_Node_release(doc, parent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // A node without children that is on no tree still may not go into itself.
    Umo_Node* loose = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, nullptr, Umo_Insert_discard, 1, &loose), 0u);
    EXPECT_EQ(Umo_Node_insert(doc, loose, Umo_Insert_lastChild, loose, nullptr), Err_badArgument);
    EXPECT_EQ(Umo_Node_insert(doc, loose, Umo_Insert_firstChild, loose, nullptr), Err_badArgument);
    EXPECT_EQ(Umo_Node_insert(doc, root, Umo_Insert_lastChild, loose, nullptr), 0u);
    Umo_Node_release(doc, loose);
}

TEST_F(NodeTest, LinkedRunMovesWithItsFollowingSiblings)
{
    Umo_Node* src = group(10, root, Umo_Insert_lastChild);
    Umo_Node* dst = group(20, root, Umo_Insert_lastChild);
    group(1, src, Umo_Insert_lastChild);
    Umo_Node* two = group(2, src, Umo_Insert_lastChild);
    group(3, src, Umo_Insert_lastChild);
    ASSERT_EQ(Umo_Node_insert(doc, dst, Umo_Insert_lastChild, two, nullptr), 0u);
    EXPECT_EQ(children(src), "1");
    EXPECT_EQ(children(dst), "2,3");
    EXPECT_EQ(reinterpret_cast<Umo_GroupNode*>(src)->lastChild, held[2]);

    // From the discard list only the one node moves.
    group(7, nullptr, Umo_Insert_discard);
    group(8, nullptr, Umo_Insert_discard);
    ASSERT_EQ(Umo_Node_insert(doc, dst, Umo_Insert_firstChild, held[5], nullptr), 0u);
    EXPECT_EQ(children(dst), "7,2,3");
    EXPECT_EQ(discardTags(), "8");
    ASSERT_EQ(Umo_Node_insert(doc, dst, Umo_Insert_lastChild, held[6], nullptr), 0u);
    EXPECT_EQ(children(dst), "7,2,3,8");
    EXPECT_EQ(discardTags(), "");
    releaseHeld();
}

TEST_F(NodeTest, RemoveAndDeferredFreeing)
{
    EXPECT_EQ(Umo_Node_remove(doc, root), Err_umoNoParent);
    EXPECT_EQ(Umo_Node_remove(doc, nullptr), 0u);
    Umo_Node* a = group(1, root, Umo_Insert_lastChild);
    group(2, a, Umo_Insert_lastChild);
    Umo_Node* kept = group(3, a, Umo_Insert_lastChild);
    std::uint32_t changes = 0;
    Umo_Document_getChangeCount(doc, &changes);
    held.erase(held.begin());  // remove drops our reference of a
    ASSERT_EQ(Umo_Node_remove(doc, a), 0u);
    EXPECT_TRUE(Umo_Document_changedSince(doc, &changes));
    EXPECT_EQ(children(root), "");
    EXPECT_EQ(discardTags(), "1");
    EXPECT_EQ(Umo_Node_remove(doc, a), Err_umoNodeDead);

    // The group and its unreferenced child are freed; the referenced child
    // waits on the discard list without its freed parent.
    Umo_Node_release(doc, held[0]);
    held.erase(held.begin());
    collect();
    EXPECT_EQ(discardTags(), "3");
    EXPECT_EQ(kept->parent, nullptr);
    EXPECT_FALSE(Umo_Node_isDestroying(kept));
    releaseHeld();
    collect();
    EXPECT_EQ(discardTags(), "");

    // Removing a detached node only drops the reference.
    Umo_Node* loose = nullptr;
    ASSERT_EQ(Umo_Node_create(doc, nullptr, Umo_Insert_discard, 4, &loose), 0u);
    ASSERT_EQ(Umo_Node_remove(doc, loose), 0u);
    EXPECT_EQ(discardTags(), "4");
    collect();
}

// A node leaves the discard list however it came onto it (created there,
// removed, or a referenced child of a freed group), from any place in the
// list; a parentless node that was never on it (a range unlinked to be
// moved) leaves the list as it was.
TEST_F(NodeTest, EveryWayOntoTheDiscardListLeadsOffIt)
{
    Umo_Node* a = group(1, nullptr, Umo_Insert_discard);
    group(2, nullptr, Umo_Insert_discard);
    group(3, nullptr, Umo_Insert_discard);
    EXPECT_EQ(discardTags(), "3,2,1");
    ASSERT_EQ(Umo_Node_insert(doc, root, Umo_Insert_lastChild, a, nullptr), 0u);  // the list's last
    EXPECT_EQ(discardTags(), "3,2");
    EXPECT_EQ(children(root), "1");

    // Discarding a node already on the list moves it to the front once.
    Umo_writeLockWait(doc);
    Umo_Document_discardNodes(doc, held[1], held[1]);
    Umo_writeUnlock(doc);
    EXPECT_EQ(discardTags(), "2,3");

    // The referenced child of a freed group is put on the list by the pass
    // that frees the group, and goes back into the tree from there.
    Umo_Node* g = group(4, a, Umo_Insert_lastChild);
    Umo_Node* kept = group(5, g, Umo_Insert_lastChild);
    held.erase(held.begin() + 3);  // remove drops our reference of g
    ASSERT_EQ(Umo_Node_remove(doc, g), 0u);
    collect();
    EXPECT_EQ(discardTags(), "5,2,3");
    group(8, nullptr, Umo_Insert_discard);
    ASSERT_EQ(Umo_Node_insert(doc, a, Umo_Insert_firstChild, kept, nullptr), 0u);
    EXPECT_EQ(discardTags(), "8,2,3");
    EXPECT_EQ(children(a), "5");

    // A range unlinked from its parent is on no list: moving it leaves the
    // list alone, and discarding it puts it at the front.
    Umo_Node* six = group(6, a, Umo_Insert_lastChild);
    Umo_Node* seven = group(7, a, Umo_Insert_lastChild);
    Umo_writeLockWait(doc);
    Umo_Node_unlinkRange(doc, six, six);
    Umo_writeUnlock(doc);
    EXPECT_EQ(children(a), "5,7");
    ASSERT_EQ(Umo_Node_insert(doc, seven, Umo_Insert_before, six, nullptr), 0u);
    EXPECT_EQ(children(a), "5,6,7");
    EXPECT_EQ(discardTags(), "8,2,3");
    Umo_writeLockWait(doc);
    Umo_Node_unlinkRange(doc, seven, seven);
    Umo_Document_discardNodes(doc, seven, seven);
    Umo_writeUnlock(doc);
    EXPECT_EQ(discardTags(), "7,8,2,3");
    EXPECT_EQ(children(a), "5,6");
    releaseHeld();
    collect();
}

TEST_F(NodeTest, EditsAreRefusedOnceClosingBegan)
{
    doc->editsRefused = 1;
    Umo_Node* out = nullptr;
    EXPECT_EQ(Umo_Node_create(doc, root, Umo_Insert_lastChild, 1, &out), Err_umoEditsRefused);
    EXPECT_EQ(out, nullptr);
    doc->editsRefused = 0;
}

// Raises n's count to the limit.
void saturate(Umo_Document* doc, Umo_Node* n)
{
    for (std::uint32_t i = Umo_Node_refCount(n); i < Umo_Node_maxRefs; ++i)
        Umo_Node_addRef(doc, n);
    ASSERT_EQ(Umo_Node_refCount(n), Umo_Node_maxRefs);
}

ErrorNumber countVisit(Umo_Node*, int*, int*, void* data)
{
    ++*static_cast<int*>(data);
    return Err_none;
}

TEST_F(NodeTest, SaturatedReferenceCountSticks)
{
    Umo_Node* n = group(1, root, Umo_Insert_lastChild);
    saturate(doc, n);
    Umo_Node_addRef(doc, n);
    Umo_Node* out = nullptr;
    EXPECT_EQ(Umo_Node_addRefWhenAlive(doc, n, &out), 0u);
    EXPECT_EQ(out, n);
    EXPECT_EQ(Umo_Node_addRefUnlessDestroying(doc, n), 0u);
    // Nothing carried into the flag bits.
    EXPECT_EQ(Umo_Node_getType(n), Umo_Node_group);
    EXPECT_EQ(n->flags & Umo_NodeFlag_flowTouched, 0u);
    EXPECT_FALSE(Umo_Node_isDestroying(n));

    // A walk, a node event and a look-up each take and give back one
    // reference: the count must not drift down from its limit.
    int visits = 0;
    ASSERT_EQ(Umo_Node_walkLocked(doc, countVisit, nullptr, &visits, 0, n), 0u);
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(Umo_Node_refCount(n), Umo_Node_maxRefs);
    ASSERT_EQ(Umo_postNodeEvent(doc, n, Umo_InputRecord{}), 0u);
    Umo_Node_release(doc, n);  // what the event's consumer does
    EXPECT_EQ(Umo_Node_refCount(n), Umo_Node_maxRefs);
    Umo_Node* child = group(2, n, Umo_Insert_lastChild);
    Umo_Node* viaChild = nullptr;
    ASSERT_EQ(Umo_Node_getRelative(doc, child, &viaChild, Umo_Node_parentLink), 0u);
    EXPECT_EQ(viaChild, n);
    Umo_Node_release(doc, viaChild);
    EXPECT_EQ(Umo_Node_refCount(n), Umo_Node_maxRefs);

    // Every holder gives back what it took, more than the count ever held:
    // the node stays alive, and collecting the discard list leaves it
    // there until the document closes.
    ASSERT_EQ(Umo_Node_remove(doc, n), 0u);
    for (std::uint32_t i = 0; i < 2 * Umo_Node_maxRefs; ++i)
        Umo_Node_release(doc, n);
    EXPECT_EQ(Umo_Node_refCount(n), Umo_Node_maxRefs);
    collect();
    EXPECT_EQ(doc->discardList, n);
    EXPECT_FALSE(Umo_Node_isDestroying(n));
    Umo_Node_release(doc, child);
    held.clear();
}

TEST_F(NodeTest, ReferenceCountBelowTheLimitFallsToZero)
{
    Umo_Node* n = group(1, root, Umo_Insert_lastChild);
    for (int i = 0; i < 3; ++i)
        Umo_Node_addRef(doc, n);
    int visits = 0;
    ASSERT_EQ(Umo_Node_walkLocked(doc, countVisit, nullptr, &visits, 0, n), 0u);
    EXPECT_EQ(Umo_Node_refCount(n), 4u);
    for (int i = 0; i < 3; ++i)
        Umo_Node_release(doc, n);
    releaseHeld();
    EXPECT_EQ(Umo_Node_refCount(n), 0u);
    Umo_Node_release(doc, n);  // at zero: stays zero
    EXPECT_EQ(Umo_Node_refCount(n), 0u);
}

// A holder that moves its reference from node to node (the HTML parser's
// current element) gives back exactly what it held and takes exactly one.
TEST_F(NodeTest, MovingAReferenceReleasesOneAndTakesOne)
{
    Umo_Node* a = group(1, root, Umo_Insert_lastChild);
    Umo_Node* b = group(2, a, Umo_Insert_lastChild);
    struct Case {
        Umo_Node* from;
        Umo_Node* to;
        std::uint32_t a;  // counts after the move
        std::uint32_t b;
    };
    const Case cases[] = {
        {a, b, 0, 2},              // a's one reference goes to b
        {b, a, 1, 1},              // and back
        {a, a, 1, 1},              // onto itself: nothing changes
        {nullptr, b, 1, 2},        // nothing held before: b taken
        {b, nullptr, 1, 1},        // nothing taken: b given back
        {a, b, 0, 2},
        {a, b, 0, 3},              // a held nothing: its count stays at zero
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(step++);
        Umo_Node_moveRef(doc, c.from, c.to);
        EXPECT_EQ(Umo_Node_refCount(a), c.a);
        EXPECT_EQ(Umo_Node_refCount(b), c.b);
    }
    // A saturated count is neither raised nor lowered.
    saturate(doc, a);
    Umo_Node_moveRef(doc, a, b);
    Umo_Node_moveRef(doc, b, a);
    EXPECT_EQ(Umo_Node_refCount(a), Umo_Node_maxRefs);
    EXPECT_EQ(Umo_Node_refCount(b), 3u);
    Umo_Node_moveRef(nullptr, b, a);  // no document: nothing
    EXPECT_EQ(Umo_Node_refCount(b), 3u);
    Umo_Node_release(doc, b);
    Umo_Node_release(doc, b);  // the fixture gives back the last one
}

TEST_F(NodeTest, TextPathAndRawBodies)
{
    Umo_Node* t = nullptr;
    const char16_t withZero[] = {u'a', 0, u'b'};
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &t, withZero, 3), 0u);
    char16_t* s = nullptr;
    ASSERT_EQ(Umo_Text_getString(doc, t, &s), 0u);
    EXPECT_EQ(std::u16string(s), u"a\uFFFDb");
    Heap_free(s);
    EXPECT_EQ(Umo_Text_getString(doc, root, &s), Err_umoNotText);
    Umo_Node* empty = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, root, Umo_Insert_lastChild, &empty, nullptr, 0), 0u);
    EXPECT_EQ(reinterpret_cast<Umo_TextNode*>(empty)->length, 0u);
    EXPECT_EQ(reinterpret_cast<Umo_TextNode*>(empty)->chars[0], 0);

    GfxPath* path = nullptr;
    ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
    Umo_Node* p = t;
    EXPECT_EQ(Umo_Node_createPath(doc, root, Umo_Insert_lastChild, &p, path), 0u);  // empty: freed, no node
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(GfxPath_create(&path, 72), 0u);
    EXPECT_EQ(Umo_Node_createPath(doc, root, Umo_Insert_lastChild, &p, path), Err_umoPathUnits);
    GfxPath_free(path);
    ASSERT_EQ(GfxPath_create(&path, 0x10000), 0u);
    ASSERT_EQ(GfxPath_moveTo(path, 0, 0), 0u);
    ASSERT_EQ(GfxPath_lineTo(path, 0x10000, 0x10000), 0u);
    ASSERT_EQ(Umo_Node_createPath(doc, root, Umo_Insert_lastChild, &p, path), 0u);
    EXPECT_EQ(Umo_Node_getType(p), Umo_Node_path);

    Umo_Node* raw = nullptr;
    ASSERT_EQ(Umo_Node_createRaw(doc, root, Umo_Insert_lastChild, &raw, "xyz", 3), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reinterpret_cast<Umo_RawNode*>(raw)->bytes), 3), "xyz");

    Umo_PropertyValue value{7, 2, 0, {123, 0}};
    Umo_Node* style = nullptr;
    ASSERT_EQ(Umo_Node_createStyle(doc, root, Umo_Insert_lastChild, &style, &value), 0u);
    EXPECT_EQ(Umo_Node_propertyPayload(style)->data[0], 123);

    for (Umo_Node* n : {t, empty, p, raw, style})
        Umo_Node_release(doc, n);
}

TEST_F(NodeTest, GraphicItemsAreShared)
{
    const std::uint32_t words[] = {1, 2, 3};
    // The header is written with the words, before the node is linked; one
    // larger than the item's, or missing, is refused and links nothing.
    const std::int32_t header[4] = {-1, -2, 30, 40};
    Umo_Node* refused = nullptr;
    EXPECT_EQ(Umo_Node_createGraphicItem(doc, root, Umo_Insert_lastChild, &refused, words, 3, header,
                                         sizeof(Umo_GraphicItem::header) + 1),
              Err_badArgument);
    EXPECT_EQ(Umo_Node_createGraphicItem(doc, root, Umo_Insert_lastChild, &refused, words, 3, nullptr, 4),
              Err_nullArgument);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(Umo_Node_firstChildLink(root), nullptr);
    Umo_Node* first = nullptr;
    ASSERT_EQ(Umo_Node_createGraphicItem(doc, root, Umo_Insert_lastChild, &first, words, 3, header, sizeof header),
              0u);
    Umo_GraphicItem* item = reinterpret_cast<Umo_GraphicItemNode*>(first)->item;
    EXPECT_EQ(std::memcmp(item->header, header, sizeof header), 0);
    EXPECT_EQ(item->refCount, 2u);
    EXPECT_EQ(item->words[2], 3u);
    Umo_Node* second = nullptr;
    ASSERT_EQ(Umo_Node_shareGraphicItem(doc, root, Umo_Insert_lastChild, &second, first), 0u);
    EXPECT_EQ(reinterpret_cast<Umo_GraphicItemNode*>(second)->item, item);
    EXPECT_EQ(item->refCount, 4u);
    // The counts the two requested outputs added are given back by their holders.
    ASSERT_EQ(Umo_GraphicItem_adjustRef(doc, first, -1), 0u);
    ASSERT_EQ(Umo_GraphicItem_adjustRef(doc, second, -1), 0u);
    Umo_Node_release(doc, first);
    Umo_Node_release(doc, second);
    // The document's teardown frees the item with its last node.
}

// Walk order as a string of "<tag" (pre) and ">tag" (post).
struct Trace {
    std::string s;
    std::uint32_t skipAt = 0xFFFF;
    std::uint32_t stopAt = 0xFFFF;
};

std::uint32_t tagOf(Umo_Node* n)
{
    return Umo_Node_isGroup(n) ? reinterpret_cast<Umo_GroupNode*>(n)->tag : 100;
}

ErrorNumber pre(Umo_Node* n, int* stop, int* skip, void* data)
{
    auto* t = static_cast<Trace*>(data);
    t->s += "<" + std::to_string(tagOf(n));
    *skip = tagOf(n) == t->skipAt;
    *stop = tagOf(n) == t->stopAt;
    return 0;
}

ErrorNumber post(Umo_Node* n, int*, void* data)
{
    static_cast<Trace*>(data)->s += ">" + std::to_string(tagOf(n));
    return 0;
}

TEST_F(NodeTest, Walks)
{
    Umo_Node* a = group(1, root, Umo_Insert_lastChild);
    group(2, a, Umo_Insert_lastChild);
    Umo_Node* text = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, a, Umo_Insert_lastChild, &text, u"t", 1), 0u);
    group(3, root, Umo_Insert_lastChild);

    Trace all;
    ASSERT_EQ(Umo_Node_walkLocked(doc, pre, post, &all, 0, root), 0u);
    EXPECT_EQ(all.s, "<0<1<2>2<100>100>1<3>3>0");
    Trace groups;
    ASSERT_EQ(Umo_Node_walkLocked(doc, pre, post, &groups, 1, root), 0u);
    EXPECT_EQ(groups.s, "<0<1<2>2>1<3>3>0");
    Trace skipStart;
    skipStart.skipAt = 1;
    ASSERT_EQ(Umo_Node_walkLocked(doc, pre, post, &skipStart, 0, a), 0u);
    EXPECT_EQ(skipStart.s, "<1>1");  // its siblings are not part of the walk
    Trace stopped;
    stopped.stopAt = 2;
    ASSERT_EQ(Umo_Node_walkLocked(doc, pre, post, &stopped, 0, root), 0u);
    EXPECT_EQ(stopped.s, "<0<1<2");
    Trace fromText;
    ASSERT_EQ(Umo_Node_walkLocked(doc, pre, post, &fromText, 1, text), 0u);  // groupsOnly from a non-group
    EXPECT_EQ(fromText.s, "");
    Umo_Node_release(doc, text);
    releaseHeld();
}

TEST_F(NodeTest, FlowsAndChangePropagation)
{
    Umo_Node* f0 = group(1, root, Umo_Insert_lastChild);
    Umo_Node* f1 = group(2, root, Umo_Insert_lastChild);
    Umo_Node* t = nullptr;
    ASSERT_EQ(Umo_Node_createText(doc, f0, Umo_Insert_lastChild, &t, u"x", 1), 0u);
    Umo_Node* flow = Umo_Document_getFlow(doc, 1);
    EXPECT_EQ(flow, f1);
    Umo_Node_release(doc, flow);
    EXPECT_EQ(Umo_Document_getFlow(doc, 2), nullptr);

    // A changed text node marks its flow; a flow of groups only does not.
    ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
    EXPECT_TRUE(Umo_Node_isChanged(f0));
    EXPECT_FALSE(Umo_Node_isChanged(f1));
    EXPECT_FALSE(Umo_Node_isChanged(t));
    // Nothing changed at all: every flow is marked.
    ASSERT_EQ(Umo_Document_propagateChanges(doc), 0u);
    EXPECT_TRUE(Umo_Node_isChanged(f0));
    EXPECT_TRUE(Umo_Node_isChanged(f1));

    ASSERT_EQ(Umo_Document_setFlowUnloaded(doc, 0, 1), 0u);
    EXPECT_TRUE(Umo_Group_isUnloaded(doc, f0));
    EXPECT_NE(f0->flags & Umo_NodeFlag_flowTouched, 0u);
    EXPECT_FALSE(Umo_Node_hasChildren(f0));
    EXPECT_EQ(doc->discardList, t);
    EXPECT_EQ(t->parent, nullptr);
    ASSERT_EQ(Umo_Document_setFlowUnloaded(doc, 0, 0), 0u);
    EXPECT_FALSE(Umo_Group_isUnloaded(doc, f0));
    Umo_Node_release(doc, t);
    releaseHeld();
    collect();
}

}  // namespace

namespace {

// Operations whose modules are missing say so, change nothing and give back
// what they were handed.
TEST_F(NodeTest, OperationsOfMissingModulesSaySoAndCleanUp)
{
    Umo_Node* out = reinterpret_cast<Umo_Node*>(1);
    EXPECT_EQ(Umo_Node_createImageFromHandle(doc, root, Umo_Insert_lastChild, &out, nullptr), Err_nullArgument);
    EXPECT_EQ(out, nullptr);

    static const char bytes[] = "GIF89a";
    Stream* stream = Stream_memory(bytes, sizeof bytes);
    ASSERT_NE(stream, nullptr);
    struct Called {
        int count = 0;
        int status = -1;
    } called;
    out = reinterpret_cast<Umo_Node*>(1);
    EXPECT_EQ(Umo_Node_createImageFromStream(
                  doc, root, Umo_Insert_lastChild, &out, stream, 0,
                  [](void* data, int status, void* image, void* info) {
                      auto* c = static_cast<Called*>(data);
                      ++c->count;
                      c->status = status;
                      EXPECT_EQ(image, nullptr);
                      EXPECT_EQ(info, nullptr);
                  },
                  &called, 0, 0, 1),
              Err_umoNotAvailable);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(called.count, 1);  // the stream was closed (the leak checker sees it)
    EXPECT_EQ(called.status, 0);

    Umo_Node* g = group(1, root, Umo_Insert_lastChild);
    Umo_Node* node = g;
    // An image without an address is refused; the node stays.
    EXPECT_EQ(Umo_Node_replaceWithImage(doc, root, &node, nullptr, 96, 10, 10), Err_nullArgument);
    EXPECT_EQ(node, g);
    EXPECT_EQ(children(root), "1");

    // (The box layout gives an element is checked on a started engine: the
    // module hooks' suite of tests/engine.)

    EXPECT_EQ(Umo_Node_focusableAncestor(doc, g), nullptr);
    EXPECT_FALSE(Umo_Node_isFocusTarget(doc, g));
    EXPECT_TRUE(Umo_Node_takesActivation(doc, g));

    const std::uint32_t words[] = {7, 8, 9};
    const std::uint32_t other[] = {7, 8, 10};
    Umo_Node* item = nullptr;
    ASSERT_EQ(Umo_Node_createGraphicItem(doc, root, Umo_Insert_lastChild, &item, words, 3, nullptr, 0), 0u);
    held.push_back(item);
    EXPECT_EQ(Umo_GraphicItem_compareCb(words, 3, item), 0);
    EXPECT_EQ(Umo_GraphicItem_compareCb(words, 2, item), 1);
    EXPECT_NE(Umo_GraphicItem_compareCb(other, 3, item), 0);
    EXPECT_EQ(Umo_GraphicItem_compareCb(words, 3, g), 1);
    ASSERT_EQ(Umo_GraphicItem_adjustRef(doc, item, -1), 0u);  // the count the output added
    releaseHeld();
}

}  // namespace

// Node arrays hold a reference on every node they list: the first append
// makes room for 16 nodes and the seventeenth doubles it; moves swap, an
// index past the end meaning the last place; freeing gives every
// reference back. An append that finds no memory lists nothing and takes
// no reference; a node being destroyed is refused.
TEST_F(NodeTest, NodeArraysHoldAReferenceOnEveryListedNode)
{
    std::vector<Umo_Node*> nodes;
    for (int i = 0; i < 17; ++i)
        nodes.push_back(group(10, root, Umo_Insert_lastChild));
    NodeArray array;
    NodeArray_init(&array);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(NodeArray_append(doc, &array, nodes[i]), 0u);
    EXPECT_EQ(array.capacity, 16u);
    ASSERT_EQ(NodeArray_append(doc, &array, nodes[16]), 0u);
    EXPECT_EQ(array.capacity, 32u);
    EXPECT_EQ(array.count, 17u);
    EXPECT_EQ(Umo_Node_refCount(nodes[0]), 2u) << "the test's and the array's";
    // A node may be listed again; the thirty-third doubles the block again.
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(NodeArray_append(doc, &array, nodes[i]), 0u);
    EXPECT_EQ(array.capacity, 32u);
    ASSERT_EQ(NodeArray_append(doc, &array, nodes[16]), 0u);
    EXPECT_EQ(array.capacity, 64u);
    EXPECT_EQ(Umo_Node_refCount(nodes[0]), 3u);
    // The second listings are dropped again, with their references.
    array.count = 17;
    for (int i = 0; i < 15; ++i)
        Umo_Node_release(doc, nodes[i]);
    Umo_Node_release(doc, nodes[16]);
    EXPECT_TRUE(NodeArray_contains(&array, nodes[5]));
    EXPECT_FALSE(NodeArray_contains(&array, root));

    NodeArray_moveTo(&array, nodes[5], 0);
    EXPECT_EQ(array.items[0], nodes[5]);
    EXPECT_EQ(array.items[5], nodes[0]);
    NodeArray_moveTo(&array, nodes[5], 1000);
    EXPECT_EQ(array.items[16], nodes[5]) << "past the end: the last place";
    EXPECT_EQ(array.items[0], nodes[16]);
    NodeArray_moveTo(&array, root, 0);
    EXPECT_EQ(array.items[0], nodes[16]) << "a node not listed changes nothing";

    NodeArray_free(doc, &array);
    EXPECT_EQ(array.items, nullptr);
    EXPECT_EQ(array.count, 0u);
    EXPECT_EQ(array.capacity, 0u);
    for (Umo_Node* n : nodes)
        EXPECT_EQ(Umo_Node_refCount(n), 1u);

    // Out of memory for the first block, and again when it must double.
    AllocFailure_loop([&] {
        NodeArray a;
        NodeArray_init(&a);
        ErrorNumber err = Err_none;
        for (int i = 0; i < 17 && err == Err_none; ++i)
            err = NodeArray_append(doc, &a, nodes[i]);
        const std::uint32_t listed = a.count;
        for (std::uint32_t i = 0; i < listed; ++i)
            EXPECT_EQ(Umo_Node_refCount(nodes[i]), 2u);
        EXPECT_EQ(Umo_Node_refCount(nodes[listed < 17 ? listed : 16]), listed < 17 ? 1u : 2u);
        Umo_NodeArray_destroy(doc, nullptr);
        NodeArray_free(doc, &a);
        return err;
    });
    for (Umo_Node* n : nodes)
        EXPECT_EQ(Umo_Node_refCount(n), 1u);

    // A node being destroyed is not listed.
    NodeArray one;
    NodeArray_init(&one);
    nodes[2]->flags |= Umo_NodeFlag_destroying;
    EXPECT_EQ(NodeArray_append(doc, &one, nodes[2]), Err_umoNodeDestroying);
    nodes[2]->flags &= ~Umo_NodeFlag_destroying;
    EXPECT_EQ(one.count, 0u);
    EXPECT_EQ(Umo_Node_refCount(nodes[2]), 1u);
    NodeArray_free(doc, &one);

    // A heap array with its nodes, as the page state keeps one.
    NodeArray* kept = NodeArray_create();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(NodeArray_append(doc, kept, nodes[3]), 0u);
    EXPECT_EQ(Umo_Node_refCount(nodes[3]), 2u);
    Umo_NodeArray_destroy(doc, kept);
    EXPECT_EQ(Umo_Node_refCount(nodes[3]), 1u);
}
