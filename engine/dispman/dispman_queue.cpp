// Display requests: the request functions any thread calls, the queue with
// its growth, shrinking and coalescing, the wake-up that may interrupt a full
// pass, and the dirty lists the full pass works from.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/dispman/dispman.h"
#include "engine/dispman/dispman_internal.h"
#include "engine/document/document.h"
#include "engine/document/page_list.h"
#include "engine/document/page_window.h"
#include "engine/layout/hit_test.h"
#include "platform/heap.h"
#include "platform/lock_rank.h"
#include "platform/pal.h"

// The document representation hands areas over in its own record of the same shape.
static_assert(sizeof(DispmanTarget) == sizeof(Umo_AreaTarget) &&
              offsetof(DispmanTarget, rect) == offsetof(Umo_AreaTarget, rect) &&
              offsetof(DispmanTarget, word) == offsetof(Umo_AreaTarget, word));

namespace {

// Positions in a request's word array. Words 4 to 7 carry the caller's extra words for area and
// node changes. From word 8 on the layout depends on the class: a repaint holds display and
// rectangle in 8 to 12; an area change holds document, page, subIndex, rectangle and word in 8 to
// 15; a movement holds display, document, page, subIndex and node in 8 to 12 and its own values
// from 13 on.
enum : int {
    W_class = 0,
    W_kind = 1,
    W_flush = 2,
    W_interrupts = 3,
    W_hold = 4,
    W_target = 8,
};

// Grows an array of count == capacity entries by base / 2 (16-bit capacity).
template <typename T>
ErrorNumber grow(T** array, std::uint16_t* capacity, std::uint16_t* shrink, std::uint32_t base)
{
    // The cast back to 16 bits makes a wrapped sum show up as a smaller number: with base 16,
    // capacity 16 becomes 24, while 65528 + 8 wraps to 0 and is refused.
    std::uint32_t bigger = static_cast<std::uint16_t>(*capacity + base / 2);
    if (bigger <= *capacity)
        return Err_outOfMemory;
    // The result goes into a local first: on failure the old block is still allocated, and *array
    // and *capacity must keep describing it.
    auto* block = static_cast<T*>(Heap_realloc(*array, bigger * sizeof(T)));
    if (block == nullptr)
        return Err_outOfMemory;
    *array = block;
    *capacity = static_cast<std::uint16_t>(bigger);
    *shrink = 0;
    return Err_none;
}

// Gives memory back only after a run of light use. With base 16 and capacity 24, a call with fewer
// than 16 entries counts as light, a fuller one starts the count again, and the 17th light call in
// a row brings the capacity down to 16.
template <typename T>
void shrinkRule(T** array, std::uint16_t* capacity, std::uint16_t count, std::uint16_t* shrink, std::uint32_t base)
{
    if (*capacity <= base)
        return;
    if (count < *capacity - base / 2)
        ++*shrink;
    else
        *shrink = 0;
    if (*shrink > 16) {
        // No entry is cut off: the counter passes 16 only in a call that has just found count
        // below this smaller size.
        std::uint32_t smaller = *capacity - base / 2;
        auto* block = static_cast<T*>(Heap_realloc(*array, smaller * sizeof(T)));
        // The larger array stays in use, and because the counter is not reset the next light call
        // tries again.
        if (block == nullptr)
            return;
        *array = block;
        *capacity = static_cast<std::uint16_t>(smaller);
        *shrink = 0;
    }
}

Umo_Document* docWord(const DispmanRequest& r, int i)
{
    return reinterpret_cast<Umo_Document*>(r.word[i]);
}

// Appends and wakes; the caller's references are released when appending fails.
// Whether the queue's arrays exist; the updater swaps them under the
// queue's lock, so they are read under it too.
bool queueReady(Dispman* d)
{
    DispmanQueue_lock(&d->queue);
    bool ready = d->queue.incoming != nullptr && d->queue.working != nullptr;
    DispmanQueue_unlock(&d->queue);
    return ready;
}

// Holds a queue's lock for a scope.
class QueueGuard {
public:
    explicit QueueGuard(DispmanQueue* q) : q_(q) { DispmanQueue_lock(q_); }
    ~QueueGuard() { DispmanQueue_unlock(q_); }
    QueueGuard(const QueueGuard&) = delete;
    QueueGuard& operator=(const QueueGuard&) = delete;

private:
    DispmanQueue* q_;
};

// The queue stores a plain copy of the words, so after a successful post the references in r
// belong to the queue and must not be released here. The updater is woken in both cases.
ErrorNumber postAndWake(Dispman* d, DispmanRequest* r)
{
    ErrorNumber err = DispmanQueue_post(&d->queue, r);
    if (err != Err_none)
        DispmanRequest_release(r);
    Dispman_wakeUpdater(d, r);
    return err;
}

// Builds the part that pan, zoom, scroll and show-page requests share. It takes a document
// reference into word 9, which DispmanRequest_release gives back, so callers finish their argument
// checks before calling it. Display and node go in as bare pointers.
DispmanRequest movement(std::uint32_t cls, std::uint32_t kind, DispmanDisplay* display, Umo_Document* document,
                        std::int32_t page, std::int32_t subIndex, Umo_Node* node)
{
    DispmanRequest r{};
    r.word[W_class] = cls;
    r.word[W_kind] = kind;
    r.word[W_interrupts] = 1;
    r.word[8] = reinterpret_cast<std::uintptr_t>(display);
    Umo_Document* ref = nullptr;
    Umo_Document_refInto(&ref, document);
    r.word[9] = reinterpret_cast<std::uintptr_t>(ref);
    r.word[10] = static_cast<std::uint32_t>(page);
    r.word[11] = static_cast<std::uint32_t>(subIndex);
    r.word[12] = reinterpret_cast<std::uintptr_t>(node);
    return r;
}

// Sign-extends, so that equal numbers give equal words and wordsEqual can compare rectangles
// without knowing their type. asInt keeps the low 32 bits and so returns the same number, -5
// included.
std::uintptr_t signedWord(std::int32_t v)
{
    return static_cast<std::uintptr_t>(static_cast<std::intptr_t>(v));
}

std::int32_t asInt(std::uintptr_t w)
{
    return static_cast<std::int32_t>(static_cast<std::intptr_t>(w));
}

bool wordsEqual(const DispmanRequest& a, const DispmanRequest& b, int first, int last)
{
    for (int i = first; i <= last; ++i)
        if (a.word[i] != b.word[i])
            return false;
    return true;
}

// Bits 1 and 2 of the kind rank a request: kinds 2 and 3 both rank 2, kinds 4 and 5 rank 4, and
// kind 9 ranks 0. Kinds of equal rank can still differ, which coalescing treats as a case of its
// own.
std::uint32_t priority(const DispmanRequest& r)
{
    return static_cast<std::uint32_t>(r.word[W_kind]) & 6u;
}

// Only marks the entry, so that the other entries keep their places while coalescing walks the
// batch. The release has to come first, because it reads the class word that is then overwritten.
void drop(DispmanRequest* r, bool release)
{
    if (release)
        DispmanRequest_release(r);
    r->word[W_class] = DispmanClass_none;
}

// Shared edges count as inside, so a rectangle lies inside an equal one.
bool inside(const Rect& inner, const Rect& outer)
{
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Request functions

ErrorNumber Dispman_requestRepaint(EngineContext* ctx, std::uint32_t kind, std::uint32_t mode,
                                   const std::uintptr_t* area)
{
    if (ctx == nullptr || ctx->dispman == nullptr || area == nullptr)
        return Err_nullArgument;
    DispmanRequest r{};
    r.word[W_class] = DispmanClass_repaint;
    r.word[W_kind] = kind;
    r.word[W_flush] = 1;
    r.word[W_interrupts] = 1;
    r.word[8] = area[0];
    if (mode == 0) {
        Rect rect{asInt(area[1]), asInt(area[2]), asInt(area[3]), asInt(area[4])};
        if (Dispman_rectEmpty(rect))
            return Err_none;
        for (int i = 0; i < 4; ++i)
            r.word[9 + i] = area[1 + i];
    } else if (mode == 1) {
        auto* display = reinterpret_cast<DispmanDisplay*>(area[0]);
        if (display == nullptr)
            return Err_nullArgument;
        // Mode 1 reads only the display from area and copies its visible rectangle now; the queued
        // request does not follow a later change of it.
        r.word[9] = signedWord(display->visible.x0);
        r.word[10] = signedWord(display->visible.y0);
        r.word[11] = signedWord(display->visible.x1);
        r.word[12] = signedWord(display->visible.y1);
    } else {
        return Err_dispmanBadMode;
    }
    return postAndWake(ctx->dispman, &r);
}

namespace {

// Whether the document keeps a thumbnail window. A document that never had
// one (no page chosen yet, or a display's own) renews no thumbnail on a
// change: with the whole page list as its window every change of every page
// would redraw that page's thumbnail.
bool hasPageWindow(Umo_Document* document)
{
    Umo_ViewState* vs = nullptr;
    Umo_Document_viewState(document, &vs);
    if (vs == nullptr)
        return false;
    PalLockGuard guard(&vs->lock);
    // A negative first page stands for no window, since 0 is a valid first page.
    return vs->windowFirst >= 0;
}

}  // namespace

// Turns a changed area into a queued request and, if wanted, a thumbnail request. Mode 0 takes the
// rectangle as given, mode 1 asks the page list for it. A missing display manager or queue, an
// empty area and a page that cannot be found all end quietly with Err_none, because then there is
// nothing to redraw. The document goes in without a reference being taken here.
ErrorNumber Dispman_onAreaChanged(EngineContext* ctx, std::uint32_t kind, std::uint32_t mode, const void* area,
                                  std::uint32_t thumbnail, std::uint32_t interrupts, const std::uintptr_t* extra)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || area == nullptr || !queueReady(d))
        return Err_none;
    DispmanTarget target = *static_cast<const DispmanTarget*>(area);
    if (mode == 0) {
        if (Dispman_rectEmpty(target.rect))
            return Err_none;
    } else if (mode == 1) {
        if (Umo_PageList_getRect(target.document, target.page, target.subIndex, &target.rect) != Err_none)
            return Err_none;
    } else {
        return Err_dispmanBadMode;
    }
    DispmanRequest r{};
    r.word[W_class] = DispmanClass_areaChanged;
    r.word[W_kind] = kind;
    r.word[W_flush] = 1;
    r.word[W_interrupts] = interrupts;
    // The first extra word lands in W_hold, where DispmanDirtyList_add looks for the value 1.
    if (extra != nullptr)
        for (int i = 0; i < 4; ++i)
            r.word[4 + i] = extra[i];
    r.word[8] = reinterpret_cast<std::uintptr_t>(target.document);
    r.word[9] = signedWord(target.page);
    r.word[10] = signedWord(target.subIndex);
    r.word[11] = signedWord(target.rect.x0);
    r.word[12] = signedWord(target.rect.y0);
    r.word[13] = signedWord(target.rect.x1);
    r.word[14] = signedWord(target.rect.y1);
    r.word[15] = target.word;
    ErrorNumber err = postAndWake(d, &r);
    if (thumbnail == 0 || d->thumbnailsEnabled == 0 || !hasPageWindow(target.document))
        return err;
    // A changed page inside the document's thumbnail window gets its
    // thumbnail made again (through the thumbnail hook).
    return Umo_Document_requestThumbnail(target.document, target.page, target.subIndex);
}

