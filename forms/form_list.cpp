// The form controls' linked list.
#include "forms/form_list.h"

#include "platform/heap.h"

// Keeps untyped values in a singly linked list with a head, a tail and a count, so that appending
// and counting need no walk. FormList_append and FormList_prepend go through FormList_insertAt,
// while FormList_remove finds an index with FormList_find and passes it to FormList_removeAt, so
// links for single nodes change in two places. Between calls head and tail are null exactly when
// count is 0, and the tail's next is null.
ErrorNumber FormList_create(EngineContext* ctx, FormList** out)
{
    *out = nullptr;
    auto* list = static_cast<FormList*>(Heap_calloc(1, sizeof(FormList)));
    if (list == nullptr)
        return Err_outOfMemory;
    // *out is still null here, so a failed lock leaves the caller with nothing to release.
    ErrorNumber e = PalLock_init(ctx, &list->lock.section);
    if (e != Err_none) {
        Heap_free(list);
        return e;
    }
    list->lock.kind = 10;
    *out = list;
    return Err_none;
}

void FormList_clear(FormList* list)
{
    if (list == nullptr)
        return;
    for (FormListNode* n = list->head; n != nullptr;) {
        // The link must be read before the node is freed.
        FormListNode* next = n->next;
        Heap_free(n);
        n = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
}

ErrorNumber FormList_destroy(FormList* list)
{
    if (list == nullptr)
        return Err_none;
    // The test comes before the clear, so a refused destroy leaves the list usable.
    if (list->lock.busy != 0)
        return Err_formListBusy;
    FormList_clear(list);
    PalLock_destroy(&list->lock.section);
    Heap_free(list);
    return Err_none;
}

std::uint32_t FormList_count(const FormList* list)
{
    return list != nullptr ? list->count : 0;
}

ErrorNumber FormList_insertAt(FormList* list, std::uint32_t index, void* value)
{
    if (list == nullptr)
        return Err_nullArgument;
    // With count 3 the indices 0 to 3 pass, 3 meaning append; 4 is refused before a node is
    // allocated.
    if (index > list->count)
        return Err_formListEnd;
    auto* node = static_cast<FormListNode*>(Heap_alloc(sizeof(FormListNode)));
    if (node == nullptr)
        return Err_outOfMemory;
    node->value = value;
    if (index == 0) {
        node->next = list->head;
        list->head = node;
        // In an empty list the new head is also the tail.
        if (list->tail == nullptr)
            list->tail = node;
    } else if (index == list->count) {
        node->next = nullptr;
        list->tail->next = node;
        list->tail = node;
    } else {
        FormListNode* before = list->head;
        // Stops at the node before the new one: for index 2 it steps once, from node 0 to node 1.
        for (std::uint32_t i = 1; i < index; ++i)
            before = before->next;
        node->next = before->next;
        before->next = node;
    }
    ++list->count;
    return Err_none;
}

ErrorNumber FormList_append(FormList* list, void* value)
{
    // A null list passes index 0 only to avoid reading count; FormList_insertAt then reports the
    // null.
    return FormList_insertAt(list, list != nullptr ? list->count : 0, value);
}

ErrorNumber FormList_prepend(FormList* list, void* value)
{
    return FormList_insertAt(list, 0, value);
}

ErrorNumber FormList_getAt(const FormList* list, std::uint32_t index, void** value)
{
    *value = nullptr;
    if (list == nullptr || list->count == 0)
        return Err_formListEmpty;
    if (index >= list->count)
        return Err_formListEnd;
    FormListNode* n = list->head;
    for (std::uint32_t i = 0; i < index; ++i)
        n = n->next;
    *value = n->value;
    return Err_none;
}

ErrorNumber FormList_find(const FormList* list, const void* value, std::uint32_t* index, FormListNode** node)
{
    std::uint32_t i = 0;
    // A null list is walked as an empty one and gives Err_formListEnd.
    for (FormListNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next, ++i) {
        if (n->value == value) {
            if (index != nullptr)
                *index = i;
            if (node != nullptr)
                *node = n;
            return Err_none;
        }
    }
    return Err_formListEnd;
}

ErrorNumber FormList_removeAt(FormList* list, std::uint32_t index)
{
    if (list == nullptr || list->count == 0)
        return Err_formListEmpty;
    if (index >= list->count)
        return Err_formListEnd;
    FormListNode* before = nullptr;
    FormListNode* n = list->head;
    for (std::uint32_t i = 0; i < index; ++i) {
        before = n;
        n = n->next;
    }
    if (before == nullptr)
        list->head = n->next;
    else
        before->next = n->next;
    // Removing the only node leaves before null, so head and tail both become null.
    if (list->tail == n)
        list->tail = before;
    Heap_free(n);
    --list->count;
    return Err_none;
}

ErrorNumber FormList_remove(FormList* list, const void* value)
{
    std::uint32_t index = 0;
    ERR_TRY(FormList_find(list, value, &index, nullptr));
    return FormList_removeAt(list, index);
}

ErrorNumber FormList_first(const FormList* list, FormListNode** node)
{
    *node = list != nullptr ? list->head : nullptr;
    return *node != nullptr ? Err_none : Err_formListEmpty;
}

// Reads the current node to advance, so a caller that removes nodes must step before freeing one.
ErrorNumber FormList_next(const FormList*, FormListNode** node)
{
    *node = *node != nullptr ? (*node)->next : nullptr;
    return *node != nullptr ? Err_none : Err_formListEnd;
}
