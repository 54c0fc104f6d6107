// The visual elements a form control draws itself from (filled shapes,
// stroked outlines, images, texts), the polygon shapes of the built-in looks
// defined in the unit square, the layout request a control receives, the
// class registrations and the entry points through which layout and the
// renderer's form-control item reach a control.
#pragma once

#include <cstdint>

#include "engine/render/render_item.h"
#include "forms/form_controls.h"
#include "forms/form_text.h"

struct GfxPath;
struct ImageHandle;
struct LayoutContext;
struct LayoutBox;
struct ItemList;

enum : std::uint32_t {
    FormContent_copying = 1,
    FormContent_text = 2,
    FormContent_image = 3,
    FormContent_path = 4,
};

struct FormVisualContent {
    std::int32_t refCount;
    std::uint32_t kind;
    void* data;  // FormText, FormImageRecord or GfxPath
};

struct FormImageRecord {
    ImageHandle* image;
    FormCtl* control;  // resized when the image's size becomes known
};

struct FormVisual {
    std::uint8_t stateMask;  // visual states it shows in; 15 always
    std::uint32_t hasColour;
    GfxColour colour;  // without one: black
    std::uint8_t opacity;  // 0 draws nothing
    Rect rect;
    FormVisualContent* content;  // shared between copies
    std::uint16_t refCount;
    FormVisual* next;
};

// A polygon in the unit square: count points (x, y pairs of 16.16 words).
struct FormShape {
    std::uint32_t countWord;  // the point count in bits 8-14
    std::int32_t xUnit, yUnit;
    const std::int32_t* points;
};
// A row of a class's shape table: colour word 0xBBGGRRAA.
struct FormShapeRow {
    std::uint8_t stateMask;
    std::uint8_t shape;
    std::uint32_t colour;
};

// What layout hands a control's layout slot.
struct FormLayoutRequest {
    FormTextStyle style;
    std::uint32_t autoSize;  // 0: rect is the control's box; 1: the control sizes itself
    Rect rect;
    std::uint32_t unused[3];
    Rect result;  // written by a self-sizing control
};

// Where and how one visual is drawn.
struct FormDrawContext {
    EngineContext* ctx;
    FormCtl* control;
    FormControlItem* item;
    const GfxTransform* transform;  // the list transform
    const RenderTarget* target;
    const RenderSettings* settings;
    const char16_t* label;
};

// ---- Visuals ----

[[nodiscard]] ErrorNumber FormVisual_create(FormVisual** out);
void FormVisual_release(FormVisual* visual);
// Releases a chain linked through next.
void FormVisual_releaseChain(FormVisual* first);
[[nodiscard]] ErrorNumber FormVisual_copy(FormVisual* visual, FormVisual** out);
// A copy with its own text (a text content is copied deeply).
[[nodiscard]] ErrorNumber FormVisual_instantiate(const FormVisual* visual, FormVisual** out);
void FormVisual_setRect(FormVisual* visual, const Rect* rect);
void FormVisual_getRect(const FormVisual* visual, Rect* rect);
void FormVisual_setStateMask(FormVisual* visual, std::uint8_t mask);
std::uint8_t FormVisual_getStateMask(const FormVisual* visual);
void FormVisual_setOpacity(FormVisual* visual, std::uint8_t opacity);
void FormVisual_setColour(FormVisual* visual, GfxColour colour);
void FormVisual_setNext(FormVisual* visual, FormVisual* next);
FormVisual* FormVisual_getNext(const FormVisual* visual);
[[nodiscard]] ErrorNumber FormVisual_setImage(FormVisual* visual, ImageHandle* image, FormCtl* control);
// Takes the path over on success only; on failure it stays the caller's.
[[nodiscard]] ErrorNumber FormVisual_setPath(FormVisual* visual, GfxPath* path);
// On a text content: replaces all of it by text (freed here); otherwise a
// new text content holding text (taken over). A null text is the empty one.
[[nodiscard]] ErrorNumber FormVisual_setText(FormVisual* visual, char16_t* text);
void* FormVisual_getContentData(const FormVisual* visual);
[[nodiscard]] ErrorNumber FormVisual_makeRectPath(FormVisual* visual, const Rect* rect, int relative);
[[nodiscard]] ErrorNumber FormVisual_createBox(FormVisual** out, std::uint8_t stateMask, const Rect* rect,
                                               int relative, std::uint8_t opacity);
[[nodiscard]] ErrorNumber FormVisual_draw(const FormDrawContext* dc, FormVisual* visual);
[[nodiscard]] ErrorNumber FormVisual_caret(FormVisual* visual, std::uint32_t index, RectPoint* top,
                                           RectPoint* bottom, int tieBreak);
[[nodiscard]] ErrorNumber FormVisual_hitTest(FormVisual* visual, std::uint32_t* index, RectPoint point);
[[nodiscard]] ErrorNumber FormVisual_strokeRect(const FormDrawContext* dc, FormVisual* visual);

// ---- Shapes ----

[[nodiscard]] ErrorNumber FormShape_buildPath(const FormShape* shape, const std::int32_t rect[4], GfxPath** out);
[[nodiscard]] ErrorNumber FormClass_addShape(FormCtlClass* record, std::uint8_t stateMask, const FormShape* shape,
                                             std::uint32_t colour);
using FormVisualMaker = ErrorNumber (*)(FormVisual* visual, void* arg, void* data);
[[nodiscard]] ErrorNumber FormClass_addVisual(FormCtl* control, FormCtlClass* record, EngineContext* ctx,
                                              std::uint8_t stateMask, FormVisualMaker maker, void* makerArg,
                                              void* data);

// The image visual of a button's picture address, requested from the image
// manager.
[[nodiscard]] ErrorNumber FormCtl_loadSkinImage(FormCtl* control, FormVisual* visual, const Url* address, std::int32_t value);

// ---- Class list ----

// Registers the classes 10, 11, 12, 14, 13, 16, 18, 15 and 21 in that
// order; 1 when one cannot be made (FormClasses_unregisterAll frees the rest).
[[nodiscard]] ErrorNumber FormClasses_registerAll(EngineContext* ctx);
void FormClasses_unregisterAll(EngineContext* ctx);
// The draw slot of class 10: the control's background.
ErrorNumber FormBase_draw(EngineContext* ctx, FormCtl* control, FormCtlClass* record, FormControlItem* item,
                          const GfxTransform* transform, const RenderTarget* target, const RenderSettings* settings);
// The text visual of a text field, option or button label; null when none.
FormVisual* FormCtl_textVisual(FormCtl* control);

// ---- Entry points ----

ErrorNumber FormCtl_draw(EngineContext* ctx, FormCtl* control, FormControlItem* item, const GfxTransform* transform,
                         const RenderTarget* target, const RenderSettings* settings);
ErrorNumber FormCtl_layout(EngineContext* ctx, FormCtl* control, FormLayoutRequest* request);
ErrorNumber FormCtl_getBounds(FormCtl* control, const RenderItem* item, Rect* rect);
int FormCtl_hitTest(FormCtl* control, Umo_Node* node, std::int32_t x, std::int32_t y, Umo_Node** nodeOut,
                    RectPoint* pointOut);

// The form-control item of a control element for layout: the control laid
// out for the box's style within the available width, appended to target.
ErrorNumber FormCtl_layoutItem(LayoutContext* context, Umo_Node* element, const LayoutBox* box, Rect* placed,
                               std::int32_t availableWidth, std::int32_t availableHeight, ItemList* target,
                               int forcedWidth);
