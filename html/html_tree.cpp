// The parser element tree, the table stack and the growable text buffer.
#include "html/html_tree.h"

#include <cstring>

#include "platform/heap.h"

ErrorNumber HtmlTree_newNode(HtmlTreeNode** slot, void* payload)
{
    auto* node = static_cast<HtmlTreeNode*>(Heap_calloc(1, sizeof(HtmlTreeNode)));
    *slot = node;
    // The slot was already written above, so on failure the caller's slot holds null rather than a
    // stale pointer.
    if (node == nullptr)
        return Err_outOfMemory;
    node->payload = payload;
    return Err_none;
}

// Links only the new edge and never repairs the child's old neighbours, so a child that is still
// linked elsewhere must go through HtmlTree_detach first. The child's own subtree moves with it.
void HtmlTree_appendChild(HtmlTreeNode* parent, HtmlTreeNode* child)
{
    child->parent = parent;
    child->next = nullptr;
    child->previous = parent->lastChild;
    if (parent->lastChild != nullptr)
        parent->lastChild->next = child;
    else
        parent->firstChild = child;
    parent->lastChild = child;
}

void HtmlTree_detach(HtmlTreeNode* node)
{
    if (node == nullptr)
        return;
    HtmlTreeNode* parent = node->parent;
    // A node without a previous sibling is its parent's first child, so the parent's pointer moves
    // instead. The parent may be null even when siblings exist, as HtmlTree_freeNode leaves
    // orphans that way.
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else if (parent != nullptr)
        parent->firstChild = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else if (parent != nullptr)
        parent->lastChild = node->previous;
    node->parent = node->previous = node->next = nullptr;
}

ErrorNumber HtmlTree_freeNode(HtmlTreeNode** slot, void*)
{
    if (slot == nullptr || *slot == nullptr)
        return Err_none;
    HtmlTreeNode* node = *slot;
    HtmlTree_detach(node);
    // The orphans keep their sibling links but must lose the parent link, or a later detach would
    // write into the freed node. The payload is not freed.
    for (HtmlTreeNode* c = node->firstChild; c != nullptr; c = c->next)
        c->parent = nullptr;
    Heap_free(node);
    *slot = nullptr;
    return Err_none;
}

HtmlTreeNode* HtmlTree_parent(const HtmlTreeNode* node) { return node != nullptr ? node->parent : nullptr; }
void* HtmlTree_getPayload(const HtmlTreeNode* node) { return node != nullptr ? node->payload : nullptr; }
void HtmlTree_setPayload(HtmlTreeNode* node, void* payload)
{
    if (node != nullptr)
        node->payload = payload;
}
HtmlTreeNode* HtmlTree_nextSibling(const HtmlTreeNode* node) { return node != nullptr ? node->next : nullptr; }
HtmlTreeNode* HtmlTree_firstChild(const HtmlTreeNode* node) { return node != nullptr ? node->firstChild : nullptr; }

namespace {

ErrorNumber walk(HtmlTreeNode** slot, HtmlTreeVisit pre, HtmlTreeVisit post, void* argument, bool reverse)
{
    if (slot == nullptr || *slot == nullptr)
        return Err_none;
    ErrorNumber err = pre != nullptr ? pre(slot, argument) : Err_none;
    // Read the slot again, since pre may have freed the node and cleared it; children and post are
    // then skipped.
    HtmlTreeNode* node = *slot;
    if (node == nullptr)
        return err;
    HtmlTreeNode* child = reverse ? node->lastChild : node->firstChild;
    while (err == 0 && child != nullptr) {
        // The child's walk may free it: take its sibling first.
        HtmlTreeNode* sibling = reverse ? child->previous : child->next;
        // The callbacks get a local slot, so clearing it leaves this node's child links alone;
        // HtmlTree_freeNode repairs those itself by detaching.
        HtmlTreeNode* childSlot = child;
        err = walk(&childSlot, pre, post, argument, reverse);
        child = sibling;
    }
    // An error below also skips post for every ancestor, so a walk that frees nodes in post leaves
    // those allocated.
    if (err == 0 && post != nullptr)
        err = post(slot, argument);
    return err;
}

}  // namespace

ErrorNumber HtmlTree_walk(HtmlTreeNode** slot, HtmlTreeVisit pre, HtmlTreeVisit post, void* argument)
{
    return walk(slot, pre, post, argument, false);
}

ErrorNumber HtmlTree_walkReverse(HtmlTreeNode** slot, HtmlTreeVisit pre, HtmlTreeVisit post, void* argument)
{
    return walk(slot, pre, post, argument, true);
}

// ---- Table stack ----

namespace {
// A marker that is only compared, never dereferenced; a null payload means not in a cell.
void* const k_inCell = reinterpret_cast<void*>(1);
}

