// The Event class and the context's one event object.
#include "script/dom/dom_event.h"

#include <cstring>

#include "engine/document/engine_events.h"
#include "engine/document/node_events.h"
#include "script/dom/script_context.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"
#include "script/engine/number.h"
#include "script/engine/runtime.h"

namespace {

// Gives scripts one global event object and keeps the native record behind it in step with the
// handler that runs. DomEvent_initClass must come first, because DomEvent_create builds the object
// from the prototype it stores; DomEvent_fill then loads or resets the record, and
// DomEvent_release frees it. Script access arrives at getProperty and setProperty with the
// negative numbers below as ids and has to pass the same-origin gate. Many reads have a fixed
// answer; the record supplies the pointer position, button, source and returnValue.
enum EventProperty : std::int8_t {
    Ev_altKey = -1,
    Ev_altLeft = -2,
    Ev_button = -3,
    Ev_cancelBubble = -4,
    Ev_clientX = -5,
    Ev_clientY = -6,
    Ev_ctrlKey = -7,
    Ev_ctrlLeft = -8,
    Ev_dataFld = -9,
    Ev_fromElement = -10,
    Ev_keyCode = -11,
    Ev_nextPage = -12,
    Ev_offsetX = -13,
    Ev_offsetY = -14,
    Ev_contentOverflow = -15,
    Ev_propertyName = -16,
    Ev_qualifier = -17,
    Ev_reason = -18,
    Ev_recordset = -19,
    Ev_repeat = -20,
    Ev_returnValue = -21,
    Ev_saveType = -22,
    Ev_screenX = -23,
    Ev_screenY = -24,
    Ev_shiftKey = -25,
    Ev_shiftLeft = -26,
    Ev_srcElement = -27,
    Ev_srcFilter = -28,
    Ev_srcUrn = -29,
    Ev_toElement = -30,
    Ev_type = -31,
    Ev_wheelData = -32,
    Ev_x = -33,
    Ev_y = -34,
    Ev_bookmarks = -35,
    Ev_boundElements = -36,
    Ev_dataTransfer = -37,
};

// The input words of a pointer event that hold its position.
constexpr std::uint32_t k_pointerXWord = 3;
constexpr std::uint32_t k_pointerYWord = 4;

constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;

// The entries carry no getter or setter, so access goes through the class hooks: a read of clientX
// reaches getProperty with id -5. The entry with a null name ends the table.
constexpr JsPropertySpec k_properties[] = {
    {u"altKey", Ev_altKey, E, nullptr, nullptr},
    {u"altLeft", Ev_altLeft, E, nullptr, nullptr},
    {u"button", Ev_button, E, nullptr, nullptr},
    {u"cancelBubble", Ev_cancelBubble, E, nullptr, nullptr},
    {u"clientX", Ev_clientX, E, nullptr, nullptr},
    {u"clientY", Ev_clientY, E, nullptr, nullptr},
    {u"contentOverflow", Ev_contentOverflow, E, nullptr, nullptr},
    {u"ctrlKey", Ev_ctrlKey, E, nullptr, nullptr},
    {u"ctrlLeft", Ev_ctrlLeft, E, nullptr, nullptr},
    {u"dataFld", Ev_dataFld, E, nullptr, nullptr},
    {u"fromElement", Ev_fromElement, E, nullptr, nullptr},
    {u"keyCode", Ev_keyCode, E, nullptr, nullptr},
    {u"nextPage", Ev_nextPage, E, nullptr, nullptr},
    {u"offsetX", Ev_offsetX, E, nullptr, nullptr},
    {u"offsetY", Ev_offsetY, E, nullptr, nullptr},
    {u"propertyName", Ev_propertyName, E, nullptr, nullptr},
    {u"qualifier", Ev_qualifier, E, nullptr, nullptr},
    {u"reason", Ev_reason, E, nullptr, nullptr},
    {u"recordset", Ev_recordset, E, nullptr, nullptr},
    {u"repeat", Ev_repeat, E, nullptr, nullptr},
    {u"returnValue", Ev_returnValue, E, nullptr, nullptr},
    {u"saveType", Ev_saveType, E, nullptr, nullptr},
    {u"screenX", Ev_screenX, E, nullptr, nullptr},
    {u"screenY", Ev_screenY, E, nullptr, nullptr},
    {u"shiftKey", Ev_shiftKey, E, nullptr, nullptr},
    {u"shiftLeft", Ev_shiftLeft, E, nullptr, nullptr},
    {u"srcElement", Ev_srcElement, E, nullptr, nullptr},
    {u"srcFilter", Ev_srcFilter, E, nullptr, nullptr},
    {u"srcUrn", Ev_srcUrn, E, nullptr, nullptr},
    {u"toElement", Ev_toElement, E, nullptr, nullptr},
    {u"type", Ev_type, E, nullptr, nullptr},
    {u"wheelData", Ev_wheelData, E, nullptr, nullptr},
    {u"x", Ev_x, E, nullptr, nullptr},
    {u"y", Ev_y, E, nullptr, nullptr},
    {u"bookmarks", Ev_bookmarks, E | R, nullptr, nullptr},
    {u"boundElements", Ev_boundElements, E | R, nullptr, nullptr},
    {u"dataTransfer", Ev_dataTransfer, E | R, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);

// Nothing is freed here because DomEvent_release gives the record back and detaches it from the
// object.
void finalize(JsContext*, JsObject*)
{
    // The record belongs to the context and goes with it.
}

const JsClass k_eventClass =
    ScriptHost_class(u"Event", {.getProperty = getProperty, .setProperty = setProperty, .finalize = finalize});

// Gives null for an object of another class and for an Event without a record, such as one a
// script builds with new or one already released. Callers take null as nothing to do.
EventPrivate* privateOf(JsContext* cx, JsObject* obj)
{
    return static_cast<EventPrivate*>(Js_getInstancePrivate(cx, obj, &k_eventClass, nullptr));
}

// Succeeds without attaching a record, so reads on an object a script constructs leave the value
// as it was. DomEvent_initClass reports failure if the prototype has no constructor.
bool construct(JsContext*, JsObject*, unsigned, JsValue*, JsValue*)
{
    return true;
}

bool getProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id))
        return true;
    EventPrivate* data = privateOf(cx, obj);
    if (data == nullptr)
        return true;
    ScriptDocument* sd = ScriptHost_sameOrigin(cx, obj);
    if (sd == nullptr)
        return false;
    switch (JsValue_toInt(id)) {
    // These flags are constants, not state: after cancelBubble = true the answer is false again,
    // because setProperty ends by reading back.
    case Ev_altKey:
    case Ev_altLeft:
    case Ev_cancelBubble:
    case Ev_ctrlKey:
    case Ev_ctrlLeft:
    case Ev_repeat:
    case Ev_shiftKey:
    case Ev_shiftLeft:
        *vp = JsValue_false;
        return true;
    case Ev_button:
        // The pointer of a touch screen has one button: a pointer event is
        // the primary button's, any other event presses none.
        *vp = JsValue_fromInt(static_cast<std::intptr_t>(data->button));
        return true;
    case Ev_clientX:
        *vp = JsValue_fromInt(data->pointerX);
        return true;
    case Ev_clientY:
        *vp = JsValue_fromInt(data->pointerY);
        return true;
    // type is among these, so a script cannot learn the kind of event from it.
    case Ev_dataFld:
    case Ev_nextPage:
    case Ev_propertyName:
    case Ev_qualifier:
    case Ev_type:
        *vp = JsValue_fromString(Js_getEmptyString(cx));
        return true;
    case Ev_fromElement:
    case Ev_recordset:
    case Ev_toElement:
    case Ev_dataTransfer:
        *vp = JsValue_void;
        return true;
    case Ev_keyCode:
    case Ev_offsetX:
    case Ev_offsetY:
    case Ev_reason:
    case Ev_screenX:
    case Ev_screenY:
    case Ev_x:
    case Ev_y:
        *vp = JsValue_fromInt(0);
        return true;
    case Ev_returnValue:
        *vp = JsValue_fromBoolean(data->returnValue != 0);
        return true;
    // If the string cannot be made, the script reads null and no error is raised.
    case Ev_saveType: {
        JsString* s = Js_newStringFromBytes(cx, "HTML", 4);
        *vp = s != nullptr ? JsValue_fromString(s) : JsValue_null;
        return true;
    }
    case Ev_srcElement:
        *vp = data->source != 0 ? data->source : JsValue_null;
        return true;
    // Both names give the same object, the context's fakeArray, so what a script stores on one
    // shows on the other.
    case Ev_bookmarks:
    case Ev_boundElements:
        *vp = sd->context->fakeArray != nullptr ? JsValue_fromObject(sd->context->fakeArray) : JsValue_null;
        return true;
    default:
        return true;  // contentOverflow, srcFilter, srcUrn, wheelData keep what was stored
    }
}

