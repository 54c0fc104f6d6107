// The scroll bar (class 15) that text areas and select lists place beside
// their content: two arrow buttons and a thumb (push-button parts) over a
// grey track, an integer position within a range moved by line and page
// steps or by dragging the thumb; every change is told to the owner through
// the bar's notify callback (code 2). A bar no wider than it is high is
// vertical.
#include <algorithm>

#include "engine/document/document.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_widgets.h"
#include "platform/heap.h"

namespace {

// Keeps a position and turns presses, keys and drags into new ones. Arrows, keys and presses
// beside the thumb go through ScrollBar_increase and ScrollBar_decrease, a drag through
// ScrollBar_setPosition; these three end in report, which lays the bar out, repaints it and tells
// the owner. ScrollBar_syncPosition is the quiet way in for an owner that has already moved its
// content. The buttons exist once the bar is realised, and report does nothing until it is placed.
// Y grows upwards, so a vertical bar has its minimum at the high-y end.
constexpr std::int32_t k_dragSlack = 1638;  // 0.025 in around the thumb's centre

// A square counts as vertical, and so does barConstruct's default rectangle. barRealise picks the
// arrows by this test, so the rectangle needs its final proportions before the bar is realised;
// barLayout tests the shape again for the geometry but leaves the arrows as they are.
bool vertical(const FormCtl* bar)
{
    return bar->rect.x1 - bar->rect.x0 <= bar->rect.y1 - bar->rect.y0;
}

// The ends are sorted first because std::clamp is undefined when its lower bound exceeds the
// upper, and ScrollBar_setRange takes them in either order. The 64-bit input lets a drag compute
// beyond 32 bits before it is cut back.
std::int32_t clampTo(const FormScrollBarData* d, std::int64_t v)
{
    const std::int64_t lo = std::min(d->minimum, d->maximum), hi = std::max(d->minimum, d->maximum);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, lo, hi));
}

// The bar laid out again, a repaint, and the owner told {bar, 2, position}.
void report(FormCtl* bar, FormScrollBarData* d)
{
    // Until the owner has set the placed flag a new position is stored, but nothing is laid out,
    // repainted or told.
    if ((bar->flags & FormCtlFlag_placed) == 0)
        return;
    EngineContext* ctx = Umo_Document_getEngine(bar->owner);
    (void)FormCtl_layout(ctx, bar, nullptr);
    FormCtl_requestRepaint(bar);
    // The step through intptr_t extends the sign, so a negative position survives the opposite
    // casts.
    FormCtlMessage message{bar, 2, static_cast<std::uintptr_t>(static_cast<std::intptr_t>(d->position))};
    (void)FormCtl_notify(&message, nullptr);
}

// Notify callback of the arrows and thumb: a button going to its pressed
// look moves the bar by a line.
ErrorNumber arrowCallback(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 0;
    FormCtl* button = message->control;
    FormCtl* bar = button != nullptr ? button->parent : nullptr;
    if (bar == nullptr || message->code != 0)
        return Err_none;
    // Part 1 increases and part 0 decreases. The thumb, part 2, falls through, so its change of
    // look during a drag causes no line step.
    if (button->partIndex == 1)
        return ScrollBar_increase(bar, 0);
    if (button->partIndex == 0)
        return ScrollBar_decrease(bar, 0);
    return Err_none;
}

// The role ends up as the partIndex that arrowCallback reads: 0 decrease, 1 increase, 2 thumb.
// *out is written on success only; a part that cannot be realised is destroyed here.
ErrorNumber makeButton(FormCtl* bar, std::uint32_t role, std::uint32_t arrow, FormCtl** out)
{
    FormCtl* b = nullptr;
    ERR_TRY(FormPart_create(bar, FormClass_pushButton, &b));
    Toggle_setHasLabel(b, 0);
    (void)PushButton_setArrow(b, arrow);
    if (role == 2)
        b->flags |= FormCtlFlag_fixedSize;
    ErrorNumber e = FormCtl_realise(b);
    if (e != Err_none) {
        FormPart_destroy(b);
        return e;
    }
    // The thumb takes no input of its own: a press on it is the bar's.
    if (role == 2)
        b->flags &= ~FormCtlFlag_input;
    b->flags |= FormCtlFlag_placed;
    b->delegateToParent = 1;
    b->partIndex = role;
    // Attached once partIndex is in place, so arrowCallback does not run while the button is still
    // being set up.
    b->notify = arrowCallback;
    *out = b;
    return Err_none;
}

