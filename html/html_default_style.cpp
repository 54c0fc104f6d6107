// The per-tag default rules of HTML elements and the link-state and frame
// border rules, kept as constant tables of property rows.
#include "html/html_default_style.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "html/html_tags.h"
#include "platform/heap.h"
#include "platform/pal.h"
#include "runtime/format.h"

namespace {

// Engine displays and the property the line break uses, which layout and the
// document representation agree on.
constexpr std::uint32_t k_displayFrameset = 171;
// These ids travel in the same 16-bit keyword value as the UmoKw_ ids when a row sets
// UmoProp_display, so each has to fit 16 bits and stay distinct from them.
constexpr std::uint32_t k_displayFrameHolder = 172;
constexpr std::uint32_t k_displayObject = 173;
constexpr std::uint32_t k_displayFrame = 174;
constexpr std::uint32_t k_displayControl = 175;
// Goes into UmoProp_engine112 of the br rule, not into its display; br has no display row in this
// table.
constexpr std::uint32_t k_lineBreak = 184;
constexpr std::uint32_t k_displayNone = 0;  // no display value: the element makes no box

// Lengths and ems are 16.16 fixed point: 65536 is one em, and 65536 * 4 / 3 gives 87381 with the
// fraction dropped.
constexpr std::uint32_t k_em1333 = 87381;   // 1.333 em
// Pixel constants are 16.16 inches at 96 pixels to the inch, rounded down: 40 * 65536 / 96 =
// 27306.67 becomes 27306, and one pixel is 682.
constexpr std::int32_t k_px40 = 27306;
constexpr std::int32_t k_px1 = 682;
constexpr std::int32_t k_px2 = 1365;
constexpr std::int32_t k_px7 = 4778;
constexpr std::int32_t k_tab115 = 78506;    // 115 px tab stops

// The four row makers narrow the property id to 16 bits and tag the value with its kind.
// HtmlDefaultStyle_addProperty later reads the value according to that kind, so a row must be
// built with the maker that fits its property.
constexpr HtmlStyleRow kw(std::uint32_t property, std::uint32_t keyword)
{
    return {static_cast<std::uint16_t>(property), HtmlStyleKind_keyword, keyword};
}
// The signed length is stored in the unsigned value field and cast back to a signed 32-bit number
// when the row is applied.
constexpr HtmlStyleRow len(std::uint32_t property, std::int32_t inches)
{
    return {static_cast<std::uint16_t>(property), HtmlStyleKind_length, static_cast<std::uint32_t>(inches)};
}
constexpr HtmlStyleRow em(std::uint32_t property, std::uint32_t ems)
{
    return {static_cast<std::uint16_t>(property), HtmlStyleKind_em, ems};
}
constexpr HtmlStyleRow colour(std::uint32_t property, std::uint32_t rgba)
{
    return {static_cast<std::uint16_t>(property), HtmlStyleKind_colour, rgba};
}
// Only the kind matters here, since a row has no room for text; the family name is supplied when
// the row is added to a rule.
constexpr HtmlStyleRow k_mono{UmoProp_fontFamily, HtmlStyleKind_monospace, 0};

// These macros expand to bare comma-separated rows, so they can be joined inside one array
// initialiser. Array order is the order in which rows are added, and an earlier row for the same
// property beats a later one.
#define BLOCK kw(UmoProp_display, UmoKw_block)
#define VMARGINS(v) em(UmoProp_marginTop, v), em(UmoProp_marginBottom, v)
#define HMARGINS(l, r) len(UmoProp_marginLeft, l), len(UmoProp_marginRight, r)
// Sets style and colour of all four sides but no width, so users of this macro also list
// BORDERWIDTH4.
#define BORDER4(style, rgba)                                                                              \
    kw(UmoProp_borderTopStyle, style), kw(UmoProp_borderBottomStyle, style), kw(UmoProp_borderLeftStyle, style), \
        kw(UmoProp_borderRightStyle, style), colour(UmoProp_borderTopColor, rgba),                              \
        colour(UmoProp_borderBottomColor, rgba), colour(UmoProp_borderLeftColor, rgba),                         \
        colour(UmoProp_borderRightColor, rgba)
#define BORDERWIDTH4(w)                                                                                  \
    len(UmoProp_borderTopWidth, w), len(UmoProp_borderBottomWidth, w), len(UmoProp_borderLeftWidth, w), \
        len(UmoProp_borderRightWidth, w)
#define CONTROLMARGINS len(UmoProp_marginTop, k_px2), len(UmoProp_marginBottom, k_px2), HMARGINS(k_px2, k_px2)
// size is a whole row, while margin is a number of 16.16 ems, which scale with the heading's own
// font. For h1 the size 21845 is a third of an inch (24 points) and the margin 43690 is two thirds
// of an em, so 16 points.
#define HEADING(size, margin) BLOCK, size, kw(UmoProp_fontWeight, UmoKw_bold), VMARGINS(margin), HMARGINS(0, 0)
#define PREFORMATTED BLOCK, k_mono, kw(UmoProp_whiteSpace, UmoKw_pre), len(UmoProp_engine102, k_tab115)
#define LIST_REST kw(UmoProp_counterReset, UmoKw_listItem), kw(UmoProp_listStylePosition, UmoKw_outside)
#define ROWS(...) {__VA_ARGS__}

constexpr HtmlStyleRow r_none[] = {kw(UmoProp_display, k_displayNone)};
// 6553 is a tenth of an em of extra space between letters (65536 / 10, rounded down).
constexpr HtmlStyleRow r_smallCaps[] = {kw(UmoProp_fontVariant, UmoKw_smallCaps), em(UmoProp_letterSpacing, 6553)};
constexpr HtmlStyleRow r_address[] = {BLOCK, kw(UmoProp_fontStyle, UmoKw_italic)};
constexpr HtmlStyleRow r_block[] = {BLOCK};
constexpr HtmlStyleRow r_bold[] = {kw(UmoProp_fontWeight, UmoKw_bold)};
constexpr HtmlStyleRow r_bdo[] = {kw(UmoProp_unicodeBidi, UmoKw_bidiOverride)};
constexpr HtmlStyleRow r_big[] = {kw(UmoProp_fontSize, UmoKw_larger)};
constexpr HtmlStyleRow r_blockquote[] = {BLOCK, VMARGINS(k_em1333), HMARGINS(k_px40, k_px40)};
constexpr HtmlStyleRow r_br[] = {kw(UmoProp_engine112, k_lineBreak)};
constexpr HtmlStyleRow r_control[] = {kw(UmoProp_display, k_displayControl)};
constexpr HtmlStyleRow r_caption[] = {kw(UmoProp_display, UmoKw_tableCaption), kw(UmoProp_textAlign, UmoKw_center)};
constexpr HtmlStyleRow r_center[] = {BLOCK, kw(UmoProp_textAlign, UmoKw_center)};
constexpr HtmlStyleRow r_italic[] = {kw(UmoProp_fontStyle, UmoKw_italic)};
constexpr HtmlStyleRow r_mono[] = {k_mono};
constexpr HtmlStyleRow r_col[] = {kw(UmoProp_display, UmoKw_tableColumn)};
constexpr HtmlStyleRow r_colgroup[] = {kw(UmoProp_display, UmoKw_tableColumnGroup)};
constexpr HtmlStyleRow r_dd[] = {BLOCK, len(UmoProp_marginLeft, k_px40)};
constexpr HtmlStyleRow r_lineThrough[] = {kw(UmoProp_textDecoration, UmoKw_lineThrough)};
constexpr HtmlStyleRow r_dir[] = {BLOCK, VMARGINS(k_em1333), HMARGINS(k_px40, 0)};
constexpr HtmlStyleRow r_dl[] = {BLOCK, VMARGINS(k_em1333), HMARGINS(0, 0)};
constexpr HtmlStyleRow r_object[] = {kw(UmoProp_display, k_displayObject)};
constexpr HtmlStyleRow r_frameHolder[] = {kw(UmoProp_display, k_displayFrameHolder)};
// In pixels the margins are 15 above and below (10240 * 96 / 65536) and 9 at the sides (6144 * 96
// / 65536). The background is opaque white.
constexpr HtmlStyleRow r_section[] = {BLOCK, len(UmoProp_marginTop, 10240), len(UmoProp_marginBottom, 10240),
                                      HMARGINS(6144, 6144), colour(UmoProp_backgroundColor, 0xFFFFFFFFu)};
// 7281 is 8 points (8 * 65536 / 72, rounded down). The display is taken from the parent, so the
// widget follows the element that holds it.
constexpr HtmlStyleRow r_widget[] = {kw(UmoProp_display, UmoKw_inherit), len(UmoProp_fontSize, 7281)};
// The later margin rows repeat properties already given: the first row wins.
constexpr HtmlStyleRow r_fieldset[] = {BLOCK, BORDER4(UmoKw_inset, 0x808080FFu), VMARGINS(k_em1333), HMARGINS(0, 0),
                                       BORDERWIDTH4(k_px1)};
constexpr HtmlStyleRow r_frame[] = {kw(UmoProp_display, k_displayFrame)};
constexpr HtmlStyleRow r_frameset[] = {kw(UmoProp_display, k_displayFrameset)};
constexpr HtmlStyleRow r_h1[] = {HEADING(len(UmoProp_fontSize, 21845), 43690)};
constexpr HtmlStyleRow r_h2[] = {HEADING(len(UmoProp_fontSize, 16384), 54395)};
constexpr HtmlStyleRow r_h3[] = {HEADING(len(UmoProp_fontSize, 14563), 65536)};
// h4 keeps the inherited size.
constexpr HtmlStyleRow r_h4[] = {BLOCK, kw(UmoProp_fontWeight, UmoKw_bold), VMARGINS(k_em1333), HMARGINS(0, 0)};
// The smaller the heading, the larger its margin in ems: 109226 is 1.667 em of a 10 point font
// here, and h6 has 2.333 em of 8 points. The resulting space stays near 16 to 19 points.
constexpr HtmlStyleRow r_h5[] = {HEADING(len(UmoProp_fontSize, 9102), 109226)};
constexpr HtmlStyleRow r_h6[] = {HEADING(len(UmoProp_fontSize, 7281), 152917)};
constexpr HtmlStyleRow r_hr[] = {BLOCK, BORDER4(UmoKw_inset, 0x808080FFu), len(UmoProp_marginTop, k_px7),
                                 len(UmoProp_marginBottom, k_px7), HMARGINS(0, 0), BORDERWIDTH4(k_px1)};
// 9102 is 10 points (10 * 65536 / 72, rounded down). Select shares these rows, whereas button and
// textarea get the control display alone.
constexpr HtmlStyleRow r_input[] = {len(UmoProp_fontSize, 9102), CONTROLMARGINS, kw(UmoProp_display, k_displayControl)};
constexpr HtmlStyleRow r_underline[] = {kw(UmoProp_textDecoration, UmoKw_underline)};
// Only the bottom side gets a border, which draws a rule under the legend, so the four-side macros
// are not used.
constexpr HtmlStyleRow r_legend[] = {BLOCK,
                                     kw(UmoProp_borderBottomStyle, UmoKw_inset),
                                     colour(UmoProp_borderBottomColor, 0x808080FFu),
                                     len(UmoProp_marginBottom, k_px7),
                                     len(UmoProp_borderBottomWidth, k_px1),
                                     kw(UmoProp_fontWeight, UmoKw_bold)};
constexpr HtmlStyleRow r_li[] = {kw(UmoProp_display, UmoKw_listItem)};
constexpr HtmlStyleRow r_menu[] = {BLOCK, VMARGINS(k_em1333), HMARGINS(k_px40, 0)};
constexpr HtmlStyleRow r_nobr[] = {kw(UmoProp_whiteSpace, UmoKw_nowrap)};
// The counter reset in LIST_REST starts the item numbering anew for each list, so a nested list
// does not continue the count of the one around it.
constexpr HtmlStyleRow r_ol[] = {BLOCK, kw(UmoProp_listStyleType, UmoKw_decimal), VMARGINS(k_em1333),
                                 HMARGINS(k_px40, 0), LIST_REST};
constexpr HtmlStyleRow r_option[] = {CONTROLMARGINS, kw(UmoProp_display, k_displayControl)};
constexpr HtmlStyleRow r_p[] = {BLOCK, VMARGINS(k_em1333), HMARGINS(0, 0)};
constexpr HtmlStyleRow r_pre[] = {PREFORMATTED};
constexpr HtmlStyleRow r_smaller[] = {kw(UmoProp_fontSize, UmoKw_smaller)};
constexpr HtmlStyleRow r_sub[] = {kw(UmoProp_verticalAlign, UmoKw_sub)};
constexpr HtmlStyleRow r_super[] = {kw(UmoProp_verticalAlign, UmoKw_super)};
constexpr HtmlStyleRow r_table[] = {kw(UmoProp_display, UmoKw_table), len(UmoProp_borderSpacingHorizontal, k_px1),
                                    len(UmoProp_borderSpacingVertical, k_px1), len(UmoProp_engine93, k_px1)};
constexpr HtmlStyleRow r_tbody[] = {kw(UmoProp_display, UmoKw_tableRowGroup)};
// Backgrounds do not inherit in CSS by themselves, so the cell asks for its parent's colour and
// image explicitly. White space does inherit, and the normal value stops a surrounding pre or nobr
// from reaching into the cell.
constexpr HtmlStyleRow r_td[] = {kw(UmoProp_display, UmoKw_tableCell), kw(UmoProp_backgroundColor, UmoKw_inherit),
                                 kw(UmoProp_backgroundImage, UmoKw_inherit), kw(UmoProp_whiteSpace, UmoKw_normal)};
constexpr HtmlStyleRow r_tfoot[] = {kw(UmoProp_display, UmoKw_tableFooterGroup)};
constexpr HtmlStyleRow r_th[] = {kw(UmoProp_display, UmoKw_tableCell), kw(UmoProp_textAlign, UmoKw_center),
                                 kw(UmoProp_fontWeight, UmoKw_bold), kw(UmoProp_backgroundColor, UmoKw_inherit),
                                 kw(UmoProp_backgroundImage, UmoKw_inherit)};
constexpr HtmlStyleRow r_thead[] = {kw(UmoProp_display, UmoKw_tableHeaderGroup)};
constexpr HtmlStyleRow r_tr[] = {kw(UmoProp_display, UmoKw_tableRow)};
constexpr HtmlStyleRow r_ul[] = {BLOCK, VMARGINS(k_em1333), HMARGINS(k_px40, 0), kw(UmoProp_listStyleType, UmoKw_disc),
                                 LIST_REST};

// A view of one of the constant row arrays above; it owns nothing, and a null pointer with count 0
// means the tag has no default rule.
struct TagRows {
    const HtmlStyleRow* rows;
    std::uint32_t count;
};

// The row count is deduced from the array type, so adding a row to an array needs no second edit,
// and passing a plain pointer does not compile.
template <std::size_t N>
constexpr TagRows of(const HtmlStyleRow (&rows)[N])
{
    return {rows, static_cast<std::uint32_t>(N)};
}

// Built at compile time and indexed directly by tag id. The array sits in a struct because a
// lambda cannot return a bare array. Zero initialisation leaves tags not assigned below with a
// null pointer and count 0, which later code takes as "no rule".
constexpr auto k_byTag = [] {
    struct Table {
        TagRows t[HtmlTag_count];
    } table{};
    auto& t = table.t;
    t[HtmlTag_Cdata] = of(r_none);
    t[HtmlTag_Ignore] = of(r_none);
    t[HtmlTag_Include] = of(r_none);
    t[HtmlTag_Abbr] = of(r_smallCaps);
    t[HtmlTag_Acronym] = of(r_smallCaps);
    t[HtmlTag_Address] = of(r_address);
    t[HtmlTag_Applet] = of(r_block);
    t[HtmlTag_B] = of(r_bold);
    t[HtmlTag_Bdo] = of(r_bdo);
    t[HtmlTag_Big] = of(r_big);
    t[HtmlTag_Blockquote] = of(r_blockquote);
    t[HtmlTag_Body] = of(r_block);
    t[HtmlTag_Br] = of(r_br);
    t[HtmlTag_Button] = of(r_control);
    t[HtmlTag_Caption] = of(r_caption);
    t[HtmlTag_Center] = of(r_center);
    t[HtmlTag_Cite] = of(r_italic);
    t[HtmlTag_Code] = of(r_mono);
    t[HtmlTag_Col] = of(r_col);
    t[HtmlTag_Colgroup] = of(r_colgroup);
    t[HtmlTag_Dd] = of(r_dd);
    t[HtmlTag_Del] = of(r_lineThrough);
    t[HtmlTag_Dfn] = of(r_italic);
    t[HtmlTag_Dir] = of(r_dir);
    t[HtmlTag_Div] = of(r_block);
    t[HtmlTag_Dl] = of(r_dl);
    t[HtmlTag_Dt] = of(r_block);
    t[HtmlTag_Em] = of(r_italic);
    t[HtmlTag_Embed] = of(r_object);
    t[HtmlTag_Nimbofh] = of(r_frameHolder);
    t[HtmlTag_Nimbosection] = of(r_section);
    t[HtmlTag_Nimbowidget] = of(r_widget);
    t[HtmlTag_Fieldset] = of(r_fieldset);
    t[HtmlTag_Form] = of(r_block);
    t[HtmlTag_Frame] = of(r_frame);
    t[HtmlTag_Frameset] = of(r_frameset);
    t[HtmlTag_H1] = of(r_h1);
    t[HtmlTag_H2] = of(r_h2);
    t[HtmlTag_H3] = of(r_h3);
    t[HtmlTag_H4] = of(r_h4);
    t[HtmlTag_H5] = of(r_h5);
    t[HtmlTag_H6] = of(r_h6);
    t[HtmlTag_Hr] = of(r_hr);
    t[HtmlTag_Html] = of(r_block);
    t[HtmlTag_I] = of(r_italic);
    t[HtmlTag_Iframe] = of(r_object);
    t[HtmlTag_Image] = of(r_object);
    t[HtmlTag_Img] = of(r_object);
    t[HtmlTag_Input] = of(r_input);
    t[HtmlTag_Ins] = of(r_underline);
    t[HtmlTag_Isindex] = of(r_control);
    t[HtmlTag_Kbd] = of(r_mono);
    t[HtmlTag_Legend] = of(r_legend);
    t[HtmlTag_Li] = of(r_li);
    t[HtmlTag_Menu] = of(r_menu);
    t[HtmlTag_Nobr] = of(r_nobr);
    t[HtmlTag_Noframes] = of(r_block);
    t[HtmlTag_Noscript] = of(r_none);
    t[HtmlTag_Object] = of(r_object);
    t[HtmlTag_Ol] = of(r_ol);
    t[HtmlTag_Optgroup] = of(r_option);
    t[HtmlTag_Option] = of(r_option);
    t[HtmlTag_P] = of(r_p);
    t[HtmlTag_Param] = of(r_none);
    // Plaintext, pre and xmp share one row array; they differ in how their content is parsed, not
    // in their default look.
    t[HtmlTag_Plaintext] = of(r_pre);
    t[HtmlTag_Pre] = of(r_pre);
    t[HtmlTag_S] = of(r_lineThrough);
    t[HtmlTag_Samp] = of(r_mono);
    t[HtmlTag_Select] = of(r_input);
    t[HtmlTag_Small] = of(r_smaller);
    t[HtmlTag_Strike] = of(r_lineThrough);
    t[HtmlTag_Strong] = of(r_bold);
    t[HtmlTag_Sub] = of(r_sub);
    t[HtmlTag_Sup] = of(r_super);
    t[HtmlTag_Table] = of(r_table);
    t[HtmlTag_Tbody] = of(r_tbody);
    t[HtmlTag_Td] = of(r_td);
    t[HtmlTag_Textarea] = of(r_control);
    t[HtmlTag_Tfoot] = of(r_tfoot);
    t[HtmlTag_Th] = of(r_th);
    t[HtmlTag_Thead] = of(r_thead);
    t[HtmlTag_Tr] = of(r_tr);
    t[HtmlTag_Tt] = of(r_mono);
    t[HtmlTag_U] = of(r_underline);
    t[HtmlTag_Ul] = of(r_ul);
    t[HtmlTag_Var] = of(r_italic);
    t[HtmlTag_Xmp] = of(r_pre);
    return table;
}();

// Selects the tags for which HtmlDefaultStyle_addForTag also adds the widget rule.
bool isFormControl(std::uint32_t t)
{
    return t == HtmlTag_Button || t == HtmlTag_Input || t == HtmlTag_Optgroup || t == HtmlTag_Option ||
           t == HtmlTag_Select || t == HtmlTag_Textarea;
}

// One bit per tag, eight to a byte: tag 13 is bit 5 of byte 1. There is no range check, so callers
// must have compared the tag with HtmlTag_count first.
bool bitOf(const HtmlDefaultMask* mask, std::uint32_t tag) { return (mask->bits[tag >> 3] >> (tag & 7)) & 1; }
void setBit(HtmlDefaultMask* mask, std::uint32_t tag)
{
    // The shift is done in int, so the result is cast back to a byte.
    mask->bits[tag >> 3] = static_cast<std::uint8_t>(mask->bits[tag >> 3] | 1 << (tag & 7));
}

// Makes a type-selector rule from rows and adds it to sheet.
ErrorNumber addTagRule(Umo_StyleSheet* sheet, std::uint32_t tag, const HtmlStyleRow* rows, std::uint32_t count,
                       EngineContext* engine)
{
    if (count == 0)
        return Err_none;  // most inline tags: no rule, and no allocation per tag seen
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber err = Err_none;
    // Stops at the first failure; the half-filled rule is then kept out of the sheet and freed
    // below.
    for (std::uint32_t i = 0; err == Err_none && i < count; ++i)
        err = HtmlDefaultStyle_addProperty(&rows[i], rule, engine);
    // Rows of the bad kind succeed without adding a property, so a rule can end up empty. Such a
    // rule gets no selector and is not put in the sheet.
    if (err == Err_none && rule->firstProperty != nullptr)
        err = Umo_Rule_addClassPart(rule, tag);  // the tag's type selector, weight 1
    // The selector is already in place when the sheet receives the rule. The rule is passed by
    // address, so what the call leaves in the pointer is what the free below acts on.
    if (err == Err_none && rule->firstProperty != nullptr)
        err = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    return err;
}

}  // namespace

