// The class list of the form controls: the registrations of the base class
// (the background, the hidden input), the toggle item, push button, check
// box, radio button, text field and area, select list, scroll bar and
// option, with their shape tables and the slots that create, size and draw
// each control.
//
// XXX: widgets module: the event slots of these classes (pointer and key
// handling, focus, the toggle state machines, the scroll bar, the select
// list's drop-down and options, the text field's editing keys, caret band
// and focus notices), picture buttons and the label controls of buttons
// come with it; until then controls show their value and state as set by
// markup and the value operations, and take no input.
#include <algorithm>

#include "fonts/font_engine.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "graphics/path.h"
#include "graphics/surface.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// ---- Shapes (the unit square, y upward) ----

constexpr std::int32_t k_buttonPoints[][12] = {
    {0x10000, 0x10000, 0xF334, 0xF334, 0xCCC, 0xF334, 0xCCC, 0xCCC, 0, 0, 0, 0x10000},
    {0xCCC, 0xCCC, 0xF334, 0xCCC, 0xF334, 0xF334, 0xCCC, 0xF334},
    {0x10000, 0x10000, 0x10000, 0, 0, 0, 0xCCC, 0xCCC, 0xF334, 0xCCC, 0xF334, 0xF334},
    {0x4000, 0x4000, 0xC000, 0x4000, 0x8000, 0xC000},
    {0x4000, 0xC000, 0xC000, 0xC000, 0x8000, 0x4000},
    {0xC000, 0xC000, 0xC000, 0x4000, 0x4000, 0x8000},
    {0x4000, 0x4000, 0xC000, 0x4000, 0xC000, 0x8000},
};
constexpr std::uint32_t k_buttonCounts[] = {6, 4, 6, 3, 3, 3, 3};
constexpr FormShapeRow k_buttonRows[] = {
    {0x0A, 0, 0x00000010}, {0x02, 1, 0xB0B0B0FF}, {0x03, 2, 0x000000F0}, {0x04, 0, 0x000000FF},
    {0x04, 1, 0xC0C0C0FF}, {0x0C, 2, 0x00000020}, {0x08, 1, 0xA0A0A0FF}, {0x01, 0, 0x00000020},
    {0x01, 1, 0xA0A0A0FF},
};

constexpr std::int32_t k_checkPoints[][12] = {
    {0x10000, 0x10000, 0xF334, 0xF334, 0xCCC, 0xF334, 0xCCC, 0xCCC, 0, 0, 0, 0x10000},
    {0xF334, 0xF334, 0xE668, 0xE668, 0x1998, 0xE668, 0x1998, 0x1998, 0xCCC, 0xCCC, 0xCCC, 0xF334},
    {0xE668, 0xE668, 0xD99C, 0xD99C, 0x2664, 0xD99C, 0x2664, 0x2664, 0x1998, 0x1998, 0x1998, 0xE668},
    {0xE668, 0xE668, 0xE668, 0x1998, 0x1998, 0x1998, 0x2664, 0x2664, 0xD99C, 0x2664, 0xD99C, 0xD99C},
    {0xF334, 0xF334, 0xF334, 0xCCC, 0xCCC, 0xCCC, 0x1998, 0x1998, 0xE668, 0x1998, 0xE668, 0xE668},
    {0x10000, 0x10000, 0x10000, 0, 0, 0, 0xCCC, 0xCCC, 0xF334, 0xCCC, 0xF334, 0xF334},
    {0x3330, 0x8CC4, 0x6660, 0x6660, 0xCCD0, 0xCCD0, 0x6660, 0x2664},
};
constexpr std::uint32_t k_checkCounts[] = {6, 6, 6, 6, 6, 6, 4};
constexpr FormShapeRow k_checkRows[] = {
    {0x02, 0, 0x10}, {0x02, 1, 0x50}, {0x0F, 2, 0xF0}, {0x02, 3, 0x10}, {0x02, 4, 0x50}, {0x0F, 5, 0xF0},
    {0x0D, 0, 0x20}, {0x0D, 1, 0x60}, {0x0D, 3, 0x20}, {0x0D, 4, 0x60}, {0x04, 6, 0xF0},
};

