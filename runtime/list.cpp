// Intrusive doubly linked list: default operations and the public wrappers
// that check their arguments before calling through the table.
#include "runtime/list.h"

#include "platform/heap.h"

namespace {

// Links records through a ListLink embedded in each one, so the list allocates nothing per element
// and callers deal only in element pointers. The public wrappers check their arguments and call
// through the list's own operations table; the default operations behind them convert between
// element and link by linkOffset and rewire neighbours without further checks. Head, tail and
// count are the shared state: an operation that links or unlinks an element updates them together.
// List_init must run first, and after List_destroy the table is gone, so the wrappers refuse.
ListLink* linkOf(const List* list, void* element)
{
    return reinterpret_cast<ListLink*>(static_cast<char*>(element) + list->linkOffset);
}

// Inverse of linkOf: with linkOffset 16, a link at 0x1010 gives the element at 0x1000. A null link
// stays null, because subtracting the offset would turn the end of the list into a bogus pointer.
void* elementOf(const List* list, ListLink* link)
{
    return link != nullptr ? static_cast<void*>(reinterpret_cast<char*>(link) - list->linkOffset) : nullptr;
}

int opReset(List* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    return 0;
}

int opCheckEmpty(List* list)
{
    return list->head != nullptr ? 2 : 0;
}

// The old head is stored as the new link's successor before head is overwritten. In an empty list
// there is no old head to point back, so the element becomes the tail as well.
int opPrepend(List* list, void* element)
{
    ListLink* link = linkOf(list, element);
    link->previous = nullptr;
    link->next = list->head;
    if (list->head != nullptr)
        list->head->previous = link;
    else
        list->tail = link;
    list->head = link;
    list->count++;
    return 0;
}

int opAppend(List* list, void* element)
{
    ListLink* link = linkOf(list, element);
    link->next = nullptr;
    link->previous = list->tail;
    if (list->tail != nullptr)
        list->tail->next = link;
    else
        list->head = link;
    list->tail = link;
    list->count++;
    return 0;
}

// The reference must already be in this list. Its previous pointer is read before being
// overwritten: putting B before C in A, C first gives B the neighbours A and C, then points A and
// C at B.
int opInsertBefore(List* list, void* reference, void* element)
{
    ListLink* ref = linkOf(list, reference);
    ListLink* link = linkOf(list, element);
    link->next = ref;
    link->previous = ref->previous;
    if (ref->previous != nullptr)
        ref->previous->next = link;
    else
        list->head = link;
    ref->previous = link;
    list->count++;
    return 0;
}

int opInsertAfter(List* list, void* reference, void* element)
{
    ListLink* ref = linkOf(list, reference);
    ListLink* link = linkOf(list, element);
    link->previous = ref;
    link->next = ref->next;
    if (ref->next != nullptr)
        ref->next->previous = link;
    else
        list->tail = link;
    ref->next = link;
    list->count++;
    return 0;
}

// Inserts before the first element for which order returns 0. If order returns element >= other,
// adding 20 to 10, 20, 30 gets 1, 1, 0 and lands before 30, so equal elements keep their arrival
// order.
int opInsertOrdered(List* list, void* element)
{
    if (list->order != nullptr) {
        for (ListLink* at = list->head; at != nullptr; at = at->next) {
            void* other = elementOf(list, at);
            if (list->order(element, other, nullptr) == 0)
                return opInsertBefore(list, other, element);
        }
    }
    // Reached without an order function, on an empty list, or when no element answered 0. Both
    // inserts call the defaults directly, so replacing the append or insertBefore slot does not
    // change this path.
    return opAppend(list, element);
}

void* opFind(List* list, const void* key)
{
    if (list->match == nullptr)
        return nullptr;
    for (ListLink* at = list->head; at != nullptr; at = at->next) {
        void* element = elementOf(list, at);
        if (list->match(key, element, nullptr) != 0)
            return element;
    }
    return nullptr;
}

// The element must be in this list, since its own links decide what is rewired. A missing
// neighbour means it was at that end, so head or tail moves instead.
int opRemove(List* list, void* element)
{
    ListLink* link = linkOf(list, element);
    if (link->previous != nullptr)
        link->previous->next = link->next;
    else
        list->head = link->next;
    if (link->next != nullptr)
        link->next->previous = link->previous;
    else
        list->tail = link->previous;
    // With the links cleared, next and previous give null for a removed element; a loop that
    // removes while walking has to fetch the next element first.
    link->previous = nullptr;
    link->next = nullptr;
    list->count--;
    return 0;
}

void* opFirst(List* list) { return elementOf(list, list->head); }
void* opLast(List* list) { return elementOf(list, list->tail); }
void* opNext(List* list, void* element) { return elementOf(list, linkOf(list, element)->next); }
void* opPrevious(List* list, void* element) { return elementOf(list, linkOf(list, element)->previous); }

// Template that List_init copies into each list, so replacing a slot affects that list alone.
constexpr ListOps k_defaultOps = {
    .reset = opReset,
    .checkEmpty = opCheckEmpty,
    .prepend = opPrepend,
    .append = opAppend,
    .insertBefore = opInsertBefore,
    .insertAfter = opInsertAfter,
    .insertOrdered = opInsertOrdered,
    .find = opFind,
    .remove = opRemove,
    .first = opFirst,
    .last = opLast,
    .next = opNext,
    .previous = opPrevious,
};

bool usable(const List* list) { return list != nullptr && list->ops != nullptr; }

}  // namespace

