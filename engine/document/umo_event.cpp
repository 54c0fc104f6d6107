// Document notifications: payload, release and copy of type-1 events.
#include "engine/document/umo_event.h"

#include "engine/document/document.h"
#include "platform/heap.h"
#include "runtime/event.h"

namespace {

void releaseNotification(EngineEvent* event, void*)
{
    auto* payload = static_cast<Umo_NotificationPayload*>(event->payload);
    if (payload != nullptr) {
        Umo_Document_release(payload->documentRef);
        Heap_free(payload);
        event->payload = nullptr;
    }
}

ErrorNumber copyNotification(const EngineEvent* source, EngineEvent* copy)
{
    auto* from = static_cast<const Umo_NotificationPayload*>(source->payload);
    auto* to = static_cast<Umo_NotificationPayload*>(Heap_alloc(sizeof(Umo_NotificationPayload)));
    if (to == nullptr)
        return Err_outOfMemory;
    *to = *from;
    if (to->documentRef != nullptr)
        Umo_Document_addRef(to->documentRef);
    copy->payload = to;
    return Err_none;
}

ErrorNumber post(EventQueue* queue, const Umo_Notification* notification, bool reference)
{
    auto* event = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    auto* payload = static_cast<Umo_NotificationPayload*>(Heap_alloc(sizeof(Umo_NotificationPayload)));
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
    event->release = releaseNotification;
    event->copy = copyNotification;
    event->payload = payload;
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
