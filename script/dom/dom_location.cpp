// The Location object: reading the parts of the context's address copy and
// navigating to a changed copy.
#include "script/dom/dom_location.h"

#include <cstdio>
#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/dom_window.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/module_tables.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

namespace {

// getProperty tests the range from Loc_search (-8) to Loc_hash (-1), so these two must remain the
// ends of an unbroken run; a ninth id would have to move that test along.
enum LocationProperty : std::int8_t {
    Loc_hash = -1,
    Loc_host = -2,
    Loc_hostname = -3,
    Loc_href = -4,
    Loc_pathname = -5,
    Loc_port = -6,
    Loc_protocol = -7,
    Loc_search = -8,
};

// Declared ahead because its body needs k_locationClass, which in turn needs the hooks defined
// below.
LocationPrivate* privateOf(JsContext* cx, JsObject* obj);

// Leaves text to the caller, who frees it. Null, an empty text and a string that cannot be made
// all come out as the empty string.
JsValue textValue(JsContext* cx, const char16_t* text)
{
    std::size_t n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    JsString* s = n > 0 ? JsString_newCopyN(cx, text, n, 0) : Js_getEmptyString(cx);
    return s != nullptr ? JsValue_fromString(s) : JsValue_fromString(Js_getEmptyString(cx));
}

// The text of one part of url as a new heap text; null when there is none.
char16_t* partText(const Url* url, std::intptr_t id)
{
    switch (id) {
    case Loc_hash:
        return Url_toString(url, UrlPart_fragment);
    case Loc_href:
        return Url_toString(url, UrlPart_whole);
    case Loc_pathname:
        return Url_toString(url, UrlPart_path);
    case Loc_protocol:
        return Url_toString(url, UrlPart_scheme);
    case Loc_search:
        return Url_toString(url, UrlPart_query);
    // These three share one lookup of the authority. The two null arguments skip the outputs that
    // are not needed here.
    case Loc_hostname:
    case Loc_host:
    case Loc_port: {
        char16_t* host = nullptr;
        std::uint16_t port = 0;
        if (Url_getAuthority(url, nullptr, nullptr, &host, &port) != Err_none) {
            Heap_free(host);
            return nullptr;
        }
        // Port 0 stands for an address that names no port. With host "h" and port 0, host and
        // hostname both give "h", and port gives null, which the script sees as "". With port
        // 8080, hostname still gives "h" and host gives "h:8080".
        if (id == Loc_hostname || port == 0) {
            if (id == Loc_port) {
                Heap_free(host);
                return nullptr;
            }
            return host;
        }
        // A 16-bit port needs at most ":65535", six characters and the terminator, so 16 bytes are
        // ample.
        char digits[16];
        std::snprintf(digits, sizeof digits, ":%d", static_cast<int>(port));
        if (id == Loc_port) {
            Heap_free(host);
            return UStr_dupNarrow(digits);
        }
        // When the port cannot be appended the host stands alone.
        char16_t* joined = UStr_appendNarrow(host, digits);
        return joined != nullptr ? joined : host;
    }
    default:
        return nullptr;
    }
}

// Answers from the record's address copy and does not ask the document. Without a record or an
// address, *vp is left untouched and the read succeeds; convert, reload and toString rely on this
// by setting *vp beforehand.
bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    LocationPrivate* data = privateOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr || data->url == nullptr)
        return true;
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    const std::intptr_t tinyId = JsValue_toInt(id);
    // Ids outside the table, such as an array-like index 0, are not parts of the address and keep
    // their value.
    if (tinyId < Loc_search || tinyId > Loc_hash)
        return true;
    char16_t* text = partText(data->url, tinyId);
    *vp = textValue(cx, text);
    Heap_free(text);
    return true;
}

