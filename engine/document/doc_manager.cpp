// The document manager: update requests, the relayout timer with its back-off
// while loading, the "Umo_manager" pass and its notices.
// Umo_Document_ here: the manager's event and style-change entry points and relayoutParent.
#include "engine/document/doc_manager.h"

#include <atomic>
#include <cstring>

#include "engine/document/deferred.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_records.h"
#include "engine/document/load_job.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/umo_event.h"
#include "engine/document/document_internal.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"
#include "runtime/task.h"
#include "runtime/timer.h"

namespace {

constexpr std::uint32_t k_initialInterval = 1000;
constexpr std::uint32_t k_passInterval = 10000;  // while a pass runs
constexpr std::uint32_t k_loadedInterval = 200;
constexpr std::uint32_t k_minInterval = 1000;
constexpr std::uint32_t k_maxInterval = 60000;
constexpr std::uint32_t k_taskStack = 18432;
// While a viewer waits for pages that the loaded content does not fill yet,
// passes follow the load closely, at most every 20 ms and never more than a
// fifth of the time busy with layout.
constexpr std::uint32_t k_shortInterval = 20;

// The manager is published once it is whole and taken away at shutdown,
// while listeners, timers and image threads may be reading it: the word is
// read and written atomically.
Umo_Manager* managerOf(Umo_Document* document)
{
    return document != nullptr ? std::atomic_ref<Umo_Manager*>(document->manager).load(std::memory_order_acquire)
                               : nullptr;
}

void publishManager(Umo_Document* document, Umo_Manager* m)
{
    std::atomic_ref<Umo_Manager*>(document->manager).store(m, std::memory_order_release);
}

// The manager with the document's manager lock held, or null without it.
// Shutdown takes the manager away under that lock before freeing it, so a
// thread that read the word just before (an image's decode thread ending its
// load as the document closes) reads it again under the lock and finds it
// gone instead of using the freed record. The first read also spares a
// closed document's shell, whose lock is gone, from being locked at all.
class LockedManager {
public:
    explicit LockedManager(Umo_Document* document)
    {
        if (managerOf(document) == nullptr)
            return;
        PalLock_enter(&document->managerLock);
        manager_ = managerOf(document);
        if (manager_ != nullptr)
            lock_ = &document->managerLock;
        else
            PalLock_leave(&document->managerLock);
    }
    ~LockedManager() { unlock(); }
    LockedManager(const LockedManager&) = delete;
    LockedManager& operator=(const LockedManager&) = delete;
    Umo_Manager* get() const { return manager_; }
    void unlock()
    {
        PalLock_leave(lock_);
        lock_ = nullptr;
    }

private:
    Umo_Manager* manager_ = nullptr;
    PalLock* lock_ = nullptr;
};

void post(Umo_Document* document, std::uint32_t code)
{
    EngineContext* ctx = document->engine;
    Umo_Notification n{code, document, nullptr, 0};
    // A notice that finds no memory is dropped: the pass itself is done, and
    // the next pass or the updates-done notice tells the listeners again.
    (void)Umo_postEvent(ctx != nullptr ? ctx->mainQueue : nullptr, &n);
}

void clearRequests(Umo_Manager* m)
{
    for (std::uint32_t i = 0; i < Umo_Manager_maxRequests; ++i) {
        std::memset(&m->requests[i], 0, sizeof(Umo_ManagerRequest));
        m->requests[i].kind = Umo_Request_empty;
    }
    m->requestCount = 0;
}

void releaseRequestNodes(Umo_Document* document, Umo_ManagerRequest* requests, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        if (requests[i].kind == Umo_Request_nodeStyle)
            Umo_Node_release(document, requests[i].node);
    }
}

void cancelTimer(Umo_Document* document, Umo_Manager* m)
{
    EngineContext* ctx = document->engine;
    if (m->timer != 0)
        EngineTimer_cancel(ctx != nullptr ? ctx->mainQueue : nullptr, &m->timer);
}

