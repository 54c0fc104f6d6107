// Style getters over LayoutBox_getProperty, with the unit and reflow rules of layout.
#include "engine/layout/style_getters.h"

#include "engine/document/doc_props.h"
#include "engine/layout/layout_item.h"

namespace {

// The type of a value and, when value is not null, its data words, read as
// LayoutBox_getProperty reads them. Layout asks millions of times per page:
// the common case, a box's slot without a rule answering for the box and
// not a border colour (which falls back to the text colour), is read here.
std::uint32_t typeOf(const LayoutBox* box, std::uint32_t id, std::intptr_t value[2])
{
    // The same conditions as LayoutBox_readsSlot, with id checked before it indexes the slots.
    // Whatever fails them, a null box included, is answered by LayoutBox_getProperty below.
    if (box != nullptr && box->overrideRule == nullptr && id < UmoProp_count &&
        (id < UmoProp_borderTopColor || id > UmoProp_borderLeftColor)) {
        const Umo_PropertyValue* v = box->slots[id];
        std::uint32_t type = v != nullptr ? v->type : 0;
        if (value != nullptr) {
            // Only the value types (1-20) carry data; a keyword reads none.
            bool data = type >= 1 && type <= 20;
            value[0] = data ? v->data[0] : 0;
            value[1] = data ? v->data[1] : 0;
            // Limited here so that the callers can narrow a length to 32 bits without changing it.
            if (type == UmoType_length)
                value[0] = LayoutBox_saturateLength(value[0]);
        }
        return type;
    }
    // Starts as unset, so the callers, who look at the data only after checking the type, see 0
    // unless a type is filled in.
    std::uint32_t type = 0;
    LayoutBox_getProperty(box, id, &type, value);
    if (value != nullptr && type == UmoType_length)
        value[0] = LayoutBox_saturateLength(value[0]);
    return type;
}

// A colour value of type t; transparent as four zero bytes; else the
// palette colour of defaultIndex.
Colour colourOf(std::uint32_t t, const std::intptr_t v[2], std::uint32_t defaultIndex)
{
    // Starts as four zero bytes, which is already the answer for transparent.
    Colour c{};
    if (t == UmoType_colour) {
        // The lowest byte of the word is the first component and the highest the fourth:
        // 0xFF0000C8 gives 200, 0, 0, 255.
        auto word = static_cast<std::uint32_t>(v[0]);
        c = Colour{static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                   static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    } else if (t != UmoKw_transparent) {
        Colour_fromPalette(&c, defaultIndex);
    }
    return c;
}

// The margin (or padding) of a side: a length or a percentage of base; 0
// unset (LayoutBox_getLengthOf, read here: every block asks for its twelve
// edges).
std::int32_t edgeValue(const LayoutBox* box, std::uint32_t id, std::int32_t base)
{
    std::intptr_t v[2];
    std::uint32_t t = typeOf(box, id, v);
    if (t == UmoType_length)
        return static_cast<std::int32_t>(v[0]);
    // Without a usable base a percentage counts as no edge at all.
    if (t != UmoType_percent || base == 0 || base == LayoutBox_noBase)
        return 0;
    // Multiplying by 655 and shifting by 16 stands for dividing by 100, and comes out slightly
    // low: 50% of 65536 gives 32750, not 32768. Nothing is rounded up, unlike percentOf in the
    // finishing step.
    return LayoutBox_saturateLength(
        (static_cast<std::int64_t>(Fixed_mul(static_cast<std::int32_t>(v[0]), base)) * 655) >> 16);
}

// The width of a side's border: 0 without a style (LayoutBox_getBorderStyle)
// or a length.
std::int32_t borderWidth(const LayoutBox* box, std::uint32_t styleId)
{
    // A width set without a visible style takes no room, so the style is asked first. The list
    // must name the same keywords as LayoutBox_getBorderStyle, or a border would be drawn without
    // room or take room undrawn.
    switch (typeOf(box, styleId, nullptr)) {
    case UmoKw_dotted:
    case UmoKw_dashed:
    case UmoKw_solid:
    case UmoKw_double:
    case UmoKw_groove:
    case UmoKw_ridge:
    case UmoKw_inset:
    case UmoKw_outset:
        break;
    default:
        return 0;
    }
    std::intptr_t v[2];
    // A side's width id lies four after its style id.
    return typeOf(box, styleId + 4, v) == UmoType_length ? static_cast<std::int32_t>(v[0]) : 0;
}

bool isRtl(const LayoutBox* box)
{
    // An unset direction counts as left to right.
    return LayoutBox_getKeyword(box, UmoProp_direction) == UmoKw_rtl;
}

// The three passes of the horizontal reflow limit over a pair of edges.
void limitPair(std::int32_t* left, std::int32_t* right, std::int64_t limit, std::int32_t unit, bool rtl)
{
    // The edge at the far end of the line gives way first: left in right-to-left text, else right.
    // Each pass acts only while the sum still exceeds the limit. With limit 103082 and unit 2000,
    // edges of 90000 and 50000 become 90000 and 2000, or 2000 and 50000 from right to left. The
    // sums are 64-bit so that they cannot wrap.
    if (rtl && static_cast<std::int64_t>(*right) + *left > limit)
        *left = unit;
    if (static_cast<std::int64_t>(*left) + *right > limit)
        *right = unit;
    if (static_cast<std::int64_t>(*left) + *right > limit)
        *left = unit;
}

}  // namespace

// The out-of-line half of LayoutBox_getKeyword, for the cases its inline slot read does not cover.
std::uint32_t LayoutBox_getKeywordOfProperty(const LayoutBox* box, std::uint32_t id)
{
    return typeOf(box, id, nullptr);
}

int LayoutBox_getLengthOfProperty(const LayoutBox* box, std::uint32_t id, std::int32_t* out)
{
    std::intptr_t v[2];
    // On any other type *out keeps the caller's value, which lets callers put a default there
    // beforehand.
    if (typeOf(box, id, v) != UmoType_length)
        return 0;
    *out = static_cast<std::int32_t>(v[0]);
    return 1;
}

int LayoutBox_is(const LayoutBox* box, std::uint32_t id, std::uint32_t keyword)
{
    // A keyword of 0 asks whether the property is unset.
    return LayoutBox_getKeyword(box, id) == keyword ? 1 : 0;
}

int LayoutBox_isEither(const LayoutBox* box, std::uint32_t id, std::uint32_t a, std::uint32_t b)
{
    std::uint32_t t = LayoutBox_getKeyword(box, id);
    return t == a || t == b ? 1 : 0;
}

int LayoutBox_getLengthOf(const LayoutBox* box, std::uint32_t id, std::int32_t* out, std::int32_t base)
{
    std::intptr_t v[2];
    std::uint32_t t = typeOf(box, id, v);
    if (t == UmoType_length) {
        *out = static_cast<std::int32_t>(v[0]);
        return 1;
    }
    // Reports a percentage without a usable base as not known and leaves *out alone, where
    // edgeValue would answer 0.
    if (t != UmoType_percent || base == 0 || base == LayoutBox_noBase)
        return 0;
    *out = LayoutBox_saturateLength(
        (static_cast<std::int64_t>(Fixed_mul(static_cast<std::int32_t>(v[0]), base)) * 655) >> 16);
    return 1;
}

int LayoutBox_getInteger(const LayoutBox* box, std::uint32_t id, std::int32_t* out)
{
    std::intptr_t v[2];
    // Accepts plain numbers only; a length or a percentage is refused, not converted.
    if (typeOf(box, id, v) != UmoType_integer)
        return 0;
    *out = static_cast<std::int32_t>(v[0]);
    return 1;
}

const char16_t* LayoutBox_getText(const LayoutBox* box, std::uint32_t id)
{
    std::intptr_t v[2];
    // Hands out the pointer stored in the value without copying the text, so the caller must not
    // free it. Null means the property holds no text.
    return typeOf(box, id, v) == UmoType_text ? reinterpret_cast<const char16_t*>(v[0]) : nullptr;
}

void* LayoutBox_getRecord(const LayoutBox* box, std::uint32_t id)
{
    std::intptr_t v[2];
    // The stored pointer itself, or null when the value is of another type.
    return typeOf(box, id, v) == UmoType_block ? reinterpret_cast<void*>(v[0]) : nullptr;
}

void* LayoutBox_getColumns(const LayoutBox* box, std::uint32_t id)
{
    std::intptr_t v[2];
    return typeOf(box, id, v) == UmoType_columns ? reinterpret_cast<void*>(v[0]) : nullptr;
}

Colour LayoutBox_getColour(const LayoutBox* box, std::uint32_t id, std::uint32_t defaultIndex)
{
    std::intptr_t v[2];
    // v is read by colourOf only when the type is a colour, so its contents do not matter for an
    // unset property.
    std::uint32_t t = typeOf(box, id, v);
    return colourOf(t, v, defaultIndex);
}

namespace {

// A border colour as LayoutBox_getProperty reads it: the box's own value,
// else the text colour (every box drawn asks for four of them).
Colour borderColour(const LayoutBox* box, std::uint32_t id)
{
    // These cases need the full lookup of LayoutBox_getProperty, with black as the default.
    if (box == nullptr || box->overrideRule != nullptr || id >= UmoProp_count)
        return LayoutBox_getColour(box, id, Palette_black);
    const Umo_PropertyValue* slot = box->slots[id];
    // A border colour that the slot takes from elsewhere does not count, so the test is the same
    // address range as isOwn. The text colour used instead may itself be inherited.
    if (box->own == nullptr || slot < box->own || slot >= box->own + box->ownCount)
        slot = box->slots[UmoProp_color];
    std::uint32_t t = slot != nullptr ? slot->type : 0;
    std::intptr_t v[2] = {0, 0};
    // Data words are read for value types only; a keyword such as transparent leaves both at 0.
    if (t >= 1 && t <= 20) {
        v[0] = slot->data[0];
        v[1] = slot->data[1];
    }
    return colourOf(t, v, Palette_black);
}

}  // namespace

std::int32_t LayoutBox_getLineHeight(const LayoutBox* box)
{
    std::intptr_t v[2];
    std::uint32_t t = typeOf(box, UmoProp_lineHeight, v);
    if (t == UmoType_length)
        return static_cast<std::int32_t>(v[0]);
    std::int32_t size = 0;
    // A plain number is a 16.16 factor of the font size: 98304 (1.5) times 10923 gives 16384, the
    // fraction cut off. A percentage is not handled here, since LayoutBox_finish has made an own
    // one a length.
    if (t == UmoType_integer && LayoutBox_getLength(box, UmoProp_fontSize, &size) != 0)
        return LayoutBox_saturateLength(static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(size)) * static_cast<std::uint32_t>(v[0])) >> 16));
    return 0;
}