// Gives null and a count of 0 both for a tag out of range and for a tag without default rows, so
// callers can go by the count alone. The rows are static and must not be freed.
const HtmlStyleRow* HtmlDefaultStyle_rows(std::uint32_t tag, std::uint32_t* count)
{
    *count = 0;
    if (tag >= HtmlTag_count)
        return nullptr;
    *count = k_byTag.t[tag].count;
    return k_byTag.t[tag].rows;
}

// Turns one table row into a property and adds it unless the rule already has that property. Most
// kinds fill p and share the add at the end; the bad and monospace kinds return from their own
// case. The engine argument is not used.
ErrorNumber HtmlDefaultStyle_addProperty(const HtmlStyleRow* row, Umo_Rule* rule, EngineContext*)
{
    Umo_Property p{};
    std::int32_t value = static_cast<std::int32_t>(row->value);
    switch (row->kind) {
    case HtmlStyleKind_bad: {
        char line[64];
        // The result is the length the whole text would have, which may exceed the buffer; the
        // write below is therefore cut to at most 63 characters, leaving out the terminator.
        int n = Format_snprintf(line, sizeof line, "Hit bad property %u for selector'\n",
                                static_cast<unsigned>(row->property));
        if (n > 0)
            Pal_debugWrite(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
        // A bad row is reported but is not an error, so the remaining rows of the tag still apply.
        return Err_none;
    }
    case HtmlStyleKind_integer:
        Umo_Property_setInteger(&p, row->property, value);
        break;
    case HtmlStyleKind_keyword:
        // Keyword ids are 16 bits wide; higher bits of the row's value would be dropped here.
        Umo_Property_set(&p, row->property, static_cast<std::uint16_t>(row->value));
        break;
    case HtmlStyleKind_monospace: {
        // The family name makes sense for the font family only, so for another property the row is
        // ignored without an error.
        if (row->property != UmoProp_fontFamily)
            return Err_none;
        static constexpr char16_t k_family[] = u"monospace";
        // The size in bytes includes the terminator: ten char16_t units for "monospace".
        auto* text = static_cast<char16_t*>(Heap_alloc(sizeof k_family));
        if (text == nullptr)
            return Err_outOfMemory;
        std::memcpy(text, k_family, sizeof k_family);
        // The length is counted in characters without the terminator, here 9.
        Umo_Property_setString(&p, row->property, text, sizeof k_family / sizeof k_family[0] - 1);
        ErrorNumber err = Umo_Rule_addPropertyIfAbsent(rule, &p);  // the rule holds a copy
        Heap_free(text);
        return err;
    }
    case HtmlStyleKind_length:
        Umo_Property_setLength(&p, row->property, value);
        break;
    case HtmlStyleKind_em:
        Umo_Property_setValue(&p, row->property, UmoType_em, value);
        break;
    case HtmlStyleKind_colour: {
        // The colour is packed with red in the top byte and alpha in the lowest, so 0x808080FF
        // unpacks to 80 80 80 FF, an opaque grey. Shifting keeps this independent of the machine's
        // byte order.
        const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(row->value >> 24),
                                      static_cast<std::uint8_t>(row->value >> 16),
                                      static_cast<std::uint8_t>(row->value >> 8), static_cast<std::uint8_t>(row->value)};
        Umo_Property_setColour(&p, row->property, rgba);
        break;
    }
    default:
        // An unknown kind is an error, unlike the bad kind above, and makes addTagRule give up the
        // whole rule.
        return Err_htmlBadStyleRow;
    }
    // Adding only when absent is what makes the first row for a property win.
    return Umo_Rule_addPropertyIfAbsent(rule, &p);
}