ErrorNumber barConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormScrollBarData*>(Heap_calloc(1, sizeof(FormScrollBarData)));
    if (d == nullptr)
        return Err_outOfMemory;
    d->thumbShown = 1;
    d->maximum = 100;
    d->pageStep = 10;
    d->lineStep = 1;
    record->instance = d;
    control->background = GfxColour_make(192, 192, 192, 255);
    control->rect = {0, 0, 0x8000, 0x8000};
    return Err_none;
}

void destroyButtons(FormScrollBarData* d)
{
    FormPart_destroy(d->decButton);
    FormPart_destroy(d->incButton);
    FormPart_destroy(d->thumb);
    d->decButton = d->incButton = d->thumb = nullptr;
}

// The first failure stops the rest. destroyButtons then removes the parts already made and leaves
// the three pointers null, a state that barLayout copes with.
ErrorNumber barRealise(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormScrollBarData*>(record->instance);
    const bool horizontal = !vertical(control);
    ErrorNumber e = makeButton(control, 0, horizontal ? 1 : 3, &d->decButton);
    if (e == Err_none)
        e = makeButton(control, 1, horizontal ? 2 : 4, &d->incButton);
    if (e == Err_none)
        e = makeButton(control, 2, 0, &d->thumb);
    if (e != Err_none)
        destroyButtons(d);
    return e;
}

ErrorNumber barDestroy(FormCtl*, FormCtlClass* record)
{
    auto* d = static_cast<FormScrollBarData*>(record->instance);
    if (d != nullptr) {
        destroyButtons(d);
        FormVisual_release(d->trackBox);
    }
    Heap_free(d);
    record->instance = nullptr;
    return Err_none;
}

ErrorNumber barIntrinsicSize(EngineContext*, FormCtl*, FormCtlClass*, const FormTextStyle*, std::int32_t* width,
                             std::int32_t* height)
{
    *width = FormScrollBar_width;
    *height = 0;
    return Err_none;
}

ErrorNumber layoutPart(EngineContext* ctx, FormCtl* part, const Rect& r)
{
    if (part == nullptr)
        return Err_none;
    FormCtl_setRect(part, &r);
    return FormCtl_layout(ctx, part, nullptr);
}

