// Pen input, hit shapes and the application event queue.
#include "app/pen_input.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "app/app.h"
#include "app/app_util.h"
#include "app/controls/ui_button.h"
#include "app/controls/ui_control.h"
#include "app/ui/ui_scene.h"
#include "platform/heap.h"

// ---- Shapes ----

UiShape* UiShape_createRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    auto* shape = static_cast<UiShape*>(Heap_alloc(sizeof(UiShape)));
    if (shape == nullptr)
        return nullptr;
    // A negative size is turned round so the stored rectangle has its left and top edges in x and
    // y: x 10 with width -4 is kept as x 6, width 4.
    if (width < 0) {
        x += width;
        width = -width;
    }
    if (height < 0) {
        y += height;
        height = -height;
    }
    *shape = {x, y, width, height};
    return shape;
}

// A null shape holds no point. The left and top edges belong to the shape and the right and bottom
// ones do not, so x 6 with width 4 takes 6 to 9, and a zero width or height takes nothing.
std::int32_t UiShape_contains(const void* block, std::int32_t px, std::int32_t py)
{
    const auto* s = static_cast<const UiShape*>(block);
    if (s == nullptr)
        return 0;
    // The sums are made in 64 bits, since x + width may pass the 32-bit range for a shape near its
    // end.
    const std::int64_t x = px, y = py;
    return x >= s->x && x < std::int64_t{s->x} + s->width && y >= s->y && y < std::int64_t{s->y} + s->height ? 1
                                                                                                              : 0;
}

void UiShape_free(UiShape* shape)
{
    Heap_free(shape);
}

// ---- Filter ----

void PenFilter_add(PenFilter* f, std::int32_t sample, std::int32_t* output)
{
    f->samples[f->next] = sample;
    f->next = (f->next + 1) % 6;
    if (f->count < 6)
        ++f->count;
    // The k-th most recent sample.
    auto recent = [f](std::int32_t k) { return f->samples[(f->next - 1 - k + 12) % 6]; };
    // Counts rises minus falls between neighbouring samples, equal ones adding nothing. A steady
    // stroke of six gives 5 or -5, while jitter stays near 0.
    std::int32_t trend = 0;
    for (std::int32_t k = 0; k + 1 < f->count; ++k) {
        const std::int32_t newer = recent(k), older = recent(k + 1);
        if (newer > older)
            ++trend;
        else if (newer < older)
            --trend;
    }
    // A clear direction ends the averaging, so a moving pen is followed without lag. Three rising
    // samples suffice: trend 2 against 3 / 2 = 1. With count set to 1 the test below compares with
    // 0 and cannot switch the averaging straight back on.
    if (f->smoothing != 0 && std::abs(trend) > f->count / 2) {
        f->smoothing = 0;
        f->count = 1;
    }
    if (f->smoothing == 0) {
        // Without a clear direction the averaging starts again from this sample alone; two equal
        // samples do it, as 0 is less than 1. Otherwise the raw sample goes out.
        if (std::abs(trend) < f->count / 2) {
            f->smoothing = 1;
            f->count = 1;
        } else {
            *output = sample;
            return;
        }
    }
    std::int64_t sum = 0;
    for (std::int32_t k = 0; k < f->count; ++k)
        sum += recent(k);
    // The count is at least 1 here, because the sample was counted above and the mode changes set
    // it to 1.
    const auto average = static_cast<std::int32_t>(sum / f->count);
    // A dead band: with the output at 100, averages from 98 to 102 leave it alone, so a resting
    // pen does not tremble.
    if (std::abs(*output - average) > 2)
        *output = average;
}

// ---- Pen input ----

