// Inline walker and cursor: what is returned, descended or skipped, break
// flags between texts, floats apart from the flow, push-back with retry
// counts, marks across element boundaries, and the stop flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layout/inline_cursor.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/style_getters.h"
#include "layout_fixture.h"

namespace {

using layouttest::Tree;

// Shared setup of the cursor tests: a tree with one block, a default base box and a context. The
// tests add content under block first and call open() afterwards.
class Cursor : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = LayoutContext_create(nullptr);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(LayoutBox_createDefault(nullptr, &base), 0u);
        block = tree.element();
    }
    // The cursor goes first, because destroying it still pops entries from the stacks held in the
    // context. It is null here when a test never called open() or cleared it after destroying it,
    // so destroy has to accept null.
    void TearDown() override
    {
        InlineCursor_destroy(cursor);
        LayoutBox_release(base);
        LayoutContext_free(context);
    }
    // ASSERT inside a helper returns from the helper alone: after a failed create the test body
    // would go on with whatever cursor holds.
    void open(int floatsInFlow = 0) { ASSERT_EQ(InlineCursor_create(&cursor, context, block, base, floatsInFlow), 0u); }
    // The entry is zeroed before each read, and a null node is how the cursor reports that it has
    // nothing to give.
    InlineEntry next()
    {
        InlineEntry e{};
        EXPECT_EQ(InlineCursor_next(cursor, &e), 0u);
        return e;
    }
    // Stops at the first entry without a node. A stop flag gives such an entry too, so drain()
    // reads to the end of the block only while no stop flag is set.
    std::vector<Umo_Node*> drain()
    {
        std::vector<Umo_Node*> out;
        for (InlineEntry e = next(); e.node != nullptr; e = next())
            out.push_back(e.node);
        return out;
    }

    // A member of the fixture, so it is destroyed after TearDown() has run and the nodes outlive
    // the cursor that walks them.
    Tree tree;
    Umo_Node* block = nullptr;
    LayoutContext* context = nullptr;
    LayoutBox* base = nullptr;
    InlineCursor* cursor = nullptr;
};

TEST_F(Cursor, displayNoneAloneGivesTheEndAtOnce)
{
    Umo_Node* hidden = tree.element(block);
    tree.set(hidden, UmoProp_display, 0);
    tree.text(hidden, u"never");
    open();
    EXPECT_EQ(next().node, nullptr);
}

TEST_F(Cursor, emptyBlockGivesTheEnd)
{
    open();
    EXPECT_EQ(next().node, nullptr);
    // Reading past the end is allowed and gives the end again.
    EXPECT_EQ(next().node, nullptr);
}

TEST_F(Cursor, inlineElementsAreDescendedAndBlocksReturnedWhole)
{
    Umo_Node* a = tree.text(block, u"a");
    Umo_Node* span = tree.element(block);
    Umo_Node* b = tree.text(span, u"b");
    Umo_Node* div = tree.element(block);
    tree.set(div, UmoProp_display, UmoKw_block);
    tree.text(div, u"inside");
    Umo_Node* abs = tree.element(block);
    tree.set(abs, UmoProp_position, UmoKw_absolute);
    tree.text(abs, u"inside");
    Umo_Node* brk = tree.element(block);
    // With this value the element is both returned and descended: brk appears in the expected list
    // and its text c follows. The span shows the opposite, as only its text b appears, while div
    // and abs appear without their texts.
    tree.set(brk, UmoProp_engine112, 178);
    Umo_Node* c = tree.text(brk, u"c");
    open();
    EXPECT_EQ(drain(), (std::vector<Umo_Node*>{a, b, div, abs, brk, c}));
}

