// Delayed redirection: the per-document record, scheduling, the timer and
// the redirection task.
#include "engine/document/redirect.h"

#include "engine/document/doc_props.h"
#include "engine/document/document_internal.h"
#include "engine/document/node_events.h"
#include "engine/document/node_ref.h"
#include "net/url.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/format.h"
#include "runtime/task.h"
#include "runtime/user_query.h"

namespace {

// Null for a null document as well as for one without a record, so the entry points below need
// just one test before they touch the lock.
Umo_Redirect* recordOf(Umo_Document* document)
{
    return document != nullptr ? document->redirect : nullptr;
}

// Takes the record back to idle: timer cancelled, task cancelled and waited
// for, URL destroyed. Never called with the record's lock held: the timer's
// callback and the task take it.
void makeIdle(Umo_Document* document, Umo_Redirect* r)
{
    EventQueue* queue = document->engine != nullptr ? document->engine->mainQueue : nullptr;
    PalLock_enter(&r->lock);
    // The timer goes first because its callback is what submits the task; taken the other way
    // round, a timer firing in between could start a new task after the old one was dealt with.
    // Each field is swapped out under the lock, so whatever arrives later finds it empty.
    std::uint32_t timer = r->timer;
    r->timer = 0;
    PalLock_leave(&r->lock);
    EngineTimer_cancel(queue, &timer);
    PalLock_enter(&r->lock);
    Task* task = r->task;
    r->task = nullptr;
    PalLock_leave(&r->lock);
    if (task != nullptr) {
        (void)Task_cancel(task);
        Task_wait(task);
    }
    // The URL comes last, once the task has been waited for: the worker may take it until then,
    // and in that case null is found here.
    PalLock_enter(&r->lock);
    Url* url = r->url;
    r->url = nullptr;
    PalLock_leave(&r->lock);
    Url_destroy(url);
}

// Whether a redirection after delay milliseconds may still be followed in
// the current run of quick redirections; counts it when it may.
bool runAllows(EngineContext* ctx, std::int32_t delay)
{
    Umo_Context* umo = ctx != nullptr ? ctx->umo : nullptr;
    if (umo == nullptr)
        return true;
    // The run is counted in the engine-wide context, not in a document's record, because each
    // followed redirection may bring a new document with a fresh record.
    PalLockGuard guard(&umo->lock);
    const std::uint64_t now = Pal_tickCount64();
    // A slow redirection or a long enough pause ends the run. With delay 1000 and the last
    // followed one 4000 ms ago the count goes on; after 10001 ms it restarts at 0.
    if (delay >= static_cast<std::int32_t>(Umo_Redirect_quickDelay) ||
        now - umo->redirectLastTick > Umo_Redirect_runGap)
        umo->redirectRun = 0;
    if (delay >= static_cast<std::int32_t>(Umo_Redirect_quickDelay))
        return true;
    // Counts 0 to 19 pass, so the twenty-first quick redirection of a run is refused. A refusal
    // leaves the tick alone, so the pause is measured from the last one followed.
    if (umo->redirectRun >= Umo_Redirect_maxRun)
        return false;
    ++umo->redirectRun;
    umo->redirectLastTick = now;
    return true;
}

}  // namespace

ErrorNumber Umo_Redirect_create(Umo_Document* document)
{
    if (document == nullptr)
        return Err_nullArgument;
    auto* r = static_cast<Umo_Redirect*>(Heap_calloc(1, sizeof(Umo_Redirect)));
    if (r == nullptr)
        return Err_outOfMemory;
    ErrorNumber err = PalLock_init(document->engine, &r->lock);
    if (err != Err_none) {
        Heap_free(r);
        return err;
    }
    // Stored only once the lock is ready, so a record found by recordOf has a usable lock.
    document->redirect = r;
    return Err_none;
}

