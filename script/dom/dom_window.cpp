// The Window object: class hooks, properties, dialogs, timers and the
// navigation methods of a document's global object.
#include "script/dom/dom_window.h"
#include "script/dom/dom_classes.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/document/doc_nav.h"
#include "engine/document/doc_props.h"
#include "engine/document/document.h"
#include "engine/document/engine_events.h"
#include "engine/document/group_attrs.h"
#include "engine/document/module_hooks.h"
#include "engine/document/node.h"
#include "engine/document/node_events.h"
#include "engine/document/node_array.h"
#include "engine/document/node_ref.h"
#include "net/url.h"
#include "platform/heap.h"
#include "runtime/name_dict.h"
#include "script/builtins/js_string_class.h"
#include "script/dom/dom_collection.h"
#include "script/dom/dom_document.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/dom/script_timer.h"
#include "script/engine/class_api.h"
#include "script/engine/debug.h"
#include "script/engine/interp.h"
#include "script/engine/script.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/object.h"
#include "script/engine/runtime.h"

namespace {

// The host kind of the Window's private record.
constexpr std::uint32_t k_windowType = 1;

// The frame size a top-level document reports.
constexpr std::int32_t k_topWidth = 792;
constexpr std::int32_t k_topHeight = 653;

// The tag id of "frame".
constexpr std::uint32_t Tag_frame = 48;

// DomWindow_create allocates the record and ties it to the global object, DomWindow_release takes
// its roots away, and finalize frees it. The collector is given the addresses of the slots, so the
// record must not move or be freed while they are registered.
struct WindowPrivate {
    NodePrivate base;
    // Strings the window keeps, each slot a collector root while the
    // window lives: the status texts and the window's own name (a name
    // given by a script stays with this window; it renames no element).
    JsValue status;
    // Null means that no script has set a text, and the property then reads as the empty string.
    JsValue defaultStatus;
    // While this is null, reading the name falls back to the frame element that shows the
    // document.
    JsValue name;
    JsObject* frames;  // the frames collection, made on first use; a root once set
    // Set once the three string slots are registered, so that DomWindow_release knows whether to
    // unregister them. The frames slot isn't covered; it counts as registered when it is not null.
    int rooted;
};

// The ids by which the property table and the two hooks agree on a property. They are negative so
// that they stay apart from ordinary indexes such as window[0], and they must fit the int8 type.
enum WindowProperty : std::int8_t {
    Win_closed = -1,
    Win_defaultStatus = -2,
    Win_dialogArguments = -3,
    Win_dialogHeight = -4,
    Win_dialogLeft = -5,
    Win_dialogTop = -6,
    Win_dialogWidth = -7,
    Win_document = -8,
    Win_frames = -9,
    Win_frameElement = -10,
    Win_innerHeight = -12,
    Win_innerWidth = -13,
    Win_length = -14,
    Win_location = -15,
    Win_name = -17,
    Win_opener = -20,
    Win_parent = -21,
    Win_returnValue = -22,
    Win_screenLeft = -24,
    Win_screenTop = -25,
    Win_self = -26,
    Win_status = -27,
    Win_top = -28,
    Win_event = -30,
    Win_external = -32,
    Win_onblur = -33,
    Win_onerror = -34,
    Win_onfocus = -35,
    Win_onload = -36,
    Win_onmove = -37,
    Win_onresize = -38,
    Win_onunload = -39,
};

// ---- Helpers ----

WindowPrivate* privateOf(JsContext* cx, JsObject* obj);

// A heap copy of a string's characters, NUL-terminated; null without memory.
char16_t* copyText(JsString* s)
{
    // The extra unit holds the terminator. The copy comes from Heap_alloc, so callers give it back
    // with Heap_free and not with Js_free.
    std::size_t n = JsString_length(s);
    auto* out = static_cast<char16_t*>(Heap_alloc((n + 1) * sizeof(char16_t)));
    if (out == nullptr)
        return nullptr;
    if (n > 0)
        std::memcpy(out, JsString_chars(s), n * sizeof(char16_t));
    out[n] = 0;
    return out;
}

// Makes an engine string from NUL-terminated text. Null text counts as empty, and a failed
// allocation gives void instead of an error.
JsValue stringValue(JsContext* cx, const char16_t* text)
{
    std::size_t n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    JsString* s = JsString_newCopyN(cx, text != nullptr ? text : u"", n, 0);
    return s != nullptr ? JsValue_fromString(s) : JsValue_void;
}

JsValue emptyString(JsContext* cx)
{
    return JsValue_fromString(Js_getEmptyString(cx));
}

// The global object of another document, or null.
JsObject* globalOf(Umo_Document* document)
{
    return document != nullptr ? ScriptHost_getDocumentGlobal(document) : nullptr;
}

// The name of the frame element that shows the document; null when none.
// An error 1 or 46 goes to *err.
char16_t* frameName(Umo_Document* document, ErrorNumber* err)
{
    *err = Err_none;
    Umo_Document* opened = nullptr;
    Umo_Node* found = nullptr;
    char16_t* text = nullptr;
    ErrorNumber e = Umo_Document_getFrameElement(document, &opened, &found);
    // The two holders take the references over before the error is looked at, so they are given
    // back on success and failure alike. The frame is declared second and therefore destroyed
    // first, while the document it belongs to is still open.
    const Umo_DocumentOpen parent(opened);
    const Umo_NodeRef frame(found, Umo_NodeReleaser{opened});
    if (e == Err_none && parent != nullptr && frame != nullptr) {
        std::uint16_t key = 0;
        e = Umo_Group_getName(opened, frame.get(), &key);
        // Key 0 stands for an element without a name. The text found here is passed to the caller,
        // who frees it.
        if (e == Err_none && key != 0)
            text = NameDict_nameOf(Umo_Document_getNameDict(opened), key);
    }
    *err = e;
    return text;
}

// The handler type of an "on" property; -1 when it has none.
int handlerTypeOf(std::intptr_t tinyId)
{
    switch (tinyId) {
    case Win_onblur:
        return Umo_Event_onblur;
    case Win_onerror:
        return 3;
    case Win_onfocus:
        return Umo_Event_onfocus;
    case Win_onload:
        return Umo_Event_onload;
    case Win_onresize:
        return 10;
    case Win_onunload:
        return 1;
    // onmove ends up here: it is a declared property, but setProperty finds no handler type for it
    // and registers nothing.
    default:
        return -1;
    }
}

// ---- Class hooks ----

// The document's frames collection, made on first use and kept as a root
// in the window's record until the context goes.
JsObject* framesOf(ScriptDocument* sd, WindowPrivate* data)
{
    if (data->frames != nullptr)
        return data->frames;
    JsObject* frames = nullptr;
    DomCollection_create(sd, sd->context->global, nullptr, NodeFilter_frames, nullptr, 0, &frames, 0);
    // Storing through the root helper fills data->frames, which is what the first test looks at.
    // When either step fails the result is null.
    if (frames == nullptr || !ScriptContext_storeRooted(sd->context->cx, &data->frames, frames, "script.frames"))
        return nullptr;
    return frames;
}

// A named frame's property: the window of the document the first frame
// element of that id or name shows, or null.
bool getNamedFrame(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    *vp = JsValue_null;
    // A window of another origin isn't an error at this point: the read succeeds and yields null.
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr || !JsValue_isString(id))
        return true;
    JsString* name = JsValue_toString(id);
    Umo_Node* frame = nullptr;
    // The lookup runs again on each read, so the property follows the document as it is now and
    // not as it was when the property was defined.
    if (DocNav_findByIdOrName(sd->document, &frame, Tag_frame, JsString_chars(name),
                              static_cast<std::uint32_t>(JsString_length(name))) != Err_none ||
        frame == nullptr)
        return true;
    if (Umo_Document* child = Umo_Group_getSubDocument(sd->document, frame); child != nullptr)
        if (JsObject* window = ScriptHost_getDocumentGlobal(child); window != nullptr)
            *vp = JsValue_fromObject(window);
    // The lookup handed out a reference to the frame element, which has to go back whether or not
    // a window was found.
    Umo_Node_release(sd->document, frame);
    return true;
}