// Only returnValue reaches the record. The closing read replaces the assigned value with what the
// object reports: screenX = 5 turns into 0, while wheelData = 5 stays 5 because getProperty leaves
// that id alone.
bool setProperty(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    EventPrivate* data = privateOf(cx, obj);
    if (data == nullptr || !JsValue_isInt(id))
        return true;
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    if (JsValue_toInt(id) == Ev_returnValue) {
        // A boolean is taken directly and other types are converted; a failed conversion leaves
        // returnValue unchanged and reports no failure.
        bool flag = true;
        if (JsValue_isBoolean(*vp))
            flag = JsValue_toBoolean(*vp);
        else if (!Js_valueToBoolean(cx, *vp, &flag))
            return true;
        data->returnValue = flag ? 1 : 0;
    }
    return getProperty(cx, obj, id, vp);
}

}  // namespace

bool DomEvent_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto =
        Js_initClass(sc->cx, sc->global, nullptr, &k_eventClass, construct, 0, k_properties, nullptr, nullptr, nullptr);
    // A null prototype, or one without a constructor, fails the set-up. The stored root keeps the
    // prototype for DomEvent_create.
    if (proto == nullptr || Js_getConstructor(sc->cx, proto) == nullptr)
        return false;
    return ScriptContext_storeRooted(sc->cx, &sc->eventProto, proto, "script.proto.Event");
}