namespace {

void clearEntry(UiControl** list, std::int32_t count, UiControl* control)
{
    // Entries are nulled and not closed up, so the count and the other positions stand even when a
    // control dies while the list is being walked.
    for (std::int32_t i = 0; i < count; ++i)
        if (list[i] == control)
            list[i] = nullptr;
}

void targetDied(void* arg)
{
    auto* control = static_cast<UiControl*>(arg);
    PenInput* p = control->application != nullptr ? control->application->input : nullptr;
    if (p != nullptr)
        clearEntry(p->targets, p->targetCount, control);
}

void highlightDied(void* arg)
{
    auto* control = static_cast<UiControl*>(arg);
    PenInput* p = control->application != nullptr ? control->application->input : nullptr;
    if (p != nullptr)
        clearEntry(p->highlights, p->highlightCount, control);
}

// Only forgets the button; the tooltip is not hidden through it, as its control is being
// destroyed.
void hoverButtonDied(void* arg)
{
    auto* control = static_cast<UiControl*>(arg);
    PenInput* p = control->application != nullptr ? control->application->input : nullptr;
    if (p != nullptr && p->hoverButton != nullptr && &p->hoverButton->control == control) {
        p->hoverButton = nullptr;
        p->hoverShown = 0;
    }
}

// The button under the mouse changes (or its tooltip is taken away): the
// old one's tooltip goes.
void setHoverButton(PenInput* p, UiButton* button)
{
    if (p->hoverButton != nullptr) {
        if (p->hoverShown != 0)
            UiButton_hideTooltip(p->hoverButton);
        // The same button keeps its hook and only loses its tooltip. Removing the hook here would
        // leave it unwatched, because the code below hooks a button only when it is a new one.
        if (p->hoverButton != button)
            UiElement_removeDestroyHook(p->hoverButton->control.element, hoverButtonDied);
    }
    // A button that cannot be watched for its destruction is not kept, since the pointer could
    // outlive it.
    if (button != nullptr && button != p->hoverButton &&
        UiElement_addDestroyHook(button->control.element, hoverButtonDied, &button->control) != Err_none)
        button = nullptr;
    p->hoverButton = button;
    p->hoverShown = 0;
}

// The front-most control under a point, when it is a button with a tooltip.
UiButton* buttonAt(AppObject* app, std::int32_t x, std::int32_t y)
{
    std::int32_t count = 0;
    void** hits = UiScene_hitTest(app->uiRoot, x, y, &count);
    UiButton* button = count > 0 && hits != nullptr ? UiButton_ofControl(static_cast<UiControl*>(hits[0])) : nullptr;
    // The hit list belongs to the caller and is freed here; the button itself stays with its
    // control.
    Heap_free(hits);
    return button != nullptr && button->tooltipText != nullptr ? button : nullptr;
}

// Sends one phase to the live targets, front-most first; the last argument is 0 for the first
// position and 1 for those behind it. Entries are read afresh each time round, because a handler
// may destroy a control and so null its entry.
void deliver(AppObject* app, std::int32_t phase)
{
    PenInput* p = app->input;
    for (std::int32_t i = 0; i < p->targetCount; ++i)
        if (UiControl* target = p->targets[i]; target != nullptr)
            UiControl_dispatchPen(target, phase, app->penX, app->penY, p->strokeDoubleTap, i > 0 ? 1 : 0);
}

// One pass of steps 3 to 8 over the state as it stands.
ErrorNumber processState(AppObject* app)
{
    PenInput* p = app->input;
    // The double tap is handed over for this one pass and cleared, so the next pass does not see
    // it again.
    app->penDoubleTap = static_cast<std::uint32_t>(p->doubleTap);
    p->doubleTap = 0;
    const bool down = p->down != 0;
    if (down) {
        // The inner max keeps the upper bound from falling below 0 on an empty screen, which clamp
        // does not allow.
        app->penX = std::clamp(p->x, 0, std::max(app->screenWidth - 1, 0));
        app->penY = std::clamp(p->y, 0, std::max(app->screenHeight - 1, 0));
    } else {
        // Old samples are dropped between strokes, so the next press is not averaged with the end
        // of the last one. penX and penY stay, and the up phase goes out at the last down
        // position.
        p->xFilter.count = 0;
        p->yFilter.count = 0;
    }
    const bool wasDown = app->penDown != 0;
    ErrorNumber err = Err_none;
    if (down && !wasDown) {
        // A press takes a mouse's tooltip away; it comes again once the
        // mouse has moved and rested.
        setHoverButton(p, nullptr);
        p->hoverQuiet = 1;
        if (app->penDoubleTap != 0)
            p->strokeDoubleTap = 1;
        std::int32_t count = 0;
        void** hits = UiScene_hitTest(app->uiRoot, app->penX, app->penY, &count);
        auto* controls = reinterpret_cast<UiControl**>(hits);
        // Targets are fixed at the press and keep receiving the stroke wherever the pen goes. They
        // must be in place before the down phase is delivered.
        err = PenInput_setTargets(app, controls, count);
        if (err == Err_none)
            err = PenInput_setHighlights(app, controls, count);
        Heap_free(hits);
        deliver(app, PenPhase_down);
    } else if (!down && wasDown) {
        // The up phase needs both the targets and the stroke's double tap, so these are cleared
        // only after it.
        deliver(app, PenPhase_up);
        (void)PenInput_setTargets(app, nullptr, 0);
        p->strokeDoubleTap = 0;
    }
    // Set after the down or up phase, so handlers of that phase still see the former state. A pass
    // that begins a stroke then delivers a move as well, at the same point.
    app->penDown = down ? 1 : 0;
    if (down)
        deliver(app, PenPhase_move);
    return err;
}

// Swaps a list of watched controls for a copy of controls, hooking each one so that its
// destruction nulls its entry. The old list is freed first, so controls must not point into it. A
// count of 0 or a null controls just empties the list.
ErrorNumber replaceList(AppObject* app, UiControl*** list, std::int32_t* listCount, void (*hook)(void*),
                        UiControl* const* controls, std::int32_t count)
{
    for (std::int32_t i = 0; i < *listCount; ++i)
        if ((*list)[i] != nullptr)
            UiElement_removeDestroyHook((*list)[i]->element, hook);
    Heap_free(*list);
    *list = nullptr;
    *listCount = 0;
    (void)app;
    if (count <= 0 || controls == nullptr)
        return Err_none;
    auto* copy = static_cast<UiControl**>(Heap_calloc(static_cast<std::size_t>(count), sizeof(UiControl*)));
    if (copy == nullptr)
        return Err_outOfMemory;
    *list = copy;
    for (std::int32_t i = 0; i < count; ++i) {
        // A null entry keeps its place; the zeroed copy already holds null there.
        if (controls[i] == nullptr)
            continue;
        // On failure the entries hooked so far stay listed and counted, so a later replacement
        // still removes their hooks.
        if (UiElement_addDestroyHook(controls[i]->element, hook, controls[i]) != Err_none)
            return Err_outOfMemory;
        copy[i] = controls[i];
        *listCount = i + 1;
    }
    *listCount = count;
    return Err_none;
}

}  // namespace

