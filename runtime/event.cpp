// Event queues: posting with coalescing, the processor task that hands each
// event to the listeners of its type (or the default handler), listeners
// added and removed while events are handled, and deferred calls.
#include "runtime/event.h"

#include <poll.h>

#include <cstring>
#include <new>

#include "platform/heap.h"
#include "runtime/task.h"

namespace {

// Stack the processor needs: the main queue's listeners are light; a
// document queue's listeners run scripts and layout requests.
constexpr std::uint32_t k_mainProcessorStack = 8192;
constexpr std::uint32_t k_otherProcessorStack = 102400;
constexpr int k_processorPriority = 2;

// The queue whose events this thread is handling (its processor task, or an
// owner draining it), or null.
thread_local const EventQueue* t_handling = nullptr;

bool ownsPayload(const EngineEvent* event)
{
    if (event->ownsPayload)
        return true;
    return (event->type == EventType_deferredCall || event->type == EventType_smallPayload) &&
           event->release == nullptr && event->copy == nullptr;
}

// Releases what the event holds, not the record itself.
void releaseContents(EngineEvent* event)
{
    bool owned = ownsPayload(event);
    if (event->release != nullptr)
        event->release(event, event->data);
    if (owned) {
        Heap_free(event->payload);
        event->payload = nullptr;
    }
}

void freeListener(EventListener* listener)
{
    PalLock_destroy(&listener->lock);
    listener->~EventListener();
    Heap_free(listener);
}

// Takes the removed listeners out of the list (listenersLock held, no
// dispatch walking a chain): each is freed, or by its last remover when one
// still waits on it.
void sweepRemoved(EventQueue* queue)
{
    for (EventListener** at = &queue->listeners; *at != nullptr;) {
        EventListener* listener = *at;
        if (!listener->removed.load(std::memory_order_acquire)) {
            at = &listener->next;
            continue;
        }
        *at = listener->next;
        if (listener->pins == 0)
            freeListener(listener);
        else
            listener->unlinked = true;  // the last remover frees it
    }
}

void dispatch(EngineContext* ctx, EventQueue* queue, EngineEvent* event)
{
    // Collect the live listeners of the type; free the removed ones.
    EventListener* chain = nullptr;
    EventListener** chainTail = &chain;
    PalLock_enter(&queue->listenersLock);
    if (queue->walkers == 0)
        sweepRemoved(queue);
    for (EventListener* listener = queue->listeners; listener != nullptr; listener = listener->next) {
        if (listener->type == event->type && !listener->removed.load(std::memory_order_acquire)) {
            listener->collected = nullptr;
            *chainTail = listener;
            chainTail = &listener->collected;
        }
    }
    if (chain != nullptr)
        queue->walkers++;
    PalLock_leave(&queue->listenersLock);

    // While a chain is walked its records stay allocated (removing a
    // listener only marks it), so the chain is safe to walk while listeners
    // come and go; the last walker sweeps the removed ones out.
    for (EventListener* listener = chain; listener != nullptr; listener = listener->collected) {
        PalLockGuard guard(&listener->lock);
        if (listener->removed.load(std::memory_order_acquire))
            continue;
        int done = 0;
        listener->function(ctx, event, listener->data, &done);
        if (done != 0)
            listener->removed.store(true, std::memory_order_release);
    }
    if (chain != nullptr) {
        PalLockGuard guard(&queue->listenersLock);
        if (--queue->walkers == 0)
            sweepRemoved(queue);
    }
    if (chain != nullptr || event->type >= EventType_count)
        return;

    EventDefaultSlot* slot = &queue->defaults[event->type];
    PalLockGuard guard(&slot->lock);
    if (slot->function != nullptr) {
        int done = 0;
        slot->function(ctx, event, slot->data, &done);
        if (done != 0)
            slot->done = true;
    }
}

// Whether a processor task submitted now or earlier can still begin.
bool poolRuns(EngineContext* ctx)
{
    WorkerPool* pool = ctx != nullptr ? ctx->workerPool : nullptr;
    if (pool == nullptr)
        return false;
    PalLockGuard guard(&pool->lock);
    return !pool->stopping;
}

// Waits until the queue is empty. Normally its processor empties it; once
// the worker pool is stopping, a processor task still queued will never
// begin, and the events are handled here instead of waiting for ever (a
// worker closing a document at engine stop waits on its queue so).
void drainQueue(EventQueue* queue)
{
    if ((queue->flags & EventQueue_ownerDrains) != 0) {
        Event_processor(queue);
        return;
    }
    for (;;) {
        PalLock_enter(&queue->lock);
        bool empty = queue->pending == nullptr;
        bool running = queue->processing;
        PalLock_leave(&queue->lock);
        if (empty)
            break;
        if (!running && !poolRuns(queue->owner)) {
            Event_processor(queue);
            continue;
        }
        if (PalSync_timedWaitOrStop(&queue->drained, 50) == Err_stopped)
            poll(nullptr, 0, 10);  // this thread was asked to stop: still wait, without spinning
    }
    PalSync_signal(&queue->drained);  // let another waiter wake too
}

void destroyQueue(EventQueue* queue, int locksMade, bool drainedMade, bool timersMade)
{
    for (int i = 0; i < locksMade - 2; i++)
        PalLock_destroy(&queue->defaults[i].lock);
    if (locksMade >= 2)
        PalLock_destroy(&queue->listenersLock);
    if (locksMade >= 1)
        PalLock_destroy(&queue->lock);
    if (drainedMade)
        PalSync_destroy(&queue->drained);
    if (timersMade)
        EngineTimer_finalList(&queue->timers);
    Heap_free(queue);
}

}  // namespace