namespace {

// The area of a node's first item in its page's coordinates: its box plus
// its offsets (the item's own and the walk's: items of a continuous-view
// page lie in their chunks), or, for an item whose box is empty, its offset
// and natural size.
struct FirstBox {
    Umo_Node* node;
    Rect area;
    bool found;
};

// Called by the page walk for its items; it passes over those of other nodes and stops the walk at
// the first match.
ErrorNumber firstBoxOf(RenderItem* item, void* data, Umo_Page*, const RectPoint* offset, int* stop)
{
    auto* f = static_cast<FirstBox*>(data);
    if (item->node != f->node)
        return Err_none;
    const Rect& b = item->box;
    // Both offsets add up: a box from x 10 to 50 with an item offset of 5 and a walk offset of 100
    // gives 115 to 155.
    std::int32_t dx = item->dx + offset->x, dy = item->dy + offset->y;
    if (b.x0 < b.x1 && b.y0 < b.y1) {
        f->area = {b.x0 + dx, b.y0 + dy, b.x1 + dx, b.y1 + dy};
    } else {
        // The box's own corner is left out here. A box with x 10 to 50 and y 20 to 20 at offset 5,
        // 7 gives {5, 7, 45, 7}: the width survives and the missing height counts as 0.
        std::int32_t w = b.x1 > b.x0 ? b.x1 - b.x0 : 0;
        std::int32_t h = b.y1 > b.y0 ? b.y1 - b.y0 : 0;
        f->area = {dx, dy, dx + w, dy + h};
    }
    f->found = true;
    *stop = 1;
    return Err_none;
}

}  // namespace

