// HTML attributes, their dispatch: a start tag's attributes are read into
// the element's rules, properties and objects (presentational attributes,
// classes, ids and styles, addresses of links, images, frames, objects,
// linked sheets and scripts, handlers), and the http-equiv, style and
// script texts of a page; the values and vocabulary are in
// html_attr_values.cpp, the address values in html_attr_urls.cpp.
#include "html/html_attrs.h"
#include "html/html_maps.h"
#include "html/html_objects.h"

#include <atomic>
#include <initializer_list>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "engine/document/stylesheet_list.h"
#include "html/html_default_style.h"
#include "html/html_tags.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/context.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/name_dict.h"
#include "html/html_attr_text.h"

using namespace HtmlAttrText;

// The release store pairs with the acquire load in HtmlForm_getHost: a thread that sees the new
// pointer also sees what was written to the host table before this call. Fill the table first,
// then set it. Unlike the getter, this one needs a non-null ctx.
void HtmlForm_setHost(EngineContext* ctx, const HtmlFormHost* host)
{
    __atomic_store_n(&ctx->htmlFormHost, host, __ATOMIC_RELEASE);
}

// A null context gives a null host, the same answer as when no host has been set, so callers have
// one case to test.
const HtmlFormHost* HtmlForm_getHost(EngineContext* ctx)
{
    return ctx != nullptr ? __atomic_load_n(&ctx->htmlFormHost, __ATOMIC_ACQUIRE) : nullptr;
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

// The working state of one start tag, built on the stack by HtmlAttr_dispatch and passed to its
// handlers. The handlers gather into the two rules and classIds, and the dispatch stores these
// together at the end, so a handler that fails leaves the gathered part unstored.
struct Dispatch {
    HtmlAttrState* state;
    // The name and value offsets in spans count from this pointer, so the two must come from the
    // same tag.
    const char16_t* text;
    // The attributes start at spans[1], and an entry whose nameOffset is -1 ends the list.
    const HtmlAttrSpan* spans;
    std::uint32_t tag;
    Umo_Node* element;
    Umo_Node* styleTarget;  // receives the second rule, classes, id and style (body: the root section)
    // Both rule pointers are set before the first handler runs. They point either to a rule
    // fetched from the element or to an empty one on the dispatch's stack, so handlers can add to
    // them without a null test.
    Umo_Rule* attributes;   // slot 0
    Umo_Rule* extra;        // slot 1
    // The class style ids for the style target, set with the rules at the end.
    std::uint32_t classIds[32];
    // Stays between 0 and 32: classAttr passes a full array on to the style target and starts
    // again from 0.
    std::uint32_t classIdCount;
    // One bit for an id, 64 to a word, with the word count rounded up. Id 70, for example, is bit
    // 6 of word 1, as 70 >> 6 is 1 and 70 & 63 is 6.
    std::uint64_t present[(HtmlAttrId_count + 63) / 64];  // ids that some attribute of the tag names

    // The range test comes first because an id past the end would index outside the present array.
    bool has(std::uint32_t id) const { return id < HtmlAttrId_count && ((present[id >> 6] >> (id & 63)) & 1) != 0; }
    // An id no attribute names has no value: the spans are not searched.
    const char16_t* value(std::uint32_t id, std::size_t* n) const
    {
        if (!has(id)) {
            *n = 0;
            return nullptr;
        }
        return HtmlAttr_getValue(text, spans, id, n);
    }
    // Has the same null and zero-length results as value for an attribute that is not there.
    // Handlers that compare keywords or make URLs mostly read through this one.
    const char16_t* trimmed(std::uint32_t id, std::size_t* n) const
    {
        if (!has(id)) {
            *n = 0;
            return nullptr;
        }
        return HtmlAttr_getTrimmedValue(text, spans, id, n);
    }
    // Tells whether the element is treated as a picture: img and image by tag, and an input by its
    // type value. The alignment and size handlers branch on it, so an image input is styled as an
    // img is.
    bool isImage() const
    {
        if (tag == HtmlTag_Img || tag == HtmlTag_Image)
            return true;
        std::size_t n = 0;
        const char16_t* t = tag == HtmlTag_Input ? trimmed(HtmlAttrId_type, &n) : nullptr;
        return t != nullptr && equalsNoCase(t, n, "image");
    }
};

// Takes over the property: it is freed whether or not the rule accepted it, so a caller must not
// use or free p afterwards. The error is kept until after the free for that reason.
ErrorNumber addTo(Umo_Rule* rule, Umo_Property* p)
{
    ErrorNumber err = Umo_Rule_addPropertyIfAbsent(rule, p);
    Umo_Property_free(p);  // the rule holds its own copy
    return err;
}

ErrorNumber addKeyword(Umo_Rule* rule, std::uint32_t property, std::uint16_t keyword)
{
    Umo_Property p{};
    Umo_Property_set(&p, property, keyword);
    return addTo(rule, &p);
}

// Stores a length with its unit type. The type comes straight from HtmlLength_parse in several
// callers, so the one number that needs translating, 6, is turned into UmoType_em here and nowhere
// else.
ErrorNumber addLength(Umo_Rule* rule, std::uint32_t property, std::int32_t value, std::uint16_t type)
{
    if (type == 6)
        type = UmoType_em;
    Umo_Property p{};
    Umo_Property_setValue(&p, property, type, value);
    return addTo(rule, &p);
}

ErrorNumber addInteger(Umo_Rule* rule, std::uint32_t property, std::int32_t value)
{
    Umo_Property p{};
    Umo_Property_setInteger(&p, property, value);
    return addTo(rule, &p);
}

ErrorNumber addText(Umo_Rule* rule, std::uint32_t property, const char16_t* text, std::size_t n)
{
    // A text over 0xFFFFFF (16,777,215) units is dropped without an error, so an oversized
    // attribute costs its own property and not the page. The test also keeps the cast to 32 bits
    // below exact.
    if (n > 0xFFFFFFu)
        return Err_none;
    // The property only lends the value's units: the rule makes its own copy.
    Umo_Property p{};
    Umo_Property_setString(&p, property, const_cast<char16_t*>(text), static_cast<std::uint32_t>(n));
    // Does not go through addTo, which would free the property: the units belong to the tag's
    // text, not to p.
    return Umo_Rule_addPropertyIfAbsent(rule, &p);
}

// True means that rgba was given to the host's parser. On false (no value, an empty one, or no
// parser installed) rgba is untouched, so callers must test the result before using it.
bool colourOf(const char16_t* v, std::size_t n, std::uint8_t* rgba)
{
    const HtmlStyleHost* host = HtmlStyle_getHost();
    if (v == nullptr || n == 0 || host == nullptr || host->parseHtmlColour == nullptr)
        return false;
    host->parseHtmlColour(v, n, rgba);
    return true;
}

// Adds nothing and reports no error when there is no colour to read, which lets handlers pass a
// missing attribute's null value straight in.
ErrorNumber addColour(Umo_Rule* rule, std::uint32_t property, const char16_t* v, std::size_t n)
{
    // Opaque black is the starting value, which stands wherever the parser leaves a component
    // unwritten.
    std::uint8_t rgba[4] = {0, 0, 0, 255};
    if (!colourOf(v, n, rgba))
        return Err_none;
    Umo_Property p{};
    Umo_Property_setColour(&p, property, rgba);
    return addTo(rule, &p);
}

// The attribute as written, in the attribute rule, by its value class.
ErrorNumber addGeneric(Dispatch& d, std::uint32_t id)
{
    // The attribute's id serves as the property number too, so what is stored here is found again
    // under the id. An empty value stores nothing.
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    switch (HtmlAttr_valueClass(id)) {
    case 1: {
        std::uint16_t type = 0;
        std::int32_t length = HtmlLength_parse(v, n, &type, d.tag);
        return addLength(d.attributes, id, length, type);
    }
    // The value's text is not kept for this class: the property's keyword is the id itself, which
    // records no more than that the attribute was there with a value.
    case 2: {
        Umo_Property p{};
        Umo_Property_set(&p, id, static_cast<std::uint16_t>(id));
        return addTo(d.attributes, &p);
    }
    case 3:
        return addColour(d.attributes, id, v, n);
    // Numbers over 65535 are dropped, not clamped: "12" is stored as 12, while "70000" or "abc"
    // adds nothing.
    case 5: {
        std::uint32_t number = 0;
        if (!parseUnsigned(v, n, &number) || number > 0xFFFF)
            return Err_none;
        return addInteger(d.attributes, id, static_cast<std::int32_t>(number));
    }
    case 7:
    case 8:
        return addText(d.attributes, id, v, n);
    // The remaining value classes have no generic form, so the attribute leaves no property and
    // this is not an error.
    default:
        return Err_none;
    }
}

// Reads the attribute id as a length and files it under property. The two are separate so that one
// attribute can feed several properties: hspace calls this once for the left margin and once for
// the right.
ErrorNumber addLengthFromAttr(Dispatch& d, std::uint32_t property, std::uint32_t id)
{
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    std::uint16_t type = 0;
    std::int32_t length = HtmlLength_parse(v, n, &type, d.tag);
    switch (d.tag) {
    case HtmlTag_Embed:
    case HtmlTag_Object: {
        // The object record keeps absolute sizes for its child document.
        HtmlObject* o = d.state->objects != nullptr ? HtmlObjectStack_top(d.state->objects) : nullptr;
        // Relative sizes such as percentages are not recorded, since the record takes absolute
        // ones. For embed and object this function adds no style at all, whatever the property.
        if (o != nullptr && (type == UmoType_length || type == UmoType_inches)) {
            if (property == UmoProp_width)
                HtmlObject_setWidth(o, length, 2);
            else if (property == UmoProp_height)
                HtmlObject_setHeight(o, length, 2);
        }
        return Err_none;
    }
    case HtmlTag_Hr:
        // The size of an hr is its thickness, made of two paddings and not of a font size.
        if (property == UmoProp_fontSize) {
            // The length is capped at 65536, then 1364 is taken off, which is two pixels of 682. A
            // length of 6826 leaves 5462, so each padding is 2731. Lengths up to 1364 leave
            // nothing to pad and add no property.
            std::int32_t t = (length < 65536 ? length : 65536) - 1364;
            if (t < 1)
                return Err_none;
            ERR_TRY(addLength(d.extra, UmoProp_paddingTop, t / 2, UmoType_length));
            // The bottom takes the remainder, so that an odd thickness is not lost to rounding:
            // 5463 gives 2731 above and 2732 below.
            return addLength(d.extra, UmoProp_paddingBottom, t - t / 2, UmoType_length);
        }
        break;
    case HtmlTag_Input:
        // The control's size (FormCtl_setWidth, FormCtl_setHeight) is set by
        // the form controls from the start tag once the control is made; only
        // an image input's size is style as well.
        if (!d.isImage())
            return Err_none;
        break;
    case HtmlTag_Img:
    case HtmlTag_Image:
        // A picture is never narrower or lower than 1 px (its side margins may be 0).
        if (length < 1 && (property == UmoProp_width || property == UmoProp_height))
            length = 682;
        break;
    default:
        break;
    }
    return addLength(d.extra, property, length, type);
}

// Maps the align word to a property that depends on the element: float or vertical alignment for a
// picture, float or auto margins for a table, and text alignment for other tags. A word with no
// meaning for the tag adds nothing.
ErrorNumber alignAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_align, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    bool image = d.isImage();
    bool table = d.tag == HtmlTag_Table;
    bool caption = d.tag == HtmlTag_Caption;
    Umo_Rule* r = d.extra;
    if (equalsNoCase(v, n, "left"))
        return image || table ? addKeyword(r, UmoProp_float, UmoKw_left) : addKeyword(r, UmoProp_textAlign, UmoKw_left);
    if (equalsNoCase(v, n, "right"))
        return image || table ? addKeyword(r, UmoProp_float, UmoKw_right)
                              : addKeyword(r, UmoProp_textAlign, UmoKw_right);
    // Centring takes three forms: a picture is set to the middle of its line, a table is centred
    // by two auto margins, and other elements centre their text.
    if (equalsNoCase(v, n, "center")) {
        if (image)
            return addKeyword(r, UmoProp_verticalAlign, UmoKw_middle);
        if (table) {
            ERR_TRY(addKeyword(r, UmoProp_marginLeft, UmoKw_auto));
            return addKeyword(r, UmoProp_marginRight, UmoKw_auto);
        }
        return addKeyword(r, UmoProp_textAlign, UmoKw_center);
    }
    if (equalsNoCase(v, n, "middle") || equalsNoCase(v, n, "absmiddle"))
        return image ? addKeyword(r, UmoProp_verticalAlign, UmoKw_middle)
                     : addKeyword(r, UmoProp_textAlign, UmoKw_center);
    if (equalsNoCase(v, n, "justify"))
        return addKeyword(r, UmoProp_textAlign, UmoKw_justify);
    // Captions share top and bottom with pictures, while the remaining vertical words below act on
    // pictures alone.
    if (equalsNoCase(v, n, "top"))
        return image || caption ? addKeyword(r, UmoProp_verticalAlign, UmoKw_top) : Err_none;
    if (equalsNoCase(v, n, "texttop"))
        return image ? addKeyword(r, UmoProp_verticalAlign, UmoKw_textTop) : Err_none;
    if (equalsNoCase(v, n, "baseline"))
        return image ? addKeyword(r, UmoProp_verticalAlign, UmoKw_baseline) : Err_none;
    // On a picture, bottom means the baseline, and it is absbottom further down that gives the
    // real bottom keyword. Keep the two apart when changing either.
    if (equalsNoCase(v, n, "bottom")) {
        if (image)
            return addKeyword(r, UmoProp_verticalAlign, UmoKw_baseline);
        return caption ? addKeyword(r, UmoProp_verticalAlign, UmoKw_bottom) : Err_none;
    }
    if (equalsNoCase(v, n, "absbottom"))
        return image ? addKeyword(r, UmoProp_verticalAlign, UmoKw_bottom) : Err_none;
    return Err_none;
}

