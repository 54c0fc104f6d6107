// The layout pass over a document's flows: the state of one flow and its
// current page, block layout with collapsing margins and page breaks, and
// the line builder that fills one line from a block's inline content.
#pragma once

#include <cstdint>

#include "engine/layout/inline_cursor.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/text_style.h"
#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/rect.h"

struct FloatManager;
struct ItemList;
struct LineChunks;
struct LineFill;
struct OpenBlock;
struct OpenClip;
struct TableCarry;
struct WaitingFloat;
struct WaitingBox;
struct Umo_Document;
struct Umo_Node;
struct Umo_Page;

// Adjoining vertical margins: the pending margin (those met since the last
// separation collapsed: the largest positive one plus the most negative
// one, so a negative margin pulls what follows up) and how many separations
// there were.
// After clearance moved the position down past floats (MarginState_clear),
// the margins that still adjoin the clearing box's top margin (those of its
// first children) collapse with it and the margins above it: they move
// what follows down only past where those margins alone, without the
// clearance, would have put it.
struct MarginState {
    std::int32_t pending;
    std::int32_t count;
    std::int32_t positive = 0;  // the largest positive margin met, else 0
    std::int32_t negative = 0;  // the most negative margin met, else 0
    bool cleared = false;       // clearance since the last separation
    std::int32_t clearOwn = 0;  // the clearing box's top margin
    std::int64_t clearShift = 0;         // how far clearance moved the position (negative: down)
    std::int32_t clearPositive = 0;      // the margins above the clearing box
    std::int32_t clearNegative = 0;
    const void* clearBox = nullptr;      // the clearing box, whose end ends the collapsing
};
void MarginState_set(MarginState* state, std::int32_t margin);
// The pending margin collapsed with margin, the state left as it is.
std::int32_t MarginState_with(const MarginState* state, std::int32_t margin);
void MarginState_separate(MarginState* state);
// Clearance: the position moved by shift (down, negative) so that box,
// with top margin own, has its border below the floats; the margins pending
// before it (above) are separated from it.
void MarginState_clear(MarginState* state, std::int64_t shift, std::int32_t own, const void* box);

// Whether this is a thread-sanitizer build (PalThread_sanitized holds for
// every sanitizer).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool Layout_threadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool Layout_threadSanitized = true;
#else
inline constexpr bool Layout_threadSanitized = false;
#endif
#else
inline constexpr bool Layout_threadSanitized = false;
#endif

// The stack guard's figure for this build. A pass may use 46080 bytes of
// stack of 32-bit words (scaled for the pointer-sized words of this build)
// before it lays deeper blocks out flat, and deeper tables out as blocks,
// flat. Sanitizer and unoptimised builds have larger frames, and they grow
// the frames of the block path and of the table path by different ratios,
// so the figure is scaled in two parts: by this build's block frames
// against a release build's, and by what each table open on the stack
// takes beyond that. As measured (LayoutPass.EveryBuildLaysOutTheSameDepthNested
// prints the depths), a level of nested blocks takes about 290 bytes in a
// release build, 730 under the address sanitizer, 435 under the thread
// sanitizer and 435 unoptimised; a level of nested tables (the table, its
// row and the block of its cell) 1260, 3150, 1500 and 2120. So every build
// lays out about 317 nested blocks, or 74 nested tables, as a release one.
struct LayoutFrameScale {
    std::uint32_t blockPercent;  // block frames against a release build's
    std::int32_t tableBytes;     // what an open table adds beyond that
};
inline constexpr LayoutFrameScale Layout_frameScale = Layout_threadSanitized ? LayoutFrameScale{150, -266}
                                                      : PalThread_sanitized  ? LayoutFrameScale{250, 40}
                                                      : !PalThread_optimised ? LayoutFrameScale{150, 282}
                                                                             : LayoutFrameScale{100, 0};
constexpr std::uint32_t Layout_stackLimit = 46080 * PalThread_wordScale * Layout_frameScale.blockPercent / 100;

