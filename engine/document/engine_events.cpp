// Engine event payloads of the document representation: posting, release,
// copy and coalescing.
#include "engine/document/engine_events.h"

#include <cstring>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "platform/heap.h"
#include "runtime/event.h"
#include "runtime/ustr.h"

namespace {

constexpr std::uint32_t k_codeWithBlock = 14;

bool noticeHoldsReference(std::uint32_t code)
{
    return code == 3 || code == 4 || code == 6;
}

std::size_t payloadSize(std::uint32_t type)
{
    switch (type) {
    case EventType_loadResult:
        return sizeof(Umo_LoadResult);
    case EventType_documentNotification:
        return sizeof(Umo_NotificationPayload);
    case EventType_scriptNotice:
        return sizeof(Umo_ScriptNotice);
    case EventType_nodeEvent:
        return sizeof(Umo_NodeEvent);
    case EventType_thumbnailReady:
        return sizeof(Umo_ThumbnailReady);
    case EventType_scriptTimer:
        return sizeof(Umo_ScriptTimer);
    default:
        return 0;
    }
}

// A zeroed event of type with a zeroed payload; null when out of memory.
EngineEvent* newEvent(std::uint32_t type)
{
    auto* event = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    void* payload = Heap_calloc(1, payloadSize(type));
    if (event == nullptr || payload == nullptr) {
        Heap_free(event);
        Heap_free(payload);
        return nullptr;
    }
    event->type = type;
    event->release = Umo_Event_release;
    event->copy = Umo_Event_copy;
    event->payload = payload;
    return event;
}

}  // namespace

// ---- Release, copy, coalesce ----

void Umo_Event_release(EngineEvent* event, void*)
{
    if (event == nullptr || event->payload == nullptr)
        return;
    void* payload = event->payload;
    switch (event->type) {
    case EventType_loadResult: {
        auto* p = static_cast<Umo_LoadResult*>(payload);
        Umo_Document_release(p->document);
        Heap_free(p->text);
        break;
    }
    case EventType_documentNotification:
        Umo_Document_release(static_cast<Umo_NotificationPayload*>(payload)->documentRef);
        break;
    case EventType_scriptNotice: {
        auto* p = static_cast<Umo_ScriptNotice*>(payload);
        if (noticeHoldsReference(p->code))
            Umo_Document_release(p->document);
        break;
    }
    case EventType_nodeEvent: {
        auto* p = static_cast<Umo_NodeEvent*>(payload);
        if (p->input.word[Umo_Input_code] == k_codeWithBlock && (p->input.word[3] & 0xFFFF) == 1)
            Heap_free(reinterpret_cast<void*>(p->input.word[4]));
        break;
    }
    case EventType_thumbnailReady:
        Umo_Document_release(static_cast<Umo_ThumbnailReady*>(payload)->document);
        break;
    case EventType_scriptTimer: {
        auto* p = static_cast<Umo_ScriptTimer*>(payload);
        Umo_Document_release(p->document);
        Heap_free(p->text);
        break;
    }
    default:
        return;
    }
    Heap_free(payload);
    event->payload = nullptr;
}

ErrorNumber Umo_Event_copy(const EngineEvent* source, EngineEvent* copy)
{
    copy->payload = nullptr;
    std::size_t size = payloadSize(source->type);
    if (size == 0 || source->payload == nullptr)
        return Err_none;
    void* payload = Heap_alloc(size);
    if (payload == nullptr)
        return Err_outOfMemory;
    std::memcpy(payload, source->payload, size);
    switch (source->type) {
    case EventType_loadResult: {
        auto* p = static_cast<Umo_LoadResult*>(payload);
        if (p->text != nullptr && (p->text = UStr_dup(p->text)) == nullptr) {
            Heap_free(payload);
            return Err_outOfMemory;
        }
        Umo_Document_addRef(p->document);
        break;
    }
    case EventType_documentNotification:
        Umo_Document_addRef(static_cast<Umo_NotificationPayload*>(payload)->documentRef);
        break;
    case EventType_scriptNotice: {
        auto* p = static_cast<Umo_ScriptNotice*>(payload);
        if (noticeHoldsReference(p->code))
            Umo_Document_addRef(p->document);
        break;
    }
    case EventType_nodeEvent:
        // XXX: a code-14 record's block is shared by the copy, as the record
        // is copied whole; only one of the two events may release it.
        break;
    case EventType_thumbnailReady:
        Umo_Document_addRef(static_cast<Umo_ThumbnailReady*>(payload)->document);
        break;
    case EventType_scriptTimer: {
        auto* p = static_cast<Umo_ScriptTimer*>(payload);
        if (p->text != nullptr && (p->text = UStr_dup(p->text)) == nullptr) {
            Heap_free(payload);
            return Err_outOfMemory;
        }
        Umo_Document_addRef(p->document);
        break;
    }
    default:
        break;
    }
    copy->payload = payload;
    return Err_none;
}

int Umo_Event_coalesce(const EngineEvent* incoming, const EngineEvent* pending)
{
    if (pending->type != EventType_documentNotification || incoming->type != EventType_documentNotification ||
        pending->payload == nullptr || incoming->payload == nullptr)
        return 0;
    auto* a = static_cast<const Umo_NotificationPayload*>(pending->payload);
    auto* b = static_cast<const Umo_NotificationPayload*>(incoming->payload);
    return a->code == b->code && a->document == b->document ? 1 : 0;
}