// Called for tags as they are met, so the sheet holds rules only for tags a document uses. The
// mask remembers which tags are done, which makes repeated calls for a tag cheap and free of
// duplicate rules. It must be the mask HtmlDefaultStyle_openSheet filled for this same sheet.
ErrorNumber HtmlDefaultStyle_addForTag(Umo_StyleSheet* sheet, HtmlDefaultMask* mask, std::uint32_t tag,
                                       EngineContext* engine)
{
    // Without a sheet or mask, or with a tag outside the table, there is nothing to add and this
    // counts as success. The range check also guards the mask and table accesses below.
    if (sheet == nullptr || mask == nullptr || tag >= HtmlTag_count)
        return Err_none;
    if (!bitOf(mask, tag)) {
        const TagRows& rows = k_byTag.t[tag];
        // Tags without rows leave their bit clear; for them addTagRule returns at once without
        // allocating.
        if (rows.count > 0)
            setBit(mask, tag);
        ERR_TRY(addTagRule(sheet, tag, rows.rows, rows.count, engine));
    }
    // Checked apart: a parse that failed between the two rules left the
    // tag's rule without the widget rule, which a later parse adds.
    if (isFormControl(tag) && !bitOf(mask, HtmlTag_Nimbowidget)) {
        // Form controls bring a widget rule that only passes the display on.
        setBit(mask, HtmlTag_Nimbowidget);
        // The rule is recorded under the widget tag's own bit, so one rule serves all form
        // controls and a second control adds nothing.
        static constexpr HtmlStyleRow k_inherit[] = {kw(UmoProp_display, UmoKw_inherit)};
        ERR_TRY(addTagRule(sheet, HtmlTag_Nimbowidget, k_inherit, 1, engine));
    }
    return Err_none;
}

