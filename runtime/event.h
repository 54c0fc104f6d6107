// Event queues: events posted from any thread are handled one at a time, in
// posting order, by the listeners of their type (or the type's default
// handler) on a worker task "Event_processor" or on the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/timer.h"

struct EngineEvent;
struct Task;

// Event types.
enum : std::uint32_t {
    EventType_loadResult = 0,
    EventType_documentNotification = 1,
    EventType_scriptNotice = 2,
    EventType_userQuery = 3,
    EventType_textNotice = 4,
    EventType_nodeEvent = 5,
    EventType_navigationRequest = 6,
    EventType_deferredCall = 7,
    EventType_thumbnailReady = 8,
    EventType_smallPayload = 9,
    EventType_scriptTimer = 10,
    EventType_count = 11,
};

using EventReleaseFn = void (*)(EngineEvent* event, void* data);
using EventCopyFn = ErrorNumber (*)(const EngineEvent* source, EngineEvent* copy);
// Non-zero when the new event is redundant because the pending one covers it.
using EventCoalesceFn = int (*)(const EngineEvent* incoming, const EngineEvent* pending);
// Listener and default handler; a non-zero *done removes the listener (or
// marks the default slot done).
using EventListenerFn = void (*)(EngineContext* ctx, EngineEvent* event, void* data, int* done);

// The record posters fill (from the heap) and the queue copies.
struct EngineEvent {
    std::uint32_t type;
    EventReleaseFn release;    // null: nothing to release but an owned payload
    EventCopyFn copy;
    void* data;
    EventCoalesceFn coalesce;  // null: never redundant
    // Types 7 and 9 without release and copy functions, or with ownsPayload
    // set: a block of two words owned by the event.
    void* payload;
    bool ownsPayload;
};

// The two words of an owned payload.
struct EventPayloadWords {
    void* word[2];
};

struct PendingEvent {
    EngineEvent event;         // first: the node is also the event record
    PendingEvent* next;
};

struct EventListener {
    std::uint32_t type;
    EventListenerFn function;
    void* data;
    std::atomic<bool> removed;
    PalLock lock;              // held while the function runs
    EventListener* next;
    EventListener* collected;  // link of one dispatch's call chain
    int pins;                  // removers waiting on lock (listenersLock)
    bool unlinked;             // out of the list, freed by the last remover
};

struct EventDefaultSlot {
    std::uint32_t type;
    EventListenerFn function;
    void* data;
    bool done;
    PalLock lock;
};

struct EventQueue {
    PendingEvent* pending;      // head; the event being handled stays here until done
    PendingEvent* pendingTail;
    PalSyncObject drained;      // event, signalled each time the processor empties the list
    PalLock lock;               // over pending and the flags below
    bool closing;
    bool processorNeeded;
    bool dispatching;           // the head is being handled
    bool processing;            // a processor runs (task or drainer); a second one leaves at once
    Task* processorTask;        // the processor task submitted and not begun yet (at most one)
    EventListener* listeners;
    PalLock listenersLock;
    int walkers;                // dispatches walking a chain of listeners (listenersLock)
    EventDefaultSlot defaults[EventType_count];
    EngineTimerList timers;
    EngineContext* owner;
    std::uint32_t flags;
};

// Flag bit 0: no processor task; the owner drains the queue itself.
constexpr std::uint32_t EventQueue_ownerDrains = 1;

// A queue owned by ctx. 1 when out of memory, 37 or 41 when a lock or the
// drained object cannot be made; nothing is left on failure.
[[nodiscard]] ErrorNumber EventQueue_create(EngineContext* ctx, EventQueue** queue);
[[nodiscard]] ErrorNumber EventQueue_createWithFlags(EngineContext* ctx, EventQueue** queue, std::uint32_t flags);
// Closes, drains and frees the queue with its pending events, default
// slots and timers; unbinds the window timer from it. Listeners still
// registered are their owners' to remove first. Null ignored.
void EventQueue_destroy(EventQueue* queue);

// Appends a listener for type. 1 when out of memory, or the lock's error.
[[nodiscard]] ErrorNumber EventQueue_addListener(EngineContext* ctx, EventQueue* queue, std::uint32_t type,
                                                 EventListenerFn function, void* data);
// Marks the live listener with exactly these values removed; when it is
// running on another thread, waits until that call has returned, so its data
// may be freed afterwards. 13 when there is none; 0 for a null queue.
ErrorNumber EventQueue_removeListener(EventQueue* queue, std::uint32_t type, EventListenerFn function, void* data);
// 15 when the slot holds a live handler; 8 for a type out of range.
ErrorNumber EventQueue_setDefaultHandler(EventQueue* queue, std::uint32_t type, EventListenerFn function,
                                         void* data);
// 13 when the slot does not hold exactly these values; 8 for a bad type.
ErrorNumber EventQueue_clearDefaultHandler(EventQueue* queue, std::uint32_t type, EventListenerFn function,
                                           void* data);

// Posts a heap event. 0: the queue owns its contents and has freed the
// record (also when the queue is closing: the event is released at once, or
// when it was coalesced away). 1 or the task submission's error: the caller
// still owns the event.
[[nodiscard]] ErrorNumber EventQueue_post(EventQueue* queue, EngineEvent* event);
// EventQueue_post, releasing the event when posting fails.
ErrorNumber EventQueue_postOrRelease(EventQueue* queue, EngineEvent* event);
// Posts a type-7 event that runs function(event, null) when it is released:
// after the listeners have seen it, at once on a closing queue, or when the
// post fails. The two argument words are the event's payload. When check is
// given, check(event, null) runs first and a non-zero result refuses the
// post (returned as is). 1 when out of memory (function not called).
ErrorNumber EventQueue_postDeferredCall(EventQueue* queue, void* const arguments[2], EventReleaseFn function,
                                        EventCopyFn check);
// Later posts are released at once.
void EventQueue_close(EventQueue* queue);
// Owner-drained queue: handles every pending event on this thread. Other
// queues: waits until the processor has emptied the list.
void EventQueue_drain(EventQueue* queue);
// True when no event is pending and none is being handled. Null: true.
bool EventQueue_isIdle(EventQueue* queue);
// The processor: handles the pending events one at a time. Task entry.
void Event_processor(void* queue);
// True on the thread that is handling the queue's events just now (its
// processor task, or the owner draining it), listeners and deferred calls
// included.
bool EventQueue_isHandlingThread(const EventQueue* queue);
// The queue this thread is handling the events of just now, or null.
const EventQueue* EventQueue_handledHere();

// Calls release(event, data), frees an owned payload, then the record.
// Null ignored.
void EngineEvent_release(EngineEvent* event);
// A new heap record with the same fields; then copy(event, new) when set
// (its error frees the new record), or a copy of an owned payload.
[[nodiscard]] ErrorNumber EngineEvent_copy(const EngineEvent* event, EngineEvent** copy);

// A small record with dispose and clone functions and four data words.
struct Disposable {
    void (*dispose)(Disposable* record);
    Disposable* (*clone)(const Disposable* record);
    void* word[4];
};

// A zeroed record whose dispose does nothing and whose clone copies it;
// null when out of memory.
Disposable* Disposable_newEmpty();
// Calls dispose, frees the record and clears *record. Null ignored.
void Disposable_release(Disposable** record);
