// PDF annotations: normal appearances and link groups.
#include "pdf/pdf_annot.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "graphics/path.h"
#include "net/url.h"
#include "pdf/pdf_content.h"
#include "pdf/pdf_doc.h"
#include "pdf/pdf_interp.h"
#include "pdf/pdf_object.h"
#include "platform/heap.h"

namespace {

// Annotation flags that keep an annotation from being shown.
constexpr std::int32_t k_hiddenFlags = 1 | 2 | 32;
// Engine property 125: how a path paints.
constexpr std::uint16_t k_paintFill = 193;
// Both paint modes are passed as the type of property 125 with a value of 0, so the choice between
// fill and stroke lies in the type itself.
constexpr std::uint16_t k_paintStroke = 195;

// Converts points (72 to the inch) to document units (65536 to the inch). The added 0.5 makes the
// truncating cast round positive lengths to the nearest unit: 72 points give 65536.5, hence 65536,
// and one point gives 910.
std::int32_t toUnits(float points)
{
    double v = static_cast<double>(points) * 65536.0 / 72.0 + 0.5;
    // The limits are tested while the value is still a double, because casting a double outside
    // the int32 range is undefined.
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<std::int32_t>(v);
}

// What makeLinkArea gathers from the annotation and hands to makeRect, once for the border and
// once for the link's own rectangle.
struct LinkArea {
    // The page's top edge is 0, so points on the page have y at or below 0.
    GfxRect rect;          // document units, y upward from the page's top edge
    std::uint8_t colour[4];
    std::int32_t border;   // width, document units
};

ErrorNumber addProperty(Umo_Rule* rule, std::uint32_t id, std::uint16_t type, std::intptr_t a, std::intptr_t b = 0)
{
    Umo_Property p{};
    Umo_Property_setValue2(&p, id, type, a, b);
    return Umo_Rule_addProperty(rule, &p);
}

// Copies the four bytes in memory order into the start of a zeroed word, so the bytes left over in
// a wider word are 0.
std::intptr_t colourWord(const std::uint8_t rgba[4])
{
    std::intptr_t word = 0;
    std::memcpy(&word, rgba, 4);
    return word;
}

// A group (tag 0) after the page content so far holding one path, the
// rectangle (inset by half the border width for the border), and the
// group's look as its own rule: position (0, 0), the paint mode and the
// colour (and the border's width). Layout reads a group's look from its
// rules; style nodes inside a fixed-layout group would not reach its paths.
ErrorNumber makeRect(PdfDoc* doc, PdfInterp* interp, const LinkArea& area, bool border, Umo_Node** out)
{
    *out = nullptr;
    // The rule belongs to this function until Umo_Group_setRuleSlot succeeds. The pointer is then
    // cleared, so that the free below does not destroy a rule the group now holds.
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Rule_create(&rule));
    ErrorNumber e = addProperty(rule, UmoProp_position, UmoType_pair, 0, 0);
    if (e == Err_none && border) {
        e = addProperty(rule, UmoProp_engine125, k_paintStroke, 0);
        // The fourth byte is set here, since makeLinkArea fills in just the first three of
        // area.colour.
        std::uint8_t rgba[4] = {area.colour[0], area.colour[1], area.colour[2], 255};
        if (e == Err_none)
            e = addProperty(rule, UmoProp_engine127, UmoType_colour, colourWord(rgba));
        if (e == Err_none)
            e = addProperty(rule, UmoProp_engine128, UmoType_length, area.border);
    } else if (e == Err_none) {
        e = addProperty(rule, UmoProp_engine125, k_paintFill, 0);
        // The fourth byte is 0 here, against 255 in the border's colour.
        static constexpr std::uint8_t k_link[4] = {127, 255, 255, 0};
        if (e == Err_none)
            e = addProperty(rule, UmoProp_color, UmoType_colour, colourWord(k_link));
    }
    Umo_Node* group = nullptr;
    if (e == Err_none)
        e = Umo_Node_create(doc->document, interp->page, Umo_Insert_lastChild, 0, &group);
    if (e == Err_none) {
        e = Umo_Group_setRuleSlot(doc->document, group, Umo_RuleSlot_style, rule);
        if (e == Err_none)
            rule = nullptr;
    }
    Umo_Rule_free(rule);
    GfxPath* path = nullptr;
    if (e == Err_none)
        e = GfxPath_create(&path, 0x10000);
    if (e == Err_none) {
        GfxRect r = area.rect;
        // A stroke straddles its path, so the path moves inward by half the width to keep the
        // stroke inside the annotation's rectangle. A 910 unit border moves each side by 455.
        if (border) {
            std::int32_t half = area.border / 2;
            r = GfxRect{r.x0 + half, r.y0 + half, r.x1 - half, r.y1 - half};
        }
        e = GfxPath_addRect(path, &r);
    }
    if (e == Err_none) {
        // On success the path belongs to the new node, so the pointer is cleared before the free
        // below, as with the rule.
        e = Umo_Node_createPath(doc->document, group, Umo_Insert_lastChild, nullptr, path);
        if (e == Err_none)
            path = nullptr;
    }
    GfxPath_free(path);
    if (e != Err_none) {
        Umo_Node_release(doc->document, group);
        return e;
    }
    *out = group;
    return Err_none;
}

