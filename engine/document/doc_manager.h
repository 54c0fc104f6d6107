// The document manager: every document's update requests, its relayout timer
// and its "Umo_manager" task, which lays the document out again and posts
// what happened (codes 33, 34/35, 40, 41).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/context.h"
#include "engine/document/umo_event.h"
#include "platform/error.h"

struct EngineEvent;
struct Task;
struct Umo_Document;
struct Umo_Node;

// Request kinds.
enum : std::uint32_t {
    Umo_Request_empty = 1,
    Umo_Request_nodeStyle = 3,  // a style change of one node (node referenced by the request)
    Umo_Request_style = 4,      // a style change without a node
};

// Most requests kept; one more asks for a full pass.
constexpr std::uint32_t Umo_Manager_maxRequests = 4;

struct Umo_ManagerRequest {
    std::uint32_t kind;
    std::uint32_t value;  // the poster's; the manager does not read it
    Umo_Node* node;
    std::uint32_t propertyId;
};

// The manager fields of a document, all under the document's managerLock.
struct Umo_Manager {
    Task* task;                  // the running "Umo_manager" task, or null
    std::uint64_t passStart;     // Pal_tickCount64 when the last full pass began
    std::uint32_t timer;         // relayout timer id on the main queue, 0 when none
    std::uint32_t loadFinished;
    std::uint32_t interval;      // relayout delay in ms, 1000 at creation
    std::atomic<std::uint32_t> hold;  // written by layout without the lock
    std::uint32_t stopped;       // selects notice 35 instead of 34
    std::uint32_t closing;
    std::uint32_t pending;
    std::uint32_t runAgain;
    std::uint32_t notify;
    std::uint32_t pauseCount;
    std::uint32_t running;
    std::uint32_t loadTasks;
    std::uint32_t busy;
    Umo_ManagerRequest* requests;  // four slots
    std::uint32_t requestCount;    // 0 to 5; 5 asks for a full pass
    std::uint32_t passCount;       // full passes run, for tools and tests
    std::uint32_t passesBegun;     // full passes whose layout has begun
    std::uint32_t repaintsOwed;    // image nodes wait for their repaint (UmoImage_repaintOwed)
    // Requests that leave no mark on the nodes they concern (a null
    // request, an overflow, a view event) are numbered: wholeSerial is the
    // last one's number, servedSerial the last number a pass had seen when
    // it began a layout of every flow that succeeded. While they are equal
    // a pass lays out only the flows with marked changes: a request made
    // before the layout began is laid out already.
    std::uint32_t wholeSerial;
    std::uint32_t servedSerial;
    std::uint32_t checkOwed;       // a full pass is asked for without a whole request
    std::uint32_t passesDeferred;  // timer passes left to the end of the load, for tools and tests
    // A pass of a document nobody shows found pictures still loading once
    // its load had finished: its layout waits for their loads to end (see
    // Umo_Manager_awaitPictures); set while it waits, so that it waits once.
    std::uint32_t picturesAwaited;
    std::uint32_t passesMerged;    // layouts so given up for the next one, for tools and tests
};

// The relayout delay after a full pass of elapsed ms: 200 once loading has
// finished; while loading six times the pass, within 1000 to 60000.
std::uint32_t Umo_Manager_nextInterval(std::uint32_t loadFinished, std::uint64_t elapsedMs);