ErrorNumber valignAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_valign, &n);
    if (v == nullptr)
        return Err_none;
    static constexpr struct {
        const char* text;
        std::uint16_t keyword;
    } k_values[] = {{"top", UmoKw_top}, {"middle", UmoKw_middle}, {"bottom", UmoKw_bottom},
                    {"baseline", UmoKw_baseline}};
    // The four words are matched without case. A value that is none of them, an empty one
    // included, falls out of the loop and adds nothing.
    for (const auto& k : k_values) {
        if (equalsNoCase(v, n, k.text))
            return addKeyword(d.extra, UmoProp_verticalAlign, k.keyword);
    }
    return Err_none;
}

// Used together with k_sideStyles to walk the four sides. Both lists run left, right, top, bottom.
constexpr std::uint32_t k_sideWidths[4] = {UmoProp_borderLeftWidth, UmoProp_borderRightWidth,
                                           UmoProp_borderTopWidth, UmoProp_borderBottomWidth};
constexpr std::uint32_t k_sideStyles[4] = {UmoProp_borderLeftStyle, UmoProp_borderRightStyle,
                                           UmoProp_borderTopStyle, UmoProp_borderBottomStyle};

// Gives the four sides a width and the ridge style. On a table it shares the work with
// tableFrameAttr, which takes over the sides when the tag has a non-empty frame value.
ErrorNumber borderAttr(Dispatch& d)
{
    if (d.tag == HtmlTag_Embed || d.tag == HtmlTag_Input || d.tag == HtmlTag_Object)
        return Err_none;
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_border, &n);
    if (v == nullptr)
        return Err_none;
    std::uint16_t type = 0;
    if (d.tag == HtmlTag_Table) {
        // A bare or self-named border counts as 1365, about two pixels. This width only decides
        // whether property 99 is set; the width of the sides is parsed separately below.
        std::int32_t width = equalsNoCase(v, n, "border") ? 1365 : HtmlLength_parse(v, n, &type, d.tag);
        if (width > 0) {
            Umo_Property p{};
            // Added before the frame test, so a table whose sides are left to tableFrameAttr still
            // gets this property from its border.
            Umo_Property_set(&p, 99, 177);
            ERR_TRY(addTo(d.extra, &p));
        }
        // With a frame value, that attribute chooses the sides. Writing all four here as well
        // would put borders on the sides that frame leaves out.
        std::size_t frameLength = 0;
        if (d.value(HtmlAttrId_frame, &frameLength) != nullptr && frameLength > 0)
            return Err_none;
    }
    // An empty value gives width 0, and the sides still get their ridge style, so a later width
    // from a style sheet would show as a ridge.
    std::int32_t width = n > 0 ? HtmlLength_parse(v, n, &type, d.tag) : 0;
    for (std::uint32_t id : k_sideWidths)
        ERR_TRY(addLength(d.extra, id, width, type));
    for (std::uint32_t id : k_sideStyles)
        ERR_TRY(addKeyword(d.extra, id, UmoKw_ridge));
    return Err_none;
}

// Draws the sides of a table that the frame word names, taking their width from the border
// attribute. It reads border itself, so the order in which the two attributes are written does not
// matter.
ErrorNumber tableFrameAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_frame, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    // A word that is not listed leaves the four flags off and adds nothing. As borderAttr also
    // steps back for a non-empty frame, such a table gets no side borders from either handler.
    bool top = false, right = false, bottom = false, left = false;
    if (equalsNoCase(v, n, "above"))
        top = true;
    else if (equalsNoCase(v, n, "below"))
        bottom = true;
    else if (equalsNoCase(v, n, "lhs"))
        left = true;
    else if (equalsNoCase(v, n, "rhs"))
        right = true;
    else if (equalsNoCase(v, n, "hsides"))
        top = bottom = true;
    else if (equalsNoCase(v, n, "vsides"))
        left = right = true;
    else if (equalsNoCase(v, n, "box") || equalsNoCase(v, n, "border"))
        top = right = bottom = left = true;
    std::size_t bn = 0;
    const char16_t* b = d.value(HtmlAttrId_border, &bn);
    // Preset because the parse that would fill it is skipped when border is missing or empty.
    std::uint16_t type = UmoType_length;
    std::int32_t width = b != nullptr && bn > 0 ? HtmlLength_parse(b, bn, &type, d.tag) : 0;
    const struct {
        bool on;
        std::uint32_t style, width;
    } sides[4] = {{top, UmoProp_borderTopStyle, UmoProp_borderTopWidth},
                  {right, UmoProp_borderRightStyle, UmoProp_borderRightWidth},
                  {bottom, UmoProp_borderBottomStyle, UmoProp_borderBottomWidth},
                  {left, UmoProp_borderLeftStyle, UmoProp_borderLeftWidth}};
    // For frame "hsides" with a positive border, top and bottom get a ridge of that width, and
    // left and right are not touched. Without a positive border the chosen sides get the medium
    // width instead.
    for (const auto& s : sides) {
        if (!s.on)
            continue;
        ERR_TRY(addKeyword(d.extra, s.style, UmoKw_ridge));
        if (width > 0)
            ERR_TRY(addLength(d.extra, s.width, width, type));
        else
            ERR_TRY(addKeyword(d.extra, s.width, UmoKw_medium));
    }
    return Err_none;
}

// Turns the rules word into widths on the table's own side properties: rows stands for the top and
// bottom pair, cols for the left and right pair.
ErrorNumber tableRulesAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_rules, &n);
    if (v == nullptr)
        return Err_none;
    bool rows = false, cols = false;
    if (equalsNoCase(v, n, "all"))
        rows = cols = true;
    else if (equalsNoCase(v, n, "rows"))
        rows = true;
    else if (equalsNoCase(v, n, "cols"))
        cols = true;
    else if (!equalsNoCase(v, n, "none"))
        return Err_none;
    // Both pairs are written for a known word, with keyword 0 for the pair that is off: "rows"
    // gives medium, medium, 0, 0 in this order, and "none" gives four zeros. An unknown word has
    // already returned and changes nothing.
    ERR_TRY(addKeyword(d.extra, UmoProp_borderTopWidth, rows ? UmoKw_medium : 0));
    ERR_TRY(addKeyword(d.extra, UmoProp_borderBottomWidth, rows ? UmoKw_medium : 0));
    ERR_TRY(addKeyword(d.extra, UmoProp_borderLeftWidth, cols ? UmoKw_medium : 0));
    return addKeyword(d.extra, UmoProp_borderRightWidth, cols ? UmoKw_medium : 0);
}

ErrorNumber listTypeAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_type, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    std::uint16_t keyword = 0;
    // One-character types are compared exactly, because case is what tells "A" from "a" and "I"
    // from "i". The longer names below are compared without case.
    if (n == 1) {
        switch (v[0]) {
        case u'1': keyword = UmoKw_decimal; break;
        case u'A': keyword = UmoKw_upperAlpha; break;
        case u'I': keyword = UmoKw_upperRoman; break;
        case u'a': keyword = UmoKw_lowerAlpha; break;
        case u'i': keyword = UmoKw_lowerRoman; break;
        default: break;
        }
    } else if (equalsNoCase(v, n, "disc")) {
        keyword = UmoKw_disc;
    } else if (equalsNoCase(v, n, "circle")) {
        keyword = UmoKw_circle;
    } else if (equalsNoCase(v, n, "square")) {
        keyword = UmoKw_square;
    }
    // Keyword 0 stands for an unknown type, which leaves the list's style as it was.
    return keyword != 0 ? addKeyword(d.extra, UmoProp_listStyleType, keyword) : Err_none;
}

ErrorNumber dirAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_dir, &n);
    if (v == nullptr)
        return Err_none;
    // Words other than ltr and rtl give 0, and the element then gets neither the direction nor the
    // embedding.
    std::uint16_t keyword = equalsNoCase(v, n, "ltr") ? UmoKw_ltr : equalsNoCase(v, n, "rtl") ? UmoKw_rtl : 0;
    if (keyword == 0)
        return Err_none;
    ERR_TRY(addKeyword(d.extra, UmoProp_direction, keyword));
    // Other elements also open an embedding, so that the direction acts on their inline text. For
    // bdo nothing is said here about unicode-bidi.
    return d.tag == HtmlTag_Bdo ? Err_none : addKeyword(d.extra, UmoProp_unicodeBidi, UmoKw_embed);
}

ErrorNumber clearAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_clear, &n);
    if (v == nullptr)
        return Err_none;
    // The word "all" becomes the keyword both. Other words, "none" among them, add no property.
    std::uint16_t keyword = equalsNoCase(v, n, "left")    ? UmoKw_left
                            : equalsNoCase(v, n, "right") ? UmoKw_right
                            : equalsNoCase(v, n, "all")   ? UmoKw_both
                                                          : 0;
    return keyword != 0 ? addKeyword(d.extra, UmoProp_clear, keyword) : Err_none;
}

// Dictionary ids are bounded: once the dictionary is full, new names are left off.
bool dictionaryFull(Umo_Document* document)
{
    // A document without a dictionary counts as not full. Callers that get true skip the name
    // quietly, so a page with too many names keeps loading without the later ones.
    NameDict* names = Umo_Document_getNameDict(document);
    return names != nullptr && names->keywordCount + names->addedCount >= NameDict_maxNames;
}