// Puts collected nodes back on the discard list for the next pass.
void putBackDiscarded(Umo_Document* document, Umo_Node* list)
{
    if (list == nullptr)
        return;
    Umo_Node* last = list;
    for (Umo_Node* n = list; n != nullptr; n = n->next) {
        n->flags &= ~Umo_NodeFlag_destroying;
        n->flags |= Umo_NodeFlag_discarded;
        last = n;
    }
    PalLockGuard guard(&document->lock);
    last->next = document->discardList;
    document->discardList = list;
}

}  // namespace

std::uint32_t Umo_Manager_nextInterval(std::uint32_t loadFinished, std::uint64_t elapsedMs)
{
    if (loadFinished != 0)
        return k_loadedInterval;
    std::uint64_t interval = elapsedMs * 6;
    if (interval < k_minInterval)
        return k_minInterval;
    return interval > k_maxInterval ? k_maxInterval : static_cast<std::uint32_t>(interval);
}

ErrorNumber Umo_Manager_init(EngineContext* ctx, Umo_Document* document)
{
    if (document == nullptr)
        return Err_nullArgument;
    auto* m = static_cast<Umo_Manager*>(Heap_calloc(1, sizeof(Umo_Manager)));
    auto* requests =
        static_cast<Umo_ManagerRequest*>(Heap_calloc(Umo_Manager_maxRequests, sizeof(Umo_ManagerRequest)));
    if (m == nullptr || requests == nullptr) {
        Heap_free(m);
        Heap_free(requests);
        return Err_outOfMemory;
    }
    m->interval = k_initialInterval;
    m->requests = requests;
    clearRequests(m);
    // Whole before the listener can see it: the main queue may deliver a
    // notice to the listener on its own thread at once.
    publishManager(document, m);
    if (ctx != nullptr && ctx->mainQueue != nullptr) {
        ErrorNumber err = EventQueue_addListener(ctx, ctx->mainQueue, EventType_documentNotification,
                                                 Umo_Manager_onEngineEvent, document);
        if (err != Err_none) {
            publishManager(document, nullptr);
            Heap_free(requests);
            Heap_free(m);
            return err;
        }
    }
    return Err_none;
}

void Umo_Manager_shutdown(Umo_Document* document)
{
    Umo_Manager* m = managerOf(document);
    if (m == nullptr)
        return;
    EngineContext* ctx = document->engine;
    if (ctx != nullptr && ctx->mainQueue != nullptr)
        (void)EventQueue_removeListener(ctx->mainQueue, EventType_documentNotification,
                                        Umo_Manager_onEngineEvent, document);
    PalLock_enter(&document->managerLock);
    cancelTimer(document, m);
    m->closing = 1;
    Task* task = m->task;
    m->task = nullptr;
    (void)Task_cancel(task);
    PalLock_leave(&document->managerLock);
    // The body sees closing and ends; a task that never began is taken out.
    Task_wait(task);
    PalLock_enter(&document->managerLock);
    m->pending = 0;
    m->runAgain = 0;
    m->running = 0;
    m->hold = 0;
    Umo_ManagerRequest* requests = m->requests;
    const std::uint32_t count =
        m->requestCount < Umo_Manager_maxRequests ? m->requestCount : Umo_Manager_maxRequests;
    m->requests = nullptr;
    publishManager(document, nullptr);
    PalLock_leave(&document->managerLock);
    // The requests' node references go after the manager's lock: a release
    // takes the tree's read lock, and a writer holding the tree asks for the
    // manager's lock (Umo_Manager_request), which would wait for each other.
    // The manager is unpublished by now, so such a writer finds none.
    releaseRequestNodes(document, requests, count);
    Heap_free(requests);
    Heap_free(m);
}