constexpr std::int32_t k_radioPoints[][12] = {
    {0, 0x8000, 0x8000, 0x10000, 0x8000, 0xF334, 0xCCC, 0x8000},
    {0x8000, 0x10000, 0x10000, 0x8000, 0xF334, 0x8000, 0x8000, 0xF334},
    {0xCCC, 0x8000, 0x8000, 0xF334, 0xF334, 0x8000, 0xE668, 0x8000, 0x8000, 0xE668, 0x1998, 0x8000},
    {0x1998, 0x8000, 0x8000, 0xE668, 0x8000, 0xD99C, 0x2664, 0x8000},
    {0x8000, 0xE668, 0xE668, 0x8000, 0xD99C, 0x8000, 0x8000, 0xD99C},
    {0x1998, 0x8000, 0x8000, 0x1998, 0x8000, 0x2664, 0x2664, 0x8000},
    {0x8000, 0x1998, 0xE668, 0x8000, 0xD99C, 0x8000, 0x8000, 0x2664},
    {0xCCC, 0x8000, 0x8000, 0xCCC, 0xF334, 0x8000, 0xE668, 0x8000, 0x8000, 0x1998, 0x1998, 0x8000},
    {0, 0x8000, 0x8000, 0, 0x8000, 0xCCC, 0xCCC, 0x8000},
    {0x8000, 0, 0x10000, 0x8000, 0xF334, 0x8000, 0x8000, 0xCCC},
    {0x3FFC, 0x8000, 0x8000, 0x3FFC, 0xC004, 0x8000, 0x8000, 0xC004},
};
constexpr std::uint32_t k_radioCounts[] = {4, 4, 6, 4, 4, 4, 4, 6, 4, 4, 4};
constexpr FormShapeRow k_radioRows[] = {
    {0x0F, 0, 0x20}, {0x0F, 1, 0x30}, {0x0F, 2, 0x60}, {0x0F, 3, 0xF0}, {0x0F, 4, 0x40}, {0x0F, 5, 0x40},
    {0x0F, 6, 0x20}, {0x0F, 7, 0x60}, {0x0F, 8, 0x30}, {0x0F, 9, 0xF0}, {0x04, 10, 0xF0},
};

template <std::size_t N, std::size_t R>
void addShapes(FormCtlClass* record, const std::int32_t (&points)[N][12], const std::uint32_t* counts,
               const FormShapeRow (&rows)[R])
{
    for (const FormShapeRow& row : rows) {
        const FormShape shape{counts[row.shape] << 8, 0x10000, 0x10000, points[row.shape]};
        (void)FormClass_addShape(record, row.stateMask, &shape, row.colour);
    }
}

// ---- Shared helpers ----

// Lengths of the built-in looks, 16.16 inches.
constexpr std::int32_t k_frameInset = 0x0AAA;    // 1/24 inch inside the frame
constexpr std::int32_t k_buttonPadX = 9102;      // 0.139 in of padding across a button
constexpr std::int32_t k_buttonPadY = 3640;      // 0.056 in of padding down a button
constexpr std::int32_t k_arrowWidth = 0x2AAA;    // the select list's arrow box, 1/6 inch

FormCtlModule* moduleOf(EngineContext* ctx)
{
    return ctx != nullptr ? ctx->formControls : nullptr;
}

// The request's style, or the control's, or the module's default.
ErrorNumber styleFor(EngineContext* ctx, FormCtl* control, const FormLayoutRequest* request, FormTextStyle* out)
{
    *out = {};
    if (request != nullptr)
        *out = request->style;
    if (out->font == nullptr)
        out->font = control->font;
    if (out->size == 0)
        out->size = control->fontSize;
    if (out->font == nullptr)
        ERR_TRY(FormCtl_getDefaultFont(ctx, &out->font));
    if (out->size == 0) {
        std::uint16_t points = 9;
        (void)FormCtl_getDefaultSize(ctx, &points);
        out->size = static_cast<std::int32_t>(points) << 16;
    }
    return Err_none;
}