ErrorNumber Umo_scheduleRedirect(Umo_Document* document, std::int32_t delay, Url* url)
{
    Umo_Redirect* r = recordOf(document);
    if (r == nullptr) {
        Url_destroy(url);
        return Err_nullArgument;
    }
    // Empties the record before the new URL goes in. This also clears the task pointer of an
    // earlier redirection, which would make the timer callback return without submitting.
    makeIdle(document, r);
    EngineContext* ctx = document->engine;
    // Held across the start of the timer: the callback needs this lock, so it cannot zero the
    // timer field before the new id is stored below, which would leave the id of a spent timer
    // behind.
    PalLock_enter(&r->lock);
    r->url = url;
    r->delay = delay < 1 ? 1 : delay;
    std::uint32_t id = 0;
    ErrorNumber err = EngineTimer_start(ctx, ctx != nullptr ? ctx->mainQueue : nullptr,
                                        static_cast<std::uint32_t>(r->delay), 0, Umo_Redirect_onTimer, document, &id);
    if (err == Err_none && id == 0)
        err = Err_nullArgument;  // a closing queue arms nothing
    if (err != Err_none) {
        r->url = nullptr;
        PalLock_leave(&r->lock);
        Url_destroy(url);
        return err;
    }
    r->timer = id;
    PalLock_leave(&r->lock);
    return Err_none;
}

void Umo_Redirect_destroy(Umo_Document* document)
{
    Umo_Redirect* r = recordOf(document);
    if (r == nullptr)
        return;
    // Waits for the task, which reads the record through the document, before the record is
    // unhooked and freed.
    makeIdle(document, r);
    document->redirect = nullptr;
    PalLock_destroy(&r->lock);
    Heap_free(r);
}

int Umo_Redirect_isPending(Umo_Document* document)
{
    Umo_Redirect* r = recordOf(document);
    if (r == nullptr)
        return 0;
    PalLockGuard guard(&r->lock);
    return r->url != nullptr ? 1 : 0;
}

void Umo_Redirect_onTimer(EngineContext* ctx, EngineTimerState* state)
{
    auto* document = static_cast<Umo_Document*>(state->data);
    Umo_Redirect* r = recordOf(document);
    if (r == nullptr)
        return;
    PalLockGuard guard(&r->lock);
    r->timer = 0;
    // The worker does not clear the task field when it ends; makeIdle does.
    if (r->url == nullptr || r->task != nullptr)
        return;
    Task* task = nullptr;
    // Submitted and stored under one hold of the lock, so makeIdle cannot miss a task that has
    // just been queued.
    if (Task_submit(ctx, &task, 1, doRedirectionWorker, document, nullptr, 8192, "doRedirectionWorker") == Err_none)
        r->task = task;
}

void doRedirectionWorker(void* argument)
{
    auto* document = static_cast<Umo_Document*>(argument);
    Umo_Redirect* r = recordOf(document);
    if (r == nullptr)
        return;
    EngineContext* ctx = document->engine;
    NodeRef frame{};
    if (NodeRef_ofFrameElement(document, &frame) != Err_none)
        return;  // the pending URL stays
    // Taking the URL out makes this function its owner: each branch below either destroys it or
    // passes it to the navigation. The lock is dropped before the user is asked, as the answer may
    // take long.
    PalLock_enter(&r->lock);
    Url* url = r->url;
    r->url = nullptr;
    const std::int32_t delay = r->delay;
    PalLock_leave(&r->lock);
    if (url != nullptr) {
        Url* from = nullptr;
        ErrorNumber err = Umo_Document_getUrl(document, &from);
        char* fromText = from != nullptr ? Url_toUtf8(from, 31) : nullptr;
        char* toText = Url_toUtf8(url, 31);
        // A document without a URL is no failure: the question is then asked with an empty source
        // text. A source URL whose text cannot be made is one.
        if (err != Err_none || (from != nullptr && fromText == nullptr) || toText == nullptr) {
            Url_destroy(url);  // no memory for the copies: the redirection is dropped
        } else if (UserQuery_confirmRedirect(ctx, fromText != nullptr ? fromText : "", toText, 0) == 0) {
            Url_destroy(url);
        } else if (!runAllows(ctx, delay)) {
            Format_printf("redirection to %s dropped: too many quick redirections in a row\n", toText);
            Url_destroy(url);
        } else {
            Umo_navigate(ctx, document, url, &frame, 1, nullptr);
        }
        Heap_free(fromText);
        Heap_free(toText);
        Url_destroy(from);
    }
    NodeRef_release(&frame);
}
