// The state of laying out one flow or frame: frame, item lists, free space,
// callbacks, the block being laid out with its saved enclosing states, list
// counters, and child contexts for columns, regions and chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct EngineContext;
struct FloatManager;
struct InlineWalker;
struct ItemList;
struct LayoutContext;
struct LayoutFlow;
struct PageDescriptor;
struct Umo_Document;
struct Umo_Node;
struct Umo_Page;

struct ListCounter {
    std::int32_t count;
    ListCounter* next;
};

struct MaxCounter {
    std::int32_t maximum;
    std::int32_t count;
};

// Filled by the driver: the root box, the page index, the body height and
// whether the flow is paged.
struct PageSettings {
    LayoutBox* root;             // word 0
    std::intptr_t word1;
    std::int32_t pageIndex;      // word 2
    std::intptr_t word3;
    std::int32_t bodyHeight;     // word 4
    std::int32_t paged;          // word 5: 1 paged, 0 unbounded
    std::int32_t continuations;  // word 6
    std::intptr_t word7;
};

// The table state slot of a flow; table layout (table_*.cpp) keeps its own
// state and leaves these words unused.
struct TableState {
    std::intptr_t words[10];
};
// The column set of a flow (column_frames.h): which column of how many is
// being filled, the column widths and the area the columns share.
struct ColumnLayout;
struct ColumnSetRecord {
    std::int32_t index;          // the column being filled
    std::int32_t count;          // columns in use
    ColumnLayout* layout;
    Rect area;                   // the area the columns share (a copy: free rectangles are short-lived)
    std::int32_t marker;         // -1 while the set is in use
    LayoutContext* current;      // the column frame being filled
    void* argument;              // the driver argument passed on to next-frame calls
    MaxCounter counter;          // the content's deepest overshoot below a column
};
using ColumnSet = ColumnSetRecord;

// A saved walker of an enclosing inline run.
struct WalkerStackEntry {
    InlineWalker* walker;
    LayoutBox* box;
    WalkerStackEntry* next;
};
struct WalkerStack {
    WalkerStackEntry* top;
    std::intptr_t reserved;
};

// The state of the block being laid out (saved and restored as one).
struct LayoutBlockState {
    EdgeSet margins;            // 51-54
    EdgeSet borders;            // 55-58
    EdgeSet paddings;           // 59-62
    std::int32_t width;         // 63: border measure when given
    std::int32_t insetLeft;     // 64
    std::int32_t insetRight;    // 65
    std::uint32_t blockFlags;   // 66
    std::uint32_t alignment;    // 67: 0 start, left, right or center
    std::int32_t linePosition;  // 68: running x from the left
    std::int32_t lineEnd;       // 69: running limit from the right
    std::int32_t count;         // 70: the driver's
    std::uint32_t display;      // 71
    std::uint32_t position;     // 72
    std::uint32_t direction;    // 73
    std::uint32_t floatKeyword; // 74
    std::uint32_t textAlign;    // 75
};

// Block flags (word 66).
enum : std::uint32_t {
    BlockFlag_hasWidth = 1,
    BlockFlag_tooWide = 4,
    BlockFlag_clipOrOut = 8,
    BlockFlag_positioned = 16,
    BlockFlag_clips = 32,
};

// Context flags (word 37).
enum : std::uint32_t {
    ContextFlag_shrinkToFit = 32,
    ContextFlag_fixedWidthCell = 64,  // inside a table cell whose width is a length: "nowrap" wraps
};

struct SavedBlockState {
    std::uint32_t flags;
    std::int32_t fullLineWidth;
    std::int32_t hiddenDefault;
    Rect contentBox;
    LayoutBlockState block;
    SavedBlockState* deeper;  // kept for the next deeper level
    SavedBlockState* below;   // the record below in the stack
};

struct LayoutShared {
    std::uint32_t refCount;
    SavedBlockState* top;
    SavedBlockState* spare;
    WalkerStack stacks[2];
};

struct ChildList {
    LayoutContext* first;
    LayoutContext* last;
};

using LayoutContentFn = ErrorNumber (*)(LayoutContext* context, LayoutBox* box, Umo_Node* node, RectPoint* point);
// The per-line hook of Office documents (Layout_anchoredObjects): places
// the anchored objects of group, whose box is box, against the line that
// starts at (lineX, lineY), y upward.
using LayoutAnchoredFn = ErrorNumber (*)(LayoutFlow* flow, Umo_Node* group, LayoutBox* box, std::int32_t lineX,
                                         std::int32_t lineY);
// In-out: *context becomes the new frame when *gotFrame is set.
using LayoutNextFrameFn = ErrorNumber (*)(LayoutContext** context, std::int32_t code, int* gotFrame, void* argument);
using LayoutFinishFrameFn = ErrorNumber (*)(LayoutContext* context);

// The request code of the next-frame callback.
constexpr std::int32_t LayoutContext_nextFrameRequest = 178;

// Layout modes.
enum : std::int32_t {
    LayoutMode_paged = 0,
    LayoutMode_continuous = 3,
};