// Finds where the node is drawn by walking the page's items, then queues that area. It returns 1
// and queues nothing when no item belongs to the node.
ErrorNumber Dispman_onNodeChanged(EngineContext* ctx, const DispmanTarget* page, Umo_Node* node,
                                  const std::uintptr_t* extra)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr || page == nullptr || !queueReady(d))
        return Err_none;
    Umo_PageEntryHold entry;
    ERR_TRY(Umo_PageList_get(&entry, page->document, page->page, page->subIndex, 0));
    FirstBox first{node, {}, false};
    int stop = 0;
    ErrorNumber err = Umo_Page_walkItems(Umo_PageList_pageOf(entry.get()), firstBoxOf, &first, &stop, nullptr);
    // The page is let go before the walk's result is looked at, so it is not held while the
    // request is posted.
    entry.reset();
    ERR_TRY(err);
    if (!first.found)
        return 1;
    const Rect& area = first.area;
    // The node itself is not stored, so two nodes with the same area on the same page give equal
    // requests, and coalescing keeps the first. Word 15 stays 0, which matters because it is
    // compared as well.
    DispmanRequest r{};
    r.word[W_class] = DispmanClass_nodeChanged;
    r.word[W_kind] = DispmanKind_node;
    r.word[W_flush] = 1;
    r.word[W_interrupts] = 1;
    if (extra != nullptr)
        for (int i = 0; i < 4; ++i)
            r.word[4 + i] = extra[i];
    r.word[8] = reinterpret_cast<std::uintptr_t>(page->document);
    r.word[9] = signedWord(page->page);
    r.word[10] = signedWord(page->subIndex);
    r.word[11] = signedWord(area.x0);
    r.word[12] = signedWord(area.y0);
    r.word[13] = signedWord(area.x1);
    r.word[14] = signedWord(area.y1);
    return postAndWake(d, &r);
}