// Width of text and the height of a line in a style.
ErrorNumber measureLine(const FormTextStyle& style, const char16_t* text, std::int32_t* width, std::int32_t* height)
{
    std::int32_t box[4] = {0, 0, 0, 0};
    std::uint32_t n = text != nullptr ? static_cast<std::uint32_t>(std::min<std::size_t>(UStr_len(text), 65535)) : 0;
    if (n > 0)
        ERR_TRY(FontEngine_measureText(style.font, style.size, style.flags, &style.options, 0x7FFFFFFF, text, n, 0, 0,
                                       nullptr, box));
    *width = box[2] - box[0];
    std::int32_t a[4] = {0, 0, 0, 0};
    ERR_TRY(FontEngine_measureText(style.font, style.size, style.flags, &style.options, 0x7FFFFFFF, u"Xg", 2, 0, 0,
                                   nullptr, a));
    *height = a[3] - a[1];
    return Err_none;
}

FormDrawContext drawContext(EngineContext* ctx, FormCtl* control, FormControlItem* item,
                            const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    return {ctx, control, item, transform, target, settings, control->label};
}

// A thin outline around the control's box.
ErrorNumber drawFrame(const FormDrawContext& dc, GfxColour colour)
{
    FormVisual* frame = nullptr;
    const Rect r = dc.item->header.box;
    const Rect inner{r.x0 + 327, r.y0 + 327, r.x1 - 327, r.y1 - 327};
    ERR_TRY(FormVisual_createBox(&frame, 15, &inner, 1, 255));
    FormVisual_setColour(frame, colour);
    FormDrawContext moved = dc;
    FormControlItem shifted = *dc.item;
    shifted.header.dx += 327;
    shifted.header.dy += 327;
    moved.item = &shifted;
    ErrorNumber e = FormVisual_strokeRect(&moved, frame);
    FormVisual_release(frame);
    return e;
}

// Fills rect (the control's space) in colour at the colour's opacity.
ErrorNumber fillLocalRect(const FormDrawContext& dc, const Rect& rect, GfxColour colour)
{
    const std::uint32_t alpha = colour >> 24;
    if (alpha == 0 || dc.target == nullptr || dc.target->surface == nullptr)
        return Err_none;
    const RenderItem* h = &dc.item->header;
    GfxPath* path = nullptr;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    const GfxRect box{rect.x0, rect.y0, rect.x1, rect.y1};
    ErrorNumber e = GfxPath_addRect(path, &box);
    if (e == Err_none) {
        GfxTransform m = h->transform != nullptr ? *h->transform : *GfxTransform_identity();
        GfxTransform_translate(&m, h->dx, h->dy);
        if (dc.transform != nullptr)
            GfxTransform_concat(&m, dc.transform);
        GfxDrawState* state = dc.target->surface->drawState;
        GfxDrawState_setPath(state, path, 3, &m, 0, nullptr);
        GfxDrawState_setColour(state, colour | 0xFF000000u, alpha);
        e = Gfx_draw(state, nullptr, nullptr, dc.target);
    }
    GfxPath_free(path);
    return e;
}

// ---- Class 10: base ----

ErrorNumber baseDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                     const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    return FormBase_draw(ctx, control, record, item, transform, target, settings);
}

// ---- Class 11: toggle item ----

FormToggleData* toggleOf(FormCtlClass* record)
{
    return static_cast<FormToggleData*>(record->instance);
}

ErrorNumber toggleConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* t = static_cast<FormToggleData*>(Heap_calloc(1, sizeof(FormToggleData)));
    if (t == nullptr)
        return Err_outOfMemory;
    t->state = 1;
    record->instance = t;
    control->background = GfxColour_make(255, 255, 255, 255);
    control->flags |= FormCtlFlag_lookPlain;
    return Err_none;
}

