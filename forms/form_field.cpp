// The text field and text area (class 16): an editable text element inside
// a black frame, a vertical scroll bar part for text areas, the caret and
// selection band, editing by device keys and by a whole text from the
// device's text entry, selection by dragging, the focus and blur notices
// that let the application offer its text entry, and the select and change
// events of the document.
#include <algorithm>

#include "engine/document/document.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_widgets.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

constexpr std::int32_t k_edges = 3276;   // 0.05 in of frame across and down
// Taken off each side of the box, so two insets make up k_edges: 2 * 1638 = 3276.
constexpr std::int32_t k_inset = 0x666;  // 0.025 in inside the frame
// Also added to the right end of every selection band, which is what gives an empty selection a
// visible width.
constexpr std::int32_t k_caretWidth = 368;
constexpr std::int32_t k_caretDrop = 1638;
// Must stay 52 letters long: naturalSize passes that count and divides by it as literals.
constexpr char16_t k_letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

FormTextFieldData* fieldOf(FormCtlClass* record)
{
    return static_cast<FormTextFieldData*>(record->instance);
}

// Looks the instance up by class, for callers that start from a control rather than from a class
// record. They test the result for null before using it.
FormTextFieldData* fieldData(FormCtl* control)
{
    return static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField));
}

bool multiLine(const FormTextFieldData* d)
{
    const FormText* t = FormText_of(d->text);
    return t != nullptr && t->multiLine != 0;
}

// fieldConstruct starts maxLength at this bound, so a new field has no limit until a smaller value
// is set.
bool unlimited(const FormTextFieldData* d)
{
    return d->maxLength >= FormText_maxLength;
}

// Bit 1 marks masked text and bit 4 a text area, so a masked text area gives 5. The value travels
// with the focus and blur notices.
std::intptr_t inputFlags(const FormTextFieldData* d)
{
    const FormText* t = FormText_of(d->text);
    return (t != nullptr && t->maskChar != 0 ? 1 : 0) | (multiLine(d) ? 4 : 0);
}

// The bar in step with the text: a range of its lines, a page of the lines
// shown, the first line shown.
ErrorNumber syncBar(FormTextFieldData* d)
{
    const FormText* t = FormText_of(d->text);
    if (d->vScroll == nullptr || t == nullptr || t->layout == nullptr || !multiLine(d))
        return Err_none;
    // With 10 lines of which 4 show, the range is 0 to 9 and the steps are 1 and 3, so a page
    // keeps one line of the previous one. Taking at least 1 before subtracting keeps an empty
    // layout from giving -1.
    const FormTextLayout* l = t->layout;
    (void)ScrollBar_setRange(d->vScroll, 0, std::max<std::int32_t>(l->lineCount, 1) - 1);
    (void)ScrollBar_setSteps(d->vScroll, 1, std::max<std::int32_t>(l->visibleLines, 1) - 1);
    return ScrollBar_syncPosition(d->vScroll, l->firstLine);
}

// The bar moved: the text follows it.
ErrorNumber scrollCallback(FormCtlMessage* message, std::uintptr_t* result)
{
    *result = 0;
    FormCtl* bar = message->control;
    FormCtl* field = bar != nullptr ? bar->parent : nullptr;
    FormTextFieldData* d = fieldData(field);
    if (d == nullptr || message->code != 2 || bar->partIndex != 1)
        return Err_none;
    FormText* t = FormText_of(d->text);
    if (t != nullptr && t->layout != nullptr) {
        std::int32_t position = 0;
        (void)ScrollBar_getPosition(bar, &position);
        // Clamped before the cast because firstLine holds 16 bits: 70000 becomes 65535 instead of
        // wrapping to 4464.
        t->layout->firstLine = static_cast<std::uint16_t>(std::clamp<std::int32_t>(position, 0, 0xFFFF));
    }
    FormCtl_requestRepaint(field);
    return FormCtl_postDocumentEvent(field, 2, 20);
}