// Adds a rule for the a element in one link state, with the given colour and an underline. The
// four bytes of rgba are in the order red, green, blue, alpha.
ErrorNumber HtmlDefaultStyle_addLinkRule(Umo_StyleSheet* sheet, std::uint32_t state, const std::uint8_t* rgba)
{
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    // The weight 11 is one for the element type plus ten for the link state, as CSS counts a
    // pseudo-class, so this rule outranks a plain type rule of weight 1 in the same sheet.
    ErrorNumber err = Umo_Rule_addSelectorPart(rule, HtmlTag_A, state, 11);
    if (err == Err_none) {
        Umo_Property p{};
        Umo_Property_setColour(&p, UmoProp_color, rgba);
        err = Umo_Rule_addProperty(rule, &p);
    }
    if (err == Err_none) {
        Umo_Property p{};
        Umo_Property_set(&p, UmoProp_textDecoration, UmoKw_underline);
        err = Umo_Rule_addProperty(rule, &p);
    }
    // The rule enters the sheet only once it is complete; a failure in any step above skips this
    // and leaves the sheet as it was.
    if (err == Err_none)
        err = Umo_StyleSheet_addRule(sheet, &rule);
    Umo_Rule_free(rule);
    return err;
}

// Adds a solid border two pixels wide on four sides to a rule the caller owns. It stops at the
// first failure, and the sides added until then stay in the rule, so the caller has to discard it
// on error.
ErrorNumber HtmlDefaultStyle_addFrameBorderTo(Umo_Rule* rule)
{
    // The three tables run in parallel: the same index means the same side in each. The order top,
    // left, bottom, right matters, because the colour is chosen from the index.
    static constexpr std::uint32_t k_widths[4] = {UmoProp_borderTopWidth, UmoProp_borderLeftWidth,
                                                  UmoProp_borderBottomWidth, UmoProp_borderRightWidth};
    static constexpr std::uint32_t k_styles[4] = {UmoProp_borderTopStyle, UmoProp_borderLeftStyle,
                                                  UmoProp_borderBottomStyle, UmoProp_borderRightStyle};
    static constexpr std::uint32_t k_colours[4] = {UmoProp_borderTopColor, UmoProp_borderLeftColor,
                                                   UmoProp_borderBottomColor, UmoProp_borderRightColor};
    static constexpr std::uint8_t k_dark[4] = {0x80, 0x80, 0x80, 255};
    static constexpr std::uint8_t k_light[4] = {0xA0, 0xA0, 0xA0, 255};
    ErrorNumber err = Err_none;
    for (int side = 0; err == Err_none && side < 4; ++side) {
        Umo_Property p{};
        Umo_Property_setLength(&p, k_widths[side], k_px2);
        err = Umo_Rule_addProperty(rule, &p);
        if (err == Err_none) {
            Umo_Property s{};
            Umo_Property_set(&s, k_styles[side], UmoKw_solid);
            err = Umo_Rule_addProperty(rule, &s);
        }
        if (err == Err_none) {
            Umo_Property c{};
            // Indexes 0 and 1 (top and left) get the darker grey, 2 and 3 (bottom and right) the
            // lighter one, which makes the frame look sunken.
            Umo_Property_setColour(&c, k_colours[side], side < 2 ? k_dark : k_light);
            err = Umo_Rule_addProperty(rule, &c);
        }
    }
    return err;
}

