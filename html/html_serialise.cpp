// The HTML serialiser (markup and text of an element's content) and the
// attribute query of the script support slots.
#include "html/html_serialise.h"

#include <cstdio>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/document/style.h"
#include "html/content_model.h"
#include "html/html_attrs.h"
#include "html/html_tags.h"
#include "html/html_tree.h"
#include "net/url.h"
#include "platform/heap.h"

namespace {

struct Writer {
    Umo_Document* document;
    bool markup;
    HtmlTextBuffer out;
    ErrorNumber err;

    void wide(const char16_t* text, std::size_t n)
    {
        if (err == Err_none && n > 0)
            err = HtmlTextBuffer_appendWide(&out, text, n);
    }
    void narrow(const char* text)
    {
        if (err == Err_none)
            err = HtmlTextBuffer_appendNarrow(&out, text, std::strlen(text));
    }
    // Text with '&', '<' and '>' (and in attributes "'") as references.
    void escaped(const char16_t* text, std::size_t n, bool attribute)
    {
        std::size_t from = 0;
        for (std::size_t i = 0; i < n && err == Err_none; ++i) {
            const char* ref = nullptr;
            switch (text[i]) {
            case u'&': ref = "&amp;"; break;
            case u'<': ref = attribute ? nullptr : "&lt;"; break;
            case u'>': ref = attribute ? nullptr : "&gt;"; break;
            case u'\'': ref = attribute ? "&#39;" : nullptr; break;
            default: break;
            }
            if (ref == nullptr)
                continue;
            wide(text + from, i - from);
            narrow(ref);
            from = i + 1;
        }
        wide(text + from, n - from);
    }
    void escaped(const char16_t* text, bool attribute)
    {
        escaped(text, text != nullptr ? std::char_traits<char16_t>::length(text) : 0, attribute);
    }
};

bool isEngineTag(std::uint32_t tag)
{
    return tag == HtmlTag_Nimbofh || tag == HtmlTag_Nimbosection || tag == HtmlTag_Nimbowidget;
}

bool isSelfClosable(std::uint32_t t)
{
    switch (t) {
    case HtmlTag_Xml: case HtmlTag_A: case HtmlTag_Area: case HtmlTag_Base: case HtmlTag_Basefont: case HtmlTag_Br:
    case HtmlTag_Col: case HtmlTag_Frame: case HtmlTag_Hr: case HtmlTag_Img: case HtmlTag_Input:
    case HtmlTag_Isindex: case HtmlTag_Link: case HtmlTag_Meta: case HtmlTag_Nobr: case HtmlTag_Param:
        return true;
    default:
        return false;
    }
}

std::uint32_t tagOf(Umo_Node* node)
{
    return Umo_Node_isGroup(node) ? reinterpret_cast<Umo_GroupNode*>(node)->tag : 0;
}

// The name a group's tag is written with, or null for none.
const char* tagName(std::uint32_t tag)
{
    return isEngineTag(tag) ? nullptr : HtmlTag_name(tag);
}

// An element written as one empty tag ("<br />"): void elements, and
// self-closable ones without children. Every other element gets an end
// tag, even an empty one: "<div />" would be read back as an open div.
bool writtenEmpty(Umo_Node* node, std::uint32_t tag)
{
    return HtmlParser_isVoidTag(tag) || (isSelfClosable(tag) && Umo_Node_firstChildLink(node) == nullptr);
}

// The attribute rule's properties as attributes, all but the class: its
// text goes to *classText (the caller frees it), written with the classes of
// the style ids as one attribute.
void writeAttributeRule(Writer& w, const Umo_Rule* rule, char16_t** classText)
{
    for (Umo_Property* p = Umo_Rule_firstProperty(rule); p != nullptr && w.err == Err_none; p = p->next) {
        const char* name = HtmlAttr_name(p->id);
        if (name == nullptr)
            continue;
        char16_t* value = HtmlAttr_valueText(p);
        if (value == nullptr)
            continue;
        if (p->id == HtmlAttrId_class) {
            Heap_free(*classText);
            *classText = value;
            continue;
        }
        w.narrow(" ");
        w.narrow(name);
        w.narrow("='");
        w.escaped(value, true);
        w.narrow("'");
        Heap_free(value);
    }
}

// Whether the space-separated list names holds word.
bool namesWord(const char16_t* names, const char16_t* word)
{
    const std::size_t n = std::char_traits<char16_t>::length(word);
    for (const char16_t* p = names; p != nullptr && *p != 0;) {
        while (*p == u' ')
            ++p;
        const char16_t* start = p;
        while (*p != 0 && *p != u' ')
            ++p;
        if (std::size_t(p - start) == n && std::char_traits<char16_t>::compare(start, word, n) == 0)
            return true;
    }
    return false;
}

void writeStartTag(Writer& w, Umo_Node* node, std::uint32_t tag)
{
    const char* name = tagName(tag);
    if (name == nullptr)
        return;
    Umo_Document* doc = w.document;
    w.narrow("<");
    w.narrow(name);
    Umo_Rule* rule = nullptr;
    char16_t* classText = nullptr;
    if (w.err == Err_none && (w.err = Umo_Group_getRuleSlot(doc, node, Umo_RuleSlot_attribute, &rule)) == Err_none)
        writeAttributeRule(w, rule, &classText);
    Umo_Rule_free(rule);
    rule = nullptr;
    // A body's class, id, style and presentational style are kept on the
    // root section: they are written on the body.
    Umo_Node* styled = node;
    if (tag == HtmlTag_Body) {
        for (Umo_Node* up = Umo_Node_parentLink(node); up != nullptr; up = Umo_Node_parentLink(up)) {
            if (tagOf(up) == HtmlTag_Nimbosection) {
                styled = up;
                break;
            }
        }
    }
    Umo_Node_addRef(doc, styled);
    // The style properties of presentational attributes (second rule) and
    // the style attribute: both as declarations of one style attribute.
    const HtmlStyleHost* host = HtmlStyle_getHost();
    char16_t* declarations[2] = {nullptr, nullptr};
    for (int i = 0; i < 2 && w.err == Err_none; ++i) {
        w.err = Umo_Group_getRuleSlot(doc, styled, i == 0 ? Umo_RuleSlot_extra : Umo_RuleSlot_style, &rule);
        if (w.err == Err_none && rule != nullptr && !Umo_Rule_isEmpty(rule) && host != nullptr &&
            host->declarationsText != nullptr)
            declarations[i] = host->declarationsText(rule);
        Umo_Rule_free(rule);
        rule = nullptr;
    }
    if (declarations[0] != nullptr || declarations[1] != nullptr) {
        w.narrow(" style='");
        w.escaped(declarations[0], true);
        if (declarations[0] != nullptr && declarations[1] != nullptr)
            w.narrow("; ");
        w.escaped(declarations[1], true);
        w.narrow("'");
    }
    Heap_free(declarations[0]);
    Heap_free(declarations[1]);
    // One class attribute: the class as the markup or a script wrote it,
    // then each class of the style ids that it does not name (classes that
    // earlier assignments left in force). Markup read back keeps only the
    // first of two class attributes, so every class goes into this one.
    std::uint32_t* ids = nullptr;
    if (w.err == Err_none)
        w.err = Umo_Group_getStyleIds(doc, styled, &ids);
    bool classOpen = false;
    auto addClass = [&](const char16_t* word, std::size_t n) {
        w.narrow(classOpen ? " " : " class='");
        classOpen = true;
        w.escaped(word, n, true);
    };
    if (classText != nullptr && classText[0] != 0)
        addClass(classText, std::char_traits<char16_t>::length(classText));
    for (std::uint32_t* id = ids; id != nullptr && *id != 0 && w.err == Err_none; ++id) {
        char16_t* text = nullptr;
        if (*id > 0xFFFF || Umo_Document_nameOf(doc, static_cast<std::uint16_t>(*id), &text) != Err_none ||
            text == nullptr || text[0] != u'.' || text[1] == 0 || namesWord(classText, text + 1)) {
            Heap_free(text);
            continue;
        }
        addClass(text + 1, std::char_traits<char16_t>::length(text + 1));
        Heap_free(text);
    }
    if (classOpen)
        w.narrow("'");
    Heap_free(ids);
    Heap_free(classText);
    char16_t* text = nullptr;
    if (w.err == Err_none && Umo_Group_getIdText(doc, styled, &text) == Err_none && text != nullptr) {
        w.narrow(" id='");
        w.escaped(text, true);
        w.narrow("'");
    }
    Heap_free(text);
    text = nullptr;
    Url* link = nullptr;
    if (w.err == Err_none && (w.err = Umo_Group_getLinkUrl(doc, node, &link)) == Err_none && link != nullptr) {
        text = Url_toString(link, 31);
        if (text == nullptr)
            w.err = Err_outOfMemory;
        w.narrow(" href='");
        w.escaped(text, true);
        w.narrow("'");
        Heap_free(text);
        text = nullptr;
    }
    Url_destroy(link);
    if (w.err == Err_none && (w.err = Umo_Group_getAltText(doc, node, &text)) == Err_none && text != nullptr) {
        w.narrow(" alt='");
        w.escaped(text, true);
        w.narrow("'");
    }
    Heap_free(text);
    // A body's handlers are the root section's too.
    if (w.err == Err_none && (text = Umo_Group_formatHandlers(doc, styled)) != nullptr) {
        w.wide(text, std::char_traits<char16_t>::length(text));
        Heap_free(text);
    }
    Umo_Node_release(doc, styled);
    w.narrow(writtenEmpty(node, tag) ? " />" : ">");
}

bool rawTextParent(Umo_Node* node)
{
    Umo_Node* parent = Umo_Node_parentLink(node);
    std::uint32_t tag = parent != nullptr ? tagOf(parent) : 0;
    return tag == HtmlTag_Script || tag == HtmlTag_Style;
}

void enter(Writer& w, Umo_Node* node)
{
    if (Umo_Node_isGroup(node)) {
        if (w.markup) {
            // The group's readers want it referenced (closed elements hold
            // no reference of their own).
            Umo_Node_addRef(w.document, node);
            writeStartTag(w, node, tagOf(node));
            Umo_Node_release(w.document, node);
        }
        return;
    }
    if (Umo_Node_getType(node) != Umo_Node_text)
        return;
    auto* t = reinterpret_cast<Umo_TextNode*>(node);
    if (!w.markup || rawTextParent(node))
        w.wide(t->chars, t->length);
    else
        w.escaped(t->chars, t->length, false);
}

void leave(Writer& w, Umo_Node* node)
{
    if (!w.markup || !Umo_Node_isGroup(node))
        return;
    std::uint32_t tag = tagOf(node);
    const char* name = tagName(tag);
    if (name == nullptr || writtenEmpty(node, tag))
        return;
    w.narrow("</");
    w.narrow(name);
    w.narrow(">");
}

ErrorNumber serialise(Umo_Document* document, Umo_Node* root, bool markup, char16_t** text)
{
    *text = nullptr;
    if (document == nullptr || root == nullptr)
        return Err_badArgument;
    Writer w{document, markup, {}, Err_none};
    HtmlTextBuffer_init(&w.out, 256);
    // Depth first without recursion: enter on the way down, leave on the way
    // up; the root itself is neither entered nor left.
    Umo_Node* node = Umo_Node_isGroup(root) ? Umo_Node_firstChildLink(root) : nullptr;
    while (node != nullptr && w.err == Err_none) {
        enter(w, node);
        Umo_Node* child = Umo_Node_isGroup(node) ? Umo_Node_firstChildLink(node) : nullptr;
        if (child != nullptr) {
            node = child;
            continue;
        }
        while (node != nullptr && node != root && w.err == Err_none) {
            leave(w, node);
            Umo_Node* next = Umo_Node_nextLink(node);
            if (next != nullptr) {
                node = next;
                break;
            }
            node = Umo_Node_parentLink(node);
        }
        if (node == root)
            break;
    }
    if (w.err != Err_none) {
        HtmlTextBuffer_clear(&w.out);
        return w.err;
    }
    *text = HtmlTextBuffer_take(&w.out);
    return Err_none;
}


// The attributes the tree builder turns into something else than an
// attribute rule value: a query for them gives nothing.
constexpr std::uint32_t k_neverAnswered[] = {
    HtmlAttrId_action, HtmlAttrId_align, HtmlAttrId_alink, HtmlAttrId_archive, HtmlAttrId_background,
    HtmlAttrId_bgcolor, HtmlAttrId_border, HtmlAttrId_bordercolor, HtmlAttrId_cellpadding, HtmlAttrId_cellspacing,
    HtmlAttrId_checked, HtmlAttrId_class, HtmlAttrId_classid, HtmlAttrId_clear, HtmlAttrId_codebase,
    HtmlAttrId_codetype, HtmlAttrId_color, HtmlAttrId_cols, HtmlAttrId_colspan, HtmlAttrId_compact,
    HtmlAttrId_coords, HtmlAttrId_data, HtmlAttrId_declare, HtmlAttrId_dir, HtmlAttrId_disabled,
    HtmlAttrId_enctype, HtmlAttrId_event, HtmlAttrId_face, HtmlAttrId_for, HtmlAttrId_frame,
    HtmlAttrId_frameborder, HtmlAttrId_height, HtmlAttrId_href, HtmlAttrId_hspace, HtmlAttrId_httpEquiv,
    HtmlAttrId_id, HtmlAttrId_language, HtmlAttrId_leftmargin, HtmlAttrId_link, HtmlAttrId_marginheight,
    HtmlAttrId_marginwidth, HtmlAttrId_maxlength, HtmlAttrId_method, HtmlAttrId_multiple, HtmlAttrId_name,
    HtmlAttrId_noshade, HtmlAttrId_nowrap, HtmlAttrId_onblur, HtmlAttrId_onchange, HtmlAttrId_onclick,
    HtmlAttrId_ondblclick, HtmlAttrId_onfocus, HtmlAttrId_onkeydown, HtmlAttrId_onkeypress, HtmlAttrId_onkeyup,
    HtmlAttrId_onload, HtmlAttrId_onmousedown, HtmlAttrId_onmousemove, HtmlAttrId_onmouseout,
    HtmlAttrId_onmouseover, HtmlAttrId_onmouseup, HtmlAttrId_onreset, HtmlAttrId_onselect, HtmlAttrId_onsubmit,
    HtmlAttrId_onunload, HtmlAttrId_readonly, HtmlAttrId_rows, HtmlAttrId_rowspan, HtmlAttrId_rules,
    HtmlAttrId_scrollamount, HtmlAttrId_scrolldelay, HtmlAttrId_scrolling, HtmlAttrId_selected, HtmlAttrId_shape,
    HtmlAttrId_size, HtmlAttrId_span, HtmlAttrId_standby, HtmlAttrId_style, HtmlAttrId_tabindex,
    HtmlAttrId_target, HtmlAttrId_text, HtmlAttrId_topmargin, HtmlAttrId_type, HtmlAttrId_usemap,
    HtmlAttrId_valign, HtmlAttrId_value, HtmlAttrId_vlink, HtmlAttrId_vspace, HtmlAttrId_width,
};

}  // namespace