// Adds up to two groups to the page: the border, if it has a width, and then the rectangle
// returned in link. PdfAnnot_link puts the URL on the second one, and the caller must release it.
ErrorNumber makeLinkArea(PdfDoc* doc, PdfObject* annotation, PdfInterp* interp, PdfObject* rectObject,
                         Umo_Node** link)
{
    *link = nullptr;
    float r[4];
    ERR_TRY(PdfArray_getReals(doc, rectObject, 4, r));
    LinkArea area{};
    // Rect may name any two opposite corners, so they are sorted first: [200 700 100 720] gives x
    // from 100 to 200.
    std::int32_t x0 = toUnits(std::min(r[0], r[2])), x1 = toUnits(std::max(r[0], r[2]));
    std::int32_t y0 = toUnits(std::min(r[1], r[3])), y1 = toUnits(std::max(r[1], r[3]));
    // Moves the origin from the page's bottom to its top edge. With a pageHeight of 720896 (792
    // points), a y of 720 points is 655360 and becomes -65536, one inch below the top.
    area.rect = GfxRect{x0, y0 - doc->pageHeight, x1, y1 - doc->pageHeight};
    PdfObject* c = nullptr;
    // Without a C entry the colour stays at the zeros of the initialised area, which is black.
    ERR_TRY(PdfDict_get(doc, "C", annotation, &c));
    if (c != nullptr) {
        float rgb[3];
        ERR_TRY(PdfArray_getReals(doc, c, 3, rgb));
        for (int i = 0; i < 3; ++i) {
            // Clamps to 0..1 before scaling, so the cast to a byte cannot overflow; 0.5 becomes
            // 128. A NaN fails both comparisons and becomes 0.
            float v = rgb[i] > 1.0f ? 1.0f : rgb[i] > 0.0f ? rgb[i] : 0.0f;
            area.colour[i] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
        }
    }
    area.border = 910;  // one point
    PdfObject* border = nullptr;
    ERR_TRY(PdfDict_get(doc, "Border", annotation, &border));
    // The third element of Border is the width in points and replaces the default. A width of 0
    // leaves the link without a drawn border.
    if (border != nullptr) {
        PdfObject* width = nullptr;
        float w = 0;
        ERR_TRY(PdfArray_get(doc, 2, border, &width));
        ERR_TRY(PdfObject_getReal(doc, width, &w));
        area.border = toUnits(w);
    }
    if (area.border > 0) {
        Umo_Node* group = nullptr;
        ERR_TRY(makeRect(doc, interp, area, true, &group));
        Umo_Node_release(doc->document, group);
    }
    return makeRect(doc, interp, area, false, link);
}