ErrorNumber fieldConstruct(FormCtl* control, FormCtlClass* record)
{
    // Zeroed memory matters here: the bar and frame start null, and focused and dragging start at
    // 0, which later code tests without setting them first.
    auto* d = static_cast<FormTextFieldData*>(Heap_calloc(1, sizeof(FormTextFieldData)));
    if (d == nullptr)
        return Err_outOfMemory;
    // Stored before the calls that can fail, so a half-built field can still be reached through
    // the record after an early return.
    record->instance = d;
    d->editable = 1;
    d->maxLength = FormText_maxLength;
    d->columns = 20;
    d->rows = 1;
    ERR_TRY(FormVisual_create(&d->text));
    d->text->stateMask = 15;
    d->text->opacity = 255;
    ERR_TRY(FormVisual_setText(d->text, nullptr));
    // Provisional, since multiLine is not settled yet; fieldRealise sets the alignment again.
    FormText_setAlignment(d->text, FormAlign_left | FormAlign_middle);
    control->background = GfxColour_make(255, 255, 255, 255);
    control->flags |= FormCtlFlag_activation;
    // At 65536 units to the inch this is 2.5 by 1 inches. It remains the box when fieldRealise
    // finds no font to measure.
    control->rect = {0, 0, 0x28000, 0x10000};
    return Err_none;
}

ErrorNumber fieldDestroy(FormCtl* control, FormCtlClass* record)
{
    auto* d = fieldOf(record);
    // The instance is null when fieldConstruct could not allocate it.
    if (d != nullptr) {
        // A field destroyed while focused gets no blur event, so it posts the blur notice itself
        // to let the application end its text entry.
        if (d->focused != 0)
            (void)FormCtl_postNotice(control, 1, 0, 0);
        FormPart_destroy(d->vScroll);
        FormVisual_release(d->frame);
        FormVisual_release(d->text);
    }
    Heap_free(d);
    record->instance = nullptr;
    return Err_none;
}

// The natural size: columns of the average letter and rows of lines, plus
// the frame.
ErrorNumber naturalSize(const FormTextFieldData* d, const FormTextStyle& style, std::int32_t* width,
                        std::int32_t* height, std::int32_t* lineHeight)
{
    std::int32_t w = 0, h = 0;
    ERR_TRY(FormStyle_measureBox(style, k_letters, 52, &w, &h));
    // Columns and rows are multiplied in 64 bits and capped at 0x7FFFFFF before narrowing, so huge
    // counts cannot overflow. At least 3 columns and 1 row are counted: 20 columns of 5000 units
    // give 100000 + 3276 = 103276.
    std::int64_t cw = static_cast<std::uint32_t>(w) / 52;
    // If the letters measure less than 52 units in all, the average is 0 and the whole-point font
    // size stands in for it: size 12 gives 12 * 65536 / 72 = 10922 units.
    if (cw == 0)
        cw = (static_cast<std::int64_t>(style.size >> 16) << 16) / 72;
    *lineHeight = h;
    *width = static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(d->columns, 3) * cw + k_edges, 0x7FFFFFF));
    *height = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(d->rows, 1) * static_cast<std::int64_t>(h) + k_edges, 0x7FFFFFF));
    return Err_none;
}

ErrorNumber fieldRealise(FormCtl* control, FormCtlClass* record)
{
    auto* d = fieldOf(record);
    EngineContext* ctx = Umo_Document_getEngine(control->owner);
    // The size from the font; without a font (an engine without faces)
    // the control keeps its default box until layout brings a style.
    FormTextStyle style;
    ErrorNumber measured = FormStyle_for(ctx, control, nullptr, &style);
    std::int32_t w = 0, h = 0;
    if (measured == Err_none)
        measured = naturalSize(d, style, &w, &h, &d->lineHeight);
    // Running out of memory is the one measuring error that stops the field; after others it goes
    // on with the default box.
    if (measured == Err_outOfMemory)
        return measured;
    if (measured == Err_none) {
        const Rect bounds{0, 0, w, h};
        FormCtl_setRect(control, &bounds);
    } else {
        h = control->rect.y1 - control->rect.y0;
    }
    // The bar is created only here, so the text must be marked multi-line before the field is
    // realised. Without a bar, syncBar does nothing.
    if (multiLine(d)) {
        FormCtl* bar = nullptr;
        ERR_TRY(FormPart_create(control, FormClass_scrollBar, &bar));
        // A starting size that keeps the bar taller than it is wide, even for a very low field;
        // fieldLayout gives it its real place.
        const Rect narrow{0, 0, FormScrollBar_width, std::max(h, FormScrollBar_width + 1)};
        FormCtl_setRect(bar, &narrow);
        // scrollCallback ignores messages from a part with another index.
        bar->partIndex = 1;
        ErrorNumber e = FormCtl_realise(bar);
        if (e != Err_none) {
            FormPart_destroy(bar);
            return e;
        }
        bar->flags |= FormCtlFlag_placed;
        bar->notify = scrollCallback;
        // Stored only once realised: a bar that fails is destroyed above, so fieldDestroy never
        // meets it a second time.
        d->vScroll = bar;
    }
    FormText_setSelectionStart(d->text, 0xFFFF);
    FormText_setSelectionEnd(d->text, 0xFFFF);
    FormText_setAlignment(d->text, multiLine(d) ? (FormAlign_left | FormAlign_top) : (FormAlign_left | FormAlign_middle));
    return Err_none;
}

