// Lock ranks: the order in which a thread may nest the engine's ranked locks
// (docs/architecture.md, "Threads and locks"), checked in debug builds.
#pragma once

#include <cstdint>

// A thread that holds a ranked lock takes no ranked lock of a lower rank of
// the same owner. Taking a lock it already holds again, or another lock of
// the same rank, is allowed; locks of two documents are not ordered by rank
// (a frame's locks come after its parent's, which no rank can say).
enum LockRank : std::uint8_t {
    LockRank_tree = 1,            // a document's tree lock as a page look-up takes it: outermost
    LockRank_displayHook = 2,     // a document's display-hook lock (its hooks are called under it)
    LockRank_pageList = 3,        // a document's page-list lock, read or written
    LockRank_styleSheets = 4,     // the locks of a document's style sheets, taken together
    LockRank_imageObservers = 5,  // a picture's handle list (engine-wide: no owner)
    LockRank_displayQueue = 6,    // the display manager's request queue: innermost
};

// Notes that the calling thread is about to take lock (checked before it
// may block) or has left it. owner: the document the lock belongs to, null
// for the engine's own locks, which are ordered against every document's.
// Debug builds only; release builds check nothing.
void LockRank_enter(const void* lock, LockRank rank, const void* owner);
void LockRank_leave(const void* lock);

// Called with both ranks when a thread breaks the order; the default names
// them on standard error and aborts. Returns the handler it replaces (null:
// the default). For tests of the check itself.
using LockRankHandler = void (*)(LockRank held, LockRank taken);
LockRankHandler LockRank_setHandler(LockRankHandler handler);
// Whether this build checks the order.
bool LockRank_checked();
