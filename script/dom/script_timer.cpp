// Script timers: making, firing, running and cancelling setTimeout and
// setInterval timers.
#include "script/dom/script_timer.h"

#include <new>

#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "runtime/event.h"
#include "runtime/timer.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/module_tables.h"
#include "script/engine/runtime.h"

namespace {

JsContext* contextOf(ScriptDocument* sd)
{
    return sd != nullptr && sd->context != nullptr ? sd->context->cx : nullptr;
}

// Gives back what a timer holds and the record; the scheduler no longer
// calls it.
void freeTimer(ScriptDocument* sd, ScriptTimer* t)
{
    if (t == nullptr)
        return;
    JsContext* cx = contextOf(sd);
    Js_free(cx, t->code);
    if (t->function != JsValue_null)
        (void)Js_removeRoot(cx, &t->function);
    if (t->arguments != nullptr) {
        for (std::uint32_t i = t->count; i-- > 0;)
            (void)Js_removeRoot(cx, &t->arguments[i]);
        Js_free(cx, t->arguments);
    }
    t->~ScriptTimer();
    Js_free(cx, t);
}

}  // namespace

std::uint32_t ScriptTimer_create(ScriptDocument* sd, std::int32_t delay, int repeat, char16_t* code,
                                 JsValue function, const JsValue* arguments, std::uint32_t count)
{
    JsContext* cx = contextOf(sd);
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    if (cx == nullptr || ctx == nullptr || ctx->mainQueue == nullptr)
        return 0;
    void* block = Js_alloc(cx, sizeof(ScriptTimer));
    if (block == nullptr)
        return 0;
    auto* t = new (block) ScriptTimer{};
    t->scriptDocument = sd;
    bool made = true;
    if (function != JsValue_null) {
        t->function = function;
        if (!Js_addRoot(cx, &t->function)) {
            t->function = JsValue_null;
            made = false;
        }
        if (made) {
            t->arguments = static_cast<JsValue*>(Js_alloc(cx, (std::size_t{count} + 1) * sizeof(JsValue)));
            made = t->arguments != nullptr;
        }
        for (std::uint32_t i = 0; made && i < count; ++i) {
            t->arguments[i] = arguments[i];
            if (!Js_addRoot(cx, &t->arguments[i])) {
                made = false;
                // The roots made so far go in reverse order below.
                t->count = i;
                break;
            }
            t->count = i + 1;
        }
        if (made)
            t->arguments[count] = JsValue_fromInt(0);
    }
    if (made) {
        t->active.store(1, std::memory_order_release);
        std::uint32_t id = 0;
        made = EngineTimer_start(ctx, ctx->mainQueue, static_cast<std::uint32_t>(delay < 1 ? 1 : delay), repeat,
                                 ScriptTimer_fire, t, &id) == Err_none &&
               id != 0;
        t->id = id;
        t->schedulerId = id;
    }
    if (!made) {
        freeTimer(sd, t);
        return 0;
    }
    t->code = code;
    t->next = sd->context->timers;
    sd->context->timers = t;
    return t->id;
}

void ScriptTimer_fire(EngineContext* ctx, EngineTimerState* state)
{
    auto* t = state != nullptr ? static_cast<ScriptTimer*>(state->data) : nullptr;
    if (t == nullptr || ctx == nullptr || ctx->mainQueue == nullptr)
        return;
    Umo_Document* document = t->scriptDocument->document;
    // A firing whose last run has not been taken yet backs off: the next
    // one comes twice the period plus a little later, counted from now.
    if (t->pending.load(std::memory_order_acquire) != 0)
        state->period = state->period * 2 + ScriptTimer_backOffExtra;
    t->pending.store(1, std::memory_order_release);
    if (state->repeat == 0)
        t->active.store(0, std::memory_order_release);
    Umo_Document_addRef(document);
    // The state's id is the timer's: the record's copy may not be written
    // yet when a short timer fires for the first time.
    Umo_ScriptTimer payload{document, nullptr, static_cast<std::intptr_t>(state->id)};
    (void)Umo_postScriptTimer(Umo_Document_getEventQueue(document), &payload);
}

ScriptTimer* ScriptTimer_find(ScriptDocument* sd, std::uint32_t id)
{
    if (sd == nullptr || sd->context == nullptr || id == 0)
        return nullptr;
    for (ScriptTimer* t = sd->context->timers; t != nullptr; t = t->next)
        if (t->id == id)
            return t;
    return nullptr;
}

bool ScriptTimer_take(ScriptDocument* sd, std::uint32_t id, const char16_t** code, JsValue* function,
                      JsValue** arguments, std::uint32_t* count)
{
    *code = nullptr;
    *function = JsValue_null;
    *arguments = nullptr;
    *count = 0;
    ScriptTimer* t = ScriptTimer_find(sd, id);
    if (t == nullptr)
        return false;
    *code = t->code;
    *function = t->function;
    *arguments = t->arguments;
    *count = t->arguments != nullptr ? t->count + 1 : 0;
    t->pending.store(0, std::memory_order_release);
    t->running = 1;
    return true;
}

void ScriptTimer_afterRun(ScriptDocument* sd, std::uint32_t id, bool succeeded)
{
    ScriptTimer* t = ScriptTimer_find(sd, id);
    if (t == nullptr)
        return;
    t->running = 0;
    if (succeeded && t->active.load(std::memory_order_acquire) != 0)
        return;
    ScriptTimer_cancel(sd, t);
}

void ScriptTimer_clear(ScriptDocument* sd, std::uint32_t id)
{
    ScriptTimer* t = ScriptTimer_find(sd, id);
    if (t == nullptr)
        return;
    if (t->running != 0) {
        // Its code and arguments are in use: it ends after the run.
        EngineContext* ctx = ScriptDocument_getEngine(sd);
        EngineTimer_cancel(ctx != nullptr ? ctx->mainQueue : nullptr, &t->schedulerId);
        t->active.store(0, std::memory_order_release);
        return;
    }
    ScriptTimer_cancel(sd, t);
}

void ScriptTimer_cancel(ScriptDocument* sd, ScriptTimer* timer)
{
    if (sd == nullptr || sd->context == nullptr || timer == nullptr)
        return;
    // Cancelling waits for a firing in progress, also of a one-shot timer
    // that is about to end, so the record is free of the UI thread before
    // it goes.
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    EngineTimer_cancel(ctx != nullptr ? ctx->mainQueue : nullptr, &timer->schedulerId);
    timer->active.store(0, std::memory_order_release);
    for (ScriptTimer** at = &sd->context->timers; *at != nullptr; at = &(*at)->next) {
        if (*at == timer) {
            *at = timer->next;
            break;
        }
    }
    freeTimer(sd, timer);
}

void ScriptTimer_clearAll(ScriptDocument* sd)
{
    if (sd == nullptr || sd->context == nullptr || sd->context->cx == nullptr)
        return;
    while (sd->context->timers != nullptr)
        ScriptTimer_cancel(sd, sd->context->timers);
}
