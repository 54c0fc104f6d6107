// The pending-load list: a doubly linked list of entries keyed by document,
// changed only on the application thread under the application lock.
#include "app/pending_load.h"

#include "engine/engine_api.h"
#include "engine/document/document.h"
#include "engine/document/load_job.h"
#include "engine/document/progress.h"
#include "platform/heap.h"
#include "runtime/task.h"

// Keeps the list of work the application still waits for, with two kinds of entry in one struct: a
// document entry has a null task, a task entry a null document. PendingLoad_create makes a
// document entry that PendingLoad_append must then link; PendingLoad_trackTask does both for a
// task. Statuses and values reach document entries through PendingLoad_find, and
// PendingLoad_combined folds the list into one status.
ErrorNumber PendingLoad_create(PendingLoad** entry, Umo_Document* document)
{
    if (entry == nullptr)
        return Err_appNull;
    *entry = static_cast<PendingLoad*>(Heap_calloc(1, sizeof(PendingLoad)));
    if (*entry == nullptr)
        return Err_outOfMemory;
    (*entry)->document = document;
    Umo_Document_refInto(&(*entry)->reference, document);
    return Err_none;
}

// Overwrites both links, so the entry must not be in a list already. The walk to the end keeps the
// oldest entry at the head.
void PendingLoad_append(PendingLoad* entry, PendingLoad** list)
{
    if (entry == nullptr || list == nullptr)
        return;
    entry->next = nullptr;
    entry->previous = nullptr;
    if (*list == nullptr) {
        *list = entry;
        return;
    }
    PendingLoad* last = *list;
    while (last->next != nullptr)
        last = last->next;
    last->next = entry;
    entry->previous = last;
}

void PendingLoad_remove(PendingLoad* entry, PendingLoad** list)
{
    if (entry == nullptr || list == nullptr)
        return;
    // An entry that was never appended has null links and is not the head, so the list stays as it
    // is and the entry is just freed.
    if (entry->previous != nullptr)
        entry->previous->next = entry->next;
    else if (*list == entry)
        *list = entry->next;
    if (entry->next != nullptr)
        entry->next->previous = entry->previous;
    Umo_Document_release(entry->reference);
    Task_release(entry->task);  // a running task frees itself when it ends
    Heap_free(entry);
}

PendingLoad* PendingLoad_find(Umo_Document* document, PendingLoad* const* list)
{
    if (list == nullptr || document == nullptr)
        return nullptr;
    for (PendingLoad* e = *list; e != nullptr; e = e->next)
        if (e->task == nullptr && e->document == document)
            return e;
    return nullptr;
}

namespace {

// Steps channel of the document's progress by one unless it is full.
void stepProgress(Umo_Document* document, int channel)
{
    ProgressMeter* meter = Umo_Document_getProgress(document);
    if (meter == nullptr)
        return;
    std::int32_t done = 0, total = 0;
    Progress_getChannel(meter, channel, &done, &total);
    // A channel at 3 of 5 goes to 4; one at 5 of 5 or 0 of 0 stays.
    if (done < total)
        (void)Progress_add(meter, channel, 1);
}

}  // namespace

void PendingLoad_setStatus(Umo_Document* document, std::uint32_t status, PendingLoad** list)
{
    PendingLoad* e = PendingLoad_find(document, list);
    if (e == nullptr)
        return;
    // Busy and notBusy touch only their bit: 1 becomes 9, then 1 again. Images leaves the status
    // alone. Another status replaces the phase but keeps the busy bit, so 2 set on 9 gives 10;
    // finished clears that bit too.
    if (status == PendingStatus_busy)
        e->status |= PendingStatus_busy;
    else if (status == PendingStatus_notBusy)
        e->status &= ~PendingStatus_busy;
    else if (status != PendingStatus_images)
        e->status = status | (status == PendingStatus_finished ? 0 : (e->status & PendingStatus_busy));
    // The flag lets an entry step channel 2 only once: loaded followed by updatesDone makes one
    // step. Finished with nothing before it steps channels 2 and 3 together.
    if (!e->progressLoadDone && (status == PendingStatus_loaded || status == PendingStatus_updatesDone ||
                                 status == PendingStatus_finished || status == PendingStatus_images)) {
        e->progressLoadDone = true;
        stepProgress(document, 2);
    }
    if (!e->progressLayoutDone && (status == PendingStatus_updatesDone || status == PendingStatus_finished)) {
        e->progressLayoutDone = true;
        stepProgress(document, 3);
    }
    // Updates done is stored as finished, but a busy phase survives: 4 set on 9 gives 12 and ends
    // as 40.
    if ((e->status & ~PendingStatus_busy) == PendingStatus_updatesDone)
        e->status = PendingStatus_finished | (e->status & PendingStatus_busy);
}

