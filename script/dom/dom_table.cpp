// Tables and their bodies for scripts: only a table's tBodies and a body's
// rows are live collections; the other table properties read empty and drop
// assignments, and the table methods do nothing.
#include "script/dom/dom_classes.h"
#include "script/dom/dom_collection.h"
#include "script/dom/dom_node.h"
#include "script/dom/script_context.h"
#include "script/dom/script_host.h"
#include "script/engine/class_api.h"
#include "script/engine/js_string.h"

namespace {

// Gives scripts the wrapper classes for table and table section elements. Each wrapper carries a
// TablePrivate record, and a read of a declared property reaches tableGet or sectionGet with a
// negative id. A table's tBodies and a section's rows go on to ensureCollection, which makes the
// collection on first use and pins it to the wrapper as an own property; the remaining ids give
// null or the empty string. The initClass functions store the prototypes the wrap functions need,
// and the table's must run first because the section prototype is built on it.
constexpr std::uint8_t E = JsProp_enumerate;
constexpr std::uint8_t R = JsProp_readOnly;
constexpr std::uint8_t P = JsProp_permanent;

enum : std::uint32_t {
    Type_table = 15,
    Type_section = 16,
};

// An id has meaning only within its own class: -4 is caption on a table but rows on a section. The
// names cover the ids that do not simply read as the empty string.
enum : std::int8_t {
    Table_caption = -4,
    Table_rows = -8,
    Table_tBodies = -11,
    Table_tFoot = -12,
    Table_tHead = -13,
    Section_rows = -4,
};

// Both classes share this record. ensureCollection takes a null collection to mean "not made yet",
// so a new wrapper has to start with the field null.
struct TablePrivate {
    WrapperPrivate base;
    JsObject* collection;  // tBodies or rows once made (kept by the own property)
};

bool tableGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);
bool sectionGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp);

// The getter doubles as the setter, which is how assignments are dropped: it writes the usual
// value over the assigned one, so after width = 5 the property holds the empty string again.
const JsClass k_tableClass =
    DomNode_wrapperClass(u"HTMLTableElement", {.getProperty = tableGet, .setProperty = tableGet});
const JsClass k_sectionClass =
    DomNode_wrapperClass(u"HTMLTableSectionElement", {.getProperty = sectionGet, .setProperty = sectionGet});

