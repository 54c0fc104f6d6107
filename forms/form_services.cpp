// What the form controls give the modules below them: the renderer's
// form-control drawing, and the HTML importer's creation of a control for
// each input, button, select, option and textarea element (from the
// attributes of its start tag) and the content text of those elements.
#include <algorithm>

#include "engine/document/node.h"
#include "engine/document/property.h"
#include "engine/render/render_item.h"
#include "forms/form_classes.h"
#include "forms/form_controls.h"
#include "forms/form_record.h"
#include "forms/form_text.h"
#include "forms/form_visual.h"
#include "forms/form_widgets.h"
#include "html/html_attrs.h"
#include "html/html_tags.h"
#include "engine/document/doc_props.h"
#include "net/url.h"
#include "net/vfs.h"
#include "platform/heap.h"
#include "runtime/ustr.h"

namespace {

FormCtl* controlOfNode(Umo_Node* node)
{
    if (node == nullptr || !Umo_Node_isFormControl(node) || (node->flags & Umo_NodeFlag_destroying) != 0)
        return nullptr;
    return static_cast<FormCtl*>(reinterpret_cast<Umo_GroupNode*>(node)->object);
}

// ---- Renderer ----

void* renderControlOf(Umo_Node* node)
{
    return controlOfNode(node);
}

ErrorNumber renderDraw(EngineContext* ctx, void* control, FormControlItem* item, const GfxTransform* transform,
                       const RenderTarget* target, const RenderSettings* settings)
{
    return FormCtl_draw(ctx, static_cast<FormCtl*>(control), item, transform, target, settings);
}

ErrorNumber renderBounds(EngineContext*, void* control, Rect* rect)
{
    return FormCtl_getBounds(static_cast<FormCtl*>(control), nullptr, rect);
}

ErrorNumber renderHitTest(void* control, std::int32_t x, std::int32_t y, int* hit)
{
    *hit = FormCtl_hitTest(static_cast<FormCtl*>(control), nullptr, x, y, nullptr, nullptr);
    return Err_none;
}

constexpr RenderFormService k_renderService = {
    .controlOf = renderControlOf,
    .draw = renderDraw,
    .bounds = renderBounds,
    .hitTest = renderHitTest,
};

// ---- HTML importer ----

bool equalsNoCase(const char16_t* text, std::size_t length, const char* word)
{
    std::size_t i = 0;
    for (; i < length && word[i] != 0; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return i == length && word[i] == 0;
}

// The type code of an input's type attribute; 16 for a missing or unknown one.
std::uint16_t inputType(const char16_t* tagText, const HtmlAttrSpan* spans)
{
    std::size_t n = 0;
    const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, HtmlAttrId_type, &n);
    static constexpr struct {
        const char* name;
        std::uint16_t code;
    } k_types[] = {
        {"text", FormType_text},     {"password", FormType_password}, {"checkbox", FormType_checkbox},
        {"radio", FormType_radio},   {"submit", FormType_submit},     {"reset", FormType_reset},
        {"file", FormType_file},     {"hidden", FormType_hidden},     {"image", FormType_image},
        {"button", FormType_button},
    };
    if (v != nullptr)
        for (const auto& t : k_types)
            if (equalsNoCase(v, n, t.name))
                return t.code;
    return FormType_text;
}

// The select list an option element belongs to: the nearest select
// element above it.
FormCtl* selectAbove(Umo_Node* element)
{
    // The parse holds the document's write lock: the parent links are stable.
    for (Umo_Node* n = element->parent; n != nullptr && Umo_Node_getType(n) == Umo_Node_group; n = n->parent) {
        FormCtl* c = controlOfNode(n);
        if (c != nullptr && FormCtl_isOfClass(c, FormClass_select))
            return c;
        if (reinterpret_cast<Umo_GroupNode*>(n)->tag != HtmlTag_Optgroup)
            break;
    }
    return nullptr;
}

// Whether a state attribute (checked, selected, disabled, readonly,
// multiple) is set: a bare one is, one written with an empty value
// (checked="") is not.
bool hasValue(const char16_t* tagText, const HtmlAttrSpan* spans, std::uint32_t id)
{
    std::size_t n = 0;
    return HtmlAttr_getValue(tagText, spans, id, &n) != nullptr && n > 0;
}

// The attributes a control reads from its start tag.
ErrorNumber applyAttributes(FormCtl* c, std::uint32_t tag, const char16_t* tagText, const HtmlAttrSpan* spans)
{
    std::size_t n = 0;
    if (const char16_t* v = HtmlAttr_getValue(tagText, spans, HtmlAttrId_name, &n); v != nullptr)
        ERR_TRY(FormCtl_setNameN(c, v, n));
    if (tag != HtmlTag_Textarea && tag != HtmlTag_Select) {
        if (const char16_t* v = HtmlAttr_getValue(tagText, spans, HtmlAttrId_value, &n); v != nullptr)
            ERR_TRY(FormCtl_setValueAttribute(c, v, n));
    }
    if (hasValue(tagText, spans, HtmlAttrId_checked) || hasValue(tagText, spans, HtmlAttrId_selected))
        ERR_TRY(FormCtl_initChecked(c, 1));
    if (hasValue(tagText, spans, HtmlAttrId_disabled))
        ERR_TRY(FormCtl_setEnabled(c, 0));
    if (hasValue(tagText, spans, HtmlAttrId_readonly)) {
        ERR_TRY(FormCtl_setEditable(c, 0));
        ERR_TRY(FormCtl_clearFlags(c, FormCtlFlag_input));
    }
    const std::uint32_t size = HtmlAttr_getUnsigned(tagText, spans, HtmlAttrId_size);
    if (size > 0) {
        if (tag == HtmlTag_Select)
            ERR_TRY(FormCtl_setVisibleRows(c, std::min<std::uint32_t>(size, 1000)));
        else
            ERR_TRY(FormCtl_setColumns(c, std::min<std::uint32_t>(size, 1000)));
    }
    const std::uint32_t maxLength = HtmlAttr_getUnsigned(tagText, spans, HtmlAttrId_maxlength);
    if (HtmlAttr_isPresent(tagText, spans, HtmlAttrId_maxlength))
        ERR_TRY(FormCtl_setMaxLength(c, std::min<std::uint32_t>(maxLength, FormText_maxLength)));
    if (tag == HtmlTag_Textarea) {
        if (std::uint32_t v = HtmlAttr_getUnsigned(tagText, spans, HtmlAttrId_cols); v > 0)
            ERR_TRY(FormCtl_setCols(c, std::min<std::uint32_t>(v, 1000)));
        if (std::uint32_t v = HtmlAttr_getUnsigned(tagText, spans, HtmlAttrId_rows); v > 0)
            ERR_TRY(FormCtl_setRows(c, std::min<std::uint32_t>(v, 1000)));
    }
    if (tag == HtmlTag_Select && hasValue(tagText, spans, HtmlAttrId_multiple)) {
        ERR_TRY(FormCtl_setMultiple(c, 1));
        if (size == 0)
            ERR_TRY(FormCtl_setVisibleRows(c, 4));
    }
    return Err_none;
}

// An input's width and height attributes set its control's size (absolute
// lengths only: a share of the width is not known before layout). Layout
// may size the control again: a text field from its columns, a button from
// its label, an image input from these attributes as its style.
ErrorNumber applySize(FormCtl* c, const char16_t* tagText, const HtmlAttrSpan* spans)
{
    for (std::uint32_t id : {HtmlAttrId_width, HtmlAttrId_height}) {
        std::size_t n = 0;
        const char16_t* v = HtmlAttr_getValue(tagText, spans, id, &n);
        if (v == nullptr || n == 0)
            continue;
        std::uint16_t type = 0;
        const std::int32_t length = HtmlLength_parse(v, n, &type, HtmlTag_Input);
        if (type != UmoType_length)
            continue;
        ERR_TRY(id == HtmlAttrId_width ? FormCtl_setWidth(c, length) : FormCtl_setHeight(c, length));
    }
    return Err_none;
}

// An image input's picture (its src resolved against the document) and its
// alternate text as the label.
ErrorNumber applyPicture(Umo_Document* document, FormCtl* c, const char16_t* tagText, const HtmlAttrSpan* spans)
{
    std::size_t n = 0;
    if (const char16_t* alt = HtmlAttr_getValue(tagText, spans, HtmlAttrId_alt, &n); alt != nullptr)
        ERR_TRY(FormCtl_setLabelN(c, alt, n));
    const char16_t* src = HtmlAttr_getTrimmedValue(tagText, spans, HtmlAttrId_src, &n);
    if (src == nullptr || n == 0)
        return Err_none;
    char16_t* clean = HtmlUrl_clean(src, n);
    if (clean == nullptr)
        return Err_outOfMemory;
    Url* url = Url_create(clean);
    Heap_free(clean);
    if (url == nullptr)
        return Err_outOfMemory;
    Url* resolved = nullptr;
    ErrorNumber e = Umo_Document_resolveUrl(document, url, &resolved);
    Url_destroy(url);
    ERR_TRY(e);
    // A page that is not a local file shows no picture from a file: the
    // button keeps its alternate text.
    Url* page = nullptr;
    e = Umo_Document_getUrl(document, &page);
    const bool allowed = e == Err_none && Vfs_mayOpenFromDocument(page, resolved) != 0;
    Url_destroy(page);
    if (!allowed) {
        Url_destroy(resolved);
        return e == Err_outOfMemory ? e : Err_none;
    }
    return FormCtl_setImage(c, resolved, 96);
}

ErrorNumber elementCreated(EngineContext*, Umo_Document* document, Umo_Node* element, std::uint32_t tag,
                           const char16_t* tagText, const HtmlAttrSpan* spans)
{
    FormCtl* c = nullptr;
    std::uint16_t type = 0;
    switch (tag) {
    case HtmlTag_Input:
        type = inputType(tagText, spans);
        ERR_TRY(FormCtl_createInput(&c, type, document));
        (void)FormCtl_setType(c, type);
        if (type == FormType_radio)
            (void)FormCtl_setNotify(c, FormRadio_groupNotify);
        break;
    case HtmlTag_Button: {
        std::size_t n = 0;
        const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, HtmlAttrId_type, &n);
        type = v != nullptr && (equalsNoCase(v, n, "reset") || equalsNoCase(v, n, "button")) ? FormType_buttonPlain
                                                                                           : 0;
        ERR_TRY(FormCtl_createButton(&c, type, document));
        if (type != 0)
            (void)FormCtl_setType(c, type);
        break;
    }
    case HtmlTag_Select: ERR_TRY(FormCtl_createSelect(&c, document)); break;
    case HtmlTag_Option: ERR_TRY(FormCtl_createOption(&c, document)); break;
    case HtmlTag_Textarea: ERR_TRY(FormCtl_createTextArea(&c, document)); break;
    default: return Err_none;
    }
    ErrorNumber e = applyAttributes(c, tag, tagText, spans);
    if (e == Err_none && type == FormType_image)
        e = applyPicture(document, c, tagText, spans);
    if (e == Err_none)
        e = FormCtl_realise(c);
    if (e == Err_none && tag == HtmlTag_Input)
        e = applySize(c, tagText, spans);
    if (e == Err_none)
        e = FormCtl_bind(c, document, nullptr, element, tag);
    if (e != Err_none) {
        // Once bound the element owns the control.
        if ((c->flags & FormCtlFlag_placed) == 0)
            (void)FormCtl_destroy(c);
        return e;
    }
    if (tag == HtmlTag_Option) {
        // The node tree told the forms module when the element became a
        // control; asking again is harmless and keeps the option listed
        // where no forms hooks are registered.
        return selectAbove(element) != nullptr ? Umo_Select_onOptionInserted(element) : Err_none;
    }
    // The control joins its form (the open one when it stands outside the
    // form element) and gets the activation callback of its type.
    ERR_TRY(Umo_Form_registerControl(document, nullptr, element));
    if (tag == HtmlTag_Button && type == FormType_buttonPlain) {
        // Only a reset button resets; a plain button does nothing of its own.
        std::size_t n = 0;
        const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, HtmlAttrId_type, &n);
        if (v == nullptr || !equalsNoCase(v, n, "reset"))
            (void)FormCtl_setNotify(c, nullptr);
    }
    return Err_none;
}

