// The finishing step of a computed box: relative values (font size keywords,
// em units, percentages, bolder and lighter, border width keywords) become
// absolute, and display, position and float are made consistent.
#include <algorithm>
#include <cstdint>

#include "engine/document/doc_props.h"
#include "engine/layout/cascade.h"
#include "engine/layout/layout_box.h"
#include "engine/layout/style_getters.h"

namespace {

// The absolute sizes of the keywords xx-small to xx-large, in 16.16 inches: 10923 is a sixth of an
// inch, or 16px. The entries must stay in ascending order, because larger and smaller search them
// by that order, and the fourth must equal mediumSize.
constexpr std::int32_t fontSteps[] = {6372, 7282, 9102, 10923, 12743, 16384, 21845};
constexpr std::int32_t mediumSize = 10923;

// The 16.16 product, rounded.
// Lengths made of other lengths (ems of ems of a font size, percentages)
// saturate at the longest length layout takes instead of wrapping.
std::int32_t saturateLength(std::int64_t v)
{
    return LayoutBox_saturateLength(v);
}

std::int32_t mulRound(std::int64_t a, std::int64_t b)
{
    std::int64_t p = a * b;
    return saturateLength(p >= 0 ? (p + 0x8000) >> 16 : -((-p + 0x8000) >> 16));
}

// value (16.16 percent) of base, rounded.
std::int32_t percentOf(std::int64_t value, std::int64_t base)
{
    // The divisor is 100 in 16.16, so the result has the scale of base. Half of it is added before
    // the division, on the positive side for both signs, as in mulRound.
    std::int64_t p = value * base;
    std::int64_t d = std::int64_t{100} << 16;
    return saturateLength(p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d));
}

// A slot may point into the box's own array or at a value held elsewhere, such as the parent's.
// Only the address tells which, and an empty slot is not own.
bool isOwn(const LayoutBox* box, std::uint32_t id)
{
    const Umo_PropertyValue* s = box->slots[id];
    return box->own != nullptr && s >= box->own && s < box->own + box->ownCount;
}

// The way to a writable value: null for an inherited or empty slot, so that finishing a box never
// changes a value other boxes also read through their slots.
Umo_PropertyValue* own(LayoutBox* box, std::uint32_t id)
{
    return isOwn(box, id) ? const_cast<Umo_PropertyValue*>(box->slots[id]) : nullptr;
}

std::uint32_t typeOf(const LayoutBox* box, std::uint32_t id)
{
    return box->slots[id] != nullptr ? box->slots[id]->type : 0;
}

// Leaves id and flags as they are; finishFontSize tests the merged flag after this call.
void setLength(Umo_PropertyValue* v, std::int32_t length)
{
    v->type = UmoType_length;
    v->data[0] = length;
    v->data[1] = 0;
}

// Falls back to the medium size for a null box, an empty slot or a size that is not yet a length.
// A root box, which serves as its own reference, thus resolves 2em to 21846.
std::int32_t fontSizeOf(const LayoutBox* box)
{
    const Umo_PropertyValue* v = box != nullptr ? box->slots[UmoProp_fontSize] : nullptr;
    return v != nullptr && v->type == UmoType_length ? static_cast<std::int32_t>(v->data[0]) : mediumSize;
}

// Weight 100-900 of a weight keyword, 400 for anything else.
std::int32_t weightOf(const LayoutBox* box)
{
    std::uint32_t t = typeOf(box, UmoProp_fontWeight);
    // Needs the nine weight keywords to have consecutive codes: UmoKw_w700 lies 6 after UmoKw_w100
    // and gives 700.
    return t >= UmoKw_w100 && t <= UmoKw_w900 ? static_cast<std::int32_t>(t - UmoKw_w100 + 1) * 100 : 400;
}