ErrorNumber Umo_Manager_request(Umo_Document* document, const Umo_ManagerRequest* request)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr) {
        if (request != nullptr && request->kind == Umo_Request_nodeStyle)
            Umo_Node_release(document, request->node);
        return Err_none;
    }
    bool stored = false;
    ErrorNumber err = Err_none;
    if (m->closing == 0) {
        if (request != nullptr) {
            if (m->requestCount == 0 && m->pending != 0) {
                m->requestCount = Umo_Manager_maxRequests + 1;
            } else {
                if (m->requestCount < Umo_Manager_maxRequests) {
                    m->requests[m->requestCount] = *request;
                    stored = true;
                }
                if (m->requestCount <= Umo_Manager_maxRequests)
                    ++m->requestCount;
            }
            if (m->requestCount > Umo_Manager_maxRequests)
                ++m->wholeSerial;  // the requests given up leave no mark
        } else {
            if (m->requestCount > 0)
                m->requestCount = Umo_Manager_maxRequests + 1;
            ++m->wholeSerial;
        }
        if (m->pending == 0)
            err = Umo_Manager_armTimer(document);
    }
    locked.unlock();
    if (!stored && request != nullptr && request->kind == Umo_Request_nodeStyle)
        Umo_Node_release(document, request->node);
    return err;
}

ErrorNumber Umo_Manager_requestRepaints(Umo_Document* document)
{
    {
        LockedManager locked(document);
        Umo_Manager* m = locked.get();
        if (m == nullptr || m->closing != 0)
            return Err_none;
        m->repaintsOwed = 1;
    }
    return Umo_Manager_request(document, nullptr);
}

ErrorNumber Umo_Manager_requestChanged(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr || m->closing != 0)
        return Err_none;
    m->checkOwed = 1;
    return m->pending == 0 ? Umo_Manager_armTimer(document) : Err_none;
}

ErrorNumber Umo_Manager_armTimer(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return Err_nullArgument;
    EngineContext* ctx = document->engine;
    cancelTimer(document, m);
    std::uint32_t id = 0;
    EventQueue* queue = ctx != nullptr ? ctx->mainQueue : nullptr;
    ErrorNumber err =
        EngineTimer_startAt(ctx, queue, EngineTimer_now(queue) + m->interval, Umo_Manager_onTimer, document, &id);
    if (err != Err_none || id == 0) {
        m->pending = 0;
        return err;
    }
    m->timer = id;
    m->pending = 1;
    if (m->pauseCount > 0)
        (void)EngineTimer_suspend(ctx->mainQueue, id);
    return Err_none;
}

void Umo_Manager_onTimer(EngineContext* ctx, void* document)
{
    Umo_Notification n{Umo_Notify_relayoutTimer, static_cast<Umo_Document*>(document), nullptr, 0};
    (void)Umo_postEvent(ctx != nullptr ? ctx->mainQueue : nullptr, &n);
}

bool Umo_Manager_needsWork(Umo_Document* document)
{
    Umo_Manager* m = managerOf(document);
    if (m == nullptr || m->closing != 0)
        return false;
    // The parent link is cut under the document's own lock when its node
    // goes, while the manager asks here under its own: read it whole.
    Umo_Document* parent = std::atomic_ref<Umo_Document*>(document->parent).load(std::memory_order_acquire);
    return Umo_Document_isDisplay(document) != 0 || document->isAppDocument != 0 ||
           (parent != nullptr && document->frameContent == 0);
}

ErrorNumber Umo_Manager_start(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return Err_nullArgument;
    ErrorNumber err = Err_none;
    bool notifyClosing = false, retry = false;
    std::uint32_t notify = 0, running = 0, hold = 0;
    if (Umo_Manager_needsWork(document)) {
        if (m->task == nullptr) {
            int priority = Umo_Document_isDisplay(document) != 0 ? 2 : 1;
            err = Task_submit(document->engine, &m->task, priority, Umo_manager, document, nullptr, k_taskStack,
                              "Umo_manager");
            // Pending work whose task could not start would wait for ever:
            // no task clears pending, and later requests only arm the timer
            // while nothing is pending. The timer tries again.
            retry = err != Err_none && m->pending != 0;
        }
    } else {
        m->pending = 0;
        m->runAgain = 0;
        if (m->closing != 0) {
            m->stopped = 1;
            notifyClosing = true;
            notify = m->notify;
            running = m->running;
            hold = m->hold;
        }
    }
    locked.unlock();
    if (notifyClosing)
        (void)Umo_Manager_notify(document, notify, 0, running, hold);
    if (retry)
        (void)Umo_Manager_armTimer(document);  // failing, it clears pending
    return err;
}

