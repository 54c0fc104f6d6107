// The engine's default style table.
#include "engine/layout/default_style.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/property.h"
#include "platform/heap.h"

namespace {

// One row per property with an initial value. For a keyword value the keyword itself sits in type
// and data0 stays 0; for a typed value data0 carries the payload.
struct Initial {
    // Used directly as the index into the slots of DefaultStyle_init, so the caller's array must
    // reach the highest id listed, 154.
    std::uint32_t id;
    std::uint16_t type;
    // Lengths are 16.16 inches: 12 points are 12/72 inch, and 65536 * 12 / 72 rounds to the 10923
    // of the font size row.
    std::intptr_t data0;
};

// The constant is unsigned before the cast, so a 64-bit intptr_t holds it without sign extension;
// a 32-bit one holds the same bits as a negative number.
constexpr std::intptr_t opaqueBlack = static_cast<std::intptr_t>(0xFF000000u);  // bytes 0, 0, 0, 255

// Every id with an initial value; ids not listed have none.
constexpr Initial initials[] = {
    {UmoProp_backgroundAttachment, UmoKw_scroll, 0},
    {UmoProp_backgroundColor, UmoKw_transparent, 0},
    {UmoProp_backgroundPositionX, UmoType_percent, 0},
    {UmoProp_backgroundPositionY, UmoType_percent, 0},
    {UmoProp_backgroundRepeat, UmoKw_repeat, 0},
    {UmoProp_borderCollapse, UmoKw_collapse, 0},
    {UmoProp_borderTopColor, UmoType_colour, opaqueBlack},
    {UmoProp_borderRightColor, UmoType_colour, opaqueBlack},
    {UmoProp_borderBottomColor, UmoType_colour, opaqueBlack},
    {UmoProp_borderLeftColor, UmoType_colour, opaqueBlack},
    {UmoProp_borderSpacingHorizontal, UmoType_length, 0},
    {UmoProp_borderSpacingVertical, UmoType_length, 0},
    {UmoProp_borderTopWidth, UmoType_length, 1820},
    {UmoProp_borderRightWidth, UmoType_length, 1820},
    {UmoProp_borderBottomWidth, UmoType_length, 1820},
    {UmoProp_borderLeftWidth, UmoType_length, 1820},
    {UmoProp_bottom, UmoKw_auto, 0},
    {UmoProp_captionSide, UmoKw_top, 0},
    {UmoProp_clipTop, UmoKw_auto, 0},
    {UmoProp_clipRight, UmoKw_auto, 0},
    {UmoProp_clipBottom, UmoKw_auto, 0},
    {UmoProp_clipLeft, UmoKw_auto, 0},
    {UmoProp_color, UmoType_colour, opaqueBlack},
    {UmoProp_counterIncrement, UmoType_integer, 1},
    {UmoProp_direction, UmoKw_ltr, 0},
    {UmoProp_display, UmoKw_inline, 0},
    {UmoProp_emptyCells, UmoKw_show, 0},
    {UmoProp_fontFamily, UmoType_text, 0},  // text set below
    {UmoProp_fontSize, UmoType_length, 10923},  // "medium": 12 points
    {UmoProp_fontStretch, UmoKw_normal, 0},
    {UmoProp_fontStyle, UmoKw_normal, 0},
    {UmoProp_fontVariant, UmoKw_normal, 0},
    {UmoProp_fontWeight, UmoKw_w400, 0},  // "normal"
    {UmoProp_height, UmoKw_auto, 0},
    {UmoProp_left, UmoKw_auto, 0},
    {UmoProp_letterSpacing, UmoKw_normal, 0},
    {UmoProp_listStylePosition, UmoKw_inside, 0},
    {UmoProp_listStyleType, UmoKw_disc, 0},
    {UmoProp_marginTop, UmoType_length, 0},
    {UmoProp_marginRight, UmoType_length, 0},
    {UmoProp_marginBottom, UmoType_length, 0},
    {UmoProp_marginLeft, UmoType_length, 0},
    {UmoProp_markerOffset, UmoKw_auto, 0},
    {UmoProp_minHeight, UmoType_length, 3641},
    {UmoProp_minWidth, UmoType_length, 3641},
    {UmoProp_orphans, UmoType_integer, 2},
    {UmoProp_outlineColor, UmoKw_invert, 0},
    {UmoProp_outlineWidth, UmoType_length, 1820},
    {UmoProp_overflow, UmoKw_visible, 0},
    {UmoProp_paddingTop, UmoType_length, 0},
    {UmoProp_paddingRight, UmoType_length, 0},
    {UmoProp_paddingBottom, UmoType_length, 0},
    {UmoProp_paddingLeft, UmoType_length, 0},
    {UmoProp_unnamed70, UmoKw_auto, 0},
    {UmoProp_pageBreakAfter, UmoKw_auto, 0},
    {UmoProp_pageBreakBefore, UmoKw_auto, 0},
    {UmoProp_pageBreakInside, UmoKw_auto, 0},
    {UmoProp_position, UmoKw_static, 0},
    {UmoProp_quotes, UmoType_text, 0},  // text set below
    {UmoProp_right, UmoKw_auto, 0},
    {UmoProp_size, UmoKw_auto, 0},
    {UmoProp_tableLayout, UmoKw_auto, 0},
    {UmoProp_textIndent, UmoType_length, 0},
    {UmoProp_top, UmoKw_auto, 0},
    {UmoProp_unicodeBidi, UmoKw_normal, 0},
    {UmoProp_verticalAlign, UmoKw_baseline, 0},
    {UmoProp_visibility, UmoKw_inherit, 0},
    {UmoProp_whiteSpace, UmoKw_normal, 0},
    {UmoProp_widows, UmoType_integer, 2},
    {UmoProp_width, UmoKw_auto, 0},
    {UmoProp_wordSpacing, UmoKw_normal, 0},
    {UmoProp_zIndex, UmoKw_auto, 0},
    // Engine properties.
    {93, UmoType_length, 0},
    {104, UmoType_integer, 0},
    {122, UmoType_integer, 0},
    {125, 193, 0},  // path paint: colour fill
    {126, 198, 0},  // fill rule
    {127, UmoType_colour, 0},
    {128, UmoType_integer, 1},
    {129, 200, 0},
    {130, 203, 0},
    {131, 203, 0},
    {132, UmoType_length, 3276},  // the two further stroke lengths
    {133, UmoType_length, 6553},
    {137, UmoKw_visible, 0},
    {138, UmoKw_normal, 0},
    {141, 220, 0},  // horizontal anchor: relative to the line
    {142, 218, 0},  // vertical anchor: relative to the line
    {143, UmoType_integer, 0},
    {144, UmoType_integer, 0},
    {145, UmoType_integer, 0},
    {146, UmoType_integer, 0},
    {147, UmoType_integer, 0},
    {148, UmoType_integer, 0},
    {149, UmoType_integer, 0},
    {150, UmoType_text, 0},
    {151, UmoType_text, 0},
    {152, UmoType_integer, 0},
    {153, UmoType_text, 0},
    {154, UmoType_integer, 0},
};

// Gives value its own heap copy of the text, with the pointer in data0 and the length, without
// terminator, in data1. A pointer already in data0 is overwritten and not freed, so the slot must
// not hold a text yet.
ErrorNumber setText(Umo_Property* value, const char16_t* text, std::size_t length)
{
    // Length counts UTF-16 units and the extra one is the terminator: the 10 units of the font
    // family take 22 bytes.
    auto* copy = static_cast<char16_t*>(Heap_alloc((length + 1) * sizeof(char16_t)));
    // Nothing has been written yet, so after a failure the slot keeps the null text that the table
    // gave it.
    if (copy == nullptr)
        return Err_outOfMemory;
    std::memcpy(copy, text, length * sizeof(char16_t));
    copy[length] = 0;
    value->type = UmoType_text;
    value->data0 = reinterpret_cast<std::intptr_t>(copy);
    value->data1 = static_cast<std::intptr_t>(length);
    return Err_none;
}

}  // namespace

// Works in two steps whose order matters: the table pass writes data0 in each listed slot, the two
// text slots included, so running it after setText would drop the copied texts. Slots whose id is
// not listed are left as the caller made them.
ErrorNumber DefaultStyle_init(Umo_Property** slots)
{
    for (const Initial& i : initials) {
        // The slot is found by id, so the order of the rows is free; if an id were listed twice,
        // the later row would win.
        Umo_Property* value = slots[i.id];
        value->type = i.type;
        value->data0 = i.data0;
        // For a text this is the length, so a text row starts as a null pointer with length 0.
        value->data1 = 0;
    }
    ERR_TRY(setText(slots[UmoProp_fontFamily], u"sans-serif", 10));
    // The length must match the literal by hand: two double quotes, whose escapes count once, and
    // two single quotes make 4.
    return setText(slots[UmoProp_quotes], u"\"\"''", 4);
}
