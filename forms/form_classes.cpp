// The class list of the form controls: the registrations of the base class
// (the background, the hidden input), the toggle item, push button, check
// box, radio button, text field and area, select list, scroll bar and
// option, with their shape tables, and the slots that create, size and draw
// the toggle items. The behaviour of each class (events, the scroll bar,
// the select list and the text field) is in form_toggle.cpp,
// form_scrollbar.cpp, form_select.cpp and form_field.cpp.
#include <algorithm>
#include <atomic>

#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/layout/hit_test.h"
#include "fonts/font_engine.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms/form_widgets.h"
#include "image/image_manager.h"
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
// Points per shape, in step with the rows above: 6 points use all 12 numbers, 4 points the first
// 8, and the zeros that fill up a shorter row are not part of its shape. Shapes 3 to 6 are the
// arrows, which no row below uses; buttonRealise adds them.
constexpr std::uint32_t k_buttonCounts[] = {6, 4, 6, 3, 3, 3, 3};
constexpr FormShapeRow k_buttonRows[] = {
    {0x0A, 0, 0x00000010}, {0x02, 1, 0xB0B0B0FF}, {0x03, 2, 0x000000F0}, {0x04, 0, 0x000000FF},
    {0x04, 1, 0xC0C0C0FF}, {0x0C, 2, 0x00000020}, {0x08, 1, 0xA0A0A0FF}, {0x01, 0, 0x00000020},
    {0x01, 1, 0xA0A0A0FF},
};

// Pairs of x and y in 16.16, so 0x10000 is 1, 0xCCC about 0.05 and 0xF334 about 0.95. The first
// shape is thus a thin band along the top and left edges, and the sixth its counterpart along the
// bottom and right. The last, with four points, is the tick.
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
// Only the last row, the diamond in the middle, depends on the state; the rows of the ring have
// mask 0x0F, which covers each of the four state bits.
constexpr FormShapeRow k_radioRows[] = {
    {0x0F, 0, 0x20}, {0x0F, 1, 0x30}, {0x0F, 2, 0x60}, {0x0F, 3, 0xF0}, {0x0F, 4, 0x40}, {0x0F, 5, 0x40},
    {0x0F, 6, 0x20}, {0x0F, 7, 0x60}, {0x0F, 8, 0x30}, {0x0F, 9, 0xF0}, {0x04, 10, 0xF0},
};

// Adds one shape per row, in table order. row.shape indexes both points and counts, so those two
// tables must stay equally long. The point count is passed shifted left by 8, so 6 becomes 0x600.
// After a failure, the shapes already added are left on the record for the caller to release.
template <std::size_t N, std::size_t R>
ErrorNumber addShapes(FormCtlClass* record, const std::int32_t (&points)[N][12], const std::uint32_t* counts,
                      const FormShapeRow (&rows)[R])
{
    for (const FormShapeRow& row : rows) {
        const FormShape shape{counts[row.shape] << 8, 0x10000, 0x10000, points[row.shape]};
        ERR_TRY(FormClass_addShape(record, row.stateMask, &shape, row.colour));
    }
    return Err_none;
}

// ---- Shared helpers ----

// Lengths of the built-in looks, 16.16 inches.
constexpr std::int32_t k_buttonPadX = 9102;  // 0.139 in of padding across a button
constexpr std::int32_t k_buttonPadY = 3640;  // 0.056 in of padding down a button
constexpr std::int32_t k_smallSide = 0x238E;  // check boxes and radio buttons, 0.139 in

FormCtlModule* moduleOf(EngineContext* ctx)
{
    return ctx != nullptr ? ctx->formControls : nullptr;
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
    // The cast is unchecked: the record must be that of the toggle class, whose construct slot put
    // the instance there.
    return static_cast<FormToggleData*>(record->instance);
}