ErrorNumber toggleDestroy(FormCtl*, FormCtlClass* record)
{
    Heap_free(record->instance);
    record->instance = nullptr;
    return Err_none;
}

// The visuals a toggle item draws: the templates of the control's own class.
FormVisual* toggleVisuals(FormCtl* control)
{
    FormCtlClass* first = nullptr;
    (void)FormCtl_firstClassData(control->classData, &first);
    return first != nullptr ? first->templates : nullptr;
}

ErrorNumber toggleDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                       const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    ERR_TRY(FormBase_draw(ctx, control, record, item, transform, target, settings));
    const FormDrawContext dc = drawContext(ctx, control, item, transform, target, settings);
    const std::uint32_t state = toggleOf(record)->state & 15;
    for (FormVisual* v = toggleVisuals(control); v != nullptr; v = v->next) {
        if (v->content != nullptr && v->content->kind == FormContent_text)
            continue;
        if ((v->stateMask & state) == state)
            ERR_TRY(FormVisual_draw(&dc, v));
    }
    if (FormVisual* text = FormCtl_textVisual(control))
        ERR_TRY(FormVisual_draw(&dc, text));
    return Err_none;
}

// A check box or radio button: a square the height of a line of text.
ErrorNumber toggleLayout(EngineContext* ctx, FormCtl* control, FormCtlClass*, FormLayoutRequest* request)
{
    FormTextStyle style;
    ERR_TRY(styleFor(ctx, control, request, &style));
    std::int32_t w = 0, h = 0;
    ERR_TRY(measureLine(style, nullptr, &w, &h));
    h = std::max(h * 3 / 4, 0x1000);
    Rect r{0, 0, h, h};
    if (request != nullptr && request->autoSize == 0)
        r = {0, 0, request->rect.x1 - request->rect.x0, request->rect.y1 - request->rect.y0};
    FormCtl_setRect(control, &r);
    if (request != nullptr)
        request->result = r;
    return Err_none;
}

// ---- Class 12: push button ----

ErrorNumber buttonConstruct(FormCtl*, FormCtlClass* record)
{
    record->instance = Heap_calloc(1, sizeof(FormButtonData));
    return record->instance != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber buttonDestroy(FormCtl*, FormCtlClass* record)
{
    auto* d = static_cast<FormButtonData*>(record->instance);
    if (d != nullptr)
        Url_destroy(d->picture);
    Heap_free(d);
    record->instance = nullptr;
    return Err_none;
}

// The label of a button: a centred one-line text visual appended to the
// control's template copies.
ErrorNumber buttonRealise(FormCtl* control, FormCtlClass* record)
{
    FormVisual* v = nullptr;
    ERR_TRY(FormVisual_create(&v));
    v->stateMask = 15;
    char16_t* label = nullptr;
    if (control->label != nullptr && (label = UStr_dup(control->label)) == nullptr) {
        FormVisual_release(v);
        return Err_outOfMemory;
    }
    ErrorNumber e = FormVisual_setText(v, label);
    if (e != Err_none) {
        FormVisual_release(v);
        return e;
    }
    FormText_setAlignment(v, FormAlign_centre | FormAlign_middle);
    FormVisual** tail = &record->templates;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = v;
    return Err_none;
}

ErrorNumber buttonLayout(EngineContext* ctx, FormCtl* control, FormCtlClass*, FormLayoutRequest* request)
{
    FormTextStyle style;
    ERR_TRY(styleFor(ctx, control, request, &style));
    FormVisual* text = FormCtl_textVisual(control);
    // The label follows the control's label text, which markup and the
    // value operations change.
    if (text != nullptr) {
        FormText* t = FormText_of(text);
        const char16_t* label = control->label != nullptr ? control->label : u"";
        if (t != nullptr && (UStr_len(label) != t->length || UStr_compare(label, t->text) != 0)) {
            char16_t* copy = UStr_dup(label);
            if (copy == nullptr)
                return Err_outOfMemory;
            ERR_TRY(FormVisual_setText(text, copy));
        }
    }
    std::int32_t w = 0, h = 0;
    ERR_TRY(measureLine(style, control->label, &w, &h));
    Rect r{0, 0, w + k_buttonPadX, h + k_buttonPadY};
    if (request != nullptr && request->autoSize == 0)
        r = {0, 0, request->rect.x1 - request->rect.x0, request->rect.y1 - request->rect.y0};
    FormCtl_setRect(control, &r);
    if (request != nullptr)
        request->result = r;
    if (text != nullptr) {
        const Rect inner{k_buttonPadX / 2, k_buttonPadY / 2, r.x1 - k_buttonPadX / 2, r.y1 - k_buttonPadY / 2};
        FormVisual_setRect(text, &inner);
        ERR_TRY(FormText_layout(text, &style));
    }
    return Err_none;
}

// ---- Class 16: text field and area ----

FormTextFieldData* fieldOf(FormCtlClass* record)
{
    return static_cast<FormTextFieldData*>(record->instance);
}

ErrorNumber fieldConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormTextFieldData*>(Heap_calloc(1, sizeof(FormTextFieldData)));
    if (d == nullptr)
        return Err_outOfMemory;
    record->instance = d;
    d->editable = 1;
    d->maxLength = FormText_maxLength;
    ERR_TRY(FormVisual_create(&d->text));
    d->text->stateMask = 15;
    ERR_TRY(FormVisual_setText(d->text, nullptr));
    FormText_setAlignment(d->text, FormAlign_left | FormAlign_middle);
    control->background = GfxColour_make(255, 255, 255, 255);
    control->flags |= FormCtlFlag_activation;
    return Err_none;
}