struct LayoutContext {
    EngineContext* engine;              // 0
    Umo_Document* document;             // 1
    void* layoutCache;                  // 2
    Rect frame;                         // 3-6
    Umo_Page* page;                     // 7
    ItemList* items;                    // 8: the flow's items
    ItemList* outOfFlow;                // 9: merged into items when the frame ends
    void* chunkTarget;                  // 10: continuous view
    void* chunkCursor;                  // 11: continuous view
    FloatManager* floats;               // 12
    Rect* bounds;                       // 13: the bounds accumulator
    std::intptr_t driver14[3];          // 14-16
    LayoutContentFn contentLayout;      // 17
    LayoutAnchoredFn anchored;          // 18
    LayoutNextFrameFn nextFrame;        // 19
    std::intptr_t driver20;             // 20
    LayoutFinishFrameFn finishFrame;    // 21
    LayoutContext* parent;              // 22
    LayoutContext* previousSibling;     // 23
    LayoutContext* nextSibling;         // 24
    ChildList* children;                // 25
    void* stylePool;                    // 26
    Rect contentBox;                    // 27-30
    ListCounter** counters;             // 31: head of the list-counter chain
    PageSettings* pageSettings;         // 32
    ColumnSetRecord* columnSet;         // 33
    TableState* tableState;             // 34
    std::intptr_t driver35;             // 35
    std::int32_t mode;                  // 36
    std::uint32_t flags;                // 37
    std::int32_t word38;                // 38
    std::intptr_t driver39;             // 39
    std::int32_t* inTable;              // 40
    std::int32_t hiddenDefault;         // 41
    std::int32_t rtl;                   // 42
    std::intptr_t driver43;             // 43
    std::int32_t fullLineWidth;         // 44
    std::intptr_t driver45[4];          // 45-48
    LayoutShared* shared;               // 49
    std::intptr_t driver50;             // 50
    LayoutBlockState block;             // 51-75
    PageDescriptor* descriptor;         // a page context's: its page (owned); null in other contexts
    // A float laid out in a list of its own as wide as its margin box: its
    // own width, margins and paddings in percent are of its containing
    // block's width, ownBase, not of that list's.
    const LayoutBox* ownBox;
    std::int32_t ownBase;
    // Only in the context made by LayoutContext_create (the pointers above reach them).
    struct Root {
        Rect bounds;                    // 76-79
        ListCounter baseCounter;        // 80, 81
        ListCounter* counterHead;       // 82
        std::int32_t inTable;           // 83
        PageSettings pageSettings;      // 84-91
        TableState tableState;          // 92-101
        ColumnSetRecord columnSet;      // 102-106
    } root;
};

// The copyable part of a context.
constexpr std::size_t LayoutContext_copySize = offsetof(LayoutContext, root);

// A zeroed context for the document with its shared record and root
// records; null when out of memory.
LayoutContext* LayoutContext_create(Umo_Document* document);
// A zeroed record for a copy; null when out of memory.
LayoutContext* LayoutContext_allocCopy();
// Copies the copyable part and adds a reference to the shared record.
void LayoutContext_copy(LayoutContext* target, const LayoutContext* source);
// A copy of source with cleared sibling links appended to the parent's
// child list. 1 out of memory (nothing kept).
[[nodiscard]] ErrorNumber LayoutContext_addChild(LayoutContext* parent, LayoutContext** child,
                                                 const LayoutContext* source);
// Drops the shared record's reference; the last tears down the saved
// states and walker stacks.
void LayoutContext_release(LayoutContext* context);
// Releases and frees the record. Null accepted.
void LayoutContext_free(LayoutContext* context);
// Frees every child (with its children, depth first) and the list. Null accepted.
void LayoutContext_freeChildren(ChildList* list);
// Calls each child's finish-frame callback, first to last; stops at an error.
[[nodiscard]] ErrorNumber LayoutContext_finishChildren(ChildList* list);

ChildList* ChildList_create(LayoutContext* first);
void ChildList_append(ChildList* list, LayoutContext* child);
void ChildList_remove(ChildList* list, LayoutContext* child);
void ChildList_free(ChildList* list);

// Push and pop a saved block state. 1 out of memory (nothing pushed);
// restoring with nothing saved does nothing.
[[nodiscard]] ErrorNumber LayoutContext_saveBlock(LayoutContext* context);
void LayoutContext_restoreBlock(LayoutContext* context);

void ListCounter_push(ListCounter* counter, LayoutContext* context);
void ListCounter_pop(LayoutContext* context);
void ListCounter_increment(LayoutContext* context);
std::int32_t ListCounter_current(const LayoutContext* context);

void MaxCounter_raise(MaxCounter* counter, std::int32_t value);
void MaxCounter_next(MaxCounter* counter);
std::int32_t MaxCounter_max(const MaxCounter* counter);
std::int32_t MaxCounter_count(const MaxCounter* counter);
void MaxCounter_clear(MaxCounter* counter);

// Sets up the block state from the box: edges, width, flags and alignment.
void LayoutContext_beginBlock(LayoutContext* context, void* driverArgument, const LayoutBox* box);
// As LayoutContext_beginBlock for a block laid out without margins, borders
// and paddings (a table cell's content): the edges are all 0 (the box's own
// are read only for the too-wide check of a box with a width).
void LayoutContext_beginBareBlock(LayoutContext* context, const LayoutBox* box);
