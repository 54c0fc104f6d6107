// Prompt requests: the record the application answers, posting it as a
// deferred call on the main queue and waiting for the answer.
#include "net/http/http_prompt.h"

#include <cstring>
#include <new>

#include "platform/heap.h"
#include "platform/pal_file.h"
#include "runtime/event.h"

namespace {

void wipeWide(char16_t* text)
{
    if (text == nullptr)
        return;
    volatile char16_t* p = text;
    while (*p != 0)
        *p++ = 0;
    Heap_free(text);
}

void answer(HttpPromptRequest* self, int value)
{
    int pending = HttpPrompt_pending;
    if (self->answer.compare_exchange_strong(pending, value))
        PalSync_signal(&self->event);
}

void acceptFn(HttpPromptRequest* self)
{
    answer(self, HttpPrompt_accepted);
}

void refuseFn(HttpPromptRequest* self)
{
    answer(self, HttpPrompt_refused);
}

void addRefFn(HttpPromptRequest* self)
{
    PalLockGuard guard(&self->lock);
    self->references++;
}

void releaseFn(HttpPromptRequest* self)
{
    int left;
    {
        PalLockGuard guard(&self->lock);
        left = --self->references;
    }
    if (left > 0)
        return;
    wipeWide(self->user);
    wipeWide(self->password);
    Heap_free(self->realm);
    Heap_free(self->host);
    Heap_free(self->problem);
    for (char16_t* d : self->details)
        Heap_free(d);
    Heap_free(self->commonName);
    PalSync_destroy(&self->event);
    PalLock_destroy(&self->lock);
    self->~HttpPromptRequest();
    Heap_free(self);
}

// Release of the posted event: the event's reference goes; a question that
// no listener answered or kept is refused, so the asker never waits for
// nobody.
void eventReleased(EngineEvent* event, void*)
{
    auto* words = static_cast<EventPayloadWords*>(event->payload);
    auto* record = words != nullptr ? static_cast<HttpPromptRequest*>(words->word[1]) : nullptr;
    if (record == nullptr)
        return;
    bool kept;
    {
        PalLockGuard guard(&record->lock);
        kept = record->references > 2;  // the asker's, the event's, and someone else's
    }
    if (!kept)
        refuseFn(record);
    releaseFn(record);
}

}  // namespace

ErrorNumber HttpPrompt_create(EngineContext* ctx, HttpPromptRequest** out)
{
    *out = nullptr;
    auto* record = static_cast<HttpPromptRequest*>(Heap_calloc(1, sizeof(HttpPromptRequest)));
    if (record == nullptr)
        return Err_outOfMemory;
    new (record) HttpPromptRequest{};
    ErrorNumber err = PalLock_init(ctx, &record->lock);
    if (err == 0 && (err = PalSync_create(ctx, &record->event, 0, 1)) != 0)
        PalLock_destroy(&record->lock);
    if (err != 0) {
        record->~HttpPromptRequest();
        Heap_free(record);
        return err;
    }
    record->accept = acceptFn;
    record->refuse = refuseFn;
    record->addRef = addRefFn;
    record->release = releaseFn;
    record->userField = &record->user;
    record->passwordField = &record->password;
    record->self = record;
    record->references = 1;
    *out = record;
    return Err_none;
}

ErrorNumber HttpPrompt_ask(EngineContext* ctx, HttpPromptRequest* record, std::uint32_t kind, int* accepted)
{
    *accepted = 0;
    if (ErrorNumber stop = PalThread_stopRequested(ctx); stop != 0)
        return stop;
    if (ctx == nullptr || ctx->mainQueue == nullptr)
        return Err_none;  // nobody to ask: refused
    // One record may carry several questions in turn (the problems of one
    // certificate): each starts unanswered, and each answer signals once.
    record->answer.store(HttpPrompt_pending);
    addRefFn(record);  // the event's reference
    void* const arguments[2] = {reinterpret_cast<void*>(static_cast<std::uintptr_t>(kind)), record};
    ErrorNumber err = EventQueue_postDeferredCall(ctx->mainQueue, arguments, eventReleased, nullptr);
    if (err != 0) {
        // Not posted. When the event was made and released, the question was
        // refused and the event's reference went with it; otherwise it is
        // dropped here.
        if (record->answer.load() == HttpPrompt_pending)
            releaseFn(record);
        return err;
    }
    // Posted: exactly one answer comes (from the listener, or the refusal
    // when the event is released unanswered), and it signals the event once,
    // so the wait is taken even when the answer came first.
    if ((err = PalSync_waitOrStop(&record->event)) != 0)
        return err;
    *accepted = record->answer.load() == HttpPrompt_accepted;
    return Err_none;
}

HttpPromptRequest* HttpPrompt_fromEvent(const EngineEvent* event, std::uint32_t* kind)
{
    if (event == nullptr || event->type != EventType_deferredCall || event->release != eventReleased ||
        event->payload == nullptr)
        return nullptr;
    auto* words = static_cast<const EventPayloadWords*>(event->payload);
    if (kind != nullptr)
        *kind = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(words->word[0]));
    return static_cast<HttpPromptRequest*>(words->word[1]);
}

ErrorNumber HttpPrompt_setText(char16_t** field, const char* utf8)
{
    char16_t* text = PalFile_nameToUtf16(utf8 != nullptr ? utf8 : "", utf8 != nullptr ? std::strlen(utf8) : 0);
    if (text == nullptr)
        return Err_outOfMemory;
    wipeWide(*field);
    *field = text;
    return Err_none;
}

void HttpPrompt_defaultAnswer(EngineContext*, EngineEvent* event, void*, int*)
{
    if (HttpPromptRequest* record = HttpPrompt_fromEvent(event, nullptr); record != nullptr)
        record->refuse(record);
}