ErrorNumber fieldDestroy(FormCtl*, FormCtlClass* record)
{
    auto* d = fieldOf(record);
    if (d != nullptr)
        FormVisual_release(d->text);
    Heap_free(d);
    record->instance = nullptr;
    return Err_none;
}

ErrorNumber fieldIntrinsicSize(EngineContext* ctx, FormCtl* control, FormCtlClass* record, const FormTextStyle* s,
                               std::int32_t* width, std::int32_t* height)
{
    FormTextStyle style;
    FormLayoutRequest request{};
    if (s != nullptr)
        request.style = *s;
    ERR_TRY(styleFor(ctx, control, &request, &style));
    const FormTextFieldData* d = fieldOf(record);
    const bool area = FormText_of(d->text) != nullptr && FormText_of(d->text)->multiLine != 0;
    const std::int32_t columns = d->columns != 0 ? d->columns : 20;
    const std::int32_t rows = area ? (d->rows != 0 ? d->rows : 2) : 1;
    std::int32_t zero = 0, line = 0;
    ERR_TRY(measureLine(style, u"0", &zero, &line));
    const std::int64_t w = static_cast<std::int64_t>(zero) * columns + 2 * k_frameInset;
    const std::int64_t h = static_cast<std::int64_t>(line) * rows + 2 * k_frameInset;
    *width = static_cast<std::int32_t>(std::min<std::int64_t>(w, 0x7FFFFFF));
    *height = static_cast<std::int32_t>(std::min<std::int64_t>(h, 0x7FFFFFF));
    return Err_none;
}

ErrorNumber fieldLayout(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormLayoutRequest* request)
{
    FormTextStyle style;
    ERR_TRY(styleFor(ctx, control, request, &style));
    std::int32_t w = 0, h = 0;
    ERR_TRY(fieldIntrinsicSize(ctx, control, record, &style, &w, &h));
    Rect r{0, 0, w, h};
    if (request != nullptr && request->autoSize == 0)
        r = {0, 0, request->rect.x1 - request->rect.x0, request->rect.y1 - request->rect.y0};
    FormCtl_setRect(control, &r);
    if (request != nullptr)
        request->result = r;
    FormVisual* text = fieldOf(record)->text;
    const Rect inner{k_frameInset, k_frameInset, std::max(r.x1 - k_frameInset, k_frameInset + 1),
                     std::max(r.y1 - k_frameInset, k_frameInset + 1)};
    FormVisual_setRect(text, &inner);
    FormText* t = FormText_of(text);
    if (t != nullptr && t->multiLine != 0)
        FormText_setAlignment(text, FormAlign_left);
    return FormText_layout(text, &style);
}