// The style id of the class name word (length units, "." first) as the
// document's dictionary gives it, from the names this parse has seen when it
// is one.
ErrorNumber classNameId(HtmlAttrState* state, const char16_t* word, std::size_t length, std::uint16_t* id)
{
    // This table lives in the state and so outlasts the tag. It spares a dictionary call for class
    // names that come back again and again on a page.
    HtmlClassNames& kept = state->classNames;
    const NameDict* dictionary = Umo_Document_getNameDict(state->document);
    // The kept ids mean something only in the dictionary that gave them. When the document's
    // dictionary is another one, the table is emptied before use.
    if (kept.dictionary != dictionary) {
        kept.dictionary = dictionary;
        kept.used = 0;
        // An id of 0 marks a free slot, so clearing the ids is enough: the old lengths and names
        // are not read once their id is 0.
        std::memset(kept.ids, 0, sizeof kept.ids);
    }
    // Names longer than an entry's fixed room bypass the table and go to the document each time.
    const bool keepable = dictionary != nullptr && length <= HtmlClassNames::longest;
    std::uint32_t slot = 0;
    if (keepable) {
        // The FNV-1a hash, fed with 16-bit units. The mask below picks a slot correctly only while
        // HtmlClassNames::count is a power of two.
        std::uint32_t hash = 2166136261u;
        for (std::size_t i = 0; i < length; ++i)
            hash = (hash ^ word[i]) * 16777619u;
        slot = hash & (HtmlClassNames::count - 1);
        // The table is never full (limit < count): a probe ends at an empty slot.
        for (; kept.ids[slot] != 0; slot = (slot + 1) & (HtmlClassNames::count - 1)) {
            // Comparing the length first keeps a name from matching a longer one that begins with
            // it, and keeps the byte comparison inside the stored name.
            if (kept.lengths[slot] == length && std::memcmp(kept.names[slot], word, length * sizeof(char16_t)) == 0) {
                *id = kept.ids[slot];
                return Err_none;
            }
        }
    }
    // Reached when the name is not in the table. For a keepable name, slot now rests on the free
    // entry where the probe ended, which is where the new id goes.
    ERR_TRY(Umo_Document_addNameN(state->document, word, static_cast<std::uint32_t>(length), id));
    // An id of 0 is not kept, as it would read as a free slot. Stopping at the limit leaves free
    // slots in the table, without which the probe above could run for ever.
    if (*id != 0 && keepable && kept.used < HtmlClassNames::limit) {
        ++kept.used;
        kept.ids[slot] = *id;
        kept.lengths[slot] = static_cast<std::uint8_t>(length);
        std::memcpy(kept.names[slot], word, length * sizeof(char16_t));
    }
    return Err_none;
}

// Stores the class text as written, then turns each of its names into a style id for the style
// target. For a body that target is the root section, while the text stays with the element.
ErrorNumber classAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_class, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    // The text as written, which scripts read as className.
    ERR_TRY(addText(d.attributes, 28, v, n));
    Umo_Document* doc = d.state->document;
    std::size_t i = 0, start = 0, length = 0;
    // One unit more than the longest class name, for the "." put in front.
    char16_t word[Umo_ClassName_longest + 1];
    // The ids go to the style target with the element's rules: one lock and
    // one update for the tag, however many names it holds.
    while (Umo_ClassText_next(v, n, &i, &start, &length)) {
        // The loop goes on without adding, so the class text kept above is complete even when its
        // names get no ids.
        if (dictionaryFull(doc))
            continue;
        // The dot sets class names apart from other names in the same dictionary: class "note big"
        // asks for the ids of ".note" and ".big".
        word[0] = u'.';
        std::memcpy(word + 1, v + start, length * sizeof(char16_t));
        std::uint16_t id = 0;
        ERR_TRY(classNameId(d.state, word, length + 1, &id));
        if (id == 0)
            continue;
        // The array holds 32 ids. With 40 names, the first 32 are sent to the style target when
        // the 33rd arrives, and the last 8 go with the rules at the end of the dispatch.
        if (d.classIdCount == sizeof d.classIds / sizeof d.classIds[0]) {
            ERR_TRY(Umo_Group_addStyleIds(doc, d.styleTarget, d.classIds, d.classIdCount));
            d.classIdCount = 0;
        }
        d.classIds[d.classIdCount++] = id;
    }
    return Err_none;
}

ErrorNumber idAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_id, &n);
    // Ids of 1024 units or more are ignored whole, not cut, since a shortened id could equal
    // another element's.
    if (v == nullptr || n == 0 || n >= 1024 || dictionaryFull(d.state->document))
        return Err_none;
    return Umo_Group_setIdText(d.state->document, d.styleTarget, v, static_cast<std::uint32_t>(n));
}

// Parses the style text into a rule of its own, separate from the two rules that the other
// attributes fill.
ErrorNumber styleAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_style, &n);
    const HtmlStyleHost* host = HtmlStyle_getHost();
    if (v == nullptr || n == 0 || host == nullptr || host->parseStyleAttribute == nullptr)
        return Err_none;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber err = host->parseStyleAttribute(v, n, rule);
    // A text that yields no declarations is not attached: the empty rule is freed below.
    if (err == Err_none && !Umo_Rule_isEmpty(rule)) {
        // On success the rule belongs to the style target, and the pointer is cleared so that the
        // free below does not take it away again. On failure it is still owned here.
        err = Umo_Group_setStyleRule(d.state->document, d.styleTarget, rule);
        if (err == Err_none)
            rule = nullptr;
    }
    Umo_Rule_free(rule);
    return err;
}

ErrorNumber altAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.value(HtmlAttrId_alt, &n);
    if (v == nullptr)
        return Err_none;
    // An image input's label is its alternate text too: the form controls
    // read it from the start tag (FormCtl_setLabelN).
    char16_t* text = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (text == nullptr)
        return Err_outOfMemory;
    // White space is collapsed while copying: leading and trailing runs go and inner runs become
    // one space, so "  a  b " ends as "a b". The result is no longer than the value, so n + 1
    // units are enough. A present but empty alt still sets an empty text.
    std::size_t k = 0;
    // Starting as if a space had just been written is what drops leading white space.
    bool space = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (isSpace(v[i])) {
            if (!space)
                text[k++] = u' ';
            space = true;
        } else {
            text[k++] = v[i];
            space = false;
        }
    }
    // At most one trailing space can be there, as runs were already reduced, so a single step back
    // is enough.
    if (k > 0 && text[k - 1] == u' ')
        --k;
    text[k] = 0;
    ErrorNumber err = Umo_Group_setAltText(d.state->document, d.element, text);
    Heap_free(text);
    return err;
}

ErrorNumber marginAttr(Dispatch& d, std::uint32_t id)
{
    // A negative result stands for no usable number and leaves the margins as they are. Zero is a
    // real margin and passes.
    std::int32_t pixels = HtmlAttr_getPixels(d.text, d.spans, id);
    if (d.tag == HtmlTag_Frame) {
        // A frame's margins are its cell's: the child document's body margins.
        if (d.state->frames != nullptr && pixels >= 0)
            HtmlFrame_setMargin(d.state->frames, pixels, id == HtmlAttrId_marginwidth);
        return Err_none;
    }
    if (d.tag == HtmlTag_Iframe)
        return Err_none;  // read with its src: the child document's margins
    if (pixels < 0)
        return Err_none;
    // One attribute sets a pair of sides: topmargin and marginheight set top and bottom,
    // leftmargin and marginwidth set left and right.
    bool vertical = id == HtmlAttrId_marginheight || id == HtmlAttrId_topmargin;
    std::uint32_t first = vertical ? UmoProp_marginTop : UmoProp_marginRight;
    std::uint32_t second = vertical ? UmoProp_marginBottom : UmoProp_marginLeft;
    ERR_TRY(addLength(d.extra, first, pixels, UmoType_length));
    return addLength(d.extra, second, pixels, UmoType_length);
}

