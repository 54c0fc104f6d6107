// Element style: the CSS module's hook table on the engine context, the
// access record of an element's inline style, and the style class whose
// properties are the CSS properties in script form.
#include "script/dom/dom_style.h"

#include <cstring>

#include "engine/document/css_hooks.h"
#include "engine/document/doc_manager.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/style.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"

namespace {

// The result of a write on a record whose document has been detached.
constexpr ErrorNumber k_noDocument = 1544;

// ---- Script names of the CSS properties (every one but the aural ones) ----

constexpr const char16_t* k_names[] = {
    u"background", u"backgroundAttachment", u"backgroundColor", u"backgroundImage", u"backgroundPosition",
    u"backgroundRepeat", u"border", u"borderCollapse", u"borderColor", u"borderSpacing", u"borderStyle",
    u"borderTop", u"borderRight", u"borderBottom", u"borderLeft", u"borderTopColor", u"borderRightColor",
    u"borderBottomColor", u"borderLeftColor", u"borderTopStyle", u"borderRightStyle", u"borderBottomStyle",
    u"borderLeftStyle", u"borderTopWidth", u"borderRightWidth", u"borderBottomWidth", u"borderLeftWidth",
    u"borderWidth", u"bottom", u"captionSide", u"clear", u"clip", u"color", u"content", u"counterIncrement",
    u"counterReset", u"cursor", u"direction", u"display", u"emptyCells", u"float", u"font", u"fontFamily",
    u"fontSize", u"fontSizeAdjust", u"fontStretch", u"fontStyle", u"fontVariant", u"fontWeight", u"height",
    u"left", u"letterSpacing", u"lineHeight", u"listStyle", u"listStyleImage", u"listStylePosition",
    u"listStyleType", u"margin", u"marginTop", u"marginRight", u"marginBottom", u"marginLeft", u"markerOffset",
    u"marks", u"maxHeight", u"maxWidth", u"minHeight", u"minWidth", u"orphans", u"outline", u"outlineColor",
    u"outlineStyle", u"outlineWidth", u"overflow", u"padding", u"paddingTop", u"paddingRight", u"paddingBottom",
    u"paddingLeft", u"page", u"pageBreakAfter", u"pageBreakBefore", u"pageBreakInside", u"position", u"quotes",
    u"right", u"size", u"tableLayout", u"textAlign", u"textDecoration", u"textIndent", u"textShadow",
    u"textTransform", u"top", u"unicodeBidi", u"verticalAlign", u"visibility", u"whiteSpace", u"widows",
    u"width", u"wordSpacing", u"zIndex",
};
// A name's position in k_names decides its property id, and getProperty and setProperty index the
// array by that id, so the table and the lookups follow any change of order together.
constexpr int k_nameCount = static_cast<int>(sizeof(k_names) / sizeof(k_names[0]));
static_assert(k_nameCount == 102);
// The id after the last name: with 102 names it is -103. Ids are stored as std::int8_t, whose
// lowest value is -128, so the scheme has room for at most 127 names beside cssText.
constexpr int k_cssTextId = -(k_nameCount + 1);

struct PropertyTable {
    // One entry for each name, one for cssText and one null entry that ends the list: 104 in all.
    JsPropertySpec specs[k_nameCount + 2];
};

constexpr PropertyTable makeSpecs()
{
    PropertyTable t{};
    // Index i becomes id -(i + 1), so background (0) gets -1, borderTopColor (15) gets -16 and
    // zIndex (101) gets -102. Zero is left unused by the named properties.
    for (int i = 0; i < k_nameCount; ++i)
        t.specs[i] = {k_names[i], static_cast<std::int8_t>(-(i + 1)), JsProp_enumerate, nullptr, nullptr};
    t.specs[k_nameCount] = {u"cssText", static_cast<std::int8_t>(k_cssTextId), JsProp_enumerate, nullptr, nullptr};
    t.specs[k_nameCount + 1] = {nullptr, 0, 0, nullptr, nullptr};
    return t;
}
constexpr PropertyTable k_specs = makeSpecs();

// The private record of a style object.
struct StylePrivate {
    NodePrivate base;  // type 12, no node
    // Owned. Null when ElementStyle_create failed; the object then exists, but its properties
    // neither read nor write anything.
    ElementStyle* style;
};

constexpr std::uint32_t k_styleType = 12;

bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
void finalize(JsContext* cx, JsObject* obj);

const JsClass k_styleClass =
    ScriptHost_class(u"style", {.getProperty = getProperty, .setProperty = setProperty, .finalize = finalize});

// Yields null for an object of another class and for one that holds no record, such as the class
// prototype, to which DomStyle_initClass attaches none. Callers take null as nothing to do.
StylePrivate* privateOf(JsContext* cx, JsObject* obj)
{
    if (cx == nullptr || obj == nullptr)
        return nullptr;
    return static_cast<StylePrivate*>(Js_getInstancePrivate(cx, obj, &k_styleClass, nullptr));
}

// Looked up anew for each access instead of being kept, because CssHooks_install and CssHooks_free
// release the table that was there before.
const CssHooks* hooksOf(Umo_Document* document)
{
    EngineContext* ctx = document != nullptr ? Umo_Document_getEngine(document) : nullptr;
    return ctx != nullptr ? ctx->cssHooks : nullptr;
}

// The value of a heap text (freed): a new string, null when it cannot be
// made; no text leaves the value alone.
void setText(JsContext* cx, char16_t* text, JsValue* vp)
{
    if (text == nullptr)
        return;
    // The string needs its own copy of the characters, as the heap text is freed right after,
    // whether or not the string could be made.
    JsString* s = JsString_newCopyN(cx, text, UStr_len(text), 0);
    Heap_free(text);
    *vp = s != nullptr ? JsValue_fromString(s) : JsValue_null;
}

bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    StylePrivate* data = privateOf(cx, obj);
    if (!JsValue_isInt(id) || vp == nullptr || data == nullptr || data->style == nullptr)
        return true;
    // The one path that returns false. The tests above it return true with vp untouched, so an id
    // or object this class does not serve is no error.
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    if (n == k_cssTextId) {
        setText(cx, ElementStyle_getCssText(data->style), vp);
    } else if (n >= -k_nameCount && n <= -1) {
        // Undoes the numbering of makeSpecs: id -16 gives index 15, borderTopColor, which becomes
        // border-top-color for the hook. The converted name is a heap text to free after the call.
        char16_t* name = DomStyle_cssNameOf(k_names[-(n + 1)]);
        if (name != nullptr) {
            char16_t* text = ElementStyle_getProperty(data->style, name);
            Heap_free(name);
            setText(cx, text, vp);
        }
    }
    return true;
}