// The least useful size: room for "ABC" in the given style, the frame (0xCCC equals k_edges) and
// the bar if there is one. fieldLayout compares the box with it to decide whether the bar fits.
ErrorNumber fieldIntrinsicSize(EngineContext* ctx, FormCtl* control, FormCtlClass* record, const FormTextStyle* s,
                               std::int32_t* width, std::int32_t* height)
{
    FormLayoutRequest request{};
    if (s != nullptr)
        request.style = *s;
    FormTextStyle style;
    ERR_TRY(FormStyle_for(ctx, control, &request, &style));
    std::int32_t w = 0, h = 0;
    ERR_TRY(FormStyle_measureBox(style, u"ABC", 3, &w, &h));
    *width = (fieldOf(record)->vScroll != nullptr ? FormScrollBar_width : 0) + 0xCCC + w;
    *height = 0xCCC + h;
    return Err_none;
}

// Settles the box in one of three ways: the request's rectangle when autoSize is 0, the natural
// size otherwise, or the present rectangle when there is no request. Frame, bar and text are then
// placed inside it.
ErrorNumber fieldLayout(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormLayoutRequest* request)
{
    auto* d = fieldOf(record);
    FormTextStyle style;
    ERR_TRY(FormStyle_for(ctx, control, request, &style));
    Rect b = control->rect;
    if (request != nullptr && request->autoSize == 0) {
        b = request->rect;
    } else if (request != nullptr) {
        std::int32_t w = 0, h = 0;
        ERR_TRY(naturalSize(d, style, &w, &h, &d->lineHeight));
        // The corner at x0, y0 stays put and only the size changes.
        b = {b.x0, b.y0, b.x0 + w, b.y0 + h};
    }
    FormCtl_setRect(control, &b);
    if (request != nullptr)
        request->result = b;
    ERR_TRY(FormDraw_replaceFrame(&d->frame, b));
    const std::int32_t W = b.x1 - b.x0, H = b.y1 - b.y0;
    bool cramped = false;
    if (request != nullptr) {
        std::int32_t w = 0, h = 0;
        ERR_TRY(fieldIntrinsicSize(ctx, control, record, &style, &w, &h));
        cramped = w > W || h > H;
    }
    std::int32_t barWidth = 0;
    if (d->vScroll != nullptr) {
        FormLayoutRequest barRequest{};
        barRequest.style = style;
        barRequest.autoSize = 0;
        // In a cramped box the bar gets zero width at the right edge and barWidth stays 0, so the
        // text keeps the full width.
        barRequest.rect = cramped ? Rect{b.x1, b.y0, b.x1, b.y1} : Rect{b.x1 - FormScrollBar_width, b.y0, b.x1, b.y1};
        ERR_TRY(FormCtl_layout(ctx, d->vScroll, &barRequest));
        if (!cramped)
            barWidth = FormScrollBar_width;
    }
    Rect inner{b.x0 + k_inset, b.y0 + k_inset, b.x1 - barWidth - k_inset, b.y1 - k_inset};
    // A box narrower than two insets would turn the rectangle inside out. It is made empty
    // instead, because drawBand passes these edges to std::clamp, which requires the low bound not
    // to exceed the high one.
    inner.x1 = std::max(inner.x1, inner.x0);
    inner.y1 = std::max(inner.y1, inner.y0);
    d->textRect = inner;
    FormVisual_setRect(d->text, &inner);
    // The order counts: the lines must exist before the caret can be scrolled to, and syncBar
    // comes last because it reads the line counts and the first line shown.
    ERR_TRY(FormText_layout(d->text, &style));
    ERR_TRY(FormText_scrollToCaret(d->text, FormText_getSelectionEnd(d->text)));
    return syncBar(d);
}