int PendingLoad_getStatus(Umo_Document* document, std::uint32_t* status, PendingLoad* const* list)
{
    PendingLoad* e = PendingLoad_find(document, list);
    if (e == nullptr)
        return 0;
    if (status != nullptr)
        *status = e->status;
    return 1;
}

void PendingLoad_setValue(Umo_Document* document, std::uint32_t value, PendingLoad** list)
{
    if (PendingLoad* e = PendingLoad_find(document, list); e != nullptr)
        e->value = value;
}

int PendingLoad_getValue(Umo_Document* document, std::uint32_t* value, PendingLoad* const* list)
{
    PendingLoad* e = PendingLoad_find(document, list);
    if (e == nullptr)
        return 0;
    if (value != nullptr)
        *value = e->value;
    return 1;
}

std::uint32_t PendingLoad_firstValue(PendingLoad* const* list)
{
    return list != nullptr && *list != nullptr ? (*list)->value : PendingValue_fitted;
}

std::uint32_t PendingLoad_combined(PendingLoad* const* list)
{
    if (list == nullptr || *list == nullptr)
        return PendingStatus_finished;
    std::uint32_t smallest = 0xFFFFFFFFu, busy = 0;
    for (PendingLoad* e = *list; e != nullptr; e = e->next) {
        // A task decides the result, whatever earlier entries gave.
        if (e->task != nullptr)
            return PendingStatus_loading;
        std::uint32_t s = e->status & ~PendingStatus_busy;
        if (s < smallest)
            smallest = s;
        busy |= e->status & PendingStatus_busy;
    }
    // Statuses 10 and 32 give 2 with the busy bit, so 10. A newly created entry has 0, which pulls
    // the smallest down to 0.
    return smallest | busy;
}

bool PendingLoad_anyPending(PendingLoad* const* list)
{
    return (PendingLoad_combined(list) & ~PendingStatus_busy) < PendingStatus_finished;
}

// Takes no reference of its own, yet PendingLoad_remove releases the task: success hands the
// caller's reference to the list, failure leaves it with the caller.
ErrorNumber PendingLoad_trackTask(PendingLoad** list, Task* task)
{
    auto* e = static_cast<PendingLoad*>(Heap_calloc(1, sizeof(PendingLoad)));
    if (e == nullptr)
        return Err_outOfMemory;
    e->task = task;
    e->status = PendingStatus_loading;
    PendingLoad_append(e, list);
    return Err_none;
}

void PendingLoad_untrackTask(PendingLoad** list)
{
    if (list == nullptr)
        return;
    for (PendingLoad* e = *list; e != nullptr; e = e->next)
        if (e->task != nullptr) {
            // The entry is freed here, so the loop must not go on to e->next.
            PendingLoad_remove(e, list);
            return;
        }
}

void PendingLoad_cancelAll(PendingLoad** list, int markFinished)
{
    if (list == nullptr)
        return;
    for (PendingLoad* e = *list; e != nullptr;) {
        PendingLoad* next = e->next;
        if (e->task != nullptr) {
            (void)Task_cancel(e->task);
            PendingLoad_remove(e, list);
        } else {
            Umo_Document* open = nullptr;
            // Only a document that can still be acquired is cancelled; the close below balances
            // this acquire.
            Umo_Document_acquire(e->document, &open);
            if (open != nullptr) {
                if ((e->status & PendingStatus_loading) != 0)
                    (void)Umo_Document_cancelLoad(open);
                Umo_Document_stopImages(open);
                Umo_Document_close(open);
            }
            // Going through PendingLoad_setStatus also steps the progress channels not yet stepped
            // and clears the busy bit. The entry stays listed.
            if (markFinished != 0)
                PendingLoad_setStatus(e->document, PendingStatus_finished, list);
        }
        e = next;
    }
}

void PendingLoad_cancelAndClear(PendingLoad** list)
{
    if (list == nullptr)
        return;
    while (*list != nullptr) {
        if ((*list)->task != nullptr)
            (void)Task_cancel((*list)->task);
        // Removing the head moves *list on, which ends the loop. Document loads are not cancelled.
        PendingLoad_remove(*list, list);
    }
}

void PendingLoad_clear(PendingLoad** list)
{
    while (list != nullptr && *list != nullptr)
        PendingLoad_remove(*list, list);
}