// A new URL of the cleaned, trimmed value resolved against the document, or null.
ErrorNumber resolvedUrl(Dispatch& d, std::uint32_t id, Url** out)
{
    *out = nullptr;
    // A missing or blank value returns no error with a null URL, so callers must test both. A URL
    // that is returned belongs to the caller.
    std::size_t n = 0;
    const char16_t* v = d.trimmed(id, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    char16_t* clean = HtmlUrl_clean(v, n);
    if (clean == nullptr)
        return Err_outOfMemory;
    // Url_create fails only when memory does.
    Url* url = Url_create(clean);
    Heap_free(clean);
    if (url == nullptr)
        return Err_outOfMemory;
    Url* resolved = nullptr;
    ErrorNumber err = Umo_Document_resolveUrl(d.state->document, url, &resolved);
    // The unresolved URL is only a step on the way and is destroyed whether or not it could be
    // resolved.
    Url_destroy(url);
    if (err != Err_none)
        return err;
    *out = resolved;
    return Err_none;
}

// Loads a link's sheet and adds it to the document when rel, media and the resource check all
// allow it. The url stays the caller's.
ErrorNumber linkSheet(Dispatch& d, Url* url)
{
    std::size_t relLength = 0, mediaLength = 0;
    const char16_t* rel = d.trimmed(HtmlAttrId_rel, &relLength);
    const char16_t* media = d.value(HtmlAttrId_media, &mediaLength);
    const HtmlStyleHost* host = HtmlStyle_getHost();
    // A rel value that is a leading part of "stylesheet" (an empty one too) names a sheet.
    bool sheet = rel != nullptr && relLength <= 10;
    // Ten is the length of "stylesheet", so the index stays inside the literal. "STYLE" passes,
    // while "stylesheets" is too long and "shortcut" fails at its second letter.
    for (std::size_t i = 0; sheet && i < relLength; ++i)
        sheet = lower(rel[i]) == static_cast<char16_t>("stylesheet"[i]);
    // No media value means that the sheet applies. A value that no host can judge counts as not
    // applying.
    bool mediaOk = media == nullptr || mediaLength == 0 ||
                   (host != nullptr && host->mediaApplies != nullptr && host->mediaApplies(media, media + mediaLength));
    if (!sheet || !mediaOk || host == nullptr || host->parseLinkedSheet == nullptr)
        return Err_none;
    Url* documentUrl = nullptr;
    ERR_TRY(Umo_Document_getUrl(d.state->document, &documentUrl));
    // Asked as active content, so an https page does not take a sheet from an address that is not
    // https.
    int allowed = HtmlAttr_allowResource(d.state, documentUrl, url, 1);
    Url_destroy(documentUrl);
    if (!allowed)
        return Err_none;
    // parseLinkedSheet takes over this copy: after the call nothing here destroys it, whatever the
    // result. The copy must be destroyed only where the sheet could not be created, before that
    // call.
    Url* copy = Url_clone(url);
    if (copy == nullptr)
        return Err_outOfMemory;
    Umo_StyleSheet* made = nullptr;
    ErrorNumber err = Umo_StyleSheet_create(d.state->ctx, 2, &made);
    if (err != Err_none) {
        Url_destroy(copy);
        return err;
    }
    err = host->parseLinkedSheet(d.state->ctx, d.state->document, copy, made);
    if (err != Err_none) {
        // A sheet that cannot be had is left out; only memory and stops end the page.
        Umo_StyleSheet_release(made);
        return err == Err_outOfMemory || err == Err_stopped ? err : Err_none;
    }
    // The document holds the sheet once this succeeds, and only then is it counted. A failed sheet
    // is released here and not counted.
    err = Umo_Document_addStyleSheet(d.state->document, made);
    if (err != Err_none)
        Umo_StyleSheet_release(made);
    else
        ++d.state->styleSheets;
    return err == Err_outOfMemory ? err : Err_none;
}

// The address of an href or action resolved against the document, or null.
ErrorNumber addressUrl(Dispatch& d, std::uint32_t id, Url** out)
{
    *out = nullptr;
    // Hands over the value as written, unlike resolvedUrl, which trims and cleans first. A missing
    // value is passed as null with length 0.
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    Url* url = nullptr;
    ERR_TRY(HtmlUrl_fromAddress(d.state->ctx, d.state->document, v, v != nullptr ? n : 0, &url));
    if (url == nullptr)
        return Err_none;
    ErrorNumber err = Umo_Document_resolveUrl(d.state->document, url, out);
    Url_destroy(url);
    return err;
}

// Resolves the address once, then gives it to the part that keeps it for this tag. Whatever is not
// handed over is destroyed at the end.
ErrorNumber hrefAttr(Dispatch& d)
{
    Url* url = nullptr;
    ERR_TRY(addressUrl(d, d.tag == HtmlTag_Isindex ? HtmlAttrId_action : HtmlAttrId_href, &url));
    if (url == nullptr)
        return Err_none;
    ErrorNumber err = Err_none;
    switch (d.tag) {
    // The setter does not take over the URL, which is still destroyed below.
    case HtmlTag_A:
    case HtmlTag_Isindex:
        err = Umo_Group_setLinkUrl(d.state->document, d.element, url);
        break;
    case HtmlTag_Base:
        err = Umo_Document_setBaseUrl(d.state->document, url);
        break;
    case HtmlTag_Link:
        // The element keeps its address too, for the page's list of links.
        err = Umo_Group_setLinkUrl(d.state->document, d.element, url);
        if (err == Err_none)
            err = linkSheet(d, url);
        break;
    case HtmlTag_Area:
        // The area record takes the URL itself, so its earlier link is destroyed first and the
        // local pointer is cleared to keep the final destroy away from it.
        if (d.state->area != nullptr) {
            Url_destroy(d.state->area->link);
            d.state->area->link = url;
            url = nullptr;
        }
        break;
    default:
        break;
    }
    Url_destroy(url);
    return err;
}

// The src of an embed (the object's data), a frame (its cell's source) or
// an inline frame (a child document now).
ErrorNumber childSource(Dispatch& d)
{
    // Without a usable address there is nothing to load, and the value is just stored as an
    // attribute.
    Url* url = nullptr;
    ERR_TRY(resolvedUrl(d, HtmlAttrId_src, &url));
    if (url == nullptr)
        return addGeneric(d, HtmlAttrId_src);
    Url* documentUrl = nullptr;
    ErrorNumber err = Umo_Document_getUrl(d.state->document, &documentUrl);
    // An embed is asked about as passive content, a frame or an inline frame as active. In an
    // https page an address that is not https is therefore refused for frames, but may still be
    // granted for an embed.
    bool allowed = err == Err_none &&
                   HtmlAttr_allowResource(d.state, documentUrl, url, d.tag == HtmlTag_Embed ? 0 : 1) != 0;
    Url_destroy(documentUrl);
    if (err == Err_none && allowed) {
        if (d.tag == HtmlTag_Embed) {
            HtmlObject* o = d.state->objects != nullptr ? HtmlObjectStack_top(d.state->objects) : nullptr;
            // The object record takes the URL, so the pointer is cleared. With no open object the
            // URL remains here and is destroyed below.
            if (o != nullptr) {
                HtmlObject_setDataUrl(o, url);
                url = nullptr;
            }
        } else if (d.tag == HtmlTag_Frame) {
            if (d.state->frames != nullptr) {
                HtmlFrame_setSource(d.state->frames, d.state->document, d.element, url);
                url = nullptr;
            }
        } else {
            // The border is on by default: only "0" and "no" turn it off, and a missing or unknown
            // value keeps it.
            std::size_t n = 0;
            const char16_t* fb = d.trimmed(HtmlAttrId_frameborder, &n);
            int border = fb != nullptr && (equalsNoCase(fb, n, "0") || equalsNoCase(fb, n, "no")) ? 0 : 1;
            // Turns pixels into negative lengths of 1/65536 inch at 96 pixels to the inch: 96
            // gives -65536 and 300 gives -204800. Pixel counts over 32767 are cut to that, and a
            // missing size gives 0.
            auto inches = [](std::uint32_t px) {
                return -static_cast<std::int32_t>((static_cast<std::int64_t>(px > 32767 ? 32767 : px) << 16) / 96);
            };
            std::int32_t w = inches(HtmlAttr_getUnsigned(d.text, d.spans, HtmlAttrId_width));
            std::int32_t h = inches(HtmlAttr_getUnsigned(d.text, d.spans, HtmlAttrId_height));
            // A negative result means that no margin was given, and it is passed on as 0.
            std::int32_t mw = HtmlAttr_getPixels(d.text, d.spans, HtmlAttrId_marginwidth);
            std::int32_t mh = HtmlAttr_getPixels(d.text, d.spans, HtmlAttrId_marginheight);
            // The frame border goes into the rule this element's attributes
            // are gathered in (written to the element after them).
            ErrorNumber made = HtmlChildDocument_create(d.state->ctx, d.state->document, HtmlChild_frame, d.element,
                                                        w, h, mw < 0 ? 0 : mw, mh < 0 ? 0 : mh, 0, url);
            // A child document that cannot be made leaves the frame empty.
            if (made == Err_outOfMemory || made == Err_stopped)
                err = made;
            else if (border)
                err = HtmlDefaultStyle_addFrameBorderTo(d.extra);
        }
    }
    Url_destroy(url);
    ERR_TRY(err);
    // The address as written is kept even when loading was refused or the frame stayed empty, so
    // the attribute can still be read back.
    return addGeneric(d, HtmlAttrId_src);
}

// A trimmed, cleaned value made a URL (not resolved), or null.
ErrorNumber plainUrl(Dispatch& d, std::uint32_t id, bool lowerCase, Url** out)
{
    *out = nullptr;
    // Used for object addresses, which are kept unresolved. The caller owns the result, and a
    // blank value gives null without an error.
    std::size_t n = 0;
    const char16_t* v = d.trimmed(id, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    char16_t* clean = HtmlUrl_clean(v, n);
    if (clean == nullptr)
        return Err_outOfMemory;
    // The cleaned copy is changed in place, so the tag's own text keeps its case.
    if (lowerCase)
        for (char16_t* c = clean; *c != 0; ++c)
            *c = lower(*c);
    *out = Url_create(clean);
    Heap_free(clean);
    return *out == nullptr ? Err_outOfMemory : Err_none;
}

// Attributes of object (and type of embed) for the object record.
ErrorNumber objectAttr(Dispatch& d, std::uint32_t id)
{
    HtmlObject* o = d.state->objects != nullptr ? HtmlObjectStack_top(d.state->objects) : nullptr;
    // An object feeds all its attributes to the record on top of the stack, an embed only its
    // type. With no open object there is nothing to fill.
    if (o == nullptr || (d.tag != HtmlTag_Object && !(d.tag == HtmlTag_Embed && id == HtmlAttrId_type)))
        return Err_none;
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    Url* url = nullptr;
    switch (id) {
    case HtmlAttrId_archive:
        return HtmlObject_setArchive(o, v, n);
    case HtmlAttrId_standby:
        return HtmlObject_setStandby(o, v, n);
    case HtmlAttrId_declare:
        HtmlObject_setDeclare(o, 1);
        return Err_none;
    case HtmlAttrId_codetype:
        // Reads the value again without surrounding white space. The call rewrites n as well, so
        // the pair stays matched.
        v = d.trimmed(id, &n);
        HtmlObject_setCodeTypeKind(o, v, n);
        return Err_none;
    case HtmlAttrId_type:
        v = d.trimmed(id, &n);
        HtmlObject_setTypeKind(o, v, n);
        return Err_none;
    case HtmlAttrId_classid:
        // Class ids are compared without regard to case, so this address alone is made lower case;
        // codebase and data keep theirs. The record takes over each URL given to its setter.
        ERR_TRY(plainUrl(d, id, true, &url));
        HtmlObject_setClassIdUrl(o, url);
        return Err_none;
    case HtmlAttrId_codebase:
        ERR_TRY(plainUrl(d, id, false, &url));
        HtmlObject_setCodebaseUrl(o, url);
        return Err_none;
    case HtmlAttrId_data:
        ERR_TRY(plainUrl(d, id, false, &url));
        HtmlObject_setDataUrl(o, url);
        return Err_none;
    default:
        return Err_none;
    }
}

// rows and cols of a frameset divide the current frame cell.
ErrorNumber colsRowsAttr(Dispatch& d)
{
    if (d.tag != HtmlTag_Frameset || d.state->frames == nullptr)
        return Err_none;
    // Both lists are needed for one division, so this single handler reads both, and the rows
    // attribute does no work of its own. It runs for a frameset that has only rows too, as
    // runsWithoutAttribute names cols for that tag.
    std::size_t rn = 0, cn = 0;
    const char16_t* rows = d.value(HtmlAttrId_rows, &rn);
    const char16_t* cols = d.value(HtmlAttrId_cols, &cn);
    return HtmlFrameContext_divide(d.state->frames, rows, rows != nullptr ? rn : 0, cols, cols != nullptr ? cn : 0);
}

// Fills the current area record from shape or coords. Both run for every area tag, so the record
// gets a shape and coordinates even from a tag that names neither.
ErrorNumber areaAttr(Dispatch& d, std::uint32_t id)
{
    HtmlArea* area = d.state->area;
    if (area == nullptr || d.tag != HtmlTag_Area)
        return Err_none;
    std::size_t n = 0;
    const char16_t* v = d.trimmed(id, &n);
    if (id == HtmlAttrId_shape) {
        // Recorded separately from the shape itself, since a missing shape and an explicit
        // "default" end with the same shape value.
        area->shapeGiven = v != nullptr;
        // A missing or empty shape is the default one. A word that matches none of the names
        // leaves the record's shape as it was.
        if (v == nullptr || n == 0)
            area->shape = HtmlArea_default;
        else if (equalsNoCase(v, n, "default"))
            area->shape = HtmlArea_default;
        else if (equalsNoCase(v, n, "rect") || equalsNoCase(v, n, "rectangle"))
            area->shape = HtmlArea_rect;
        else if (equalsNoCase(v, n, "circ") || equalsNoCase(v, n, "circle"))
            area->shape = HtmlArea_circle;
        else if (equalsNoCase(v, n, "poly") || equalsNoCase(v, n, "polygon"))
            area->shape = HtmlArea_poly;
        return Err_none;
    }
    // coords runs before shape (ids ascend): the shape attribute is read here.
    bool shapeGiven = HtmlAttr_getValue(d.text, d.spans, HtmlAttrId_shape, &n) != nullptr;
    v = d.value(HtmlAttrId_coords, &n);
    const char16_t* text = v;
    // A value that is itself the beginning of the word "coords" holds no numbers, and is treated
    // like missing coordinates. Six is the length of that word, which keeps the index inside the
    // literal.
    bool prefix = v != nullptr && n > 0 && n <= 6;
    for (std::size_t i = 0; prefix && i < n; ++i)
        prefix = lower(v[i]) == static_cast<char16_t>("coords"[i]);
    if (v == nullptr || n == 0 || prefix) {
        // Replacement coordinates: an area with a shape but no coords gets "0,0,99999,99999" and
        // so covers the picture, while one with neither gets "0,0,0,0" and covers nothing.
        text = shapeGiven || prefix ? u"0,0,99999,99999" : u"0,0,0,0";
        n = std::char_traits<char16_t>::length(text);
    }
    // The old text is freed before the new copy is made. If the copy fails, the pointer is null
    // and the length 0, so the two still agree.
    Heap_free(area->coords);
    area->coords = copyText(text, n);
    area->coordsLength = area->coords != nullptr ? n : 0;
    return area->coords == nullptr ? Err_outOfMemory : Err_none;
}

// An event-handler attribute ("onclick"...) becomes the element's handler
// record for its event, replacing an earlier one of the same event.
ErrorNumber handlerAttr(Dispatch& d, std::uint32_t id)
{
    // The handler's text is stored as written; nothing is compiled here. The event is found from
    // the attribute's own name.
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    const char* name = HtmlAttr_name(id);
    // An empty handler is none; a repeated body, head or html adds none (its
    // first element keeps its own).
    if (v == nullptr || n == 0 || name == nullptr || n > 0xFFFFFFu || d.state->repeatedSingleton)
        return Err_none;
    // The event lookup takes 16-bit text, so the name is widened unit by unit. It needs no
    // terminator because its length is passed along.
    char16_t wide[32];
    std::uint32_t length = 0;
    while (name[length] != 0 && length < 31) {
        wide[length] = static_cast<char16_t>(static_cast<unsigned char>(name[length]));
        ++length;
    }
    std::uint32_t code = Umo_Event_indexOfName(wide, length);
    // A code at or past the count means that the name is no event, and the attribute is dropped.
    if (code >= Umo_Event_codeCount)
        return Err_none;
    // The body's handlers are the root section's, as its style is.
    return Umo_Group_addHandler(d.state->document, d.styleTarget, code, 0, nullptr, v, static_cast<std::uint32_t>(n),
                                0, Umo_AddHandler_replace);
}

// A link's window target; a base element's sets the page's default target.
ErrorNumber targetAttr(Dispatch& d)
{
    std::size_t n = 0;
    const char16_t* v = d.trimmed(HtmlAttrId_target, &n);
    // A target over 65535 units is ignored, not shortened.
    if (v == nullptr || n == 0 || n > 0xFFFFu)
        return Err_none;
    if (d.tag == HtmlTag_Base)
        return Umo_Document_setDefaultTarget(d.state->document, v, static_cast<std::uint32_t>(n));
    return Umo_Group_setTarget(d.state->document, d.element, v, static_cast<std::uint32_t>(n));
}

// A background picture: preloaded into a numbered hidden group as a style
// sheet's background-image is, and named by the group's number (engine
// property 144) in the second attribute rule; the address is also kept as
// written.
ErrorNumber backgroundAttr(Dispatch& d)
{
    // The picture is loaded only if pictures are on and the address is allowed. In the other cases
    // the attribute is still stored, and the element simply gets no background group.
    Url* url = nullptr;
    ERR_TRY(resolvedUrl(d, HtmlAttrId_background, &url));
    if (url != nullptr && d.state->imagesEnabled) {
        Url* documentUrl = nullptr;
        ErrorNumber err = Umo_Document_getUrl(d.state->document, &documentUrl);
        // A background counts as passive content, like the picture of an img.
        const bool allowed = err == Err_none && HtmlAttr_allowResource(d.state, documentUrl, url, 0) != 0;
        Url_destroy(documentUrl);
        std::uint32_t number = 0;
        Umo_Node* group = nullptr;
        if (err == Err_none && allowed)
            err = Umo_Document_getNumberedGroup(d.state->document, &number, &group);
        // A group exists only if the checks before it passed and a number was handed out, so this
        // one test covers them. The image goes in first, and the rule names the group only once
        // that has worked.
        if (group != nullptr) {
            err = Umo_Node_createImage(d.state->document, group, Umo_Insert_lastChild, nullptr, url, 96, nullptr, 0,
                                       0, 0, d.state->animationsEnabled ? 524u : 516u, 0);
            // Gives up the reference that getNumberedGroup returned. The rule refers to the group
            // by number, not by pointer.
            Umo_Node_release(d.state->document, group);
            if (err == Err_none)
                err = addInteger(d.extra, UmoProp_backgroundImageGroup, static_cast<std::int32_t>(number));
        }
        if (err != Err_none) {
            Url_destroy(url);
            return err;
        }
    }
    Url_destroy(url);
    return addGeneric(d, HtmlAttrId_background);
}

ErrorNumber srcAttr(Dispatch& d)
{
    // These three load a document or object, not a picture, and have their own path.
    if (d.tag == HtmlTag_Embed || d.tag == HtmlTag_Frame || d.tag == HtmlTag_Iframe)
        return childSource(d);
    if (d.tag != HtmlTag_Img && d.tag != HtmlTag_Image) {
        // An image input's picture is loaded by its control (the form
        // controls read src from the start tag); a script's source is read
        // by the load at the script's start tag (loadScriptSource).
        return addGeneric(d, HtmlAttrId_src);
    }
    Url* url = nullptr;
    ERR_TRY(resolvedUrl(d, HtmlAttrId_src, &url));
    if (url == nullptr)
        return addGeneric(d, HtmlAttrId_src);
    Url* documentUrl = nullptr;
    ErrorNumber err = Umo_Document_getUrl(d.state->document, &documentUrl);
    bool allowed = err == Err_none && HtmlAttr_allowResource(d.state, documentUrl, url, 0) != 0;
    Url_destroy(documentUrl);
    if (err == Err_none && allowed) {
        // With imagesEnabled off the image node is still created, but from the separate URL made
        // here and not from the picture's address. It has its own pointer so that both URLs can be
        // destroyed below.
        Url* load = url;
        Url* empty = nullptr;
        if (!d.state->imagesEnabled) {
            empty = Url_create(u"");
            load = empty;
            if (empty == nullptr)
                err = Err_outOfMemory;
        }
        // The width and height attributes go along with the picture, next to the style lengths
        // that addLengthFromAttr adds for the same attributes.
        auto w = static_cast<std::int32_t>(HtmlAttr_getUnsigned(d.text, d.spans, HtmlAttrId_width));
        auto h = static_cast<std::int32_t>(HtmlAttr_getUnsigned(d.text, d.spans, HtmlAttrId_height));
        Umo_Node* image = nullptr;
        if (err == Err_none)
            err = Umo_Node_createImageLazy(d.state->document, d.element, Umo_Insert_lastChild, &image, load, 96, nullptr,
                                       0, w, h, d.state->animationsEnabled ? 540u : 516u);
        // Creating the image returned a reference, which is given up here: the element keeps its
        // child without it.
        if (image != nullptr)
            Umo_Node_release(d.state->document, image);
        Url_destroy(empty);
    }
    Url_destroy(url);
    ERR_TRY(err);
    // The address as written is stored whether or not the picture was allowed to load.
    return addGeneric(d, HtmlAttrId_src);
}

// The language, event and for attributes of a script element: which
// language it is in, and the element and event whose handler its text is.
ErrorNumber scriptAttr(Dispatch& d, std::uint32_t id)
{
    if (d.tag != HtmlTag_Script)
        return Err_none;  // for on label is read and dropped
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    HtmlAttrState* s = d.state;
    // The results go into the state, not the element. They describe the script that has just
    // started, and HtmlAttr_dispatch resets them at each script tag.
    switch (id) {
    case HtmlAttrId_language:
        s->scriptLanguage = HtmlAttr_scriptLanguage(v, n);
        return Err_none;
    case HtmlAttrId_event: {
        // A handler name, then at most "()" with white space around.
        std::size_t end = 0;
        // The name ends at white space or "(". "onclick", "onclick()" and "onclick ( ) " name the
        // same event, while "onclick(x)" and "onclick foo" are ignored whole.
        while (end < n && !isSpace(v[end]) && v[end] != u'(')
            ++end;
        std::size_t i = end;
        while (i < n && isSpace(v[i]))
            ++i;
        if (i < n && v[i] == u'(') {
            ++i;
            while (i < n && isSpace(v[i]))
                ++i;
            if (i < n && v[i] == u')')
                ++i;
            else
                return Err_none;
            while (i < n && isSpace(v[i]))
                ++i;
        }
        // Text left over makes the value invalid, and so does an empty name, which is what a value
        // beginning with "(" or white space gives.
        if (i != n || end == 0 || end > 0xFFFF)
            return Err_none;
        std::uint32_t code = Umo_Event_indexOfName(v, static_cast<std::uint32_t>(end));
        // An unknown event leaves scriptEvent at the value that means none.
        if (code < Umo_Event_codeCount)
            s->scriptEvent = code;
        return Err_none;
    }
    // This is the for attribute. The copy is made before the old target is freed, so running out
    // of memory leaves the earlier target whole. HtmlAttrState_endScript frees it in the end.
    default: {
        char16_t* copy = copyText(v, n);
        if (copy == nullptr)
            return Err_outOfMemory;
        Heap_free(s->scriptTarget);
        s->scriptTarget = copy;
        s->scriptTargetLength = n;
        return Err_none;
    }
    }
}

// A keyword of a marquee attribute: the first of the names that the value
// begins (compared without case over the value's length); -1 for none.
int marqueeKeyword(const char16_t* v, std::size_t n, std::initializer_list<const char*> names)
{
    // An empty value must be refused here: it would otherwise count as the beginning of the first
    // name.
    if (v == nullptr || n == 0)
        return -1;
    int index = 0;
    for (const char* name : names) {
        std::size_t i = 0;
        // With scroll, alternate, slide, the value "s" gives 0, since scroll comes first, and "sl"
        // gives 2. A value longer than a name stops at the name's end and does not match it. Only
        // the value is put in lower case, so the names must be written that way.
        while (i < n && name[i] != 0) {
            char16_t c = v[i] >= u'A' && v[i] <= u'Z' ? static_cast<char16_t>(v[i] + 32) : v[i];
            if (c != static_cast<unsigned char>(name[i]))
                break;
            ++i;
        }
        if (i == n)
            return index;
        ++index;
    }
    return -1;
}

// Marquee settings (property 111) in the second rule: every marquee element
// carries them, the defaults first, then what its attributes change.
ErrorNumber marqueeAttr(Dispatch& d, std::uint32_t id)
{
    // On other tags loop is an ordinary attribute and is stored as one; the rest mean nothing
    // there.
    if (d.tag != HtmlTag_Marquee)
        return id == HtmlAttrId_loop ? addGeneric(d, id) : Err_none;
    // The first of the five marquee handlers to run creates the settings with their defaults, and
    // the later ones find them here. This is why they run for every marquee, attributes or not.
    Umo_Property* held = Umo_Rule_findProperty(d.extra, UmoProp_marquee);
    if (held == nullptr) {
        Umo_Marquee* record = nullptr;
        ERR_TRY(Umo_Marquee_create(&record));
        Umo_Property p{};
        Umo_Property_setMarquee(&p, record);
        ERR_TRY(addTo(d.extra, &p));
        // Looked up again because addTo has freed p: changes must reach the rule's own record.
        held = Umo_Rule_findProperty(d.extra, UmoProp_marquee);
        if (held == nullptr || held->type != UmoType_marquee)
            return Err_none;
    }
    // The record is changed in place through the property's data, so nothing has to be added to
    // the rule again.
    auto* m = reinterpret_cast<Umo_Marquee*>(held->data0);
    if (m == nullptr)
        return Err_none;
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    if (v == nullptr || n == 0)
        return Err_none;
    int k = -1;
    std::uint32_t number = 0;
    switch (id) {
    case HtmlAttrId_behavior:
        // An unknown word gives -1 and leaves the setting as it is.
        if ((k = marqueeKeyword(v, n, {"scroll", "alternate", "slide"})) >= 0)
            m->behaviour = k;
        break;
    case HtmlAttrId_direction:
        if ((k = marqueeKeyword(v, n, {"left", "right", "up", "down"})) >= 0)
            m->direction = k;
        break;
    case HtmlAttrId_scrollamount:
    case HtmlAttrId_scrolldelay:
    case HtmlAttrId_loop:
        // A number that cannot be read or is over 65535 leaves the setting unchanged. The
        // assignment below picks the field by the attribute's id.
        if (!parseUnsigned(v, n, &number) || number > 0xFFFF)
            break;
        (id == HtmlAttrId_scrollamount ? m->amount : id == HtmlAttrId_scrolldelay ? m->delay : m->loop) =
            static_cast<std::int32_t>(number);
        break;
    default:
        break;
    }
    return Err_none;
}

ErrorNumber linkColour(Dispatch& d, std::uint32_t id, std::uint32_t linkState)
{
    // The colours of links apply to the whole page, so they become a rule in the default sheet and
    // not a property of the body. Without that sheet they are dropped.
    if (d.tag != HtmlTag_Body || d.state->defaultSheet == nullptr)
        return Err_none;
    std::size_t n = 0;
    const char16_t* v = d.value(id, &n);
    std::uint8_t rgba[4] = {0, 0, 0, 255};
    if (!colourOf(v, n, rgba))
        return Err_none;
    return HtmlDefaultStyle_addLinkRule(d.state->defaultSheet, linkState, rgba);
}

// Routes one attribute id to its handler, or does the work here when it is short. An error ends
// the whole dispatch, so a value that cannot be used must give Err_none. Cases that return nothing
// for a tag are read elsewhere or have no meaning there.
ErrorNumber handle(Dispatch& d, std::uint32_t id)
{
    std::size_t n = 0;
    const char16_t* v = nullptr;
    switch (id) {
    case HtmlAttrId_align:
        return alignAttr(d);
    case HtmlAttrId_alink:
        return linkColour(d, id, 64);
    case HtmlAttrId_link:
        return linkColour(d, id, 8);
    case HtmlAttrId_vlink:
        return linkColour(d, id, 16);
    case HtmlAttrId_alt:
        return altAttr(d);
    case HtmlAttrId_background:
        return backgroundAttr(d);
    case HtmlAttrId_behavior:
    case HtmlAttrId_direction:
    case HtmlAttrId_scrollamount:
    case HtmlAttrId_scrolldelay:
    case HtmlAttrId_loop:
        return marqueeAttr(d, id);
    case HtmlAttrId_bgcolor:
        v = d.value(id, &n);
        return addColour(d.extra, UmoProp_backgroundColor, v, n);
    case HtmlAttrId_border:
        return borderAttr(d);
    case HtmlAttrId_bordercolor:
        v = d.value(id, &n);
        for (std::uint32_t p : {UmoProp_borderTopColor, UmoProp_borderBottomColor, UmoProp_borderLeftColor,
                                UmoProp_borderRightColor})
            ERR_TRY(addColour(d.extra, p, v, n));
        return Err_none;
    case HtmlAttrId_cellpadding:
    case HtmlAttrId_cellspacing: {
        v = d.value(id, &n);
        if (v == nullptr || n == 0)
            return Err_none;
        std::uint16_t type = 0;
        std::int32_t length = HtmlLength_parse(v, n, &type, d.tag);
        // Padding is one property, while spacing sets the horizontal and the vertical one to the
        // same length.
        if (id == HtmlAttrId_cellpadding)
            return addLength(d.extra, 93, length, type);
        ERR_TRY(addLength(d.extra, UmoProp_borderSpacingHorizontal, length, type));
        return addLength(d.extra, UmoProp_borderSpacingVertical, length, type);
    }
    case HtmlAttrId_class:
        return classAttr(d);
    case HtmlAttrId_clear:
        return clearAttr(d);
    case HtmlAttrId_color:
        v = d.value(id, &n);
        ERR_TRY(addColour(d.extra, UmoProp_color, v, n));
        // An hr has no text to colour, so its colour is also made its background.
        return d.tag == HtmlTag_Hr ? addColour(d.extra, UmoProp_backgroundColor, v, n) : Err_none;
    case HtmlAttrId_colspan:
    case HtmlAttrId_span:
    case HtmlAttrId_rowspan: {
        v = d.trimmed(id, &n);
        std::uint32_t number = 0;
        if (v == nullptr || !parseUnsigned(v, n, &number) || number > 0xFFFF)
            return Err_none;
        // A colspan and a span share property 97, and rowspan has 98. Numbers over 65535 are
        // dropped.
        return addInteger(d.extra, id == HtmlAttrId_rowspan ? 98 : 97, static_cast<std::int32_t>(number));
    }
    case HtmlAttrId_compact:
        if (!HtmlAttr_isPresent(d.text, d.spans, id))
            return Err_none;
        // Percentages are held with 16 fraction bits, so 80 << 16 is 80 percent. The line height,
        // font size and letter spacing shrink together.
        for (std::uint32_t p : {UmoProp_lineHeight, UmoProp_fontSize, UmoProp_letterSpacing})
            ERR_TRY(addLength(d.extra, p, 80 << 16, UmoType_percent));
        return Err_none;
    case HtmlAttrId_dir:
        return dirAttr(d);
    case HtmlAttrId_face:
        v = d.value(id, &n);
        return v != nullptr && n > 0 ? addText(d.extra, UmoProp_fontFamily, v, n) : Err_none;
    case HtmlAttrId_frame:
        return tableFrameAttr(d);
    case HtmlAttrId_height:
        return addLengthFromAttr(d, UmoProp_height, id);
    case HtmlAttrId_width:
        return addLengthFromAttr(d, UmoProp_width, id);
    // Goes through addLengthFromAttr for either side, so its rules by tag hold here too: on an
    // input that is no image, and on embed and object, no margins are added.
    case HtmlAttrId_hspace:
        ERR_TRY(addLengthFromAttr(d, UmoProp_marginLeft, id));
        return addLengthFromAttr(d, UmoProp_marginRight, id);
    case HtmlAttrId_vspace:
        ERR_TRY(addLengthFromAttr(d, UmoProp_marginTop, id));
        return addLengthFromAttr(d, UmoProp_marginBottom, id);
    case HtmlAttrId_size:
        if (d.tag == HtmlTag_Input || d.tag == HtmlTag_Select)
            return Err_none;  // a control's columns or rows: read by the form controls from the start tag
        // For an hr this property number is just the signal that makes addLengthFromAttr turn the
        // size into paddings.
        return addLengthFromAttr(d, UmoProp_fontSize, id);
    case HtmlAttrId_leftmargin:
    case HtmlAttrId_topmargin:
    case HtmlAttrId_marginwidth:
    case HtmlAttrId_marginheight:
        return marginAttr(d, id);
    case HtmlAttrId_id:
        return idAttr(d);
    case HtmlAttrId_lang:
        v = d.value(id, &n);
        return v != nullptr && n > 0 ? addText(d.attributes, 71, v, n) : Err_none;
    case HtmlAttrId_title:
        v = d.value(id, &n);
        // An area keeps a title of its own in its record besides the attribute rule. The earlier
        // title is freed first, and a failed copy leaves it null.
        if (v != nullptr && n > 0 && d.tag == HtmlTag_Area && d.state->area != nullptr) {
            Heap_free(d.state->area->title);
            if ((d.state->area->title = copyText(v, n)) == nullptr)
                return Err_outOfMemory;
        }
        return v != nullptr && n > 0 ? addText(d.attributes, 142, v, n) : Err_none;
    case HtmlAttrId_name:
        v = d.value(id, &n);
        // A control's own name is read by the form controls from the start tag.
        if (v == nullptr || n == 0)
            return Err_none;
        // With a full dictionary the element stays unnamed, but the frame, map or parameter below
        // still gets the name, as those are kept outside the dictionary.
        if (!dictionaryFull(d.state->document))
            ERR_TRY(Umo_Group_setName(d.state->document, d.element, v, static_cast<std::uint32_t>(n)));
        if (d.tag == HtmlTag_Frame && d.state->frames != nullptr)
            return HtmlFrame_setName(d.state->frames, v, n);
        if (d.tag == HtmlTag_Map && d.state->maps != nullptr)
            return HtmlMap_begin(d.state->maps, v, n);
        // A parameter is a name and value pair, so it is recorded here at the name. One without a
        // value, or with an empty one, is left out.
        if (d.tag == HtmlTag_Param && d.state->objects != nullptr) {
            std::size_t vn = 0;
            const char16_t* value = d.value(HtmlAttrId_value, &vn);
            if (value != nullptr && vn > 0)
                return HtmlObjectStack_setParam(d.state->objects, v, n, value, vn);
        }
        return Err_none;
    case HtmlAttrId_noshade:
        if (!HtmlAttr_isPresent(d.text, d.spans, id))
            return Err_none;
        // Changes the four border styles only; their widths are left as they are.
        for (std::uint32_t p : k_sideStyles)
            ERR_TRY(addKeyword(d.extra, p, UmoKw_solid));
        return Err_none;
    case HtmlAttrId_nowrap:
        return HtmlAttr_isPresent(d.text, d.spans, id) ? addKeyword(d.extra, UmoProp_whiteSpace, UmoKw_nowrap)
                                                       : Err_none;
    case HtmlAttrId_rules:
        return tableRulesAttr(d);
    case HtmlAttrId_style:
        return styleAttr(d);
    case HtmlAttrId_text:
        v = d.value(id, &n);
        // The text colour is taken from a body tag alone, and goes to the root section with the
        // rest of the second rule.
        return d.tag == HtmlTag_Body ? addColour(d.extra, UmoProp_color, v, n) : Err_none;
    case HtmlAttrId_type:
        // The same attribute has three meanings: the marker of a list, the data type of an object
        // or embed, and the kind of an input, which is stored as written.
        if (d.tag == HtmlTag_Ol || d.tag == HtmlTag_Ul)
            return listTypeAttr(d);
        if (d.tag == HtmlTag_Object || d.tag == HtmlTag_Embed)
            return objectAttr(d, id);
        return d.tag == HtmlTag_Input ? addGeneric(d, id) : Err_none;
    case HtmlAttrId_valign:
        return valignAttr(d);
    case HtmlAttrId_href:
    case HtmlAttrId_action:
        // A form's action URL is kept by its form record (read by the forms
        // module from the start tag through HtmlUrl_fromAddress); an isindex
        // element's action is its link.
        return id == HtmlAttrId_href || d.tag == HtmlTag_Isindex ? hrefAttr(d) : Err_none;
    case HtmlAttrId_src:
        return srcAttr(d);
    case HtmlAttrId_httpEquiv: {
        std::size_t cn = 0;
        v = d.trimmed(id, &n);
        const char16_t* content = d.trimmed(HtmlAttrId_content, &cn);
        // Acts once for the pair: a meta element without both the name and its content does
        // nothing.
        return v != nullptr && content != nullptr ? HtmlAttr_httpEquiv(d.state, v, n, content, cn) : Err_none;
    }
    case HtmlAttrId_onblur: case HtmlAttrId_onchange: case HtmlAttrId_onclick: case HtmlAttrId_ondblclick:
    case HtmlAttrId_onfocus: case HtmlAttrId_onkeydown: case HtmlAttrId_onkeypress: case HtmlAttrId_onkeyup:
    case HtmlAttrId_onload: case HtmlAttrId_onmousedown: case HtmlAttrId_onmousemove: case HtmlAttrId_onmouseout:
    case HtmlAttrId_onmouseover: case HtmlAttrId_onmouseup: case HtmlAttrId_onreset: case HtmlAttrId_onselect:
    case HtmlAttrId_onsubmit: case HtmlAttrId_onunload:
        return handlerAttr(d, id);
    case HtmlAttrId_target:
        if (d.tag == HtmlTag_A || d.tag == HtmlTag_Base)
            return targetAttr(d);
        // A form's target is kept by its form record (read by the forms
        // module from the start tag).
        return Err_none;
    case HtmlAttrId_cols:
        return colsRowsAttr(d);
    case HtmlAttrId_checked: case HtmlAttrId_selected: case HtmlAttrId_disabled: case HtmlAttrId_readonly:
    case HtmlAttrId_tabindex: {
        // The tab order's index: digits with an optional minus sign; a
        // value that is not a number leaves the element out of it (0).
        v = d.trimmed(id, &n);
        bool negative = v != nullptr && n > 1 && v[0] == u'-';
        std::uint32_t index = 0;
        if (v == nullptr || !parseUnsigned(v + (negative ? 1 : 0), n - (negative ? 1 : 0), &index))
            return Err_none;
        std::int32_t value = index > 32768 ? 32768 : static_cast<std::int32_t>(index);
        return Umo_Group_setTabIndex(d.state->document, d.element, negative ? -value : value);
    }
    case HtmlAttrId_multiple: case HtmlAttrId_value: case HtmlAttrId_maxlength: case HtmlAttrId_rows:
    case HtmlAttrId_method: case HtmlAttrId_enctype:
        // Read from the start tag by the form controls (states, values,
        // sizes) and form records (method, enctype).
        return Err_none;
    case HtmlAttrId_archive: case HtmlAttrId_classid: case HtmlAttrId_codebase: case HtmlAttrId_codetype:
    case HtmlAttrId_data: case HtmlAttrId_declare: case HtmlAttrId_standby:
        return objectAttr(d, id);
    case HtmlAttrId_frameborder:
        v = d.trimmed(id, &n);
        if (d.tag != HtmlTag_Frame || d.state->frames == nullptr || v == nullptr)
            return Err_none;
        // Values other than these four leave the cell's border unset, so whatever the frame had
        // stays in force.
        if (equalsNoCase(v, n, "0") || equalsNoCase(v, n, "no"))
            HtmlFrame_setBorder(d.state->frames, 0);
        else if (equalsNoCase(v, n, "1") || equalsNoCase(v, n, "yes"))
            HtmlFrame_setBorder(d.state->frames, 1);
        return Err_none;
    case HtmlAttrId_scrolling:
        // Runs for every frame: it reads noresize.
        if (d.tag == HtmlTag_Frame && d.state->frames != nullptr &&
            HtmlAttr_isPresent(d.text, d.spans, HtmlAttrId_noresize))
            HtmlFrame_setNoResize(d.state->frames);
        return Err_none;
    case HtmlAttrId_shape:
    case HtmlAttrId_coords:
        return areaAttr(d, id);
    case HtmlAttrId_usemap:
        v = d.trimmed(id, &n);
        // Maps are tied to pictures only; the map itself may come later in the page, since the
        // name is just noted with the element here.
        if ((d.tag != HtmlTag_Img && d.tag != HtmlTag_Image) || d.state->maps == nullptr || v == nullptr || n == 0)
            return Err_none;
        return HtmlUsemap_add(d.state->maps, d.state->document, d.element, v, n);
    case HtmlAttrId_language: case HtmlAttrId_event: case HtmlAttrId_for:
        return scriptAttr(d, id);
    default:
        // Ids without a case of their own are stored in the attribute rule by their value class.
        return addGeneric(d, id);
    }
}

// The handlers that act on a tag without their own attribute: a marquee
// always carries its settings, an area its shape and coordinates, a frame
// reads noresize in the scrolling handler, and a frameset divides its cell
// without rows and cols too.
bool runsWithoutAttribute(std::uint32_t tag, std::uint32_t id)
{
    // A new case here needs its tag in hasHandlerWithoutAttribute as well, and the id must be in
    // the tag's own list from HtmlAttr_idsFor, or the handler is not reached.
    switch (id) {
    case HtmlAttrId_behavior:
    case HtmlAttrId_direction:
    case HtmlAttrId_scrollamount:
    case HtmlAttrId_scrolldelay:
    case HtmlAttrId_loop:
        return tag == HtmlTag_Marquee;
    case HtmlAttrId_shape:
    case HtmlAttrId_coords:
        return tag == HtmlTag_Area;
    case HtmlAttrId_scrolling:
        return tag == HtmlTag_Frame;
    case HtmlAttrId_cols:
        return tag == HtmlTag_Frameset;
    default:
        return false;
    }
}

// The tags that runsWithoutAttribute names.
bool hasHandlerWithoutAttribute(std::uint32_t tag)
{
    // Lets HtmlAttr_dispatch leave early for a tag without attributes. A tag missing here would
    // lose its handlers when written bare, though they would still run once it had an attribute.
    return tag == HtmlTag_Marquee || tag == HtmlTag_Area || tag == HtmlTag_Frame || tag == HtmlTag_Frameset;
}

// A rule the dispatch gathered on its stack is moved to the heap when it
// holds something to store.
ErrorNumber toHeap(Umo_Rule** rule, Umo_Rule* local)
{
    // A rule fetched from the element is already on the heap, and an empty one has nothing to
    // store, so both are left alone.
    if (*rule != local || Umo_Rule_isEmpty(local))
        return Err_none;
    // The contents move: after the copy the local rule is reset, so its properties have one owner,
    // and the pointer now names the heap rule. If the allocation fails, the local rule still holds
    // them and the caller clears it.
    auto* heap = static_cast<Umo_Rule*>(Heap_alloc(sizeof(Umo_Rule)));
    if (heap == nullptr)
        return Err_outOfMemory;
    *heap = *local;
    *local = Umo_Rule{};
    *rule = heap;
    return Err_none;
}

// A rule on the stack must not itself be freed, only its properties; a heap rule goes whole.
// Comparing the pointer with the local tells which it is.
void releaseRule(Umo_Rule* rule, Umo_Rule* local)
{
    if (rule == local)
        Umo_Rule_clearProperties(local);
    else
        Umo_Rule_free(rule);
}

}  // namespace

// Reads a start tag's attributes into its element. It marks which ids the tag names, picks the
// handlers to run, lets them gather into two rules and a list of class ids, and stores those in
// one call. A failure in between releases the gathered rules and returns the error.
ErrorNumber HtmlAttr_dispatch(HtmlAttrState* state, const char16_t* tagText, std::uint32_t tag, Umo_Node* element,
                              const HtmlAttrSpan* spans)
{
    // Nothing to work on is not an error. The tag's range is tested before its number is used to
    // find the attribute list.
    if (spans == nullptr || state == nullptr || element == nullptr || tag == 0 || tag >= HtmlTag_count)
        return Err_none;
    // Done before the early return below, so that a script without attributes does not take over
    // the language, target or event of the one before.
    if (tag == HtmlTag_Script) {
        // A script element's language, target and event are its own.
        state->scriptLanguage = HtmlScript_javascript;
        HtmlAttrState_endScript(state);
    }
    // An element written without attributes (most cells, rows and
    // paragraphs) runs no handler unless its tag has one that acts without
    // its attribute: the tag's list is not walked.
    if (spans[1].nameOffset == -1 && !hasHandlerWithoutAttribute(tag))
        return Err_none;
    Dispatch d{state, tagText, spans, tag, element, element, nullptr, nullptr, {}, 0, {}};
    if (tag == HtmlTag_Body && state->rootSection != nullptr)
        d.styleTarget = state->rootSection;
    // Each attribute's name is looked up once; the tag's handlers then run
    // for the ids its attributes name, and for the few that act without
    // their own attribute. Most elements have none of either: their rules
    // are never fetched.
    for (const HtmlAttrSpan* s = spans + 1; s->nameOffset != -1; ++s) {
        std::uint32_t id = HtmlAttr_lookupName(tagText + s->nameOffset, static_cast<std::size_t>(s->nameLength));
        // An id of 0 means an unknown name, which sets no bit. A name written twice sets the same
        // bit twice and still runs its handler once.
        if (id != 0)
            d.present[id >> 6] |= std::uint64_t{1} << (id & 63);
    }
    std::uint32_t count = 0;
    // The order of this list is the order in which handlers run, whatever the order in the tag.
    // Handlers that need another attribute therefore read it themselves.
    const std::uint8_t* ids = HtmlAttr_idsFor(tag, &count);
    std::uint8_t run[HtmlAttrId_count];
    std::uint32_t runCount = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (d.has(ids[i]) || runsWithoutAttribute(tag, ids[i]))
            run[runCount++] = ids[i];
    }
    if (runCount == 0)
        return Err_none;
    Umo_Document* doc = state->document;
    // The rules of an element just made are gathered on the stack: most
    // tags' attributes fill one of them or none, and only a filled one is
    // allocated.
    Umo_Rule localAttributes{};
    Umo_Rule localExtra{};
    ErrorNumber err = Err_none;
    // An element just made has no rules to fetch. For an older one the handlers add to the rule it
    // already has.
    if (!state->freshElement)
        err = Umo_Group_getRuleSlot(doc, element, Umo_RuleSlot_attribute, &d.attributes);
    if (err == Err_none && d.attributes == nullptr)
        d.attributes = &localAttributes;
    // The body's style target is the root section, which may have rules before the body tag
    // arrives. Its slot is fetched even when the body element itself is new.
    if (err == Err_none && (!state->freshElement || d.styleTarget != element))
        err = Umo_Group_getRuleSlot(doc, d.styleTarget, Umo_RuleSlot_extra, &d.extra);
    if (err == Err_none && d.extra == nullptr)
        d.extra = &localExtra;
    // The first error stops the loop, and the steps below are then skipped up to the release of
    // the rules.
    for (std::uint32_t i = 0; err == Err_none && i < runCount; ++i)
        err = handle(d, run[i]);
    if (err == Err_none)
        err = toHeap(&d.attributes, &localAttributes);
    if (err == Err_none)
        err = toHeap(&d.extra, &localExtra);
    // The rules go by address so that the call can clear the pointer of one it takes over. A rule
    // that stayed empty may still be the one on this stack, which must not be kept.
    if (err == Err_none)
        err = Umo_Group_setParsedAttributes(doc, element, &d.attributes, d.styleTarget, &d.extra, d.classIds,
                                            d.classIdCount);
    // Still set means not taken over, after success as well as after an error, so the rule is
    // released here.
    if (d.attributes != nullptr)
        releaseRule(d.attributes, &localAttributes);
    if (d.extra != nullptr)
        releaseRule(d.extra, &localExtra);
    return err;
}

