// The select list (class 18) and its options (class 21): a box showing a
// window of rows (one for a drop-down, `size` for a list box) over the
// options, a current row, single or multiple selection, a vertical scroll
// bar part and the change and click events of the document. Options are
// toggle items showing one line of centred text and, selected, a
// translucent band. The select keeps its options in an array beside its
// child list, and lays out and draws only the rows in its window, so that a
// list of thousands of options opens and scrolls without walking them.
#include <algorithm>
#include <cstring>

#include "engine/document/document.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_widgets.h"
#include "platform/heap.h"

namespace {

// Runs a select as an array of option pointers seen through a window of rows. firstVisible is the
// wanted top row, while shownFirst and shownCount record which options placeOptions last gave a
// rectangle and the shown flag; drawing and hit tests go by those two. Current row and selection
// are separate: Select_setCurrentRow moves the one and scrolls it into view, Select_selectOption
// changes the other. The scroll bar answers through scrollCallback. Code that shifts the array
// must first clear the old window's flags, because they are found by index.
constexpr std::int32_t k_inset = 0x666;          // 0.025 in inside the frame
constexpr std::int32_t k_edges = 3276;           // 0.05 in of frame across and down
constexpr std::int32_t k_defaultWidth = 0x28000;  // 2.5 in
constexpr std::int32_t k_unitSquare[] = {0, 0, 0, 0x10000, 0x10000, 0x10000, 0x10000, 0};

FormSelectData* selectOf(FormCtl* control)
{
    return static_cast<FormSelectData*>(FormCtl_instanceOf(control, FormClass_select));
}

// At least 1, since selectLayout divides the box height by this number.
std::uint32_t rowsOf(const FormSelectData* d)
{
    return std::max<std::uint32_t>(d->visibleRows, 1);
}

// The range runs to the last option, not to the last full window: 10 options in 4 rows give 0 to
// 9, with a page step of 3 that keeps one row of the page before in view. A single row makes the
// page step 0. Until the bar exists this does nothing; selectRealise calls it again once it does.
void updateRange(FormSelectData* d)
{
    if (d->vScroll == nullptr)
        return;
    (void)ScrollBar_setRange(d->vScroll, 0, static_cast<std::int32_t>(std::max<std::uint32_t>(d->optionCount, 1) - 1));
    (void)ScrollBar_setSteps(d->vScroll, 1, static_cast<std::int32_t>(rowsOf(d) - 1));
}

// Gives the options of the window from the top row their rows; the options
// of the window before lose the shown flag. Only the two windows are
// touched.
ErrorNumber placeOptions(FormCtl* select, FormSelectData* d)
{
    for (std::uint32_t i = d->shownFirst; i < d->shownFirst + d->shownCount && i < d->optionCount; ++i)
        d->options[i]->flags &= ~FormCtlFlag_shown;
    d->shownFirst = d->firstVisible;
    d->shownCount = 0;
    // Before the first layout there is no row height to place with. selectLayout sets rowHeight
    // before calling here, so its own call gets through whatever the laidOut flag says.
    if ((select->flags & FormCtlFlag_laidOut) == 0 && d->rowHeight == 0)
        return Err_none;
    EngineContext* ctx = Umo_Document_getEngine(select->owner);
    const std::uint32_t rows = rowsOf(d);
    // Near the end fewer rows are filled: top row 8 of 10 options with 4 rows gives 2.
    const std::uint32_t n =
        d->firstVisible < d->optionCount ? std::min(rows, d->optionCount - d->firstVisible) : 0;
    const std::int32_t top = d->listRect.y1;
    for (std::uint32_t k = 0; k < n; ++k) {
        FormCtl* option = d->options[d->firstVisible + k];
        FormLayoutRequest request{};
        request.style = d->style;
        request.autoSize = 0;
        // Rows run downwards from the top edge: with top 1000 and rowHeight 100, k = 2 covers y
        // from 700 to 800. Neighbouring rows share an edge.
        request.rect = {d->listRect.x0, top - d->rowHeight * static_cast<std::int32_t>(k + 1), d->listRect.x1,
                        top - d->rowHeight * static_cast<std::int32_t>(k)};
        option->flags |= FormCtlFlag_shown;
        // Counted before the layout call, so that if it fails the window still includes this
        // option and the next call clears its flag.
        d->shownCount = k + 1;
        ERR_TRY(FormCtl_layout(ctx, option, &request));
    }
    return Err_none;
}

// Notify callback of the vertical bar: the top row follows its position.
ErrorNumber scrollCallback(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 0;
    FormCtl* select = message->control != nullptr ? message->control->parent : nullptr;
    FormSelectData* d = selectOf(select);
    if (d == nullptr || message->code != 2)
        return Err_none;
    std::int32_t position = 0;
    (void)ScrollBar_getPosition(message->control, &position);
    // Held at 0 or more before the unsigned cast, which would turn -1 into a huge row number.
    d->firstVisible = static_cast<std::uint32_t>(std::max(position, 0));
    ERR_TRY(placeOptions(select, d));
    FormCtl_requestRepaint(select);
    return Err_none;
}

// Notify callback of every option: a selection change repaints the list.
ErrorNumber optionCallback(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 0;
    if (message->code == 0 || message->code == 1)
        FormCtl_requestRepaint(message->control);
    return Err_none;
}

// ---- Slots ----

ErrorNumber selectConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormSelectData*>(Heap_calloc(1, sizeof(FormSelectData)));
    if (d == nullptr)
        return Err_outOfMemory;
    d->visibleRows = 1;
    d->dropDown = 1;
    record->instance = d;
    control->background = GfxColour_make(255, 255, 255, 255);
    control->flags |= FormCtlFlag_activation;
    control->rect = {0, 0, k_defaultWidth, 0x10000};
    return Err_none;
}