// The ids run from -1 to -14 without a gap, and tableGet's range check depends on that; a property
// added here needs the check widened too.
constexpr JsPropertySpec k_tableProperties[] = {
    {u"align", -1, E, nullptr, nullptr},       {u"bgColor", -2, E, nullptr, nullptr},
    {u"border", -3, E, nullptr, nullptr},      {u"caption", Table_caption, E, nullptr, nullptr},
    {u"cellPadding", -5, E, nullptr, nullptr}, {u"cellSpacing", -6, E, nullptr, nullptr},
    {u"frame", -7, E, nullptr, nullptr},       {u"rows", Table_rows, E | R, nullptr, nullptr},
    {u"rules", -9, E, nullptr, nullptr},       {u"summary", -10, E, nullptr, nullptr},
    {u"tBodies", Table_tBodies, E | R, nullptr, nullptr}, {u"tFoot", Table_tFoot, E, nullptr, nullptr},
    {u"tHead", Table_tHead, E, nullptr, nullptr}, {u"width", -14, E, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

constexpr JsFunctionSpec k_tableMethods[] = {
    {u"createCaption", ScriptHost_doNothing, 1, 0, 0}, {u"createTFoot", ScriptHost_doNothing, 1, 0, 0},
    {u"createTHead", ScriptHost_doNothing, 1, 0, 0},   {u"deleteCaption", ScriptHost_doNothing, 1, 0, 0},
    {u"deleteRow", ScriptHost_doNothing, 1, 0, 0},     {u"deleteTFoot", ScriptHost_doNothing, 1, 0, 0},
    {u"deleteTHead", ScriptHost_doNothing, 1, 0, 0},   {u"insertRow", ScriptHost_doNothing, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

constexpr JsPropertySpec k_sectionProperties[] = {
    {u"align", -1, E, nullptr, nullptr}, {u"char", -2, E, nullptr, nullptr},
    {u"chOff", -3, E, nullptr, nullptr}, {u"rows", Section_rows, E | R, nullptr, nullptr},
    {u"vAlign", -5, E, nullptr, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
};

constexpr JsFunctionSpec k_sectionMethods[] = {
    {u"deleteRow", ScriptHost_doNothing, 1, 0, 0},
    {u"insertRow", ScriptHost_doNothing, 1, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// The collection of the element's descendants of tag (a live collection,
// made once and kept as a permanent own property name).
bool ensureCollection(JsContext* cx, JsObject* obj, TablePrivate* data, const char16_t* name, const char16_t* tag,
                      JsValue* vp)
{
    // Without a script document nothing is made and *vp stays as it came in, yet the call counts
    // as a success.
    ScriptDocument* sd = ScriptHost_scriptDocumentOfObject(cx, obj);
    if (sd == nullptr)
        return true;
    if (data->collection == nullptr) {
        JsObject* collection = nullptr;
        DomCollection_create(sd, obj, data->base.base.node, NodeFilter_tag, tag,
                             std::char_traits<char16_t>::length(tag), &collection, 0);
        data->collection = collection;
    }
    const JsValue value = data->collection != nullptr ? JsValue_fromObject(data->collection) : JsValue_null;
    if (!Js_defineProperty(cx, obj, name, -1, value, nullptr, nullptr, E | R | P)) {
        // The field is a plain pointer and the own property is what keeps the collection
        // reachable. When the property can't be defined the pointer must go too, or it could
        // outlive its object.
        data->collection = nullptr;
        return false;
    }
    *vp = value;
    return true;
}

// Sorts the declared ids into three answers: -11 gives the tbody collection, -4, -8, -12 and -13
// give null, and the others, such as -1 for align, give the empty string.
bool tableGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    auto* data = static_cast<TablePrivate*>(Js_getInstancePrivate(cx, obj, &k_tableClass, nullptr));
    // String ids, among them the own tBodies property once it exists, keep their stored value.
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    // Indexes such as 0 are not declared ids, so they pass through untouched.
    if (n < -14 || n > -1)
        return true;
    if (n == Table_tBodies) {
        // A failed definition reads as null here and doesn't stop the script.
        if (!ensureCollection(cx, obj, data, u"tBodies", u"tbody", vp))
            *vp = JsValue_null;
        return true;
    }
    *vp = n == Table_caption || n == Table_rows || n == Table_tFoot || n == Table_tHead
              ? JsValue_null
              : JsValue_fromString(Js_getEmptyString(cx));
    return true;
}

// Works like tableGet over the ids -1 to -5, with -4 as the one collection and the empty string
// for the rest.
bool sectionGet(JsContext* cx, JsObject* obj, JsId id, JsValue* vp)
{
    auto* data = static_cast<TablePrivate*>(Js_getInstancePrivate(cx, obj, &k_sectionClass, nullptr));
    if (!JsValue_isInt(id) || data == nullptr)
        return true;
    if (ScriptHost_sameOrigin(cx, obj) == nullptr)
        return false;
    const std::intptr_t n = JsValue_toInt(id);
    if (n < -5 || n > -1)
        return true;
    if (n == Section_rows) {
        (void)ensureCollection(cx, obj, data, u"rows", u"tr", vp);
        // The outcome of ensureCollection is ignored, so after a failure *vp keeps the value it
        // came in with.
        return true;
    }
    *vp = JsValue_fromString(Js_getEmptyString(cx));
    return true;
}

}  // namespace

bool DomHTMLTableElement_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    JsObject* proto = Js_initClass(sc->cx, sc->global, sc->htmlElementProto, &k_tableClass, nullptr, 0,
                                   k_tableProperties, k_tableMethods, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->tableProto, proto, "script.proto.HTMLTableElement");
}

bool DomHTMLTableSectionElement_initClass(ScriptDocument* sd)
{
    ScriptContext* sc = sd->context;
    // tableProto is passed as the parent prototype, so it must already be stored when this runs.
    JsObject* proto = Js_initClass(sc->cx, sc->global, sc->tableProto, &k_sectionClass, nullptr, 0,
                                   k_sectionProperties, k_sectionMethods, nullptr, nullptr);
    return ScriptContext_storeRooted(sc->cx, &sc->tableSectionProto, proto, "script.proto.HTMLTableSectionElement");
}

JsObject* DomHTMLTableElement_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* element)
{
    if (element == nullptr)
        return nullptr;
    // The size makes room for the collection pointer behind the common wrapper part; the getters
    // cast the private data to this larger record.
    return DomNode_makeWrapper(sd, parent, element, &k_tableClass, sd->context->tableProto, Type_table,
                               sizeof(TablePrivate));
}

JsObject* DomHTMLTableSectionElement_wrap(ScriptDocument* sd, JsObject* parent, Umo_Node* element)
{
    if (element == nullptr)
        return nullptr;
    return DomNode_makeWrapper(sd, parent, element, &k_sectionClass, sd->context->tableSectionProto, Type_section,
                               sizeof(TablePrivate));
}
