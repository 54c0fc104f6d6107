// User queries and notices: worker threads ask the user a yes-or-no question
// (event type 3) and wait for the answer, or post a short notice (type 4),
// through an event queue.
#pragma once

#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"

struct EventQueue;
struct UserQueryReply;

// Question kinds.
enum : std::uint32_t {
    UserQuery_cookie = 0,    // accept a cookie
    UserQuery_question1 = 1, // two texts; meaning belongs to the poster
    UserQuery_redirect = 2,  // follow a redirect: from URL, to URL, leaving-secure flag, caller value
    UserQuery_question3 = 3, // one text; meaning belongs to the poster
};

// A question. The asker fills kind, answer (its own answer word, preset to
// the default answer), texts and values; reply is the queue's business.
// Inside the event the texts are the event's own copies and answer points at
// the reply record, where a handler of type 3 writes the answer.
// Texts by kind: cookie 3, kinds 1 and 2 two (redirect: from, to), kind 3 one.
// Values: cookie two values; redirect [0] leaving-secure flag, [1] caller value.
struct UserQuery {
    std::uint32_t kind;
    std::uint32_t* answer;
    UserQueryReply* reply;
    char* texts[3];            // 8-bit (UTF-8) texts
    std::intptr_t values[2];
};

// A notice (event type 4). Kind 0: the text is copied into the event and
// owned by it; any other kind: the text pointer travels as it is.
struct UserNotice {
    std::uint32_t kind;
    std::uint32_t code;
    char* text;
};

// Posts the question on queue and waits until the event has been handled and
// released, or the calling thread is asked to stop. 0: *question->answer holds
// the answer (the default when no handler answered); 46 on a stop request
// (the answer word keeps its default); 1 out of memory (nothing posted); 16
// for null arguments; or the posting error.
[[nodiscard]] ErrorNumber UserQuery_ask(EventQueue* queue, const UserQuery* question);

// Whether to follow a redirect from fromUrl to toUrl (UTF-8 URL texts) under
// the redirect policy: 1 asks about every redirect, 2 only about one that
// leaves an https page for another scheme, any other value asks about none.
// Asking posts a redirect question on the engine's main queue with default
// answer 1. Returns 1 to follow, 0 to refuse (also when asking failed).
int UserQuery_confirmRedirectWithPolicy(EngineContext* ctx, std::int32_t policy, const char* fromUrl,
                                        const char* toUrl, std::intptr_t value);
// As UserQuery_confirmRedirectWithPolicy with the redirect policy setting
// ("Torvex_httpRedirectionPolicy", default 2).
int UserQuery_confirmRedirect(EngineContext* ctx, const char* fromUrl, const char* toUrl, std::intptr_t value);

// Posts a notice on queue. 0, 1 out of memory, 16 null arguments, or the
// posting error.
[[nodiscard]] ErrorNumber UserQuery_notify(EventQueue* queue, const UserNotice* notice);
