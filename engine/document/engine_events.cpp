// Engine event payloads of the document representation: posting, release,
// copy and coalescing.
#include "engine/document/engine_events.h"

#include <cstdint>
#include <cstring>

#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/node.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/event.h"
#include "runtime/ustr.h"

namespace {

// Makes, copies, merges and frees the payloads of engine events. A posting function fills the
// zeroed payload that newEvent attached and hands the event to EventQueue_postOrRelease; the event
// carries Umo_Event_release and Umo_Event_copy, so whoever holds it can free or duplicate it
// without knowing its type. What a payload owns (document references, text, an input block, a URL)
// must be treated alike in three places: where it is posted, in the copy switch and in the release
// switch. A new type also needs its case in payloadSize, which sizes both new payloads and copies.
bool noticeHoldsReference(std::uint32_t code)
{
    // Posting, copying and releasing all ask this one test, which keeps each reference taken
    // matched by one given back.
    return code == 3 || code == 4 || code == 6;
}

// The node a focus request names; null for other codes.
Umo_Node* noticeNode(const Umo_ScriptNotice* notice)
{
    // For other codes value1 is a plain number, and must not be used as a pointer.
    return notice->code == 3 ? reinterpret_cast<Umo_Node*>(notice->value1) : nullptr;
}

// An event's node reference is taken and given back only while the event
// holds its document open. The event itself keeps only a memory reference:
// a close on another thread frees the tree whatever its nodes' counts, and
// until the close ends the document is no shell yet, so the node's count
// cannot be reached without an open count that holds the tree. A document
// closing or closed has freed (or is freeing) the node with its tree:
// nothing is left to give back then.
void releaseEventNode(Umo_Document* document, Umo_Node* node)
{
    if (node == nullptr)
        return;
    Umo_Document* open = nullptr;
    Umo_Document_acquire(document, &open);
    // Still null when the document is closing or closed: the node went with its tree.
    if (open == nullptr)
        return;
    // The node goes back before the close, because only the open count keeps the tree in place
    // while the node is touched.
    Umo_Node_release(open, node);
    Umo_Document_close(open);
}

// The copy's reference on the node; 1537 once the document is closing (the
// node goes with its tree, and a copy naming it could only be a dangling
// one).
ErrorNumber addEventNodeRef(Umo_Document* document, Umo_Node* node)
{
    if (node == nullptr)
        return Err_none;
    Umo_Document* open = nullptr;
    Umo_Document_acquire(document, &open);
    if (open == nullptr)
        return Err_umoNodeDead;
    // The open count is needed only while the reference is being taken; the reference itself stays
    // with the copy after the close.
    Umo_Node_addRef(open, node);
    Umo_Document_close(open);
    return Err_none;
}

// The result 0 marks a type whose payload this module doesn't know; Umo_Event_copy then succeeds
// without making one.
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
    case EventType_navigationRequest:
        return sizeof(Umo_NavigationRequest);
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
    // Zeroed memory matters: a field the poster leaves alone, such as the document of a load
    // result posted without one, reads as null at release.
    auto* event = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    void* payload = Heap_calloc(1, payloadSize(type));
    // One test covers either allocation failing, so one of the two pointers freed here may be
    // null.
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

// Word 4 is an address only when Umo_InputRecord_hasBlock says so; ask that first.
Umo_InputBlock* blockOf(const Umo_InputRecord& input)
{
    return reinterpret_cast<Umo_InputBlock*>(input.word[4]);
}

// Gives back what a navigation request holds, not the record itself.
void releaseNavigation(Umo_NavigationRequest* r)
{
    Umo_Document_release(r->source);
    Url_destroy(r->url);
    Disposable_release(&r->extra);
    NodeRef_release(&r->target);
    // These two were passed by value and still hold the old addresses, so they are cleared by
    // hand.
    r->source = nullptr;
    r->url = nullptr;
}

}  // namespace

// ---- Event names ----

