// Node-event delivery, click synthesis, default actions, script events and
// navigation requests.
#include "engine/document/node_events.h"

#include <atomic>
#include <cstring>

#include "engine/document/doc_nav.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/document_internal.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/page_list.h"
#include "net/url.h"
#include "platform/config.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/event.h"
#include "runtime/user_query.h"

namespace {

// Delivers a node event from the root down to its target and back up, then carries out what
// follows from it: synthesised clicks, form-control actions and link navigation.
// Umo_Document_onNodeEvent drives this under the document's read lock, which is given up while
// handlers and control code run, so it works from a path of referenced nodes. The event's
// stopPropagation and defaultPrevented carry the handlers' answers from step to step. Umo_navigate
// turns an address into a posted request, and the last functions run work on the document's event
// task and wait for its result.
struct CodeFlags {
    std::uint8_t propagates;
    std::uint8_t cancellable;
};

// Indexed by event code, so the order of the lines in event_names.def has to agree with the code
// numbers. The two lookups below check the range first; an unknown code has neither property.
constexpr CodeFlags k_codeFlags[Umo_Event_codeCount] = {
#define X(code, name, propagates, cancellable) {propagates, cancellable},
#include "engine/document/event_names.def"
#undef X
};

// A press remembered for click synthesis, per document.
struct ClickState {
    Umo_Node* pressed;  // compared only: no reference is held
    std::uint32_t pressTime;
    std::uint32_t clickTime;
    std::uint32_t clickCount;
};

constexpr std::uint32_t k_doubleClickMs = 500;

// The engine's clock of click synthesis (Umo_Event_setClock), else the system's.
std::uint32_t now(const Umo_Document* document)
{
    EngineContext* ctx = document->engine;
    Umo_ClockFn f = ctx != nullptr ? __atomic_load_n(&ctx->eventClock, __ATOMIC_ACQUIRE) : nullptr;
    return f != nullptr ? f() : Pal_tickCount();
}

Umo_GroupExtras* extrasOf(Umo_Node* node)
{
    return node != nullptr && Umo_Node_isGroup(node) ? reinterpret_cast<Umo_GroupNode*>(node)->extras : nullptr;
}

bool carriesLink(Umo_Node* node)
{
    Umo_GroupExtras* x = extrasOf(node);
    return x != nullptr && x->linkUrl != nullptr;
}

bool startsWithJavascript(const char16_t* text, std::uint32_t length)
{
    static const char k_prefix[] = "javascript:";
    if (text == nullptr || length < 11)
        return false;
    for (std::uint32_t i = 0; i < 11; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != static_cast<char16_t>(k_prefix[i]))
            return false;
    }
    return true;
}

// A form-control element whose control takes input (flag 0x400) is the
// action element of the events raised on it or inside it.
bool activeControl(Umo_Document* document, Umo_Node* node)
{
    return Umo_Node_getSubtype(node) == 1 && (UmoForms_controlFlags(document, node) & 0x400) != 0;
}

// Raises code on node with a copy of input (the copy takes its own node
// reference).
void raise(Umo_Document* document, Umo_Node* node, const Umo_InputRecord& input, std::uint32_t code)
{
    Umo_InputRecord copy = input;
    copy.word[Umo_Input_code] = code;
    // Cleared because the copied flag speaks for the reference of the event being handled, which
    // that event releases itself.
    copy.word[Umo_Input_hasRef] = 0;
    (void)Umo_postNodeEvent(document, node, copy);
}