void Umo_Manager_runNow(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return;
    bool start = m->pending != 0 && m->runAgain == 0;
    if (start) {
        cancelTimer(document, m);
        m->runAgain = 1;
    }
    locked.unlock();
    if (start)
        (void)Umo_Manager_start(document);
}

bool Umo_Manager_isIdle(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return true;
    return m->pending == 0 && m->running == 0 && m->task == nullptr;
}

void Umo_Manager_passCounts(Umo_Document* document, std::uint32_t* begun, std::uint32_t* ended)
{
    *begun = *ended = 0;
    LockedManager locked(document);
    if (Umo_Manager* m = locked.get()) {
        *begun = m->passesBegun;
        *ended = m->passCount;
    }
}

void Umo_Manager_loadTaskStarted(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return;
    ++m->loadTasks;
}

void Umo_Manager_loadTaskEnded(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return;
    bool start = false, notifyNow = false;
    std::uint32_t running = 0, hold = 0;
    // An outcome whose task was never counted (refused before it started)
    // leaves the count alone.
    if (m->loadTasks > 0 && --m->loadTasks == 0) {
        m->notify = 1;
        if (m->pending != 0) {
            cancelTimer(document, m);
            m->runAgain = 1;
            start = true;
        } else if (m->passCount > 0 || m->stopped != 0) {
            // XXX: "the page list is not empty": layout fills the page list
            // now, but reading it here would take the page list's lock under
            // the manager's, and documents laid out by a stand-in (tests)
            // make no pages; a finished pass counts instead.
            notifyNow = true;
            running = m->running;
            hold = m->hold;
        }
    }
    locked.unlock();
    if (start)
        (void)Umo_Manager_start(document);
    if (notifyNow)
        (void)Umo_Manager_notify(document, 1, 0, running, hold);
}

ErrorNumber Umo_Manager_enterBusy(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return Err_nullArgument;
    bool first = m->busy++ == 0;
    locked.unlock();
    if (!first)
        return Err_none;
    Umo_Notification n{Umo_Notify_busyBegan, document, nullptr, 0};
    return Umo_postEvent(document->engine->mainQueue, &n);
}

ErrorNumber Umo_Manager_leaveBusy(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return Err_nullArgument;
    bool last = m->busy > 0 && --m->busy == 0;
    locked.unlock();
    if (!last)
        return Err_none;
    Umo_Notification n{Umo_Notify_busyEnded, document, nullptr, 0};
    return Umo_postEvent(document->engine->mainQueue, &n);
}

ErrorNumber Umo_Manager_pauseTimer(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return Err_none;
    if (m->pending != 0 && m->pauseCount == 0 && m->timer != 0)
        (void)EngineTimer_suspend(document->engine->mainQueue, m->timer);
    ++m->pauseCount;
    return Err_none;
}

ErrorNumber Umo_Manager_resumeTimer(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return Err_none;
    if (m->pauseCount > 0)
        --m->pauseCount;
    if (m->pending != 0 && m->pauseCount == 0 && m->timer != 0)
        (void)EngineTimer_resume(document->engine->mainQueue, m->timer);
    return Err_none;
}

ErrorNumber Umo_Manager_notify(Umo_Document* document, std::uint32_t notify, std::uint32_t pending,
                               std::uint32_t running, std::uint32_t hold)
{
    if (notify == 0 || pending != 0 || running != 0 || hold != 0)
        return Err_none;
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return Err_none;
    std::uint32_t code = m->stopped != 0 ? Umo_Notify_updatesDoneStopped : Umo_Notify_updatesDone;
    m->notify = 0;
    locked.unlock();
    Umo_Notification n{code, document, nullptr, 0};
    return Umo_postEvent(document->engine != nullptr ? document->engine->mainQueue : nullptr, &n);
}