// Accepts an assignment without acting on it. The next read goes through getNamedFrame again and
// finds the frame's window as before.
bool setNamedFrame(JsContext*, JsObject*, JsId, JsValue*)
{
    return true;
}

// A property for the id and the name of every frame element of the
// document as it stands when the context is made.
bool defineNamedFrames(ScriptDocument* sd, JsObject* global)
{
    NodeArray frames;
    ErrorNumber err = NodeArray_collectByTag(sd->document, Tag_frame, &frames);
    bool ok = true;
    JsContext* cx = sd->context->cx;
    // A failed collection of the frames skips the loop but leaves ok true, so the window is still
    // created, just without these properties. A failed definition does make the creation fail.
    for (std::uint32_t i = 0; err == Err_none && ok && i < frames.count; ++i) {
        char16_t* id = nullptr;
        (void)Umo_Group_getIdText(sd->document, frames.items[i], &id);
        std::uint16_t key = 0;
        char16_t* name = nullptr;
        if (Umo_Group_getName(sd->document, frames.items[i], &key) == Err_none && key != 0)
            (void)Umo_Document_nameOf(sd->document, key, &name);
        // A frame with the id "a" and the name "b" becomes reachable as both window.a and
        // window.b; missing or empty texts are skipped.
        for (char16_t* text : {id, name})
            if (ok && text != nullptr && text[0] != 0)
                ok = Js_defineProperty(cx, global, text, -1, JsValue_null, getNamedFrame, setNamedFrame, 0);
        // Both texts belong to this loop and are freed in each pass, also in the one where a
        // definition failed.
        Heap_free(id);
        Heap_free(name);
    }
    NodeArray_free(sd->document, &frames);
    return ok;
}