bool setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    StylePrivate* data = privateOf(cx, obj);
    if (!JsValue_isInt(id) || vp == nullptr || data == nullptr || data->style == nullptr)
        return true;
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    // Ids outside the table are dropped before the conversion below, which for an object value can
    // run script code.
    if (n != k_cssTextId && (n < -k_nameCount || n > -1))
        return true;
    JsValue text = JsValue_void;
    if (!Js_convertValue(cx, *vp, JsType_string, &text) || !JsValue_isString(text))
        return true;
    // The style functions take a text without a length, so the counted characters of the script
    // string are copied into a heap text, freed below on both branches.
    char16_t* value = UStr_dupN(JsString_chars(JsValue_toString(text)), JsString_length(JsValue_toString(text)));
    if (value == nullptr)
        return true;
    // A refused value or a stop request changes nothing: the property reads
    // back what the style holds.
    if (n == k_cssTextId) {
        (void)ElementStyle_setCssText(data->style, value);
    } else if (char16_t* name = DomStyle_cssNameOf(k_names[-(n + 1)]); name != nullptr) {
        (void)ElementStyle_setProperty(data->style, name, value);
        Heap_free(name);
    }
    Heap_free(value);
    // Replaces the assigned value in vp with the text the style now gives. When the style gives no
    // text, vp keeps what was assigned.
    return getProperty(cx, obj, id, vp);
}

void finalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<StylePrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    // A closed document is not touched again: its nodes went with it.
    if (data->style != nullptr && ScriptHost_scriptDocumentOfObject(cx, obj) == nullptr)
        ElementStyle_detachDocument(data->style);
    // Has to come after the detach: with the document word emptied, ElementStyle_free skips the
    // node release and frees just the record.
    ElementStyle_free(data->style);
    ScriptHost_releaseWrappedNode(&data->base, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

}  // namespace

// ---- The engine's hook table ----

void CssHooks_install(EngineContext* ctx, CssHooks* table)
{
    // Ownership of table passes in even on this path, so the caller must not free it after the
    // call.
    if (ctx == nullptr) {
        Heap_free(table);
        return;
    }
    // The old table goes first, so table must not be the block that is already installed.
    Heap_free(ctx->cssHooks);
    ctx->cssHooks = table;
}

void CssHooks_free(EngineContext* ctx)
{
    if (ctx == nullptr)
        return;
    Heap_free(ctx->cssHooks);
    // With the word empty, hooksOf finds no table: reads then give no text, and writes on a live
    // document succeed without effect.
    ctx->cssHooks = nullptr;
}

// ---- ElementStyle ----