// Turns the box's own font size into a length; an inherited one is left to the box it came from.
// With isBody set, em and percentage sizes count for nothing and the parent's size is taken, while
// keywords still apply.
void finishFontSize(LayoutBox* box, const LayoutBox* reference, int isBody)
{
    Umo_PropertyValue* v = own(box, UmoProp_fontSize);
    if (v == nullptr)
        return;
    std::int32_t parent = fontSizeOf(reference);
    switch (v->type) {
    case UmoKw_xxSmall: setLength(v, fontSteps[0]); break;
    case UmoKw_xSmall: setLength(v, fontSteps[1]); break;
    case UmoKw_small: setLength(v, fontSteps[2]); break;
    case UmoKw_medium: setLength(v, fontSteps[3]); break;
    case UmoKw_large: setLength(v, fontSteps[4]); break;
    case UmoKw_xLarge: setLength(v, fontSteps[5]); break;
    case UmoKw_xxLarge: setLength(v, fontSteps[6]); break;
    // The first step above the parent's size: 12000 gives 12743. From 21845 up there is none, and
    // the parent's size stays.
    case UmoKw_larger: {
        std::int32_t size = parent;
        for (std::int32_t step : fontSteps) {
            if (step > parent) {
                size = step;
                break;
            }
        }
        setLength(v, size);
        break;
    }
    // The last step below the parent's size, so the loop must not break early: 10923 gives 9102.
    // At 6372 or less the parent's size stays.
    case UmoKw_smaller: {
        std::int32_t size = parent;
        for (std::int32_t step : fontSteps) {
            if (step < parent)
                size = step;
        }
        setLength(v, size);
        break;
    }
    case UmoType_em:
        setLength(v, isBody != 0 ? parent : mulRound(v->data[0], parent));
        // This em is resolved here, so it leaves the count; otherwise finishEms would go on
        // looking for a value that is no longer an em.
        if ((v->flags & LayoutValueFlag_merged) == 0 && box->emCount > 0)
            --box->emCount;
        break;
    case UmoType_percent:
        setLength(v, isBody != 0 ? parent : percentOf(v->data[0], parent));
        break;
    default:
        break;
    }
}

// The ids whose em values become lengths of the box's font size.
constexpr std::uint32_t emIds[] = {4,  5,  93, 96, 102, 103, 91, 46, 25, 26, 27, 28, 64, 86,
                                   47, 66, 67, 68, 69, 51,  52,  53, 54, 55, 57, 58, 59, 60,
                                   81, 82, 45, 22, 76, 84,  44,  90, 12, 13, 18, 19, 20, 21};

// Resolves the em values the box counts: those of the listed ids become
// lengths of the box's font size (the list walked from its end), any other
// takes its id's initial value. Nothing is looked at once the count is 0,
// and an uncounted em value (marked merged) never takes a counted one's
// turn.
void finishEms(LayoutBox* box, const LayoutBox* defaults)
{
    if (box->emCount <= 0) {
        box->emCount = 0;
        return;
    }
    // Read after finishFontSize has run, so ems are of the box's own new size, not the parent's.
    std::int32_t size = fontSizeOf(box);
    for (std::size_t k = std::size(emIds); k-- > 0 && box->emCount > 0;) {
        Umo_PropertyValue* v = own(box, emIds[k]);
        if (v != nullptr && v->type == UmoType_em && (v->flags & LayoutValueFlag_merged) == 0) {
            setLength(v, mulRound(v->data[0], size));
            --box->emCount;
        }
    }
    // An em value of any other id takes that id's initial value.
    for (std::uint16_t i = 0; i < box->ownCount && box->emCount > 0; ++i) {
        Umo_PropertyValue* v = &box->own[i];
        // Only the value its slot points at is in effect; another own entry with the same id is
        // passed over.
        if (v->type == UmoType_em && box->slots[v->id] == v && (v->flags & LayoutValueFlag_merged) == 0) {
            const Umo_PropertyValue* d = defaults->slots[v->id];
            if (d != nullptr)
                *v = *d;
            else
                *v = Umo_PropertyValue{v->id, 0, 0, {0, 0}};
            --box->emCount;
        }
    }
    // Whatever could not be found is dropped from the count, so a later run does not search for it
    // again.
    box->emCount = 0;
}

// Replaces the weight words by one of the nine numeric weight keywords, which is the form weightOf
// reads when a child asks for bolder or lighter.
void finishWeight(LayoutBox* box, const LayoutBox* reference)
{
    Umo_PropertyValue* v = own(box, UmoProp_fontWeight);
    if (v == nullptr)
        return;
    // A root box is its own reference, and its own weight is the very value being resolved, so 400
    // stands in for the parent.
    std::int32_t parent = box->parent != nullptr ? weightOf(reference) : 400;
    std::int32_t weight = 0;
    switch (v->type) {
    case UmoKw_bold: weight = 700; break;
    case UmoKw_normal: weight = 400; break;
    // A parent of 400 gives 700, 700 gives 800, and 900 stays 900.
    case UmoKw_bolder: weight = parent < 700 ? 700 : std::min(parent + 100, 900); break;
    // A parent of 400 gives 300, 100 stays 100, and anything from 500 up gives 400.
    case UmoKw_lighter: weight = parent < 500 ? std::max(parent - 100, 100) : 400; break;
    default: return;
    }
    // The inverse of weightOf: 700 becomes UmoKw_w100 + 6.
    v->type = static_cast<std::uint16_t>(UmoKw_w100 + weight / 100 - 1);
    v->data[0] = v->data[1] = 0;
}