// Turns a press and a release on the same node into onclick and onactivate, and from the second
// quick click on into ondblclick as well. These are posted as events of their own, not dispatched
// here. Without memory for the state there is no click.
void synthesiseClick(Umo_Document* document, Umo_Node* node, const Umo_InputRecord& input)
{
    std::uint32_t code = static_cast<std::uint32_t>(input.word[Umo_Input_code]);
    if (code != Umo_Event_onmousedown && code != Umo_Event_onmouseup)
        return;
    auto* state = static_cast<ClickState*>(document->eventsBlock);
    if (state == nullptr) {
        state = static_cast<ClickState*>(Heap_calloc(1, sizeof(ClickState)));
        if (state == nullptr)
            return;
        document->eventsBlock = state;
    }
    std::uint32_t t = now(document);
    if (code == Umo_Event_onmousedown) {
        state->pressed = node;
        state->pressTime = t;
        return;
    }
    // A release on another node forgets the press, so a later release cannot complete it. The
    // pointer is only compared, since no reference keeps the node alive.
    if (state->pressed != node) {
        state->pressed = nullptr;
        return;
    }
    raise(document, node, input, Umo_Event_onclick);
    raise(document, node, input, Umo_Event_onactivate);
    // The unsigned difference stays right when the tick count wraps. Clicks at 1000, 1400 and 2000
    // give counts of 1, 2 and, as 600 is over 500, 1 again; a third click at 1800 would give 3 and
    // raise ondblclick once more.
    state->clickCount = state->clickCount > 0 && t - state->clickTime <= k_doubleClickMs ? state->clickCount + 1 : 1;
    state->clickTime = t;
    if (state->clickCount >= 2)
        raise(document, node, input, Umo_Event_ondblclick);
}

// The default action that follows the target's handlers.
void afterDispatch(Umo_Document* document, Umo_Node* element, const Umo_NodeEvent* event)
{
    const std::uintptr_t* w = event->input.word;
    std::uint32_t code = static_cast<std::uint32_t>(w[Umo_Input_code]);
    if (w[Umo_Input_class] == Umo_InputClass_nodeChange) {
        // The notice is about the node it was raised on (a text, say), not
        // the element that received it.
        Umo_Node* node = event->target != nullptr ? event->target : element;
        node->flags &= ~Umo_NodeFlag_eventPosted;
        if (w[4] != 0) {
            if (w[3] != 0)
                (void)Umo_Manager_request(document, nullptr);
            else
                (void)UmoLayout_repaintNode(document, node, 0, 0);
        }
        return;
    }
    // The caller also chooses elements of subtype 3 and 5. They get no control event; for a
    // pointer event, being chosen only keeps a click from being synthesised.
    if (Umo_Node_getSubtype(element) != 1)
        return;
    std::uintptr_t c[13] = {};
    std::uint32_t control = 0;
    switch (code) {
    case 4: control = 1; break;
    case Umo_Event_onfocus: control = 2; break;
    case Umo_Event_onblur: control = 3; break;
    case 12: case 13: case 14: {
        Umo_ViewState* vs = nullptr;
        Umo_Document_viewState(document, &vs);
        if (vs == nullptr || vs->activated == 0)
            return;
        control = 4 + (code - 12);
        // Words laid out like input words 2 to 13: c[k] stands for word k + 1.
        c[2] = w[5] & 0xFFFF;
        c[3] = w[4];
        c[4] = w[4];
        c[5] = w[3] & 0xFFFF;
        break;
    }
    case Umo_Event_onmousedown: control = 7; break;
    case Umo_Event_onmousemove: control = 9; break;
    case Umo_Event_onmouseup: control = 10; break;
    case Umo_Event_onclick: control = 12; break;
    case Umo_Event_ondblclick: control = 13; break;
    default:
        return;
    }
    // Controls from 7 up take input words 3 to 6 moved down by one: word 3 lands in c[2], word 6
    // in c[5].
    if (control >= 7) {
        for (int k = 3; k <= 6; ++k)
            c[k - 1] = w[k];
        c[12] = w[13] & 0xFF;
    }
    c[0] = control;
    Umo_readUnlock(document);
    UmoForms_controlEvent(document, element, c);
    Umo_readLock(document);
}

constexpr std::uint32_t k_shortPath = 64;

