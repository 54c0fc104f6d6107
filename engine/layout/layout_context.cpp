// Layout contexts: creation, copies and children, saved block states, list
// counters and the block set-up.
#include "engine/layout/layout_context.h"

#include <cstring>

#include "engine/document/document.h"
#include "engine/layout/float_manager.h"
#include "engine/layout/inline_cursor.h"
#include "engine/layout/layout_item.h"
#include "platform/heap.h"

namespace {

// Copies the part of the context that a nested block overwrites. The field list must match
// restoreFrom's: a field added to only one of them would leak out of the nested block or be
// restored as zero. The record's own links (deeper, below) are left to the caller.
void saveInto(SavedBlockState* s, const LayoutContext* c)
{
    s->flags = c->flags;
    s->fullLineWidth = c->fullLineWidth;
    s->hiddenDefault = c->hiddenDefault;
    s->contentBox = c->contentBox;
    s->block = c->block;
}

void restoreFrom(LayoutContext* c, const SavedBlockState* s)
{
    c->flags = s->flags;
    c->fullLineWidth = s->fullLineWidth;
    c->hiddenDefault = s->hiddenDefault;
    c->contentBox = s->contentBox;
    c->block = s->block;
}

// Pops entries down to downTo, which itself stays; null empties the stack, and so does an entry
// that is not on it. Each entry owns its walker and one reference of its box. The top moves on
// first because the link is read from the entry about to be freed.
void unwindWalkers(WalkerStack* stack, WalkerStackEntry* downTo)
{
    while (stack->top != nullptr && stack->top != downTo) {
        WalkerStackEntry* e = stack->top;
        stack->top = e->next;
        InlineWalker_destroy(e->walker);
        LayoutBox_release(e->box);
        Heap_free(e);
    }
}

}  // namespace

LayoutContext* LayoutContext_create(Umo_Document* document)
{
    auto* c = static_cast<LayoutContext*>(Heap_calloc(1, sizeof(LayoutContext)));
    if (c == nullptr)
        return nullptr;
    c->shared = static_cast<LayoutShared*>(Heap_calloc(1, sizeof(LayoutShared)));
    if (c->shared == nullptr) {
        Heap_free(c);
        return nullptr;
    }
    c->shared->refCount = 1;
    c->document = document;
    c->engine = document != nullptr ? Umo_Document_getEngine(document) : nullptr;
    // The pass that uses the context gives it the document's layout cache
    // (Layout_document, the chunk builder, sheet layout).
    c->layoutCache = nullptr;
    // These pointers lead into this context's own root records, and LayoutContext_copy copies them
    // as they are. Copies therefore share the bounds, counters, page settings and column set, and
    // this context must outlive them.
    c->bounds = &c->root.bounds;
    LayoutRect_setEmpty(c->bounds);
    c->root.counterHead = nullptr;
    // Set before the push below, which reads and writes the chain's head through this pointer. The
    // base counter then ends the chain, its next being null.
    c->counters = &c->root.counterHead;
    ListCounter_push(&c->root.baseCounter, c);
    c->pageSettings = &c->root.pageSettings;
    c->columnSet = &c->root.columnSet;
    c->tableState = &c->root.tableState;
    c->inTable = &c->root.inTable;
    c->word38 = 1;
    return c;
}

LayoutContext* LayoutContext_allocCopy()
{
    return static_cast<LayoutContext*>(Heap_calloc(1, sizeof(LayoutContext)));
}

void LayoutContext_copy(LayoutContext* target, const LayoutContext* source)
{
    // Overwrites the target without releasing anything, so the target must not hold a shared
    // record yet. The target's own root part stays as it was and is not used by the copied
    // pointers.
    std::memcpy(static_cast<void*>(target), source, LayoutContext_copySize);
    if (target->shared != nullptr)
        ++target->shared->refCount;
}

