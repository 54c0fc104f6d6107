// The Navigator, MimeType and Plugin classes and the array-like HostArray.
#include "script/dom/dom_navigator.h"

#include <cstring>

#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "net/http/navigator.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/ustr.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/module_tables.h"
#include "script/engine/runtime.h"

namespace {

// The one language text of this module: the script properties and both DomNavigator_language
// functions use it, so they cannot disagree.
constexpr char k_language[] = "en-uk";

// The ids run from -1 to -15 with -14 unused; navigatorGet lets -14 through its range test and
// then meets it in the default case.
enum NavigatorProperty : std::int8_t {
    Nav_appCodeName = -1,
    Nav_appMinorVersion = -2,
    Nav_appName = -3,
    Nav_appVersion = -4,
    Nav_browserLanguage = -5,
    Nav_cookieEnabled = -6,
    Nav_cpuClass = -7,
    Nav_onLine = -8,
    Nav_platform = -9,
    Nav_systemLanguage = -10,
    Nav_userAgent = -11,
    Nav_userLanguage = -12,
    Nav_plugins = -13,
    Nav_mimeTypes = -15,
};

// The two arrays are registered as roots by the address of these fields, so the record must not be
// freed while either is set; DomNavigator_destroyArrays undoes them.
struct NavigatorPrivate {
    NodePrivate base;
    JsObject* plugins;    // made on first read, a root from then on
    JsObject* mimeTypes;  // the same
    std::int32_t mode;    // the compatibility mode of the document's address
};

// count is kept apart from the elements: setting an element does not raise it, so whoever adds one
// must also call HostArray_addCount, or length falls behind.
struct HostArrayPrivate {
    NodePrivate base;
    std::uint32_t count;
};

struct MimeTypePrivate {
    JsValue description;  // each a root while the object lives
    JsValue suffixes;
    JsValue type;
};

struct PluginPrivate {
    NodePrivate base;
    JsValue name;  // roots while set
    JsValue description;
};

// ---- Navigator ----

NavigatorPrivate* navigatorOf(JsContext* cx, JsObject* obj);

// For fixed texts, which stay with the caller; takeText below is the counterpart for heap texts.
// On failure the lack of memory is reported and *vp keeps its old value.
bool stringOf(JsContext* cx, const char* text, JsValue* vp)
{
    JsString* s = Js_newStringFromBytes(cx, text, std::strlen(text));
    if (s == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    *vp = JsValue_fromString(s);
    return true;
}

// A script string of a heap text, which is freed; a missing text fails.
bool takeText(JsContext* cx, char16_t* text, JsValue* vp)
{
    JsString* s = text != nullptr ? JsString_newCopyN(cx, text, UStr_len(text), 0) : nullptr;
    Heap_free(text);
    if (s == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    *vp = JsValue_fromString(s);
    return true;
}

// Fills data->mimeTypes on the first read. Without a type list it returns false with the field
// back at null, so the next read tries again.
bool buildMimeTypes(JsContext* cx, JsObject* navigator, NavigatorPrivate* data, ScriptDocument* sd)
{
    // The array is rooted before it is filled, because making the entries allocates and a
    // collection could otherwise take the array away halfway.
    if (!ScriptContext_storeRooted(cx, &data->mimeTypes, HostArray_create(cx, navigator, DomType_mimeTypes),
                                   "script.navigator.mimeTypes"))
        return false;
    const char16_t* list = Navigator_mimeTypes(ScriptDocument_getEngine(sd));
    // The root goes before the field is cleared, which brings the record back to its state of not
    // made yet.
    if (list == nullptr) {
        (void)Js_removeRoot(cx, &data->mimeTypes);
        data->mimeTypes = nullptr;
        return false;
    }
    std::int32_t index = 0;
    // The list is a run of terminated texts closed by an empty one. For "a/b", "c/d" the step is 3
    // + 1 = 4 units each time, and the third position holds the 0 that ends the loop.
    for (const char16_t* type = list; *type != 0; type += UStr_len(type) + 1) {
        // The null description and suffixes become empty strings in the new object.
        JsObject* mime = DomMimeType_create(cx, navigator, type, nullptr, nullptr);
        if (mime == nullptr)
            continue;  // a type that cannot be made is left out
        JsValue v = JsValue_fromObject(mime);
        // Each entry is stored twice, by number and by its type text, so mimeTypes[0] and
        // mimeTypes["a/b"] reach the same object. index and the count move on after both
        // succeeded; if the second store fails, the next type reuses the same index.
        if (Js_setElement(cx, data->mimeTypes, index, &v) &&
            Js_defineProperty(cx, data->mimeTypes, type, -1, v, nullptr, nullptr, JsProp_readOnly)) {
            ++index;
            HostArray_addCount(cx, data->mimeTypes);
        }
    }
    return true;
}

// The origin is checked before any value is given. Ids that are not ints or lie outside the table
// leave *vp as it is and succeed.
bool navigatorGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    NavigatorPrivate* data = navigatorOf(cx, obj);
    const std::intptr_t tinyId = JsValue_toInt(id);
    if (data == nullptr || tinyId < Nav_mimeTypes || tinyId > Nav_appCodeName)
        return true;
    // Texts that depend on the mode are made anew at each read by the Navigator_ calls; takeText
    // frees them after copying.
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    const auto mode = static_cast<std::uint32_t>(data->mode);
    switch (tinyId) {
    case Nav_appCodeName:
        return takeText(cx, Navigator_appCodeName(ctx, mode), vp);
    case Nav_appMinorVersion:
        return stringOf(cx, "0", vp);
    case Nav_appName:
        return takeText(cx, Navigator_appName(ctx, mode), vp);
    case Nav_appVersion:
        return takeText(cx, Navigator_appVersion(ctx, mode), vp);
    case Nav_browserLanguage:
    case Nav_systemLanguage:
    case Nav_userLanguage:
        return stringOf(cx, k_language, vp);
    case Nav_cookieEnabled:
        *vp = JsValue_true;
        return true;
    case Nav_cpuClass:
        return stringOf(cx, "Other", vp);
    case Nav_onLine:
        *vp = JsValue_false;
        return true;
    case Nav_platform:
        return stringOf(cx, "WinCE", vp);
    case Nav_userAgent:
        // Mode 4 without a "UserAgent" setting has none: the read fails.
        return takeText(cx, Navigator_userAgentForMode(ctx, mode), vp);
    case Nav_plugins:
        // The array is made once and kept, so repeated reads give the same object. If it cannot be
        // made the read fails, unlike mimeTypes below, which reads as undefined and lets the
        // script go on.
        if (data->plugins == nullptr &&
            !ScriptContext_storeRooted(cx, &data->plugins, HostArray_create(cx, obj, DomType_plugins),
                                       "script.navigator.plugins")) {
            *vp = JsValue_void;
            return false;
        }
        *vp = JsValue_fromObject(data->plugins);
        return true;
    case Nav_mimeTypes:
        // buildMimeTypes runs while the field is null, so a failed build costs another attempt at
        // the next read, and a finished one is not repeated.
        if (data->mimeTypes == nullptr && !buildMimeTypes(cx, obj, data, sd)) {
            *vp = JsValue_void;
            return true;
        }
        *vp = JsValue_fromObject(data->mimeTypes);
        return true;
    default:
        return true;
    }
}

bool falseMethod(JsContext*, JsObject*, unsigned, JsValue*, JsValue* rval)
{
    *rval = JsValue_false;
    return true;
}

// Setter for HostArray and MimeType objects. It must answer true, because buildMimeTypes stores
// its entries through Js_setElement and counts those that succeed.
bool succeed(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}

bool resolveNothing(JsContext*, JsObject*, JsValue)
{
    return true;
}

// The getter doubles as the setter: a value being assigned to a known property is overwritten with
// the current one before it could be kept.
const JsClass k_navigatorClass = ScriptHost_class(u"Navigator", {
    .getProperty = navigatorGet, .setProperty = navigatorGet, .finalize = ScriptHost_finalizeNodePrivate});

NavigatorPrivate* navigatorOf(JsContext* cx, JsObject* obj)
{
    return static_cast<NavigatorPrivate*>(Js_getInstancePrivate(cx, obj, &k_navigatorClass, nullptr));
}

constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;

// "language" has no id of its own but shares Nav_userLanguage, so the 15 names rest on 14 ids.
constexpr JsPropertySpec k_navigatorProperties[] = {
    {u"appCodeName", Nav_appCodeName, E | R, nullptr, nullptr},
    {u"appMinorVersion", Nav_appMinorVersion, E | R, nullptr, nullptr},
    {u"appName", Nav_appName, E | R, nullptr, nullptr},
    {u"appVersion", Nav_appVersion, E | R, nullptr, nullptr},
    {u"browserLanguage", Nav_browserLanguage, E | R, nullptr, nullptr},
    {u"cookieEnabled", Nav_cookieEnabled, E | R, nullptr, nullptr},
    {u"cpuClass", Nav_cpuClass, E | R, nullptr, nullptr},
    {u"onLine", Nav_onLine, E | R, nullptr, nullptr},
    {u"platform", Nav_platform, E | R, nullptr, nullptr},
    {u"systemLanguage", Nav_systemLanguage, E | R, nullptr, nullptr},
    {u"userAgent", Nav_userAgent, E | R, nullptr, nullptr},
    {u"userLanguage", Nav_userLanguage, E | R, nullptr, nullptr},
    {u"plugins", Nav_plugins, E | R, nullptr, nullptr},
    {u"language", Nav_userLanguage, E | R, nullptr, nullptr},
    {u"mimeTypes", Nav_mimeTypes, E | R, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

constexpr JsFunctionSpec k_navigatorMethods[] = {
    {u"javaEnabled", falseMethod, 0, 0, 0},
    {u"taintEnabled", falseMethod, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// ---- HostArray ----

bool hostArrayGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);

// One class serves plugins and mimeTypes alike; the type passed to HostArray_create is what tells
// their records apart.
const JsClass k_hostArrayClass = ScriptHost_class(u"", {
    .getProperty = hostArrayGet, .setProperty = succeed, .resolve = resolveNothing, .finalize = ScriptHost_finalizeNodePrivate});

// The id of length is negative so that hostArrayGet can tell it from element numbers, which start
// at 0.
constexpr JsPropertySpec k_hostArrayProperties[] = {
    {u"length", -1, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

HostArrayPrivate* hostArrayOf(JsContext* cx, JsObject* obj)
{
    return static_cast<HostArrayPrivate*>(Js_getInstancePrivate(cx, obj, &k_hostArrayClass, nullptr));
}

// An index of 0 or more is looked up as an element, with *vp set to void first so that a gap does
// not show an old value; -1 is the length. Names such as a type text are no ints and keep the
// value stored under them.
bool hostArrayGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    const std::intptr_t index = JsValue_toInt(id);
    if (index >= 0) {
        *vp = JsValue_void;
        return Js_lookupElement(cx, obj, static_cast<std::int32_t>(index), vp);
    }
    if (index == -1)
        *vp = JsValue_fromInt(HostArray_getCount(cx, obj));
    return true;
}

// ---- MimeType ----

bool mimeTypeGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
void mimeTypeFinalize(JsContext* cx, JsObject* obj);

// Built by hand rather than through ScriptHost_class because MimeTypePrivate does not begin with a
// NodePrivate, so it needs its own finalizer. The braces clear the fields that are not set below.
JsClass makeMimeTypeClass()
{
    JsClass c{};
    c.name = u"MimeType";
    c.flags = JsClass_hasPrivate;  // its record is no NodePrivate
    c.addProperty = Js_propertyStub;
    c.delProperty = Js_propertyStub;
    c.getProperty = mimeTypeGet;
    // Assignments are accepted without touching the record, so mimeTypeGet goes on giving the
    // values set at creation.
    c.setProperty = succeed;
    c.enumerate = Js_enumerateStub;
    c.resolve = Js_resolveStub;
    c.convert = Js_convertStub;
    c.finalize = mimeTypeFinalize;
    return c;
}

const JsClass k_mimeTypeClass = makeMimeTypeClass();

constexpr JsPropertySpec k_mimeTypeProperties[] = {
    {u"description", -1, E | R, nullptr, nullptr},
    {u"enabledPlugin", -2, E | R, nullptr, nullptr},
    {u"suffixes", -3, E | R, nullptr, nullptr},
    {u"type", -4, E | R, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// The three texts come straight from the rooted fields, so a read allocates nothing. enabledPlugin
// is null for every type; an object without a record leaves *vp unchanged.
bool mimeTypeGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    auto* data = static_cast<MimeTypePrivate*>(Js_getInstancePrivate(cx, obj, &k_mimeTypeClass, nullptr));
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    switch (JsValue_toInt(id)) {
    case -1:
        *vp = data->description;
        break;
    case -2:
        *vp = JsValue_null;
        break;
    case -3:
        *vp = data->suffixes;
        break;
    case -4:
        *vp = data->type;
        break;
    default:
        break;
    }
    return true;
}

// Roots are registered by the address of the field, so this must run before the record is freed,
// or the collector would read freed memory. It is also called when rooting stopped partway, hence
// the ignored results.
void unrootMimeType(JsContext* cx, MimeTypePrivate* data)
{
    (void)Js_removeRoot(cx, &data->description);
    (void)Js_removeRoot(cx, &data->suffixes);
    (void)Js_removeRoot(cx, &data->type);
}

// Roots, slot, record: in this order nothing can still lead to the record when its memory is given
// back. A null record means creation failed and already cleaned up.
void mimeTypeFinalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<MimeTypePrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    unrootMimeType(cx, data);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

// ---- Plugin ----

bool pluginGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool pluginSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
void pluginFinalize(JsContext* cx, JsObject* obj);

const JsClass k_pluginClass = ScriptHost_class(u"Plugin", {
    .getProperty = pluginGet, .setProperty = pluginSet, .finalize = pluginFinalize});

constexpr JsPropertySpec k_pluginProperties[] = {
    {u"name", -1, E | R, nullptr, nullptr},
    {u"description", -2, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

PluginPrivate* pluginOf(JsContext* cx, JsObject* obj)
{
    return static_cast<PluginPrivate*>(Js_getInstancePrivate(cx, obj, &k_pluginClass, nullptr));
}

// An object without a record makes the read fail here, while navigatorGet and mimeTypeGet let it
// pass. Ids other than -1 and -2 leave *vp alone.
bool pluginGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    PluginPrivate* data = pluginOf(cx, obj);
    if (data == nullptr)
        return false;
    if (JsValue_toInt(id) == -1)
        *vp = data->name;
    else if (JsValue_toInt(id) == -2)
        *vp = data->description;
    return true;
}

// Tests the record first, so an assignment to an object without one succeeds where pluginGet would
// fail. Otherwise the assigned value is replaced by the kept one; that covers description too,
// although its table entry is not marked read-only.
bool pluginSet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    return pluginOf(cx, obj) != nullptr && JsValue_isInt(id) ? pluginGet(cx, obj, id, vp) : true;
}

// Both fields are unrooted by address while the record still exists, then the shared part is
// released and the slot cleared before the memory goes.
void pluginFinalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<PluginPrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    (void)Js_removeRoot(cx, &data->name);
    (void)Js_removeRoot(cx, &data->description);
    ScriptHost_releaseWrappedNode(&data->base, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

}  // namespace

bool DomNavigator_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, nullptr, &k_navigatorClass, nullptr, 0, k_navigatorProperties,
                                   k_navigatorMethods, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->navigatorProto, proto, "script.proto.Navigator");
}

// Needs navigatorProto, so DomNavigator_initClass has to run first. It returns null when the
// memory or the object cannot be had.
JsObject* DomNavigator_create(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsContext* cx = sc->cx;
    auto* data = static_cast<NavigatorPrivate*>(Js_alloc(cx, sizeof(NavigatorPrivate)));
    if (data == nullptr)
        return nullptr;
    // Null array fields mean not made yet, which navigatorGet and DomNavigator_destroyArrays both
    // test, so the clearing is more than tidiness.
    std::memset(data, 0, sizeof(*data));
    (void)ScriptHost_initNodePrivate(&data->base, DomType_navigator, sd, nullptr);
    // url stays null if the copy fails, and the mode is then worked out from a null address.
    Url* url = nullptr;
    (void)Umo_Document_getUrl(sd->document, &url);
    // The mode is settled once, from the address at creation, so name, version and user agent keep
    // matching one another for the life of the object.
    data->mode = static_cast<std::int32_t>(Navigator_modeForUrl(ScriptDocument_getEngine(sd), url));
    Url_destroy(url);
    // This makes the object and puts it on the global as "navigator" in one step; until
    // Js_setPrivate succeeds it has no record, a state in which navigatorGet leaves values alone.
    JsObject* obj = Js_defineObject(cx, sc->global, u"navigator", &k_navigatorClass, sc->navigatorProto,
                                    JsProp_enumerate);
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        Js_free(cx, data);
        return nullptr;
    }
    return obj;
}

// Looks at no cookie setting: the answer is true when the context's navigator object exists and
// has its record.
bool DomNavigator_cookiesReadable(const ScriptDocument* sd)
{
    return sd != nullptr && sd->context != nullptr && sd->context->navigator != nullptr &&
           Js_getPrivate(sd->context->cx, sd->context->navigator) != nullptr;
}

const char* DomNavigator_languageText()
{
    return k_language;
}

// A new string at each call. sizeof counts the terminator, so 6 - 1 gives the 5 characters of the
// text.
JsString* DomNavigator_languageString(ScriptDocument* sd)
{
    if (sd == nullptr || sd->context == nullptr)
        return nullptr;
    return Js_newStringFromBytes(sd->context->cx, k_language, sizeof k_language - 1);
}

// The arrays are roots whose parent is the navigator, so they have to be let go explicitly before
// the context is taken down; the navigator's finalizer is the general one for node records and
// knows nothing of these two fields. Clearing them makes a second call harmless.
void DomNavigator_destroyArrays(ScriptDocument* sd)
{
    ScriptContext* sc = sd != nullptr ? sd->context : nullptr;
    if (sc == nullptr || sc->navigator == nullptr)
        return;
    auto* data = static_cast<NavigatorPrivate*>(Js_getPrivate(sc->cx, sc->navigator));
    if (data == nullptr)
        return;
    if (data->plugins != nullptr) {
        (void)Js_removeRoot(sc->cx, &data->plugins);
        data->plugins = nullptr;
    }
    if (data->mimeTypes != nullptr) {
        (void)Js_removeRoot(sc->cx, &data->mimeTypes);
        data->mimeTypes = nullptr;
    }
}

bool DomPlugin_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, nullptr, &k_pluginClass, nullptr, 0, k_pluginProperties,
                                   nullptr, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->pluginProto, proto, "script.proto.Plugin");
}

// The new array is not rooted; callers pass it straight to ScriptContext_storeRooted. It gets no
// prototype of its own kind, so length is defined on the object itself.
JsObject* HostArray_create(JsContext* cx, JsObject* parent, std::uint32_t type)
{
    ScriptDocument* sd = ScriptContext_documentOf(cx);
    auto* data = static_cast<HostArrayPrivate*>(Js_alloc(cx, sizeof(HostArrayPrivate)));
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, sizeof(*data));
    (void)ScriptHost_initNodePrivate(&data->base, type, sd, nullptr);
    JsObject* obj = Js_newObject(cx, &k_hostArrayClass, nullptr, parent);
    // Up to here the record belongs to this function and is freed by hand; once Js_setPrivate
    // succeeds, it belongs to the object.
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        Js_free(cx, data);
        return nullptr;
    }
    if (!Js_defineProperties(cx, obj, k_hostArrayProperties))
        return nullptr;  // the finalizer frees the record
    return obj;
}