ErrorNumber Dispman_requestPan(EngineContext* ctx, std::uint32_t mode, DispmanDisplay* display,
                               Umo_Document* document, std::int32_t page, std::int32_t subIndex, Umo_Node* node,
                               std::int32_t dx, std::int32_t dy)
{
    if (ctx == nullptr || ctx->dispman == nullptr)
        return Err_nullArgument;
    // A pan by nothing is dropped before a reference is taken; mode 3 goes through even with zero
    // offsets.
    if (mode != 3 && dx == 0 && dy == 0)
        return Err_none;
    // Coalescing adds up only neighbouring pans of the same kind, so the kind also decides which
    // moves may be merged.
    std::uint32_t kind = mode == 2 ? 5 : mode == 3 ? 6 : 7;
    DispmanRequest r = movement(DispmanClass_pan, kind, display, document, page, subIndex, node);
    r.word[13] = signedWord(dx);
    r.word[14] = signedWord(dy);
    return postAndWake(ctx->dispman, &r);
}

// The zoom value goes into word 13 and its point into 14 and 15. When zooms are merged only word
// 13 is taken from the later one, so the earlier point stays.
ErrorNumber Dispman_requestZoom(EngineContext* ctx, std::uint32_t kind, DispmanDisplay* display,
                                Umo_Document* document, std::int32_t page, std::int32_t subIndex, Umo_Node* node,
                                std::int32_t zoom, std::int32_t x, std::int32_t y)
{
    if (ctx == nullptr || ctx->dispman == nullptr)
        return Err_nullArgument;
    DispmanRequest r = movement(DispmanClass_zoom, kind, display, document, page, subIndex, node);
    r.word[13] = signedWord(zoom);
    r.word[14] = signedWord(x);
    r.word[15] = signedWord(y);
    return postAndWake(ctx->dispman, &r);
}

ErrorNumber Dispman_requestScrollTo(EngineContext* ctx, std::uint32_t kind, DispmanDisplay* display,
                                    Umo_Document* document, std::int32_t page, std::int32_t subIndex, Umo_Node* node,
                                    std::int32_t x, std::int32_t y)
{
    if (ctx == nullptr || ctx->dispman == nullptr)
        return Err_nullArgument;
    DispmanRequest r = movement(DispmanClass_scrollTo, kind, display, document, page, subIndex, node);
    r.word[13] = signedWord(x);
    r.word[14] = signedWord(y);
    return postAndWake(ctx->dispman, &r);
}

ErrorNumber Dispman_requestShowPage(EngineContext* ctx, std::uint32_t kind, DispmanDisplay* display,
                                    Umo_Document* document, std::int32_t page, std::int32_t subIndex, Umo_Node* node,
                                    Umo_Document* other, std::int32_t otherPage, std::int32_t otherSubIndex)
{
    if (ctx == nullptr || ctx->dispman == nullptr)
        return Err_nullArgument;
    DispmanRequest r = movement(DispmanClass_showPage, kind, display, document, page, subIndex, node);
    // The second document gets a reference of its own, in word 13; DispmanRequest_release gives it
    // back for this class only.
    Umo_Document* ref = nullptr;
    Umo_Document_refInto(&ref, other);
    r.word[13] = reinterpret_cast<std::uintptr_t>(ref);
    r.word[14] = signedWord(otherPage);
    r.word[15] = signedWord(otherSubIndex);
    return postAndWake(ctx->dispman, &r);
}

ErrorNumber Dispman_clearDisplayPending(EngineContext* ctx, DispmanDisplay* display)
{
    if (ctx == nullptr || ctx->dispman == nullptr || display == nullptr)
        return Err_nullArgument;
    DispmanRequest r{};
    r.word[W_class] = DispmanClass_clearPending;
    r.word[W_interrupts] = 1;
    r.word[8] = reinterpret_cast<std::uintptr_t>(display);
    return postAndWake(ctx->dispman, &r);
}

