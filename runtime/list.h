// Intrusive doubly linked list over the caller's records, reached through a
// replaceable table of operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

// The two-word link every element carries at the list's linkOffset.
struct ListLink {
    ListLink* previous;
    ListLink* next;
};

struct List;

// Operations of one list; List_init installs the defaults, an owner may
// replace single slots. Element arguments and results are element pointers.
struct ListOps {
    int (*reset)(List* list);                                  // head and tail null, count untouched
    int (*checkEmpty)(List* list);                             // 2 when elements remain, else 0
    int (*prepend)(List* list, void* element);
    int (*append)(List* list, void* element);
    int (*insertBefore)(List* list, void* reference, void* element);
    int (*insertAfter)(List* list, void* reference, void* element);
    int (*insertOrdered)(List* list, void* element);          // before the first e with order(element, e, 0) == 0
    void* (*find)(List* list, const void* key);               // first e with match(key, e, 0) != 0
    int (*remove)(List* list, void* element);
    void* (*first)(List* list);
    void* (*last)(List* list);
    void* (*next)(List* list, void* element);
    void* (*previous)(List* list, void* element);
};

using ListOrderFn = int (*)(const void* element, const void* other, void* reserved);
using ListMatchFn = int (*)(const void* key, const void* element, void* reserved);

struct List {
    ListOps* ops;          // owned: allocated by List_init, freed by List_destroy
    ListOrderFn order;     // set by the owner for insertOrdered
    ListMatchFn match;     // set by List_setMatchFn for find
    std::size_t linkOffset;
    std::uint32_t count;
    ListLink* head;
    ListLink* tail;
};

// Allocates the operations table and empties the list. 1 when out of
// memory, 16 for a null list.
[[nodiscard]] ErrorNumber List_init(List* list, std::size_t linkOffset);
// Frees the table; 2 when elements remain (they are untouched), else 0.
// 1 for a null list or one without a table.
int List_destroy(List* list);

// Each returns the slot's result: 0, or 1 when the list, its table, the slot
// or the element is null. Elements are never freed by the list.
int List_prepend(List* list, void* element);
int List_append(List* list, void* element);
int List_insertBefore(List* list, void* reference, void* element);
int List_insertAfter(List* list, void* reference, void* element);
int List_insertOrdered(List* list, void* element);
int List_remove(List* list, void* element);

// Element-returning operations give null for a null list, table, slot or
// element argument. List_find gives null while no match function is set.
void* List_find(List* list, const void* key);
void* List_first(List* list);
void* List_last(List* list);
void* List_next(List* list, void* element);
void* List_previous(List* list, void* element);

void List_setMatchFn(List* list, ListMatchFn match);
// Number of elements; 0 for a null list.
std::uint32_t List_count(const List* list);
