// The pending-load list: the documents the application is loading and the
// tasks it has started, with their statuses, which drive the toolbar's
// progress and the first fit of a page's width.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct Task;
struct Umo_Document;

// Statuses. Bit 8 marks a busy phase; 4 (updates done) is kept as 32.
enum : std::uint32_t {
    PendingStatus_loading = 1,
    PendingStatus_loaded = 2,
    PendingStatus_updatesDone = 4,
    PendingStatus_busy = 8,
    PendingStatus_notBusy = 16,
    PendingStatus_finished = 32,
    PendingStatus_images = 64,
};

// Values: 1 asks the front document's next layout pass to fit the page's
// width; 2 means done or not wanted.
enum : std::uint32_t {
    PendingValue_fitWidth = 1,
    PendingValue_fitted = 2,
};

struct PendingLoad {
    Umo_Document* document;  // the key (not referenced); null for a task entry
    Umo_Document* reference; // a memory reference of document
    Task* task;              // of a task entry
    std::uint32_t status;
    std::uint32_t value;
    PendingLoad* next;
    PendingLoad* previous;
    bool progressLoadDone;
    bool progressLayoutDone;
    bool failed;  // its load ended in an error: never recorded as visited
};

// A new entry for document (a memory reference taken), status and value 0.
// Err_appNull for a null out-pointer, 1 when memory runs out.
[[nodiscard]] ErrorNumber PendingLoad_create(PendingLoad** entry, Umo_Document* document);
void PendingLoad_append(PendingLoad* entry, PendingLoad** list);
// Unlinks the entry, drops its document reference and frees it.
void PendingLoad_remove(PendingLoad* entry, PendingLoad** list);
// The entry of document, or null.
PendingLoad* PendingLoad_find(Umo_Document* document, PendingLoad* const* list);

void PendingLoad_setStatus(Umo_Document* document, std::uint32_t status, PendingLoad** list);
// 1 and the status when document has an entry, else 0.
int PendingLoad_getStatus(Umo_Document* document, std::uint32_t* status, PendingLoad* const* list);
void PendingLoad_setValue(Umo_Document* document, std::uint32_t value, PendingLoad** list);
int PendingLoad_getValue(Umo_Document* document, std::uint32_t* value, PendingLoad* const* list);
// The first entry's value; 2 for an empty list.
std::uint32_t PendingLoad_firstValue(PendingLoad* const* list);
// 32 for an empty list; 1 when a task entry is met; else the smallest status
// ignoring bit 8, with bit 8 when any entry has it.
std::uint32_t PendingLoad_combined(PendingLoad* const* list);
// Whether some load of the list is still under way.
bool PendingLoad_anyPending(PendingLoad* const* list);

// A task entry for task. 1 when memory runs out.
[[nodiscard]] ErrorNumber PendingLoad_trackTask(PendingLoad** list, Task* task);
// Removes the first task entry.
void PendingLoad_untrackTask(PendingLoad** list);

// Cancels every task (removing its entry) and, for each document still
// open, its load (when its status has bit 0) and its images; with
// markFinished the document entries then become 32.
void PendingLoad_cancelAll(PendingLoad** list, int markFinished);
// Cancels every task and removes every entry (at exit).
void PendingLoad_cancelAndClear(PendingLoad** list);
// Removes every entry without cancelling anything.
void PendingLoad_clear(PendingLoad** list);