// The form method, encoding and window target of a form's start tag.
ErrorNumber formStarted(EngineContext* ctx, Umo_Document* document, Umo_Node* element, const char16_t* tagText,
                        const HtmlAttrSpan* spans)
{
    Umo_FormRecord* record = nullptr;
    ERR_TRY(Umo_Form_create(document, element, &record));
    std::size_t n = 0;
    Url* action = nullptr;
    // Without control characters, non-ASCII in the page's character set.
    if (const char16_t* v = HtmlAttr_getValue(tagText, spans, HtmlAttrId_action, &n); v != nullptr)
        ERR_TRY(HtmlUrl_fromAddress(ctx, document, v, n, &action));
    std::uint32_t method = 0;
    if (const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, HtmlAttrId_method, &n); v != nullptr)
        method = equalsNoCase(v, n, "post") ? Umo_FormMethod_post : Umo_FormMethod_get;
    std::uint32_t encoding = 0;
    if (const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, HtmlAttrId_enctype, &n); v != nullptr)
        encoding = equalsNoCase(v, n, "multipart/form-data") ? Umo_FormEncoding_multipart
                   : equalsNoCase(v, n, "text/plain")        ? Umo_FormEncoding_plain
                                                             : Umo_FormEncoding_urlencoded;
    char16_t* accept = nullptr;
    if (const char16_t* v = HtmlAttr_getValue(tagText, spans, HtmlAttrId_acceptCharset, &n); v != nullptr && n > 0) {
        if ((accept = UStr_dupN(v, n)) == nullptr) {
            Url_destroy(action);
            return Err_outOfMemory;
        }
    }
    ErrorNumber err = Umo_Form_setAttributes(document, action, method, encoding, accept);
    Url_destroy(action);
    Heap_free(accept);
    ERR_TRY(err);
    if (const char16_t* v = HtmlAttr_getTrimmedValue(tagText, spans, HtmlAttrId_target, &n);
        v != nullptr && n > 0 && n <= 0xFFFF)
        ERR_TRY(Umo_Form_setTarget(document, element, v, n));
    return Err_none;
}

