// Questions the HTTP client puts to the user: a user name and password for a
// realm (kind 2) or whether to accept a certificate problem (kinds 4 to 7).
// The loading thread posts a deferred call {kind, record} on the main queue
// and waits until the application accepts or refuses the record; a question
// that nobody keeps or answers is refused when its event is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/pal_thread.h"

struct EngineEvent;

enum : std::uint32_t {
    HttpPrompt_credentials = 2,
    HttpPrompt_certificateName = 4,
    HttpPrompt_certificateIssuer = 5,
    HttpPrompt_certificateDates = 6,
    HttpPrompt_certificateUnreadable = 7,
};

enum : int {
    HttpPrompt_pending = 0,
    HttpPrompt_accepted = 2,
    HttpPrompt_refused = 3,
};

// The question record, reference-counted; answered through its functions.
struct HttpPromptRequest {
    void (*accept)(HttpPromptRequest* self);   // records "accepted" and wakes the asker
    void (*refuse)(HttpPromptRequest* self);   // records "refused" and wakes the asker
    void* unused;
    void (*addRef)(HttpPromptRequest* self);
    void (*release)(HttpPromptRequest* self);  // at 0 references frees the record
    std::int32_t remember;                     // in: the remember choice shown; out: the user's
    char16_t** userField;                      // &user
    char16_t** passwordField;                  // &password
    char* realm;                               // the challenge's realm with its quotes (credentials)
    char* host;
    char16_t* problem;                         // certificate questions
    char16_t* details[4];
    char16_t* commonName;
    std::int64_t notBefore;
    std::int64_t notAfter;
    HttpPromptRequest* self;
    int scheme;                                // 0 Basic, 1 Digest
    std::atomic<int> answer;                   // HttpPrompt_pending, _accepted, _refused
    PalSyncObject event;                       // set by accept and refuse
    char16_t* user;                            // in: pre-filled; out: the answer (owned)
    char16_t* password;                        // the same
    int references;
    PalLock lock;                              // guards references
};

// A new record with one reference. Err_outOfMemory or a lock or event error.
[[nodiscard]] ErrorNumber HttpPrompt_create(EngineContext* ctx, HttpPromptRequest** record);
// Posts the question of kind on the main queue and waits for the answer.
// *accepted is 1 when the application accepted. 46 when the thread is asked
// to stop (before or while waiting); without a main queue the question is
// refused at once.
[[nodiscard]] ErrorNumber HttpPrompt_ask(EngineContext* ctx, HttpPromptRequest* record, std::uint32_t kind,
                                         int* accepted);
// The record and kind of a deferred-call event that carries a question; null
// for any other event. A listener answers with record->accept or ->refuse,
// or keeps the record (addRef) to answer later.
HttpPromptRequest* HttpPrompt_fromEvent(const EngineEvent* event, std::uint32_t* kind);
// Replaces a text field of the record (user or password) with a copy of a
// UTF-8 text. Err_outOfMemory.
[[nodiscard]] ErrorNumber HttpPrompt_setText(char16_t** field, const char* utf8);
// The default answer: refuses the question an event carries (for a queue
// whose application registers no listener).
void HttpPrompt_defaultAnswer(EngineContext* ctx, EngineEvent* event, void* data, int* done);
