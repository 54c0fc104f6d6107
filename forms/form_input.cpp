// The delivery of pointer, key and focus input to placed controls, as the
// document's event dispatch does it: the part under the pointer takes the
// event, a pointer going down captures the pointer and moves the focus, and
// a click that a control posts when the pointer comes up returns to it as a
// click event. Input played from any thread is handled on the event task of
// the control's document, where the page's own events reach the controls, so
// the controls' callbacks always run there. What they must do under the
// document's tree lock (submitting, resetting, unchecking the other radios of
// a group) waits until the control's lock is released.
#include "engine/document/document.h"
#include "engine/document/node_events.h"
#include "forms/form_controls.h"
#include "forms/form_widgets.h"
#include "platform/heap.h"

namespace {

struct Deferred {
    Deferred* next;
    FormDeferredFn run;
    void* data;
};

// Deliveries running on this thread, and the work they put off, in order.
thread_local int t_deliveries = 0;
thread_local Deferred* t_first = nullptr;
thread_local Deferred* t_last = nullptr;

// Counts a delivery in for its lifetime; the last one out runs the work put
// off (with no control's lock held any more) and gives the first error.
class Delivery {
public:
    Delivery() { ++t_deliveries; }
    ~Delivery()
    {
        if (!finished_)
            (void)finish(Err_none);
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    ErrorNumber finish(ErrorNumber e)
    {
        finished_ = true;
        if (--t_deliveries > 0)
            return e;
        while (t_first != nullptr) {
            Deferred* d = t_first;
            t_first = d->next;
            if (t_first == nullptr)
                t_last = nullptr;
            ErrorNumber r = d->run(d->data);
            Heap_free(d);
            if (e == Err_none)
                e = r;
        }
        return e;
    }

private:
    bool finished_ = false;
};

FormCtlModule* moduleOf(FormCtl* control)
{
    if (control == nullptr || control->owner == nullptr)
        return nullptr;
    EngineContext* ctx = Umo_Document_getEngine(control->owner);
    return ctx != nullptr ? ctx->formControls : nullptr;
}

ErrorNumber deliver(FormCtl* target, std::uint32_t kind, std::intptr_t x, std::intptr_t y, std::uint32_t key)
{
    FormCtlEvent event{};
    event.target = target;
    event.kind = kind;
    event.key = key;
    event.x = x;
    event.y = y;
    ErrorNumber e = FormCtl_dispatchEvent(&event);
    return e == Err_formNotPlaced ? Err_none : e;
}

}  // namespace

namespace {

// One focus change on the event task of the control's document.
ErrorNumber deliverFocusChange(FormCtl* control, std::uint32_t kind)
{
    Delivery delivery;
    ErrorNumber e = Err_none;
    {
        PalLockGuard hold(&FormCtl_getRoot(control)->lock);
        e = deliver(control, kind, 0, 0, 0);
    }
    return delivery.finish(e);
}

ErrorNumber playPointer(FormCtlModule* m, FormCtl* control, std::uint32_t kind, std::int32_t x, std::int32_t y)
{
    FormCtl* target = nullptr;
    if (kind == FormEvent_pointerDown) {
        if ((control->flags & FormCtlFlag_input) != 0)
            ERR_TRY(FormInput_focus(Umo_Document_getEngine(control->owner), control));
        target = FormPart_at(control, x, y);
        m->captured = target;
    } else {
        target = m->captured != nullptr && FormCtl_getRoot(m->captured) == control ? m->captured
                                                                                  : FormPart_at(control, x, y);
    }
    Delivery delivery;
    ErrorNumber e = Err_none;
    {
        PalLockGuard hold(&control->lock);
        m->clicked = nullptr;
        e = deliver(target, kind, x, y, 0);
        if (kind == FormEvent_pointerUp) {
            m->captured = nullptr;
            // The click the control posted comes back to it.
            FormCtl* clicked = m->clicked;
            m->clicked = nullptr;
            if (e == Err_none && clicked != nullptr && FormCtl_getRoot(clicked) == control)
                e = deliver(clicked, FormEvent_click, x, y, 0);
        }
    }
    return delivery.finish(e);
}

ErrorNumber playKey(FormCtl* control, std::uint32_t kind, std::uint32_t key, const char16_t* text)
{
    Delivery delivery;
    ErrorNumber e = Err_none;
    {
        PalLockGuard hold(&control->lock);
        e = text != nullptr ? deliver(control, kind, reinterpret_cast<std::intptr_t>(text), 1, key)
                            : deliver(control, kind, static_cast<std::intptr_t>(key), 0, key);
    }
    return delivery.finish(e);
}

// One step of played input, carried to the event task of the control's
// document: the control handles it there, so its callbacks (activation,
// submit, reset, the radio group) and the work they put off run where the
// document's node events run, one at a time with them.
struct Play {
    enum class Kind { focus, blur, pointer, key } kind;
    FormCtlModule* module;
    FormCtl* control;
    std::uint32_t event;
    std::int32_t x, y;
    std::uint32_t key;
    const char16_t* text;
};

ErrorNumber play(void* data)
{
    const Play* p = static_cast<const Play*>(data);
    switch (p->kind) {
    case Play::Kind::focus: return deliverFocusChange(p->control, FormEvent_focus);
    case Play::Kind::blur: return deliverFocusChange(p->control, FormEvent_blur);
    case Play::Kind::pointer: return playPointer(p->module, p->control, p->event, p->x, p->y);
    case Play::Kind::key: return playKey(p->control, p->event, p->key, p->text);
    }
    return Err_none;
}

ErrorNumber playOnEventTask(Play* p)
{
    if (p->control->owner == nullptr)
        return play(p);
    return Umo_Document_callOnEventTask(p->control->owner, play, p);
}

}  // namespace

ErrorNumber FormInput_focus(EngineContext* ctx, FormCtl* control)
{
    FormCtlModule* m = ctx != nullptr ? ctx->formControls : nullptr;
    if (m == nullptr)
        return Err_formNull;
    if (m->focused == control)
        return Err_none;
    FormCtl* old = m->focused;
    m->focused = control;
    // Each control hears of it on its own document's event task.
    ErrorNumber e = Err_none;
    if (old != nullptr) {
        Play p{Play::Kind::blur, m, old, 0, 0, 0, 0, nullptr};
        e = playOnEventTask(&p);
    }
    if (e == Err_none && control != nullptr) {
        Play p{Play::Kind::focus, m, control, 0, 0, 0, 0, nullptr};
        e = playOnEventTask(&p);
    }
    return e;
}

ErrorNumber FormInput_pointer(FormCtl* control, std::uint32_t kind, std::int32_t x, std::int32_t y)
{
    FormCtlModule* m = moduleOf(control);
    if (m == nullptr)
        return Err_formNull;
    if ((control->flags & FormCtlFlag_placed) == 0)
        return Err_formNotPlaced;
    Play p{Play::Kind::pointer, m, control, kind, x, y, 0, nullptr};
    return playOnEventTask(&p);
}

ErrorNumber FormInput_key(FormCtl* control, std::uint32_t kind, std::uint32_t key, const char16_t* text)
{
    FormCtlModule* m = moduleOf(control);
    if (m == nullptr)
        return Err_formNull;
    if ((control->flags & FormCtlFlag_placed) == 0)
        return Err_formNotPlaced;
    Play p{Play::Kind::key, m, control, kind, 0, 0, key, text};
    return playOnEventTask(&p);
}

ErrorNumber FormInput_defer(FormDeferredFn run, void* data, int* deferred)
{
    *deferred = 0;
    if (t_deliveries == 0)
        return Err_none;
    auto* d = static_cast<Deferred*>(Heap_alloc(sizeof(Deferred)));
    if (d == nullptr)
        return Err_outOfMemory;
    *d = Deferred{nullptr, run, data};
    if (t_last != nullptr)
        t_last->next = d;
    else
        t_first = d;
    t_last = d;
    *deferred = 1;
    return Err_none;
}

void FormInput_forget(FormCtl* control)
{
    FormCtlModule* m = moduleOf(control);
    if (m == nullptr)
        return;
    if (m->focused == control)
        m->focused = nullptr;
    if (m->captured == control)
        m->captured = nullptr;
    if (m->clicked == control)
        m->clicked = nullptr;
}