// Interrupts a running full pass where that is allowed, then signals the updater in any case. A
// null request counts as one that may interrupt; a dirtyOnly request leaves the pass running.
void Dispman_wakeUpdater(Dispman* d, const DispmanRequest* request)
{
    if (d == nullptr)
        return;
    if (request == nullptr || request->word[W_kind] != DispmanKind_dirtyOnly) {
        PalLock_enter(&d->stateLock);
        if (d->updaterState == DispmanState_full && d->interruptsAllowed == 1) {
            // Leaving the full state under the lock means that a second request finds it already
            // interrupted and does not stop the thread again.
            d->updaterState = DispmanState_interrupted;
            (void)PalThread_stop(d->updaterThread);
        }
        PalLock_leave(&d->stateLock);
    }
    PalSync_signal(&d->updaterWake);
}

// Polls until the queue is empty, the updater idle and no full pass owed, sleeping on idleWake
// between looks. Idleness is tested before the running flag, so a drained queue gives Err_none
// even when the updater is no longer running.
ErrorNumber Dispman_waitIdle(EngineContext* ctx, int timeoutMs)
{
    Dispman* d = ctx != nullptr ? ctx->dispman : nullptr;
    if (d == nullptr)
        return Err_nullArgument;
    // A negative timeout counts as 0: the state is looked at once and, if busy, the answer is
    // Err_wait.
    const std::uint64_t deadline = Pal_tickCount64() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    for (;;) {
        // The batch taker marks the updater busy under the queue's lock
        // (DispmanQueue_takeBatch): an empty queue read before an idle
        // state is never a batch in between.
        DispmanQueue_lock(&d->queue);
        const bool queued = d->queue.incomingCount != 0;
        DispmanQueue_unlock(&d->queue);
        PalLock_enter(&d->stateLock);
        const bool idle = d->updaterState == DispmanState_idle;
        PalLock_leave(&d->stateLock);
        if (!queued && idle && __atomic_load_n(&d->fullPassPending, __ATOMIC_ACQUIRE) == 0) {
            // Another thread may wait too: the event it would have had is
            // handed on.
            PalSync_signal(&d->idleWake);
            return Err_none;
        }
        PalLock_enter(&d->runningLock);
        const bool running = d->running == 1;
        PalLock_leave(&d->runningLock);
        if (!running)
            return Err_stopped;
        const std::uint64_t now = Pal_tickCount64();
        if (now >= deadline)
            return Err_wait;
        // The remaining time is above 0 and no larger than timeoutMs, so it fits an int. Results
        // other than a stop are not judged here; the loop looks again and the deadline ends it.
        const ErrorNumber woken = PalSync_timedWaitOrStop(&d->idleWake, static_cast<int>(deadline - now));
        if (woken == Err_stopped)
            return woken;
    }
}

// ---------------------------------------------------------------------------
// Queue

ErrorNumber DispmanQueue_init(DispmanQueue* q, EngineContext* ctx, std::uint32_t base)
{
    // Clearing first gives the counters, read index and representatives their empty state. The
    // base must fit 16 bits, because it becomes the starting capacity.
    std::memset(q, 0, sizeof *q);
    q->base = base;
    q->incoming = static_cast<DispmanRequest*>(Heap_alloc(base * sizeof(DispmanRequest)));
    q->working = static_cast<DispmanRequest*>(Heap_alloc(base * sizeof(DispmanRequest)));
    ErrorNumber err = q->incoming != nullptr && q->working != nullptr ? Err_none : Err_outOfMemory;
    if (err == Err_none)
        err = PalLock_init(ctx, &q->lock);
    // Both arrays exist or neither does: one that was obtained is freed when the other, or the
    // lock, fails.
    if (err != Err_none) {
        Heap_free(q->incoming);
        Heap_free(q->working);
        q->incoming = q->working = nullptr;
        return err;
    }
    q->incomingCapacity = q->workingCapacity = static_cast<std::uint16_t>(base);
    return Err_none;
}

// The rank is entered before the lock and left after it, so it covers the whole time the lock is
// held. Use this pair, not PalLock on its own, for the queue's lock.
void DispmanQueue_lock(DispmanQueue* q)
{
    LockRank_enter(&q->lock, LockRank_displayQueue, nullptr);
    PalLock_enter(&q->lock);
}

void DispmanQueue_unlock(DispmanQueue* q)
{
    PalLock_leave(&q->lock);
    LockRank_leave(&q->lock);
}