// Sets up document->manager (interval 1000, four empty requests) and its
// listener on the main queue. 1 when out of memory, or the listener's error
// (nothing is left then).
[[nodiscard]] ErrorNumber Umo_Manager_init(EngineContext* ctx, Umo_Document* document);
// Removes the listener, cancels the timer and the task and waits for it,
// frees the requests and the record, taking it away under the manager lock:
// the entry points below read it again under that lock, so one running on
// another thread (an image's decode ending its load) finds it gone. Null and
// a document without manager accepted.
void Umo_Manager_shutdown(Umo_Document* document);
// Queues an update; null asks for a full pass. Arms the timer when nothing is
// pending. Nothing while closing (a node reference the queue did not take is
// released). 0, or the timer's error.
ErrorNumber Umo_Manager_request(Umo_Document* document, const Umo_ManagerRequest* request);
// A picture's observer could not repaint its node without waiting for the
// document's lock (a writer holds it): the next pass, on the manager's task,
// asks the image manager to repaint the nodes that are owed one. Asks for a
// full pass as a null request does; nothing while closing.
ErrorNumber Umo_Manager_requestRepaints(Umo_Document* document);
// Asks for a full pass that lays out only what changed: the flows with
// marked changes and those without a page yet (a document shown in a new
// holder whose layout does not depend on it). Nothing while closing. 0, or
// the timer's error.
ErrorNumber Umo_Manager_requestChanged(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Manager_armTimer(Umo_Document* document);
// The relayout timer's callback: posts code 45 for the document.
void Umo_Manager_onTimer(EngineContext* ctx, void* document);
// Starts the "Umo_manager" task when the document needs work and none runs.
[[nodiscard]] ErrorNumber Umo_Manager_start(Umo_Document* document);
bool Umo_Manager_needsWork(Umo_Document* document);
void Umo_Manager_runNow(Umo_Document* document);
// True when no update of the document is queued, waiting for its timer or
// being laid out (also for a document without a manager). A run of the
// manager that leaves it idle wakes the engine's UI loop (UiLoop_wake), so
// that a UI thread waiting for this on its loop looks again at once.
bool Umo_Manager_isIdle(Umo_Document* document);
// The full passes of the document whose layout has begun and those that
// have ended (both 0 without a manager): a pass that began after a request
// was made has laid it out once *ended exceeds the *begun read then.
void Umo_Manager_passCounts(Umo_Document* document, std::uint32_t* begun, std::uint32_t* ended);
void Umo_Manager_loadTaskStarted(Umo_Document* document);
void Umo_Manager_loadTaskEnded(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Manager_enterBusy(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Manager_leaveBusy(Umo_Document* document);
ErrorNumber Umo_Manager_pauseTimer(Umo_Document* document);
ErrorNumber Umo_Manager_resumeTimer(Umo_Document* document);
ErrorNumber Umo_Manager_notify(Umo_Document* document, std::uint32_t notify, std::uint32_t pending,
                               std::uint32_t running, std::uint32_t hold);
void Umo_Manager_flush(Umo_Document* document);
void Umo_Manager_setHold(Umo_Document* document, std::uint32_t value);
void Umo_Manager_hold(Umo_Document* document);
void Umo_Manager_unhold(Umo_Document* document);
void Umo_Manager_release(Umo_Document* document);
void Umo_Manager_loadStarted(Umo_Document* document);
void Umo_Manager_loadFinished(Umo_Document* document);
void Umo_Manager_markStopped(Umo_Document* document);
// While a document loads, the relayout timer lays it out again now and
// then so that whoever shows it sees it grow. When nothing shows it (no
// holder in a display or a page, not a display itself), no viewer waits for
// pages it lacks (a page laid out as one continuous page lacks none once
// laid out), and a pass has made its pages already, the load's end
// would replace such a pass before anyone could see it: the pass waits for
// that end (or for a request that runs it now) and the timer is armed
// again. Whether the timer's pass was so deferred.
bool Umo_Manager_deferWhileUnseen(Umo_Document* document);
// The pass that follows a load's end starts the loads of the page's
// pictures (its deferred operations), and their sizes arrive a moment
// later, each asking for a layout of everything again. When nothing shows
// the document (as above: no holder, not a display, no viewer short of
// pages), the first of those two layouts would be replaced before anyone
// could see it: the pass then lays nothing out and stays due, and the
// last picture load's end runs it at once (Umo_Manager_loadTaskEnded), as
// does a holder that shows the document (Umo_Document_requestShown); the
// relayout timer, at its delay after a load, bounds the wait (a slow
// picture). It waits once: the
// pass after lays out whatever is still loading. Called by the pass under
// the manager lock with the pass's requests taken; whether it waits (the
// pass is then due again, with every flow to lay out).
bool Umo_Manager_awaitPictures(Umo_Document* document, Umo_Manager* m);
// The relayout timer's wake: the pass, unless it is deferred as above.
void Umo_Manager_onWake(Umo_Document* document);
void Umo_Manager_onViewEvent(Umo_Document* document);
void Umo_Manager_onViewEvent42(Umo_Document* document);
// Listener of every document on the main queue for type 1.
void Umo_Manager_onEngineEvent(EngineContext* ctx, EngineEvent* event, void* document, int* done);
// The document's second listener (types 0 and 1): its load's outcome ends a
// load task of the manager's count.
void Umo_Document_onEngineEventCb(EngineContext* ctx, EngineEvent* event, void* document, int* done);
void Umo_Document_onStyleSheetChange(Umo_Document* document);
[[nodiscard]] ErrorNumber Umo_Document_relayoutParent(Umo_Document* document);
// Document is now shown in a holder of parent: a holder in a page (a frame,
// an object) gives it its size, so every flow is laid out again; a viewer's
// display does not, so only what has no page yet is laid out.
void Umo_Document_requestShown(Umo_Document* document, Umo_Document* parent);
// The task body.
void Umo_manager(void* document);