ErrorNumber selectDestroy(FormCtl*, FormCtlClass* record)
{
    auto* d = static_cast<FormSelectData*>(record->instance);
    if (d != nullptr) {
        FormPart_destroy(d->vScroll);
        FormVisual_release(d->frame);
        // The options belong to their elements.
        Heap_free(d->options);
    }
    Heap_free(d);
    record->instance = nullptr;
    return Err_none;
}

// Options may have been added while there was no bar, so the range, current row and selection are
// brought up to date here.
ErrorNumber selectRealise(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormSelectData*>(record->instance);
    d->firstVisible = 0;
    FormCtl* bar = nullptr;
    ERR_TRY(FormPart_create(control, FormClass_scrollBar, &bar));
    const Rect narrow{0, 0, FormScrollBar_width, 0x10000};
    // The bar chooses its arrows from its rectangle while it is realised, so the upright shape has
    // to be set before that.
    FormCtl_setRect(bar, &narrow);
    bar->partIndex = 1;
    ErrorNumber e = FormCtl_realise(bar);
    if (e != Err_none) {
        FormPart_destroy(bar);
        return e;
    }
    bar->flags |= FormCtlFlag_placed;
    d->vScroll = bar;
    updateRange(d);
    // The current row: the first selected option, else the first.
    std::uint32_t row = 0;
    for (std::uint32_t i = 0; i < d->optionCount; ++i) {
        int on = 0;
        (void)FormCtl_isChecked(d->options[i], &on);
        if (on != 0) {
            row = i;
            break;
        }
    }
    // The bar has no notify callback from this list yet, so setting the row cannot come back
    // through scrollCallback. Selecting with keepOthers 1 leaves the other selected options of a
    // multiple list alone.
    if (d->optionCount > 0) {
        (void)Select_setCurrentRow(control, row);
        (void)Select_selectOption(control, row, 1);
    }
    // From here on a move of the bar scrolls the list. Select_setCurrentRow also tests this
    // pointer to choose between the reporting and the quiet way of moving the bar.
    bar->notify = scrollCallback;
    return Err_none;
}