// Appends under the queue's lock, so posting threads are served one at a time. If growing fails
// nothing has been stored, and the references in the request remain the caller's.
ErrorNumber DispmanQueue_post(DispmanQueue* q, const DispmanRequest* request)
{
    QueueGuard guard(q);
    if (q->incoming == nullptr)
        return Err_outOfMemory;
    if (q->incomingCount == q->incomingCapacity)
        ERR_TRY(grow(&q->incoming, &q->incomingCapacity, &q->incomingShrink, q->base));
    DispmanRequest* slot = &q->incoming[q->incomingCount++];
    *slot = *request;
    if (request->word[W_class] == DispmanClass_pan)
        q->incomingPan = slot;
    else if (request->word[W_class] == DispmanClass_zoom)
        q->incomingZoom = slot;
    return Err_none;
}

// Exchanges the filled incoming array for the working one, so that posting can go on while the
// batch is worked through. The previous batch must have been read to its end: its array becomes
// the empty incoming one, and unread entries would be lost along with their references.
bool DispmanQueue_takeBatch(Dispman* d)
{
    DispmanQueue* q = &d->queue;
    QueueGuard guard(q);
    if (q->incomingCount == 0)
        return false;
    // This has to come before the swap, while the array still goes with the count of entries that
    // filled it.
    shrinkRule(&q->incoming, &q->incomingCapacity, q->incomingCount, &q->incomingShrink, q->base);
    std::swap(q->incoming, q->working);
    // Capacity and shrink counter belong to an array and move with it.
    std::swap(q->incomingCapacity, q->workingCapacity);
    std::swap(q->incomingShrink, q->workingShrink);
    q->workingCount = q->incomingCount;
    q->incomingCount = 0;
    q->incomingPan = q->incomingZoom = nullptr;
    q->batchPan = q->batchZoom = nullptr;
    q->readIndex = 0;
    // The state lock is taken inside the queue's lock; code that needs both must keep this order
    // or two threads can block each other.
    PalLock_enter(&d->stateLock);
    // Busy from the moment the queue is seen empty: a Dispman_waitIdle
    // never finds the batch gone and the updater still idle.
    d->updaterState = DispmanState_quick;
    // A batch in which no request has W_interrupts set withdraws the permission, so wakeUpdater
    // will not stop a full pass. Nothing here grants it again.
    if (d->interruptsAllowed == 1) {
        bool any = false;
        for (std::uint16_t i = 0; i < q->workingCount; ++i)
            any = any || q->working[i].word[W_interrupts] != 0;
        if (!any)
            d->interruptsAllowed = 0;
    }
    PalLock_leave(&d->stateLock);
    DispmanQueue_coalesce(q);
    return q->workingCount != 0;
}

// Hands out a copy and moves on, which passes the entry's references to the caller. At the end the
// request is zeroed with class none. No lock is taken, so it must not run beside takeBatch, which
// swaps the array.
void DispmanQueue_next(DispmanQueue* q, DispmanRequest* request)
{
    if (q->readIndex >= q->workingCount) {
        std::memset(request, 0, sizeof *request);
        request->word[W_class] = DispmanClass_none;
        return;
    }
    *request = q->working[q->readIndex++];
}

// Puts a request where the next read finds it. With 5 entries and readIndex 2, entries 2 to 4 move
// to 3 to 5 and the new one takes place 2. If growing fails, the batch is unchanged.
ErrorNumber DispmanQueue_pushFront(DispmanQueue* q, const DispmanRequest* request)
{
    if (q->workingCount == q->workingCapacity)
        ERR_TRY(grow(&q->working, &q->workingCapacity, &q->workingShrink, q->base));
    std::memmove(&q->working[q->readIndex + 1], &q->working[q->readIndex],
                 (q->workingCount - q->readIndex) * sizeof(DispmanRequest));
    q->working[q->readIndex] = *request;
    ++q->workingCount;
    return Err_none;
}

void DispmanRequest_release(DispmanRequest* r)
{
    std::uintptr_t cls = r->word[W_class];
    // The range test relies on the movement classes being numbered without a gap. A new class that
    // owns references has to lie inside it or be handled here.
    if (cls >= DispmanClass_pan && cls <= DispmanClass_showPage) {
        Umo_Document_release(docWord(*r, 9));
        r->word[9] = 0;
        if (cls == DispmanClass_showPage) {
            Umo_Document_release(docWord(*r, 13));
            r->word[13] = 0;
        }
    }
}