// The low four bits of state are the drawing state that toggleDraw compares with the masks; it
// starts at 1. The control is changed only once the instance exists.
ErrorNumber toggleConstruct(FormCtl* control, FormCtlClass* record)
{
    auto* t = static_cast<FormToggleData*>(Heap_calloc(1, sizeof(FormToggleData)));
    if (t == nullptr)
        return Err_outOfMemory;
    t->state = 1 | FormToggle_useShapes | FormToggle_hasLabel;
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
    FormCtlClass* first = FormCtl_ownRecord(control);
    return first != nullptr ? first->templates : nullptr;
}

// Paints in three layers: the background, the shapes that suit the state, then the text on top.
// The state comes from the toggle's record but the shapes from the control's own class, which is
// why they are fetched through toggleVisuals. The first failure ends the drawing.
ErrorNumber toggleDraw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                       const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    ERR_TRY(FormBase_draw(ctx, control, record, item, transform, target, settings));
    const FormDrawContext dc = FormDraw_context(ctx, control, item, transform, target, settings);
    const std::uint32_t state = toggleOf(record)->state & 15;
    for (FormVisual* v = toggleVisuals(control); v != nullptr; v = v->next) {
        // Text waits for the call after the loop; drawn here as well, a button's label would be
        // painted twice.
        if (v->content != nullptr && v->content->kind == FormContent_text)
            continue;
        // All bits of the state must be in the mask: state 4 passes 0x0C and 0x0F but not 0x02,
        // and state 6 needs both 2 and 4.
        if ((v->stateMask & state) == state)
            ERR_TRY(FormVisual_draw(&dc, v));
    }
    if (FormVisual* text = FormCtl_textVisual(control))
        ERR_TRY(FormVisual_draw(&dc, text));
    return Err_none;
}

// A check box or radio button keeps its small square unless given a box.
ErrorNumber toggleLayout(EngineContext*, FormCtl* control, FormCtlClass*, FormLayoutRequest* request)
{
    // The current rectangle, first set by smallRealise, stays unless the request fixes one
    // (autoSize 0). A null request is allowed and just sets the current rectangle again.
    Rect r = control->rect;
    if (request != nullptr && request->autoSize == 0)
        r = request->rect;
    FormCtl_setRect(control, &r);
    if (request != nullptr)
        request->result = r;
    return Err_none;
}

// Gives the control the size that toggleLayout later keeps. For an enabled radio button, the
// transparent background makes FormBase_draw skip its fill, so the corners around the ring show
// what lies behind.
ErrorNumber smallRealise(FormCtl* control, FormCtlClass*)
{
    const Rect r{0, 0, k_smallSide, k_smallSide};
    FormCtl_setRect(control, &r);
    if (FormCtl_isOfClass(control, FormClass_radio))
        control->background = GfxColour_make(255, 255, 255, 0);
    return Err_none;
}

// ---- Class 12: push button ----

FormButtonData* buttonOf(FormCtl* control)
{
    return static_cast<FormButtonData*>(FormCtl_instanceOf(control, FormClass_pushButton));
}

ErrorNumber buttonConstruct(FormCtl*, FormCtlClass* record)
{
    record->instance = Heap_calloc(1, sizeof(FormButtonData));
    return record->instance != nullptr ? Err_none : Err_outOfMemory;
}

ErrorNumber buttonDestroy(FormCtl*, FormCtlClass* record)
{
    // The picture's address is owned here; pictureVisual is not, since it points into the record's
    // template chain.
    auto* d = static_cast<FormButtonData*>(record->instance);
    if (d != nullptr)
        Url_destroy(d->picture);
    Heap_free(d);
    record->instance = nullptr;
    return Err_none;
}

// The values index k_buttonPoints. Kind 0 means no arrow and is not looked up. With y upward, kind
// 1 gives shape 5, pointing left, kind 3 gives shape 3, pointing up, and kind 4 gives shape 4,
// pointing down.
constexpr std::int32_t k_arrowShapes[] = {3, 5, 6, 3, 4};  // by arrow kind