TEST_F(Cursor, styleNodesChangeTheFollowingContent)
{
    Umo_Node* before = tree.text(block, u"x");
    // The font size node is not returned as an entry. It shows only in the box of the text after
    // it: "x" keeps 10923 and "y" gets two inches.
    tree.styleNode(block, UmoProp_fontSize, UmoType_length, 2 * layouttest::inch);
    Umo_Node* after = tree.text(block, u"y");
    Umo_Node* positioned = tree.styleNode(block, UmoProp_position, UmoKw_absolute);
    open();
    InlineEntry e1 = next();
    EXPECT_EQ(e1.node, before);
    std::int32_t size = 0;
    ASSERT_EQ(LayoutBox_getLength(e1.box, UmoProp_fontSize, &size), 1);
    EXPECT_EQ(size, 10923);
    InlineEntry e2 = next();
    EXPECT_EQ(e2.node, after);
    ASSERT_EQ(LayoutBox_getLength(e2.box, UmoProp_fontSize, &size), 1);
    EXPECT_EQ(size, 2 * layouttest::inch);
    // The base box itself is not changed.
    ASSERT_EQ(LayoutBox_getLength(base, UmoProp_fontSize, &size), 1);
    EXPECT_EQ(size, 10923);
    // A position style node is content; with stop-at-positioned it cuts the run.
    InlineCursor_setStopAtPositioned(cursor);
    // The null node here is a cut, not the end of the content: once the flag is cleared, the same
    // style node is still delivered.
    EXPECT_EQ(next().node, nullptr);
    InlineCursor_clearStopAtPositioned(cursor);
    EXPECT_EQ(next().node, positioned);
}

// Two neighbouring texts of one block, and the break flag expected on the entry of the first.
struct BreakCase {
    const char* id;
    const char16_t* first;
    const char16_t* second;
    int breakAfter;
};

// A space or tab on either side of the boundary allows a break, and so does an empty text on
// either side. The no-break space U+00A0 counts as a letter here, so it gives 0 like U+00E9.
const BreakCase breakCases[] = {
    {"letters", u"ab", u"cd", 0},
    {"space_after", u"ab ", u"cd", 1},
    {"space_before", u"ab", u"\tcd", 1},
    {"non_ascii_before_letter", u"ab\u00E9", u"cd", 0},
    {"non_ascii_space_does_not_break", u"ab\u00A0", u"cd", 0},
    {"empty_first", u"", u"cd", 1},
    {"empty_second", u"ab", u"", 1},
};

class BreakAfter : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakAfter, betweenTwoTexts)
{
    const BreakCase& c = GetParam();
    Tree t;
    Umo_Node* block = t.element();
    t.text(block, c.first);
    t.text(block, c.second);
    LayoutBox* base = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &base), 0u);
    InlineCursor* cursor = nullptr;
    // No context is passed, unlike in the fixture: walking plain texts has to work without one.
    ASSERT_EQ(InlineCursor_create(&cursor, nullptr, block, base, 0), 0u);
    InlineEntry e{};
    ASSERT_EQ(InlineCursor_next(cursor, &e), 0u);
    EXPECT_EQ(e.breakAfter, c.breakAfter);
    ASSERT_EQ(InlineCursor_next(cursor, &e), 0u);
    EXPECT_EQ(e.breakAfter, 1);  // the last entry: nothing follows
    InlineCursor_destroy(cursor);
    LayoutBox_release(base);
}

// The id becomes part of the test name, so it must be unique and use letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(InlineCursor, BreakAfter, ::testing::ValuesIn(breakCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST_F(Cursor, breakFlagLooksThroughDescendedElements)
{
    // A span is descended without being returned: the text inside it is
    // what follows "ab".
    tree.text(block, u"ab");
    Umo_Node* span = tree.element(block);
    tree.text(span, u"cd");
    Umo_Node* abs = tree.element(block);
    tree.set(abs, UmoProp_position, UmoKw_absolute);
    open();
    // If the span itself counted as what follows, this would be 1, as it is for "cd" before the
    // absolute element.
    EXPECT_EQ(next().breakAfter, 0);
    EXPECT_EQ(next().breakAfter, 1);  // "cd" before an element
    EXPECT_EQ(next().node, abs);
}