// Answers reads of the window's properties. The order of the checks matters: first that the object
// is a window with a record, then the origin, and only then the kind of id, so that named
// properties pass the origin gate as well.
bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    WindowPrivate* data = privateOf(cx, obj);
    if (data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr) {
        *vp = JsValue_void;
        return false;
    }
    // String ids, such as a script's own global variables, keep the value already stored.
    if (!JsValue_isInt(id))
        return true;
    ScriptContext* sc = sd->context;
    switch (JsValue_toInt(id)) {
    case Win_closed:
        *vp = JsValue_false;
        break;
    // The slot is returned directly; being a root, it keeps the string alive while the window
    // lives.
    case Win_defaultStatus:
        *vp = data->defaultStatus != JsValue_null ? data->defaultStatus : emptyString(cx);
        break;
    case Win_status:
        *vp = data->status != JsValue_null ? data->status : emptyString(cx);
        break;
    // Properties without a real source here read as 0, whatever was assigned to them.
    case Win_dialogArguments:
    case Win_dialogHeight:
    case Win_dialogLeft:
    case Win_dialogTop:
    case Win_dialogWidth:
    case Win_returnValue:
    case Win_screenLeft:
    case Win_screenTop:
        *vp = JsValue_fromInt(0);
        break;
    case Win_frameElement:
        *vp = JsValue_null;
        break;
    case Win_opener:
        *vp = emptyString(cx);
        break;
    // Serves both "self" and "window", which share this id in the property table.
    case Win_self:
        *vp = JsValue_fromObject(sc->global);
        break;
    case Win_document:
        *vp = sc->document != nullptr ? JsValue_fromObject(sc->document) : JsValue_null;
        break;
    case Win_location:
        *vp = sc->location != nullptr ? JsValue_fromObject(sc->location) : JsValue_null;
        break;
    case Win_event:
        *vp = sc->event != nullptr ? JsValue_fromObject(sc->event) : JsValue_null;
        break;
    // Both ids need the same collection: frames hands it out, while length counts its members.
    case Win_frames:
    case Win_length: {
        JsObject* frames = framesOf(sd, data);
        if (JsValue_toInt(id) == Win_frames) {
            *vp = frames != nullptr ? JsValue_fromObject(frames) : JsValue_null;
            break;
        }
        std::uint32_t length = 0;
        NodeCollection* c = frames != nullptr ? DomCollection_getCollection(cx, frames) : nullptr;
        // A count that fails reads as 0 and doesn't stop the script.
        if (c != nullptr && NodeCollection_length(c, &length) != Err_none)
            length = 0;
        *vp = JsValue_fromInt(static_cast<std::intptr_t>(length));
        break;
    }
    case Win_external: {
        JsObject* external = DomExternal_create(sd, obj);
        *vp = external != nullptr ? JsValue_fromObject(external) : JsValue_void;
        break;
    }
    case Win_innerWidth:
    case Win_innerHeight: {
        NodeRef ref{};
        ErrorNumber err = NodeRef_ofFrameElement(sd->document, &ref);
        // A top-level document skips the measuring and reports the fixed 792 by 653. A framed one
        // reports the box found below, which stays 0 by 0 when the frame has no node to show.
        const bool top = err == Err_none && ref.kind == NodeRef_topLevel;
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        // A framed document measures the node that shows it in its frame
        // element, as laid out in the parent page (0 before that).
        if (err == Err_none && !top && ref.document != nullptr && ref.node != nullptr) {
            if (Umo_Node* shown = Umo_Group_getSubDocumentNode(ref.document, ref.node); shown != nullptr) {
                err = UmoLayout_boundingBox(ref.document, shown, &x, &y, &width, &height);
                Umo_Node_release(ref.document, shown);
            }
        }
        // Released ahead of the error check, so that the early return can't leave the reference
        // behind.
        NodeRef_release(&ref);
        // When the error is one that stops the script, the read itself fails and no size is handed
        // out.
        if (ScriptDocument_setStopStatus(sd, err))
            return false;
        *vp = JsValue_fromInt(top ? (JsValue_toInt(id) == Win_innerWidth ? k_topWidth : k_topHeight)
                                  : (JsValue_toInt(id) == Win_innerWidth ? width : height));
        break;
    }
    // A name set by a script wins. Otherwise the frame element is asked on each read, and the
    // answer is not kept in the slot.
    case Win_name: {
        if (data->name != JsValue_null) {
            *vp = data->name;
            break;
        }
        ErrorNumber err = Err_none;
        char16_t* text = frameName(sd->document, &err);
        if (ScriptDocument_setStopStatus(sd, err)) {
            // The text is owned here and must be freed on this path as well as after the
            // conversion below.
            Heap_free(text);
            return false;
        }
        *vp = text != nullptr ? stringValue(cx, text) : emptyString(cx);
        Heap_free(text);
        break;
    }
    // If page A shows B in a frame and B shows C, then in C top is A's window and parent is B's.
    // In B both are A's window, and in A both are its own.
    case Win_top:
    case Win_parent: {
        Umo_Document* topDocument = nullptr;
        Umo_Document_getTopDocument(sd->document, &topDocument);
        // Without a top document there is nothing to close, and the read fails.
        if (topDocument == nullptr) {
            *vp = JsValue_null;
            return false;
        }
        // Both are open references, given back with a close.
        if (topDocument == sd->document) {
            *vp = JsValue_fromObject(sc->global);
        } else if (JsValue_toInt(id) == Win_top) {
            JsObject* g = globalOf(topDocument);
            *vp = g != nullptr ? JsValue_fromObject(g) : JsValue_void;
        } else {
            Umo_Document* parent = nullptr;
            Umo_Document_getParent(sd->document, &parent);
            // When no parent document is found, *vp keeps the value it came in with.
            if (parent != nullptr) {
                JsObject* g = globalOf(parent);
                *vp = g != nullptr ? JsValue_fromObject(g) : JsValue_null;
                Umo_Document_close(parent);
            }
        }
        // Reached by the three branches above, so the reference to the top document is given back
        // once in each case.
        Umo_Document_close(topDocument);
        break;
    }
    default:
        break;  // the stored value stays
    }
    return true;
}

