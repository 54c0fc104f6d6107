// Form-control visuals and their shared contents, polygon shapes in the unit
// square, the drawing of each kind of visual, and the entry points through
// which layout and the renderer reach a control.
#include "forms/form_visual.h"

#include <algorithm>

#include "engine/document/node.h"
#include "engine/layout/item_list.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/layout_item.h"
#include "engine/layout/style_getters.h"
#include "engine/layout/text_style.h"
#include "forms/form_classes.h"
#include "graphics/path.h"
#include "graphics/surface.h"
#include "image/image_manager.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

// Gives up one share of a content. Several visuals may point to the same content, so the data is
// freed only with the last share, in the way its kind requires.
void releaseContent(FormVisualContent* content)
{
    if (content == nullptr || --content->refCount > 0)
        return;
    switch (content->kind) {
    case FormContent_text: FormText_free(static_cast<FormText*>(content->data)); break;
    case FormContent_image: {
        auto* record = static_cast<FormImageRecord*>(content->data);
        // The image is released with the record, but the control stored beside it is only a
        // pointer and is left alone.
        if (record != nullptr)
            Image_release(record->image);
        Heap_free(record);
        break;
    }
    case FormContent_path: GfxPath_free(static_cast<GfxPath*>(content->data)); break;
    default: break;
    }
    Heap_free(content);
}

// Puts a new content with one share into the visual. The data is taken over only on success; after
// a failure the caller still owns it and must free it, and the visual keeps its old content.
ErrorNumber newContent(FormVisual* visual, std::uint32_t kind, void* data)
{
    auto* c = static_cast<FormVisualContent*>(Heap_alloc(sizeof(FormVisualContent)));
    if (c == nullptr)
        return Err_outOfMemory;
    c->refCount = 1;
    c->kind = kind;
    c->data = data;
    // Gives up only this visual's share, so copies that hold the old content keep it.
    releaseContent(visual->content);
    visual->content = c;
    return Err_none;
}

// The transform of a visual stretched over the item: the unit square onto
// the item's box plus its offset (the item's own transform in place of that),
// then the list transform.
GfxTransform stretched(const FormDrawContext* dc)
{
    const RenderItem* item = &dc->item->header;
    GfxTransform m;
    if (item->transform != nullptr) {
        m = *item->transform;
    } else {
        // The scale is the box's size and the offset its corner plus dx and dy. For a box from 10
        // to 110 with dx 5, x = 0 lands at 15 and x = 1 at 115.
        m = {item->box.x1 - item->box.x0, 0, 0, item->box.y1 - item->box.y0, item->box.x0 + item->dx,
             item->box.y0 + item->dy};
    }
    if (dc->transform != nullptr)
        GfxTransform_concat(&m, dc->transform);
    return m;
}

GfxColour colourOf(const FormVisual* visual)
{
    // The alpha is forced to full because the opacity is passed on separately when drawing. A
    // visual without a colour is drawn in opaque black.
    return visual->hasColour != 0 ? (visual->colour | 0xFF000000u) : GfxColour_make(0, 0, 0, 255);
}

ErrorNumber drawPath(const FormDrawContext* dc, const FormVisual* visual, const GfxPath* path,
                     const GfxTransform* m, const GfxStrokeStyle* stroke)
{
    // An opacity of 0, or a target without a surface, is a normal case with nothing to draw, so no
    // error is returned.
    if (visual->opacity == 0 || dc->target == nullptr || dc->target->surface == nullptr)
        return Err_none;
    GfxDrawState* state = dc->target->surface->drawState;
    GfxDrawState_setPath(state, path, 3, m, 0, stroke);
    GfxDrawState_setColour(state, colourOf(visual), visual->opacity);
    return Gfx_draw(state, nullptr, nullptr, dc->target);
}