void dropPath(Umo_Document* document, Umo_Node** path, std::uint32_t count, Umo_Node** shortPath)
{
    for (std::uint32_t i = 0; i < count; ++i)
        Umo_Node_releaseNoLock(document, path[i]);
    if (path != shortPath)
        Heap_free(path);
}

}  // namespace

bool Umo_Event_propagates(std::uint32_t code)
{
    return code < Umo_Event_codeCount && k_codeFlags[code].propagates != 0;
}

bool Umo_Event_cancellable(std::uint32_t code)
{
    return code < Umo_Event_codeCount && k_codeFlags[code].cancellable != 0;
}

void Umo_Event_setClock(EngineContext* ctx, Umo_ClockFn clock)
{
    __atomic_store_n(&ctx->eventClock, clock, __ATOMIC_RELEASE);
}

// Runs the handlers that one element has for this phase and code. The read lock must be held on
// entry and is held on return, but is open while scripts run, so the tree may have changed in
// between. The answers written to event affect later steps, not the remaining handlers of this
// element.
void Umo_dispatchEvent(Umo_Node* element, Umo_Document* document, std::uint32_t phase, std::uint32_t code,
                       Umo_NodeEvent* event)
{
    Umo_GroupExtras* x = extrasOf(element);
    if (x == nullptr || x->handlers == nullptr)
        return;
    std::uint32_t count = 0;
    // One pass counts and a second collects, under the same hold of the lock, so the block fits
    // exactly. A handler that a running script adds to this element does not join this round.
    for (Umo_HandlerRecord* r = x->handlers; r != nullptr; r = r->next)
        if (r->phase == phase && r->eventType == code)
            ++count;
    if (count == 0)
        return;
    auto** records = static_cast<Umo_HandlerRecord**>(Heap_alloc(count * sizeof(Umo_HandlerRecord*)));
    if (records == nullptr)
        return;
    std::uint32_t n = 0;
    for (Umo_HandlerRecord* r = x->handlers; r != nullptr; r = r->next)
        if (r->phase == phase && r->eventType == code)
            records[n++] = r;
    // Replaced records wait on the document's parked list until the event
    // is over, so the texts collected here stay valid while scripts run.
    Umo_readUnlock(document);
    EngineContext* ctx = Umo_Document_getEngine(document);
    for (std::uint32_t i = 0; i < n; ++i) {
        Umo_HandlerRequest request{};
        request.input = event->input;
        request.document = document;
        request.element = element;
        request.text = records[i]->text;
        std::uint32_t length = 0;
        while (request.text != nullptr && request.text[length] != 0)
            ++length;
        request.length = length;
        // Only the request's pointer moves, not the record's text: JavaScript:go() of length 15 is
        // passed on as go() of length 4.
        if (startsWithJavascript(request.text, request.length)) {
            request.text += 11;
            request.length -= 11;
        }
        request.value = records[i]->value;
        request.code = code;
        (void)UmoScript_runHandler(ctx, &request);
        // Counts only for a code that can be cancelled; or-ing keeps an earlier handler's refusal
        // when a later one agrees to the default.
        if (request.returnedFalse != 0)
            event->defaultPrevented |= Umo_Event_cancellable(code) ? 1u : 0u;
        if (request.stopPropagation != 0)
            event->stopPropagation = 1;
    }
    Heap_free(records);
    Umo_readLock(document);
}