// A picture button draws one image visual in place of its shapes, over a
// transparent background.
ErrorNumber usePicture(FormCtl* control, FormButtonData* d)
{
    FormCtlClass* own = FormCtl_ownRecord(control);
    FormVisual* v = nullptr;
    ERR_TRY(FormVisual_create(&v));
    v->stateMask = 15;
    v->opacity = 255;
    // The image is attached before the old templates go, so a failure leaves the button with the
    // shapes it had.
    ErrorNumber e = FormCtl_loadSkinImage(control, v, d->picture, static_cast<std::int32_t>(d->resolution));
    if (e != Err_none) {
        FormVisual_release(v);
        return e;
    }
    // This drops an arrow too, because buttonRealise adds it before coming here.
    FormVisual_releaseChain(own->templates);
    own->templates = v;
    d->pictureVisual = v;
    if (auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle)))
        t->state &= ~FormToggle_useShapes;
    control->background = GfxColour_make(255, 255, 255, 0);
    return Err_none;
}

// The arrow row, the picture, and the label: a centred one-line text visual
// appended to the control's template copies.
ErrorNumber buttonRealise(FormCtl* control, FormCtlClass* record)
{
    FormButtonData* d = static_cast<FormButtonData*>(record->instance);
    if (d->arrow != 0) {
        const FormShape arrow{3u << 8, 0x10000, 0x10000, k_buttonPoints[k_arrowShapes[std::min<std::uint32_t>(d->arrow, 4)]]};
        ERR_TRY(FormClass_addShape(FormCtl_ownRecord(control), 0x0F, &arrow, 0x000000FF));
    }
    // A picture takes the place of the label as well: no text visual is made for it.
    if (d->picture != nullptr)
        return usePicture(control, d);
    auto* t = static_cast<FormToggleData*>(FormCtl_instanceOf(control, FormClass_toggle));
    if (t == nullptr || (t->state & FormToggle_hasLabel) == 0)
        return Err_none;
    FormVisual* v = nullptr;
    ERR_TRY(FormVisual_create(&v));
    v->stateMask = 15;
    char16_t* label = nullptr;
    // A missing label is passed on as null; only a failed copy of an existing one counts as out of
    // memory.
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
    FormCtlClass* own = FormCtl_ownRecord(control);
    FormVisual** tail = &own->templates;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = v;
    return Err_none;
}