ErrorNumber drawImage(const FormDrawContext* dc, const FormVisual* visual)
{
    auto* record = static_cast<FormImageRecord*>(visual->content->data);
    if (record == nullptr || record->image == nullptr)
        return Err_none;
    std::int32_t width = 0, height = 0, resolution = 0;
    // An image that cannot give its size yet is skipped without an error. The test also keeps zero
    // out of the divisions by width and height below.
    if (Image_layoutInfo(record->image, &width, &height, &resolution) != Err_none || width <= 0 || height <= 0)
        return Err_none;
    if (resolution < 1)
        resolution = 96;
    // The drawing is left to the cached-image item class, so a temporary item is filled with this
    // item's place and the visual's image, and is freed again after the call.
    auto* temp = reinterpret_cast<CachedImageItem*>(LayoutBox_alloc(&CachedImageItem_class, 0));
    if (temp == nullptr)
        return Err_outOfMemory;
    const RenderItem* item = &dc->item->header;
    temp->header.node = item->node;
    temp->header.box = item->box;
    temp->header.dx = item->dx;
    temp->header.dy = item->dy;
    // Only the quality bits are carried over; the other flags describe the form item and not this
    // temporary one.
    temp->header.flags |= item->flags & RenderItem_qualityMask;
    temp->image = record->image;
    // The opacity becomes the top byte of the colour: 128 gives 0x80000000.
    temp->colour = static_cast<ItemColour>(visual->opacity) << 24;
    temp->altText = dc->label;
    temp->width = width;
    temp->height = height;
    temp->resolution = static_cast<std::uint32_t>(resolution);
    // The product is formed in 64 bits because it can pass the 32-bit range: 96 times 26214400 is
    // 2516582400. For an image 200 wide the scale is then 12582912. Using x1 and y1 as the size
    // relies on a box that starts at 0, which is how FormCtl_layoutItem makes it.
    GfxTransform scale{static_cast<std::int32_t>(static_cast<std::int64_t>(resolution) * item->box.x1 / width), 0, 0,
                       static_cast<std::int32_t>(static_cast<std::int64_t>(resolution) * item->box.y1 / height), 0, 0};
    temp->header.transform = &scale;
    ErrorNumber e = CachedImageItem_class.render(dc->ctx, &temp->header, nullptr, dc->transform, dc->target,
                                                 dc->settings, nullptr);
    // The scale lives on this function's stack, so the item must let go of it before it is freed.
    temp->header.transform = nullptr;
    LayoutBox_free(&temp->header);
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Visuals

ErrorNumber FormVisual_create(FormVisual** out)
{
    // The zeroed memory means no content, no next visual, no colour and an opacity of 0. Paths and
    // images therefore stay invisible until an opacity is set.
    auto* v = static_cast<FormVisual*>(Heap_calloc(1, sizeof(FormVisual)));
    *out = v;
    if (v == nullptr)
        return Err_outOfMemory;
    v->rect = {0, 0x10000, 0, 0x10000};
    v->refCount = 1;
    return Err_none;
}

// Frees the visual with its last reference and gives up its share of the content. The next visual
// is not touched; a whole chain needs FormVisual_releaseChain.
void FormVisual_release(FormVisual* visual)
{
    if (visual == nullptr || --visual->refCount > 0)
        return;
    releaseContent(visual->content);
    Heap_free(visual);
}

void FormVisual_releaseChain(FormVisual* first)
{
    while (first != nullptr) {
        // Read before the release, which may free the visual that holds the link.
        FormVisual* next = first->next;
        FormVisual_release(first);
        first = next;
    }
}

// Makes a new visual that shares the content. Editing the text through one of them changes it for
// the other too; FormVisual_instantiate is the way to get a separate text.
ErrorNumber FormVisual_copy(FormVisual* visual, FormVisual** out)
{
    *out = nullptr;
    if (visual == nullptr)
        return Err_formNull;
    auto* v = static_cast<FormVisual*>(Heap_alloc(sizeof(FormVisual)));
    if (v == nullptr)
        return Err_outOfMemory;
    *v = *visual;
    // The plain struct copy also brought the source's count and link, so both are reset: the copy
    // starts with one owner and outside any chain.
    v->refCount = 1;
    v->next = nullptr;
    if (v->content != nullptr)
        ++v->content->refCount;
    *out = v;
    return Err_none;
}

// Makes a visual for a control from a template. A text gets its own buffer, since each control is
// edited separately, while images and paths are shared by raising their count.
ErrorNumber FormVisual_instantiate(const FormVisual* visual, FormVisual** out)
{
    *out = nullptr;
    if (visual == nullptr)
        return Err_formNull;
    auto* v = static_cast<FormVisual*>(Heap_alloc(sizeof(FormVisual)));
    if (v == nullptr)
        return Err_outOfMemory;
    *v = *visual;
    v->refCount = 1;
    v->next = nullptr;
    // The struct copy left the source's content in here. Without this reset newContent would give
    // up a share that the new visual does not hold, and the template could lose its content.
    v->content = nullptr;
    const FormVisualContent* c = visual->content;
    if (c != nullptr && c->kind == FormContent_text) {
        const auto* source = static_cast<const FormText*>(c->data);
        FormText* text = nullptr;
        ErrorNumber e = FormText_create(source->text, source->length, &text);
        if (e == Err_none) {
            // FormText_create receives only the characters, so these settings are carried over by
            // hand. The selection is not carried over.
            text->multiLine = source->multiLine;
            text->alignment = source->alignment;
            text->maskChar = source->maskChar;
            e = newContent(v, FormContent_text, text);
            // A failed newContent does not take the text, so it is freed here.
            if (e != Err_none)
                FormText_free(text);
        }
        if (e != Err_none) {
            // No content is attached on this path, so freeing the bare struct is enough.
            Heap_free(v);
            return e;
        }
    } else if (c != nullptr) {
        // The cast is needed only to raise the count; the shared data itself is not changed.
        v->content = const_cast<FormVisualContent*>(c);
        ++v->content->refCount;
    }
    *out = v;
    return Err_none;
}

void FormVisual_setRect(FormVisual* visual, const Rect* rect)
{
    if (visual != nullptr && rect != nullptr)
        visual->rect = *rect;
}

void FormVisual_getRect(const FormVisual* visual, Rect* rect)
{
    if (visual != nullptr && rect != nullptr)
        *rect = visual->rect;
}

void FormVisual_setStateMask(FormVisual* visual, std::uint8_t mask)
{
    if (visual != nullptr)
        visual->stateMask = mask;
}

std::uint8_t FormVisual_getStateMask(const FormVisual* visual)
{
    return visual != nullptr ? visual->stateMask : 0;
}

void FormVisual_setOpacity(FormVisual* visual, std::uint8_t opacity)
{
    if (visual != nullptr)
        visual->opacity = opacity;
}

// The separate mark is needed because 0 is a valid colour and could not stand for none set.
void FormVisual_setColour(FormVisual* visual, GfxColour colour)
{
    if (visual != nullptr) {
        visual->colour = colour;
        visual->hasColour = 1;
    }
}

// Overwrites the link without releasing the old next visual or adding a reference to the new one,
// so the caller must keep track of both.
void FormVisual_setNext(FormVisual* visual, FormVisual* next)
{
    if (visual != nullptr)
        visual->next = next;
}

FormVisual* FormVisual_getNext(const FormVisual* visual)
{
    return visual != nullptr ? visual->next : nullptr;
}

// On success the visual owns the image and releases it with its content. On failure only the
// record is freed, and the image still belongs to the caller.
ErrorNumber FormVisual_setImage(FormVisual* visual, ImageHandle* image, FormCtl* control)
{
    if (visual == nullptr)
        return Err_formNull;
    auto* record = static_cast<FormImageRecord*>(Heap_alloc(sizeof(FormImageRecord)));
    if (record == nullptr)
        return Err_outOfMemory;
    record->image = image;
    record->control = control;
    ErrorNumber e = newContent(visual, FormContent_image, record);
    if (e != Err_none)
        Heap_free(record);
    return e;
}

// The path is taken over only on success; every caller here frees it itself after an error.
ErrorNumber FormVisual_setPath(FormVisual* visual, GfxPath* path)
{
    if (visual == nullptr)
        return Err_formNull;
    return newContent(visual, FormContent_path, path);
}

// Takes over the text in every case, even for a null visual. A null text counts as an empty one.
ErrorNumber FormVisual_setText(FormVisual* visual, char16_t* text)
{
    if (visual == nullptr) {
        Heap_free(text);
        return Err_formNull;
    }
    // A visual that already has a text keeps its content object and only the characters are
    // replaced, so settings such as multiLine and maskChar survive.
    if (FormText* t = FormText_of(visual)) {
        std::uint32_t n = 0;
        if (text != nullptr)
            while (text[n] != 0 && n < 0x7FFFFFFF)
                ++n;
        t->selStart = 0;
        // Selecting from 0 to the full length turns the replacement below into a full exchange of
        // the text.
        t->selEnd = t->length;
        ErrorNumber e = FormText_replaceSelectionN(visual, text != nullptr ? text : u"", n);
        Heap_free(text);
        return e;
    }
    // A new text content over its own copy: the buffer grows and shrinks
    // with editing, so it is held in the text element's own allocation.
    FormText* t = nullptr;
    std::uint32_t n = 0;
    if (text != nullptr)
        while (text[n] != 0 && n < 0x7FFFFFFF)
            ++n;
    ErrorNumber e = FormText_create(text, n, &t);
    Heap_free(text);
    if (e != Err_none)
        return e;
    // On failure the visual keeps what it had, and the new text is still owned here.
    e = newContent(visual, FormContent_text, t);
    if (e != Err_none)
        FormText_free(t);
    return e;
}

// What comes back depends on the content: the characters for a text, a FormImageRecord for an
// image, a GfxPath for a path. The caller must know the kind. The data stays owned by the content
// and must not be freed.
void* FormVisual_getContentData(const FormVisual* visual)
{
    if (visual == nullptr || visual->content == nullptr)
        return nullptr;
    if (const FormText* t = FormText_of(visual))
        return t->text;
    return visual->content->data;
}

ErrorNumber FormVisual_makeRectPath(FormVisual* visual, const Rect* rect, int relative)
{
    if (visual == nullptr || rect == nullptr)
        return Err_formNull;
    GfxPath* path = nullptr;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    GfxRect r{rect->x0, rect->y0, rect->x1, rect->y1};
    // A relative path is moved to the origin and keeps its size: x from 10 to 30 becomes 0 to 20.
    // This is the form FormVisual_strokeRect needs, as it adds the item's corner itself.
    if (relative != 0)
        r = {0, 0, rect->x1 - rect->x0, rect->y1 - rect->y0};
    ErrorNumber e = GfxPath_addRect(path, &r);
    if (e == Err_none)
        e = FormVisual_setPath(visual, path);
    // The path is still owned here after any failure, whether in adding the rectangle or in
    // handing it to the visual.
    if (e != Err_none)
        GfxPath_free(path);
    return e;
}

ErrorNumber FormVisual_createBox(FormVisual** out, std::uint8_t stateMask, const Rect* rect, int relative,
                                 std::uint8_t opacity)
{
    ERR_TRY(FormVisual_create(out));
    (*out)->stateMask = stateMask;
    (*out)->opacity = opacity;
    (*out)->rect = *rect;
    ErrorNumber e = FormVisual_makeRectPath(*out, rect, relative);
    if (e != Err_none) {
        // A half-built visual is not handed out: the output is set back to null with the error.
        FormVisual_release(*out);
        *out = nullptr;
    }
    return e;
}

ErrorNumber FormVisual_draw(const FormDrawContext* dc, FormVisual* visual)
{
    if (dc == nullptr || visual == nullptr || visual->content == nullptr || dc->item == nullptr)
        return Err_none;
    switch (visual->content->kind) {
    case FormContent_text: return FormText_draw(visual, dc);
    // The opacity test stands here because drawImage does not make it, whereas drawPath has its
    // own.
    case FormContent_image: return visual->opacity != 0 ? drawImage(dc, visual) : Err_none;
    case FormContent_path: {
        // A path is taken to lie in the unit square, so it is stretched over the item's box.
        const GfxTransform m = stretched(dc);
        return drawPath(dc, visual, static_cast<GfxPath*>(visual->content->data), &m, nullptr);
    }
    default: return Err_none;
    }
}

ErrorNumber FormVisual_strokeRect(const FormDrawContext* dc, FormVisual* visual)
{
    if (dc == nullptr || visual == nullptr || visual->content == nullptr || dc->item == nullptr ||
        visual->content->kind != FormContent_path)
        return Err_none;
    const RenderItem* item = &dc->item->header;
    GfxTransform m;
    if (item->transform != nullptr) {
        m = *item->transform;
    } else {
        // Here the path is only moved and not scaled, so it must already be in the item's own
        // units and start at its corner. A path in the unit square would shrink to almost nothing.
        GfxTransform_setIdentity(&m);
        GfxTransform_translate(&m, item->box.x0 + item->dx, item->box.y0 + item->dy);
    }
    if (dc->transform != nullptr)
        GfxTransform_concat(&m, dc->transform);
    const GfxStrokeStyle style{4, 655, 0, 0, 0, nullptr};
    return drawPath(dc, visual, static_cast<GfxPath*>(visual->content->data), &m, &style);
}

ErrorNumber FormVisual_caret(FormVisual* visual, std::uint32_t index, RectPoint* top, RectPoint* bottom, int tieBreak)
{
    *top = {0, 0};
    *bottom = {0, 0};
    // The points were set to zero first, so a visual without a text gives a defined position and
    // no error.
    if (FormText_of(visual) == nullptr)
        return Err_none;
    return FormText_caretPosition(visual, index, top, bottom, tieBreak);
}

ErrorNumber FormVisual_hitTest(FormVisual* visual, std::uint32_t* index, RectPoint point)
{
    *index = 0;
    if (FormText_of(visual) == nullptr)
        return Err_none;
    return FormText_hitTest(visual, index, point);
}

// ---------------------------------------------------------------------------
// Shapes

ErrorNumber FormShape_buildPath(const FormShape* shape, const std::int32_t rect[4], GfxPath** out)
{
    *out = nullptr;
    // The units are used as divisors below, so a shape with a zero unit is refused.
    if (shape == nullptr || shape->points == nullptr || shape->xUnit == 0 || shape->yUnit == 0)
        return Err_formNull;
    // The number of points is in bits 8 to 14 of the word: 0x0500 gives 5. Each point takes two
    // entries, x and then y.
    const std::uint32_t count = (shape->countWord >> 8) & 0x7F;
    // Size of one grid step, cut to a whole number: a width of 100 over 3 units gives 33, so a
    // point at 3 lands on 99. The rectangle's corner is not added, so the path is relative to it.
    const std::int32_t sx = (rect[2] - rect[0]) / shape->xUnit;
    const std::int32_t sy = (rect[3] - rect[1]) / shape->yUnit;
    GfxPath* path = nullptr;
    ERR_TRY(GfxPath_create(&path, 0x10000));
    ErrorNumber e = Err_none;
    for (std::uint32_t i = 0; i < count && e == Err_none; ++i) {
        const std::int32_t x = shape->points[2 * i] * sx, y = shape->points[2 * i + 1] * sy;
        // The first point opens the outline and the others draw lines from it; the close below
        // adds the last edge, so a shape need not repeat its first point.
        e = i == 0 ? GfxPath_moveTo(path, x, y) : GfxPath_lineTo(path, x, y);
    }
    if (e == Err_none)
        e = GfxPath_close(path);
    if (e != Err_none) {
        GfxPath_free(path);
        return e;
    }
    GfxPath_trim(path);
    *out = path;
    return Err_none;
}

// Builds a template visual from a polygon and adds it to the class record. The path is scaled to
// the record's own shape rectangle, so that must be set before the call.
ErrorNumber FormClass_addShape(FormCtlClass* record, std::uint8_t stateMask, const FormShape* shape,
                               std::uint32_t colour)
{
    GfxPath* path = nullptr;
    ERR_TRY(FormShape_buildPath(shape, record->shape, &path));
    FormVisual* v = nullptr;
    ErrorNumber e = FormVisual_create(&v);
    if (e == Err_none)
        e = FormVisual_setPath(v, path);
    if (e != Err_none) {
        GfxPath_free(path);  // a visual takes the path only when it succeeds
        FormVisual_release(v);
        return e;
    }
    v->stateMask = stateMask & 15;
    // The lowest byte is the alpha and also the opacity; the others are passed in reverse order,
    // so 0x336699FF gives 0x99, 0x66, 0x33 and 0xFF. A colour of 0 leaves the opacity at 0, and
    // the shape is not drawn until one is set.
    if (colour != 0) {
        v->hasColour = 1;
        v->colour = GfxColour_make((colour >> 8) & 0xFF, (colour >> 16) & 0xFF, colour >> 24, colour & 0xFF);
        v->opacity = static_cast<std::uint8_t>(colour & 0xFF);
    }
    // Walks the links themselves and not the visuals, so an empty list needs no special case.
    // Adding at the end keeps the templates in the order they were registered.
    FormVisual** tail = &record->templates;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = v;
    return Err_none;
}

ErrorNumber FormClass_addVisual(FormCtl*, FormCtlClass* record, EngineContext*, std::uint8_t stateMask,
                                FormVisualMaker maker, void* makerArg, void* data)
{
    if (record == nullptr || maker == nullptr)
        return Err_formNull;
    FormVisual* v = nullptr;
    ERR_TRY(FormVisual_create(&v));
    v->stateMask = stateMask;
    // The maker fills in the content. If it fails, the release below also frees whatever it had
    // attached by then, so the maker must not free that itself.
    ErrorNumber e = maker(v, makerArg, data);
    if (e != Err_none) {
        FormVisual_release(v);
        return e;
    }
    FormVisual** tail = &record->templates;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = v;
    return Err_none;
}

// ---------------------------------------------------------------------------
// Entry points

ErrorNumber FormCtl_draw(EngineContext* ctx, FormCtl* control, FormControlItem* item, const GfxTransform* transform,
                         const RenderTarget* target, const RenderSettings* settings)
{
    if (control == nullptr || item == nullptr)
        return Err_formNull;
    FormCtl* root = FormCtl_getRoot(control);
    // Draw and layout take the same lock, that of the root, so a control is not drawn while its
    // tree is being laid out.
    PalLockGuard hold(&root->lock);
    const std::uint32_t shown = FormCtlFlag_placed | FormCtlFlag_shown;
    // The root must be placed and shown, and the control must be laid out as well. FormCtl_layout
    // clears that last flag while it works, so a control whose layout failed is skipped here.
    if ((root->flags & shown) != shown || (control->flags & (shown | FormCtlFlag_laidOut)) !=
                                              (shown | FormCtlFlag_laidOut))
        return Err_none;
    for (FormListNode* n = control->classData != nullptr ? control->classData->head : nullptr; n != nullptr;
         n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        // The first class record with a draw slot does all the drawing; later records are not
        // asked.
        if (r->draw != nullptr)
            return r->draw(ctx, control, r, item, transform, target, settings);
    }
    return Err_none;
}

ErrorNumber FormCtl_layout(EngineContext* ctx, FormCtl* control, FormLayoutRequest* request)
{
    if (control == nullptr)
        return Err_formNull;
    FormCtl* root = FormCtl_getRoot(control);
    PalLockGuard hold(&root->lock);
    // Cleared before the work begins, so an early return on an error leaves the control marked as
    // not laid out.
    control->flags &= ~FormCtlFlag_laidOut;
    // A control that is not constructed yet returns success but stays unmarked, and FormCtl_draw
    // then leaves it out.
    if ((control->flags & FormCtlFlag_constructed) == 0)
        return Err_none;
    for (FormListNode* n = control->classData != nullptr ? control->classData->head : nullptr; n != nullptr;
         n = n->next) {
        auto* r = static_cast<FormCtlClass*>(n->value);
        if (r->layout != nullptr) {
            ERR_TRY(r->layout(ctx, control, r, request));
            break;
        }
    }
    // Also reached when no class has a layout slot: such a control counts as laid out and can be
    // drawn.
    control->flags |= FormCtlFlag_laidOut;
    return Err_none;
}

ErrorNumber FormCtl_getBounds(FormCtl* control, const RenderItem*, Rect* rect)
{
    return FormCtl_getRect(control, rect);
}

int FormCtl_hitTest(FormCtl*, Umo_Node* node, std::int32_t x, std::int32_t y, Umo_Node** nodeOut, RectPoint* pointOut)
{
    if (nodeOut != nullptr)
        *nodeOut = node;
    if (pointOut != nullptr)
        *pointOut = {x, y};
    // The control claims every point it is asked about, so the caller must already have tested the
    // point against the bounds.
    return 1;
}

namespace {

FormCtl* controlOfNode(Umo_Node* node)
{
    // The form-control test must pass before the cast below, which is valid only for such nodes. A
    // node that is being destroyed is treated as having no control.
    if (node == nullptr || !Umo_Node_isFormControl(node) || (node->flags & Umo_NodeFlag_destroying) != 0)
        return nullptr;
    return static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object);
}

}  // namespace