// Works in a fixed order: capture, click synthesis, the target's handlers and default action,
// bubbling, and last the link. If a node on the path is being destroyed, or a long path finds no
// memory, nothing is delivered, but the closing steps still release what was taken.
void Umo_Document_onNodeEvent(EngineContext* ctx, EngineEvent* event, void* data, int*)
{
    auto* document = static_cast<Umo_Document*>(data);
    auto* ev = static_cast<Umo_NodeEvent*>(event->payload);
    if (document == nullptr || ev == nullptr)
        return;
    ev->stopPropagation = 0;
    ev->defaultPrevented = 0;
    const std::uint32_t code = static_cast<std::uint32_t>(ev->input.word[Umo_Input_code]);
    const std::uintptr_t cls = ev->input.word[Umo_Input_class];

    Umo_readLock(document);
    Umo_Node* target = ev->target;
    // Handlers belong to groups, so an event on another kind of node is delivered from its parent;
    // ev->target keeps the original node.
    if (target != nullptr && !Umo_Node_isGroup(target))
        target = target->parent;
    std::uint32_t depth = 0;
    for (Umo_Node* n = target; n != nullptr; n = n->parent)
        ++depth;
    // Most trees are shallow: their path fits on the stack, and delivering
    // their events allocates nothing.
    Umo_Node* shortPath[k_shortPath];
    Umo_Node** path = depth == 0          ? nullptr
                      : depth <= k_shortPath ? shortPath
                                            : static_cast<Umo_Node**>(Heap_alloc(depth * sizeof(Umo_Node*)));
    std::uint32_t held = 0;
    bool whole = path != nullptr;
    for (Umo_Node* n = target; whole && n != nullptr; n = n->parent) {
        if (Umo_Node_addRefUnlessDestroying(document, n) != Err_none)
            whole = false;
        else
            path[held++] = n;
    }
    Umo_Node* linkElement = nullptr;
    Url* linkUrl = nullptr;
    if (whole) {
        // path[0] is the target, path[depth - 1] the root.
        Umo_Node* action = nullptr;
        bool chosen = false;
        Umo_Node* nearestLink = nullptr;
        // Goes from the root down to the target's parent, so the innermost link and action element
        // replace outer ones. With a depth of 4 it visits path[3], path[2] and path[1].
        for (std::uint32_t i = depth; i-- > 1;) {
            Umo_Node* n = path[i];
            if (carriesLink(n))
                nearestLink = n;
            std::uint32_t subtype = Umo_Node_getSubtype(n);
            if (activeControl(document, n)) {
                action = n;
                chosen = true;
            } else if (subtype != 0 && subtype != 1) {
                // An element of another subtype takes over from an outer one but, unless it is of
                // subtype 3, withdraws the choice, so an active control further out no longer acts
                // for this event.
                action = n;
                chosen = subtype == 3;
            }
            // Stopping skips the remaining capture handlers only; the loop goes on because the
            // link and the action element are still to be found.
            if (ev->stopPropagation == 0)
                Umo_dispatchEvent(n, document, Umo_Phase_capture, code, ev);
        }
        std::uint32_t subtype = Umo_Node_getSubtype(target);
        if (activeControl(document, target) || subtype == 3 || subtype == 5) {
            action = target;
            chosen = true;
        }
        // With nothing chosen, a pointer event may complete a click and a change notice acts
        // through the target. This comes before the target's own handlers, so their answer does
        // not hold back the click.
        if (!chosen) {
            if (cls == Umo_InputClass_pointer) {
                synthesiseClick(document, target, ev->input);
            } else if (cls == Umo_InputClass_nodeChange) {
                action = target;
                chosen = true;
            }
        }
        linkElement = carriesLink(target) ? target : nearestLink;
        // A capture handler that prevented the default also keeps the target's handlers and action
        // from running. One that only stopped propagation does not.
        if (ev->defaultPrevented == 0) {
            Umo_dispatchEvent(target, document, Umo_Phase_targetAndBubble, code, ev);
            if (chosen && action != nullptr && ev->defaultPrevented == 0)
                afterDispatch(document, action, ev);
        }
        // Bubbling starts at the target's parent and depends on stopPropagation alone, so
        // ancestors still hear of an event whose default was prevented.
        if (Umo_Event_propagates(code))
            for (std::uint32_t i = 1; i < depth && ev->stopPropagation == 0; ++i)
                Umo_dispatchEvent(path[i], document, Umo_Phase_targetAndBubble, code, ev);
        // The link is tested again because handlers ran with the lock open and may have removed
        // it. The address is copied and the element referenced, as both are used after the path is
        // dropped and the lock released.
        if (ev->defaultPrevented == 0 && cls == Umo_InputClass_pointer && code == Umo_Event_onclick &&
            linkElement != nullptr && carriesLink(linkElement) &&
            Umo_Group_copyLinkUrl(document, linkElement, &linkUrl) == Err_none && linkUrl != nullptr)
            Umo_Node_addRef(document, linkElement);
        else
            linkElement = nullptr;
    }
    if (path != nullptr)
        dropPath(document, path, held, shortPath);
    Umo_readUnlock(document);

    if (linkElement != nullptr) {
        NodeRef where{};
        if (DocNav_linkTarget(ctx, document, linkElement, &where) != Err_none) {
            NodeRef_release(&where);
            NodeRef_setTopWindow(&where);
        }
        // Umo_navigate takes over the URL, so the pointer is cleared to leave the Url_destroy
        // below nothing to free.
        Umo_navigate(ctx, document, linkUrl, &where, 1, nullptr);
        linkUrl = nullptr;
        NodeRef_release(&where);
        Umo_Node_release(document, linkElement);
    }
    Url_destroy(linkUrl);
    Umo_Document_freeParkedHandlers(document);
    if (ev->input.word[Umo_Input_hasRef] != 0)
        Umo_Node_release(document, ev->target);
}

