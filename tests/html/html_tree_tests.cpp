// The parser element tree and its walks, the table stack, and the growable
// text buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/html_tree.h"
#include "platform/heap.h"

namespace {

// Checks the parser's element tree, its table stack and its text buffer. Tree nodes carry small
// integers cast to pointers as payloads, so a walk can be compared with a plain list of numbers:
// node makes one and record, used as a walk callback, appends each payload to the vector passed as
// the walk's argument. The tree tests share a fixture that builds five nodes and frees them with a
// walk of its own. The stack and buffer tests stand alone and release what they make.
HtmlTreeNode* node(std::intptr_t payload)
{
    HtmlTreeNode* n = nullptr;
    EXPECT_EQ(HtmlTree_newNode(&n, reinterpret_cast<void*>(payload)), 0u);
    return n;
}

ErrorNumber record(HtmlTreeNode** slot, void* argument)
{
    static_cast<std::vector<std::intptr_t>*>(argument)->push_back(
        reinterpret_cast<std::intptr_t>(HtmlTree_getPayload(*slot)));
    return 0;
}

class ParserTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 1(2(4 5) 3)
        root = node(1);
        HtmlTree_appendChild(root, node(2));
        HtmlTree_appendChild(root, node(3));
        // The first child of the root is node 2, since it was appended before 3, so 4 and 5 both
        // go under it.
        HtmlTree_appendChild(HtmlTree_firstChild(root), node(4));
        HtmlTree_appendChild(HtmlTree_firstChild(root), node(5));
    }
    // Freeing is the callback run on leaving a node, so children go before their parent. Freed on
    // entry, a parent would orphan its children and the walk could not reach them.
    void TearDown() override { EXPECT_EQ(HtmlTree_walk(&root, nullptr, HtmlTree_freeNode, nullptr), 0u); }
    HtmlTreeNode* root = nullptr;
};

TEST_F(ParserTree, WalksInBothOrders)
{
    std::vector<std::intptr_t> pre, post;
    ASSERT_EQ(HtmlTree_walk(&root, record, nullptr, &pre), 0u);
    EXPECT_EQ(pre, (std::vector<std::intptr_t>{1, 2, 4, 5, 3}));
    ASSERT_EQ(HtmlTree_walk(&root, nullptr, record, &post), 0u);
    EXPECT_EQ(post, (std::vector<std::intptr_t>{4, 5, 2, 3, 1}));
    pre.clear();
    // Parents still come before their children, but siblings run last to first. The result is the
    // post-order list read backwards, not the pre-order one.
    ASSERT_EQ(HtmlTree_walkReverse(&root, record, nullptr, &pre), 0u);
    EXPECT_EQ(pre, (std::vector<std::intptr_t>{1, 3, 2, 5, 4}));
}

TEST_F(ParserTree, AnErrorEndsTheWalk)
{
    std::vector<std::intptr_t> seen;
    auto stopAt4 = [](HtmlTreeNode** slot, void* argument) -> ErrorNumber {
        (void)record(slot, argument);
        // The payload is recorded before the test, so 4 is in the list while 5 and 3 are never
        // reached. The callback's 77 comes back unchanged as the walk's result.
        return HtmlTree_getPayload(*slot) == reinterpret_cast<void*>(4) ? 77u : 0u;
    };
    EXPECT_EQ(HtmlTree_walk(&root, stopAt4, nullptr, &seen), 77u);
    EXPECT_EQ(seen, (std::vector<std::intptr_t>{1, 2, 4}));
}

TEST_F(ParserTree, DetachAndFreeKeepLinksConsistent)
{
    HtmlTreeNode* two = HtmlTree_firstChild(root);
    HtmlTreeNode* four = HtmlTree_firstChild(two);
    HtmlTreeNode* five = HtmlTree_nextSibling(four);
    HtmlTree_detach(four);
    EXPECT_EQ(HtmlTree_parent(four), nullptr);
    EXPECT_EQ(five->previous, nullptr);
    EXPECT_EQ(HtmlTree_firstChild(two), five);
    EXPECT_EQ(two->lastChild, five);
    ASSERT_EQ(HtmlTree_freeNode(&four, nullptr), 0u);
    EXPECT_EQ(four, nullptr);
    HtmlTreeNode* slot = two;
    ASSERT_EQ(HtmlTree_freeNode(&slot, nullptr), 0u);  // 5 is orphaned, not freed
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(HtmlTree_parent(five), nullptr);
    EXPECT_EQ(HtmlTree_firstChild(root)->payload, reinterpret_cast<void*>(3));
    EXPECT_EQ(HtmlTree_firstChild(root)->previous, nullptr);
    // Node 5 has no parent any more, so the walk in TearDown would miss it and it has to be freed
    // here.
    ASSERT_EQ(HtmlTree_freeNode(&five, nullptr), 0u);
    EXPECT_EQ(HtmlTree_walk(nullptr, record, nullptr, nullptr), 0u);  // a null slot is an empty walk
}

