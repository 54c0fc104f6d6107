// Loading a document and waiting, on the caller's UI loop, until it has
// settled as a viewer waits before it shows a page: loaded (or failed) and
// laid out, the frames of the page loaded into their documents and laid
// out, the page laid out again for their sizes, and (when asked) its
// pictures decoded or failed and laid out for their sizes; one time limit
// over the whole wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

struct Disposable;
struct UiLoop;
struct Url;
struct Umo_Document;
struct Umo_Node;

// What the listeners of a load hear: written on the main queue's thread,
// read under lock by the thread that waits. A navigation request aimed at a
// frame loads into the frame's document, as an application does, until
// EngineLoadWatch_stopFrameLoads. A watch that goes out of scope stops
// listening.
struct EngineLoadWatch {
    EngineLoadWatch() = default;
    EngineLoadWatch(const EngineLoadWatch&) = delete;
    EngineLoadWatch& operator=(const EngineLoadWatch&) = delete;
    ~EngineLoadWatch();

    std::mutex lock;
    EngineContext* ctx = nullptr;
    Umo_Document* document = nullptr;
    bool listening = false;
    bool finished = false;  // the load finished
    bool failed = false;    // a load result with an error
    ErrorNumber error = 0;
    bool settled = false;   // updates done after the load finished (or its page shown is whole)
    int passes = 0;         // layout passes of the document
    bool loadFrames = true;
    // The UI loop a thread waits on for the watch (null: none), woken by
    // every event of the document and its frames, so that the wait looks
    // again at once instead of at its next poll.
    UiLoop* loop = nullptr;
    // Documents loaded into frames, those whose load finished, and those
    // that have settled (laid out after their load, or failed).
    std::vector<Umo_Document*> frames, framesFinished, framesSettled;
};

// Starts listening to the engine's events of document (and of the frames
// loaded for it). The listener's error; a watch not listening is harmless
// to EngineLoadWatch_unlisten.
[[nodiscard]] ErrorNumber EngineLoadWatch_listen(EngineContext* ctx, EngineLoadWatch* watch, Umo_Document* document);
void EngineLoadWatch_unlisten(EngineLoadWatch* watch);
// Navigation requests aimed at frames no longer load anything.
void EngineLoadWatch_stopFrameLoads(EngineLoadWatch* watch);
// Whether document was loaded into one of the page's frames.
bool EngineLoadWatch_isFrame(EngineLoadWatch* watch, Umo_Document* document);
// Layout passes of the document so far.
int EngineLoadWatch_passes(EngineLoadWatch* watch);

// What the wait takes for a settled document beyond its load and its
// updates.
struct EngineSettleRules {
    int seconds = 120;           // the time limit of the whole wait
    std::int32_t pages = 1;      // pages to lay out
    // The document's wait ends as soon as the page list holds the page of
    // this index (the page before it is whole), while the rest may still be
    // loading; -1: never.
    std::int32_t wholePage = -1;
    // A continuous view (reflow mode 3) this tall, in page inches, whose
    // lines in view end the document's wait once a line starts below it;
    // 0: never.
    std::int32_t continuousView = 0;
    bool continuous = false;     // the document shows as one continuous view
    bool reflow = false;         // the document's pages are laid out with the reflow rules
    bool pictures = false;       // wait for the pictures (EngineLoadWatch_waitForPictures)
};

// Which wait of Engine_loadAndSettle failed.
enum EngineSettleStage : std::uint32_t {
    EngineSettle_done = 0,
    EngineSettle_pages = 1,  // asking for the pages failed
    EngineSettle_load = 2,   // the load failed (its error)
    EngineSettle_late = 3,   // not laid out within the time limit (Err_wait)
};

// Loads url (taken, with options) into watch's document below root, asks
// for rules->pages pages and waits, turning loop (null: another thread runs
// the UI loop, and the caller's thread waits in short sleeps), until the document has
// settled (or its whole page is laid out, or the load failed), then for its
// frames to settle, then for its pictures when asked, then for one more
// layout pass when the page has frames, the document is shown reflowed, or
// it shows as a continuous view not made yet, and for the pictures again.
// Err_none, or the failure with *stage saying which. *picturesLate is set
// when the pictures were still loading at the time limit (the page is shown
// as it is, no failure).
[[nodiscard]] ErrorNumber Engine_loadAndSettle(EngineContext* ctx, UiLoop* loop, EngineLoadWatch* watch,
                                               Umo_Node* root, Url* url, Disposable* options,
                                               const EngineSettleRules* rules, EngineSettleStage* stage,
                                               bool* picturesLate);

// How a wait for the pictures ended: none (the document and its frames have
// no pictures; a document is not waited for then, it may still be loading),
// settled (none loading, no update due or being laid out) or late.
enum class EnginePictures { none, settled, late };
// Waits, turning loop (or sleeping when it is null), until no picture of the watch's document or of its
// frames is loading and none of them has an update due or being laid out:
// a picture shows as itself (or its placeholder) and the page is laid out
// for its size.
EnginePictures EngineLoadWatch_waitForPictures(UiLoop* loop, EngineLoadWatch* watch,
                                               std::chrono::steady_clock::time_point deadline);
// Runs the update due for the watch's document and its frames now, instead
// of at their relayout timers, and waits, turning loop (or sleeping when it
// is null), until none has an update due or being laid out: true then,
// false at the deadline. While the watched document's load goes on (each
// part it adds asks for a pass), the wait for it ends once a full pass
// begun after the wait has ended. A display that shows the document asks for such an
// update (a document put in a holder); drawn first, the page would be drawn
// again after it.
bool EngineLoadWatch_waitForUpdates(UiLoop* loop, EngineLoadWatch* watch,
                                    std::chrono::steady_clock::time_point deadline);