ErrorNumber fieldDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                      const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    ERR_TRY(FormBase_draw(ctx, control, record, item, transform, target, settings));
    const FormDrawContext dc = drawContext(ctx, control, item, transform, target, settings);
    ERR_TRY(drawFrame(dc, GfxColour_make(0x70, 0x70, 0x70)));
    return FormVisual_draw(&dc, fieldOf(record)->text);
}

// ---- Class 18: select list ----

ErrorNumber selectConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormSelectData*>(Heap_calloc(1, sizeof(FormSelectData)));
    if (d == nullptr)
        return Err_outOfMemory;
    d->visibleRows = 1;
    record->instance = d;
    control->background = GfxColour_make(255, 255, 255, 255);
    control->flags |= FormCtlFlag_activation;
    return Err_none;
}

ErrorNumber freeInstance(FormCtl*, FormCtlClass* record)
{
    Heap_free(record->instance);
    record->instance = nullptr;
    return Err_none;
}

// The option a closed list shows: the first selected one, else the first.
FormCtl* shownOption(FormCtl* select)
{
    FormCtl* option = nullptr;
    (void)FormCtl_getSelectedOption(select, 0, &option);
    if (option == nullptr && select->children != nullptr && select->children->head != nullptr)
        option = static_cast<FormCtl*>(select->children->head->value);
    return option;
}

ErrorNumber selectLayout(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormLayoutRequest* request)
{
    FormTextStyle style;
    ERR_TRY(styleFor(ctx, control, request, &style));
    std::int32_t widest = 0, line = 0;
    ERR_TRY(measureLine(style, nullptr, &widest, &line));
    for (FormListNode* n = control->children != nullptr ? control->children->head : nullptr; n != nullptr;
         n = n->next) {
        FormVisual* v = FormCtl_textVisual(static_cast<FormCtl*>(n->value));
        const FormText* t = FormText_of(v);
        std::int32_t w = 0, h = 0;
        if (t != nullptr && t->length > 0)
            ERR_TRY(measureLine(style, t->text, &w, &h));
        widest = std::max(widest, w);
    }
    const auto* d = static_cast<FormSelectData*>(record->instance);
    const std::int32_t rows = static_cast<std::int32_t>(std::clamp<std::uint32_t>(d->visibleRows, 1, 100));
    Rect r{0, 0, widest + k_arrowWidth + 2 * k_frameInset, line * rows + 2 * k_frameInset};
    if (request != nullptr && request->autoSize == 0)
        r = {0, 0, request->rect.x1 - request->rect.x0, request->rect.y1 - request->rect.y0};
    FormCtl_setRect(control, &r);
    if (request != nullptr)
        request->result = r;
    // The rows shown: the options from the first visible one, each a line.
    std::uint32_t index = 0;
    const bool list = d->visibleRows > 1;
    FormCtl* shown = list ? nullptr : shownOption(control);
    std::int32_t top = r.y1 - k_frameInset;
    for (FormListNode* n = control->children != nullptr ? control->children->head : nullptr; n != nullptr;
         n = n->next, ++index) {
        auto* option = static_cast<FormCtl*>(n->value);
        FormVisual* v = FormCtl_textVisual(option);
        const bool visible = list ? index >= d->firstVisible && index < d->firstVisible + d->visibleRows
                                  : option == shown;
        if (v == nullptr || !visible) {
            option->flags &= ~FormCtlFlag_shown;
            continue;
        }
        option->flags |= FormCtlFlag_shown;
        const Rect band{k_frameInset, top - line, r.x1 - k_arrowWidth - k_frameInset, top};
        FormVisual_setRect(v, &band);
        FormText_setAlignment(v, FormAlign_left | FormAlign_middle);
        ERR_TRY(FormText_layout(v, &style));
        top -= line;
    }
    return Err_none;
}

