// Layout records of group nodes without a document: made once, empty at
// first, freed with everything they hold, dropped from their node; a
// table's entries replaced by a later build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/layout/item_list.h"
#include "engine/layout/node_record.h"
#include "layout_fixture.h"
#include "platform/heap.h"

namespace {

using layouttest::boxItem;

// Under the address sanitizer a leak or a double free of what a record
// holds fails this test.
TEST(NodeRecord, aRecordIsMadeOnceEmptyAndFreedWithEverythingItHolds)
{
    layouttest::Tree tree;
    Umo_Node* table = tree.element();
    Umo_Node* words = tree.text(table, u"words");
    EXPECT_EQ(LayoutNodeRecord_get(table), nullptr);

    LayoutNodeRecord* record = nullptr;
    ASSERT_EQ(LayoutNodeRecord_ensure(nullptr, table, &record), 0u);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->boxItem, nullptr);
    EXPECT_EQ(record->lists[0], nullptr);
    EXPECT_EQ(record->lists[2], nullptr);
    EXPECT_EQ(record->buffer, nullptr);
    EXPECT_EQ(record->entries, nullptr);
    EXPECT_EQ(record->count, 0u);
    LayoutNodeRecord* again = nullptr;
    ASSERT_EQ(LayoutNodeRecord_ensure(nullptr, table, &again), 0u);
    EXPECT_EQ(again, record);
    EXPECT_EQ(LayoutNodeRecord_get(table), record);

    // Text nodes have no layout link.
    LayoutNodeRecord* none = reinterpret_cast<LayoutNodeRecord*>(1);
    ASSERT_EQ(LayoutNodeRecord_ensure(nullptr, words, &none), 0u);
    EXPECT_EQ(none, nullptr);

    // What the record holds: a box item, lists with items, a buffer and two
    // entries over one style, which a caller also holds.
    LayoutBox* style = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &style), 0u);
    record->boxItem = boxItem(0, -layouttest::inch, layouttest::inch, 0);
    for (ItemList*& list : record->lists) {
        list = ItemList_create();
        ASSERT_NE(list, nullptr);
        ItemList_append(list, boxItem(0, -1, 1, 0));
    }
    record->buffer = Heap_alloc(64);
    auto* entries = static_cast<LayoutNodeEntry*>(Heap_calloc(2, sizeof(LayoutNodeEntry)));
    ASSERT_NE(entries, nullptr);
    LayoutBox_addRef(style);
    LayoutBox_addRef(style);
    entries[0] = LayoutNodeEntry{style, LayoutNodeEntry_firstOfGroup};
    entries[1] = LayoutNodeEntry{style, LayoutNodeEntry_lastOfGroup};
    ASSERT_EQ(LayoutNodeRecord_setEntries(nullptr, table, entries, 2), 0u);
    EXPECT_EQ(LayoutNodeRecord_entryCount(table), 2u);
    EXPECT_EQ(style->refCount, 3u);

    LayoutNodeRecord_drop(nullptr, table);
    EXPECT_EQ(LayoutNodeRecord_get(table), nullptr);
    EXPECT_EQ(LayoutNodeRecord_entryCount(table), 0u);
    EXPECT_EQ(style->refCount, 1u);  // both entries' references given back
    LayoutBox_release(style);
    LayoutNodeRecord_drop(nullptr, table);  // nothing left: no effect
    LayoutNodeRecord_free(nullptr);
    LayoutNodeRecord_freeList(nullptr);
}

// A later build's entries replace the earlier ones, whose styles are given
// back; readers see the new ones.
TEST(NodeRecord, newEntriesReplaceTheOldOnesAndReadersSeeThem)
{
    layouttest::Tree tree;
    Umo_Node* table = tree.element();
    Umo_Node* column = tree.element(table);
    tree.set(column, UmoProp_textIndent, UmoType_length, 9);
    LayoutBox* first = nullptr;
    LayoutBox* second = nullptr;
    ASSERT_EQ(LayoutBox_createDefault(nullptr, &first), 0u);
    ASSERT_EQ(LayoutBox_createForRules(nullptr, &second, column), 0u);

    auto* a = static_cast<LayoutNodeEntry*>(Heap_calloc(1, sizeof(LayoutNodeEntry)));
    LayoutBox_addRef(first);
    a[0] = LayoutNodeEntry{first, 0};
    ASSERT_EQ(LayoutNodeRecord_setEntries(nullptr, table, a, 1), 0u);
    auto* b = static_cast<LayoutNodeEntry*>(Heap_calloc(2, sizeof(LayoutNodeEntry)));
    LayoutBox_addRef(second);
    LayoutBox_addRef(second);
    b[0] = LayoutNodeEntry{second, LayoutNodeEntry_firstOfGroup};
    b[1] = LayoutNodeEntry{second, 0};
    ASSERT_EQ(LayoutNodeRecord_setEntries(nullptr, table, b, 2), 0u);
    EXPECT_EQ(first->refCount, 1u);

    std::uint32_t type = 0, flags = 9;
    std::intptr_t v[2] = {0, 0};
    LayoutNodeRecord_entryProperty(table, 0, UmoProp_textIndent, &type, v, &flags);
    EXPECT_EQ(type, UmoType_length);
    EXPECT_EQ(v[0], 9);
    EXPECT_EQ(flags, LayoutNodeEntry_firstOfGroup);
    LayoutNodeRecord_entryProperty(table, 2, UmoProp_textIndent, &type, v, &flags);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(flags, 0u);

    LayoutNodeRecord_drop(nullptr, table);
    EXPECT_EQ(second->refCount, 1u);
    LayoutBox_release(first);
    LayoutBox_release(second);
}

// One layout drops the records inside a table it is done with while another
// layout of the document builds the same table's entries and reads them:
// every step goes through the records' lock, so neither sees a freed record
// (the address and thread sanitizers check it).
TEST(NodeRecord, recordsDroppedWhileAnotherLayoutWritesAndReadsThem)
{
    layouttest::Tree tree;
    Umo_Node* table = tree.element();
    Umo_Node* column = tree.element(table);
    tree.set(column, UmoProp_textIndent, UmoType_length, 7);
    std::atomic<bool> done{false};
    std::thread dropper([&] {
        while (!done.load())
            LayoutNodeRecord_drop(nullptr, table);
    });
    for (int i = 0; i < 3000; ++i) {
        LayoutBox* style = nullptr;
        ASSERT_EQ(LayoutBox_createForRules(nullptr, &style, column), 0u);
        auto* entries = static_cast<LayoutNodeEntry*>(Heap_calloc(1, sizeof(LayoutNodeEntry)));
        ASSERT_NE(entries, nullptr);
        entries[0] = LayoutNodeEntry{style, 0};
        ASSERT_EQ(LayoutNodeRecord_setEntries(nullptr, table, entries, 1), 0u);
        std::uint32_t type = 0;
        std::intptr_t v[2] = {0, 0};
        LayoutNodeRecord_entryProperty(table, 0, UmoProp_textIndent, &type, v);
        // Either the entry is there with its value or the record was dropped.
        EXPECT_TRUE((type == UmoType_length && v[0] == 7) || type == 0u);
        EXPECT_LE(LayoutNodeRecord_entryCount(table), 1u);
    }
    done.store(true);
    dropper.join();
    LayoutNodeRecord_drop(nullptr, table);
}

}  // namespace