JsObject* DomEvent_create(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsContext* cx = sc->cx;
    // The record is zeroed by hand, so the position, button and cancelDefault start at 0;
    // returnValue needs its explicit 1, as 0 would read as false.
    auto* data = static_cast<EventPrivate*>(Js_alloc(cx, sizeof(EventPrivate)));
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, sizeof(*data));
    (void)ScriptHost_initNodePrivate(&data->header, DomType_event, sd, nullptr);
    data->returnValue = 1;
    data->source = JsValue_null;
    JsObject* obj = Js_defineObject(cx, sc->global, u"event", &k_eventClass, sc->eventProto, JsProp_enumerate);
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        ScriptHost_releaseWrappedNode(&data->header, cx);
        Js_free(cx, data);
        return nullptr;
    }
    return obj;
}

// Finds the record through sc->event, which DomEvent_create does not set; until the object is
// stored there the answer is null.
EventPrivate* DomEvent_privateOf(ScriptDocument* sd)
{
    ScriptContext* sc = sd != nullptr ? sd->context : nullptr;
    return sc != nullptr && sc->event != nullptr ? privateOf(sc->cx, sc->event) : nullptr;
}

void DomEvent_fill(ScriptDocument* sd, JsObject* event, const Umo_HandlerRequest* request, JsObject* source)
{
    EventPrivate* data = sd != nullptr && sd->context != nullptr && event != nullptr ? privateOf(sd->context->cx, event)
                                                                                    : nullptr;
    if (data == nullptr)
        return;
    // The rest values are written before the request is looked at, so nothing of an earlier run
    // remains when it is null or not a pointer event.
    data->pointerX = 0;
    data->pointerY = 0;
    data->cancelDefault = 0;
    data->returnValue = 1;
    data->source = JsValue_null;
    data->button = 0;
    if (request == nullptr)
        return;
    if (request->input.word[Umo_Input_class] == Umo_InputClass_pointer) {
        data->button = 1;
        // The double cast keeps the low 32 bits of the word and reads them as signed: 0xFFFFFFFB
        // becomes -5.
        data->pointerX = static_cast<std::int32_t>(static_cast<std::uint32_t>(request->input.word[k_pointerXWord]));
        data->pointerY = static_cast<std::int32_t>(static_cast<std::uint32_t>(request->input.word[k_pointerYWord]));
    }
    data->source = source != nullptr ? JsValue_fromObject(source) : JsValue_null;
}

void DomEvent_release(ScriptDocument* sd, JsObject* event)
{
    if (sd == nullptr || sd->context == nullptr || sd->context->cx == nullptr || event == nullptr)
        return;
    JsContext* cx = sd->context->cx;
    EventPrivate* data = privateOf(cx, event);
    if (data == nullptr)
        return;
    // The header goes first, then the object loses its pointer, then the memory is freed: a script
    // still holding the event finds no record instead of freed memory, and a second call here
    // returns early.
    ScriptHost_releaseWrappedNode(&data->header, cx);
    (void)Js_setPrivate(cx, event, nullptr);
    Js_free(cx, data);
}