ErrorNumber PenInput_create(AppObject* app)
{
    if (app == nullptr)
        return Err_appNull;
    void* block = Heap_calloc(1, sizeof(PenInput));
    if (block == nullptr)
        return Err_outOfMemory;
    auto* p = new (block) PenInput();
    p->hoverPoint = PenHover_away;
    app->input = p;
    return Err_none;
}

void PenInput_destroy(AppObject* app)
{
    if (app == nullptr || app->input == nullptr)
        return;
    (void)PenInput_setHighlight(app, nullptr);
    (void)PenInput_setTargets(app, nullptr, 0);
    // All three removals need app->input, and without them the hooks would stay on controls that
    // outlive it.
    setHoverButton(app->input, nullptr);
    app->input->~PenInput();
    Heap_free(app->input);
    app->input = nullptr;
}

void PenInput_setPosition(AppObject* app, std::int32_t x, std::int32_t y)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    if (p == nullptr)
        return;
    if (p->down != 0 && app->penDown == 0)
        return;  // the down position stands until the down is processed
    // Each axis has its own filter, so one may be averaged while the other follows the raw
    // samples.
    PenFilter_add(&p->xFilter, x, &p->x);
    PenFilter_add(&p->yFilter, y, &p->y);
}

void PenInput_setButtons(AppObject* app, std::uint32_t flags)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    if (p == nullptr)
        return;
    if ((flags & PenButton_down) != 0) {
        app->rawPenX = p->x;
        app->rawPenY = p->y;
    }
    // Down and up both came before a pass could see the down, and overwriting the flag would lose
    // the tap. It is kept as an injected click, with the press's double tap read before the line
    // below replaces it.
    if (p->down != 0 && app->penDown == 0 && (flags & PenButton_down) == 0)
        PenInput_injectClick(app, p->doubleTap);
    p->down = (flags & PenButton_down) != 0 ? 1 : 0;
    p->doubleTap = (flags & PenButton_doubleTap) != 0 ? 1 : 0;
}