// Decides whether a page may load a resource; returns 1 or 0. The address rules come first, then
// the question of insecure content in an https page.
int HtmlAttr_allowResource(HtmlAttrState* state, const Url* documentUrl, const Url* resourceUrl, int active)
{
    if (resourceUrl == nullptr)
        return 0;
    // This gate holds for every kind of resource and comes before the https tests, so a refusal
    // here cannot be undone by them.
    if (!Vfs_mayOpenFromDocument(documentUrl, resourceUrl))
        return 0;
    // The insecure-content rules matter only for an https page with a resource that is not https.
    // Other pairs are settled here.
    if (documentUrl == nullptr || Url_getScheme(documentUrl) != UrlScheme_https ||
        Url_getScheme(resourceUrl) == UrlScheme_https)
        return 1;
    // Scripts, style sheets and frames from an insecure address could change
    // a secure page: they are never loaded into one.
    if (active)
        return 0;
    // Other resources (pictures) load unless the page refused them once;
    // nobody answers the question, whose first answer is yes.
    if (state != nullptr && state->insecureAnswer == 0)
        state->insecureAnswer = 2;
    // The answer 2 is yes and other settled values refuse. Without a state there is nowhere to
    // keep an answer, and the picture loads.
    return state == nullptr || state->insecureAnswer == 2;
}

