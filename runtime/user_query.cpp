// User queries and notices over event queues. The reply record is shared by
// the asker and the event (and its copies) and freed by whichever lets go of
// it last; releasing the event is what wakes the asker.
#include "runtime/user_query.h"

#include <cstring>

#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/event.h"

struct UserQueryReply {
    PalLock lock;               // over references
    std::uint32_t references;
    PalSyncObject answered;     // set when the last event reference is dropped
    PalLock lifetimeLock;       // held by the asker from before its wait until it has read the answer
    std::uint32_t answer;
};

namespace {

int textCount(std::uint32_t kind)
{
    switch (kind) {
    case UserQuery_cookie:
        return 3;
    case UserQuery_question1:
    case UserQuery_redirect:
        return 2;
    case UserQuery_question3:
        return 1;
    default:
        return 0;
    }
}

char* copyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    std::size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(Heap_alloc(length));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

void freeTexts(std::uint32_t kind, char* const texts[3])
{
    for (int i = 0; i < textCount(kind); i++)
        Heap_free(texts[i]);
}

void destroyReply(UserQueryReply* reply)
{
    PalSync_destroy(&reply->answered);
    PalLock_destroy(&reply->lifetimeLock);
    PalLock_destroy(&reply->lock);
    Heap_free(reply);
}

// Copy function of a question event: the copy gets its own payload record
// and holds a reference to the reply (the texts stay shared).
ErrorNumber copyQuestion(const EngineEvent* source, EngineEvent* copy)
{
    const auto* question = static_cast<const UserQuery*>(source->payload);
    copy->payload = nullptr;
    auto* payload = static_cast<UserQuery*>(Heap_alloc(sizeof(UserQuery)));
    if (payload == nullptr)
        return Err_outOfMemory;
    *payload = *question;
    PalLock_enter(&question->reply->lock);
    question->reply->references++;
    PalLock_leave(&question->reply->lock);
    copy->payload = payload;
    return 0;
}

// Release function of a question event: drops its reference; the last one
// wakes the asker, frees the texts and, once the asker has read the answer,
// the reply record.
void releaseQuestion(EngineEvent* event, void*)
{
    auto* question = static_cast<UserQuery*>(event->payload);
    if (question == nullptr)
        return;
    UserQueryReply* reply = question->reply;
    PalLock_enter(&reply->lock);
    bool last = --reply->references == 0;
    PalLock_leave(&reply->lock);
    if (last) {
        PalSync_signal(&reply->answered);
        freeTexts(question->kind, question->texts);
        // The asker holds lifetimeLock until it has read the answer.
        PalLock_enter(&reply->lifetimeLock);
        PalLock_leave(&reply->lifetimeLock);
        destroyReply(reply);
    }
    Heap_free(question);
    event->payload = nullptr;
}

ErrorNumber copyNotice(const EngineEvent* source, EngineEvent* copy)
{
    const auto* notice = static_cast<const UserNotice*>(source->payload);
    copy->payload = nullptr;
    auto* payload = static_cast<UserNotice*>(Heap_alloc(sizeof(UserNotice)));
    if (payload == nullptr)
        return Err_outOfMemory;
    *payload = *notice;
    if (notice->kind == 0 && notice->text != nullptr && (payload->text = copyText(notice->text)) == nullptr) {
        Heap_free(payload);
        return Err_outOfMemory;
    }
    copy->payload = payload;
    return 0;
}

void releaseNotice(EngineEvent* event, void*)
{
    auto* notice = static_cast<UserNotice*>(event->payload);
    if (notice == nullptr)
        return;
    if (notice->kind == 0)
        Heap_free(notice->text);
    Heap_free(notice);
    event->payload = nullptr;
}

// Whether the URL text's scheme is https (letter case ignored).
bool isHttps(const char* url)
{
    static const char k_scheme[] = "https:";
    for (std::size_t i = 0; i < sizeof k_scheme - 1; i++) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != k_scheme[i])
            return false;
    }
    return true;
}

}  // namespace