// Merges the batch in one walk. Each class has one representative, and a later request is compared
// with that one only, not with all the earlier ones. Absorbed requests are marked none, and the
// closing loop removes them. The table is indexed by class, so nodeChanged has to stay below 7.
void DispmanQueue_coalesce(DispmanQueue* q)
{
    DispmanRequest* rep[7] = {};
    DispmanRequest* zoom9 = nullptr;
    DispmanRequest* zoom10 = nullptr;
    for (std::uint16_t i = 0; i < q->workingCount; ++i) {
        DispmanRequest* r = &q->working[i];
        std::uintptr_t cls = r->word[W_class];
        // Classes above nodeChanged are neither merged nor given a representative.
        if (cls > DispmanClass_nodeChanged)
            continue;
        // Zoom kinds 9 and 10 have a slot each, apart from other zooms. On the same node, values
        // 120 and then 150 leave the first request with 150. A zoom for another node stays in the
        // batch as it is.
        if (cls == DispmanClass_zoom && (r->word[W_kind] == 9 || r->word[W_kind] == 10)) {
            DispmanRequest*& z = r->word[W_kind] == 9 ? zoom9 : zoom10;
            if (z != nullptr && z->word[12] == r->word[12]) {
                z->word[13] = r->word[13];
                drop(r, true);
            } else if (z == nullptr) {
                z = r;
            }
            continue;
        }
        // A reference to the slot, so assigning p below changes the representative for the
        // requests that follow.
        DispmanRequest*& p = rep[cls];
        if (p == nullptr) {
            p = r;
            if (cls == DispmanClass_pan)
                q->batchPan = r;
            else if (cls == DispmanClass_zoom)
                q->batchZoom = r;
            continue;
        }
        switch (cls) {
        case DispmanClass_repaint:
        case DispmanClass_areaChanged: {
            int last = cls == DispmanClass_repaint ? 12 : 15;
            if (!wordsEqual(*p, *r, 8, last))
                break;
            // Kind 2 followed by 4 keeps the later, 4 followed by 2 keeps the earlier, and so do
            // equal kinds. Kinds 2 and 3 rank the same but differ, so both stay. No references are
            // involved.
            if (priority(*r) > priority(*p)) {
                drop(p, false);
                p = r;
            } else if (!(r->word[W_kind] != p->word[W_kind] && priority(*r) == priority(*p))) {
                drop(r, false);
            }
            break;
        }
        case DispmanClass_pan:
            if (p->word[12] != r->word[12])
                break;
            // The newest kind takes over as representative, so kinds 7, 5, 7 stay three requests:
            // joining the outer two would move a pan past the one between them.
            if (p->word[W_kind] != r->word[W_kind]) {
                p = r;
                q->batchPan = r;
            } else {
                // Pans are relative and add up: dx 3 and dx 4 become 7. The earlier request keeps
                // its document reference, and the later one's is released.
                p->word[13] = signedWord(asInt(p->word[13]) + asInt(r->word[13]));
                p->word[14] = signedWord(asInt(p->word[14]) + asInt(r->word[14]));
                drop(r, true);
            }
            break;
        case DispmanClass_zoom:
            if (p->word[12] != r->word[12])
                break;
            if (p->word[W_kind] != r->word[W_kind]) {
                p = r;
                q->batchZoom = r;
            } else {
                // A zoom replaces the earlier value instead of adding to it.
                p->word[13] = r->word[13];
                drop(r, true);
            }
            break;
        case DispmanClass_scrollTo:
        case DispmanClass_showPage: {
            if (p->word[12] != r->word[12])
                break;
            int last = cls == DispmanClass_scrollTo ? 14 : 15;
            if (priority(*r) > priority(*p)) {
                // The later one wins and keeps its own offsets.
                drop(p, true);
                p = r;
            } else if (r->word[W_kind] == p->word[W_kind] || priority(*r) < priority(*p)) {
                // The earlier request keeps its place and kind but takes over the later one's
                // values. Different kinds of equal rank fall through, and both stay.
                if (cls == DispmanClass_showPage) {
                    // The reference in word 13 changes owner: the earlier one is released before
                    // it is overwritten, and the later request's word is zeroed so that drop does
                    // not release what was just handed over.
                    Umo_Document_release(docWord(*p, 13));
                    p->word[13] = r->word[13];
                    r->word[13] = 0;
                }
                for (int w = 13; w <= last; ++w)
                    if (!(cls == DispmanClass_showPage && w == 13))
                        p->word[w] = r->word[w];
                drop(r, true);
            }
            break;
        }
        case DispmanClass_nodeChanged:
            if (wordsEqual(*p, *r, 8, 15))
                drop(r, false);
            break;
        default: break;
        }
    }
    // Close the gaps; keep the representatives' positions right.
    std::uint16_t n = 0;
    for (std::uint16_t i = 0; i < q->workingCount; ++i) {
        if (q->working[i].word[W_class] == DispmanClass_none)
            continue;
        // The pointer follows its entry: in A, none, B with batchPan on B, B moves from place 2 to
        // 1 and batchPan with it. As n never exceeds i, a corrected pointer is not matched again.
        if (q->batchPan == &q->working[i])
            q->batchPan = &q->working[n];
        if (q->batchZoom == &q->working[i])
            q->batchZoom = &q->working[n];
        if (n != i)
            q->working[n] = q->working[i];
        ++n;
    }
    q->workingCount = n;
}