ErrorNumber formEnded(Umo_Document* document)
{
    return Umo_Form_end(document);
}

ErrorNumber relatedCreated(Umo_Document* document, Umo_Node* element)
{
    return Umo_Form_registerControl(document, nullptr, element);
}

ErrorNumber elementText(Umo_Document*, Umo_Node* element, const char16_t* text, std::size_t length, int* taken)
{
    *taken = 0;
    FormCtl* c = controlOfNode(element);
    if (c == nullptr)
        return Err_none;
    switch (c->type) {
    case FormType_option:
        *taken = 1;
        return FormCtl_appendOptionText(c, text, length);
    case FormType_textarea: {
        *taken = 1;
        FormVisual* v = FormCtl_textVisual(c);
        if (v == nullptr)
            return Err_none;
        const FormText* t = FormText_of(v);
        FormText_setSelectionStart(v, t->length);
        FormText_setSelectionEnd(v, t->length);
        ERR_TRY(FormText_replaceSelectionN(v, text, static_cast<std::uint32_t>(std::min<std::size_t>(length, 0xFFFFFFFFu))));
        FormText_setSelectionStart(v, 0);
        FormText_setSelectionEnd(v, 0);
        // The markup's text is the default value a reset brings back.
        return FormCtl_appendDefaultText(c, text, length);
    }
    case FormType_buttonPlain:
    case FormType_buttonSubmit: {
        *taken = 1;
        // White space at the ends of a button's text does not show.
        std::size_t a = 0, b = length;
        while (a < b && (text[a] == u' ' || text[a] == u'\n' || text[a] == u'\r' || text[a] == u'\t'))
            ++a;
        while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\n' || text[b - 1] == u'\r' || text[b - 1] == u'\t'))
            --b;
        if (b == a)
            return Err_none;
        if (c->label != nullptr)
            ERR_TRY(FormCtl_appendLabelN(c, u" ", 1));
        return FormCtl_appendLabelN(c, text + a, b - a);
    }
    default: return Err_none;
    }
}

constexpr HtmlFormHost k_htmlHost = {
    .elementCreated = elementCreated,
    .elementText = elementText,
    .formStarted = formStarted,
    .formEnded = formEnded,
    .relatedCreated = relatedCreated,
};

}  // namespace

ErrorNumber FormCtl_createForElement(Umo_Document* document, Umo_Node* element, std::uint32_t tag)
{
    // An element made by a script has no attributes yet: the control of a
    // start tag without any.
    static constexpr HtmlAttrSpan k_noAttributes[2] = {{0, 0, -1, 0}, {-1, 0, -1, 0}};
    return elementCreated(nullptr, document, element, tag, u"", k_noAttributes);
}

ErrorNumber FormCtl_registerServices(EngineContext* ctx)
{
    Renderer_setFormService(ctx, &k_renderService);
    HtmlForm_setHost(ctx, &k_htmlHost);
    return Err_none;
}