ErrorNumber EventQueue_create(EngineContext* ctx, EventQueue** queue)
{
    return EventQueue_createWithFlags(ctx, queue, 0);
}

ErrorNumber EventQueue_createWithFlags(EngineContext* ctx, EventQueue** queue, std::uint32_t flags)
{
    if (queue == nullptr)
        return Err_nullArgument;
    *queue = nullptr;
    auto* q = static_cast<EventQueue*>(Heap_calloc(1, sizeof(EventQueue)));
    if (q == nullptr)
        return Err_outOfMemory;
    int locks = 0;
    ErrorNumber err = PalLock_init(ctx, &q->lock);
    if (err == 0) {
        locks++;
        err = PalLock_init(ctx, &q->listenersLock);
    }
    for (int i = 0; err == 0 && i < static_cast<int>(EventType_count); i++) {
        locks++;
        q->defaults[i].type = static_cast<std::uint32_t>(i);
        err = PalLock_init(ctx, &q->defaults[i].lock);
    }
    if (err == 0)
        locks++;
    bool drained = false;
    if (err == 0) {
        err = PalSync_create(ctx, &q->drained, 0, 1);
        drained = err == 0;
    }
    bool timers = false;
    if (err == 0) {
        err = EngineTimer_initList(ctx, &q->timers);
        timers = err == 0;
    }
    if (err != 0) {
        destroyQueue(q, locks, drained, timers);
        return err;
    }
    q->owner = ctx;
    q->flags = flags;
    *queue = q;
    return 0;
}

void EventQueue_destroy(EventQueue* queue)
{
    if (queue == nullptr)
        return;
    EngineContext* ctx = queue->owner;
    EngineTimer_unbindQueue(ctx, queue);
    EventQueue_close(queue);
    drainQueue(queue);
    // A processor task still to begin is taken out of the pool's queue, or
    // waited for if its worker has it already. A pool that is gone freed it.
    PalLock_enter(&queue->lock);
    Task* task = queue->processorTask;
    queue->processorTask = nullptr;
    PalLock_leave(&queue->lock);
    if (task != nullptr && ctx != nullptr && ctx->workerPool != nullptr)
        Task_wait(task);
    while (queue->listeners != nullptr) {
        EventListener* listener = queue->listeners;
        queue->listeners = listener->next;
        freeListener(listener);
    }
    while (queue->pending != nullptr) {
        PendingEvent* node = queue->pending;
        queue->pending = node->next;
        EngineEvent_release(&node->event);
    }
    destroyQueue(queue, 2 + static_cast<int>(EventType_count), true, true);
}

