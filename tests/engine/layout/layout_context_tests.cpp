// Layout contexts: the block set-up's alignment and flags, saved block
// states that are allocated once per depth, copies sharing one record, child
// lists, list and max counters.
#include <gtest/gtest.h>

#include "engine/layout/float_manager.h"
#include "engine/layout/layout_context.h"
#include "layout_fixture.h"

namespace {

using layouttest::inch;
using layouttest::setValue;

// Each test gets a fresh context whose float area is 5.5 inches wide and 10 inches deep. Heights
// run downwards from 0 to -10 inches, and fullLineWidth repeats the width of the area. Tests that
// change c->floats or box must leave pointers that TearDown can still free.
class Context : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = LayoutContext_create(nullptr);
        ASSERT_NE(c, nullptr);
        Rect area{0, -10 * inch, 11 * inch / 2, 0};
        ASSERT_EQ(FloatManager_create(&area, &c->floats), 0u);
        c->fullLineWidth = 11 * inch / 2;
        ASSERT_EQ(LayoutBox_createDefault(nullptr, &box), 0u);
    }
    void TearDown() override
    {
        LayoutBox_release(box);
        FloatManager_free(c->floats);
        LayoutContext_free(c);
    }
    LayoutContext* c = nullptr;
    LayoutBox* box = nullptr;
};

TEST_F(Context, createPointsAtItsOwnRecords)
{
    EXPECT_EQ(c->bounds, &c->root.bounds);
    EXPECT_EQ(LayoutRect_isSet(c->bounds), 0);
    // counters is a pointer to a pointer: the innermost list counter, which starts as the root's
    // own. ListCounter_push and ListCounter_pop move it in the last test.
    EXPECT_EQ(*c->counters, &c->root.baseCounter);
    EXPECT_EQ(c->pageSettings, &c->root.pageSettings);
    EXPECT_EQ(c->inTable, &c->root.inTable);
    EXPECT_EQ(c->word38, 1);
    EXPECT_EQ(c->shared->refCount, 1u);
}

struct AlignCase {
    const char* id;
    bool leftAuto, rightAuto, floated, hasWidth;
    std::uint16_t textAlign;  // 0 unset
    bool rtl;
    // 0 stands for the start side, which is left in left-to-right text and right in right-to-left
    // text. A lone auto margin on the start side's opposite therefore gives 0, as in
    // rtl_left_auto_is_start.
    std::uint32_t alignment;
};

const AlignCase alignCases[] = {
    {"both_auto_center", true, true, false, false, 0, false, UmoKw_center},
    {"left_auto_right", true, false, false, false, 0, false, UmoKw_right},
    {"right_auto_left_is_start", false, true, false, false, 0, false, 0},
    {"float_center_text_goes_left", false, false, true, false, UmoKw_center, false, UmoKw_left},
    {"float_with_width_start", false, false, true, true, UmoKw_center, false, 0},
    {"rtl_float_left_text_goes_right", false, false, true, false, UmoKw_left, true, UmoKw_right},
    {"rtl_left_auto_is_start", true, false, false, false, 0, true, 0},
    {"rtl_right_auto_left", false, true, false, false, 0, true, UmoKw_left},
};

class Alignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(Alignment, fromMarginsFloatsAndDirection)
{
    const AlignCase& a = GetParam();
    LayoutContext* c = LayoutContext_create(nullptr);
    c->fullLineWidth = 6 * inch;
    LayoutBox* box = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &box), 0u);
    if (a.leftAuto)
        setValue(box, UmoProp_marginLeft, UmoKw_auto);
    if (a.rightAuto)
        setValue(box, UmoProp_marginRight, UmoKw_auto);
    if (a.floated)
        setValue(box, UmoProp_float, UmoKw_left);
    if (a.hasWidth)
        setValue(box, UmoProp_width, UmoType_length, 2 * inch);
    if (a.textAlign != 0)
        setValue(box, UmoProp_textAlign, a.textAlign);
    if (a.rtl)
        setValue(box, UmoProp_direction, UmoKw_rtl);
    // The box values must be set before this call, because the block's alignment is worked out
    // here from the margins, the float, the width and the direction together.
    LayoutContext_beginBlock(c, nullptr, box);
    EXPECT_EQ(c->block.alignment, a.alignment);
    LayoutBox_release(box);
    LayoutContext_free(c);
}