ErrorNumber UserQuery_ask(EventQueue* queue, const UserQuery* question)
{
    if (queue == nullptr || question == nullptr || question->answer == nullptr)
        return Err_nullArgument;
    auto* event = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    auto* payload = static_cast<UserQuery*>(Heap_calloc(1, sizeof(UserQuery)));
    auto* reply = static_cast<UserQueryReply*>(Heap_calloc(1, sizeof(UserQueryReply)));
    if (event == nullptr || payload == nullptr || reply == nullptr) {
        Heap_free(event);
        Heap_free(payload);
        Heap_free(reply);
        return Err_outOfMemory;
    }
    EngineContext* ctx = queue->owner;
    ErrorNumber err = PalLock_init(ctx, &reply->lock);
    if (err != 0) {
        Heap_free(event);
        Heap_free(payload);
        Heap_free(reply);
        return err;
    }
    if ((err = PalLock_init(ctx, &reply->lifetimeLock)) != 0) {
        PalLock_destroy(&reply->lock);
        Heap_free(event);
        Heap_free(payload);
        Heap_free(reply);
        return err;
    }
    if ((err = PalSync_create(ctx, &reply->answered, 0, 1)) != 0) {
        PalLock_destroy(&reply->lifetimeLock);
        PalLock_destroy(&reply->lock);
        Heap_free(event);
        Heap_free(payload);
        Heap_free(reply);
        return err;
    }
    reply->references = 1;
    reply->answer = *question->answer;

    *payload = *question;
    payload->reply = reply;
    payload->answer = &reply->answer;
    for (int i = 0; i < 3; i++)
        payload->texts[i] = nullptr;
    for (int i = 0; i < textCount(question->kind); i++) {
        if (question->texts[i] != nullptr && (payload->texts[i] = copyText(question->texts[i])) == nullptr) {
            freeTexts(question->kind, payload->texts);
            destroyReply(reply);
            Heap_free(event);
            Heap_free(payload);
            return Err_outOfMemory;
        }
    }
    // The asker's own note of the texts, for when it lets go of the reply last.
    char* texts[3] = {payload->texts[0], payload->texts[1], payload->texts[2]};

    event->type = EventType_userQuery;
    event->copy = copyQuestion;
    event->release = releaseQuestion;
    event->payload = payload;
    reply->references = 2;
    ErrorNumber posted = EventQueue_postOrRelease(queue, event);

    PalLock_enter(&reply->lifetimeLock);
    PalLock_enter(&reply->lock);
    bool eventHolds = --reply->references != 0;
    PalLock_leave(&reply->lock);
    err = posted;
    if (err == 0 && eventHolds)
        err = PalSync_waitOrStop(&reply->answered);
    // A handler that ran before the asker got here has answered all the same.
    if (err == 0)
        *question->answer = reply->answer;
    PalLock_leave(&reply->lifetimeLock);
    if (!eventHolds) {
        freeTexts(question->kind, texts);
        destroyReply(reply);
    }
    return err;
}

int UserQuery_confirmRedirectWithPolicy(EngineContext* ctx, std::int32_t policy, const char* fromUrl,
                                        const char* toUrl, std::intptr_t value)
{
    if (fromUrl == nullptr || toUrl == nullptr)
        return 0;
    bool leavingSecure = isHttps(fromUrl) && !isHttps(toUrl);
    if (!(policy == 1 || (policy == 2 && leavingSecure)))
        return 1;
    if (ctx == nullptr || ctx->mainQueue == nullptr)
        return 0;
    std::uint32_t answer = 1;
    UserQuery question{};
    question.kind = UserQuery_redirect;
    question.answer = &answer;
    question.texts[0] = const_cast<char*>(fromUrl);
    question.texts[1] = const_cast<char*>(toUrl);
    question.values[0] = leavingSecure ? 1 : 0;
    question.values[1] = value;
    return UserQuery_ask(ctx->mainQueue, &question) == 0 && answer != 0 ? 1 : 0;
}

int UserQuery_confirmRedirect(EngineContext* ctx, const char* fromUrl, const char* toUrl, std::intptr_t value)
{
    std::int32_t policy = PalConfig_getInt(ctx, ctx != nullptr ? ctx->config : nullptr, nullptr,
                                           u"Torvex_httpRedirectionPolicy", 2);
    return UserQuery_confirmRedirectWithPolicy(ctx, policy, fromUrl, toUrl, value);
}

ErrorNumber UserQuery_notify(EventQueue* queue, const UserNotice* notice)
{
    if (queue == nullptr || notice == nullptr)
        return Err_nullArgument;
    auto* event = static_cast<EngineEvent*>(Heap_calloc(1, sizeof(EngineEvent)));
    if (event == nullptr)
        return Err_outOfMemory;
    EngineEvent source{};
    source.payload = const_cast<UserNotice*>(notice);
    if (ErrorNumber err = copyNotice(&source, event); err != 0) {
        Heap_free(event);
        return err;
    }
    event->type = EventType_textNotice;
    event->copy = copyNotice;
    event->release = releaseNotice;
    return EventQueue_postOrRelease(queue, event);
}