std::uint32_t LayoutBox_getTextAlign(const LayoutBox* box)
{
    std::uint32_t t = LayoutBox_getKeyword(box, UmoProp_textAlign);
    if (t != 0)
        return t;
    // Only an unset alignment follows the direction; a set one is returned unchanged.
    return isRtl(box) ? UmoKw_right : UmoKw_left;
}

std::uint32_t LayoutBox_getPosition(const LayoutBox* box)
{
    // Tested before the property, so that no position value takes a box out of the flow in the
    // reflow layout.
    if (LayoutBox_isReflow(box) != 0)
        return UmoKw_static;
    switch (LayoutBox_getKeyword(box, UmoProp_position)) {
    case UmoKw_absolute:
    case UmoKw_fixed:
        return UmoKw_absolute;
    case UmoKw_relative:
        return UmoKw_relative;
    default:
        return UmoKw_static;
    }
}

std::uint32_t LayoutBox_getBorderStyle(const LayoutBox* box, std::uint32_t styleProperty)
{
    switch (LayoutBox_getKeyword(box, styleProperty)) {
    case UmoKw_dotted:
        return 2;
    case UmoKw_dashed:
        return 3;
    case UmoKw_solid:
        return 4;
    case UmoKw_double:
        return 5;
    case UmoKw_groove:
        return 6;
    case UmoKw_ridge:
        return 7;
    case UmoKw_inset:
        return 8;
    case UmoKw_outset:
        return 9;
    default:
        return 0;
    }
}