// Reads a refresh instruction into the state: a delay and an address. It only records them. The
// state is changed at the very end, so a malformed or failed one leaves an earlier refresh in
// place.
ErrorNumber HtmlAttr_httpEquiv(HtmlAttrState* state, const char16_t* name, std::size_t nameLength,
                               const char16_t* content, std::size_t contentLength)
{
    // Drops one stray quote mark left at the front. The name is matched by its beginning, so a
    // quote at its end does no harm.
    if (nameLength > 0 && (*name == u'"' || *name == u'\''))
        ++name, --nameLength;
    if (contentLength > 0 && (*content == u'"' || *content == u'\''))
        ++content, --contentLength;
    if (nameLength == 0 || contentLength == 0 || !startsWithNoCase(name, nameLength, "refresh"))
        return Err_none;  // content-type is read by the load driver; the other names do nothing
    std::size_t i = 0;
    // The delay is the part before the first ";" or ",". For "5; url=next.html" delayLength is 1,
    // the separators and the space are passed over, and the address is "next.html".
    while (i < contentLength && content[i] != u';' && content[i] != u',')
        ++i;
    std::size_t delayLength = i;
    while (i < contentLength && (content[i] == u';' || content[i] == u',' || isSpace(content[i])))
        ++i;
    const char16_t* address = nullptr;
    std::size_t addressLength = 0;
    // Without "url=" the address stays null, and the page refreshes itself.
    if (startsWithNoCase(content + i, contentLength - i, "url=")) {
        i += 4;
        while (i < contentLength && isSpace(content[i]))
            ++i;
        address = content + i;
        addressLength = contentLength - i;
        // Removes a pair of single quotes, or a lone opening one. The length test keeps an address
        // that is just one quote from being read as a pair.
        if (addressLength > 1 && address[0] == u'\'' && address[addressLength - 1] == u'\'')
            ++address, addressLength -= 2;
        else if (addressLength > 1 && address[0] == u'\'')
            ++address, --addressLength;
    }
    // The delay: seconds with an optional fraction.
    std::size_t j = 0;
    while (j < delayLength && isSpace(content[j]))
        ++j;
    double seconds = 0;
    bool digits = false;
    while (j < delayLength && isDigit(content[j])) {
        seconds = seconds * 10 + (content[j++] - u'0');
        digits = true;
        // Gives up on a long run of digits early, well above the limit tested below.
        if (seconds > 1e9)
            return Err_none;
    }
    if (j < delayLength && content[j] == u'.') {
        // Each digit counts a tenth of the one before: "2.5" is 2 + 5 * 0.1 seconds and ends as
        // 2500 milliseconds. A form like ".5" is accepted as well.
        double scale = 0.1;
        for (++j; j < delayLength && isDigit(content[j]); ++j, scale /= 10) {
            seconds += (content[j] - u'0') * scale;
            digits = true;
        }
    }
    // The limit is 24 days. In milliseconds that is 2,073,600,000, which still fits the signed
    // 32-bit field below. A value without a digit is ignored.
    if (!digits || seconds > 2073600)
        return Err_none;
    Url* target = nullptr;
    if (address != nullptr && addressLength > 0) {
        char16_t* clean = HtmlUrl_clean(address, addressLength);
        if (clean == nullptr)
            return Err_outOfMemory;
        Url* url = Url_create(clean);
        Heap_free(clean);
        if (url == nullptr)
            return Err_outOfMemory;
        ErrorNumber err = Umo_Document_resolveUrl(state->document, url, &target);
        Url_destroy(url);
        ERR_TRY(err);
    } else {
        // With no address given, the target is the document's own.
        ERR_TRY(Umo_Document_getUrl(state->document, &target));
    }
    // The target is owned by the state, so the earlier one is destroyed. The last valid refresh on
    // the page wins.
    Url_destroy(state->refreshUrl);
    state->refreshUrl = target;
    state->refreshMilliseconds = static_cast<std::int32_t>(seconds * 1000);
    state->refreshSet = 1;
    return Err_none;
}