// To be called once for every element added. An object of another class is ignored, as
// HostArray_getCount answers 0 for one.
void HostArray_addCount(JsContext* cx, JsObject* object)
{
    if (HostArrayPrivate* data = hostArrayOf(cx, object); data != nullptr)
        ++data->count;
}

std::uint32_t HostArray_getCount(JsContext* cx, JsObject* object)
{
    HostArrayPrivate* data = hostArrayOf(cx, object);
    return data != nullptr ? data->count : 0;
}

JsObject* DomMimeType_create(JsContext* cx, JsObject* parent, const char16_t* type, const char16_t* description,
                             const char16_t* suffixes)
{
    // The parent must lead to a script document; without one nothing is allocated.
    if (ScriptHost_scriptDocumentOfObject(cx, parent) == nullptr)
        return nullptr;
    auto* data = static_cast<MimeTypePrivate*>(Js_alloc(cx, sizeof(MimeTypePrivate)));
    if (data == nullptr)
        return nullptr;
    // Js_alloc does not promise cleared memory, and the collector reads these fields from the
    // moment they are rooted, so they must hold proper values first.
    data->description = data->suffixes = data->type = JsValue_null;
    JsObject* obj = Js_newObject(cx, &k_mimeTypeClass, nullptr, parent);
    // The chain stops at the first failure, leaving later fields without a root; unrootMimeType is
    // used all the same, and the object has no record that its finalizer could free again.
    if (obj == nullptr || !Js_addRoot(cx, &data->description) || !Js_addRoot(cx, &data->suffixes) ||
        !Js_addRoot(cx, &data->type)) {
        unrootMimeType(cx, data);
        Js_free(cx, data);
        return nullptr;
    }
    // Stores each string directly in its rooted field, so that making the next one cannot cost the
    // previous one to a collection. A null text gives the empty string; a failure leaves the field
    // at null.
    auto make = [&](const char16_t* text, JsValue* slot) {
        JsString* s = text != nullptr ? JsString_newCopyN(cx, text, UStr_len(text), 0) : Js_getEmptyString(cx);
        if (s != nullptr)
            *slot = JsValue_fromString(s);
        return s != nullptr;
    };
    // Js_setPrivate comes last: while any text can still fail, the object has no record and the
    // cleanup is this function's alone.
    if (!make(description, &data->description) || !make(suffixes, &data->suffixes) || !make(type, &data->type) ||
        !Js_setPrivate(cx, obj, data)) {
        unrootMimeType(cx, data);
        Js_free(cx, data);
        return nullptr;
    }
    // The record is attached by now, so the slot is cleared before freeing, or mimeTypeFinalize
    // would free it again. HostArray_create takes the other way and leaves its record to the
    // finalizer.
    if (!Js_defineProperties(cx, obj, k_mimeTypeProperties)) {
        unrootMimeType(cx, data);
        (void)Js_setPrivate(cx, obj, nullptr);
        Js_free(cx, data);
        return nullptr;
    }
    return obj;
}