int LayoutBox_getBorderSide(BorderSide* out, const LayoutBox* box, std::uint32_t side)
{
    // Style, width and colour ids of a side lie at fixed distances: for the top, style 14 goes
    // with width 18 and colour 8. Any unknown side is treated as left.
    std::uint32_t styleId = side == 14 || side == 15 || side == 16 ? side : 17;
    out->style = LayoutBox_getBorderStyle(box, styleId);
    out->width = 0;
    // The width stays 0 without a style, whatever the property says.
    if (out->style != 0)
        (void)LayoutBox_getLength(box, styleId + 4, &out->width);
    Colour colour = borderColour(box, styleId - 6);
    out->colour = LayoutColour_toItem(colour);
    // A fully transparent side is not drawn, but its style, width and colour are filled in all the
    // same, so layout can still reserve the room.
    return out->style != 0 && out->width != 0 && colour.a != 0 ? 1 : 0;
}

int LayoutBox_isHidden(const LayoutBox* box, int countCollapse, int defaultValue)
{
    // "inherit" (the initial value) takes the value of the inline elements
    // around the box, out to the nearest block, whose visibility the caller
    // has already folded into defaultValue.
    for (const LayoutBox* b = box; b != nullptr; b = b->parent) {
        // The box itself is asked even when it is a block; the walk ends only at a block-level
        // ancestor.
        if (b != box && LayoutBox_isBlockLevel(b) != 0)
            break;
        switch (LayoutBox_getKeyword(b, UmoProp_visibility)) {
        case UmoKw_hidden:
            return 1;
        case UmoKw_collapse:
            // A collapse that does not count ends the search too, with the caller's default and
            // not an outer box's value.
            return countCollapse != 0 ? 1 : defaultValue;
        case UmoKw_visible:
            // The nearest explicit value wins, so a visible box inside a hidden inline one is
            // shown.
            return 0;
        default:
            break;
        }
    }
    return defaultValue;
}

