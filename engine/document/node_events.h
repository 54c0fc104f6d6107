// Delivery of node events along the tree (capture, target, bubble) to the
// handlers of each element through the script host, clicks and double
// clicks made from presses and releases, the default actions that follow,
// script events, and navigation requests with the referrer rule.
#pragma once

#include <cstdint>

#include "engine/document/engine_events.h"
#include "engine/document/node_ref.h"
#include "platform/context.h"
#include "platform/error.h"

struct Disposable;
struct EngineEvent;
struct Umo_Document;
struct Umo_Node;
struct Url;

// Event codes used here (positions in the handler-name table).
enum : std::uint32_t {
    Umo_Event_onload = 0,
    Umo_Event_onsubmit = 6,
    Umo_Event_onfocus = 8,
    Umo_Event_onblur = 9,
    Umo_Event_onscroll = 11,
    Umo_Event_onkeydown = 12,
    Umo_Event_onkeyup = 14,
    Umo_Event_onmousedown = 15,
    Umo_Event_onmousemove = 17,
    Umo_Event_onmouseup = 18,
    Umo_Event_onclick = 20,
    Umo_Event_ondblclick = 21,
    Umo_Event_onactivate = 24,
};

// Input classes (word 0 of an input record).
enum : std::uint32_t {
    Umo_InputClass_key = 1,
    Umo_InputClass_pointer = 2,
    Umo_InputClass_control = 3,
    Umo_InputClass_nodeChange = 5,
};

// Handler phases.
enum : std::uint32_t {
    Umo_Phase_targetAndBubble = 0,
    Umo_Phase_capture = 1,
};

// What the script host is handed for one handler: the text runs as the body
// of element's handler for the event; the host fills the two result words.
struct Umo_HandlerRequest {
    Umo_InputRecord input;
    Umo_Document* document;
    Umo_Node* element;
    const char16_t* text;
    std::uint32_t length;
    std::uintptr_t value;
    std::uint32_t code;
    std::uint32_t returnedFalse;    // out: the handler returned false
    std::uint32_t stopPropagation;  // out: the handler stopped propagation
};

// True when code's handlers of ancestors run after the target's; true when a
// false result of a handler prevents the default action.
bool Umo_Event_propagates(std::uint32_t code);
bool Umo_Event_cancellable(std::uint32_t code);

// Runs the element's handlers of phase and code in list order through the
// script host. The caller holds the document's read lock, which is left
// while the handlers run and taken again before returning. A handler that
// returns false sets the event's default-prevented word when the code is
// cancellable; one that stops propagation sets its stop word. Out of memory
// runs nothing.
void Umo_dispatchEvent(Umo_Node* element, Umo_Document* document, std::uint32_t phase, std::uint32_t code,
                       Umo_NodeEvent* event);

// Listener of node events (type 5) on the document's queue (data: the
// document): capture from the root down, the target, the default action,
// bubbling up; a click on a link that nobody prevented asks for a
// navigation. Pointer events nobody acted on make clicks, activations and
// double clicks.
void Umo_Document_onNodeEvent(EngineContext* ctx, EngineEvent* event, void* data, int* done);
// Listener of script events (type 10): the payload's text runs in the
// document, else its timer.
void Umo_Document_onScriptEvent(EngineContext* ctx, EngineEvent* event, void* data, int* done);
// Frees the document's click state (made with its first pointer event).
void Umo_Document_freeClickState(Umo_Document* document);

// The tick count in milliseconds that click synthesis of the engine's
// documents reads; tests replace it (null: the system's).
using Umo_ClockFn = std::uint32_t (*)();
void Umo_Event_setClock(EngineContext* ctx, Umo_ClockFn clock);

// Turns a followed link, a submitted form or a script's location change
// into a navigation request on the engine's main queue. Consumes url and
// extra in every case. A javascript: URL runs its text in source and posts
// nothing; other URLs are resolved against source, an empty target becomes
// the top-level window, and source's URL goes along as the referrer when
// Umo_allowReferrer agrees (otherwise the request carries none).
void Umo_navigate(EngineContext* ctx, Umo_Document* source, Url* url, const NodeRef* target, std::uint32_t flags,
                  Disposable* extra);

// Whether currentUrl may be sent as the referrer of a request for newUrl
// loading into target: only between network URLs, never from an https page
// to an http request; always into a frame; into the top level as the
// setting "Torvex_httpReferrerPolicy" says (0 send, 2 ask the user, any
// other value never).
bool Umo_allowReferrer(EngineContext* ctx, const Url* newUrl, const Url* currentUrl, const NodeRef* target);

// Raises input on node (Umo_postNodeEvent) and waits until the document's
// queue has handled it and every event it raised in turn; for tools and
// tests that stand in for the application's event loop.
[[nodiscard]] ErrorNumber Umo_Document_raiseAndWait(Umo_Document* document, Umo_Node* node,
                                                    const Umo_InputRecord* input);

// Runs run(data) on the document's event task, where its node events and
// their default actions run, and waits until it has run; returns its error.
// On that task already (or for a document without a queue) it runs at once,
// and so it does on a thread that is handling another queue's events (another
// document's task, the main queue's), which must never wait for this one;
// otherwise it goes on the document's queue as a deferred call, after the
// events posted before it (a queue its owner drains is drained here). 1544
// (run not called) when the queue closes first; 1 when out of memory. The
// caller must hold no lock that the document's events take (its tree lock,
// a control's lock).
using Umo_EventTaskFn = ErrorNumber (*)(void* data);
[[nodiscard]] ErrorNumber Umo_Document_callOnEventTask(Umo_Document* document, Umo_EventTaskFn run, void* data);
// True on the document's event task.
bool Umo_Document_onEventTask(const Umo_Document* document);