ErrorNumber LayoutContext_addChild(LayoutContext* parent, LayoutContext** child, const LayoutContext* source)
{
    *child = nullptr;
    LayoutContext* c = LayoutContext_allocCopy();
    if (c == nullptr)
        return Err_outOfMemory;
    LayoutContext_copy(c, source);
    // The copy still carries the source's place in its list and the source's children. Left in,
    // LayoutContext_freeChildren would reach those children twice.
    c->previousSibling = c->nextSibling = nullptr;
    c->children = nullptr;
    if (parent->children == nullptr) {
        parent->children = ChildList_create(c);
        if (parent->children == nullptr) {
            // Also gives back the shared reference taken by the copy, so a failure leaves the
            // count as it was.
            LayoutContext_free(c);
            return Err_outOfMemory;
        }
    } else {
        ChildList_append(parent->children, c);
    }
    *child = c;
    return Err_none;
}

void LayoutContext_release(LayoutContext* context)
{
    LayoutShared* shared = context->shared;
    if (shared == nullptr)
        return;
    // Cleared before the count is looked at, so a second release of the same context does nothing.
    context->shared = nullptr;
    if (--shared->refCount > 0)
        return;
    // Unwinding from the innermost record outwards leaves the context with the outermost saved
    // state. Nothing is freed here, since the records stay linked through deeper.
    while (shared->top != nullptr) {
        restoreFrom(context, shared->top);
        shared->top = shared->top->below;
    }
    // The chain from spare through deeper holds every record ever allocated, in use or not, so
    // this one walk frees each of them once.
    for (SavedBlockState* s = shared->spare; s != nullptr;) {
        SavedBlockState* deeper = s->deeper;
        Heap_free(s);
        s = deeper;
    }
    unwindWalkers(&shared->stacks[0], nullptr);
    unwindWalkers(&shared->stacks[1], nullptr);
    Heap_free(shared);
}

void LayoutContext_free(LayoutContext* context)
{
    if (context == nullptr)
        return;
    LayoutContext_release(context);
    Heap_free(context);
}

void LayoutContext_freeChildren(ChildList* list)
{
    if (list == nullptr)
        return;
    for (LayoutContext* c = list->first; c != nullptr;) {
        LayoutContext* next = c->nextSibling;
        // The children go first because LayoutContext_free does not look at them; freeing the
        // context first would lose the list.
        LayoutContext_freeChildren(c->children);
        LayoutContext_free(c);
        c = next;
    }
    ChildList_free(list);
}

ErrorNumber LayoutContext_finishChildren(ChildList* list)
{
    // The next link is read after the callback has run, so a callback must not free its own
    // context or take it out of the list. A null list counts as finished.
    for (LayoutContext* c = list != nullptr ? list->first : nullptr; c != nullptr; c = c->nextSibling) {
        if (c->finishFrame != nullptr)
            ERR_TRY(c->finishFrame(c));
    }
    return Err_none;
}

// With a null first the list is empty. When the allocation fails, the child is untouched and still
// the caller's.
ChildList* ChildList_create(LayoutContext* first)
{
    auto* list = static_cast<ChildList*>(Heap_calloc(1, sizeof(ChildList)));
    if (list != nullptr && first != nullptr)
        ChildList_append(list, first);
    return list;
}

// Overwrites both sibling links, so the child must not be in a list at the time.
void ChildList_append(ChildList* list, LayoutContext* child)
{
    child->nextSibling = nullptr;
    child->previousSibling = list->last;
    if (list->last != nullptr)
        list->last->nextSibling = child;
    else
        list->first = child;
    list->last = child;
}

// The ends of the list move only if they are this child, so removing a child already taken out
// changes nothing. The child is not freed.
void ChildList_remove(ChildList* list, LayoutContext* child)
{
    if (child->previousSibling != nullptr)
        child->previousSibling->nextSibling = child->nextSibling;
    else if (list->first == child)
        list->first = child->nextSibling;
    if (child->nextSibling != nullptr)
        child->nextSibling->previousSibling = child->previousSibling;
    else if (list->last == child)
        list->last = child->previousSibling;
    child->previousSibling = child->nextSibling = nullptr;
}

void ChildList_free(ChildList* list)
{
    Heap_free(list);
}