// The target text of an action: URI's URI, or GoToR's F (a string, or the F
// of a /Filespec dictionary).
ErrorNumber targetText(PdfDoc* doc, PdfObject* action, bool* remote, PdfObject** text)
{
    *remote = false;
    *text = nullptr;
    PdfObject* s = nullptr;
    const char* type = nullptr;
    ERR_TRY(PdfDict_get(doc, "S", action, &s));
    // An action without a type is no error: text stays null and the caller makes no link.
    if (s == nullptr)
        return Err_none;
    ERR_TRY(PdfObject_getName(doc, s, &type));
    if (std::strcmp(type, "URI") == 0) {
        // A URI action that lacks its URI is an error, whereas a GoToR without a usable file just
        // makes no link.
        ERR_TRY(PdfDict_get(doc, "URI", action, text));
        if (*text == nullptr)
            return Err_pdfNoString;
        return Err_none;
    }
    if (std::strcmp(type, "GoToR") != 0)
        return Err_none;
    PdfObject* f = nullptr;
    ERR_TRY(PdfDict_get(doc, "F", action, &f));
    // A file specification dictionary is followed one level down, and the check below then
    // requires a string.
    if (f != nullptr && f->kind == PdfKind_dictionary)
        ERR_TRY(PdfDict_get(doc, "F", f, &f));
    if (f == nullptr || f->kind != PdfKind_string)
        return Err_none;
    *remote = true;
    *text = f;
    return Err_none;
}

}  // namespace

bool PdfAnnot_isAllowedTarget(const Url* url)
{
    // A null url counts as having no scheme and is refused.
    std::uint32_t scheme = url != nullptr ? Url_getScheme(url) : UrlScheme_none;
    return scheme == UrlScheme_http || scheme == UrlScheme_https || scheme == UrlScheme_mailto;
}

