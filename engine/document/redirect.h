// Delayed redirection: a document that asks to be replaced by another
// address after a delay (an HTML refresh instruction). Each document keeps at
// most one pending redirection; its one-shot engine timer on the main queue
// starts the task "doRedirectionWorker", which asks the user where the
// redirection policy says so and then requests the navigation of the frame
// that shows the document.
#pragma once

#include <cstdint>

#include "platform/error.h"
#include "platform/pal_thread.h"
#include "runtime/timer.h"

struct Task;
struct Umo_Document;
struct Url;

struct Umo_Redirect {
    std::int32_t delay;  // milliseconds
    Url* url;            // owned; null when nothing is pending
    Task* task;          // the queued or running redirection task, or null
    std::uint32_t timer;  // the armed one-shot timer, or 0
    PalLock lock;         // over url, task and timer
};

// Quick redirections (delay under this many milliseconds) in a row that are
// followed; the next one is dropped, so two pages that refresh into each
// other stop after a bounded number of loads. A run ends when no quick
// redirection was followed for Umo_Redirect_runGap milliseconds.
constexpr std::uint32_t Umo_Redirect_maxRun = 20;
constexpr std::uint32_t Umo_Redirect_quickDelay = 5000;
constexpr std::uint32_t Umo_Redirect_runGap = 10000;

// The zeroed record of a new document. 1 out of memory.
[[nodiscard]] ErrorNumber Umo_Redirect_create(Umo_Document* document);
// Replaces whatever is pending by a redirection to url (taken over in every
// case) after delay milliseconds (0 counts as 1). The timer's error when it
// cannot be armed (nothing is pending then).
[[nodiscard]] ErrorNumber Umo_scheduleRedirect(Umo_Document* document, std::int32_t delay, Url* url);
// Cancels the timer, cancels and waits for the task, frees the URL and the
// record; part of closing the document.
void Umo_Redirect_destroy(Umo_Document* document);
// 1 while a redirection is pending (armed, queued or running).
int Umo_Redirect_isPending(Umo_Document* document);
// The timer callback (data: the document); it only submits the task.
void Umo_Redirect_onTimer(EngineContext* ctx, EngineTimerState* state);
// The task entry (argument: the document).
void doRedirectionWorker(void* argument);