// Level n of the stack uses the nth record of the spare chain, allocated the first time that depth
// is reached. Saving, restoring and saving again thus allocates once. The stack belongs to the
// shared record, so all copies of a context push and pop the same one, and saves and restores must
// pair up across them.
ErrorNumber LayoutContext_saveBlock(LayoutContext* context)
{
    LayoutShared* shared = context->shared;
    SavedBlockState* record = nullptr;
    if (shared->top == nullptr) {
        if (shared->spare == nullptr)
            shared->spare = static_cast<SavedBlockState*>(Heap_calloc(1, sizeof(SavedBlockState)));
        record = shared->spare;
    } else {
        if (shared->top->deeper == nullptr)
            shared->top->deeper = static_cast<SavedBlockState*>(Heap_calloc(1, sizeof(SavedBlockState)));
        record = shared->top->deeper;
    }
    if (record == nullptr)
        return Err_outOfMemory;
    saveInto(record, context);
    record->below = shared->top;
    shared->top = record;
    return Err_none;
}

void LayoutContext_restoreBlock(LayoutContext* context)
{
    LayoutShared* shared = context->shared;
    if (shared->top == nullptr)
        return;
    restoreFrom(context, shared->top);
    // The record stays reachable through deeper (or spare for the outermost) and is reused by the
    // next save at this depth.
    shared->top = shared->top->below;
}

// The counter is linked in place, not copied, so the caller's storage must last until it is
// popped.
void ListCounter_push(ListCounter* counter, LayoutContext* context)
{
    counter->count = 0;
    counter->next = *context->counters;
    *context->counters = counter;
}

// Only unlinks the counter. One pop too many takes off the base counter, after which increments do
// nothing and the current count reads 0.
void ListCounter_pop(LayoutContext* context)
{
    if (*context->counters != nullptr)
        *context->counters = (*context->counters)->next;
}

void ListCounter_increment(LayoutContext* context)
{
    if (*context->counters != nullptr)
        ++(*context->counters)->count;
}

std::int32_t ListCounter_current(const LayoutContext* context)
{
    return *context->counters != nullptr ? (*context->counters)->count : 0;
}

// After a clear or MaxCounter_next the maximum is 0, so negative values leave no trace. Raising by
// 120 and then 80 keeps 120; MaxCounter_next then makes it 0 and adds one to the count.
void MaxCounter_raise(MaxCounter* counter, std::int32_t value)
{
    if (value > counter->maximum)
        counter->maximum = value;
}

void MaxCounter_next(MaxCounter* counter)
{
    counter->maximum = 0;
    ++counter->count;
}

std::int32_t MaxCounter_max(const MaxCounter* counter)
{
    return counter->maximum;
}

std::int32_t MaxCounter_count(const MaxCounter* counter)
{
    return counter->count;
}

void MaxCounter_clear(MaxCounter* counter)
{
    counter->maximum = 0;
    counter->count = 0;
}