// Releases what is still owned: working entries before readIndex went to the callers of
// DispmanQueue_next and are skipped. No other thread may use the queue any more, since its lock is
// destroyed too.
void DispmanQueue_free(DispmanQueue* q)
{
    if (q->working != nullptr)
        for (std::uint16_t i = q->readIndex; i < q->workingCount; ++i)
            DispmanRequest_release(&q->working[i]);
    if (q->incoming != nullptr)
        for (std::uint16_t i = 0; i < q->incomingCount; ++i)
            DispmanRequest_release(&q->incoming[i]);
    PalLock_destroy(&q->lock);
    Heap_free(q->incoming);
    Heap_free(q->working);
    q->incoming = q->working = nullptr;
    q->incomingCount = q->workingCount = 0;
}

// ---------------------------------------------------------------------------
// Dirty lists

ErrorNumber DispmanDirtyList_init(DispmanDirtyList* list, std::uint32_t base)
{
    std::memset(list, 0, sizeof *list);
    list->base = base;
    list->entries = static_cast<DispmanTarget*>(Heap_alloc(base * sizeof(DispmanTarget)));
    if (list->entries == nullptr)
        return Err_outOfMemory;
    list->capacity = static_cast<std::uint16_t>(base);
    return Err_none;
}

void DispmanDirtyList_free(DispmanDirtyList* list)
{
    Heap_free(list->entries);
    list->entries = nullptr;
    list->capacity = list->count = 0;
}

// Records an area for the full pass and marks that pass as owed. The entry's own word is replaced
// by the hold mark, 1 only if the request's W_hold is exactly 1.
ErrorNumber DispmanDirtyList_add(Dispman* d, DispmanDirtyList* list, const DispmanTarget* entry,
                                 const DispmanRequest* request)
{
    if (list->entries == nullptr)
        return Err_outOfMemory;
    if (list->count == list->capacity)
        ERR_TRY(grow(&list->entries, &list->capacity, &list->shrink, list->base));
    DispmanTarget* e = &list->entries[list->count++];
    *e = *entry;
    e->word = request != nullptr && request->word[W_hold] == 1 ? 1 : 0;
    // Set only after the entry is stored; it pairs with the acquire load in Dispman_waitIdle,
    // which is not idle while this is non-zero.
    __atomic_store_n(&d->fullPassPending, 1u, __ATOMIC_RELEASE);
    return Err_none;
}

// The pointer is good only until the next add, which may move the array.
DispmanTarget* DispmanDirtyList_last(DispmanDirtyList* list)
{
    return list->count == 0 ? nullptr : &list->entries[list->count - 1];
}

void DispmanDirtyList_pop(DispmanDirtyList* list)
{
    if (list->count > 0)
        --list->count;
}

bool DispmanDirtyList_prepare(DispmanDirtyList* list)
{
    if (list->count == 0)
        return false;
    // Runs before compacting, so the size is judged by how many areas were added, not by how many
    // remain.
    shrinkRule(&list->entries, &list->capacity, list->count, &list->shrink, list->base);
    DispmanDirtyList_compact(list);
    return true;
}

// Compares entries pairwise within the same document, page and subIndex and drops a rectangle that
// lies inside another; mere overlap keeps both. A null document marks an entry as dropped.
void DispmanDirtyList_compact(DispmanDirtyList* list)
{
    DispmanTarget* e = list->entries;
    for (std::uint16_t i = 0; i < list->count; ++i) {
        if (e[i].document == nullptr)
            continue;
        for (std::uint16_t j = static_cast<std::uint16_t>(i + 1); j < list->count; ++j) {
            if (e[j].document == nullptr || e[j].document != e[i].document || e[j].page != e[i].page ||
                e[j].subIndex != e[i].subIndex)
                continue;
            if (inside(e[j].rect, e[i].rect)) {
                e[j].document = nullptr;
            } else if (inside(e[i].rect, e[j].rect)) {
                // The survivor takes the earlier entry's word: {0, 0, 10, 10} with word 1, then
                // {0, 0, 20, 20} with word 0, leaves the larger one with word 1.
                e[j].word = e[i].word;
                e[i].document = nullptr;
                // Entry i is gone, so its comparisons end; entry j meets the remaining ones in its
                // own turn.
                break;
            }
        }
    }
    std::uint16_t n = 0;
    for (std::uint16_t i = 0; i < list->count; ++i)
        if (e[i].document != nullptr)
            e[n++] = e[i];
    list->count = n;
}
