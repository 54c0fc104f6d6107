// The inline content of a block, one entry at a time: a walker over the node
// subtree that applies style nodes and decides what is returned whole, and a
// buffering cursor over it with push-back, marks and a separate float stream.
#pragma once

#include <cstdint>

#include "engine/document/node.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/text_style.h"
#include "platform/error.h"

struct LayoutContext;
struct WalkerStackEntry;

struct InlineEntry {
    LayoutBox* box;            // the queue holds the reference
    Umo_Node* node;            // null: the content is exhausted or the run was cut
    std::int32_t offset;       // resume offset inside a text node
    std::int32_t isFloat;      // handed out only through InlineCursor_nextFloat
    std::int32_t breakAfter;
    std::int32_t word5;
    std::int32_t retries;      // pushed back at the same offset this many times in a row
    std::int32_t edgeEnd;      // an inline element with edges: 0 where its content starts, 1 where it ends
};

// The number of deferrals after which layout places an item regardless.
constexpr std::int32_t InlineCursor_maxRetries = 50;

struct WalkerPair {
    Umo_Node* node;
    LayoutBox* box;            // the node's box: its own for an element, else levelBox
    LayoutBox* levelBox;       // the box of this level, changed by style nodes
    std::uint32_t edge;        // an inline element with edges: 1 returned at its start, 2 its end is next
};

struct InlineWalker {
    Umo_Document* document;
    LayoutBox* base;           // one reference
    Umo_Node* lastNode;        // last returned
    LayoutBox* lastBox;        // last returned, released on the next call
    WalkerPair* stack;
    std::uint32_t capacity;
    std::uint32_t depth;
    // Decision words of the classification of the top pair.
    std::uint32_t descend;
    std::uint32_t skip;
    std::uint32_t styleNode;
    std::uint32_t anchored;
    std::int32_t anchoredDepth;
    std::uint32_t pendingBreak;
    std::uint32_t resync;
    Umo_StyleNode synthetic;   // position: absolute, returned to cut an anchored run
    void* stylePool;
    std::uint32_t lastEnd;     // the last returned node is an element's end entry
    std::uint32_t flat;        // block-level content walked into (InlineWalker_flattens)
    // The stack's first pairs: a block mostly walks a level or two deep,
    // and needs no heap block for its stack then.
    WalkerPair firstPairs[4];
};

// The text style last made for a box, kept past one cursor's life: the
// cells of a table are each laid out (and measured) with a cursor of their
// own, mostly with boxes whose text values are alike. A reference of the box
// is held. Zero-initialised: empty.
struct TextStyleSeed {
    LayoutBox* box;
    LayoutContext* context;
    TextStyle style;
};

// The text style of box in context: the seed's when its box is alike
// (TextStyle_sameSource) in that context, else made (TextStyle_fromBox)
// and kept in the seed. A null seed makes it. Errors of TextStyle_fromBox.
[[nodiscard]] ErrorNumber TextStyleSeed_get(TextStyleSeed* seed, LayoutContext* context, const LayoutBox* box,
                                            TextStyle* out);
// Releases the seed's box and empties it.
void TextStyleSeed_release(TextStyleSeed* seed);

struct InlineCursor {
    InlineWalker* walker;
    InlineEntry* entries;
    std::int32_t read;
    std::int32_t count;
    std::int32_t capacity;
    std::int32_t floatRead;
    LayoutContext* context;
    WalkerStackEntry* stackTops[2];
    std::int32_t markRead, markFloatRead, markOffset;
    std::uint32_t stopAtPositioned;
    std::uint32_t stopAtUnaligned;
    std::uint32_t floatsInFlow;
    Umo_Node* scope;           // when set, entries outside this node's subtree end the content
    // What the text placed so far carries over to the next text for
    // text-transform (TextCase_carry): 0 at the start of the content and
    // after a line break or block-level content, where a word starts.
    // Kept with the mark, so a line laid out again sees the same.
    char16_t caseBefore;
    char16_t markCaseBefore;
    // Whether the last line ended by wrapping (its text went on to the next
    // line) rather than at a line break, block-level content or the start:
    // text that keeps its spaces drops those that lead a wrapped line only.
    // Kept with the mark.
    bool wrapped;
    bool markWrapped;
    // The text styles of the boxes whose text was placed last, most recent
    // first, for the next steps of text in the same boxes (an element's text
    // runs over many lines and steps, between the words of the elements
    // inside it): a reference of each box is held, so a pointer cannot stand
    // for another box. A null box is no entry; a copy keeps none.
    struct {
        LayoutBox* box;
        LayoutContext* context;
        TextStyle style;
    } styles[4];
    // Where a style no kept one gives comes from (and goes), or null: set
    // while a table is laid out; a copy keeps none.
    TextStyleSeed* seed;
    // The queue's first entries: a small block's content fits in them and
    // needs no heap block for its queue.
    InlineEntry firstEntries[4];
};