// One flow being laid out and its current page. Page geometry is in 16.16
// inches with y upward: the page's top edge at 0, its content below.
struct LayoutFlow {
    // The context block layout works in: the current page's context once
    // the flow has pages (a page break moves it to the next page's), else
    // the flow's own. Its items are the page's list, its floats the page's
    // free space.
    LayoutContext* context;
    Umo_Document* document;
    LayoutCache* cache;
    LayoutBox* flowBox;
    // The html element's box when it has a background colour: the canvas
    // (the whole page) takes that colour, and the root section's own
    // background (the body's) fills only its box inside its margins.
    LayoutBox* canvasBox;
    Umo_Node* canvasNode;  // that html element
    std::int32_t flowIndex;
    std::int32_t pagesBefore;  // pages of the earlier flows
    std::int32_t paged;        // pages of fixed height
    std::int32_t width;        // page width
    std::int32_t height;       // page height; 0 unbounded (continuous)
    std::int32_t pageTop;      // paged flows: the flow's top and bottom margins, kept
    std::int32_t pageBottom;   // free on every page (the flow box itself does not get them)
    std::int32_t pageNumber;   // within the flow, from 0
    Umo_Page* page;            // the current page's record (not yet handed over)
    std::int32_t cursor;       // the bottom of what is placed on the current page (0 at the top)
    std::int32_t pageEmpty;    // nothing placed on the current page yet: a line goes in regardless
    std::int32_t pageInset;    // the current page's top inset: the margin pending at its break
    std::uint32_t pageSerial;  // counts page breaks: a block's bounds restart on a new page
    std::uintptr_t stackStart; // stack pointer at the start of the pass (threads without a record)
    std::int32_t openTables;   // tables being laid out, outermost to innermost (the stack guard's figure)
    std::int32_t emergencyBreak;
    std::int32_t reflow;
    Rect contentBounds;        // everything placed on the current page
    std::int32_t pageLimit;    // paged flows: pages to make at most, counting earlier flows; 0 no limit
    std::int32_t cut;          // the flow stopped at pageLimit with content left
    Rect containing;           // absolute boxes are placed against it when containingSet
    std::int32_t containingSet;
    std::int32_t privateDepth;  // boxes being laid out into lists of their own, placed later
    WaitingFloat* waitingFloats;  // paged flows: floats (or their rest) for the next page, in order
    OpenClip* openClips;          // the clipping blocks (and shifted relative boxes) being laid out, innermost first
    WaitingBox* waitingBoxes;     // paged flows: the rest of absolute boxes for the next page
    // The current page's context: a child of flowContext, which holds the
    // contexts of all the flow's pages in order until the flow ends. A page
    // context owns its page's record, item list and free space until the
    // page is handed over.
    LayoutContext* pageContext;
    // The flow's own context (the parent of its page contexts); null until
    // the flow has a page, and in flows laid out without pages (the
    // continuous view's chunks, measuring), where context is the flow's.
    LayoutContext* flowContext;
    OpenBlock* openBlocks;        // paged flows: blocks being laid out that draw a box, innermost first
    // Reflowed text: the tab (its text node and offset) that did not fit at
    // the end of a line; the next line drops it as leading white space.
    const Umo_Node* pendingTabNode;
    std::int32_t pendingTabOffset;
    std::int32_t unloaded;        // the flow's content is not loaded (pages on demand): its pages are empty
    LineChunks* lineChunks;       // continuous view: the block whose lines may be cut into chunks, or null
    LineFill* line;               // the line being filled (Line_fill), or null between lines
    // A list item whose content starts with a block: its outside marker
    // waits for the first line laid out inside that block (block layout's
    // record of the item), or null.
    void* markerOwner;
    // While a table is measured and laid out: what it carries from one cell
    // to the next (table_layout.cpp), or null.
    TableCarry* tableCarry;
};

// What a table's layout carries from one cell to the next, made on the heap
// for each table (the frames of nested tables stay as small as they were):
// its cells are measured and laid out one after another, mostly alike.
struct TableCarry {
    TextStyleSeed seed;          // the last text style a cell's measure or line made
    InlineCursorSpare cursors;   // the memory of the cells' cursors
    ItemList* spareLine;         // an emptied line list, or null
    ItemList* spareCell;         // an emptied cell content list, or null
    FloatManager* floats;        // the cells' free space, reused while no float leaves a trace in it
    const LayoutBox* plainBox;   // a cell style known to draw no box of its own, or null
    TableCarry* outer;           // the enclosing table's, given back to the flow when this one ends
};