void Umo_Manager_flush(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return;
    bool owed = m->loadTasks > 0;
    if (owed)
        m->notify = 1;
    std::uint32_t pending = m->pending, running = m->running, hold = m->hold;
    locked.unlock();
    if (owed)
        (void)Umo_Manager_notify(document, 1, pending, running, hold);
}

void Umo_Manager_setHold(Umo_Document* document, std::uint32_t value)
{
    if (Umo_Manager* m = managerOf(document))
        m->hold = value;
}

void Umo_Manager_hold(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return;
    m->hold = 1;
}

void Umo_Manager_unhold(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return;
    m->hold = 0;
}

void Umo_Manager_release(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr)
        return;
    if (m->hold != 0) {
        m->hold = 0;
        if (m->loadFinished != 0)
            m->interval = k_loadedInterval;
        else if (m->running == 0)
            m->interval = Umo_Manager_nextInterval(0, Pal_tickCount64() - m->passStart);
    }
    std::uint32_t notify = m->notify, pending = m->pending, running = m->running;
    locked.unlock();
    (void)Umo_Manager_notify(document, notify, pending, running, 0);
}

void Umo_Manager_loadStarted(Umo_Document* document)
{
    LockedManager locked(document);
    if (Umo_Manager* m = locked.get()) {
        m->loadFinished = 0;
        m->picturesAwaited = 0;
    }
}

void Umo_Manager_loadFinished(Umo_Document* document)
{
    LockedManager locked(document);
    if (Umo_Manager* m = locked.get()) {
        m->loadFinished = 1;
    }
}

void Umo_Manager_markStopped(Umo_Document* document)
{
    LockedManager locked(document);
    if (Umo_Manager* m = locked.get()) {
        m->stopped = 1;
    }
}

namespace {

// Whether a viewer waits for pages the laid-out content does not fill yet.
// A page laid out as one continuous page (HTML and the like, outside the
// engine's continuous view) is never short once laid out: its mark only
// owes the viewer who asked for pages the pass about to run (a mark set
// before the document knew its kind stays until then).
bool viewerWaits(Umo_Document* document)
{
    if (!Umo_Document_pagesShort(document))
        return false;
    const std::uint32_t kind = Umo_Document_getKind(document);
    if (kind != Umo_DocKind_html && kind != Umo_DocKind_other)
        return true;
    const Umo_Context* umo = document->engine != nullptr ? document->engine->umo : nullptr;
    return umo == nullptr ||
           std::atomic_ref<const std::uint32_t>(umo->reflowMode).load(std::memory_order_acquire) == 3;
}

// Whether a pass now would be seen by nobody: no holder in a display or a
// page shows the document, it is no display itself and no viewer waits on
// its pages, though it has work for a pass. The parent link is read whole
// as in Umo_Manager_needsWork: it is cut under the document's own lock.
bool passUnseen(Umo_Document* document)
{
    Umo_Document* parent = std::atomic_ref<Umo_Document*>(document->parent).load(std::memory_order_acquire);
    return parent == nullptr && Umo_Document_isDisplay(document) == 0 && !viewerWaits(document) &&
           Umo_Manager_needsWork(document);
}

}  // namespace

bool Umo_Manager_deferWhileUnseen(Umo_Document* document)
{
    LockedManager locked(document);
    Umo_Manager* m = locked.get();
    if (m == nullptr || m->closing != 0 || m->pending == 0)
        return false;
    if (m->loadFinished != 0 || m->loadTasks == 0 || m->passCount == 0 || !passUnseen(document))
        return false;
    // The timer looks again later, in case a holder shows the document by
    // then; a timer that cannot be armed leaves the pass to run now.
    if (Umo_Manager_armTimer(document) != Err_none || m->pending == 0) {
        m->pending = 1;
        return false;
    }
    ++m->passesDeferred;
    return true;
}