// ---- Posting ----

ErrorNumber Umo_postLoadResult(Umo_Document* document, EventQueue* queue, const Umo_LoadResultPost* result)
{
    EngineEvent* event = newEvent(EventType_loadResult);
    if (event == nullptr) {
        Heap_free(result->text);
        return Err_outOfMemory;
    }
    auto* p = static_cast<Umo_LoadResult*>(event->payload);
    p->kind = result->kind;
    p->error = result->error;
    p->text = result->text;
    if (document != nullptr)
        Umo_Document_refInto(&p->document, document);
    return EventQueue_postOrRelease(queue, event);
}

ErrorNumber Umo_postScriptNotice(EventQueue* queue, const Umo_ScriptNotice* notice)
{
    EngineEvent* event = newEvent(EventType_scriptNotice);
    if (event == nullptr)
        return Err_outOfMemory;
    auto* p = static_cast<Umo_ScriptNotice*>(event->payload);
    *p = *notice;
    if (noticeHoldsReference(p->code))
        Umo_Document_addRef(p->document);
    return EventQueue_postOrRelease(queue, event);
}

ErrorNumber Umo_postNodeEventRecord(EventQueue* queue, const Umo_NodeEvent* nodeEvent)
{
    EngineEvent* event = newEvent(EventType_nodeEvent);
    if (event == nullptr)
        return Err_outOfMemory;
    *static_cast<Umo_NodeEvent*>(event->payload) = *nodeEvent;
    return EventQueue_postOrRelease(queue, event);
}

ErrorNumber Umo_postNodeEvent(Umo_Document* document, Umo_Node* node, Umo_InputRecord input)
{
    if (document == nullptr)
        return Err_nullArgument;
    if (document->closing != 0)
        return Err_umoEditsRefused;
    Umo_NodeEvent record{};
    record.input = input;
    if (record.input.word[Umo_Input_hasRef] == 0) {
        Umo_Node_addRef(document, node);
        record.input.word[Umo_Input_hasRef] = 1;
    }
    record.target = node;
    ErrorNumber err = Umo_postNodeEventRecord(document->events, &record);
    if (err != Err_none && input.word[Umo_Input_hasRef] == 0)
        Umo_Node_release(document, node);
    return err;
}

ErrorNumber Umo_postNodeEventOnce(Umo_Document* document, Umo_Node* node, std::uintptr_t arg1, std::uintptr_t arg2,
                                  std::uintptr_t arg3)
{
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    PalLock_enter(&document->lock);
    bool post = (node->flags & Umo_NodeFlag_eventPosted) == 0 || arg1 != 0;
    node->flags |= Umo_NodeFlag_eventPosted;
    PalLock_leave(&document->lock);
    if (!post)
        return Err_none;
    Umo_InputRecord input{};
    input.word[Umo_Input_class] = 5;
    input.word[Umo_Input_code] = 26;
    input.word[3] = arg1;
    input.word[4] = arg2;
    input.word[5] = arg3;
    return Umo_postNodeEvent(document, node, input);
}

ErrorNumber Umo_postControlEvent(Umo_Document* document, Umo_Node* node, std::uintptr_t arg1, std::uintptr_t arg2,
                                 std::uintptr_t arg3)
{
    return Umo_postNodeEventOnce(document, node, arg1, arg2, arg3);
}

ErrorNumber Umo_dispatchNodeEventUp(Umo_Document* document, Umo_InputRecord input)
{
    if (document == nullptr)
        return Err_nullArgument;
    Umo_readLock(document);
    Umo_Node* flow = document->root != nullptr ? Umo_Node_firstChildLink(document->root) : nullptr;
    ErrorNumber err = Err_none;
    if (flow != nullptr)
        err = Umo_Node_addRefUnlessDestroying(document, flow);
    Umo_readUnlock(document);
    if (flow == nullptr || err != Err_none)
        return err;
    err = Umo_postNodeEvent(document, flow, input);
    Umo_Node_release(document, flow);
    return err;
}

ErrorNumber Umo_postThumbnailReady(Umo_Document* document, EventQueue* queue, const Umo_ThumbnailPost* ready)
{
    EngineEvent* event = newEvent(EventType_thumbnailReady);
    if (event == nullptr)
        return Err_outOfMemory;
    auto* p = static_cast<Umo_ThumbnailReady*>(event->payload);
    p->value1 = ready->value1;
    p->value2 = ready->value2;
    p->value3 = ready->value3;
    if (document != nullptr)
        Umo_Document_refInto(&p->document, document);
    return EventQueue_postOrRelease(queue, event);
}

ErrorNumber Umo_postScriptTimer(EventQueue* queue, const Umo_ScriptTimer* timer)
{
    EngineEvent* event = newEvent(EventType_scriptTimer);
    if (event == nullptr) {
        // The text stays the caller's: only the reference was handed over.
        Umo_Document_release(timer->document);
        return Err_outOfMemory;
    }
    *static_cast<Umo_ScriptTimer*>(event->payload) = *timer;
    return EventQueue_postOrRelease(queue, event);
}