// An arrow pointing down in the box at the right edge.
constexpr std::int32_t k_selectArrow[] = {0xE000, 0x9000, 0xF800, 0x9000, 0xEC00, 0x6000};

ErrorNumber selectDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                       const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    ERR_TRY(FormBase_draw(ctx, control, record, item, transform, target, settings));
    const FormDrawContext dc = drawContext(ctx, control, item, transform, target, settings);
    ERR_TRY(drawFrame(dc, GfxColour_make(0x70, 0x70, 0x70)));
    for (FormListNode* n = control->children != nullptr ? control->children->head : nullptr; n != nullptr;
         n = n->next) {
        auto* option = static_cast<FormCtl*>(n->value);
        if ((option->flags & FormCtlFlag_shown) == 0)
            continue;
        int selected = 0;
        (void)FormCtl_isChecked(option, &selected);
        FormVisual* v = FormCtl_textVisual(option);
        if (selected != 0 && static_cast<FormSelectData*>(record->instance)->visibleRows > 1)
            ERR_TRY(fillLocalRect(dc, v->rect, GfxColour_make(0xC8, 0xD8, 0xF0)));
        ERR_TRY(FormVisual_draw(&dc, v));
    }
    if (static_cast<FormSelectData*>(record->instance)->visibleRows <= 1) {
        const FormShape arrow{3u << 8, 0x10000, 0x10000, k_selectArrow};
        const std::int32_t unit[4] = {0, 0, 0x10000, 0x10000};
        GfxPath* path = nullptr;
        ERR_TRY(FormShape_buildPath(&arrow, unit, &path));
        FormVisual* v = nullptr;
        ErrorNumber e = FormVisual_create(&v);
        if (e == Err_none && (e = FormVisual_setPath(v, path)) == Err_none)
            path = nullptr;  // the visual owns it now
        if (e == Err_none) {
            v->opacity = 255;
            // The arrow is drawn in a square box at the right edge.
            FormControlItem box = *item;
            const std::int32_t side = item->header.box.y1 - item->header.box.y0;
            box.header.box.x0 = item->header.box.x1 - side;
            FormDrawContext arrowContext = dc;
            arrowContext.item = &box;
            e = FormVisual_draw(&arrowContext, v);
        }
        GfxPath_free(path);
        FormVisual_release(v);
        ERR_TRY(e);
    }
    return Err_none;
}

// ---- Class 21: option ----

ErrorNumber optionConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* d = static_cast<FormOptionData*>(Heap_calloc(1, sizeof(FormOptionData)));
    if (d == nullptr)
        return Err_outOfMemory;
    record->instance = d;
    // The option's own copy of the class's empty text.
    for (FormVisual* v = record->templates; v != nullptr; v = v->next) {
        if (FormText_of(v) != nullptr) {
            d->text = v;
            break;
        }
    }
    record->shape[2] = record->shape[3] = 0x10000;
    control->background = 0;
    return Err_none;
}

// ---- Registration ----

struct Registration {
    std::uint32_t id, base;
    void (*fill)(FormCtlClass* record);
};

void fillBase(FormCtlClass* r)
{
    r->draw = baseDraw;
    r->shape[2] = r->shape[3] = 0x4000;
}

void fillToggle(FormCtlClass* r)
{
    r->construct = toggleConstruct;
    r->destroy = toggleDestroy;
    r->draw = toggleDraw;
    r->layout = toggleLayout;
}

void fillButton(FormCtlClass* r)
{
    r->construct = buttonConstruct;
    r->realise = buttonRealise;
    r->destroy = buttonDestroy;
    r->layout = buttonLayout;
    r->shape[2] = r->shape[3] = 0x10000;
    addShapes(r, k_buttonPoints, k_buttonCounts, k_buttonRows);
}

void fillCheckBox(FormCtlClass* r)
{
    r->shape[2] = r->shape[3] = 0x10000;
    addShapes(r, k_checkPoints, k_checkCounts, k_checkRows);
}