INSTANTIATE_TEST_SUITE_P(LayoutContext, Alignment, ::testing::ValuesIn(alignCases),
                         [](const auto& row) { return std::string(row.param.id); });

TEST_F(Context, tooWideBlockFlagsInPagedAndReflowModes)
{
    // With its margins the block needs 5 + 0.5 + 0.5 = 6 inches on a line of 5.5, so it is too
    // wide by half an inch. The width itself is still reported as the full 5 inches.
    setValue(box, UmoProp_width, UmoType_length, 5 * inch);
    setValue(box, UmoProp_marginLeft, UmoType_length, inch / 2);
    setValue(box, UmoProp_marginRight, UmoType_length, inch / 2);
    LayoutContext_beginBlock(c, nullptr, box);
    EXPECT_EQ(c->block.blockFlags, 1u | 4u | 8u);
    EXPECT_EQ(c->block.width, 5 * inch);
    c->mode = 1;
    // The same context is set up again, so an exact match with 1 also shows that flags 4 and 8 of
    // the first set-up do not linger.
    LayoutContext_beginBlock(c, nullptr, box);
    EXPECT_EQ(c->block.blockFlags, 1u);
}

TEST_F(Context, positionedAndClippingFlags)
{
    setValue(box, UmoProp_position, UmoKw_relative);
    setValue(box, UmoProp_overflow, UmoKw_hidden);
    LayoutContext_beginBlock(c, nullptr, box);
    EXPECT_EQ(c->block.blockFlags, 8u | 16u | 32u);
    EXPECT_EQ(c->flags & ContextFlag_shrinkToFit, 0u);
    // Relative positioning left the shrink-to-fit flag clear above; only the change to absolute
    // turns it on for this box.
    setValue(box, UmoProp_position, UmoKw_absolute);
    LayoutContext_beginBlock(c, nullptr, box);
    EXPECT_NE(c->flags & ContextFlag_shrinkToFit, 0u);
}

TEST_F(Context, enclosingTextAlignIsInherited)
{
    setValue(box, UmoProp_textAlign, UmoKw_center);
    LayoutContext_beginBlock(c, nullptr, box);
    ASSERT_EQ(LayoutContext_saveBlock(c), 0u);
    LayoutBox* inner = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &inner), 0u);
    // inner has no text-align of its own, so the centre alignment expected next can come only from
    // the saved enclosing block.
    LayoutContext_beginBlock(c, nullptr, inner);
    EXPECT_EQ(c->block.alignment, UmoKw_center);
    // A positioned block does not take over the enclosing alignment: the same inner box falls back
    // to 0, the start side.
    setValue(inner, UmoProp_position, UmoKw_relative);
    LayoutContext_beginBlock(c, nullptr, inner);
    EXPECT_EQ(c->block.alignment, 0u);
    // Both set-ups for inner overwrote c->block, and restoring brings back the outer block's
    // values.
    LayoutContext_restoreBlock(c);
    EXPECT_EQ(c->block.textAlign, UmoKw_center);
    LayoutBox_release(inner);
}

TEST_F(Context, savedStatesAreAllocatedOncePerDepth)
{
    // Both counts are taken over the same ten levels of nesting. The first pass allocates one
    // record per level; the second allocates none, because restoring keeps the records for the
    // next save at that depth.
    long first = 0, second = 0;
    {
        layouttest::HeapCounter count;
        for (int i = 0; i < 10; ++i) {
            c->block.linePosition = i;
            ASSERT_EQ(LayoutContext_saveBlock(c), 0u);
        }
        // States come back last in, first out, so the positions are read from 9 down to 0.
        for (int i = 9; i >= 0; --i) {
            LayoutContext_restoreBlock(c);
            EXPECT_EQ(c->block.linePosition, i);
        }
        first = count.count();
    }
    {
        layouttest::HeapCounter count;
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(LayoutContext_saveBlock(c), 0u);
        for (int i = 0; i < 10; ++i)
            LayoutContext_restoreBlock(c);
        second = count.count();
    }
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 0);
}

