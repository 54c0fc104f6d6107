// Intrusive lists and red-black tree maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "runtime/list.h"
#include "runtime/treemap.h"

namespace {

// Exercises the two container kinds by opposite ownership. A list links elements through a
// ListLink placed inside them and never frees them, so the tests use items on the stack; a tree
// map takes over heap keys and values and hands them to the freeing callbacks on destruction. The
// list tests compare the order read back by walking the links, while the map tests walk the nodes
// themselves to verify the red-black rules and count what was freed.
struct Item {
    int value;
    ListLink link;
};

// Walks forward with the list's own first and next calls, so it also shows that the links between
// elements are intact and end in null.
std::vector<int> values(List* list)
{
    std::vector<int> out;
    for (void* e = List_first(list); e != nullptr; e = List_next(list, e))
        out.push_back(static_cast<Item*>(e)->value);
    return out;
}

// The element being placed comes first and the one already in the list second. Using <= sends an
// equal element in front of the older one.
int orderAscending(const void* element, const void* other, void*)
{
    // 0 means "goes before other".
    return static_cast<const Item*>(element)->value <= static_cast<const Item*>(other)->value ? 0 : 1;
}

// The key is a plain int, not an Item; a non-zero result means a match.
int matchValue(const void* key, const void* element, void*)
{
    return *static_cast<const int*>(key) == static_cast<const Item*>(element)->value;
}

}  // namespace

