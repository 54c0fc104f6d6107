// Links (the anchor class: name and href, neither writable), the history
// object whose go, back and forward ask the application to move along its
// history, and window.external, whose methods all do nothing.
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/group_attrs.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/dom_classes.h"
#include "script/dom/dom_node.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/module_tables.h"
#include "script/engine/number.h"

namespace {

constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;

// These numbers are written into the private record of the objects made here: history and external
// pass theirs to ScriptHost_initNodePrivate, anchors theirs to DomNode_makeWrapper.
enum : std::uint32_t {
    Type_history = 9,
    Type_anchor = 17,
    Type_external = 25,
};

// Takes over text and frees it once the script string holds its own copy, so a caller must not use
// or free it afterwards. Null and empty text both give the empty string; null comes back only when
// no string could be made.
JsValue takeText(JsContext* cx, char16_t* text)
{
    const std::size_t n = text != nullptr ? UStr_len(text) : 0;
    JsString* s = n > 0 ? JsString_newCopyN(cx, text, n, 0) : Js_getEmptyString(cx);
    Heap_free(text);
    return s != nullptr ? JsValue_fromString(s) : JsValue_null;
}

// ---- anchor ----

bool anchorGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool anchorSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);

const JsClass k_anchorClass = DomNode_wrapperClass(u"anchor", {.getProperty = anchorGet, .setProperty = anchorSet});

constexpr JsPropertySpec k_anchorProperties[] = {
    {u"name", -1, E, nullptr, nullptr},
    {u"href", -2, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Serves both anchor properties by the negative ids of k_anchorProperties. Whenever there is
// nothing to read (another kind of id, no private record, no script document, no node) it returns
// true and leaves *vp as it was, so the script goes on.
bool anchorGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    auto* data = static_cast<WrapperPrivate*>(Js_getInstancePrivate(cx, obj, &k_anchorClass, nullptr));
    ScriptDocument* sd = data != nullptr ? ScriptHost_scriptDocumentOfObject(cx, obj) : nullptr;
    if (sd == nullptr || data->base.node == nullptr)
        return true;
    Umo_Node* node = data->base.node;
    const std::intptr_t n = JsValue_toInt(id);
    if (n == -1) {
        // Key 0 stands for an element without a name. The text then stays null and takeText turns
        // it into the empty string, as it does when either lookup fails.
        std::uint16_t key = 0;
        char16_t* text = nullptr;
        if (Umo_Group_getName(sd->document, node, &key) == Err_none && key != 0)
            (void)Umo_Document_nameOf(sd->document, key, &text);
        *vp = takeText(cx, text);
    } else if (n == -2) {
        // A failed lookup leaves *vp alone, while a lookup that succeeds without a URL gives the
        // empty string.
        Url* url = nullptr;
        if (Umo_Group_getLinkUrl(sd->document, node, &url) != Err_none)
            return true;
        *vp = takeText(cx, url != nullptr ? Url_toString(url, 31) : nullptr);
        // The URL belongs to this call, and its text has already been made and copied by takeText.
        Url_destroy(url);
    }
    return true;
}

bool anchorSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    // Neither property changes the element: the value reads back as it is.
    if (!JsValue_isInt(id))
        return true;
    return anchorGet(cx, obj, id, vp);
}

// ---- History ----

bool historyGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);

const JsClass k_historyClass = ScriptHost_class(
    u"History", {.getProperty = historyGet, .setProperty = historyGet, .finalize = ScriptHost_finalizeNodePrivate});