TEST_F(Cursor, floatsComeApartFromTheFlow)
{
    Umo_Node* t1 = tree.text(block, u"one");
    Umo_Node* flt = tree.element(block);
    tree.set(flt, UmoProp_float, UmoKw_left);
    tree.text(flt, u"floated");
    Umo_Node* t2 = tree.text(block, u"two");
    open();
    InlineEntry f{};
    ASSERT_EQ(InlineCursor_nextFloat(cursor, &f), 0u);
    EXPECT_EQ(f.node, nullptr);  // not met yet
    EXPECT_EQ(next().node, t1);
    ASSERT_EQ(InlineCursor_nextFloat(cursor, &f), 0u);
    // By the time "one" has been returned the walk has already met the float after it, so it can
    // be fetched before "two" is read. It is handed out once, and next() then goes from t1
    // straight to t2.
    EXPECT_EQ(f.node, flt);
    EXPECT_EQ(f.isFloat, 1);
    ASSERT_EQ(InlineCursor_nextFloat(cursor, &f), 0u);
    EXPECT_EQ(f.node, nullptr);
    EXPECT_EQ(next().node, t2);
    EXPECT_EQ(next().node, nullptr);
}

TEST_F(Cursor, floatsInFlowComeInOrder)
{
    Umo_Node* t1 = tree.text(block, u"one");
    Umo_Node* flt = tree.element(block);
    tree.set(flt, UmoProp_float, UmoKw_right);
    Umo_Node* t2 = tree.text(block, u"two");
    open(1);
    EXPECT_EQ(drain(), (std::vector<Umo_Node*>{t1, flt, t2}));
}

// Each push-back at an unchanged offset adds one to the count, so fifty rounds give 50. Moving the
// offset from 0 to 2 counts as progress and starts again from 0.
TEST_F(Cursor, pushingBackCountsRetriesAtTheSameOffset)
{
    tree.text(block, u"abc");
    open();
    InlineEntry e = next();
    for (int i = 0; i < 50; ++i) {
        InlineCursor_unget(cursor, &e);
        e = next();
    }
    EXPECT_EQ(e.retries, 50);
    e.offset = 2;
    InlineCursor_unget(cursor, &e);
    e = next();
    EXPECT_EQ(e.retries, 0);
    EXPECT_EQ(e.offset, 2);
}

TEST_F(Cursor, restoreAcrossElementBoundariesGivesTheSameEntries)
{
    Umo_Node* a = tree.text(block, u"a");
    Umo_Node* span = tree.element(block);
    Umo_Node* b = tree.text(span, u"b");
    Umo_Node* c = tree.text(block, u"c");
    Umo_Node* d = tree.text(block, u"d");
    open();
    InlineEntry first = next();
    first.offset = 1;
    InlineCursor_unget(cursor, &first);  // resume inside "a"
    InlineCursor_mark(cursor);
    EXPECT_EQ(InlineCursor_atMark(cursor), 1);
    // A braced list evaluates its elements from left to right, so the three reads land in seen in
    // reading order.
    std::vector<InlineEntry> seen = {next(), next(), next()};
    EXPECT_EQ(seen[0].node, a);
    EXPECT_EQ(seen[0].offset, 1);
    EXPECT_EQ(seen[1].node, b);
    EXPECT_EQ(seen[2].node, c);
    EXPECT_EQ(InlineCursor_atMark(cursor), 0);
    // Layout pushes back inside "b" before giving up on the line.
    InlineEntry inB = seen[1];
    inB.offset = 1;
    // This entry is older than the last one read, since "c" came after it, and its offset has been
    // changed. The restore has to drop that change as well as go back.
    InlineCursor_unget(cursor, &inB);
    InlineCursor_restore(cursor);
    EXPECT_EQ(InlineCursor_atMark(cursor), 1);
    // The replay must match the first reading, including offset 1 in "a", which was pushed back
    // before the mark was set.
    for (const InlineEntry& want : seen) {
        InlineEntry got = next();
        EXPECT_EQ(got.node, want.node);
        EXPECT_EQ(got.offset, want.offset);
    }
    EXPECT_EQ(next().node, d);
    // Compacting drops what was read and clears the mark.
    InlineCursor_compact(cursor);
    EXPECT_EQ(cursor->read, 0);
    EXPECT_EQ(InlineCursor_atMark(cursor), 0);
    // "d" was the last content, so dropping the entries already read must neither replay any nor
    // lose the end.
    EXPECT_EQ(next().node, nullptr);
}