// Only one click can wait: a second call before the next pass replaces the double tap of the
// first. Calls made while PenInput_process runs, such as from a pen handler, are ignored.
void PenInput_injectClick(AppObject* app, std::int32_t doubleTap)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    if (p == nullptr || p->busy != 0)
        return;
    p->injectDoubleTap = doubleTap;
    p->injectPending = 1;
}

void PenInput_setHover(AppObject* app, std::int32_t present, std::int32_t x, std::int32_t y)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    if (p == nullptr)
        return;
    // Both coordinates go in one word, so a reader cannot pair an x with the y of another report:
    // x 300, y 2 becomes 2 * 65536 + 300 = 131372. Points that do not fit 16 bits count as away.
    const std::uint32_t point = present == 0 || x < 0 || y < 0 || x > 0xFFFF || y > 0xFFFF
                                    ? PenHover_away
                                    : static_cast<std::uint32_t>(x) | static_cast<std::uint32_t>(y) << 16;
    p->hoverPoint.store(point);
    // Counted after the point is stored, so a tick that sees the new count finds this point or a
    // later one.
    p->hoverReports.fetch_add(1);
}

// Returns 1 while a button's hold time is still running and the tick is needed again, otherwise 0.
std::int32_t PenInput_hoverTick(AppObject* app)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    if (p == nullptr)
        return 0;
    const std::uint32_t now = App_now(app);
    if (p->down != 0 || app->penDown != 0) {
        setHoverButton(p, nullptr);
        p->hoverQuiet = 1;
        return 0;
    }
    const std::uint32_t reports = p->hoverReports.load();
    // Reports are compared by count, so a report at an unchanged point also counts as movement.
    const bool moved = reports != p->hoverSeen;
    p->hoverSeen = reports;
    if (moved)
        p->hoverQuiet = 0;
    // The button under the mouse, looked for again while no tooltip shows:
    // a button can also come under a resting mouse (a menu opening).
    if (p->hoverQuiet == 0 && (moved || p->hoverShown == 0)) {
        const std::uint32_t point = p->hoverPoint.load();
        UiButton* button = point == PenHover_away
                               ? nullptr
                               : buttonAt(app, static_cast<std::int32_t>(point & 0xFFFF),
                                          static_cast<std::int32_t>(point >> 16));
        if (button != p->hoverButton) {
            setHoverButton(p, button);
            p->hoverSince = now;
        } else if (moved && p->hoverShown == 0) {
            p->hoverSince = now;  // a rest starts again
        }
    }
    if (p->hoverButton == nullptr || p->hoverShown != 0)
        return 0;
    // With a hold time of 500, a difference of 499 still waits and 500 shows the tooltip.
    if (App_tickDifference(p->hoverSince, now) < p->hoverButton->holdTime)
        return 1;
    UiButton_showTooltip(p->hoverButton);
    p->hoverShown = 1;
    return 0;
}

// Runs a waiting click as a full down pass and up pass, then one pass over the real state. A
// failing pass does not stop the later ones; the first error is returned.
ErrorNumber PenInput_process(AppObject* app)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    if (p == nullptr)
        return Err_appNull;
    p->busy = 1;
    ErrorNumber err = Err_none;
    if (p->injectPending != 0) {
        p->injectPending = 0;
        p->down = 1;
        p->doubleTap = p->injectDoubleTap;
        err = processState(app);
        p->down = 0;
        p->doubleTap = 0;
        if (ErrorNumber e = processState(app); err == Err_none)
            err = e;
    }
    if (ErrorNumber e = processState(app); err == Err_none)
        err = e;
    p->busy = 0;
    return err;
}

ErrorNumber PenInput_setTargets(AppObject* app, UiControl* const* controls, std::int32_t count)
{
    if (app == nullptr || app->input == nullptr)
        return Err_appNull;
    return replaceList(app, &app->input->targets, &app->input->targetCount, targetDied, controls, count);
}

