// The queues of questions for the user: see prompt_queue.h.
#include "app/prompt_queue.h"

#include "app/app.h"
#include "net/http/http_prompt.h"
#include "platform/heap.h"
#include "platform/pal_thread.h"
#include "runtime/ustr.h"

namespace {

// Collects questions that need the user's answer in two locked linked lists, one for logins and
// certificates and one for unsupported content versions, and puts them to the user through the
// application's host callback. The add functions append from the asking side; the run functions
// take one node at a time, ask, and pass the answer back through the request's accept or refuse. A
// login or certificate node holds a counted reference that ends with its answer. The version queue
// shows one dialog and reuses its answer until VersionPromptQueue_forget.
struct AuthNode {
    std::uint32_t kind;
    HttpPromptRequest* request;
    AuthNode* next;
};

// Holds a copy of the request and no reference, so privateWord has to stay valid until the answer.
struct VersionNode {
    VersionPromptRequest request;
    VersionNode* next;
};

// A resource text, null when it cannot be loaded.
const char16_t* text(const AppObject* app, std::uint32_t id)
{
    const char16_t* t = App_string(app, id);
    // An empty text counts as missing, so callers test only for null.
    return t != nullptr && t[0] != 0 ? t : nullptr;
}

// The answer of one question and its end: accepted or refused, then the
// queue's reference goes.
void finish(AuthNode* node, bool accepted)
{
    HttpPromptRequest* r = node->request;
    if (accepted)
        r->accept(r);
    else
        r->refuse(r);
    // Comes last, since this may be the final reference and the answer above still needs the
    // request.
    r->release(r);
    Heap_free(node);
}

}  // namespace

struct AuthPromptQueue {
    PalLock lock;
    AuthNode* first;
    AuthNode* last;
};

// The lock covers only the list. asked and remembered are used without it, so
// VersionPromptQueue_run and VersionPromptQueue_forget belong on one thread.
struct VersionPromptQueue {
    PalLock lock;
    std::uint32_t asked;
    std::uint32_t remembered;
    VersionNode* first;
    VersionNode* last;
};

// ---- Credentials and certificates ----

AuthPromptQueue* AuthPromptQueue_create(EngineContext* ctx)
{
    auto* queue = static_cast<AuthPromptQueue*>(Heap_calloc(1, sizeof(AuthPromptQueue)));
    if (queue != nullptr && PalLock_init(ctx, &queue->lock) != Err_none) {
        Heap_free(queue);
        queue = nullptr;
    }
    return queue;
}

void AuthPromptQueue_add(AuthPromptQueue* queue, std::uint32_t kind, HttpPromptRequest* request)
{
    if (request == nullptr)
        return;
    // Without a queue or memory the question is refused at once, so the asker still gets an
    // answer.
    auto* node = queue != nullptr ? static_cast<AuthNode*>(Heap_calloc(1, sizeof(AuthNode))) : nullptr;
    if (node == nullptr) {
        request->refuse(request);
        return;
    }
    // Taken before the node is linked: from then on another thread may take the node, answer it
    // and drop this reference.
    request->addRef(request);
    node->kind = kind;
    node->request = request;
    PalLockGuard guard(&queue->lock);
    if (queue->last != nullptr)
        queue->last->next = node;
    else
        queue->first = node;
    queue->last = node;
}

std::uint32_t AuthPromptQueue_count(AuthPromptQueue* queue)
{
    if (queue == nullptr)
        return 0;
    PalLockGuard guard(&queue->lock);
    std::uint32_t n = 0;
    for (AuthNode* node = queue->first; node != nullptr; node = node->next)
        ++n;
    return n;
}