ErrorNumber HtmlDefaultStyle_addFrameBorder(Umo_Document* document, Umo_Node* node)
{
    // The rule may already hold the element's own properties (an object's
    // width and height): the border joins them.
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Group_getRuleSlot(document, node, Umo_RuleSlot_extra, &rule));
    // A new rule is made only when the slot was empty.
    ErrorNumber err = rule == nullptr ? Umo_Rule_create(&rule) : Err_none;
    if (err == Err_none)
        err = HtmlDefaultStyle_addFrameBorderTo(rule);
    // The rule is put into the slot after the border is complete, also when it came from there.
    if (err == Err_none)
        err = Umo_Group_setExtraRule(document, node, rule);
    // Until setExtraRule succeeds this function treats the rule as its own, whether it was created
    // here or came from the slot; after success it must not be freed here.
    if (err != Err_none)
        Umo_Rule_free(rule);
    return err;
}

// Finds the document's default sheet or makes one, and fills mask to match its contents, so that
// HtmlDefaultStyle_addForTag can continue where an earlier parse stopped. On failure *sheet stays
// null.
ErrorNumber HtmlDefaultStyle_openSheet(EngineContext* engine, Umo_Document* document, Umo_StyleSheet** sheet,
                                       HtmlDefaultMask* mask)
{
    *sheet = nullptr;
    // Starts with no tag marked; for a newly made sheet this is already the right state, as the
    // link rules are not tag rules.
    std::memset(mask, 0, sizeof *mask);
    Umo_StyleSheetList* list = Umo_Document_getStyleSheets(document);
    for (std::uint32_t i = 0; list != nullptr && list->sheets != nullptr && i < list->count; ++i) {
        // Sheets of other origins are passed over; the first default one is used and the search
        // ends there.
        if (Umo_StyleSheet_getOrigin(list->sheets[i]) != UmoOrigin_default)
            continue;
        Umo_StyleSheet* found = list->sheets[i];
        // The lock is held while the rule chain is walked, since the chain must not change under
        // the loop.
        Umo_StyleSheet_lock(found);
        for (const Umo_Rule* r = found->firstRule; r != nullptr; r = r->next) {
            // Only a selector of a single part with value 0 counts, the plain type selector of a
            // tag's own rule. Marking a tag for a longer or state-dependent selector would make
            // its default rule be skipped later.
            const Umo_SelectorPart* part = r->firstPart;
            if (part != nullptr && part->next == nullptr && part->value == 0 && part->kind < HtmlTag_count)
                setBit(mask, part->kind);
        }
        Umo_StyleSheet_unlock(found);
        *sheet = found;
        // An existing sheet is handed out without taking a reference, so the caller borrows it
        // from the document, just as it does a new one.
        return Err_none;
    }
    Umo_StyleSheet* made = nullptr;
    ERR_TRY(Umo_StyleSheet_create(engine, UmoOrigin_default, &made));
    static constexpr std::uint8_t k_blue[4] = {0, 0, 0xFF, 0xFF};
    static constexpr std::uint8_t k_purple[4] = {0x80, 0, 0x80, 0xFF};
    // The link rules come first and once per sheet, blue for state 8 and purple for state 16. They
    // are added before the document gets the sheet, so a failure here leaves the document
    // unchanged.
    ErrorNumber err = HtmlDefaultStyle_addLinkRule(made, 8, k_blue);
    if (err == Err_none)
        err = HtmlDefaultStyle_addLinkRule(made, 16, k_purple);
    if (err == Err_none)
        err = Umo_Document_addStyleSheet(document, made);  // the document takes the reference
    // The document has not taken the reference when a step failed, so it is given up here.
    if (err != Err_none) {
        Umo_StyleSheet_release(made);
        return err;
    }
    *sheet = made;
    return Err_none;
}