// Widest and tallest option text (and the letter W) in the style.
ErrorNumber measureOptions(FormSelectData* d, const FormTextStyle& style)
{
    // The sizes are reused until the font or size differs, or until an option is added, removed or
    // given new text, so repeated layouts need not measure a long list again.
    if (d->measured != 0 && d->measuredFont == style.font && d->measuredSize == style.size)
        return Err_none;
    std::int32_t widest = 0, tallest = 0;
    // Starting from a W gives a list without any text a width and a row height to work with.
    ERR_TRY(FormStyle_measureBox(style, u"W", 1, &widest, &tallest));
    for (std::uint32_t i = 0; i < d->optionCount; ++i) {
        const FormText* t = FormText_of(FormCtl_textVisual(d->options[i]));
        if (t == nullptr || t->length == 0)
            continue;
        std::int32_t w = 0, h = 0;
        ERR_TRY(FormStyle_measureBox(style, t->text, t->length, &w, &h));
        widest = std::max(widest, w);
        tallest = std::max(tallest, h);
    }
    // Stored after the last text is measured, so an error part way leaves the earlier sizes
    // together with the font and size they belong to.
    d->widest = widest;
    d->tallest = tallest;
    d->measuredFont = style.font;
    d->measuredSize = style.size;
    d->measured = 1;
    return Err_none;
}

// Settles the box and row height, then the bar and list area, and places the options last, because
// placeOptions reads style, rowHeight and listRect. The style is kept so that a later scroll can
// place rows without laying out the whole select.
ErrorNumber selectLayout(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormLayoutRequest* request)
{
    auto* d = static_cast<FormSelectData*>(record->instance);
    FormTextStyle style;
    ERR_TRY(FormStyle_for(ctx, control, request, &style));
    d->style = style;
    ERR_TRY(measureOptions(d, style));
    const auto rows = static_cast<std::int32_t>(rowsOf(d));
    Rect b = control->rect;
    if (request != nullptr && request->autoSize == 0) {
        b = request->rect;
        // A given box is shared out among the rows: a height of 123276 less 3276 of frame, over 10
        // rows, gives 12000 each. The minimum of 1 keeps a box that is too low from producing rows
        // of zero or negative height.
        d->rowHeight = std::max((b.y1 - b.y0 - k_edges) / rows, 1);
    } else if (request != nullptr) {
        std::int32_t widest = d->widest;
        if (widest == 0)
            widest = 10 * style.size / 72;
        d->rowHeight = std::max(d->tallest, 1);
        // The same sum the other way round: 10 rows of 12000 plus 3276 make 123276. It is done in
        // 64 bits and capped before narrowing, since many rows could exceed 32 bits.
        const std::int64_t h = static_cast<std::int64_t>(rows) * d->rowHeight + k_edges;
        b = {b.x0, b.y0, b.x0 + widest + FormScrollBar_width + k_edges,
             b.y0 + static_cast<std::int32_t>(std::min<std::int64_t>(h, 0x7FFFFFF))};
    } else {
        d->rowHeight = std::max((b.y1 - b.y0 - k_edges) / rows, 1);
    }
    FormCtl_setRect(control, &b);
    if (request != nullptr)
        request->result = b;
    ERR_TRY(FormDraw_replaceFrame(&d->frame, b));
    d->listRect = {b.x0 + k_inset, b.y0 + k_inset, b.x1 - k_inset, b.y1 - k_inset};
    if (d->vScroll != nullptr) {
        const std::int32_t W = b.x1 - b.x0;
        FormLayoutRequest barRequest{};
        barRequest.style = style;
        barRequest.autoSize = 0;
        // With flag 0x20 in the style the bar stands at the left edge and the rows begin to its
        // right; otherwise it stands at the right.
        if ((style.flags & 0x20) != 0) {
            barRequest.rect = {b.x0, b.y0, b.x0 + FormScrollBar_width, b.y1};
            d->listRect.x0 += FormScrollBar_width;
        } else {
            barRequest.rect = {b.x0 + std::max(W - FormScrollBar_width, 0), b.y0, b.x1, b.y1};
            d->listRect.x1 -= FormScrollBar_width;
        }
        // A box narrower than the bar would leave x1 to the left of x0; the list area becomes
        // empty instead.
        d->listRect.x1 = std::max(d->listRect.x1, d->listRect.x0);
        ERR_TRY(FormCtl_layout(ctx, d->vScroll, &barRequest));
    }
    return placeOptions(control, d);
}