char16_t* HtmlAttr_valueText(const Umo_Property* p)
{
    if (p == nullptr)
        return nullptr;
    // A flag attribute is stored with its own id as its value type, which
    // may read as another kind of value (align, 7, as a percentage) or as an
    // unrelated keyword (checked, 26, as "auto"): it is written with its own
    // name, the value its bare form reads as.
    if (p->type == p->id && HtmlAttr_valueClass(p->id) == 2)
        return HtmlAttr_nameOfProperty(p);
    switch (p->type) {
    case UmoType_integer:
    case UmoType_length:
    case UmoType_em:
    case UmoType_ex:
    case UmoType_inches:
    case UmoType_percent:
    case UmoType_colour:
    case UmoType_text:
        return Umo_Property_formatLength(p);
    default:
        break;
    }
    // Keywords by the attribute keyword table; its placeholder rows (and
    // values without data) have no attribute text.
    char16_t* keyword = HtmlAttr_keywordOfProperty(p);
    if (keyword != nullptr && keyword[0] == u'N' && keyword[1] == u'o' && keyword[2] == u'n' && keyword[3] == u'e' &&
        keyword[4] == 0) {
        Heap_free(keyword);
        return nullptr;
    }
    return keyword;
}

ErrorNumber HtmlSerialise_markup(Umo_Document* document, Umo_Node* node, char16_t** text)
{
    return serialise(document, node, true, text);
}

