// Layout records of group nodes: made on demand, freed with their node.
#include "engine/layout/node_record.h"

#include <mutex>

#include "engine/document/node.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/flow_layout.h"
#include "engine/layout/table_layout.h"
#include "platform/heap.h"

namespace {

// Guards every node's layout link and every record's entries: two layouts
// of one document may run at once, and each may make a record or replace a
// table's entries.
std::mutex g_recordLock;

LayoutNodeRecord* recordOf(Umo_Node* node)
{
    return reinterpret_cast<LayoutNodeRecord*>(Umo_Node_getLayout(node));
}

// The record of a group, made when missing; the caller holds the lock.
// Null for a node that is not a group or when out of memory (*e 1).
LayoutNodeRecord* ensureLocked(Umo_Node* node, ErrorNumber* e)
{
    *e = Err_none;
    if (node == nullptr || !Umo_Node_isGroup(node))
        return nullptr;
    LayoutNodeRecord* record = recordOf(node);
    if (record == nullptr) {
        record = static_cast<LayoutNodeRecord*>(Heap_calloc(1, sizeof(LayoutNodeRecord)));
        if (record == nullptr) {
            *e = Err_outOfMemory;
            return nullptr;
        }
        Umo_Node_setLayout(node, reinterpret_cast<Umo_LayoutLink*>(record));
    }
    return record;
}

}  // namespace

void LayoutNodeEntry_freeArray(LayoutNodeEntry* entries, std::uint32_t count)
{
    for (std::uint32_t i = 0; entries != nullptr && i < count; ++i)
        LayoutBox_release(entries[i].box);
    Heap_free(entries);
}

ErrorNumber LayoutNodeRecord_ensure(Umo_Document*, Umo_Node* node, LayoutNodeRecord** out)
{
    std::lock_guard<std::mutex> hold(g_recordLock);
    ErrorNumber e = Err_none;
    *out = ensureLocked(node, &e);
    return e;
}

LayoutNodeRecord* LayoutNodeRecord_get(Umo_Node* node)
{
    if (node == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_recordLock);
    return recordOf(node);
}

void LayoutNodeRecord_drop(Umo_Document*, Umo_Node* node)
{
    if (node == nullptr)
        return;
    LayoutNodeRecord* record = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_recordLock);
        record = recordOf(node);
        if (record != nullptr)
            Umo_Node_setLayout(node, nullptr);
    }
    LayoutNodeRecord_free(record);
}

void LayoutNodeRecord_dropBelow(Umo_Node* node)
{
    if (node == nullptr)
        return;
    // Depth first over the groups below node, without recursion; the
    // records are unlinked a batch at a time under one hold of the lock and
    // freed outside it.
    constexpr int k_batch = 64;
    LayoutNodeRecord* unlinked[k_batch];
    Umo_Node* n = Umo_Node_firstChildLink(node);
    while (n != nullptr) {
        int count = 0;
        {
            std::lock_guard<std::mutex> hold(g_recordLock);
            while (n != nullptr && count < k_batch) {
                Umo_Node* next = nullptr;
                if (Umo_Node_isGroup(n)) {
                    if (LayoutNodeRecord* record = recordOf(n); record != nullptr) {
                        Umo_Node_setLayout(n, nullptr);
                        unlinked[count++] = record;
                    }
                    next = Umo_Node_firstChildLink(n);
                }
                if (next == nullptr) {
                    while (n != nullptr && n != node && Umo_Node_nextLink(n) == nullptr)
                        n = Umo_Node_parentLink(n);
                    next = n == nullptr || n == node ? nullptr : Umo_Node_nextLink(n);
                }
                n = next;
            }
        }
        for (int i = 0; i < count; ++i)
            LayoutNodeRecord_free(unlinked[i]);
    }
}

void LayoutNodeRecord_freeList(ItemList* list)
{
    if (list == nullptr)
        return;
    ItemList_freeItems(list);
    ItemList_free(list);
}

void LayoutNodeRecord_free(LayoutNodeRecord* record)
{
    if (record == nullptr)
        return;
    LayoutNodeEntry_freeArray(record->entries, record->count);
    Heap_free(record->buffer);
    for (ItemList* list : record->lists)
        LayoutNodeRecord_freeList(list);
    LayoutBox_free(record->boxItem);
    Heap_free(record);
}

ErrorNumber LayoutNodeRecord_setEntries(Umo_Document*, Umo_Node* node, LayoutNodeEntry* entries,
                                        std::uint32_t count)
{
    LayoutNodeEntry* old = nullptr;
    std::uint32_t oldCount = 0;
    ErrorNumber e = Err_none;
    {
        // Found and filled under one hold of the lock, so that no other
        // layout drops the record in between; readers look at the styles
        // only while they hold it.
        std::lock_guard<std::mutex> hold(g_recordLock);
        LayoutNodeRecord* record = ensureLocked(node, &e);
        if (record != nullptr) {
            old = record->entries;
            oldCount = record->count;
            record->entries = entries;
            record->count = count;
            entries = nullptr;
        }
    }
    // Released outside the lock: no reader reaches them any more.
    LayoutNodeEntry_freeArray(old, oldCount);
    LayoutNodeEntry_freeArray(entries, count);
    return e;
}

void LayoutNodeRecord_entryProperty(Umo_Node* node, std::uint32_t index, std::uint32_t id, std::uint32_t* type,
                                    std::intptr_t value[2], std::uint32_t* flags)
{
    if (flags != nullptr)
        *flags = 0;
    std::lock_guard<std::mutex> hold(g_recordLock);
    LayoutNodeRecord* record = node != nullptr ? recordOf(node) : nullptr;
    bool present = record != nullptr && index < record->count;
    LayoutBox_getProperty(present ? record->entries[index].box : nullptr, id, type, value);
    if (present && flags != nullptr)
        *flags = record->entries[index].flags;
}

std::uint32_t LayoutNodeRecord_entryCount(Umo_Node* node)
{
    if (node == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(g_recordLock);
    LayoutNodeRecord* record = recordOf(node);
    return record != nullptr ? record->count : 0;
}