// What a page context knows of its page: the flow's box, the flow's index,
// the page's number within the flow (from 0), the number of pages of the
// earlier flows, whether the flow is paged, the hold count and the page
// context. While the hold count is 1 or more (blocks open across the page
// still have to add their part of their box to it) the page is not handed
// over at its break but at the end of the flow. The flow's context names
// the current page's descriptor too.
struct PageDescriptor {
    LayoutBox* flowBox;
    std::int32_t flowIndex;
    std::int32_t pageNumber;
    std::int32_t pagesBefore;
    std::int32_t paged;
    std::int32_t hold;
    LayoutContext* pageContext;
    LayoutFlow* flow;             // the flow being laid out, for the area callbacks
};

// A block's part on a page it broke across: from top down to the cut.
struct BlockPiece {
    LayoutContext* page;          // the held page's context
    std::int32_t top, bottom;
    BlockPiece* next;
};

// A block of a paged flow that draws a box (background or borders) or has
// a given height, open while its content is laid out. Each page break it
// spans adds what the page showed of it to shown; one that draws a box also
// records its part on the page left, and the page is held until the block
// has added it.
struct OpenBlock {
    Umo_Node* node;
    const LayoutBox* box;
    std::int32_t x0, x1;          // the border box's left and right edges
    std::int32_t top;             // the border box's top on the current page
    BlockPiece* pieces;           // the parts on held pages, first first
    BlockPiece** tail;
    OpenBlock* outer;
    std::int32_t draws;           // draws a box: holds the pages it leaves
    std::int64_t shown;           // the height of the box's parts on the pages left, from its top to each cut
};

// Raises the hold count of the context's page: the page is not handed over
// at its break but at the end of the flow. Null accepted.
void PageDescriptor_hold(LayoutContext* context);
// The end of a flow: hands over the held pages in order (result: the
// flow's), freeing those the page list does not take. The first error.
[[nodiscard]] ErrorNumber Layout_outputHeldPages(LayoutFlow* flow, ErrorNumber result);
// Frees the page contexts of a context, depth first, with what each still
// owns (a page record not handed over with the records chained to it, the
// item lists, the free space and the descriptor); the context then names
// no page. Null accepted.
void Layout_freeContexts(LayoutContext* context);
// Makes a page context from a flow context (a child of it, appended to its
// list): a free space over the flow context's page rectangle, a page record
// {document, flow index, page number, page rectangle, the flow box's
// background (white when transparent)}, an item list and a copy of the
// descriptor that names the new context. 46 when stopped, 1 out of memory
// (nothing kept).
[[nodiscard]] ErrorNumber Layout_newPage(LayoutContext* flowContext, LayoutContext** pageContext,
                                         const PageDescriptor* descriptor);

// The pool from which the boxes of the flow's content are taken (null: each
// box is allocated).
inline StylePool* LayoutFlow_stylePool(const LayoutFlow* flow)
{
    return flow != nullptr && flow->context != nullptr ? static_cast<StylePool*>(flow->context->stylePool) : nullptr;
}

// Where a fresh page's content starts: below its top margin and top inset.
inline std::int64_t LayoutFlow_freshTop(const LayoutFlow* flow)
{
    return -static_cast<std::int64_t>(flow->pageTop) - flow->pageInset;
}

// Results that pass between the line builder and block layout.
enum : ErrorNumber {
    Layout_lineFull = Err_layoutFull,           // 4099: the line is full
    Layout_lineEnded = Err_layoutLineEnded,     // 4100: block content follows or nothing is left
    Layout_forcedBreak = Err_layoutForcedBreak, // 4101: a break element or a newline
    Layout_nothing = Err_layoutNoItem,          // 4102: nothing to show
};

// Fills one line from the cursor: items go to line, placed between x and
// x + width (origin at the baseline, y 0). direction is the block's
// (UmoKw_ltr or UmoKw_rtl). *consumed is set when content was taken.
// The cursor is marked (InlineCursor_mark) at the line's start: a line
// that went too far inside words joined by no-break spaces or across
// elements is filled again from there. Returns 0 (full), Layout_lineEnded,
// Layout_forcedBreak or an error.
[[nodiscard]] ErrorNumber Line_fill(LayoutFlow* flow, InlineCursor* cursor, ItemList* line, std::int32_t x,
                                    std::int32_t width, std::int32_t bandWidth, std::uint32_t direction,
                                    const LayoutBox* blockBox, int* consumed);

