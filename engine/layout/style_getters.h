// Typed readers of a LayoutBox: keywords, lengths and percentages, colours,
// borders, strokes, edges with the limits of the narrow reflow layout, widths
// and heights, and horizontal placement by direction.
#pragma once

#include <cstdint>

#include "engine/document/property.h"
#include "engine/layout/layout_box.h"

struct RenderItem;
struct BorderSide;

struct EdgeSet {
    std::int32_t top, bottom, left, right;
};

struct StrokeStyle {
    std::uint32_t flags;
    std::int32_t width;
    std::int32_t factor;  // 16.16, 1.0
    std::int32_t length1, length2;
    std::int32_t zero;
};

// A percentage base that makes percentages unreadable besides 0.
constexpr std::int32_t LayoutBox_noBase = 0x7FFFFFFF;
// The longest length layout takes (32767px, in 16.16 inches, the most a
// style sheet gives in pixels): longer lengths (inches, ems of ems, large
// percentages) saturate there, so that a position, the sum of a few
// lengths, stays well inside 32 bits.
constexpr std::int32_t LayoutBox_maxLength = static_cast<std::int32_t>((std::int64_t{32767} << 16) / 96);
inline std::int32_t LayoutBox_saturateLength(std::int64_t v)
{
    return static_cast<std::int32_t>(v > LayoutBox_maxLength    ? LayoutBox_maxLength
                                     : v < -LayoutBox_maxLength ? -LayoutBox_maxLength
                                                                : v);
}

// Whether the box answers id from its slots: no override rule, and not a
// border colour (which may fall back to the text colour).
inline bool LayoutBox_readsSlot(const LayoutBox* box, std::uint32_t id)
{
    return box != nullptr && box->overrideRule == nullptr && id < UmoProp_count &&
           (id < UmoProp_borderTopColor || id > UmoProp_borderLeftColor);
}
// LayoutBox_getKeyword and LayoutBox_getLength through LayoutBox_getProperty.
std::uint32_t LayoutBox_getKeywordOfProperty(const LayoutBox* box, std::uint32_t id);
int LayoutBox_getLengthOfProperty(const LayoutBox* box, std::uint32_t id, std::int32_t* out);

// The value type or keyword of id (0 unset). Layout reads keywords and
// lengths millions of times a page: a slot is read here, without a call.
inline std::uint32_t LayoutBox_getKeyword(const LayoutBox* box, std::uint32_t id)
{
    if (!LayoutBox_readsSlot(box, id))
        return LayoutBox_getKeywordOfProperty(box, id);
    const Umo_PropertyValue* v = box->slots[id];
    return v != nullptr ? v->type : 0;
}
int LayoutBox_is(const LayoutBox* box, std::uint32_t id, std::uint32_t keyword);
int LayoutBox_isEither(const LayoutBox* box, std::uint32_t id, std::uint32_t a, std::uint32_t b);
// 1 and *out for an absolute length; else 0 and *out untouched.
inline int LayoutBox_getLength(const LayoutBox* box, std::uint32_t id, std::int32_t* out)
{
    if (!LayoutBox_readsSlot(box, id))
        return LayoutBox_getLengthOfProperty(box, id, out);
    const Umo_PropertyValue* v = box->slots[id];
    if (v == nullptr || v->type != UmoType_length)
        return 0;
    *out = static_cast<std::int32_t>(v->data[0]);
    return 1;
}
// As LayoutBox_getLength, and percentages of base (neither 0 nor 0x7fffffff).
int LayoutBox_getLengthOf(const LayoutBox* box, std::uint32_t id, std::int32_t* out, std::int32_t base);
int LayoutBox_getInteger(const LayoutBox* box, std::uint32_t id, std::int32_t* out);
const char16_t* LayoutBox_getText(const LayoutBox* box, std::uint32_t id);
void* LayoutBox_getRecord(const LayoutBox* box, std::uint32_t id);
void* LayoutBox_getColumns(const LayoutBox* box, std::uint32_t id);
// A colour value; transparent as four zero bytes; else the palette colour of defaultIndex.
Colour LayoutBox_getColour(const LayoutBox* box, std::uint32_t id, std::uint32_t defaultIndex);

// Line-height as a length, or font-size times a factor; 0 when neither.
std::int32_t LayoutBox_getLineHeight(const LayoutBox* box);
std::uint32_t LayoutBox_getTextAlign(const LayoutBox* box);
// Static in the reflow layout; absolute for absolute and fixed; relative; else static.
std::uint32_t LayoutBox_getPosition(const LayoutBox* box);
// 0 none, 2 dotted, 3 dashed, 4 solid, 5 double, 6 groove, 7 ridge, 8 inset, 9 outset.
std::uint32_t LayoutBox_getBorderStyle(const LayoutBox* box, std::uint32_t styleProperty);
// side: 14 top, 15 right, 16 bottom, other left. 1 when the side is drawn.
int LayoutBox_getBorderSide(BorderSide* out, const LayoutBox* box, std::uint32_t side);
int LayoutBox_isHidden(const LayoutBox* box, int countCollapse, int defaultValue);
void LayoutBox_getStrokeStyle(const LayoutBox* box, StrokeStyle* out);
// Fill the left and right (top and bottom) words of the sets given; return
// flag bit 2 when the box is in the reflow layout, else 0.
std::uint32_t LayoutBox_getHorizontalEdges(const LayoutBox* box, EdgeSet* margins, EdgeSet* borders,
                                           EdgeSet* paddings, std::int32_t base);
std::uint32_t LayoutBox_getVerticalEdges(const LayoutBox* box, EdgeSet* margins, EdgeSet* borders,
                                         EdgeSet* paddings, std::int32_t base);
std::uint32_t LayoutBox_getEdges(const LayoutBox* box, EdgeSet* margins, EdgeSet* borders, EdgeSet* paddings,
                                 std::int32_t base);
int LayoutBox_clipsOverflow(const LayoutBox* box);
// 0 when unset; else 1 with the content measure (contentMeasure 1) or the
// border measure (0) in *out.
int LayoutBox_getWidth(const LayoutBox* box, std::int32_t* out, int contentMeasure, std::int32_t base);
int LayoutBox_getHeight(const LayoutBox* box, std::int32_t* out, int contentMeasure, std::int32_t base);
void LayoutBox_placeHorizontally(RenderItem* item, const LayoutBox* box, std::int32_t* left, std::int32_t* right,
                                 std::int32_t startMargin, std::int32_t endMargin);

// 16.16 multiplication (signed, truncating toward minus infinity like a shift).
inline std::int32_t Fixed_mul(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>((static_cast<std::int64_t>(a) * b) >> 16);
}