ErrorNumber selectDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                       const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    auto* d = static_cast<FormSelectData*>(record->instance);
    ERR_TRY(FormBase_draw(ctx, control, record, item, transform, target, settings));
    const FormDrawContext dc = FormDraw_context(ctx, control, item, transform, target, settings);
    for (std::uint32_t i = d->shownFirst; i < d->shownFirst + d->shownCount && i < d->optionCount; ++i)
        ERR_TRY(FormPart_draw(ctx, d->options[i], item, transform, target, settings));
    // The outline marks the current row while it is in the window. Scrolling with the bar can
    // leave that row outside, as scrollCallback does not change currentRow.
    if (d->currentRow >= d->shownFirst && d->currentRow < d->shownFirst + d->shownCount &&
        d->currentRow < d->optionCount) {
        const Rect r = d->options[d->currentRow]->rect;
        FormVisual* outline = nullptr;
        ERR_TRY(FormVisual_createBox(&outline, 16, &r, 1, 255));
        // The result is held until the temporary outline is released, so that a failed stroke does
        // not leak it.
        ErrorNumber e = FormDraw_strokeFrame(dc, outline, r);
        FormVisual_release(outline);
        ERR_TRY(e);
    }
    ERR_TRY(FormDraw_strokeFrame(dc, d->frame, control->rect));
    return FormPart_draw(ctx, d->vScroll, item, transform, target, settings);
}

ErrorNumber selectEvent(FormCtlClass* record, FormCtlEvent* event, int* handled)
{
    FormCtl* select = record->control;
    auto* d = static_cast<FormSelectData*>(record->instance);
    *handled = 0;
    if (d == nullptr)
        return Err_none;
    const bool plainKey = (event->y & 0xFFFF) == 0;
    switch (event->kind) {
    case FormEvent_keyDown: {
        if (!plainKey)
            return Err_none;
        *handled = 1;
        const std::uint32_t key = event->key;
        // With keepOthers 0 this is a toggle in a multiple list: on a selected row it takes the
        // selection away. In a single list it selects the row.
        if (key == 1 || key == 2)
            return Select_selectOption(select, d->currentRow, 0);
        std::uint32_t row = d->currentRow;
        // Moves the current row without selecting it and stops at both ends. The test on row + 1
        // also keeps an empty list at row 0.
        if (key == 3 && row > 0)
            --row;
        else if (key == 4 && row + 1 < d->optionCount)
            ++row;
        // The repaint is requested here because Select_setCurrentRow returns early, without one,
        // when the row is already in the window.
        if (row != d->currentRow) {
            ERR_TRY(Select_setCurrentRow(select, row));
            FormCtl_requestRepaint(select);
        }
        return Err_none;
    }
    case FormEvent_keyPress:
        if (plainKey && event->key == 9)
            return FormCtl_postNotice(select, 4, 0, 0);
        return Err_none;
    case FormEvent_pointerDown: {
        *handled = 1;
        if (event->target != select)
            return Err_none;
        const auto x = static_cast<std::int32_t>(event->x), y = static_cast<std::int32_t>(event->y);
        for (std::uint32_t i = d->shownFirst; i < d->shownFirst + d->shownCount && i < d->optionCount; ++i) {
            const Rect& r = d->options[i]->rect;
            // The upper bounds are excluded, so a press on the edge shared by two rows hits just
            // one, the upper.
            if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) {
                ERR_TRY(Select_setCurrentRow(select, i));
                return Select_selectOption(select, i, 0);
            }
        }
        return Err_none;
    }
    case FormEvent_focus:
        *handled = 1;
        // Remembered so that blur can tell whether the row changed while the list had the focus.
        d->rowAtFocus = d->currentRow;
        return Err_none;
    case FormEvent_blur:
        *handled = 1;
        // Lets the selection catch up with a row moved by key before the events below are posted.
        // A multiple list is left out, as this call would toggle its current row.
        if (d->multiple == 0 && d->optionCount > 0)
            ERR_TRY(Select_selectOption(select, d->currentRow, 0));
        // Compares rows, not selections: going to another row and back before the blur skips this
        // event, while the one after it is posted either way.
        if (d->currentRow != d->rowAtFocus)
            ERR_TRY(FormCtl_postDocumentEvent(select, 3, 5));
        return FormCtl_postDocumentEvent(select, 2, 20);
    default: return Err_none;
    }
}

// ---- Option slots ----