ErrorNumber FormCtl_layoutItem(LayoutContext* context, Umo_Node* element, const LayoutBox* box, Rect* placed,
                               std::int32_t availableWidth, std::int32_t, ItemList* target, int forcedWidth)
{
    FormCtl* control = controlOfNode(element);
    if (control == nullptr || context == nullptr)
        return Err_layoutNoItem;
    if ((control->flags & FormCtlFlag_shown) == 0)
        return Err_layoutNoItem;  // a hidden input takes no room
    EngineContext* ctx = context->engine;
    FormLayoutRequest request{};
    TextStyle style{};
    // Font and size are taken as a pair from the style, or else both from the defaults, so the two
    // sources are not mixed.
    if (box != nullptr && TextStyle_fromBox(context, box, &style) == Err_none &&
        style.instance != nullptr) {
        request.style.font = style.instance;
        request.style.size = style.size;
    } else {
        ERR_TRY(FormCtl_getDefaultFont(ctx, &request.style.font));
        // The 9 stands if the default size cannot be read, as that error is ignored. Sizes are
        // 16.16 fixed point, so 9 becomes 589824.
        std::uint16_t points = 9;
        (void)FormCtl_getDefaultSize(ctx, &points);
        request.style.size = static_cast<std::int32_t>(points) << 16;
    }
    // Both a width and a height from the style give the control its box
    // (never smaller than what it needs); otherwise it sizes itself.
    std::int32_t width = 0, height = 0;
    const bool hasWidth = box != nullptr && LayoutBox_getWidth(box, &width, 0, availableWidth) != 0 && width > 0;
    const bool hasHeight = box != nullptr && LayoutBox_getHeight(box, &height, 0, 0x7FFFFFFF) != 0 && height > 0;
    request.autoSize = 1;
    // One dimension alone is not enough; the control then sizes itself unless the width is forced.
    // With both, a width of 50 for a control that needs 80 gives 80.
    if (hasWidth && hasHeight) {
        std::int32_t w = 0, h = 0;
        ERR_TRY(FormCtl_callIntrinsicSize(ctx, control, &request.style, &w, &h));
        request.autoSize = 0;
        request.rect = {0, 0, std::max(width, w), std::max(height, h)};
    }
    // A forced width comes last and replaces the box above. The available width is used as it is,
    // even below what the control needs, while the height still does not fall below the needed
    // one.
    if (forcedWidth != 0 && availableWidth > 0) {
        request.autoSize = 0;
        std::int32_t w = 0, h = 0;
        ERR_TRY(FormCtl_callIntrinsicSize(ctx, control, &request.style, &w, &h));
        request.rect = {0, 0, availableWidth, hasHeight ? std::max(height, h) : h};
    }
    ERR_TRY(FormCtl_layout(ctx, control, &request));
    // The rectangle is read back from the control and not from the request, because a control that
    // sized itself has settled it only during the layout.
    Rect r;
    ERR_TRY(FormCtl_getRect(control, &r));
    auto* item = reinterpret_cast<FormControlItem*>(LayoutBox_alloc(&FormControlItem_class, 0));
    if (item == nullptr)
        return Err_outOfMemory;
    item->header.node = element;
    // The item's box starts at 0 and keeps only the size; the same box is what the caller receives
    // as the placed area.
    item->header.box = {0, 0, r.x1 - r.x0, r.y1 - r.y0};
    ItemList_append(target, &item->header);
    *placed = item->header.box;
    return Err_none;
}