// Applies text to part id of a copy of url; the changed copy or null.
Url* changedCopy(const Url* url, std::intptr_t id, const char16_t* text)
{
    // A new href replaces the whole address, so nothing of url is used and text is parsed by
    // itself.
    if (id == Loc_href)
        return Url_create(text);
    // The part is set in a clone, so the address held by the location object stays intact even
    // when the new part is refused.
    Url* copy = Url_clone(url);
    if (copy == nullptr)
        return nullptr;
    bool ok = false;
    // Two conventions of success meet here: Url_setPart answers non-zero, Url_setAuthority answers
    // Err_none.
    switch (id) {
    case Loc_hash:
        ok = Url_setPart(copy, UrlPart_fragment, text) != 0;
        break;
    case Loc_host:
        // host takes the authority as one text, so "h:81" brings host and port together. hostname
        // and port below each pass a single piece and null for the rest.
        ok = Url_setPart(copy, UrlPart_authority, text) != 0;
        break;
    case Loc_hostname:
        ok = Url_setAuthority(copy, nullptr, nullptr, text, nullptr) == Err_none;
        break;
    case Loc_pathname:
        ok = Url_setPart(copy, UrlPart_path, text) != 0;
        break;
    case Loc_port:
        ok = Url_setAuthority(copy, nullptr, nullptr, nullptr, text) == Err_none;
        // A port that is not a number is refused when the address is read back.
        if (ok) {
            std::uint16_t port = 0;
            ok = Url_getAuthority(copy, nullptr, nullptr, nullptr, &port) == Err_none;
        }
        break;
    case Loc_protocol:
        ok = Url_setPart(copy, UrlPart_scheme, text) != 0;
        break;
    case Loc_search:
        ok = Url_setPart(copy, UrlPart_query, text) != 0;
        break;
    // An unknown id leaves ok false, so the clone is destroyed and the caller gets null, which
    // means no navigation.
    default:
        break;
    }
    if (!ok) {
        Url_destroy(copy);
        return nullptr;
    }
    return copy;
}