// Settles the size by the first case that applies: the box of the request, the picture's size, the
// measured alternate text while that size is unknown, or the measured label. Otherwise the current
// rectangle stays. The picture and the label are fitted into the result afterwards, so the size
// must be final before FormCtl_setRect.
ErrorNumber buttonLayout(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormLayoutRequest* request)
{
    FormTextStyle style;
    ERR_TRY(FormStyle_for(ctx, control, request, &style));
    FormVisual* text = FormCtl_textVisual(control);
    // The label follows the control's label text, which markup and the
    // value operations change.
    if (text != nullptr) {
        FormText* t = FormText_of(text);
        const char16_t* label = control->label != nullptr ? control->label : u"";
        // A null label counts as empty text, so removing the label also clears the visual. A copy
        // is made only when the text differs.
        if (t != nullptr && (UStr_len(label) != t->length || UStr_compare(label, t->text) != 0)) {
            char16_t* copy = UStr_dup(label);
            if (copy == nullptr)
                return Err_outOfMemory;
            ERR_TRY(FormVisual_setText(text, copy));
        }
    }
    const auto* d = static_cast<FormButtonData*>(record->instance);
    Rect r = control->rect;
    if (request != nullptr && request->autoSize == 0) {
        r = request->rect;
    } else if (d != nullptr && d->pictureVisual != nullptr) {
        // A picture button is the picture's size once that is known.
        auto* image = static_cast<FormImageRecord*>(FormVisual_getContentData(d->pictureVisual));
        std::int32_t w = 0, h = 0, dpi = 0;
        if (image != nullptr && image->image != nullptr && Image_layoutInfo(image->image, &w, &h, &dpi) == Err_none &&
            w > 0 && h > 0) {
            if (dpi < 1)
                dpi = 96;
            // Pixels to 16.16 inches: 192 pixels at 96 dpi give (192 << 16) / 96 = 131072, which
            // is 2 inches. The shift is done in 64 bits because 32768 pixels would already
            // overflow 32.
            r.x1 = r.x0 + static_cast<std::int32_t>((static_cast<std::int64_t>(w) << 16) / dpi);
            r.y1 = r.y0 + static_cast<std::int32_t>((static_cast<std::int64_t>(h) << 16) / dpi);
        } else {
            // Until then it shows as a plain button of its alternate text.
            std::int32_t lw = 0, lh = 0;
            ERR_TRY(FormStyle_measureLine(style, control->label, &lw, &lh));
            r = {r.x0, r.y0, r.x0 + lw + k_buttonPadX, r.y0 + lh + k_buttonPadY};
        }
    } else if ((control->flags & FormCtlFlag_fixedSize) == 0 && text != nullptr) {
        std::int32_t w = 0, h = 0;
        ERR_TRY(FormStyle_measureLine(style, control->label, &w, &h));
        r = {r.x0, r.y0, r.x0 + w + k_buttonPadX, r.y0 + h + k_buttonPadY};
    }
    FormCtl_setRect(control, &r);
    if (request != nullptr)
        request->result = r;
    if (d != nullptr && d->pictureVisual != nullptr)
        FormVisual_setRect(d->pictureVisual, &r);
    if (text != nullptr) {
        // Half the padding goes on each side. A button narrower than its padding must not turn the
        // box inside out: from 0 to 5000, the left edge is 4551 and the right would be 449, so it
        // is raised to 4551 and the width is 0.
        const Rect inner{r.x0 + k_buttonPadX / 2, r.y0 + k_buttonPadY / 2, std::max(r.x1 - k_buttonPadX / 2, r.x0 + k_buttonPadX / 2),
                         std::max(r.y1 - k_buttonPadY / 2, r.y0 + k_buttonPadY / 2)};
        FormVisual_setRect(text, &inner);
        ERR_TRY(FormText_layout(text, &style));
    }
    return Err_none;
}

// ---- Registration ----

struct Registration {
    // fill gets a zeroed record with its ids set and puts in the slots and shapes; registering the
    // record is left to the caller.
    std::uint32_t id, base;
    ErrorNumber (*fill)(FormCtlClass* record);
};

ErrorNumber fillBase(FormCtlClass* r)
{
    r->draw = baseDraw;
    r->shape[2] = r->shape[3] = 0x4000;
    return Err_none;
}

ErrorNumber fillToggle(FormCtlClass* r)
{
    r->construct = toggleConstruct;
    r->destroy = toggleDestroy;
    r->draw = toggleDraw;
    r->layout = toggleLayout;
    return Err_none;
}

ErrorNumber fillButton(FormCtlClass* r)
{
    r->construct = buttonConstruct;
    r->realise = buttonRealise;
    r->destroy = buttonDestroy;
    r->layout = buttonLayout;
    r->event = FormButton_event;
    r->shape[2] = r->shape[3] = 0x10000;
    return addShapes(r, k_buttonPoints, k_buttonCounts, k_buttonRows);
}

// Sets no construct, draw or layout slot: those are the work of the toggle class, its base in
// k_classes.
ErrorNumber fillCheckBox(FormCtlClass* r)
{
    r->realise = smallRealise;
    r->event = FormCheckBox_event;
    r->shape[2] = r->shape[3] = 0x10000;
    return addShapes(r, k_checkPoints, k_checkCounts, k_checkRows);
}

ErrorNumber fillRadio(FormCtlClass* r)
{
    r->realise = smallRealise;
    r->event = FormRadio_event;
    r->shape[2] = r->shape[3] = 0x10000;
    return addShapes(r, k_radioPoints, k_radioCounts, k_radioRows);
}

