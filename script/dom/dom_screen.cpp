// The Screen class and the ActiveXObject constructor.
#include "script/dom/dom_screen.h"

#include <cstring>

#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/class_api.h"
#include "script/engine/module_tables.h"
#include "script/engine/runtime.h"

namespace {

// The display pages are laid out for, the same on every device.
constexpr std::int32_t k_width = 792;
constexpr std::int32_t k_height = 653;
constexpr std::int32_t k_depth = 8;

bool screenGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
void screenFinalize(JsContext* cx, JsObject* obj);

const JsClass k_screenClass = ScriptHost_class(u"Screen", {
    .getProperty = screenGet, .setProperty = screenGet, .finalize = screenFinalize});

constexpr std::uint8_t ER = JsProp_enumerate | JsProp_readOnly;

// The second field is the id that screenGet receives and switches on, so an id changed here has to
// change there too. The null name ends the list.
constexpr JsPropertySpec k_screenProperties[] = {
    {u"availHeight", -1, ER, nullptr, nullptr},
    {u"availWidth", -2, ER, nullptr, nullptr},
    {u"bufferDepth", -3, ER, nullptr, nullptr},
    {u"colorDepth", -4, ER, nullptr, nullptr},
    {u"fontSmoothingEnabled", -5, ER, nullptr, nullptr},
    {u"height", -6, ER, nullptr, nullptr},
    {u"updateInterval", -7, ER, nullptr, nullptr},
    {u"width", -8, ER, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Serves as both getter and setter of the class: an assignment runs through the same switch and
// has its value replaced by the fixed metric. An id that is not an integer, or an object without a
// screen record, leaves vp alone and still counts as success.
bool screenGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    if (!JsValue_isInt(id) || Js_getInstancePrivate(cx, obj, &k_screenClass, nullptr) == nullptr)
        return true;
    switch (JsValue_toInt(id)) {
    case -8:
    case -2:
        *vp = JsValue_fromInt(k_width);
        break;
    case -6:
    case -1:
        *vp = JsValue_fromInt(k_height);
        break;
    case -4:
    case -3:
        *vp = JsValue_fromInt(k_depth);
        break;
    // Ids -5 and -7, fontSmoothingEnabled and updateInterval, land here and leave vp as it came
    // in.
    default:
        break;  // no value of its own
    }
    return true;
}

void screenFinalize(JsContext* cx, JsObject* obj)
{
    auto* data = static_cast<NodePrivate*>(Js_getPrivate(cx, obj));
    // The slot is null when DomScreen_create failed late and has already freed the record itself.
    if (data == nullptr)
        return;
    ScriptHost_releaseWrappedNode(data, cx);
    (void)Js_setPrivate(cx, obj, nullptr);
    Js_free(cx, data);
}

bool construct(JsContext*, JsObject*, unsigned, JsValue*, JsValue*)
{
    // Success with nothing touched, so the new object stays empty.
    return true;
}

const JsClass k_activeXClass = ScriptHost_class(u"ActiveXObject", {});

}  // namespace

JsObject* DomScreen_create(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsContext* cx = sc->cx;
    // The record belongs to this function until Js_setPrivate succeeds, and from then on to the
    // object, whose finalizer frees it.
    auto* data = static_cast<NodePrivate*>(Js_alloc(cx, sizeof(NodePrivate)));
    if (data == nullptr)
        return nullptr;
    (void)ScriptHost_initNodePrivate(data, DomType_screen, sd, nullptr);
    // The class's prototype is the screen object itself.
    JsObject* obj =
        Js_initClass(cx, sc->global, nullptr, &k_screenClass, nullptr, 0, k_screenProperties, nullptr, nullptr, nullptr);
    if (obj == nullptr || !Js_setPrivate(cx, obj, data)) {
        Js_free(cx, data);
        return nullptr;
    }
    if (!Js_definePropertyStaticName(cx, sc->global, u"screen", -1, JsValue_fromObject(obj), nullptr, nullptr,
                                     JsProp_enumerate | JsProp_readOnly)) {
        (void)Js_setPrivate(cx, obj, nullptr);
        // Freed only after the private slot was emptied: obj is still finalized later, and with
        // the old pointer in place the record would be freed twice.
        Js_free(cx, data);
        return nullptr;
    }
    return obj;
}

bool DomActiveX_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    return Js_initClass(sc->cx, sc->global, nullptr, &k_activeXClass, construct, 0, nullptr, nullptr, nullptr,
                        nullptr) != nullptr;
}