bool Umo_Manager_awaitPictures(Umo_Document* document, Umo_Manager* m)
{
    if (m->picturesAwaited != 0 || m->closing != 0 || m->loadFinished == 0 || m->loadTasks == 0 || m->hold != 0)
        return false;
    if (!passUnseen(document))
        return false;
    // Due again with nothing marked: the deferred operations the pass ran
    // may have changed what they liked, so the next pass lays every flow
    // out, even for a style request that could be made in place.
    m->checkOwed = 1;
    ++m->wholeSerial;
    // The load has finished: the timer waits as it does after a load.
    m->interval = k_loadedInterval;
    if (Umo_Manager_armTimer(document) != Err_none || m->pending == 0)
        return false;
    m->picturesAwaited = 1;
    ++m->passesMerged;
    return true;
}

void Umo_Manager_onWake(Umo_Document* document)
{
    if (Umo_Manager_deferWhileUnseen(document))
        return;
    (void)Umo_Manager_start(document);
}

void Umo_Manager_onViewEvent(Umo_Document* document)
{
    if (managerOf(document) == nullptr || Umo_Document_isDisplay(document) != 0)
        return;
    LockedManager locked(document);
    if (Umo_Manager* m = locked.get()) {
        m->pending = 1;
        ++m->wholeSerial;  // the view's change marks no node
    }
    locked.unlock();
    (void)Umo_Manager_start(document);
}

void Umo_Manager_onViewEvent42(Umo_Document* document)
{
    Umo_Manager_onViewEvent(document);
}

void Umo_Manager_onEngineEvent(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* document = static_cast<Umo_Document*>(data);
    if (event == nullptr || event->type != EventType_documentNotification || event->payload == nullptr)
        return;
    const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
    switch (n->code) {
    case Umo_Notify_viewChanged:
        Umo_Manager_onViewEvent42(document);
        return;
    case Umo_Notify_reflowOn:
    case Umo_Notify_reflowOff:
        Umo_Manager_onViewEvent(document);
        return;
    default:
        break;
    }
    if (n->document != document)
        return;
    switch (n->code) {
    case Umo_Notify_loadStarted: Umo_Manager_loadStarted(document); break;
    case Umo_Notify_renderHold: Umo_Manager_hold(document); break;
    case Umo_Notify_renderRelease: Umo_Manager_release(document); break;
    case Umo_Notify_renderUnhold: Umo_Manager_unhold(document); break;
    case Umo_Notify_loadFinished: Umo_Manager_loadFinished(document); break;
    case Umo_Notify_relayoutTimer: Umo_Manager_onWake(document); break;
    default: break;
    }
}

void Umo_Document_onEngineEventCb(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* document = static_cast<Umo_Document*>(data);
    if (event == nullptr || event->payload == nullptr)
        return;
    if (event->type == EventType_documentNotification) {
        const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
        if (n->code != Umo_Notify_loadFinished || n->document != document)
            return;
        // The pass started below reads it whichever listener hears first.
        Umo_Manager_loadFinished(document);
    } else if (event->type == EventType_loadResult) {
        const auto* r = static_cast<const Umo_LoadResult*>(event->payload);
        if (r->document != document || r->kind > Umo_LoadResult_outOfMemory)
            return;
        Umo_Manager_markStopped(document);
    } else {
        return;
    }
    Umo_Manager_runNow(document);
    Umo_Manager_loadTaskEnded(document);
}

void Umo_Document_onStyleSheetChange(Umo_Document* document)
{
    (void)Umo_Manager_request(document, nullptr);
}

ErrorNumber Umo_Document_relayoutParent(Umo_Document* document)
{
    if (document == nullptr)
        return Err_none;
    Umo_Document* parent = nullptr;
    Umo_Document_getParent(document, &parent);
    if (parent == nullptr)
        return Err_none;
    ErrorNumber err = Umo_Manager_request(parent, nullptr);
    Umo_Manager_runNow(parent);
    Umo_Document_close(parent);
    return err;
}