TEST_F(Cursor, stopAtUnalignedPushesTheElementBack)
{
    Umo_Node* span = tree.element(block);
    tree.text(span, u"x");
    Umo_Node* abs = tree.element(block);
    tree.set(abs, UmoProp_position, UmoKw_absolute);
    open();
    InlineCursor_setStopAtUnaligned(cursor);
    // The span is descended, not returned: its text comes first.
    InlineEntry e = next();
    // The type is checked because a returned span would also have a non-null node.
    EXPECT_EQ(Umo_Node_getType(e.node), Umo_Node_text);
    InlineEntry cut = next();
    EXPECT_EQ(cut.node, nullptr);
    InlineCursor_clearStopAtUnaligned(cursor);
    // The cut kept the element for later: it comes out as soon as the flag is cleared.
    EXPECT_EQ(next().node, abs);
}

// One entry is pushed on each of two stacks after open(), so they lie above whatever the cursor
// found there. Destroying it must take them off again and leave the tops null, as they were. The
// test does not free the entries itself.
TEST_F(Cursor, destroyUnwindsWalkerStacksToTheirTops)
{
    open();
    for (int k = 0; k < 2; ++k) {
        auto* entry = static_cast<WalkerStackEntry*>(Heap_calloc(1, sizeof(WalkerStackEntry)));
        ASSERT_EQ(LayoutBox_createDefault(nullptr, &entry->box), 0u);
        entry->next = context->shared->stacks[k].top;
        context->shared->stacks[k].top = entry;
    }
    InlineCursor_destroy(cursor);
    // Keeps TearDown() from destroying the same cursor twice.
    cursor = nullptr;
    EXPECT_EQ(context->shared->stacks[0].top, nullptr);
    EXPECT_EQ(context->shared->stacks[1].top, nullptr);
}

// Each element is the only child of the one before, 5000 levels down. The walk must reach the leaf
// and climb back to the end without using a stack frame per level.
TEST_F(Cursor, deepNestingDoesNotRecurse)
{
    Umo_Node* parent = block;
    for (int i = 0; i < 5000; ++i)
        parent = tree.element(parent);
    Umo_Node* leaf = tree.text(parent, u"deep");
    open();
    EXPECT_EQ(next().node, leaf);
    EXPECT_EQ(next().node, nullptr);
}

TEST_F(Cursor, outOfMemoryInTheWalkerIsReported)
{
    for (int i = 0; i < 40; ++i) {
        Umo_Node* span = tree.element(block);
        tree.text(span, u"t");
    }
    // Each round makes a later allocation fail, moving the failure from creating the cursor into
    // the walk. Rounds in which nothing fails must end with Err_none.
    for (long n = 1; n < 60; ++n) {
        InlineCursor* c = nullptr;
        ErrorNumber e = Err_none;
        {
            layouttest::HeapCounter fail(n);
            e = InlineCursor_create(&c, context, block, base, 0);
            InlineEntry x{};
            // The order of the conditions matters: after a failed create, or a failed read, the
            // loop ends before the cursor is used again. Otherwise it runs until an entry has no
            // node.
            while (e == Err_none && (e = InlineCursor_next(c, &x)) == Err_none && x.node != nullptr) {
            }
        }
        EXPECT_TRUE(e == Err_none || e == Err_outOfMemory) << n;
        // Runs after the inner block has ended the failure counter, and has to cope with a cursor
        // whose walk broke off halfway.
        InlineCursor_destroy(c);
    }
}

}  // namespace