namespace {

struct EventName {
    const char* name;
    std::uint8_t propagates;
    std::uint8_t cancellable;
};

// A row's position is its event code: the macro drops the code argument, so the rows of
// event_names.def must stand in code order.
constexpr EventName k_eventNames[] = {
#define X(code, name, propagates, cancellable) {name, propagates, cancellable},
#include "engine/document/event_names.def"
#undef X
};
// The bounds check and the search below trust Umo_Event_codeCount, so a row added or removed
// without changing the count stops the build.
static_assert(sizeof(k_eventNames) / sizeof(k_eventNames[0]) == Umo_Event_codeCount);

char16_t lowerAscii(char16_t c)
{
    // Maps 'A' (65) to 'a' (97); characters outside A to Z, accented letters included, come back
    // unchanged.
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

}  // namespace

const char* Umo_Event_nameOf(std::uint32_t code)
{
    return code < Umo_Event_codeCount ? k_eventNames[code].name : nullptr;
}

std::uint32_t Umo_Event_indexOfName(const char16_t* name, std::uint32_t length)
{
    if (name == nullptr)
        return Umo_Event_codeCount;
    for (std::uint32_t code = 0; code < Umo_Event_codeCount; ++code) {
        const char* n = k_eventNames[code].name;
        // Equal lengths are settled first, so the loop below never reads past the end of n, and
        // name needs no terminator.
        if (std::strlen(n) != length)
            continue;
        std::uint32_t i = 0;
        while (i < length && lowerAscii(name[i]) == lowerAscii(static_cast<char16_t>(n[i])))
            ++i;
        // The loop gets this far only when every character matched: "ONCLICK" with length 7 gives
        // code 20.
        if (i == length)
            return code;
    }
    return Umo_Event_codeCount;
}

// ---- Input blocks ----

Umo_InputBlock* Umo_InputBlock_create(const void* data, std::size_t length)
{
    // Tested by subtraction because the sum itself could wrap: with an 8-byte size field, a length
    // of SIZE_MAX - 3 would give a size of 4, and the copy would run far past the block.
    if (length > SIZE_MAX - sizeof(Umo_InputBlock))
        return nullptr;
    std::size_t size = sizeof(Umo_InputBlock) + length;
    auto* block = static_cast<Umo_InputBlock*>(Heap_alloc(size));
    if (block == nullptr)
        return nullptr;
    // The size counts the field itself: 5 bytes of data give 13 where size_t has 8 bytes, and
    // Umo_InputBlock_data subtracts the 8 again.
    block->size = size;
    // An empty block may come with null data, which memcpy must not be given even for zero bytes.
    if (length != 0)
        std::memcpy(block + 1, data, length);
    return block;
}

const void* Umo_InputBlock_data(const Umo_InputBlock* block, std::size_t* length)
{
    *length = block != nullptr ? block->size - sizeof(Umo_InputBlock) : 0;
    // An empty block gives a non-null pointer with length 0, so only a null result means there was
    // no block.
    return block != nullptr ? static_cast<const void*>(block + 1) : nullptr;
}

bool Umo_InputRecord_hasBlock(const Umo_InputRecord* input)
{
    // All three tests are needed, since word 4 of other events is an ordinary argument:
    // Umo_postNodeEventOnce puts arg2 there under code 26. Only the low 16 bits of word 3 count,
    // so 0x20001 passes as well as 1.
    return input->word[Umo_Input_code] == Umo_Input_codeWithBlock && (input->word[3] & 0xFFFF) == 1 &&
           input->word[4] != 0;
}

// ---- Release, copy, coalesce ----

void Umo_Event_release(EngineEvent* event, void*)
{
    // A payload already released is null, so a second call does nothing.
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
        // The node comes first: reaching it means acquiring the document, whose record the
        // notice's own memory reference keeps alive until the next step.
        releaseEventNode(p->document, noticeNode(p));
        if (noticeHoldsReference(p->code))
            Umo_Document_release(p->document);
        break;
    }
    case EventType_nodeEvent: {
        auto* p = static_cast<Umo_NodeEvent*>(payload);
        if (Umo_InputRecord_hasBlock(&p->input))
            Heap_free(blockOf(p->input));
        break;
    }
    case EventType_navigationRequest:
        releaseNavigation(static_cast<Umo_NavigationRequest*>(payload));
        break;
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
        // Returns before the shared free below, leaving a foreign payload and its pointer
        // untouched.
        return;
    }
    Heap_free(payload);
    event->payload = nullptr;
}