// Opens a line on flow as Line_fill fills one, for placing entries one by
// one with Line_placeItem: items go to line, placed between x and x + width
// (origin at the baseline, y 0), in the block's direction. The line stays
// the flow's until Line_close. 1 out of memory (no line opened).
[[nodiscard]] ErrorNumber Line_open(LayoutFlow* flow, InlineCursor* cursor, ItemList* line, std::int32_t x,
                                    std::int32_t width, std::int32_t bandWidth, std::uint32_t direction);
// Closes the line Line_open opened on flow, as Line_fill ends one with the
// result of its entries: start edges waiting at the end of a full line go
// back to the cursor, a run of the other direction is moved into place, the
// inline elements' backgrounds are made. The result, or the first error of
// finishing the line. Nothing without an open line.
[[nodiscard]] ErrorNumber Line_close(LayoutFlow* flow, ErrorNumber result);

struct InlineEntry;
// Places one entry of the line being filled on flow (inside Line_fill) by
// its node type: an inline object group (engine displays 173, 174), a form
// control (175) or an inline element's edge, text (Line_placeText), an
// image or reference, a sub-document or inline drawing, a sheet; anything
// else shows nothing. x is the line's start edge (tab stops count from
// it), bandWidth the width of the band the line lies in (tab stops are
// bounded by it), width the line's width (for a text entry, a width that
// ends before the line's end pulls the end in to x + width, for the rest of
// the line); *atLineStart (leading white space
// is dropped while it is set) and *tabPending are read and updated;
// whiteSpace is the white-space in force for the entry (Line_fill reads
// "nowrap" as "normal" in a table cell of fixed width). Line_fill first
// takes what ends the line (block-level and break elements, positioned
// style nodes), fixed boxes and what it skips. Err_none: placed (or nothing
// to place), go on; Layout_lineFull: the line is full (a run measured
// without area counts as such); Layout_nothing when no line of flow is
// being filled; other results end the line and pass up. *consumed is set
// when the entry's content was taken.
[[nodiscard]] ErrorNumber Line_placeItem(LayoutFlow* flow, InlineCursor* cursor, std::int32_t x,
                                         std::int32_t bandWidth, InlineEntry* entry, std::int32_t width,
                                         bool* atLineStart, bool* tabPending, std::uint32_t whiteSpace,
                                         int* consumed);

// Lays out one child box of a block: skipped without display, list counter,
// block state saved and restored; bounds (its border box, or the empty
// rectangle) united into *bounds. insets are from the page's left and right.
[[nodiscard]] ErrorNumber Layout_child(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                                       std::int32_t rightInset, MarginState* margins, std::uint32_t suppression,
                                       Rect* bounds);

// Lays out the entries of cursor inside scope's subtree as the content of a
// block of box (without margins, borders and paddings) between the insets,
// at the flow's position; the cursor then stands at the first entry after
// the subtree. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_cursorBlock(LayoutFlow* flow, LayoutBox* box, Umo_Node* scope, InlineCursor* cursor,
                                             std::int32_t leftInset, std::int32_t rightInset, Rect* bounds);

// The area callbacks of page contexts (and of the flow's context), called
// with request code 178 when the page has no room left. Paged flows: when
// the context already has a successor page *context becomes it; otherwise
// the flow breaks to a new page (Layout_nextPage below, with the margin
// record margins, or none) and *context becomes the new page's context,
// as does the flow's context pointer. *broken tells whether there is a new
// page. Continuous flows report no break.
[[nodiscard]] ErrorNumber Layout_nextPage(LayoutContext** context, std::int32_t code, int* broken, void* margins);
[[nodiscard]] ErrorNumber Layout_noNextPage(LayoutContext** context, std::int32_t code, int* broken, void* margins);

// Asks the area callback of *context for the next area (request code 178)
// when the current one has no room left. When the callback reports a page
// break, *context names the new page's context (with the block state of
// the one it leaves), the margin record separates and *area is the new
// page's first free area in the given float direction (the empty rectangle
// when floats fill it). Layout_lineFull when there is no next area (a
// continuous flow). 46 stopped, 1 out of memory.
[[nodiscard]] ErrorNumber Layout_nextArea(LayoutContext** context, Rect* area, std::int32_t direction,
                                          MarginState* margins);

// At the end of a paged flow's content: floats and positioned boxes still
// waiting for room go on over further pages, each given by the context's
// area callback, until none waits (or the flow has no further page). 46
// when stopped (with flow->cut set at the page limit), 1 out of memory.
[[nodiscard]] ErrorNumber Layout_placeWaitingOnNextPages(LayoutFlow* flow, MarginState* margins);

