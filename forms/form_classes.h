// What the form-control classes keep per control (the instance data of
// their class-data records), shared by the class list and the value and
// state operations.
#pragma once

#include <cstdint>

#include "forms/form_controls.h"
#include "forms/form_visual.h"

// Class 11: the toggle item's state word (FormCtlState): low four bits the
// visual state (1 plain, 2 second look, 4 checked, selected or pressed, 8
// disabled), 16 checked or selected by default.
struct FormToggleData {
    std::uint32_t state;
    FormVisual* visuals;  // the control's copies of its class's templates
};

// Class 12: a push button's picture and arrow.
struct FormButtonData {
    Url* picture;  // owned
    std::uint32_t resolution;
    std::uint32_t arrow;  // 0 none, 1 left, 2 right, 3 up, 4 down
    FormVisual* pictureVisual;  // the image drawn in place of the shapes
};

// Class 16: the text field and area.
struct FormTextFieldData {
    FormVisual* text;  // its text element
    std::uint32_t editable;
    std::uint32_t maxLength;  // FormText_maxLength: none
    std::uint16_t columns;
    std::uint16_t rows;
    std::uint32_t focused;   // between a focus and a blur event
    std::uint32_t dragging;  // between pointer down and up
    std::uint32_t dragAnchor;
    FormCtl* vScroll;  // a text area's scroll bar (a part)
    Rect textRect;
    std::int32_t lineHeight;
    FormVisual* frame;
};

// Class 18: the select list.
struct FormSelectData {
    std::uint32_t multiple;
    std::uint32_t visibleRows;   // rows shown
    std::uint32_t firstVisible;  // the top row
    std::uint32_t dropDown;      // 1 until a row count is given
    std::uint32_t currentRow;
    std::uint32_t rowAtFocus;
    FormCtl* vScroll;  // the scroll bar (a part)
    Rect listRect;
    std::int32_t rowHeight;
    FormVisual* frame;
    // The options in order (the children of class 21), for direct access
    // by index: a list of thousands scrolls without walking it.
    FormCtl** options;
    std::uint32_t optionCount;
    std::uint32_t optionCapacity;
    // The widest and tallest option text in the style last measured.
    FontInstance* measuredFont;
    std::int32_t measuredSize;
    std::int32_t widest, tallest;
    std::uint32_t measured;
    // The window of options last given the shown flag, and its style.
    std::uint32_t shownFirst, shownCount;
    FormTextStyle style;
};

// Class 21: the option.
struct FormOptionData {
    FormVisual* text;
};

// The instance data of a control's record of classId, or null.
void* FormCtl_instanceOf(const FormCtl* control, std::uint32_t classId);
// The first record of a control's chain (its own class).
FormCtlClass* FormCtl_ownRecord(const FormCtl* control);
// Stores the low 16 bits of a toggle item's state, mirrors the visual state
// into the control flags, tells the owner (checked 0, unchecked 1) and asks
// for a repaint.
void FormToggle_setState(FormCtl* control, std::uint32_t state, int notify);

// ---- Shared by the classes ----

// The request's style, or the control's font and size, or the module's.
[[nodiscard]] ErrorNumber FormStyle_for(EngineContext* ctx, FormCtl* control, const FormLayoutRequest* request,
                                        FormTextStyle* out);
// Width of text and the height of a line ("Xg") in a style.
[[nodiscard]] ErrorNumber FormStyle_measureLine(const FormTextStyle& style, const char16_t* text,
                                                std::int32_t* width, std::int32_t* height);
// Width and height of the measured box of length units of text.
[[nodiscard]] ErrorNumber FormStyle_measureBox(const FormTextStyle& style, const char16_t* text,
                                               std::uint32_t length, std::int32_t* width, std::int32_t* height);
FormDrawContext FormDraw_context(EngineContext* ctx, FormCtl* control, FormControlItem* item,
                                 const GfxTransform* transform, const RenderTarget* target,
                                 const RenderSettings* settings);
// Fills rect (the control's space) in colour at opacity.
ErrorNumber FormDraw_fillRect(const FormDrawContext& dc, const Rect& rect, GfxColour colour, std::uint32_t opacity);
// A new rectangle outline over bounds in place of *frame.
[[nodiscard]] ErrorNumber FormDraw_replaceFrame(FormVisual** frame, const Rect& bounds);
// Strokes the outline made over bounds in black.
ErrorNumber FormDraw_strokeFrame(const FormDrawContext& dc, FormVisual* frame, const Rect& bounds);
