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

// Class 12: a push button's picture.
struct FormButtonData {
    Url* picture;  // owned
    std::uint32_t resolution;
};

// Class 16: the text field and area.
struct FormTextFieldData {
    FormVisual* text;  // its text element
    std::uint32_t editable;
    std::uint32_t maxLength;
    std::uint16_t columns;
    std::uint16_t rows;
};

// Class 18: the select list.
struct FormSelectData {
    std::uint32_t multiple;
    std::uint32_t visibleRows;
    std::uint32_t firstVisible;
};

// Class 21: the option.
struct FormOptionData {
    FormVisual* text;
};

// The instance data of a control's record of classId, or null.
void* FormCtl_instanceOf(const FormCtl* control, std::uint32_t classId);
// Stores the low 16 bits of a toggle item's state, mirrors the visual state
// into the control flags, tells the owner (checked 0, unchecked 1) and asks
// for a repaint.
void FormToggle_setState(FormCtl* control, std::uint32_t state, int notify);