ErrorNumber optionConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormOptionData*>(Heap_calloc(1, sizeof(FormOptionData)));
    if (d == nullptr)
        return Err_outOfMemory;
    record->instance = d;
    // The option's own copy of the class's empty text.
    for (FormVisual* v = record->templates; v != nullptr; v = v->next) {
        if (FormText_of(v) != nullptr) {
            // Borrowed from the class record's templates, which is why optionDestroy frees the
            // option's data without touching the text.
            d->text = v;
            break;
        }
    }
    if (d->text != nullptr)
        FormText_setAlignment(d->text, FormAlign_centre | FormAlign_middle);
    // The select finds the option under a press by its own hit test, and only for presses aimed at
    // the select itself, so options take no input by default.
    control->flags &= ~FormCtlFlag_input;
    record->shape[2] = record->shape[3] = 0x10000;
    const FormShape band{4u << 8, 0x10000, 0x10000, k_unitSquare};
    ERR_TRY(FormClass_addShape(record, 4, &band, 0x0000C040));
    control->background = GfxColour_make(255, 255, 255, 0);
    return Err_none;
}

ErrorNumber optionDestroy(FormCtl*, FormCtlClass* record)
{
    Heap_free(record->instance);
    record->instance = nullptr;
    return Err_none;
}

ErrorNumber optionLayout(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormLayoutRequest* request)
{
    auto* d = static_cast<FormOptionData*>(record->instance);
    FormTextStyle style;
    ERR_TRY(FormStyle_for(ctx, control, request, &style));
    Rect r = control->rect;
    if (request != nullptr && request->autoSize == 0) {
        r = request->rect;
    } else if ((control->flags & FormCtlFlag_fixedSize) == 0) {
        // An option without text is measured as the letter A, which keeps its row from collapsing.
        // A fixed-size option skips this and keeps its rectangle.
        const FormText* t = FormText_of(d->text);
        std::int32_t w = 0, h = 0;
        if (t != nullptr && t->length > 0)
            ERR_TRY(FormStyle_measureBox(style, t->text, t->length, &w, &h));
        else
            ERR_TRY(FormStyle_measureBox(style, u"A", 1, &w, &h));
        r = {r.x0, r.y0, r.x0 + w, r.y0 + h};
    }
    FormCtl_setRect(control, &r);
    if (request != nullptr)
        request->result = r;
    if (d->text == nullptr)
        return Err_none;
    FormVisual_setRect(d->text, &r);
    return FormText_layout(d->text, &style);
}

}  // namespace

// ---------------------------------------------------------------------------
// Options of a select

ErrorNumber FormSelect_childAdded(FormCtl* select, FormCtl* child, std::uint32_t index)
{
    FormSelectData* d = selectOf(select);
    if (d == nullptr || !FormCtl_isOfClass(child, FormClass_option))
        return Err_none;
    if (d->optionCount == d->optionCapacity) {
        // The capacity goes 16, 32, 64 and so on, so a long run of additions seldom reallocates.
        // The members change after the allocation succeeds, so on failure the old array stays in
        // use.
        const std::uint32_t capacity = std::max<std::uint32_t>(16, d->optionCapacity * 2);
        auto* grown = static_cast<FormCtl**>(Heap_realloc(d->options, capacity * sizeof(FormCtl*)));
        if (grown == nullptr)
            return Err_outOfMemory;
        d->options = grown;
        d->optionCapacity = capacity;
    }
    index = std::min(index, d->optionCount);
    // True also for an index above the window, since that insertion shifts the rows shown. With
    // shownFirst 5 and 4 rows, an index up to 8 matters; from 9 on the window is left alone, which
    // keeps appending to a long list cheap.
    const bool inWindow = index < d->shownFirst + rowsOf(d);
    if (inWindow) {
        // Has to come before the memmove, while the indices still name the options that carry the
        // flag.
        for (std::uint32_t k = d->shownFirst; k < d->shownFirst + d->shownCount && k < d->optionCount; ++k)
            d->options[k]->flags &= ~FormCtlFlag_shown;
        d->shownCount = 0;
    }
    std::memmove(d->options + index + 1, d->options + index, (d->optionCount - index) * sizeof(FormCtl*));
    d->options[index] = child;
    ++d->optionCount;
    d->measured = 0;
    child->notify = optionCallback;
    child->flags |= FormCtlFlag_listOption;
    child->flags &= ~FormCtlFlag_shown;
    updateRange(d);
    if (inWindow)
        ERR_TRY(placeOptions(select, d));
    // A selected option becomes the current row unless the current one is
    // selected already.
    int on = 0, current = 0;
    (void)FormCtl_isChecked(child, &on);
    if (d->currentRow < d->optionCount && d->options[d->currentRow] != child)
        (void)FormCtl_isChecked(d->options[d->currentRow], &current);
    if (on != 0 && current == 0)
        return Select_setCurrentRow(select, index);
    // An insertion above the current row moves it down: with current row 5, an option put in at 2
    // makes it 6.
    if (index <= d->currentRow && d->optionCount > 1 && d->options[d->currentRow] != child)
        ++d->currentRow;
    return Err_none;
}