// The target is read, resolved and checked before any node is created, so a link that is dropped
// leaves nothing on the page.
ErrorNumber PdfAnnot_link(PdfDoc* doc, PdfObject* annotation, PdfInterp* interp)
{
    PdfObject* action = nullptr;
    PdfObject* rect = nullptr;
    ERR_TRY(PdfDict_get(doc, "A", annotation, &action));
    ERR_TRY(PdfDict_get(doc, "Rect", annotation, &rect));
    if (action == nullptr || rect == nullptr)
        return Err_none;
    bool remote = false;
    PdfObject* textObject = nullptr;
    ERR_TRY(targetText(doc, action, &remote, &textObject));
    if (textObject == nullptr)
        return Err_none;
    PdfString* text = nullptr;
    ERR_TRY(PdfObject_getString(doc, textObject, &text));
    // The text up to its first line break, leading whitespace skipped.
    const std::uint8_t* bytes = PdfString_bytes(text);
    std::uint32_t end = 0;
    while (end < text->length && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    std::uint32_t start = 0;
    while (start < end && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\f' || bytes[start] == 0))
        ++start;
    if (start == end)
        return Err_none;
    std::vector<char16_t> wide;
    wide.reserve(end - start + 1);
    // Each byte becomes one UTF-16 unit with the same value, without decoding: 0xE9 becomes
    // U+00E9.
    for (std::uint32_t i = start; i < end; ++i)
        wide.push_back(static_cast<char16_t>(bytes[i]));
    wide.push_back(0);
    Url* url = Url_create(wide.data());
    if (url == nullptr)
        return Err_outOfMemory;
    // A GoToR file name is usually relative, so it is resolved against the document's URL. A
    // document without a URL leaves it as it is, while a failed resolve with a base present is
    // reported as out of memory. The scheme check comes after this step, so it sees the final
    // target.
    if (remote) {
        Url* base = nullptr;
        ErrorNumber e = Umo_Document_getUrl(doc->document, &base);
        Url* resolved = e == Err_none && base != nullptr ? Url_resolve(base, url) : nullptr;
        Url_destroy(base);
        if (e == Err_none && base != nullptr && resolved == nullptr)
            e = Err_outOfMemory;
        if (resolved != nullptr) {
            Url_destroy(url);
            url = resolved;
        }
        if (e != Err_none) {
            Url_destroy(url);
            return e;
        }
    }
    // Script, data and file targets (and any scheme but the web's and mail)
    // would run or open what the page chose: such links are dropped.
    if (!PdfAnnot_isAllowedTarget(url)) {
        Url_destroy(url);
        return Err_none;
    }
    Umo_Node* link = nullptr;
    ErrorNumber e = makeLinkArea(doc, annotation, interp, rect, &link);
    if (e == Err_none)
        e = Umo_Group_setLinkUrl(doc->document, link, url);
    Umo_Node_release(doc->document, link);
    Url_destroy(url);
    return e;
}

// An Annots entry that is missing or not an array means no annotations. An error in one annotation
// ends the loop, and what earlier ones added to the page stays.
ErrorNumber PdfPage_annotations(PdfDoc* doc, PdfObject* page, PdfInterp* interp)
{
    PdfObject* annots = nullptr;
    ERR_TRY(PdfDict_get(doc, "Annots", page, &annots));
    if (annots == nullptr || annots->kind != PdfKind_array || annots->value.array == nullptr)
        return Err_none;
    for (std::uint32_t i = 0; i < annots->value.array->count; ++i) {
        PdfObject* annotation = nullptr;
        ERR_TRY(PdfArray_get(doc, i, annots, &annotation));
        if (annotation == nullptr || (annotation->kind != PdfKind_dictionary))
            continue;
        PdfObject* flagsObject = nullptr;
        std::int32_t flags = 0;
        ERR_TRY(PdfDict_get(doc, "F", annotation, &flagsObject));
        if (flagsObject != nullptr)
            ERR_TRY(PdfObject_getInt(doc, flagsObject, &flags));
        // The mask is 35, so flags of 4 pass while flags of 6 contain bit 2 and skip both the
        // appearance and the link.
        if ((flags & k_hiddenFlags) != 0)
            continue;
        PdfObject* ap = nullptr;
        ERR_TRY(PdfDict_get(doc, "AP", annotation, &ap));
        if (ap != nullptr) {
            PdfObject* normal = nullptr;
            ERR_TRY(PdfDict_get(doc, "N", ap, &normal));
            // N may be a dictionary of appearances, one per state, with AS naming the current one:
            // an AS of On picks the entry On. Without AS there is nothing to choose by, and the
            // whole call fails.
            if (normal != nullptr && normal->kind == PdfKind_dictionary) {
                PdfObject* as = nullptr;
                const char* state = nullptr;
                ERR_TRY(PdfDict_get(doc, "AS", annotation, &as));
                if (as == nullptr)
                    return Err_pdfNoName;
                ERR_TRY(PdfObject_getName(doc, as, &state));
                ERR_TRY(PdfDict_get(doc, state, normal, &normal));
            }
            if (normal == nullptr || normal->kind != PdfKind_stream)
                continue;  // no appearance for the state: neither drawn nor linked
            PdfObject* rect = nullptr;
            float target[4];
            ERR_TRY(PdfDict_get(doc, "Rect", annotation, &rect));
            ERR_TRY(PdfArray_getReals(doc, rect, 4, target));
            ERR_TRY(PdfForm_run(doc, interp, target, normal));
        }
        // The link comes after the appearance because makeRect appends to the page, which places
        // the link's rectangle after the form's content. Annotations without AP come straight
        // here.
        ERR_TRY(PdfAnnot_link(doc, annotation, interp));
    }
    return Err_none;
}