void Umo_Document_onScriptEvent(EngineContext* ctx, EngineEvent* event, void* data, int*)
{
    auto* document = static_cast<Umo_Document*>(data);
    auto* timer = static_cast<Umo_ScriptTimer*>(event->payload);
    if (document == nullptr || timer == nullptr)
        return;
    // The text is preferred when a timer has both a text and a value.
    if (timer->text != nullptr) {
        std::uint32_t length = 0;
        while (timer->text[length] != 0)
            ++length;
        (void)UmoScript_runScript(ctx, timer->text, length, document);
    } else {
        (void)UmoScript_runTimer(ctx, document, timer->value);
    }
}

void Umo_Document_freeClickState(Umo_Document* document)
{
    if (document == nullptr)
        return;
    Heap_free(document->eventsBlock);
    document->eventsBlock = nullptr;
}

// ---- Navigation ----

namespace {

bool isNetwork(const Url* url)
{
    std::uint32_t s = Url_getScheme(url);
    return s == UrlScheme_http || s == UrlScheme_https || s == UrlScheme_ftp;
}

// Asks with the current address first and the new one second. Every failure counts as no: no main
// queue, an address that gives no text, or a question that failed.
bool askUser(EngineContext* ctx, const Url* newUrl, const Url* currentUrl)
{
    if (ctx == nullptr || ctx->mainQueue == nullptr)
        return false;
    std::uint32_t answer = 0;
    UserQuery q{};
    q.kind = UserQuery_question1;
    q.answer = &answer;
    q.texts[0] = Url_toUtf8(currentUrl, 31);
    q.texts[1] = Url_toUtf8(newUrl, 31);
    bool yes = false;
    if (q.texts[0] != nullptr && q.texts[1] != nullptr)
        yes = UserQuery_ask(ctx->mainQueue, &q) == Err_none && answer == 1;
    Heap_free(q.texts[0]);
    Heap_free(q.texts[1]);
    return yes;
}

}  // namespace