namespace {

AuthNode* takeFirst(AuthPromptQueue* queue)
{
    PalLockGuard guard(&queue->lock);
    AuthNode* node = queue->first;
    if (node != nullptr) {
        queue->first = node->next;
        // Otherwise AuthPromptQueue_add would link the next node behind one already freed.
        if (queue->first == nullptr)
            queue->last = nullptr;
        node->next = nullptr;
    }
    return node;
}

bool askLogin(AppObject* app, AuthNode* node, const char16_t* prompt)
{
    static constexpr std::uintptr_t flags[4] = {2, 1, 0, 0};
    HttpPromptRequest* r = node->request;
    char16_t** userField = r->userField != nullptr ? r->userField : &r->user;
    char16_t** passwordField = r->passwordField != nullptr ? r->passwordField : &r->password;
    HostLoginRequest login{};
    login.flags = flags[node->kind];
    login.pass[0] = static_cast<std::uintptr_t>(r->remember);
    login.prompt = prompt;
    // The host gets copies, which it may replace. Whatever it leaves in login becomes the field's
    // own string, so that must be null or memory Heap_free can release.
    login.user = *userField != nullptr ? UStr_dup(*userField) : nullptr;
    login.password = *passwordField != nullptr ? UStr_dup(*passwordField) : nullptr;
    app->hostCallback(HostCode_login, &login);
    Heap_free(*userField);
    Heap_free(*passwordField);
    *userField = login.user;
    *passwordField = login.password;
    r->remember = static_cast<std::int32_t>(login.pass[0]);
    // One string is enough. To refuse, the host must leave both null; a prefilled name left in
    // place counts as an answer.
    return login.user != nullptr || login.password != nullptr;
}

}  // namespace

int AuthPromptQueue_run(AppObject* app, AuthPromptQueue* queue)
{
    static constexpr std::uint32_t loginTexts[4] = {PromptString_userName, PromptString_password,
                                                    PromptString_userAndPassword, PromptString_proxy};
    // By kind: another name (4), an unknown issuer (5), the dates (6), a
    // certificate that cannot be read or checked (7: not to be trusted).
    static constexpr std::uint32_t certificateTexts[4] = {PromptString_certificateName, PromptString_untrustedIssuer,
                                                          PromptString_certificateDates,
                                                          PromptString_untrustedIssuer};
    if (queue == nullptr)
        return 0;
    // The node is off the list and the lock is free before the host is asked, so other threads can
    // add questions meanwhile.
    while (AuthNode* node = takeFirst(queue)) {
        if (app == nullptr || app->hostCallback == nullptr) {
            finish(node, false);
            continue;
        }
        // Kinds above 7 have no text in either table. Questions behind this one stay queued for
        // the next run.
        if (node->kind > 7) {
            finish(node, false);
            return 0;
        }
        const bool login = node->kind <= 3;
        // Kind 2 reads loginTexts[2]; kind 5 reads certificateTexts[1].
        const char16_t* prompt = text(app, login ? loginTexts[node->kind] : certificateTexts[node->kind - 4]);
        const char16_t* title = login ? u"" : text(app, PromptString_certificateTitle);
        // A question without its text cannot be shown: this one and those still queued are
        // refused, and the result is 1.
        if (prompt == nullptr || title == nullptr) {
            finish(node, false);
            while (AuthNode* rest = takeFirst(queue))
                finish(rest, false);
            return 1;
        }
        bool accepted = false;
        if (login) {
            accepted = askLogin(app, node, prompt);
        } else {
            // A question nobody answers (a host without dialogs) is
            // answered no: the certificate is refused.
            HostPromptRequest ask{1, title, prompt, nullptr, 0};
            app->hostCallback(HostCode_question, &ask);
            accepted = ask.result != 0;
        }
        finish(node, accepted);
    }
    return 0;
}

void AuthPromptQueue_destroy(AuthPromptQueue** queue)
{
    if (queue == nullptr || *queue == nullptr)
        return;
    // Refuses what is left, so the askers get their answer. No other thread may use the queue by
    // now.
    while (AuthNode* node = takeFirst(*queue))
        finish(node, false);
    PalLock_destroy(&(*queue)->lock);
    Heap_free(*queue);
    *queue = nullptr;
}