ErrorNumber fillField(FormCtlClass* r)
{
    FormField_fill(r);
    return Err_none;
}

ErrorNumber fillSelect(FormCtlClass* r)
{
    FormSelect_fill(r);
    return Err_none;
}

ErrorNumber fillScrollBar(FormCtlClass* r)
{
    FormScrollBar_fill(r);
    return Err_none;
}

ErrorNumber fillOption(FormCtlClass* r)
{
    FormOption_fill(r);
    // The option's template is one empty text visual for all four state bits. It joins the record
    // only once its text is set, so the failure path has to release it itself.
    FormVisual* v = nullptr;
    ERR_TRY(FormVisual_create(&v));
    v->stateMask = 15;
    v->opacity = 255;
    ErrorNumber e = FormVisual_setText(v, nullptr);
    if (e != Err_none) {
        FormVisual_release(v);
        return e;
    }
    r->templates = v;
    return Err_none;
}

// Each base from this table stands before the classes that name it; keep that order for new
// entries.
constexpr Registration k_classes[] = {
    {FormClass_base, FormClass_root, fillBase},       {FormClass_toggle, FormClass_base, fillToggle},
    {FormClass_pushButton, FormClass_toggle, fillButton}, {FormClass_checkBox, FormClass_toggle, fillCheckBox},
    {FormClass_radio, FormClass_toggle, fillRadio},   {FormClass_textField, FormClass_base, fillField},
    {FormClass_select, FormClass_base, fillSelect},   {FormClass_scrollBar, FormClass_base, fillScrollBar},
    {FormClass_option, FormClass_toggle, fillOption},
};

}  // namespace

// Makes each record, fills it and hands it to the registry, in table order. The module and its
// class list must exist first, or the call fails with Err_formNull. Classes registered before a
// failure stay registered.
ErrorNumber FormClasses_registerAll(EngineContext* ctx)
{
    if (moduleOf(ctx) == nullptr || moduleOf(ctx)->classes == nullptr)
        return Err_formNull;
    // A class that cannot be made fails the module: a control of a missing
    // class would have no slots.
    for (const Registration& reg : k_classes) {
        auto* r = static_cast<FormCtlClass*>(Heap_calloc(1, sizeof(FormCtlClass)));
        if (r == nullptr)
            return Err_outOfMemory;
        r->ownId = reg.id;
        r->baseId = reg.base;
        ErrorNumber e = reg.fill(r);
        if (e == Err_none)
            e = FormCtl_registerClass(ctx, reg.id, r);
        if (e != Err_none) {
            // A record that was not registered still belongs to this function, along with the
            // templates its fill had added.
            FormVisual_releaseChain(r->templates);
            Heap_free(r);
            return e;
        }
    }
    return Err_none;
}

void FormClasses_unregisterAll(EngineContext* ctx)
{
    // Results are ignored so that one class that cannot be removed does not keep the others from
    // being tried.
    for (const Registration& reg : k_classes)
        (void)FormCtl_unregisterClass(ctx, reg.id);
}

FormCtlClass* FormCtl_ownRecord(const FormCtl* control)
{
    // Stays null for a null control, so callers test the result instead of an error number.
    FormCtlClass* first = nullptr;
    if (control != nullptr)
        (void)FormCtl_firstClassData(control->classData, &first);
    // The selection drawer or another override is not the control's class.
    while (first != nullptr && first->ownId == FormClass_override)
        first = first->link;
    return first;
}

// Font and size are settled separately, each from the request, then the control, then the module's
// default, so a request with only a size keeps the control's font. Failing to get a default font
// is an error, but a missing default size falls back to 9 points, stored as 9 << 16 = 589824.
ErrorNumber FormStyle_for(EngineContext* ctx, FormCtl* control, const FormLayoutRequest* request, FormTextStyle* out)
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