ErrorNumber HtmlTableStack_push(HtmlTreeNode** stack)
{
    HtmlTreeNode* level = nullptr;
    ERR_TRY(HtmlTree_newNode(&level, nullptr));
    // The old top becomes the only child of the new level: pushing A, then B gives B with first
    // child A. The stack changes only once the allocation has succeeded.
    if (*stack != nullptr)
        HtmlTree_appendChild(level, *stack);
    *stack = level;
    return Err_none;
}

void HtmlTableStack_pop(HtmlTreeNode** stack)
{
    HtmlTreeNode* top = *stack;
    if (top == nullptr)
        return;
    // Null for the last level, which leaves the stack empty and ends the loop in
    // HtmlTableStack_free.
    HtmlTreeNode* below = top->firstChild;
    HtmlTree_detach(below);
    (void)HtmlTree_freeNode(&top, nullptr);
    *stack = below;
}

void HtmlTableStack_setInCell(HtmlTreeNode* stack) { HtmlTree_setPayload(stack, k_inCell); }
void HtmlTableStack_clearInCell(HtmlTreeNode* stack) { HtmlTree_setPayload(stack, nullptr); }
bool HtmlTableStack_inCell(const HtmlTreeNode* stack) { return HtmlTree_getPayload(stack) == k_inCell; }
bool HtmlTableStack_isOpen(const HtmlTreeNode* stack) { return stack != nullptr; }

void HtmlTableStack_free(HtmlTreeNode** stack)
{
    while (*stack != nullptr)
        HtmlTableStack_pop(stack);
}

// ---- Text buffer ----

void HtmlTextBuffer_init(HtmlTextBuffer* buffer, std::size_t growthStep)
{
    *buffer = {growthStep != 0 ? growthStep : 1, 0, 0, nullptr};
}

void HtmlTextBuffer_clear(HtmlTextBuffer* buffer)
{
    Heap_free(buffer->characters);
    buffer->characters = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}

ErrorNumber HtmlTextBuffer_append(HtmlTextBuffer* buffer, const void* text, std::size_t n, bool wide)
{
    constexpr std::size_t k_maxUnits = (std::size_t{1} << 62) / sizeof(char16_t);
    // Keeps length + n + 1 within k_maxUnits, so neither that sum nor its size in bytes can
    // overflow.
    if (n >= k_maxUnits - buffer->length)
        return Err_outOfMemory;
    // The extra unit is kept for the terminator that HtmlTextBuffer_take writes, so capacity stays
    // above length. Even an append of nothing allocates, and take then returns an empty string
    // instead of null.
    if (buffer->characters == nullptr || n + 1 > buffer->capacity - buffer->length) {
        std::size_t capacity = buffer->length + n + 1;
        // The step is a minimum for the whole capacity, not an addition to it. With step 16,
        // appending 10 units gives capacity 16 and step 32; 10 more need 21 and get 32.
        if (buffer->growthStep > capacity)
            capacity = buffer->growthStep;
        auto* grown = static_cast<char16_t*>(Heap_realloc(buffer->characters, capacity * sizeof(char16_t)));
        if (grown == nullptr)
            return Err_outOfMemory;
        buffer->characters = grown;
        buffer->capacity = capacity;
        if (buffer->growthStep < k_maxUnits / 2)
            buffer->growthStep *= 2;
    }
    char16_t* to = buffer->characters + buffer->length;
    if (wide) {
        if (n != 0)
            std::memcpy(to, text, n * sizeof(char16_t));
    } else {
        // Read as unsigned so that byte 0xE9 becomes U+00E9 and is not sign-extended. Bytes are
        // widened one by one, so multi-byte sequences are not decoded.
        const auto* bytes = static_cast<const unsigned char*>(text);
        for (std::size_t i = 0; i < n; ++i)
            to[i] = bytes[i];
    }
    buffer->length += n;
    return Err_none;
}

ErrorNumber HtmlTextBuffer_appendWide(HtmlTextBuffer* buffer, const char16_t* text, std::size_t n)
{
    return HtmlTextBuffer_append(buffer, text, n, true);
}

ErrorNumber HtmlTextBuffer_appendNarrow(HtmlTextBuffer* buffer, const char* text, std::size_t n)
{
    return HtmlTextBuffer_append(buffer, text, n, false);
}

char16_t* HtmlTextBuffer_take(HtmlTextBuffer* buffer)
{
    char16_t* text = buffer->characters;
    if (text == nullptr)
        return nullptr;
    // Trimming is optional: when it fails, the old block is still valid and has room for the
    // terminator.
    auto* trimmed = static_cast<char16_t*>(Heap_realloc(text, (buffer->length + 1) * sizeof(char16_t)));
    if (trimmed != nullptr)
        text = trimmed;
    text[buffer->length] = 0;
    buffer->characters = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
    return text;
}
