// Engine_loadAndSettle and its load watch: one load, waited for on the
// caller's UI loop until the page can be shown as it will stay.
#include "engine/load_settle.h"

#include <algorithm>
#include <thread>

#include "engine/document/doc_manager.h"
#include "engine/document/doc_props.h"
#include "engine/document/engine_events.h"
#include "engine/document/load_job.h"
#include "engine/document/page_list.h"
#include "engine/document/umo_event.h"
#include "engine/engine_api.h"
#include "engine/layout/continuous_fill.h"
#include "engine/layout/layout.h"
#include "platform/ui_loop.h"
#include "runtime/event.h"

namespace {

using Clock = std::chrono::steady_clock;

// One turn of the wait: the caller's UI loop runs what is due, or, when
// another thread runs the loop (null), the waiting thread lets it.
void turn(UiLoop* loop)
{
    if (loop != nullptr)
        (void)UiLoop_runOnce(loop, 5);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool holds(const std::vector<Umo_Document*>& list, Umo_Document* document)
{
    return std::find(list.begin(), list.end(), document) != list.end();
}

void addOnce(std::vector<Umo_Document*>* list, Umo_Document* document)
{
    if (!holds(*list, document))
        list->push_back(document);
}

bool isUpdatesDone(std::uint32_t code)
{
    return code == Umo_Notify_updatesDone || code == Umo_Notify_updatesDoneStopped;
}

// Tells the waiting thread that the watch may have changed.
class WakeWaiter {
public:
    explicit WakeWaiter(EngineLoadWatch* w) : w_(w) {}
    ~WakeWaiter()
    {
        if (wake_)
            UiLoop_wake(w_->loop);
    }
    void touched() { wake_ = true; }

private:
    EngineLoadWatch* w_;
    bool wake_ = false;
};

void onEvent(EngineContext*, EngineEvent* event, void* data, int*)
{
    auto* w = static_cast<EngineLoadWatch*>(data);
    std::lock_guard<std::mutex> guard(w->lock);
    // Woken with the lock still held, after the change: the waiter's next
    // look, under the lock, sees it.
    WakeWaiter waiter(w);
    if (event->type == EventType_loadResult) {
        const auto* r = static_cast<const Umo_LoadResult*>(event->payload);
        if (r->document == w->document || holds(w->frames, r->document))
            waiter.touched();
        // A notice given during the load is no failure of it.
        const bool failed = r->error != 0 && !Umo_LoadResult_isNotice(r->kind);
        if (holds(w->frames, r->document) && failed)
            addOnce(&w->framesSettled, r->document);
        if (r->document == w->document && failed) {
            w->failed = true;
            w->error = r->error;
        }
    } else if (event->type == EventType_documentNotification) {
        const auto* n = static_cast<const Umo_NotificationPayload*>(event->payload);
        if (n->document == w->document || holds(w->frames, n->document))
            waiter.touched();
        if (holds(w->frames, n->document)) {
            if (n->code == Umo_Notify_loadFinished)
                addOnce(&w->framesFinished, n->document);
            if (holds(w->framesFinished, n->document) && isUpdatesDone(n->code))
                addOnce(&w->framesSettled, n->document);
        }
        if (n->document != w->document)
            return;
        if (n->code == Umo_Notify_loadFinished)
            w->finished = true;
        if (w->finished && isUpdatesDone(n->code))
            w->settled = true;
        if (n->code == Umo_Notify_layoutDone)
            ++w->passes;
    }
}

// As an application does: a navigation request aimed at a frame loads into
// the document the frame shows.
void onNavigation(EngineContext* ctx, EngineEvent* event, void* data, int*)
{
    auto* w = static_cast<EngineLoadWatch*>(data);
    if (event->payload == nullptr)
        return;
    std::lock_guard<std::mutex> guard(w->lock);
    Umo_Document* loaded = nullptr;
    if (w->loadFrames &&
        Engine_loadFrameRequest(ctx, static_cast<const Umo_NavigationRequest*>(event->payload), &loaded) == 0 &&
        loaded != nullptr) {
        addOnce(&w->frames, loaded);
        UiLoop_wake(w->loop);
    }
}

// The document's own wait: until it settles or fails, or its page list
// shows that the page asked for is whole.
void waitForDocument(UiLoop* loop, EngineLoadWatch* watch, const EngineSettleRules* rules, Clock::time_point deadline)
{
    Umo_Document* document = watch->document;
    for (bool done = false; !done && Clock::now() < deadline;) {
        turn(loop);
        // A continuous view is whole as soon as a line starts below the
        // view's bottom (the lines in view are final then, whatever is still
        // loading); the pages of a layout in pages made before the document
        // was known to be reflowable are not it.
        bool whole = false;
        std::int32_t key = 0, sub = 0;
        if (!rules->continuous)
            whole = rules->wholePage >= 0 && Umo_PageList_keyAt(&key, &sub, document, rules->wholePage) == 0;
        else if (rules->continuousView > 0 &&
                 ContinuousPage_documentFillsView(document, rules->continuousView, &whole) != 0)
            whole = false;
        std::lock_guard<std::mutex> guard(watch->lock);
        done = whole || watch->settled || watch->failed;
        if (whole)
            watch->settled = true;
    }
}

// Frames load after their page: waits for every frame to settle, each laid
// out to its first page once loaded. Whether the page has frames.
// The loop the watch's events wake while a wait turns it.
void attachLoop(EngineLoadWatch* watch, UiLoop* loop)
{
    std::lock_guard<std::mutex> guard(watch->lock);
    watch->loop = loop;
}

// The watched document and its frames; *finished (when asked) whether the
// document's load has ended, well or not.
std::vector<Umo_Document*> watchedDocuments(EngineLoadWatch* watch, bool* finished)
{
    std::lock_guard<std::mutex> guard(watch->lock);
    std::vector<Umo_Document*> documents{watch->document};
    documents.insert(documents.end(), watch->frames.begin(), watch->frames.end());
    if (finished != nullptr)
        *finished = watch->finished || watch->failed;
    return documents;
}

bool waitForFrames(UiLoop* loop, EngineLoadWatch* watch, Clock::time_point deadline)
{
    bool framed = false;
    std::vector<Umo_Document*> asked;
    for (bool waiting = true, first = true; waiting && Clock::now() < deadline; first = false) {
        // A page without frames, known by now, is not waited for.
        if (!first)
            turn(loop);
        std::vector<Umo_Document*> ask;
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            framed = !watch->frames.empty();
            waiting = watch->framesSettled.size() < watch->frames.size();
            for (Umo_Document* f : watch->framesFinished)
                if (!holds(asked, f)) {
                    asked.push_back(f);
                    ask.push_back(f);
                }
        }
        // A frame shows its first page: have it laid out.
        for (Umo_Document* f : ask)
            (void)Layout_requestPages(f, 1);
    }
    return framed;
}

bool failedNow(EngineLoadWatch* watch)
{
    std::lock_guard<std::mutex> guard(watch->lock);
    return watch->failed;
}

// Has the document laid out again now and waits for the pass.
void relayout(UiLoop* loop, EngineLoadWatch* watch, Clock::time_point deadline)
{
    const int passes = EngineLoadWatch_passes(watch);
    (void)Umo_Manager_request(watch->document, nullptr);
    Umo_Manager_runNow(watch->document);
    for (bool waiting = true; waiting && Clock::now() < deadline;) {
        turn(loop);
        std::lock_guard<std::mutex> guard(watch->lock);
        waiting = watch->passes == passes;
    }
}

// A document converted a page at a time holds only its first page's content
// when its load ends: the page shown (0-based) is converted when asked for,
// as a page turn asks for it, and the wait goes on until that load has
// finished and been laid out.
ErrorNumber showPageOnDemand(UiLoop* loop, EngineLoadWatch* watch, Umo_Node* root, const EngineSettleRules* rules,
                             std::int32_t page, Clock::time_point deadline)
{
    Umo_Document* document = watch->document;
    if (page <= 0 || !Umo_Document_isPagedOnDemand(document))
        return Err_none;
    // The page's own load waits for the document's to end.
    for (bool waiting = true; waiting && Clock::now() < deadline;) {
        {
            std::lock_guard<std::mutex> guard(watch->lock);
            waiting = !watch->finished && !watch->failed;
        }
        if (waiting)
            turn(loop);
    }
    if (failedNow(watch) || page == Umo_Document_getCurrentPage(document))
        return Err_none;
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        watch->finished = false;
        watch->settled = false;
    }
    ERR_TRY(Umo_Document_requestPage(document, root, page));
    EngineSettleRules whole = *rules;
    whole.wholePage = -1;
    waitForDocument(loop, watch, &whole, deadline);
    return Err_none;
}

}  // namespace