ElementStyle* ElementStyle_create(Umo_Document* document, Umo_Node* node)
{
    // The reference is taken before the record exists, so every later failure has to give it back.
    if (node == nullptr || Umo_Node_addRefUnlessDestroying(document, node) != Err_none)
        return nullptr;
    // Zeroed memory leaves rule null, which sends ElementStyle_getStyle to the node's own rule.
    auto* style = static_cast<ElementStyle*>(Heap_calloc(1, sizeof(ElementStyle)));
    if (style == nullptr) {
        Umo_Node_release(document, node);
        return nullptr;
    }
    style->document = document;
    style->node = node;
    return style;
}

void ElementStyle_free(ElementStyle* style)
{
    if (style == nullptr)
        return;
    // Releasing needs the document. After ElementStyle_detachDocument the node pointer is dropped
    // without being followed.
    if (style->document != nullptr && style->node != nullptr)
        Umo_Node_release(style->document, style->node);
    Heap_free(style);
}

// The record stays valid afterwards: reads return null, and ElementStyle_setProperty reports
// k_noDocument.
void ElementStyle_detachDocument(ElementStyle* style)
{
    if (style != nullptr)
        style->document = nullptr;
}

Umo_Rule* ElementStyle_getStyle(ElementStyle* style, bool create)
{
    if (style == nullptr)
        return nullptr;
    if (style->rule != nullptr)
        return style->rule;
    // Only group nodes have the extras that hold rule slots, and the cast below relies on this
    // test. For other nodes the result is null, so a read gives no text and a write changes
    // nothing.
    if (style->node == nullptr || !Umo_Node_isGroup(style->node))
        return nullptr;
    auto* group = reinterpret_cast<Umo_GroupNode*>(style->node);
    Umo_GroupExtras* extras = group->extras;
    // This branch alters the node, so create may be true only under the write lock; readText, with
    // just the read lock, passes false.
    if (create && (extras == nullptr || extras->ruleSlot[Umo_RuleSlot_style] == nullptr)) {
        // The first write makes the extras and an empty style rule.
        Umo_Rule* rule = nullptr;
        if (Umo_Rule_create(&rule) != Err_none)
            return nullptr;
        // Once this succeeds the rule belongs to the node's slot; until then it is ours, hence the
        // free on failure.
        if (Umo_Group_putRuleSlot(style->document, style->node, Umo_RuleSlot_style, rule) != Err_none) {
            Umo_Rule_free(rule);
            return nullptr;
        }
        // Read again, because the local pointer is still null if the call above has just made the
        // extras.
        extras = group->extras;
    }
    return extras != nullptr ? extras->ruleSlot[Umo_RuleSlot_style] : nullptr;
}

namespace {

// Shared body of both readers: whole selects styleText and ignores cssName, otherwise propertyText
// is asked for the one property. Only the hook about to be called has to be present.
char16_t* readText(ElementStyle* style, const char16_t* cssName, bool whole)
{
    if (style == nullptr || style->document == nullptr)
        return nullptr;
    const CssHooks* hooks = hooksOf(style->document);
    if (hooks == nullptr || (whole ? hooks->styleText == nullptr : hooks->propertyText == nullptr) ||
        (!whole && cssName == nullptr))
        return nullptr;
    // Held until return, so the rule cannot change between its lookup and the end of the hook
    // call.
    Umo_ReadLockGuard lock(style->document);
    char16_t* text = nullptr;
    if (Umo_Rule* rule = ElementStyle_getStyle(style, false); rule != nullptr)
        text = whole ? hooks->styleText(rule, 1) : hooks->propertyText(rule, cssName);
    return text;
}

}  // namespace

char16_t* ElementStyle_getCssText(ElementStyle* style)
{
    return readText(style, nullptr, true);
}

char16_t* ElementStyle_getProperty(ElementStyle* style, const char16_t* cssName)
{
    return readText(style, cssName, false);
}

ErrorNumber ElementStyle_setCssText(ElementStyle* style, const char16_t* text)
{
    // Null or empty text succeeds at once, before the document is checked, and leaves the present
    // declarations in place.
    if (style == nullptr || text == nullptr || text[0] == 0)
        return Err_none;
    if (style->document == nullptr)
        return k_noDocument;
    const CssHooks* hooks = hooksOf(style->document);
    if (hooks == nullptr || hooks->setStyleText == nullptr)
        return Err_none;
    ErrorNumber err = Err_none;
    {
        // The inner block ends the lock's life before the manager is asked for an update. If the
        // lock is refused, ERR_TRY returns its error with nothing written or queued.
        Umo_WriteLockGuard lock;
        ERR_TRY(lock.lock(style->document));
        if (Umo_Rule* rule = ElementStyle_getStyle(style, true); rule != nullptr)
            err = hooks->setStyleText(rule, 1, text);
    }
    (void)Umo_Manager_request(style->document, nullptr);
    // The hook's error is what the caller gets. The update is requested even when the hook refused
    // the text, and the outcome of that request is dropped.
    return err;
}