// One band of the selection (or the caret) between the caret segments of
// two indices, clamped to the text's rectangle.
ErrorNumber drawBand(const FormDrawContext& dc, const FormTextFieldData* d, std::uint32_t from, int fromTie,
                     std::uint32_t to, int toTie, std::uint32_t opacity)
{
    RectPoint a0{}, a1{}, b0{}, b1{};
    ERR_TRY(FormText_caretPosition(d->text, from, &a1, &a0, fromTie));
    ERR_TRY(FormText_caretPosition(d->text, to, &b1, &b0, toTie));
    const Rect& box = d->textRect;
    auto clampX = [&](std::int32_t x) { return std::clamp(x, box.x0, box.x1); };
    auto clampY = [&](std::int32_t y) { return std::clamp(y, box.y0, box.y1); };
    const Rect band{clampX(std::min(a0.x, b0.x)), clampY(std::min(a0.y, b0.y)),
                    clampX(std::max(a0.x, b0.x) + k_caretWidth), clampY(std::max(a1.y, b1.y))};
    // A band scrolled out of view collapses when clamped: with a box from 0 to 100, a band from
    // 120 to 140 becomes 100 to 100 and is skipped.
    if (band.x1 <= band.x0 || band.y1 <= band.y0)
        return Err_none;
    return FormDraw_fillRect(dc, band, GfxColour_make(0, 0, 0, 255), opacity);
}

ErrorNumber drawSelection(const FormDrawContext& dc, const FormTextFieldData* d)
{
    const FormText* t = FormText_of(d->text);
    if (t == nullptr || t->layout == nullptr)
        return Err_none;
    const std::uint32_t s = std::min(t->selStart, t->selEnd), e = std::max(t->selStart, t->selEnd);
    // With focus, a selection is drawn at 80 and a caret solid at 255. Without focus, a selection
    // fades to 37 and a caret is not drawn at all.
    const std::uint32_t opacity = d->focused != 0 ? (s != e ? 80 : 255) : (s != e ? 37 : 0);
    if (opacity == 0)
        return Err_none;
    // No line can give a caret position here, so the caret is built from textRect, ending
    // k_caretDrop short of y1. With y from 1638 to 63898 and a line height of 12000, it covers
    // 50260 to 62260.
    if (t->length == 0 || t->layout->lineCount == 0) {
        const std::int32_t top = d->textRect.y1 - k_caretDrop;
        const Rect caret{d->textRect.x0, std::max(top - d->lineHeight, d->textRect.y0), d->textRect.x0 + k_caretWidth,
                         top};
        return FormDraw_fillRect(dc, caret, GfxColour_make(0, 0, 0, 255), opacity);
    }
    if (t->multiLine == 0)
        return drawBand(dc, d, s, 0, e, 0, opacity);
    // One band per line the selection covers.
    for (const FormTextLine* l = t->layout->first; l != nullptr; l = l->next) {
        const std::uint32_t start = l->start, end = start + l->count;
        if (e < start || s > end)
            continue;
        if (s == e && !(s >= start && (s < end || l->next == nullptr || l->next->start != end)))
            continue;  // the caret stands on the next line
        const std::uint32_t from = std::max(s, start), to = std::min(e, end);
        ERR_TRY(drawBand(dc, d, from, from == start ? 1 : 0, to, 0, opacity));
        if (s == e)
            break;
    }
    return Err_none;
}