// Parses the text of a style element into a new sheet and adds it to the document. The sheet
// belongs to this function until the document has accepted it.
ErrorNumber HtmlAttr_addStyleText(HtmlAttrState* state, const char16_t* text, std::size_t length)
{
    const HtmlStyleHost* host = HtmlStyle_getHost();
    if (host == nullptr || host->parseSheet == nullptr || length == 0)
        return Err_none;
    Umo_StyleSheet* sheet = nullptr;
    ERR_TRY(Umo_StyleSheet_create(state->ctx, 2, &sheet));
    Url* base = nullptr;
    ErrorNumber err = Umo_Document_getBaseUrl(state->document, &base);
    if (err == Err_outOfMemory && !Umo_Document_hasBaseUrl(state->document))
        err = Err_none;  // a document without an address: imports are not followed
    if (err == Err_none)
        err = host->parseSheet(state->ctx, state->document, base, text, length, sheet);
    Url_destroy(base);
    // A parse that fails for a reason other than memory or a stop still adds the sheet, with
    // whatever it holds by then.
    if (err == Err_none || (err != Err_outOfMemory && err != Err_stopped)) {
        ErrorNumber added = Umo_Document_addStyleSheet(state->document, sheet);
        if (added == Err_none) {
            ++state->styleSheets;
            return Err_none;
        }
        err = added;
    }
    // Reached only when the document has not taken the sheet. Of the errors, just memory and stops
    // are passed on, so a bad sheet does not end the page.
    Umo_StyleSheet_release(sheet);
    return err == Err_outOfMemory || err == Err_stopped ? err : Err_none;
}