// Places buttons, thumb and track inside the rectangle. A request with autoSize 0 brings a new
// rectangle; otherwise the present one stays, which is how report and ScrollBar_syncPosition move
// the thumb after a change of position.
ErrorNumber barLayout(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormLayoutRequest* request)
{
    auto* d = static_cast<FormScrollBarData*>(record->instance);
    Rect b = request != nullptr && request->autoSize == 0 ? request->rect : control->rect;
    FormCtl_setRect(control, &b);
    if (request != nullptr)
        request->result = b;
    ERR_TRY(FormDraw_replaceFrame(&d->trackBox, b));
    const std::int32_t W = b.x1 - b.x0, H = b.y1 - b.y0;
    const bool isVertical = W <= H;
    std::int32_t side = isVertical ? W : H;
    d->thumbShown = 1;
    // Two square buttons and a square thumb need three times the bar's thickness. At 100 wide and
    // 250 high, 300 exceeds 250, so the thumb is hidden and the buttons take 125 each.
    if (isVertical && 3LL * W > H) {
        side = H / 2;
        d->thumbShown = 0;
    } else if (!isVertical && 3LL * H > W) {
        side = W / 2;
        d->thumbShown = 0;
    }
    if (isVertical) {
        // The decrease button goes to the high-y end, the top of the bar, and the increase button
        // to the bottom.
        ERR_TRY(layoutPart(ctx, d->decButton, {b.x0, b.y0 + H - side, b.x0 + W, b.y0 + H}));
        ERR_TRY(layoutPart(ctx, d->incButton, {b.x0, b.y0, b.x0 + W, b.y0 + side}));
    } else {
        ERR_TRY(layoutPart(ctx, d->decButton, {b.x0, b.y0, b.x0 + side, b.y0 + H}));
        ERR_TRY(layoutPart(ctx, d->incButton, {b.x0 + W - side, b.y0, b.x0 + W, b.y0 + H}));
    }
    if (d->thumb != nullptr) {
        if (d->thumbShown != 0) {
            const std::int64_t track = isVertical ? (b.y1 - 2LL * side - b.y0) : (b.x1 - 2LL * side - b.x0);
            const std::int64_t span = static_cast<std::int64_t>(d->maximum) - d->minimum;
            // The thumb is as long as a button, so it travels track - side. A bar 100 wide and
            // 1000 high with range 0 to 100 and position 50 has a track of 800 and an offset of
            // 700 * 50 / 100 = 350, counted down from the top button. An empty range gives 0
            // instead of dividing by zero.
            const std::int64_t offset =
                span == 0 ? 0 : (track - side) * (static_cast<std::int64_t>(d->position) - d->minimum) / span;
            // ScrollBar_setRange can leave the position outside the new range for a while, so the
            // offset is also held within the track here.
            const auto o = static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, std::max<std::int64_t>(track - side, 0)));
            Rect t = isVertical ? Rect{b.x0, b.y1 - o - 2 * side, b.x0 + W, b.y1 - o - side}
                                : Rect{b.x0 + o + side, b.y0, b.x0 + o + 2 * side, b.y0 + H};
            d->thumb->flags |= FormCtlFlag_shown;
            ERR_TRY(layoutPart(ctx, d->thumb, t));
        } else {
            d->thumb->flags &= ~FormCtlFlag_shown;
            ERR_TRY(layoutPart(ctx, d->thumb, {b.x0, b.y0, b.x0 + 1, b.y0 + 1}));
        }
    }
    // The space between the buttons, kept so that a pointer move can be turned into a position.
    d->track = {b.x0 + (isVertical ? 0 : side), b.y0 + (isVertical ? side : 0), b.x1 - (isVertical ? 0 : side),
                b.y1 - (isVertical ? side : 0)};
    return Err_none;
}

ErrorNumber barDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                    const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    auto* d = static_cast<FormScrollBarData*>(record->instance);
    ERR_TRY(FormBase_draw(ctx, control, record, item, transform, target, settings));
    const FormDrawContext dc = FormDraw_context(ctx, control, item, transform, target, settings);
    // The base is drawn first and the thumb last, so that later parts lie over earlier ones.
    ERR_TRY(FormDraw_strokeFrame(dc, d->trackBox, control->rect));
    ERR_TRY(FormPart_draw(ctx, d->decButton, item, transform, target, settings));
    ERR_TRY(FormPart_draw(ctx, d->incButton, item, transform, target, settings));
    if (d->thumbShown != 0)
        ERR_TRY(FormPart_draw(ctx, d->thumb, item, transform, target, settings));
    return Err_none;
}