ErrorNumber fieldDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                      const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    auto* d = fieldOf(record);
    ERR_TRY(FormBase_draw(ctx, control, record, item, transform, target, settings));
    const FormDrawContext dc = FormDraw_context(ctx, control, item, transform, target, settings);
    ERR_TRY(FormDraw_strokeFrame(dc, d->frame, control->rect));
    ERR_TRY(FormVisual_draw(&dc, d->text));
    // Drawn after the text as partly transparent black, so selected letters show through.
    ERR_TRY(drawSelection(dc, d));
    return FormPart_draw(ctx, d->vScroll, item, transform, target, settings);
}

// After an edit or a caret move: the caret in view, the bar in step, a
// repaint, and a change event when the text changed.
ErrorNumber afterEdit(FormCtl* control, FormTextFieldData* d, bool changed)
{
    ERR_TRY(FormText_scrollToCaret(d->text, FormText_getSelectionEnd(d->text)));
    ERR_TRY(syncBar(d));
    FormCtl_requestRepaint(control);
    if (changed)
        return FormCtl_postDocumentEvent(control, 3, 5);
    return Err_none;
}

void caretTo(FormTextFieldData* d, std::uint32_t index)
{
    FormText_setSelectionStart(d->text, index);
    FormText_setSelectionEnd(d->text, index);
}

ErrorNumber handleKey(FormCtl* control, FormTextFieldData* d, std::uint32_t key, int* handled)
{
    // A read-only field still takes keys 1 to 4, which only move the caret. Others leave handled
    // at 0.
    if (d->editable == 0 && (key < 1 || key > 4))
        return Err_none;
    *handled = 1;
    // Moves start from the selection's end and collapse it: with 2 to 6 selected, key 1 puts the
    // caret at 5.
    const std::uint32_t p = FormText_getSelectionEnd(d->text);
    const std::uint32_t length = FormText_getLength(d->text);
    bool changed = false;
    switch (key) {
    case 5:
    case 6: {
        ERR_TRY(FormText_deleteChar(d->text, key));
        changed = true;
        break;
    }
    case 7: caretTo(d, 0); break;
    case 8: caretTo(d, length); break;
    case 1:
    case 3:
        if (p > 0)
            caretTo(d, p - 1);
        else
            caretTo(d, p);
        break;
    case 2:
    case 4: caretTo(d, p < length ? p + 1 : p); break;
    default:
        // In a single-line field key 9 enters nothing: it posts the same notice as a blur, then
        // sends message 4 to the control's listener. In a text area it falls through and becomes a
        // line break.
        if (key == 9 && !multiLine(d)) {
            ERR_TRY(FormCtl_postNotice(control, 1, 0, 0));
            FormCtlMessage message{control, 4, 0};
            ERR_TRY(FormCtl_notify(&message, nullptr));
            break;
        }
        // A larger key does not fit one char16_t. A key refused here, also for a full field, still
        // counts as handled.
        if (key > 0xFFFF || (!unlimited(d) && length >= d->maxLength))
            return Err_none;
        const char16_t c[2] = {key == 9 ? u'\n' : static_cast<char16_t>(key), 0};
        ERR_TRY(FormText_replaceSelection(d->text, c));
        changed = true;
        break;
    }
    return afterEdit(control, d, changed);
}

