// The Document object: its properties, methods, cookie and domain rules,
// write and writeln, and the named items it resolves.
#include "script/dom/dom_document.h"
#include "script/dom/dom_form.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>
#include <ctime>

#include "engine/document/doc_nav.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/group_attrs.h"
#include "engine/document/node.h"
#include "engine/document/node_array.h"
#include "net/http/cookie.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/charset.h"
#include "runtime/date.h"
#include "runtime/ustr.h"
#include "script/dom/dom_collection.h"
#include "script/dom/dom_location.h"
#include "script/dom/dom_navigator.h"
#include "script/dom/dom_node.h"
#include "script/dom/dom_window.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/module_tables.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

namespace {

// Tag ids used here.
enum : std::uint32_t {
    // These numbers go to DocNav_findAll as they stand, so they must equal the ids the document
    // tree uses for the same tags. Images need two ids, because the lookup by name accepts either
    // tag.
    Tag_body = 24,
    Tag_form = 47,
    Tag_html = 58,
    Tag_image = 62,
    Tag_img = 63,
};

// Each id ties a row of k_properties to a case in getProperty or setProperty. The ids are
// negative, so a non-negative integer id, such as that of an indexed read, matches no case and
// falls to the default branch. The underlying type is a signed byte, so a new id must stay at or
// above -128 and must not repeat one in use.
enum DocumentProperty : std::int8_t {
    Doc_activeElement = -1,
    Doc_alinkColor = -2,
    Doc_bgColor = -3,
    Doc_charset = -4,
    Doc_cookie = -5,
    Doc_defaultCharset = -6,
    Doc_designMode = -7,
    Doc_dir = -8,
    Doc_documentElement = -9,
    Doc_docType = -10,
    Doc_domain = -11,
    Doc_expando = -12,
    Doc_fgColor = -13,
    Doc_fileCreated = -14,
    Doc_fileModifiedDate = -15,
    Doc_fileSize = -16,
    Doc_firstChild = -17,
    Doc_implementation = -18,
    Doc_lastChild = -19,
    Doc_lastModified = -20,
    Doc_linkColor = -21,
    Doc_location = -22,
    Doc_nodeName = -23,
    Doc_nodeType = -24,
    Doc_ownerDocument = -25,
    Doc_parentWindow = -26,
    Doc_protocol = -27,
    Doc_readyState = -28,
    Doc_referrer = -29,
    Doc_title = -30,
    Doc_uniqueID = -31,
    Doc_URL = -32,
    Doc_URLUnencoded = -33,
    Doc_vlinkColor = -34,
    Doc_all = -35,
    Doc_anchors = -36,
    Doc_applets = -37,
    Doc_children = -38,
    Doc_embeds = -39,
    Doc_forms = -40,
    Doc_frames = -41,
    Doc_images = -42,
    Doc_links = -43,
    Doc_namespaces = -44,
    Doc_scripts = -45,
    Doc_styleSheets = -46,
    Doc_body = -47,
};

constexpr std::int32_t k_uniqueId = 195890605;

// The record hung on a document object, allocated by DomDocument_create and freed by finalize. The
// node part comes first and is what the ScriptHost calls for node records are given. Its type
// field lets getProperty turn away a record of another kind.
struct DocumentPrivate {
    NodePrivate base;
};

// Declared ahead of its body because the handlers below need it, while the body needs
// k_documentClass, which in turn is built from those handlers.
DocumentPrivate* privateOf(JsContext* cx, JsObject* obj);

JsValue emptyString(JsContext* cx)
{
    return JsValue_fromString(Js_getEmptyString(cx));
}

// A script string of a heap text, which is freed; the empty string for
// none. False when the string cannot be made.
bool takeText(JsContext* cx, char16_t* text, JsValue* vp)
{
    // A null text counts as length 0, so null and an empty text take the same path and give the
    // engine's shared empty string without a new allocation.
    std::size_t n = text != nullptr ? UStr_len(text) : 0;
    JsString* s = n > 0 ? JsString_newCopyN(cx, text, n, 0) : Js_getEmptyString(cx);
    // Freed before the result is tested, so the text is gone on failure too. Callers hand over
    // ownership: a text that belongs to a record has to be duplicated first, as the domain getter
    // does.
    Heap_free(text);
    if (s == nullptr)
        return false;
    *vp = JsValue_fromString(s);
    return true;
}

// For narrow literals and other NUL-terminated bytes that stay with the caller; unlike takeText it
// frees nothing. Text must not be null, which is why callers put a fallback in place first.
bool asciiValue(JsContext* cx, const char* text, JsValue* vp)
{
    JsString* s = Js_newStringFromBytes(cx, text, std::strlen(text));
    if (s == nullptr)
        return false;
    *vp = JsValue_fromString(s);
    return true;
}

// A heap copy of a string's characters, NUL-terminated; null without memory.
char16_t* copyText(JsString* s)
{
    return UStr_dupN(JsString_chars(s), JsString_length(s));
}

// The first element of the tag in document order, with a reference; null
// when there is none.
ErrorNumber firstOfTag(Umo_Document* document, std::uint32_t tag, Umo_Node** node)
{
    *node = nullptr;
    // The search stops at one hit, as only the first element is wanted. The reference is taken
    // while the array still holds the node; freeing the array first could leave the caller with a
    // node that is already gone.
    NodeArray found;
    NodeArray_init(&found);
    ErrorNumber err = DocNav_findAll(document, &found, 1, DocNav_tagOnly, tag, 0, nullptr, 0);
    if (err == Err_none && found.count > 0)
        Umo_Node_addRef(document, *node = found.items[0]);
    NodeArray_free(document, &found);
    return err;
}

// The wrapper of the first element of the tag, null when none.
bool wrapFirstOfTag(JsContext* cx, ScriptDocument* sd, std::uint32_t tag, JsValue* vp)
{
    (void)cx;
    Umo_Node* node = nullptr;
    ErrorNumber err = firstOfTag(sd->document, tag, &node);
    // ScriptDocument_setStopStatus answers true when the status has to stop the script, while a
    // property handler returns true to carry on, hence the negation. The same idiom ends the other
    // error paths of these handlers.
    if (err != Err_none)
        return !ScriptDocument_setStopStatus(sd, err);
    JsObject* wrapper = node != nullptr ? ScriptContext_wrapNode(sd, node) : nullptr;
    // The reference from firstOfTag is given back once the wrapper exists. If no wrapper could be
    // made, the property reads as null and the script goes on.
    Umo_Node_release(sd->document, node);
    *vp = wrapper != nullptr ? JsValue_fromObject(wrapper) : JsValue_null;
    return true;
}

// The document's cookie text for its own address, as a script sees it:
// no HttpOnly cookies, and Secure ones only over https.
bool readCookie(JsContext* cx, ScriptDocument* sd, JsValue* vp)
{
    *vp = emptyString(cx);
    const Url* url = ScriptContext_getLocationUrl(sd);
    // The result is already the empty string here, so a document without an address, or one whose
    // cookies may not be read, gives "" and not a script error.
    if (!DomNavigator_cookiesReadable(sd) || url == nullptr)
        return true;
    char* text = nullptr;
    const int secure = Url_getScheme(url) == UrlScheme_https ? 1 : 0;
    ErrorNumber err = CookieJar_header(ScriptDocument_getEngine(sd), url, secure, 0, &text);
    // Two outcomes share this branch. An error is recorded and may stop the script; no text
    // without an error means there are no cookies to show, and the empty string set at the top
    // remains the result.
    if (err != Err_none || text == nullptr) {
        Heap_free(text);
        return !ScriptDocument_setStopStatus(sd, err);
    }
    JsString* s = Js_newStringFromBytes(cx, text, std::strlen(text));
    Heap_free(text);
    if (s == nullptr)
        return false;
    *vp = JsValue_fromString(s);
    return true;
}

// Formats the content date in local time. 0xFFFFFFFF marks a missing date: it is set before the
// query, whose result is ignored, so a query that writes nothing leaves the mark in place. With no
// date, or one localtime_r cannot convert, the zeroed time goes to the formatter.
bool lastModified(JsContext* cx, ScriptDocument* sd, JsValue* vp)
{
    std::uint32_t date = 0xFFFFFFFFu;
    (void)Umo_Document_getContentDate(sd->document, &date);
    DateTime time{};
    if (date != 0xFFFFFFFFu) {
        std::time_t seconds = static_cast<std::time_t>(date);
        std::tm local{};
        if (localtime_r(&seconds, &local) != nullptr) {
            time.second = local.tm_sec;
            time.minute = local.tm_min;
            time.hour = local.tm_hour;
            time.day = local.tm_mday;
            // Month and year are passed on as the C library counts them, months from 0 and years
            // from 1900. March 2024 is therefore held as month 2 and year 124, not as 3 and 2024.
            time.month = local.tm_mon;
            time.year = local.tm_year;
        }
    }
    char buffer[DateUtil_localBufferSize];
    (void)DateUtil_formatLocal(&time, buffer, ScriptDocument_getEngine(sd));
    return asciiValue(cx, buffer, vp);
}

// A live collection of the whole document, made on first read and kept as
// an own read-only property of the document object from then on.
bool ownCollection(JsContext* cx, ScriptDocument* sd, JsObject* obj, const char16_t* name, std::uint32_t kind,
                   const char16_t* text, JsValue* vp)
{
    JsObject* collection = nullptr;
    DomCollection_create(sd, obj, nullptr, kind, text, text != nullptr ? UStr_len(text) : 0, &collection, 0);
    // DomCollection_create returns nothing, so a failure shows in the run status. A null object
    // without such a status is stored as null, and the property then stays null.
    if (sd->runStatus != Err_none)
        return false;
    *vp = collection != nullptr ? JsValue_fromObject(collection) : JsValue_null;
    // The name is a NUL-terminated literal, so -1 is passed for its length, where resolve passes a
    // count. Defining the property on the object itself means later reads of it find the same
    // collection, so a script that compares document.forms with itself gets true.
    return Js_defineProperty(cx, obj, name, -1, *vp, nullptr, nullptr, JsProp_enumerate | JsProp_readOnly);
}

// The class-wide read handler: the integer id picks the case, and the answer goes into *vp.
// Returning true with *vp untouched keeps the stored value, which is what happens for an object
// without a document record and for ids that are not integers. False fails the script. setProperty
// and writeCookie also call it to put the real value back after an assignment.
bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    DocumentPrivate* data = privateOf(cx, obj);
    if (data == nullptr || data->base.type != DomType_document)
        return true;
    // The origin check comes before any document data is touched, and a refusal fails the read. It
    // must stay ahead of the switch, as the cases below make no check of their own.
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    if (!JsValue_isInt(id))
        return true;
    ScriptContext* sc = sd->context;
    Umo_Document* document = sd->document;
    switch (JsValue_toInt(id)) {
    case Doc_location:
        *vp = sc->location != nullptr ? JsValue_fromObject(sc->location) : JsValue_null;
        return true;
    case Doc_URL: {
        const Url* url = ScriptContext_getLocationUrl(sd);
        if (url == nullptr) {
            *vp = emptyString(cx);
            return true;
        }
        char16_t* text = Url_toString(url, UrlPart_whole);
        return takeText(cx, text, vp);
    }
    case Doc_domain: {
        // A domain set by the script wins over the host of the address. It is duplicated because
        // takeText frees what it is given, while the location record keeps owning its own copy.
        LocationPrivate* location = DomLocation_privateOf(sd);
        if (location != nullptr && location->domainSet != 0)
            return takeText(cx, UStr_dup(location->domain), vp);
        char16_t* host = nullptr;
        const Url* url = ScriptContext_getLocationUrl(sd);
        // The host counts only if the whole authority could be read. On an error, whatever was
        // handed back is freed and cleared, so takeText turns it into the empty string and does
        // not see a freed pointer.
        if (url != nullptr && Url_getAuthority(url, nullptr, nullptr, &host, nullptr) != Err_none) {
            Heap_free(host);
            host = nullptr;
        }
        return takeText(cx, host, vp);
    }
    case Doc_referrer: {
        const Url* url = ScriptContext_getLocationUrl(sd);
        const char* referrer = url != nullptr ? Url_getReferrer(url) : nullptr;
        return asciiValue(cx, referrer != nullptr ? referrer : "", vp);
    }
    case Doc_cookie:
        return readCookie(cx, sd, vp);
    case Doc_title: {
        char16_t* title = nullptr;
        ErrorNumber err = Umo_Document_getTitle(document, &title);
        // The title is handed to takeText only on success. On an error the result is first made a
        // valid empty string, since the script may carry on if the status does not stop it.
        if (err != Err_none) {
            *vp = emptyString(cx);
            return !ScriptDocument_setStopStatus(sd, err);
        }
        return takeText(cx, title, vp);
    }
    case Doc_lastModified:
        return lastModified(cx, sd, vp);
    case Doc_charset: {
        std::uint32_t charset = 0;
        (void)Umo_Document_getCharset(document, &charset);
        const char* name = Charset_nameFromId(static_cast<int>(charset));
        return asciiValue(cx, name != nullptr ? name : "unknown", vp);
    }
    case Doc_defaultCharset: {
        JsString* s = DomNavigator_languageString(sd);
        if (s == nullptr)
            return false;
        *vp = JsValue_fromString(s);
        return true;
    }
    case Doc_readyState:
        return asciiValue(cx, "complete", vp);
    case Doc_nodeName:
        return asciiValue(cx, "#document", vp);
    case Doc_nodeType:
        *vp = JsValue_fromInt(9);
        return true;
    case Doc_ownerDocument:
        *vp = JsValue_null;
        return true;
    case Doc_dir:
        return asciiValue(cx, "ltr", vp);
    case Doc_alinkColor:
    case Doc_bgColor:
    case Doc_fgColor:
    case Doc_linkColor:
    case Doc_vlinkColor:
        return asciiValue(cx, "#0000FF", vp);
    case Doc_fileSize:
        *vp = JsValue_fromInt(0);
        return true;
    case Doc_uniqueID:
        *vp = JsValue_fromInt(k_uniqueId);
        return true;
    case Doc_designMode:
    case Doc_expando:
        *vp = JsValue_false;
        return true;
    case Doc_protocol:
    case Doc_fileCreated:
    case Doc_fileModifiedDate:
    case Doc_URLUnencoded:
        *vp = emptyString(cx);
        return true;
    case Doc_activeElement:
    case Doc_docType:
    case Doc_firstChild:
    case Doc_implementation:
    case Doc_lastChild:
    case Doc_parentWindow:
        *vp = JsValue_void;
        return true;
    // The body and root elements are searched for on each read and not stored on the object, so
    // they follow changes to the tree. The three collections below are stored once, which works
    // because a collection refreshes itself when the tree changes.
    case Doc_body:
        return wrapFirstOfTag(cx, sd, Tag_body, vp);
    case Doc_documentElement:
        return wrapFirstOfTag(cx, sd, Tag_html, vp);
    case Doc_forms:
        return ownCollection(cx, sd, obj, u"forms", NodeFilter_tag, u"form", vp);
    case Doc_images:
        return ownCollection(cx, sd, obj, u"images", NodeFilter_images, nullptr, vp);
    case Doc_all:
        return ownCollection(cx, sd, obj, u"all", NodeFilter_all, nullptr, vp);
    // These four names share one object of the script context, so they compare equal to each
    // other; null stands in when the context has none.
    case Doc_anchors:
    case Doc_applets:
    case Doc_embeds:
    case Doc_links:
        *vp = sc->fakeArray != nullptr ? JsValue_fromObject(sc->fakeArray) : JsValue_null;
        return true;
    default:
        return true;  // the stored value stays
    }
}