ErrorNumber HtmlSerialise_text(Umo_Document* document, Umo_Node* node, char16_t** text)
{
    return serialise(document, node, false, text);
}

namespace {

ErrorNumber attributeOf(Umo_Document* document, Umo_Node* group, std::uint32_t id, char16_t** value)
{
    if (id == HtmlAttrId_alt)
        return Umo_Group_getAltText(document, group, value);
    for (std::uint32_t never : k_neverAnswered)
        if (id == never)
            return Err_none;
    Umo_Rule* rule = nullptr;
    ERR_TRY(Umo_Group_getRuleSlot(document, group, Umo_RuleSlot_attribute, &rule));
    Umo_Property* p = Umo_Rule_findProperty(rule, id);
    ErrorNumber err = Err_none;
    if (p != nullptr && (*value = HtmlAttr_valueText(p)) == nullptr)
        err = Err_outOfMemory;
    Umo_Rule_free(rule);
    return err;
}

}  // namespace

ErrorNumber HtmlImport_attribute(Umo_Document* document, Umo_Node* group, const char16_t* name, std::size_t length,
                                 char16_t** value)
{
    if (value != nullptr)
        *value = nullptr;
    if (document == nullptr || group == nullptr || name == nullptr || value == nullptr)
        return Err_badArgument;
    std::uint32_t id = HtmlAttr_lookupName(name, length);
    if (id == 0)
        return Err_none;
    Umo_Node_addRef(document, group);
    ErrorNumber err = attributeOf(document, group, id, value);
    Umo_Node_release(document, group);
    return err;
}