ErrorNumber ElementStyle_setProperty(ElementStyle* style, const char16_t* cssName, const char16_t* value)
{
    if (style == nullptr)
        return Err_none;
    if (style->document == nullptr)
        return k_noDocument;
    const CssHooks* hooks = hooksOf(style->document);
    if (cssName == nullptr || value == nullptr || hooks == nullptr || hooks->setProperty == nullptr)
        return Err_none;
    ErrorNumber err = Err_none;
    // Set by the hook. It stays 0 when no rule could be found or made, which ends the call below
    // without a request.
    int changed = 0;
    {
        Umo_WriteLockGuard lock;
        ERR_TRY(lock.lock(style->document));
        if (Umo_Rule* rule = ElementStyle_getStyle(style, true); rule != nullptr)
            err = hooks->setProperty(rule, cssName, value, 0, 0, &changed);
    }
    // An update is queued only for a real change, so writing a value the hook reports as unchanged
    // costs no update.
    if (err != Err_none || changed == 0)
        return err;
    Umo_ManagerRequest request{};
    // The value is already stored at this point: an error from here on means that the update was
    // not queued, not that the write was undone.
    if (style->node != nullptr) {
        // The queue takes this reference over.
        ERR_TRY(Umo_Node_addRefUnlessDestroying(style->document, style->node));
        request.kind = Umo_Request_nodeStyle;
        request.node = style->node;
        // Tells the manager what sort of property changed; 0 is sent when the table has no
        // propertyKind hook.
        request.propertyId = hooks->propertyKind != nullptr ? hooks->propertyKind(cssName) : 0;
    } else {
        request.kind = Umo_Request_style;
    }
    return Umo_Manager_request(style->document, &request);
}

// ---- The style class ----

char16_t* DomStyle_cssNameOf(const char16_t* scriptName)
{
    if (scriptName == nullptr)
        return nullptr;
    // The first pass counts capitals to size the result, since each one grows by a hyphen:
    // borderTopColor has 14 characters and 2 capitals, so 17 units hold the 16 of border-top-color
    // and the final zero.
    std::size_t capitals = 0;
    const std::size_t n = UStr_len(scriptName);
    // Covers A to Z and the Latin-1 capitals. 0xD7 is left out because it is the multiplication
    // sign, not a letter. In both ranges the small letter lies 0x20 higher, which the second pass
    // relies on.
    auto isCapital = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); };
    for (std::size_t i = 0; i < n; ++i)
        capitals += isCapital(scriptName[i]) ? 1 : 0;
    auto* out = static_cast<char16_t*>(Heap_alloc((n + capitals + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = scriptName[i];
        if (isCapital(c)) {
            out[at++] = u'-';
            out[at++] = static_cast<char16_t>(c + 0x20);
        } else {
            out[at++] = c;
        }
    }
    out[at] = 0;
    return out;
}

// Has to run before DomStyle_create, which takes the prototype from styleProto. The prototype is
// stored as a root so that garbage collection does not reclaim it.
bool DomStyle_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto =
        Js_initClass(sc->cx, sc->global, nullptr, &k_styleClass, nullptr, 0, k_specs.specs, nullptr, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->styleProto, proto, "script.proto.style");
}

JsObject* DomStyle_create(ScriptDocument* sd, JsObject* parent, Umo_Node* node)
{
    if (sd == nullptr || sd->context == nullptr)
        return nullptr;
    JsContext* cx = sd->context->cx;
    auto* data = static_cast<StylePrivate*>(Js_alloc(cx, sizeof(StylePrivate)));
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, sizeof(*data));
    if (ScriptHost_initNodePrivate(&data->base, k_styleType, sd, nullptr) != Err_none) {
        Js_free(cx, data);
        return nullptr;
    }
    // The result is not tested: for a null or dying node the style stays null, and the script
    // still gets an object, one whose properties do nothing.
    data->style = ElementStyle_create(sd->document, node);
    JsObject* obj = Js_newObject(cx, &k_styleClass, sd->context->styleProto, parent);
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        // The object does not own the record yet, so its parts are released here in the order
        // finalize uses, with the block itself last.
        ElementStyle_free(data->style);
        ScriptHost_releaseWrappedNode(&data->base, cx);
        Js_free(cx, data);
        return nullptr;
    }
    return obj;
}