// Stores one cookie line, then replaces the assigned value with what the getter reports. After
// document.cookie = "a=1; path=/" the expression's slot holds the jar's text for this address, not
// the string assigned. If cookies may not be read, nothing is stored and the same read gives the
// empty string.
bool writeCookie(JsContext* cx, JsObject* obj, ScriptDocument* sd, JsValue* vp)
{
    if (!DomNavigator_cookiesReadable(sd))
        return getProperty(cx, obj, JsValue_fromInt(Doc_cookie), vp);
    JsString* s = Js_valueToString(cx, *vp);
    if (s == nullptr)
        return true;
    char16_t* text = copyText(s);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    char* line = nullptr;
    // The jar takes bytes, so the UTF-16 copy is converted first. The copy is freed at once,
    // whatever the outcome, and the converted line is freed after the store, so no return below
    // has to clean up.
    ErrorNumber err = Charset_fromUtf16Str(text, &line, 0, ctx);
    Heap_free(text);
    // The cookie goes with the document's own address, as from a script:
    // it may not set or replace an HttpOnly cookie.
    const Url* url = ScriptContext_getLocationUrl(sd);
    if (err == Err_none && url != nullptr && line != nullptr)
        err = CookieJar_storeResponse(ctx, url, line, 0);
    Heap_free(line);
    if (err != Err_none)
        return !ScriptDocument_setStopStatus(sd, err);
    return getProperty(cx, obj, JsValue_fromInt(Doc_cookie), vp);
}