void App_promptListener(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* app = static_cast<AppObject*>(data);
    std::uint32_t kind = 0;
    HttpPromptRequest* request = HttpPrompt_fromEvent(event, &kind);
    if (app == nullptr || request == nullptr || app->lists == nullptr)
        return;  // not a question: the event's own release answers it
    // The queue takes its own reference, so the event can drop its own afterwards. The wake
    // follows the add so that the woken thread finds the question.
    AuthPromptQueue_add(app->lists->authPrompts, kind, request);
    App_wake(app);
}

// ---- Unsupported content versions ----

VersionPromptQueue* VersionPromptQueue_create(EngineContext* ctx)
{
    auto* queue = static_cast<VersionPromptQueue*>(Heap_calloc(1, sizeof(VersionPromptQueue)));
    if (queue != nullptr && PalLock_init(ctx, &queue->lock) != Err_none) {
        Heap_free(queue);
        queue = nullptr;
    }
    return queue;
}

void VersionPromptQueue_add(VersionPromptQueue* queue, const VersionPromptRequest* request)
{
    if (request == nullptr)
        return;
    auto* node = queue != nullptr ? static_cast<VersionNode*>(Heap_calloc(1, sizeof(VersionNode))) : nullptr;
    if (node == nullptr) {
        if (request->refuse != nullptr)
            request->refuse(request->privateWord);
        return;
    }
    // Copied, so the caller's struct need not outlive the call.
    node->request = *request;
    PalLockGuard guard(&queue->lock);
    if (queue->last != nullptr)
        queue->last->next = node;
    else
        queue->first = node;
    queue->last = node;
}

namespace {

VersionNode* takeFirst(VersionPromptQueue* queue)
{
    PalLockGuard guard(&queue->lock);
    VersionNode* node = queue->first;
    if (node != nullptr) {
        queue->first = node->next;
        if (queue->first == nullptr)
            queue->last = nullptr;
    }
    return node;
}

// A null callback is skipped; the node is freed all the same.
void answer(VersionNode* node, bool accepted)
{
    void (*slot)(void*) = accepted ? node->request.accept : node->request.refuse;
    if (slot != nullptr)
        slot(node->request.privateWord);
    Heap_free(node);
}

}  // namespace

int VersionPromptQueue_run(AppObject* app, VersionPromptQueue* queue)
{
    if (queue == nullptr)
        return 0;
    while (VersionNode* node = takeFirst(queue)) {
        // Of three queued questions the first is shown, and its answer goes to the other two here,
        // as to later ones until VersionPromptQueue_forget.
        if (queue->asked != 0) {
            const bool accepted = queue->remembered != 0;
            answer(node, accepted);
            while (VersionNode* rest = takeFirst(queue))
                answer(rest, accepted);
            return 0;
        }
        // Refused without setting asked, so a later run with a host can still ask.
        if (app == nullptr || app->hostCallback == nullptr) {
            answer(node, false);
            continue;
        }
        const char16_t* title = text(app, PromptString_versionTitle);
        const char16_t* prompt = text(app, PromptString_versionText);
        if (title == nullptr || prompt == nullptr) {
            answer(node, false);
            while (VersionNode* rest = takeFirst(queue))
                answer(rest, false);
            return 1;
        }
        // Unanswered, the question is answered no.
        HostPromptRequest ask{1, title, prompt, nullptr, 0};
        app->hostCallback(HostCode_question, &ask);
        queue->asked = 1;
        queue->remembered = ask.result != 0 ? 1 : 0;
        answer(node, queue->remembered != 0);
    }
    return 0;
}

void VersionPromptQueue_forget(VersionPromptQueue* queue)
{
    if (queue != nullptr) {
        queue->asked = 0;
        queue->remembered = 0;
    }
}

void VersionPromptQueue_destroy(VersionPromptQueue** queue)
{
    if (queue == nullptr || *queue == nullptr)
        return;
    // Frees what is left without calling accept or refuse.
    while (VersionNode* node = takeFirst(*queue))
        Heap_free(node);
    PalLock_destroy(&(*queue)->lock);
    Heap_free(*queue);
    *queue = nullptr;
}
