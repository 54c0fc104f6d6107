// Script timers: setTimeout and setInterval. A timer is scheduled on the
// engine's main queue, whose timers fire on the UI thread; a firing posts a
// script-timer event to the document's own queue, and the script runs later
// on the document's event task through the script host.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/context.h"
#include "platform/error.h"
#include "script/engine/value.h"

struct EngineTimerState;
struct ScriptDocument;

struct ScriptTimer {
    ScriptTimer* next;
    // The scheduler's id as scripts see it, and the copy that cancelling
    // clears (EngineTimer_cancel zeroes its argument).
    std::uint32_t id;
    std::uint32_t schedulerId;
    // Written by the firing on the UI thread and read by scripts under the
    // host lock.
    std::atomic<int> active;   // the scheduler holds the timer
    std::atomic<int> pending;  // fired, its run not taken yet
    int running;               // its run is in progress (under the host lock)
    ScriptDocument* scriptDocument;
    char16_t* code;            // heap text (owned) or null
    JsValue function;          // rooted while the timer lives, or null
    JsValue* arguments;        // count + 1 values, the first count rooted; the last the integer 0
    std::uint32_t count;
};

// A repeating timer whose last firing has not run yet waits twice as long
// plus this many milliseconds before its next firing.
constexpr std::uint32_t ScriptTimer_backOffExtra = 10;

// Makes, roots and schedules a timer: its id, or 0 when it cannot be made
// (the text then stays the caller's). A delay below 1 becomes 1; code is a
// heap text that passes to the timer on success.
std::uint32_t ScriptTimer_create(ScriptDocument* scriptDocument, std::int32_t delay, int repeat, char16_t* code,
                                 JsValue function, const JsValue* arguments, std::uint32_t count);
// The scheduler's callback (UI thread, outside the host lock).
void ScriptTimer_fire(EngineContext* ctx, EngineTimerState* state);
// The timer's run material (still owned by the timer) and count + 1; clears
// pending. False, with null outputs, when the document has no such timer.
bool ScriptTimer_take(ScriptDocument* scriptDocument, std::uint32_t id, const char16_t** code, JsValue* function,
                      JsValue** arguments, std::uint32_t* count);
// After a run: keeps a repeating timer whose run succeeded, ends any other.
void ScriptTimer_afterRun(ScriptDocument* scriptDocument, std::uint32_t id, bool succeeded);
ScriptTimer* ScriptTimer_find(ScriptDocument* scriptDocument, std::uint32_t id);
// clearTimeout and clearInterval. A timer cleared by its own run stops
// firing at once and goes when the run ends.
void ScriptTimer_clear(ScriptDocument* scriptDocument, std::uint32_t id);
// Cancels the timer at the scheduler (waiting for a firing in progress),
// unlinks and frees it.
void ScriptTimer_cancel(ScriptDocument* scriptDocument, ScriptTimer* timer);
// Cancels and frees every timer of the document.
void ScriptTimer_clearAll(ScriptDocument* scriptDocument);
