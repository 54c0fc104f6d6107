// Small utilities of the HTML parser: the parser element tree (storage of the
// table stack and the object stack), the table stack over it, and the
// growable UTF-16 text buffer of the serialiser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

// A node of the parser element tree. A tree is held through a slot (a word
// holding the root); used as a stack, each pushed node becomes the parent of
// the previous top, so the top is the root.
struct HtmlTreeNode {
    HtmlTreeNode* parent;
    HtmlTreeNode* previous;
    HtmlTreeNode* next;
    HtmlTreeNode* firstChild;
    HtmlTreeNode* lastChild;
    void* payload;
};

// A new unlinked node holding payload, stored in *slot. 1 when memory fails
// (*slot cleared).
[[nodiscard]] ErrorNumber HtmlTree_newNode(HtmlTreeNode** slot, void* payload);
// Appends child (unlinked) as the last child of parent.
void HtmlTree_appendChild(HtmlTreeNode* parent, HtmlTreeNode* child);
// Unlinks node from its parent and siblings; its children stay. Null ignored.
void HtmlTree_detach(HtmlTreeNode* node);
// Detaches *slot's node, clears the parent link of each child, frees the node
// and clears the slot. Null slot or node ignored. Always 0 (a walk callback).
ErrorNumber HtmlTree_freeNode(HtmlTreeNode** slot, void* unused);
HtmlTreeNode* HtmlTree_parent(const HtmlTreeNode* node);
void* HtmlTree_getPayload(const HtmlTreeNode* node);
void HtmlTree_setPayload(HtmlTreeNode* node, void* payload);
HtmlTreeNode* HtmlTree_nextSibling(const HtmlTreeNode* node);
HtmlTreeNode* HtmlTree_firstChild(const HtmlTreeNode* node);

// Walk callback: (slot of the node, argument); a non-zero result ends the walk.
using HtmlTreeVisit = ErrorNumber (*)(HtmlTreeNode** slot, void* argument);
// Depth first: pre before the children (first to last), post after them; the
// post callback may free the node of its slot. Returns the first non-zero
// result; 0 for a null slot or node. Callbacks may be null.
[[nodiscard]] ErrorNumber HtmlTree_walk(HtmlTreeNode** slot, HtmlTreeVisit pre, HtmlTreeVisit post, void* argument);
// The same with the children from last to first.
[[nodiscard]] ErrorNumber HtmlTree_walkReverse(HtmlTreeNode** slot, HtmlTreeVisit pre, HtmlTreeVisit post,
                                               void* argument);

// ---- Table stack: one level per open table, payload its in-cell flag ----

[[nodiscard]] ErrorNumber HtmlTableStack_push(HtmlTreeNode** stack);
// Pops the top level; an empty stack is left alone.
void HtmlTableStack_pop(HtmlTreeNode** stack);
void HtmlTableStack_setInCell(HtmlTreeNode* stack);
void HtmlTableStack_clearInCell(HtmlTreeNode* stack);
bool HtmlTableStack_inCell(const HtmlTreeNode* stack);
bool HtmlTableStack_isOpen(const HtmlTreeNode* stack);
// Frees every level and clears *stack.
void HtmlTableStack_free(HtmlTreeNode** stack);

// ---- Growable UTF-16 text ----

struct HtmlTextBuffer {
    std::size_t growthStep;  // characters; doubles after every growth
    std::size_t capacity;    // characters
    std::size_t length;      // characters
    char16_t* characters;    // heap block, or null
};

void HtmlTextBuffer_init(HtmlTextBuffer* buffer, std::size_t growthStep);
// Frees the characters and empties the buffer; the growth step stays.
void HtmlTextBuffer_clear(HtmlTextBuffer* buffer);
// Appends n units (wide) or n bytes widened to units (narrow). 0, or 1 when
// the buffer cannot grow (its text is then unchanged).
[[nodiscard]] ErrorNumber HtmlTextBuffer_append(HtmlTextBuffer* buffer, const void* text, std::size_t n, bool wide);
[[nodiscard]] ErrorNumber HtmlTextBuffer_appendWide(HtmlTextBuffer* buffer, const char16_t* text, std::size_t n);
[[nodiscard]] ErrorNumber HtmlTextBuffer_appendNarrow(HtmlTextBuffer* buffer, const char* text, std::size_t n);
// The NUL-terminated text, owned by the caller (Heap_free), or null when
// nothing was ever appended. The buffer is empty afterwards.
char16_t* HtmlTextBuffer_take(HtmlTextBuffer* buffer);
