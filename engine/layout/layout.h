// Layout entry points of the document manager: the whole-document pass, the
// in-place update, the page-item release and the style-sheet bracket of a pass.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct Umo_Document;
struct Umo_Node;
struct Umo_ManagerRequest;
struct Umo_Page;
struct Umo_AreaTarget;

// Lays the whole document out; runs on its "Umo_manager" task under the
// document's read lock. 0 or the pass's error.
[[nodiscard]] ErrorNumber Layout_document(Umo_Document* document);
// Applies one style change in place: 1 when done, 0 when a full pass is needed.
int Layout_updateInPlace(Umo_Document* document, const Umo_ManagerRequest* request);
// How many flows the document's passes have laid out so far (a flow left
// as it was is not counted), for tools and tests; 0 out of memory.
std::uint32_t Layout_flowsLaidOut(Umo_Document* document);

// A viewer wants pages 0 to count - 1: passes lay paged flows out that far
// (and one page more, which shows the last one whole) instead of to their
// end; asks for a pass now when the page list does not reach that far. While
// the content does not fill them yet (loading), passes follow the load
// closely. Never lowers an earlier count.
[[nodiscard]] ErrorNumber Layout_requestPages(Umo_Document* document, std::int32_t count);

// Asks the display manager (through the document's area hook) to draw an
// area of a page again: recorded for its full pass (kind 3) with mode as
// the hook's thumbnail flag and flag as its interrupt flag. The hook's
// result; 0 when the document has none.
[[nodiscard]] ErrorNumber Umo_requestRepaint(const Umo_AreaTarget* area, std::uint32_t mode, std::uint32_t flag);

// Frees the display items, overlay items and clip chain of a page record
// (the page list's hook).
void Layout_freePageItems(Umo_Document* document, Umo_Page* page);

// Enters the lock of every style sheet of the document for a pass, noting
// (and clearing) their changed marks in *changed and dropping a stale rule
// index. A null changed (boxes computed outside a pass) leaves the marks
// for the next pass. LayoutStyles_release leaves them.
[[nodiscard]] ErrorNumber LayoutStyles_prepare(Umo_Document* document, int* changed);
void LayoutStyles_release(Umo_Document* document);

// The engine's reflow mode and width when they apply to the document (a
// mode with a width, a reflowable document that is not a display's own),
// else 0 and 0: mode 3 shows the document as one continuous view, the other
// modes lay it out narrow to that width in pages. Either way every box of
// the pass carries the reflow flag.
std::uint32_t Layout_reflowMode(Umo_Document* document, std::int32_t* width);

// Gives every flow (group child of the root) the width (16.16 inches) as
// its own style, in rule slot 2, under the document's write lock; the next
// pass lays the flows out at that width. 1 out of memory, or the lock's or
// the slot's error.
[[nodiscard]] ErrorNumber Layout_setFlowWidth(Umo_Document* document, Umo_Node* root, std::int32_t width);

// Registers these entry points as the document's layout hooks; after
// Umo_Context_create. Umo_registerLayout's errors.
[[nodiscard]] ErrorNumber Layout_register(EngineContext* ctx);

// Observer of the passes of an engine's documents, for tools and tests: a
// set slot replaces the pass. Null removes it.
struct LayoutObserver {
    ErrorNumber (*fullPass)(void* data, Umo_Document* document);
    int (*inPlace)(void* data, Umo_Document* document, const Umo_ManagerRequest* request);
    void* data;
};
void Layout_setObserver(EngineContext* ctx, const LayoutObserver* observer);