ErrorNumber List_init(List* list, std::size_t linkOffset)
{
    if (list == nullptr)
        return Err_nullArgument;
    list->ops = static_cast<ListOps*>(Heap_alloc(sizeof(ListOps)));
    if (list->ops == nullptr)
        return Err_outOfMemory;
    *list->ops = k_defaultOps;
    // Both callbacks are cleared here, so they have to be set after List_init, not before.
    list->order = nullptr;
    list->match = nullptr;
    list->count = 0;
    list->linkOffset = linkOffset;
    // Goes last because it needs the table installed; reset sets the ends but not the count, which
    // is why that is zeroed above.
    return static_cast<ErrorNumber>(list->ops->reset(list));
}

// Remaining elements do not stop the table from being freed. The check runs first because it is
// itself reached through that table.
int List_destroy(List* list)
{
    if (!usable(list) || list->ops->checkEmpty == nullptr)
        return 1;
    int result = list->ops->checkEmpty(list);
    Heap_free(list->ops);
    list->ops = nullptr;
    return result;
}

int List_prepend(List* list, void* element)
{
    if (!usable(list) || list->ops->prepend == nullptr || element == nullptr)
        return 1;
    return list->ops->prepend(list, element);
}

int List_append(List* list, void* element)
{
    if (!usable(list) || list->ops->append == nullptr || element == nullptr)
        return 1;
    return list->ops->append(list, element);
}

int List_insertBefore(List* list, void* reference, void* element)
{
    if (!usable(list) || list->ops->insertBefore == nullptr || reference == nullptr || element == nullptr)
        return 1;
    return list->ops->insertBefore(list, reference, element);
}

int List_insertAfter(List* list, void* reference, void* element)
{
    if (!usable(list) || list->ops->insertAfter == nullptr || reference == nullptr || element == nullptr)
        return 1;
    return list->ops->insertAfter(list, reference, element);
}

int List_insertOrdered(List* list, void* element)
{
    if (!usable(list) || list->ops->insertOrdered == nullptr || element == nullptr)
        return 1;
    return list->ops->insertOrdered(list, element);
}

int List_remove(List* list, void* element)
{
    if (!usable(list) || list->ops->remove == nullptr || element == nullptr)
        return 1;
    return list->ops->remove(list, element);
}

// The key is not checked here: a null one is passed on to the match function as it is.
void* List_find(List* list, const void* key)
{
    if (!usable(list) || list->ops->find == nullptr)
        return nullptr;
    return list->ops->find(list, key);
}

void* List_first(List* list)
{
    if (!usable(list) || list->ops->first == nullptr)
        return nullptr;
    return list->ops->first(list);
}

void* List_last(List* list)
{
    if (!usable(list) || list->ops->last == nullptr)
        return nullptr;
    return list->ops->last(list);
}

void* List_next(List* list, void* element)
{
    if (!usable(list) || list->ops->next == nullptr || element == nullptr)
        return nullptr;
    return list->ops->next(list, element);
}

void* List_previous(List* list, void* element)
{
    if (!usable(list) || list->ops->previous == nullptr || element == nullptr)
        return nullptr;
    return list->ops->previous(list, element);
}

void List_setMatchFn(List* list, ListMatchFn match)
{
    if (list != nullptr)
        list->match = match;
}

// Reads the field directly, without needing the table, so it still answers after List_destroy.
std::uint32_t List_count(const List* list)
{
    return list != nullptr ? list->count : 0;
}