ErrorNumber EventQueue_addListener(EngineContext* ctx, EventQueue* queue, std::uint32_t type,
                                   EventListenerFn function, void* data)
{
    if (queue == nullptr || function == nullptr)
        return Err_nullArgument;
    void* block = Heap_calloc(1, sizeof(EventListener));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* listener = new (block) EventListener{};
    ErrorNumber err = PalLock_init(ctx, &listener->lock);
    if (err != 0) {
        listener->~EventListener();
        Heap_free(block);
        return err;
    }
    listener->type = type;
    listener->function = function;
    listener->data = data;
    PalLockGuard guard(&queue->listenersLock);
    EventListener** at = &queue->listeners;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = listener;
    return 0;
}

ErrorNumber EventQueue_removeListener(EventQueue* queue, std::uint32_t type, EventListenerFn function, void* data)
{
    if (queue == nullptr)
        return 0;
    EventListener* found = nullptr;
    PalLock_enter(&queue->listenersLock);
    for (EventListener* l = queue->listeners; l != nullptr; l = l->next) {
        if (l->type == type && l->function == function && l->data == data &&
            !l->removed.load(std::memory_order_acquire)) {
            found = l;
            break;
        }
    }
    if (found != nullptr) {
        found->removed.store(true, std::memory_order_release);
        found->pins++;
    }
    PalLock_leave(&queue->listenersLock);
    if (found == nullptr)
        return Err_noSuchEntry;
    // Wait for a call in progress on another thread (the lock is re-entrant,
    // so a listener removing itself goes straight through).
    PalLock_enter(&found->lock);
    PalLock_leave(&found->lock);
    PalLock_enter(&queue->listenersLock);
    if (--found->pins == 0 && !found->unlinked && queue->walkers == 0) {
        // No dispatch holds it in a chain: out of the list now, rather than
        // at the queue's next dispatch, which a quiet queue may never have.
        for (EventListener** at = &queue->listeners; *at != nullptr; at = &(*at)->next) {
            if (*at == found) {
                *at = found->next;
                found->unlinked = true;
                break;
            }
        }
    }
    bool freeIt = found->pins == 0 && found->unlinked;
    PalLock_leave(&queue->listenersLock);
    if (freeIt)
        freeListener(found);
    return 0;
}

ErrorNumber EventQueue_setDefaultHandler(EventQueue* queue, std::uint32_t type, EventListenerFn function, void* data)
{
    if (queue == nullptr)
        return Err_nullArgument;
    if (type >= EventType_count)
        return Err_badArgument;
    EventDefaultSlot* slot = &queue->defaults[type];
    PalLockGuard guard(&slot->lock);
    if (slot->function != nullptr && !slot->done)
        return Err_slotTaken;
    slot->function = function;
    slot->data = data;
    slot->done = false;
    return 0;
}

ErrorNumber EventQueue_clearDefaultHandler(EventQueue* queue, std::uint32_t type, EventListenerFn function,
                                           void* data)
{
    if (queue == nullptr)
        return Err_nullArgument;
    if (type >= EventType_count)
        return Err_badArgument;
    EventDefaultSlot* slot = &queue->defaults[type];
    PalLockGuard guard(&slot->lock);
    if (slot->function != function || slot->data != data)
        return Err_noSuchEntry;
    slot->done = true;
    slot->function = nullptr;
    return 0;
}

