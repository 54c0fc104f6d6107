// The small linked list of the form controls: class lists, class chains and
// child lists. Values are stored, never owned; indices are 0-based.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct FormListNode {
    FormListNode* next;
    void* value;
};

// The list's lock is made with the list and only checked when it is
// destroyed: no list operation takes it (callers lock the control instead).
struct FormListLock {
    std::uint8_t kind;  // 10
    std::uint8_t busy;
    std::uint32_t busyCount;
    PalLock section;
};

struct FormList {
    std::uint32_t count;
    FormListNode* head;
    FormListNode* tail;
    FormListLock lock;
};

// A new empty list. 1 when out of memory, the lock's error.
[[nodiscard]] ErrorNumber FormList_create(EngineContext* ctx, FormList** out);
// Frees the nodes and the list (never the values); null accepted. 15364
// when the lock is busy (nothing is freed then).
ErrorNumber FormList_destroy(FormList* list);
std::uint32_t FormList_count(const FormList* list);
// 1 when out of memory, 16 for a null list.
[[nodiscard]] ErrorNumber FormList_append(FormList* list, void* value);
[[nodiscard]] ErrorNumber FormList_prepend(FormList* list, void* value);
// 0 prepends, count appends; a larger index is 15360 and stores nothing.
[[nodiscard]] ErrorNumber FormList_insertAt(FormList* list, std::uint32_t index, void* value);
// 15361 for an empty list, 15360 beyond the end.
[[nodiscard]] ErrorNumber FormList_getAt(const FormList* list, std::uint32_t index, void** value);
// The index and node of the first node holding value; 15360 when absent.
[[nodiscard]] ErrorNumber FormList_find(const FormList* list, const void* value, std::uint32_t* index,
                                        FormListNode** node);
[[nodiscard]] ErrorNumber FormList_removeAt(FormList* list, std::uint32_t index);
// Removes the first node holding value; 15360 when absent.
[[nodiscard]] ErrorNumber FormList_remove(FormList* list, const void* value);
// The walk: first gives the head (15361 when empty), next the node after
// *node (15360 at the end).
[[nodiscard]] ErrorNumber FormList_first(const FormList* list, FormListNode** node);
[[nodiscard]] ErrorNumber FormList_next(const FormList* list, FormListNode** node);
// Frees every node; the list stays.
void FormList_clear(FormList* list);