// The text style of box in context (TextStyle_fromBox), from the cursor's
// kept ones when it has that box's, or that of a box alike
// (TextStyle_sameSource), in that context. Errors of TextStyle_fromBox.
[[nodiscard]] ErrorNumber InlineCursor_textStyle(InlineCursor* cursor, LayoutContext* context, LayoutBox* box,
                                                 TextStyle* out);

// A walker over node's children with base as the style (a reference is
// taken). 1 out of memory; errors of making a box pass up.
[[nodiscard]] ErrorNumber InlineWalker_create(InlineWalker** out, Umo_Document* document, Umo_Node* node,
                                              LayoutBox* base, void* stylePool);
// The next node and box (the box is borrowed until the next call); node
// null at the end. breakAfter and atEnd as the walker decides them.
[[nodiscard]] ErrorNumber InlineWalker_next(InlineWalker* walker, Umo_Node** node, LayoutBox** box,
                                            int* breakAfter, int* atEnd);
void InlineWalker_destroy(InlineWalker* walker);

// Flags of a new cursor: floats stay in the content stream, or the content
// is laid out flat (nesting too deep for the stack: block-level elements,
// floats and positioned boxes are walked into like inline ones, returned at
// their start and again at their end so that each starts and ends a line,
// and floats stay in the stream).
enum : int {
    InlineCursor_floatsInFlow = 1,
    InlineCursor_flat = 2,
};
// The memory of a destroyed cursor and of its walker, kept for the next
// cursor made (a table's cells each make one in turn): raw blocks, nothing
// in them lives. Zero-initialised: empty.
struct InlineCursorSpare {
    void* cursor;
    void* walker;
};
// Frees the blocks the spare holds and empties it.
void InlineCursorSpare_free(InlineCursorSpare* spare);
// spare (null accepted): where the records' memory is taken from first.
[[nodiscard]] ErrorNumber InlineCursor_create(InlineCursor** out, LayoutContext* context, Umo_Node* node,
                                              LayoutBox* box, int flags, InlineCursorSpare* spare = nullptr);
// Whether a flat cursor walks into an element of this box rather than
// returning it whole: the block-level displays other than the engine's own.
bool InlineWalker_flattens(const LayoutBox* box);
// A copy of cursor at its place (its walker, queue and marks; boxes shared
// with a reference each), working in context (null: a copy only kept to be
// copied again). 1 out of memory.
[[nodiscard]] ErrorNumber InlineCursor_copy(const InlineCursor* cursor, LayoutContext* context, InlineCursor** out);
// 1 when two cursors (a copy of one another, or of cursors over the same
// content) stand at the same place: the same entries left in their queues
// and the same walker stack, else 0.
int InlineCursor_samePlace(const InlineCursor* a, const InlineCursor* b);
// Releases the queue, unwinds the context's walker stacks to their tops at
// creation, destroys the walker. Null accepted. spare (null accepted): the
// records' memory goes there when it has room, else it is freed.
void InlineCursor_destroy(InlineCursor* cursor, InlineCursorSpare* spare = nullptr);
// The next in-flow entry (its box borrowed from the queue).
[[nodiscard]] ErrorNumber InlineCursor_next(InlineCursor* cursor, InlineEntry* out);
void InlineCursor_unget(InlineCursor* cursor, const InlineEntry* entry);
// Passes over the entries of node's subtree (node's own entry already
// read): the cursor then stands at the first entry outside it, and floats
// inside it are never handed out. 1 out of memory; errors of making boxes
// pass up.
[[nodiscard]] ErrorNumber InlineCursor_skipSubtree(InlineCursor* cursor, const Umo_Node* node);
[[nodiscard]] ErrorNumber InlineCursor_nextFloat(InlineCursor* cursor, InlineEntry* out);
void InlineCursor_compact(InlineCursor* cursor);
void InlineCursor_mark(InlineCursor* cursor);
void InlineCursor_restore(InlineCursor* cursor);
int InlineCursor_atMark(const InlineCursor* cursor);
// Lays the rest of the content out flat (InlineCursor_flat) from here on.
void InlineCursor_setFlat(InlineCursor* cursor);
void InlineCursor_setStopAtPositioned(InlineCursor* cursor);
void InlineCursor_clearStopAtPositioned(InlineCursor* cursor);
void InlineCursor_setStopAtUnaligned(InlineCursor* cursor);
void InlineCursor_clearStopAtUnaligned(InlineCursor* cursor);