ErrorNumber fieldEvent(FormCtlClass* record, FormCtlEvent* event, int* handled)
{
    FormCtl* control = record->control;
    auto* d = fieldOf(record);
    *handled = 0;
    // Events aimed at another control, such as the bar, are left unhandled.
    if (d == nullptr || event->target != control)
        return Err_none;
    FormCtl* root = FormCtl_getRoot(control);
    // deliverFocusChange already holds the root's lock while it delivers, so the same thread takes
    // it a second time here.
    PalLockGuard hold(&root->lock);
    // Relative to x0 and y1 of the text, so y is negative inside it: with x0 1638 and y1 63898, an
    // event at 10000, 50000 gives 8362, -13898. Key events carry no coordinates and leave the
    // point unused.
    const RectPoint point{static_cast<std::int32_t>(event->x) - d->textRect.x0,
                          static_cast<std::int32_t>(event->y) - d->textRect.y1};
    switch (event->kind) {
    case FormEvent_pointerDown: {
        *handled = 1;
        d->dragging = 1;
        std::uint32_t index = 0;
        ERR_TRY(FormText_hitTest(d->text, &index, point));
        caretTo(d, index);
        // Stays fixed for the whole drag, while the other end follows the pointer.
        d->dragAnchor = index;
        FormCtl_requestRepaint(control);
        return Err_none;
    }
    case FormEvent_pointerMove: {
        *handled = 1;
        if (d->dragging == 0)
            return Err_none;
        std::uint32_t index = 0;
        ERR_TRY(FormText_hitTest(d->text, &index, point));
        // Ordered so that dragging backwards works too: anchor 7 and index 3 select 3 to 7.
        FormText_setSelectionStart(d->text, std::min(index, d->dragAnchor));
        FormText_setSelectionEnd(d->text, std::max(index, d->dragAnchor));
        FormCtl_requestRepaint(control);
        return Err_none;
    }
    case FormEvent_pointerUp:
        *handled = 1;
        d->dragging = 0;
        // A plain click leaves both ends equal and posts no select event.
        if (FormText_getSelectionStart(d->text) != FormText_getSelectionEnd(d->text))
            return FormCtl_postDocumentEvent(control, 2, 4);
        return Err_none;
    case FormEvent_keyDown:
        // The low 16 bits of y tell the two forms of key event apart: playKey sends 0 with a key
        // and 1 with a whole text.
        if ((event->y & 0xFFFF) != 0)
            return Err_none;
        return handleKey(control, d, event->key, handled);
    case FormEvent_keyUp: {
        if ((event->y & 0xFFFF) != 1 || event->x == 0 || d->editable == 0)
            return Err_none;
        *handled = 1;
        // In this form x holds the address of the text, not a number.
        const auto* text = reinterpret_cast<const char16_t*>(event->x);
        // Selecting from 0 to 0xFFFF makes the replacement cover the old text instead of inserting
        // at the caret.
        FormText_setSelectionStart(d->text, 0);
        FormText_setSelectionEnd(d->text, 0xFFFF);
        ERR_TRY(FormText_replaceSelection(d->text, text));
        return afterEdit(control, d, false);
    }
    case FormEvent_focus:
    case FormEvent_blur: {
        *handled = 1;
        d->focused = event->kind == FormEvent_focus ? 1 : 0;
        // A limit of 0 tells the application that there is none; a maxLength of 80 is sent as 80.
        const std::intptr_t most = unlimited(d) ? 0 : static_cast<std::intptr_t>(d->maxLength);
        ERR_TRY(FormCtl_postNotice(control, d->focused != 0 ? 0 : 1, inputFlags(d), most));
        FormCtl_requestRepaint(control);
        return Err_none;
    }
    default: return Err_none;
    }
}

}  // namespace

// Takes over the text, which must come from the heap and not be used by the caller afterwards: it
// is freed here or handed to the visual. Null empties a field that has been laid out.
ErrorNumber TextField_setText(FormCtl* control, char16_t* text)
{
    FormTextFieldData* d = fieldData(control);
    if (d == nullptr) {
        Heap_free(text);
        return Err_none;
    }
    FormCtl* root = FormCtl_getRoot(control);
    PalLockGuard hold(&root->lock);
    FormText_setSelectionStart(d->text, 0);
    FormText_setSelectionEnd(d->text, 0xFFFF);
    // Before the first layout there are no lines or caret to keep in step, so the visual simply
    // receives the text.
    if ((control->flags & FormCtlFlag_laidOut) == 0) {
        ErrorNumber e = FormVisual_setText(d->text, text);
        FormCtl_requestRepaint(control);
        return e;
    }
    ErrorNumber e = FormText_replaceSelection(d->text, text != nullptr ? text : u"");
    Heap_free(text);
    // Tested only after the text is freed, so a failed replacement does not leak it.
    ERR_TRY(e);
    // Passing false means that text set by a call posts no change event, unlike typed keys.
    return afterEdit(control, d, false);
}

// The callbacks are local to this source file, so the class record is how the control code reaches
// them.
void FormField_fill(FormCtlClass* r)
{
    r->construct = fieldConstruct;
    r->realise = fieldRealise;
    r->destroy = fieldDestroy;
    r->draw = fieldDraw;
    r->layout = fieldLayout;
    r->event = fieldEvent;
    r->intrinsicSize = fieldIntrinsicSize;
    r->shape[2] = r->shape[3] = 0x10000;
}