TEST(List, LinksInsertsAndRemovesWithoutOwningElements)
{
    List list;
    // The list is told where the link sits inside an element, and from that distance it gets from
    // an element to its link and back.
    ASSERT_EQ(List_init(&list, offsetof(Item, link)), 0u);
    Item a{1, {}}, b{2, {}}, c{3, {}}, d{4, {}};
    EXPECT_EQ(List_append(&list, &b), 0);
    EXPECT_EQ(List_prepend(&list, &a), 0);
    EXPECT_EQ(List_append(&list, &d), 0);
    // The element already in the list comes first and the new one second: 3 is placed before 4,
    // which completes 1, 2, 3, 4.
    EXPECT_EQ(List_insertBefore(&list, &d, &c), 0);
    EXPECT_EQ(values(&list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(List_count(&list), 4u);
    EXPECT_EQ(List_last(&list), &d);
    EXPECT_EQ(List_previous(&list, &a), nullptr);

    // Without a match function find gives null even on a full list.
    int key = 3;
    EXPECT_EQ(List_find(&list, &key), nullptr);
    List_setMatchFn(&list, matchValue);
    EXPECT_EQ(List_find(&list, &key), &c);

    // Removes the first and then the last element, the two cases where head and tail have to move.
    EXPECT_EQ(List_remove(&list, &a), 0);
    EXPECT_EQ(List_remove(&list, &d), 0);
    EXPECT_EQ(values(&list), (std::vector<int>{2, 3}));
    // Destroying a list that still has elements says so and leaves them.
    EXPECT_EQ(List_destroy(&list), 2);
    EXPECT_EQ(b.value, 2);
    EXPECT_EQ(c.value, 3);
}

// With one element, head and tail point to the same link and both must become null. Destroying the
// list then gives 0, not the 2 of a list that still has elements.
TEST(List, RemovingTheOnlyElementEmptiesIt)
{
    List list;
    ASSERT_EQ(List_init(&list, offsetof(Item, link)), 0u);
    Item a{7, {}};
    List_append(&list, &a);
    List_remove(&list, &a);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(List_count(&list), 0u);
    EXPECT_EQ(List_destroy(&list), 0);
}

TEST(List, OrderedInsertionAndNullArguments)
{
    List list;
    ASSERT_EQ(List_init(&list, offsetof(Item, link)), 0u);
    // Ordered insertion depends on this callback, so it is set before the first element goes in.
    list.order = orderAscending;
    Item items[] = {{5, {}}, {1, {}}, {4, {}}, {9, {}}, {4, {}}};
    // Taken by reference because the list links the array elements themselves; a copy would be
    // gone after each pass. The list grows as 5, then 1 5, 1 4 5, 1 4 5 9 and 1 4 4 5 9.
    for (Item& item : items)
        EXPECT_EQ(List_insertOrdered(&list, &item), 0);
    EXPECT_EQ(values(&list), (std::vector<int>{1, 4, 4, 5, 9}));
    // The second 4 goes before the first (order returns 0 for equal values).
    EXPECT_EQ(List_next(&list, List_first(&list)), &items[4]);

    EXPECT_EQ(List_append(nullptr, &items[0]), 1);
    EXPECT_EQ(List_append(&list, nullptr), 1);
    EXPECT_EQ(List_first(nullptr), nullptr);
    EXPECT_EQ(List_count(nullptr), 0u);
    list.ops->append = nullptr;  // an owner may replace (or drop) single slots
    EXPECT_EQ(List_append(&list, &items[0]), 1);
    // The result 2 reports left-over elements, yet the function table is released all the same,
    // which is why the next call gives 1.
    EXPECT_EQ(List_destroy(&list), 2);
    EXPECT_EQ(List_destroy(&list), 1);  // the table is gone
}

namespace {

// Compares instead of subtracting, since the difference of two ints can overflow and give the
// wrong sign.
int compareInts(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a);
    int y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Global because the freeing callbacks receive nothing but the pointer. Tests set both to zero
// right before the destruction they measure.
int g_keysFreed = 0;
int g_valuesFreed = 0;
void freeKey(void* key)
{
    g_keysFreed++;
    delete static_cast<int*>(key);
}
void freeValue(void* value)
{
    g_valuesFreed++;
    delete static_cast<int*>(value);
}

// Checks the red-black rules below node; returns the black height.
int blackHeight(const TreeMap* map, const TreeMapNode* node, const int* low, const int* high)
{
    // The shared nil node stands for every missing child and counts as one black node.
    if (node == map->nil)
        return 1;
    int key = *static_cast<const int*>(node->key);
    // Null means no bound on that side. The bounds are inclusive, because equal keys may sit on
    // either side of each other.
    if (low != nullptr) {
        EXPECT_GE(key, *low);
    }
    if (high != nullptr) {
        EXPECT_LE(key, *high);
    }
    // Colour 1 is red and 0 is black: a red node may not have a red child. A child may be nil, so
    // nil must be black as well.
    if (node->colour == 1) {
        EXPECT_EQ(node->left->colour, 0);
        EXPECT_EQ(node->right->colour, 0);
    }
    // The parent link is checked only for real children, since many nodes share the one nil.
    if (node->left != map->nil) {
        EXPECT_EQ(node->left->parent, node);
    }
    if (node->right != map->nil) {
        EXPECT_EQ(node->right->parent, node);
    }
    int left = blackHeight(map, node->left, low, &key);
    int right = blackHeight(map, node->right, &key, high);
    EXPECT_EQ(left, right);
    // Only black nodes add to the height: a black node with two nil children returns 1 + 1 = 2, a
    // red one returns 1.
    return left + (node->colour == 0 ? 1 : 0);
}

}  // namespace

TEST(TreeMap, StaysBalancedAndFindsEveryKey)
{
    for (int locked : {0, 1}) {
        TreeMap* map = nullptr;
        ASSERT_EQ(TreeMap_create(nullptr, compareInts, freeKey, freeValue, locked, &map), 0u);
        std::vector<int> keys(2000);
        for (int i = 0; i < 2000; i++)
            keys[i] = i;
        // Each pass gets its own insertion order, and the fixed seeds keep both repeatable.
        std::shuffle(keys.begin(), keys.end(), std::mt19937(42 + locked));
        for (int k : keys)
            ASSERT_EQ(TreeMap_insert(map, new int(k), new int(k * 10)), 0u);
        EXPECT_EQ(map->count, 2000u);
        // The tree hangs from the left of map->root, which is a header and holds no key of its
        // own. The topmost real node must be black.
        EXPECT_EQ(map->root->left->colour, 0);
        // Counts the black nodes on a path and one for nil. Ten black nodes on each path need at
        // least 1023 nodes and eleven need 2047, so 2000 keys can give 11 at the most.
        int height = blackHeight(map, map->root->left, nullptr, nullptr);
        EXPECT_LE(height, 13);  // 2 log2(2001) bounds the whole height
        for (int k = 0; k < 2000; k++) {
            void* value = nullptr;
            ASSERT_EQ(TreeMap_find(map, &k, &value), 0u);
            EXPECT_EQ(*static_cast<int*>(value), k * 10);
        }
        int absent = 5000;
        // Points at something first, to show that a failed search sets the output to null.
        void* value = &absent;
        EXPECT_EQ(TreeMap_find(map, &absent, &value), Err_notFound);
        EXPECT_EQ(value, nullptr);
        g_keysFreed = g_valuesFreed = 0;
        EXPECT_EQ(TreeMap_destroy(map), 0u);
        EXPECT_EQ(g_keysFreed, 2000);
        EXPECT_EQ(g_valuesFreed, 2000);
    }
}

// An insertion with a key that is present does not replace the old value but adds a second node. A
// search may return either of the two values, so the test accepts both.
TEST(TreeMap, EqualKeysAddNodesAndArgumentsAreChecked)
{
    TreeMap* map = nullptr;
    EXPECT_EQ(TreeMap_create(nullptr, nullptr, nullptr, freeValue, 0, &map), Err_nullArgument);
    EXPECT_EQ(TreeMap_create(nullptr, compareInts, nullptr, nullptr, 0, &map), Err_nullArgument);
    EXPECT_EQ(TreeMap_create(nullptr, compareInts, nullptr, freeValue, 0, nullptr), Err_nullArgument);
    ASSERT_EQ(TreeMap_create(nullptr, compareInts, freeKey, freeValue, 0, &map), 0u);
    int key = 3;
    void* value = nullptr;
    EXPECT_EQ(TreeMap_find(map, &key, &value), Err_notFound);
    ASSERT_EQ(TreeMap_insert(map, new int(3), new int(1)), 0u);
    ASSERT_EQ(TreeMap_insert(map, new int(3), new int(2)), 0u);
    EXPECT_EQ(map->count, 2u);
    ASSERT_EQ(TreeMap_find(map, &key, &value), 0u);
    int found = *static_cast<int*>(value);
    EXPECT_TRUE(found == 1 || found == 2);
    EXPECT_EQ(TreeMap_insert(map, nullptr, nullptr), Err_nullArgument);
    // Passing the address of a local is fine here because the refused call does not take the key
    // over.
    EXPECT_EQ(TreeMap_insert(nullptr, &key, nullptr), Err_nullArgument);
    EXPECT_EQ(TreeMap_find(map, nullptr, &value), Err_nullArgument);
    g_keysFreed = g_valuesFreed = 0;
    EXPECT_EQ(TreeMap_destroy(map), 0u);
    EXPECT_EQ(g_keysFreed, 2);
    EXPECT_EQ(g_valuesFreed, 2);
    EXPECT_EQ(TreeMap_destroy(nullptr), Err_nullArgument);
}