void LayoutBox_getStrokeStyle(const LayoutBox* box, StrokeStyle* out)
{
    std::uint32_t flags = 0;
    switch (LayoutBox_getKeyword(box, UmoProp_engine129)) {
    case 201:
        flags |= 4;
        break;
    case 202:
        flags |= 2;
        break;
    default:
        break;
    }
    // Packs a keyword into a two-bit code at the given shift, 0 for anything not listed. The two
    // calls below use bits 3-4 and 5-6: 204 for the first and square for the second give 24 | 64 =
    // 88.
    auto cap = [](std::uint32_t keyword, std::uint32_t shift) -> std::uint32_t {
        switch (keyword) {
        case UmoKw_square:
            return 2u << shift;
        case 202:
            return 1u << shift;
        case 204:
            return 3u << shift;
        default:
            return 0;
        }
    };
    flags |= cap(LayoutBox_getKeyword(box, UmoProp_engine130), 3);
    flags |= cap(LayoutBox_getKeyword(box, UmoProp_engine131), 5);
    out->flags = flags;
    // The defaults must be stored before each read, because LayoutBox_getLength leaves its output
    // alone when no length is set.
    out->width = 655;
    (void)LayoutBox_getLength(box, UmoProp_engine128, &out->width);
    out->factor = 0x10000;
    out->length1 = 3276;
    (void)LayoutBox_getLength(box, UmoProp_engine132, &out->length1);
    out->length2 = 6553;
    (void)LayoutBox_getLength(box, UmoProp_engine133, &out->length2);
    out->zero = 0;
}