void FormSelect_childRemoved(FormCtl* select, FormCtl* child)
{
    FormSelectData* d = selectOf(select);
    if (d == nullptr)
        return;
    // Searches from the end and leaves i one past the child, or 0 if it is not in the array, as
    // for a child that is not an option.
    std::uint32_t i = d->optionCount;
    while (i > 0 && d->options[i - 1] != child)
        --i;
    if (i == 0)
        return;
    --i;
    // The window's flags are cleared while the indices still hold.
    for (std::uint32_t k = d->shownFirst; k < d->shownFirst + d->shownCount && k < d->optionCount; ++k)
        d->options[k]->flags &= ~FormCtlFlag_shown;
    d->shownCount = 0;
    std::memmove(d->options + i, d->options + i + 1, (d->optionCount - i - 1) * sizeof(FormCtl*));
    --d->optionCount;
    d->measured = 0;
    // Detached so that later changes to the removed option no longer reach optionCallback.
    child->notify = nullptr;
    d->currentRow = 0;
    updateRange(d);
    const std::uint32_t rows = rowsOf(d);
    std::int32_t position = static_cast<std::int32_t>(d->firstVisible);
    if (d->vScroll != nullptr)
        (void)ScrollBar_getPosition(d->vScroll, &position);
    // The top row may not lie beyond the last full window: with 4 rows and top row 6, going from
    // 10 options to 9 lowers it to 5. With fewer options than rows the difference is negative and
    // becomes 0.
    const std::int64_t lastTop = std::max<std::int64_t>(static_cast<std::int64_t>(d->optionCount) - rows, 0);
    if (position > lastTop)
        position = static_cast<std::int32_t>(lastTop);
    position = std::max(position, 0);
    if (d->vScroll != nullptr)
        (void)ScrollBar_syncPosition(d->vScroll, position);
    // An intermediate value: making row 0 current below also brings it into view, so after a
    // removal the list stands at its top.
    d->firstVisible = static_cast<std::uint32_t>(position);
    (void)Select_setCurrentRow(select, 0);
    (void)placeOptions(select, d);
    (void)FormCtl_postNodeEvent(select, 1, 1);
}

// Marks the sizes as stale; the texts are measured again at the next layout, not here.
void FormSelect_textsChanged(FormCtl* select)
{
    if (FormSelectData* d = selectOf(select))
        d->measured = 0;
}

// An index past the end is not an error, so callers must test *out for null.
ErrorNumber Select_optionAt(FormCtl* select, std::uint32_t index, FormCtl** out)
{
    *out = nullptr;
    FormSelectData* d = selectOf(select);
    if (d != nullptr && index < d->optionCount)
        *out = d->options[index];
    return Err_none;
}

std::uint32_t Select_getCurrentRow(FormCtl* select)
{
    FormSelectData* d = selectOf(select);
    return d != nullptr ? d->currentRow : 0;
}

std::uint32_t Select_getTopRow(FormCtl* select)
{
    FormSelectData* d = selectOf(select);
    return d != nullptr ? d->firstVisible : 0;
}