// Overwrites an own value in place, flags included. Without one the box is given a new own value,
// since the slot may point at another box's; that step can fail, and its error is returned.
ErrorNumber setKeyword(LayoutBox* box, std::uint32_t id, std::uint32_t keyword)
{
    Umo_PropertyValue v{id, static_cast<std::uint16_t>(keyword), 0, {0, 0}};
    Umo_PropertyValue* o = own(box, id);
    if (o != nullptr) {
        *o = v;
        return Err_none;
    }
    return LayoutBox_setOwnValue(box, &v);
}

// What a height in percent of box's parent is of: the parent's height; for
// an absolutely positioned box whose parent is positioned, the parent's
// padding box (its border box less its borders).
std::int64_t parentHeightBase(const LayoutBox* box)
{
    // The caller must have checked that the parent exists and that its height slot holds a length.
    const LayoutBox* parent = box->parent;
    std::int64_t height = parent->slots[UmoProp_height]->data[0];
    const std::uint32_t own = typeOf(box, UmoProp_position);
    const std::uint32_t around = typeOf(parent, UmoProp_position);
    if (own != UmoKw_absolute || (around != UmoKw_absolute && around != UmoKw_fixed && around != UmoKw_relative))
        return height;
    // Asks for the border measure with base 0, so the parent's percentage paddings count as 0
    // here.
    std::int32_t border = 0;
    if (LayoutBox_getHeight(parent, &border, 0, 0) == 0)
        return height;
    EdgeSet borders{};
    (void)LayoutBox_getVerticalEdges(parent, nullptr, &borders, nullptr, 0);
    // For a height of 10000 in standards mode with paddings of 500 and borders of 910, the border
    // box is 12820 and the base 11000. Borders thicker than the box give 0, not a negative base.
    return std::max<std::int64_t>(static_cast<std::int64_t>(border) - borders.top - borders.bottom, 0);
}

}  // namespace

// Parents must be finished before their children: font size, weight, z-index and height are read
// from the parent as absolute values. Within the box the font size comes first, because ems and
// the line height's percentage are of it, and float is settled before display, which depends on
// it.
ErrorNumber LayoutBox_finish(LayoutBox* box, const LayoutBox* defaults, int isBody)
{
    const LayoutBox* reference = box->parent != nullptr ? box->parent : box;
    finishFontSize(box, reference, isBody);
    finishEms(box, defaults);
    if (Umo_PropertyValue* v = own(box, UmoProp_lineHeight); v != nullptr && v->type == UmoType_percent)
        setLength(v, percentOf(v->data[0], fontSizeOf(box)));
    finishWeight(box, reference);
    // Relies on the four width ids being consecutive.
    for (std::uint32_t id = UmoProp_borderTopWidth; id <= UmoProp_borderLeftWidth; ++id) {
        Umo_PropertyValue* v = own(box, id);
        if (v == nullptr)
            continue;
        if (v->type == UmoKw_thin)
            setLength(v, 910);
        else if (v->type == UmoKw_medium)
            setLength(v, 1820);
        else if (v->type == UmoKw_thick)
            setLength(v, 3641);
    }
    if ((box->flags & LayoutBoxFlag_reflow) != 0) {
        if (Umo_PropertyValue* v = own(box, UmoProp_whiteSpace); v != nullptr) {
            if (v->type == UmoKw_pre)
                v->type = LayoutKw_reflowPre;
            else if (v->type == UmoKw_nowrap)
                v->type = UmoKw_normal;
        }
    }
    // z-index adds up along the ancestors; without an own one it is the parent's.
    // Finishing may run again after a value is set (LayoutBox_setProperty):
    // the sum is taken once.
    if (Umo_PropertyValue* v = own(box, UmoProp_zIndex); v != nullptr) {
        // With a parent at 5 and an own value of 2 the box gets 7; the flag keeps a second run
        // from making it 12.
        if (v->type == UmoType_integer && (v->flags & LayoutValueFlag_zSummed) == 0) {
            if (box->parent != nullptr && typeOf(box->parent, UmoProp_zIndex) == UmoType_integer)
                v->data[0] += box->parent->slots[UmoProp_zIndex]->data[0];
            v->flags = static_cast<std::uint16_t>(v->flags | LayoutValueFlag_zSummed);
        }
    } else if (box->parent != nullptr) {
        // The slot shares the parent's value instead of copying it, so own() does not offer it for
        // writing.
        box->slots[UmoProp_zIndex] = box->parent->slots[UmoProp_zIndex];
    }
    if (Umo_PropertyValue* v = own(box, UmoProp_float); v != nullptr) {
        // Any other value becomes type 0, so that the display step below can take a nonzero type
        // as floating.
        if (v->type != 0 && v->type != UmoKw_left && v->type != UmoKw_right && v->type != UmoKw_inherit)
            *v = Umo_PropertyValue{UmoProp_float, 0, 0, {0, 0}};
    }
    std::uint32_t display = typeOf(box, UmoProp_display);
    if (display != 0) {
        std::uint32_t position = typeOf(box, UmoProp_position);
        bool positioned = position == UmoKw_absolute || position == UmoKw_fixed;
        // An absolute or fixed position overrides floating, so the box's own float is cleared.
        if (positioned) {
            if (Umo_PropertyValue* f = own(box, UmoProp_float); f != nullptr)
                *f = Umo_PropertyValue{UmoProp_float, 0, 0, {0, 0}};
        }
        // Positioned, floating and root boxes cannot be inline or table parts: those become block,
        // and an inline table becomes a table. Other display values stay.
        if (positioned || typeOf(box, UmoProp_float) != 0 || box->parent == nullptr) {
            std::uint32_t to = display;
            if (display == UmoKw_inline || (display >= UmoKw_tableCaption && display <= UmoKw_tableRowGroup) ||
                display == UmoKw_runIn || display == LayoutKw_objectGroup)
                to = UmoKw_block;
            else if (display == UmoKw_inlineTable)
                to = UmoKw_table;
            if (to != display)
                ERR_TRY(setKeyword(box, UmoProp_display, to));
        }
    }
    if (Umo_PropertyValue* v = own(box, UmoProp_height); v != nullptr && v->type == UmoType_percent &&
                                                          box->parent != nullptr) {
        const Umo_PropertyValue* p = box->parent->slots[UmoProp_height];
        // Only a height set on the parent itself counts. The test also rules out an empty slot
        // before p is read; if it fails, the percentage remains unresolved.
        bool parentOwn = box->parent->own != nullptr && p >= box->parent->own &&
                         p < box->parent->own + box->parent->ownCount;
        if (parentOwn && p->type == UmoType_length)
            setLength(v, percentOf(v->data[0], parentHeightBase(box)));
    }
    return Err_none;
}