// The width is the text's own, but the height is that of Xg, with a capital and a descender, so
// buttons of one style are equally high whatever they say. Null or empty text gives width 0 and
// still the full height. Only the first 65535 characters are measured.
ErrorNumber FormStyle_measureLine(const FormTextStyle& style, const char16_t* text, std::int32_t* width,
                                  std::int32_t* height)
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

// Unlike FormStyle_measureLine, this takes the height from the text itself, so a length of 0 gives
// 0 by 0. The height comes out positive whichever way the box's y axis runs.
ErrorNumber FormStyle_measureBox(const FormTextStyle& style, const char16_t* text, std::uint32_t length,
                                 std::int32_t* width, std::int32_t* height)
{
    std::int32_t box[4] = {0, 0, 0, 0};
    if (length > 0)
        ERR_TRY(FontEngine_measureText(style.font, style.size, style.flags, &style.options, 0x7FFFFFFF, text,
                                       std::min<std::uint32_t>(length, 65535), 0, 0, nullptr, box));
    *width = box[2] - box[0];
    *height = box[3] > box[1] ? box[3] - box[1] : box[1] - box[3];
    return Err_none;
}

// control must not be null. FormBase_draw checks that before calling, and toggleDraw calls
// FormBase_draw first, whose error ends the draw. The context only borrows its pointers, so it
// must not outlive them.
FormDrawContext FormDraw_context(EngineContext* ctx, FormCtl* control, FormControlItem* item,
                                 const GfxTransform* transform, const RenderTarget* target,
                                 const RenderSettings* settings)
{
    return {ctx, control, item, transform, target, settings, control->label};
}

ErrorNumber FormDraw_fillRect(const FormDrawContext& dc, const Rect& rect, GfxColour colour, std::uint32_t opacity)
{
    if (opacity == 0 || dc.target == nullptr || dc.target->surface == nullptr)
        return Err_none;
    const RenderItem* h = &dc.item->header;
    GfxPath* path = nullptr;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    const GfxRect box{rect.x0, rect.y0, rect.x1, rect.y1};
    ErrorNumber e = GfxPath_addRect(path, &box);
    if (e == Err_none) {
        // A copy, so the item's own transform is left as it is: the copy is moved by the item's
        // offset and then combined with the transform of the draw.
        GfxTransform m = h->transform != nullptr ? *h->transform : *GfxTransform_identity();
        GfxTransform_translate(&m, h->dx, h->dy);
        if (dc.transform != nullptr)
            GfxTransform_concat(&m, dc.transform);
        GfxDrawState* state = dc.target->surface->drawState;
        GfxDrawState_setPath(state, path, 3, &m, 0, nullptr);
        // Opacity travels as its own argument, so the colour is made opaque first; otherwise its
        // alpha would be passed twice. 0x80FFFFFF from FormBase_draw becomes 0xFFFFFFFF with
        // opacity 0x80.
        GfxDrawState_setColour(state, colour | 0xFF000000u, opacity);
        e = Gfx_draw(state, nullptr, nullptr, dc.target);
    }
    // The draw state was given the path for Gfx_draw, so it is freed only after that call, on
    // success and failure alike.
    GfxPath_free(path);
    return e;
}

ErrorNumber FormDraw_replaceFrame(FormVisual** frame, const Rect& bounds)
{
    FormVisual* v = nullptr;
    // The new frame is made before the old one is released, so after a failure *frame still holds
    // the old one.
    ERR_TRY(FormVisual_createBox(&v, 16, &bounds, 1, 255));
    FormVisual_release(*frame);
    *frame = v;
    return Err_none;
}

ErrorNumber FormDraw_strokeFrame(const FormDrawContext& dc, FormVisual* frame, const Rect& bounds)
{
    if (frame == nullptr)
        return Err_none;
    // The outline's path starts at the origin; the item is moved to the
    // bounds' corner.
    FormControlItem moved = *dc.item;
    moved.header.box.x0 = bounds.x0;
    moved.header.box.y0 = bounds.y0;
    FormDrawContext c = dc;
    c.item = &moved;
    return FormVisual_strokeRect(&c, frame);
}