ErrorNumber EventQueue_post(EventQueue* queue, EngineEvent* event)
{
    if (queue == nullptr || event == nullptr)
        return Err_nullArgument;
    auto* node = static_cast<PendingEvent*>(Heap_alloc(sizeof(PendingEvent)));
    if (node == nullptr)
        return Err_outOfMemory;
    node->event = *event;
    node->next = nullptr;

    PalLock_enter(&queue->lock);
    if (queue->closing) {
        PalLock_leave(&queue->lock);
        Heap_free(node);
        EngineEvent_release(event);
        return 0;
    }
    if (queue->pending == nullptr) {
        queue->pending = node;
        queue->pendingTail = node;
        queue->processorNeeded = true;
    } else {
        if (event->coalesce != nullptr) {
            // The event being handled may already have passed the point
            // where it would see what the new one reports: it covers nothing.
            PendingEvent* from = queue->dispatching ? queue->pending->next : queue->pending;
            for (PendingEvent* p = from; p != nullptr; p = p->next) {
                if (event->coalesce(event, &p->event) != 0) {
                    PalLock_leave(&queue->lock);
                    Heap_free(node);
                    EngineEvent_release(event);
                    return 0;
                }
            }
        }
        queue->pendingTail->next = node;
        queue->pendingTail = node;
    }
    if (queue->processorNeeded && (queue->flags & EventQueue_ownerDrains) == 0 && queue->processorTask != nullptr) {
        // A processor task not begun yet handles this event when it begins.
        queue->processorNeeded = false;
    } else if (queue->processorNeeded && (queue->flags & EventQueue_ownerDrains) == 0) {
        EngineContext* ctx = queue->owner;
        std::uint32_t stack = ctx != nullptr && ctx->mainQueue == queue ? k_mainProcessorStack
                                                                         : k_otherProcessorStack;
        Task* task = nullptr;
        ErrorNumber err = Task_submit(ctx, &task, k_processorPriority, Event_processor, queue, nullptr, stack,
                                      "Event_processor");
        if (err != 0) {
            // Only the new node is in the list: it entered it empty.
            queue->pending = nullptr;
            queue->pendingTail = nullptr;
            PalLock_leave(&queue->lock);
            Heap_free(node);
            return err;
        }
        queue->processorNeeded = false;
        // Kept until it begins, so that the queue does not go while a task
        // that will read it is still to begin.
        queue->processorTask = task;
    }
    PalLock_leave(&queue->lock);
    Heap_free(event);
    return 0;
}

ErrorNumber EventQueue_postOrRelease(EventQueue* queue, EngineEvent* event)
{
    ErrorNumber err = EventQueue_post(queue, event);
    if (err != 0)
        EngineEvent_release(event);
    return err;
}

ErrorNumber EventQueue_postDeferredCall(EventQueue* queue, void* const arguments[2], EventReleaseFn function,
                                        EventCopyFn check)
{
    auto* event = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    if (event == nullptr)
        return Err_outOfMemory;
    auto* words = static_cast<EventPayloadWords*>(Heap_alloc(sizeof(EventPayloadWords)));
    if (words == nullptr) {
        Heap_free(event);
        return Err_outOfMemory;
    }
    words->word[0] = arguments != nullptr ? arguments[0] : nullptr;
    words->word[1] = arguments != nullptr ? arguments[1] : nullptr;
    event->type = EventType_deferredCall;
    event->release = function;
    event->copy = check;
    event->payload = words;
    event->ownsPayload = true;
    if (check != nullptr) {
        ErrorNumber refused = check(event, nullptr);
        if (refused != 0) {
            Heap_free(words);
            Heap_free(event);
            return refused;
        }
    }
    return EventQueue_postOrRelease(queue, event);
}

void EventQueue_close(EventQueue* queue)
{
    if (queue == nullptr)
        return;
    PalLockGuard guard(&queue->lock);
    queue->closing = true;
}

void EventQueue_drain(EventQueue* queue)
{
    if (queue != nullptr)
        drainQueue(queue);
}