// Runs for plain assignments and also for assign, replace and reload. It fails on a refused origin
// or lack of memory; a missing address, an empty text or a bad text succeeds and goes nowhere.
bool setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    LocationPrivate* data = privateOf(cx, obj);
    if (!JsValue_isInt(id) || data == nullptr || data->url == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    JsString* s = Js_valueToString(cx, *vp);
    if (s == nullptr || JsString_length(s) == 0)
        return true;
    const std::size_t n = JsString_length(s);
    // Script strings carry a length, while the Url calls take terminated text, so one unit more is
    // allocated: 3 characters take 4 units, 8 bytes.
    auto* text = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    std::memcpy(text, JsString_chars(s), n * sizeof(char16_t));
    text[n] = 0;
    Url* changed = changedCopy(data->url, JsValue_toInt(id), text);
    Heap_free(text);
    if (changed == nullptr)
        return true;  // bad text loads nothing
    // The navigation takes text, so the changed address is written out whole and its Url is done
    // with at once.
    char16_t* whole = Url_toString(changed, UrlPart_whole);
    Url_destroy(changed);
    if (whole == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    // The navigation comes later; this copy, and what the script reads
    // from it, stays as it was.
    DomWindow_loadUrl(sd, obj, whole, 1);
    Heap_free(whole);
    return true;
}

// Lets the object stand where a string is wanted, as in "" + location, by giving its href. *vp is
// set to "" first because getProperty leaves it alone when there is no address. An object request
// keeps the object; the remaining types are refused.
bool convert(JsContext* cx, JsObject* obj, JsType type, JsValue* vp)
{
    switch (type) {
    case JsType_void:
    case JsType_string:
        *vp = JsValue_fromString(Js_getEmptyString(cx));
        return getProperty(cx, obj, JsValue_fromInt(Loc_href), vp);
    case JsType_object:
        return true;
    default:
        return false;
    }
}

// The owned texts and the wrapped part go before the record itself, and the slot is cleared before
// Js_free so that the object no longer leads to freed memory.
void finalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<LocationPrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    Url_destroy(data->url);
    Heap_free(data->domain);
    ScriptHost_releaseWrappedNode(&data->base, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

const JsClass k_locationClass = ScriptHost_class(u"Location", {
    .getProperty = getProperty, .setProperty = setProperty, .convert = convert, .finalize = finalize});

// Null for an object of another class. A script can call assign or reload with a foreign object as
// this; getProperty and setProperty then succeed without doing anything.
LocationPrivate* privateOf(JsContext* cx, JsObject* obj)
{
    return static_cast<LocationPrivate*>(Js_getInstancePrivate(cx, obj, &k_locationClass, nullptr));
}

constexpr std::uint8_t E = JsProp_enumerate;

// No entry is read-only, since assigning any of these names is a way to navigate.
constexpr JsPropertySpec k_properties[] = {
    {u"hash", Loc_hash, E, nullptr, nullptr},         {u"host", Loc_host, E, nullptr, nullptr},
    {u"hostname", Loc_hostname, E, nullptr, nullptr}, {u"href", Loc_href, E, nullptr, nullptr},
    {u"pathname", Loc_pathname, E, nullptr, nullptr}, {u"port", Loc_port, E, nullptr, nullptr},
    {u"protocol", Loc_protocol, E, nullptr, nullptr}, {u"search", Loc_search, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// assign and replace: the href setter on the first argument.
bool assign(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    *rval = JsValue_void;
    JsValue v = argc > 0 ? argv[0] : JsValue_void;
    return setProperty(cx, obj, JsValue_fromInt(Loc_href), &v);
}

// reload: navigates to the address the object holds.
bool reload(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue* rval)
{
    *rval = JsValue_void;
    // Void serves as the mark for no address: if getProperty leaves it in place, there is nothing
    // to load again.
    JsValue v = JsValue_void;
    if (!getProperty(cx, obj, JsValue_fromInt(Loc_href), &v))
        return false;
    if (JsValue_isVoid(v))
        return true;
    // The new string is held by this local alone, and setProperty allocates while it works, so
    // without the root a collection could take the string away.
    if (!Js_addRoot(cx, &v)) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    // The result is kept so that the root is removed on success and on failure. It names the
    // address of v, a local, and must be gone before the function returns.
    bool ok = setProperty(cx, obj, JsValue_fromInt(Loc_href), &v);
    (void)Js_removeRoot(cx, &v);
    return ok;
}

// Without an address the result stays void here, whereas convert gives "".
bool toString(JsContext* cx, JsObject* obj, unsigned, JsValue*, JsValue* rval)
{
    *rval = JsValue_void;
    return getProperty(cx, obj, JsValue_fromInt(Loc_href), rval);
}

constexpr JsFunctionSpec k_methods[] = {
    {u"assign", assign, 1, 0, 0},
    {u"reload", reload, 1, 0, 0},
    {u"replace", assign, 1, 0, 0},
    {u"toString", toString, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

// No constructor is given; the objects come from DomLocation_create, which needs the prototype
// stored here.
bool DomLocation_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, nullptr, &k_locationClass, nullptr, 0, k_properties,
                                   k_methods, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->locationProto, proto, "script.proto.Location");
}

JsObject* DomLocation_create(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsContext* cx = sc->cx;
    auto* data = static_cast<LocationPrivate*>(Js_alloc(cx, sizeof(LocationPrivate)));
    if (data == nullptr)
        return nullptr;
    // Clearing matters for url, which is passed on for destruction even if the copy below fails,
    // and for domain and domainSet, which start as not set.
    std::memset(data, 0, sizeof(*data));
    // A copy that fails leaves a location without an address.
    (void)Umo_Document_getUrl(sd->document, &data->url);
    JsObject* obj = Js_newObject(cx, &k_locationClass, sc->locationProto, sc->global);
    // On both failures the object has no record, so its finalizer finds nothing and the record is
    // freed here. The node part is set up after this test and therefore needs no release yet.
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        Url_destroy(data->url);
        Js_free(cx, data);
        return nullptr;
    }
    (void)ScriptHost_initNodePrivate(&data->base, DomType_location, sd, nullptr);
    return obj;
}

// A document may have no script context, or a context whose location is not made yet; both give
// null. Js_getPrivate does without a class check, since this slot is meant for the object of
// DomLocation_create.
LocationPrivate* DomLocation_privateOf(const ScriptDocument* sd)
{
    if (sd == nullptr || sd->context == nullptr || sd->context->location == nullptr)
        return nullptr;
    return static_cast<LocationPrivate*>(Js_getPrivate(sd->context->cx, sd->context->location));
}

// The pointer is borrowed from the location record and is valid as long as that object lives;
// callers must not destroy it. It is also null when copying the document's address failed.
const Url* ScriptContext_getLocationUrl(const ScriptDocument* sd)
{
    LocationPrivate* data = DomLocation_privateOf(sd);
    return data != nullptr ? data->url : nullptr;
}