EngineLoadWatch::~EngineLoadWatch()
{
    EngineLoadWatch_unlisten(this);
}

ErrorNumber EngineLoadWatch_listen(EngineContext* ctx, EngineLoadWatch* watch, Umo_Document* document)
{
    watch->ctx = ctx;
    watch->document = document;
    ERR_TRY(Engine_addEventListener(ctx, EventType_documentNotification, onEvent, watch));
    watch->listening = true;
    ERR_TRY(Engine_addEventListener(ctx, EventType_loadResult, onEvent, watch));
    return Engine_addEventListener(ctx, EventType_navigationRequest, onNavigation, watch);
}

void EngineLoadWatch_unlisten(EngineLoadWatch* watch)
{
    if (!watch->listening)
        return;
    watch->listening = false;
    (void)Engine_removeEventListener(watch->ctx, EventType_documentNotification, onEvent, watch);
    (void)Engine_removeEventListener(watch->ctx, EventType_loadResult, onEvent, watch);
    (void)Engine_removeEventListener(watch->ctx, EventType_navigationRequest, onNavigation, watch);
}

void EngineLoadWatch_stopFrameLoads(EngineLoadWatch* watch)
{
    std::lock_guard<std::mutex> guard(watch->lock);
    watch->loadFrames = false;
}