// The class-wide write handler. Location, domain and cookie have an effect; for other ids the
// default branch runs the getter over *vp, so a property with a fixed answer cannot be changed.
// Assigning "red" to bgColor, for example, leaves "#0000FF" in *vp. Ids the getter has no case for
// keep the assigned value.
bool setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    // The origin check may give null for an object that has no document record; that write is let
    // through as a plain one. With a record, a null result is a refusal and fails the script.
    if (sd == nullptr)
        return privateOf(cx, obj) == nullptr;
    if (!JsValue_isInt(id) || privateOf(cx, obj) == nullptr)
        return true;
    switch (JsValue_toInt(id)) {
    case Doc_location: {
        JsString* s = Js_valueToString(cx, *vp);
        if (s == nullptr)
            return true;
        char16_t* text = copyText(s);
        if (text == nullptr) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        DomWindow_loadUrl(sd, obj, text, 1);
        Heap_free(text);
        // Reading back puts the location object into *vp in place of the assigned string, so
        // document.location remains an object after a navigation is started.
        return getProperty(cx, obj, id, vp);
    }
    case Doc_domain: {
        JsString* s = Js_valueToString(cx, *vp);
        if (s == nullptr)
            return true;
        // A refused domain fails the assignment and with it the script. Where
        // DomDocument_setDomain succeeds without a change, the read below restores the domain in
        // force.
        if (!DomDocument_setDomain(sd, JsString_chars(s), JsString_length(s)))
            return false;
        return getProperty(cx, obj, id, vp);
    }
    case Doc_cookie:
        return writeCookie(cx, obj, sd, vp);
    default:
        return getProperty(cx, obj, id, vp);
    }
}