// Writes only left and right, so the same sets can be passed to LayoutBox_getVerticalEdges for the
// other two fields. Any set may be null.
std::uint32_t LayoutBox_getHorizontalEdges(const LayoutBox* box, EdgeSet* margins, EdgeSet* borders,
                                           EdgeSet* paddings, std::int32_t base)
{
    if (margins != nullptr) {
        margins->left = edgeValue(box, UmoProp_marginLeft, base);
        margins->right = edgeValue(box, UmoProp_marginRight, base);
    }
    if (borders != nullptr) {
        borders->left = borderWidth(box, UmoProp_borderLeftStyle);
        borders->right = borderWidth(box, UmoProp_borderRightStyle);
    }
    if (paddings != nullptr) {
        paddings->left = edgeValue(box, UmoProp_paddingLeft, base);
        paddings->right = edgeValue(box, UmoProp_paddingRight, base);
    }
    // Outside the reflow layout the edges are returned as read, negative margins included.
    if (LayoutBox_isReflow(box) == 0)
        return 0;
    bool tight = (box->flags & LayoutBoxFlag_noBackgroundImage) != 0;
    std::int32_t unit = base / 128;
    // In the tight case the limit equals the replacement, so a pair adding up to more than one
    // unit ends with at least one side cut to base / 128. Border widths are not limited in either
    // case.
    std::int64_t limit = tight ? unit : 103082;
    bool rtl = isRtl(box);
    if (margins != nullptr) {
        limitPair(&margins->left, &margins->right, limit, unit, rtl);
        // A left margin of -682666 (about -1000px) or less is kept, while a smaller negative one
        // becomes 0. On the right every negative margin becomes 0.
        if (margins->left > -682666 && margins->left < 0)
            margins->left = 0;
        if (margins->right < 0)
            margins->right = 0;
    }
    if (paddings != nullptr)
        limitPair(&paddings->left, &paddings->right, limit, unit, rtl);
    return 4;
}

std::uint32_t LayoutBox_getVerticalEdges(const LayoutBox* box, EdgeSet* margins, EdgeSet* borders,
                                         EdgeSet* paddings, std::int32_t base)
{
    if (margins != nullptr) {
        // Top and bottom percentages are of the same base as the horizontal ones, not of a height.
        margins->top = edgeValue(box, UmoProp_marginTop, base);
        margins->bottom = edgeValue(box, UmoProp_marginBottom, base);
    }
    if (borders != nullptr) {
        borders->top = borderWidth(box, UmoProp_borderTopStyle);
        borders->bottom = borderWidth(box, UmoProp_borderBottomStyle);
    }
    if (paddings != nullptr) {
        paddings->top = edgeValue(box, UmoProp_paddingTop, base);
        paddings->bottom = edgeValue(box, UmoProp_paddingBottom, base);
    }
    if (LayoutBox_isReflow(box) == 0)
        return 0;
    // Here each edge is judged alone, not as a pair, and one over the limit drops to 5461 (8px),
    // not to the limit: with 68266, an edge of 70000 becomes 5461 and one of 68000 stays. Negative
    // margins pass through.
    std::int32_t limit = (box->flags & LayoutBoxFlag_noBackgroundImage) != 0 ? 5461 : 68266;
    for (EdgeSet* set : {margins, paddings}) {
        if (set == nullptr)
            continue;
        if (set->top > limit)
            set->top = 5461;
        if (set->bottom > limit)
            set->bottom = 5461;
    }
    return 4;
}