// Hands the current page over to the page list (result: the flow's result
// so far) and starts the next one, whose context takes the block state and
// becomes the flow's context. 46 when stopped, 1 out of memory; 46 with
// flow->cut set when the next page lies beyond flow->pageLimit.
[[nodiscard]] ErrorNumber Layout_nextPage(LayoutFlow* flow, MarginState* margins);
// Hands a page context's page to the page list (the record belongs to it
// then; result: the flow's result so far, which lets an old page that
// reaches further down stay): its nested contexts are finished, its
// out-of-flow list merged, the flow's box drawn behind it. What the page
// list does not take, the free space and the item lists are freed. Nothing
// when the page was handed over already.
[[nodiscard]] ErrorNumber Layout_outputPage(LayoutContext** pageContext, ErrorNumber result);
// Starts a page: its context (a child of the flow's), with its record, item
// list and free space; it becomes the flow's context. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_newPage(LayoutFlow* flow);

// The shift of a line by text-align within its free width (the line's
// width less what its items take): "center" half of it (negated in
// right-to-left text), "right" all of it in left-to-right text, "left" all
// of it negated in right-to-left text, anything else none. A negative free
// width (the items overflow the line) shifts nothing unless white-space is
// "nowrap" or "pre".
std::int32_t Layout_alignOffset(std::uint32_t align, std::uint32_t whiteSpace, std::uint32_t direction,
                                std::int32_t free);

// The box item of a block over rect (its border box): borders and
// background; null when there is nothing to draw. pageBox: a transparent
// background is white. 1 out of memory.
[[nodiscard]] ErrorNumber Layout_makeBoxItem(LayoutFlow* flow, Umo_Node* node, const LayoutBox* box,
                                             const Rect* rect, int pageBox, RenderItem** out);

// The reflow limits of block layout. A text indent is at most a 128th of the
// available width (1.57 inches for a box with a background image) and a
// small negative one is dropped. A left inset beyond 70 % of the content
// width keeps only the parent's offset, and a negative one is at least
// minus a 128th of the content width (unless far off the page). A line's
// band stays on the page.
std::int32_t Layout_reflowIndent(std::int32_t indent, std::int32_t available, bool noBackgroundImage);
std::int64_t Layout_reflowLeftInset(std::int64_t left, std::int32_t offset, std::int32_t contentWidth);
void Layout_reflowBand(std::int32_t pageWidth, std::int32_t* x0, std::int32_t* x1);

// The continuous view cuts a long block into chunks of lines: after each
// line it places (hardBreak set when a hard break, a newline or a break
// element, ended it) the block whose node it names calls cut, which may save where the rest of the block begins (a copy
// of the cursor) and set *stop; the block then ends there, without its
// bottom edge and box item, and its rest is laid out later by
// Layout_resumeChild, from that copy.
struct LineChunks {
    Umo_Node* node;
    void* data;
    std::int32_t above;  // at a cut: the height of the block's content above it
    ErrorNumber (*cut)(LineChunks* chunks, LayoutFlow* flow, InlineCursor* cursor, int* stop);
    std::int32_t hardBreak;
};

// Lays out the rest of a block cut into line chunks: the block as
// Layout_child sets it up, without its top edge, list marker and first-line
// indent, its lines from cursor (which the caller keeps), the list counter
// the block's items count in standing at counter, above the height of its
// content in the chunks before (a given height counts it).
[[nodiscard]] ErrorNumber Layout_resumeChild(LayoutFlow* flow, LayoutBox* box, Umo_Node* node, std::int32_t leftInset,
                                             std::int32_t rightInset, InlineCursor* cursor, std::int32_t counter,
                                             std::int32_t above, MarginState* margins, Rect* bounds);

// Registers used space on the current page: the cursor moves down to y.
void Layout_useTo(LayoutFlow* flow, std::int32_t y);

// Positions saturate at 3/4 of the 32-bit range either way, past the float
// manager's plane (so that what lies beyond the plane is still seen to):
// a position made of another and a few lengths (each at most
// LayoutBox_maxLength) then never wraps, however deep the boxes nest.
constexpr std::int32_t Layout_farthest = 0x60000000;
inline std::int32_t Layout_position(std::int64_t y)
{
    return static_cast<std::int32_t>(y > Layout_farthest ? Layout_farthest : y < -Layout_farthest ? -Layout_farthest : y);
}
