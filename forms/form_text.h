// The text element of the form controls: the UTF-16 edit buffer with its
// selection and optional password mask, its layout into one unwrapped line
// or wrapped lines inside the element's rectangle, scrolling, the mapping of
// points to character indices and of indices to caret segments, and the
// drawing of the visible lines. 16.16 inches, y upward; line rectangles are
// relative to the element's top-left corner (y down as negative values).
#pragma once

#include <cstdint>

#include "fonts/font_engine.h"
#include "platform/error.h"
#include "runtime/rect.h"

struct FormVisual;
struct FormDrawContext;

// Most code units a text element holds: lengths and indices are 16-bit.
// An insertion that would go beyond it is cut (never inside a surrogate
// pair) so that the buffer and its length always agree.
constexpr std::uint32_t FormText_maxLength = 65535;

// The text style a layout request carries at its head (nine words).
struct FormTextStyle {
    std::uint32_t reserved0;
    std::uint32_t flags;  // run flags; 0x20 right-to-left start
    std::int32_t size;    // 16.16 points
    FontInstance* font;
    std::uint32_t reserved4, reserved5;
    TextDecoration options;  // handed to every measuring and drawing call
};

struct FormTextLine {
    const char16_t* text;  // the buffer or its masked copy
    std::uint16_t start;
    std::uint16_t count;
    Rect row;  // the band of the line, for hit testing
    Rect box;  // the measured box of its characters
    FormTextLine* next;
};

struct FormTextLayout {
    FormTextStyle style;  // of the last layout, with the size used
    std::uint16_t lineCount;
    std::uint16_t visibleLines;
    std::uint16_t firstLine;  // vertical scroll position
    std::uint16_t firstChar;  // horizontal scroll position of one line
    std::uint16_t lastChar;   // one past the last visible character of one line
    FormTextLine* first;
    FormTextLine* last;
};

// Alignment: low byte horizontal, bits 8-15 vertical.
enum : std::uint32_t {
    FormAlign_left = 1,
    FormAlign_centre = 2,
    FormAlign_right = 3,
    FormAlign_bottom = 0x100,
    FormAlign_middle = 0x200,
    FormAlign_top = 0x300,
};

struct FormText {
    std::uint32_t multiLine;
    std::uint32_t alignment;
    char16_t* text;    // NUL-terminated, owned
    char16_t* masked;  // length mask characters while a mask is set
    char16_t maskChar;
    FormTextLayout* layout;
    std::uint16_t selStart;
    std::uint16_t selEnd;
    std::uint16_t length;
};

// A text of length units (copied; cut as FormText_maxLength says) with a new
// empty layout. 1 when out of memory.
[[nodiscard]] ErrorNumber FormText_create(const char16_t* text, std::uint32_t length, FormText** out);
void FormText_free(FormText* text);
// The text of a visual whose content is text, else null.
FormText* FormText_of(const FormVisual* visual);

// ---- Buffer and selection ----

void FormText_setSelectionStart(FormVisual* visual, std::uint32_t index);
void FormText_setSelectionEnd(FormVisual* visual, std::uint32_t index);
std::uint16_t FormText_getSelectionStart(const FormVisual* visual);
std::uint16_t FormText_getSelectionEnd(const FormVisual* visual);
std::uint16_t FormText_getLength(const FormVisual* visual);
// Replaces the selection by text (zero-terminated), then lays out again;
// 1 when the buffer cannot grow (the text is left as it was).
[[nodiscard]] ErrorNumber FormText_replaceSelection(FormVisual* visual, const char16_t* text);
[[nodiscard]] ErrorNumber FormText_replaceSelectionN(FormVisual* visual, const char16_t* text, std::uint32_t length);
// Key 5 deletes forward, key 6 backward (a surrogate pair as one).
[[nodiscard]] ErrorNumber FormText_deleteChar(FormVisual* visual, std::uint32_t key);
void FormText_setMultiLine(FormVisual* visual, std::uint32_t flag);
void FormText_setMaskChar(FormVisual* visual, char16_t maskChar);
void FormText_setAlignment(FormVisual* visual, std::uint32_t alignment);

// ---- Layout and geometry ----

[[nodiscard]] ErrorNumber FormText_layout(FormVisual* visual, FormTextStyle* style);
[[nodiscard]] ErrorNumber FormText_layoutSingleLine(FormVisual* visual, FormTextStyle* style);
[[nodiscard]] ErrorNumber FormText_layoutLines(FormVisual* visual, FormTextStyle* style);
[[nodiscard]] ErrorNumber FormText_scrollToCaret(FormVisual* visual, std::uint32_t index);
// The index nearest to (x, y), relative to the element's left and top edges.
[[nodiscard]] ErrorNumber FormText_hitTest(FormVisual* visual, std::uint32_t* index, RectPoint point);
// The caret segment of index, in the element's space.
[[nodiscard]] ErrorNumber FormText_caretPosition(FormVisual* visual, std::uint32_t index, RectPoint* top,
                                                 RectPoint* bottom, int nextLineAtBoundary);
[[nodiscard]] ErrorNumber FormText_draw(FormVisual* visual, const FormDrawContext* drawContext);

// ---- Line list ----

[[nodiscard]] ErrorNumber FormTextLayout_create(FormTextLayout** out);
void FormTextLayout_free(FormTextLayout* layout);
void FormTextLayout_clearLines(FormTextLayout* layout);
[[nodiscard]] ErrorNumber FormTextLine_create(FormTextLine** out);
void FormTextLayout_append(FormTextLayout* layout, FormTextLine* line);