// Decides whether a request for newUrl may name currentUrl as its referrer; both must be http,
// https or ftp. The test for secure pages comes before those of the target and the setting, so
// neither can lift it: https to http is refused, http to https goes on to the next tests.
bool Umo_allowReferrer(EngineContext* ctx, const Url* newUrl, const Url* currentUrl, const NodeRef* target)
{
    if (newUrl == nullptr || currentUrl == nullptr || !isNetwork(newUrl) || !isNetwork(currentUrl))
        return false;
    // An address of a secure page never goes along with a request that is
    // not secure, whatever the setting says.
    if (Url_getScheme(currentUrl) == UrlScheme_https && Url_getScheme(newUrl) != UrlScheme_https)
        return false;
    if (target != nullptr && target->kind != NodeRef_topLevel)
        return true;
    std::int32_t policy = ctx != nullptr ? PalConfig_getInt(ctx, ctx->config, nullptr, u"Torvex_httpReferrerPolicy", 0)
                                         : 0;
    // 0 allows, 2 asks the user and every other value refuses; without a context the setting
    // counts as 0.
    if (policy == 0)
        return true;
    if (policy == 2)
        return askUser(ctx, newUrl, currentUrl);
    return false;
}

// Takes over url and extra on every path, so the caller must not use them afterwards; target is
// only copied. The address is resolved and the target settled before the referrer rule is asked,
// because that rule looks at both.
void Umo_navigate(EngineContext* ctx, Umo_Document* source, Url* url, const NodeRef* target, std::uint32_t flags,
                  Disposable* extra)
{
    if (url == nullptr) {
        Disposable_release(&extra);
        return;
    }
    // A script address runs here and never becomes a request. Without a source document it is
    // dropped.
    if (Url_getScheme(url) == UrlScheme_javascript) {
        char16_t* text = nullptr;
        if (source != nullptr && Url_getPart(url, 4, &text) != 0 && text != nullptr) {
            std::uint32_t length = 0;
            while (text[length] != 0)
                ++length;
            (void)UmoScript_runScript(ctx, text, length, source);
        }
        Heap_free(text);
        Url_destroy(url);
        Disposable_release(&extra);
        return;
    }
    Url* sourceUrl = nullptr;
    if (source != nullptr && Umo_Document_getUrl(source, &sourceUrl) == Err_none && sourceUrl != nullptr) {
        Url* resolved = nullptr;
        if (Umo_Document_resolveUrl(source, url, &resolved) == Err_none && resolved != nullptr) {
            // A submitted form's request body goes with the resolved address.
            if (url->postType != nullptr && resolved->postType == nullptr) {
                // The body is moved, and the old fields cleared, so that destroying url leaves it
                // to resolved.
                resolved->postType = url->postType;
                resolved->postBody = url->postBody;
                resolved->postLength = url->postLength;
                url->postType = nullptr;
                url->postBody = nullptr;
                url->postLength = 0;
            }
            Url_destroy(url);
            url = resolved;
        }
    }
    Umo_NavigationRequest request{};
    ErrorNumber err = target != nullptr ? NodeRef_copy(target, &request.target) : Err_none;
    if (err != Err_none || NodeRef_isKind(&request.target, NodeRef_empty)) {
        NodeRef_release(&request.target);
        NodeRef_setTopWindow(&request.target);
    }
    // A referrer the URL brought along is dropped unless the rule allows this
    // document's address; the rule decides alone what the request carries.
    Url none{};
    if (sourceUrl != nullptr && Umo_allowReferrer(ctx, url, sourceUrl, &request.target))
        (void)Url_setReferrer(url, sourceUrl, ctx);
    else
        (void)Url_copyReferrer(url, &none);
    Url_destroy(sourceUrl);
    if (source != nullptr)
        Umo_Document_refInto(&request.source, source);
    request.url = url;
    request.flags = flags;
    request.extra = extra;
    if (ctx == nullptr || ctx->mainQueue == nullptr) {
        NodeRef_release(&request.target);
        Url_destroy(request.url);
        Disposable_release(&request.extra);
        Umo_Document_release(request.source);
        return;
    }
    (void)Umo_postNavigationRequest(ctx->mainQueue, &request);
}