// Clamps the index to the last option, or to 0 in an empty list, and scrolls no further than
// needed to show it. The selection is not touched.
ErrorNumber Select_setCurrentRow(FormCtl* select, std::uint32_t index)
{
    FormSelectData* d = selectOf(select);
    if (d == nullptr)
        return Err_none;
    index = d->optionCount > 0 ? std::min(index, d->optionCount - 1) : 0;
    d->currentRow = index;
    const std::uint32_t rows = rowsOf(d);
    // With 4 rows and top row 2, rows 2 to 5 are in view. Index 7 gives a top row of 7 - 4 + 1 = 4
    // and lands in the last row, index 1 gives 1 and lands in the first, and index 3 returns
    // without scrolling.
    std::uint32_t top = d->firstVisible;
    if (index < top)
        top = index;
    else if (index >= top + rows)
        top = index - rows + 1;
    else
        return Err_none;
    d->firstVisible = top;
    // Once the callback is attached, the bar's report repaints the list through scrollCallback.
    // Before that the bar is just brought into line.
    if (d->vScroll != nullptr && d->vScroll->notify != nullptr)
        ERR_TRY(ScrollBar_setPosition(d->vScroll, static_cast<std::int32_t>(top)));
    else if (d->vScroll != nullptr)
        ERR_TRY(ScrollBar_syncPosition(d->vScroll, static_cast<std::int32_t>(top)));
    // Set again because scrollCallback may have replaced it with the bar's clamped position.
    d->firstVisible = top;
    // Still needed after the reporting call, since a bar that is not placed tells no one and the
    // callback would not have placed the rows.
    return placeOptions(select, d);
}

// In a multiple list keepOthers 1 turns the option on and 0 toggles it, and the other options stay
// as they are either way. In a single list keepOthers has no effect: the others are cleared and
// the option ends up selected.
ErrorNumber Select_selectOption(FormCtl* select, std::uint32_t index, int keepOthers)
{
    FormSelectData* d = selectOf(select);
    if (d == nullptr || index >= d->optionCount)
        return Err_none;
    FormCtl* option = d->options[index];
    const std::uint32_t state = Toggle_getState(option);
    if (d->multiple != 0) {
        const bool selected = (state & 15) == 4;
        FormToggle_setState(option, (state & 0xFFF0u) | (!selected || keepOthers != 0 ? 4 : 1), 1);
        return Err_none;
    }
    // Only the chosen option is told: the others lose their selection
    // quietly.
    for (std::uint32_t i = 0; i < d->optionCount; ++i) {
        const std::uint32_t s = Toggle_getState(d->options[i]);
        if ((s & 15) == 4 && i != index)
            FormToggle_setState(d->options[i], (s & 0xFFF0u) | 1, 0);
    }
    // The state read before the loop still holds, because the loop skips this option. Setting it
    // last means the others are already cleared when the change is told.
    FormToggle_setState(option, (state & 0xFFF0u) | 4, 1);
    return Err_none;
}

// Gives each option its default checked state back and scrolls so that the first one chosen by
// default is in view.
ErrorNumber Select_resetToDefaults(FormCtl* select)
{
    FormSelectData* d = selectOf(select);
    if (d == nullptr)
        return Err_none;
    // The option count stands for "none found yet", as no option can have that index.
    std::uint32_t first = d->optionCount;
    for (std::uint32_t i = 0; i < d->optionCount; ++i) {
        int on = 0;
        (void)FormCtl_isDefaultChecked(d->options[i], &on);
        ERR_TRY(FormCtl_setChecked(d->options[i], on));
        if (on != 0 && first == d->optionCount)
            first = i;
    }
    if (first == d->optionCount) {
        first = 0;
        // A list that chooses one option shows its first when the markup
        // chose none.
        if (d->multiple == 0 && d->optionCount > 0)
            ERR_TRY(FormCtl_setChecked(d->options[0], 1));
    }
    const std::uint32_t rows = rowsOf(d);
    // The first default goes into the last row of the window unless it fits from the top: with 4
    // rows, first 7 gives top row 4 and first 2 gives 0.
    const std::uint32_t top = first < rows ? 0 : first - rows + 1;
    d->firstVisible = top;
    // The quiet call is enough, since the rows are placed directly below.
    if (d->vScroll != nullptr)
        ERR_TRY(ScrollBar_syncPosition(d->vScroll, static_cast<std::int32_t>(top)));
    return placeOptions(select, d);
}