constexpr JsPropertySpec k_historyProperties[] = {
    {u"length", -1, E | R, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Stands as both getter and setter of the class, so an assignment to length runs the same check
// and changes nothing. An object without a history record passes; otherwise access fails when
// ScriptHost_sameOrigin gives no script document.
bool historyGet(JsContext* cx, JsObject* obj, JsId id, JsValue*)
{
    if (!JsValue_isInt(id) || Js_getInstancePrivate(cx, obj, &k_historyClass, nullptr) == nullptr)
        return true;
    // length is declared but gives no value.
    return ScriptHost_sameOrigin(cx, obj) != nullptr;
}

// Hands the application a move along its history; the call's result is
// whether it started a load.
bool requestHistory(JsContext* cx, JsObject* obj, ScriptUiRequest* request, JsValue* rval)
{
    // The origin is checked before the application hears of the request. On refusal *rval is not
    // written and the false return makes the calling method fail.
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    *rval = JsValue_fromBoolean(ScriptHost_requestUi(ScriptDocument_getEngine(sd), request));
    return true;
}

// Accepts a number as a step and a string as a text to find. No conversion is tried: a number held
// as a double, a boolean or an object ends in the last branch. With any count of arguments but one
// the call succeeds and does nothing.
bool historyGo(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    // Tested before the arguments are looked at, so a refused origin fails even a call that would
    // otherwise do nothing.
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    if (argc != 1)
        return true;
    *rval = JsValue_fromBoolean(false);
    ScriptUiRequest request{};
    char16_t* text = nullptr;
    if (JsValue_isInt(argv[0])) {
        request.kind = ScriptUi_historyStep;
        request.step = JsValue_toInt(argv[0]);
    } else if (JsValue_isString(argv[0])) {
        JsString* s = JsValue_toString(argv[0]);
        const std::size_t n = JsString_length(s);
        // The string is counted, while the request carries only a pointer, so a terminated copy is
        // made: "abc" takes four units, three characters and the closing zero. If the copy cannot
        // be made, the script goes on with the false already in *rval.
        text = static_cast<char16_t*>(Js_alloc(cx, (n + 1) * sizeof(char16_t)));
        if (text == nullptr)
            return true;
        std::memcpy(text, JsString_chars(s), n * sizeof(char16_t));
        text[n] = 0;
        request.kind = ScriptUi_historyFind;
        request.text = text;
    } else {
        // Neither a step nor a text to look for ends the script.
        return false;
    }
    const bool ok = requestHistory(cx, obj, &request, rval);
    // The copy lives only as long as the request. It is freed whether or not requestHistory
    // succeeded, so ok is kept first.
    if (text != nullptr)
        Js_free(cx, text);
    return ok;
}

// Same request as go(-1). Arguments are ignored, and the origin check is left to requestHistory.
bool historyBack(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue* rval)
{
    ScriptUiRequest request{};
    request.kind = ScriptUi_historyStep;
    request.step = -1;
    return requestHistory(cx, obj, &request, rval);
}

// Same request as go(1), with arguments ignored as in historyBack.
bool historyForward(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue* rval)
{
    ScriptUiRequest request{};
    request.kind = ScriptUi_historyStep;
    request.step = 1;
    return requestHistory(cx, obj, &request, rval);
}

constexpr JsFunctionSpec k_historyMethods[] = {
    {u"go", historyGo, 1, 0, 0},
    {u"back", historyBack, 0, 0, 0},
    {u"forward", historyForward, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// ---- external ----

const JsClass k_externalClass = ScriptHost_class(u"external", {.finalize = ScriptHost_finalizeNodePrivate});

constexpr JsPropertySpec k_externalProperties[] = {
    {u"menuArguments", -1, E | R, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

constexpr JsFunctionSpec k_externalMethods[] = {
    {u"addChannel", ScriptHost_doNothing, 1, 0, 0},
    {u"addDesktopComponent", ScriptHost_doNothing, 1, 0, 0},
    {u"addFavourite", ScriptHost_doNothing, 1, 0, 0},
    {u"autoCompleteSaveForm", ScriptHost_doNothing, 1, 0, 0},
    {u"autoScan", ScriptHost_doNothing, 1, 0, 0},
    {u"importExportFavourites", ScriptHost_doNothing, 1, 0, 0},
    {u"isSubscribed", ScriptHost_doNothing, 1, 0, 0},
    {u"navigateAndFind", ScriptHost_doNothing, 1, 0, 0},
    {u"showBrowserUI", ScriptHost_doNothing, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

bool DomAnchor_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, sc->htmlElementProto, &k_anchorClass, nullptr, 0,
                                   k_anchorProperties, nullptr, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->anchorProto, proto, "script.proto.anchor");
}

// Needs DomAnchor_initClass to have run, since the wrapper is built on the prototype kept there.
// The size given must be that of WrapperPrivate, because anchorGet reads the private record as
// that type.
JsObject* DomAnchor_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* element)
{
    if (element == nullptr)
        return nullptr;
    return DomNode_makeWrapper(sd, parent, element, &k_anchorClass, sd->context->anchorProto, Type_anchor,
                               sizeof(WrapperPrivate));
}

// The class's prototype is itself the history object, so no instance is created. Later calls
// return the one kept in sc->history.
JsObject* DomHistory_create(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    if (sc->history != nullptr)
        return sc->history;
    JsContext* cx = sc->cx;
    auto* data = static_cast<NodePrivate*>(Js_alloc(cx, sizeof(NodePrivate)));
    if (data == nullptr)
        return nullptr;
    // Cleared before it is attached, because the record is filled in only after the object already
    // holds it.
    std::memset(data, 0, sizeof(*data));
    JsObject* proto = Js_initClass(cx, sc->global, nullptr, &k_historyClass, nullptr, 0, k_historyProperties,
                                   k_historyMethods, nullptr, nullptr);
    // Until the private is set, the record belongs to this function and must be freed here.
    if (proto == nullptr || !Js_setPrivate(cx, proto, data)) {
        Js_free(cx, data);
        return nullptr;
    }
    // The object now holds the record, and its class has a finalizer for it. A failure in this
    // chain therefore returns without freeing data, which would leave the object pointing at freed
    // memory.
    if (ScriptHost_initNodePrivate(data, Type_history, sd, nullptr) != Err_none ||
        !Js_definePropertyStaticName(cx, sc->global, u"history", -1, JsValue_fromObject(proto), nullptr, nullptr,
                                     E | R) ||
        !ScriptContext_storeRooted(cx, &sc->history, proto, "script.history"))
        return nullptr;
    return proto;
}

// Makes a new object on each call, unlike the history object, and puts the methods and properties
// straight on it instead of on a prototype.
JsObject* DomExternal_create(ScriptDocument* sd, JsObject* parent)
{
    JsContext* cx = sd->context->cx;
    auto* data = static_cast<NodePrivate*>(Js_alloc(cx, sizeof(NodePrivate)));
    if (data == nullptr) {
        Js_reportOutOfMemory(cx);
        return nullptr;
    }
    std::memset(data, 0, sizeof(*data));
    (void)ScriptHost_initNodePrivate(data, Type_external, sd, nullptr);
    JsObject* obj = Js_newObject(cx, &k_externalClass, nullptr, parent);
    if (obj == nullptr || !Js_setPrivate(cx, obj, data) || !Js_defineFunctions(cx, obj, k_externalMethods) ||
        !Js_defineProperties(cx, obj, k_externalProperties)) {
        // The object may already hold the record. It is detached first, so that the finalizer does
        // not later meet memory that is freed just below.
        if (obj != nullptr)
            (void)Js_setPrivate(cx, obj, nullptr);
        ScriptHost_releaseWrappedNode(data, cx);
        Js_free(cx, data);
        return nullptr;
    }
    return obj;
}