// Acts on assignments that have an effect beyond the stored value: location navigates, the texts
// and the name go into the window's record, and the "on" properties register handlers. The checks
// come in the same order as in getProperty.
bool setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    WindowPrivate* data = privateOf(cx, obj);
    if (data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    if (!JsValue_isInt(id))
        return true;
    const std::intptr_t tinyId = JsValue_toInt(id);
    switch (tinyId) {
    case Win_location: {
        // The value may be of a kind that needs converting. If that fails, the assignment has no
        // effect and the script goes on.
        JsString* s = Js_valueToString(cx, *vp);
        if (s == nullptr)
            return true;
        *vp = JsValue_fromString(s);
        char16_t* text = copyText(s);
        if (text == nullptr) {
            Js_reportOutOfMemory(cx);
            return false;
        }
        // Flag 1 is also what navigate() passes, and open() for the target "_self".
        DomWindow_loadUrl(sd, obj, text, 1);
        Heap_free(text);
        break;
    }
    case Win_defaultStatus:
    case Win_status:
    case Win_name:
        // Values that aren't strings leave the slot alone: after status = 5 a read still gives the
        // earlier text.
        if (JsValue_isString(*vp)) {
            // The slot gets a string of its own, and the old one stays in place until the copy has
            // succeeded.
            JsString* copy = JsString_newCopyN(cx, JsString_chars(JsValue_toString(*vp)),
                                               JsString_length(JsValue_toString(*vp)), 0);
            if (copy == nullptr)
                return false;
            JsValue& slot = tinyId == Win_status ? data->status
                            : tinyId == Win_name ? data->name
                                                 : data->defaultStatus;
            slot = JsValue_fromString(copy);
        }
        break;
    case Win_onblur:
    case Win_onerror:
    case Win_onfocus:
    case Win_onload:
    case Win_onresize:
    case Win_onunload: {
        // Window handlers hang on the document's flow node, so a document without one registers
        // nothing, although the assignment still succeeds.
        Umo_Node* flow = Umo_Document_getFlow(sd->document, 0);
        int type = handlerTypeOf(tinyId);
        if (flow == nullptr || type < 0)
            break;
        // Removing comes first, so that assigning a second function replaces the first one and
        // does not run beside it. Assigning something that isn't a function, such as null, just
        // takes the handler away.
        Umo_Group_removeHandlers(sd->document, flow, static_cast<std::uint32_t>(type));
        if (Js_getValueType(cx, *vp) == JsType_function) {
            ErrorNumber err = Umo_Group_addHandler(sd->document, flow, static_cast<std::uint32_t>(type), 0, nullptr,
                                                   nullptr, 0, static_cast<std::uintptr_t>(*vp), 1);
            if (ScriptDocument_setStopStatus(sd, err))
                return false;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

// Defines nothing ahead of a for-in loop; names that resolve could still supply are not looked up
// here.
bool enumerate(JsContext*, JsObject*)
{
    return true;
}

// Called for a name the window doesn't have yet. This is how a script can use an element's name as
// a global variable.
bool resolve(JsContext* cx, JsObject* obj, JsValue id)
{
    if (!JsValue_isString(id) || privateOf(cx, obj) == nullptr)
        return true;
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    // A global name that matches a form, image or element resolves to its
    // object, kept as a property from then on (a script's own variable of
    // that name replaces it).
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    JsString* name = JsValue_toString(id);
    JsValue value = JsValue_void;
    if (!DomDocument_lookupNamedItem(sd, nullptr, JsString_chars(name), JsString_length(name), &value))
        return false;
    // Void means that no element matches. Returning true without defining anything lets the engine
    // carry on with the name as unknown.
    if (JsValue_isVoid(value))
        return true;
    return Js_defineProperty(cx, obj, JsString_chars(name), static_cast<std::ptrdiff_t>(JsString_length(name)),
                             value, nullptr, nullptr, JsProp_enumerate);
}

// Frees the record when the collector takes the window object. DomWindow_release has to run before
// that, because the registered root slots lie inside this memory.
void finalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<WindowPrivate*>(Js_getPrivate(cx, obj));
    if (data == nullptr)
        return;
    // DomWindow_release makes the same call but leaves the record attached, so this can be the
    // second call for the same base.
    ScriptHost_releaseWrappedNode(&data->base, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

// The hooks above need privateOf, and privateOf needs the address of this class. That is why
// privateOf is declared early and defined after it.
const JsClass k_windowClass = ScriptHost_class(u"Window", {
    .getProperty = getProperty, .setProperty = setProperty, .enumerate = enumerate, .resolve = resolve,
    .finalize = finalize});

WindowPrivate* privateOf(JsContext* cx, JsObject* obj)
{
    // The class check gives null for an object that isn't a window, for instance when a script
    // calls a window method on some other object. The callers have to test for it.
    return static_cast<WindowPrivate*>(Js_getInstancePrivate(cx, obj, &k_windowClass, nullptr));
}

constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;
constexpr std::uint8_t P = JsProp_permanent;

// "window" lacks the enumerate flag, so a for-in loop lists "self" but not "window". The "on"
// properties are permanent, which keeps a script from deleting them.
constexpr JsPropertySpec k_properties[] = {
    {u"closed", Win_closed, E | R, nullptr, nullptr},
    {u"defaultStatus", Win_defaultStatus, E, nullptr, nullptr},
    {u"dialogArguments", Win_dialogArguments, E, nullptr, nullptr},
    {u"dialogHeight", Win_dialogHeight, E, nullptr, nullptr},
    {u"dialogLeft", Win_dialogLeft, E, nullptr, nullptr},
    {u"dialogTop", Win_dialogTop, E, nullptr, nullptr},
    {u"dialogWidth", Win_dialogWidth, E, nullptr, nullptr},
    {u"frameElement", Win_frameElement, E, nullptr, nullptr},
    {u"innerHeight", Win_innerHeight, E, nullptr, nullptr},
    {u"innerWidth", Win_innerWidth, E, nullptr, nullptr},
    {u"length", Win_length, E | R, nullptr, nullptr},
    {u"location", Win_location, E, nullptr, nullptr},
    {u"name", Win_name, E, nullptr, nullptr},
    {u"opener", Win_opener, E, nullptr, nullptr},
    {u"parent", Win_parent, E | R, nullptr, nullptr},
    {u"returnValue", Win_returnValue, E | R, nullptr, nullptr},
    {u"screenLeft", Win_screenLeft, E | R, nullptr, nullptr},
    {u"screenTop", Win_screenTop, E | R, nullptr, nullptr},
    {u"self", Win_self, E | R, nullptr, nullptr},
    {u"status", Win_status, E, nullptr, nullptr},
    {u"top", Win_top, E | R, nullptr, nullptr},
    {u"window", Win_self, R, nullptr, nullptr},
    {u"external", Win_external, E, nullptr, nullptr},
    {u"event", Win_event, E, nullptr, nullptr},
    {u"frames", Win_frames, E | R, nullptr, nullptr},
    {u"document", Win_document, E, nullptr, nullptr},
    {u"onblur", Win_onblur, E | P, nullptr, nullptr},
    {u"onerror", Win_onerror, E | P, nullptr, nullptr},
    {u"onfocus", Win_onfocus, E | P, nullptr, nullptr},
    {u"onload", Win_onload, E | P, nullptr, nullptr},
    {u"onmove", Win_onmove, E | P, nullptr, nullptr},
    {u"onresize", Win_onresize, E | P, nullptr, nullptr},
    {u"onunload", Win_onunload, E | P, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// ---- Methods ----

// Sends a dialog request, keeping the time the user spends in it out of
// the runaway-script clock. True when the application took it. The request
// carries the line of the script that asks.
bool runModalUi(JsContext* cx, ScriptDocument* sd, ScriptUiRequest* request)
{
    // Without a calling script frame the line stays as the caller set it, which is 0 in the zeroed
    // requests built below.
    if (JsFrame* frame = JsDebug_getScriptedCaller(cx, nullptr); frame != nullptr && frame->script != nullptr)
        request->line = JsScript_pcToLineNumber(cx, frame->script, frame->pc);
    ScriptHost* host = ScriptDocument_getEngine(sd) != nullptr ? ScriptDocument_getEngine(sd)->scriptHost : nullptr;
    // The clock is read on both sides of the request. A dialog opened at 1000 and answered at 6000
    // lets ScriptContext_afterDialog leave those 5000 units out.
    std::int64_t before = ScriptHost_now(host);
    bool taken = ScriptHost_requestUi(ScriptDocument_getEngine(sd), request);
    ScriptContext_afterDialog(sd, before, ScriptHost_now(host));
    return taken;
}

// The dialogs and the navigation methods act on the window they are called
// on, so they pass the same gate as its properties: a script may not raise
// dialogs in, or navigate, a window of another origin.
ScriptDocument* gate(JsContext* cx, JsObject* obj)
{
    // Null has two meanings: the object isn't a window, or its origin is refused. Callers that
    // must tell them apart ask privateOf once more.
    return privateOf(cx, obj) != nullptr ? ScriptHost_sameOrigin(cx, obj) : nullptr;
}

bool alert(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue*)
{
    ScriptDocument* sd = gate(cx, obj);
    // On an object that isn't a window the call quietly does nothing; on a window of another
    // origin it fails. confirm and prompt do the same.
    if (sd == nullptr)
        return privateOf(cx, obj) == nullptr;
    // A call without arguments converts void, so the dialog shows "undefined".
    JsString* s = Js_valueToString(cx, argc > 0 ? argv[0] : JsValue_void);
    if (s == nullptr)
        return false;
    argv[0] = JsValue_fromString(s);
    char16_t* text = copyText(s);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    ScriptUiRequest request{};
    request.kind = ScriptUi_alert;
    request.text = text;
    bool taken = runModalUi(cx, sd, &request);
    Heap_free(text);
    // Unlike confirm and prompt, alert fails when the application doesn't take the request, and
    // that ends the script.
    return taken;
}

bool confirm(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    ScriptDocument* sd = gate(cx, obj);
    if (sd == nullptr)
        return privateOf(cx, obj) == nullptr;
    JsString* s = Js_valueToString(cx, argc > 0 ? argv[0] : JsValue_void);
    if (s == nullptr)
        return false;
    argv[0] = JsValue_fromString(s);
    char16_t* text = copyText(s);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    ScriptUiRequest request{};
    request.kind = ScriptUi_confirm;
    request.text = text;
    // The result is set only when the dialog was taken and the answer fits the engine's integer
    // range. Otherwise *rval stays untouched and the call still succeeds.
    if (runModalUi(cx, sd, &request) && JsValue_intFits(request.answer))
        *rval = JsValue_fromInt(request.answer);
    Heap_free(text);
    return true;
}

bool prompt(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    ScriptDocument* sd = gate(cx, obj);
    if (sd == nullptr)
        return privateOf(cx, obj) == nullptr;
    // Without a message no dialog is raised, whereas alert and confirm would show one.
    if (argc == 0)
        return true;
    JsString* s = Js_valueToString(cx, argv[0]);
    if (s == nullptr)
        return true;
    argv[0] = JsValue_fromString(s);
    ScriptUiRequest request{};
    request.kind = ScriptUi_prompt;
    char16_t* text = copyText(s);
    // prompt gives up quietly where alert and confirm report the lack of memory.
    if (text == nullptr)
        return true;
    request.text = text;
    // A default text only with exactly two arguments.
    if (argc == 2) {
        JsString* d = Js_valueToString(cx, argv[1]);
        if (d == nullptr) {
            // The message was already copied, so it has to be freed on this exit.
            Heap_free(text);
            return true;
        }
        argv[1] = JsValue_fromString(d);
        // If this copy fails the pointer is null, and the dialog is raised without a default text.
        request.defaultText = copyText(d);
    }
    if (runModalUi(cx, sd, &request) && request.answerText != nullptr)
        *rval = stringValue(cx, request.answerText);
    // The answer comes back in the request and is owned here from then on, so whoever fills it in
    // must allocate it from the same heap.
    Heap_free(request.answerText);
    Heap_free(request.defaultText);
    Heap_free(text);
    return true;
}

// Common part of setTimeout and setInterval, which differ only in repeat. The result is preset to
// 0, so each early exit reports that no timer was made.
bool setTimer(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval, int repeat)
{
    *rval = JsValue_fromInt(0);
    if (privateOf(cx, obj) == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    double delay = 0;
    // Both the action and the delay are required: setTimeout(f) creates nothing, returns 0 and
    // raises no error of its own.
    if (argc < 2 || !Js_valueToNumber(cx, argv[1], &delay))
        return true;
    char16_t* code = nullptr;
    JsValue function = JsValue_null;
    const JsType type = Js_getValueType(cx, argv[0]);
    // A function is passed on as a value, while a string or another object is turned into source
    // text. Numbers, booleans and undefined are reported as an error.
    if (type == JsType_function) {
        function = argv[0];
    } else if (type == JsType_string || type == JsType_object) {
        JsString* s = Js_valueToString(cx, argv[0]);
        if (s == nullptr)
            return true;
        argv[0] = JsValue_fromString(s);
        std::size_t n = JsString_length(s);
        // Taken from the engine's allocator, unlike the copies made by copyText, and so released
        // with Js_free.
        code = static_cast<char16_t*>(Js_alloc(cx, (n + 1) * sizeof(char16_t)));
        if (code == nullptr)
            return true;
        if (n > 0)
            std::memcpy(code, JsString_chars(s), n * sizeof(char16_t));
        code[n] = 0;
    } else {
        Js_reportError(cx, "useless timer call (missing quotes around argument?)");
        return false;
    }
    // Arguments after the delay go to a function but not to source text: setTimeout(f, 100, 1, 2)
    // has argc 4 and passes 2 arguments starting at argv[2]. The subtraction can't wrap because
    // argc is at least 2 here.
    std::uint32_t id = ScriptTimer_create(sd, DomWindow_delayOf(delay), repeat, code, function,
                                          function != JsValue_null ? argv + 2 : nullptr,
                                          function != JsValue_null ? argc - 2 : 0);
    // With id 0 no timer took the text over, so it is freed here. In the other case it belongs to
    // the timer.
    if (id == 0) {
        Js_free(cx, code);
        return false;
    }
    *rval = JsValue_intFits(id) ? JsValue_fromInt(id) : JsValue_fromInt(0);
    return true;
}

bool setTimeout(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return setTimer(cx, obj, argc, argv, rval, 0);
}

bool setInterval(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    return setTimer(cx, obj, argc, argv, rval, 1);
}

// Serves clearTimeout and clearInterval alike, so either one can stop a timer made by the other's
// counterpart.
bool clearTimer(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue*)
{
    if (privateOf(cx, obj) == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    // Skips undefined and the 0 that setTimer returns when it made no timer, so clearing such a
    // result does no harm.
    if (argc > 0 && JsValue_isInt(argv[0]) && JsValue_toInt(argv[0]) > 0)
        ScriptTimer_clear(sd, static_cast<std::uint32_t>(JsValue_toInt(argv[0])));
    return true;
}

bool navigate(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    *rval = JsValue_fromInt(0);
    // The argument isn't converted: anything but a string gives null and no navigation, while an
    // accepted call returns 0.
    if (privateOf(cx, obj) == nullptr || argc < 1 || !JsValue_isString(argv[0])) {
        *rval = JsValue_null;
        return true;
    }
    ScriptDocument* sd = gate(cx, obj);
    if (sd == nullptr)
        return false;
    char16_t* text = copyText(JsValue_toString(argv[0]));
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    DomWindow_loadUrl(sd, obj, text, 1);
    Heap_free(text);
    return true;
}

// Navigates but never returns a window object; the result is void on each path. Two string
// arguments are needed, so open with just a URL does nothing.
bool open(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue* rval)
{
    *rval = JsValue_void;
    if (privateOf(cx, obj) == nullptr || argc < 2 || !JsValue_isString(argv[0]) || !JsValue_isString(argv[1]))
        return true;
    ScriptDocument* sd = gate(cx, obj);
    if (sd == nullptr)
        return false;
    JsString* url = JsValue_toString(argv[0]);
    JsString* target = JsValue_toString(argv[1]);
    // An empty URL would be ignored by DomWindow_loadUrl, so it is answered with a posted load
    // result instead.
    if (JsString_length(url) == 0) {
        EngineContext* ctx = ScriptDocument_getEngine(sd);
        Umo_LoadResultPost result{12, 0, nullptr, nullptr};
        (void)Umo_postLoadResult(sd->document, ctx != nullptr ? ctx->mainQueue : nullptr, &result);
        return true;
    }
    char16_t* text = copyText(url);
    if (text == nullptr) {
        Js_reportOutOfMemory(cx);
        return false;
    }
    static constexpr char16_t k_self[] = u"_self";
    // The length is compared first, which keeps the loop from reading past a shorter target.
    bool self = JsString_length(target) == 5;
    for (std::size_t i = 0; self && i < 5; ++i) {
        char16_t c = JsString_chars(target)[i];
        // Capitals are folded by adding 32, so "_SELF" matches: S (83) becomes s (115), while the
        // underscore lies outside A to Z and stays as it is.
        self = (c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c) == k_self[i];
    }
    // "_self" loads with flag 1, as an assignment to location does; other targets, such as
    // "_blank", load with 9.
    DomWindow_loadUrl(sd, obj, text, self ? 1 : 9);
    Heap_free(text);
    return true;
}

// Changes no size itself: it posts a notice with the two numbers to the engine's main queue, and
// code tells resizeBy (10) from resizeTo (11).
bool resize(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, std::uint32_t code)
{
    if (privateOf(cx, obj) == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    if (argc < 2)
        return true;
    double x = 0;
    double y = 0;
    // Both values must convert, or nothing is posted and the call still succeeds.
    if (!Js_valueToNumber(cx, argv[0], &x) || !Js_valueToNumber(cx, argv[1], &y))
        return true;
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    // The clamping made for timer delays serves the two distances as well, so NaN becomes 0 and
    // huge values stop at the int32 limits.
    Umo_ScriptNotice notice{code, nullptr, DomWindow_delayOf(x), DomWindow_delayOf(y), 0};
    (void)Umo_postScriptNotice(ctx != nullptr ? ctx->mainQueue : nullptr, &notice);
    return true;
}

bool resizeBy(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue*)
{
    return resize(cx, obj, argc, argv, 10);
}

bool resizeTo(JsContext* cx, JsObject* obj, unsigned argc, JsValue* argv, JsValue*)
{
    return resize(cx, obj, argc, argv, 11);
}

// Methods without support are listed with ScriptHost_doNothing, so a script that calls them
// carries on and doesn't stop at a missing function. The number after the function is its declared
// argument count.
constexpr JsFunctionSpec k_methods[] = {
    {u"alert", alert, 1, 0, 0},
    {u"attachEvent", ScriptHost_doNothing, 2, 0, 0},
    {u"blur", ScriptHost_doNothing, 1, 0, 0},
    {u"clearInterval", clearTimer, 1, 0, 0},
    {u"clearTimeout", clearTimer, 1, 0, 0},
    {u"close", ScriptHost_doNothing, 0, 0, 0},
    {u"confirm", confirm, 1, 0, 0},
    {u"createPopup", ScriptHost_doNothing, 0, 0, 0},
    {u"detachEvent", ScriptHost_doNothing, 2, 0, 0},
    {u"execScript", ScriptHost_doNothing, 2, 0, 0},
    {u"focus", ScriptHost_doNothing, 1, 0, 0},
    {u"moveTo", ScriptHost_doNothing, 2, 0, 0},
    {u"moveBy", ScriptHost_doNothing, 2, 0, 0},
    {u"navigate", navigate, 0, 0, 0},
    {u"open", open, 1, 0, 0},
    {u"print", ScriptHost_doNothing, 0, 0, 0},
    {u"prompt", prompt, 2, 0, 0},
    {u"resizeBy", resizeBy, 2, 0, 0},
    {u"resizeTo", resizeTo, 2, 0, 0},
    {u"scroll", ScriptHost_doNothing, 1, 0, 0},
    {u"scrollBy", ScriptHost_doNothing, 2, 0, 0},
    {u"scrollTo", ScriptHost_doNothing, 2, 0, 0},
    {u"setActive", ScriptHost_doNothing, 0, 0, 0},
    {u"setInterval", setInterval, 2, 0, 0},
    {u"setTimeout", setTimeout, 2, 0, 0},
    {u"showHelp", ScriptHost_doNothing, 0, 0, 0},
    {u"showModalDialog", ScriptHost_doNothing, 1, 0, 0},
    {u"showModelessDialog", ScriptHost_doNothing, 1, 0, 0},
    {u"escape", JsGlobal_escape, 1, 0, 0},
    {u"unescape", JsGlobal_unescape, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// Tells DomWindow_loadUrl whether a page came over HTTP or HTTPS, the two cases in which file
// targets are refused.
bool isNetwork(std::uint32_t scheme)
{
    return scheme == UrlScheme_http || scheme == UrlScheme_https;
}

}  // namespace

// The class has internal linkage, so its address is handed out as an untyped pointer.
const void* DomWindow_tables()
{
    return &k_windowClass;
}

// Turns a script number into an int32 by cutting off the fraction and clamping: 250.9 gives 250,
// -1.5 gives -1, and 3000000000 gives 2147483647.
std::int32_t DomWindow_delayOf(double value)
{
    // NaN has to be caught first. It compares false with both limits and would reach the cast,
    // which is undefined for it and for values out of range.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Builds the global object in a fixed order: the object and its root, the private record, the
// roots inside the record, then classes, properties, methods and named frames. A false result can
// leave part of this in place.
bool DomWindow_create(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsContext* cx = sc->cx;
    Js_setContextPrivate(cx, sd);
    JsObject* global = Js_newObject(cx, &k_windowClass, nullptr, nullptr);
    // The object is rooted before anything else is allocated, since a collection in between could
    // otherwise take it.
    if (global == nullptr || !ScriptContext_storeRooted(cx, &sc->global, global, "script.window"))
        return false;
    Js_setGlobalObject(cx, global);
    auto* data = static_cast<WindowPrivate*>(Js_alloc(cx, sizeof(WindowPrivate)));
    if (data == nullptr)
        return false;
    // Zeroing makes frames null and rooted 0, the states that framesOf and DomWindow_release test
    // for.
    std::memset(data, 0, sizeof(*data));
    (void)ScriptHost_initNodePrivate(&data->base, k_windowType, sd, nullptr);
    if (!Js_setPrivate(cx, global, data)) {
        // The record is not attached at this point, so it must be freed by hand. Once it is
        // attached finalize frees it, which is why the later failures just return.
        Js_free(cx, data);
        return false;
    }
    if (!Js_addRoot(cx, &data->status) || !Js_addRoot(cx, &data->defaultStatus) || !Js_addRoot(cx, &data->name)) {
        (void)Js_removeRoot(cx, &data->status);
        (void)Js_removeRoot(cx, &data->defaultStatus);
        return false;
    }
    // Set only after the three registrations have succeeded, so that DomWindow_release removes
    // them as a group.
    data->rooted = 1;
    if (!Js_initStandardClasses(cx, global) || !Js_defineProperties(cx, global, k_properties))
        return false;
    if (!Js_defineFunctions(cx, global, k_methods))
        return false;
    // Comes last, when the global already has its built-in names and its record.
    return defineNamedFrames(sd, global);
}

// Cuts the window's ties to the collector and the document but leaves the record itself to
// finalize. The context must still exist, since the roots are removed through it.
void DomWindow_release(ScriptDocument* sd)
{
    ScriptContext* sc = sd != nullptr ? sd->context : nullptr;
    if (sc == nullptr || sc->cx == nullptr || sc->global == nullptr)
        return;
    auto* data = static_cast<WindowPrivate*>(Js_getPrivate(sc->cx, sc->global));
    if (data == nullptr)
        return;
    if (data->rooted != 0) {
        (void)Js_removeRoot(sc->cx, &data->status);
        (void)Js_removeRoot(sc->cx, &data->defaultStatus);
        (void)Js_removeRoot(sc->cx, &data->name);
        // Clearing the flag keeps a second call from removing the same roots again.
        data->rooted = 0;
    }
    if (data->frames != nullptr) {
        (void)Js_removeRoot(sc->cx, &data->frames);
        data->frames = nullptr;
    }
    // The slots no longer protect their strings, so they are emptied as well; a later read then
    // takes the fallback and doesn't touch a collected string.
    data->status = data->defaultStatus = data->name = JsValue_null;
    ScriptHost_releaseWrappedNode(&data->base, sc->cx);
}

// The common path for location, navigate and open. It reports nothing back: empty text, an
// unusable URL or a refused target simply leaves the page where it is.
void DomWindow_loadUrl(ScriptDocument* sd, JsObject*, const char16_t* text, std::uint32_t flags)
{
    if (sd == nullptr || text == nullptr || text[0] == 0)
        return;
    EngineContext* ctx = ScriptDocument_getEngine(sd);
    Url* url = Url_create(text);
    if (url == nullptr)
        return;
    NodeRef where{};
    // Finds the place where the document is shown, so that a framed page navigates its own frame.
    if (NodeRef_ofFrameElement(sd->document, &where) != Err_none) {
        Url_destroy(url);
        return;
    }
    Url* base = nullptr;
    Url* resolved = nullptr;
    // The text is resolved against the document's own URL: "next.html" in a page at
    // /docs/index.html leads to /docs/next.html. Without a base URL nothing is loaded, not even
    // for a complete address.
    if (Umo_Document_getUrl(sd->document, &base) == Err_none && base != nullptr)
        resolved = Url_resolve(base, url);
    Url_destroy(url);
    // A page from the network may not send the browser to a local file.
    if (resolved != nullptr && base != nullptr && isNetwork(Url_getScheme(base)) &&
        Url_getScheme(resolved) == UrlScheme_file) {
        Url_destroy(resolved);
        resolved = nullptr;
    }
    // The base may go only now, because the scheme check above still reads it.
    Url_destroy(base);
    if (resolved != nullptr) {
        // The resolved URL is handed over with this call and is not destroyed here afterwards.
        Umo_navigate(ctx, sd->document, resolved, &where, flags, nullptr);
        // A navigation started while an event handler runs also marks that event as cancelled.
        // This happens only when a navigation was really requested, not for a refused or
        // unresolved URL.
        if (sd->context != nullptr && sd->context->handlerRunning != 0)
            sd->context->eventCancelled = 1;
    }
    NodeRef_release(&where);
}