ErrorNumber Umo_Document_raiseAndWait(Umo_Document* document, Umo_Node* node, const Umo_InputRecord* input)
{
    if (document == nullptr || node == nullptr || input == nullptr)
        return Err_nullArgument;
    Umo_InputRecord copy = *input;
    copy.word[Umo_Input_hasRef] = 0;
    ERR_TRY(Umo_postNodeEvent(document, node, copy));
    EventQueue_drain(document->events);
    return Err_none;
}

// ---- Work run on the document's event task ----

namespace {

// One call waiting for the event task; the waiter and the deferred call each
// hold a reference, the last one out frees it.
struct EventTaskCall {
    Umo_EventTaskFn run;
    void* data;
    const EventQueue* queue;
    ErrorNumber result;
    std::atomic<int> references;
    std::atomic<bool> released;  // runCall has run
    PalSyncObject done;
};

void dropCall(EventTaskCall* call)
{
    // fetch_sub returns the count before the subtraction, so 1 marks the last holder.
    if (call->references.fetch_sub(1) != 1)
        return;
    PalSync_destroy(&call->done);
    Heap_free(call);
}

// The deferred call's release: run on the event task, or refused when the
// event is released elsewhere (a closing queue releases it at once, on the
// poster's thread).
void runCall(EngineEvent* event, void*)
{
    auto* words = static_cast<EventPayloadWords*>(event->payload);
    auto* call = static_cast<EventTaskCall*>(words->word[0]);
    call->result = EventQueue_isHandlingThread(call->queue) ? call->run(call->data) : Err_umoEditsRefused;
    // The waiter may go on at once, but the reference still held here keeps the call in memory for
    // the two steps that follow.
    PalSync_signal(&call->done);
    call->released.store(true);
    dropCall(call);
}

}  // namespace

bool Umo_Document_onEventTask(const Umo_Document* document)
{
    return document != nullptr && EventQueue_isHandlingThread(document->events);
}

// Runs a function on the document's event task and returns its result. The caller waits until the
// work is done or refused, so data may live on its stack.
ErrorNumber Umo_Document_callOnEventTask(Umo_Document* document, Umo_EventTaskFn run, void* data)
{
    if (document == nullptr || run == nullptr)
        return Err_nullArgument;
    EventQueue* queue = document->events;
    // A thread that handles another queue's events (another document's task,
    // the main queue's) never waits for this one: the two could be waiting
    // for each other. It does the work itself.
    if (queue == nullptr || EventQueue_handledHere() != nullptr)
        return run(data);
    if (document->closing != 0)
        return Err_umoEditsRefused;
    auto* call = static_cast<EventTaskCall*>(Heap_calloc(1, sizeof(EventTaskCall)));
    if (call == nullptr)
        return Err_outOfMemory;
    call->run = run;
    call->data = data;
    call->queue = queue;
    call->result = Err_none;
    // One for this thread and one for the deferred call, set before posting because runCall may
    // drop its own at once.
    call->references.store(2);
    ErrorNumber err = PalSync_create(Umo_Document_getEngine(document), &call->done, 0, 1);
    if (err != Err_none) {
        // Freed directly, since dropCall would destroy a sync object that was never made.
        Heap_free(call);
        return err;
    }
    void* const arguments[2] = {call, nullptr};
    err = EventQueue_postDeferredCall(queue, arguments, runCall, nullptr);
    if (err != Err_none) {
        // A post that failed has released the event (runCall refused it and
        // dropped its reference); without memory for the event it never ran.
        if (!call->released.load())
            call->references.fetch_sub(1);
        // The count is 1 on both ways here, 2 less the one dropped by runCall or just above, so
        // this frees the call.
        dropCall(call);
        return err;
    }
    // With this flag the queue is drained here, before the wait, so that the posted call can run
    // and signal.
    if ((queue->flags & EventQueue_ownerDrains) != 0)
        EventQueue_drain(queue);
    PalSync_wait(&call->done);
    err = call->result;
    dropCall(call);
    return err;
}