void Umo_Document_requestShown(Umo_Document* document, Umo_Document* parent)
{
    if (parent != nullptr && Umo_Document_isDisplay(parent) != 0)
        (void)Umo_Manager_requestChanged(document);
    else
        (void)Umo_Manager_request(document, nullptr);
    // A pass that waited for pictures while nothing showed the document
    // runs now that something does.
    bool awaiting = false;
    {
        LockedManager locked(document);
        Umo_Manager* m = locked.get();
        awaiting = m != nullptr && m->picturesAwaited != 0 && m->pending != 0;
    }
    if (awaiting)
        Umo_Manager_runNow(document);
}

// ---- The pass ----

void Umo_manager(void* data)
{
    auto* document = static_cast<Umo_Document*>(data);
    Umo_Manager* m = managerOf(document);
    Umo_Node* collected = nullptr;
    bool full = false;
    for (;;) {
        // 1. Closing or nothing to do ends the run.
        PalLock_enter(&document->managerLock);
        if (m->closing != 0) {
            m->stopped = 1;
            m->pending = 0;
            m->runAgain = 0;
            std::uint32_t notify = m->notify, running = m->running, hold = m->hold;
            PalLock_leave(&document->managerLock);
            (void)Umo_Manager_notify(document, notify, 0, running, hold);
            // The closer holds the handle and waits for this body.
            Umo_Node_freeList(document, collected);
            return;
        }
        if (m->pending == 0) {
            PalLock_leave(&document->managerLock);
            break;
        }
        // 2. Take the requests out.
        Umo_ManagerRequest taken[Umo_Manager_maxRequests];
        std::uint32_t n = m->requestCount < Umo_Manager_maxRequests ? m->requestCount : Umo_Manager_maxRequests;
        if (m->requestCount > Umo_Manager_maxRequests || n == 0 || m->checkOwed != 0)
            full = true;
        m->checkOwed = 0;
        std::memcpy(taken, m->requests, n * sizeof(Umo_ManagerRequest));
        clearRequests(m);
        const bool repaints = m->repaintsOwed != 0;
        m->repaintsOwed = 0;
        m->pending = 0;
        m->runAgain = 0;
        m->running = 1;
        PalLock_leave(&document->managerLock);
        // Repaints a picture's observer could not make while a writer held
        // the document: this task may wait for the lock.
        if (repaints)
            UmoImage_repaintOwed(document);

        // 3. Small changes in place. One that cannot be made so leaves no
        // mark: the pass lays every flow out.
        bool everyFlow = false;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!full && UmoLayout_updateInPlace(document, &taken[i]) == 0)
                full = everyFlow = true;
        }
        releaseRequestNodes(document, taken, n);
        if (!full) {
            PalLock_enter(&document->managerLock);
            m->running = 0;
            bool again = m->runAgain != 0;
            PalLock_leave(&document->managerLock);
            if (again)
                continue;
            break;
        }

        // 4. Full pass: the removed nodes, then the changes up the tree.
        Umo_Document_callPagesHook(document);
        ErrorNumber err = Umo_Document_collectDiscarded(document, &collected);
        if (err != Err_none) {
            if (err != Err_stopped)
                Pal_fatalHook(err);
            PalLock_enter(&document->managerLock);
            m->running = 0;
            PalLock_leave(&document->managerLock);
            // The pass ends here too: whoever waits for its end (the display
            // manager sizing a screen) must hear of it.
            post(document, Umo_Notify_layoutDone);
            break;
        }
        Umo_Node_destroyPayloadList(document, collected);
        // A deferred operation may change what it likes without a mark.
        if (Umo_Document_runDeferred(document, 1))
            everyFlow = true;
        // Every flow is laid out again when nothing is marked, unless every
        // request that leaves no mark came before a layout of every flow
        // began (a picture whose size was known before the last layout, a
        // document put in a new holder): the pass then lays out only the
        // flows marked changed, or nothing.
        PalLock_enter(&document->managerLock);
        if (Umo_Manager_awaitPictures(document, m)) {
            // Nothing laid out: the discarded nodes wait for the pass that
            // lays out without them.
            m->running = 0;
            const bool again = m->runAgain != 0;
            PalLock_leave(&document->managerLock);
            putBackDiscarded(document, collected);
            collected = nullptr;
            if (again)
                continue;
            break;
        }
        if (m->wholeSerial != m->servedSerial)
            everyFlow = true;
        m->picturesAwaited = 0;
        PalLock_leave(&document->managerLock);
        int allMarked = 0;
        (void)Umo_Document_markChangedFlows(document, everyFlow ? 1 : 0, &allMarked);

        // 5, 6. Lay out under the read lock.
        PalLock_enter(&document->managerLock);
        m->passStart = Pal_tickCount64();
        m->interval = k_passInterval;
        ++m->passesBegun;
        const std::uint32_t seen = m->wholeSerial;
        PalLock_leave(&document->managerLock);
        Umo_readLock(document);
        err = UmoLayout_document(document);
        Umo_readUnlock(document);
        if (err == Err_none) {
            Umo_Node_freeList(document, collected);
            UmoLayout_revalidateFocus(document);
        } else {
            putBackDiscarded(document, collected);
        }
        collected = nullptr;

        // 7, 8. Notices and the next interval.
        PalLock_enter(&document->managerLock);
        bool pendingNow = m->pending != 0;
        ++m->passCount;
        if (err == Err_none && allMarked != 0)
            m->servedSerial = seen;
        PalLock_leave(&document->managerLock);
        if (!pendingNow)
            post(document, Umo_Notify_layoutDone);
        PalLock_enter(&document->managerLock);
        m->running = 0;
        if (m->loadFinished != 0) {
            m->interval = k_loadedInterval;
        } else if (m->hold == 0) {
            std::uint64_t elapsed = Pal_tickCount64() - m->passStart;
            m->interval = Umo_Manager_nextInterval(0, elapsed);
            if (Umo_Document_pagesShort(document) && elapsed * 4 < m->interval)
                m->interval = elapsed * 4 > k_shortInterval ? static_cast<std::uint32_t>(elapsed * 4) : k_shortInterval;
        }
        std::uint32_t notify = m->notify, pending = m->pending, hold = m->hold;
        bool again = m->runAgain != 0;
        PalLock_leave(&document->managerLock);
        (void)Umo_Manager_notify(document, notify, pending, 0, hold);
        if (!again)
            break;
    }
    // 9. Re-arm for work that came during the pass; give the handle up.
    // A run asked for after the body last looked (a load's end that found
    // the task still here) starts a new task instead of waiting for the
    // timer.
    Umo_Node_freeList(document, collected);
    PalLock_enter(&document->managerLock);
    if (m->pending != 0 && m->closing == 0)
        (void)Umo_Manager_armTimer(document);
    const bool restart = m->pending != 0 && m->runAgain != 0 && m->closing == 0;
    if (m->closing == 0) {
        Task_release(m->task);
        m->task = nullptr;
    }
    // The UI thread may wait for the manager to be idle (Umo_Manager_isIdle,
    // as a load's wait for its pictures does); a run that ends with no
    // notice (changes made in place, a pass left to the pictures) or after
    // its last notice would otherwise leave that wait to its next poll. The
    // loop is read under the lock: once the manager is idle and the lock is
    // let go, a close may free the document (the loop is the engine's and
    // outlives the manager's thread).
    const bool idle = m->pending == 0 && m->running == 0 && m->task == nullptr;
    UiLoop* wakeLoop = idle && document->engine != nullptr ? document->engine->uiLoop : nullptr;
    PalLock_leave(&document->managerLock);
    if (restart)
        (void)Umo_Manager_start(document);
    if (wakeLoop != nullptr)
        UiLoop_wake(wakeLoop);
}