ErrorNumber FormBase_draw(EngineContext* ctx, FormCtl* control, FormCtlClass*, FormControlItem* item,
                          const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings)
{
    if (control == nullptr || item == nullptr || target == nullptr || target->surface == nullptr)
        return Err_formNull;
    // A disabled control is painted with fill instead of background. The colour's top byte serves
    // as opacity, and 0 paints nothing.
    const GfxColour colour = (control->flags & FormCtlFlag_enabled) != 0 ? control->background : control->fill;
    const FormDrawContext dc = FormDraw_context(ctx, control, item, transform, target, settings);
    return FormDraw_fillRect(dc, item->header.box, colour, colour >> 24);
}

// Text fields and options keep a pointer to their text in the instance; a push button's label is
// found by walking its templates for the first text visual, the one buttonRealise appends. Other
// controls, and buttons without a label, give null, so callers must test the result.
FormVisual* FormCtl_textVisual(FormCtl* control)
{
    if (control == nullptr)
        return nullptr;
    if (auto* d = static_cast<FormTextFieldData*>(FormCtl_instanceOf(control, FormClass_textField)))
        return d->text;
    if (auto* d = static_cast<FormOptionData*>(FormCtl_instanceOf(control, FormClass_option)))
        return d->text;
    if (FormCtl_isOfClass(control, FormClass_pushButton)) {
        FormCtlClass* first = FormCtl_ownRecord(control);
        for (FormVisual* v = first != nullptr ? first->templates : nullptr; v != nullptr; v = v->next)
            if (FormText_of(v) != nullptr)
                return v;
    }
    return nullptr;
}

ErrorNumber PushButton_setArrow(FormCtl* control, std::uint32_t kind)
{
    // Held to 4, the last index of k_arrowShapes. Only the kind is stored; buttonRealise turns it
    // into a shape, so set it before the control is realised. A control that is no push button is
    // ignored without an error.
    if (FormButtonData* d = buttonOf(control))
        d->arrow = std::min<std::uint32_t>(kind, 4);
    return Err_none;
}

namespace {

// data is the control given to Image_setObserver. The size passed in is not kept: buttonLayout
// asks the image for it again.
void pictureSized(void* data, std::int32_t, std::int32_t, std::int32_t)
{
    (void)Umo_Manager_request(static_cast<FormCtl*>(data)->owner, nullptr);
}

void pictureChanged(void* data, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
{
    auto* control = static_cast<FormCtl*>(data);
    // Called on the picture's decode thread, maybe before the control is
    // bound to its element.
    Umo_Node* element = std::atomic_ref<Umo_Node*>(control->element).load(std::memory_order_acquire);
    if (element != nullptr)
        (void)Umo_hitTest(control->owner, element, 0, 1);
}

}  // namespace

ErrorNumber FormCtl_loadSkinImage(FormCtl* control, FormVisual* visual, const Url* address, std::int32_t value)
{
    if (control == nullptr || visual == nullptr || address == nullptr)
        return Err_formNull;
    EngineContext* ctx = Umo_Document_getEngine(control->owner);
    ImageHandle* image = nullptr;
    // A value of 0 or less becomes 96. The handle belongs to this function until
    // FormVisual_setImage succeeds; until then a failure must release it here.
    ERR_TRY(Image_createFromUrl(ctx, address, value > 0 ? value : 96, nullptr, nullptr, 0, 0, 524, &image));
    ErrorNumber e = FormVisual_setImage(visual, image, control);
    if (e != Err_none) {
        Image_release(image);
        return e;
    }
    // The button is sized to its picture at each layout: the picture's size,
    // once known, lays the document out again; its pixels (rows, frames)
    // repaint the button. The handle goes with the visual, before the control.
    Image_setObserver(image, pictureChanged, pictureSized, nullptr, control);
    return Err_none;
}