// Works in two calls. The unfinished one turns percentage heights of the section and html boxes
// into lengths of the view, leaving LayoutBox_finish no percentage to take of a parent. The
// finished one gives a body without its own height one derived from the section's.
ErrorNumber LayoutBox_finishPageHeight(LayoutBox* box, LayoutPageBox which, std::int32_t viewHeight, bool finished)
{
    // Also keeps the division by viewHeight below from dividing by zero.
    if (viewHeight <= 0)
        return Err_none;
    if (!finished) {
        Umo_PropertyValue* v = which == LayoutPageBox::section || which == LayoutPageBox::html
                                   ? own(box, UmoProp_height)
                                   : nullptr;
        if (v != nullptr && v->type == UmoType_percent) {
            setLength(v, percentOf(v->data[0], viewHeight));
            // Remembered for the finished call, which must tell a height derived from the view
            // from one set as a length.
            if (which == LayoutPageBox::section)
                v->flags = static_cast<std::uint16_t>(v->flags | LayoutValueFlag_ofView);
        }
        return Err_none;
    }
    if ((which != LayoutPageBox::body && which != LayoutPageBox::bodyInSection) || box->parent == nullptr ||
        own(box, UmoProp_height) != nullptr)
        return Err_none;
    // A body has the html box between itself and the section; a body in a section is its direct
    // child.
    LayoutBox* html = which == LayoutPageBox::body ? box->parent : nullptr;
    LayoutBox* section = html != nullptr ? html->parent : box->parent;
    const Umo_PropertyValue* body = section != nullptr ? own(section, UmoProp_height) : nullptr;
    if (body == nullptr || body->type != UmoType_length)
        return Err_none;
    std::int64_t height = body->data[0];
    if ((body->flags & LayoutValueFlag_ofView) != 0) {
        // A percentage of the html element's height, when it has one.
        const Umo_PropertyValue* h = html != nullptr ? own(html, UmoProp_height) : nullptr;
        if (h == nullptr || h->type != UmoType_length)
            return Err_none;
        // Scales the section's share of the view by html's share: in a view of 600, 300 and 300
        // give 150.
        height = height * h->data[0] / viewHeight;
    } else if (height == viewHeight && (body->flags & 0xE) == CascadeLevel_slots) {
        return Err_none;  // the view's height, no height of the body's
    }
    const Umo_PropertyValue value{UmoProp_height, UmoType_length, CascadeLevel_author,
                                  {static_cast<std::intptr_t>(saturateLength(height)), 0}};
    // The body has no own height to overwrite, so one is added, and a failure goes back to the
    // caller.
    return LayoutBox_setOwnValue(box, &value);
}
