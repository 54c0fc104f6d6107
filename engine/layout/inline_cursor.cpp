// Inline walker and cursor.
#include "engine/layout/inline_cursor.h"
#include "engine/layout/embedded.h"
#include "engine/layout/fixed_layout.h"
#include "engine/layout/inline_edges.h"

#include <cstring>

#include "engine/layout/layout_context.h"
#include "engine/layout/style_getters.h"
#include "platform/heap.h"

namespace {

// Engine keywords of the display property and of the break property 112.
constexpr std::uint32_t displayEngineFirst = 170, displayEngineLast = 176, displayObject = 173;
// A group that would flow inline is still handed to the caller when its property 112 lies in 178
// to 184: 180 returns it and walks into it, 100 only walks into it.
constexpr std::uint32_t breakFirst = 178, breakLast = 184;

bool isElement(const Umo_Node* node)
{
    return Umo_Node_getType(node) == Umo_Node_group;
}

// A pair holds one counted reference in each of its two box fields, even when both point at the
// same box, so both are released. The node pointer is not counted.
void releasePair(WalkerPair* p)
{
    LayoutBox_release(p->box);
    LayoutBox_release(p->levelBox);
    p->box = p->levelBox = nullptr;
}

// Gives the pair its node under levelBox: a fresh box for an element, else
// the level's box itself.
ErrorNumber setPairNode(InlineWalker* w, WalkerPair* p, Umo_Node* node)
{
    LayoutBox_release(p->box);
    p->box = nullptr;
    p->node = node;
    // The edge states are 0 for an entry returned at most once, 1 for an element whose end is
    // still to be returned, and 2 for that end entry. Moving to another node has to start again at
    // 0.
    p->edge = 0;
    if (isElement(node))
        return LayoutBox_createPooled(w->document, &p->box, static_cast<StylePool*>(w->stylePool), p->levelBox,
                                      node);
    // A second reference on the level's box, so that releasePair can treat box and levelBox alike.
    LayoutBox_addRef(p->levelBox);
    p->box = p->levelBox;
    return Err_none;
}

// Opens a child level whose first pair stands at node. levelBox is what the siblings of this level
// inherit from, and the pair takes its own reference on it. When the pair cannot be set up the
// level is removed again, so the depth is as it was before the call.
ErrorNumber push(InlineWalker* w, Umo_Node* node, LayoutBox* levelBox)
{
    if (w->depth == w->capacity) {
        constexpr std::uint32_t first = sizeof w->firstPairs / sizeof w->firstPairs[0];
        if (w->capacity == 0) {
            w->stack = w->firstPairs;
            w->capacity = first;
        } else {
            // Leaving the walker's built-in array gives room for 16 pairs, then 32, 64 and so on.
            // A copied walker starts with a heap stack of exactly its depth and grows by the same
            // rule.
            std::uint32_t capacity = w->capacity <= first ? 16 : w->capacity * 2;
            // The built-in array is part of the walker's block and cannot be reallocated: its
            // pairs are copied into a new block. When growing fails, w->stack still owns the old
            // pairs and can be released as usual.
            const bool inPlace = w->stack == w->firstPairs;
            const std::size_t bytes = capacity * sizeof(WalkerPair);
            auto* grown = static_cast<WalkerPair*>(inPlace ? Heap_alloc(bytes) : Heap_realloc(w->stack, bytes));
            if (grown == nullptr)
                return Err_outOfMemory;
            if (inPlace)
                std::memcpy(grown, w->firstPairs, w->depth * sizeof(WalkerPair));
            w->stack = grown;
            w->capacity = capacity;
        }
    }
    WalkerPair* p = &w->stack[w->depth++];
    *p = WalkerPair{nullptr, nullptr, levelBox, 0};
    LayoutBox_addRef(levelBox);
    ErrorNumber e = setPairNode(w, p, node);
    if (e != Err_none) {
        releasePair(p);
        --w->depth;
    }
    return e;
}

WalkerPair* top(InlineWalker* w)
{
    return w->depth > 0 ? &w->stack[w->depth - 1] : nullptr;
}

// Style nodes with these properties are handed to the caller. Those with other ids are applied to
// the level's box by settle and never leave the walker.
bool returnedStyleId(std::uint32_t id)
{
    return id == UmoProp_height || id == UmoProp_left || id == UmoProp_position || id == UmoProp_top ||
           id == UmoProp_width || id == UmoProp_clipPath;
}

// Decides what happens to the top pair: skip makes settle pass over it, descend makes advance go
// into its children. The two are independent, so an element can be returned and then walked into.
// The anchored, pendingBreak and resync states live on from one pair to the next.
void classify(InlineWalker* w)
{
    w->descend = w->skip = w->styleNode = 0;
    WalkerPair* t = top(w);
    if (t == nullptr) {
        w->pendingBreak = 0;
        return;
    }
    if (t->node == nullptr) {
        // A null node marks the end of a sibling list. Skipping it makes settle call advance,
        // which closes the level.
        w->skip = 1;
        return;
    }
    // With skip and descend both 0 the end entry is returned, and advance then goes to the next
    // sibling instead of entering the children a second time.
    if (t->edge == 2)
        return;  // the end entry of an inline element with edges
    std::uint32_t type = Umo_Node_getType(t->node);
    if (type != Umo_Node_subDocument && ObjectGroup_showsDocument(Umo_Node_parentLink(t->node), t->levelBox)) {
        w->skip = 1;  // an object's fallback content, not shown beside its document
        return;
    }
    if (type == Umo_Node_style) {
        w->styleNode = 1;
        // A returned style node is not applied here, because settle applies only those it skips.
        // The caller has to act on the value itself.
        w->skip = returnedStyleId(Umo_Node_propertyPayload(t->node)->id) ? 0 : 1;
        return;
    }
    if (type != Umo_Node_group)
        return;
    const LayoutBox* box = t->box;
    if (w->flat != 0 && InlineWalker_flattens(box)) {
        // Too deep for the stack: the content goes on in this block's lines,
        // the element's start and end each ending a line.
        w->descend = 1;
        // This return comes before the position and float tests below, so in flat mode a floating
        // or positioned block is walked into as well.
        t->edge = 1;
        return;
    }
    std::uint32_t display = LayoutBox_getKeyword(box, UmoProp_display);
    switch (display) {
    case 0:
        // Descend is still 0, so the element is left out together with its whole subtree.
        w->skip = 1;
        return;
    case UmoKw_block:
    case UmoKw_compact:
    case UmoKw_listItem:
    case UmoKw_runIn:
    case UmoKw_table:
    case UmoKw_inlineTable:
    case UmoKw_tableCell:
    case UmoKw_tableRow:
        break;
    default:
        // The engine's own displays are handed over whole; so is an object
        // group with content of its own (Layout_objectGroup places it). An
        // object that shows nothing of its own lets its fallback content
        // flow as ordinary content.
        if (display >= displayEngineFirst && display <= displayEngineLast &&
            (display != displayObject || ObjectGroup_hasOwnContent(t->node)))
            break;
        w->descend = 1;
        {
            std::uint32_t brk = LayoutBox_getKeyword(box, UmoProp_engine112);
            w->skip = brk >= breakFirst && brk <= breakLast ? 0 : 1;
        }
        // An inline element with margins, borders, paddings or a background
        // is returned where its content starts and again where it ends.
        if (w->skip != 0 && InlineEdges_has(box) != 0) {
            // Reached only when the break keyword has not already asked for the element: an
            // element returned for its break comes once, without an end entry.
            w->skip = 0;
            t->edge = 1;
        }
        break;
    }
    if (LayoutBox_isEither(box, UmoProp_position, UmoKw_absolute, UmoKw_fixed) != 0 ||
        LayoutBox_isEither(box, UmoProp_float, UmoKw_left, UmoKw_right) != 0 || Layout_isFixedGroup(t->node, box)) {
        // Taken out of the inline flow, the element is returned whole, whatever its display chose
        // above. An edge of 1 set there has no effect, since without descend advance moves to the
        // next sibling and clears it.
        w->skip = 0;
        w->descend = 0;
    }
    // An element anchored as a text frame is returned too, so that the line
    // can leave it out with its whole subtree even when it has no edges.
    if (LayoutBox_getKeyword(box, UmoProp_engine135) != 0)
        w->skip = 0;
    std::uint32_t anchoring = LayoutBox_getKeyword(box, UmoProp_engine139);
    if (anchoring != 0) {
        // An anchored run starts. anchoredDepth counts the unaligned child lists opened inside it:
        // entering one makes it 1, its end marker brings it back to 0, and the next end marker,
        // finding 0, closes the run in advance.
        w->anchored = 1;
        w->anchoredDepth = 0;
        w->skip = 0;
    } else if (w->anchored != 0) {
        std::uint32_t v = LayoutBox_getKeyword(box, UmoProp_engine135);
        if (v != UmoKw_top && v != UmoKw_middle && v != UmoKw_bottom) {
            // Only a child list walked into is closed again at its end.
            if (w->descend != 0)
                ++w->anchoredDepth;
            // Makes InlineWalker_next hand out the synthetic position node at this element, which
            // cuts the run there.
            w->pendingBreak = 1;
            w->skip = 0;
        }
    }
    // The first element that gets here after a run has closed is returned even if it would
    // otherwise be passed over. Texts and style nodes return earlier and leave the flag waiting.
    if (w->resync != 0) {
        w->resync = 0;
        w->skip = 0;
    }
}

// Moves past the top pair: pops an end marker, descends, or goes to the
// next sibling.
ErrorNumber advance(InlineWalker* w)
{
    WalkerPair* t = top(w);
    if (t == nullptr)
        return Err_none;
    if (t->node == nullptr) {
        releasePair(t);
        --w->depth;
        // Closing a level inside an anchored run either undoes one counted child list or, when
        // none is open, ends the run itself.
        if (w->anchored != 0) {
            if (w->anchoredDepth < 1) {
                w->anchored = 0;
                w->resync = 1;
            } else {
                --w->anchoredDepth;
            }
        }
        t = top(w);
        if (t == nullptr)
            return Err_none;
        if (t->edge == 1) {
            // The pair keeps its node and box, so the end entry carries the same box as the start
            // entry did.
            t->edge = 2;  // returned once more, as the element's end
            return Err_none;
        }
        return setPairNode(w, t, Umo_Node_nextLink(t->node));
    }
    if (w->descend != 0) {
        w->descend = 0;
        // The element's box becomes the level box of its children. Pushing may move the stack, so
        // t must not be used after this call.
        return push(w, Umo_Node_firstChildLink(t->node), t->box);
    }
    return setPairNode(w, t, Umo_Node_nextLink(t->node));
}

// Applies a style node to the box of its level (made private first).
ErrorNumber applyStyleNode(InlineWalker* w, WalkerPair* t)
{
    // Siblings after the style node see the property through levelBox: an element's box is created
    // under it and a text uses it directly. Siblings already returned are not revisited.
    ERR_TRY(LayoutBox_cloneForWrite(&t->levelBox, static_cast<StylePool*>(w->stylePool)));
    ERR_TRY(LayoutBox_setProperty(t->levelBox, Umo_Node_propertyPayload(t->node)));
    // The pair's box was the level's box from before the change, so it is pointed at the current
    // one, with its own reference.
    LayoutBox_release(t->box);
    LayoutBox_addRef(t->levelBox);
    t->box = t->levelBox;
    return Err_none;
}

// Moves on until the top pair is one to be returned, or the stack is empty. Afterwards the top is
// always the entry that comes next and its flags are already decided, so InlineWalker_next can
// look at it before handing it out.
ErrorNumber settle(InlineWalker* w)
{
    for (;;) {
        classify(w);
        if (w->skip == 0 || w->depth == 0)
            return Err_none;
        if (w->styleNode != 0)
            ERR_TRY(applyStyleNode(w, top(w)));
        ERR_TRY(advance(w));
    }
}

// ASCII white space only: a no-break space (U+00A0) does not count and gives no break between two
// texts.
bool isSpace(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An empty text reads as the single character "x".
void textEnds(Umo_Node* node, char16_t* first, char16_t* last)
{
    auto* t = reinterpret_cast<Umo_TextNode*>(node);
    if (t->length == 0 || t->chars == nullptr) {
        *first = *last = u'x';
        return;
    }
    *first = t->chars[0];
    *last = t->chars[t->length - 1];
}

// Tells whether a line may break between the returned node and the one now on top, so it must run
// after the walker has moved on. Two non-empty texts need white space where they meet: "foo "
// before "bar" gives 1, "foo" before "bar" gives 0. Next to anything but a text, next to an empty
// text, or at the end of the walk it is 1.
int breakAfter(InlineWalker* w, Umo_Node* returned)
{
    WalkerPair* t = top(w);
    if (t == nullptr)
        return 1;
    if (returned == nullptr)
        return 0;
    if (Umo_Node_getType(returned) != Umo_Node_text || Umo_Node_getType(t->node) != Umo_Node_text)
        return 1;
    if (reinterpret_cast<Umo_TextNode*>(returned)->length == 0 ||
        reinterpret_cast<Umo_TextNode*>(t->node)->length == 0)
        return 1;
    char16_t f1, l1, f2, l2;
    textEnds(returned, &f1, &l1);
    textEnds(t->node, &f2, &l2);
    (void)f1;
    (void)l2;
    return (l1 < 127 && isSpace(l1)) || (f2 < 127 && isSpace(f2)) ? 1 : 0;
}

// Makes room for one more entry. Growing can move the queue, so references to entries must be
// taken after this call.
ErrorNumber growQueue(InlineCursor* c)
{
    if (c->count < c->capacity)
        return Err_none;
    constexpr std::int32_t first = sizeof c->firstEntries / sizeof c->firstEntries[0];
    if (c->capacity == 0) {
        c->entries = c->firstEntries;
        c->capacity = first;
        return Err_none;
    }
    std::int32_t capacity = c->capacity <= first ? 16 : c->capacity * 2;
    // Doubling from 16 reaches 16777216 entries as the last size accepted; the next step is
    // refused before its byte size is computed.
    if (capacity > 0x1000000)
        return Err_outOfMemory;
    const bool inPlace = c->entries == c->firstEntries;
    auto* grown = static_cast<InlineEntry*>(inPlace ? Heap_alloc(capacity * sizeof(InlineEntry))
                                                    : Heap_realloc(c->entries, capacity * sizeof(InlineEntry)));
    if (grown == nullptr)
        return Err_outOfMemory;
    if (inPlace)
        std::memcpy(grown, c->firstEntries, static_cast<std::size_t>(c->count) * sizeof(InlineEntry));
    c->entries = grown;
    c->capacity = capacity;
    return Err_none;
}

// The queue is read at two positions: read rests on in-flow entries and floatRead on floats. This
// moves the first over floats, and skipInFlow moves the second over everything else. Both stop at
// count.
void skipFloats(const InlineCursor* c, std::int32_t* position)
{
    while (*position < c->count && c->entries[*position].isFloat != 0)
        ++*position;
}

void skipInFlow(const InlineCursor* c, std::int32_t* position)
{
    while (*position < c->count && c->entries[*position].isFloat == 0)
        ++*position;
}

}  // namespace

// ---- Walker ----

namespace {

// A zeroed block of size bytes: the spare's *slot when it holds one, else
// a new one.
void* zeroedBlock(void** slot, std::size_t size)
{
    if (slot != nullptr && *slot != nullptr) {
        void* p = *slot;
        *slot = nullptr;
        // A reused block still has its former contents. Zero is the state the code starts from: a
        // depth and capacity of 0 make the first push use the built-in array.
        std::memset(p, 0, size);
        return p;
    }
    return Heap_calloc(1, size);
}

// Gives a block back to the spare's *slot when it is empty, else frees it.
void spareBlock(void** slot, void* p)
{
    // Only memory is kept here. Whatever the block refers to must have been released by the
    // caller, because the next user clears it without looking.
    if (slot != nullptr && *slot == nullptr)
        *slot = p;
    else
        Heap_free(p);
}

void releaseWalker(InlineWalker* walker);

// The walk covers the children of node, not node itself. It is settled before it is handed out, so
// the first entry is already on top of the stack when InlineWalker_next is first called.
ErrorNumber createWalker(InlineWalker** out, Umo_Document* document, Umo_Node* node, LayoutBox* base,
                         void* stylePool, bool flat, InlineCursorSpare* spare = nullptr)
{
    *out = nullptr;
    void** slot = spare != nullptr ? &spare->walker : nullptr;
    auto* w = static_cast<InlineWalker*>(zeroedBlock(slot, sizeof(InlineWalker)));
    if (w == nullptr)
        return Err_outOfMemory;
    // Has to be set before settle below, which already classifies the first child by it.
    w->flat = flat ? 1 : 0;
    w->document = document;
    w->base = base;
    LayoutBox_addRef(base);
    w->stylePool = stylePool;
    // The walker's own style node reads as an absolute position. InlineCursor_next therefore stops
    // at it under stopAtPositioned as it does at one from the document.
    w->synthetic.header.flags.store(Umo_Node_style);
    w->synthetic.property.id = UmoProp_position;
    w->synthetic.property.type = UmoKw_absolute;
    ErrorNumber e = push(w, Umo_Node_firstChildLink(node), base);
    if (e == Err_none)
        e = settle(w);
    if (e != Err_none) {
        releaseWalker(w);
        spareBlock(slot, w);
        return e;
    }
    *out = w;
    return Err_none;
}

// Releases what the walker holds, not its own block.
void releaseWalker(InlineWalker* walker)
{
    LayoutBox_release(walker->lastBox);
    while (walker->depth > 0)
        releasePair(&walker->stack[--walker->depth]);
    if (walker->stack != walker->firstPairs)
        Heap_free(walker->stack);
    LayoutBox_release(walker->base);
}

}  // namespace

// The blocks in a spare hold no references any more, so freeing their memory is enough. The spare
// itself stays with the caller, emptied and ready for use.
void InlineCursorSpare_free(InlineCursorSpare* spare)
{
    if (spare == nullptr)
        return;
    Heap_free(spare->cursor);
    Heap_free(spare->walker);
    *spare = InlineCursorSpare{};
}

// The same displays that classify returns whole in an ordinary walk; the two lists have to be
// changed together.
bool InlineWalker_flattens(const LayoutBox* box)
{
    switch (LayoutBox_getKeyword(box, UmoProp_display)) {
    case UmoKw_block:
    case UmoKw_compact:
    case UmoKw_listItem:
    case UmoKw_runIn:
    case UmoKw_table:
    case UmoKw_inlineTable:
    case UmoKw_tableCell:
    case UmoKw_tableRow:
        return true;
    default:
        return false;
    }
}

ErrorNumber InlineWalker_create(InlineWalker** out, Umo_Document* document, Umo_Node* node, LayoutBox* base,
                                void* stylePool)
{
    return createWalker(out, document, node, base, stylePool, false);
}

void InlineWalker_destroy(InlineWalker* walker)
{
    if (walker == nullptr)
        return;
    releaseWalker(walker);
    Heap_free(walker);
}

// Hands out the entry prepared by the previous call, then prepares the next one. The box is
// borrowed: the walker keeps its reference only until the next call, so a caller that keeps the
// box needs its own. Past the end each call gives a null node, with atEnd and the break flag set.
ErrorNumber InlineWalker_next(InlineWalker* w, Umo_Node** node, LayoutBox** box, int* breakAfterOut, int* atEnd)
{
    *node = nullptr;
    *box = nullptr;
    *breakAfterOut = 0;
    LayoutBox_release(w->lastBox);
    w->lastBox = nullptr;
    w->lastNode = nullptr;
    w->lastEnd = 0;
    WalkerPair* t = top(w);
    if (t == nullptr) {
        *atEnd = 1;
        *breakAfterOut = 1;
        return Err_none;
    }
    if (w->pendingBreak != 0) {
        w->pendingBreak = 0;
        w->lastNode = &w->synthetic.header;
        // The cut belongs to the level the element stands in, so it gets the box of the enclosing
        // pair, or the base box on the outermost level.
        w->lastBox = w->depth > 1 ? w->stack[w->depth - 2].box : w->base;
        LayoutBox_addRef(w->lastBox);
        if (w->descend == 0) {
            // An element returned whole (a float, a positioned or block
            // box) follows the cut itself on the next call: only an element
            // walked into gives its place to the cut.
            *node = w->lastNode;
            *box = w->lastBox;
            *atEnd = 0;
            *breakAfterOut = 1;
            return Err_none;
        }
    } else {
        // Node, box and edge are taken before advance, which overwrites or pops this pair.
        w->lastNode = t->node;
        w->lastBox = t->box;
        w->lastEnd = t->edge == 2 ? 1 : 0;
        LayoutBox_addRef(w->lastBox);
    }
    ErrorNumber e = advance(w);
    if (e == Err_none)
        e = settle(w);
    *node = w->lastNode;
    *box = w->lastBox;
    *atEnd = w->depth == 0 ? 1 : 0;
    *breakAfterOut = breakAfter(w, w->lastNode);
    return e;
}

// ---- Cursor ----

ErrorNumber InlineCursor_create(InlineCursor** out, LayoutContext* context, Umo_Node* node, LayoutBox* box,
                                int flags, InlineCursorSpare* spare)
{
    *out = nullptr;
    void** slot = spare != nullptr ? &spare->cursor : nullptr;
    auto* c = static_cast<InlineCursor*>(zeroedBlock(slot, sizeof(InlineCursor)));
    if (c == nullptr)
        return Err_outOfMemory;
    const bool flat = (flags & InlineCursor_flat) != 0;
    ErrorNumber e = createWalker(&c->walker, context != nullptr ? context->document : nullptr, node, box,
                                 context != nullptr ? context->stylePool : nullptr, flat, spare);
    if (e != Err_none) {
        // createWalker has already given back the walker's block, so only the cursor's is left to
        // return.
        spareBlock(slot, c);
        return e;
    }
    c->context = context;
    if (context != nullptr && context->shared != nullptr) {
        // Remembers how high the shared stacks are, so that InlineCursor_destroy removes only what
        // was pushed after this point.
        c->stackTops[0] = context->shared->stacks[0].top;
        c->stackTops[1] = context->shared->stacks[1].top;
    }
    // -1 stands for no mark: restoring does nothing until InlineCursor_mark has been called.
    c->markRead = c->markFloatRead = c->markOffset = -1;
    c->floatsInFlow = (flags & InlineCursor_floatsInFlow) != 0 || flat ? 1 : 0;
    *out = c;
    return Err_none;
}

namespace {

// The walker's synthetic style node is its own: a copy's node stands for it.
Umo_Node* ownNode(const InlineWalker* from, InlineWalker* to, Umo_Node* node)
{
    return node == &from->synthetic.header ? &to->synthetic.header : node;
}

ErrorNumber copyWalker(const InlineWalker* from, void* stylePool, InlineWalker** out)
{
    *out = nullptr;
    auto* w = static_cast<InlineWalker*>(Heap_calloc(1, sizeof(InlineWalker)));
    if (w == nullptr)
        return Err_outOfMemory;
    w->document = from->document;
    // The boxes are copied as plain pointers for now. Their references are added only after the
    // last allocation, so the failure path below can free the block without releasing anything.
    w->base = from->base;
    w->lastBox = from->lastBox;
    w->descend = from->descend;
    w->skip = from->skip;
    w->styleNode = from->styleNode;
    w->anchored = from->anchored;
    w->anchoredDepth = from->anchoredDepth;
    w->pendingBreak = from->pendingBreak;
    w->resync = from->resync;
    w->lastEnd = from->lastEnd;
    w->flat = from->flat;
    // The synthetic node lies inside the walker's block, so the copy builds its own, and ownNode
    // redirects pointers that meant the source's.
    w->synthetic.header.flags.store(Umo_Node_style);
    w->synthetic.property.id = UmoProp_position;
    w->synthetic.property.type = UmoKw_absolute;
    w->stylePool = stylePool;
    if (from->depth > 0) {
        w->stack = static_cast<WalkerPair*>(Heap_alloc(from->depth * sizeof(WalkerPair)));
        if (w->stack == nullptr) {
            Heap_free(w);
            return Err_outOfMemory;
        }
        w->capacity = from->depth;
    }
    for (std::uint32_t i = 0; i < from->depth; ++i) {
        w->stack[i] = from->stack[i];
        w->stack[i].node = ownNode(from, w, from->stack[i].node);
        LayoutBox_addRef(w->stack[i].box);
        LayoutBox_addRef(w->stack[i].levelBox);
    }
    w->depth = from->depth;
    w->lastNode = ownNode(from, w, from->lastNode);
    LayoutBox_addRef(w->base);
    LayoutBox_addRef(w->lastBox);
    *out = w;
    return Err_none;
}

}  // namespace

// Copies a cursor with its walker and its queue. The queue is copied from index 0, read entries
// included, so the read positions and the mark taken over from the source still fit.
ErrorNumber InlineCursor_copy(const InlineCursor* cursor, LayoutContext* context, InlineCursor** out)
{
    *out = nullptr;
    auto* c = static_cast<InlineCursor*>(Heap_calloc(1, sizeof(InlineCursor)));
    if (c == nullptr)
        return Err_outOfMemory;
    *c = *cursor;
    // The plain copy above duplicated pointers that only the source holds references for. Kept
    // styles, seed and queue are cleared before anything can fail, so that they are not released
    // twice.
    for (auto& kept : c->styles)
        kept.box = nullptr;
    c->seed = nullptr;
    c->entries = nullptr;
    c->count = c->capacity = 0;
    c->context = context;
    c->stackTops[0] = c->stackTops[1] = nullptr;
    if (context != nullptr && context->shared != nullptr) {
        c->stackTops[0] = context->shared->stacks[0].top;
        c->stackTops[1] = context->shared->stacks[1].top;
    }
    ErrorNumber e = copyWalker(cursor->walker, context != nullptr ? context->stylePool : nullptr, &c->walker);
    if (e == Err_none && cursor->count > 0) {
        c->entries = static_cast<InlineEntry*>(Heap_alloc(cursor->count * sizeof(InlineEntry)));
        if (c->entries == nullptr)
            e = Err_outOfMemory;
        else
            c->capacity = cursor->count;
    }
    // No references on entry boxes have been taken yet, so freeing the array is enough. The walker
    // is either null or the finished copy, as copyWalker clears its output first.
    if (e != Err_none) {
        InlineWalker_destroy(c->walker);
        Heap_free(c->entries);
        Heap_free(c);
        return e;
    }
    for (std::int32_t i = 0; i < cursor->count; ++i) {
        c->entries[i] = cursor->entries[i];
        c->entries[i].node = ownNode(cursor->walker, c->walker, cursor->entries[i].node);
        LayoutBox_addRef(c->entries[i].box);
    }
    c->count = cursor->count;
    *out = c;
    return Err_none;
}

namespace {

// A node of a walker's, its own synthetic style node standing for every
// walker's.
bool sameNode(const InlineWalker* wa, const Umo_Node* a, const InlineWalker* wb, const Umo_Node* b)
{
    bool sa = a == &wa->synthetic.header, sb = b == &wb->synthetic.header;
    return sa || sb ? sa == sb : a == b;
}

}  // namespace

// Compares what is still to be read, not absolute indices: a cursor at entry 3 of 5 can match one
// at entry 0 of 2, as happens after compaction. Beyond the queue, the walkers must stand on the
// same path of nodes with the same edge states. Boxes, kept styles and marks are not compared.
int InlineCursor_samePlace(const InlineCursor* a, const InlineCursor* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 1 : 0;
    const InlineWalker* wa = a->walker;
    const InlineWalker* wb = b->walker;
    if ((wa == nullptr) != (wb == nullptr))
        return 0;
    if (a->count - a->read != b->count - b->read)
        return 0;
    for (std::int32_t i = 0; i < a->count - a->read; ++i) {
        const InlineEntry& x = a->entries[a->read + i];
        const InlineEntry& y = b->entries[b->read + i];
        if (!sameNode(wa, x.node, wb, y.node) || x.offset != y.offset || x.edgeEnd != y.edgeEnd)
            return 0;
    }
    if (wa == nullptr)
        return 1;
    if (wa->depth != wb->depth || !sameNode(wa, wa->lastNode, wb, wb->lastNode) || wa->lastEnd != wb->lastEnd ||
        wa->pendingBreak != wb->pendingBreak)
        return 0;
    for (std::uint32_t i = 0; i < wa->depth; ++i)
        if (!sameNode(wa, wa->stack[i].node, wb, wb->stack[i].node) || wa->stack[i].edge != wb->stack[i].edge)
            return 0;
    return 1;
}

void InlineCursor_destroy(InlineCursor* cursor, InlineCursorSpare* spare)
{
    if (cursor == nullptr)
        return;
    // Entries already read still hold their boxes until they are compacted away, so the whole
    // queue is released.
    for (std::int32_t i = 0; i < cursor->count; ++i)
        LayoutBox_release(cursor->entries[i].box);
    if (cursor->entries != cursor->firstEntries)
        Heap_free(cursor->entries);
    if (cursor->context != nullptr && cursor->context->shared != nullptr) {
        for (int k = 0; k < 2; ++k) {
            WalkerStack* s = &cursor->context->shared->stacks[k];
            // Unwinds the shared stack to its height at creation. This also takes entries pushed
            // by cursors made later on the same context, and it needs the context to be still
            // alive.
            while (s->top != nullptr && s->top != cursor->stackTops[k]) {
                WalkerStackEntry* e = s->top;
                s->top = e->next;
                InlineWalker_destroy(e->walker);
                LayoutBox_release(e->box);
                Heap_free(e);
            }
        }
    }
    if (cursor->walker != nullptr) {
        releaseWalker(cursor->walker);
        spareBlock(spare != nullptr ? &spare->walker : nullptr, cursor->walker);
    }
    for (auto& kept : cursor->styles)
        LayoutBox_release(kept.box);
    spareBlock(spare != nullptr ? &spare->cursor : nullptr, cursor);
}

// Keeps one style beyond the life of a cursor. It is reused when the context is the same and the
// box's text values are alike, even if the box is another one. When making a style fails, the seed
// keeps what it had.
ErrorNumber TextStyleSeed_get(TextStyleSeed* seed, LayoutContext* context, const LayoutBox* box, TextStyle* out)
{
    if (seed == nullptr || box == nullptr)
        return TextStyle_fromBox(context, box, out);
    if (seed->box != nullptr && seed->context == context && TextStyle_sameSource(seed->box, box)) {
        *out = seed->style;
        return Err_none;
    }
    ERR_TRY(TextStyle_fromBox(context, box, out));
    // The box's values stay as they are while a reference is held.
    auto* held = const_cast<LayoutBox*>(box);
    // The new reference comes before the old one is dropped: with a different context both can be
    // the same box, which must not lose its last reference in between.
    LayoutBox_addRef(held);
    LayoutBox_release(seed->box);
    seed->box = held;
    seed->context = context;
    seed->style = *out;
    return Err_none;
}

void TextStyleSeed_release(TextStyleSeed* seed)
{
    if (seed == nullptr)
        return;
    LayoutBox_release(seed->box);
    *seed = TextStyleSeed{};
}

// Looks for a style in order of cost: kept for this very box, kept for a box with alike text
// values, the shared seed, and last a new one made from the box.
ErrorNumber InlineCursor_textStyle(InlineCursor* cursor, LayoutContext* context, LayoutBox* box, TextStyle* out)
{
    if (cursor == nullptr || box == nullptr)
        return TextStyle_fromBox(context, box, out);
    constexpr std::uint32_t kept = sizeof cursor->styles / sizeof cursor->styles[0];
    std::uint32_t i = 0;
    while (i < kept && !(cursor->styles[i].box == box && cursor->styles[i].context == context))
        ++i;
    if (i == kept) {
        // Inline elements mostly take their font from their parent: an
        // element whose text values are alike another's kept here takes its
        // style (the font lookup is the dearest part of a style).
        std::uint32_t like = 0;
        while (like < kept && !(cursor->styles[like].context == context &&
                                TextStyle_sameSource(cursor->styles[like].box, box)))
            ++like;
        TextStyle made;
        if (like < kept)
            made = cursor->styles[like].style;
        else
            ERR_TRY(TextStyleSeed_get(cursor->seed, context, box, &made));
        LayoutBox_addRef(box);
        // The last slot holds the entry unused for longest and is the one replaced.
        i = kept - 1;
        LayoutBox_release(cursor->styles[i].box);
        cursor->styles[i].box = box;
        cursor->styles[i].context = context;
        cursor->styles[i].style = made;
    }
    // The entry moves to the front.
    auto entry = cursor->styles[i];
    for (; i > 0; --i)
        cursor->styles[i] = cursor->styles[i - 1];
    cursor->styles[0] = entry;
    *out = entry.style;
    return Err_none;
}

// Gives the next in-flow entry, reading from the walker only when the queue has none left. A null
// node means the end or one of the stop conditions below, and callers must test the node, since
// box may still be set after a stop. The box is borrowed from the queue and stays held until the
// entry is compacted away or the cursor destroyed.
ErrorNumber InlineCursor_next(InlineCursor* c, InlineEntry* out)
{
    std::memset(out, 0, sizeof *out);
    while (c->read >= c->count) {
        Umo_Node* node = nullptr;
        LayoutBox* box = nullptr;
        int brk = 0, atEnd = 0;
        ERR_TRY(InlineWalker_next(c->walker, &node, &box, &brk, &atEnd));
        if (node == nullptr)
            return Err_none;
        ERR_TRY(growQueue(c));
        InlineEntry& e = c->entries[c->count++];
        // The walker drops its own reference on its next call, so the queue needs one.
        LayoutBox_addRef(box);
        e = InlineEntry{box, node, 0, 0, brk, 0, 0, static_cast<std::int32_t>(c->walker->lastEnd)};
        // Whether an entry is a float is decided once, when it is queued. The loop then goes on
        // reading, so floats gather in the queue until an in-flow entry turns up.
        if (c->floatsInFlow == 0 && isElement(node) &&
            LayoutBox_isEither(box, UmoProp_float, UmoKw_left, UmoKw_right) != 0)
            e.isFloat = 1;
        skipFloats(c, &c->read);
    }
    *out = c->entries[c->read++];
    skipFloats(c, &c->read);
    skipInFlow(c, &c->floatRead);
    if (c->stopAtUnaligned != 0 && isElement(out->node)) {
        std::uint32_t v = LayoutBox_getKeyword(out->box, UmoProp_engine135);
        if (v != UmoKw_bottom && v != UmoKw_middle && v != UmoKw_top) {
            // The entry is put back and comes again once the stop is lifted. Putting it back with
            // its offset unchanged counts as a retry.
            InlineCursor_unget(c, out);
            out->node = nullptr;
            return Err_none;
        }
    }
    if (c->scope != nullptr && out->node != nullptr) {
        const Umo_Node* n = out->node;
        // The search starts at the node itself, so the scope element is still inside its own
        // scope.
        while (n != nullptr && n != c->scope)
            n = Umo_Node_parentLink(const_cast<Umo_Node*>(n));
        if (n == nullptr) {
            InlineCursor_unget(c, out);
            out->node = nullptr;
            return Err_none;
        }
    }
    if (c->stopAtPositioned != 0 && out->node != nullptr && Umo_Node_getType(out->node) == Umo_Node_style) {
        const Umo_PropertyValue* p = Umo_Node_propertyPayload(out->node);
        if (p->id == UmoProp_position && (p->type == UmoKw_absolute || p->type == UmoType_pair)) {
            InlineCursor_unget(c, out);
            out->node = nullptr;
        }
    }
    return Err_none;
}

// Makes an entry the next to be read, starting at the offset the caller passes. The search runs
// backwards and compares edgeEnd too, because an element with edges is queued twice for the same
// node. An entry no longer in the queue changes nothing.
void InlineCursor_unget(InlineCursor* c, const InlineEntry* entry)
{
    for (std::int32_t i = c->read - 1; i >= 0; --i) {
        InlineEntry& e = c->entries[i];
        if (e.node != entry->node || e.edgeEnd != entry->edgeEnd)
            continue;
        // Counts attempts without progress: put back at 5 after being stored at 0, the count is 0;
        // put back at 5 again, it is 1.
        e.retries = e.offset == entry->offset ? e.retries + 1 : 0;
        e.offset = entry->offset;
        // Entries after this one will be read again from their start.
        for (std::int32_t k = i + 1; k < c->count; ++k)
            c->entries[k].offset = 0;
        c->read = i;
        return;
    }
}

namespace {

// A node counts as part of its own subtree.
bool inSubtree(const Umo_Node* n, const Umo_Node* node)
{
    while (n != nullptr && n != node)
        n = Umo_Node_parentLink(const_cast<Umo_Node*>(n));
    return n != nullptr;
}

}  // namespace

// Reads on until an entry outside node's subtree appears and puts that one back. A synthetic node
// is held over until the entry after it is known: it is dropped with an entry of the subtree, and
// otherwise it is the one put back, so that both are read again.
ErrorNumber InlineCursor_skipSubtree(InlineCursor* c, const Umo_Node* node)
{
    const Umo_Node* synthetic = &c->walker->synthetic.header;
    std::int32_t from = c->read;
    // The walker's own position node (cutting an anchored run) stands before
    // the group it cuts: it belongs where the entry after it does.
    bool cut = false;
    for (;;) {
        InlineEntry e;
        ERR_TRY(InlineCursor_next(c, &e));
        if (e.node == nullptr) {
            if (cut) {
                InlineEntry s{};
                s.node = const_cast<Umo_Node*>(synthetic);
                InlineCursor_unget(c, &s);
            }
            break;
        }
        if (e.node == synthetic) {
            cut = true;
            continue;
        }
        if (!inSubtree(e.node, node)) {
            // Put back where it stands: looking at it is no retry.
            std::int32_t retries = e.retries;
            InlineEntry back = e;
            if (cut) {
                back = InlineEntry{};
                back.node = const_cast<Umo_Node*>(synthetic);
            }
            InlineCursor_unget(c, &back);
            // InlineCursor_unget has left read at the entry put back and raised its retries. The
            // outside entry gets its former count, and the synthetic one has the one added taken
            // off.
            c->entries[c->read].retries = back.node == e.node ? retries : c->entries[c->read].retries - 1;
            break;
        }
        cut = false;
    }
    // Floats of the subtree stay unplaced: they become passed entries.
    for (std::int32_t i = from; i < c->read; ++i)
        if (c->entries[i].isFloat != 0 && inSubtree(c->entries[i].node, node))
            c->entries[i].isFloat = 0;
    // Only entries in this range changed from floats to passed ones, so only a float position
    // inside it may have to move on to the next real float.
    if (c->floatRead >= from && c->floatRead < c->read)
        skipInFlow(c, &c->floatRead);
    return Err_none;
}

ErrorNumber InlineCursor_nextFloat(InlineCursor* c, InlineEntry* out)
{
    InlineEntry probe;
    // Reading one in-flow entry makes the walker queue the floats standing before it. The entry is
    // then put back, so the in-flow position does not move.
    ERR_TRY(InlineCursor_next(c, &probe));
    if (probe.node != nullptr)
        InlineCursor_unget(c, &probe);
    std::memset(out, 0, sizeof *out);
    skipInFlow(c, &c->floatRead);
    if (c->floatRead < c->count) {
        *out = c->entries[c->floatRead++];
        skipInFlow(c, &c->floatRead);
    }
    return Err_none;
}

// Drops the entries that both read positions have passed: with read 5 and floatRead 3, three go
// and the positions become 2 and 0. Their boxes are released, so entries handed out earlier must
// no longer be relied on for them.
void InlineCursor_compact(InlineCursor* c)
{
    std::int32_t n = c->read < c->floatRead ? c->read : c->floatRead;
    if (n <= 0)
        return;
    for (std::int32_t i = 0; i < n; ++i)
        LayoutBox_release(c->entries[i].box);
    std::memmove(c->entries, c->entries + n, (c->count - n) * sizeof(InlineEntry));
    c->count -= n;
    c->read -= n;
    c->floatRead -= n;
    // A mark consists of queue indices, which no longer fit after the move, so a later
    // InlineCursor_restore does nothing.
    c->markRead = c->markFloatRead = c->markOffset = -1;
}

void InlineCursor_mark(InlineCursor* c)
{
    c->markRead = c->read;
    c->markFloatRead = c->floatRead;
    // The offset is kept besides the position, because InlineCursor_unget can change it in the
    // same entry.
    c->markOffset = c->read < c->count ? c->entries[c->read].offset : 0;
    c->markCaseBefore = c->caseBefore;
    c->markWrapped = c->wrapped;
}

// Only queue positions go back, not the walker: what it has delivered since the mark is still
// queued and is read again from there. The mark stays valid and can be restored more than once.
void InlineCursor_restore(InlineCursor* c)
{
    if (c->markRead < 0)
        return;
    c->read = c->markRead;
    c->floatRead = c->markFloatRead;
    c->caseBefore = c->markCaseBefore;
    c->wrapped = c->markWrapped;
    if (c->read < c->count)
        c->entries[c->read].offset = c->markOffset;
    for (std::int32_t k = c->read + 1; k < c->count; ++k)
        c->entries[k].offset = 0;
}

int InlineCursor_atMark(const InlineCursor* c)
{
    if (c->markRead < 0 || c->read != c->markRead || c->floatRead != c->markFloatRead)
        return 0;
    // The same entry at another offset is not the mark: marked at 0 and now at 5 gives 0.
    return c->read >= c->count || c->entries[c->read].offset == c->markOffset ? 1 : 0;
}

// Applies to what is read from here on. Entries already queued keep their float state, and the
// entry the walker has prepared keeps the decision made for it.
void InlineCursor_setFlat(InlineCursor* cursor)
{
    cursor->walker->flat = 1;
    cursor->floatsInFlow = 1;
}

void InlineCursor_setStopAtPositioned(InlineCursor* cursor)
{
    // The flag is tested when an entry is handed out, not when it is queued, so it also stops at
    // entries queued earlier.
    cursor->stopAtPositioned = 1;
}

void InlineCursor_clearStopAtPositioned(InlineCursor* cursor)
{
    cursor->stopAtPositioned = 0;
}

void InlineCursor_setStopAtUnaligned(InlineCursor* cursor)
{
    cursor->stopAtUnaligned = 1;
}

void InlineCursor_clearStopAtUnaligned(InlineCursor* cursor)
{
    // An entry put back by this stop is returned by the next read.
    cursor->stopAtUnaligned = 0;
}
