// The queues of questions for the user that arrive from engine threads:
// credentials and doubtful certificates asked by the HTTP client, and
// permission to play content of an unsupported version. They are added on
// the thread that delivers engine events and asked one at a time on
// "App_run" (outside the application lock), each answered through its
// request record.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct AppObject;
struct AuthPromptQueue;
struct EngineEvent;
struct HttpPromptRequest;
struct VersionPromptQueue;

// Resource strings of the questions.
enum : std::uint32_t {
    PromptString_userName = 249,
    PromptString_password = 250,
    PromptString_userAndPassword = 251,
    PromptString_proxy = 252,
    PromptString_certificateTitle = 253,
    PromptString_untrustedIssuer = 254,
    PromptString_certificateDates = 255,
    PromptString_certificateName = 256,
    PromptString_versionText = 301,
    PromptString_versionTitle = 302,
};

// ---- Credentials and certificates ----

// A new empty queue; null when memory runs out.
AuthPromptQueue* AuthPromptQueue_create(EngineContext* ctx);
// Queues request (a reference is taken) as a question of kind (0 to 3 the
// login dialog, 4 to 7 certificate questions). Refused at once when it
// cannot be queued.
void AuthPromptQueue_add(AuthPromptQueue* queue, std::uint32_t kind, HttpPromptRequest* request);
// Asks every queued question through the host (codes 6 and 7) and answers
// it; without a host callback each is refused. 1 when a question's text
// could not be loaded (everything queued then refused), else 0.
int AuthPromptQueue_run(AppObject* app, AuthPromptQueue* queue);
// Number of questions waiting.
std::uint32_t AuthPromptQueue_count(AuthPromptQueue* queue);
// Refuses what is still queued and frees the queue. Null accepted.
void AuthPromptQueue_destroy(AuthPromptQueue** queue);
// The intake of the engine's deferred calls (event type 7): a question of
// the HTTP client joins the application's queue and wakes it.
void App_promptListener(EngineContext* ctx, EngineEvent* event, void* data, int* done);

// ---- Unsupported content versions ----

struct VersionPromptRequest {
    void (*accept)(void* privateWord);
    void (*refuse)(void* privateWord);
    void* privateWord;
};

VersionPromptQueue* VersionPromptQueue_create(EngineContext* ctx);
// Queues request (kept by the caller until answered); refused at once when
// it cannot be queued.
void VersionPromptQueue_add(VersionPromptQueue* queue, const VersionPromptRequest* request);
// Asks once per run of the application (the answer is remembered for the
// requests after it); 1 when the question's text could not be loaded.
int VersionPromptQueue_run(AppObject* app, VersionPromptQueue* queue);
// Forgets the remembered answer (a new page in the top-level window).
void VersionPromptQueue_forget(VersionPromptQueue* queue);
// Frees the queue without answering. Null accepted.
void VersionPromptQueue_destroy(VersionPromptQueue** queue);