ErrorNumber barEvent(FormCtlClass* record, FormCtlEvent* event, int* handled)
{
    FormCtl* bar = record->control;
    auto* d = static_cast<FormScrollBarData*>(record->instance);
    *handled = 0;
    if (d == nullptr)
        return Err_none;
    const bool isVertical = vertical(bar);
    // Of its children's events the bar takes only keys.
    if (event->kind == FormEvent_keyDown && (event->y & 0xFFFF) == 0) {
        const std::uint32_t key = event->key;
        // Keys 1 and 3 step back a line and 2 and 4 step forward, whichever way the bar runs.
        // Other keys return unhandled.
        if (key == 1 || key == 3) {
            *handled = 1;
            return ScrollBar_decrease(bar, 0);
        }
        if (key == 2 || key == 4) {
            *handled = 1;
            return ScrollBar_increase(bar, 0);
        }
        return Err_none;
    }
    // Pointer events aimed at an arrow button stop here; that button's own notify callback does
    // the stepping.
    if (event->target != bar)
        return Err_none;
    const auto x = static_cast<std::int32_t>(event->x), y = static_cast<std::int32_t>(event->y);
    switch (event->kind) {
    case FormEvent_pointerDown: {
        *handled = 1;
        if (d->thumbShown == 0 || d->thumb == nullptr)
            return Err_none;
        // A copy, since a page step lays the bar out again and changes the thumb's own rectangle
        // before the drag test reads it.
        const Rect thumb = d->thumb->rect;
        if (isVertical) {
            // With y growing upwards, a press under the thumb lies towards the maximum and pages
            // forward.
            if (y < thumb.y0)
                ERR_TRY(ScrollBar_increase(bar, 1));
            else if (y > thumb.y1)
                ERR_TRY(ScrollBar_decrease(bar, 1));
        } else {
            if (x < thumb.x0)
                ERR_TRY(ScrollBar_decrease(bar, 1));
            else if (x > thumb.x1)
                ERR_TRY(ScrollBar_increase(bar, 1));
        }
        // A press on the thumb (where it was before this press) drags it.
        d->dragging = x >= thumb.x0 && x <= thumb.x1 && y >= thumb.y0 && y <= thumb.y1 ? 1 : 0;
        // The low four bits are 4 while the thumb is held and go back to 1 on release; the mask
        // keeps bits 4 to 15.
        if (d->dragging != 0)
            FormToggle_setState(d->thumb, (Toggle_getState(d->thumb) & 0xFFF0u) | 4, 1);
        return Err_none;
    }
    case FormEvent_pointerUp:
        *handled = 1;
        if (d->dragging != 0 && d->thumb != nullptr)
            FormToggle_setState(d->thumb, (Toggle_getState(d->thumb) & 0xFFF0u) | 1, 1);
        d->dragging = 0;
        return Err_none;
    case FormEvent_pointerMove: {
        *handled = 1;
        if (d->dragging == 0 || d->thumbShown == 0 || d->thumb == nullptr)
            return Err_none;
        const Rect& t = d->track;
        // Outside the track the drag pauses but is not ended, so it goes on when the pointer comes
        // back before the release.
        if (x < t.x0 || x > t.x1 || y < t.y0 || y > t.y1)
            return Err_none;
        const Rect& th = d->thumb->rect;
        const std::int64_t span = static_cast<std::int64_t>(d->maximum) - d->minimum;
        std::int64_t position = 0;
        if (isVertical) {
            const std::int32_t centre = th.y0 + (th.y1 - th.y0) / 2;
            // A pointer this close to the thumb's centre leaves the position alone, so that slight
            // movements do not shift it.
            if (y > centre - k_dragSlack && y < centre + k_dragSlack)
                return Err_none;
            const std::int64_t height = std::max<std::int64_t>(t.y1 - t.y0, 1);
            // Counted from the bottom of the track, hence the subtraction from the maximum. In a
            // track 1000 high with range 0 to 100, a pointer 250 above the bottom gives 100 - (250
            // * 100 + 500) / 1000 = 75. Adding half the height rounds to the nearest step, and the
            // height of at least 1 avoids a division by zero.
            position = d->maximum - ((static_cast<std::int64_t>(y) - t.y0) * span + height / 2) / height;
        } else {
            const std::int32_t centre = th.x0 + (th.x1 - th.x0) / 2;
            if (x > centre - k_dragSlack && x < centre + k_dragSlack)
                return Err_none;
            const std::int64_t width = std::max<std::int64_t>(t.x1 - t.x0, 1);
            position = d->minimum + (span * (static_cast<std::int64_t>(x) - t.x0) + width / 2) / width;
        }
        return ScrollBar_setPosition(bar, clampTo(d, position));
    }
    default: return Err_none;
    }
}

}  // namespace