TEST_F(Context, savingOutOfMemoryLeavesTheStack)
{
    ASSERT_EQ(LayoutContext_saveBlock(c), 0u);
    {
        // The one save above already owns the record for its depth. The second save needs a new
        // one, and the hook fails that first allocation. The inner scope removes the hook before
        // the stack is looked at.
        layouttest::HeapCounter fail(1);
        EXPECT_EQ(LayoutContext_saveBlock(c), Err_outOfMemory);
    }
    // No record lies below the top one, so the failed save has not pushed a half-made entry.
    EXPECT_EQ(c->shared->top->below, nullptr);
}

TEST_F(Context, lastReleaseFreesTheSharedRecord)
{
    ASSERT_EQ(LayoutContext_saveBlock(c), 0u);
    LayoutContext* a = nullptr;
    LayoutContext* b = nullptr;
    ASSERT_EQ(LayoutContext_addChild(c, &a, c), 0u);
    ASSERT_EQ(LayoutContext_addChild(c, &b, c), 0u);
    // One reference for c itself and one for each of the two children.
    EXPECT_EQ(c->shared->refCount, 3u);
    // A child shares its parent's bounds record instead of pointing at its own root, so a change
    // of bounds made through one is seen by the other.
    EXPECT_EQ(a->bounds, &c->root.bounds);
    EXPECT_EQ(c->children->first, a);
    EXPECT_EQ(a->nextSibling, b);
    EXPECT_EQ(b->previousSibling, a);
    // Removing only unlinks the child, which stays alive and can be appended again. The order goes
    // from a, b to b alone, then to b, a.
    ChildList_remove(c->children, a);
    EXPECT_EQ(c->children->first, b);
    ChildList_append(c->children, a);
    EXPECT_EQ(c->children->last, a);
    LayoutShared* shared = c->shared;
    LayoutContext_freeChildren(c->children);
    // The context would otherwise still hold the freed list when TearDown frees it.
    c->children = nullptr;
    EXPECT_EQ(shared->refCount, 1u);  // two copies gone, nothing freed
}

TEST_F(Context, finishChildrenCallsEachInOrder)
{
    // Being static, the vector can be used by the callback without a capture, which a lambda needs
    // to convert to a plain function pointer. It outlives the test body, so it is cleared first in
    // case the test is repeated.
    static std::vector<LayoutContext*> seen;
    seen.clear();
    c->finishFrame = [](LayoutContext* child) {
        seen.push_back(child);
        return ErrorNumber{Err_none};
    };
    LayoutContext* a = nullptr;
    LayoutContext* b = nullptr;
    ASSERT_EQ(LayoutContext_addChild(c, &a, c), 0u);
    ASSERT_EQ(LayoutContext_addChild(c, &b, c), 0u);
    ASSERT_EQ(LayoutContext_finishChildren(c->children), 0u);
    EXPECT_EQ(seen, (std::vector<LayoutContext*>{a, b}));
    LayoutContext_freeChildren(c->children);
    c->children = nullptr;
}

TEST_F(Context, listAndMaxCounters)
{
    EXPECT_EQ(ListCounter_current(c), 0);
    // The nested counter lives on this stack frame, so it has to be popped before the test
    // returns. The outer counter stays at 1 while the nested one goes to 2, and shows 1 again
    // after the pop.
    ListCounter nested{};
    ListCounter_increment(c);
    ListCounter_push(&nested, c);
    ListCounter_increment(c);
    ListCounter_increment(c);
    EXPECT_EQ(ListCounter_current(c), 2);
    ListCounter_pop(c);
    EXPECT_EQ(ListCounter_current(c), 1);
    MaxCounter m{};
    MaxCounter_raise(&m, 5);
    MaxCounter_raise(&m, 3);
    EXPECT_EQ(MaxCounter_max(&m), 5);
    // Moving on closes the entry that reached 5 and starts a new one at 0; the count tells how
    // many entries were closed, here 1.
    MaxCounter_next(&m);
    EXPECT_EQ(MaxCounter_max(&m), 0);
    EXPECT_EQ(MaxCounter_count(&m), 1);
    MaxCounter_clear(&m);
    EXPECT_EQ(MaxCounter_count(&m), 0);
}

}  // namespace