// The script's way of choosing an option. keepOthers 1 means that choosing an already selected
// option in a multiple list leaves it selected instead of toggling it. An index out of range
// changes nothing and still returns Err_none.
ErrorNumber FormCtl_selectIndex(FormCtl* select, std::uint32_t index)
{
    FormSelectData* d = selectOf(select);
    if (d == nullptr || index >= d->optionCount)
        return Err_none;
    ERR_TRY(Select_selectOption(select, index, 1));
    return Select_setCurrentRow(select, index);
}

void FormSelect_fill(FormCtlClass* r)
{
    r->construct = selectConstruct;
    r->realise = selectRealise;
    r->destroy = selectDestroy;
    r->draw = selectDraw;
    r->layout = selectLayout;
    r->event = selectEvent;
    r->shape[2] = 0x34000;
    r->shape[3] = 0x10000;
}

void FormOption_fill(FormCtlClass* r)
{
    r->construct = optionConstruct;
    r->destroy = optionDestroy;
    r->layout = optionLayout;
    r->event = FormOption_event;
}

// ---------------------------------------------------------------------------
// Named select and option operations

ErrorNumber Select_nextSelected(FormCtl* select, FormCtl* after, FormCtl** out)
{
    *out = nullptr;
    auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(select, FormClass_select));
    // A single list has no further selected option to give after the first, so the walk is
    // skipped.
    if (d == nullptr || (after != nullptr && d->multiple == 0))
        return Err_none;
    // Callers start with a null after and pass each result back until *out is null. If after is
    // not among the children, passed stays false and the answer is null.
    bool passed = after == nullptr;
    for (FormListNode* n = select->children != nullptr ? select->children->head : nullptr; n != nullptr;
         n = n->next) {
        auto* c = static_cast<FormCtl*>(n->value);
        if (!passed) {
            passed = c == after;
            continue;
        }
        if (FormCtl_isOfClass(c, FormClass_option) && (c->flags & FormCtlFlag_lookChecked) != 0) {
            *out = c;
            break;
        }
    }
    return Err_none;
}

ErrorNumber Select_getOptionCount(FormCtl* select, std::uint32_t* out)
{
    return FormCtl_getOptionCount(select, out);
}

ErrorNumber Select_isMultiple(FormCtl* select, int* out)
{
    *out = FormCtl_getMultiple(select);
    return Err_none;
}

ErrorNumber Select_setMultiple(FormCtl* select, int flag)
{
    return FormCtl_setMultiple(select, flag);
}

ErrorNumber Select_isDropDown(FormCtl* select, int* out)
{
    auto* d = static_cast<FormSelectData*>(FormCtl_instanceOf(select, FormClass_select));
    *out = d != nullptr && d->dropDown != 0 ? 1 : 0;
    return Err_none;
}

ErrorNumber Select_setRows(FormCtl* select, std::uint32_t n)
{
    return FormCtl_setVisibleRows(select, n);
}

namespace {

// Null for a control that is not an option; Option_getTextVisual passes that null on to its
// caller.
FormVisual* optionTextVisual(FormCtl* option)
{
    auto* d = static_cast<FormOptionData*>(FormCtl_instanceOf(option, FormClass_option));
    return d != nullptr ? d->text : nullptr;
}

}  // namespace

ErrorNumber Option_setText(FormCtl* option, const char16_t* text, std::size_t length)
{
    return FormCtl_setOptionText(option, text, length);
}

ErrorNumber Option_getText(FormCtl* option, char16_t** out)
{
    return FormCtl_getOptionText(option, out);
}

ErrorNumber Option_getTextPointer(FormCtl* option, const char16_t** out)
{
    *out = nullptr;
    // Hands out the text's own buffer without a copy, so the caller must not free it.
    if (const FormText* t = FormText_of(optionTextVisual(option)); t != nullptr)
        *out = t->text;
    return Err_none;
}

ErrorNumber Option_getTextVisual(FormCtl* option, FormVisual** out)
{
    *out = optionTextVisual(option);
    return Err_none;
}

// Sets or clears the same input flag that optionConstruct takes away, so a new option behaves as
// if this had been called with 0.
ErrorNumber Option_setFocusable(FormCtl* option, int flag)
{
    return flag != 0 ? FormCtl_addFlags(option, FormCtlFlag_input) : FormCtl_clearFlags(option, FormCtlFlag_input);
}