ErrorNumber PenInput_setHighlights(AppObject* app, UiControl* const* controls, std::int32_t count)
{
    if (app == nullptr || app->input == nullptr)
        return Err_appNull;
    PenInput* p = app->input;
    UiControl* first = count > 0 && controls != nullptr ? controls[0] : nullptr;
    UiControl* oldFirst = p->highlightCount > 0 ? p->highlights[0] : nullptr;
    // Only the front control is compared: the same one keeps the whole old list. A list whose
    // front control has died has a null head and a count above 0, so a call with null still clears
    // the rest.
    if (first == oldFirst && (first != nullptr || p->highlightCount == 0))
        return Err_none;
    // The old list loses its highlight, in order.
    UiControl** old = p->highlights;
    const std::int32_t oldCount = p->highlightCount;
    // The list is detached before any control is told, so keys or characters sent from a handler
    // meanwhile reach no control.
    p->highlights = nullptr;
    p->highlightCount = 0;
    for (std::int32_t i = 0; i < oldCount; ++i) {
        if (old[i] == nullptr)
            continue;
        UiElement_removeDestroyHook(old[i]->element, highlightDied);
        // Each control is told the one in front of it: for A, B, C the calls pass null, A and B.
        // The loop for the new list does the same.
        UiControl_setHighlight(old[i], 0, i > 0 ? old[i - 1] : nullptr);
    }
    Heap_free(old);
    ErrorNumber err = replaceList(app, &p->highlights, &p->highlightCount, highlightDied, controls, count);
    // Runs after a failure too, so the controls that did get into the list are highlighted.
    for (std::int32_t i = 0; i < p->highlightCount; ++i)
        if (p->highlights[i] != nullptr)
            UiControl_setHighlight(p->highlights[i], 1, i > 0 ? p->highlights[i - 1] : nullptr);
    return err;
}

ErrorNumber PenInput_setHighlight(AppObject* app, UiControl* control)
{
    // The address of the parameter is enough, because the list is copied.
    return PenInput_setHighlights(app, control != nullptr ? &control : nullptr, control != nullptr ? 1 : 0);
}

void PenInput_sendChar(AppObject* app, const void* character)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    // Input goes to the front highlighted control only. When that one has died its entry is null
    // and the character is dropped, not passed to the next.
    if (p != nullptr && p->highlightCount > 0 && p->highlights[0] != nullptr)
        UiControl_sendChar(p->highlights[0], character);
}

void PenInput_sendKey(AppObject* app, std::uint32_t keyFlags)
{
    PenInput* p = app != nullptr ? app->input : nullptr;
    if (p != nullptr && p->highlightCount > 0 && p->highlights[0] != nullptr)
        UiControl_sendKey(p->highlights[0], keyFlags);
}

// ---- Event queue ----

void AppEventQueue_create(EngineContext* ctx, AppEventQueue** queue)
{
    if (queue == nullptr)
        return;
    *queue = nullptr;
    void* block = Heap_calloc(1, sizeof(AppEventQueue));
    if (block == nullptr)
        return;
    auto* q = new (block) AppEventQueue();
    // Failure is reported only by *queue staying null; a queue without a working lock is not
    // handed out.
    if (PalLock_init(ctx, &q->lock) != Err_none) {
        q->~AppEventQueue();
        Heap_free(q);
        return;
    }
    *queue = q;
}

void AppEventQueue_destroy(AppEventQueue** queue)
{
    if (queue == nullptr || *queue == nullptr)
        return;
    PalLock_destroy(&(*queue)->lock);
    (*queue)->~AppEventQueue();
    Heap_free(*queue);
    *queue = nullptr;
}

// Adds an event without waiting for room. When full, write and read are equal: with both at 3,
// entry 3 is overwritten and both move to 4, so the next oldest is taken first.
void AppEventQueue_post(AppEventQueue* queue, std::uint32_t type, std::uintptr_t value)
{
    if (queue == nullptr)
        return;
    PalLockGuard guard(&queue->lock);
    queue->entries[queue->write] = {type, value};
    queue->write = (queue->write + 1) % 8;
    if (queue->count == 8)
        queue->read = (queue->read + 1) % 8;  // the oldest entry is lost
    else
        ++queue->count;
}

// Takes the oldest event, copied out under the lock. A null or empty queue gives a default event
// and does not block until one is posted.
AppEvent AppEventQueue_take(AppEventQueue* queue)
{
    if (queue == nullptr)
        return {};
    PalLockGuard guard(&queue->lock);
    if (queue->count == 0)
        return {};
    AppEvent event = queue->entries[queue->read];
    queue->read = (queue->read + 1) % 8;
    --queue->count;
    return event;
}