namespace {

// Overwrites the block state in place, so the enclosing block has to be saved first; its text
// alignment is then read back from the top saved record.
void beginState(LayoutContext* context, const LayoutBox* box, bool bare)
{
    LayoutBlockState& b = context->block;
    b.blockFlags = 0;
    std::uint32_t position = LayoutBox_getPosition(box);
    const bool own = box == context->ownBox && box != nullptr;
    // The width that percentages refer to: ownBase for the float the context was made for, the
    // content box for a positioned box, the full line for a static one.
    std::int32_t available = own ? context->ownBase
                             : position != UmoKw_static ? context->contentBox.x1 - context->contentBox.x0
                                                        : context->fullLineWidth;
    std::int32_t width = 0;
    bool hasWidth = LayoutBox_getWidth(box, &width, 0, available) != 0;
    if (bare && !hasWidth) {
        // Nothing below reads the edges of a block without a width.
        b.margins = b.borders = b.paddings = EdgeSet{0, 0, 0, 0};
    } else {
        // Percentages of the edges are of the containing block's width,
        // the one the width's are of; the frame's without one, and in the
        // reflow layout, whose limits on the edges are of the frame.
        std::int32_t base = own                                         ? context->ownBase
                            : available > 0 && LayoutBox_isReflow(box) == 0 ? available
                            : context->floats != nullptr ? FloatManager_usableWidth(context->floats)
                                                         : 0;
        (void)LayoutBox_getEdges(box, &b.margins, &b.borders, &b.paddings, base);
    }

    // What "inherit" falls back to inside the block: its own visibility,
    // else the enclosing block's.
    context->hiddenDefault = LayoutBox_isHidden(box, 0, context->hiddenDefault);
    b.display = LayoutBox_getKeyword(box, UmoProp_display);
    b.direction = LayoutBox_getKeyword(box, UmoProp_direction);
    b.floatKeyword = LayoutBox_getKeyword(box, UmoProp_float);
    b.position = position;
    b.textAlign = LayoutBox_getTextAlign(box);
    b.width = 0;

    if (hasWidth) {
        b.blockFlags |= BlockFlag_hasWidth;
        if (width < 0)
            width = -width;
        b.width = width;
        // Summed in 64 bits so that large values cannot overflow. With 530 available, a width of
        // 500 and margins of 20 and 20 make 540 and set the flags; with 540 available they do not.
        if (static_cast<std::int64_t>(width) + b.margins.left + b.margins.right > available &&
            context->mode == LayoutMode_paged)
            b.blockFlags |= BlockFlag_tooWide | BlockFlag_clipOrOut;
    }
    if (LayoutBox_clipsOverflow(box) != 0)
        b.blockFlags |= BlockFlag_clipOrOut | BlockFlag_clips;
    bool floated = b.floatKeyword == UmoKw_left || b.floatKeyword == UmoKw_right;
    bool absolute = position == UmoKw_absolute;
    if (absolute || floated)
        b.blockFlags |= BlockFlag_clipOrOut;
    if (position != UmoKw_static)
        b.blockFlags |= BlockFlag_positioned;

    // Reset ahead of the early returns below, so no value of the previous block survives them.
    b.insetLeft = b.insetRight = 0;
    b.alignment = 0;
    b.linePosition = b.lineEnd = 0;
    b.count = 0;
    // This flag lives in the context, not in the block state, so blocks nested in a float without
    // a width inherit it. A given width clears it, hence the order of the two tests, and
    // LayoutContext_restoreBlock brings back the enclosing value.
    if (floated || absolute)
        context->flags |= ContextFlag_shrinkToFit;
    if (hasWidth)
        context->flags &= ~ContextFlag_shrinkToFit;
    bool shrink = (context->flags & ContextFlag_shrinkToFit) != 0;

    const SavedBlockState* enclosing = context->shared != nullptr ? context->shared->top : nullptr;
    // Absolute and relative boxes start from 0 instead. Auto margins, tested next, override either
    // start: an auto left margin alone pushes the block to the right.
    if (enclosing != nullptr && !absolute && position != UmoKw_relative)
        b.alignment = enclosing->block.textAlign;
    bool leftAuto = LayoutBox_is(box, UmoProp_marginLeft, UmoKw_auto) != 0;
    bool rightAuto = LayoutBox_is(box, UmoProp_marginRight, UmoKw_auto) != 0;
    if (leftAuto && rightAuto)
        b.alignment = UmoKw_center;
    else if (leftAuto)
        b.alignment = UmoKw_right;
    else if (rightAuto)
        b.alignment = UmoKw_left;

    // Alignment 0 means the start side, so a keyword naming that side is folded to 0: right here,
    // left in the other branch. A shrinking block without a width whose text is not at the start
    // side keeps the explicit keyword by returning early, even over auto margins. In ltr, centred
    // text gives left, not 0.
    if (b.direction != UmoKw_ltr) {
        if (shrink && !hasWidth && (b.textAlign == UmoKw_left || b.textAlign == UmoKw_center)) {
            b.alignment = UmoKw_right;
            return;
        }
        if (b.alignment == UmoKw_right)
            b.alignment = 0;
    } else {
        if (shrink && !hasWidth && (b.textAlign == UmoKw_right || b.textAlign == UmoKw_center)) {
            b.alignment = UmoKw_left;
            return;
        }
        if (b.alignment == UmoKw_left)
            b.alignment = 0;
    }
}

}  // namespace

void LayoutContext_beginBlock(LayoutContext* context, void* /*driverArgument*/, const LayoutBox* box)
{
    beginState(context, box, false);
}

void LayoutContext_beginBareBlock(LayoutContext* context, const LayoutBox* box)
{
    beginState(context, box, true);
    // Has to follow beginState, which fills in the real edges when the box has a width.
    context->block.margins = context->block.borders = context->block.paddings = EdgeSet{0, 0, 0, 0};
}