// Short names to keep the table below readable: E marks a property that a for-in loop lists, R one
// that a script cannot assign.
constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;

// No row has its own accessors, so reads and writes go through the class handlers by id. Rows
// without R can be assigned and so reach setProperty. The null name ends the table: k_ownNames
// walks up to it and k_ownNameCount subtracts it, so it must stay last and be the single one.
constexpr JsPropertySpec k_properties[] = {
    {u"activeElement", Doc_activeElement, E, nullptr, nullptr},
    {u"alinkColor", Doc_alinkColor, E, nullptr, nullptr},
    {u"bgColor", Doc_bgColor, E, nullptr, nullptr},
    {u"charset", Doc_charset, E, nullptr, nullptr},
    {u"cookie", Doc_cookie, E, nullptr, nullptr},
    {u"defaultCharset", Doc_defaultCharset, E, nullptr, nullptr},
    {u"designMode", Doc_designMode, E, nullptr, nullptr},
    {u"dir", Doc_dir, E, nullptr, nullptr},
    {u"docType", Doc_docType, E, nullptr, nullptr},
    {u"documentElement", Doc_documentElement, E | R, nullptr, nullptr},
    {u"domain", Doc_domain, E, nullptr, nullptr},
    {u"expando", Doc_expando, E, nullptr, nullptr},
    {u"fgColor", Doc_fgColor, E, nullptr, nullptr},
    {u"fileCreated", Doc_fileCreated, E | R, nullptr, nullptr},
    {u"fileModifiedDate", Doc_fileModifiedDate, E | R, nullptr, nullptr},
    {u"fileSize", Doc_fileSize, E | R, nullptr, nullptr},
    {u"firstChild", Doc_firstChild, E | R, nullptr, nullptr},
    {u"implementation", Doc_implementation, E, nullptr, nullptr},
    {u"lastChild", Doc_lastChild, E | R, nullptr, nullptr},
    {u"lastModified", Doc_lastModified, E | R, nullptr, nullptr},
    {u"linkColor", Doc_linkColor, E, nullptr, nullptr},
    {u"location", Doc_location, E, nullptr, nullptr},
    {u"nodeName", Doc_nodeName, E, nullptr, nullptr},
    {u"nodeType", Doc_nodeType, E, nullptr, nullptr},
    {u"ownerDocument", Doc_ownerDocument, E | R, nullptr, nullptr},
    {u"parentWindow", Doc_parentWindow, E, nullptr, nullptr},
    {u"protocol", Doc_protocol, E, nullptr, nullptr},
    {u"readyState", Doc_readyState, E, nullptr, nullptr},
    {u"referrer", Doc_referrer, E | R, nullptr, nullptr},
    {u"title", Doc_title, E | R, nullptr, nullptr},
    {u"uniqueID", Doc_uniqueID, E | R, nullptr, nullptr},
    {u"URL", Doc_URL, E | R, nullptr, nullptr},
    {u"URLUnencoded", Doc_URLUnencoded, E | R, nullptr, nullptr},
    {u"vlinkColor", Doc_vlinkColor, E, nullptr, nullptr},
    {u"all", Doc_all, E, nullptr, nullptr},
    {u"anchors", Doc_anchors, E | R, nullptr, nullptr},
    {u"applets", Doc_applets, E | R, nullptr, nullptr},
    {u"children", Doc_children, E, nullptr, nullptr},
    {u"embeds", Doc_embeds, E | R, nullptr, nullptr},
    {u"forms", Doc_forms, E | R, nullptr, nullptr},
    {u"frames", Doc_frames, E | R, nullptr, nullptr},
    {u"images", Doc_images, E | R, nullptr, nullptr},
    {u"links", Doc_links, E | R, nullptr, nullptr},
    {u"namespaces", Doc_namespaces, E | R, nullptr, nullptr},
    {u"scripts", Doc_scripts, E | R, nullptr, nullptr},
    {u"styleSheets", Doc_styleSheets, E | R, nullptr, nullptr},
    {u"body", Doc_body, E | R, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// ---- Methods ----

// The common checks of the methods that take one text: the gate, exactly
// one argument and its conversion. Null (and *fail) when the call fails;
// null without *fail when the object has no private record.
ScriptDocument* oneTextArgument(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsString** text,
                                bool* fail)
{
    *fail = true;
    // A method called on an object of another class fails the script.
    if (!Js_instanceOf(cx, obj, DomDocument_class(), argv))
        return nullptr;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    // A missing or surplus argument fails the script: both createElement() and createElement("a",
    // "b") end here. A null document fails only if the object has a record; without one the call
    // goes on to the quiet exit further down.
    if ((sd == nullptr && privateOf(cx, obj) != nullptr) || argc != 1)
        return nullptr;
    JsString* s = Js_valueToString(cx, argv[0]);
    if (s == nullptr)
        return nullptr;
    // The converted string goes back into the argument slot, which the engine keeps alive during
    // the call. Without this a new string, such as one made from a number, could be collected
    // while the caller still reads its characters.
    argv[0] = JsValue_fromString(s);
    *fail = false;
    if (privateOf(cx, obj) == nullptr)
        return nullptr;
    *text = s;
    return sd;
}

// Turns the name into a tag id, builds a parentless element and returns its wrapper. A name
// without a tag id gives null and not an error. The other methods with one text argument start the
// same way: a null document means return at once, with the fail flag saying whether the script
// fails.
bool createElement(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* name = nullptr;
    bool fail = false;
    ScriptDocument* sd = oneTextArgument(cx, obj, argc, argv, &name, &fail);
    if (sd == nullptr)
        return !fail;
    *rval = JsValue_null;
    char16_t* text = copyText(name);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    std::uint16_t tag = 0;
    ErrorNumber err = Umo_Document_findName(sd->document, text, &tag);
    Heap_free(text);
    if (err != Err_none || tag == 0)
        return !ScriptDocument_setStopStatus(sd, err);
    Umo_Node* node = nullptr;
    err = DomDocument_createElementNode(sd->document, tag, &node);
    if (err != Err_none)
        return !ScriptDocument_setStopStatus(sd, err);
    JsObject* wrapper = ScriptContext_wrapNode(sd, node);
    // The creation's own reference is dropped once the node is wrapped, and also when wrapping
    // failed. In that last case nobody else has taken the node and the script gets the null set
    // above.
    Umo_Node_release(sd->document, node);
    if (wrapper != nullptr)
        *rval = JsValue_fromObject(wrapper);
    return true;
}

// Makes a text node with no parent, which a script can insert later. The characters are passed
// with their length, so no NUL-terminated copy is needed as it is in createElement.
bool createTextNode(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* text = nullptr;
    bool fail = false;
    ScriptDocument* sd = oneTextArgument(cx, obj, argc, argv, &text, &fail);
    if (sd == nullptr)
        return !fail;
    Umo_Node* node = nullptr;
    ErrorNumber err = Umo_Node_createText(sd->document, nullptr, Umo_Insert_discard, &node, JsString_chars(text),
                                          static_cast<std::uint32_t>(JsString_length(text)));
    if (err != Err_none)
        return !ScriptDocument_setStopStatus(sd, err);
    JsObject* wrapper = ScriptContext_wrapNode(sd, node);
    Umo_Node_release(sd->document, node);
    if (wrapper != nullptr)
        *rval = JsValue_fromObject(wrapper);
    return true;
}

// Gives the wrapper of the first match in the document, or null. The search mode is
// DocNav_idOrName, so an element whose name matches is found as well as one whose id does; a limit
// of one hit ends the search early.
bool getElementById(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    JsString* text = nullptr;
    bool fail = false;
    ScriptDocument* sd = oneTextArgument(cx, obj, argc, argv, &text, &fail);
    if (sd == nullptr)
        return !fail;
    *rval = JsValue_null;
    NodeArray found;
    NodeArray_init(&found);
    ErrorNumber err = DocNav_findAll(sd->document, &found, 1, DocNav_idOrName, 0, 0, JsString_chars(text),
                                     static_cast<std::uint32_t>(JsString_length(text)));
    // The node is wrapped before the array is freed, since the array is what holds it until then.
    // Freeing comes before the error test so that the failing path does not leak the array.
    JsObject* wrapper = found.count > 0 ? ScriptContext_wrapNode(sd, found.items[0]) : nullptr;
    NodeArray_free(sd->document, &found);
    if (err != Err_none)
        return !ScriptDocument_setStopStatus(sd, err);
    if (wrapper != nullptr)
        *rval = JsValue_fromObject(wrapper);
    return true;
}

// getElementsByName (a name filter) and getElementsByTagName (a tag filter):
// a new live collection over the whole document.
bool getElementsBy(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval, bool byTag)
{
    JsString* text = nullptr;
    bool fail = false;
    ScriptDocument* sd = oneTextArgument(cx, obj, argc, argv, &text, &fail);
    if (sd == nullptr)
        return !fail;
    *rval = JsValue_null;
    Umo_Node* node = nullptr;
    NodeCollection* found = nullptr;
    // Mode 1 asks for the collection itself, even for no match or a single one, so scripts get an
    // object with a length in each case. The node output is required by the call but stays unused
    // in this mode.
    ErrorNumber err = NodeCollection_query(sd->document, nullptr, byTag ? NodeFilter_tag : NodeFilter_name,
                                           JsString_chars(text), JsString_length(text), 1, &node, &found);
    if (err != Err_none)
        return !ScriptDocument_setStopStatus(sd, err);
    // On success the new object owns the collection and frees it later. On failure ownership stays
    // here, so it is freed and the script sees null.
    JsObject* collection = DomCollection_wrap(sd, sd->context->global, found, 0);
    if (collection == nullptr)
        NodeCollection_free(found);
    else
        *rval = JsValue_fromObject(collection);
    return true;
}

bool getElementsByName(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return getElementsBy(cx, obj, argc, argv, rval, false);
}

bool getElementsByTagName(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return getElementsBy(cx, obj, argc, argv, rval, true);
}

// Joins the arguments into one text and hands it to the loader in a single call. Markup split over
// arguments is thus parsed whole: write("<b", ">x") arrives as "<b>x". writeln adds one line end
// after the last argument, not after each, so writeln("a", "b") sends "ab" and then CR LF.
bool writeText(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, bool newLine)
{
    if (!Js_instanceOf(cx, obj, DomDocument_class(), argv))
        return false;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    char16_t* text = nullptr;
    for (unsigned i = 0; i < argc; ++i) {
        JsString* s = JsValue_isString(argv[i]) ? JsValue_toString(argv[i]) : Js_valueToString(cx, argv[i]);
        if (s == nullptr)
            s = Js_getEmptyString(cx);
        // Storing the converted string in its slot keeps it alive while its characters are copied.
        // An argument that cannot be converted counts as empty, and the remaining ones are still
        // written.
        argv[i] = JsValue_fromString(s);
        char16_t* piece = copyText(s);
        // A text that cannot grow keeps what it has.
        if (piece != nullptr) {
            if (char16_t* joined = UStr_append(text, piece); joined != nullptr)
                text = joined;
            Heap_free(piece);
        }
    }
    if (newLine) {
        if (char16_t* joined = UStr_append(text, u"\r\n"); joined != nullptr)
            text = joined;
    }
    // There is nothing to send when write was called without arguments; writeln() still gets past
    // this point, as its line end alone makes a text.
    if (text == nullptr)
        return true;
    // The loader parses the text at once, and runs the scripts in it on
    // this thread under the same (recursive) host lock.
    if (sd->writeCallback != nullptr) {
        // The text must live until the callback returns, as parsing happens inside it. Scripts run
        // by it may call write again; that is possible because the joined text is local to this
        // call and no shared buffer is used.
        ErrorNumber err = sd->writeCallback(ScriptDocument_getEngine(sd), text, UStr_len(text), sd->writeUser);
        if (ScriptDocument_setStopStatus(sd, err)) {
            Heap_free(text);
            return false;
        }
    }
    Heap_free(text);
    return true;
}

bool write(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue*)
{
    return writeText(cx, obj, argc, argv, false);
}

bool writeln(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue*)
{
    return writeText(cx, obj, argc, argv, true);
}

// Names bound to ScriptHost_doNothing still count as the document's own, so resolve does not look
// for elements called "open" or "focus". As in the property table, the null row ends the list and
// must stay last.
constexpr JsFunctionSpec k_methods[] = {
    {u"attachEvent", ScriptHost_doNothing, 0, 0, 0},
    {u"clear", ScriptHost_doNothing, 0, 0, 0},
    {u"close", ScriptHost_doNothing, 0, 0, 0},
    {u"createAttribute", ScriptHost_doNothing, 0, 0, 0},
    {u"createComment", ScriptHost_doNothing, 0, 0, 0},
    {u"createElement", createElement, 0, 0, 0},
    {u"createEventObject", ScriptHost_doNothing, 0, 0, 0},
    {u"createStyleSheet", ScriptHost_doNothing, 0, 0, 0},
    {u"createTextNode", createTextNode, 0, 0, 0},
    {u"detachEvent", ScriptHost_doNothing, 0, 0, 0},
    {u"elementFromPoint", ScriptHost_doNothing, 0, 0, 0},
    {u"execCommand", ScriptHost_doNothing, 0, 0, 0},
    {u"focus", ScriptHost_doNothing, 0, 0, 0},
    {u"getElementById", getElementById, 0, 0, 0},
    {u"getElementsByName", getElementsByName, 0, 0, 0},
    {u"getElementsByTagName", getElementsByTagName, 0, 0, 0},
    {u"hasFocus", ScriptHost_doNothing, 0, 0, 0},
    {u"mergeAttributes", ScriptHost_doNothing, 0, 0, 0},
    {u"open", ScriptHost_doNothing, 1, 0, 0},
    {u"queryCommandEnabled", ScriptHost_doNothing, 0, 0, 0},
    {u"queryCommandIndeterm", ScriptHost_doNothing, 0, 0, 0},
    {u"queryCommandState", ScriptHost_doNothing, 0, 0, 0},
    {u"queryCommandSupported", ScriptHost_doNothing, 0, 0, 0},
    {u"queryCommandValue", ScriptHost_doNothing, 0, 0, 0},
    {u"recalc", ScriptHost_doNothing, 0, 0, 0},
    {u"releaseCapture", ScriptHost_doNothing, 0, 0, 0},
    {u"setActive", ScriptHost_doNothing, 0, 0, 0},
    {u"write", write, 0, 0, 0},
    {u"writeln", writeln, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// The names of the class's properties and methods, sorted at compile time:
// every read of a name the document object lacks asks for one.
constexpr std::size_t k_ownNameCount = std::size(k_properties) - 1 + std::size(k_methods) - 1;
// Built from the two tables, so a new row in either is included without further work. The lambda
// fills exactly k_ownNameCount slots; the count leaves out the two null rows, and a null row in
// the middle would leave empty names in the array.
constexpr std::array<std::u16string_view, k_ownNameCount> k_ownNames = [] {
    std::array<std::u16string_view, k_ownNameCount> names{};
    std::size_t n = 0;
    for (const JsPropertySpec* p = k_properties; p->name != nullptr; ++p)
        names[n++] = p->name;
    for (const JsFunctionSpec* f = k_methods; f->name != nullptr; ++f)
        names[n++] = f->name;
    std::sort(names.begin(), names.end());
    return names;
}();

// The binary search compares by code unit, the same order the array was sorted in, so upper-case
// names come before lower-case ones and the match is case-sensitive: "URL" is an own name, "url"
// is not.
bool isOwnName(JsString* s)
{
    const std::u16string_view name(JsString_chars(s), JsString_length(s));
    return std::binary_search(k_ownNames.begin(), k_ownNames.end(), name);
}

// A name that is no property or method resolves to a form, image or
// element, kept as a read-only property from then on.
bool resolve(JsContext* cx, JsObject* obj, JsValue id)
{
    if (privateOf(cx, obj) == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    if (!JsValue_isString(id))
        return true;
    JsString* name = JsValue_toString(id);
    // Own names are left to the tables without a search of the tree. This also keeps page content
    // from taking their place: a form named "cookie" does not hide document.cookie.
    if (isOwnName(name))
        return true;
    JsValue value = JsValue_void;
    if (!DomDocument_lookupNamedItem(sd, obj, JsString_chars(name), JsString_length(name), &value))
        return false;
    // A miss defines nothing, so a later read of the same name asks again and can find an element
    // added in the meantime.
    if (JsValue_isVoid(value))
        return true;
    // The length is passed because the name comes from a script string and its count, not from a
    // literal. Once defined, the property answers by itself and this handler is no longer asked
    // for that name.
    return Js_defineProperty(cx, obj, JsString_chars(name), static_cast<std::ptrdiff_t>(JsString_length(name)),
                             value, nullptr, nullptr, JsProp_enumerate | JsProp_readOnly);
}

// Called by the engine when the object is collected. The record is absent if creation stopped
// before it was attached. The node part is released first, while the record is still valid, and
// the slot is cleared before the memory goes so that no stale pointer stays on the object.
void finalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<DocumentPrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    ScriptHost_releaseWrappedNode(&data->base, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

// The address of this object identifies the class: privateOf and the instance checks of the
// methods compare against it, so there must be one instance, shared through DomDocument_class.
const JsClass k_documentClass = ScriptHost_class(u"Document", {
    .getProperty = getProperty, .setProperty = setProperty, .resolve = resolve, .finalize = finalize});

// Gives null for an object of another class as well as for one without a record, which is why the
// handlers can test a single pointer.
DocumentPrivate* privateOf(JsContext* cx, JsObject* obj)
{
    return static_cast<DocumentPrivate*>(Js_getInstancePrivate(cx, obj, &k_documentClass, nullptr));
}

// Whether a host name is an address (digits and dots only, or bracketed).
bool isAddress(const char16_t* host, std::size_t n)
{
    // A leading bracket marks an IPv6 literal. An empty host would pass the loop below and count
    // as an address, but the caller has already ruled that out.
    if (n > 0 && host[0] == u'[')
        return true;
    for (std::size_t i = 0; i < n; ++i)
        if (!((host[i] >= u'0' && host[i] <= u'9') || host[i] == u'.'))
            return false;
    return true;
}

}  // namespace

const JsClass* DomDocument_class()
{
    return &k_documentClass;
}

// Builds the prototype on top of the node prototype, so that one has to be in place first, and
// this has to run before DomDocument_create, which reads documentProto. The prototype is stored as
// a root because a pointer in a C++ structure does not by itself keep an object from being
// collected.
bool DomDocument_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, sc->nodeProto, &k_documentClass, nullptr, 0, k_properties,
                                   k_methods, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->documentProto, proto, "script.proto.Document");
}

// The record is filled completely before it is attached, so the handlers cannot meet a half-made
// one. It is given no node, since this object stands for the document itself. Until Js_setPrivate
// succeeds the record belongs to this function, which frees it on failure; after that finalize
// does.
JsObject* DomDocument_create(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsContext* cx = sc->cx;
    auto* data = static_cast<DocumentPrivate*>(Js_alloc(cx, sizeof(DocumentPrivate)));
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, sizeof(*data));
    (void)ScriptHost_initNodePrivate(&data->base, DomType_document, sd, nullptr);
    JsObject* obj = Js_newObject(cx, &k_documentClass, sc->documentProto, sc->global);
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        Js_free(cx, data);
        return nullptr;
    }
    return obj;
}

namespace {

// The elements of tag (or tag2; none: any) whose id (how DocNav_idOnly) or
// id or name is name, as a new collection object.
bool severalNamed(JsContext* cx, ScriptDocument* sd, std::uint32_t how, std::uint32_t tag, std::uint32_t tag2,
                  const char16_t* name, std::size_t length, JsValue* value)
{
    NodeCollection* base = nullptr;
    ErrorNumber err = NodeCollection_create(sd->document, nullptr, &base);
    if (err == Err_none && tag != 0) {
        // Only the tag pairs of k_steps are provided for: a second tag stands for the images
        // filter, and a single one for the form tag. The id passed in is not used to build the
        // filter, so a step with another tag would need its own branch here.
        if (tag2 != 0)
            err = NodeCollection_addFilter(base, NodeFilter_images, nullptr, 0);
        else
            err = NodeCollection_addFilter(base, NodeFilter_tag, u"form", 4);
    }
    Umo_Node* node = nullptr;
    NodeCollection* narrowed = nullptr;
    if (err == Err_none)
        err = NodeCollection_narrow(base, how == DocNav_idOnly ? NodeFilter_id : NodeFilter_idOrName, name, length, 1,
                                    &node, &narrowed);
    // The narrowed collection is a clone with its own filters, so the base can go whether the call
    // succeeded or not.
    NodeCollection_free(base);
    if (err != Err_none) {
        if (err == Err_outOfMemory)
            Js_reportOutOfMemory(cx);
        return false;
    }
    JsObject* collection = DomCollection_wrap(sd, sd->context->global, narrowed, 0);
    if (collection == nullptr)
        NodeCollection_free(narrowed);
    else
        *value = JsValue_fromObject(collection);
    return true;
}

}  // namespace

bool DomDocument_lookupNamedItem(ScriptDocument* sd, JsObject* object, const char16_t* name, std::size_t length,
                                 JsValue* value)
{
    *value = JsValue_void;
    // A pending stop request is taken up before the work starts, because a lookup may walk the
    // tree up to three times and page scripts can cause many of them.
    if (sd == nullptr || sd->context == nullptr ||
        ScriptDocument_setStopStatus(sd, PalThread_stopRequested(ScriptDocument_getEngine(sd))))
        return false;
    JsContext* cx = sd->context->cx;
    if (object != nullptr && ScriptHost_sameOrigin(cx, object) == nullptr)
        return false;
    struct Step {
        std::uint32_t how;
        std::uint32_t tag;
        std::uint32_t tag2;
    };
    // The order sets the priority: a form wins over an image, and both win over other elements,
    // which match by id alone. If a form and an image are both named "x", the result is the form.
    // A step with a match ends the lookup, so results of different steps are not mixed.
    static constexpr Step k_steps[] = {
        {DocNav_idOrName, Tag_form, 0},
        {DocNav_idOrName, Tag_img, Tag_image},
        {DocNav_idOnly, 0, 0},
    };
    for (const Step& step : k_steps) {
        NodeArray found;
        NodeArray_init(&found);
        // Two hits are enough to tell a single element, returned directly, from several, returned
        // as a collection, so the search need not go on to the end.
        ErrorNumber err = DocNav_findAll(sd->document, &found, 2, step.how, step.tag, step.tag2, name,
                                         static_cast<std::uint32_t>(length));
        if (err != Err_none) {
            NodeArray_free(sd->document, &found);
            if (err == Err_outOfMemory)
                Js_reportOutOfMemory(cx);
            return false;
        }
        if (found.count == 0) {
            NodeArray_free(sd->document, &found);
            continue;
        }
        if (found.count == 1) {
            // Wrapped before the array is freed, as the array holds the node until then. A failed
            // wrap leaves the value void and still returns true, so the name counts as not found.
            JsObject* wrapper = ScriptContext_wrapNode(sd, found.items[0]);
            NodeArray_free(sd->document, &found);
            if (wrapper != nullptr)
                *value = JsValue_fromObject(wrapper);
            return true;
        }
        NodeArray_free(sd->document, &found);
        // Two or more: a collection of them, narrowed from the document's
        // elements of the step's tags by the name.
        return severalNamed(cx, sd, step.how, step.tag, step.tag2, name, length, value);
    }
    return true;
}

// Makes an element outside the tree and passes its reference to the caller, who must release it.
// The document is prepared for the tag first, and an error there ends the call before a node
// exists.
ErrorNumber DomDocument_createElementNode(Umo_Document* document, std::uint32_t tag, Umo_Node** node)
{
    ERR_TRY(Umo_Document_prepareElement(document, tag));
    ERR_TRY(Umo_Node_create(document, nullptr, Umo_Insert_discard, tag, node));
    // Controls get what their start tag would have given them: a text
    // field, a button, a list or one of its options.
    EngineContext* ctx = Umo_Document_getEngine(document);
    // Each link may be missing, for instance when the engine has no script host; the plain node is
    // then returned without control data.
    const ScriptFormHooks* hooks = ctx != nullptr && ctx->scriptHost != nullptr ? ctx->scriptHost->formHooks : nullptr;
    if (hooks != nullptr) {
        if (ErrorNumber err = hooks->createControl(document, *node, tag); err != Err_none) {
            // A control that could not be completed is taken back and the output cleared, so on
            // this error the caller has nothing to release.
            Umo_Node_release(document, *node);
            *node = nullptr;
            return err;
        }
    }
    return Err_none;
}

// Lets a script set the domain to the host itself or to a parent domain of it. True with nothing
// changed means there is no host to compare with; false means the text was refused or memory ran
// out. Comparison is against the host of the address and not an earlier setting, so after
// narrowing to "site.test" the full host can be set again.
bool DomDocument_setDomain(ScriptDocument* sd, const char16_t* text, std::size_t length)
{
    LocationPrivate* location = DomLocation_privateOf(sd);
    const Url* url = location != nullptr ? location->url : nullptr;
    char16_t* host = nullptr;
    if (url == nullptr || Url_getAuthority(url, nullptr, nullptr, &host, nullptr) != Err_none || host == nullptr ||
        host[0] == 0) {
        Heap_free(host);
        return true;  // nothing changes
    }
    const std::size_t hostLength = UStr_len(host);
    bool ok = false;
    bool equal = length == hostLength && std::memcmp(text, host, length * sizeof(char16_t)) == 0;
    if (equal) {
        ok = true;
    } else if (length > 0 && length < hostLength && !isAddress(host, hostLength) &&
               std::memcmp(host + hostLength - length, text, length * sizeof(char16_t)) == 0 &&
               host[hostLength - length - 1] == u'.') {
        // The suffix must hold a ".", a short last label needs a second
        // one, and no shared public suffix may become a domain.
        std::size_t dots = 0;
        std::size_t lastDot = 0;
        for (std::size_t i = 0; i < length; ++i)
            if (text[i] == u'.')
                ++dots, lastDot = i;
        // For "site.test" the last dot is at 4, so the last label has 9 - 4 - 1 = 4 characters and
        // one dot is enough. "b.uk" has one dot and a label of 2 and is refused, while "a.b.uk"
        // with two dots goes on to the suffix check. Without a dot the whole text is the label,
        // and the first condition already refuses it.
        const std::size_t lastLabel = dots > 0 ? length - lastDot - 1 : length;
        ok = dots > 0 && (lastLabel > 2 || dots >= 2) && text[0] != u'.';
        if (ok) {
            char* narrow = UStr_dupToNarrowN(text, length);
            if (narrow == nullptr) {
                Heap_free(host);
                return !ScriptDocument_setStopStatus(sd, Err_outOfMemory);
            }
            // Only A to Z are folded, by adding 32. The comparison with the host is
            // case-sensitive, so capitals can get this far if the host has them, and the suffix
            // lookup should not depend on them.
            for (char* p = narrow; *p != 0; ++p)
                *p = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p + 32) : *p;
            ok = !Cookie_isPublicSuffix(narrow);
            Heap_free(narrow);
        }
    }
    Heap_free(host);
    if (!ok)
        return false;
    // The copy is made before the old domain is freed, so running out of memory leaves the
    // previous setting intact. The flag is set even when the text equals the host, and from then
    // on the getter returns the stored text and not the host.
    char16_t* copy = UStr_dupN(text, length);
    if (copy == nullptr)
        return !ScriptDocument_setStopStatus(sd, Err_outOfMemory);
    Heap_free(location->domain);
    location->domain = copy;
    location->domainSet = 1;
    return true;
}