bool EngineLoadWatch_isFrame(EngineLoadWatch* watch, Umo_Document* document)
{
    std::lock_guard<std::mutex> guard(watch->lock);
    return holds(watch->frames, document);
}

int EngineLoadWatch_passes(EngineLoadWatch* watch)
{
    std::lock_guard<std::mutex> guard(watch->lock);
    return watch->passes;
}

EnginePictures EngineLoadWatch_waitForPictures(UiLoop* loop, EngineLoadWatch* watch, Clock::time_point deadline)
{
    attachLoop(watch, loop);
    for (;;) {
        bool finished = false;
        const std::vector<Umo_Document*> documents = watchedDocuments(watch, &finished);
        // The pictures are counted before the managers are read, as a
        // picture's load ends only after the update that shows it is asked
        // for.
        std::uint32_t pictures = 0;
        bool busy = false;
        for (Umo_Document* d : documents) {
            std::uint32_t images = 0, loading = 0;
            (void)Umo_Document_countImages(d, &images, &loading);
            pictures += images;
            busy = busy || loading != 0;
        }
        if (pictures == 0)
            return EnginePictures::none;
        // Pictures come with the document's content: all of them are known
        // once its load has finished.
        busy = busy || !finished;
        for (Umo_Document* d : documents) {
            if (!busy && !Umo_Manager_isIdle(d)) {
                busy = true;
                // The pass need not wait for the relayout timer.
                Umo_Manager_runNow(d);
            }
        }
        if (!busy)
            return EnginePictures::settled;
        if (Clock::now() >= deadline)
            return EnginePictures::late;
        turn(loop);
    }
}