// A null from here makes the public calls below do nothing and still return Err_none.
FormScrollBarData* ScrollBar_of(FormCtl* bar)
{
    return static_cast<FormScrollBarData*>(FormCtl_instanceOf(bar, FormClass_scrollBar));
}

ErrorNumber ScrollBar_getPosition(FormCtl* bar, std::int32_t* out)
{
    *out = 0;
    if (FormScrollBarData* d = ScrollBar_of(bar))
        *out = d->position;
    return Err_none;
}

// Neither clamps the position nor moves the thumb; ScrollBar_setPosition or ScrollBar_syncPosition
// afterwards brings the position into the new range.
ErrorNumber ScrollBar_setRange(FormCtl* bar, std::int32_t minimum, std::int32_t maximum)
{
    if (FormScrollBarData* d = ScrollBar_of(bar)) {
        d->minimum = minimum;
        d->maximum = maximum;
    }
    return Err_none;
}

ErrorNumber ScrollBar_setSteps(FormCtl* bar, std::int32_t lineStep, std::int32_t pageStep)
{
    if (FormScrollBarData* d = ScrollBar_of(bar)) {
        d->lineStep = lineStep;
        d->pageStep = pageStep;
    }
    return Err_none;
}

// Reports even when the clamped value equals the old position, so an owner calling this must be
// ready for its own notify callback.
ErrorNumber ScrollBar_setPosition(FormCtl* bar, std::int32_t value)
{
    FormScrollBarData* d = ScrollBar_of(bar);
    if (d == nullptr)
        return Err_none;
    // A position outside the range would put the thumb past the track and
    // scroll the owner past its content: it is kept within the range.
    d->position = clampTo(d, value);
    report(bar, d);
    return Err_none;
}

// For an owner that has already scrolled: the thumb follows, but no notification is sent and no
// repaint requested, so the owner's callback is not entered again.
ErrorNumber ScrollBar_syncPosition(FormCtl* bar, std::int32_t value)
{
    FormScrollBarData* d = ScrollBar_of(bar);
    if (d == nullptr)
        return Err_none;
    d->position = clampTo(d, value);
    if ((bar->flags & FormCtlFlag_laidOut) != 0)
        return FormCtl_layout(Umo_Document_getEngine(bar->owner), bar, nullptr);
    return Err_none;
}

// Stops at the maximum: from 95 with a page step of 10 and a maximum of 100 it goes to 100. The
// sum is made in 64 bits so that it cannot overflow, and the owner is told even if the position
// did not change.
ErrorNumber ScrollBar_increase(FormCtl* bar, int byPage)
{
    FormScrollBarData* d = ScrollBar_of(bar);
    if (d == nullptr)
        return Err_none;
    const std::int64_t step = byPage != 0 ? d->pageStep : d->lineStep;
    d->position = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(d->position) + step, d->maximum));
    report(bar, d);
    return Err_none;
}

// The mirror of ScrollBar_increase, stopping at the minimum and reporting in the same way.
ErrorNumber ScrollBar_decrease(FormCtl* bar, int byPage)
{
    FormScrollBarData* d = ScrollBar_of(bar);
    if (d == nullptr)
        return Err_none;
    const std::int64_t step = byPage != 0 ? d->pageStep : d->lineStep;
    d->position = static_cast<std::int32_t>(std::max<std::int64_t>(static_cast<std::int64_t>(d->position) - step, d->minimum));
    report(bar, d);
    return Err_none;
}

void FormScrollBar_fill(FormCtlClass* r)
{
    r->construct = barConstruct;
    r->realise = barRealise;
    r->destroy = barDestroy;
    r->draw = barDraw;
    r->layout = barLayout;
    r->event = barEvent;
    r->intrinsicSize = barIntrinsicSize;
}