void fillRadio(FormCtlClass* r)
{
    r->shape[2] = r->shape[3] = 0x10000;
    addShapes(r, k_radioPoints, k_radioCounts, k_radioRows);
}

void fillField(FormCtlClass* r)
{
    r->construct = fieldConstruct;
    r->destroy = fieldDestroy;
    r->draw = fieldDraw;
    r->layout = fieldLayout;
    r->intrinsicSize = fieldIntrinsicSize;
    r->shape[2] = r->shape[3] = 0x10000;
}

void fillSelect(FormCtlClass* r)
{
    r->construct = selectConstruct;
    r->destroy = freeInstance;
    r->draw = selectDraw;
    r->layout = selectLayout;
    r->shape[2] = 0x34000;
    r->shape[3] = 0x10000;
}

void fillScrollBar(FormCtlClass*)
{
    // XXX: widgets module: the scroll bar's slots (arrows, thumb, paging,
    // dragging) come with it.
}

void fillOption(FormCtlClass* r)
{
    r->construct = optionConstruct;
    r->destroy = freeInstance;
    FormVisual* v = nullptr;
    if (FormVisual_create(&v) != Err_none)
        return;
    v->stateMask = 15;
    if (FormVisual_setText(v, nullptr) != Err_none) {
        FormVisual_release(v);
        return;
    }
    r->templates = v;
}

constexpr Registration k_classes[] = {
    {FormClass_base, FormClass_root, fillBase},       {FormClass_toggle, FormClass_base, fillToggle},
    {FormClass_pushButton, FormClass_toggle, fillButton}, {FormClass_checkBox, FormClass_toggle, fillCheckBox},
    {FormClass_radio, FormClass_toggle, fillRadio},   {FormClass_textField, FormClass_base, fillField},
    {FormClass_select, FormClass_base, fillSelect},   {FormClass_scrollBar, FormClass_base, fillScrollBar},
    {FormClass_option, FormClass_toggle, fillOption},
};

}  // namespace

void FormClasses_registerAll(EngineContext* ctx)
{
    if (moduleOf(ctx) == nullptr || moduleOf(ctx)->classes == nullptr)
        return;
    for (const Registration& reg : k_classes) {
        auto* r = static_cast<FormCtlClass*>(Heap_calloc(1, sizeof(FormCtlClass)));
        if (r == nullptr)
            continue;
        r->ownId = reg.id;
        r->baseId = reg.base;
        reg.fill(r);
        if (FormCtl_registerClass(ctx, reg.id, r) != Err_none) {
            FormVisual_releaseChain(r->templates);
            Heap_free(r);
        }
    }
}

void FormClasses_unregisterAll(EngineContext* ctx)
{
    for (const Registration& reg : k_classes)
        (void)FormCtl_unregisterClass(ctx, reg.id);
}

ErrorNumber FormBase_draw(EngineContext* ctx, FormCtl* control, FormCtlClass*, FormControlItem* item,
                          const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    if (control == nullptr || item == nullptr || target == nullptr || target->surface == nullptr)
        return Err_formNull;
    const GfxColour colour = (control->flags & FormCtlFlag_enabled) != 0 ? control->background : control->fill;
    const FormDrawContext dc = drawContext(ctx, control, item, transform, target, settings);
    return fillLocalRect(dc, item->header.box, colour);
}

FormVisual* FormCtl_textVisual(FormCtl* control)
{
    if (control == nullptr)
        return nullptr;
    if (auto* d = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField)))
        return d->text;
    if (auto* d = static_cast<FormOptionData*>(FormCtl_instanceOf(control, FormClass_option)))
        return d->text;
    if (FormCtl_isOfClass(control, FormClass_pushButton)) {
        FormCtlClass* first = nullptr;
        (void)FormCtl_firstClassData(control->classData, &first);
        for (FormVisual* v = first != nullptr ? first->templates : nullptr; v != nullptr; v = v->next)
            if (FormText_of(v) != nullptr)
                return v;
    }
    return nullptr;
}
