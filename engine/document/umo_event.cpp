// Document notifications: posting type-1 events.
#include "engine/document/umo_event.h"

#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "platform/heap.h"
#include "runtime/event.h"

namespace {

// Builds one heap event with its own heap payload and hands them to the queue. The notification's
// fields are copied, so the caller's struct need not outlive the call; its ignored field is not
// carried over.
ErrorNumber post(EventQueue* queue, const Umo_Notification* notification, bool reference)
{
    auto* event = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    auto* payload = static_cast<Umo_NotificationPayload*>(Heap_alloc(sizeof(Umo_NotificationPayload)));
    // One check covers both allocations, so either pointer may be null when the two are freed.
    if (event == nullptr || payload == nullptr) {
        Heap_free(event);
        Heap_free(payload);
        return Err_outOfMemory;
    }
    payload->code = notification->code;
    payload->document = notification->document;
    payload->documentRef = nullptr;
    payload->value = notification->value;
    if (reference && notification->document != nullptr)
        Umo_Document_refInto(&payload->documentRef, notification->document);
    event->type = EventType_documentNotification;
    event->release = Umo_Event_release;
    event->copy = Umo_Event_copy;
    // The same codes posted without a reference get no coalesce callback; the zeroed event leaves
    // it null.
    if (reference && (notification->code == Umo_Notify_pagePut || notification->code == Umo_Notify_pagesRemoved))
        event->coalesce = Umo_Event_coalesce;
    event->payload = payload;
    // Nothing is freed here whatever the result: event and payload now belong to the queue call.
    return EventQueue_postOrRelease(queue, event);
}

}  // namespace

ErrorNumber Umo_postEvent(EventQueue* queue, const Umo_Notification* notification)
{
    return post(queue, notification, true);
}

ErrorNumber Umo_postEventNoRef(EventQueue* queue, const Umo_Notification* notification)
{
    return post(queue, notification, false);
}