bool EventQueue_isIdle(EventQueue* queue)
{
    if (queue == nullptr)
        return true;
    PalLockGuard guard(&queue->lock);
    return queue->pending == nullptr && !queue->processing;
}

bool EventQueue_isHandlingThread(const EventQueue* queue)
{
    return queue != nullptr && t_handling == queue;
}

const EventQueue* EventQueue_handledHere()
{
    return t_handling;
}

void Event_processor(void* argument)
{
    auto* queue = static_cast<EventQueue*>(argument);
    PalLock_enter(&queue->lock);
    if (queue->processorTask != nullptr && Task_isRunningHere(queue->processorTask)) {
        Task_release(queue->processorTask);  // freed by its worker when it ends
        queue->processorTask = nullptr;
    }
    if (queue->processing) {
        // Another processor holds the queue; it handles everything posted
        // before it sees the list empty, so there is nothing to do here.
        PalLock_leave(&queue->lock);
        return;
    }
    queue->processing = true;
    const EventQueue* outer = t_handling;
    t_handling = queue;
    while (queue->pending != nullptr) {
        PendingEvent* node = queue->pending;
        queue->dispatching = true;
        PalLock_leave(&queue->lock);
        dispatch(queue->owner, queue, &node->event);
        // Released while still at the head: a post meanwhile is appended and
        // handled here rather than starting a second processor.
        releaseContents(&node->event);
        PalLock_enter(&queue->lock);
        queue->pending = node->next;
        if (queue->pending == nullptr)
            queue->pendingTail = nullptr;
        queue->dispatching = false;
        Heap_free(node);
    }
    t_handling = outer;
    queue->processing = false;
    PalSync_signal(&queue->drained);
    PalLock_leave(&queue->lock);
}

void EngineEvent_release(EngineEvent* event)
{
    if (event == nullptr)
        return;
    releaseContents(event);
    Heap_free(event);
}

ErrorNumber EngineEvent_copy(const EngineEvent* event, EngineEvent** copy)
{
    if (copy == nullptr)
        return Err_nullArgument;
    *copy = nullptr;
    if (event == nullptr)
        return Err_nullArgument;
    auto* made = static_cast<EngineEvent*>(Heap_alloc(sizeof(EngineEvent)));
    if (made == nullptr)
        return Err_outOfMemory;
    *made = *event;
    made->payload = nullptr;
    bool owned = ownsPayload(event);
    if (owned && event->payload != nullptr) {
        made->payload = Heap_alloc(sizeof(EventPayloadWords));
        if (made->payload == nullptr) {
            Heap_free(made);
            return Err_outOfMemory;
        }
        std::memcpy(made->payload, event->payload, sizeof(EventPayloadWords));
    }
    if (event->copy != nullptr) {
        ErrorNumber err = event->copy(event, made);
        if (err != 0) {
            if (owned)
                Heap_free(made->payload);
            Heap_free(made);
            return err;
        }
    }
    *copy = made;
    return 0;
}

// ---------------------------------------------------------------- disposables

namespace {

void disposeNothing(Disposable*) {}

Disposable* cloneWhole(const Disposable* record)
{
    auto* copy = static_cast<Disposable*>(Heap_alloc(sizeof(Disposable)));
    if (copy != nullptr)
        *copy = *record;
    return copy;
}

}  // namespace

Disposable* Disposable_newEmpty()
{
    auto* record = static_cast<Disposable*>(Heap_calloc(1, sizeof(Disposable)));
    if (record == nullptr)
        return nullptr;
    record->dispose = disposeNothing;
    record->clone = cloneWhole;
    return record;
}

void Disposable_release(Disposable** record)
{
    if (record == nullptr || *record == nullptr)
        return;
    if ((*record)->dispose != nullptr)
        (*record)->dispose(*record);
    Heap_free(*record);
    *record = nullptr;
}