TEST(TableStack, PushPopAndCells)
{
    HtmlTreeNode* stack = nullptr;
    EXPECT_FALSE(HtmlTableStack_isOpen(stack));
    ASSERT_EQ(HtmlTableStack_push(&stack), 0u);
    HtmlTableStack_setInCell(stack);
    ASSERT_EQ(HtmlTableStack_push(&stack), 0u);  // a table in the cell
    // The cell flag belongs to one level: a new table starts outside a cell, whatever the level
    // below it says.
    EXPECT_FALSE(HtmlTableStack_inCell(stack));
    HtmlTableStack_pop(&stack);
    EXPECT_TRUE(HtmlTableStack_isOpen(stack));
    EXPECT_TRUE(HtmlTableStack_inCell(stack));  // the outer level again
    HtmlTableStack_clearInCell(stack);
    EXPECT_FALSE(HtmlTableStack_inCell(stack));
    HtmlTableStack_pop(&stack);
    EXPECT_FALSE(HtmlTableStack_isOpen(stack));
    HtmlTableStack_pop(&stack);  // empty: left alone
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(HtmlTableStack_push(&stack), 0u);
    HtmlTableStack_free(&stack);
    EXPECT_EQ(stack, nullptr);
}

TEST(TextBuffer, GrowsAndHandsOverItsText)
{
    HtmlTextBuffer buffer;
    HtmlTextBuffer_init(&buffer, 4);
    EXPECT_EQ(HtmlTextBuffer_take(&buffer), nullptr);  // nothing appended
    ASSERT_EQ(HtmlTextBuffer_appendNarrow(&buffer, "ab\xE9", 3), 0u);
    // Three characters and a terminator just fill the first 4 units; the step for the next growth
    // has doubled to 8.
    EXPECT_EQ(buffer.capacity, 4u);
    EXPECT_EQ(buffer.growthStep, 8u);
    ASSERT_EQ(HtmlTextBuffer_appendWide(&buffer, u"\u20ACd", 2), 0u);
    EXPECT_EQ(buffer.capacity, 8u);  // the growth step, larger than 5 + 1
    std::u16string big(100, u'x');
    ASSERT_EQ(HtmlTextBuffer_appendWide(&buffer, big.data(), big.size()), 0u);
    EXPECT_EQ(buffer.length, 105u);
    // The text now belongs to the caller, who frees it with Heap_free, and the buffer is empty
    // again.
    char16_t* text = HtmlTextBuffer_take(&buffer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"ab\u00E9\u20ACd" + big);
    Heap_free(text);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.characters, nullptr);
    ASSERT_EQ(HtmlTextBuffer_appendWide(&buffer, u"", 0), 0u);
    text = HtmlTextBuffer_take(&buffer);
    ASSERT_NE(text, nullptr);  // something was appended, if empty
    EXPECT_EQ(text[0], 0);
    Heap_free(text);
    HtmlTextBuffer_clear(&buffer);
}

TEST(TextBuffer, RefusesALengthThatWouldOverflow)
{
    HtmlTextBuffer buffer;
    HtmlTextBuffer_init(&buffer, 16);
    ASSERT_EQ(HtmlTextBuffer_appendNarrow(&buffer, "abc", 3), 0u);
    // Added to the 3 characters held, this length wraps round to 1, which would seem to fit. The
    // refusal must come before any copying, and the held text stays.
    EXPECT_EQ(HtmlTextBuffer_appendWide(&buffer, u"x", static_cast<std::size_t>(-2)), 1u);
    EXPECT_EQ(buffer.length, 3u);
    HtmlTextBuffer_clear(&buffer);
}

}  // namespace