ErrorNumber Umo_Event_copy(const EngineEvent* source, EngineEvent* copy)
{
    // Cleared before anything can fail, so that a failed copy can be released without touching the
    // source's payload.
    copy->payload = nullptr;
    std::size_t size = payloadSize(source->type);
    if (size == 0 || source->payload == nullptr)
        return Err_none;
    // Handled apart because nearly every field needs its own clone, with undoing when a later one
    // fails.
    if (source->type == EventType_navigationRequest) {
        Umo_NavigationRequest* request = nullptr;
        ErrorNumber err =
            Umo_Event_copyNavigation(static_cast<const Umo_NavigationRequest*>(source->payload), &request);
        // Stored before err is looked at, which is harmless: request stays null when the copy
        // fails.
        copy->payload = request;
        return err;
    }
    void* payload = Heap_alloc(size);
    if (payload == nullptr)
        return Err_outOfMemory;
    // Until the switch below replaces them, the pointers in this copy belong to the source. That
    // is why the failure paths free only the bare payload and don't call Umo_Event_release, which
    // would free what the source still owns.
    std::memcpy(payload, source->payload, size);
    switch (source->type) {
    case EventType_loadResult: {
        auto* p = static_cast<Umo_LoadResult*>(payload);
        // The duplicate overwrites the borrowed pointer; the source event still has its own text.
        if (p->text != nullptr && (p->text = UStr_dup(p->text)) == nullptr) {
            Heap_free(payload);
            return Err_outOfMemory;
        }
        // Taken after the last step that can fail, so no failure path has a reference to give
        // back.
        Umo_Document_addRef(p->document);
        break;
    }
    case EventType_documentNotification:
        Umo_Document_addRef(static_cast<Umo_NotificationPayload*>(payload)->documentRef);
        break;
    case EventType_scriptNotice: {
        auto* p = static_cast<Umo_ScriptNotice*>(payload);
        // The only step here that can fail, so it runs before the document reference is taken.
        // Notices without a node pass straight through.
        ErrorNumber err = addEventNodeRef(p->document, noticeNode(p));
        if (err != Err_none) {
            Heap_free(payload);
            return err;
        }
        if (noticeHoldsReference(p->code))
            Umo_Document_addRef(p->document);
        break;
    }
    case EventType_nodeEvent: {
        // The copy gets its own block: each event frees the one it holds.
        auto* p = static_cast<Umo_NodeEvent*>(payload);
        if (Umo_InputRecord_hasBlock(&p->input)) {
            const Umo_InputBlock* block = blockOf(p->input);
            // The stored size covers the size field too, so the whole block is copied and the new
            // one describes itself correctly.
            void* own = Heap_alloc(block->size);
            if (own == nullptr) {
                Heap_free(payload);
                return Err_outOfMemory;
            }
            std::memcpy(own, block, block->size);
            p->input.word[4] = reinterpret_cast<std::uintptr_t>(own);
        }
        break;
    }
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
    // A released event has a null payload, so both are checked before the fields are read.
    if (pending->type != EventType_documentNotification || incoming->type != EventType_documentNotification ||
        pending->payload == nullptr || incoming->payload == nullptr)
        return 0;
    auto* a = static_cast<const Umo_NotificationPayload*>(pending->payload);
    auto* b = static_cast<const Umo_NotificationPayload*>(incoming->payload);
    // Documents are compared by address, and the test gives the same answer whichever event came
    // first.
    return a->code == b->code && a->document == b->document ? 1 : 0;
}

// ---- Posting ----

ErrorNumber Umo_postLoadResult(Umo_Document* document, EventQueue* queue, const Umo_LoadResultPost* result)
{
    EngineEvent* event = newEvent(EventType_loadResult);
    if (event == nullptr) {
        // The text changes hands even on failure, so the caller must not free it whatever is
        // returned.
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
    // The notice is copied as it stands, so the event needs references of its own; the caller
    // keeps those it came with.
    if (noticeHoldsReference(p->code))
        Umo_Document_addRef(p->document);
    Umo_Node_addRef(p->document, noticeNode(p));
    return EventQueue_postOrRelease(queue, event);
}

ErrorNumber Umo_postNodeEventRecord(EventQueue* queue, const Umo_NodeEvent* nodeEvent)
{
    // The record is copied whole, so a block address in word 4 passes to the event, whose release
    // frees the block.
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
    // Refused before a reference is taken, so there is nothing to undo.
    if (document->closing != 0)
        return Err_umoEditsRefused;
    Umo_NodeEvent record{};
    record.input = input;
    // Zero means the caller brought no reference: one is taken and marked in the record. Otherwise
    // the caller's reference travels with the event.
    if (record.input.word[Umo_Input_hasRef] == 0) {
        Umo_Node_addRef(document, node);
        record.input.word[Umo_Input_hasRef] = 1;
    }
    record.target = node;
    ErrorNumber err = Umo_postNodeEventRecord(document->events, &record);
    // Looks at input, not record, whose mark is set by now: only a reference taken in this call is
    // given back, never one the caller brought.
    if (err != Err_none && input.word[Umo_Input_hasRef] == 0)
        Umo_Node_release(document, node);
    return err;
}

ErrorNumber Umo_postNodeEventOnce(Umo_Document* document, Umo_Node* node, std::uintptr_t arg1, std::uintptr_t arg2,
                                  std::uintptr_t arg3)
{
    if (document == nullptr || node == nullptr)
        return Err_nullArgument;
    // The bit is tested and set under one lock, so that two threads raising the same change can't
    // both find it clear.
    PalLock_enter(&document->lock);
    // With the bit clear, an arg1 of 0 posts; with it set, 0 posts nothing, while an arg1 of 7
    // still posts.
    bool post = (node->flags & Umo_NodeFlag_eventPosted) == 0 || arg1 != 0;
    node->flags |= Umo_NodeFlag_eventPosted;
    // Left before posting, because this lock also covers the node reference counts and
    // Umo_postNodeEvent takes such a reference.
    PalLock_leave(&document->lock);
    if (!post)
        return Err_none;
    // The reference word stays 0, which makes Umo_postNodeEvent take the node reference for this
    // event.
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
    // Shares the posted bit with change notices: while it is set, a call with arg1 of 0 posts
    // nothing.
    return Umo_postNodeEventOnce(document, node, arg1, arg2, arg3);
}

ErrorNumber Umo_dispatchNodeEventUp(Umo_Document* document, Umo_InputRecord input)
{
    if (document == nullptr)
        return Err_nullArgument;
    // The read lock holds the tree still while the flow is found; the reference taken under it
    // keeps the flow alive after the unlock.
    Umo_readLock(document);
    Umo_Node* flow = document->root != nullptr ? Umo_Node_firstChildLink(document->root) : nullptr;
    ErrorNumber err = Err_none;
    if (flow != nullptr)
        err = Umo_Node_addRefUnlessDestroying(document, flow);
    Umo_readUnlock(document);
    // Without a flow err is still Err_none, so a document with no content counts as success.
    if (flow == nullptr || err != Err_none)
        return err;
    err = Umo_postNodeEvent(document, flow, input);
    // Drops only the reference taken for the lookup, whether or not the post succeeded.
    Umo_Node_release(document, flow);
    return err;
}

ErrorNumber Umo_postNavigationRequest(EventQueue* queue, const Umo_NavigationRequest* request)
{
    EngineEvent* event = newEvent(EventType_navigationRequest);
    if (event == nullptr) {
        // The request is const, so a local copy is emptied; the caller's record still shows the
        // old pointers, which are no longer its own.
        Umo_NavigationRequest held = *request;
        releaseNavigation(&held);
        return Err_outOfMemory;
    }
    *static_cast<Umo_NavigationRequest*>(event->payload) = *request;
    return EventQueue_postOrRelease(queue, event);
}

ErrorNumber Umo_Event_copyNavigation(const Umo_NavigationRequest* request, Umo_NavigationRequest** copy)
{
    *copy = nullptr;
    // Zeroed so that a half-made copy can be freed: the parts not reached yet are null.
    auto* made = static_cast<Umo_NavigationRequest*>(Heap_calloc(1, sizeof(Umo_NavigationRequest)));
    if (made == nullptr)
        return Err_outOfMemory;
    made->flags = request->flags;
    made->value = request->value;
    ErrorNumber err = Err_none;
    if (request->url != nullptr && (made->url = Url_clone(request->url)) == nullptr)
        err = Err_outOfMemory;
    // An extra without a clone function fails the whole copy: sharing the pointer would have two
    // requests free it.
    if (err == Err_none && request->extra != nullptr &&
        (request->extra->clone == nullptr || (made->extra = request->extra->clone(request->extra)) == nullptr))
        err = Err_outOfMemory;
    if (err == Err_none)
        err = NodeRef_copy(&request->target, &made->target);
    if (err != Err_none) {
        Umo_NavigationRequest_free(made);
        return err;
    }
    // Taken last, once nothing more can fail.
    if (request->source != nullptr)
        Umo_Document_refInto(&made->source, request->source);
    *copy = made;
    return Err_none;
}

void Umo_NavigationRequest_free(Umo_NavigationRequest* request)
{
    if (request == nullptr)
        return;
    // Kept apart from freeing the record, as Umo_postNavigationRequest releases the contents of a
    // record on its stack.
    releaseNavigation(request);
    Heap_free(request);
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
    // The document comes from the parameter, not from the ignored field of ready; when null, the
    // zeroed field stays null.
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
    // No reference is added here, unlike in Umo_postThumbnailReady: the caller's own passes to the
    // event together with the text.
    return EventQueue_postOrRelease(queue, event);
}
