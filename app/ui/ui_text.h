// Text of the user interface, written with the UI font through the font
// engine: measuring single and multi-line text in pixels, alignment,
// shortening with an ellipsis, drawing into image elements, the label
// element and the tooltip bubble.
#pragma once

#include <cstdint>

#include "platform/error.h"

struct FontInstance;
struct SkinImageSet;
struct UiElement;
struct UiScene;

enum : std::int32_t {
    UiAlign_left = 0,
    UiAlign_right = 1,
    UiAlign_centre = 2,
    UiAlign_top = 0,
    UiAlign_bottom = 1,  // labels: the descent line; text drawn into images: the baseline
    UiAlign_middle = 2,
};

enum : std::int32_t {
    UiEllipsis_middle = 0,
    UiEllipsis_start = 1,
    UiEllipsis_end = 2,
};

// A text style, copied freely.
struct UiTextStyle {
    FontInstance* font;   // the UI font (borrowed)
    std::int32_t size;    // 16.16 points
    std::uint32_t colour; // 0x00RRGGBB
    std::uint32_t reserved;
    // Rendering options, handed to every draw: run flags, 0, opacity in the
    // low byte (255 opaque), 0, the display resolution.
    std::uint32_t options[5];
    std::int32_t alignX;  // UiAlign_left, right, centre
    std::int32_t alignY;  // UiAlign_top, bottom, middle
};

// The default style over a font: size, colour, options {0, 0, 255, 0, resolution}, top-left.
UiTextStyle UiTextStyle_make(FontInstance* font, std::int32_t size, std::uint32_t colour, std::uint32_t resolution);
// The run flags and opacity the options carry.
std::uint32_t UiTextStyle_runFlags(const UiTextStyle* style);
std::uint32_t UiTextStyle_opacity(const UiTextStyle* style);

// The size of text (length code units, < 0: up to the NUL) at resolution r:
// lines cut at line feeds, empty lines adding nothing; width of the widest
// line and the sum of the heights in pixels, the low 16 bits of the
// unrounded products in fracWidth and fracHeight; *fitCount the characters
// of the last line that fit in maxWidth pixels. When the font engine cannot
// measure, width is 8 pixels per character and height 0. Outputs optional.
void UiText_measure(std::uint32_t resolution, const UiTextStyle* style, const char16_t* text, std::int32_t length,
                    std::int32_t* width, std::int32_t* height, std::int32_t* fracWidth, std::int32_t* fracHeight,
                    std::int32_t maxWidth, std::int32_t* fitCount);
// UiText_measure with maxWidth 32767.
void UiText_size(std::uint32_t resolution, const UiTextStyle* style, const char16_t* text, std::int32_t length,
                 std::int32_t* width, std::int32_t* height, std::int32_t* fracWidth, std::int32_t* fracHeight);
// Draws text into an image element at (x, y) pixels of its image (y
// downward) with the style's alignments (vertical 1: the baseline at y).
// Nothing for null or empty text or a length beyond the text.
void UiText_drawInto(SkinImageSet* skin, const UiTextStyle* style, UiElement* imageElement, const char16_t* text,
                     std::int32_t length, std::int32_t x, std::int32_t y);
// Shortens the heap text *text in place to fit maxWidth pixels with the
// ellipsis text in mode UiEllipsis_*; *text becomes null (freed) when not
// even the ellipsis fits. Out of memory leaves the text unchanged.
void UiText_ellipsize(std::uint32_t resolution, const UiTextStyle* style, char16_t** text, std::int32_t maxWidth,
                      const char16_t* ellipsis, std::int32_t mode);
// A framed box of one or two centred lines (padded 4 pixels on each side),
// background 0x00RRGGBB, border 0x00BBGGRR, on top of its pane. The style's
// alignments become centre. Null when it cannot be made.
UiElement* UiText_createBubble(SkinImageSet* skin, UiElement* parent, std::uint32_t background, std::uint32_t border,
                               const char16_t* line1, const char16_t* line2, UiTextStyle* style);
// A bubble of the text, split in two lines at a space near its middle when
// it is maxWidth pixels wide or more (maxWidth null: one line).
UiElement* UiText_createWrappedBubble(const std::int32_t* maxWidth, SkinImageSet* skin, UiElement* parent,
                                      std::uint32_t background, std::uint32_t border, const char16_t* text,
                                      UiTextStyle* style);
// A slot element with text drawn at its centre (7 points; pressed moves it
// down and right by one pixel; slots 67 and 68 one pixel higher).
UiElement* Skin_createLabelledSlotElement(SkinImageSet* skin, std::int32_t slot, UiElement* parent,
                                          std::int32_t pressed, const char16_t* text, const UiTextStyle* style);

// The label element: text measured once at creation.
struct UiLabel;
UiElement* UiLabel_create(UiScene* scene, const char16_t* text, const UiTextStyle* style, UiElement* parent);
// Replaces the text (null or empty clears it) without measuring again. 1
// when out of memory.
[[nodiscard]] ErrorNumber UiLabel_setText(UiElement* label, const char16_t* text);