// Fetches a script and decodes it to UTF-16. A null text with Err_none means that there is nothing
// to run, whether the fetch failed, the script was empty or too long, or it could not be decoded.
// A text that is returned belongs to the caller.
ErrorNumber HtmlAttr_loadScriptText(EngineContext* ctx, Umo_Document* document, const Url* url, int charset,
                                    char16_t** text, std::size_t* length)
{
    *text = nullptr;
    *length = 0;
    // Works on a copy because the referrer is written into the request, and the given URL is
    // const.
    Url* request = Url_clone(url);
    if (request == nullptr)
        return Err_outOfMemory;
    Url* documentUrl = nullptr;
    // The referrer is a courtesy: a document without an address, or a failure to set it, does not
    // stop the fetch.
    if (Umo_Document_getUrl(document, &documentUrl) == Err_none && documentUrl != nullptr)
        (void)Url_setReferrer(request, documentUrl, ctx);
    Url_destroy(documentUrl);
    VfsHandle* stream = nullptr;
    ErrorNumber err = Vfs_isNetworkUrl(ctx, request) != 0
                          ? Vfs_openCached(request, VfsOpen_read, &stream, nullptr, ctx, 3)
                          : Vfs_open(request, VfsOpen_read, &stream, nullptr, ctx);
    Url_destroy(request);
    if (err != Err_none)
        return Err_none;  // a script that cannot be fetched is not run
    // The buffer grows with the bytes that arrive, whatever length the
    // server announced, and a script longer than the cap is not run.
    std::uint8_t* bytes = nullptr;
    std::size_t used = 0, capacity = 0;
    bool ok = true;
    for (;;) {
        const std::uint8_t* window = nullptr;
        std::size_t n = 0;
        // A read error discards the script as a whole, as running the part that did arrive could
        // do something else than the full text.
        if (Vfs_read(stream, 1024, &window, &n) != Err_none) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // Written as a subtraction so that the sum cannot overflow; used is never above the cap,
        // so the difference is not negative. A script of exactly the cap is still accepted.
        if (n > HtmlScript_maxBytes - used) {
            (void)Vfs_consume(stream, 0);
            // Ends the pending read without taking its bytes, so that read and consume stay paired
            // before the stream is closed.
            ok = false;
            break;
        }
        if (used + n > capacity) {
            // Starts at 4096 and doubles until the new bytes fit. Cutting the size to the cap
            // still leaves room, as the test above has made sure that used + n is within it.
            std::size_t grown = capacity == 0 ? 4096 : capacity * 2;
            while (grown < used + n)
                grown *= 2;
            if (grown > HtmlScript_maxBytes)
                grown = HtmlScript_maxBytes;
            // The result goes into a second pointer: on failure the old block is still valid and
            // is freed at the end.
            auto* more = static_cast<std::uint8_t*>(Heap_realloc(bytes, grown));
            if (more == nullptr) {
                (void)Vfs_consume(stream, 0);
                err = Err_outOfMemory;
                ok = false;
                break;
            }
            bytes = more;
            capacity = grown;
        }
        std::memcpy(bytes + used, window, n);
        used += n;
        // Comes after the copy, because the window is given back by this call.
        if (Vfs_consume(stream, n) != Err_none) {
            ok = false;
            break;
        }
    }
    (void)Vfs_close(stream);
    if (ok && used > 0) {
        char16_t* decoded = nullptr;
        ErrorNumber converted = Charset_toUtf16(bytes, used, &decoded, charset, ctx);
        if (converted == Err_none && decoded != nullptr) {
            *text = decoded;
            std::size_t k = 0;
            // The length runs to the first zero unit, so a script with a zero character inside
            // ends there for the caller.
            while (decoded[k] != 0)
                ++k;
            *length = k;
        } else if (converted == Err_outOfMemory) {
            err = Err_outOfMemory;
        }
    }
    Heap_free(bytes);
    return err == Err_outOfMemory ? err : Err_none;
}

// Frees what the state owns from this file, the refresh address and the script target, but not the
// state itself. The pointers are cleared, so a second call finds nothing left.
void HtmlAttrState_free(HtmlAttrState* state)
{
    Url_destroy(state->refreshUrl);
    state->refreshUrl = nullptr;
    HtmlAttrState_endScript(state);
}

void HtmlAttrState_endScript(HtmlAttrState* state)
{
    Heap_free(state->scriptTarget);
    state->scriptTarget = nullptr;
    state->scriptTargetLength = 0;
    // The count is one past the last event code and means that the script is for no event. Zero
    // would not do, as it is within the range of event codes.
    state->scriptEvent = Umo_Event_codeCount;
}

// Gives the number of a script language. A missing or unknown name counts as JavaScript, so
// "JavaScript 1.5", which is not listed, does too.
int HtmlAttr_scriptLanguage(const char16_t* value, std::size_t length)
{
    static const char* const names[] = {"javascript",  "javascript 1.0", "javascript 1.1", "javascript 1.2",
                                        "jscript",     "ecmascript",     "vbscript",       "kvdx"};
    if (value == nullptr)
        return HtmlScript_javascript;
    // The position in the list is the result, so the names must stay in the order of the
    // HtmlScript values, and the 8 must follow the list's length.
    for (int i = 0; i < 8; ++i)
        if (equalsNoCase(value, length, names[i]))
            return i;
    return HtmlScript_javascript;
}