std::uint32_t LayoutBox_getEdges(const LayoutBox* box, EdgeSet* margins, EdgeSet* borders, EdgeSet* paddings,
                                 std::int32_t base)
{
    std::uint32_t a = LayoutBox_getHorizontalEdges(box, margins, borders, paddings, base);
    // The two calls fill different fields of the same sets, so neither overwrites the other.
    return a | LayoutBox_getVerticalEdges(box, margins, borders, paddings, base);
}

int LayoutBox_clipsOverflow(const LayoutBox* box)
{
    if (LayoutBox_is(box, UmoProp_overflow, UmoKw_hidden) == 0)
        return 0;
    if (LayoutBox_isReflow(box) == 0)
        return 1;
    std::int32_t v = 0;
    // In the reflow layout hidden overflow clips only when the width or height is a plain number
    // below 4. A dimension given as a length does not pass LayoutBox_getInteger and so does not
    // make the box clip.
    return (LayoutBox_getInteger(box, UmoProp_width, &v) != 0 && v < 4) ||
                   (LayoutBox_getInteger(box, UmoProp_height, &v) != 0 && v < 4)
               ? 1
               : 0;
}

static int measure(const LayoutBox* box, bool horizontal, std::int32_t* out, int contentMeasure, std::int32_t base)
{
    std::int32_t v = 0;
    // A percentage width can be resolved from base, but a height must already be a length; a
    // percentage height left over from finishing counts as unset.
    int known = horizontal ? LayoutBox_getLengthOf(box, UmoProp_width, &v, base)
                           : LayoutBox_getLength(box, UmoProp_height, &v);
    if (known == 0)
        return 0;
    // Cleared first, because each of the calls below fills only two of the four fields.
    EdgeSet borders{}, paddings{};
    if (horizontal)
        (void)LayoutBox_getHorizontalEdges(box, nullptr, &borders, &paddings, base);
    else
        (void)LayoutBox_getVerticalEdges(box, nullptr, &borders, &paddings, base);
    std::int32_t edges = horizontal ? borders.left + borders.right + paddings.left + paddings.right
                                    : borders.top + borders.bottom + paddings.top + paddings.bottom;
    Umo_Document* document = LayoutBox_getDocument(box);
    bool standards = document == nullptr || Umo_Document_isStandardsMode(document);
    // In standards mode the declared size is the content's, otherwise the border box's, so the
    // edges are added or taken off only when the other measure is asked for. A size of 10000 with
    // edges of 1820 gives content 10000 and border 11820 in standards mode, else 8180 and 10000. A
    // box without a document counts as standards.
    if (standards)
        *out = contentMeasure != 0 ? v : v + edges;
    else
        *out = contentMeasure != 0 ? v - edges : v;
    return 1;
}

int LayoutBox_getWidth(const LayoutBox* box, std::int32_t* out, int contentMeasure, std::int32_t base)
{
    return measure(box, true, out, contentMeasure, base);
}

// Base serves only percentage paddings here; it does not resolve the height itself.
int LayoutBox_getHeight(const LayoutBox* box, std::int32_t* out, int contentMeasure, std::int32_t base)
{
    return measure(box, false, out, contentMeasure, base);
}

void LayoutBox_placeHorizontally(RenderItem* item, const LayoutBox* box, std::int32_t* left, std::int32_t* right,
                                 std::int32_t startMargin, std::int32_t endMargin)
{
    std::int32_t width = item->box.x1 - item->box.x0;
    // *left and *right are the ends of the free span, and each call takes its room from one of
    // them, so successive items line up side by side. From right to left with *right at 1000,
    // width 200 and margins 10 and 20, *right becomes 770 and dx 780. A null box is placed from
    // the left.
    if (box != nullptr && isRtl(box)) {
        *right -= width + startMargin + endMargin;
        item->dx = *right + startMargin;
    } else {
        item->dx = *left + startMargin;
        *left += width + startMargin + endMargin;
    }
}