bool EngineLoadWatch_waitForUpdates(UiLoop* loop, EngineLoadWatch* watch, Clock::time_point deadline)
{
    attachLoop(watch, loop);
    // The full passes begun before the wait, by document.
    std::vector<std::pair<Umo_Document*, std::uint32_t>> begun;
    for (;;) {
        bool finished = false;
        const std::vector<Umo_Document*> documents = watchedDocuments(watch, &finished);
        bool busy = false;
        for (Umo_Document* d : documents) {
            std::uint32_t began = 0, ended = 0;
            Umo_Manager_passCounts(d, &began, &ended);
            auto it = std::find_if(begun.begin(), begun.end(), [d](const auto& b) { return b.first == d; });
            if (it == begun.end())
                it = begun.insert(begun.end(), {d, began});
            // While the document is still loading, every part the load adds
            // asks for another pass, so the manager is never idle for long:
            // one pass begun after the wait lays out what was due, and the
            // rest of the load is laid out at the manager's own pace, not in
            // passes run back to back from here.
            if (!finished && d == watch->document && ended > it->second)
                continue;
            if (!Umo_Manager_isIdle(d)) {
                busy = true;
                Umo_Manager_runNow(d);
            }
        }
        if (!busy)
            return true;
        if (Clock::now() >= deadline)
            return false;
        turn(loop);
    }
}

ErrorNumber Engine_loadAndSettle(EngineContext* ctx, UiLoop* loop, EngineLoadWatch* watch, Umo_Node* root, Url* url,
                                 Disposable* options, const EngineSettleRules* rules, EngineSettleStage* stage,
                                 bool* picturesLate)
{
    *stage = EngineSettle_done;
    *picturesLate = false;
    Umo_Document* document = watch->document;
    attachLoop(watch, loop);
    Engine_loadDocument(ctx, document, root, url, options);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(rules->seconds);
    if (ErrorNumber err = Layout_requestPages(document, rules->pages); err != Err_none) {
        *stage = EngineSettle_pages;
        return err;
    }
    waitForDocument(loop, watch, rules, deadline);
    {
        std::lock_guard<std::mutex> guard(watch->lock);
        if (watch->failed) {
            *stage = EngineSettle_load;
            return watch->error;
        }
        if (!watch->settled) {
            *stage = EngineSettle_late;
            return Err_wait;
        }
    }
    if (!rules->continuous && rules->wholePage > 1) {
        if (ErrorNumber err = showPageOnDemand(loop, watch, root, rules, rules->wholePage - 1, deadline);
            err != Err_none) {
            *stage = EngineSettle_pages;
            return err;
        }
        std::lock_guard<std::mutex> guard(watch->lock);
        if (!watch->settled && !watch->failed) {
            *stage = EngineSettle_late;
            return Err_wait;
        }
    }
    const bool framed = !failedNow(watch) && waitForFrames(loop, watch, deadline);
    // The pictures, with the passes that lay them out, before the page is
    // laid out again for its frames.
    bool pictures = !rules->pictures || EngineLoadWatch_waitForPictures(loop, watch, deadline) != EnginePictures::late;
    // The frames' sizes come from their pages; a document becomes
    // reflowable when its import ends, so a continuous view may need the
    // pass that follows.
    const bool again = framed || rules->reflow ||
                       (rules->continuous && Umo_PageList_getSizeWord(document, 0, 0) != 3);
    if (again && !failedNow(watch)) {
        relayout(loop, watch, deadline);
        if (rules->pictures && pictures)
            pictures = EngineLoadWatch_waitForPictures(loop, watch, deadline) != EnginePictures::late;
    }
    *picturesLate = !pictures;
    // A load that fails after its first pages were shown fails all the same.
    std::lock_guard<std::mutex> guard(watch->lock);
    if (watch->failed) {
        *stage = EngineSettle_load;
        return watch->error;
    }
    return Err_none;
}
